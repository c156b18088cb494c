// The now-playing logger: tickets that send their start when made and their stop when the last
// holder lets go (also on other threads), title events, the lines, messages and counters, the
// outputs (one failing does not stop the next), items that are not logged, the ticket list,
// and the drain at destruction with what it could not hand out.
#include "playlist/logs/now_playing_logger.h"

#include "classes/configobj/config_object.h"
#include "classes/envelope/envelope.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/xml/strings.h"
#include "classes/threads/simple_thread.h"
#include "playlist/cue/cue_data.h"
#include "../classes/test_instance.h"
#include "../message_recorder.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// An item as the logger sees one: a summary, a type and options. Everything else an item can
// do is of no concern to the logger and answers nothing.
class TTestItem : public TSerializableObject, public virtual IPlaylistItem {
    SENDALON_CLASS(TTestItem, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TestItem").Description("Test item"); }
    TTestItem(IInstanceData* iInstance, QString iTitle, TPlaylistItemType iType, TPlaylistItemOptions iOptions = {})
        : TSerializableObject(iInstance), fTitle(std::move(iTitle)), fType(iType), fOptions(iOptions)
    {
    }

    // Title, summary, type and options come from the constructor and stay fixed. The setters below
    // do nothing, so a test that needs other values creates another item.
    QString GetTitle() override { return fTitle; }
    // This text ends up in the log lines: the title "Song" gives "Test item (Song)", and the
    // expected lines put "Start: " or "Stop: " in front of it.
    QString GetSummary() override { return u"Test item (%1)"_s.arg(fTitle); }
    TPlaylistItemType GetItemType() override { return fType; }
    TPlaylistItemOptions GetOptions() override { return fOptions; }

    void SetTitle(const QString&) override {}
    QString GetArtist() override { return {}; }
    void SetArtist(const QString&) override {}
    QString GetComment() override { return {}; }
    void SetComment(const QString&) override {}
    void SetItemType(TPlaylistItemType) override {}
    double GetDuration() override { return 0; }
    void SetDuration(double) override {}
    double GetEffectivePlaybackDuration() override { return 0; }
    double GetEffectivePlaybackDurationEx(const TCuePositionTypes&) override { return 0; }
    double GetEffectivePlaybackEnd() override { return 0; }
    double GetEffectivePlaybackEndEx(const TCuePositionTypes&) override { return 0; }
    double GetEffectiveDisplayDuration() override { return 0; }
    double GetEffectiveDisplayEnd() override { return 0; }
    double GetEffectivePreroll() override { return 0; }
    double GetAudibleDuration() override { return 0; }
    QString GetEndType() override { return {}; }
    void SetEndType(const QString&) override {}
    TColor GetColor() override { return {}; }
    void SetColor(TColor) override {}
    QString GetDatabase() override { return {}; }
    void SetDatabase(const QString&) override {}
    QString GetDatabaseID() override { return {}; }
    void SetDatabaseID(const QString&) override {}
    QString GetExternalID() override { return {}; }
    void SetExternalID(const QString&) override {}
    Ref<IStrings> GetAttributes() override { return nullptr; }
    TPlaylistItemCapabilities GetCapabilities() override { return {}; }
    void SetOptions(const TPlaylistItemOptions&) override {}
    bool GetCustomized() override { return false; }
    void SetCustomized(bool) override {}
    TTiming GetTiming() override { return {}; }
    void SetTiming(TTiming) override {}
    TDateTime GetFixTime() override { return 0; }
    void SetFixTime(TDateTime) override {}
    std::int32_t GetFixTimeFrame() override { return 0; }
    void SetFixTimeFrame(std::int32_t) override {}
    QString GetFilteredXML(std::uint32_t) override { return {}; }
    QString ErrorCheck() override { return {}; }
    Ref<IStrings> ConsistencyCheck() override { return nullptr; }
    QString GetIconFilename() override { return {}; }
    void SetIconFilename(const QString&) override {}
    QByteArray GetIconData() override { return {}; }
    void SetIconData(const QByteArray&) override {}
    void CheckMaxAge() override {}
    void Traverse(const TItemCallback&, bool) override {}
    void TraverseEx(const TItemCallback&, const TItemCallback&, const TSetOfByte&, bool) override {}
    void ExpandVariables(TDateTime, bool&) override {}
    TPlaylistItemCategory GetItemCategory() override { return {}; }
    bool IsPlayable() override { return true; }
    bool IsCueable() override { return false; }
    bool IsFile() override { return false; }
    IFilePlaylistItem* AsFile() override { return nullptr; }
    bool IsDynamicContent() override { return false; }
    bool UpdateDynamicContent() override { return false; }
    TSetOfByte GetRegions(std::uint8_t) override { return {}; }
    // The action lists are the instance's; the logger never asks for them.
    Ref<IActionList> GetStartActions() override { throw Exception(u"no actions"_s); }
    // Throws instead of returning null, so a call that should not happen shows up as an error.
    Ref<IActionList> GetStopActions() override { throw Exception(u"no actions"_s); }
    double GetFadeDuration() override { return 0; }
    void SetFadeDuration(double) override {}
    double GetAmplification() override { return 0; }
    void SetAmplification(double) override {}
    double GetPadding() override { return 0; }
    void SetPadding(double) override {}
    Ref<IAudioSource> BuildSource(TAudioPurpose) override { return nullptr; }
    double GetCuePosition(TCuePositionType) override { return 0; }
    void SetCuePosition(TCuePositionType, double) override {}
    double GetEffectiveCuePosition(TCuePositionType) override { return 0; }
    TCuePositions GetEffectiveCuePositions() override { return {}; }
    Ref<ICueData> GetCueData() override { return nullptr; }
    double GetPitch() override { return 0; }
    void SetPitch(double) override {}
    double GetTempo() override { return 0; }
    void SetTempo(double) override {}
    double GetFadeEnd() override { return 0; }
    Ref<IEnvelope> GetVolumeEnvelope() override { return nullptr; }
    void AutoSearchPosition(TCuePositionType) override {}
    void AutoSearchPositions(const TCuePositionTypes&) override {}
    bool HasSnapshot() override { return false; }
    void CreateSnapshot(bool) override {}
    void DeleteSnapshot() override {}
    void RevertSnapshot() override {}
    double GetSnapshotCuePosition(TCuePositionType) override { return 0; }
    double GetSnapshotPadding() override { return 0; }
    Ref<IEnvelope> GetSnapshotVolumeEnvelope() override { return nullptr; }
    bool GetAutoMixLocked() override { return false; }
    void SetAutoMixLocked(bool) override {}

protected:
    ~TTestItem() override = default;

private:
    // Const, so several threads can read the same item without a lock once it is built.
    const QString fTitle;
    const TPlaylistItemType fType;
    const TPlaylistItemOptions fOptions;
};

// A now-playing output: records what reaches it; can be made to fail or to hang.
class TRecordingLogInterface : public TConfigObject, public virtual ILogInterface {
    SENDALON_CLASS(TRecordingLogInterface, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("RecordingLog").Description("Recording output"); }
    using TConfigObject::TConfigObject;

