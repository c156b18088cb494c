#include "playout/engine/playlist_recovery.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/system/save_file.h"
#include "classes/system/exception.h"
#include "classes/threads/mutex.h"
#include "classes/threads/simple_thread.h"
#include "classes/model/update_object.h"
#include "playlistio/storage/playlist_files.h"
#include "playout/content/playlist_content.h"
#include "playout/control/playback_control.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// The writer looks at the clock at least this often while something waits to be written.
constexpr std::uint32_t kWriterTickMs = 100;

// A name beside the unreadable copy that no earlier unreadable copy has taken.
QString SetAsideName(const QString& iFilename)
{
    QString name = iFilename + u".bad"_s;
    if (QFileInfo::exists(name))
        name += u"-"_s + QDateTime::currentDateTime().toString(u"yyyyMMdd-hhmmss-zzz"_s);
    return name;
}

// The source file beside a copy: the list's file name and whether it held unsaved changes.
struct TSource {
    QString Filename;
    bool Modified = true;
};

// What the source file says; an untitled list with unsaved content when there is none or it
// cannot be read (the copy itself is what must not be lost).
TSource ReadSource(const QString& iPath)
{
    QFile file(iPath);
    if (iPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    return {object.value(u"Filename"_s).toString(), object.value(u"Modified"_s).toBool(true)};
}

void RemoveFile(const QString& iPath)
{
    if (!iPath.isEmpty() && QFileInfo::exists(iPath) && !QFile::remove(iPath))
        throw Exception(u"Cannot remove \"%1\""_s.arg(iPath));
}

}  // namespace

TPlaylistRecovery::TPlaylistRecovery(IInstanceData* iInstance, std::vector<Ref<IPlaybackControl>> iControls,
                                     const TPlaylistRecoverySettings& iSettings)
    : fInstance(iInstance),
      fControls(std::move(iControls)),
      fSettings(iSettings),
      fRecovered(fControls.size(), false),
      fWritten(fControls.size())
{
}

TPlaylistRecovery::~TPlaylistRecovery() { StopWriter(); }

void TPlaylistRecovery::StopWriter()
{
    // Taken out under the lock, so a change noted on another thread meanwhile either signals
    // the writer before it goes or finds it gone; joined without the lock, which it takes.
    std::unique_ptr<TSimpleThread> writer;
    {
        std::lock_guard lock(fLock);
        fStopped = true;
        writer = std::move(fWriter);
    }
    fRoundDone.notify_all();
    writer.reset();
}

QString TPlaylistRecovery::RecoveryFilename(IInstanceData* iInstance, int iIndex)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    if (!instance || instance->GetConfigFolder().isEmpty())
        return {};
    return QDir(instance->GetConfigFolder()).filePath(u"recovery%1.qvp"_s.arg(iIndex));
}

QString TPlaylistRecovery::SourceFilename(IInstanceData* iInstance, int iIndex)
{
    const QString copy = RecoveryFilename(iInstance, iIndex);
    return copy.isEmpty() ? QString() : copy.chopped(4) + u".json"_s;
}

std::optional<TPlaylistRecovery::TCopyState> TPlaylistRecovery::StateOf(std::size_t iIndex, Ref<IPlaylist>* oSnapshot,
                                                                       std::uint32_t iLockWaitMs)
{
    IPlaybackControl* control = fControls[iIndex].get();
    // The control is read in one step under its read lock, taken only when it comes in time;
    // the disk is written without it, so the update cycle never waits for the write.
    auto* lockable = dynamic_cast<TUpdateObject*>(control);
    if (lockable && !lockable->TryBeginRead(iLockWaitMs))
        return std::nullopt;
    struct TRelease {
        TUpdateObject* Object;
        ~TRelease()
        {
            if (Object)
                Object->EndRead();
        }
    } release {lockable};
    Ref<IPlaylist> snapshot = CreateContentPlaylist(fInstance);
    snapshot->Assign(control);
    TCopyState state;
    state.Hash = snapshot->GetHash(0);
    state.Filename = control->GetCurrentPlaylistFilename();
    state.Modified = control->GetContentInfo()->GetStatusFlags().Contains(pcsfModifiedLocally);
    if (oSnapshot)
        *oSnapshot = snapshot;
    return state;
}

