// Compiles the token stream of one script into a program for the VM, in one pass: Pascal
// declares before use, so each routine's code is emitted as its body is read.
#pragma once

#include "script/engine/registry.h"
#include "script/lang/preprocessor.h"

namespace script {

class TCompiler {
public:
    explicit TCompiler(std::shared_ptr<const TRegistry> iRegistry) : fRegistry(std::move(iRegistry)) {}
    // Throws TCompileError with the first error's position.
    std::shared_ptr<TProgram> Compile(const std::vector<Token>& iTokens, const QStringList& iFiles);

    // Used by the registry for declaration texts.
    static const TType* ParseTypeText(TRegistry& iRegistry, const QString& iName, const QString& iText);
    static std::pair<QString, TSignature> ParseHeadingText(const TRegistry& iRegistry, const QString& iText);

private:
    std::shared_ptr<const TRegistry> fRegistry;
};

} // namespace script
