/*
 * Reads the devices of a PulseAudio server, once for a plain listing or continuously for a monitor
 * that turns server events into notices. Both uses wait on the calling thread while callbacks on
 * the connection's main loop thread fill a shared record, guarded by the connection's lock. The
 * monitor subscribes first, then takes its first snapshot; after that each event either drops a
 * known device or asks the server for its present state, and the answer is compared with the
 * record to decide whether a notice is due. Its handlers must be detached under the lock before it
 * goes away.
 */
#include "platform/audio/devices/pulse_monitor.h"

#include "platform/audio/devices/device_registry.h"
#include "platform/audio/devices/pulse_connection.h"
#include "platform/audio/devices/pulse_device.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <map>

namespace sendalon::audio {

namespace {

// The ID is built from the server's name for the sink, while the text shown prefers the
// description and falls back to the name when there is none. isDefault is a string comparison, so
// iDefaultSink must be known by now and carry no "pulse:" prefix.
DeviceInfo FromSink(const pa_sink_info& iSink, const QString& iDefaultSink)
{
    DeviceInfo device;
    device.id = QStringLiteral("pulse:") + QString::fromUtf8(iSink.name);
    device.name = QString::fromUtf8(iSink.description ? iSink.description : iSink.name);
    device.backend = DeviceBackend::Pulse;
    device.maxChannels = std::max<int>(iSink.sample_spec.channels, 1);
    device.isDefault = QString::fromUtf8(iSink.name) == iDefaultSink;
    return device;
}

// Same mapping as for a sink, with isInput set, because removal and change notices copy that flag
// from the stored device.
DeviceInfo FromSource(const pa_source_info& iSource, const QString& iDefaultSource)
{
    DeviceInfo device;
    device.id = QStringLiteral("pulse:") + QString::fromUtf8(iSource.name);
    device.name = QString::fromUtf8(iSource.description ? iSource.description : iSource.name);
    device.backend = DeviceBackend::Pulse;
    device.maxChannels = std::max<int>(iSource.sample_spec.channels, 1);
    device.isDefault = QString::fromUtf8(iSource.name) == iDefaultSource;
    device.isInput = true;
    return device;
}

// What the server knows, as the callbacks of the introspection calls fill it in.
struct ServerDevices {
    // Bare server names without the "pulse:" prefix; empty when the server names no default.
    QString defaultSink;
    QString defaultSource;
    bool serverDone = false;
    bool sinksDone = false;
    bool sourcesDone = false;
    QList<DeviceInfo> sinks;
    QList<DeviceInfo> sources;
    // Keyed by the server's index, since events carry only that number. Sinks and sources are
    // numbered separately, so sink 1 and source 1 may both exist and need two maps.
    std::map<std::uint32_t, DeviceInfo> sinkIndex;
    std::map<std::uint32_t, DeviceInfo> sourceIndex;
    // Must be set before the first request: the callbacks signal it to wake the waiting thread.
    pa_threaded_mainloop* loop = nullptr;
};

void ServerInfoArrived(pa_context*, const pa_server_info* iInfo, void* iDevices)
{
    auto* devices = static_cast<ServerDevices*>(iDevices);
    if (iInfo) {
        devices->defaultSink = QString::fromUtf8(iInfo->default_sink_name ? iInfo->default_sink_name : "");
        devices->defaultSource = QString::fromUtf8(iInfo->default_source_name ? iInfo->default_source_name : "");
    }
    devices->serverDone = true;
    pa_threaded_mainloop_signal(devices->loop, 0);
}

// Called once per sink and then once more with iEol set and no sink. A failed request also ends
// with a nonzero iEol, so iSink must not be touched before this test.
void SinkArrived(pa_context*, const pa_sink_info* iSink, int iEol, void* iDevices)
{
    auto* devices = static_cast<ServerDevices*>(iDevices);
    if (iEol || !iSink) {
        devices->sinksDone = true;
        pa_threaded_mainloop_signal(devices->loop, 0);
        return;
    }
    const DeviceInfo device = FromSink(*iSink, devices->defaultSink);
    devices->sinks.append(device);
    devices->sinkIndex[iSink->index] = device;
}

void SourceArrived(pa_context*, const pa_source_info* iSource, int iEol, void* iDevices)
{
    auto* devices = static_cast<ServerDevices*>(iDevices);
    if (iEol || !iSource) {
        devices->sourcesDone = true;
        pa_threaded_mainloop_signal(devices->loop, 0);
        return;
    }
    const DeviceInfo device = FromSource(*iSource, devices->defaultSource);
    devices->sources.append(device);
    devices->sourceIndex[iSource->index] = device;
}

// Reads the defaults, then every sink and source. With the lock held, off the loop thread.
void ReadServerDevices(PulseConnection& iConnection, ServerDevices& oDevices)
{
    // The callbacks run on the loop thread and reach the loop through oDevices alone, so this
    // comes before the first request.
    oDevices.loop = iConnection.loop();
    pa_context* context = iConnection.context();
    auto failed = [&] {
        return DeviceError(QStringLiteral("PulseAudio at %1 did not list its devices: %2")
                               .arg(iConnection.serverText(),
                                    iConnection.isAlive() ? QStringLiteral("no answer") : iConnection.errorText()));
    };
    // The defaults come first because SinkArrived and SourceArrived compare each name with them to
    // set isDefault; listed earlier, no device would be marked.
    if (!iConnection.wait(pa_context_get_server_info(context, &ServerInfoArrived, &oDevices)))
        throw failed();
    if (!iConnection.wait(pa_context_get_sink_info_list(context, &SinkArrived, &oDevices)))
        throw failed();
    if (!iConnection.wait(pa_context_get_source_info_list(context, &SourceArrived, &oDevices)))
        throw failed();
}

class PulseMonitorImpl final : public PulseMonitor {
public:
    explicit PulseMonitorImpl(std::function<void(const DeviceNotice&)> iPost) : fPost(std::move(iPost))
    {
        // Held for the whole constructor, so the loop thread's callbacks can run only while wait()
        // lets them, not between these steps.
        PulseConnection::Lock lock(fConnection);
        fConnection.setLostHandler([this](const QString& iReason) {
            DeviceNotice notice;
            notice.kind = DeviceNoticeKind::Lost;
            notice.backend = DeviceBackend::Pulse;
            notice.text = QStringLiteral("Connection to PulseAudio at %1 lost: %2").arg(fConnection.serverText(), iReason);
            fPost(notice);
        });
        // The callback is installed before subscribing, and the subscription precedes the listing:
        // a sink plugged in between a listing and a later subscription would be in neither. As the
        // loop runs during the waits, iPost may be called before the constructor returns.
        pa_context_set_subscribe_callback(fConnection.context(), &PulseMonitorImpl::eventArrived, this);
        try {
            const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                     PA_SUBSCRIPTION_MASK_SERVER);
            if (!fConnection.wait(pa_context_subscribe(fConnection.context(), mask, nullptr, nullptr)))
                throw DeviceError(QStringLiteral("PulseAudio at %1 refused device notices: %2")
                                      .arg(fConnection.serverText(), fConnection.errorText()));
            ReadServerDevices(fConnection, fKnown);
        } catch (...) {
            // A constructor that throws gets no destructor call, so the handlers holding this have
            // to be removed here.
            detach();  // still under the lock: no callback may see a half-built monitor
            throw;
        }
    }

