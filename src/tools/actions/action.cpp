/*
 * Runs actions one run at a time with logged retries, holds the settings they share, and carries
 * actions of unknown classes through loading and saving. Execute drives the DoExecute of the
 * concrete class, which can use the helpers here to pick a playback control and expand variables.
 * Settings are read under the object's read lock, while a separate mutex, flag and condition
 * variable keep two runs of one action from overlapping.
 */
#include "tools/actions/action.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/system/exception.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "classes/xml/sxml.h"
#include "tools/expand/expand_variables.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"
#include "tools/expand/service_seams.h"
#include "tools/itemops/item_tools.h"

#include <algorithm>
#include <exception>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

// Guards the wait function, which is shared by all actions in the process.
std::mutex gRetryWaitLock;
TActionRetryWait gRetryWait;

void RetryWait(std::chrono::milliseconds iDelay)
{
    // The function is copied under the lock and called outside it. Otherwise one action's delay
    // would hold up the retries of others and SetActionRetryWait.
    TActionRetryWait wait;
    {
        std::lock_guard lock(gRetryWaitLock);
        wait = gRetryWait;
    }
    if (wait)
        wait(iDelay);
    else
        std::this_thread::sleep_for(iDelay);
}

void LogError(IInstanceData* iInstance, const QString& iText)
{
    // Without an instance or a system log the message is dropped.
    if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
        log->Log(lcError, iText);
}

}  // namespace

void SetActionRetryWait(TActionRetryWait iWait)
{
    // An empty function brings back the plain sleep. A wait already under way goes on with the
    // copy it took.
    std::lock_guard lock(gRetryWaitLock);
    gRetryWait = std::move(iWait);
}

// ---------------------------------------------------------------------------------------------
// TBaseAction

void TBaseAction::DeclareClass(TClassDecl& c)
{
    c.TypeDescription("Action")
        .Add<PersistentXMLNodeNameAttribute>(u"Action"_s)
        .Queue(mqtNone)
        .ChangeMessage(MSG_NONE)
        .Add(PersistentFields<TBaseAction>());
}

void TBaseAction::DeclareFields(TFieldDecl<TBaseAction>& f)
{
    f.String(&TBaseAction::fTitle, "Title", "");
    f.Integer(&TBaseAction::fTimeOffset, "TimeOffset", 0);
    // The default of -1 stands for the playlist handed to the run; GetPlaybackControlIndex
    // resolves it.
    f.Integer(&TBaseAction::fPlaylist, "Playlist", -1);
    f.EnumSet(&TBaseAction::fOptions, "Options", "Option", "");
    f.Integer(&TBaseAction::fRetryCount, "RetryCount", 0);
    f.Integer(&TBaseAction::fRetryDelay, "RetryDelay", 0);
}

TBaseAction::TBaseAction(IInstanceData* iInstance) : TSerializableObject(iInstance) { }

TBaseAction::~TBaseAction() = default;

QString TBaseAction::GetClassCaption() { return GetObjectClassDescription(); }
QString TBaseAction::GetCaption() { return GetClassCaption(); }

QString TBaseAction::GetTitle() { return ReadField(fTitle); }
void TBaseAction::SetTitle(const QString& iValue) { WriteFieldDefault(fTitle, iValue); }
std::int32_t TBaseAction::GetTimeOffset() { return ReadField(fTimeOffset); }
void TBaseAction::SetTimeOffset(std::int32_t iValue) { WriteFieldDefault(fTimeOffset, iValue); }
std::int32_t TBaseAction::GetPlaylist() { return ReadField(fPlaylist); }
void TBaseAction::SetPlaylist(std::int32_t iValue) { WriteFieldDefault(fPlaylist, iValue); }
TActionOptions TBaseAction::GetOptions() { return ReadField(fOptions); }
void TBaseAction::SetOptions(const TActionOptions& iValue) { WriteFieldDefault(fOptions, iValue); }
std::int32_t TBaseAction::GetRetryCount() { return ReadField(fRetryCount); }
void TBaseAction::SetRetryCount(std::int32_t iValue) { WriteFieldDefault(fRetryCount, iValue); }
std::int32_t TBaseAction::GetRetryDelay() { return ReadField(fRetryDelay); }
void TBaseAction::SetRetryDelay(std::int32_t iValue) { WriteFieldDefault(fRetryDelay, iValue); }

Ref<IAction> TBaseAction::CloneAsAction() { return QueryRef<IAction>(Clone()); }

