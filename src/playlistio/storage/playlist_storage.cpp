/*
 * Shared groundwork for the classes that read playlist files: how a storage class is described,
 * how a list is cut into hours or blocks, and how nested reads and bad entries are handled. A load
 * starts with BeginFile, which drops what belonged to the previous file; the read itself runs
 * under a TPlaylistFileReadGuard and ends in DoLoadPlaylist. Hour and block requests either go to
 * DoLoadPlaylistPart or cut the whole list with SplitPlaylist and keep the parts for the next
 * request on the unchanged file. During a read the item helpers turn failed lookups and files into
 * error items, so one bad entry does not end the import. Line-based importers add a loop that
 * hands each line to ProcessLine.
 */
#include "playlistio/storage/playlist_storage.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/configobj/config_object.h"
#include "classes/configobj/config_object_list.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/persist/progress.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "playlist/cue/cue_sheet.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/item_lookup_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <cassert>

using namespace SendalonTypes;

QString StorageErrorMessage(const std::exception& iError)
{
    // The cast works on the address, so a foreign exception gives null instead of throwing
    // std::bad_cast; its what() text is then read as UTF-8.
    const auto* own = dynamic_cast<const Exception*>(&iError);
    return own ? own->Message() : QString::fromUtf8(iError.what());
}

// ---- class configuration and adapter

void TPlaylistStorageClassConfig::ApplyAttribute(const TCustomAttribute& A)
{
    // Attributes arrive one at a time and add up: several extension attributes build a list whose
    // first entry becomes the default extension. Extensions are stored in lower case because
    // SupportsExtension lowers its argument before comparing.
    TUpdateObjectClassConfig::ApplyAttribute(A);
    if (auto* extension = dynamic_cast<const PlaylistFileExtensionAttribute*>(&A))
        SupportedExtensions << extension->fValue.toLower();
    else if (auto* exporter = dynamic_cast<const HasExporterAttribute*>(&A))
        ExporterClassID = exporter->fValue;
    else if (dynamic_cast<const SupportsHourFilterAttribute*>(&A))
        HourFilter = true;
    else if (dynamic_cast<const SupportsBlockFilterAttribute*>(&A))
        BlockFilter = true;
}

TPlaylistStorageAdapter::TPlaylistStorageAdapter(const TClassInfo& iClass) : TInstanceObjectFactoryClassAdapter(iClass) {}

const TPlaylistStorageClassConfig& TPlaylistStorageAdapter::Config() const
{
    return GetClassConfigAs<TPlaylistStorageClassConfig>(fClass);
}

bool TPlaylistStorageAdapter::SupportsExtension(const QString& iExtension)
{
    return Config().SupportedExtensions.contains(iExtension.toLower());
}

QStringList TPlaylistStorageAdapter::GetExtensions() { return Config().SupportedExtensions; }

QString TPlaylistStorageAdapter::GetDefaultExtension()
{
    // The order in which the extensions were declared matters here, since the first one is the
    // default. A class without extensions gives an empty string.
    const QStringList& extensions = Config().SupportedExtensions;
    return extensions.isEmpty() ? QString() : extensions.first();
}

QStringList TPlaylistStorageAdapter::GetFileFilter()
{
    QStringList lines;
    // One line per extension, display text before the equals sign and pattern after it: a
    // description "Text list" with extension "txt" gives "Text list (*.txt)=*.txt".
    for (const QString& extension : Config().SupportedExtensions)
        lines << QStringLiteral("%1 (*.%2)=*.%2").arg(Config().Description, extension);
    return lines;
}

// ---- storage base

void TBasePlaylistStorage::DeclareClass(TClassDecl& c)
{
    // StorageConfig and the adapter's Config both read the configuration as
    // TPlaylistStorageClassConfig, so a derived class that declares its own configuration type
    // must derive it from this one.
    c.ConfigClass<TPlaylistStorageClassConfig>()
        .FactoryAdapter<TPlaylistStorageAdapter>()
        .Queue(mqtNone)
        .ChangeMessage(MSG_NONE);
}

TBasePlaylistStorage::TBasePlaylistStorage(IInstanceData* iInstance)
    : TUpdateObject(iInstance), fWarnings(new TStringsAdapter())
{
}

TBasePlaylistStorage::~TBasePlaylistStorage() = default;

// Hands out a clone, so the caller does not hold the list to which later imports add their
// warnings.
Ref<IStrings> TBasePlaylistStorage::GetWarnings() { return fWarnings->Clone(); }

