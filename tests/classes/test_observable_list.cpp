// Observable lists: the changes of one message batch forwarded once, with the OR of each
// object's bits; metadata changes; the ID maps; items that cannot be observed.
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/lists/observable_list.h"
#include "classes/threads/simple_thread.h"
#include "classes/texts/value_text.h"

#include "../test_support.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <vector>

namespace {

constexpr TObjectID MARKER_SENDER = -1;

// A queue of the test that records what reaches it.
class TRecorder {
public:
    explicit TRecorder(IInstanceData* iInstance)
        : fQueue(std::make_unique<TThreadMessageQueue>(iInstance, QStringLiteral("TListObserver"), false, tpNormal))
    {
        fQueue->SetOnMessage([this](const TMessageRec& iMessage) {
            std::lock_guard lock(fMutex);
            fMessages.push_back(iMessage);
        });
    }
    ~TRecorder() { fQueue.reset(); }
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    TMessageHandle Handle() const { return fQueue->Handle(); }

    // Returns once everything posted before the call has been recorded.
    void Settle(IMessageDispatcher& iDispatcher)
    {
        const int tag = ++fMarkers;
        ASSERT_TRUE(iDispatcher.PostMessage(Handle(), MARKER_SENDER, MSG_NONE, TVariantArray{tag}, nullptr));
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard lock(fMutex);
            return std::any_of(fMessages.begin(), fMessages.end(), [&](const TMessageRec& m) {
                return m.Sender == MARKER_SENDER && m.Data.value(0).toInt() == tag;
            });
        }));
    }
    std::vector<TMessageRec> Take(TMessageType iType)
    {
        std::lock_guard lock(fMutex);
        std::vector<TMessageRec> result;
        for (auto it = fMessages.begin(); it != fMessages.end();) {
            if (it->MessageType == iType) {
                result.push_back(*it);
                it = fMessages.erase(it);
            } else {
                ++it;
            }
        }
        return result;
    }

private:
    std::unique_ptr<TThreadMessageQueue> fQueue;
    std::mutex fMutex;
    std::vector<TMessageRec> fMessages;
    int fMarkers = 0;
};

class TClip : public TUpdateObject {
    SENDALON_CLASS(TClip, TUpdateObject)
public:
    explicit TClip(IInstanceData* iInstance) : TUpdateObject(iInstance) {}
    void Touch(std::uint32_t iBits)
    {
        BeginUpdate();
        fChanged |= iBits;
        EndUpdate();
    }
};

// Metadata that can be observed (its ID goes into the list's metadata map).
class TClipMetadata : public TUpdateObject {
    SENDALON_CLASS(TClipMetadata, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ChangeMessage(MSG_METADATA_CHANGE); }
    explicit TClipMetadata(IInstanceData* iInstance) : TUpdateObject(iInstance) {}
};

class TClipList : public TObservableList {
    SENDALON_CLASS(TClipList, TObservableList)
public:
    explicit TClipList(IInstanceData* iInstance) : TObservableList(iInstance) {}

    // A batch handled as the list's queue would hand it over: every message under the lock,
    // the last one marked as the end of the batch.
    void HandleBatch(const std::vector<TMessageRec>& iMessages)
    {
        for (std::size_t i = 0; i < iMessages.size(); ++i) {
            const int remaining = int(iMessages.size() - 1 - i);
            ProcessMessage(iMessages[i]);
            ProcessMessageEx(iMessages[i], remaining, remaining == 0);
        }
    }

protected:
    Ref<IInterface> CreateItemMetadata(IInterface*) override
    {
        return Ref<IInterface>(Create<TClipMetadata>(Instance()));
    }
};