void TPlaylistRecovery::TakeOver(std::size_t iIndex, IPlaylist* iLoaded)
{
    IPlaybackControl* control = fControls[iIndex].get();
    const TSource source = ReadSource(SourceFilename(fInstance, int(iIndex)));
    control->SetAutomation(false);
    if (source.Filename.isEmpty()) {
        // Unsaved content of no file: the operator saves it where it belongs.
        control->ContentNew();
        control->Append(iLoaded, true);
    } else {
        // The list of its file again, with the marks and IDs it had; an importer of the file's
        // kind gives it the exporter that saves it there.
        Ref<IPlaylistImporter> importer;
        try {
            importer = FindPlaylistImporterForFile(fInstance, source.Filename);
        } catch (...) {
            // A file no importer reads can still name the list; saving asks for another name.
        }
        control->ContentLoadFileData(source.Filename, importer.get(), iLoaded);
    }
    if (source.Modified || source.Filename.isEmpty())
        control->GetContentInfo()->SetStatusFlags(TPlaylistContentStatusFlags {pcsfModifiedLocally});
    // What the control now holds is what is on disk: until it changes, nothing is written.
    fWritten[iIndex] = *StateOf(iIndex, nullptr, INFINITE_TIMEOUT);
}

void TPlaylistRecovery::Log(int iCategory, const QString& iText)
{
    if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
        log->Log(TLogCategory(iCategory), iText);
}

void TPlaylistRecovery::RecoverAtStart()
{
    for (std::size_t index = 0; index < fControls.size(); ++index) {
        const QString filename = RecoveryFilename(fInstance, int(index));
        if (filename.isEmpty() || !QFileInfo::exists(filename)) {
            // A source file without its copy is what a run that failed between the two left.
            QFile::remove(SourceFilename(fInstance, int(index)));
            continue;
        }
        Ref<IPlaylist> loaded;
        try {
            loaded = CreateContentPlaylist(fInstance);
            LoadPlaylistFromFile(loaded.get(), filename);
        } catch (...) {
            const QString error = CurrentExceptionText();
            const QString aside = SetAsideName(filename);
            const bool moved = QFile::rename(filename, aside);
            Log(lcError, moved ? u"Playlist %1: the recovery copy \"%2\" cannot be read (%3); it is kept as \"%4\""_s.arg(
                                     QString::number(index + 1), filename, error, aside)
                               : u"Playlist %1: the recovery copy \"%2\" cannot be read (%3)"_s.arg(
                                     QString::number(index + 1), filename, error));
            continue;
        }
        if (loaded->GetCount() == 0)
            continue;
        try {
            // The automation stays off until someone switches it on.
            TakeOver(index, loaded.get());
            fRecovered[index] = true;
            const QString listFile = fControls[index]->GetCurrentPlaylistFilename();
            Log(lcWarning,
                u"Playlist %1 recovered after an unclean stop: %2 items from \"%3\"%4; automation is off"_s.arg(
                    QString::number(index + 1), QString::number(loaded->GetCount()), filename,
                    listFile.isEmpty() ? QString() : u" (the list of \"%1\")"_s.arg(listFile)));
        } catch (...) {
            Log(lcError, u"Playlist %1: the recovery copy \"%2\" cannot be taken over (%3)"_s.arg(
                             QString::number(index + 1), filename, CurrentExceptionText()));
        }
    }
}

bool TPlaylistRecovery::WasRecovered(int iIndex) const
{
    return iIndex >= 0 && std::size_t(iIndex) < fRecovered.size() && fRecovered[std::size_t(iIndex)];
}

void TPlaylistRecovery::Start()
{
    // Without a configuration folder on disk there is nowhere to keep a copy (instances made
    // only in memory).
    const QString filename = fControls.empty() ? QString() : RecoveryFilename(fInstance, 0);
    if (filename.isEmpty() || !QFileInfo(filename).absoluteDir().exists())
        return;
    std::lock_guard lock(fLock);
    if (fWriter || fStopped)
        return;
    fWriter = std::make_unique<TSimpleThread>(true, [this] { WriterProc(); }, u"PlaylistRecovery"_s);
    fWriter->Start();
}

void TPlaylistRecovery::NoteChange()
{
    std::lock_guard lock(fLock);
    if (fStopped || !fWriter)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!fDirty)
        fFirstChange = now;
    fDirty = true;
    fLastChange = now;
    fWriter->SignalEvent();
}

bool TPlaylistRecovery::WriteNow(int iTimeoutMs)
{
    std::unique_lock lock(fLock);
    if (fStopped || !fWriter)
        return false;
    const std::uint64_t round = ++fRoundsAsked;
    fWriter->SignalEvent();
    const bool done = fRoundDone.wait_for(lock, std::chrono::milliseconds(std::max(iTimeoutMs, 0)),
                                          [&] { return fRoundsDone >= round || fStopped; });
    return done && fRoundsDone >= round && fLastRoundComplete;
}

