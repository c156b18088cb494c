/*
 * Runs the actions of a list in order, either in the caller's thread or on a detached worker that
 * owns a copy, and loads lists from XML or JSON. A failed action is logged and switches the rest
 * of the run to emergency actions. Background runs are counted under one process-wide mutex, so
 * that shutdown can wait for them. Loading finds each class by its stored name, after older names
 * are mapped, and keeps an unknown one as a placeholder. Registration must therefore come before
 * loading, or known actions would end up as placeholders too.
 */
#include "tools/actions/action_list.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/json/document_tree.h"
#include "classes/system/exception.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/sxml.h"
#include "tools/actions/actions_cue_data.h"
#include "tools/actions/device_actions.h"
#include "tools/actions/outside_actions.h"
#include "tools/actions/playout_actions.h"

#include <QtCore/QFileInfo>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

// Background runs in flight, for WaitForBackgroundActionRuns.
struct TBackgroundRuns {
    // Guards Count, which covers the background runs of every list in the process, not those of
    // one list or controller.
    std::mutex Lock;
    std::condition_variable Changed;
    int Count = 0;
};
TBackgroundRuns& BackgroundRuns()
{
    // A local static is built once, on first use, even when several threads arrive together.
    static TBackgroundRuns runs;
    return runs;
}

void Log(IInstanceData* iInstance, TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
        log->Log(iCategory, iText);
}

}  // namespace

bool WaitForBackgroundActionRuns(std::chrono::milliseconds iTimeout)
{
    TBackgroundRuns& runs = BackgroundRuns();
    std::unique_lock lock(runs.Lock);
    // The condition is tested before waiting and after each wake-up: with two runs going, the
    // first to end wakes the waiter at Count 1 and it waits on, the second lets it return true. On
    // a timeout it returns false and the runs carry on.
    return runs.Changed.wait_for(lock, iTimeout, [&] { return runs.Count == 0; });
}

// ---------------------------------------------------------------------------------------------
// TActionList

void TActionList::DeclareClass(TClassDecl& c)
{
    c.ID("ActionList")
        .Add<PersistentXMLNodeNameAttribute>(u"ActionList"_s)
        .Add<ListGUIDAttribute>(IID_IActionList)
        .Add<ItemGUIDAttribute>(IID_IAction)
        .Queue(mqtNone)
        .ChangeMessage(MSG_NONE);
}

TActionList::TActionList(IInstanceData* iInstance) : TSerializableList(iInstance, false) { }

TActionList::~TActionList() = default;

Ref<IAction> TActionList::GetItem(int iIndex) { return QueryRef<IAction>(GetListItem(iIndex)); }

void TActionList::LoadFromFile(const QString& iFileName) { TSerializableList::LoadFromFile(iFileName); }

int TActionList::GetActionCount() { return GetCount(); }

QString TActionList::GetCaptions()
{
    QStringList captions;
    for (const Ref<IInterface>& item : ToArray())
        if (Ref<IAction> action = QueryRef<IAction>(item))
            captions << action->GetCaption();
    return captions.join(u", "_s);
}

void TActionList::Execute(int iDefaultPlaylist, int iTimeOffset)
{
    // A snapshot: the list may be edited while its actions run, which can take minutes.
    const QList<Ref<IInterface>> items = ToArray();
    // Chooses which kind of action runs: ordinary ones while false, emergency ones while true. It
    // never goes back within a run. Take A, E1, B, C, E2 with E1 and E2 as emergency actions and B
    // failing: A and B run, E1 is skipped because nothing had failed yet, C is skipped, and E2
    // runs.
    bool emergency = false;
    for (const Ref<IInterface>& item : items) {
        Ref<IAction> action = QueryRef<IAction>(item);
        if (!action || bool(QueryRef<IEmergencyAction>(item)) != emergency)
            continue;
        // The exception arrives after the action has used up its own retries. It stops here, so a
        // caller of the list learns of failures only through the log.
        try {
            action->Execute(iDefaultPlaylist, iTimeOffset);
        } catch (...) {
            const QString message = CurrentExceptionText();
            Log(Instance(), lcError,
                FormatPercentS(TranslateText("Error executing action %s: %s"), {action->GetCaption(), message}));
            // An action with this option is still logged when it fails, but the ordinary actions
            // after it go on.
            if (!action->GetOptions().Contains(SendalonTypes::aoIgnoreErrors))
                emergency = true;
        }
    }
}

void TActionList::ExecuteAsync(int iDefaultPlaylist, int iTimeOffset)
{
    // The copy holds copies of the actions, so edits made meanwhile do not reach the run.
    Ref<IActionList> copy = QueryRef<IActionList>(CloneList());
    // Thrown before the run is counted, so there is nothing to take back.
    if (!copy)
        throw Exception(u"The action list cannot be copied"_s);
    TBackgroundRuns& runs = BackgroundRuns();
    {
        // Counted before the thread exists; otherwise a waiter could see zero between this call
        // and the worker's first step.
        std::lock_guard lock(runs.Lock);
        ++runs.Count;
    }
    // Must be called exactly once for each increment. The reference to runs stays valid in the
    // detached thread because it names a static object, not a local one.
    const auto finished = [&runs] {
        std::lock_guard lock(runs.Lock);
        --runs.Count;
        runs.Changed.notify_all();
    };
    try {
        std::thread([copy, iDefaultPlaylist, iTimeOffset, finished]() mutable {
            SetCurrentThreadName(u"ActionList ExecuteAsync"_s);
            try {
                copy->Execute(iDefaultPlaylist, iTimeOffset);
            } catch (...) {
                // Execute reports its own failures; nothing may leave a worker thread.
            }
            // The worker gives up its reference before the run counts as finished, so a waiter
            // that sees zero does not race with this release. This is why the lambda is mutable.
            copy.reset();
            finished();
        }).detach();
    } catch (...) {
        // The thread did not start, so the worker will not lower the count and it has to happen
        // here, or every later wait would last its full timeout.
        finished();
        throw Exception(u"No thread for the action list: %1"_s.arg(CurrentExceptionText()));
    }
}

