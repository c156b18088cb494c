/*
 * Reads a Pascal-like script from a token list by recursive descent and emits code for its
 * declarations while parsing. TCompiler::Compile creates an Impl, whose Compile sets up function 0
 * as the main program and lets ParseProgram read the uses clause, the declarations and the main
 * block. Types and constant expressions call each other, since array bounds are constants and High
 * and Low take types. The parsers share the token position fP, the function being built in fFn,
 * and fLocals, which is set while a routine is parsed and decides between local and global
 * storage. The two text entry points run the same parsers on a single type or heading.
 */
#include "script/engine/compiler_impl.h"

using namespace Qt::StringLiterals;

namespace script {

namespace compiling {

// ================= types =================

const TType* Impl::ParseType(const QString& iName)
{
    // Taken before any token is consumed, so a bad bound, base type or field is reported where the
    // whole type begins.
    const SourcePos pos = Cur().pos;
    if (Accept(Tok::kArray)) {
        if (Accept(Tok::LBrack)) {
            std::vector<std::pair<std::int64_t, std::int64_t>> dims;
            do {
                CVal lo = ConstExpr();
                Expect(Tok::DotDot);
                CVal hi = ConstExpr();
                if (!lo.t->IsOrdinal() || !hi.t->IsOrdinal())
                    FailAt(pos, u"Array bounds must be ordinal constants"_s);
                // A dimension holds at most 2^24 = 16777216 elements: 0..16777215 passes and
                // 0..16777216 fails. Equal bounds give one element; a high bound below the low one
                // is refused.
                if (hi.v.i < lo.v.i || hi.v.i - lo.v.i >= (1 << 24))
                    FailAt(pos, u"Invalid array bounds"_s);
                dims.push_back({lo.v.i, hi.v.i});
            } while (Accept(Tok::Comma));
            Expect(Tok::RBrack);
            Expect(Tok::kOf);
            const TType* elem = ParseType();
            // Builds nested arrays from the last dimension outwards. For array[0..1, 0..2] of T
            // the first pass makes 0..2 of T, and the second makes 0..1 of that. Only the
            // outermost type, made in the final pass, receives iName.
            for (auto d = dims.rbegin(); d != dims.rend(); ++d) {
                TType* t = NewType(TK::SArray, d + 1 == dims.rend() ? iName : QString());
                t->lo = d->first;
                t->hi = d->second;
                t->elem = elem;
                elem = t;
            }
            return elem;
        }
        Expect(Tok::kOf);
        if (Accept(Tok::kConst)) {
            TType* t = NewType(TK::ConstArray, iName);
            t->elem = tVariant;
            return t;
        }
        TType* t = NewType(TK::DArray, iName);
        t->elem = ParseType();
        return t;
    }
    if (Accept(Tok::kRecord)) {
        TType* t = NewType(TK::Record, iName);
        while (!Accept(Tok::kEnd)) {
            QStringList names{ExpectIdent()};
            while (Accept(Tok::Comma))
                names << ExpectIdent();
            Expect(Tok::Colon);
            const TType* ft = ParseType();
            // Each name is added before the next is checked, so a repeat within one list, as in
            // "A, A: Integer", is caught as well as one from an earlier line.
            for (const QString& n : names) {
                if (t->FieldIndex(n) >= 0)
                    FailAt(pos, u"Duplicate identifier '%1'"_s.arg(n));
                t->fields.push_back({n, ft});
            }
            // The semicolon may be left out only before "end".
            if (!Accept(Tok::Semi) && !Is(Tok::kEnd))
                Fail(u"';' expected but %1 found"_s.arg(Found()));
        }
        return t;
    }
    if (Accept(Tok::kSet)) {
        Expect(Tok::kOf);
        const TType* base = ParseType();
        if (!base->IsOrdinal())
            FailAt(pos, u"Set base type must be ordinal"_s);
        // The element range comes from the base type: an enum of three names gives 0..2, and the
        // subrange 'a'..'z' gives 97..122. Boolean is fixed at 0..1, and a Char type that carries
        // no usable bounds gets 0..255. The range must then lie within 0..255, so a base of -1..5
        // is refused.
        std::int64_t lo = base->kind == TK::Enum ? 0 : base->lo, hi = base->kind == TK::Enum ? base->enumNames.size() - 1 : base->hi;
        if (base->kind == TK::Bool) { lo = 0; hi = 1; }
        if (base->kind == TK::Char && hi < lo) { lo = 0; hi = 255; }
        if (lo < 0 || hi > 255 || hi < lo)
            FailAt(pos, u"Sets may hold at most 256 elements, from 0 to 255"_s);
        TType* t = NewType(TK::Set, iName);
        t->elem = base;
        t->lo = lo;
        t->hi = hi;
        return t;
    }
    if (Accept(Tok::LParen)) {
        TType* t = NewType(TK::Enum, iName);
        do {
            // Each name goes into the type's list and also becomes a constant in its own right.
            // Its value is its position, so (Red, Green, Blue) gives 0, 1 and 2. With fDecl set
            // the constant goes there; otherwise it is declared in the current scope.
            const SourcePos vp = Cur().pos;
            const QString n = ExpectIdent();
            t->enumNames << n;
            TSym s;
            s.kind = TSym::Const;
            s.type = t;
            s.value = Value::Int(t->enumNames.size() - 1);
            if (fDecl)
                fDecl->AddConstant(n, t, s.value);
            else
                Declare(n, s, vp);
        } while (Accept(Tok::Comma));
        Expect(Tok::RParen);
        t->lo = 0;
        t->hi = t->enumNames.size() - 1;
        return t;
    }
    if (Is(Tok::kProcedure) || Is(Tok::kFunction)) {
        const bool isFunc = Is(Tok::kFunction);
        // Steps past the keyword. A procedural type has no routine name, so the parameter list, if
        // there is one, follows directly.
        ++fP;
        TType* t = NewType(TK::Proc, iName);
        t->sig = std::make_shared<TSignature>(ParseHeadingRest(isFunc));
        if (Accept(Tok::kOf))
            ExpectIdent();  // "of object": script routines serve either way
        return t;
    }
    // The name after the caret is read but not looked up, so it may be one that is not declared
    // yet. The result is tPointer whatever the name.
    if (Accept(Tok::Caret)) {
        ExpectIdent();
        return tPointer;
    }
    if (Is(Tok::kInterface) || Is(Tok::kClass))
        Fail(u"Scripts cannot declare classes or interfaces; use those the program declares"_s);
    // A name may be a type or the low bound of a subrange. The token after it decides: with ".."
    // next, the name is left for ConstExpr below.
    if (Is(Tok::Ident) && Peek().kind != Tok::DotDot) {
        const QString n = ExpectIdent();
        const TSym* s = Lookup(n);
        // The return below dereferences s, so both error calls must leave the function. A known
        // name that is no type gets a different message from an unknown one.
        if (!s || s->kind != TSym::Type) {
            if (s)
                FailAt(pos, u"Type expected but '%1' found"_s.arg(n));
            Unknown(n, pos);
        }
        return s->type;
    }
    // subrange
    CVal lo = ConstExpr();
    Expect(Tok::DotDot);
    CVal hi = ConstExpr();
    if (!lo.t->IsOrdinal() || lo.t->kind != hi.t->kind)
        FailAt(pos, u"Invalid subrange"_s);
    // For an enum the subrange yields the enum type itself, and the bounds are not stored.
    if (lo.t->kind == TK::Enum)
        return lo.t;
    TType* t = NewType(lo.t->kind, iName);
    *t = *lo.t;
    // The copy above replaced every field with those of the base type, the name among them, so the
    // name is set again along with the new bounds.
    t->name = iName;
    t->lo = lo.v.i;
    t->hi = hi.v.i;
    // An integer subrange within 0..255 is stored as U8. 0..255 qualifies, while 0..256 and -1..10
    // get I32.
    if (t->kind == TK::Int)
        t->width = (lo.v.i >= 0 && hi.v.i <= 255) ? TWidth::U8 : TWidth::I32;
    return t;
}

// ================= constant expressions =================

Impl::CVal Impl::ConstExpr()
{
    // The lowest precedence level: operands are sums from ConstSimple, whose operands are products
    // from ConstTerm. At most one comparison is read, so in "a < b < c" the second "<" is left to
    // the caller.
    CVal l = ConstSimple();
    static const Tok rel[] = {Tok::Eq, Tok::Ne, Tok::Lt, Tok::Le, Tok::Gt, Tok::Ge};
    for (Tok r : rel)
        if (Accept(r)) {
            CVal rv = ConstSimple();
            double a = l.v.t == Tag::Float ? l.v.f : double(l.v.i), b = rv.v.t == Tag::Float ? rv.v.f : double(rv.v.i);
            int c = 0;
            // If either side is a string, both are compared as text, with case counting; otherwise
            // they are compared as doubles, so 1 = 1.0 is True. Either way c ends up negative,
            // zero or positive, and the operator is then tested against it.
            if (l.v.t == Tag::Str || rv.v.t == Tag::Str)
                c = StrOf(l.v).compare(StrOf(rv.v));
            else
                c = a < b ? -1 : (a > b ? 1 : 0);
            bool res = r == Tok::Eq ? c == 0 : r == Tok::Ne ? c != 0 : r == Tok::Lt ? c < 0 : r == Tok::Le ? c <= 0 : r == Tok::Gt ? c > 0 : c >= 0;
            return {tBool, Value::Bool(res)};
        }
    return l;
}

Impl::CVal Impl::ConstSimple()
{
    // The running result l is the left operand of the next step, which makes the operators
    // left-associative: 10 - 3 - 2 goes through 7 to 5.
    CVal l = ConstTerm();
    for (;;) {
        const SourcePos pos = Cur().pos;
        if (Accept(Tok::Plus)) {
            CVal r = ConstTerm();
            // A left operand of Char or string type makes "+" a concatenation, so 'a' + 'b' is the
            // string 'ab' and not a sum of codes. A Char keeps its code in v.i, so it is turned
            // into a one-character string first.
            if (l.t->kind == TK::Str || l.t->kind == TK::Char) {
                QString a = l.v.t == Tag::Char ? QString(QChar(char16_t(l.v.i))) : StrOf(l.v);
                QString b = r.v.t == Tag::Char ? QString(QChar(char16_t(r.v.i))) : StrOf(r.v);
                l = {tStr, MakeStr(a + b)};
            } else if (l.v.t == Tag::Float || r.v.t == Tag::Float) {
                l = {tFloat, Value::Float((l.v.t == Tag::Float ? l.v.f : l.v.i) + (r.v.t == Tag::Float ? r.v.f : r.v.i))};
            } else if (l.t->kind == TK::Int && r.t->kind == TK::Int) {
                // The sum is Int64 if either operand is, and Integer otherwise.
                l = {l.t->width == TWidth::I64 || r.t->width == TWidth::I64 ? tInt64 : tInt, Value::Int(l.v.i + r.v.i)};
            } else
                FailAt(pos, u"Type mismatch"_s);
        } else if (Accept(Tok::Minus)) {
            CVal r = ConstTerm();
            if (l.v.t == Tag::Float || r.v.t == Tag::Float)
                l = {tFloat, Value::Float((l.v.t == Tag::Float ? l.v.f : l.v.i) - (r.v.t == Tag::Float ? r.v.f : r.v.i))};
            else if (l.t->kind == TK::Int && r.t->kind == TK::Int)
                l = {l.t, Value::Int(l.v.i - r.v.i)};
            else
                FailAt(pos, u"Type mismatch"_s);
        } else if (Accept(Tok::kOr)) {
            CVal r = ConstTerm();
            // One bitwise operation serves both uses, because Booleans are held as 0 and 1. The
            // left operand's type and tag stay in place.
            l.v.i = l.v.i | r.v.i;
        } else
            return l;
    }
}

Impl::CVal Impl::ConstTerm()
{
    CVal l = ConstFactor();
    for (;;) {
        const SourcePos pos = Cur().pos;
        if (Is(Tok::Star) || Is(Tok::Slash) || Is(Tok::kDiv) || Is(Tok::kMod) || Is(Tok::kAnd) || Is(Tok::kShl) || Is(Tok::kShr)) {
            const Tok op = T[fP++].kind;
            CVal r = ConstFactor();
            // "/" always works in floating point, so 7 / 2 is 3.5 while 7 div 2 is 3. Once a float
            // is involved, only "*" and "/" are allowed.
            const bool flt = l.v.t == Tag::Float || r.v.t == Tag::Float || op == Tok::Slash;
            if (flt) {
                double a = l.v.t == Tag::Float ? l.v.f : l.v.i, b = r.v.t == Tag::Float ? r.v.f : r.v.i;
                if (op == Tok::Star) l = {tFloat, Value::Float(a * b)};
                else if (op == Tok::Slash) l = {tFloat, Value::Float(a / b)};
                else FailAt(pos, u"Type mismatch"_s);
            } else {
                // Must come before the switch, since integer division by zero is undefined in C++.
                if ((op == Tok::kDiv || op == Tok::kMod) && r.v.i == 0)
                    FailAt(pos, u"Division by zero"_s);
                std::int64_t a = l.v.i, b = r.v.i, v = 0;
                switch (op) {
                case Tok::Star: v = a * b; break;
                // Division truncates towards zero and the remainder takes the sign of the left
                // operand: -7 div 2 is -3 and -7 mod 2 is -1.
                case Tok::kDiv: v = a / b; break;
                case Tok::kMod: v = a % b; break;
                case Tok::kAnd: v = a & b; break;
                case Tok::kShl: v = a << (b & 63); break;
                // Shifts right through an unsigned value, so zeros enter from the left: -1 shr 60
                // is 15. In both shifts the mask keeps the count within 0..63, as C++ leaves
                // larger counts undefined; a count of 64 therefore shifts by 0.
                default: v = std::int64_t(std::uint64_t(a) >> (b & 63)); break;
                }
                // Value::Int tags the result as an integer, so the Boolean tag has to be put back
                // after something like "True and False".
                l.v = Value::Int(v);
                if (l.t->kind == TK::Bool)
                    l.v.t = Tag::Bool;
            }
        } else
            return l;
    }
}

Impl::CVal Impl::ConstFactor()
{
    const SourcePos pos = Cur().pos;
    // Bound before fP moves, so the literal's value can still be read after the step to the next
    // token.
    const Token& t = Cur();
    switch (t.kind) {
    // The literal's size picks its type: 2147483647 is Integer and 3000000000 is Int64.
    case Tok::Int: ++fP; return {t.ival > INT32_MAX || t.ival < INT32_MIN ? tInt64 : tInt, Value::Int(t.ival)};
    case Tok::Float: ++fP; return {tFloat, Value::Float(t.fval)};
    case Tok::Str:
        ++fP;
        // A literal of exactly one character is a Char; the empty literal and longer ones are
        // strings.
        if (t.text.size() == 1)
            return {tChar, Value::Char(t.text[0].unicode())};
        return {tStr, MakeStr(t.text)};
    // The sign applies to the next factor alone and binds tighter than any binary operator, so -2
    // * 3 is (-2) * 3. The operand keeps its type.
    case Tok::Minus: {
        ++fP;
        CVal v = ConstFactor();
        if (v.v.t == Tag::Float) v.v.f = -v.v.f;
        else v.v.i = -v.v.i;
        return v;
    }
    case Tok::Plus: ++fP; return ConstFactor();
    // Logical for a Boolean, bitwise for other values: not True is False, and not 5 is -6.
    case Tok::kNot: {
        ++fP;
        CVal v = ConstFactor();
        if (v.t->kind == TK::Bool) v.v.i = !v.v.i;
        else v.v.i = ~v.v.i;
        return v;
    }
    case Tok::LParen: {
        ++fP;
        CVal v = ConstExpr();
        Expect(Tok::RParen);
        return v;
    }
    case Tok::Ident: {
        const QString n = ExpectIdent();
        const QString u = n.toUpper();
        // These names count as functions only when "(" follows. Without it, a constant that
        // happens to be called High is looked up like any other name.
        if ((u == u"ORD"_s || u == u"CHR"_s || u == u"HIGH"_s || u == u"LOW"_s) && Accept(Tok::LParen)) {
            if (u == u"HIGH"_s || u == u"LOW"_s) {
                const QString tn = ExpectIdent();
                const TSym* s = Lookup(tn);
                Expect(Tok::RParen);
                if (!s || s->kind != TSym::Type)
                    Unknown(tn, pos);
                const TType* ty = s->type;
                // An enum's bounds come from its name list, other types' from lo and hi. For
                // array[1..5], High gives 5 as an Integer, since an array type cannot be the type
                // of an index; for types other than static arrays the result has the type itself.
                std::int64_t lo = ty->kind == TK::Enum ? 0 : ty->lo, hi = ty->kind == TK::Enum ? ty->enumNames.size() - 1 : ty->hi;
                return {ty->kind == TK::SArray ? tInt : ty, Value::Int(u == u"HIGH"_s ? hi : lo)};
            }
            CVal v = ConstExpr();
            Expect(Tok::RParen);
            // Chr keeps the low 16 bits as a character code, so Chr(65) is 'A'. Ord falls through
            // to the line below and gives the same number as an Integer: Ord('A') is 65.
            if (u == u"CHR"_s)
                return {tChar, Value::Char(char16_t(v.v.i))};
            return {tInt, Value::Int(v.v.i)};
        }
        const TSym* s = Lookup(n);
        if (!s)
            Unknown(n, pos);
        // Typed constants are refused here too: ParseConstSection declares them as variables,
        // whose values are not kept in the symbol.
        if (s->kind != TSym::Const)
            FailAt(pos, u"Constant expression expected"_s);
        return {s->type, s->value};
    }
    default:
        Fail(u"Constant expression expected but %1 found"_s.arg(Found()));
    }
}

// ================= declarations =================

std::vector<TParam> Impl::ParseParams()
{
    std::vector<TParam> params;
    // No parentheses and empty parentheses both mean no parameters.
    if (!Accept(Tok::LParen))
        return params;
    if (Accept(Tok::RParen))
        return params;
    do {
        // The mode starts afresh for each group between semicolons: in "var A: Integer; B:
        // Integer" only A is a var parameter, while in "var A, B: Integer" both are.
        TParamMode mode = TParamMode::Value;
        if (Accept(Tok::kVar)) mode = TParamMode::Var;
        else if (Accept(Tok::kConst)) mode = TParamMode::Const;
        else if (Accept(Tok::kOut)) mode = TParamMode::Out;
        QStringList names{ExpectIdent()};
        while (Accept(Tok::Comma))
            names << ExpectIdent();
        // A var, const or out parameter may leave out its type and is then a Variant. A value
        // parameter must name one.
        const TType* t = tVariant;
        if (Accept(Tok::Colon))
            t = ParseType();
        else if (mode == TParamMode::Value)
            Fail(u"':' expected but %1 found"_s.arg(Found()));
        for (const QString& n : names)
            params.push_back({n, t, mode});
    } while (Accept(Tok::Semi));
    Expect(Tok::RParen);
    return params;
}

TSignature Impl::ParseHeadingRest(bool iFunction)
{
    TSignature sig;
    sig.params = ParseParams();
    // The result type is filled in for functions only; ParseRoutine relies on this to decide
    // whether a Result variable is needed.
    if (iFunction) {
        Expect(Tok::Colon);
        sig.result = ParseType();
    }
    return sig;
}

std::pair<QString, TSignature> Impl::HeadingText()
{
    bool isFunc = Is(Tok::kFunction);
    if (!Accept(Tok::kFunction) && !Accept(Tok::kProcedure))
        Fail(u"'function' or 'procedure' expected"_s);
    const QString name = ExpectIdent();
    TSignature sig = ParseHeadingRest(isFunc);
    Accept(Tok::Semi);
    // The increment of fP runs only when the word matched, and its value is never zero here
    // because the heading's tokens lie behind it. Tok::End must follow, so text after the heading
    // is an error.
    while (Accept(Tok::kOverload) || (Is(Tok::Ident) && Cur().text.toUpper() == u"STDCALL"_s && ++fP))
        Accept(Tok::Semi);
    Expect(Tok::End);
    return {name, std::move(sig)};
}

void Impl::InitVar(int iSlot, const TType* t, bool iGlobal)
{
    // Emits a push of the type's default value and a store into the slot. Variant and Void slots
    // get no code.
    if (t->kind == TK::Record || t->kind == TK::SArray) {
        Emit(PUSHDEF, TypeRef(t), 1);
        Emit(iGlobal ? STG : STL, iSlot, -1);
    } else if (t->kind != TK::Variant && t->kind != TK::Void) {
        Emit(PUSHDEF, TypeRef(t), 1);
        Emit(iGlobal ? STG : STL, iSlot, -1);
    }
}

void Impl::ParseConstSection()
{
    while (Is(Tok::Ident)) {
        const SourcePos pos = Cur().pos;
        const QString n = ExpectIdent();
        if (Accept(Tok::Colon)) {
            // A typed constant: an initialised variable.
            const TType* t = ParseType();
            Expect(Tok::Eq);
            TSym s;
            // A typed constant takes a slot in the routine or among the globals, depending on
            // where it stands. Inside a routine its value is stored by code in the body, so it is
            // set anew at each call.
            s.kind = fLocals ? TSym::Local : TSym::Global;
            s.type = t;
            s.index = fLocals ? NewTemp() : fProg->nglobals++;
            // The value is parsed before the name is declared, so it cannot refer to the constant
            // itself. It leaves one value on the stack, which the store below takes off.
            PushTypedConstant(t);
            Declare(n, s, pos);
            Emit(fLocals ? STL : STG, s.index, -1);
        } else {
            Expect(Tok::Eq);
            CVal v = ConstExpr();
            // An untyped constant needs no slot and no code: the symbol carries the computed
            // value, which ConstFactor hands out on use.
            TSym s;
            s.kind = TSym::Const;
            s.type = v.t;
            s.value = v.v;
            Declare(n, s, pos);
        }
        Expect(Tok::Semi);
    }
}

// The value of a typed constant: a constant expression, "(a, b, c)" for a static array, or
// "(Field: value; ...)" for a record (fields left out keep their defaults).
void Impl::PushTypedConstant(const TType* t)
{
    const SourcePos pos = Cur().pos;
    // The type is tested first, so for a plain value the "(" is left in place and "(1 + 2) * 3"
    // reaches ConstExpr whole.
    if (t->kind == TK::SArray && Accept(Tok::LParen)) {
        std::int64_t n = 0;
        do {
            // Each element is parsed by its own type, so ((1, 2), (3, 4)) fills a nested array.
            // The values stay on the stack until MKARR collects them.
            PushTypedConstant(t->elem);
            ++n;
        } while (Accept(Tok::Comma));
        Expect(Tok::RParen);
        // The count must match exactly: array[1..3] needs 3 - 1 + 1 = 3 values.
        if (n != t->hi - t->lo + 1)
            FailAt(pos, u"%1 values given for an array of %2"_s.arg(n).arg(t->hi - t->lo + 1));
        // Replaces n values on the stack with one array, a net change of 1 - n: three elements
        // give -2.
        Emit(MKARR, 0, -int(n) + 1, 0, std::uint16_t(n));
        return;
    }
    if (t->kind == TK::Record && Accept(Tok::LParen)) {
        std::vector<bool> given(t->fields.size(), false);
        // The record is built in a temporary slot that starts with the default value, which is
        // what keeps the fields left out at their defaults.
        Emit(PUSHDEF, TypeRef(t), 1);
        const int tmp = NewTemp();
        Emit(STL, tmp, -1);
        while (!Is(Tok::RParen)) {
            const SourcePos fp = Cur().pos;
            const QString name = ExpectIdent();
            const int f = t->FieldIndex(name);
            if (f < 0)
                FailAt(fp, u"Unknown field '%1'"_s.arg(name));
            Expect(Tok::Colon);
            // For each field a reference to the temporary and then the value are pushed, and
            // STFIELD takes both off. The stack is thus level again before the next field.
            Emit(REFL, tmp, 1);
            PushTypedConstant(t->fields[f].type);
            Emit(STFIELD, f, -2);
            if (!Accept(Tok::Semi))
                break;
        }
        Expect(Tok::RParen);
        // Leaves the finished record as the single value on the stack, as the other branches do,
        // so that callers can store it in the same way.
        Emit(LDL, tmp, 1);
        return;
    }
    CVal v = ConstExpr();
    PushConst(v.t, v.v);
    Coerce(v.t, t, pos);
}

void Impl::ParseTypeSection()
{
    while (Is(Tok::Ident)) {
        const SourcePos pos = Cur().pos;
        const QString n = ExpectIdent();
        Expect(Tok::Eq);
        // In "T = type Integer" the second "type" is accepted and has no effect.
        Accept(Tok::kType);
        TSym s;
        s.kind = TSym::Type;
        // The name is passed along so that a newly built type can carry it, but it is declared
        // only afterwards. A record therefore cannot use its own name as a field type, while ^Name
        // works because ParseType does not look that name up.
        s.type = ParseType(n);
        Declare(n, s, pos);
        Expect(Tok::Semi);
    }
}

void Impl::ParseVarSection(bool iGlobal)
{
    while (Is(Tok::Ident)) {
        std::vector<std::pair<QString, SourcePos>> names;
        // Text and position are saved before the token is consumed, so that an error in declaring
        // a name points at that name and not at the start of the list.
        names.push_back({Cur().text, Cur().pos});
        ExpectIdent();
        while (Accept(Tok::Comma)) {
            names.push_back({Cur().text, Cur().pos});
            ExpectIdent();
        }
        Expect(Tok::Colon);
        const TType* t = ParseType();
        bool hasInit = false;
        CVal init{};
        if (Accept(Tok::Eq)) {
            hasInit = true;
            // A single constant expression; the parenthesised lists for arrays and records are
            // read only for typed constants.
            init = ConstExpr();
        }
        Expect(Tok::Semi);
        // Every name gets its own slot and its own store. "A, B: Integer = 5" evaluates 5 once and
        // emits code that stores it in both.
        for (auto& [n, pos] : names) {
            TSym s;
            s.kind = iGlobal ? TSym::Global : TSym::Local;
            s.type = t;
            s.index = iGlobal ? fProg->nglobals++ : NewTemp();
            Declare(n, s, pos);
            if (hasInit) {
                PushConst(init.t, init.v);
                Coerce(init.t, t, pos);
                Emit(iGlobal ? STG : STL, s.index, -1);
            } else
                InitVar(s.index, t, iGlobal);
        }
    }
}

void Impl::ParseDecls(bool iInRoutine)
{
    // Sections may come in any order and repeat. The first token that opens none of them ends the
    // loop unread, for the caller to judge.
    for (;;) {
        if (Accept(Tok::kConst))
            ParseConstSection();
        else if (Accept(Tok::kType))
            ParseTypeSection();
        else if (Accept(Tok::kVar))
            ParseVarSection(!iInRoutine);
        else if (Is(Tok::kProcedure) || Is(Tok::kFunction)) {
            // ParseRoutine keeps one set of per-routine state and resets it to that of the main
            // program when it ends, so it cannot run inside itself.
            if (iInRoutine)
                Fail(u"Nested routines are not supported"_s);
            ParseRoutine();
        } else
            return;
    }
}

void Impl::ParseRoutine()
{
    const bool isFunc = Is(Tok::kFunction);
    ++fP;
    const SourcePos pos = Cur().pos;
    const QString name = ExpectIdent();
    TSignature sig = ParseHeadingRest(isFunc);
    Expect(Tok::Semi);
    bool forward = false;
    // Directives may follow in any order. The calling conventions arrive as plain identifiers, not
    // keywords, and are skipped without effect.
    for (;;) {
        if (Accept(Tok::kOverload)) { Expect(Tok::Semi); continue; }
        if (Accept(Tok::kForward)) { forward = true; Expect(Tok::Semi); continue; }
        if (Is(Tok::kExternal))
            Fail(u"'external' declarations belong to the library-call imports, which scripts of this system cannot use"_s);
        if (Is(Tok::Ident)) {
            const QString u = Cur().text.toUpper();
            if (u == u"STDCALL"_s || u == u"REGISTER"_s || u == u"CDECL"_s) { ++fP; Expect(Tok::Semi); continue; }
        }
        break;
    }
    // Find a forward declaration with the same parameters, or make a new entry.
    const QString key = name.toUpper();
    int index = -1;
    auto it = fGlobals.find(key);
    if (it != fGlobals.end()) {
        if (it->kind != TSym::Routine)
            FailAt(pos, u"Duplicate identifier '%1'"_s.arg(name));
        for (int f : it->funcs) {
            const TFunction& fn = fProg->funcs[f];
            if (fn.defined)
                continue;
            (void)fn;
            index = f;
        }
    }
    auto sigPtr = std::make_shared<TSignature>(sig);
    if (index < 0) {
        // Adding an entry may move the whole vector, so references and pointers into funcs taken
        // earlier, fFn included, are no longer valid. That is why fFn is set again below.
        fProg->funcs.emplace_back();
        index = int(fProg->funcs.size() - 1);
        TFunction& fn = fProg->funcs[index];
        fn.name = name;
        fn.declared = pos;
        fn.nparams = int(sig.params.size());
        fn.params = sig.params;
        // All routines of one name share one symbol, whose funcs list holds their indexes; a
        // second routine of that name is added to the list.
        if (it == fGlobals.end()) {
            TSym s;
            s.kind = TSym::Routine;
            s.pos = pos;
            fGlobals.insert(key, s);
            it = fGlobals.find(key);
        }
        it->funcs.push_back(index);
        // fSigs runs parallel to funcs: the same index gives a routine's code and its signature,
        // so both must grow together.
        fSigs.resize(fProg->funcs.size());
        fSigs[index] = sigPtr;
        fFn = &fProg->funcs[0];
        fProg->procsByName.insert(key, index);
    }
    if (forward)
        return;

    // Body.
    QHash<QString, TSym> locals;
    // Points at a variable of this call, so it must be null again before the function returns.
    // While it is set, new constants and variables become local.
    fLocals = &locals;
    TFunction* outerFn = fFn;
    const int outerDepth = fDepth;
    fFn = &fProg->funcs[index];
    fFnIndex = index;
    fFn->nlocals = 0;
    fDepth = 0;
    // Parameters take the first slots in order and Result the next one: for F(A, B: Integer):
    // Integer they are 0, 1 and 2.
    for (const TParam& p : fSigs[index]->params) {
        TSym s;
        s.kind = TSym::Local;
        s.type = p.type;
        s.index = fFn->nlocals++;
        s.byRef = p.ByRef();
        Declare(p.name, s, pos);
    }
    fResultSlot = -1;
    fResultType = fSigs[index]->result;
    fRoutineName = key;
    if (fResultType) {
        fResultSlot = fFn->nlocals++;
        fFn->resultSlot = fResultSlot;
        TSym s;
        s.kind = TSym::Local;
        s.type = fResultType;
        s.index = fResultSlot;
        // Stored under the upper-case key like other names. InitVar then gives it the default of
        // its type, so it has a defined value before the body first assigns to it.
        locals.insert(u"RESULT"_s, s);
        InitVar(fResultSlot, fResultType, false);
    }
    ParseDecls(true);
    Block();
    Expect(Tok::Semi);
    // Ends the routine when control runs past its last statement.
    Emit(RET);
    // From here on the entry is no longer open for a later body, and the final check in
    // ParseProgram accepts it.
    fFn->defined = true;
    fLocals = nullptr;
    fFn = outerFn;
    fDepth = outerDepth;
    fFnIndex = 0;
    fResultType = nullptr;
    fResultSlot = -1;
    fRoutineName.clear();
    // fSigs may have been resized; fFn of main stays valid: funcs is a vector, so refresh.
    fFn = &fProg->funcs[0];
}

void Impl::ParseProgram()
{
    if (Accept(Tok::kProgram)) {
        ExpectIdent();
        Expect(Tok::Semi);
    } else if (Accept(Tok::kUnit)) {
        ExpectIdent();
        Expect(Tok::Semi);
    }
    Accept(Tok::kInterface);
    if (Accept(Tok::kUses)) {
        do {
            const SourcePos pos = Cur().pos;
            const QString u = ExpectIdent();
            // Tested before HasUnit, so a unit of an unsupported kind gets its own message and not
            // the one for an unknown name.
            if (TRegistry::IsUnavailableImport(u.toUpper()))
                FailAt(pos, u"Unit '%1' belongs to the window, COM, data-access or library-call imports, which scripts of this system cannot use"_s.arg(u));
            if (!fReg->HasUnit(u))
                FailAt(pos, u"Unknown unit '%1': no plug-in of this system provides it"_s.arg(u));
        } while (Accept(Tok::Comma));
        Expect(Tok::Semi);
    }
    for (;;) {
        ParseDecls(false);
        // The word only separates two stretches of declarations, so parsing goes on with the next
        // one.
        if (Accept(Tok::kImplementation))
            continue;
        break;
    }
    // Routines parsed so far may have moved the vector, so the pointer to the main function is
    // fetched again. The initialisers of global variables were emitted there already and run
    // before the main block.
    fFn = &fProg->funcs[0];
    if (Is(Tok::kBegin)) {
        // A main block is optional: a source that only declares things may close with "end."
        // alone.
        Block();
    } else if (!Accept(Tok::kEnd)) {
        Fail(u"'begin' expected but %1 found"_s.arg(Found()));
    }
    Expect(Tok::Dot);
    Emit(RET);
    // Checked once the whole source is read, because a body may come long after its forward
    // heading. The loop starts at 1 since Compile marks function 0 as defined only after this
    // returns.
    for (size_t i = 1; i < fProg->funcs.size(); ++i)
        if (!fProg->funcs[i].defined)
            FailAt(fProg->funcs[i].declared, u"Unsatisfied forward or external declaration: '%1'"_s.arg(fProg->funcs[i].name));
}

std::shared_ptr<TProgram> Impl::Compile(const QStringList& files)
{
    fProg = std::make_shared<TProgram>();
    fProg->registry = fReg;
    fProg->types = std::make_shared<TTypeStore>();
    fProg->files = files;
    // Function 0 must exist, with fFn pointing at it, before parsing starts, because global
    // declarations emit their initialising code at once.
    fProg->funcs.emplace_back();
    fProg->funcs[0].name = u"main"_s;
    fSigs.resize(1);
    fFn = &fProg->funcs[0];
    ParseProgram();
    fProg->funcs[0].defined = true;
    return fProg;
}

} // namespace compiling

// ================= entry points =================

using compiling::Impl;

std::shared_ptr<TProgram> TCompiler::Compile(const std::vector<Token>& iTokens, const QStringList& iFiles)
{
    // Each compilation gets a fresh Impl, so no parser state carries over from one script to the
    // next.
    Impl impl(iTokens, fRegistry, nullptr);
    return impl.Compile(iFiles);
}

const TType* TCompiler::ParseTypeText(TRegistry& iRegistry, const QString& iName, const QString& iText)
{
    TPreprocessor pp;
    // Declared before impl, so the tokens outlive the parser that reads them.
    const std::vector<Token> tokens = pp.Run(iText, {});
    Impl impl(tokens, nullptr, &iRegistry);
    return impl.TypeText(iName);
}

std::pair<QString, TSignature> TCompiler::ParseHeadingText(const TRegistry& iRegistry, const QString& iText)
{
    TPreprocessor pp;
    const std::vector<Token> tokens = pp.Run(iText, {});
    // Impl's third parameter is a registry that is not const, so the const is cast away to pass
    // it.
    Impl impl(tokens, nullptr, const_cast<TRegistry*>(&iRegistry));
    impl.fProg = nullptr;
    return impl.HeadingText();
}

} // namespace script
