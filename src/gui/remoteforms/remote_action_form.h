#pragma once
// The base of the dialogs of actions that address one remote of a family (IRemoteAction): on the
// shared "Options" page, the group "Remote" offers "Remote 1", "Remote 2"... for the remotes of
// the family's kind in the order of the remote list, whatever other remotes lie between them;
// the action's "RemoteID" is the chosen entry's position (from 0). Without any remote of the
// kind the single entry "Default remote" stands for position 0. A stored position below 0 shows
// the first entry, one beyond the list the last. A family's dialog passes the check of its
// remotes' interface (ObjectImplements<IMyRemote>). GUI thread only.
#include "gui/config/action_dialog.h"

class QComboBox;

class TBaseRemoteActionConfigForm : public TBaseActionConfigForm {
    SENDALON_CLASS(TBaseRemoteActionConfigForm, TBaseActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseRemoteActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                TSkinManager* iSkinManager, TObjectInterfaceCheck iRemoteKind);

    QComboBox* Remote() const { return fRemote; }
    // The remotes the entries stand for, in their order (none with only "Default remote").
    const QList<Ref<IInterface>>& Remotes() const { return fRemotes; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    QComboBox* fRemote;
    QList<Ref<IInterface>> fRemotes;
};
