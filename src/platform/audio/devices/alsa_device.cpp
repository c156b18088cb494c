/*
 * Plays and records through ALSA, one stream per PCM with a thread of its own, and lists the PCMs
 * that ALSA's hints name. The public output and input classes forward to a shared stream class
 * that is told its direction at construction. open() negotiates the hardware setup and sizes the
 * buffers, start() launches the thread, and stop() wakes and joins it. The thread moves periods
 * between callback and PCM and converts samples when the device does not take float. Counters and
 * flags reach other threads as atomics, the failure text under a mutex.
 */
#include "platform/audio/devices/alsa_device.h"

#include "platform/audio/devices/device_notices.h"
#include "platform/audio/devices/device_realtime.h"
#include "platform/audio/devices/device_registry.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace sendalon::audio {

namespace {

snd_pcm_format_t ToAlsa(AlsaSampleFormat iFormat)
{
    switch (iFormat) {
    case AlsaSampleFormat::Float32: return SND_PCM_FORMAT_FLOAT_LE;
    case AlsaSampleFormat::Int32: return SND_PCM_FORMAT_S32_LE;
    case AlsaSampleFormat::Int24Packed: return SND_PCM_FORMAT_S24_3LE;
    case AlsaSampleFormat::Int16: return SND_PCM_FORMAT_S16_LE;
    }
    // Reached for a value outside the enum; the switch covers each named format.
    return SND_PCM_FORMAT_FLOAT_LE;
}

QString AlsaText(int iError)
{
    return QString::fromLocal8Bit(snd_strerror(iError));
}

// The longest single sleep in poll(). After it waitForDevice() looks at the stop flag again and
// the loop retries its transfer, even if neither the PCM nor the wake-up event signalled.
constexpr int kPollTimeoutMs = 1000;

}  // namespace

// One PCM and the thread that feeds or drains it.
class AlsaStream {
public:
    explicit AlsaStream(bool iCapture) : fCapture(iCapture) {}

    // The thread uses both the PCM and the wake-up descriptor, so it has to be joined before
    // close() releases them.
    ~AlsaStream()
    {
        stop();
        close();
    }

    void setSampleFormats(std::vector<AlsaSampleFormat> iFormats)
    {
        // With an empty list configure() could never find a format, so the call is refused and the
        // previous list stays. A new list takes effect at the next open().
        if (iFormats.empty())
            throw DeviceError(QStringLiteral("ALSA needs at least one sample format to try"));
        fFormats = std::move(iFormats);
    }

    AlsaSampleFormat sampleFormat() const { return fFormat; }

    void open(const DeviceConfig& iConfig, RenderCallback iRender, CaptureCallback iCapture)
    {
        const QString what = describe(iConfig.id);
        CheckDeviceConfig(iConfig, what);
        // After a lost device the ended thread is still joinable and would look like a running one
        // to the check below.
        reapEndedThread();
        if (fThread.joinable())
            throw DeviceError(QStringLiteral("Cannot open %1 while it runs").arg(what));
        if (iConfig.id.size() > 0 && !iConfig.id.startsWith(QLatin1String("alsa:")))
            throw DeviceError(QStringLiteral("Cannot open %1: not an ALSA device ID").arg(what));
        // Just the callback of the stream's own direction is required; the device classes pass an
        // empty one for the other.
        if (fCapture ? !iCapture : !iRender)
            throw DeviceError(QStringLiteral("Cannot open %1: no callback").arg(what));
        // The checks above throw while an earlier PCM is still open and leave it so. From here on
        // the old PCM is gone, and a failure leaves the stream closed.
        close();

        // Drops the five characters of "alsa:", so "alsa:hw:CARD=PCH,DEV=0" opens the PCM
        // "hw:CARD=PCH,DEV=0". An empty ID opens "default".
        const QByteArray pcmName = iConfig.id.isEmpty() ? QByteArray("default") : iConfig.id.mid(5).toUtf8();
        snd_pcm_t* pcm = nullptr;
        // Non-blocking mode makes a busy device fail at once instead of waiting for it, and later
        // lets reads and writes return -EAGAIN so that the thread sleeps in poll().
        int err = snd_pcm_open(&pcm, pcmName.constData(), fCapture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                               SND_PCM_NONBLOCK);
        if (err < 0)
            throw DeviceError(QStringLiteral("Cannot open %1: %2").arg(what, AlsaText(err)));
        fPcm = pcm;
        try {
            configure(iConfig, what);
        } catch (...) {
            // configure() may throw with the PCM and the wake-up descriptor already open; close()
            // releases whichever exist.
            close();
            throw;
        }
        // No thread runs at this point, so the callbacks are set without a lock; start() creates
        // the thread afterwards, which then sees them.
        fRender = std::move(iRender);
        fCaptureCallback = std::move(iCapture);
        {
            std::lock_guard lock(fFailureMutex);
            fFailure.clear();
        }
    }

