// Base lists: item and metadata kept in step through every insertion, deletion and move, the
// hooks each operation runs, refused deletions (which must never hang or corrupt the list),
// uniqueness and the item index, synchronisation by longest common subsequence, slices,
// enumerators, shuffles and the observation of items.
#include "classes/lists/base_list.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"

#include "../test_support.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// An item (and, in THookList, a metadata object) with a label.
class TNote : public TSerializableObject {
    SENDALON_CLASS(TNote, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("Note").Add(PersistentFields<TNote>()); }
    static void DeclareFields(TFieldDecl<TNote>& f) { f.String(&TNote::fText, "Text", ""); }
    explicit TNote(IInstanceData* iInstance) : TSerializableObject(iInstance) {}

    QString Text() { return ReadField(fText); }
    void SetText(const QString& iValue) { WriteField(fText, iValue, 0x1); }

    QString fText;

protected:
    ~TNote() override = default;
};

// Something an item may or may not implement, for FindItemByGUID.
class IMarked : public virtual IInterface {
public:
    virtual int Mark() = 0;
};

class TMarkedNote : public TNote, public virtual IMarked {
    SENDALON_CLASS(TMarkedNote, TNote)
public:
    using TNote::TNote;
    int Mark() override { return 7; }
};

QString LabelOf(IInterface* iObject)
{
    auto* note = dynamic_cast<TNote*>(iObject);
    return note ? note->Text() : QStringLiteral("-");
}

// A list that makes a TNote as metadata for each item (copying the caller's text), records
// every hook, and refuses to delete the items whose labels are in Refused.
class THookList : public TBaseList {
    SENDALON_CLASS(THookList, TBaseList)
public:
    explicit THookList(IInstanceData* iInstance) : TBaseList(iInstance) {}

    std::shared_ptr<QStringList> Log = std::make_shared<QStringList>();
    std::set<QString> Refused;

    void SetUnique(bool iValue) { fUnique = iValue; }
    QStringList TakeLog()
    {
        QStringList result = *Log;
        Log->clear();
        return result;
    }

protected:
    ~THookList() override = default;

    Ref<IInterface> CreateItemMetadata(IInterface*) override
    {
        Ref<TNote> metadata = Create<TNote>(Instance());
        metadata->SetText(QStringLiteral("meta"));
        return Ref<IInterface>(metadata);
    }
    void CopyItemMetadata(IInterface* iSource, IInterface* iTarget) override
    {
        dynamic_cast<TNote*>(iTarget)->SetText(LabelOf(iSource));
    }
    void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override
    {
        TBaseList::DoBeforeInsert(iItem, iMetadata, iIndex);
        Log->append(QStringLiteral("insert %1@%2").arg(LabelOf(iItem)).arg(iIndex));
    }
    void DoQueryDelete(IInterface* iItem, IInterface*, bool& ioAllow, int) override
    {
        if (Refused.count(LabelOf(iItem)))
            ioAllow = false;
    }
    void DoBeforeDelete(IInterface* iItem, IInterface*, int iIndex) override
    {
        Log->append(QStringLiteral("delete %1@%2").arg(LabelOf(iItem)).arg(iIndex));
    }
    void DoBeforeMove(IInterface* iItem, IInterface*, int iNewIndex, int iOldIndex) override
    {
        Log->append(QStringLiteral("move %1 %2->%3").arg(LabelOf(iItem)).arg(iOldIndex).arg(iNewIndex));
    }
};

