// The cueable and file sources on a real instance whose engine renders offline: the sources
// decode WAV files written here (every frame of a ramp is distinct, so a frame lost, doubled
// or shifted shows), play into an engine mixer the test pulls, and report to an observer.
#include "audio_test_observer.h"
#include "audio_test_support.h"
#include "audio_test_wav.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "../message_recorder.h"
#include "../platform/audio/test_engine_support.h"
#include "../platform/audio/test_stream_server.h"
#include "app/filedata/file_data.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"  // the log entries' persistent parts
#include "audio/filesource/bass_file_audio_source.h"
#include "audio/filesource/growing_file_decoder.h"
#include "audio/output/bass_mixer.h"
#include "classes/envelope/envelope.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/mixer.h"
#include "playlist/cue/cueable_playlist_item.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QFile>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace sendalon::audio;
using namespace SendalonTypes;
using sendalon::audio::testing::RampSample;
using sendalon::audio::testing::RealtimeAllocations;
using sendalon::audio::testing::Render;

namespace {

constexpr int kRate = 48000;

// ---------------------------------------------------------------------------------------------
// WAV files

enum class Content { Ramp, Constant };
constexpr float kConstant = 0.5f;

float Sample(Content iContent, std::int64_t iFrame, int iChannel)
{
    return iContent == Content::Ramp ? RampSample(iFrame, iChannel) : kConstant;
}

// The header of a stereo 32-bit float WAV file whose data chunk says iDataBytes.
QByteArray WavHeader(std::uint32_t iDataBytes) { return audiotest::FloatWavHeader(kRate, 2, iDataBytes); }

QByteArray Frames(Content iContent, std::int64_t iFrom, std::int64_t iCount)
{
    std::vector<float> samples(std::size_t(iCount) * 2);
    for (std::int64_t f = 0; f < iCount; ++f)
        for (int c = 0; c < 2; ++c)
            samples[std::size_t(f * 2 + c)] = Sample(iContent, iFrom + f, c);
    return audiotest::FloatSamples(samples);
}

QByteArray WavBytes(std::int64_t iFrames, Content iContent = Content::Ramp)
{
    return WavHeader(std::uint32_t(iFrames * 8)) + Frames(iContent, 0, iFrames);
}

// Last written an hour ago: no writer is at work on it.
void MakeOld(const QString& iFileName)
{
    QFile file(iFileName);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
}

QString WriteFile(const QString& iName, const QByteArray& iBytes)
{
    QFile file(iName);
    if (!file.open(QIODevice::WriteOnly) || file.write(iBytes) != iBytes.size())
        throw std::runtime_error("cannot write a test file");
    file.close();
    MakeOld(iName);
    return iName;
}

// ---------------------------------------------------------------------------------------------
// Item, sink, observer

class TFileTestItem final : public TCueablePlaylistItem {
    SENDALON_CLASS(TFileTestItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("FileSourceTestItem"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    ~TFileTestItem() override = default;
};

class TTestSink final : public TBassMixer {
    SENDALON_CLASS(TTestSink, TBassMixer)
public:
    using TBassMixer::TBassMixer;

protected:
    ~TTestSink() override = default;
};

class TRecorder final : public testsupport::TMessageRecorder {
public:
    explicit TRecorder(IInstanceData* iInstance) : TMessageRecorder(iInstance, u"TFileSourceObserver"_s) {}
    // The cue position types of the markers so far, in order.
    std::vector<int> Markers()
    {
        std::vector<int> result;
        for (const TMessageRec& message : Of(MSG_AUDIOSOURCE_MARKER))
            result.push_back(message.Data.value(0).toInt());
        return result;
    }
};

class FileSourceTest : public ::testing::Test {
protected:
    FileSourceTest()
    {
        fMixer = fInstance.engine().createMixer(StreamFormat {kRate, 2}, {});
        fSink = Create<TTestSink>(fInstance.get(), fMixer, 1);
        fItem = Create<TFileTestItem>(fInstance.get());
    }
    ~FileSourceTest() override { fSource.reset(); }

    QString Path(const QString& iName) const { return fInstance.root() + u"/"_s + iName; }

    // A source over a new WAV file of iFrames frames, attached to the sink, with the item's
    // duration set to the file's.
    Ref<TBassURLFileAudioSource> MakeSource(std::int64_t iFrames, Content iContent = Content::Ramp)
    {
        const QString file = WriteFile(Path(u"file%1.wav"_s.arg(++fFiles)), WavBytes(iFrames, iContent));
        fItem->SetDuration(double(iFrames) / kRate);
        return Open(file);
    }
    Ref<TBassURLFileAudioSource> Open(const QString& iFile)
    {
        Ref<TBassURLFileAudioSource> source = Create<TBassURLFileAudioSource>(fInstance.get(), fItem.get(), iFile);
        source->AddObserver(fRecorder.Handle());
        source->Attach(fSink.get());
        return source;
    }
    std::vector<float> Pull(std::int64_t iFrames) { return Render(*fMixer, iFrames); }
    int Dispatch() { return fInstance.engine().dispatchEvents(); }
    // Everything the source's queue got so far has been handled and passed on.
    void Settle(IAudioSource& iSource) { audiotest::Settle(fInstance.get(), iSource, fRecorder); }
    // The markers that are cue positions (not the settling tags).
    std::vector<int> CueMarkers()
    {
        std::vector<int> result;
        for (int marker : fRecorder.Markers())
            if (marker < CuePositionCount)
                result.push_back(marker);
        return result;
    }
    void SetCue(TCuePositionType iType, double iSeconds) { fItem->SetCuePosition(iType, iSeconds); }

    audiotest::TAudioTestInstance fInstance;
    TMixerChannel fMixer;
    Ref<TTestSink> fSink;
    Ref<TFileTestItem> fItem;
    TRecorder fRecorder {fInstance.get()};
    Ref<TBassURLFileAudioSource> fSource;
    int fFiles = 0;
};

// The frame of the ramp a left-channel sample stands for.
std::int64_t FrameOf(float iSample) { return std::llround(double(iSample) * 1e5); }

// ---------------------------------------------------------------------------------------------

TEST_F(FileSourceTest, PlaysFromTheCueInToTheSampleAndRewindsOnStop)
{
    SetCue(ptCueIn, 1.25);
    fSource = MakeSource(2 * kRate);
    EXPECT_TRUE(fSource->IsCueable());
    EXPECT_DOUBLE_EQ(fSource->GetDuration(), 2.0);
    EXPECT_DOUBLE_EQ(fSource->GetPosition(), 0.0) << "made standing at the file's start";

    fSource->Reset();
    fSource->Start();
    EXPECT_TRUE(fSource->GetIsPlaying());
    EXPECT_EQ(fSink->GetActiveSourceCount(), 1);
    std::vector<float> out = Pull(1000);
    for (std::int64_t f = 0; f < 1000; ++f)
        ASSERT_EQ(out[std::size_t(2 * f)], RampSample(60000 + f, 0)) << f;
    EXPECT_EQ(out[1], RampSample(60000, 1));

    fSource->Pause();
    EXPECT_FALSE(fSource->GetIsPlaying());
    EXPECT_EQ(fSink->GetActiveSourceCount(), 0);
    EXPECT_EQ(Pull(10)[0], 0.0f) << "out of the mix while paused";
    fSource->Start();
    EXPECT_EQ(Pull(10)[0], RampSample(61000, 0)) << "resumes where it paused";

    fSource->Stop();
    EXPECT_DOUBLE_EQ(fSource->GetPosition(), 0.0);
    fSource->Start();
    EXPECT_EQ(Pull(10)[0], RampSample(0, 0)) << "a start without reset plays from the file start";
}

TEST_F(FileSourceTest, MarkersArriveAtTheirFrame)
{
    // Positions on whole milliseconds, as the item keeps them.
    const std::vector<std::pair<TCuePositionType, double>> cues {
        {ptHookIn, 0.101}, {ptLoopIn, 0.25}, {ptOutro, 0.333}, {ptStartNext, 0.5}, {ptFadeOut, 0.6}, {ptCueOut, 0.75},
    };
    for (const auto& [type, seconds] : cues)
        SetCue(type, seconds);
    fSource = MakeSource(kRate);
    fSource->Start();
    std::int64_t at = 0;
    std::size_t seen = 0;
    for (const auto& [type, seconds] : cues) {
        const std::int64_t frame = std::llround(seconds * kRate);
        Pull(frame - at);
        EXPECT_EQ(Dispatch(), 0) << "nothing before frame " << frame;
        Pull(1);
        at = frame + 1;
        EXPECT_EQ(Dispatch(), 1) << "the marker at frame " << frame;
        ASSERT_TRUE(WaitUntil([&] { return CueMarkers().size() > seen; })) << int(type);
        EXPECT_EQ(CueMarkers().back(), int(type));
        ++seen;
    }
    // The cue-out is only reported: the file plays on to its end.
    std::vector<float> out = Pull(100);
    EXPECT_EQ(out[0], RampSample(at, 0));
}

// Asked to cut at its cue-out (as an owner that ends the item there asks), the source falls
// silent at the cue-out's very frame with nothing armed after it, pulled block by block: up to it
// every frame is heard, from it none, while it is read on unheard and its marker still comes; moved
// back it is heard again up to its cue-out. Plain, and through the stretcher faster and slower
// (silent from the frame at which its position reaches the cue-out). Let go again before the
// cue-out, or looping without a loop-out point (it jumps back there), or in cue mode, nothing is
// cut. Unasked, the cue-out is only reported (above).
TEST_F(FileSourceTest, AskedToCutAtItsCueOutTheSourceFallsSilentThere)
{
    constexpr std::int64_t kBlock = 480;
    constexpr std::int64_t kCueOut = 36000;  // 0.75 s, inside a block
    enum class Kind { Cut, LetGo, Looping, CueMode };
    struct Case {
        const char* name;
        Kind kind;
        double tempo;
    };
    const Case cases[] = {
        {"plain", Kind::Cut, 0}, {"faster", Kind::Cut, 5}, {"slower", Kind::Cut, -3},
        {"let go again", Kind::LetGo, 0}, {"looping", Kind::Looping, 0}, {"cue mode", Kind::CueMode, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fInstance.module().SetOptions(c.tempo != 0 ? TBassOptions {boPitching} : TBassOptions {});
        fItem = Create<TFileTestItem>(fInstance.get());
        SetCue(ptCueOut, double(kCueOut) / kRate);
        fItem->SetTempo(c.tempo);
        fSource = MakeSource(kRate);
        fSource->SetCutAtCueOut(true);
        if (c.kind == Kind::LetGo)
            fSource->SetCutAtCueOut(false);
        if (c.kind == Kind::Looping)
            fSource->SetOptions({asoLoop});
        const std::size_t markersBefore = CueMarkers().size();
        // The first frame of air not heard when cut: where the position reaches the cue-out.
        const auto quietFrom = std::int64_t(std::ceil(double(kCueOut) / (1.0 + c.tempo / 100.0)));
        std::int64_t from = 0;  // the file's frame the air starts with
        if (c.kind == Kind::CueMode) {
            from = kCueOut - 100;
            fSource->CueModeOn(double(from) / kRate);
        } else {
            fSource->Start();
        }
        std::vector<float> air;
        while (std::int64_t(air.size() / 2) < quietFrom + kRate / 10) {
            const std::vector<float> block = Pull(kBlock);
            air.insert(air.end(), block.begin(), block.end());
            Dispatch();
        }
        std::int64_t quiet = 0;  // silent frames where the right channel of the ramp, near -0.5, should be
        std::int64_t firstQuiet = -1;
        for (std::int64_t f = 0; f < std::int64_t(air.size() / 2); ++f)
            if (air[std::size_t(2 * f + 1)] == 0.0f) {
                ++quiet;
                if (firstQuiet < 0)
                    firstQuiet = f;
            }
        if (c.kind != Kind::Cut) {
            EXPECT_EQ(quiet, 0) << "nothing cut; silent from " << firstQuiet;
        } else {
            EXPECT_EQ(firstQuiet, quietFrom) << "the first frame not heard";
            EXPECT_EQ(quiet, std::int64_t(air.size() / 2) - quietFrom) << "frames heard from the cut on";
            if (c.tempo == 0) {
                std::int64_t wrong = 0;
                for (std::int64_t f = 0; f < quietFrom; ++f)
                    wrong += air[std::size_t(2 * f)] != RampSample(f, 0);
                EXPECT_EQ(wrong, 0) << "the file up to its cue-out, frame for frame";
            }
            EXPECT_TRUE(fSource->GetIsPlaying()) << "its owner stops it";
            EXPECT_GT(fSource->GetPosition(), double(kCueOut) / kRate) << "read on past the cue-out";
            ASSERT_TRUE(WaitUntil([&] { return CueMarkers().size() > markersBefore; })) << "the marker";
            EXPECT_EQ(CueMarkers().back(), int(ptCueOut));
            if (c.tempo == 0) {
                // Moved back, it is heard from there up to its cue-out again.
                fSource->SetPosition(0.5);
                const std::vector<float> again = Pull(kCueOut - kRate / 2 + kBlock);
                std::int64_t wrongAgain = 0;
                for (std::int64_t f = 0; f < std::int64_t(again.size() / 2); ++f)
                    wrongAgain += again[std::size_t(2 * f)] != (f < kCueOut - kRate / 2 ? RampSample(kRate / 2 + f, 0) : 0.0f);
                EXPECT_EQ(wrongAgain, 0) << "moved back: heard up to the cue-out again, then silent";
            }
        }
        if (c.kind == Kind::CueMode)
            fSource->CueModeOff();
        fSource->Stop();
        fSource.reset();
    }
    fInstance.module().SetOptions({});
}

TEST_F(FileSourceTest, MovingACuePositionRearmsItsMarker)
{
    SetCue(ptCueOut, 0.5);
    fSource = MakeSource(kRate);
    SetCue(ptCueOut, 0.25);
    Settle(*fSource);  // the item's change has reached the source
    fSource->Start();
    Pull(kRate / 4);
    EXPECT_EQ(Dispatch(), 0);
    Pull(1);
    EXPECT_EQ(Dispatch(), 1);
    Pull(kRate / 2);
    EXPECT_EQ(Dispatch(), 0) << "the old place is disarmed";
}

struct LoopCase {
    const char* name;
    double loopIn, loopOut, cueOut;  // item positions
    double cueOffset;  // item time at the channel's start
    std::int64_t start, end;  // the looped span [start, end) in channel frames
    bool loopOutReported;
};

TEST_F(FileSourceTest, LoopsJumpAtTheFrame)
{
    const LoopCase cases[] = {
        // loop-in, no loop-out: jumps back at the cue-out, which is not reported
        {"cue-out", 0.25, 0, 0.5, 0, 12000, 24000, false},
        // loop-in and loop-out: jumps back at the loop-out, which is reported every time
        {"loop-out", 0.25, 0.375, 0.5, 0, 12000, 18000, true},
        // no loop-in: the loop starts at the cue-in (0 here)
        {"cue-in", 0, 0.125, 0, 0, 0, 6000, true},
        // the channel starts half a second into the item: loop start and end both move
        {"cue offset", 0.75, 1.0, 0, 0.5, 12000, 24000, true},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        fItem = Create<TFileTestItem>(fInstance.get());
        SetCue(ptLoopIn, c.loopIn);
        SetCue(ptLoopOut, c.loopOut);
        SetCue(ptCueOut, c.cueOut);
        fSource = MakeSource(kRate);
        if (c.cueOffset != 0)
            fSource->SetCueOffset(c.cueOffset);
        fSource->SetOptions({asoLoop});
        fSource->Start();
        const std::size_t markersBefore = CueMarkers().size();
        const std::int64_t total = c.end + 3 * (c.end - c.start) + 100;
        std::vector<float> out = Pull(total);
        ASSERT_EQ(std::int64_t(out.size()), 2 * total);
        for (std::int64_t f = 0; f < total; ++f) {
            const std::int64_t expected = f < c.end ? f : c.start + (f - c.end) % (c.end - c.start);
            ASSERT_EQ(out[std::size_t(2 * f)], RampSample(expected, 0)) << "output frame " << f;
        }
        Dispatch();
        Settle(*fSource);
        std::vector<int> markers = CueMarkers();
        markers.erase(markers.begin(), markers.begin() + std::ptrdiff_t(markersBefore));
        const auto count = [&](TCuePositionType t) { return std::count(markers.begin(), markers.end(), int(t)); };
        EXPECT_EQ(count(ptLoopOut), c.loopOutReported ? 4 : 0);
        EXPECT_EQ(count(ptCueOut), 0);
        fSource->Stop();
        fSource.reset();
    }
}

TEST_F(FileSourceTest, ALoopWithoutLoopOutGoesOnFromItsStartAtTheFileEnd)
{
    // The jump back at the file's end happens inside the pull, and the rest of that block
    // plays from the loop-in: no frame of silence, whatever block the end falls in (here in
    // the middle of one). Through a tempo channel too, whose output is checked for its level.
    for (const bool pitching : {false, true}) {
        SCOPED_TRACE(pitching ? "tempo channel" : "decoding channel");
        fInstance.module().SetOptions(pitching ? TBassOptions {boPitching} : TBassOptions {});
        fItem = Create<TFileTestItem>(fInstance.get());
        SetCue(ptLoopIn, 0.5);
        const Content content = pitching ? Content::Constant : Content::Ramp;
        fSource = MakeSource(kRate, content);
        fSource->SetOptions({asoLoop});
        fSource->Start();
        std::vector<float> out;
        for (int block = 0; block < 3 * kRate / 700; ++block) {
            const std::vector<float> part = Pull(700);
            out.insert(out.end(), part.begin(), part.end());
        }
        const std::int64_t frames = std::int64_t(out.size()) / 2;
        ASSERT_GT(frames, 2 * kRate);
        std::int64_t wrong = 0;
        for (std::int64_t f = 0; f < frames; ++f) {
            const std::int64_t expected = f < kRate ? f : kRate / 2 + (f - kRate) % (kRate / 2);
            const float sample = out[std::size_t(2 * f)];
            const bool right = content == Content::Ramp ? sample == RampSample(expected, 0)
                                                        : std::fabs(sample - kConstant) < 1e-3f;
            if (!right && wrong++ < 5)
                ADD_FAILURE() << "output frame " << f << " is " << sample;
        }
        EXPECT_EQ(wrong, 0);
        Dispatch();
        Settle(*fSource);
        EXPECT_TRUE(fRecorder.Of(MSG_AUDIOSOURCE_EOF).empty()) << "a loop does not end";
        EXPECT_TRUE(fSource->GetIsPlaying());
        EXPECT_EQ(fSource->GetChannel()->underruns(), 0u);
        fSource->Stop();
        fSource.reset();
    }
    fInstance.module().SetOptions({});
}

TEST_F(FileSourceTest, EndOfFileEndsPlayingOnce)
{
    fSource = MakeSource(kRate / 2);
    fSource->Start();
    Pull(kRate);
    Dispatch();
    ASSERT_TRUE(WaitUntil([&] { return !fRecorder.Of(MSG_AUDIOSOURCE_EOF).empty(); }));
    Settle(*fSource);
    EXPECT_EQ(fRecorder.Of(MSG_AUDIOSOURCE_EOF).size(), 1u);
    EXPECT_FALSE(fSource->GetIsPlaying());
    EXPECT_EQ(fSink->GetActiveSourceCount(), 0);
    EXPECT_FALSE(fMixer->hasChannel(fSource->GetChannel().get()));
}

struct GainCase {
    double seconds;
    float gain;
};

TEST_F(FileSourceTest, FadeInRisesFromTheCueInToTheFadeInPoint)
{
    SetCue(ptCueIn, 0.5);
    SetCue(ptFadeIn, 1.0);
    fSource = MakeSource(2 * kRate, Content::Constant);
    fSource->Start();  // from the file start: silent before the cue-in
    std::vector<float> out = Pull(2 * kRate);
    const GainCase cases[] = {{0.0, 0.0f},  {0.25, 0.0f},   {0.5, 0.0f}, {0.625, 0.25f},
                              {0.75, 0.5f}, {0.875, 0.75f}, {1.0, 1.0f}, {1.5, 1.0f}};
    for (const GainCase& c : cases) {
        const auto frame = std::size_t(std::llround(c.seconds * kRate));
        EXPECT_NEAR(out[2 * frame], kConstant * c.gain, 2e-3) << c.seconds;
        EXPECT_NEAR(out[2 * frame + 1], kConstant * c.gain, 2e-3) << c.seconds;
    }

    // Without a fade-in point the effect goes.
    SetCue(ptFadeIn, 0);
    Settle(*fSource);
    fSource->SetPosition(0.25);
    EXPECT_NEAR(Pull(10)[0], kConstant, 1e-6);
}

TEST_F(FileSourceTest, VolumeEnvelopeFollowsItsPointsAndGoesWhenEmpty)
{
    fSource = MakeSource(2 * kRate, Content::Constant);
    Ref<TEnvelope> envelope = Create<TEnvelope>(fInstance.get());
    envelope->AddPoint(1.0, -6.0206, u""_s);  // half
    envelope->AddPoint(5.0, 0.0, u""_s);  // beyond the end: taken as at the end
    fSource->SetVolumeEnvelope(envelope.get());
    fSource->Start();
    std::vector<float> out = Pull(2 * kRate - 1);
    const GainCase cases[] = {{0.0, 1.0f}, {0.5, 0.75f}, {1.0, 0.5f}, {1.5, 0.75f}};
    for (const GainCase& c : cases)
        EXPECT_NEAR(out[2 * std::size_t(std::llround(c.seconds * kRate))], kConstant * c.gain, 2e-3) << c.seconds;

    Ref<TEnvelope> empty = Create<TEnvelope>(fInstance.get());
    fSource->SetVolumeEnvelope(empty.get());
    fSource->SetPosition(1.0);
    EXPECT_NEAR(Pull(10)[0], kConstant, 1e-6);
}

TEST_F(FileSourceTest, TempoChangesHowLongTheFilePlays)
{
    struct TempoCase {
        bool pitching;
        double tempo;
        double seconds;  // how long two seconds of file play
    };
    const TempoCase cases[] = {{true, 0, 2.0}, {true, 100, 1.0}, {true, -50, 4.0}, {false, 100, 2.0}};
    for (const TempoCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tempo " << c.tempo << (c.pitching ? "" : " without pitching"));
        fInstance.module().SetOptions(c.pitching ? TBassOptions {boPitching} : TBassOptions {});
        fItem = Create<TFileTestItem>(fInstance.get());
        fItem->SetTempo(c.tempo);
        fSource = MakeSource(2 * kRate, Content::Constant);
        EXPECT_FLOAT_EQ(fSource->GetTempo(), float(c.tempo));
        fSource->Start();
        std::int64_t played = 0;
        while (!fSource->GetChannel()->ended() && played < 6 * kRate) {
            std::vector<float> out = Pull(480);
            for (std::size_t i = 0; i < out.size(); i += 2)
                played += out[i] != 0.0f ? 1 : 0;
        }
        EXPECT_NEAR(double(played) / kRate, c.seconds, 0.02 * c.seconds);
        EXPECT_DOUBLE_EQ(fSource->GetDuration(), 2.0) << "the duration is the file's";
        fSource->Stop();
        fSource.reset();
    }
}

// The jumps of a loop and of cue mode go where the source knows in advance: the decoding
// channel keeps that place decoded, and every jump plays it from memory, through a tempo
// channel as well. Out of loop and cue mode nothing is kept.
TEST_F(FileSourceTest, LoopAndCueModeJumpsPlayFromPreparedMemory)
{
    for (const bool pitching : {false, true}) {
        SCOPED_TRACE(pitching ? "tempo channel" : "decoding channel");
        fInstance.module().SetOptions(pitching ? TBassOptions {boPitching} : TBassOptions {});
        fItem = Create<TFileTestItem>(fInstance.get());
        SetCue(ptLoopIn, 0.25);
        SetCue(ptLoopOut, 0.5);
        fSource = MakeSource(2 * kRate);
        DecodeChannel* decoding = DecodingChannelOf(fSource->GetChannel().get());
        ASSERT_TRUE(decoding);
        EXPECT_EQ(decoding->preparedSeekTarget(), -1);
        fSource->SetOptions({asoLoop});
        EXPECT_EQ(decoding->preparedSeekTarget(), kRate / 4) << "the loop-in";
        fSource->Start();
        (void)Pull(kRate / 2 + 4 * (kRate / 4));  // four jumps back
        EXPECT_GE(decoding->preparedSeeks(), 4u);

        fSource->CueModeOn(1.0);
        EXPECT_EQ(decoding->preparedSeekTarget(), kRate) << "the cue-mode position";
        const std::uint64_t before = decoding->preparedSeeks();
        (void)Pull(5 * (kRate / 10));
        EXPECT_GE(decoding->preparedSeeks(), before + 4) << "every repeat from memory";
        fSource->CueModeOff();
        EXPECT_EQ(decoding->preparedSeekTarget(), kRate / 4) << "back to the loop-in";
        fSource->SetOptions({});
        EXPECT_EQ(decoding->preparedSeekTarget(), -1);
        fSource->Stop();
        fSource.reset();
    }
    fInstance.module().SetOptions({});
}

TEST_F(FileSourceTest, CueModeRepeatsATenthOfASecond)
{
    fSource = MakeSource(2 * kRate);
    fSource->CueModeOn(1.0);
    EXPECT_TRUE(fSource->GetIsPlaying()) << "in the mixer";
    const std::int64_t span = kRate / 10;
    std::vector<float> out = Pull(5 * span);
    for (std::int64_t f = 0; f < 5 * span; ++f)
        ASSERT_EQ(out[std::size_t(2 * f)], RampSample(kRate + f % span, 0)) << f;
    EXPECT_DOUBLE_EQ(fSource->GetPosition(), 1.0);
    fSource->SetPosition(0.2);
    EXPECT_DOUBLE_EQ(fSource->GetPosition(), 1.0) << "no moving while in cue mode";

    // Out of cue mode the channel plays on from where the preview was, until the caller
    // pauses or stops it; both take it out of the mixer although it never counted as playing.
    fSource->CueModeOff();
    out = Pull(span);
    EXPECT_EQ(FrameOf(out[std::size_t(2 * (span - 1))]) - FrameOf(out[0]), span - 1) << "plays on";
    for (const bool stop : {false, true}) {
        fSource->CueModeOn(1.0);
        if (stop)
            fSource->Stop();
        else
            fSource->Pause();
        EXPECT_FALSE(fSource->GetIsPlaying());
        EXPECT_EQ(fSink->GetActiveSourceCount(), 0);
        EXPECT_EQ(Pull(10)[0], 0.0f) << "silent after the preview";
    }
    EXPECT_DOUBLE_EQ(fSource->GetPosition(), 0.0) << "stopped at the file start";
}

TEST_F(FileSourceTest, AChangeOfDeviceTakesThePlayingChannelAlong)
{
    fSource = MakeSource(kRate);
    fSource->Start();
    Pull(100);
    TMixerChannel otherMixer = fInstance.engine().createMixer(StreamFormat {kRate, 2}, {});
    Ref<TTestSink> other = Create<TTestSink>(fInstance.get(), otherMixer, 1);
    fSource->Attach(other.get());
    EXPECT_EQ(fSink->GetActiveSourceCount(), 0);
    EXPECT_EQ(other->GetActiveSourceCount(), 1);
    EXPECT_TRUE(fSource->GetIsPlaying());
    EXPECT_EQ(Render(*otherMixer, 10)[0], RampSample(100, 0)) << "without a break";
    fSource->Stop();
    EXPECT_EQ(other->GetActiveSourceCount(), 0);
}

TEST_F(FileSourceTest, FilesThatCannotPlayGiveAClearError)
{
    const QString missing = Path(u"missing.wav"_s);
    const QString broken = WriteFile(Path(u"broken.wav"_s), QByteArray("RIFF\x10\0\0\0WAVEjunkjunkjunk", 24));
    struct ErrorCase {
        QString reference;
        QString message;  // contained in the error
        bool engineError;
    };
    const ErrorCase cases[] = {
        {missing, u"missing.wav"_s, true},
        {broken, u"broken.wav"_s, true},
        {u"dbserver:4711"_s, u"Invalid file location type"_s, false},
        {u"ram:1"_s, u"Invalid file location type"_s, false},
        {u""_s, u"Invalid file location type"_s, false},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.reference.toStdString());
        try {
            Create<TBassURLFileAudioSource>(fInstance.get(), fItem.get(), c.reference);
            ADD_FAILURE() << "no error";
        } catch (const EBassAudio& e) {
            EXPECT_TRUE(c.engineError);
            EXPECT_TRUE(e.Message().contains(c.message)) << e.Message().toStdString();
        } catch (const Exception& e) {
            EXPECT_FALSE(c.engineError);
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// A decoder that promises a second and gives nothing, as one over a file turned to garbage.
class TNothingDecoder final : public Decoder {
public:
    StreamFormat format() const override { return {kRate, 2}; }
    std::int64_t lengthFrames() const override { return kRate; }
    std::int64_t read(float*, std::int64_t) override { return 0; }
    bool seekable() const override { return true; }
    bool seek(std::int64_t) override { return true; }
    QMap<QString, QString> tags() const override { return {}; }
    void setMetadataHandler(std::function<void(const QString&)>) override {}
    void abort() override {}
};

// A file source over a decoder of the test's own.
class TDecoderSource final : public TBaseBassFileAudioSource {
    SENDALON_CLASS(TDecoderSource, TBaseBassFileAudioSource)
public:
    TDecoderSource(IInstanceData* iInstance, IPlaylistItem* iItem, std::function<DecoderPtr()> iOpen)
        : TBaseBassFileAudioSource(iInstance, iItem)
    {
        MakeChannel(iOpen);
        InitChannel();
    }

protected:
    ~TDecoderSource() override = default;
};

// A source whose decoder gives no audio at all, or fails, does not end silently: the end carries
// the error, and the system log has it once, naming the item. One that played ends without one.
TEST_F(FileSourceTest, ASourceThatDecodesNothingEndsWithAnErrorItsOwnerHears)
{
    struct ErrorCase {
        const char* name;
        std::function<DecoderPtr()> open;
        QString error;  // empty: none
    };
    const ErrorCase cases[] = {
        {"plays", [] { return std::make_unique<sendalon::audio::testing::RampDecoder>(kRate, 2, kRate); }, {}},
        {"gives nothing", [] { return std::make_unique<TNothingDecoder>(); }, u"No audio could be decoded"_s},
        {"fails at once",
         [] {
             return std::make_unique<sendalon::audio::testing::RampDecoder>(kRate, 2, kRate,
                                                                          sendalon::audio::testing::RampKind::Ramp, 0);
         },
         u"damaged frame"_s},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        fItem = Create<TFileTestItem>(fInstance.get());
        const QString title = u"Faulty %1"_s.arg(QString::fromUtf8(c.name));
        fItem->SetTitle(title);
        fItem->SetDuration(1.0);
        Ref<TDecoderSource> source = Create<TDecoderSource>(fInstance.get(), fItem.get(), c.open);
        source->AddObserver(fRecorder.Handle());
        source->Attach(fSink.get());
        const std::size_t endsBefore = fRecorder.Of(MSG_AUDIOSOURCE_EOF).size();
        source->Start();
        Pull(kRate + 4800);
        Dispatch();
        ASSERT_TRUE(WaitUntil([&] { return fRecorder.Of(MSG_AUDIOSOURCE_EOF).size() > endsBefore; }));
        Settle(*source);
        const TMessageRec end = fRecorder.Of(MSG_AUDIOSOURCE_EOF).back();
        int logged = 0;
        auto* log = dynamic_cast<ISystemLogEx*>(fInstance->GetSystemLog());
        ASSERT_TRUE(log);
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            logged += entry.LogMessage.contains(title) ? 1 : 0;
        if (c.error.isEmpty()) {
            EXPECT_EQ(end.Data.size(), 1) << "a source that played ends without an error";
            EXPECT_EQ(logged, 0);
        } else {
            ASSERT_EQ(end.Data.size(), 2);
            EXPECT_EQ(end.Data.at(1).toString(), c.error);
            EXPECT_NEAR(end.Data.at(0).toDouble(), 0.0, 1e-9) << "nothing was reached";
            EXPECT_EQ(logged, 1);
        }
        EXPECT_FALSE(source->GetIsPlaying());
        EXPECT_EQ(fSink->GetActiveSourceCount(), 0);
    }
}

TEST_F(FileSourceTest, AnAddressPlaysAFileAndRefusesALiveStream)
{
    sendalon::audio::testing::TestHttpServer server;
    server.serveFile("/file.wav", "audio/wav", WavBytes(kRate / 2));
    sendalon::audio::testing::IcyStream live;
    live.audio = WavHeader(0xFFFFFFFFu) + Frames(Content::Ramp, 0, kRate / 2);
    server.serveStream("/live", live);

    fSource = Open(server.url("/file.wav"));
    EXPECT_DOUBLE_EQ(fSource->GetDuration(), 0.5);
    fSource->Start();
    std::vector<float> out = Pull(kRate / 2);
    for (std::int64_t f = 0; f < kRate / 2; f += 997)
        ASSERT_EQ(out[std::size_t(2 * f)], RampSample(f, 0)) << f;
    fSource->Stop();

    try {
        Open(server.url("/live"));
        ADD_FAILURE() << "a stream without a length is no file";
    } catch (const EBassAudio& e) {
        EXPECT_TRUE(e.Message().contains(u"no length"_s)) << e.Message().toStdString();
    }
}

TEST_F(FileSourceTest, FileDataPlaysAndReportsItsFirstChange)
{
    Ref<TMemoryFileData> data = Create<TMemoryFileData>(fInstance.get());
    const QByteArray bytes = WavBytes(kRate / 2);
    ASSERT_EQ(data->Append(bytes.constData(), int(bytes.size())), bytes.size());
    Ref<TBassFileDataAudioSource> source = Create<TBassFileDataAudioSource>(fInstance.get(), fItem.get(), data.get());
    source->AddObserver(fRecorder.Handle());
    source->Attach(fSink.get());
    EXPECT_DOUBLE_EQ(source->GetDuration(), 0.5);
    source->Start();
    std::vector<float> out = Pull(kRate / 2);
    for (std::int64_t f = 0; f < kRate / 2; f += 997)
        ASSERT_EQ(out[std::size_t(2 * f)], RampSample(f, 0)) << f;

    for (int i = 0; i < 2; ++i)
        fInstance->GetMessageDispatcher()->PostMessage(source->GetMessageHandle(), data->GetObjectID(),
                                                       MSG_FILEDATA_FILECHANGE, {}, nullptr);
    Settle(*source);
    EXPECT_EQ(fRecorder.Of(MSG_AUDIOSOURCE_CONTENTCHANGE).size(), 1u);
    source->Stop();
}

TEST_F(FileSourceTest, ThePullAllocatesNothing)
{
    // Everything that acts in the pull at once: markers, a loop (at its loop-out, or at the
    // file's end through the mixer), fade-in, envelope, tempo. (A tempo channel that reaches
    // its source's end flushes its stretcher, which allocates: the loop at the file's end is
    // proved without one.)
    struct AllocationCase {
        double loopOut;
        bool pitching;
    };
    for (const AllocationCase c : {AllocationCase {0.6, true}, AllocationCase {0.0, false}}) {
        SCOPED_TRACE(c.loopOut);
        const double loopOut = c.loopOut;
        fInstance.module().SetOptions(c.pitching ? TBassOptions {boPitching} : TBassOptions {});
        fItem = Create<TFileTestItem>(fInstance.get());
        SetCue(ptCueIn, 0.1);
        SetCue(ptFadeIn, 0.2);
        SetCue(ptLoopIn, 0.3);
        SetCue(ptLoopOut, loopOut);
        SetCue(ptOutro, 0.4);
        fItem->SetTempo(10);
        fSource = MakeSource(kRate);
        Ref<TEnvelope> envelope = Create<TEnvelope>(fInstance.get());
        envelope->AddPoint(0.5, -3.0, u""_s);
        fSource->SetVolumeEnvelope(envelope.get());
        fSource->SetOptions({asoLoop});
        fSource->Reset();
        fSource->Start();
        Pull(2 * kRate);  // warmed up: every effect has run, the loop has jumped
        const std::uint64_t before = RealtimeAllocations();
        Pull(3 * kRate);
        EXPECT_EQ(RealtimeAllocations(), before) << "the pull allocated";
        EXPECT_GT(std::abs(Pull(1)[0]), 0.0f) << "still looping";
        fSource->Stop();
        fSource.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// A file another program is still writing

class GrowingFileTest : public FileSourceTest {
protected:
    GrowingFileTest() { fInstance->SetOptions(fInstance->GetOptions() | TGlobalOptions {goHandleGrowingFiles}); }
    // What the source's own timer posts once a second, now.
    void PostFileSizeCheck()
    {
        fInstance->GetMessageDispatcher()->PostMessage(fSource->GetMessageHandle(), fSource->GetObjectID(),
                                                       MSG_AUDIOSOURCE_CHECK_FILESIZE, {}, nullptr);
    }
};

// How the writer keeps the header while it writes.
enum class HeaderStyle { Placeholder, Updated, Maximum };

TEST_F(GrowingFileTest, PlaysToItsRealEnd)
{
    constexpr std::int64_t kChunk = kRate / 4;
    constexpr int kChunks = 8;
    for (HeaderStyle style : {HeaderStyle::Placeholder, HeaderStyle::Updated, HeaderStyle::Maximum}) {
        SCOPED_TRACE(int(style));
        const QString name = Path(u"recording%1.wav"_s.arg(int(style)));
        const auto header = [&](std::int64_t iFrames) {
            switch (style) {
            case HeaderStyle::Placeholder:
                return WavHeader(0);
            case HeaderStyle::Updated:
                return WavHeader(std::uint32_t(iFrames * 8));
            case HeaderStyle::Maximum:
                return WavHeader(0xFFFFFFFFu);
            }
            return QByteArray();
        };
        {
            QFile file(name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(header(kChunk) + Frames(Content::Ramp, 0, kChunk));
        }
        fItem = Create<TFileTestItem>(fInstance.get());
        fItem->SetDuration(0.25);
        const std::size_t eofsBefore = fRecorder.Of(MSG_AUDIOSOURCE_EOF).size();
        fSource = Open(name);
        fSource->Start();

        // The writer adds a chunk each time the player has caught up with it, and when done
        // writes the final header, as a recorder closing its file.
        bool midGrowing = false;
        double midDuration = 0;
        double midWritten = 0;
        std::thread writer([&] {
            QFile file(name);
            if (!file.open(QIODevice::ReadWrite))
                return;
            for (int c = 1; c < kChunks; ++c) {
                // The player waits at the end of what there is, then reads the file afresh.
                WaitUntil([] { return TGrowingFileDecoder::waitingAtTheEnd() > 0; }, std::chrono::seconds(60));
                const std::uint64_t reopens = TGrowingFileDecoder::totalReopens();
                file.seek(file.size());
                file.write(Frames(Content::Ramp, c * kChunk, kChunk));
                file.seek(0);
                file.write(header((c + 1) * kChunk));
                file.flush();
                WaitUntil([&] { return TGrowingFileDecoder::totalReopens() > reopens; }, std::chrono::seconds(60));
                if (c == kChunks / 2) {
                    // A check of the file's size while it is still being written, as the
                    // source's own checks once a second make whenever the writer is slow.
                    PostFileSizeCheck();
                    midGrowing = WaitUntil([&] { return fSource->IsGrowing(); }, std::chrono::seconds(60));
                    midDuration = fItem->GetDuration();
                    midWritten = double((c + 1) * kChunk) / kRate;
                }
            }
            file.seek(0);
            file.write(WavHeader(std::uint32_t(kChunks * kChunk * 8)));
            file.close();
            MakeOld(name);  // the writer finished long ago
        });
        std::vector<float> out;
        while (out.size() < std::size_t(2 * (kChunks + 1) * kChunk)) {
            std::vector<float> block = Pull(480);
            out.insert(out.end(), block.begin(), block.end());
        }
        writer.join();
        for (std::int64_t f = 0; f < kChunks * kChunk; ++f)
            ASSERT_EQ(out[std::size_t(2 * f)], RampSample(f, 0)) << "frame " << f;
        EXPECT_EQ(out[std::size_t(2 * kChunks * kChunk)], 0.0f) << "and no further";
        Dispatch();
        ASSERT_TRUE(WaitUntil([&] { return fRecorder.Of(MSG_AUDIOSOURCE_EOF).size() > eofsBefore; }));

        // The watch: the file differed from what it was at the start, so the source grew and
        // raised the item's duration to what had been written by then...
        EXPECT_TRUE(midGrowing);
        EXPECT_GT(midDuration, 0.25);
        EXPECT_LE(midDuration, midWritten);
        // ...and the next check after the end makes it the real one. The source is growing
        // already, so the check's effect is the only sign that it ran.
        const double real = double(kChunks * kChunk) / kRate;
        PostFileSizeCheck();
        EXPECT_TRUE(WaitUntil([&] { return fItem->GetDuration() == real; }));
        EXPECT_DOUBLE_EQ(fItem->GetDuration(), real);
        fSource.reset();
    }
}

TEST_F(GrowingFileTest, AnAbortEndsAWaitAtTheEnd)
{
    // A writer that seems to be at work for the next minute; the player lets go of the file.
    const QString name = Path(u"fresh.wav"_s);
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(WavHeader(0) + Frames(Content::Ramp, 0, 1000));
    }
    TGrowingFileDecoder decoder(name, 60000);
    std::atomic<bool> done {false};
    std::int64_t total = 0;
    std::thread reader([&] {
        std::vector<float> frames(2 * 4096);
        while (const std::int64_t got = decoder.read(frames.data(), 4096))
            total += got;
        done = true;
    });
    EXPECT_TRUE(WaitUntil([] { return TGrowingFileDecoder::waitingAtTheEnd() > 0; }, std::chrono::seconds(30)));
    EXPECT_FALSE(done.load());
    decoder.abort();
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, std::chrono::seconds(30)));
    reader.join();
    EXPECT_EQ(total, 1000);
}

TEST_F(GrowingFileTest, AFinishedFileIsNotGrowing)
{
    fSource = MakeSource(kRate / 2);
    fSource->Start();
    Pull(kRate);
    Dispatch();
    ASSERT_TRUE(WaitUntil([&] { return !fRecorder.Of(MSG_AUDIOSOURCE_EOF).empty(); }));
    fInstance->GetMessageDispatcher()->PostMessage(fSource->GetMessageHandle(), fSource->GetObjectID(),
                                                   MSG_AUDIOSOURCE_CHECK_FILESIZE, {}, nullptr);
    Settle(*fSource);
    EXPECT_FALSE(fSource->IsGrowing());
    EXPECT_DOUBLE_EQ(fItem->GetDuration(), 0.5);
}

}  // namespace
