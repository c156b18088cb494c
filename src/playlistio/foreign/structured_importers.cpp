// The structured text lists: CSV hour logs, the Zara list, the TPI language and simple CSV.
#include "playlistio/foreign/foreign_importers.h"

#include "app/factory/factory.h"
#include "classes/xml/strings_text.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

using namespace SendalonTypes;
using namespace Qt::StringLiterals;

namespace {

// hh:mm or hh:mm:ss at the start of a field, as a fraction of a day.
TDateTime StartTimeOf(const QRegularExpressionMatch& iMatch)
{
    // The pattern's fourth group holds the seconds without their colon and has length 0 when the
    // field stops at the minutes. "06:30:15" gives 6/24 + 30/1440 + 15/86400, about 0.27101, and
    // "06:30" gives about 0.27083.
    return iMatch.captured(1).toInt() / 24.0 + iMatch.captured(2).toInt() / 1440.0
           + (iMatch.capturedLength(4) > 0 ? iMatch.captured(4).toInt() / 86400.0 : 0.0);
}

// Groups 1, 2 and 4 are hour, minute and seconds; group 3 only makes the seconds optional. Two
// digits are needed, so "6:30" does not match, and text after the time is ignored.
const QString kTimePattern = u"^(\\d\\d):(\\d\\d)(:(\\d\\d))?"_s;

}  // namespace

// ---- CSV

void TCSVPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("CSV").Description("CSV file").Add<PlaylistFileExtensionAttribute>(u"csv"_s).Add<SupportsHourFilterAttribute>();
}

TCSVPlaylistImporter::TCSVPlaylistImporter(IInstanceData* iInstance)
    : TForeignLinePlaylistImporter(iInstance), fTime(u"^(\\d\\d):\\d\\d"_s)
{
}

// Column 0 is the time; the item comes from the first filled column of 1 to 3. InvalidLine() has
// to leave by throwing, because the code after each check goes on as if it had passed.
void TCSVPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int,
                                       IProgressIndicator*)
{
    QStringList fields = foreignio::SplitCommaText(iLine);
    if (fields.size() < 2)
        InvalidLine();
    const QRegularExpressionMatch time = fTime.match(fields[0]);
    if (!time.hasMatch())
        InvalidLine();
    // Padding lets the callback read columns 1 to 3 without a size check, so "06:00,123" is a
    // complete line.
    while (fields.size() < 4)
        fields << QString();
    // "06:00,,4711,a.mp3" looks up 4711 and never reaches the file name. A line with nothing but a
    // time yields a null item, which AddHourLineItem receives as the callback's result.
    AddHourLineItem(iPlaylist, iHour, time.captured(1).toInt(), [&]() -> Ref<IPlaylistItem> {
        if (!fields[1].isEmpty())
            return LookupItem(fields[1], 0);
        if (!fields[2].isEmpty())
            return LookupItem(fields[2], 1);
        if (!fields[3].isEmpty())
            return FileItemOrError(fields[3], fFileImportTasks);
        return {};
    });
}

// ---- Zara

void TZaraPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("Zara")
        .Description("ZaraStudio Playlist")
        .Add<PlaylistFileExtensionAttribute>(u"lst"_s)
        .Add<SupportsHourFilterAttribute>();
}

void TZaraPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int, int, IProgressIndicator*)
{
    const QStringList parts = iLine.split(u'\t');
    // A line without a tab is passed over silently instead of being reported as invalid.
    if (parts.size() < 2)
        return;
    // The full name: a relative one is taken from the list's own folder.
    QString name = parts[1];
    // In a list /lists/day.lst the name "../audio/a.mp3" becomes "/audio/a.mp3". An empty name is
    // left alone, since joining it would yield the folder itself.
    if (!name.isEmpty() && IsFolderRelativeName(name))
        name = QDir::cleanPath(QFileInfo(fCurrentFilename).absoluteDir().filePath(name));
    iPlaylist->Add(FileItemOrError(name, fFileImportTasks).get());
}

// ---- TPI

void TTPIPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("TPI")
        .Description("TPI Text Playlist Import File")
        .Add<PlaylistFileExtensionAttribute>(u"txt"_s)
        .Add<PlaylistFileExtensionAttribute>(u"tpi"_s)
        .Add<SupportsHourFilterAttribute>()
        .Add<SupportsBlockFilterAttribute>();
}

TTPIPlaylistImporter::TTPIPlaylistImporter(IInstanceData* iInstance)
    : TForeignLinePlaylistImporter(iInstance), fTime(kTimePattern)
{
    fUTF8 = true;
}

