/*
 * Plays and records through a JACK server; the output and input devices are thin wrappers round
 * one JackClient, which works in the direction its fCapture flag gives. open() joins the server,
 * adopts its sample rate and period and registers a port per channel, start() activates the client
 * and wires its ports, and stop() ends the callbacks. In between, libjack calls process() on its
 * own thread, which converts between one buffer per channel and the engine's interleaved frames.
 * Counters shared between threads are atomic, and the failure text has a mutex. Enumeration uses a
 * short-lived probe client instead.
 */
#include "platform/audio/devices/jack_device.h"

#include "platform/audio/devices/device_notices.h"
#include "platform/audio/devices/device_realtime.h"
#include "platform/audio/devices/device_registry.h"

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace sendalon::audio {

namespace {

// libjack prints its complaints to stderr by default; they belong in our log.
void ForwardJackMessage(const char* iText)
{
    // Errors and information arrive through this same function, so both are logged as Info; the
    // failures that matter to a caller are thrown by the code that met them.
    LogDeviceMessage(DeviceLogLevel::Info, QStringLiteral("JACK: %1").arg(QString::fromLocal8Bit(iText)));
}

void RouteJackMessages()
{
    // The two message functions are global to the process, not tied to a client, so setting them
    // once before the first client opens is enough.
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(&ForwardJackMessage);
        jack_set_info_function(&ForwardJackMessage);
    });
}

// Picks the server by precedence: the name in the ID, the configured one, the environment, then
// "default". "jack:studio" gives "studio", because the prefix is 5 characters long; a bare "jack:"
// or an empty ID falls through to the settings.
QString ServerOfId(const QString& iId)
{
    if (iId.startsWith(QLatin1String("jack:")) && iId.size() > 5)
        return iId.mid(5);
    const QString configured = GetDeviceBackendSettings().jackServer;
    if (!configured.isEmpty())
        return configured;
    const QByteArray fromEnvironment = qgetenv("JACK_DEFAULT_SERVER");
    return fromEnvironment.isEmpty() ? QStringLiteral("default") : QString::fromLocal8Bit(fromEnvironment);
}

// The status is a set of bits, so several reasons can apply and are joined with commas. When none
// of the bits tested here is set, the raw value is shown in hexadecimal: a status of 1 reads
// "failure 0x1".
QString StatusText(jack_status_t iStatus)
{
    QStringList reasons;
    if (iStatus & JackServerFailed)
        reasons << QStringLiteral("no server answers");
    if (iStatus & JackServerError)
        reasons << QStringLiteral("the server reported an error");
    if (iStatus & JackVersionError)
        reasons << QStringLiteral("the server speaks another protocol version");
    if (iStatus & JackShmFailure)
        reasons << QStringLiteral("shared memory is not available");
    if (iStatus & JackNameNotUnique)
        reasons << QStringLiteral("the client name is taken");
    if (iStatus & JackInitFailure)
        reasons << QStringLiteral("the client could not be initialised");
    if (reasons.isEmpty())
        reasons << QStringLiteral("failure 0x%1").arg(unsigned(iStatus), 0, 16);
    return reasons.join(QStringLiteral(", "));
}

jack_client_t* OpenClient(const QString& iClientName, const QString& iServer, QString& oError)
{
    RouteJackMessages();
    const QByteArray name = iClientName.toUtf8();
    const QByteArray server = iServer.toUtf8();
    jack_status_t status{};
    // JackNoStartServer keeps libjack from launching a server merely because devices are being
    // listed or opened. JackServerName makes it read the extra argument after the status, so flag
    // and argument must stay together.
    jack_client_t* client = jack_client_open(name.constData(), jack_options_t(JackNoStartServer | JackServerName),
                                             &status, server.constData());
    // oError is written only on failure; callers test the returned pointer, not the text. A client
    // returned here has to be closed with jack_client_close().
    if (!client)
        oError = StatusText(status);
    return client;
}

