/*
 * Parses Pascal expressions by recursive descent and emits stack code for them as the tokens are
 * read. Expr, Simple, Term and Factor each handle one precedence level, leave their value on the
 * VM stack and return its static type, from which the caller picks an instruction or has Coerce
 * add a conversion. Names go through IdentValue and Selectors when a value is wanted, and through
 * RefDesignator and SelectTarget when a place is wanted, which MaterializeRef or StoreTarget
 * finishes. The methods share fP, fFn and fDepth, which trial compilation rewinds with Mark and
 * Restore.
 */
#include "script/engine/compiler_impl.h"

using namespace Qt::StringLiterals;

namespace script::compiling {

// ================= expressions =================

QString Impl::TypeName(const TType* t) const
{
    // Used in error texts. A declared name wins; the kinds below cover types built on the fly,
    // such as the unnamed set type SetLiteral makes.
    if (!t->name.isEmpty())
        return t->name;
    switch (t->kind) {
    case TK::Int: return u"Integer"_s;
    case TK::Float: return u"Extended"_s;
    case TK::Bool: return u"Boolean"_s;
    case TK::Char: return u"Char"_s;
    case TK::Str: return u"string"_s;
    case TK::Bytes: return u"AnsiString"_s;
    case TK::Set: return u"set"_s;
    case TK::Record: return u"record"_s;
    case TK::SArray: case TK::DArray: case TK::ConstArray: return u"array"_s;
    case TK::Proc: return u"procedure"_s;
    case TK::Nil: return u"nil"_s;
    case TK::Variant: return u"Variant"_s;
    case TK::Void: return u"no value"_s;
    default: return u"type"_s;
    }
}

static bool IsUnsigned(TWidth w) { return w == TWidth::U32 || w == TWidth::U16 || w == TWidth::U8; }

// Picks the width for arithmetic on two integers. U8 with U32 stays U32, but I32 with U32 needs
// I64 because neither 32-bit type holds both ranges. Two narrow operands, such as U8 and U16, are
// computed in I32.
static TWidth ResultWidth(const TType* l, const TType* r)
{
    if (l->width == TWidth::I64 || r->width == TWidth::I64)
        return TWidth::I64;
    const bool lu = IsUnsigned(l->width), ru = IsUnsigned(r->width);
    const bool l32 = l->width == TWidth::U32, r32 = r->width == TWidth::U32;
    if (lu && ru && (l32 || r32))
        return TWidth::U32;
    // Two unsigned operands with a U32 among them have already returned, so this catches U32
    // paired with a signed type.
    if ((l32 && !ru) || (r32 && !lu))
        return TWidth::I64;
    return TWidth::I32;
}

// Rates an implicit conversion: 0 for the same type, higher for a less welcome one, -1 for none.
// CallRoutine adds up the ratings to choose an overload, so their order matters as much as their
// sign: an I32 argument rates 1 for an I64 parameter and 3 for a Float one, and a Variant source
// rates 7 so that a typed match is preferred. Coerce looks only at the sign.
int Impl::Score(const TType* from, const TType* to) const
{
    if (SameType(from, to))
        return 0;
    switch (to->kind) {
    case TK::Variant: return from->kind == TK::Void ? -1 : 6;
    case TK::Int: return from->kind == TK::Int ? (to->width == TWidth::I64 ? 1 : 2) : from->kind == TK::Variant ? 7 : -1;
    case TK::Float: return from->kind == TK::Float ? 1 : from->kind == TK::Int ? 3 : from->kind == TK::Variant ? 7 : -1;
    case TK::Str: return from->kind == TK::Char ? 1 : from->kind == TK::Bytes ? 4 : from->kind == TK::Variant ? 7 : -1;
    case TK::Bytes: return from->kind == TK::Str ? 4 : from->kind == TK::Char ? 5 : from->kind == TK::Variant ? 7 : -1;
    case TK::Char: return from->kind == TK::Variant ? 7 : -1;
    case TK::Bool: return from->kind == TK::Variant ? 7 : -1;
    case TK::Intf:
        if (from->kind == TK::Nil) return 1;
        if (from->kind == TK::Intf && from->intf && to->intf && from->intf->DerivesFrom(to->intf)) return 1;
        return -1;
    case TK::Class:
        if (from->kind == TK::Nil) return 1;
        if (from->kind == TK::Class && from->cls->DerivesFrom(to->cls)) return 1;
        return -1;
    case TK::Proc: case TK::Pointer: case TK::DArray:
        if (from->kind == TK::Nil) return 1;
        // Procedural types match on the number of parameters and on whether there is a result; the
        // parameter types themselves are not compared.
        if (to->kind == TK::Proc && from->kind == TK::Proc && from->sig && to->sig &&
            from->sig->params.size() == to->sig->params.size() && bool(from->sig->result) == bool(to->sig->result))
            return 1;
        return -1;
    case TK::Set:
        // An empty literal has no element type and so fits any set. Otherwise the element types
        // must be the same, or share a kind that is not Enum: two different enums never mix, while
        // sets over two integer types do.
        return from->kind == TK::Set && (!from->elem || !to->elem || from->elem == to->elem ||
                                        (from->elem->kind == to->elem->kind && from->elem->kind != TK::Enum)) ? 1 : -1;
    default: return -1;
    }
}

// Converts the value on top of the stack from one type to another, or fails at pos. It must run
// right after the value's code is emitted, since the instructions added here work on the top of
// the stack.
void Impl::Coerce(const TType* from, const TType* to, const SourcePos& pos)
{
    if (to->kind == TK::Void || from->kind == TK::Void) {
        // A procedure call has type Void. Catching it ahead of Score gives a clearer message than
        // a type mismatch would.
        if (from->kind == TK::Void)
            FailAt(pos, u"Expression has no value"_s);
    }
    if (Score(from, to) < 0)
        FailAt(pos, u"Incompatible types: '%1' and '%2'"_s.arg(TypeName(to), TypeName(from)));
    if (from->kind == TK::Variant && to->kind != TK::Variant) {
        // A Variant's content is known only at run time, so FROMVAR gets the wanted kind as an
        // operand. It does not carry an integer width, hence the NARROW that follows for targets
        // other than I64.
        Emit(FROMVAR, 0, 0, std::uint8_t(to->kind));
        if (to->kind == TK::Int && to->width != TWidth::I64)
            Emit(NARROW, 0, 0, std::uint8_t(to->width));
        return;
    }
    switch (to->kind) {
    case TK::Int:
        // Widening to I64 needs no code. Any other change of width gets a NARROW to the target,
        // even from U8 to I32.
        if (from->width != to->width && to->width != TWidth::I64)
            Emit(NARROW, 0, 0, std::uint8_t(to->width));
        return;
    case TK::Float:
        if (from->kind == TK::Int)
            Emit(I2F);
        return;
    case TK::Str:
        if (from->kind == TK::Char) Emit(CHR2S);
        else if (from->kind == TK::Bytes) Emit(B2S);
        return;
    case TK::Bytes:
        // There is no direct instruction for this pair, so the character becomes a string first
        // and the string then becomes bytes.
        if (from->kind == TK::Char) { Emit(CHR2S); Emit(S2B); }
        else if (from->kind == TK::Str) Emit(S2B);
        return;
    case TK::Intf: case TK::Proc: case TK::Class: case TK::Pointer: case TK::DArray:
        // PUSHNIL is emitted before the target type is known. The retag gives nil the tag that
        // goes with the target: Exc for a class, Array for a dynamic array and Int for a pointer.
        if (from->kind == TK::Nil) {
            const Tag tag = to->kind == TK::Intf ? Tag::Intf : to->kind == TK::Proc ? Tag::Proc : to->kind == TK::Class ? Tag::Exc
                          : to->kind == TK::DArray ? Tag::Array : Tag::Int;
            Emit(RETAG, 0, 0, std::uint8_t(tag));
        }
        return;
    default:
        return;
    }
}

// Records how far the token index, the code and the program's reference tables have got, along
// with the stack and local counters. State that expression code begins to change during a trial
// has to be added both here and in Restore.
Impl::TMark Impl::Mark() const
{
    return TMark{fP, fFn->code.size(), fFn->consts.size(), fProg->typeRefs.size(), fProg->classRefs.size(),
                 fProg->hosts.size(), fDepth, fFn->maxStack, fFn->nlocals, fLocalLoadAt};
}

// Undoes everything since the mark by cutting the tables back to their old sizes. This works
// because a trial appends to them, and the instruction merging in Binary touches only operands of
// the expression being compiled. code and pos run in parallel, one source position per
// instruction, so both are cut to the same length.
void Impl::Restore(const TMark& m)
{
    fP = m.p;
    fFn->code.resize(m.code);
    fFn->pos.resize(m.code);
    fFn->consts.resize(m.consts);
    fDepth = m.depth;
    fFn->maxStack = m.maxStack;
    fFn->nlocals = m.nlocals;
    fProg->typeRefs.resize(m.typeRefs);
    fProg->classRefs.resize(m.classRefs);
    fProg->hosts.resize(m.hosts);
    fLocalLoadAt = m.localLoadAt;
}

// Finds an expression's type by compiling it and then discarding the code. The result is null when
// it does not compile; the error is swallowed because the real compilation of the argument will
// report it if it matters. fP is back at the start afterwards in both cases.
const TType* Impl::ProbeExpr()
{
    const TMark mark = Mark();
    const TType* t = nullptr;
    try {
        t = Expr();
    } catch (const TCompileError&) {
        t = nullptr;
    }
    Restore(mark);
    return t;
}

// Lowest precedence level: a Simple, optionally followed by one relational operator, 'in' or 'is'.
// There is no loop, so in "a = b = c" the second '=' is left for the caller, which will normally
// reject it.
const TType* Impl::Expr()
{
    const TNestGuard guard(this);
    const int lAt = Here();
    const TType* l = Simple();
    static const Tok rel[] = {Tok::Eq, Tok::Ne, Tok::Lt, Tok::Le, Tok::Gt, Tok::Ge, Tok::kIn};
    for (Tok r : rel)
        if (Is(r))
            return Binary(r, l, lAt);
    if (Is(Tok::kIs)) {
        const SourcePos pos = Cur().pos;
        ++fP;
        const QString n = ExpectIdent();
        const TSym* s = Lookup(n);
        if (!s || s->kind != TSym::Type)
            Unknown(n, pos);
        if (s->type->kind == TK::Class && l->kind == TK::Class) {
            Emit(EXCIS, ClassRef(s->type->cls));
            return tBool;
        }
        if (s->type->kind == TK::Intf && l->kind == TK::Intf) {
            // 'is' and Supports pass 1 as the last operand of CASTQ and test the outcome with
            // ASSIGNED. 'as' and interface casts pass 0 and keep the converted value.
            Emit(CASTQ, TypeRef(s->type), 0, 1);
            Emit(ASSIGNED);
            return tBool;
        }
        FailAt(pos, u"Operator 'is' needs an interface or exception"_s);
    }
    return l;
}

// "a and b" / "a or b" on Booleans: b is evaluated only when a does not decide.
void Impl::ShortCircuit(Op iJump, const TType* (Impl::*iOperand)())
{
    ++fP;
    const SourcePos pos = Cur().pos;
    // The third argument of Emit is the change in stack depth. With a on the stack the depth runs
    // 1, 2 after DUP, 1 after the jump takes the copy, 0 after POP, and 1 again once b is
    // compiled. When the jump is taken, a itself remains as the result, so both paths meet at the
    // patched target with one value.
    Emit(DUP, 0, 1);
    const int j = EmitJump(iJump, -1);
    Emit(POP, 0, -1);
    Coerce((this->*iOperand)(), tBool, pos);
    PatchHere(j);
}

// Additive level. Each round folds one more Term into l, which makes the operators
// left-associative: "a - b - c" becomes (a - b) - c.
const TType* Impl::Simple()
{
    // Index of the first instruction of the left operand. Binary uses it to see whether that
    // operand is a single load it can merge with a constant.
    const int lAt = Here();
    const TType* l = Term();
    for (;;) {
        // The static type of the left side separates the two meanings of 'or'. A Boolean takes the
        // jumping form and l stays Boolean; integers go on to Binary and get the bitwise
        // instruction.
        if (Is(Tok::kOr) && l->kind == TK::Bool) {
            ShortCircuit(JT, &Impl::Term);
            continue;
        }
        if (Is(Tok::Plus) || Is(Tok::Minus) || Is(Tok::kOr) || Is(Tok::kXor)) {
            l = Binary(Cur().kind, l, lAt);
            continue;
        }
        return l;
    }
}

// Multiplicative level, which also holds 'as' and 'and'. As in Simple, 'and' short-circuits when
// the left side is Boolean and is bitwise on integers.
const TType* Impl::Term()
{
    const int lAt = Here();
    const TType* l = Factor();
    for (;;) {
        if (Is(Tok::kAnd) && l->kind == TK::Bool) {
            ShortCircuit(JF, &Impl::Factor);
            continue;
        }
        if (Is(Tok::kAs)) {
            const SourcePos pos = Cur().pos;
            ++fP;
            const QString n = ExpectIdent();
            const TSym* s = Lookup(n);
            if (!s || s->kind != TSym::Type || s->type->kind != TK::Intf)
                FailAt(pos, u"Interface type expected after 'as'"_s);
            // A Variant is accepted here although Coerce refuses an implicit conversion from
            // Variant to an interface, so 'as' or a cast is the way to get an interface out of
            // one.
            if (l->kind != TK::Intf && l->kind != TK::Variant)
                FailAt(pos, u"Operator 'as' needs an interface"_s);
            EmitAt(pos, CASTQ, TypeRef(s->type), 0, 0);
            l = s->type;
            continue;
        }
        if (Is(Tok::Star) || Is(Tok::Slash) || Is(Tok::kDiv) || Is(Tok::kMod) || Is(Tok::kAnd) || Is(Tok::kShl) || Is(Tok::kShr)) {
            l = Binary(Cur().kind, l, lAt);
            continue;
        }
        return l;
    }
}

// Compiles the right operand and the operator for a left operand that is already on the stack. The
// cases below are tried in order and depend on it: Variant comes first because it may pair with
// other kinds, then numbers, strings, Booleans, enums, sets and references. pos is the operator's
// position, used for errors and for the emitted instruction.
const TType* Impl::Binary(Tok op, const TType* l, int lAt)
{
    const SourcePos pos = Cur().pos;
    ++fP;
    // The right operand is read one level tighter than the operator itself. For '+' that is a
    // Term, so "a + b * c" takes in the whole product, while a second '+' is left to the loop in
    // Simple.
    const TType* r = (op == Tok::Plus || op == Tok::Minus || op == Tok::kOr || op == Tok::kXor) ? Term()
                   : (op == Tok::Star || op == Tok::Slash || op == Tok::kDiv || op == Tok::kMod || op == Tok::kAnd || op == Tok::kShl || op == Tok::kShr) ? Factor()
                   : Simple();
    auto mismatch = [&]() -> const TType* {
        FailAt(pos, u"Incompatible types: '%1' and '%2'"_s.arg(TypeName(l), TypeName(r)));
    };
    const bool rel = op == Tok::Eq || op == Tok::Ne || op == Tok::Lt || op == Tok::Le || op == Tok::Gt || op == Tok::Ge;
    // Relies on the opcodes of each comparison family standing in the order =, <>, <, <=, >, >=.
    // With base EQI, '<=' gives EQI + 3. Reordering the enum would silently change what
    // comparisons mean.
    auto relOp = [&](Op base) { return Op(base + (op == Tok::Eq ? 0 : op == Tok::Ne ? 1 : op == Tok::Lt ? 2 : op == Tok::Le ? 3 : op == Tok::Gt ? 4 : 5)); };

    if (op == Tok::kIn) {
        if (r->kind != TK::Set || !l->IsOrdinal())
            return mismatch();
        EmitAt(pos, SETIN, 0, -1);
        return tBool;
    }
    // One Variant operand is enough to leave the choice of arithmetic to run time. The other
    // operand is not converted, so the instructions take it as it is. Comparisons still give a
    // Boolean; bitwise operators and shifts are refused.
    if (l->kind == TK::Variant || r->kind == TK::Variant) {
        if (rel) { EmitAt(pos, relOp(EQV), 0, -1); return tBool; }
        switch (op) {
        case Tok::Plus: EmitAt(pos, ADDV, 0, -1); break;
        case Tok::Minus: EmitAt(pos, SUBV, 0, -1); break;
        case Tok::Star: EmitAt(pos, MULV, 0, -1); break;
        case Tok::Slash: EmitAt(pos, DIVV, 0, -1); break;
        case Tok::kDiv: EmitAt(pos, IDIVV, 0, -1); break;
        case Tok::kMod: EmitAt(pos, MODV, 0, -1); break;
        default: return mismatch();
        }
        return tVariant;
    }
    const bool lnum = l->kind == TK::Int || l->kind == TK::Float, rnum = r->kind == TK::Int || r->kind == TK::Float;
    if (lnum && rnum) {
        if (l->kind == TK::Int && r->kind == TK::Int && op != Tok::Slash) {
            const TWidth w = ResultWidth(l, r);
            const std::uint8_t x = std::uint8_t(w);
            if (rel) { EmitAt(pos, relOp(EQI), 0, -1); return tBool; }
            // "local + constant" and "local - constant": one instruction.
            if ((op == Tok::Plus || op == Tok::Minus) && Here() == lAt + 2 && fFn->code[lAt].op == LDL &&
                fFn->code[lAt + 1].op == PUSHI && fFn->code[lAt].a < 65536 && fFn->code[lAt + 1].a != INT32_MIN) {
                // "x - 5" arrives as LDL x, PUSHI 5 and becomes a single LDLADD with constant -5.
                // The slot moves to a 16-bit operand, hence the limit of 65536, and INT32_MIN is
                // excluded because its negation does not fit in 32 bits. The depth drops by one
                // since two pushes have become one.
                const std::int32_t k = op == Tok::Plus ? fFn->code[lAt + 1].a : -fFn->code[lAt + 1].a;
                fFn->code[lAt] = TIns{LDLADD, x, std::uint16_t(fFn->code[lAt].a), k};
                fFn->code.pop_back();
                fFn->pos.pop_back();
                fDepth -= 1;
                return w == TWidth::I64 ? tInt64 : w == TWidth::U32 ? fReg->FindType(u"Cardinal"_s) : tInt;
            }
            switch (op) {
            case Tok::Plus: EmitAt(pos, ADDI, 0, -1, x); break;
            case Tok::Minus: EmitAt(pos, SUBI, 0, -1, x); break;
            case Tok::Star: EmitAt(pos, MULI, 0, -1, x); break;
            case Tok::kDiv: EmitAt(pos, DIVI, 0, -1, x); break;
            case Tok::kMod: EmitAt(pos, MODI, 0, -1, x); break;
            case Tok::kAnd: EmitAt(pos, ANDI, 0, -1, x); break;
            case Tok::kOr: EmitAt(pos, ORI, 0, -1, x); break;
            case Tok::kXor: EmitAt(pos, XORI, 0, -1, x); break;
            case Tok::kShl: EmitAt(pos, SHLI, 0, -1, x); break;
            case Tok::kShr: EmitAt(pos, SHRI, 0, -1, x); break;
            default: return mismatch();
            }
            return w == TWidth::I64 ? tInt64 : w == TWidth::U32 ? fReg->FindType(u"Cardinal"_s) : tInt;
        }
        // Both operands are already on the stack, so the last operand says how far below the top
        // the conversion applies: 1 reaches the left value and 0 the right one. "7 / 2" also ends
        // up here, because '/' on two integers is a floating-point division.
        if (l->kind == TK::Int) EmitAt(pos, I2F, 0, 0, 1);
        if (r->kind == TK::Int) EmitAt(pos, I2F, 0, 0, 0);
        if (rel) { EmitAt(pos, relOp(EQF), 0, -1); return tBool; }
        switch (op) {
        case Tok::Plus: EmitAt(pos, ADDF, 0, -1); break;
        case Tok::Minus: EmitAt(pos, SUBF, 0, -1); break;
        case Tok::Star: EmitAt(pos, MULF, 0, -1); break;
        case Tok::Slash: EmitAt(pos, DIVF, 0, -1); break;
        default: return mismatch();
        }
        return tFloat;
    }
    const bool lstr = l->kind == TK::Str || l->kind == TK::Char || l->kind == TK::Bytes;
    const bool rstr = r->kind == TK::Str || r->kind == TK::Char || r->kind == TK::Bytes;
    if (lstr && rstr) {
        // Two characters compare by their ordinal values, without building strings. "+" on two
        // characters goes on below, where both become strings and are concatenated.
        if (rel && l->kind == TK::Char && r->kind == TK::Char) { EmitAt(pos, relOp(EQI), 0, -1); return tBool; }
        // Byte strings stay bytes when both sides are bytes. In a mixed pair both sides are
        // brought to string form first, and the result is a string.
        const bool bytes = l->kind == TK::Bytes && r->kind == TK::Bytes;
        if (!bytes) {
            if (l->kind == TK::Char) EmitAt(pos, CHR2S, 0, 0, 1);
            else if (l->kind == TK::Bytes) EmitAt(pos, B2S, 0, 0, 1);
            if (r->kind == TK::Char) EmitAt(pos, CHR2S, 0, 0, 0);
            else if (r->kind == TK::Bytes) EmitAt(pos, B2S, 0, 0, 0);
        }
        if (rel) { EmitAt(pos, relOp(EQS), 0, -1); return tBool; }
        if (op != Tok::Plus)
            return mismatch();
        EmitAt(pos, bytes ? CONCATB : CONCAT, 0, -1);
        return bytes ? tBytes : tStr;
    }
    // 'and' and 'or' on Booleans have been handled by ShortCircuit, so comparisons and 'xor' are
    // what remains.
    if (l->kind == TK::Bool && r->kind == TK::Bool) {
        if (rel) { EmitAt(pos, relOp(EQI), 0, -1); return tBool; }
        if (op == Tok::kXor) { EmitAt(pos, XORB, 0, -1); return tBool; }
        return mismatch();
    }
    if (l->kind == TK::Enum && r->kind == TK::Enum && l == r && rel) {
        EmitAt(pos, relOp(EQI), 0, -1);
        return tBool;
    }
    if (l->kind == TK::Set && r->kind == TK::Set) {
        switch (op) {
        // The result takes the type whose element type is known, so "[] + s" has the type of s
        // rather than that of the empty literal.
        case Tok::Plus: EmitAt(pos, SETUNION, 0, -1); return l->elem ? l : r;
        case Tok::Minus: EmitAt(pos, SETDIFF, 0, -1); return l->elem ? l : r;
        case Tok::Star: EmitAt(pos, SETINTER, 0, -1); return l->elem ? l : r;
        case Tok::Eq: EmitAt(pos, SETEQ, 0, -1); return tBool;
        case Tok::Ne: EmitAt(pos, SETEQ, 0, -1); EmitAt(pos, NOTB); return tBool;
        case Tok::Le: EmitAt(pos, SETLE, 0, -1, 0); return tBool;
        // '>=' shares SETLE with '<='; the flag 1 marks the reversed direction.
        case Tok::Ge: EmitAt(pos, SETLE, 0, -1, 1); return tBool;
        default: return mismatch();
        }
    }
    // These kinds can be tested for equality with one another and with nil, but have no order.
    const auto isRefKind = [](const TType* t) {
        return t->kind == TK::Intf || t->kind == TK::Nil || t->kind == TK::Proc || t->kind == TK::Class || t->kind == TK::Pointer || t->kind == TK::DArray;
    };
    if (isRefKind(l) && isRefKind(r) && (op == Tok::Eq || op == Tok::Ne)) {
        EmitAt(pos, op == Tok::Eq ? EQO : NEO, 0, -1);
        return tBool;
    }
    return mismatch();
}

// Builds the set in place on the stack: SETNEW pushes an empty one, SETADD takes one element into
// it, and SETADDR takes the two bounds of a range. "['a'..'z', '_']" gives SETNEW, two pushes,
// SETADDR, one push, SETADD, and leaves just the set.
const TType* Impl::SetLiteral()
{
    ++fP;  // [
    Emit(SETNEW, 0, 1);
    const TType* elem = nullptr;
    if (!Is(Tok::RBrack)) {
        do {
            const SourcePos pos = Cur().pos;
            const TType* t = Expr();
            if (!t->IsOrdinal())
                FailAt(pos, u"Ordinal expression expected in set"_s);
            elem = t;
            if (Accept(Tok::DotDot)) {
                const TType* h = Expr();
                if (!h->IsOrdinal())
                    FailAt(pos, u"Ordinal expression expected in set"_s);
                Emit(SETADDR, 0, -2);
            } else
                Emit(SETADD, 0, -1);
        } while (Accept(Tok::Comma));
    }
    Expect(Tok::RBrack);
    TType* st = NewType(TK::Set);
    // Remains null for "[]", which Score and Binary treat as a set of an undetermined type.
    st->elem = elem;
    st->lo = 0;
    st->hi = 255;
    return st;
}

const TType* Impl::Factor()
{
    // The reference stays on this token while fP moves on, so the literal's value can still be
    // read after the increment.
    const Token& t = Cur();
    const SourcePos pos = t.pos;
    switch (t.kind) {
    case Tok::Int:
        ++fP;
        // Values that fit 32 bits travel inside the instruction; larger ones go into the constant
        // table and are typed Int64. The sign is a separate token, so in -2147483648 the number
        // 2147483648 is read first, which makes the whole expression Int64.
        if (t.ival >= INT32_MIN && t.ival <= INT32_MAX) {
            Emit(PUSHI, std::int32_t(t.ival), 1);
            return tInt;
        }
        Emit(PUSHK, Const(Value::Int(t.ival)), 1);
        return tInt64;
    case Tok::Float:
        ++fP;
        Emit(PUSHK, Const(Value::Float(t.fval)), 1);
        return tFloat;
    case Tok::Str:
        ++fP;
        // A literal of one character is a Char. Where a string is needed, Coerce or Binary
        // converts it, so 'a' works in both roles. The empty literal is a string.
        if (t.text.size() == 1) {
            Emit(PUSHK, Const(Value::Char(t.text[0].unicode())), 1);
            return Selectors(tChar);
        }
        Emit(PUSHK, Const(MakeStr(t.text)), 1);
        return Selectors(tStr);
    case Tok::kNil:
        ++fP;
        Emit(PUSHNIL, 0, 1);
        return tNil;
    case Tok::LParen: {
        ++fP;
        const TType* r = Expr();
        Expect(Tok::RParen);
        return Selectors(r);
    }
    // 'not' applies to a single Factor, so "not a = b" means "(not a) = b". A Variant is read as
    // Boolean, which also makes the result Boolean.
    case Tok::kNot: {
        ++fP;
        const TType* r = Factor();
        if (r->kind == TK::Bool) Emit(NOTB);
        else if (r->kind == TK::Int) Emit(NOTI, 0, 0, std::uint8_t(r->width));
        else if (r->kind == TK::Variant) { Emit(FROMVAR, 0, 0, std::uint8_t(TK::Bool)); Emit(NOTB); r = tBool; }
        else FailAt(pos, u"Operator 'not' needs a Boolean or integer"_s);
        return r;
    }
    case Tok::Minus: {
        ++fP;
        const TType* r = Factor();
        // Widths below I64 are negated in I32 and typed Integer, so a U8 holding 200 gives -200
        // instead of being forced back into U8.
        if (r->kind == TK::Int) Emit(NEGI, 0, 0, std::uint8_t(r->width == TWidth::I64 ? TWidth::I64 : TWidth::I32));
        else if (r->kind == TK::Float) Emit(NEGF);
        else if (r->kind == TK::Variant) Emit(NEGV);
        else FailAt(pos, u"Operator '-' needs a number"_s);
        return r->kind == TK::Int && r->width != TWidth::I64 ? tInt : r;
    }
    case Tok::Plus:
        ++fP;
        return Factor();
    case Tok::LBrack:
        return SetLiteral();
    case Tok::At: {
        ++fP;
        const QString n = ExpectIdent();
        const TSym* s = Lookup(n);
        if (!s || s->kind != TSym::Routine)
            FailAt(pos, u"Routine expected after '@'"_s);
        // With no target type to compare against, the first routine of the name is taken, script
        // routines before host ones. TryProcValue handles the case where a parameter's type can
        // choose the overload.
        TType* pt = NewType(TK::Proc);
        if (!s->funcs.empty()) {
            pt->sig = fSigs[s->funcs[0]];
            Emit(PUSHPROC, s->funcs[0], 1);
        } else {
            pt->sig = std::make_shared<TSignature>(s->hosts[0]->sig);
            Emit(PUSHHPROC, HostRef(s->hosts[0]), 1);
        }
        return pt;
    }
    case Tok::Ident:
        return ValueDesignator();
    default:
        Fail(u"Expression expected but %1 found"_s.arg(Found()));
    }
}

const TType* Impl::ValueDesignator()
{
    if (Is(Tok::LParen))
        return Factor();
    const SourcePos pos = Cur().pos;
    const QString name = ExpectIdent();
    return Selectors(IdentValue(name, pos));
}

// Resolves a name in a fixed order: fields of the enclosing 'with' records, innermost first, then
// the script's own symbols, then intrinsics, then what the registry supplies. RefDesignator also
// searches 'with' records first; the two must agree, or reading and assigning the same name would
// reach different variables.
const TType* Impl::IdentValue(const QString& name, const SourcePos& pos)
{
    const QString upper = name.toUpper();
    for (auto w = fWiths.rbegin(); w != fWiths.rend(); ++w) {
        const int f = w->type->FieldIndex(name);
        if (f >= 0) {
            // The slot of a 'with' holds a reference to the record, so the load goes through it.
            // RefDesignator uses LDL on the same slot to get the reference itself.
            Emit(LDLR, w->slot, 1);
            Emit(FIELD, f);
            return w->type->fields[f].type;
        }
    }
    const TSym* s = Lookup(name);
    // A script may declare its own Length or Inc, and that declaration then hides the intrinsic.
    // Routines that come from the registry do not.
    const bool scriptSym = s && (s->kind == TSym::Local || s->kind == TSym::Global ||
                                 (fLocals && fLocals->contains(upper)) || fGlobals.contains(upper));
    if (!scriptSym) {
        bool handled = false;
        const TType* r = Intrinsic(upper, pos, handled);
        if (handled)
            return r;
    }
    // This check has to follow the intrinsics, because their names need not exist as symbols.
    if (!s)
        Unknown(name, pos);
    switch (s->kind) {
    case TSym::Local:
        fLocalLoadAt = Here();
        Emit(s->byRef ? LDLR : LDL, s->index, 1);
        return s->type;
    case TSym::Global:
        Emit(LDG, s->index, 1);
        return s->type;
    case TSym::Const:
        PushConst(s->type, s->value);
        return s->type;
    case TSym::Routine:
        // A routine name in an expression is a call even without parentheses. Passing it as a
        // value goes through '@' or TryProcValue.
        return CallRoutine(*s, name, pos, true);
    case TSym::Type: {
        const TType* ty = s->type;
        if (ty->kind == TK::Intf && ty->intf && ty->intf->isClass && Is(Tok::Dot))
            return Construct(ty, pos);
        // Exception constructors are built in. Create compiles its message, while CreateFmt hands
        // its arguments to the Format routine; both leave one string on the stack, which NEWEXC
        // replaces with the exception object.
        if (ty->kind == TK::Class && Accept(Tok::Dot)) {
            const QString m = ExpectIdent().toUpper();
            if (m == u"CREATE"_s) {
                Expect(Tok::LParen);
                const SourcePos ap = Cur().pos;
                Coerce(Expr(), tStr, ap);
                Expect(Tok::RParen);
            } else if (m == u"CREATEFMT"_s) {
                const TSym* fmt = Lookup(u"Format"_s);
                if (!fmt)
                    Unknown(u"Format"_s, pos);
                CallRoutine(*fmt, u"Format"_s, pos, true);
            } else
                FailAt(pos, u"Unknown constructor '%1'"_s.arg(m));
            Emit(NEWEXC, ClassRef(ty->cls));
            return ty;
        }
        if (Is(Tok::LParen))
            return TypeCast(ty, pos);
        FailAt(pos, u"Type '%1' is not a value"_s.arg(name));
    }
    default:
        Unknown(name, pos);
    }
}

// Explicit conversion "T(x)". Between ordinals it reinterprets the number, which Coerce would
// refuse for pairs such as Int to Enum; whatever has no rule of its own here falls back to the
// implicit conversions.
const TType* Impl::TypeCast(const TType* to, const SourcePos& pos)
{
    Expect(Tok::LParen);
    const TType* from = Expr();
    Expect(Tok::RParen);
    if (to->IsOrdinal() && (from->IsOrdinal() || from->kind == TK::Variant)) {
        if (from->kind == TK::Variant)
            Emit(FROMVAR, 0, 0, std::uint8_t(TK::Int));
        // The value is cut to the target's width before it gets the new tag. "Char(65)" emits
        // NARROW to U16 and then RETAG to Char.
        if (to->kind == TK::Int && to->width != TWidth::I64)
            Emit(NARROW, 0, 0, std::uint8_t(to->width));
        if (to->kind == TK::Char)
            Emit(NARROW, 0, 0, std::uint8_t(TWidth::U16));
        Emit(RETAG, 0, 0, std::uint8_t(to->kind == TK::Char ? Tag::Char : to->kind == TK::Bool ? Tag::Bool : Tag::Int));
        return to;
    }
    if (to->kind == TK::Intf && (from->kind == TK::Intf || from->kind == TK::Variant)) {
        Emit(CASTQ, TypeRef(to), 0, 0);
        return to;
    }
    if (to->kind == TK::Float && from->kind == TK::Int) {
        Emit(I2F);
        return to;
    }
    Coerce(from, to, pos);
    return to;
}

// Compiles "T.Name(args)" for a host class. The arguments are first split as tokens, so that the
// constructor can be chosen by name and count before any argument is compiled against its
// parameter type.
const TType* Impl::Construct(const TType* iClass, const SourcePos& pos)
{
    Expect(Tok::Dot);
    const SourcePos namePos = Cur().pos;
    const QString name = ExpectIdent();
    std::vector<std::pair<size_t, size_t>> ranges;
    if (Is(Tok::LParen))
        ranges = ArgRanges();
    const size_t after = fP;
    const THostRoutine* c = iClass->intf->FindConstructor(name, int(ranges.size()));
    if (!c)
        FailAt(namePos, u"Class '%1' has no constructor '%2'"_s.arg(iClass->intf->name, name));
    // The loop below indexes the parameters by argument number, so the counts must match exactly.
    if (c->sig.params.size() != ranges.size())
        FailAt(namePos, u"Invalid number of parameters for '%1'"_s.arg(name));
    for (size_t i = 0; i < ranges.size(); ++i)
        CompileArg(c->sig.params[i], ranges[i]);
    // CompileArg leaves fP at the end of the last argument, in front of the closing parenthesis.
    // This moves it past the whole call.
    fP = after;
    const int n = int(ranges.size());
    EmitAt(pos, CALLH, HostRef(c), -n + 1, 0, std::uint16_t(n));
    return Selectors(c->sig.result);
}

// Expects the object on the stack with fP behind the property name or, for a default property, at
// the bracket. The indexes are pushed above the object and the getter is called like a method: for
// "Items[i]" CALLM takes two values and returns one. A property with several indexes wants them in
// one pair of brackets.
const TType* Impl::ReadProperty(const TPropertyInfo* iProp, const SourcePos& pos)
{
    if (!iProp->getter)
        FailAt(pos, u"Property '%1' cannot be read"_s.arg(iProp->name));
    const int n = int(iProp->index.size());
    if (n > 0) {
        Expect(Tok::LBrack);
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                Expect(Tok::Comma);
            const SourcePos ip = Cur().pos;
            Coerce(Expr(), iProp->index[std::size_t(i)].type, ip);
        }
        Expect(Tok::RBrack);
    }
    EmitAt(pos, CALLM, HostRef(iProp->getter.get()), -(n + 1) + 1, 0, std::uint16_t(n + 1));
    return iProp->type;
}

