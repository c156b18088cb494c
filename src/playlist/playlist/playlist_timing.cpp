#include "playlist/playlist/playlist_timing.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

constexpr double SecondsPerDay = 86400.0;
constexpr double UnixEpochDays = 25569.0;  // 1970-01-01 as a date-time

inline double Days(double iSeconds) { return iSeconds / SecondsPerDay; }
inline double Seconds(double iDays) { return iDays * SecondsPerDay; }
// A span between two date-times in seconds, to the millisecond: date-times near today carry
// noise in the last microseconds that must not show up as a change.
inline double SpanSeconds(double iDays) { return std::round(iDays * SecondsPerDay * 1000.0) / 1000.0; }
inline double Frac(double iValue) { return iValue - std::floor(iValue); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Nearest occurrences

TDateTime NearestTimeOfDay(TDateTime iReference, TDateTime iTimeOfDay)
{
    const double timeOfDay = Frac(iTimeOfDay);
    TDateTime result = std::floor(iReference) + timeOfDay;
    const double forward = Frac(1.0 + timeOfDay - Frac(iReference));
    if (forward <= 0.5 && iReference > result)
        result += 1.0;
    else if (forward > 0.5 && result > iReference)
        result -= 1.0;
    return result;
}

TDateTime NearestTimeOfHour(TDateTime iReference, TDateTime iTimeOfDay)
{
    constexpr double hour = 1.0 / 24.0;
    // Positions within the hour, in whole milliseconds so that 10:30 is exactly half an hour.
    const auto inHour = [](double iDays) {
        const double ms = std::round(Seconds(Frac(iDays)) * 1000.0);
        return std::fmod(ms, 3600000.0);
    };
    const double wanted = inHour(iTimeOfDay);
    const double current = inHour(iReference);
    const TDateTime hourStart = iReference - Days(current / 1000.0);
    TDateTime result = hourStart + Days(wanted / 1000.0);
    const double forward = std::fmod(wanted - current + 3600000.0, 3600000.0);
    if (forward <= 1800000.0 && iReference > result)
        result += hour;
    else if (forward > 1800000.0 && result > iReference)
        result -= hour;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Local time

long TLocalTimeline::SystemOffsetAt(long long iUnixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(iUnixSeconds);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return 0;
    return local.tm_gmtoff;
}

// The span of constant offset around a moment. Zones change their offset at most twice a year,
// so a week either side with the same offset is taken as one span; a change inside it is found
// to the second by bisection.
TLocalTimeline::TSpan TLocalTimeline::FindSpan(long long iUnixSeconds)
{
    constexpr long long window = 7LL * 86400;
    TSpan span;
    span.Offset = SystemOffsetAt(iUnixSeconds);
    const auto bisect = [&](long long iSame, long long iOther) {
        // iSame has the span's offset, iOther another: the first second of the other side.
        while (std::llabs(iOther - iSame) > 1) {
            const long long mid = iSame + (iOther - iSame) / 2;
            if (SystemOffsetAt(mid) == span.Offset)
                iSame = mid;
            else
                iOther = mid;
        }
        return iOther;
    };
    const long long later = iUnixSeconds + window;
    span.To = SystemOffsetAt(later) == span.Offset ? later : bisect(iUnixSeconds, later);
    const long long earlier = iUnixSeconds - window;
    span.From = SystemOffsetAt(earlier) == span.Offset ? earlier : bisect(iUnixSeconds, earlier) + 1;
    return span;
}

const TLocalTimeline::TSpan* TLocalTimeline::SpanOf(long long iUnixSeconds)
{
    for (int i = 0; i < fSpanCount; ++i)
        if (iUnixSeconds >= fSpans[i].From && iUnixSeconds < fSpans[i].To)
            return &fSpans[i];
    const int slot = fSpanCount < CacheSize ? fSpanCount++ : fNextSlot;
    fNextSlot = (slot + 1) % CacheSize;
    fSpans[slot] = FindSpan(iUnixSeconds);
    return &fSpans[slot];
}

long TLocalTimeline::OffsetAt(long long iUnixSeconds) { return SpanOf(iUnixSeconds)->Offset; }

TDateTime TLocalTimeline::ToLocal(TDateTime iContinuous)
{
    const double seconds = Seconds(iContinuous - UnixEpochDays);
    return iContinuous + Days(double(OffsetAt(static_cast<long long>(std::floor(seconds)))));
}

TDateTime TLocalTimeline::ToContinuous(TDateTime iLocal, TDateTime iNear)
{
    const double localSeconds = Seconds(iLocal - UnixEpochDays);
    const auto whole = static_cast<long long>(std::floor(localSeconds));
    const long before = OffsetAt(whole - 86400);
    const long after = OffsetAt(whole + 86400);
    const auto fits = [&](long iOffset) { return OffsetAt(whole - iOffset) == iOffset; };
    double offset;
    if (before == after)
        offset = double(before);
    else if (fits(before) && fits(after)) {
        // Repeated by a fall-back change: the first occurrence, or the one nearer to iNear.
        offset = double(std::max(before, after));
        if (iNear >= 0) {
            const double other = double(std::min(before, after));
            if (std::fabs(iLocal - Days(other) - iNear) < std::fabs(iLocal - Days(offset) - iNear))
                offset = other;
        }
    }
    else if (fits(before))
        offset = double(before);
    else if (fits(after))
        offset = double(after);
    else {
        // Skipped by a spring-forward change: the moment the clocks jumped.
        const TSpan* span = SpanOf(whole - before);
        return UnixEpochDays + Days(double(span->From));
    }
    return iLocal - Days(offset);
}

// ---------------------------------------------------------------------------------------------
// The pass

namespace {
// How far ahead the sweeps ask for the next positions: enough to cover a miss to memory with
// the work of the positions in between.
constexpr std::size_t PrefetchDistance = 16;
}  // namespace

void TPlaylistTiming::Prefetch(const TPlaylistItemMetadata& iMetadata) noexcept
{
    __builtin_prefetch(&iMetadata.fState);
    __builtin_prefetch(&iMetadata.fStatusFlags, 1);
    __builtin_prefetch(&iMetadata.fCalculatedDurations, 1);
    __builtin_prefetch(&iMetadata.fTimingData);
    __builtin_prefetch(&iMetadata.fTimingData.Padding);
}

void TPlaylistTiming::Run(const std::vector<TPlaylistItemMetadata*>& iRows, ITimingHost& iHost, TDateTime iBaseTime,
                          TDateTime iNow, int iFlags, TTimingResult& oResult, std::vector<int>& oChanged)
{
    const std::size_t count = iRows.size();
    fAbsStart.assign(count, -1.0);
    fAbsEnd.assign(count, -1.0);
    fSaved.resize(count);
    fFinal.resize(count);
    fRevisit.clear();
    oChanged.clear();

    TTimingResult result;
    result.RemainingDuration = 0;
    TState s;
    s.Flags = iFlags;
    s.NowAbs = fTimeline.ToContinuous(iNow);
    if (iBaseTime > 0) {
        result.BacktimingBaseTime = NearestTimeOfDay(iNow, Frac(iBaseTime));
        s.BaseAbs = fTimeline.ToContinuous(result.BacktimingBaseTime);
        s.T = s.BaseAbs;
        s.Known = true;
    }
    bool valid = true;
    TDateTime lastBreak = -1;
    double offset = 0;  // where the next unpadded item starts, from the top
    int overflowMarkedDownTo = 0;  // positions below this were already marked by a playing item

    for (std::size_t u = 0; u < count; ++u) {
        const int i = int(u);
        if (u + PrefetchDistance < count)
            Prefetch(*iRows[u + PrefetchDistance]);
        TPlaylistItemMetadata& m = *iRows[u];
        const TTimingItemData& d = m.fTimingData;
        const TPlaylistItemState state = m.fState;

        result.EffectiveDuration += d.EffectiveDuration;
        result.Duration += u + 1 == count ? d.AudibleDuration : d.EffectiveDuration;
        if (state == pisNormal || state == pisPlaying) {
            ++result.RemainingCount;
            result.ActiveDuration += d.EffectiveDuration;
        }
        auto& durations = m.fCalculatedDurations;
        // What the position showed before this pass. Later steps change only positions already
        // visited, so saving here, in the one sweep, sees every old value.
        fSaved[u] = {m.fStatusFlags.ToInteger(), durations};
        // A padded item lies over the following ones: its offset counts from where the next
        // unpadded item starts.
        durations[cdtOffset] = d.Padding + offset;
        if (d.Padding == 0)
            offset += d.EffectiveDuration;
        TPlaylistItemStatusFlags& status = m.fStatusFlags;
        const TItemPlaybackInfo info = iHost.TimingPlaybackInfo(i);
        durations[cdtUnderrun] = 0;
        durations[cdtRemaining] = d.Duration;
        status.Exclude(pisfFixedStart).Exclude(pisfFixedStartWait).Exclude(pisfOverflow);

        auto& starts = m.fStartTimes;
        starts[sttSinceLastBreak] = lastBreak < 0 ? -1 : s.T - lastBreak;
        if (d.IsBreak)
            lastBreak = s.T;

        valid = valid || d.Timing == timHard || d.Timing == timSoft || (info.IsPlaying && d.Cueable);

        switch (state) {
        case pisPlaying: {
            const TDateTime started = starts[sttStarted];
            starts[sttCalculated] = started;
            status.Exclude(pisfFixedStart);
            const double left = d.PlaybackEnd - info.StartPosition;
            const TDateTime startedAbs = fTimeline.ToContinuous(started);
            fAbsStart[u] = startedAbs;
            s.T = startedAbs + Days(left);
            fAbsEnd[u] = s.T;
            s.Known = true;
            if (s.Flags & tfRecordRemaining)
                durations[cdtRemaining] = left;
            for (int k = i - 1; k >= overflowMarkedDownTo; --k) {
                TPlaylistItemMetadata& above = *iRows[std::size_t(k)];
                if (above.fState == pisNormal) {
                    above.fStatusFlags.Include(pisfOverflow);
                    above.fCalculatedDurations[cdtUnderrun] = 0;
                    fRevisit.push_back(std::size_t(k));
                }
            }
            overflowMarkedDownTo = i;
            break;
        }
        case pisPlayed:
        case pisSkipped:
            starts[sttCalculated] = starts[sttStarted];
            status.Exclude(pisfFixedStart);
            break;
        case pisNormal:
            if (!valid) {
                starts[sttCalculated] = -1;
                status.Exclude(pisfFixedStart);
                break;
            }
            {
                TTiming timing = d.Timing;
                if (d.Padding > 0 || iHost.TimingExcluded(i))
                    timing = timExcluded;
                switch (timing) {
                case timExcluded:
                    starts[sttCalculated] = -1;
                    status.Exclude(pisfFixedStart);
                    break;
                case timHard:
                case timSoft:
                    FixedTimeStep(iRows, iHost, i, s);
                    break;
                default:
                    starts[sttCalculated] = s.Known ? fTimeline.ToLocal(s.T) : s.T;
                    fAbsStart[u] = s.T;
                    s.T += Days(d.EffectiveDuration);
                    fAbsEnd[u] = s.T;
                    status.Exclude(pisfFixedStart).Exclude(pisfOverflow);
                    break;
                }
            }
            break;
        }
        status.Set(pisfRealtime, s.Known);
        if (d.Playable && !d.Cueable && state != pisPlayed && state != pisSkipped)
            valid = false;
        if (d.IsError)
            ++result.ErrorCount;
        // While the position is at hand: a second sweep over a long list would fetch every
        // position from memory again.
        Finalize(iRows, u);
    }
    for (const std::size_t k : fRevisit)
        Finalize(iRows, k);

    for (std::size_t u = 0; u < count; ++u) {
        const std::uint8_t final = fFinal[u];
        if (final == 0)
            continue;
        if (result.NextFixedIndex < 0 && (final & FinalFixedStart)) {
            result.NextFixedIndex = int(u);
            result.NextFixedTime = iRows[u]->fStartTimes[sttCalculated];
        }
        if (final & FinalUnderrun)
            ++result.UnderrunCount;
        if (final & FinalChanged)
            oChanged.push_back(int(u));
    }

    if (valid) {
        result.EndTime = s.Known ? fTimeline.ToLocal(s.T) : s.T;
        result.RemainingDuration = s.Known ? SpanSeconds(s.T - s.NowAbs) : SpanSeconds(s.T - s.BaseAbs);
    } else {
        result.EndTime = -1;
        result.RemainingDuration = -1;
    }
    oResult = result;
}

void TPlaylistTiming::Finalize(const std::vector<TPlaylistItemMetadata*>& iRows, std::size_t iIndex) noexcept
{
    const TPlaylistItemMetadata& m = *iRows[iIndex];
    std::uint8_t final = 0;
    if (m.fStatusFlags.Contains(pisfFixedStart))
        final |= FinalFixedStart;
    if (m.fCalculatedDurations[cdtUnderrun] > 0)
        final |= FinalUnderrun;
    if (m.fStatusFlags.ToInteger() != fSaved[iIndex].Status || m.fCalculatedDurations != fSaved[iIndex].Durations)
        final |= FinalChanged;
    fFinal[iIndex] = final;
}

// A hard or soft fixed item at iIndex: places it (with the backtimed items just before it) at
// its fixed time, marks what cannot fit as overflowing and records the gap before the block.
void TPlaylistTiming::FixedTimeStep(const std::vector<TPlaylistItemMetadata*>& iRows, ITimingHost& iHost, int iIndex,
                                    TState& ioState)
{
    TPlaylistItemMetadata& fixed = *iRows[std::size_t(iIndex)];
    const TTimingItemData& f = fixed.fTimingData;

    const TDateTime ref = ioState.Known ? ioState.T : ioState.NowAbs + ioState.T;
    const TDateTime refLocal = fTimeline.ToLocal(ref);
    const TDateTime fixLocal = f.HourlyFixTime ? NearestTimeOfHour(refLocal, f.FixTime) : NearestTimeOfDay(refLocal, f.FixTime);
    TDateTime fix = fTimeline.ToContinuous(fixLocal, ref);
    if (f.Cueable)
        fix -= Days(f.Anchor);
    const bool strict = (f.Timing == timHard && (ioState.Flags & tfHardFixedWait)) ||
                        (f.Timing == timSoft && (ioState.Flags & tfSoftFixedWait));

    // Every position before iIndex that this step changes is finalised again after the sweep.
    const auto markOverflow = [this, &iRows](int iRow) {
        TPlaylistItemMetadata& metadata = *iRows[std::size_t(iRow)];
        metadata.fStatusFlags.Include(pisfOverflow).Exclude(pisfFixedStart);
        metadata.fCalculatedDurations[cdtUnderrun] = 0;
        fRevisit.push_back(std::size_t(iRow));
    };

    // Of consecutive items with the same fixed time only the last keeps it.
    int j = iIndex - 1;
    while (j >= 0) {
        const TTimingItemData& other = iRows[std::size_t(j)]->fTimingData;
        if (other.Timing != f.Timing || other.FixTime != f.FixTime ||
            (other.Timing == timSoft && other.FixTimeFrame != f.FixTimeFrame))
            break;
        markOverflow(j);
        --j;
    }

    bool first = true;
    TDateTime p = fix;
    int h = iIndex;
    const auto setUnderrun = [&](double iSeconds) {
        iRows[std::size_t(h)]->fCalculatedDurations[cdtUnderrun] = iSeconds;
        fRevisit.push_back(std::size_t(h));
    };

    for (int k = j;; --k) {
        if (k < 0) {
            if (ioState.Known)
                setUnderrun(std::max(0.0, SpanSeconds(p - ioState.BaseAbs)));
            break;
        }
        TPlaylistItemMetadata& mk = *iRows[std::size_t(k)];
        if (mk.fState == pisPlayed || mk.fState == pisSkipped)
            continue;
        if (!mk.fStatusFlags.Contains(pisfRealtime))
            break;
        const TItemPlaybackInfo info = iHost.TimingPlaybackInfo(k);
        const TTimingItemData& dk = mk.fTimingData;
        if (!info.IsPlaying && first && dk.Timing == timBacktimed && (dk.Cueable || !dk.Playable)) {
            p -= Days(dk.EffectiveDuration);
            h = k;
            continue;
        }
        first = false;
        const TDateTime startK = fAbsStart[std::size_t(k)];
        if (!info.IsPlaying && (startK < 0 || mk.fStartTimes[sttCalculated] == -1 || startK > p)) {
            markOverflow(k);
            continue;
        }
        // The item before the block.
        if (dk.Playable && !dk.Cueable) {
            setUnderrun(0);
        } else {
            const TDateTime endX = fAbsEnd[std::size_t(k)] >= 0 ? fAbsEnd[std::size_t(k)] : startK + Days(dk.EffectiveDuration);
            if (ioState.Known && p > endX) {
                setUnderrun(SpanSeconds(p - endX));
                if (!strict)
                    p = endX;
            } else if (f.Timing == timSoft) {
                p = (!ioState.Known || f.FixTimeFrame < 1) ? endX : std::min(p + Days(double(f.FixTimeFrame)), endX);
            }
        }
        break;
    }

    for (int k = h; k <= iIndex; ++k) {
        TPlaylistItemMetadata& mk = *iRows[std::size_t(k)];
        // History inside a backtimed run keeps its own times.
        if (k != iIndex && (mk.fState == pisPlayed || mk.fState == pisSkipped))
            continue;
        mk.fStartTimes[sttCalculated] = fTimeline.ToLocal(p);
        fAbsStart[std::size_t(k)] = p;
        if (k == h) {
            mk.fStatusFlags.Include(pisfFixedStart).Exclude(pisfOverflow).Set(pisfFixedStartWait, strict);
        } else {
            mk.fStatusFlags.Include(pisfFixedStartWait);
        }
        p += Days(mk.fTimingData.EffectiveDuration);
        fAbsEnd[std::size_t(k)] = p;
        fRevisit.push_back(std::size_t(k));
    }
    ioState.T = fAbsStart[std::size_t(iIndex)] + Days(f.EffectiveDuration);
    ioState.Known = true;
}