// Keeps the items it is told to keep when asked to delete them, and looks each item up in its
// maps while it goes: a clear changes many items at once, and whatever it leaves behind must be
// found as before.
class TKeepingClipList : public TClipList {
    SENDALON_CLASS(TKeepingClipList, TClipList)
public:
    using TClipList::TClipList;
    void SetUnique(bool iValue) { fUnique = iValue; }
    std::vector<IInterface*> Kept;
    // Per deletion: whether the going item was still found by ID and by identity.
    std::vector<std::pair<bool, bool>> FoundWhileGoing;

protected:
    void DoQueryDelete(IInterface* iItem, IInterface*, bool& ioAllow, int) override
    {
        if (std::find(Kept.begin(), Kept.end(), iItem) != Kept.end())
            ioAllow = false;
    }
    void DoBeforeDelete(IInterface* iItem, IInterface* iMetadata, int iIndex) override
    {
        TClipList::DoBeforeDelete(iItem, iMetadata, iIndex);
        auto* item = dynamic_cast<IObservable*>(iItem);
        FoundWhileGoing.emplace_back(FindByID(item->GetObjectID()).get() == item, IndexOf(iItem) == iIndex);
    }
};

TMessageRec ItemChange(IObservable& iItem, std::uint32_t iBits)
{
    return TMessageRec(iItem.GetObjectID(), MSG_CHANGE, TVariantArray{QVariant(int(iBits))});
}
TMessageRec MetadataChange(IObservable& iMetadata, std::uint32_t iBits)
{
    return TMessageRec(iMetadata.GetObjectID(), MSG_METADATA_CHANGE, TVariantArray{QVariant(int(iBits))});
}

// The payload of a forwarded message as object ID -> bits.
std::map<TObjectID, std::uint32_t> ChangesOf(const TMessageRec& iMessage, std::uint32_t* oAll = nullptr)
{
    std::map<TObjectID, std::uint32_t> result;
    auto* payload = dynamic_cast<IObjectsChangeMessagePayload*>(iMessage.ExtData.get());
    EXPECT_NE(payload, nullptr);
    if (!payload)
        return result;
    for (const TObjectChanges& change : payload->GetChanges()) {
        EXPECT_EQ(result.count(change.ObjectID), 0u) << "one entry per object";
        result[change.ObjectID] = change.ChangedDetails;
    }
    if (oAll)
        *oAll = payload->GetAllChangedDetails();
    return result;
}

class ObservableListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fList = Create<TClipList>(fInstance.get());
        fList->AddObserver(fObserver.Handle());
        for (int i = 0; i < 3; ++i) {
            fClips.push_back(Create<TClip>(fInstance.get()));
            fList->Add(fClips.back().get());
        }
        Settle();
        fObserver.Take(MSG_LIST_CHANGE);
    }
    void Settle() { fObserver.Settle(fDispatcher); }
    IObservable& MetadataOf(int iIndex)
    {
        return *dynamic_cast<IObservable*>(fList->GetListItemMetadata(iIndex).get());
    }

    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInstance = [this] {
        Ref<TTestInstance> instance(new TTestInstance());
        instance->SetMessageDispatcher(&fDispatcher);
        return instance;
    }();
    TRecorder fObserver{fInstance.get()};
    Ref<TClipList> fList;
    std::vector<Ref<TClip>> fClips;
};

}  // namespace

// The pending-change table against a plain map, over batches of very different sizes: it keeps
// its room between batches, so a small batch after a large one must not see the old entries.
// Reports come with and without the reporter's hint, mixed: hints kept from an earlier batch
// must find nothing, and plain reports must find what came with a hint.
TEST(ObjectChangesDict, OrsTheBitsOfEachObjectAndForgetsEverythingWhenCleared)
{
    std::mt19937_64 random(7);
    TObjectChangesDict dict;
    std::map<TObjectID, TObjectChangesDict::THint> hints;  // one per object, kept across batches
    for (const int batch : {20000, 3, 0, 500, 70000, 1, 30000}) {
        std::map<TObjectID, std::uint32_t> expected;
        // Fewer distinct IDs than reports, so that most objects are reported more than once.
        std::vector<TObjectID> ids(std::size_t(batch / 3 + 1));
        for (TObjectID& id : ids)
            id = TObjectID(random() >> 2) + 1;
        for (int i = 0; i < batch; ++i) {
            const TObjectID id = ids[std::size_t(random() % ids.size())];
            const std::uint32_t bits = 1u << (random() % 32);
            // Some batches only by hint, some only plain, some mixed.
            const bool hinted = batch % 3 == 0 || (batch % 3 == 2 && random() % 2 == 0);
            if (hinted)
                dict.Add(id, bits, hints[id]);
            else
                dict.Add(id, bits);
            expected[id] |= bits;
        }
        ASSERT_EQ(dict.Count(), int(expected.size()));
        EXPECT_EQ(dict.IsEmpty(), expected.empty());
        std::map<TObjectID, std::uint32_t> actual;
        for (const TObjectChanges& change : dict.ToChangesArray())
            EXPECT_TRUE(actual.emplace(change.ObjectID, change.ChangedDetails).second) << "one entry per object";
        EXPECT_EQ(actual, expected) << batch;
        dict.Clear();
        EXPECT_TRUE(dict.IsEmpty());
    }
}

