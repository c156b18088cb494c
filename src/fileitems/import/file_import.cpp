/*
 * Turns a file name into a playlist item. The extension decides the kind: text notes, cartwall
 * pages and playlist files have their own paths, and everything else becomes a file item. For a
 * file item the databases may answer first; otherwise the name is parsed for external ID, cue
 * bracket, artist and title, and the import tasks then fill in the rest. Those tasks share one
 * record of what is still wanted, so an earlier source wins over a later one and their order
 * matters. Playlist files need a loader installed beforehand, and a side file scope on the calling
 * thread saves repeated questions to the file system.
 */
#include "fileitems/import/file_import.h"

#include "analysis/metadata/metadata_intf.h"
#include "analysis/peaks/auto_cue.h"
#include "analysis/peaks/loudness_analyzer.h"
#include "app/factory/factory.h"
#include "app/instance/database_intf.h"
#include "app/instance/instance.h"
#include "audio/containers/cartwall_page_playlist_item.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "classes/xml/sxml.h"
#include "classes/xml/strings.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/cue/cue_data.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/kinds/embedded_playlist_item.h"
#include "playlist/playlist/playlist_intf.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringConverter>

#include <dirent.h>

#include <mutex>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

// The folders asked about in one import: how often each was asked, and its names once read.
struct TSideFileScope::TListings {
    struct TFolder {
        int Asked = 0;  // up to kListFolderAfter, when the folder is read
        std::optional<QSet<QByteArray>> Names;  // none: not read, or the folder cannot be listed
    };
    // Keyed by the part of the name up to and including its last slash, as it was written; a bare
    // file name has the empty key. Two spellings of one folder are therefore counted and read
    // separately.
    QHash<QString, TFolder> Folders;
};

