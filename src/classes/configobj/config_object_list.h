#pragma once
// The serialisable list of configuration objects (remotes, log interfaces, databases, DSP
// plug-ins...). It passes its Active flag on to its items (an item added takes the list's
// state, an item removed is deactivated), and exchanges its items as a list of configuration
// sections, one per item, each headed by "Type=<class ID>":
//   [Remote0]              [Remote1]
//   Type=TCP               Type=MIDI
//   Enabled=on             Enabled=off
//   Port=2008              Device=1
// SetConfig re-creates the items through the instance's factory classes for the list's item
// interface; a section that cannot be made into an item is logged ("Error creating object
// %s: %s") and skipped, the others still load.
//
// A passive list (CreatePassive, and the empty lists, slices and clones a list makes) holds
// references only: it neither owns its items nor switches them when they come and go.
//
// Thread rules as for every list; owned items share the list's lock, so their DoTurnOn and
// DoTurnOff run on the caller's thread with the list locked.
#include "classes/configobj/config_object.h"
#include "classes/lists/serializable_list.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <type_traits>

class IConfigValuesList;

inline constexpr QUuid IID_IConfigObjectList{0xF76F51F8, 0xAF28, 0x4D05, 0xB9, 0x31, 0x2B, 0x20, 0x9A, 0x12, 0x19, 0x44};

// Declared on a list class, fixes the prefix of its numbered sections; the nearest declaration
// wins over the prefix derived from the XML node name.
SENDALON_SINGLE_ATTRIBUTE(SectionPrefixAttribute, QString);

class IConfigObjectList : public virtual ISerializableList {
public:
    // EArgumentOutOfRangeException outside 0 .. count - 1.
    virtual Ref<IConfigObject> GetItem(int iIndex) = 0;
    virtual bool GetActive() = 0;
    // Passes the value to every item (each item handles its own errors). No change message.
    virtual void SetActive(bool iValue) = 0;
    // One section per item in list order, "Type=<class ID>" first when the class has an ID.
    virtual Ref<IConfigValuesList> GetConfig() = 0;
    // Replaces the whole content by items made from the sections.
    virtual void SetConfig(IConfigValuesList* iConfig) = 0;
    // The XML node name without its final "s" ("Remotes": "Remote"), "Item" when it has none,
    // or the class's SectionPrefixAttribute.
    virtual QString GetSectionPrefix() = 0;
};

class TConfigObjectList : public TSerializableList, public virtual IConfigObjectList {
    SENDALON_CLASS(TConfigObjectList, TSerializableList)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TConfigObjectList(IInstanceData* iInstance, bool iOwnsObjects = true);

    // A list of class T that neither owns nor switches its items.
    template <class T>
    static Ref<T> CreatePassive(IInstanceData* iInstance)
    {
        static_assert(std::is_base_of_v<TConfigObjectList, T>, "passive lists are configuration object lists");
        Ref<T> result = Create<T>(iInstance, false);
        static_cast<TConfigObjectList&>(*result).MakePassive();
        return result;
    }

    bool IsPassive() const noexcept { return fPassive; }

    // IBaseList: a passive list of this class.
    Ref<IBaseList> CreateEmpty() override;

    // IConfigObjectList
    Ref<IConfigObject> GetItem(int iIndex) override;
    bool GetActive() override;
    void SetActive(bool iValue) override;
    Ref<IConfigValuesList> GetConfig() override;
    void SetConfig(IConfigValuesList* iConfig) override;
    QString GetSectionPrefix() override;

protected:
    ~TConfigObjectList() override;

    // The item without taking the lock, for callers that hold it.
    Ref<IConfigObject> InternalGetItem(int iIndex);

    // Refuses an item that is no configuration object.
    void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoBeforeDelete(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    // Turns the items off before they are let go.
    void BeforeDestruction() override;

    bool fPassive = false;
    bool fActive = false;

private:
    void MakePassive();
    // A new item of the class the section's type names; Exception when it cannot be made.
    Ref<IConfigObject> CreateItemFromSection(const QList<Ref<IFactoryClass>>& iClasses, IConfigValues* iSection,
                                             const QString& iType);
};
