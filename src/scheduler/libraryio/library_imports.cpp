// The importers of other systems' song lists: SAM4 CSV, DRS2006 song data, GSelector XML and
// Carmen Access databases.
#include "scheduler/libraryio/library_formats.h"

#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/progress.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "classes/xml/strings_text.h"
#include "classes/xml/sxml.h"
#include "dbclient/access/db_access.h"
#include "fileitems/fileitem/file_playlist_item.h"

#include <QtCore/QProcess>
#include <QtCore/QTime>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// The value replaces whatever the item holds under this name. Importers call this without checking
// for empty text, so an empty field in the list is written as an empty attribute.
void SetAttribute(IPlaylistItem* iItem, const QString& iName, const QString& iValue)
{
    iItem->GetAttributes()->SetValue(iName, iValue);
}

// A mark's milliseconds as seconds; false when the text has no such mark. A number beyond 32
// bits fails as a conversion error.
bool MarkSeconds(const QRegularExpression& iMark, const QString& iText, double& oSeconds)
{
    // The number comes from the first capture group, so a mark expression passed in needs one that
    // holds just the digits. Without a match oSeconds keeps its old value, and callers must not
    // use it.
    const QRegularExpressionMatch match = iMark.match(iText);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    const int milliseconds = match.captured(1).toInt(&ok);
    if (!ok)
        throw ELibraryIOError(u"'%1' is not a valid integer value"_s.arg(match.captured(1)));
    // Dividing by 1000.0 keeps the fraction: 12345 becomes 12.345, where an integer division would
    // give 12.
    oSeconds = milliseconds / 1000.0;
    return true;
}

// A time of day ("h:mm:ss", optionally with milliseconds, or "h:mm") as seconds; 0 for any
// other text.
double TimeOfDaySeconds(const QString& iText)
{
    const QString text = iText.trimmed();
    // Each format has to match the whole text, so at most one of them fits. "0:03:25" gives 205
    // and "0:03:25.500" gives 205.5, but "3:25" fits only the last format and means 3 hours 25
    // minutes, which is 12300.
    for (const QString& format : {u"H:mm:ss.zzz"_s, u"H:mm:ss"_s, u"H:mm"_s}) {
        const QTime time = QTime::fromString(text, format);
        if (time.isValid())
            return time.msecsSinceStartOfDay() / 1000.0;
    }
    return 0;
}

}  // namespace

// ---- SAM4

void TBaseSAM4DBImporter::DeclareClass(TClassDecl&) {}
void TSAM4DBImporter::DeclareClass(TClassDecl& c)
{
    c.ID("SAM4").Description("SAM4 CSV").Add<SupportsExtensionAttribute>(u"csv"_s);
}
void TSAM4NewDBImporter::DeclareClass(TClassDecl& c)
{
    c.ID("SAM4New").Description("SAM4 CSV New").Add<SupportsExtensionAttribute>(u"csv"_s);
}

const TBaseSAM4DBImporter::TLayout& TSAM4DBImporter::Layout()
{
    // The column numbers count from 0 and must stay below the column count given first, because
    // ImportLine indexes the fields with them unchecked. A -1 marks a column this list does not
    // have; ImportLine tests only SongType and Picture for that, so no other column may be
    // negative.
    static const TLayout sLayout{45, "ID", 1, 14, 15, 29, -1, 36, 16, 21, 25, 26, -1, 1, false};
    return sLayout;
}

const TBaseSAM4DBImporter::TLayout& TSAM4NewDBImporter::Layout()
{
    // Same order of values as in the other layout, for lines of 50 columns. The final true makes
    // ImportLine report the header line as skipped instead of leaving its status empty.
    static const TLayout sLayout{50, "songID", 6, 1, 2, 34, 9, 41, 21, 26, 30, 31, 36, 1, true};
    return sLayout;
}

