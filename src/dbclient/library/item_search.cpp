// Searches and folder contents into temporary tables. Every value a client sends (term, filter
// values, attribute names) is bound as a parameter; the statement texts are built only from
// our own fragments and parameter numbers.
#include "dbclient/library/library_backend.h"
#include "dbclient/library/smart_folder_config.h"

#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/model/instance_data.h"
#include "classes/xml/strings.h"
#include "db/schema/db_schema.h"

#include <QtCore/QRegularExpression>

#include <set>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// More words than this are not grouped into phrases (2^(n-1) groupings); a longer term asks
// for every word somewhere instead.
constexpr int kMaxGroupedWords = 8;

const QString kLike = u"{IIF (PG, ILIKE, LIKE)}"_s;

// "%" around a parameter, written per system.
QString Wildcards(TDBSQLServerType iType, const QString& iParam, bool iBefore, bool iAfter)
{
    const QString p = u":"_s + iParam;
    if (!iBefore && !iAfter)
        return p;
    if (iType == stMySQL || iType == stOldMySQL)
        return u"CONCAT("_s + (iBefore ? u"'%' , "_s : QString()) + p + (iAfter ? u", '%'"_s : QString()) + u")"_s;
    const QString plus = iType == stMSSQL ? u" + "_s : u" || "_s;
    return (iBefore ? u"'%'"_s + plus : QString()) + p + (iAfter ? plus + u"'%'"_s : QString());
}

// The condition on column iColumn for a text-like condition (0 Equals, 1 StartsWith,
// 2 Contains, each optionally negated); negations never match an empty value.
QString TextCondition(TDBSQLServerType iType, const QString& iColumn, const QString& iParam, int iKind, bool iNegated)
{
    const QString match = iColumn + u" "_s + kLike + u" "_s + Wildcards(iType, iParam, iKind == 2, iKind >= 1);
    if (!iNegated)
        return match;
    return u"("_s + iColumn + u" IS NOT NULL AND "_s + iColumn + u" <> '' AND NOT ("_s + match + u"))"_s;
}

QString TextCondition(TDBSQLServerType iType, const QString& iColumn, const QString& iParam, TItemSearchTextCondition iCondition)
{
    switch (iCondition) {
    case istcEquals: return TextCondition(iType, iColumn, iParam, 0, false);
    case istcStartsWith: return TextCondition(iType, iColumn, iParam, 1, false);
    case istcContains: return TextCondition(iType, iColumn, iParam, 2, false);
    case istcDoesNotEqual: return TextCondition(iType, iColumn, iParam, 0, true);
    case istcDoesNotStartWith: return TextCondition(iType, iColumn, iParam, 1, true);
    case istcDoesNotContain: return TextCondition(iType, iColumn, iParam, 2, true);
    }
    return TextCondition(iType, iColumn, iParam, 0, false);
}

// Seconds from "h:mm:ss.zzz", "mm:ss", "ss" or a decimal; 0 for anything else.
double ParseSeconds(const QString& iText)
{
    static const QRegularExpression kClock(u"^(?:(\\d+):)?(\\d+):(\\d\\d)(?:\\.(\\d\\d\\d))?$"_s);
    const QString text = iText.trimmed();
    if (const auto m = kClock.match(text); m.hasMatch())
        return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble() +
               m.captured(4).toDouble() / 1000.0;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0;
}

template <class E>
E ConditionOf(IStrings* iParameters, const QString& iName, E iDefault)
{
    return TEnum<E>::FromKey(iParameters->GetValue(iName), iDefault, false);
}

void SaveText(IPersistentObject* iObject, const char* iName, const TLibrarySearchTextFilter& iFilter)
{
    Ref<IPersistentObject> o = iObject->CreateObject(QLatin1String(iName));
    o->SetString(u"Condition"_s, TEnum<TItemSearchTextCondition>::ToKey(iFilter.Condition));
    o->SetString(u"Value"_s, iFilter.Value);
}

void LoadText(IPersistentObject* iObject, const char* iName, TLibrarySearchTextFilter& oFilter)
{
    Ref<IPersistentObject> o;
    if (!iObject->FindObject(QLatin1String(iName), o))
        return;
    oFilter.Condition = TEnum<TItemSearchTextCondition>::FromKey(o->FindString(u"Condition"_s, {}), oFilter.Condition, false);
    oFilter.Value = o->FindString(u"Value"_s, {});
}

// One clause of a native full-text term: words and phrases, each possibly negated.
struct TNativeToken {
    QString Text;
    bool Phrase = false;
    bool Negated = false;
};

// Our reading of a full-text term: words, "phrases", a leading "-" that excludes, and OR
// between groups. Each word reaches PostgreSQL only as a bound plain-text parameter.
std::vector<std::vector<TNativeToken>> ParseNativeTerm(const QString& iTerm)
{
    std::vector<std::vector<TNativeToken>> groups(1);
    bool expectOperand = true;  // after OR a word must follow
    int i = 0;
    const int n = int(iTerm.size());
    const auto fail = [&](const QString& iWhy) { throw EInvalidRequest(u"Invalid search term: %1"_s.arg(iWhy)); };
    while (i < n) {
        if (iTerm[i].isSpace()) {
            ++i;
            continue;
        }
        TNativeToken token;
        if (iTerm[i] == u'-') {
            token.Negated = true;
            ++i;
            if (i >= n || iTerm[i].isSpace())
                fail(u"'-' must stand before a word"_s);
        }
        if (iTerm[i] == u'"') {
            const int close = iTerm.indexOf(u'"', i + 1);
            if (close < 0)
                fail(u"unclosed quote"_s);
            token.Text = iTerm.mid(i + 1, close - i - 1).trimmed();
            token.Phrase = true;
            i = close + 1;
        } else {
            const int start = i;
            while (i < n && !iTerm[i].isSpace() && iTerm[i] != u'"')
                ++i;
            token.Text = iTerm.mid(start, i - start);
        }
        if (!token.Phrase && !token.Negated && token.Text == u"OR"_s) {
            if (expectOperand || groups.back().empty())
                fail(u"OR needs a word on both sides"_s);
            groups.emplace_back();
            expectOperand = true;
            continue;
        }
        if (token.Text.isEmpty())
            continue;
        groups.back().push_back(token);
        expectOperand = false;
    }
    if (groups.size() > 1 && groups.back().empty())
        fail(u"OR needs a word on both sides"_s);
    if (groups.size() == 1 && groups.front().empty())
        fail(u"no words"_s);
    return groups;
}