    void start()
    {
        if (!fPcm)
            throw DeviceError(QStringLiteral("Cannot start %1: it is not open").arg(describe(fConfig.id)));
        reapEndedThread();
        // Still joinable after reaping means the thread is running: a second start() does nothing.
        if (fThread.joinable())
            return;
        // stop() and reapEndedThread() drop the PCM, which leaves it in a state that takes no data
        // until it is prepared again. Capture is also started here, while playback starts by
        // itself at the start threshold set in configure().
        int err = snd_pcm_prepare(fPcm);
        if (err >= 0 && fCapture)
            err = snd_pcm_start(fPcm);
        if (err < 0)
            throw DeviceError(QStringLiteral("Cannot start %1: %2").arg(describe(fConfig.id), AlsaText(err)));
        // Relaxed order is enough for these resets, since creating the thread makes them visible
        // to it.
        fStopRequested.store(false, std::memory_order_relaxed);
        fThreadEnded.store(false, std::memory_order_relaxed);
        {
            std::lock_guard lock(fFailureMutex);
            fFailure.clear();
        }
        fThread = std::thread([this] {
            fCapture ? captureLoop() : playbackLoop();
            // Set on a requested stop as well as after a loss. The release pairs with the acquire
            // in reapEndedThread(), which then joins a thread that has nothing left to do but
            // return.
            fThreadEnded.store(true, std::memory_order_release);
        });
    }

    void stop()
    {
        if (!fThread.joinable())
            return;
        // The flag is set before the wake-up, so a thread roused from poll() finds it. An eventfd
        // keeps its count until read, so a write that comes just before the thread enters poll()
        // wakes it too. Should the write fail, the poll timeout still ends the wait.
        fStopRequested.store(true, std::memory_order_release);
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(fWakeFd, &one, sizeof one);
        fThread.join();
        std::uint64_t drained = 0;
        // Empties the event after the join; a count left behind would make each poll() of the next
        // run return at once. The descriptor is non-blocking, so reading an empty one does not
        // hang.
        [[maybe_unused]] auto read = ::read(fWakeFd, &drained, sizeof drained);
        // Discards what is still queued rather than playing it out. This comes after the join
        // because the thread works on the same PCM.
        snd_pcm_drop(fPcm);
        fRealtimeGranted.store(false, std::memory_order_release);
    }

    DeviceConfig config() const { return fConfig; }
    std::int64_t frames() const { return fFrames.load(std::memory_order_acquire); }
    std::int64_t xruns() const { return fXruns.load(std::memory_order_relaxed); }
    bool realtime() const { return fRealtimeGranted.load(std::memory_order_acquire); }

    QString failure() const
    {
        std::lock_guard lock(fFailureMutex);
        return fFailure;
    }

private:
    // A thread that ended by itself (the device was lost) is joined so the stream can restart.
    void reapEndedThread()
    {
        // Does nothing while the thread runs, so open() and start() can call it first and then
        // take a joinable thread for a live one.
        if (fThread.joinable() && fThreadEnded.load(std::memory_order_acquire)) {
            fThread.join();
            snd_pcm_drop(fPcm);
        }
    }

    QString describe(const QString& iId) const
    {
        return QStringLiteral("ALSA %1 \"%2\"").arg(fCapture ? QStringLiteral("input") : QStringLiteral("output"),
                                                    iId.isEmpty() ? QStringLiteral("alsa:default") : iId);
    }