    // May run on a thread other than the test's. The hook comes first and outside the lock: if it
    // throws, the event is not recorded, and while it hangs, Events() can still be called. An
    // event is recorded only after the hook has returned.
    void Log(const TLoggingEventAndStats& iEvent) override
    {
        if (OnLog)
            OnLog(iEvent);
        std::lock_guard lock(fMutex);
        fEvents.push_back(iEvent);
    }
    // Returns a copy made under the lock, so a test can walk through it while further events are
    // being added.
    std::vector<TLoggingEventAndStats> Events()
    {
        std::lock_guard lock(fMutex);
        return fEvents;
    }

    // Not guarded by the mutex, so set it before the first event is sent. Empty means that events
    // are just recorded.
    std::function<void(const TLoggingEventAndStats&)> OnLog;

protected:
    ~TRecordingLogInterface() override = default;

private:
    std::mutex fMutex;
    std::vector<TLoggingEventAndStats> fEvents;
};

// The event travels in the message's ExtData inside a typed wrapper. The check is an EXPECT
// because an ASSERT cannot be used in a function that returns a value; after a mismatch the caller
// gets an empty event and its own comparisons fail in turn.
TLoggingEventAndStats DataOfLogEvent(const TMessageRec& iMessage)
{
    const auto* wrapper = dynamic_cast<const IDataWrapper<TLoggingEventAndStats>*>(iMessage.ExtData.get());
    EXPECT_NE(wrapper, nullptr) << "MSG_LOG_EVENT carries the event and the counts";
    return wrapper ? wrapper->GetData() : TLoggingEventAndStats{};
}

// The instance slice the logger uses, with a clock the test sets.
class TLoggerInstance final : public TInterfacedObject, public IInstanceData {
public:
    // The dispatcher is kept as a plain pointer and not owned, so it has to outlive this instance.
    explicit TLoggerInstance(IMessageDispatcher* iDispatcher) : fDispatcher(iDispatcher) {}
    IMessageDispatcher* GetMessageDispatcher() override { return fDispatcher; }
    ISystemLog* GetSystemLog() override { return fLog.get(); }
    IConfiguration* GetConfig() override { return nullptr; }
    bool HasOption(TGlobalOption) override { return false; }
    // Event times come from here and play lengths from the TickCount hook. The two do not move
    // together, so a test has to advance each one itself.
    TDateTime FakeNow() override { return Now.load(); }

