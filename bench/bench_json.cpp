// Reading and writing a 20 MB playlist-like JSON document, ours against RapidJSON (DOM) and
// nlohmann::json, all on the same bytes in the same run.
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/json/json_writer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// Times JSON parsing and writing on one generated playlist that all the benchmarks share.
// Document() builds the tree on first use and keeps it with its indented and compact texts. The
// parse benchmarks pick a text through Text(); the write benchmarks start from the stored tree or
// from a tree their own library parsed before the loop. The benchmark argument selects the form
// everywhere: 0 is indented, 1 is compact. Preparation stays outside the timed loops, and
// throughput is reported in bytes so that the libraries can be compared.
constexpr qsizetype TARGET_SIZE = 20 * 1024 * 1024;

// One playlist item as the playout writes it: class, identity, file, tags, timing, flags, a few
// extra attributes and markers.
void AddItem(IPersistentArray& iItems, std::mt19937_64& iRandom, int iIndex)
{
    // The accented names make writers and readers handle non-ASCII text, not just plain bytes.
    static const QString artists[] = {u"Zo\u00EB Keating"_s, u"The Beatles"_s, u"Sigur R\u00F3s"_s,
                                      u"Daft Punk"_s,        u"M\u00F6tley Cr\u00FCe"_s, u"Adele"_s};
    // Repeating "File" weights the draw: three of five entries, so about 60% of the items get it.
    static const QString classes[] = {u"File"_s, u"File"_s, u"File"_s, u"Stream"_s, u"Silence"_s};
    // Draws straight from the engine, whose sequence for a given seed is fixed by the standard.
    // The high end is never reached: a remainder of 500000 turns uniform(120, 420) into 270, and
    // the largest, 999999, stays just below 420. Every call advances the engine, so adding or
    // reordering draws changes all the items that follow.
    auto uniform = [&](double iLow, double iHigh) {
        return iLow + (iHigh - iLow) * double(iRandom() % 1000000) / 1000000.0;
    };
    const QString& artist = artists[iRandom() % std::size(artists)];
    auto item = iItems.AddObject();
    item->SetString(u"Class"_s, classes[iRandom() % std::size(classes)]);
    item->SetNumber(u"ID"_s, double(1000000 + iIndex));
    // Chained arg() calls search the text already filled in, so an artist name must not contain a
    // percent sign followed by a digit.
    item->SetString(u"Filename"_s, u"/srv/audio/music/%1/Track %2 - Title number %3.mp3"_s.arg(artist).arg(iIndex % 40).arg(iIndex));
    item->SetString(u"Title"_s, u"Title number %1"_s.arg(iIndex));
    item->SetString(u"Artist"_s, artist);
    item->SetNumber(u"Duration"_s, std::round(uniform(120, 420) * 1000) / 1000);
    item->SetNumber(u"CueIn"_s, std::round(uniform(0, 2) * 100) / 100);
    // Left unrounded, unlike Duration and CueIn, so that long fractions are converted as well as
    // short ones.
    item->SetNumber(u"CueOut"_s, uniform(118, 418));
    item->SetNumber(u"FadeOut"_s, 1.5);
    item->SetNumber(u"Volume"_s, -uniform(0, 6));
    item->SetBoolean(u"Played"_s, iRandom() % 2 == 0);
    // One item per minute, wrapping after a day: index 1505 gives hour 25 % 24 = 1 and minute 5,
    // hence T01:05:00.
    item->SetString(u"StartTime"_s, u"2024-06-11T%1:%2:00"_s.arg(iIndex / 60 % 24, 2, 10, QLatin1Char('0')).arg(iIndex % 60, 2, 10, QLatin1Char('0')));
    item->SetNull(u"Region"_s);
    auto attributes = item->CreateObject(u"Attributes"_s);
    attributes->SetString(u"Genre"_s, u"Pop"_s)->SetString(u"Year"_s, QString::number(1960 + iIndex % 60));
    // The quotes, the backslash and the tab must be escaped in JSON, so each item takes the
    // escaping path.
    attributes->SetString(u"Comment"_s, u"Played \"live\" \\ on air\tagain"_s);
    auto markers = item->CreateArray(u"Markers"_s);
    for (int i = 0; i < 4; ++i)
        markers->AddNumber(std::round(uniform(0, 300) * 10) / 10);
}

// The document, in the file form (indented, escaped) and in the compact exchange form.
struct TDocument {
    QByteArray fIndented;
    QByteArray fCompact;
    Ref<IPersistentStorage> fTree;
};

// The static is filled once, by whichever benchmark asks first. The benchmarks ask before their
// loops, so the building is not timed.
const TDocument& Document()
{
    static const TDocument document = [] {
        std::mt19937_64 random(42);
        auto root = CreatePersistentObject();
        root->SetString(u"Name"_s, u"Benchmark playlist"_s)->SetNumber(u"Version"_s, 5);
        auto items = root->CreateArray(u"Items"_s);
        int index = 0;
        // Sizes the item count from a sample, then tops up in small steps.
        for (; index < 1000; ++index)
            AddItem(*items, random, index);
        // Average indented size per item, with the document's head included. If 1000 items took
        // 700,000 bytes, this would be 700, and the next loop would fill up to 20,971,520 / 700 =
        // 29,959 items.
        const qsizetype perItem = PersistentStorageToJSONUtf8(*root, true).size() / index;
        for (; index < int(TARGET_SIZE / perItem); ++index)
            AddItem(*items, random, index);
        QByteArray indented = PersistentStorageToJSONUtf8(*root, true);
        // The estimate may fall short, so 100 items at a time are added until the indented text
        // reaches the target. Every pass writes the whole document again to learn its size.
        while (indented.size() < TARGET_SIZE) {
            for (int i = 0; i < 100; ++i, ++index)
                AddItem(*items, random, index);
            indented = PersistentStorageToJSONUtf8(*root, true);
        }
        TDocument result;
        result.fIndented = indented;
        result.fCompact = PersistentStorageToJSONUtf8(*root, false);
        result.fTree = root;
        return result;
    }();
    return document;
}

