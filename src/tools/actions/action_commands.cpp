/*
 * Binds command texts to action lists and starts the lists whose text a remote sends. The
 * controller observes the remote controller from AfterConstruction until BeforeDestruction, and
 * HandleMessage compares each execute message with the commands, then hands every match to
 * ExecuteAsync, so the dispatch thread does not wait for actions. Commands and controller work
 * under one mutex, which the list borrows and must give back before the controller goes. The
 * active flag lives in the list and is copied down to the commands.
 */
#include "tools/actions/action_commands.h"

#include "app/remote/remote_controller.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText

using namespace Qt::Literals::StringLiterals;

// ---------------------------------------------------------------------------------------------
// TActionCommand

void TActionCommand::DeclareClass(TClassDecl& c)
{
    c.ID("TActionCommand")
        .Add<PersistentXMLNodeNameAttribute>(u"TActionCommand"_s)
        .Add<PersistencyUseClassNameAttribute>(false)
        .Queue(mqtNone)
        .ChangeMessage(MSG_NONE)
        .Add(PersistentFields<TActionCommand>());
}

void TActionCommand::DeclareFields(TFieldDecl<TActionCommand>& f)
{
    f.OnOff(&TActionCommand::fEnabled, "Enabled", true);
    f.String(&TActionCommand::fCommand, "Command", "");
    f.Serializable(&TActionCommand::fActions, "Actions", true);
}

TActionCommand::TActionCommand(IInstanceData* iInstance) : TSerializableObject(iInstance)
{
    // One object held twice: fActions keeps it alive, while fActionList is a plain pointer without
    // a reference, valid only as long as fActions holds this same list.
    Ref<TActionList> list = Create<TActionList>(iInstance);
    fActionList = list.get();
    fActions = QueryRef<ISerializable>(list);
}

TActionCommand::~TActionCommand() = default;

bool TActionCommand::GetEnabled() { return ReadField(fEnabled); }
void TActionCommand::SetEnabled(bool iValue) { WriteFieldDefault(fEnabled, iValue); }
bool TActionCommand::GetActive() { return ReadField(fActive); }
// Only stores the flag. HandleMessage asks the list's own flag and this command's Enabled, not
// this one.
void TActionCommand::SetActive(bool iValue) { WriteFieldDefault(fActive, iValue); }
QString TActionCommand::GetCaption() { return GetCommand(); }
Ref<IActionList> TActionCommand::GetActions() { return Ref<IActionList>(fActionList); }
QString TActionCommand::GetCommand() { return ReadField(fCommand); }
void TActionCommand::SetCommand(const QString& iValue) { WriteFieldDefault(fCommand, iValue); }

// ---------------------------------------------------------------------------------------------
// TActionCommandList

void TActionCommandList::DeclareClass(TClassDecl& c)
{
    c.ID("TActionCommandList").Add<PersistentXMLNodeNameAttribute>(u"TActionCommandList"_s);
}

TActionCommandList::TActionCommandList(IInstanceData* iInstance) : TSerializableList(iInstance, true) { }

TActionCommandList::~TActionCommandList() = default;

Ref<IActionCommand> TActionCommandList::GetItem(int iIndex) { return QueryRef<IActionCommand>(GetListItem(iIndex)); }

bool TActionCommandList::GetActive() { return ReadField(fActive); }

void TActionCommandList::SetActive(bool iValue)
{
    // The list's flag and those of its commands change inside one update scope.
    TUpdateScope update(*this);
    fActive = iValue;
    for (const Ref<IInterface>& item : ToArray())
        if (Ref<IActionCommand> command = QueryRef<IActionCommand>(item))
            command->SetActive(iValue);
}

Ref<ISerializable> TActionCommandList::CreateItemByClassName(const QList<Ref<IFactoryClass>>&, const QString&)
{
    // Both arguments are ignored: commands are stored without a class name, so there is nothing to
    // choose by.
    return QueryRef<ISerializable>(Create<TActionCommand>(Instance()));
}

