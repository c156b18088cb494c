// The endpoint devices' settings in part "bass" and what they make of the endpoint's data,
// without a sound server: the format the device opens at, its summary, its loopback name.
#include "audio/pulse/bass_wasapi_physical_device.h"

#include "audio_test_support.h"
#include "platform/audio/devices/device_registry.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

TWASAPIEndpointInfo Endpoint(int iRate, int iChannels, unsigned iFlags = TWASAPIEndpointInfo::ENABLED)
{
    TWASAPIEndpointInfo info;
    info.Name = u"Studio Sink"_s;
    info.ID = u"studio"_s;
    info.Flags = iFlags;
    info.MixFreq = iRate;
    info.MixChans = iChannels;
    return info;
}

struct TSettingsCase {
    const char* Name;
    QString Mode;  // "" leaves the key out
    int SampleRate;  // 0 leaves the key out
    int Channels;  // 0 leaves the key out
    TWASAPIMode ExpectedMode;
    int ExpectedRate;
    int ExpectedChannels;
};

}  // namespace

// Shared mode takes the endpoint's format whatever the section says; exclusive mode the
// configured one, falling back to the endpoint's for a key that is missing; the mode key is
// compared case-sensitively and anything unknown is shared.
TEST(WASAPIPhysicalDeviceSettings, TheModeDecidesWhichFormatTheDeviceOpensAt)
{
    const TSettingsCase cases[] = {
        {"no section", u""_s, 0, 0, wmShared, 44100, 6},
        {"shared ignores the format keys", u"Shared"_s, 96000, 2, wmShared, 44100, 6},
        {"exclusive takes them", u"Exclusive"_s, 96000, 2, wmExclusive, 96000, 2},
        {"exclusive without them", u"Exclusive"_s, 0, 0, wmExclusive, 44100, 6},
        {"lower case is no key", u"exclusive"_s, 96000, 2, wmShared, 44100, 6},
        {"unknown text", u"Loud"_s, 96000, 2, wmShared, 44100, 6},
    };
    for (const TSettingsCase& c : cases) {
        SCOPED_TRACE(c.Name);
        audiotest::TAudioTestInstance instance;
        IConfiguration* config = instance->GetConfig();
        const QString section = u"WASAPI Playback Device studio"_s;
        if (!c.Mode.isEmpty())
            config->WriteString(u"bass"_s, section, u"Mode"_s, c.Mode);
        if (c.SampleRate)
            config->WriteInteger(u"bass"_s, section, u"SampleRate"_s, c.SampleRate);
        if (c.Channels)
            config->WriteInteger(u"bass"_s, section, u"Channels"_s, c.Channels);
        Ref<TBassWASAPIPhysicalPlaybackDevice> device
            = Create<TBassWASAPIPhysicalPlaybackDevice>(instance.get(), 3, Endpoint(44100, 6));
        EXPECT_EQ(device->GetMode(), c.ExpectedMode);
        EXPECT_EQ(device->GetEffectiveSampleRate(), c.ExpectedRate);
        EXPECT_EQ(device->GetEffectiveChannels(), c.ExpectedChannels);
        // The engine device is opened at that format, on the endpoint's sink.
        EXPECT_EQ(device->GetSettings().SampleRate, c.ExpectedRate);
        EXPECT_EQ(device->GetSettings().Channels, c.ExpectedChannels);
        EXPECT_EQ(device->GetSettings().DeviceID, u"pulse:studio"_s);
        EXPECT_EQ(device->GetSettings().Backend, sendalon::audio::DeviceBackend::Pulse);
        EXPECT_EQ(device->GetConfigSection(), section);
        EXPECT_EQ(device->GetDeviceIndex(), 3);
    }
}

TEST(WASAPIPhysicalDeviceSettings, TheSummaryShowsTheConfiguredValuesAndOptions)
{
    audiotest::TAudioTestInstance instance;
    IConfiguration* config = instance->GetConfig();
    const QString section = u"WASAPI Record Device studio"_s;
    config->WriteInteger(u"bass"_s, section, u"BufferSize"_s, 80);
    config->WriteOnOff(u"bass"_s, section, u"RawMode"_s, true);

    Ref<TBassWASAPIPhysicalRecordDevice> device = Create<TBassWASAPIPhysicalRecordDevice>(
        instance.get(), 0, Endpoint(48000, 2, TWASAPIEndpointInfo::ENABLED | TWASAPIEndpointInfo::INPUT));
    EXPECT_EQ(device->GetSummary(),
              u"Studio Sink, Mode=Shared, SampleRate=48000, Channels=2, BufferSize=80, Options=RawMode"_s);
    EXPECT_EQ(device->GetConfigSection(), section);
    EXPECT_FALSE(device->IsLoopback());

    config->WriteOnOff(u"bass"_s, section, u"EventDrivenBuffering"_s, true);
    Ref<TBassWASAPIPhysicalRecordDevice> both = Create<TBassWASAPIPhysicalRecordDevice>(
        instance.get(), 0, Endpoint(48000, 2, TWASAPIEndpointInfo::ENABLED | TWASAPIEndpointInfo::INPUT));
    EXPECT_TRUE(both->GetSummary().endsWith(u"Options=All"_s)) << both->GetSummary().toStdString();
}

