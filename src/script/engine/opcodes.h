// The instruction set of the script VM: a stack machine whose operations are specialised by
// the types the compiler knows (integer, float, string ...), with generic forms for variants.
#pragma once

#include <cstdint>

namespace script {

enum Op : std::uint8_t {
    NOP, PUSHI, PUSHK, PUSHNIL, POP, DUP,
    LDL, STL, LDLR, STLR, LDG, STG, REFL, REFG, LDREF, STREF,
    FIELD, REFFIELD, STFIELD, INDEX, REFINDEX, STINDEX,
    ADDI, SUBI, MULI, DIVI, MODI, NEGI, SHLI, SHRI, ANDI, ORI, XORI, NOTI, NARROW,
    ADDF, SUBF, MULF, DIVF, NEGF, I2F,
    EQI, NEI, LTI, LEI, GTI, GEI,
    EQF, NEF, LTF, LEF, GTF, GEF,
    EQS, NES, LTS, LES, GTS, GES,
    EQV, NEV, LTV, LEV, GTV, GEV, ADDV, SUBV, MULV, DIVV, IDIVV, MODV, NEGV,
    EQO, NEO, NOTB, XORB,
    CONCAT, CONCATB, CHR2S, S2B, B2S, S2C, FROMVAR, RETAG,
    ADDLI, JMP, JF, JT,
    CALL, CALLH, CALLP, CALLM, RET,
    SETNEW, SETADD, SETADDR, SETUNION, SETDIFF, SETINTER, SETIN, SETEQ, SETLE, SETINCL,
    PUSHDEF, MKARR, LEN, SETLEN,
    TRY, ENDTRY, RAISE, RERAISE, EXCIS, LDEXC, ENDEXCEPT, ENDFIN, FINCODE, NEWEXC, EXCMSG, EXCCLASS,
    CASTQ, ASSIGNED, PUSHPROC, PUSHHPROC,
    LDLIDX,     // push element [local y] of the dynamic array in local a (x bit 0: local a holds a reference)
    LDLADD,     // push local y + a, cut to width x
    JCMPI,      // two words: compare local y with the next word's a (x bit 4: a local slot, else a constant)
                // by relation x & 7 (as EQI..GEI); jump to a when the result equals x bit 3
    OP_COUNT
};

// Kinds for INDEX / REFINDEX / STINDEX / LEN / SETLEN.
enum IndexKind : std::uint8_t { IK_DYN, IK_STATIC, IK_STR, IK_BYTES, IK_VAR };

} // namespace script
