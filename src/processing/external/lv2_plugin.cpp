/*
 * Hosts LV2 plug-ins through lilv: lists the installed ones, describes their parameters and runs a
 * chosen one as a processor on the worker stream. Attaching looks up the plug-in by URI, builds a
 * TLV2Processor from the stored parameter values and adds it to the worker; detaching saves the
 * values and takes it out. Parameter changes reach the running processor through atomics, so
 * processing takes no lock. Lookups and building use one shared lilv world, guarded by its mutex.
 * fParams keeps the values while nothing is loaded, and fSnapshotLoaded protects freshly loaded
 * ones from being overwritten.
 */
#include "processing/external/lv2_plugin.h"

#include "app/instance/instance.h"
#include "classes/config/config_values.h"
#include "classes/threads/message_bus.h"
#include "classes/persist/field_table.h"
#include "platform/audio/engine/audio_toolbox.h"

#include <QtCore/QLocale>

#include <lilv/lilv.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace {

// One lilv world for the process: loading every installed bundle is slow, and lilv's world is
// not to be used by two threads at once.
struct TLV2World {
    // Held during lookups, building and the release of a processor on detach; process() does not
    // take it, as it must not wait for a slow bundle scan.
    std::mutex Mutex;
    LilvWorld* World = nullptr;
    // URI nodes made once by Load and compared against each port's classes and properties. They
    // belong to World and stay for the life of the process.
    LilvNode* InputPort = nullptr;
    LilvNode* OutputPort = nullptr;
    LilvNode* AudioPort = nullptr;
    LilvNode* ControlPort = nullptr;
    LilvNode* Optional = nullptr;

    static TLV2World& Get()
    {
        static TLV2World world;
        return world;
    }
    // Call with the mutex held.
    void Load()
    {
        // World doubles as the loaded flag, so the slow scan happens on the first call and later
        // calls return at once. Plug-ins installed after that are not seen until the process
        // restarts.
        if (World)
            return;
        World = lilv_world_new();
        lilv_world_load_all(World);
        InputPort = lilv_new_uri(World, LILV_URI_INPUT_PORT);
        OutputPort = lilv_new_uri(World, LILV_URI_OUTPUT_PORT);
        AudioPort = lilv_new_uri(World, LILV_URI_AUDIO_PORT);
        ControlPort = lilv_new_uri(World, LILV_URI_CONTROL_PORT);
        Optional = lilv_new_uri(World, "http://lv2plug.in/ns/lv2core#connectionOptional");
    }
};

