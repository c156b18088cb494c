// Saving and loading 5,000 serialisable items, the size of a long playlist, in both forms,
// against parsing the same texts alone (libxml2 directly for XML, our JSON reader for JSON). The
// difference is the cost of the object layer: items made, fields written or read by the table.
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/json/json_writer.h"
#include "classes/threads/message_bus.h"
#include "classes/persist/serializable.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"

#include "classes/enums/enum_types.h"
#include "classes/model/instance_data.h"

#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <vector>

namespace {

// Each benchmark multiplies its iteration count by this constant to report items per second, so 10
// iterations report 50,000 items. The loads take their loop count from the parsed document
// instead, so the reported rate is right only while that document holds exactly this many items.
constexpr int kItems = 5000;

// An item with the fields a playlist item typically writes.
class TBenchItem : public TSerializableObject {
    SENDALON_CLASS(TBenchItem, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("File").Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Item")).Add(PersistentFields<TBenchItem>());
    }
    // One table serves both forms: the XML and the JSON saves and loads go through the fields
    // bound here. The defaults given here repeat the member initialisers below (0, true, Normal,
    // clNone), so change the two together.
    static void DeclareFields(TFieldDecl<TBenchItem>& f)
    {
        f.String(&TBenchItem::fFilename, "Filename", "").XMLAttribute();
        f.String(&TBenchItem::fTitle, "Title", "");
        f.String(&TBenchItem::fArtist, "Artist", "");
        f.TimeValue(&TBenchItem::fDuration, "Duration", 0);
        f.TimeValue(&TBenchItem::fCueIn, "CueIn", 0);
        f.Float(&TBenchItem::fGain, "Gain", 0);
        f.Boolean(&TBenchItem::fPlayable, "Playable", true);
        f.Enum(&TBenchItem::fState, "State", "Normal");
        f.Color(&TBenchItem::fColor, "Color", clNone);
        f.Strings(&TBenchItem::fTags, "Tags", "Tag");
    }
    // The string list is made here because MakeItems calls Add on it without a null check; the Ref
    // member then keeps it alive as long as the item.
    explicit TBenchItem(IInstanceData* iInstance) : TSerializableObject(iInstance), fTags(new TStringsAdapter()) {}

