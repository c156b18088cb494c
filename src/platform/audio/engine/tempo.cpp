#include "platform/audio/engine/tempo.h"

#include "platform/audio/engine/engine.h"

#include <SoundTouch.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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
// The pitch stage's anti-alias filter: taps, and the frames it takes from the stretcher at once.
constexpr int kTaps = 32;
constexpr int kPitchBlock = 1024;

double TempoFactor(float iTempo) { return 1.0 + 0.01 * double(iTempo); }
double PitchRatio(float iPitch) { return std::exp2(double(iPitch) / 12.0); }
}  // namespace

// Transposes what the stretcher gives by reading it at iRatio frames per output frame, so the
// stretcher itself only ever changes its tempo. The stretcher's own transposer redesigns its
// filter on the heap at every pitch change, which a pull must never do; this stage keeps its
// filter in place and its buffers at their full size from the start. Raising the pitch reads
// faster than the material was made: a low-pass filter keeps what would fold back out.
struct PitchStage {
    int channels = 0;
    double ratio = 1.0;
    bool filtering = false;
    std::array<float, kTaps> taps {};
    // The last kTaps - 1 frames taken, oldest first, then the frames just taken from the
    // stretcher: the filter reads one contiguous stretch.
    std::vector<float> raw;
    std::vector<float> buffer;  // filtered frames waiting to be read
    int buffered = 0;
    double position = 1.0;  // of the next output frame in buffer; one frame before it is kept

    void init(int iChannels)
    {
        channels = iChannels;
        raw.assign(std::size_t(kTaps - 1 + kPitchBlock) * std::size_t(channels), 0.0f);
        buffer.assign(std::size_t(kPitchBlock + 8) * std::size_t(channels), 0.0f);
        reset();
    }

    void reset() noexcept
    {
        std::fill_n(raw.begin(), std::size_t(kTaps - 1) * std::size_t(channels), 0.0f);
        std::fill(buffer.begin(), buffer.begin() + channels, 0.0f);
        buffered = 1;
        position = 1.0;
    }

    // A windowed sinc below the Nyquist frequency of the faster reading, computed in place.
    void setRatio(double iRatio) noexcept
    {
        ratio = iRatio;
        filtering = iRatio > 1.0;
        if (!filtering)
            return;
        const double cutoff = 0.5 / iRatio * 0.95;
        const double middle = (kTaps - 1) / 2.0;
        double sum = 0;
        for (int j = 0; j < kTaps; ++j) {
            const double x = double(j) - middle;
            const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
            const double window = 0.42 - 0.5 * std::cos(2 * M_PI * j / (kTaps - 1))
                                  + 0.08 * std::cos(4 * M_PI * j / (kTaps - 1));
            taps[std::size_t(j)] = float(sinc * window);
            sum += sinc * window;
        }
        for (float& tap : taps)
            tap = float(double(tap) / sum);
    }

    // Up to iFrames frames; fewer when the stretcher has nothing more for now.
    std::int64_t render(soundtouch::SoundTouch& iTouch, float* oFrames, std::int64_t iFrames) noexcept
    {
        const std::size_t ch = std::size_t(channels);
        std::int64_t done = 0;
        while (done < iFrames) {
            // Four frames around the reading position, a cubic through them.
            while (int(position) + 2 < buffered && done < iFrames) {
                const std::size_t i = std::size_t(position);
                const float t = float(position - double(i));
                for (std::size_t c = 0; c < ch; ++c) {
                    const float y0 = buffer[(i - 1) * ch + c], y1 = buffer[i * ch + c];
                    const float y2 = buffer[(i + 1) * ch + c], y3 = buffer[(i + 2) * ch + c];
                    const float c1 = 0.5f * (y2 - y0);
                    const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
                    const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
                    oFrames[std::size_t(done) * ch + c] = ((c3 * t + c2) * t + c1) * t + y1;
                }
                ++done;
                position += ratio;
            }
            if (done == iFrames)
                break;
            // Frames behind the one before the reading position are done with.
            const int drop = std::min(int(position) - 1, buffered);
            if (drop > 0) {
                std::memmove(buffer.data(), buffer.data() + std::size_t(drop) * ch,
                             std::size_t(buffered - drop) * ch * sizeof(float));
                buffered -= drop;
                position -= drop;
            }
            const int room = std::min(kPitchBlock, int(buffer.size() / ch) - buffered);
            const uint got = iTouch.receiveSamples(raw.data() + std::size_t(kTaps - 1) * ch, uint(room));
            if (got == 0)
                break;
            take(int(got));
        }
        return done;
    }

    // Frames taken and not yet read.
    double unread() const noexcept { return std::max(0.0, double(buffered) - position); }

