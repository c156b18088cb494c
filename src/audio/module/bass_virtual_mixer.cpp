#include "audio/module/bass_virtual_mixer.h"

#include "audio/module/bass_audio_module.h"
#include "audio/routing/audio_routing.h"
#include "classes/model/instance_data.h"
#include "classes/threads/message_queue.h"
#include "platform/audio/engine/audio_toolbox.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/split.h"

using sendalon::audio::BassCheck;
using sendalon::audio::ChannelAttribute;
using sendalon::audio::MixerChannelOptions;
using sendalon::audio::MixerOptions;
using sendalon::audio::StreamFormat;
using sendalon::audio::TBassMatrix;
using SendalonTypes::TLogCategory;

struct TBassVirtualMixer::TLayout {
    int RegionCount = 1;
    TMixerChannel Mixer;
};

namespace {

TMixerChannel CreateVirtualMixerChannel(IInstanceData* iInstance, int iChannels)
{
    TMixerChannel mixer = GetBassAudioModule(iInstance)->GetEngine().createMixer(
        StreamFormat {InstanceSystemSampleRate(iInstance), iChannels}, MixerOptions {});
    BassCheck(QStringLiteral("createMixer"), mixer != nullptr);
    return mixer;
}

}  // namespace

void TBassVirtualMixer::DeclareClass(TClassDecl& c) { c.Queue(mqtDefault); }

TBassVirtualMixer::TBassVirtualMixer(IInstanceData* iInstance, Ref<IPlaybackAudioRouting> iRouting,
                                     const QString& iRoutingID)
    : TBassVirtualMixer(iInstance, iRouting, iRoutingID, [&] {
          if (!iRouting)
              throw EAudioRoutingError(QStringLiteral("Unknown audio routing node ID: %1").arg(iRoutingID));
          TAudioRoutingNode node;
          if (!iRouting->TryGetNode(iRoutingID, node))
              throw EAudioRoutingError(QStringLiteral("Unknown audio routing node ID: %1").arg(iRoutingID));
          TLayout layout;
          // The routing's own view of the regions: its device list for the node has one entry
          // per region, the node's own first.
          layout.RegionCount = node.HasRegions ? int(iRouting->GetPlaybackDevices(iRoutingID).size()) : 1;
          layout.RegionCount = std::max(layout.RegionCount, 1);
          layout.Mixer = CreateVirtualMixerChannel(iInstance, layout.RegionCount * 2);
          return layout;
      }())
{ }

TBassVirtualMixer::TBassVirtualMixer(IInstanceData* iInstance, Ref<IPlaybackAudioRouting> iRouting,
                                     const QString& iRoutingID, const TLayout& iLayout)
    : TBassMixer(iInstance, iLayout.Mixer, iLayout.RegionCount),
      fRoutingID(iRoutingID),
      fRouting(std::move(iRouting)),
      fCurrentDevices(std::size_t(iLayout.RegionCount))
{
    fNoAudioSink = GetBassAudioModule(iInstance)->GetNoAudioMixer();
}

TBassVirtualMixer::~TBassVirtualMixer() = default;

void TBassVirtualMixer::AfterConstruction()
{
    TBassMixer::AfterConstruction();
    // Observing first: a change that happens while the first update runs still reaches us.
    fRouting->AddObserver(GetMessageHandle());
    fObservingRouting = true;
    UpdateDevices();
}

void TBassVirtualMixer::BeforeDestruction()
{
    if (fObservingRouting) {
        fRouting->RemoveObserver(GetMessageHandle());
        fObservingRouting = false;
    }
    // No change message may connect the regions again once they are taken off below.
    if (TMessageQueue* queue = MessageQueue())
        queue->Close();
    std::vector<TRegionInfo> old;
    Ref<IAudioSink> noAudioSink;
    {
        std::lock_guard updating(fUpdateMutex);
        TUpdateScope update(*this);
        old.swap(fCurrentDevices);
        fCurrentDevices.resize(old.size());
        for (TRegionInfo& region : old)
            Disconnect(region, fActiveSourceCount);
        if (fNoAudioSplitter && fNoAudioSink)
            fNoAudioSink->GetHandle()->removeChannel(fNoAudioSplitter.get());
        fNoAudioSplitter.reset();
        noAudioSink = std::move(fNoAudioSink);
    }
    // The sinks go outside the lock: the last one closes its device.
    old.clear();
    noAudioSink.reset();
    TBassMixer::BeforeDestruction();
}

