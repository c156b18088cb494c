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
// back to the GUI (the clipboard, a confirmation, the focus) runs on the GUI thread afterwards.
#include "classes/model/interface.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <condition_variable>
#include <deque>
#include <functional>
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
    // Whether edits are waiting or under way. Any thread.
    bool Busy() const;
    // Edits made on the queue's thread so far (not those made at once). Any thread.
    int Deferred() const;

private:
    struct TJob {
        const char* What;
        std::function<void()> Run;
    };
    void Run();
    void DoPost(const char* iWhat, std::function<void(IPlaybackControl*)> iEdit, QObject* iGuard,
                std::function<void()> iThen, bool iMayRunNow);

    Ref<IPlaybackControl> fControl;
    mutable std::mutex fMutex;
    std::condition_variable fChanged;
    std::deque<TJob> fJobs;
    int fPending = 0;
    int fDeferred = 0;
    bool fStopping = false;
    std::thread fThread;
};
