#pragma once
// Tempo and pitch over another channel: the tempo attribute changes the speed in percent
// without changing the pitch, the pitch attribute transposes in semitones without changing
// the speed. Positions stay in the source's frames, so positions and syncs keep meaning the
// same place in the file whatever the tempo. A pitch move is heard from the first frame the
// stretcher makes after it (a few milliseconds later): what it made before plays at the speed
// it was made for. Created through Engine; owns its source.
#include "platform/audio/engine/channel.h"

#include <memory>

namespace sendalon::audio {

class TempoChannel final : public Channel {
public:
    ~TempoChannel() override;

    std::int64_t lengthFrames() const noexcept override { return fSource->lengthFrames(); }
    bool seekable() const noexcept override { return fSource->seekable(); }
    QMap<QString, QString> tags() const override { return fSource->tags(); }
    const std::shared_ptr<Channel>& source() const noexcept { return fSource; }
    // From the source's, at the tempo now set.
    std::int64_t framesToEnd() const noexcept override;
    bool waitDecodedAhead(int iMilliseconds) const override { return fSource->waitDecodedAhead(iMilliseconds); }

protected:
    std::int64_t produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept override;
    bool applySeek(std::int64_t iFrame) noexcept override;
    void onSeekRequested(std::int64_t iFrame) noexcept override;
    double positionRate() const noexcept override;

private:
    friend class Engine;
    struct Stretch;
    TempoChannel(Engine& iEngine, std::shared_ptr<Channel> iSource);

    std::shared_ptr<Channel> fSource;
    std::unique_ptr<Stretch> fStretch;
};

}  // namespace sendalon::audio
