/*
 * Holds an item's tag and passes its change bits on to the owning list. The link is the pair
 * fOwnerList and fItemID: once ReleaseOwner has cleared it, a change still runs through the base
 * class's notification but goes no further.
 */
#include "classes/lists/list_metadata.h"

#include "classes/lists/serializable_list.h"

void TSerializableListMetadata::DeclareClass(TClassDecl& c)
{
    c.Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Metadata"))
        .Add<PersistencyUseClassNameAttribute>(false)
        .ChangeMessage(MSG_METADATA_CHANGE);
}

TSerializableListMetadata::TSerializableListMetadata(IInstanceData* iInstance, TSerializableList* iOwner)
    : TSerializableObject(iInstance), fOwnerList(iOwner)
{
    if (iOwner) {
        fOwner = static_cast<IInterface*>(iOwner);
        SetSharedLock(iOwner->ListMutex());
    }
}

TSerializableListMetadata::~TSerializableListMetadata() = default;

void TSerializableListMetadata::ReleaseOwner()
{
    // No change of the object's content: no change bit.
    BeginRead();
    fOwnerList = nullptr;
    fOwner = nullptr;
    fItemID = 0;
    EndRead();
}

int TSerializableListMetadata::GetTag()
{
    return ReadField(fTag);
}

void TSerializableListMetadata::SetTag(int iValue)
{
    WriteFieldDefault(fTag, iValue);
}

void TSerializableListMetadata::DoNotifyChange()
{
    // Copied before the base call, so the bits reported below are those that stood when the
    // notification began, whatever the base does to fChanged.
    const std::uint32_t changes = fChanged;
    TSerializableObject::DoNotifyChange();
    if (fOwnerList && fItemID != 0 && changes != 0)
        fOwnerList->MetadataChange(fItemID, changes, fPendingHint);
}
