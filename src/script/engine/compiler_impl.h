// The compiler's state and its recursive-descent parser, shared by its three parts: declarations
// (compiler.cpp), statements (compiler_statements.cpp) and expressions (compiler_expressions.cpp).
// Private to the compiler; everyone else uses compiler.h.
#pragma once

#include "script/engine/compiler.h"
#include "script/engine/opcodes.h"

#include <cmath>
#include <optional>

namespace script::compiling {

using namespace Qt::StringLiterals;

// Tokens are read at fP and instructions are appended to the function in fFn as the parse goes
// along, while the constants, types, classes and host routines they refer to go into side tables
// addressed by index. Names are resolved by Lookup from the routine's scope outwards to the
// registry. Emit keeps the simulated stack depth in step with the code, so fFn must be set before
// anything is emitted, and fProg before anything is added to its tables. A trial compile is
// bracketed by Mark and Restore. Errors leave by exception, through Fail or FailAt.
enum TargetKind { TLocal, TGlobal, TRefTop, TFieldTop, TIndexTop };
// Describes a place that can be stored to, so that parsing the left side and emitting the store
// can be separate steps. RefDesignator produces one, SelectTarget turns one into another, and
// StoreTarget and LoadTarget consume it.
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
    // The token list is held by reference and iDeclTarget by raw pointer, so both must outlive
    // this object. At least one of iReg and iDeclTarget must be non-null, because the built-in
    // types are looked up right here.
    Impl(const std::vector<Token>& iTokens, std::shared_ptr<const TRegistry> iReg, TRegistry* iDeclTarget)
        : T(iTokens), fReg(std::move(iReg)), fDecl(iDeclTarget)
    {
        // The registry being declared into wins over the shared one, the same preference Lookup
        // and NewType have.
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
    // Looking past the end yields the last token: with 5 tokens and fP at 4, Peek(3) reads index
    // 4, not 7. The list must hold at least one token, or the size minus one wraps around.
    const Token& Peek(int n = 1) const { return T[std::min(fP + n, T.size() - 1)]; }
    bool Is(Tok k) const { return T[fP].kind == k; }
    // Moves on only when the kind matches, so a failed Accept can be followed by another try at
    // the same token. Accepting the last token leaves fP past the end, where Cur and Is must not
    // be called.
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
        // Identifiers and numbers are quoted as the script spells them, since their kind alone
        // would not tell the user which one is meant.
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
        // Keys are upper case in each scope, which makes names case-insensitive: Count and COUNT
        // find the same symbol.
        const QString key = iName.toUpper();
        // Searching outwards in this order lets a local hide a global, and a global hide a
        // registry name. The returned pointer can point into a hash table, so do not keep it
        // across a Declare, which may move the entries.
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
        // Looks in the current scope alone, so a routine may reuse a global's name, while x and X
        // in one scope clash.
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
        // code and pos grow together, one position per instruction, so an index into one is valid
        // for the other.
        fFn->code.push_back(TIns{op, x, y, a});
        // Without an explicit position the instruction gets that of the token just consumed,
        // because the parser has normally moved past the construct by the time it emits.
        fFn->pos.push_back(fAt.line > 0 ? fAt : (fP < T.size() ? T[fP > 0 ? fP - 1 : 0].pos : SourcePos{}));
        // A position set through fAt serves one instruction; left in place, it would mislabel the
        // following ones.
        fAt = SourcePos{};
        // delta is the instruction's net effect on the stack. A wrong value makes maxStack wrong
        // for the whole function: at depth 2, two pushes of 1 must raise it to at least 4.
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
    // Emits a jump with -1 as placeholder and returns its index for Patch. If the jump lands at
    // index 10 and PatchHere(10) runs when 14 instructions exist, its target becomes 14, the next
    // one emitted.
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
        // Integers that fit the 32-bit operand travel inside the instruction: 2147483647 does,
        // 2147483648 goes to the constant table. So does an ordinal whose type is not of kind Int,
        // however small.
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
        // Routines are matched by address, so repeated calls to one routine share a single entry,
        // unlike TypeRef and ClassRef, which append each time.
        for (size_t i = 0; i < fProg->hosts.size(); ++i)
            if (fProg->hosts[i] == h)
                return int(i);
        fProg->hosts.push_back(h);
        return int(fProg->hosts.size() - 1);
    }
    // Hands out the next free local slot and enlarges the frame: with nlocals at 3 it returns 3
    // and leaves 4.
    int NewTemp() { return fFn->nlocals++; }

