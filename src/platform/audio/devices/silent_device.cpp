/*
 * Stands in for audio hardware by calling the render or capture callback at the pace of a clock,
 * discarding what is rendered and delivering zeros as captured sound. Output and input are thin
 * wrappers that adapt their callback to one step function and share the same pacer. Each pull
 * compares the frames due since the start with those already pulled and makes up the difference in
 * pieces of at most one period. Pulls come from the pacer's own thread or from the caller, as the
 * options say; a device is opened, then started, and has to be stopped before it is opened again.
 */
#include "platform/audio/devices/silent_device.h"

#include "platform/audio/devices/device_realtime.h"
#include "platform/audio/devices/device_registry.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace sendalon::audio {

// The steady clock is unaffected by changes to the system time, so such a change cannot cause a
// burst or a gap of pulls.
std::int64_t SteadyDeviceClock::nowNs() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t ManualDeviceClock::nowNs() const
{
    return fNow.load(std::memory_order_acquire);
}

// Moves time only; the frames become due at the next pump(). At 48000 Hz a step of 10 ms adds 480.
void ManualDeviceClock::advance(std::chrono::nanoseconds iStep)
{
    fNow.fetch_add(iStep.count(), std::memory_order_acq_rel);
}

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Whole frames in iNs nanoseconds at iRate; exact for any duration a device can run.
std::int64_t FramesIn(std::int64_t iNs, int iRate)
{
    // Whole seconds and the remainder are converted apart because iNs * iRate would overflow 64
    // bits after about 53 hours at 48000 Hz. For 1.5 s at 44100 Hz: 44100 + 22050 = 66150. The
    // result rounds down, so a frame is due only once its time has fully passed.
    return (iNs / kNsPerSecond) * iRate + (iNs % kNsPerSecond) * iRate / kNsPerSecond;
}

}  // namespace

// The clock-paced pulling shared by the silent output and input.
class SilentPacer {
public:
    // Produces iFrames frames into or from the scratch buffer; false when the callback failed.
    using Step = std::function<bool(float* ioBuffer, int iFrames)>;

    SilentPacer(std::shared_ptr<const DeviceClock> iClock, SilentDeviceOptions iOptions, const char* iKind)
        : fClock(iClock ? std::move(iClock) : std::make_shared<SteadyDeviceClock>()),
          fOptions(iOptions),
          fKind(iKind)
    {
        // With an interval of 0 the thread would spin without sleeping, and with a step of 0 ms
        // the limit on a pull would lose its meaning.
        fOptions.maxStepMs = std::max(fOptions.maxStepMs, 1);
        fOptions.updateIntervalMs = std::max(fOptions.updateIntervalMs, 1);
    }

    ~SilentPacer() { stop(); }

    void open(const DeviceConfig& iConfig, Step iStep)
    {
        CheckDeviceConfig(iConfig, QStringLiteral("silent"));
        if (!iStep)
            throw DeviceError(QStringLiteral("Cannot open the silent %1: no callback").arg(QLatin1String(fKind)));
        std::lock_guard lock(fPumpMutex);
        if (fRunning)
            throw DeviceError(QStringLiteral("Cannot open the silent %1 while it runs").arg(QLatin1String(fKind)));
        // Reached only after all checks, so a refused open() leaves the earlier configuration and
        // callback in place.
        fConfig = iConfig;
        fConfig.id = QStringLiteral("silent");
        if (fConfig.bufferFrames <= 0)
            fConfig.bufferFrames = 4 * fConfig.periodFrames;
        fStep = std::move(iStep);
        // One period of interleaved samples, the most a single step handles: 480 frames of 2
        // channels take 960 floats. It is sized here so that pulling need not allocate it.
        fBuffer.assign(std::size_t(fConfig.periodFrames) * std::size_t(fConfig.channels), 0.0f);
        // The most frames one pump() may pull: 100 ms at 48000 Hz gives 4800. At least 1, or a
        // very low rate could round down to 0 and nothing would ever be pulled.
        fMaxStepFrames = std::max<std::int64_t>(FramesIn(std::int64_t(fOptions.maxStepMs) * 1'000'000, fConfig.sampleRate), 1);
        fOpened = true;
    }