// The buffer the server holds never goes below the backend's minimum: a server schedules its
// clients late on a busy machine, and a shorter buffer is a gap on air.
TEST(WASAPIPhysicalDeviceSettings, TheBufferIsNeverBelowTheBackendsMinimumLatency)
{
    audiotest::TAudioTestInstance instance;
    const int minimum = sendalon::audio::GetDeviceBackendSettings().pulseLatencyMs;
    IConfiguration* config = instance->GetConfig();
    const QString section = u"WASAPI Playback Device studio"_s;
    config->WriteInteger(u"bass"_s, section, u"BufferSize"_s, 20);
    config->WriteInteger(u"bass"_s, section, u"UpdatePeriod"_s, 5);
    Ref<TBassWASAPIPhysicalPlaybackDevice> shortBuffer
        = Create<TBassWASAPIPhysicalPlaybackDevice>(instance.get(), 0, Endpoint(48000, 2));
    EXPECT_EQ(shortBuffer->GetBufferSize(), 20);
    EXPECT_EQ(shortBuffer->GetSettings().BufferFrames, minimum * 48);
    EXPECT_EQ(shortBuffer->GetSettings().PeriodFrames, 240);

    config->WriteInteger(u"bass"_s, section, u"BufferSize"_s, minimum + 150);
    Ref<TBassWASAPIPhysicalPlaybackDevice> longBuffer
        = Create<TBassWASAPIPhysicalPlaybackDevice>(instance.get(), 0, Endpoint(48000, 2));
    EXPECT_EQ(longBuffer->GetSettings().BufferFrames, (minimum + 150) * 48);
}

// A sink's monitor is its loopback input, named after the sink; new endpoint data renames the
// device and gives it the new format from its next opening.
TEST(WASAPIPhysicalDeviceSettings, EndpointsFromTheServersListAndTheirUpdates)
{
    sendalon::audio::DeviceInfo monitor;
    monitor.id = u"pulse:studio.monitor"_s;
    monitor.name = u"Monitor of Studio Sink"_s;
    monitor.backend = sendalon::audio::DeviceBackend::Pulse;
    monitor.maxChannels = 2;
    monitor.isInput = true;
    const TWASAPIEndpointInfo loopback = WASAPIEndpointFromDevice(monitor, 48000, u"Studio Sink"_s);
    EXPECT_EQ(loopback.ID, u"studio.monitor"_s);
    EXPECT_EQ(loopback.Flags,
              TWASAPIEndpointInfo::ENABLED | TWASAPIEndpointInfo::INPUT | TWASAPIEndpointInfo::LOOPBACK);
    EXPECT_EQ(WASAPIEndpointFromDevice(monitor, 48000).Name, u"Monitor of Studio Sink"_s);
    EXPECT_EQ(MonitoredSinkID(monitor.id), u"pulse:studio"_s);
    EXPECT_TRUE(MonitoredSinkID(u"pulse:.monitor"_s).isEmpty());
    EXPECT_TRUE(MonitoredSinkID(u"pulse:mic"_s).isEmpty());

    sendalon::audio::DeviceInfo sink;
    sink.id = u"pulse:studio"_s;
    sink.name = u"Studio Sink"_s;
    sink.maxChannels = 6;
    sink.isDefault = true;
    const TWASAPIEndpointInfo output = WASAPIEndpointFromDevice(sink, 44100);
    EXPECT_EQ(output.Flags, TWASAPIEndpointInfo::ENABLED | TWASAPIEndpointInfo::DEFAULT);
    EXPECT_EQ(output.MixChans, 6);
    EXPECT_EQ(output.MixFreq, 44100);

    audiotest::TAudioTestInstance instance;
    Ref<TBassWASAPIPhysicalRecordDevice> device = Create<TBassWASAPIPhysicalRecordDevice>(instance.get(), 1, loopback);
    EXPECT_TRUE(device->IsLoopback());
    EXPECT_EQ(device->GetDeviceName(), u"Loopback: Studio Sink"_s);
    TWASAPIEndpointInfo back = loopback;
    back.Name = u"Studio B"_s;
    back.MixChans = 4;
    device->UpdateWASAPIInfo(back);
    EXPECT_EQ(device->GetDeviceName(), u"Loopback: Studio B"_s);
    EXPECT_EQ(device->GetEffectiveChannels(), 4);
}

// An endpoint is only started when somebody acquires its device: notices for a device nobody
// uses leave it closed.
TEST(WASAPIPhysicalDeviceSettings, NoticesForADeviceNobodyUsesLeaveItClosed)
{
    audiotest::TAudioTestInstance instance;
    Ref<TBassWASAPIPhysicalPlaybackDevice> device
        = Create<TBassWASAPIPhysicalPlaybackDevice>(instance.get(), 0, Endpoint(48000, 2));
    for (const int code :
         {TBaseBassWASAPIPhysicalDevice::NOTIFY_ENABLED, TBaseBassWASAPIPhysicalDevice::NOTIFY_DISABLED,
          TBaseBassWASAPIPhysicalDevice::NOTIFY_FAILED, TBaseBassWASAPIPhysicalDevice::NOTIFY_ENABLED}) {
        device->WASAPINotify(code);
        EXPECT_EQ(device->GetState(), TEnginePhysicalOutput::TState::Closed) << "after code " << code;
        EXPECT_EQ(device->GetUseCount(), 0);
        EXPECT_FALSE(device->GetMixerChannel());
    }
}