class BaseListTest : public ::testing::Test {
protected:
    Ref<TNote> Note(const char* iText)
    {
        Ref<TNote> note = Create<TNote>(fInstance.get());
        note->SetText(QString::fromUtf8(iText));
        fNotes.insert(QString::fromUtf8(iText), note);
        return note;
    }
    // One note per letter; the same letter gives the same object.
    Ref<THookList> List(const char* iLetters)
    {
        Ref<THookList> list = Create<THookList>(fInstance.get());
        for (const char* c = iLetters; *c; ++c) {
            const QString label{QLatin1Char(*c)};
            Ref<TNote> note = fNotes.contains(label) ? fNotes.value(label) : Note(label.toUtf8().constData());
            list->Add(note.get());
        }
        list->TakeLog();
        return list;
    }
    static QString Labels(IBaseList& iList)
    {
        QString result;
        for (const Ref<IInterface>& item : iList.ToArray())
            result += LabelOf(item.get());
        return result;
    }
    static QString MetadataLabels(IBaseList& iList)
    {
        QStringList result;
        for (int i = 0; i < iList.GetCount(); ++i)
            result.append(LabelOf(iList.GetListItemMetadata(i).get()));
        return result.join(QLatin1Char(','));
    }
    // The change bits of every change notification of iList from now on.
    static std::shared_ptr<std::vector<std::uint32_t>> WatchChanges(THookList& iList)
    {
        auto changes = std::make_shared<std::vector<std::uint32_t>>();
        iList.SetOnSyncChange([changes](TUpdateObject*, TObjectID, TMessageType, std::uint32_t iChanges) {
            changes->push_back(iChanges);
        });
        return changes;
    }

    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInstance = [this] {
        Ref<TTestInstance> instance(new TTestInstance());
        instance->SetMessageDispatcher(&fDispatcher);
        return instance;
    }();
    QHash<QString, Ref<TNote>> fNotes;
};

}  // namespace

TEST_F(BaseListTest, InsertionsMovesAndDeletionsKeepItemsAndMetadataInStep)
{
    Ref<THookList> list = List("");
    Ref<TNote> a = Note("a"), b = Note("b"), c = Note("c"), given = Note("given");
    EXPECT_EQ(list->Add(a.get()), 0);
    EXPECT_EQ(list->AddWithMetadata(b.get(), given.get()), 1);
    list->InsertWithMetadata(0, c.get(), given.get());
    EXPECT_EQ(Labels(*list), QStringLiteral("cab"));
    // The list keeps metadata objects of its own, filled from what was handed over.
    EXPECT_EQ(MetadataLabels(*list), QStringLiteral("given,meta,given"));
    EXPECT_NE(list->GetListItemMetadata(0).get(), static_cast<IInterface*>(given.get()));
    EXPECT_EQ(list->TakeLog(), (QStringList{QStringLiteral("insert a@0"), QStringLiteral("insert b@1"),
                                            QStringLiteral("insert c@0")}));

    const Ref<IInterface> metadataOfC = list->GetListItemMetadata(0);
    list->Move(0, 100);  // limited to the end
    EXPECT_EQ(Labels(*list), QStringLiteral("abc"));
    EXPECT_EQ(list->GetListItemMetadata(2), metadataOfC);
    list->Move(2, -4);  // limited to the front
    EXPECT_EQ(Labels(*list), QStringLiteral("cab"));
    EXPECT_EQ(list->TakeLog(), (QStringList{QStringLiteral("move c 0->100"), QStringLiteral("move c 2->-4")}));

    EXPECT_TRUE(list->Delete(1));
    EXPECT_EQ(Labels(*list), QStringLiteral("cb"));
    EXPECT_EQ(MetadataLabels(*list), QStringLiteral("given,given"));
    EXPECT_EQ(list->IndexOf(b.get()), 1);
    EXPECT_EQ(list->IndexOf(a.get()), -1);
    EXPECT_FALSE(list->Contains(a.get()));
}

