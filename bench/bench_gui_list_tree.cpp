// List tree views: a tree showing a 10,000-item list follows one move, 100 inserts and a full
// shuffle of the list. Each change is timed three ways in the same run: through the tree's
// synchronisation (rows kept, moved, inserted and removed as rows, so selection and expansion
// survive); through a model reset of the same view (every row made afresh, which keeps
// nothing); and as Myers' difference (the dtl library) of the same two sequences of entries,
// the list before and after the change, which only finds an edit script and touches no view.
// Ten rows are selected in the first two, as an operator's selection would be.
#include "classes/lists/base_list.h"
#include "classes/lists/serializable_list.h"
#include "classes/model/instance_data.h"
#include "classes/threads/message_bus.h"
#include "gui/config/list_tree.h"

#include "bench_gui_support.h"

#include <benchmark/benchmark.h>

#include <dtl/dtl.hpp>

#include <QtCore/QItemSelectionModel>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kItems = 10000;

class TBenchInstance final : public TInterfacedObject, public IInstanceData, public IInstanceFactoryClasses {
public:
    IMessageDispatcher* GetMessageDispatcher() override { return &fDispatcher; }
    ISystemLog* GetSystemLog() override { return nullptr; }
    IConfiguration* GetConfig() override { return nullptr; }
    bool HasOption(TGlobalOption) override { return false; }
    QList<Ref<IFactoryClass>> GetClasses(const QUuid&) override { return {}; }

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

class TBenchEntry final : public TInterfacedObject {};

enum TChange { chOneMove, chInserts, chShuffle };

// A shown tree over a list of kItems entries, with the list put back before every change.
class TTreeBed {
public:
    TTreeBed()
    {
        for (int i = 0; i < kItems; ++i)
            fEntries.push_back(Ref<IInterface>(new TBenchEntry));
        for (int i = 0; i < 100; ++i)
            fExtra.push_back(Ref<IInterface>(new TBenchEntry));
        fList = Create<TBaseList>(&Instance());
        fTree = std::make_unique<TBaseListTreeView>(nullptr);
        fTree->resize(400, 600);
        fTree->show();
    }

    void Reset()
    {
        {
            TUpdateScope<IBaseList> update(*fList);
            fList->DeleteRange(0, fList->GetCount() - 1);
            for (const Ref<IInterface>& entry : fEntries)
                fList->Add(entry.get());
        }
        fTree->AttachList(fList.get());
        for (int row = 0; row < kItems; row += kItems / 10)
            fTree->selectionModel()->select(fTree->Model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    void Change(TChange iChange)
    {
        TUpdateScope<IBaseList> update(*fList);
        switch (iChange) {
        case chOneMove:
            fList->Move(kItems / 3, 2 * kItems / 3);
            break;
        case chInserts: {
            // Spread over the list, as a merge or a paste of several blocks brings them.
            for (int i = 0; i < 100; ++i)
                fList->Insert(i * (kItems / 100) + i, fExtra[i].get());
            break;
        }
        case chShuffle: {
            std::vector<Ref<IInterface>> order = fEntries;
            std::shuffle(order.begin(), order.end(), std::mt19937(42));
            fList->DeleteRange(0, fList->GetCount() - 1);
            for (const Ref<IInterface>& entry : order)
                fList->Add(entry.get());
            break;
        }
        }
    }

    TBaseListTreeView& Tree() { return *fTree; }
    IBaseList* List() { return fList.get(); }
    // The list's entries before any change, in order.
    const std::vector<Ref<IInterface>>& Entries() const { return fEntries; }

private:
    std::vector<Ref<IInterface>> fEntries;
    std::vector<Ref<IInterface>> fExtra;
    Ref<TBaseList> fList;
    std::unique_ptr<TBaseListTreeView> fTree;
};

TTreeBed& Bed()
{
    static TTreeBed* bed = new TTreeBed();  // one view for every benchmark; freed with the process
    return *bed;
}

void BM_ListTreeSync(benchmark::State& ioState)
{
    const auto change = TChange(ioState.range(0));
    TTreeBed& bed = Bed();
    TListTreeSyncResult result;
    for (auto _ : ioState) {
        ioState.PauseTiming();
        bed.Reset();
        bed.Change(change);
        ioState.ResumeTiming();
        result = bed.Tree().SyncWithList();
        benchmark::DoNotOptimize(result);
    }
    ioState.counters["rows"] = bed.Tree().Model()->rowCount();
    ioState.counters["moved"] = result.Moved;
    ioState.counters["inserted"] = result.Inserted;
}

void BM_ListTreeModelReset(benchmark::State& ioState)
{
    const auto change = TChange(ioState.range(0));
    TTreeBed& bed = Bed();
    for (auto _ : ioState) {
        ioState.PauseTiming();
        bed.Reset();
        bed.Change(change);
        ioState.ResumeTiming();
        bed.Tree().Model()->ResetToList(bed.List());
    }
    ioState.counters["rows"] = bed.Tree().Model()->rowCount();
}

void BM_MyersDiff(benchmark::State& ioState)
{
    const auto change = TChange(ioState.range(0));
    TTreeBed& bed = Bed();
    bed.Reset();
    bed.Change(change);
    std::vector<IInterface*> before;
    for (const Ref<IInterface>& entry : bed.Entries())
        before.push_back(entry.get());
    std::vector<IInterface*> after;
    for (const Ref<IInterface>& entry : bed.List()->ToArray())
        after.push_back(entry.get());
    long long edits = 0;
    for (auto _ : ioState) {
        dtl::Diff<IInterface*, std::vector<IInterface*>> diff(before, after);
        diff.compose();
        edits = diff.getEditDistance();
        benchmark::DoNotOptimize(edits);
    }
    ioState.counters["edits"] = double(edits);
}

void Changes(benchmark::internal::Benchmark* ioBenchmark)
{
    ioBenchmark->ArgName("change")->Arg(chOneMove)->Arg(chInserts)->Arg(chShuffle)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ListTreeSync)->Apply(Changes);
BENCHMARK(BM_ListTreeModelReset)->Apply(Changes);
BENCHMARK(BM_MyersDiff)->Apply(Changes);

}  // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
