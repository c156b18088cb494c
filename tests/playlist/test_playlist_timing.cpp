// The timing pass over table-built positions: plain runs, fixed times that wait, cut and
// float, backtimed blocks, underruns and overflows, items of unknown length, playing and padded
// items, and the same across midnight and both daylight-saving changes.
#include "playlist/playlist/playlist_timing.h"

#include "classes/threads/message_bus.h"

#include "../classes/test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs the timing pass over small tables of rows and compares start times, flags, gaps and totals
// with values worked out by hand. Date-times are counted in days from 1899-12-30 with the time of
// day as the fraction, while item lengths are in seconds. The fixture's Run turns each row into
// item metadata plus a playback answer from the host, then calls the pass, which writes its
// results back into that metadata, the totals and the list of changed positions. Helpers print
// these as short strings. The daylight-saving tests must switch the process's time zone before
// running the pass.
TDateTime Date(int iYear, int iMonth, int iDay)
{
    return double(station_clock_detail::DaysFromCivil(iYear, unsigned(iMonth), unsigned(iDay)) -
                  station_clock_detail::DaysFromCivil(1899, 12, 30));
}
// A fraction of a day: 12:00 is 43200 / 86400 = 0.5. Add it to a date for a full date-time, or use
// it alone as a time of day.
TDateTime Clock(int iHour, int iMinute, int iSecond = 0) { return (iHour * 3600.0 + iMinute * 60 + iSecond) / 86400.0; }
constexpr double Day = 1.0;
// A set date keeps the results independent of the day the tests run.
const TDateTime Today = Date(2026, 5, 4);

// hh:mm:ss of a date-time, with "+1" or "-1" for another day than Today; "-" for none.
std::string Show(TDateTime iValue, TDateTime iDay = Today)
{
    if (iValue == -1)
        return "-";
    // Rounded to whole seconds, because most clock times have no exact value as a fraction of a
    // day and could otherwise print one second short.
    const double seconds = std::round((iValue - iDay) * 86400.0);
    // Floor rather than truncation, so times before iDay come out right: -10 seconds gives day -1
    // and 86390 seconds within it, printed as 23:59:50-1.
    const long long dayOffset = static_cast<long long>(std::floor(seconds / 86400.0));
    const long long inDay = static_cast<long long>(seconds) - dayOffset * 86400;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", inDay / 3600, inDay / 60 % 60, inDay % 60);
    std::string result = text;
    // Only the plus has to be added, as to_string writes the minus itself.
    if (dayOffset != 0)
        result += (dayOffset > 0 ? "+" : "") + std::to_string(dayOffset);
    return result;
}

// One playlist position, by default a normal, playable item of 60 seconds. Duration, Frame,
// Padding and Anchor are in seconds, FixTime is a time of day and Started a full date-time, with
// -1 for not started. Designated initializers must name the fields in the order declared here.
struct TRow {
    double Duration = 60;
    TTiming Timing = timNormal;
    TDateTime FixTime = 0;
    int Frame = 0;
    bool Playable = true;
    bool Cueable = true;
    TPlaylistItemState State = pisNormal;
    double Padding = 0;
    double Anchor = 0;
    bool Hourly = false;
    bool Break = false;
    TDateTime Started = -1;
    TItemPlaybackInfo Info{};
};

TRow Normal(double iDuration) { return {.Duration = iDuration}; }
TRow Hard(TDateTime iFix, double iDuration = 60) { return {.Duration = iDuration, .Timing = timHard, .FixTime = iFix}; }
// The frame is how many seconds after its fixed time the item may start at the latest. With the
// list running until 12:01:00 and a fixed time of 12:00, a frame of 20 gives 12:00:20, while 0
// sets no limit and gives 12:01:00.
TRow Soft(TDateTime iFix, int iFrame, double iDuration = 60)
{
    return {.Duration = iDuration, .Timing = timSoft, .FixTime = iFix, .Frame = iFrame};
}
TRow Backtimed(double iDuration) { return {.Duration = iDuration, .Timing = timBacktimed}; }
// No duration and not cueable is how the tables express an item of unknown length.
TRow Stream() { return {.Duration = 0, .Cueable = false}; }