    ~PulseMonitorImpl() override
    {
        // Taking the lock waits out a callback in progress. It is released at the end of this
        // body, before fConnection is destroyed, so the loop thread can still get it to finish.
        PulseConnection::Lock lock(fConnection);
        detach();
    }

private:
    // With the lock held.
    void detach()
    {
        pa_context_set_subscribe_callback(fConnection.context(), nullptr, nullptr);
        fConnection.setLostHandler({});
    }

    void post(DeviceNoticeKind iKind, const DeviceInfo& iDevice)
    {
        DeviceNotice notice;
        notice.kind = iKind;
        notice.backend = DeviceBackend::Pulse;
        notice.id = iDevice.id;
        notice.isInput = iDevice.isInput;
        notice.text = iDevice.name;
        fPost(notice);
    }

    // A device of the index was added or changed: what the server says of it now.
    void remember(std::map<std::uint32_t, DeviceInfo>& ioIndex, std::uint32_t iIndex, const DeviceInfo& iDevice)
    {
        // An unknown index is an addition, whatever type the event had. For a known one, only a
        // new name, channel count or ID is reported: a sink whose volume moved raises an event
        // too, but compares equal here and posts nothing. isDefault is left out because
        // serverChanged() reports defaults.
        const auto known = ioIndex.find(iIndex);
        if (known == ioIndex.end()) {
            ioIndex[iIndex] = iDevice;
            post(DeviceNoticeKind::Added, iDevice);
        } else if (known->second.name != iDevice.name || known->second.maxChannels != iDevice.maxChannels ||
                   known->second.id != iDevice.id) {
            known->second = iDevice;
            post(DeviceNoticeKind::Changed, iDevice);
        }
    }

    void forget(std::map<std::uint32_t, DeviceInfo>& ioIndex, std::uint32_t iIndex)
    {
        // An index that was never stored, such as a device gone before its details arrived, is
        // dropped without a notice: nobody was told of it.
        const auto known = ioIndex.find(iIndex);
        if (known == ioIndex.end())
            return;
        // Copied, as erase() destroys the entry the notice is made from.
        const DeviceInfo device = known->second;
        ioIndex.erase(known);
        post(DeviceNoticeKind::Removed, device);
    }

