#pragma once
// File data of an "http:" or "https:" address: the whole resource is downloaded on a thread of
// its own while players read it. A read that needs bytes that have not arrived yet waits for
// them, with a limit, so a stalled server never hangs a player.
//
// The bytes go to memory when the response announces a length within the memory limit, and to
// a temporary file otherwise: a chunked response, or one that announces nothing, may be of any
// length and never grows memory without bound.
#include "app/filedata/file_data.h"

#include <QtCore/QString>

#include <cstdint>
#include <memory>

enum TCacheState { csInitializing, csDownloading, csReady, csError };

class TCachedHTTPFileData : public TUpdateObject, public virtual IFileData {
    SENDALON_CLASS(TCachedHTTPFileData, TUpdateObject)
public:
    // Starts the download and returns once its client exists, before any byte is requested.
    // Throws EFileDataError when the download cannot be set up. iMemoryLimit: the largest
    // announced length kept in memory, in bytes.
    TCachedHTTPFileData(IInstanceData* iInstance, const QString& iURL, std::int64_t iMemoryLimit);

    // -1 until the download has ended; raises the download's error in csError.
    std::int64_t GetSize() override;
    std::int64_t GetDownloadPosition() override;
    // Waits for iPosition bytes, the end of the download, or iTimeout ms. Raises the
    // download's error (EFileDataError) once it has failed, also for bytes that had arrived.
    bool WaitForPosition(std::int64_t iPosition, std::uint32_t iTimeout = INFINITE_TIMEOUT) override;
    // Waits for the bytes up to iOffset + iCount at most the read-wait limit; a read that does
    // not get them in time raises EFileDataError saying so (and the system log hears of it),
    // rather than pass a short block off as the end of the file.
    int Read(std::int64_t iOffset, void* iBuffer, int iCount) override;
    bool IsIncomplete() override;
    QString GetSummary() override;

    TCacheState GetState();
    QString GetErrorMessage();
    QString GetURL() const { return fURL; }
    // The temporary file holding the bytes; empty while they are held in memory or none arrived.
    QString GetStorageFileName();
    // How long a Read waits for bytes still to come (ms); by default the download's read
    // timeout, the time after which a silent server fails the download anyway.
    std::uint32_t GetReadWaitLimit();
    void SetReadWaitLimit(std::uint32_t iMilliseconds);

protected:
    ~TCachedHTTPFileData() override;

private:
    struct TImpl;
    void Download();
    bool DataReceived(const char* iData, std::int64_t iCount);

    const QString fURL;
    const std::int64_t fMemoryLimit;
    std::unique_ptr<TImpl> fImpl;
};