TEST_F(BaseListTest, IndexErrorsLeaveTheListUnchanged)
{
    Ref<THookList> list = List("abc");
    Ref<TNote> x = Note("x");
    const auto outOfRange = [&](const std::function<void()>& iCall) {
        EXPECT_THROW(iCall(), EArgumentOutOfRangeException);
        EXPECT_EQ(Labels(*list), QStringLiteral("abc"));
        EXPECT_EQ(MetadataLabels(*list), QStringLiteral("meta,meta,meta"));
    };
    outOfRange([&] { list->GetListItem(3); });
    outOfRange([&] { list->GetListItemMetadata(-1); });
    outOfRange([&] { list->Insert(4, x.get()); });
    outOfRange([&] { list->Insert(-1, x.get()); });
    outOfRange([&] { list->Move(3, 0); });
    outOfRange([&] { list->Delete(3); });
    outOfRange([&] { list->DeleteRange(1, 3); });
    outOfRange([&] { list->DeleteRange(-1, 1); });
    outOfRange([&] { list->Slice(-1, 1); });
    outOfRange([&] { list->InsertList(-1, List("x").get(), false); });
    EXPECT_THROW(list->Add(nullptr), EListError);
    EXPECT_EQ(list->GetCount(), 3);
    EXPECT_TRUE(list->TakeLog().isEmpty());
}

TEST_F(BaseListTest, RefusedDeletionsAnswerFalseAndNeverStallAnOperation)
{
    Ref<THookList> list = List("abrc");
    list->Refused = {QStringLiteral("r")};
    auto changes = WatchChanges(*list);

    EXPECT_FALSE(list->Delete(2));
    EXPECT_EQ(*changes, std::vector<std::uint32_t>{TBaseList::ctContents}) << "a refused deletion still raises bit 1";
    EXPECT_EQ(Labels(*list), QStringLiteral("abrc"));

    // The refused item stays; the others of the range still go.
    list->DeleteRange(1, 3);
    EXPECT_EQ(Labels(*list), QStringLiteral("ar"));
    list->DeleteRange(1, 0);  // End < Start: nothing
    EXPECT_EQ(Labels(*list), QStringLiteral("ar"));

    // Remove must end although the item it looks for can never go.
    Ref<THookList> twice = List("rxrx");
    twice->Refused = {QStringLiteral("r")};
    twice->Remove(fNotes.value(QStringLiteral("r")).get());
    EXPECT_EQ(Labels(*twice), QStringLiteral("rxrx"));
    twice->Remove(fNotes.value(QStringLiteral("x")).get());
    EXPECT_EQ(Labels(*twice), QStringLiteral("rr"));
    EXPECT_EQ(MetadataLabels(*twice), QStringLiteral("meta,meta"));

    // Clear deletes what it may and raises bit 1 only when the count changed.
    changes->clear();
    twice->SetOnSyncChange(list->GetOnSyncChange());
    twice->Clear();
    EXPECT_EQ(Labels(*twice), QStringLiteral("rr"));
    EXPECT_TRUE(changes->empty());
    Ref<THookList> plain = List("ab");
    plain->SetOnSyncChange(list->GetOnSyncChange());
    plain->Clear();
    EXPECT_EQ(plain->GetCount(), 0);
    EXPECT_EQ(*changes, std::vector<std::uint32_t>{TBaseList::ctContents});
}

TEST_F(BaseListTest, UniqueListsRefuseDuplicatesAndTheItemIndexFollowsEveryChange)
{
    Ref<THookList> list = List("");
    list->SetUnique(true);
    std::vector<Ref<TNote>> notes;
    for (const char* label : {"a", "b", "c", "d", "e"}) {
        notes.push_back(Note(label));
        list->Add(notes.back().get());
    }
    try {
        list->Insert(0, notes[2].get());
        FAIL() << "a duplicate entered a unique list";
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Item is not unique"));
    }
    EXPECT_EQ(Labels(*list), QStringLiteral("abcde"));

    // After each change the index answers what a walk over the items answers.
    const auto check = [&](const char* iStep) {
        const QList<Ref<IInterface>> items = list->ToArray();
        for (const Ref<TNote>& note : notes)
            EXPECT_EQ(list->IndexOf(note.get()), items.indexOf(Ref<IInterface>(note.get()))) << iStep << " " << note->Text().toStdString();
    };
    check("filled");
    list->Move(0, 3);
    check("moved");
    list->Delete(1);
    check("deleted");
    list->Insert(0, notes[2].get());
    check("inserted");
    list->Shuffle();
    check("shuffled");
}

