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
constexpr int kHistory = kTaps - 1;
// The filter's output is centred this many frames before the newest frame it was made from.
constexpr double kDelay = (kTaps - 1) / 2.0;
constexpr int kPitchBlock = 1024;
// Frames over which the stage, leaving a moved pitch, steers its reading onto a whole frame of
// the stretcher's output: at most 1/64 faster or slower, for under a millisecond.
constexpr int kGlide = 32;
// Pitch changes whose material the stretcher has not all given out yet: more than this within
// its few milliseconds of output (a fast slide in tiny pulls) share the last one's frame.
constexpr int kMaxPendingChanges = 16;
// Filtered frames from this many frames after a pitch move's first frame on use the filter for
// the new pitch: the cubic reads up to two frames beyond a frame centred kDelay before the
// newest, so nothing read before the move touches them.
constexpr int kFilterLead = kTaps / 2 + 2;
// Source frames kept for the end: the stretcher's last grain plays its input at the unchanged
// speed, so when slowing it would run out of material before the length the tempo gives. It is
// fed these frames played back and forth instead of silence, and always has material to the end.
constexpr int kTailKeep = 4096;

double TempoFactor(float iTempo) { return 1.0 + 0.01 * double(iTempo); }
double PitchRatio(float iPitch) { return std::exp2(double(iPitch) / 12.0); }
}  // namespace

// Transposes what the stretcher gives by reading it at iRatio frames per output frame, so the
// stretcher itself only ever changes its tempo. The stretcher's own transposer redesigns its
// filter on the heap at every pitch change, which a pull must never do; this stage keeps its
// filter in place and its buffers at their full size from the start. Raising the pitch reads
// faster than the material was made: a low-pass filter keeps what would fold back out.
//
// The stage works on the stretcher's own time line: the filter's delay is taken out of the
// reading position, so moving into the stage and out of it again neither shifts nor drops a
// frame. Its history always holds the last frames played, so the filter starts from the
// material just heard instead of from silence.
//
// The stretcher's output already made when the pitch moves was made for the old pitch (its
// tempo was set for that reading speed): read at the new one it would play faster or slower
// than the tempo for as long as it lasts. So a move takes effect at the first frame of the
// stretcher's output made after it: what comes before is read at the old speed and through the
// old filter, and the move is heard from one exact frame on, a few milliseconds after it was set.
struct PitchStage {
    enum class Phase {
        Off,  // bypassed: the stretcher's output plays as it is
        Reading,  // reading at the pitch ratio
        Gliding,  // the pitch is back: steering onto a whole frame of the stretcher's output
        Draining,  // reading what is filtered, frame by frame
        Raw,  // the frames the filter has not reached yet, straight from its history
    };
    // A pitch move waiting for the stretcher's output made before it to be read: from the
    // stretcher's frame at on, the material is for ratio (1: the unmoved pitch).
    struct Change {
        std::int64_t at = 0;
        double ratio = 1.0;
    };
    int channels = 0;
    double ratio = 1.0;  // of the reading while Reading
    Phase phase = Phase::Off;
    std::array<float, kTaps> taps {};
    double tapsRatio = 1.0;  // the reading speed the filter is made for
    // Frames received from the stretcher since the last start, taken or played directly.
    std::int64_t fed = 0;
    std::array<Change, kMaxPendingChanges> pending {};
    int pendingCount = 0;
    // The last kHistory frames taken (or played while bypassed), oldest first, then the frames
    // just taken from the stretcher: the filter reads one contiguous stretch.
    std::vector<float> raw;
    // Filtered frames: the frame at index b was made when the stretcher's frame b was the newest
    // one taken, and is centred kDelay frames before it. Both count from the same origin.
    std::vector<float> buffer;
    int buffered = 0;
    // Of the next output frame, in buffer indices; its frame of the stretcher is position - kDelay.
    double position = kDelay;
    double glideStep = 1.0;
    int glideLeft = 0;

    void init(int iChannels)
    {
        channels = iChannels;
        raw.assign(std::size_t(kHistory + kPitchBlock) * std::size_t(channels), 0.0f);
        buffer.assign(std::size_t(kPitchBlock + kTaps + 8) * std::size_t(channels), 0.0f);
        restart(1.0);
    }

