/*
 * Splits script text into tokens in one forward pass while acting on the directives it finds in
 * comments. Run resets the file list and the condition stack, then starts LexFile on the main
 * script; LexFile hands a comment body that begins with "$" to Directive, and Directive calls
 * LexFile again for an include. Both append to the same token vector, so included tokens land
 * where the directive stood. The condition stack and the defines are shared by the nested calls,
 * and Active decides at the end of the loop whether a finished token is kept. Failures leave as
 * TCompileError with a position.
 */
#include "script/lang/preprocessor.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace script {

namespace {

// Keys are upper case, so a caller must upper-case a word before looking it up; this is what makes
// BEGIN, Begin and begin the same keyword.
const QHash<QString, Tok>& Keywords()
{
    // Built on the first call and kept, since the lexer looks here for every word it reads.
    static const QHash<QString, Tok> map = {
        {u"AND"_s, Tok::kAnd}, {u"ARRAY"_s, Tok::kArray}, {u"AS"_s, Tok::kAs}, {u"BEGIN"_s, Tok::kBegin},
        {u"BREAK"_s, Tok::kBreak}, {u"CASE"_s, Tok::kCase}, {u"CLASS"_s, Tok::kClass},
        {u"CONST"_s, Tok::kConst}, {u"CONTINUE"_s, Tok::kContinue}, {u"DIV"_s, Tok::kDiv},
        {u"DO"_s, Tok::kDo}, {u"DOWNTO"_s, Tok::kDownto}, {u"ELSE"_s, Tok::kElse}, {u"END"_s, Tok::kEnd},
        {u"EXCEPT"_s, Tok::kExcept}, {u"EXIT"_s, Tok::kExit}, {u"EXTERNAL"_s, Tok::kExternal},
        {u"FINALLY"_s, Tok::kFinally}, {u"FOR"_s, Tok::kFor}, {u"FORWARD"_s, Tok::kForward},
        {u"FUNCTION"_s, Tok::kFunction}, {u"IF"_s, Tok::kIf}, {u"IMPLEMENTATION"_s, Tok::kImplementation},
        {u"IN"_s, Tok::kIn}, {u"INTERFACE"_s, Tok::kInterface}, {u"IS"_s, Tok::kIs}, {u"MOD"_s, Tok::kMod},
        {u"NIL"_s, Tok::kNil}, {u"NOT"_s, Tok::kNot}, {u"OF"_s, Tok::kOf}, {u"ON"_s, Tok::kOn},
        {u"OR"_s, Tok::kOr}, {u"OUT"_s, Tok::kOut}, {u"OVERLOAD"_s, Tok::kOverload},
        {u"PROCEDURE"_s, Tok::kProcedure}, {u"PROGRAM"_s, Tok::kProgram}, {u"RAISE"_s, Tok::kRaise},
        {u"RECORD"_s, Tok::kRecord}, {u"REPEAT"_s, Tok::kRepeat}, {u"SET"_s, Tok::kSet},
        {u"SHL"_s, Tok::kShl}, {u"SHR"_s, Tok::kShr}, {u"THEN"_s, Tok::kThen}, {u"TO"_s, Tok::kTo},
        {u"TRY"_s, Tok::kTry}, {u"TYPE"_s, Tok::kType}, {u"UNIT"_s, Tok::kUnit}, {u"UNTIL"_s, Tok::kUntil},
        {u"USES"_s, Tok::kUses}, {u"VAR"_s, Tok::kVar}, {u"WHILE"_s, Tok::kWhile}, {u"WITH"_s, Tok::kWith},
        {u"XOR"_s, Tok::kXor},
    };
    return map;
}

// isLetter covers Unicode letters, so identifiers are not limited to ASCII; a digit is accepted
// from the second character on.
bool IsIdentStart(QChar c) { return c.isLetter() || c == u'_'; }
bool IsIdentChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// The main script has depth 0, so sixteen nested levels are allowed. A file that includes itself
// ends in an error instead of exhausting the stack.
constexpr int MAX_INCLUDE_DEPTH = 16;

} // namespace

