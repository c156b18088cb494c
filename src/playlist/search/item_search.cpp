/*
 * Decides whether playlist items fit a search and puts the search into words for display. A query
 * requires each word of its term to occur somewhere in the item, then asks its filter, which
 * combines criteria for single item fields with a list of attribute conditions; all of them must
 * agree. A criterion that is not filled in lets items pass, whereas a query with neither term nor
 * filter matches nothing. The filter and its parts use the lock of the query, so the lock is
 * handed down at construction and again whenever it is replaced.
 */
#include "playlist/search/item_search.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/field_table.h"
#include "classes/texts/text_encoding.h"
#include "classes/xml/strings.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QLocale>

using namespace SendalonTypes;

// ---------------------------------------------------------------------------------------------
// Text tests

namespace item_search {

namespace {
// Only a to z change, by subtracting 32: "a" (97) becomes "A" (65). Any other character, such as
// an accented letter, stays as it is, so the result does not depend on the locale.
char16_t FoldAZ(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }
}  // namespace

// Orders by UTF-16 code unit after folding a to z, and returns -1, 0 or 1. When one text is the
// beginning of the other, the shorter comes first: "abc" against "ABCD" gives -1. Digits are
// compared as characters too, so "10" comes before "9".
int CompareText(QStringView iA, QStringView iB)
{
    const qsizetype n = std::min(iA.size(), iB.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t a = FoldAZ(iA[i].unicode());
        const char16_t b = FoldAZ(iB[i].unicode());
        if (a != b)
            return a < b ? -1 : 1;
    }
    return iA.size() == iB.size() ? 0 : (iA.size() < iB.size() ? -1 : 1);
}

// Folding never changes the length, so texts of different length cannot be equal and the
// comparison is skipped.
bool SameText(QStringView iA, QStringView iB) { return iA.size() == iB.size() && CompareText(iA, iB) == 0; }

// Unlike SameText, this folds case by the rules of the default locale, so accented letters match
// in either case. An empty pattern is contained in every text, even an empty one.
bool ContainsText(const QString& iValue, const QString& iPattern)
{
    const QLocale locale;
    return locale.toUpper(iValue).contains(locale.toUpper(iPattern));
}

namespace {
bool StartsWithText(const QString& iValue, const QString& iPattern)
{
    // The size test has to come first, because left() on a view must not be asked for more
    // characters than the view holds.
    return iValue.size() >= iPattern.size() && SameText(QStringView(iValue).left(iPattern.size()), iPattern);
}
}  // namespace

// The positive conditions test the value directly. The pattern is used as given, without trimming;
// callers decide beforehand whether a criterion with an empty pattern counts at all.
bool MatchTextCondition(TItemSearchTextCondition iCondition, const QString& iValue, const QString& iPattern)
{
    switch (iCondition) {
    case istcEquals:
        return SameText(iValue, iPattern);
    case istcStartsWith:
        return StartsWithText(iValue, iPattern);
    case istcContains:
        return ContainsText(iValue, iPattern);
    // The three negated conditions are not plain opposites: they also need a value to be present.
    // An item without an artist therefore matches neither "equals X" nor "does not equal X".
    case istcDoesNotEqual:
        return !iValue.isEmpty() && !SameText(iValue, iPattern);
    case istcDoesNotStartWith:
        return !iValue.isEmpty() && !StartsWithText(iValue, iPattern);
    case istcDoesNotContain:
        return !iValue.isEmpty() && !ContainsText(iValue, iPattern);
    }
    // Reached only by a condition value that is none of the cases above; it matches nothing.
    return false;
}

namespace {
// Characters up to code 32 removed at both ends.
QString TrimControl(const QString& iText)
{
    qsizetype start = 0;
    qsizetype end = iText.size();
    while (start < end && iText[start].unicode() <= 32)
        ++start;
    // If the first loop has used up the whole text, start equals end, this loop does not run and
    // the result is empty.
    while (end > start && iText[end - 1].unicode() <= 32)
        --end;
    return iText.mid(start, end - start);
}
}  // namespace

// Splits at semicolons, trims each entry and drops the empty ones: " Rock ;; Pop" gives "Rock" and
// "Pop". Order, duplicates and spaces inside an entry are kept. There is no way to escape a
// semicolon within an entry.
QStringList ValueList(const QString& iValue)
{
    QStringList result;
    for (const QString& part : iValue.split(QLatin1Char(';'))) {
        const QString entry = TrimControl(part);
        if (!entry.isEmpty())
            result << entry;
    }
    return result;
}

}  // namespace item_search

using namespace item_search;

