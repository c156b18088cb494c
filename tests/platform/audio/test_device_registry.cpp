// Enumeration across backends, the backends' failure paths without a server, and the device
// notices' delivery rules.
#include "platform/audio/devices/device_notices.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/devices/jack_device.h"
#include "platform/audio/devices/pulse_device.h"

#include "test_device_support.h"
#include "../../test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace sendalon::audio;
using sendalon::audio::devtest::ToneRender;
using sendalon::audio::devtest::WaitFor;

namespace {

// Points the backends at servers that do not exist and collects the log, for one test.
class UnreachableServers {
public:
    // The saved settings are copied by fSaved's initializer before this body runs. The changes go
    // onto a copy of them, so the fields not named here keep their values and the destructor still
    // has the original to put back.
    UnreachableServers()
    {
        DeviceBackendSettings settings = fSaved;
        settings.pulseServer = QStringLiteral("unix:/nonexistent/sendalon/pulse/native");
        settings.jackServer = QStringLiteral("sendalon_no_such_server");
        settings.connectTimeoutMs = 2000;
        SetDeviceBackendSettings(settings);
        // The handler keeps a bare this, so it must be taken off before the object dies. It
        // appends under the mutex because a message may come from another thread than the one
        // reading the log.
        SetDeviceLogHandler([this](DeviceLogLevel, const QString& iText) {
            std::lock_guard lock(fMutex);
            fLog << iText;
        });
    }
    ~UnreachableServers()
    {
        // The handler goes first, while fLog and fMutex still exist. Putting the settings back
        // keeps the dead addresses out of the tests that run later in the same process.
        SetDeviceLogHandler({});
        SetDeviceBackendSettings(fSaved);
    }
    QStringList log()
    {
        std::lock_guard lock(fMutex);
        return fLog;
    }

private:
    DeviceBackendSettings fSaved = GetDeviceBackendSettings();
    std::mutex fMutex;
    QStringList fLog;
};

}  // namespace

TEST(DeviceRegistry, TellsTheBackendOfAnId)
{
    // A backend is known by its exact lower-case prefix with the colon, so "alsa" alone and
    // "Pulse:upper-case" give nullopt; "silent" is a whole id and needs no colon.
    const std::pair<const char*, std::optional<DeviceBackend>> cases[] = {
        {"silent", DeviceBackend::Silent},
        {"alsa:hw:CARD=PCH,DEV=0", DeviceBackend::Alsa},
        {"pulse:alsa_output.usb-stereo", DeviceBackend::Pulse},
        {"jack:default", DeviceBackend::Jack},
        {"", std::nullopt},
        {"NOAUDIO", std::nullopt},
        {"Pulse:upper-case", std::nullopt},
        {"alsa", std::nullopt},
    };
    for (const auto& [id, backend] : cases)
        EXPECT_EQ(DeviceBackendOfId(QString::fromLatin1(id)), backend) << id;
}

TEST(DeviceRegistry, ABackendWithoutServerListsNothingAndSaysWhyWhileTheOthersStillList)
{
    UnreachableServers servers;
    for (DeviceBackend backend : {DeviceBackend::Pulse, DeviceBackend::Jack}) {
        SCOPED_TRACE(DeviceBackendName(backend).toStdString());
        QString error;
        EXPECT_TRUE(ListDevices(backend, &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
    // The snapshot is taken before ListAllDevices() runs below. That call may try the dead servers
    // again, and its messages would upset the counts of exactly one per backend.
    const QStringList log = servers.log();
    EXPECT_TRUE(log.filter(QStringLiteral("No PulseAudio devices")).size() == 1) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("No JACK devices")).size() == 1) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("/nonexistent/sendalon/pulse/native")).size() >= 1);

    QStringList ids;
    for (const DeviceInfo& device : ListAllDevices())
        ids << device.id;
    // The silent device and ALSA's null device need neither a sound card nor a server, so they can
    // be expected while both servers are out of reach.
    EXPECT_TRUE(ids.contains(QStringLiteral("silent")));
    EXPECT_TRUE(ids.contains(QStringLiteral("alsa:null")));
}

TEST(DeviceRegistry, OpeningOnAMissingServerThrowsAClearError)
{
    UnreachableServers servers;
    const std::pair<std::unique_ptr<OutputDevice>, const char*> cases[] = {
        {std::make_unique<PulseOutputDevice>(), "/nonexistent/sendalon/pulse/native"},
        {std::make_unique<JackOutputDevice>(), "sendalon_no_such_server"},
    };
    for (const auto& [device, expected] : cases) {
        try {
            device->open(DeviceConfig{}, ToneRender(1000, 48000, 2));
            ADD_FAILURE() << "opened";
        } catch (const DeviceError& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(expected))) << e.what();
        }
        // A failed open() leaves the device closed, and starting a closed device throws as well.
        EXPECT_THROW(device->start(), DeviceError);
    }
    PulseInputDevice input;
    EXPECT_THROW(input.open(DeviceConfig{}, [](const float*, int) {}), DeviceError);
    EXPECT_THROW(WatchDevices(DeviceBackend::Pulse, [](const DeviceNotice&) {}), DeviceError);
}

