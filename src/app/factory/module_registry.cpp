/*
 * Keeps the process-wide lists of module classes, class providers and initialisers, and carries
 * their declarations over to each instance. RegisterModulesInOrder walks the fixed table and fills
 * the class list through RegisterModule; FindMainWindowClass later picks a window from it. For an
 * instance, InitializeClasses hands a module's declared classes to the factory, and the core
 * module adds the installed providers there and the initialisers in Initialize. One mutex guards
 * the three lists, and their getters return copies, so callers iterate and call out without
 * holding it. TModuleList keeps one instance's module objects under a lock of its own.
 */
#include "app/factory/module_registry.h"

#include "app/factory/factory.h"
#include "classes/lists/base_list.h"  // EArgumentOutOfRangeException
#include "classes/xml/strings.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex gModuleClassesMutex;
// Insertion order is the registration order and decides ties between main windows. RegisterModule
// does not look for duplicates, so a class registered twice stands here twice.
std::vector<TModuleClass> gModuleClasses;
std::vector<TClassProvider> gCoreClassProviders;  // guarded by gModuleClassesMutex
std::vector<TCoreInitializer> gCoreInitializers;  // guarded by gModuleClassesMutex
}  // namespace

// ---------------------------------------------------------------------------------------------
// TModule

TModule::TModule(IInstanceData* iInstance) : TUpdateObject(iInstance), fModuleInstance(iInstance) {}

// A module without text commands hands out a new empty list, not null, so callers can go through
// the result without a check.
Ref<IStrings> TModule::GetCommandList() { return Ref<IStrings>(new TStringsAdapter()); }

void TModule::InitializeClasses(IFactory* iFactory)
{
    if (!iFactory)
        throw EModuleError(QStringLiteral("No factory for module %1").arg(ClassName()));
    // Only the module's own declaration counts: a module derived from another does not
    // register its parent's classes a second time.
    const TClassInfo& info = ClassConfig().Class();
    for (const TAttributePtr& attribute : info.OwnAttributes()) {
        // Attributes of other kinds, such as main windows or the hidden mark, match neither cast
        // and are passed over.
        if (auto* provides = dynamic_cast<const ProvidesClassAttribute*>(attribute.get())) {
            // The local reference ends with this pass of the loop; an adapter lives on only if the
            // factory takes a reference of its own.
            Ref<IFactoryClass> adapter = CreateAdapter(*provides->fFactoryClassType);
            iFactory->RegisterClass(provides->fGUID, adapter.get(), provides->fPriority);
        } else if (auto* form = dynamic_cast<const ProvidesFormAttribute*>(attribute.get())) {
            // A form attribute carries a function that makes the adapter, where a class attribute
            // carries a class record for CreateAdapter to wrap.
            Ref<IFactoryClass> adapter = form->fFactoryClassType();
            iFactory->RegisterClass(form->fGUID, adapter.get(), form->fPriority);
        }
    }
}

void TModule::Initialize() {}

void TCoreModule::InitializeClasses(IFactory* iFactory)
{
    // The module's own classes go first, so the factory already has them when a provider runs.
    TModule::InitializeClasses(iFactory);
    // The loop runs over a copy taken under the mutex. A provider may therefore call
    // AddCoreClassProvider without deadlock, but what it adds is not run in this pass.
    for (TClassProvider provider : GetCoreClassProviders())
        provider(iFactory);
}

void TCoreModule::Initialize()
{
    TModule::Initialize();
    // Also a copy, run in installation order. ModuleInstance is null after Finalize, so this must
    // run before it.
    for (TCoreInitializer initializer : GetCoreInitializers())
        initializer(ModuleInstance());
}

void AddCoreInitializer(TCoreInitializer iInitializer)
{
    // A null function is dropped silently, unlike a null module class, which RegisterModule
    // answers with an exception.
    if (!iInitializer)
        return;
    std::lock_guard lock(gModuleClassesMutex);
    // Function pointers are compared, so installing the same function again changes neither the
    // list nor the place it first got.
    if (std::find(gCoreInitializers.begin(), gCoreInitializers.end(), iInitializer) == gCoreInitializers.end())
        gCoreInitializers.push_back(iInitializer);
}

std::vector<TCoreInitializer> GetCoreInitializers()
{
    std::lock_guard lock(gModuleClassesMutex);
    return gCoreInitializers;
}

void AddCoreClassProvider(TClassProvider iProvider)
{
    if (!iProvider)
        return;
    std::lock_guard lock(gModuleClassesMutex);
    if (std::find(gCoreClassProviders.begin(), gCoreClassProviders.end(), iProvider) == gCoreClassProviders.end())
        gCoreClassProviders.push_back(iProvider);
}

std::vector<TClassProvider> GetCoreClassProviders()
{
    std::lock_guard lock(gModuleClassesMutex);
    return gCoreClassProviders;
}

