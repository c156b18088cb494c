/*
 * Runs compiled script routines on a stack machine whose arguments, locals and temporaries share
 * one array of 16-byte Values. Calls from the host pass through EnterCall, which converts the
 * arguments and pushes a frame; Execute then repeats Loop, turning C++ exceptions into script
 * exceptions, which Handle sends to a script handler or Execute throws to the host. Loop keeps its
 * program counter and stack top in locals, so they have to be written back to fPc and fSp before
 * code that reports positions, unwinds or re-enters the engine. The free functions ahead of the
 * engine hold the conversion, arithmetic and comparison rules for variants, which opcodes and
 * argument conversion share.
 */
#include "script/engine/script_engine.h"
#include "script/engine/convert.h"
#include "script/engine/opcodes.h"
#include "script/engine/registry.h"

#include <cmath>
#include <cxxabi.h>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace script {

// Account that CheckScriptMemory tests on this thread. While it is null the check lets every
// request pass; TAccountScope sets it for the length of a run.
thread_local TMemAccount* tCurrentAccount = nullptr;

namespace {
// EnterCall refuses a new entry once fRunDepth has reached this number. Such an entry costs native
// stack for Execute and Loop, while a script-to-script call just pushes a Frame.
constexpr int kMaxReentry = 64;
}

// Tests a request against the current account before memory is taken. It charges nothing itself;
// it raises EOutOfMemory or returns.
void CheckScriptMemory(std::int64_t iBytes)
{
    TMemAccount* account = tCurrentAccount;
    // Subtracting the used bytes from the limit avoids the overflow that adding a huge iBytes to
    // them could cause. With limit 1000 and 900 used, a request for 100 passes and one for 101
    // raises.
    if (!account || iBytes <= 0 || iBytes <= account->limit - account->used.load(std::memory_order_relaxed))
        return;
    TScriptRaise raise(u"EOutOfMemory"_s, u"Out of memory: the script uses more than %1 bytes"_s.arg(account->limit));
    // Execute copies this flag to the exception object, and Handle then passes over the script's
    // own handlers.
    raise.Fatal = true;
    throw raise;
}

void ReleaseSlow(Obj* o)
{
    delete o;
}

// Builds a value with its own reference-counted objects, going down through arrays, so that later
// in-place changes to the source's objects do not show in the result. References are followed
// first, so the result holds the target's content and not a pointer to it.
Value Detach(const Value& iValue)
{
    const Value& v = *Deref(const_cast<Value*>(&iValue));
    // Scalars and null objects have nothing to copy. A value that still has a reference tag here
    // becomes empty, so no pointer into another value's storage gets out.
    if (!v.HasObj() || !v.o)
        return v.t == Tag::RawRef || v.t == Tag::Ref ? Value() : v;
    switch (v.t) {
    case Tag::Str: return MakeStr(StrOf(v));
    case Tag::Bytes: return MakeBytes(BytesOf(v));
    case Tag::Array: {
        auto* a = new ArrObj;
        for (const Value& item : static_cast<ArrObj*>(v.o)->v)
            a->v.push_back(Detach(item));
        return Value::Adopt(Tag::Array, a);
    }
    case Tag::Set: {
        auto* c = new SetObj(*static_cast<SetObj*>(v.o));
        // The copied object has one owner, the Value that adopts it below, whatever count the
        // source object had.
        c->rc = 1;
        return Value::Adopt(Tag::Set, c);
    }
    case Tag::Intf: {
        auto* o = new IntfObj;
        // Only the wrapper is new: both interface values go on standing for the same host object.
        o->obj = static_cast<IntfObj*>(v.o)->obj;
        return Value::Adopt(Tag::Intf, o);
    }
    case Tag::Proc: {
        auto* p = new ProcObj(*static_cast<ProcObj*>(v.o));
        p->rc = 1;
        return Value::Adopt(Tag::Proc, p);
    }
    case Tag::Exc: {
        auto* e = new ExcObj(*static_cast<ExcObj*>(v.o));
        e->rc = 1;
        return Value::Adopt(Tag::Exc, e);
    }
    default: return {};
    }
}

// Gives the bare class name of a C++ exception, so that Execute can look for a script class of
// that name. A class EMessage in namespace app demangles to "app::EMessage" and yields "EMessage";
// if demangling fails the text is empty.
QString ClassNameOf(const std::exception& iError)
{
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(iError).name(), nullptr, nullptr, &status);
    QString text = status == 0 && name ? QString::fromLatin1(name) : QString();
    // __cxa_demangle returns malloc memory that the caller must free; free accepts the null
    // pointer of a failed call.
    std::free(name);
    const qsizetype colon = text.lastIndexOf(u':');
    return colon >= 0 ? text.mid(colon + 1) : text;
}

namespace {

// A script exception on its way to a handler inside the VM.
struct TThrow {
    // Must be a non-null Tag::Exc value, because Execute and Handle read its object as an ExcObj
    // without testing it.
    Value exc;
};

// Sets the memory account for objects made on this thread while a run lasts.
class TAccountScope {
public:
    explicit TAccountScope(TMemAccount* a) : fPrev(tCurrentAccount) { tCurrentAccount = a; }
    ~TAccountScope() { tCurrentAccount = fPrev; }
private:
    // Restoring the earlier account, rather than null, lets scopes nest, as when a host routine
    // called by one engine starts a run of another on the same thread.
    TMemAccount* fPrev;
};

// Copy on write for arrays and records: returns an array that v owns alone, copying it first if
// others share it. The caller must know that v->o is a non-null ArrObj. One level is copied;
// nested records stay shared until a write reaches them through their own call here.
ArrObj* UniqueArr(Value* v)
{
    auto* a = static_cast<ArrObj*>(v->o);
    if (a->rc > 1) {
        auto* c = new ArrObj;
        c->v = a->v;
        c->Recount();
        // The count was above 1, so this gives up v's share and the other holders keep the old
        // array.
        Release(a);
        v->o = c;
        a = c;
    }
    return a;
}

// As UniqueArr, but a null object is allowed: it stands for the empty set, and the first write
// creates the SetObj.
SetObj* UniqueSet(Value* v)
{
    auto* s = static_cast<SetObj*>(v->o);
    if (!s) {
        s = new SetObj;
        v->o = s;
        v->t = Tag::Set;
    } else if (s->rc > 1) {
        auto* c = new SetObj(*s);
        c->rc = 1;
        Release(s);
        v->o = c;
        s = c;
    }
    return s;
}

// These overloads give StrObj and BytesObj one interface, so that StoreChar can be a single
// template for both.
QString& Text(StrObj* o) { return o->s; }
QByteArray& Text(BytesObj* o) { return o->b; }
Value Copy(StrObj* o) { return MakeStr(o->s); }
Value Copy(BytesObj* o) { return MakeBytes(o->b); }

// Writes character idx (from 1) of the string or byte string in *target, copying a shared
// text first; false when idx is outside it.
template <typename O, typename C>
bool StoreChar(Value* target, std::int64_t idx, C ch)
{
    auto* o = static_cast<O*>(target->o);
    // A null text object counts as an empty text, so no index fits it.
    if (!o || idx < 1 || idx > Text(o).size())
        return false;
    if (o->rc > 1) {
        Value copy = Copy(o);
        *target = std::move(copy);
        // The assignment replaced target's object, so o must be read again or the write would go
        // to the old, shared text.
        o = static_cast<O*>(target->o);
    }
    Text(o)[qsizetype(idx - 1)] = ch;
    return true;
}

// The six relations in opcode order (=, <>, <, <=, >, >=) applied to a three-way comparison.
inline bool Relation(int iRelation, int c)
{
    switch (iRelation) {
    case 0: return c == 0;
    case 1: return c != 0;
    case 2: return c < 0;
    case 3: return c <= 0;
    case 4: return c > 0;
    default: return c >= 0;
    }
}

// Gives the four 64-bit words (elements 0 to 255) of a set, with a null object read as the empty
// set. The pointer is borrowed from v, so the opcodes finish with it before they clear the
// operand.
const std::uint64_t* SetBits(const Value& v)
{
    static const std::uint64_t empty[4] = {0, 0, 0, 0};
    return v.o ? static_cast<SetObj*>(v.o)->bits : empty;
}

} // namespace

// Wraps v to width w and extends it back to 64 bits, so that Value::i holds a number the type can
// represent. The detour through the unsigned type drops the high bits: 200 as I8 becomes -56, and
// -1 as U16 becomes 65535.
std::int64_t Narrow(std::int64_t v, TWidth w)
{
    switch (w) {
    case TWidth::I64: return v;
    case TWidth::I32: return std::int32_t(std::uint32_t(v));
    case TWidth::U32: return std::uint32_t(v);
    case TWidth::I16: return std::int16_t(std::uint16_t(v));
    case TWidth::U16: return std::uint16_t(v);
    case TWidth::I8: return std::int8_t(std::uint8_t(v));
    case TWidth::U8: return std::uint8_t(v);
    }
    return v;
}

// Prints 15 significant digits, which hides binary noise (0.1 + 0.2 prints as 0.3), and reshapes
// the exponent: "1e+20" becomes "1E20" and "1.5e-07" becomes "1.5E-7".
QString FloatToText(double d)
{
    if (std::isnan(d))
        return u"NAN"_s;
    if (std::isinf(d))
        return d > 0 ? u"INF"_s : u"-INF"_s;
    QString s = QString::number(d, 'g', 15);
    const qsizetype e = s.indexOf(u'e');
    if (e >= 0) {
        QString mant = s.left(e), exp = s.mid(e + 1);
        if (exp.startsWith(u'+'))
            exp.remove(0, 1);
        const bool neg = exp.startsWith(u'-');
        if (neg)
            exp.remove(0, 1);
        // Strips leading zeros but leaves the last digit, so an exponent cannot become empty.
        while (exp.size() > 1 && exp.startsWith(u'0'))
            exp.remove(0, 1);
        s = mant + u"E"_s + (neg ? u"-"_s : QString()) + exp;
    }
    return s;
}

