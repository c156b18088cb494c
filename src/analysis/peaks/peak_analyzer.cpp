/*
 * Serves waveform peaks from a pyramid of chunks in which each level halves the time span of a
 * chunk. GetData chooses the level that fits the resolution, answers at once from whatever is
 * present, and leaves a list of missing chunks for the worker thread. The worker takes each from
 * the peak data service or decodes it, then sends MSG_DATA_READY so that the caller can ask again.
 * Chunks, request list and state are shared under the object's lock, while a separate mutex guards
 * the replacement of the decoder. A source must be set by one of the Initialize methods before
 * data can be asked for.
 */
#include "analysis/peaks/peak_analyzer.h"

#include "app/syslog/system_log.h"
#include "classes/model/instance_data.h"
#include "classes/system/exception.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_types.h"
#include "playlist/item/filled_in_fields.h"
#include "playlist/playlist/file_playlist_item_intf.h"

#include <QtCore/QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace {

constexpr int kReadBufferBytes = 40960;
constexpr std::uint32_t kWorkerWaitMs = 30000;
// The finest level: 2^20 chunks of 4096 peaks, one peak per sample of a day at 48 kHz. Each
// level holds a slot for every chunk it may get, made when the level is first used, so the
// levels up to this one take 2^21 slots at most; a finer resolution is refused.
constexpr int kMaxLevel = 20;

// The largest absolute value of a run. Eight independent lanes: one running maximum would
// chain every comparison on the one before and leave the vector units idle.
float MaxAbs(const float* iSamples, std::int64_t iCount)
{
    float lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::int64_t i = 0;
    // A run of 19 samples takes two rounds of eight here and leaves three for the plain loop
    // below.
    for (; i + 8 <= iCount; i += 8)
        for (int k = 0; k < 8; ++k) {
            const float x = std::fabs(iSamples[i + k]);
            lanes[k] = lanes[k] < x ? x : lanes[k];
        }
    float result = 0;
    for (; i < iCount; ++i)
        result = std::max(result, std::fabs(iSamples[i]));
    for (float lane : lanes)
        result = std::max(result, lane);
    return result;
}

}  // namespace

// The object's one recursive lock, for reading and changing alike.
struct TBassPeakAnalyzer::TLock {
    // Released on every way out, including the exception EnsureLevel may throw while the lock is
    // held.
    explicit TLock(TBassPeakAnalyzer& iObject) : fObject(iObject) { fObject.BeginRead(); }
    ~TLock() { fObject.EndRead(); }
    TBassPeakAnalyzer& fObject;
};

TBassPeakAnalyzer::TBassPeakAnalyzer(IInstanceData* iInstance, IPeakDataService* iService)
    : TUpdateObject(iInstance), fService(iService)
{
    int priority = tpLowest;
    if (IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr) {
        try {
            priority = config->ReadInteger(QStringLiteral("bass"), QStringLiteral("General"),
                                           QStringLiteral("PeakAnalyzerPriority"), tpLowest);
        } catch (const std::exception&) {
            priority = tpLowest;
        }
    }
    // Made in the constructor's body, when all members the loop reads exist already.
    fWorkerThread = std::make_unique<TSimpleThread>(
        true, [this] { WorkerLoop(); }, QStringLiteral("PeakAnalyzer WorkerThread"));
    // Keeps a configured number outside the known priorities within them.
    fWorkerThread->SetPriority(std::clamp(priority, int(tpIdle), int(tpTimeCritical)));
    fWorkerThread->Start();
}

TBassPeakAnalyzer::~TBassPeakAnalyzer()
{
    // The order matters: the flag first, so that the loop ends after the aborted read instead of
    // starting another chunk, then the abort, then the thread. The worker uses the decoder without
    // holding fDecoderMutex, so the decoder may be freed only after the thread object is gone.
    fWorkerThread->Terminate();
    {
        // A read waiting for a download ends at once.
        std::lock_guard lock(fDecoderMutex);
        if (fDecoder)
            fDecoder->Abort();
    }
    fWorkerThread.reset();
    fDecoder.reset();
}

void TBassPeakAnalyzer::Initialize(IPlaylistItem* iItem)
{
    {
        // Reset before the item is checked, so a rejected item does not leave the state of an
        // earlier source behind.
        TLock lock(*this);
        fState = pasUninitialized;
    }
    IFilePlaylistItem* file = iItem ? iItem->AsFile() : nullptr;
    if (!file)
        throw Exception(QStringLiteral("BassPeakAnalyzer: Invalid item class: %1")
                            .arg(iItem ? iItem->GetObjectClassID() : QStringLiteral("nil")));
    InitializeSource(nullptr, iItem, file->GetFilename(), iItem->GetDuration());
}

