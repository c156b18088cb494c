/*
 * Joins the layers of the program and takes them apart again. Lower layers call upward through
 * stored functions; the install step fills those first, then adds class providers and one
 * initializer, with the front end's contributions at fixed points between them. One module table
 * feeds both the list of names and the registration, so the two agree. The uninstall step empties
 * modules and providers before the stored functions. A function newly stored at install needs its
 * own reset there, since nothing ties the two lists together.
 */
#include "program_core.h"

#include "app/instance/instance.h"
#include "app/syslog/log_interfaces.h"  // ILoggerService, which the logger maker returns
#include "audio/core/audio_intf.h"       // NOAUDIO_DEVICE_ID
#include "audio/input/audio_device_list.h"
#include "audio/items/audio_model_classes.h"
#include "audio/module/bass_audio_module.h"
#include "audio/mux/container_playlist_item.h"  // SetHookFrameSource
#include "audio/routing/audio_routing.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "dbclient/access/db_access.h"  // SetStorageFolderExpander
#include "dbclient/access/db_connection.h"
#include "dbclient/templates/db_template.h"
#include "fileitems/fileitem/file_playlist_item.h"  // SetFileNameExpander
#include "fileitems/import/file_import.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/playlist/playlist_clipboard.h"
#include "playlist/playlist/recycle_bin.h"
#include "playlist/tools/automix_rules.h"
#include "playlist/tools/instance_lists.h"
#include "playlistio/foreign/foreign_importers.h"
#include "playlistio/formats/playlist_formats.h"
#include "playlistio/packages/playlist_package.h"
#include "playout/cartwall/cartwall_module.h"
#include "playout/carts/cartwall_item.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_module.h"
#include "processing/registry/processing_classes.h"
#include "processing/silence/silence_detector_module.h"
#include "remote/auron/auron_remote.h"
#include "remote/axia/axia_remote.h"
#include "remote/axeltech/oxygen_remote.h"
#include "remote/dhd/dhd_actions.h"
#include "remote/dhd/dhd_remote.h"
#include "remote/dmax/dmax_remote.h"
#include "remote/emberplus/ember_plus_module.h"
#include "remote/emberprovider/ember_plus_provider_module.h"
#include "remote/lwcp/lwcp_remote.h"
#include "remote/midi/midi_module.h"
#include "remote/netsync/network_sync_module.h"
#include "remote/rest/rest_module.h"
#include "remote/sas/sas_remote.h"
#include "remote/serial/serial_ports.h"
#include "remote/serial/serial_remote.h"
#include "remote/tcp/tcp_remote_module.h"
#include "remote/vt/vt_module.h"
#include "remote/wheatstone/wheatstone_remote.h"
#include "remote/netlog/network_log_interfaces.h"
#include "scheduler/actions/database_actions.h"
#include "scheduler/advertising/ad_module.h"
#include "scheduler/advertising/ad_playlist_tools.h"  // TAdvertisingRefreshRun
#include "scheduler/blocks/block_import.h"
#include "scheduler/generator/playlist_generator.h"
#include "scheduler/libraryio/library_storage.h"
#include "scheduler/reports/report_module.h"
#include "scripting/bindings/program_units.h"
#include "scripting/core/core_library.h"
#include "scripting/module/scripting_module.h"
#include "streaming/module/encoder_module.h"
#include "tools/actions/action_commands.h"
#include "tools/actions/encoder_actions.h"
#include "logging/nowplaying/nowplaying_classes.h"
#include "logging/smtp/email_log_interface.h"
#include "logging/smtp/mail_module.h"
#include "logging/sysout/system_log_outputs.h"
#include "tools/actions/playout_actions.h"
#include "tools/expand/expand_variables.h"
#include "tools/importmanager/playlist_import_manager.h"
#include "tools/itemops/item_tools.h"  // GetMergedAutoMixRules
#include "tools/mixdown/mixdown.h"
#include "tools/playlistexport/html_playlist_export.h"
#include "tools/recorder/file_recorder.h"

#include <QtCore/QHash>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The number of live feed inputs every instance offers on its record routing.
constexpr int kLiveFeedInputs = 16;

// The live feed items record from "LiveFeed_Input1" to "LiveFeed_Input16"; each plays nothing
// until the station assigns it a device.
void DeclareLiveFeedRoutingNodes(IInstanceData* iInstance)
{
    // An instance of another class and an instance without a record routing both end as a null
    // routing, so the one test below covers both and no node is added.
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    IRecordAudioRouting* routing = instance ? instance->GetRecordRouting() : nullptr;
    if (!routing)
        return;
    const QString group = TranslateText("Live Feed");
    // For n = 3 the node is LiveFeed_Input3, and without a translation its caption ends in "Live
    // Feed Input 3". The node name stays untranslated, so it is the same in every language. The
    // number goes in after the translation, so a language can place %d freely; a translation
    // without %d would give sixteen equal captions.
    for (int n = 1; n <= kLiveFeedInputs; ++n)
        routing->AddNode(QStringLiteral("LiveFeed_Input%1").arg(n), QString(), NOAUDIO_DEVICE_ID,
                         group + QLatin1Char('\\') + TranslateText("Live Feed Input %d").replace(QStringLiteral("%d"), QString::number(n)),
                         10, QStringList());
}

