// The line-based logs of outside music and advertising schedulers.
#include "playlistio/foreign/foreign_importers.h"

#include "app/factory/factory.h"
#include "classes/model/instance_data.h"
#include "classes/files/file_tools.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings_text.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QFileInfo>

using namespace SendalonTypes;
using namespace Qt::StringLiterals;

namespace {

// Wraps an importer class in a factory adapter and files it under IID_IPlaylistImporter. T needs a
// static ClassInfo(), and the local Ref keeps the adapter alive for the length of the
// RegisterClass call.
template <class T>
void Register(IFactory* iFactory)
{
    Ref<IFactoryClass> adapter = CreateAdapter(T::ClassInfo());
    iFactory->RegisterClass(IID_IPlaylistImporter, adapter.get(), 0);
}

}  // namespace

// ---- Powergold

void TPowergoldPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("Powergold")
        .Description("Powergold Automation File")
        .Add<PlaylistFileExtensionAttribute>(u"ptm"_s)
        .Add<SupportsHourFilterAttribute>();
}

// The pattern has no anchor, so the time may stand anywhere in the line. In "14:03:20  10457"
// group 1 gives hour 14 and group 2 the reference 10457; minutes and seconds must be present but
// are not captured.
TPowergoldPlaylistImporter::TPowergoldPlaylistImporter(IInstanceData* iInstance)
    : TPatternLogPlaylistImporter(iInstance, u"(\\d\\d):\\d\\d:\\d\\d\\s+(\\d+)"_s)
{
}

void TPowergoldPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int,
                                             IProgressIndicator*)
{
    const QRegularExpressionMatch m = fPattern.match(iLine);
    if (!m.hasMatch())
        InvalidLine();
    // The lookup sits in a lambda so that AddHourLineItem runs it only for a line that passes the
    // hour filter. It captures by reference, which holds because it is called before ProcessLine
    // returns.
    AddHourLineItem(iPlaylist, iHour, m.captured(1).toInt(), [&] { return LookupItem(m.captured(2), 2); });
}

// ---- MusicMaster

void TMusicMasterPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("MusicMaster")
        .Description("MusicMaster Playlist File (deprecated)")
        .Add<PlaylistFileExtensionAttribute>(u"txt"_s)
        .Add<SupportsHourFilterAttribute>();
}

// Anchored at the start only, so a first field of "14:03" and one of "14:03:20" both match, and
// just the hour is captured.
TMusicMasterPlaylistImporter::TMusicMasterPlaylistImporter(IInstanceData* iInstance)
    : TPatternLogPlaylistImporter(iInstance, u"^(\\d\\d):\\d\\d"_s)
{
}

void TMusicMasterPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int,
                                               IProgressIndicator*)
{
    const QStringList fields = foreignio::SplitCommaText(iLine);
    // This check has to come before fields[1] is used below. InvalidLine throws, so no return is
    // needed after it.
    if (fields.size() < 2)
        InvalidLine();
    const QRegularExpressionMatch m = fPattern.match(fields[0]);
    if (!m.hasMatch())
        InvalidLine();
    AddHourLineItem(iPlaylist, iHour, m.captured(1).toInt(), [&] { return LookupItem(fields[1], 2); });
}

// ---- MusicGen

void TMusicGenPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("MusicGen")
        .Description("MusicGen/NexGen Log")
        .Add<PlaylistFileExtensionAttribute>(u"log"_s)
        .Add<SupportsHourFilterAttribute>();
}

// Here the reference comes before the time, and the time parts may be separated by colons or white
// space: "10457 14:03:20" and "10457 14 03 20" both give reference 10457 and hour 14. The
// separators are groups 3 and 4, so regrouping the pattern shifts the numbers used in ProcessLine.
TMusicGenPlaylistImporter::TMusicGenPlaylistImporter(IInstanceData* iInstance)
    : TPatternLogPlaylistImporter(iInstance, u"^(\\d+)\\s+(\\d\\d)(:|\\s)\\d\\d(:|\\s)\\d\\d\\s*"_s)
{
}

void TMusicGenPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int,
                                            IProgressIndicator*)
{
    const QRegularExpressionMatch m = fPattern.match(iLine);
    if (!m.hasMatch())
        InvalidLine();
    AddHourLineItem(iPlaylist, iHour, m.captured(2).toInt(), [&] { return LookupItem(m.captured(1), 2); });
}

// ---- Ukimedia

void TUkimediaPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("Ukimedia")
        .Description("uki.dispo Export File")
        .Add<PlaylistFileExtensionAttribute>(u"txt"_s)
        .Add<SupportsHourFilterAttribute>();
}

TUkimediaPlaylistImporter::TUkimediaPlaylistImporter(IInstanceData* iInstance)
    : TPatternLogPlaylistImporter(iInstance, u"^(\\d\\d):(\\d\\d)$"_s)
{
}

// Does its own filtering and timing instead of going through AddHourLineItem, because a fixed
// start here depends on hour and minute together. The time comes from the first comma field and
// the reference from the third.
void TUkimediaPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                                            IProgressIndicator*)
{
    const QStringList fields = foreignio::SplitCommaText(iLine);
    // A row with fewer than six fields is rejected as a whole, although only fields 0 and 2 are
    // read.
    if (fields.size() < 6)
        InvalidLine();
    const QRegularExpressionMatch m = fPattern.match(fields[0]);
    if (!m.hasMatch())
        InvalidLine();
    const int hour = m.captured(1).toInt();
    const int minute = m.captured(2).toInt();
    if (!Passes(iHour, iBlock, hour, minute))
        return;
    Ref<IPlaylistItem> item = LookupItem(fields[2], 2);
    // Every change of the start time in the log is a fixed start of its own.
    if (hour != fLastHour || minute != fLastBlock) {
        // Fixed starts are set only when no single hour was asked for. 14:30 becomes 14/24 +
        // 30/1440 = 0.6042 of a day.
        if (iHour == -1) {
            item->SetTiming(timHard);
            item->SetFixTime(hour / 24.0 + minute / 1440.0);
            item->SetCustomized(true);
        }
        // Remembered even when no fixed start was set. Of several rows that share 14:30, only the
        // first one enters this branch.
        fLastHour = hour;
        fLastBlock = minute;
    }
    iPlaylist->Add(item.get());
}

// ---- DynaMix

namespace {

// The block of a DynaMix start: minute × 100 + second.
int DynaMixBlock(const QRegularExpressionMatch& iMatch)
{
    // Callers must keep the minute in group 2 and the second in group 3 of their pattern. 14:03:20
    // gives block 320, and as the seconds have two digits, two different starts within an hour
    // never share a block.
    return iMatch.captured(2).toInt() * 100 + iMatch.captured(3).toInt();
}

}  // namespace

void TDynaMixPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("DynaMix")
        .Description("DynaMix")
        .Add<PlaylistFileExtensionAttribute>(u"log"_s)
        .Add<SupportsHourFilterAttribute>()
        .Add<SupportsBlockFilterAttribute>();
}

// Tab-separated columns: start time, file, length as minutes and seconds, title. The groups are
// hour, minute, second, file, length minutes, length seconds and title, in that order, and
// ProcessLine addresses them by number.
TDynaMixPlaylistImporter::TDynaMixPlaylistImporter(IInstanceData* iInstance)
    : TPatternLogPlaylistImporter(iInstance, u"^\\s*(\\d+):(\\d\\d):(\\d\\d)\\t(.+)\\t\\s?(\\d+):(\\d\\d)\\t(.*)"_s)
{
}

void TDynaMixPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                                           IProgressIndicator*)
{
    const QRegularExpressionMatch m = fPattern.match(iLine);
    // Lines of another shape are skipped without an error, so headings and remarks do not stop the
    // import.
    if (!m.hasMatch())
        return;
    if (!Passes(iHour, iBlock, m.captured(1).toInt(), DynaMixBlock(m)))
        return;
    Ref<IPlaylistItem> item = FileItemOrError(m.captured(4), fFileImportTasks);
    item->SetTitle(m.captured(7));
    // The length in the log is only a fallback for an item that has none after FileItemOrError.
    // "3:45" gives 3 × 60 + 45 = 225 seconds.
    if (item->GetDuration() == 0)
        item->SetDuration(m.captured(5).toInt() * 60 + m.captured(6).toInt());
    iPlaylist->Add(item.get());
}

void TDynaMixLSTPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("DynaMixLST")
        .Description("DynaMix LST")
        .Add<PlaylistFileExtensionAttribute>(u"lst"_s)
        .Add<SupportsHourFilterAttribute>()
        .Add<SupportsBlockFilterAttribute>();
}

TDynaMixLSTPlaylistImporter::TDynaMixLSTPlaylistImporter(IInstanceData* iInstance)
    : TPatternLogPlaylistImporter(iInstance, u"^\\s*(\\d+):(\\d\\d):(\\d\\d)\\s(.*)"_s)
{
}

// Clears the half-read pair along with the base state. If fNextLineIsFilename stayed set from an
// earlier pass, the first line of the next one would be taken for a file name.
void TDynaMixLSTPlaylistImporter::ResetState(IPlaylist* iPlaylist, int iHour, int iBlock)
{
    TPatternLogPlaylistImporter::ResetState(iPlaylist, iHour, iBlock);
    fStartTime = 0;
    fStartHour = 0;
    fStartBlock = 0;
    fTitle.clear();
    fNextLineIsFilename = false;
}

// An entry takes two lines: the first holds start time and title, the second the file name. The
// first line only fills the fStart fields and fTitle and sets fNextLineIsFilename; the item is
// created when the second arrives.
void TDynaMixLSTPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                                              IProgressIndicator*)
{
    if (fNextLineIsFilename) {
        // Cleared before the filter is checked, so an entry that is filtered out still uses up its
        // file name line and the pairs stay in step.
        fNextLineIsFilename = false;
        if (!Passes(iHour, iBlock, fStartHour, fStartBlock))
            return;
        Ref<IPlaylistItem> item = FileItemOrError(iLine, fFileImportTasks);
        item->SetTitle(fTitle);
        iPlaylist->Add(item.get());
        return;
    }
    const QRegularExpressionMatch m = fPattern.match(iLine);
    // Reached only while a start line is expected; other lines are passed over until one matches.
    if (!m.hasMatch())
        return;
    fStartHour = m.captured(1).toInt();
    fStartBlock = DynaMixBlock(m);
    fStartTime = fStartHour / 24.0 + m.captured(2).toInt() / 1440.0 + m.captured(3).toInt() / 86400.0;
    fTitle = m.captured(4);
    fNextLineIsFilename = true;
}

// ---- Zillenbiller SA1

void TZillenbillerSA1PlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("ZillenbillerSA1")
        .Description("Zillenbiller SA1")
        .Add<PlaylistFileExtensionAttribute>(u"sa1"_s)
        .Add<SupportsHourFilterAttribute>()
        .Add<SupportsBlockFilterAttribute>();
}

TZillenbillerSA1PlaylistImporter::TZillenbillerSA1PlaylistImporter(IInstanceData* iInstance)
    : TPatternLogPlaylistImporter(iInstance, u"^(\\d\\d):(\\d\\d)"_s)
{
}

// The value -1 marks that no time line has been read yet, so spot lines do not inherit a time from
// an earlier pass.
void TZillenbillerSA1PlaylistImporter::ResetState(IPlaylist* iPlaylist, int iHour, int iBlock)
{
    TPatternLogPlaylistImporter::ResetState(iPlaylist, iHour, iBlock);
    fCurrentHour = -1;
    fCurrentBlock = -1;
}

// A line that begins with hh:mm sets the time for the indented spot lines below it and adds
// nothing itself. With "14:30" followed by two spot lines, both are filtered as hour 14, block 30.
void TZillenbillerSA1PlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                                                   IProgressIndicator*)
{
    if (const QRegularExpressionMatch m = fPattern.match(iLine); m.hasMatch()) {
        fCurrentHour = m.captured(1).toInt();
        fCurrentBlock = m.captured(2).toInt();
        return;
    }
    // Two leading spaces mark a spot line; everything else that is not a time line is ignored. The
    // filter uses the time remembered from the last time line, since a spot line's own text is not
    // searched for one.
    if (!iLine.startsWith(u"  "_s) || !Passes(iHour, iBlock, fCurrentHour, fCurrentBlock))
        return;
    const foreignio::TZillenbillerSpot spot = foreignio::ReadZillenbillerSpotLine(iLine);
    Ref<IPlaylistItem> item = FileItemOrError(spot.Filename, fFileImportTasks);
    item->SetTitle(spot.Title);
    item->SetItemType(pitAdvertising);
    iPlaylist->Add(item.get());
}