// The FTS5 question that finds every item of which one of the indexed columns begins with each
// phrase of one of the groupings: a superset of the rows the LIKE conditions accept (same
// tokens, case and accents folded), which the conditions then narrow down exactly. Phrases are
// quoted strings of the query language, so their text is only ever tokenized. Empty when a
// phrase cannot be asked this way (nothing but separators, or LIKE wildcards of the client).
QString WordIndexQuery(const std::vector<QStringList>& iGroupings)
{
    QStringList ors;
    for (const QStringList& phrases : iGroupings) {
        QStringList ands;
        for (const QString& phrase : phrases) {
            if (phrase.contains(u'%') || phrase.contains(u'_') ||
                std::none_of(phrase.begin(), phrase.end(), [](QChar c) { return c.isLetterOrNumber(); }))
                return {};
            QString quoted = phrase;
            quoted.replace(u'"', u"\"\""_s);
            ands << u"{title artist externalid} : ^ \""_s + quoted + u"\" *"_s;
        }
        ors << u"("_s + ands.join(u" AND "_s) + u")"_s;
    }
    return ors.join(u" OR "_s);
}

}  // namespace

QStringList SplitSearchTerm(const QString& iTerm)
{
    QStringList words;
    int i = 0;
    const int n = int(iTerm.size());
    while (i < n) {
        if (iTerm[i].isSpace()) {
            ++i;
            continue;
        }
        if (iTerm[i] == u'"') {
            const int close = iTerm.indexOf(u'"', i + 1);
            if (close < 0)
                throw EInvalidRequest(u"Invalid search term: unclosed quote"_s);
            const QString phrase = iTerm.mid(i + 1, close - i - 1);
            if (!phrase.isEmpty())
                words << phrase;
            i = close + 1;
            continue;
        }
        const int start = i;
        while (i < n && !iTerm[i].isSpace() && iTerm[i] != u'"')
            ++i;
        words << iTerm.mid(start, i - start);
    }
    return words;
}

bool TLibrarySearch::IsEmpty() const
{
    if (!Term.isEmpty() || !ItemTypes.IsEmpty() || DurationMin > 0 || DurationMax > 0 || RampMin > 0 || RampMax > 0 ||
        !Attributes.empty())
        return false;
    for (const TLibrarySearchTextFilter* f : {&Title, &Artist, &Comment, &EndType, &DatabaseID, &ExternalID})
        if (!f->Value.isEmpty())
            return false;
    return true;
}

Ref<IPersistentObject> TLibrarySearch::Save() const
{
    Ref<IPersistentObject> result = CreatePersistentObject();
    result->SetString(u"Term"_s, Term);
    result->SetNumber(u"Limit"_s, Limit);
    Ref<IPersistentObject> filters = result->CreateObject(u"AdvancedFilters"_s);
    SaveText(filters.get(), "Title", Title);
    SaveText(filters.get(), "Artist", Artist);
    SaveText(filters.get(), "Comment", Comment);
    SaveText(filters.get(), "EndType", EndType);
    SaveText(filters.get(), "DatabaseID", DatabaseID);
    SaveText(filters.get(), "ExternalID", ExternalID);
    Ref<IPersistentObject> types = filters->CreateObject(u"ItemTypes"_s);
    types->SetString(u"Condition"_s, TEnum<TItemSearchEnumSetCondition>::ToKey(ItemTypesCondition));
    types->SetString(u"ItemTypes"_s, TEnumSet<TPlaylistItemTypes>::ToString(ItemTypes));
    for (const auto& [name, lo, hi] : {std::tuple{"Duration", DurationMin, DurationMax}, std::tuple{"Ramp", RampMin, RampMax}}) {
        Ref<IPersistentObject> range = filters->CreateObject(QLatin1String(name));
        range->SetNumber(u"MinValue"_s, lo);
        range->SetNumber(u"MaxValue"_s, hi);
    }
    Ref<IPersistentArray> attributes = filters->CreateArray(u"Attributes"_s);
    for (const TLibrarySearchAttribute& a : Attributes) {
        Ref<IPersistentObject> o = attributes->AddObject();
        o->SetString(u"Attribute"_s, a.Attribute);
        o->SetString(u"Condition"_s, TEnum<TItemSearchAttributeCondition>::ToKey(a.Condition));
        o->SetString(u"Value"_s, a.Value);
        o->SetString(u"MinValue"_s, a.MinValue);
        o->SetString(u"MaxValue"_s, a.MaxValue);
    }
    return result;
}

TLibrarySearch TLibrarySearch::Load(IPersistentObject* iObject)
{
    TLibrarySearch q;
    q.Term = iObject->FindString(u"Term"_s, {});
    q.Limit = int(iObject->FindInteger(u"Limit"_s, 0));
    Ref<IPersistentObject> filters;
    if (!iObject->FindObject(u"AdvancedFilters"_s, filters))
        return q;
    LoadText(filters.get(), "Title", q.Title);
    LoadText(filters.get(), "Artist", q.Artist);
    LoadText(filters.get(), "Comment", q.Comment);
    LoadText(filters.get(), "EndType", q.EndType);
    LoadText(filters.get(), "DatabaseID", q.DatabaseID);
    LoadText(filters.get(), "ExternalID", q.ExternalID);
    Ref<IPersistentObject> o;
    if (filters->FindObject(u"ItemTypes"_s, o)) {
        q.ItemTypesCondition = TEnum<TItemSearchEnumSetCondition>::FromKey(o->FindString(u"Condition"_s, {}), isescOneOf, false);
        q.ItemTypes = TEnumSet<TPlaylistItemTypes>::FromString(o->FindString(u"ItemTypes"_s, {}), {}, true);
    }
    if (filters->FindObject(u"Duration"_s, o)) {
        q.DurationMin = o->FindNumber(u"MinValue"_s, 0);
        q.DurationMax = o->FindNumber(u"MaxValue"_s, 0);
    }
    if (filters->FindObject(u"Ramp"_s, o)) {
        q.RampMin = o->FindNumber(u"MinValue"_s, 0);
        q.RampMax = o->FindNumber(u"MaxValue"_s, 0);
    }
    Ref<IPersistentArray> attributes;
    if (filters->FindArray(u"Attributes"_s, attributes))
        for (int i = 0; i < attributes->GetCount(); ++i) {
            Ref<IPersistentObject> a = attributes->GetItem(i)->AsObject();
            TLibrarySearchAttribute c;
            c.Attribute = a->FindString(u"Attribute"_s, {});
            c.Condition = TEnum<TItemSearchAttributeCondition>::FromKey(a->FindString(u"Condition"_s, {}), isacEquals, false);
            c.Value = a->FindString(u"Value"_s, {});
            c.MinValue = a->FindString(u"MinValue"_s, {});
            c.MaxValue = a->FindString(u"MaxValue"_s, {});
            q.Attributes.push_back(c);
        }
    return q;
}

