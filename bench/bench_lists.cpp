// Lists: saving and loading a 5,000-item serialisable list as XML and as JSON, beside the bare
// parse of the same texts (libxml2 for the XML, our JSON reader for the JSON), so the cost of
// the object layer shows as a ratio; synchronising two 10,000-item lists that differ in 1% of
// their items; and the longest common subsequence alone, also of two unrelated lists.
#include "classes/json/document_tree.h"
#include "classes/model/instance_data.h"
#include "classes/json/json_reader.h"
#include "classes/lists/lcs.h"
#include "classes/threads/message_bus.h"
#include "classes/lists/serializable_list.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"

#include <benchmark/benchmark.h>

#include <QtCore/QByteArray>
#include <QtCore/QMap>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

// Measures what the object layer adds to list persistence, and what synchronising lists costs.
// NewItem() derives items from their number, FilledList() gathers them, and XMLText() and
// JSONText() keep the saved texts for the load and bare parse benchmarks. Lists and items are
// created against one shared TBenchInstance, which offers TBenchItem's class under this id, the
// same id TBenchList declares for its items. The second half compares two item sequences that
// share most of their objects, once through a list's Sync and once through the bare subsequence
// algorithm.
inline constexpr QUuid IID_IBenchItem{0x6C1D2E7A, 0x4B3F, 0x4E0A, 0x8F, 0x21, 0x90, 0x5D, 0x33, 0xA4, 0x7E, 0x02};

class TBenchItem : public TSerializableObject {
    SENDALON_CLASS(TBenchItem, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("File").Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Item")).Add(PersistentFields<TBenchItem>());
    }
    // Title is the one field marked as an XML attribute, so both kinds of field declaration are
    // exercised. The last arguments agree with the members' initial values; keep the two in step.
    static void DeclareFields(TFieldDecl<TBenchItem>& f)
    {
        f.String(&TBenchItem::fTitle, "Title", "").XMLAttribute();
        f.String(&TBenchItem::fArtist, "Artist", "");
        f.TimeValue(&TBenchItem::fDuration, "Duration", 0);
        f.String(&TBenchItem::fFilename, "Filename", "");
        f.Integer(&TBenchItem::fRating, "Rating", 0);
    }
    explicit TBenchItem(IInstanceData* iInstance) : TSerializableObject(iInstance) {}

    QString fTitle;
    QString fArtist;
    double fDuration = 0;
    QString fFilename;
    std::int32_t fRating = 0;

protected:
    // Protected, so an item cannot live on the stack or be deleted from outside; it is held
    // through Ref.
    ~TBenchItem() override = default;
};

class TBenchList : public TSerializableList {
    SENDALON_CLASS(TBenchList, TSerializableList)
public:
    static void DeclareClass(TClassDecl& c)
    {
        // Must be the id that TBenchInstance registers, as it is the link between this list and
        // TBenchItem's class.
        c.Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Playlist")).Add<ItemGUIDAttribute>(IID_IBenchItem);
    }
    explicit TBenchList(IInstanceData* iInstance, bool iOwnsObjects = true) : TSerializableList(iInstance, iOwnsObjects) {}

protected:
    ~TBenchList() override = default;
};

// The least an instance needs here: a real message dispatcher and one registered class, with no
// log, no configuration and no options set.
class TBenchInstance final : public TInterfacedObject, public IInstanceData, public IInstanceFactoryClasses {
public:
    TBenchInstance() { fClasses.insert(IID_IBenchItem, {CreateAdapter(TBenchItem::ClassInfo())}); }

    IMessageDispatcher* GetMessageDispatcher() override { return &fDispatcher; }
    ISystemLog* GetSystemLog() override { return nullptr; }
    IConfiguration* GetConfig() override { return nullptr; }
    bool HasOption(TGlobalOption) override { return false; }
    // An id that was not registered gives an empty list.
    QList<Ref<IFactoryClass>> GetClasses(const QUuid& iGUID) override { return fClasses.value(iGUID); }

private:
    TMessageDispatcher fDispatcher;
    QMap<QUuid, QList<Ref<IFactoryClass>>> fClasses;
};

TBenchInstance& Instance()
{
    static TBenchInstance* instance = [] {
        auto* result = new TBenchInstance();  // lives to the end of the process, as an instance does
        // This reference is never released, so the count cannot fall to zero while lists still use
        // the instance and its dispatcher.
        result->AddRef();
        return result;
    }();
    return *instance;
}

Ref<TBenchList> NewList()
{
    return Create<TBenchList>(&Instance());
}

