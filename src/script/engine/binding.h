// Typed binding of C++ functions to script declarations. The host gives the Pascal heading the
// script sees and a C++ callable; the heading is checked against the callable's signature when
// it is bound (count, kinds, by-reference parameters, result), so a mismatch fails at once
// instead of at a script's call:
//
//   Bind(registry, u"function Add(a, b: Integer): Integer;"_s, [](int a, int b) { return a + b; });
//   Bind(registry, u"procedure Swap(var a, b: string);"_s, [](QString& a, QString& b) { a.swap(b); });
//   BindMethod<IAnimal>(registry, animal, u"function Name: string;"_s, &IAnimal::Name);
//
// C++ types and the script types they take: int/int32 (any integer type up to 32 bits or an
// enumeration), qint64 (any integer), uint32 (Cardinal and smaller unsigned), double (Single,
// Double, Extended, TDateTime), bool, QChar (Char), QString (string), QByteArray (AnsiString,
// RawByteString, UTF8String), Value (Variant), TScriptProc (a procedural type),
// std::shared_ptr<I> for a host interface I bound with BindInterface<I>. A non-const lvalue
// reference makes a var or out parameter.
#pragma once

#include "script/engine/script_engine.h"
#include "script/engine/registry.h"

#include <atomic>
#include <tuple>
#include <type_traits>

namespace script {

// A script routine value handed to the host (a procedural-type parameter); callable while the
// engine that passed it lives.
class TScriptProc {
public:
    TScriptProc() = default;
    TScriptProc(Value iProc, TEngine* iEngine) : fProc(std::move(iProc)), fEngine(iEngine) {}
    bool Assigned() const { return fProc.o != nullptr; }
    Value operator()(std::vector<Value> iArgs = {}) const { return fEngine->CallProc(fProc, iArgs); }
    Value Call(std::vector<Value>& ioArgs) const { return fEngine->CallProc(fProc, ioArgs); }
    const Value& Raw() const { return fProc; }
private:
    Value fProc;
    TEngine* fEngine = nullptr;
};

// The GUID and name a C++ interface is known by to scripts (set by BindInterface<I>).
// Set once, by the first BindInterface<I>; hosts on other threads read it without a lock.
template <typename I>
struct TScriptInterface {
    static inline std::atomic<const QUuid*> iid{nullptr};
    static QUuid IID()
    {
        const QUuid* p = iid.load(std::memory_order_acquire);
        return p ? *p : QUuid();
    }
    static void Set(const QUuid& iIID)
    {
        const QUuid* expected = nullptr;
        auto* fresh = new QUuid(iIID);
        if (!iid.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel))
            delete fresh;
    }
};

// Wraps a host object for scripts; the object answers QueryHost for the interfaces it has.
inline Value MakeHostValue(std::shared_ptr<IHostObject> iObject)
{
    if (!iObject)
        return Value::Null(Tag::Intf);
    auto* o = new IntfObj;
    o->obj = std::move(iObject);
    return Value::Adopt(Tag::Intf, o);
}

