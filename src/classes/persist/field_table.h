#pragma once
#include "classes/system/date_time.h"  // TDateTime
// The persistent fields of a class, declared once beside the fields themselves:
//
//     class TRemoteSettings : public TSerializableObject {
//         SENDALON_CLASS(TRemoteSettings, TSerializableObject)
//     public:
//         static void DeclareClass(TClassDecl& c)
//         {
//             c.ID("RemoteSettings").Add(PersistentFields<TRemoteSettings>());
//         }
//         static void DeclareFields(TFieldDecl<TRemoteSettings>& f)
//         {
//             f.String(&TRemoteSettings::fHost, "Host", "localhost").XMLAttribute();
//             f.Integer(&TRemoteSettings::fPort, "TCPPort", 2008).Change(0x1004);
//             f.Password(&TRemoteSettings::fPassword, "Password", "").Filter(1);
//         }
//         ...
//     };
//
// DeclareFields lists the class's own persistent fields in declaration order; the declaration
// runs once, when the class's configuration is made. The table of a class holds its own fields
// first, then its parent's, up to the root: that is the order of every walk over the fields
// (defaults, assign, the XML and JSON forms, equality and hashes). Keys are compared exactly and
// must be unique within a line of classes.
//
// Every entry takes the field's key and default; Filter (default 0: a save whose filter shares a
// bit with it leaves the field out), Change (default $FFFFFFFF: the change bits that setting the
// field by name raises) and XMLAttribute (the field's XML form is an attribute of the object's
// element, not a child element) may follow. Nested objects are written whole, whatever a save
// leaves out of the object that holds them; PassFilter names the bits of a save's filter that
// reach the nested object all the same (a form that must be the same on every level).
//
// Field types by kind: String and Password QString; Integer std::int32_t; Boolean and OnOff bool;
// Float, DateTime, Time and TimeValue double; Color TColor; Enum any enumeration declared in
// enum_types.decl; EnumSet and EnumSetList TSet<E>; Bytes QByteArray; Strings and StringsMap
// Ref<IStrings> (or a reference to a class implementing it); Serializable, BaseConfigObject and
// ConfigObject a reference to a serialisable class. The lists and nested objects are made by the
// declaring class's constructor and live as long as the object; the defaults never touch them.
// A nested object left out while empty may instead be made when first needed (MadeWhenNeeded):
// until then the forms write nothing for it and read it as empty.
#include "classes/model/class_attributes.h"
#include "classes/texts/colour_text.h"
#include "classes/enums/enum_rtti.h"
#include "classes/model/interface.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class IStrings;
class ISerializable;
class TSerializableObject;

// A table that cannot be built: a duplicate key, fields declared for another class.
SENDALON_EXCEPTION(EFieldTableError, Exception);

enum class TPersistentKind : std::uint8_t {
    String,
    Password,
    Integer,
    Float,
    Boolean,     // text form true/false
    OnOff,       // text form on/off
    Enum,        // stored by key
    EnumSet,     // a set stored element by element
    EnumSetList, // a set stored as one set text
    DateTime,    // days since 1899-12-30
    Time,        // a time of day, may be negative
    TimeValue,   // a duration or position in seconds
    Color,
    Bytes,
    Strings,     // a list of strings
    StringsMap,  // a list of name=value pairs
    Serializable,
    BaseConfigObject,
    ConfigObject,
};

// Whether the kind holds one value that the defaults set (all but bytes, lists and objects).
constexpr bool IsScalarKind(TPersistentKind iKind) noexcept
{
    return iKind <= TPersistentKind::Color && iKind != TPersistentKind::EnumSet;
}
constexpr bool IsSetKind(TPersistentKind iKind) noexcept
{
    return iKind == TPersistentKind::EnumSet || iKind == TPersistentKind::EnumSetList;
}
constexpr bool IsObjectKind(TPersistentKind iKind) noexcept
{
    return iKind >= TPersistentKind::Serializable;
}

// Reaches one field inside an object of the declaring class or a descendant.
class TFieldAccess {
public:
    virtual ~TFieldAccess() = default;
    virtual void* Address(TSerializableObject& iObject) const = 0;
};