namespace {

// Points into the outermost TSideFileScope of this thread and is null outside such a scope. Each
// thread has its own, so the listings need no lock.
thread_local TSideFileScope::TListings* tSideFileListings = nullptr;

// A folder asked about fewer times than this is not worth reading whole: a few files from a
// large library folder cost less one by one.
constexpr int kListFolderAfter = 8;

// Reads the names as raw bytes, the form QFile::encodeName produces for the comparison in
// SideFileExists.
std::optional<QSet<QByteArray>> ListFolder(const QString& iFolder)
{
    // The name as the system resolves it, relative names against the working folder, like the
    // question for one file.
    DIR* dir = opendir(iFolder.isEmpty() ? "." : QFile::encodeName(iFolder).constData());
    // No value is different from an empty set: an empty set would settle every name as absent,
    // while no value makes the caller ask for each file.
    if (!dir)
        return std::nullopt;
    QSet<QByteArray> names;
    while (const dirent* entry = readdir(dir))
        names.insert(QByteArray(entry->d_name));
    closedir(dir);
    return names;
}

// Answers like QFileInfo::exists but saves questions inside a TSideFileScope. The first seven
// questions about a folder go to the file system one by one; the eighth reads the folder, and from
// then on a name missing from the listing is answered from memory. The listing is a snapshot: a
// file created later in the same scope is reported as absent.
bool SideFileExists(const QString& iName)
{
    TSideFileScope::TListings* listings = tSideFileListings;
    // Resource names are not in any folder of the file system.
    if (!listings || iName.startsWith(u':'))
        return QFileInfo::exists(iName);
    // Without a slash lastIndexOf gives -1, so the folder part is empty and the name part is the
    // whole name; both expressions work unchanged.
    const qsizetype slash = iName.lastIndexOf(u'/');
    TSideFileScope::TListings::TFolder& folder = listings->Folders[iName.left(slash + 1)];
    // The counter stops at the limit, so a folder is read at most once in a scope, even when the
    // reading fails.
    if (folder.Asked < kListFolderAfter && ++folder.Asked == kListFolderAfter)
        folder.Names = ListFolder(iName.left(slash + 1));
    if (!folder.Names)
        return QFileInfo::exists(iName);
    // A name in the listing may still be a link to nothing: only absent names are settled here.
    return folder.Names->contains(QFile::encodeName(iName.mid(slash + 1))) && QFileInfo::exists(iName);
}

// The instance's databases in their order, taken one by one so that no lookup runs under the
// list's lock (a library on a slow server would hold up everyone who reads the list). A
// database removed meanwhile ends the snapshot early.
std::vector<Ref<IDatabase>> DatabasesOf(IInstanceData* iInstance)
{
    std::vector<Ref<IDatabase>> result;
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    auto* list = instance ? dynamic_cast<IDatabaseList*>(instance->GetDatabases()) : nullptr;
    if (!list)
        return result;
    try {
        // The count is asked again in each round because the list may change between two calls.
        for (int i = 0; i < list->GetCount(); ++i)
            result.push_back(list->GetDatabase(i));
    } catch (const Exception&) {
    }
    return result;
}

// A file that a library holds comes in as that library's item, with its link and cue points;
// null when no database that looks files up knows it.
Ref<IFileItem> LookUpInDatabases(IInstanceData* iInstance, const QString& iFilename)
{
    // The first database that returns a file item wins, so the order of the list decides between
    // libraries that hold the same file.
    for (const Ref<IDatabase>& database : DatabasesOf(iInstance)) {
        try {
            if (!database || !(database->GetCapabilities() & dcReverseLookup))
                continue;
            if (Ref<IFileItem> item = QueryRef<IFileItem>(database->ReverseLookup(iFilename).get()))
                return item;
        } catch (...) {
            // A library that cannot answer is one that does not know the file.
        }
    }
    return {};
}

// Guards gLoader alone; it is not held while the loader runs.
std::mutex gLoaderMutex;
TPlaylistFileLoader gLoader;

// The part of a name the bracket and tilde conventions read.
const QRegularExpression kBracket(uR"((.*)\s+\[(\d+)-(\d+)-(\d+)-(\d+)\]$)"_s);
// Has to be tried before the plain double dash. "Artist -- Song~12.5" gives the title "Song" here,
// while the next pattern would leave "Song~12.5".
const QRegularExpression kArtistTitleTilde(uR"((.*)\s+--\s+(.*)~.*)"_s);
const QRegularExpression kArtistTitleDoubleDash(uR"((.*)\s+--\s+(.*))"_s);
const QRegularExpression kArtistTitleYear(uR"((.*)\s+-\s+(.*)(\s+-\s+(\d\d\d\d))?)"_s);
const QRegularExpression kNumberedArtist(uR"(^(\d+\s+)?\((.*)\)\s+(\d\d\?\s+)?(.*))"_s);
// The first group is greedy, so the last "##" divides: "Song##123" gives title "Song" and ID
// "123", and "A##B##C" gives "A##B" and "C".
const QRegularExpression kExternalID(uR"((.*)##(.*))"_s);
// Matches at the very end of the name, so the extension has to be cut off first. The fraction is
// optional: both "~12" and "~12.5" match.
const QRegularExpression kTilde(uR"(~(\d+(\.(\d+))?)$)"_s);

// Runs one reader of the metadata handler; the handler removes from both sets what it filled.
struct TWanted {
    // Both sets start full and only shrink. What is still in them has no source yet, and each
    // later step checks them before it writes.
    TMetadataParts Parts = TMetadataParts::All();
    TCuePositionTypes Markers = TCuePositionTypes::All();
    bool Any() const { return !Parts.IsEmpty() || !Markers.IsEmpty(); }
};

// Sets a marker only while it is still wanted and then strikes it off, so the first source to
// supply a marker keeps it.
void SetMarker(IPlaylistItem* iItem, TWanted& ioWanted, TCuePositionType iType, double iSeconds)
{
    if (!ioWanted.Markers.Contains(iType))
        return;
    iItem->SetCuePosition(iType, iSeconds);
    ioWanted.Markers.Exclude(iType);
}

// Asks the sources in falling order of precedence: side file, custom tag, duration, native tags.
// Returns true when the side file or the custom tag supplied every part, which later keeps
// RunImportTasks from writing the side file again; parts completed by the duration or the native
// tags do not count.
bool ReadMetadata(IFactory* iFactory, TFilePlaylistItem* iItem, const TFileImportTasks& iTasks, TWanted& ioWanted)
{
    // An import from the names alone reads nothing: no handler is made for it.
    if (!iTasks.Contains(fitQMD) && !iTasks.Contains(fitTags) && !iTasks.Contains(fitDuration)
        && !iTasks.Contains(fitNativeTags))
        return false;
    Ref<IMetadataHandler> handler = iFactory->CreateMetadataHandler(iItem);
    bool complete = false;
    if (iTasks.Contains(fitQMD)) {
        handler->ReadQMDEx(ioWanted.Parts, ioWanted.Markers);
        // Only the parts decide this. Markers may still be open, and the later steps can fill
        // them.
        complete = ioWanted.Parts.IsEmpty();
    }
    if (iTasks.Contains(fitTags) && !complete && ioWanted.Any()) {
        handler->ReadCustomTagEx(ioWanted.Parts, ioWanted.Markers);
        complete = ioWanted.Parts.IsEmpty();
    }
    if (iTasks.Contains(fitDuration) && !complete && ioWanted.Any())
        handler->ReadDurationEx(ioWanted.Parts, ioWanted.Markers);
    if (iTasks.Contains(fitNativeTags) && !complete && ioWanted.Any())
        handler->ReadNativeTagsEx(ioWanted.Parts, ioWanted.Markers);
    // Artwork is fetched separately and needs the import option as well as the tags task. When
    // everything was supplied above, the part is no longer wanted and the picture is not read.
    if (iTasks.Contains(fitTags) && iFactory->GetFileImportOptions().Contains(fioImportArtwork)
        && ioWanted.Parts.Contains(TMetadataPart::mpArtwork)) {
        QString mime;
        QByteArray data;
        if (handler->ReadAlbumArt(mime, data)) {
            // The icon's name carries the picture's kind in its extension, taken from the MIME
            // type; types other than JPEG and PNG become "cover.dat".
            const QString lower = mime.toLower();
            if (lower.contains(u"jpg"_s) || lower.contains(u"jpeg"_s))
                iItem->SetIconFilename(u"cover.jpg"_s);
            else if (lower.contains(u"png"_s))
                iItem->SetIconFilename(u"cover.png"_s);
            else
                iItem->SetIconFilename(u"cover.dat"_s);
            iItem->SetIconData(data);
            ioWanted.Parts.Exclude(TMetadataPart::mpArtwork);
        }
    }
    return complete;
}

// Reads a trailing "~seconds" as a distance from the end of the audio. With a duration of 200 s,
// "Song~12.5.mp3" gives 200 - 12.5 = 187.5 s. The duration has to be known by then, so this runs
// after the metadata.
void ApplyTilde(IFactory* iFactory, TFilePlaylistItem* iItem, TWanted& ioWanted)
{
    const QString name = iItem->GetFilename();
    const QString suffix = QFileInfo(name).suffix();
    // Cuts the extension together with its dot: "Song~12.5.mp3" becomes "Song~12.5".
    const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    const QRegularExpressionMatch match = kTilde.match(base);
    if (!match.hasMatch())
        return;
    double seconds = 0;
    if (!TryStrToDoubleAnySep(match.captured(1), seconds))
        return;
    // A distance longer than the audio is held at the start instead of going negative.
    const double position = std::max(0.0, iItem->GetDuration() - seconds);
    // The three options are independent; with several switched on, each of their markers gets the
    // same position.
    const TFileImportOptions options = iFactory->GetFileImportOptions();
    if (options.Contains(fioTildeAsStartNext))
        SetMarker(iItem, ioWanted, ptStartNext, position);
    if (options.Contains(fioTildeAsOutro))
        SetMarker(iItem, ioWanted, ptOutro, position);
    if (options.Contains(fioTildeAsFadeOut))
        SetMarker(iItem, ioWanted, ptFadeOut, position);
}

// Bracket numbers are tenths of a second, the first two counted from the start and the third back
// from the end. "[5-30-120-0]" on a 200 s file gives cue in 0.5 s, ramp 3.0 s and start next at
// 200 - 12 = 188 s. Markers supplied by metadata or by the tilde stay as they are.
void ApplyBracket(TFilePlaylistItem* iItem, const TCueBracket& iBracket, TWanted& ioWanted)
{
    SetMarker(iItem, ioWanted, ptCueIn, iBracket.CueIn / 10.0);
    SetMarker(iItem, ioWanted, ptRamp1, iBracket.Ramp1 / 10.0);
    const double duration = iItem->GetDuration();
    // Without a duration there is no end to count back from, and an offset of zero sets no end
    // marker.
    if (duration <= 0 || iBracket.EndOffset <= 0)
        return;
    const double position = std::max(0.0, duration - iBracket.EndOffset / 10.0);
    // The fourth number chooses which marker the end offset sets: 0 start next, 1 to 9 fade out,
    // 10 cue out. Other values set none.
    if (iBracket.EndKind == 0)
        SetMarker(iItem, ioWanted, ptStartNext, position);
    else if (iBracket.EndKind >= 1 && iBracket.EndKind <= 9)
        SetMarker(iItem, ioWanted, ptFadeOut, position);
    else if (iBracket.EndKind == 10)
        SetMarker(iItem, ioWanted, ptCueOut, position);
}

// Fills in the levels and, if asked, the amplification, each only when no metadata source supplied
// it. Either task alone is enough to trigger the measurement, because normalising needs the
// levels.
void ApplyLoudness(IFactory* iFactory, TFilePlaylistItem* iItem, const TFileImportTasks& iTasks, TWanted& ioWanted)
{
    const bool loudness = iTasks.Contains(fitLoudness) && ioWanted.Parts.Contains(TMetadataPart::mpLoudness);
    const bool normalize = iTasks.Contains(fitNormalize) && ioWanted.Parts.Contains(TMetadataPart::mpNormalization);
    if (!loudness && !normalize)
        return;
    // One missing level is enough to measure again, and the analysis then replaces all three, so
    // that they come from the same run.
    const bool missing = iItem->GetLevel(ltPeak) == LevelNotMeasured || iItem->GetLevel(ltTruePeak) == LevelNotMeasured
                         || iItem->GetLevel(ltLoudness) == LevelNotMeasured;
    if (missing) {
        Ref<ILoudnessAnalyzer> analyzer = QueryRef<ILoudnessAnalyzer>(iFactory->CreateObject(IID_ILoudnessAnalyzer, 0));
        Ref<IFileData> data = iItem->CreateFileData(apOnAir);
        TLoudnessInfo info;
        analyzer->AnalyzeFile(data.get(), info);
        iItem->SetLevel(ltPeak, info.Levels[0]);
        iItem->SetLevel(ltTruePeak, info.Levels[1]);
        iItem->SetLevel(ltLoudness, info.Levels[2]);
    }
    // The levels are present by now, measured or already stored, so the part is settled even when
    // only normalisation was asked for.
    ioWanted.Parts.Exclude(TMetadataPart::mpLoudness);
    if (normalize) {
        IInstanceData* instance = iFactory->GetInstance();
        // Runs after the levels are set, so Normalize finds them and need not measure the file a
        // second time.
        iItem->Normalize(ConfiguredNormalizationMethod(instance), nullptr);
        ioWanted.Parts.Exclude(TMetadataPart::mpNormalization);
    }
}

// Decodes nothing unless cue in, fade out or cue out is still open. The engine receives the set of
// open markers, so those already supplied are not asked of it.
void ApplyAutoCue(IFactory* iFactory, TFilePlaylistItem* iItem, TWanted& ioWanted)
{
    if (!ioWanted.Markers.Contains(ptCueIn) && !ioWanted.Markers.Contains(ptFadeOut)
        && !ioWanted.Markers.Contains(ptCueOut))
        return;
    // Both tests come before CreateObject: an installation without an engine, or an item that does
    // not offer auto cue, is passed over instead of ending the import with an exception.
    if (iFactory->GetClasses(IID_IAutoCueEngine).isEmpty() || !iItem->GetCapabilities().Contains(picAutoCue))
        return;
    Ref<IAutoCueEngine> engine = QueryRef<IAutoCueEngine>(iFactory->CreateObject(IID_IAutoCueEngine, 0));
    engine->PerformAutoCueItemSelective(iItem, ioWanted.Markers, false);
}

// The side names are the full file name with a further extension, as in "song.mp3.cue" and
// "song.mp3.csv". They are read only when no metadata source supplied cue data. The CSV file comes
// second, and each file has its own try block, so a broken cue sheet does not keep the CSV file
// from being read.
void ApplySideCueFiles(TFilePlaylistItem* iItem, TWanted& ioWanted)
{
    const QString name = iItem->GetFilename();
    if (!ioWanted.Parts.Contains(TMetadataPart::mpCueData))
        return;
    try {
        if (SideFileExists(name + u".cue"_s))
            iItem->GetCueData()->LoadFromCueSheet(name + u".cue"_s);
    } catch (const std::exception&) {
        // A broken cue sheet beside the file leaves the markers read so far.
    }
    try {
        if (SideFileExists(name + u".csv"_s))
            iItem->GetCueData()->LoadFromAuditionCSV(name + u".csv"_s);
    } catch (const std::exception&) {
    }
}

// Derives backup and cache names by exchanging the leading path. With "/music/" mapped to the
// backup path "/backup/", the file "/Music/Pop/A.mp3" gets "/backup/Pop/A.mp3".
void ApplyBackupCacheMapping(IFactory* iFactory, TFilePlaylistItem* iItem)
{
    auto* factory = dynamic_cast<TFactory*>(iFactory);
    if (!factory)
        return;
    const QList<TBackupCacheMapping> mappings = factory->GetBackupCacheMappings();
    if (mappings.isEmpty())
        return;
    const QString name = iItem->GetFilename();
    const QString lower = name.toLower();
    // There is no early exit: when several mappings match, a later one overrides an earlier one,
    // separately for backup and cache. An empty target path leaves that name alone.
    for (const TBackupCacheMapping& mapping : mappings) {
        // An empty original path would match every file, so it is skipped. The file name is
        // lowered for the comparison, so the mapping's path has to be held in lower case to match.
        if (mapping.OriginalPath.isEmpty() || !lower.startsWith(mapping.OriginalPath))
            continue;
        // Taken from the name as given, not from the lowered one, so the case of the remaining
        // path survives on file systems that distinguish it.
        const QString rest = name.mid(mapping.OriginalPath.size());
        if (!mapping.BackupPath.isEmpty())
            iItem->SetBackupFilename(mapping.BackupPath + rest);
        if (!mapping.CachePath.isEmpty())
            iItem->SetCacheFilename(mapping.CachePath + rest);
    }
}

// The import tasks after the names: each failure is logged and the item kept as far as it got.
void RunImportTasks(IFactory* iFactory, TFilePlaylistItem* iItem, const TFileImportTasks& iTasks,
                    const TCueBracket* iBracket)
{
    // Handed through all the steps; their order below is the order of precedence. An exception in
    // one step also skips the steps after it.
    TWanted wanted;
    try {
        const bool complete = ReadMetadata(iFactory, iItem, iTasks, wanted);
        if (iTasks.Contains(fitTilde))
            ApplyTilde(iFactory, iItem, wanted);
        if (iBracket)
            ApplyBracket(iItem, *iBracket, wanted);
        ApplyLoudness(iFactory, iItem, iTasks, wanted);
        if (iTasks.Contains(fitAutoCue))
            ApplyAutoCue(iFactory, iItem, wanted);
        ApplySideCueFiles(iItem, wanted);
        // Comes after markers and levels so that the side file contains them, and before the
        // mapping, whose names are not yet set at that point. When the metadata was already
        // complete, nothing is written.
        if (iTasks.Contains(fitAutoSaveQMD) && !complete) {
            try {
                iItem->SaveQMD();
            } catch (const std::exception&) {
                // A read-only folder keeps the item as it is; the side file is a convenience.
            }
        }
        ApplyBackupCacheMapping(iFactory, iItem);
    } catch (const std::exception& e) {
        if (ISystemLog* log = iFactory->GetInstance()->GetSystemLog())
            log->Log(lcWarning, u"%1: %2"_s.arg(iItem->GetFilename(), QString::fromUtf8(e.what())));
    }
}

// Throws when the file cannot be opened; an empty file gives an empty text.
QString ReadTextFile(const QString& iFilename)
{
    QFile file(iFilename);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(FormatPercentS(TranslateText("Cannot open %s"), {iFilename}));
    const QByteArray bytes = file.readAll();
    // A byte-order mark names the encoding; without one the system's own is assumed.
    if (const auto bom = QStringConverter::encodingForData(bytes))
        return QStringDecoder(*bom).decode(bytes);
    // UTF-8 is tried before the system's encoding. The error state is known only after decoding,
    // so the test has to follow it; bytes that are not valid UTF-8 are then decoded again from the
    // start.
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QStringDecoder(QStringConverter::System).decode(bytes);
}

// Builds a note from a text file. Lines beginning with #TITLE, #ARTIST or #DURATION set those
// fields, the last one of a kind winning; the remaining lines form the comment. "#TITLE Morning"
// followed by "Hello" gives the title "Morning" and the comment "Hello" with a line end.
Ref<IPlaylistItem> MakeTextNote(IFactory* iFactory, const QString& iFilename)
{
    Ref<IDummyPlaylistItem> item = iFactory->CreateDummyPlaylistItem();
    TUpdateScope update(*item);
    item->SetTitle(ExtractFileNameWithoutExt(iFilename));
    // "\r\n" stands first in the pattern so that a Windows line end counts as one break, not two.
    QStringList lines = ReadTextFile(iFilename).split(QRegularExpression(u"\r\n|\n|\r"_s));
    // A final line end leaves one empty piece after the split, which would add a blank line to the
    // comment. Further blank lines at the end are kept.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    static const QRegularExpression title(uR"(^#TITLE\s+(.*))"_s);
    static const QRegularExpression artist(uR"(^#ARTIST\s+(.*))"_s);
    static const QRegularExpression duration(uR"(^#DURATION\s+(.*))"_s);
    QString comment;
    for (const QString& line : lines) {
        if (const auto m = title.match(line); m.hasMatch())
            item->SetTitle(m.captured(1));
        else if (const auto m = artist.match(line); m.hasMatch())
            item->SetArtist(m.captured(1));
        else if (const auto m = duration.match(line); m.hasMatch())
            item->SetDuration(DurationStrToSeconds(m.captured(1).trimmed()));
        else
            comment += line + u"\r\n"_s;
    }
    item->SetComment(comment);
    return Ref<IPlaylistItem>(item.get());
}

// The item refers to the page by its file name; the document is opened here just for its caption.
// The name-based title is set first, so it stands when the document has no caption or cannot be
// read.
Ref<IPlaylistItem> MakeCartwallPage(IFactory* iFactory, const QString& iFilename)
{
    Ref<TCartwallPagePlaylistItem> item = Create<TCartwallPagePlaylistItem>(iFactory->GetInstance());
    TUpdateScope update(*item);
    item->SetFilename(iFilename);
    item->SetTitle(ExtractFileNameWithoutExt(iFilename));
    try {
        Ref<ISXMLDocument> document = iFactory->CreateXMLDocument();
        document->LoadFromFile(iFilename);
        Ref<ISXMLNode> caption;
        if (Ref<ISXMLNode> root = document->GetDocumentElement(); root && root->TrySelectNode(u"Caption"_s, caption))
            item->SetTitle(caption->GetNodeText());
    } catch (const std::exception&) {
        // A page that cannot be read keeps the file's name as its title.
    }
    return Ref<IPlaylistItem>(item.get());
}

}  // namespace