TEST_F(ObservableListTest, ABatchIsForwardedOnceWithTheBitsOfEachItemOred)
{
    TClip& a = *fClips[0];
    TClip& b = *fClips[1];
    TClip& c = *fClips[2];
    fList->HandleBatch({ItemChange(a, 0x1), ItemChange(b, 0x10), ItemChange(a, 0x4), ItemChange(c, 0x100)});
    Settle();

    const std::vector<TMessageRec> forwarded = fObserver.Take(MSG_LIST_ITEMCHANGE);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].Sender, fList->GetObjectID());
    EXPECT_TRUE(forwarded[0].Data.isEmpty());
    std::uint32_t all = 0;
    const std::map<TObjectID, std::uint32_t> expected{
        {a.GetObjectID(), 0x5}, {b.GetObjectID(), 0x10}, {c.GetObjectID(), 0x100}};
    EXPECT_EQ(ChangesOf(forwarded[0], &all), expected);
    EXPECT_EQ(all, 0x115u);

    // The list's own change message, once, carrying the item bit; no metadata message.
    const std::vector<TMessageRec> own = fObserver.Take(MSG_LIST_CHANGE);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].Data.value(0).toUInt(), TObservableList::ctItemChange);
    EXPECT_TRUE(fObserver.Take(MSG_LIST_METADATACHANGE).empty());

    // The next batch starts empty.
    fList->HandleBatch({ItemChange(b, 0x2)});
    Settle();
    const std::vector<TMessageRec> next = fObserver.Take(MSG_LIST_ITEMCHANGE);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(ChangesOf(next[0]), (std::map<TObjectID, std::uint32_t>{{b.GetObjectID(), 0x2}}));
}

TEST_F(ObservableListTest, NothingIsForwardedBeforeTheLastMessageOfTheBatch)
{
    const TMessageRec first = ItemChange(*fClips[0], 0x1);
    fList->ProcessMessage(first);
    fList->ProcessMessageEx(first, 1, false);
    Settle();
    EXPECT_TRUE(fObserver.Take(MSG_LIST_ITEMCHANGE).empty());
    EXPECT_TRUE(fObserver.Take(MSG_LIST_CHANGE).empty());

    const TMessageRec last = ItemChange(*fClips[1], 0x8);
    fList->ProcessMessage(last);
    fList->ProcessMessageEx(last, 0, true);
    Settle();
    const std::vector<TMessageRec> forwarded = fObserver.Take(MSG_LIST_ITEMCHANGE);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(ChangesOf(forwarded[0]).size(), 2u);
}

TEST_F(ObservableListTest, AMetadataOnlyBatchForwardsOnlyTheMetadataMessage)
{
    fList->HandleBatch({MetadataChange(MetadataOf(1), 0x20), MetadataChange(MetadataOf(1), 0x1)});
    Settle();
    EXPECT_TRUE(fObserver.Take(MSG_LIST_ITEMCHANGE).empty());
    const std::vector<TMessageRec> forwarded = fObserver.Take(MSG_LIST_METADATACHANGE);
    ASSERT_EQ(forwarded.size(), 1u);
    // Recorded under the item the metadata belongs to.
    EXPECT_EQ(ChangesOf(forwarded[0]), (std::map<TObjectID, std::uint32_t>{{fClips[1]->GetObjectID(), 0x21}}));
    const std::vector<TMessageRec> own = fObserver.Take(MSG_LIST_CHANGE);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].Data.value(0).toUInt(), TObservableList::ctMetadataChange);
}

