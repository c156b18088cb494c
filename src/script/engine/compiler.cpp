#include "script/engine/compiler.h"
#include "script/engine/opcodes.h"

#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace script {

namespace {

enum TargetKind { TLocal, TGlobal, TRefTop, TFieldTop, TIndexTop };
struct TTarget {
    SourcePos at;               // where a fault of the store should point
    TargetKind k = TLocal;
    int slot = 0;
    bool byRef = false;
    const TType* type = nullptr;
    int field = 0;
    std::uint8_t ikind = 0;
    int lo = 0;
};

struct TPending { int code; int action; int loop; };
struct TLoop { std::vector<int> breaks, continues; int tries; };
struct TTry {
    int kind;                   // 0 guarded by except, 1 guarded by finally, 2 inside an except handler
    int stateSlot = -1;
    std::vector<TPending> pending;
    std::vector<int> toFinally;
};
struct TWith { int slot; const TType* type; };

class Impl {
public:
    Impl(const std::vector<Token>& iTokens, std::shared_ptr<const TRegistry> iReg, TRegistry* iDeclTarget)
        : T(iTokens), fReg(std::move(iReg)), fDecl(iDeclTarget)
    {
        const TRegistry* r = fDecl ? fDecl : fReg.get();
        tInt = r->Builtin(TK::Int);
        tInt64 = r->FindType(u"Int64"_s);
        tFloat = r->Builtin(TK::Float);
        tBool = r->Builtin(TK::Bool);
        tChar = r->Builtin(TK::Char);
        tStr = r->Builtin(TK::Str);
        tBytes = r->Builtin(TK::Bytes);
        tVariant = r->Builtin(TK::Variant);
        tNil = r->Builtin(TK::Nil);
        tPointer = r->Builtin(TK::Pointer);
        tExc = r->FindType(u"Exception"_s);
    }

    // ---- tokens ----
    const Token& Cur() const { return T[fP]; }
    const Token& Peek(int n = 1) const { return T[std::min(fP + n, T.size() - 1)]; }
    bool Is(Tok k) const { return T[fP].kind == k; }
    bool Accept(Tok k) { if (Is(k)) { ++fP; return true; } return false; }
    [[noreturn]] void Fail(const QString& iMessage) const { throw TCompileError(Cur().pos, iMessage); }
    [[noreturn]] void FailAt(const SourcePos& iPos, const QString& iMessage) const { throw TCompileError(iPos, iMessage); }
    void Expect(Tok k)
    {
        if (!Accept(k))
            Fail(u"%1 expected but %2 found"_s.arg(TokenName(k), Found()));
    }
    QString Found() const
    {
        if (Is(Tok::Ident) || Is(Tok::Int) || Is(Tok::Float))
            return u"'"_s + Cur().text + u"'"_s;
        return TokenName(Cur().kind);
    }
    QString ExpectIdent()
    {
        if (!Is(Tok::Ident))
            Fail(u"Identifier expected but %1 found"_s.arg(Found()));
        return T[fP++].text;
    }

    // ---- symbols ----
    const TSym* Lookup(const QString& iName) const
    {
        const QString key = iName.toUpper();
        if (fLocals) {
            auto it = fLocals->constFind(key);
            if (it != fLocals->cend())
                return &it.value();
        }
        auto it = fGlobals.constFind(key);
        if (it != fGlobals.cend())
            return &it.value();
        if (fDecl)
            if (const TSym* s = fDecl->Find(key))
                return s;
        return fReg ? fReg->Find(key) : nullptr;
    }
    QHash<QString, TSym>& Scope() { return fLocals ? *fLocals : fGlobals; }
    void Declare(const QString& iName, TSym iSym, const SourcePos& iPos)
    {
        const QString key = iName.toUpper();
        if (Scope().contains(key))
            FailAt(iPos, u"Duplicate identifier '%1'"_s.arg(iName));
        iSym.pos = iPos;
        Scope().insert(key, std::move(iSym));
    }
    [[noreturn]] void Unknown(const QString& iName, const SourcePos& iPos) const
    {
        if (TRegistry::IsUnavailableImport(iName.toUpper()))
            FailAt(iPos, u"'%1' belongs to the window, COM, data-access or library-call imports, which scripts of this system cannot use"_s.arg(iName));
        FailAt(iPos, u"Unknown identifier '%1'"_s.arg(iName));
    }

    // ---- code ----
    void Emit(Op op, std::int32_t a = 0, int delta = 0, std::uint8_t x = 0, std::uint16_t y = 0)
    {
        fFn->code.push_back(TIns{op, x, y, a});
        fFn->pos.push_back(fAt.line > 0 ? fAt : (fP < T.size() ? T[fP > 0 ? fP - 1 : 0].pos : SourcePos{}));
        fAt = SourcePos{};
        fDepth += delta;
        if (fDepth > fFn->maxStack)
            fFn->maxStack = fDepth;
    }
    // Emits with the position a fault there should report (operator, routine name, keyword).
    void EmitAt(const SourcePos& at, Op op, std::int32_t a = 0, int delta = 0, std::uint8_t x = 0, std::uint16_t y = 0)
    {
        fAt = at;
        Emit(op, a, delta, x, y);
    }
    int Here() const { return int(fFn->code.size()); }
    int EmitJump(Op op, int delta) { Emit(op, -1, delta); return Here() - 1; }
    void Patch(int at, int target) { fFn->code[at].a = target; }
    void PatchHere(int at) { Patch(at, Here()); }
    int Const(const Value& v)
    {
        fFn->consts.push_back(v);
        return int(fFn->consts.size() - 1);
    }
    void PushConst(const TType* t, const Value& v)
    {
        if (v.t == Tag::Int && v.i >= INT32_MIN && v.i <= INT32_MAX && t->kind == TK::Int)
            Emit(PUSHI, std::int32_t(v.i), 1);
        else
            Emit(PUSHK, Const(v), 1);
    }
    int TypeRef(const TType* t)
    {
        fProg->typeRefs.push_back(t);
        return int(fProg->typeRefs.size() - 1);
    }
    int ClassRef(const TClassInfo* c)
    {
        fProg->classRefs.push_back(c);
        return int(fProg->classRefs.size() - 1);
    }
    int HostRef(const THostRoutine* h)
    {
        for (size_t i = 0; i < fProg->hosts.size(); ++i)
            if (fProg->hosts[i] == h)
                return int(i);
        fProg->hosts.push_back(h);
        return int(fProg->hosts.size() - 1);
    }
    int NewTemp() { return fFn->nlocals++; }

