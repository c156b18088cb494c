#include "app/http/cached_http_file_data.h"

#include "app/http/http_client.h"
#include "classes/model/instance_data.h"
#include "classes/threads/simple_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;

struct TCachedHTTPFileData::TImpl {
    std::mutex Mutex;
    // Signalled whenever bytes arrive or the state changes: readers wake at once instead of
    // polling, and the constructor learns that the download has begun.
    std::condition_variable Changed;
    TCacheState State = csInitializing;        // guarded by Mutex
    Ref<IWritableFileData> Data;               // guarded by Mutex; bytes have their own lock
    std::int64_t DownloadedSize = 0;           // guarded by Mutex
    QString ErrorMessage;                      // guarded by Mutex
    QString StorageFileName;                   // guarded by Mutex
    std::uint32_t ReadWaitLimit = TIdHTTPEx::DEFAULT_READ_TIMEOUT;  // guarded by Mutex
    bool ReadWaitLimitSet = false;             // guarded by Mutex
    // The download's client exists: from here on a failure is the download's, reported by
    // reads, not the constructor's (however fast a refused connection fails).
    bool SetUp = false;                        // guarded by Mutex
    std::atomic<bool> Deleting{false};
    TIdHTTPEx* Client = nullptr;               // download thread only
    std::unique_ptr<TSimpleThread> DownloadThread;

    // Waits on Changed until iDone holds or iTimeout ms have passed (INFINITE_TIMEOUT: no
    // limit); whether iDone holds.
    template <class TPredicate>
    bool WaitUntil(std::unique_lock<std::mutex>& ioHold, std::uint32_t iTimeout, TPredicate iDone)
    {
        if (iTimeout == INFINITE_TIMEOUT) {
            Changed.wait(ioHold, iDone);
            return true;
        }
        return Changed.wait_until(ioHold, std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeout),
                                  iDone);
    }

    void Fail(const QString& iMessage)
    {
        {
            std::lock_guard<std::mutex> hold(Mutex);
            ErrorMessage = iMessage;
            State = csError;
        }
        Changed.notify_all();
    }
};

TCachedHTTPFileData::TCachedHTTPFileData(IInstanceData* iInstance, const QString& iURL, std::int64_t iMemoryLimit)
    : TUpdateObject(iInstance), fURL(iURL), fMemoryLimit(iMemoryLimit), fImpl(std::make_unique<TImpl>())
{
    // The thread is named without the address's user information: thread names show up in
    // process lists, debuggers and crash reports.
    fImpl->DownloadThread =
        std::make_unique<TSimpleThread>(true, [this] { Download(); }, u"DownloadThread %1"_s.arg(RedactURL(fURL)));
    fImpl->DownloadThread->Start();

    QString failure;
    {
        std::unique_lock<std::mutex> hold(fImpl->Mutex);
        fImpl->WaitUntil(hold, INFINITE_TIMEOUT, [this] { return fImpl->SetUp || fImpl->State == csError; });
        if (!fImpl->SetUp)
            failure = fImpl->ErrorMessage;
    }
    if (!failure.isNull()) {
        fImpl->DownloadThread.reset();
        throw EFileDataError(failure);
    }
}

TCachedHTTPFileData::~TCachedHTTPFileData()
{
    // A running transfer sees the flag at its next block (or within a second when the server is
    // silent) and ends; the thread is waited for before the storage goes.
    fImpl->Deleting.store(true);
    fImpl->DownloadThread.reset();
}

void TCachedHTTPFileData::Download()
{
    if (fImpl->Deleting.load()) {
        fImpl->Fail(u"Download cancelled"_s);
        return;
    }
    try {
        TIdHTTPEx client(Instance(), true, TIdHTTPEx::DEFAULT_READ_TIMEOUT);
        client.SetAbortCheck([impl = fImpl.get()] { return impl->Deleting.load(); });
        fImpl->Client = &client;
        {
            std::lock_guard<std::mutex> hold(fImpl->Mutex);
            if (!fImpl->ReadWaitLimitSet && client.ReadTimeout() > 0)
                fImpl->ReadWaitLimit = std::uint32_t(client.ReadTimeout());
            fImpl->State = csDownloading;
            fImpl->SetUp = true;
        }
        fImpl->Changed.notify_all();
        try {
            client.Get(fURL, [this](const char* iData, std::int64_t iCount) { return DataReceived(iData, iCount); });
        } catch (...) {
            fImpl->Client = nullptr;
            throw;
        }
        fImpl->Client = nullptr;
        {
            // A response without a body still ends with data to read (none).
            std::lock_guard<std::mutex> hold(fImpl->Mutex);
            if (!fImpl->Data)
                fImpl->Data = Create<TMemoryFileData>(Instance());
            fImpl->State = csReady;
        }
        fImpl->Changed.notify_all();
    } catch (const Exception& e) {
        fImpl->Fail(e.Message());
    } catch (const std::exception& e) {
        fImpl->Fail(QString::fromUtf8(e.what()));
    } catch (...) {
        fImpl->Fail(u"Download failed"_s);
    }
}

