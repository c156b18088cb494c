#pragma once
// File data of a local file that is read directly from the moment it is opened and, when asked,
// copied in the background into memory or into a scrambled cache file; readers switch to the
// copy once it is complete. A player starts at once, and a file on a slow share, or one that
// someone may overwrite, is no longer needed after the copy.
#include "app/filedata/file_data.h"

#include <array>
#include <cstdint>
#include <memory>

class QFile;
class TSimpleThread;

class TCachedFileData : public TUpdateObject, public virtual IFileData {
    SENDALON_CLASS(TCachedFileData, TUpdateObject)
public:
    static constexpr int COPY_BLOCK_SIZE = 1048576;
    using TScrambleKey = std::array<std::uint8_t, 256>;

    // Opens iFilename for reading (EFileDataError with the system's reason when it cannot).
    // iCache: copy the file in the background, into memory with iMemory, else into a cache
    // file. iLockStream: keep the file open and write-locked for the object's whole life.
    TCachedFileData(IInstanceData* iInstance, const QString& iFilename, bool iCache, bool iMemory, bool iLockStream);

    std::int64_t GetSize() override;
    std::int64_t GetDownloadPosition() override { return GetSize(); }
    bool WaitForPosition(std::int64_t iPosition, std::uint32_t iTimeout = INFINITE_TIMEOUT) override;
    int Read(std::int64_t iOffset, void* iBuffer, int iCount) override;
    bool IsIncomplete() override { return false; }
    QString GetSummary() override;

    // Where reads go now. Any thread.
    enum TReadSource { rsFile, rsCopy };
    TReadSource GetReadSource();
    // Whether the copy thread has ended (copied, abandoned or failed); true without a copy.
    bool IsCopyFinished();
    // The cache file's name; empty for a copy in memory or without a copy.
    QString GetTempFilename() const { return fTempFilename; }
    // Whether the original file is still open.
    bool IsFileOpen();

    // Scrambles or unscrambles (the same operation) iCount bytes that lie at iPosition.
    static void Scramble(const TScrambleKey& iKey, std::int64_t iPosition, void* ioBuffer, std::int64_t iCount);

protected:
    ~TCachedFileData() override;

private:
    void CopyProc();

    std::unique_ptr<QFile> fOrigStream;
    std::int64_t fOrigStreamSize = 0;
    std::unique_ptr<QFile> fCacheStream;  // the cache file; a memory copy lives in fMemoryCopy
    Ref<TMemoryFileData> fMemoryCopy;
    QString fFilename;
    QString fTempFilename;
    std::unique_ptr<TSimpleThread> fCacheThread;
    Ref<IFileData> fCurrentStream;
    bool fLockStream = false;
    TScrambleKey fStreamKey{};
    bool fUseStreamKeyWriting = false;
    bool fUseStreamKeyReading = false;
    bool fCopyFinished = true;  // guarded by the update lock
};
