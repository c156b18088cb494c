/*
 * Exercises the sound processing plug-ins and their chains, on channels that are pulled live and
 * on whole files. A test plug-in applies simple arithmetic to a known ramp, so the expected output
 * can be computed sample by sample and compared exactly. The fixture builds plug-ins and channels
 * from one test instance; tests attach them, render frames and compare, and since rendering moves
 * the channel on, each check states the frame it starts at. Two tests change a chain while another
 * thread pulls from it. The file tests extend the fixture with an in-memory WAV input and record
 * progress and preprocessing as well.
 */
#include "audio_test_support.h"
#include "../platform/audio/test_engine_support.h"
#include "app/factory/factory.h"
#include "app/syslog/system_log.h"
#include "audio/dsp/bass_dsp_plugin_list.h"
#include "audio/wav/virtual_wav_file.h"
#include "classes/config/config_values.h"
#include "classes/json/document_tree.h"
#include "classes/persist/field_table.h"
#include "classes/persist/progress.h"
#include "platform/audio/engine/channel_sources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using sendalon::audio::ProcessContext;
using sendalon::audio::Processor;
using sendalon::audio::testing::RampDecoder;
using sendalon::audio::testing::RampKind;
using sendalon::audio::testing::RampSample;
using sendalon::audio::testing::Render;

namespace {

// Channel j of what the plug-in sees becomes x * gain + (j + 1) * mark: which channels a
// plug-in got, in which order, and in which order plug-ins ran all show in the result.
float Mark(float iSample, double iGain, double iMark, int iWorkerChannel)
{
    // With sample 0.5, gain 2 and mark 0.25, worker channel 1 gives 0.5 * 2 + 2 * 0.25 = 1.5. The
    // tests call this same function for their expected values, which is why they can compare
    // floats with ==.
    return iSample * float(iGain) + float(iWorkerChannel + 1) * float(iMark);
}

// Gain and mark are const, so the pulling thread can read them without a lock. A new setting
// therefore needs a new processor, not a change to the running one.
class TMarkProcessor final : public Processor {
public:
    TMarkProcessor(double iGain, double iMark) : fGain(iGain), fMark(iMark) { }
    void process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept override
    {
        for (int f = 0; f < iFrames; ++f)
            for (int j = 0; j < iContext.channels; ++j) {
                // Frames are interleaved, and j counts the channels handed to the worker. With a
                // channel selection that index differs from the channel's place in the stream.
                float& sample = ioFrames[f * iContext.channels + j];
                sample = Mark(sample, fGain, fMark, j);
            }
    }

private:
    const double fGain;
    const double fMark;
};

// What the preprocessing plug-ins saw, by their tag: the largest sample of the whole file.
std::map<QString, float>& PreprocessedPeaks()
{
    // The results live outside the plug-in because a file chain runs copies of its plug-ins, which
    // a test cannot reach. The map outlasts a single test, so the fixture clears it.
    static std::map<QString, float> peaks;
    return peaks;
}

// The plug-in under test serves both stream and file chains. Its settings are persistent fields,
// so tests set them by name and a chain can store and rebuild it.
class TTestMarkPlugin : public TBaseBassDSPPlugin, public virtual IStreamDSPPlugin, public virtual IFileDSPPlugin {
    SENDALON_CLASS(TTestMarkPlugin, TBaseBassDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TestMark").Description("Test mark").Add(PersistentFields<TTestMarkPlugin>());
    }
    static void DeclareFields(TFieldDecl<TTestMarkPlugin>& f)
    {
        // The defaults repeat the member initialisers below; keep the two in step. Gain 1 with
        // mark 0 passes samples through unchanged.
        f.Float(&TTestMarkPlugin::fGain, "Gain", 1);
        f.Float(&TTestMarkPlugin::fMark, "Mark", 0);
        f.OnOff(&TTestMarkPlugin::fFailAttach, "FailAttach", false);
        f.OnOff(&TTestMarkPlugin::fNeedsPreprocessing, "NeedsPreprocessing", false);
        f.String(&TTestMarkPlugin::fTag, "Tag", "");
    }
    explicit TTestMarkPlugin(IInstanceData* iInstance) : TBaseBassDSPPlugin(iInstance) { }

    // Changes the processing while it runs.
    void SetGain(double iGain)
    {
        // Setting fGain alone would not be heard, because the running processor holds its own
        // copy. Reattach has a processor built from the new value, inside the update scope that
        // also covers the field change.
        TUpdateScope update(*this);
        fGain = iGain;
        Reattach();
    }