// Scopes may be nested: the first one on a thread creates the listings, and inner ones find the
// pointer set and share them.
TSideFileScope::TSideFileScope()
{
    if (!tSideFileListings) {
        fListings = std::make_unique<TListings>();
        tSideFileListings = fListings.get();
    }
}

TSideFileScope::~TSideFileScope()
{
    // An inner scope owns no listings and leaves the pointer alone. The owner clears it before its
    // listings are destroyed; it has to end on the thread that created it, since the pointer
    // belongs to that thread.
    if (fListings)
        tSideFileListings = nullptr;
}

// Replaces the loader for the whole process. An empty function removes it, after which
// LoadPlaylistFile throws.
void SetPlaylistFileLoader(TPlaylistFileLoader iLoader)
{
    std::lock_guard lock(gLoaderMutex);
    gLoader = std::move(iLoader);
}

void LoadPlaylistFile(IPlaylist* iPlaylist, const QString& iFilename, IItemLookup* iLookup)
{
    // The loader is copied under the mutex and called without it. A loader that meets a nested
    // playlist can therefore call back into this function without locking the same mutex twice,
    // and a replacement does not disturb a load in progress.
    TPlaylistFileLoader loader;
    {
        std::lock_guard lock(gLoaderMutex);
        loader = gLoader;
    }
    if (!loader)
        throw EFactoryError(u"No playlist file loader is installed"_s);
    loader(iPlaylist, iFilename, iLookup);
}