Ref<ISerializable> TActionList::CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                                      const QString& iClassName)
{
    // The base class is asked only when a candidate supports the name; the placeholder is made for
    // the rest.
    for (const Ref<IFactoryClass>& candidate : iClasses)
        if (candidate && candidate->SupportsClassID(iClassName))
            return TSerializableList::CreateItemByClassName(iClasses, iClassName);
    // Kept as stored instead of ending the load: the actions after it would be lost at the
    // next save.
    return QueryRef<ISerializable>(Create<TUnknownAction>(Instance()));
}

QString TActionList::GetClassNameFromXML(ISXMLNode* iNode)
{
    // Two forms are read: an element named Action carries the class in its attribute, while in any
    // other the element name is the class, so an element named Dummy gives "Dummy".
    if (iNode->GetNodeName() == u"Action"_s)
        return iNode->GetAttribute(u"Class"_s);
    return iNode->GetNodeName();
}

void TActionList::TranslateClassName(QString& ioClassName)
{
    // Six separate names now lead to one class: "EncoderMicInputEnable" becomes
    // "EncoderSwitchInput". Other names pass unchanged.
    static const QStringList kInputSwitches = {
        u"EncoderLiveFeedDisable"_s, u"EncoderLiveFeedEnable"_s,  u"EncoderMicInputEnable"_s,
        u"EncoderMicInputDisable"_s, u"EncoderLineInputEnable"_s, u"EncoderLineInputDisable"_s,
    };
    if (kInputSwitches.contains(ioClassName))
        ioClassName = u"EncoderSwitchInput"_s;
}

void TActionList::DoItemLoaded(ISerializable* iItem, ISerializableListMetadata* iMetadata)
{
    TSerializableList::DoItemLoaded(iItem, iMetadata);
    if (auto* unknown = dynamic_cast<TUnknownAction*>(iItem))
        Log(Instance(), lcWarning,
            FormatPercentS(TranslateText("Unknown action class %s: the action is kept as stored and not run"),
                           {unknown->GetStoredClassName()}));
}

void TActionList::DoLoad(IPersistentObject* iObject)
{
    Ref<IPersistentArray> markup;
    // "Items" wins when both are present. The "XML" array is read only without it, and with
    // neither the base class handles the object.
    if (iObject->FindValue(u"Items"_s) || !iObject->FindArray(u"XML"_s, markup)) {
        TSerializableList::DoLoad(iObject);
        return;
    }
    QString elements;
    for (int i = 0; i < markup->GetCount(); ++i)
        elements += markup->GetItem(i)->AsString()->GetValue();
    // An XML document needs a single root, so the joined elements are wrapped in one. From there
    // they take the same path as a list read from an XML file.
    Ref<ISXMLDocument> document = CreateXMLDocFromXML(u"<ActionList>"_s + elements + u"</ActionList>"_s);
    DoLoadFromXML(document->GetDocumentElement().get());
}

// ---------------------------------------------------------------------------------------------
// Standard lists

Ref<TActionList> LoadStandardActionList(TInstanceData* iInstance, SendalonTypes::TStandardActionList iKind)
{
    Ref<TActionList> list = Create<TActionList>(iInstance);
    const QString fileName = GetStandardActionListFileName(iInstance->GetRootFolder(), iKind);
    // A missing file is a normal case and gives an empty list without a log entry.
    if (!QFileInfo(fileName).isFile())
        return list;
    // A failed load becomes a warning, so the caller gets a list object in this case too.
    try {
        list->LoadFromFile(fileName);
    } catch (...) {
        Log(iInstance, lcWarning,
            FormatPercentS(TranslateText("Error loading %s: %s"), {fileName, CurrentExceptionText()}));
    }
    return list;
}

void SaveStandardActionList(TInstanceData* iInstance, TActionList* iList, SendalonTypes::TStandardActionList iKind)
{
    // Unlike loading, nothing is caught here: an exception from saving reaches the caller.
    iList->SaveToFile(GetStandardActionListFileName(iInstance->GetRootFolder(), iKind));
}

// ---------------------------------------------------------------------------------------------
// Registration

void RegisterActionClasses(IFactory* iFactory)
{
    // TUnknownAction is left out on purpose, since CreateItemByClassName makes it directly. A new
    // action class has to be registered under IID_IAction here or in one of the functions below.
    iFactory->RegisterClass(IID_IActionList, CreateAdapter(TActionList::ClassInfo()).get(), 0);
    iFactory->RegisterClass(IID_IAction, CreateAdapter(TDummyAction::ClassInfo()).get(), 0);
    RegisterActionsCueDataClasses(iFactory);
    RegisterPlayoutActionClasses(iFactory);
    RegisterOutsideActionClasses(iFactory);
    RegisterDeviceActionClasses(iFactory);
}