    TDSPPluginCapabilities GetCapabilities() override
    {
        // Adds to the base's capabilities instead of replacing them, and only when the field asks
        // for it, so one class can stand for both kinds of plug-in in a file chain.
        TDSPPluginCapabilities result = TBaseBassDSPPlugin::GetCapabilities();
        if (ReadField(fNeedsPreprocessing))
            result.Include(SendalonTypes::pcNeedsPreprocessing);
        return result;
    }
    void Preprocess(const TAudioChannel& iChannel, IProgressIndicator*) override
    {
        // Room for 4096 frames of all channels: 8192 floats for stereo. The loop below ends when a
        // read delivers 0 frames.
        std::vector<float> block(4096 * std::size_t(iChannel->format().channels));
        float peak = 0;
        while (const std::int64_t frames = iChannel->read(block.data(), 4096))
            for (std::int64_t i = 0; i < frames * iChannel->format().channels; ++i)
                peak = std::max(peak, std::abs(block[std::size_t(i)]));
        // Stored only after the channel has been read to its end, so an entry means the whole
        // input was seen. A second plug-in with the same tag would overwrite it.
        PreprocessedPeaks()[ReadField(fTag)] = peak;
    }

protected:
    ~TTestMarkPlugin() override = default;
    void DoAttachWorkerStream() override
    {
        // Throws before a processor exists, so a refused attach has nothing of its own to remove.
        if (fFailAttach)
            throw Exception(u"refused"_s);
        // The processor takes the field values as they are now. The plug-in keeps a reference
        // because it needs the pointer again to remove it.
        fProcessor = std::make_shared<TMarkProcessor>(fGain, fMark);
        AddWorkerProcessor(fProcessor);
    }
    void DoDetachWorkerStream() override
    {
        // Removal goes by address and has to come before the reset, after which get() would return
        // null.
        RemoveWorkerProcessor(fProcessor.get());
        fProcessor.reset();
    }

private:
    double fGain = 1;
    double fMark = 0;
    bool fFailAttach = false;
    bool fNeedsPreprocessing = false;
    QString fTag;
    // Set while the worker stream is attached, null otherwise.
    std::shared_ptr<Processor> fProcessor;
};

// A progress indicator that remembers what was asked of it.
class TRecordingProgress final : public TInterfacedObject,
                                 public virtual IProgressIndicator,
                                 public virtual IProgressIndicatorAccess,
                                 public virtual ISimpleProgressIndicatorAccess {
public:
    std::vector<std::int64_t> Counts;  // StartProgressWithCount
    std::vector<std::int64_t> SimpleMaxima;  // StartSimpleProgress
    // -1 tells an indicator whose position was not set from one that was set to 0.
    std::int64_t LastPosition = -1;
    std::vector<Ref<TRecordingProgress>> Children;

    // Each Start method hands back this same object, so whatever is reported through the returned
    // interface lands in the one recorder the test holds.
    Ref<IProgressIndicatorAccess> StartProgress() override { return Ref<IProgressIndicatorAccess>(this); }
    Ref<IProgressIndicatorAccess> StartProgressWithCount(std::int64_t iCount, TProgressRateMode) override
    {
        Counts.push_back(iCount);
        return Ref<IProgressIndicatorAccess>(this);
    }
    Ref<IProgressIndicatorAccess> StartProgressWithItems(IStrings*) override
    {
        return Ref<IProgressIndicatorAccess>(this);
    }
    Ref<ISimpleProgressIndicatorAccess> StartSimpleProgress(std::int64_t iMax, TProgressRateMode) override
    {
        SimpleMaxima.push_back(iMax);
        return Ref<ISimpleProgressIndicatorAccess>(this);
    }
    Ref<IProgressIndicator> CreateProgressIndicator(const QString&, bool, TAutoClose) override
    {
        // The child is kept here as well as returned, so a test can still read it after the
        // processing has let go of it. Children stand in the order they were asked for.
        Children.push_back(Ref<TRecordingProgress>(new TRecordingProgress));
        return Ref<IProgressIndicator>(Children.back().get());
    }
    // Answers a question with abort, so a failing step ends the processing and does not go round
    // in retries.
    TAbortRetryIgnore QueryAbortRetryIgnore(const QString&) override { return ariAbort; }
    void SetResult(const QString&) override { }
    void SetError(const QString&) override { }
    void SetCurrentItem(const QString&) override { }
    void SetPosition(std::int64_t iValue) override { LastPosition = iValue; }
    void StepIt() override { }
};

// The defaults describe a plug-in that changes nothing: gain 1, no mark, and an empty selection,
// which stands for all channels.
struct TMarkSettings {
    double gain = 1;
    double mark = 0;
    QString channels;
};

// Holds the instance, registers the test plug-in with its factory and supplies the plug-ins,
// channels and checks the tests are built from.
class AudioModelDsp : public ::testing::Test {
protected:
    static constexpr int kRate = 48000;

    AudioModelDsp()
    {
        IFactory* factory = FactoryOf(instance.get());
        // Registered under both interfaces, since the tests use the class in stream chains and in
        // file chains.
        factory->RegisterClass(IID_IStreamDSPPlugin, CreateAdapter(TTestMarkPlugin::ClassInfo()).get(), 0);
        factory->RegisterClass(IID_IFileDSPPlugin, CreateAdapter(TTestMarkPlugin::ClassInfo()).get(), 0);
        // The peaks are static, so an entry left by an earlier test in the same process could
        // otherwise satisfy a later one.
        PreprocessedPeaks().clear();
    }

    // The plug-in comes back detached and not active. To hear it, a test activates and attaches it
    // or adds it to a chain, which activates it.
    Ref<TTestMarkPlugin> NewPlugin(const TMarkSettings& iSettings)
    {
        Ref<TTestMarkPlugin> plugin = Create<TTestMarkPlugin>(instance.get());
        // Groups the three settings into one update. The scope closes as the function returns.
        TUpdateScope update(*plugin);
        plugin->SetField(u"Gain"_s, iSettings.gain);
        plugin->SetField(u"Mark"_s, iSettings.mark);
        plugin->SetChannels(iSettings.channels);
        return plugin;
    }

    // A stereo ramp, decoded in the pull.
    TAudioChannel NewChannel(std::int64_t iFrames = 48000, RampKind iKind = RampKind::Ramp)
    {
        // The default of 48000 frames is one second at kRate. A test that renders more in total
        // has to ask for a longer channel.
        return instance.engine().createDecodeChannel(std::make_unique<RampDecoder>(kRate, 2, iFrames, iKind));
    }

    // Renders iFrames frames of a channel made by NewChannel and checks every sample against
    // iExpected(frame, channel, input sample).
    template <class F>
    void ExpectRender(const TAudioChannel& iChannel, std::int64_t iFirstFrame, std::int64_t iFrames, F iExpected,
                      const char* iWhat)
    {
        // Rendering consumes the channel, so iFirstFrame has to equal the frames pulled so far:
        // after two renders of 960 the next check starts at 1920. A wrong start shows up as wrong
        // samples.
        const std::vector<float> out = Render(*iChannel, iFrames);
        ASSERT_EQ(std::int64_t(out.size()), iFrames * 2) << iWhat;
        // Stops the flood when everything is off. The limit is tested once per frame, so a report
        // can hold four entries if the last frame is wrong on both channels.
        int wrong = 0;
        for (std::int64_t f = 0; f < iFrames && wrong < 3; ++f)
            for (int c = 0; c < 2; ++c) {
                const std::int64_t frame = iFirstFrame + f;
                const float expected = iExpected(frame, c, RampSample(frame, c));
                // Exact comparison is intended: expected values go through the same float
                // operations as the processing, so a rounding difference means that other
                // arithmetic ran.
                if (out[std::size_t(f * 2 + c)] != expected) {
                    ADD_FAILURE() << iWhat << ": frame " << frame << " channel " << c << " is "
                                  << out[std::size_t(f * 2 + c)] << ", expected " << expected;
                    ++wrong;
                }
            }
    }

