/*
 * Plays and records through PulseAudio, with a single stream class serving both directions and the
 * two device classes passing calls to it. open() makes a fresh connection and a corked stream,
 * start() uncorks it, stop() corks and flushes it, and close() takes it down. For playback the
 * server's write requests pull samples from the render callback straight into the server's buffer;
 * recorded fragments pass through a staging buffer to the capture callback. Both paths run on the
 * connection's loop thread and reach the engine only while the running flag is set. A stream that
 * breaks later records one failure text and posts a notice.
 */
#include "platform/audio/devices/pulse_device.h"

#include "platform/audio/devices/device_notices.h"
#include "platform/audio/devices/device_realtime.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/devices/pulse_connection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop-api.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace sendalon::audio {

// One playback or record stream on its own connection. Everything but the counters is touched
// only with the connection's lock held (the main loop thread holds it during callbacks).
class PulseStream {
public:
    explicit PulseStream(bool iCapture) : fCapture(iCapture) {}

    ~PulseStream() { close(); }

    void open(const DeviceConfig& iConfig, RenderCallback iRender, CaptureCallback iCapture)
    {
        const QString what = describe(iConfig.id);
        // The checks up to the callback test come before close(), so a call they reject leaves a
        // stream that is already open as it was.
        CheckDeviceConfig(iConfig, what);
        if (!iConfig.id.isEmpty() && !iConfig.id.startsWith(QLatin1String("pulse:")))
            throw DeviceError(QStringLiteral("Cannot open %1: not a PulseAudio device ID").arg(what));
        if (fCapture ? !iCapture : !iRender)
            throw DeviceError(QStringLiteral("Cannot open %1: no callback").arg(what));
        close();

        pa_sample_spec spec;
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = std::uint32_t(iConfig.sampleRate);
        spec.channels = std::uint8_t(iConfig.channels);
        // The channel count is tested as the int it was, because the cast to 8 bits wraps: 258
        // channels would pass as 2.
        if (iConfig.channels > int(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&spec))
            throw DeviceError(QStringLiteral("Cannot open %1: PulseAudio takes no %2 channels at %3 Hz")
                                  .arg(what)
                                  .arg(iConfig.channels)
                                  .arg(iConfig.sampleRate));
        pa_channel_map map;
        // When the default layout has no map for this channel count, the extended form adds
        // auxiliary positions, so unusual counts still get a valid map.
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

        auto connection = std::make_unique<PulseConnection>();
        // Declared after the connection, so on a throw the lock is released first and the
        // connection is destroyed unlocked, as its destructor needs.
        PulseConnection::Lock lock(*connection);
        const QByteArray streamName = fCapture ? QByteArrayLiteral("Recording") : QByteArrayLiteral("Playout");
        pa_stream* stream = pa_stream_new(connection->context(), streamName.constData(), &spec, &map);
        if (!stream)
            throw DeviceError(QStringLiteral("Cannot open %1: %2").arg(what, connection->errorText()));

        // Set before the stream connects, because stateChanged() signals through fConnection while
        // fConnectionOwner is still empty.
        fConnection = connection.get();
        fStreamHandle = stream;
        fConfig = iConfig;
        fFrameBytes = std::size_t(iConfig.channels) * sizeof(float);
        fRender = std::move(iRender);
        fCaptureCallback = std::move(iCapture);
        fStaging.assign(std::size_t(iConfig.periodFrames) * std::size_t(iConfig.channels), 0.0f);
        fStagedBytes = 0;
        fRunning = false;
        fClosing = false;
        fRealtime.store(false, std::memory_order_relaxed);  // a new connection, a new thread
        {
            std::lock_guard failureLock(fFailureMutex);
            fFailure.clear();
        }
        connection->setLostHandler([this](const QString& iReason) { lose(iReason); });
        pa_stream_set_state_callback(stream, &PulseStream::stateChanged, this);
        pa_stream_set_moved_callback(stream, &PulseStream::moved, this);
        if (fCapture) {
            pa_stream_set_read_callback(stream, &PulseStream::readable, this);
        } else {
            pa_stream_set_write_callback(stream, &PulseStream::writable, this);
            pa_stream_set_underflow_callback(stream, &PulseStream::underflow, this);
        }

        // With 480 frames of 2 channels a period is 480 * 8 = 3840 bytes. It is the smallest
        // request wanted from the server in playback and the fragment size wanted in recording;
        // fields set to -1 are left to the server.
        const std::uint32_t periodBytes = std::uint32_t(std::size_t(iConfig.periodFrames) * fFrameBytes);
        const int bufferFrames = iConfig.bufferFrames > 0 ? iConfig.bufferFrames : defaultBufferFrames(iConfig);
        pa_buffer_attr attr;
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = fCapture ? std::uint32_t(-1) : std::uint32_t(std::size_t(bufferFrames) * fFrameBytes);
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = fCapture ? std::uint32_t(-1) : periodBytes;
        attr.fragsize = fCapture ? periodBytes : std::uint32_t(-1);

        // A stream on a named device stays there: when the device goes, the stream fails and the
        // caller learns of it, rather than the server moving the programme to some other output.
        auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        if (!iConfig.id.isEmpty())
            flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
        // Cuts off the six characters of the prefix, so "pulse:usb_out" gives "usb_out". The bytes
        // need a variable of their own, as deviceName points into them during the connect call. An
        // empty ID becomes a null name, which is the server's default device.
        const QByteArray device = iConfig.id.mid(6).toUtf8();
        const char* deviceName = iConfig.id.isEmpty() ? nullptr : device.constData();
        const int connected = fCapture ? pa_stream_connect_record(stream, deviceName, &attr, flags)
                                       : pa_stream_connect_playback(stream, deviceName, &attr, flags, nullptr, nullptr);
        bool ready = false;
        if (connected >= 0) {
            // Failed and terminated end the wait too, so a refused device is reported at once and
            // not after the timeout. The state is then read again to tell success from refusal.
            ready = connection->waitUntil([stream] {
                const pa_stream_state_t state = pa_stream_get_state(stream);
                return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
            });
            ready = ready && pa_stream_get_state(stream) == PA_STREAM_READY;
        }
        if (!ready) {
            const QString reason = connection->isAlive() ? connection->errorText() : QStringLiteral("connection lost");
            // Undone by hand, since close() returns early while fConnectionOwner is empty. The
            // callbacks go before the handles they use are cleared.
            detachCallbacks();
            pa_stream_unref(stream);
            fStreamHandle = nullptr;
            fConnection = nullptr;
            throw DeviceError(QStringLiteral("Cannot open %1: %2").arg(what, reason));
        }
        // The latency asked for is the whole way to the speaker: the server keeps part of it in
        // its sink and grants the stream the rest, unless the stream alone needs more.
        fConfig.bufferFrames = bufferFrames;
        // A smaller grant does not lower the reported size: with 2400 frames asked for, a grant of
        // 1200 still reports 2400, while a grant of 3000 reports 3000.
        if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream); granted && !fCapture)
            fConfig.bufferFrames = std::max(bufferFrames, int(granted->tlength / fFrameBytes));
        updateDeviceName();
        // Ownership passes only now, and that switches lose() on; earlier failures end as this
        // function's exception.
        fConnectionOwner = std::move(connection);
    }

    void start()
    {
        if (!fConnectionOwner)
            throw DeviceError(QStringLiteral("Cannot start %1: it is not open").arg(describe(fConfig.id)));
        PulseConnection::Lock lock(*fConnectionOwner);
        // A second start, or one on a stream that has already failed, returns without an
        // exception; failure() holds the reason for a lost stream.
        if (fRunning || !fStreamHandle || pa_stream_get_state(fStreamHandle) != PA_STREAM_READY)
            return;
        // Set before the uncork, because callbacks run while wait() gives up the lock and would
        // otherwise turn the first requests away.
        fRunning = true;
        // The main loop thread is the engine's render thread: it asks for real-time priority
        // there, and requests that came while corked were left unanswered, so it fills the
        // buffer, or the server would wait for data that no callback asks for.
        pa_mainloop_api_once(pa_threaded_mainloop_get_api(fConnectionOwner->loop()), &PulseStream::started, this);
        if (!fConnectionOwner->wait(pa_stream_cork(fStreamHandle, 0, nullptr, nullptr)))
            throw DeviceError(QStringLiteral("Cannot start %1: %2").arg(describe(fConfig.id), fConnectionOwner->errorText()));
    }

    void stop()
    {
        if (!fConnectionOwner)
            return;
        PulseConnection::Lock lock(*fConnectionOwner);
        if (!fRunning)
            return;
        // The callbacks run under this lock and check the flag, so none reaches the engine after
        // this point.
        fRunning = false;
        if (fStreamHandle && pa_stream_get_state(fStreamHandle) == PA_STREAM_READY) {
            // Corking halts the stream and the flush then drops what is queued, so the next start
            // does not begin with old sound. Each wait() gives up the lock, but the cleared flag
            // keeps the callbacks from rendering or delivering.
            fConnectionOwner->wait(pa_stream_cork(fStreamHandle, 1, nullptr, nullptr));
            fConnectionOwner->wait(pa_stream_flush(fStreamHandle, nullptr, nullptr));
        }
        // A partial frame kept from this run would shift the samples of the next one out of their
        // channels.
        fStagedBytes = 0;
    }

    DeviceConfig config() const { return fConfig; }
    // The acquire pairs with the release in fill() and flushStaging(); the underrun count is a
    // plain statistic and needs no ordering.
    std::int64_t frames() const { return fFrames.load(std::memory_order_acquire); }
    std::int64_t xruns() const { return fXruns.load(std::memory_order_relaxed); }
    bool realtime() const { return fRealtime.load(std::memory_order_acquire); }

    QString failure() const
    {
        std::lock_guard lock(fFailureMutex);
        return fFailure;
    }

    QString currentDeviceId() const
    {
        if (!fConnectionOwner)
            return {};
        PulseConnection::Lock lock(*fConnectionOwner);
        return fDeviceName.isEmpty() ? QString() : QStringLiteral("pulse:") + fDeviceName;
    }