// Gives the wording for messages. Symbols and literals come from the switch, and a keyword falls
// through to a search of the keyword table by value, so Tok::kBegin gives 'begin' without a second
// list to maintain.
QString TokenName(Tok iKind)
{
    switch (iKind) {
    case Tok::End: return u"end of file"_s;
    case Tok::Ident: return u"identifier"_s;
    case Tok::Int: case Tok::Float: return u"number"_s;
    case Tok::Str: return u"string"_s;
    case Tok::Plus: return u"'+'"_s;
    case Tok::Minus: return u"'-'"_s;
    case Tok::Star: return u"'*'"_s;
    case Tok::Slash: return u"'/'"_s;
    case Tok::Eq: return u"'='"_s;
    case Tok::Ne: return u"'<>'"_s;
    case Tok::Lt: return u"'<'"_s;
    case Tok::Le: return u"'<='"_s;
    case Tok::Gt: return u"'>'"_s;
    case Tok::Ge: return u"'>='"_s;
    case Tok::Assign: return u"':='"_s;
    case Tok::Colon: return u"':'"_s;
    case Tok::Semi: return u"';'"_s;
    case Tok::Comma: return u"','"_s;
    case Tok::Dot: return u"'.'"_s;
    case Tok::DotDot: return u"'..'"_s;
    case Tok::LParen: return u"'('"_s;
    case Tok::RParen: return u"')'"_s;
    case Tok::LBrack: return u"'['"_s;
    case Tok::RBrack: return u"']'"_s;
    case Tok::Caret: return u"'^'"_s;
    case Tok::At: return u"'@'"_s;
    default: break;
    }
    for (auto it = Keywords().cbegin(); it != Keywords().cend(); ++it)
        if (it.value() == iKind)
            return u"'"_s + it.key().toLower() + u"'"_s;
    return u"token"_s;
}

// Looking at the innermost condition is enough, because Directive folds the state of the enclosing
// one into each entry it pushes or flips.
bool TPreprocessor::Active() const
{
    return fConds.empty() || fConds.back().active;
}

// The defines are not reset here, so names set through Define before the call are in force, and
// those a script defines stay for a later Run on the same object.
std::vector<Token> TPreprocessor::Run(const QString& iText, const QString& iFileName)
{
    // The main script must take index 0, the index passed to LexFile below.
    fFiles = QStringList{iFileName};
    fConds.clear();
    std::vector<Token> tokens;
    LexFile(iText, 0, 0, tokens);
    // Checked once after the whole text, not per file, so a condition opened in an include may be
    // closed by the file that included it. The error points at the innermost open directive.
    if (!fConds.empty())
        throw TCompileError(fConds.back().pos, u"Missing {$ENDIF}"_s);
    Token end;
    end.kind = Tok::End;
    end.pos = tokens.empty() ? SourcePos{0, 1, 1} : tokens.back().pos;
    tokens.push_back(end);
    return tokens;
}