TLibrarySearch TLibrarySQLDBBackend::ParamsToSearchQuery(IStrings* iParameters, bool iAdvanced)
{
    TLibrarySearch q;
    q.Term = iParameters->GetValue(u"term"_s);
    if (iAdvanced) {
        const std::pair<const char*, TLibrarySearchTextFilter*> fields[] = {
            {"title", &q.Title},   {"artist", &q.Artist},         {"comment", &q.Comment},
            {"endtype", &q.EndType}, {"databaseid", &q.DatabaseID}, {"externalid", &q.ExternalID}};
        for (const auto& [name, filter] : fields) {
            filter->Value = iParameters->GetValue(QLatin1String(name));
            filter->Condition = ConditionOf(iParameters, QLatin1String(name) + u"_condition"_s, filter->Condition);
        }
        q.ItemTypes = TEnumSet<TPlaylistItemTypes>::FromString(iParameters->GetValue(u"itemtypes"_s), {}, true);
        q.ItemTypesCondition = ConditionOf(iParameters, u"itemtypes_condition"_s, isescOneOf);
        q.DurationMin = ParseSeconds(iParameters->GetValue(u"duration_min"_s));
        q.DurationMax = ParseSeconds(iParameters->GetValue(u"duration_max"_s));
        q.RampMin = ParseSeconds(iParameters->GetValue(u"ramp_min"_s));
        q.RampMax = ParseSeconds(iParameters->GetValue(u"ramp_max"_s));
        for (int i = 0; i < iParameters->GetCount(); ++i) {
            const QString name = iParameters->GetName(i);
            if (!name.startsWith(u"attribute_"_s) || name.startsWith(u"attribute_condition_"_s))
                continue;
            QString rest = name.mid(10);
            int part = 0;  // 0 value, 1 minimum, 2 maximum
            if (rest.endsWith(u"_min"_s)) {
                rest.chop(4);
                part = 1;
            } else if (rest.endsWith(u"_max"_s)) {
                rest.chop(4);
                part = 2;
            }
            if (rest.isEmpty())
                continue;
            auto found = std::find_if(q.Attributes.begin(), q.Attributes.end(),
                                      [&](const TLibrarySearchAttribute& c) { return c.Attribute == rest; });
            if (found == q.Attributes.end()) {
                TLibrarySearchAttribute c;
                c.Attribute = rest;
                c.Condition = ConditionOf(iParameters, u"attribute_condition_"_s + rest, isacEquals);
                q.Attributes.push_back(c);
                found = q.Attributes.end() - 1;
            }
            const QString value = iParameters->GetValueFromIndex(i);
            (part == 0 ? found->Value : part == 1 ? found->MinValue : found->MaxValue) = value;
        }
    }
    bool ok = false;
    const int limit = iParameters->GetValue(u"limit"_s).toInt(&ok);
    q.Limit = ok ? limit : 0;
    return q;
}

// One advanced filter as a condition of the selection: a row of Source (its item ID in Key)
// that passes Condition; its values bound by parameter name. Parameter names carry the filter's
// number, so that all filters stand in one statement. ProbeCondition, when set, stands for
// Condition where the rows of one item are looked up by its ID. VectorWords, when set, are
// values of which every row that passes holds all the words of at least one in its full-text
// vector: a question the full-text index answers for all candidates at once, before any row is
// read; the condition itself still decides.
struct TLibrarySearchFilter {
    QString Source, Key, Condition, ProbeCondition;
    std::vector<std::pair<QString, QString>> Strings;
    std::vector<std::pair<QString, double>> Floats;
    QStringList VectorWords;
};

