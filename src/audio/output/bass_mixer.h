#pragma once
// The sinks that sources play into: a mixer of the engine seen as IAudioSink, with the count of
// the sources playing into it. A mixer with a parent counts its sources in the parent as well,
// so the output under a logical device learns when its first source starts and its last one
// stops. A slave mixer is what a client of a playback device holds: it shares the device's
// mixer and keeps the device acquired while it lives.
//
// The wrappers never create or free the engine's mixer; their owners do.
#include "audio/core/audio_intf.h"

// A sink whose layout cannot be divided as asked.
SENDALON_EXCEPTION(EAudioLayoutError, Exception);

class TBassMixer : public TUpdateObject, public virtual IAudioSink {
    SENDALON_CLASS(TBassMixer, TUpdateObject)
public:
    // iChannel may be null (a sink without mixer reports 0 channels and rate 0).
    TBassMixer(IInstanceData* iInstance, TMixerChannel iChannel, int iRegionCount);

    // Fixed at creation; no lock.
    int GetChannelCount() override { return fChannelCount; }
    int GetSamplerate() override { return fSampleRate; }
    int GetRegionCount() override { return fRegionCount; }
    // EAudioLayoutError for a sink of 0 regions.
    int GetChannelsPerRegion() override;
    TMixerChannel GetHandle() override { return fChannel; }
    bool IsMuted() override { return false; }
    void IncActiveSourceCount(int iIncrement) override;
    void DecActiveSourceCount(int iIncrement) override;

    int GetActiveSourceCount();

protected:
    ~TBassMixer() override = default;
    // Under the update lock. Both return the amount actually applied: a decrement never takes
    // the count below 0, so it applies at most the current count.
    virtual int DoIncActiveSourceCount(int iIncrement);
    virtual int DoDecActiveSourceCount(int iIncrement);

    int fActiveSourceCount = 0;  // under the lock

private:
    const TMixerChannel fChannel;
    const int fRegionCount;
    const int fChannelCount;
    const int fSampleRate;
};

// A mixer whose sources also count in a parent sink (a logical device's range mixer in the
// output's mixer, say). Locks are taken child first, then parent.
class TBassMixerWithParent : public TBassMixer {
    SENDALON_CLASS(TBassMixerWithParent, TBassMixer)
public:
    TBassMixerWithParent(IInstanceData* iInstance, Ref<IAudioSink> iParentMixer, TMixerChannel iChannel,
                         int iRegionCount);

    bool IsMuted() override;

protected:
    ~TBassMixerWithParent() override = default;
    // The parent learns only what this mixer applied: forwarding a decrement as requested would
    // take away counts of the parent's other children and report it inactive while they play.
    int DoIncActiveSourceCount(int iIncrement) override;
    int DoDecActiveSourceCount(int iIncrement) override;
    // Gives the remaining count back to the parent before anything of the object goes.
    void BeforeDestruction() override;
    // Drops the parent; for descendants that must let go of it before their own members.
    void DropParent();

private:
    Ref<IAudioSink> fParentMixer;
};

// A client's handle on an opened playback device: the device's own mixer (same channel, same
// regions) with the device's access locker held until the counts have gone back to the device.
class TBassSlaveMixer : public TBassMixerWithParent {
    SENDALON_CLASS(TBassSlaveMixer, TBassMixerWithParent)
public:
    TBassSlaveMixer(IInstanceData* iInstance, Ref<IAudioSink> iParentMixer, Ref<IInterface> iLocker);

protected:
    // Counts go back first (BeforeDestruction), then the parent is dropped, then the locker: the
    // device stays acquired until nothing of this sink refers to it.
    ~TBassSlaveMixer() override;

private:
    Ref<IInterface> fLocker;
};