// Text form used for variants and messages. Bytes are read as UTF-8, an exception gives its
// message, and kinds without a text form, such as arrays, sets and interfaces, give an empty
// string rather than an error.
QString ValueToText(const Value& v)
{
    switch (v.t) {
    case Tag::Empty: return {};
    case Tag::Int: return QString::number(v.i);
    case Tag::Float: return FloatToText(v.f);
    case Tag::Bool: return v.i ? u"True"_s : u"False"_s;
    case Tag::Char: return QString(QChar(char16_t(v.i)));
    case Tag::Str: return StrOf(v);
    case Tag::Bytes: return QString::fromUtf8(BytesOf(v));
    case Tag::Exc: return v.o ? static_cast<ExcObj*>(v.o)->message : QString();
    case Tag::RawRef: case Tag::Ref: return ValueToText(*Deref(const_cast<Value*>(&v)));
    default: return {};
    }
}

// Reads a variant operand as a double and reports in isFloat whether it was a real number, from
// which the callers choose integer or floating-point rules. An empty value counts as integer 0;
// kinds that are neither number nor text raise EConvertError.
static double VarNumber(const Value& v, bool& isFloat)
{
    switch (v.t) {
    case Tag::Empty: isFloat = false; return 0;
    case Tag::Int: case Tag::Bool: case Tag::Char: isFloat = false; return double(v.i);
    case Tag::Float: isFloat = true; return v.f;
    case Tag::Str: case Tag::Bytes: {
        const QString s = ValueToText(v).trimmed();
        bool ok = false;
        // The integer form is tried first because "12" would also parse as a double; in this order
        // "12" + 1 stays integer arithmetic.
        const qlonglong i = s.toLongLong(&ok);
        if (ok) { isFloat = false; return double(i); }
        const double d = s.toDouble(&ok);
        if (ok) { isFloat = true; return d; }
        throw TScriptRaise(u"EConvertError"_s, u"Could not convert variant of type (String) into type (Double)"_s);
    }
    default:
        throw TScriptRaise(u"EConvertError"_s, u"Invalid variant type conversion"_s);
    }
}

// Converts a variant to kind k for FROMVAR and ConvertArg, following references first. It raises
// TScriptRaise where no conversion exists; kinds without a case come back unchanged.
Value VariantTo(const Value& v, TK k)
{
    const Value& x = *Deref(const_cast<Value*>(&v));
    switch (k) {
    case TK::Int: case TK::Enum: {
        if (x.t == Tag::Int || x.t == Tag::Bool || x.t == Tag::Char || x.t == Tag::Empty)
            return Value::Int(x.i);
        bool f = false;
        const double d = VarNumber(x, f);
        // A real number is rounded to an integer, but a string that spells one is refused: 1.5
        // converts, "1.5" raises.
        if (f && x.t == Tag::Str)
            throw TScriptRaise(u"EConvertError"_s, u"Could not convert variant of type (String) into type (Integer)"_s);
        // In the default rounding mode nearbyint takes halves to the even neighbour, so 2.5 gives
        // 2 and 3.5 gives 4.
        return Value::Int(std::int64_t(std::nearbyint(d)));
    }
    case TK::Float: {
        bool f = false;
        return Value::Float(VarNumber(x, f));
    }
    case TK::Bool:
        if (x.t == Tag::Str) {
            const QString s = StrOf(x);
            if (s.compare(u"true"_s, Qt::CaseInsensitive) == 0) return Value::Bool(true);
            if (s.compare(u"false"_s, Qt::CaseInsensitive) == 0) return Value::Bool(false);
            throw TScriptRaise(u"EConvertError"_s, u"Could not convert variant of type (String) into type (Boolean)"_s);
        }
        if (x.t == Tag::Float) return Value::Bool(x.f != 0);
        // Depends on the order of the Tag enumeration: the tags up to Char keep their payload in
        // i. Float keeps its payload in f and therefore has to be tested before this line.
        if (x.t <= Tag::Char) return Value::Bool(x.i != 0);
        throw TScriptRaise(u"EConvertError"_s, u"Invalid variant type conversion"_s);
    case TK::Char:
        if (x.t == Tag::Char) return x;
        if (x.t == Tag::Str && StrOf(x).size() == 1) return Value::Char(StrOf(x)[0].unicode());
        throw TScriptRaise(u"EConvertError"_s, u"Invalid variant type conversion"_s);
    case TK::Str:
        if (x.t == Tag::Str) return x;
        // Also depends on tag order: what comes after Bytes has no text form, except an exception,
        // for which ValueToText returns the message.
        if (x.t > Tag::Bytes && x.t != Tag::Exc)
            throw TScriptRaise(u"EConvertError"_s, u"Invalid variant type conversion"_s);
        return MakeStr(ValueToText(x));
    case TK::Bytes:
        if (x.t == Tag::Bytes) return x;
        return MakeBytes(ValueToText(x).toUtf8());
    case TK::Intf:
        // An empty variant becomes a nil interface by a change of tag alone, which counts on the
        // payload of an empty value being zero, as PUSHNIL writes it.
        if (x.t == Tag::Intf || x.t == Tag::Empty) { Value r = x; r.t = Tag::Intf; return r; }
        throw TScriptRaise(u"EConvertError"_s, u"Invalid variant type conversion"_s);
    default:
        return x;
    }
}

// Computes op 0 to 5, meaning +, -, *, /, div and mod, the distance of the opcode from ADDV. Plus
// joins two texts, so "1" + "2" is "12", but with a number on either side both are read as numbers
// and "5" + 1 is 6.
Value VariantArith(int op, const Value& a0, const Value& b0)
{
    const Value& a = *Deref(const_cast<Value*>(&a0));
    const Value& b = *Deref(const_cast<Value*>(&b0));
    if (op == 0 && (a.t == Tag::Str || a.t == Tag::Char || a.t == Tag::Bytes) && (b.t == Tag::Str || b.t == Tag::Char || b.t == Tag::Bytes))
        return MakeStr(ValueToText(a) + ValueToText(b));
    bool fa = false, fb = false;
    const double da = VarNumber(a, fa), db = VarNumber(b, fb);
    // The / operator gives a real result even for integers, so 6 / 3 is 2.0. The others do so when
    // an operand is real, while div and mod refuse real operands.
    if (op == 3 || fa || fb) {
        if (op >= 4)
            throw TScriptRaise(u"EConvertError"_s, u"Invalid variant operation"_s);
        switch (op) {
        case 0: return Value::Float(da + db);
        case 1: return Value::Float(da - db);
        case 2: return Value::Float(da * db);
        default:
            if (db == 0)
                throw TScriptRaise(u"EDivByZero"_s, u"Division by zero"_s);
            return Value::Float(da / db);
        }
    }
    const std::int64_t x = std::int64_t(da), y = std::int64_t(db);
    switch (op) {
    // Unsigned arithmetic wraps on overflow, where the signed form would be undefined behaviour.
    case 0: return Value::Int(std::int64_t(std::uint64_t(x) + std::uint64_t(y)));
    case 1: return Value::Int(std::int64_t(std::uint64_t(x) - std::uint64_t(y)));
    case 2: return Value::Int(std::int64_t(std::uint64_t(x) * std::uint64_t(y)));
    default:
        if (y == 0)
            throw TScriptRaise(u"EDivByZero"_s, u"Division by zero"_s);
        // Divisor -1 is kept away from the CPU's division for the reason given at DIVI.
        if (y == -1)
            return Value::Int(op == 4 ? std::int64_t(0 - std::uint64_t(x)) : 0);
        return Value::Int(op == 4 ? x / y : x % y);
    }
}

// Three-way comparison giving -1, 0 or 1. Two texts compare by character code; otherwise numbers
// compare by value, so "10" and 9 compare as 10 and 9, while "10" and "9" compare as text and "10"
// comes first.
int VariantCompare(const Value& a0, const Value& b0)
{
    const Value& a = *Deref(const_cast<Value*>(&a0));
    const Value& b = *Deref(const_cast<Value*>(&b0));
    const bool sa = a.t == Tag::Str || a.t == Tag::Char || a.t == Tag::Bytes;
    const bool sb = b.t == Tag::Str || b.t == Tag::Char || b.t == Tag::Bytes;
    if (sa && sb) {
        const int c = ValueToText(a).compare(ValueToText(b));
        return c < 0 ? -1 : c > 0;
    }
    // Objects have identity but no order: the same object gives 0 and different ones give 1. An
    // empty value counts as a null pointer, so it equals nil. The test needs Intf and the object
    // kinds after it to be the last tags.
    if (a.t >= Tag::Intf || b.t >= Tag::Intf) {
        const void* x = a.t == Tag::Empty ? nullptr : a.o;
        const void* y = b.t == Tag::Empty ? nullptr : b.o;
        return x == y ? 0 : 1;
    }
    bool fa = false, fb = false;
    const double da = VarNumber(a, fa), db = VarNumber(b, fb);
    if (!fa && !fb) {
        // Integers are compared through i because neighbours above 2^53, such as 9007199254740992
        // and 9007199254740993, turn into the same double.
        const std::int64_t x = a.t == Tag::Str ? std::int64_t(da) : a.i, y = b.t == Tag::Str ? std::int64_t(db) : b.i;
        return x < y ? -1 : x > y;
    }
    return da < db ? -1 : da > db;
}

// ================= engine =================

TEngine::TEngine(std::shared_ptr<const TProgram> iProgram, TRunLimits iLimits)
    : fProgram(std::move(iProgram)), fLimits(std::move(iLimits)), fAccount(new TMemAccount)
{
    fAccount->limit = fLimits.maxMemory;
    // The memory estimates in DefaultValue and SETLEN charge 16 bytes per element, so they must
    // change if the size of Value does.
    static_assert(std::is_trivially_copyable_v<std::int64_t> && sizeof(Value) == 16);
    fStackSize = std::size_t(std::max(fLimits.stackSlots, 1024));
    // No constructor runs on these slots. EnterCall assigns to them and clears them as they are,
    // so an all-zero Value must count as an empty one.
    fStack = static_cast<Value*>(std::calloc(fStackSize, sizeof(Value)));
    if (!fStack)
        throw std::bad_alloc();
    fSp = fStack;
    fGlobals.resize(std::size_t(fProgram->nglobals));
}

TEngine::~TEngine()
{
    // The globals and exceptions destroyed below were made under this engine's account, so it is
    // current while they go.
    TAccountScope scope(fAccount);
    fGlobals.clear();
    fExcStack.clear();
    // Every run leaves the stack empty (frames are unwound on success and on error).
    std::free(fStack);
    // Comes last, because the clearing above still runs with this account as the current one.
    AccountRelease(fAccount);
}