// Splits "Song [5-30-120-0]" into the title "Song" and the numbers 5, 30, 120 and 0. The bracket
// has to end the name and have white space before it. oBracket is written only on success, so a
// false result leaves it untouched.
bool ParseCueBracket(const QString& iTitle, TCueBracket& oBracket)
{
    // A cheap test that spares most names the regular expression.
    if (!iTitle.contains(u'['))
        return false;
    const QRegularExpressionMatch match = kBracket.match(iTitle);
    if (!match.hasMatch())
        return false;
    std::int32_t numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // Group 1 is the title, so the four numbers are groups 2 to 5.
        const int value = match.captured(i + 2).toInt(&ok);
        // A number too large for the markers is no cue bracket: the name stays the title.
        if (!ok)
            return false;
        numbers[i] = value;
    }
    oBracket.Title = match.captured(1);
    oBracket.CueIn = numbers[0];
    oBracket.Ramp1 = numbers[1];
    oBracket.EndOffset = numbers[2];
    oBracket.EndKind = numbers[3];
    return true;
}

// ---------------------------------------------------------------------------------------------

Ref<IFileItem> IFactory::CreateFilePlaylistItem(const QString& iFilename, const TFileImportTasks& iTasks)
{
    return CreateFilePlaylistItemWithDefaultType(iFilename, iTasks, GetDefaultItemType());
}