// "obj.Prop := v", "obj.Prop[i] := v" and "obj[i] := v" on a host class: the prefix is compiled
// as a value on trial; when it is no host object with such a property, nothing was compiled and
// the caller stores as usual.
bool Impl::TryPropertyAssignment()
{
    const size_t start = fP;
    size_t assign = start;
    int depth = 0;
    // Looks for ':=' outside brackets before the statement ends. Without one this is no
    // assignment, and nothing has been emitted yet.
    for (;; ++assign) {
        const Tok k = T[assign].kind;
        if (k == Tok::End || k == Tok::Semi)
            return false;
        if (k == Tok::LParen || k == Tok::LBrack) ++depth;
        else if (k == Tok::RParen || k == Tok::RBrack) --depth;
        else if (depth == 0 && k == Tok::Assign) break;
    }
    // Finds the last '.' or '[' outside brackets. What stands before it is the object; what
    // follows names the property or holds its indexes.
    size_t last = 0;
    depth = 0;
    for (size_t p = start; p < assign; ++p) {
        const Tok k = T[p].kind;
        if (depth == 0 && (k == Tok::Dot || k == Tok::LBrack))
            last = p;
        if (k == Tok::LParen || k == Tok::LBrack) ++depth;
        else if (k == Tok::RParen || k == Tok::RBrack) --depth;
    }
    if (last <= start)
        return false;
    struct TSplit { size_t at; bool named; };
    // "obj.Items[i] := v" can be read in two ways: Items is an indexed property of obj, or
    // obj.Items yields an object with a default property. The first reading is tried first.
    std::vector<TSplit> splits;
    if (T[last].kind == Tok::Dot && last + 2 == assign && T[last + 1].kind == Tok::Ident)
        splits.push_back({last, true});
    if (T[last].kind == Tok::LBrack) {
        if (last >= start + 2 && T[last - 1].kind == Tok::Ident && T[last - 2].kind == Tok::Dot)
            splits.push_back({last - 2, true});
        splits.push_back({last, false});
    }
    for (const TSplit& split : splits) {
        const TMark mark = Mark();
        const size_t stopBefore = fStopAt;
        const TType* t = nullptr;
        // Makes Selectors stop in front of the property, which would otherwise be read through its
        // getter as part of the prefix.
        fStopAt = split.at;
        try {
            t = ValueDesignator();
        } catch (const TCompileError&) {
            t = nullptr;
        }
        // Reached after a failed trial as well, because the handler above swallows the error. A
        // leftover stop position would cut short later expressions.
        fStopAt = stopBefore;
        const TPropertyInfo* prop = nullptr;
        if (t && fP == split.at && t->kind == TK::Intf && t->intf && t->intf->isClass)
            prop = split.named ? t->intf->FindProperty(T[split.at + 1].text) : t->intf->DefaultProperty();
        // A named property must have indexes exactly when a bracket follows its name. If Items has
        // none but "[i]" follows, this split is dropped and the next one tries the default
        // property of its value.
        if (!prop || (split.named ? !prop->index.empty() != (T[split.at + 2].kind == Tok::LBrack) : prop->index.empty())) {
            Restore(mark);
            continue;
        }
        const SourcePos pos = T[split.named ? split.at + 1 : split.at].pos;
        // From here on the reading is settled and the prefix code is kept, so errors are reported
        // instead of trying another split.
        if (!prop->setter)
            FailAt(pos, u"Property '%1' cannot be written"_s.arg(prop->name));
        if (split.named)
            fP = split.at + 2;
        const int n = int(prop->index.size());
        if (n > 0) {
            Expect(Tok::LBrack);
            for (int i = 0; i < n; ++i) {
                if (i > 0)
                    Expect(Tok::Comma);
                const SourcePos ip = Cur().pos;
                Coerce(Expr(), prop->index[std::size_t(i)].type, ip);
            }
            Expect(Tok::RBrack);
        }
        Expect(Tok::Assign);
        const SourcePos vp = Cur().pos;
        Coerce(Expr(), prop->type, vp);
        // The setter takes the object, the n indexes and the value, pushed in that order, and
        // returns nothing. For "obj[i] := v" three values leave the stack.
        EmitAt(pos, CALLM, HostRef(prop->setter.get()), -(n + 2), 0, std::uint16_t(n + 2));
        return true;
    }
    return false;
}

