/*
 * Asks for playlist files to open or a name to save to, then hands the loading, saving or
 * inserting to RunOffGuiThread. Opening is layered: the version with a target calls the one that
 * joins several files, which calls the one that shows the dialog and loads. Saving has one step
 * that picks name and exporter and one that writes with them. The question goes to the caller's
 * asker if there is one, else to ShowFileDialog. Filter indexes count from 1, the lists behind
 * them from 0, so a shift is needed wherever one becomes the other.
 */
#include "gui/files/playlist_dialogs.h"

#include "app/factory/factory.h"
#include "classes/files/file_tools.h"
#include "classes/model/instance_data.h"
#include "classes/persist/progress.h"
#include "classes/xml/strings.h"
#include "gui/dialogs/dialogs.h"
#include "gui/prompts/prompts.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlistio/storage/playlist_files.h"
#include "playlistio/storage/playlist_storage.h"

#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>

#include <exception>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

const QString kPreferences = u"preferences"_s;
const QString kFilterIndex = u"FilterIndex"_s;

// Turns a missing factory into an exception, so the callers can use the reference without a null
// check of their own.
IFactory& FactoryFor(IInstanceData* iInstance)
{
    IFactory* factory = FactoryOf(iInstance);
    if (!factory)
        throw EPlaylistStorageError(u"The instance has no factory"_s);
    return *factory;
}

// The mask's extension: "*.m3u8" gives "m3u8"; none for "*" or "*.*".
QString MaskExtension(const QString& iMask)
{
    // Only the first mask of a list counts: "*.m3u8;*.m3u" gives "m3u8". The text after the last
    // dot is taken, so "*.*" first yields "*", which the last line turns into no extension.
    const QString mask = iMask.section(u';', 0, 0).trimmed();
    const qsizetype dot = mask.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : mask.mid(dot + 1);
    return extension == u"*"_s ? QString() : extension;
}

// "Caption=*.ext" as a dialog filter "Caption=*.ext" becomes; the caption already names the mask
// in most cases ("M3U (*.m3u)"), so a caption with a parenthesis is taken as it is.
QString DialogFilter(const QString& iLine)
{
    // A caption without a parenthesis gets its masks added the way Qt expects them, separated by
    // blanks instead of semicolons: "M3U=*.m3u;*.m3u8" becomes "M3U (*.m3u *.m3u8)".
    const QString caption = iLine.section(u'=', 0, 0);
    const QString mask = iLine.section(u'=', 1);
    return caption.contains(u'(') ? caption : caption + u" ("_s + QString(mask).replace(u';', u' ') + u")"_s;
}

}  // namespace