// Messages are handled without the object's lock held around them, so that a routing change
// opens its devices outside it; the inherited handling still runs under it.
bool TBassVirtualMixer::LockForMessage() { return true; }

void TBassVirtualMixer::UnlockAfterMessage() { }

void TBassVirtualMixer::HandleMessageEx(const TMessageRec& iMessage, int iRemaining, bool iIsLast)
{
    TUpdateScope update(*this);
    TBassMixer::HandleMessageEx(iMessage, iRemaining, iIsLast);
}

void TBassVirtualMixer::HandleMessage(const TMessageRec& iMessage)
{
    {
        TUpdateScope update(*this);
        TBassMixer::HandleMessage(iMessage);
    }
    if (iMessage.MessageType != MSG_AUDIOROUTING_CHANGE)
        return;
    try {
        UpdateDevices();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error updating the devices of %1: %2").arg(fRoutingID, QString::fromUtf8(e.what())));
    }
}

void TBassVirtualMixer::LogError(const QString& iText)
{
    if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
        log->Log(TLogCategory::lcError, iText);
}

bool TBassVirtualMixer::IsMuted()
{
    std::vector<Ref<IPlaybackDevice>> devices;
    {
        TReadScope read(*this);
        for (const TRegionInfo& region : fCurrentDevices)
            if (region.Device)
                devices.push_back(region.Device);
    }
    // Asked outside the lock: the devices take their own.
    for (const Ref<IPlaybackDevice>& device : devices)
        if (device->IsMuted())
            return true;
    return false;
}

Ref<IPlaybackDevice> TBassVirtualMixer::GetRegionDevice(int iRegion)
{
    TReadScope read(*this);
    if (iRegion < 0 || iRegion >= int(fCurrentDevices.size()))
        return {};
    return fCurrentDevices[std::size_t(iRegion)].Device;
}

bool TBassVirtualMixer::IsOnNoAudio()
{
    TReadScope read(*this);
    return fNoAudioSplitter != nullptr;
}

int TBassVirtualMixer::DoIncActiveSourceCount(int iIncrement)
{
    const int applied = TBassMixer::DoIncActiveSourceCount(iIncrement);
    if (applied > 0)
        for (const TRegionInfo& region : fCurrentDevices)
            if (region.Sink)
                region.Sink->IncActiveSourceCount(applied);
    return applied;
}

int TBassVirtualMixer::DoDecActiveSourceCount(int iIncrement)
{
    const int applied = TBassMixer::DoDecActiveSourceCount(iIncrement);
    if (applied > 0)
        for (const TRegionInfo& region : fCurrentDevices)
            if (region.Sink)
                region.Sink->DecActiveSourceCount(applied);
    return applied;
}

// A sink with a stereo region for each of ours takes the whole mixer, channel for channel. A
// sink of other widths (a mono card) gets the pairs through the mix matrix instead, which a
// plain join cannot do.
bool TBassVirtualMixer::JoinsWhole(IAudioSink& iSink)
{
    return iSink.GetRegionCount() >= GetRegionCount() && iSink.GetChannelsPerRegion() == fChannelsPerRegion;
}

void TBassVirtualMixer::Disconnect(TRegionInfo& ioRegion, int iActiveCount)
{
    if (ioRegion.Sink) {
        if (ioRegion.Splitter)
            ioRegion.Sink->GetHandle()->removeChannel(ioRegion.Splitter.get());
        if (iActiveCount > 0)
            ioRegion.Sink->DecActiveSourceCount(iActiveCount);
    }
    ioRegion.Splitter.reset();
}

bool TBassVirtualMixer::Connect(int iRegion, TRegionInfo& ioRegion)
{
    const TMixerChannel mixer = GetHandle();
    sendalon::audio::Engine& engine = GetBassAudioModule(Instance())->GetEngine();
    IAudioSink& sink = *ioRegion.Sink;
    const bool whole = iRegion == 0 && JoinsWhole(sink);
    std::vector<int> map;
    MixerChannelOptions options;
    if (!whole) {
        map = {iRegion * fChannelsPerRegion, iRegion * fChannelsPerRegion + 1};
        // The region's pair reaches the first region of the device's sink, up- or down-mixed
        // to its width.
        TBassMatrix matrix(fChannelsPerRegion, sink.GetChannelCount());
        matrix.SetMixpoints(fChannelsPerRegion, sink.GetChannelsPerRegion(), 0, 0);
        options.matrix = matrix.ToFloatArray();
    }
    TAudioChannel splitter = engine.createSplitChannel(mixer, map);
    BassCheck(QStringLiteral("createSplitChannel"), splitter != nullptr);
    BassCheck(QStringLiteral("addChannel"), sink.GetHandle()->addChannel(splitter, options));
    ioRegion.Splitter = std::move(splitter);
    return whole;
}