// Builds the item for one audio file: shortcut, database, name, then the import tasks. Failures
// within the tasks are logged there and still give an item.
Ref<IFileItem> IFactory::CreateFilePlaylistItemWithDefaultType(const QString& iFilename, const TFileImportTasks& iTasks,
                                                               TPlaylistItemType iDefaultItemType)
{
    QString name = iFilename;
    // Resolved before anything else, so that the lookup, the title and the tasks all work with the
    // target's name.
    if (QFileInfo(name).suffix().toUpper() == u"LNK"_s)
        name = ResolveShortcut(name);
    // A library's item is returned as it comes: neither the default type, the name conventions nor
    // the other tasks are applied to it.
    if (iTasks.Contains(fitDatabaseLookup))
        if (Ref<IFileItem> known = LookUpInDatabases(GetInstance(), name))
            return known;

    Ref<TFilePlaylistItem> item = Create<TFilePlaylistItem>(GetInstance());
    // Spans the name parsing and all the import tasks, so the item's changes form one update.
    TUpdateScope update(*item);
    item->SetFilename(name);
    QString title = ExtractFileNameWithoutExt(name);
    const TFileImportOptions options = GetFileImportOptions();
    // The two options exclude each other, and the whole name takes precedence. Only the extraction
    // shortens the title: "Song##123" leaves "Song" for the steps below.
    if (options.Contains(fioFilenameAsExternalID))
        item->SetExternalID(title);
    else if (options.Contains(fioExtractExternalID)) {
        if (const auto m = kExternalID.match(title); m.hasMatch()) {
            item->SetExternalID(m.captured(2));
            title = m.captured(1);
        }
    }
    item->SetTitle(title);
    item->SetItemType(iDefaultItemType);

    TCueBracket bracket;
    bool hasBracket = false;
    if (options.Contains(fioArtistTitleFromFilename)) {
        // The bracket goes first, as it would otherwise end up in the title: "Artist -- Song
        // [5-30-120-0]" is cut to "Artist -- Song" before the dash conventions see it.
        if (ParseCueBracket(title, bracket)) {
            hasBracket = true;
            title = bracket.Title;
            item->SetTitle(title);
        }
        // Every artist and title convention needs a dash, the numbered one a bracket: a name
        // without them is not matched for nothing.
        const auto artistTitle = [&title]() -> std::optional<QRegularExpressionMatch> {
            if (!title.contains(u'-'))
                return std::nullopt;
            for (const QRegularExpression* convention :
                 {&kArtistTitleTilde, &kArtistTitleDoubleDash, &kArtistTitleYear})
                if (QRegularExpressionMatch m = convention->match(title); m.hasMatch())
                    return m;
            return std::nullopt;
        };
        // Conventions are tried from the most specific to the most general and the first match
        // counts. Without a match the title set above stays.
        if (const std::optional<QRegularExpressionMatch> m = artistTitle()) {
            item->SetArtist(m->captured(1));
            item->SetTitle(m->captured(2));
            if (m->lastCapturedIndex() >= 4 && !m->captured(4).isEmpty())
                item->GetAttributes()->SetValue(TranslateText("Year"), m->captured(4));
        } else if (title.contains(u'(')) {
            if (const auto n = kNumberedArtist.match(title); n.hasMatch()) {
                item->SetArtist(n.captured(2));
                item->SetTitle(n.captured(4));
            }
        }
    }
    // The markers of the bracket need the duration, so they are applied inside the tasks and not
    // while parsing. A null pointer says that the name had no bracket.
    RunImportTasks(this, item.get(), iTasks, hasBracket ? &bracket : nullptr);
    return Ref<IFileItem>(item.get());
}

