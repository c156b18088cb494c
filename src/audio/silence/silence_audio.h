#pragma once
// A source that plays no audio but behaves like a cueable source of a given length: its clock
// thread ("SilenceAudioThread", one per source, running from construction to destruction)
// moves the position while it plays, reports the item's cue positions and cue data markers as
// they are passed, ends a fade-out when the position passes the fade's end and ends the source
// at its duration. Time comes from a TSilenceClock (the steady clock unless one is given).
//
// Positions are whole milliseconds of the clock: the source starts at "now - position".
// Markers are reported once per pass over their position; moving the position skips
// everything between the old and the new one.
#include "audio/silence/silence_clock.h"
#include "audio/source/base_audio_source.h"
#include "playlist/cue/cue_data.h"  // what the source's cue data needs complete

#include <atomic>
#include <cstdint>
#include <memory>

class TSimpleThread;

class TSilenceAudioSource : public TBaseAudioSource, public virtual ILevelInfo {
    SENDALON_CLASS(TSilenceAudioSource, TBaseAudioSource)
public:
    // iClock: null for the steady clock.
    TSilenceAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, double iDuration,
                        std::shared_ptr<TSilenceClock> iClock = nullptr);

    // Always one level, 0.
    void GetLevels(std::vector<float>& oLevels) override;
    // Cueable.
    TAudioSourceCapabilities GetCapabilities() override;

protected:
    ~TSilenceAudioSource() override;

    // Starts the clock thread once the object is complete; stops it before anything goes.
    void AfterConstruction() override;
    void BeforeDestruction() override;

    void DoStart() override;
    void DoFadeOut(double iDuration) override;
    void ItemChanged() override;
    double DoGetDuration() override;
    double DoGetPosition() override;
    void DoSetPosition(double iValue) override;

    // One pass of the clock at iNow (ms), under the update lock.
    void ClockPass(std::int64_t iNow);

    // Under the lock.
    double fDuration;
    double fPosition = 0;
    // Where the previous pass ended; -1 before the first pass that played.
    double fLastPosition = -1.0;
    std::int64_t fVirtualStartTime = 0;
    // Where a running fade-out ends; -1 when none runs.
    double fFadeEnd = -1.0;

private:
    void RunClock();

    const std::shared_ptr<TSilenceClock> fClock;
    std::atomic<bool> fStopClock {false};
    std::unique_ptr<TSimpleThread> fThread;
};

// A silence source's clock around another source, the slave: transport, sink, volume,
// amplification, options (without looping) and position go to the slave, which plays the
// audio; duration, markers and the end come from the clock. The slave's own end ends the
// wrapper too. Levels and the dynamic title are the slave's.
class TSlaveAudioSource : public TSilenceAudioSource {
    SENDALON_CLASS(TSlaveAudioSource, TSilenceAudioSource)
public:
    // With iDisableLoggingAndActionLists the wrapper never logs nor runs actions, whatever its
    // options; the slave still gets them and does both.
    TSlaveAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, double iDuration, IAudioSource* iSlave,
                      bool iDisableLoggingAndActionLists, std::shared_ptr<TSilenceClock> iClock = nullptr);

    // Cueable, and a dynamic title when the slave has one.
    TAudioSourceCapabilities GetCapabilities() override;
    // The slave's.
    Ref<ILevelInfo> GetLevelInfo() override;
    void GetLevels(std::vector<float>& oLevels) override;

    Ref<IAudioSource> GetSlave() const { return fSlaveSource; }

protected:
    ~TSlaveAudioSource() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;

    void DoAttach() override;
    void DoDetach() override;
    void DoStart() override;
    void DoPause() override;
    void DoStop() override;
    void DoFadeOut(double iDuration) override;
    QString DoGetDynamicTitle() override;
    void DoEOF() override;
    void DoEndOfFade() override;
    void DoSetVolume(float iValue) override;
    void DoSetAmplification(float iValue) override;
    void DoSetPosition(double iValue) override;
    void DoSetOptions(const TAudioSourceOptions& iValue) override;

private:
    Ref<IAudioSource> fSlaveSource;
    Ref<ILevelInfo> fSlaveSourceLevelInfo;
    bool fObservingSlave = false;
    // The wrapper's end has been reported since it last started or moved: a late end of the
    // slave must not report it twice.
    bool fEndReported = false;
};
