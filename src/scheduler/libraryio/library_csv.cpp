/*
 * Reads playlist items from delimited text and writes them out again, one line for an item, below
 * a first line that names the columns. On import, ImportLine finds or makes the item of a line,
 * takes the fixed columns out of the line's values and sets what remains as attributes. On export,
 * WriteHeader settles the columns and has to run before DoGenerateLine, which fills its cells by
 * position. Both directions use the same column names, and both keep the state set by their
 * header, such as fFields, until the last line.
 */
#include "scheduler/libraryio/library_formats.h"

#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/model/instance_data.h"
#include "classes/texts/text_encoding.h"
#include "classes/texts/value_text.h"
#include "classes/xml/strings.h"
#include "db/types/db_types.h"
#include "dbclient/access/db_access.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/search/standard_attributes.h"

#include <QtCore/QLocale>

#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

const QString kID = u"ID"_s, kExternalID = u"ExternalID"_s, kFilename = u"Filename"_s, kTitle = u"Title"_s,
              kArtist = u"Artist"_s, kComment = u"Comment"_s, kEndType = u"EndType"_s, kDuration = u"Duration"_s,
              kEffectiveDuration = u"EffectiveDuration"_s, kAmplification = u"Amplification"_s;

// The enum key is the column name itself. If a key is renamed, files written before bring their
// old column in as an attribute.
QString CueColumn(int iType) { return TEnum<TCuePositionType>::ToKey(TCuePositionType(iType)); }
QString LevelColumn(int iType) { return u"Level"_s + TEnum<TLevelType>::ToKey(TLevelType(iType)); }
constexpr int kLevelCount = 3;
// Marks a level that is not set: an export leaves its cell empty, and an import passes it as the
// fallback for a cell that holds no number.
constexpr double kNoLevel = -1000;

// The fixed columns, in the order an export writes them.
QStringList FixedColumns()
{
    // DoGenerateLine puts its values in this order without looking at the names, so a column
    // added, dropped or moved here has to change there too. ImportLine has to take it as well, or
    // the column would end up as an attribute.
    QStringList columns{kID, kExternalID, kFilename, kTitle, kArtist, kComment, kEndType, kDuration, kEffectiveDuration};
    for (int t = 0; t < CuePositionCount; ++t)
        columns << CueColumn(t);
    columns << kAmplification;
    for (int t = 0; t < kLevelCount; ++t)
        columns << LevelColumn(t);
    return columns;
}

// Cuts characters up to code 32 at both ends, control characters included. A no-break space (code
// 160) stays, unlike with QString::trimmed.
QString Trimmed(const QString& iText)
{
    qsizetype start = 0, end = iText.size();
    while (start < end && iText[start].unicode() <= 32)
        ++start;
    while (end > start && iText[end - 1].unicode() <= 32)
        --end;
    return iText.mid(start, end - start);
}

// A single TAB decides, even in a line that has commas too.
QChar LineDelimiter(const QString& iLine) { return iLine.contains(u'\t') ? u'\t' : u','; }

// The values of a line by column name, in the header's order.
class TLineValues {
public:
    void Put(const QString& iName, const QString& iValue)
    {
        // A column named twice keeps its first place and takes the last value. Names are compared
        // with their letter case.
        for (auto& v : fValues)
            if (v.first == iName) {
                v.second = iValue;
                return;
            }
        fValues.emplace_back(iName, iValue);
    }
    bool Has(const QString& iName) const { return Find(iName) >= 0; }
    // Takes the value out; false when the column was not given.
    bool Take(const QString& iName, QString& oValue)
    {
        const int index = Find(iName);
        // oValue keeps what it held. ImportLine uses one variable for many columns, so it has to
        // look at the result before the value.
        if (index < 0)
            return false;
        oValue = fValues[std::size_t(index)].second;
        // Once erased, the column cannot turn up among the attributes that ImportLine sets from
        // the remaining values.
        fValues.erase(fValues.begin() + index);
        return true;
    }
    QString Value(const QString& iName) const
    {
        // Leaves the value in place: ImportLine needs artist and title for the search before it
        // takes them for the item. A missing column and an empty cell read alike here.
        const int index = Find(iName);
        return index < 0 ? QString() : fValues[std::size_t(index)].second;
    }
    const std::vector<std::pair<QString, QString>>& All() const { return fValues; }

private:
    int Find(const QString& iName) const
    {
        for (std::size_t i = 0; i < fValues.size(); ++i)
            if (fValues[i].first == iName)
                return int(i);
        return -1;
    }
    std::vector<std::pair<QString, QString>> fValues;
};

}  // namespace