namespace binding {

inline bool IsInt(const TType* t, bool i64, bool uns)
{
    if (t->kind == TK::Enum)
        return !uns;
    if (t->kind != TK::Int)
        return false;
    if (i64)
        return true;
    if (uns)
        return t->width == TWidth::U32 || t->width == TWidth::U16 || t->width == TWidth::U8;
    return t->width != TWidth::I64 && t->width != TWidth::U32;
}

template <typename T, typename = void>
struct TArg;

template <> struct TArg<int> {
    static bool Accepts(const TType* t) { return IsInt(t, false, false); }
    static int Get(TCallContext&, Value& v) { return int(v.i); }
    static Value Make(TCallContext*, int x) { return Value::Int(x); }
    static const char* Name() { return "int"; }
};
template <> struct TArg<qint64> {
    static bool Accepts(const TType* t) { return IsInt(t, true, false); }
    static qint64 Get(TCallContext&, Value& v) { return v.i; }
    static Value Make(TCallContext*, qint64 x) { return Value::Int(x); }
    static const char* Name() { return "qint64"; }
};
template <> struct TArg<quint32> {
    static bool Accepts(const TType* t) { return IsInt(t, false, true); }
    static quint32 Get(TCallContext&, Value& v) { return quint32(v.i); }
    static Value Make(TCallContext*, quint32 x) { return Value::Int(x); }
    static const char* Name() { return "quint32"; }
};
template <> struct TArg<double> {
    static bool Accepts(const TType* t) { return t->kind == TK::Float; }
    static double Get(TCallContext&, Value& v) { return v.t == Tag::Int ? double(v.i) : v.f; }
    static Value Make(TCallContext*, double x) { return Value::Float(x); }
    static const char* Name() { return "double"; }
};
template <> struct TArg<bool> {
    static bool Accepts(const TType* t) { return t->kind == TK::Bool; }
    static bool Get(TCallContext&, Value& v) { return v.i != 0; }
    static Value Make(TCallContext*, bool x) { return Value::Bool(x); }
    static const char* Name() { return "bool"; }
};
template <> struct TArg<QChar> {
    static bool Accepts(const TType* t) { return t->kind == TK::Char; }
    static QChar Get(TCallContext&, Value& v) { return QChar(char16_t(v.i)); }
    static Value Make(TCallContext*, QChar x) { return Value::Char(x.unicode()); }
    static const char* Name() { return "QChar"; }
};
template <> struct TArg<QString> {
    static bool Accepts(const TType* t) { return t->kind == TK::Str; }
    static QString Get(TCallContext&, Value& v) { return StrOf(v); }
    static Value Make(TCallContext*, const QString& x) { return MakeStr(x); }
    static const char* Name() { return "QString"; }
};
template <> struct TArg<QByteArray> {
    static bool Accepts(const TType* t) { return t->kind == TK::Bytes; }
    static QByteArray Get(TCallContext&, Value& v) { return BytesOf(v); }
    static Value Make(TCallContext*, const QByteArray& x) { return MakeBytes(x); }
    static const char* Name() { return "QByteArray"; }
};
template <> struct TArg<Value> {
    static bool Accepts(const TType* t) { return t->kind == TK::Variant; }
    static Value Get(TCallContext&, Value& v) { return v; }
    static Value Make(TCallContext*, const Value& x) { return x; }
    static const char* Name() { return "Value"; }
};
template <> struct TArg<TScriptProc> {
    static bool Accepts(const TType* t) { return t->kind == TK::Proc; }
    static TScriptProc Get(TCallContext& c, Value& v) { return TScriptProc(v, c.engine); }
    static Value Make(TCallContext*, const TScriptProc& x) { return x.Raw(); }
    static const char* Name() { return "TScriptProc"; }
};
// Interface I of the host object a script value holds; null for nil, EIntfCastError when the
// object does not have I.
template <typename I>
I* HostInterface(const Value& v)
{
    auto* o = static_cast<IntfObj*>(v.o);
    if (v.t != Tag::Intf || !o || !o->obj)
        return nullptr;
    I* p = static_cast<I*>(o->obj->QueryHost(TScriptInterface<I>::IID()));
    if (!p)
        throw TScriptRaise(QStringLiteral("EIntfCastError"), QStringLiteral("Interface not supported"));
    return p;
}

template <typename I> struct TArg<std::shared_ptr<I>> {
    static bool Accepts(const TType* t)
    {
        if (t->kind != TK::Intf || !t->intf)
            return false;
        // An interface declared ahead has no GUID yet; the object is asked for I at each call.
        if (t->intf->iid.isNull())
            return true;
        const QUuid want = TScriptInterface<I>::IID();
        for (const TInterfaceInfo* i = t->intf; i; i = i->parent)
            if (!want.isNull() && i->iid == want)
                return true;
        return false;
    }
    static std::shared_ptr<I> Get(TCallContext&, Value& v)
    {
        I* p = HostInterface<I>(v);
        return p ? std::shared_ptr<I>(static_cast<IntfObj*>(v.o)->obj, p) : std::shared_ptr<I>();
    }
    static Value Make(TCallContext*, const std::shared_ptr<I>& x)
    {
        return MakeHostValue(std::dynamic_pointer_cast<IHostObject>(x));
    }
    static const char* Name() { return "std::shared_ptr<interface>"; }
};

template <typename F>
struct TFn : TFn<decltype(&F::operator())> {};
template <typename R, typename... A>
struct TFn<R (*)(A...)> { using Ret = R; using Args = std::tuple<A...>; };
template <typename R, typename C, typename... A>
struct TFn<R (C::*)(A...) const> { using Ret = R; using Args = std::tuple<A...>; };
template <typename R, typename C, typename... A>
struct TFn<R (C::*)(A...)> { using Ret = R; using Args = std::tuple<A...>; };

template <typename A>
using TBase = std::remove_cv_t<std::remove_reference_t<A>>;
template <typename A>
constexpr bool IsOut = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <typename Args, std::size_t... I>
void CheckParams(const TSignature& sig, const QString& heading, std::size_t offset, std::index_sequence<I...>)
{
    const std::size_t want = sizeof...(I) - offset;
    if (sig.params.size() != want)
        throw TDeclarationError(QStringLiteral("'%1' declares %2 parameters but the bound function takes %3")
                                    .arg(heading).arg(sig.params.size()).arg(want));
    auto check = [&](std::size_t i, bool accepts, bool out, const char* cpp) {
        if (i < offset)
            return;
        const TParam& p = sig.params[i - offset];
        if (!accepts)
            throw TDeclarationError(QStringLiteral("'%1': parameter '%2' of type '%3' does not match the bound %4")
                                        .arg(heading, p.name, p.type->name, QString::fromLatin1(cpp)));
        if (out != p.ByRef())
            throw TDeclarationError(QStringLiteral("'%1': parameter '%2' is %3 in the heading but %4 in the bound function")
                                        .arg(heading, p.name, p.ByRef() ? QStringLiteral("by reference") : QStringLiteral("by value"),
                                             out ? QStringLiteral("by reference") : QStringLiteral("by value")));
    };
    (void)check;
    (check(I, I < offset || TArg<TBase<std::tuple_element_t<I, Args>>>::Accepts(sig.params[I < offset ? 0 : I - offset].type),
           IsOut<std::tuple_element_t<I, Args>>, TArg<TBase<std::tuple_element_t<I, Args>>>::Name()), ...);
}

template <typename R>
void CheckResult(const TSignature& sig, const QString& heading)
{
    if constexpr (std::is_void_v<R>) {
        if (sig.result)
            throw TDeclarationError(QStringLiteral("'%1' is a function but the bound C++ function returns nothing").arg(heading));
    } else {
        if (!sig.result)
            throw TDeclarationError(QStringLiteral("'%1' is a procedure but the bound C++ function returns a value").arg(heading));
        if (!TArg<TBase<R>>::Accepts(sig.result))
            throw TDeclarationError(QStringLiteral("'%1': result type '%2' does not match the bound %3")
                                        .arg(heading, sig.result->name, QString::fromLatin1(TArg<TBase<R>>::Name())));
    }
}

template <typename F, typename R, typename Args, std::size_t... I>
void Invoke(F& f, TCallContext& ctx, std::index_sequence<I...>)
{
    std::tuple<TBase<std::tuple_element_t<I, Args>>...> vals{
        TArg<TBase<std::tuple_element_t<I, Args>>>::Get(ctx, ctx.Arg(int(I)))...};
    if constexpr (std::is_void_v<R>)
        std::invoke(f, std::get<I>(vals)...);
    else
        ctx.result = TArg<TBase<R>>::Make(&ctx, std::invoke(f, std::get<I>(vals)...));
    ((IsOut<std::tuple_element_t<I, Args>> ? (void)(ctx.Arg(int(I)) = TArg<TBase<std::tuple_element_t<I, Args>>>::Make(&ctx, std::get<I>(vals))) : void()), ...);
}

template <typename I, typename F, typename R, typename Args, std::size_t... K>
void InvokeMethod(F& f, TCallContext& ctx, std::index_sequence<K...>)
{
    I* self = HostInterface<I>(ctx.args[0]);
    std::tuple<TBase<std::tuple_element_t<K, Args>>...> vals{
        TArg<TBase<std::tuple_element_t<K, Args>>>::Get(ctx, ctx.Arg(int(K) + 1))...};
    if constexpr (std::is_void_v<R>)
        std::invoke(f, self, std::get<K>(vals)...);
    else
        ctx.result = TArg<TBase<R>>::Make(&ctx, std::invoke(f, self, std::get<K>(vals)...));
    ((IsOut<std::tuple_element_t<K, Args>> ? (void)(ctx.Arg(int(K) + 1) = TArg<TBase<std::tuple_element_t<K, Args>>>::Make(&ctx, std::get<K>(vals))) : void()), ...);
}

} // namespace binding

