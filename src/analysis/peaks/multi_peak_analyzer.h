#pragma once
// Peaks of a container: one analyser per item of its multi-playlist, each shifted to the item's
// place on the timeline and scaled by its amplification, the loudest winning where items
// overlap. And the choice of analyser for any item.
#include "analysis/peaks/peak_analyzer.h"

#include <functional>

class IMultiPlaylist;

using TPeakAnalyzerFactory = std::function<Ref<IPeakAnalyzer>(IPlaylistItem* iItem)>;

class TMultiPeakAnalyzer : public TUpdateObject, public virtual IPeakAnalyzer {
    SENDALON_CLASS(TMultiPeakAnalyzer, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c);
    // One analyser per item from iFactory (initialised), observed through this object's queue.
    TMultiPeakAnalyzer(IInstanceData* iInstance, IMultiPlaylist* iPlaylist, const TPeakAnalyzerFactory& iFactory);

    void Initialize(IPlaylistItem*) override { }
    bool GetData(double iOffset, long double iResolution, TSingleArray& oData) override;
    void SetCacheData(int, int, const TPeakData&) override { }
    void ClearCache() override;

protected:
    ~TMultiPeakAnalyzer() override;
    void HandleMessage(const TMessageRec& iMessage) override;

private:
    struct TAnalyzerInfo {
        Ref<IPlaylistItem> Item;
        double Offset = 0;
        Ref<IPeakAnalyzer> Analyzer;
    };
    std::vector<TAnalyzerInfo> fAnalyzers;
};

// The analyser for an item, initialised: a file item decodes (TBassPeakAnalyzer with
// iService), a container combines its items, a silence item shows the level of part
// "Sendalon", section "PeakAnalyzer", key "SilenceLevel" (dB, default -200), anything else, or
// an item whose analyser cannot be made, key "DefaultLevel" (default 0).
Ref<IPeakAnalyzer> CreatePeakAnalyzer(IInstanceData* iInstance, IPlaylistItem* iItem, IPeakDataService* iService);