    // A new start (a new position) at the reading speed iRatio: nothing played before it, and
    // nothing made for another pitch.
    void restart(double iRatio) noexcept
    {
        std::fill_n(raw.begin(), std::size_t(kHistory) * std::size_t(channels), 0.0f);
        phase = Phase::Off;
        fed = 0;
        pendingCount = 0;
        design(iRatio);
        if (iRatio != 1.0)
            enter(iRatio);
    }

    // Starts reading at iRatio; out of bypass at the stretcher's next frame, after the ones in
    // the history.
    void enter(double iRatio) noexcept
    {
        if (phase == Phase::Off) {
            buffered = 0;
            position = kDelay;
        }
        ratio = iRatio;
        phase = Phase::Reading;
    }

    // The pitch moved to iRatio; the stretcher's output from its frame iAt on is made for it.
    void change(std::int64_t iAt, double iRatio) noexcept
    {
        if (pendingCount > 0
            && (pending[std::size_t(pendingCount - 1)].at >= iAt || pendingCount == kMaxPendingChanges)) {
            // Nothing was made for the one before (or there is no room): this one replaces it.
            pending[std::size_t(pendingCount - 1)].ratio = iRatio;
            return;
        }
        pending[std::size_t(pendingCount++)] = {iAt, iRatio};
    }

    // The stretcher's frame the next output frame is read at.
    double readingFrame() const noexcept { return double(fed - buffered) + position - kDelay; }

    bool changeDue() const noexcept
    {
        if (pendingCount == 0)
            return false;
        return phase == Phase::Off ? fed >= pending[0].at : readingFrame() >= double(pending[0].at);
    }

    // The reading reached the material of the next move.
    void applyChange() noexcept
    {
        const double next = pending[0].ratio;
        std::copy(pending.begin() + 1, pending.begin() + pendingCount, pending.begin());
        --pendingCount;
        if (next == 1.0)
            leave();
        else
            enter(next);
    }

    // The pitch is back at its unmoved value: what the stage holds plays out on the stretcher's
    // time line, then the stage is bypassed.
    void leave() noexcept
    {
        if (phase != Phase::Reading)
            return;
        const double frame = position - kDelay;
        const double target = std::round(frame) + kGlide;
        glideStep = (target - frame) / kGlide;
        glideLeft = kGlide;
        phase = Phase::Gliding;
    }