    void start()
    {
        {
            std::lock_guard lock(fPumpMutex);
            if (!fOpened)
                throw DeviceError(QStringLiteral("Cannot start the silent %1: it is not open").arg(QLatin1String(fKind)));
            // A second start() must leave here: assigning to fThread while it still runs would
            // terminate the program.
            if (fRunning)
                return;
            // Time before this point does not count, so a restart owes no frames for the pause.
            // fRunning is set before the thread exists, so its first pump() already counts.
            fStartNs = fClock->nowNs();
            fPosition = 0;
            fRunning = true;
        }
        if (fOptions.ownThread) {
            std::lock_guard lock(fWaitMutex);
            fStopThread = false;
            fThread = std::thread([this] { threadLoop(); });
        }
    }

    void stop()
    {
        // Joined before fPumpMutex is taken, since the thread may need that mutex to finish its
        // last pump(). For the same reason stop() must not be called from the callback, which runs
        // with the mutex held.
        if (fThread.joinable()) {
            {
                std::lock_guard lock(fWaitMutex);
                // Set under the mutex, so the thread cannot miss the wake-up between testing the
                // flag and going to sleep.
                fStopThread = true;
            }
            fWake.notify_all();
            fThread.join();
        }
        // Waits for a pump() on another thread to end; once this returns, no callback runs until
        // the next start().
        std::lock_guard lock(fPumpMutex);
        fRunning = false;
    }

    std::int64_t pump()
    {
        std::lock_guard lock(fPumpMutex);
        if (!fRunning)
            return 0;
        PrepareAudioThread();
        const std::int64_t elapsed = std::max<std::int64_t>(fClock->nowNs() - fStartNs, 0);
        // Example at 48000 Hz with periods of 480 and a limit of 4800: 25 ms after the start 1200
        // frames are due, pulled as 480, 480 and 240. After a stall of 1 s, 4800 are pulled and
        // the other 43200 stay due for later calls. If the clock went back, due is negative and
        // the loop is skipped.
        const std::int64_t due = std::min(FramesIn(elapsed, fConfig.sampleRate) - fPosition, fMaxStepFrames);
        std::int64_t done = 0;
        while (done < due) {
            const int frames = int(std::min<std::int64_t>(due - done, fConfig.periodFrames));
            // A failed callback is counted, but its frames still pass, as time does on a real
            // device; they are not asked for again.
            if (!fStep(fBuffer.data(), frames))
                fFailures.fetch_add(1, std::memory_order_relaxed);
            done += frames;
            fFrames.fetch_add(frames, std::memory_order_release);
        }
        fPosition += std::max<std::int64_t>(done, 0);
        return std::max<std::int64_t>(done, 0);
    }

    DeviceConfig config() const
    {
        std::lock_guard lock(fPumpMutex);
        return fConfig;
    }

    // Atomic, so it can be read without waiting for a pull, even from the callback. config() takes
    // the pump mutex and cannot be used there.
    std::int64_t frames() const { return fFrames.load(std::memory_order_acquire); }
    std::int64_t failures() const { return fFailures.load(std::memory_order_relaxed); }
    float* buffer() { return fBuffer.data(); }

private:
    void threadLoop()
    {
        NameCurrentThread("SilentPull");
        RaiseToRealtimePriority(20);
        std::unique_lock lock(fWaitMutex);
        while (!fStopThread) {
            // Released during the pull, so stop() can set the flag while a callback runs instead
            // of waiting for it first.
            lock.unlock();
            pump();
            lock.lock();
            // The interval sets only how often the clock is looked at, not the rate: after a late
            // wake-up the next pump() finds more frames due. A stop request ends the wait at once.
            fWake.wait_for(lock, std::chrono::milliseconds(fOptions.updateIntervalMs), [this] { return fStopThread; });
        }
    }

