// The PulseAudio backend against the test server of scripts/services/pulseaudio.sh: the tone
// must come out of a null sink's monitor at the level it was played, recorded both by parec and
// by our own input; devices come and go with pactl.
#include "platform/audio/devices/device_notices.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/devices/pulse_device.h"

#include "test_device_support.h"
#include "../../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>

#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace sendalon::audio;
using namespace sendalon::audio::devtest;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;

class PulseDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SENDALON_REQUIRE_SERVICE("SENDALON_TEST_PULSE_SERVER", fServer);
        fSavedSettings = GetDeviceBackendSettings();
        DeviceBackendSettings settings = fSavedSettings;
        settings.pulseServer = fServer;
        // The program's few seconds for a sound server that does not answer are for a station;
        // the first connection of a sanitised build on a busy test machine can take longer, and
        // none of these tests is about a server that does not answer.
        settings.connectTimeoutMs = 30000;
        SetDeviceBackendSettings(settings);
        // A sink of this process only, so tests running beside it cannot add to what it records.
        fSink = QStringLiteral("sendalon_dev_%1").arg(QCoreApplication::applicationPid());
        if (sSinkModule.isEmpty()) {
            sServer = fServer;
            sSinkModule = loadSink(fSink);
            ASSERT_FALSE(sSinkModule.isEmpty());
            // An idle null sink renders seconds of silence ahead and only then notices a new
            // stream; a low-latency stream of silence kept on it for the whole suite keeps it
            // answering at once, as a sound card would.
            sKeepAwake = std::make_unique<PulseOutputDevice>();
            DeviceConfig config;
            config.id = QStringLiteral("pulse:") + fSink;
            sKeepAwake->open(config, [](float* oBuffer, int iFrames) { std::fill_n(oBuffer, iFrames * 2, 0.0f); });
            sKeepAwake->start();
        }
    }

    void TearDown() override
    {
        for (const QString& module : std::as_const(fExtraModules))
            pactl({QStringLiteral("unload-module"), module});
        if (!fServer.isEmpty())
            SetDeviceBackendSettings(fSavedSettings);
    }

    static void TearDownTestSuite()
    {
        sKeepAwake.reset();
        if (!sSinkModule.isEmpty()) {
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("-s"), sServer, QStringLiteral("unload-module"), sSinkModule});
            sSinkModule.clear();
        }
    }

    QString pactl(const QStringList& iArguments)
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), fServer} + iArguments);
        if (!process.waitForFinished(5000) || process.exitCode() != 0) {
            ADD_FAILURE() << "pactl " << iArguments.join(QLatin1Char(' ')).toStdString() << ": "
                          << process.readAllStandardError().toStdString();
            return {};
        }
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    QString loadSink(const QString& iName)
    {
        return pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                      QStringLiteral("sink_name=") + iName, QStringLiteral("rate=48000"), QStringLiteral("channels=2")});
    }

    std::unique_ptr<PulseOutputDevice> playTone(const QString& iId)
    {
        auto device = std::make_unique<PulseOutputDevice>();
        DeviceConfig config;
        config.id = iId;
        config.sampleRate = kRate;
        device->open(config, ToneRender(1000, kRate, 2));
        device->start();
        return device;
    }

    QString fServer;
    QString fSink;
    QStringList fExtraModules;
    DeviceBackendSettings fSavedSettings;

    static inline QString sServer;
    static inline QString sSinkModule;
    static inline std::unique_ptr<PulseOutputDevice> sKeepAwake;
};

// Captures are taken again when the tone broke everywhere in them, a few times at most.
constexpr int kAttempts = 4;

// The tone's level in both channels over the last 100 ms of a recording in which it runs
// unbroken. On a loaded machine any client of the server can run dry now and then: the
// recording then holds a stretch of silence, which is no fault of the level. Returns false,
// after saying why, when no such 100 ms exist and iLastAttempt allows another take; on the
// last attempt that is a failure.
bool ExpectTone(const std::vector<float>& iSamples, std::size_t iFrames, std::int64_t iUnderruns, bool iLastAttempt)
{
    constexpr std::size_t kWindow = 4800;
    std::size_t first = 0;  // where the tone arrived
    while (first < iFrames && std::abs(iSamples[2 * first]) < 0.01f)
        ++first;
    const std::vector<float> arrived(iSamples.begin() + std::ptrdiff_t(2 * first),
                                     iSamples.begin() + std::ptrdiff_t(2 * iFrames));
    const std::size_t frames = iFrames - first;
    const std::vector<std::size_t> breaks = ToneBreaks(arrived, 2, kRate, 1000, frames);
    const std::ptrdiff_t start = LastUnbrokenWindow(breaks, frames, kWindow);
    std::fprintf(stderr, "the tone arrived after %zu frames and broke at %zu places in %zu; output underruns %lld\n",
                 first, CountBreakPlaces(breaks), frames, static_cast<long long>(iUnderruns));
    if (start < 0 && !iLastAttempt)
        return false;
    EXPECT_GE(start, 0) << "no 100 ms of unbroken tone in " << frames << " frames";
    if (start >= 0) {
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR(ToneLevelDb(arrived, 2, channel, kRate, 1000, std::size_t(start), kWindow), kToneDb, 1.0)
                << "channel " << channel << ", measured from frame " << first + std::size_t(start);
    }
    return true;
}

