#pragma once
// The instance's class registry and object maker. Modules register their classes per interface
// with a priority; callers ask for the preferred class of an interface (index 0), a class by ID,
// or the whole list. The factory also holds the global file-import settings, the known audio and
// playlist extensions and the backup and cache path mapping of file items.
//
// One re-entrant lock guards the registry and the settings. Objects are made outside it: a
// constructor may call the factory again, from any thread, and a slow constructor never holds
// up another thread's registration or lookup.
#include "classes/enums/enum_types.h"
#include "classes/system/exception.h"
#include "classes/model/instance_data.h"  // FactoryOf
#include "classes/model/interface.h"
#include "classes/lists/serializable_list.h"  // IInstanceFactoryClasses

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <array>
#include <bitset>
#include <memory>

class IAdContainerPlaylistItem;
class IAdRegionContainerPlaylistItem;
class IAudioSink;
class IAudioSource;
class IContainerPlaylistItem;
class IHookContainerPlaylistItem;
class INewsContainerPlaylistItem;
class IRegionContainerPlaylistItem;
class ISilencePlaylistItem;
class IStreamPlaylistItem;
class IBreakPlaylistItem;
class ICommandPlaylistItem;
class IConfigValues;
class IDummyPlaylistItem;
class IEmbeddedPlaylistPlaylistItem;
class IErrorPlaylistItem;
class IFactoryClass;
class IItemSearchQuery;
class IFileData;
class IFileItem;
class IItemLookup;
class IMetadataHandler;
class IMultiAudioSource;
class IMultiPlaylist;
class IPeakAnalyzer;
class IRecordDevice;
class IStreamData;
class IInstanceData;
class ILoggingTicketList;
class IMutex;
class IPersistentArray;
class IPersistentBoolean;
class IPersistentNull;
class IPersistentNumber;
class IPersistentObject;
class IPersistentString;
class IPlaylist;
class IPlaylistItem;
class IStrings;
class ISXMLDocument;
class ISXMLNode;

// The interface of playlist items as the factory registers and finds item classes.
inline constexpr QUuid IID_IPlaylistItem{0x1C6E2F0B, 0x3D7A, 0x4E11, 0x9B, 0x52, 0x6A, 0x0C, 0x8D, 0x44, 0xE1, 0x73};
inline constexpr QUuid IID_IFactory{0x7A3B9C21, 0x55E0, 0x4F6D, 0x8C, 0x1A, 0x2B, 0x93, 0x0E, 0x7F, 0x46, 0xD8};

SENDALON_EXCEPTION(EFactoryError, Exception);

// One playback sink per item type, indexed by the type's ordinal.
using TPlaylistItemTypeAudioSinks = std::array<Ref<IAudioSink>, 32>;

// Whole sections of the configuration store, offered by the instance beside IConfiguration
// until IConfiguration reads and edits sections itself.
class IConfigurationSections : public virtual IInterface {
public:
    // The entries of section iSection of configuration part iCategory (empty when absent).
    virtual Ref<IConfigValues> ReadSectionValues(const QString& iCategory, const QString& iSection) = 0;
    virtual void DeleteKey(const QString& iCategory, const QString& iSection, const QString& iKey) = 0;
};

// Where a folder's files are backed up and cached. OriginalPath is lower case.
struct TBackupCacheMapping {
    QString OriginalPath;
    QString BackupPath;
    QString CachePath;
};

class IFactory : public virtual IInterface {
public:
    // The instance the factory makes its objects with.
    virtual IInstanceData* GetInstance() = 0;

    // ---- Playlist classes. The playlist area lies above this one, so it defines these members
    // (playlist/factory/playlist_factory.cpp) and registers its item classes at start-up;
    // callers include its headers anyway to use what they return. They are not virtual on
    // purpose: a virtual one would tie this area's vtable to code of an area above it.