namespace {

QString Quoted(const QString& iText) { return QLatin1Char('"') + iText + QLatin1Char('"'); }

// Leaves out empty parts so that no stray separators appear: "A", "" and "B" give "A; B".
QString JoinDescriptions(const QStringList& iParts)
{
    QStringList parts;
    for (const QString& part : iParts)
        if (!part.isEmpty())
            parts << part;
    return parts.join(QStringLiteral("; "));
}

// Uses the same limit of code 32 as TrimControl, so a text is blank exactly when trimming would
// leave nothing. Empty text counts as blank.
bool IsBlank(const QString& iText)
{
    for (QChar c : iText)
        if (c.unicode() > 32)
            return false;
    return true;
}

QString Tr(const char* iText) { return TranslateText(iText); }

// ---------------------------------------------------------------------------------------------
// The parts

class TItemSearchComponent : public TSerializableObject, public virtual IItemSearchComponent {
    SENDALON_CLASS(TItemSearchComponent, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c) { c.Add<PersistencyUseClassNameAttribute>(false).ChangeMessage(MSG_NONE); }
    using TSerializableObject::TSerializableObject;

protected:
    ~TItemSearchComponent() override = default;
};

// One text criterion: a condition with its pattern. The pattern alone decides whether the
// criterion is active, so choosing a condition without entering a pattern does not narrow a
// search.
class TItemSearchTextFieldConfig : public TItemSearchComponent, public virtual IItemSearchTextFieldConfig {
    SENDALON_CLASS(TItemSearchTextFieldConfig, TItemSearchComponent)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("ItemSearchTextFieldConfig")
            .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("TextField"))
            .Add(PersistentFields<TItemSearchTextFieldConfig>());
    }
    static void DeclareFields(TFieldDecl<TItemSearchTextFieldConfig>& f)
    {
        f.Enum(&TItemSearchTextFieldConfig::fCondition, "Condition", "Equals").XMLAttribute();
        f.String(&TItemSearchTextFieldConfig::fValue, "Value", "").XMLAttribute();
    }
    using TItemSearchComponent::TItemSearchComponent;

    TItemSearchTextCondition GetCondition() override { return ReadField(fCondition); }
    void SetCondition(TItemSearchTextCondition iValue) override { WriteFieldDefault(fCondition, iValue); }
    QString GetValue() override { return ReadField(fValue); }
    void SetValue(const QString& iValue) override { WriteFieldDefault(fValue, iValue); }
    bool IsEmpty() override
    {
        TReadScope read(*this);
        return IsBlank(fValue);
    }
    // The blank test must come before the condition. With a blank pattern every value passes,
    // including an empty one, which the negated conditions would otherwise reject. A pattern that
    // is not blank is compared with its outer spaces intact.
    bool Matches(const QString& iValue) override
    {
        TReadScope read(*this);
        return IsBlank(fValue) || MatchTextCondition(fCondition, iValue, fValue);
    }
    QString ToString() override
    {
        TReadScope read(*this);
        if (fValue.isEmpty())
            return QString();
        // Both texts go in with one arg() call. With two chained calls, a "%2" inside the first
        // text would be replaced by the second.
        return QStringLiteral("%1 %2").arg(TEnum<TItemSearchTextCondition>::ToCaption(fCondition), Quoted(fValue));
    }

protected:
    ~TItemSearchTextFieldConfig() override = default;
    // Restores the values the members are initialised with. They are assigned directly rather than
    // through the setters, so the change is flagged by hand at the end.
    void DoClear() override
    {
        fCondition = istcEquals;
        fValue.clear();
        fChanged |= CHANGE_FORCED;
    }

private:
    TItemSearchTextCondition fCondition = istcEquals;
    QString fValue;
};

// Three decimals with a decimal point whatever the locale: 2.5 gives "2.500".
QString FormatBound(double iValue) { return QString::asprintf("%.3f", iValue); }

// A range for a number, with both limits inclusive. A limit of 0 means that this side is open, so
// 0 itself cannot serve as a limit.
class TItemSearchTimeValueFieldConfig : public TItemSearchComponent, public virtual IItemSearchTimeValueFieldConfig {
    SENDALON_CLASS(TItemSearchTimeValueFieldConfig, TItemSearchComponent)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("ItemSearchTimeValueFieldConfig")
            .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("TimeValueField"))
            .Add(PersistentFields<TItemSearchTimeValueFieldConfig>());
    }
    static void DeclareFields(TFieldDecl<TItemSearchTimeValueFieldConfig>& f)
    {
        f.TimeValue(&TItemSearchTimeValueFieldConfig::fMinValue, "MinValue", 0).XMLAttribute();
        f.TimeValue(&TItemSearchTimeValueFieldConfig::fMaxValue, "MaxValue", 0).XMLAttribute();
    }
    using TItemSearchComponent::TItemSearchComponent;

    double GetMinValue() override { return ReadField(fMinValue); }
    void SetMinValue(double iValue) override { WriteFieldDefault(fMinValue, iValue); }
    double GetMaxValue() override { return ReadField(fMaxValue); }
    void SetMaxValue(double iValue) override { WriteFieldDefault(fMaxValue, iValue); }
    bool IsEmpty() override
    {
        TReadScope read(*this);
        return fMinValue == 0 && fMaxValue == 0;
    }
    // Minimum 10 and maximum 0 accept everything from 10 up; 10 and 20 accept 10, 20 and what lies
    // between; two zeros accept everything. A minimum above a maximum that is set accepts nothing.
    bool Matches(double iValue) override
    {
        TReadScope read(*this);
        return (fMinValue == 0 || fMinValue <= iValue) && (fMaxValue == 0 || iValue <= fMaxValue);
    }
    QString ToString() override
    {
        TReadScope read(*this);
        if (fMinValue == 0 && fMaxValue == 0)
            return QString();
        // At least one limit is set by now, so a minimum of 0 means that only the maximum counts:
        // 0 and 180 give "<= 180.000".
        if (fMinValue == 0)
            return QStringLiteral("<= ") + FormatBound(fMaxValue);
        if (fMaxValue == 0)
            return QStringLiteral(">= ") + FormatBound(fMinValue);
        return Tr("between %1 and %2").arg(FormatBound(fMinValue), FormatBound(fMaxValue));
    }