// Reads the switches once, before the first line, so a change of the settings during an import has
// no effect on it. A switch that is not configured counts as on.
void TBaseSAM4DBImporter::BeginImport(TDBAccess*)
{
    Ref<IConfigValues> settings = ReadSettings(u"SAM4Import"_s);
    fImportArtist = settings->ReadOnOff(u"ImportArtist"_s, true);
    fImportTitle = settings->ReadOnOff(u"ImportTitle"_s, true);
    fImportComment = settings->ReadOnOff(u"ImportComment"_s, true);
    fImportCueIn = settings->ReadOnOff(u"ImportCueIn"_s, true);
    fImportRamp = settings->ReadOnOff(u"ImportRamp"_s, true);
    fImportFadeOut = settings->ReadOnOff(u"ImportFadeOut"_s, true);
    fImportAttributes = settings->ReadOnOff(u"ImportAttributes"_s, true);
    fImportSongType = settings->ReadOnOff(u"ImportSongtype"_s, true);
}

// Updates only items the database already knows. The callback for new items is left unnamed and
// unused, so a line about an unknown file ends without a change and with an empty status.
void TBaseSAM4DBImporter::ImportLine(TDBAccess* iDatabase, const QString& iLine, const TItemCallback& iCallbackModified,
                                     const TItemCallback&, QString& oStatus)
{
    const TLayout& layout = Layout();
    const QStringList fields = LinesFromCommaText(iLine);
    // This one check covers the field accesses below: with exactly Count fields, the column
    // numbers of the layout are in range. A line with 44 fields in a layout of 45 is dropped as a
    // whole rather than read with shifted columns.
    if (fields.size() != layout.Count) {
        oStatus = u"[wrong column count]"_s;
        return;
    }
    // The header is known by its first field alone. As the count is tested first, a header with
    // another number of columns is reported as a wrong column count instead.
    if (fields[0] == QLatin1String(layout.HeaderMarker)) {
        if (layout.HeaderStatusSkipped)
            oStatus = u"(skipped)"_s;
        return;
    }
    Ref<IPlaylistItem> item = iDatabase->ReverseLookup(ForeignFilename(fields[layout.Filename]));
    if (!item)
        return;
    // The copy must be taken before the first setter runs; it is what the item is compared with at
    // the end.
    Ref<IPlaylistItem> original = QueryRef<IPlaylistItem>(item->Clone());
    if (fImportArtist)
        item->SetArtist(fields[layout.Artist]);
    if (fImportTitle)
        item->SetTitle(fields[layout.Title]);
    if (fImportComment)
        item->SetComment(fields[layout.Comment]);
    // Both conditions are needed: the switch may be on while the layout has no such column, and
    // index -1 would be out of range.
    if (layout.SongType >= 0 && fImportSongType)
        SetAttribute(item.get(), u"SAM4 Songtype"_s, fields[layout.SongType]);
    // The marks all stand in this single field, and each expression picks its own out of it. A
    // mark that is not found leaves the item's present position alone.
    const QString& cue = fields[layout.Cue];
    double seconds = 0;
    if (fImportCueIn && MarkSeconds(fCueIn, cue, seconds))
        item->SetCuePosition(ptCueIn, seconds);
    if (fImportRamp && MarkSeconds(fRamp, cue, seconds))
        item->SetCuePosition(ptRamp1, seconds);
    // One switch governs two marks, the fade out and the start of the next item; each is still
    // looked up and set independently.
    if (fImportFadeOut) {
        if (MarkSeconds(fFadeOut, cue, seconds))
            item->SetCuePosition(ptFadeOut, seconds);
        if (MarkSeconds(fStartNext, cue, seconds))
            item->SetCuePosition(ptStartNext, seconds);
    }
    if (fImportAttributes) {
        SetAttribute(item.get(), TranslateText("Album"), fields[layout.Album]);
        SetAttribute(item.get(), TranslateText("ISRC"), fields[layout.ISRC]);
        SetAttribute(item.get(), TranslateText("Year"), fields[layout.Year]);
        SetAttribute(item.get(), TranslateText("Genre"), fields[layout.Genre]);
        if (layout.Picture >= 0)
            SetAttribute(item.get(), TranslateText("Picture"), fields[layout.Picture]);
    }
    // An item whose values all matched the list already is not reported, so the modified list
    // holds only real changes.
    if (!item->Equals(original.get(), 0))
        iCallbackModified(item.get());
    oStatus = fields[layout.Status];
}