    // A new empty playlist that does not own its items; a new temporary playlist likewise.
    Ref<IPlaylist> CreatePlaylist();
    Ref<IPlaylist> CreateTemporaryPlaylist();
    Ref<ILoggingTicketList> CreateLoggingTicketList();
    // Items from their stored XML or JSON form: the registered item class that answers to the
    // stored class name, after legacy names are translated, filled from the description. A
    // node named other than "PlaylistItem" names its class itself. EFactoryError "Unknown
    // class: %s" (XML) or "Invalid playlist item class: %s" (JSON) when no registered item class
    // answers to the name; with the debug option a failure is also written as a bug report.
    Ref<IPlaylistItem> CreatePlaylistItemFromXML(ISXMLNode* iNode);
    Ref<IPlaylistItem> CreatePlaylistItemFromXMLString(const QString& iXML);
    Ref<IPlaylistItem> CreatePlaylistItemFromPersistentObject(IPersistentObject* iValue);
    // A new item search query for the keywords iTerm (defined by playlist/search).
    Ref<IItemSearchQuery> CreateItemSearchQuery(const QString& iTerm);

    // ---- Item kinds without audio (defined by playlist/factory): each a new item as its class
    // makes it. An error item carries iMessage as its title and "ERROR" as its artist.
    Ref<IDummyPlaylistItem> CreateDummyPlaylistItem();
    Ref<IErrorPlaylistItem> CreateErrorPlaylistItem(const QString& iMessage);
    Ref<IBreakPlaylistItem> CreateBreakPlaylistItem();
    Ref<ICommandPlaylistItem> CreateCommandPlaylistItem();
    Ref<IEmbeddedPlaylistPlaylistItem> CreateEmbeddedPlaylistPlaylistItem();

    // ---- Items from files and URLs (defined by the file item area, fileitems/import). The
    // File... forms always make a file item and run the import tasks iTasks over it (usually
    // GetDefaultImportTasks()); the default item type is GetDefaultItemType(). The
    // PlaylistItemFromFile forms first look at the extension: ".txt" becomes a dummy item, ".qcp"
    // a cartwall page, a playlist file an embedded playlist loaded with iLookup, anything else a
    // file item. Failures of the import tasks themselves are logged and leave the item as far as
    // it got; a playlist file that cannot be loaded throws.
    Ref<IFileItem> CreateFilePlaylistItem(const QString& iFilename, const TFileImportTasks& iTasks);
    Ref<IFileItem> CreateFilePlaylistItemWithDefaultType(const QString& iFilename, const TFileImportTasks& iTasks,
                                                         TPlaylistItemType iDefaultItemType);
    Ref<IPlaylistItem> CreatePlaylistItemFromFile(const QString& iFilename, const TFileImportTasks& iTasks,
                                                  IItemLookup* iLookup = nullptr);
    Ref<IPlaylistItem> CreatePlaylistItemFromFileWithDefaultType(const QString& iFilename,
                                                                 const TFileImportTasks& iTasks,
                                                                 TPlaylistItemType iDefaultItemType,
                                                                 IItemLookup* iLookup = nullptr);

    // ---- Items and lists of the audio model (defined by fileitems/import, which sees it).
    Ref<IMultiPlaylist> CreateMultiPlaylist();
    Ref<IContainerPlaylistItem> CreateContainerPlaylistItem();
    Ref<IRegionContainerPlaylistItem> CreateRegionContainerPlaylistItem();
    Ref<IAdContainerPlaylistItem> CreateAdContainerPlaylistItem();
    Ref<IAdRegionContainerPlaylistItem> CreateAdRegionContainerPlaylistItem();
    Ref<INewsContainerPlaylistItem> CreateNewsContainerPlaylistItem();
    Ref<ISilencePlaylistItem> CreateSilencePlaylistItem();
    Ref<IStreamPlaylistItem> CreateStreamPlaylistItem();
    // A hook container whose playlist holds copies of iItems' entries (none when iItems is null).
    Ref<IHookContainerPlaylistItem> CreateHookContainer(IPlaylist* iItems);
    // A new playlist loaded from iFilename by the installed playlist file loader.
    Ref<IPlaylist> CreatePlaylistFromFile(const QString& iFilename);

