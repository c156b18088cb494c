#pragma once
// File sources: a cueable source over a decoding channel (through a tempo channel when the
// audio module plays with tempo and pitch) that is in its sink's mixer while it plays and out
// of it while paused or stopped. TBassURLFileAudioSource decodes a local file or an address;
// TBassFileDataAudioSource reads file data (a cached download, a database file, generated
// silence) through a file data stream.
//
// A file source always plays into region 0 of its sink. A stopped source stands at the start
// of the file; a paused one where it paused. A change of device while it plays moves the
// channel from the old mixer into the new one without stopping it.
//
// Asked to (SetCutAtCueOut), a file source falls silent in its mixer at its cue-out's very frame
// (where the marker goes off), whether or not a next item is armed after it: its owner ends the
// item on the marker, which reaches it a block or more after that frame.
#include "audio/filesource/base_bass_cueable_source.h"

class IFileData;
class TFileDataStream;

class TBaseBassFileAudioSource : public TBaseBassCueableSource {
    SENDALON_CLASS(TBaseBassFileAudioSource, TBaseBassCueableSource)
public:
    TBaseBassFileAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem);

    // In the mixer (playing, or in cue mode); an armed start does not count until Start.
    bool GetIsPlaying() override;
    // Playing in its sink, not looping and not previewing.
    bool GetPlayingChannel(TMixerChannel& oMixer, TAudioChannel& oChannel) override;
    // Only a source that is neither playing, previewing nor looping arms; Pause, Stop, a new
    // position, a detach and destruction take the armed start back.
    bool ArmStartAfter(IBassAudioSource* iPrevious, const TItemHandoverPoint& iPoint) override;
    bool DisarmStart() override;
    bool IsArmed() override;
    void SetCutAtCueOut(bool iCut) override;
    // Also take out a channel that only cue mode put into the mixer: such a source does not
    // count as playing, and would otherwise go on sounding after the preview.
    void Pause() override;
    void Stop() override;

protected:
    ~TBaseBassFileAudioSource() override;

    // The tempo channel first (when the module plays with tempo and pitch and the channel has
    // at most two channels), then the cueable set-up. EBassAudio when there is no channel.
    void InitChannel() override;
    void EndOfFadeCallback() override;
    void DoAttach() override;
    void DoDetach() override;
    void DoStart() override;
    void DoPause() override;
    void DoStop() override;
    double DoGetPosition() override;
    void DoSetPosition(double iValue) override;
    // An end that a decoding error brought about (also a file that gave no audio at all) goes
    // to the system log once and travels with the end's message as its second value.
    void DoEOF() override;
    // The cut at the cue-out follows the marker, the loop and cue mode.
    void CueOutChanged() override;

    // Wraps opening a decoder: EBassAudio with the decoder's message when it fails.
    void MakeChannel(const std::function<sendalon::audio::DecoderPtr()>& iOpen);

    std::uint32_t fChannelCreateFlags = 0;
    bool fPluggedIn = false;
    bool fDecodeErrorLogged = false;

private:
    void Unplug();
    // Into the attached sink's mixer (PlugIntoSink), with the cut at the cue-out.
    void PlugIn(bool iResetVolume, bool iPaused = false);
    // Under the lock: the mixer's cut at the cue-out frame as things stand now.
    void ApplyCueOutCut();
    // Under the lock: DisarmStart's work; true when the engine had started the armed channel.
    bool Disarm();

    bool fCutAtCueOut = false;
    bool fArmed = false;
    std::int64_t fArmedPosition = 0;  // channel frames
    // The previous source's channel position the arm's hand-over goes at (-1: its end), and
    // whether it falls silent there.
    std::int64_t fArmedAtFrame = -1;
    bool fArmedStops = false;
};

class TBassURLFileAudioSource : public TBaseBassFileAudioSource {
    SENDALON_CLASS(TBassURLFileAudioSource, TBaseBassFileAudioSource)
public:
    // A local file or an "http:", "https:" or "ftp:" address. Exception "Invalid file location
    // type" for any other reference; EBassAudio when it cannot be opened, or when the address
    // gives a stream without a length (a live stream is not a file).
    TBassURLFileAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, const QString& iURL);

protected:
    ~TBassURLFileAudioSource() override;
};

class TBassFileDataAudioSource : public TBaseBassFileAudioSource {
    SENDALON_CLASS(TBassFileDataAudioSource, TBaseBassFileAudioSource)
public:
    // The source observes iData: its first change notice becomes MSG_AUDIOSOURCE_CONTENTCHANGE.
    TBassFileDataAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, IFileData* iData);

protected:
    ~TBassFileDataAudioSource() override;
    // A read still waiting for a download is ended first, so that the channel can go.
    void BeforeDestruction() override;

private:
    Ref<IFileData> fData;
    Ref<TFileDataStream> fStream;
};
