#pragma once
// The file item: the playlist entry that plays one audio file or one audio address. Its sound
// comes from a local file, an "http:", "https:" or "ftp:" address, a "dbserver:" reference or a
// "ram:" reference held in memory. On top of the cueable item it keeps a backup file (played
// when the file cannot be opened), a cache file (a local copy played while it is current), a
// maximum age, and the three measured levels that normalisation turns into its amplification.
//
// Locking: getters read under the item's lock, setters change under it. Opening files, waiting
// for a download, analysing and the backup fallback run without it, on the caller's thread;
// only the resolution of the names (which asks the file system about the cache copy) holds it.
#include "classes/system/exception.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/playlist/file_playlist_item_intf.h"

#include <QtCore/QDateTime>

#include <array>
#include <functional>

class IMetadataHandler;
class IProgressIndicator;

using SendalonTypes::TLevelType;
using SendalonTypes::TNormalizationMethod;

// A file older than the item allows: "File is too old: %.2f minutes".
SENDALON_EXCEPTION(EMaxAge, Exception);

// -1000 marks a level as not measured; every test for it is exact.
inline constexpr double LevelNotMeasured = -1000.0;
using TLevelsByType = std::array<double, 3>;
// Target levels when the configuration names none: peak 0 dBFS, true peak -1 dBTP, -23 LUFS.
inline constexpr std::array<float, 3> DefaultTargetLevels{0.0f, -1.0f, -23.0f};
// The configured normalisation method: part "Sendalon" [Normalization] "Method" holds the
// method's key ("Peak", "TruePeak", "R128"); a missing or unknown key is true peak.
TNormalizationMethod ConfiguredNormalizationMethod(IInstanceData* iInstance);
// The configured target level of iType: part "Sendalon" [Normalization] "<type key>TargetLevel",
// DefaultTargetLevels where none is stored (or there is no configuration).
double ConfiguredTargetLevel(IInstanceData* iInstance, TLevelType iType);

class IFileItem : public virtual IPlaylistItem, public IFilePlaylistItem {
public:
    virtual QString GetBackupFilename() = 0;
    virtual void SetBackupFilename(const QString& iValue) = 0;
    virtual QString GetCacheFilename() = 0;
    virtual void SetCacheFilename(const QString& iValue) = 0;
    // Minutes; 0 switches the test off.
    virtual std::int32_t GetMaxAge() = 0;
    virtual void SetMaxAge(std::int32_t iValue) = 0;
    // The file whose age is tested; empty means the file name.
    virtual QString GetMaxAgeFilename() = 0;
    virtual void SetMaxAgeFilename(const QString& iValue) = 0;
    // The content of a "ram:" item; never stored.
    virtual Ref<IFileData> GetRAMFileData() = 0;
    virtual void SetRAMFileData(IFileData* iValue) = 0;
    virtual double GetLevel(TLevelType iType) = 0;
    virtual void SetLevel(TLevelType iType, double iValue) = 0;
    // One tag of the file by name; empty when it has none.
    virtual QString GetFileTagData(const QString& iTag) = 0;
    // True when the side file supplied something.
    virtual bool LoadQMD() = 0;
    virtual void SaveQMD() = 0;
    // The last-write time of the file that would play (or of the backup file); false when
    // none can be found.
    virtual bool GetFileDate(QDateTime& oDate) = 0;
    // Measures the file when a level is missing, then sets the amplification for iMethod from
    // the configured target levels. iProgress may be null.
    virtual void Normalize(TNormalizationMethod iMethod, IProgressIndicator* iProgress) = 0;
};

// Expands the variables of a file name for iItem at iTime. The variable language lies above
// this area; the program installs it. Without one, names are used as they stand.
using TFileNameExpander = std::function<QString(IInstanceData* iInstance, IPlaylistItem* iItem,
                                                const QString& iTemplate, TDateTime iTime)>;
void SetFileNameExpander(TFileNameExpander iExpander);

// The file item of iItem, or null.
inline IFileItem* AsFileItem(IPlaylistItem* iItem) { return dynamic_cast<IFileItem*>(iItem); }