// Upper-casing the name makes the lookup ignore case and requires upper-case keys in procsByName.
// An unknown name gives -1, which EnterCall rejects.
int TEngine::FindProc(const QString& iName) const
{
    return fProgram->procsByName.value(iName.toUpper(), -1);
}

// An unknown name falls back to Exception, so a script handler for that base class still catches
// the error. The result can be null if the registry lacks that class as well, which is why users
// of cls test it.
const TClassInfo* TEngine::ClassNamed(const QString& iName) const
{
    const TClassInfo* c = fProgram->registry->FindClass(iName);
    return c ? c : fProgram->registry->FindClass(u"Exception"_s);
}

Value TEngine::MakeException(const QString& iClass, const QString& iMessage) const
{
    auto* e = new ExcObj;
    e->cls = ClassNamed(iClass);
    e->message = iMessage;
    return Value::Adopt(Tag::Exc, e);
}

// Fits a host value to a declared parameter type. It tests v's own tag, so the caller passes an
// already dereferenced value. An empty value becomes the nil or default value of the type, and a
// mismatch raises TScriptRaise, to which EnterCall adds the parameter's name.
Value TEngine::ConvertArg(const Value& v, const TType* t) const
{
    // Throws in every case; the Value return type just lets it stand in the conditional
    // expressions below.
    auto fail = [&]() -> Value {
        throw TScriptRaise(u"EConvertError"_s, u"a value of another kind than '%1'"_s.arg(t->name));
    };
    switch (t->kind) {
    case TK::Int: case TK::Enum: case TK::Pointer: {
        Value r = VariantTo(v, TK::Int);
        // An integer too large for the type wraps instead of failing: 300 passed to a U8 parameter
        // arrives as 44.
        if (t->kind == TK::Int)
            r.i = Narrow(r.i, t->width);
        return r;
    }
    case TK::Float: return VariantTo(v, TK::Float);
    case TK::Bool: return VariantTo(v, TK::Bool);
    case TK::Char: {
        // An integer is taken as a character code here, which VariantTo would refuse.
        if (v.t == Tag::Int) return Value::Char(char16_t(v.i));
        return VariantTo(v, TK::Char);
    }
    case TK::Str: return VariantTo(v, TK::Str);
    case TK::Bytes: return VariantTo(v, TK::Bytes);
    case TK::Variant: return v;
    case TK::Set: return v.t == Tag::Set ? v : v.t == Tag::Empty ? Value::Null(Tag::Set) : fail();
    case TK::Intf: return v.t == Tag::Intf ? v : v.t == Tag::Empty ? Value::Null(Tag::Intf) : fail();
    case TK::Proc: return v.t == Tag::Proc ? v : v.t == Tag::Empty ? Value::Null(Tag::Proc) : fail();
    case TK::Class: return v.t == Tag::Exc ? v : v.t == Tag::Empty ? Value::Null(Tag::Exc) : fail();
    case TK::DArray: case TK::ConstArray: return v.t == Tag::Array ? v : v.t == Tag::Empty ? Value::Null(Tag::Array) : fail();
    case TK::Record: case TK::SArray: {
        // Records and static arrays are both ArrObj with a fixed element count, for example 10 for
        // bounds 1..10. The count has to match because FIELD and STFIELD index by field number
        // without a range test.
        const std::size_t want = t->kind == TK::Record ? t->fields.size() : std::size_t(t->hi - t->lo + 1);
        if (v.t == Tag::Empty)
            return DefaultValue(t);
        if (v.t != Tag::Array || !v.o || static_cast<ArrObj*>(v.o)->v.size() != want)
            return fail();
        return v;
    }
    default: return fail();
    }
}

// Finds the source position of the instruction being run; fn->pos runs parallel to fn->code. Its
// answer is as fresh as fPc, so Loop must store its own pc first.
SourcePos TEngine::CurrentPos() const
{
    if (fFrames.empty() || !fPc)
        return {};
    const TFunction* fn = fFrames.back().fn;
    // The counter already points past the instruction fetched, hence the 1: with fPc at code + 5,
    // the instruction at index 4 is running.
    const std::ptrdiff_t at = fPc - fn->code.data() - 1;
    if (at < 0 || at >= std::ptrdiff_t(fn->pos.size()))
        return fn->pos.empty() ? SourcePos{} : fn->pos.front();
    return fn->pos[std::size_t(at)];
}

// Raises a script exception from engine code. Loop must store pc and sp first, since Execute
// derives the position from fPc and the unwinding clears slots up to fSp. A fatal exception cannot
// be caught by the script.
void TEngine::Fault(const char* iClass, const QString& iMessage, bool iFatal)
{
    Value e = MakeException(QString::fromLatin1(iClass), iMessage);
    static_cast<ExcObj*>(e.o)->fatal = iFatal;
    throw TThrow{std::move(e)};
}

// Wraps a script exception for the host. The exception value travels inside the error, so if the
// error passes through a host routine into an outer run, Execute takes out the same object with
// its class and position.
TScriptError TEngine::ToError(const Value& iExc) const
{
    const auto* e = static_cast<const ExcObj*>(iExc.o);
    return TScriptError(iExc, e->message, e->cls ? e->cls->name : u"Exception"_s, e->pos,
                        fProgram->files.value(e->pos.file));
}

// The checks too costly to make at each instruction. Loop calls it when the budget, counted down
// by script calls and backward jumps, runs out, and after a host routine that leaves memory above
// the limit.
void TEngine::CheckLimits()
{
    // Renewed before the checks, because Fault leaves by throwing.
    fBudget = 2000;
    if (fCancel.load(std::memory_order_relaxed))
        Fault("EScriptStopped", u"Script stopped by its caller"_s, true);
    if (fHasDeadline) {
        // Must be the clock that EnterCall used to set fDeadline; times from two clocks cannot be
        // compared.
        const auto now = fLimits.clock ? fLimits.clock() : std::chrono::steady_clock::now();
        if (now >= fDeadline)
            Fault("EScriptStopped", u"Script stopped: it ran longer than %1 ms"_s.arg(fLimits.timeout.count()), true);
    }
    if (fAccount->used.load(std::memory_order_relaxed) > fAccount->limit)
        Fault("EOutOfMemory", u"Out of memory: the script uses more than %1 bytes"_s.arg(fAccount->limit), true);
}

// Builds the start value of a type. Strings, sets, dynamic arrays and handles are null objects
// that need no allocation, whereas records and static arrays get a real ArrObj, because the
// element opcodes expect their fixed number of elements to exist.
Value TEngine::DefaultValue(const TType* t) const
{
    switch (t->kind) {
    case TK::Int: case TK::Enum: case TK::Pointer: return Value::Int(0);
    case TK::Float: return Value::Float(0);
    case TK::Bool: return Value::Bool(false);
    case TK::Char: return Value::Char(0);
    case TK::Str: return Value::Null(Tag::Str);
    case TK::Bytes: return Value::Null(Tag::Bytes);
    case TK::Set: return Value::Null(Tag::Set);
    case TK::DArray: case TK::ConstArray: return Value::Null(Tag::Array);
    case TK::Intf: return Value::Null(Tag::Intf);
    case TK::Proc: return Value::Null(Tag::Proc);
    case TK::Class: return Value::Null(Tag::Exc);
    case TK::Record: {
        auto* a = new ArrObj;
        a->v.reserve(t->fields.size());
        for (const TField& f : t->fields)
            a->v.push_back(DefaultValue(f.type));
        a->Recount();
        return Value::Adopt(Tag::Array, a);
    }
    case TK::SArray: {
        const std::int64_t n = t->hi - t->lo + 1;
        // Tested before allocating: an array of 1,000,000 elements needs 16,000,000 bytes, and a
        // request above the limit ends the run instead of reaching the allocator. The cast is
        // there because Fault is not const.
        if (fAccount->used + n * 16 > fAccount->limit)
            const_cast<TEngine*>(this)->Fault("EOutOfMemory", u"Out of memory: the script uses more than %1 bytes"_s.arg(fAccount->limit), true);
        auto* a = new ArrObj;
        // Built once and copied to each element. Elements that are records start out sharing one
        // ArrObj, and UniqueArr separates them when one is written.
        const Value d = DefaultValue(t->elem);
        a->v.assign(std::size_t(n), d);
        a->Recount();
        return Value::Adopt(Tag::Array, a);
    }
    default: return {};
    }
}

// Drops frames until iToFrames remain, clearing the slots from each base up to fSp. The arguments
// belong to the callee's frame, so setting fSp to its base leaves the caller's stack as it was
// before the arguments were pushed. fSp must be current, or live values would be missed and their
// references leaked.
void TEngine::UnwindFrames(std::size_t iToFrames)
{
    while (fFrames.size() > iToFrames) {
        Value* base = fFrames.back().base;
        for (Value* v = base; v < fSp; ++v)
            v->Clear();
        fSp = base;
        fPc = fFrames.back().ret;
        fFrames.pop_back();
    }
}

// Looks for a handler set up by the current run and, if there is one, puts the engine in the state
// Loop needs to continue there. Handlers below iHandlerBase belong to an outer run whose native
// frames are still active, so they are left alone; in that case, and for fatal exceptions, this
// run's frames are unwound and the result is false.
bool TEngine::Handle(Value& ioExc, std::size_t iStopFrames, std::size_t iHandlerBase)
{
    auto* e = static_cast<ExcObj*>(ioExc.o);
    if (e->fatal || fHandlers.size() <= iHandlerBase) {
        UnwindFrames(iStopFrames);
        return false;
    }
    const Handler h = fHandlers.back();
    fHandlers.pop_back();
    // h.frame is the frame count at the time of TRY, so the routine containing the try stays on
    // top.
    UnwindFrames(h.frame);
    Value* sp = fStack + h.spOffset;
    // Clears the temporaries that the routine had pushed since its TRY, in the middle of an
    // expression for example.
    for (Value* v = sp; v < fSp; ++v)
        v->Clear();
    fSp = sp;
    // Drops exceptions whose except blocks were left by this throw.
    fExcStack.resize(h.excDepth);
    const Frame& f = fFrames.back();
    // For kind 0 the exception goes on fExcStack, where LDEXC, RERAISE and ENDEXCEPT expect it.
    // For other kinds it waits in a local slot until ENDFIN throws it again.
    if (h.kind == 0)
        fExcStack.push_back(std::move(ioExc));
    else
        f.base[h.slot] = std::move(ioExc);
    fPc = f.fn->code.data() + h.target;
    return true;
}

