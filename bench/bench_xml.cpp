// Loading and saving a playlist-sized document (10,000 elements) through the wrapper, against
// the same work done with libxml2 directly. The wrapper adds white-space and entity clean-up
// on load and CR LF line ends on save.
#include "classes/xml/sxml.h"

#include <benchmark/benchmark.h>

#include <QtCore/QByteArray>
#include <QtCore/QTemporaryDir>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {

// 2,000 items of five elements each: 10,000 elements, indented as saved files are.
const QByteArray& Document()
{
    // Built on first use and then shared, so the raw and the wrapper benchmarks parse identical
    // bytes.
    static const QByteArray document = [] {
        QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Playlist>\r\n";
        for (int i = 0; i < 2000; ++i) {
            text += "  <Item Class=\"File\" ID=\"" + QByteArray::number(100000 + i) + "\">\r\n";
            // The &amp; gives the parser an entity to resolve in every title.
            text += "    <Title>Title number " + QByteArray::number(i) + " &amp; friends</Title>\r\n";
            // C3 9C is the UTF-8 form of U+00DC. The literal is split after it because a hex
            // escape takes every hex digit that follows, and the b and e of "ber" would be read as
            // part of it.
            text += "    <Artist>Artist " + QByteArray::number(i % 97) + " \xC3\x9C" "ber</Artist>\r\n";
            // The remainder keeps durations between 180.25 and 299.25; item 125, for example, gets
            // 180 + 5, written as 185.25.
            text += "    <Duration>" + QByteArray::number(180 + i % 120) + ".25</Duration>\r\n";
            text += "    <Filename>/music/" + QByteArray::number(i) + ".flac</Filename>\r\n";
            text += "  </Item>\r\n";
        }
        text += "</Playlist>\r\n";
        return text;
    }();
    return document;
}

// NOBLANKS drops the text nodes that hold only indentation. Without it they would stay in the tree
// and keep the formatted save from indenting afresh. NONET forbids fetching anything over the
// network.
constexpr int kRawOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS;

void SetCounters(benchmark::State& state)
{
    // Counts the size of the source document per iteration, for saves and round trips too, so the
    // byte rates compare directly even where the written text has another length.
    state.SetBytesProcessed(state.iterations() * Document().size());
}

void BM_RawLoad(benchmark::State& state)
{
    // Does the library's one-time set-up before the loop, outside the measured time.
    xmlInitParser();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(Document().constData(), int(Document().size()), nullptr, nullptr, kRawOptions);
        benchmark::DoNotOptimize(doc);
        // Freeing the tree is part of the measured time, as it is for the wrapper, whose reference
        // ends with each iteration.
        xmlFreeDoc(doc);
    }
    SetCounters(state);
}
BENCHMARK(BM_RawLoad)->Unit(benchmark::kMillisecond);

void BM_WrapperLoad(benchmark::State& state)
{
    for (auto _ : state) {
        Ref<ISXMLDocument> document = CreateXMLDoc();
        document->SetXMLUTF8(Document());
        benchmark::DoNotOptimize(document.get());
    }
    SetCounters(state);
}
BENCHMARK(BM_WrapperLoad)->Unit(benchmark::kMillisecond);

void BM_RawSave(benchmark::State& state)
{
    // Parsed once before the loop, so that only writing the text is measured.
    xmlDocPtr doc = xmlReadMemory(Document().constData(), int(Document().size()), nullptr, nullptr, kRawOptions);
    for (auto _ : state) {
        xmlChar* text = nullptr;
        int size = 0;
        // Allocates the buffer anew on each call, which is why it is released with xmlFree inside
        // the loop. The final 1 asks for indented output.
        xmlDocDumpFormatMemoryEnc(doc, &text, &size, "UTF-8", 1);
        benchmark::DoNotOptimize(text);
        xmlFree(text);
    }
    xmlFreeDoc(doc);
    SetCounters(state);
}
BENCHMARK(BM_RawSave)->Unit(benchmark::kMillisecond);

void BM_WrapperSave(benchmark::State& state)
{
    Ref<ISXMLDocument> document = CreateXMLDoc();
    document->SetXMLUTF8(Document());
    for (auto _ : state) {
        QByteArray text = document->GetXMLUTF8(true);
        benchmark::DoNotOptimize(text.data());
    }
    SetCounters(state);
}
BENCHMARK(BM_WrapperSave)->Unit(benchmark::kMillisecond);

// Files: the wrapper writes through a temporary file that is flushed to disk and renamed, libxml2
// writes in place; the difference is the price of never leaving a half-written file.
void BM_RawFileRoundTrip(benchmark::State& state)
{
    QTemporaryDir folder;
    // libxml2 takes the file name as a plain char string, so the path is converted once, outside
    // the loop.
    const QByteArray path = folder.filePath(QStringLiteral("raw.xml")).toLocal8Bit();
    xmlDocPtr doc = xmlReadMemory(Document().constData(), int(Document().size()), nullptr, nullptr, kRawOptions);
    for (auto _ : state) {
        xmlSaveFormatFileEnc(path.constData(), doc, "UTF-8", 1);
        // Reads back the file just written; each iteration overwrites the same path.
        xmlDocPtr loaded = xmlReadFile(path.constData(), nullptr, kRawOptions);
        benchmark::DoNotOptimize(loaded);
        xmlFreeDoc(loaded);
    }
    xmlFreeDoc(doc);
    SetCounters(state);
}
BENCHMARK(BM_RawFileRoundTrip)->Unit(benchmark::kMillisecond);

void BM_WrapperFileRoundTrip(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("wrapper.xml"));
    Ref<ISXMLDocument> document = CreateXMLDoc();
    document->SetXMLUTF8(Document());
    for (auto _ : state) {
        document->SaveToFile(path, true);
        Ref<ISXMLDocument> loaded = CreateXMLDocFromFile(path);
        benchmark::DoNotOptimize(loaded.get());
    }
    SetCounters(state);
}
BENCHMARK(BM_WrapperFileRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
