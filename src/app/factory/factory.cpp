/*
 * Keeps lists of classes per interface GUID and makes objects from them, next to a set of import
 * settings and two lists of file extensions. The constructor fills the settings from the
 * instance's configuration; later calls read and change them in memory. RegisterClass feeds both
 * the class lists and, for playlist importers, the extensions that IsPlaylistFile tests. Creation
 * goes in two steps: the class is looked up and referenced under the lock in TState, then
 * CreateInstance runs after the lock is released. The lock must be re-entrant, because
 * CreateObjectByClassID calls GetClasses while holding it.
 */
#include "app/factory/factory.h"

#include "classes/lists/base_list.h"  // EArgumentOutOfRangeException
#include "classes/config/config_sets.h"
#include "classes/config/config_values.h"
#include "classes/json/document_tree.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"  // IID_IPlaylistImporter, IFileStorageClass
#include "classes/model/instance_data.h"
#include "classes/model/instance_object.h"  // IFactoryClass
#include "classes/threads/mutex.h"
#include "classes/xml/strings.h"
#include "classes/xml/strings_list.h"
#include "classes/xml/sxml.h"

#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <algorithm>
#include <mutex>

namespace {
const QString kCategory = QStringLiteral("Sendalon");
const QString kFileImport = QStringLiteral("FileImport");

struct TClassEntry {
    Ref<IFactoryClass> Class;
    std::int32_t Priority;
};

// A sorted, case-insensitive set of extensions that ignores duplicates.
void AddExtension(QStringList& ioList, const QString& iExtension)
{
    // Lower case comes first, since both the search and the equality test compare exact text. With
    // "flac" and "mp3" listed, "MP3" finds "mp3" and changes nothing, while "Ogg" goes in after it
    // as "ogg".
    const QString ext = iExtension.toLower();
    auto at = std::lower_bound(ioList.begin(), ioList.end(), ext);
    if (at == ioList.end() || *at != ext)
        ioList.insert(at, ext);
}

// Needs a list built by AddExtension, as a binary search fails on unsorted or mixed-case entries.
// The caller holds the lock.
bool HasExtension(const QStringList& iList, const QString& iFilename)
{
    // Only the part after the last point counts: "mix.part1.MP3" gives "mp3".
    const QString ext = QFileInfo(iFilename).suffix().toLower();
    if (ext.isEmpty())
        return false;
    return std::binary_search(iList.begin(), iList.end(), ext);
}

// Holds a recursive IMutex for a scope.
class TLocked {
public:
    explicit TLocked(IMutex* iMutex) : fMutex(iMutex) { fMutex->Lock(); }
    ~TLocked() { fMutex->Unlock(); }
    // A copy would unlock the mutex a second time.
    TLocked(const TLocked&) = delete;
    TLocked& operator=(const TLocked&) = delete;

private:
    IMutex* fMutex;
};
}  // namespace

const TFileImportOptions TFactory::DefaultFileImportOptions{
    fioImportComment,    fioImportTags,         fioTildeAsFadeOut, fioStripWhitespace, fioImportReplayGain,
    fioReplayGainPreventClipping, fioArtistTitleFromFilename};
const TFileImportTasks TFactory::DefaultImportTasks{fitQMD,     fitTags,   fitNativeTags,     fitDuration,
                                                    fitTilde,   fitAutoCue, fitDatabaseLookup, fitUnpackPlaylists};

struct TFactory::TState {
    Ref<IMutex> Mutex = NewMutex();
    // Each list runs from highest to lowest priority, so index 0 is the preferred class. Entries
    // are never removed, and a GUID gets its list only when a class is registered for it.
    QHash<QUuid, QList<TClassEntry>> Classes;
    TFileImportOptions FileImportOptions = DefaultFileImportOptions;
    // The qualifier is needed: inside TState the bare name means this field, which would then be
    // initialised from itself.
    TFileImportTasks DefaultImportTasks = TFactory::DefaultImportTasks;
    TPlaylistItemType DefaultItemType = pitUnknown;
    TPlaylistItemType DefaultTrackCueDataItemType = pitUnknown;
    QString QMDFolder;
    // Add to this list and the next only through AddExtension, which keeps the order HasExtension
    // relies on.
    QStringList PlaylistFileExtensions;
    QStringList AudioFileExtensions;
    QList<TBackupCacheMapping> BackupCacheMappings;
};

