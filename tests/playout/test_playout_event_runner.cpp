// What the owner of the event list does with it, on the program's start-up instance: the announced
// event runs its actions (the program's action list) when its run conditions fit, with its playlist
// as default playlist; the list is loaded from the first of its files and saved, and failures are
// logged.
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"  // the entries' data
#include "classes/persist/field_table.h"
#include "classes/texts/time_text.h"
#include "playlist/playlist/playlist_intf.h"
#include "playout/events/event_list.h"
#include "playout/events/event_runner.h"
#include "classes/threads/message_queue.h"

#include "tools/actions/action.h"
#include "tools/actions/action_list.h"

#include "../app/startup_instance.h"
#include "../classes/test_instance.h"  // WaitUntil
#include "../log_texts.h"

#include "recording_action.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimeZone>

#include <atomic>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// Every recording action of these tests carries this title: its runs are the events' runs.
const QString kRecorded = u"event runner"_s;

// Since the recording actions share one title, this gives the runs of whichever events the test
// has made, each as the default playlist it ran with. Cases in a loop therefore need ClearRuns
// between them.
std::vector<int> Runs() { return playouttest::TRecordedRuns::Of(kRecorded); }

class EventRunnerTest : public ::testing::Test {
protected:
    EventRunnerTest() { ClearRuns(); }
    static void ClearRuns() { playouttest::TRecordedRuns::Clear(); }
    // Waits in the destructor's body, which is run before the members are destroyed, so background
    // runs that are still busy do not outlive fInstance.
    ~EventRunnerTest() override { WaitForBackgroundActionRuns(std::chrono::seconds(30)); }
    QStringList LogTexts(SendalonTypes::TLogCategory iCategory)
    {
        return SystemLogTexts(fInstance.get(), iCategory);
    }
    // Builds the same message that the list sends to its observers: the event's object ID first,
    // then whether to run regardless of the playlist's mode. The event is named by ID and not by
    // pointer, so the receiver has to look it up in its list.
    static TMessageRec Announcement(IEventListItem* iEvent, bool iRegardless)
    {
        return TMessageRec(0, MSG_EVENTLIST_EVENT,
                           TVariantArray {QVariant(qint64(iEvent->GetObjectID())), QVariant(iRegardless)});
    }
    // An event whose actions, in the program's action list, are one recording action.
    Ref<TEventListItem> RecordingEvent()
    {
        Ref<TEventListItem> event = Create<TEventListItem>(fInstance.get());
        playouttest::AddRecordingAction(fInstance.get(), event->GetActions().get(), kRecorded);
        return event;
    }
    // The runs once the background runs started so far have ended.
    static std::vector<int> RunsWhenDone()
    {
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a method that returns one.
        EXPECT_TRUE(WaitForBackgroundActionRuns(std::chrono::seconds(30)));
        return Runs();
    }

    startuptest::TStartupInstance fInstance {startuptest::OfflineStartup()};
};

