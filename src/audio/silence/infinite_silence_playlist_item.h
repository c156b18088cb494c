#pragma once
// The infinite silence item and its source: silence until a player stops the source or fades
// it out (a presenter speaks, the operator starts the next item by hand). The source opens no
// channel and no device; a fade-out ends it after the fade's time, as a message on its own
// queue. Stored with the base keys under class ID "InfiniteSilence".
#include "audio/source/base_audio_source.h"
#include "playlist/cue/cue_data.h"  // what the source's cue data needs complete
#include "playlist/item/playable_playlist_item.h"

inline constexpr QUuid IID_IInfiniteSilencePlaylistItem {0x44FDF9CB, 0xE8AD, 0x422F, 0x8A, 0x9B, 0xE2,
                                                         0x62,       0x4D,   0x57,   0xC1, 0xDE};

class IInfiniteSilencePlaylistItem : public virtual IPlaylistItem { };

class TInfiniteSilencePlaylistItem : public TPlayablePlaylistItem, public virtual IInfiniteSilencePlaylistItem {
    SENDALON_CLASS(TInfiniteSilencePlaylistItem, TPlayablePlaylistItem)
public:
    // Class ID "InfiniteSilence", description "Silence (infinite)".
    static void DeclareClass(TClassDecl& c);

    explicit TInfiniteSilencePlaylistItem(IInstanceData* iInstance);

    // A new TInfiniteSilenceAudioSource.
    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override;

protected:
    ~TInfiniteSilencePlaylistItem() override;

    // A new item is of type pitSilence.
    void AfterConstruction() override;
};

class TInfiniteSilenceAudioSource : public TBaseAudioSource, public virtual ILevelInfo {
    SENDALON_CLASS(TInfiniteSilenceAudioSource, TBaseAudioSource)
public:
    using TBaseAudioSource::TBaseAudioSource;

    // One level, 0.
    void GetLevels(std::vector<float>& oLevels) override;

protected:
    ~TInfiniteSilenceAudioSource() override = default;

    // The end-of-fade message of the latest fade-out ends the source while it plays; those
    // of earlier fade-outs are ignored.
    void HandleMessage(const TMessageRec& iMessage) override;
    // A new fade ID, and the end-of-fade message after the fade's whole milliseconds.
    // ERangeError for a fade longer than 2147483647 ms.
    void DoFadeOut(double iDuration) override;
    // Posts the end-of-fade message carrying iFadeID to the source's own queue, iDelayMs later.
    virtual void PostEndOfFade(int iDelayMs, int iFadeID);

    // The latest fade-out's identity. Under the lock.
    int fFadeID = 0;
};