// ---- Import

void TBaseCSVDBImporter::DeclareClass(TClassDecl&) {}
void TCSVDBImporter::DeclareClass(TClassDecl& c)
{
    c.ID("CSV").Description("CSV file").Add<SupportsExtensionAttribute>(u"csv"_s);
}
// Both importers claim the same extension, so the extension alone does not tell which one is
// meant.
void TExactCSVDBImporter::DeclareClass(TClassDecl& c)
{
    c.ID("CSVExact").Description("CSV file (exact match)").Add<SupportsExtensionAttribute>(u"csv"_s);
}

void TBaseCSVDBImporter::BeginImport(TDBAccess*)
{
    // Makes the next line the header. Without this call a second file's header would be read as an
    // item under the first file's columns.
    fFirstLine = true;
    fFields.clear();
    // The library may have changed since an earlier import of this importer.
    fTitleCache.clear();
}

// Finds an item by artist and title without regard to letter case, or returns null. The database
// is asked once for each lower-cased artist, so 500 lines of one artist cost one request. The
// documents kept are a snapshot: items that change later in the import are still compared as they
// were when fetched.
Ref<IPlaylistItem> TBaseCSVDBImporter::MatchArtistTitle(TDBAccess* iDatabase, const QString& iArtist,
                                                        const QString& iTitle)
{
    const QLocale locale;
    const QString key = locale.toLower(iArtist);
    auto cached = fTitleCache.find(key);
    if (cached == fTitleCache.end()) {
        Ref<IStrings> parameters(new TStringsAdapter());
        parameters->AddValue(u"fields"_s, u"Artist"_s);
        parameters->AddValue(u"search"_s, key);
        cached = fTitleCache.insert(key, iDatabase->ProcessRequest(u"GET"_s, u"/items"_s, parameters.get())->AsArray());
    }
    const QString title = locale.toLower(iTitle);
    IPersistentArray* documents = cached.value().get();
    // The search result alone is no match: artist and title both have to be equal as whole texts,
    // and the first such document is taken.
    for (int i = 0; i < documents->GetCount(); ++i) {
        Ref<IPersistentObject> document = documents->GetItem(i)->AsObject();
        if (locale.toLower(document->FindString(kArtist, {})) == key &&
            locale.toLower(document->FindString(kTitle, {})) == title)
            return iDatabase->DeserializePlaylistItem(document.get());
    }
    return {};
}