bool TCachedHTTPFileData::DataReceived(const char* iData, std::int64_t iCount)
{
    if (fImpl->Deleting.load())
        return false;
    Ref<IWritableFileData> data;
    {
        std::lock_guard<std::mutex> hold(fImpl->Mutex);
        data = fImpl->Data;
    }
    if (!data) {
        // The storage is chosen once, on the first block. Memory only for a length announced
        // within the limit: a chunked response, or one announcing nothing, can be of any length.
        const bool chunked = fImpl->Client &&
                             fImpl->Client->ResponseTransferEncoding().contains(u"chunked"_s, Qt::CaseInsensitive);
        const std::int64_t length = fImpl->Client ? fImpl->Client->ResponseContentLength() : -1;
        QString storageFile;
        if (!chunked && length >= 0 && length <= fMemoryLimit)
            data = Create<TMemoryFileData>(Instance());
        else {
            storageFile = GetInstanceTempFilename(Instance(), u".tmp"_s);
            auto* stream = new TTempFileStream(storageFile, QIODevice::ReadWrite | QIODevice::Truncate |
                                                                QIODevice::Unbuffered);
            try {
                data = Create<TStreamFileData>(Instance(), stream, true);
            } catch (...) {
                delete stream;
                throw;
            }
        }
        std::lock_guard<std::mutex> hold(fImpl->Mutex);
        fImpl->Data = data;
        fImpl->StorageFileName = storageFile;
    }
    // Stored before it is counted, so that whatever a reader sees counted can be read.
    for (std::int64_t done = 0; done < iCount;) {
        const int block = int(std::min<std::int64_t>(iCount - done, INT_MAX));
        done += data->Append(iData + done, block);
    }
    {
        std::lock_guard<std::mutex> hold(fImpl->Mutex);
        fImpl->DownloadedSize += iCount;
    }
    fImpl->Changed.notify_all();
    return true;
}

std::int64_t TCachedHTTPFileData::GetSize()
{
    Ref<IWritableFileData> data;
    {
        std::lock_guard<std::mutex> hold(fImpl->Mutex);
        if (fImpl->State == csError)
            throw EFileDataError(fImpl->ErrorMessage);
        if (fImpl->State != csReady)
            return -1;
        data = fImpl->Data;
    }
    return data->GetSize();
}

std::int64_t TCachedHTTPFileData::GetDownloadPosition()
{
    std::lock_guard<std::mutex> hold(fImpl->Mutex);
    return fImpl->DownloadedSize;
}

bool TCachedHTTPFileData::WaitForPosition(std::int64_t iPosition, std::uint32_t iTimeout)
{
    std::unique_lock<std::mutex> hold(fImpl->Mutex);
    fImpl->WaitUntil(hold, iTimeout, [&] {
        return fImpl->State == csReady || fImpl->State == csError || fImpl->DownloadedSize >= iPosition;
    });
    if (fImpl->State == csError)
        throw EFileDataError(fImpl->ErrorMessage);
    return fImpl->DownloadedSize >= iPosition;
}

int TCachedHTTPFileData::Read(std::int64_t iOffset, void* iBuffer, int iCount)
{
    if (iOffset < 0)
        throw EFileDataError(u"Invalid file data offset: %1"_s.arg(iOffset));
    if (iCount <= 0)
        return 0;
    const std::uint32_t limit = GetReadWaitLimit();
    const std::int64_t end = iOffset + iCount;
    if (!WaitForPosition(end, limit)) {
        QString timeout;
        {
            std::lock_guard<std::mutex> hold(fImpl->Mutex);
            if (fImpl->State == csDownloading && fImpl->DownloadedSize < end)
                timeout = u"Timed out after %1 ms waiting for bytes %2 to %3 of %4 (%5 bytes have arrived)"_s
                              .arg(limit)
                              .arg(iOffset)
                              .arg(end)
                              .arg(RedactURL(fURL))
                              .arg(fImpl->DownloadedSize);
        }
        if (!timeout.isEmpty()) {
            if (Instance() && Instance()->GetSystemLog()) {
                try {
                    Instance()->GetSystemLog()->Log(lcError, timeout);
                } catch (...) {
                    // The reader hears of it through the exception below either way.
                }
            }
            throw EFileDataError(timeout);
        }
    }
    Ref<IWritableFileData> data;
    {
        std::lock_guard<std::mutex> hold(fImpl->Mutex);
        if (fImpl->State == csError)
            throw EFileDataError(fImpl->ErrorMessage);
        data = fImpl->Data;
    }
    return data ? data->Read(iOffset, iBuffer, iCount) : 0;
}

bool TCachedHTTPFileData::IsIncomplete()
{
    std::lock_guard<std::mutex> hold(fImpl->Mutex);
    return fImpl->State == csInitializing || fImpl->State == csDownloading;
}

QString TCachedHTTPFileData::GetSummary()
{
    return u"CachedHTTPFileData for %1"_s.arg(RedactURL(fURL));
}

TCacheState TCachedHTTPFileData::GetState()
{
    std::lock_guard<std::mutex> hold(fImpl->Mutex);
    return fImpl->State;
}

QString TCachedHTTPFileData::GetErrorMessage()
{
    std::lock_guard<std::mutex> hold(fImpl->Mutex);
    return fImpl->ErrorMessage;
}

QString TCachedHTTPFileData::GetStorageFileName()
{
    std::lock_guard<std::mutex> hold(fImpl->Mutex);
    return fImpl->StorageFileName;
}

std::uint32_t TCachedHTTPFileData::GetReadWaitLimit()
{
    std::lock_guard<std::mutex> hold(fImpl->Mutex);
    return fImpl->ReadWaitLimit;
}

void TCachedHTTPFileData::SetReadWaitLimit(std::uint32_t iMilliseconds)
{
    {
        std::lock_guard<std::mutex> hold(fImpl->Mutex);
        fImpl->ReadWaitLimit = iMilliseconds;
        fImpl->ReadWaitLimitSet = true;
    }
    fImpl->Changed.notify_all();
}
