// The studio's entry to the program's wiring: the headless wiring (program_core.h) with the user
// interface's seams, forms, panels, main-window makers and modules in their places. Every run
// mode of the program goes through it, so the program installs everything it offers.
#include "program_setup.h"

#include "classes/persist/clipboard.h"  // InstallQtClipboard
#include "gui/browsers/base_browser.h"  // SetBrowserPlaylistTreeMaker
#include "gui/browsers/browser_host.h"
#include "gui/actionforms/action_list_forms.h"
#include "gui/albumart/album_art_service.h"
#include "gui/actionforms/file_action_forms.h"
#include "gui/actionforms/outside_action_forms.h"
#include "gui/audiopages/audio_driver_pages.h"
#include "gui/audiorouting/audio_routing_page.h"
#include "gui/backup/backup_pages.h"
#include "gui/browsers/playlist_browsers.h"
#include "gui/config/action_dialog.h"
#include "gui/dhdforms/dhd_action_forms.h"
#include "gui/dhdforms/dhd_console_window.h"
#include "gui/dsppages/dsp_pages.h"
#include "gui/emberforms/auron_remote_form.h"
#include "gui/emberforms/ember_plus_forms.h"
#include "gui/freelayout/layout_main_form.h"
#include "gui/generalpages/general_pages.h"
#include "gui/helperwin/layout_skin_module.h"
#include "gui/importsettings/playlist_import_settings_config.h"
#include "gui/logforms/log_interface_forms.h"
#include "gui/logforms/system_log_forms.h"
#include "gui/libraryio/library_export_dialogs.h"
#include "gui/listpages/list_pages.h"
#include "gui/processing/dsp_plugin_dialogs.h"
#include "gui/scriptforms/script_forms.h"
#include "gui/syspages/sys_pages.h"
#include "logging/nowplaying/http_log_interface.h"  // SetNowPlayingAlbumArtSource
#include "program_core.h"
#include "remote/hotkeygui/local_hotkey_filter.h"
#include "scheduler/libraryio/library_storage.h"  // SetLibraryExportDialogs

#include <QtGui/QGuiApplication>

namespace {

void InstallGuiSeams()
{
    // Installed here rather than with the browser classes, so that it goes with the services
    // when the program ends them.
    InstallTextPlaylistTreeForBrowsers();
    // Copy, cut and paste of items, playlists and configuration objects reach the desktop's
    // clipboard only through this backend; a run mode without a GUI application has no clipboard.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        InstallQtClipboard();
    // The local hotkey remotes see the keys of the program's own windows through this filter.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        InstallLocalHotkeyFilter();
    // The multipart now-playing output sends the cover of the file on air ("%ALBUMART"); the
    // pictures are read where the studio's grid reads them.
    SetNowPlayingAlbumArtSource(ExtractAlbumArt);
    // The library exporters of the database management window ask for their file, their output
    // format and their playlist format through these.
    TLibraryExportDialogs libraryDialogs;
    libraryDialogs.SaveFile = SaveLibraryExportFile;
    libraryDialogs.InputWithHistory = [](IInstanceData* iInstance, const QString& iHistoryKey, const QString& iCaption,
                                         const QString& iPrompt, QString& ioValue) {
        return InputQueryWithHistory(iInstance, iHistoryKey, iCaption, ioValue, iPrompt);
    };
    libraryDialogs.SavePlaylist = SaveLibraryExportPlaylist;
    SetLibraryExportDialogs(std::move(libraryDialogs));
}

void UninstallGuiSeams()
{
    SetBrowserPlaylistTreeMaker({});
    SetNowPlayingAlbumArtSource({});
    SetLibraryExportDialogs({});
    UninstallLocalHotkeyFilter();
}

const TProgramFrontEnd& StudioFrontEnd()
{
    static const TProgramFrontEnd frontEnd = [] {
        TProgramFrontEnd f;
        f.InstallSeams = InstallGuiSeams;
        f.UninstallSeams = UninstallGuiSeams;
        // Each plug-in's form, found by the factory for the plug-in it fits best; then the
        // shared settings' dialog for any action that has no dialog of its own, and the dialogs
        // of the action kinds that have one, those that hold action lists and those of the cue
        // markers; the now-playing and system-log outputs' dialogs with the "Logging" page; the DHD
        // console window offered in the "Windows" menu (a helper-window class); the
        // pages of the databases, remotes, action commands and standard actions, and of the
        // devices' sound-processing chains; the background scripts' page with their dialog and the
        // run-script action's dialog.
        f.ConfigFormProviders = {RegisterDSPPluginConfigDialogs, RegisterActionConfigDialog,
                                 RegisterOutsideActionConfigDialogs, RegisterActionListConfigDialogs,
                                 RegisterFileActionConfigDialogs, RegisterPlaylistImportSettingsConfigDialog,
                                 RegisterLogInterfaceConfigForms, RegisterSystemLogOutputConfigForms,
                                 RegisterListConfigPages, RegisterEmberPlusConfigForms,
                                 RegisterAuronRemoteConfigForm, RegisterDHDConfigForms, RegisterDHDConsoleWindow,
                                 RegisterDSPChainConfigPages,
                                 RegisterGeneralConfigPages, RegisterAudioDriverConfigPages,
                                 RegisterAudioRoutingConfigPage,
                                 RegisterBackupConfigPages,
                                 RegisterSystemConfigPages, RegisterScriptingConfigForms};
        // The studio's browser panels: folders, playlist files, the recycle bin.
        f.PanelProviders = {RegisterBrowserClasses, RegisterPlaylistBrowserClasses};
        f.InstallWindowMakers = RegisterFreeLayoutMainForm;
        f.Modules = {{"TLayoutSkinModule", &TLayoutSkinModule::ClassInfo()}};
        return f;
    }();
    return frontEnd;
}

}  // namespace

void InstallProgramServices() { InstallProgramCoreServices(StudioFrontEnd()); }

QStringList ProgramModuleNames() { return ProgramCoreModuleNames(StudioFrontEnd()); }

void RegisterProgramModules(const QStringList& iLeaveOut) { RegisterProgramCoreModules(StudioFrontEnd(), iLeaveOut); }

void UninstallProgramServices() { UninstallProgramCoreServices(StudioFrontEnd()); }