TFactory::TFactory(IInstanceData* iInstance) : fInstance(iInstance), d(std::make_unique<TState>())
{
    // Runs without the lock, as no other caller can have the factory yet. The state must already
    // exist, because the settings are written straight into it.
    ReadConfiguration();
}

// Defined here because the header only declares TState, and unique_ptr needs the complete type to
// delete it.
TFactory::~TFactory() = default;

void TFactory::ReadConfiguration()
{
    // The instance is a back link, not held: asking it for an interface through a counted
    // reference would release it to nothing while it is still being constructed.
    IConfigurationSections* config = dynamic_cast<IConfigurationSections*>(fInstance);
    if (!config)
        return;
    using OptionsConfig = TEnumSetConfig<TFileImportOptions>;
    using TasksConfig = TEnumSetConfig<TFileImportTasks>;

    Ref<IConfigValues> fileImport = config->ReadSectionValues(kCategory, kFileImport);
    d->FileImportOptions = OptionsConfig::FromConfigValues(fileImport.get(), DefaultFileImportOptions, {}, {});

    // Three tasks once lived among the import options; an old "on" moves into the default
    // tasks and the old key goes, so it cannot override a later choice.
    TFileImportTasks tasks = DefaultImportTasks;
    for (TFileImportTask task : {fitLoudness, fitNormalize, fitAutoSaveQMD}) {
        const QString key = TEnum<TFileImportTask>::ToKey(task);
        if (fileImport && fileImport->IndexOfName(key) >= 0) {
            if (fileImport->ReadOnOff(key, false))
                tasks.Include(task);
            // The key goes whether it was on or off. An old "off" adds nothing to the set, and
            // none of these three tasks is in DefaultImportTasks.
            config->DeleteKey(kCategory, kFileImport, key);
        }
    }
    // Must follow the loop, since the moved tasks reach this call through its default set.
    d->DefaultImportTasks = TasksConfig::FromConfig(config, kCategory, QStringLiteral("FileImportTasks"), tasks,
                                                    {}, {});

    auto itemType = [&](const QString& iKey) {
        const QString text = fileImport ? fileImport->ReadString(iKey, QString()) : QString();
        return TEnum<TPlaylistItemType>::FromKey(text, pitUnknown, true);
    };
    d->DefaultItemType = itemType(QStringLiteral("DefaultItemType"));
    d->DefaultTrackCueDataItemType = itemType(QStringLiteral("DefaultTrackCueDataItemType"));

    if (Ref<IConfigValues> options = config->ReadSectionValues(kCategory, QStringLiteral("Options")))
        d->QMDFolder = options->ReadString(QStringLiteral("QMDFolder"), QString());

    if (Ref<IConfigValues> cache = config->ReadSectionValues(kCategory, QStringLiteral("AutoBackupCache"))) {
        Ref<IStrings> items = cache->ReadList(QStringLiteral("Item"));
        // Testing items in the loop condition skips the loop when there is no list.
        for (int i = 0; items && i < items->GetCount(); ++i) {
            // "D:\Music;E:\Backup;F:\Cache" gives the original path "d:\music", then the backup
            // and cache paths with their case kept. QStringList::value returns an empty string
            // past the end, so an entry with two fields has an empty CachePath; fields after the
            // third are ignored.
            const QStringList fields = items->GetItem(i).split(QLatin1Char(';'));
            TBackupCacheMapping mapping;
            mapping.OriginalPath = fields.value(0).toLower();
            mapping.BackupPath = fields.value(1);
            mapping.CachePath = fields.value(2);
            d->BackupCacheMappings.append(mapping);
        }
    }
}

Ref<IStrings> TFactory::CreateStrings() { return Ref<IStrings>(new TStringsAdapter()); }
// The leading :: picks the free function. Without it this method, like the similar ones around it,
// would call itself without end.
Ref<IPersistentNull> TFactory::CreatePersistentNull() { return ::CreatePersistentNull(); }
Ref<IPersistentNumber> TFactory::CreatePersistentNumber(double iValue) { return ::CreatePersistentNumber(iValue); }
Ref<IPersistentString> TFactory::CreatePersistentString(const QString& iValue)
{
    return ::CreatePersistentString(iValue);
}
Ref<IPersistentBoolean> TFactory::CreatePersistentBoolean(bool iValue) { return ::CreatePersistentBoolean(iValue); }
Ref<IPersistentObject> TFactory::CreatePersistentObject() { return ::CreatePersistentObject(); }
Ref<IPersistentArray> TFactory::CreatePersistentArray() { return ::CreatePersistentArray(); }