protected:
    ~TItemSearchTimeValueFieldConfig() override = default;
    void DoClear() override
    {
        fMinValue = 0;
        fMaxValue = 0;
        fChanged |= CHANGE_FORCED;
    }

private:
    double fMinValue = 0;
    double fMaxValue = 0;
};

// Goes through the enumeration by number, so the captions come in the order of the enumeration.
// The cast relies on the item types being numbered from 0 to Count - 1 without gaps.
QString ItemTypesToCaptions(const TPlaylistItemTypes& iTypes)
{
    QStringList captions;
    for (int i = 0; i < TPlaylistItemTypes::Count; ++i)
        if (iTypes.Contains(TPlaylistItemType(i)))
            captions << TEnum<TPlaylistItemType>::ToCaption(TPlaylistItemType(i));
    return captions.join(QStringLiteral(", "));
}

// A set of item types the item must belong to, or must not belong to, depending on the condition.
// An empty set means that the criterion is not in use.
class TItemSearchPlaylistItemTypesFilter : public TItemSearchComponent, public virtual IItemSearchPlaylistItemTypesFilter {
    SENDALON_CLASS(TItemSearchPlaylistItemTypesFilter, TItemSearchComponent)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("ItemSearchPlaylistItemTypesFilter")
            .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("PlaylistItemTypesFilter"))
            .Add(PersistentFields<TItemSearchPlaylistItemTypesFilter>());
    }
    static void DeclareFields(TFieldDecl<TItemSearchPlaylistItemTypesFilter>& f)
    {
        f.Enum(&TItemSearchPlaylistItemTypesFilter::fCondition, "Condition", "OneOf");
        f.EnumSet(&TItemSearchPlaylistItemTypesFilter::fItemTypes, "ItemTypes", "", "");
    }
    using TItemSearchComponent::TItemSearchComponent;

    TPlaylistItemTypes GetItemTypes() override { return ReadField(fItemTypes); }
    void SetItemTypes(const TPlaylistItemTypes& iValue) override { WriteFieldDefault(fItemTypes, iValue); }
    TItemSearchEnumSetCondition GetCondition() override { return ReadField(fCondition); }
    void SetCondition(TItemSearchEnumSetCondition iValue) override { WriteFieldDefault(fCondition, iValue); }
    bool IsEmpty() override
    {
        TReadScope read(*this);
        return fItemTypes.IsEmpty();
    }
    // Does not look at whether the set is empty: "one of" with an empty set rejects every type.
    // The caller has to ask IsEmpty first, as TItemSearchFilter::Matches does. Any condition other
    // than isescOneOf is taken as exclusion.
    bool Matches(TPlaylistItemType iItemType) override
    {
        TReadScope read(*this);
        return fCondition == isescOneOf ? fItemTypes.Contains(iItemType) : !fItemTypes.Contains(iItemType);
    }
    QString ToString() override
    {
        TReadScope read(*this);
        if (fItemTypes.IsEmpty())
            return QString();
        return TEnum<TItemSearchEnumSetCondition>::ToCaption(fCondition) + QLatin1Char(' ') +
               ItemTypesToCaptions(fItemTypes);
    }

protected:
    ~TItemSearchPlaylistItemTypesFilter() override = default;
    void DoClear() override
    {
        fCondition = isescOneOf;
        fItemTypes = TPlaylistItemTypes();
        fChanged |= CHANGE_FORCED;
    }

private:
    TItemSearchEnumSetCondition fCondition = isescOneOf;
    TPlaylistItemTypes fItemTypes;
};