    // ---- Audio sources, stream data, sinks and analysers (defined by fileitems/import, which
    // sees the audio model and the analysis). "sine:" and "pink:" URLs make generators, any other
    // URL the internet stream shared by all its players.
    Ref<IStreamData> CreateStreamData(const QString& iURL, int iPreferredSamplerate);
    Ref<IAudioSource> CreateFileAudioSource(IPlaylistItem* iItem, const QString& iURL);
    Ref<IAudioSource> CreateFileDataAudioSource(IPlaylistItem* iItem, IFileData* iData);
    Ref<IAudioSource> CreateNetworkStreamAudioSource(IPlaylistItem* iItem, const QString& iURL, double iDelay,
                                                     double iFadeIn, int iTimeout, double iSilenceDetection);
    Ref<IAudioSource> CreateRecordDeviceAudioSource(IPlaylistItem* iItem, IRecordDevice* iDevice, double iDelay,
                                                    double iFadeIn, int iTimeout, double iSilenceDetection);
    Ref<IMultiAudioSource> CreateMultiAudioSource(IPlaylistItem* iItem, IMultiPlaylist* iItems,
                                                  const std::bitset<256>& iRegions, SendalonTypes::TAudioPurpose iPurpose,
                                                  bool iFailsafe);
    Ref<IAudioSink> CreatePlaybackSink(const QString& iRoutingID);
    TPlaylistItemTypeAudioSinks CreateItemTypePlaybackSinks(const QString& iRoutingID);
    // Never fails for want of a class: an item whose analyser cannot be made gets a flat one.
    Ref<IPeakAnalyzer> CreatePeakAnalyzer(IPlaylistItem* iItem);
    // The preferred metadata handler class, bound to iItem.
    Ref<IMetadataHandler> CreateMetadataHandler(IPlaylistItem* iItem);

    virtual Ref<IStrings> CreateStrings() = 0;
    virtual Ref<IPersistentNull> CreatePersistentNull() = 0;
    virtual Ref<IPersistentNumber> CreatePersistentNumber(double iValue) = 0;
    virtual Ref<IPersistentString> CreatePersistentString(const QString& iValue) = 0;
    virtual Ref<IPersistentBoolean> CreatePersistentBoolean(bool iValue) = 0;
    virtual Ref<IPersistentObject> CreatePersistentObject() = 0;
    virtual Ref<IPersistentArray> CreatePersistentArray() = 0;

    // The classes registered for iGUID, highest priority first, equal priorities in
    // registration order; empty when none is.
    virtual QList<Ref<IFactoryClass>> GetClasses(const QUuid& iGUID) = 0;
    // EFactoryError "Don't have any classes of this kind" for an interface without classes;
    // EArgumentOutOfRangeException for an index outside its list.
    virtual Ref<IInterface> CreateObject(const QUuid& iGUID, int iIndex) = 0;
    // The first class, in priority order, whose class ID is iClassID exactly; EFactoryError
    // "Invalid class ID: %s" when none is.
    virtual Ref<IInterface> CreateObjectByClassID(const QUuid& iGUID, const QString& iClassID) = 0;
    // As CreateObject, but null for an interface without classes.
    virtual Ref<IInterface> TryCreateObject(const QUuid& iGUID, int iIndex) = 0;

    virtual Ref<ISXMLDocument> CreateXMLDocument() = 0;
    virtual Ref<ISXMLDocument> CreateXMLDocumentFromString(const QString& iString) = 0;

    // Prepares the class for the instance, then lists it before the first class of lower
    // priority. Registering one class twice lists it twice.
    virtual void RegisterClass(const QUuid& iGUID, IFactoryClass* iClass, std::int32_t iPriority) = 0;

    virtual TFileImportOptions GetFileImportOptions() = 0;
    virtual void SetFileImportOptions(const TFileImportOptions& iValue) = 0;
    virtual TFileImportTasks GetDefaultImportTasks() = 0;
    virtual void SetDefaultImportTasks(const TFileImportTasks& iValue) = 0;
    virtual TPlaylistItemType GetDefaultItemType() = 0;
    virtual void SetDefaultItemType(TPlaylistItemType iValue) = 0;
    virtual TPlaylistItemType GetDefaultTrackCueDataItemType() = 0;
    virtual void SetDefaultTrackCueDataItemType(TPlaylistItemType iValue) = 0;
    virtual QString GetQMDFolder() = 0;
    virtual void SetQMDFolder(const QString& iValue) = 0;

    // iExtension with or without its leading point, in any case.
    virtual void RegisterAudioFileExtension(const QString& iExtension) = 0;
    // A copy: lower case, without points, sorted.
    virtual Ref<IStrings> GetAudioFileExtensions() = 0;
    // Never for a file whose name begins with a point.
    virtual bool IsAudioFile(const QString& iFilename) = 0;
    virtual bool IsPlaylistFile(const QString& iFilename) = 0;
};

