// How the program and its modules put functions, types, constants and event procedures at a
// script's disposal. A host creates one object of every plug-in class for itself (the core
// plug-in first), asks each to declare what it offers at every compile, and finalises them
// when it goes.
#pragma once

#include "classes/threads/message_rec.h"
#include "script/engine/binding.h"

#include <QStringList>
#include <memory>

namespace script {

class TScriptMethod;

// A binding unit: declares a group of the program's constants, types, exception classes,
// interfaces and free functions to the compiler, anew at every compile.
class IScriptImport {
public:
    virtual ~IScriptImport() = default;
    virtual QString UnitName() const = 0;
    virtual void CompileImport(TRegistry& ioDeclarations) = 0;
};

// The face of the host that plug-ins see.
class IScript {
public:
    virtual ~IScript() = default;

    // The declarations of the compile under way; null outside a compile.
    virtual TRegistry* Declarations() = 0;
    // Adds a binding unit; the host keeps it for its lifetime and runs it at every compile.
    virtual void AddPSPlugin(std::shared_ptr<IScriptImport> iImport) = 0;
    // The script routine of that name (any case), or an empty method.
    virtual TScriptMethod GetProcMethod(const QString& iName) = 0;
    virtual void Compile() = 0;
    virtual void Execute() = 0;
    // Records a declaration the host refused, for the compile messages.
    virtual void NoteRefusedDeclaration(const QString& iText) = 0;

    // Declares a script function bound to a C++ callable (see engine/binding.h). False when no
    // compile is under way or the heading does not parse or match the callable; the reason
    // is kept with the compile messages.
    template <typename F>
    bool AddFunction(const QString& iHeading, F iFunction)
    {
        TRegistry* r = Declarations();
        if (!r)
            return false;
        try {
            Bind(*r, iHeading, std::move(iFunction));
            return true;
        } catch (const TDeclarationError& e) {
            NoteRefusedDeclaration(e.Message);
            return false;
        }
    }
};

class IScriptPlugin {
public:
    virtual ~IScriptPlugin() = default;
    virtual void OnCreate(IScript& iScript) = 0;     // once, right after creation: add binding units
    virtual void OnCompile(IScript& iScript) = 0;    // at every compile: declare functions
    virtual void Finalize() = 0;                     // once, when the host goes
};

// Plug-ins of background scripts: they declare control routines, look the script's event
// procedures up after each compile, and turn the engine's messages into calls of them.
class INotificationScriptPlugin {
public:
    virtual ~INotificationScriptPlugin() = default;
    virtual void OnCompile(IScript& iScript) = 0;
    virtual void AfterCompile(IScript& iScript) = 0;
    // Every message the background script receives; a message without a kept procedure is ignored.
    virtual void ProcessMessage(const TMessageRec& iMessage) = 0;
    // The broadcast message types to subscribe to for this plug-in; asked once, at creation.
    virtual std::vector<TMessageType> GetSubscribedMessages() = 0;
    // Event procedure names the host records as present when the script defines them.
    virtual void GetCachedMethodNames(QStringList& oNames) = 0;
};

// The base of notification plug-ins: no routines, no events, no messages, no names.
class TBaseNotificationScriptPlugin : public INotificationScriptPlugin {
public:
    void OnCompile(IScript&) override {}
    void AfterCompile(IScript&) override {}
    void ProcessMessage(const TMessageRec&) override {}
    std::vector<TMessageType> GetSubscribedMessages() override { return {}; }
    void GetCachedMethodNames(QStringList&) override {}
};

using TScriptPluginCreator = std::function<std::shared_ptr<IScriptPlugin>()>;

// The plug-in classes modules register, in registration order (the host creates one of each).
class TScriptPluginClasses {
public:
    static TScriptPluginClasses& Instance();
    void Register(const QString& iClassID, TScriptPluginCreator iCreate);
    void Unregister(const QString& iClassID);
    std::vector<TScriptPluginCreator> Creators() const;
private:
    mutable std::mutex fLock;
    std::vector<std::pair<QString, TScriptPluginCreator>> fClasses;
};

// The plug-in every host creates first. It attaches the program's binding units; the core
// function library joins it later.
class TCoreScriptPlugin : public IScriptPlugin {
public:
    void OnCreate(IScript& iScript) override;
    void OnCompile(IScript& iScript) override;
    void Finalize() override {}
    // Binding units every host gets, in attachment order (filled by the program at start-up).
    static void RegisterCoreImport(std::function<std::shared_ptr<IScriptImport>()> iCreate);
    static void ClearCoreImports();
};

} // namespace script