void TActionCommandList::DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    // The list's flag overrides whatever the command brought along, so an active command put into
    // an inactive list becomes inactive.
    TSerializableList::DoAfterInsert(iItem, iMetadata, iIndex);
    if (auto* command = dynamic_cast<IActionCommand*>(iItem))
        command->SetActive(fActive);
}

// ---------------------------------------------------------------------------------------------
// TActionCommandController

void TActionCommandController::DeclareClass(TClassDecl& c)
{
    c.ID("ActionCommandController").Queue(mqtDefault).ChangeMessage(MSG_NONE);
}

TActionCommandController::TActionCommandController(IInstanceData* iInstance) : TUpdateObject(iInstance)
{
    fCommands = Create<TActionCommandList>(iInstance);
    // With the mutex shared, a scope taken on the controller covers the command list too;
    // GetCommandTexts relies on this.
    fCommands->SetSharedLock(ObjectMutex());
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance))
        fRemoteController = Ref<IRemoteController>(instance->GetRemoteController());
}

TActionCommandController::~TActionCommandController() = default;

void TActionCommandController::AfterConstruction()
{
    TUpdateObject::AfterConstruction();
    // Not done in the constructor, because messages can arrive on the dispatch thread once
    // observing starts and need the complete object.
    MessageQueue()->BeginObserve(fRemoteController.get());
}

void TActionCommandController::BeforeDestruction()
{
    // Observing ends before the wait below, so that new messages do not keep starting lists while
    // the running ones finish.
    if (MessageQueue())
        MessageQueue()->EndObserve(fRemoteController.get());
    TUpdateObject::BeforeDestruction();
    // The list may outlive the controller through another reference, so it must drop the
    // controller's mutex first.
    fCommands->SetSharedLock(nullptr);
    // The controller goes with the instance: background runs still going would act on an
    // instance that is being taken down. A run stuck longer is left to end on its own.
    if (!WaitForBackgroundActionRuns(kShutdownWait))
        if (ISystemLog* log = Instance()->GetSystemLog())
            log->Log(lcWarning, u"Action lists still running at shutdown"_s);
}

void TActionCommandController::LoadFromFile(const QString& iFileName) { fCommands->LoadFromFile(iFileName); }

QStringList TActionCommandController::GetCommandTexts()
{
    QStringList result;
    // Texts come in list order, with disabled commands and duplicates included.
    TReadScope read(*this);
    for (const Ref<IInterface>& item : fCommands->ToArray())
        if (Ref<IActionCommand> command = QueryRef<IActionCommand>(item))
            result << command->GetCommand();
    return result;
}

void TActionCommandController::HandleMessage(const TMessageRec& iMessage)
{
    TUpdateObject::HandleMessage(iMessage);
    if (iMessage.MessageType != MSG_EXECUTE || iMessage.Data.isEmpty() || !fCommands->GetActive())
        return;
    // The comparison below is exact and case-sensitive: "Jingle" does not match "jingle".
    const QString text = iMessage.Data.at(0).toString();
    // The loop does not stop at the first match. With commands A, B, A and the text A, the first
    // and third both start.
    for (const Ref<IInterface>& item : fCommands->ToArray()) {
        auto* command = dynamic_cast<TActionCommand*>(item.get());
        if (!command || !command->GetEnabled() || command->GetCommand() != text)
            continue;
        // Only a failure to copy the list or start its thread lands here; it is logged and the
        // remaining matches still start. Errors of the actions themselves are logged by the list
        // on its worker thread.
        try {
            command->GetActionList()->ExecuteAsync(0, 0);
        } catch (...) {
            if (ISystemLog* log = Instance()->GetSystemLog())
                log->Log(lcError, u"Action command %1 not run: %2"_s.arg(text, CurrentExceptionText()));
        }
    }
}

Ref<IActionCommandController> MakeActionCommandController(TInstanceData* iInstance)
{
    // The temporary from Create lives to the end of the expression, so the interface reference is
    // taken before it lets go.
    return Ref<IActionCommandController>(Create<TActionCommandController>(iInstance).get());
}