private:
    QString describe(const QString& iId) const
    {
        return QStringLiteral("PulseAudio %1 \"%2\"")
            .arg(fCapture ? QStringLiteral("input") : QStringLiteral("output"),
                 iId.isEmpty() ? QStringLiteral("default") : iId);
    }

    // Four periods, and for playback at least the configured latency.
    int defaultBufferFrames(const DeviceConfig& iConfig) const
    {
        const int periods = 4 * iConfig.periodFrames;
        if (fCapture)
            return periods;
        // At 48000 Hz with periods of 480 frames, 50 ms gives 2400 frames, more than the 1920 of
        // four periods, and is kept; 20 ms gives 960 and is raised to 1920. A negative setting
        // counts as 0. The product is 64-bit because 50000 ms times 48000 would overflow an int.
        const std::int64_t latency =
            std::int64_t(std::max(GetDeviceBackendSettings().pulseLatencyMs, 0)) * iConfig.sampleRate / 1000;
        return int(std::clamp<std::int64_t>(latency, periods, std::int64_t(1) << 24));
    }

    void close()
    {
        if (!fConnectionOwner)
            return;
        {
            PulseConnection::Lock lock(*fConnectionOwner);
            fRunning = false;
            // From here lose() ignores the end of the stream, as this end is wanted; the next
            // open() clears the flag.
            fClosing = true;
            if (fStreamHandle) {
                // Comes before the disconnect, so the terminated state that follows does not reach
                // stateChanged().
                detachCallbacks();
                pa_stream_disconnect(fStreamHandle);
                pa_stream_unref(fStreamHandle);
                fStreamHandle = nullptr;
            }
            fConnectionOwner->setLostHandler({});
        }
        // Done outside the lock: the destructor joins the loop thread, which may itself be waiting
        // for that lock.
        fConnectionOwner.reset();
        fConnection = nullptr;
    }

    void detachCallbacks()
    {
        pa_stream_set_state_callback(fStreamHandle, nullptr, nullptr);
        pa_stream_set_moved_callback(fStreamHandle, nullptr, nullptr);
        pa_stream_set_read_callback(fStreamHandle, nullptr, nullptr);
        pa_stream_set_write_callback(fStreamHandle, nullptr, nullptr);
        pa_stream_set_underflow_callback(fStreamHandle, nullptr, nullptr);
    }

    void updateDeviceName()
    {
        const char* name = pa_stream_get_device_name(fStreamHandle);
        fDeviceName = name ? QString::fromUtf8(name) : QString();
    }

    // The stream or its connection ended without being asked to. Main loop thread, lock held.
    void lose(const QString& iReason)
    {
        if (fClosing || !fConnectionOwner)  // open() reports its own failures
            return;
        const bool wasRunning = fRunning;
        fRunning = false;
        const QString text = QStringLiteral("%1 stopped: %2").arg(describe(fConfig.id), iReason);
        {
            std::lock_guard lock(fFailureMutex);
            // A broken connection can report through both the stream's state and the lost handler.
            // The first text is kept, logged and posted, and later ones are dropped.
            if (!fFailure.isEmpty())
                return;
            fFailure = text;
        }
        LogDeviceMessage(wasRunning ? DeviceLogLevel::Error : DeviceLogLevel::Warning, text);
        DeviceNotice notice;
        notice.kind = DeviceNoticeKind::Lost;
        notice.backend = DeviceBackend::Pulse;
        // A default stream has no ID in its configuration, so the notice names the device it was
        // last on.
        notice.id = fConfig.id.isEmpty() ? QStringLiteral("pulse:") + fDeviceName : fConfig.id;
        notice.isInput = fCapture;
        notice.text = text;
        PostDeviceNotice(notice);
    }

    // Renders into the server's own buffer, a period at most per callback call. Main loop
    // thread, lock held.
    void fill(std::size_t iBytes)
    {
        const int channels = fConfig.channels;
        // The server may lend a shorter buffer than asked for, so the loop goes on until less than
        // one frame of the request is left.
        while (fRunning && iBytes >= fFrameBytes) {
            void* data = nullptr;
            std::size_t size = iBytes;
            if (pa_stream_begin_write(fStreamHandle, &data, &size) < 0 || !data)
                return;
            // Cuts the buffer to whole frames: with 3 channels a frame is 12 bytes, so 4096 bytes
            // become 4092.
            size -= size % fFrameBytes;
            if (size == 0) {
                // A buffer lent by pa_stream_begin_write() has to be ended by a write or by this
                // cancel.
                pa_stream_cancel_write(fStreamHandle);
                return;
            }
            auto* samples = static_cast<float*>(data);
            const std::size_t frames = size / fFrameBytes;
            for (std::size_t done = 0; done < frames;) {
                // The engine is not asked for more than a period: 1000 frames with periods of 480
                // go as 480, 480 and 40.
                const int chunk = int(std::min<std::size_t>(frames - done, std::size_t(fConfig.periodFrames)));
                if (!RenderInto(fRender, samples + done * std::size_t(channels), chunk, channels))
                    fXruns.fetch_add(1, std::memory_order_relaxed);
                done += std::size_t(chunk);
            }
            if (pa_stream_write(fStreamHandle, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            // Counted once the server has taken the data, so framesPlayed() runs ahead of the
            // speaker by what is still buffered.
            fFrames.fetch_add(std::int64_t(frames), std::memory_order_release);
            iBytes -= size;
        }
    }

    // Hands recorded data on in whole frames, at most a period at a time. The staging buffer
    // also keeps a partial frame until the rest arrives. Main loop thread, lock held.
    void deliver(const unsigned char* iData, std::size_t iBytes)
    {
        auto* staging = reinterpret_cast<unsigned char*>(fStaging.data());
        const std::size_t capacity = fStaging.size() * sizeof(float);
        while (iBytes > 0) {
            // Limited to the space left: with 3840 bytes of staging, a fragment of 5000 bytes
            // fills it once, is flushed, and leaves 1160 bytes staged.
            const std::size_t take = std::min(iBytes, capacity - fStagedBytes);
            if (iData)
                std::memcpy(staging + fStagedBytes, iData, take);
            else
                std::memset(staging + fStagedBytes, 0, take);  // a hole in the recording
            fStagedBytes += take;
            iBytes -= take;
            if (iData)
                iData += take;
            if (fStagedBytes == capacity)
                flushStaging();
        }
    }

    void flushStaging()
    {
        // Only whole frames leave: of 1163 staged bytes at 8 per frame, 145 frames (1160 bytes)
        // are handed on and the last 3 bytes move to the front, where the next fragment completes
        // them.
        const std::size_t frames = fStagedBytes / fFrameBytes;
        if (frames == 0)
            return;
        CaptureFrom(fCaptureCallback, fStaging.data(), int(frames));
        fFrames.fetch_add(std::int64_t(frames), std::memory_order_release);
        const std::size_t used = frames * fFrameBytes;
        auto* staging = reinterpret_cast<unsigned char*>(fStaging.data());
        std::memmove(staging, staging + used, fStagedBytes - used);
        fStagedBytes -= used;
    }

    static void stateChanged(pa_stream* iStream, void* iSelf)
    {
        auto* self = static_cast<PulseStream*>(iSelf);
        const pa_stream_state_t state = pa_stream_get_state(iStream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            if (self->fConnectionOwner)  // not while open() still waits for the stream
                self->lose(state == PA_STREAM_FAILED ? self->fConnection->errorText()
                                                     : QStringLiteral("the server ended the stream"));
        }
        // Sent on every state change, since open() sleeps in waitUntil() and looks at the state
        // only when woken.
        pa_threaded_mainloop_signal(self->fConnection->loop(), 0);
    }

    // Matters for streams on the default device, as a named one is opened with the flag that
    // forbids moving.
    static void moved(pa_stream*, void* iSelf)
    {
        auto* self = static_cast<PulseStream*>(iSelf);
        self->updateDeviceName();
    }

    static void writable(pa_stream*, std::size_t iBytes, void* iSelf)
    {
        auto* self = static_cast<PulseStream*>(iSelf);
        PrepareAudioThread();
        if (self->fRunning)
            self->fill(iBytes);
    }

    // Runs once on the main loop thread after start(); the stream may have been stopped or
    // closed since (close() stops the loop before the object goes).
    static void started(pa_mainloop_api*, void* iSelf)
    {
        auto* self = static_cast<PulseStream*>(iSelf);
        PrepareAudioThread();
        // Done once per connection, as the thread stays the same. A refused request leaves the
        // flag false, so the next start tries again.
        if (!self->fRealtime.load(std::memory_order_relaxed)) {
            NameCurrentThread(self->fCapture ? "PulseInput" : "PulseOutput");
            self->fRealtime.store(RaiseToRealtimePriority(kAudioThreadPriority), std::memory_order_release);
        }
        if (!self->fCapture && self->fRunning && self->fStreamHandle)
            self->fill(pa_stream_writable_size(self->fStreamHandle));
    }

    static void underflow(pa_stream*, void* iSelf)
    {
        auto* self = static_cast<PulseStream*>(iSelf);
        // An underflow that arrives after stop() is expected and stays out of the count.
        if (self->fRunning)
            self->fXruns.fetch_add(1, std::memory_order_relaxed);
    }

    static void readable(pa_stream* iStream, std::size_t, void* iSelf)
    {
        auto* self = static_cast<PulseStream*>(iSelf);
        PrepareAudioThread();
        while (pa_stream_readable_size(iStream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means there is nothing to read, and pa_stream_drop() may not follow then.
            // A null pointer with a length is a hole, which still has to be dropped after
            // deliver() has put silence in its place.
            if (pa_stream_peek(iStream, &data, &bytes) < 0 || bytes == 0)
                return;
            // While stopped, fragments are still taken off the queue but not delivered, so they do
            // not pile up.
            if (self->fRunning)
                self->deliver(static_cast<const unsigned char*>(data), bytes);
            pa_stream_drop(iStream);
        }
        // Hands on less than a full period rather than holding it until the next fragment, which
        // keeps the delay short.
        if (self->fRunning)
            self->flushStaging();
    }

    const bool fCapture;
    std::unique_ptr<PulseConnection> fConnectionOwner;  // set once the stream is ready
    PulseConnection* fConnection = nullptr;             // the same, also while opening
    pa_stream* fStreamHandle = nullptr;
    DeviceConfig fConfig;
    std::size_t fFrameBytes = 8;
    RenderCallback fRender;
    CaptureCallback fCaptureCallback;
    std::vector<float> fStaging;
    std::size_t fStagedBytes = 0;
    QString fDeviceName;
    // Separate from the server's corked state: it changes at once under the lock, while corking
    // takes a round trip to the server.
    bool fRunning = false;
    bool fClosing = false;

    // open() does not reset the two counts, so they run on when the same object is opened again.
    std::atomic<std::int64_t> fFrames{0};
    std::atomic<std::int64_t> fXruns{0};
    std::atomic<bool> fRealtime{false};
    // A mutex of its own lets failure() be read without waiting for the main loop, and also when
    // no connection is open.
    mutable std::mutex fFailureMutex;
    QString fFailure;
};

PulseOutputDevice::PulseOutputDevice() : fStream(std::make_unique<PulseStream>(false)) {}
PulseOutputDevice::~PulseOutputDevice() = default;
// The callback of the other direction is passed empty; open() checks just the one its direction
// needs.
void PulseOutputDevice::open(const DeviceConfig& iConfig, RenderCallback iRender) { fStream->open(iConfig, std::move(iRender), {}); }
void PulseOutputDevice::start() { fStream->start(); }
void PulseOutputDevice::stop() { fStream->stop(); }
DeviceConfig PulseOutputDevice::config() const { return fStream->config(); }
std::int64_t PulseOutputDevice::framesPlayed() const { return fStream->frames(); }
std::int64_t PulseOutputDevice::underruns() const { return fStream->xruns(); }
QString PulseOutputDevice::failure() const { return fStream->failure(); }
bool PulseOutputDevice::realtime() const { return fStream->realtime(); }
QString PulseOutputDevice::currentDeviceId() const { return fStream->currentDeviceId(); }

PulseInputDevice::PulseInputDevice() : fStream(std::make_unique<PulseStream>(true)) {}
PulseInputDevice::~PulseInputDevice() = default;
void PulseInputDevice::open(const DeviceConfig& iConfig, CaptureCallback iCapture) { fStream->open(iConfig, {}, std::move(iCapture)); }
void PulseInputDevice::start() { fStream->start(); }
void PulseInputDevice::stop() { fStream->stop(); }
DeviceConfig PulseInputDevice::config() const { return fStream->config(); }
// Counts frames already handed to the capture callback, so a partial frame still in staging is not
// included.
std::int64_t PulseInputDevice::framesCaptured() const { return fStream->frames(); }
QString PulseInputDevice::failure() const { return fStream->failure(); }
bool PulseInputDevice::realtime() const { return fStream->realtime(); }
QString PulseInputDevice::currentDeviceId() const { return fStream->currentDeviceId(); }

}  // namespace sendalon::audio
