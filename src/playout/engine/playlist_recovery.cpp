#include "playout/engine/playlist_recovery.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/exception.h"
#include "classes/threads/mutex.h"
#include "classes/threads/simple_thread.h"
#include "playlistio/storage/playlist_files.h"
#include "playout/content/playlist_content.h"
#include "playout/control/playback_control.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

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

}  // namespace

TPlaylistRecovery::TPlaylistRecovery(IInstanceData* iInstance, std::vector<Ref<IPlaybackControl>> iControls,
                                     const TPlaylistRecoverySettings& iSettings)
    : fInstance(iInstance),
      fControls(std::move(iControls)),
      fSettings(iSettings),
      fRecovered(fControls.size(), false),
      fWrittenHash(fControls.size())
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
    writer.reset();
}

QString TPlaylistRecovery::RecoveryFilename(IInstanceData* iInstance, int iIndex)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    if (!instance || instance->GetConfigFolder().isEmpty())
        return {};
    return QDir(instance->GetConfigFolder()).filePath(u"recovery%1.qvp"_s.arg(iIndex));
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
        if (filename.isEmpty() || !QFileInfo::exists(filename))
            continue;
        IPlaybackControl* control = fControls[index].get();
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
            // Unsaved content of no file: the operator saves it where it belongs, and the
            // automation stays off until someone switches it on.
            control->ContentNew();
            control->SetAutomation(false);
            control->Append(loaded.get(), false);
            fRecovered[index] = true;
            fWrittenHash[index] = loaded->GetHash(0);
            Log(lcWarning,
                u"Playlist %1 recovered after an unclean stop: %2 items from \"%3\"; automation is off"_s.arg(
                    QString::number(index + 1), QString::number(loaded->GetCount()), filename));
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

void TPlaylistRecovery::WriterProc()
{
    while (!TSimpleThread::CurrentTerminated()) {
        bool due = false;
        bool waiting = false;
        {
            std::lock_guard lock(fLock);
            if (fDirty) {
                const auto now = std::chrono::steady_clock::now();
                due = now - fLastChange >= fSettings.QuietDelay || now - fFirstChange >= fSettings.MaxDelay;
                waiting = !due;
                if (due)
                    fDirty = false;
            }
        }
        if (due)
            WriteChanged();
        TSimpleThread::WaitForCurrentEvent(waiting ? kWriterTickMs : INFINITE_TIMEOUT);
    }
}

void TPlaylistRecovery::WriteChanged()
{
    for (std::size_t index = 0; index < fControls.size() && !fStopped; ++index) {
        const QString filename = RecoveryFilename(fInstance, int(index));
        try {
            // The assignment reads the control in one step under its read lock; the disk is
            // written without it, so the update cycle never waits for the write.
            Ref<IPlaylist> snapshot = CreateContentPlaylist(fInstance);
            snapshot->Assign(fControls[index].get());
            const QString hash = snapshot->GetHash(0);
            if (hash == fWrittenHash[index])
                continue;
            if (snapshot->GetCount() == 0) {
                // Nothing to recover: no copy, so a start after a crash loads the default list.
                if (QFileInfo::exists(filename) && !QFile::remove(filename))
                    throw Exception(u"Cannot remove \"%1\""_s.arg(filename));
            } else {
                SavePlaylistToFile(snapshot.get(), filename);
            }
            fWrittenHash[index] = hash;
        } catch (...) {
            // Tried again at the next change; the copy on disk is the last one written whole.
            Log(lcError, u"Playlist %1: the recovery copy \"%2\" cannot be written (%3)"_s.arg(
                             QString::number(index + 1), filename, CurrentExceptionText()));
        }
    }
}

void TPlaylistRecovery::CleanStop()
{
    StopWriter();
    for (std::size_t index = 0; index < fControls.size(); ++index) {
        const QString filename = RecoveryFilename(fInstance, int(index));
        if (!filename.isEmpty() && QFileInfo::exists(filename) && !QFile::remove(filename))
            Log(lcError, u"Playlist %1: the recovery copy \"%2\" cannot be removed"_s.arg(QString::number(index + 1),
                                                                                          filename));
    }
}
