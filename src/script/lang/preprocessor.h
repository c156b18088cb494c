// Turns script text into tokens: the lexer, and the directives in braces ({$I}, {$INCLUDE},
// {$DEFINE}, {$UNDEF}, {$IFDEF}, {$IFNDEF}, {$ELSE}, {$ENDIF}). Included files are spliced
// into the token stream, so every token keeps the file and position it came from.
#pragma once

#include "script/lang/token.h"

#include <QSet>
#include <QStringList>
#include <functional>
#include <stdexcept>

namespace script {

// A failure while reading or lexing, with the position it refers to.
class TCompileError : public std::runtime_error {
public:
    TCompileError(const SourcePos& iPos, const QString& iMessage)
        : std::runtime_error(iMessage.toStdString()), Pos(iPos), Message(iMessage) {}
    SourcePos Pos;
    QString Message;
};

// Finds and reads an include: given the name as written and the file that names it, returns
// true with the resolved file name and its text.
using TIncludeResolver =
    std::function<bool(const QString& iName, const QString& iFromFile, QString& oFile, QString& oText)>;

class TPreprocessor {
public:
    explicit TPreprocessor(TIncludeResolver iResolver = {}) : fResolver(std::move(iResolver)) {}
    void Define(const QString& iName) { fDefines.insert(iName.toUpper()); }

    // Tokens of the whole script; the last one is Tok::End. Throws TCompileError.
    std::vector<Token> Run(const QString& iText, const QString& iFileName);

    // File names by the index that SourcePos::file holds (0 is the main script).
    const QStringList& Files() const { return fFiles; }

private:
    void LexFile(const QString& iText, int iFile, int iDepth, std::vector<Token>& oTokens);
    void Directive(const QString& iBody, const SourcePos& iPos, int iDepth, std::vector<Token>& oTokens);
    bool Active() const;

    struct Cond { bool active; bool parentActive; bool seenElse; SourcePos pos; };
    TIncludeResolver fResolver;
    QSet<QString> fDefines;
    QStringList fFiles;
    std::vector<Cond> fConds;
};

} // namespace script