void TBaseCSVDBImporter::ImportLine(TDBAccess* iDatabase, const QString& iLine, const TItemCallback& iCallbackModified,
                                    const TItemCallback& iCallbackNew, QString& oStatus)
{
    if (fFirstLine) {
        fFirstLine = false;
        // The header decides the delimiter for the whole file: a TAB inside a value of a comma
        // file does not make its line TAB-separated.
        fDelimiter = LineDelimiter(iLine);
        // The names are used as they are spelled: a column "title" is not the fixed "Title" and
        // becomes an attribute.
        fFields = SplitDelimitedStrict(iLine, fDelimiter);
        return;
    }
    // A blank line (a hand-edited file's last line, say) is no item.
    if (Trimmed(iLine).isEmpty())
        return;
    const QStringList cells = SplitDelimitedStrict(iLine, fDelimiter);
    TLineValues values;
    // Cells beyond the header's columns are dropped, and columns beyond the line's last cell count
    // as not given. A cell "-" is not given either, while an empty one is: under Title, Artist,
    // Comment the cells "Song", "-" and "" set the title, keep the artist and clear the comment.
    for (qsizetype i = 0; i < std::min(cells.size(), fFields.size()); ++i)
        if (cells[i] != u"-"_s)
            values.Put(fFields[i], Trimmed(cells[i]));

    QString id, filename, externalID;
    values.Take(kID, id);
    values.Take(kFilename, filename);
    const bool hasExternalID = values.Take(kExternalID, externalID);
    const bool hasArtistTitle = !values.Value(kArtist).isEmpty() && !values.Value(kTitle).isEmpty();

    // Only the first of ID, filename and external ID that is filled is looked up. A filename that
    // finds nothing does not lead on to the external ID, but to the match by artist and title,
    // which ExactMatch() rules out.
    Ref<IPlaylistItem> existing;
    if (!id.isEmpty()) {
        // An ID means one particular item. When it cannot be loaded, the line is given up rather
        // than matched in another way or turned into a new item, and the import can go on with the
        // next line.
        try {
            existing = iDatabase->CreatePlaylistItem(id, false);
        } catch (const std::exception& e) {
            const QString message = u"CSV import: the item with ID %1 could not be loaded (%2); the line is skipped"_s.arg(
                id, QString::fromUtf8(e.what()));
            AddWarning(message);
            LogWarning(message);
            return;
        }
    } else if (!filename.isEmpty()) {
        existing = iDatabase->ReverseLookup(filename);
    } else if (!externalID.isEmpty()) {
        try {
            existing = iDatabase->CreatePlaylistItem(externalID, true);
        } catch (const EDBBackendException& e) {
            // Code 404 says that no item has this external ID, so the line may still match by
            // artist and title or become a new item. Other errors go on to the caller.
            if (e.Code() != 404)
                throw;
        }
    }
    if (!existing && hasArtistTitle && !ExactMatch())
        existing = MatchArtistTitle(iDatabase, values.Value(kArtist), values.Value(kTitle));

    Ref<IPlaylistItem> item;
    if (existing) {
        // Changes go into a copy, so the item as loaded remains for the comparison at the end.
        item = QueryRef<IPlaylistItem>(existing->Clone());
    } else {
        if (!filename.isEmpty())
            item = NewImportFileItem(filename);
        else
            item = Ref<IPlaylistItem>(FactoryOf(Instance())->CreateDummyPlaylistItem().get());
        // A new item belongs to no database yet, whatever the calls above put there.
        item->SetDatabase({});
        item->SetDatabaseID({});
    }

    QString value;
    if (values.Take(kTitle, value))
        item->SetTitle(value);
    if (values.Take(kArtist, value))
        item->SetArtist(value);
    if (values.Take(kComment, value))
        item->SetComment(value);
    if (values.Take(kEndType, value))
        item->SetEndType(value);
    // Only a file that has the column speaks about external IDs.
    if (hasExternalID)
        item->SetExternalID(externalID);
    // The present value goes along because a file holds three decimals: a duration of 12.34567 is
    // exported as 12.346, and setting that as it stands would alter an item whose line nobody
    // edited.
    if (values.Take(kDuration, value))
        item->SetDuration(KeepUnlessRoundedChanged(-3, StrToDoubleAnySepDef(value, 0), item->GetDuration()));
    // The fixed columns are taken out whether or not they apply to the item: an item that has
    // no cue positions, amplification or levels does not get them as attributes either.
    const bool cueable = item->IsCueable();
    for (int t = 0; t < CuePositionCount; ++t)
        if (values.Take(CueColumn(t), value) && cueable) {
            const auto type = TCuePositionType(t);
            item->SetCuePosition(type, KeepUnlessRoundedChanged(-3, StrToDoubleAnySepDef(value, 0), item->GetCuePosition(type)));
        }
    if (values.Take(kAmplification, value) && item->IsPlayable())
        item->SetAmplification(KeepUnlessRoundedChanged(-3, StrToDoubleAnySepDef(value, 0), item->GetAmplification()));
    IFileItem* file = AsFileItem(item.get());
    // The fallback is kNoLevel and not 0, because 0 is a level of its own and is exported as a
    // number.
    for (int t = 0; t < kLevelCount; ++t)
        if (values.Take(LevelColumn(t), value) && file) {
            const auto type = TLevelType(t);
            file->SetLevel(type, KeepUnlessRoundedChanged(-3, StrToDoubleAnySepDef(value, kNoLevel), file->GetLevel(type)));
        }
    // Taken out and dropped: it is exported for information, and no setter here accepts it.
    values.Take(kEffectiveDuration, value);
    if (!values.All().empty()) {
        Ref<IStrings> attributes = item->GetAttributes();
        // Columns that no Take above asked for become attributes under their header names. One
        // without a name, say after a trailing comma in the header, is passed over.
        for (const auto& [name, text] : values.All())
            if (!name.isEmpty() && !name.contains(u'='))
                attributes->SetValue(name, text);
    }

    if (existing) {
        // A line that leaves the item equal to the loaded one calls neither callback.
        if (!item->Equals(existing.get(), 0))
            iCallbackModified(item.get());
    } else {
        iCallbackNew(item.get());
    }
    // Reached only by lines that gave an item; the header, blank lines and skipped lines leave
    // oStatus as it was.
    oStatus = item->GetTitle();
}

