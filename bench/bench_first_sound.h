#pragma once
// How long a start takes to reach a device: a processor at the lowest priority on the mixer a
// device's render callback pulls stamps the steady clock when a block first holds sound,
// without allocating or locking, and a run of starts, each on a random phase of the server's
// requests, is timed from the start call to that stamp. Used on a PulseAudio null sink
// (scripts/services/pulseaudio.sh) and on JACK dummy-driver servers the benchmark starts itself
// at the period it measures, by the audio model's and the players' latency benchmarks.
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/engine/dsp.h"
#include "platform/audio/engine/engine.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace benchfirstsound {

using namespace sendalon::audio;
using namespace std::chrono_literals;

inline constexpr int kStarts = 400;
inline constexpr int kPhaseMs = 100;
// A 16-bit file's quietest step is 3e-5; anything above a few of them is the tone.
inline constexpr float kSoundThreshold = 1e-4f;
// The null sink of the PulseAudio service.
inline const QString kSink = QStringLiteral("sendalon_test");

inline std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stamps the first block with sound after it was armed, and which of the server's requests
// (pulls more than iRequestGapNs after the one before: a PulseAudio request may come as
// several pulls in a row, a JACK cycle is one) it came in; counts the silent blocks so the
// benchmark knows when a stopped source has left the device's mixer for good.
class TFirstSoundDetector final : public Processor {
public:
    explicit TFirstSoundDetector(std::int64_t iRequestGapNs = 2'000'000) : fRequestGapNs(iRequestGapNs) {}

    void arm() noexcept
    {
        fStamp.store(0, std::memory_order_relaxed);
        fArmed.store(true, std::memory_order_release);
    }
    std::int64_t stamp() const noexcept { return fStamp.load(std::memory_order_acquire); }
    // From now on the start of the next request is kept: what the device made the start wait.
    void watchNextRequest() noexcept
    {
        fNextRequest.store(0, std::memory_order_relaxed);
        fWatching.store(true, std::memory_order_release);
    }
    std::int64_t nextRequest() const noexcept { return fNextRequest.load(std::memory_order_acquire); }
    std::int64_t stampRequest() const noexcept { return fStampRequest.load(std::memory_order_acquire); }
    std::int64_t requests() const noexcept { return fRequests.load(std::memory_order_acquire); }
    std::int64_t silentBlocks() const noexcept { return fSilentBlocks.load(std::memory_order_acquire); }
    // From now on the intervals between requests are kept (the first kIntervals of them).
    void recordIntervals() noexcept { fRecording.store(true, std::memory_order_release); }
    // In milliseconds, sorted.
    std::vector<double> intervals() const
    {
        std::vector<double> intervals;
        const int count = std::min(fIntervalCount.load(std::memory_order_acquire), kIntervals);
        for (int i = 0; i < count; ++i)
            intervals.push_back(fIntervals[std::size_t(i)].load(std::memory_order_relaxed) / 1000.0);
        std::sort(intervals.begin(), intervals.end());
        return intervals;
    }

    void process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept override
    {
        const std::int64_t now = NowNs();
        if (now - fLastPull > fRequestGapNs) {
            fRequests.fetch_add(1, std::memory_order_release);
            if (fWatching.exchange(false, std::memory_order_acq_rel))
                fNextRequest.store(now, std::memory_order_release);
            const int index = fIntervalCount.load(std::memory_order_relaxed);
            if (fLastPull != 0 && index < kIntervals && fRecording.load(std::memory_order_acquire)) {
                fIntervals[std::size_t(index)].store(std::int32_t((now - fLastPull) / 1000), std::memory_order_relaxed);
                fIntervalCount.store(index + 1, std::memory_order_release);
            }
        }
        fLastPull = now;
        const int samples = iFrames * iContext.channels;
        bool sound = false;
        for (int i = 0; i < samples && !sound; ++i)
            sound = std::abs(ioFrames[i]) > kSoundThreshold;
        if (!sound) {
            fSilentBlocks.fetch_add(1, std::memory_order_release);
            return;
        }
        if (fArmed.exchange(false, std::memory_order_acq_rel)) {
            fStampRequest.store(fRequests.load(std::memory_order_relaxed), std::memory_order_relaxed);
            fStamp.store(now, std::memory_order_release);
        }
    }

private:
    static constexpr int kIntervals = 8192;
    const std::int64_t fRequestGapNs;
    std::int64_t fLastPull = 0;  // pulling thread only
    std::array<std::atomic<std::int32_t>, kIntervals> fIntervals {};
    std::atomic<int> fIntervalCount {0};
    std::atomic<bool> fRecording {false};
    std::atomic<std::int64_t> fRequests {0};
    std::atomic<bool> fArmed {false};
    std::atomic<bool> fWatching {false};
    std::atomic<std::int64_t> fNextRequest {0};
    std::atomic<std::int64_t> fStamp {0};
    std::atomic<std::int64_t> fStampRequest {0};
    std::atomic<std::int64_t> fSilentBlocks {0};
};

