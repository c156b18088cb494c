#pragma once
// Puts a skin manager on the instance's command road: "SKIN RELOAD" and the "DARKMODE" commands
// reach it as execute messages on a message thread of its own, since a reload reads the skin
// file and must not hold up the GUI thread. Widgets hear of the change through the manager's
// listeners, which queue their repaint onto the GUI thread.
#include <memory>

class IInstanceData;
class IRemoteController;
class TMessageQueue;
class TSkinManager;

class TSkinCommandFollower {
public:
    // Observes iRemote (nothing when null) for as long as the follower lives.
    TSkinCommandFollower(IInstanceData* iInstance, IRemoteController* iRemote, TSkinManager* iManager);
    ~TSkinCommandFollower();
    TSkinCommandFollower(const TSkinCommandFollower&) = delete;
    TSkinCommandFollower& operator=(const TSkinCommandFollower&) = delete;

private:
    IRemoteController* fRemote;
    TSkinManager* fManager;
    std::unique_ptr<TMessageQueue> fQueue;
};
