#pragma once
// The native devices: every ALSA playback and capture device that the engine lists becomes a
// physical output or input with its logical devices in the instance's device lists ("BASS:<n>",
// and "BASS:<n>:<a>/<b>" for the stereo pairs of a multichannel card).
//
// Device numbers. Settings and logical device IDs name a device by number. ALSA names its
// devices (the engine's IDs, "alsa:hw:CARD=PCH,DEV=0"), and the order of its list changes when
// cards come and go, so the numbers are kept in configuration part "bass": section
// "NativePlaybackDevices" lists the ALSA IDs of the outputs ever seen as "Item0", "Item1", ...,
// section "NativeRecordDevices" those of the inputs. An output's number is its place in that
// list plus 1 (0 stands for no sound card), an input's its place from 0. A device not yet in the
// list is appended in the order ALSA lists it, so on a new installation the numbers follow
// ALSA's order; a card that is unplugged keeps its number for when it is back, and no other
// device takes it over.
//
// A device that cannot be set up is logged (system log, error) and left out; the others are set
// up all the same. Outputs switched off in part "devices", section "IgnoreDevice", key
// "BASS:<n>" are left out entirely.
#include "audio/physical/bass_native_physical_playback_device.h"
#include "audio/physical/bass_native_physical_record_device.h"

#include <QtCore/QList>

#include <map>
#include <optional>
#include <vector>

class IBassNativeAudioManager : public virtual IUpdateObject {
public:
    // Counted use of an output (its configuration page asks the card this way) and of an input;
    // EListError for a number without a device.
    virtual void InitPlaybackDevice(int iIndex) = 0;
    virtual void FreePlaybackDevice(int iIndex) = 0;
    // The output's level meter; none when there is no output of that number.
    virtual Ref<ILevelInfo> GetPlaybackLevelInfo(int iIndex) = 0;
    virtual void InitRecordDevice(int iIndex) = 0;
    virtual void FreeRecordDevice(int iIndex) = 0;
    virtual Ref<ILevelInfo> GetRecordLevelInfo(int iIndex) = 0;
};

class TBassNativeAudioManager : public TUpdateObject, public virtual IBassNativeAudioManager {
    SENDALON_CLASS(TBassNativeAudioManager, TUpdateObject)
public:
    // Sets up the devices of iDevices (outputs and inputs, as ListDevices gives them), or of
    // what the engine lists for ALSA when none are given. iNoAudio is where the outputs play
    // while their card is gone (the audio module's no-audio output when none is given).
    TBassNativeAudioManager(IInstanceData* iInstance, Ref<IAudioSinkProvider> iNoAudio = nullptr,
                            std::optional<QList<sendalon::audio::DeviceInfo>> iDevices = std::nullopt);

    void InitPlaybackDevice(int iIndex) override;
    void FreePlaybackDevice(int iIndex) override;
    Ref<ILevelInfo> GetPlaybackLevelInfo(int iIndex) override;
    void InitRecordDevice(int iIndex) override;
    void FreeRecordDevice(int iIndex) override;
    Ref<ILevelInfo> GetRecordLevelInfo(int iIndex) override;

    // Null when there is no device of that number.
    Ref<TBassNativePhysicalPlaybackDevice> GetPlaybackDevice(int iIndex);
    Ref<TBassNativePhysicalRecordDevice> GetRecordDevice(int iIndex);
    std::vector<int> GetPlaybackDeviceIndices();
    std::vector<int> GetRecordDeviceIndices();

    // Takes the native logical devices out of the instance's lists and lets go of the physical
    // devices. Also done when the manager goes.
    void Finalize();

protected:
    ~TBassNativeAudioManager() override;

private:
    // The device numbers of iDevices (of one direction) by the list kept in iSection.
    std::vector<int> AssignIndices(const QList<sendalon::audio::DeviceInfo>& iDevices, const QString& iSection,
                                   int iFirst);
    Ref<TBassNativePhysicalPlaybackDevice> PlaybackDevice(int iIndex);
    Ref<TBassNativePhysicalRecordDevice> RecordDevice(int iIndex);

    std::map<int, Ref<TBassNativePhysicalPlaybackDevice>> fPlaybackDevices;  // under the lock
    std::map<int, Ref<TBassNativePhysicalRecordDevice>> fRecordDevices;  // under the lock
};
