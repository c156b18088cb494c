#pragma once
// The dialogs of the Ember+ family: one parameter rule, the list page of rules, the consumer
// remotes' dialog (generic and Lawo) with a monitor of parameter changes and a browsable tree of
// the device, and the provider remote's dialog.
//
// The consumer dialog edits a copy of the remote's rules that reaches the remote only on OK. A
// double-click on a parameter of the tree or on a monitored change opens the dialog of a new rule
// filled with its path and value; OK there adds the rule (and marks the monitored line). While
// the remote runs, the dialog shows the remote's own engine and tree, fed by its messages;
// otherwise "Enable Monitor" connects the dialog's own engine to the host and port of the edits,
// which walks only the root and what the operator opens. That connection is made and read on a
// thread of its own (TEmberMonitorLink); a failure unchecks the box and is shown.
//
// The provider's dialog says where the provider listens: consumers write without logging in, so
// an empty bind address keeps it on 127.0.0.1. GUI thread only.
#include "gui/config/list_page.h"
#include "gui/config/list_tree.h"
#include "gui/remoteforms/remote_config_forms.h"
#include "remote/emberplus/lawo_ember_plus_consumer_remote.h"

#include <QtCore/QAbstractTableModel>

#include <functional>
#include <memory>
#include <vector>

class IEmberPlusCommandList;
class QLabel;
class QListWidget;
class QTreeView;
class TEmberMonitorLink;
class TEmberPlusConsumer;
class TEmberTreeModel;

// One monitored change.
struct TEmberPlusMessage {
    QString Parameter;
    QString Value;
    // A rule was made from it.
    bool WasAdded = false;
};

// The rules: "Parameter", "?", "Value" and "Command".
class TEmberPlusCommandListTreeView : public TConfigObjectListTreeView {
public:
    TEmberPlusCommandListTreeView(IInstanceData* iInstance, QWidget* iParent = nullptr);

protected:
    void SetupHeader() override;
};

class TEditEmberPlusCommandsForm : public TConfigObjectListConfigPageForm {
    SENDALON_CLASS(TEditEmberPlusCommandsForm, TConfigObjectListConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    using TConfigObjectListConfigPageForm::TConfigObjectListConfigPageForm;
};

class TEmberPlusCommandConfigForm : public TBaseConfigForm {
    SENDALON_CLASS(TEmberPlusCommandConfigForm, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TEmberPlusCommandConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                TSkinManager* iSkinManager = nullptr);

    QLineEdit* Parameter() const { return fParameter; }
    QComboBox* ValueCondition() const { return fValueCondition; }
    QLineEdit* Value() const { return fValue; }
    QComboBox* Command() const { return fCommand; }

private:
    QLineEdit* fParameter;
    QComboBox* fValueCondition;
    QLineEdit* fValue;
    QComboBox* fCommand;
};

template <class TMessage>
class TRemoteMonitorModel;
using TEmberMonitorModel = TRemoteMonitorModel<TEmberPlusMessage>;

class TBaseEmberPlusConsumerRemoteConfigForm : public TBaseTCPRemoteConfigForm {
    SENDALON_CLASS(TBaseEmberPlusConsumerRemoteConfigForm, TBaseTCPRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseEmberPlusConsumerRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                           IInstanceData* iInstance, TSkinManager* iSkinManager = nullptr);
    ~TBaseEmberPlusConsumerRemoteConfigForm() override;

    // The monitor keeps this many lines before it drops the oldest (then one more comes).
    static constexpr int kMonitorLines = 100;

    QLineEdit* KeepaliveInterval() const { return fKeepaliveInterval; }
    QCheckBox* MonitorEnable() const { return fMonitorEnable; }
    QTreeView* Monitor() const { return fMonitor; }
    QTreeView* Tree() const { return fTree; }
    TEmberTreeModel* TreeModel() const { return fTreeModel; }
    TEditEmberPlusCommandsForm* CommandsPage() const { return fCommandsEditForm; }
    IEmberPlusCommandList* WorkingCommands() const { return fClonedCommands.get(); }
    const std::vector<TEmberPlusMessage>& MonitorMessages() const { return fMonitorMessages; }
    // Whether the running remote's engine is shown.
    bool SharedConsumer() const { return bool(fSharedConsumer); }