    // A windowed sinc below the Nyquist frequency of the faster reading, computed in place; at
    // or below the unmoved speed it only keeps the filter's delay, so the time line stays one.
    void design(double iRatio) noexcept
    {
        tapsRatio = iRatio;
        const double cutoff = 0.5 / std::max(1.0, iRatio) * 0.95;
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

    // Frames played while bypassed become the history the filter starts from.
    void remember(const float* iFrames, std::int64_t iCount) noexcept
    {
        const std::size_t ch = std::size_t(channels);
        const std::size_t history = std::size_t(kHistory) * ch;
        if (iCount >= kHistory) {
            std::copy_n(iFrames + std::size_t(iCount - kHistory) * ch, history, raw.data());
        } else if (iCount > 0) {
            const std::size_t count = std::size_t(iCount) * ch;
            std::memmove(raw.data(), raw.data() + count, (history - count) * sizeof(float));
            std::copy_n(iFrames, count, raw.data() + history - count);
        }
    }

    // Up to iFrames frames; fewer when the stretcher has nothing more for now, or when the stage
    // has played out what it held after leaving (it is then Off).
    std::int64_t render(soundtouch::SoundTouch& iTouch, float* oFrames, std::int64_t iFrames) noexcept
    {
        const std::size_t ch = std::size_t(channels);
        std::int64_t done = 0;
        while (done < iFrames && phase != Phase::Off) {
            if (changeDue()) {
                applyChange();
                continue;
            }
            if (phase == Phase::Raw) {
                // The frames the filter is still short of, as they came from the stretcher.
                const auto frame = std::int64_t(std::llround(position - kDelay));
                if (frame >= buffered) {
                    phase = Phase::Off;
                    break;
                }
                const std::size_t at = std::size_t(frame - (buffered - kHistory)) * ch;
                std::copy_n(raw.data() + at, ch, oFrames + std::size_t(done) * ch);
                ++done;
                position += 1.0;
                continue;
            }
            // Four frames around the reading position, a cubic through them.
            while (int(position) + 2 < buffered && done < iFrames) {
                if (changeDue())
                    break;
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
                if (phase == Phase::Gliding) {
                    position += glideStep;
                    if (--glideLeft == 0) {
                        // Exactly on a whole frame, whatever the rounding on the way.
                        position = std::round(position - kDelay) + kDelay;
                        phase = Phase::Draining;
                    }
                } else {
                    position += phase == Phase::Reading ? ratio : 1.0;
                }
            }
            if (done == iFrames)
                break;
            if (changeDue())
                continue;
            if (phase == Phase::Draining) {
                // All that is filtered is read; the rest is still in the history.
                phase = Phase::Raw;
                continue;
            }
            // Frames behind the one before the reading position are done with.
            const int drop = std::min(int(position) - 1, buffered);
            if (drop > 0) {
                std::memmove(buffer.data(), buffer.data() + std::size_t(drop) * ch,
                             std::size_t(buffered - drop) * ch * sizeof(float));
                buffered -= drop;
                position -= drop;
            }
            const int room = std::min(kPitchBlock, int(buffer.size() / ch) - buffered);
            const uint got = iTouch.receiveSamples(raw.data() + std::size_t(kHistory) * ch, uint(room));
            if (got == 0)
                break;
            take(int(got));
        }
        return done;
    }

    // Filters the iCount frames just taken onto the end of buffer, each through the filter of
    // the pitch its material is for.
    void take(int iCount) noexcept
    {
        const std::size_t ch = std::size_t(channels);
        const std::size_t history = std::size_t(kHistory) * ch;
        float* out = buffer.data() + std::size_t(buffered) * ch;
        for (int f = 0; f < iCount; ++f) {
            // The frames before the first move still waiting are for the pitch read now.
            double wanted = phase == Phase::Reading ? ratio : 1.0;
            for (int k = 0; k < pendingCount && pending[std::size_t(k)].at + kFilterLead <= fed + f; ++k)
                wanted = pending[std::size_t(k)].ratio;
            if (wanted != tapsRatio)
                design(wanted);
            for (std::size_t c = 0; c < ch; ++c) {
                // The newest frame meets the first tap.
                const float* newest = raw.data() + std::size_t(f + kHistory) * ch + c;
                float sum = 0;
                for (int j = 0; j < kTaps; ++j)
                    sum += taps[std::size_t(j)] * newest[-std::ptrdiff_t(std::size_t(j) * ch)];
                out[std::size_t(f) * ch + c] = sum;
            }
        }
        // The last kHistory frames become the history in front of the next ones taken.
        std::memmove(raw.data(), raw.data() + std::size_t(iCount) * ch, history * sizeof(float));
        buffered += iCount;
        fed += iCount;
    }
};

struct TempoChannel::Stretch {
    soundtouch::SoundTouch touch;
    PitchStage pitchStage;
    std::vector<float> input;  // one block of source frames
    std::vector<float> kept;  // the last kTailKeep source frames, a ring
    std::int64_t keptFrames = 0;  // source frames given since the last start
    std::int64_t tailFed = 0;  // frames of the kept tail fed since the source ended
    int inputFrames = 0;
    float tempo = 0;
    float pitch = 0;
    bool sourceEnded = false;
    // Since the last start: what the source gave, in output frames at the tempo it was given
    // at, and what was delivered. At the end the stretcher is fed on until the delivered
    // frames reach the expected ones: its own flush allocates, and would add blank frames.
    double expectedOut = 0;
    std::int64_t deliveredOut = 0;
    int tailBlocks = 0;  // blocks fed since the source ended

    void restart() noexcept
    {
        touch.clear();  // measured not to allocate; the render tests' guard holds it to that
        pitchStage.restart(PitchRatio(pitch));
        sourceEnded = false;
        expectedOut = 0;
        deliveredOut = 0;
        tailBlocks = 0;
        keptFrames = 0;
        tailFed = 0;
    }

    void keep(const float* iFrames, std::int64_t iCount) noexcept
    {
        const std::size_t ch = std::size_t(pitchStage.channels);
        for (std::int64_t f = 0; f < iCount; ++f) {
            const std::size_t at = std::size_t((keptFrames + f) % kTailKeep) * ch;
            std::copy_n(iFrames + std::size_t(f) * ch, ch, kept.data() + at);
        }
        keptFrames += iCount;
    }

