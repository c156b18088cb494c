// The logical record device over a physical input the test feeds: channel ranges of the client
// streams, counted use of the input, levels of the range, and the file recorder's bytes and
// duration. Time is the frames the test delivers; nothing waits for a clock but the recorder
// thread, whose idle wait is what one test measures.
#include "app/filedata/file_data.h"
#include "audio/dsp/bass_dsp_plugin_list.h"
#include "audio/input/bass_record_device.h"

#include "audio_input_test_support.h"
#include "audio_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using sendalon::audio::StreamFormat;

namespace {

// Drives logical record devices over a physical input that delivers only the frames a test hands
// it, so what was heard, metered or recorded can be checked sample by sample. A test makes an
// input, one or more logical devices on it, and then a use: a client stream, a plain AcquireDevice
// or a file recorder. The first use starts the input and the last release stops it, so each test
// must give back what it took before it checks that the input has stopped. Streams are made before
// the frames meant for them are delivered. The file recorder pulls on its own thread, which is why
// only its tests wait or run with a longer split buffer.
constexpr int kRate = 48000;

// Polls iDone until it holds or a generous bound passes: for the recorder's own thread.
bool WaitUntil(const std::function<bool()>& iDone, std::chrono::milliseconds iLimit = std::chrono::seconds(20))
{
    // The steady clock does not jump when the system time is set, so the limit holds.
    const auto end = std::chrono::steady_clock::now() + iLimit;
    while (!iDone()) {
        // The limit is checked only after iDone has failed, so the condition is tried at least
        // once even with a limit of zero. Running out returns false and leaves the failure to the
        // caller.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class RecordDeviceTest : public ::testing::Test {
protected:
    // The engine takes its options when the instance is made, so a derived fixture that needs
    // others has to pass them in here. The default lets googletest make the plain fixture without
    // arguments.
    explicit RecordDeviceTest(sendalon::audio::EngineOptions iOptions = audiotest::OfflineEngineOptions())
        : fInstance({}, iOptions)
    { }

    // Returns the concrete test type, because the tests need its deliver calls and its counts of
    // starts, stops and uses.
    Ref<audiotest::TTestRecordInput> input(int iChannels)
    {
        return Ref<audiotest::TTestRecordInput>(
            new audiotest::TTestRecordInput(fInstance.engine(), StreamFormat {kRate, iChannels}));
    }
    // Covers iCount channels from iOffset on, as one region. The range is not checked against the
    // input here, so a test can make a device whose channels the input lacks and see it refused on
    // first use.
    Ref<TBassRecordDevice> device(IRecordDeviceAccess* iInput, int iOffset, int iCount, bool iSlave = true)
    {
        return Create<TBassRecordDevice>(fInstance.get(), Ref<IRecordDeviceAccess>(iInput), iOffset, iCount, 1, iSlave,
                                         u"TEST"_s, u"TEST:%1/%2"_s.arg(iOffset).arg(iCount), u"Test input"_s,
                                         QString(), DEVICE_SORTORDER_NATIVE);
    }
    // Channel c of every frame carries c / 10.
    static std::vector<float> channelValues(int iChannels, float iExtra = 0.0f)
    {
        std::vector<float> values;
        // With iExtra 0.05, channel 3 carries 3 / 10 + 0.05 = 0.35.
        for (int c = 0; c < iChannels; ++c)
            values.push_back(float(c) / 10.0f + iExtra);
        return values;
    }

    audiotest::TAudioTestInstance fInstance;
};

}  // namespace

TEST_F(RecordDeviceTest, ClientStreamsCarryTheDevicesChannelRange)
{
    struct Case {
        int parentChannels;
        int offset;
        int count;
        bool slave;
    };
    const Case cases[] = {
        {4, 2, 2, true},  // channels 3 and 4 of four
        {4, 0, 4, true},  // the whole input
        {8, 3, 1, false},  // a client that pulls the input itself
        {2, 0, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.count << " of " << c.parentChannels
                                        << (c.slave ? ", slave" : ""));
        Ref<audiotest::TTestRecordInput> physical = input(c.parentChannels);
        Ref<TBassRecordDevice> logical = device(physical.get(), c.offset, c.count, c.slave);
        // The client comes before the frames, since a slave client gets only what is delivered
        // after its creation.
        TAudioChannel client = logical->CreateClientStream();
        ASSERT_TRUE(client);
        ASSERT_EQ(client->format().channels, c.count);
        EXPECT_EQ(client->format().sampleRate, kRate);

        physical->deliverConstant(channelValues(c.parentChannels), 480);
        // Filled with -1, a value no channel carries, so a sample that read() left untouched shows
        // up.
        std::vector<float> frames(480 * std::size_t(c.count), -1.0f);
        // read() counts frames, not samples: 480 frames fill 480 times c.count floats.
        ASSERT_EQ(client->read(frames.data(), 480), 480);
        // The step of 479 visits just the first and the last frame, 0 and 479. In the first case,
        // client channel 1 is input channel 2 + 1 = 3 and must read 0.3.
        for (std::size_t f = 0; f < 480; f += 479) {
            for (int channel = 0; channel < c.count; ++channel)
                EXPECT_FLOAT_EQ(frames[f * std::size_t(c.count) + std::size_t(channel)],
                                float(c.offset + channel) / 10.0f)
                    << "frame " << f << ", channel " << channel;
        }
        logical->FreeClientStream(client);
    }
}

TEST_F(RecordDeviceTest, ASlaveClientMadeWhileTheInputIsSilentWaitsForTheNextBlock)
{
    Ref<audiotest::TTestRecordInput> physical = input(2);
    Ref<TBassRecordDevice> logical = device(physical.get(), 0, 2);
    // A use without a stream: it starts the input, so the block below passes while no client
    // exists.
    logical->AcquireDevice();  // the input runs, and delivers a block before the client comes
    physical->deliverConstant({0.5f, 0.5f}, 480);

    TAudioChannel client = logical->CreateClientStream();
    // Room for 960 frames, twice one block, so the count returned by read() shows how much there
    // was and is not cut off by the buffer.
    std::vector<float> frames(960 * 2);
    EXPECT_EQ(client->read(frames.data(), 960), 0) << "a new slave client read data from before its creation";
    physical->deliverConstant({0.25f, -0.25f}, 480);
    ASSERT_EQ(client->read(frames.data(), 960), 480);
    EXPECT_FLOAT_EQ(frames[0], 0.25f);
    // Index 959 is 479 * 2 + 1, the right channel of the last frame.
    EXPECT_FLOAT_EQ(frames[959], -0.25f);
    logical->FreeClientStream(client);
    // AcquireDevice counted a use of its own beside the client's, so it has to be given back
    // separately.
    logical->ReleaseDevice();
}

TEST_F(RecordDeviceTest, ClientStreamsHoldThePhysicalInputOpenUntilTheLastIsFreed)
{
    Ref<audiotest::TTestRecordInput> physical = input(2);
    Ref<TBassRecordDevice> logical = device(physical.get(), 0, 2);
    Ref<TBassRecordDevice> other = device(physical.get(), 0, 2);
    TAudioChannel first = logical->CreateClientStream();
    TAudioChannel second = logical->CreateClientStream();
    // Two clients, but one start: the second finds the input already running.
    EXPECT_EQ(physical->starts(), 1);
    EXPECT_EQ(physical->uses(), 1) << "the logical input counts its clients itself";
    EXPECT_EQ(logical->GetUseCount(), 2);

    // A stream the device did not hand out (another device's), and a null one, change nothing.
    TAudioChannel foreign = other->CreateClientStream();
    logical->FreeClientStream(foreign);
    logical->FreeClientStream(nullptr);
    EXPECT_EQ(logical->GetUseCount(), 2);
    // Must be freed before the checks on the input below; as long as the other device holds its
    // use, the input would keep running whatever this one does.
    other->FreeClientStream(foreign);

    logical->FreeClientStream(first);
    logical->FreeClientStream(first);  // twice: the second time it is unknown
    EXPECT_TRUE(physical->running());
    EXPECT_EQ(logical->GetUseCount(), 1);
    logical->FreeClientStream(second);
    EXPECT_FALSE(physical->running());
    // The release by the other device did not stop the input, because this device still held it.
    // Only the last release did.
    EXPECT_EQ(physical->stops(), 1);
    EXPECT_EQ(logical->GetUseCount(), 0);
}

TEST_F(RecordDeviceTest, FailuresLeaveNoUseCounted)
{
    Ref<audiotest::TTestRecordInput> physical = input(4);
    Ref<TBassRecordDevice> logical = device(physical.get(), 0, 2);
    // Arms a single failure, so the start after it succeeds.
    physical->failNextStart();
    EXPECT_THROW(logical->CreateClientStream(), sendalon::audio::DeviceError);
    // The failed start must take back the use it had begun to count. Otherwise the device would
    // seem open, and the next use would not start the input.
    EXPECT_EQ(logical->GetUseCount(), 0);
    EXPECT_FALSE(physical->running());
    logical->AcquireDevice();  // the next use asks the input again
    // Only the start that succeeded is counted, not the failed one.
    EXPECT_EQ(physical->starts(), 1);
    logical->ReleaseDevice();
    EXPECT_EQ(logical->GetUseCount(), 0);

    // A range beyond the input's channels: the split is refused and the input stopped again.
    Ref<TBassRecordDevice> beyond = device(physical.get(), 2, 4);
    try {
        beyond->CreateClientStream();
        ADD_FAILURE() << "a stream of channels the input does not have";
    } catch (const EBassAudio& e) {
        // Compares just the beginning, which names the step that refused: channels 2 to 5 were
        // asked of an input that has 0 to 3.
        EXPECT_TRUE(e.Message().startsWith(u"createSplitChannel: "_s)) << e.Message().toStdString();
    }
    EXPECT_EQ(beyond->GetUseCount(), 0);
    EXPECT_FALSE(physical->running());
    // Equal counts show that no start was left without its stop.
    EXPECT_EQ(physical->starts(), physical->stops());

    // Regions of unequal width are refused when the device is made.
    EXPECT_THROW(Create<TBassRecordDevice>(fInstance.get(), Ref<IRecordDeviceAccess>(physical.get()), 0, 3, 2, true,
                                           u"TEST"_s, u"TEST:odd"_s, u"Odd"_s, QString(), DEVICE_SORTORDER_NATIVE),
                 Exception);
}

TEST_F(RecordDeviceTest, SampleRateAndFormatAreKnownOnlyWhileTheDeviceIsInUse)
{
    Ref<audiotest::TTestRecordInput> physical = input(2);
    Ref<TBassRecordDevice> logical = device(physical.get(), 0, 2);
    // Run both before the first use and after the release, so a value remembered from the time in
    // use would be noticed. The sample rate is tried by hand because the message is checked too.
    const auto expectNotOpen = [&](const char* iWhen) {
        SCOPED_TRACE(iWhen);
        try {
            logical->GetSamplerate();
            ADD_FAILURE() << "a sample rate of a closed device";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Device is not open"_s);
        }
        EXPECT_THROW(logical->GetSampleFormat(), Exception);
    };
    expectNotOpen("before");
    // The channel count comes from the range the device was made with, so it is known while the
    // device is closed.
    EXPECT_EQ(logical->GetChannelCount(), 2);
    logical->AcquireDevice();
    EXPECT_EQ(logical->GetSamplerate(), kRate);
    EXPECT_EQ(logical->GetSampleFormat(), TSampleFormat::sfFloat);
    logical->ReleaseDevice();
    expectNotOpen("after");
}

TEST_F(RecordDeviceTest, TheDSPChainWorksOnTheWholeInputWhileTheDeviceIsInUse)
{
    Ref<audiotest::TTestRecordInput> physical = input(4);
    Ref<TBassRecordDevice> logical = device(physical.get(), 2, 2);
    // A plain pointer, held across the whole test: it relies on the device keeping the same plugin
    // list while it opens and closes.
    auto* chain = dynamic_cast<TBaseBassDSPPluginList*>(logical->GetDSPPlugins().get());
    ASSERT_NE(chain, nullptr);
    EXPECT_FALSE(chain->GetChannel());
    TAudioChannel client = logical->CreateClientStream();
    ASSERT_TRUE(chain->GetChannel());
    // Plugins therefore see all four channels of the input, not just the two of this device's
    // range.
    EXPECT_EQ(chain->GetChannel(), physical->channel()) << "the chain is not on the input's own channel";
    EXPECT_EQ(chain->GetChannel()->format().channels, 4);
    logical->FreeClientStream(client);
    EXPECT_FALSE(chain->GetChannel()) << "the chain stayed on the channel of a stopped input";
}

TEST_F(RecordDeviceTest, LevelsAreThoseOfTheDevicesChannelRange)
{
    Ref<audiotest::TTestRecordInput> physical = input(8);
    Ref<TBassRecordDevice> range = device(physical.get(), 2, 2);
    Ref<TBassRecordDevice> whole = device(physical.get(), 0, 8);
    // Starts with one stale level, so an empty result proves that the call clears what the caller
    // passed in.
    std::vector<float> levels {1.0f};
    range->GetLevelInfo()->GetLevels(levels);
    EXPECT_TRUE(levels.empty()) << "levels of a device nobody uses";

    range->AcquireDevice();
    whole->AcquireDevice();
    // Two meter windows of 10 ms; channel c peaks at c / 10 + 0.05.
    physical->deliverConstant(channelValues(8, 0.05f), 960);
    range->GetLevels(levels);
    ASSERT_EQ(levels.size(), 2u);
    // Index 0 of the range is input channel 2, hence 2 / 10 + 0.05 = 0.25. Without the offset it
    // would read 0.05.
    EXPECT_FLOAT_EQ(levels[0], 0.25f);
    EXPECT_FLOAT_EQ(levels[1], 0.35f);
    whole->GetLevels(levels);
    ASSERT_EQ(levels.size(), 8u);
    EXPECT_FLOAT_EQ(levels[7], 0.75f);
    whole->ReleaseDevice();
    range->ReleaseDevice();
    // After the release the levels must be gone again, not stay at the last peaks.
    range->GetLevels(levels);
    EXPECT_TRUE(levels.empty());
}

namespace {

// A split buffer longer than the recording, so a recorder thread that is late on a loaded
// machine still finds every frame the test delivered at once.
sendalon::audio::EngineOptions LongSplitBufferOptions()
{
    sendalon::audio::EngineOptions options = audiotest::OfflineEngineOptions();
    // Eight seconds against the five that the recording test delivers leave three seconds of room.
    options.splitBufferMs = 8000;
    return options;
}

// Differs from its base only in the split buffer, which matters here because the reader is a
// thread of its own and not the test.
class FileRecorderTest : public RecordDeviceTest {
protected:
    FileRecorderTest() : RecordDeviceTest(LongSplitBufferOptions()) { }
};

}  // namespace

TEST_F(FileRecorderTest, RecordsEveryDeliveredFrameAndCountsBytesAndSeconds)
{
    Ref<audiotest::TTestRecordInput> physical = input(2);
    Ref<TBassRecordDevice> logical = device(physical.get(), 0, 2);
    Ref<IWritableFileData> file(Create<TMemoryFileData>(fInstance.get()).get());
    Ref<IFileDataRecorder> recorder = logical->RecordToFileData(file.get());
    EXPECT_EQ(recorder->GetSamplerate(), kRate);
    EXPECT_EQ(recorder->GetChannelCount(), 2);
    EXPECT_EQ(recorder->GetSampleFormat(), TSampleFormat::sfFloat);
    // 48000 frames of 2 channels with 4 bytes each make 384000 bytes per second.
    EXPECT_EQ(dynamic_cast<TBassFileDataRecorder*>(recorder.get())->GetBytesPerSecond(), kRate * 8);
    // The recorder takes its frames through a client stream, which counts as one use of the
    // device.
    EXPECT_EQ(logical->GetUseCount(), 1);

    // Five seconds in blocks of 10 ms, as an input delivers them; every sample distinct.
    constexpr int kBlocks = 500;
    constexpr int kBlockFrames = 480;
    std::vector<float> block(kBlockFrames * 2);
    for (int b = 0; b < kBlocks; ++b) {
        // The value is the sample's index in the whole recording divided by 480000, so a lost,
        // doubled or swapped block shows at its first sample.
        for (int i = 0; i < kBlockFrames * 2; ++i)
            block[std::size_t(i)] = float(b * kBlockFrames * 2 + i) / float(kBlocks * kBlockFrames * 2);
        // The blocks follow each other without a pause, so the recorder thread can fall almost the
        // whole recording behind.
        physical->deliver(block);
    }
    // 500 blocks of 480 frames with 8 bytes each make 1920000 bytes, which at 384000 bytes per
    // second is the 5.0 s expected below.
    constexpr std::int64_t kBytes = std::int64_t(kBlocks) * kBlockFrames * 8;
    // Waits for at least the full size; the exact comparison after it then catches bytes written
    // beyond it.
    ASSERT_TRUE(WaitUntil([&] { return recorder->GetBytesWritten() >= kBytes; }))
        << recorder->GetBytesWritten() << " bytes recorded";
    EXPECT_EQ(recorder->GetBytesWritten(), kBytes);
    EXPECT_DOUBLE_EQ(recorder->GetDuration(), 5.0);
    ASSERT_EQ(file->GetSize(), kBytes);
    std::vector<float> recorded(std::size_t(kBytes) / sizeof(float));
    ASSERT_EQ(file->Read(0, recorded.data(), int(kBytes)), int(kBytes));
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        // Exact comparison is right here: the same division of the same whole numbers made the
        // sample, and they are small enough for a float to hold exactly.
        if (recorded[i] != float(i) / float(recorded.size())) {
            ADD_FAILURE() << "sample " << i << " is " << recorded[i];
            // Stops at the first wrong sample, since one shift would otherwise report up to 480000
            // failures.
            break;
        }
    }