    void configure(const DeviceConfig& iConfig, const QString& iWhat)
    {
        // Throws each time it is called, so the code after a failed step is not reached. The step
        // name goes in brackets behind ALSA's reason.
        auto fail = [&](const char* iStep, int iErr) {
            throw DeviceError(QStringLiteral("Cannot open %1: %2 (%3)").arg(iWhat, AlsaText(iErr), QLatin1String(iStep)));
        };
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        // Begins with the full range of what the PCM can do. Each later call narrows that range,
        // so the order counts: rate, period and buffer are picked from what access, format and
        // channels leave over.
        int err = snd_pcm_hw_params_any(fPcm, hw);
        if (err < 0)
            fail("no configuration", err);
        if ((err = snd_pcm_hw_params_set_access(fPcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
            fail("interleaved access", err);

        bool formatFound = false;
        QStringList tried;
        for (AlsaSampleFormat format : fFormats) {
            tried << QLatin1String(AlsaSampleFormatName(format));
            // Testing does not narrow the range, so a refused format costs nothing and the first
            // accepted one wins. With the default list, a device that takes S32_LE and S16_LE
            // refuses float and gets Int32.
            if (snd_pcm_hw_params_test_format(fPcm, hw, ToAlsa(format)) == 0) {
                if ((err = snd_pcm_hw_params_set_format(fPcm, hw, ToAlsa(format))) < 0)
                    fail("sample format", err);
                fFormat = format;
                formatFound = true;
                break;
            }
        }
        if (!formatFound)
            throw DeviceError(QStringLiteral("Cannot open %1: it takes none of the sample formats %2")
                                  .arg(iWhat, tried.join(QStringLiteral(", "))));

        unsigned int channels = unsigned(iConfig.channels);
        // The "near" calls write back the closest value the device offers, which can differ from
        // the request. These granted values end up in fConfig, so config() tells the caller what
        // the callback really gets.
        if ((err = snd_pcm_hw_params_set_channels_near(fPcm, hw, &channels)) < 0)
            fail("channels", err);
        unsigned int rate = unsigned(iConfig.sampleRate);
        if ((err = snd_pcm_hw_params_set_rate_near(fPcm, hw, &rate, nullptr)) < 0)
            fail("sample rate", err);
        snd_pcm_uframes_t period = snd_pcm_uframes_t(iConfig.periodFrames);
        if ((err = snd_pcm_hw_params_set_period_size_near(fPcm, hw, &period, nullptr)) < 0)
            fail("period size", err);
        // Without a requested buffer size four periods are asked for: 480 frames give 1920, or 40
        // ms at 48 kHz. The next line keeps the request at two periods or more, counted with the
        // granted period, so one can be refilled while the other plays.
        snd_pcm_uframes_t buffer =
            snd_pcm_uframes_t(iConfig.bufferFrames > 0 ? iConfig.bufferFrames : 4 * iConfig.periodFrames);
        buffer = std::max(buffer, 2 * period);
        if ((err = snd_pcm_hw_params_set_buffer_size_near(fPcm, hw, &buffer)) < 0)
            fail("buffer size", err);
        if ((err = snd_pcm_hw_params(fPcm, hw)) < 0)
            fail("hardware parameters", err);
        // Read back after the parameters are installed, since the final period and buffer may
        // differ from the values negotiated on the way.
        snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
        snd_pcm_hw_params_get_buffer_size(hw, &buffer);
        // Bounds the buffer sizes computed below. A period of zero frames would also leave the
        // loops with nothing to move.
        if (period == 0 || period > 65536 || channels == 0 || channels > 64)
            throw DeviceError(QStringLiteral("Cannot open %1: the device granted %2 channels with periods of %3 frames")
                                  .arg(iWhat)
                                  .arg(channels)
                                  .arg(period));

        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        if ((err = snd_pcm_sw_params_current(fPcm, sw)) < 0)
            fail("software parameters", err);
        // Playback starts once the buffer is full, so the first period never underruns.
        snd_pcm_sw_params_set_start_threshold(fPcm, sw, fCapture ? 1 : buffer);
        // The PCM counts as ready once a whole period can be moved, so poll() wakes the thread
        // about once per period and not for a few frames.
        snd_pcm_sw_params_set_avail_min(fPcm, sw, period);
        if ((err = snd_pcm_sw_params(fPcm, sw)) < 0)
            fail("software parameters", err);

        fConfig = iConfig;
        fConfig.sampleRate = int(rate);
        fConfig.channels = int(channels);
        fConfig.periodFrames = int(period);
        fConfig.bufferFrames = int(buffer);
        // Both buffers hold one granted period and are sized here, so the loops need not allocate
        // for them. 480 stereo frames make 960 floats, and as packed 24-bit samples 2880 bytes.
        const std::size_t samples = std::size_t(period) * channels;
        fFloatBuffer.assign(samples, 0.0f);
        fDeviceBuffer.assign(samples * std::size_t(AlsaSampleBytes(fFormat)), 0);

        const int count = snd_pcm_poll_descriptors_count(fPcm);
        if (count < 0)
            fail("poll descriptors", count);
        // One entry more than ALSA needs: the last is the wake-up event, which lets stop() end a
        // poll() on the PCM.
        fPollFds.assign(std::size_t(count) + 1, pollfd{});
        if (count > 0 && (err = snd_pcm_poll_descriptors(fPcm, fPollFds.data(), unsigned(count))) < 0)
            fail("poll descriptors", err);
        fWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fWakeFd < 0)
            throw DeviceError(QStringLiteral("Cannot open %1: no event descriptor").arg(iWhat));
        fPollFds.back() = pollfd{fWakeFd, POLLIN, 0};

        // A device that discards or only writes a file takes data as fast as it comes: its
        // thread would spin at real-time priority, so it keeps the normal one.
        const snd_pcm_type_t type = snd_pcm_type(fPcm);
        fRealtime = type != SND_PCM_TYPE_NULL && type != SND_PCM_TYPE_FILE;
    }

    void close()
    {
        // Safe to repeat, as each handle is reset after its release. The callers make sure that no
        // thread runs.
        if (fPcm) {
            snd_pcm_close(fPcm);
            fPcm = nullptr;
        }
        if (fWakeFd >= 0) {
            ::close(fWakeFd);
            fWakeFd = -1;
        }
    }

    // Sleeps until the PCM is ready or stop() asks to end; false for the end.
    bool waitForDevice()
    {
        if (fStopRequested.load(std::memory_order_acquire))
            return false;
        for (auto& fd : fPollFds)
            fd.revents = 0;
        // A timeout or an interrupted call counts as a normal wake-up: the caller tries its
        // transfer again and comes back here if the PCM is still not ready.
        const int ready = ::poll(fPollFds.data(), nfds_t(fPollFds.size()), kPollTimeoutMs);
        if (ready < 0 && errno != EINTR)
            return lose(QStringLiteral("poll failed"));
        return !fStopRequested.load(std::memory_order_acquire);
    }

    // Handles an error of a read or write; false when the stream cannot go on.
    bool recover(long iErr)
    {
        if (iErr == -EAGAIN)
            return waitForDevice();
        // The buffer ran empty (playback) or full (capture). Preparing clears that state; capture
        // needs an explicit start, while playback restarts when enough data is queued. The
        // unwritten rest of the current period is kept and written next.
        if (iErr == -EPIPE) {
            fXruns.fetch_add(1, std::memory_order_relaxed);
            int err = snd_pcm_prepare(fPcm);
            if (err >= 0 && fCapture)
                err = snd_pcm_start(fPcm);
            return err >= 0 || lose(AlsaText(err));
        }
        if (iErr == -ESTRPIPE) {
            int err;
            // The system was suspended. Resume says -EAGAIN until the hardware is back, and the
            // wait in between still obeys stop(). If it fails otherwise, for example because the
            // driver cannot resume, the PCM is prepared afresh.
            while ((err = snd_pcm_resume(fPcm)) == -EAGAIN) {
                if (!waitForDevice())
                    return false;
            }
            if (err < 0)
                err = snd_pcm_prepare(fPcm);
            if (err >= 0 && fCapture)
                err = snd_pcm_start(fPcm);
            return err >= 0 || lose(AlsaText(err));
        }
        return lose(AlsaText(int(iErr)));
    }

    // The device is gone (unplugged, driver error): the thread ends and says why. Not on a
    // real-time path any more, so it may log and allocate.
    bool lose(const QString& iReason)
    {
        // Runs on the stream's own thread, which cannot join itself: the false result makes the
        // loop end, and the next open(), start() or stop() joins the thread.
        const QString text = QStringLiteral("%1 stopped: %2").arg(describe(fConfig.id), iReason);
        {
            std::lock_guard lock(fFailureMutex);
            fFailure = text;
        }
        LogDeviceMessage(DeviceLogLevel::Error, text);
        DeviceNotice notice;
        notice.kind = DeviceNoticeKind::Lost;
        notice.backend = DeviceBackend::Alsa;
        // An empty ID is reported as "alsa:default", the same ID under which ListAlsaDevices()
        // lists that PCM.
        notice.id = fConfig.id.isEmpty() ? QStringLiteral("alsa:default") : fConfig.id;
        notice.isInput = fCapture;
        notice.text = text;
        PostDeviceNotice(notice);
        return false;
    }

    void enterThread(const char* iName)
    {
        NameCurrentThread(iName);
        PrepareAudioThread();
        // The priority is not even requested when configure() ruled it out, so realtime() reports
        // false for null and file PCMs as well as for a refused request.
        fRealtimeGranted.store(fRealtime && RaiseToRealtimePriority(kAudioThreadPriority), std::memory_order_release);
    }

    void playbackLoop()
    {
        enterThread("AlsaOutput");
        const int channels = fConfig.channels;
        const int frameBytes = channels * AlsaSampleBytes(fFormat);
        const bool convert = fFormat != AlsaSampleFormat::Float32;
        const std::size_t samples = fFloatBuffer.size();
        long pending = 0;  // frames of the rendered period not yet written
        long offset = 0;
        while (!fStopRequested.load(std::memory_order_acquire)) {
            // A new period is rendered once the last one is fully handed over, so a short write or
            // an xrun does not skip rendered frames.
            if (pending == 0) {
                // A false result is counted together with ALSA's own underruns, and the buffer is
                // written all the same.
                if (!RenderInto(fRender, fFloatBuffer.data(), fConfig.periodFrames, channels))
                    fXruns.fetch_add(1, std::memory_order_relaxed);
                if (convert)
                    ConvertFromFloat(fFloatBuffer.data(), samples, fFormat, fDeviceBuffer.data());
                pending = fConfig.periodFrames;
                offset = 0;
            }
            // The offset is in frames: bytes are frames times frameBytes, floats are frames times
            // channels. If 300 of 480 stereo frames were taken, the rest starts at float 600, or
            // at byte 1800 in packed 24-bit.
            const void* data = convert ? static_cast<const void*>(fDeviceBuffer.data() + offset * frameBytes)
                                       : static_cast<const void*>(fFloatBuffer.data() + offset * channels);
            const snd_pcm_sframes_t written = snd_pcm_writei(fPcm, data, snd_pcm_uframes_t(pending));
            if (written >= 0) {
                pending -= written;
                offset += written;
                // Counts frames when ALSA accepts them, so those still queued in its buffer are
                // included. Neither open() nor start() resets the count.
                fFrames.fetch_add(written, std::memory_order_release);
                // A short write means the buffer is full, so the thread sleeps until there is
                // room. After a full write it renders the next period right away, which is how the
                // buffer fills up at the start.
                if (pending > 0 && !waitForDevice())
                    break;
            } else if (!recover(written)) {
                break;
            }
        }
    }

    void captureLoop()
    {
        enterThread("AlsaInput");
        const int channels = fConfig.channels;
        const bool convert = fFormat != AlsaSampleFormat::Float32;
        // Float data is read straight into the callback's buffer; other formats go through the
        // device buffer. Each read begins at the front because the previous one has been delivered
        // by then.
        void* target = convert ? static_cast<void*>(fDeviceBuffer.data()) : static_cast<void*>(fFloatBuffer.data());
        while (!fStopRequested.load(std::memory_order_acquire)) {
            const snd_pcm_sframes_t got = snd_pcm_readi(fPcm, target, snd_pcm_uframes_t(fConfig.periodFrames));
            if (got > 0) {
                if (convert)
                    ConvertToFloat(fDeviceBuffer.data(), std::size_t(got) * std::size_t(channels), fFormat,
                                   fFloatBuffer.data());
                // A read may return less than a period, so the callback gets the frames that
                // really came and must not count on periodFrames.
                CaptureFrom(fCaptureCallback, fFloatBuffer.data(), int(got));
                fFrames.fetch_add(got, std::memory_order_release);
            } else if (got == 0) {
                if (!waitForDevice())
                    break;
            } else if (!recover(got)) {
                break;
            }
        }
    }

    const bool fCapture;
    // Tried in this order by configure(); float comes first because it needs no conversion.
    std::vector<AlsaSampleFormat> fFormats{AlsaSampleFormat::Float32, AlsaSampleFormat::Int32,
                                           AlsaSampleFormat::Int24Packed, AlsaSampleFormat::Int16};
    AlsaSampleFormat fFormat = AlsaSampleFormat::Float32;
    snd_pcm_t* fPcm = nullptr;
    DeviceConfig fConfig;
    RenderCallback fRender;
    CaptureCallback fCaptureCallback;
    std::vector<float> fFloatBuffer;
    std::vector<unsigned char> fDeviceBuffer;
    std::vector<pollfd> fPollFds;  // the PCM's descriptors, then the wake-up event
    int fWakeFd = -1;
    bool fRealtime = false;

    std::thread fThread;
    std::atomic<bool> fStopRequested{false};
    std::atomic<bool> fThreadEnded{false};
    std::atomic<std::int64_t> fFrames{0};
    std::atomic<std::int64_t> fXruns{0};
    std::atomic<bool> fRealtimeGranted{false};
    mutable std::mutex fFailureMutex;
    QString fFailure;
};

// The header only declares AlsaStream, so constructors and destructors are defined here, where the
// type is complete and the unique_ptr can delete it. The argument false selects playback.
AlsaOutputDevice::AlsaOutputDevice() : fStream(std::make_unique<AlsaStream>(false)) {}
AlsaOutputDevice::~AlsaOutputDevice() = default;
void AlsaOutputDevice::setSampleFormats(std::vector<AlsaSampleFormat> iFormats) { fStream->setSampleFormats(std::move(iFormats)); }
AlsaSampleFormat AlsaOutputDevice::sampleFormat() const { return fStream->sampleFormat(); }
void AlsaOutputDevice::open(const DeviceConfig& iConfig, RenderCallback iRender) { fStream->open(iConfig, std::move(iRender), {}); }
void AlsaOutputDevice::start() { fStream->start(); }
void AlsaOutputDevice::stop() { fStream->stop(); }
DeviceConfig AlsaOutputDevice::config() const { return fStream->config(); }
std::int64_t AlsaOutputDevice::framesPlayed() const { return fStream->frames(); }
std::int64_t AlsaOutputDevice::underruns() const { return fStream->xruns(); }
QString AlsaOutputDevice::failure() const { return fStream->failure(); }
bool AlsaOutputDevice::realtime() const { return fStream->realtime(); }

AlsaInputDevice::AlsaInputDevice() : fStream(std::make_unique<AlsaStream>(true)) {}
AlsaInputDevice::~AlsaInputDevice() = default;
void AlsaInputDevice::setSampleFormats(std::vector<AlsaSampleFormat> iFormats) { fStream->setSampleFormats(std::move(iFormats)); }
AlsaSampleFormat AlsaInputDevice::sampleFormat() const { return fStream->sampleFormat(); }
void AlsaInputDevice::open(const DeviceConfig& iConfig, CaptureCallback iCapture) { fStream->open(iConfig, {}, std::move(iCapture)); }
void AlsaInputDevice::start() { fStream->start(); }
void AlsaInputDevice::stop() { fStream->stop(); }
DeviceConfig AlsaInputDevice::config() const { return fStream->config(); }
std::int64_t AlsaInputDevice::framesCaptured() const { return fStream->frames(); }
std::int64_t AlsaInputDevice::overruns() const { return fStream->xruns(); }
QString AlsaInputDevice::failure() const { return fStream->failure(); }
bool AlsaInputDevice::realtime() const { return fStream->realtime(); }

namespace {

// Channels of the surround PCMs by their name; others are stereo unless probed.
int ChannelsFromName(const QString& iName)
{
    static const std::pair<const char*, int> kSurround[] = {
        {"surround40:", 4}, {"surround41:", 5}, {"surround50:", 5},
        {"surround51:", 6}, {"surround71:", 8}, {"surround21:", 3},
    };
    // "surround51:CARD=PCH,DEV=0" gives 6. A name without a match gives 0, which lets the caller
    // probe or fall back to stereo.
    for (const auto& [prefix, channels] : kSurround) {
        if (iName.startsWith(QLatin1String(prefix)))
            return channels;
    }
    return 0;
}

// The most channels a hardware PCM takes; 0 when it cannot be asked (busy, absent).
int ProbeChannels(const QByteArray& iName, bool iCapture)
{
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, iName.constData(), iCapture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                     SND_PCM_NONBLOCK) < 0)
        return 0;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned int channels = 0;
    if (snd_pcm_hw_params_any(pcm, hw) >= 0)
        snd_pcm_hw_params_get_channels_max(hw, &channels);
    snd_pcm_close(pcm);
    // Plugins can report huge maxima, so the value is capped at 64, the same limit configure()
    // sets for a granted channel count. It stays 0 if the parameters could not be read.
    return int(std::min(channels, 64u));
}

QString HintText(void* iHint, const char* iField)
{
    char* text = snd_device_name_get_hint(iHint, iField);
    // ALSA returns null for a field the hint does not have. Otherwise the string is allocated with
    // malloc for the caller, hence the free() after copying.
    if (!text)
        return {};
    QString result = QString::fromUtf8(text);
    std::free(text);
    return result;
}

}  // namespace