Ref<ISXMLDocument> TFactory::CreateXMLDocument() { return CreateXMLDoc(); }
Ref<ISXMLDocument> TFactory::CreateXMLDocumentFromString(const QString& iString) { return CreateXMLDocFromXML(iString); }

// ---------------------------------------------------------------------------------------------
// Registry

void TFactory::RegisterClass(const QUuid& iGUID, IFactoryClass* iClass, std::int32_t iPriority)
{
    if (!iClass)
        throw EFactoryError(QStringLiteral("Cannot register a missing class"));
    // Taken before InitializeClass, so that a reference taken and dropped during that call cannot
    // be the last one.
    Ref<IFactoryClass> keep(iClass);
    // Class preparation may create objects or ask the factory; it runs without the lock.
    iClass->InitializeClass(fInstance);
    QStringList importerExtensions;
    // The extensions are also fetched before locking, since GetExtensions is the class's own code.
    // If either call throws, nothing has been listed.
    if (iGUID == IID_IPlaylistImporter)
        if (Ref<IFileStorageClass> storage = QueryRef<IFileStorageClass>(iClass))
            importerExtensions = storage->GetExtensions();

    TLocked lock(d->Mutex.get());
    QList<TClassEntry>& list = d->Classes[iGUID];
    // Looks for the first strictly lower priority, which keeps equal ones in order of
    // registration. With 10, 5, 5, 1 listed, a new 5 goes in before the 1, at index 3.
    auto at = std::find_if(list.begin(), list.end(), [&](const TClassEntry& e) { return e.Priority < iPriority; });
    list.insert(at, TClassEntry{keep, iPriority});
    for (const QString& ext : importerExtensions)
        AddExtension(d->PlaylistFileExtensions, ext.startsWith(QLatin1Char('.')) ? ext.mid(1) : ext);
}

QList<Ref<IFactoryClass>> TFactory::GetClasses(const QUuid& iGUID)
{
    TLocked lock(d->Mutex.get());
    // The result holds its own references, so callers can walk it unlocked while other threads
    // register classes.
    QList<Ref<IFactoryClass>> result;
    auto it = d->Classes.constFind(iGUID);
    if (it != d->Classes.constEnd())
        for (const TClassEntry& entry : *it)
            result.append(entry.Class);
    return result;
}

Ref<IFactoryClass> TFactory::ClassAt(const QUuid& iGUID, int iIndex, bool iMustExist)
{
    TLocked lock(d->Mutex.get());
    auto it = d->Classes.constFind(iGUID);
    if (it == d->Classes.constEnd()) {
        if (iMustExist)
            throw EFactoryError(QStringLiteral("Don't have any classes of this kind"));
        return {};
    }
    // Applies whatever iMustExist says: with two classes listed, TryCreateObject for index 2
    // throws instead of returning null.
    if (iIndex < 0 || iIndex >= it->size())
        throw EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
    return it->at(iIndex).Class;
}

Ref<IInterface> TFactory::CreateObject(const QUuid& iGUID, int iIndex)
{
    Ref<IFactoryClass> theClass = ClassAt(iGUID, iIndex, true);
    return theClass->CreateInstance(fInstance);
}

Ref<IInterface> TFactory::TryCreateObject(const QUuid& iGUID, int iIndex)
{
    Ref<IFactoryClass> theClass = ClassAt(iGUID, iIndex, false);
    return theClass ? theClass->CreateInstance(fInstance) : Ref<IInterface>();
}

