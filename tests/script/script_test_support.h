// Runs small scripts in a host whose plug-in adds WriteLn (collected as the output) and
// reports the output or the error text the host raised.
#pragma once

#include "script/host/script_host.h"

#include <QString>

namespace script::test {

// Collects what scripts write; adds WriteLn(string) and Write(string).
class TOutputPlugin : public TInterfacedObject, public IScriptPlugin {
public:
    explicit TOutputPlugin(QString* iOut) : fOut(iOut) {}
    void OnCreate(IScript&) override {}
    void OnCompile(IScript& iScript) override
    {
        iScript.AddFunction(QStringLiteral("procedure WriteLn(const S: string);"), [this](const QString& s) { *fOut += s + u'\n'; });
        iScript.AddFunction(QStringLiteral("procedure Write(const S: string);"), [this](const QString& s) { *fOut += s; });
    }
    void Finalize() override {}
private:
    QString* fOut;
};

struct TRunResult {
    QString output;
    QString error;      // the host's exception text, empty when the script ran to its end
};

inline TScriptHostOptions OutputHost(QString* iOut)
{
    TScriptHostOptions o;
    o.plugins.push_back([iOut]() { return Ref<IScriptPlugin>(new TOutputPlugin(iOut)); });
    return o;
}

inline TRunResult RunScript(const QString& iText, TScriptHostOptions* iOptions = nullptr)
{
    TRunResult r;
    TScriptHostOptions options = iOptions ? *iOptions : TScriptHostOptions{};
    options.plugins.insert(options.plugins.begin(), [&r]() { return Ref<IScriptPlugin>(new TOutputPlugin(&r.output)); });
    TSendalonScript host(options);
    host.SetScript(iText, QStringLiteral("test.qvs"));
    try {
        host.Compile();
        host.Execute();
    } catch (const EScriptError& e) {
        r.error = e.Text;
    }
    return r;
}

} // namespace script::test
