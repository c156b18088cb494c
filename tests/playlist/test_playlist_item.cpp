// The item base at work: a new item, setters and their change details, the duration tolerance,
// capabilities and their fixed failures, the error check, dynamic content, variable expansion
// through sub-items, snapshots, the attribute list and its lock, the walk.
#include "playlist/item/playable_playlist_item.h"

#include "classes/envelope/envelope.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/mutex.h"
#include "classes/xml/strings.h"

#include "../classes/test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QSet>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// An audio source whose length the test decides; everything an item does not read of it is
// inert.
class TFakeSource final : public TUpdateObject, public virtual IAudioSource {
    SENDALON_CLASS(TFakeSource, TUpdateObject)
public:
    // Length and cueability are fixed when the source is made; a later SetSource on the item does
    // not reach sources already built.
    TFakeSource(IInstanceData* iInstance, double iDuration, bool iCueable)
        : TUpdateObject(iInstance), fDuration(iDuration), fCueable(iCueable)
    {
    }
    // Returned as given. Rounding to milliseconds is the item's work and is checked there.
    double GetDuration() override { return fDuration; }
    // Decides whether the error check believes the length: a source that is not cueable leaves the
    // item's duration as it was.
    bool IsCueable() override { return fCueable; }

    void Attach(IAudioSink*) override {}
    void Detach() override {}
    Ref<IPlaylistItem> GetItem() override { return {}; }
    std::uint8_t GetRegion() override { return 0; }
    void SetRegion(std::uint8_t) override {}
    TAudioSourceCapabilities GetCapabilities() override { return {}; }
    TAudioSourceOptions GetOptions() override { return {}; }
    void SetOptions(const TAudioSourceOptions&) override {}
    float GetAmplification() override { return 0; }
    void SetAmplification(float) override {}
    float GetVolume() override { return 0; }
    void SetVolume(float) override {}
    double GetPreroll() override { return 0; }
    void SetPreroll(double) override {}
    double GetNextItemPreroll() override { return 0; }
    void SetNextItemPreroll(double) override {}
    bool GetIsPlaying() override { return false; }
    void Start() override {}
    void Pause() override {}
    void Stop() override {}
    void FadeOut(double) override {}
    void Reset() override {}
    void ChangeDevice(IPlaybackDevice*) override {}
    void SetCueData(ICueData*) override {}
    double GetPosition() override { return 0; }
    void SetPosition(double) override {}
    float GetPitch() override { return 0; }
    void SetPitch(float) override {}
    float GetTempo() override { return 0; }
    void SetTempo(float) override {}
    void SetVolumeEnvelope(IEnvelope*) override {}
    Ref<ILevelInfo> GetLevelInfo() override { return {}; }
    QString GetDynamicTitle() override { return {}; }
    bool IsGrowing() override { return false; }
    void CueModeOn(double) override {}
    void CueModeOff() override {}

protected:
    // Sources are released through references, never deleted directly.
    ~TFakeSource() override = default;

private:
    double fDuration;
    bool fCueable;
};

// An item without audio that may hold sub-items, as containers do, and counts its expansions.
class TBoxItem : public TPlaylistItem {
    SENDALON_CLASS(TBoxItem, TPlaylistItem)
public:
    // A new box takes its title from the description and its category from the attribute. A class
    // without that attribute, like TToneItem, falls back to picOther.
    static void DeclareClass(TClassDecl& c) { c.ID("Dummy").Description("Dummy").Add<ItemCategoryAttribute>(SendalonTypes::picDummy); }
    using TPlaylistItem::TPlaylistItem;

    // Holds a reference to the sub-item. The box sends no change notification for it.
    void AddSubItem(Ref<IPlaylistItem> iItem) { fSubItems.push_back(std::move(iItem)); }
    int Expansions() const { return fExpansions; }
    void SetExpansionChanges(bool iValue) { fExpansionChanges = iValue; }

protected:
    // Visits the sub-items alone; the item's own turn before and after them is not taken here. The
    // last argument makes each sub-item part of the walk, where false would skip it and visit just
    // what lies below.
    void DoTraverse(const TItemCallback& iBefore, const TItemCallback& iAfter, const TSetOfByte& iRegions) override
    {
        for (const Ref<IPlaylistItem>& item : fSubItems)
            item->TraverseEx(iBefore, iAfter, iRegions, true);
    }
    // Counts each call, so a test can see how often the walk reached this item.
    void DoExpandVariables(bool& ioChanged, TDateTime) override
    {
        ++fExpansions;
        // Raises the flag and never lowers it. One flag runs through the whole tree, and writing
        // false would lose a change that an earlier item reported.
        if (fExpansionChanges)
            ioChanged = true;
    }

private:
    std::vector<Ref<IPlaylistItem>> fSubItems;
    int fExpansions = 0;
    bool fExpansionChanges = false;
};