// ---- DRS2006

void TDRS2006v3DBImporter::DeclareClass(TClassDecl& c)
{
    c.ID("DRS2006v3")
        .Description("DRS2006 v3 HRDat")
        .Add<SupportsExtensionAttribute>(u"txt"_s)
        .Add<SupportsExtensionAttribute>(u"csv"_s);
}

// Runs before the list is opened. ImportLine depends on both results: a storage folder that ends
// in a slash and a delimiter of at least one character.
void TDRS2006v3DBImporter::BeginImport(TDBAccess* iDatabase)
{
    const std::vector<TDBStorageInfo> storages = iDatabase->GetStorages();
    if (storages.empty())
        throw ELibraryIOError(u"The database has no storage."_s);
    // The local folder of the storage: the file names of the list are relative to it.
    fStorageLocation = storages.front().LocalFolder;
    // Tested before the slash is added: an empty folder would otherwise turn into "/" and the
    // relative names would be looked up from the root of the file system.
    if (fStorageLocation.isEmpty())
        throw ELibraryIOError(u"Cannot determine storage."_s);
    if (!fStorageLocation.endsWith(u'/'))
        fStorageLocation += u'/';
    Ref<IConfigValues> settings = ReadSettings(u"DRS2006Import"_s);
    // ImportLine uses only the first character, so a setting of ";;" works like ";".
    fDelimiter = settings->ReadString(u"Delimiter"_s, u";"_s);
    // An empty setting would leave no delimiter at all.
    if (fDelimiter.isEmpty())
        fDelimiter = u";"_s;
    fImportArtist = settings->ReadOnOff(u"ImportArtist"_s, true);
    fImportTitle = settings->ReadOnOff(u"ImportTitle"_s, true);
    fImportAlbum = settings->ReadOnOff(u"ImportAlbum"_s, true);
    fImportYear = settings->ReadOnOff(u"ImportYear"_s, true);
    fImportComment = settings->ReadOnOff(u"ImportComment"_s, true);
    fImportEndType = settings->ReadOnOff(u"ImportEndType"_s, true);
    fImportRamp = settings->ReadOnOff(u"ImportRamp"_s, true);
    fImportFadeOut = settings->ReadOnOff(u"ImportFadeOut"_s, true);
    fImportCategory = settings->ReadOnOff(u"ImportCategory"_s, true);
}