// One persistent field: what its declaration says, and how to reach it.
struct TFieldInfo {
    TPersistentKind Kind = TPersistentKind::String;
    QString Key;
    std::uint32_t Filter = 0;
    std::uint32_t Change = 0xFFFFFFFFu;
    // Nested objects: the bits of a save's filter handed on to the object's own save.
    std::uint32_t PassedFilter = 0;
    bool XMLAttribute = false;

    // Defaults: texts of strings, passwords, enumeration keys and set texts; numbers of floats,
    // date-times, times and time values; whole numbers of integers, colours and Booleans.
    QString DefaultText;
    double DefaultNumber = 0;
    std::int64_t DefaultInteger = 0;

    QString ItemTag;  // string lists, maps, sets stored element by element
    QString NameTag;  // maps
    QString ValueTag;
    bool UseAttributes = false;
    bool OmitIfEmpty = false;  // nested objects: left out while IsEmpty

    const TEnumTypeInfo* EnumType = nullptr;  // enumerations; the element type of sets
    // Enumerations: the ordinal of the default key, -1 when it names no member (found once,
    // when the table is built: objects are made and saved by the thousand).
    int DefaultOrdinal = -1;
    TSetTypeInfo SetType{};                   // sets
    const TClassInfo* DeclaringClass = nullptr;

    std::shared_ptr<const TFieldAccess> Access;
    // Enumerations of any size and sets of any type, through their ordinals and bits.
    int (*GetOrdinal)(const void* iField) = nullptr;
    void (*SetOrdinal)(void* iField, int iOrdinal) = nullptr;
    TSetBits (*GetSetBits)(const void* iField) = nullptr;
    void (*SetSetBits)(void* iField, const TSetBits& iValue) = nullptr;
    // Lists and nested objects as the interfaces the forms use; null when the field holds none.
    IStrings* (*GetStrings)(const void* iField) = nullptr;
    ISerializable* (*GetObject)(const void* iField) = nullptr;
    // Nested objects the class makes only when first needed: makes the object of iObject
    // (under iObject's lock, which every walk over the fields holds) and returns it.
    ISerializable* (*MakeObject)(TSerializableObject& iObject) = nullptr;

    void* Address(TSerializableObject& iObject) const { return Access->Address(iObject); }
    // The field of iObject as its C++ type (see the kinds above).
    template <class V>
    V& Field(TSerializableObject& iObject) const
    {
        return *static_cast<V*>(Access->Address(iObject));
    }
    IStrings* StringsOf(TSerializableObject& iObject) const { return GetStrings(Access->Address(iObject)); }
    // The nested object, null while one made when needed has not been needed yet: a walk that
    // only reads takes that for the object's empty state.
    ISerializable* ObjectOf(TSerializableObject& iObject) const { return GetObject(Access->Address(iObject)); }
    // The nested object, made first when the class makes it only when needed.
    ISerializable* RequiredObjectOf(TSerializableObject& iObject) const
    {
        ISerializable* object = ObjectOf(iObject);
        return object || !MakeObject ? object : MakeObject(iObject);
    }
};

// The table of one class: its own fields and its ancestors', in field order.
struct TFieldTable {
    std::vector<TFieldInfo> OrderedFields;
    QHash<QString, int> Fields;  // key -> position in OrderedFields

    const TFieldInfo* Find(const QString& iKey) const
    {
        auto found = Fields.constFind(iKey);
        return found == Fields.constEnd() ? nullptr : &OrderedFields[std::size_t(*found)];
    }
};

// Builds the table of a class from the declarations along its line, own fields first.
// EFieldTableError for a duplicate key.
TFieldTable BuildFieldTable(const TClassInfo& iClass);

// ---------------------------------------------------------------------------------------------
// The declaration