    TTestSystemLog& Log() { return *fLog; }
    // Atomic, because a test changes it while other threads may be reading it.
    std::atomic<TDateTime> Now{45413.5};

private:
    IMessageDispatcher* fDispatcher;
    Ref<TTestSystemLog> fLog{new TTestSystemLog()};
};

// The messages the logger sends, as an observer receives them.
class TMessageRecorder final : public testsupport::TMessageRecorder {
public:
    explicit TMessageRecorder(IInstanceData* iInstance) : testsupport::TMessageRecorder(iInstance, u"TLoggerObserver"_s) {}
};

// Puts a logger between one recording output and one message recorder. What a play does can then
// be checked in three places: the lines in the system log, the messages sent to observers and the
// events handed to the outputs.
class NowPlayingLoggerTest : public ::testing::Test {
protected:
    // The logger is created in the body, after all other members exist. The hooks read the atomics
    // at each call, so a test can change the on-air state or the ticks in the middle of a play.
    // Observer and output are attached before the first event, so neither misses one.
    NowPlayingLoggerTest()
    {
        TLoggerHooks hooks;
        hooks.OnAir = [this] { return fOnAir.load(); };
        hooks.TickCount = [this] { return fTicks.load(); };
        fLogger = Create<TLogger>(fInstance.get(), hooks);
        fLogger->AddObserver(fMessages.Handle());
        fLogger->GetLogInterfaces()->Add(fOutput.get());
    }

    Ref<TTestItem> Item(const QString& iTitle, TPlaylistItemType iType = pitMusic, TPlaylistItemOptions iOptions = {})
    {
        return Create<TTestItem>(fInstance.get(), iTitle, iType, iOptions);
    }
    // Takes the entries of all categories, so an unexpected error entry also breaks a comparison
    // with the expected lines.
    QStringList Lines()
    {
        QStringList result;
        for (const TTestLogEntry& entry : fInstance->Log().Entries())
            result.push_back(entry.Message);
        return result;
    }
    // Everything queued so far has reached the outputs and the message queue.
    void Settle(std::size_t iMessages)
    {
        // Drain covers the queue to the outputs, but the messages reach the recorder separately,
        // hence the second wait. The number is a lower bound: further messages do not fail here,
        // so tests check the exact numbers per message afterwards. A failed ASSERT leaves only
        // this helper, not the test that called it.
        ASSERT_TRUE(fLogger->Drain(10000));
        ASSERT_TRUE(WaitUntil([&] { return fMessages.Count() >= iMessages; }));
    }

