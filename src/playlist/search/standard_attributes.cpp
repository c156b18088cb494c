/*
 * Implements named attributes with an editor kind and a list of choices, and the list that loads,
 * searches and merges them. Elements are stored without a class name, so the list itself tells the
 * loader which class to create for each one. Searching and merging walk the list by index inside a
 * scope on the list and read each attribute through its own accessors. The two compare names
 * differently: searching is exact, merging ignores case.
 */
#include "playlist/search/standard_attributes.h"

#include "classes/persist/field_table.h"
#include "classes/xml/strings.h"

#include <QtCore/QSet>

using namespace SendalonTypes;

void TStandardAttribute::DeclareClass(TClassDecl& c)
{
    // No class name is written for an attribute, which works because the list's
    // GetClassNameFromXML and CreateItemByClassName supply the class when loading.
    c.ID("StandardAttribute")
        .Description("Standard Attribute")
        .TypeDescription("Standard attribute")
        .Add<PersistencyUseClassNameAttribute>(false)
        .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("StandardAttribute"))
        .Add(PersistentFields<TStandardAttribute>());
}

void TStandardAttribute::DeclareFields(TFieldDecl<TStandardAttribute>& f)
{
    // Name and Kind are written as XML attributes of the element, while the choices become child
    // elements. Moving a field from one form to the other changes the file format.
    f.String(&TStandardAttribute::fName, "Name", "").XMLAttribute();
    f.Enum(&TStandardAttribute::fKind, "Kind", "SingleLine").XMLAttribute();
    f.Strings(&TStandardAttribute::fValues, "Values", "Value");
}

TStandardAttribute::TStandardAttribute(IInstanceData* iInstance)
    : TSerializableObject(iInstance), fValues(new TStringsAdapter())
{
}

TStandardAttribute::~TStandardAttribute() = default;

QString TStandardAttribute::GetName() { return ReadField(fName); }
void TStandardAttribute::SetName(const QString& iValue) { WriteFieldDefault(fName, iValue); }
TAttributeKind TStandardAttribute::GetKind() { return ReadField(fKind); }
void TStandardAttribute::SetKind(TAttributeKind iValue) { WriteFieldDefault(fKind, iValue); }
// Returns the stored list, not a copy, so edits to the choices do not pass through
// WriteFieldDefault as a new name or kind does.
Ref<IStrings> TStandardAttribute::GetValues() { return fValues; }

// ---------------------------------------------------------------------------------------------

void TStandardAttributeList::DeclareClass(TClassDecl& c)
{
    c.ID("StandardAttributeList")
        .Add<PersistencyUseClassNameAttribute>(false)
        .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("StandardAttributes"))
        .Add<ListGUIDAttribute>(IID_IStandardAttributeList)
        .Add<ItemGUIDAttribute>(IID_IStandardAttribute);
}

TStandardAttributeList::TStandardAttributeList(IInstanceData* iInstance, bool iOwnsObjects)
    : TSerializableList(iInstance, iOwnsObjects)
{
}

TStandardAttributeList::~TStandardAttributeList() = default;

Ref<IStandardAttribute> TStandardAttributeList::GetItem(int iIndex)
{
    return QueryRef<IStandardAttribute>(GetListItem(iIndex));
}

// Gives the pure LoadFromFile that IStandardAttributes redeclares its one implementation; the
// qualified call goes to the base's loader and not back here.
void TStandardAttributeList::LoadFromFile(const QString& iFilename) { TSerializableList::LoadFromFile(iFilename); }

Ref<IStrings> TStandardAttributeList::GetNames()
{
    // The scope spans both the count and the loop, so the indexes stay valid while the names are
    // collected.
    TReadScope read(*this);
    Ref<IStrings> names(new TStringsAdapter());
    const int count = GetCount();
    for (int i = 0; i < count; ++i)
        names->Add(GetItem(i)->GetName());
    return names;
}

// A name that Merge treats as present may not be found here. If the list holds "mood", merging in
// "Mood" adds nothing, and FindByName("Mood") still returns null.
Ref<IStandardAttribute> TStandardAttributeList::FindByName(const QString& iName)
{
    TReadScope read(*this);
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<IStandardAttribute> attribute = GetItem(i);
        if (attribute->GetName() == iName)
            return attribute;
    }
    return {};
}

void TStandardAttributeList::Merge(IStandardAttributes* iOther)
{
    if (!iOther)
        return;
    // An update scope is taken from the start, since the set of names must still describe the list
    // when Add runs below.
    TUpdateScope update(*this);
    QSet<QString> names;
    const int count = GetCount();
    for (int i = 0; i < count; ++i)
        names.insert(GetItem(i)->GetName().toCaseFolded());
    // This list's lock first, then the other's; merging a list into itself finds every name.
    TReadScope read(*iOther);
    const int otherCount = iOther->GetCount();
    for (int i = 0; i < otherCount; ++i) {
        Ref<IStandardAttribute> attribute = iOther->GetItem(i);
        const QString key = attribute->GetName().toCaseFolded();
        if (names.contains(key))
            continue;
        // Recording the key catches duplicates within iOther. With Mood here and mood, Genre,
        // genre there, mood is skipped, Genre is added and genre is then skipped.
        names.insert(key);
        // A clone is added so that the two lists never share an attribute and later edits in one
        // do not show in the other.
        Add(attribute->Clone().get());
    }
}

QString TStandardAttributeList::GetClassNameFromXML(ISXMLNode*) { return QStringLiteral("StandardAttribute"); }

Ref<ISerializable> TStandardAttributeList::CreateItemByClassName(const QList<Ref<IFactoryClass>>&, const QString&)
{
    // Both parameters are ignored, so any element becomes a TStandardAttribute, created in the
    // list's own instance.
    return Ref<ISerializable>(Create<TStandardAttribute>(Instance()).get());
}

Ref<IStandardAttributes> NewStandardAttributeList(IInstanceData* iInstance)
{
    return Ref<IStandardAttributes>(Create<TStandardAttributeList>(iInstance, false).get());
}
