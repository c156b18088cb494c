// Host classes: C++ objects that scripts create, use and free as objects of a class
// (TStringList.Create, sl.Add('x'), sl[0], sl.Text := '...', sl.Free). The class is declared with
// TRegistry::AddHostClass; its constructors, methods and properties are bound to C++ callables
// whose first parameter is the object (C*), and checked against their headings like Bind:
//
//   TInterfaceInfo* list = r.AddHostClass(u"TStringList"_s, u"TStrings"_s);
//   BindConstructor<TStringListObject>(r, list, u"constructor Create;"_s, [] { return std::make_shared<TStringListObject>(); });
//   BindObjectMethod<TStringsObject>(r, strings, u"function Add(const S: string): Integer;"_s,
//                                    [](TStringsObject* self, const QString& s) { return self->Add(s); });
//   BindProperty<TStringsObject>(r, strings, u"Strings[Index: Integer]: string"_s, getter, setter, true);
//
// Objects are counted like interface values, so one the script forgets is still released;
// Free ends the object at once (its resources go, later calls raise), and Free on nil does
// nothing. What an object holds is counted against the script's memory bound.
#pragma once

#include "script/engine/binding.h"

#include <memory>

namespace script {

class TScriptObject : public IHostObject, public std::enable_shared_from_this<TScriptObject> {
public:
    TScriptObject() : fAccount(tCurrentAccount)
    {
        if (fAccount)
            fAccount->rc.fetch_add(1, std::memory_order_relaxed);
        Count(0);
    }
    ~TScriptObject() override
    {
        if (fAccount) {
            fAccount->used.fetch_sub(fCounted, std::memory_order_relaxed);
            AccountRelease(fAccount);
        }
    }
    TScriptObject(const TScriptObject&) = delete;
    TScriptObject& operator=(const TScriptObject&) = delete;