// Drives Loop for one entry from the host. A C++ exception ends Loop, is turned into an exception
// object here, and if Handle finds a handler the next turn resumes from the fPc and fSp it has
// set. Otherwise the error goes to the host as TScriptError.
void TEngine::Execute(std::size_t iStopFrames)
{
    // Marks where this run's handlers and exceptions start, so that a failed run leaves the
    // entries of an outer run in place.
    const std::size_t handlerBase = fHandlers.size();
    const std::size_t excBase = fExcStack.size();
    for (;;) {
        Value exc;
        try {
            Loop(iStopFrames);
            return;
        } catch (TThrow& t) {
            exc = std::move(t.exc);
        } catch (TScriptError& e) {
            // An error from a nested run brings its exception object along. Reusing it preserves
            // the class, the position and the fatal mark.
            exc = e.Exception.t == Tag::Exc && e.Exception.o ? e.Exception : MakeException(e.ClassName, e.Text);
        } catch (TScriptRaise& r) {
            exc = MakeException(r.ClassName, r.Message);
            static_cast<ExcObj*>(exc.o)->fatal = r.Fatal;
        } catch (std::bad_alloc&) {
            // std::bad_alloc is also a std::exception, so this clause must stay ahead of the
            // general one. The error is fatal, as with the engine's own memory limit.
            exc = MakeException(u"EOutOfMemory"_s, u"Out of memory"_s);
            static_cast<ExcObj*>(exc.o)->fatal = true;
        } catch (std::exception& e) {
            // A program exception whose C++ class has a script class of the same name (EMessage)
            // arrives as that class; others as Exception.
            exc = MakeException(ClassNameOf(e), QString::fromUtf8(e.what()));
            // Keeps the C++ exception object alive together with the script exception made from
            // it.
            static_cast<ExcObj*>(exc.o)->native = std::current_exception();
        }
        auto* eo = static_cast<ExcObj*>(exc.o);
        if (eo->pos.line == 0)
            eo->pos = CurrentPos();
        if (!Handle(exc, iStopFrames, handlerBase)) {
            fHandlers.resize(handlerBase);
            fExcStack.resize(excBase);
            throw ToError(exc);
        }
    }
}

// Runs function 0 with all globals emptied first. It is refused during a run, since emptying the
// globals would take values away from routines still using them.
void TEngine::RunMain()
{
    if (fRunDepth > 0)
        throw TScriptError({}, u"Script engine already running"_s, u"Exception"_s, {}, {});
    TAccountScope scope(fAccount);
    fGlobals.assign(fGlobals.size(), Value());
    std::vector<Value> none;
    EnterCall(0, none, nullptr);
}

// Runs one routine with the globals as earlier runs left them. ioArgs changes: EnterCall converts
// the values in place, and by-reference parameters write their results into them.
Value TEngine::Call(int iFunction, std::vector<Value>& ioArgs)
{
    TAccountScope scope(fAccount);
    return EnterCall(iFunction, ioArgs, nullptr);
}

Value TEngine::CallProc(const Value& iProc, std::vector<Value>& iArgs)
{
    const auto* p = static_cast<const ProcObj*>(iProc.o);
    if (!p)
        throw TScriptError({}, u"Call of a nil routine"_s, u"Exception"_s, CurrentPos(), {});
    // A host routine gets the arguments as they are, with no script frame and no conversion by
    // ConvertArg.
    if (p->host) {
        TCallContext ctx;
        ctx.args = iArgs.data();
        ctx.engine = this;
        p->host->call(ctx);
        return std::move(ctx.result);
    }
    TAccountScope scope(fAccount);
    return EnterCall(p->func, iArgs, nullptr);
}

// The way from the host into Loop: it checks the argument count and the stack space, converts the
// arguments, pushes a frame, runs it and takes the result off the stack. A routine without a
// result slot returns an empty Value.
Value TEngine::EnterCall(int iFunction, std::vector<Value>& iArgs, const Value*)
{
    if (iFunction < 0 || iFunction >= int(fProgram->funcs.size()))
        throw TScriptError({}, u"Unknown script routine"_s, u"Exception"_s, {}, {});
    const TFunction* fn = &fProgram->funcs[std::size_t(iFunction)];
    if (int(iArgs.size()) != fn->nparams)
        throw TScriptError({}, u"Routine '%1' takes %2 parameters, %3 given"_s.arg(fn->name).arg(fn->nparams).arg(iArgs.size()),
                           u"Exception"_s, {}, {});
    // Only the outermost entry resets the stack and sets the deadline. A call made back from a
    // host routine goes on above the outer run's values and shares its deadline and budget, so
    // nesting gains no extra time, and a stop request made meanwhile stays in force.
    const bool outer = fRunDepth == 0;
    if (outer) {
        fSp = fStack;
        fFrames.clear();
        fHandlers.clear();
        fExcStack.clear();
        fCancel.store(false, std::memory_order_relaxed);
        fHasDeadline = fLimits.timeout.count() > 0;
        if (fHasDeadline)
            fDeadline = (fLimits.clock ? fLimits.clock() : std::chrono::steady_clock::now()) + fLimits.timeout;
        fBudget = 2000;
    }
    // Calls from the program back into the script nest on the program's own stack: fewer of
    // those than of plain script calls.
    if (fSp + fn->nlocals + fn->maxStack + 8 > fStack + fStackSize || int(fFrames.size()) >= fLimits.maxCallDepth ||
        fRunDepth >= kMaxReentry)
        throw TScriptError({}, u"Stack overflow: calls nested deeper than the script may go"_s, u"EStackOverflow"_s, CurrentPos(), {});
    // The host's values become the parameters' types; by-reference parameters point at the
    // caller's values (or at what they already reference).
    for (std::size_t i = 0; i < iArgs.size(); ++i) {
        const TParam& p = fn->params[i];
        // The converted value replaces the host's own, so the variable behind a by-reference
        // parameter already has the declared type before the routine writes to it.
        Value* target = Deref(&iArgs[i]);
        try {
            Value converted = ConvertArg(*target, p.type);
            *target = std::move(converted);
        } catch (const TScriptRaise& e) {
            throw TScriptError({}, u"Parameter '%1' of '%2': %3"_s.arg(p.name, fn->name, e.Message), e.ClassName, {}, {});
        }
    }
    // Frame count before this call; Loop returns when a RET brings the count back down to it.
    const std::size_t stop = fFrames.size();
    const TIns* savedPc = fPc;
    Value* base = fSp;
    for (std::size_t i = 0; i < iArgs.size(); ++i) {
        if (fn->params[i].ByRef()) {
            // The slot points into iArgs or at what that already refers to, so the vector must
            // neither move nor shrink until the run ends.
            Value* target = Deref(&iArgs[i]);
            // The two lines below write the fields directly and would not release what the slot
            // held.
            base[i].Clear();
            base[i].r = target;
            base[i].t = Tag::RawRef;
        } else
            base[i] = *Deref(&iArgs[i]);
    }
    // Parameters take the first of the nlocals slots. With 2 parameters and nlocals 5, slots 2 to
    // 4 are emptied here.
    for (int i = int(iArgs.size()); i < fn->nlocals; ++i)
        base[i] = Value();
    fSp = base + fn->nlocals;
    // The null return address belongs to an entry from the host: no script code follows, and the
    // Guard puts back the caller's fPc.
    fFrames.push_back({fn, base, nullptr});
    fPc = fn->code.data();
    ++fRunDepth;
    // Runs on return and on a throw alike. An outer run needs its own fPc back, or a later error
    // in it would be reported at the wrong place.
    struct Guard {
        TEngine* e;
        const TIns* pc;
        ~Guard() { --e->fRunDepth; e->fPc = pc; }
    } guard{this, savedPc};
    Execute(stop);
    Value result;
    if (fn->resultSlot >= 0) {
        // RET left the result on top of the stack; taking it off brings fSp back to base.
        result = std::move(*(fSp - 1));
        --fSp;
    }
    return result;
}

// ================= the interpreter loop =================

void TEngine::Loop(std::size_t iStopFrames)
{
    // Working copies of the engine's state, held in locals for speed. From here on fPc and fSp are
    // out of date until SAVE writes them.
    const TFunction* fn = fFrames.back().fn;
    Value* base = fFrames.back().base;
    const TIns* pc = fPc;
    Value* sp = fSp;
    // Cached for the whole loop, so fGlobals must not be resized during a run.
    Value* const globals = fGlobals.data();
    const TProgram& prog = *fProgram;
    Value* const stackEnd = fStack + fStackSize;

// Needed ahead of a throw, so that position and unwinding are right, and ahead of a host call,
// since a nested EnterCall builds its frame at fSp.
#define SAVE() (fPc = pc, fSp = sp)
#define FAULT(cls, msg) do { SAVE(); Fault(cls, msg); } while (0)
// Constructs over the slot without clearing it: slots from sp upwards own nothing. There is no
// bounds test because the frame entry already reserved the routine's maxStack.
#define PUSHV(v) do { new (sp) Value(v); ++sp; } while (0)
// Enters a script routine whose ins.y arguments are on the stack.
#define ENTER_FRAME(CALLEE) do { \
        const TFunction* callee = (CALLEE); \
        Value* nb = sp - ins.y; \
        if (--fBudget <= 0) { SAVE(); CheckLimits(); } \
        if (fFrames.size() >= std::size_t(fLimits.maxCallDepth) || nb + callee->nlocals + callee->maxStack + 8 > stackEnd) { \
            SAVE(); \
            Fault("EStackOverflow", u"Stack overflow: calls nested deeper than the script may go"_s, true); \
        } \
        for (Value* v = sp; v < nb + callee->nlocals; ++v) { v->i = 0; v->t = Tag::Empty; } \
        fFrames.push_back({callee, nb, pc}); \
        fn = callee; \
        base = nb; \
        sp = nb + callee->nlocals; \
        pc = callee->code.data(); \
    } while (0)
