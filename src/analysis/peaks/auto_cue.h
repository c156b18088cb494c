#pragma once
// Automatic cue points by level thresholds: Cue In at the first sample above its threshold,
// Fade Out and Cue Out just after the last sample above theirs. Only the start and the end of
// a file are decoded when the thresholds are met there. Synchronous in the caller's thread;
// the engine holds no state after construction, so any thread may use it.
#include <QtCore/QUuid>
#include "analysis/peaks/analysis_decoder.h"
#include "classes/model/instance_object.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <array>

struct TAutoCuePositions {
    double CueIn = 0;  // seconds; 0 = not found or not searched
    double FadeOut = 0;
    double CueOut = 0;
};

struct TAutoCueSearch {
    bool CueIn = false;
    bool FadeOut = false;
    bool CueOut = false;
    float CueInThreshold = -200;  // dBFS
    float FadeOutThreshold = -20;
    float CueOutThreshold = -200;
    double MaxFadeLength = 0;  // seconds; 0 = no limit
    std::uint32_t BufferSize = 262144;  // samples per read
};

// The interface the factory registers its classes under.
inline constexpr QUuid IID_IAutoCueEngine{0x22815970, 0x9044, 0x422F, 0xA3, 0xA2, 0x41, 0xA1, 0x12, 0xAD, 0xCA, 0xB3};

class IAutoCueEngine : public virtual IInterface {
public:
    // The item's own file data for on-air use; an item without a file raises EBassAudio.
    virtual void PerformAutoCueItem(IPlaylistItem* iItem) = 0;
    virtual void PerformAutoCueItemSelective(IPlaylistItem* iItem, TCuePositionTypes iTypes, bool iForce) = 0;
    // All three points, as far as configured.
    virtual void PerformAutoCue(IPlaylistItem* iItem, IFileData* iFileData) = 0;
    // Writes every requested point (Cue In, Fade Out, Cue Out) into the item, 0 for one not
    // found or not enabled (unless forced); the item is held in one update for the whole run.
    // Throws EBassAudio when the data cannot be decoded; the item is left as it was then.
    virtual void PerformAutoCueSelective(IPlaylistItem* iItem, IFileData* iFileData, TCuePositionTypes iTypes,
                                         bool iForce)
        = 0;
};

class TBassAutoCueEngine : public TInstanceObject, public virtual IAutoCueEngine {
    SENDALON_CLASS(TBassAutoCueEngine, TInstanceObject)
public:
    // Reads part "Sendalon", section "AutoCue". Throws Exception "Invalid floating point value:
    // %s" for a threshold that is no number.
    explicit TBassAutoCueEngine(IInstanceData* iInstance);

    void PerformAutoCueItem(IPlaylistItem* iItem) override;
    void PerformAutoCueItemSelective(IPlaylistItem* iItem, TCuePositionTypes iTypes, bool iForce) override;
    void PerformAutoCue(IPlaylistItem* iItem, IFileData* iFileData) override;
    void PerformAutoCueSelective(IPlaylistItem* iItem, IFileData* iFileData, TCuePositionTypes iTypes,
                                 bool iForce) override;

    // The scans themselves, without an item.
    static TAutoCuePositions SearchCuePositions(TAnalysisDecoder& iChannel, const TAutoCueSearch& iSearch);

    bool Enabled(TCuePositionType iType) const;
    int Threshold(TCuePositionType iType) const;
    double MaxFadeLength() const { return fMaxFadeLength; }
    std::uint32_t SearchBufferSize() const { return fSearchBufferSize; }

private:
    std::array<bool, 3> fEnabled {true, true, true};  // Cue In, Fade Out, Cue Out
    std::array<int, 3> fThreshold {-200, -20, -200};
    double fMaxFadeLength = 0;
    std::uint32_t fSearchBufferSize = 262144;
};
