#pragma once
// Modules: the parts the system is composed of. A module class declares, as class attributes,
// the classes and forms it gives the factory (interface, class, priority) and the main windows
// it offers per run mode. The main block registers the module classes once, in a fixed order;
// start-up picks its main window from that list and every instance makes one object of each
// module class, lets each register its classes, then initialises them in registration order.
#include "classes/lists/base_list.h"  // EArgumentOutOfRangeException
#include "classes/model/update_object.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <mutex>
#include <optional>
#include <vector>

class IFactory;
class IStrings;

inline constexpr QUuid IID_IModule{0x41A1FA3D, 0xE334, 0x484B, 0xBD, 0x7D, 0xCD, 0xFC, 0xE7, 0x5A, 0xE3, 0x1D};
// Marker interfaces that group item and cue-data classes for the user interface.
inline constexpr QUuid IID_IAddablePlaylistItem{0xD74131BA, 0x3E15, 0x4E0E, 0x98, 0xDA, 0x53, 0x79, 0x2C, 0x55, 0xF1, 0x30};
inline constexpr QUuid IID_IDBAddablePlaylistItem{0x4FAC831D, 0x72F9, 0x490A, 0x9E, 0x6E, 0xEF, 0x66, 0xCF, 0x73, 0x41, 0x98};
inline constexpr QUuid IID_IAddableCueDataItem{0xD297E19B, 0x096C, 0x43EC, 0x86, 0xE7, 0xF8, 0x01, 0x1F, 0xFA, 0x13, 0x1E};

SENDALON_EXCEPTION(EModuleError, Exception);

// A module class: the class record of a TModule descendant.
using TModuleClass = const TClassInfo*;

// What start-up knows of a main window class. The window units define one record per class.
struct TMainWindowClassRec {
    const char* Name;
};
using TMainWindowClass = const TMainWindowClassRec*;

// Makes the factory's view of a form class.
using TFormAdapterProc = Ref<IFactoryClass> (*)();

// The module gives the factory iFactoryClassType under interface iGUID.
class ProvidesClassAttribute : public TCustomAttribute {
public:
    ProvidesClassAttribute(const QUuid& iGUID, const TClassInfo& iClass, std::int32_t iPriority)
        : fGUID(iGUID), fFactoryClassType(&iClass), fPriority(iPriority) {}
    const QUuid fGUID;
    const TClassInfo* const fFactoryClassType;
    const std::int32_t fPriority;
};

// The module gives the factory a form class (configuration pages and forms, editor pages).
class ProvidesFormAttribute : public TCustomAttribute {
public:
    ProvidesFormAttribute(const QUuid& iGUID, TFormAdapterProc iFormAdapter, std::int32_t iPriority)
        : fGUID(iGUID), fFactoryClassType(iFormAdapter), fPriority(iPriority) {}
    const QUuid fGUID;
    const TFormAdapterProc fFactoryClassType;
    const std::int32_t fPriority;
};

// The module offers a main window for run mode fID.
class ProvidesMainWindowAttribute : public TCustomAttribute {
public:
    ProvidesMainWindowAttribute(QString iID, TMainWindowClass iWindowClass, std::int32_t iPriority)
        : fID(std::move(iID)), fWindowClassType(iWindowClass), fPriority(iPriority) {}
    const QString fID;
    const TMainWindowClass fWindowClassType;
    const std::int32_t fPriority;
};

class HiddenModuleAttribute : public TCustomAttribute {};

class IModule : public virtual IUpdateObject {
public:
    // The text commands the module understands, as a new list.
    virtual Ref<IStrings> GetCommandList() = 0;
    // Registers the module's classes and forms with iFactory.
    virtual void InitializeClasses(IFactory* iFactory) = 0;
    virtual void Initialize() = 0;
    virtual void Finalize() = 0;
    virtual bool IsHidden() = 0;
};

class TModule : public TUpdateObject, public virtual IModule {
    SENDALON_CLASS(TModule, TUpdateObject)
public:
    explicit TModule(IInstanceData* iInstance);

    Ref<IStrings> GetCommandList() override;
    // Every ProvidesClass and ProvidesForm attribute the module's own class declares, in
    // declaration order, once per attribute.
    void InitializeClasses(IFactory* iFactory) override;
    void Initialize() override;
    // Overrides that need the instance do their work before calling this one.
    void Finalize() override;
    bool IsHidden() override;

