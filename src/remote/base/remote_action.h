#pragma once
// The base of the actions that address one configured remote of a console family (the DHD
// actions, and later the other families'): the action stores the position of its remote among
// the remotes of the family's kind, counted from 0 in the order of the remote list, whatever
// other remotes lie between them. The remote is found by interface when the action runs, never
// kept: a remote added, removed or reordered meanwhile is seen at the next run.
#include "app/remote/remote_controller.h"
#include "tools/actions/action.h"

inline constexpr QUuid IID_IRemoteAction{0x3697FF73, 0x14C8, 0x459F, 0x9F, 0x98, 0x75, 0x5B, 0x91, 0x82, 0x8E, 0x84};

class IRemoteAction : public virtual IAction {
public:
    virtual std::int32_t GetRemoteID() = 0;
    virtual void SetRemoteID(std::int32_t iValue) = 0;
};

// The iRemoteID-th remote (from 0) of iInstance's remote list that supports I; EListError "No
// such item" when there are not that many (none at all included), "No remote controller" without
// one. Any thread.
template <class I>
Ref<I> FindRemoteByPosition(IInstanceData* iInstance, int iRemoteID);

class TBaseRemoteAction : public TBaseAction, public virtual IRemoteAction {
    SENDALON_CLASS(TBaseRemoteAction, TBaseAction)
public:
    // Adds "RemoteID" (default 0) to the action's stored fields.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseRemoteAction>& f);
    explicit TBaseRemoteAction(IInstanceData* iInstance);

    std::int32_t GetRemoteID() override { return ReadField(fRemoteID); }
    void SetRemoteID(std::int32_t iValue) override { WriteFieldDefault(fRemoteID, iValue); }

protected:
    ~TBaseRemoteAction() override;

    // This action's remote of the family's interface I, by the rule above.
    template <class I>
    Ref<I> FindRemote()
    {
        return FindRemoteByPosition<I>(Instance(), GetRemoteID());
    }

private:
    std::int32_t fRemoteID = 0;
};

// ---------------------------------------------------------------------------------------------

IRemoteController* RemoteControllerOf(IInstanceData* iInstance);

template <class I>
Ref<I> FindRemoteByPosition(IInstanceData* iInstance, int iRemoteID)
{
    IRemoteController* controller = RemoteControllerOf(iInstance);
    return controller->template FindItemByGUID<I>(iRemoteID);
}