class TFactory final : public IFactory, public IInstanceFactoryClasses {
public:
    // Reads the file-import settings, the QMD folder and the backup and cache mapping from
    // configuration part "Sendalon" when the instance offers IConfigurationSections (the
    // defaults otherwise).
    explicit TFactory(IInstanceData* iInstance);
    ~TFactory() override;
    TFactory(const TFactory&) = delete;
    TFactory& operator=(const TFactory&) = delete;

    // The factory lives as long as the instance that owns it; references count nothing.
    void AddRef() const noexcept override {}
    void Release() const noexcept override {}

    IInstanceData* GetInstance() override { return fInstance; }
    Ref<IStrings> CreateStrings() override;
    Ref<IPersistentNull> CreatePersistentNull() override;
    Ref<IPersistentNumber> CreatePersistentNumber(double iValue) override;
    Ref<IPersistentString> CreatePersistentString(const QString& iValue) override;
    Ref<IPersistentBoolean> CreatePersistentBoolean(bool iValue) override;
    Ref<IPersistentObject> CreatePersistentObject() override;
    Ref<IPersistentArray> CreatePersistentArray() override;

    QList<Ref<IFactoryClass>> GetClasses(const QUuid& iGUID) override;
    Ref<IInterface> CreateObject(const QUuid& iGUID, int iIndex) override;
    Ref<IInterface> CreateObjectByClassID(const QUuid& iGUID, const QString& iClassID) override;
    Ref<IInterface> TryCreateObject(const QUuid& iGUID, int iIndex) override;

    Ref<ISXMLDocument> CreateXMLDocument() override;
    Ref<ISXMLDocument> CreateXMLDocumentFromString(const QString& iString) override;

    void RegisterClass(const QUuid& iGUID, IFactoryClass* iClass, std::int32_t iPriority) override;

    TFileImportOptions GetFileImportOptions() override;
    void SetFileImportOptions(const TFileImportOptions& iValue) override;
    TFileImportTasks GetDefaultImportTasks() override;
    void SetDefaultImportTasks(const TFileImportTasks& iValue) override;
    TPlaylistItemType GetDefaultItemType() override;
    void SetDefaultItemType(TPlaylistItemType iValue) override;
    TPlaylistItemType GetDefaultTrackCueDataItemType() override;
    void SetDefaultTrackCueDataItemType(TPlaylistItemType iValue) override;
    QString GetQMDFolder() override;
    void SetQMDFolder(const QString& iValue) override;

    void RegisterAudioFileExtension(const QString& iExtension) override;
    Ref<IStrings> GetAudioFileExtensions() override;
    bool IsAudioFile(const QString& iFilename) override;
    bool IsPlaylistFile(const QString& iFilename) override;

    // The folder mappings read at construction, in stored order.
    QList<TBackupCacheMapping> GetBackupCacheMappings();

    static const TFileImportOptions DefaultFileImportOptions;
    static const TFileImportTasks DefaultImportTasks;

private:
    struct TState;
    void ReadConfiguration();
    // The adapter at iIndex of iGUID's list, taken under the lock; null when the interface
    // has no list and iMustExist is false.
    Ref<IFactoryClass> ClassAt(const QUuid& iGUID, int iIndex, bool iMustExist);

    IInstanceData* const fInstance;
    std::unique_ptr<TState> d;
};

// The instance's factory, for code that holds only IInstanceData: the instance offers it beside
// IInstanceData, and with it the class lists that loading lists create their items from.
class IInstanceFactory : public virtual IInstanceFactoryClasses {
public:
    // Null only while the instance is being built or torn down.
    virtual IFactory* GetFactory() = 0;
    QList<Ref<IFactoryClass>> GetClasses(const QUuid& iGUID) override
    {
        IFactory* factory = GetFactory();
        return factory ? factory->GetClasses(iGUID) : QList<Ref<IFactoryClass>>();
    }
};

// The factory of iInstance; null when the instance offers none. The instance is a back link
// that may still be under construction, so no counted reference is taken.
inline IFactory* FactoryOf(IInstanceData* iInstance)
{
    auto* offered = dynamic_cast<IInstanceFactory*>(iInstance);
    return offered ? offered->GetFactory() : nullptr;
}