const TPlaylistStorageClassConfig& TBasePlaylistStorage::StorageConfig() const
{
    // A cast to a reference cannot give null: a configuration of another type ends in
    // std::bad_cast.
    return dynamic_cast<const TPlaylistStorageClassConfig&>(ClassConfig());
}

void TBasePlaylistExporter::DeclareClass(TClassDecl& c) { c.TypeDescription("Playlist file export filter"); }

// ---- file stamps and splitting

TPlaylistFileStamp TPlaylistFileStamp::Of(const QString& iFilename)
{
    // For a file that does not exist just the name is filled in and size and time keep their
    // defaults. The time is taken in UTC so that the stamp does not depend on the local time zone.
    TPlaylistFileStamp stamp;
    stamp.Name = iFilename;
    const QFileInfo info(iFilename);
    if (info.exists()) {
        stamp.Size = info.size();
        stamp.Modified = info.lastModified().toUTC();
    }
    return stamp;
}

bool IsFolderRelativeName(const QString& iName)
{
    // A full name written on Windows stays full here: the file manager's path replacements map it
    // when it plays.
    const bool windowsFull =
        iName.startsWith(QStringLiteral("\\\\"))
        || (iName.size() >= 3 && iName[0].isLetter() && iName[1] == u':' && (iName[2] == u'\\' || iName[2] == u'/'));
    return !windowsFull && !iName.contains(QStringLiteral("://")) && QDir::isRelativePath(iName);
}

