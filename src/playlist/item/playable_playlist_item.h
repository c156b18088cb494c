#pragma once
// The base of every item that produces audio: fade-out duration, amplification and padding, and
// the padding kept in an AutoMix snapshot. Kinds build their audio source in BuildSource.
#include "playlist/item/playlist_item.h"

class TPlayablePlaylistItem : public TPlaylistItem, public virtual IPlayablePlaylistItem {
    SENDALON_CLASS(TPlayablePlaylistItem, TPlaylistItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TPlayablePlaylistItem>& f);

    explicit TPlayablePlaylistItem(IInstanceData* iInstance);

    TPlaylistItemCapabilities GetCapabilities() override;
    // 0 means the instance's default fade duration.
    double GetFadeDuration() override;
    void SetFadeDuration(double iValue) override;
    // dB.
    double GetAmplification() override;
    void SetAmplification(double iValue) override;
    // Seconds after the next unpadded item begins; a padded item takes no time of its own.
    double GetPadding() override;
    void SetPadding(double iValue) override;
    double GetSnapshotPadding() override;
    // Only iDefault.
    TSetOfByte GetRegions(std::uint8_t iDefault) override;

protected:
    ~TPlayablePlaylistItem() override;

    void DoCreateSnapshot() override;
    void DoDeleteSnapshot() override;
    void DoRevertSnapshot() override;

    double fFadeDuration = 0;
    double fAmplification = 0;
    double fPadding = 0;
    double fSnapshotPadding = 0;
};
