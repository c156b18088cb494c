// The timing pass of a playlist after one item changed, at 1,000 / 10,000 / 100,000 positions
// with every hundredth item at a hard fixed time; and the same pass when every item's figures
// are read again. Reported per position ("ns_per_item").
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/playlist/playlist.h"

#include "classes/model/instance_data.h"
#include "classes/threads/message_bus.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

class TBenchCueItem : public TCueablePlaylistItem {
    SENDALON_CLASS(TBenchCueItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("BenchCue"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    ~TBenchCueItem() override = default;
};

// What the playlist's queue does when an item's change message arrives, without the queue.
class TBenchPlaylist : public TPlaylist {
    SENDALON_CLASS(TBenchPlaylist, TPlaylist)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("BenchPlaylist"); }
    TBenchPlaylist(IInstanceData* iInstance, bool iOwnsObjects) : TPlaylist(iInstance, iOwnsObjects)
    {
        // Building 100,000 positions one by one checks each new item against all before it;
        // the items here are new by construction, and that check is not what is measured.
        fUnique = false;
    }
    // Once built, a playlist like any other: no item in it twice.
    void BuiltUnique() { fUnique = true; }

    void ItemChanged(IPlaylistItem* iItem)
    {
        TUpdateScope<TBenchPlaylist> update(*this);
        QueueItemChange(iItem->GetObjectID(), cdPIDuration);
        fChanged |= ctItemChange;
    }

protected:
    ~TBenchPlaylist() override = default;
};

class TBenchInstance final : public TInterfacedObject, public IInstanceData {
public:
    IMessageDispatcher* GetMessageDispatcher() override { return &fDispatcher; }
    ISystemLog* GetSystemLog() override { return nullptr; }
    IConfiguration* GetConfig() override { return nullptr; }
    bool HasOption(TGlobalOption) override { return false; }
    TDateTime FakeNow() override { return 46146.0 + 11.0 / 24; }  // a fixed clock: the same work every run

private:
    TMessageDispatcher fDispatcher;
};

TBenchInstance& Instance()
{
    static TBenchInstance* instance = [] {
        auto* result = new TBenchInstance();  // lives to the end of the process, as an instance does
        result->AddRef();
        return result;
    }();
    return *instance;
}

struct TBenchList {
    Ref<TBenchPlaylist> Playlist;
    Ref<IPlaylistItem> Edited;
};

TBenchList MakeList(int iCount)
{
    constexpr double duration = 180;
    constexpr double baseTime = 12.0 / 24;
    TBenchList result;
    // Not owning: the items keep their own locks and send no owner change to the list.
    result.Playlist = Create<TBenchPlaylist>(&Instance(), false);
    {
        TUpdateScope<TBenchPlaylist> update(*result.Playlist);
        result.Playlist->SetBaseTime(baseTime);
        for (int i = 0; i < iCount; ++i) {
            Ref<TBenchCueItem> item = Create<TBenchCueItem>(&Instance());
            item->SetDuration(duration);
            if (i % 100 == 99) {
                // Where the running time reaches it, so the list has neither gaps nor overflows.
                const double at = baseTime + i * duration / 86400.0;
                item->SetTiming(SendalonTypes::timHard);
                item->SetFixTime(at - std::floor(at));
            }
            result.Playlist->Add(item.get());
        }
    }
    result.Playlist->BuiltUnique();
    result.Edited = result.Playlist->GetItem(iCount / 2);
    // Edits of this item reach the playlist only through ItemChanged.
    result.Edited->RemoveObserver(result.Playlist->GetMessageHandle());
    // Let the queue finish the messages of the build before measuring.
    int last = -1;
    while (last != result.Playlist->GetUpdateState()) {
        last = result.Playlist->GetUpdateState();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return result;
}

void BM_TimingAfterOneItemEdit(benchmark::State& state)
{
    const int count = int(state.range(0));
    TBenchList list = MakeList(count);
    bool longer = false;
    for (auto _ : state) {
        longer = !longer;
        list.Edited->SetDuration(longer ? 181 : 180);
        list.Playlist->ItemChanged(list.Edited.get());
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["ns_per_item"] =
        benchmark::Counter(double(count) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TimingAfterFullReread(benchmark::State& state)
{
    const int count = int(state.range(0));
    TBenchList list = MakeList(count);
    for (auto _ : state)
        list.Playlist->UpdateBacktiming();
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["ns_per_item"] =
        benchmark::Counter(double(count) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_TimingAfterOneItemEdit)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimingAfterFullReread)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
