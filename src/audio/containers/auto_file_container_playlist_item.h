#pragma once
// The automatic file container: fills itself from a folder each time its content is needed
// (the files matching a pattern, sorted by name or date, optionally only the first N). Items
// made for files whose size and date did not change are kept, so a new scan does not read an
// unchanged file again; each scan plays fresh copies of them.
//
// Locking: listing a folder and making items (which reads tags and audio) block, and the item
// usually shares its lock with the on-air playlist. So the settings are copied under the lock,
// the folder is listed and new items are made without it, and only the cache update and the
// layout take the lock again. A layout built while the lock is already held (the rebuild at the
// end of an update) uses the last scan.
//
// Stored form: "Folder", "Pattern", "ItemCount" (0), "SortKey" ("Date"), "SortOrder"
// ("Descending"), "ImportTasks" (one child per task key); no content.
#include "audio/mux/aggregated_playlist_item.h"

#include <QtCore/QDateTime>

#include <functional>
#include <map>

class IAutoFileContainerPlaylistItem : public virtual IAggregatedPlaylistItem {
public:
    virtual QString GetFolder() = 0;
    virtual void SetFolder(const QString& iValue) = 0;
    virtual QString GetPattern() = 0;
    virtual void SetPattern(const QString& iValue) = 0;
    virtual int GetItemCount() = 0;
    virtual void SetItemCount(int iValue) = 0;
    virtual SendalonTypes::TFileSortKey GetSortKey() = 0;
    virtual void SetSortKey(SendalonTypes::TFileSortKey iValue) = 0;
    virtual SendalonTypes::TFileSortOrder GetSortOrder() = 0;
    virtual void SetSortOrder(SendalonTypes::TFileSortOrder iValue) = 0;
    virtual SendalonTypes::TFileImportTasks GetImportTasks() = 0;
    virtual void SetImportTasks(const SendalonTypes::TFileImportTasks& iValue) = 0;
    // A new playlist, freshly scanned, on every call; call it without holding the item's lock.
    virtual Ref<IPlaylist> GetPlaylist() = 0;
};

// Makes the item for an audio file with the import tasks applied; throws for a file it cannot
// handle. The program installs the maker of its file items; until one is installed, scans
// that find files fail with "No file item maker is installed".
using TAutoFileItemMaker = std::function<Ref<IPlaylistItem>(IInstanceData* iInstance, const QString& iFileName,
                                                            const SendalonTypes::TFileImportTasks& iImportTasks)>;
void SetAutoFileItemMaker(TAutoFileItemMaker iMaker);

class TAutoFileContainerPlaylistItem : public TAggregatedPlaylistItem, public virtual IAutoFileContainerPlaylistItem {
    SENDALON_CLASS(TAutoFileContainerPlaylistItem, TAggregatedPlaylistItem)
public:
    // Class ID "AutoFileContainer", description "Automatic File Container".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TAutoFileContainerPlaylistItem>& f);
    explicit TAutoFileContainerPlaylistItem(IInstanceData* iInstance);

    QString GetFolder() override;
    void SetFolder(const QString& iValue) override;
    QString GetPattern() override;
    void SetPattern(const QString& iValue) override;
    int GetItemCount() override;
    void SetItemCount(int iValue) override;
    SendalonTypes::TFileSortKey GetSortKey() override;
    void SetSortKey(SendalonTypes::TFileSortKey iValue) override;
    SendalonTypes::TFileSortOrder GetSortOrder() override;
    void SetSortOrder(const SendalonTypes::TFileSortOrder iValue) override;
    SendalonTypes::TFileImportTasks GetImportTasks() override;
    void SetImportTasks(const SendalonTypes::TFileImportTasks& iValue) override;
    Ref<IPlaylist> GetPlaylist() override;

    // These scan the folder first, without the lock, then lay out what they found.
    Ref<IMultiPlaylist> GetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount) override;
    Ref<IMultiPlaylist> GetCachedMultiPlaylist() override;
    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override;

    // How many items the scans made so far (a file read again counts again).
    int GetItemsMade();

protected:
    ~TAutoFileContainerPlaylistItem() override;
    void AfterConstruction() override;
    void IncUpdateState() override;
    // With the option to expand variables: the folder and pattern expanded for iTime replace
    // the stored ones (under the update lock).
    void DoExpandVariables(bool& ioChanged, TDateTime iTime) override;
    // The last scan laid out back to back; the caller holds the lock.
    Ref<IMultiPlaylist> DoGetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount) override;

private:
    struct TFileInfo {
        QString Name;
        qint64 Size = 0;
        QDateTime Date;
    };
    struct TFileCacheInfo {
        TFileInfo FileInfo;
        Ref<IPlaylistItem> Item;
    };
    // Lists, sorts and makes the items without the lock; keeps the result as the last scan.
    Ref<IPlaylist> Scan();

    QString fFolder;
    QString fPattern;
    std::int32_t fItemCount = 0;
    SendalonTypes::TFileSortKey fSortKey = SendalonTypes::skDate;
    SendalonTypes::TFileSortOrder fSortOrder = SendalonTypes::soDescending;
    SendalonTypes::TFileImportTasks fImportTasks;
    std::map<QString, TFileCacheInfo> fFileCache;
    Ref<IPlaylist> fLastScan;
    bool fInUpdateState = false;
    int fItemsMade = 0;
};