TEST_F(ObservableListTest, RealItemChangesArrivingTogetherAreForwardedOnce)
{
    // Hold the shared dispatch thread in another queue's handler, so that the item changes all
    // wait in the list's queue and make one batch.
    std::mutex gate;
    std::condition_variable opened;
    bool inHandler = false;
    bool open = false;
    TSharedMessageQueue blocker(fInstance.get(), &GetSharedMessageDispatcher(mqtDefault), QStringLiteral("TBlocker"), false);
    blocker.SetOnMessage([&](const TMessageRec&) {
        std::unique_lock lock(gate);
        inHandler = true;
        opened.notify_all();
        opened.wait(lock, [&] { return open; });
    });
    ASSERT_TRUE(fDispatcher.PostMessage(blocker.Handle(), 0, MSG_NONE, TVariantArray{}, nullptr));
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(opened.wait_for(lock, std::chrono::seconds(10), [&] { return inHandler; }));
    }
    fClips[0]->Touch(0x1);
    fClips[2]->Touch(0x40);
    fClips[0]->Touch(0x2);
    {
        std::lock_guard lock(gate);
        open = true;
    }
    opened.notify_all();

    ASSERT_TRUE(WaitUntil([&] {
        Settle();
        std::vector<TMessageRec> forwarded = fObserver.Take(MSG_LIST_ITEMCHANGE);
        if (forwarded.empty())
            return false;
        EXPECT_EQ(forwarded.size(), 1u);
        EXPECT_EQ(ChangesOf(forwarded[0]), (std::map<TObjectID, std::uint32_t>{{fClips[0]->GetObjectID(), 0x3},
                                                                               {fClips[2]->GetObjectID(), 0x40}}));
        return true;
    }));
    Settle();
    EXPECT_TRUE(fObserver.Take(MSG_LIST_ITEMCHANGE).empty()) << "no second forwarded message";
}

TEST_F(ObservableListTest, TheIDMapsFollowTheItemsAndTheirMetadata)
{
    const TObjectID metadataID = MetadataOf(1).GetObjectID();
    EXPECT_EQ(fList->IndexOfID(fClips[2]->GetObjectID()), 2);
    EXPECT_EQ(fList->IndexOfID(12345), -1);
    EXPECT_EQ(fList->FindByID(fClips[1]->GetObjectID()).get(), static_cast<IObservable*>(fClips[1].get()));
    EXPECT_EQ(fList->FindByMetadataID(metadataID).get(), static_cast<IObservable*>(fClips[1].get()));

    fList->Delete(1);
    EXPECT_EQ(fList->FindByMetadataID(metadataID), nullptr);
    EXPECT_EQ(fList->FindByID(fClips[1]->GetObjectID()), nullptr);
    EXPECT_EQ(fList->IndexOfID(fClips[2]->GetObjectID()), 1);

    // An item held twice stays findable until its last copy has gone.
    fList->Add(fClips[0].get());
    fList->Delete(0);
    EXPECT_EQ(fList->FindByID(fClips[0]->GetObjectID()).get(), static_cast<IObservable*>(fClips[0].get()));
    fList->Delete(1);
    EXPECT_EQ(fList->FindByID(fClips[0]->GetObjectID()), nullptr);
}

