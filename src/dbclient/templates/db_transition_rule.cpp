/*
 * Holds transition rules, an ordered list of them and a named template that owns such a list, and
 * describes how they are stored. The DeclareClass and DeclareFields functions give the persistence
 * layer element names, fields and defaults; list items are then made through
 * CreateItemByClassName. Accessors pass through ReadField and WriteFieldDefault, so new ones
 * should do the same instead of touching the members. A template and its rule list share one
 * mutex, which the constructor hands over and SetMutex renews.
 */
#include "dbclient/templates/db_transition_rule.h"

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------------------------------------
// TDBTransitionRule

void TDBTransitionRule::DeclareClass(TClassDecl& c)
{
    c.ID("TDBTransitionRule")
        .Add<PersistencyUseClassNameAttribute>(false)
        .Add<PersistentXMLNodeNameAttribute>(u"TransitionRule"_s)
        .Add(PersistentFields<TDBTransitionRule>());
}

void TDBTransitionRule::DeclareFields(TFieldDecl<TDBTransitionRule>& f)
{
    using T = TDBTransitionRule;
    // The defaults here repeat the member initialisers in the class, such as 1 for fMusicItemCount
    // and false for fRecursive. Change both places together, or a fresh rule and the field table
    // will disagree on what the default is.
    f.Integer(&T::fMusicItemCount, "MusicItemCount", 1).XMLAttribute();
    f.Integer(&T::fMinAheadCount, "MinAheadCount", 0).XMLAttribute();
    f.String(&T::fItem1AttributeName, "Item1AttributeName", "").XMLAttribute();
    f.String(&T::fItem1AttributeValue, "Item1AttributeValue", "").XMLAttribute();
    f.String(&T::fItem2AttributeName, "Item2AttributeName", "").XMLAttribute();
    f.String(&T::fItem2AttributeValue, "Item2AttributeValue", "").XMLAttribute();
    f.String(&T::fFolder, "Folder", "").XMLAttribute();
    f.Boolean(&T::fRecursive, "Recursive", false).XMLAttribute();
    f.Boolean(&T::fMatchArtist, "MatchArtist", false).XMLAttribute();
}

TDBTransitionRule::TDBTransitionRule(IInstanceData* iInstance) : TSerializableObject(iInstance) {}
TDBTransitionRule::~TDBTransitionRule() = default;

void TDBTransitionRule::AfterConstruction()
{
    // The base class finishes its own step before the folder is set. The assignment then replaces
    // the empty string that fFolder has from its construction.
    TSerializableObject::AfterConstruction();
    // Nobody else holds the object yet: no lock, no change message.
    fFolder = u"unsorted"_s;
}

std::int32_t TDBTransitionRule::GetMusicItemCount() { return ReadField(fMusicItemCount); }
void TDBTransitionRule::SetMusicItemCount(std::int32_t iValue) { WriteFieldDefault(fMusicItemCount, iValue); }
std::int32_t TDBTransitionRule::GetMinAheadCount() { return ReadField(fMinAheadCount); }
void TDBTransitionRule::SetMinAheadCount(std::int32_t iValue) { WriteFieldDefault(fMinAheadCount, iValue); }
QString TDBTransitionRule::GetItem1AttributeName() { return ReadField(fItem1AttributeName); }
void TDBTransitionRule::SetItem1AttributeName(const QString& iValue) { WriteFieldDefault(fItem1AttributeName, iValue); }
QString TDBTransitionRule::GetItem1AttributeValue() { return ReadField(fItem1AttributeValue); }
void TDBTransitionRule::SetItem1AttributeValue(const QString& iValue) { WriteFieldDefault(fItem1AttributeValue, iValue); }
QString TDBTransitionRule::GetItem2AttributeName() { return ReadField(fItem2AttributeName); }
void TDBTransitionRule::SetItem2AttributeName(const QString& iValue) { WriteFieldDefault(fItem2AttributeName, iValue); }
QString TDBTransitionRule::GetItem2AttributeValue() { return ReadField(fItem2AttributeValue); }
void TDBTransitionRule::SetItem2AttributeValue(const QString& iValue) { WriteFieldDefault(fItem2AttributeValue, iValue); }
QString TDBTransitionRule::GetFolder() { return ReadField(fFolder); }
void TDBTransitionRule::SetFolder(const QString& iValue) { WriteFieldDefault(fFolder, iValue); }
bool TDBTransitionRule::GetRecursive() { return ReadField(fRecursive); }
void TDBTransitionRule::SetRecursive(bool iValue) { WriteFieldDefault(fRecursive, iValue); }
bool TDBTransitionRule::GetMatchArtist() { return ReadField(fMatchArtist); }
void TDBTransitionRule::SetMatchArtist(bool iValue) { WriteFieldDefault(fMatchArtist, iValue); }