    // The order of the members matters, as they are destroyed from the last to the first. The
    // logger goes first and may still deliver queued events while it does, so the output, the
    // recorder, the hook values, the instance and the dispatcher all have to be there still.
    TMessageDispatcher fDispatcher;
    Ref<TLoggerInstance> fInstance{new TLoggerInstance(&fDispatcher)};
    std::atomic<bool> fOnAir{true};
    // Counted in milliseconds. The ticks stand still unless a test moves them, which is why most
    // stop lines read "0 seconds".
    std::atomic<std::uint64_t> fTicks{1000000};
    TMessageRecorder fMessages{fInstance.get()};
    Ref<TRecordingLogInterface> fOutput = Create<TRecordingLogInterface>(fInstance.get());
    Ref<TLogger> fLogger;
};

TEST_F(NowPlayingLoggerTest, ATicketSendsItsStartWhenMadeAndItsStopWhenTheLastHolderLetsGo)
{
    Ref<TTestItem> item = Item(u"Song"_s);
    Ref<ILoggingTicket> ticket = fLogger->StartLog(item.get(), 3, false);
    const QString id = ticket->GetUniqueID();
    // The ID is a GUID in braces with upper-case hex digits; later checks compare it as plain
    // text.
    EXPECT_TRUE(QRegularExpression(u"^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"_s).match(id).hasMatch())
        << qPrintable(id);
    EXPECT_EQ(ticket->GetItem().get(), static_cast<IPlaylistItem*>(item.get()));
    ASSERT_EQ(Lines(), QStringList{u"Start: Test item (Song)"_s}) << "the start line is written by the time StartLog returns";
    EXPECT_EQ(fInstance->Log().Entries()[0].Category, lcPlaylist);
    EXPECT_FALSE(fInstance->Log().Entries()[0].LocalOnly);

    // From here two references share one ticket. Dropping the first must not end the play; only
    // dropping the second may.
    Ref<ILoggingTicket> secondHolder = ticket;
    ticket = nullptr;
    EXPECT_EQ(Lines().size(), 1) << "another holder still plays it";
    // The length comes from the ticks: 59900 ms are 59.9 seconds. The line cuts this to whole
    // seconds, 59 and not 60, while the stop message below keeps 59.9. The change of the clock in
    // the next step affects only the time stamps.
    fTicks += 59900;  // 59.9 seconds
    fInstance->Now = 45413.6;
    secondHolder = nullptr;
    EXPECT_EQ(Lines(), (QStringList{u"Start: Test item (Song)"_s, u"Stop: Test item (Song) (59 seconds)"_s}));

    Settle(4);  // start, stop and two log events
    const std::vector<TMessageRec> starts = fMessages.Of(MSG_ITEM_START);
    const std::vector<TMessageRec> stops = fMessages.Of(MSG_ITEM_STOP);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(starts[0].Sender, fLogger->GetObjectID());
    // Receivers read these values by position: item, region, on-air state, ID. The stop message
    // has the same four and adds the length in seconds as a fifth.
    ASSERT_EQ(starts[0].Data.size(), 4);
    EXPECT_EQ(starts[0].Data[0].value<Ref<IPlaylistItem>>().get(), static_cast<IPlaylistItem*>(item.get()));
    EXPECT_EQ(starts[0].Data[1].toInt(), 3);
    EXPECT_TRUE(starts[0].Data[2].toBool()) << "on air, as the instance said";
    EXPECT_EQ(starts[0].Data[3].toString(), id);
    ASSERT_EQ(stops[0].Data.size(), 5);
    EXPECT_EQ(stops[0].Data[3].toString(), id);
    EXPECT_DOUBLE_EQ(stops[0].Data[4].toDouble(), 59.9);

    // The outputs get both events with the counts as they stood right after each.
    const std::vector<TLoggingEventAndStats> events = fOutput->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Event.Scope, lsoOnStart);
    // The start takes the count for music in region 3 from 0 to 1 and the stop takes it back to 0.
    // Each event has its own copy of the counts, so the first still shows 1 when it is read after
    // the stop.
    EXPECT_EQ(events[0].Count(pitMusic, 3), 1);
    EXPECT_DOUBLE_EQ(events[0].Event.StartTime, 45413.5);
    EXPECT_EQ(events[1].Event.Scope, lsoOnStop);
    EXPECT_EQ(events[1].Count(pitMusic, 3), 0);
    EXPECT_EQ(events[1].Event.UniqueID, id);
    EXPECT_DOUBLE_EQ(events[1].Event.CurrentTimestamp, 45413.6);
    EXPECT_DOUBLE_EQ(events[1].Event.StartTime, 45413.5) << "the stop carries the play's start";
    EXPECT_EQ(fMessages.Of(MSG_LOG_EVENT).size(), 2u);
    EXPECT_EQ(DataOfLogEvent(fMessages.Of(MSG_LOG_EVENT)[0]).Event.UniqueID, id);
}

