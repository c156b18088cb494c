/*
 * Gives each marker an action list of its own, made in the constructor and declared as a
 * persistent field, and registers one shared class adapter under two interfaces, so the marker can
 * be created both as a cue-data item and as an addable one.
 */
#include "tools/actions/actions_cue_data.h"

#include "app/factory/factory.h"
#include "app/factory/module_registry.h"
#include "tools/actions/action_list.h"

void TActionsCueDataItem::DeclareClass(TClassDecl& c)
{
    c.ID("Actions").Description("Action List").Add(PersistentFields<TActionsCueDataItem>());
}

void TActionsCueDataItem::DeclareFields(TFieldDecl<TActionsCueDataItem>& f)
{
    f.Serializable(&TActionsCueDataItem::fActions, "Actions", true);
}

TActionsCueDataItem::TActionsCueDataItem(IInstanceData* iInstance, double iPosition)
    : TBaseCueDataItem(iInstance, iPosition)
{
    Ref<TActionList> list = Create<TActionList>(iInstance);
    // This pointer owns nothing. It stays valid because fActions holds a reference to the same
    // object, so the two must change together.
    fActionList = list.get();
    fActions = QueryRef<ISerializable>(list);
}

TActionsCueDataItem::~TActionsCueDataItem() = default;

Ref<IActionList> TActionsCueDataItem::GetActions() { return Ref<IActionList>(fActionList); }

QString TActionsCueDataItem::DoGetParameters()
{
    // The captions come from the list's own locks; the marker's read lock guards nothing there.
    return fActionList->GetCaptions();
}

void RegisterActionsCueDataClasses(IFactory* iFactory)
{
    Ref<IFactoryClass> actions = CreateAdapter(TActionsCueDataItem::ClassInfo());
    iFactory->RegisterClass(IID_ICueDataItem, actions.get(), 0);
    iFactory->RegisterClass(IID_IAddableCueDataItem, actions.get(), 0);
}