// A clear takes its items out without touching the look-up tables one item at a time; what it
// keeps (refused deletions), what it removed and what comes in afterwards must still be found
// exactly as before, by ID, by metadata ID, by identity and by the unique check, also from the
// hooks in the middle of the clear.
TEST_F(ObservableListTest, TheLookUpTablesStayTrueThroughAClearThatKeepsSomeItems)
{
    Ref<TKeepingClipList> list = Create<TKeepingClipList>(fInstance.get());
    std::vector<Ref<TClip>> clips;
    for (int i = 0; i < 6; ++i) {
        clips.push_back(Create<TClip>(fInstance.get()));
        list->Add(clips.back().get());
    }
    list->Add(clips[4].get());  // held twice: kept once, deleted once
    std::vector<TObjectID> metadataIDs;
    for (int i = 0; i < list->GetCount(); ++i)
        metadataIDs.push_back(dynamic_cast<IObservable*>(list->GetListItemMetadata(i).get())->GetObjectID());
    list->Kept = {clips[1].get(), clips[4].get()};

    list->Clear();
    // Kept: clips 1 and both copies of 4.
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->FoundWhileGoing.size(), 4u);
    for (const auto& [byID, byIdentity] : list->FoundWhileGoing) {
        EXPECT_TRUE(byID) << "an item going is found by ID until it has gone";
        EXPECT_TRUE(byIdentity) << "and by identity at its place";
    }
    for (int i = 0; i < 6; ++i) {
        const bool kept = i == 1 || i == 4;
        const TObjectID id = clips[std::size_t(i)]->GetObjectID();
        EXPECT_EQ(list->FindByID(id).get(), kept ? static_cast<IObservable*>(clips[std::size_t(i)].get()) : nullptr) << i;
        EXPECT_EQ(list->FindByMetadataID(metadataIDs[std::size_t(i)]).get(),
                  kept ? static_cast<IObservable*>(clips[std::size_t(i)].get()) : nullptr) << i;
        EXPECT_EQ(list->Contains(clips[std::size_t(i)].get()), kept) << i;
    }
    EXPECT_EQ(list->IndexOf(clips[4].get()), 1);
    EXPECT_EQ(list->FindByMetadataID(metadataIDs[6]).get(), static_cast<IObservable*>(clips[4].get()));

    // Changes after the clear keep the tables in step; a unique list refuses what it kept.
    list->Kept.clear();
    list->Add(clips[0].get());
    list->Delete(1);  // one copy of 4 goes
    EXPECT_EQ(list->FindByID(clips[0]->GetObjectID()).get(), static_cast<IObservable*>(clips[0].get()));
    EXPECT_EQ(list->FindByID(clips[4]->GetObjectID()).get(), static_cast<IObservable*>(clips[4].get()));
    EXPECT_EQ(list->IndexOf(clips[0].get()), 2);
    list->Clear();
    EXPECT_EQ(list->FindByID(clips[1]->GetObjectID()), nullptr);
    EXPECT_FALSE(list->Contains(clips[0].get()));
    list->SetUnique(true);
    list->Add(clips[2].get());
    EXPECT_THROW(list->Add(clips[2].get()), EListError);
    EXPECT_EQ(list->GetCount(), 1);

    // A metadata change of an item that stayed reaches the observers under the item's ID; one of
    // an item that went is no longer the list's.
    list->Kept = {clips[2].get()};
    list->Add(clips[3].get());
    const Ref<IInterface> goneMetadata = list->GetListItemMetadata(1);
    list->Clear();
    list->AddObserver(fObserver.Handle());
    list->HandleBatch({MetadataChange(*dynamic_cast<IObservable*>(goneMetadata.get()), 0x10),
                       MetadataChange(*dynamic_cast<IObservable*>(list->GetListItemMetadata(0).get()), 0x8)});
    Settle();
    const std::vector<TMessageRec> forwarded = fObserver.Take(MSG_LIST_METADATACHANGE);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(ChangesOf(forwarded[0]), (std::map<TObjectID, std::uint32_t>{{clips[2]->GetObjectID(), 0x8}}));
}

TEST_F(ObservableListTest, AnItemThatCannotBeObservedNeverEntersTheList)
{
    Ref<TInterfacedObject> plain(new TInterfacedObject());
    EXPECT_THROW(fList->Add(plain.get()), EIntfCastError);
    EXPECT_THROW(fList->Insert(1, plain.get()), EIntfCastError);
    EXPECT_EQ(fList->GetCount(), 3);
    EXPECT_EQ(plain->RefCount(), 1) << "the list keeps no reference to it";
}

TEST_F(ObservableListTest, AChangeMessageWithoutItsBitsIsRefused)
{
    const TMessageRec bare(fClips[0]->GetObjectID(), MSG_CHANGE);
    EXPECT_THROW(fList->ProcessMessageEx(bare, 0, true), ERangeError);
    // A later batch is handled as usual.
    fList->HandleBatch({ItemChange(*fClips[1], 0x1)});
    Settle();
    EXPECT_EQ(fObserver.Take(MSG_LIST_ITEMCHANGE).size(), 1u);
}