TEST_F(NowPlayingLoggerTest, TitleEventsReachMessagesAndOutputsButWriteNoLine)
{
    Ref<TTestItem> item = Item(u"Stream"_s, pitStream);
    // The fixture's hook says on air, so the false passed here can be told apart from it in the
    // start message below.
    Ref<ILoggingTicket> ticket = fLogger->StartLogEx(item.get(), 1, false, false);
    ticket->SetCurrentTitle(u"Artist - Now"_s);
    ticket = nullptr;
    Settle(5);

    EXPECT_EQ(Lines(), (QStringList{u"Start: Test item (Stream)"_s, u"Stop: Test item (Stream) (0 seconds)"_s}));
    const std::vector<TMessageRec> titles = fMessages.Of(MSG_ITEM_CURRENTTITLE);
    ASSERT_EQ(titles.size(), 1u);
    // The title message is shorter than the start message: item, region and title, without the ID
    // or the on-air state.
    ASSERT_EQ(titles[0].Data.size(), 3);
    EXPECT_EQ(titles[0].Data[1].toInt(), 1);
    EXPECT_EQ(titles[0].Data[2].toString(), u"Artist - Now"_s);
    EXPECT_FALSE(fMessages.Of(MSG_ITEM_START)[0].Data[2].toBool()) << "StartLogEx takes the on-air state given";

    const std::vector<TLoggingEventAndStats> events = fOutput->Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].Event.Scope, lsoCurrentTitle);
    EXPECT_EQ(events[1].Event.CurrentTitle, u"Artist - Now"_s);
    EXPECT_EQ(events[1].Count(pitStream, 1), 1) << "a title changes no count";
    EXPECT_TRUE(events[2].Event.CurrentTitle.isEmpty()) << "the stop carries the start's title, not the last one";
}

TEST_F(NowPlayingLoggerTest, ItemsThatAreNotLoggedLeaveNoTraceAnywhere)
{
    // Two ways to keep a play out of the log are tried: the option on the item itself, and the
    // third argument of StartLog for an item that would otherwise be logged.
    Ref<TTestItem> excluded = Item(u"Hidden"_s, pitJingle, TPlaylistItemOptions{pioNoLogging});
    Ref<TTestItem> plain = Item(u"Plain"_s, pitJingle);
    {
        Ref<ILoggingTicket> a = fLogger->StartLog(excluded.get(), 1, false);
        // The same item is logged normally further down, so only this argument can be what keeps
        // the play out here.
        Ref<ILoggingTicket> b = fLogger->StartLog(plain.get(), 1, true);  // forced
        // Even a play that is not logged gets a real ticket, so the caller can use it without
        // asking first; the title simply goes nowhere.
        a->SetCurrentTitle(u"x"_s);
        b->SetCurrentTitle(u"y"_s);
    }
    ASSERT_TRUE(fLogger->Drain(10000));
    // A plain play afterwards shows that the queue has been delivered up to here.
    (void)fLogger->StartLog(plain.get(), 1, false);
    // Four messages for the one visible play: its start, its stop and a log event for each.
    // Anything sent for the hidden plays was queued earlier and would show up in the checks below.
    Settle(4);

    EXPECT_EQ(Lines(), (QStringList{u"Start: Test item (Plain)"_s, u"Stop: Test item (Plain) (0 seconds)"_s}));
    EXPECT_EQ(fMessages.Of(MSG_ITEM_START).size(), 1u);
    EXPECT_TRUE(fMessages.Of(MSG_ITEM_CURRENTTITLE).empty());
    ASSERT_EQ(fOutput->Events().size(), 2u);
    EXPECT_EQ(fOutput->Events()[0].Count(pitJingle, 1), 1) << "the hidden plays were never counted";
}