    // Runs on the loop thread, which must not wait for an answer it would have to deliver itself.
    // So it only sends a query and leaves the rest to sinkChanged(), sourceChanged() or
    // serverChanged().
    static void eventArrived(pa_context* iContext, pa_subscription_event_type_t iEvent, std::uint32_t iIndex, void* iSelf)
    {
        auto* self = static_cast<PulseMonitorImpl*>(iSelf);
        const auto facility = iEvent & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = iEvent & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        pa_operation* operation = nullptr;
        if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
            // A removed device can no longer be queried, so its notice comes from the stored
            // entry. New and changed ones share the query, and remember() tells them apart.
            if (type == PA_SUBSCRIPTION_EVENT_REMOVE)
                self->forget(self->fKnown.sinkIndex, iIndex);
            else
                operation = pa_context_get_sink_info_by_index(iContext, iIndex, &PulseMonitorImpl::sinkChanged, self);
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            if (type == PA_SUBSCRIPTION_EVENT_REMOVE)
                self->forget(self->fKnown.sourceIndex, iIndex);
            else
                operation = pa_context_get_source_info_by_index(iContext, iIndex, &PulseMonitorImpl::sourceChanged, self);
        } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            operation = pa_context_get_server_info(iContext, &PulseMonitorImpl::serverChanged, self);
        }
        // Gives up only this reference; the request goes on and its callback still runs. The
        // pointer is null when the request could not be sent.
        if (operation)
            pa_operation_unref(operation);
    }

    static void sinkChanged(pa_context*, const pa_sink_info* iSink, int iEol, void* iSelf)
    {
        auto* self = static_cast<PulseMonitorImpl*>(iSelf);
        if (!iEol && iSink)  // gone again before the answer came: its removal reports it
            self->remember(self->fKnown.sinkIndex, iSink->index, FromSink(*iSink, self->fKnown.defaultSink));
    }

    static void sourceChanged(pa_context*, const pa_source_info* iSource, int iEol, void* iSelf)
    {
        auto* self = static_cast<PulseMonitorImpl*>(iSelf);
        if (!iEol && iSource)
            self->remember(self->fKnown.sourceIndex, iSource->index, FromSource(*iSource, self->fKnown.defaultSource));
    }

    // A server event does not say what changed, so both defaults are compared with the stored
    // ones. If the sink goes from "a" to "b" and the source stays, one notice results, with the ID
    // "pulse:b" and isInput false; if nothing differs, none does.
    static void serverChanged(pa_context*, const pa_server_info* iInfo, void* iSelf)
    {
        auto* self = static_cast<PulseMonitorImpl*>(iSelf);
        if (!iInfo)
            return;
        const QString sink = QString::fromUtf8(iInfo->default_sink_name ? iInfo->default_sink_name : "");
        const QString source = QString::fromUtf8(iInfo->default_source_name ? iInfo->default_source_name : "");
        for (const bool input : {false, true}) {
            QString& known = input ? self->fKnown.defaultSource : self->fKnown.defaultSink;
            const QString& now = input ? source : sink;
            if (known == now)
                continue;
            // Stored through the reference into fKnown, so later FromSink() and FromSource() calls
            // use the new default.
            known = now;
            DeviceNotice notice;
            notice.kind = DeviceNoticeKind::DefaultChanged;
            notice.backend = DeviceBackend::Pulse;
            // An empty ID says that no default is left, rather than a bare "pulse:" that names no
            // device.
            notice.id = now.isEmpty() ? QString() : QStringLiteral("pulse:") + now;
            notice.isInput = input;
            self->fPost(notice);
        }
    }

    std::function<void(const DeviceNotice&)> fPost;
    // Touched only with the connection's lock held. After the first reading, the index maps and
    // the default names are kept current; the two lists stay as they were at the start.
    ServerDevices fKnown;
    // Last, so it is destroyed first: its main loop stops before anything its callbacks use.
    PulseConnection fConnection;
};

}  // namespace

std::unique_ptr<PulseMonitor> StartPulseMonitor(std::function<void(const DeviceNotice&)> iPost)
{
    return std::make_unique<PulseMonitorImpl>(std::move(iPost));
}

// Opens a connection of its own for this one reading, so it needs no running monitor and shares no
// state with one.
QList<DeviceInfo> ListPulseDevices()
{
    PulseConnection connection;
    ServerDevices devices;
    {
        PulseConnection::Lock lock(connection);
        ReadServerDevices(connection, devices);
    }
    // Outputs come first, then inputs, each in the order the server sent them.
    return devices.sinks + devices.sources;
}

}  // namespace sendalon::audio