void ClearCoreClassProviders()
{
    // Providers and initialisers are emptied under one hold, so no other thread sees one list
    // cleared and the other still filled. The module classes stay; ClearModuleClasses handles
    // those.
    std::lock_guard lock(gModuleClassesMutex);
    gCoreClassProviders.clear();
    gCoreInitializers.clear();
}

// Only the pointer is dropped; the module does not own the instance and leaves it alive.
void TModule::Finalize() { fModuleInstance = nullptr; }

bool TModule::IsHidden()
{
    bool hidden = false;
    // The attribute holds no data, so finding one is the whole answer and further matches change
    // nothing.
    ClassConfig().Class().WalkAttributes<HiddenModuleAttribute>([&](const HiddenModuleAttribute&) { hidden = true; });
    return hidden;
}

// ---------------------------------------------------------------------------------------------
// The order of registration

const std::vector<TModuleOrderEntry>& ModuleOrder()
{
    // Built on the first call and shared from then on. Rows are matched by class name alone; the
    // ID plays no part in registration. A new module needs a row here, at the place where it
    // should register, or RegisterModulesInOrder rejects it.
    static const std::vector<TModuleOrderEntry> order{
        {"TCoreModule", "Core", nullptr},
        {"TItemTypeRoutingModule", "ItemTypeRouting", nullptr},
        {"TBassAudioModule", "BassAudio", nullptr},
        {"TExternalDSPModule", "ExternalDSP", nullptr},
        {"TSilenceDetectorModule", "SilenceDetector", nullptr},
        {"TMixdownModule", "Mixdown", nullptr},
        {"TEncoderModule", "Encoder", nullptr},
        {"TDBLiteModule", "DBLite", nullptr},
        {"TDBProModule", "DBPro", nullptr},
        {"TMidiModule", "MIDI", nullptr},
        {"TMiscDatabasesModule", "MiscDatabases", nullptr},
        {"TCoreRemoteModule", "CoreRemote", nullptr},
        {"TLayoutSkinModule", "LayoutSkin", nullptr},
        {"TCoreGUIModule", "CoreGUI", nullptr},
        {"TAircheckRecorderModule", "AircheckRecorder", nullptr},
        {"TFileRecorderModule", "FileRecorder", "TFileRecorderActionsModule"},
        {"TSASModule", "SAS", nullptr},
        {"TDMAXModule", "DMAX", nullptr},
        {"TScriptingModule", "Scripting", nullptr},
        {"TPlayoutModule", "Playout", nullptr},
        {"TDHDModule", "DHD", "TDHDActionsModule"},
        {"TRESTModule", "REST", "TRESTActionsModule"},
        {"TDBClientModule", "DBClient", nullptr},
        {"TDBServerModule", "DBServer", nullptr},
        {"TDBImporterModule", "DBImporter", nullptr},
        {"TDBAdvertisingModule", "DBAdvertising", nullptr},
        {"TDBReportsModule", "DBReports", nullptr},
        {"TVTModule", "VT", nullptr},
        {"TVTCartwallModule", "VTCartwall", nullptr},
        {"TCartwallModule", "Cartwall", nullptr},
        {"TAxiaModule", "Axia", nullptr},
        {"TWheatstoneModule", "Wheatstone", nullptr},
        {"TAEQModule", "AEQ", nullptr},
        {"TAirenceModule", "Airence", nullptr},
        {"TAirlabModule", "Airlab", nullptr},
        {"TAirliteModule", "Airlite", nullptr},
        {"TAuronModule", "Auron", nullptr},
        {"TMambaNetModule", "MambaNet", nullptr},
        {"TRodecasterModule", "Rodecaster", nullptr},
        {"TSonifexModule", "Sonifex", nullptr},
        {"TPlaylistImportProModule", "PlaylistImportPro", nullptr},
        {"TStreamMonitorModule", "StreamMonitor", nullptr},
        {"TTCPRemoteModule", "TCPRemote", nullptr},
        {"TEmberPlusModule", "EmberPlus", nullptr},
        {"TEmberPlusProviderModule", "EmberPlusProvider", nullptr},
        {"TLWCPModule", "LWCP", nullptr},
        {"TStreamDeckModule", "StreamDeck", nullptr},
        {"TArtNetModule", "", nullptr},
        {"TMatrixMixerModule", "MatrixMixer", nullptr},
        {"TNetworkSyncModule", "NetworkSync", nullptr},
        {"TNexusModule", "NexusCore", nullptr},
        {"TNexusSyncModule", "NexusSync", nullptr},
        {"TNexusDatabaseModule", "NexusDatabase", nullptr},
        {"TYbridModule", "Ybrid", nullptr},
        {"TAxelTechModule", "AxelTech", nullptr},
        // The mail sender SendConfiguredEmail finds (hidden).
        {"TMailModule", "Mail", nullptr},
    };
    return order;
}

