// The silent devices keep time by a clock; every test drives a manual clock, so the frame
// counts are exact and nothing waits for real time.
#include "platform/audio/devices/silent_device.h"

#include "test_device_support.h"
#include "../../test_support.h"

#include <gtest/gtest.h>

using namespace sendalon::audio;
using namespace std::chrono_literals;

namespace {

// The counters sit behind shared pointers, so that however often the callback is copied, each copy
// counts into the same two numbers the test reads.
struct CountingRender {
    std::shared_ptr<std::atomic<std::int64_t>> frames = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<std::atomic<int>> largest = std::make_shared<std::atomic<int>>(0);

    RenderCallback callback() const
    {
        return [frames = frames, largest = largest](float* oBuffer, int iFrames) {
            // Load and store are two separate steps, which is enough for a maximum as long as one
            // thread at a time pulls.
            if (iFrames > largest->load())
                largest->store(iFrames);
            oBuffer[0] = 0.0f;
            frames->fetch_add(iFrames);
        };
    }
};

// Without its own thread the device moves when the test calls pump(), so each pull happens at a
// chosen clock reading.
SilentDeviceOptions Manual()
{
    SilentDeviceOptions options;
    options.ownThread = false;
    return options;
}

DeviceConfig Config(int iRate, int iPeriod = 480)
{
    DeviceConfig config;
    config.sampleRate = iRate;
    config.periodFrames = iPeriod;
    return config;
}

}  // namespace

class SilentClockRates : public ::testing::TestWithParam<int> {};