// ---- SR text

void TSRTextPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("SRText")
        .Description("SR Text Playlist")
        .Add<PlaylistFileExtensionAttribute>(u"txt"_s)
        .Add<SupportsHourFilterAttribute>();
}

// The name in group 3 is greedy and ends at the last place where a number and the two slashes can
// still follow. Group 5 is just the optional decimals inside group 4, which is why the fade-out
// time is group 6.
TSRTextPlaylistImporter::TSRTextPlaylistImporter(IInstanceData* iInstance)
    : TPatternLogPlaylistImporter(iInstance, u"^(\\d\\d):(\\d\\d) (.*) (\\d+(,\\d+)?) / (\\d\\d:\\d\\d) / (.*)"_s)
{
    // Makes ReadLines use the base class reader instead of the Windows-1252 path.
    fUTF8 = true;
}

void TSRTextPlaylistImporter::ProcessLine(int iLineIndex, const QString& iLine, IPlaylist* iPlaylist, int iHour, int,
                                          IProgressIndicator*)
{
    // Line indexes 0 and 1 are skipped before any matching, so their content does not matter.
    if (iLineIndex < 2)
        return;
    const QRegularExpressionMatch m = fPattern.match(iLine);
    if (!m.hasMatch() || !Passes(iHour, -1, m.captured(1).toInt(), -1))
        return;
    const QString name = m.captured(3);
    const QString folder = IncludeTrailingDelimiterOrEmpty(QFileInfo(fCurrentFilename).absolutePath());
    // The audio file is expected beside the playlist, under the cleaned name: "Duo Å - Sång" leads
    // to "Duo_A_-_Sang.wav". A change to SanitizeFileName therefore changes which files are found.
    Ref<IPlaylistItem> item = FileItemOrError(folder + foreignio::SanitizeFileName(name) + u".wav"_s, fFileImportTasks);
    // The first hyphen separates artist from title, so later hyphens remain in the title. A name
    // without one becomes the title as a whole and no artist is set.
    const qsizetype dash = name.indexOf(u'-');
    if (dash >= 0) {
        item->SetArtist(name.left(dash).trimmed());
        item->SetTitle(name.mid(dash + 1).trimmed());
    } else {
        item->SetTitle(name);
    }
    if (item->IsCueable()) {
        item->SetCuePosition(ptRamp1, QString(m.captured(4)).replace(u',', u'.').toDouble());
        item->SetCuePosition(ptFadeOut, TimeStrToSecondsDef(Instance(), m.captured(6), 0));
    }
    iPlaylist->Add(item.get());
}

// ---- internal and external ID variants

void TReferenceLogPlaylistImporter::ProcessReferenceLine(const QString& iLine, IPlaylist* iPlaylist, int iHour,
                                                         int iBlock, const TLayout& iLayout)
{
    // Shared by the logs in which a line carries a time and a reference. The layout says which
    // capture groups hold hour, block and reference, so a subclass needs little more than its
    // pattern. Whether a line that does not match is dropped or raises an error is also decided
    // there.
    const QRegularExpressionMatch m = fPattern.match(iLine);
    if (!m.hasMatch()) {
        if (iLayout.IgnoreUnmatched)
            return;
        UnparsableLine();
    }
    if (!Passes(iHour, iBlock, m.captured(iLayout.HourGroup).toInt(), m.captured(iLayout.BlockGroup).toInt()))
        return;
    // Only the captured text is trimmed, not the prefix, so a space at the end of the prefix
    // survives. The temporary returned by CreateItem lives until the end of the statement, which
    // keeps the raw pointer valid during Add.
    iPlaylist->Add(CreateItem(iLayout.Prefix + m.captured(iLayout.ReferenceGroup).trimmed()).get());
}

