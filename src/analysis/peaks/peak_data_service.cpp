/*
 * Keeps peak chunks in memory and hands out the store that an analyser should use. Chunks sit in a
 * map from URL to level and index, each as a byte blob with an access time. Successful reads renew
 * that time, and a chunk whose time lies before the caller's file date is treated as absent. One
 * mutex guards each service's map and another the process-wide provider; neither is held while the
 * provider or an analyser is being called.
 */
#include "analysis/peaks/peak_analyzer.h"

#include "classes/texts/time_text.h"

#include <QtCore/QDateTime>
#include <QtCore/QtEndian>

#include <cstring>

namespace {

TDateTime NowDateTime() { return QDateTimeToDateTime(QDateTime::currentDateTime()); }

// Built on first use, so a provider can be installed even while other files' statics are still
// being initialised.
TPeakDataServiceProvider& Provider()
{
    static TPeakDataServiceProvider provider;
    return provider;
}

std::mutex& ProviderMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void SetPeakDataServiceProvider(TPeakDataServiceProvider iProvider)
{
    std::lock_guard lock(ProviderMutex());
    Provider() = std::move(iProvider);
}

Ref<IPeakDataService> InstancePeakDataService(IInstanceData* iInstance)
{
    // The provider is copied under the lock and called after it is released; a provider that
    // called SetPeakDataServiceProvider would otherwise deadlock on the non-recursive mutex.
    TPeakDataServiceProvider provider;
    {
        std::lock_guard lock(ProviderMutex());
        provider = Provider();
    }
    return provider ? provider(iInstance) : Ref<IPeakDataService>();
}

TMemoryPeakDataService::TMemoryPeakDataService(double iCacheThreshold) : fCacheThreshold(iCacheThreshold) { }

QByteArray TMemoryPeakDataService::PeakDataToBlob(const TPeakData& iData)
{
    // 4096 floats of 4 bytes make 16384 bytes; the loop writes every one, so the buffer need not
    // be cleared.
    QByteArray blob(int(sizeof(TPeakData)), Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(blob.data());
    for (std::size_t k = 0; k < iData.size(); ++k) {
        std::uint32_t bits = 0;
        // The float's bits go through an integer, because swapping bytes inside a float could
        // alter the value, and memcpy avoids an aliasing violation.
        std::memcpy(&bits, &iData[k], 4);
        qToLittleEndian(bits, out + 4 * k);
    }
    return blob;
}

bool TMemoryPeakDataService::BlobToPeakData(const QByteArray& iBlob, TPeakData& oData)
{
    // Checked before any element is written, so oData is untouched when the size is wrong.
    if (iBlob.size() != int(sizeof(TPeakData)))
        return false;
    const auto* in = reinterpret_cast<const uchar*>(iBlob.constData());
    for (std::size_t k = 0; k < oData.size(); ++k) {
        const std::uint32_t bits = qFromLittleEndian<std::uint32_t>(in + 4 * k);
        std::memcpy(&oData[k], &bits, 4);
    }
    return true;
}

bool TMemoryPeakDataService::GetPeakData(const QString& iURL, int iLevel, int iIndex, TDateTime iFileDate, TPeakData& oData)
{
    std::lock_guard lock(fMutex);
    auto file = fChunks.find(iURL);
    if (file == fChunks.end())
        return false;
    auto chunk = file->second.find({iLevel, iIndex});
    // A chunk last used before the file's date may describe older contents. Equal times still
    // count as valid.
    if (chunk == file->second.end() || chunk->second.AccessTime < iFileDate)
        return false;
    if (!BlobToPeakData(chunk->second.Blob, oData))
        return false;
    chunk->second.AccessTime = NowDateTime();
    return true;
}

void TMemoryPeakDataService::SetPeakData(const QString& iURL, int iLevel, int iIndex, const TPeakData& iData)
{
    // Converted before locking, so other threads wait only for the map update.
    QByteArray blob = PeakDataToBlob(iData);
    std::lock_guard lock(fMutex);
    fChunks[iURL][{iLevel, iIndex}] = TEntry {std::move(blob), NowDateTime()};
}

void TMemoryPeakDataService::FillCache(const QString& iURL, TDateTime iFileDate, IPeakAnalyzer* iAnalyzer)
{
    // The chunks are copied out first: the analyser takes its own lock in SetCacheData, and a
    // worker of it may be calling into this service while holding nothing, so no lock of the
    // service is held across the call.
    std::vector<std::tuple<int, int, TPeakData>> found;
    {
        std::lock_guard lock(fMutex);
        auto file = fChunks.find(iURL);
        if (file == fChunks.end())
            return;
        const TDateTime now = NowDateTime();
        for (auto& [key, entry] : file->second) {
            TPeakData data;
            // A chunk that is too old is passed over but stays in the map.
            if (entry.AccessTime < iFileDate || !BlobToPeakData(entry.Blob, data))
                continue;
            entry.AccessTime = now;
            found.emplace_back(key.first, key.second, data);
        }
    }
    for (const auto& [level, index, data] : found)
        iAnalyzer->SetCacheData(level, index, data);
}

void TMemoryPeakDataService::DeletePeakData(const QString& iURL)
{
    std::lock_guard lock(fMutex);
    fChunks.erase(iURL);
}

int TMemoryPeakDataService::ChunkCount()
{
    std::lock_guard lock(fMutex);
    int count = 0;
    for (const auto& file : fChunks)
        count += int(file.second.size());
    return count;
}

void TMemoryPeakDataService::SetAccessTime(const QString& iURL, TDateTime iTime)
{
    std::lock_guard lock(fMutex);
    // An unknown URL gets an empty map here, which ChunkCount counts as 0.
    for (auto& entry : fChunks[iURL])
        entry.second.AccessTime = iTime;
}