    const std::shared_ptr<const DeviceClock> fClock;
    SilentDeviceOptions fOptions;
    const char* fKind;

    mutable std::mutex fPumpMutex;  // one pull at a time; held by stop() to shut pulls out
    DeviceConfig fConfig;
    Step fStep;
    std::vector<float> fBuffer;
    std::int64_t fMaxStepFrames = 1;
    std::int64_t fStartNs = 0;
    std::int64_t fPosition = 0;  // frames pulled since start()
    bool fOpened = false;
    bool fRunning = false;
    // Keeps adding up across restarts, whereas fPosition begins at 0 with each start().
    std::atomic<std::int64_t> fFrames{0};
    std::atomic<std::int64_t> fFailures{0};

    std::mutex fWaitMutex;
    std::condition_variable fWake;
    bool fStopThread = false;
    std::thread fThread;
};

SilentOutputDevice::SilentOutputDevice(std::shared_ptr<const DeviceClock> iClock, SilentDeviceOptions iOptions)
    : fPacer(std::make_unique<SilentPacer>(std::move(iClock), iOptions, "output"))
{
}

// Defined here, where SilentPacer is complete, as unique_ptr needs for deleting it. Deleting the
// pacer also stops it.
SilentOutputDevice::~SilentOutputDevice() = default;

void SilentOutputDevice::open(const DeviceConfig& iConfig, RenderCallback iRender)
{
    // Tested before wrapping: the lambda below is never empty, so the pacer's own test would not
    // notice a missing callback.
    if (!iRender)
        throw DeviceError(QStringLiteral("Cannot open the silent output: no render callback"));
    const int channels = iConfig.channels;
    fPacer->open(iConfig, [render = std::move(iRender), channels](float* ioBuffer, int iFrames) {
        return RenderInto(render, ioBuffer, iFrames, channels);
    });
}

void SilentOutputDevice::start() { fPacer->start(); }
void SilentOutputDevice::stop() { fPacer->stop(); }
DeviceConfig SilentOutputDevice::config() const { return fPacer->config(); }
std::int64_t SilentOutputDevice::framesPlayed() const { return fPacer->frames(); }
std::int64_t SilentOutputDevice::underruns() const { return fPacer->failures(); }
std::int64_t SilentOutputDevice::pump() { return fPacer->pump(); }

SilentInputDevice::SilentInputDevice(std::shared_ptr<const DeviceClock> iClock, SilentDeviceOptions iOptions)
    : fPacer(std::make_unique<SilentPacer>(std::move(iClock), iOptions, "input"))
{
}

SilentInputDevice::~SilentInputDevice() = default;

void SilentInputDevice::open(const DeviceConfig& iConfig, CaptureCallback iCapture)
{
    if (!iCapture)
        throw DeviceError(QStringLiteral("Cannot open the silent input: no capture callback"));
    fPacer->open(iConfig, [capture = std::move(iCapture)](float* ioBuffer, int iFrames) {
        // The buffer stays zero: the callback only ever sees it as const.
        return CaptureFrom(capture, ioBuffer, iFrames);
    });
}

void SilentInputDevice::start() { fPacer->start(); }
void SilentInputDevice::stop() { fPacer->stop(); }
DeviceConfig SilentInputDevice::config() const { return fPacer->config(); }
std::int64_t SilentInputDevice::framesCaptured() const { return fPacer->frames(); }
std::int64_t SilentInputDevice::pump() { return fPacer->pump(); }

// Both entries share the ID "silent", the one open() puts in the configuration, so only isInput
// tells them apart.
QList<DeviceInfo> ListSilentDevices()
{
    DeviceInfo output;
    output.id = QStringLiteral("silent");
    output.name = QStringLiteral("No audio (clock only)");
    output.backend = DeviceBackend::Silent;
    output.maxChannels = 64;
    output.isDefault = true;
    DeviceInfo input = output;
    input.name = QStringLiteral("No audio (silence)");
    input.isInput = true;
    return {output, input};
}

}  // namespace sendalon::audio