TEST_F(NowPlayingLoggerTest, PlaysCountByTypeAndRegionAndAStrayStopLeavesZero)
{
    // The plays are chosen so that each count differs from another in one respect only: the same
    // type in two regions, and two types in the same region.
    Ref<TTestItem> song = Item(u"Song"_s, pitMusic);
    Ref<TTestItem> news = Item(u"News"_s, pitNews);
    Ref<ILoggingTicket> studioA = fLogger->StartLog(song.get(), 1, false);
    Ref<ILoggingTicket> studioB = fLogger->StartLog(song.get(), 2, false);
    Ref<ILoggingTicket> bulletin = fLogger->StartLog(news.get(), 2, false);
    // The item is the same for both, so the ID belongs to the play and not to the item.
    EXPECT_NE(studioA->GetUniqueID(), studioB->GetUniqueID());
    ASSERT_TRUE(fLogger->Drain(10000));
    // Indexed by item type first and then by region. The counts are read after the drain, when the
    // three starts have gone through the queue.
    TLoggingStats stats = fLogger->GetCurrentStats();
    EXPECT_EQ(stats[pitMusic][1], 1);
    EXPECT_EQ(stats[pitMusic][2], 1);
    EXPECT_EQ(stats[pitNews][2], 1);

    studioA = nullptr;
    // Region 7 has no play, so its count is 0 before this event. Simply taking one off would push
    // it below zero; it has to stay at 0.
    TLoggingEvent stray;  // a stop that never had a start
    stray.Scope = lsoOnStop;
    stray.Item = Ref<IPlaylistItem>(news.get());
    stray.Region = 7;
    fLogger->Inject(stray);
    ASSERT_TRUE(fLogger->Drain(10000));
    stats = fLogger->GetCurrentStats();
    EXPECT_EQ(stats[pitMusic][1], 0);
    EXPECT_EQ(stats[pitMusic][2], 1);
    EXPECT_EQ(stats[pitNews][7], 0);
    const std::vector<TLoggingEventAndStats> events = fOutput->Events();
    // Three starts, the stop of studioA and the stray stop. The other two plays are still held and
    // have sent no stop yet.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events.back().Event.Region, 7) << "the stray stop still reaches the outputs";
    EXPECT_EQ(events.back().Count(pitNews, 7), 0);

    // Forwarded events pass as they are: no line, no item message, not even NoForward stops them.
    const int lines = Lines().size();
    // NoForward is set on purpose: the event still has to arrive at the output, and the sequence
    // number 42 identifies it there.
    TLoggingEvent notPlaying;
    notPlaying.Scope = lsoNotPlaying;
    notPlaying.NoForward = true;
    notPlaying.NotPlayingSeq = 42;
    fLogger->ForwardEvent(notPlaying);
    ASSERT_TRUE(fLogger->Drain(10000));
    EXPECT_EQ(Lines().size(), lines);
    EXPECT_EQ(fOutput->Events().back().Event.NotPlayingSeq, 42);
}

TEST_F(NowPlayingLoggerTest, AFailingOutputIsLoggedOnceAndTheNextOutputStillGetsTheEvent)
{
    // Placed before the recording output.
    Ref<TRecordingLogInterface> failing = Create<TRecordingLogInterface>(fInstance.get());
    // The exception leaves Log before the event is recorded, so this output has no events of its
    // own to check; its failures can be seen only in the system log.
    failing->OnLog = [](const TLoggingEventAndStats&) { throw Exception(u"database gone"_s); };
    // The position is what makes the test work: placed behind the recording output, a failure
    // could not show whether the next output still gets its turn.
    fLogger->GetLogInterfaces()->Insert(0, failing.get());

    // Nothing keeps the ticket that StartLog returns below, so it is released at the end of that
    // statement. One statement therefore makes a whole play, a start and a stop, and gives two
    // events and two errors.
    Ref<TTestItem> item = Item(u"Song"_s);
    (void)fLogger->StartLog(item.get(), 1, false);
    ASSERT_TRUE(fLogger->Drain(10000));

    EXPECT_EQ(fOutput->Events().size(), 2u);
    std::vector<TTestLogEntry> errors;
    for (const TTestLogEntry& entry : fInstance->Log().Entries())
        if (entry.Category == lcError)
            errors.push_back(entry);
    ASSERT_EQ(errors.size(), 2u) << "one per event";
    // The name in brackets is the description from the output's DeclareClass, not its ID
    // "RecordingLog".
    EXPECT_EQ(errors[0].Message, u"Logging error (Recording output): database gone"_s);
    EXPECT_TRUE(errors[0].LocalOnly) << "not fed to the system log's own outputs";
}

TEST_F(NowPlayingLoggerTest, ASystemLogThatFailsCostsOnlyTheLine)
{
    // The failure covers the start line and the stop line, because the ticket is released within
    // the same statement that creates it. StartLog must not pass the exception on, or the test
    // would end there.
    fInstance->Log().SetFailing(true);
    Ref<TTestItem> item = Item(u"Song"_s);
    (void)fLogger->StartLog(item.get(), 1, false);
    // The system log works again before the waiting starts, so only the two lines of the play were
    // hit.
    fInstance->Log().SetFailing(false);
    Settle(4);
    EXPECT_EQ(fMessages.Of(MSG_ITEM_START).size(), 1u);
    EXPECT_EQ(fMessages.Of(MSG_ITEM_STOP).size(), 1u);
    EXPECT_EQ(fOutput->Events().size(), 2u);
}