TEST_F(EventRunnerTest, AnAnnouncedEventRunsWhenItsConditionsFit)
{
    // The mode matters only for a playlist that exists. With two playlists, playlist 7 runs
    // although both mode flags are off. Regardless lifts the mode condition but not the air one,
    // as the last case shows.
    struct Case {
        const char* Name;
        bool RunInAutomation, RunInAssist, RunOnAir, RunOffAir;
        int Playlist;
        bool Automation, OnAir, Regardless;
        bool Runs;
    } cases[] = {
        {"automation event, playlist in automation", true, false, true, true, 1, true, false, false, true},
        {"automation event, playlist in assist", true, false, true, true, 1, false, false, false, false},
        {"assist event, playlist in assist", false, true, true, true, 0, false, false, false, true},
        {"automation event run regardless of the mode", true, false, true, true, 1, false, false, true, true},
        {"no such playlist: the mode is not asked", false, false, true, true, 7, false, false, false, true},
        {"off-air event while on air", true, true, false, true, 0, true, true, false, false},
        {"on-air event while on air", true, true, true, false, 0, true, true, false, true},
        {"on-air event while off air, even regardless of the mode", true, true, true, false, 0, true, false, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fInstance->SetOnAir(c.OnAir);
        ClearRuns();
        // Passes false as the last argument, which the test of the execute thread below leaves
        // out; here the announcement is built and handed over by the test itself.
        Ref<TEventList> list = Create<TEventList>(fInstance.get(), true, false);
        Ref<TEventListItem> event = RecordingEvent();
        event->SetDescription(QString::fromUtf8(c.Name));
        event->SetRunInAutomation(c.RunInAutomation);
        event->SetRunInAssist(c.RunInAssist);
        event->SetRunOnAir(c.RunOnAir);
        event->SetRunOffAir(c.RunOffAir);
        event->SetPlaylist(c.Playlist);
        list->Add(event.get());

        TEventRunContext context;
        context.PlaylistCount = 2;
        // Answers for whichever playlist is asked about, so a case needs a single Automation flag.
        context.InAutomation = [&](int) { return c.Automation; };
        // The result tells whether the event was run, but its actions go on in the background;
        // hence the wait in RunsWhenDone before they are counted.
        EXPECT_EQ(RunAnnouncedEvent(fInstance.get(), list.get(), Announcement(event.get(), c.Regardless), context),
                  c.Runs);
        const std::vector<int> runs = RunsWhenDone();
        ASSERT_EQ(runs.size(), c.Runs ? 1u : 0u);
        // An index beyond the playlists becomes -1: with a count of 2, playlist 1 stays 1 and
        // playlist 7 is recorded as -1.
        if (c.Runs)
            EXPECT_EQ(runs[0], c.Playlist < 2 ? c.Playlist : -1);
        EXPECT_EQ(LogTexts(SendalonTypes::lcInfo).contains(u"Executing event "_s + QString::fromUtf8(c.Name)), c.Runs);
    }
}

TEST_F(EventRunnerTest, QuietAndDeletedEvents)
{
    Ref<TEventList> list = Create<TEventList>(fInstance.get(), true, false);
    Ref<TEventListItem> quiet = RecordingEvent();
    quiet->SetDescription(u"Quiet"_s);
    quiet->SetNoLogging(true);
    list->Add(quiet.get());
    EXPECT_TRUE(RunAnnouncedEvent(fInstance.get(), list.get(), Announcement(quiet.get(), false), {}));
    EXPECT_EQ(RunsWhenDone().size(), 1u);
    // Looks for the bare description in the joined log, so that any message naming the event would
    // be noticed, not just the usual one.
    EXPECT_FALSE(LogTexts(SendalonTypes::lcInfo).join(u'\n').contains(u"Quiet"_s));

    // The test's own reference keeps the event alive, so what decides the next call is whether it
    // is still in the list, not whether the object exists.
    list->Remove(quiet.get());
    EXPECT_FALSE(RunAnnouncedEvent(fInstance.get(), list.get(), Announcement(quiet.get(), false), {}));
    // Still the one run from before, as the records were not cleared in between.
    EXPECT_EQ(RunsWhenDone().size(), 1u);
}

TEST_F(EventRunnerTest, TheExecuteThreadRunsADueEventThroughItsOwner)
{
    TEventTimeZoneOverride zone(QTimeZone::utc());
    // Atomic because the list's execute thread reads the clock while the test changes it. It
    // starts one second before the event is due.
    std::atomic<TDateTime> now {EncodeDateTime(2027, 5, 12, 5, 59, 59)};
    TStationClockOverride clock([&] { return now.load(); });
    Ref<TEventList> list = Create<TEventList>(fInstance.get(), true);
    TEventRunContext context;
    context.PlaylistCount = 1;
    context.InAutomation = [](int) { return true; };
    // The owner's handler, on a queue of its own as the engine's would be (it stops first).
    TThreadMessageQueue owner(fInstance.get(), u"EventOwner"_s, false, tpNormal);
    owner.SetOnMessage(
        [&](const TMessageRec& iMessage) { RunAnnouncedEvent(fInstance.get(), list.get(), iMessage, context); });
    list->AddObserver(owner.Handle());

    Ref<TEventListItem> event = RecordingEvent();
    // Minute and second stay at their default of 0, which makes the event due at 06:00:00.
    event->SetHour(u"6"_s);
    list->Add(event.get());
    now = EncodeDateTime(2027, 5, 12, 6, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !Runs().empty(); }, std::chrono::seconds(30)));
    // The event was given no playlist, and the run is recorded with 0.
    EXPECT_EQ(Runs().at(0), 0);
    // The queue is destroyed before the list, so the list must drop its handle first.
    list->RemoveObserver(owner.Handle());
    EXPECT_EQ(RunsWhenDone().size(), 1u);
}

