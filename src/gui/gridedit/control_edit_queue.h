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
#include "classes/model/interface.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class IPlaybackControl;

class TControlEditQueue {
public:
    // iControl outlives the queue's last edit (each edit holds a reference of it).
    explicit TControlEditQueue(IPlaybackControl* iControl);
    // Edits still queued are made first: the operator asked for them.
    ~TControlEditQueue();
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
    // Whether edits are waiting, under way, or have not handed back yet. Any thread.
    bool Busy() const;

private:
    enum class TKind { Edit, QueuedEdit, Read };
    void Run();
    void DoPost(const char* iWhat, std::function<void(IPlaybackControl*)> iStep, QObject* iGuard,
                std::function<void()> iThen, TKind iKind);

    Ref<IPlaybackControl> fControl;
    // Shared with the hand-backs posted to the GUI thread, which may come after the queue went.
    const std::shared_ptr<std::atomic<int>> fPending = std::make_shared<std::atomic<int>>(0);
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::deque<std::function<void()>> fJobs;
    bool fStopping = false;
    std::thread fThread;
};
