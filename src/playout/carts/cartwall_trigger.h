#pragma once
// A cart's triggers: when the cart starts, stops or passes its START NEXT marker, start, stop or
// fade another cart of the same page (or all other carts of the page), then run a list of
// additional actions. The cart player raises the conditions; the page carries out the actions.
//
// Stored form: element "CartwallTrigger" without "Class"; attributes "Condition" (left out for
// OnStart), "Action" (always written, StartItem included; absent or unknown on load keeps
// StartItem) and "OtherItem" (the other cart's ID, left out when empty); child
// "AdditionalActions" only while the list holds an action. The trigger list ("CartwallTriggers",
// or named by the field that holds it) makes a trigger of every child element, whatever its name.
//
// Thread rules: a trigger shares its lock with its action list; a cart's trigger list and its
// triggers share the cart's lock.
#include "app/instance/instance.h"  // IActionList
#include "classes/enums/enum_types.h"
#include "classes/lists/serializable_list.h"
#include "classes/persist/serializable.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

using SendalonTypes::TCartwallTriggerAction;
using SendalonTypes::TCartwallTriggerCondition;

inline constexpr QUuid IID_ICartwallTrigger{0x5E2B7C41, 0x9A3D, 0x4F18, 0xB6, 0x0E, 0x21, 0x7C, 0xD4, 0x93, 0x5A, 0x6F};
inline constexpr QUuid IID_ICartwallTriggerList{0x7A1D3E90, 0x42C6, 0x4B5E, 0x8F, 0x27, 0x0B, 0x91, 0x6E, 0x3C, 0xA8, 0x14};

class ICartwallTrigger : public virtual ISerializable {
public:
    virtual TCartwallTriggerCondition GetCondition() = 0;
    virtual void SetCondition(TCartwallTriggerCondition iValue) = 0;
    virtual TCartwallTriggerAction GetAction() = 0;
    virtual void SetAction(TCartwallTriggerAction iValue) = 0;
    // The unique ID of the other cart of the same page; empty: none.
    virtual QString GetOtherItem() = 0;
    virtual void SetOtherItem(const QString& iValue) = 0;
    // The trigger's own list, not a copy; run after the primary action in every case.
    virtual Ref<IActionList> GetAdditionalActions() = 0;
};

class ICartwallTriggerList : public virtual ISerializableList {
public:
    // EArgumentOutOfRangeException outside the list.
    virtual Ref<ICartwallTrigger> GetItem(int iIndex) = 0;
};

class TCartwallTrigger : public TSerializableObject, public virtual ICartwallTrigger {
    SENDALON_CLASS(TCartwallTrigger, TSerializableObject)
public:
    // Class ID "CartwallTrigger", XML node "CartwallTrigger" without "Class", change message
    // MSG_CARTWALLTRIGGER_CHANGE.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TCartwallTrigger>& f);

    // The additional action list comes from the factory (IID_IActionList), else the item
    // base's stored list that keeps what it reads.
    explicit TCartwallTrigger(IInstanceData* iInstance);

    // ICartwallTrigger
    TCartwallTriggerCondition GetCondition() override;
    void SetCondition(TCartwallTriggerCondition iValue) override;
    TCartwallTriggerAction GetAction() override;
    void SetAction(TCartwallTriggerAction iValue) override;
    QString GetOtherItem() override;
    void SetOtherItem(const QString& iValue) override;
    Ref<IActionList> GetAdditionalActions() override;

protected:
    ~TCartwallTrigger() override;
    void AfterConstruction() override;
    // The action list follows the trigger onto whatever lock it is given.
    void SetMutex(Ref<IMutex> iValue) override;
    // Always writes "Action" (the field table leaves a default out).
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    // An absent or unknown "Action" keeps the value the trigger has (StartItem when new).
    void DoLoadFromXML(ISXMLNode* iNode) override;

    TCartwallTriggerCondition fCondition = SendalonTypes::tcOnStart;
    TCartwallTriggerAction fAction = SendalonTypes::taStartItem;
    QString fOtherItem;
    Ref<ISerializable> fAdditionalActions;  // answers IActionList
};

class TCartwallTriggerList : public TSerializableList, public virtual ICartwallTriggerList {
    SENDALON_CLASS(TCartwallTriggerList, TSerializableList)
public:
    // Class ID "CartwallTriggerList", XML node "CartwallTriggers"; forwards its triggers'
    // MSG_CARTWALLTRIGGER_CHANGE as MSG_CARTWALLTRIGGERLIST_ITEMCHANGE.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TCartwallTriggerList>& f);

    // iOwnsObjects false: a collecting list that leaves its triggers where they are.
    explicit TCartwallTriggerList(IInstanceData* iInstance, bool iOwnsObjects = true);

    Ref<ICartwallTrigger> GetItem(int iIndex) override;

protected:
    ~TCartwallTriggerList() override;
    // Every element is a trigger, whatever its name or "Class".
    Ref<ISerializable> CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                             const QString& iClassName) override;
    QString GetClassNameFromXML(ISXMLNode* iNode) override;
};