// The same number always gives the same field values. Number 253 gives artist 253 % 97 = 59,
// duration 180 + 13 + 0.25 = 193.25 and rating 3. The ampersand in the title needs escaping in
// XML, and the artist holds a non-ASCII letter.
Ref<TBenchItem> NewItem(int iNumber)
{
    Ref<TBenchItem> item = Create<TBenchItem>(&Instance());
    item->fTitle = QStringLiteral("Title number %1 & friends").arg(iNumber);
    item->fArtist = QStringLiteral("Artist %1 \u00DCber").arg(iNumber % 97);
    item->fDuration = 180 + iNumber % 120 + 0.25;
    item->fFilename = QStringLiteral("/music/%1.flac").arg(iNumber);
    item->fRating = iNumber % 5;
    return item;
}

constexpr int kListItems = 5000;

// Taking the items over posts one change message per item to the list's queue; the shared
// dispatch thread works them off in the background. Let it finish before anything is timed.
void LetTheQueuesSettle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

Ref<TBenchList> FilledList()
{
    Ref<TBenchList> list = NewList();
    list->BeginUpdate();
    // The temporary Ref ends with each statement; after that the item lives through the reference
    // the list holds.
    for (int i = 0; i < kListItems; ++i)
        list->Add(NewItem(i).get());
    list->EndUpdate();
    LetTheQueuesSettle();
    return list;
}

const QByteArray& XMLText()
{
    static const QByteArray text = [] {
        Ref<TBenchList> list = FilledList();
        Ref<ISXMLDocument> document = CreateXMLDoc();
        document->SetDocumentElement(list->SaveAsXML(document.get(), 0).get());
        return document->GetXMLUTF8(true);
    }();
    return text;
}

// Saved with the same arguments as in BM_ListSaveJSON, so the loading side reads what the saving
// side writes.
const QString& JSONText()
{
    static const QString text = FilledList()->Save(0)->AsJSon(false, true);
    return text;
}

void BM_ListSaveXML(benchmark::State& state)
{
    Ref<TBenchList> list = FilledList();
    for (auto _ : state) {
        // A new document each time, so building the tree, writing it out and freeing it are all
        // timed, while filling the list is not.
        Ref<ISXMLDocument> document = CreateXMLDoc();
        document->SetDocumentElement(list->SaveAsXML(document.get(), 0).get());
        QByteArray bytes = document->GetXMLUTF8(true);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * kListItems);
}
BENCHMARK(BM_ListSaveXML)->Unit(benchmark::kMillisecond);

void BM_ListLoadXML(benchmark::State& state)
{
    // One list takes every load, so from the second iteration on the time includes replacing the
    // items of the previous one.
    Ref<TBenchList> list = NewList();
    // Called only to have the text made before the loop; the pause after it keeps that work's
    // messages out of the timing.
    XMLText();
    LetTheQueuesSettle();
    for (auto _ : state) {
        Ref<ISXMLDocument> document = CreateXMLDoc();
        document->SetXMLUTF8(XMLText());
        list->LoadFromXML(document->GetDocumentElement().get());
    }
    // Checked after repeated loads, so it would also catch a load that added to the old items
    // instead of replacing them.
    if (list->GetCount() != kListItems)
        state.SkipWithError("the list did not load whole");
    state.SetItemsProcessed(state.iterations() * kListItems);
}
BENCHMARK(BM_ListLoadXML)->Unit(benchmark::kMillisecond);

