#pragma once
// Helpers of the tests on a real PulseAudio server (scripts/services/pulseaudio.sh): its
// command-line tools, and the check that a recording holds the tone played into a sink.
#include "../platform/audio/test_device_support.h"
#include "platform/audio/devices/device_registry.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace audiotest {

// Runs a shell command and returns what it wrote. Not through QProcess: the sanitizer loses
// track of the threads' ordering after the way it starts its children, and reports races that
// are none in whatever runs next.
inline QByteArray RunCommand(const QString& iCommand, int& oStatus)
{
    QByteArray output;
    FILE* pipe = popen(iCommand.toLocal8Bit().constData(), "r");
    if (!pipe) {
        oStatus = -1;
        return output;
    }
    char buffer[65536];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, qsizetype(read));
    oStatus = pclose(pipe);
    return output;
}

inline QString ShellQuote(const QString& iText)
{
    QString quoted = iText;
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return QStringLiteral("'") + quoted + QStringLiteral("'");
}

inline QString ShellArguments(const QStringList& iArguments)
{
    QStringList quoted;
    for (const QString& argument : iArguments)
        quoted.append(ShellQuote(argument));
    return quoted.join(QLatin1Char(' '));
}

// pactl on iServer; what it wrote, trimmed. A failure is a test failure when iMustWork, and
// gives an empty string.
inline QString Pactl(const QString& iServer, const QStringList& iArguments, bool iMustWork = true)
{
    int status = -1;
    const QByteArray output = RunCommand(
        QStringLiteral("timeout 10 pactl -s %1 %2 2>&1").arg(ShellQuote(iServer), ShellArguments(iArguments)), status);
    if (status != 0) {
        if (iMustWork)
            ADD_FAILURE() << "pactl " << iArguments.join(QLatin1Char(' ')).toStdString() << ": "
                          << output.toStdString();
        return {};
    }
    return QString::fromUtf8(output).trimmed();
}

// iSeconds of what reaches iSink, read from its monitor as interleaved stereo float samples at 48 kHz.
inline std::vector<float> RecordMonitor(const QString& iServer, const QString& iSink, double iSeconds)
{
    constexpr int kMonitorRate = 48000;
    const qint64 wanted = qint64(iSeconds * kMonitorRate) * 8;
    int status = -1;
    const QByteArray data = RunCommand(
        QStringLiteral("timeout 30 parec -s %1 -d %2 --raw --format=float32le --rate=48000 --channels=2 "
                       "--latency-msec=20 2>/dev/null | head -c %3")
            .arg(ShellQuote(iServer), ShellQuote(iSink + QStringLiteral(".monitor")))
            .arg(wanted),
        status);
    EXPECT_GE(data.size(), wanted) << "parec delivered too little";
    std::vector<float> samples(std::size_t(data.size() / 8) * 2);
    std::memcpy(samples.data(), data.constData(), samples.size() * sizeof(float));
    return samples;
}

// Tests that play into null sinks of their own on the test PulseAudio server: the platform's
// PulseAudio backend pointed at it for the test, the sinks unloaded and the settings restored
// afterwards. Skips without the server. iPrefix names this test's sinks apart from others'.
class TNullSinkTest : public ::testing::Test {
protected:
    explicit TNullSinkTest(const char* iPrefix) : fPrefixBase(QString::fromLatin1(iPrefix)) { }
    void SetUp() override
    {
        SENDALON_REQUIRE_SERVICE("SENDALON_TEST_PULSE_SERVER", fServer);
        fSavedSettings = sendalon::audio::GetDeviceBackendSettings();
        sendalon::audio::DeviceBackendSettings settings = fSavedSettings;
        settings.pulseServer = fServer;
        sendalon::audio::SetDeviceBackendSettings(settings);
        fPrefix = QStringLiteral("%1_%2_").arg(fPrefixBase).arg(QCoreApplication::applicationPid());
    }
    void TearDown() override
    {
        if (fServer.isEmpty())
            return;
        for (const QString& module : std::as_const(fModules))
            Pactl(fServer, {QStringLiteral("unload-module"), module}, false);
        sendalon::audio::SetDeviceBackendSettings(fSavedSettings);
    }
    // A stereo 48 kHz null sink; the module's number, empty when it could not be made.
    QString LoadSink(const QString& iName)
    {
        const QString module = Pactl(fServer, {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                               QStringLiteral("sink_name=") + iName, QStringLiteral("rate=48000"),
                                               QStringLiteral("channels=2"),
                                               QStringLiteral("sink_properties=device.description=") + iName});
        if (!module.isEmpty())
            fModules.append(module);
        return module;
    }
    std::vector<float> RecordMonitor(const QString& iSink, double iSeconds)
    {
        return audiotest::RecordMonitor(fServer, iSink, iSeconds);
    }