    QString fFilename;
    QString fTitle;
    QString fArtist;
    double fDuration = 0;
    double fCueIn = 0;
    double fGain = 0;
    bool fPlayable = true;
    SendalonTypes::TPlaylistItemState fState = SendalonTypes::pisNormal;
    TColor fColor = clNone;
    Ref<IStrings> fTags;
};

// The least an item needs as its instance: a real message dispatcher, with no log, no
// configuration and every option off. Code reached from these items must cope with a null log and
// configuration.
class TBenchInstance final : public TInterfacedObject, public IInstanceData {
public:
    IMessageDispatcher* GetMessageDispatcher() override { return &fDispatcher; }
    ISystemLog* GetSystemLog() override { return nullptr; }
    IConfiguration* GetConfig() override { return nullptr; }
    bool HasOption(TGlobalOption) override { return false; }

private:
    TMessageDispatcher fDispatcher;
};

IInstanceData* Instance()
{
    // The AddRef here has no matching release, so the instance stays alive until the process ends.
    // The items kept in a static vector by Items() can therefore still refer to it while they are
    // destroyed at exit.
    static TBenchInstance* instance = [] {
        auto* result = new TBenchInstance();
        result->AddRef();
        return result;
    }();
    return instance;
}

// All values follow from the index, so every run works on the same data. Item 50, for example,
// gets the file /music/10/50.flac, duration 230.25, cue-in 1.0, gain 0, not playable, state Normal
// and the tag "jingle".
std::vector<Ref<TBenchItem>> MakeItems()
{
    std::vector<Ref<TBenchItem>> items;
    for (int i = 0; i < kItems; ++i) {
        Ref<TBenchItem> item = Create<TBenchItem>(Instance());
        item->fFilename = QStringLiteral("/music/%1/%2.flac").arg(i % 40).arg(i);
        // The ampersand has to be escaped in XML, and the "Ü" of the artist takes two bytes in
        // UTF-8, so the texts are not plain ASCII that needs no conversion.
        item->fTitle = QStringLiteral("Title number %1 & friends").arg(i);
        item->fArtist = QStringLiteral("Artist %1 Über").arg(i % 97);
        item->fDuration = 180 + (i % 120) + 0.25;
        item->fCueIn = (i % 3) * 0.5;
        // Every fifth item keeps the declared default of 0, so the set mixes default and
        // non-default values; likewise one in fifty is not playable and one in four is marked as
        // played.
        item->fGain = i % 5 ? -3.5 : 0;
        item->fPlayable = i % 50 != 0;
        item->fState = i % 4 ? SendalonTypes::pisNormal : SendalonTypes::pisPlayed;
        if (i % 10 == 0)
            item->fTags->Add(QStringLiteral("jingle"));
        items.push_back(item);
    }
    return items;
}

// Built on the first call and then shared by the save and hash benchmarks and by the two cached
// texts. A benchmark that changed an item would change the input of those that run after it.
const std::vector<Ref<TBenchItem>>& Items()
{
    static const std::vector<Ref<TBenchItem>> items = MakeItems();
    return items;
}

// The elements are made by the document they are appended to, which is why it is passed to each
// item's save. The result covers both steps that BM_SaveXMLElements and BM_WriteXMLText time
// separately.
QByteArray SaveXML(const std::vector<Ref<TBenchItem>>& iItems)
{
    Ref<ISXMLDocument> document = CreateXMLDoc();
    Ref<ISXMLNode> root = document->CreateElement(QStringLiteral("Playlist"));
    document->SetDocumentElement(root.get());
    for (const Ref<TBenchItem>& item : iItems)
        root->AppendChild(item->SaveAsXML(document.get(), 0).get());
    return document->GetXMLUTF8(true);
}

QByteArray SaveJSON(const std::vector<Ref<TBenchItem>>& iItems)
{
    Ref<IPersistentObject> root = CreatePersistentObject();
    // BM_LoadJSON looks this array up by the same name; rename it in both places, or the load
    // finds an empty array and times a loop over nothing.
    Ref<IPersistentArray> array = root->CreateArray(QStringLiteral("Items"));
    for (const Ref<TBenchItem>& item : iItems)
        array->Add(item->Save(0));
    return PersistentStorageToJSONUtf8(*root, true);
}

// Saved once and handed out by reference, so the wrapper's load and the bare libxml2 parse read
// the same bytes and their times can be subtracted.
const QByteArray& XMLText()
{
    static const QByteArray text = SaveXML(Items());
    return text;
}

const QByteArray& JSONText()
{
    static const QByteArray text = SaveJSON(Items());
    return text;
}

// The elements alone, without writing the text: the object layer's share of a save.
void BM_SaveXMLElements(benchmark::State& state)
{
    for (auto _ : state) {
        Ref<ISXMLDocument> document = CreateXMLDoc();
        Ref<ISXMLNode> root = document->CreateElement(QStringLiteral("Playlist"));
        document->SetDocumentElement(root.get());
        for (const Ref<TBenchItem>& item : Items())
            root->AppendChild(item->SaveAsXML(document.get(), 0).get());
        benchmark::DoNotOptimize(root.get());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_SaveXMLElements)->Unit(benchmark::kMillisecond);

// Writing the text of the same document alone.
void BM_WriteXMLText(benchmark::State& state)
{
    Ref<ISXMLDocument> document = CreateXMLDoc();
    // The document is filled before the loop, so parsing stays out of the measured time.
    document->SetXMLUTF8(XMLText());
    for (auto _ : state)
        benchmark::DoNotOptimize(document->GetXMLUTF8(true));
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_WriteXMLText)->Unit(benchmark::kMillisecond);

void BM_SaveXML(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SaveXML(Items()));
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_SaveXML)->Unit(benchmark::kMillisecond);

// Parsing the document and making and loading one item per element, as a list load does.
void BM_LoadXML(benchmark::State& state)
{
    for (auto _ : state) {
        Ref<ISXMLDocument> document = CreateXMLDoc();
        document->SetXMLUTF8(XMLText());
        // Each child of the root is taken as one item, which matches how SaveXML appends them.
        Ref<ISXMLNodeList> children = document->GetDocumentElement()->GetChildNodes();
        const int count = children->GetCount();
        std::vector<Ref<TBenchItem>> items;
        items.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            Ref<TBenchItem> item = Create<TBenchItem>(Instance());
            item->LoadFromXML(children->GetItem(i).get());
            items.push_back(std::move(item));
        }
        // The items and the document are released at the end of each iteration, so their
        // destruction counts as part of the load.
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_LoadXML)->Unit(benchmark::kMillisecond);

void BM_RawLibxml2ParseXML(benchmark::State& state)
{
    // Sets up libxml2's global state before the loop, so that the first timed parse does not pay
    // for it.
    xmlInitParser();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(XMLText().constData(), int(XMLText().size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOBLANKS);
        benchmark::DoNotOptimize(doc);
        // The tree belongs to the caller and must be freed in every iteration; the figure thus
        // includes freeing as well as parsing.
        xmlFreeDoc(doc);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_RawLibxml2ParseXML)->Unit(benchmark::kMillisecond);

// The same document through our XML wrapper alone: the load above minus the object layer.
void BM_WrapperParseXML(benchmark::State& state)
{
    for (auto _ : state) {
        Ref<ISXMLDocument> document = CreateXMLDoc();
        document->SetXMLUTF8(XMLText());
        benchmark::DoNotOptimize(document.get());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_WrapperParseXML)->Unit(benchmark::kMillisecond);

void BM_SaveJSON(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SaveJSON(Items()));
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_SaveJSON)->Unit(benchmark::kMillisecond);

void BM_LoadJSON(benchmark::State& state)
{
    for (auto _ : state) {
        // The same call that BM_RawParseJSON times alone, so subtracting that figure leaves the
        // making and filling of the items.
        Ref<IPersistentStorage> tree = JSONUtf8ToPersistentStorage(JSONText());
        Ref<IPersistentArray> array = tree->AsObject()->FindArrayOrEmpty(QStringLiteral("Items"));
        const int count = array->GetCount();
        std::vector<Ref<TBenchItem>> items;
        items.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            Ref<TBenchItem> item = Create<TBenchItem>(Instance());
            item->Load(array->GetItem(i).get());
            items.push_back(std::move(item));
        }
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_LoadJSON)->Unit(benchmark::kMillisecond);

void BM_RawParseJSON(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(JSONUtf8ToPersistentStorage(JSONText()));
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_RawParseJSON)->Unit(benchmark::kMillisecond);

// Making 5,000 items without loading them: the share of the load that is object creation.
void BM_CreateItems(benchmark::State& state)
{
    // The items are also destroyed inside the iteration, as in the two loads, so this figure can
    // be set against theirs.
    for (auto _ : state) {
        std::vector<Ref<TBenchItem>> items;
        items.reserve(kItems);
        for (int i = 0; i < kItems; ++i)
            items.push_back(Create<TBenchItem>(Instance()));
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_CreateItems)->Unit(benchmark::kMillisecond);

// Hashing every item: the work of a list synchronisation by content.
void BM_HashItems(benchmark::State& state)
{
    for (auto _ : state)
        for (const Ref<TBenchItem>& item : Items())
            benchmark::DoNotOptimize(item->GetHash(0));
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_HashItems)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
