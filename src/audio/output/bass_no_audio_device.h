#pragma once
// Playing and recording without a sound card. The no-audio output is a stereo mixer that a
// clock consumes instead of a sound card, so sources playing into it advance in real time; the
// no-audio input is a stream of endless silence.
//
// Settings: configuration part "bass", section "NoAudio": "ClockSource" (a clock key, compared
// case-sensitively; empty or unknown gives the tick-count clock), "BufferSize" (ms pulled at
// most in one step, 500), "UpdateInterval" (ms between steps, 100), "BassDevice" (0).
#include "audio/core/audio_intf.h"

#include <memory>

namespace sendalon::audio {
class DeviceClock;
class DeviceOutput;
class SilentOutputDevice;
}  // namespace sendalon::audio

class TBassNoAudioSinkProvider : public TInstanceObject, public virtual IAudioSinkProvider {
    SENDALON_CLASS(TBassNoAudioSinkProvider, TInstanceObject)
public:
    // The mixer runs at the instance's system sample rate. iClock replaces the steady clock
    // (tests move a manual one); with iOwnThread off nothing is pulled until Pump is called.
    explicit TBassNoAudioSinkProvider(IInstanceData* iInstance,
                                      std::shared_ptr<const sendalon::audio::DeviceClock> iClock = nullptr,
                                      bool iOwnThread = true);

    // The one sink over the mixer: every caller gets the same object; nothing is counted.
    Ref<IAudioSink> Open() override;
    bool IsMuted() override { return false; }

    TBassNoAudioClockSource GetClockSource() const noexcept { return fClockSource; }
    int GetBufferSize() const noexcept { return fBufferSize; }
    int GetUpdateInterval() const noexcept { return fUpdateInterval; }
    int GetBassDevice() const noexcept { return fBassDevice; }
    // The longest step and the pause between steps in use, in ms.
    int GetStepLimit() const noexcept { return fStepLimit; }
    int GetStepInterval() const noexcept { return fStepInterval; }

    // One step on the calling thread: pulls what the clock has advanced and was not yet
    // pulled, at most the step limit; returns the frames pulled. Only without the own thread.
    std::int64_t Pump();
    // Frames of the mixer consumed so far. Any thread.
    std::int64_t GetFramesPulled() const;

protected:
    // The pulling stops before the sink and the mixer go.
    ~TBassNoAudioSinkProvider() override;

private:
    TMixerChannel fMixerChannel;
    Ref<IAudioSink> fAudioSink;
    TBassNoAudioClockSource fClockSource;
    int fBufferSize = 500;
    int fUpdateInterval = 100;
    int fBassDevice = 0;
    int fStepLimit = 500;
    int fStepInterval = 100;
    std::unique_ptr<sendalon::audio::SilentOutputDevice> fDevice;
    std::unique_ptr<sendalon::audio::DeviceOutput> fOutput;
};

// The input that records nothing: one never-ending stereo stream of zeros at the given rate,
// read by the split streams of the logical no-audio input. Nothing is counted.
class TBassNoRecordDeviceAccess : public TUpdateObject, public virtual IRecordDeviceAccess {
    SENDALON_CLASS(TBassNoRecordDeviceAccess, TUpdateObject)
public:
    TBassNoRecordDeviceAccess(IInstanceData* iInstance, int iSampleRate);

    TAudioChannel AcquireRecordDevice() override { return fChannel; }
    void ReleaseRecordDevice() override { }

protected:
    ~TBassNoRecordDeviceAccess() override = default;

private:
    TAudioChannel fChannel;
};