// A playable item whose source the test decides; it can pose as a file item.
class TToneItem : public TPlayablePlaylistItem {
    SENDALON_CLASS(TToneItem, TPlayablePlaylistItem)
public:
    // The ID and the description differ here, which shows that a new item's title is the
    // description.
    static void DeclareClass(TClassDecl& c) { c.ID("InfiniteSilence").Description("Silence (infinite)"); }
    using TPlayablePlaylistItem::TPlayablePlaylistItem;

    // Empty: building fails with iError.
    void SetSource(std::optional<std::pair<double, bool>> iSource, QString iError = {})
    {
        // Both parts are replaced together, so an error text from an earlier call does not survive
        // into a later one.
        fSource = iSource;
        fError = std::move(iError);
    }
    void SetIsFile(bool iValue) { fIsFile = iValue; }
    // The update of dynamic content selects its items by this answer and passes over those that
    // say false.
    bool IsFile() override { return fIsFile; }
    int Builds() const { return fBuilds; }

    // Counts before it can fail, so that Builds also shows attempts that ended in an error.
    Ref<IAudioSource> BuildSource(TAudioPurpose) override
    {
        ++fBuilds;
        // The text given to SetSource travels in the exception and comes out as the result of
        // ErrorCheck.
        if (!fSource)
            throw Exception(fError);
        // A new source for each call, made from the values that hold at this moment.
        return Create<TFakeSource>(Instance(), fSource->first, fSource->second);
    }

private:
    std::optional<std::pair<double, bool>> fSource;
    QString fError;
    bool fIsFile = false;
    int fBuilds = 0;
};

// Whether another thread can take iLock right now.
bool OtherThreadGetsLock(IMutex& iLock)
{
    // The lock is tried from a second thread because trying it on the calling thread would not
    // answer the question: a recursive mutex lets its own holder in again.
    bool taken = false;
    std::thread other([&] {
        // Takes the lock without waiting. If it was free, the same thread gives it back at once,
        // so the probe leaves the lock as it found it.
        taken = iLock.TryLock();
        if (taken)
            iLock.Unlock();
    });
    // Must come before the result is read: the join makes the other thread's write visible here
    // and keeps the captured references valid for as long as that thread runs.
    other.join();
    return taken;
}

// Notes, while its audio is being built, whether the list's lock is free for other threads.
class TProbingTone : public TToneItem {
    SENDALON_CLASS(TProbingTone, TToneItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("ProbingTone"); }
    // Keeps bare pointers to a mutex and a flag of the test, both of which must outlive the last
    // BuildSource call.
    TProbingTone(IInstanceData* iInstance, IMutex* iLock, bool* oFree) : TToneItem(iInstance), fLock(iLock), fFree(oFree) {}
    // The probe runs in the middle of opening the audio, on the thread that does the check. If
    // that thread held the list's lock, the helper thread could not get it.
    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override
    {
        *fFree = OtherThreadGetsLock(*fLock);
        // Goes on like a plain tone, so the duration and the count behave as in the other tests.
        return TToneItem::BuildSource(iPurpose);
    }

private:
    IMutex* fLock;
    bool* fFree;
};

class PlaylistItemTest : public ::testing::Test {
protected:
    // Attached before any item is made, so the items work with an instance that has its
    // dispatcher.
    PlaylistItemTest() { fInstance->SetMessageDispatcher(&fDispatcher); }

    Ref<TBoxItem> NewBox() { return Create<TBoxItem>(fInstance.get()); }
    Ref<TToneItem> NewTone() { return Create<TToneItem>(fInstance.get()); }

    // The change details of every change notification of iItem, in order.
    std::shared_ptr<std::vector<std::uint32_t>> Record(IUpdateObject& iItem)
    {
        // Shared between the caller and the callback. The callback stays with the item and may be
        // called after the caller's variable is gone.
        auto changes = std::make_shared<std::vector<std::uint32_t>>();
        // The entries can be read right after a setter returns; the tests rely on that and never
        // wait for a message.
        iItem.SetOnSyncChange([changes](TUpdateObject*, TObjectID, TMessageType iType, std::uint32_t iChanges) {
            EXPECT_EQ(iType, MSG_PLAYLISTITEM_CHANGE);
            // One entry per notification, so the size gives how often and the values give what was
            // reported.
            changes->push_back(iChanges);
        });
        return changes;
    }

    // Has to stand before the instance, which points to it, so that it is destroyed after it.
    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInstance{new TTestInstance()};
};

