/*
 * Implements a cart's trigger and the list that holds such triggers, mostly by declaring to the
 * persistence framework how they are stored and which change messages they use. A trigger creates
 * its action list on construction and hands it its own lock, again whenever that lock is replaced.
 * A changed trigger is reported through the list under the list's own message, which lets the
 * owning cart notice it. On loading, the list makes a trigger from each element without consulting
 * the class name.
 */
#include "playout/carts/cartwall_trigger.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/xml/sxml.h"
#include "playlist/item/playlist_item.h"  // CreateStoredActionList

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

// ---------------------------------------------------------------------------------------------
// TCartwallTrigger

void TCartwallTrigger::DeclareClass(TClassDecl& c)
{
    // The change message must stay the one TCartwallTriggerList declares as received, or edits to
    // a trigger would no longer be forwarded by its list.
    c.ID("CartwallTrigger")
        .Description("Cartwall trigger")
        .Add<PersistentXMLNodeNameAttribute>(u"CartwallTrigger"_s)
        .Add<PersistencyUseClassNameAttribute>(false)
        .ChangeMessage(MSG_CARTWALLTRIGGER_CHANGE)
        .Add(PersistentFields<TCartwallTrigger>());
}

void TCartwallTrigger::DeclareFields(TFieldDecl<TCartwallTrigger>& f)
{
    // OnStart is the default key and is left out when saving; it matches the member's initial
    // value, so a new trigger read without the attribute has the same condition.
    f.Enum(&TCartwallTrigger::fCondition, "Condition", "OnStart").XMLAttribute();
    // No default key: the action is written for every value, and a missing or unknown key on
    // load keeps the value the trigger has (StartItem for a new one).
    f.Enum(&TCartwallTrigger::fAction, "Action", "").XMLAttribute();
    f.String(&TCartwallTrigger::fOtherItem, "OtherItem", "").XMLAttribute();
    f.Serializable(&TCartwallTrigger::fAdditionalActions, "AdditionalActions", true);
}

TCartwallTrigger::TCartwallTrigger(IInstanceData* iInstance) : TSerializableObject(iInstance)
{
    // Created here so the list exists before AfterConstruction shares the lock and before loading
    // fills it. It is kept as ISerializable, the form in which the field table stores it.
    fAdditionalActions = QueryRef<ISerializable>(CreateStoredActionList(iInstance).get());
}

TCartwallTrigger::~TCartwallTrigger() = default;

void TCartwallTrigger::AfterConstruction()
{
    TSerializableObject::AfterConstruction();
    if (auto* actions = dynamic_cast<IUpdateObject*>(fAdditionalActions.get()))
        actions->SetSharedLock(ObjectMutex());
}

void TCartwallTrigger::SetMutex(Ref<IMutex> iValue)
{
    TSerializableObject::SetMutex(std::move(iValue));
    // The base call must come first, since ObjectMutex() has to return the new lock here. Without
    // this step the action list would stay on the old lock, and trigger and actions would no
    // longer be guarded together.
    if (auto* actions = dynamic_cast<IUpdateObject*>(fAdditionalActions.get()))
        actions->SetSharedLock(ObjectMutex());
}

void TCartwallTrigger::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    // The base writes the declared fields first, so the test below adds "Action" only if they did
    // not.
    TSerializableObject::DoSaveXMLData(iNode, iFilter);
    // The framework writes a field without a readable default always; kept explicit here, as
    // readers of older files rely on the attribute being there.
    if (!iNode->HasAttribute(u"Action"_s))
        iNode->SetAttribute(u"Action"_s, TEnum<TCartwallTriggerAction>::ToKey(fAction));
}

void TCartwallTrigger::DoLoadFromXML(ISXMLNode* iNode) { TSerializableObject::DoLoadFromXML(iNode); }

TCartwallTriggerCondition TCartwallTrigger::GetCondition() { return ReadField(fCondition); }
void TCartwallTrigger::SetCondition(TCartwallTriggerCondition iValue) { WriteFieldDefault(fCondition, iValue); }
TCartwallTriggerAction TCartwallTrigger::GetAction() { return ReadField(fAction); }
void TCartwallTrigger::SetAction(TCartwallTriggerAction iValue) { WriteFieldDefault(fAction, iValue); }
QString TCartwallTrigger::GetOtherItem() { return ReadField(fOtherItem); }
void TCartwallTrigger::SetOtherItem(const QString& iValue) { WriteFieldDefault(fOtherItem, iValue); }
// Returns the stored list under its other interface, so changes made through it are changes to
// this trigger.
Ref<IActionList> TCartwallTrigger::GetAdditionalActions() { return QueryRef<IActionList>(fAdditionalActions.get()); }

// ---------------------------------------------------------------------------------------------
// TCartwallTriggerList

void TCartwallTriggerList::DeclareClass(TClassDecl& c)
{
    // A trigger's MSG_CARTWALLTRIGGER_CHANGE arrives here and leaves as
    // MSG_CARTWALLTRIGGERLIST_ITEMCHANGE, so an observer of the list need not observe each
    // trigger.
    c.ID("CartwallTriggerList")
        .Add<PersistentXMLNodeNameAttribute>(u"CartwallTriggers"_s)
        .Add<ListGUIDAttribute>(IID_ICartwallTriggerList)
        .Add<ItemGUIDAttribute>(IID_ICartwallTrigger)
        .Add<ReceivedItemChangeMessageAttribute>(MSG_CARTWALLTRIGGER_CHANGE)
        .Add<ForwardedItemChangeMessageAttribute>(MSG_CARTWALLTRIGGERLIST_ITEMCHANGE)
        .Add(PersistentFields<TCartwallTriggerList>());
}

// The list has no stored fields of its own beyond its items.
void TCartwallTriggerList::DeclareFields(TFieldDecl<TCartwallTriggerList>&) { }

TCartwallTriggerList::TCartwallTriggerList(IInstanceData* iInstance, bool iOwnsObjects)
    : TSerializableList(iInstance, iOwnsObjects)
{ }

TCartwallTriggerList::~TCartwallTriggerList() = default;

Ref<ICartwallTrigger> TCartwallTriggerList::GetItem(int iIndex) { return QueryRef<ICartwallTrigger>(GetListItem(iIndex)); }

Ref<ISerializable> TCartwallTriggerList::CreateItemByClassName(const QList<Ref<IFactoryClass>>&, const QString&)
{
    // Created directly, ignoring both arguments, so loading a trigger does not depend on a factory
    // registration.
    return QueryRef<ISerializable>(Create<TCartwallTrigger>(Instance()));
}

// A fixed name stands in for the "Class" attribute, which triggers do not store.
QString TCartwallTriggerList::GetClassNameFromXML(ISXMLNode*) { return u"CartwallTrigger"_s; }