void TBassPeakAnalyzer::InitializeFileData(IFileData* iFileData, const QString& iFileName, double iDuration)
{
    // Without an item there is nobody to write the measured duration back to, and the given file
    // data is what gets decoded.
    InitializeSource(iFileData, nullptr, iFileName, iDuration);
}

void TBassPeakAnalyzer::InitializeSource(IFileData* iFileData, IPlaylistItem* iItem, const QString& iFileName,
                                         double iDuration)
{
    QString cacheURL;
    TDateTime fileDate = 0;
    bool openRequested = false;
    const QString lower = iFileName.toLower();
    if (lower.startsWith(u"http:") || lower.startsWith(u"https:") || lower.startsWith(u"ftp:")
        || lower.startsWith(u"dbserver:"))
        cacheURL = iFileName;
    else if (lower.startsWith(u"ram:"))
        cacheURL.clear();
    else if (!iFileName.isEmpty()) {
        cacheURL = QStringLiteral("file://") + iFileName;
        const QFileInfo info(iFileName);
        if (info.exists())
            fileDate = QDateTimeToDateTime(info.lastModified());
    }
    {
        TLock lock(*this);
        fState = pasUninitialized;
        fFileData = iFileData;
        fItem = iItem;
        fStreamURL = iFileName;
        fCacheURL = cacheURL;
        fFileDate = fileDate;
        fDuration = std::max(iDuration, 0.0);
        // Without a duration GetData has nothing to scale by, so the stream must be opened just to
        // learn it. With a known duration opening waits until a chunk really has to be decoded,
        // and an item whose chunks are all cached is never opened.
        fOpenRequested = openRequested = fDuration <= 0;
    }
    // Called after the lock is released, because the service answers by calling back into this
    // object.
    if (fService && !cacheURL.isEmpty())
        fService->FillCache(cacheURL, fileDate, this);
    fWorkerThread->SetThreadName(QStringLiteral("PeakAnalyzerWorkerThread %1").arg(iFileName));
    if (openRequested)
        fWorkerThread->SignalEvent();
}

TPeakAnalyzerState TBassPeakAnalyzer::GetState()
{
    TLock lock(*this);
    return fState;
}

double TBassPeakAnalyzer::GetDuration()
{
    TLock lock(*this);
    return fDuration;
}

QString TBassPeakAnalyzer::GetCacheURL()
{
    TLock lock(*this);
    return fCacheURL;
}

int TBassPeakAnalyzer::DecodedChunkCount()
{
    TLock lock(*this);
    return fDecodedChunks;
}

std::vector<int> TBassPeakAnalyzer::PresentChunks(int iLevel)
{
    TLock lock(*this);
    std::vector<int> result;
    if (iLevel >= 0 && iLevel < int(fChunks.size()))
        for (int i = 0; i < int(fChunks[std::size_t(iLevel)].size()); ++i)
            if (fChunks[std::size_t(iLevel)][std::size_t(i)])
                result.push_back(i);
    return result;
}

void TBassPeakAnalyzer::EnsureLevel(int iLevel)
{
    // The caller holds the lock. Levels are added without gaps, since the lookups step from one to
    // the next, and level n gets 2^n slots, so level 3 has 8. Adding a level can move the others,
    // so references to slots are taken only after this call.
    if (iLevel < 0 || iLevel > kMaxLevel)
        throw Exception(QStringLiteral("Peak level %1 out of range").arg(iLevel));
    while (int(fChunks.size()) <= iLevel)
        fChunks.emplace_back(std::size_t(1) << fChunks.size());
}

bool TBassPeakAnalyzer::FinerLookup(int iLevel, std::int64_t iN, float& oValue)
{
    // Peak n of a level spans peaks 2n and 2n + 1 of the next finer one. If the chunk is absent,
    // the value is built from those two, recursively: 0.4 and 0.8 give 0.6. The attempt fails as
    // soon as one half cannot be found, and no further than the finest level made.
    if (iLevel >= int(fChunks.size()))
        return false;
    const auto& chunk = fChunks[std::size_t(iLevel)][std::size_t(iN / PEAKS_PER_CHUNK)];
    if (chunk) {
        oValue = (*chunk)[std::size_t(iN % PEAKS_PER_CHUNK)];
        return true;
    }
    float a = 0;
    float b = 0;
    if (!FinerLookup(iLevel + 1, 2 * iN, a) || !FinerLookup(iLevel + 1, 2 * iN + 1, b))
        return false;
    oValue = (a + b) / 2;
    return true;
}