class TTestHost final : public ITimingHost {
public:
    // Indexed by playlist position, so it needs one entry for each row passed to the timing pass.
    std::vector<TItemPlaybackInfo> Infos;
    TItemPlaybackInfo TimingPlaybackInfo(int iIndex) override { return Infos[std::size_t(iIndex)]; }
    bool TimingExcluded(int) override { return false; }
};

class PlaylistTimingTest : public ::testing::Test {
protected:
    // Runs the pass over the rows; the clock stands at iNow.
    void Run(const std::vector<TRow>& iRows, TDateTime iBaseTime, TDateTime iNow, int iFlags = tfHardFixedWait)
    {
        // Both lists are emptied and refilled together, so that an index means the same row in
        // each. The metadata is new on every call and carries nothing over from an earlier pass.
        fRows.clear();
        fHost.Infos.clear();
        for (const TRow& row : iRows) {
            Ref<TPlaylistItemMetadata> m = Create<TPlaylistItemMetadata>(fInstance.get(), nullptr);
            TTimingItemData d;
            d.Timing = row.Timing;
            d.FixTime = row.FixTime;
            d.FixTimeFrame = row.Frame;
            d.HourlyFixTime = row.Hourly;
            d.Playable = row.Playable;
            d.Cueable = row.Cueable;
            d.IsBreak = row.Break;
            d.Duration = row.Duration;
            // All the lengths are set to the same value, so a row needs just one number and the
            // expected times follow from plain addition.
            d.EffectiveDuration = row.Duration;
            d.AudibleDuration = row.Duration;
            d.PlaybackEnd = row.Duration;
            d.Padding = row.Padding;
            d.Anchor = row.Anchor;
            m->SetTimingData(d);
            m->SetState(row.State);
            m->SetStartTime(sttStarted, row.Started);
            fRows.push_back(m);
            fHost.Infos.push_back(row.Info);
        }
        // The pass takes raw pointers. fRows keeps the references, so the results can be read
        // after the call.
        std::vector<TPlaylistItemMetadata*> rows;
        for (auto& m : fRows)
            rows.push_back(m.get());
        fTiming.Run(rows, fHost, iBaseTime, iNow, iFlags, fResult, fChanged);
    }
    std::string Starts(TDateTime iDay = Today)
    {
        std::string result;
        for (auto& m : fRows) {
            if (!result.empty())
                result += ' ';
            result += Show(m->GetStartTime(sttCalculated), iDay);
        }
        return result;
    }
    // One letter per position: F fixed start, W waits, O overflow, R real time; "." for none.
    std::string Flags()
    {
        // Letters are added in the order F, W, O, so a position with several flags reads FW or WO.
        std::string result;
        for (auto& m : fRows) {
            const TPlaylistItemStatusFlags f = m->GetStatusFlags();
            std::string one;
            if (f.Contains(pisfFixedStart))
                one += 'F';
            if (f.Contains(pisfFixedStartWait))
                one += 'W';
            if (f.Contains(pisfOverflow))
                one += 'O';
            if (one.empty())
                one += '.';
            if (!result.empty())
                result += ' ';
            result += one;
        }
        return result;
    }
    // The gap in seconds before the position, as recorded by the last pass.
    double Underrun(int iIndex) { return fRows[std::size_t(iIndex)]->GetCalculatedDuration(cdtUnderrun); }

    static Ref<TTestInstance> NewInstance(TMessageDispatcher& iDispatcher)
    {
        Ref<TTestInstance> instance(new TTestInstance());
        instance->SetMessageDispatcher(&iDispatcher);
        return instance;
    }

    // Must be declared before fInstance, which is built with its address. Members are destroyed in
    // reverse order, so the rows go first, then the instance, then the dispatcher.
    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInstance = NewInstance(fDispatcher);
    std::vector<Ref<TPlaylistItemMetadata>> fRows;
    TTestHost fHost;
    TPlaylistTiming fTiming;
    TTimingResult fResult;
    std::vector<int> fChanged;
};