    // The next iFrames frames after the source's end: its last frames played backwards, then
    // forwards again and so on, which joins the end without a step. Silence when it gave none.
    void tail(float* oFrames, int iFrames) noexcept
    {
        const std::size_t ch = std::size_t(pitchStage.channels);
        const std::int64_t span = std::min<std::int64_t>(keptFrames, kTailKeep);
        if (span == 0) {
            std::fill_n(oFrames, std::size_t(iFrames) * ch, 0.0f);
            return;
        }
        for (int f = 0; f < iFrames; ++f, ++tailFed) {
            const std::int64_t turn = tailFed % (2 * span);
            const std::int64_t back = turn < span ? turn : 2 * span - 1 - turn;  // frames before the last
            const std::size_t at = std::size_t((keptFrames - 1 - back) % kTailKeep) * ch;
            std::copy_n(kept.data() + at, ch, oFrames + std::size_t(f) * ch);
        }
    }

    // What the stretcher has ready, through the pitch stage while it is in use. Bypassed, the
    // stage passes the stretcher's output on up to the first frame made for a moved pitch.
    std::int64_t receive(float* oFrames, std::int64_t iFrames) noexcept
    {
        PitchStage& stage = pitchStage;
        const int ch = stage.channels;
        std::int64_t got = 0;
        while (got < iFrames) {
            if (stage.phase != PitchStage::Phase::Off) {
                got += stage.render(touch, oFrames + got * ch, iFrames - got);
                if (stage.phase != PitchStage::Phase::Off)
                    break;  // all asked for, or the stretcher has nothing more for now
                continue;  // the stage played out what it held and is bypassed from here on
            }
            if (stage.changeDue()) {
                stage.applyChange();
                continue;
            }
            std::int64_t room = iFrames - got;
            if (stage.pendingCount > 0)
                room = std::min(room, stage.pending[0].at - stage.fed);
            const uint direct = touch.receiveSamples(oFrames + got * ch, uint(room));
            stage.remember(oFrames + got * ch, direct);
            stage.fed += direct;
            got += direct;
            if (direct < room)
                break;
        }
        return got;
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
    fStretch->kept.assign(std::size_t(kTailKeep) * std::size_t(format().channels), 0.0f);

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

std::int64_t TempoChannel::framesToEnd() const noexcept
{
    const Stretch& s = *fStretch;
    double expected = s.expectedOut;
    if (!s.sourceEnded) {
        const std::int64_t source = fSource->framesToEnd();
        if (source < 0)
            return -1;
        expected += double(source) / (1.0 + double(s.tempo) / 100.0);
    }
    return std::max<std::int64_t>(std::llround(expected) - s.deliveredOut, 0);
}

std::int64_t TempoChannel::produce(float* oFrames, std::int64_t iFrames, bool& oEnded) noexcept
{
    Stretch& s = *fStretch;
    const float tempo = std::clamp(currentAttribute(ChannelAttribute::Tempo), kMinTempo, kMaxTempo);
    const float pitch = std::clamp(currentAttribute(ChannelAttribute::Pitch), -kMaxPitch, kMaxPitch);
    if (tempo != s.tempo || pitch != s.pitch) {
        const double ratio = PitchRatio(pitch);
        // The source frames the stretcher holds and has not stretched yet were counted at the
        // tempo they came in at; they are stretched at the new one.
        const double unstretched = double(s.touch.numUnprocessedSamples());
        s.expectedOut += unstretched * (1.0 / TempoFactor(tempo) - 1.0 / TempoFactor(s.tempo));
        // The stretcher makes ratio times the material, which the pitch stage reads ratio
        // times as fast: the length follows the tempo alone. What it has made already is read
        // at the speed it was made for, so the new pitch starts with what it makes from now on.
        s.touch.setTempo(TempoFactor(tempo) / ratio);
        if (pitch != s.pitch)
            s.pitchStage.change(s.pitchStage.fed + std::int64_t(s.touch.numSamples()), ratio);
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
            s.tail(s.input.data(), s.inputFrames);
            s.touch.putSamples(s.input.data(), uint(s.inputFrames));
            continue;
        }
        const std::int64_t read = fSource->read(s.input.data(), s.inputFrames);
        if (read > 0) {
            s.touch.putSamples(s.input.data(), uint(read));
            s.keep(s.input.data(), read);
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