float TBassPeakAnalyzer::CoarserLookup(int iLevel, std::int64_t iN)
{
    // Halving the index at each step finds the wider peak that contains this one; 0 is returned
    // when not even level 0 is present. The levels exist already because GetChunkValues has
    // ensured the finer one.
    for (; iLevel >= 0; --iLevel, iN /= 2) {
        const auto& chunk = fChunks[std::size_t(iLevel)][std::size_t(iN / PEAKS_PER_CHUNK)];
        if (chunk)
            return (*chunk)[std::size_t(iN % PEAKS_PER_CHUNK)];
    }
    return 0;
}

bool TBassPeakAnalyzer::GetChunkValues(int iLevel, int iIndex, TPeakData& oValues)
{
    TLock lock(*this);
    EnsureLevel(iLevel);
    bool complete = true;
    for (int k = 0; k < PEAKS_PER_CHUNK; ++k) {
        const std::int64_t n = std::int64_t(iIndex) * PEAKS_PER_CHUNK + k;
        float value = 0;
        if (FinerLookup(iLevel, n, value))
            oValues[std::size_t(k)] = value;
        else {
            complete = false;
            oValues[std::size_t(k)] = iLevel > 0 ? CoarserLookup(iLevel - 1, n / 2) : 0.0f;
        }
    }
    return complete;
}

bool TBassPeakAnalyzer::GetData(double iOffset, long double iResolution, TSingleArray& oData)
{
    const double duration = GetDuration();
    const long double totalValues = std::ceil((long double)duration * iResolution);
    // While the duration is unknown the caller's array is left untouched and no chunk is
    // requested. The negated test catches a NaN as well.
    if (!(totalValues > 0))
        return true;

    // Declared outside the try block so that the error log can show how far the calculation got.
    std::int64_t p = 0;
    std::int64_t factor = 0;
    int level = 0;
    std::int64_t levelSize = PEAKS_PER_CHUNK;
    bool result = true;
    std::vector<bool> missing;
    try {
        // Rounded down to a whole output value, so neighbouring requests at one resolution fall on
        // the same grid. A negative offset is allowed and yields values before the item's start.
        const long double first = std::floor(iResolution * iOffset);
        if (first < std::numeric_limits<std::int32_t>::min() || first > std::numeric_limits<std::int32_t>::max())
            throw Exception(QStringLiteral("Offset beyond range"));
        // Finds the coarsest level with at least as many peaks as values for the whole item. 180 s
        // at 100 values per second need 18000, so the size grows from 4096 to 32768 at level 3.
        while (totalValues > levelSize) {
            ++level;
            levelSize *= 2;
            if (level > kMaxLevel)
                throw Exception(QStringLiteral("Resolution beyond range: %1 values asked for the whole item, "
                                               "at most %2 are kept")
                                    .arg(double(totalValues), 0, 'g', 6)
                                    .arg(std::int64_t(PEAKS_PER_CHUNK) << kMaxLevel));
        }
        // Number of stored peaks averaged into one value: 32768 / 18000 is 1.82, rounded up to 2.
        // Value 100 of that example starts at peak 182 and averages 182 and 183.
        factor = std::int64_t(std::ceil(levelSize / totalValues));
        missing.assign(std::size_t(1) << level, false);

        // Each chunk is fetched once per call and then read from this copy, so the lock is not
        // taken for every single value.
        std::map<std::int64_t, TPeakData> loaded;
        for (std::size_t j = 0; j < oData.size(); ++j) {
            p = std::int64_t(std::floor((first + (long double)j) / totalValues * levelSize));
            double sum = 0;
            // Clipped to the item, so a value wholly outside it sums nothing and becomes 0. The
            // divisor stays the full factor, so a value across the edge counts the part outside as
            // silence.
            for (std::int64_t v = std::max<std::int64_t>(p, 0); v <= std::min(p + factor - 1, levelSize - 1); ++v) {
                const std::int64_t chunk = v / PEAKS_PER_CHUNK;
                auto found = loaded.find(chunk);
                if (found == loaded.end()) {
                    found = loaded.emplace(chunk, TPeakData {}).first;
                    if (!GetChunkValues(level, int(chunk), found->second)) {
                        missing[std::size_t(chunk)] = true;
                        result = false;
                    }
                }
                sum += found->second[std::size_t(v % PEAKS_PER_CHUNK)];
            }
            oData[j] = float(sum / double(factor));
        }
    } catch (...) {
        QString url;
        {
            TLock lock(*this);
            url = fStreamURL;
        }
        Instance()->GetSystemLog()->Log(
            lcError,
            QStringLiteral("Peak generation error for %1, offset=%2, resolution=%3, first=%4, resolution=%5, "
                           "level=%6, levelSize=%7: %8")
                .arg(url)
                .arg(iOffset, 0, 'f', 6)
                .arg(double(iResolution), 0, 'f', 6)
                .arg(p)
                .arg(factor)
                .arg(level)
                .arg(levelSize)
                .arg(CurrentExceptionText()));
        // The error shows as a full-scale waveform. Returning true tells the caller not to wait
        // for better data, and the worker is not woken.
        std::fill(oData.begin(), oData.end(), 1.0f);
        return true;
    }

    if (!result) {
        {
            // Level and list change together under one lock, because the flags are meaningful only
            // for that level. The new list replaces the old one, so chunks wanted only by an
            // earlier request are dropped.
            TLock lock(*this);
            fCurrentLevel = level;
            fChunksNeeded = std::move(missing);
        }
        fWorkerThread->SignalEvent();
    }
    return result;
}