// Cuts a line into fields, where a quoted part may contain the delimiter and a doubled quote
// stands for one quote. With a comma and trimming, the line "a ""b"", c" , d gives the two fields
// a "b", c and d. An empty line gives one empty field, so the result has at least one entry.
QStringList SplitQuotedFields(const QString& iLine, QChar iDelimiter, bool iTrimBlanks)
{
    // The delimiter itself does not count as blank; otherwise trimming a tab-separated line would
    // swallow its empty fields.
    const auto isBlank = [&](QChar c) { return iTrimBlanks && c != iDelimiter && c.unicode() <= 0x20; };
    QStringList fields;
    const qsizetype end = iLine.size();
    qsizetype pos = 0;
    while (true) {
        // Blanks are skipped before the test for a quote, so an indented quoted field is still
        // recognised when trimming is on.
        while (pos < end && isBlank(iLine[pos]))
            ++pos;
        QString field;
        if (pos < end && iLine[pos] == u'"') {
            ++pos;
            // Leaves at the closing quote, or at the end of the line when the quote is not closed;
            // the rest of the line, delimiters included, then belongs to this field.
            while (pos < end) {
                if (iLine[pos] == u'"') {
                    if (pos + 1 < end && iLine[pos + 1] == u'"') {
                        field += u'"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                field += iLine[pos++];
            }
        }
        // Takes an unquoted field, or whatever follows a closing quote: "ab"cd gives abcd.
        // Trailing blanks are cut back no further than start, so blanks inside the quotes survive.
        const qsizetype start = pos;
        while (pos < end && iLine[pos] != iDelimiter)
            ++pos;
        qsizetype stop = pos;
        while (stop > start && isBlank(iLine[stop - 1]))
            --stop;
        field += QStringView(iLine).mid(start, stop - start);
        fields << field;
        // Tested after the field is stored, which gives "a," two fields: the step over the comma
        // lands on the end, and the next round adds the empty one.
        if (pos >= end)
            break;
        ++pos;  // the delimiter; one at the very end leaves an empty last field
    }
    return fields;
}

// Throws instead of returning null, so callers can use the result straight away.
IFactory* StorageFactory(IInstanceData* iInstance)
{
    IFactory* factory = FactoryOf(iInstance);
    if (!factory)
        throw EPlaylistStorageError(QStringLiteral("The instance has no factory"));
    return factory;
}

// Cuts a playlist into numbered parts, counting up from iFirstNumber. Automatic mode must be
// settled by the caller beforehand. Numbers can have gaps: with smExactTitleRemove, marker "X",
// first number 0 and the titles A, X, X, B, item A lands in part 0 and B in part 2, and there is
// no part 1. Callers have to expect a missing number.
void SplitPlaylist(IInstanceData* iInstance, IPlaylist* iPlaylist, TPlaylistSplitMode iMode, const QString& iParameter,
                   TPlaylistParts& oParts, int iFirstNumber)
{
    oParts.clear();
    assert(iMode != smAutomatic);
    IFactory* factory = StorageFactory(iInstance);
    if (iMode == smNone) {
        // Without splitting, the whole list is the first part, and a request for another number
        // finds nothing.
        oParts[iFirstNumber] = QueryRef<IPlaylist>(iPlaylist->CloneList());
        return;
    }
    double duration = 0;
    if (iMode == smDuration) {
        // The fallback of 0 makes unreadable text and a real zero end in the same error. A limit
        // of 0 would be reached by each item at once.
        duration = TimeStrToSecondsDef(iInstance, iParameter, 0);
        if (duration == 0)
            throw EPlaylistStorageError(TranslateText("When splitting by duration, a valid duration must be specified."));
    } else if (iMode != smFixedTime && iParameter.isEmpty()) {
        throw EPlaylistStorageError(TranslateText("Title was not specified."));
    }

    int number = iFirstNumber;
    // A part is created when its first item arrives, so a number that receives no items gets no
    // entry in oParts.
    const auto add = [&](IPlaylistItem* iItem) {
        Ref<IPlaylist>& part = oParts[number];
        if (!part)
            part = factory->CreatePlaylist();
        part->Add(iItem);
    };
    // The lock spans the whole loop, so count and the indexes stay valid while the items are
    // copied over to the parts.
    iPlaylist->BeginRead();
    try {
        const int count = iPlaylist->GetCount();
        for (int i = 0; i < count; ++i) {
            // The first item does not advance the number. A list that begins with a marker or a
            // timed item therefore still starts at iFirstNumber instead of leaving that part out.
            const auto startPart = [&] {
                if (i > 0)
                    ++number;
            };
            Ref<IPlaylistItem> item = iPlaylist->GetItem(i);
            const QString title = item->GetTitle();
            switch (iMode) {
            case smFixedTime: {
                // An item with hard or soft timing opens a new part and is itself the first item
                // in it.
                const TTiming timing = item->GetTiming();
                if (timing == timHard || timing == timSoft)
                    startPart();
                add(item.get());
                break;
            }
            case smDuration: {
                add(item.get());
                Ref<IPlaylist>& part = oParts[number];
                // Tested after adding, so the item that crosses the limit stays in the part it
                // completes. With a limit of 3600 and items of 1800, 1500, 600 and 500 seconds,
                // the first part holds three items (3900) and the fourth opens the next one. An
                // end time of -1 also closes the part.
                if (part->GetEffectiveDuration() >= duration || part->GetEndTime() == -1)
                    startPart();
                break;
            }
            case smTitle:
            case smExactTitle: {
                // In these two modes the marker item is kept, as the first item of the part it
                // opens. smTitle looks for the parameter anywhere in the title with regard to
                // case; smExactTitle wants the whole title.
                const bool marker = iMode == smTitle ? title.contains(iParameter) : title == iParameter;
                if (marker)
                    startPart();
                add(item.get());
                break;
            }
            case smTitleRemove:
            case smExactTitleRemove: {
                // Same test as above, but the marker is a mere separator and goes into no part.
                const bool marker = iMode == smTitleRemove ? title.contains(iParameter) : title == iParameter;
                if (marker)
                    startPart();
                else
                    add(item.get());
                break;
            }
            default:
                break;
            }
        }
    } catch (...) {
        // The read lock has to be released on failure too. oParts then holds the parts made so
        // far, so callers should not take it over after an exception.
        iPlaylist->EndRead();
        throw;
    }
    iPlaylist->EndRead();
}

// ---- reading nested playlist files

namespace {

// The files being read on this thread, outermost first. Nested reads stay on the thread that
// started the outer one, so a thread's own list sees every cycle.
thread_local QStringList tReadChain;

// Gives one spelling per file, so a cycle is recognised even when the second reference uses ".."
// or a symbolic link. canonicalFilePath is empty for a file that does not exist, hence the
// fallback to the cleaned absolute path.
QString CanonicalPlaylistPath(const QString& iFilename)
{
    const QFileInfo info(iFilename);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

// Registers the file for as long as the guard lives. If A includes B and B includes A, the third
// guard finds A in the list and throws with the chain "A → B → A". The depth check also stops long
// chains in which no file repeats.
TPlaylistFileReadGuard::TPlaylistFileReadGuard(IInstanceData* iInstance, const QString& iFilename)
{
    const QString path = CanonicalPlaylistPath(iFilename);
    const auto chain = [&path] { return (tReadChain + QStringList{path}).join(QStringLiteral(" \u2192 ")); };
    QString message;
    if (tReadChain.contains(path))
        message = QStringLiteral("Playlist file includes itself: %1").arg(chain());
    else if (tReadChain.size() >= kMaxPlaylistFileNesting)
        message = QStringLiteral("Playlist files nested deeper than %1 files: %2").arg(kMaxPlaylistFileNesting).arg(chain());
    if (!message.isEmpty()) {
        if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
            log->Log(lcError, message);
        // Thrown before the path is appended. The destructor does not run for a guard whose
        // constructor threw, so the list must not have grown yet.
        throw EPlaylistStorageError(message);
    }
    tReadChain.append(path);
}

// Removes the last path without comparing it, which is right as long as guards are plain locals:
// destroyed in reverse order, on the thread that made them.
TPlaylistFileReadGuard::~TPlaylistFileReadGuard() { tReadChain.removeLast(); }

QStringList TPlaylistFileReadGuard::Chain() { return tReadChain; }

// ---- importer base

void TBasePlaylistImporter::DeclareClass(TClassDecl& c) { c.TypeDescription("Playlist file import filter"); }

TBasePlaylistImporter::TBasePlaylistImporter(IInstanceData* iInstance) : TBasePlaylistStorage(iInstance)
{
    // FactoryOf is used here rather than StorageFactory so that an importer can be constructed
    // without a factory; the import tasks then keep their initial value.
    if (IFactory* factory = FactoryOf(iInstance))
        fFileImportTasks = factory->GetDefaultImportTasks();
}

TBasePlaylistImporter::~TBasePlaylistImporter() = default;

// The plain pointer is what lookups use, and the second field holds a reference to the same
// object. If CurrentItemLookup has already chosen a database for the current file, the new lookup
// takes effect after the next BeginFile.
void TBasePlaylistImporter::SetItemLookup(IItemLookup* iValue)
{
    fItemLookup = iValue;
    fItemLookupHold = Ref<IInterface>(iValue);
}

void TBasePlaylistImporter::SetFileImportTasks(const TFileImportTasks& iValue) { fFileImportTasks = iValue; }
void TBasePlaylistImporter::SetDefaultItemType(TPlaylistItemType iValue) { fDefaultItemType = iValue; }
void TBasePlaylistImporter::SetHourSplitMode(TPlaylistSplitMode iValue) { fHourSplitMode = iValue; }
void TBasePlaylistImporter::SetHourSplitParameter(const QString& iValue) { fHourSplitParameter = iValue; }
void TBasePlaylistImporter::SetBlockSplitMode(TPlaylistSplitMode iValue) { fBlockSplitMode = iValue; }
void TBasePlaylistImporter::SetBlockSplitParameter(const QString& iValue) { fBlockSplitParameter = iValue; }
void TBasePlaylistImporter::SetAudioFileFolder(const QString& iValue) { fAudioFileFolder = iValue; }

void TBasePlaylistImporter::SetAudioFileExtension(const QString& iValue)
{
    // "mp3" and ".mp3" both end up as ".mp3", because CreateFileItemEx appends the value as it is.
    // Empty stays empty and means that nothing is appended.
    fAudioFileExtension = !iValue.isEmpty() && !iValue.startsWith(u'.') ? u'.' + iValue : iValue;
}

// Reads a time slot from a file name without its extension. As isBlock, "2024-03-15-07-2" gives 15
// March 2024 plus 7/24 of a day and block 2. A name that does not fit returns false and leaves
// both outputs alone; a name that fits but holds an impossible date, such as month 13, throws.
bool TBasePlaylistImporter::FilenameToSlot(const QString& iFilename, TPlaylistImportStyle iStyle, TDateTime& oSlot,
                                           int& oBlock)
{
    static const QRegularExpression kDay(QStringLiteral("^((20)?(\\d\\d))-?(\\d\\d)-?(\\d\\d)$"));
    static const QRegularExpression kHour(QStringLiteral("^((20)?(\\d\\d))-?(\\d\\d)-?(\\d\\d)-?(\\d\\d)$"));
    static const QRegularExpression kBlock(QStringLiteral("^((20)?(\\d\\d))-?(\\d\\d)-?(\\d\\d)-?(\\d\\d)-(\\d+)$"));
    const QRegularExpression& pattern = iStyle == isDay ? kDay : iStyle == isHour ? kHour : kBlock;
    const QRegularExpressionMatch match = pattern.match(ExtractFileNameWithoutExt(iFilename));
    if (!match.hasMatch())
        return false;
    // Group 2 is the optional century. "240315" has none and becomes 2000 + 24. In "201215" the
    // leading 20 is first tried as the century, but then digits are missing, so the match falls
    // back to year 20, month 12, day 15.
    const int year = match.capturedLength(2) > 0 ? match.captured(1).toInt() : 2000 + match.captured(3).toInt();
    const int month = match.captured(4).toInt();
    const int day = match.captured(5).toInt();
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, day, date))
        throw EPlaylistStorageError(QStringLiteral("Invalid argument to date encode"));
    // Groups missing from the chosen pattern convert to 0, so a day name yields midnight and a
    // name without a block number yields block 0.
    oSlot = date + match.captured(6).toInt() / 24.0;
    oBlock = match.captured(7).toInt();
    return true;
}

// Has to run before a file is read: messages use the current file name, and clearing
// fCurrentDatabaseTried makes CurrentItemLookup choose the database afresh.
void TBasePlaylistImporter::BeginFile(const QString& iFilename)
{
    fCurrentFilename = iFilename;
    fCurrentDatabaseTried = false;
    fCurrentDatabase = nullptr;
    fCurrentItemDatabase = nullptr;
    // Options of the previous file's database never apply to another database.
    fAutoCreateErrorItem = false;
    fAutoCreateErrorItemFolder.clear();
    fCurrentContext.clear();
}

// Reached when a class declares the hour or block filter attribute but does not override this
// method.
Ref<IPlaylist> TBasePlaylistImporter::DoLoadPlaylistPart(const QString&, int, int, IProgressIndicator*)
{
    throw EPlaylistStorageError(QStringLiteral("This file type cannot deliver parts of a file"));
}

Ref<IPlaylist> TBasePlaylistImporter::LoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator)
{
    Ref<IProgressIndicator> progress(iProgressIndicator);
    EnsureProgressIndicator(progress);
    BeginFile(iFilename);
    // The guard lives until the importer returns, so playlist files opened from inside this one
    // see it in their chain.
    TPlaylistFileReadGuard guard(Instance(), iFilename);
    return DoLoadPlaylist(iFilename, progress.get());
}

void TBasePlaylistImporter::LoadPlaylistInto(IPlaylist* iPlaylist, const QString& iFilename,
                                             IProgressIndicator* iProgressIndicator)
{
    Ref<IProgressIndicator> progress(iProgressIndicator);
    EnsureProgressIndicator(progress);
    BeginFile(iFilename);
    TPlaylistFileReadGuard guard(Instance(), iFilename);
    DoLoadPlaylistInto(iPlaylist, iFilename, progress.get());
}

void TBasePlaylistImporter::DoLoadPlaylistInto(IPlaylist* iPlaylist, const QString& iFilename,
                                               IProgressIndicator* iProgressIndicator)
{
    // The file is read completely into a list of its own first. If reading throws, Assign is not
    // reached and iPlaylist keeps its content.
    Ref<IPlaylist> loaded = DoLoadPlaylist(iFilename, iProgressIndicator);
    // One update: observers of the playlist see the whole new content as one change.
    iPlaylist->Assign(loaded.get());
}

Ref<IPlaylist> TBasePlaylistImporter::LoadPlaylistHour(const QString& iFilename, int iHour,
                                                      IProgressIndicator* iProgressIndicator)
{
    Ref<IProgressIndicator> progress(iProgressIndicator);
    EnsureProgressIndicator(progress);
    BeginFile(iFilename);
    // In automatic mode the importer itself picks out the hour while reading, and nothing is
    // cached. The -1 stands for no particular block.
    if (fHourSplitMode == smAutomatic) {
        if (!SupportsHourFilter())
            throw EPlaylistStorageError(TranslateText("Automatic splitting of hours is not supported for this file type."));
        TPlaylistFileReadGuard guard(Instance(), iFilename);
        return DoLoadPlaylistPart(iFilename, iHour, -1, progress.get());
    }
    // The stamp is taken before reading: a file rewritten while it is read is read again next time.
    const TPlaylistFileStamp stamp = TPlaylistFileStamp::Of(iFilename);
    // The parts of the last file are kept, so asking for 24 hours of one day file reads and splits
    // it once. A different name, size or modification time leads to a new read.
    if (!(stamp == fLastHourFile)) {
        Ref<IPlaylist> whole;
        {
            TPlaylistFileReadGuard guard(Instance(), iFilename);
            whole = DoLoadPlaylist(iFilename, progress.get());
        }
        // Split into a local map and moved over afterwards, with the stamp set last: if reading or
        // splitting throws, the cached parts and their stamp still belong together.
        TPlaylistParts parts;
        SplitPlaylist(Instance(), whole.get(), fHourSplitMode, fHourSplitParameter, parts, 0);
        fLastHourParts = std::move(parts);
        fLastHourFile = stamp;
    }
    // An hour without a part yields a new empty playlist, not null.
    auto found = fLastHourParts.find(iHour);
    return found != fLastHourParts.end() ? found->second : NewPlaylist();
}

Ref<IPlaylist> TBasePlaylistImporter::LoadPlaylistBlock(const QString& iFilename, int iHour, int iBlock,
                                                       IProgressIndicator* iProgressIndicator)
{
    Ref<IProgressIndicator> progress(iProgressIndicator);
    EnsureProgressIndicator(progress);
    BeginFile(iFilename);
    if (fBlockSplitMode == smAutomatic) {
        if (!SupportsBlockFilter())
            throw EPlaylistStorageError(TranslateText("Automatic splitting of blocks is not supported for this file type."));
        TPlaylistFileReadGuard guard(Instance(), iFilename);
        return DoLoadPlaylistPart(iFilename, iHour, iBlock, progress.get());
    }
    const TPlaylistFileStamp stamp = TPlaylistFileStamp::Of(iFilename);
    // The hour belongs to the key, because the cached blocks were cut from that hour's list: block
    // 2 of hour 7 is not block 2 of hour 8.
    if (!(stamp == fLastBlockFile) || iHour != fLastProcessedHour) {
        Ref<IPlaylist> source;
        // LoadPlaylistHour takes its own guard for this file. A guard held around this call would
        // make it report the file as including itself.
        if (iHour != -1)
            source = LoadPlaylistHour(iFilename, iHour, progress.get());
        else {
            TPlaylistFileReadGuard guard(Instance(), iFilename);
            // Hour -1 means the file is not divided into hours, and blocks are counted through the
            // whole list.
            source = DoLoadPlaylist(iFilename, progress.get());
        }
        TPlaylistParts parts;
        // Blocks count from 1, while hours count from 0.
        SplitPlaylist(Instance(), source.get(), fBlockSplitMode, fBlockSplitParameter, parts, 1);
        fLastBlockParts = std::move(parts);
        fLastBlockFile = stamp;
        fLastProcessedHour = iHour;
    }
    auto found = fLastBlockParts.find(iBlock);
    return found != fLastBlockParts.end() ? found->second : NewPlaylist();
}

Ref<IPlaylistExporter> TBasePlaylistImporter::CreateExporter()
{
    // An importer class without an exporter attribute has no counterpart, and the caller gets an
    // empty reference.
    const QString exporter = StorageConfig().ExporterClassID;
    if (exporter.isEmpty())
        return {};
    return QueryRef<IPlaylistExporter>(StorageFactory(Instance())->CreateObjectByClassID(IID_IPlaylistExporter, exporter));
}

Ref<IPlaylist> TBasePlaylistImporter::NewPlaylist() { return StorageFactory(Instance())->CreatePlaylist(); }

Ref<IPlaylistItem> TBasePlaylistImporter::NewErrorItem(const QString& iMessage)
{
    Ref<IErrorPlaylistItem> error = StorageFactory(Instance())->CreateErrorPlaylistItem(iMessage);
    // The context tells where the item came from. Line-based imports set it for each line; after
    // BeginFile it is empty until an importer fills it.
    error->SetComment(fCurrentContext);
    return error;
}

Ref<IPlaylistItem> TBasePlaylistImporter::UnreadableEntryItem(int iIndex, const std::exception& iError,
                                                              const QString& iEntryText)
{
    const QString reason = StorageErrorMessage(iError);
    // The number is filled in first, then file name and reason together in one arg() call, so a
    // "%1" or "%3" inside the file name is not mistaken for a place marker.
    const QString message = QStringLiteral("Cannot read playlist entry %1 of \"%2\": %3").arg(iIndex).arg(fCurrentFilename, reason);
    fWarnings->Add(message);
    if (ISystemLog* log = Instance()->GetSystemLog())
        log->Log(lcWarning, message);
    Ref<IPlaylistItem> error = NewErrorItem(reason);
    // Replaces the comment NewErrorItem has just set, since the entry's own number and text say
    // more here than the current context.
    error->SetComment(fCurrentFilename + u'\r' + QStringLiteral("Entry %1").arg(iIndex) + u'\r' + iEntryText);
    return error;
}

// Chooses the database once per file and remembers the answer, even when it is null. A lookup
// given through SetItemLookup comes first, then the instance's databases. Callers must check for
// null.
IItemLookup* TBasePlaylistImporter::CurrentItemLookup()
{
    if (!fCurrentDatabaseTried) {
        fCurrentDatabase = fItemLookup;
        if (!fCurrentDatabase) {
            // The first enabled database of the instance, read under the list's lock.
            if (auto* instance = dynamic_cast<TInstanceData*>(Instance())) {
                if (IConfigObjectList* databases = instance->GetDatabases()) {
                    databases->BeginRead();
                    for (int i = 0; i < databases->GetCount() && !fCurrentDatabase; ++i) {
                        Ref<IConfigObject> database = databases->GetItem(i);
                        // An enabled database that does not offer IItemLookup leaves the pointer
                        // null, so the loop goes on to the next one.
                        if (database && database->GetEnabled())
                            fCurrentDatabase = dynamic_cast<IItemLookup*>(database.get());
                    }
                    databases->EndRead();
                }
            }
        }
        // A lookup need not be an item database. In that case, or without a lookup at all, this is
        // null and the options for placeholders stay off.
        fCurrentItemDatabase = dynamic_cast<IItemDatabase*>(fCurrentDatabase);
        if (fCurrentItemDatabase) {
            // Exactly "on"; any other spelling is off.
            fAutoCreateErrorItem = fCurrentItemDatabase->GetConfigValue(QStringLiteral("AutoCreateErrorItem"),
                                                                        QStringLiteral("off"))
                                   == QLatin1String("on");
            fAutoCreateErrorItemFolder =
                fCurrentItemDatabase->GetConfigValue(QStringLiteral("AutoCreateErrorItemFolder"), QString());
        }
        // Set last, so if reading the options throws, the next call tries again.
        fCurrentDatabaseTried = true;
    }
    return fCurrentDatabase;
}

// Kind 0 looks up an internal ID, 1 an external ID and any other value a general ID. A failure
// comes back as an error item plus a warning, not as an exception, and so does a missing database.
Ref<IPlaylistItem> TBasePlaylistImporter::LookupItem(const QString& iID, int iKind)
{
    try {
        // The call is also what fills fCurrentDatabase and the placeholder options used below.
        if (!CurrentItemLookup())
            throw EPlaylistStorageError(TranslateText("No active database connection found."));
        switch (iKind) {
        case 0:
            return fCurrentDatabase->LookupByInternalID(iID);
        case 1:
            try {
                return fCurrentDatabase->LookupByExternalID(iID);
            } catch (const std::exception& e) {
                if (!fAutoCreateErrorItem || !fCurrentItemDatabase)
                    throw;
                // The placeholder replaces the failed lookup and no warning is added. If storing
                // it throws, the outer handler takes over and returns an ordinary error item.
                return StoreErrorPlaceholder(iID, StorageErrorMessage(e));
            }
        default:
            return fCurrentDatabase->LookupByID(iID);
        }
    } catch (const std::exception& e) {
        const QString message = StorageErrorMessage(e);
        fWarnings->Add(message);
        return NewErrorItem(message);
    }
}

// Needs fCurrentItemDatabase, which LookupItem checks before calling.
Ref<IPlaylistItem> TBasePlaylistImporter::StoreErrorPlaceholder(const QString& iExternalID, const QString& iMessage)
{
    Ref<IPlaylistItem> placeholder = StorageFactory(Instance())->CreateErrorPlaylistItem(iMessage);
    placeholder->SetExternalID(iExternalID);
    placeholder->SetComment(fCurrentFilename + u'\r'
                            + FormatDateTimeEx(QStringLiteral("ddddd ttt"), true, Instance()->FakeNow()));
    placeholder->SetDatabase(fCurrentItemDatabase->GetDatabaseUniqueID());
    // External ID, comment and database are set beforehand, so AddPlaylistItem receives the
    // finished item; the ID it returns then ties the placeholder to its record.
    placeholder->SetDatabaseID(fCurrentItemDatabase->AddPlaylistItem(placeholder.get(), fAutoCreateErrorItemFolder));
    return placeholder;
}

Ref<IPlaylistItem> TBasePlaylistImporter::CreateFileItem(const QString& iFilename)
{
    return CreateFileItemEx(iFilename, fFileImportTasks);
}

Ref<IPlaylistItem> TBasePlaylistImporter::CreateFileItemEx(const QString& iFilename, const TFileImportTasks& iTasks)
{
    QString filename = iFilename;
    // The folder goes in front before the extension is looked at. With folder "/audio" and
    // extension ".mp3", "x/../news" becomes "/audio/news" and then "/audio/news.mp3", while
    // "news.wav" keeps its own extension.
    if (!fAudioFileFolder.isEmpty() && IsFolderRelativeName(filename))
        filename = QDir::cleanPath(QDir(fAudioFileFolder).filePath(filename));
    if (!fAudioFileExtension.isEmpty() && QFileInfo(filename).suffix().isEmpty())
        filename += fAudioFileExtension;
    // Passes the lookup set by the caller, not the database CurrentItemLookup would pick from the
    // instance.
    return StorageFactory(Instance())->CreatePlaylistItemFromFileWithDefaultType(filename, iTasks, fDefaultItemType,
                                                                                fItemLookup);
}

// For importers that want to go on after a file that cannot be used. The message is put in the
// title as well, so the entry explains itself in the list.
Ref<IPlaylistItem> TBasePlaylistImporter::FileItemOrError(const QString& iFilename, const TFileImportTasks& iTasks)
{
    try {
        return CreateFileItemEx(iFilename, iTasks);
    } catch (const std::exception& e) {
        const QString message = StorageErrorMessage(e);
        fWarnings->Add(message);
        Ref<IPlaylistItem> error = NewErrorItem(message);
        error->SetTitle(message);
        error->SetArtist(TranslateText("Error"));
        return error;
    }
}

// ---- line-based importers

QByteArray ReadPlaylistFileBytes(const QString& iFilename)
{
    QFile file(iFilename);
    if (!file.open(QIODevice::ReadOnly))
        throw EPlaylistStorageError(QStringLiteral("Cannot open file \"%1\". %2").arg(iFilename, file.errorString()));
    QByteArray bytes = file.readAll();
    // readAll reports no failure itself and returns what it got so far, so without this check a
    // broken read would pass for a shorter file.
    if (file.error() != QFileDevice::NoError)
        throw EPlaylistStorageError(QStringLiteral("Cannot read file \"%1\". %2").arg(iFilename, file.errorString()));
    return bytes;
}

QStringList TLineBasedPlaylistImporter::ReadLines(const QString& iFilename)
{
    return DecodeCueTextLines(ReadPlaylistFileBytes(iFilename));
}

// One importer can load several files, so the counters start afresh each time: hour 0, block 1,
// and -1 for "none seen yet".
void TLineBasedPlaylistImporter::ResetState(IPlaylist*, int, int)
{
    fLastHour = -1;
    fLastBlock = -1;
    fCurrentHour = 0;
    fCurrentBlock = 1;
    fHaveContent = false;
}

Ref<IPlaylist> TLineBasedPlaylistImporter::ImportLines(const QString& iFilename, int iHour, int iBlock,
                                                       IProgressIndicator* iProgressIndicator)
{
    Ref<IPlaylist> result = NewPlaylist();
    // Read outside the per-line handler: a file that cannot be opened fails the whole import,
    // whereas a bad line costs just that line.
    const QStringList lines = ReadLines(iFilename);
    ResetState(result.get(), iHour, iBlock);
    Ref<IProgressIndicatorAccess> task = iProgressIndicator->StartProgressWithCount(lines.size(), rmNumber);
    const QString now = FormatDateTimeEx(QStringLiteral("ddddd ttt"), true, Instance()->FakeNow());
    const QString contextPrefix = fCurrentFilename + u'\r' + now + u'\r';
    result->BeginUpdate();
    try {
        for (int i = 0; i < lines.size(); ++i) {
            const QString lineName = QStringLiteral("Line %1").arg(i);
            fCurrentContext = contextPrefix + lineName + u'\r' + lines[i];
            try {
                Ref<IProgressIndicator> child = task->CreateProgressIndicator(lineName, false, acNever);
                ProcessLine(i, lines[i], result.get(), iHour, iBlock, child.get());
            } catch (const std::exception& e) {
                // The error item takes the place of the failed line, after any items that line had
                // already added, and the loop goes on.
                result->Add(NewErrorItem(StorageErrorMessage(e)).get());
            }
        }
    } catch (...) {
        // Reached by exceptions not derived from std::exception, or when adding the error item
        // fails; the update must be closed before the exception leaves.
        result->EndUpdate();
        throw;
    }
    result->EndUpdate();
    return result;
}

Ref<IPlaylist> TLineBasedPlaylistImporter::DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator)
{
    // Passes -1 for hour and block, which asks for the whole file.
    return ImportLines(iFilename, -1, -1, iProgressIndicator);
}

Ref<IPlaylist> TLineBasedPlaylistImporter::DoLoadPlaylistPart(const QString& iFilename, int iHour, int iBlock,
                                                              IProgressIndicator* iProgressIndicator)
{
    // Hour and block go on to ResetState and to each ProcessLine call; the loop itself does no
    // filtering, so the derived class has to skip lines outside the wanted part.
    return ImportLines(iFilename, iHour, iBlock, iProgressIndicator);
}