void TBassVirtualMixer::UpdateDevices()
{
    std::lock_guard updating(fUpdateMutex);
    const int regionCount = GetRegionCount();
    QStringList errors;

    std::vector<Ref<IPlaybackDevice>> devices;
    try {
        devices = fRouting->GetPlaybackDevices(fRoutingID);
    } catch (const std::exception& e) {
        errors << QStringLiteral("Error reading the devices of %1: %2").arg(fRoutingID, QString::fromUtf8(e.what()));
    }
    // The routing's regions are fixed when it is made, so a different count is its fault: the
    // regions it names are served, the others stay unconnected.
    if (errors.isEmpty() && int(devices.size()) != regionCount)
        errors << QStringLiteral("The routing gives %1 devices for %2, which has %3 regions")
                      .arg(devices.size())
                      .arg(fRoutingID)
                      .arg(regionCount);
    devices.resize(std::size_t(regionCount));

    bool same = false;
    {
        TReadScope read(*this);
        if (fUpdated) {
            same = true;
            for (int i = 0; same && i < regionCount; ++i)
                same = devices[std::size_t(i)].get() == fCurrentDevices[std::size_t(i)].Assigned.get();
        }
    }

    std::vector<TRegionInfo> fresh(static_cast<std::size_t>(regionCount));
    std::vector<TRegionInfo> old;
    auto regionError = [&](int iRegion, const Ref<IPlaybackDevice>& iDevice, const std::exception& iError) {
        errors << QStringLiteral("Error setting device for %1, region %2, to %3: %4")
                      .arg(fRoutingID)
                      .arg(iRegion)
                      .arg(iDevice ? iDevice->GetID() : QString(), QString::fromUtf8(iError.what()));
    };
    if (!same) {
        // The devices are opened before the lock is taken (opening takes their own locks and
        // may start a sound card), and before the old sinks go, so a device that stays in the
        // routing stays open.
        bool whole = false;
        for (int i = 0; i < regionCount; ++i) {
            TRegionInfo& region = fresh[std::size_t(i)];
            region.Assigned = devices[std::size_t(i)];
            if (!region.Assigned || whole)
                continue;
            try {
                region.Sink = region.Assigned->Open();
                if (!region.Sink)
                    throw Exception(QStringLiteral("the device gave no sink"));
                region.Device = region.Assigned;
                whole = i == 0 && JoinsWhole(*region.Sink);
            } catch (const std::exception& e) {
                regionError(i, region.Assigned, e);
                // A failed region is tried again at the next change message.
                region = {};
            }
        }

        TUpdateScope update(*this);
        const int count = fActiveSourceCount;
        old.swap(fCurrentDevices);
        for (TRegionInfo& region : old)
            Disconnect(region, count);
        if (fNoAudioSplitter && fNoAudioSink)
            fNoAudioSink->GetHandle()->removeChannel(fNoAudioSplitter.get());
        fNoAudioSplitter.reset();
        bool playing = false;
        for (int i = 0; i < regionCount; ++i) {
            TRegionInfo& region = fresh[std::size_t(i)];
            if (!region.Sink)
                continue;
            try {
                Connect(i, region);
                if (count > 0)
                    region.Sink->IncActiveSourceCount(count);
                playing = true;
            } catch (const std::exception& e) {
                regionError(i, region.Device, e);
                old.push_back(std::move(region));
                region = {};
            }
        }
        fCurrentDevices = std::move(fresh);
        if (!playing && fNoAudioSink) {
            // Muted, so the sources run in time without being heard; the no-audio output is
            // stereo, so the first pair is enough.
            TAudioChannel splitter
                = GetBassAudioModule(Instance())->GetEngine().createSplitChannel(GetHandle(), {0, 1});
            if (splitter && fNoAudioSink->GetHandle()->addChannel(splitter)) {
                splitter->setAttribute(ChannelAttribute::Volume, 0.0f);
                fNoAudioSplitter = std::move(splitter);
            }
        }
        fUpdated = true;
    }
    // The old sinks go outside the lock: the last one of a device closes it.
    old.clear();
    for (const QString& error : errors)
        LogError(error);
}