// Applies '.', '[' and '(' to the value on the stack for as long as they follow, tracking the type
// after each step. It returns at the first token that is none of these for the current type.
const TType* Impl::Selectors(const TType* t)
{
    for (;;) {
        // Set by TryPropertyAssignment to keep the last selector of an assignment target
        // uncompiled.
        if (fP == fStopAt)
            return t;
        const SourcePos pos = Cur().pos;
        if (Is(Tok::LBrack) && t->kind == TK::Intf && t->intf && t->intf->isClass) {
            const TPropertyInfo* prop = t->intf->DefaultProperty();
            if (!prop || prop->index.empty())
                FailAt(pos, u"Class '%1' has no default property"_s.arg(t->intf->name));
            t = ReadProperty(prop, pos);
            continue;
        }
        if (Is(Tok::Dot)) {
            ++fP;
            const SourcePos namePos = Cur().pos;
            const QString n = ExpectIdent();
            if (t->kind == TK::Intf && t->intf && t->intf->isClass) {
                // On a host class a property is looked for before a method. When none has that
                // name, the method lookup below gets its turn.
                if (const TPropertyInfo* prop = t->intf->FindProperty(n)) {
                    t = ReadProperty(prop, namePos);
                    continue;
                }
            }
            if (t->kind == TK::Record) {
                const int f = t->FieldIndex(n);
                if (f < 0)
                    FailAt(pos, u"Unknown field '%1'"_s.arg(n));
                Emit(FIELD, f);
                t = t->fields[f].type;
                continue;
            }
            if (t->kind == TK::Intf) {
                if (!t->intf)
                    FailAt(pos, u"Interface without methods"_s);
                // Counts the arguments to choose among methods of the same name, then goes back,
                // as CallHostMethod scans them again from the parenthesis.
                const size_t save = fP;
                int nargs = 0;
                if (Is(Tok::LParen)) {
                    nargs = int(ArgRanges().size());
                    fP = save;
                }
                const THostRoutine* m = t->intf->FindMethod(n, nargs);
                if (!m)
                    FailAt(namePos, u"Unknown method '%1' of '%2'"_s.arg(n, t->intf->name));
                t = CallHostMethod(m, namePos);
                continue;
            }
            if (t->kind == TK::Class) {
                const QString u = n.toUpper();
                if (u == u"MESSAGE"_s) { Emit(EXCMSG); t = tStr; continue; }
                if (u == u"CLASSNAME"_s) { Emit(EXCCLASS); t = tStr; continue; }
                FailAt(pos, u"Unknown member '%1'"_s.arg(n));
            }
            FailAt(pos, u"Record, interface or exception expected before '.%1'"_s.arg(n));
        }
        if (Is(Tok::LBrack)) {
            ++fP;
            do {
                const SourcePos ip = Cur().pos;
                const int arrayAt = Here() - 1;
                const TType* it = Expr();
                // A local dynamic array indexed by a local: one instruction, no count traffic
                // on the array.
                if (t->kind == TK::DArray && fLocalLoadAt == arrayAt && Here() == arrayAt + 2 &&
                    fFn->code[arrayAt + 1].op == LDL && it->kind == TK::Int && fFn->code[arrayAt].a < 65536 &&
                    fFn->code[arrayAt + 1].a < 65536 && Is(Tok::RBrack)) {
                    TIns& load = fFn->code[arrayAt];
                    const std::uint8_t ref = load.op == LDLR ? 1 : 0;
                    load = TIns{LDLIDX, ref, std::uint16_t(fFn->code[arrayAt + 1].a), load.a};
                    fFn->pos[arrayAt] = pos;
                    fFn->code.pop_back();
                    fFn->pos.pop_back();
                    fDepth -= 1;
                    t = t->elem;
                    continue;
                }
                if (!it->IsOrdinal() && it->kind != TK::Variant)
                    FailAt(ip, u"Ordinal index expected"_s);
                if (it->kind == TK::Variant)
                    Emit(FROMVAR, 0, 0, std::uint8_t(TK::Int));
                // Each index replaces the container with its element and moves t along, so "a[i,
                // j]" works like "a[i][j]". A static array passes its low bound in the
                // instruction, because its indexes need not start at 0.
                switch (t->kind) {
                case TK::DArray: EmitAt(pos, INDEX, 0, -1, IK_DYN); t = t->elem; break;
                case TK::SArray: EmitAt(pos, INDEX, std::int32_t(t->lo), -1, IK_STATIC); t = t->elem; break;
                case TK::Str: EmitAt(pos, INDEX, 0, -1, IK_STR); t = tChar; break;
                case TK::Bytes: EmitAt(pos, INDEX, 0, -1, IK_BYTES); t = fReg->FindType(u"AnsiChar"_s); break;
                case TK::Variant: case TK::ConstArray: EmitAt(pos, INDEX, 0, -1, IK_VAR); t = tVariant; break;
                default: FailAt(pos, u"Array or string expected before '['"_s);
                }
            } while (Accept(Tok::Comma));
            Expect(Tok::RBrack);
            continue;
        }
        // A procedural value is called only when parentheses follow; without them it stays a
        // value. It lies beneath its arguments, so CALLP removes n + 1 values.
        if (Is(Tok::LParen) && t->kind == TK::Proc && t->sig) {
            auto ranges = ArgRanges();
            const size_t after = fP;
            if (ranges.size() != t->sig->params.size())
                FailAt(pos, u"Invalid number of parameters"_s);
            for (size_t i = 0; i < ranges.size(); ++i)
                CompileArg(t->sig->params[i], ranges[i]);
            fP = after;
            const int n = int(ranges.size());
            Emit(CALLP, 0, -(n + 1) + (t->sig->result ? 1 : 0), 0, std::uint16_t(n));
            t = t->sig->result ? t->sig->result : fReg->Builtin(TK::Void);
            continue;
        }
        return t;
    }
}