QList<DeviceInfo> ListAlsaDevices()
{
    void** hints = nullptr;
    // Card -1 asks for the PCMs of all cards together with those that belong to none. The list
    // ends with a null pointer.
    const int err = snd_device_name_hint(-1, "pcm", &hints);
    if (err < 0)
        throw DeviceError(QStringLiteral("ALSA cannot list its devices: %1").arg(AlsaText(err)));
    QList<DeviceInfo> devices;
    for (void** hint = hints; *hint; ++hint) {
        const QString name = HintText(*hint, "NAME");
        if (name.isEmpty())
            continue;
        const QString direction = HintText(*hint, "IOID");
        // Descriptions can span several lines; "Card\nFront output" becomes "Card, Front output".
        QString description = HintText(*hint, "DESC").split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral(", "));
        if (description.isEmpty())
            description = name;
        for (const bool capture : {false, true}) {
            // A hint without a direction works both ways and yields two entries with the same ID,
            // told apart by isInput.
            if (!direction.isEmpty() && direction != (capture ? QLatin1String("Input") : QLatin1String("Output")))
                continue;
            DeviceInfo device;
            device.id = QStringLiteral("alsa:") + name;
            device.name = description;
            device.backend = DeviceBackend::Alsa;
            device.isInput = capture;
            device.isDefault = name == QLatin1String("default");
            int channels = ChannelsFromName(name);
            // Opening a PCM just to ask is limited to names that begin with "hw:"; "plughw:" and
            // the rest get 2 unless their name says otherwise.
            if (channels == 0 && name.startsWith(QLatin1String("hw:")))
                channels = ProbeChannels(name.toUtf8(), capture);
            device.maxChannels = channels > 0 ? channels : 2;
            devices.append(device);
        }
    }
    snd_device_name_free_hint(hints);
    return devices;
}

}  // namespace sendalon::audio
