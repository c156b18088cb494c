#pragma once
// The observable list of serialisable items that is saved and loaded with its items: it makes
// items by their stored class name through the instance's factory, may own its items (they
// share its lock and know it as their owner), keeps a serialisable metadata object per item,
// hashes each item's content, and can replace a range of its items by another list's items
// while keeping every item whose content did not change.
//
// Forms. XML: the list's element holds its own fields, then one child element per item (the
// item's own element, into which the item's metadata writes its fields). JSON: the list's own
// fields, then "Items", an array with one object per item into which the metadata's members are
// merged. The list writes no "Class".
//
// Loading (either form, a file or the clipboard) builds every item first and changes the list
// only when all of them were read: a stored class name that no factory class answers to
// ("Unknown class: %s") or an item that fails to read leaves the list as it was.
//
// Thread rules as for every list (base_list.h); owned items and the metadata use the list's
// mutex, so locking the list locks them all.
#include "classes/lists/list_metadata.h"
#include "classes/lists/observable_list.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <cstdint>

class IFactoryClass;
class IPersistentObject;
class ISXMLNode;

inline constexpr QUuid IID_ISerializableList{0xA84FE685, 0x6D72, 0x4429, 0x94, 0x8C, 0xCD, 0xB6, 0x69, 0x1C, 0xFC, 0x15};

// The interfaces of a list class and of its items; the item interface selects the factory
// classes that items are made from.
SENDALON_SINGLE_ATTRIBUTE(ListGUIDAttribute, QUuid);
SENDALON_SINGLE_ATTRIBUTE(ItemGUIDAttribute, QUuid);

// The factory's classes registered for an interface, the highest priority first (equal
// priorities in registration order); empty when none is. The instance offers it beside
// IInstanceData until IInstanceData gets its factory. Any thread.
class IInstanceFactoryClasses : public virtual IInterface {
public:
    virtual QList<Ref<IFactoryClass>> GetClasses(const QUuid& iGUID) = 0;
};

class ISerializableList : public virtual IObservableList {
public:
    // Null when the index holds no such object; EArgumentOutOfRangeException outside the list.
    virtual Ref<ISerializable> GetSerializableListItem(int iIndex) = 0;
    virtual Ref<ISerializableListMetadata> GetSerializableListMetadata(int iIndex) = 0;
    // MD5 of the item's compact escaped JSON form (with its metadata's members when
    // iWithMetadata), 32 lower-case hexadecimal digits.
    virtual QString GetItemHash(int iIndex, std::uint32_t iFilter, bool iWithMetadata) = 0;
    // Clears the list and makes it a copy of iValue: its own fields and clones of its items
    // with their metadata.
    virtual void Copy(ISerializableList* iValue) = 0;
    // A new list of this class holding a Copy of this one (Clone as a list).
    virtual Ref<ISerializableList> CloneList() = 0;
    // The file as an XML document, its document element read as the list.
    virtual void LoadFromFile(const QString& iFilename) = 0;
    // The list's XML form, indented, written to a temporary file renamed over the old one.
    virtual void SaveToFile(const QString& iFilename) = 0;
    // Replaces the items iFromIndex .. iToIndex by iOtherList's items, keeping the longest run
    // of items whose content (hash with metadata) both share; a kept item keeps its object.
    // Inserted items are iOtherList's objects themselves. A range outside the list fails with
    // EListError. A refused deletion stops the operation where it stands (false).
    virtual bool SyncPart(int iFromIndex, int iToIndex, ISerializableList* iOtherList) = 0;
    virtual QUuid GetListGUID() = 0;
    virtual QUuid GetItemGUID() = 0;
};

class TSerializableListClassConfig : public TObservableListClassConfig {
public:
    using TObservableListClassConfig::TObservableListClassConfig;

    QUuid ListGUID;  // null when not declared
    QUuid ItemGUID;

protected:
    void ApplyAttribute(const TCustomAttribute& A) override;
};

class TSerializableList : public TObservableList, public virtual ISerializableList {
    SENDALON_CLASS(TSerializableList, TObservableList)
public:
    // The list itself writes no class name.
    static void DeclareClass(TClassDecl& c);

