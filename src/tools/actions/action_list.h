#pragma once
// The action list: actions run one after the other, in the caller's thread (Execute) or on a
// worker thread of their own (ExecuteAsync, on a copy of the list), and the standard lists of
// the instance with their files "<root>config\<Key>Actions.qva".
//
// A run: until an action fails, the ordinary actions run; after a failure (of an action without
// aoIgnoreErrors) only the emergency actions do. A failure is logged ("Error executing action
// %s: %s") and never leaves the list. The list's lock is held only to take a snapshot of its
// actions, never while they run, so an editor is never kept waiting by a slow action.
//
// Stored form: an element "ActionList" (or named by the field that holds the list) with one
// child per action, "Action" with "Class", or an element named by the class ID itself. Stored
// class names of the encoder's old input switches read as "EncoderSwitchInput". An element of
// a class this program does not know is kept as it stands (TUnknownAction), with a warning in
// the system log, and written back unchanged; the rest of the list loads and runs.
#include "tools/actions/action.h"

#include "classes/lists/serializable_list.h"

#include <chrono>

class TActionList : public TSerializableList, public virtual IActionList {
    SENDALON_CLASS(TActionList, TSerializableList)
public:
    // Class ID "ActionList", XML node "ActionList", list interface IActionList, items IAction.
    static void DeclareClass(TClassDecl& c);

    // The list does not own its actions: each keeps its own lock.
    explicit TActionList(IInstanceData* iInstance);

    // EArgumentOutOfRangeException outside the list.
    Ref<IAction> GetItem(int iIndex);

    // IActionList
    void LoadFromFile(const QString& iFileName) override;
    void Execute(int iDefaultPlaylist, int iTimeOffset) override;
    void ExecuteAsync(int iDefaultPlaylist, int iTimeOffset) override;
    QString GetCaptions() override;
    int GetActionCount() override;

protected:
    ~TActionList() override;

    Ref<ISerializable> CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                             const QString& iClassName) override;
    QString GetClassNameFromXML(ISXMLNode* iNode) override;
    void TranslateClassName(QString& ioClassName) override;
    // Warns of an action kept as stored because its class is unknown.
    void DoItemLoaded(ISerializable* iItem, ISerializableListMetadata* iMetadata) override;
    // Also reads the JSON form of the fallback list (playlist/item/playlist_item.h): the stored
    // elements as markup in "XML".
    void DoLoad(IPersistentObject* iObject) override;
};

// Background runs of action lists still going (ExecuteAsync of any list). Waits until none is,
// at most iTimeout; false when some still run. For shutdown and tests.
bool WaitForBackgroundActionRuns(std::chrono::milliseconds iTimeout);

// The standard list iKind of the instance, read from its file; a missing file gives an empty
// list, an unreadable one an empty list and the warning "Error loading %s: %s".
Ref<TActionList> LoadStandardActionList(TInstanceData* iInstance, SendalonTypes::TStandardActionList iKind);
// Writes the list to the standard list's file (through a temporary file renamed over it).
void SaveStandardActionList(TInstanceData* iInstance, TActionList* iList, SendalonTypes::TStandardActionList iKind);

// Registers the action list for IID_IActionList, the "No action" action for IID_IAction, the
// actions cue marker for the cue-data interfaces. A class provider of the core module.
void RegisterActionClasses(IFactory* iFactory);
