#pragma once
// File data: random-access bytes addressed by absolute offset, possibly still filling while
// players read them (a download, a recording). Every read names its own offset, so any number
// of readers on any threads can share one file data while one writer appends.
//
// Offsets and sizes are 64-bit throughout; a negative offset is a caller's fault and raises
// EFileDataError rather than reading somewhere unexpected.
#include "classes/system/exception.h"
#include "classes/threads/mutex.h"
#include "classes/model/update_object.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QtCore/QFile>

class QIODevice;

SENDALON_EXCEPTION(EFileDataError, Exception);
SENDALON_EXCEPTION(EStreamError, Exception);

// Temporary file names of the running instance (its configured temporary folder). The instance
// offers it beside IInstanceData (asked for with QueryRef) until IInstanceData has it itself.
class IInstanceTempFiles : public virtual IInterface {
public:
    // A new, unused name in the instance's temporary folder ending in iExtension (with its dot).
    virtual QString GetTempFilename(const QString& iExtension) = 0;
};

// A new, unused name for a temporary file ending in iExtension (with its dot): the instance's
// when it offers IInstanceTempFiles, else one in the system's temporary folder. The file is
// created empty so that no other caller gets the same name. EStreamError when that fails.
QString GetInstanceTempFilename(IInstanceData* iInstance, const QString& iExtension);

class IFileData : public virtual IUpdateObject {
public:
    // Total length in bytes; -1 while it is not yet known.
    virtual std::int64_t GetSize() = 0;
    // Bytes from offset 0 that can be read now without waiting.
    virtual std::int64_t GetDownloadPosition() = 0;
    // Blocks until at least iPosition bytes are available, no more will come, or iTimeout
    // milliseconds have passed (INFINITE_TIMEOUT: no limit). True when the bytes are there.
    // A player must not hang on a stalled source, so callers on a playback path pass a limit.
    virtual bool WaitForPosition(std::int64_t iPosition, std::uint32_t iTimeout = INFINITE_TIMEOUT) = 0;
    // Copies up to iCount bytes from iOffset; fewer at the end, 0 at or beyond it or for a
    // count of 0 or less. Moves no shared position. Any thread.
    virtual int Read(std::int64_t iOffset, void* iBuffer, int iCount) = 0;
    // True while more bytes are still to come.
    virtual bool IsIncomplete() = 0;
    // One line for diagnostics.
    virtual QString GetSummary() = 0;
};

class IWritableFileData : public virtual IFileData {
public:
    // Adds iCount bytes at the end; returns how many were added (0 for a count of 0 or less).
    virtual int Append(const void* iBuffer, int iCount) = 0;
};

// Shared by the file data classes: wakes readers blocked in WaitForPosition when bytes arrive
// or the data completes. The wait's own guard is never held while other locks are taken, so
// a writer may signal from inside any lock of its own.
class TFileDataBase : public TUpdateObject, public virtual IWritableFileData {
    SENDALON_CLASS(TFileDataBase, TUpdateObject)
public:
    explicit TFileDataBase(IInstanceData* iInstance);

    bool WaitForPosition(std::int64_t iPosition, std::uint32_t iTimeout = INFINITE_TIMEOUT) override;
    std::int64_t GetDownloadPosition() override { return GetSize(); }
    bool IsIncomplete() override { return false; }

protected:
    ~TFileDataBase() override;
    // Wakes every waiting reader so it looks again. Call after adding bytes and after the data
    // has become complete. Any thread, any lock held.
    void SignalDataChanged();

private:
    std::mutex fWaitGuard;
    std::condition_variable fWaitChanged;
    std::uint64_t fWaitGeneration = 0;  // guarded by fWaitGuard
};

// Bytes in memory, in chunks of 1 MiB reserved up front so appending never moves stored
// bytes; a read touches only the chunks it spans.
class TMemoryFileData : public TFileDataBase {
    SENDALON_CLASS(TMemoryFileData, TFileDataBase)
public:
    static constexpr std::int64_t CHUNK_SIZE = 1048576;

    explicit TMemoryFileData(IInstanceData* iInstance);

    std::int64_t GetSize() override;
    int Read(std::int64_t iOffset, void* iBuffer, int iCount) override;
    QString GetSummary() override { return QStringLiteral("MemoryFileData"); }
    // Virtual so that a derived buffer can take over appending.
    int Append(const void* iBuffer, int iCount) override;

    // Number of chunks allocated so far. Any thread.
    int GetChunkCount();

protected:
    ~TMemoryFileData() override;

private:
    std::vector<std::unique_ptr<char[]>> fChunks;  // every chunk CHUNK_SIZE bytes
    std::int64_t fSize = 0;
    Ref<IMutex> fMutex;
};

// Bytes in a stream handed to it (a file, a temporary file); owned streams die with it.
class TStreamFileData : public TFileDataBase {
    SENDALON_CLASS(TStreamFileData, TFileDataBase)
public:
    // iStream must be open for reading (and writing, to append).
    TStreamFileData(IInstanceData* iInstance, QIODevice* iStream, bool iOwned);

    std::int64_t GetSize() override;
    int Read(std::int64_t iOffset, void* iBuffer, int iCount) override;
    QString GetSummary() override { return QStringLiteral("StreamFileData"); }
    int Append(const void* iBuffer, int iCount) override;

protected:
    ~TStreamFileData() override;

private:
    QIODevice* fStream;
    bool fOwned;
    Ref<IMutex> fMutex;
};

// A file that is deleted, by name, when the stream is destroyed: downloads and copies to disk
// leave nothing behind.
class TTempFileStream : public QFile {
public:
    // Opens (creating as the mode says) iFileName; EStreamError when it cannot be opened.
    TTempFileStream(const QString& iFileName, QIODevice::OpenMode iMode);
    ~TTempFileStream() override;
};

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// The system's lockable stream. A caller that needs several operations as one unit (seek,
// then read) brackets them with Lock and Unlock; the operations take the same re-entrant lock.
class IStream : public virtual IInterface {
public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // The new position from the start; EStreamError when it would be negative or fails.
    virtual std::int64_t Seek(std::int64_t iOffset, TSeekOrigin iOrigin) = 0;
    virtual int Read(void* iBuffer, int iCount) = 0;
    virtual std::int64_t GetSize() = 0;
};

class IWritableStream : public virtual IStream {
public:
    virtual int Write(const void* iBuffer, int iCount) = 0;
    // Writes at the end of the stream, wherever the position was.
    virtual int Append(const void* iBuffer, int iCount) = 0;
    // Copies from the source's current position to its end, in 1 MiB blocks; does not lock
    // the source.
    virtual void CopyFrom(IStream* iSource) = 0;
};

class TSendalonStreamAdapter : public TInterfacedObject, public virtual IWritableStream {
public:
    static constexpr int COPY_BLOCK_SIZE = 1048576;

    TSendalonStreamAdapter(QIODevice* iStream, bool iOwned);

    void Lock() override;
    void Unlock() override;
    std::int64_t Seek(std::int64_t iOffset, TSeekOrigin iOrigin) override;
    int Read(void* iBuffer, int iCount) override;
    std::int64_t GetSize() override;
    int Write(const void* iBuffer, int iCount) override;
    int Append(const void* iBuffer, int iCount) override;
    void CopyFrom(IStream* iSource) override;

protected:
    ~TSendalonStreamAdapter() override;

private:
    QIODevice* fStream;
    bool fOwned;
    Ref<IMutex> fMutex;
};