// A box first, then a tone for the fields that need audio.
TEST_F(PlaylistItemTest, ANewItemStartsPlain)
{
    Ref<TBoxItem> item = NewBox();
    EXPECT_EQ(item->GetTitle(), u"Dummy"_s);
    EXPECT_EQ(item->GetItemType(), SendalonTypes::pitUnknown);
    EXPECT_EQ(item->GetTiming(), SendalonTypes::timNormal);
    EXPECT_EQ(item->GetColor(), clDefault);
    EXPECT_TRUE(item->GetOptions().IsEmpty());
    // Start and stop actions follow the same rules, so one loop checks both.
    for (const Ref<IActionList>& actions : {item->GetStartActions(), item->GetStopActions()}) {
        // The cast checks the concrete list class behind the interface. The assertion after it
        // guards the use of the pointer.
        auto* list = dynamic_cast<TItemActionList*>(actions.get());
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetCount(), 0);
        EXPECT_NO_THROW(actions->Execute(0, 0));  // nothing to run
    }
    // Two separate lists, or an action added for the start would run at the stop as well. Each is
    // the same object on every call, so what a caller adds to it stays.
    EXPECT_NE(item->GetStartActions().get(), item->GetStopActions().get());
    EXPECT_EQ(item->GetStartActions().get(), item->GetStartActions().get());
    EXPECT_EQ(item->GetAttributes()->GetCount(), 0);
    EXPECT_EQ(item->GetItemCategory(), SendalonTypes::picDummy);
    EXPECT_EQ(item->GetSummary(), u"Dummy (Dummy)"_s);
    EXPECT_FALSE(item->IsEmpty());
    EXPECT_TRUE(item->ConsistencyCheck()->GetCount() == 0);

    Ref<TToneItem> tone = NewTone();
    EXPECT_EQ(tone->GetTitle(), u"Silence (infinite)"_s);
    EXPECT_EQ(tone->GetItemCategory(), SendalonTypes::picOther);  // declares none
    // A playable item answers the next three with zero, where a box raises an error for the first
    // two.
    EXPECT_EQ(tone->GetFadeDuration(), 0);
    EXPECT_EQ(tone->GetAmplification(), 0);
    EXPECT_EQ(tone->GetPadding(), 0);
}

// The tolerance keeps tiny measuring differences from marking an item, and with it its list, as
// changed.
TEST_F(PlaylistItemTest, DurationChangesOfAMillisecondOrLessAreNoChanges)
{
    Ref<TBoxItem> item = NewBox();
    item->SetDuration(180);
    // Recording starts after the first duration is set, so that change is not in the record.
    auto changes = Record(*item);
    // 0.4 ms above and, on the next line, 1 ms below 180: both lie within the tolerance, so the
    // old value stays and nothing is reported.
    item->SetDuration(180.0004);
    item->SetDuration(179.999);
    EXPECT_EQ(item->GetDuration(), 180);
    EXPECT_TRUE(changes->empty());

    // 1.6 ms away and therefore a change. The value is stored in whole milliseconds: 180.0016
    // becomes 180.002.
    item->SetDuration(180.0016);
    EXPECT_DOUBLE_EQ(item->GetDuration(), 180.002);
    ASSERT_EQ(changes->size(), 1u);
    EXPECT_EQ(changes->at(0), cdPIDuration);
}

// The listeners decide by the detail what to refresh, so the test fixes the detail of each setter
// and not just that something was sent.
TEST_F(PlaylistItemTest, EachSetterReportsItsChangeDetailOnceAndOnlyForANewValue)
{
    using TSetter = std::function<void(TToneItem&)>;
    struct TCase {
        const char* Name;
        // Takes the concrete class, because fade, amplification and padding cannot be set on an
        // item without audio.
        TSetter Set;
        std::uint32_t Detail;
    };
    // Each value must differ from what a new tone has, or the first call would already be no
    // change. Most plain fields share cdPIItemData, while comment, color, icon and type have
    // details of their own. The two icon setters share one. The last three setters report all
    // details at once.
    const TCase cases[] = {
        {"Title", [](TToneItem& i) { i.SetTitle(u"T"_s); }, cdPIItemData},
        {"Artist", [](TToneItem& i) { i.SetArtist(u"A"_s); }, cdPIItemData},
        {"EndType", [](TToneItem& i) { i.SetEndType(u"Fade"_s); }, cdPIItemData},
        {"Database", [](TToneItem& i) { i.SetDatabase(u"Main"_s); }, cdPIItemData},
        {"DatabaseID", [](TToneItem& i) { i.SetDatabaseID(u"1"_s); }, cdPIItemData},
        {"ExternalID", [](TToneItem& i) { i.SetExternalID(u"X"_s); }, cdPIItemData},
        {"Options", [](TToneItem& i) { i.SetOptions({SendalonTypes::pioLinked}); }, cdPIItemData},
        {"Timing", [](TToneItem& i) { i.SetTiming(SendalonTypes::timBacktimed); }, cdPIItemData},
        {"FadeDuration", [](TToneItem& i) { i.SetFadeDuration(3); }, cdPIItemData},
        {"Amplification", [](TToneItem& i) { i.SetAmplification(-6); }, cdPIItemData},
        {"Padding", [](TToneItem& i) { i.SetPadding(1.5); }, cdPIPositionValue},
        {"Comment", [](TToneItem& i) { i.SetComment(u"C"_s); }, cdPIComment},
        {"Color", [](TToneItem& i) { i.SetColor(RGBToColor(1, 2, 3)); }, cdPIColor},
        {"IconFilename", [](TToneItem& i) { i.SetIconFilename(u"a.png"_s); }, cdPIIcon},
        {"IconData", [](TToneItem& i) { i.SetIconData(QByteArray("x")); }, cdPIIcon},
        {"ItemType", [](TToneItem& i) { i.SetItemType(SendalonTypes::pitJingle); }, cdPIItemType},
        {"Customized", [](TToneItem& i) { i.SetCustomized(true); }, cdPIOther},
        {"FixTime", [](TToneItem& i) { i.SetFixTime(0.5); }, AllPlaylistItemChangedDetails},
        {"FixTimeFrame", [](TToneItem& i) { i.SetFixTimeFrame(30); }, AllPlaylistItemChangedDetails},
        {"AutoMixLocked", [](TToneItem& i) { i.SetAutoMixLocked(true); }, AllPlaylistItemChangedDetails},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new item per row: the field still has its starting value, and the record holds nothing
        // from another setter.
        Ref<TToneItem> item = NewTone();
        auto changes = Record(*item);
        // The first call must report and the second must not, so the record ends with exactly one
        // entry.
        c.Set(*item);
        c.Set(*item);  // the same value again is no change
        ASSERT_EQ(changes->size(), 1u);
        EXPECT_EQ(changes->at(0), c.Detail);
    }
}

