#pragma once
// The edits a playlist window makes to its playback control, in the order the operator made
// them, away from the GUI thread whenever they could make it wait.
//
// The control's lock is held by its automation while an item opens (a slow share holds it for
// seconds), and an edit while automation stands may itself open the next item in the calling
// thread. So an edit runs on the GUI thread only when neither can happen: nothing queued before
// it, automation off in the control's published state, and the control's lock free this very
// moment (taken without waiting). Otherwise it goes to the queue's own thread, one edit after
// the other; the grid follows the rows the feed reads after each change. What an edit hands
// back to the GUI (the clipboard, a confirmation, the focus) runs on the GUI thread afterwards,
// and an edit counts as waiting until then: what a later edit hands back never comes first.
//
// Closing the window never waits long for an edit: one under way is waited for a few seconds
// (an open on a share that stopped answering may hold it for minutes), then the queue's thread
// is handed on to the process, which makes it and the edits queued after it (the operator asked
// for them), says so in the log and hands nothing back to the window that has gone. The studio
// waits for such edits before the instance goes (WaitForClosedPlaylistEdits).
#include "classes/model/interface.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class IPlaybackControl;

class TControlEditQueue {
public:
    // iControl outlives the queue's last edit (each edit holds a reference of it).
    explicit TControlEditQueue(IPlaybackControl* iControl);
    // Waits at most kCloseWaitMs for the edits still queued; what is left then goes on in the
    // background (see above) and the log says so.
    ~TControlEditQueue();
    static constexpr int kCloseWaitMs = 3000;
    TControlEditQueue(const TControlEditQueue&) = delete;
    TControlEditQueue& operator=(const TControlEditQueue&) = delete;

    // Makes iEdit (under one update of the control) now or on the queue's thread, then iThen on
    // the GUI thread while iGuard still lives (a null guard: always). iWhat names the edit in
    // the log when it fails. GUI thread.
    void Post(const char* iWhat, std::function<void(IPlaybackControl*)> iEdit, QObject* iGuard = nullptr,
              std::function<void()> iThen = {});
    // As Post, always on the queue's thread: for what opens items (automation switched on, a
    // player loaded), which the GUI thread never waits for.
    void PostQueued(const char* iWhat, std::function<void(IPlaybackControl*)> iEdit, QObject* iGuard = nullptr,
                    std::function<void()> iThen = {});
    // As Post for what only reads the control (under a read level): at once when no edit waits
    // and the lock is free this moment, whether automation stands or not; else after the edits
    // before it.
    void Read(const char* iWhat, std::function<void(IPlaybackControl*)> iRead, QObject* iGuard = nullptr,
              std::function<void()> iThen = {});
    // For a caller that must answer at once (a list asking for the items of a drop): iRead runs
    // now under a read level when no edit waits and the lock is free this moment, and true comes
    // back; otherwise nothing is read and false comes back. GUI thread.
    bool ReadNow(const std::function<void(IPlaybackControl*)>& iRead);
    // Whether edits are waiting, under way, or have not handed back yet. Any thread.
    bool Busy() const;
    // What the edit under way and the ones queued after it are called, in order. Any thread.
    QStringList Unfinished() const;

private:
    friend bool WaitForClosedPlaylistEdits(int iTimeoutMs);
    enum class TKind { Edit, QueuedEdit, Read };
    struct TState;
    static void Run(const std::shared_ptr<TState>& iState);
    void DoPost(const char* iWhat, std::function<void(IPlaybackControl*)> iStep, QObject* iGuard,
                std::function<void()> iThen, TKind iKind);

    Ref<IPlaybackControl> fControl;
    // Shared with the hand-backs posted to the GUI thread, which may come after the queue went.
    const std::shared_ptr<std::atomic<int>> fPending = std::make_shared<std::atomic<int>>(0);
    // Shared with the queue's thread, which outlives the queue when a close did not wait for it.
    const std::shared_ptr<TState> fState;
    std::thread fThread;
};

// Waits at most iTimeoutMs (-1: for ever) for the edits of closed windows that were still being
// made; when time is up, the ones not started yet are not made and each is named in the log (the
// instance they use is about to go). False when edits were left. GUI thread, at the studio's end.
bool WaitForClosedPlaylistEdits(int iTimeoutMs);