    // ---- types ----
    TType* NewType(TK k, const QString& name = {})
    {
        return fDecl ? fDecl->Types()->New(k, name) : fProg->types->New(k, name);
    }
    static bool SameType(const TType* a, const TType* b)
    {
        if (a == b)
            return true;
        if (a->kind != b->kind)
            return false;
        switch (a->kind) {
        case TK::Int: return a->width == b->width;
        case TK::Float: case TK::Bool: case TK::Char: case TK::Str: case TK::Bytes: case TK::Variant: case TK::Pointer:
            return true;
        case TK::DArray: case TK::Set: return SameType(a->elem, b->elem);
        case TK::Intf: return a->intf == b->intf;
        case TK::Class: return a->cls == b->cls;
        default: return false;
        }
    }
    const TType* ParseType(const QString& iName = {});
    std::int64_t OrdinalLow(const TType* t) const { return t->kind == TK::Enum ? 0 : t->lo; }

    // ---- constant expressions ----
    struct CVal { const TType* t; Value v; };
    CVal ConstExpr();
    CVal ConstSimple();
    CVal ConstTerm();
    CVal ConstFactor();

    // ---- declarations ----
    void ParseProgram();
    void ParseDecls(bool iInRoutine);
    void ParseConstSection();
    void ParseTypeSection();
    void PushTypedConstant(const TType* t);
    void ParseVarSection(bool iGlobal);
    void ParseRoutine();
    std::vector<TParam> ParseParams();
    TSignature ParseHeadingRest(bool iFunction);
    void InitVar(int iSlot, const TType* t, bool iGlobal);

    // ---- statements ----
    void Block();
    void Statement();
    void StatementList(Tok iEnd1, Tok iEnd2 = Tok::End, Tok iEnd3 = Tok::End);
    bool LooksLikeAssignment() const;
    void Assignment();
    void IfStmt();
    void WhileStmt();
    void RepeatStmt();
    void ForStmt();
    void CaseStmt();
    void TryStmt();
    void RaiseStmt();
    void WithStmt();
    void JumpOut(int iAction, int iTryLevel);
    void BreakContinue(int iAction);
    void ExitStmt();

    // ---- expressions ----
    const TType* Expr();
    const TType* Simple();
    const TType* Term();
    const TType* Factor();
    const TType* Binary(Tok op, const TType* l, int lAt);
    const TType* ProbeExpr();
    void Coerce(const TType* from, const TType* to, const SourcePos& pos);
    int Score(const TType* from, const TType* to) const;
    const TType* ValueDesignator();
    const TType* Selectors(const TType* t);
    const TType* IdentValue(const QString& name, const SourcePos& pos);
    TTarget RefDesignator();
    void MaterializeRef(TTarget& t);
    void StoreTarget(const TTarget& t);
    void LoadTarget(TTarget t);
    TTarget SelectTarget(TTarget t);
    const TType* CallRoutine(const TSym& s, const QString& name, const SourcePos& pos, bool iWantValue);
    const TType* CallHostMethod(const THostRoutine* m, const SourcePos& pos);
    std::vector<std::pair<size_t, size_t>> ArgRanges();
    void CompileArg(const TParam& p, std::pair<size_t, size_t> range);
    const TType* Intrinsic(const QString& upper, const SourcePos& pos, bool& handled);
    const TType* SetLiteral();
    const TType* TypeCast(const TType* to, const SourcePos& pos);
    bool TryProcValue(const TType* target);
    TFunction* Fn() { return fFn; }
    int EmitJumpFin(int slot, int code) { Emit(FINCODE, -1, 0, std::uint8_t(code), std::uint16_t(slot)); return Here() - 1; }
    void ExitThroughTries();
    bool TryHasFinally() const;
    int CondJump(int condStart, bool jumpIfTrue);
    void ShortCircuit(Op iJump, const TType* (Impl::*iOperand)());
    void JumpThroughTries(int iAction, int iLevel);
    QString TypeName(const TType* t) const;

    // ---- entry points ----
    std::shared_ptr<TProgram> Compile(const QStringList& files);
    const TType* TypeText(const QString& name) { fProg = nullptr; const TType* t = ParseType(name); Expect(Tok::End); return t; }
    std::pair<QString, TSignature> HeadingText();

    const std::vector<Token>& T;
    size_t fP = 0;
    std::shared_ptr<const TRegistry> fReg;
    TRegistry* fDecl = nullptr;
    std::shared_ptr<TProgram> fProg;
    QHash<QString, TSym> fGlobals;
    QHash<QString, TSym>* fLocals = nullptr;
    TFunction* fFn = nullptr;
    int fFnIndex = 0;
    int fDepth = 0;
    int fResultSlot = -1;
    const TType* fResultType = nullptr;
    QString fRoutineName;
    std::vector<TLoop> fLoops;
    std::vector<TTry> fTries;
    std::vector<TWith> fWiths;
    std::vector<std::shared_ptr<TSignature>> fSigs;   // script functions' signatures by index
    int fNextPendingCode = 1;
    SourcePos fAt;
    int fLocalLoadAt = -1;
    // Statements and expressions nest by recursion here; a bound keeps absurd nesting in a
    // script from exhausting the program's stack.
    int fNest = 0;
    struct TNestGuard {
        explicit TNestGuard(Impl* iImpl) : impl(iImpl)
        {
            if (++impl->fNest > 400)
                impl->Fail(u"Statements or expressions nested too deeply"_s);
        }
        ~TNestGuard() { --impl->fNest; }
        Impl* impl;
    };      // where the last load of a local variable's value was emitted
    const TType *tInt, *tInt64, *tFloat, *tBool, *tChar, *tStr, *tBytes, *tVariant, *tNil, *tPointer, *tExc;
};

// ================= types =================

const TType* Impl::ParseType(const QString& iName)
{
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
                if (hi.v.i < lo.v.i || hi.v.i - lo.v.i >= (1 << 24))
                    FailAt(pos, u"Invalid array bounds"_s);
                dims.push_back({lo.v.i, hi.v.i});
            } while (Accept(Tok::Comma));
            Expect(Tok::RBrack);
            Expect(Tok::kOf);
            const TType* elem = ParseType();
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
            for (const QString& n : names) {
                if (t->FieldIndex(n) >= 0)
                    FailAt(pos, u"Duplicate identifier '%1'"_s.arg(n));
                t->fields.push_back({n, ft});
            }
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
        ++fP;
        TType* t = NewType(TK::Proc, iName);
        t->sig = std::make_shared<TSignature>(ParseHeadingRest(isFunc));
        if (Accept(Tok::kOf))
            ExpectIdent();  // "of object": script routines serve either way
        return t;
    }
    if (Accept(Tok::Caret)) {
        ExpectIdent();
        return tPointer;
    }
    if (Is(Tok::kInterface) || Is(Tok::kClass))
        Fail(u"Scripts cannot declare classes or interfaces; use those the program declares"_s);
    if (Is(Tok::Ident) && Peek().kind != Tok::DotDot) {
        const QString n = ExpectIdent();
        const TSym* s = Lookup(n);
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
    if (lo.t->kind == TK::Enum)
        return lo.t;
    TType* t = NewType(lo.t->kind, iName);
    *t = *lo.t;
    t->name = iName;
    t->lo = lo.v.i;
    t->hi = hi.v.i;
    if (t->kind == TK::Int)
        t->width = (lo.v.i >= 0 && hi.v.i <= 255) ? TWidth::U8 : TWidth::I32;
    return t;
}