// Options from O lines stay in force for all following lines, so they go back to their defaults
// here; otherwise the next load would start with the last list's options.
void TTPIPlaylistImporter::ResetState(IPlaylist* iPlaylist, int iHour, int iBlock)
{
    TForeignLinePlaylistImporter::ResetState(iPlaylist, iHour, iBlock);
    fOverrideItemType = pitUnknown;
    fImportTasks = fFileImportTasks;
}

// Columns are time, timing code, line type and value, then extras for some types. Hour and block
// are kept in fields from line to line, so the order of the steps decides which lines move them
// and which are filtered.
void TTPIPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                                       IProgressIndicator*)
{
    if (iLine.trimmed().isEmpty())
        return;
    // The separator is chosen for each line, and a tab wins: with tabs between the fields, a file
    // name "a,b.mp3" stays whole.
    QStringList fields = SplitQuotedFields(iLine, iLine.contains(u'\t') ? u'\t' : u',');
    while (fields.size() < 4)
        fields << QString();
    const QString type = fields[2];

    // Options are handled before the filters, so one standing in an unwanted hour still applies to
    // later lines. An unknown option name is ignored.
    if (type == u"O"_s) {
        if (fields[3] == u"ItemType"_s)
            fOverrideItemType = foreignio::ItemTypeFromKey(fields.value(4), pitUnknown);
        else if (fields[3] == u"ImportTasks"_s)
            fImportTasks = foreignio::ImportTasksFromText(fields.value(4), StorageFactory(Instance())->GetDefaultImportTasks());
        return;
    }

    bool haveStart = false;
    TDateTime start = 0;
    const QRegularExpressionMatch time = fTime.match(fields[0]);
    // A line without a time belongs to the last hour seen: after "06:00,N,E,12" the line ",,E,13"
    // still counts as hour 6.
    if (time.hasMatch()) {
        fCurrentHour = time.captured(1).toInt();
        start = StartTimeOf(time);
        haveStart = true;
    }
    // -1 means no hour filter. Lines of other hours leave here, before the checks that could
    // reject them.
    if (iHour != -1 && iHour != fCurrentHour)
        return;

    static const std::pair<const char16_t*, TTiming> kTimings[] = {
        {u"N", timNormal}, {u"H", timHard}, {u"S", timSoft}, {u"B", timBacktimed}, {u"F", timFixed}, {u"E", timExcluded},
    };
    // Stays empty for an unknown or missing code, and the item then keeps the timing it was
    // created with.
    std::optional<TTiming> timing;
    for (const auto& [code, value] : kTimings)
        if (fields[1] == QStringView(code))
            timing = value;
    // Without this check the item would be fixed to the initial start of 0, which is midnight.
    if ((timing == timHard || timing == timSoft) && !haveStart)
        InvalidLine(TranslateText("Start time must be given if timing is H or S"));

    if (type == u"B"_s) {
        bool number = false;
        const int block = fields[3].trimmed().toInt(&number);
        // A number sets the block; without one the block follows the last: "5" and then an empty
        // value give 5 and 6, while the first unnumbered block is 1.
        fCurrentBlock = number ? block : fHaveContent ? fCurrentBlock + 1 : 1;
        fHaveContent = true;
        return;
    }
    // Must come after the block line above, or the count would stand still while blocks are being
    // skipped.
    if (iBlock != -1 && iBlock != fCurrentBlock)
        return;

    Ref<IPlaylistItem> item;
    if (type == u"D"_s) {
        item = StorageFactory(Instance())->CreateDummyPlaylistItem();
        item->SetTitle(fields[3]);
    } else if (type == u"E"_s || type == u"I"_s) {
        const QString id = fields[3].trimmed();
        if (id.isEmpty())
            InvalidLine(TranslateText("ID field missing"));
        item = LookupItem(id, type == u"E"_s ? 1 : 0);
    } else if (type == u"R"_s) {
        // Accepted without an item, so that this type does not end in the unsupported-type error
        // below.
        return;
    } else if (type == u"F"_s) {
        item = CreateFileItemEx(fields[3], fImportTasks);
        // The override goes on first and column 6 last. That column falls back to the type the
        // item has by then, so an unknown key keeps the override.
        if (fOverrideItemType != pitUnknown)
            item->SetItemType(fOverrideItemType);
        if (fields.size() > 4 && !fields[4].isEmpty())
            item->SetTitle(fields[4]);
        if (fields.size() > 5 && !fields[5].isEmpty())
            item->SetArtist(fields[5]);
        if (fields.size() > 6)
            item->SetItemType(foreignio::ItemTypeFromKey(fields[6], item->GetItemType()));
    } else {
        InvalidLine(TranslateText("Unsupported line type: %s").replace(u"%s"_s, type));
    }

    if (timing) {
        item->SetTiming(*timing);
        if (timing == timHard || timing == timSoft)
            item->SetFixTime(start);
        item->SetCustomized(true);
    }
    if (fCurrentHour != fLastHour)
        fLastHour = fCurrentHour;
    iPlaylist->Add(item.get());
}