    QString fServer;
    QString fPrefix;
    QStringList fModules;
    sendalon::audio::DeviceBackendSettings fSavedSettings;

private:
    QString fPrefixBase;
};

// A stereo tone at iFrequency played into iSink through the platform's PulseAudio output.
inline std::unique_ptr<sendalon::audio::OutputDevice> PlayTone(const QString& iSink, int iRate, double iFrequency)
{
    std::unique_ptr<sendalon::audio::OutputDevice> output
        = sendalon::audio::CreateOutputDevice(sendalon::audio::DeviceBackend::Pulse);
    sendalon::audio::DeviceConfig config;
    config.id = QStringLiteral("pulse:") + iSink;
    config.sampleRate = iRate;
    output->open(config, sendalon::audio::devtest::ToneRender(iFrequency, iRate, 2));
    output->start();
    return output;
}

// The level of a stereo tone at iFrequency in both channels over the last 100 ms in which it
// runs unbroken; with iUnbroken the tone must run without a break from its arrival to the end.
// Returns false, after saying why, when it does not and another take is allowed.
inline bool ExpectTone(const std::vector<float>& iSamples, int iRate, double iFrequency, bool iLastAttempt,
                       bool iUnbroken = false)
{
    using namespace sendalon::audio::devtest;
    const std::size_t window = std::size_t(iRate / 10);
    const std::size_t frames = iSamples.size() / 2;
    std::size_t first = 0;  // where the tone arrived
    while (first < frames && std::abs(iSamples[2 * first]) < 0.01f)
        ++first;
    const std::vector<float> arrived(iSamples.begin() + std::ptrdiff_t(2 * first), iSamples.end());
    const std::size_t tone = frames - first;
    const std::vector<std::size_t> breaks = ToneBreaks(arrived, 2, iRate, iFrequency, tone);
    const std::ptrdiff_t start = LastUnbrokenWindow(breaks, tone, window);
    std::fprintf(stderr, "the tone arrived after %zu frames and broke at %zu places in %zu\n", first,
                 CountBreakPlaces(breaks), tone);
    if ((start < 0 || (iUnbroken && !breaks.empty())) && !iLastAttempt)
        return false;
    EXPECT_GE(start, 0) << "no 100 ms of unbroken tone in " << tone << " frames";
    if (iUnbroken) {
        EXPECT_EQ(CountBreakPlaces(breaks), 0u) << "the tone broke";
    }
    if (start >= 0) {
        for (int channel = 0; channel < 2; ++channel) {
            EXPECT_NEAR(ToneLevelDb(arrived, 2, channel, iRate, iFrequency, std::size_t(start), window), kToneDb, 1.0)
                << "channel " << channel;
            // Nothing else in it: the level of a frequency that was not played.
            EXPECT_LT(ToneLevelDb(arrived, 2, channel, iRate, 1500.0, std::size_t(start), window), kToneDb - 40.0)
                << "channel " << channel;
        }
    }
    return true;
}

}  // namespace audiotest