void TPlaylistRecovery::WriterProc()
{
    while (!TSimpleThread::CurrentTerminated()) {
        bool due = false;
        bool waiting = false;
        std::uint64_t asked = 0;
        {
            std::lock_guard lock(fLock);
            asked = fRoundsAsked;
            // A round asked for is made at once, whether anything changed or not.
            const bool now = asked > fRoundsDone;
            if (fDirty || now) {
                const auto time = std::chrono::steady_clock::now();
                due = now || time - fLastChange >= fSettings.QuietDelay || time - fFirstChange >= fSettings.MaxDelay;
                waiting = !due;
                if (due)
                    fDirty = false;
            }
        }
        if (due) {
            bool leftHeld = false;
            const bool complete = WriteChanged(leftHeld);
            std::lock_guard lock(fLock);
            if (leftHeld) {
                // A playlist whose lock did not come is tried again once the others have been
                // quiet for a while: its holder may keep it for long.
                const auto time = std::chrono::steady_clock::now();
                if (!fDirty)
                    fFirstChange = time;
                fDirty = true;
                fLastChange = time;
                waiting = true;
            }
            fRoundsDone = std::max(fRoundsDone, asked);
            fLastRoundComplete = complete;
            fRoundDone.notify_all();
        }
        TSimpleThread::WaitForCurrentEvent(waiting ? kWriterTickMs : INFINITE_TIMEOUT);
    }
}

bool TPlaylistRecovery::WriteChanged(bool& oLeftHeld)
{
    bool complete = true;
    for (std::size_t index = 0; index < fControls.size() && !fStopped; ++index) {
        const QString filename = RecoveryFilename(fInstance, int(index));
        const QString sourceFilename = SourceFilename(fInstance, int(index));
        try {
            Ref<IPlaylist> snapshot;
            const std::optional<TCopyState> read = StateOf(index, &snapshot, kLockWaitMs);
            if (!read) {
                complete = false;
                oLeftHeld = true;
                continue;
            }
            const TCopyState& state = *read;
            if (state == fWritten[index])
                continue;
            if (snapshot->GetCount() == 0) {
                // Nothing to recover: no copy, so a start after a crash loads the default list.
                RemoveFile(filename);
                RemoveFile(sourceFilename);
                // Neither file is left: the list's next items write both again.
                fWritten[index] = TCopyState {state.Hash, QString(), false};
                continue;
            } else {
                // The copy first: should the source file then fail, the content is safe.
                if (state.Hash != fWritten[index].Hash)
                    SavePlaylistToFile(snapshot.get(), filename);
                if (state.Filename.isEmpty()) {
                    RemoveFile(sourceFilename);
                } else if (state.Filename != fWritten[index].Filename || state.Modified != fWritten[index].Modified) {
                    // Only what it holds: an edit of the items alone leaves the source file as it is.
                    QJsonObject source;
                    source.insert(u"Filename"_s, state.Filename);
                    source.insert(u"Modified"_s, state.Modified);
                    QString error;
                    if (!SaveFileBytes(sourceFilename, QJsonDocument(source).toJson(), error))
                        throw Exception(u"Cannot write \"%1\": %2"_s.arg(sourceFilename, error));
                }
            }
            fWritten[index] = state;
        } catch (...) {
            // Tried again at the next change; the copy on disk is the last one written whole.
            complete = false;
            Log(lcError, u"Playlist %1: the recovery copy \"%2\" cannot be written (%3)"_s.arg(
                             QString::number(index + 1), filename, CurrentExceptionText()));
        }
    }
    return complete && !fStopped;
}

void TPlaylistRecovery::CleanStop()
{
    StopWriter();
    // Let go first: a control's end that hangs must find its copy still there.
    const std::size_t count = fControls.size();
    fControls.clear();
    for (std::size_t index = 0; index < count; ++index) {
        for (const QString& filename : {RecoveryFilename(fInstance, int(index)), SourceFilename(fInstance, int(index))})
            if (!filename.isEmpty() && QFileInfo::exists(filename) && !QFile::remove(filename))
                Log(lcError, u"Playlist %1: the recovery copy \"%2\" cannot be removed"_s.arg(
                                 QString::number(index + 1), filename));
    }
}