// Handles known and unknown files alike. An unknown file becomes a new item that takes every field
// whatever the switches say; a known one takes only the fields whose switch is on.
void TDRS2006v3DBImporter::ImportLine(TDBAccess* iDatabase, const QString& iLine, const TItemCallback& iCallbackModified,
                                      const TItemCallback& iCallbackNew, QString& oStatus)
{
    // Strictly split: a blank inside an unquoted artist or title belongs to it and does not
    // move the later fields to other columns. Blanks around a field are no part of it.
    QStringList fields = SplitDelimitedStrict(iLine, fDelimiter[0]);
    for (QString& field : fields)
        field = field.trimmed();
    // The highest index used below is 14, hence at least 15 fields; further ones are ignored.
    // Blank lines get the same "?" status but no warning, as they are normal at the end of a list.
    if (fields.size() < 15) {
        oStatus = u"?"_s;
        if (!iLine.trimmed().isEmpty()) {
            const QString message =
                u"DRS2006 import: a line with %1 fields instead of at least 15 is skipped: %2"_s.arg(fields.size()).arg(iLine);
            AddWarning(message);
            LogWarning(message);
        }
        return;
    }
    // Names in the list use "\" or "/"; the storage's names use "/".
    QString relative = ForeignFilename(fields[4]);
    // Leading slashes go because the storage folder already ends in one: "\Music\a.mp3" becomes
    // "Music/a.mp3" and, with the folder "/data/", "/data/Music/a.mp3". Lookup and creation then
    // use the same spelling.
    while (relative.startsWith(u'/'))
        relative.remove(0, 1);
    const QString filename = fStorageLocation + relative;
    Ref<IPlaylistItem> item = iDatabase->ReverseLookup(filename);
    Ref<IPlaylistItem> original;
    const bool isNew = !item;
    if (isNew) {
        item = CreateFileItem(Instance(), filename);
    } else {
        // Only a known item has a copy. For a new one original stays null, which is fine as long
        // as the comparison at the end remains behind the isNew test.
        original = QueryRef<IPlaylistItem>(item->Clone());
    }
    // A new item has no earlier values worth keeping, so the switches protect only items that
    // exist already.
    const auto applies = [&](bool iSetting) { return isNew || iSetting; };
    if (applies(fImportArtist))
        item->SetArtist(fields[0]);
    if (applies(fImportTitle))
        item->SetTitle(fields[1]);
    // There is no switch for the duration: a known item keeps its own, and only a new one takes
    // the list's value.
    if (isNew)
        item->SetDuration(TimeOfDaySeconds(fields[2]));
    if (applies(fImportCategory))
        SetAttribute(item.get(), u"DRS2006 Category"_s, fields[3]);
    if (applies(fImportAlbum))
        SetAttribute(item.get(), TranslateText("Album"), fields[5]);
    if (applies(fImportYear))
        SetAttribute(item.get(), TranslateText("Year"), fields[6]);
    if (applies(fImportEndType))
        item->SetEndType(fields[8]);
    // Unlike the SAM4 marks, this position is set even when the field is empty or unreadable;
    // TimeOfDaySeconds then gives 0. The same holds for the fade out below.
    if (applies(fImportRamp))
        item->SetCuePosition(ptRamp1, TimeOfDaySeconds(fields[9]));
    if (applies(fImportFadeOut))
        item->SetCuePosition(ptFadeOut, TimeOfDaySeconds(fields[12]));
    if (applies(fImportComment))
        item->SetComment(fields[14]);
    // A new item is reported without any comparison, a known one only when something differs from
    // the copy.
    if (isNew)
        iCallbackNew(item.get());
    else if (!item->Equals(original.get(), 0))
        iCallbackModified(item.get());
    oStatus = fields[1];
}

// ---- GSelector

namespace {

// The prefixes used in the node paths below, and in those of the configured attribute mapping, are
// resolved through this list. XPath compares the namespace names, not the prefixes, so the
// document itself may use other prefixes for them.
const QString kGSelectorNamespaces =
    u"xmlns:gs_pe=\"PEContentSchemaGS\" xmlns:gs_sl=\"SLContentSchemaGS\" xmlns:gs_g=\"GlobalSettingsSchemaGS\" "
    u"xmlns:gs_s=\"SongSchemaGS\" xmlns:gs_l=\"LinkSchemaGS\" xmlns:gs_b=\"BreakSchemaGS\" "
    u"xmlns:gs_st=\"StationSchemaGS\" xmlns:gs_n=\"NoteSchemaGS\" xmlns:gs_err=\"OperationStatusSchemaGS\" "
    u"xmlns:gs_sch=\"ScheduleSchemaGS\" xmlns:gs_spot=\"SpotSchemaGS\" xmlns:gs_control=\"ControlSchemaGS\" "
    u"xmlns:gs_pol=\"PolicySchemaGS\" xmlns:gs_syncpol=\"SynchronizationPolicySchemaGS\" "
    u"xmlns:gs_root=\"GSelectorSchemaGS\""_s;

}  // namespace

void TBaseGSelectorDBImporter::DeclareClass(TClassDecl&) {}
void TGSelectorDBImporter::DeclareClass(TClassDecl& c)
{
    c.ID("GSelector").Description("GSelector Song XML").Add<SupportsExtensionAttribute>(u"xml"_s);
}
void TGSelectorLinkDBImporter::DeclareClass(TClassDecl& c)
{
    c.ID("GSelectorLink").Description("GSelector Link XML").Add<SupportsExtensionAttribute>(u"xml"_s);
}