// A condition on one named attribute of an item. The condition decides which fields count: the two
// range conditions use the minimum and maximum, the two list conditions read the value as entries
// separated by semicolons, and the others take the value as a single text. Fields the condition
// does not use keep their contents but have no effect.
class TItemSearchAttributeConfig : public TItemSearchComponent, public virtual IItemSearchAttributeConfig {
    SENDALON_CLASS(TItemSearchAttributeConfig, TItemSearchComponent)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("ItemSearchAttributeConfig")
            .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Attribute"))
            .Add(PersistentFields<TItemSearchAttributeConfig>());
    }
    static void DeclareFields(TFieldDecl<TItemSearchAttributeConfig>& f)
    {
        f.String(&TItemSearchAttributeConfig::fAttribute, "Attribute", "").XMLAttribute();
        f.Enum(&TItemSearchAttributeConfig::fCondition, "Condition", "Equals").XMLAttribute();
        f.String(&TItemSearchAttributeConfig::fValue, "Value", "").XMLAttribute();
        f.String(&TItemSearchAttributeConfig::fMinValue, "MinValue", "").XMLAttribute();
        f.String(&TItemSearchAttributeConfig::fMaxValue, "MaxValue", "").XMLAttribute();
    }
    using TItemSearchComponent::TItemSearchComponent;

    QString GetAttribute() override { return ReadField(fAttribute); }
    void SetAttribute(const QString& iValue) override { WriteFieldDefault(fAttribute, iValue); }
    TItemSearchAttributeCondition GetCondition() override { return ReadField(fCondition); }
    void SetCondition(TItemSearchAttributeCondition iValue) override { WriteFieldDefault(fCondition, iValue); }
    QString GetValue() override { return ReadField(fValue); }
    void SetValue(const QString& iValue) override { WriteFieldDefault(fValue, iValue); }
    QString GetMinValue() override { return ReadField(fMinValue); }
    void SetMinValue(const QString& iValue) override { WriteFieldDefault(fMinValue, iValue); }
    QString GetMaxValue() override { return ReadField(fMaxValue); }
    void SetMaxValue(const QString& iValue) override { WriteFieldDefault(fMaxValue, iValue); }

    bool IsEmpty() override
    {
        TReadScope read(*this);
        return DoIsEmpty();
    }
    // A missing item never matches, even when the condition is not filled in; for an existing item
    // an unfilled condition passes without the attributes being read.
    bool Matches(IPlaylistItem* iItem) override
    {
        if (!iItem)
            return false;
        TReadScope read(*this);
        if (DoIsEmpty())
            return true;
        Ref<IStrings> attributes = iItem->GetAttributes();
        const int count = attributes->GetCount();
        // Names must agree exactly, including case, and the first attribute with the name decides;
        // later ones of the same name are not looked at. An item without the attribute fails every
        // condition, the negated ones too.
        for (int i = 0; i < count; ++i)
            if (attributes->GetName(i) == fAttribute)
                return MatchValue(attributes->GetValueFromIndex(i));
        return false;
    }
    QString ToString() override
    {
        TReadScope read(*this);
        if (DoIsEmpty())
            return QString();
        // Only the range conditions use these two. DoIsEmpty has already ruled out a range with
        // neither limit, so when there is no minimum below, there must be a maximum.
        const bool hasMin = !fMinValue.isEmpty();
        const bool hasMax = !fMaxValue.isEmpty();
        if (fCondition == isacInBetween) {
            if (hasMin && hasMax)
                return Tr("%1 in between %2 and %3").arg(fAttribute, Quoted(fMinValue), Quoted(fMaxValue));
            if (hasMin)
                return Tr("%1 is greater or equal than %2").arg(fAttribute, Quoted(fMinValue));
            return Tr("%1 is lower or equal than %2").arg(fAttribute, Quoted(fMaxValue));
        }
        if (fCondition == isacNotInBetween) {
            if (hasMin && hasMax)
                return Tr("%1 is not between %2 and %3").arg(fAttribute, Quoted(fMinValue), Quoted(fMaxValue));
            // Being outside a range that is open at the top can only mean lying below the minimum.
            // In the same way, a maximum alone leaves only the values above it.
            if (hasMin)
                return Tr("%1 is lower than %2").arg(fAttribute, Quoted(fMinValue));
            return Tr("%1 is greater than %2").arg(fAttribute, Quoted(fMaxValue));
        }
        return QStringLiteral("%1 %2 %3")
            .arg(fAttribute, TEnum<TItemSearchAttributeCondition>::ToCaption(fCondition), Quoted(fValue));
    }

protected:
    ~TItemSearchAttributeConfig() override = default;
    void DoClear() override
    {
        fAttribute.clear();
        fCondition = isacEquals;
        fValue.clear();
        fMinValue.clear();
        fMaxValue.clear();
        fChanged |= CHANGE_FORCED;
    }

private:
    // Takes no lock of its own; the public methods call it inside their read scope. What counts as
    // filled depends on the condition: the value " ; " is empty for the list conditions, as no
    // entry is left after trimming, but is a real text for "equals".
    bool DoIsEmpty() const
    {
        if (fAttribute.isEmpty())
            return true;
        switch (fCondition) {
        case isacInBetween:
        case isacNotInBetween:
            return fMinValue.isEmpty() && fMaxValue.isEmpty();
        case isacOneOf:
        case isacNoneOf:
            return ValueList(fValue).isEmpty();
        default:
            return fValue.isEmpty();
        }
    }
    // Entries are trimmed but the attribute value is not: the list "Rock; Pop" finds "pop" but not
    // " pop". The list is split anew on each call.
    bool InValueList(const QString& iValue) const
    {
        for (const QString& entry : ValueList(fValue))
            if (SameText(entry, iValue))
                return true;
        return false;
    }
    // Called only once DoIsEmpty has returned false, so the fields the condition needs hold
    // something. The six plain text conditions go to MatchTextCondition with their counterparts
    // there.
    bool MatchValue(const QString& iValue) const
    {
        switch (fCondition) {
        case isacEquals:
            return MatchTextCondition(istcEquals, iValue, fValue);
        case isacStartsWith:
            return MatchTextCondition(istcStartsWith, iValue, fValue);
        case isacContains:
            return MatchTextCondition(istcContains, iValue, fValue);
        case isacDoesNotEqual:
            return MatchTextCondition(istcDoesNotEqual, iValue, fValue);
        case isacDoesNotStartWith:
            return MatchTextCondition(istcDoesNotStartWith, iValue, fValue);
        case isacDoesNotContain:
            return MatchTextCondition(istcDoesNotContain, iValue, fValue);
        // Both limits are inclusive and a missing one is open. The comparison is by text, not by
        // number: from "10" to "20" also takes in "1A" and "15x". An empty value sorts before all
        // others, so it passes if only a maximum is set.
        case isacInBetween:
            return (fMinValue.isEmpty() || CompareText(iValue, fMinValue) >= 0) &&
                   (fMaxValue.isEmpty() || CompareText(iValue, fMaxValue) <= 0);
        // The tests that a limit is set are essential here: every filled value sorts after an
        // empty maximum and would match. With "B" and "D", the values "A" and "DA" match while "B"
        // and "D" themselves do not.
        case isacNotInBetween:
            return !iValue.isEmpty() && ((!fMinValue.isEmpty() && CompareText(iValue, fMinValue) < 0) ||
                                         (!fMaxValue.isEmpty() && CompareText(iValue, fMaxValue) > 0));
        case isacOneOf:
            return !iValue.isEmpty() && InValueList(iValue);
        // ValueList never yields an empty entry, so an empty value would be missing from every
        // list; without the first test it would always match here.
        case isacNoneOf:
            return !iValue.isEmpty() && !InValueList(iValue);
        }
        return false;
    }

    QString fAttribute;
    TItemSearchAttributeCondition fCondition = isacEquals;
    QString fValue;
    QString fMinValue;
    QString fMaxValue;
};