QStringList PhysicalPorts(jack_client_t* iClient, bool iCapture)
{
    // The server's playback ports take our output; its capture ports feed our input.
    const unsigned long flags = JackPortIsPhysical | (iCapture ? JackPortIsOutput : JackPortIsInput);
    // The result is null when no port matches; otherwise it is an array ending in a null pointer
    // that belongs to the caller and is released with jack_free().
    const char** ports = jack_get_ports(iClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    QStringList names;
    if (ports) {
        for (const char** port = ports; *port; ++port)
            names << QString::fromUtf8(*port);
        jack_free(ports);
    }
    return names;
}

}  // namespace

// One JACK client with a port per channel, playing or recording.
class JackClient {
public:
    explicit JackClient(bool iCapture) : fCapture(iCapture) {}
    ~JackClient() { close(); }

    // Every check on the request comes before close(), so a refused configuration leaves a client
    // that is already open untouched. Once past them, the old client is gone even if the new one
    // cannot be opened.
    void open(const DeviceConfig& iConfig, RenderCallback iRender, CaptureCallback iCapture)
    {
        const QString server = ServerOfId(iConfig.id);
        const QString what = describe(server);
        CheckDeviceConfig(iConfig, what);
        if (!iConfig.id.isEmpty() && !iConfig.id.startsWith(QLatin1String("jack:")))
            throw DeviceError(QStringLiteral("Cannot open %1: not a JACK device ID").arg(what));
        // Only the callback of this client's own direction is needed; the wrappers pass an empty
        // one for the other.
        if (fCapture ? !iCapture : !iRender)
            throw DeviceError(QStringLiteral("Cannot open %1: no callback").arg(what));
        close();

        QString clientName = GetDeviceBackendSettings().clientName;
        // The suffix gives the input a client name of its own, so it does not clash with the
        // output's at the same server.
        if (fCapture)
            clientName += QStringLiteral("-in");
        QString error;
        fClient = OpenClient(clientName, server, error);
        if (!fClient)
            throw DeviceError(QStringLiteral("Cannot open %1: %2").arg(what, error));
        fServer = server;
        try {
            // Starts from the request and then overwrites what the server dictates. Asking for
            // 44100 Hz and 480 frames at a server running 48000 Hz and 1024 frames leaves 48000
            // and 1024 in config(); the channel count stays as asked.
            fConfig = iConfig;
            fConfig.id = QStringLiteral("jack:") + server;
            fConfig.sampleRate = int(jack_get_sample_rate(fClient));
            // At least 1, because process() advances by chunks of this size and would not get
            // anywhere with 0.
            fConfig.periodFrames = std::max<int>(int(jack_get_buffer_size(fClient)), 1);
            fConfig.bufferFrames = fConfig.periodFrames;
            fRender = std::move(iRender);
            fCaptureCallback = std::move(iCapture);
            // Both vectors get their full size here, so that process() has no need to allocate on
            // the real-time thread.
            fScratch.assign(std::size_t(fConfig.periodFrames) * std::size_t(fConfig.channels), 0.0f);
            fBuffers.assign(std::size_t(fConfig.channels), nullptr);
            for (int channel = 0; channel < fConfig.channels; ++channel) {
                // Ports are numbered from 1: a stereo output registers "out_1" and "out_2", a
                // stereo input "in_1" and "in_2".
                const QByteArray portName = QStringLiteral("%1_%2")
                                                .arg(fCapture ? QStringLiteral("in") : QStringLiteral("out"))
                                                .arg(channel + 1)
                                                .toUtf8();
                jack_port_t* port = jack_port_register(fClient, portName.constData(), JACK_DEFAULT_AUDIO_TYPE,
                                                       fCapture ? JackPortIsInput : JackPortIsOutput, 0);
                if (!port)
                    throw DeviceError(QStringLiteral("Cannot open %1: port %2 cannot be registered")
                                          .arg(what, QString::fromUtf8(portName)));
                fPorts.push_back(port);
            }
            // Callbacks are installed before start() activates the client, as JACK requires.
            if (jack_set_process_callback(fClient, &JackClient::process, this) != 0)
                throw DeviceError(QStringLiteral("Cannot open %1: the process callback was refused").arg(what));
            jack_set_xrun_callback(fClient, &JackClient::xrun, this);
            jack_on_info_shutdown(fClient, &JackClient::shutdown, this);
        } catch (...) {
            // Closing the client also gives up the ports registered so far, so a failure halfway
            // leaves the object closed and open() can be tried again.
            close();
            throw;
        }
        std::lock_guard lock(fFailureMutex);
        // Forgets why an earlier stream ended; otherwise start() would refuse the newly opened
        // client.
        fFailure.clear();
    }