// Splits an argument list into token ranges without compiling it, and leaves fP behind the closing
// parenthesis. Commas inside nested brackets do not count: "(a, g(b, c))" gives two ranges and
// "()" none. The end of a range is exclusive and is the comma or parenthesis itself.
std::vector<std::pair<size_t, size_t>> Impl::ArgRanges()
{
    std::vector<std::pair<size_t, size_t>> ranges;
    Expect(Tok::LParen);
    if (Accept(Tok::RParen))
        return ranges;
    size_t start = fP;
    int depth = 0;
    for (;; ++fP) {
        const Tok k = Cur().kind;
        // Without this check an unclosed parenthesis would run the scan past the end of the
        // tokens.
        if (k == Tok::End)
            Fail(u"')' expected"_s);
        if (k == Tok::LParen || k == Tok::LBrack) ++depth;
        else if ((k == Tok::RParen || k == Tok::RBrack) && depth > 0) --depth;
        else if (depth == 0 && (k == Tok::Comma || k == Tok::RParen)) {
            ranges.push_back({start, fP});
            start = fP + 1;
            if (k == Tok::RParen) {
                ++fP;
                return ranges;
            }
        }
    }
}

// Takes a routine name given for a procedural parameter as a value instead of a call. Among
// overloads the first with the wanted number of parameters wins, script routines before host ones.
// When it returns false it has neither moved fP nor emitted code, so the caller can compile the
// argument as an ordinary expression.
bool Impl::TryProcValue(const TType* target)
{
    size_t p = fP;
    const bool at = Is(Tok::At);
    if (at)
        ++p;
    if (T[p].kind != Tok::Ident)
        return false;
    const TSym* s = Lookup(T[p].text);
    if (!s || s->kind != TSym::Routine)
        return false;
    const Tok next = T[p + 1].kind;
    // Without '@', a following '(', '.' or '[' means the routine is to be called and its result
    // used.
    if (!at && (next == Tok::LParen || next == Tok::Dot || next == Tok::LBrack))
        return false;
    const size_t want = target->sig ? target->sig->params.size() : 0;
    for (int f : s->funcs)
        if (fSigs[f]->params.size() == want) {
            fP = p + 1;
            Emit(PUSHPROC, f, 1);
            return true;
        }
    for (const THostRoutine* h : s->hosts)
        if (h->sig.params.size() == want) {
            fP = p + 1;
            Emit(PUSHHPROC, HostRef(h), 1);
            return true;
        }
    return false;
}

