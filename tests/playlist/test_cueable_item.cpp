// The cueable item: effective positions and ends as the timing pass and the players read them,
// the millisecond rule of the positions, snapshots, change reporting of markers and envelopes,
// parts that outlive their item, the stored forms (byte-exact against hand-written fixtures,
// and the older forms still read), and readers racing writers.
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/cue/cue_data.h"

#include "classes/envelope/envelope.h"
#include "classes/json/json_reader.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/mutex.h"
#include "classes/xml/sxml.h"

#include "../test_support.h"
#include "../classes/test_instance.h"

#include <gtest/gtest.h>

#include <mutex>

#include <QtCore/QFile>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

#ifndef SENDALON_CUE_FIXTURES
#error "SENDALON_CUE_FIXTURES names the folder of the cue fixtures"
#endif

using namespace SendalonTypes;

namespace {

// A file that cannot be opened gives a text with its path instead of an empty string, so the
// comparison in the calling test fails with a message that says which file was looked for.
QString ReadFixture(const char* iName)
{
    QFile file(QStringLiteral(SENDALON_CUE_FIXTURES "/") + QString::fromUtf8(iName));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing fixture %1>").arg(file.fileName());
    return QString::fromUtf8(file.readAll());
}

// A kind of cueable item for the tests: the base with a class ID of its own.
class TTestCueableItem : public TCueablePlaylistItem {
    SENDALON_CLASS(TTestCueableItem, TCueablePlaylistItem)
public:
    // The same ID stands in the Class attribute of the XML texts that the test of the older forms
    // builds by hand, so a change here has to be made there too.
    static void DeclareClass(TClassDecl& c) { c.ID("TestCueable").Description("Test cueable"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    // Protected, so a test cannot put an item on the stack or delete it directly; its life is
    // governed by the references to it.
    ~TTestCueableItem() override = default;
};

// The test instance with the default fade-out length the instance offers.
class TCueInstance final : public TInterfacedObject, public IInstanceData, public IInstanceFadeSettings {
public:
    // Hands on a bare pointer without taking ownership: the dispatcher has to outlive this
    // instance, which the order of the fixture's members sees to.
    explicit TCueInstance(IMessageDispatcher* iDispatcher) { fInner->SetMessageDispatcher(iDispatcher); }

    IMessageDispatcher* GetMessageDispatcher() override { return fInner->GetMessageDispatcher(); }
    ISystemLog* GetSystemLog() override { return fInner->GetSystemLog(); }
    IConfiguration* GetConfig() override { return fInner->GetConfig(); }
    bool HasOption(TGlobalOption iOption) override { return fInner->HasOption(iOption); }
    double GetDefaultFadeDuration() override { return fDefaultFade.load(); }

    // Options stay as set until the next call for the same option, so a test that runs several
    // cases on one instance must switch off what it does not want.
    void SetOption(TGlobalOption iOption, bool iOn) { fInner->SetOption(iOption, iOn); }
    // The fade ends in the table of figures rest on this 2: a fade-out at 185 on an item without a
    // fade length of its own ends at 187. Atomic, so that it can be read on one thread while a
    // test changes it on another.
    std::atomic<double> fDefaultFade{2.0};

private:
    Ref<TTestInstance> fInner{new TTestInstance()};
};

// Collects the change bits of every outermost update of an object, on the changing thread. An
// envelope's change reaches its item through a message, so that thread may be a dispatcher's:
// the log lets go of the callback (under the object's lock, so never during a call) before it
// goes.
struct TChangeLog {
    // Attach the log after the item has been set up, because it records from here on. The callback
    // holds the address of this object, which is why the log can be neither copied nor assigned.
    explicit TChangeLog(IUpdateObject& iObject) : fObject(iObject)
    {
        iObject.SetOnSyncChange([this](TUpdateObject*, TObjectID, TMessageType, std::uint32_t iChanges) {
            // Callbacks may come from a dispatcher's thread while the test thread is inside All(),
            // and push_back may move the vector's storage, so both take this mutex.
            std::lock_guard lock(fMutex);
            Changes.push_back(iChanges);
        });
    }
    ~TChangeLog() { fObject.SetOnSyncChange({}); }
    TChangeLog(const TChangeLog&) = delete;
    TChangeLog& operator=(const TChangeLog&) = delete;
    // Joins the bits of the recorded updates into one mask, for tests that care whether a change
    // was reported and not in how many updates. It starts again from 0 once Changes has been
    // cleared.
    std::uint32_t All() const
    {
        std::lock_guard lock(fMutex);
        std::uint32_t result = 0;
        for (std::uint32_t c : Changes)
            result |= c;
        return result;
    }
    // One entry for each reported update, in the order of the callbacks; the size therefore tells
    // how many updates there were, which the joined mask cannot.
    std::vector<std::uint32_t> Changes;

private:
    // Not owned. The destructor still calls the object, so a log has to be declared after its item
    // and thus be destroyed before it.
    IUpdateObject& fObject;
    // Mutable because All() is const and still has to lock.
    mutable std::mutex fMutex;
};

// GoogleTest builds a new fixture for each test, so options, messages and the default fade length
// set in one test do not carry over to the next.
class CueableItemTest : public ::testing::Test {
protected:
    // Builds an item with a duration and any number of stored positions; negative positions are
    // handed on as they are and count from the end.
    Ref<TTestCueableItem> NewItem(double iDuration = 0, const std::map<TCuePositionType, double>& iPositions = {})
    {
        Ref<TTestCueableItem> item = Create<TTestCueableItem>(fInstance.get());
        // Duration and positions form one update, which ends on return. A change log attached by
        // the caller afterwards therefore sees nothing of this preparation.
        TUpdateScope update(*item);
        item->SetDuration(iDuration);
        for (const auto& [type, value] : iPositions)
            item->SetCuePosition(type, value);
        return item;
    }

    // Declared before the instance, so it is destroyed after the fixture has let go of its
    // reference to the instance that points to it.
    TMessageDispatcher fDispatcher;
    Ref<TCueInstance> fInstance{new TCueInstance(&fDispatcher)};
};

// Runs one table of items through the eight figures. They differ in which positions may end the
// item and in where counting starts, so a change to one rule usually shows in a few columns of a
// few rows.
TEST_F(CueableItemTest, EffectivePositionsAndEnds)
{
    struct TCase {
        const char* Name;
        double Duration;
        std::map<TCuePositionType, double> Positions;
        std::vector<TGlobalOption> Options;
        double FadeDuration;
        // Expected figures.
        double PlaybackEnd;
        // The playback end with the start-next point left out of account. With start-next at 180
        // and fade-out at 185, playback ends at 180 but this figure is 185.
        double EndWithoutStartNext;
        // Counted from the later of cue-in and preroll point to the playback end: cue-in 5,
        // preroll 8 and end 100 give 92, not 95.
        double PlaybackDuration;
        // The distance from the cue-in to a later preroll point, 8 - 5 = 3. A preroll point at 2,
        // before that cue-in, gives 0 and not -3.
        double Preroll;
        // Follows the cue-out and not the handover: 195 although the next item starts at 180. The
        // two options that regard start-next or fade-out as the end pull it forward to that point.
        double DisplayEnd;
        // Counted from the cue-in whatever the preroll point says, and held at 0 when the display
        // end lies before the cue-in.
        double DisplayDuration;
        // The fade-out plus the fade length, but no later than the cue-out or the end of the
        // audio: 50 + 2 = 52, cut to 51 by a cue-out at 51. Without a usable fade-out it is the
        // playback end of the item.
        double FadeEnd;
        // From the cue-in to the fade end: with cue-in 5 and a fade from 185 to 187 it is 182,
        // seven seconds more than the playback duration of 175.
        double AudibleDuration;
    };
    // Rows worth tracing: a start-next of -250 in 200 seconds lands before the cue-in at 5, so it
    // is ignored and playback lasts 200 - 5 = 195. A fade end of 58 behind a cue-out of 55 is
    // dropped, and the default length gives 50 + 2 = 52. With cue-in 100 and cue-out 50, playback
    // ignores the cue-out and runs to 200, while the display end stays at 50 with a duration of 0.
    // A duration of 0 means unknown and turns each figure into 0.
    const TCase cases[] = {
        {"nothing set", 200, {}, {}, 0, 200, 200, 200, 0, 200, 200, 200, 200},
        {"cue-out counted from the end", 200, {{ptCueOut, -10}}, {}, 0, 190, 190, 190, 0, 190, 190, 190, 190},
        {"start-next before the start stays set, then falls before the cue-in", 200, {{ptCueIn, 5}, {ptStartNext, -250}}, {}, 0,
         200, 200, 195, 0, 200, 195, 200, 195},
        {"start-next, fade-out and cue-out", 200, {{ptCueIn, 5}, {ptStartNext, 180}, {ptFadeOut, 185}, {ptCueOut, 195}}, {}, 0,
         180, 185, 175, 0, 195, 190, 187, 182},
        {"start-next regarded as the end", 200, {{ptCueIn, 5}, {ptStartNext, 180}, {ptFadeOut, 185}, {ptCueOut, 195}},
         {goStartNextEffectiveEnd}, 0, 180, 185, 175, 0, 180, 175, 187, 182},
        {"fade-out regarded as the end", 200, {{ptCueIn, 5}, {ptFadeOut, 185}}, {goFadeOutEffectiveEnd}, 0,
         185, 185, 180, 0, 185, 180, 187, 182},
        {"a later preroll point counts the time on air from there", 100, {{ptCueIn, 5}, {ptPreroll, 8}}, {}, 0,
         100, 100, 92, 3, 100, 95, 100, 95},
        {"a preroll point before the cue-in gives no preroll", 100, {{ptCueIn, 5}, {ptPreroll, 2}}, {}, 0,
         100, 100, 95, 0, 100, 95, 100, 95},
        {"the item's own fade length", 100, {{ptFadeOut, 50}}, {}, 4, 50, 50, 50, 0, 100, 100, 54, 54},
        {"an explicit fade end, within the cue-out", 100, {{ptFadeOut, 50}, {ptFadeEnd, 54}, {ptCueOut, 55}}, {}, 0,
         50, 50, 50, 0, 55, 55, 54, 54},
        {"a fade end after the cue-out is dropped", 100, {{ptFadeOut, 50}, {ptFadeEnd, 58}, {ptCueOut, 55}}, {}, 0,
         50, 50, 50, 0, 55, 55, 52, 52},
        {"a fade cut by the cue-out", 100, {{ptFadeOut, 50}, {ptCueOut, 51}}, {}, 0, 50, 50, 50, 0, 51, 51, 51, 51},
        {"fade to the cue-out", 100, {{ptFadeOut, 50}, {ptCueOut, 60}}, {goFadeOutToCueOut}, 0, 50, 50, 50, 0, 60, 60, 60, 60},
        {"a fade longer than what is left ends with the audio", 100, {{ptFadeOut, 99}}, {}, 0, 99, 99, 99, 0, 100, 100, 100, 100},
        {"a cue-out before the cue-in is ignored for playback", 200, {{ptCueIn, 100}, {ptCueOut, 50}}, {}, 0,
         200, 200, 100, 0, 50, 0, 200, 100},
        {"a fade-out beyond the duration is ignored", 100, {{ptFadeOut, 150}}, {}, 0, 100, 100, 100, 0, 100, 100, 100, 100},
        {"unknown length", 0, {{ptCueIn, 5}, {ptCueOut, -3}}, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"an anchor and ramps change no end", 100, {{ptAnchor, 30}, {ptRamp1, 12}, {ptRamp2, -5}}, {}, 0,
         100, 100, 100, 0, 100, 100, 100, 100},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Sets each of the three options on or off, because the cases share one instance and an
        // option left on by one case would alter the figures of the next.
        for (TGlobalOption option : {goStartNextEffectiveEnd, goFadeOutEffectiveEnd, goFadeOutToCueOut})
            fInstance->SetOption(option, std::find(c.Options.begin(), c.Options.end(), option) != c.Options.end());
        Ref<TTestCueableItem> item = NewItem(c.Duration, c.Positions);
        // A length of 0 does not mean a fade without length: the item then takes the instance's
        // default of 2 seconds. A length of 4 goes before that default, so a fade-out at 50 ends
        // at 54.
        item->SetFadeDuration(c.FadeDuration);
        const auto check = [](const char* iWhat, double iActual, double iExpected) {
            // The figures are sums and differences of doubles, so they are compared with a
            // tolerance far below the millisecond that positions are kept to.
            EXPECT_NEAR(iActual, iExpected, 1e-9) << iWhat;
        };
        check("playback end", item->GetEffectivePlaybackEnd(), c.PlaybackEnd);
        // The set names the positions to leave out of account, not the ones to use.
        check("end without start-next", item->GetEffectivePlaybackEndEx(TCuePositionTypes{ptStartNext}), c.EndWithoutStartNext);
        check("playback duration", item->GetEffectivePlaybackDuration(), c.PlaybackDuration);
        check("preroll", item->GetEffectivePreroll(), c.Preroll);
        check("display end", item->GetEffectiveDisplayEnd(), c.DisplayEnd);
        check("display duration", item->GetEffectiveDisplayDuration(), c.DisplayDuration);
        check("fade end", item->GetFadeEnd(), c.FadeEnd);
        check("audible duration", item->GetAudibleDuration(), c.AudibleDuration);
    }
}

TEST_F(CueableItemTest, EffectivePositionsCountNegativeValuesFromTheEnd)
{
    // The negative values cover both sides of the start: -30 in 200 seconds is 170, while -250,
    // -500 and -400 point to a time before the audio begins.
    Ref<TTestCueableItem> item = NewItem(200, {{ptCueIn, 5}, {ptRamp1, -30}, {ptStartNext, -250}, {ptFadeOut, -3},
                                               {ptFadeEnd, -500}, {ptCueOut, -10}, {ptHookIn, -400}});
    // Resolves each position on its own against the duration without comparing it with the others;
    // contradictions between positions are still in the result.
    const TCuePositions e = item->GetEffectiveCuePositions();
    EXPECT_EQ(e[ptCueIn], 5);
    EXPECT_EQ(e[ptRamp1], 170);
    EXPECT_EQ(e[ptStartNext], 0.001);  // never 0, which would mean not set
    // Resolved to 197 although the cue-out lies at 190. This step lets that stand; the sanitising
    // below removes it.
    EXPECT_EQ(e[ptFadeOut], 197);
    EXPECT_EQ(e[ptFadeEnd], 0.001);
    EXPECT_EQ(e[ptCueOut], 190);
    // Unlike start-next and fade end, a hook from before the start is not held at 0.001 but
    // becomes 0, thus not set.
    EXPECT_EQ(e[ptHookIn], 0);
    EXPECT_EQ(item->GetEffectiveCuePosition(ptCueOut), 190);
    // Stored values stay as they were set.
    EXPECT_EQ(item->GetCuePosition(ptCueOut), -10);

    // Ignoring a position is as if it were not set.
    EXPECT_NEAR(item->GetEffectivePlaybackEndEx(TCuePositionTypes{ptCueOut}), 197, 1e-9);
    // Without cue-in and start-next, counting starts at 0 and the cue-out at 190 comes before the
    // fade-out at 197, which gives 190 - 0.
    EXPECT_NEAR(item->GetEffectivePlaybackDurationEx(TCuePositionTypes{ptCueIn, ptStartNext}), 190, 1e-9);
    // Without the cue-in, the start-next point counted from before the start hands over at once.
    EXPECT_NEAR(item->GetEffectivePlaybackEndEx(TCuePositionTypes{ptCueIn}), 0.001, 1e-9);

    // Takes positions already resolved, together with the duration, and sets the ones that
    // contradict cue-in or cue-out to 0. The start-next at 0.001 falls to the cue-in at 5; the
    // ramp at 170 lies within 5 to 190 and stays.
    const TCuePositions sanitised = SanitizeCuePositions(e, 200);
    EXPECT_EQ(sanitised[ptStartNext], 0);  // before the cue-in
    EXPECT_EQ(sanitised[ptFadeOut], 0);    // after the cue-out
    EXPECT_EQ(sanitised[ptRamp1], 170);
}

TEST_F(CueableItemTest, PositionsChangeByMoreThanAMillisecondOnly)
{
    Ref<TTestCueableItem> item = NewItem(100, {{ptCueIn, 5}});
    TChangeLog log(*item);
    // Each value is measured against the stored 5 and not against the value offered before it.
    // Differences of 0.0004, 0.0005 and 0.001 are all too small, so nothing is stored and nothing
    // is reported.
    item->SetCuePosition(ptCueIn, 5.0004);
    item->SetCuePosition(ptCueIn, 4.9995);
    item->SetCuePosition(ptCueIn, 4.999);  // exactly a millisecond as typed
    EXPECT_TRUE(log.Changes.empty());
    EXPECT_EQ(item->GetCuePosition(ptCueIn), 5);

    // 0.0016 away from 5, so it is taken, but it is stored rounded to whole milliseconds as 5.002.
    item->SetCuePosition(ptCueIn, 5.0016);
    EXPECT_EQ(item->GetCuePosition(ptCueIn), 5.002);
    // 1.0625 has an exact binary form, so this is a true tie between 1.062 and 1.063 and not a
    // product of rounding on the way in.
    item->SetCuePosition(ptCueOut, -1.0625);  // halves to even
    EXPECT_EQ(item->GetCuePosition(ptCueOut), -1.062);
    ASSERT_EQ(log.Changes.size(), 2u);
    // Compared through the mask, so the test demands the full position bits but allows others
    // beside them.
    EXPECT_EQ(log.All() & cdPIPositionValue, cdPIPositionValue);

    // Values that are no number, and types outside the 17, are refused and change nothing.
    log.Changes.clear();
    EXPECT_THROW(item->SetCuePosition(ptCueIn, std::nan("")), Exception);
    EXPECT_THROW(item->SetCuePosition(ptCueIn, INFINITY), Exception);
    // The valid types run from 0 to 16, so 17 and -1 are the nearest values outside on either
    // side.
    EXPECT_THROW(item->SetCuePosition(static_cast<TCuePositionType>(17), 1), Exception);
    EXPECT_THROW(item->GetCuePosition(static_cast<TCuePositionType>(-1)), Exception);
    EXPECT_EQ(item->GetCuePosition(ptCueIn), 5.002);
    EXPECT_TRUE(log.Changes.empty());

    item->SetTempo(1.5);
    // The same tempo again is no change and adds no entry; the two entries expected below come
    // from the first tempo and the pitch.
    item->SetTempo(1.5);
    item->SetPitch(-2);
    ASSERT_EQ(log.Changes.size(), 2u);
    // Compared without a mask: a change of tempo must not carry the bits of anything else.
    EXPECT_EQ(log.Changes[0], cdPITempo);
    EXPECT_EQ(log.Changes[1], cdPIPitch);
    EXPECT_TRUE(item->IsCueable());
    EXPECT_TRUE(item->GetCapabilities().Contains(picCueable));
    EXPECT_TRUE(item->GetCapabilities().Contains(picPlayable));
}

TEST_F(CueableItemTest, MarkersAndEnvelopeReportTheirChangesOnTheItem)
{
    Ref<TTestCueableItem> item = NewItem(100);
    TChangeLog log(*item);

    Ref<TTrackCueDataItem> marker = Create<TTrackCueDataItem>(fInstance.get(), 20.0);
    // The marker goes into the list the item hands out, and the item itself reports the change;
    // nobody has to tell it.
    item->GetCueData()->Add(static_cast<ICueDataItem*>(marker.get()));
    ASSERT_FALSE(log.Changes.empty());
    EXPECT_EQ(log.All() & cdPICueData, cdPICueData);

    log.Changes.clear();
    Ref<IEnvelope> envelope = item->GetVolumeEnvelope();
    envelope->AddPoint(10, -6, QStringLiteral("rule"));
    // Exactly one entry, and already there when AddPoint returns: adding a point reports directly,
    // unlike moving one, which is waited for further down.
    ASSERT_EQ(log.Changes.size(), 1u);
    EXPECT_EQ(log.Changes[0], cdPIVolumeEnvelope);

    // A point that moves reaches the item through the envelope's own queue.
    log.Changes.clear();
    envelope->GetItem(0)->SetPosition(12);
    ASSERT_TRUE(WaitUntil([&] {
        // The callback runs under the object's lock, so holding the item's read lock here puts the
        // look at the log before or after a whole callback, never in the middle of one.
        TReadScope read(*item);
        return (log.All() & cdPIVolumeEnvelope) != 0;
    }));

    // The snapshot envelope is the item's own business.
    log.Changes.clear();
    item->GetSnapshotVolumeEnvelope()->AddPoint(1, -1, QString());
    EXPECT_TRUE(log.Changes.empty());

    // The effective envelope is a copy for a player.
    Ref<IEnvelope> copy = item->GetEffectiveVolumeEnvelope();
    // Goes to the copy alone: the copy then has two points while the item's envelope, still held
    // from above, has one.
    copy->AddPoint(50, -200, QString());
    EXPECT_EQ(envelope->GetCount(), 1);
    EXPECT_EQ(copy->GetCount(), 2);
    // Two calls give the same object, so whoever holds the cue data works on the item's own list
    // and not on a passing copy.
    EXPECT_EQ(item->GetCueData().get(), item->GetCueData().get());
}

TEST_F(CueableItemTest, PartsFollowTheItemOntoItsOwnersLock)
{
    Ref<TTestCueableItem> item = NewItem(100);
    Ref<IMutex> playlistLock = NewMutex();
    // From here on the item uses the mutex of its owner in place of its own; the parts fetched
    // below have to follow it there.
    item->SetSharedLock(playlistLock);
    Ref<IEnvelope> envelope = item->GetVolumeEnvelope();
    Ref<ICueData> cueData = item->GetCueData();

    // While another thread holds the owner's lock, neither the item nor its parts can be changed.
    std::atomic<int> stage{0};
    // Stage 1 says that the lock is held, stage 2 that it may be released. Locking and unlocking
    // both happen in this thread, because a mutex belongs to the thread that locked it.
    std::thread holder([&] {
        playlistLock->Lock();
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        playlistLock->Unlock();
    });
    // Without this wait the attempts below could run before the other thread has the lock, and
    // would succeed.
    while (stage.load() != 1)
        std::this_thread::yield();
    // EXPECT and not ASSERT while the thread runs: an early return would destroy a std::thread
    // that is still joinable, which ends the process.
    EXPECT_FALSE(envelope->BeginUpdateWithTimeout(20));
    EXPECT_FALSE(cueData->BeginUpdateWithTimeout(20));
    EXPECT_FALSE(item->GetSnapshotVolumeEnvelope()->BeginUpdateWithTimeout(20));
    // Has to come before the join, since the holder leaves its loop only on stage 2 and the join
    // would otherwise never return.
    stage = 2;
    holder.join();
    // The same call succeeds once the owner's lock is free, which shows that the failures above
    // came from the lock. EndUpdate must balance each successful begin.
    ASSERT_TRUE(envelope->BeginUpdateWithTimeout(1000));
    envelope->EndUpdate();
}

TEST_F(CueableItemTest, PartsHeldBeyondTheItemStayUsable)
{
    // Both references live outside the block, so they still hold the parts when the block's
    // reference to the item is gone.
    Ref<ICueData> cueData;
    Ref<IEnvelope> envelope;
    {
        Ref<TTestCueableItem> item = NewItem(100);
        cueData = item->GetCueData();
        envelope = item->GetVolumeEnvelope();
        envelope->AddPoint(5, -6, QString());  // a point on the item's lock
    }
    // The point and the envelope take a lock of their own now, never the item's.
    envelope->GetItem(0)->SetValue(-9);
    envelope->AddPoint(1, -3, QString());
    cueData->Add(static_cast<ICueDataItem*>(Create<TTrackCueDataItem>(fInstance.get(), 2.0).get()));
    // Index 0 is still the point at 5 after one at 1 was added, so adding does not put the points
    // in order of position.
    EXPECT_EQ(envelope->GetItem(0)->GetValue(), -9);
    // Both sides of the merge are the same envelope, so its two points count twice. The call also
    // has to cope with meeting one lock from both sides.
    EXPECT_EQ(envelope->Merge(envelope.get(), 10)->GetCount(), 4);
    EXPECT_EQ(cueData->GetCount(), 1);
}

TEST_F(CueableItemTest, SnapshotsKeepPositionsAndEnvelope)
{
    Ref<TTestCueableItem> item = NewItem(200, {{ptCueIn, 5}, {ptCueOut, 190}});
    // The tag lets the test remove this one point later without knowing its index.
    item->GetVolumeEnvelope()->AddPoint(180, -6, QStringLiteral("AutoMix"));
    item->CreateSnapshot(false);
    EXPECT_TRUE(item->HasSnapshot());
    EXPECT_EQ(item->GetSnapshotCuePosition(ptCueOut), 190);
    EXPECT_EQ(item->GetSnapshotVolumeEnvelope()->GetCount(), 1);

    // Position and envelope are both changed after the snapshot, so the revert has something to
    // undo in each.
    item->SetCuePosition(ptCueOut, 170);
    item->GetVolumeEnvelope()->RemoveByTag(QStringLiteral("AutoMix"));
    item->GetVolumeEnvelope()->AddPoint(160, -200, QStringLiteral("AutoMix"));
    // Attached after the edits, so what it records comes from the revert alone.
    TChangeLog log(*item);
    item->RevertSnapshot();
    // A revert uses the snapshot up; reverting a second time needs a new one, which is why another
    // is created below.
    EXPECT_FALSE(item->HasSnapshot());
    EXPECT_EQ(item->GetCuePosition(ptCueOut), 190);
    EXPECT_EQ(item->GetEffectivePlaybackEnd(), 190);
    ASSERT_EQ(item->GetVolumeEnvelope()->GetCount(), 1);
    EXPECT_EQ(item->GetVolumeEnvelope()->GetItem(0)->GetPosition(), 180);
    EXPECT_EQ(log.All() & cdPIPositionValue, cdPIPositionValue);  // the timing pass must run again

    // A point moved in place after the snapshot was taken comes back too.
    item->CreateSnapshot(false);
    item->GetVolumeEnvelope()->GetItem(0)->SetValue(-1);
    // The snapshot holds copies of the points. If it shared them with the live envelope, the -1
    // set in place would appear here and the old value would be lost.
    EXPECT_EQ(item->GetSnapshotVolumeEnvelope()->GetItem(0)->GetValue(), -6);
    item->RevertSnapshot();
    EXPECT_EQ(item->GetVolumeEnvelope()->GetItem(0)->GetValue(), -6);

    item->CreateSnapshot(false);
    item->DeleteSnapshot();
    // Without a snapshot its positions read as 0 and its envelope is empty but still there, so
    // callers need no check for null.
    EXPECT_EQ(item->GetSnapshotCuePosition(ptCueOut), 0);
    EXPECT_EQ(item->GetSnapshotVolumeEnvelope()->GetCount(), 0);
    EXPECT_EQ(item->GetCuePosition(ptCueOut), 190);
}

TEST_F(CueableItemTest, StoredFormsMatchTheFixturesByteForByte)
{
    // The fade-out is negative on purpose: the stored form has to keep -3 and not the effective
    // 242.5.
    Ref<TTestCueableItem> item = NewItem(245.5, {{ptCueIn, 5}, {ptFadeOut, -3}, {ptRamp1, 12.25}});
    {
        TUpdateScope update(*item);
        item->SetTitle(QStringLiteral("Song A"));
        item->SetArtist(QStringLiteral("Band"));
        item->SetTempo(1.5);
        item->GetVolumeEnvelope()->AddPoint(240, -6, QStringLiteral("AutoMix"));
        Ref<TTrackCueDataItem> marker = Create<TTrackCueDataItem>(fInstance.get(), 62.5);
        marker->SetTitle(QStringLiteral("Second Song"));
        marker->SetArtist(QStringLiteral("Other Band"));
        item->GetCueData()->Add(static_cast<ICueDataItem*>(marker.get()));
        // Taken after the envelope point and before the cue-in moves to 6, so the stored text
        // holds two different cue-ins: 5 in the snapshot and 6 in the item.
        item->CreateSnapshot(false);
        item->SetCuePosition(ptCueIn, 6);
    }

    const QString xml = item->GetXML(true);
    EXPECT_EQ(xml, ReadFixture("cueable_item.xml")) << xml.toStdString();
    const QString json = item->Save(0)->AsJSon(true, false);
    EXPECT_EQ(json, ReadFixture("cueable_item.json")) << json.toStdString();

    // Both read back to the same item, and write the same text again.
    Ref<TTestCueableItem> fromXML = NewItem();
    fromXML->LoadFromXML(CreateXMLDocFromXML(ReadFixture("cueable_item.xml"))->GetDocumentElement().get());
    // Writing again after reading catches what a comparison of single fields would miss, such as
    // an element that is read but lost on the way out.
    EXPECT_EQ(fromXML->GetXML(true), xml);
    EXPECT_EQ(fromXML->GetCuePosition(ptFadeOut), -3);
    EXPECT_EQ(fromXML->GetSnapshotCuePosition(ptCueIn), 5);
    Ref<TTestCueableItem> fromJSON = NewItem();
    fromJSON->Load(JSONToPersistentStorage(ReadFixture("cueable_item.json")).get());
    EXPECT_EQ(fromJSON->Save(0)->AsJSon(true, false), json);
    EXPECT_TRUE(fromJSON->Equals(item.get(), 0));

    // Filters leave the hand-written elements out.
    const QString filtered = item->GetFilteredXML(pidCueMarkers | pidSnapshot);
    // The opening bracket matters: it keeps this search from hitting the snapshot's element, whose
    // name ends in the same word and which is looked for separately.
    EXPECT_FALSE(filtered.contains(QStringLiteral("<Markers"))) << filtered.toStdString();
    EXPECT_FALSE(filtered.contains(QStringLiteral("SnapshotMarkers"))) << filtered.toStdString();
    // The filter covers the positions, not the track marker in the cue data, so that element has
    // to stay.
    EXPECT_TRUE(filtered.contains(QStringLiteral("<CueData"))) << filtered.toStdString();
}

TEST_F(CueableItemTest, ReadsTheOlderFormsOfPositions)
{
    struct TCase {
        const char* Name;
        const char* Children;
        // A type that is not listed is expected to be 0, so a position that is wrongly read shows
        // up as well.
        std::map<TCuePositionType, double> Expected;
    };
    // Times come in three forms. 1:02.500 is 62.5 seconds but gives way to the later 0:03.250, so
    // 3.25 remains; 1200000000 units of 100 ns are 120 seconds; plain 180.5 is seconds. A text
    // that is no time leaves its position unset without stopping the rest, and a key in the wrong
    // case, such as cueIn, is passed over.
    const TCase cases[] = {
        {"one element per position", "<CueIn><Value>1.5</Value></CueIn><Ramp><Value>12</Value></Ramp>",
         {{ptCueIn, 1.5}, {ptRamp1, 12}}},
        {"the last value counts", "<CueOut><Value>1:02.500</Value><Value>0:03.250</Value></CueOut>", {{ptCueOut, 3.25}}},
        {"markers inside the cue data",
         "<CueData><CueDataItem Class=\"Marker\" Type=\"FadeOut\" Position=\"180.5\"/>"
         "<CueDataItem Class=\"Track\" Position=\"20.000\"><Title>kept</Title></CueDataItem></CueData>",
         {{ptFadeOut, 180.5}}},
        {"keys match exactly", "<Markers><Marker Type=\"cueIn\" Position=\"5\"/><Marker Type=\"Nonsense\" Position=\"5\"/></Markers>", {}},
        {"any child name, time texts and 100-ns units",
         "<Markers><M Type=\"CueIn\" Position=\"0:05.000\"/><Marker Type=\"CueOut\" Position=\"1200000000\"/>"
         "<Marker Type=\"Anchor\" Position=\"junk\"/></Markers>",
         {{ptCueIn, 5}, {ptCueOut, 120}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The hook at 7 is in none of the texts and has to be 0 afterwards: loading replaces the
        // positions and does not merge into them.
        Ref<TTestCueableItem> item = NewItem(300, {{ptHookIn, 7}});
        const QString text = QStringLiteral("<PlaylistItem Class=\"TestCueable\">%1</PlaylistItem>").arg(QString::fromUtf8(c.Children));
        item->LoadFromXML(CreateXMLDocFromXML(text)->GetDocumentElement().get());
        for (int i = 0; i < CuePositionCount; ++i) {
            const auto type = static_cast<TCuePositionType>(i);
            const auto found = c.Expected.find(type);
            EXPECT_EQ(item->GetCuePosition(type), found == c.Expected.end() ? 0.0 : found->second) << "type " << i;
        }
    }

    Ref<TTestCueableItem> item = NewItem();
    item->LoadFromXML(CreateXMLDocFromXML(QStringLiteral(
        "<PlaylistItem Class=\"TestCueable\"><CueData><CueDataItem Class=\"Marker\" Type=\"CueIn\" Position=\"1\"/>"
        "<CueDataItem Class=\"Track\" Position=\"20.000\"><Title>kept</Title></CueDataItem></CueData></PlaylistItem>"))
                          ->GetDocumentElement().get());
    // Of the two entries one remains: the old marker entry becomes a position and leaves the list,
    // the track entry stays. ASSERT, because the next line reads index 0.
    ASSERT_EQ(item->GetCueData()->GetCount(), 1);
    EXPECT_EQ(QueryRef<ITrackCueDataItem>(item->GetCueData()->GetItem(0))->GetTitle(), QStringLiteral("kept"));

    // JSON: members named by the keys; anything but an object reads as nothing set.
    item->Load(JSONToPersistentStorage(QStringLiteral(R"({"Markers":{"CueIn":2.5,"cueOut":9},"SnapshotMarkers":[1,2]})")).get());
    EXPECT_EQ(item->GetCuePosition(ptCueIn), 2.5);
    // The key cueOut differs in case from the right one and is ignored in JSON as in XML.
    EXPECT_EQ(item->GetCuePosition(ptCueOut), 0);
    EXPECT_EQ(item->GetSnapshotCuePosition(ptCueIn), 0);
}

TEST_F(CueableItemTest, AssignAndCloneCarryEverything)
{
    Ref<TTestCueableItem> source = NewItem(100, {{ptCueIn, 3}, {ptStartNext, -8}});
    source->SetPitch(0.5);
    source->GetVolumeEnvelope()->AddPoint(90, -10, QString());
    source->GetCueData()->Add(static_cast<ICueDataItem*>(Create<TTrackCueDataItem>(fInstance.get(), 30.0).get()));
    // Taken while the cue-in is 3; the move to 4 afterwards lets the copy show whether it mixed up
    // the snapshot and the live position.
    source->CreateSnapshot(false);
    source->SetCuePosition(ptCueIn, 4);

    Ref<TTestCueableItem> copy = QueryRef<TTestCueableItem>(source->Clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetCuePosition(ptCueIn), 4);
    // The negative value is copied as stored and not resolved against the duration of 100.
    EXPECT_EQ(copy->GetCuePosition(ptStartNext), -8);
    EXPECT_EQ(copy->GetSnapshotCuePosition(ptCueIn), 3);
    EXPECT_EQ(copy->GetPitch(), 0.5);
    EXPECT_EQ(copy->GetVolumeEnvelope()->GetCount(), 1);
    EXPECT_EQ(copy->GetCueData()->GetCount(), 1);
    EXPECT_TRUE(copy->Equals(source.get(), 0));
    // The copy's parts are its own.
    copy->GetVolumeEnvelope()->AddPoint(1, -1, QString());
    // If the clone shared the envelope, the point just added to it would be counted here too.
    EXPECT_EQ(source->GetVolumeEnvelope()->GetCount(), 1);
    EXPECT_NE(copy->GetCueData().get(), source->GetCueData().get());
}

TEST_F(CueableItemTest, ReadersSeeConsistentFiguresWhileWritersChangeThem)
{
    Ref<TTestCueableItem> item = NewItem(200, {{ptCueIn, 10}, {ptCueOut, 150}});
    std::atomic<bool> stop{false};
    // The reader counts and the test thread judges after the join, so a failure gives one figure
    // instead of a message for each pass.
    std::atomic<int> inconsistent{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // Cue-in and cue-out move together in one update: a reader sees both or neither.
            const double duration = item->GetEffectivePlaybackDuration();
            // The writer switches between 150 - 10 = 140 and 120 - 20 = 100. A reader that caught
            // half an update would get 150 - 20 = 130 or 120 - 10 = 110. Whole numbers are exact
            // in doubles, so a plain comparison will do.
            if (duration != 140 && duration != 100)
                ++inconsistent;
            // The results are not looked at; these calls are here to walk and copy the envelope
            // while the other thread adds and removes points.
            item->GetVolumeEnvelope()->GetValueAtPosition(50, 200);
            item->GetEffectiveVolumeEnvelope();
        }
    });
    for (int i = 0; i < 300; ++i) {
        {
            // The scope makes one update of the two setters. Without it each would be an update of
            // its own, and a reader could see the state between them.
            TUpdateScope update(*item);
            item->SetCuePosition(ptCueIn, i % 2 ? 10 : 20);
            item->SetCuePosition(ptCueOut, i % 2 ? 150 : 120);
        }
        item->GetVolumeEnvelope()->AddPoint(i * 0.5, -1, QStringLiteral("w"));
        // Clears the tagged points after every fiftieth addition, so the envelope holds no more
        // than 50 and removal too runs against the reader.
        if (i % 50 == 49)
            item->GetVolumeEnvelope()->RemoveByTag(QStringLiteral("w"));
    }
    // Has to be set before the join, since the reader loops until it sees it.
    stop = true;
    reader.join();
    EXPECT_EQ(inconsistent.load(), 0);
}

}  // namespace