void TPreprocessor::Directive(const QString& iBody, const SourcePos& iPos, int iDepth, std::vector<Token>& oTokens)
{
    // iBody is the text after "$": a name, then its argument.
    QString body = iBody.trimmed();
    // The name stops at the first character that cannot be in an identifier: "R+" splits into R
    // and "+", and "IFDEF DEBUG" into IFDEF and DEBUG.
    qsizetype split = 0;
    while (split < body.size() && IsIdentChar(body[split]))
        ++split;
    const QString name = body.left(split).toUpper();
    const QString arg = body.mid(split).trimmed();
    // Symbols are compared in upper case, as Define stores them, and the argument is cut at the
    // first blank, so further words after the symbol are ignored.
    const QString argName = arg.section(u' ', 0, 0).toUpper();

    // The conditionals come before the Active test below, because they must be counted in skipped
    // text too; otherwise an inner {$ENDIF} would close the outer condition.
    if (name == u"IFDEF"_s || name == u"IFNDEF"_s) {
        const bool parent = Active();
        const bool defined = fDefines.contains(argName);
        // The parent state is stored so that {$ELSE} can consult it later. Inside a skipped block
        // both flags are false, whatever the symbol says.
        fConds.push_back({parent && (name == u"IFDEF"_s ? defined : !defined), parent, false, iPos});
        return;
    }
    if (name == u"ELSE"_s) {
        if (fConds.empty() || fConds.back().seenElse)
            throw TCompileError(iPos, u"{$ELSE} without {$IFDEF}"_s);
        Cond& c = fConds.back();
        c.seenElse = true;
        // The branch flips only where the enclosing text is active. With an inactive parent,
        // active is false and would flip to true without this test, bringing skipped text back.
        c.active = c.parentActive && !c.active;
        return;
    }
    if (name == u"ENDIF"_s) {
        if (fConds.empty())
            throw TCompileError(iPos, u"{$ENDIF} without {$IFDEF}"_s);
        fConds.pop_back();
        return;
    }
    // Everything from here on changes the defines or the token stream, so it must have no effect
    // in skipped text.
    if (!Active())
        return;
    if (name == u"DEFINE"_s) {
        fDefines.insert(argName);
        return;
    }
    if (name == u"UNDEF"_s) {
        fDefines.remove(argName);
        return;
    }
    if (name == u"I"_s || name == u"INCLUDE"_s) {
        // Uses the whole argument and not its first word, so a file name with blanks stays in one
        // piece, quoted or not.
        QString file = arg;
        if (file.size() >= 2 && file.startsWith(u'\'') && file.endsWith(u'\''))
            file = file.mid(1, file.size() - 2);
        if (file.isEmpty())
            throw TCompileError(iPos, u"Include directive without a file name"_s);
        if (iDepth >= MAX_INCLUDE_DEPTH)
            throw TCompileError(iPos, u"Includes nested too deeply at '%1'"_s.arg(file));
        QString resolved, text;
        // The position carries the index of the file holding the directive, which for a nested
        // include is not the main script.
        const QString& from = fFiles.value(iPos.file);
        // With no resolver set, an include fails with the same message as a file that is not
        // found.
        if (!fResolver || !fResolver(file, from, resolved, text))
            throw TCompileError(iPos, u"Unable to find file '%1' used from '%2'"_s.arg(file, from));
        // Appended before lexing, since the new tokens need its index. Including the same file
        // twice adds two entries, so an index stands for one inclusion.
        fFiles.append(resolved);
        LexFile(text, int(fFiles.size() - 1), iDepth + 1, oTokens);
        return;
    }
    // Compiler switches of other kinds ({$R+}, {$H+} ...) change nothing here.
}

