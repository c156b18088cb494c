#pragma once
// The sink of a player whose output is a routing node rather than a device. It has one stereo
// pair per region (one region for a node without regions, else the node's own plus one per
// active region) and plays each pair, through a reader of its mixer, into the device the
// playback routing gives that region now. When the routing changes, the regions move to their
// new devices while the sources go on playing into the same sink. While no region reaches a
// device, the no-audio output consumes the mixer, muted, so the sources keep running in time.
//
// Threads and locks: UpdateDevices runs at creation on the creating thread and later on the
// default dispatcher's thread that serves the object's queue (which, unlike other objects,
// handles its messages without holding the object's lock); one update runs at a time. It
// asks the routing and opens the devices (which take their own locks) without holding this
// object's lock, and exchanges the region entries under it, so IsMuted and the count
// forwarding, which read the entries under the lock, never see one half exchanged. The counts
// reach the region sinks under this object's lock (this lock, then the sink's).
//
// The routing is passed in: this sink only needs its playback part.
#include "audio/output/bass_mixer.h"

#include <mutex>
#include <vector>

class IPlaybackAudioRouting;

class TBassVirtualMixer : public TBassMixer {
    SENDALON_CLASS(TBassVirtualMixer, TBassMixer)
public:
    static void DeclareClass(TClassDecl& c);

    // EAudioRoutingError "Unknown audio routing node ID: <ID>" for a node the routing does not
    // know; EBassAudio when the mixer cannot be made.
    TBassVirtualMixer(IInstanceData* iInstance, Ref<IPlaybackAudioRouting> iRouting, const QString& iRoutingID);

    // True when a region's device is muted.
    bool IsMuted() override;

    QString GetRoutingID() const { return fRoutingID; }
    // The device region iRegion is connected to now; none while it is unconnected. Any thread.
    Ref<IPlaybackDevice> GetRegionDevice(int iRegion);
    // Whether the muted no-audio output consumes the mixer (no region is connected). Any thread.
    bool IsOnNoAudio();

    // Connects every region again when the routing gives any region another device (or a
    // region whose device failed is to be tried again). Any thread but a pulling one.
    void UpdateDevices();

protected:
    ~TBassVirtualMixer() override;

    void AfterConstruction() override;
    // Takes the regions off their devices, so no device's mixer goes on reading this mixer.
    void BeforeDestruction() override;
    bool LockForMessage() override;
    void UnlockAfterMessage() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    void HandleMessageEx(const TMessageRec& iMessage, int iRemaining, bool iIsLast) override;
    int DoIncActiveSourceCount(int iIncrement) override;
    int DoDecActiveSourceCount(int iIncrement) override;

private:
    struct TRegionInfo {
        // What the routing gave the region at the last update; a region whose device failed
        // keeps none, so the next change message connects it again.
        Ref<IPlaybackDevice> Assigned;
        // The device and sink it is connected to, the reader of its pair in that sink.
        Ref<IPlaybackDevice> Device;
        Ref<IAudioSink> Sink;
        TAudioChannel Splitter;
    };
    struct TLayout;

    TBassVirtualMixer(IInstanceData* iInstance, Ref<IPlaybackAudioRouting> iRouting, const QString& iRoutingID,
                      const TLayout& iLayout);
    // Removes the region's reader from its sink's mixer and gives the sink its counts back.
    static void Disconnect(TRegionInfo& ioRegion, int iActiveCount);
    // Puts a reader of region iRegion's pair (of the whole mixer, for region 0 on a sink with
    // as many regions as this mixer) into ioRegion's opened sink. Throws on failure; the sink's
    // mixer is then unchanged. True for the whole mixer.
    bool Connect(int iRegion, TRegionInfo& ioRegion);
    bool JoinsWhole(IAudioSink& iSink);
    void LogError(const QString& iText);

    const QString fRoutingID;
    const Ref<IPlaybackAudioRouting> fRouting;
    const int fChannelsPerRegion = 2;
    std::mutex fUpdateMutex;  // one UpdateDevices at a time; taken before the object's lock
    bool fObservingRouting = false;
    // Under the object's lock.
    std::vector<TRegionInfo> fCurrentDevices;
    Ref<IAudioSink> fNoAudioSink;
    TAudioChannel fNoAudioSplitter;
    bool fUpdated = false;  // the first update has run
};