// Declares a free function from its heading and binds it; throws TDeclarationError when the
// heading does not parse or does not match the callable.
template <typename F>
const THostRoutine* Bind(TRegistry& iRegistry, const QString& iHeading, F iFunction)
{
    using Traits = binding::TFn<std::decay_t<F>>;
    using R = typename Traits::Ret;
    using Args = typename Traits::Args;
    auto [name, sig] = iRegistry.ParseHeading(iHeading);
    binding::CheckParams<Args>(sig, iHeading, 0, std::make_index_sequence<std::tuple_size_v<Args>>{});
    binding::CheckResult<R>(sig, iHeading);
    auto r = std::make_shared<THostRoutine>();
    r->name = name;
    r->sig = std::move(sig);
    r->call = [f = std::move(iFunction)](TCallContext& ctx) mutable {
        binding::Invoke<F, R, Args>(f, ctx, std::make_index_sequence<std::tuple_size_v<Args>>{});
    };
    const THostRoutine* raw = r.get();
    iRegistry.AddRoutine(std::move(r));
    return raw;
}

// Declares a host interface (or completes one declared ahead) for the C++ type I.
template <typename I>
TInterfaceInfo* BindInterface(TRegistry& iRegistry, const QString& iName, const QUuid& iIID, const QString& iParent = {})
{
    TInterfaceInfo* info = iRegistry.AddInterface(iName, iIID, iParent);
    TScriptInterface<I>::Set(iIID);
    return info;
}

