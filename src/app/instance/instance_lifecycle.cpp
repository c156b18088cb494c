// The instance's life after construction: loading the modules and the configured lists, the
// start-up and shutdown broadcasts, and the orderly take-down that breaks the reference cycle
// between the instance and its modules.
#include "app/instance/instance.h"

#include "app/filemanager/file_manager.h"
#include "app/instance/database_intf.h"
#include "app/factory/module_registry.h"
#include "app/syslog/log_interfaces.h"
#include "app/remote/queue_wrappers.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "classes/configobj/config_object_list.h"
#include "classes/config/config_values.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"

#include <QtCore/QFileInfo>

namespace {

// Hands the configured multi-sections to a list, when the list exists.
void LoadMultiSections(IConfiguration* iConfig, IConfigObjectList* iList, const QString& iCategory,
                       const QString& iPrefix)
{
    if (!iList)
        return;
    Ref<IConfigValuesList> values = iConfig->ReadMultiSectionValues(iCategory, iPrefix);
    iList->SetConfig(values.get());
}

void ClearList(IConfigObjectList* iList)
{
    if (!iList)
        return;
    for (int index = iList->GetCount() - 1; index >= 0; --index)
        iList->Delete(index);
}

}  // namespace

void TInstanceData::Initialize()
{
    for (TModuleClass moduleClass : GetModuleClasses()) {
        TCreateInstanceProc create = moduleClass ? moduleClass->CreateProc() : nullptr;
        if (!create)
            throw EModuleError(QStringLiteral("Module class %1 cannot be created")
                                   .arg(moduleClass ? moduleClass->Name() : QStringLiteral("(none)")));
        Ref<IModule> module = QueryRef<IModule>(create(this).get());
        if (!module)
            throw EModuleError(QStringLiteral("Class %1 is no module").arg(moduleClass->Name()));
        Log(TLogCategory::lcStatus, QStringLiteral("Loading module %1...").arg(module->GetObjectClassID()));
        fModules->Add(module.get());
    }
    for (int index = 0; index < fModules->GetCount(); ++index)
        fModules->GetItem(index)->InitializeClasses(fFactory.get());
    for (int index = 0; index < fModules->GetCount(); ++index)
        fModules->GetItem(index)->Initialize();

    {
        std::lock_guard lock(fMutex);
        LoadConfiguredLists();
        fMessageQueue->BeginObserve(fRemoteController.get());
        fMessageQueue->BeginObserve(fLogicEngine.get());
        for (int index = 0; index < fModules->GetCount(); ++index) {
            if (Ref<INetworkSyncModule> sync = QueryRef<INetworkSyncModule>(fModules->GetItem(index).get())) {
                fNetworkSyncModule = sync;
                fMessageQueue->BeginObserve(sync.get());
                break;
            }
        }
    }
    // The databases connect once loaded (playlist files and tools look items up in them), outside
    // the instance's lock: a connection asks the instance for its factory and its log. One that
    // cannot connect now is logged and goes on trying in the background.
    if (Ref<IDatabaseList> databases = QueryRef<IDatabaseList>(fDatabases))
        databases->ConnectAllSync();
    else if (fDatabases)
        fDatabases->SetActive(true);
}

void TInstanceData::LoadConfiguredLists()
{
    IConfiguration* config = fConfig.get();
    // The outputs are loaded when the system log's list of them is a configurable list.
    if (Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(fSystemLog.get()))
        if (Ref<ISystemLogInterfaceList> outputs = log->GetLogInterfaces())
            LoadMultiSections(config, QueryRef<IConfigObjectList>(outputs.get()).get(), QStringLiteral("systemlog"),
                              QStringLiteral("SystemLogInterface"));
    if (fLogger)
        LoadMultiSections(config, fLogger->GetLogInterfaces().get(),
                          QStringLiteral("logging"), QStringLiteral("LogInterface"));
    LoadMultiSections(config, fRemoteController.get(), QStringLiteral("remote"), QStringLiteral("Remote"));
    LoadMultiSections(config, fDatabases.get(), QStringLiteral("database"), QStringLiteral("Database"));

    const QString actionCommands = fConfigFolder + QStringLiteral("/ActionCommands.json");
    if (fActionCommandController && QFileInfo::exists(actionCommands)) {
        try {
            fActionCommandController->LoadFromFile(actionCommands);
        } catch (...) {
            // An unreadable file leaves the command list as it was.
        }
    }
    // The standard attribute list and its older [Attributes] form come with the list itself.
    const QString standardAttributes = fConfigFolder + QStringLiteral("/StandardAttributes.xml");
    if (fStandardAttributes && QFileInfo::exists(standardAttributes)) {
        try {
            fStandardAttributes->LoadFromFile(standardAttributes);
        } catch (...) {
        }
    }
    LoadMultiSections(config, fAutoMixRules.get(), QStringLiteral("automix"), QStringLiteral("Rule"));
}