namespace field_table_detail {
template <class T, class V>
class TMemberAccess final : public TFieldAccess {
public:
    explicit TMemberAccess(V T::*iMember) : fMember(iMember) {}
    void* Address(TSerializableObject& iObject) const override
    {
        return &(static_cast<T&>(iObject).*fMember);
    }

private:
    V T::*fMember;
};

template <class E>
int GetOrdinalOf(const void* iField)
{
    return int(*static_cast<const E*>(iField));
}
template <class E>
void SetOrdinalOf(void* iField, int iOrdinal)
{
    *static_cast<E*>(iField) = static_cast<E>(iOrdinal);
}
template <class S>
TSetBits GetSetBitsOf(const void* iField)
{
    return static_cast<const S*>(iField)->Bits();
}
template <class S>
void SetSetBitsOf(void* iField, const TSetBits& iValue)
{
    *static_cast<S*>(iField) = S::FromBits(iValue);
}
template <class R>
IStrings* GetStringsOf(const void* iField)
{
    return static_cast<const R*>(iField)->get();
}
template <class R>
ISerializable* GetObjectOf(const void* iField)
{
    return static_cast<const R*>(iField)->get();
}
}  // namespace field_table_detail

// Collects the fields one class declares. Options apply to the entry just declared.
class TFieldDeclBase {
public:
    class TEntry {
    public:
        TEntry(std::vector<TFieldInfo>& iFields, std::size_t iIndex) : fFields(iFields), fIndex(iIndex) {}
        TEntry& Filter(std::uint32_t iValue)
        {
            fFields[fIndex].Filter = iValue;
            return *this;
        }
        TEntry& Change(std::uint32_t iValue)
        {
            fFields[fIndex].Change = iValue;
            return *this;
        }
        TEntry& PassFilter(std::uint32_t iBits)
        {
            fFields[fIndex].PassedFilter = iBits;
            return *this;
        }
        // A nested object the class makes only when first needed (see TFieldInfo::MakeObject);
        // it must be one left out while empty.
        TEntry& MadeWhenNeeded(ISerializable* (*iMake)(TSerializableObject& iObject))
        {
            fFields[fIndex].MakeObject = iMake;
            return *this;
        }
        TEntry& XMLAttribute(bool iValue = true)
        {
            fFields[fIndex].XMLAttribute = iValue;
            return *this;
        }

    private:
        std::vector<TFieldInfo>& fFields;
        std::size_t fIndex;
    };

    explicit TFieldDeclBase(const TClassInfo& iClass) : fClass(iClass) {}
    TFieldDeclBase(const TFieldDeclBase&) = delete;
    TFieldDeclBase& operator=(const TFieldDeclBase&) = delete;

    const TClassInfo& Class() const noexcept { return fClass; }
    std::vector<TFieldInfo> TakeFields() { return std::move(fFields); }

protected:
    TEntry Add(TFieldInfo iInfo)
    {
        iInfo.DeclaringClass = &fClass;
        fFields.push_back(std::move(iInfo));
        return TEntry(fFields, fFields.size() - 1);
    }
    static TFieldInfo Info(TPersistentKind iKind, const char* iKey)
    {
        TFieldInfo info;
        info.Kind = iKind;
        info.Key = QString::fromUtf8(iKey);
        return info;
    }

private:
    const TClassInfo& fClass;
    std::vector<TFieldInfo> fFields;
};

// Texts given as char pointers are UTF-8.
template <class T>
class TFieldDecl : public TFieldDeclBase {
public:
    using TFieldDeclBase::TFieldDeclBase;