namespace {

// A value that a case-blind comparison without wildcards finds equal only to a text of the same
// words: ASCII letters, digits and spaces, at least one word, short enough that the full-text
// vector keeps every word of it (it drops words of over 2,047 bytes). The words of an attribute
// equal to such a value are in the item's full-text vector (the attributes are read into it as
// "name value"), where the parser splits them as it splits the value itself.
bool IsPlainWords(const QString& iValue)
{
    const auto alnum = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'); };
    return iValue.size() <= 200 && std::any_of(iValue.begin(), iValue.end(), alnum) &&
           std::all_of(iValue.begin(), iValue.end(), [&](QChar c) { return c == u' ' || alnum(c); });
}

std::vector<TLibrarySearchFilter> SearchFilters(const TLibrarySearch& iQuery, TDBSQLServerType iType)
{
    std::vector<TLibrarySearchFilter> filters;
    const auto add = [&](const QString& iSource, const QString& iKey) -> TLibrarySearchFilter& {
        filters.push_back({iSource, iKey, {}, {}, {}, {}, {}});
        return filters.back();
    };
    const auto param = [&](const QString& iName) { return u"f%1_"_s.arg(filters.size()) + iName; };

    const std::pair<const TLibrarySearchTextFilter*, const char*> fields[]
        = {{&iQuery.Title, "title"},
           {&iQuery.Artist, "artist"},
           {&iQuery.Comment, "comment"},
           {&iQuery.EndType, "endtype"},
           {&iQuery.DatabaseID, "CAST(items.idx AS VARCHAR(255))"},
           {&iQuery.ExternalID, "externalid"}};
    for (const auto& [filter, column] : fields) {
        if (filter->Value.isEmpty())
            continue;
        const QString p = param(u"value"_s);
        TLibrarySearchFilter& f = add(u"items"_s, u"idx"_s);
        f.Condition = TextCondition(iType, QLatin1String(column), p, filter->Condition);
        f.Strings.emplace_back(p, filter->Value);
    }

    if (!iQuery.ItemTypes.IsEmpty()) {
        QStringList list;
        std::vector<std::pair<QString, QString>> keys;
        for (int i = 1; i < TPlaylistItemTypes::Count; ++i)
            if (iQuery.ItemTypes.Contains(TPlaylistItemType(i))) {
                const QString p = param(u"itemtype%1"_s.arg(keys.size()));
                list << u"type=:"_s + p;
                keys.emplace_back(p, TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(i)));
            }
        const QString l = list.join(u" OR "_s);
        const bool unknown = iQuery.ItemTypes.Contains(pitUnknown);
        QString condition;
        if (iQuery.ItemTypesCondition == isescOneOf)
            condition = unknown ? (l.isEmpty() ? u"type IS NULL"_s : u"type IS NULL OR "_s + l) : l;
        else if (unknown)
            condition = l.isEmpty() ? u"type IS NOT NULL"_s : u"type IS NOT NULL AND NOT ("_s + l + u")"_s;
        else
            condition = l.isEmpty() ? u"type IS NULL"_s : u"(type IS NULL OR (type IS NOT NULL AND NOT ("_s + l + u")))"_s;
        TLibrarySearchFilter& f = add(u"items"_s, u"idx"_s);
        f.Condition = condition;
        f.Strings = std::move(keys);
    }

    if (iQuery.DurationMin > 0 || iQuery.DurationMax > 0) {
        const QString min = param(u"duration_min"_s), max = param(u"duration_max"_s);
        TLibrarySearchFilter& f = add(u"items"_s, u"idx"_s);
        QStringList parts;
        if (iQuery.DurationMin > 0) {
            parts << u"duration >= :"_s + min;
            f.Floats.emplace_back(min, iQuery.DurationMin);
        }
        if (iQuery.DurationMax > 0) {
            parts << u"duration <= :"_s + max;
            f.Floats.emplace_back(max, iQuery.DurationMax);
        }
        f.Condition = parts.join(u" AND "_s);
    }

    if (iQuery.RampMin > 0 || iQuery.RampMax > 0) {
        const QString min = param(u"ramp_min"_s), max = param(u"ramp_max"_s);
        TLibrarySearchFilter& f = add(u"item_cuemarkers"_s, u"item"_s);
        QStringList types;
        const TCuePositionType ramps[] = {ptRamp1, ptRamp2, ptRamp3};
        for (int k = 0; k < 3; ++k) {
            const QString p = u"f%1_ramp_type%2"_s.arg(filters.size() - 1).arg(k);
            types << u":"_s + p;
            f.Strings.emplace_back(p, TEnum<TCuePositionType>::ToKey(ramps[k]));
        }
        f.Condition = u"type IN ("_s + types.join(u", "_s) + u")"_s;
        if (iQuery.RampMin > 0) {
            f.Condition += u" AND value >= :"_s + min;
            f.Floats.emplace_back(min, iQuery.RampMin);
        }
        if (iQuery.RampMax > 0) {
            f.Condition += u" AND value <= :"_s + max;
            f.Floats.emplace_back(max, iQuery.RampMax);
        }
    }

    for (const TLibrarySearchAttribute& a : iQuery.Attributes) {
        if (a.Attribute.isEmpty())
            continue;
        QString condition;
        std::vector<std::pair<QString, QString>> bound;
        QStringList vectorWords;
        switch (a.Condition) {
        case isacInBetween:
        case isacNotInBetween: {
            if (a.MinValue.isEmpty() && a.MaxValue.isEmpty())
                continue;
            const bool inside = a.Condition == isacInBetween;
            QStringList parts;
            if (!a.MinValue.isEmpty()) {
                const QString p = param(u"value_min"_s);
                parts << (inside ? u"value >= :"_s : u"value < :"_s) + p;
                bound.emplace_back(p, a.MinValue);
            }
            if (!a.MaxValue.isEmpty()) {
                const QString p = param(u"value_max"_s);
                parts << (inside ? u"value <= :"_s : u"value > :"_s) + p;
                bound.emplace_back(p, a.MaxValue);
            }
            condition = inside ? parts.join(u" AND "_s)
                               : u"value IS NOT NULL AND value <> '' AND ("_s + parts.join(u" OR "_s) + u")"_s;
            break;
        }
        case isacOneOf:
        case isacNoneOf: {
            QStringList entries;
            for (const QString& entry : a.Value.split(u';'))
                if (!entry.trimmed().isEmpty())
                    entries << entry.trimmed();
            if (entries.isEmpty())
                continue;
            QStringList parts;
            for (int k = 0; k < entries.size(); ++k) {
                const QString p = param(u"value%1"_s.arg(k));
                parts << TextCondition(iType, u"value"_s, p, 0, a.Condition == isacNoneOf);
                bound.emplace_back(p, entries[k]);
            }
            condition = u"value IS NOT NULL AND value <> '' AND ("_s +
                        parts.join(a.Condition == isacOneOf ? u" OR "_s : u" AND "_s) + u")"_s;
            if (a.Condition == isacOneOf && std::all_of(entries.begin(), entries.end(), IsPlainWords))
                vectorWords = entries;
            break;
        }
        default: {
            if (a.Value.isEmpty())
                continue;
            const int kind = a.Condition == isacEquals || a.Condition == isacDoesNotEqual         ? 0
                             : a.Condition == isacStartsWith || a.Condition == isacDoesNotStartWith ? 1
                                                                                                    : 2;
            const bool negated = a.Condition == isacDoesNotEqual || a.Condition == isacDoesNotStartWith ||
                                 a.Condition == isacDoesNotContain;
            const QString p = param(u"value"_s);
            condition = TextCondition(iType, u"value"_s, p, kind, negated);
            bound.emplace_back(p, a.Value);
            if (a.Condition == isacEquals && IsPlainWords(a.Value))
                vectorWords << a.Value;
            break;
        }
        }
        const QString name = param(u"name"_s);
        TLibrarySearchFilter& f = add(u"item_attributes"_s, u"item"_s);
        f.Condition = u"name=:"_s + name + u" AND ("_s + condition + u")"_s;
        // Looked up by item, SQLite would take the primary key (item, name), which names one row
        // exactly, and then read that row for its value; with the name no index column the
        // lookup reads the item's few entries of the index (item, name, value) and nothing else.
        if (iType == stSQLite)
            f.ProbeCondition = u"+name=:"_s + name + u" AND ("_s + condition + u")"_s;
        f.Strings = std::move(bound);
        f.Strings.emplace_back(name, a.Attribute);
        f.VectorWords = std::move(vectorWords);
    }
    return filters;
}

