#include "platform/audio/engine/tempo.h"

#include "platform/audio/engine/engine.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sendalon::audio {

namespace {
// How far tempo and pitch may go; beyond this the stretcher's buffers would have to grow on
// the pulling thread.
constexpr float kMinTempo = -90.0f;
constexpr float kMaxTempo = 500.0f;
constexpr float kMaxPitch = 24.0f;
// The stretcher holds well under this many input blocks of material, whatever the tempo: the
// tail is out long before, and a stretcher that never gets there cannot hold the end forever.
constexpr int kMaxTailBlocks = 64;
}  // namespace

struct TempoChannel::Stretch {
    soundtouch::SoundTouch touch;
    std::vector<float> input;  // one block of source frames
    std::vector<float> silence;  // one block of zeros, to push the tail out at the end
    int inputFrames = 0;
    float tempo = 0;
    float pitch = 0;
    bool sourceEnded = false;
    // Since the last start: what the source gave, in output frames at the tempo it was given
    // at, and what was delivered. At the end the stretcher is fed silence until the delivered
    // frames reach the expected ones: its own flush allocates, and would add blank frames.
    double expectedOut = 0;
    std::int64_t deliveredOut = 0;
    int tailBlocks = 0;  // silence blocks fed since the source ended

    void restart() noexcept
    {
        touch.clear();  // measured not to allocate; the render tests' guard holds it to that
        sourceEnded = false;
        expectedOut = 0;
        deliveredOut = 0;
        tailBlocks = 0;
    }
};

TempoChannel::TempoChannel(Engine& iEngine, std::shared_ptr<Channel> iSource)
    : Channel(iEngine, iSource ? iSource->format() : StreamFormat{}), fSource(std::move(iSource))
{
    if (!fSource || format().channels <= 0 || format().sampleRate <= 0) {
        SetLastError(ErrorCode::Handle);
        throw std::invalid_argument("a tempo stream needs a source channel");
    }
    fStretch = std::make_unique<Stretch>();
    soundtouch::SoundTouch& touch = fStretch->touch;
    touch.setSampleRate(uint(format().sampleRate));
    touch.setChannels(uint(format().channels));
    fStretch->inputFrames = std::min(1024, iEngine.options().maxPullFrames);
    fStretch->input.resize(std::size_t(fStretch->inputFrames) * std::size_t(format().channels));
    fStretch->silence.assign(fStretch->input.size(), 0.0f);

    // Runs the stretcher once over silence at the extremes, so every buffer it keeps has its
    // full size before the first pull and none has to grow on the pulling thread.
    std::vector<float> scratch(std::size_t(iEngine.options().maxPullFrames) * std::size_t(format().channels));
    for (float tempo : {kMinTempo, kMaxTempo, 0.0f}) {
        touch.setTempoChange(tempo);
        touch.setPitchSemiTones(tempo == 0.0f ? 0.0f : kMaxPitch);
        for (int i = 0; i < 6; ++i) {
            std::fill(fStretch->input.begin(), fStretch->input.end(), 0.0f);
            touch.putSamples(fStretch->input.data(), uint(fStretch->inputFrames));
            while (touch.receiveSamples(scratch.data(), uint(iEngine.options().maxPullFrames)) > 0) {
            }
        }
    }
    touch.clear();
    touch.setTempoChange(0);
    touch.setPitchSemiTones(0);
}

TempoChannel::~TempoChannel() = default;

double TempoChannel::positionRate() const noexcept
{
    return 1.0 + double(currentAttribute(ChannelAttribute::Tempo)) / 100.0;
}

void TempoChannel::onSeekRequested(std::int64_t iFrame) noexcept { fSource->setPosition(iFrame); }

bool TempoChannel::applySeek(std::int64_t iFrame) noexcept
{
    if (!fSource->seekable())
        return false;
    if (fSource->position() != iFrame && !fSource->setPosition(iFrame))
        return false;
    fStretch->restart();
    return true;
}

std::int64_t TempoChannel::produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept
{
    Stretch& s = *fStretch;
    const float tempo = std::clamp(currentAttribute(ChannelAttribute::Tempo), kMinTempo, kMaxTempo);
    const float pitch = std::clamp(currentAttribute(ChannelAttribute::Pitch), -kMaxPitch, kMaxPitch);
    if (tempo != s.tempo) {
        s.touch.setTempoChange(tempo);
        s.tempo = tempo;
    }
    if (pitch != s.pitch) {
        s.touch.setPitchSemiTones(pitch);
        s.pitch = pitch;
    }
    const int channels = format().channels;
    std::int64_t done = 0;
    while (done < iFrames) {
        std::int64_t want = iFrames - done;
        if (s.sourceEnded)
            want = std::min<std::int64_t>(want, std::llround(s.expectedOut) - s.deliveredOut);
        if (want <= 0) {
            oEnded = true;
            break;
        }
        want = std::min<std::int64_t>(want, std::numeric_limits<int>::max());
        const uint got = s.touch.receiveSamples(oFrames + done * channels, uint(want));
        done += got;
        s.deliveredOut += got;
        if (got == uint(want))
            continue;
        if (s.sourceEnded) {
            // Pushes out what the stretcher still holds; the tail of a song must not be lost.
            if (++s.tailBlocks > kMaxTailBlocks) {
                oEnded = true;
                break;
            }
            s.touch.putSamples(s.silence.data(), uint(s.inputFrames));
            continue;
        }
        const std::int64_t read = fSource->read(s.input.data(), s.inputFrames);
        if (read > 0) {
            s.touch.putSamples(s.input.data(), uint(read));
            s.expectedOut += double(read) / (1.0 + double(s.tempo) / 100.0);
        }
        if (read < s.inputFrames) {
            if (fSource->ended())
                s.sourceEnded = true;
            else if (read == 0)
                break;  // the source stalls; so do we
        }
    }
    return done;
}

}  // namespace sendalon::audio
