#pragma once
// A worker of one waveform control that makes the peak analysers the instance's factory gives
// and empties the caches of those it replaces. Making an analyser reads the peak cache (SQLite,
// possibly on a share, waiting up to its busy timeout), and emptying one writes it: the GUI
// thread waits for neither. Jobs run in order on one thread; the result goes back to the GUI
// thread through its event loop, where the control keeps it only while it still wants it.
#include "analysis/peaks/peak_analyzer.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class IInstanceData;
class IPlaylistItem;

class TPeakAnalyzerMaker {
public:
    // Called on the GUI thread with the analyser made for the job's number (null when none
    // could be made), unless the maker has gone meanwhile.
    using TMadeEvent = std::function<void(std::uint64_t iJob, Ref<IPeakAnalyzer> iAnalyzer)>;

    TPeakAnalyzerMaker(IInstanceData* iInstance, TMadeEvent iOnMade);
    // Drops the jobs not started and waits for the one in progress (bounded by the cache's busy
    // timeout); its result is not delivered.
    ~TPeakAnalyzerMaker();
    TPeakAnalyzerMaker(const TPeakAnalyzerMaker&) = delete;
    TPeakAnalyzerMaker& operator=(const TPeakAnalyzerMaker&) = delete;

    // Makes an analyser for iItem (after emptying iClear's cache when given). GUI thread.
    void Request(std::uint64_t iJob, Ref<IPlaylistItem> iItem, Ref<IPeakAnalyzer> iClear);

private:
    struct TJob {
        std::uint64_t Number = 0;
        Ref<IPlaylistItem> Item;
        Ref<IPeakAnalyzer> Clear;
    };
    struct TShared;
    void Run();

    IInstanceData* fInstance;
    std::shared_ptr<TShared> fShared;
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::deque<TJob> fJobs;
    bool fStopping = false;
    std::thread fThread;
};