// Has the form SetHookFrameSource takes. An instance that is no TInstanceData yields a null item
// instead of an exception, because dynamic_cast on a pointer returns null.
Ref<IPlaylistItem> RepositoryItemOf(IInstanceData* iInstance, SendalonTypes::TRepositoryItem iItem)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return instance ? instance->GetRepositoryItem(iItem) : Ref<IPlaylistItem>();
}

// The music blocks' and the advertising's playlists of another scheduling system: read by the
// playlist import manager of the settings, with the run's library as its item lookup.
class TManagedBlockImport final : public IMusicBlockImport {
public:
    TManagedBlockImport(IInstanceData* iInstance, IPlaylistImportSettings* iSettings, TDBAccess* iAccess)
        : fManager(iInstance, iSettings, iAccess)
    {
    }
    // The slot comes first here and last in the manager's call. Block and region are both plain
    // integers, so swapping them would still compile: keep their order when either signature
    // changes.
    Ref<IPlaylist> GetPlaylist(TDateTime iSlot, int iBlock, int iRegion) override
    {
        // The manager delivers through this reference. It starts null, so a slot for which nothing
        // is assigned comes back as a null playlist.
        Ref<IPlaylist> playlist;
        fManager.GetPlaylist(iBlock, iRegion, playlist, iSlot);
        return playlist;
    }

private:
    TPlaylistImportManager fManager;
};

// Built afresh on each call, the program's modules first. The name is a literal the compiler does
// not check against the class beside it, and leave-out lists are compared with it, so a misspelt
// name would escape them.
std::vector<TProgramModule> ProgramModules(const TProgramFrontEnd& iFrontEnd)
{
    std::vector<TProgramModule> modules{{"TCoreModule", &TCoreModule::ClassInfo()},
                                        {"TBassAudioModule", &TBassAudioModule::ClassInfo()},
                                        {"TEncoderModule", &TEncoderModule::ClassInfo()},
                                        {"TPlayoutModule", &TPlayoutModule::ClassInfo()},
                                        {"TSilenceDetectorModule", &TSilenceDetectorModule::ClassInfo()},
                                        {"TMixdownModule", &TMixdownModule::ClassInfo()},
                                        {"TFileRecorderModule", &TFileRecorderModule::ClassInfo()},
                                        {"TFileRecorderActionsModule", &TFileRecorderActionsModule::ClassInfo()},
                                        {"TDBAdvertisingModule", &TDBAdvertisingModule::ClassInfo()},
                                        {"TDBReportsModule", &TDBReportsModule::ClassInfo()},
                                        {"TVTModule", &TVTModule::ClassInfo()},
                                        {"TVTCartwallModule", &TVTCartwallModule::ClassInfo()},
                                        {"TCartwallModule", &TCartwallModule::ClassInfo()},
                                        {"TScriptingModule", &scripting::TScriptingModule::ClassInfo()},
                                        {"TCoreRemoteModule", &TCoreRemoteModule::ClassInfo()},
                                        {"TTCPRemoteModule", &TTCPRemoteModule::ClassInfo()},
                                        {"TAuronModule", &TAuronModule::ClassInfo()},
                                        {"TAxiaModule", &TAxiaModule::ClassInfo()},
                                        {"TWheatstoneModule", &TWheatstoneModule::ClassInfo()},
                                        {"TLWCPModule", &TLWCPModule::ClassInfo()},
                                        {"TAxelTechModule", &TAxelTechModule::ClassInfo()},
                                        {"TDHDModule", &TDHDModule::ClassInfo()},
                                        {"TDHDActionsModule", &TDHDActionsModule::ClassInfo()},
                                        {"TDMAXModule", &TDMAXModule::ClassInfo()},
                                        {"TSASModule", &TSASModule::ClassInfo()},
                                        {"TRESTModule", &TRESTModule::ClassInfo()},
                                        {"TRESTActionsModule", &TRESTActionsModule::ClassInfo()},
                                        {"TEmberPlusModule", &TEmberPlusModule::ClassInfo()},
                                        {"TEmberPlusProviderModule", &TEmberPlusProviderModule::ClassInfo()},
                                        {"TMidiModule", &TMidiModule::ClassInfo()},
                                        {"TNetworkSyncModule", &TNetworkSyncModule::ClassInfo()},
                                        {"TMailModule", &TMailModule::ClassInfo()}};
    // Duplicate names are not refused. If the front end brought a second TMailModule, the name
    // list would show it twice, while the registration, which fills a hash in this order, would
    // keep the front end's class.
    modules.insert(modules.end(), iFrontEnd.Modules.begin(), iFrontEnd.Modules.end());
    return modules;
}

