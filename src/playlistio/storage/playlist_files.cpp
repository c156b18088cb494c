/*
 * Loads, saves and fills playlists by file name, with the classes registered in the playlist's own
 * factory. Loading finds an importer for the file and reads into the given playlist; saving picks
 * an exporter by class ID or extension and hands it the playlist or a stable list of its items.
 * The insert functions for directories and file lists all end in InsertFilesEx, which runs
 * InsertFile for each name on a temporary playlist and then puts the result into the target in one
 * update.
 */
#include "playlistio/storage/playlist_files.h"

#include "playlistio/storage/playlist_storage.h"

#include "app/factory/factory.h"
#include "classes/files/file_search.h"
#include "classes/persist/progress.h"
#include "classes/xml/strings.h"
#include "playlist/playlist/item_lookup_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>

using namespace SendalonTypes;

namespace {

// Throws when the playlist is not a TInstanceObject or its instance has no factory, so callers use
// the result, and the same cast, without a null check.
IFactory* FactoryOfPlaylist(IPlaylist* iPlaylist)
{
    auto* object = dynamic_cast<TInstanceObject*>(iPlaylist);
    IFactory* factory = object ? FactoryOf(object->Instance()) : nullptr;
    if (!factory)
        throw EPlaylistStorageError(QStringLiteral("The playlist's instance has no factory"));
    return factory;
}

}  // namespace

Ref<IPlaylist> CreatePlaylistFromFile(IInstanceData* iInstance, const QString& iFilename, IItemLookup* iLookup)
{
    IFactory* factory = FactoryOf(iInstance);
    if (!factory)
        throw EPlaylistStorageError(QStringLiteral("The instance has no factory"));
    Ref<IPlaylist> playlist = factory->CreatePlaylist();
    // If the load throws, the reference drops the new playlist and the caller gets only the
    // exception, never a half-filled list.
    LoadPlaylistFromFileEx(playlist.get(), iFilename, iLookup, nullptr);
    return playlist;
}

void LoadPlaylistFromFileEx(IPlaylist* iPlaylist, const QString& iFilename, IItemLookup* iLookup,
                            IProgressIndicator* iProgressIndicator)
{
    // Called for its check alone: once it returns, the cast below cannot give null.
    FactoryOfPlaylist(iPlaylist);
    auto* object = dynamic_cast<TInstanceObject*>(iPlaylist);
    auto importer = QueryRef<IPlaylistFileImporter>(FindPlaylistImporterForFile(object->Instance(), iFilename));
    if (!importer)
        throw EPlaylistStorageError(QStringLiteral("No playlist importer for file \"%1\"").arg(iFilename));
    // The lookup has to be set before the load, since LoadPlaylistInto has no parameter for it.
    importer->SetItemLookup(iLookup);
    importer->LoadPlaylistInto(iPlaylist, iFilename, iProgressIndicator);
}

void LoadPlaylistFromFile(IPlaylist* iPlaylist, const QString& iFilename)
{
    LoadPlaylistFromFileEx(iPlaylist, iFilename, nullptr, nullptr);
}

void SavePlaylistToFileWithFilter(IPlaylist* iPlaylist, const QString& iFilename, const QString& iFilter)
{
    try {
        IFactory* factory = FactoryOfPlaylist(iPlaylist);
        // Only the part after the last dot counts: "show.1.qvp" gives "qvp".
        const QString extension = QFileInfo(iFilename).suffix();
        Ref<IFactoryClass> exporterClass;
        for (const Ref<IFactoryClass>& candidate : factory->GetClasses(IID_IPlaylistExporter)) {
            auto storage = QueryRef<IFileStorageClass>(candidate);
            // Without a filter the first class that supports the extension wins, so registration
            // matters when several share one. With a filter the class ID alone decides and the
            // extension is ignored: "ExtM3U" selects that exporter although "M3U" also writes
            // "m3u".
            if (iFilter.isEmpty() ? storage && storage->SupportsExtension(extension) : candidate->GetClassID() == iFilter) {
                exporterClass = candidate;
                break;
            }
        }
        if (!exporterClass) {
            if (!iFilter.isEmpty())
                throw EPlaylistStorageError(QStringLiteral("Unknown file filter: %1").arg(iFilter));
            throw EPlaylistStorageError(QStringLiteral("Unknown file extension: %1").arg(u'.' + extension));
        }
        auto* object = dynamic_cast<TInstanceObject*>(iPlaylist);
        auto exporter = QueryRef<IPlaylistExporter>(exporterClass->CreateInstance(object->Instance()));
        // The export must never walk the playlist while it changes, nor hold its lock while
        // writing. An exporter that reads it in one step under its read lock gets it as it is;
        // any other gets a stable list: the same items in a playlist of their own (copying every
        // item as well would cost more than writing the file; each is read under its own lock).
        Ref<IPlaylist> source(iPlaylist);
        if (!exporter->ReadsPlaylistAtOnce()) {
            source = factory->CreatePlaylist();
            source->Assign(iPlaylist);
        }
        exporter->SavePlaylist(source.get(), iFilename, nullptr);
    } catch (const std::exception& e) {
        // The lookup errors thrown above pass through here too, so callers see one exception type
        // with one prefix; a more specific type, such as EPlaylistPackageAborted, does not reach
        // them.
        throw EPlaylistStorageError(QStringLiteral("Error saving playlist: %1").arg(StorageErrorMessage(e)));
    }
}