    // The error messages only, in the order the log returns them. The log belongs to the whole
    // instance, so callers filter for the texts they mean.
    QStringList ErrorLog()
    {
        QStringList texts;
        Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(instance->GetSystemLog());
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            if (entry.LogLevel == lcError)
                texts << entry.LogMessage;
        return texts;
    }

    audiotest::TAudioTestInstance instance;
};

// ---------------------------------------------------------------------------------------------
// The plug-in base

TEST_F(AudioModelDsp, ChannelsSelectWhatThePluginSeesAndWhereItGoesBack)
{
    struct Case {
        const char* channels;
        std::vector<int> targets;  // 0-based, in the worker's order
        int workerChannels;
    };
    // Selections are 1-based and their order counts. "3,1" on stereo keeps only channel 1, as
    // there is no third, and "2 1" hands the right channel to the worker first. If nothing valid
    // remains, the plug-in sees both channels and the target list stays empty.
    const Case cases[] = {
        {"", {}, 2}, {"2", {1}, 1}, {"3,1", {0}, 1}, {"2 1", {1, 0}, 2}, {"0, -1, x, 7", {}, 2},
    };
    for (const Case& c : cases) {
        TAudioChannel channel = NewChannel();
        Ref<TTestMarkPlugin> plugin = NewPlugin({1, 0.25, QString::fromLatin1(c.channels)});
        plugin->SetActive(true);
        plugin->Attach(channel, 0);
        ASSERT_TRUE(plugin->IsTurnedOn()) << c.channels;
        EXPECT_EQ(plugin->GetTargetChannels(), c.targets) << c.channels;
        EXPECT_EQ(plugin->GetWorkerChannelCount(), c.workerChannels) << c.channels;
        ExpectRender(
            channel, 0, 4800,
            [&](std::int64_t, int ch, float in) {
                if (c.targets.empty())
                    return Mark(in, 1, 0.25, ch);
                // The mark depends on the worker's channel, not the stream's. For "2 1" the left
                // channel is at j = 1 and gains 2 * 0.25 = 0.5, while the right one is at j = 0
                // and gains 0.25.
                for (std::size_t j = 0; j < c.targets.size(); ++j)
                    if (c.targets[j] == ch)
                        return Mark(in, 1, 0.25, int(j));
                // A channel that was not selected has to come out untouched.
                return in;
            },
            c.channels);
        plugin->Detach();
    }
}

// A plug-in is turned on only while it is attached, active and enabled. The steps take these
// conditions away and give them back on one channel, 960 frames at a time, so each check continues
// where the last one stopped.
TEST_F(AudioModelDsp, ARunningPluginFollowsItsSwitchesAndSettings)
{
    TAudioChannel channel = NewChannel();
    Ref<TTestMarkPlugin> plugin = NewPlugin({2, 0, {}});
    plugin->Attach(channel, -3);  // attached, not active: not running
    EXPECT_FALSE(plugin->IsTurnedOn());
    ExpectRender(
        channel, 0, 960, [](std::int64_t, int, float in) { return in; }, "inactive");

    plugin->SetActive(true);
    EXPECT_TRUE(plugin->IsTurnedOn());
    EXPECT_EQ(plugin->GetAttachedPriority(), -3);
    ExpectRender(
        channel, 960, 960, [](std::int64_t, int ch, float in) { return Mark(in, 2, 0, ch); }, "running");

    plugin->SetEnabled(false);
    EXPECT_FALSE(plugin->IsTurnedOn());
    ExpectRender(
        channel, 1920, 960, [](std::int64_t, int, float in) { return in; }, "disabled");

    plugin->SetEnabled(true);
    EXPECT_TRUE(plugin->IsTurnedOn());
    // Disabling stops the processing but keeps the channel and priority, so enabling needs no new
    // Attach.
    EXPECT_EQ(plugin->GetAttachedChannel(), channel);
    EXPECT_EQ(plugin->GetAttachedPriority(), -3);
    ExpectRender(
        channel, 2880, 960, [](std::int64_t, int ch, float in) { return Mark(in, 2, 0, ch); }, "enabled again");

    plugin->SetGain(3);  // rebuilt in place
    ExpectRender(
        channel, 3840, 960, [](std::int64_t, int ch, float in) { return Mark(in, 3, 0, ch); }, "new gain");

    plugin->SetChannels(u"2"_s);  // a running plug-in restarts with the new selection
    EXPECT_EQ(plugin->GetTargetChannels(), std::vector<int> {1});
    // The worker now has a single channel, so the right one is its channel 0; the left one
    // bypasses the plug-in.
    ExpectRender(
        channel, 4800, 960, [](std::int64_t, int ch, float in) { return ch == 1 ? Mark(in, 3, 0, 0) : in; },
        "right only");

    plugin->Detach();
    // Still active and enabled, but without a channel it cannot be running.
    EXPECT_FALSE(plugin->IsTurnedOn());
    EXPECT_FALSE(plugin->GetAttachedChannel());
    ExpectRender(
        channel, 5760, 960, [](std::int64_t, int, float in) { return in; }, "detached");
}

TEST_F(AudioModelDsp, MetersMeasureBeforeAndAfterThePluginAtItsPriority)
{
    TAudioChannel channel = NewChannel(48000, RampKind::Constant);  // every sample 1.0
    Ref<TTestMarkPlugin> plugin = NewPlugin({0.5, 0, {}});
    // Meters exist only while the plug-in is installed on a channel; before that both getters
    // return null.
    EXPECT_FALSE(plugin->GetLevelBefore());  // detached
    EXPECT_FALSE(plugin->GetLevelAfter());
    plugin->SetActive(true);
    plugin->Attach(channel, 0);

    auto levels = [](const Ref<ILevelInfo>& iMeter) {
        std::vector<float> levels;
        iMeter->GetLevels(levels);
        return levels;
    };
    Ref<ILevelInfo> before = plugin->GetLevelBefore();
    Ref<ILevelInfo> after = plugin->GetLevelAfter();
    ASSERT_TRUE(before && after);
    // The meters measure what is pulled through them, so a render has to come before reading the
    // levels.
    Render(*channel, 4800);
    EXPECT_EQ(levels(before), (std::vector<float> {1.0f, 1.0f}));
    EXPECT_EQ(levels(after), (std::vector<float> {0.5f, 0.5f}));

    // Moved behind another processor at priority -5 that halves again: the new meters follow.
    auto halve = channel->addDsp(
        [](float* io, int frames, const ProcessContext& ctx, float*) {
            for (int i = 0; i < frames * ctx.channels; ++i)
                io[i] *= 0.5f;
        },
        -5);
    // Attaching again to the same channel moves the plug-in without a Detach. Higher priorities
    // run first, so -5 now comes before -10 and the plug-in receives 0.5 where it had received
    // 1.0.
    plugin->Attach(channel, -10);
    EXPECT_EQ(plugin->GetAttachedPriority(), -10);
    EXPECT_TRUE(plugin->IsTurnedOn());
    // Both meters are fetched again, because the move gave the plug-in new ones.
    before = plugin->GetLevelBefore();
    after = plugin->GetLevelAfter();
    Render(*channel, 4800);
    EXPECT_EQ(levels(before), (std::vector<float> {0.5f, 0.5f}));
    EXPECT_EQ(levels(after), (std::vector<float> {0.25f, 0.25f}));
    // Two renders of 4800 put the channel at frame 9600. The input is constant, so the expected
    // value needs no frame: 1.0 * 0.5 * 0.5.
    ExpectRender(
        channel, 9600, 480, [](std::int64_t, int, float) { return 0.25f; }, "moved");
    channel->removeProcessor(halve.get());
}

TEST_F(AudioModelDsp, APluginThatFailsToInstallLeavesNothingBehind)
{
    TAudioChannel channel = NewChannel();
    Ref<TTestMarkPlugin> plugin = NewPlugin({2, 0, {}});
    plugin->SetField(u"FailAttach"_s, true);
    plugin->SetActive(true);
    // A single plug-in passes the failure on to its caller; a chain logs it instead and carries
    // on.
    EXPECT_THROW(plugin->Attach(channel, 0), Exception);
    EXPECT_FALSE(plugin->IsTurnedOn());
    // The channel has to stay usable and play the plain ramp, as if no attach had been tried.
    ExpectRender(
        channel, 0, 960, [](std::int64_t, int, float in) { return in; }, "failed plug-in");
}

TEST_F(AudioModelDsp, SelectedChannelsAreProcessedWithoutAllocatingInThePull)
{
    // Long enough for the 480 and 48000 frames pulled below, so the end of the stream stays out of
    // the measurement.
    TAudioChannel channel = NewChannel(96000);
    Ref<TTestMarkPlugin> plugin = NewPlugin({1, 0.5, u"2 1"_s});
    plugin->SetActive(true);
    plugin->Attach(channel, 0);
    Render(*channel, 480);  // the decoder's first block
    const std::uint64_t before = sendalon::audio::testing::RealtimeAllocations();
    // With "2 1" the worker's order is reversed, hence 1 - ch: left gets 2 * 0.5 = 1.0 added,
    // right gets 0.5. Checking the samples shows that the selection really ran while allocations
    // were counted.
    ExpectRender(
        channel, 480, 48000, [](std::int64_t, int ch, float in) { return Mark(in, 1, 0.5, 1 - ch); }, "swapped");
    EXPECT_EQ(sendalon::audio::testing::RealtimeAllocations(), before);
}

// ---------------------------------------------------------------------------------------------
// Chains

TEST_F(AudioModelDsp, AChainGivesPrioritiesByPlaceAndRunsInListOrder)
{
    TAudioChannel channel = NewChannel();
    Ref<TBassStreamDSPPluginList> chain = Create<TBassStreamDSPPluginList>(instance.get(), false);
    Ref<TTestMarkPlugin> a = NewPlugin({2, 0, {}});
    Ref<TTestMarkPlugin> b = NewPlugin({1, 0.125, {}});
    // Gain 1 and mark 0 make c inaudible. It is there to show how a third place is numbered, and
    // the expected samples below leave it out.
    Ref<TTestMarkPlugin> c = NewPlugin({1, 0, u"1"_s});
    for (auto* p : {a.get(), b.get(), c.get()})
        chain->Add(p);
    EXPECT_TRUE(a->GetActive());  // the chain is active
    EXPECT_FALSE(a->IsTurnedOn());  // and detached
    EXPECT_FALSE(chain->GetLevelBefore());
    EXPECT_FALSE(chain->GetLevelAfter());

    chain->Attach(channel);
    // The first place gets priority 0 and each later one 3 less. As higher priorities run first,
    // list order becomes processing order.
    EXPECT_EQ(a->GetAttachedPriority(), 0);
    EXPECT_EQ(b->GetAttachedPriority(), -3);
    EXPECT_EQ(c->GetAttachedPriority(), -6);
    ExpectRender(
        channel, 0, 960, [](std::int64_t, int ch, float in) { return Mark(Mark(in, 2, 0, ch), 1, 0.125, ch); }, "a, b");

    // On the left channel an input of 0.5 gave 0.5 * 2 + 0.125 = 1.125 in the old order; now it
    // gives (0.5 + 0.125) * 2 = 1.25.
    chain->Move(1, 0);  // b before a: the order changes the result
    EXPECT_EQ(b->GetAttachedPriority(), 0);
    EXPECT_EQ(a->GetAttachedPriority(), -3);
    EXPECT_EQ(c->GetAttachedPriority(), -6);
    ExpectRender(
        channel, 960, 960, [](std::int64_t, int ch, float in) { return Mark(Mark(in, 1, 0.125, ch), 2, 0, ch); },
        "b, a");

    // The list was b, a, c; taking the last to the front makes it c, b, a, and all three
    // priorities follow.
    chain->Move(2, 0);
    EXPECT_EQ(c->GetAttachedPriority(), 0);
    EXPECT_EQ(b->GetAttachedPriority(), -3);
    EXPECT_EQ(a->GetAttachedPriority(), -6);

    chain->Delete(0);  // c leaves: deactivated, detached; the others move up
    EXPECT_FALSE(c->GetActive());
    EXPECT_FALSE(c->GetAttachedChannel());
    EXPECT_EQ(b->GetAttachedPriority(), 0);
    EXPECT_EQ(a->GetAttachedPriority(), -3);

    // A disabled plug-in keeps its place and priority.
    b->SetEnabled(false);
    // Only a's gain is left in the output: b is skipped while it stays in the list.
    ExpectRender(
        channel, 1920, 960, [](std::int64_t, int ch, float in) { return Mark(in, 2, 0, ch); }, "b disabled");
    b->SetEnabled(true);
    EXPECT_EQ(b->GetAttachedPriority(), 0);
    ExpectRender(
        channel, 2880, 960, [](std::int64_t, int ch, float in) { return Mark(Mark(in, 1, 0.125, ch), 2, 0, ch); },
        "b enabled");

    chain->Detach();
    EXPECT_FALSE(a->GetAttachedChannel());
    EXPECT_FALSE(b->GetAttachedChannel());
    ExpectRender(
        channel, 3840, 960, [](std::int64_t, int, float in) { return in; }, "chain detached");
    // The list survives a Detach, so attaching it again restores both plug-ins in their order
    // without adding them anew.
    chain->Attach(channel);
    EXPECT_TRUE(a->IsTurnedOn() && b->IsTurnedOn());
    ExpectRender(
        channel, 4800, 960, [](std::int64_t, int ch, float in) { return Mark(Mark(in, 1, 0.125, ch), 2, 0, ch); },
        "attached again");
}

// Two plug-ins halve a constant 1.0, giving 0.5 and then 0.25. The chain's meters must show the
// two ends; a 0.5 in either would mean that it sits between the plug-ins.
TEST_F(AudioModelDsp, AChainsMetersStandAheadOfAndBehindEveryPlugin)
{
    TAudioChannel channel = NewChannel(48000, RampKind::Constant);
    Ref<TBassStreamDSPPluginList> chain = Create<TBassStreamDSPPluginList>(instance.get(), false);
    chain->Add(NewPlugin({0.5, 0, {}}).get());
    chain->Add(NewPlugin({0.5, 0, {}}).get());
    chain->Attach(channel);
    Ref<ILevelInfo> before = chain->GetLevelBefore();
    Ref<ILevelInfo> after = chain->GetLevelAfter();
    Render(*channel, 4800);
    std::vector<float> levels;
    before->GetLevels(levels);
    EXPECT_EQ(levels, (std::vector<float> {1.0f, 1.0f}));
    after->GetLevels(levels);
    EXPECT_EQ(levels, (std::vector<float> {0.25f, 0.25f}));
}

TEST_F(AudioModelDsp, APluginThatFailsIsLoggedAndTheOthersStillRun)
{
    TAudioChannel channel = NewChannel();
    Ref<TBassStreamDSPPluginList> chain = Create<TBassStreamDSPPluginList>(instance.get(), false);
    // A gain of 4 would be plain in the samples if this plug-in ran after all.
    Ref<TTestMarkPlugin> failing = NewPlugin({4, 0, {}});
    failing->SetField(u"FailAttach"_s, true);
    chain->Add(NewPlugin({2, 0, {}}).get());
    chain->Add(failing.get());
    chain->Add(NewPlugin({1, 0.125, {}}).get());
    // Only the chain's own errors count: the instance's other workers may log theirs meanwhile.
    const auto pluginErrors = [this] { return ErrorLog().filter(u"sound processing plugin"_s); };
    // Compared as a difference, since the log may already hold such messages.
    const qsizetype errorsBefore = pluginErrors().size();
    chain->Attach(channel);
    const QStringList errors = pluginErrors();
    // Has to be an ASSERT: the next line reads the last message, which an empty list does not
    // have.
    ASSERT_EQ(errors.size(), errorsBefore + 1) << ErrorLog().join(u'\n').toStdString();
    // The text joins the description from DeclareClass and the message thrown by
    // DoAttachWorkerStream.
    EXPECT_EQ(errors.last(), u"Error initializing sound processing plugin Test mark: refused"_s);
    EXPECT_FALSE(failing->IsTurnedOn());
    ExpectRender(
        channel, 0, 960, [](std::int64_t, int ch, float in) { return Mark(Mark(in, 2, 0, ch), 1, 0.125, ch); },
        "two of three");

    // Another plug-in's change reaches the list later, as a message: the failing plug-in is
    // neither tried nor logged again for it, and the chain plays on as it was.
    Ref<TTestMarkPlugin> first = QueryRef<TTestMarkPlugin>(chain->GetStreamDSPPlugin(0));
    ASSERT_TRUE(first);
    // Taken before the change, so that the wait below can tell the list has handled the message by
    // its update state moving on.
    const int listState = chain->GetUpdateState();
    first->SetField(u"Gain"_s, 2.0);  // the same value the plug-in runs with: only the message counts
    first->ForceChange();
    // The message arrives at no fixed time, so the test polls every 2 ms and gives up after 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (chain->GetUpdateState() == listState && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_NE(chain->GetUpdateState(), listState) << "the plug-in's change never reached the list";
    // Still just one more error than before the attach: a second attempt at the failing plug-in
    // would have logged another.
    EXPECT_EQ(pluginErrors().size(), errorsBefore + 1) << ErrorLog().join(u'\n').toStdString();
    ExpectRender(
        channel, 960, 960, [](std::int64_t, int ch, float in) { return Mark(Mark(in, 2, 0, ch), 1, 0.125, ch); },
        "after another plug-in's change");
}

TEST_F(AudioModelDsp, AChainIsStoredAsSectionsAndRebuiltFromThem)
{
    Ref<TBassStreamDSPPluginList> chain = Create<TBassStreamDSPPluginList>(instance.get(), false);
    chain->Add(NewPlugin({2, 0, u"2"_s}).get());
    chain->Add(NewPlugin({1, 0.125, {}}).get());
    // Disabled before the sections are taken, so the test also shows that this state is stored.
    chain->GetStreamDSPPlugin(1)->SetEnabled(false);
    Ref<IConfigValuesList> config = chain->GetConfig();

    // As a device loads its chain: its own lock shared, the sections, then its channel.
    Ref<TBassStreamDSPPluginList> loaded = Create<TBassStreamDSPPluginList>(instance.get(), false);
    Ref<IMutex> deviceLock = NewMutex();
    loaded->SetSharedLock(deviceLock);
    loaded->SetConfig(config.get());
    ASSERT_EQ(loaded->GetCount(), 2);
    EXPECT_EQ(loaded->GetStreamDSPPlugin(0)->GetObjectClassID(), u"TestMark"_s);
    EXPECT_TRUE(loaded->GetDSPPlugin(0)->GetEnabled());
    EXPECT_FALSE(loaded->GetDSPPlugin(1)->GetEnabled());
    // The channel selection is read from the concrete class, and the cast also confirms that the
    // rebuilt object is one.
    EXPECT_EQ(dynamic_cast<TTestMarkPlugin*>(loaded->GetDSPPlugin(0).get())->GetChannels(), u"2"_s);

    TAudioChannel channel = NewChannel();
    loaded->Attach(channel);
    // Only the first plug-in is heard, on the right channel as its worker channel 0. The second
    // was loaded disabled, so its 0.125 must not appear.
    ExpectRender(
        channel, 0, 960, [](std::int64_t, int ch, float in) { return ch == 1 ? Mark(in, 2, 0, 0) : in; }, "loaded");
    EXPECT_EQ(loaded->GetSectionPrefix(), u"StreamDSPPlugin"_s);
    loaded->Detach();
}

TEST_F(AudioModelDsp, SwitchingAndRebuildingWhileAnotherThreadPullsNeverTearsABlock)
{
    // An endless ramp pulled on a thread of its own, as a device would.
    TAudioChannel channel = NewChannel(std::int64_t(1) << 40);
    Ref<TBassStreamDSPPluginList> chain = Create<TBassStreamDSPPluginList>(instance.get(), false);
    Ref<TTestMarkPlugin> plugin = NewPlugin({2, 0, {}});
    chain->Add(plugin.get());
    chain->Attach(channel);

    // The flag and counters are atomics because the test thread and the puller share them while
    // both run.
    std::atomic<bool> stop {false};
    std::atomic<std::int64_t> frames {0};
    std::atomic<int> torn {0};
    std::thread puller([&] {
        std::vector<float> block(480 * 2);
        // Counts the frames taken from the channel so far, which tells which ramp value each
        // output frame came from.
        std::int64_t frame = 0;
        while (!stop.load()) {
            const std::int64_t n = channel->read(block.data(), 480);
            for (std::int64_t f = 0; f < n; ++f, ++frame) {
                const float l = block[std::size_t(f * 2)], r = block[std::size_t(f * 2 + 1)];
                bool fits = false;
                // Left and right have to fit the same gain. A frame with one channel at gain 2 and
                // the other at 4 counts as torn.
                for (float gain : {1.0f, 2.0f, 4.0f})  // unprocessed, or one of the two gains
                    fits = fits || (l == RampSample(frame, 0) * gain && r == RampSample(frame, 1) * gain);
                if (!fits)
                    torn.fetch_add(1);
            }
            frames.store(frame);
        }
    });
    // Waits until 480 more frames have gone through, so that the puller meets each state before
    // the next change. The number of yields is limited, so a stalled puller cannot hang the test.
    auto pulledOn = [&](std::int64_t iFrom) {
        for (int i = 0; i < 200000 && frames.load() < iFrom + 480; ++i)
            std::this_thread::yield();
    };
    for (int round = 0; round < 50; ++round) {
        pulledOn(frames.load());
        plugin->SetEnabled(false);
        pulledOn(frames.load());
        plugin->SetEnabled(true);
        // Even rounds set 4 and odd ones 2. The plug-in starts at 2, so each round, the first
        // included, really changes the gain.
        plugin->SetGain(round % 2 ? 2 : 4);
        pulledOn(frames.load());
        // Between these two calls the channel plays unprocessed, which the check accepts as gain
        // 1.
        chain->Detach();
        chain->Attach(channel);
    }
    stop = true;
    // The puller has to be finished before the totals are read and before its local variables go
    // out of scope.
    puller.join();
    // Without any frames pulled, the check for torn ones would pass and prove nothing.
    EXPECT_GT(frames.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    chain->Detach();
}

// A chain that is re-ordered while a device pulls: every block runs the whole chain in the old
// order or in the new one, never one with a plug-in missing (the output limiter gone for a
// block) or half re-ordered. The three plug-ins are told apart by what they do: every order
// of them gives another result, and a block without one of them another again.
TEST_F(AudioModelDsp, ReorderingAChainWhileAnotherThreadPullsRunsEveryBlockInOneWholeOrder)
{
    TAudioChannel channel = NewChannel(std::int64_t(1) << 40);
    Ref<TBassStreamDSPPluginList> chain = Create<TBassStreamDSPPluginList>(instance.get(), false);
    // On the left channel an input of 0.5 gives 4.125 in the starting order, 3.375 with the last
    // plug-in moved to the front and 4.0 after one more turn. Without the third plug-in the
    // starting order would give only 1.375.
    const TMarkSettings settings[] = {{2, 0.25, {}}, {1, 0.125, {}}, {3, 0, {}}};
    std::vector<Ref<TTestMarkPlugin>> plugins;
    for (const TMarkSettings& setting : settings) {
        plugins.push_back(NewPlugin(setting));
        chain->Add(plugins.back().get());
    }
    chain->Attach(channel);
    // The chain turns round by one place each time: these are the orders a block may run.
    const std::vector<std::vector<int>> rotations = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
    // Computes what the chain should give by applying the plug-ins' arithmetic in the given order.
    // It reads only constant data, so the puller can call it without a lock.
    auto run = [&](const std::vector<int>& iOrder, float iInput, int iChannel) {
        float value = iInput;
        for (int index : iOrder)
            value = Mark(value, settings[index].gain, settings[index].mark, iChannel);
        return value;
    };

    std::atomic<bool> stop {false};
    std::atomic<std::int64_t> frames {0};
    std::atomic<int> broken {0};
    std::thread puller([&] {
        // Short blocks of 64 frames give the moves many block boundaries to fall between.
        std::vector<float> block(64 * 2);
        std::int64_t frame = 0;
        while (!stop.load()) {
            const std::int64_t n = channel->read(block.data(), 64);
            for (std::int64_t f = 0; f < n; ++f, ++frame) {
                bool whole = false;
                // Both channels of a frame must match under one and the same order. Unlike in the
                // test before, the unprocessed input is not accepted, since the chain stays
                // attached throughout.
                for (const auto& order : rotations)
                    whole = whole || (block[std::size_t(f * 2)] == run(order, RampSample(frame, 0), 0) &&
                                      block[std::size_t(f * 2 + 1)] == run(order, RampSample(frame, 1), 1));
                if (!whole)
                    broken.fetch_add(1);
            }
            frames.store(frame);
        }
    });
    // Lets at least one more block through before the next move, so that moves do not pile up
    // unseen. The 10 s limit keeps a stalled puller from blocking the test.
    auto pulledOn = [&] {
        const std::int64_t from = frames.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (frames.load() < from + 64 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    for (int round = 0; round < 300; ++round) {
        pulledOn();
        // Takes the last plug-in to the front: 0 1 2 becomes 2 0 1, then 1 2 0, then 0 1 2 again.
        // Three moves make a full turn, so 300 moves end at the starting order.
        chain->Move(2, 0);
    }
    stop = true;
    puller.join();
    EXPECT_GT(frames.load(), 0);
    EXPECT_EQ(broken.load(), 0) << "frames processed by a chain that was not whole";
    // After 300 turns the chain stands as it started.
    EXPECT_EQ(plugins[0]->GetAttachedPriority(), 0);
    EXPECT_EQ(plugins[1]->GetAttachedPriority(), -3);
    EXPECT_EQ(plugins[2]->GetAttachedPriority(), -6);
    chain->Detach();
}

// ---------------------------------------------------------------------------------------------
// Files

class AudioModelDspFile : public AudioModelDsp {
protected:
    // At 8 bytes per stereo frame this makes 800000 bytes, six full blocks of 131072 and a rest,
    // so a pass also has to handle a last block that is not full.
    static constexpr std::int64_t kFrames = 100000;  // several blocks of 128 KiB

    AudioModelDspFile()
    {
        samples = Create<TMemoryFileData>(instance.get());
        std::vector<float> frames;
        for (std::int64_t f = 0; f < kFrames; ++f)
            for (int c = 0; c < 2; ++c)
                frames.push_back(RampSample(f, c));
        samples->Append(frames.data(), int(frames.size() * sizeof(float)));
        // Presents the raw floats as a WAV file without writing one to disk; it reads from the
        // samples object filled above.
        input = Create<TVirtualWAVFile>(instance.get(), kRate, 2, sfFloat, samples.get());
        chain = Create<TBassFileDSPPluginList>(instance.get(), true);
    }

    Ref<TTestMarkPlugin> AddPlugin(const TMarkSettings& iSettings, bool iNeedsPreprocessing = false,
                                   const QString& iTag = {})
    {
        Ref<TTestMarkPlugin> plugin = NewPlugin(iSettings);
        plugin->SetField(u"NeedsPreprocessing"_s, iNeedsPreprocessing);
        plugin->SetField(u"Tag"_s, iTag);
        // The plug-in is fully set up before it joins the chain. The returned reference lets a
        // test go on changing or inspecting it.
        chain->Add(plugin.get());
        return plugin;
    }

    // The float samples of a processed file.
    std::vector<float> Samples(const Ref<IFileData>& iFile)
    {
        auto* wav = dynamic_cast<TVirtualWAVFile*>(iFile.get());
        EXPECT_TRUE(wav);
        // An ASSERT cannot be used in a function that returns a value. The empty result makes the
        // size check in ExpectSamples fail instead of a null pointer being used here.
        if (!wav)
            return {};
        EXPECT_EQ(wav->GetSampleRate(), kRate);
        EXPECT_EQ(wav->GetChannelCount(), 2);
        EXPECT_EQ(wav->GetSampleFormat(), sfFloat);
        Ref<IFileData> data = wav->GetSampleData();
        std::vector<float> out(std::size_t(data->GetSize()) / sizeof(float));
        data->Read(0, out.data(), int(out.size() * sizeof(float)));
        return out;
    }

    template <class F>
    void ExpectSamples(const std::vector<float>& iSamples, F iExpected)
    {
        // Also guards the indexing below: a result that was cut short ends the check here.
        ASSERT_EQ(std::int64_t(iSamples.size()), kFrames * 2);
        int wrong = 0;
        for (std::int64_t f = 0; f < kFrames && wrong < 3; ++f)
            for (int c = 0; c < 2; ++c)
                if (iSamples[std::size_t(f * 2 + c)] != iExpected(c, RampSample(f, c))) {
                    ADD_FAILURE() << "frame " << f << " channel " << c << " is " << iSamples[std::size_t(f * 2 + c)]
                                  << ", expected " << iExpected(c, RampSample(f, c));
                    ++wrong;
                }
    }

    Ref<TMemoryFileData> samples;
    Ref<TVirtualWAVFile> input;
    Ref<TBassFileDSPPluginList> chain;
};

TEST_F(AudioModelDspFile, WithoutAnEnabledPluginTheInputComesBack)
{
    // Compared by address: with nothing to do, the chain has to return the input object itself and
    // not a processed copy. A disabled plug-in counts as nothing to do.
    EXPECT_EQ(chain->ProcessFile(input.get(), nullptr).get(), static_cast<IFileData*>(input.get()));
    AddPlugin({2, 0, {}})->SetEnabled(false);
    EXPECT_EQ(chain->ProcessFile(input.get(), nullptr).get(), static_cast<IFileData*>(input.get()));
}

TEST_F(AudioModelDspFile, OnePassReportsItsBytesToTheGivenIndicator)
{
    Ref<TTestMarkPlugin> a = AddPlugin({2, 0, {}});
    AddPlugin({1, 0.125, u"2"_s});
    Ref<TRecordingProgress> progress(new TRecordingProgress);
    const Ref<IFileData> result = chain->ProcessFile(input.get(), progress.get());
    // The second plug-in sees only the right channel, as its worker channel 0, so 0.125 is added
    // there and the left is just doubled.
    ExpectSamples(Samples(result), [](int ch, float in) {
        return ch == 1 ? Mark(Mark(in, 2, 0, ch), 1, 0.125, 0) : Mark(in, 2, 0, ch);
    });
    // A single pass is not split into counted steps. It reports straight to the caller's
    // indicator, with a maximum of 100000 * 8 = 800000 bytes, and has to end exactly there.
    EXPECT_TRUE(progress->Counts.empty());
    EXPECT_EQ(progress->SimpleMaxima, std::vector<std::int64_t> {kFrames * 8});
    EXPECT_EQ(progress->LastPosition, kFrames * 8);
    EXPECT_TRUE(progress->Children.empty());
    // The chain's own plug-ins were not used: copies ran.
    EXPECT_FALSE(a->GetAttachedChannel());
}

TEST_F(AudioModelDspFile, APluginThatNeedsPreprocessingStartsAPassThatSeesTheOneBefore)
{
    AddPlugin({2, 0, {}});  // A
    // N has to see the finished output of A, so the chain cannot run all plug-ins in one go: A
    // gets a pass, N preprocesses its result, then N and B share the second pass.
    AddPlugin({0.5, 0, {}}, true, u"N"_s);  // N
    AddPlugin({1, 0.125, {}});  // B
    AddPlugin({8, 0, {}})->SetEnabled(false);  // skipped
    Ref<TRecordingProgress> progress(new TRecordingProgress);
    const Ref<IFileData> result = chain->ProcessFile(input.get(), progress.get());

    // N saw A's output: the ramp's largest magnitude (0.5 + a hair, right channel) doubled.
    float inputPeak = 0;
    // The peak is searched over the same frames the input file holds, so it is the value N should
    // have found before A's doubling.
    for (std::int64_t f = 0; f < kFrames; ++f)
        for (int c = 0; c < 2; ++c)
            inputPeak = std::max(inputPeak, std::abs(RampSample(f, c)));
    ASSERT_EQ(PreprocessedPeaks().count(u"N"_s), 1u);
    // Doubling a float is exact here, so equality holds. A peak without the factor 2 would mean
    // that N was shown the original input.
    EXPECT_EQ(PreprocessedPeaks()[u"N"_s], inputPeak * 2.0f);

    ExpectSamples(Samples(result),
                  [](int ch, float in) { return Mark(Mark(Mark(in, 2, 0, ch), 0.5, 0, ch), 1, 0.125, ch); });
    // Two passes and one preprocessing counted; a sub-progress for each of the three steps:
    // the first pass, N's preprocessing, the second pass.
    EXPECT_EQ(progress->Counts, std::vector<std::int64_t> {3});
    EXPECT_TRUE(progress->SimpleMaxima.empty());
    ASSERT_EQ(progress->Children.size(), 3u);
    // Children 0 and 2 are the passes, and each covers the whole file by itself.
    for (int pass : {0, 2}) {
        EXPECT_EQ(progress->Children[std::size_t(pass)]->SimpleMaxima, std::vector<std::int64_t> {kFrames * 8});
        EXPECT_EQ(progress->Children[std::size_t(pass)]->LastPosition, kFrames * 8);
    }
    // The test plug-in ignores the indicator handed to Preprocess, so this child exists but
    // records nothing.
    EXPECT_TRUE(progress->Children[1]->SimpleMaxima.empty());
}

// Sample data whose reads fail from some offset on, as a file on a lost network share would.
class TFailingData : public TMemoryFileData {
    SENDALON_CLASS(TFailingData, TMemoryFileData)
public:
    using TMemoryFileData::TMemoryFileData;
    // Negative means that reads do not fail. The test fills the data first and sets the offset
    // afterwards.
    std::int64_t FailFrom = -1;
    int Read(std::int64_t iOffset, void* iBuffer, int iCount) override
    {
        // A read fails if any part of it lies beyond the offset. With 400000, reading 4 bytes at
        // 399996 still succeeds and 5 bytes there throw.
        if (FailFrom >= 0 && iOffset + iCount > FailFrom)
            throw EFileDataError(u"the share is gone"_s);
        return TMemoryFileData::Read(iOffset, iBuffer, iCount);
    }
};

TEST_F(AudioModelDspFile, AReadThatFailsDuringAPassEndsItWithAnError)
{
    AddPlugin({2, 0, {}});
    Ref<TFailingData> failing = Create<TFailingData>(instance.get());
    std::vector<std::uint8_t> bytes(std::size_t(samples->GetSize()));
    samples->Read(0, bytes.data(), int(bytes.size()));
    failing->Append(bytes.data(), int(bytes.size()));
    // The data is 800000 bytes long, so the pass is well under way when the failure comes.
    failing->FailFrom = 400000;  // half-way
    Ref<TVirtualWAVFile> broken = Create<TVirtualWAVFile>(instance.get(), kRate, 2, sfFloat, failing.get());
    try {
        chain->ProcessFile(broken.get(), nullptr);
        ADD_FAILURE() << "a broken read went unnoticed";
    } catch (const EBassAudio& e) {
        EXPECT_TRUE(e.Message().startsWith(u"Decoder::read: "_s)) << e.Message().toStdString();
    }
    // The chain's plug-ins are untouched and it can process the next file.
    const Ref<IFileData> result = chain->ProcessFile(input.get(), nullptr);
    // The same chain gives a complete, correct result right after the failed run.
    ExpectSamples(Samples(result), [](int ch, float in) { return Mark(in, 2, 0, ch); });
}

TEST_F(AudioModelDspFile, AnInputThatCannotBeDecodedFails)
{
    // An enabled plug-in is needed here: without one the chain would hand the input back and not
    // try to decode it.
    AddPlugin({2, 0, {}});
    Ref<TMemoryFileData> garbage = Create<TMemoryFileData>(instance.get());
    const std::vector<std::uint8_t> bytes(5000, 0x5A);
    garbage->Append(bytes.data(), int(bytes.size()));
    EXPECT_THROW(chain->ProcessFile(garbage.get(), nullptr), Exception);
}

}  // namespace
