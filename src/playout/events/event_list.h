#pragma once
// The scheduled events of the playout engine and the thread that announces each one when it is
// due. The list keeps track of the earliest due event (chosen again at the end of every update
// that changed the list or one of its events); the thread "EventList ExecuteThread" checks it
// every 100 ms against the instance's clock and announces it with MSG_EVENTLIST_EVENT
// (Data[0] the event's object ID, Data[1] false: a scheduled run). The playout engine checks the
// run conditions and runs the actions; nothing of them runs on the thread.
//
// File form (".qve"): the document element "EventList", one "Event" element per event, each
// field that differs from its default a child element named by its key ("Enabled" an
// attribute), the action list as its own "ActionList" element when it holds anything.
//
// Locks: the events and their action lists share the list's mutex.
#include "classes/lists/serializable_list.h"
#include "playout/events/event_list_item.h"

#include <QtCore/QUuid>

#include <memory>

class TSimpleThread;

inline constexpr QUuid IID_IEventList {0x6D20F3A1, 0x84C7, 0x4E5B, 0xA2, 0x39, 0x1F, 0x7C, 0xD4, 0x05, 0x8E, 0x63};

class IEventList : public virtual ISerializableList {
public:
    // EArgumentOutOfRangeException for a bad index.
    virtual Ref<IEventListItem> GetItem(int iIndex) = 0;
    // -1 and null when no event is due.
    virtual TDateTime GetNextExecution() = 0;
    virtual Ref<IEventListItem> GetNextItem() = 0;
    // A flag for the list's users; the thread does not consult it.
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool iValue) = 0;
};

class TEventList : public TSerializableList, public virtual IEventList {
    SENDALON_CLASS(TEventList, TSerializableList)
public:
    // XML node "EventList", list GUID IEventList, item GUID IEventListItem.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TEventList>& f);

    // iRunThread false: no execute thread; whoever holds the list calls ExecuteDue (tests that
    // step the clock themselves).
    explicit TEventList(IInstanceData* iInstance, bool iOwnsObjects = true, bool iRunThread = true);

    // One round of the execute thread: when the next event is due by the instance's clock,
    // announces it, sets its last execution to now (which moves its next execution past now)
    // and chooses the next event again. Returns the announced event, null when none was due.
    Ref<IEventListItem> ExecuteDue();
    // Every event computes its next execution again from the current clock, then the list
    // chooses again (what a change of the time correction does).
    void RecomputeAll();

    // IEventList
    Ref<IEventListItem> GetItem(int iIndex) override;
    TDateTime GetNextExecution() override;
    Ref<IEventListItem> GetNextItem() override;
    bool GetEnabled() override;
    void SetEnabled(bool iValue) override;

    // Reads "EventList" as the document element, or else the last "EventList" child of it; a
    // document with neither leaves the list as it is.
    void LoadFromFile(const QString& iFilename) override;

protected:
    ~TEventList() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    void DoNotifyChange() override;
    Ref<ISerializable> CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                             const QString& iClassName) override;
    QString GetClassNameFromXML(ISXMLNode* iNode) override;

private:
    void ChooseNext();
    void ExecuteThreadProc();

    const bool fRunThread;
    bool fEnabled = true;
    TDateTime fNextExecution = -1;
    Ref<IEventListItem> fNextItem;
    std::unique_ptr<TSimpleThread> fExecuteThread;
};