// One routine serves both songs and links; IsLink() picks the elements to read and how artist and
// title are taken. The document is loaded completely first, so a file that fails to load changes
// no item.
void TBaseGSelectorDBImporter::ImportWithCallback(TDBAccess* iDatabase, const QString& iFilename,
                                                  const TItemCallback& iCallbackModified,
                                                  const TItemCallback& iCallbackNew,
                                                  IProgressIndicator* iProgressIndicator)
{
    Ref<IProgressIndicator> progress(iProgressIndicator);
    EnsureProgressIndicator(progress);
    Ref<IConfigValues> mapping = ReadSettings(u"GSelectorImportAttributes"_s);
    IFactory* factory = FactoryOf(Instance());
    Ref<ISXMLDocument> document = factory->CreateXMLDocument();
    document->LoadFromFile(iFilename);
    // Has to come before the first node selection, as the paths depend on these prefixes.
    document->SetSelectionNamespaces(kGSelectorNamespaces);
    Ref<ISXMLNode> root = document->GetDocumentElement();
    if (!root)
        throw ELibraryIOError(u"%1 holds no document element"_s.arg(iFilename));
    const bool link = IsLink();
    // The path starts at the document's root, not at the root element variable. A document whose
    // root element is not gs_root:GSelector therefore yields an empty list and imports nothing.
    Ref<ISXMLNodeList> elements =
        root->SelectNodes(link ? u"/gs_root:GSelector/gs_l:Link"_s : u"/gs_root:GSelector/gs_s:Song"_s);
    Ref<ISimpleProgressIndicatorAccess> task = progress->StartSimpleProgress(elements->GetCount(), rmNumber);
    for (int e = 0; e < elements->GetCount(); ++e) {
        Ref<ISXMLNode> element = elements->GetItem(e);
        Ref<ISXMLNode> media = element->SelectNode(u"gs_pe:Media"_s);
        const QString filename = media ? ForeignFilename(media->GetAttribute(u"fileName"_s)) : QString();
        if (media)
            task->SetCurrentItem(filename);
        // Besides skipping elements without a file name, this guarantees that media is not null
        // further down: without the node the name is empty. The step is still counted, so that the
        // progress can reach the number of elements.
        if (filename.isEmpty()) {
            task->StepIt();
            continue;
        }
        Ref<IPlaylistItem> item = iDatabase->ReverseLookup(filename);
        const bool isNew = !item;
        if (isNew)
            item = NewImportFileItem(filename);
        // Taken after a new item was created, so the copy exists in both cases, though only a
        // known item is compared with it.
        Ref<IPlaylistItem> original = QueryRef<IPlaylistItem>(item->Clone());
        item->SetExternalID(media->GetAttribute(u"ID"_s));
        if (link) {
            // Links count as jingles and have no artist, so one that the item had before is
            // cleared. The title stays as it is when the element has no title node.
            item->SetItemType(pitJingle);
            item->SetArtist({});
            if (Ref<ISXMLNode> title = element->SelectNode(u"gs_l:Title"_s))
                item->SetTitle(title->GetAttribute(u"name"_s));
        } else {
            // For songs a missing node keeps the present value; artist and title are independent
            // of each other.
            if (Ref<ISXMLNode> artist = element->SelectNode(u"gs_s:Artist"_s))
                item->SetArtist(artist->GetAttribute(u"name"_s));
            if (Ref<ISXMLNode> title = element->SelectNode(u"gs_s:Title"_s))
                item->SetTitle(title->GetAttribute(u"name"_s));
        }
        // Reads from the media node of the current element, so it is built anew on each pass. The
        // marks below are set without testing whether the attribute is there.
        const auto cue = [&](const char* iAttribute) { return DurationStrToSeconds(media->GetAttribute(QLatin1String(iAttribute))); };
        item->SetCuePosition(ptRamp1, cue("intro1"));
        item->SetCuePosition(ptRamp2, cue("intro2"));
        item->SetCuePosition(ptRamp3, cue("intro3"));
        item->SetCuePosition(ptHookIn, cue("hookStart"));
        item->SetCuePosition(ptHookFade, cue("hookEnd"));
        item->SetEndType(media->GetAttribute(u"ending"_s));
        // Each entry maps an attribute name to a node path relative to the song or link element.
        // An entry "Mood=gs_s:Mood", for instance, stores the text of that child under "Mood". A
        // path that finds nothing leaves the attribute unchanged.
        for (int m = 0; m < mapping->GetCount(); ++m) {
            const QString name = mapping->GetName(m);
            if (name.isEmpty())
                continue;
            Ref<ISXMLNode> node = element->SelectNode(mapping->GetValueFromIndex(m));
            if (!node)
                continue;
            // This reserved name sets the item's icon instead of an attribute. The icon data is
            // emptied along with it, so that the old picture does not remain beside the new file
            // name.
            if (name == u"$ICONFILENAME"_s) {
                item->SetIconFilename(node->GetNodeText());
                item->SetIconData({});
            } else {
                SetAttribute(item.get(), name, node->GetNodeText());
            }
        }
        if (isNew)
            iCallbackNew(item.get());
        else if (!item->Equals(original.get(), 0))
            iCallbackModified(item.get());
        task->StepIt();
    }
}