    TEntry String(QString T::*iField, const char* iKey, const char* iDefault)
    {
        return Text(TPersistentKind::String, iField, iKey, iDefault);
    }
    // Stored encoded ("base64:"...); compared and defaulted as plain text.
    TEntry Password(QString T::*iField, const char* iKey, const char* iDefault)
    {
        return Text(TPersistentKind::Password, iField, iKey, iDefault);
    }
    TEntry Integer(std::int32_t T::*iField, const char* iKey, std::int32_t iDefault)
    {
        TFieldInfo info = Info(TPersistentKind::Integer, iKey);
        info.DefaultInteger = iDefault;
        return Member(std::move(info), iField);
    }
    TEntry Boolean(bool T::*iField, const char* iKey, bool iDefault)
    {
        return Flag(TPersistentKind::Boolean, iField, iKey, iDefault);
    }
    TEntry OnOff(bool T::*iField, const char* iKey, bool iDefault)
    {
        return Flag(TPersistentKind::OnOff, iField, iKey, iDefault);
    }
    TEntry Float(double T::*iField, const char* iKey, double iDefault)
    {
        return Number(TPersistentKind::Float, iField, iKey, iDefault);
    }
    TEntry DateTime(TDateTime T::*iField, const char* iKey, TDateTime iDefault)
    {
        return Number(TPersistentKind::DateTime, iField, iKey, iDefault);
    }
    TEntry Time(TDateTime T::*iField, const char* iKey, TDateTime iDefault)
    {
        return Number(TPersistentKind::Time, iField, iKey, iDefault);
    }
    TEntry TimeValue(double T::*iField, const char* iKey, double iDefault)
    {
        return Number(TPersistentKind::TimeValue, iField, iKey, iDefault);
    }
    TEntry Color(TColor T::*iField, const char* iKey, TColor iDefault)
    {
        TFieldInfo info = Info(TPersistentKind::Color, iKey);
        info.DefaultInteger = iDefault;
        return Member(std::move(info), iField);
    }
    // iDefaultKey: the key of the default value.
    template <class E>
    TEntry Enum(E T::*iField, const char* iKey, const char* iDefaultKey)
    {
        static_assert(std::is_enum_v<E>, "Enum takes an enumeration field");
        TFieldInfo info = Info(TPersistentKind::Enum, iKey);
        info.DefaultText = QString::fromUtf8(iDefaultKey);
        info.EnumType = &EnumTypeInfo<E>();
        info.GetOrdinal = &field_table_detail::GetOrdinalOf<E>;
        info.SetOrdinal = &field_table_detail::SetOrdinalOf<E>;
        return Member(std::move(info), iField);
    }
    // One child per member; iItemTag names the children ("Name" and "Value" attributes), or
    // empty: each child is named by its member's key. iDefault: element keys joined by ",".
    template <class S>
    TEntry EnumSet(S T::*iField, const char* iKey, const char* iItemTag, const char* iDefault)
    {
        TFieldInfo info = SetInfo<S>(TPersistentKind::EnumSet, iKey, iDefault);
        info.ItemTag = QString::fromUtf8(iItemTag);
        return Member(std::move(info), iField);
    }
    // One set text: "All", "-" or the member keys joined by ",".
    template <class S>
    TEntry EnumSetList(S T::*iField, const char* iKey, const char* iDefault)
    {
        return Member(SetInfo<S>(TPersistentKind::EnumSetList, iKey, iDefault), iField);
    }
    TEntry Bytes(QByteArray T::*iField, const char* iKey)
    {
        return Member(Info(TPersistentKind::Bytes, iKey), iField);
    }
    template <class R>
    TEntry Strings(R T::*iField, const char* iKey, const char* iItemTag)
    {
        TFieldInfo info = Info(TPersistentKind::Strings, iKey);
        info.ItemTag = QString::fromUtf8(iItemTag);
        return StringsMember(std::move(info), iField);
    }
    template <class R>
    TEntry StringsMap(R T::*iField, const char* iKey, const char* iItemTag, const char* iNameTag,
                      const char* iValueTag, bool iUseAttributes)
    {
        TFieldInfo info = Info(TPersistentKind::StringsMap, iKey);
        info.ItemTag = QString::fromUtf8(iItemTag);
        info.NameTag = QString::fromUtf8(iNameTag);
        info.ValueTag = QString::fromUtf8(iValueTag);
        info.UseAttributes = iUseAttributes;
        return StringsMember(std::move(info), iField);
    }
    template <class R>
    TEntry Serializable(R T::*iField, const char* iKey, bool iOmitIfEmpty = false)
    {
        return ObjectMember(TPersistentKind::Serializable, iField, iKey, iOmitIfEmpty);
    }
    template <class R>
    TEntry BaseConfigObject(R T::*iField, const char* iKey, bool iOmitIfEmpty = false)
    {
        return ObjectMember(TPersistentKind::BaseConfigObject, iField, iKey, iOmitIfEmpty);
    }
    template <class R>
    TEntry ConfigObject(R T::*iField, const char* iKey, bool iOmitIfEmpty = false)
    {
        return ObjectMember(TPersistentKind::ConfigObject, iField, iKey, iOmitIfEmpty);
    }

private:
    template <class V>
    TEntry Member(TFieldInfo iInfo, V T::*iField)
    {
        iInfo.Access = std::make_shared<const field_table_detail::TMemberAccess<T, V>>(iField);
        return Add(std::move(iInfo));
    }
    TEntry Text(TPersistentKind iKind, QString T::*iField, const char* iKey, const char* iDefault)
    {
        TFieldInfo info = Info(iKind, iKey);
        info.DefaultText = QString::fromUtf8(iDefault);
        return Member(std::move(info), iField);
    }
    TEntry Flag(TPersistentKind iKind, bool T::*iField, const char* iKey, bool iDefault)
    {
        TFieldInfo info = Info(iKind, iKey);
        info.DefaultInteger = iDefault ? 1 : 0;
        return Member(std::move(info), iField);
    }
    TEntry Number(TPersistentKind iKind, double T::*iField, const char* iKey, double iDefault)
    {
        TFieldInfo info = Info(iKind, iKey);
        info.DefaultNumber = iDefault;
        return Member(std::move(info), iField);
    }
    template <class S>
    static TFieldInfo SetInfo(TPersistentKind iKind, const char* iKey, const char* iDefault)
    {
        static_assert(IsEnumSet<S>, "sets are TSet<E>");
        TFieldInfo info = Info(iKind, iKey);
        info.DefaultText = QString::fromUtf8(iDefault);
        info.EnumType = &EnumTypeInfo<typename S::Element>();
        info.SetType = TSetTypeInfo{info.EnumType->SetName, info.EnumType};
        info.GetSetBits = &field_table_detail::GetSetBitsOf<S>;
        info.SetSetBits = &field_table_detail::SetSetBitsOf<S>;
        return info;
    }
    template <class R>
    TEntry StringsMember(TFieldInfo iInfo, R T::*iField)
    {
        static_assert(std::is_convertible_v<decltype(std::declval<R&>().get()), IStrings*>,
                      "string lists are held by a reference to IStrings");
        iInfo.GetStrings = &field_table_detail::GetStringsOf<R>;
        return Member(std::move(iInfo), iField);
    }
    template <class R>
    TEntry ObjectMember(TPersistentKind iKind, R T::*iField, const char* iKey, bool iOmitIfEmpty)
    {
        TFieldInfo info = Info(iKind, iKey);
        info.OmitIfEmpty = iOmitIfEmpty;
        info.GetObject = &field_table_detail::GetObjectOf<R>;
        return Member(std::move(info), iField);
    }
};