// A list that may hold an item twice still finds it after one of its copies went, and no longer
// once the last one did; a unique list takes back an item it gave up.
TEST_F(BaseListTest, AnItemHeldTwiceStaysFoundUntilItsLastCopyGoes)
{
    Ref<THookList> list = List("");
    Ref<TNote> a = Note("a");
    Ref<TNote> b = Note("b");
    list->Add(a.get());
    list->Add(b.get());
    list->Add(a.get());
    EXPECT_EQ(list->IndexOf(a.get()), 0);
    list->Delete(0);
    EXPECT_EQ(list->IndexOf(a.get()), 1);
    EXPECT_TRUE(list->Contains(a.get()));
    list->Remove(a.get());
    EXPECT_EQ(list->IndexOf(a.get()), -1);
    EXPECT_FALSE(list->Contains(a.get()));
    EXPECT_EQ(Labels(*list), QStringLiteral("b"));

    list->SetUnique(true);
    list->Add(a.get());
    EXPECT_THROW(list->Add(a.get()), EListError);
    list->Clear();
    EXPECT_FALSE(list->Contains(b.get()));
    list->Add(b.get());
    list->Add(a.get());
    EXPECT_EQ(Labels(*list), QStringLiteral("ba"));
}

// The table behind the item index and the ID map, against a std::map doing the same: keys that
// crowd into runs of neighbouring slots (addresses 16 bytes apart, and keys that all share one
// home slot), removed in a scattered order while others come and go, so every removal has
// entries after it to move back. After each step every key answers as the map does.
TEST(KeyTable, FindsEveryKeyAsAMapDoesThroughInsertionsAndScatteredRemovals)
{
    struct TCase {
        const char* Name;
        std::vector<std::uint64_t> Keys;
    };
    std::vector<TCase> cases;
    {
        TCase addresses{"addresses", {}};
        for (std::uint64_t i = 1; i <= 3000; ++i)
            addresses.Keys.push_back(0x7F0000001000ull + 16 * i);
        cases.push_back(std::move(addresses));
        TCase random{"random IDs", {}};
        std::mt19937_64 draw(7);
        for (int i = 0; i < 3000; ++i)
            random.Keys.push_back((draw() >> 1) | 1);
        cases.push_back(std::move(random));
        // Keys whose product with the table's multiplier has equal halves all land in slot 0
        // (0xF1DE83E19937733D is the multiplier's inverse modulo 2^64).
        TCase crowded{"one home slot", {}};
        for (std::uint64_t i = 1; i <= 200; ++i)
            crowded.Keys.push_back(((i << 32) | i) * 0xF1DE83E19937733Dull);
        cases.push_back(std::move(crowded));
    }
    for (const TCase& c : cases) {
        TKeyTable<int> table;
        std::map<std::uint64_t, int> model;
        std::mt19937 order(11);
        const auto check = [&](const char* iStep) {
            ASSERT_EQ(table.Size(), model.size()) << c.Name << " " << iStep;
            for (const std::uint64_t key : c.Keys) {
                const int* found = table.Find(key);
                const auto expected = model.find(key);
                ASSERT_EQ(found != nullptr, expected != model.end()) << c.Name << " " << iStep << " key " << key;
                if (found)
                    ASSERT_EQ(*found, expected->second) << c.Name << " " << iStep << " key " << key;
            }
        };
        for (std::size_t i = 0; i < c.Keys.size(); ++i) {
            table.FindOrAdd(c.Keys[i]) = int(i) + 1;
            model[c.Keys[i]] = int(i) + 1;
        }
        check("filled");
        std::vector<std::uint64_t> shuffled = c.Keys;
        std::shuffle(shuffled.begin(), shuffled.end(), order);
        // Two thirds go, a few come back with new values, then the rest go.
        for (std::size_t i = 0; i < shuffled.size() * 2 / 3; ++i) {
            table.Erase(shuffled[i]);
            model.erase(shuffled[i]);
            if (i % 7 == 0) {
                table.FindOrAdd(shuffled[i / 2]) = -int(i);
                model[shuffled[i / 2]] = -int(i);
            }
        }
        table.Erase(0x123);  // absent: nothing changes
        check("two thirds removed");
        for (const std::uint64_t key : shuffled) {
            table.Erase(key);
            model.erase(key);
        }
        check("emptied");
        table.Reserve(5000);
        for (const std::uint64_t key : c.Keys)
            ++table.FindOrAdd(key);
        EXPECT_EQ(table.Size(), c.Keys.size()) << c.Name;
        EXPECT_EQ(*table.Find(c.Keys.back()), 1) << c.Name;
    }
}

