#pragma once
// Serialisable objects: model objects whose persistent fields (field_table.h) are saved, loaded,
// copied, compared, hashed and put on the clipboard, all driven by one field table per class.
//
// - The defaults are set once the most-derived constructor has run (AfterConstruction), so a
//   constructor must not give persistent scalar fields values of its own; it makes the string
//   lists and nested objects its fields hold.
// - Reads (saves, hashes, GetField) take the object's read lock, changes (loads, assigns,
//   SetField) its update lock; Assign and AssignCopy also read the source under its read lock,
//   taken after this object's update lock.
// - Loading replaces the whole persistent state or, when it fails, changes nothing: every field
//   is read and checked before the first one is set, and nested objects are loaded into fresh
//   objects of their class that are taken over only when everything succeeded.
// - Loading and assigning raise all change bits; setting a field by name raises its Change mask.
//
// The XML and JSON forms, hashes, equality and the clipboard transfer are in
// serializable_forms.cpp; the clipboard itself in clipboard.h.
#include "classes/persist/field_table.h"
#include "classes/xml/strings.h"  // the metatype of Ref<IStrings> needs the whole type
#include "classes/model/update_object.h"

#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <cstdint>
#include <mutex>

class IPersistentObject;
class IPersistentStorage;
class IProgressIndicator;
class ISXMLDocument;
class ISXMLNode;
class TSerializableObject;

// "Unknown field: %s".
SENDALON_EXCEPTION(EUnknownFieldError, Exception);
// A value that does not convert to the field's type ("Invalid variant type conversion").
SENDALON_EXCEPTION(EVariantTypeCastError, Exception);
// A clipboard that cannot be opened or written.
SENDALON_EXCEPTION(EClipboardError, Exception);

// The element name of the class in XML; the class name when absent.
SENDALON_SINGLE_ATTRIBUTE(PersistentXMLNodeNameAttribute, QString);
// Whether the class ID is written with the object ("Class"); true when absent.
SENDALON_SINGLE_ATTRIBUTE(PersistencyUseClassNameAttribute, bool);
// The name of the class's XML clipboard format; "Sendalon " and the XML node name when absent.
SENDALON_SINGLE_ATTRIBUTE(ClipboardFormatNameAttribute, QString);

// Field values by name (GetValue / SetValue) carry their type with them: strings, passwords
// QString; integers int; Booleans bool; floats, date-times, times and time values double;
// colours int; bytes QByteArray; enumerations, sets, lists and nested objects these wrappers.
using TValue = QVariant;

struct TEnumValue {
    const TEnumTypeInfo* Type = nullptr;
    int Ordinal = 0;
};
struct TSetValue {
    const TEnumTypeInfo* Element = nullptr;
    TSetBits Bits;
};
struct TStringsValue {
    Ref<IStrings> Strings;
};
struct TSerializableValue {
    Ref<ISerializable> Object;
};
Q_DECLARE_METATYPE(TEnumValue)
Q_DECLARE_METATYPE(TSetValue)
Q_DECLARE_METATYPE(TStringsValue)
Q_DECLARE_METATYPE(TSerializableValue)

class ISerializable : public virtual IUpdateObject {
public:
    // A loading list created the object under a class name other than the stored one.
    virtual void HandleTranslatedClassName(const QString& iClassName) = 0;
    virtual bool IsEmpty() = 0;

    // JSON form (the document tree). Load of null does nothing; a source that is no object
    // fails with the tree's cast error; a failing load changes nothing.
    virtual void Load(IPersistentStorage* iSource) = 0;
    // A new persistent object holding the fields a save with iFilter writes.
    virtual Ref<IPersistentStorage> Save(std::uint32_t iFilter) = 0;

    // XML form. SaveXMLData writes the fields into an existing element; SaveAsXML and
    // SaveAsXMLRenamed make a new element (unattached) in the document.
    virtual void SaveXMLData(ISXMLNode* iParent, std::uint32_t iFilter) = 0;
    virtual Ref<ISXMLNode> SaveAsXML(ISXMLDocument* iDocument, std::uint32_t iFilter) = 0;
    virtual Ref<ISXMLNode> SaveAsXMLRenamed(ISXMLDocument* iDocument, const QString& iTagName,
                                            std::uint32_t iFilter) = 0;
    virtual void LoadFromXML(ISXMLNode* iXML) = 0;
    virtual Ref<ISXMLDocument> GetXMLDoc() = 0;
    virtual QString GetXML(bool iIndent) = 0;

