// The studio's start-up with a 1,000-item playlist: from a new instance (configuration read, the
// audio module and the playout engine started) through the automatic-layout main form's
// construction and first show (which loads the playlist's default content) until the main window
// is painted with the grid holding all 1,000 rows. The engine renders offline, as in the GUI
// tests; the content is a saved default playlist of file items, as a station's is. Reported: the
// median and the 99th percentile of the start-up time (p50_ms, p99_ms).
#include "../tests/playout/playout_engine_bed.h"
#include "../tests/playout/playout_test_wav.h"

#include "app/factory/factory.h"
#include "audio/items/audio_model_classes.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "fileitems/import/file_import.h"
#include "gui/grid/playback_grid.h"
#include "gui/mainform/main_form.h"
#include "gui/skins/skin_manager.h"
#include "playlist/factory/playlist_factory.h"
#include "playlistio/formats/playlist_formats.h"
#include "playout/control/playback_control.h"

#include "bench_gui_support.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kItems = 1000;
constexpr int kFiles = 20;
const QByteArray kConfig = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n";

void RegisterClasses(TInstanceData* iInstance)
{
    IFactory* f = iInstance->GetFactory();
    RegisterPlaylistClasses(f);
    RegisterAudioModelClasses(f);
    RegisterFileItemClasses(f);
    RegisterPlaylistFileClasses(f);
    f->RegisterAudioFileExtension(u"wav"_s);
}

// The default playlist every start loads: kItems file items over kFiles generated files of three
// minutes each, written once by a studio of its own.
class TStation {
public:
    TStation()
    {
        if (!fMedia.isValid())
            throw std::runtime_error("no temporary folder");
        QStringList files;
        for (int i = 0; i < kFiles; ++i) {
            files << fMedia.filePath(u"Song %1.wav"_s.arg(i + 1));
            QFile file(files.last());
            if (!file.open(QIODevice::WriteOnly) || file.write(playouttest::ConstantWav(std::int64_t(180) * playouttest::kRate, 0.1f)) <= 0)
                throw std::runtime_error("cannot write the media");
        }
        playouttest::TEngineBed bed(kConfig);
        RegisterClasses(bed.instance());
        Ref<IPlayoutEngine> engine = bed.Start();
        IFactory* f = bed.instance()->GetFactory();
        // Each file is imported once (its tasks read the whole file); the list repeats them.
        std::vector<Ref<IPlaylistItem>> imported;
        for (const QString& file : files)
            imported.push_back(Ref<IPlaylistItem>(f->CreateFilePlaylistItem(file, f->GetDefaultImportTasks()).get()));
        Ref<IPlaylist> list = f->CreateTemporaryPlaylist();
        for (int i = 0; i < kItems; ++i) {
            Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(imported[std::size_t(i % kFiles)]->Clone().get());
            item->SetTitle(u"Song %1"_s.arg(i + 1));
            list->Add(item.get());
        }
        Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
        control->InsertList(0, list.get(), true);
        control->ContentSaveDefault();
        QFile saved(bed.instance()->GetConfigFolder() + u"/default0.qvp"_s);
        if (!saved.open(QIODevice::ReadOnly))
            throw std::runtime_error("the default playlist was not written");
        fDefault = saved.readAll();
    }

    const QByteArray& DefaultPlaylist() const { return fDefault; }

private:
    QTemporaryDir fMedia;
    QByteArray fDefault;
};

void BM_StudioStartupWith1000Items(benchmark::State& state)
{
    TStation station;
    QTemporaryDir skinFolder;
    std::vector<double> startups;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        auto bed = std::make_unique<playouttest::TEngineBed>(kConfig);
        RegisterClasses(bed->instance());
        {
            QFile file(bed->instance()->GetConfigFolder() + u"/default0.qvp"_s);
            if (!file.open(QIODevice::WriteOnly) || file.write(station.DefaultPlaylist()) != station.DefaultPlaylist().size()) {
                state.SkipWithError("cannot write the default playlist");
                return;
            }
        }
        bed->Start();
        TSkinManager skin(skinFolder.filePath(u"skin.ini"_s));
        auto form = std::make_unique<TAutoMainForm>(bed->instance(), &skin);
        form->show();
        TPlaybackGrid* grid = form->PlaylistWindow(0)->Grid();
        QElapsedTimer limit;
        limit.start();
        while (grid->RowCount() < kItems) {
            if (limit.elapsed() > 120000) {
                state.SkipWithError("the grid never held the playlist");
                return;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        form->repaint();
        startups.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        form.reset();
        bed.reset();
        state.ResumeTiming();
    }
    ReportFrameTimes(state, startups);
}
BENCHMARK(BM_StudioStartupWith1000Items)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