// A long unique list through scattered deletions and re-insertions: the item index answers as a
// walk over the items does, and the uniqueness check refuses exactly the items held.
TEST_F(BaseListTest, ALongUniqueListKeepsItsItemIndexThroughScatteredDeletions)
{
    Ref<THookList> list = List("");
    list->SetUnique(true);
    std::vector<Ref<TNote>> notes;
    list->BeginUpdate();
    for (int i = 0; i < 1500; ++i) {
        notes.push_back(Create<TNote>(fInstance.get()));
        list->Add(notes.back().get());
    }
    std::mt19937 random(3);
    for (int round = 0; round < 600; ++round) {
        const int count = list->GetCount();
        list->Delete(std::uniform_int_distribution<int>(0, count - 1)(random));
        if (round % 3 == 0) {
            // Something gone comes back, at the front.
            for (const Ref<TNote>& note : notes)
                if (!list->Contains(note.get())) {
                    list->Insert(0, note.get());
                    break;
                }
        }
    }
    list->EndUpdate();
    const QList<Ref<IInterface>> items = list->ToArray();
    int held = 0;
    for (const Ref<TNote>& note : notes) {
        const qsizetype expected = items.indexOf(Ref<IInterface>(note.get()));
        ASSERT_EQ(list->IndexOf(note.get()), expected);
        if (expected >= 0) {
            ++held;
            EXPECT_THROW(list->Add(note.get()), EListError);
        }
    }
    EXPECT_EQ(held, list->GetCount());
    for (const Ref<TNote>& note : notes)
        if (!list->Contains(note.get()))
            list->Add(note.get());
    EXPECT_EQ(list->GetCount(), 1500);
}