// Defines DeclareClass for a pair of importers that differ here only in ID and description. The
// stem is joined to its suffix by literal concatenation, "TLF" "InternalID" giving
// "TLFInternalID", so ClassIDStem and Name have to be string literals.
#define SENDALON_REFERENCE_VARIANTS(Internal, External, ClassIDStem, Name)                                                 \
    void Internal::DeclareClass(TClassDecl& c) { c.ID(ClassIDStem "InternalID").Description(Name " (Internal ID)"); }      \
    void External::DeclareClass(TClassDecl& c) { c.ID(ClassIDStem "ExternalID").Description(Name " (External ID)"); }

// Declares the file extension and the filters once for both variants. It sets no ID, as each
// variant brings its own through the macro.
void TBaseRadiohostCSCPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.Add<PlaylistFileExtensionAttribute>(u"csc"_s).Add<SupportsHourFilterAttribute>().Add<SupportsBlockFilterAttribute>();
}
// The time is four digits without a colon, then comes a number that is matched but not captured,
// then the reference up to the end of the line. "1430 12 10457" gives hour 14, block 30 and
// reference 10457.
TBaseRadiohostCSCPlaylistImporter::TBaseRadiohostCSCPlaylistImporter(IInstanceData* iInstance)
    : TReferenceLogPlaylistImporter(iInstance, u"^(\\d\\d)(\\d\\d)\\s+\\d+\\s+(.*)$"_s)
{
}
void TBaseRadiohostCSCPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour,
                                                    int iBlock, IProgressIndicator*)
{
    ProcessReferenceLine(iLine, iPlaylist, iHour, iBlock, {});
}
SENDALON_REFERENCE_VARIANTS(TRadiohostCSCInternalIDPlaylistImporter, TRadiohostCSCExternalIDPlaylistImporter,
                            "RadiohostCSC", "Radiohost CSC")

void TBaseNaturalLogPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.Add<PlaylistFileExtensionAttribute>(u"log"_s).Add<SupportsHourFilterAttribute>().Add<SupportsBlockFilterAttribute>();
}
// The reference is a column of exactly 20 characters after the time, padding included;
// ProcessReferenceLine trims it. A line with fewer characters left does not match at all.
TBaseNaturalLogPlaylistImporter::TBaseNaturalLogPlaylistImporter(IInstanceData* iInstance)
    : TReferenceLogPlaylistImporter(iInstance, u"^(\\d\\d):(\\d\\d):\\d\\d\\s(.{20})"_s)
{
}
void TBaseNaturalLogPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                                                  IProgressIndicator*)
{
    ProcessReferenceLine(iLine, iPlaylist, iHour, iBlock, {});
}
SENDALON_REFERENCE_VARIANTS(TNaturalLogInternalIDPlaylistImporter, TNaturalLogExternalIDPlaylistImporter,
                            "NaturalLog", "Natural Log Generic Text [NL-Windows]")

void TBaseDutchDaletPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.Add<PlaylistFileExtensionAttribute>(u"log"_s).Add<SupportsHourFilterAttribute>().Add<SupportsBlockFilterAttribute>();
}
// Two white space characters must follow the time, and the reference column is 15 wide. A short
// line counts as unmatched here too.
TBaseDutchDaletPlaylistImporter::TBaseDutchDaletPlaylistImporter(IInstanceData* iInstance)
    : TReferenceLogPlaylistImporter(iInstance, u"^(\\d\\d):(\\d\\d):\\d\\d\\s\\s(.{15})"_s)
{
}
void TBaseDutchDaletPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                                                  IProgressIndicator*)
{
    ProcessReferenceLine(iLine, iPlaylist, iHour, iBlock, {});
}
SENDALON_REFERENCE_VARIANTS(TDutchDaletInternalIDPlaylistImporter, TDutchDaletExternalIDPlaylistImporter,
                            "DutchDalet", "Dutch Dalet")

void TBaseTLFPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.Add<PlaylistFileExtensionAttribute>(u"tlf"_s).Add<SupportsHourFilterAttribute>().Add<SupportsBlockFilterAttribute>();
}
// The reference is the first unbroken run of characters after two single-character columns. The
// text column before them is matched but not captured, so the groups remain hour, minute and
// reference.
TBaseTLFPlaylistImporter::TBaseTLFPlaylistImporter(IInstanceData* iInstance)
    : TReferenceLogPlaylistImporter(iInstance, u"^(\\d\\d):(\\d\\d):\\d\\d\\t\\d\\d:\\d\\d\\t.*\\t\\S\\t\\S\\t(\\S+)"_s)
{
}
void TBaseTLFPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                                           IProgressIndicator*)
{
    // The heading row does not fit the pattern, so it is dropped before ProcessReferenceLine can
    // treat it as an unmatched line.
    if (iLine.startsWith(u"Starttime"_s))
        return;
    ProcessReferenceLine(iLine, iPlaylist, iHour, iBlock, {});
}
SENDALON_REFERENCE_VARIANTS(TTLFInternalIDPlaylistImporter, TTLFExternalIDPlaylistImporter, "TLF", "TLF")

#undef SENDALON_REFERENCE_VARIANTS

// ---- RAM-COMM

void TRAMCOMMPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("RAMCOMM")
        .Description("RAM-COMM")
        .Add<PlaylistFileExtensionAttribute>(u"txt"_s)
        .Add<SupportsHourFilterAttribute>()
        .Add<SupportsBlockFilterAttribute>();
}

TRAMCOMMPlaylistImporter::TRAMCOMMPlaylistImporter(IInstanceData* iInstance)
    : TForeignLinePlaylistImporter(iInstance), fTime(u"^(\\d\\d):(\\d\\d)$"_s)
{
}

// Works out the folder and extension that ProcessLine puts around each spot name. Both can be
// configured; without a configuration, the playlist's own folder and ".mp3" are used.
void TRAMCOMMPlaylistImporter::BeginFile(const QString& iFilename)
{
    TForeignLinePlaylistImporter::BeginFile(iFilename);
    const QString folder = QFileInfo(iFilename).absolutePath();
    IConfiguration* config = Instance()->GetConfig();
    fBaseDir = config ? config->ReadString(u"Sendalon"_s, u"RAM-COMM"_s, u"BaseDir"_s, folder) : folder;
    fExtension = config ? config->ReadString(u"Sendalon"_s, u"RAM-COMM"_s, u"FileExtension"_s, u".mp3"_s) : u".mp3"_s;
    // ProcessLine joins folder and name by plain concatenation, so the delimiter has to be in
    // place here. For the same reason the extension carries its own dot.
    fBaseDir = IncludeTrailingDelimiterOrEmpty(fBaseDir);
}

void TRAMCOMMPlaylistImporter::ResetState(IPlaylist* iPlaylist, int iHour, int iBlock)
{
    TForeignLinePlaylistImporter::ResetState(iPlaylist, iHour, iBlock);
    fCurrentHour = -1;
    fCurrentBlock = -1;
}

// The first field gives the record type: 20 opens a block with its start time, 21 closes it and 11
// is a spot within it. Other types are ignored. "20,14:30" followed by "11,spot01" yields spot01
// with the configured folder and extension, filtered as hour 14, block 30.
void TRAMCOMMPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                                           IProgressIndicator*)
{
    if (iLine.trimmed().isEmpty())
        return;
    const QStringList fields = SplitQuotedFields(iLine, u',');
    const QString record = fields[0];
    if (record == u"20"_s) {
        // QStringList::value returns an empty string if the field is missing, so a short record
        // simply fails to match and leaves the current time as it was.
        if (const QRegularExpressionMatch m = fTime.match(fields.value(1)); m.hasMatch()) {
            fCurrentHour = m.captured(1).toInt();
            fCurrentBlock = m.captured(2).toInt();
        }
    } else if (record == u"21"_s) {
        // Back to -1, so a spot record after the end of a block is not filtered by that block's
        // time.
        fCurrentHour = -1;
        fCurrentBlock = -1;
    } else if (record == u"11"_s) {
        if (fields.size() < 2 || !Passes(iHour, iBlock, fCurrentHour, fCurrentBlock))
            return;
        Ref<IPlaylistItem> item = FileItemOrError(fBaseDir + fields[1] + fExtension, fFileImportTasks);
        item->SetItemType(pitAdvertising);
        // The title is the fifth field and optional; a shorter record keeps the title the item
        // already has.
        if (fields.size() > 4)
            item->SetTitle(fields[4]);
        iPlaylist->Add(item.get());
    }
}