// The filters as conditions on the selected row whose item ID is iKey, each with a leading
// " AND ". iOnItems: the selection reads the items table itself, whose conditions then apply
// to its row. After a term the found rows are a small part of the library: each is looked up by
// its key ("EXISTS"); PostgreSQL, which cannot tell how many rows a term finds, would otherwise
// read a whole detail table into a hash for every search ("OFFSET 0" keeps the lookup per row).
// Without a term the selection is the library: the rows that pass are collected once ("IN").
QString FilterConditions(const std::vector<TLibrarySearchFilter>& iFilters, const QString& iKey, bool iOnItems, bool iAfterTerm,
                         bool iPG)
{
    QString sql;
    for (const TLibrarySearchFilter& f : iFilters) {
        if (iOnItems && f.Source == u"items"_s)
            sql += u" AND ("_s + f.Condition + u")"_s;
        else if (iAfterTerm || f.Source == u"items"_s)
            sql += u" AND EXISTS (SELECT 1 FROM "_s + f.Source + u" WHERE "_s + f.Source + u"."_s + f.Key + u"="_s + iKey +
                   u" AND ("_s + (f.ProbeCondition.isEmpty() ? f.Condition : f.ProbeCondition) + u")"_s +
                   (iPG ? u" OFFSET 0)"_s : u")"_s);
        else
            sql += u" AND "_s + iKey + u" IN (SELECT "_s + f.Key + u" FROM "_s + f.Source + u" WHERE "_s + f.Condition + u")"_s;
    }
    return sql;
}

void BindFilters(ISQLPreparedStatement* iStatement, const std::vector<TLibrarySearchFilter>& iFilters)
{
    for (const TLibrarySearchFilter& f : iFilters) {
        for (const auto& [name, value] : f.Strings)
            iStatement->SetStringByName(name, value);
        for (const auto& [name, value] : f.Floats)
            iStatement->SetFloatByName(name, value);
    }
}

}  // namespace

void TLibrarySQLDBBackend::NativeSearchIntoTable(const QString& iTerm, const QString& iTable, int iLimit,
                                                 const std::vector<TLibrarySearchFilter>& iFilters)
{
    const auto groups = ParseNativeTerm(iTerm);
    QStringList ors;
    QStringList values;
    for (const auto& group : groups) {
        QStringList ands;
        for (const TNativeToken& token : group) {
            const QString param = u"fts%1"_s.arg(values.size());
            values << token.Text;
            const QString query = (token.Phrase ? u"phraseto_tsquery('simple', :"_s : u"plainto_tsquery('simple', :"_s) + param + u")"_s;
            ands << (token.Negated ? u"!!"_s + query : query);
        }
        ors << u"("_s + ands.join(u" && "_s) + u")"_s;
    }
    // The question stands in the condition itself, so that the planner sees it as the constant
    // the full-text index answers.
    const QString query = u"("_s + ors.join(u" || "_s) + u")"_s;
    // The rank reads the question as a sub-select, which the server evaluates once per
    // statement. Written as the expression itself, a statement kept prepared (planned once for
    // any value of its parameters) parses the term again for every candidate it ranks: a common
    // word's tens of thousands of candidates spent a tenth to a sixth of the statement's time on
    // it. The conditions keep the expression, where the index evaluates it once per scan.
    const QString rankQuery = u"(SELECT "_s + query + u")"_s;
    // Filters whose passing rows hold known words in their vector narrow the candidates inside
    // the full-text index itself, before any row is read.
    QString narrowed;
    for (std::size_t f = 0; f < iFilters.size(); ++f) {
        QStringList any;
        for (int k = 0; k < iFilters[f].VectorWords.size(); ++k)
            any << u"plainto_tsquery('simple', :vw%1_%2)"_s.arg(f).arg(k);
        if (!any.isEmpty())
            narrowed += u" AND s.search_vector @@ ("_s + any.join(u" || "_s) + u")"_s;
    }
    QString sql;
    if (iLimit <= 0 || iFilters.empty()) {
        sql = u"INSERT INTO "_s + iTable + u" SELECT s.item FROM item_search s WHERE s.search_vector @@ "_s + query + narrowed +
              FilterConditions(iFilters, u"s.item"_s, false, true, true) + u" ORDER BY ts_rank_cd(s.search_vector, "_s + rankQuery +
              u") DESC, s.item"_s + (iLimit > 0 ? u" LIMIT "_s + QString::number(iLimit) : QString());
    } else {
        // The other filters are asked of the candidates in the order of their rank, and only
        // until the limit is reached: ranking a candidate reads only the row the index named,
        // while a filter reads rows of other tables, a page each in a large library ("OFFSET 0"
        // keeps the filters out of the ranked selection). Workers would share the ranking, but
        // on a busy server their start costs more than the few thousand rows they split (up to
        // ten times the whole question); only this statement's transaction goes without them
        // (a server before 9.6 has none).
        Prepare(u"SELECT set_config(name, '0', true) FROM pg_settings WHERE name='max_parallel_workers_per_gather'"_s)
            ->ExecuteQueryPrepared();
        sql = u"INSERT INTO "_s + iTable + u" SELECT c.item FROM (SELECT s.item, ts_rank_cd(s.search_vector, "_s + rankQuery +
              u") AS rank FROM item_search s WHERE s.search_vector @@ "_s + query + narrowed +
              u" ORDER BY 2 DESC, 1 OFFSET 0) c WHERE 1=1"_s + FilterConditions(iFilters, u"c.item"_s, false, true, true) +
              u" ORDER BY c.rank DESC, c.item LIMIT "_s + QString::number(iLimit);
    }
    Ref<ISQLPreparedStatement> insert = Prepare(sql);
    for (int k = 0; k < values.size(); ++k)
        insert->SetStringByName(u"fts%1"_s.arg(k), values[k]);
    for (std::size_t f = 0; f < iFilters.size(); ++f)
        for (int k = 0; k < iFilters[f].VectorWords.size(); ++k)
            insert->SetStringByName(u"vw%1_%2"_s.arg(f).arg(k), iFilters[f].VectorWords[k]);
    BindFilters(insert.get(), iFilters);
    insert->ExecuteUpdatePrepared();
}