TEST_F(NowPlayingLoggerTest, TicketListEndsPlaysByIdentity)
{
    // A list keeps plays going by holding their tickets, with the ticket's unique ID as the key.
    Ref<TLoggingTicketList> list = Create<TLoggingTicketList>(fInstance.get());
    Ref<TTestItem> item = Item(u"Song"_s);
    Ref<ILoggingTicket> first = fLogger->StartLog(item.get(), 1, false);
    Ref<ILoggingTicket> second = fLogger->StartLog(item.get(), 2, false);
    const QString firstID = first->GetUniqueID();
    list->Add(first.get());
    list->Add(second.get());
    // Replacing must not let go of the play in between: if the old reference were the last one and
    // went first, a stop would be sent although the play goes on.
    list->Add(first.get());  // the same identity again replaces, and keeps the play going
    // With both local references gone the list is the only holder, so from here on each removal
    // from it ends a play.
    first = nullptr;
    second = nullptr;
    EXPECT_EQ(list->GetCount(), 2);
    EXPECT_EQ(Lines().size(), 2) << "the list holds both plays";

    // An ID that is not in the list is ignored: no exception and no stop. The line count after the
    // next call covers both, 2 starts and 1 stop making 3.
    list->RemoveByUniqueID(u"{00000000-0000-0000-0000-000000000000}"_s);
    list->RemoveByUniqueID(firstID);
    ASSERT_EQ(Lines().size(), 3);
    EXPECT_EQ(Lines().back(), u"Stop: Test item (Song) (0 seconds)"_s);
    // The two plays write the same text, so the stop line cannot tell which of them ended. The ID
    // in the last event can: it was the first, and the second is still going.
    ASSERT_TRUE(fLogger->Drain(10000));
    EXPECT_EQ(fOutput->Events().back().Event.UniqueID, firstID);

    list = nullptr;  // the plays it still holds end with it
    EXPECT_EQ(Lines().size(), 4);
}

TEST_F(NowPlayingLoggerTest, RefusesToLogNoItem)
{
    // The refusal comes before anything is written, so a failed call leaves no start line without
    // a stop.
    EXPECT_THROW(fLogger->StartLog(nullptr, 1, false), Exception);
    EXPECT_TRUE(Lines().isEmpty());
}

// Holders on several threads share tickets and let go in any order: each play sends exactly one
// start and, after its last holder, exactly one stop, and the counts come back to zero.
TEST_F(NowPlayingLoggerTest, TheLastHolderOnAnyThreadSendsTheStop)
{
    // Each play has four holders in the threads, and for a while the main thread as a fifth. The
    // regions are i % 4, so the 60 plays spread evenly, 15 in each of the regions 0 to 3 that are
    // checked at the end.
    constexpr int holders = 4;
    constexpr int plays = 60;
    Ref<TTestItem> item = Item(u"Song"_s);
    std::vector<Ref<ILoggingTicket>> tickets;
    for (int i = 0; i < plays; ++i)
        tickets.push_back(fLogger->StartLog(item.get(), std::uint8_t(i % 4), false));
    // The IDs are copied now because the main thread gives up its tickets before the results are
    // checked.
    QStringList ids;
    for (const Ref<ILoggingTicket>& ticket : tickets)
        ids.push_back(ticket->GetUniqueID());

    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int h = 0; h < holders; ++h) {
        // Each thread takes its own references before the main thread lets go of its own.
        std::vector<Ref<ILoggingTicket>> mine(tickets);
        // The references are moved into the thread, so no copy stays behind in this loop to act as
        // a hidden holder. The lambda is mutable because the thread resets them one by one.
        threads.emplace_back([mine = std::move(mine), h, &ready]() mutable {
            std::mt19937 random(unsigned(h) + 1);
            // Each thread has its own fixed seed, 1 to 4, so the orders differ between threads and
            // the last holder of a ticket changes from play to play.
            std::shuffle(mine.begin(), mine.end(), random);
            // A starting gate. The threads wait until the counter reaches 5: four from the threads
            // themselves and one that the main thread adds after its check. Until then no thread
            // lets go of a ticket, so no stop can come early.
            ++ready;
            while (ready.load() < holders + 1)
                std::this_thread::yield();
            for (Ref<ILoggingTicket>& ticket : mine) {
                // Sent while this thread still holds the ticket, so the play cannot have ended
                // yet. This mixes 240 title events in among the stops; titles write no line, so
                // the line count stays predictable.
                ticket->SetCurrentTitle(u"title"_s);
                ticket = nullptr;
            }
        });
    }
    // The threads took their references in the loop above, so these are not the last ones and
    // clearing them ends no play.
    tickets.clear();
    EXPECT_EQ(Lines().size(), plays) << "no stop while other threads hold the tickets";
    ++ready;
    // The threads use the local counter by reference, so they have to be finished before this
    // function returns. After the joins all tickets have been released, and with them all stop
    // lines are written.
    for (std::thread& thread : threads)
        thread.join();

    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 2 * plays);
    EXPECT_EQ(lines.count(u"Stop: Test item (Song) (0 seconds)"_s), plays);
    ASSERT_TRUE(fLogger->Drain(10000));
    // For each ID the first number counts starts and the second stops. A new entry begins at 0 and
    // 0, so a stop that arrives before its start fails the check inside the loop.
    std::map<QString, std::pair<int, int>> startsAndStops;
    for (const TLoggingEventAndStats& event : fOutput->Events()) {
        if (event.Event.Scope == lsoOnStart)
            ++startsAndStops[event.Event.UniqueID].first;
        else if (event.Event.Scope == lsoOnStop) {
            EXPECT_EQ(startsAndStops[event.Event.UniqueID].first, 1) << "stop after its start";
            ++startsAndStops[event.Event.UniqueID].second;
        }
    }
    // As many IDs as plays: no event came with an unknown ID and no two plays shared one. The loop
    // after it then asks for exactly one start and one stop each.
    ASSERT_EQ(startsAndStops.size(), std::size_t(plays));
    for (const QString& id : ids)
        EXPECT_EQ(startsAndStops[id], std::make_pair(1, 1)) << qPrintable(id);
    // The total would not show a stop booked on the wrong region, so each region has to be back at
    // 0 by itself.
    const TLoggingStats stats = fLogger->GetCurrentStats();
    for (int region = 0; region < 4; ++region)
        EXPECT_EQ(stats[pitMusic][region], 0);
}

