#pragma once
// The timing pass of a playlist: from a base time and the figures of each position it computes
// the start times, the totals, the fixed-time blocks with their underruns and overflows, and
// the next fixed time. It works on the metadata objects of the positions, whose cached item
// figures (TTimingItemData) the playlist keeps current, so the pass itself never calls an item.
//
// Clock times are local date-times (days since 1899-12-30, as the station clock gives them).
// Durations are added on a continuous timeline and turned back into local time only where a
// time is stored, so a start time after a daylight-saving change is the time the clock on the
// wall will show, not an hour off.
//
// Everything here runs under the playlist's lock; nothing is shared between threads.
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"

#include <cstdint>
#include <vector>

// A time of day (the fraction of iTimeOfDay) on the day of iReference, moved a day forward or
// back so that it lies within 12 hours of it; exactly 12 hours ahead goes forward.
TDateTime NearestTimeOfDay(TDateTime iReference, TDateTime iTimeOfDay);
// The minutes and seconds of iTimeOfDay in the hour nearest to iReference; exactly 30 minutes
// ahead goes forward.
TDateTime NearestTimeOfHour(TDateTime iReference, TDateTime iTimeOfDay);

// Converts between local date-times and a continuous timeline (UTC days) with the process's
// time zone. A local time that a spring-forward change skips maps to the moment of the change;
// one that a fall-back change repeats maps to its first occurrence. Caches the spans of
// constant offset it has seen, so a pass over a long playlist asks the C library only a few
// times. Not thread-safe: one per pass.
class TLocalTimeline {
public:
    // iNear: where a time that a fall-back change repeats is resolved to the occurrence nearest
    // to this continuous moment instead of the first.
    TDateTime ToContinuous(TDateTime iLocal, TDateTime iNear = -1);
    TDateTime ToLocal(TDateTime iContinuous);

private:
    struct TSpan {
        long long From = 0;  // Unix seconds, inclusive
        long long To = 0;    // exclusive
        long Offset = 0;     // seconds east of UTC
    };
    long OffsetAt(long long iUnixSeconds);
    static long SystemOffsetAt(long long iUnixSeconds);
    TSpan FindSpan(long long iUnixSeconds);
    const TSpan* SpanOf(long long iUnixSeconds);

    static constexpr int CacheSize = 4;
    TSpan fSpans[CacheSize];
    int fSpanCount = 0;
    int fNextSlot = 0;
};

// What the pass asks of its playlist.
class ITimingHost {
public:
    virtual TItemPlaybackInfo TimingPlaybackInfo(int iIndex) = 0;
    virtual bool TimingExcluded(int iIndex) = 0;

protected:
    ~ITimingHost() = default;
};

// Timing flags.
inline constexpr int tfHardFixedWait = 1;
inline constexpr int tfSoftFixedWait = 2;
inline constexpr int tfRecordRemaining = 4;

struct TTimingResult {
    double Duration = 0;
    double ActiveDuration = 0;
    double EffectiveDuration = 0;
    TDateTime BacktimingBaseTime = 0;
    TDateTime EndTime = 0;
    int RemainingCount = 0;
    double RemainingDuration = 0;
    TDateTime NextFixedTime = -1;
    int NextFixedIndex = -1;
    int ErrorCount = 0;
    int UnderrunCount = 0;
};

class TPlaylistTiming {
public:
    // One pass over iRows (the metadata of every position, in order, with valid timing data).
    // iNow is the local date-time now. Returns the metadata objects whose status flags or
    // calculated durations changed in oChanged (positions).
    void Run(const std::vector<TPlaylistItemMetadata*>& iRows, ITimingHost& iHost, TDateTime iBaseTime,
             TDateTime iNow, int iFlags, TTimingResult& oResult, std::vector<int>& oChanged);

    // The continuous start of a position computed by the last pass; -1 when it has none.
    TDateTime AbsoluteStart(int iIndex) const
    {
        return iIndex >= 0 && std::size_t(iIndex) < fAbsStart.size() ? fAbsStart[std::size_t(iIndex)] : -1;
    }
    TLocalTimeline& Timeline() { return fTimeline; }

private:
    struct TSaved {
        std::uint16_t Status;
        TCalculatedDurationsArray Durations;
    };
    struct TState {
        TDateTime T = 0;
        bool Known = false;
        TDateTime BaseAbs = 0;
        TDateTime NowAbs = 0;
        int Flags = 0;
    };
    void FixedTimeStep(const std::vector<TPlaylistItemMetadata*>& iRows, ITimingHost& iHost, int iIndex, TState& ioState);
    // Asks for the cache lines the pass reads of a position a few steps ahead. The objects lie
    // scattered over the heap: without this, a long list waits on memory at every position.
    static void Prefetch(const TPlaylistItemMetadata& iMetadata) noexcept;

    // What a position ended with, for the totals and the change list: taken as the sweep leaves
    // it, and again for the positions a later step went back to.
    static constexpr std::uint8_t FinalFixedStart = 1;
    static constexpr std::uint8_t FinalUnderrun = 2;
    static constexpr std::uint8_t FinalChanged = 4;
    void Finalize(const std::vector<TPlaylistItemMetadata*>& iRows, std::size_t iIndex) noexcept;

    TLocalTimeline fTimeline;
    std::vector<TDateTime> fAbsStart;  // continuous start of timed positions, -1 for none
    std::vector<TDateTime> fAbsEnd;    // where the position hands over
    std::vector<TSaved> fSaved;
    std::vector<std::uint8_t> fFinal;
    // Positions changed by a step after the sweep had passed them (a fixed time's block, an
    // overflow marked from a playing item): finalised again at the end.
    std::vector<std::size_t> fRevisit;
};