    // iOwnsObjects: the list owns its items. Descendants keep a constructor that takes the
    // instance alone (CreateEmpty makes lists through it and passes the owning mode on).
    explicit TSerializableList(IInstanceData* iInstance, bool iOwnsObjects = true);

    const TSerializableListClassConfig& SerializableListClassConfig() const noexcept;
    bool OwnsObjects() const noexcept { return fOwnsObjects; }
    // The lock owned items and metadata share.
    Ref<IMutex> ListMutex() const { return ObjectMutex(); }

    // The metadata of the item iItemID (an item of this list) raised change bits: forwarded to
    // the list's observers when the list's outermost update level closes. ioHint: the
    // metadata's own, for finding its entry among the pending changes again.
    void MetadataChange(TObjectID iItemID, std::uint32_t iDetails, TObjectChangesDict::THint& ioHint);

    // IBaseList
    Ref<IBaseList> CreateEmpty() override;

    // ISerializableList
    Ref<ISerializable> GetSerializableListItem(int iIndex) override;
    Ref<ISerializableListMetadata> GetSerializableListMetadata(int iIndex) override;
    QString GetItemHash(int iIndex, std::uint32_t iFilter, bool iWithMetadata) override;
    void Copy(ISerializableList* iValue) override;
    Ref<ISerializableList> CloneList() override;
    void LoadFromFile(const QString& iFilename) override;
    void SaveToFile(const QString& iFilename) override;
    bool SyncPart(int iFromIndex, int iToIndex, ISerializableList* iOtherList) override;
    QUuid GetListGUID() override;
    QUuid GetItemGUID() override;

protected:
    ~TSerializableList() override;

    // The item for a stored class name: the first of iClasses (the factory's classes for the
    // item interface) that answers to the name makes it; "Unknown class: %s" when none does.
    // Descendants may make one fixed class whatever the name, or return null for names they do
    // not take (the element is then skipped).
    virtual Ref<ISerializable> CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                                     const QString& iClassName);
    // After an item and its metadata were loaded and added; nothing here.
    virtual void DoItemLoaded(ISerializable* iItem, ISerializableListMetadata* iMetadata);
    // The stored class name of an item element: its "Class" attribute.
    virtual QString GetClassNameFromXML(ISXMLNode* iNode);
    // Maps a stored name (an old class name, an empty one) to the class ID to make; the XML
    // form only. Nothing here.
    virtual void TranslateClassName(QString& ioClassName);

    // Makes a metadata object of class T owned by this list (for CreateItemMetadata).
    template <class T>
    Ref<IInterface> NewItemMetadata()
    {
        return Ref<IInterface>(Create<T>(Instance(), this));
    }

    // The item's JSON object with, when iWithMetadata, its metadata's members merged in.
    Ref<IPersistentObject> SaveItemWithMetadata(int iIndex, std::uint32_t iFilter, bool iWithMetadata);

    void BeforeDestruction() override;
    void SetMutex(Ref<IMutex> iValue) override;
    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    void TakeLoadedState(TSerializableObject& iLoaded) override;
    // Refuses an item that is not serialisable; an owning list moves the item onto its lock.
    void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoBeforeDelete(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void AssignItems(IBaseList* iSource, bool iCopy) override;
    void CopyItemMetadata(IInterface* iSource, IInterface* iTarget) override;

    bool fOwnsObjects;
    bool fSerializeMetadata = true;

private:
    struct TLoadedItem;

    QList<Ref<IFactoryClass>> ItemClasses();
    // CreateItemByClassName for a load; the item is made on iLock (the list's, when it owns
    // its items; null: its own).
    Ref<ISerializable> CreateLoadedItem(const QList<Ref<IFactoryClass>>& iClasses, const QString& iClassName,
                                        IMutex* iLock);
    // Puts the loaded items in place of the current ones.
    void CommitLoaded(std::vector<TLoadedItem>& ioLoaded);
    // Clears the owner link of an item this list owns.
    void Disown(IInterface* iItem);
};
