// Run-time values of the script engine. A value is 16 bytes: a payload and a tag. Scalars sit
// in the payload; strings, arrays, records, sets, interfaces, routines and exceptions are
// reference-counted heap objects. Counts are not atomic: one engine runs one call at a time.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <atomic>
#include "script/lang/token.h"
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace script {

enum class Tag : std::uint8_t {
    Empty, Int, Float, Bool, Char, RawRef,          // no heap object
    Str, Bytes, Array, Set, Intf, Proc, Exc, Ref,   // heap object (may be null: '', nil)
};

// Memory that one engine's objects take, counted so a script cannot exhaust the program.
// Objects made while an engine runs remember its account (tCurrentAccount).
// Atomic, since the program may drop a value on another thread than the one that made it.
struct TMemAccount {
    std::atomic<std::int64_t> used{0};
    std::int64_t limit = INT64_MAX;
    std::atomic<std::int32_t> rc{1};
};
extern thread_local TMemAccount* tCurrentAccount;
inline void AccountRelease(TMemAccount* a)
{
    if (a && a->rc.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete a;
}

struct Obj {
    std::int32_t rc = 1;
    virtual ~Obj() = default;
};

// An object whose size is counted against the account that was current when it was made.
struct AccountedObj : Obj {
    AccountedObj() : account(tCurrentAccount) { if (account) account->rc.fetch_add(1, std::memory_order_relaxed); }
    ~AccountedObj() override
    {
        if (account) {
            account->used.fetch_sub(counted, std::memory_order_relaxed);
            AccountRelease(account);
        }
    }
    void Count(std::int64_t iBytes)
    {
        if (account) {
            account->used.fetch_add(iBytes - counted, std::memory_order_relaxed);
            counted = iBytes;
        }
    }
    TMemAccount* account;
    std::int64_t counted = 0;
};

struct Value;

inline void Retain(Obj* o) { if (o) ++o->rc; }
void ReleaseSlow(Obj* o);
inline void Release(Obj* o) { if (o && --o->rc == 0) ReleaseSlow(o); }

struct Value {
    union {
        std::int64_t i;
        double f;
        Obj* o;
        Value* r;
    };
    Tag t;

    Value() : i(0), t(Tag::Empty) {}
    static Value Int(std::int64_t v) { Value x; x.t = Tag::Int; x.i = v; return x; }
    static Value Float(double v) { Value x; x.t = Tag::Float; x.f = v; return x; }
    static Value Bool(bool v) { Value x; x.t = Tag::Bool; x.i = v; return x; }
    static Value Char(char16_t v) { Value x; x.t = Tag::Char; x.i = v; return x; }
    // Takes over one count of o.
    static Value Adopt(Tag iTag, Obj* o) { Value x; x.t = iTag; x.o = o; return x; }
    static Value Null(Tag iTag) { Value x; x.t = iTag; x.o = nullptr; return x; }

    bool HasObj() const { return t >= Tag::Str; }
    Value(const Value& v) : i(v.i), t(v.t) { if (HasObj()) Retain(o); }
    Value(Value&& v) noexcept : i(v.i), t(v.t) { v.t = Tag::Empty; }
    Value& operator=(const Value& v)
    {
        if (v.HasObj()) Retain(v.o);
        if (HasObj()) Release(o);
        i = v.i;
        t = v.t;
        return *this;
    }
    Value& operator=(Value&& v) noexcept
    {
        if (this != &v) {
            if (HasObj()) Release(o);
            i = v.i;
            t = v.t;
            v.t = Tag::Empty;
        }
        return *this;
    }
    ~Value() { if (HasObj()) Release(o); }
    void Clear() { if (HasObj()) Release(o); t = Tag::Empty; i = 0; }
};
static_assert(sizeof(Value) == 16);

struct StrObj : AccountedObj { QString s; };
struct BytesObj : AccountedObj { QByteArray b; };
// Dynamic and static arrays and records share one element vector.
struct ArrObj : AccountedObj { std::vector<Value> v; void Recount() { Count(std::int64_t(v.size()) * 16 + 32); } };
struct SetObj : Obj { std::uint64_t bits[4] = {0, 0, 0, 0}; };

// What the host hands to scripts as an interface value: an object that answers whether it
// supports an interface (by GUID) and gives the matching pointer.
class IHostObject {
public:
    virtual ~IHostObject() = default;
    virtual void* QueryHost(const QUuid& iIID) = 0;
    // What "=" compares: two wrappers of one object are the same object.
    virtual const void* Identity() const { return this; }
};
struct IntfObj : Obj {
    std::shared_ptr<IHostObject> obj;
};

struct TProgram;
class THostRoutine;
// A routine value: a script routine (index into the program) or a bound host routine.
struct ProcObj : Obj {
    std::shared_ptr<const TProgram> program;   // keeps the code of a script routine alive
    int func = -1;
    const THostRoutine* host = nullptr;
};

struct TClassInfo;
struct ExcObj : Obj {
    const TClassInfo* cls = nullptr;
    QString message;
    SourcePos pos;              // where it was raised; line 0 until then
    bool fatal = false;         // limits (time, depth, memory): no handler may catch it
    // The program's exception a host routine raised, when this is one: the host that called
    // the script can raise it again as it was (a REST handler's status, say), which the class
    // name and message alone cannot carry.
    std::exception_ptr native;
};

// A reference into a heap object (a record field, an array element); keeps the owner alive.
struct RefObj : Obj {
    Obj* owner = nullptr;
    Value* p = nullptr;
    ~RefObj() override { Release(owner); }
};

// Accessors; a null object stands for the empty value of its kind.
inline const QString& StrOf(const Value& v)
{
    static const QString empty;
    return v.o ? static_cast<StrObj*>(v.o)->s : empty;
}
inline const QByteArray& BytesOf(const Value& v)
{
    static const QByteArray empty;
    return v.o ? static_cast<BytesObj*>(v.o)->b : empty;
}
inline Value MakeStr(QString s)
{
    if (s.isEmpty())
        return Value::Null(Tag::Str);
    auto* o = new StrObj;
    o->s = std::move(s);
    o->Count(o->s.size() * 2 + 32);
    return Value::Adopt(Tag::Str, o);
}
inline Value MakeBytes(QByteArray b)
{
    if (b.isEmpty())
        return Value::Null(Tag::Bytes);
    auto* o = new BytesObj;
    o->b = std::move(b);
    o->Count(o->b.size() + 32);
    return Value::Adopt(Tag::Bytes, o);
}
// A copy that shares no counted object with the script: for values the program keeps, which
// it may drop on any thread (texts keep sharing their characters, which Qt counts atomically).
Value Detach(const Value& iValue);

inline Value* Deref(Value* v)
{
    if (v->t == Tag::RawRef)
        return v->r;
    if (v->t == Tag::Ref)
        return static_cast<RefObj*>(v->o)->p;
    return v;
}

} // namespace script
