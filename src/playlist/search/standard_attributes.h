#pragma once
// Standard attributes: the item attributes a station works with, each with the kind of editor
// that edits its value and, for the kinds with choices, the values to choose from. The
// installation keeps one list in "StandardAttributes.xml" of the configuration folder; each
// database keeps two of its own (items and playlists) as XML text in its configuration.
//
//   <StandardAttributes>
//     <StandardAttribute Name="Mood" Kind="DropDownList"><Values><Value>calm</Value>...</Values>
//     </StandardAttribute>
//   </StandardAttributes>
//
// The list does not own its attributes: each keeps a lock of its own, and its values list has
// one too (GetValues hands out the list itself, so callers edit the choices in place).
#include "app/instance/instance.h"  // IStandardAttributeList, the instance's view of the list
#include "classes/lists/serializable_list.h"
#include "classes/persist/serializable.h"

#include <QtCore/QUuid>

using SendalonTypes::TAttributeKind;

inline constexpr QUuid IID_IStandardAttribute{0x66EBCB86, 0x54DD, 0x4026, 0x9E, 0xD2, 0x3D, 0x97, 0x87, 0x36, 0x30, 0x18};
inline constexpr QUuid IID_IStandardAttributeList{0x3306EE71, 0x7768, 0x4EC9, 0x83, 0x2D, 0x54, 0xDD, 0xCA, 0x62, 0xD1, 0x73};

class IStandardAttribute : public virtual ISerializable {
public:
    virtual QString GetName() = 0;
    virtual void SetName(const QString& iValue) = 0;
    virtual TAttributeKind GetKind() = 0;
    virtual void SetKind(TAttributeKind iValue) = 0;
    // The attribute's own list of choices.
    virtual Ref<IStrings> GetValues() = 0;
};

// The whole list; the instance sees it as IStandardAttributeList.
class IStandardAttributes : public virtual ISerializableList, public virtual IStandardAttributeList {
public:
    // The instance loads its list through IStandardAttributeList; one loading for both.
    void LoadFromFile(const QString& iFilename) override = 0;
    virtual Ref<IStandardAttribute> GetItem(int iIndex) = 0;
    // A new list of every name in list order, duplicates kept.
    virtual Ref<IStrings> GetNames() = 0;
    // The first attribute named exactly iName (case counts); null when there is none.
    virtual Ref<IStandardAttribute> FindByName(const QString& iName) = 0;
    // Appends clones of the attributes of iOther whose names (ignoring case) this list lacks;
    // of several of one name only the first. Nothing is removed or changed.
    virtual void Merge(IStandardAttributes* iOther) = 0;
};

class TStandardAttribute : public TSerializableObject, public virtual IStandardAttribute {
    SENDALON_CLASS(TStandardAttribute, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TStandardAttribute>& f);
    explicit TStandardAttribute(IInstanceData* iInstance);

    QString GetName() override;
    void SetName(const QString& iValue) override;
    TAttributeKind GetKind() override;
    void SetKind(TAttributeKind iValue) override;
    Ref<IStrings> GetValues() override;

protected:
    ~TStandardAttribute() override;

private:
    QString fName;
    TAttributeKind fKind = SendalonTypes::akSingleLine;
    Ref<IStrings> fValues;
};

class TStandardAttributeList : public TSerializableList, public virtual IStandardAttributes {
    SENDALON_CLASS(TStandardAttributeList, TSerializableList)
public:
    static void DeclareClass(TClassDecl& c);
    // Never owns its attributes.
    explicit TStandardAttributeList(IInstanceData* iInstance, bool iOwnsObjects = false);

    Ref<IStandardAttribute> GetItem(int iIndex) override;
    Ref<IStrings> GetNames() override;
    Ref<IStandardAttribute> FindByName(const QString& iName) override;
    void Merge(IStandardAttributes* iOther) override;
    void LoadFromFile(const QString& iFilename) override;

protected:
    ~TStandardAttributeList() override;
    // Every element is an attribute, whatever its name.
    QString GetClassNameFromXML(ISXMLNode* iNode) override;
    Ref<ISerializable> CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                             const QString& iClassName) override;
};

// A new, empty list.
Ref<IStandardAttributes> NewStandardAttributeList(IInstanceData* iInstance);
