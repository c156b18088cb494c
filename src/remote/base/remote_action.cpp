/*
 * Stores an action's remote position under "RemoteID" and fetches the controller whose list that
 * position is counted in.
 */
#include "remote/base/remote_action.h"

#include "app/instance/instance.h"
#include "classes/persist/field_table.h"

void TBaseRemoteAction::DeclareClass(TClassDecl& c)
{
    c.Add(PersistentFields<TBaseRemoteAction>());
}

void TBaseRemoteAction::DeclareFields(TFieldDecl<TBaseRemoteAction>& f)
{
    f.Integer(&TBaseRemoteAction::fRemoteID, "RemoteID", 0);
}

TBaseRemoteAction::TBaseRemoteAction(IInstanceData* iInstance) : TBaseAction(iInstance) {}

TBaseRemoteAction::~TBaseRemoteAction() = default;

IRemoteController* RemoteControllerOf(IInstanceData* iInstance)
{
    // Null or another kind of instance data makes the cast yield null, so it ends in the same
    // exception as an instance without a controller.
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    IRemoteController* controller = instance ? instance->GetRemoteController() : nullptr;
    if (!controller)
        throw Exception(QStringLiteral("No remote controller"));
    return controller;
}