// Gives an inherited integer field another default in this class and its descendants (the
// nearest class's wins): add it in DeclareClass with c.Add<FieldDefaultAttribute>("Port", 9000).
// The default is what a new object starts with, what a section without the key reads back and
// what a save leaves out, so all three agree. EFieldTableError when the class has no integer
// field of that key.
class FieldDefaultAttribute : public TCustomAttribute {
public:
    FieldDefaultAttribute(const char* iKey, std::int32_t iValue) : fKey(QString::fromUtf8(iKey)), fValue(iValue) {}

    const QString fKey;
    const std::int32_t fValue;
};

// The class attribute that names a class's field declaration: add it in DeclareClass with
// c.Add(PersistentFields<T>()) (serializable.h). T declares public static
// void DeclareFields(TFieldDecl<T>&).
class PersistentFieldsAttribute : public TCustomAttribute {
public:
    using TClassInfoProc = const TClassInfo& (*)() noexcept;
    using TDeclareProc = std::vector<TFieldInfo> (*)();

    PersistentFieldsAttribute(TClassInfoProc iClass, TDeclareProc iDeclare, TCreateInstanceProc iCreate)
        : fClass(iClass), fDeclare(iDeclare), fCreate(iCreate)
    {
    }

    const TClassInfoProc fClass;  // the class that declares the fields
    const TDeclareProc fDeclare;
    // Makes an object of exactly that class (null for an abstract one): copies and loads of
    // nested objects need it also where the class hides its destructor from the factory.
    const TCreateInstanceProc fCreate;
};