bool TLibrarySQLDBBackend::SearchTermIntoTable(const TLibrarySearch& iQuery, const QString& iTable,
                                               const std::vector<TLibrarySearchFilter>& iFilters)
{
    const TDBSQLServerType type = GetSettings().ServerType;
    const bool pg = type == stPG || type == stOldPG;
    const QString term = iQuery.Term.trimmed();
    const int limit = std::max(iQuery.Limit, 0);
    // A selection that is one statement takes the first rows by ID up to the limit itself (the
    // ones the list would have kept of the whole set): it stops early instead of collecting
    // every match, and the list needs no count.
    const auto insertItems = [&](const QString& iWhere, bool iLimited) {
        const bool cut = iLimited && limit > 0;
        return u"INSERT INTO "_s + iTable + u" SELECT "_s + (cut ? u"{if MSSQL}TOP %1 {fi}"_s.arg(limit) : QString()) +
               u"items.idx FROM items WHERE "_s + iWhere +
               (cut ? u" ORDER BY items.idx {iif (MSSQL,,LIMIT %1)}"_s.arg(limit) : QString());
    };
    if (term.isEmpty()) {
        Ref<ISQLPreparedStatement> insert =
            Prepare(insertItems(u"1=1"_s + FilterConditions(iFilters, u"items.idx"_s, true, false, pg), true));
        BindFilters(insert.get(), iFilters);
        insert->ExecuteUpdatePrepared();
        return limit > 0;
    }
    const QString filters = FilterConditions(iFilters, u"items.idx"_s, true, true, pg);
    if (GetSettings().FTSMode == ftsmSQLNative && type == stPG) {
        if (WordIndexPresent()) {
            NativeSearchIntoTable(iQuery.Term, iTable, limit, iFilters);
            return limit > 0;
        }
        // A library made before its full-text objects: the fast search still answers.
        if (fLibraryInstance && fLibraryInstance->GetSystemLog())
            fLibraryInstance->GetSystemLog()->Log(
                lcWarning, TranslateText("The database has no full-text index; searching without it."));
    }
    const QStringList words = SplitSearchTerm(term);
    if (words.isEmpty())
        return false;
    const auto phraseCondition = [&](int k) {
        const QString t = u"term%1"_s.arg(k);
        return u"(artist "_s + kLike + u" :"_s + t + u" OR title "_s + kLike + u" :"_s + t + u" OR externalid "_s + kLike +
               u" :"_s + t + u" OR idx=:id%1)"_s.arg(k);
    };
    const auto bind = [](ISQLPreparedStatement* iStatement, int k, const QString& iPattern, const QString& iWord) {
        iStatement->SetStringByName(u"term%1"_s.arg(k), iPattern);
        bool ok = false;
        const int id = iWord.toInt(&ok);
        iStatement->SetIntByName(u"id%1"_s.arg(k), ok ? id : 0);
    };
    if (GetSettings().FTSMode == ftsmFull || words.size() > kMaxGroupedWords) {
        QStringList conditions;
        for (int k = 0; k < words.size(); ++k)
            conditions << phraseCondition(k);
        Ref<ISQLPreparedStatement> insert = Prepare(insertItems(conditions.join(u" AND "_s) + filters, true));
        for (int k = 0; k < words.size(); ++k)
            bind(insert.get(), k, u"%"_s + words[k] + u"%"_s, words[k]);
        BindFilters(insert.get(), iFilters);
        insert->ExecuteUpdatePrepared();
        return limit > 0;
    }
    // Fast: every way of cutting the words into consecutive phrases, each phrase a prefix.
    const int n = int(words.size());
    const int groupingCount = 1 << (n - 1);
    const auto phrasesOf = [&](int g) {
        QStringList phrases;
        QString current = words[0];
        for (int j = 0; j < n - 1; ++j) {
            if (g & (1 << j)) {
                phrases << current;
                current = words[j + 1];
            } else {
                current += u" "_s + words[j + 1];
            }
        }
        phrases << current;
        return phrases;
    };
    // On SQLite the word index names the candidates first; the conditions then keep exactly
    // the rows a scan would have found. Phrases that are numbers may also be item IDs. The
    // filters on detail tables are asked of each candidate before its items row is read: their
    // lookups are index reads of neighbouring entries, while every items row a candidate costs
    // is a page of its own in a large library, so a filter that keeps few candidates spares
    // most of those pages.
    const bool indexed = type == stSQLite && WordIndexPresent();
    std::vector<TLibrarySearchFilter> rowFilters, detailFilters;
    for (const TLibrarySearchFilter& f : iFilters)
        (f.Source == u"items"_s ? rowFilters : detailFilters).push_back(f);
    // A limited list whose candidates all come from the word index takes them in the order of
    // their IDs, which is the index's own order and the list's, and asks each its filters in
    // turn (Streamed): the statement ends at the limit. Collected into a list first, every
    // candidate's filters were asked before the first row was taken, tens of thousands of
    // lookups for a common word in a large library. Phrases that may be item IDs add
    // candidates out of that order and keep the list.
    struct TCandidates {
        QString SQL, Match, Filters;
        QStringList Numbers;
        bool Streamed = false;
    };
    const auto candidatesOf = [&](const std::vector<QStringList>& iGroupings, bool iStream) {
        TCandidates c;
        c.Filters = filters;
        c.Match = indexed ? WordIndexQuery(iGroupings) : QString();
        if (c.Match.isEmpty())
            return c;
        QString list = u"SELECT rowid AS candidate FROM item_words WHERE item_words MATCH :words"_s;
        for (const QStringList& phrases : iGroupings)
            for (const QString& phrase : phrases) {
                bool ok = false;
                phrase.toInt(&ok);
                if (ok && !c.Numbers.contains(phrase)) {
                    list += u" UNION ALL SELECT :number%1"_s.arg(c.Numbers.size());
                    c.Numbers << phrase;
                }
            }
        if (iStream && limit > 0 && c.Numbers.isEmpty()) {
            c.Streamed = true;
            c.SQL = u"1=1"_s + FilterConditions(detailFilters, u"c.candidate"_s, false, true, false) + u" AND "_s;
            c.Filters = FilterConditions(rowFilters, u"items.idx"_s, true, true, false);
            return c;
        }
        if (detailFilters.empty()) {
            c.SQL = u"items.idx IN ("_s + list + u") AND "_s;
        } else {
            c.SQL = u"items.idx IN (SELECT candidate FROM ("_s + list + u") WHERE 1=1"_s +
                    FilterConditions(detailFilters, u"candidate"_s, false, true, false) + u") AND "_s;
            c.Filters = FilterConditions(rowFilters, u"items.idx"_s, true, true, false);
        }
        return c;
    };
    // The statement of one selection from the candidates: iWhere the term's conditions.
    const auto insertCandidates = [&](const TCandidates& iCandidates, const QString& iWhere) {
        if (!iCandidates.Streamed)
            return insertItems(iCandidates.SQL + iWhere + iCandidates.Filters, true);
        // CROSS JOIN keeps the word index the outer loop, so that its order is the statement's.
        return u"INSERT INTO "_s + iTable +
               u" SELECT items.idx FROM (SELECT rowid AS candidate FROM item_words WHERE item_words MATCH :words) c "
               "CROSS JOIN items ON items.idx=c.candidate WHERE "_s +
               iCandidates.SQL + iWhere + iCandidates.Filters + u" ORDER BY c.candidate LIMIT %1"_s.arg(limit);
    };
    const auto bindCandidates = [](ISQLPreparedStatement* iStatement, const TCandidates& iCandidates) {
        if (iCandidates.Match.isEmpty())
            return;
        iStatement->SetStringByName(u"words"_s, iCandidates.Match);
        for (int k = 0; k < iCandidates.Numbers.size(); ++k)
            iStatement->SetIntByName(u"number%1"_s.arg(k), iCandidates.Numbers[k].toInt());
    };
    if (n <= 4) {
        QStringList groups;
        QStringList phrases;
        std::vector<QStringList> groupings;
        for (int g = 0; g < groupingCount; ++g) {
            QStringList conditions;
            groupings.push_back(phrasesOf(g));
            for (const QString& phrase : groupings.back()) {
                conditions << phraseCondition(int(phrases.size()));
                phrases << phrase;
            }
            groups << u"("_s + conditions.join(u" AND "_s) + u")"_s;
        }
        const TCandidates candidates = candidatesOf(groupings, true);
        Ref<ISQLPreparedStatement> insert = Prepare(insertCandidates(candidates, u"("_s + groups.join(u" OR "_s) + u")"_s));
        for (int k = 0; k < phrases.size(); ++k)
            bind(insert.get(), k, phrases[k] + u"%"_s, phrases[k]);
        bindCandidates(insert.get(), candidates);
        BindFilters(insert.get(), iFilters);
        insert->ExecuteUpdatePrepared();
        return limit > 0;
    }
    for (int g = 0; g < groupingCount; ++g) {
        const QStringList phrases = phrasesOf(g);
        QStringList conditions;
        for (int k = 0; k < phrases.size(); ++k)
            conditions << phraseCondition(k);
        const TCandidates candidates = candidatesOf({phrases}, false);
        Ref<ISQLPreparedStatement> insert =
            Prepare(insertItems(candidates.SQL + u"("_s + conditions.join(u" AND "_s) + u") AND NOT EXISTS (SELECT 1 FROM "_s +
                                    iTable + u" t WHERE t.idx=items.idx)"_s + candidates.Filters,
                                false));
        for (int k = 0; k < phrases.size(); ++k)
            bind(insert.get(), k, phrases[k] + u"%"_s, phrases[k]);
        bindCandidates(insert.get(), candidates);
        BindFilters(insert.get(), iFilters);
        insert->ExecuteUpdatePrepared();
    }
    return false;
}

