#pragma once
// The silence item: a pause of the item's own duration in a playlist. It plays a virtual WAV
// file of silence through a file-data source, so it is cueable like a short file and ends by
// itself. It has no stored fields of its own: it is saved with the base keys under its class
// ID "Silence".
#include "playlist/cue/cueable_playlist_item.h"

inline constexpr QUuid IID_ISilencePlaylistItem {0xDA02B967, 0x3352, 0x4158, 0xB1, 0x1E, 0xDE,
                                                 0x91,       0xB3,   0xD5,   0xFB, 0x2C};

class ISilencePlaylistItem : public virtual IPlaylistItem { };

class TSilencePlaylistItem : public TCueablePlaylistItem, public virtual ISilencePlaylistItem {
    SENDALON_CLASS(TSilencePlaylistItem, TCueablePlaylistItem)
public:
    // Class ID "Silence", description "Silence".
    static void DeclareClass(TClassDecl& c);

    explicit TSilencePlaylistItem(IInstanceData* iInstance);

    // Playable, cueable, and its duration is edited.
    TPlaylistItemCapabilities GetCapabilities() override;
    // A file-data source over silence of the item's duration (also for a duration of 0).
    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override;

protected:
    ~TSilencePlaylistItem() override;

    // A new item is of type pitSilence; a loaded one takes the stored type.
    void AfterConstruction() override;
    // A duration of exactly 0 is a problem.
    Ref<IStrings> DoConsistencyCheck() override;
};