// ---- fixed-column logs with external IDs

void TAASPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("AAS")
        .Description("AAS (NL)")
        .Add<PlaylistFileExtensionAttribute>(u"asc"_s)
        .Add<SupportsHourFilterAttribute>()
        .Add<SupportsBlockFilterAttribute>();
}

// A fixed-column line: reference in the first 10 characters, then a 30-character column that is
// skipped, two digits and the time, whose hour begins at offset 44. The reference precedes the
// time, so the groups run reference, hour, minute, second.
TAASPlaylistImporter::TAASPlaylistImporter(IInstanceData* iInstance)
    : TReferenceLogPlaylistImporter(iInstance, u"^(.{10})\\s.{30}\\d\\d\\s(\\d\\d):(\\d\\d):(\\d\\d)"_s)
{
    // This format has no pair of internal and external variants, so the flag is set here.
    fExternal = true;
}

void TAASPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                                       IProgressIndicator*)
{
    // The group numbers are given because the reference comes first in this pattern. Lines that do
    // not match, such as headings, are skipped instead of raising an error.
    ProcessReferenceLine(iLine, iPlaylist, iHour, iBlock, {.HourGroup = 2, .BlockGroup = 3, .ReferenceGroup = 1, .IgnoreUnmatched = true});
}

void TEPowerPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("EPower")
        .Description("E-power Universeel (NL)")
        .Add<PlaylistFileExtensionAttribute>(u"asc"_s)
        .Add<SupportsHourFilterAttribute>()
        .Add<SupportsBlockFilterAttribute>();
}

// A date of three two-digit parts and a space come before the time, so the 8-character reference
// starts at offset 18. The date is only matched and has no effect on the filter.
TEPowerPlaylistImporter::TEPowerPlaylistImporter(IInstanceData* iInstance)
    : TReferenceLogPlaylistImporter(iInstance, u"^\\d\\d/\\d\\d/\\d\\d (\\d\\d):(\\d\\d):\\d\\d (.{8})"_s)
{
    fExternal = true;
}

void TEPowerPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                                          IProgressIndicator*)
{
    ProcessReferenceLine(iLine, iPlaylist, iHour, iBlock, {.IgnoreUnmatched = true});
}

void TTalpaOMSPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("TalpaOMS")
        .Description("Talpa OMS")
        .Add<PlaylistFileExtensionAttribute>(u"asc"_s)
        .Add<SupportsHourFilterAttribute>()
        .Add<SupportsBlockFilterAttribute>();
}

// The reference takes 7 characters and the skipped column 60, which puts the hour at offset 71.
// The line must also have a number after the time, or it counts as unmatched.
TTalpaOMSPlaylistImporter::TTalpaOMSPlaylistImporter(IInstanceData* iInstance)
    : TReferenceLogPlaylistImporter(iInstance, u"^(.{7})\\s.{60}\\d\\d\\s(\\d\\d):(\\d\\d):(\\d\\d)\\s\\d+"_s)
{
    fExternal = true;
}

void TTalpaOMSPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                                            IProgressIndicator*)
{
    // A captured "1234567" is looked up as "CB 1234567". Designated initializers must follow the
    // order in which TLayout declares its members, so these cannot be rearranged freely.
    ProcessReferenceLine(iLine, iPlaylist, iHour, iBlock,
                         {.HourGroup = 2, .BlockGroup = 3, .ReferenceGroup = 1, .Prefix = u"CB "_s, .IgnoreUnmatched = true});
}

// ---- Meridian

void TMeridianPlaylistImporter::DeclareClass(TClassDecl& c)
{
    c.ID("Meridian")
        .Description("Meridian")
        .Add<PlaylistFileExtensionAttribute>(u"txt"_s)
        .Add<SupportsHourFilterAttribute>()
        .Add<SupportsBlockFilterAttribute>();
}