void TBaseAction::Execute(int iDefaultPlaylist, int iTimeOffset)
{
    // Both values are copied once, so a change made during the run affects the next one. With a
    // retry count of 2, an action that keeps failing is tried three times: two failures are logged
    // and the third is thrown.
    std::int32_t remaining = 0;
    std::int32_t delay = 0;
    {
        TReadScope read(*this);
        remaining = fRetryCount;
        // A negative delay from a hand-edited file waits as none rather than failing the run.
        delay = std::max<std::int32_t>(fRetryDelay, 0);
    }
    for (;;) {
        std::exception_ptr failure;
        bool entered = false;
        {
            std::unique_lock lock(fExecuteMutex);
            // Waits for another run of this action to end, up to the timeout. The flag is not tied
            // to a thread, so a DoExecute that calls Execute on its own action waits for itself
            // and times out.
            entered = fExecuteIdle.wait_for(lock, kExecuteLockTimeout, [this] { return !fExecuting; });
            if (entered)
                fExecuting = true;
        }
        if (!entered) {
            // A timeout counts as a failed attempt: it uses up a retry like an exception from
            // DoExecute.
            failure
                = std::make_exception_ptr(Exception(u"Action %1 did not finish its previous run"_s.arg(GetCaption())));
        } else {
            // The mutex is not held here; fExecuting alone marks the run. Catching everything
            // makes sure the flag is cleared below, without which later runs would time out.
            try {
                DoExecute(iDefaultPlaylist, iTimeOffset);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(fExecuteMutex);
            fExecuting = false;
            // Waking one waiter is enough, since just one run can enter at a time.
            fExecuteIdle.notify_one();
        }
        if (!failure)
            return;
        // The last failure goes to the caller with its original type and is not logged here.
        if (remaining < 1)
            std::rethrow_exception(failure);
        QString message;
        try {
            // Thrown again so that CurrentExceptionText has a current exception to read.
            std::rethrow_exception(failure);
        } catch (...) {
            message = CurrentExceptionText();
        }
        LogError(Instance(), FormatPercentS(TranslateText("Error executing action %s: %s"), {GetCaption(), message}));
        --remaining;
        // The delay is in seconds. fExecuting is already cleared, so another thread may run the
        // action during this pause.
        RetryWait(std::chrono::seconds(delay));
    }
}

void TBaseAction::ExecuteAsync(int iDefaultPlaylist, int iTimeOffset)
{
    IFactory* factory = FactoryOf(Instance());
    // Without a factory or a list the query below yields null, and the exception reports it before
    // anything is started.
    Ref<IActionList> list
        = factory ? QueryRef<IActionList>(factory->TryCreateObject(IID_IActionList, 0)) : Ref<IActionList>();
    Ref<IBaseList> items = QueryRef<IBaseList>(list);
    if (!items)
        throw Exception(u"No action list type is available"_s);
    // Starting in the background is left to a temporary list that holds this one action.
    items->Add(static_cast<IAction*>(this));
    list->ExecuteAsync(iDefaultPlaylist, iTimeOffset);
}

int TBaseAction::GetPlaybackControlIndex(int iDefaultPlaylist)
{
    const int playlist = GetPlaylist();
    // With a default of 1, a stored playlist of -1 gives 1 and a stored 0 gives 0.
    const int index = playlist == -1 ? iDefaultPlaylist : playlist;
    Ref<IPlayoutEngine> engine = GetPlayoutEngine(Instance());
    // A negative index is as wrong as one past the end, and says so the same way.
    if (index < 0 || index >= engine->GetPlaybackControlCount())
        throw Exception(TranslateText("Invalid playlist %d").replace(u"%d"_s, QString::number(index)));
    return index;
}

Ref<IPlaybackControl> TBaseAction::GetPlaybackControl(int iDefaultPlaylist)
{
    const int index = GetPlaybackControlIndex(iDefaultPlaylist);
    return GetPlayoutEngine(Instance())->GetPlaybackControl(index);
}

QString TBaseAction::ExpandVariables(const QString& iText, int iOffset, bool iForce)
{
    std::int32_t timeOffset = 0;
    {
        TReadScope read(*this);
        // iForce expands the text even when the action's aoUseVariables option is off.
        if (!iForce && !fOptions.Contains(SendalonTypes::aoUseVariables))
            return iText;
        timeOffset = fTimeOffset;
    }
    TExpandVariablesContext context;
    // Times count in days, so the seconds are divided by 86400: an offset of 30 with a TimeOffset
    // of -90 moves the time back by 60 seconds. Adding as doubles avoids integer overflow.
    context.CurrentTime = Instance()->FakeNow() + (double(iOffset) + double(timeOffset)) / 86400.0;
    return ExpandVarsWithContext(Instance(), context, iText);
}

// ---------------------------------------------------------------------------------------------
// TDummyAction

// Lists of an earlier version stored the separator as "Dummy".
void TDummyAction::DeclareClass(TClassDecl& c)
{
    c.ID("DummyAction").OtherID("Dummy").Category("Miscellaneous").Description("No action");
}

TDummyAction::~TDummyAction() = default;

void TDummyAction::DoExecute(int, int) { }

// ---------------------------------------------------------------------------------------------
// TUnknownAction

void TUnknownAction::DeclareClass(TClassDecl& c)
{
    c.ID("UnknownAction").Description("Unknown action").Add<PersistencyUseClassNameAttribute>(false);
}

TUnknownAction::~TUnknownAction() = default;

QString TUnknownAction::GetStoredClassName() { return ReadField(fStoredClassName); }
void TUnknownAction::SetStoredClassName(const QString& iValue) { WriteFieldDefault(fStoredClassName, iValue); }

QString TUnknownAction::GetCaption()
{
    return FormatPercentS(TranslateText("Unknown action (%s)"), {GetStoredClassName()});
}

void TUnknownAction::DoExecute(int, int)
{
    // The run ends normally after the warning, so Execute neither retries nor throws.
    if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
        log->Log(lcWarning,
                 FormatPercentS(TranslateText("Action of unknown class %s skipped"), {GetStoredClassName()}));
}

Ref<ISXMLNode> TUnknownAction::SaveAsXML(ISXMLDocument* iDocument, std::uint32_t iFilter)
{
    if (!iDocument)
        throw Exception(u"No XML document to write %1 into"_s.arg(ClassName()));
    QString markup;
    Ref<IPersistentObject> object;
    QString className;
    {
        TReadScope read(*this);
        markup = fMarkup;
        object = fObject;
        className = fStoredClassName;
    }
    // Markup kept from XML is copied back whole, so iFilter has no effect on it.
    if (!markup.isEmpty()) {
        Ref<ISXMLDocument> source = CreateXMLDocFromXML(markup);
        if (Ref<ISXMLNode> element = source->GetDocumentElement())
            return CopyXMLElement(*iDocument, *element);
    }
    // Read from JSON: the fields the base knows, under the stored class name.
    Ref<ISXMLNode> element = TBaseAction::SaveAsXML(iDocument, iFilter);
    element->SetAttribute(u"Class"_s, className);
    return element;
}

void TUnknownAction::DoLoadFromXML(ISXMLNode* iNode)
{
    // The common fields give the menu its title; whatever they hold, the element is kept.
    try {
        TBaseAction::DoLoadFromXML(iNode);
    } catch (...) { }
    // Keeping the markup and dropping the object makes DoSave take its XML branch; the two record
    // where the action came from.
    fMarkup = iNode->GetXML(false);
    fObject.reset();
    const QString name = iNode->GetNodeName();
    // Both spellings give the same name: an Action element with the Class attribute Foo, and an
    // element named Foo.
    fStoredClassName = name == u"Action"_s ? iNode->GetAttribute(u"Class"_s) : name;
}

void TUnknownAction::DoLoad(IPersistentObject* iObject)
{
    try {
        TBaseAction::DoLoad(iObject);
    } catch (...) { }
    // A clone, so later changes to the caller's tree do not reach the kept one.
    fObject = iObject->Clone()->AsObject();
    // An element read from XML and carried through JSON goes back to XML as it was.
    fMarkup = iObject->FindString(u"XML"_s, QString());
    fStoredClassName = iObject->FindString(u"Class"_s, QString());
}

Ref<IPersistentObject> TUnknownAction::DoSave(std::uint32_t iFilter)
{
    // The kept object is returned as a copy with its unknown fields, whatever iFilter says.
    if (fObject)
        return fObject->Clone()->AsObject();
    // Read from XML: the base's fields, the class as stored and the element itself, which a
    // later XML save writes back.
    Ref<IPersistentObject> result = TBaseAction::DoSave(iFilter);
    result->SetString(u"Class"_s, fStoredClassName);
    // DoLoad reads this field back into fMarkup, which lets the element survive a trip through
    // JSON.
    if (!fMarkup.isEmpty())
        result->SetString(u"XML"_s, fMarkup);
    return result;
}

void TUnknownAction::DoClear()
{
    TBaseAction::DoClear();
    fMarkup.clear();
    fObject.reset();
    fStoredClassName.clear();
}

void TUnknownAction::DoAssign(ISerializable* iSource, bool iCopy)
{
    TBaseAction::DoAssign(iSource, iCopy);
    auto* source = dynamic_cast<TUnknownAction*>(iSource);
    // From a source of another class just the base's fields are taken over, and the stored element
    // stays as it was.
    if (!source || source == this)
        return;
    TReadScope read(*source);
    fMarkup = source->fMarkup;
    // Cloned so that the two actions do not share one tree.
    fObject = source->fObject ? source->fObject->Clone()->AsObject() : Ref<IPersistentObject>();
    fStoredClassName = source->fStoredClassName;
}