TEST_F(BaseListTest, SyncKeepsTheCommonRunAndReplacesTheRest)
{
    struct TCase {
        const char* Own;
        const char* Other;
        QStringList Hooks;
    };
    const TCase cases[] = {
        {"abc", "cab", {QStringLiteral("delete c@2"), QStringLiteral("insert c@0")}},
        {"abc", "abc", {}},
        {"ab", "ba", {QStringLiteral("delete a@0"), QStringLiteral("insert a@1")}},
        {"abcd", "axcdy", {QStringLiteral("delete b@1"), QStringLiteral("insert x@1"), QStringLiteral("insert y@4")}},
        {"", "ab", {QStringLiteral("insert a@0"), QStringLiteral("insert b@1")}},
        {"ab", "", {QStringLiteral("delete a@0"), QStringLiteral("delete b@0")}},
        {"abcbdab", "bdcaba",
         {QStringLiteral("delete a@0"), QStringLiteral("delete c@1"), QStringLiteral("delete b@1"),
          QStringLiteral("insert c@2"), QStringLiteral("insert a@5")}},
    };
    for (const TCase& c : cases) {
        Ref<THookList> own = List(c.Own);
        Ref<THookList> other = List(c.Other);
        std::set<IInterface*> metadataBefore;
        std::vector<Ref<IInterface>> alive;  // no new object may take the address of an old one
        for (int i = 0; i < own->GetCount(); ++i) {
            alive.push_back(own->GetListItemMetadata(i));
            metadataBefore.insert(alive.back().get());
        }
        auto changes = WatchChanges(*own);

        EXPECT_TRUE(own->Sync(other.get(), true));
        EXPECT_EQ(own->TakeLog(), c.Hooks) << c.Own << " / " << c.Other;
        EXPECT_EQ(Labels(*own), QString::fromUtf8(c.Other));
        // Items that stayed keep their metadata objects; no change at all raises no bit.
        int kept = 0;
        for (int i = 0; i < own->GetCount(); ++i)
            kept += int(metadataBefore.count(own->GetListItemMetadata(i).get()));
        EXPECT_EQ(kept, int(QString::fromUtf8(c.Other).size()) - int(c.Hooks.filter(QStringLiteral("insert")).size()));
        if (c.Hooks.isEmpty())
            EXPECT_TRUE(changes->empty()) << c.Own;
        else
            EXPECT_EQ(*changes, std::vector<std::uint32_t>{TBaseList::ctContents}) << c.Own;
    }
}

TEST_F(BaseListTest, SyncCopiesTheOtherListsMetadataOnlyWhenAsked)
{
    Ref<THookList> other = List("ab");
    dynamic_cast<TNote*>(other->GetListItemMetadata(1).get())->SetText(QStringLiteral("start 12:00"));
    Ref<THookList> withMetadata = List("a");
    withMetadata->Sync(other.get(), true);
    EXPECT_EQ(MetadataLabels(*withMetadata), QStringLiteral("meta,start 12:00"));
    Ref<THookList> without = List("a");
    without->Sync(other.get(), false);
    EXPECT_EQ(MetadataLabels(*without), QStringLiteral("meta,meta"));
}

TEST_F(BaseListTest, SyncStopsAtARefusedDeletionAndLeavesAConsistentList)
{
    Ref<THookList> own = List("arbc");
    own->Refused = {QStringLiteral("r")};
    Ref<THookList> other = List("xyz");
    EXPECT_FALSE(own->Sync(other.get(), false));
    // a went; r could not, so nothing after it was touched and nothing was inserted.
    EXPECT_EQ(Labels(*own), QStringLiteral("rbc"));
    EXPECT_EQ(MetadataLabels(*own), QStringLiteral("meta,meta,meta"));
    EXPECT_EQ(own->TakeLog(), QStringList{QStringLiteral("delete a@0")});
}

TEST_F(BaseListTest, AppendAndInsertListTakeTheOtherListsItems)
{
    Ref<THookList> source = List("xy");
    dynamic_cast<TNote*>(source->GetListItemMetadata(0).get())->SetText(QStringLiteral("mx"));

    Ref<THookList> appended = List("ab");
    appended->Append(source.get(), true);
    EXPECT_EQ(Labels(*appended), QStringLiteral("abxy"));
    EXPECT_EQ(MetadataLabels(*appended), QStringLiteral("meta,meta,mx,meta"));

    Ref<THookList> inserted = List("ab");
    inserted->InsertList(1, source.get(), true);
    EXPECT_EQ(Labels(*inserted), QStringLiteral("axyb"));
    EXPECT_EQ(MetadataLabels(*inserted), QStringLiteral("meta,mx,meta,meta"));

    // At the end, without metadata: appended, and the lists' own metadata are fresh.
    Ref<THookList> atEnd = List("ab");
    atEnd->InsertList(2, source.get(), false);
    EXPECT_EQ(Labels(*atEnd), QStringLiteral("abxy"));
    EXPECT_EQ(MetadataLabels(*atEnd), QStringLiteral("meta,meta,meta,meta"));

    // A list appended to itself doubles.
    appended->Append(appended.get(), false);
    EXPECT_EQ(Labels(*appended), QStringLiteral("abxyabxy"));
}