bool ShowFileDialog(const TFileDialogRequest& iRequest, TFileDialogAnswer& oAnswer)
{
    if (!DialogsAreInteractive())
        return false;
    QFileDialog dialog(iRequest.Parent ? iRequest.Parent : QApplication::activeWindow(), iRequest.Title,
                       iRequest.Folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setNameFilters(iRequest.Filters);
    // An index of 3 selects Filters[2]; an index outside the list leaves the dialog's own initial
    // choice in place.
    if (iRequest.FilterIndex >= 1 && iRequest.FilterIndex <= iRequest.Filters.size())
        dialog.selectNameFilter(iRequest.Filters[iRequest.FilterIndex - 1]);
    if (iRequest.Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        dialog.setDefaultSuffix(iRequest.DefaultSuffix);
        if (!iRequest.DefaultFilename.isEmpty())
            dialog.selectFile(iRequest.DefaultFilename);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(iRequest.MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    // Nothing is written to oAnswer before this point, so a cancelled dialog leaves the caller's
    // values alone.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    oAnswer.Files = dialog.selectedFiles();
    // indexOf gives -1 for a filter that is not in the list; the added 1 makes that 0, which the
    // check below lifts to 1.
    oAnswer.FilterIndex = int(iRequest.Filters.indexOf(dialog.selectedNameFilter())) + 1;
    if (oAnswer.FilterIndex < 1)
        oAnswer.FilterIndex = 1;
    return !oAnswer.Files.isEmpty();
}

// An exception that leaves the function of a std::thread ends the program, so it is caught in the
// worker, kept as an exception_ptr and thrown again here after the join. The function returns only
// when iWork has ended; that is why the callers may pass lambdas that capture their locals by
// reference.
void RunOffGuiThread(const std::function<void()>& iWork)
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Without a QApplication, or on another thread, there is no GUI event loop to keep going, and
    // iWork runs directly on the calling thread.
    const bool onGuiThread = application && QThread::currentThread() == application->thread();
    std::exception_ptr failure;
    if (!onGuiThread) {
        try {
            iWork();
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        // The loop object outlives the worker: the thread is joined before it goes.
        QEventLoop loop;
        std::thread worker([&] {
            try {
                iWork();
            } catch (...) {
                failure = std::current_exception();
            }
            // The quit is posted, not called directly. A worker that finishes before exec has
            // begun would otherwise quit a loop that is not yet running, and exec would then wait
            // forever. As a queued event it is still there when exec starts, and it runs on the
            // loop's own thread.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        // Timers, repaints and queued calls are still handled here, so other code of the GUI
        // thread can run while the caller is in the middle of its function.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        worker.join();
    }
    // Read only after the join, which makes the worker's write to failure visible to this thread.
    if (failure)
        std::rethrow_exception(failure);
}

bool OpenPlaylistFilesInteractive(IInstanceData* iInstance, const QString& iTitle, bool iMultiSelect,
                                  IItemLookup* iItemLookup, IProgressIndicator* iProgress,
                                  std::vector<TImportedPlaylistInfo>& oResults, const TFileDialogAsker& iAsk)
{
    // Cleared at once and filled only after the last file has loaded, so a cancel or an exception
    // leaves it empty, never half filled.
    oResults.clear();
    Ref<IProgressIndicator> progress(iProgress);
    EnsureProgressIndicator(progress);
    QList<Ref<IFactoryClass>> classes;
    const QString filter = GetPlaylistFileFilterEx(iInstance, classes);

    TFileDialogRequest request;
    request.Title = iTitle;
    request.Folder = GetDefaultDialogDirectory(iInstance, ddOpenPlaylist);
    request.Filters = FileDialogNameFilters(filter);
    request.FilterIndex = iInstance->GetConfig()->ReadInteger(kPreferences, u"OpenPlaylist"_s, kFilterIndex, 1);
    request.MultiSelect = iMultiSelect;
    TFileDialogAnswer answer;
    // The file list is checked here as well, because an asker passed in may answer true without
    // naming a file.
    if (!(iAsk ? iAsk(request, answer) : ShowFileDialog(request, answer)) || answer.Files.isEmpty())
        return false;
    // Stored before the loading starts, so the choice is remembered even when a file then fails to
    // load.
    iInstance->GetConfig()->WriteInteger(kPreferences, u"OpenPlaylist"_s, kFilterIndex, answer.FilterIndex);

    // The first entry is every supported type, the last every file; those between are formats.
    Ref<IFactoryClass> chosen;
    // With three formats, indexes 2 to 4 pick classes[0] to classes[2]; 1 and 5 leave chosen
    // empty, and the worker then looks for an importer by the file itself.
    if (answer.FilterIndex >= 2 && answer.FilterIndex <= classes.size() + 1)
        chosen = classes[answer.FilterIndex - 2];

    std::vector<TImportedPlaylistInfo> results;
    // The first file that fails ends the loop with its exception, and the playlists loaded before
    // it are dropped along with results.
    RunOffGuiThread([&] {
        Ref<IProgressIndicatorAccess> task = progress->StartProgressWithCount(answer.Files.size(), rmNumber);
        for (const QString& file : answer.Files) {
            task->SetCurrentItem(file);
            Ref<IPlaylistImporter> importer = chosen ? QueryRef<IPlaylistImporter>(chosen->CreateInstance(iInstance))
                                                     : FindPlaylistImporterForFile(iInstance, file);
            Ref<IPlaylistFileImporter> fileImporter = QueryRef<IPlaylistFileImporter>(importer);
            if (!fileImporter)
                throw EPlaylistStorageError(u"No playlist importer for %1"_s.arg(file));
            // Set before LoadPlaylist, so that the lookup is in place while the file is being
            // read.
            fileImporter->SetItemLookup(iItemLookup);
            Ref<IProgressIndicator> step = task->CreateProgressIndicator(file, false, acAlways);
            EnsureProgressIndicator(step);
            TImportedPlaylistInfo info;
            info.Filename = file;
            info.Importer = fileImporter;
            info.Playlist = fileImporter->LoadPlaylist(file, step.get());
            results.push_back(std::move(info));
        }
    });
    oResults = std::move(results);
    return true;
}

bool ImportPlaylistInteractive(IInstanceData* iInstance, const QString& iTitle, bool iMultiSelect,
                               IItemLookup* iItemLookup, IProgressIndicator* iProgress, TImportedPlaylistInfo& oResult,
                               const TFileDialogAsker& iAsk)
{
    std::vector<TImportedPlaylistInfo> results;
    if (!OpenPlaylistFilesInteractive(iInstance, iTitle, iMultiSelect, iItemLookup, iProgress, results, iAsk))
        return false;
    // There is at least one result here, since an empty selection has already returned false. A
    // single file keeps its own name, importer and playlist.
    if (results.size() == 1) {
        oResult = results.front();
        return true;
    }
    // The reset clears a file name and importer the caller's variable may still hold; a joined
    // playlist belongs to no single file.
    oResult = TImportedPlaylistInfo();
    oResult.Playlist = FactoryFor(iInstance).CreatePlaylist();
    for (const TImportedPlaylistInfo& info : results)
        if (info.Playlist)
            oResult.Playlist->Append(info.Playlist.get(), true);
    return true;
}

bool OpenPlaylistInteractive(IInstanceData* iInstance, IPlaylist* iTarget, const QString& iTitle,
                             IItemLookup* iItemLookup, IProgressIndicator* iProgress, bool iMultiSelect,
                             const TFileDialogAsker& iAsk)
{
    TImportedPlaylistInfo result;
    if (!ImportPlaylistInteractive(iInstance, iTitle, iMultiSelect, iItemLookup, iProgress, result, iAsk))
        return false;
    // When the import gave no playlist, the target keeps its content.
    if (result.Playlist)
        iTarget->Assign(result.Playlist.get());
    return true;
}

bool SavePlaylistFileInteractive(IInstanceData* iInstance, const QString& iTitle, const QString& iCurrentClassID,
                                 QString& oFilename, Ref<IPlaylistExporter>& oExporter, const QString& iDefaultFilename,
                                 const TFileDialogAsker& iAsk)
{
    struct TEntry {
        Ref<IFactoryClass> Class;
        QString Extension;
    };
    // Runs parallel to request.Filters: both grow by one for each filter line, so dialog index n
    // belongs to entries[n - 1]. An exporter with several lines has several entries with the same
    // class.
    std::vector<TEntry> entries;
    TFileDialogRequest request;
    request.Save = true;
    request.Title = iTitle;
    int preselected = 0;
    for (const Ref<IFactoryClass>& factoryClass : FactoryFor(iInstance).GetClasses(IID_IPlaylistExporter)) {
        // The filter lines come from the adapter, so a class of another kind has nothing to offer
        // in the dialog and is passed over.
        auto* adapter = dynamic_cast<TPlaylistStorageAdapter*>(factoryClass.get());
        if (!adapter)
            continue;
        for (const QString& line : adapter->GetFileFilter()) {
            entries.push_back({factoryClass, MaskExtension(line.section(u'=', 1))});
            request.Filters << DialogFilter(line);
            // The size after the push is this line's index counted from 1. If the current
            // exporter's lines are the third and fourth, preselected ends as 4; 0 means that none
            // matched.
            if (!iCurrentClassID.isEmpty() && factoryClass->SupportsClassID(iCurrentClassID))
                preselected = int(entries.size());
        }
    }
    if (entries.empty())
        throw EPlaylistStorageError(u"No playlist exporter is registered"_s);
    request.Folder = GetDefaultDialogDirectory(iInstance, ddSavePlaylist);
    request.FilterIndex = preselected > 0
        ? preselected
        : iInstance->GetConfig()->ReadInteger(kPreferences, u"SavePlaylist"_s, kFilterIndex, 1);
    // A stored index can be larger than today's list when fewer exporters are registered. The
    // fallback to 1 also keeps the subscript for DefaultSuffix in range, as entries is not empty
    // here.
    if (request.FilterIndex < 1 || request.FilterIndex > int(entries.size()))
        request.FilterIndex = 1;
    request.DefaultFilename = iDefaultFilename;
    request.DefaultSuffix = entries[std::size_t(request.FilterIndex - 1)].Extension;

    TFileDialogAnswer answer;
    if (!(iAsk ? iAsk(request, answer) : ShowFileDialog(request, answer)) || answer.Files.isEmpty())
        return false;
    // The index comes back from a callback and is checked again before it is stored and used: with
    // four entries, 0 and 5 both become 1.
    const int index = answer.FilterIndex >= 1 && answer.FilterIndex <= int(entries.size()) ? answer.FilterIndex : 1;
    iInstance->GetConfig()->WriteInteger(kPreferences, u"SavePlaylist"_s, kFilterIndex, index);
    const TEntry& entry = entries[std::size_t(index - 1)];
    oExporter = QueryRef<IPlaylistExporter>(entry.Class->CreateInstance(iInstance));
    if (!oExporter)
        throw EPlaylistStorageError(u"The class %1 made no playlist exporter"_s.arg(entry.Class->GetClassID()));
    // Set only once the exporter exists, so an exception above leaves the caller's file name as it
    // was.
    oFilename = answer.Files.front();
    // A name typed without an extension is saved with the chosen type's.
    if (QFileInfo(oFilename).suffix().isEmpty() && !entry.Extension.isEmpty())
        oFilename += u'.' + entry.Extension;
    return true;
}

bool SavePlaylistInteractive(IInstanceData* iInstance, IPlaylist* iPlaylist, const QString& iTitle,
                             IProgressIndicator* iProgress, const TFileDialogAsker& iAsk)
{
    QString filename;
    Ref<IPlaylistExporter> exporter;
    // The empty class ID leaves the preselection to the type stored last.
    if (!SavePlaylistFileInteractive(iInstance, iTitle, QString(), filename, exporter, QString(), iAsk))
        return false;
    Ref<IProgressIndicator> progress(iProgress);
    EnsureProgressIndicator(progress);
    RunOffGuiThread([&] { exporter->SavePlaylist(iPlaylist, filename, progress.get()); });
    return true;
}

Ref<IPlaylist> DroppedFilesToPlaylistItems(IInstanceData* iInstance, const QMimeData* iDrop,
                                           const SendalonTypes::TFileImportTasks& iImportTasks,
                                           IProgressIndicator* iProgress)
{
    // Created before the drop is looked at, so a drop without usable files gives this new, empty
    // playlist.
    Ref<IPlaylist> playlist = FactoryFor(iInstance).CreatePlaylist();
    // The names are taken out of the drop on the calling thread; the worker gets only this list
    // and does not touch iDrop.
    Ref<IStrings> files = MakeRef<TStringsAdapter>();
    for (const QString& file : GetDroppedFiles(iDrop))
        files->Add(file);
    if (files->GetCount() == 0)
        return playlist;
    Ref<IProgressIndicator> progress(iProgress);
    EnsureProgressIndicator(progress);
    RunOffGuiThread([&] { InsertFilesEx(playlist.get(), 0, files.get(), iImportTasks, progress.get()); });
    return playlist;
}