// ---------------------------------------------------------------------------------------------
// TDBTransitionRuleList

void TDBTransitionRuleList::DeclareClass(TClassDecl& c)
{
    // No field table is added here, unlike for the rule and the template: the list has no fields
    // of its own to declare, only its items. The two GUIDs name the interfaces of the list and of
    // its items.
    c.ID("TDBTransitionRuleList")
        .Add<PersistentXMLNodeNameAttribute>(u"TransitionRules"_s)
        .Add<ListGUIDAttribute>(IID_IDBTransitionRuleList)
        .Add<ItemGUIDAttribute>(IID_IDBTransitionRule);
}

TDBTransitionRuleList::TDBTransitionRuleList(IInstanceData* iInstance, bool iOwnsObjects)
    : TSerializableList(iInstance, iOwnsObjects)
{
}
TDBTransitionRuleList::~TDBTransitionRuleList() = default;

Ref<IDBTransitionRule> TDBTransitionRuleList::GetItem(int iIndex)
{
    // The base list hands out a general item, so the rule interface is queried from it.
    return QueryRef<IDBTransitionRule>(GetListItem(iIndex));
}

Ref<ISerializable> TDBTransitionRuleList::CreateItemByClassName(const QList<Ref<IFactoryClass>>&, const QString&)
{
    // Both arguments are ignored because the list holds a single kind of item, and stored rules
    // carry no class name to choose by. The temporary from Create lives until the end of the
    // return statement, so the object still exists when the returned Ref is built from its raw
    // pointer.
    return Ref<ISerializable>(Create<TDBTransitionRule>(Instance()).get());
}

// ---------------------------------------------------------------------------------------------
// TDBTransitionTemplate

void TDBTransitionTemplate::DeclareClass(TClassDecl& c)
{
    c.ID("TDBTransitionTemplate")
        .Description("Transition template")
        .Add<PersistentXMLNodeNameAttribute>(u"TDBTransitionTemplate"_s)
        .Add(PersistentFields<TDBTransitionTemplate>());
}

void TDBTransitionTemplate::DeclareFields(TFieldDecl<TDBTransitionTemplate>& f)
{
    // fID is left out of this table, so reading a stored template does not fill it; the loader has
    // to call SetID itself.
    f.String(&TDBTransitionTemplate::fName, "Name", "").XMLAttribute();
    f.String(&TDBTransitionTemplate::fDescription, "Description", "").XMLAttribute();
    // The rules are a nested object and so cannot be an attribute like the two strings above.
    f.Serializable(&TDBTransitionTemplate::fRules, "Rules", true);
}

TDBTransitionTemplate::TDBTransitionTemplate(IInstanceData* iInstance)
    : TSerializableObject(iInstance), fRules(Create<TDBTransitionRuleList>(iInstance).get())
{
    // A SetMutex call made while the base constructor runs would not reach the override below, as
    // virtual calls there stop at the base class. The list therefore gets its lock here, once it
    // exists.
    fRules->SetSharedLock(ObjectMutex());
}
TDBTransitionTemplate::~TDBTransitionTemplate() = default;

void TDBTransitionTemplate::SetMutex(Ref<IMutex> iValue)
{
    // The base call comes first so that ObjectMutex() already reflects the change when it is
    // passed on. Without the second step the list would keep locking the earlier mutex while the
    // template uses the new one.
    TSerializableObject::SetMutex(iValue);
    if (fRules)
        fRules->SetSharedLock(ObjectMutex());
}

QString TDBTransitionTemplate::GetID() { return ReadField(fID); }
void TDBTransitionTemplate::SetID(const QString& iValue) { WriteFieldDefault(fID, iValue); }
QString TDBTransitionTemplate::GetName() { return ReadField(fName); }
void TDBTransitionTemplate::SetName(const QString& iValue) { WriteFieldDefault(fName, iValue); }
QString TDBTransitionTemplate::GetDescription() { return ReadField(fDescription); }
void TDBTransitionTemplate::SetDescription(const QString& iValue) { WriteFieldDefault(fDescription, iValue); }
// There is no setter for the list: callers change the rules through the reference returned here,
// which keeps the list tied to the template's lock.
Ref<IDBTransitionRuleList> TDBTransitionTemplate::GetRules() { return ReadField(fRules); }
