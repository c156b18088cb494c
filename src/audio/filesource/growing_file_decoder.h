#pragma once
// A local file read while another program may still be writing it (a recording played as it
// is made). Where an ordinary decoder would end at the bytes the file held when it was opened,
// this one opens the file again once it has grown and goes on from the same frame, and at the
// file's present end it waits for more while the file is still being written: the audio plays
// to the file's real end instead of stopping where the writer was.
//
// "Still being written" is read from the file's last-write time: a file written to within the
// settle time may get more. Once the writer has stopped for longer, the end is the end.
//
// Threads: as any decoder, one reading thread at a time; abort() from any thread ends a wait
// at once.
#include "platform/audio/decode/decoder.h"

#include <QtCore/QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TGrowingFileDecoder final : public sendalon::audio::Decoder {
public:
    static constexpr int DEFAULT_SETTLE_MS = 3000;
    // How often a wait at the end looks at the file again.
    static constexpr int POLL_MS = 10;

    // DecoderError when the file cannot be opened, as for any file decoder.
    explicit TGrowingFileDecoder(const QString& iFileName, int iSettleMs = DEFAULT_SETTLE_MS);
    ~TGrowingFileDecoder() override;

    sendalon::audio::StreamFormat format() const override { return fFormat; }
    // The longest of what the opened file announces and what was read; grows with the file.
    std::int64_t lengthFrames() const override;
    std::int64_t read(float* oFrames, std::int64_t iMaxFrames) override;
    bool seekable() const override;
    bool seek(std::int64_t iFrame) override;
    QMap<QString, QString> tags() const override;
    void setMetadataHandler(std::function<void(const QString& iTitle)> iHandler) override { }
    void abort() override;

    // Times the file was opened again after it grew. Any thread.
    int reopenCount() const noexcept { return fReopens.load(std::memory_order_relaxed); }
    // Waits at the file's end for more bytes so far. Any thread.
    int endWaitCount() const noexcept { return fEndWaits.load(std::memory_order_relaxed); }
    // Over every decoder of the process, for diagnostics: how many wait at a file's end now,
    // and how often one opened its file again. Any thread.
    static int waitingAtTheEnd() noexcept;
    static std::uint64_t totalReopens() noexcept;

private:
    // The file holds more (or other) bytes than when it was last opened.
    bool FileChanged() const;
    // The file was written to within the settle time.
    bool StillWritten() const;
    // Opens the file again and moves to fFrame; false when that fails or the format changed.
    bool Reopen();
    // Sleeps one poll interval unless aborted; false when aborted.
    bool Pause();

    const QString fFileName;
    const int fSettleMs;
    sendalon::audio::DecoderPtr fInner;
    sendalon::audio::StreamFormat fFormat;
    std::int64_t fOpenedSize = -1;
    std::int64_t fFrame = 0;
    std::atomic<std::int64_t> fLength {-1};
    std::atomic<bool> fAborted {false};
    std::atomic<int> fReopens {0};
    std::atomic<int> fEndWaits {0};
    std::mutex fWaitMutex;
    std::condition_variable fWaitChanged;
};