    // Once the pitch is back at its unmoved value: what was taken from the stretcher and not yet
    // read, frame by frame, so the material of the moved pitch still plays.
    std::int64_t drain(float* oFrames, std::int64_t iFrames) noexcept
    {
        const std::size_t ch = std::size_t(channels);
        const int from = int(position);
        const std::int64_t count = std::clamp<std::int64_t>(buffered - from, 0, iFrames);
        std::copy_n(buffer.data() + std::size_t(from) * ch, std::size_t(count) * ch, oFrames);
        position = double(from) + double(count);
        return count;
    }

    // Filters the iCount frames just taken onto the end of buffer.
    void take(int iCount) noexcept
    {
        const std::size_t ch = std::size_t(channels);
        const std::size_t history = std::size_t(kTaps - 1) * ch;
        float* out = buffer.data() + std::size_t(buffered) * ch;
        if (!filtering) {
            std::copy_n(raw.data() + history, std::size_t(iCount) * ch, out);
        } else {
            for (int f = 0; f < iCount; ++f)
                for (std::size_t c = 0; c < ch; ++c) {
                    // The newest frame meets the first tap.
                    const float* newest = raw.data() + std::size_t(f + kTaps - 1) * ch + c;
                    float sum = 0;
                    for (int j = 0; j < kTaps; ++j)
                        sum += taps[std::size_t(j)] * newest[-std::ptrdiff_t(std::size_t(j) * ch)];
                    out[std::size_t(f) * ch + c] = sum;
                }
        }
        // The last kTaps - 1 frames become the history in front of the next ones taken.
        std::memmove(raw.data(), raw.data() + std::size_t(iCount) * ch, history * sizeof(float));
        buffered += iCount;
    }
};

struct TempoChannel::Stretch {
    soundtouch::SoundTouch touch;
    PitchStage pitchStage;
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
        pitchStage.reset();
        sourceEnded = false;
        expectedOut = 0;
        deliveredOut = 0;
        tailBlocks = 0;
    }

    // What the stretcher has ready, through the pitch stage when the pitch is moved.
    std::int64_t receive(float* oFrames, std::int64_t iFrames) noexcept
    {
        if (pitch == 0) {
            const std::int64_t held = pitchStage.drain(oFrames, iFrames);
            return held + touch.receiveSamples(oFrames + held * pitchStage.channels, uint(iFrames - held));
        }
        return pitchStage.render(touch, oFrames, iFrames);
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

    fStretch->pitchStage.init(format().channels);

    // Runs the stretcher over silence at the extremes of its tempo (the tempo asked for, made
    // up for the pitch stage's reading speed), so every buffer it keeps has its full size before
    // the first pull and none has to grow on the pulling thread. The pitch itself never changes
    // in the stretcher: that would redesign its filter on the heap.
    std::vector<float> scratch(std::size_t(iEngine.options().maxPullFrames) * std::size_t(format().channels));
    const double slowest = TempoFactor(kMinTempo) / PitchRatio(kMaxPitch);
    const double fastest = TempoFactor(kMaxTempo) / PitchRatio(-kMaxPitch);
    std::fill(fStretch->input.begin(), fStretch->input.end(), 0.0f);
    for (double tempo : {slowest, fastest}) {
        touch.setTempo(tempo);
        // Until output has come a few times: the fastest tempo takes many blocks per output.
        int outputs = 0;
        for (int i = 0; i < 1000 && outputs < 4; ++i) {
            touch.putSamples(fStretch->input.data(), uint(fStretch->inputFrames));
            bool came = false;
            while (touch.receiveSamples(scratch.data(), uint(iEngine.options().maxPullFrames)) > 0)
                came = true;
            outputs += came ? 1 : 0;
        }
    }
    touch.clear();
    touch.setTempo(TempoFactor(0));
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
    if (tempo != s.tempo || pitch != s.pitch) {
        const double ratio = PitchRatio(pitch);
        // What is already made for the old pitch is read at the new one, and lasts that much
        // shorter or longer: the end must still come after the last of the song.
        const double made = double(s.touch.numSamples()) + (s.pitch == 0 ? 0.0 : s.pitchStage.unread());
        s.expectedOut += made * (1.0 / ratio - 1.0 / PitchRatio(s.pitch));
        // The stretcher makes ratio times the material, which the pitch stage reads ratio
        // times as fast: the length follows the tempo alone.
        s.touch.setTempo(TempoFactor(tempo) / ratio);
        if (pitch != s.pitch) {
            if (s.pitch == 0)
                s.pitchStage.reset();
            s.pitchStage.setRatio(ratio);
        }
        s.tempo = tempo;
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
        const std::int64_t got = s.receive(oFrames + done * channels, want);
        done += got;
        s.deliveredOut += got;
        if (got == want)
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