// ================= constant expressions =================

Impl::CVal Impl::ConstExpr()
{
    CVal l = ConstSimple();
    static const Tok rel[] = {Tok::Eq, Tok::Ne, Tok::Lt, Tok::Le, Tok::Gt, Tok::Ge};
    for (Tok r : rel)
        if (Accept(r)) {
            CVal rv = ConstSimple();
            double a = l.v.t == Tag::Float ? l.v.f : double(l.v.i), b = rv.v.t == Tag::Float ? rv.v.f : double(rv.v.i);
            int c = 0;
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
    CVal l = ConstTerm();
    for (;;) {
        const SourcePos pos = Cur().pos;
        if (Accept(Tok::Plus)) {
            CVal r = ConstTerm();
            if (l.t->kind == TK::Str || l.t->kind == TK::Char) {
                QString a = l.v.t == Tag::Char ? QString(QChar(char16_t(l.v.i))) : StrOf(l.v);
                QString b = r.v.t == Tag::Char ? QString(QChar(char16_t(r.v.i))) : StrOf(r.v);
                l = {tStr, MakeStr(a + b)};
            } else if (l.v.t == Tag::Float || r.v.t == Tag::Float) {
                l = {tFloat, Value::Float((l.v.t == Tag::Float ? l.v.f : l.v.i) + (r.v.t == Tag::Float ? r.v.f : r.v.i))};
            } else if (l.t->kind == TK::Int && r.t->kind == TK::Int) {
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
            const bool flt = l.v.t == Tag::Float || r.v.t == Tag::Float || op == Tok::Slash;
            if (flt) {
                double a = l.v.t == Tag::Float ? l.v.f : l.v.i, b = r.v.t == Tag::Float ? r.v.f : r.v.i;
                if (op == Tok::Star) l = {tFloat, Value::Float(a * b)};
                else if (op == Tok::Slash) l = {tFloat, Value::Float(a / b)};
                else FailAt(pos, u"Type mismatch"_s);
            } else {
                if ((op == Tok::kDiv || op == Tok::kMod) && r.v.i == 0)
                    FailAt(pos, u"Division by zero"_s);
                std::int64_t a = l.v.i, b = r.v.i, v = 0;
                switch (op) {
                case Tok::Star: v = a * b; break;
                case Tok::kDiv: v = a / b; break;
                case Tok::kMod: v = a % b; break;
                case Tok::kAnd: v = a & b; break;
                case Tok::kShl: v = a << (b & 63); break;
                default: v = std::int64_t(std::uint64_t(a) >> (b & 63)); break;
                }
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
    const Token& t = Cur();
    switch (t.kind) {
    case Tok::Int: ++fP; return {t.ival > INT32_MAX || t.ival < INT32_MIN ? tInt64 : tInt, Value::Int(t.ival)};
    case Tok::Float: ++fP; return {tFloat, Value::Float(t.fval)};
    case Tok::Str:
        ++fP;
        if (t.text.size() == 1)
            return {tChar, Value::Char(t.text[0].unicode())};
        return {tStr, MakeStr(t.text)};
    case Tok::Minus: {
        ++fP;
        CVal v = ConstFactor();
        if (v.v.t == Tag::Float) v.v.f = -v.v.f;
        else v.v.i = -v.v.i;
        return v;
    }
    case Tok::Plus: ++fP; return ConstFactor();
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
        if ((u == u"ORD"_s || u == u"CHR"_s || u == u"HIGH"_s || u == u"LOW"_s) && Accept(Tok::LParen)) {
            if (u == u"HIGH"_s || u == u"LOW"_s) {
                const QString tn = ExpectIdent();
                const TSym* s = Lookup(tn);
                Expect(Tok::RParen);
                if (!s || s->kind != TSym::Type)
                    Unknown(tn, pos);
                const TType* ty = s->type;
                std::int64_t lo = ty->kind == TK::Enum ? 0 : ty->lo, hi = ty->kind == TK::Enum ? ty->enumNames.size() - 1 : ty->hi;
                return {ty->kind == TK::SArray ? tInt : ty, Value::Int(u == u"HIGH"_s ? hi : lo)};
            }
            CVal v = ConstExpr();
            Expect(Tok::RParen);
            if (u == u"CHR"_s)
                return {tChar, Value::Char(char16_t(v.v.i))};
            return {tInt, Value::Int(v.v.i)};
        }
        const TSym* s = Lookup(n);
        if (!s)
            Unknown(n, pos);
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
    if (!Accept(Tok::LParen))
        return params;
    if (Accept(Tok::RParen))
        return params;
    do {
        TParamMode mode = TParamMode::Value;
        if (Accept(Tok::kVar)) mode = TParamMode::Var;
        else if (Accept(Tok::kConst)) mode = TParamMode::Const;
        else if (Accept(Tok::kOut)) mode = TParamMode::Out;
        QStringList names{ExpectIdent()};
        while (Accept(Tok::Comma))
            names << ExpectIdent();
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
    while (Accept(Tok::kOverload) || (Is(Tok::Ident) && Cur().text.toUpper() == u"STDCALL"_s && ++fP))
        Accept(Tok::Semi);
    Expect(Tok::End);
    return {name, std::move(sig)};
}

void Impl::InitVar(int iSlot, const TType* t, bool iGlobal)
{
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
            s.kind = fLocals ? TSym::Local : TSym::Global;
            s.type = t;
            s.index = fLocals ? NewTemp() : fProg->nglobals++;
            PushTypedConstant(t);
            Declare(n, s, pos);
            Emit(fLocals ? STL : STG, s.index, -1);
        } else {
            Expect(Tok::Eq);
            CVal v = ConstExpr();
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
    if (t->kind == TK::SArray && Accept(Tok::LParen)) {
        std::int64_t n = 0;
        do {
            PushTypedConstant(t->elem);
            ++n;
        } while (Accept(Tok::Comma));
        Expect(Tok::RParen);
        if (n != t->hi - t->lo + 1)
            FailAt(pos, u"%1 values given for an array of %2"_s.arg(n).arg(t->hi - t->lo + 1));
        Emit(MKARR, 0, -int(n) + 1, 0, std::uint16_t(n));
        return;
    }
    if (t->kind == TK::Record && Accept(Tok::LParen)) {
        std::vector<bool> given(t->fields.size(), false);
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
            Emit(REFL, tmp, 1);
            PushTypedConstant(t->fields[f].type);
            Emit(STFIELD, f, -2);
            if (!Accept(Tok::Semi))
                break;
        }
        Expect(Tok::RParen);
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
        Accept(Tok::kType);
        TSym s;
        s.kind = TSym::Type;
        s.type = ParseType(n);
        Declare(n, s, pos);
        Expect(Tok::Semi);
    }
}

void Impl::ParseVarSection(bool iGlobal)
{
    while (Is(Tok::Ident)) {
        std::vector<std::pair<QString, SourcePos>> names;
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
            init = ConstExpr();
        }
        Expect(Tok::Semi);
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
    for (;;) {
        if (Accept(Tok::kConst))
            ParseConstSection();
        else if (Accept(Tok::kType))
            ParseTypeSection();
        else if (Accept(Tok::kVar))
            ParseVarSection(!iInRoutine);
        else if (Is(Tok::kProcedure) || Is(Tok::kFunction)) {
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
        fProg->funcs.emplace_back();
        index = int(fProg->funcs.size() - 1);
        TFunction& fn = fProg->funcs[index];
        fn.name = name;
        fn.declared = pos;
        fn.nparams = int(sig.params.size());
        fn.params = sig.params;
        if (it == fGlobals.end()) {
            TSym s;
            s.kind = TSym::Routine;
            s.pos = pos;
            fGlobals.insert(key, s);
            it = fGlobals.find(key);
        }
        it->funcs.push_back(index);
        fSigs.resize(fProg->funcs.size());
        fSigs[index] = sigPtr;
        fFn = &fProg->funcs[0];
        fProg->procsByName.insert(key, index);
    }
    if (forward)
        return;

    // Body.
    QHash<QString, TSym> locals;
    fLocals = &locals;
    TFunction* outerFn = fFn;
    const int outerDepth = fDepth;
    fFn = &fProg->funcs[index];
    fFnIndex = index;
    fFn->nlocals = 0;
    fDepth = 0;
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
        locals.insert(u"RESULT"_s, s);
        InitVar(fResultSlot, fResultType, false);
    }
    ParseDecls(true);
    Block();
    Expect(Tok::Semi);
    Emit(RET);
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
            if (TRegistry::IsUnavailableImport(u.toUpper()))
                FailAt(pos, u"Unit '%1' belongs to the window, COM, data-access or library-call imports, which scripts of this system cannot use"_s.arg(u));
            if (!fReg->HasUnit(u))
                FailAt(pos, u"Unknown unit '%1': no plug-in of this system provides it"_s.arg(u));
        } while (Accept(Tok::Comma));
        Expect(Tok::Semi);
    }
    for (;;) {
        ParseDecls(false);
        if (Accept(Tok::kImplementation))
            continue;
        break;
    }
    fFn = &fProg->funcs[0];
    if (Is(Tok::kBegin)) {
        Block();
    } else if (!Accept(Tok::kEnd)) {
        Fail(u"'begin' expected but %1 found"_s.arg(Found()));
    }
    Expect(Tok::Dot);
    Emit(RET);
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
    fProg->funcs.emplace_back();
    fProg->funcs[0].name = u"main"_s;
    fSigs.resize(1);
    fFn = &fProg->funcs[0];
    ParseProgram();
    fProg->funcs[0].defined = true;
    return fProg;
}


// ================= statements =================

// The jump after a condition compiled from condStart: when the condition is an integer
// comparison of a local with a constant or another local, one compare-and-branch instruction.
int Impl::CondJump(int condStart, bool jumpIfTrue)
{
    if (Here() == condStart + 3) {
        TIns& a = fFn->code[condStart];
        const TIns& b = fFn->code[condStart + 1];
        const TIns& c = fFn->code[condStart + 2];
        if (a.op == LDL && a.a < 65536 && (b.op == PUSHI || b.op == LDL) && c.op >= EQI && c.op <= GEI) {
            const std::uint8_t x = std::uint8_t((c.op - EQI) | (jumpIfTrue ? 8 : 0) | (b.op == LDL ? 16 : 0));
            const std::int32_t right = b.a;
            const SourcePos pos = fFn->pos[condStart + 2];
            a = TIns{JCMPI, x, std::uint16_t(a.a), -1};
            fFn->code[condStart + 1] = TIns{NOP, 0, 0, right};
            fFn->code.pop_back();
            fFn->pos.pop_back();
            fFn->pos[condStart] = pos;
            fDepth -= 1;
            return condStart;
        }
    }
    return EmitJump(jumpIfTrue ? JT : JF, -1);
}

void Impl::Block()
{
    Expect(Tok::kBegin);
    StatementList(Tok::kEnd);
    Expect(Tok::kEnd);
}

void Impl::StatementList(Tok iEnd1, Tok iEnd2, Tok iEnd3)
{
    for (;;) {
        if (Is(iEnd1) || Is(iEnd2) || Is(iEnd3))
            return;
        Statement();
        if (!Accept(Tok::Semi)) {
            if (!(Is(iEnd1) || Is(iEnd2) || Is(iEnd3)))
                Fail(u"';' expected but %1 found"_s.arg(Found()));
            return;
        }
    }
}

bool Impl::LooksLikeAssignment() const
{
    int depth = 0;
    for (size_t i = fP; i < T.size(); ++i) {
        switch (T[i].kind) {
        case Tok::LParen: case Tok::LBrack: ++depth; break;
        case Tok::RParen: case Tok::RBrack: if (--depth < 0) return false; break;
        case Tok::Assign: if (depth == 0) return true; break;
        case Tok::Semi: case Tok::kEnd: case Tok::kElse: case Tok::kUntil: case Tok::kExcept: case Tok::kFinally:
        case Tok::End: case Tok::kDo: case Tok::kThen: case Tok::kOf: case Tok::kBegin:
            if (depth == 0) return false;
            break;
        default: break;
        }
    }
    return false;
}

void Impl::Statement()
{
    const TNestGuard guard(this);
    const SourcePos pos = Cur().pos;
    switch (Cur().kind) {
    case Tok::kBegin: Block(); return;
    case Tok::kIf: IfStmt(); return;
    case Tok::kWhile: WhileStmt(); return;
    case Tok::kRepeat: RepeatStmt(); return;
    case Tok::kFor: ForStmt(); return;
    case Tok::kCase: CaseStmt(); return;
    case Tok::kTry: TryStmt(); return;
    case Tok::kRaise: RaiseStmt(); return;
    case Tok::kWith: WithStmt(); return;
    case Tok::kBreak: ++fP; BreakContinue(0); return;
    case Tok::kContinue: ++fP; BreakContinue(1); return;
    case Tok::kExit: ++fP; ExitStmt(); return;
    case Tok::Semi: case Tok::kEnd: case Tok::kElse: case Tok::kUntil: case Tok::kExcept: case Tok::kFinally:
        return;
    case Tok::Ident: case Tok::LParen:
        if (LooksLikeAssignment()) {
            Assignment();
            return;
        } else {
            const int depth = fDepth;
            const TType* t = ValueDesignator();
            if (t->kind == TK::Proc && fDepth == depth + 1 && t->sig && t->sig->params.empty()) {
                Emit(CALLP, 0, -1, 0, 0);
                t = t->sig->result ? t->sig->result : nullptr;
                if (t)
                    fDepth += 1;
            }
            if (fDepth > depth)
                Emit(POP, 0, -1);
            (void)pos;
            return;
        }
    default:
        Fail(u"Statement expected but %1 found"_s.arg(Found()));
    }
}

void Impl::Assignment()
{
    TTarget tg = RefDesignator();
    Expect(Tok::Assign);
    const SourcePos pos = Cur().pos;
    const int exprAt = Here();
    if (!(tg.type->kind == TK::Proc && TryProcValue(tg.type))) {
        const TType* t = Expr();
        Coerce(t, tg.type, pos);
    }
    // "i := i + k" and "i := i - k" on a local integer: add in place.
    if (tg.k == TLocal && !tg.byRef && tg.type->kind == TK::Int && Here() == exprAt + 3) {
        const TIns& a = fFn->code[exprAt];
        const TIns& b = fFn->code[exprAt + 1];
        const TIns& c = fFn->code[exprAt + 2];
        if (a.op == LDL && a.a == tg.slot && b.op == PUSHI && b.a >= -32767 && b.a <= 32767 && (c.op == ADDI || c.op == SUBI) &&
            (c.x == std::uint8_t(tg.type->width) || tg.type->width == TWidth::I64 || c.x == std::uint8_t(TWidth::I32))) {
            const int delta = c.op == ADDI ? b.a : -b.a;
            const std::uint8_t width = std::uint8_t(tg.type->width);
            fFn->code.resize(std::size_t(exprAt));
            fFn->pos.resize(std::size_t(exprAt));
            fDepth -= 1;
            Emit(ADDLI, tg.slot, 0, width, std::uint16_t(std::int16_t(delta)));
            return;
        }
    }
    StoreTarget(tg);
}

void Impl::IfStmt()
{
    ++fP;
    const SourcePos pos = Cur().pos;
    const int condStart = Here();
    Coerce(Expr(), tBool, pos);
    Expect(Tok::kThen);
    const int jf = CondJump(condStart, false);
    Statement();
    if (Accept(Tok::kElse)) {
        const int jend = EmitJump(JMP, 0);
        PatchHere(jf);
        Statement();
        PatchHere(jend);
    } else
        PatchHere(jf);
}

void Impl::WhileStmt()
{
    ++fP;
    const int top = Here();
    const SourcePos pos = Cur().pos;
    Coerce(Expr(), tBool, pos);
    Expect(Tok::kDo);
    const int jf = CondJump(top, false);
    fLoops.push_back({{}, {}, int(fTries.size())});
    Statement();
    Emit(JMP, top);
    PatchHere(jf);
    for (int b : fLoops.back().breaks) PatchHere(b);
    for (int c : fLoops.back().continues) Patch(c, top);
    fLoops.pop_back();
}

void Impl::RepeatStmt()
{
    ++fP;
    const int top = Here();
    fLoops.push_back({{}, {}, int(fTries.size())});
    StatementList(Tok::kUntil);
    Expect(Tok::kUntil);
    const int cont = Here();
    const SourcePos pos = Cur().pos;
    Coerce(Expr(), tBool, pos);
    Patch(CondJump(cont, false), top);
    for (int b : fLoops.back().breaks) PatchHere(b);
    for (int c : fLoops.back().continues) Patch(c, cont);
    fLoops.pop_back();
}

void Impl::ForStmt()
{
    ++fP;
    const SourcePos pos = Cur().pos;
    const QString name = ExpectIdent();
    const TSym* s = Lookup(name);
    if (!s)
        Unknown(name, pos);
    if ((s->kind != TSym::Local && s->kind != TSym::Global) || s->byRef || !s->type->IsOrdinal())
        FailAt(pos, u"For loop variable must be a simple ordinal variable"_s);
    const bool global = s->kind == TSym::Global;
    const int var = s->index;
    const TType* vt = s->type;
    Expect(Tok::Assign);
    Coerce(Expr(), vt, pos);
    Emit(global ? STG : STL, var, -1);
    const bool down = Is(Tok::kDownto);
    if (!Accept(Tok::kTo) && !Accept(Tok::kDownto))
        Fail(u"'to' expected but %1 found"_s.arg(Found()));
    const int limit = NewTemp();
    Coerce(Expr(), vt, pos);
    Emit(STL, limit, -1);
    Expect(Tok::kDo);
    const int check = Here();
    Emit(global ? LDG : LDL, var, 1);
    Emit(LDL, limit, 1);
    Emit(down ? LTI : GTI, 0, -1);
    const int skip = CondJump(check, true);
    const int top = Here();
    fLoops.push_back({{}, {}, int(fTries.size())});
    Statement();
    const int cont = Here();
    Emit(global ? LDG : LDL, var, 1);
    Emit(LDL, limit, 1);
    Emit(EQI, 0, -1);
    const int done = CondJump(cont, true);
    if (global) {
        Emit(LDG, var, 1);
        Emit(PUSHI, down ? -1 : 1, 1);
        Emit(ADDI, 0, -1, std::uint8_t(TWidth::I64));
        Emit(STG, var, -1);
    } else
        Emit(ADDLI, var, 0, std::uint8_t(TWidth::I64), std::uint16_t(std::int16_t(down ? -1 : 1)));
    Emit(JMP, top);
    PatchHere(skip);
    PatchHere(done);
    for (int b : fLoops.back().breaks) PatchHere(b);
    for (int c : fLoops.back().continues) Patch(c, cont);
    fLoops.pop_back();
}

void Impl::CaseStmt()
{
    ++fP;
    const SourcePos pos = Cur().pos;
    const TType* st = Expr();
    const bool isStr = st->kind == TK::Str;
    if (!st->IsOrdinal() && !isStr)
        FailAt(pos, u"Ordinal or string expression expected"_s);
    const int sel = NewTemp();
    Emit(STL, sel, -1);
    Expect(Tok::kOf);
    std::vector<int> ends;
    while (!Is(Tok::kElse) && !Is(Tok::kEnd)) {
        std::vector<int> toBody;
        do {
            const SourcePos lp = Cur().pos;
            CVal lo = ConstExpr();
            auto pushLabel = [&](const CVal& v) {
                if (isStr) {
                    const Value sv = v.v.t == Tag::Char ? MakeStr(QString(QChar(char16_t(v.v.i)))) : v.v;
                    if (sv.t != Tag::Str)
                        FailAt(lp, u"String constant expected"_s);
                    Emit(PUSHK, Const(sv), 1);
                } else {
                    if (!v.t->IsOrdinal())
                        FailAt(lp, u"Ordinal constant expected"_s);
                    Emit(PUSHK, Const(Value::Int(v.v.i)), 1);
                }
            };
            if (Accept(Tok::DotDot)) {
                CVal hi = ConstExpr();
                if (isStr)
                    FailAt(lp, u"Ranges need ordinal labels"_s);
                Emit(LDL, sel, 1);
                pushLabel(lo);
                Emit(GEI, 0, -1);
                const int skip = EmitJump(JF, -1);
                Emit(LDL, sel, 1);
                pushLabel(hi);
                Emit(LEI, 0, -1);
                toBody.push_back(EmitJump(JT, -1));
                PatchHere(skip);
            } else {
                Emit(LDL, sel, 1);
                pushLabel(lo);
                Emit(isStr ? EQS : EQI, 0, -1);
                toBody.push_back(EmitJump(JT, -1));
            }
        } while (Accept(Tok::Comma));
        Expect(Tok::Colon);
        const int next = EmitJump(JMP, 0);
        for (int j : toBody) PatchHere(j);
        Statement();
        ends.push_back(EmitJump(JMP, 0));
        PatchHere(next);
        if (!Accept(Tok::Semi))
            break;
    }
    if (Accept(Tok::kElse))
        StatementList(Tok::kEnd);
    Expect(Tok::kEnd);
    for (int j : ends) PatchHere(j);
}

// Whether the try at the current token ends in finally (true) or except: break, continue and
// exit inside the body need to know before the body is compiled.
bool Impl::TryHasFinally() const
{
    int depth = 0;
    for (size_t i = fP; i < T.size(); ++i) {
        switch (T[i].kind) {
        case Tok::kBegin: case Tok::kTry: case Tok::kCase: case Tok::kRecord: ++depth; break;
        case Tok::kEnd: --depth; break;
        case Tok::kExcept: if (depth == 0) return false; break;
        case Tok::kFinally: if (depth == 0) return true; break;
        case Tok::End: return false;
        default: break;
        }
        if (depth < 0)
            return false;
    }
    return false;
}

void Impl::TryStmt()
{
    ++fP;
    const int slot = NewTemp();
    const int tryAt = Here();
    const bool isFinally = TryHasFinally();
    Emit(TRY, -1, 0, isFinally ? 1 : 0, std::uint16_t(slot));
    fTries.push_back({isFinally ? 1 : 0, slot, {}, {}});
    StatementList(Tok::kExcept, Tok::kFinally);
    if (Accept(Tok::kExcept)) {
        fTries.pop_back();
        Emit(ENDTRY);
        const int jend = EmitJump(JMP, 0);
        Patch(tryAt, Here());
        fTries.push_back({2, -1, {}, {}});
        std::vector<int> handled;
        if (Is(Tok::kOn)) {
            while (Accept(Tok::kOn)) {
                const SourcePos pos = Cur().pos;
                QString var;
                if (Peek().kind == Tok::Colon) {
                    var = ExpectIdent();
                    Expect(Tok::Colon);
                }
                const QString cn = ExpectIdent();
                const TSym* cs = Lookup(cn);
                if (!cs || cs->kind != TSym::Type || cs->type->kind != TK::Class)
                    FailAt(pos, u"Exception class expected but '%1' found"_s.arg(cn));
                const TType* ct = cs->type;
                Expect(Tok::kDo);
                Emit(LDEXC, 0, 1);
                Emit(EXCIS, ClassRef(ct->cls), 0);
                const int next = EmitJump(JF, -1);
                const QString key = var.toUpper();
                std::optional<TSym> shadowed;
                if (!var.isEmpty()) {
                    if (Scope().contains(key))
                        shadowed = Scope().take(key);
                    TSym s;
                    s.kind = TSym::Local;
                    s.type = ct;
                    s.index = NewTemp();
                    Scope().insert(key, s);
                    Emit(LDEXC, 0, 1);
                    Emit(STL, s.index, -1);
                }
                Statement();
                if (!var.isEmpty()) {
                    Scope().remove(key);
                    if (shadowed)
                        Scope().insert(key, *shadowed);
                }
                handled.push_back(EmitJump(JMP, 0));
                PatchHere(next);
                Accept(Tok::Semi);
            }
            if (Accept(Tok::kElse)) {
                StatementList(Tok::kEnd);
                handled.push_back(EmitJump(JMP, 0));
            }
            Emit(RERAISE);
        } else {
            StatementList(Tok::kEnd);
        }
        for (int h : handled) PatchHere(h);
        Emit(ENDEXCEPT);
        fTries.pop_back();
        Expect(Tok::kEnd);
        PatchHere(jend);
        return;
    }
    Expect(Tok::kFinally);
    TTry ctx = std::move(fTries.back());
    fTries.pop_back();
    Emit(ENDTRY);
    Emit(PUSHI, 0, 1);
    Emit(STL, slot, -1);
    Patch(tryAt, Here());
    Fn()->code[tryAt].x = 1;
    for (int j : ctx.toFinally) PatchHere(j);
    StatementList(Tok::kEnd);
    Expect(Tok::kEnd);
    Emit(ENDFIN, 0, 0, 0, std::uint16_t(slot));
    if (!ctx.pending.empty()) {
        std::vector<std::pair<int, TPending>> dispatch;
        for (const TPending& p : ctx.pending)
            dispatch.push_back({EmitJumpFin(slot, p.code), p});
        const int after = EmitJump(JMP, 0);
        for (auto& [at, p] : dispatch) {
            PatchHere(at);
            if (p.action == 2)
                ExitThroughTries();
            else
                BreakContinue(p.action);
        }
        PatchHere(after);
    }
}

void Impl::RaiseStmt()
{
    const SourcePos kw = Cur().pos;
    ++fP;
    if (Is(Tok::Semi) || Is(Tok::kEnd) || Is(Tok::kElse) || Is(Tok::kUntil)) {
        bool inHandler = false;
        for (const TTry& t : fTries)
            inHandler |= t.kind == 2;
        if (!inHandler)
            Fail(u"'raise' without an exception is allowed only inside an exception handler"_s);
        Emit(LDEXC, 0, 1);
        EmitAt(kw, RAISE, 0, -1, 1);
        return;
    }
    const SourcePos pos = Cur().pos;
    const TType* t = Expr();
    if (t->kind != TK::Class)
        FailAt(pos, u"Exception object expected"_s);
    EmitAt(kw, RAISE, 0, -1);
}

void Impl::WithStmt()
{
    ++fP;
    size_t pushed = 0;
    do {
        const SourcePos pos = Cur().pos;
        TTarget tg = RefDesignator();
        if (tg.type->kind != TK::Record)
            FailAt(pos, u"Record expected in 'with'"_s);
        MaterializeRef(tg);
        const int slot = NewTemp();
        Emit(STL, slot, -1);
        fWiths.push_back({slot, tg.type});
        ++pushed;
    } while (Accept(Tok::Comma));
    Expect(Tok::kDo);
    Statement();
    fWiths.resize(fWiths.size() - pushed);
}

void Impl::BreakContinue(int iAction)
{
    if (fLoops.empty())
        Fail(iAction == 0 ? u"'break' outside a loop"_s : u"'continue' outside a loop"_s);
    JumpThroughTries(iAction, fLoops.back().tries);
}

// Leaves the try blocks entered since iLevel: handlers are dropped; the first finally met
// runs first, and the jump (0 break, 1 continue, 2 exit) is made again after it.
void Impl::JumpThroughTries(int iAction, int iLevel)
{
    for (int i = int(fTries.size()) - 1; i >= iLevel; --i) {
        TTry& t = fTries[i];
        if (t.kind == 0)
            Emit(ENDTRY);
        else if (t.kind == 2)
            Emit(ENDEXCEPT);
        else {
            const int code = int(t.pending.size()) + 1;
            Emit(PUSHI, code, 1);
            Emit(STL, t.stateSlot, -1);
            Emit(ENDTRY);
            t.toFinally.push_back(EmitJump(JMP, 0));
            t.pending.push_back({code, iAction, int(fLoops.size()) - 1});
            return;
        }
    }
    if (iAction == 0)
        fLoops.back().breaks.push_back(EmitJump(JMP, 0));
    else if (iAction == 1)
        fLoops.back().continues.push_back(EmitJump(JMP, 0));
    else
        Emit(RET);
}

void Impl::ExitStmt()
{
    if (Accept(Tok::LParen)) {
        const SourcePos pos = Cur().pos;
        if (!fResultType)
            Fail(u"Exit with a value is allowed only in a function"_s);
        Coerce(Expr(), fResultType, pos);
        Emit(STL, fResultSlot, -1);
        Expect(Tok::RParen);
    }
    ExitThroughTries();
}

void Impl::ExitThroughTries()
{
    JumpThroughTries(2, 0);
}

// ================= expressions =================

QString Impl::TypeName(const TType* t) const
{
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

static TWidth ResultWidth(const TType* l, const TType* r)
{
    if (l->width == TWidth::I64 || r->width == TWidth::I64)
        return TWidth::I64;
    const bool lu = IsUnsigned(l->width), ru = IsUnsigned(r->width);
    const bool l32 = l->width == TWidth::U32, r32 = r->width == TWidth::U32;
    if (lu && ru && (l32 || r32))
        return TWidth::U32;
    if ((l32 && !ru) || (r32 && !lu))
        return TWidth::I64;
    return TWidth::I32;
}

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
        if (to->kind == TK::Proc && from->kind == TK::Proc && from->sig && to->sig &&
            from->sig->params.size() == to->sig->params.size() && bool(from->sig->result) == bool(to->sig->result))
            return 1;
        return -1;
    case TK::Set:
        return from->kind == TK::Set && (!from->elem || !to->elem || from->elem == to->elem ||
                                        (from->elem->kind == to->elem->kind && from->elem->kind != TK::Enum)) ? 1 : -1;
    default: return -1;
    }
}

void Impl::Coerce(const TType* from, const TType* to, const SourcePos& pos)
{
    if (to->kind == TK::Void || from->kind == TK::Void) {
        if (from->kind == TK::Void)
            FailAt(pos, u"Expression has no value"_s);
    }
    if (Score(from, to) < 0)
        FailAt(pos, u"Incompatible types: '%1' and '%2'"_s.arg(TypeName(to), TypeName(from)));
    if (from->kind == TK::Variant && to->kind != TK::Variant) {
        Emit(FROMVAR, 0, 0, std::uint8_t(to->kind));
        if (to->kind == TK::Int && to->width != TWidth::I64)
            Emit(NARROW, 0, 0, std::uint8_t(to->width));
        return;
    }
    switch (to->kind) {
    case TK::Int:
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
        if (from->kind == TK::Char) { Emit(CHR2S); Emit(S2B); }
        else if (from->kind == TK::Str) Emit(S2B);
        return;
    case TK::Intf: case TK::Proc: case TK::Class: case TK::Pointer: case TK::DArray:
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

const TType* Impl::ProbeExpr()
{
    const size_t p = fP, code = fFn->code.size(), consts = fFn->consts.size();
    const int depth = fDepth, maxStack = fFn->maxStack, nlocals = fFn->nlocals;
    const size_t typeRefs = fProg->typeRefs.size(), classRefs = fProg->classRefs.size(), hosts = fProg->hosts.size();
    const TType* t = nullptr;
    try {
        t = Expr();
    } catch (const TCompileError&) {
        t = nullptr;
    }
    fP = p;
    fFn->code.resize(code);
    fFn->pos.resize(code);
    fFn->consts.resize(consts);
    fDepth = depth;
    fFn->maxStack = maxStack;
    fFn->nlocals = nlocals;
    fProg->typeRefs.resize(typeRefs);
    fProg->classRefs.resize(classRefs);
    fProg->hosts.resize(hosts);
    return t;
}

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
    Emit(DUP, 0, 1);
    const int j = EmitJump(iJump, -1);
    Emit(POP, 0, -1);
    Coerce((this->*iOperand)(), tBool, pos);
    PatchHere(j);
}

const TType* Impl::Simple()
{
    const int lAt = Here();
    const TType* l = Term();
    for (;;) {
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

const TType* Impl::Binary(Tok op, const TType* l, int lAt)
{
    const SourcePos pos = Cur().pos;
    ++fP;
    const TType* r = (op == Tok::Plus || op == Tok::Minus || op == Tok::kOr || op == Tok::kXor) ? Term()
                   : (op == Tok::Star || op == Tok::Slash || op == Tok::kDiv || op == Tok::kMod || op == Tok::kAnd || op == Tok::kShl || op == Tok::kShr) ? Factor()
                   : Simple();
    auto mismatch = [&]() -> const TType* {
        FailAt(pos, u"Incompatible types: '%1' and '%2'"_s.arg(TypeName(l), TypeName(r)));
    };
    const bool rel = op == Tok::Eq || op == Tok::Ne || op == Tok::Lt || op == Tok::Le || op == Tok::Gt || op == Tok::Ge;
    auto relOp = [&](Op base) { return Op(base + (op == Tok::Eq ? 0 : op == Tok::Ne ? 1 : op == Tok::Lt ? 2 : op == Tok::Le ? 3 : op == Tok::Gt ? 4 : 5)); };

    if (op == Tok::kIn) {
        if (r->kind != TK::Set || !l->IsOrdinal())
            return mismatch();
        EmitAt(pos, SETIN, 0, -1);
        return tBool;
    }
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
        if (rel && l->kind == TK::Char && r->kind == TK::Char) { EmitAt(pos, relOp(EQI), 0, -1); return tBool; }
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
        case Tok::Plus: EmitAt(pos, SETUNION, 0, -1); return l->elem ? l : r;
        case Tok::Minus: EmitAt(pos, SETDIFF, 0, -1); return l->elem ? l : r;
        case Tok::Star: EmitAt(pos, SETINTER, 0, -1); return l->elem ? l : r;
        case Tok::Eq: EmitAt(pos, SETEQ, 0, -1); return tBool;
        case Tok::Ne: EmitAt(pos, SETEQ, 0, -1); EmitAt(pos, NOTB); return tBool;
        case Tok::Le: EmitAt(pos, SETLE, 0, -1, 0); return tBool;
        case Tok::Ge: EmitAt(pos, SETLE, 0, -1, 1); return tBool;
        default: return mismatch();
        }
    }
    const auto isRefKind = [](const TType* t) {
        return t->kind == TK::Intf || t->kind == TK::Nil || t->kind == TK::Proc || t->kind == TK::Class || t->kind == TK::Pointer || t->kind == TK::DArray;
    };
    if (isRefKind(l) && isRefKind(r) && (op == Tok::Eq || op == Tok::Ne)) {
        EmitAt(pos, op == Tok::Eq ? EQO : NEO, 0, -1);
        return tBool;
    }
    return mismatch();
}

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
    st->elem = elem;
    st->lo = 0;
    st->hi = 255;
    return st;
}

const TType* Impl::Factor()
{
    const Token& t = Cur();
    const SourcePos pos = t.pos;
    switch (t.kind) {
    case Tok::Int:
        ++fP;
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

const TType* Impl::IdentValue(const QString& name, const SourcePos& pos)
{
    const QString upper = name.toUpper();
    for (auto w = fWiths.rbegin(); w != fWiths.rend(); ++w) {
        const int f = w->type->FieldIndex(name);
        if (f >= 0) {
            Emit(LDLR, w->slot, 1);
            Emit(FIELD, f);
            return w->type->fields[f].type;
        }
    }
    const TSym* s = Lookup(name);
    const bool scriptSym = s && (s->kind == TSym::Local || s->kind == TSym::Global ||
                                 (fLocals && fLocals->contains(upper)) || fGlobals.contains(upper));
    if (!scriptSym) {
        bool handled = false;
        const TType* r = Intrinsic(upper, pos, handled);
        if (handled)
            return r;
    }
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
        return CallRoutine(*s, name, pos, true);
    case TSym::Type: {
        const TType* ty = s->type;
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

const TType* Impl::TypeCast(const TType* to, const SourcePos& pos)
{
    Expect(Tok::LParen);
    const TType* from = Expr();
    Expect(Tok::RParen);
    if (to->IsOrdinal() && (from->IsOrdinal() || from->kind == TK::Variant)) {
        if (from->kind == TK::Variant)
            Emit(FROMVAR, 0, 0, std::uint8_t(TK::Int));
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

const TType* Impl::Selectors(const TType* t)
{
    for (;;) {
        const SourcePos pos = Cur().pos;
        if (Is(Tok::Dot)) {
            ++fP;
            const SourcePos namePos = Cur().pos;
            const QString n = ExpectIdent();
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

void Impl::CompileArg(const TParam& p, std::pair<size_t, size_t> range)
{
    fP = range.first;
    const SourcePos pos = Cur().pos;
    if (p.ByRef()) {
        if (!Is(Tok::Ident))
            Fail(u"Variable required"_s);
        TTarget tg = RefDesignator();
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
        Emit(MKARR, 0, -n + 1, 0, std::uint16_t(n));
    } else if (p.type->kind == TK::ConstArray && Is(Tok::LBrack)) {
        ++fP;
        int n = 0;
        if (!Is(Tok::RBrack)) {
            do {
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
    if (fP != range.second)
        Fail(u"')' expected but %1 found"_s.arg(Found()));
}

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
    if (cands.size() > 1) {
        std::vector<const TType*> argTypes;
        for (auto& r : ranges) {
            fP = r.first;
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
    return chosen.sig->result ? chosen.sig->result : fReg->Builtin(TK::Void);
}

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

void Impl::MaterializeRef(TTarget& tg)
{
    switch (tg.k) {
    case TLocal: Emit(tg.byRef ? LDL : REFL, tg.slot, 1); break;
    case TGlobal: Emit(REFG, tg.slot, 1); break;
    case TRefTop: break;
    case TFieldTop: Emit(REFFIELD, tg.field); break;
    case TIndexTop:
        if (tg.ikind == IK_STR || tg.ikind == IK_BYTES)
            Fail(u"A character of a string cannot be passed by reference"_s);
        EmitAt(tg.at, REFINDEX, tg.lo, -1, tg.ikind);
        break;
    }
    tg.k = TRefTop;
    tg.byRef = false;
}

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
        if (!high) {
            Emit(POP, 0, -1);
            Emit(PUSHI, (k == IK_STR || k == IK_BYTES) ? 1 : 0, 1);
            return tInt;
        }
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
        EmitAt(pos, SETLEN, k == IK_DYN ? TypeRef(tg.type->elem) : 0, -2, k);
        return fReg->Builtin(TK::Void);
    }
    if (upper == u"INC"_s || upper == u"DEC"_s) {
        open();
        TTarget tg = RefDesignator();
        if (!tg.type->IsOrdinal())
            FailAt(pos, u"Ordinal variable expected"_s);
        const int sign = upper == u"INC"_s ? 1 : -1;
        const TWidth w = tg.type->kind == TK::Int ? tg.type->width : TWidth::I64;
        if (tg.k == TLocal && !tg.byRef && !Is(Tok::Comma) && tg.type->kind == TK::Int) {
            close();
            Emit(ADDLI, tg.slot, 0, std::uint8_t(w), std::uint16_t(std::int16_t(sign)));
            return fReg->Builtin(TK::Void);
        }
        MaterializeRef(tg);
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

} // namespace

// ================= entry points =================

std::shared_ptr<TProgram> TCompiler::Compile(const std::vector<Token>& iTokens, const QStringList& iFiles)
{
    Impl impl(iTokens, fRegistry, nullptr);
    return impl.Compile(iFiles);
}

const TType* TCompiler::ParseTypeText(TRegistry& iRegistry, const QString& iName, const QString& iText)
{
    TPreprocessor pp;
    const std::vector<Token> tokens = pp.Run(iText, {});
    Impl impl(tokens, nullptr, &iRegistry);
    return impl.TypeText(iName);
}

std::pair<QString, TSignature> TCompiler::ParseHeadingText(const TRegistry& iRegistry, const QString& iText)
{
    TPreprocessor pp;
    const std::vector<Token> tokens = pp.Run(iText, {});
    Impl impl(tokens, nullptr, const_cast<TRegistry*>(&iRegistry));
    impl.fProg = nullptr;
    return impl.HeadingText();
}

} // namespace script