// Counts backward jumps against the budget, so that a loop without calls still gets to
// CheckLimits. It is used before pc changes, so an error found there is reported at the jump.
#define BACKEDGE(target) do { if ((target) <= pc - fn->code.data() && --fBudget <= 0) { SAVE(); CheckLimits(); } } while (0)

    // Direct threading: every instruction jumps to the next one's code.
    static const void* const kLabels[OP_COUNT] = {&&L_NOP, &&L_PUSHI, &&L_PUSHK, &&L_PUSHNIL, &&L_POP, &&L_DUP, &&L_LDL, &&L_STL, &&L_LDLR, &&L_STLR, &&L_LDG, &&L_STG, &&L_REFL, &&L_REFG, &&L_LDREF, &&L_STREF, &&L_FIELD, &&L_REFFIELD, &&L_STFIELD, &&L_INDEX, &&L_REFINDEX, &&L_STINDEX, &&L_ADDI, &&L_SUBI, &&L_MULI, &&L_DIVI, &&L_MODI, &&L_NEGI, &&L_SHLI, &&L_SHRI, &&L_ANDI, &&L_ORI, &&L_XORI, &&L_NOTI, &&L_NARROW, &&L_ADDF, &&L_SUBF, &&L_MULF, &&L_DIVF, &&L_NEGF, &&L_I2F, &&L_EQI, &&L_NEI, &&L_LTI, &&L_LEI, &&L_GTI, &&L_GEI, &&L_EQF, &&L_NEF, &&L_LTF, &&L_LEF, &&L_GTF, &&L_GEF, &&L_EQS, &&L_NES, &&L_LTS, &&L_LES, &&L_GTS, &&L_GES, &&L_EQV, &&L_NEV, &&L_LTV, &&L_LEV, &&L_GTV, &&L_GEV, &&L_ADDV, &&L_SUBV, &&L_MULV, &&L_DIVV, &&L_IDIVV, &&L_MODV, &&L_NEGV, &&L_EQO, &&L_NEO, &&L_NOTB, &&L_XORB, &&L_CONCAT, &&L_CONCATB, &&L_CHR2S, &&L_S2B, &&L_B2S, &&L_S2C, &&L_FROMVAR, &&L_RETAG, &&L_ADDLI, &&L_JMP, &&L_JF, &&L_JT, &&L_CALL, &&L_CALLH, &&L_CALLP, &&L_CALLM, &&L_RET, &&L_SETNEW, &&L_SETADD, &&L_SETADDR, &&L_SETUNION, &&L_SETDIFF, &&L_SETINTER, &&L_SETIN, &&L_SETEQ, &&L_SETLE, &&L_SETINCL, &&L_PUSHDEF, &&L_MKARR, &&L_LEN, &&L_SETLEN, &&L_TRY, &&L_ENDTRY, &&L_RAISE, &&L_RERAISE, &&L_EXCIS, &&L_LDEXC, &&L_ENDEXCEPT, &&L_ENDFIN, &&L_FINCODE, &&L_NEWEXC, &&L_EXCMSG, &&L_EXCCLASS, &&L_CASTQ, &&L_ASSIGNED, &&L_PUSHPROC, &&L_PUSHHPROC, &&L_LDLIDX, &&L_LDLADD, &&L_JCMPI};
    TIns ins;