    void start()
    {
        if (!fClient)
            throw DeviceError(QStringLiteral("Cannot start %1: it is not open").arg(describe(fServer)));
        if (fActive)
            return;
        // A client the server has shut down cannot be revived; the caller has to open() again,
        // which clears the text.
        if (!failureText().isEmpty())
            throw DeviceError(QStringLiteral("Cannot start %1: %2").arg(describe(fServer), failureText()));
        // Makes process() look up the thread's priority anew, since each activation may run on a
        // different thread.
        fRealtimeKnown.store(false, std::memory_order_relaxed);  // the process thread is not running yet
        // Activation comes before the connections below, because JACK connects ports of active
        // clients only. Deactivating drops the connections, so they are made afresh at every
        // start.
        if (jack_activate(fClient) != 0)
            throw DeviceError(QStringLiteral("Cannot start %1: the server refused to activate the client")
                                  .arg(describe(fServer)));
        fActive = true;
        // Ours to the server's physical ports, channel by channel, as far as both go.
        const QStringList physical = PhysicalPorts(fClient, fCapture);
        const QStringList own = portNames();
        // With 2 channels and 8 physical ports the first two are used; with 4 channels and 2
        // physical ports, channels 3 and 4 stay unconnected. A connection that fails is only
        // logged and the stream runs on.
        for (qsizetype i = 0; i < std::min(physical.size(), own.size()); ++i) {
            // JACK connects from a source to a destination, so for recording the physical port
            // comes first and for playing our own port does.
            const QByteArray from = (fCapture ? physical[i] : own[i]).toUtf8();
            const QByteArray to = (fCapture ? own[i] : physical[i]).toUtf8();
            if (jack_connect(fClient, from.constData(), to.constData()) != 0)
                LogDeviceMessage(DeviceLogLevel::Warning, QStringLiteral("%1: cannot connect %2 to %3")
                                                              .arg(describe(fServer), QString::fromUtf8(from),
                                                                   QString::fromUtf8(to)));
        }
    }

    void stop()
    {
        if (!fClient || !fActive)
            return;
        // Once deactivated the server never calls the process callback again.
        jack_deactivate(fClient);
        fActive = false;
        // Cleared after deactivation, when process() can no longer set it again.
        fRealtime.store(false, std::memory_order_release);
    }

    // Asks libjack for the full names, "client:port", because the server may have given the client
    // another name than the one requested. Gives an empty list while closed.
    QStringList portNames() const
    {
        QStringList names;
        for (jack_port_t* port : fPorts)
            names << QString::fromUtf8(jack_port_name(port));
        return names;
    }

    void connectPorts(const QString& iSource, const QString& iDestination)
    {
        if (!fClient)
            throw DeviceError(QStringLiteral("Cannot connect ports of %1: it is not open").arg(describe(fServer)));
        const QByteArray from = iSource.toUtf8();
        const QByteArray to = iDestination.toUtf8();
        const int result = jack_connect(fClient, from.constData(), to.constData());
        // EEXIST means the two ports are already connected, which is the state asked for.
        if (result != 0 && result != EEXIST)
            throw DeviceError(QStringLiteral("Cannot connect JACK port \"%1\" to \"%2\"").arg(iSource, iDestination));
    }