inline EngineOptions RealtimeOptions()
{
    EngineOptions options;
    options.mode = EngineMode::Realtime;
    options.eventThread = true;
    return options;
}

// What the server keeps queued for an output of the family: its BufferSize (50 ms), never less
// than the backend's minimum.
inline bool WaitUntil(const std::function<bool()>& iDone, std::chrono::milliseconds iLimit)
{
    const auto until = std::chrono::steady_clock::now() + iLimit;
    while (!iDone()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// The server's address in the process' device settings while a benchmark runs.
class TPulseScope {
public:
    explicit TPulseScope(benchmark::State& state)
    {
        const char* server = std::getenv("SENDALON_TEST_PULSE_SERVER");
        if (!server || !*server) {
            state.SkipWithError("SENDALON_TEST_PULSE_SERVER is not set: source scripts/services/pulseaudio.sh, "
                                "export SENDALON_SERVICE_DIR=$(mktemp -d) and run svc_pulseaudio_start first");
            return;
        }
        fSaved = GetDeviceBackendSettings();
        DeviceBackendSettings settings = fSaved;
        settings.pulseServer = QString::fromLocal8Bit(server);
        SetDeviceBackendSettings(settings);
        fActive = true;
    }
    ~TPulseScope()
    {
        if (fActive)
            SetDeviceBackendSettings(fSaved);
    }
    bool active() const { return fActive; }

private:
    DeviceBackendSettings fSaved;
    bool fActive = false;
};

// A JACK server on the dummy driver (no sound card; it keeps time like one) at 48 kHz with two
// ports each way and iPeriod frames per period, started for one benchmark under a name of its
// own and stopped at the end; the process' device settings name it meanwhile.
class TJackServer {
public:
    static constexpr int kRate = 48000;

    TJackServer(benchmark::State& state, int iPeriod)
        : fName(QStringLiteral("sendalon_bench_%1_%2").arg(QCoreApplication::applicationPid()).arg(iPeriod))
    {
        if (QStandardPaths::findExecutable(QStringLiteral("jackd")).isEmpty()) {
            state.SkipWithError("jackd is not installed");
            return;
        }
        // Real time where the system grants it, as a station's server runs.
        const bool realtime = QProcess::execute(QStringLiteral("chrt"), {QStringLiteral("-r"), QStringLiteral("10"),
                                                                          QStringLiteral("true")}) == 0;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("JACK_NO_AUDIO_RESERVATION"), QStringLiteral("1"));
        fServer.setProcessEnvironment(environment);
        fServer.setProcessChannelMode(QProcess::MergedChannels);
        fServer.start(QStringLiteral("jackd"),
                      {QStringLiteral("--name"), fName,
                       realtime ? QStringLiteral("--realtime") : QStringLiteral("--no-realtime"), QStringLiteral("-d"),
                       QStringLiteral("dummy"), QStringLiteral("-r"), QString::number(kRate), QStringLiteral("-p"),
                       QString::number(iPeriod), QStringLiteral("-C"), QStringLiteral("2"), QStringLiteral("-P"),
                       QStringLiteral("2")});
        // The server's request socket shows that it takes clients; a JACK client asking sooner
        // could start a server of the user's defaults.
        const bool listening = fServer.waitForStarted(5000) && WaitUntil(
            [&] {
                return !QDir(QStringLiteral("/dev/shm"))
                            .entryList({QStringLiteral("jack_%1_*_0").arg(fName)}, QDir::AllEntries | QDir::System)
                            .isEmpty()
                    || fServer.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(10)) && fServer.state() == QProcess::Running;
        if (!listening) {
            fServer.waitForFinished(100);
            const std::string log = "the JACK server did not start: " + fServer.readAll().right(300).toStdString();
            state.SkipWithError(log.c_str());
            return;
        }
        std::this_thread::sleep_for(200ms);
        fSaved = GetDeviceBackendSettings();
        DeviceBackendSettings settings = fSaved;
        settings.jackServer = fName;
        SetDeviceBackendSettings(settings);
        fActive = true;
    }
    ~TJackServer()
    {
        if (fActive)
            SetDeviceBackendSettings(fSaved);
        if (fServer.state() != QProcess::NotRunning) {
            fServer.terminate();
            if (!fServer.waitForFinished(5000)) {
                fServer.kill();
                fServer.waitForFinished(5000);
            }
        }
    }
    bool active() const { return fActive; }
    QString name() const { return fName; }

private:
    const QString fName;
    QProcess fServer;
    DeviceBackendSettings fSaved;
    bool fActive = false;
};

// Runs kStarts starts: each waits until the device's mixer is silent, lets a random time of up
// to kPhaseMs pass (longer than the server's request interval, so starts fall on every phase
// of it instead of just after the request that showed the silence), arms the detector and
// times iStart up to the stamp; iStop ends the start and goes back to the file's beginning.
inline void MeasureStarts(benchmark::State& state, TFirstSoundDetector& iDetector, const std::function<void()>& iStart,
                   const std::function<void()>& iStop)
{
    std::mt19937 random(1);
    std::uniform_int_distribution<int> phaseUs(0, kPhaseMs * 1000);
    std::vector<double> latencies;
    std::vector<double> calls;
    // Per start: the wait for the device's next request after the call returned, and the time
    // from that request to the sound (zero when the sound was in it): the device's share and
    // the start's own.
    std::vector<double> waits;
    std::vector<double> owns;
    latencies.reserve(kStarts);
    calls.reserve(kStarts);
    int missed = 0;
    // A stream just opened on the null sink is asked for nothing for up to two seconds after
    // its first fill; starts are measured once the server asks at its steady pace.
    if (!WaitUntil([&] { return iDetector.requests() >= 3; }, 10s)) {
        state.SkipWithError("the server does not ask the device for data");
        return;
    }
    iDetector.recordIntervals();
    for (auto _ : state) {
        const std::int64_t silent = iDetector.silentBlocks();
        if (!WaitUntil([&] { return iDetector.silentBlocks() >= silent + 2; }, 5s)) {
            state.SkipWithError("the device's mixer is not pulled");
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(phaseUs(random)));
        iDetector.arm();
        const std::int64_t started = NowNs();
        iStart();
        const std::int64_t returned = NowNs();
        iDetector.watchNextRequest();
        const std::int64_t requests = iDetector.requests();
        if (!WaitUntil([&] { return iDetector.stamp() != 0; }, 5s)) {
            state.SkipWithError("the tone never reached the device");
            iStop();
            return;
        }
        const double seconds = double(iDetector.stamp() - started) / 1e9;
        state.SetIterationTime(seconds);
        latencies.push_back(seconds * 1000);
        calls.push_back(double(returned - started) / 1e6);
        // The sound may have come before the call returned; then the device's request came first.
        WaitUntil([&] { return iDetector.nextRequest() != 0; }, 1s);
        const std::int64_t next = std::min(iDetector.nextRequest() ? iDetector.nextRequest() : iDetector.stamp(),
                                           iDetector.stamp());
        waits.push_back(double(next - started) / 1e6);
        owns.push_back(double(iDetector.stamp() - next) / 1e6);
        // The sound came later than the first request after the start returned.
        missed += iDetector.stampRequest() > requests + 1 ? 1 : 0;
        iStop();
    }
    if (latencies.empty())
        return;
    const auto at = [](std::vector<double>& ioValues, double iShare) {
        std::sort(ioValues.begin(), ioValues.end());
        return ioValues[std::min(ioValues.size() - 1, std::size_t(iShare * double(ioValues.size())))];
    };
    state.counters["min_ms"] = at(latencies, 0);
    state.counters["p50_ms"] = at(latencies, 0.50);
    state.counters["p90_ms"] = at(latencies, 0.90);
    state.counters["p99_ms"] = at(latencies, 0.99);
    state.counters["max_ms"] = at(latencies, 1);
    // What the start call itself takes, and how often the sound was not in the first request
    // of the server after it: the share of the figures that is the player's own.
    state.counters["call_p50_ms"] = at(calls, 0.50);
    state.counters["call_p99_ms"] = at(calls, 0.99);
    state.counters["missed_requests"] = missed;
    state.counters["request_wait_p50_ms"] = at(waits, 0.50);
    state.counters["request_wait_p99_ms"] = at(waits, 0.99);
    state.counters["own_p99_ms"] = at(owns, 0.99);
    state.counters["own_max_ms"] = at(owns, 1);
    std::vector<double> intervals = iDetector.intervals();
    if (!intervals.empty()) {
        state.counters["request_p50_ms"] = at(intervals, 0.50);
        state.counters["request_max_ms"] = at(intervals, 1);
    }
}

// A file source on the logical device "WASAPI:<sink>" of the sound-server family.

}  // namespace benchfirstsound