    // ---- types ----
    TType* NewType(TK k, const QString& name = {})
    {
        // The new type goes into the type pool of the registry being declared into, or else of the
        // program. Testing fDecl first is what lets TypeText create types while fProg is null.
        return fDecl ? fDecl->Types()->New(k, name) : fProg->types->New(k, name);
    }
    // Compares by structure where the kind allows it, so two separately written dynamic arrays
    // with the same element type match.
    static bool SameType(const TType* a, const TType* b)
    {
        if (a == b)
            return true;
        // An empty set literal has no element type.
        if (!a || !b)
            return false;
        if (a->kind != b->kind)
            return false;
        switch (a->kind) {
        case TK::Int: return a->width == b->width;
        case TK::Float: case TK::Bool: case TK::Char: case TK::Str: case TK::Bytes: case TK::Variant: case TK::Pointer:
            return true;
        case TK::DArray: case TK::Set: return SameType(a->elem, b->elem);
        case TK::Intf: return a->intf == b->intf;
        case TK::Class: return a->cls == b->cls;
        // Other kinds, enumerations among them, match by identity alone: two enumerations declared
        // alike remain different types.
        default: return false;
        }
    }
    const TType* ParseType(const QString& iName = {});
    // Enumerations count from 0 whatever their lo field holds; other types use their declared
    // lower bound.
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
    // What compiling an expression changes, to undo a trial compile.
    struct TMark { size_t p, code, consts, typeRefs, classRefs, hosts; int depth, maxStack, nlocals, localLoadAt; };
    TMark Mark() const;
    void Restore(const TMark& iMark);
    // Host classes: properties read and written through their host methods, constructors.
    const TType* ReadProperty(const TPropertyInfo* iProp, const SourcePos& pos);
    bool TryPropertyAssignment();
    const TType* Construct(const TType* iClass, const SourcePos& pos);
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
    // Like EmitJump, returns the index of an instruction whose target is still to be patched. The
    // code travels in an 8-bit field and the slot in a 16-bit one, so code must stay within 255
    // and slot within 65535.
    int EmitJumpFin(int slot, int code) { Emit(FINCODE, -1, 0, std::uint8_t(code), std::uint16_t(slot)); return Here() - 1; }
    void ExitThroughTries();
    bool TryHasFinally() const;
    int CondJump(int condStart, bool jumpIfTrue);
    void ShortCircuit(Op iJump, const TType* (Impl::*iOperand)());
    void JumpThroughTries(int iAction, int iLevel);
    QString TypeName(const TType* t) const;

    // ---- entry points ----
    std::shared_ptr<TProgram> Compile(const QStringList& files);
    // Expecting the end token rejects text left over after a complete type. With fProg null, a
    // type that has to be created needs fDecl to be set.
    const TType* TypeText(const QString& name) { fProg = nullptr; const TType* t = ParseType(name); Expect(Tok::End); return t; }
    std::pair<QString, TSignature> HeadingText();

    const std::vector<Token>& T;
    size_t fP = 0;
    std::shared_ptr<const TRegistry> fReg;
    TRegistry* fDecl = nullptr;
    std::shared_ptr<TProgram> fProg;
    QHash<QString, TSym> fGlobals;
    // Null outside a routine; Scope and Lookup take that as the sign to use the globals.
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
    // The default lies beyond any token index, so normally nothing is cut short.
    size_t fStopAt = SIZE_MAX;      // Selectors stop at this token (the prefix of a property store)
    // Statements and expressions nest by recursion here; a bound keeps absurd nesting in a
    // script from exhausting the program's stack.
    int fNest = 0;
    // Must be a named local that lives for the whole recursive call, since its destructor gives
    // the level back, also when an exception passes through. Level 400 is still accepted and 401
    // fails.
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

} // namespace script::compiling
