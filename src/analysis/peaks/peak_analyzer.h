#pragma once
// Peaks for waveform displays at any zoom, at once: a pyramid of levels (level L splits the
// decoded stream into 2^L chunks of 4096 peaks each) that a low-priority worker fills chunk by
// chunk, only where a display asked, and that the peak-data service keeps between runs. Until a
// chunk is there, answers come from coarser or finer chunks already present; observers get
// MSG_DATA_READY when the worker has added chunks, and ask again.
#include <QtCore/QUuid>
#include "analysis/peaks/analysis_decoder.h"
#include "classes/model/update_object.h"
#include "classes/system/date_time.h"
#include "classes/threads/simple_thread.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

inline constexpr int PEAKS_PER_CHUNK = 4096;
// Entry k: the largest absolute sample (1.0 = full scale) of the k-th 4096th of the stretch.
using TPeakData = std::array<float, PEAKS_PER_CHUNK>;
using TSingleArray = std::vector<float>;

enum TPeakAnalyzerState { pasUninitialized, pasReady, pasError };

// The interface the factory registers its classes under.
inline constexpr QUuid IID_IPeakAnalyzer{0x05AA0C69, 0x3936, 0x4CD8, 0xB0, 0x40, 0xC1, 0xF4, 0xE8, 0x74, 0x10, 0x4A};

class IPeakAnalyzer : public virtual IUpdateObject {
public:
    virtual void Initialize(IPlaylistItem* iItem) = 0;
    // Fills every element of oData (sized by the caller): element j is the peak at iOffset +
    // j / iResolution seconds. False when some values are approximations; the missing chunks
    // are then requested and MSG_DATA_READY follows.
    virtual bool GetData(double iOffset, long double iResolution, TSingleArray& oData) = 0;
    virtual void SetCacheData(int iLevel, int iIndex, const TPeakData& iData) = 0;
    virtual void ClearCache() = 0;
};

// The persistent store of peak chunks, keyed by file URL, level and index.
class IPeakDataService : public virtual IInterface {
public:
    // A chunk whose last access is not older than iFileDate.
    virtual bool GetPeakData(const QString& iURL, int iLevel, int iIndex, TDateTime iFileDate, TPeakData& oData) = 0;
    virtual void SetPeakData(const QString& iURL, int iLevel, int iIndex, const TPeakData& iData) = 0;
    // Hands every chunk of iURL not older than iFileDate to iAnalyzer->SetCacheData, now.
    virtual void FillCache(const QString& iURL, TDateTime iFileDate, IPeakAnalyzer* iAnalyzer) = 0;
    virtual void DeletePeakData(const QString& iURL) = 0;
    // Chunks of levels above 0 are kept only when they span at least this many seconds.
    virtual double GetCacheThreshold() = 0;
};

// The instance's peak store for the analysers the factory makes: the GUI installs a provider when
// it starts; without one (tools, tests, a headless run) nothing is cached.
using TPeakDataServiceProvider = std::function<Ref<IPeakDataService>(IInstanceData*)>;
void SetPeakDataServiceProvider(TPeakDataServiceProvider iProvider);
Ref<IPeakDataService> InstancePeakDataService(IInstanceData* iInstance);

class TBassPeakAnalyzer : public TUpdateObject, public virtual IPeakAnalyzer {
    SENDALON_CLASS(TBassPeakAnalyzer, TUpdateObject)
public:
    // iService may be null: nothing is cached then. Starts the worker at the priority of part
    // "bass", section "General", key "PeakAnalyzerPriority" (default 1, lowest).
    TBassPeakAnalyzer(IInstanceData* iInstance, IPeakDataService* iService);

    // A file item: its file data for analysis is made on the worker when the first chunk is
    // decoded, and the stream's length becomes the item's duration (unless the item says not
    // to). Other items raise "BassPeakAnalyzer: Invalid item class: %s".
    void Initialize(IPlaylistItem* iItem) override;
    // The analysed audio as file data with its file name (a local file, an http:, https:,
    // ftp:, dbserver: or ram: reference; the name gives the cache key) and the known duration
    // in seconds. A duration of 0 opens the stream on the worker to learn it.
    void InitializeFileData(IFileData* iFileData, const QString& iFileName, double iDuration);
    bool GetData(double iOffset, long double iResolution, TSingleArray& oData) override;
    void SetCacheData(int iLevel, int iIndex, const TPeakData& iData) override;
    void ClearCache() override;

