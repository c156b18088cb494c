#pragma once
// An action that records its runs instead of doing anything, for tests whose events and triggers
// hold the program's own action list: each run is kept under the action's title with the default
// playlist it ran with. Action lists run copies of their actions in the background; a copy keeps
// the title, so the runs of the original are found under it.
#include "tools/actions/action.h"
#include "tools/actions/action_list.h"

#include <QtCore/QString>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace playouttest {

class TRecordedRuns {
public:
    static void Clear()
    {
        std::lock_guard lock(Lock());
        Runs().clear();
    }
    static void Add(const QString& iTitle, int iDefaultPlaylist)
    {
        std::lock_guard lock(Lock());
        Runs()[iTitle].push_back(iDefaultPlaylist);
    }
    // The default playlists of the runs of the actions titled iTitle so far, in order.
    static std::vector<int> Of(const QString& iTitle)
    {
        std::lock_guard lock(Lock());
        const auto found = Runs().find(iTitle);
        return found == Runs().end() ? std::vector<int> {} : found->second;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::map<QString, std::vector<int>>& Runs()
    {
        static std::map<QString, std::vector<int>> runs;
        return runs;
    }
};

class TRecordRunAction : public TBaseAction {
    SENDALON_CLASS(TRecordRunAction, TBaseAction)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TestRecordRun").Description("Record run"); }
    explicit TRecordRunAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

protected:
    ~TRecordRunAction() override = default;
    void DoExecute(int iDefaultPlaylist, int) override { TRecordedRuns::Add(GetTitle(), iDefaultPlaylist); }
};

// Puts a recording action titled iTitle into iList, which must be the program's action list.
inline void AddRecordingAction(IInstanceData* iInstance, IActionList* iList, const QString& iTitle)
{
    auto* actions = dynamic_cast<TActionList*>(iList);
    if (!actions)
        throw std::runtime_error("the actions are not the program's action list");
    Ref<TRecordRunAction> action = Create<TRecordRunAction>(iInstance);
    action->SetTitle(iTitle);
    actions->Add(static_cast<IAction*>(action.get()));
}

}  // namespace playouttest