// ---------------------------------------------------------------------------------------------
// Shutdown

TEST_F(NowPlayingLoggerTest, EventsQueuedAtDestructionStillReachTheOutputs)
{
    // Enough plays to fill the queue faster than it is likely to empty. Each pass of the loop
    // makes a complete play, so it queues a start and a stop.
    constexpr int plays = 200;
    Ref<TTestItem> item = Item(u"Song"_s);
    for (int i = 0; i < plays; ++i)
        (void)fLogger->StartLog(item.get(), 1, false);
    Ref<ILoggingTicket> outliving = fLogger->StartLog(item.get(), 2, false);
    // The open ticket does not keep the logger alive: dropping the fixture's reference destroys it
    // here, and the destructor returns only when the queue has been handed out.
    fLogger = nullptr;  // at once: most events are still queued

    // 200 complete plays give 400 events, and the start of the ticket still held makes 401. There
    // is no wait before this check, because the destructor has already done the waiting.
    EXPECT_EQ(fOutput->Events().size(), std::size_t(2 * plays + 1));
    const int lines = Lines().size();
    outliving = nullptr;  // its logger is gone: nothing happens, nothing breaks
    EXPECT_EQ(Lines().size(), lines);
}

TEST_F(NowPlayingLoggerTest, WhatTheDrainCouldNotHandOutIsReported)
{
    // An output that hangs until the worker is told to stop.
    fOutput->OnLog = [](const TLoggingEventAndStats&) {
        // The flag belongs to the thread that calls Log, so this waits for the logger's worker to
        // be stopped. Once the hook returns, Log still records the event, so the output may end up
        // with a few events and not necessarily none.
        while (!TSimpleThread::CurrentTerminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // With no time allowed for draining, the destructor gives up at once and stops the worker,
    // which is also what frees the hanging output.
    fLogger->SetDrainTimeout(0);
    Ref<TTestItem> item = Item(u"Song"_s);
    for (int i = 0; i < 10; ++i)
        (void)fLogger->StartLog(item.get(), 1, false);
    fLogger = nullptr;

    // How many events got through depends on timing, so the number is read here and not assumed.
    // The ten plays make 20 events; if one was handed out, the report has to name the other 19.
    const std::size_t handed = fOutput->Events().size();
    EXPECT_LT(handed, 20u);
    const std::vector<TTestLogEntry> entries = fInstance->Log().Entries();
    ASSERT_FALSE(entries.empty());
    // The lines of the plays were written while they ran, so the report from the destructor is the
    // last entry. It has to count exactly the events missing from the output and name the timeout
    // that was set, 0 ms.
    EXPECT_EQ(entries.back().Category, lcError);
    EXPECT_EQ(entries.back().Message,
              u"Logger: %1 now-playing events were not handed to the outputs within 0 ms at shutdown"_s.arg(20 - handed));
}

}  // namespace