    TPeakAnalyzerState GetState();
    double GetDuration();
    QString GetCacheURL();
    // Chunks present at iLevel, for inspection. Any thread.
    std::vector<int> PresentChunks(int iLevel);
    // Chunks the worker decoded (not taken from the cache) since construction. Any thread.
    int DecodedChunkCount();

protected:
    ~TBassPeakAnalyzer() override;

private:
    struct TLock;
    void InitializeSource(IFileData* iFileData, IPlaylistItem* iItem, const QString& iFileName, double iDuration);
    void EnsureLevel(int iLevel);
    bool GetChunkValues(int iLevel, int iIndex, TPeakData& oValues);
    bool FinerLookup(int iLevel, std::int64_t iN, float& oValue);
    float CoarserLookup(int iLevel, std::int64_t iN);
    void WorkerLoop();
    void OpenStream();
    void AnalyzeChunk(int iLevel, int iIndex);

    // Guarded by the object's lock.
    TPeakAnalyzerState fState = pasUninitialized;
    std::vector<std::vector<std::unique_ptr<TPeakData>>> fChunks;
    int fCurrentLevel = 0;
    std::vector<bool> fChunksNeeded;
    bool fOpenRequested = false;
    Ref<IFileData> fFileData;
    Ref<IPlaylistItem> fItem;  // a file item whose data is made at the first decode
    QString fStreamURL;
    QString fCacheURL;
    TDateTime fFileDate = 0;
    double fDuration = 0;
    int fDecodedChunks = 0;

    // The worker's own: opened once, on the first chunk to decode.
    std::unique_ptr<TAnalysisDecoder> fDecoder;
    std::int64_t fSampleCount = 0;  // frames
    std::mutex fDecoderMutex;  // only to abort a read from the destructor

    Ref<IPeakDataService> fService;
    std::unique_ptr<TSimpleThread> fWorkerThread;
};

// One constant level over the item's duration: silence items and items without audio.
class TDummyPeakAnalyzer : public TUpdateObject, public virtual IPeakAnalyzer {
    SENDALON_CLASS(TDummyPeakAnalyzer, TUpdateObject)
public:
    TDummyPeakAnalyzer(IInstanceData* iInstance, float iLevel);

    void Initialize(IPlaylistItem* iItem) override;
    void InitializeDuration(double iDuration);
    bool GetData(double iOffset, long double iResolution, TSingleArray& oData) override;
    void SetCacheData(int, int, const TPeakData&) override { }
    void ClearCache() override { }

private:
    float fLevel;
    double fItemDuration = 0;
};

// The least peak-data service: chunks kept in memory as 16384-byte little-endian blobs with
// their access time, for as long as the service lives.
class TMemoryPeakDataService : public TInterfacedObject, public virtual IPeakDataService {
public:
    explicit TMemoryPeakDataService(double iCacheThreshold = 0);

    bool GetPeakData(const QString& iURL, int iLevel, int iIndex, TDateTime iFileDate, TPeakData& oData) override;
    void SetPeakData(const QString& iURL, int iLevel, int iIndex, const TPeakData& iData) override;
    void FillCache(const QString& iURL, TDateTime iFileDate, IPeakAnalyzer* iAnalyzer) override;
    void DeletePeakData(const QString& iURL) override;
    double GetCacheThreshold() override { return fCacheThreshold; }

    int ChunkCount();
    // Sets the access time of every chunk (tests of the file-date rule).
    void SetAccessTime(const QString& iURL, TDateTime iTime);

    static QByteArray PeakDataToBlob(const TPeakData& iData);
    // False unless the blob holds exactly one TPeakData.
    static bool BlobToPeakData(const QByteArray& iBlob, TPeakData& oData);

private:
    struct TEntry {
        QByteArray Blob;
        TDateTime AccessTime = 0;
    };
    const double fCacheThreshold;
    std::mutex fMutex;
    std::map<QString, std::map<std::pair<int, int>, TEntry>> fChunks;
};