class TFilePlaylistItem : public TCueablePlaylistItem, public virtual IFileItem {
    SENDALON_CLASS(TFilePlaylistItem, TCueablePlaylistItem)
public:
    // Class ID "File", description "File", category picFile; fields "Filename",
    // "BackupFilename", "CacheFilename" (filter pidFilename), "MaxAge", "MaxAgeFilename"
    // (filter bit 31) and "Levels" (filter bit 23, written by the class itself).
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TFilePlaylistItem>& f);
    static constexpr std::uint32_t pidLevels = 0x800000;
    static constexpr std::uint32_t pidMaxAge = 0x80000000u;
    // How a player waits for a download to become complete: the file manager's bounded wait
    // (its default limit), an error to fall back from when it runs out. Tests replace the
    // clock and the pause (null functions restore the real ones).
    static void SetDownloadWaitClock(std::function<std::int64_t()> iNow, std::function<void()> iSleep);

    explicit TFilePlaylistItem(IInstanceData* iInstance);

    // Every extension: the item plays whatever the decoder can open.
    static bool SupportsExtension(const QString& iExtension);

    // IFilePlaylistItem
    IFilePlaylistItem* AsFile() override { return this; }
    QString GetFilename() override;
    void SetFilename(const QString& iValue) override;
    // The item's audio for iPurpose through the file manager (silence of the stored duration in
    // simulation mode); the backup file when the file cannot be opened.
    Ref<IFileData> CreateFileData(TAudioPurpose iPurpose) override;

    // IFileItem
    QString GetBackupFilename() override;
    void SetBackupFilename(const QString& iValue) override;
    QString GetCacheFilename() override;
    void SetCacheFilename(const QString& iValue) override;
    std::int32_t GetMaxAge() override;
    void SetMaxAge(std::int32_t iValue) override;
    QString GetMaxAgeFilename() override;
    void SetMaxAgeFilename(const QString& iValue) override;
    Ref<IFileData> GetRAMFileData() override;
    void SetRAMFileData(IFileData* iValue) override;
    double GetLevel(TLevelType iType) override;
    void SetLevel(TLevelType iType, double iValue) override;
    QString GetFileTagData(const QString& iTag) override;
    bool LoadQMD() override;
    void SaveQMD() override;
    bool GetFileDate(QDateTime& oDate) override;
    void Normalize(TNormalizationMethod iMethod, IProgressIndicator* iProgress) override;

    // IPlaylistItem
    TPlaylistItemCapabilities GetCapabilities() override;
    QString GetSummary() override;
    void CheckMaxAge() override;
    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override;
    // Searches on a copy of the item, without this item's lock (the search may wait for a
    // download and decodes the file), and writes the points it found back under the lock only
    // when the item still names the same audio; otherwise the result is dropped.
    void AutoSearchPositions(const TCuePositionTypes& iTypes) override;

    // The names as they are to be used now (variables expanded when the item asks for it) and
    // the one to open: the cache copy while it matches the file, else the file.
    struct TResolvedNames {
        QString Filename;
        QString BackupFilename;
        QString CacheFilename;
        QString EffectiveFilename;
    };
    TResolvedNames ResolveFilenames();

protected:
    ~TFilePlaylistItem() override;
    void AfterConstruction() override;

    Ref<IStrings> DoConsistencyCheck() override;
    void DoExpandVariables(bool& ioChanged, TDateTime iTime) override;
    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;

private:
    // File data for one name; waits, bounded, while a download is still incomplete.
    Ref<IFileData> OpenFileData(const QString& iName, TAudioPurpose iPurpose);
    // The source of one name: straight from a local file when the file manager is off (or the
    // item asks not to use it), else through file data.
    Ref<IAudioSource> OpenSource(const QString& iName, TAudioPurpose iPurpose);
    Ref<IFileData> SimulatedFileData();
    Ref<IMetadataHandler> MetadataHandler();
    // What decides which audio the item plays. Under the read lock.
    struct TAudioIdentity {
        QString Filename;
        QString BackupFilename;
        QString CacheFilename;
        const IFileData* RAMFileData = nullptr;
        bool operator==(const TAudioIdentity&) const = default;
    };
    TAudioIdentity AudioIdentity() const;

    QString fFilename;
    QString fBackupFilename;
    QString fCacheFilename;
    std::int32_t fMaxAge = 0;
    QString fMaxAgeFilename;
    TLevelsByType fLevels{LevelNotMeasured, LevelNotMeasured, LevelNotMeasured};
    Ref<IFileData> fRAMFileData;
};