// A box has no audio and a tone has audio but no cue positions, so each shows one level of missing
// capability.
TEST_F(PlaylistItemTest, OperationsOfMissingCapabilitiesRaiseTheirFixedTexts)
{
    Ref<TBoxItem> box = NewBox();
    Ref<TToneItem> tone = NewTone();
    EXPECT_FALSE(box->IsPlayable());
    EXPECT_FALSE(box->IsCueable());
    EXPECT_TRUE(tone->IsPlayable());
    EXPECT_FALSE(tone->IsCueable());
    EXPECT_FALSE(box->IsFile());
    // Asking a non-file item for its file side gives null and raises nothing, so callers have to
    // check the result.
    EXPECT_EQ(box->AsFile(), nullptr);

    // Turns a call into its error text so that the checks stay one line each. Errors of other
    // types pass through and fail the test.
    auto message = [](const std::function<void()>& iCall) -> QString {
        try {
            iCall();
        } catch (const EPlaylistItemError& error) {
            return error.Message();
        }
        // A text that no item raises: a call that unexpectedly succeeds shows up clearly in the
        // comparison.
        return u"(no failure)"_s;
    };
    const QString notPlayable = u"Item is not playable"_s;
    const QString notCueable = u"Item is not cueable"_s;
    // Reading fails like writing here. Callers have to ask IsPlayable before they read a fade or
    // an amplification.
    EXPECT_EQ(message([&] { box->GetFadeDuration(); }), notPlayable);
    EXPECT_EQ(message([&] { box->SetFadeDuration(1); }), notPlayable);
    EXPECT_EQ(message([&] { box->GetAmplification(); }), notPlayable);
    EXPECT_EQ(message([&] { box->SetAmplification(1); }), notPlayable);
    EXPECT_EQ(message([&] { box->SetPadding(1); }), notPlayable);
    EXPECT_EQ(message([&] { box->BuildSource(SendalonTypes::apOnAir); }), notPlayable);
    // Padding is the exception among the readers: an item without audio answers 0, although
    // setting it fails. The snapshot padding and the effective preroll answer 0 as well.
    EXPECT_EQ(box->GetPadding(), 0);
    EXPECT_EQ(box->GetSnapshotPadding(), 0);
    EXPECT_EQ(box->GetEffectivePreroll(), 0);

    // The interface offers the cue operations for every item, so a tone has to answer them, and
    // does so with the fixed error.
    IPlaylistItem& item = *tone;
    EXPECT_EQ(message([&] { item.GetCuePosition(SendalonTypes::ptCueIn); }), notCueable);
    EXPECT_EQ(message([&] { item.SetCuePosition(SendalonTypes::ptCueIn, 1); }), notCueable);
    EXPECT_EQ(message([&] { item.GetEffectiveCuePositions(); }), notCueable);
    EXPECT_EQ(message([&] { item.GetVolumeEnvelope(); }), notCueable);
    EXPECT_EQ(message([&] { item.GetSnapshotVolumeEnvelope(); }), notCueable);
    EXPECT_EQ(message([&] { tone->GetEffectiveVolumeEnvelope(); }), notCueable);
    EXPECT_EQ(message([&] { item.SetPitch(1); }), notCueable);
    EXPECT_EQ(message([&] { item.GetTempo(); }), notCueable);
    EXPECT_EQ(message([&] { item.GetFadeEnd(); }), notCueable);
    // Searching a position has a text of its own and does not report the general one for items
    // that are not cueable.
    EXPECT_EQ(message([&] { item.AutoSearchPosition(SendalonTypes::ptFadeOut); }), u"Item does not support auto cue"_s);
}