    void* QueryHost(const QUuid& iIID) override
    {
        for (const QUuid& id : fClasses)
            if (id == iIID)
                return this;
        return nullptr;
    }
    // The class the script created it as (and its ancestors, for "is" and "as").
    void SetClass(const QString& iName, std::vector<QUuid> iClasses)
    {
        fClassName = iName;
        fClasses = std::move(iClasses);
    }
    const QString& ClassName() const { return fClassName; }
    bool Freed() const { return fFreed; }
    void Free()
    {
        if (fFreed)
            return;
        fFreed = true;
        OnFree();
        Count(0);
    }

protected:
    // Frees what the object holds (files, contents); called once, by Free.
    virtual void OnFree() {}
    // What the object holds now, in bytes, for the script's memory bound.
    void Count(std::int64_t iBytes)
    {
        if (!fAccount)
            return;
        const std::int64_t total = kObjectBytes + (fFreed ? 0 : iBytes);
        fAccount->used.fetch_add(total - fCounted, std::memory_order_relaxed);
        fCounted = total;
    }

private:
    static constexpr std::int64_t kObjectBytes = 64;
    TMemAccount* fAccount;
    std::int64_t fCounted = 0;
    QString fClassName;
    std::vector<QUuid> fClasses;
    bool fFreed = false;
};

namespace binding {

// The object a script value holds: null for nil; raises when it was freed or is of another class.
template <class C>
C* ObjectOf(const Value& v)
{
    auto* o = v.t == Tag::Intf ? static_cast<IntfObj*>(v.o) : nullptr;
    if (!o || !o->obj)
        return nullptr;
    auto* object = dynamic_cast<TScriptObject*>(o->obj.get());
    if (!object)
        throw TScriptRaise(QStringLiteral("EInvalidCast"), QStringLiteral("Invalid class typecast"));
    if (object->Freed())
        throw TScriptRaise(QStringLiteral("EAccessViolation"),
                           QStringLiteral("Access violation: the %1 was freed").arg(object->ClassName()));
    C* c = dynamic_cast<C*>(object);
    if (!c)
        throw TScriptRaise(QStringLiteral("EInvalidCast"), QStringLiteral("Invalid class typecast: %1").arg(object->ClassName()));
    return c;
}

template <class C>
struct TArg<C*, std::enable_if_t<std::is_base_of_v<TScriptObject, C>>> {
    static bool Accepts(const TType* t) { return t->kind == TK::Intf && t->intf && t->intf->isClass; }
    static C* Get(TCallContext&, Value& v) { return ObjectOf<C>(v); }
    static Value Make(TCallContext*, C* x) { return x ? MakeHostValue(x->shared_from_this()) : Value::Null(Tag::Intf); }
    static const char* Name() { return "host object"; }
};

template <class C>
C* SelfOf(const Value& v, const QString& iMember)
{
    C* self = ObjectOf<C>(v);
    if (!self)
        throw TScriptRaise(QStringLiteral("EAccessViolation"), QStringLiteral("Access violation: '%1' of a nil object").arg(iMember));
    return self;
}

template <class C, typename F>
std::shared_ptr<THostRoutine> ObjectRoutine(TRegistry& iRegistry, const QString& iHeading, F iFunction)
{
    using Traits = TFn<std::decay_t<F>>;
    using R = typename Traits::Ret;
    using All = typename Traits::Args;
    static_assert(std::is_same_v<std::tuple_element_t<0, All>, C*>, "the first parameter is the object (C*)");
    auto [name, sig] = iRegistry.ParseHeading(iHeading);
    CheckParams<All>(sig, iHeading, 1, std::make_index_sequence<std::tuple_size_v<All>>{});
    CheckResult<R>(sig, iHeading);
    auto r = std::make_shared<THostRoutine>();
    r->name = name;
    r->sig = std::move(sig);
    r->call = [f = std::move(iFunction), name](TCallContext& ctx) mutable {
        SelfOf<C>(ctx.args[0], name);
        Invoke<F, R, All>(f, ctx, std::make_index_sequence<std::tuple_size_v<All>>{});
    };
    return r;
}

inline std::vector<QUuid> ClassIdentity(const TInterfaceInfo* iClass)
{
    std::vector<QUuid> ids;
    for (const TInterfaceInfo* c = iClass; c; c = c->parent)
        ids.push_back(c->iid);
    return ids;
}

template <typename F, typename Args, std::size_t... I>
auto CallWithArgs(F& f, TCallContext& ctx, std::index_sequence<I...>)
{
    return f(TArg<TBase<std::tuple_element_t<I, Args>>>::Get(ctx, ctx.Arg(int(I)))...);
}

} // namespace binding

// A method: F takes the object (C*) and the heading's parameters.
template <class C, typename F>
void BindObjectMethod(TRegistry& iRegistry, TInterfaceInfo* iClass, const QString& iHeading, F iFunction)
{
    iRegistry.AddMethod(iClass, binding::ObjectRoutine<C>(iRegistry, iHeading, std::move(iFunction)));
}

// A constructor, "constructor Create(...);": F takes the heading's parameters and returns the
// new object as std::shared_ptr<C>.
template <class C, typename F>
void BindConstructor(TRegistry& iRegistry, TInterfaceInfo* iClass, const QString& iHeading, F iMake)
{
    using Traits = binding::TFn<std::decay_t<F>>;
    using Args = typename Traits::Args;
    QString heading = iHeading.trimmed();
    if (!heading.startsWith(QStringLiteral("constructor "), Qt::CaseInsensitive))
        throw TDeclarationError(QStringLiteral("'%1' is no constructor heading").arg(iHeading));
    if (heading.endsWith(u';'))
        heading.chop(1);
    heading = QStringLiteral("function ") + heading.mid(12) + QStringLiteral(": ") + iClass->name + u';';
    auto [name, sig] = iRegistry.ParseHeading(heading);
    binding::CheckParams<Args>(sig, iHeading, 0, std::make_index_sequence<std::tuple_size_v<Args>>{});
    auto r = std::make_shared<THostRoutine>();
    r->name = name;
    r->sig = std::move(sig);
    r->call = [f = std::move(iMake), className = iClass->name, identity = binding::ClassIdentity(iClass)](TCallContext& ctx) mutable {
        std::shared_ptr<C> object = binding::CallWithArgs<F, Args>(f, ctx, std::make_index_sequence<std::tuple_size_v<Args>>{});
        object->SetClass(className, identity);
        ctx.result = MakeHostValue(std::move(object));
    };
    iRegistry.AddConstructor(iClass, std::move(r));
}

// A property "Name: Type" or "Name[Index: Type; ...]: Type": the getter takes the object and
// the index parameters and returns the value; the setter takes the object, the index parameters
// and the value. Either may be nullptr (read-only, write-only). iDefault makes it the property
// of obj[i].
template <class C, typename G, typename S>
void BindProperty(TRegistry& iRegistry, TInterfaceInfo* iClass, const QString& iDeclaration, G iGetter, S iSetter, bool iDefault = false)
{
    const qsizetype colon = iDeclaration.lastIndexOf(u':');
    const qsizetype bracket = iDeclaration.indexOf(u'[');
    if (colon < 0 || (bracket >= 0 && (bracket > colon || !iDeclaration.left(colon).trimmed().endsWith(u']'))))
        throw TDeclarationError(QStringLiteral("Property '%1': 'Name: Type' or 'Name[Index: Type]: Type' expected").arg(iDeclaration));
    const QString name = (bracket >= 0 ? iDeclaration.left(bracket) : iDeclaration.left(colon)).trimmed();
    const QString params = bracket >= 0 ? iDeclaration.mid(bracket + 1, iDeclaration.left(colon).lastIndexOf(u']') - bracket - 1).trimmed() : QString();
    const QString type = iDeclaration.mid(colon + 1).trimmed();
    auto prop = std::make_shared<TPropertyInfo>();
    prop->name = name;
    if constexpr (!std::is_null_pointer_v<G>) {
        prop->getter = binding::ObjectRoutine<C>(
            iRegistry, QStringLiteral("function %1%2: %3;").arg(name, params.isEmpty() ? QString() : u'(' + params + u')', type), std::move(iGetter));
        prop->type = prop->getter->sig.result;
        prop->index = prop->getter->sig.params;
    }
    if constexpr (!std::is_null_pointer_v<S>) {
        prop->setter = binding::ObjectRoutine<C>(
            iRegistry, QStringLiteral("procedure %1(%2Value: %3);").arg(name, params.isEmpty() ? QString() : params + QStringLiteral("; "), type), std::move(iSetter));
        prop->type = prop->setter->sig.params.back().type;
        prop->index.assign(prop->setter->sig.params.begin(), prop->setter->sig.params.end() - 1);
    }
    iRegistry.AddProperty(iClass, std::move(prop), iDefault);
}

} // namespace script