// Scans one text from start to end. Position, line and line start are locals, so an include lexed
// in the middle leaves the caller's place untouched.
void TPreprocessor::LexFile(const QString& iText, int iFile, int iDepth, std::vector<Token>& oTokens)
{
    const qsizetype n = iText.size();
    qsizetype i = 0;
    int line = 1;
    qsizetype lineStart = 0;
    // Uses the current line and lineStart, so it must be called before the scan passes a line
    // break. With lineStart 10, offset 12 is column 3.
    auto posAt = [&](qsizetype at) { return SourcePos{iFile, line, int(at - lineStart + 1)}; };
    auto newline = [&](qsizetype at) {
        ++line;
        lineStart = at + 1;
    };
    // Gives a null character past the end, which matches none of the tests below, so lookahead
    // needs no bounds check of its own.
    auto peek = [&](qsizetype at) { return at < n ? iText[at] : QChar(); };

    while (i < n) {
        const QChar c = iText[i];
        // Tested before isSpace, which also accepts a line break and would skip it uncounted.
        if (c == u'\n') {
            newline(i);
            ++i;
            continue;
        }
        if (c.isSpace()) {
            ++i;
            continue;
        }
        // Comments and directives.
        if (c == u'{' || (c == u'(' && peek(i + 1) == u'*')) {
            // Taken before the body is scanned, as line breaks inside the comment move the line
            // counter.
            const SourcePos start = posAt(i);
            const bool paren = c == u'(';
            const qsizetype bodyStart = i + (paren ? 2 : 1);
            qsizetype j = bodyStart;
            // Comments do not nest, and each form ends at its own closer: a "*)" inside braces is
            // plain text.
            while (j < n && !(paren ? (iText[j] == u'*' && peek(j + 1) == u')') : iText[j] == u'}')) {
                if (iText[j] == u'\n')
                    newline(j);
                ++j;
            }
            if (j >= n)
                throw TCompileError(start, u"Unterminated comment"_s);
            const QString body = iText.mid(bodyStart, j - bodyStart);
            i = j + (paren ? 2 : 1);
            // The "$" must follow the opener at once; "{ $IFDEF X}" is an ordinary comment. The
            // scan position is already past the closer here.
            if (body.startsWith(u'$'))
                Directive(body.mid(1), start, iDepth, oTokens);
            continue;
        }
        // Stops in front of the line break and leaves it to the main loop, which counts the line.
        if (c == u'/' && peek(i + 1) == u'/') {
            while (i < n && iText[i] != u'\n')
                ++i;
            continue;
        }
        // Skipped text is tokenized as well, so a brace inside a quoted string there is not taken
        // for a directive; it must therefore still lex without error.
        Token t;
        t.pos = posAt(i);
        if (IsIdentStart(c)) {
            qsizetype j = i + 1;
            while (j < n && IsIdentChar(iText[j]))
                ++j;
            t.text = iText.mid(i, j - i);
            auto kw = Keywords().constFind(t.text.toUpper());
            t.kind = kw == Keywords().cend() ? Tok::Ident : kw.value();
            i = j;
        } else if (c.isDigit() || (c == u'$' && peek(i + 1).isLetterOrNumber())) {
            qsizetype j = i;
            if (c == u'$') {
                ++j;
                // Unsigned, so sixteen digits can fill 64 bits: $1F gives 1 * 16 + 15 = 31, and
                // $FFFFFFFFFFFFFFFF becomes -1.
                std::uint64_t v = 0;
                while (j < n && QStringView(u"0123456789abcdefABCDEF").contains(iText[j])) {
                    v = v * 16 + std::uint64_t(QString(iText[j]).toInt(nullptr, 16));
                    ++j;
                }
                t.kind = Tok::Int;
                t.ival = std::int64_t(v);
            } else {
                while (j < n && iText[j].isDigit())
                    ++j;
                bool isFloat = false;
                // A digit must follow the point, so that 1..5 reads as 1, '..' and 5 and not as a
                // broken real.
                if (peek(j) == u'.' && peek(j + 1).isDigit()) {
                    isFloat = true;
                    ++j;
                    while (j < n && iText[j].isDigit())
                        ++j;
                }
                // The exponent counts only if a digit follows, after an optional sign; "1end" is
                // therefore the number 1 and the keyword end. Skipping two characters passes the e
                // and the sign or first digit.
                if ((peek(j) == u'e' || peek(j) == u'E') &&
                    (peek(j + 1).isDigit() || ((peek(j + 1) == u'+' || peek(j + 1) == u'-') && peek(j + 2).isDigit()))) {
                    isFloat = true;
                    j += 2;
                    while (j < n && iText[j].isDigit())
                        ++j;
                }
                const QString digits = iText.mid(i, j - i);
                if (isFloat) {
                    t.kind = Tok::Float;
                    t.fval = digits.toDouble();
                } else {
                    bool ok = false;
                    // A minus sign is a token of its own, so the bare digits must fit:
                    // 9223372036854775807 at most.
                    t.ival = digits.toLongLong(&ok);
                    if (!ok)
                        throw TCompileError(t.pos, u"Integer constant too large: %1"_s.arg(digits));
                    t.kind = Tok::Int;
                }
            }
            t.text = iText.mid(i, j - i);
            i = j;
        } else if (c == u'\'' || c == u'#') {
            // A run of quoted pieces and #char codes makes one string.
            t.kind = Tok::Str;
            // The pieces must touch: 'a'#13#10'b' is one token of four characters, while a blank
            // between pieces ends it.
            while (i < n && (iText[i] == u'\'' || iText[i] == u'#')) {
                if (iText[i] == u'\'') {
                    ++i;
                    for (;;) {
                        // A string cannot run over a line end; the error points at its start.
                        if (i >= n || iText[i] == u'\n')
                            throw TCompileError(t.pos, u"Unterminated string"_s);
                        if (iText[i] == u'\'') {
                            // A doubled quote stands for one quote and does not end the string:
                            // 'it''s' has the value it's.
                            if (peek(i + 1) == u'\'') {
                                t.text += u'\'';
                                i += 2;
                                continue;
                            }
                            ++i;
                            break;
                        }
                        t.text += iText[i++];
                    }
                } else {
                    ++i;
                    qsizetype j = i;
                    int base = 10;
                    if (peek(j) == u'$') {
                        base = 16;
                        ++j;
                    }
                    const qsizetype digitsStart = j;
                    while (j < n && (base == 16 ? QStringView(u"0123456789abcdefABCDEF").contains(iText[j]) : iText[j].isDigit()))
                        ++j;
                    bool ok = false;
                    const uint code = iText.mid(digitsStart, j - digitsStart).toUInt(&ok, base);
                    // One code makes one UTF-16 unit, hence the limit; #65 and #$41 both give A. A
                    // "#" without digits fails the conversion and is refused here too.
                    if (!ok || code > 0xFFFF)
                        throw TCompileError(t.pos, u"Invalid character code"_s);
                    t.text += QChar(char16_t(code));
                    i = j;
                }
            }
        } else {
            // Two-character symbols are tried before their first character alone, so ":=" does not
            // split into ':' and '='.
            auto two = [&](QChar a) { return peek(i + 1) == a; };
            qsizetype len = 1;
            switch (c.unicode()) {
            case u'+': t.kind = Tok::Plus; break;
            case u'-': t.kind = Tok::Minus; break;
            case u'*': t.kind = Tok::Star; break;
            case u'/': t.kind = Tok::Slash; break;
            case u'=': t.kind = Tok::Eq; break;
            case u'<':
                if (two(u'>')) { t.kind = Tok::Ne; len = 2; }
                else if (two(u'=')) { t.kind = Tok::Le; len = 2; }
                else t.kind = Tok::Lt;
                break;
            case u'>':
                if (two(u'=')) { t.kind = Tok::Ge; len = 2; }
                else t.kind = Tok::Gt;
                break;
            case u':':
                if (two(u'=')) { t.kind = Tok::Assign; len = 2; }
                else t.kind = Tok::Colon;
                break;
            case u';': t.kind = Tok::Semi; break;
            case u',': t.kind = Tok::Comma; break;
            case u'.':
                if (two(u'.')) { t.kind = Tok::DotDot; len = 2; }
                else t.kind = Tok::Dot;
                break;
            case u'(': t.kind = Tok::LParen; break;
            case u')': t.kind = Tok::RParen; break;
            case u'[': t.kind = Tok::LBrack; break;
            case u']': t.kind = Tok::RBrack; break;
            case u'^': t.kind = Tok::Caret; break;
            case u'@': t.kind = Tok::At; break;
            default:
                throw TCompileError(t.pos, u"Unexpected character '%1'"_s.arg(c));
            }
            i += len;
        }
        // The one place where skipped text is dropped; a Token's kind, value and position are
        // complete by now.
        if (Active())
            oTokens.push_back(std::move(t));
    }
}

} // namespace script