    DeviceConfig config() const { return fConfig; }
    // Neither open() nor start() resets the counters, so a caller that wants the frames of one run
    // takes the difference between two readings.
    std::int64_t frames() const { return fFrames.load(std::memory_order_acquire); }
    std::int64_t xruns() const { return fXruns.load(std::memory_order_relaxed); }
    bool realtime() const { return fRealtime.load(std::memory_order_acquire); }
    QString failureText() const
    {
        // The text is written by a libjack thread in shutdown(), so it is copied out under the
        // mutex.
        std::lock_guard lock(fFailureMutex);
        return fFailure;
    }

private:
    QString describe(const QString& iServer) const
    {
        return QStringLiteral("JACK %1 \"jack:%2\"").arg(fCapture ? QStringLiteral("input") : QStringLiteral("output"), iServer);
    }

    void close()
    {
        if (!fClient)
            return;
        // The order matters: callbacks end first, then the client goes, and only then is the port
        // list emptied that process() reads. fConfig and fServer keep their last values, so later
        // error texts can still name the server.
        stop();
        jack_client_close(fClient);
        fClient = nullptr;
        fPorts.clear();
    }

    // Runs once per JACK cycle on the real-time thread. It is noexcept because an exception must
    // not unwind into libjack, and it does its work without locks or allocation of its own.
    static int process(jack_nframes_t iFrames, void* iSelf) noexcept
    {
        auto* self = static_cast<JackClient*>(iSelf);
        PrepareAudioThread();
        // The process thread is libjack's: it asks for real-time priority when the server runs
        // with it, and the system may refuse. Looked up once per activation.
        if (!self->fRealtimeKnown.load(std::memory_order_relaxed)) {
            self->fRealtimeKnown.store(true, std::memory_order_relaxed);
            self->fRealtime.store(RunsAtRealtimePriority(), std::memory_order_release);
        }
        // Equals fConfig.channels, since open() fails unless every port is registered; fScratch
        // and fBuffers were sized with that number.
        const int channels = int(self->fPorts.size());
        // JACK may hand out different memory in each cycle, so these pointers must be fetched
        // again every time and not kept.
        for (int c = 0; c < channels; ++c)
            self->fBuffers[std::size_t(c)] = static_cast<float*>(jack_port_get_buffer(self->fPorts[std::size_t(c)], iFrames));
        float* scratch = self->fScratch.data();
        // The server may have grown its period since open(); the engine still gets at most the
        // period it was told of.
        for (jack_nframes_t done = 0; done < iFrames;) {
            // Opened at 256 frames and now called with 1024, the loop makes four chunks, at done =
            // 0, 256, 512 and 768. Called with 128, it makes a single chunk of 128. A chunk
            // therefore always fits fScratch.
            const int chunk = int(std::min<jack_nframes_t>(iFrames - done, jack_nframes_t(self->fConfig.periodFrames)));
            if (self->fCapture) {
                for (int f = 0; f < chunk; ++f) {
                    // Interleaving puts channel c of frame f at f * channels + c: in stereo, the
                    // second channel of frame 3 lands at index 7. The frame index restarts with
                    // each chunk in fScratch, while done gives the place in the port buffers.
                    for (int c = 0; c < channels; ++c)
                        scratch[f * channels + c] = self->fBuffers[std::size_t(c)][done + jack_nframes_t(f)];
                }
                if (!CaptureFrom(self->fCaptureCallback, scratch, chunk))
                    self->fXruns.fetch_add(1, std::memory_order_relaxed);
            } else {
                // After a failed callback fScratch holds silence, which is still copied to the
                // ports below; left unwritten, they could play whatever the memory held.
                if (!RenderInto(self->fRender, scratch, chunk, channels))
                    self->fXruns.fetch_add(1, std::memory_order_relaxed);
                for (int f = 0; f < chunk; ++f) {
                    for (int c = 0; c < channels; ++c)
                        self->fBuffers[std::size_t(c)][done + jack_nframes_t(f)] = scratch[f * channels + c];
                }
            }
            done += jack_nframes_t(chunk);
        }
        // Counts the whole cycle, including chunks whose callback failed, so the count follows the
        // device's time.
        self->fFrames.fetch_add(iFrames, std::memory_order_release);
        // Zero tells libjack that the cycle went well; a failed callback is only counted, so it
        // does not cost us the client.
        return 0;
    }