void TBassPeakAnalyzer::SetCacheData(int iLevel, int iIndex, const TPeakData& iData)
{
    // A stored chunk that does not fit the pyramid is ignored, before any level is made for it.
    if (iLevel < 0 || iLevel > kMaxLevel || iIndex < 0 || iIndex >= (1 << iLevel))
        return;
    TLock lock(*this);
    EnsureLevel(iLevel);
    auto& levelChunks = fChunks[std::size_t(iLevel)];
    // A chunk already present is overwritten in place, whereas AnalyzeChunk leaves an existing one
    // alone.
    if (!levelChunks[std::size_t(iIndex)])
        levelChunks[std::size_t(iIndex)] = std::make_unique<TPeakData>();
    *levelChunks[std::size_t(iIndex)] = iData;
}

void TBassPeakAnalyzer::ClearCache()
{
    // Removes only what the service has stored; the chunks held in this object remain and are
    // still shown.
    const QString key = GetCacheURL();
    if (fService && !key.isEmpty())
        fService->DeletePeakData(key);
}

void TBassPeakAnalyzer::WorkerLoop()
{
    while (!TSimpleThread::CurrentTerminated()) {
        bool computed = false;
        bool open = false;
        {
            TLock lock(*this);
            // Taken and cleared in one step under the lock, so each request is acted on once. Even
            // a failed opening counts as work done, so observers hear of it.
            open = fOpenRequested && fState == pasUninitialized;
            fOpenRequested = false;
        }
        if (open) {
            OpenStream();
            computed = true;
        }
        while (!TSimpleThread::CurrentTerminated()) {
            int level = 0;
            int index = -1;
            {
                // Level and list are read anew before every chunk, so a request that arrives
                // during decoding takes effect with the next one. The lock is dropped before
                // AnalyzeChunk, which may take long.
                TLock lock(*this);
                level = fCurrentLevel;
                EnsureLevel(level);
                auto& levelChunks = fChunks[std::size_t(level)];
                for (std::size_t i = 0; i < fChunksNeeded.size() && i < levelChunks.size(); ++i) {
                    if (!fChunksNeeded[i])
                        continue;
                    if (levelChunks[i]) {
                        fChunksNeeded[i] = false;
                        continue;
                    }
                    index = int(i);
                    break;
                }
            }
            if (index < 0)
                break;
            // Fills the slot even when decoding fails, unless the thread is ending. The next scan
            // relies on this to clear the flag; an empty slot would be picked again without end.
            AnalyzeChunk(level, index);
            computed = true;
        }
        // One message for the whole batch, sent outside the lock.
        if (computed && !TSimpleThread::CurrentTerminated())
            NotifyObservers(MSG_DATA_READY, TVariantArray(), Ref<IInterface>());
        TSimpleThread::WaitForCurrentEvent(kWorkerWaitMs);
    }
}

