// The program's own interfaces (IInterface, Ref<T>) as script interfaces, and the program's
// variants as script values. A binding unit declares an interface with BindProgramInterface<I>
// and its methods with BindMethod<I>; functions then take and return Ref<I> directly:
//
//   TInterfaceInfo* playlist = BindProgramInterface<IPlaylist>(r, u"IPlaylist"_s, IID_IPlaylist, u"ISerializable"_s);
//   BindMethod<IPlaylist>(r, playlist, u"Function GetCount : Integer"_s, &IPlaylist::GetCount);
//   Bind(r, u"function CurrentPlaylist: IPlaylist;"_s, [this] { return fPlaylist; });
#pragma once

#include "classes/model/interface.h"
#include "script/engine/binding.h"

#include <QVariant>

namespace script {

// A program object handed to scripts; it answers for every interface bound with
// BindProgramInterface that the object implements.
class TProgramObject : public IHostObject {
public:
    explicit TProgramObject(Ref<IInterface> iObject) : fObject(std::move(iObject)) {}
    void* QueryHost(const QUuid& iIID) override;
    const void* Identity() const override;
    IInterface* Object() const { return fObject.get(); }
private:
    Ref<IInterface> fObject;
};

using TInterfaceCaster = void* (*)(IInterface*);
// Remembers how to find interface iIID on a program object (any thread).
void RegisterInterfaceCaster(const QUuid& iIID, TInterfaceCaster iCaster);

template <class I>
void* CastProgramObject(IInterface* iObject)
{
    return dynamic_cast<I*>(iObject);
}

// Declares a program interface (or completes one declared ahead) for scripts.
template <class I>
TInterfaceInfo* BindProgramInterface(TRegistry& iRegistry, const QString& iName, const QUuid& iIID, const QString& iParent = {})
{
    RegisterInterfaceCaster(iIID, &CastProgramObject<I>);
    return BindInterface<I>(iRegistry, iName, iIID, iParent);
}

// IConfigObject (switched on and off, named) and IConfigObjectList (counted, asked whether it
// runs) as every unit naming them needs them; each is declared only when no unit attached
// before did, so a script sees the same methods whatever order the units come in.
void EnsureConfigObjectInterfaces(TRegistry& iRegistry);

inline Value MakeProgramValue(Ref<IInterface> iObject)
{
    return iObject ? MakeHostValue(std::make_shared<TProgramObject>(std::move(iObject))) : Value::Null(Tag::Intf);
}

// The data of messages and settings: null, booleans, integers, floats, strings, byte arrays,
// lists (as arrays) and program objects.
Value ValueFromVariant(const QVariant& iValue);
QVariant VariantFromValue(const Value& iValue);

namespace binding {

template <class I>
struct TArg<Ref<I>> {
    static bool Accepts(const TType* t) { return TArg<std::shared_ptr<I>>::Accepts(t); }
    static Ref<I> Get(TCallContext&, Value& v) { return Ref<I>(HostInterface<I>(v)); }
    static Value Make(TCallContext*, const Ref<I>& x) { return MakeProgramValue(Ref<IInterface>(x)); }
    static const char* Name() { return "Ref<interface>"; }
};

} // namespace binding
} // namespace script
