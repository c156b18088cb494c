// Loading and saving a 10,000-item playlist in the system's own XML format, against libxml2
// alone parsing and writing the very same file in the same run: the difference is what the
// object model costs (making, filling and placing the items; walking them to write). Both saves
// write a temporary file, sync it to disk and rename it over the old one.
#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/xml/sxml.h"
#include "audio/items/audio_model_classes.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlistio/formats/playlist_formats.h"
#include "playlistio/storage/playlist_files.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kItems = 10000;

// One instance for the whole run, with a playlist file of kItems entries: dummies, silences
// and stream entries with titles, artists, durations and attributes, as a day's log has them.
class TFixture {
public:
    static TFixture& Get()
    {
        static TFixture fixture;
        return fixture;
    }

    IFactory* Factory() const { return fInstance->GetFactory(); }
    IInstanceData* Instance() const { return fInstance.get(); }
    Ref<IPlaylist> Source() const { return fSource; }
    QString File(const QString& iName) const { return fRoot.path() + QStringLiteral("/") + iName; }

private:
    TFixture()
    {
        if (!fRoot.isValid() || !QDir(fRoot.path()).mkpath(QStringLiteral("config")))
            throw std::runtime_error("no temporary folder");
        QFile config(File(QStringLiteral("config/Sendalon.ini")));
        if (!config.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the configuration");
        config.close();
        TInstanceSettings settings;
        settings.RootFolder = fRoot.path();
        fInstance = Ref<TInstanceData>(new TInstanceData(settings));
        fInstance->Initialize();
        RegisterPlaylistClasses(Factory());
        RegisterAudioModelClasses(Factory());
        RegisterPlaylistFileClasses(Factory());

        fSource = Factory()->CreatePlaylist();
        fSource->BeginUpdate();
        const char* kinds[] = {"Dummy", "Silence", "Stream"};
        for (int i = 0; i < kItems; ++i) {
            auto item = QueryRef<IPlaylistItem>(
                Factory()->CreateObjectByClassID(IID_IPlaylistItem, QString::fromLatin1(kinds[i % 3])));
            item->SetTitle(QStringLiteral("Title number %1").arg(i));
            item->SetArtist(QStringLiteral("Artist %1").arg(i % 97));
            item->SetDuration(120 + i % 180);
            item->GetAttributes()->SetValue(QStringLiteral("Genre"), QStringLiteral("Pop"));
            fSource->Add(item.get());
        }
        fSource->EndUpdate();
        SavePlaylistToFile(fSource.get(), File(QStringLiteral("day.qvp")));
    }
    ~TFixture()
    {
        fSource = {};
        if (fInstance)
            fInstance->Finalize();
    }

    QTemporaryDir fRoot;
    Ref<TInstanceData> fInstance;
    Ref<IPlaylist> fSource;
};

void BM_LoadOwnFormat(benchmark::State& state)
{
    TFixture& fixture = TFixture::Get();
    const QString file = fixture.File(QStringLiteral("day.qvp"));
    for (auto _ : state) {
        Ref<IPlaylist> playlist = fixture.Factory()->CreatePlaylist();
        LoadPlaylistFromFile(playlist.get(), file);
        if (playlist->GetCount() != kItems)
            state.SkipWithError("not every item loaded");
    }
    state.counters["items_per_second"] = benchmark::Counter(double(kItems), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RawLibxml2Parse(benchmark::State& state)
{
    const QByteArray file = QFile::encodeName(TFixture::Get().File(QStringLiteral("day.qvp")));
    for (auto _ : state) {
        xmlDocPtr document = xmlReadFile(file.constData(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
        if (!document)
            state.SkipWithError("libxml2 could not parse the file");
        xmlFreeDoc(document);
    }
    state.counters["items_per_second"] = benchmark::Counter(double(kItems), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SaveOwnFormat(benchmark::State& state)
{
    TFixture& fixture = TFixture::Get();
    const QString file = fixture.File(QStringLiteral("saved.qvp"));
    Ref<IPlaylist> source = fixture.Source();
    for (auto _ : state)
        SavePlaylistToFile(source.get(), file);
    state.counters["items_per_second"] = benchmark::Counter(double(kItems), benchmark::Counter::kIsIterationInvariantRate);
}

// Writes iDocument indented as xmlSaveFormatFileEnc does (the same encoder for "UTF-8"), then
// saves as the system's playlist save does: the temporary file's data synced to disk
// (fdatasync, as that save's QSaveFile makes before its rename) and the file renamed over the
// old one. Without the sync the peer skipped the one step whose time the disk sets, and the two
// rows did not compare like with like.
bool WriteSyncedAndRename(xmlDocPtr iDocument, const char* iTemporary, const char* iTarget)
{
    const int fd = ::open(iTemporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // The buffer leaves the descriptor open when it is closed; xmlSaveFormatFileTo closes it.
    xmlOutputBufferPtr output = xmlOutputBufferCreateFd(fd, xmlFindCharEncodingHandler("UTF-8"));
    const bool written = output && xmlSaveFormatFileTo(output, iDocument, "UTF-8", 1) >= 0;
    const bool synced = written && ::fdatasync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    return synced && closed && std::rename(iTemporary, iTarget) == 0;
}

// The parsed tree of the same file written back, indented, through a temporary file synced and
// renamed over the old one as the system saves.
void BM_RawLibxml2Write(benchmark::State& state)
{
    TFixture& fixture = TFixture::Get();
    const QByteArray source = QFile::encodeName(fixture.File(QStringLiteral("day.qvp")));
    const QByteArray temporary = QFile::encodeName(fixture.File(QStringLiteral("raw.qvp.tmp")));
    const QByteArray target = QFile::encodeName(fixture.File(QStringLiteral("raw.qvp")));
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> document(
        xmlReadFile(source.constData(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS), xmlFreeDoc);
    if (!document) {
        state.SkipWithError("libxml2 could not parse the file");
        return;
    }
    for (auto _ : state) {
        if (!WriteSyncedAndRename(document.get(), temporary.constData(), target.constData()))
            state.SkipWithError("libxml2 could not write the file");
    }
    state.counters["items_per_second"] = benchmark::Counter(double(kItems), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_LoadOwnFormat)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RawLibxml2Parse)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SaveOwnFormat)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RawLibxml2Write)->Unit(benchmark::kMillisecond)->MinTime(2);