TEST_F(PlaylistItemTest, WithoutCuePositionsTheEffectiveTimesAreTheDuration)
{
    Ref<TToneItem> tone = NewTone();
    tone->SetDuration(42.5);
    EXPECT_EQ(tone->GetEffectivePlaybackDuration(), 42.5);
    // Naming a cue position to end at makes no difference when the item has none: the end is still
    // the full 42.5.
    EXPECT_EQ(tone->GetEffectivePlaybackEndEx({SendalonTypes::ptCueOut}), 42.5);
    EXPECT_EQ(tone->GetEffectiveDisplayDuration(), 42.5);
    EXPECT_EQ(tone->GetEffectiveDisplayEnd(), 42.5);
    EXPECT_EQ(tone->GetAudibleDuration(), 42.5);
}

// The argument is the region to assume for an item that names none.
TEST_F(PlaylistItemTest, RegionsAreNoneForItemsWithoutAudioAndTheDefaultForPlayableOnes)
{
    EXPECT_TRUE(NewBox()->GetRegions(3).none());
    const TSetOfByte regions = NewTone()->GetRegions(3);
    // Both checks are needed: one region in all, and that region is number 3. Either alone would
    // let a wrong set pass.
    EXPECT_EQ(regions.count(), 1u);
    EXPECT_TRUE(regions.test(3));
}

TEST_F(PlaylistItemTest, TheKindsTableFindsKindsByTheirStoredClassID)
{
    struct TCase {
        QString ClassID;
        const char* Description;
        const char* Base;
    };
    // Samples with different base classes, so that a row slipped out of place in the table would
    // be noticed.
    const TCase cases[] = {
        {u"Break"_s, "Automation Break Point", "TPlaylistItem"},
        {u"LiveFeed"_s, "Live Feed", "TCueablePlaylistItem"},
        {u"InfiniteSilence"_s, "Silence (infinite)", "TPlayablePlaylistItem"},
        {u"AdRegionContainer"_s, "Advertising Region Container", "TRegionContainerPlaylistItem"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ClassID.toStdString());
        const TPlaylistItemKind* kind = FindPlaylistItemKind(c.ClassID);
        // The search gives null for an unknown ID, and the lines below read through the pointer.
        ASSERT_NE(kind, nullptr);
        EXPECT_STREQ(kind->Description, c.Description);
        EXPECT_STREQ(kind->BaseClassName, c.Base);
    }
    EXPECT_EQ(FindPlaylistItemKind(u"break"_s), nullptr);  // stored IDs compare exactly
    // The name of the stored element is not a kind; a stored item has to name a real class.
    EXPECT_EQ(FindPlaylistItemKind(u"PlaylistItem"_s), nullptr);
    // Equal IDs fall together in the set, so a duplicate in the table leaves it smaller than the
    // table. A duplicate would matter because a search by ID can return just one of the two.
    QSet<QString> ids;
    for (const TPlaylistItemKind& kind : PlaylistItemKinds)
        ids.insert(QString::fromUtf8(kind.ClassID));
    EXPECT_EQ(ids.size(), int(std::size(PlaylistItemKinds)));
}

// ---------------------------------------------------------------------------------------------
// Error check

TEST_F(PlaylistItemTest, ErrorCheckOptionsDecideBeforeTheAudioIsTried)
{
    // The number of builds is part of the expectation: the result alone would not show whether the
    // audio was opened.
    struct TCase {
        TPlaylistItemOptions Options;
        QString Expected;
        int Builds;
    };
    // With both options set, ignoring wins: the result is empty although the item is marked as
    // erroneous. Only the last row, with neither option, gets as far as the audio and reports the
    // text of the failed build.
    const TCase cases[] = {
        {{SendalonTypes::pioErrorCheckIgnore, SendalonTypes::pioErrorCheckError}, QString(), 0},
        {{SendalonTypes::pioErrorCheckIgnore}, QString(), 0},
        {{SendalonTypes::pioErrorCheckError}, u"Item marked as erroneous in options"_s, 0},
        {{}, u"File not found"_s, 1},
    };
    for (const TCase& c : cases) {
        Ref<TToneItem> tone = NewTone();
        // The audio is bound to fail, so an empty result in the first rows can only come from the
        // option.
        tone->SetSource(std::nullopt, u"File not found"_s);
        tone->SetOptions(c.Options);
        EXPECT_EQ(tone->ErrorCheck(), c.Expected);
        EXPECT_EQ(tone->Builds(), c.Builds);
    }
    // An item without audio has nothing to check.
    EXPECT_EQ(NewBox()->ErrorCheck(), QString());
}