// ---- Carmen

namespace {

// Presents rows of text as a table with a cursor. The first row names the columns, the others are
// the records. The cursor starts before the first record, so Next() must have returned true before
// Field() may be called.
class TTextTableSource final : public IDBTableSource {
public:
    explicit TTextTableSource(QList<QStringList> iRows) : fRows(std::move(iRows))
    {
        // Taking the names out of the rows leaves only records behind, which keeps RecordCount()
        // and the cursor free of any offset. With no rows at all there are no columns, and any
        // Field() call throws.
        if (!fRows.isEmpty())
            fColumns = fRows.takeFirst();
    }
    int RecordCount() override { return int(fRows.size()); }
    // With two records the cursor goes from -1 to 0 and 1, returning true, then to 2, returning
    // false; from there on Field() throws.
    bool Next() override { return ++fCurrent < fRows.size(); }
    QVariant Field(const QString& iName) override
    {
        // The comparison is case-sensitive: "titel" does not find a column "Titel". A missing
        // column is an error, not an empty value, so a table of the wrong kind stops the import.
        const qsizetype column = fColumns.indexOf(iName);
        if (column < 0)
            throw ELibraryIOError(u"Field '%1' not found"_s.arg(iName));
        if (fCurrent < 0 || fCurrent >= fRows.size())
            throw ELibraryIOError(u"No current record"_s);
        const QStringList& row = fRows[fCurrent];
        // A row shorter than the header and an empty field both give an invalid QVariant, the
        // stand for "no value" that Text() and Number() turn into an empty string and 0.
        return column < row.size() && !row[column].isEmpty() ? QVariant(row[column]) : QVariant();
    }

private:
    QStringList fColumns;
    QList<QStringList> fRows;
    qsizetype fCurrent = -1;
};

QString Text(const QVariant& iValue) { return iValue.isValid() ? iValue.toString() : QString(); }
// Text that is not a number gives 0 as well, so callers cannot tell it from a missing value.
double Number(const QVariant& iValue) { return iValue.isValid() ? iValue.toDouble() : 0; }

}  // namespace

std::unique_ptr<IDBTableSource> MakeTextTableSource(const QList<QStringList>& iRows)
{
    return std::make_unique<TTextTableSource>(iRows);
}

// Empty records are dropped before the header is taken, so blank lines ahead of the column names
// do no harm. Records are split first and fields second, because a quoted field may contain line
// breaks.
std::unique_ptr<IDBTableSource> MakeCommaTextTableSource(const QString& iText)
{
    QList<QStringList> rows;
    for (const QString& record : SplitDelimitedRecords(iText))
        if (!record.isEmpty())
            rows << SplitDelimitedStrict(record, u',');
    return MakeTextTableSource(rows);
}

