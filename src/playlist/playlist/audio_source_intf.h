#pragma once
// The contract every audio source fulfils (files, streams, inputs, generators, silence,
// containers): what the source controls of players drive and observe. The sources themselves
// live in the audio model area (audio/source); an item hands one out from BuildSource.
//
// Every operation takes the source's lock: the update lock for those that change something,
// the read lock (the same mutex) for the getters. Messages the source produces under its lock
// (MSG_AUDIOSOURCE_EOF, _ENDOFFADE, _MARKER, _CUEDATA_...) reach the observers only when the
// outermost update level closes, in the order they arose.
#include "classes/enums/enum_types.h"
#include "classes/model/update_object.h"

#include <QtCore/QString>

#include <cstdint>
#include <vector>

class IActionList;
class IAudioSink;
class ICueData;
class IEnvelope;
class IPlaybackDevice;
class IPlaylistItem;

using SendalonTypes::TAudioSourceCapabilities;
using SendalonTypes::TAudioSourceCapability;
using SendalonTypes::TAudioSourceOption;
using SendalonTypes::TAudioSourceOptions;

// A level meter.
class ILevelInfo : public virtual IInterface {
public:
    // One linear peak per channel (TLevelArray); zeros, or nothing, while nothing is measured.
    // Any thread.
    virtual void GetLevels(std::vector<float>& oLevels) = 0;
};

class IAudioSource : public virtual IUpdateObject {
public:
    // Plays into iSink from now on (null: into nothing); a playing source moves over.
    virtual void Attach(IAudioSink* iSink) = 0;
    virtual void Detach() = 0;
    virtual Ref<IPlaylistItem> GetItem() = 0;
    virtual std::uint8_t GetRegion() = 0;
    virtual void SetRegion(std::uint8_t iValue) = 0;
    virtual TAudioSourceCapabilities GetCapabilities() = 0;
    virtual TAudioSourceOptions GetOptions() = 0;
    virtual void SetOptions(const TAudioSourceOptions& iValue) = 0;
    // Decibels, 0 = unity.
    virtual float GetAmplification() = 0;
    virtual void SetAmplification(float iValue) = 0;
    virtual float GetVolume() = 0;
    virtual void SetVolume(float iValue) = 0;
    // Seconds; stored for the source controls, which act on them.
    virtual double GetPreroll() = 0;
    virtual void SetPreroll(double iValue) = 0;
    virtual double GetNextItemPreroll() = 0;
    virtual void SetNextItemPreroll(double iValue) = 0;
    virtual bool GetIsPlaying() = 0;
    virtual void Start() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    // Seconds to silence; ignored while not playing.
    virtual void FadeOut(double iDuration) = 0;
    virtual void Reset() = 0;
    // Opens iDevice and plays into its sink.
    virtual void ChangeDevice(IPlaybackDevice* iDevice) = 0;
    virtual void SetCueData(ICueData* iValue) = 0;
    // Seconds. Only a cueable source has them; others raise "Source is not cueable".
    virtual double GetDuration() = 0;
    virtual double GetPosition() = 0;
    virtual void SetPosition(double iValue) = 0;
    // As the item stores them.
    virtual float GetPitch() = 0;
    virtual void SetPitch(float iValue) = 0;
    virtual float GetTempo() = 0;
    virtual void SetTempo(float iValue) = 0;
    virtual void SetVolumeEnvelope(IEnvelope* iValue) = 0;
    // Null for a source without a meter.
    virtual Ref<ILevelInfo> GetLevelInfo() = 0;
    // "Source does not support dynamic titles." unless ascDynamicTitle.
    virtual QString GetDynamicTitle() = 0;
    virtual bool IsCueable() = 0;
    // The content is still being written.
    virtual bool IsGrowing() = 0;
    virtual void CueModeOn(double iPosition) = 0;
    virtual void CueModeOff() = 0;
};

// Kinds of cue data markers (playlist/cue/cue_data.h) that a playing source reacts to when
// it passes them; recognised by interface. An end-of-file warning and a next-item preroll are
// reported to the source's observers; an action marker runs its actions.
class IEOFWarningCueDataItem : public virtual IInterface {};
class INextItemPrerollCueDataItem : public virtual IInterface {};
class IActionsCueDataItem : public virtual IInterface {
public:
    virtual Ref<IActionList> GetActions() = 0;
};

// An item that wants to know when its source starts playing (with logging on).
class INotifyItemStarted : public virtual IInterface {
public:
    virtual void ItemStarted(IAudioSource* iSource) = 0;
};
