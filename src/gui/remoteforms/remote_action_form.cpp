/*
 * Adds a choice of remote to the options page inherited from the action dialog and links it to the
 * action's remote ID. The constructor filters the instance's remotes by the interface check it is
 * given; DoLoad and DoSave then translate between the stored ID and the position in the combo box.
 */
#include "gui/remoteforms/remote_action_form.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "remote/base/remote_action.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

void TBaseRemoteActionConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseRemoteActionConfigForm").Add<SupportsObjectAttribute>(&ObjectImplements<IRemoteAction>);
}

TBaseRemoteActionConfigForm::TBaseRemoteActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                         IInstanceData* iInstance, TSkinManager* iSkinManager,
                                                         TObjectInterfaceCheck iRemoteKind)
    : TBaseActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* options = Tabs()->findChild<QWidget*>(u"tsOptions"_s);
    auto* group = new QGroupBox(TranslateText("Remote"), options);
    group->setObjectName(u"gbRemote"_s);
    fRemote = new QComboBox(group);
    fRemote->setObjectName(u"cbRemote"_s);
    (new QVBoxLayout(group))->addWidget(fRemote);
    // Above the stretch that ends the page.
    if (auto* layout = qobject_cast<QBoxLayout*>(options ? options->layout() : nullptr))
        layout->insertWidget(std::max(0, layout->count() - 1), group);

    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    IRemoteController* remotes = instance ? instance->GetRemoteController() : nullptr;
    // One snapshot of the list, taken under its read lock.
    const QList<Ref<IInterface>> all = remotes ? remotes->ToArray() : QList<Ref<IInterface>>();
    // Both lists grow together, so entry i always stands for fRemotes[i]. With the kinds X, Y, X
    // and a check for X, the entries are "Remote 1" and "Remote 2", stored as 0 and 1. Without a
    // check no remote is accepted.
    for (const Ref<IInterface>& remote : all) {
        if (!iRemoteKind || !iRemoteKind(remote.get()))
            continue;
        fRemotes.append(remote);
        fRemote->addItem(TranslateText("Remote %d").replace(u"%d"_s, QString::number(fRemotes.size())));
    }
    // Guarantees at least one entry, which keeps the upper bound of the clamp in DoLoad from
    // falling below 0.
    if (fRemotes.isEmpty())
        fRemote->addItem(TranslateText("Default remote"));
}

void TBaseRemoteActionConfigForm::DoLoad()
{
    TBaseActionConfigForm::DoLoad();
    if (auto* action = dynamic_cast<IRemoteAction*>(Object().get()))
        fRemote->setCurrentIndex(std::clamp(int(action->GetRemoteID()), 0, fRemote->count() - 1));
}

void TBaseRemoteActionConfigForm::DoSave()
{
    TBaseActionConfigForm::DoSave();
    // A combo box without a selection reports -1, which is stored as 0.
    if (auto* action = dynamic_cast<IRemoteAction*>(Object().get()))
        action->SetRemoteID(std::max(0, fRemote->currentIndex()));
}
