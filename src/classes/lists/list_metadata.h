#pragma once
// The per-item metadata of serialisable lists: what an item has only as a member of one list
// (start times in a playlist, say). A list makes one metadata object per item with itself as
// owner; the object shares the list's lock, writes its fields into the item's element or JSON
// object, and reports its own changes to the list, which forwards them to the list's
// observers. The list cuts the link (ReleaseOwner) before the item leaves it and when the list
// goes, so a metadata object held elsewhere never reaches a list that is gone.
#include "classes/lists/observable_list.h"
#include "classes/persist/serializable.h"

class TSerializableList;

class ISerializableListMetadata : public virtual ISerializable {
public:
    // Later changes are no longer reported to the list.
    virtual void ReleaseOwner() = 0;
    // A free integer the list's users attach to an item's metadata; not persistent.
    virtual int GetTag() = 0;
    virtual void SetTag(int iValue) = 0;
};

class TSerializableListMetadata : public TSerializableObject, public virtual ISerializableListMetadata {
    SENDALON_CLASS(TSerializableListMetadata, TSerializableObject)
public:
    // XML node name "Metadata", no class name written, change message MSG_METADATA_CHANGE.
    static void DeclareClass(TClassDecl& c);

    // With an owner the object uses the owner's lock from the start.
    explicit TSerializableListMetadata(IInstanceData* iInstance, TSerializableList* iOwner = nullptr);

    void ReleaseOwner() override;
    int GetTag() override;
    void SetTag(int iValue) override;

protected:
    ~TSerializableListMetadata() override;

    // After the change message: the owning list hears of the change bits.
    void DoNotifyChange() override;

private:
    friend class TSerializableList;

    TSerializableList* fOwnerList = nullptr;  // weak; guarded by the lock
    // The object ID of the item at this metadata's position, set by the list while the
    // metadata is in it (0 before and after): changes are reported under it.
    TObjectID fItemID = 0;
    // Where its item's entry stands among the list's pending changes.
    TObjectChangesDict::THint fPendingHint;
    int fTag = 0;
};