    // By name. EUnknownFieldError for a name that is no key.
    virtual QVariant GetField(const QString& iName) = 0;
    virtual void SetField(const QString& iName, const QVariant& iValue) = 0;
    virtual TValue GetValue(const QString& iName) = 0;
    virtual void SetValue(const QString& iName, const TValue& iValue) = 0;

    virtual void Clear() = 0;
    // The persistent fields of the nearest common class; AssignCopy gives nested objects copies.
    virtual void Assign(ISerializable* iItem) = 0;
    virtual void AssignCopy(ISerializable* iSource) = 0;
    // A new object of the same class and instance holding an AssignCopy of this one.
    virtual Ref<ISerializable> Clone() = 0;
    virtual TSerializableObject* GetImplementor() = 0;

    // MD5 of the compact escaped JSON form, 32 lower-case hexadecimal digits. ERangeError for
    // a negative filter.
    virtual QString GetHash(std::int32_t iFilter) = 0;
    // Both saved with the filter and compared as trees.
    virtual bool Equals(ISerializable* iOther, std::uint32_t iFilter) = 0;

    virtual QString GetClipboardFormatName() = 0;
    // EClipboardError when the clipboard cannot be opened or written.
    virtual void CopyToClipboard() = 0;
    virtual bool CanPasteFromClipboard() = 0;
    // False when the clipboard cannot be opened or holds neither format of the class.
    virtual bool PasteFromClipboard(IProgressIndicator* iProgressIndicator) = 0;
};

class TSerializableObjectClassConfig : public TUpdateObjectClassConfig {
public:
    // Builds the field table; EFieldTableError when the declarations are faulty.
    explicit TSerializableObjectClassConfig(const TClassInfo& iClass);

    QString XMLNodeName;          // the class name unless declared
    bool UseClassName = true;
    QString ClipboardFormatName;  // empty: "Sendalon " + XMLNodeName
    TFieldTable FieldTable;

    const std::vector<TFieldInfo>& OrderedFields() const noexcept { return FieldTable.OrderedFields; }
    const TFieldInfo* FindField(const QString& iKey) const { return FieldTable.Find(iKey); }

    // The names of the XML and JSON clipboard formats.
    QString XMLClipboardFormatName() const;
    QString JSONClipboardFormatName() const;
    // The format IDs, registered with the clipboard on the first call that finds one installed
    // (0 while none is). Any thread.
    std::uint16_t ClipboardFormatXML() const;
    std::uint16_t ClipboardFormatJSON() const;

protected:
    void ApplyAttribute(const TCustomAttribute& A) override;

private:
    bool RegisterClipboardFormats() const;

    mutable std::mutex fClipboardMutex;
    mutable std::uint16_t fClipboardFormatXML = 0;
    mutable std::uint16_t fClipboardFormatJSON = 0;
    mutable bool fClipboardFormatsRegistered = false;
};