// Attribute conditions that must all be met. It creates its own entries, both for callers and when
// it is loaded, so each entry it makes is a TItemSearchAttributeConfig.
class TItemSearchAttributeConfigList : public TSerializableList, public virtual IItemSearchAttributeConfigList {
    SENDALON_CLASS(TItemSearchAttributeConfigList, TSerializableList)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("ItemSearchAttributeConfigList")
            .ChangeMessage(MSG_NONE)
            .Add<PersistencyUseClassNameAttribute>(false)
            .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Attributes"))
            .Add<ListGUIDAttribute>(IID_IItemSearchAttributeConfigList)
            .Add<ItemGUIDAttribute>(IID_IItemSearchAttributeConfig);
    }
    explicit TItemSearchAttributeConfigList(IInstanceData* iInstance, bool iOwnsObjects = true)
        : TSerializableList(iInstance, iOwnsObjects)
    {
    }

    Ref<IItemSearchAttributeConfig> GetItem(int iIndex) override
    {
        return QueryRef<IItemSearchAttributeConfig>(GetListItem(iIndex));
    }
    // The new condition joins the list before it is filled in, and the caller sets it up through
    // the returned reference. Until then it counts as empty and lets every item pass.
    Ref<IItemSearchAttributeConfig> AddCondition() override
    {
        Ref<IItemSearchAttributeConfig> item(Create<TItemSearchAttributeConfig>(Instance()).get());
        Add(item.get());
        return item;
    }
    bool IsEmpty() override
    {
        TReadScope read(*this);
        const int count = GetCount();
        for (int i = 0; i < count; ++i)
            if (!GetItem(i)->IsEmpty())
                return false;
        return true;
    }
    // Stops at the first condition that fails. A list without conditions accepts every item except
    // a missing one.
    bool Matches(IPlaylistItem* iItem) override
    {
        if (!iItem)
            return false;
        // Held across the loop so that the count stays true while the entries are fetched by
        // index.
        TReadScope read(*this);
        const int count = GetCount();
        for (int i = 0; i < count; ++i)
            if (!GetItem(i)->Matches(iItem))
                return false;
        return true;
    }
    QString ToString() override
    {
        TReadScope read(*this);
        QStringList parts;
        const int count = GetCount();
        for (int i = 0; i < count; ++i)
            parts << GetItem(i)->ToString();
        return JoinDescriptions(parts);
    }

protected:
    ~TItemSearchAttributeConfigList() override = default;
    // Neither the candidate classes nor the class name is looked at, because only one kind of
    // entry is possible. This goes with the declaration above, which turns off the use of class
    // names.
    Ref<ISerializable> CreateItemByClassName(const QList<Ref<IFactoryClass>>&, const QString&) override
    {
        return Ref<ISerializable>(Create<TItemSearchAttributeConfig>(Instance()).get());
    }
};