// Compiles one argument from its token range to suit the parameter: a reference for var
// parameters, a new array for bracket literals, otherwise a converted value. It leaves exactly one
// value on the stack.
void Impl::CompileArg(const TParam& p, std::pair<size_t, size_t> range)
{
    fP = range.first;
    const SourcePos pos = Cur().pos;
    if (p.ByRef()) {
        if (!Is(Tok::Ident))
            Fail(u"Variable required"_s);
        TTarget tg = RefDesignator();
        // The routine may write through the reference, so a conversion on the way in would not be
        // enough and the types must be identical. A Variant parameter accepts a variable of
        // another type.
        if (p.type->kind != TK::Variant && !SameType(tg.type, p.type))
            FailAt(pos, u"Types of actual and formal var parameters must be identical"_s);
        MaterializeRef(tg);
    } else if (p.type->kind == TK::DArray && Is(Tok::LBrack)) {
        // An array literal for an open array parameter: a new dynamic array of its elements.
        ++fP;
        int n = 0;
        if (!Is(Tok::RBrack)) {
            do {
                const SourcePos ep = Cur().pos;
                Coerce(Expr(), p.type->elem, ep);
                ++n;
            } while (Accept(Tok::Comma));
        }
        Expect(Tok::RBrack);
        // Takes the n elements and pushes one array, so "[]" raises the depth by one and three
        // elements lower it by two.
        Emit(MKARR, 0, -n + 1, 0, std::uint16_t(n));
    } else if (p.type->kind == TK::ConstArray && Is(Tok::LBrack)) {
        ++fP;
        int n = 0;
        if (!Is(Tok::RBrack)) {
            do {
                // Elements of an array of const may differ in type, so they are not converted to a
                // common one. Only characters change, becoming strings.
                const TType* t = Expr();
                if (t->kind == TK::Void)
                    FailAt(pos, u"Expression has no value"_s);
                if (t->kind == TK::Char)
                    Emit(CHR2S);
                ++n;
            } while (Accept(Tok::Comma));
        }
        Expect(Tok::RBrack);
        Emit(MKARR, 0, -n + 1, 0, std::uint16_t(n));
    } else if (!(p.type->kind == TK::Proc && TryProcValue(p.type))) {
        Coerce(Expr(), p.type, pos);
    }
    // The argument has to use up its range. In "f(a b)" the expression ends at b, and the error is
    // raised here.
    if (fP != range.second)
        Fail(u"')' expected but %1 found"_s.arg(Found()));
}