[[noreturn]] void Refuse(const QString& iText)
{
    throw EBassAudio(QStringLiteral("BASS_VST_ChannelSetDSP: %1").arg(iText));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The plug-in's instances on the worker

class TLV2Processor final : public sendalon::audio::Processor {
public:
    // The plug-in keeps raw pointers into these two vectors. Moving an instance keeps the vectors'
    // memory in place, but copying one or resizing a vector after the ports are connected would
    // leave the plug-in with stale pointers.
    struct TInstance {
        LilvInstance* Instance = nullptr;
        std::vector<float> Controls;        // the control ports' memory, by port index
        std::vector<float> OutputControls;  // output control ports, by port index
    };

    ~TLV2Processor() override
    {
        // Each entry has a valid Instance and was activated right after it was added, so
        // deactivate and free apply to all.
        for (TInstance& instance : fInstances) {
            lilv_instance_deactivate(instance.Instance);
            lilv_instance_free(instance.Instance);
        }
    }

    // Owner thread, with the world's lock held.
    void Build(const LilvPlugin* iPlugin, TLV2World& iWorld, int iRate, int iChannels, const std::vector<float>& iSnapshot)
    {
        // Sorts the ports by kind, checks that the audio ports suit the channel count, sets the
        // start values and then creates and connects the instances. It is meant to run once, on a
        // fresh object, as the lists are appended to.
        const std::uint32_t ports = lilv_plugin_get_num_ports(iPlugin);
        std::vector<float> minimum(ports), maximum(ports), defaults(ports);
        lilv_plugin_get_port_ranges_float(iPlugin, minimum.data(), maximum.data(), defaults.data());
        for (std::uint32_t p = 0; p < ports; ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(iPlugin, p);
            const bool input = lilv_port_is_a(iPlugin, port, iWorld.InputPort);
            if (lilv_port_is_a(iPlugin, port, iWorld.AudioPort)) {
                (input ? fAudioIn : fAudioOut).push_back(p);
            } else if (lilv_port_is_a(iPlugin, port, iWorld.ControlPort)) {
                if (input) {
                    // The position in fControlIn is the parameter index used outside; fNames and
                    // fDefaults grow in step with it.
                    fControlIn.push_back(p);
                    const LilvNode* name = lilv_port_get_symbol(iPlugin, port);
                    fNames << QString::fromUtf8(lilv_node_as_string(name));
                    // lilv reports a missing value as NaN. The default comes first, then the
                    // minimum, then 0.
                    fDefaults.push_back(std::isnan(defaults[p]) ? (std::isnan(minimum[p]) ? 0.0f : minimum[p]) : defaults[p]);
                } else {
                    fControlOut.push_back(p);
                }
            } else if (!lilv_port_has_property(iPlugin, port, iWorld.Optional)) {
                Refuse(QStringLiteral("port %1 of a kind that cannot be connected").arg(p));
            }
        }
        const int ins = int(fAudioIn.size());
        // Inputs and outputs must be equal in number, and either one each or as many as the stream
        // has channels. For stereo, a 1-in/1-out plug-in and a 2-in/2-out one pass, while
        // 4-in/4-out is refused.
        if (ins == 0 || ins != int(fAudioOut.size()) || (ins != 1 && ins != iChannels))
            Refuse(QStringLiteral("%1 audio inputs and %2 outputs cannot process %3 channels")
                       .arg(ins)
                       .arg(fAudioOut.size())
                       .arg(iChannels));
        fPortsPerInstance = ins;
        // A mono plug-in gets one instance per channel, so that each channel keeps its own filter
        // state; otherwise a single instance handles all channels.
        const int instances = ins == 1 ? iChannels : 1;
        // An atomic can be neither copied nor moved, which rules out a growing vector; the array
        // is allocated once at its final size.
        fValues = std::make_unique<std::atomic<float>[]>(fControlIn.size());
        // The snapshot goes by parameter index. If it is shorter than the list, as with a plug-in
        // never set before, the remaining parameters start at their defaults.
        for (std::size_t i = 0; i < fControlIn.size(); ++i)
            fValues[i].store(i < iSnapshot.size() ? iSnapshot[i] : fDefaults[i]);
        for (int n = 0; n < instances; ++n) {
            TInstance instance;
            instance.Instance = lilv_plugin_instantiate(iPlugin, double(iRate), nullptr);
            if (!instance.Instance)
                Refuse(QStringLiteral("the plug-in could not be instantiated at %1 Hz").arg(iRate));
            // Sized by the number of all ports, so that a port index addresses its slot directly;
            // slots of other ports stay unused.
            instance.Controls.assign(ports, 0.0f);
            instance.OutputControls.assign(ports, 0.0f);
            for (std::size_t i = 0; i < fControlIn.size(); ++i) {
                // Control ports are connected once, here, and process() later just changes the
                // memory behind them. The audio ports follow in process().
                instance.Controls[fControlIn[i]] = fValues[i].load();
                lilv_instance_connect_port(instance.Instance, fControlIn[i], &instance.Controls[fControlIn[i]]);
            }
            // LV2 wants these ports connected before a run even if nobody reads the values.
            for (std::uint32_t p : fControlOut)
                lilv_instance_connect_port(instance.Instance, p, &instance.OutputControls[p]);
            fInstances.push_back(std::move(instance));
            lilv_instance_activate(fInstances.back().Instance);
        }
        fChannels = iChannels;
    }

    void prepare(int, int iChannels, int iMaxFrames) override
    {
        // At least 1, because process() advances by at most this many frames and would loop
        // forever on 0.
        fMaxFrames = std::max(iMaxFrames, 1);
        fIn.assign(std::size_t(fMaxFrames) * std::size_t(std::max(iChannels, 1)), 0.0f);
        fOut.assign(fIn.size(), 0.0f);
    }

    void process(float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext) noexcept override
    {
        // On a channel count other than the one built for, the audio passes unchanged; the buffers
        // and instances would not fit it.
        if (iContext.channels != fChannels || fInstances.empty())
            return;
        const int channels = fChannels;
        for (int done = 0; done < iFrames;) {
            // A block longer than the buffers is cut up: 1000 frames with fMaxFrames 512 run as
            // 512 and then 488.
            const int n = std::min(iFrames - done, fMaxFrames);
            float* frames = ioFrames + std::size_t(done) * std::size_t(channels);
            // Interleaved to one run per channel, each starting at a multiple of fMaxFrames: with
            // 512, frame 3 of channel 1 goes to index 515.
            for (int c = 0; c < channels; ++c)
                for (int f = 0; f < n; ++f)
                    fIn[std::size_t(c) * std::size_t(fMaxFrames) + std::size_t(f)] = frames[f * channels + c];
            for (std::size_t k = 0; k < fInstances.size(); ++k) {
                TInstance& instance = fInstances[k];
                // Changes made by SetValue arrive here, at the start of each piece. Relaxed order
                // is enough, since each value stands alone and guards no other data.
                for (std::size_t i = 0; i < fControlIn.size(); ++i)
                    instance.Controls[fControlIn[i]] = fValues[i].load(std::memory_order_relaxed);
                for (int j = 0; j < fPortsPerInstance; ++j) {
                    // With two mono instances the channel is k, as j is always 0; with one stereo
                    // instance k is 0 and the channel is j.
                    const std::size_t channel = k * std::size_t(fPortsPerInstance) + std::size_t(j);
                    // Connected anew for each run, because prepare() may have moved the buffers
                    // since the last one.
                    lilv_instance_connect_port(instance.Instance, fAudioIn[std::size_t(j)],
                                               fIn.data() + channel * std::size_t(fMaxFrames));
                    lilv_instance_connect_port(instance.Instance, fAudioOut[std::size_t(j)],
                                               fOut.data() + channel * std::size_t(fMaxFrames));
                }
                lilv_instance_run(instance.Instance, std::uint32_t(n));
            }
            // Input and output have separate buffers, so plug-ins that cannot work in place are
            // fine too.
            for (int c = 0; c < channels; ++c)
                for (int f = 0; f < n; ++f)
                    frames[f * channels + c] = fOut[std::size_t(c) * std::size_t(fMaxFrames) + std::size_t(f)];
            done += n;
        }
    }

    QStringList Names() const { return fNames; }
    std::vector<float> Values() const
    {
        std::vector<float> values(fControlIn.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = fValues[i].load();
        return values;
    }
    void SetValue(int iIndex, float iValue)
    {
        // The index counts control inputs, not ports; one out of range is ignored. The value takes
        // effect with the next piece that process() runs.
        if (iIndex >= 0 && std::size_t(iIndex) < fControlIn.size())
            fValues[std::size_t(iIndex)].store(iValue);
    }

private:
    // Port indices by kind, in the plug-in's order. The place in fControlIn links fNames,
    // fDefaults and fValues.
    std::vector<std::uint32_t> fAudioIn, fAudioOut, fControlIn, fControlOut;
    std::vector<float> fDefaults;
    QStringList fNames;
    std::unique_ptr<std::atomic<float>[]> fValues;
    std::vector<TInstance> fInstances;
    int fPortsPerInstance = 1;
    int fChannels = 0;
    int fMaxFrames = 1;
    std::vector<float> fIn, fOut;  // de-interleaved, one run of fMaxFrames per channel
};

// ---------------------------------------------------------------------------------------------
// The parameters of an installed plug-in

TDSPParameterList LV2ParameterList(const QString& iURI)
{
    TLV2World& world = TLV2World::Get();
    std::lock_guard lock(world.Mutex);
    world.Load();
    // A null node, from an empty text or one that is no URI, skips the lookup and ends in the
    // refusal below.
    LilvNode* uri = iURI.isEmpty() ? nullptr : lilv_new_uri(world.World, iURI.toUtf8().constData());
    const LilvPlugin* plugin = uri ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.World), uri) : nullptr;
    // Freeing the lookup node does not touch the plug-in, which belongs to the world.
    if (uri)
        lilv_node_free(uri);
    if (!plugin)
        Refuse(QStringLiteral("no LV2 plug-in %1 is installed").arg(iURI));
    LilvNode* toggled = lilv_new_uri(world.World, "http://lv2plug.in/ns/lv2core#toggled");
    LilvNode* unit = lilv_new_uri(world.World, "http://lv2plug.in/ns/extensions/units#unit");
    LilvNode* decibel = lilv_new_uri(world.World, "http://lv2plug.in/ns/extensions/units#db");
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> minimum(ports), maximum(ports), defaults(ports);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
    TDSPParameterList list;
    for (std::uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        // Control inputs in port order, as Build collects them, so an entry's place in the list is
        // its index for SetParam.
        if (!lilv_port_is_a(plugin, port, world.ControlPort) || !lilv_port_is_a(plugin, port, world.InputPort))
            continue;
        TDSPParameter parameter;
        // The symbol belongs to the plug-in and must not be freed, whereas the name below is a new
        // node that the caller frees.
        parameter.Name = QString::fromUtf8(lilv_node_as_string(lilv_port_get_symbol(plugin, port)));
        if (LilvNode* name = lilv_port_get_name(plugin, port)) {
            parameter.Description = QString::fromUtf8(lilv_node_as_string(name));
            lilv_node_free(name);
        }
        // The same default the running plug-in starts from.
        const float start = std::isnan(defaults[p]) ? (std::isnan(minimum[p]) ? 0.0f : minimum[p]) : defaults[p];
        if (lilv_port_has_property(plugin, port, toggled)) {
            parameter.ParamType = TDSPParameterType::ptBool;
            // A switch counts as on for any value above 0, so a default of 1 gives true and 0
            // gives false.
            parameter.DefaultValue = start > 0.0f;
        } else {
            // A port may name several units; decibels among them are enough.
            bool inDecibels = false;
            if (LilvNodes* units = lilv_port_get_value(plugin, port, unit)) {
                LILV_FOREACH (nodes, i, units)
                    inDecibels = inDecibels || lilv_node_equals(lilv_nodes_get(units, i), decibel);
                lilv_nodes_free(units);
            }
            parameter.ParamType = inDecibels ? TDSPParameterType::ptDB : TDSPParameterType::ptLinear;
            // Without a stated limit the parameter keeps its own initial MinValue or MaxValue
            // rather than receiving NaN.
            if (!std::isnan(minimum[p]))
                parameter.MinValue = double(minimum[p]);
            if (!std::isnan(maximum[p]))
                parameter.MaxValue = double(maximum[p]);
            parameter.DefaultValue = double(start);
        }
        list.push_back(std::move(parameter));
    }
    lilv_node_free(toggled);
    lilv_node_free(unit);
    lilv_node_free(decibel);
    return list;
}