    static int xrun(void* iSelf) noexcept
    {
        // Shares its counter with the failed callbacks of process(), so underruns() and overruns()
        // report the sum of both.
        static_cast<JackClient*>(iSelf)->fXruns.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    // The server went away or threw the client out. A thread of libjack; JACK must not be
    // called from here.
    static void shutdown(jack_status_t, const char* iReason, void* iSelf) noexcept
    {
        auto* self = static_cast<JackClient*>(iSelf);
        // Building texts and notices can allocate and throw, and nothing may escape into libjack's
        // thread; then the report is given up.
        try {
            const QString text = QStringLiteral("%1 stopped: %2")
                                     .arg(self->describe(self->fServer),
                                          iReason && *iReason ? QString::fromLocal8Bit(iReason)
                                                              : QStringLiteral("the server shut down"));
            {
                std::lock_guard lock(self->fFailureMutex);
                // Stored before the notice goes out, so a watcher reacting to Lost already finds
                // the reason in failure().
                self->fFailure = text;
            }
            LogDeviceMessage(DeviceLogLevel::Error, text);
            DeviceNotice notice;
            notice.kind = DeviceNoticeKind::Lost;
            notice.backend = DeviceBackend::Jack;
            notice.id = self->fConfig.id;
            notice.isInput = self->fCapture;
            notice.text = text;
            // Only queues the notice; handlers run on their watch's delivery thread, not on this
            // one of libjack.
            PostDeviceNotice(notice);
        } catch (...) {
        }
    }

    // Fixed at construction; it decides the port direction, the callback used and the client's
    // name.
    const bool fCapture;
    jack_client_t* fClient = nullptr;
    QString fServer;
    // Set between a successful start() and stop(). Callbacks do not read it, so it needs no
    // atomic; start() and stop() belong on one controlling thread.
    bool fActive = false;
    DeviceConfig fConfig;
    RenderCallback fRender;
    CaptureCallback fCaptureCallback;
    std::vector<jack_port_t*> fPorts;
    std::vector<float*> fBuffers;  // the ports' buffers of the current cycle
    // One period of interleaved samples, passed to the engine's callback.
    std::vector<float> fScratch;
    std::atomic<std::int64_t> fFrames{0};
    std::atomic<std::int64_t> fXruns{0};
    // Whether process() has looked up its scheduling policy since the last start(), which saves a
    // system call in each cycle.
    std::atomic<bool> fRealtimeKnown{false};
    std::atomic<bool> fRealtime{false};
    mutable std::mutex fFailureMutex;
    QString fFailure;
};

JackOutputDevice::JackOutputDevice() : fClient(std::make_unique<JackClient>(false)) {}
// Defined here because JackClient is a complete type only in this file, and destroying it needs
// the full definition.
JackOutputDevice::~JackOutputDevice() = default;
void JackOutputDevice::open(const DeviceConfig& iConfig, RenderCallback iRender) { fClient->open(iConfig, std::move(iRender), {}); }
void JackOutputDevice::start() { fClient->start(); }
void JackOutputDevice::stop() { fClient->stop(); }
DeviceConfig JackOutputDevice::config() const { return fClient->config(); }
std::int64_t JackOutputDevice::framesPlayed() const { return fClient->frames(); }
std::int64_t JackOutputDevice::underruns() const { return fClient->xruns(); }
QString JackOutputDevice::failure() const { return fClient->failureText(); }
bool JackOutputDevice::realtime() const { return fClient->realtime(); }
QStringList JackOutputDevice::portNames() const { return fClient->portNames(); }
void JackOutputDevice::connectPorts(const QString& iSource, const QString& iDestination) { fClient->connectPorts(iSource, iDestination); }

JackInputDevice::JackInputDevice() : fClient(std::make_unique<JackClient>(true)) {}
JackInputDevice::~JackInputDevice() = default;
void JackInputDevice::open(const DeviceConfig& iConfig, CaptureCallback iCapture) { fClient->open(iConfig, {}, std::move(iCapture)); }
void JackInputDevice::start() { fClient->start(); }
void JackInputDevice::stop() { fClient->stop(); }
DeviceConfig JackInputDevice::config() const { return fClient->config(); }
std::int64_t JackInputDevice::framesCaptured() const { return fClient->frames(); }
std::int64_t JackInputDevice::overruns() const { return fClient->xruns(); }
QString JackInputDevice::failure() const { return fClient->failureText(); }
bool JackInputDevice::realtime() const { return fClient->realtime(); }
QStringList JackInputDevice::portNames() const { return fClient->portNames(); }
void JackInputDevice::connectPorts(const QString& iSource, const QString& iDestination) { fClient->connectPorts(iSource, iDestination); }

// Joins the server as a client that is never activated, reads its rate, period and physical ports,
// and leaves again. Throws DeviceError when the server cannot be joined.
JackServerState QueryJackServer()
{
    JackServerState state;
    // An empty ID skips the first step of ServerOfId(), so the configured server is asked, or else
    // the one from the environment.
    state.server = ServerOfId({});
    QString error;
    jack_client_t* client = OpenClient(GetDeviceBackendSettings().clientName + QStringLiteral("-probe"), state.server, error);
    if (!client)
        throw DeviceError(QStringLiteral("JACK server \"%1\": %2").arg(state.server, error));
    state.sampleRate = int(jack_get_sample_rate(client));
    state.bufferFrames = int(jack_get_buffer_size(client));
    state.playbackPorts = PhysicalPorts(client, false);
    state.capturePorts = PhysicalPorts(client, true);
    jack_client_close(client);
    return state;
}

// One server gives two entries with the same ID, told apart by isInput. An exception from the
// query passes through to ListDevices(), which logs it.
QList<DeviceInfo> ListJackDevices()
{
    const JackServerState state = QueryJackServer();
    const QString& server = state.server;
    const QByteArray environment = qgetenv("JACK_DEFAULT_SERVER");
    // True when the server is the one JACK would choose without our settings; a different name in
    // jackServer makes it false.
    const bool isDefault = server == (environment.isEmpty() ? QStringLiteral("default") : QString::fromLocal8Bit(environment));
    DeviceInfo output;
    output.id = QStringLiteral("jack:") + server;
    output.name = QStringLiteral("JACK server \"%1\"").arg(server);
    output.backend = DeviceBackend::Jack;
    // Kept between 2 and 64, the most CheckDeviceConfig() accepts: no physical ports still give 2,
    // 8 give 8, and 100 give 64. Ports can be registered without physical partners, so the lower
    // bound remains usable.
    output.maxChannels = std::clamp<int>(int(state.playbackPorts.size()), 2, 64);
    output.isDefault = isDefault;
    DeviceInfo input = output;
    input.maxChannels = std::clamp<int>(int(state.capturePorts.size()), 2, 64);
    input.isInput = true;
    return {output, input};
}

QString JackLibraryVersion()
{
    const char* text = jack_get_version_string();
    // QString::fromUtf8() is reached only with a real text; a null pointer gives an empty string.
    return text ? QString::fromUtf8(text) : QString();
}

}  // namespace sendalon::audio