void BM_RawLibxml2ParseXML(benchmark::State& state)
{
    // Done ahead so that libxml2's global set-up does not fall into the first iteration.
    xmlInitParser();
    for (auto _ : state) {
        // The baseline for BM_ListLoadXML on the same bytes: a bare tree without objects. Network
        // access is off and blank text nodes are dropped.
        xmlDocPtr doc = xmlReadMemory(XMLText().constData(), int(XMLText().size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOBLANKS);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetItemsProcessed(state.iterations() * kListItems);
}
BENCHMARK(BM_RawLibxml2ParseXML)->Unit(benchmark::kMillisecond);

void BM_ListSaveJSON(benchmark::State& state)
{
    Ref<TBenchList> list = FilledList();
    for (auto _ : state) {
        QString text = list->Save(0)->AsJSon(false, true);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * kListItems);
}
BENCHMARK(BM_ListSaveJSON)->Unit(benchmark::kMillisecond);

void BM_ListLoadJSON(benchmark::State& state)
{
    Ref<TBenchList> list = NewList();
    JSONText();
    LetTheQueuesSettle();
    // Parse and object building together; BM_JSONReaderParse times the same parse alone, so the
    // difference is the object layer's share.
    for (auto _ : state)
        list->Load(JSONToPersistentStorage(JSONText()).get());
    if (list->GetCount() != kListItems)
        state.SkipWithError("the list did not load whole");
    state.SetItemsProcessed(state.iterations() * kListItems);
}
BENCHMARK(BM_ListLoadJSON)->Unit(benchmark::kMillisecond);

void BM_JSONReaderParse(benchmark::State& state)
{
    for (auto _ : state) {
        Ref<IPersistentStorage> tree = JSONToPersistentStorage(JSONText());
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetItemsProcessed(state.iterations() * kListItems);
}
BENCHMARK(BM_JSONReaderParse)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Synchronisation

constexpr int kSyncItems = 10000;

// The items of a list and the items of its other version: every hundredth item replaced by a
// new one, at positions spread by a fixed seed.
struct TSyncData {
    std::vector<Ref<TBenchItem>> Own;
    std::vector<Ref<TBenchItem>> Other;
};

const TSyncData& SyncData()
{
    static const TSyncData data = [] {
        TSyncData result;
        for (int i = 0; i < kSyncItems; ++i)
            result.Own.push_back(NewItem(i));
        // Copies the references, not the items: unchanged positions in both vectors point to the
        // same objects, which is what a comparison by identity relies on.
        result.Other = result.Own;
        std::mt19937 random(42);
        std::uniform_int_distribution<int> position(0, kSyncItems - 1);
        // 100 draws, with new items numbered 10000 to 10099. A position may be drawn twice, and
        // then the later item stays, so at most 100 positions differ.
        for (int changed = 0; changed < kSyncItems / 100; ++changed)
            result.Other[std::size_t(position(random))] = NewItem(kSyncItems + changed);
        return result;
    }();
    return data;
}

Ref<TBaseList> BaseListOf(const std::vector<Ref<TBenchItem>>& iItems)
{
    Ref<TBaseList> list = Create<TBaseList>(&Instance());
    list->BeginUpdate();
    for (const Ref<TBenchItem>& item : iItems)
        list->Add(item.get());
    list->EndUpdate();
    return list;
}

void BM_Sync10000With1PercentChanged(benchmark::State& state)
{
    const TSyncData& data = SyncData();
    // Built once and used by all iterations, so it has to come out of Sync unchanged.
    Ref<TBaseList> other = BaseListOf(data.Other);
    for (auto _ : state) {
        state.PauseTiming();
        // Sync changes the list it is called on, so every iteration needs a fresh one, built while
        // the clock is stopped.
        Ref<TBaseList> own = BaseListOf(data.Own);
        state.ResumeTiming();
        own->Sync(other.get(), false);
        state.PauseTiming();
        if (own->GetCount() != kSyncItems)
            state.SkipWithError("the list did not end up as the other");
        // Released by hand while the clock is stopped; left to the end of the scope, freeing the
        // list would be timed.
        own.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Sync10000With1PercentChanged)->Unit(benchmark::kMillisecond);

// Plain pointers without a reference of their own; the static SyncData() keeps the items alive.
// Both sequences convert in the same way, so a shared item gives equal pointers.
QList<IInterface*> Identities(const std::vector<Ref<TBenchItem>>& iItems)
{
    QList<IInterface*> result;
    for (const Ref<TBenchItem>& item : iItems)
        result.append(item.get());
    return result;
}

void BM_LCS10000With1PercentChanged(benchmark::State& state)
{
    const QList<IInterface*> a = Identities(SyncData().Own);
    const QList<IInterface*> b = Identities(SyncData().Other);
    for (auto _ : state) {
        // The new items occur only in b, so the result is the unchanged items, at least 9,900 of
        // them.
        QList<IInterface*> common = TLCS<IInterface*>::LongestCommonSubsequenceArray(a, b);
        benchmark::DoNotOptimize(common.data());
    }
}
BENCHMARK(BM_LCS10000With1PercentChanged)->Unit(benchmark::kMillisecond);

// The worst case: nothing in common, the whole table (kept in blocks).
void BM_LCS10000Unrelated(benchmark::State& state)
{
    std::vector<int> a(kSyncItems);
    std::vector<int> b(kSyncItems);
    // The sequence a holds 0 to 9999 and b holds 10000 to 19999, so no pair matches and the result
    // is empty.
    for (int i = 0; i < kSyncItems; ++i) {
        a[std::size_t(i)] = i;
        b[std::size_t(i)] = kSyncItems + i;
    }
    for (auto _ : state) {
        std::vector<int> common = TLCS<int>::LongestCommonSubsequenceArray(a, b);
        benchmark::DoNotOptimize(common.data());
    }
}
BENCHMARK(BM_LCS10000Unrelated)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
