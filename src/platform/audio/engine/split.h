#pragma once
// Split streams: several readers of one source channel, each at its own position in a shared
// buffer of the source's recent output. Readers on different threads (a sound card, an
// encoder) never lock or wait for each other: one reader at a time pulls the source ahead of
// the furthest reader, and the others copy what is published. A slave reader only reads what
// the others have pulled. Created through Engine.
#include "platform/audio/engine/channel.h"

#include <memory>
#include <vector>

namespace sendalon::audio {

class SplitSource;

class SplitChannel final : public Channel {
public:
    ~SplitChannel() override;

    const std::shared_ptr<Channel>& source() const noexcept;
    // Frames buffered ahead of this reader. Any thread.
    std::int64_t available() const;
    // Frames the shared buffer holds (at most its length). Any thread.
    std::int64_t sourceAvailable() const;
    // Frames the shared buffer can hold. Any thread.
    std::int64_t bufferFrames() const noexcept;
    // Restarts the reader iFramesBack before the newest buffered frame (as far back as the
    // buffer reaches); 0 skips to the newest. Any thread.
    void reset(std::int64_t iFramesBack);
    bool slave() const noexcept;
    // Any thread. On a control thread a reader that starts pulling fills the lead first, as a
    // new reader does when it is made.
    void setSlave(bool iSlave) noexcept;

protected:
    std::int64_t produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept override;

private:
    friend class Engine;
    static std::shared_ptr<SplitChannel> create(Engine& iEngine, const std::shared_ptr<Channel>& iSource,
                                                std::vector<int> iChannelMap, bool iSlave);
    SplitChannel(Engine& iEngine, std::shared_ptr<SplitSource> iShared, std::vector<int> iChannelMap, bool iSlave);

    std::shared_ptr<SplitSource> fShared;
    std::vector<int> fMap;
    std::atomic<bool> fSlave;
    std::atomic<std::int64_t> fReadPos{0};  // source frame of the next frame to deliver
};

}  // namespace sendalon::audio
