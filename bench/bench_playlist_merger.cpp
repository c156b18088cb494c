// The three-way merge of a playlist of 1,000 / 10,000 entries: both sides changed a few entries
// (one comment each, one insertion each, one removal on our side), diffed and merged. Reported
// per entry ("ns_per_entry"); beside it the copy of a 1,000-entry playlist, three of which every
// merge makes.
#include "app/instance/instance.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/playlist.h"
#include "playlist/tools/playlist_merger.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

namespace {

// An instance in a temporary root with the playlist classes, finalised at the end.
struct TBenchInstance {
    // The folder under the fresh root is made before the instance is initialised, and the playlist
    // classes are registered in between, so the factory knows them by the time a benchmark asks it
    // for a playlist.
    TBenchInstance()
    {
        QDir(Root.path()).mkpath(QStringLiteral("config"));
        TInstanceSettings settings;
        settings.RootFolder = Root.path();
        Instance = Ref<TInstanceData>(new TInstanceData(settings));
        RegisterPlaylistClasses(Instance->GetFactory());
        Instance->Initialize();
    }
    // Runs before the members are destroyed, so the temporary root still exists while the instance
    // finalises.
    ~TBenchInstance() { Instance->Finalize(); }
    // Declared before Instance and so destroyed after it: the folder goes last.
    QTemporaryDir Root;
    Ref<TInstanceData> Instance;
};

void BM_PlaylistMerge(benchmark::State& state)
{
    TBenchInstance bench;
    TInstanceData* instance = bench.Instance.get();
    {
        // All playlists and items live in this inner block and are released before bench finalises
        // the instance.
        const int count = int(state.range(0));
        Ref<IPlaylist> base = instance->GetFactory()->CreatePlaylist();
        {
            TUpdateScope update(*base);
            for (int i = 0; i < count; ++i) {
                Ref<TDummyPlaylistItem> item = Create<TDummyPlaylistItem>(instance);
                item->SetTitle(QStringLiteral("Entry %1").arg(i));
                base->Add(item.get());
            }
        }
        Ref<IPlaylist> ours = QueryRef<IPlaylist>(base->Clone().get());
        Ref<IPlaylist> theirs = QueryRef<IPlaylist>(base->Clone().get());
        // The order keeps the positions in the base's numbering: with 1,000 entries the comment
        // goes to 333, then 500 is removed, and only then does the insertion at 250 shift what
        // follows. Their side touches 666 and 750, so no entry is changed by both.
        ours->GetItem(count / 3)->SetComment(QStringLiteral("ours"));
        ours->Delete(count / 2);
        ours->Insert(count / 4, Create<TDummyPlaylistItem>(instance).get());
        theirs->GetItem(2 * count / 3)->SetComment(QStringLiteral("theirs"));
        theirs->Insert(3 * count / 4, Create<TDummyPlaylistItem>(instance).get());
        for (auto _ : state) {
            // A new merger each round, so its setup and the diff are timed with the merge.
            TPlaylistMerger merger(instance, 3);
            merger.SetPlaylist(msBase, base.get());
            merger.SetPlaylist(msOurs, ours.get());
            merger.SetPlaylist(msTheirs, theirs.get());
            merger.Diff();
            Ref<IPlaylist> merged;
            // One removal and two insertions: 1,000 - 1 + 2 = 1,001. The count is read only after
            // a successful merge.
            if (!merger.TryMerge(merged) || merged->GetCount() != count + 1)
                state.SkipWithError("wrong merge");
            benchmark::DoNotOptimize(merged);
        }
        // The inverted rate is seconds / (count * 1e-9) per iteration: 2 ms for 1,000 entries
        // gives 2,000 ns.
        state.counters["ns_per_entry"] = benchmark::Counter(
            double(count) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}
void BM_PlaylistClone(benchmark::State& state)
{
    TBenchInstance bench;
    TInstanceData* instance = bench.Instance.get();
    {
        Ref<IPlaylist> base = instance->GetFactory()->CreatePlaylist();
        // Built outside the timed loop, so adding without an update scope costs the result
        // nothing.
        for (int i = 0; i < state.range(0); ++i) {
            Ref<TDummyPlaylistItem> item = Create<TDummyPlaylistItem>(instance);
            base->Add(item.get());
        }
        for (auto _ : state) {
            // The copy is released at the end of each round, so its destruction is timed too.
            Ref<IPlaylist> copy = QueryRef<IPlaylist>(base->Clone().get());
            benchmark::DoNotOptimize(copy);
        }
    }
}
BENCHMARK(BM_PlaylistClone)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlaylistMerge)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
