#pragma once
// Any file data as the system's own sequential stream: a position, reads from it, seeks. The
// decoders read files through it.
//
// A read waits for a download that has not yet reached the bytes it asks for, but never for
// longer than the stream's read timeout, and not at all once the stream is aborted: a decoder
// reading a stalled download must give up instead of hanging the thread that plays or
// processes the file.
#include "app/filedata/file_data.h"
#include "platform/audio/decode/decoder_factory.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TFileDataStream : public TInterfacedObject, public virtual IStream {
public:
    static constexpr std::uint32_t DEFAULT_READ_TIMEOUT = 10000;  // milliseconds

    explicit TFileDataStream(IFileData* iFileData, std::uint32_t iReadTimeout = DEFAULT_READ_TIMEOUT);

    void Lock() override;
    void Unlock() override;
    // Clamped into 0 .. size; soEnd counts iOffset back from the end.
    std::int64_t Seek(std::int64_t iOffset, TSeekOrigin iOrigin) override;
    // Waits (bounded, abortable) for the bytes, then reads what is there; the position moves by
    // the bytes read.
    int Read(void* iBuffer, int iCount) override;
    std::int64_t GetSize() override;

    std::int64_t GetPosition();
    Ref<IFileData> GetFileData() const { return fFileData; }

    // Ends a waiting read at once and keeps later reads from waiting. Any thread.
    void Abort() noexcept { fAborted.store(true, std::memory_order_release); }
    bool IsAborted() const noexcept { return fAborted.load(std::memory_order_acquire); }

protected:
    ~TFileDataStream() override;

private:
    // Waits until iPosition bytes exist, the data is complete, the timeout passed or the
    // stream is aborted.
    void WaitForData(std::int64_t iPosition);

    Ref<IMutex> fMutex;
    Ref<IFileData> fFileData;
    const std::uint32_t fReadTimeout;
    std::int64_t fPosition = 0;  // guarded by fMutex
    std::atomic<bool> fAborted {false};
};

// The bytes of iStream for a decoder (OpenReaderDecoder): reads and seeks go through the
// stream, each under its lock; the reader keeps the stream alive.
std::unique_ptr<sendalon::audio::ByteReader> CreateFileDataStreamReader(TFileDataStream* iStream);