// Compiles a call by name, choosing among script and host routines with the right number of
// parameters. The arguments are compiled for good after the choice, since parameter types decide
// the conversions.
const TType* Impl::CallRoutine(const TSym& s, const QString& name, const SourcePos& pos, bool)
{
    std::vector<std::pair<size_t, size_t>> ranges;
    if (Is(Tok::LParen))
        ranges = ArgRanges();
    const size_t after = fP;
    struct Cand { const TSignature* sig; int func; const THostRoutine* host; };
    std::vector<Cand> cands;
    for (int f : s.funcs)
        if (fSigs[f]->params.size() == ranges.size())
            cands.push_back({fSigs[f].get(), f, nullptr});
    for (const THostRoutine* h : s.hosts)
        if (h->sig.params.size() == ranges.size())
            cands.push_back({&h->sig, -1, h});
    if (cands.empty())
        FailAt(pos, u"Invalid number of parameters for '%1'"_s.arg(name));
    Cand chosen = cands[0];
    // A single candidate skips the probing, so a bad argument is reported by CompileArg at its own
    // position.
    if (cands.size() > 1) {
        std::vector<const TType*> argTypes;
        for (auto& r : ranges) {
            fP = r.first;
            // A bracket literal may be a set or an array depending on the parameter, so it gets no
            // type of its own here. Below, null fits just those kinds of parameter.
            const TType* t = Is(Tok::LBrack) ? nullptr : ProbeExpr();
            argTypes.push_back(t);
        }
        int best = INT32_MAX;
        for (const Cand& c : cands) {
            int total = 0;
            for (size_t i = 0; i < argTypes.size() && total >= 0; ++i) {
                const TParam& p = c.sig->params[i];
                int sc = 0;
                if (!argTypes[i]) sc = p.type->kind == TK::ConstArray || p.type->kind == TK::Set || p.type->kind == TK::DArray ? 0 : -1;
                else if (p.ByRef()) sc = SameType(argTypes[i], p.type) || p.type->kind == TK::Variant ? 0 : -1;
                else sc = Score(argTypes[i], p.type);
                total = sc < 0 ? -1 : total + sc;
            }
            // The lowest sum wins, and a tie keeps the earlier candidate, which puts script
            // routines before host ones. For "f(1)" with an Int64 and an Extended version the sums
            // are 1 and 3, so Int64 is called.
            if (total >= 0 && total < best) {
                best = total;
                chosen = c;
            }
        }
        if (best == INT32_MAX)
            FailAt(pos, u"There is no overloaded version of '%1' that can be called with these arguments"_s.arg(name));
    }
    for (size_t i = 0; i < ranges.size(); ++i)
        CompileArg(chosen.sig->params[i], ranges[i]);
    fP = after;
    const int n = int(ranges.size());
    const int delta = -n + (chosen.sig->result ? 1 : 0);
    if (chosen.host)
        EmitAt(pos, CALLH, HostRef(chosen.host), delta, 0, std::uint16_t(n));
    else
        EmitAt(pos, CALL, chosen.func, delta, 0, std::uint16_t(n));
    // Procedures report Void, which lets Coerce reject their use as a value.
    return chosen.sig->result ? chosen.sig->result : fReg->Builtin(TK::Void);
}