// ---- Export

void TBaseCSVDBExporter::DeclareClass(TClassDecl&) {}
void TCSVDBExporter::DeclareClass(TClassDecl& c)
{
    c.ID("CSV").Description("CSV file").Add<SupportsExtensionAttribute>(u"csv"_s);
}
void TCSVNoIDsDBExporter::DeclareClass(TClassDecl& c)
{
    c.ID("CSVNoIDs").Description("CSV file (without IDs)").Add<SupportsExtensionAttribute>(u"csv"_s);
}
void TCSVZeroPadDBExporter::DeclareClass(TClassDecl& c)
{
    c.ID("CSV0Pad").Description("CSV file (zero-padded IDs)").Add<SupportsExtensionAttribute>(u"csv"_s);
}

TBaseCSVDBExporter::TBaseCSVDBExporter(IInstanceData* iInstance) : TLineBasedDBLibraryExporter(iInstance)
{
    // Without an instance, a configuration or the section, the delimiter, quote character and
    // filter keep their initial values.
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    if (!config)
        return;
    Ref<IConfigValues> settings = config->ReadSectionValues(u"Sendalon"_s, u"CSVDBExport"_s);
    if (!settings)
        return;
    const QString delimiter = settings->ReadString(u"Delimiter"_s, u","_s);
    // A TAB is configured as a backslash followed by t. Of any other text only the first character
    // counts, so "||" gives "|", and an empty text gives the comma.
    fCSVDelimiter = delimiter == u"\\t"_s ? QChar(u'\t') : delimiter.isEmpty() ? QChar(u',') : delimiter[0];
    const QString quote = settings->ReadString(u"QuoteChar"_s, u"\""_s);
    // An empty setting turns quoting off through the null character, while a missing one gives the
    // double quote.
    fCSVQuoteChar = quote.isEmpty() ? QChar() : quote[0];
    fCSVFilterNewline = settings->ReadOnOff(u"FilterNewline"_s, false);
}

// Gathers the fixed columns, then the database's standard attributes, then the attributes of the
// items in the order they are met. All items are gone through before the first line is written,
// because no column can be added afterwards. Without iItems only the first two sources count.
void TBaseCSVDBExporter::WriteHeader(TDBAccess* iDatabase, IPersistentArray* iItems, QStringList& oLines)
{
    fFields = FixedColumns();
    // Holds lower-cased names, so "Mood" and "mood" share one column, spelled as it was met first.
    QSet<QString> known;
    for (const QString& column : fFields)
        known.insert(column.toLower());
    // Most items repeat the names of the items before them: a name met before as it is
    // spelled was decided then, and needs no lower-cased copy.
    QSet<QString> met;
    const auto add = [&](const QString& iName) {
        if (met.contains(iName))
            return;
        met.insert(iName);
        const QString lower = iName.toLower();
        if (!known.contains(lower)) {
            known.insert(lower);
            fFields << iName;
        }
    };
    if (Ref<IStandardAttributes> standard = iDatabase->GetStandardAttributes()) {
        Ref<IStrings> names = standard->GetNames();
        for (int i = 0; i < names->GetCount(); ++i)
            add(names->GetItem(i));
    }
    const int count = iItems ? iItems->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        Ref<IPersistentObject> document = iItems->GetItem(i)->AsObject();
        // The document names the attributes as the item will: no item needs to be made for them.
        Ref<IPersistentStorage> stored = document->FindValue(u"Attributes"_s);
        if (stored && stored->GetType() == ptObject) {
            for (const QString& name : stored->AsObject()->GetNamesArray())
                add(name);
            continue;
        }
        // A document without an attribute object does not tell its names, so here the item is made
        // after all and asked for them.
        Ref<IPlaylistItem> item = iDatabase->DeserializePlaylistItem(document.get());
        Ref<IStrings> attributes = item->GetAttributes();
        for (int a = 0; a < attributes->GetCount(); ++a)
            add(attributes->GetName(a));
    }
    fAttributeColumn.clear();
    // Starting behind the fixed columns is what leaves an attribute called "Artist" without a
    // column of its own.
    for (qsizetype i = FixedColumns().size(); i < fFields.size(); ++i)
        fAttributeColumn.insert(fFields[i].toLower(), int(i));
    // Its positions come from the previous header and would point to the wrong cells under this
    // one.
    fColumnOfName.clear();
    oLines << StringsToDelimitedText(fFields, fCSVDelimiter, fCSVQuoteChar);
}