// ins.op indexes kLabels directly, so the table must list the labels in the order of the opcode
// enumeration. A new opcode needs an entry there as well as a case below.
#define DISPATCH() do { ins = *pc++; goto *kLabels[ins.op]; } while (0)
    // A case may also end with break, as CONCAT does for an empty operand; the next instruction is
    // then fetched here, with the same effect as DISPATCH.
    for (;;) {
        ins = *pc++;
        switch (ins.op) {
        case NOP: L_NOP: DISPATCH(); 
        case PUSHI: L_PUSHI: sp->i = ins.a; sp->t = Tag::Int; ++sp; DISPATCH(); 
        case PUSHK: L_PUSHK: PUSHV(fn->consts[std::size_t(ins.a)]); DISPATCH(); 
        case PUSHNIL: L_PUSHNIL: sp->i = 0; sp->t = Tag::Empty; ++sp; DISPATCH(); 
        case POP: L_POP: (--sp)->Clear(); DISPATCH(); 
        case DUP: L_DUP: PUSHV(sp[-1]); DISPATCH(); 
        case LDL: L_LDL: PUSHV(base[ins.a]); DISPATCH(); 
        case STL: L_STL: base[ins.a] = std::move(*--sp); DISPATCH(); 
        // LDLR and STLR serve locals that hold a reference, such as by-reference parameters: they
        // act on the caller's value instead of the slot.
        case LDLR: L_LDLR: PUSHV(*Deref(&base[ins.a])); DISPATCH(); 
        case STLR: L_STLR: *Deref(&base[ins.a]) = std::move(*--sp); DISPATCH(); 
        case LDG: L_LDG: PUSHV(globals[ins.a]); DISPATCH(); 
        case STG: L_STG: globals[ins.a] = std::move(*--sp); DISPATCH(); 
        // A bare pointer without a count. It stays valid because the stack is allocated once and
        // does not move while the frame lives; REFG relies in the same way on the globals staying
        // in place.
        case REFL: L_REFL: sp->r = &base[ins.a]; sp->t = Tag::RawRef; ++sp; DISPATCH(); 
        case REFG: L_REFG: sp->r = &globals[ins.a]; sp->t = Tag::RawRef; ++sp; DISPATCH(); 
        // The copy is made before the slot is overwritten, because the reference in it may be what
        // keeps the target alive. FIELD and INDEX copy first for the same reason.
        case LDREF: L_LDREF: { Value v = *Deref(&sp[-1]); sp[-1] = std::move(v); DISPATCH(); }
        // Expects the reference below the value. The reference is released after the store, since
        // it may own the object written to.
        case STREF: L_STREF: { *Deref(&sp[-2]) = std::move(sp[-1]); sp[-2].Clear(); sp -= 2; DISPATCH(); }
        case FIELD: L_FIELD: {
            if (!sp[-1].o)
                FAULT("Exception", u"Record expected"_s);
            Value v = static_cast<ArrObj*>(sp[-1].o)->v[std::size_t(ins.a)];
            sp[-1] = std::move(v);
            DISPATCH();
        }
        case REFFIELD: L_REFFIELD: {
            Value* target = Deref(&sp[-1]);
            // The record must belong to this variable alone before a pointer into it is handed
            // out, or writes through that pointer would show in other variables sharing it.
            ArrObj* rec = UniqueArr(target);
            auto* r = new RefObj;
            // Taken before sp[-1] is overwritten, because in a chain such as a.b.c the old
            // reference there may hold the outer record. The count also keeps r->p valid after the
            // variable itself has changed.
            Retain(rec);
            r->owner = rec;
            r->p = &rec->v[std::size_t(ins.a)];
            sp[-1] = Value::Adopt(Tag::Ref, r);
            DISPATCH();
        }
        case STFIELD: L_STFIELD: {
            Value* target = Deref(&sp[-2]);
            // Gives records value semantics: after b := a both share one ArrObj, and the first
            // write to a field of b copies it, so a keeps its old value.
            ArrObj* rec = UniqueArr(target);
            rec->v[std::size_t(ins.a)] = std::move(sp[-1]);
            sp[-2].Clear();
            sp -= 2;
            DISPATCH();
        }
        case INDEX: L_INDEX: {
            const std::int64_t idx = sp[-1].i;
            Value& c = sp[-2];
            switch (ins.x) {
            case IK_DYN: case IK_STATIC: case IK_VAR: {
                auto* a = static_cast<ArrObj*>(c.o);
                // ins.a is the low bound of the array: for bounds 5..9, index 7 reads element 2.
                const std::int64_t at = idx - ins.a;
                if (c.t != Tag::Array || !a || at < 0 || at >= std::int64_t(a->v.size()))
                    FAULT("ERangeError", u"Index out of range (%1)"_s.arg(idx));
                Value v = a->v[std::size_t(at)];
                // The index is a plain integer that owns nothing, so lowering sp is enough to drop
                // it.
                --sp;
                sp[-1] = std::move(v);
                break;
            }
            default: {
                // Characters count from 1 in strings and byte strings alike.
                const qsizetype size = ins.x == IK_STR ? StrOf(c).size() : BytesOf(c).size();
                if (idx < 1 || idx > size)
                    FAULT("ERangeError", u"Index out of range (%1)"_s.arg(idx));
                const char16_t ch = ins.x == IK_STR ? StrOf(c)[qsizetype(idx - 1)].unicode()
                                                     : char16_t(std::uint8_t(BytesOf(c)[qsizetype(idx - 1)]));
                --sp;
                sp[-1] = Value::Char(ch);
                break;
            }
            }
            DISPATCH();
        }
        // Pushes a local plus a constant in one step, with the result of LDL, PUSHI and ADDI,
        // including the wrap to the width in ins.x.
        case LDLADD: L_LDLADD: {
            sp->i = Narrow(std::int64_t(std::uint64_t(base[ins.y].i) + std::uint64_t(std::int64_t(ins.a))), TWidth(ins.x));
            sp->t = Tag::Int;
            ++sp;
            DISPATCH();
        }
        // Compares a local and jumps, using two instruction words; the second holds a constant or,
        // if bit 16 of ins.x is set, the slot of the right operand. The low three bits choose the
        // relation and bit 8 the outcome that jumps: x = 10 jumps when left < right, x = 2 when it
        // is not.
        case JCMPI: L_JCMPI: {
            const TIns arg = *pc++;
            const std::int64_t l = base[ins.y].i;
            const std::int64_t r = (ins.x & 16) ? base[arg.a].i : arg.a;
            if (Relation(ins.x & 7, l < r ? -1 : l > r) == bool(ins.x & 8)) {
                BACKEDGE(ins.a);
                pc = fn->code.data() + ins.a;
            }
            DISPATCH();
        }
        // Pushes an element of a local array indexed by another local. No low bound is subtracted,
        // so it fits arrays that start at 0. A nonzero ins.x means that the array slot may hold a
        // reference.
        case LDLIDX: L_LDLIDX: {
            const Value& c = ins.x ? *Deref(&base[ins.a]) : base[ins.a];
            const std::int64_t idx = base[ins.y].i;
            auto* a = static_cast<ArrObj*>(c.o);
            if (!a || idx < 0 || idx >= std::int64_t(a->v.size()))
                FAULT("ERangeError", u"Index out of range (%1)"_s.arg(idx));
            PUSHV(a->v[std::size_t(idx)]);
            DISPATCH();
        }
        case REFINDEX: L_REFINDEX: {
            const std::int64_t idx = sp[-1].i;
            Value* target = Deref(&sp[-2]);
            auto* a = static_cast<ArrObj*>(target->o);
            const std::int64_t at = idx - ins.a;
            if (!a || at < 0 || at >= std::int64_t(a->v.size()))
                FAULT("ERangeError", u"Index out of range (%1)"_s.arg(idx));
            // Static arrays are values and get their own copy before a write. Dynamic arrays are
            // shared, so a write through one variable shows in the others that hold the same
            // array.
            if (ins.x == IK_STATIC)
                a = UniqueArr(target);
            auto* r = new RefObj;
            // Besides keeping the array alive, the extra count makes SETLEN copy the array instead
            // of resizing it in place, which would leave r->p pointing at freed elements.
            Retain(a);
            r->owner = a;
            r->p = &a->v[std::size_t(at)];
            --sp;
            sp[-1] = Value::Adopt(Tag::Ref, r);
            DISPATCH();
        }
        // Expects the container reference, the index and the value, in that order, and removes the
        // three.
        case STINDEX: L_STINDEX: {
            const std::int64_t idx = sp[-2].i;
            Value* target = Deref(&sp[-3]);
            switch (ins.x) {
            case IK_DYN: case IK_STATIC: {
                auto* a = static_cast<ArrObj*>(target->o);
                const std::int64_t at = idx - ins.a;
                if (!a || at < 0 || at >= std::int64_t(a->v.size()))
                    FAULT("ERangeError", u"Index out of range (%1)"_s.arg(idx));
                if (ins.x == IK_STATIC)
                    a = UniqueArr(target);
                a->v[std::size_t(at)] = std::move(sp[-1]);
                break;
            }
            default: {
                const bool ok = ins.x == IK_STR ? StoreChar<StrObj>(target, idx, QChar(char16_t(sp[-1].i)))
                                                : StoreChar<BytesObj>(target, idx, char(std::uint8_t(sp[-1].i)));
                if (!ok)
                    FAULT("ERangeError", u"Index out of range (%1)"_s.arg(idx));
                break;
            }
            }
            sp[-1].Clear();
            sp[-3].Clear();
            sp -= 3;
            DISPATCH();
        }

// Computes on unsigned operands, where overflow wraps by definition, then fits the result to the
// width: 250 + 10 as U8 gives 4. The shift count is masked to 0..63 because shifting by 64 or more
// is undefined in C++.
#define INT_BIN(OPNAME, EXPR) \
        case OPNAME: L_##OPNAME: { const std::uint64_t a = std::uint64_t(sp[-2].i), b = std::uint64_t(sp[-1].i); (void)a; (void)b; \
            sp[-2].i = Narrow(std::int64_t(EXPR), TWidth(ins.x)); sp[-2].t = Tag::Int; --sp; DISPATCH(); }
        INT_BIN(ADDI, a + b)
        INT_BIN(SUBI, a - b)
        INT_BIN(MULI, a * b)
        INT_BIN(ANDI, a & b)
        INT_BIN(ORI, a | b)
        INT_BIN(XORI, a ^ b)
        INT_BIN(SHLI, a << (b & 63))
#undef INT_BIN
        case SHRI: L_SHRI: {
            // The shift fills with zeros. For narrower types the upper 32 bits are cut off first,
            // or a negative number's sign bits would move into the result: I32 -8 shr 1 gives
            // 2147483644 and not -4.
            const std::uint64_t a = TWidth(ins.x) == TWidth::I64 ? std::uint64_t(sp[-2].i) : std::uint64_t(std::uint32_t(sp[-2].i));
            sp[-2].i = Narrow(std::int64_t(a >> (sp[-1].i & 63)), TWidth(ins.x));
            --sp;
            DISPATCH();
        }
        case DIVI: L_DIVI: case MODI: L_MODI: {
            const std::int64_t a = sp[-2].i, b = sp[-1].i;
            if (b == 0)
                FAULT("EDivByZero", u"Division by zero"_s);
            std::int64_t r;
            // The lowest integer divided by -1 has no 64-bit result, which is undefined in C++ for
            // / and % alike. Negating through unsigned wraps instead, and the remainder is 0. For
            // I32, -2147483648 div -1 gives 2147483648, which Narrow wraps back to -2147483648.
            if (b == -1)
                r = ins.op == DIVI ? std::int64_t(0 - std::uint64_t(a)) : 0;
            else
                r = ins.op == DIVI ? a / b : a % b;
            sp[-2].i = Narrow(r, TWidth(ins.x));
            --sp;
            DISPATCH();
        }
        case NEGI: L_NEGI: sp[-1].i = Narrow(std::int64_t(0 - std::uint64_t(sp[-1].i)), TWidth(ins.x)); DISPATCH(); 
        case NOTI: L_NOTI: sp[-1].i = Narrow(~sp[-1].i, TWidth(ins.x)); DISPATCH(); 
        case NARROW: L_NARROW: sp[-1].i = Narrow(sp[-1].i, TWidth(ins.x)); DISPATCH(); 
        case ADDF: L_ADDF: sp[-2].f += sp[-1].f; --sp; DISPATCH(); 
        case SUBF: L_SUBF: sp[-2].f -= sp[-1].f; --sp; DISPATCH(); 
        case MULF: L_MULF: sp[-2].f *= sp[-1].f; --sp; DISPATCH(); 
        case DIVF: L_DIVF:
            // Raises EZeroDivide, a different class from the EDivByZero of integer division.
            // Negative zero equals 0 and so raises too.
            if (sp[-1].f == 0)
                FAULT("EZeroDivide", u"Floating point division by zero"_s);
            sp[-2].f /= sp[-1].f;
            --sp;
            DISPATCH();
        case NEGF: L_NEGF: sp[-1].f = -sp[-1].f; DISPATCH(); 
        // ins.x tells how far below the top the operand lies, so a left operand can still be
        // converted after the right one was pushed. CHR2S and B2S use it the same way.
        case I2F: L_I2F: { Value& v = sp[-1 - ins.x]; v.f = double(v.i); v.t = Tag::Float; DISPATCH(); }

#define CMP(OPNAME, A, OPER) case OPNAME: L_##OPNAME: sp[-2].i = (sp[-2].A OPER sp[-1].A); sp[-2].t = Tag::Bool; --sp; DISPATCH();
        CMP(EQI, i, ==) CMP(NEI, i, !=) CMP(LTI, i, <) CMP(LEI, i, <=) CMP(GTI, i, >) CMP(GEI, i, >=)
        CMP(EQF, f, ==) CMP(NEF, f, !=) CMP(LTF, f, <) CMP(LEF, f, <=) CMP(GTF, f, >) CMP(GEF, f, >=)
#undef CMP
        case EQS: L_EQS: case NES: L_NES: case LTS: L_LTS: case LES: L_LES: case GTS: L_GTS: case GES: L_GES: {
            int c;
            if (sp[-2].t == Tag::Bytes && sp[-1].t == Tag::Bytes)
                c = BytesOf(sp[-2]).compare(BytesOf(sp[-1]));
            else if (sp[-2].o == sp[-1].o)
                c = 0;
            else
                c = QString::compare(StrOf(sp[-2]), StrOf(sp[-1]), Qt::CaseSensitive);
            sp[-1].Clear();
            // Needs the six opcodes to be consecutive and in the order Relation expects: LTS is
            // EQS + 2 and so tests c < 0. The variant comparisons count from EQV in the same way.
            sp[-2] = Value::Bool(Relation(ins.op - EQS, c));
            --sp;
            DISPATCH();
        }
        case EQV: L_EQV: case NEV: L_NEV: case LTV: L_LTV: case LEV: L_LEV: case GTV: L_GTV: case GEV: L_GEV: {
            // VariantCompare can raise EConvertError, for instance for the text "abc" against a
            // number, so the position must be stored first.
            SAVE();
            const int c = VariantCompare(sp[-2], sp[-1]);
            sp[-1].Clear();
            sp[-2] = Value::Bool(Relation(ins.op - EQV, c));
            --sp;
            DISPATCH();
        }
        case ADDV: L_ADDV: case SUBV: L_SUBV: case MULV: L_MULV: case DIVV: L_DIVV: case IDIVV: L_IDIVV: case MODV: L_MODV: {
            SAVE();
            Value r = VariantArith(ins.op - ADDV, sp[-2], sp[-1]);
            sp[-1].Clear();
            sp[-2] = std::move(r);
            --sp;
            DISPATCH();
        }
        case NEGV: L_NEGV: {
            SAVE();
            // Negation is computed as 0 - x, so the conversion rules of VariantArith apply and the
            // text "5" gives -5.
            Value r = VariantArith(1, Value::Int(0), sp[-1]);
            sp[-1] = std::move(r);
            DISPATCH();
        }
        case EQO: L_EQO: case NEO: L_NEO: {
            // Two interface values are equal if their host objects report the same identity, as
            // separate IntfObj wrappers can stand for one object. A pointer held as an integer
            // compares by its number, and the remaining scalars count as nil.
            const auto id = [](const Value& v) -> const void* {
                if (v.t == Tag::Empty || v.t < Tag::Str) return v.t == Tag::Int ? reinterpret_cast<const void*>(v.i) : nullptr;
                if (v.t == Tag::Intf && v.o) return static_cast<IntfObj*>(v.o)->obj ? static_cast<IntfObj*>(v.o)->obj->Identity() : nullptr;
                return v.o;
            };
            const bool eq = id(sp[-2]) == id(sp[-1]);
            sp[-1].Clear();
            sp[-2] = Value::Bool(ins.op == EQO ? eq : !eq);
            --sp;
            DISPATCH();
        }
        case NOTB: L_NOTB: sp[-1].i = !sp[-1].i; DISPATCH(); 
        case XORB: L_XORB: sp[-2].i = (sp[-2].i != 0) != (sp[-1].i != 0); --sp; DISPATCH(); 
        case CONCAT: L_CONCAT: {
            const QString& a = StrOf(sp[-2]);
            const QString& b = StrOf(sp[-1]);
            // Joining with an empty text keeps the other operand's object and allocates nothing.
            if (b.isEmpty()) { sp[-1].Clear(); --sp; break; }
            if (a.isEmpty()) { sp[-2] = std::move(sp[-1]); --sp; break; }
            // Two bytes per character, counted for the whole result because both operands still
            // exist while it is built: 1000 and 24 characters need 2048 more bytes.
            if ((a.size() + b.size()) * 2 + fAccount->used > fAccount->limit) {
                SAVE();
                Fault("EOutOfMemory", u"Out of memory: the script uses more than %1 bytes"_s.arg(fAccount->limit), true);
            }
            Value r = MakeStr(a + b);
            sp[-1].Clear();
            sp[-2] = std::move(r);
            --sp;
            DISPATCH();
        }
        case CONCATB: L_CONCATB: {
            if ((BytesOf(sp[-2]).size() + BytesOf(sp[-1]).size()) + fAccount->used > fAccount->limit) {
                SAVE();
                Fault("EOutOfMemory", u"Out of memory: the script uses more than %1 bytes"_s.arg(fAccount->limit), true);
            }
            Value r = MakeBytes(BytesOf(sp[-2]) + BytesOf(sp[-1]));
            sp[-1].Clear();
            sp[-2] = std::move(r);
            --sp;
            DISPATCH();
        }
        case CHR2S: L_CHR2S: { Value& v = sp[-1 - ins.x]; v = MakeStr(QString(QChar(char16_t(v.i)))); DISPATCH(); }
        case S2B: L_S2B: sp[-1] = MakeBytes(StrOf(sp[-1]).toUtf8()); DISPATCH(); 
        case B2S: L_B2S: { Value& v = sp[-1 - ins.x]; v = MakeStr(QString::fromUtf8(BytesOf(v))); DISPATCH(); }
        case S2C: L_S2C: {
            const QString& s = StrOf(sp[-1]);
            if (s.size() != 1)
                FAULT("EConvertError", u"A string of length %1 is not a character"_s.arg(s.size()));
            sp[-1] = Value::Char(s[0].unicode());
            DISPATCH();
        }
        case FROMVAR: L_FROMVAR: {
            SAVE();
            Value r = VariantTo(sp[-1], TK(ins.x));
            sp[-1] = std::move(r);
            DISPATCH();
        }
        // Gives a scalar or a null object the tag of its static type, turning an untyped nil into
        // a nil interface for example. The payload stays as it is, and an existing object keeps
        // its tag.
        case RETAG: L_RETAG: if (!sp[-1].HasObj() || sp[-1].o == nullptr) sp[-1].t = Tag(ins.x); DISPATCH(); 
        // Adds a constant to a local in place. ins.y is read as a signed 16-bit number, so the
        // bits 0xFFFF mean -1. An empty local counts as 0 and becomes an integer.
        case ADDLI: L_ADDLI: { Value& v = base[ins.a]; v.i = Narrow(v.i + std::int16_t(ins.y), TWidth(ins.x)); if (v.t == Tag::Empty) v.t = Tag::Int; DISPATCH(); }
        case JMP: L_JMP: BACKEDGE(ins.a); pc = fn->code.data() + ins.a; DISPATCH(); 
        case JF: L_JF: { const bool c = sp[-1].i != 0; --sp; if (!c) { BACKEDGE(ins.a); pc = fn->code.data() + ins.a; } DISPATCH(); }
        case JT: L_JT: { const bool c = sp[-1].i != 0; --sp; if (c) { BACKEDGE(ins.a); pc = fn->code.data() + ins.a; } DISPATCH(); }
        case CALL: L_CALL: {
            // The arguments are not copied: with ins.y = 2 the new base is sp - 2, and the two
            // values on top become slots 0 and 1 of the callee.
            ENTER_FRAME(&prog.funcs[std::size_t(ins.a)]);
            DISPATCH();
        }
        case RET: L_RET: {
            Value result;
            // Taken out first, since the loop below clears the whole frame including the
            // arguments. The result then lands where the first argument was.
            if (fn->resultSlot >= 0)
                result = std::move(base[fn->resultSlot]);
            for (Value* v = base; v < sp; ++v)
                v->Clear();
            sp = base;
            const TIns* ret = fFrames.back().ret;
            const bool hasResult = fn->resultSlot >= 0;
            fFrames.pop_back();
            if (hasResult) { new (sp) Value(std::move(result)); ++sp; }
            // This was the frame that EnterCall pushed, so control goes back through Execute to
            // the host, with the result left at fSp - 1.
            if (fFrames.size() <= iStopFrames) {
                fSp = sp;
                fPc = ret;
                return;
            }
            fn = fFrames.back().fn;
            base = fFrames.back().base;
            pc = ret;
            DISPATCH();
        }
        case CALLH: L_CALLH: case CALLM: L_CALLM: {
            const THostRoutine* h = prog.hosts[std::size_t(ins.a)];
            Value* args = sp - ins.y;
            // For a method call the first argument is the interface itself. Nil is refused unless
            // the routine is marked as accepting it.
            if (ins.op == CALLM && (args[0].t != Tag::Intf || !args[0].o) && !h->nilSelf)
                FAULT("EAccessViolation", u"Method '%1' called on a nil interface"_s.arg(h->name));
            // The host routine may call back into the engine; with an old fSp the nested frame
            // would be built over values still in use.
            SAVE();
            TCallContext ctx;
            ctx.args = args;
            ctx.engine = this;
            h->call(ctx);
            for (Value* v = args; v < sp; ++v)
                v->Clear();
            sp = args;
            if (h->sig.result) { new (sp) Value(std::move(ctx.result)); ++sp; }
            // A host routine can allocate a lot at once, so memory is tested right away instead of
            // when the budget runs out. The second SAVE counts the result as a live slot, so that
            // unwinding releases it.
            if (fAccount->used > fAccount->limit) { SAVE(); CheckLimits(); }
            DISPATCH();
        }
        case CALLP: L_CALLP: {
            // The routine value lies below its arguments.
            Value* pv = sp - ins.y - 1;
            auto* p = static_cast<ProcObj*>(pv->o);
            if (pv->t != Tag::Proc || !p)
                FAULT("EAccessViolation", u"Call of a nil routine"_s);
            if (p->host) {
                SAVE();
                TCallContext ctx;
                ctx.args = pv + 1;
                ctx.engine = this;
                p->host->call(ctx);
                for (Value* v = pv; v < sp; ++v)
                    v->Clear();
                sp = pv;
                if (p->host->sig.result) { new (sp) Value(std::move(ctx.result)); ++sp; }
                break;
            }
            // p->func is an index into its own program's function table and would select an
            // unrelated routine in another.
            if (p->program.get() != &prog)
                FAULT("Exception", u"A routine of another script cannot be called here"_s);
            // Read before Clear, which may destroy p.
            const int func = p->func;
            pv->Clear();
            // Closes the gap left by the routine value: with two arguments, the slots P A B become
            // A B and a spare. The fields are moved raw because each value just changes place and
            // keeps its count.
            for (Value* v = pv; v < sp - 1; ++v) { v->i = v[1].i; v->t = v[1].t; }
            --sp;
            // The old top slot still has the bits of the last argument; without this tag a second
            // owner would seem to exist.
            sp->t = Tag::Empty;
            ENTER_FRAME(&prog.funcs[std::size_t(func)]);
            DISPATCH();
        }
        case SETNEW: L_SETNEW: sp->o = nullptr; sp->t = Tag::Set; ++sp; DISPATCH(); 
        case SETADD: L_SETADD: {
            const std::int64_t e = sp[-1].i;
            if (e < 0 || e > 255)
                FAULT("ERangeError", u"Set element out of range (%1)"_s.arg(e));
            --sp;
            // Word e / 64, bit e mod 64: element 70 is bit 6 of bits[1].
            UniqueSet(&sp[-1])->bits[e >> 6] |= std::uint64_t(1) << (e & 63);
            DISPATCH();
        }
        case SETADDR: L_SETADDR: {
            const std::int64_t lo = sp[-2].i, hi = sp[-1].i;
            if (lo < 0 || hi > 255)
                FAULT("ERangeError", u"Set element out of range"_s);
            sp -= 2;
            SetObj* s = UniqueSet(&sp[-1]);
            // A range with lo above hi, such as 5..3, adds nothing and is no error.
            for (std::int64_t e = lo; e <= hi; ++e)
                s->bits[e >> 6] |= std::uint64_t(1) << (e & 63);
            DISPATCH();
        }
        case SETUNION: L_SETUNION: case SETDIFF: L_SETDIFF: case SETINTER: L_SETINTER: {
            const std::uint64_t* a = SetBits(sp[-2]);
            const std::uint64_t* b = SetBits(sp[-1]);
            auto* r = new SetObj;
            for (int k = 0; k < 4; ++k)
                r->bits[k] = ins.op == SETUNION ? (a[k] | b[k]) : ins.op == SETDIFF ? (a[k] & ~b[k]) : (a[k] & b[k]);
            sp[-1].Clear();
            sp[-2] = Value::Adopt(Tag::Set, r);
            --sp;
            DISPATCH();
        }
        case SETIN: L_SETIN: {
            const std::int64_t e = sp[-2].i;
            // An element outside 0..255 is simply not in the set. The range test must come first,
            // since it guards the index into the bits.
            const bool in = e >= 0 && e <= 255 && (SetBits(sp[-1])[e >> 6] >> (e & 63) & 1);
            sp[-1].Clear();
            sp[-2] = Value::Bool(in);
            --sp;
            DISPATCH();
        }
        case SETEQ: L_SETEQ: case SETLE: L_SETLE: {
            // A nonzero ins.x swaps the operands, so SETLE serves both directions of the subset
            // test. It holds when the first set has no bit that is missing from the second.
            const std::uint64_t* a = SetBits(sp[ins.x ? -1 : -2]);
            const std::uint64_t* b = SetBits(sp[ins.x ? -2 : -1]);
            bool r = true;
            for (int k = 0; k < 4; ++k)
                r = r && (ins.op == SETEQ ? a[k] == b[k] : (a[k] & ~b[k]) == 0);
            sp[-1].Clear();
            sp[-2].Clear();
            sp[-2] = Value::Bool(r);
            --sp;
            DISPATCH();
        }
        case SETINCL: L_SETINCL: {
            const std::int64_t e = sp[-1].i;
            if (e < 0 || e > 255)
                FAULT("ERangeError", u"Set element out of range (%1)"_s.arg(e));
            // Changes the set behind the reference in place, after giving it its own copy; ins.x 0
            // includes the element, other values exclude it.
            SetObj* s = UniqueSet(Deref(&sp[-2]));
            if (ins.x == 0) s->bits[e >> 6] |= std::uint64_t(1) << (e & 63);
            else s->bits[e >> 6] &= ~(std::uint64_t(1) << (e & 63));
            sp[-2].Clear();
            sp -= 2;
            DISPATCH();
        }
        // Saved first because DefaultValue raises a fault when a static array would pass the
        // memory limit.
        case PUSHDEF: L_PUSHDEF: SAVE(); PUSHV(DefaultValue(prog.typeRefs[std::size_t(ins.a)])); DISPATCH(); 
        case MKARR: L_MKARR: {
            auto* a = new ArrObj;
            Value* first = sp - ins.y;
            a->v.reserve(ins.y);
            // The first value pushed becomes element 0. Values are moved out, so the slots own
            // nothing afterwards and sp can drop without clearing them.
            for (Value* v = first; v < sp; ++v)
                a->v.push_back(std::move(*v));
            a->Recount();
            sp = first;
            new (sp) Value(Value::Adopt(Tag::Array, a));
            ++sp;
            DISPATCH();
        }
        case LEN: L_LEN: {
            std::int64_t n = 0;
            const Value& v = sp[-1];
            if (v.t == Tag::Str) n = StrOf(v).size();
            else if (v.t == Tag::Bytes) n = BytesOf(v).size();
            else if (v.t == Tag::Array && v.o) n = std::int64_t(static_cast<ArrObj*>(v.o)->v.size());
            sp[-1] = Value::Int(n);
            DISPATCH();
        }
        case SETLEN: L_SETLEN: {
            const std::int64_t n = sp[-1].i;
            Value* target = Deref(&sp[-2]);
            if (n < 0)
                FAULT("ERangeError", u"Invalid length (%1)"_s.arg(n));
            // Counts the full new length, not the growth, at 16 bytes per array element, 2 per
            // character and 1 per byte: 1000 array elements count as 16000.
            const std::int64_t bytes = ins.x == IK_DYN ? n * 16 : ins.x == IK_STR ? n * 2 : n;
            if (bytes + fAccount->used > fAccount->limit) {
                SAVE();
                Fault("EOutOfMemory", u"Out of memory: the script uses more than %1 bytes"_s.arg(fAccount->limit), true);
            }
            if (ins.x == IK_DYN) {
                SAVE();
                auto* a = static_cast<ArrObj*>(target->o);
                if (n == 0) {
                    // Length 0 is stored as a null object, the same form that DefaultValue gives
                    // an empty array.
                    target->Clear();
                    target->t = Tag::Array;
                } else {
                    if (!a) {
                        a = new ArrObj;
                        target->o = a;
                        target->t = Tag::Array;
                    } else if (a->rc > 1) {
                        // Resizing separates sharers: other variables keep the old array and
                        // length, although element writes to a shared dynamic array are seen by
                        // all of them.
                        a = UniqueArr(target);
                    }
                    // Fills the elements added by growth; existing ones keep their values, and
                    // shrinking drops the tail.
                    const Value d = DefaultValue(prog.typeRefs[std::size_t(ins.a)]);
                    a->v.resize(std::size_t(n), d);
                    a->Recount();
                }
            } else if (ins.x == IK_STR) {
                // Works on a copy that then replaces the target's object, so other holders of the
                // old string see no change. Added characters have code 0.
                QString s = StrOf(*target);
                s.resize(qsizetype(n), QChar(0));
                *target = MakeStr(std::move(s));
            } else {
                QByteArray b = BytesOf(*target);
                b.resize(qsizetype(n), '\0');
                *target = MakeBytes(std::move(b));
            }
            sp[-2].Clear();
            sp -= 2;
            DISPATCH();
        }
        case TRY: L_TRY:
            // Records what Handle must restore: the frame count, the stack height, the depth of
            // fExcStack, the jump target, and the kind and slot that decide where the exception
            // goes.
            fHandlers.push_back({std::uint32_t(fFrames.size()), std::uint32_t(ins.a), sp - fStack, ins.x, ins.y,
                                 std::uint32_t(fExcStack.size())});
            DISPATCH();
        // Reached when the protected code ends without an exception. If one was raised, Handle has
        // already popped this handler.
        case ENDTRY: L_ENDTRY: fHandlers.pop_back(); DISPATCH(); 
        case RAISE: L_RAISE: {
            Value e = std::move(*--sp);
            if (e.t != Tag::Exc || !e.o)
                FAULT("Exception", u"Raise of a nil exception"_s);
            auto* eo = static_cast<ExcObj*>(e.o);
            SAVE();
            // With ins.x 1 the exception under handling is raised again: its entry leaves
            // fExcStack and its position stays. Otherwise an exception without a position, or one
            // still held elsewhere, gets the position of this raise.
            if (ins.x == 1) {
                fExcStack.pop_back();
            } else if (eo->rc > 1 || eo->pos.line == 0) {
                eo->pos = CurrentPos();
            }
            throw TThrow{std::move(e)};
        }
        case RERAISE: L_RERAISE: {
            // Throws the exception now being handled once more. Its position is already set, so
            // Execute leaves it as it was.
            Value e = std::move(fExcStack.back());
            fExcStack.pop_back();
            SAVE();
            throw TThrow{std::move(e)};
        }
        case EXCIS: L_EXCIS: {
            const TClassInfo* want = prog.classRefs[std::size_t(ins.a)];
            const auto* e = static_cast<ExcObj*>(sp[-1].o);
            // A nil value or an exception without a class matches nothing.
            const bool is = sp[-1].t == Tag::Exc && e && e->cls && e->cls->DerivesFrom(want);
            sp[-1] = Value::Bool(is);
            DISPATCH();
        }
        case LDEXC: L_LDEXC: PUSHV(fExcStack.back()); DISPATCH(); 
        case ENDEXCEPT: L_ENDEXCEPT: fExcStack.pop_back(); DISPATCH(); 
        case ENDFIN: L_ENDFIN: {
            Value& st = base[ins.y];
            if (st.t == Tag::Exc) {
                Value e = std::move(st);
                // Reset before throwing, so that the slot does not look like a pending exception
                // if the same block runs again.
                st = Value::Int(0);
                SAVE();
                throw TThrow{std::move(e)};
            }
            DISPATCH();
        }
        case FINCODE: L_FINCODE: {
            const Value& st = base[ins.y];
            // The slot can hold an integer code for how the block was left. A match jumps to the
            // matching continuation and a mismatch goes on to the next instruction, so several of
            // these can stand in a row.
            if (st.t == Tag::Int && st.i == ins.x)
                pc = fn->code.data() + ins.a;
            DISPATCH();
        }
        case NEWEXC: L_NEWEXC: {
            auto* e = new ExcObj;
            e->cls = prog.classRefs[std::size_t(ins.a)];
            e->message = StrOf(sp[-1]);
            sp[-1] = Value::Adopt(Tag::Exc, e);
            DISPATCH();
        }
        case EXCMSG: L_EXCMSG: case EXCCLASS: L_EXCCLASS: {
            const auto* e = static_cast<ExcObj*>(sp[-1].o);
            if (!e)
                FAULT("EAccessViolation", u"Exception object is nil"_s);
            Value r = MakeStr(ins.op == EXCMSG ? e->message : (e->cls ? e->cls->name : u"Exception"_s));
            sp[-1] = std::move(r);
            DISPATCH();
        }
        case CASTQ: L_CASTQ: {
            const TType* t = prog.typeRefs[std::size_t(ins.a)];
            Value& v = sp[-1];
            // Casting nil gives nil, without an error even in the form that raises on failure.
            if (v.t == Tag::Empty || !v.o) {
                v.t = Tag::Intf;
                v.o = nullptr;
                break;
            }
            auto* io = v.t == Tag::Intf ? static_cast<IntfObj*>(v.o) : nullptr;
            SAVE();
            // The query serves as a test only: on success the value on the stack stays as it is.
            // On failure ins.x 0 raises, and other values give nil.
            const bool ok = io && io->obj && io->obj->QueryHost(t->intf->iid) != nullptr;
            if (!ok) {
                if (ins.x == 0)
                    Fault("EIntfCastError", u"Interface not supported: %1"_s.arg(t->intf->name));
                v.Clear();
                v.t = Tag::Intf;
            }
            DISPATCH();
        }
        case ASSIGNED: L_ASSIGNED: {
            const Value& v = sp[-1];
            // Object kinds are judged by their pointer; pointers kept as integers count as
            // assigned when they are not 0.
            const bool a = v.HasObj() ? v.o != nullptr : (v.t == Tag::Int && v.i != 0);
            sp[-1].Clear();
            sp[-1] = Value::Bool(a);
            DISPATCH();
        }
        case PUSHPROC: L_PUSHPROC: {
            auto* p = new ProcObj;
            // Lets CALLP check that the routine belongs to the running program, and keeps that
            // program alive as long as the routine value exists.
            p->program = fProgram;
            p->func = ins.a;
            new (sp) Value(Value::Adopt(Tag::Proc, p));
            ++sp;
            DISPATCH();
        }
        case PUSHHPROC: L_PUSHHPROC: {
            auto* p = new ProcObj;
            // No program or index is set: CALLP and CallProc look at host first and call it
            // directly.
            p->host = prog.hosts[std::size_t(ins.a)];
            new (sp) Value(Value::Adopt(Tag::Proc, p));
            ++sp;
            DISPATCH();
        }
        default: L_INVALID:
            FAULT("Exception", u"Invalid instruction %1"_s.arg(int(ins.op)));
        }
    }
#undef SAVE
#undef FAULT
#undef PUSHV
#undef BACKEDGE
#undef ENTER_FRAME
#undef DISPATCH
}

} // namespace script