TEST_F(BaseListTest, FindItemByGUIDCountsOnlyTheItemsOfThatInterface)
{
    Ref<THookList> list = List("ab");
    Ref<TMarkedNote> marked = Create<TMarkedNote>(fInstance.get());
    list->Insert(1, marked.get());
    EXPECT_EQ(list->FindItemByGUID<IMarked>(0).get(), static_cast<IMarked*>(marked.get()));
    try {
        list->FindItemByGUID<IMarked>(1);
        FAIL() << "a second marked item was found";
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("No such item"));
    }
    EXPECT_EQ(LabelOf(list->FindItemByGUID<TNote>(2).get()), QStringLiteral("b"));
}

TEST_F(BaseListTest, SliceCopiesARangeWithItsMetadata)
{
    Ref<THookList> list = List("abc");
    dynamic_cast<TNote*>(list->GetListItemMetadata(2).get())->SetText(QStringLiteral("mc"));
    Ref<IBaseList> slice = list->Slice(1, 99);
    EXPECT_EQ(Labels(*slice), QStringLiteral("bc"));
    EXPECT_EQ(MetadataLabels(*slice), QStringLiteral("meta,mc"));
    EXPECT_NE(dynamic_cast<THookList*>(slice.get()), nullptr) << "a slice is a list of the same class";
    EXPECT_EQ(list->Slice(2, 1)->GetCount(), 0);
    EXPECT_EQ(list->Slice(5, 9)->GetCount(), 0);
}

TEST_F(BaseListTest, EnumeratorsWalkTheItemsAsTheyWereWhenTaken)
{
    Ref<THookList> list = List("abc");
    Ref<IBaseListEnumerator> enumerator = list->GetEnumerator();
    EXPECT_THROW(enumerator->GetCurrent(), EArgumentOutOfRangeException);
    list->Delete(1);
    QString seen;
    while (enumerator->MoveNext())
        seen += LabelOf(enumerator->GetCurrent().get());
    EXPECT_EQ(seen, QStringLiteral("abc"));
    EXPECT_FALSE(enumerator->MoveNext());
    EXPECT_THROW(enumerator->GetCurrent(), EArgumentOutOfRangeException);
}

// The whole list read at once gives what the reads per index give: each item with its own
// metadata object (null in a list without metadata), an item held twice at each place, and what
// the vectors held before replaced.
TEST_F(BaseListTest, ItemsWithMetadataReadAtOnceMatchTheReadsPerIndex)
{
    const struct {
        const char* Name;
        Ref<TBaseList> List;
    } cases[] = {
        {"empty", List("")},
        {"with metadata", List("abc")},
        {"an item twice", List("abca")},
        {"without metadata", [&] {
             Ref<TBaseList> list = Create<TBaseList>(fInstance.get());
             list->Add(Note("x").get());
             list->Add(Note("y").get());
             return list;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        IBaseList& list = *c.List;
        std::vector<Ref<IInterface>> items{Ref<IInterface>(Note("stale").get())};
        std::vector<Ref<IInterface>> metadata{Ref<IInterface>(Note("stale").get()), nullptr};
        list.GetItemsWithMetadata(items, metadata);
        ASSERT_EQ(int(items.size()), list.GetCount());
        ASSERT_EQ(int(metadata.size()), list.GetCount());
        for (int i = 0; i < list.GetCount(); ++i) {
            EXPECT_EQ(items[i], list.GetListItem(i)) << i;
            EXPECT_EQ(metadata[i], list.GetListItemMetadata(i)) << i;
        }
    }
    EXPECT_NE(cases[1].List->GetListItemMetadata(0), nullptr);
    EXPECT_EQ(cases[3].List->GetListItemMetadata(0), nullptr);
}

// Read at once the list is one state of it, never a mix of two: while another thread reorders it
// again and again, every read holds each item exactly once, next to its own metadata.
TEST_F(BaseListTest, ItemsWithMetadataReadAtOnceAreOneStateWhileTheListChanges)
{
    Ref<THookList> list = List("");
    std::set<IInterface*> all;
    for (int i = 0; i < 200; ++i) {
        Ref<TNote> note = Note(QByteArray::number(i).constData());
        list->AddWithMetadata(note.get(), note.get());  // the metadata's text is the item's
        all.insert(note.get());
    }
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int round = 0; round < 2000 && !stop; ++round)
            list->Shuffle();
    });
    std::vector<Ref<IInterface>> items;
    std::vector<Ref<IInterface>> metadata;
    int mixed = 0;
    for (int read = 0; read < 500 && mixed == 0; ++read) {
        list->GetItemsWithMetadata(items, metadata);
        std::set<IInterface*> seen;
        for (std::size_t i = 0; i < items.size(); ++i) {
            seen.insert(items[i].get());
            if (LabelOf(metadata[i].get()) != LabelOf(items[i].get()))
                ++mixed;
        }
        if (seen != all || items.size() != all.size())
            ++mixed;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(mixed, 0);
}

