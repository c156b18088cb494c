/*
 * Finds the earliest moment at which one of the held events is due and announces that event once
 * the station clock reaches it. A change to an event or to the list ends in DoNotifyChange, which
 * scans the events and stores the winner; the execute thread merely compares that stored time with
 * the clock, so an idle round costs no scan. After an announcement the event receives a new last
 * execution, computes its next time from it, and the list chooses again when the update closes.
 * The stored choice is shared between the thread and the callers and is used under the list's
 * lock.
 */
#include "playout/events/event_list.h"

#include "classes/persist/field_table.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/sxml.h"

using namespace Qt::StringLiterals;

void TEventList::DeclareClass(TClassDecl& c)
{
    c.ID("EventList")
        .Add<PersistentXMLNodeNameAttribute>(u"EventList"_s)
        .Add<ListGUIDAttribute>(IID_IEventList)
        .Add<ItemGUIDAttribute>(IID_IEventListItem)
        .Queue(mqtDefault)
        .Add(PersistentFields<TEventList>());
}

void TEventList::DeclareFields(TFieldDecl<TEventList>&) { }

TEventList::TEventList(IInstanceData* iInstance, bool iOwnsObjects, bool iRunThread)
    : TSerializableList(iInstance, iOwnsObjects), fRunThread(iRunThread)
{ }

TEventList::~TEventList() = default;

void TEventList::AfterConstruction()
{
    TSerializableList::AfterConstruction();
    if (TMessageQueue* queue = MessageQueue())
        queue->SubscribeToMessage(MSG_INSTANCE_TIMECORRECTION_CHANGE);
    // The thread comes last because its first round calls ExecuteDue at once and needs the
    // finished list.
    if (!fRunThread)
        return;
    fExecuteThread = std::make_unique<TSimpleThread>(
        true, [this] { ExecuteThreadProc(); }, u"EventList ExecuteThread"_s);
    fExecuteThread->Start();
}

void TEventList::BeforeDestruction()
{
    // The thread touches the list in every round: it ends before anything of the list goes.
    fExecuteThread.reset();
    TSerializableList::BeforeDestruction();
    TUpdateScope update(*this);
    fNextItem.reset();
}

void TEventList::HandleMessage(const TMessageRec& iMessage)
{
    TSerializableList::HandleMessage(iMessage);
    if (iMessage.MessageType == MSG_INSTANCE_TIMECORRECTION_CHANGE)
        RecomputeAll();
}

void TEventList::RecomputeAll()
{
    // One update around the loop lets every event recompute first and the list choose once at the
    // end, not once per event.
    TUpdateScope update(*this);
    const int count = GetCount();
    for (int i = 0; i < count; ++i)
        if (Ref<IEventListItem> item = QueryRef<IEventListItem>(GetListItem(i).get()))
            item->ForceChange();
    ForceChange();
}

void TEventList::DoNotifyChange()
{
    // Chosen before the base class notifies, so that whoever is told of the change already reads
    // the new next event.
    if (fChanged != 0)
        ChooseNext();
    TSerializableList::DoNotifyChange();
}

void TEventList::ChooseNext()
{
    fNextExecution = -1;
    fNextItem.reset();
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<IEventListItem> item = QueryRef<IEventListItem>(GetListItem(i).get());
        if (!item)
            continue;
        const TDateTime next = item->GetNextExecution();
        // -1 stands for "nothing found yet" as well as "not due". With next times -1, 45000.5 and
        // 45000.25, the first is passed over, the second taken and the third replaces it. On a tie
        // the event earlier in the list wins; the other becomes the choice once the winner has
        // moved on.
        if (next > -1 && (fNextExecution == -1 || next < fNextExecution)) {
            fNextExecution = next;
            fNextItem = item;
        }
    }
}

Ref<IEventListItem> TEventList::ExecuteDue()
{
    TUpdateScope update(*this);
    if (!fNextItem)
        return {};
    IInstanceData* instance = Instance();
    const TDateTime now = instance ? instance->FakeNow() : StationNow();
    if (now < fNextExecution)
        return {};
    // Holds the event for the return value, because the list may point to another one as soon as
    // the update closes.
    Ref<IEventListItem> item = fNextItem;
    NotifyObservers(MSG_EVENTLIST_EVENT, TVariantArray {QVariant(qint64(item->GetObjectID())), QVariant(false)},
                    nullptr);
    // Without this the event would stay the earliest due one and be announced again in every
    // round.
    item->SetLastExecution(now);
    ForceChange();
    return item;
}

void TEventList::ExecuteThreadProc()
{
    while (!TSimpleThread::CurrentTerminated()) {
        try {
            // A round that fails is given up alone; the next one tries again, so one error does
            // not end the announcements.
            ExecuteDue();
        } catch (...) {
            DebugOutput(u"EventList ExecuteThread: %1"_s.arg(CurrentExceptionText()));
        }
        TSimpleThread::WaitForCurrentEvent(100);
    }
}

Ref<IEventListItem> TEventList::GetItem(int iIndex) { return QueryRef<IEventListItem>(GetListItem(iIndex).get()); }

TDateTime TEventList::GetNextExecution() { return ReadField(fNextExecution); }

Ref<IEventListItem> TEventList::GetNextItem()
{
    TReadScope read(*this);
    return fNextItem;
}

bool TEventList::GetEnabled() { return ReadField(fEnabled); }

void TEventList::SetEnabled(bool iValue) { WriteField(fEnabled, iValue, 1); }

Ref<ISerializable> TEventList::CreateItemByClassName(const QList<Ref<IFactoryClass>>&, const QString&)
{
    // Every stored element is an event, whatever its name.
    return Create<TEventListItem>(Instance());
}

QString TEventList::GetClassNameFromXML(ISXMLNode*) { return u"Event"_s; }

void TEventList::LoadFromFile(const QString& iFilename)
{
    Ref<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
    Ref<ISXMLNode> root = document->GetDocumentElement();
    if (!root)
        return;
    if (root->GetNodeName() == u"EventList"_s) {
        LoadFromXML(root.get());
        return;
    }
    // The search goes one level below the document element and no deeper.
    Ref<ISXMLNodeList> children = root->GetChildNodes();
    const int count = children->GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        if (child->GetNodeName() == u"EventList"_s)
            LoadFromXML(child.get());
    }
}