TEST(DeviceRegistry, CreatesAClosedDeviceOfEachBackend)
{
    for (const DeviceInfo& device : ListDevices(DeviceBackend::Silent)) {
        EXPECT_EQ(device.id, QStringLiteral("silent"));
        if (device.isInput)
            EXPECT_NE(CreateInputDevice(device), nullptr);
        else
            EXPECT_NE(CreateOutputDevice(device), nullptr);
    }
    EXPECT_NE(dynamic_cast<PulseOutputDevice*>(CreateOutputDevice(DeviceBackend::Pulse).get()), nullptr);
    EXPECT_NE(dynamic_cast<JackInputDevice*>(CreateInputDevice(DeviceBackend::Jack).get()), nullptr);
}

namespace {

// Collects notices under a lock, since they may be delivered on another thread than the test's.
// The handler holds a pointer to this object, so a log is declared before its watch and is
// destroyed after it.
struct NoticeLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DeviceNotice> notices;

    DeviceNoticeHandler handler()
    {
        return [this](const DeviceNotice& iNotice) {
            std::lock_guard lock(mutex);
            notices.push_back(iNotice);
            changed.notify_all();
        };
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return notices.size();
    }
};

DeviceNotice Lost(DeviceBackend iBackend, const char* iId)
{
    DeviceNotice notice;
    notice.kind = DeviceNoticeKind::Lost;
    notice.backend = iBackend;
    notice.id = QString::fromLatin1(iId);
    return notice;
}

}  // namespace

TEST(DeviceNotices, ALossReachesTheWatchesOfItsBackendOnlyInOrder)
{
    NoticeLog alsa;
    NoticeLog jack;
    auto alsaWatch = WatchDevices(DeviceBackend::Alsa, alsa.handler());
    auto jackWatch = WatchDevices(DeviceBackend::Jack, jack.handler());
    PostDeviceNotice(Lost(DeviceBackend::Alsa, "alsa:hw:CARD=A,DEV=0"));
    PostDeviceNotice(Lost(DeviceBackend::Jack, "jack:default"));
    PostDeviceNotice(Lost(DeviceBackend::Alsa, "alsa:hw:CARD=B,DEV=0"));
    // count() locks each log itself, so the wait has to finish before the mutex is taken below; a
    // std::mutex can't be locked twice by one thread. ASSERT stops the test when notices are
    // missing, since the lines below index two entries.
    ASSERT_TRUE(WaitFor([&] { return alsa.count() == 2 && jack.count() == 1; }));
    std::lock_guard lock(alsa.mutex);
    EXPECT_EQ(alsa.notices[0].id, QStringLiteral("alsa:hw:CARD=A,DEV=0"));
    EXPECT_EQ(alsa.notices[1].id, QStringLiteral("alsa:hw:CARD=B,DEV=0"));
}

TEST(DeviceNotices, AWatchEndsForGoodWhenDestroyedAlsoFromItsOwnHandler)
{
    NoticeLog log;
    auto watch = WatchDevices(DeviceBackend::Silent, log.handler());
    watch.reset();
    PostDeviceNotice(Lost(DeviceBackend::Silent, "silent"));

    // A handler that ends its own watch: no deadlock, and no call after the first.
    std::mutex mutex;
    std::unique_ptr<DeviceWatch> self;
    std::atomic<int> calls{0};
    std::atomic<bool> destroyed{false};
    {
        // Held while self is assigned. A notice delivered on another thread before the assignment
        // is complete waits at the inner lock, so the handler resets the finished watch and not an
        // empty pointer.
        std::lock_guard lock(mutex);
        self = WatchDevices(DeviceBackend::Silent, [&](const DeviceNotice&) {
            calls.fetch_add(1);
            {
                std::lock_guard inner(mutex);
                self.reset();
            }
            destroyed = true;  // the last touch of the test's variables
        });
    }
    // The second notice may already be waiting when the first call ends the watch, and must be
    // dropped then. The third is posted after the end.
    PostDeviceNotice(Lost(DeviceBackend::Silent, "silent"));
    PostDeviceNotice(Lost(DeviceBackend::Silent, "silent"));
    ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));
    PostDeviceNotice(Lost(DeviceBackend::Silent, "silent"));
    EXPECT_EQ(calls.load(), 1);
    // The first watch was reset before any post, so none of the four silent notices reaches its
    // log.
    EXPECT_EQ(log.count(), 0u);
}