void TBassPeakAnalyzer::OpenStream()
{
    Ref<IFileData> data;
    Ref<IPlaylistItem> item;
    {
        // The references copied here keep source and item alive while the stream is opened without
        // the lock.
        TLock lock(*this);
        if (fState != pasUninitialized)
            return;
        data = fFileData;
        item = fItem;
    }
    std::unique_ptr<TAnalysisDecoder> decoder;
    // Stays an error unless a decoder is really made, which also covers a source with neither data
    // nor item.
    TPeakAnalyzerState state = pasError;
    try {
        if (!data && item) {
            data = item->AsFile()->CreateFileData(SendalonTypes::apAnalyze);
            TLock lock(*this);
            fFileData = data;
        }
        if (data) {
            decoder = std::make_unique<TAnalysisDecoder>(data.get());
            state = pasReady;
        }
    } catch (...) {
        state = pasError;  // shown as full-scale peaks, nothing more to report
    }
    {
        // The destructor may be calling Abort on the decoder from another thread. The pointer is
        // set before the state becomes pasReady, so a ready state implies a decoder.
        std::lock_guard guard(fDecoderMutex);
        fDecoder = std::move(decoder);
    }
    double duration = 0;
    {
        TLock lock(*this);
        fState = state;
        if (state != pasReady)
            return;
        // Holds frames, not single samples; AnalyzeChunk multiplies by the channels. The measured
        // duration replaces the one given at initialisation, while after a failed opening the
        // given one stays.
        fSampleCount = fDecoder->lengthFrames();
        duration = fDuration = fDecoder->framesToSeconds(fSampleCount);
    }
    // Outside the analyser's lock: the item takes its own.
    if (item && !item->GetOptions().Contains(SendalonTypes::pioDontUpdateDuration))
        FillInItemDuration(item.get(), duration);
}