// Reads the whole table into memory through the external program mdb-export, which must be found
// on the search path.
std::unique_ptr<IDBTableSource> OpenMDBTable(const QString& iFilename, const QString& iTable)
{
    QProcess process;
    // Records end at LF; a text holding line breaks stands in quotes. Dates as ISO text.
    process.start(u"mdb-export"_s, {u"-R"_s, u"\n"_s, u"-D"_s, u"%Y-%m-%d %H:%M:%S"_s, iFilename, iTable});
    if (!process.waitForStarted())
        throw ELibraryIOError(u"Cannot read %1: mdb-export is not available"_s.arg(iFilename));
    process.closeWriteChannel();
    // No time limit, since a large table may take long; the calling thread is blocked meanwhile.
    // QProcess collects the output, which is read after the end.
    process.waitForFinished(-1);
    // The exit code means something only after a normal exit, so a crash is tested first. Either
    // way the partial output is discarded and the program's own error text is passed on.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw ELibraryIOError(u"Cannot read table %1 of %2: %3"_s.arg(
            iTable, iFilename, QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
    return MakeCommaTextTableSource(QString::fromUtf8(process.readAllStandardOutput()));
}

void TBaseMDBDBImporter::DeclareClass(TClassDecl&) {}
void TCarmenDigitalDBImporter::DeclareClass(TClassDecl& c)
{
    c.ID("CarmenDigital").Description("Carmen digital.mdb").Add<SupportsExtensionAttribute>(u"mdb"_s);
}
void TCarmenJinglesDBImporter::DeclareClass(TClassDecl& c)
{
    c.ID("CarmenJingles").Description("Carmen jingles.mdb").Add<SupportsExtensionAttribute>(u"mdb"_s);
}

// The table is read completely before the first record is handled, so a failing export leaves the
// items untouched.
void TBaseMDBDBImporter::ImportWithCallback(TDBAccess* iDatabase, const QString& iFilename,
                                            const TItemCallback& iCallbackModified, const TItemCallback& iCallbackNew,
                                            IProgressIndicator* iProgressIndicator)
{
    std::unique_ptr<IDBTableSource> source = OpenMDBTable(iFilename, GetTableName());
    ImportFromSource(iDatabase, source.get(), iCallbackModified, iCallbackNew, iProgressIndicator);
}

// Works on any table source, not just one from an mdb file. The source stays the caller's and is
// read forward once, from its current position to its end.
void TBaseMDBDBImporter::ImportFromSource(TDBAccess* iDatabase, IDBTableSource* iSource,
                                          const TItemCallback& iCallbackModified, const TItemCallback& iCallbackNew,
                                          IProgressIndicator* iProgressIndicator)
{
    Ref<IProgressIndicator> progress(iProgressIndicator);
    EnsureProgressIndicator(progress);
    Ref<ISimpleProgressIndicatorAccess> task = progress->StartSimpleProgress(iSource->RecordCount(), rmNumber);
    while (iSource->Next()) {
        QString status;
        ImportRecord(iDatabase, iSource, iCallbackModified, iCallbackNew, status);
        // A record whose file is unknown leaves the status empty; the display then keeps the
        // previous item while the step still counts.
        if (!status.isEmpty())
            task->SetCurrentItem(status);
        task->StepIt();
    }
}