void RegisterModule(TModuleClass iModuleClass, TModuleClass iActionsModuleClass)
{
    if (!iModuleClass)
        throw EModuleError(QStringLiteral("Cannot register a missing module class"));
    // One hold covers both insertions, so no other registration can slip between a module and its
    // actions module.
    std::lock_guard lock(gModuleClassesMutex);
    gModuleClasses.push_back(iModuleClass);
    if (iActionsModuleClass)
        gModuleClasses.push_back(iActionsModuleClass);
}

void RegisterModulesInOrder(const QHash<QString, TModuleClass>& iAvailable)
{
    // Collects module and actions names alike, so that an actions class in iAvailable is not taken
    // for an unknown one.
    QHash<QString, bool> known;
    for (const TModuleOrderEntry& entry : ModuleOrder()) {
        known.insert(QString::fromLatin1(entry.ClassName), true);
        if (entry.ActionsClassName)
            known.insert(QString::fromLatin1(entry.ActionsClassName), true);
    }
    // All names are checked before anything is registered, so an unknown class leaves the list as
    // it was.
    for (auto it = iAvailable.cbegin(); it != iAvailable.cend(); ++it)
        if (!known.contains(it.key()))
            throw EModuleError(QStringLiteral("Module %1 has no place in the module order").arg(it.key()));

    // The table drives the loop because a QHash has no dependable order of its own. A name absent
    // from iAvailable yields null and its row is skipped: with only TPlayoutModule and TCoreModule
    // available, TCoreModule registers first, whatever order they were inserted in.
    for (const TModuleOrderEntry& entry : ModuleOrder()) {
        const TModuleClass module = iAvailable.value(QString::fromLatin1(entry.ClassName));
        const TModuleClass actions =
            entry.ActionsClassName ? iAvailable.value(QString::fromLatin1(entry.ActionsClassName)) : nullptr;
        // An actions module is accepted only next to its module. When this throws, the rows before
        // it have already been registered.
        if (!module && actions)
            throw EModuleError(QStringLiteral("Actions module %1 without its module %2")
                                   .arg(QString::fromLatin1(entry.ActionsClassName),
                                        QString::fromLatin1(entry.ClassName)));
        if (module)
            RegisterModule(module, actions);
    }
}

std::vector<TModuleClass> GetModuleClasses()
{
    std::lock_guard lock(gModuleClassesMutex);
    return gModuleClasses;
}

void ClearModuleClasses()
{
    std::lock_guard lock(gModuleClassesMutex);
    gModuleClasses.clear();
}

// Looks only at attributes a module class declares itself, in list order and then declaration
// order. The list must hold no null entries, as each one is dereferenced; RegisterModule keeps
// them out of the process-wide list.
std::optional<TMainWindowChoice> FindMainWindowClass(const QString& iRunMode, const std::vector<TModuleClass>& iModules)
{
    std::optional<TMainWindowChoice> best;
    for (TModuleClass module : iModules) {
        for (const TAttributePtr& attribute : module->OwnAttributes()) {
            auto* window = dynamic_cast<const ProvidesMainWindowAttribute*>(attribute.get());
            if (!window)
                continue;
            const TMainWindowChoice choice{window->fID, window->fWindowClassType, window->fPriority, module};
            // With a run mode the first exact match wins at once and priority is ignored. If none
            // matches, best was never set and the result is empty; there is no fallback to the
            // highest priority.
            if (!iRunMode.isEmpty()) {
                if (window->fID == iRunMode)
                    return choice;
            } else if (!best || window->fPriority > best->Priority) {
                // The comparison is strict, so an equal priority does not displace an earlier
                // window: priorities 5, 10, 10 give the second one.
                best = choice;
            }
        }
    }
    return best;
}

std::optional<TMainWindowChoice> FindMainWindowClass(const QString& iRunMode)
{
    return FindMainWindowClass(iRunMode, GetModuleClasses());
}

// ---------------------------------------------------------------------------------------------
// TModuleList

void TModuleList::Add(IModule* iModule)
{
    if (!iModule)
        throw EModuleError(QStringLiteral("Cannot add a missing module"));
    std::lock_guard lock(fMutex);
    // The list holds a reference to the module, and adding the same module twice gives two
    // entries.
    fItems.append(Ref<IModule>(iModule));
}

int TModuleList::GetCount()
{
    // GetCount and GetItem lock separately. As the list only grows, an index below a count read
    // earlier remains valid.
    std::lock_guard lock(fMutex);
    return int(fItems.size());
}

Ref<IModule> TModuleList::GetItem(int iIndex)
{
    std::lock_guard lock(fMutex);
    if (iIndex < 0 || iIndex >= fItems.size())
        throw EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
    return fItems.at(iIndex);
}

QList<Ref<IModule>> TModuleList::Snapshot()
{
    // Find searches this copy, so querying a module for an interface happens outside the lock and
    // may itself use the list.
    std::lock_guard lock(fMutex);
    return fItems;
}

void TModuleList::ThrowNotFound() { throw EModuleError(QStringLiteral("Module not found")); }
