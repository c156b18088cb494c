/*
 * Compiles script statements into VM instructions in one pass over the tokens, writing code as it
 * parses and filling in forward jumps once their targets are known. Statement picks a method by
 * the current token, and compound statements call back into it for their bodies. Loops and try
 * blocks keep a record on fLoops and fTries while their bodies are compiled; break, continue and
 * exit read these stacks to see what they leave, and add jumps for the owner to patch. The method
 * that pushes a record must pop it. fDepth follows the operand stack, so hand edits of emitted
 * code must correct it too.
 */
#include "script/engine/compiler_impl.h"

using namespace Qt::StringLiterals;

namespace script::compiling {

// ================= statements =================

// The jump after a condition compiled from condStart: when the condition is an integer
// comparison of a local with a constant or another local, one compare-and-branch instruction.
int Impl::CondJump(int condStart, bool jumpIfTrue)
{
    // Exactly three instructions since condStart means the condition is just load, load or
    // constant, compare. Any other length takes the plain JT or JF at the end.
    if (Here() == condStart + 3) {
        TIns& a = fFn->code[condStart];
        const TIns& b = fFn->code[condStart + 1];
        const TIns& c = fFn->code[condStart + 2];
        if (a.op == LDL && a.a < 65536 && (b.op == PUSHI || b.op == LDL) && c.op >= EQI && c.op <= GEI) {
            // Packs relation, wanted result and operand kind into one byte. For "i < 10" with a
            // jump on false, LTI - EQI gives 2 and no flag is added, so x is 2. The for loop's
            // "var > limit" on two locals with a jump on true gives 4 + 8 + 16 = 28.
            const std::uint8_t x = std::uint8_t((c.op - EQI) | (jumpIfTrue ? 8 : 0) | (b.op == LDL ? 16 : 0));
            const std::int32_t right = b.a;
            const SourcePos pos = fFn->pos[condStart + 2];
            a = TIns{JCMPI, x, std::uint16_t(a.a), -1};
            // This NOP is the second word of JCMPI and carries the right operand. The operand and
            // the position were copied beforehand, because this word is overwritten here and the
            // comparison is popped next.
            fFn->code[condStart + 1] = TIns{NOP, 0, 0, right};
            fFn->code.pop_back();
            fFn->pos.pop_back();
            fFn->pos[condStart] = pos;
            // The three instructions would have left one value for JT or JF to pop; the fused form
            // pushes nothing, so that value is taken off the count here.
            fDepth -= 1;
            // The target belongs in field a of this word, just as in a plain jump, so callers
            // patch either result the same way.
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

// Stops at an end token without consuming it; the caller must expect it. Empty statements need no
// special case: for "a;;b" Statement returns at the second semicolon without moving, and Accept
// then takes it. A pass that finds no semicolon either returns or fails, so the loop can't stall.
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

// Looks ahead from fP without moving it, since a designator such as "a[i]" can begin either an
// assignment or a call. Brackets are counted so that only an assignment sign at depth 0 decides:
// in "a[i] := 1" the depth goes to 1 and back to 0 before the sign is met. A statement boundary at
// depth 0, or a closing bracket that was never opened here, means no.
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
    // An empty statement: the token stays in place for the enclosing list or block.
    case Tok::Semi: case Tok::kEnd: case Tok::kElse: case Tok::kUntil: case Tok::kExcept: case Tok::kFinally:
        return;
    case Tok::Ident: case Tok::LParen:
        if (LooksLikeAssignment()) {
            Assignment();
            return;
        } else {
            const int depth = fDepth;
            const TType* t = ValueDesignator();
            // A designator that leaves a procedural value without parameters is a call, so "p;"
            // runs the routine held in p. CALLP takes the value off the stack, and a function's
            // result is counted back on by hand.
            if (t->kind == TK::Proc && fDepth == depth + 1 && t->sig && t->sig->params.empty()) {
                Emit(CALLP, 0, -1, 0, 0);
                t = t->sig->result ? t->sig->result : nullptr;
                if (t)
                    fDepth += 1;
            }
            // A statement must leave the stack as it found it, so an unused result is dropped.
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
    // Properties get the first chance, because what follows needs a target that can be addressed
    // by reference.
    if (TryPropertyAssignment())
        return;
    // The target is compiled before the right side, and exprAt marks where the right side begins,
    // which lets the in-place form below cut off exactly that part.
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
        // The constant's range is symmetric so that its negation still fits 16 bits: -32768 would
        // become 32768, which doesn't. For "i := i - 5" the delta is -5, and the load, constant
        // and SUBI are replaced by one ADDLI.
        if (a.op == LDL && a.a == tg.slot && b.op == PUSHI && b.a >= -32767 && b.a <= 32767 && (c.op == ADDI || c.op == SUBI) &&
            (c.x == std::uint8_t(tg.type->width) || tg.type->width == TWidth::I64 || c.x == std::uint8_t(TWidth::I32))) {
            const int delta = c.op == ADDI ? b.a : -b.a;
            const std::uint8_t width = std::uint8_t(tg.type->width);
            // Code and positions are cut together to stay index for index. The removed expression
            // had left one value on the stack, hence the change to fDepth.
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
    // The jump on false goes to the else branch when there is one, otherwise past the whole
    // statement. With an else, the then branch needs its own jump over it, and jf must be patched
    // after that jump is emitted or it would land on it.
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
    // The record keeps the number of try blocks open at loop entry. A break or continue then
    // leaves only those opened inside the loop.
    fLoops.push_back({{}, {}, int(fTries.size())});
    Statement();
    Emit(JMP, top);
    PatchHere(jf);
    for (int b : fLoops.back().breaks) PatchHere(b);
    // A continue goes back to the top and evaluates the condition again, while a break lands
    // behind the closing jump.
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
    // A continue inside the body must still evaluate the until condition, so its target is here
    // and not the top. The address isn't known until the body is compiled.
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
    // The loop reads and writes the variable's slot directly with LDL/STL or LDG/STG, which rules
    // out a slot that holds a reference.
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
    // The limit is evaluated once into a temporary, so changes the body makes to its operands
    // don't move it. The start value is already stored by then, so a limit that mentions the
    // variable sees the new value.
    const int limit = NewTemp();
    Coerce(Expr(), vt, pos);
    Emit(STL, limit, -1);
    Expect(Tok::kDo);
    const int check = Here();
    Emit(global ? LDG : LDL, var, 1);
    Emit(LDL, limit, 1);
    Emit(down ? LTI : GTI, 0, -1);
    // Skips the body when the range is empty, as in "for i := 5 to 3", where 5 > 3 holds at once.
    const int skip = CondJump(check, true);
    const int top = Here();
    fLoops.push_back({{}, {}, int(fTries.size())});
    Statement();
    // The test for the limit comes before the step, so the variable isn't moved beyond it: "for i
    // := 1 to 3" runs the body with 1, 2 and 3 and leaves i at 3. A byte counting to 255 thus
    // never has to hold 256. A continue lands here so that it also tests and steps.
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
    // The selector is evaluated once and kept in a temporary, since each label loads it again for
    // its own comparison.
    const int sel = NewTemp();
    Emit(STL, sel, -1);
    Expect(Tok::kOf);
    std::vector<int> ends;
    while (!Is(Tok::kElse) && !Is(Tok::kEnd)) {
        std::vector<int> toBody;
        do {
            const SourcePos lp = Cur().pos;
            CVal lo = ConstExpr();
            // Turns a label into the constant its comparison needs. With a string selector, a
            // character label such as 'a' becomes a one-character string, because EQS compares
            // strings.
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
                // A range takes two tests. For "3..5" and a selector of 2 the first fails and goes
                // on to the next label; with 4 both hold and the second jumps to the body.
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
        // Reached when no label of this arm matched, so it must lead past the body to the next
        // arm. It's emitted before toBody is patched, so that matching labels land just behind it.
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
    // Kind 0 is a body guarded by except, 1 a body guarded by finally, and 2 an except part being
    // run. JumpThroughTries chooses its clean-up code by these.
    fTries.push_back({isFinally ? 1 : 0, slot, {}, {}});
    StatementList(Tok::kExcept, Tok::kFinally);
    if (Accept(Tok::kExcept)) {
        // The body's record goes before the handler is compiled, and kind 2 takes its place:
        // leaving a handler needs ENDEXCEPT instead of ENDTRY.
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
                // A colon after the name separates "on E: EFoo do" from "on EFoo do".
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
                // The exception variable exists only within its handler. A symbol of the same name
                // is set aside and put back afterwards, so later code finds the old one.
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
            // Reached when no clause matched, and the exception goes on outwards. Clauses that ran
            // jump past it to ENDEXCEPT.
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
    // State 0 stands for a body that ended normally. The try's handler address and the jumps in
    // toFinally point behind this store; otherwise a waiting break, continue or exit would lose
    // its code.
    Emit(PUSHI, 0, 1);
    Emit(STL, slot, -1);
    Patch(tryAt, Here());
    Fn()->code[tryAt].x = 1;
    for (int j : ctx.toFinally) PatchHere(j);
    StatementList(Tok::kEnd);
    Expect(Tok::kEnd);
    Emit(ENDFIN, 0, 0, 0, std::uint16_t(slot));
    // After the finally part, the slot's code selects which interrupted jump to resume; with none
    // waiting, control goes on at after. This try is already off fTries, so a resumed jump meets
    // the next finally further out and waits there in turn.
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
        // Looks at every open record, not just the innermost, so a bare raise is also accepted in
        // a try nested inside a handler.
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
        // The record's reference is computed once, before the body, and kept in a temporary that
        // the entry on fWiths names. Each record of "with a, b do" gets its own entry, and pushed
        // counts how many to drop at the end.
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
            // Codes start at 1 because 0 means normal completion: two breaks in one try get 1 and
            // 2. The record stays on fTries, since the source text after the jump still lies
            // inside the try.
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
        // The result is stored before any try block is left, so a finally part runs after the
        // value has been computed.
        Coerce(Expr(), fResultType, pos);
        Emit(STL, fResultSlot, -1);
        Expect(Tok::RParen);
    }
    ExitThroughTries();
}

void Impl::ExitThroughTries()
{
    // Level 0 covers every open try block, whatever loops lie between.
    JumpThroughTries(2, 0);
}

} // namespace script::compiling
