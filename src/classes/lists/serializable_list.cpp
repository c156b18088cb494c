#include "classes/lists/serializable_list.h"

#include "classes/model/interface_cast.h"
#include "classes/json/document_tree.h"
#include "classes/model/instance_data.h"
#include "classes/lists/lcs.h"
#include "classes/xml/sxml.h"

namespace {

const QString kItems = QStringLiteral("Items");
const QString kClass = QStringLiteral("Class");

const TSerializableListClassConfig& CheckedListConfig(const TInstanceObject& iObject)
{
    if (auto* config = dynamic_cast<const TSerializableListClassConfig*>(&iObject.ClassConfig()))
        return *config;
    throw Exception(QStringLiteral("The configuration class of %1 does not descend from TSerializableListClassConfig")
                        .arg(iObject.ClassName()));
}

// Element children only; text, comments and the like are no items.
bool IsElement(ISXMLNode& iNode)
{
    return !iNode.GetNodeName().startsWith(QLatin1Char('#'));
}

ISerializable& SerializableItem(IInterface* iItem)
{
    auto* item = InterfaceCast<ISerializable>(iItem);
    if (!item)
        throw EIntfCastError(QStringLiteral("Interface not supported"));
    return *item;
}

}  // namespace

struct TSerializableList::TLoadedItem {
    Ref<ISerializable> Item;
    Ref<IInterface> Metadata;
};

void TSerializableListClassConfig::ApplyAttribute(const TCustomAttribute& A)
{
    TObservableListClassConfig::ApplyAttribute(A);
    if (auto* list = dynamic_cast<const ListGUIDAttribute*>(&A))
        ListGUID = list->fValue;
    else if (auto* item = dynamic_cast<const ItemGUIDAttribute*>(&A))
        ItemGUID = item->fValue;
}

void TSerializableList::DeclareClass(TClassDecl& c)
{
    c.ConfigClass<TSerializableListClassConfig>().Add<PersistencyUseClassNameAttribute>(false);
}

TSerializableList::TSerializableList(IInstanceData* iInstance, bool iOwnsObjects)
    : TObservableList(iInstance), fOwnsObjects(iOwnsObjects)
{
    CheckedListConfig(*this);
}

TSerializableList::~TSerializableList() = default;

const TSerializableListClassConfig& TSerializableList::SerializableListClassConfig() const noexcept
{
    return static_cast<const TSerializableListClassConfig&>(ClassConfig());
}

QUuid TSerializableList::GetListGUID()
{
    return SerializableListClassConfig().ListGUID;
}

QUuid TSerializableList::GetItemGUID()
{
    return SerializableListClassConfig().ItemGUID;
}

Ref<IBaseList> TSerializableList::CreateEmpty()
{
    Ref<IBaseList> result = TObservableList::CreateEmpty();
    // Still empty, so the owning mode can be passed on.
    if (auto* list = dynamic_cast<TSerializableList*>(result.get()))
        list->fOwnsObjects = fOwnsObjects;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Lifetime, lock, ownership

void TSerializableList::BeforeDestruction()
{
    TObservableList::BeforeDestruction();
    BeginRead();
    const TSnapshot own = OwnSnapshot();
    EndRead();
    // Items and metadata held elsewhere must not reach back to a list that is gone.
    for (const Ref<IInterface>& entry : own.Metadata)
        if (auto* metadata = InterfaceCast<ISerializableListMetadata>(entry.get()))
            metadata->ReleaseOwner();
    if (fOwnsObjects)
        for (const Ref<IInterface>& item : own.Items)
            Disown(item.get());
}

void TSerializableList::Disown(IInterface* iItem)
{
    auto* item = InterfaceCast<IUpdateObject>(iItem);
    // Another owner may have taken the item over meanwhile; that link stays.
    if (item && item->GetOwner().get() == static_cast<IInterface*>(this))
        item->SetOwner(nullptr);
}

void TSerializableList::SetMutex(Ref<IMutex> iValue)
{
    TObservableList::SetMutex(std::move(iValue));
    const Ref<IMutex> mutex = ObjectMutex();
    BeginRead();
    const TSnapshot own = OwnSnapshot();
    EndRead();
    if (fOwnsObjects)
        for (const Ref<IInterface>& item : own.Items)
            if (auto* object = dynamic_cast<IUpdateObject*>(item.get()))
                object->SetSharedLock(mutex);
    for (const Ref<IInterface>& entry : own.Metadata)
        if (auto* metadata = dynamic_cast<ISerializableListMetadata*>(entry.get()))
            metadata->SetSharedLock(mutex);
}

void TSerializableList::DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    ISerializable& item = SerializableItem(iItem);
    TObservableList::DoBeforeInsert(iItem, iMetadata, iIndex);
    // Last, and before the item is stored: an item still held under another lock by this
    // thread cannot move and is refused with the list unchanged.
    if (fOwnsObjects)
        item.SetSharedLock(ObjectMutex());
}