// True only if the whole text was taken. An existing file is replaced, which the broken-file step
// below relies on.
bool Write(const QString& iPath, const QByteArray& iText)
{
    QFile file(iPath);
    return file.open(QIODevice::WriteOnly) && file.write(iText) == iText.size();
}

TEST_F(EventRunnerTest, LoadsTheFirstFileThereIsAndLogsWhatFails)
{
    const QString root = QDir::cleanPath(fInstance.Root());
    const QString config = root + u"/config"_s;
    // Starts from a new list on each call, so a description can come only from the file just read
    // and not from an earlier load.
    const auto load = [&] {
        Ref<TEventList> list = Create<TEventList>(fInstance.get(), true);
        const bool loaded = LoadPlayoutEventList(fInstance.get(), list.get());
        return loaded ? list->GetItem(0)->GetDescription() : u"(none)"_s;
    };
    // Without any of the files the load reports false. The files are then added from the weakest
    // to the strongest, each taking over while the others stay: standard.qve, standard0.qve, and
    // events.qve in the configuration folder.
    EXPECT_EQ(load(), u"(none)"_s);
    ASSERT_TRUE(
        Write(root + u"/standard.qve"_s, "<EventList><Event><Description>standard</Description></Event></EventList>"));
    EXPECT_EQ(load(), u"standard"_s);
    ASSERT_TRUE(Write(root + u"/standard0.qve"_s,
                      "<EventList><Event><Description>standard0</Description></Event></EventList>"));
    EXPECT_EQ(load(), u"standard0"_s);
    ASSERT_TRUE(
        Write(config + u"/events.qve"_s, "<EventList><Event><Description>own</Description></Event></EventList>"));
    EXPECT_EQ(load(), u"own"_s);

    // Saved where it is loaded from.
    Ref<TEventList> list = Create<TEventList>(fInstance.get(), true);
    ASSERT_TRUE(LoadPlayoutEventList(fInstance.get(), list.get()));
    list->GetItem(0)->SetDescription(u"changed"_s);
    EXPECT_TRUE(SavePlayoutEventList(fInstance.get(), list.get()));
    // Read back through a fresh list, so the new text must have passed through the file.
    EXPECT_EQ(load(), u"changed"_s);

    // A broken file leaves the list as it was and says why.
    ASSERT_TRUE(Write(config + u"/events.qve"_s, "<EventList><Event>"));
    // Both standard files are still there, yet the load fails: a broken file ends the search.
    EXPECT_FALSE(LoadPlayoutEventList(fInstance.get(), list.get()));
    EXPECT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->GetItem(0)->GetDescription(), u"changed"_s);
    const QStringList errors = LogTexts(SendalonTypes::lcError);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.last().startsWith(u"Error loading event list: "_s)) << errors.last().toStdString();

    // A file that cannot be written.
    ASSERT_TRUE(QFile::remove(config + u"/events.qve"_s));
    // A folder with the file's name makes opening it for writing fail without depending on file
    // permissions.
    ASSERT_TRUE(QDir(config).mkdir(u"events.qve"_s));
    EXPECT_FALSE(SavePlayoutEventList(fInstance.get(), list.get()));
    EXPECT_TRUE(LogTexts(SendalonTypes::lcError).last().startsWith(u"Error saving event list: "_s));
}

}  // namespace
