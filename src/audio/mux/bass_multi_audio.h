#pragma once
// The multiplexer and the multi-item source: the items of a multi-playlist played as one stream.
//
// TBassStreamMultiplexer opens every item of the list as a decoding channel and places each on
// one engine mixer in advance, with a start delay (its offset plus cue-in on the timeline) and a
// length (cue-in to its fade end), its fades and volume envelope as a mixer envelope and its
// region as the channels it plays on. Items therefore overlap exactly as their offsets say; no
// code runs at a hand-over. Syncs only report when an item really starts and stops.
//
// TBassMultiAudioSource is the source of a container item: its channel is that mixer, which
// joins the player's sink like any other source. It opens a now-playing log entry per sub-item
// while that sub-item sounds, reports the sub-item that started last as its dynamic title, and
// lets playback control jump between sub-items.
//
// Thread rules: the syncs (queued) only post to the multiplexer's queue; item events, logging
// and actions run on the shared "Audio" dispatcher under the source's lock, which the
// multiplexer shares. The mixer's channel list is changed only while the source's channel is
// out of its sink (seeks and list changes pause first) or before it ever played.
#include "audio/filesource/base_bass_cueable_source.h"
#include "audio/mux/multi_playlist.h"

#include <QtCore/QHash>
#include <QtCore/QUuid>

#include <functional>
#include <vector>

class IFileData;
class TBassMixer;
class TFileDataStream;

using TTimeValue = double;

inline constexpr QUuid IID_IMultiAudioSource {0xEE769945, 0xCE7E, 0x4DBB, 0xB9, 0x5F, 0x7C,
                                              0x36,       0x9C,   0x80,   0x96, 0x2C};

class IMultiAudioSource : public virtual IAudioSource {
public:
    // The latest item start strictly before the current position (0 when none), minus iBefore,
    // never below 0. iFrom is not read: the search starts at the current position.
    virtual TTimeValue FindPreviousOffset(TTimeValue iFrom, TTimeValue iBefore) = 0;
    // The first item start strictly after the current position and before the end, else the
    // duration; minus iBefore, never below 0. iFrom is not read.
    virtual TTimeValue FindNextOffset(TTimeValue iFrom, TTimeValue iBefore) = 0;
    virtual TTimeValue GetItemOffset(int iIndex) = 0;
    // New offsets, cue positions and duration for the items opened at creation (none are
    // added or removed); playing goes on from the same timeline position.
    virtual void SyncPlaylist(IMultiPlaylist* iPlaylist) = 0;
};

// One item of the multiplexer's list.
struct TMultiplexerItemInfo {
    Ref<IPlaylistItem> Item;
    double Offset = 0;  // timeline position of the item's audio position 0
    double Duration = 0;  // the opened channel's length; the item's own when not opened
    double CueIn = 0;
    double FadeIn = 0;
    double FadeOut = 0;
    double CueOut = 0;
    double PlayUntil = 0;  // the item's fade end
    Ref<IFileData> FileData;
    Ref<TFileDataStream> Stream;
    TAudioChannel Channel;  // null when the item's region is not played
    int Region = 0;
    int ChannelCount = 0;
    bool HasEnvelope = false;
    bool Silenced = false;  // plays silence in place of audio that would not open
    sendalon::audio::SyncId StartSync = 0;
    sendalon::audio::SyncId StopSync = 0;
    sendalon::audio::SyncId EOFSync = 0;
    bool Playing = false;
    bool PlayingWhenPaused = false;
};

class TBassStreamMultiplexer : public TUpdateObject {
    SENDALON_CLASS(TBassStreamMultiplexer, TUpdateObject)
public:
    using TItemStartedEvent = std::function<void(IPlaylistItem* iItem, std::uint8_t iRegion)>;
    using TItemStoppedEvent = std::function<void(IPlaylistItem* iItem)>;

    // Queue on the shared "Audio" dispatcher, no change message.
    static void DeclareClass(TClassDecl& c);

    // Opens every item and schedules the list from timeline position 0. Exception "Playlist
    // must not be empty." for an empty list; "Cannot handle item \"%s\": %s" when an item in a
    // played region cannot be opened (with iFailsafe a file that does not open plays silence of
    // the item's length instead, with a warning in the system log). iSharedLock: the owner's.
    TBassStreamMultiplexer(IInstanceData* iInstance, IAudioSink* iMixer, IMultiPlaylist* iItems,
                           const TSetOfByte& iRegions, TAudioPurpose iPurpose, bool iFailsafe, Ref<IMutex> iSharedLock);

