// Metadata import of a station's library: 2,000 files (MP3, FLAC, Ogg Vorbis, WAV; 4 s each,
// every one with its own title and artist) imported the way a file import does (custom tag,
// exact duration, native tags) from the page cache, against ffprobe run once per file for
// the duration and the same two tags. Our import must be at least 20 times faster.
//
// SENDALON_BENCH_METADATA_FILES sets the number of files (default 2000).
#include "../tests/analysis/test_analysis_metadata_support.h"
#include "../tests/app/startup_instance.h"

#include "fileitems/fileitem/file_playlist_item.h"

#include <benchmark/benchmark.h>

#include <fileref.h>
#include <tag.h>
#include <wavfile.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <vector>

using namespace metadatatest;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kSeconds = 4.0;
using Clock = std::chrono::steady_clock;

struct TLibrary {
    TLibrary()
    {
        const int count = qEnvironmentVariableIntValue("SENDALON_BENCH_METADATA_FILES") > 0
            ? qEnvironmentVariableIntValue("SENDALON_BENCH_METADATA_FILES")
            : 2000;
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder");
        const QString root = dir.path();
        const QString wav = root + u"/source.wav"_s;
        MakeSineWav(wav, kSeconds);
        // One encoded file per family; the library is copies of them, each tagged on its own.
        const QString mp3 = root + u"/base.mp3"_s, flac = root + u"/base.flac"_s, ogg = root + u"/base.ogg"_s,
                      tagged = root + u"/base.wav"_s;
        RunTool(u"lame"_s, {u"--quiet"_s, wav, mp3});
        RunTool(u"flac"_s, {u"--silent"_s, u"-f"_s, u"-o"_s, flac, wav});
        RunTool(u"oggenc"_s, {u"-Q"_s, u"-o"_s, ogg, wav});
        QFile::copy(wav, tagged);
        const QString bases[] {mp3, flac, ogg, tagged};
        QDir().mkpath(root + u"/library"_s);
        for (int i = 0; i < count; ++i) {
            const QString& base = bases[i % 4];
            const QString file
                = root + u"/library/%1.%2"_s.arg(i, 5, 10, QLatin1Char('0')).arg(QFileInfo(base).suffix());
            QFile::copy(base, file);
            const TagLib::String title(u"Title %1"_s.arg(i).toStdString(), TagLib::String::UTF8);
            const TagLib::String artist(u"Artist %1"_s.arg(i).toStdString(), TagLib::String::UTF8);
            bool saved = false;
            if (file.endsWith(u".wav"_s)) {
                // WAV files carry their tags as RIFF INFO.
                TagLib::RIFF::WAV::File wavFile(QFile::encodeName(file).constData(), false);
                wavFile.InfoTag()->setTitle(title);
                wavFile.InfoTag()->setArtist(artist);
                saved = wavFile.save(TagLib::RIFF::WAV::File::Info);
            } else {
                TagLib::FileRef ref(QFile::encodeName(file).constData(), false);
                ref.tag()->setTitle(title);
                ref.tag()->setArtist(artist);
                saved = ref.save();
            }
            if (!saved)
                throw std::runtime_error("cannot tag a library file");
            files.push_back(file);
        }
        // Into the page cache.
        for (const QString& file : files)
            ReadAll(file);
    }

    QTemporaryDir dir;
    std::vector<QString> files;
};

TLibrary& Library()
{
    static TLibrary library;
    return library;
}

void MetadataImport(benchmark::State& state)
{
    TLibrary& library = Library();
    // The program's file items and metadata handler, on an instance made as start-up makes it.
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    int wrong = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        for (std::size_t i = 0; i < library.files.size(); ++i) {
            Ref<TFilePlaylistItem> item = Create<TFilePlaylistItem>(run.instance());
            item->SetFilename(library.files[i]);
            Ref<TBassMetadataHandler> handler = Create<TBassMetadataHandler>(run.instance());
            handler->SetItem(item.get());
            TMetadataParts parts = TMetadataParts::All();
            SendalonTypes::TCuePositionTypes markers = SendalonTypes::TCuePositionTypes::All();
            handler->ReadCustomTagEx(parts, markers);
            handler->ReadDurationEx(parts, markers);
            handler->ReadNativeTagsEx(parts, markers);
            if (item->GetTitle() != u"Title %1"_s.arg(i) || item->GetArtist() != u"Artist %1"_s.arg(i)
                || std::abs(item->GetDuration() - kSeconds) > 0.0005) {
                if (!wrong++)
                    std::fprintf(stderr, "%s: %s / %s / %.6f\n", qPrintable(library.files[i]),
                                 qPrintable(item->GetTitle()), qPrintable(item->GetArtist()), item->GetDuration());
            }
        }
    }
    if (wrong)
        state.SkipWithError("an import read a wrong title, artist or duration");
    state.counters["files"] = double(library.files.size());
    state.counters["per_file_us"] = std::chrono::duration<double, std::micro>(Clock::now() - start).count()
        / double(library.files.size() * state.iterations());
}
BENCHMARK(MetadataImport)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void FfprobePerFile(benchmark::State& state)
{
    TLibrary& library = Library();
    // The program's file items and metadata handler, on an instance made as start-up makes it.
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    int wrong = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        for (std::size_t i = 0; i < library.files.size(); ++i) {
            const QString out
                = QString::fromUtf8(RunTool(u"ffprobe"_s,
                                            {u"-v"_s, u"error"_s, u"-show_entries"_s,
                                             u"format=duration:format_tags=title,artist:stream_tags=title,artist"_s,
                                             u"-of"_s, u"default=noprint_wrappers=1"_s, library.files[i]}));
            if (!out.contains(u"=Title %1\n"_s.arg(i)) && !wrong++)
                std::fprintf(stderr, "%s: %s\n", qPrintable(library.files[i]), qPrintable(out));
        }
    }
    if (wrong)
        state.SkipWithError("ffprobe read a wrong title");
    state.counters["files"] = double(library.files.size());
    state.counters["per_file_us"] = std::chrono::duration<double, std::micro>(Clock::now() - start).count()
        / double(library.files.size() * state.iterations());
}
BENCHMARK(FfprobePerFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
