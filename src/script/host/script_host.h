// The script host: loads a script file (includes resolved beside it), compiles it with what
// the plug-ins declare, runs it, and calls its routines from the program. Errors become
// EScriptError with the texts the program shows: every compiler message as "[Error] (l:c) text"
// joined by LF CR, and "Runtime error: (line,col) text" for faults while running.
//
// The host has no thread of its own and is not tied to one: every compile, run and call takes
// the host's lock, so one call runs at a time.
#pragma once

#include "classes/system/exception.h"
#include "script/host/script_plugin.h"
#include "script/lang/preprocessor.h"

#include <mutex>

namespace script {

class EScriptError : public Exception {
public:
    explicit EScriptError(const QString& iText, const QString& iClass = {}, Value iException = {})
        : Exception(iText), Text(iText), ClassName(iClass), ScriptException(std::move(iException)) {}
    QString Text;
    QString ClassName;      // the script exception's class, for run-time errors
    Value ScriptException;
};

// The program's exception behind a script's uncaught one: what a host routine raised and the
// script let pass (or raised again); null for the script's own exceptions and for faults.
std::exception_ptr ProgramExceptionOf(const EScriptError& iError);

class TSendalonScript;

// A script routine as the program calls it: an empty method when the script has none.
class TScriptMethod {
public:
    TScriptMethod() = default;
    TScriptMethod(TSendalonScript* iHost, int iFunction, std::uint64_t iGeneration)
        : fHost(iHost), fFunction(iFunction), fGeneration(iGeneration) {}
    bool Assigned() const { return fHost && fFunction >= 0; }
    explicit operator bool() const { return Assigned(); }
    // Runs the routine under the host's lock; throws EScriptError ("Runtime error: ...").
    // By-reference parameters write their final values back into ioArgs.
    Value Call(std::vector<Value>& ioArgs) const;
    Value Call(std::vector<Value>&& iArgs = {}) const { return Call(iArgs); }
private:
    TSendalonScript* fHost = nullptr;
    int fFunction = -1;
    std::uint64_t fGeneration = 0;      // the compile it belongs to
};

struct TScriptHostOptions {
    IInstanceData* instance = nullptr;          // its factory's plug-in classes join the host
    Ref<IInterface> currentPlaylist;            // the playlist the script works on; may be null
    QString rootFolder;                         // "$rootfolder\" in include names
    std::vector<TScriptPluginCreator> plugins;  // made after the core plug-in, before the factory's
    bool backgroundScript = false;              // also the factory's notification plug-ins
    // Background scripts: made before the factory's notification plug-ins (the runner's own
    // event plug-in first, which needs the runner's queue).
    std::vector<std::function<Ref<INotificationScriptPlugin>()>> notificationPlugins;
    TRunLimits limits;
};

class TSendalonScript : public IScript {
public:
    explicit TSendalonScript(TScriptHostOptions iOptions = {});
    ~TSendalonScript() override;
    TSendalonScript(const TSendalonScript&) = delete;
    TSendalonScript& operator=(const TSendalonScript&) = delete;

    void LoadFromFile(const QString& iFileName);
    void SetScript(const QString& iText, const QString& iFileName = {});
    const QString& ScriptFileName() const { return fFileName; }

    // IScript
    TRegistry* Declarations() override { return fCompiling.get(); }
    void AddPSPlugin(std::shared_ptr<IScriptImport> iImport) override;
    TScriptMethod GetProcMethod(const QString& iName) override;
    void Compile() override;
    void Execute() override;
    void NoteRefusedDeclaration(const QString& iText) override;

    // Adds a notification plug-in (background scripts); its message types join Subscriptions().
    void AddNotificationPlugin(Ref<INotificationScriptPlugin> iPlugin);
    const std::vector<TMessageType>& Subscriptions() const { return fSubscriptions; }
    // Hands a message to every notification plug-in in creation order, under the host's lock;
    // an exception ends the round and passes to the caller.
    void ProcessMessage(const TMessageRec& iMessage);
    const std::vector<Ref<IScriptPlugin>>& Plugins() const { return fPlugins; }
    QStringList CachedMethodNames() const { return fCachedNames; }

    // Limits for the following runs (time, depth, memory); Cancel stops a run from any thread.
    TRunLimits& Limits() { return fOptions.limits; }
    void Cancel();
    std::recursive_mutex& Lock() { return fLock; }

    // Reads a script file as text: a UTF-8 or UTF-16 byte-order mark selects that encoding,
    // otherwise UTF-8 when the bytes are valid UTF-8, else Latin-1. Throws EScriptError.
    static QString ReadScriptFile(const QString& iFileName);
    // Finds an include: "$rootfolder\" names start at the root folder, other names (in
    // included files too) at the main script's folder; then the name with ".qvs", then ".qvsx".
    bool ResolveInclude(const QString& iName, const QString& iFromFile, QString& oFile, QString& oText) const;

private:
    friend class TScriptMethod;
    Value CallFunction(int iFunction, std::uint64_t iGeneration, std::vector<Value>& ioArgs);
    QString RuntimeText(const TScriptError& iError) const;

    TScriptHostOptions fOptions;
    std::recursive_mutex fLock;
    QString fFileName;
    QString fText;
    std::vector<Ref<IScriptPlugin>> fPlugins;
    std::vector<Ref<INotificationScriptPlugin>> fNotificationPlugins;
    std::vector<std::shared_ptr<IScriptImport>> fImports;
    std::shared_ptr<TRegistry> fCompiling;
    std::shared_ptr<TEngine> fEngine;
    std::mutex fEngineLock;             // guards fEngine for Cancel, which must not wait for a run
    QStringList fRefused;
    std::vector<TMessageType> fSubscriptions;
    std::uint64_t fGeneration = 0;      // counts successful compiles
    QStringList fCachedNames;
};

} // namespace script