std::vector<TLV2PluginInfo> LV2InstalledPlugins()
{
    TLV2World& world = TLV2World::Get();
    std::lock_guard lock(world.Mutex);
    world.Load();
    std::vector<TLV2PluginInfo> result;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world.World);
    LILV_FOREACH (plugins, i, plugins) {
        const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
        // The closing null ends the variable list of classes; a port has to belong to all of those
        // named.
        const std::uint32_t inputs = lilv_plugin_get_num_ports_of_class(plugin, world.AudioPort, world.InputPort, nullptr);
        const std::uint32_t outputs = lilv_plugin_get_num_ports_of_class(plugin, world.AudioPort, world.OutputPort, nullptr);
        // Leaves out plug-ins without audio input, such as instruments, and those with unequal
        // sides, which Build would refuse for any stream. A listed one can still be refused at
        // attach if its port count does not suit the channels.
        if (inputs == 0 || inputs != outputs)
            continue;
        TLV2PluginInfo info;
        info.URI = QString::fromUtf8(lilv_node_as_uri(lilv_plugin_get_uri(plugin)));
        if (LilvNode* name = lilv_plugin_get_name(plugin)) {
            info.Name = QString::fromUtf8(lilv_node_as_string(name));
            lilv_node_free(name);
        }
        result.push_back(std::move(info));
    }
    // Plug-ins with the same name are ordered by URI, so the list comes out the same each time.
    std::sort(result.begin(), result.end(), [](const TLV2PluginInfo& a, const TLV2PluginInfo& b) {
        const int byName = QString::compare(a.Name, b.Name, Qt::CaseInsensitive);
        return byName != 0 ? byName < 0 : a.URI < b.URI;
    });
    return result;
}

