#pragma once
// The channels that bring audio in: decoding (a Decoder, read ahead on the engine's workers),
// push (fed by PushChannel::putData) and callback streams. Created through Engine.
#include "platform/audio/engine/channel.h"

#include <functional>
#include <memory>

namespace sendalon::audio {

class Engine;

class DecodeChannel final : public Channel {
public:
    ~DecodeChannel() override;

    std::int64_t lengthFrames() const noexcept override;
    bool seekable() const noexcept override;
    QMap<QString, QString> tags() const override;
    // Known once the read-ahead has decoded the end of the stream.
    std::int64_t framesToEnd() const noexcept override;
    // The message of the decoding error that ended the stream early, also of a stream that
    // ended without a single frame decoded ("No audio could be decoded"); empty when none. Any
    // thread.
    QString decodeError() const;
    // Frames decoded ahead of the reader now. Any thread.
    std::int64_t bufferedFrames() const noexcept;
    // Realtime mode: waits up to iMilliseconds until the first block is decoded, so a start
    // right after opening does not begin with a stall. Owner thread.
    bool waitReady(int iMilliseconds) const;
    bool waitDecodedAhead(int iMilliseconds) const override;
    // Realtime mode, while the channel plays: waits up to iMilliseconds until iFrames frames
    // (at most what the read-ahead holds beside the block being read) lie decoded ahead of the
    // reader, or the stream's end is decoded. For a reader that pulls faster than real time
    // and must never take a stall. True at once offline. Not on the pulling thread.
    bool waitBuffered(std::int64_t iFrames, int iMilliseconds) const;

    // Keeps the stream from iFrame on decoded in memory (the engine's preparedSeekMs of it)
    // beside the read-ahead, so that a move to exactly iFrame (a loop's jump back, a cue-mode
    // repeat) plays at once from memory while the read-ahead goes on from behind the prepared
    // part. A later call replaces the target; -1 drops it. Owner thread (allocates the first
    // time).
    void prepareSeekTarget(std::int64_t iFrame);
    // The prepared target asked for last; -1 when none. Any thread.
    std::int64_t preparedSeekTarget() const noexcept;
    // True while the material at the prepared target is decoded. Any thread.
    bool seekTargetReady() const noexcept;
    // Realtime mode: waits up to iMilliseconds for the prepared target to be decoded. Owner
    // thread.
    bool waitSeekTargetReady(int iMilliseconds) const;
    // Moves that were played from prepared material so far. Any thread.
    std::uint64_t preparedSeeks() const noexcept;

protected:
    std::int64_t produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept override;
    bool applySeek(std::int64_t iFrame) noexcept override;
    void onSeekRequested(std::int64_t iFrame) noexcept override;

private:
    friend class Engine;
    class Feeder;
    DecodeChannel(Engine& iEngine, DecoderPtr iDecoder);
    void start();
    // Realtime mode: waits up to iMilliseconds, waking the read-ahead, until iDone; true when it
    // came (at once offline, where the pull decodes what it needs).
    bool waitFeeder(int iMilliseconds, const std::function<bool()>& iDone) const;

    std::shared_ptr<Feeder> fFeeder;
    QMap<QString, QString> fTags;
    bool fSeekable = false;
    std::uint64_t fExpectedGeneration = 0;
    // The block being read (pulling thread).
    int fBlock = -1;
    std::int64_t fBlockOffset = 0;
    // The prepared slot being read, and how far (pulling thread).
    int fPreparedSlot = -1;
    std::int64_t fPreparedOffset = 0;
};

class PushChannel final : public Channel {
public:
    ~PushChannel() override;
    // Queues iFrames frames; returns how many fitted. One producer thread at a time.
    std::int64_t putData(const float* iFrames, std::int64_t iCount) noexcept;
    // No more data will come: the channel ends once the queue is read. Producer thread.
    void endOfData() noexcept;
    // Frames queued and not yet read. Any thread.
    std::int64_t queued() const noexcept;
    // Known once the producer said no more data will come.
    std::int64_t framesToEnd() const noexcept override;

protected:
    std::int64_t produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept override;

private:
    friend class Engine;
    struct Queue;
    PushChannel(Engine& iEngine, StreamFormat iFormat, std::int64_t iCapacityFrames);
    std::unique_ptr<Queue> fQueue;
};

class CallbackChannel final : public Channel {
protected:
    std::int64_t produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept override;

private:
    friend class Engine;
    CallbackChannel(Engine& iEngine, StreamFormat iFormat, std::function<std::int64_t(float*, std::int64_t)> iProduce);
    std::function<std::int64_t(float*, std::int64_t)> fProduce;
};

}  // namespace sendalon::audio