Ref<IInterface> TFactory::CreateObjectByClassID(const QUuid& iGUID, const QString& iClassID)
{
    const QList<Ref<IFactoryClass>> classes = [&] {
        TLocked lock(d->Mutex.get());
        // GetClasses returns an empty list for an unknown interface, so this check is what tells
        // that case from a wrong class ID.
        if (!d->Classes.contains(iGUID))
            throw EFactoryError(QStringLiteral("Don't have any classes of this kind"));
        return GetClasses(iGUID);
    }();
    // Works on the copied list with the lock released, so GetClassID and CreateInstance may call
    // the factory.
    for (const Ref<IFactoryClass>& theClass : classes)
        if (theClass->GetClassID() == iClassID)
            return theClass->CreateInstance(fInstance);
    throw EFactoryError(QStringLiteral("Invalid class ID: %1").arg(iClassID));
}

// ---------------------------------------------------------------------------------------------
// Settings and extensions

TFileImportOptions TFactory::GetFileImportOptions()
{
    TLocked lock(d->Mutex.get());
    // The copy is made before the lock is released, here and in the other getters.
    return d->FileImportOptions;
}
void TFactory::SetFileImportOptions(const TFileImportOptions& iValue)
{
    TLocked lock(d->Mutex.get());
    // Changes the value in memory only; none of these setters writes to the configuration.
    d->FileImportOptions = iValue;
}
TFileImportTasks TFactory::GetDefaultImportTasks()
{
    TLocked lock(d->Mutex.get());
    return d->DefaultImportTasks;
}
void TFactory::SetDefaultImportTasks(const TFileImportTasks& iValue)
{
    TLocked lock(d->Mutex.get());
    d->DefaultImportTasks = iValue;
}
TPlaylistItemType TFactory::GetDefaultItemType()
{
    TLocked lock(d->Mutex.get());
    return d->DefaultItemType;
}
void TFactory::SetDefaultItemType(TPlaylistItemType iValue)
{
    TLocked lock(d->Mutex.get());
    d->DefaultItemType = iValue;
}
TPlaylistItemType TFactory::GetDefaultTrackCueDataItemType()
{
    TLocked lock(d->Mutex.get());
    return d->DefaultTrackCueDataItemType;
}
void TFactory::SetDefaultTrackCueDataItemType(TPlaylistItemType iValue)
{
    TLocked lock(d->Mutex.get());
    d->DefaultTrackCueDataItemType = iValue;
}
QString TFactory::GetQMDFolder()
{
    TLocked lock(d->Mutex.get());
    return d->QMDFolder;
}
void TFactory::SetQMDFolder(const QString& iValue)
{
    TLocked lock(d->Mutex.get());
    d->QMDFolder = iValue;
}

QList<TBackupCacheMapping> TFactory::GetBackupCacheMappings()
{
    TLocked lock(d->Mutex.get());
    return d->BackupCacheMappings;
}

void TFactory::RegisterAudioFileExtension(const QString& iExtension)
{
    const QString ext = iExtension.startsWith(QLatin1Char('.')) ? iExtension.mid(1) : iExtension;
    // Catches both an empty argument and a lone ".", which is empty once its point is removed.
    if (ext.isEmpty())
        return;
    TLocked lock(d->Mutex.get());
    AddExtension(d->AudioFileExtensions, ext);
}

Ref<IStrings> TFactory::GetAudioFileExtensions()
{
    TStringList list;
    list.SetCaseSensitive(false);
    list.SetDuplicates(dupIgnore);
    list.SetSorted(true);
    {
        // Covers only the reading of the shared list; the clone for the caller is made after
        // unlocking.
        TLocked lock(d->Mutex.get());
        for (const QString& ext : d->AudioFileExtensions)
            list.Add(ext);
    }
    return TStringsAdapter::CreateCloned(list);
}

bool TFactory::IsAudioFile(const QString& iFilename)
{
    // Needed because QFileInfo gives ".mp3" the suffix "mp3", which would otherwise match. Only
    // the last path part is tested, so a folder beginning with a point does not matter.
    if (QFileInfo(iFilename).fileName().startsWith(QLatin1Char('.')))
        return false;
    TLocked lock(d->Mutex.get());
    return HasExtension(d->AudioFileExtensions, iFilename);
}

bool TFactory::IsPlaylistFile(const QString& iFilename)
{
    TLocked lock(d->Mutex.get());
    // The list is filled only by RegisterClass, so this is false for every file until an importer
    // with extensions is registered. Names beginning with a point are not excluded here.
    return HasExtension(d->PlaylistFileExtensions, iFilename);
}