// Three passes over one tone: a refresh, one held back by the option, and one whose source gives
// no length to rely on.
TEST_F(PlaylistItemTest, ASuccessfulErrorCheckRefreshesTheDurationUnlessTold)
{
    Ref<TToneItem> tone = NewTone();
    tone->SetDuration(100);
    tone->SetSource(std::make_pair(123.4567, true));
    // Recording begins after the setup, so the one entry found below belongs to the error check.
    auto changes = Record(*tone);
    EXPECT_EQ(tone->ErrorCheck(), QString());
    // The source says 123.4567 and the item keeps 123.457, rounded to milliseconds as SetDuration
    // does.
    EXPECT_DOUBLE_EQ(tone->GetDuration(), 123.457);
    ASSERT_EQ(changes->size(), 1u);
    // The refresh reports all details, unlike a direct SetDuration, which reports cdPIDuration
    // alone.
    EXPECT_EQ(changes->at(0), AllPlaylistItemChangedDetails);

    tone->SetOptions({SendalonTypes::pioDontUpdateDuration});
    // 200 is far beyond the tolerance, so it is the option and not the tolerance that holds the
    // duration at 123.457.
    tone->SetSource(std::make_pair(200.0, true));
    EXPECT_EQ(tone->ErrorCheck(), QString());
    EXPECT_DOUBLE_EQ(tone->GetDuration(), 123.457);

    // A source without a fixed length tells nothing about the duration.
    tone->SetOptions({});
    // The options are cleared above, so the false in this pair is the one reason the 5 seconds are
    // not taken.
    tone->SetSource(std::make_pair(5.0, false));
    EXPECT_EQ(tone->ErrorCheck(), QString());
    EXPECT_DOUBLE_EQ(tone->GetDuration(), 123.457);
}

TEST_F(PlaylistItemTest, TheErrorCheckOpensAudioWithoutHoldingTheItemsLock)
{
    // The item shares its lock with the on-air list; the list must stay usable from other
    // threads while the item's audio is being opened.
    Ref<IMutex> listLock = NewMutex();
    // Starts as false: if the audio were never opened, the probe would not run and the check below
    // would fail.
    bool lockFree = false;
    Ref<TProbingTone> tone = Create<TProbingTone>(fInstance.get(), listLock.get(), &lockFree);
    // From here on the item locks with the list's mutex, as it would after being added to a list.
    tone->SetSharedLock(listLock);
    tone->SetSource(std::make_pair(10.0, true));
    EXPECT_EQ(tone->ErrorCheck(), QString());
    EXPECT_TRUE(lockFree);
    // The duration was still stored, so the check opened the audio and then went on to update the
    // item.
    EXPECT_DOUBLE_EQ(tone->GetDuration(), 10.0);

    // The same for the update of dynamic content inside a container in that list.
    Ref<TBoxItem> box = NewBox();
    // Container and sub-item share one lock. Holding it anywhere on the way from the box to the
    // tone would block the probe.
    box->SetSharedLock(listLock);
    box->AddSubItem(tone);
    // Needed for the second part: the update opens file items and would pass over a plain tone.
    tone->SetIsFile(true);
    tone->SetSource(std::make_pair(12.0, true));
    // Reset, or the result of the first probe would let the second check pass unseen.
    lockFree = false;
    // True because the duration went from 10 to 12.
    EXPECT_TRUE(box->UpdateDynamicContent());
    EXPECT_TRUE(lockFree);
    EXPECT_DOUBLE_EQ(tone->GetDuration(), 12.0);
}

// ---------------------------------------------------------------------------------------------
// Dynamic content and variables

TEST_F(PlaylistItemTest, DynamicContentIsTheOptionForAnyKind)
{
    Ref<TBoxItem> box = NewBox();
    Ref<TToneItem> tone = NewTone();
    EXPECT_FALSE(box->IsDynamicContent());
    // The option alone switches the answer, for a box without audio as for a tone with it.
    box->SetOptions({SendalonTypes::pioDynamicContent});
    tone->SetOptions({SendalonTypes::pioDynamicContent});
    EXPECT_TRUE(box->IsDynamicContent());
    EXPECT_TRUE(tone->IsDynamicContent());
}

// One bad file must not keep the others from being updated, so the failing one is placed in the
// middle.
TEST_F(PlaylistItemTest, UpdateDynamicContentUpdatesEveryFileItemThatOpens)
{
    Ref<TBoxItem> box = NewBox();
    Ref<TToneItem> files[3] = {NewTone(), NewTone(), NewTone()};
    for (Ref<TToneItem>& file : files) {
        // All three start at 60 seconds, which makes a missed update easy to tell from a done one.
        file->SetIsFile(true);
        file->SetDuration(60);
        box->AddSubItem(file);
    }
    Ref<TToneItem> notAFile = NewTone();
    // Its source would open and has another length than the item, so an update that reached it
    // would be noticed.
    notAFile->SetSource(std::make_pair(1.0, true));
    box->AddSubItem(notAFile);

    files[0]->SetSource(std::make_pair(61.0, true));
    files[1]->SetSource(std::nullopt, u"Cannot open"_s);
    files[2]->SetSource(std::make_pair(75.5, true));
    // The answer tells whether anything changed. File 0 goes to 61, file 1 fails and keeps 60, and
    // file 2 still gets its turn and goes to 75.5.
    EXPECT_TRUE(box->UpdateDynamicContent());
    EXPECT_EQ(files[0]->GetDuration(), 61.0);
    EXPECT_EQ(files[1]->GetDuration(), 60.0);
    EXPECT_EQ(files[2]->GetDuration(), 75.5);
    // The item that is no file was not even opened.
    EXPECT_EQ(notAFile->Builds(), 0);

    // Nothing differs any more.
    files[1]->SetSource(std::make_pair(60.0, true));
    // All three files open now and give the lengths their items already have, so the update
    // answers false.
    EXPECT_FALSE(box->UpdateDynamicContent());
}