// ---- simple CSV

void TBaseSimpleCSVPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.Add<PlaylistFileExtensionAttribute>(u"csv"_s)
        .Add<PlaylistFileExtensionAttribute>(u"txt"_s)
        .Add<SupportsHourFilterAttribute>()
        .Add<SupportsBlockFilterAttribute>();
}

TBaseSimpleCSVPlaylistImporter::TBaseSimpleCSVPlaylistImporter(IInstanceData* iInstance)
    : TForeignLinePlaylistImporter(iInstance),
      fTime(kTimePattern),
      fItemTypeOption(u"^#\\s+ItemType=(\\S+)"_s),
      fImportTasksOption(u"^#\\s+ImportTasks=(.*)"_s)
{
    fUTF8 = true;
}

void TBaseSimpleCSVPlaylistImporter::ResetState(IPlaylist* iPlaylist, int iHour, int iBlock)
{
    TForeignLinePlaylistImporter::ResetState(iPlaylist, iHour, iBlock);
    fOverrideItemType = pitUnknown;
    fImportTasks = fFileImportTasks;
}

void TBaseSimpleCSVPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                                                 IProgressIndicator*)
{
    if (iLine.isEmpty())
        return;
    // Both option patterns must be tried before the general "#" test, which would swallow them as
    // comments. They need a blank after "#": "#ItemType=x" is just a comment.
    if (const QRegularExpressionMatch m = fItemTypeOption.match(iLine); m.hasMatch()) {
        fOverrideItemType = foreignio::ItemTypeFromKey(m.captured(1), pitUnknown);
        return;
    }
    if (const QRegularExpressionMatch m = fImportTasksOption.match(iLine); m.hasMatch()) {
        fImportTasks = foreignio::ImportTasksFromText(m.captured(1), StorageFactory(Instance())->GetDefaultImportTasks());
        return;
    }
    if (iLine.startsWith(u'#'))
        return;
    QStringList fields = SplitQuotedFields(iLine, iLine.contains(u'\t') ? u'\t' : u',');
    while (fields.size() < 3)
        fields << QString();
    const QRegularExpressionMatch time = fTime.match(fields[0]);
    // Unlike in the TPI list, no hour is carried over, so each data line needs its own time.
    if (!time.hasMatch())
        InvalidLine();
    if (!Passes(iHour, iBlock, time.captured(1).toInt(), time.captured(2).toInt()))
        return;
    // Only the meaning of column 1 differs between the derived importers, and CreateItem settles
    // that.
    iPlaylist->Add(CreateItem(fields[1], fields[2]).get());
}

void TSimpleCSVInternalIDPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("SimpleCSVInternalID").Description("Simple CSV File (Internal ID)");
}

Ref<IPlaylistItem> TSimpleCSVInternalIDPlaylistImporter::CreateItem(const QString& iReference, const QString&)
{
    return LookupItem(iReference, 0);
}

void TSimpleCSVExternalIDPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("SimpleCSVExternalID").Description("Simple CSV File (External ID)");
}

Ref<IPlaylistItem> TSimpleCSVExternalIDPlaylistImporter::CreateItem(const QString& iReference, const QString&)
{
    return LookupItem(iReference, 1);
}

void TSimpleCSVFilenamePlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("SimpleCSVFilename").Description("Simple CSV File (Filename)");
}

Ref<IPlaylistItem> TSimpleCSVFilenamePlaylistImporter::CreateItem(const QString& iReference, const QString& iTitle)
{
    // The options gathered by ProcessLine are used here. An empty title column leaves the title
    // the file item already has.
    Ref<IPlaylistItem> item = CreateFileItemEx(iReference, fImportTasks);
    if (fOverrideItemType != pitUnknown)
        item->SetItemType(fOverrideItemType);
    if (!iTitle.isEmpty())
        item->SetTitle(iTitle);
    return item;
}