void AddCoreClassProviders(const std::vector<TClassProvider>& iProviders)
{
    for (TClassProvider provider : iProviders)
        AddCoreClassProvider(provider);
}

}  // namespace

// iFrontEnd's two install functions may be empty. The allocator is set first, before the services
// below allocate; its macro comes from malloc.h, included above for glibc, so elsewhere that step
// drops out.
void InstallProgramCoreServices(const TProgramFrontEnd& iFrontEnd)
{
    // A station runs for weeks while whole files, decoders' buffers and downloads of several
    // megabytes come and go with every item. The C allocator would raise its threshold for
    // mapping large blocks after each one freed and serve the next from its heaps instead, where
    // the freed space stays resident and fragments: its starting threshold, kept fixed, returns
    // every large block to the system when it is freed.
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    // The makers are passed by name and not called here: the objects are made later, for the
    // instance that needs them. They must therefore be set before such an instance asks for one.
    TInstanceData::SetLoggerMaker(MakeInstanceLogger);
    TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList);
    TInstanceData::SetAudioRoutingMaker(MakeAudioRouting);
    TInstanceData::SetPlaylistListsMaker(MakeInstancePlaylistLists);
    TInstanceData::SetRecycleBinMaker(MakeInstanceRecycleBin);
    TInstanceData::SetActionCommandControllerMaker(MakeActionCommandController);
    TInstanceData::SetSerialPortManagerMaker(MakeSerialPortManager);
    TPlaybackControl::SetAutoMixRulesSource(GetMergedAutoMixRules);
    // Unlike the makers above, MakePlayoutServices runs at once, and its result is what gets
    // handed over.
    SetPlayoutServices(MakePlayoutServices());
    // Stream addresses, file names, folders, titles and now-playing texts all expand through it.
    InstallVariableLanguage();
    SetPlaylistExportNamer(GetExportFilename);
    // The lambda captures nothing: the instance comes with each call, so a template expands
    // against the instance that asks, not one remembered from install time.
    SetStorageFolderExpander([](IInstanceData* iInstance, const QString& iTemplate) { return ExpandVars(iInstance, iTemplate); });
    SetHookFrameSource(RepositoryItemOf);
    // The access client refreshes the advertising of stored hours; advertising lies above it.
    SetAdvertisingRefreshRunMaker([](IInstanceData* iInstance) -> std::unique_ptr<IAdvertisingRefreshRun> {
        return std::make_unique<TAdvertisingRefreshRun>(iInstance);
    });
    // The access client's one hour and the database actions run the scheduler through it.
    SetPlaylistGeneratorFactory([](IInstanceData* iInstance, TDBAccess* iAccess, const QString& iStation,
                                   const QDateTime& iReferenceSlot, const TDBSeasonConfigArray& iSeasons,
                                   const QString& iLogFileName) -> std::unique_ptr<IDBPlaylistGenerator> {
        // The slot arrives as a QDateTime and is converted here for the generator; the other
        // arguments pass unchanged. The caller owns the new generator.
        return std::make_unique<TDBPlaylistGenerator>(iInstance, iAccess, iStation, QDateTimeToDateTime(iReferenceSlot),
                                                      iSeasons, iLogFileName);
    });
    SetMusicBlockImportFactory([](IInstanceData* iInstance, IPlaylistImportSettings* iSettings,
                                  TDBAccess* iAccess) -> std::unique_ptr<IMusicBlockImport> {
        // Each call makes an import with a manager of its own, so imports with different settings
        // do not share one.
        return std::make_unique<TManagedBlockImport>(iInstance, iSettings, iAccess);
    });
    // Runs after the program's own functions are stored, so a front end can replace one by setting
    // it again, and before the first class provider is added.
    if (iFrontEnd.InstallSeams)
        iFrontEnd.InstallSeams();

    // From here on functions are handed over as class providers, in the written order. The front
    // end's two provider lists have fixed places in it.
    AddCoreClassProvider(RegisterPlaylistClasses);
    AddCoreClassProvider(RegisterAudioModelClasses);
    AddCoreClassProvider(RegisterFileItemClasses);
    AddCoreClassProvider(RegisterAutoMixRuleClasses);
    AddCoreClassProvider(RegisterPlaylistFileClasses);
    AddCoreClassProvider(RegisterPlaylistPackageClasses);
    AddCoreClassProvider(RegisterPlaylistExportClasses);
    AddCoreClassProvider(RegisterForeignPlaylistImporters);
    AddCoreClassProvider(RegisterProcessingClasses);
    AddCoreClassProviders(iFrontEnd.ConfigFormProviders);
    AddCoreClassProvider(RegisterActionClasses);
    // The database actions need the access client, which the action base cannot reach.
    AddCoreClassProvider(RegisterDatabaseActionClasses);
    AddCoreClassProvider(RegisterCartClasses);
    AddCoreClassProvider(RegisterDatabaseClasses);
    AddCoreClassProvider(RegisterDBTemplateClasses);
    // Library import and export of the database management window.
    AddCoreClassProvider(RegisterLibraryIOClasses);
    AddCoreClassProvider(RegisterEncoderActionClasses);
    // The system log's outputs and the e-mail now-playing output, sent through the mail module.
    AddCoreClassProvider(RegisterSystemLogOutputClasses);
    AddCoreClassProvider(RegisterMailClasses);
    // The now-playing outputs beyond the line log: XML, database, HTTP, stream titles.
    AddCoreClassProvider(RegisterNowPlayingLogClasses);
    // The now-playing outputs to TCP and UDP peers.
    AddCoreClassProvider(RegisterNetworkLogClasses);
    // Every script host finds the core function library in the factory, and attaches the
    // program's binding units.
    AddCoreClassProvider(RegisterScriptingClasses);
    // A direct call, not a provider, so clearing the provider list is not its counterpart;
    // UninstallProgramBindingUnits is.
    InstallProgramBindingUnits();
    AddCoreClassProviders(iFrontEnd.PanelProviders);
    // An initializer because it works on a particular instance, which it gets as its argument. If
    // it ran before that instance had a record routing, it would return quietly and the live feed
    // inputs would be missing.
    AddCoreInitializer(DeclareLiveFeedRoutingNodes);

    if (iFrontEnd.InstallWindowMakers)
        iFrontEnd.InstallWindowMakers();
}