// Three levels are needed to see both rules: who starts an expansion and how far one reaches.
TEST_F(PlaylistItemTest, VariablesAreExpandedOnlyBelowItemsThatAskForIt)
{
    Ref<TBoxItem> container = NewBox();
    Ref<TBoxItem> child = NewBox();
    Ref<TBoxItem> grandChild = NewBox();
    container->AddSubItem(child);
    child->AddSubItem(grandChild);
    child->SetOptions({SendalonTypes::pioExpandVariables});
    grandChild->SetOptions({SendalonTypes::pioExpandVariables});
    // The grandchild alone reports a change, so a raised flag must have come up from the lowest
    // level.
    grandChild->SetExpansionChanges(true);

    bool changed = false;
    // The container does not have the option, so the call ends there. That both items below it do
    // have it makes no difference.
    container->ExpandVariables(0, changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(child->Expansions(), 0);
    EXPECT_EQ(grandChild->Expansions(), 0);

    container->SetOptions({SendalonTypes::pioExpandVariables});
    // Now the container expands itself and walks down. The child has the option too and starts a
    // walk of its own, which is what reaches the grandchild a second time.
    container->ExpandVariables(0, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(container->Expansions(), 1);
    EXPECT_EQ(child->Expansions(), 1);
    // Reached by the container's walk and again by the child's own.
    EXPECT_EQ(grandChild->Expansions(), 2);

    // A flag that is already set stays set.
    grandChild->SetExpansionChanges(false);
    // Set by the caller, as when several containers are expanded with one flag. No item reports a
    // change this time, and the flag must survive.
    changed = true;
    container->ExpandVariables(0, changed);
    EXPECT_TRUE(changed);
}

// The sub-items come between the two calls for their container, so code that opens something
// before and closes it after nests correctly.
TEST_F(PlaylistItemTest, TheWalkVisitsTheItemAroundItsSubItems)
{
    Ref<TBoxItem> container = NewBox();
    container->SetTitle(u"C"_s);
    Ref<TBoxItem> child = NewBox();
    child->SetTitle(u"S"_s);
    container->AddSubItem(child);

    QStringList order;
    // All regions are set, so no item is left out because of its region.
    container->TraverseEx([&](IPlaylistItem* i) { order << u"before "_s + i->GetTitle(); },
                          [&](IPlaylistItem* i) { order << u"after "_s + i->GetTitle(); }, TSetOfByte().set(), true);
    EXPECT_EQ(order, (QStringList{u"before C"_s, u"before S"_s, u"after S"_s, u"after C"_s}));

    order.clear();
    // With false the container itself is left out and only what lies below it is visited.
    container->Traverse([&](IPlaylistItem* i) { order << i->GetTitle(); }, false);
    EXPECT_EQ(order, QStringList{u"S"_s});
}

// ---------------------------------------------------------------------------------------------
// Snapshots

TEST_F(PlaylistItemTest, SnapshotsKeepThePaddingUntilRevertedOrDeleted)
{
    Ref<TToneItem> tone = NewTone();
    tone->SetPadding(2);
    // Attached after the first padding is set, so the record starts with the snapshot.
    auto changes = Record(*tone);

    // False means that a snapshot already there is kept. The test calls it a second time after
    // changing the padding, and the 2 has to stay.
    tone->CreateSnapshot(false);
    EXPECT_TRUE(tone->HasSnapshot());
    EXPECT_EQ(tone->GetSnapshotPadding(), 2);
    tone->SetPadding(3);
    tone->CreateSnapshot(false);  // keeps the first one
    EXPECT_EQ(tone->GetSnapshotPadding(), 2);
    // Brings back the saved padding and drops the snapshot in one step.
    tone->RevertSnapshot();
    EXPECT_FALSE(tone->HasSnapshot());
    EXPECT_EQ(tone->GetPadding(), 2);
    // Three entries for four calls and the padding: creating the snapshot reports all details,
    // setting the padding its own, and the revert a detail of its own. The second creation changed
    // nothing and stays silent, and the revert does not report the restored padding separately.
    ASSERT_EQ(changes->size(), 3u);
    EXPECT_EQ(changes->at(0), AllPlaylistItemChangedDetails);
    EXPECT_EQ(changes->at(1), cdPIPositionValue);
    EXPECT_EQ(changes->at(2), cdPIRevertSnapshot);

    changes->clear();
    // Without a snapshot neither call does anything, so callers need not ask HasSnapshot first.
    tone->RevertSnapshot();
    tone->DeleteSnapshot();
    EXPECT_TRUE(changes->empty());

    tone->SetPadding(4);
    tone->CreateSnapshot(false);
    tone->SetPadding(5);
    // True replaces: the snapshot taken at 4 gives way to one at 5, the current padding.
    tone->CreateSnapshot(true);  // replaces it
    EXPECT_EQ(tone->GetSnapshotPadding(), 5);
    // Unlike a revert, this leaves the current padding at 5. The snapshot padding reads 0 once
    // there is no snapshot.
    tone->DeleteSnapshot();
    EXPECT_FALSE(tone->HasSnapshot());
    EXPECT_EQ(tone->GetSnapshotPadding(), 0);
    EXPECT_EQ(tone->GetPadding(), 5);
}

// ---------------------------------------------------------------------------------------------
// Attributes

TEST_F(PlaylistItemTest, TheAttributeViewIsLiveAndEveryChangeIsOneItemChange)
{
    Ref<TBoxItem> item = NewBox();
    auto changes = Record(*item);
    // The view works on the item's own attributes and is no copy: what is added through it can be
    // read from a second view.
    Ref<IStrings> view = item->GetAttributes();
    // An entry is one line of the form Name=Value, so "Genre=Jazz" can be found under "Genre"
    // afterwards.
    view->Add(u"Genre=Jazz"_s);
    EXPECT_EQ(item->GetAttributes()->GetValue(u"Genre"_s), u"Jazz"_s);
    ASSERT_EQ(changes->size(), 1u);
    EXPECT_EQ(changes->at(0), cdPIItemData);

    // A bulk change reports once.
    changes->clear();
    // Replaces the whole list with three lines. A listener hears of it once and not once per line.
    view->SetText(u"A=1\r\nB=2\r\nC=3"_s);
    EXPECT_EQ(changes->size(), 1u);
    // Names are case-sensitive.
    EXPECT_EQ(view->GetValue(u"a"_s), QString());
}

TEST_F(PlaylistItemTest, TheAttributeViewLocksTheItemsCurrentLock)
{
    // The item has moved into a list and shares the list's lock. Whoever holds the attribute
    // view must hold that lock, or the view and the list's readers touch the attributes at once.
    Ref<IMutex> listLock = NewMutex();
    Ref<TBoxItem> item = NewBox();
    // The lock is exchanged before the view is made. A view that locked a mutex of the item's own
    // would leave the list's mutex free, and the check below would catch that.
    item->SetSharedLock(listLock);

    Ref<IStrings> view = item->GetAttributes();
    // Reading is bracketed: between BeginRead and EndRead the list's lock is held by this thread.
    view->BeginRead();
    EXPECT_FALSE(OtherThreadGetsLock(*listLock));
    view->EndRead();
    // The lock must be free again, or the list would stay blocked for all other threads.
    EXPECT_TRUE(OtherThreadGetsLock(*listLock));
}

TEST_F(PlaylistItemTest, AnAttributeViewKeepsItsItemAlive)
{
    // Declared outside the block so that it outlives the last other reference to the item.
    Ref<IStrings> view;
    {
        Ref<TBoxItem> item = NewBox();
        item->GetAttributes()->SetValue(u"K"_s, u"V"_s);
        // After this block the view is what is left of the test's references. It must hold the
        // item itself, or the calls below would reach freed memory.
        view = item->GetAttributes();
    }
    EXPECT_EQ(view->GetValue(u"K"_s), u"V"_s);
    // Writing still works as well, although it also has to notify through an item nobody else
    // holds.
    view->SetValue(u"K"_s, u"W"_s);
    EXPECT_EQ(view->GetValue(u"K"_s), u"W"_s);
}

// Three threads work on one item at a time: one edits attributes, one saves, and this one sets the
// title. All of them go through the shared lock.
TEST_F(PlaylistItemTest, ConcurrentEditsOfAttributesAndFieldsStayConsistent)
{
    Ref<IMutex> listLock = NewMutex();
    Ref<TBoxItem> item = NewBox();
    item->SetSharedLock(listLock);
    constexpr int kRounds = 200;
    std::thread writer([&] {
        Ref<IStrings> view = item->GetAttributes();
        // The names run from N0 to N9 and repeat, so 200 rounds leave ten entries, each written
        // over twenty times.
        for (int i = 0; i < kRounds; ++i)
            view->SetValue(u"N%1"_s.arg(i % 10), QString::number(i));
    });
    // Saving reads all fields while the others change them. It runs a quarter of the rounds, which
    // is 50 saves.
    std::thread saver([&] {
        for (int i = 0; i < kRounds / 4; ++i)
            item->GetXML(false);
    });
    for (int i = 0; i < kRounds; ++i)
        item->SetTitle(QString::number(i));
    // Both threads use the locals of this test by reference and must have ended before the results
    // are read and the locals go.
    writer.join();
    saver.join();
    // More than ten would mean that two writes to the same name both added an entry; fewer would
    // mean a lost one.
    EXPECT_EQ(item->GetAttributes()->GetCount(), 10);
    // Only this thread sets the title, so the last round decides: it must read 199.
    EXPECT_EQ(item->GetTitle(), QString::number(kRounds - 1));
}

}  // namespace
