// How the program and its modules put functions, types, constants and event procedures at a
// script's disposal. A host creates one object of every plug-in class for itself (the core
// plug-in first), asks each to declare what it offers at every compile, and finalises them
// when it goes.
#pragma once

#include "app/factory/factory.h"
#include "classes/model/instance_object.h"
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

inline constexpr QUuid IID_IScript{0x62E14A86, 0xACFD, 0x47B6, 0xA4, 0xA7, 0x20, 0x3C, 0x28, 0x67, 0xE6, 0x03};
inline constexpr QUuid IID_IScriptPlugin{0x3E7D1010, 0x5A3B, 0x420D, 0x87, 0xB4, 0xAE, 0x41, 0xB9, 0x11, 0xEC, 0xCF};
inline constexpr QUuid IID_IScriptPluginClass{0xA27C1A56, 0x23EC, 0x42A2, 0xA6, 0xAA, 0x74, 0x65, 0xAE, 0x83, 0x39, 0xF1};
// The class of the core function library, registered in an instance's factory by the area
// that reaches the program (playout, databases, commands); an IScriptPluginClass.
inline constexpr QUuid IID_ICoreScriptLibrary{0x7B0E54C2, 0x91AF, 0x4C36, 0x8E, 0x0D, 0x5F, 0x2A, 0x63, 0xC1, 0x9B, 0x47};
inline constexpr QUuid IID_INotificationScriptPlugin{0xACB9E607, 0x206A, 0x4DF7, 0x8D, 0x22, 0xFD, 0x8E, 0x62, 0x5A, 0x7F, 0xE0};

// Plug-in objects are the program's reference-counted objects; the host's list holds them.
class IScriptPlugin : public virtual IInterface {
public:
    virtual void OnCreate(IScript& iScript) = 0;     // once, right after creation: add binding units
    virtual void OnCompile(IScript& iScript) = 0;    // at every compile: declare functions
    virtual void Finalize() = 0;                     // once, when the host goes
};

// The factory's view of a script plug-in class: registered by a module under IID_IScriptPlugin,
// it makes one plug-in per host.
class IScriptPluginClass : public virtual IFactoryClass {
public:
    using IFactoryClass::CreateInstance;
    virtual Ref<IScriptPlugin> CreateInstance(IInstanceData* iInstance, IInterface* iCurrentPlaylist) = 0;
};

// A factory entry known by its class ID (and description), for plug-in classes.
class TNamedFactoryClass : public TInterfacedObject, public virtual IFactoryClass {
public:
    explicit TNamedFactoryClass(QString iClassID, QString iTypeDescription, QString iDescription = {})
        : fClassID(std::move(iClassID)), fTypeDescription(std::move(iTypeDescription)),
          fDescription(iDescription.isEmpty() ? fClassID : std::move(iDescription)) {}
    QString GetClassID() override { return fClassID; }
    QString GetClassDescription() override { return fDescription; }
    QString GetClassTypeDescription() override { return fTypeDescription; }
    QString GetClassCategory() override { return {}; }
    std::int32_t GetClassPriority() override { return 0; }
    QString GetClassColor() override { return {}; }
    bool SupportsClassID(const QString& iID) override { return iID == fClassID; }
    void InitializeClass(IInstanceData*) override {}
private:
    QString fClassID;
    QString fTypeDescription;
    QString fDescription;
};

// The factory entry of a plug-in class T, constructed as T(instance, current playlist):
//   factory->RegisterClass(IID_IScriptPlugin, new TScriptPluginClass<TMixdownScriptPlugin>(u"MixdownScriptPlugin"_s), 0);
template <class T>
class TScriptPluginClass : public TNamedFactoryClass, public IScriptPluginClass {
public:
    explicit TScriptPluginClass(QString iClassID, QString iDescription = {})
        : TNamedFactoryClass(std::move(iClassID), QStringLiteral("Script plugin"), std::move(iDescription)) {}
    Ref<IInterface> CreateInstance(IInstanceData* iInstance) override { return Ref<IInterface>(CreateInstance(iInstance, nullptr)); }
    Ref<IScriptPlugin> CreateInstance(IInstanceData* iInstance, IInterface* iCurrentPlaylist) override
    {
        return Ref<IScriptPlugin>(new T(iInstance, iCurrentPlaylist));
    }
};

// Plug-ins of background scripts: they declare control routines, look the script's event
// procedures up after each compile, and turn the engine's messages into calls of them.
class INotificationScriptPlugin : public virtual IInterface {
public:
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
class TBaseNotificationScriptPlugin : public TInterfacedObject, public INotificationScriptPlugin {
public:
    void OnCompile(IScript&) override {}
    void AfterCompile(IScript&) override {}
    void ProcessMessage(const TMessageRec&) override {}
    std::vector<TMessageType> GetSubscribedMessages() override { return {}; }
    void GetCachedMethodNames(QStringList&) override {}
};

// The factory entry of a notification plug-in class T, constructed as T(instance), registered
// under IID_INotificationScriptPlugin.
template <class T>
class TNotificationPluginClass : public TNamedFactoryClass {
public:
    explicit TNotificationPluginClass(QString iClassID, QString iDescription = {})
        : TNamedFactoryClass(std::move(iClassID), QStringLiteral("Background script plugin"), std::move(iDescription)) {}
    Ref<IInterface> CreateInstance(IInstanceData* iInstance) override
    {
        return Ref<IInterface>(static_cast<INotificationScriptPlugin*>(new T(iInstance)));
    }
};

// Makes a plug-in for a host that has no factory entry for it (tests, programs without modules).
using TScriptPluginCreator = std::function<Ref<IScriptPlugin>()>;

// The plug-in every host creates first. It attaches the engine's own units and the program's
// binding units, and declares the core function library: the part that reaches the program
// comes from the class the instance's factory has under IID_ICoreScriptLibrary (one object per
// host, holding that host's selections); without one a host has the engine's units only.
class TCoreScriptPlugin : public TInterfacedObject, public IScriptPlugin {
public:
    TCoreScriptPlugin(IInstanceData* iInstance, IInterface* iCurrentPlaylist);
    void OnCreate(IScript& iScript) override;
    void OnCompile(IScript& iScript) override;
    void Finalize() override;
    // Binding units every host gets, in attachment order (filled by the program at start-up).
    static void RegisterCoreImport(std::function<std::shared_ptr<IScriptImport>()> iCreate);
    static void ClearCoreImports();

protected:
    IInstanceData* fInstance;              // a back link: the instance outlives its hosts
    Ref<IInterface> fCurrentPlaylist;      // may be null
    Ref<IScriptPlugin> fLibrary;           // may be null
};

} // namespace script