// Holds one criterion for each searchable item field and combines them so that all must be met.
// The getters hand out the criteria themselves, and callers set up the filter by changing those.
class TItemSearchFilter : public TItemSearchComponent, public virtual IItemSearchFilter {
    SENDALON_CLASS(TItemSearchFilter, TItemSearchComponent)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("ItemSearchFilter")
            .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("AdvancedFilters"))
            .Add(PersistentFields<TItemSearchFilter>());
    }
    static void DeclareFields(TFieldDecl<TItemSearchFilter>& f)
    {
        f.Serializable(&TItemSearchFilter::fTitle, "Title");
        f.Serializable(&TItemSearchFilter::fArtist, "Artist");
        f.Serializable(&TItemSearchFilter::fComment, "Comment");
        f.Serializable(&TItemSearchFilter::fEndType, "EndType");
        f.Serializable(&TItemSearchFilter::fDatabaseID, "DatabaseID");
        f.Serializable(&TItemSearchFilter::fExternalID, "ExternalID");
        f.Serializable(&TItemSearchFilter::fItemTypes, "ItemTypes");
        f.Serializable(&TItemSearchFilter::fDuration, "Duration");
        f.Serializable(&TItemSearchFilter::fRamp, "Ramp");
        f.Serializable(&TItemSearchFilter::fAttributes, "Attributes");
    }
    explicit TItemSearchFilter(IInstanceData* iInstance) : TItemSearchComponent(iInstance)
    {
        // Every part has to exist before ShareLock hands out the lock. The attribute list is
        // created last because ShareLock takes its presence as the sign that the others are there.
        for (Ref<IItemSearchTextFieldConfig>* field : TextFields())
            *field = Ref<IItemSearchTextFieldConfig>(Create<TItemSearchTextFieldConfig>(iInstance).get());
        fItemTypes = Ref<IItemSearchPlaylistItemTypesFilter>(Create<TItemSearchPlaylistItemTypesFilter>(iInstance).get());
        fDuration = Ref<IItemSearchTimeValueFieldConfig>(Create<TItemSearchTimeValueFieldConfig>(iInstance).get());
        fRamp = Ref<IItemSearchTimeValueFieldConfig>(Create<TItemSearchTimeValueFieldConfig>(iInstance).get());
        fAttributes = Ref<IItemSearchAttributeConfigList>(Create<TItemSearchAttributeConfigList>(iInstance, true).get());
        ShareLock();
        // Comments are searched for a contained text by default, while the other text fields start
        // with "equals". DoClear sets the same default again.
        fComment->SetCondition(istcContains);
    }

    Ref<IItemSearchTextFieldConfig> GetTitle() override { return fTitle; }
    Ref<IItemSearchTextFieldConfig> GetArtist() override { return fArtist; }
    Ref<IItemSearchTextFieldConfig> GetComment() override { return fComment; }
    Ref<IItemSearchTextFieldConfig> GetEndType() override { return fEndType; }
    Ref<IItemSearchTextFieldConfig> GetDatabaseID() override { return fDatabaseID; }
    Ref<IItemSearchTextFieldConfig> GetExternalID() override { return fExternalID; }
    Ref<IItemSearchPlaylistItemTypesFilter> GetItemTypes() override { return fItemTypes; }
    Ref<IItemSearchTimeValueFieldConfig> GetDuration() override { return fDuration; }
    Ref<IItemSearchTimeValueFieldConfig> GetRamp() override { return fRamp; }
    Ref<IItemSearchAttributeConfigList> GetAttributes() override { return fAttributes; }

    bool IsEmpty() override
    {
        TReadScope read(*this);
        for (Ref<IItemSearchTextFieldConfig>* field : TextFields())
            if (!(*field)->IsEmpty())
                return false;
        return fItemTypes->IsEmpty() && fDuration->IsEmpty() && fRamp->IsEmpty() && fAttributes->IsEmpty();
    }

    // Checks the criteria in turn and leaves at the first that fails. The text, duration and
    // attribute criteria pass by themselves when unfilled, so they are called without asking
    // IsEmpty first.
    bool Matches(IPlaylistItem* iItem) override
    {
        if (!iItem)
            return false;
        TReadScope read(*this);
        if (!fTitle->Matches(iItem->GetTitle()) || !fArtist->Matches(iItem->GetArtist()) ||
            !fComment->Matches(iItem->GetComment()) || !fEndType->Matches(iItem->GetEndType()) ||
            !fDatabaseID->Matches(iItem->GetDatabaseID()) || !fExternalID->Matches(iItem->GetExternalID()))
            return false;
        // The emptiness test is needed here because an empty set with "one of" would reject every
        // item.
        if (!fItemTypes->IsEmpty() && !fItemTypes->Matches(iItem->GetItemType()))
            return false;
        if (!fDuration->Matches(iItem->GetDuration()))
            return false;
        // Without this test an unfilled ramp criterion would shut out every item that cannot be
        // cued.
        if (!fRamp->IsEmpty()) {
            if (!iItem->IsCueable())
                return false;
            const TCuePositions cues = iItem->GetEffectiveCuePositions();
            bool inRange = false;
            for (TCuePositionType t : {ptRamp1, ptRamp2, ptRamp3}) {
                // A position of 0 counts as not set, and one ramp in range is enough. With a range
                // of 5 to 10, ramps at 0, 4 and 8 pass because of the 8; with three zeros the item
                // fails, even if only a maximum is given.
                const double ramp = cues[std::size_t(t)];
                if (ramp != 0 && fRamp->Matches(ramp))
                    inRange = true;
            }
            if (!inRange)
                return false;
        }
        return fAttributes->Matches(iItem);
    }

    QString ToString() override
    {
        TReadScope read(*this);
        // Pairs each label with a plain pointer to its part. The pointers own nothing; the members
        // keep the parts alive while the table is in use. Labels are stored untranslated and go
        // through Tr when they are output.
        struct TPart {
            const char* Label;
            IItemSearchComponent* Part;
        };
        const TPart parts[] = {
            {"Title", fTitle.get()},         {"Artist", fArtist.get()},         {"Comment", fComment.get()},
            {"End Type", fEndType.get()},    {"Database ID", fDatabaseID.get()}, {"External ID", fExternalID.get()},
            {"Item Types", fItemTypes.get()}, {"Duration", fDuration.get()},     {"Ramp", fRamp.get()},
        };
        QStringList descriptions;
        for (const TPart& part : parts)
            if (!part.Part->IsEmpty())
                descriptions << Tr(part.Label) + QStringLiteral(": ") + part.Part->ToString();
        // The list skips its unfilled conditions, so an empty text means that there is nothing to
        // report and the label is left out as well.
        const QString attributes = fAttributes->ToString();
        if (!attributes.isEmpty())
            descriptions << Tr("Attributes") + QStringLiteral(": ") + attributes;
        return JoinDescriptions(descriptions);
    }