// Sets the process's time zone for one test and puts the old one back.
class TTimeZone {
public:
    explicit TTimeZone(const char* iZone)
    {
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ"))
            fOld = old;
        setenv("TZ", iZone, 1);
        // Makes the C library read TZ again.
        tzset();
    }
    ~TTimeZone()
    {
        // An empty optional means TZ was not set at all. It is then removed again, as an empty
        // value would not mean the same as none.
        if (fOld)
            setenv("TZ", fOld->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> fOld;
};

}  // namespace

TEST(NearestTimeTest, DayAndHourOccurrencesWithinHalfTheirPeriod)
{
    struct TCase {
        TDateTime Reference;
        TDateTime TimeOfDay;
        // When set, only the minutes and seconds of TimeOfDay count. For 14:45 around 09:10 the
        // candidates are 08:45, 25 minutes back, and 09:45, 35 minutes ahead, so 08:45 is
        // expected.
        bool Hourly;
        TDateTime Expected;
    };
    const TDateTime d = Today;
    const std::vector<TCase> cases = {
        {d + Clock(0, 0, 5), Clock(23, 59, 50), false, d - Day + Clock(23, 59, 50)},  // 15 s back over midnight
        {d + Clock(23, 0), Clock(6, 0), false, d + Day + Clock(6, 0)},                // 7 hours ahead
        {d + Clock(17, 0), Clock(6, 0), false, d + Clock(6, 0)},                      // 13 ahead: 11 back
        {d + Clock(6, 0), Clock(18, 0), false, d + Clock(18, 0)},                     // exactly 12: forward
        {d + Clock(18, 0), Clock(6, 0), false, d + Day + Clock(6, 0)},
        {d + Clock(12, 0), Clock(12, 0), false, d + Clock(12, 0)},
        {d + Clock(10, 57), Clock(0, 0), true, d + Clock(11, 0)},
        {d + Clock(10, 20), Clock(0, 0), true, d + Clock(10, 0)},
        {d + Clock(10, 30), Clock(0, 0), true, d + Clock(11, 0)},  // exactly 30 minutes: forward
        {d + Clock(23, 50), Clock(7, 5), true, d + Day + Clock(0, 5)},
        {d + Clock(9, 10), Clock(14, 45), true, d + Clock(8, 45)},
    };
    for (const TCase& c : cases) {
        const TDateTime got = c.Hourly ? NearestTimeOfHour(c.Reference, c.TimeOfDay) : NearestTimeOfDay(c.Reference, c.TimeOfDay);
        // Compared as text, which absorbs rounding in the last digits but still shows a wrong day
        // through the +1 or -1 suffix.
        EXPECT_EQ(Show(got), Show(c.Expected)) << Show(c.Reference) << (c.Hourly ? " hourly " : " daily ") << Show(c.TimeOfDay, 0);
    }
}

TEST_F(PlaylistTimingTest, StartTimesOfTablePlaylists)
{
    struct TCase {
        const char* Name;
        std::vector<TRow> Rows;
        // A time of day without a date, which the pass places near the clock time of 11:00 used
        // for the whole table.
        TDateTime Base;
        // In these cases 1 makes hard fixed items wait for their time, 2 makes soft ones wait, and
        // 0 lets items follow on directly.
        int TimingFlags;
        std::string Starts;
        std::string Flags;
        // Seconds of gap before each position. A gap is recorded even when the item does not wait
        // for its time.
        std::vector<double> Underruns;
        std::string End;
    };
    const TDateTime now = Today + Clock(11, 0);
    TRow anchored = Hard(Clock(12, 0));
    // The anchor is the point 5 seconds into the item that has to meet the fixed time, so the item
    // starts at 11:59:55 and the gap after 11:59:00 is 55 seconds.
    anchored.Anchor = 5;
    // In the backtimed case the first item ends at 11:55:00 and the two 30-second items count back
    // from 12:00 to 11:59:00. The 240 seconds between are recorded on the first of them. In the
    // cutting case the item running past 12:00 is not marked, but the one that would start at
    // 12:00:30 is an overflow. A 06:00 reached at 17:00 is nearer 11 hours back than 13 ahead, so
    // everything before it overflows. Reached at 23:01, it is the next day's, 25140 seconds on.
    const std::vector<TCase> cases = {
        {"plain", {Normal(180), Normal(200), Normal(60)}, Clock(12, 0), 1,
         "12:00:00 12:03:00 12:06:20", ". . .", {0, 0, 0}, "12:07:20"},
        {"hard fixed that waits", {Normal(210), Hard(Clock(12, 0))}, Clock(11, 55), 1,
         "11:55:00 12:00:00", ". FW", {0, 90}, "12:01:00"},
        {"hard fixed that does not wait", {Normal(210), Hard(Clock(12, 0))}, Clock(11, 55), 0,
         "11:55:00 11:58:30", ". F", {0, 90}, "11:59:30"},
        {"hard fixed that cuts", {Normal(150), Normal(60), Hard(Clock(12, 0))}, Clock(11, 58), 1,
         "11:58:00 12:00:30 12:00:00", ". O FW", {0, 0, 0}, "12:01:00"},
        {"soft fixed within its frame", {Normal(180), Soft(Clock(12, 0), 20)}, Clock(11, 58), 1,
         "11:58:00 12:00:20", ". F", {0, 0}, "12:01:20"},
        {"soft fixed without frame", {Normal(180), Soft(Clock(12, 0), 0)}, Clock(11, 58), 1,
         "11:58:00 12:01:00", ". F", {0, 0}, "12:02:00"},
        {"soft fixed that waits for its time", {Normal(60), Soft(Clock(12, 0), 20)}, Clock(11, 58), 2,
         "11:58:00 12:00:00", ". FW", {0, 60}, "12:01:00"},
        {"backtimed block", {Normal(300), Backtimed(30), Backtimed(30), Hard(Clock(12, 0))}, Clock(11, 50), 1,
         "11:50:00 11:59:00 11:59:30 12:00:00", ". FW W W", {0, 240, 0, 0}, "12:01:00"},
        {"same fixed time twice", {Normal(60), Hard(Clock(12, 0)), Hard(Clock(12, 0))}, Clock(11, 58), 1,
         "11:58:00 12:00:00 12:00:00", ". WO FW", {0, 0, 60}, "12:01:00"},
        {"anchor on the fixed time", {Normal(60), anchored}, Clock(11, 58), 1,
         "11:58:00 11:59:55", ". FW", {0, 55}, "12:00:55"},
        {"underrun at the top", {Hard(Clock(12, 0)), Normal(60)}, Clock(11, 58), 1,
         "12:00:00 12:01:00", "FW .", {120, 0}, "12:02:00"},
        {"overflow into a fixed time of the same day", {Normal(60), Normal(60), Hard(Clock(6, 0))}, Clock(16, 58), 1,
         "16:58:00 16:59:00 06:00:00", "O O FW", {0, 0, 0}, "06:01:00"},
        {"fixed time tomorrow", {Normal(60), Hard(Clock(6, 0))}, Clock(23, 0), 1,
         "23:00:00 06:00:00+1", ". FW", {0, 25140}, "06:01:00+1"},
        {"unknown length, then a fixed time", {Normal(60), Stream(), Normal(60), Hard(Clock(12, 0)), Normal(60)}, Clock(11, 58), 1,
         "11:58:00 11:59:00 - 12:00:00 12:01:00", ". . O FW .", {0, 0, 0, 0, 0}, "12:02:00"},
        {"unknown length to the end", {Normal(60), Stream(), Normal(60)}, Clock(11, 58), 1,
         "11:58:00 11:59:00 -", ". . .", {0, 0, 0}, "-"},
    };
    for (const TCase& c : cases) {
        Run(c.Rows, c.Base, now, c.TimingFlags);
        EXPECT_EQ(Starts(), c.Starts) << c.Name;
        EXPECT_EQ(Flags(), c.Flags) << c.Name;
        for (std::size_t i = 0; i < c.Underruns.size(); ++i)
            EXPECT_DOUBLE_EQ(Underrun(int(i)), c.Underruns[i]) << c.Name << " underrun at " << i;
        EXPECT_EQ(Show(fResult.EndTime), c.End) << c.Name;
    }
}

TEST_F(PlaylistTimingTest, TotalsAnchorAndRemainingTime)
{
    // The list runs from 12:00 to 12:05 and then waits until 12:10, which is the one underrun.
    Run({{.Duration = 30, .State = pisPlayed, .Started = Today + Clock(10, 0)}, Normal(180), Normal(120), Hard(Clock(12, 10), 60)},
        Clock(12, 0), Today + Clock(11, 59, 30));
    EXPECT_EQ(Show(fResult.BacktimingBaseTime), "12:00:00");
    EXPECT_EQ(fResult.RemainingCount, 3);
    // 30 + 180 + 120 + 60. The active duration below leaves out the 30 seconds already played, and
    // neither counts the gap.
    EXPECT_DOUBLE_EQ(fResult.EffectiveDuration, 390);
    EXPECT_DOUBLE_EQ(fResult.ActiveDuration, 360);
    EXPECT_EQ(Show(fResult.EndTime), "12:11:00");
    EXPECT_DOUBLE_EQ(fResult.RemainingDuration, 690);  // from 11:59:30 to 12:11:00
    EXPECT_EQ(fResult.NextFixedIndex, 3);
    EXPECT_EQ(Show(fResult.NextFixedTime), "12:10:00");
    EXPECT_EQ(fResult.UnderrunCount, 1);
    // The played item shows when it really started, and the others are timed from the base.
    EXPECT_EQ(Starts(), "10:00:00 12:00:00 12:03:00 12:10:00");

    // An empty list ends at the anchor.
    Run({}, Clock(12, 0), Today + Clock(11, 59));
    EXPECT_EQ(Show(fResult.EndTime), "12:00:00");
    EXPECT_DOUBLE_EQ(fResult.RemainingDuration, 60);
    EXPECT_EQ(fResult.NextFixedIndex, -1);
    // A base time of 0 means no anchor, so an empty list has neither an end nor any time
    // remaining.
    Run({}, 0, Today + Clock(11, 59));
    EXPECT_DOUBLE_EQ(fResult.EndTime, 0);
    EXPECT_DOUBLE_EQ(fResult.RemainingDuration, 0);
}

TEST_F(PlaylistTimingTest, WithoutBaseTimeStartsAreOffsetsUntilAClockTimeIsKnown)
{
    Run({Normal(60), Normal(30), Hard(Clock(12, 0)), Normal(10)}, 0, Today + Clock(11, 0));
    EXPECT_DOUBLE_EQ(fRows[0]->GetStartTime(sttCalculated), 0);
    // Without a clock time the start is an offset from the top of the list, still in days, so 60
    // seconds has to be scaled back.
    EXPECT_DOUBLE_EQ(fRows[1]->GetStartTime(sttCalculated) * 86400, 60);
    EXPECT_FALSE(fRows[1]->GetStatusFlags().Contains(pisfRealtime));
    // The fixed time supplies the first clock time, and the items after it are real times too.
    EXPECT_EQ(Show(fRows[2]->GetStartTime(sttCalculated)), "12:00:00");
    EXPECT_EQ(Show(fRows[3]->GetStartTime(sttCalculated)), "12:01:00");
    EXPECT_TRUE(fRows[3]->GetStatusFlags().Contains(pisfRealtime));
    EXPECT_DOUBLE_EQ(Underrun(2), 0);  // no clock time before the block to measure from
}

TEST_F(PlaylistTimingTest, PlayingItemTimesWhatFollowsAndCutsWhatIsAbove)
{
    // It has 200 seconds but was started 20 seconds in, so 180 are played and it ends at 12:03:00.
    // That is where the next item starts.
    TRow playing{.Duration = 200, .State = pisPlaying, .Started = Today + Clock(12, 0)};
    playing.Info = {.IsPlaying = true, .Position = 40, .StartPosition = 20, .StartTime = Today + Clock(12, 0)};
    Run({{.Duration = 30, .State = pisPlayed, .Started = Today + Clock(11, 59)}, Normal(60), playing, Normal(60)},
        Clock(11, 0), Today + Clock(12, 0, 40), tfHardFixedWait | tfRecordRemaining);
    EXPECT_EQ(Starts(), "11:59:00 11:00:00 12:00:00 12:03:00");
    // The unplayed item above the playing one will not get its turn and is marked as overflow,
    // though it still gets a start from the base of 11:00.
    EXPECT_EQ(Flags(), ". O . .");
    EXPECT_DOUBLE_EQ(fRows[2]->GetCalculatedDuration(cdtRemaining), 180);

    // The gap before a fixed time is measured from where the playing item really ends (it was
    // started 20 seconds in), not from its start plus its whole length.
    Run({playing, Hard(Clock(12, 4))}, Clock(11, 0), Today + Clock(12, 0, 40));
    EXPECT_EQ(Starts(), "12:00:00 12:04:00");
    // From 12:03:00 to 12:04:00. Counting the whole 200 seconds would give 40.
    EXPECT_DOUBLE_EQ(Underrun(1), 60);
}

TEST_F(PlaylistTimingTest, PaddedItemsLieOverTheNextAndBreaksMeasureTimeSinceTheLast)
{
    TRow padded = Normal(30);
    padded.Padding = 2.5;
    TRow brk = Normal(0);
    brk.Break = true;
    Run({Normal(180), Normal(200), padded, brk, Normal(60), Normal(60)}, Clock(12, 0), Today + Clock(11, 0));
    // The first two items take 380 seconds and the padding adds 2.5. The padded item has no start
    // of its own and takes up no time, so the break still starts 380 seconds in, at 12:06:20.
    EXPECT_DOUBLE_EQ(fRows[2]->GetCalculatedDuration(cdtOffset), 382.5);
    EXPECT_EQ(Show(fRows[2]->GetStartTime(sttCalculated)), "-");
    EXPECT_EQ(Show(fRows[3]->GetStartTime(sttCalculated)), "12:06:20");
    // No break comes before this one, so there is nothing to measure from.
    EXPECT_DOUBLE_EQ(fRows[3]->GetStartTime(sttSinceLastBreak), -1);
    // The break has no length and one 60-second item lies between. The tolerance allows for
    // subtracting large day counts.
    EXPECT_NEAR(fRows[5]->GetStartTime(sttSinceLastBreak) * 86400, 60, 1e-3);
}

TEST_F(PlaylistTimingTest, AcrossMidnight)
{
    Run({Normal(90), Normal(90), Normal(90), Hard(Clock(0, 5)), Normal(60)}, Clock(23, 58), Today + Clock(23, 57));
    EXPECT_EQ(Starts(), "23:58:00 23:59:30 00:01:00+1 00:05:00+1 00:06:00+1");
    // Three items of 90 seconds end at 00:02:30, which leaves 150 seconds until 00:05.
    EXPECT_DOUBLE_EQ(Underrun(3), 150);
    EXPECT_DOUBLE_EQ(fResult.RemainingDuration, 10 * 60);
}

TEST_F(PlaylistTimingTest, AcrossTheSpringForwardChange)
{
    TTimeZone zone("Europe/Berlin");
    const TDateTime night = Date(2026, 3, 29);  // 02:00 becomes 03:00
    Run({Normal(180), Normal(180), Hard(Clock(3, 5)), Normal(60)}, Clock(1, 58), night + Clock(1, 50));
    // 01:58 plus three minutes would read 02:01, an hour that does not exist that night, so it
    // shows as 03:01. The next item ends at 03:04, 60 seconds before the fixed time.
    EXPECT_EQ(Starts(night), "01:58:00 03:01:00 03:05:00 03:06:00");
    EXPECT_DOUBLE_EQ(Underrun(2), 60);
    EXPECT_DOUBLE_EQ(fResult.RemainingDuration, 17 * 60);  // 01:50 to 03:07 is 17 minutes on air

    // A fixed time the change skips falls on the change.
    Run({Normal(60), Hard(Clock(2, 30))}, Clock(1, 58), night + Clock(1, 50));
    EXPECT_EQ(Starts(night), "01:58:00 03:00:00");
    // The first item ends at 01:59, one real minute before the clock jumps to 03:00.
    EXPECT_DOUBLE_EQ(Underrun(1), 60);
}

TEST_F(PlaylistTimingTest, AcrossTheFallBackChange)
{
    TTimeZone zone("Europe/Berlin");
    const TDateTime night = Date(2026, 10, 25);  // 03:00 becomes 02:00
    // Both 02:50 and 02:58 occur twice this night. The expected values take the first occurrence,
    // in summer time.
    Run({Normal(180), Normal(180), Hard(Clock(2, 30)), Normal(60)}, Clock(2, 58), night + Clock(2, 50));
    // 02:58 summer time plus three minutes is 02:01 winter time; the fixed time is the 02:30
    // that comes next, not the one an hour ago.
    EXPECT_EQ(Starts(night), "02:58:00 02:01:00 02:30:00 02:31:00");
    // The second item ends at 02:04 winter time, 26 minutes before 02:30.
    EXPECT_DOUBLE_EQ(Underrun(2), 26 * 60);
    EXPECT_NEAR(fResult.RemainingDuration, 42 * 60, 1e-6);  // 02:50 summer time to 02:32 winter time
}

TEST_F(PlaylistTimingTest, ReportsOnlyPositionsWhoseStatusOrDurationsChanged)
{
    Run({Normal(60), Normal(60)}, Clock(12, 0), Today + Clock(11, 0));
    // The pass is called directly on the same metadata, because the fixture's Run would create new
    // rows with no earlier results to compare against.
    std::vector<TPlaylistItemMetadata*> rows{fRows[0].get(), fRows[1].get()};
    fTiming.Run(rows, fHost, Clock(12, 0), Today + Clock(11, 0), 1, fResult, fChanged);
    EXPECT_TRUE(fChanged.empty());
    TTimingItemData d = fRows[1]->TimingData();
    d.Duration = 90;
    fRows[1]->SetTimingData(d);
    fTiming.Run(rows, fHost, Clock(12, 0), Today + Clock(11, 0), 1, fResult, fChanged);
    // The list holds position indexes. The first row comes out as before and is not listed.
    EXPECT_EQ(fChanged, std::vector<int>{1});  // its remaining duration
}

// A fixed time may change positions the pass has already gone over (the block timed back from
// it, an earlier item with the same time): the totals and the change report must see what they
// end with, not what they held when the pass went past.
TEST_F(PlaylistTimingTest, PositionsALaterStepGoesBackToAreReportedAsTheyEnd)
{
    // The gap before a backtimed block is recorded on the block's first item.
    Run({Backtimed(60), Hard(Clock(12, 5))}, Clock(12, 0), Today + Clock(11, 0));
    EXPECT_EQ(fResult.UnderrunCount, 1);
    // The block is timed back from 12:05 to 12:04, 240 seconds after the base.
    EXPECT_EQ(fRows[0]->GetCalculatedDuration(cdtUnderrun), 240);

    // A second item at the same fixed time takes it over from the first, which now overflows.
    Run({Normal(60), Hard(Clock(12, 5)), Hard(Clock(12, 10))}, Clock(12, 0), Today + Clock(11, 0));
    // Both fixed items are still apart here, so the first of them is the next one due.
    EXPECT_EQ(fResult.NextFixedIndex, 1);
    std::vector<TPlaylistItemMetadata*> rows;
    for (auto& m : fRows)
        rows.push_back(m.get());
    TTimingItemData d = fRows[2]->TimingData();
    d.FixTime = Clock(12, 5);
    fRows[2]->SetTimingData(d);
    fTiming.Run(rows, fHost, Clock(12, 0), Today + Clock(11, 0), tfHardFixedWait, fResult, fChanged);
    EXPECT_EQ(Flags(), ". WO FW");
    EXPECT_EQ(fResult.NextFixedIndex, 2);
    // The last item moves from 12:10 to 12:05 but is not listed: it keeps its flags, and its gap
    // is 240 seconds both times, first from 12:06 to 12:10 and then from 12:01 to 12:05. A moved
    // start alone is not reported.
    EXPECT_EQ(fChanged, std::vector<int>{1});
}