// Columns are separated by vertical bars and have fixed widths, 21 characters for the file and 30
// for the title. The last two groups are the minutes and seconds of the length, not a second start
// time.
TMeridianPlaylistImporter::TMeridianPlaylistImporter(IInstanceData* iInstance)
    : TPatternLogPlaylistImporter(iInstance, u"^(\\d\\d):(\\d\\d)\\|(.{21})\\|(.{30})\\|(\\d\\d):(\\d\\d)"_s)
{
}

void TMeridianPlaylistImporter::ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int iHour, int iBlock,
                                            IProgressIndicator*)
{
    const QRegularExpressionMatch m = fPattern.match(iLine);
    if (!m.hasMatch() || !Passes(iHour, iBlock, m.captured(1).toInt(), m.captured(2).toInt()))
        return;
    Ref<IPlaylistItem> item = FileItemOrError(m.captured(3).trimmed(), fFileImportTasks);
    QString title = m.captured(4);
    // The title column is filled up with hyphens, so "Song----" becomes "Song". A column of
    // hyphens alone ends as an empty title, which also ends the loop.
    while (title.endsWith(u'-'))
        title.chop(1);
    item->SetTitle(title);
    // The length from the log is used only if the import tasks leave the duration out; otherwise
    // it would overwrite the one taken from the file. "03:45" gives 225 seconds.
    if (!fFileImportTasks.Contains(fitDuration))
        item->SetDuration(m.captured(5).toInt() * 60 + m.captured(6).toInt());
    iPlaylist->Add(item.get());
}

// ---- registration

void RegisterForeignPlaylistImporters(IFactory* iFactory)
{
    // An importer can be created through the factory only once it is registered, so a new class
    // needs a line here. Of the formats with internal and external variants, only the variants are
    // listed, because their common bases declare no ID.
    Register<TCSVPlaylistImporter>(iFactory);
    Register<TZaraPlaylistImporter>(iFactory);
    Register<TTPIPlaylistImporter>(iFactory);
    Register<TSimpleCSVInternalIDPlaylistImporter>(iFactory);
    Register<TSimpleCSVExternalIDPlaylistImporter>(iFactory);
    Register<TSimpleCSVFilenamePlaylistImporter>(iFactory);
    Register<TPowergoldPlaylistImporter>(iFactory);
    Register<TMusicMasterPlaylistImporter>(iFactory);
    Register<TMusicGenPlaylistImporter>(iFactory);
    Register<TUkimediaPlaylistImporter>(iFactory);
    Register<TDynaMixPlaylistImporter>(iFactory);
    Register<TDynaMixLSTPlaylistImporter>(iFactory);
    Register<TZillenbillerSA1PlaylistImporter>(iFactory);
    Register<TSRTextPlaylistImporter>(iFactory);
    Register<TRadiohostCSCInternalIDPlaylistImporter>(iFactory);
    Register<TRadiohostCSCExternalIDPlaylistImporter>(iFactory);
    Register<TNaturalLogInternalIDPlaylistImporter>(iFactory);
    Register<TNaturalLogExternalIDPlaylistImporter>(iFactory);
    Register<TDutchDaletInternalIDPlaylistImporter>(iFactory);
    Register<TDutchDaletExternalIDPlaylistImporter>(iFactory);
    Register<TRAMCOMMPlaylistImporter>(iFactory);
    Register<TTLFInternalIDPlaylistImporter>(iFactory);
    Register<TTLFExternalIDPlaylistImporter>(iFactory);
    Register<TAASPlaylistImporter>(iFactory);
    Register<TEPowerPlaylistImporter>(iFactory);
    Register<TTalpaOMSPlaylistImporter>(iFactory);
    Register<TMeridianPlaylistImporter>(iFactory);
    Register<TDigASPlaylistImporter>(iFactory);
    Register<TSRPortableDigASPlaylistImporter>(iFactory);
    Register<TDaccordNASPlaylistImporter>(iFactory);
    Register<TCarmenCommercialPlaylistImporter>(iFactory);
    Register<TEDTPlaylistImporter>(iFactory);
    Register<TZillenbillerPlaylistImporter>(iFactory);
}