void TSerializableList::DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    // The owner first, then the observation: the list does not hear of its own taking over of
    // the item (its contents change says it all), and a loaded list sends no message per item.
    if (fOwnsObjects)
        SerializableItem(iItem).SetOwner(static_cast<IInterface*>(this));
    TObservableList::DoAfterInsert(iItem, iMetadata, iIndex);
    if (auto* metadata = InterfaceCast<TSerializableListMetadata>(iMetadata))
        metadata->fItemID = SerializableItem(iItem).GetObjectID();
}

void TSerializableList::DoBeforeDelete(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TObservableList::DoBeforeDelete(iItem, iMetadata, iIndex);
    if (auto* metadata = dynamic_cast<ISerializableListMetadata*>(iMetadata))
        metadata->ReleaseOwner();
}

void TSerializableList::DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TObservableList::DoAfterDelete(iItem, iMetadata, iIndex);
    // Once the list no longer observes the item: the change of owner goes to the item's other
    // observers, not back to the list it just left.
    if (fOwnsObjects)
        Disown(iItem);
}

void TSerializableList::MetadataChange(TObjectID iItemID, std::uint32_t iDetails, TObjectChangesDict::THint& ioHint)
{
    TUpdateScope update(*this);
    if (IsDeleting())
        return;
    // In a list that may hold an item twice, its two positions share one entry: no hint there.
    fMetadataHint = fUnique ? &ioHint : nullptr;
    try {
        QueueItemMetadataChange(iItemID, iDetails, true);
    } catch (...) {
        fMetadataHint = nullptr;
        throw;
    }
    fMetadataHint = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Items

Ref<ISerializable> TSerializableList::GetSerializableListItem(int iIndex)
{
    return QueryRef<ISerializable>(GetListItem(iIndex));
}

Ref<ISerializableListMetadata> TSerializableList::GetSerializableListMetadata(int iIndex)
{
    return QueryRef<ISerializableListMetadata>(GetListItemMetadata(iIndex));
}

void TSerializableList::CopyItemMetadata(IInterface* iSource, IInterface* iTarget)
{
    auto* source = dynamic_cast<ISerializableListMetadata*>(iSource);
    auto* target = dynamic_cast<ISerializableListMetadata*>(iTarget);
    if (source && target && source != target)
        target->Assign(source);
}

void TSerializableList::AssignItems(IBaseList* iSource, bool iCopy)
{
    const TSnapshot source = SnapshotOf(iSource);
    for (std::size_t i = 0; i < source.Items.size(); ++i) {
        if (iCopy) {
            Ref<ISerializable> clone = SerializableItem(source.Items[i].get()).Clone();
            AddWithMetadata(clone.get(), source.Metadata[i].get());
        } else {
            AddWithMetadata(source.Items[i].get(), source.Metadata[i].get());
        }
    }
}

void TSerializableList::Copy(ISerializableList* iValue)
{
    if (!iValue)
        throw EListError(QStringLiteral("No list given"));
    AssignCopy(iValue);
}

Ref<ISerializableList> TSerializableList::CloneList()
{
    Ref<ISerializableList> result = QueryRef<ISerializableList>(CreateEmpty());
    if (!result)
        throw Exception(QStringLiteral("%1 cannot create an empty list of its class").arg(ClassName()));
    result->Copy(this);
    return result;
}

Ref<IPersistentObject> TSerializableList::SaveItemWithMetadata(int iIndex, std::uint32_t iFilter, bool iWithMetadata)
{
    TReadScope read(*this);
    const Ref<IInterface> item = GetListItem(iIndex);
    Ref<IPersistentObject> result = SerializableItem(item.get()).Save(iFilter)->AsObject();
    if (iWithMetadata) {
        if (auto* metadata = InterfaceCast<ISerializable>(MetadataAt(iIndex)))
            result->Merge(metadata->Save(iFilter)->AsObject());
    }
    return result;
}

QString TSerializableList::GetItemHash(int iIndex, std::uint32_t iFilter, bool iWithMetadata)
{
    TReadScope read(*this);
    return PersistentStorageHash(*SaveItemWithMetadata(iIndex, iFilter, iWithMetadata));
}

// ---------------------------------------------------------------------------------------------
// Making items by class name

QList<Ref<IFactoryClass>> TSerializableList::ItemClasses()
{
    if (Ref<IInstanceFactoryClasses> factory{InterfaceCast<IInstanceFactoryClasses>(Instance())})
        return factory->GetClasses(GetItemGUID());
    return {};
}

Ref<ISerializable> TSerializableList::CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                                            const QString& iClassName)
{
    Ref<IInterface> object = FindFactoryClassByID(Instance(), iClasses, iClassName);
    if (auto* instanceObject = InterfaceCast<TInstanceObject>(object.get()); instanceObject && !instanceObject->IsRefCounted()) {
        FreeInstanceObject(object.detach());
        throw Exception(QStringLiteral("Class %1 cannot be an item of %2").arg(iClassName, ClassName()));
    }
    Ref<ISerializable> result(InterfaceCast<ISerializable>(object.get()));
    if (!result)
        throw Exception(QStringLiteral("Class %1 cannot be an item of %2").arg(iClassName, ClassName()));
    return result;
}