TEST_P(SilentClockRates, PullsExactlyRateTimesSecondsInPeriodSizedCalls)
{
    const int rate = GetParam();
    auto clock = std::make_shared<ManualDeviceClock>();
    SilentOutputDevice device(clock, Manual());
    CountingRender render;
    device.open(Config(rate, 441), render.callback());
    device.start();
    // 3 s in steps of 7 ms: steps that do not fall on whole frames must not lose or add any.
    for (int step = 0; step < 3000 / 7; ++step) {
        clock->advance(7ms);
        device.pump();
    }
    // The 428 steps of 7 ms make 2996 ms, so 4 ms remain. At 44100 Hz a step is 308.7 frames:
    // cutting each to 308 would have lost about 300 frames by here, so the device has to carry the
    // fractions along.
    clock->advance(3000ms - (3000 / 7) * 7ms);
    device.pump();
    EXPECT_EQ(device.framesPlayed(), std::int64_t(rate) * 3);
    EXPECT_EQ(render.frames->load(), std::int64_t(rate) * 3);
    EXPECT_LE(render.largest->load(), device.config().periodFrames);
    EXPECT_EQ(device.underruns(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, SilentClockRates, ::testing::Values(8000, 22050, 44100, 48000, 96000));

TEST(SilentOutputDevice, CatchesUpAfterAStallByAtMostOneStepAtATime)
{
    auto clock = std::make_shared<ManualDeviceClock>();
    SilentOutputDevice device(clock, Manual());  // 500 ms steps at most
    CountingRender render;
    device.open(Config(44100), render.callback());
    device.start();

    // After this pump the position stands at 0.5 s while the clock reads 2.0 s: 500 ms at 44100 Hz
    // are 22050 frames, and the rest stays owed.
    clock->advance(2000ms);  // the pull thread was held up for 2 s
    EXPECT_EQ(device.pump(), 22050);
    // Each later step of 100 ms gains 400 ms on the clock until the position has caught up.
    std::vector<std::int64_t> steps;
    for (int i = 0; i < 5; ++i) {
        clock->advance(100ms);
        steps.push_back(device.pump());
    }
    // The clock reads 2.1, 2.2 and 2.3 s while the position goes to 1.0, 1.5 and 2.0 s in full
    // steps. At 2.4 s just 0.4 s is owed, 17640 frames, and at 2.5 s the usual 0.1 s, 4410.
    const std::vector<std::int64_t> expected{22050, 22050, 22050, 17640, 4410};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(device.framesPlayed(), 44100 * 25 / 10);
}

TEST(SilentOutputDevice, PullsNothingWhileStoppedAndRestartsFromTheClockOfTheStart)
{
    auto clock = std::make_shared<ManualDeviceClock>();
    SilentOutputDevice device(clock, Manual());
    CountingRender render;
    device.open(Config(48000), render.callback());
    // Time passes on a device that is open but not started, so the 4800 frames below show that
    // start() takes the clock's reading as its zero.
    clock->advance(1s);
    EXPECT_EQ(device.pump(), 0) << "pulled before start";
    device.start();
    clock->advance(100ms);
    EXPECT_EQ(device.pump(), 4800);
    device.stop();
    clock->advance(5s);
    EXPECT_EQ(device.pump(), 0) << "pulled after stop";
    device.start();
    clock->advance(100ms);
    EXPECT_EQ(device.pump(), 4800) << "the stopped time must not come out as a burst";
    EXPECT_EQ(device.framesPlayed(), 9600);
}

TEST(SilentOutputDevice, ACallbackThatThrowsCostsAnUnderrunNotTheClock)
{
    auto clock = std::make_shared<ManualDeviceClock>();
    SilentOutputDevice device(clock, Manual());
    int calls = 0;
    device.open(Config(48000), [&](float*, int) {
        if (++calls == 2)
            throw std::runtime_error("engine fault");
    });
    device.start();
    clock->advance(50ms);  // five periods of 480
    // The exception from the second call stays inside pump(): its period still counts as played,
    // and the three periods after it are requested as usual.
    EXPECT_EQ(device.pump(), 2400);
    EXPECT_EQ(device.underruns(), 1);
    EXPECT_EQ(calls, 5);
}

TEST(SilentOutputDevice, ItsThreadFollowsTheClockAndStopsWhenAsked)
{
    auto clock = std::make_shared<ManualDeviceClock>();
    SilentDeviceOptions options;
    options.updateIntervalMs = 1;
    SilentOutputDevice device(clock, options);
    CountingRender render;
    device.open(Config(48000), render.callback());
    device.start();
    clock->advance(1s);
    // The device's thread follows the clock in its own time, so the test waits for the count. The
    // exact comparison comes after stop(), when no pull can still be under way.
    ASSERT_TRUE(devtest::WaitFor([&] { return device.framesPlayed() >= 48000; }));
    device.stop();
    // The clock stood still at 1 s: the thread may not have pulled a frame beyond it.
    EXPECT_EQ(device.framesPlayed(), 48000);
    EXPECT_EQ(render.frames->load(), 48000);
    clock->advance(1s);
    EXPECT_EQ(device.pump(), 0);
}

TEST(SilentInputDevice, RecordsSilenceAtTheClocksPace)
{
    auto clock = std::make_shared<ManualDeviceClock>();
    SilentInputDevice device(clock, Manual());
    std::int64_t frames = 0;
    bool allZero = true;
    device.open(Config(44100), [&](const float* iBuffer, int iFrames) {
        // Two samples per frame: Config() leaves the channel count at its default, and this loop
        // relies on that being stereo.
        for (int i = 0; i < iFrames * 2; ++i)
            allZero = allZero && iBuffer[i] == 0.0f;
        frames += iFrames;
    });
    device.start();
    for (int i = 0; i < 20; ++i) {
        clock->advance(100ms);
        device.pump();
    }
    EXPECT_EQ(frames, 88200);
    EXPECT_EQ(device.framesCaptured(), 88200);
    EXPECT_TRUE(allZero);
}

TEST(SilentOutputDevice, RefusesConfigurationsNoDeviceCouldPlay)
{
    struct Case {
        const char* what;
        std::function<void(DeviceConfig&)> spoil;
        const char* message;
    };
    const Case cases[] = {
        {"no channels", [](DeviceConfig& c) { c.channels = 0; }, "channels"},
        {"too many channels", [](DeviceConfig& c) { c.channels = 65; }, "channels"},
        {"no rate", [](DeviceConfig& c) { c.sampleRate = 0; }, "sample rate"},
        {"negative rate", [](DeviceConfig& c) { c.sampleRate = -44100; }, "sample rate"},
        {"no period", [](DeviceConfig& c) { c.periodFrames = 0; }, "period"},
        {"negative buffer", [](DeviceConfig& c) { c.bufferFrames = -1; }, "buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SilentOutputDevice device(std::make_shared<ManualDeviceClock>(), Manual());
        DeviceConfig config;
        // Each case spoils one field of a default configuration, so the message can be tied to
        // that field. The device is made anew in each round, so an earlier refusal can't influence
        // the next.
        c.spoil(config);
        try {
            device.open(config, [](float*, int) {});
            ADD_FAILURE() << "opened";
        } catch (const DeviceError& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.message))) << e.what();
        }
    }
    SilentOutputDevice unopened(std::make_shared<ManualDeviceClock>(), Manual());
    // start() without open() throws and leaves the device unopened. The call after it brings a
    // good configuration, so what is refused there is the null callback.
    EXPECT_THROW(unopened.start(), DeviceError);
    EXPECT_THROW(unopened.open(Config(48000), nullptr), DeviceError);
}