    int GetItemCount();
    // std::out_of_range outside the list.
    TMultiplexerItemInfo GetItemInfo(int iIndex);
    double GetDuration();
    double GetStartPosTV();
    std::int64_t GetStartChannelPos();
    bool GetEnded();
    void SyncInfo(IMultiPlaylist* iPlaylist);
    // Reschedules every item so that the mixer's position 0 is timeline position iNewStartPos.
    void ResetAllChannels(double iNewStartPos);
    void PlaybackPaused();
    void PlaybackStarted();
    // Reports every playing item stopped, takes every channel off the mixer and lets them go.
    void Shutdown();
    // While iValue holds, the items that start near the timeline's start keep their start
    // decoded in memory, so a loop back to position 0 plays them at once.
    void SetPrepareLoopStart(bool iValue);

    void SetOnItemStarted(TItemStartedEvent iValue) { fOnItemStarted = std::move(iValue); }
    void SetOnItemStopped(TItemStoppedEvent iValue) { fOnItemStopped = std::move(iValue); }

protected:
    ~TBassStreamMultiplexer() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;

private:
    void OpenItem(TMultiplexerItemInfo& ioInfo, TAudioPurpose iPurpose, bool iFailsafe);
    void OpenSilence(TMultiplexerItemInfo& ioInfo, double iDuration);
    void ScheduleChannel(TMultiplexerItemInfo& ioInfo);
    void ApplyEnvelope(TMultiplexerItemInfo& ioInfo);
    void RemoveItemSyncs(TMultiplexerItemInfo& ioInfo) noexcept;
    void DoItemStarted(TMultiplexerItemInfo& ioInfo);
    void DoItemStopped(TMultiplexerItemInfo& ioInfo);
    std::int64_t MixerFrames(double iSeconds) const;
    void PrepareLoopStart();

    Ref<IAudioSink> fMixer;
    TMixerChannel fMixerChannel;
    TSetOfByte fRegions;
    std::vector<TMultiplexerItemInfo> fInfo;
    double fDuration = 0;
    double fStartPosTV = 0;
    std::int64_t fStartChannelPos = 0;  // mixer frames
    sendalon::audio::SyncId fEndSync = 0;
    bool fEnded = false;
    bool fPaused = false;
    bool fShutDown = false;
    bool fPrepareLoopStart = false;
    const TBassCallbackInfoRef fCallbackInfo;
    TItemStartedEvent fOnItemStarted;
    TItemStoppedEvent fOnItemStopped;
};

class TBassMultiAudioSource : public TBaseBassCueableSource, public virtual IMultiAudioSource {
    SENDALON_CLASS(TBassMultiAudioSource, TBaseBassCueableSource)
public:
    // iItem: the container item. The source's channel is a mixer of 2 x (regions + 1) channels
    // at the system sample rate; region r plays on its channels 2r and 2r + 1.
    TBassMultiAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, IMultiPlaylist* iItems,
                          const TSetOfByte& iRegions, TAudioPurpose iPurpose, bool iFailsafe);

    TTimeValue FindPreviousOffset(TTimeValue iFrom, TTimeValue iBefore) override;
    TTimeValue FindNextOffset(TTimeValue iFrom, TTimeValue iBefore) override;
    TTimeValue GetItemOffset(int iIndex) override;
    void SyncPlaylist(IMultiPlaylist* iPlaylist) override;
    TAudioSourceCapabilities GetCapabilities() override;
    bool GetIsPlaying() override;

    // For tests and the mixdown: the multiplexer and the mixer it plays into.
    Ref<TBassStreamMultiplexer> GetMultiplexer() { return fMultiplexer; }
    // The sub-items with an open log entry, in no particular order.
    std::vector<Ref<IPlaylistItem>> GetLoggedItems();

protected:
    ~TBassMultiAudioSource() override;

    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    void DoStart() override;
    void DoPause() override;
    void DoStop() override;
    void DoDetach() override;
    void DoReset() override;
    void DoEOF() override;
    double DoGetDuration() override;
    double DoGetPosition() override;
    void DoSetPosition(double iValue) override;
    QString DoGetDynamicTitle() override;
    void DoSetVolumeEnvelope(IEnvelope* iEnvelope) override;
    void DoSetOptions(const TAudioSourceOptions& iValue) override;

private:
    void HandleItemStarted(IPlaylistItem* iItem, std::uint8_t iRegion);
    void HandleItemStopped(IPlaylistItem* iItem);
    void Reposition(double iPosition);
    void Unplug();

    Ref<IAudioSink> fChannelMixer;
    TMixerChannel fMixerChannel;
    Ref<TBassStreamMultiplexer> fMultiplexer;
    Ref<IPlaylistItem> fLastStartedItem;
    QHash<IPlaylistItem*, std::pair<Ref<IPlaylistItem>, Ref<ILoggingTicket>>> fLoggingTickets;
    Ref<IAudioSink> fPluggedSink;
    bool fFileChangeNotified = false;
};

// The source a container plays through.
Ref<IAudioSource> CreateMultiAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, IMultiPlaylist* iItems,
                                         const TSetOfByte& iRegions, TAudioPurpose iPurpose, bool iFailsafe);

// Silence items play silence of their duration.
bool IsSilenceItem(IPlaylistItem* iItem);