    // A rule from the parameter of the tree row, or the monitored line, as a double-click makes it.
    void CreateCommandFromTree(const QModelIndex& iIndex);
    void CreateCommandFromMonitor(int iRow);
    // How failures reach the operator (a message box by default).
    void SetMessageDisplay(std::function<void(const QString&)> iShow) { fShowMessage = std::move(iShow); }

protected:
    void DoLoad() override;
    void DoSave() override;
    void DoProcessMessage(const TMessageRec& iMessage) override;

private:
    void MonitorEnableClick();
    void StopMonitor();
    void MonitorFailed(const QString& iError);
    void TreeExpanded(const QModelIndex& iIndex);
    void AddMonitorMessage(const QString& iParameter, const QString& iValue);
    bool CreateCommand(const QString& iParameter, const QString& iValue);
    void ShowMessage(const QString& iText);

    Ref<IEmberPlusCommandList> fClonedCommands;
    TEditEmberPlusCommandsForm* fCommandsEditForm;
    std::vector<TEmberPlusMessage> fMonitorMessages;
    TEmberMonitorModel* fMonitorModel;
    bool fActiveAndEnabled = false;
    std::unique_ptr<TEmberPlusConsumer> fConfigConsumer;
    std::shared_ptr<TEmberPlusConsumer> fSharedConsumer;
    TUpdateObject* fObserved = nullptr;
    std::unique_ptr<TEmberMonitorLink> fLink;
    QLineEdit* fKeepaliveInterval;
    QCheckBox* fMonitorEnable;
    QTreeView* fMonitor;
    QTreeView* fTree;
    TEmberTreeModel* fTreeModel;
    std::function<void(const QString&)> fShowMessage;
};

class TEmberPlusConsumerRemoteConfigForm : public TBaseEmberPlusConsumerRemoteConfigForm {
    SENDALON_CLASS(TEmberPlusConsumerRemoteConfigForm, TBaseEmberPlusConsumerRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseEmberPlusConsumerRemoteConfigForm::TBaseEmberPlusConsumerRemoteConfigForm;
};

// Adds the console's product ID and, per player, its source name and options.
class TLawoEmberPlusConsumerRemoteConfigForm : public TBaseEmberPlusConsumerRemoteConfigForm {
    SENDALON_CLASS(TLawoEmberPlusConsumerRemoteConfigForm, TBaseEmberPlusConsumerRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TLawoEmberPlusConsumerRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                           IInstanceData* iInstance, TSkinManager* iSkinManager = nullptr);

    QComboBox* ProductID() const { return fProductID; }
    QLineEdit* PlayerSourceName() const { return fPlayerSourceName; }
    QListWidget* PlayerOptions() const { return fPlayerOptions; }
    const TLawoEmberPlusConsumerRemoteConfigData& ConfigCopy() const { return fConfig; }

protected:
    void DoLoad() override;
    void DoSave() override;
    void DoPlayerTabChange() override;

private:
    TLawoEmberPlusConsumerPlayerConfig* SelectedPlayerConfig();
    void PlayerSourceNameChange();
    void PlayerOptionsChange();

    TLawoEmberPlusConsumerRemoteConfigData fConfig;
    bool fShowingPlayer = false;
    QComboBox* fProductID;
    QLineEdit* fPlayerSourceName;
    QListWidget* fPlayerOptions;
};

// Adds "Settings" with "Read-only access" and the note where the provider listens.
class TEmberPlusProviderRemoteConfigForm : public TBaseTCPServerRemoteConfigForm {
    SENDALON_CLASS(TEmberPlusProviderRemoteConfigForm, TBaseTCPServerRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TEmberPlusProviderRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                       TSkinManager* iSkinManager = nullptr);

    QCheckBox* ReadOnly() const { return fReadOnly; }
    QLabel* BindNote() const { return fBindNote; }

private:
    void BindIPChange();

    QCheckBox* fReadOnly;
    QLabel* fBindNote;
};

// Makes the Ember+ dialogs known to the factory, so the remotes page and the rule list open them.
void RegisterEmberPlusConfigForms(IFactory* iFactory);
