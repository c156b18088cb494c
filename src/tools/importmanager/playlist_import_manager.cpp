/*
 * Gets the playlist for one requested block either from an external importer object or from a
 * file, and passes it to the caller. GetPlaylist first looks at the external source in the
 * settings: when it is set, the importer created for that class ID fills the result and no file
 * name is built. Otherwise FilenameFor expands the name, FileImporter supplies a configured
 * importer for that name, and the import style decides how much of the file is requested. Both
 * kinds of importer are configured once, when they are created, and then reused from their caches.
 */
#include "tools/importmanager/playlist_import_manager.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/config/config_values.h"
#include "classes/model/instance_object.h"  // FindFactoryClassByID
#include "classes/texts/time_text.h"
#include "playlist/playlist/item_lookup_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/search/playlist_import_settings.h"
#include "playlistio/storage/playlist_storage.h"
#include "tools/expand/expand_variables.h"
#include "tools/importmanager/ext_playlist_importer.h"

using namespace SendalonTypes;

TPlaylistImportManager::TPlaylistImportManager(IInstanceData* iInstance, IPlaylistImportSettings* iSettings,
                                               IItemLookup* iItemLookup)
    : fInstance(iInstance), fItemLookup(iItemLookup)
{
    // Importers take their settings only when they are created, so a private copy keeps the cached
    // ones in step with what GetPlaylist reads on later calls.
    fSettings = QueryRef<IPlaylistImportSettings>(iSettings->Clone());
    if (!fSettings)
        throw EPlaylistStorageError(QStringLiteral("The playlist import settings cannot be copied"));
}

TPlaylistImportManager::~TPlaylistImportManager() = default;

QString TPlaylistImportManager::FilenameFor(int iBlock, int iRegion, TDateTime iSlot)
{
    return ExpandImportFilenameTemplate(fInstance, fSettings->GetSourceFolder(), fSettings->GetFilenameFormat(),
                                        iRegion, iBlock, iSlot);
}

Ref<IPlaylistFileImporter> TPlaylistImportManager::FileImporter(const QString& iFilename)
{
    // A hit comes back as it was configured the first time; none of the setters below run again
    // for it.
    if (Ref<IPlaylistFileImporter> cached = fImporterCache.value(iFilename))
        return cached;
    const QString format = fSettings->GetFileFormat();
    // An unregistered format and a class without the file importer interface both give null here,
    // so both end in the same error.
    Ref<IPlaylistFileImporter> importer = QueryRef<IPlaylistFileImporter>(
        FindFactoryClassByID(fInstance, StorageFactory(fInstance)->GetClasses(IID_IPlaylistImporter), format));
    if (!importer)
        throw EPlaylistStorageError(QStringLiteral("Unknown class: %1").arg(format));
    importer->SetItemLookup(fItemLookup);
    importer->SetFileImportTasks(fSettings->GetFileImportTasks());
    importer->SetDefaultItemType(fSettings->GetDefaultItemType());
    importer->SetHourSplitMode(fSettings->GetHourSplitMode());
    importer->SetHourSplitParameter(fSettings->GetHourSplitParameter());
    importer->SetBlockSplitMode(fSettings->GetBlockSplitMode());
    importer->SetBlockSplitParameter(fSettings->GetBlockSplitParameter());
    importer->SetAudioFileFolder(fSettings->GetAudioFileFolder());
    importer->SetAudioFileExtension(fSettings->GetAudioFileExtension());
    // Stored only after the last setter, so a setter that raises leaves no half-configured
    // importer in the cache.
    fImporterCache.insert(iFilename, importer);
    return importer;
}

void TPlaylistImportManager::GetPlaylist(int iBlock, int iRegion, Ref<IPlaylist>& oPlaylist, TDateTime iSlot)
{
    // Cleared first, so a raise on the way never leaves the caller with the playlist of an earlier
    // request.
    oPlaylist.reset();
    const QString source = fSettings->GetExtSource();
    if (!source.isEmpty()) {
        Ref<IExtPlaylistImporter> importer = fExtImporterCache.value(source);
        if (!importer) {
            importer = QueryRef<IExtPlaylistImporter>(
                StorageFactory(fInstance)->CreateObjectByClassID(IID_IExtPlaylistImporter, source));
            if (!importer)
                throw EPlaylistStorageError(QStringLiteral("Unknown class: %1").arg(source));
            importer->SetConfig(fSettings->GetExtConfig().get());
            fExtImporterCache.insert(source, importer);
        }
        // The external importer's result goes to the caller as it is; the copy made at the end is
        // for parts cut from files.
        importer->GetPlaylist(iBlock, iRegion, oPlaylist, fSettings->GetFileImportTasks(), fItemLookup, iSlot);
        return;
    }

    const QString filename = FilenameFor(iBlock, iRegion, iSlot);
    Ref<IPlaylistFileImporter> importer = FileImporter(filename);
    Ref<IPlaylist> part;
    switch (fSettings->GetImportStyle()) {
    case isDay: {
        TDateTimeParts parts;
        // Only the hour is used from the slot here: a slot at 14:00 asks the day file for hour 14.
        // The date matters only through the file name.
        if (!TryDecodeDateTime(iSlot, parts))
            throw EPlaylistStorageError(QStringLiteral("Invalid import slot"));
        part = importer->LoadPlaylistBlock(filename, parts.Hour, iBlock, nullptr);
        break;
    }
    case isHour:
        // -1 takes the place of the hour, since an hour file has none to choose from.
        part = importer->LoadPlaylistBlock(filename, -1, iBlock, nullptr);
        break;
    case isBlock:
        oPlaylist = importer->LoadPlaylist(filename, nullptr);
        return;
    }
    // The importer keeps the parts of the file it cut for the next request, and the schedulers
    // take the items they place out of the playlist they get: each request gets its own copy, or
    // a second request for the same block would find it emptied.
    if (part) {
        // When the importer returns no part, oPlaylist stays null, so callers must test it.
        oPlaylist = StorageFactory(fInstance)->CreatePlaylist();
        oPlaylist->AssignCopy(part.get());
    }
}