struct NoticeLog {
    std::mutex mutex;
    std::vector<DeviceNotice> notices;

    DeviceNoticeHandler handler()
    {
        return [this](const DeviceNotice& iNotice) {
            std::lock_guard lock(mutex);
            notices.push_back(iNotice);
        };
    }
    bool has(DeviceNoticeKind iKind, const QString& iId, bool iInput = false)
    {
        std::lock_guard lock(mutex);
        return std::any_of(notices.begin(), notices.end(), [&](const DeviceNotice& n) {
            return n.kind == iKind && n.id == iId && n.isInput == iInput;
        });
    }
};

}  // namespace

TEST_F(PulseDeviceTest, EnumerationListsTheNullSinkAndItsMonitorUnderStableIds)
{
    QString error;
    const QList<DeviceInfo> first = ListDevices(DeviceBackend::Pulse, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const QList<DeviceInfo> second = ListPulseDevices();
    auto find = [](const QList<DeviceInfo>& iDevices, const QString& iId, bool iInput) -> const DeviceInfo* {
        for (const DeviceInfo& device : iDevices) {
            if (device.id == iId && device.isInput == iInput)
                return &device;
        }
        return nullptr;
    };
    const DeviceInfo* sink = find(first, QStringLiteral("pulse:sendalon_test"), false);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->backend, DeviceBackend::Pulse);
    EXPECT_EQ(sink->maxChannels, 2);
    EXPECT_FALSE(sink->name.isEmpty());
    EXPECT_NE(find(first, QStringLiteral("pulse:sendalon_test.monitor"), true), nullptr);
    EXPECT_NE(find(second, QStringLiteral("pulse:sendalon_test"), false), nullptr) << "a second connection sees another ID";
    EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const DeviceInfo& d) { return d.isDefault && !d.isInput; }), 1);
}

TEST_F(PulseDeviceTest, ToneArrivesAtTheSinkMonitorAsParecRecordsIt)
{
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        auto device = playTone(QStringLiteral("pulse:") + fSink);
        ASSERT_TRUE(WaitFor([&] { return device->framesPlayed() > kRate / 10; }));

        // parec asks for 100 ms fragments: it is not real-time either, and a small buffer would
        // overflow at the server while it waits for the processor.
        QProcess parec;
        parec.start(QStringLiteral("parec"), {QStringLiteral("-s"), fServer, QStringLiteral("-d"), fSink + QStringLiteral(".monitor"),
                                              QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                                              QStringLiteral("--channels=2"), QStringLiteral("--raw"),
                                              QStringLiteral("--latency-msec=100")});
        ASSERT_TRUE(parec.waitForStarted(5000));
        QByteArray recorded;
        constexpr qsizetype kWanted = qsizetype(kRate) * 2 * 4;  // 1 s
        const std::int64_t underrunsBefore = device->underruns();
        const bool enough = WaitFor([&] {
            parec.waitForReadyRead(50);
            recorded += parec.readAllStandardOutput();
            return recorded.size() >= kWanted;
        });
        parec.kill();
        parec.waitForFinished(2000);
        ASSERT_TRUE(enough) << "parec recorded " << recorded.size() << " bytes: " << parec.readAllStandardError().toStdString();
        std::vector<float> samples(std::size_t(recorded.size()) / sizeof(float));
        std::memcpy(samples.data(), recorded.constData(), samples.size() * sizeof(float));
        EXPECT_TRUE(device->failure().isEmpty());
        EXPECT_EQ(device->currentDeviceId(), QStringLiteral("pulse:") + fSink);
        if (ExpectTone(samples, samples.size() / 2, device->underruns() - underrunsBefore, attempt == kAttempts))
            return;
    }
}

TEST_F(PulseDeviceTest, ToneArrivesAtTheSinkMonitorAsOurInputRecordsIt)
{
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        auto output = playTone(QStringLiteral("pulse:") + fSink);
        PulseInputDevice input;
        Recorder recorder(2, kRate);
        DeviceConfig config;
        config.id = QStringLiteral("pulse:%1.monitor").arg(fSink);
        config.sampleRate = kRate;
        input.open(config, recorder.callback());
        const std::int64_t underrunsBefore = output->underruns();
        input.start();
        ASSERT_TRUE(WaitFor([&] { return recorder.full(); })) << recorder.frames() << " frames recorded";
        input.stop();
        EXPECT_EQ(input.currentDeviceId(), config.id);
        EXPECT_EQ(std::size_t(input.framesCaptured()), recorder.offered()) << "frames counted that the callback never saw";
        if (ExpectTone(recorder.samples(), recorder.frames(), output->underruns() - underrunsBefore, attempt == kAttempts))
            return;
    }
}

