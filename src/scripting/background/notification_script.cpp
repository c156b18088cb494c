#include "scripting/background/notification_script.h"

#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/persist/field_table.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "scripting/core/core_library.h"
#include "scripting/events/core_notification.h"

#include <QtCore/QFileInfo>

#include <chrono>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace scripting {

namespace {

void LogTo(IInstanceData* iInstance, SendalonTypes::TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
        log->Log(iCategory, iText);
}

// The text of a failure: a script error's own text (compile messages with line and column).
QString ErrorText(const std::exception& iError)
{
    if (auto* scriptError = dynamic_cast<const script::EScriptError*>(&iError))
        return scriptError->Text.trimmed();
    return QString::fromUtf8(iError.what());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNotificationScript

void TNotificationScript::DeclareClass(TClassDecl& c)
{
    c.ID("NotificationScript")
        .Description("Background Script")
        .Add<PersistentXMLNodeNameAttribute>(u"NotificationScript"_s)
        .Add(PersistentFields<TNotificationScript>())
        .Queue(mqtThread);
}

void TNotificationScript::DeclareFields(TFieldDecl<TNotificationScript>& f)
{
    f.String(&TNotificationScript::fFilename, "Filename", "").Change(cdNSFilename | CHANGE_RESTART);
    f.EnumSet(&TNotificationScript::fOptions, "Options", "Option", "AutoReload").Change(cdNSOptions);
}

TNotificationScript::TNotificationScript(IInstanceData* iInstance) : TConfigObject(iInstance) {}

TNotificationScript::~TNotificationScript() = default;

void TNotificationScript::AfterConstruction()
{
    TConfigObject::AfterConstruction();
    PostFileCheck();
}

QString TNotificationScript::GetFilename() { return ReadField(fFilename); }

void TNotificationScript::SetFilename(const QString& iValue) { WriteField(fFilename, iValue, cdNSFilename | CHANGE_RESTART); }

TNotificationScriptOptions TNotificationScript::GetOptions() { return ReadField(fOptions); }

void TNotificationScript::SetOptions(const TNotificationScriptOptions& iValue) { WriteField(fOptions, iValue, cdNSOptions); }

bool TNotificationScript::IsLoaded() { return ReadField(fIsLoaded); }

bool TNotificationScript::HasMethod(const QString& iName)
{
    TReadScope read(*this);
    return fExistingCachedMethods.contains(iName.toUpper());
}

QString TNotificationScript::GetLoadError() { return ReadField(fLoadError); }

std::shared_ptr<TScriptEventRunner> TNotificationScript::GetRunner()
{
    TReadScope read(*this);
    return fRunner;
}

QString TNotificationScript::DoGetCaption() { return fFilename; }

void TNotificationScript::DoTurnOn()
{
    TConfigObject::DoTurnOn();
    Unload();
    Load();
}

void TNotificationScript::DoTurnOff()
{
    TConfigObject::DoTurnOff();
    Unload();
}

void TNotificationScript::Load()
{
    fExistingCachedMethods.clear();
    fLoadError.clear();
    try {
        if (fFilename.isEmpty())
            throw Exception(TranslateText("File name is not specified"));
        // The time before the text: an edit in between is then seen by the next check.
        // A missing file leaves no time: the file's appearance is then a change.
        const QFileInfo file(fFilename);
        fLastFileAge = file.exists() ? file.lastModified() : QDateTime();

        auto runner = std::make_shared<TScriptEventRunner>(Instance(), InstanceScriptHostOptions(Instance()));
        runner->CompileBackground(fFilename);
        const QStringList methods = runner->Host().CachedMethodNames();
        {
            // Messages wait for ONLOAD on the host's lock, then find the script loaded.
            std::lock_guard lock(runner->Host().Lock());
            runner->Start();
            if (script::TScriptMethod onLoad = runner->Host().GetProcMethod(u"ONLOAD"_s))
                onLoad.Call();
        }
        fRunner = std::move(runner);
        fExistingCachedMethods = methods;
        fIsLoaded = true;
        fChanged |= cdNSStatus;
        // Said once the script hears its messages: one sent after this line reaches it.
        LogTo(Instance(), SendalonTypes::lcInfo, FormatPercentS(TranslateText("Loaded background script %s"), {fFilename}));
    } catch (const std::exception& e) {
        // No half-made host stays behind (the runner went with the scope); the script stays
        // switched on and the next change of its file tries again.
        fLoadError = ErrorText(e);
        fChanged |= cdNSStatus;
        LogTo(Instance(), SendalonTypes::lcError,
              FormatPercentS(TranslateText("Background script %s: load failed: %s"), {fFilename, fLoadError}));
    }
}

void TNotificationScript::Unload()
{
    fIsLoaded = false;
    std::shared_ptr<TScriptEventRunner> runner = std::move(fRunner);
    fExistingCachedMethods.clear();
    if (!runner)
        return;
    try {
        // No further event reaches the script. An event procedure still running holds the
        // host's lock; one that never returns would keep this unload, and with it the object's
        // lock (reload, turn-off, shutdown), waiting for good. So it is stopped, again until the
        // lock is ours: a procedure that only just began clears a stop asked before it.
        runner->Stop();
        std::unique_lock lock(runner->Host().Lock(), std::defer_lock);
        while (!lock.try_lock()) {
            runner->Host().Cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (script::TScriptMethod onUnload = runner->Host().GetProcMethod(u"ONUNLOAD"_s))
            onUnload.Call();
    } catch (const std::exception& e) {
        // The script goes all the same: kept, it could never be unloaded or reloaded.
        LogTo(Instance(), SendalonTypes::lcError,
              u"Runtime error \"%1\" in background script %2, handling ONUNLOAD"_s.arg(ErrorText(e), fFilename));
    }
    fChanged |= cdNSStatus;
    // The runner's queue stops before its host goes; a caller still holding the runner keeps
    // both until it lets go.
    runner.reset();
}

void TNotificationScript::PostFileCheck()
{
    if (TMessageQueue* queue = MessageQueue())
        PostMessageDelayed(queue->Handle(), FILE_CHECK_INTERVAL, TMessageRec(GetObjectID(), MSG_CHECK_FILEAGE));
}

void TNotificationScript::HandleMessage(const TMessageRec& iMessage)
{
    if (iMessage.MessageType == MSG_CHECK_FILEAGE && iMessage.Sender == GetObjectID()) {
        try {
            CheckFileAge();
        } catch (...) {
            LogTo(Instance(), SendalonTypes::lcError, u"Background script %1: %2"_s.arg(fFilename, CurrentExceptionText()));
        }
        PostFileCheck();
        return;
    }
    TConfigObject::HandleMessage(iMessage);
}

void TNotificationScript::CheckFileAge()
{
    // Runs with the object's lock held (message handling takes it). A script that is not loaded
    // (its file missing, unreadable or broken at the last try) is looked after whatever its
    // options say, so the file's next change or its appearance loads it.
    if (!fActive || !fEnabled || (fIsLoaded && !fOptions.Contains(nsoAutoReload)))
        return;
    const QFileInfo file(fFilename);
    if (!file.exists())
        return;
    const QDateTime age = file.lastModified();
    if (age == fLastFileAge)
        return;
    TUpdateScope update(*this);
    Unload();
    Load();
}

// ---------------------------------------------------------------------------------------------
// TNotificationScriptList

void TNotificationScriptList::DeclareClass(TClassDecl& c)
{
    c.Add<PersistentXMLNodeNameAttribute>(u"NotificationScripts"_s)
        .Add<ListGUIDAttribute>(IID_INotificationScriptList)
        .Add<ItemGUIDAttribute>(IID_INotificationScript)
        .Add<SectionPrefixAttribute>(u"NotificationScript"_s)
        .Queue(mqtDefault);
}

TNotificationScriptList::TNotificationScriptList(IInstanceData* iInstance, bool iOwnsObjects)
    : TConfigObjectList(iInstance, iOwnsObjects)
{
}

TNotificationScriptList::~TNotificationScriptList() = default;

void TNotificationScriptList::AfterConstruction()
{
    TConfigObjectList::AfterConstruction();
    if (TMessageQueue* queue = MessageQueue()) {
        queue->SubscribeToMessage(MSG_INSTANCE_STARTUP);
        queue->SubscribeToMessage(MSG_INSTANCE_SHUTDOWN);
    }
}

std::vector<Ref<INotificationScript>> TNotificationScriptList::Snapshot()
{
    TReadScope read(*this);
    std::vector<Ref<INotificationScript>> scripts;
    scripts.reserve(std::size_t(ItemCount()));
    for (int index = 0; index < ItemCount(); ++index)
        if (Ref<INotificationScript> script = QueryRef<INotificationScript>(ItemAt(index)))
            scripts.push_back(script);
    return scripts;
}

void TNotificationScriptList::HandleMessage(const TMessageRec& iMessage)
{
    TConfigObjectList::HandleMessage(iMessage);
    if (iMessage.MessageType == MSG_INSTANCE_STARTUP) {
        // Other run modes (database, configuration programs) never run background scripts.
        auto* instance = dynamic_cast<TInstanceData*>(Instance());
        if (instance && instance->GetRunMode() == TInstanceRunMode::rmPlayout)
            SetActive(true);
    } else if (iMessage.MessageType == MSG_INSTANCE_SHUTDOWN) {
        SetActive(false);
    }
}

}  // namespace scripting