Ref<ISerializable> TSerializableList::CreateLoadedItem(const QList<Ref<IFactoryClass>>& iClasses,
                                                      const QString& iClassName, IMutex* iLock)
{
    // An owned item is moved onto the list's lock when it is inserted: made on it, it never
    // makes a lock of its own and the move is no work.
    TConstructionLockScope lock(iLock);
    return CreateItemByClassName(iClasses, iClassName);
}

void TSerializableList::DoItemLoaded(ISerializable*, ISerializableListMetadata*) {}

QString TSerializableList::GetClassNameFromXML(ISXMLNode* iNode)
{
    return iNode->GetAttribute(kClass);
}

void TSerializableList::TranslateClassName(QString&) {}

void TSerializableList::CommitLoaded(std::vector<TLoadedItem>& ioLoaded)
{
    DoClear();
    TBulkChangeScope bulk(*this);
    ReserveItems(ItemCount() + int(ioLoaded.size()));
    // The items were made by this load: none of them can be in the list already.
    TNewItemsScope newItems(*this);
    for (TLoadedItem& loaded : ioLoaded) {
        InsertOwned(ItemCount(), loaded.Item.get(), loaded.Metadata);
        DoItemLoaded(loaded.Item.get(), InterfaceCast<ISerializableListMetadata>(loaded.Metadata.get()));
    }
}

void TSerializableList::DoLoadFromXML(ISXMLNode* iNode)
{
    const QList<Ref<IFactoryClass>> classes = ItemClasses();
    const Ref<IMutex> itemLock = fOwnsObjects ? ObjectMutex() : Ref<IMutex>();
    std::vector<TLoadedItem> loaded;
    Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    const int count = children->GetCount();
    loaded.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        if (!IsElement(*child))
            continue;
        const QString stored = GetClassNameFromXML(child.get());
        QString name = stored;
        TranslateClassName(name);
        Ref<ISerializable> item = CreateLoadedItem(classes, name, itemLock.get());
        if (!item)
            continue;
        item->LoadFromXML(child.get());
        if (name != stored)
            item->HandleTranslatedClassName(stored);
        Ref<IInterface> metadata = CreateItemMetadata(item.get());
        if (auto* own = InterfaceCast<ISerializable>(metadata.get()))
            own->LoadFromXML(child.get());
        loaded.push_back({std::move(item), std::move(metadata)});
    }
    // Every item was read: now the list's own fields, then the items take the place of the old.
    TObservableList::DoLoadFromXML(iNode);
    CommitLoaded(loaded);
}

void TSerializableList::DoLoad(IPersistentObject* iObject)
{
    const QList<Ref<IFactoryClass>> classes = ItemClasses();
    const Ref<IMutex> itemLock = fOwnsObjects ? ObjectMutex() : Ref<IMutex>();
    std::vector<TLoadedItem> loaded;
    Ref<IPersistentArray> elements;
    QString className;
    if (iObject->FindArray(kItems, elements)) {
        // No reference per element: each one taken on a node of a parsed document counts up and
        // down twice, atomically, and the array's reference holds the elements anyway.
        const TPersistentItemReader items(*elements);
        const int count = items.Count();
        // Grown step by step, the vector's larger blocks made the allocator sort all its small
        // free blocks each time.
        loaded.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            IPersistentObject* element = items.Object(i);
            Ref<IPersistentObject> asked;
            if (!element) {
                asked = items.Item(i)->AsObject();  // an element of another kind fails here as it always did
                element = asked.get();
            }
            // Items of a list are mostly of one or a few classes: a name equal to the one
            // before is that string again, not one more copy made for each item.
            TPersistentMemberReader members(*element);
            if (members.Find(kClass) && members.Type() == ptString) {
                if (className.isNull() || members.StringView() != className)
                    className = members.String();
            } else {
                className = element->FindString(kClass, QString());
            }
            Ref<ISerializable> item = CreateLoadedItem(classes, className, itemLock.get());
            if (!item)
                continue;
            item->Load(element);
            Ref<IInterface> metadata = CreateItemMetadata(item.get());
            if (auto* own = dynamic_cast<ISerializable*>(metadata.get()))
                own->Load(element);
            loaded.push_back({std::move(item), std::move(metadata)});
        }
    }
    TObservableList::DoLoad(iObject);
    CommitLoaded(loaded);
}