// ---------------------------------------------------------------------------------------------
// TBassVSTPlugin

void TBassVSTPlugin::DeclareClass(TClassDecl& c)
{
    c.ID("LV2").OtherID("VST").Description("LV2 Plugin").Queue(mqtDefault).Add(PersistentFields<TBassVSTPlugin>());
}

void TBassVSTPlugin::DeclareFields(TFieldDecl<TBassVSTPlugin>& f)
{
    // The file name and the parameter values are not declared here; DoGetConfig and DoSetConfig
    // handle them.
    f.String(&TBassVSTPlugin::fScreenObjectRemoteID, "ScreenObjectRemoteID", "");
}

TBassVSTPlugin::TBassVSTPlugin(IInstanceData* iInstance) : TBaseBassDSPPlugin(iInstance) { }

TBassVSTPlugin::~TBassVSTPlugin() = default;

void TBassVSTPlugin::AfterConstruction()
{
    TBaseBassDSPPlugin::AfterConstruction();
    // Without an instance or dispatcher there is no subscription, and the object just does not
    // answer queries.
    if (IMessageDispatcher* dispatcher = Instance() ? Instance()->GetMessageDispatcher() : nullptr)
        dispatcher->SubscribeToMessage(GetMessageHandle(), MSG_VSTPLUGIN_QUERY);
}

