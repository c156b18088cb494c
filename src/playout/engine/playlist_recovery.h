#pragma once
// Recovery copies of the playlists under playout. A studio that is killed (a crash, kill -9, a
// power cut) must not come back with its running list gone: while playout runs, each playlist's
// content is kept in "recovery<index>.qvp" in the configuration folder, written a moment after
// the last change (and at the latest a few seconds after the first unwritten one) on a thread of
// its own, whole or not at all (the playlist writer replaces the file in one rename). A clean stop
// removes the copies, so only a run that did not stop cleanly leaves one behind.
//
// Beside each copy, "recovery<index>.json" names the file the list was loaded from or saved to
// and whether it held changes not yet saved there; an untitled list has none.
//
// At the next start the engine puts each copy it finds into its playlist as it was: the same
// items with their IDs and their marks (played, skipped), the list's file name when it had one
// (untitled, unsaved content when not), the automation off; and says so in the system log: the
// operator decides when the station plays again. A recovered list that nobody changes is not
// written again. A copy that cannot be read is logged as an error and set aside under a name of
// its own ("recovery<index>.qvp.bad..."), so nothing is lost; its playlist starts empty.
#include "classes/model/interface.h"

#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class IInstanceData;
class IPlaybackControl;
class IPlaylist;
class TSimpleThread;

struct TPlaylistRecoverySettings {
    // A copy is written once the playlists have been quiet this long...
    std::chrono::milliseconds QuietDelay {1000};
    // ... or this long after the first change not yet written, whichever comes first.
    std::chrono::milliseconds MaxDelay {5000};
};

class TPlaylistRecovery {
public:
    // iControls by playlist index. Nothing is read or written until RecoverAtStart and Start.
    TPlaylistRecovery(IInstanceData* iInstance, std::vector<Ref<IPlaybackControl>> iControls,
                      const TPlaylistRecoverySettings& iSettings = {});
    // Stops the writer; the copies stay (see CleanStop).
    ~TPlaylistRecovery();
    TPlaylistRecovery(const TPlaylistRecovery&) = delete;
    TPlaylistRecovery& operator=(const TPlaylistRecovery&) = delete;

    // Takes every copy a previous run left into its playlist (main thread, before the playlists
    // are shown or played). Failures are logged, never raised.
    void RecoverAtStart();
    // Starts the writer thread ("PlaylistRecovery").
    void Start();
    // Some playlist changed; any thread, never blocks.
    void NoteChange();
    // Writes every playlist changed since its copy at once, on the writer's thread, and waits at
    // most iTimeoutMs for that round: for a run about to end without its orderly stop. A
    // playlist whose lock does not come within kLockWaitMs (an item of it opening) keeps its
    // copy. True when every copy is up to date; false without a writer. Any thread.
    bool WriteNow(int iTimeoutMs);
    // How long the writer waits for a playlist's lock before it leaves that playlist for its
    // next round: another thread may hold it for good, and the other playlists are not held up.
    static constexpr std::uint32_t kLockWaitMs = 500;
    // The writer stops (a copy being written is finished); the copies stay.
    void StopWriter();
    // The writer stops, the controls are let go and every copy is removed.
    void CleanStop();
    // True when playlist iIndex holds content recovered at this start.
    bool WasRecovered(int iIndex) const;

    // "recovery<index>.qvp" in the instance's configuration folder; empty without one.
    static QString RecoveryFilename(IInstanceData* iInstance, int iIndex);
    // "recovery<index>.json" beside it: where the list came from.
    static QString SourceFilename(IInstanceData* iInstance, int iIndex);

private:
    // What a copy and its source file hold: the content's hash (empty: no copy written by this
    // run), the list's file name and whether it held unsaved changes.
    struct TCopyState {
        QString Hash;
        QString Filename;
        bool Modified = false;
        bool operator==(const TCopyState&) const = default;
    };
    // Empty when the control's lock did not come within iLockWaitMs.
    std::optional<TCopyState> StateOf(std::size_t iIndex, Ref<IPlaylist>* oSnapshot, std::uint32_t iLockWaitMs);
    void TakeOver(std::size_t iIndex, IPlaylist* iLoaded);

    void WriterProc();
    // False when a playlist was not written: its lock did not come (oLeftHeld set) or its copy
    // failed (logged).
    bool WriteChanged(bool& oLeftHeld);
    void Log(int iCategory, const QString& iText);

    IInstanceData* const fInstance;
    std::vector<Ref<IPlaybackControl>> fControls;  // let go by CleanStop
    const TPlaylistRecoverySettings fSettings;
    std::vector<bool> fRecovered;
    // What each copy on disk holds, as written or taken over by this run.
    std::vector<TCopyState> fWritten;
    std::mutex fLock;  // guards the writer, the stop and the times below
    bool fDirty = false;
    std::chrono::steady_clock::time_point fFirstChange;
    std::chrono::steady_clock::time_point fLastChange;
    std::atomic<bool> fStopped {false};  // also read by the writer between files, without the lock
    // Rounds asked for by WriteNow and the last one the writer has been through (under fLock),
    // and whether that round wrote every playlist.
    std::condition_variable fRoundDone;
    std::uint64_t fRoundsAsked = 0;
    std::uint64_t fRoundsDone = 0;
    bool fLastRoundComplete = false;
    std::unique_ptr<TSimpleThread> fWriter;
};