void TSerializableList::TakeLoadedState(TSerializableObject& iLoaded)
{
    auto* loaded = dynamic_cast<TSerializableList*>(&iLoaded);
    if (!loaded || loaded == this) {
        TObservableList::TakeLoadedState(iLoaded);
        return;
    }
    // A list loaded apart that nobody else holds: its items move over instead of being cloned.
    TSerializableObject::DoAssign(loaded, true);
    const TSnapshot source = SnapshotOf(loaded);
    loaded->Clear();
    DoClear();
    for (std::size_t i = 0; i < source.Items.size(); ++i)
        AddWithMetadata(source.Items[i].get(), source.Metadata[i].get());
}

// ---------------------------------------------------------------------------------------------
// Saving

void TSerializableList::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    TObservableList::DoSaveXMLData(iNode, iFilter);
    const int count = ItemCount();
    if (count == 0)
        return;
    Ref<ISXMLDocument> document = iNode->GetOwnerDocument();
    for (int i = 0; i < count; ++i) {
        Ref<ISXMLNode> element = SerializableItem(ItemAt(i)).SaveAsXML(document.get(), iFilter);
        if (fSerializeMetadata)
            if (auto* metadata = InterfaceCast<ISerializable>(MetadataAt(i)))
                metadata->SaveXMLData(element.get(), iFilter);
        iNode->AppendChild(element.get());
    }
}

Ref<IPersistentObject> TSerializableList::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = TObservableList::DoSave(iFilter);
    Ref<IPersistentArray> array = result->CreateArray(kItems);
    const int count = ItemCount();
    for (int i = 0; i < count; ++i)
        array->Add(SaveItemWithMetadata(i, iFilter, fSerializeMetadata));
    return result;
}

void TSerializableList::SaveToFile(const QString& iFilename)
{
    TReadScope read(*this);
    Ref<ISXMLDocument> document = CreateXMLDoc();
    Ref<ISXMLNode> element = SaveAsXML(document.get(), 0);
    document->SetDocumentElement(element.get());
    document->SaveToFile(iFilename, true);
}

void TSerializableList::LoadFromFile(const QString& iFilename)
{
    Ref<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
    Ref<ISXMLNode> root = document->GetDocumentElement();
    if (!root)
        throw ESXMLError(QStringLiteral("The file \"%1\" holds no XML element").arg(iFilename));
    LoadFromXML(root.get());
}

// ---------------------------------------------------------------------------------------------
// Synchronising a range

bool TSerializableList::SyncPart(int iFromIndex, int iToIndex, ISerializableList* iOtherList)
{
    if (!iOtherList)
        throw EListError(QStringLiteral("No list given"));
    TUpdateScope update(*this);
    const int count = ItemCount();
    if (iFromIndex < 0 || iFromIndex >= count || iToIndex < 0 || iToIndex >= count || iFromIndex > iToIndex)
        throw EListError(QStringLiteral("Range %1..%2 does not lie within the %3 items of the list")
                             .arg(iFromIndex)
                             .arg(iToIndex)
                             .arg(count));

    // The other list's items, metadata and hashes under its read lock; it is let go before
    // anything is inserted (see base_list.h).
    TSnapshot other;
    QStringList b;
    iOtherList->BeginRead();
    try {
        other = SnapshotOf(iOtherList);
        b.reserve(qsizetype(other.Items.size()));
        for (int j = 0; j < int(other.Items.size()); ++j)
            b.append(iOtherList->GetItemHash(j, 0, true));
    } catch (...) {
        iOtherList->EndRead();
        throw;
    }
    iOtherList->EndRead();

    if (other.Items.empty()) {
        DeleteRange(iFromIndex, iToIndex);
        return true;
    }
    QStringList a;
    a.reserve(iToIndex - iFromIndex + 1);
    for (int i = iFromIndex; i <= iToIndex; ++i)
        a.append(GetItemHash(i, 0, true));
    const QStringList common = TLCS<QString>::LongestCommonSubsequenceArray(a, b);
    if (common.size() == a.size() && common.size() == b.size())
        return true;

    qsizetype p = 0;
    for (const QString& hash : a) {
        if (p < common.size() && hash == common[p]) {
            ++p;
            continue;
        }
        if (!Delete(iFromIndex + int(p)))
            return false;  // the positions below would no longer match the common run
    }
    p = 0;
    for (qsizetype k = 0; k < b.size(); ++k) {
        if (p < common.size() && b[k] == common[p]) {
            ++p;
            continue;
        }
        InsertWithMetadata(iFromIndex + int(k), other.Items[std::size_t(k)].get(), other.Metadata[std::size_t(k)].get());
    }
    return true;
}