// Lists the whole table in table order, TCoreModule first. The spelling is the one
// RegisterProgramCoreModules compares with, so entries can go straight into its iLeaveOut.
QStringList ProgramCoreModuleNames(const TProgramFrontEnd& iFrontEnd)
{
    QStringList names;
    for (const TProgramModule& module : ProgramModules(iFrontEnd))
        names << QString::fromLatin1(module.Name);
    return names;
}

// Filters the module table by name. An empty iLeaveOut registers the whole table, and a name in it
// that matches no module is ignored without a message.
void RegisterProgramCoreModules(const TProgramFrontEnd& iFrontEnd, const QStringList& iLeaveOut)
{
    // A QHash keeps no order, so the table's order is lost here; the order of registration has to
    // come from RegisterModulesInOrder.
    QHash<QString, TModuleClass> available;
    for (const TProgramModule& module : ProgramModules(iFrontEnd)) {
        const QString name = QString::fromLatin1(module.Name);
        // The comparison is exact and case-sensitive: TMidiModule in the list drops that module,
        // tmidimodule drops nothing.
        if (!iLeaveOut.contains(name))
            available.insert(name, module.Class);
    }
    RegisterModulesInOrder(available);
}

// Pass the front end that was installed, so that its UninstallSeams matches the InstallSeams that
// ran. Instances that still need a maker must be gone by then.
void UninstallProgramCoreServices(const TProgramFrontEnd& iFrontEnd)
{
    // Modules, class providers and binding units go first, so they are withdrawn while the
    // services they may use are still set.
    ClearModuleClasses();
    ClearCoreClassProviders();
    UninstallProgramBindingUnits();
    // Empty braces put a default value in place of the function stored at install. The resets
    // follow the install order, which makes the two lists easy to compare.
    TInstanceData::SetLoggerMaker({});
    TInstanceData::SetAudioDeviceListMaker({});
    TInstanceData::SetAudioRoutingMaker({});
    TInstanceData::SetPlaylistListsMaker({});
    TInstanceData::SetRecycleBinMaker({});
    TInstanceData::SetActionCommandControllerMaker({});
    TInstanceData::SetSerialPortManagerMaker({});
    TPlaybackControl::SetAutoMixRulesSource({});
    SetPlayoutServices({});
    UninstallVariableLanguage();
    SetPlaylistExportNamer({});
    SetStorageFolderExpander({});
    SetHookFrameSource({});
    SetAdvertisingRefreshRunMaker({});
    SetPlaylistGeneratorFactory({});
    SetMusicBlockImportFactory({});
    // Tested separately from InstallSeams, so a front end may supply one without the other.
    if (iFrontEnd.UninstallSeams)
        iFrontEnd.UninstallSeams();
}
