#pragma once
// The playlist file dialogs every window shares: opening playlist files with any registered
// importer (one file, several files joined into one playlist, or straight into a playlist),
// choosing a file name and exporter to save with, and the files of a shell drop made into
// playlist items. The file type chosen last is remembered in part "preferences", sections
// "OpenPlaylist" and "SavePlaylist", key "FilterIndex".
//
// Called on the GUI thread. Reading and writing the files runs on a worker thread while the GUI
// thread goes on with its events (user input held back), so a slow share or a long playlist
// never freezes the windows; the progress indicator is therefore called from that worker. Without
// a display the dialogs answer Cancel. Errors after the dialog reach the caller.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <vector>

class IInstanceData;
class IItemLookup;
class IPlaylist;
class IPlaylistExporter;
class IPlaylistFileImporter;
class IProgressIndicator;
class QMimeData;
class QWidget;

// What a file dialog is asked for and what it answers. Filters are "Caption (*.a *.b)"; filter
// indexes count from 1.
struct TFileDialogRequest {
    // The window that asks: the dialog opens over it (over the active window when unset).
    QWidget* Parent = nullptr;
    bool Save = false;
    QString Title;
    QString Folder;
    QStringList Filters;
    int FilterIndex = 1;
    bool MultiSelect = false;
    QString DefaultFilename;
    // Without the dot; a saved name without extension gets it.
    QString DefaultSuffix;
};
struct TFileDialogAnswer {
    QStringList Files;
    int FilterIndex = 1;
};
// True for OK. Tests answer through one of these; the default shows a QFileDialog.
using TFileDialogAsker = std::function<bool(const TFileDialogRequest&, TFileDialogAnswer&)>;
bool ShowFileDialog(const TFileDialogRequest& iRequest, TFileDialogAnswer& oAnswer);

struct TImportedPlaylistInfo {
    QString Filename;
    Ref<IPlaylistFileImporter> Importer;
    Ref<IPlaylist> Playlist;
};

// Asks for one or several playlist files (every importer's types, all supported files first, all
// files last) and loads each with the importer of the chosen type, else the one of its
// extension ("Unknown file extension: %s" when there is none). False on Cancel.
bool OpenPlaylistFilesInteractive(IInstanceData* iInstance, const QString& iTitle, bool iMultiSelect,
                                  IItemLookup* iItemLookup, IProgressIndicator* iProgress,
                                  std::vector<TImportedPlaylistInfo>& oResults, const TFileDialogAsker& iAsk = {});
// One file: its result. Several: one new playlist holding all of them in order, with an empty
// file name and no importer.
bool ImportPlaylistInteractive(IInstanceData* iInstance, const QString& iTitle, bool iMultiSelect,
                               IItemLookup* iItemLookup, IProgressIndicator* iProgress, TImportedPlaylistInfo& oResult,
                               const TFileDialogAsker& iAsk = {});
// The imported playlist replaces iTarget's content.
bool OpenPlaylistInteractive(IInstanceData* iInstance, IPlaylist* iTarget, const QString& iTitle,
                             IItemLookup* iItemLookup, IProgressIndicator* iProgress, bool iMultiSelect,
                             const TFileDialogAsker& iAsk = {});

// Asks for a file name among every exporter's types. iCurrentClassID (an exporter's class ID, may
// be empty) preselects that exporter's last type, else the type chosen last. On OK: the name and
// a new exporter of the chosen type.
bool SavePlaylistFileInteractive(IInstanceData* iInstance, const QString& iTitle, const QString& iCurrentClassID,
                                 QString& oFilename, Ref<IPlaylistExporter>& oExporter,
                                 const QString& iDefaultFilename = {}, const TFileDialogAsker& iAsk = {});
// Asks, then writes iPlaylist with the chosen exporter. False on Cancel.
bool SavePlaylistInteractive(IInstanceData* iInstance, IPlaylist* iPlaylist, const QString& iTitle,
                             IProgressIndicator* iProgress, const TFileDialogAsker& iAsk = {});

// A new playlist holding the local files of a drop (side files left out), inserted with the
// given import tasks (folders expanded, playlist files unpacked when the tasks say so).
Ref<IPlaylist> DroppedFilesToPlaylistItems(IInstanceData* iInstance, const QMimeData* iDrop,
                                           const SendalonTypes::TFileImportTasks& iImportTasks,
                                           IProgressIndicator* iProgress);

// Runs iWork on a worker thread; on the GUI thread of a QApplication the caller's thread keeps
// handling events (not user input) until it is done, elsewhere it simply waits. What iWork throws
// is thrown here.
void RunOffGuiThread(const std::function<void()>& iWork);