const QByteArray& Text(const benchmark::State& iState)
{
    return iState.range(0) ? Document().fCompact : Document().fIndented;
}

// Call it after the timed loop, when iterations() has its final value.
void Label(benchmark::State& iState, const QByteArray& iText)
{
    iState.SetBytesProcessed(iState.iterations() * iText.size());
    iState.SetLabel(iState.range(0) ? "compact" : "indented");
}

// --- Reading --------------------------------------------------------------------------------

void BM_Parse_Sendalon(benchmark::State& iState)
{
    const QByteArray& text = Text(iState);
    for (auto _ : iState) {
        // The tree is released at the end of each iteration, so the time includes freeing it.
        Ref<IPersistentStorage> tree = JSONUtf8ToPersistentStorage(text);
        benchmark::DoNotOptimize(tree.get());
    }
    Label(iState, text);
}

void BM_Parse_SendalonFromQString(benchmark::State& iState)
{
    // Converted before the loop, so only the parse of the UTF-16 text is timed.
    const QString text = QString::fromUtf8(Text(iState));
    for (auto _ : iState) {
        Ref<IPersistentStorage> tree = JSONToPersistentStorage(text);
        benchmark::DoNotOptimize(tree.get());
    }
    // Counts the UTF-8 bytes, not the size of the QString, to keep the rate comparable with the
    // other parsers.
    Label(iState, Text(iState));
}

void BM_Parse_RapidJSON(benchmark::State& iState)
{
    const QByteArray& text = Text(iState);
    for (auto _ : iState) {
        rapidjson::Document document;
        document.Parse(text.constData(), std::size_t(text.size()));
        if (document.HasParseError())
            iState.SkipWithError("RapidJSON refused the document");
        benchmark::DoNotOptimize(&document);
    }
    Label(iState, text);
}

void BM_Parse_Nlohmann(benchmark::State& iState)
{
    const QByteArray& text = Text(iState);
    for (auto _ : iState) {
        nlohmann::json document = nlohmann::json::parse(text.constBegin(), text.constEnd());
        benchmark::DoNotOptimize(&document);
    }
    Label(iState, text);
}

// --- Writing --------------------------------------------------------------------------------

void BM_Write_Sendalon(benchmark::State& iState)
{
    const Ref<IPersistentStorage>& tree = Document().fTree;
    // Argument 0 stands for the indented form, hence the negation.
    const bool indent = !iState.range(0);
    QByteArray text;
    for (auto _ : iState) {
        text = PersistentStorageToJSONUtf8(*tree, indent);
        benchmark::DoNotOptimize(text.data());
    }
    Label(iState, text);
}

void BM_Write_SendalonAsJSon(benchmark::State& iState)
{
    const Ref<IPersistentStorage>& tree = Document().fTree;
    const bool indent = !iState.range(0);
    QString text;
    for (auto _ : iState) {
        text = tree->AsJSon(indent, true);
        benchmark::DoNotOptimize(text.data());
    }
    // The output is UTF-16, so the rate is based on the UTF-8 text of the same form.
    Label(iState, Text(iState));
}

void BM_Write_RapidJSON(benchmark::State& iState)
{
    rapidjson::Document document;
    // Parsed once before the loop; what is timed is the walk over the finished tree into a fresh
    // buffer.
    document.Parse(Text(iState).constData(), std::size_t(Text(iState).size()));
    std::size_t size = 0;
    for (auto _ : iState) {
        rapidjson::StringBuffer buffer;
        if (iState.range(0)) {
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            document.Accept(writer);
        } else {
            rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
            // Two spaces, as in the nlohmann call below; PrettyWriter's own default is four.
            writer.SetIndent(' ', 2);
            document.Accept(writer);
        }
        size = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    iState.SetBytesProcessed(iState.iterations() * qint64(size));
    iState.SetLabel(iState.range(0) ? "compact" : "indented");
}

void BM_Write_Nlohmann(benchmark::State& iState)
{
    const nlohmann::json document = nlohmann::json::parse(Text(iState).constBegin(), Text(iState).constEnd());
    std::size_t size = 0;
    for (auto _ : iState) {
        // An indent of -1 writes everything on one line. The final true makes dump() escape
        // non-ASCII characters.
        const std::string text = iState.range(0) ? document.dump(-1, ' ', true) : document.dump(2, ' ', true);
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    iState.SetBytesProcessed(iState.iterations() * qint64(size));
    iState.SetLabel(iState.range(0) ? "compact" : "indented");
}

} // namespace

BENCHMARK(BM_Parse_Sendalon)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_SendalonFromQString)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_RapidJSON)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_Nlohmann)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Sendalon)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_SendalonAsJSon)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_RapidJSON)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Nlohmann)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Every contestant allocates and frees tens of megabytes per iteration. Left to its
    // defaults the C library hands that back to the system and faults it in again on the next
    // iteration, and those page faults (very dear in a virtual machine) would swamp what is
    // measured: the parsers' and writers' own work. So the heap keeps what it has and serves
    // large blocks too, for every contestant alike.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // Needed beside the trim threshold, because a block obtained through mmap goes back to the
    // system as soon as it is freed, whatever that threshold is. Both settings must come before
    // the benchmarks allocate their data.
    mallopt(M_MMAP_MAX, 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
