// The one executable: every run mode starts here and is chosen by start-up.
#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "app/syslog/log_interfaces.h"  // ILoggerService, which the logger maker returns
#include "audio/input/audio_device_list.h"
#include "audio/routing/audio_routing.h"
#include "audio/items/audio_model_classes.h"
#include "audio/module/bass_audio_module.h"
#include "app/startup/startup.h"
#include "app/startup/unit_init.h"
#include "classes/system/system_info.h"
#include "dbclient/access/db_access.h"  // SetStorageFolderExpander
#include "dbclient/access/db_connection.h"
#include "fileitems/fileitem/file_playlist_item.h"  // SetFileNameExpander
#include "fileitems/import/file_import.h"
#include "gui/browsers/browser_host.h"
#include "gui/browsers/playlist_browsers.h"
#include "gui/dialogs/dialogs.h"
#include "gui/freelayout/layout_main_form.h"
#include "gui/helperwin/layout_skin_module.h"
#include "gui/mainform/main_window.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/playlist/playlist_clipboard.h"
#include "playlist/tools/automix_rules.h"
#include "playlist/tools/instance_lists.h"
#include "playlist/playlist/recycle_bin.h"
#include "playlistio/formats/playlist_formats.h"
#include "playout/cartwall/cartwall_module.h"
#include "playout/carts/cartwall_item.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_module.h"
#include "processing/registry/processing_classes.h"
#include "remote/rest/core_rest_plugins.h"
#include "remote/rest/rest_remote.h"
#include "remote/tcp/text_remotes.h"
#include "processing/silence/silence_detector_module.h"
#include "sendalon_version.h"
#include "streaming/module/encoder_module.h"
#include "streaming/rest/encoder_rest_plugin.h"
#include "tools/actions/action_commands.h"
#include "tools/actions/playout_actions.h"
#include "tools/actions/encoder_actions.h"
#include "tools/expand/expand_variables.h"
#include "tools/itemops/item_tools.h"  // GetMergedAutoMixRules

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// A display is there when Qt is pointed at one; headless run modes and servers have none and
// must never wait on a dialog nobody can answer.
bool HasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal")
        return false;
    if (!platform.isEmpty())
        return true;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

void WriteError(const QString& iText)
{
    std::fprintf(stderr, "%s\n", iText.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--version" || arg == "-version") {
            std::printf("Sendalon %s\n", SENDALON_VERSION_TEXT);
            return 0;
        }
    }

    std::unique_ptr<QCoreApplication> application;
    if (HasDisplay())
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Sendalon"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SENDALON_VERSION_TEXT));

    const QStringList arguments = QCoreApplication::arguments();
    TUnitInitOptions unitOptions;
    unitOptions.Arguments = arguments;
    unitOptions.ApplicationFolder = GetApplicationFolder();
    const TUnitInitResult init = InitializeUnits(unitOptions);
    TInstanceData::SetLoggerMaker(MakeInstanceLogger);
    TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList);
    TInstanceData::SetAudioRoutingMaker(MakeAudioRouting);
    TInstanceData::SetPlaylistListsMaker(MakeInstancePlaylistLists);
    TInstanceData::SetRecycleBinMaker(MakeInstanceRecycleBin);
    TInstanceData::SetActionCommandControllerMaker(MakeActionCommandController);
    TPlaybackControl::SetAutoMixRulesSource(GetMergedAutoMixRules);
    SetPlayoutServices(MakePlayoutServices());
    SetFileNameExpander([](IInstanceData* iInstance, IPlaylistItem* iItem, const QString& iTemplate, TDateTime iTime) {
        TExpandVariablesContext context;
        context.CurrentTime = iTime;
        return DoExpandVars(iInstance, context, iItem, iTemplate);
    });
    SetPlaylistExportNamer(GetExportFilename);
    SetStorageFolderExpander([](IInstanceData* iInstance, const QString& iTemplate) { return ExpandVars(iInstance, iTemplate); });
    AddCoreClassProvider(RegisterPlaylistClasses);
    AddCoreClassProvider(RegisterAudioModelClasses);
    AddCoreClassProvider(RegisterFileItemClasses);
    AddCoreClassProvider(RegisterAutoMixRuleClasses);
    AddCoreClassProvider(RegisterPlaylistFileClasses);
    AddCoreClassProvider(RegisterProcessingClasses);
    AddCoreClassProvider(RegisterActionClasses);
    AddCoreClassProvider(RegisterCartClasses);
    AddCoreClassProvider(RegisterDatabaseClasses);
    AddCoreClassProvider(RegisterEncoderActionClasses);
    AddCoreClassProvider(RegisterTextRemoteClasses);
    AddCoreClassProvider(RegisterRESTRemoteClasses);
    AddCoreClassProvider(RegisterCoreRESTPlugins);
    // The studio's browser panels: folders, playlist files, the recycle bin.
    AddCoreClassProvider(RegisterBrowserClasses);
    AddCoreClassProvider(RegisterPlaylistBrowserClasses);
    // The encoder's routes are registered here, not by the encoder module: its REST group
    // already depends on the module.
    AddCoreClassProvider([](IFactory* iFactory) {
        RegisterRESTPluginClass(iFactory, QStringLiteral("Encoder"), QStringLiteral("Encoder status"), &CreateEncoderRESTPlugin);
    });
    for (const QString& warning : init.Warnings)
        WriteError(warning);
    if (!init.FatalError.isEmpty()) {
        WriteError(init.FatalError);
        if (DialogsAreInteractive())
            ShowChoiceDialog(init.FatalError, QString(), {QStringLiteral("OK")}, cdiError, 0);
        return EXIT_STARTUP_FATAL;
    }

    try {
        RegisterModulesInOrder({{QStringLiteral("TCoreModule"), &TCoreModule::ClassInfo()},
                                {QStringLiteral("TBassAudioModule"), &TBassAudioModule::ClassInfo()},
                                {QStringLiteral("TEncoderModule"), &TEncoderModule::ClassInfo()},
                                {QStringLiteral("TPlayoutModule"), &TPlayoutModule::ClassInfo()},
                                {QStringLiteral("TSilenceDetectorModule"), &TSilenceDetectorModule::ClassInfo()},
                                {QStringLiteral("TCartwallModule"), &TCartwallModule::ClassInfo()},
                                {QStringLiteral("TLayoutSkinModule"), &TLayoutSkinModule::ClassInfo()}});
    } catch (const Exception& e) {
        WriteError(e.Message());
        return EXIT_STARTUP_FATAL;
    }

    TStartupEnvironment environment = DefaultStartupEnvironment(arguments.mid(1));
    // Standard error always gets the message, so a log keeps it; a display also shows it.
    environment.ShowFatalMessage = [](const QString& iText) {
        WriteError(iText);
        if (DialogsAreInteractive())
            ShowChoiceDialog(iText, QString(), {QStringLiteral("OK")}, cdiError, 0);
    };
    RegisterFreeLayoutMainForm();
    environment.RunMainWindow = RunMainWindowOf;
    const int status = RunApplication(environment);
    FinalizeUnits();
    return status;
}