// Calls a method of the object already on the stack. The object counts as the first argument, so a
// method with two parameters and a result takes three values and pushes one.
const TType* Impl::CallHostMethod(const THostRoutine* m, const SourcePos& pos)
{
    std::vector<std::pair<size_t, size_t>> ranges;
    if (Is(Tok::LParen))
        ranges = ArgRanges();
    const size_t after = fP;
    if (ranges.size() != m->sig.params.size())
        FailAt(pos, u"Invalid number of parameters for '%1'"_s.arg(m->name));
    for (size_t i = 0; i < ranges.size(); ++i)
        CompileArg(m->sig.params[i], ranges[i]);
    fP = after;
    const int n = int(ranges.size());
    EmitAt(pos, CALLM, HostRef(m), -(n + 1) + (m->sig.result ? 1 : 0), 0, std::uint16_t(n + 1));
    return m->sig.result ? m->sig.result : fReg->Builtin(TK::Void);
}

// ---- designators as places ----

TTarget Impl::RefDesignator()
{
    // Parses a variable as a place to be written or referenced. It emits only what must lie
    // beneath the final access, such as a container's reference and an index; the rest is
    // described in the TTarget for MaterializeRef or StoreTarget.
    const SourcePos pos = Cur().pos;
    const QString name = ExpectIdent();
    TTarget tg;
    bool found = false;
    for (auto w = fWiths.rbegin(); w != fWiths.rend() && !found; ++w) {
        const int f = w->type->FieldIndex(name);
        if (f >= 0) {
            Emit(LDL, w->slot, 1);
            tg.k = TFieldTop;
            tg.field = f;
            tg.type = w->type->fields[f].type;
            found = true;
        }
    }
    if (!found) {
        const TSym* s = Lookup(name);
        if (!s && fResultSlot >= 0 && name.toUpper() == fRoutineName)
            s = nullptr;
        // Inside a function its own name stands for the result variable. A following parenthesis
        // rules that reading out.
        if (fResultSlot >= 0 && name.toUpper() == fRoutineName && !Is(Tok::LParen)) {
            tg.k = TLocal;
            tg.slot = fResultSlot;
            tg.type = fResultType;
        } else if (!s) {
            Unknown(name, pos);
        } else if (s->kind == TSym::Local) {
            tg.k = TLocal;
            tg.slot = s->index;
            tg.byRef = s->byRef;
            tg.type = s->type;
        } else if (s->kind == TSym::Global) {
            tg.k = TGlobal;
            tg.slot = s->index;
            tg.type = s->type;
        } else
            FailAt(pos, u"Variable required: '%1'"_s.arg(name));
    }
    while (Is(Tok::Dot) || Is(Tok::LBrack))
        tg = SelectTarget(tg);
    return tg;
}

// Moves a place one selector deeper. For "r.f[i]" the reference to r is emitted at the dot, the
// one to f at the bracket, then i, and the element remains described as TIndexTop.
TTarget Impl::SelectTarget(TTarget tg)
{
    const SourcePos pos = Cur().pos;
    if (Accept(Tok::Dot)) {
        const QString n = ExpectIdent();
        if (tg.type->kind != TK::Record)
            FailAt(pos, u"Record expected before '.%1'"_s.arg(n));
        const int f = tg.type->FieldIndex(n);
        if (f < 0)
            FailAt(pos, u"Unknown field '%1'"_s.arg(n));
        MaterializeRef(tg);
        TTarget r;
        r.k = TFieldTop;
        r.field = f;
        r.type = tg.type->fields[f].type;
        return r;
    }
    const SourcePos bracket = Cur().pos;
    Expect(Tok::LBrack);
    for (;;) {
        // The container's reference must be on the stack before the index is compiled, because
        // REFINDEX and STINDEX expect the index above it.
        MaterializeRef(tg);
        const SourcePos ip = Cur().pos;
        const TType* it = Expr();
        if (!it->IsOrdinal())
            FailAt(ip, u"Ordinal index expected"_s);
        TTarget r;
        r.k = TIndexTop;
        r.at = bracket;
        switch (tg.type->kind) {
        case TK::DArray: r.ikind = IK_DYN; r.type = tg.type->elem; break;
        case TK::SArray: r.ikind = IK_STATIC; r.lo = int(tg.type->lo); r.type = tg.type->elem; break;
        case TK::Str: r.ikind = IK_STR; r.type = tChar; break;
        case TK::Bytes: r.ikind = IK_BYTES; r.type = fReg->FindType(u"AnsiChar"_s); break;
        default: FailAt(pos, u"Array or string expected before '['"_s);
        }
        tg = r;
        if (!Accept(Tok::Comma))
            break;
    }
    Expect(Tok::RBrack);
    return tg;
}

// Emits what is still missing to have a reference to the place on the stack, then marks it
// TRefTop, so a second call adds nothing.
void Impl::MaterializeRef(TTarget& tg)
{
    switch (tg.k) {
    // A by-reference parameter already holds a reference in its slot, so loading the slot is
    // enough. Using REFL there would refer to the slot and not to the caller's variable.
    case TLocal: Emit(tg.byRef ? LDL : REFL, tg.slot, 1); break;
    case TGlobal: Emit(REFG, tg.slot, 1); break;
    case TRefTop: break;
    case TFieldTop: Emit(REFFIELD, tg.field); break;
    case TIndexTop:
        // Single characters of a string can be assigned through StoreTarget but have no reference
        // of their own.
        if (tg.ikind == IK_STR || tg.ikind == IK_BYTES)
            Fail(u"A character of a string cannot be passed by reference"_s);
        EmitAt(tg.at, REFINDEX, tg.lo, -1, tg.ikind);
        break;
    }
    tg.k = TRefTop;
    tg.byRef = false;
}

// Stores the top of the stack into the place. Beneath the value lies nothing for a local or
// global, a reference for a field, or a reference and an index for an element, which explains the
// depth changes of -1, -2 and -3. The place must therefore be compiled before the value.
void Impl::StoreTarget(const TTarget& tg)
{
    switch (tg.k) {
    case TLocal: Emit(tg.byRef ? STLR : STL, tg.slot, -1); break;
    case TGlobal: Emit(STG, tg.slot, -1); break;
    case TRefTop: Emit(STREF, 0, -2); break;
    case TFieldTop: Emit(STFIELD, tg.field, -2); break;
    case TIndexTop: EmitAt(tg.at, STINDEX, tg.lo, -3, tg.ikind); break;
    }
}

// ---- intrinsics: routines whose argument types vary or that take places ----