// Adds the next method of an interface: a member function of I.
template <typename I, typename F>
void BindMethod(TRegistry& iRegistry, TInterfaceInfo* iIntf, const QString& iHeading, F iMethod)
{
    using Traits = binding::TFn<std::decay_t<F>>;
    using R = typename Traits::Ret;
    using All = typename Traits::Args;
    auto [name, sig] = iRegistry.ParseHeading(iHeading);
    auto r = std::make_shared<THostRoutine>();
    if constexpr (std::is_member_function_pointer_v<F>) {
        binding::CheckParams<All>(sig, iHeading, 0, std::make_index_sequence<std::tuple_size_v<All>>{});
        binding::CheckResult<R>(sig, iHeading);
        r->call = [f = iMethod](TCallContext& ctx) mutable {
            binding::InvokeMethod<I, F, R, All>(f, ctx, std::make_index_sequence<std::tuple_size_v<All>>{});
        };
    } else {
        static_assert(std::is_member_function_pointer_v<F>, "interface methods bind member functions of I");
    }
    r->name = name;
    r->sig = std::move(sig);
    iRegistry.AddMethod(iIntf, std::move(r));
}

// Adds the next method of an interface from a callable that takes the object first (a reference
// to I, the script's self): for methods whose script heading gives a parameter or result in
// another shape than I's own member function does.
template <typename I, typename F>
void BindMethodCall(TRegistry& iRegistry, TInterfaceInfo* iIntf, const QString& iHeading, F iCall)
{
    using Traits = binding::TFn<std::decay_t<F>>;
    using R = typename Traits::Ret;
    using Args = typename Traits::Args;
    auto [name, sig] = iRegistry.ParseHeading(iHeading);
    binding::CheckParams<Args>(sig, iHeading, 1, std::make_index_sequence<std::tuple_size_v<Args>>{});
    binding::CheckResult<R>(sig, iHeading);
    auto r = std::make_shared<THostRoutine>();
    r->name = name;
    r->sig = std::move(sig);
    r->call = [f = std::move(iCall)](TCallContext& ctx) mutable {
        binding::Invoke<F, R, Args>(f, ctx, std::make_index_sequence<std::tuple_size_v<Args>>{});
    };
    iRegistry.AddMethod(iIntf, std::move(r));
}

} // namespace script