    // The instance while the module is initialised; null after Finalize.
    IInstanceData* ModuleInstance() const noexcept { return fModuleInstance; }

protected:
    ~TModule() override = default;

private:
    IInstanceData* fModuleInstance;
};

// The system's core module. Its classes join its declaration as their units are built; the
// classes of areas above this one (playlists and items) come from the providers the program
// installs, which the module calls after registering its own.
class TCoreModule : public TModule {
    SENDALON_CLASS(TCoreModule, TModule)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("Core").Description("Core Module"); }
    using TModule::TModule;

    void InitializeClasses(IFactory* iFactory) override;
    // Runs the installed core initialisers (the live feed record nodes among them).
    void Initialize() override;

protected:
    ~TCoreModule() override = default;
};

// Registers an area's classes with one instance's factory.
using TClassProvider = void (*)(IFactory* iFactory);
// Installs a provider for the core module; installing one twice keeps one. Main thread, before
// the first instance is created.
void AddCoreClassProvider(TClassProvider iProvider);
// The installed providers, in installation order.
std::vector<TClassProvider> GetCoreClassProviders();
// What the core module adds to an instance when it is initialised that needs an area above this
// one (the record routing's live feed nodes need the audio model). Installed like the class
// providers: once, by start-up; installing one twice keeps one.
using TCoreInitializer = void (*)(IInstanceData* iInstance);
void AddCoreInitializer(TCoreInitializer iInitializer);
std::vector<TCoreInitializer> GetCoreInitializers();
// Empties the providers and the initialisers (program end, and tests).
void ClearCoreClassProviders();

// ---------------------------------------------------------------------------------------------
// The process-wide list of module classes

// One call of the main block: the module's class name and ID (empty for a module without a
// class ID attribute), and the actions module registered right after it, if any.
struct TModuleOrderEntry {
    const char* ClassName;
    const char* ClassID;
    const char* ActionsClassName;
};
// The 55 registrations in their fixed order.
const std::vector<TModuleOrderEntry>& ModuleOrder();

// Appends iModuleClass, then iActionsModuleClass when given. Main thread, before start-up.
void RegisterModule(TModuleClass iModuleClass, TModuleClass iActionsModuleClass = nullptr);
// Registers, in ModuleOrder, each module found (by class name) in iAvailable, with its
// actions module right after it when that is available too. EModuleError for a class whose
// name the order does not know, so no module is silently left out.
void RegisterModulesInOrder(const QHash<QString, TModuleClass>& iAvailable);
// The module classes of the running program, in registration order.
std::vector<TModuleClass> GetModuleClasses();
// Empties the list (program end, and tests).
void ClearModuleClasses();

struct TMainWindowChoice {
    QString ID;
    TMainWindowClass WindowClass = nullptr;
    std::int32_t Priority = 0;
    TModuleClass Module = nullptr;
};
// iRunMode non-empty: the first main window, in registration and declaration order, whose
// run-mode ID equals it exactly. Empty: the highest priority, the first registered among equal
// ones. Nothing when no module offers one.
std::optional<TMainWindowChoice> FindMainWindowClass(const QString& iRunMode,
                                                     const std::vector<TModuleClass>& iModules);
std::optional<TMainWindowChoice> FindMainWindowClass(const QString& iRunMode);

// ---------------------------------------------------------------------------------------------
// The modules of one instance

class IModuleList : public virtual IInterface {
public:
    virtual void Add(IModule* iModule) = 0;
    virtual int GetCount() = 0;
    virtual Ref<IModule> GetItem(int iIndex) = 0;
};

class TModuleList final : public TInterfacedObject, public IModuleList {
public:
    void Add(IModule* iModule) override;
    int GetCount() override;
    // EArgumentOutOfRangeException outside the list.
    Ref<IModule> GetItem(int iIndex) override;

    // The first module, in list order, implementing I; with iForce EModuleError "Module not
    // found" when none does, else null.
    template <class I>
    Ref<I> Find(bool iForce)
    {
        for (const Ref<IModule>& module : Snapshot())
            if (Ref<I> found = QueryRef<I>(module.get()))
                return found;
        if (iForce)
            ThrowNotFound();
        return {};
    }
    template <class I>
    bool Contains()
    {
        return bool(Find<I>(false));
    }

private:
    QList<Ref<IModule>> Snapshot();
    [[noreturn]] static void ThrowNotFound();

    std::mutex fMutex;
    QList<Ref<IModule>> fItems;
};