// Looks for the name as spelled first and lower-cases it only when that spelling is new. The
// answer is kept even when it is -1, so a name without a column is not worked out again for the
// next item.
int TBaseCSVDBExporter::AttributeColumn(const QString& iName)
{
    const auto cached = fColumnOfName.constFind(iName);
    if (cached != fColumnOfName.constEnd())
        return cached.value();
    const int column = fAttributeColumn.value(iName.toLower(), -1);
    fColumnOfName.insert(iName, column);
    return column;
}

// Relies on the fFields that WriteHeader made: put does not check the number of cells, so there
// have to be at least as many as fixed columns.
void TBaseCSVDBExporter::DoGenerateLine(TDBAccess*, IPlaylistItem* iItem, QString& oLine)
{
    // The fixed columns stand first, in their order; the header made them so.
    std::vector<QString> cells(std::size_t(fFields.size()));
    std::size_t column = 0;
    // Each fixed column needs its put, with an empty text where it does not apply; leaving one out
    // would shift the values after it one column to the left.
    const auto put = [&](QString iValue) { cells[column++] = std::move(iValue); };
    // A 0 becomes an empty cell, and ImportLine reads an empty cell back with 0 as the fallback.
    const auto number = [](double iValue) { return iValue == 0 ? QString() : DoubleToStrDot(3, iValue); };
    put(IDText(iItem->GetDatabaseID()));
    put(iItem->GetExternalID());
    put(ItemFilename(iItem));
    put(iItem->GetTitle());
    put(iItem->GetArtist());
    put(iItem->GetComment());
    put(iItem->GetEndType());
    put(number(iItem->GetDuration()));
    put(number(iItem->GetEffectivePlaybackDuration()));
    const bool cueable = iItem->IsCueable();
    for (int t = 0; t < CuePositionCount; ++t)
        put(cueable ? number(iItem->GetCuePosition(TCuePositionType(t))) : QString());
    // A 0 is written out here, so an empty cell means that the item is not playable.
    put(iItem->IsPlayable() ? DoubleToStrDot(3, iItem->GetAmplification()) : QString());
    IFileItem* file = AsFileItem(iItem);
    for (int t = 0; t < kLevelCount; ++t) {
        const double level = file ? file->GetLevel(TLevelType(t)) : kNoLevel;
        put(level == kNoLevel ? QString() : DoubleToStrDot(3, level));
    }
    // An attribute fills the column the header gave its name (in any letter case); one named
    // like a fixed column has none, and never overwrites the item's own value.
    Ref<IStrings> attributes = iItem->GetAttributes();
    // Two attributes whose names differ only in letter case share a cell, and the later one stays.
    for (int a = 0; a < attributes->GetCount(); ++a) {
        const int found = AttributeColumn(attributes->GetName(a));
        if (found >= 0)
            cells[std::size_t(found)] = attributes->GetValueFromIndex(a);
    }
    // Joined as the catalogue's delimited text joins them (every value quoted, quotes doubled;
    // no quoting without a quote character), written straight into the line.
    oLine.clear();
    oLine.reserve(256);
    const QChar quote = fCSVQuoteChar;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            oLine += fCSVDelimiter;
        if (!quote.isNull())
            oLine += quote;
        const QString& value = cells[i];
        // A value that needs no change is appended in one piece; only one with quotes to double or
        // line breaks to filter goes through the loop below.
        const bool plain = (quote.isNull() || !value.contains(quote)) &&
                           (!fCSVFilterNewline || (!value.contains(u'\r') && !value.contains(u'\n')));
        if (plain) {
            oLine += value;
        } else {
            // With the quote character ", the value 7" Mix is written as "7"" Mix". With the
            // filter on, a CR becomes a blank and an LF is dropped, so a CR LF pair leaves one
            // blank.
            for (const QChar c : value) {
                if (fCSVFilterNewline && c == u'\n')
                    continue;
                if (fCSVFilterNewline && c == u'\r') {
                    oLine += u' ';
                } else if (c == quote && !quote.isNull()) {
                    oLine += quote;
                    oLine += quote;
                } else {
                    oLine += c;
                }
            }
        }
        if (!quote.isNull())
            oLine += quote;
    }
}