// Updates known items only and has no switches: artist, title, ID and attributes are always
// overwritten, even with empty text, while the four marks are set only when the record has a value
// above 0.
void TCarmenDigitalDBImporter::ImportRecord(TDBAccess* iDatabase, IDBTableSource* iDataSet,
                                            const TItemCallback& iCallbackModified, const TItemCallback&,
                                            QString& oStatus)
{
    Ref<IPlaylistItem> item = iDatabase->ReverseLookup(ForeignFilename(Text(iDataSet->Field(u"path"_s))));
    if (!item)
        return;
    Ref<IPlaylistItem> original = QueryRef<IPlaylistItem>(item->Clone());
    // The end marks are given as milliseconds before the end of the item and need its duration to
    // become positions. With 200 seconds and an Outtro of 8000 the mark lands at 200 - 8 = 192.
    const double duration = item->GetDuration();
    item->SetArtist(Text(iDataSet->Field(u"Artiest"_s)));
    item->SetTitle(Text(iDataSet->Field(u"Titel"_s)));
    // Missing, unreadable and zero values all arrive as 0 and leave the existing mark alone; 12500
    // sets it to 12.5 seconds.
    if (const double intro = Number(iDataSet->Field(u"Intro"_s)); intro > 0)
        item->SetCuePosition(ptRamp1, intro / 1000);
    if (const double start = Number(iDataSet->Field(u"StartPos"_s)); start > 0)
        item->SetCuePosition(ptCueIn, start / 1000);
    if (const double outro = Number(iDataSet->Field(u"Outtro"_s)); outro > 0)
        item->SetCuePosition(ptOutro, duration - outro / 1000);
    if (const double mix = Number(iDataSet->Field(u"OuttroMix"_s)); mix > 0)
        item->SetCuePosition(ptFadeOut, duration - mix / 1000);
    item->SetExternalID(Text(iDataSet->Field(u"TrackID"_s)));
    SetAttribute(item.get(), TranslateText("Composer"), Text(iDataSet->Field(u"Componist"_s)));
    SetAttribute(item.get(), TranslateText("Year"), Text(iDataSet->Field(u"Jaartal"_s)));
    SetAttribute(item.get(), TranslateText("Language"), Text(iDataSet->Field(u"Taal"_s)));
    SetAttribute(item.get(), TranslateText("Tempo"), Text(iDataSet->Field(u"Tempo"_s)));
    SetAttribute(item.get(), TranslateText("Genre"), Text(iDataSet->Field(u"Genre"_s)));
    if (!item->Equals(original.get(), 0))
        iCallbackModified(item.get());
    oStatus = item->GetSummary();
}

// Follows the same course as the digital import, but Titel goes to the artist and Omschrijving to
// the title.
void TCarmenJinglesDBImporter::ImportRecord(TDBAccess* iDatabase, IDBTableSource* iDataSet,
                                            const TItemCallback& iCallbackModified, const TItemCallback&,
                                            QString& oStatus)
{
    Ref<IPlaylistItem> item = iDatabase->ReverseLookup(ForeignFilename(Text(iDataSet->Field(u"path"_s))));
    if (!item)
        return;
    Ref<IPlaylistItem> original = QueryRef<IPlaylistItem>(item->Clone());
    const double duration = item->GetDuration();
    item->SetArtist(Text(iDataSet->Field(u"Titel"_s)));
    item->SetTitle(Text(iDataSet->Field(u"Omschrijving"_s)));
    // These three marks are set without a test for 0. An empty Intro puts the ramp at 0, and an
    // empty Outtro or Mix puts its mark at the very end, at the duration itself.
    item->SetCuePosition(ptRamp1, Number(iDataSet->Field(u"Intro"_s)) / 1000);
    item->SetCuePosition(ptOutro, duration - Number(iDataSet->Field(u"Outtro"_s)) / 1000);
    item->SetCuePosition(ptFadeOut, duration - Number(iDataSet->Field(u"Mix"_s)) / 1000);
    item->SetExternalID(Text(iDataSet->Field(u"IDtext"_s)));
    SetAttribute(item.get(), TranslateText("Tempo"), Text(iDataSet->Field(u"Tempo"_s)));
    SetAttribute(item.get(), u"Carmen Jingle Category"_s, Text(iDataSet->Field(u"Categorie"_s)));
    if (!item->Equals(original.get(), 0))
        iCallbackModified(item.get());
    // Read after the setters, so the status reflects the item as imported, whether or not it was
    // reported as modified.
    oStatus = item->GetSummary();
}