    // Drops the only reference, so the recorder must have ended and freed its stream by the time
    // this returns; the checks below do not wait.
    recorder.reset();
    EXPECT_EQ(logical->GetUseCount(), 0) << "the recorder kept its client stream";
    EXPECT_FALSE(physical->running());
}

TEST_F(FileRecorderTest, AnIdleRecorderWaitsInsteadOfSpinningAndEndsAtOnce)
{
    Ref<audiotest::TTestRecordInput> physical = input(2);
    Ref<TBassRecordDevice> logical = device(physical.get(), 0, 2);
    Ref<IWritableFileData> file(Create<TMemoryFileData>(fInstance.get()).get());
    Ref<IFileDataRecorder> recorder = logical->RecordToFileData(file.get());
    auto* pulling = dynamic_cast<TBassFileDataRecorder*>(recorder.get());

    // The one measurement on the clock: how often the thread looks at a stream without data.
    // A slow machine only makes it look less often; a spinning thread looks thousands of times.
    const auto start = std::chrono::steady_clock::now();
    // The thread has been running since the recorder was made, so only the difference between two
    // readings counts. The clock is read before the first and after the second, so elapsed covers
    // the whole span.
    const std::int64_t roundsBefore = pulling->GetPullRounds();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::int64_t rounds = pulling->GetPullRounds() - roundsBefore;
    const auto elapsed
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Uses the time that really passed, since the sleep may last longer than 200 ms. The 2 allows
    // for rounds at the edges of the span: a wait of 10 ms would permit 22 rounds in 200 ms.
    EXPECT_LE(rounds, elapsed / std::int64_t(TBassFileDataRecorder::IDLE_WAIT_MS) + 2)
        << rounds << " reads in " << elapsed << " ms";
    EXPECT_EQ(recorder->GetBytesWritten(), 0);

    const auto stopping = std::chrono::steady_clock::now();
    recorder.reset();
    // Ending the recorder includes ending its thread, which may be in its idle wait at that
    // moment. The two seconds leave room for a slow machine and still catch a thread that does not
    // end.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
    EXPECT_EQ(logical->GetUseCount(), 0);
}
