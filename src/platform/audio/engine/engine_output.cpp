/*
 * Pulls a channel's frames from a device callback and converts them to the format the device
 * granted. Construction opens the device and fixes the conversion, so the buffers, matrix and
 * converter exist before the first period is rendered. Each period then runs in blocks: source or
 * rate converter first, channel matrix second, with silence for frames that did not arrive. The
 * owner and the callback meet at fPullMutex, which the callback only tries to take.
 */
#include "platform/audio/engine/engine_output.h"

#include "platform/audio/engine/callback_load.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/engine_resampler.h"
#include "platform/audio/engine/mixer_matrix.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace sendalon::audio {

namespace {
// Adapts Channel::read to the converter's pull. The end is asked for after the read: zero frames
// without it count as a stall, while with it the converter pushes out its tail.
std::int64_t PullSource(void* iContext, float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept
{
    auto* source = static_cast<Channel*>(iContext);
    const std::int64_t got = source->read(oFrames, iFrames);
    oEnded = source->ended();
    return got;
}
}  // namespace

DeviceOutput::DeviceOutput(std::shared_ptr<Channel> iSource, OutputDevice& iDevice, const DeviceConfig& iConfig,
                           DeviceBackend iBackend)
    : fSource(std::move(iSource)), fDevice(iDevice), fBackend(iBackend)
{
    if (!fSource)
        throw std::invalid_argument("no channel to play");
    const StreamFormat source = fSource->format();
    // Bounds one block of render, and sizes both the scratch buffer and the converter, so neither
    // has to grow during a callback.
    fScratchFrames = std::max(fSource->engine().options().maxPullFrames, iConfig.periodFrames);
    fScratch.resize(std::size_t(fScratchFrames) * std::size_t(source.channels));
    fOutChannels.store(std::max(iConfig.channels, 1));
    fDevice.open(iConfig, [this](float* oBuffer, int iFrames) { render(oBuffer, iFrames); });
    // The callback may not run before start(), but the format it renders is fixed here.
    std::lock_guard lock(fPullMutex);
    fGranted = fDevice.config();
    // Kept apart from fGranted so that render can size its silence without holding the lock.
    fOutChannels.store(std::max(fGranted.channels, 1));
    if (fGranted.channels != source.channels)
        fMatrix = StandardMixBlock(source.channels, fGranted.channels, MonoUpmix::AllTargets);
    // The converter runs before the matrix, so it is built for the source's channel count, not the
    // device's.
    if (fGranted.sampleRate != source.sampleRate)
        fResampler = std::make_unique<Resampler>(source.sampleRate, fGranted.sampleRate, source.channels, fScratchFrames);
}

DeviceOutput::~DeviceOutput() { stop(); }

void DeviceOutput::start()
{
    fDevice.start();
    fStarted = true;
}

void DeviceOutput::stop()
{
    // Waits for a render in progress; a callback arriving later fails its try-lock and returns
    // silence, so it cannot deadlock with a device that waits for it.
    std::lock_guard lock(fPullMutex);
    fDevice.stop();
    fStarted = false;
}

void DeviceOutput::render(float* oBuffer, int iFrames) noexcept
{
    RealtimeScope realtime;
    CallbackLoadScope load(fBackend);
    if (!fDenormalsOff) {
#if defined(__SSE__) || defined(__x86_64__)
        // Denormals cost hundreds of cycles each in the tails of fades and filters.
        _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
        fDenormalsOff = true;
    }
    std::unique_lock lock(fPullMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        std::fill_n(oBuffer, std::int64_t(iFrames) * fOutChannels.load(std::memory_order_relaxed), 0.0f);
        fUnderruns.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const int outChannels = std::max(fGranted.channels, 1);
    const int inChannels = fSource->format().channels;
    bool short_ = false;
    int done = 0;
    while (done < iFrames) {
        // With 4096 scratch frames, a period of 10000 is rendered as 4096, 4096 and 1808.
        const int want = std::min(iFrames - done, fScratchFrames);
        float* target = fMatrix.empty() ? oBuffer + std::int64_t(done) * outChannels : fScratch.data();
        std::int64_t got;
        if (fResampler) {
            bool ended = false;
            got = fResampler->read(target, want, &PullSource, fSource.get(), ended);
        } else {
            got = fSource->read(target, want);
        }
        if (got < want) {
            std::fill_n(target + got * inChannels, (want - got) * inChannels, 0.0f);
            // A source that has ended is no underrun, and several short blocks count once per
            // period.
            short_ = short_ || !fSource->ended();
        }
        if (!fMatrix.empty()) {
            float* out = oBuffer + std::int64_t(done) * outChannels;
            std::fill_n(out, std::int64_t(want) * outChannels, 0.0f);
            for (int f = 0; f < want; ++f)
                for (int o = 0; o < outChannels; ++o) {
                    // Rows are device channels: with two source channels, output 1 uses
                    // coefficients 2 and 3.
                    float sum = 0;
                    for (int i = 0; i < inChannels; ++i)
                        sum += fMatrix[std::size_t(o) * std::size_t(inChannels) + std::size_t(i)] *
                               fScratch[std::size_t(f) * std::size_t(inChannels) + std::size_t(i)];
                    out[std::int64_t(f) * outChannels + o] = sum;
                }
        }
        done += want;
    }
    if (short_)
        fUnderruns.fetch_add(1, std::memory_order_relaxed);
    // Includes padded silence, but not periods skipped for the lock.
    fRendered.fetch_add(iFrames, std::memory_order_relaxed);
}

}  // namespace sendalon::audio