bool TLibrarySQLDBBackend::WordIndexPresent()
{
    if (!fWordIndex)
        fWordIndex = HasWordIndex(GetConnection().get(), GetSettings().ServerType);
    return *fWordIndex;
}

bool TLibrarySQLDBBackend::SearchItemsIntoTable(const TLibrarySearch& iQuery, const QString& iTable)
{
    if (iQuery.IsEmpty())
        return false;
    const TDBSQLServerType type = GetSettings().ServerType;
    if ((type == stPG || type == stOldPG) && !fJitOff) {
        // A search is a few short statements, but a probe per found row adds up to an estimate
        // above the server's threshold for compiling them: the compiling took longer than the
        // search itself. A server without the setting (before version 11) is left as it is.
        Prepare(u"SELECT set_config('jit', 'off', false) FROM pg_settings WHERE name='jit'"_s)->ExecuteQueryPrepared();
        fJitOff = true;
    }
    // The term and every filter in one statement (one round trip and one plan): the filters
    // only take rows away, so they stand beside the term's conditions in its WHERE.
    return SearchTermIntoTable(iQuery, iTable, SearchFilters(iQuery, type));
}

// --- folders ---

void TLibrarySQLDBBackend::FolderItemsIntoTable(std::int32_t iFolder, bool iRecursive, const QString& iTable,
                                                std::int32_t iStation)
{
    struct TFolderInfo {
        std::int32_t ID = 0, Parent = 0;
        bool Marked = false, Processed = false;
        std::optional<TLibrarySearch> Smart;
    };
    std::vector<TFolderInfo> folders;
    Ref<ISQLPreparedStatement> query = Prepare(
        iRecursive ? u"  SELECT f.idx, f.parent, fc.value\r\n  FROM folders f\r\n  LEFT JOIN folder_config fc ON fc.folder=f.idx AND fc.name=:key AND fc.station=:station"_s
                   : u"  SELECT f.idx, f.parent, fc.value\r\n  FROM folders f\r\n  LEFT JOIN folder_config fc ON fc.folder=f.idx AND fc.name=:key AND fc.station=:station\r\n  WHERE f.idx=:idx"_s);
    query->SetStringByName(u"key"_s, u"SmartFolderConfig"_s);
    query->SetIntByName(u"station"_s, iStation);
    if (!iRecursive)
        query->SetIntByName(u"idx"_s, iFolder);
    Ref<ISQLResultSet> rows = query->ExecuteQueryPrepared();
    while (rows->Next()) {
        TFolderInfo info;
        info.ID = rows->GetInt(1);
        info.Parent = rows->IsNull(2) ? 0 : rows->GetInt(2);
        if (!rows->IsNull(3)) {
            try {
                Ref<IDBSmartFolderConfig> config = LoadSmartFolderConfig(Instance(), rows->GetMemo(3));
                info.Smart = LibrarySearchOf(config->GetSearchQuery().get());
            } catch (const std::exception&) {
                // A definition that cannot be read: the folder lists its stored items.
            }
        }
        info.Marked = !iRecursive || info.ID == iFolder;
        folders.push_back(std::move(info));
    }
    for (bool changed = iRecursive; changed;) {
        changed = false;
        for (TFolderInfo& f : folders) {
            if (!f.Marked || f.Processed)
                continue;
            f.Processed = true;
            for (TFolderInfo& child : folders)
                if (!child.Processed && !child.Marked && child.Parent == f.ID) {
                    child.Marked = true;
                    changed = true;
                }
        }
    }
    const QString plain = CreateTempTable(false, {});
    try {
        Ref<ISQLPreparedStatement> insert = Prepare(u"INSERT INTO "_s + plain + u" VALUES (:idx)"_s);
        int count = 0;
        for (const TFolderInfo& f : folders)
            if (f.Marked && !f.Smart) {
                insert->SetIntByName(u"idx"_s, f.ID);
                insert->ExecuteUpdatePrepared();
                ++count;
            }
        if (count > 0)
            Prepare(u"INSERT INTO "_s + iTable + u" SELECT item FROM item_folders WHERE folder IN (SELECT idx FROM "_s + plain + u")"_s)
                ->ExecuteUpdatePrepared();
        // Each query in a table of its own: its filters delete rows, and must not delete what
        // the other folders contributed.
        for (const TFolderInfo& f : folders) {
            if (!f.Marked || !f.Smart)
                continue;
            const QString found = CreateTempTable(false, {});
            try {
                // A folder holds every item its query finds: a limit is the list's, not the folder's.
                TLibrarySearch query = *f.Smart;
                query.Limit = 0;
                SearchItemsIntoTable(query, found);
                Prepare(u"INSERT INTO "_s + iTable + u" SELECT idx FROM "_s + found)->ExecuteUpdatePrepared();
            } catch (...) {
                DropTableAfterFailure(found);
                throw;
            }
            DropTable(found);
        }
    } catch (...) {
        DropTableAfterFailure(plain);
        throw;
    }
    DropTable(plain);
}