void TInstanceData::Finalize()
{
    if (fFinalized)
        return;
    fFinalized = true;

    if (fDatabases)
        fDatabases->SetActive(false);
    if (fRemoteController)
        fRemoteController->SetActive(false);
    if (fLogger) {
        // The stops of what played last are still queued: hand them to the outputs before the
        // outputs are switched off.
        fLogger->Drain(LOGGER_DRAIN_TIMEOUT);
        if (Ref<ILogInterfaceList> outputs = fLogger->GetLogInterfaces())
            outputs->SetActive(false);
    }
    // The system log's outputs too, before the modules go: the e-mail output's worker finds the
    // mail module among them. What the log took so far is handed to the outputs first; switching
    // off waits for the entry in hand (a mail in progress is aborted).
    if (auto* log = dynamic_cast<TSystemLog*>(fSystemLog.get()))
        log->Flush(TSystemLog::DRAIN_TIMEOUT);
    if (Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(fSystemLog.get()))
        if (Ref<ISystemLogInterfaceList> outputs = log->GetLogInterfaces())
            outputs->SetActive(false);

    if (fMessageQueue) {
        fMessageQueue->EndObserve(fRemoteController.get());
        fMessageQueue->EndObserve(fLogicEngine.get());
        fMessageQueue->EndObserve(fNetworkSyncModule.get());
        fMessageQueue.reset();
    }

    // No action list starts once the modules begin to go; one still running is finished first,
    // outside the lock, since its actions may call back into the instance.
    std::shared_ptr<TActionListRunner> actionLists;
    {
        std::lock_guard lock(fMutex);
        actionLists = std::move(fActionLists);
    }
    actionLists.reset();

    ClearList(fDatabases.get());
    ClearList(fRemoteController.get());
    if (fLogger)
        ClearList(fLogger->GetLogInterfaces().get());

    fNetworkSyncModule.reset();

    for (int index = fModules->GetCount() - 1; index >= 0; --index)
        fModules->GetItem(index)->Finalize();

    // The system log writes what is still queued when it goes; that happens after the lock is
    // released, since an output may ask the instance for something while it writes.
    Ref<ISystemLog> systemLog;
    std::unique_lock lock(fMutex);
    fDatabases.reset();
    fActionCommandController.reset();
    fRemoteController.reset();
    fPlaybackRouting.reset();
    fRecordRouting.reset();
    fPlaybackDevices.reset();
    fRecordDevices.reset();
    fModules.reset();
    fFileManager.reset();
    fRecycleBin.reset();
    fStandardAttributes.reset();
    fAutoMixRules.reset();
    fFactory.reset();
    fLogicEngine.reset();
    // The store stays readable to the last: objects still referring to the instance may ask
    // for it until the instance is gone.
    fSerialPortManager.reset();
    fLogger.reset();
    systemLog = std::move(fSystemLog);
    fObserveAdapter.reset();
    lock.unlock();
    systemLog.reset();
}

void TInstanceData::Broadcast(TMessageType iType)
{
    Ref<IObserveAdapter> adapter = GetObserveAdapter();
    if (adapter)
        adapter->BroadcastMessage(TMessageRec(adapter->GetObjectID(), iType, Ref<IInterface>()));
}

void TInstanceData::Startup() { Broadcast(MSG_INSTANCE_STARTUP); }
void TInstanceData::Shutdown() { Broadcast(MSG_INSTANCE_SHUTDOWN); }