protected:
    ~TItemSearchFilter() override = default;

    // The base class must take the new mutex first, because ShareLock reads it back through
    // ObjectMutex. Without the second step the parts would go on locking the old one.
    void SetMutex(Ref<IMutex> iValue) override
    {
        TItemSearchComponent::SetMutex(std::move(iValue));
        ShareLock();
    }
    void DoClear() override
    {
        for (Ref<IItemSearchTextFieldConfig>* field : TextFields())
            (*field)->Clear();
        fItemTypes->Clear();
        fDuration->Clear();
        fRamp->Clear();
        // Has to follow the loop above, in which clearing the comment criterion sets its condition
        // back to "equals".
        fComment->SetCondition(istcContains);
        fAttributes->Clear();
        fChanged |= CHANGE_FORCED;
    }

private:
    // Returns pointers to the members rather than copies of the references, since the constructor
    // assigns new objects through them. A further text criterion belongs here too, or it would be
    // neither created, cleared nor given the lock; Matches and ToString name the fields
    // separately.
    std::array<Ref<IItemSearchTextFieldConfig>*, 6> TextFields()
    {
        return {&fTitle, &fArtist, &fComment, &fEndType, &fDatabaseID, &fExternalID};
    }
    // The parts lock with the filter (and so with the query that holds it).
    void ShareLock()
    {
        const Ref<IMutex> mutex = ObjectMutex();
        // Nothing can be handed on until the parts exist. The attribute list is the last one
        // created, so once it is there, the rest are too.
        if (!fAttributes)
            return;
        for (Ref<IItemSearchTextFieldConfig>* field : TextFields())
            (*field)->SetSharedLock(mutex);
        fItemTypes->SetSharedLock(mutex);
        fDuration->SetSharedLock(mutex);
        fRamp->SetSharedLock(mutex);
        fAttributes->SetSharedLock(mutex);
    }

    Ref<IItemSearchTextFieldConfig> fTitle;
    Ref<IItemSearchTextFieldConfig> fArtist;
    Ref<IItemSearchTextFieldConfig> fComment;
    Ref<IItemSearchTextFieldConfig> fEndType;
    Ref<IItemSearchTextFieldConfig> fDatabaseID;
    Ref<IItemSearchTextFieldConfig> fExternalID;
    Ref<IItemSearchPlaylistItemTypesFilter> fItemTypes;
    Ref<IItemSearchTimeValueFieldConfig> fDuration;
    Ref<IItemSearchTimeValueFieldConfig> fRamp;
    Ref<IItemSearchAttributeConfigList> fAttributes;
};

// The keyword test of one word, field by field, stopping at the first hit.
bool MatchesSearchWord(IPlaylistItem* iItem, const QString& iWord)
{
    // The braced list is complete before the loop starts, so all six texts are fetched even if the
    // title already contains the word.
    for (const QString& text : {iItem->GetTitle(), iItem->GetArtist(), iItem->GetComment(), iItem->GetEndType(),
                                iItem->GetDatabaseID(), iItem->GetExternalID()})
        if (ContainsText(text, iWord))
            return true;
    // Compares with the key of the item type, not with the caption that the descriptions show.
    if (ContainsText(TEnum<TPlaylistItemType>::ToKey(iItem->GetItemType()), iWord))
        return true;
    // Items that are not files give null here and are simply not tested for a file name.
    if (IFilePlaylistItem* file = iItem->AsFile())
        if (ContainsText(file->GetFilename(), iWord))
            return true;
    // A word may hit the name of an attribute as well as its value.
    Ref<IStrings> attributes = iItem->GetAttributes();
    const int count = attributes->GetCount();
    for (int i = 0; i < count; ++i)
        if (ContainsText(attributes->GetName(i), iWord) || ContainsText(attributes->GetValueFromIndex(i), iWord))
            return true;
    return false;
}

