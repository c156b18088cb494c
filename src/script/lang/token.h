// Tokens of the script language as the preprocessor hands them to the compiler.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace script {

enum class Tok : std::uint8_t {
    End, Ident, Int, Float, Str,
    // symbols
    Plus, Minus, Star, Slash, Eq, Ne, Lt, Le, Gt, Ge, Assign, Colon, Semi, Comma, Dot, DotDot,
    LParen, RParen, LBrack, RBrack, Caret, At,
    // keywords
    kAnd, kArray, kAs, kBegin, kBreak, kCase, kClass, kConst, kContinue, kDiv, kDo, kDownto, kElse,
    kEnd, kExcept, kExit, kExternal, kFinally, kFor, kForward, kFunction, kIf, kImplementation, kIn,
    kInterface, kIs, kMod, kNil, kNot, kOf, kOn, kOr, kOut, kOverload, kProcedure, kProgram, kRaise,
    kRecord, kRepeat, kSet, kShl, kShr, kThen, kTo, kTry, kType, kUnit, kUntil, kUses, kVar, kWhile,
    kWith, kXor,
};

// Where a token stands: the file it came from (index into the preprocessor's file list) and
// its line and column, both counted from 1.
struct SourcePos {
    std::int32_t file = 0;
    std::int32_t line = 0;
    std::int32_t col = 0;
};

struct Token {
    Tok kind = Tok::End;
    SourcePos pos;
    QString text;       // identifier as written, or the string literal's value
    std::int64_t ival = 0;
    double fval = 0;
};

QString TokenName(Tok iKind);

} // namespace script