TEST_F(BaseListTest, ShuffleFromKeepsTheHeadAndDrawsEveryOrderOfTheRestAlike)
{
    Ref<THookList> list = List("xabc");
    std::map<QString, int> orders;
    constexpr int rounds = 6000;
    for (int round = 0; round < rounds; ++round) {
        list->ShuffleFrom(1);
        const QString labels = Labels(*list);
        ASSERT_EQ(labels.front(), QLatin1Char('x'));
        ++orders[labels];
    }
    ASSERT_EQ(orders.size(), 6u) << "all six orders of three items occur";
    for (const auto& [order, count] : orders) {
        // 1000 expected; the bounds are about seven standard deviations wide.
        EXPECT_GT(count, 800) << order.toStdString();
        EXPECT_LT(count, 1200) << order.toStdString();
    }
    list->TakeLog();
    list->ShuffleFrom(4);  // nothing to shuffle
    list->ShuffleFrom(3);
    EXPECT_TRUE(list->TakeLog().isEmpty());
    EXPECT_THROW(list->ShuffleFrom(-1), EArgumentOutOfRangeException);
}

TEST_F(BaseListTest, TheListObservesExactlyTheItemsItHolds)
{
    Ref<THookList> list = List("ab");
    Ref<TNote> a = fNotes.value(QStringLiteral("a"));
    Ref<TNote> b = fNotes.value(QStringLiteral("b"));
    const TMessageHandle handle = list->GetMessageHandle();
    EXPECT_EQ(a->Observers(), std::vector<TMessageHandle>{handle});
    list->Delete(0);
    EXPECT_TRUE(a->Observers().empty());
    EXPECT_EQ(b->Observers(), std::vector<TMessageHandle>{handle});
    list->Move(0, 0);
    EXPECT_EQ(b->Observers(), std::vector<TMessageHandle>{handle}) << "a move leaves observation as it is";
}

TEST_F(BaseListTest, AssignSharesTheItemsAndDestructionRunsNoHook)
{
    Ref<THookList> source = List("ab");
    Ref<THookList> target = List("xyz");
    target->Assign(source.get());
    EXPECT_EQ(Labels(*target), QStringLiteral("ab"));
    EXPECT_EQ(target->GetListItem(0), source->GetListItem(0));

    std::shared_ptr<QStringList> log = target->Log;
    log->clear();
    target.reset();
    EXPECT_TRUE(log->isEmpty());
    EXPECT_EQ(source->GetCount(), 2);
}