bool TLibrarySQLDBBackend::IsSmartFolder(std::int32_t iFolder, std::int32_t iStation)
{
    Ref<ISQLPreparedStatement> query = Prepare(
        u"  SELECT 1\r\n  FROM folders f\r\n  JOIN folder_config fc ON fc.folder=f.idx AND fc.station=:station AND fc.name=:key\r\n  WHERE f.idx=:idx"_s);
    query->SetIntByName(u"idx"_s, iFolder);
    query->SetIntByName(u"station"_s, iStation);
    query->SetStringByName(u"key"_s, u"SmartFolderConfig"_s);
    return query->ExecuteQueryPrepared()->First();
}

void TLibrarySQLDBBackend::DeleteFolderRecursive(std::int32_t iFolder)
{
    // Breadth first with a set of the folders seen: the walk ends also on a tree whose parent
    // links were stored in a circle, and its depth never grows the stack.
    std::vector<std::int32_t> subtree {iFolder};
    std::set<std::int32_t> seen {iFolder};
    Ref<ISQLPreparedStatement> children = Prepare(u"SELECT idx FROM folders WHERE parent=:folder"_s);
    for (std::size_t next = 0; next < subtree.size(); ++next) {
        children->SetIntByName(u"folder"_s, subtree[next]);
        Ref<ISQLResultSet> rows = children->ExecuteQueryPrepared();
        while (rows->Next())
            if (seen.insert(rows->GetInt(1)).second)
                subtree.push_back(rows->GetInt(1));
    }
    // Children before their parents, as a depth-first walk would delete them.
    for (auto it = subtree.rbegin(); it != subtree.rend(); ++it)
        for (const char* sql :
             {"DELETE FROM item_folders WHERE folder=:folder", "DELETE FROM folder_config WHERE folder=:folder",
              "DELETE FROM folders WHERE idx=:folder"}) {
            Ref<ISQLPreparedStatement> d = Prepare(QString::fromLatin1(sql));
            d->SetIntByName(u"folder"_s, *it);
            d->ExecuteUpdatePrepared();
        }
}

bool TLibrarySQLDBBackend::IsFolderInSubtree(std::int32_t iFolder, std::int32_t iRoot)
{
    Ref<ISQLPreparedStatement> parentOf = Prepare(u"SELECT parent FROM folders WHERE idx=:folder"_s);
    std::set<std::int32_t> seen;
    for (std::int32_t folder = iFolder; folder != 0 && seen.insert(folder).second;) {
        if (folder == iRoot)
            return true;
        parentOf->SetIntByName(u"folder"_s, folder);
        Ref<ISQLResultSet> row = parentOf->ExecuteQueryPrepared();
        folder = row->First() && !row->IsNull(1) ? row->GetInt(1) : 0;
    }
    return false;
}