class TSerializableObject : public TUpdateObject, public virtual ISerializable {
    SENDALON_CLASS(TSerializableObject, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TSerializableObject(IInstanceData* iInstance);

    // The configuration of a serialisable class (with its field table).
    static const TSerializableObjectClassConfig& GetClassConfig(const TClassInfo& iClass);
    const TSerializableObjectClassConfig& SerializableClassConfig() const noexcept { return *fSerializableConfig; }
    QString GetXMLNodeName() const { return fSerializableConfig->XMLNodeName; }

    // ISerializable
    void HandleTranslatedClassName(const QString& iClassName) override;
    bool IsEmpty() override;
    void Load(IPersistentStorage* iSource) override;
    Ref<IPersistentStorage> Save(std::uint32_t iFilter) override;
    void SaveXMLData(ISXMLNode* iParent, std::uint32_t iFilter) override;
    Ref<ISXMLNode> SaveAsXML(ISXMLDocument* iDocument, std::uint32_t iFilter) override;
    Ref<ISXMLNode> SaveAsXMLRenamed(ISXMLDocument* iDocument, const QString& iTagName, std::uint32_t iFilter) override;
    void LoadFromXML(ISXMLNode* iXML) override;
    Ref<ISXMLDocument> GetXMLDoc() override;
    QString GetXML(bool iIndent) override;
    QVariant GetField(const QString& iName) override;
    void SetField(const QString& iName, const QVariant& iValue) override;
    TValue GetValue(const QString& iName) override;
    void SetValue(const QString& iName, const TValue& iValue) override;
    void Clear() override;
    void Assign(ISerializable* iItem) override;
    void AssignCopy(ISerializable* iSource) override;
    Ref<ISerializable> Clone() override;
    TSerializableObject* GetImplementor() override { return this; }
    QString GetHash(std::int32_t iFilter) override;
    bool Equals(ISerializable* iOther, std::uint32_t iFilter) override;
    QString GetClipboardFormatName() override;
    void CopyToClipboard() override;
    bool CanPasteFromClipboard() override;
    bool PasteFromClipboard(IProgressIndicator* iProgressIndicator) override;

    // A new empty object of this object's class for the same instance, as the factory makes
    // it. Clone and loading nested objects use it; classes whose constructor takes more than
    // the instance override it. Exception for a class that cannot be made that way.
    virtual Ref<ISerializable> CreateSameClass();
    // Makes this object's persistent state that of iLoaded, an object of the same class that
    // was just loaded and that nobody else holds, then runs AfterLoad and raises all change
    // bits. Loading a nested object ends here.
    void AdoptLoaded(TSerializableObject& iLoaded);

protected:
    ~TSerializableObject() override;

    // Sets the defaults before the queue opens.
    void AfterConstruction() override;

    // Every scalar field to its default, sets to their default sets, byte arrays empty; lists
    // and nested objects untouched. Descendants may call it again to reset themselves.
    void SetDefaults();

    // The fields of the XML and JSON forms (serializable_forms.cpp). The load steps run under
    // the update lock and either set every field or, failing, none.
    virtual void DoLoadFromXML(ISXMLNode* iNode);
    virtual void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter);
    virtual void DoLoad(IPersistentObject* iObject);
    virtual Ref<IPersistentObject> DoSave(std::uint32_t iFilter);
    // Nothing here: a plain object keeps its fields. Lists empty themselves.
    virtual void DoClear();
    // Copies the persistent fields of the nearest common class of iSource and this object.
    virtual void DoAssign(ISerializable* iSource, bool iCopy);
    // The state of an object that was loaded apart (AdoptLoaded); the default copies it with
    // DoAssign(iLoaded, true). Lists may take the loaded items over instead of cloning them.
    virtual void TakeLoadedState(TSerializableObject& iLoaded);
    // After Load, LoadFromXML and Assign (not AssignCopy).
    virtual void AfterLoad();
    virtual void DoCopyToClipboard();
    virtual bool DoPasteFromClipboard(IProgressIndicator* iProgressIndicator);

    // Field-table helpers for descendants (configuration forms, lists' own fields).
    const TFieldInfo& GetFieldInfo(const QString& iName) const;

private:
    void RaiseAllChanges() { fChanged = 0xFFFFFFFFu; }

    const TSerializableObjectClassConfig* const fSerializableConfig;
};

// The content hash of a document tree: MD5 of its compact escaped JSON text in UTF-8, as 32
// lower-case hexadecimal digits. The hash of every object and list item.
QString PersistentStorageHash(const IPersistentStorage& iStorage);

// The attribute naming T's field declaration, for T's DeclareClass:
//     c.ID("RemoteSettings").Add(PersistentFields<TRemoteSettings>());
template <class T>
TAttributePtr PersistentFields()
{
    static_assert(std::is_base_of_v<TSerializableObject, T>, "persistent fields belong to serialisable classes");
    static_assert(std::is_same_v<decltype(&T::DeclareFields), void (*)(TFieldDecl<T>&)>,
                  "DeclareFields is a public static void DeclareFields(TFieldDecl<T>&) of T itself");
    TCreateInstanceProc create = nullptr;
    if constexpr (!std::is_abstract_v<T> && requires(IInstanceData* i) { new T(i); })
        create = [](IInstanceData* iInstance) -> Ref<IInterface> { return Ref<IInterface>(Create<T>(iInstance).get()); };
    return std::make_shared<const PersistentFieldsAttribute>(
        &T::ClassInfo,
        []() -> std::vector<TFieldInfo> {
            TFieldDecl<T> decl(T::ClassInfo());
            T::DeclareFields(decl);
            return decl.TakeFields();
        },
        create);
}