// Sent after an attach and again in answer to a query, so a listener learns of the plug-in
// whichever of the two came first. It stays silent without a remote ID or a loaded processor.
void TBassVSTPlugin::AnnounceLoaded()
{
    // Under the object's lock: the ID and the loaded state are read together.
    if (fScreenObjectRemoteID.isEmpty() || !fProcessor)
        return;
    NotifyObservers(MSG_VSTPLUGIN_LOADED, TVariantArray {fScreenObjectRemoteID, QVariant::fromValue(GetObjectID())},
                    Ref<IInterface>(static_cast<IBassVSTPlugin*>(this)));
}

void TBassVSTPlugin::HandleMessage(const TMessageRec& iMessage)
{
    TBaseBassDSPPlugin::HandleMessage(iMessage);
    if (iMessage.MessageType != MSG_VSTPLUGIN_QUERY || iMessage.Data.isEmpty())
        return;
    TReadScope read(*this);
    // Queries name a remote ID; those meant for another plug-in are ignored.
    if (iMessage.Data.first().toString() == fScreenObjectRemoteID)
        AnnounceLoaded();
}

QString TBassVSTPlugin::GetFilename() { return ReadField(fFilename); }

// A new plug-in is loaded at the next attach, not at once.
void TBassVSTPlugin::SetFilename(const QString& iValue) { WriteField(fFilename, iValue, 0x2); }

bool TBassVSTPlugin::IsLoaded() { return ReadField(fProcessor) != nullptr; }

QString TBassVSTPlugin::GetScreenObjectRemoteID() { return ReadField(fScreenObjectRemoteID); }

// Which element shows the editor changes nothing in the sound.
void TBassVSTPlugin::SetScreenObjectRemoteID(const QString& iValue) { WriteField(fScreenObjectRemoteID, iValue, 0x2); }

QStringList TBassVSTPlugin::GetParamNames()
{
    TReadScope read(*this);
    return fProcessor ? fProcessor->Names() : QStringList();
}

std::vector<float> TBassVSTPlugin::GetParams()
{
    // Without a processor the names are unknown, so the list is empty although GetParams may still
    // return stored values.
    TReadScope read(*this);
    return fProcessor ? fProcessor->Values() : fParams;
}

void TBassVSTPlugin::SetParam(int iIndex, float iValue)
{
    TUpdateScope update(*this);
    if (fProcessor) {
        fProcessor->SetValue(iIndex, iValue);
        // The flag has to go first, or RefreshSnapshot would skip the copy. A change to the
        // running plug-in thus replaces loaded values still waiting for the next attach.
        fSnapshotLoaded = false;
        RefreshSnapshot();
    } else if (iIndex >= 0) {
        // Nothing is loaded, so the valid range is unknown and the list grows as needed: index 2
        // on an empty list gives three entries, the first two 0.
        if (std::size_t(iIndex) >= fParams.size())
            fParams.resize(std::size_t(iIndex) + 1, 0.0f);
        fParams[std::size_t(iIndex)] = iValue;
    }
}