void TBassPeakAnalyzer::AnalyzeChunk(int iLevel, int iIndex)
{
    QString cacheURL;
    TDateTime fileDate = 0;
    {
        TLock lock(*this);
        EnsureLevel(iLevel);
        if (fChunks[std::size_t(iLevel)][std::size_t(iIndex)])
            return;
        cacheURL = fCacheURL;
        fileDate = fFileDate;
    }

    // Starts as silence, so peaks past the end of the stream stay 0.
    TPeakData values {};
    bool computed = false;
    // Asked before the stream is opened, so a hit costs no decoding.
    bool fromCache
        = fService && !cacheURL.isEmpty() && fService->GetPeakData(cacheURL, iLevel, iIndex, fileDate, values);
    if (!fromCache) {
        if (GetState() == pasUninitialized)
            OpenStream();
        if (GetState() != pasReady) {
            // Shown at full scale, but with computed left false, so the failure is never written
            // to the service.
            values.fill(1.0f);
        } else {
            const int channels = fDecoder->channels();
            const long double streamBytes = (long double)fSampleCount * channels * 4;
            // Three minutes of stereo at 48 kHz are 69120000 bytes, so a level 3 chunk has 8640000
            // bytes or 2160000 samples, which is 527.34 per peak. Chunk 2 then starts at frame
            // 2160000, or 45 s. The fraction is kept, as rounding it would make the peaks drift
            // over a chunk.
            const long double chunkBytes = streamBytes / (long double)(std::int64_t(1) << iLevel);
            const double valuesPerPeak = double(std::int64_t(chunkBytes) / 4) / PEAKS_PER_CHUNK;
            // The chunk's first byte rounded down to its frame: a seek lands on whole frames.
            const std::int64_t startFrame = std::int64_t(std::trunc(iIndex * chunkBytes)) / 4 / channels;
            bool readable = fDecoder->decoder().seek(startFrame);
            if (!readable && startFrame == 0)
                readable = true;  // a fresh stream is at its start anyway
            if (!readable) {
                values.fill(1.0f);
            } else {
                const std::int64_t blockFrames = std::max(kReadBufferBytes / 4 / channels, 1);
                std::vector<float> buffer(std::size_t(blockFrames * channels));
                int done = 0;
                float peak = 0;
                double count = 0;
                while (done < PEAKS_PER_CHUNK) {
                    if (TSimpleThread::CurrentTerminated())
                        return;  // the chunk is abandoned
                    std::int64_t frames = 0;
                    try {
                        // A read that throws is treated as the end of the data: the peaks so far
                        // are kept and the rest stay 0.
                        frames = fDecoder->decoder().read(buffer.data(), blockFrames);
                    } catch (...) {
                        frames = 0;
                    }
                    if (frames <= 0)
                        break;
                    const std::int64_t samples = frames * channels;
                    // Between two peak boundaries only the maximum grows: the samples up to
                    // the next boundary are taken in one tight run.
                    std::int64_t s = 0;
                    while (s < samples && done < PEAKS_PER_CHUNK) {
                        // With 2.5 samples per peak the first run takes 3, writes a peak and
                        // carries 0.5 over, and the next takes 2 and ends exactly on the boundary.
                        // The minimum of 1 guarantees progress.
                        const auto toBoundary
                            = std::max<std::int64_t>(1, std::int64_t(std::ceil(valuesPerPeak - count)));
                        const std::int64_t end = std::min(samples, s + toBoundary);
                        peak = std::max(peak, MaxAbs(buffer.data() + s, end - s));
                        count += double(end - s);
                        s = end;
                        // The last sample of a run is the only one that can reach past the
                        // boundary, so it alone seeds the next peak.
                        const float x = std::fabs(buffer[std::size_t(s - 1)]);
                        // A loop, because at very fine levels one sample fills several peaks: at
                        // 0.25 samples per peak it writes four.
                        while (count >= valuesPerPeak && done < PEAKS_PER_CHUNK) {
                            values[std::size_t(done++)] = peak;
                            // A sample that straddles two peaks belongs to both.
                            peak = count == valuesPerPeak ? 0.0f : x;
                            count -= valuesPerPeak;
                        }
                    }
                }
                if (TSimpleThread::CurrentTerminated())
                    return;
                // The stream ended inside a peak, so the maximum of the samples it did get is
                // kept.
                if (count > 0 && done < PEAKS_PER_CHUNK)
                    values[std::size_t(done++)] = peak;
                computed = true;
            }
        }
    }
    if (TSimpleThread::CurrentTerminated())
        return;

    bool store = false;
    double duration = 0;
    {
        TLock lock(*this);
        EnsureLevel(iLevel);
        auto& slot = fChunks[std::size_t(iLevel)][std::size_t(iIndex)];
        if (!slot) {  // a chunk that came from the cache meanwhile wins
            slot = std::make_unique<TPeakData>(values);
            store = computed;
        }
        // Counts decoding work, even when the slot had been filled meanwhile and the result is
        // dropped.
        if (computed)
            ++fDecodedChunks;
        // Needed below to decide on storing. Level 0 always qualifies; a finer chunk must span at
        // least the service's threshold in seconds, and at level 3 a 180 s item has 22.5 s per
        // chunk.
        duration = fDuration;
    }
    // Stored outside the analyser's lock: the service calls back into it (FillCache) under its
    // own, and the two locks must never be taken in both orders.
    if (store && fService && !cacheURL.isEmpty()
        && (iLevel == 0 || duration / double(std::int64_t(1) << iLevel) >= fService->GetCacheThreshold()))
        fService->SetPeakData(cacheURL, iLevel, iIndex, values);
}

// ---------------------------------------------------------------------------------------------

TDummyPeakAnalyzer::TDummyPeakAnalyzer(IInstanceData* iInstance, float iLevel)
    : TUpdateObject(iInstance), fLevel(iLevel)
{ }

void TDummyPeakAnalyzer::Initialize(IPlaylistItem* iItem) { InitializeDuration(iItem ? iItem->GetDuration() : 0); }

void TDummyPeakAnalyzer::InitializeDuration(double iDuration)
{
    BeginUpdate();
    fItemDuration = iDuration;
    EndUpdate();
}

bool TDummyPeakAnalyzer::GetData(double iOffset, long double iResolution, TSingleArray& oData)
{
    BeginRead();
    const double duration = fItemDuration;
    EndRead();
    // Range of output values that lie inside the item. With offset -2, resolution 10 and a
    // duration of 5 s it runs from 20 up to but not including 70; the values around it are 0.
    const long double start = std::trunc(iResolution * (0 - iOffset));
    const long double end = std::ceil(iResolution * (duration - iOffset));
    for (std::size_t j = 0; j < oData.size(); ++j)
        oData[j] = ((long double)j >= start && (long double)j < end) ? fLevel : 0.0f;
    // Complete at the first call, as there is nothing to decode or wait for.
    return true;
}
