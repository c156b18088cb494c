/*
 * Carries program objects and variant data between the program and its scripts. Binding an
 * interface registers a cast function under its IID, and QueryHost later runs that function on the
 * wrapped object when asked for the same IID. ValueFromVariant and VariantFromValue convert data
 * in the two directions, lists item by item, with program objects wrapped rather than turned into
 * text. The cast table is shared by the whole process and has its own lock.
 */
#include "script/host/object_binding.h"

#include "classes/configobj/config_object.h"
#include "classes/configobj/config_object_list.h"

#include <QHash>
#include <mutex>
#include <shared_mutex>

namespace script {

namespace {
std::shared_mutex gCastersLock;
QHash<QUuid, TInterfaceCaster>& Casters()
{
    static QHash<QUuid, TInterfaceCaster> casters;
    return casters;
}
} // namespace

void RegisterInterfaceCaster(const QUuid& iIID, TInterfaceCaster iCaster)
{
    std::unique_lock lock(gCastersLock);
    // Units bind again at every compile; inserting an IID already present replaces its entry, so
    // the table does not grow.
    Casters().insert(iIID, iCaster);
}

void* TProgramObject::QueryHost(const QUuid& iIID)
{
    TInterfaceCaster caster = nullptr;
    {
        std::shared_lock lock(gCastersLock);
        // value() adds no entry for an unknown IID, so a shared lock is enough. The function
        // pointer is copied out and called after the lock is released.
        caster = Casters().value(iIID, nullptr);
    }
    return caster && fObject ? caster(fObject.get()) : nullptr;
}

// The cast to void gives the start of the most derived object, so wrappers that hold different
// base pointers to it still compare equal. A null object gives null.
const void* TProgramObject::Identity() const
{
    // The same program object wrapped twice is one object to scripts.
    return dynamic_cast<const void*>(fObject.get());
}

Value ValueFromVariant(const QVariant& iValue)
{
    switch (iValue.typeId()) {
    case QMetaType::UnknownType: return {};
    case QMetaType::Bool: return Value::Bool(iValue.toBool());
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
    case QMetaType::Long: case QMetaType::Short: case QMetaType::UShort: case QMetaType::Char: case QMetaType::UChar:
        return Value::Int(iValue.toLongLong());
    case QMetaType::Double: case QMetaType::Float: return Value::Float(iValue.toDouble());
    case QMetaType::QChar: return Value::Char(iValue.toChar().unicode());
    case QMetaType::QByteArray: return MakeBytes(iValue.toByteArray());
    case QMetaType::QVariantList: case QMetaType::QStringList: {
        auto* a = new ArrObj;
        for (const QVariant& item : iValue.toList())
            a->v.push_back(ValueFromVariant(item));
        a->Recount();
        return Value::Adopt(Tag::Array, a);
    }
    default:
        // Strings end up here as well. The object test comes first, because toString would lose
        // the object.
        if (iValue.canConvert<Ref<IInterface>>())
            return MakeProgramValue(iValue.value<Ref<IInterface>>());
        return MakeStr(iValue.toString());
    }
}

QVariant VariantFromValue(const Value& iValue)
{
    const Value& v = *Deref(const_cast<Value*>(&iValue));
    switch (v.t) {
    case Tag::Empty: return {};
    case Tag::Int: return QVariant(qlonglong(v.i));
    case Tag::Float: return QVariant(v.f);
    case Tag::Bool: return QVariant(v.i != 0);
    // A character leaves as a one-character string, so converting it back gives a Str, not a Char.
    case Tag::Char: return QVariant(QString(QChar(char16_t(v.i))));
    case Tag::Str: return QVariant(StrOf(v));
    case Tag::Bytes: return QVariant(BytesOf(v));
    case Tag::Array: {
        QVariantList list;
        // An array value without an array object becomes an empty list, not a null variant.
        if (v.o)
            for (const Value& item : static_cast<ArrObj*>(v.o)->v)
                list << VariantFromValue(item);
        return list;
    }
    // Only objects wrapped in TProgramObject can be unwrapped; a null interface or another kind of
    // host object gives a null variant.
    case Tag::Intf:
        if (v.o)
            if (auto* p = dynamic_cast<TProgramObject*>(static_cast<IntfObj*>(v.o)->obj.get()))
                return QVariant::fromValue(Ref<IInterface>(p->Object()));
        return {};
    default: return {};
    }
}

void EnsureConfigObjectInterfaces(TRegistry& iRegistry)
{
    using namespace Qt::Literals::StringLiterals;
    // The methods are bound only together with the declaration, so a second call on the same
    // registry adds nothing twice.
    if (!iRegistry.FindInterface(u"IConfigObject"_s)) {
        TInterfaceInfo* i = BindProgramInterface<IConfigObject>(iRegistry, u"IConfigObject"_s, IID_IConfigObject, u"IUNKNOWN"_s);
        BindMethod<IConfigObject>(iRegistry, i, u"Function GetEnabled : boolean"_s, &IConfigObject::GetEnabled);
        BindMethod<IConfigObject>(iRegistry, i, u"Procedure SetEnabled( iValue : boolean)"_s, &IConfigObject::SetEnabled);
        BindMethod<IConfigObject>(iRegistry, i, u"Function GetActive : boolean"_s, &IConfigObject::GetActive);
        BindMethod<IConfigObject>(iRegistry, i, u"Procedure SetActive( iValue : boolean)"_s, &IConfigObject::SetActive);
        BindMethod<IConfigObject>(iRegistry, i, u"Function GetCaption : string"_s, &IConfigObject::GetCaption);
    }
    if (!iRegistry.FindInterface(u"IConfigObjectList"_s)) {
        TInterfaceInfo* i
            = BindProgramInterface<IConfigObjectList>(iRegistry, u"IConfigObjectList"_s, IID_IConfigObjectList, u"IUNKNOWN"_s);
        BindMethod<IConfigObjectList>(iRegistry, i, u"Function GetCount : integer"_s, &IConfigObjectList::GetCount);
        BindMethod<IConfigObjectList>(iRegistry, i, u"Function GetActive : boolean"_s, &IConfigObjectList::GetActive);
    }
}

} // namespace script