// The complete search: a term, a filter and a limit on the number of results. The limit affects
// only FilterItems; it plays no part in whether a single item matches or whether the query is
// empty.
class TItemSearchQuery : public TItemSearchComponent, public virtual IItemSearchQuery {
    SENDALON_CLASS(TItemSearchQuery, TItemSearchComponent)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("ItemSearchQuery")
            .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("ItemSearchRequest"))
            .Add(PersistentFields<TItemSearchQuery>());
    }
    static void DeclareFields(TFieldDecl<TItemSearchQuery>& f)
    {
        f.String(&TItemSearchQuery::fTerm, "Term", "");
        f.Integer(&TItemSearchQuery::fLimit, "Limit", 0);
        f.Serializable(&TItemSearchQuery::fAdvancedFilters, "AdvancedFilters");
    }
    explicit TItemSearchQuery(IInstanceData* iInstance) : TItemSearchComponent(iInstance)
    {
        fAdvancedFilters = Ref<IItemSearchFilter>(Create<TItemSearchFilter>(iInstance).get());
        // Puts the filter under the lock of the query, so that a read scope on the query also
        // covers the criteria it consults.
        fAdvancedFilters->SetSharedLock(ObjectMutex());
    }

    QString GetTerm() override { return ReadField(fTerm); }
    void SetTerm(const QString& iValue) override { WriteFieldDefault(fTerm, iValue); }
    std::int32_t GetLimit() override { return ReadField(fLimit); }
    void SetLimit(std::int32_t iValue) override { WriteFieldDefault(fLimit, iValue); }
    Ref<IItemSearchFilter> GetAdvancedFilters() override { return fAdvancedFilters; }

    bool IsEmpty() override
    {
        TReadScope read(*this);
        return IsBlank(fTerm) && fAdvancedFilters->IsEmpty();
    }
    bool Matches(IPlaylistItem* iItem) override
    {
        if (!iItem)
            return false;
        TReadScope read(*this);
        return DoMatches(iItem, SplitSearchWords(fTerm));
    }
    // Returns a new playlist with the matching items in their original order. A missing source
    // gives a null reference, not an empty playlist. The term is split once here rather than for
    // each item.
    Ref<IPlaylist> FilterItems(IPlaylist* iItems) override
    {
        if (!iItems)
            return {};
        TReadScope read(*this);
        Ref<IPlaylist> result = FactoryOf(Instance())->CreatePlaylist();
        const QStringList words = SplitSearchWords(fTerm);
        // Brackets all additions into one update of the result, which ends when the function
        // returns.
        TUpdateScope update(*result);
        // Keeps the source from changing during the loop, so that the count and the indexes stay
        // valid.
        TReadScope readItems(*iItems);
        const int count = iItems->GetCount();
        for (int i = 0; i < count; ++i) {
            // Tested before the next item is looked at: with a limit of 2 the loop ends as soon as
            // two matches are in. Zero or less means no limit.
            if (fLimit > 0 && result->GetCount() >= fLimit)
                break;
            Ref<IPlaylistItem> item = iItems->GetItem(i);
            if (DoMatches(item.get(), words))
                result->Add(item.get());
        }
        return result;
    }
    QString ToString() override
    {
        TReadScope read(*this);
        QStringList parts;
        if (!fTerm.isEmpty())
            parts << Tr("Keywords") + QStringLiteral(": ") + Quoted(fTerm);
        if (!fAdvancedFilters->IsEmpty())
            parts << fAdvancedFilters->ToString();
        if (fLimit > 0)
            parts << Tr("Limit") + QStringLiteral(": ") + QString::number(fLimit);
        const QString result = JoinDescriptions(parts);
        // A query with only a limit still has a description, such as "Limit: 50" untranslated; the
        // placeholder appears only when every part is missing.
        return result.isEmpty() ? Tr("(empty query)") : result;
    }

protected:
    ~TItemSearchQuery() override = default;
    // Passes a replaced mutex on to the filter, after the base class has stored it. The test
    // covers a call made before the constructor has created the filter.
    void SetMutex(Ref<IMutex> iValue) override
    {
        TItemSearchComponent::SetMutex(std::move(iValue));
        if (fAdvancedFilters)
            fAdvancedFilters->SetSharedLock(ObjectMutex());
    }
    void DoClear() override
    {
        fTerm.clear();
        fLimit = 0;
        fAdvancedFilters->Clear();
        fChanged |= CHANGE_FORCED;
    }

private:
    // Expects the caller to hold the read scope and to pass the words of the current term. Each
    // word may hit a different field: "live" in the title and "1998" in the comment satisfy both
    // words.
    bool DoMatches(IPlaylistItem* iItem, const QStringList& iWords)
    {
        // Without this test an empty query would match everything, since there would be no word to
        // fail and an empty filter passes every item. With a blank term and a filled filter, the
        // filter decides.
        if (IsBlank(fTerm) && fAdvancedFilters->IsEmpty())
            return false;
        for (const QString& word : iWords)
            if (!MatchesSearchWord(iItem, word))
                return false;
        return fAdvancedFilters->Matches(iItem);
    }

    QString fTerm;
    std::int32_t fLimit = 0;
    Ref<IItemSearchFilter> fAdvancedFilters;
};

}  // namespace

// Starts with no limit and unfilled criteria, so until the caller adds more, only the term selects
// items.
Ref<IItemSearchQuery> NewItemSearchQuery(IInstanceData* iInstance, const QString& iTerm)
{
    Ref<IItemSearchQuery> query(Create<TItemSearchQuery>(iInstance).get());
    query->SetTerm(iTerm);
    return query;
}

Ref<IItemSearchQuery> IFactory::CreateItemSearchQuery(const QString& iTerm)
{
    return NewItemSearchQuery(GetInstance(), iTerm);
}