void SavePlaylistToFile(IPlaylist* iPlaylist, const QString& iFilename)
{
    SavePlaylistToFileWithFilter(iPlaylist, iFilename, QString());
}

// Returns the number of items inserted: 1 for an ordinary file, the entry count for an unpacked
// playlist. Without fitUnpackPlaylists a playlist file becomes a single item. The index is passed
// on unchecked, unlike in InsertFilesEx.
int InsertFile(IPlaylist* iPlaylist, int iIndex, const QString& iFilename, const TFileImportTasks& iTasks)
{
    IFactory* factory = FactoryOfPlaylist(iPlaylist);
    if (iTasks.Contains(fitUnpackPlaylists) && factory->IsPlaylistFile(iFilename)) {
        Ref<IPlaylist> unpacked = factory->CreatePlaylist();
        LoadPlaylistFromFile(unpacked.get(), iFilename);
        iPlaylist->InsertList(iIndex, unpacked.get(), true);
        return unpacked->GetCount();
    }
    Ref<IPlaylistItem> item = factory->CreatePlaylistItemFromFile(iFilename, iTasks, nullptr);
    iPlaylist->Insert(iIndex, item.get());
    return 1;
}

int InsertDirectory(IPlaylist* iPlaylist, int iIndex, const QString& iDirectory, const TFileImportTasks& iTasks)
{
    IFactory* factory = FactoryOfPlaylist(iPlaylist);
    // Lists bare names of this directory only, without subdirectories; the path is put back in
    // front when a name is added below.
    QStringList names = QDir(iDirectory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // The sort fixes the order of the inserted items: "b.wav", "A.wav" go in as "A.wav", "b.wav".
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    Ref<IStrings> files = factory->CreateStrings();
    for (const QString& name : names)
        if (factory->IsAudioFile(name) && !name.endsWith(QStringLiteral(".qmd"), Qt::CaseInsensitive))
            files->Add(QDir(iDirectory).filePath(name));
    return InsertFiles(iPlaylist, iIndex, files.get(), iTasks);
}

int InsertFiles(IPlaylist* iPlaylist, int iIndex, IStrings* iFiles, const TFileImportTasks& iTasks)
{
    return InsertFilesEx(iPlaylist, iIndex, iFiles, iTasks, nullptr);
}

int InsertFilesEx(IPlaylist* iPlaylist, int iIndex, IStrings* iFiles, const TFileImportTasks& iTasks,
                  IProgressIndicator* iProgressIndicator)
{
    Ref<IProgressIndicator> progress(iProgressIndicator);
    EnsureProgressIndicator(progress);
    IFactory* factory = FactoryOfPlaylist(iPlaylist);

    Ref<IStrings> names = factory->CreateStrings();
    for (int i = 0; i < iFiles->GetCount(); ++i) {
        const QString name = iFiles->GetItem(i);
        // A name given directly is taken without the audio test that files found in a directory
        // must pass, so a playlist file can get through to InsertFile and be unpacked there.
        if (!QFileInfo(name).isDir()) {
            names->Add(name);
            continue;
        }
        Ref<IStrings> found = FindFilesRecursive(QDir(name).filePath(QStringLiteral("*.*")), true);
        for (int f = 0; f < found->GetCount(); ++f)
            if (factory->IsAudioFile(found->GetItem(f)))
                names->Add(found->GetItem(f));
    }

    // Every file is opened and analysed here, outside the target playlist's lock.
    Ref<IPlaylist> made = factory->CreateTemporaryPlaylist();
    // Started only after directories are expanded, so the total counts files: one directory with
    // 12 audio files makes 12 steps.
    Ref<ISimpleProgressIndicatorAccess> task = progress->StartSimpleProgress(names->GetCount(), rmNumber);
    for (int i = 0; i < names->GetCount(); ++i) {
        const QString name = names->GetItem(i);
        task->SetCurrentItem(name);
        // Appending at the current count keeps the order even when an earlier name unpacked into
        // several items. A failure here leaves the target untouched, as nothing has been inserted
        // into it yet.
        InsertFile(made.get(), made->GetCount(), name, iTasks);
        task->StepIt();
    }

    iPlaylist->BeginUpdate();
    try {
        // The count is read now rather than on entry, because the list may have changed while the
        // files were analysed. With 5 items, an index of -1 or 9 becomes 5 (append), while 2 stays
        // 2.
        const int count = iPlaylist->GetCount();
        const int index = iIndex < 0 || iIndex > count ? count : iIndex;
        iPlaylist->InsertList(index, made.get(), true);
    } catch (...) {
        // BeginUpdate needs its EndUpdate on failure as well, or the target would stay in its
        // update state.
        iPlaylist->EndUpdate();
        throw;
    }
    iPlaylist->EndUpdate();
    return names->GetCount();
}