void TBassVSTPlugin::RefreshSnapshot()
{
    // Values just loaded win over those of the plug-in that is about to be replaced.
    if (fProcessor && !fSnapshotLoaded)
        fParams = fProcessor->Values();
}

void TBassVSTPlugin::DoAttachWorkerStream()
{
    const sendalon::audio::StreamFormat format = GetAttachedFormat();
    TLV2World& world = TLV2World::Get();
    auto processor = std::make_shared<TLV2Processor>();
    {
        // The lock covers the lookup and Build and is released before the processor is handed to
        // the worker.
        std::lock_guard lock(world.Mutex);
        world.Load();
        if (fFilename.isEmpty())
            Refuse(QStringLiteral("no plug-in chosen"));
        LilvNode* uri = lilv_new_uri(world.World, fFilename.toUtf8().constData());
        const LilvPlugin* plugin
            = uri ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.World), uri) : nullptr;
        if (uri)
            lilv_node_free(uri);
        if (!plugin)
            Refuse(QStringLiteral("no LV2 plug-in %1 is installed").arg(fFilename));
        LilvNode* name = lilv_plugin_get_name(plugin);
        fProductName = name ? QString::fromUtf8(lilv_node_as_string(name)) : QString();
        if (name)
            lilv_node_free(name);
        processor->Build(plugin, world, format.sampleRate, GetWorkerChannelCount(), fParams);
    }
    AddWorkerProcessor(processor);
    // Set after building and adding have succeeded; if either throws on a first attach, IsLoaded()
    // remains false.
    fProcessor = processor;
    // Build has taken over fParams, so from here the running values are the current ones again.
    fSnapshotLoaded = false;
    // Has to follow the assignment of fProcessor, without which nothing is announced.
    AnnounceLoaded();
}

void TBassVSTPlugin::DoDetachWorkerStream()
{
    if (!fProcessor)
        return;
    // What the user set in the running plug-in survives the detach.
    RefreshSnapshot();
    // Taken from the worker first, then released, so the worker no longer runs it when our
    // reference goes.
    RemoveWorkerProcessor(fProcessor.get());
    {
        // Releasing the last reference frees the lilv instances, hence the lock.
        std::lock_guard lock(TLV2World::Get().Mutex);
        fProcessor.reset();
    }
}

Ref<IConfigValues> TBassVSTPlugin::DoGetConfig()
{
    // Brings fParams up to date first, so the configuration holds what is heard now, or the loaded
    // values if those are still waiting.
    RefreshSnapshot();
    Ref<IConfigValues> config = TBaseBassDSPPlugin::DoGetConfig();
    config->WriteString(QStringLiteral("Filename"), fFilename);
    const QLocale locale;
    // Nine significant digits bring a float back exactly. The keys run without gaps from Param0.
    for (std::size_t i = 0; i < fParams.size(); ++i)
        config->WriteString(QStringLiteral("Param%1").arg(i), locale.toString(double(fParams[i]), 'g', 9));
    return config;
}

void TBassVSTPlugin::DoSetConfig(IConfigValues* iConfig)
{
    TBaseBassDSPPlugin::DoSetConfig(iConfig);
    fFilename = iConfig->ReadString(QStringLiteral("Filename"), QString());
    fParams.clear();
    const QLocale locale;
    for (int i = 0;; ++i) {
        const QString text = iConfig->ReadString(QStringLiteral("Param%1").arg(i), QString());
        // The first missing or empty key ends the list; later ones are not looked at.
        if (text.isEmpty())
            break;
        bool ok = false;
        const double value = locale.toDouble(text, &ok);
        // A text that is no number becomes 0 instead of being skipped, so the values after it keep
        // their index.
        fParams.push_back(ok ? float(value) : 0.0f);
    }
    // With a processor running, its old values must not overwrite the ones just read, for instance
    // in the RefreshSnapshot of the coming detach; the next attach uses them and clears the flag.
    // Without one there is nothing to protect them from.
    fSnapshotLoaded = fProcessor != nullptr;
}

QString TBassVSTPlugin::DoGetCaption()
{
    TReadScope read(*this);
    // The product name is known from the last attach and may not fit a file name set since, so it
    // is shown just while a plug-in is loaded.
    return fProcessor && !fProductName.isEmpty() ? fProductName : fFilename;
}