Ref<IPlaylistItem> IFactory::CreatePlaylistItemFromFile(const QString& iFilename, const TFileImportTasks& iTasks,
                                                        IItemLookup* iLookup)
{
    return CreatePlaylistItemFromFileWithDefaultType(iFilename, iTasks, GetDefaultItemType(), iLookup);
}

// Chooses the kind of item by the upper-cased extension, so the case of the extension does not
// matter. The import tasks and the default type reach only the file item; iLookup reaches only the
// playlist loader.
Ref<IPlaylistItem> IFactory::CreatePlaylistItemFromFileWithDefaultType(const QString& iFilename,
                                                                       const TFileImportTasks& iTasks,
                                                                       TPlaylistItemType iDefaultItemType,
                                                                       IItemLookup* iLookup)
{
    const QString extension = QFileInfo(iFilename).suffix().toUpper();
    if (extension == u"TXT"_s)
        return MakeTextNote(this, iFilename);
    if (extension == u"QCP"_s)
        return MakeCartwallPage(this, iFilename);
    // Tested after the two fixed extensions, which therefore take precedence. The playlist is
    // loaded into an embedded item, and a loader's exception passes to the caller, so no partly
    // filled item is returned.
    if (IsPlaylistFile(iFilename)) {
        Ref<IEmbeddedPlaylistPlaylistItem> item = CreateEmbeddedPlaylistPlaylistItem();
        item->SetTitle(ExtractFileNameWithoutExt(iFilename));
        LoadPlaylistFile(item->GetPlaylist().get(), iFilename, iLookup);
        return Ref<IPlaylistItem>(item.get());
    }
    return Ref<IPlaylistItem>(CreateFilePlaylistItemWithDefaultType(iFilename, iTasks, iDefaultItemType).get());
}
