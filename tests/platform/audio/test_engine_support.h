#pragma once
// Helpers of the engine tests: synthetic decoders whose every sample tells where it came
// from, a render loop, and the count of allocations made inside a pull.
#include "platform/audio/engine/channel.h"
#include "platform/audio/decode/decoder.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace sendalon::audio::testing {

// Allocations made while the allocating thread was inside a pull (counted by the allocation
// guard linked into the test binary).
std::uint64_t RealtimeAllocations();
// Whether the guard counts malloc and its relatives too (not under a sanitizer, which owns
// malloc itself); operator new in all its forms is counted always.
bool GuardCountsMalloc();

// The sample a ramp decoder delivers at a frame and channel: distinct for every frame, so a
// frame that is lost, doubled or shifted shows.
inline float RampSample(std::int64_t iFrame, int iChannel)
{
    return float(iFrame % 100000) * 1e-5f + (iChannel == 0 ? 0.0f : -0.5f);
}

// Three tones at once, a little music-like: a frame off shows at once after a rate conversion.
inline float ToneSample(std::int64_t iFrame, int iChannel, int iRate)
{
    const double t = double(iFrame) / double(iRate);
    const double phase = iChannel == 0 ? 0.0 : 0.7;
    return float(0.3 * std::sin(2 * M_PI * 440.0 * t + phase) + 0.25 * std::sin(2 * M_PI * 1250.0 * t) +
                 0.2 * std::sin(2 * M_PI * 3100.0 * t + 2 * phase));
}

enum class RampKind { Ramp, Constant, Tones };

class RampDecoder final : public Decoder {
public:
    RampDecoder(int iRate, int iChannels, std::int64_t iFrames, RampKind iKind = RampKind::Ramp,
                std::int64_t iFailAt = -1)
        : fFormat{iRate, iChannels}, fFrames(iFrames), fKind(iKind), fFailAt(iFailAt)
    {
    }
    StreamFormat format() const override { return fFormat; }
    std::int64_t lengthFrames() const override { return fFrames; }
    std::int64_t read(float* oFrames, std::int64_t iMaxFrames) override
    {
        if (fFailAt >= 0 && fPos >= fFailAt)
            throw std::runtime_error("damaged frame");
        std::int64_t n = std::min(iMaxFrames, fFrames - fPos);
        if (fFailAt >= 0)
            n = std::min(n, fFailAt - fPos);
        for (std::int64_t f = 0; f < n; ++f)
            for (int c = 0; c < fFormat.channels; ++c)
                oFrames[f * fFormat.channels + c] = fKind == RampKind::Ramp    ? RampSample(fPos + f, c)
                                                    : fKind == RampKind::Tones ? ToneSample(fPos + f, c, fFormat.sampleRate)
                                                                               : 1.0f;
        fPos += n;
        if (fTitleAt >= 0 && fPos >= fTitleAt && fHandler) {
            fTitleAt = -1;
            fHandler(QStringLiteral("Artist - Title"));
        }
        return n;
    }
    // Announces a new stream title once the reading passes iFrame.
    void announceTitleAt(std::int64_t iFrame) { fTitleAt = iFrame; }
    bool seekable() const override { return true; }
    bool seek(std::int64_t iFrame) override
    {
        if (iFrame < 0 || iFrame > fFrames)
            return false;
        fPos = iFrame;
        return true;
    }
    QMap<QString, QString> tags() const override { return {{QStringLiteral("title"), QStringLiteral("Ramp")}}; }
    void setMetadataHandler(std::function<void(const QString&)> iHandler) override { fHandler = std::move(iHandler); }
    void abort() override {}

private:
    StreamFormat fFormat;
    std::int64_t fFrames;
    RampKind fKind;
    std::int64_t fFailAt;
    std::int64_t fPos = 0;
    std::int64_t fTitleAt = -1;
    std::function<void(const QString&)> fHandler;
};

// Pulls iChannel in blocks of iBlock frames until iFrames frames were delivered or it stops
// delivering; returns the frames.
inline std::vector<float> Render(Channel& iChannel, std::int64_t iFrames, std::int64_t iBlock = 480)
{
    const int channels = iChannel.format().channels;
    std::vector<float> out(std::size_t(iFrames) * std::size_t(channels));
    std::int64_t done = 0;
    while (done < iFrames) {
        const std::int64_t want = std::min(iBlock, iFrames - done);
        const std::int64_t got = iChannel.read(out.data() + done * channels, want);
        done += got;
        if (got < want)
            break;
    }
    out.resize(std::size_t(done) * std::size_t(channels));
    return out;
}

}  // namespace sendalon::audio::testing