const TType* Impl::Intrinsic(const QString& upper, const SourcePos& pos, bool& handled)
{
    // Assumes a match and takes it back at the very end. An unknown name thus returns with no
    // token read and no code emitted, and IdentValue carries on with it.
    handled = true;
    auto open = [&]() { Expect(Tok::LParen); };
    auto close = [&]() { Expect(Tok::RParen); };
    auto kindOf = [&](const TType* t) -> std::uint8_t {
        switch (t->kind) {
        case TK::DArray: return IK_DYN;
        case TK::SArray: return IK_STATIC;
        case TK::Str: return IK_STR;
        case TK::Bytes: return IK_BYTES;
        case TK::ConstArray: case TK::Variant: return IK_VAR;
        default: FailAt(pos, u"Array or string expected"_s);
        }
    };
    if (upper == u"LENGTH"_s) {
        open();
        const TType* t = Expr();
        close();
        // The argument has been compiled already, so its value is dropped and replaced by a
        // constant. Length('a') is 1, and an array declared [3..7] gives 7 - 3 + 1 = 5.
        if (t->kind == TK::Char) { Emit(POP, 0, -1); Emit(PUSHI, 1, 1); return tInt; }
        if (t->kind == TK::SArray) { Emit(POP, 0, -1); Emit(PUSHI, std::int32_t(t->hi - t->lo + 1), 1); return tInt; }
        Emit(LEN, 0, 0, kindOf(t));
        return tInt;
    }
    if (upper == u"HIGH"_s || upper == u"LOW"_s) {
        const bool high = upper == u"HIGH"_s;
        open();
        if (Is(Tok::Ident)) {
            const TSym* s = Lookup(Cur().text);
            if (s && s->kind == TSym::Type) {
                ++fP;
                close();
                const TType* ty = s->type;
                std::int64_t lo = 0, hi = 0;
                if (ty->kind == TK::Enum) { lo = 0; hi = ty->enumNames.size() - 1; }
                else if (ty->kind == TK::SArray || ty->hi >= ty->lo) { lo = ty->lo; hi = ty->hi; }
                else if (ty->kind == TK::Int) {
                    switch (ty->width) {
                    case TWidth::I64: lo = INT64_MIN; hi = INT64_MAX; break;
                    case TWidth::I32: lo = INT32_MIN; hi = INT32_MAX; break;
                    case TWidth::U32: lo = 0; hi = UINT32_MAX; break;
                    case TWidth::I16: lo = INT16_MIN; hi = INT16_MAX; break;
                    case TWidth::U16: lo = 0; hi = UINT16_MAX; break;
                    case TWidth::I8: lo = INT8_MIN; hi = INT8_MAX; break;
                    case TWidth::U8: lo = 0; hi = UINT8_MAX; break;
                    }
                } else if (ty->kind == TK::Char) { lo = 0; hi = 0xFFFF; }
                else if (ty->kind == TK::Bool) { lo = 0; hi = 1; }
                else FailAt(pos, u"Ordinal type or array expected"_s);
                // The constant starts out as a plain integer. Char and Boolean types need their
                // own tag, so that High(Boolean) is a Boolean value; for an array type the result
                // is an index and typed Integer.
                Emit(PUSHK, Const(Value::Int(high ? hi : lo)), 1);
                if (ty->kind == TK::Enum || ty->kind == TK::Char || ty->kind == TK::Bool) {
                    Emit(RETAG, 0, 0, std::uint8_t(ty->kind == TK::Char ? Tag::Char : ty->kind == TK::Bool ? Tag::Bool : Tag::Int));
                    return ty;
                }
                return ty->kind == TK::SArray ? tInt : ty;
            }
        }
        const TType* t = Expr();
        close();
        if (t->kind == TK::SArray) {
            Emit(POP, 0, -1);
            Emit(PUSHK, Const(Value::Int(high ? t->hi : t->lo)), 1);
            return tInt;
        }
        const std::uint8_t k = kindOf(t);
        // Strings count from 1 and dynamic arrays from 0.
        if (!high) {
            Emit(POP, 0, -1);
            Emit(PUSHI, (k == IK_STR || k == IK_BYTES) ? 1 : 0, 1);
            return tInt;
        }
        // For a string the highest index equals the length. Other kinds subtract one, so an empty
        // dynamic array gives -1 and a loop from 0 to High does not run.
        Emit(LEN, 0, 0, k);
        if (k != IK_STR && k != IK_BYTES) {
            Emit(PUSHI, -1, 1);
            Emit(ADDI, 0, -1, std::uint8_t(TWidth::I32));
        }
        return tInt;
    }
    if (upper == u"SETLENGTH"_s) {
        open();
        TTarget tg = RefDesignator();
        const std::uint8_t k = kindOf(tg.type);
        if (k == IK_STATIC || k == IK_VAR)
            FailAt(pos, u"SetLength needs a dynamic array or a string"_s);
        MaterializeRef(tg);
        Expect(Tok::Comma);
        const SourcePos np = Cur().pos;
        Coerce(Expr(), tInt, np);
        close();
        // Takes the reference and the new length. A dynamic array also passes its element type;
        // strings have none and pass 0.
        EmitAt(pos, SETLEN, k == IK_DYN ? TypeRef(tg.type->elem) : 0, -2, k);
        return fReg->Builtin(TK::Void);
    }
    if (upper == u"INC"_s || upper == u"DEC"_s) {
        open();
        TTarget tg = RefDesignator();
        if (!tg.type->IsOrdinal())
            FailAt(pos, u"Ordinal variable expected"_s);
        const int sign = upper == u"INC"_s ? 1 : -1;
        // Characters, Booleans and enums are computed in I64 and get their tag back afterwards.
        const TWidth w = tg.type->kind == TK::Int ? tg.type->width : TWidth::I64;
        // Stepping a plain local integer by one needs no stack at all. A by-reference local is
        // left out because its slot holds a reference and not the number.
        if (tg.k == TLocal && !tg.byRef && !Is(Tok::Comma) && tg.type->kind == TK::Int) {
            close();
            Emit(ADDLI, tg.slot, 0, std::uint8_t(w), std::uint16_t(std::int16_t(sign)));
            return fReg->Builtin(TK::Void);
        }
        MaterializeRef(tg);
        // The reference is computed once and duplicated, one copy for reading and one for writing,
        // so an index with side effects in "Inc(a[f(x)])" runs once. The stack goes from ref, to
        // ref ref, ref value, ref value step, ref result, and ends empty.
        Emit(DUP, 0, 1);
        Emit(LDREF);
        if (Accept(Tok::Comma)) {
            const SourcePos np = Cur().pos;
            Coerce(Expr(), tInt64, np);
        } else
            Emit(PUSHI, 1, 1);
        close();
        Emit(sign > 0 ? ADDI : SUBI, 0, -1, std::uint8_t(w));
        if (tg.type->kind != TK::Int)
            Emit(RETAG, 0, 0, std::uint8_t(tg.type->kind == TK::Char ? Tag::Char : tg.type->kind == TK::Bool ? Tag::Bool : Tag::Int));
        Emit(STREF, 0, -2);
        return fReg->Builtin(TK::Void);
    }
    if (upper == u"ORD"_s || upper == u"CHR"_s || upper == u"SUCC"_s || upper == u"PRED"_s) {
        open();
        const SourcePos ap = Cur().pos;
        const TType* t = Expr();
        close();
        if (!t->IsOrdinal() && !(upper == u"CHR"_s && t->kind == TK::Variant))
            FailAt(ap, u"Ordinal expression expected"_s);
        if (upper == u"ORD"_s) {
            // Ordinals are kept as numbers whatever their tag, so Ord changes just the tag. An
            // argument that is an integer already keeps its own type and width.
            Emit(RETAG, 0, 0, std::uint8_t(Tag::Int));
            return t->kind == TK::Int ? t : tInt;
        }
        if (upper == u"CHR"_s) {
            if (t->kind == TK::Variant)
                Emit(FROMVAR, 0, 0, std::uint8_t(TK::Int));
            Emit(NARROW, 0, 0, std::uint8_t(TWidth::U16));
            Emit(RETAG, 0, 0, std::uint8_t(Tag::Char));
            return tChar;
        }
        // Pred adds -1, so both share one instruction. Values that are not integers get their tag
        // back after the addition.
        Emit(PUSHI, upper == u"SUCC"_s ? 1 : -1, 1);
        Emit(ADDI, 0, -1, std::uint8_t(t->kind == TK::Int ? t->width : TWidth::I64));
        if (t->kind != TK::Int)
            Emit(RETAG, 0, 0, std::uint8_t(t->kind == TK::Char ? Tag::Char : t->kind == TK::Bool ? Tag::Bool : Tag::Int));
        return t;
    }
    if (upper == u"INCLUDE"_s || upper == u"EXCLUDE"_s) {
        open();
        TTarget tg = RefDesignator();
        if (tg.type->kind != TK::Set)
            FailAt(pos, u"Set variable expected"_s);
        MaterializeRef(tg);
        Expect(Tok::Comma);
        const SourcePos ep = Cur().pos;
        const TType* e = Expr();
        if (!e->IsOrdinal())
            FailAt(ep, u"Ordinal expression expected"_s);
        close();
        // Changes the set through its reference and takes both the reference and the element; the
        // flag 1 means removal.
        Emit(SETINCL, 0, -2, upper == u"INCLUDE"_s ? 0 : 1);
        return fReg->Builtin(TK::Void);
    }
    if (upper == u"ASSIGNED"_s) {
        open();
        Expr();
        close();
        Emit(ASSIGNED);
        return tBool;
    }
    if (upper == u"SUPPORTS"_s) {
        open();
        const SourcePos ap = Cur().pos;
        const TType* t = Expr();
        if (t->kind != TK::Intf && t->kind != TK::Variant)
            FailAt(ap, u"Interface expected"_s);
        Expect(Tok::Comma);
        const SourcePos ip = Cur().pos;
        const TType* target = nullptr;
        // The interface may be given as a type name, as a string constant holding its GUID, or as
        // a GUID literal. The token is consumed only once an interface has been found, and
        // otherwise the error points at it.
        if (Is(Tok::Ident)) {
            const TSym* s = Lookup(Cur().text);
            if (s && s->kind == TSym::Type && s->type->kind == TK::Intf)
                target = s->type;
            else if (s && s->kind == TSym::Const && s->value.t == Tag::Str) {
                const TInterfaceInfo* info = fReg->FindInterface(QUuid::fromString(StrOf(s->value)));
                if (info)
                    target = info->type;
            }
            if (target)
                ++fP;
        } else if (Is(Tok::Str)) {
            const TInterfaceInfo* info = fReg->FindInterface(QUuid::fromString(Cur().text));
            if (info) {
                target = info->type;
                ++fP;
            }
        }
        if (!target)
            FailAt(ip, u"Interface type or the GUID of a known interface expected"_s);
        Emit(CASTQ, TypeRef(target), 0, 1);
        if (Accept(Tok::Comma)) {
            // The converted value is parked in a temporary because the code for the third
            // argument's place must come beneath it on the stack. It is then loaded twice: once to
            // be stored in the variable, which happens whatever the outcome, and once for ASSIGNED
            // to turn into the Boolean result.
            const int tmp = NewTemp();
            Emit(STL, tmp, -1);
            const SourcePos op = Cur().pos;
            TTarget tg = RefDesignator();
            if (tg.type->kind != TK::Intf)
                FailAt(op, u"Interface variable expected"_s);
            Emit(LDL, tmp, 1);
            StoreTarget(tg);
            Emit(LDL, tmp, 1);
        }
        close();
        Emit(ASSIGNED);
        return tBool;
    }
    handled = false;
    return nullptr;
}

} // namespace script::compiling