TEST_F(PulseDeviceTest, AnOutputKeepsTheConfiguredLatencyUnlessItsOwnConfigurationNamesABuffer)
{
    struct Case {
        int latencyMs;     // the backend setting
        int bufferFrames;  // the device's own configuration
        int expected;
    };
    const Case cases[] = {
        {100, 0, 4800},    // the default: enough for a busy machine
        {250, 0, 12000},
        {0, 0, 1920},      // never less than four periods
        {100, 9600, 9600}, // a buffer the configuration names wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.latencyMs << " ms, " << c.bufferFrames << " frames");
        DeviceBackendSettings settings = GetDeviceBackendSettings();
        settings.pulseLatencyMs = c.latencyMs;
        SetDeviceBackendSettings(settings);
        PulseOutputDevice device;
        DeviceConfig config;
        config.id = QStringLiteral("pulse:") + fSink;
        config.bufferFrames = c.bufferFrames;
        device.open(config, ToneRender(1000, kRate, 2));
        EXPECT_EQ(device.config().bufferFrames, c.expected);
    }
}

TEST_F(PulseDeviceTest, AMissingSinkFailsClearlyWhileAnotherDeviceKeepsPlaying)
{
    auto playing = playTone(QStringLiteral("pulse:") + fSink);
    PulseOutputDevice missing;
    DeviceConfig config;
    config.id = QStringLiteral("pulse:sendalon_no_such_sink");
    try {
        missing.open(config, ToneRender(1000, kRate, 2));
        ADD_FAILURE() << "opened";
    } catch (const DeviceError& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("pulse:sendalon_no_such_sink"))) << e.what();
        EXPECT_TRUE(e.Message().contains(QLatin1String("No such entity"))) << e.what();
    }
    const std::int64_t before = playing->framesPlayed();
    EXPECT_TRUE(WaitFor([&] { return playing->framesPlayed() > before + kRate / 10; }));
    EXPECT_TRUE(playing->failure().isEmpty());
}

TEST_F(PulseDeviceTest, NoticesFollowSinksComingAndGoingAndTheDefaultChanging)
{
    NoticeLog log;
    auto watch = WatchDevices(DeviceBackend::Pulse, log.handler());
    const QString name = fSink + QStringLiteral("_plug");
    const QString id = QStringLiteral("pulse:") + name;
    const QString module = loadSink(name);
    ASSERT_FALSE(module.isEmpty());
    fExtraModules << module;
    EXPECT_TRUE(WaitFor([&] { return log.has(DeviceNoticeKind::Added, id); }));
    EXPECT_TRUE(WaitFor([&] { return log.has(DeviceNoticeKind::Added, id + QStringLiteral(".monitor"), true); }));

    // A stream on the default follows the server's default; one opened by name stays put.
    auto following = playTone({});
    auto pinned = playTone(QStringLiteral("pulse:") + fSink);
    const QString previousDefault = following->currentDeviceId();
    ASSERT_FALSE(previousDefault.isEmpty());
    pactl({QStringLiteral("set-default-sink"), name});
    EXPECT_TRUE(WaitFor([&] { return log.has(DeviceNoticeKind::DefaultChanged, id); }));
    EXPECT_TRUE(WaitFor([&] { return following->currentDeviceId() == id; })) << following->currentDeviceId().toStdString();
    EXPECT_EQ(pinned->currentDeviceId(), QStringLiteral("pulse:") + fSink);
    pactl({QStringLiteral("set-default-sink"), previousDefault.mid(6)});

    pactl({QStringLiteral("unload-module"), module});
    fExtraModules.removeAll(module);
    EXPECT_TRUE(WaitFor([&] { return log.has(DeviceNoticeKind::Removed, id); }));
    EXPECT_TRUE(following->failure().isEmpty());
}

TEST_F(PulseDeviceTest, ANamedSinkThatDisappearsIsReportedLostAndTheOthersPlayOn)
{
    const QString name = fSink + QStringLiteral("_unplug");
    const QString id = QStringLiteral("pulse:") + name;
    const QString module = loadSink(name);
    ASSERT_FALSE(module.isEmpty());
    fExtraModules << module;
    NoticeLog log;
    auto watch = WatchDevices(DeviceBackend::Pulse, log.handler());
    auto doomed = playTone(id);
    auto survivor = playTone(QStringLiteral("pulse:") + fSink);
    ASSERT_TRUE(WaitFor([&] { return doomed->framesPlayed() > 0; }));

    pactl({QStringLiteral("unload-module"), module});
    fExtraModules.removeAll(module);
    EXPECT_TRUE(WaitFor([&] { return !doomed->failure().isEmpty(); }));
    EXPECT_TRUE(doomed->failure().contains(id)) << doomed->failure().toStdString();
    EXPECT_TRUE(WaitFor([&] { return log.has(DeviceNoticeKind::Lost, id); }));
    const std::int64_t before = survivor->framesPlayed();
    EXPECT_TRUE(WaitFor([&] { return survivor->framesPlayed() > before + kRate / 10; }));
    EXPECT_TRUE(survivor->failure().isEmpty());
    doomed->stop();  // stopping a lost device is harmless
}
