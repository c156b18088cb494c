// One change of an update object, end to end: BeginUpdate, a field write, EndUpdate, until the
// one observer has handled the change message; against a plain std::recursive_mutex
// lock/write/unlock followed by a Qt queued call that does the same notification. Also the
// cost of a setter alone (no observer), and of a setter whose value did not change.
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "classes/model/update_object.h"

#include "../tests/classes/test_instance.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using bench::SpinUntil;
using bench::TQtReceiver;

class TBenchItem : public TUpdateObject {
    SENDALON_CLASS(TBenchItem, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("BenchItem").ChangeMessage(MSG_PLAYLISTITEM_CHANGE); }
    explicit TBenchItem(IInstanceData* iInstance) : TUpdateObject(iInstance) {}
    void SetPosition(qint64 iValue) { WriteField(fPosition, iValue, 0x1); }

private:
    qint64 fPosition = 0;
};

struct TModel {
    TModel() : instance(MakeRef<TTestInstance>())
    {
        instance->SetMessageDispatcher(&dispatcher);
        item = Create<TBenchItem>(instance.get());
    }
    ~TModel() { item.reset(); }

    TMessageDispatcher dispatcher;
    Ref<TTestInstance> instance;
    Ref<TBenchItem> item;
};

// One change per iteration, each waited for until the observer queue has handled it.
void RunChangesTo(benchmark::State& ioState, TModel& ioModel, TMessageQueue& ioObserver)
{
    std::atomic<long> handled{0};
    ioObserver.SetOnMessage([&](const TMessageRec& iMessage) {
        benchmark::DoNotOptimize(iMessage.Data.value(0).toUInt());
        handled.fetch_add(1, std::memory_order_release);
    });
    ioModel.item->AddObserver(ioObserver.Handle());
    long target = 0;
    qint64 value = 0;
    for (auto _ : ioState) {
        ioModel.item->BeginUpdate();
        ioModel.item->SetPosition(++value);
        ioModel.item->EndUpdate();
        SpinUntil(handled, ++target);
    }
    ioState.SetItemsProcessed(ioState.iterations());
}

// The observer is a queue with its own message thread, as a playback control's would be.
void BM_UpdateObjectChangeToObserver(benchmark::State& ioState)
{
    TModel model;
    TThreadMessageQueue observer(model.instance.get(), QStringLiteral("TBenchObserver"), false, tpNormal);
    RunChangesTo(ioState, model, observer);
}

// The same with the observer on a shared dispatch thread, as most model objects' queues are.
void BM_UpdateObjectChangeToSharedObserver(benchmark::State& ioState)
{
    TModel model;
    TSharedMessageQueue observer(model.instance.get(), &GetSharedMessageDispatcher(mqtDefault),
                                 QStringLiteral("TBenchObserver"), false);
    RunChangesTo(ioState, model, observer);
}

// The baseline: the lock alone and Qt's own queued notification carrying the same bits.
void BM_RecursiveMutexAndQtQueuedCall(benchmark::State& ioState)
{
    TQtReceiver receiver;
    std::recursive_mutex mutex;
    qint64 position = 0;
    std::atomic<long> handled{0};
    long target = 0;
    for (auto _ : ioState) {
        std::uint32_t changed = 0;
        {
            std::lock_guard outer(mutex);
            std::lock_guard inner(mutex);  // the setter's own level inside the caller's
            ++position;
            changed |= 0x1;
        }
        QMetaObject::invokeMethod(&receiver.object, [&handled, data = TVariantArray{int(changed)}] {
            benchmark::DoNotOptimize(data.value(0).toUInt());
            handled.fetch_add(1, std::memory_order_release);
        }, Qt::QueuedConnection);
        SpinUntil(handled, ++target);
    }
    benchmark::DoNotOptimize(position);
    ioState.SetItemsProcessed(ioState.iterations());
}

// A setter that changes the field, with nobody listening: lock, compare, write, notify step.
void BM_UpdateObjectSetterNoObserver(benchmark::State& ioState)
{
    TModel model;
    qint64 value = 0;
    for (auto _ : ioState)
        model.item->SetPosition(++value);
    ioState.SetItemsProcessed(ioState.iterations());
}

// A setter given the value the field already has: lock, compare, unlock.
void BM_UpdateObjectSetterUnchanged(benchmark::State& ioState)
{
    TModel model;
    model.item->SetPosition(42);
    for (auto _ : ioState)
        model.item->SetPosition(42);
    ioState.SetItemsProcessed(ioState.iterations());
}

BENCHMARK(BM_UpdateObjectChangeToObserver)->UseRealTime();
BENCHMARK(BM_UpdateObjectChangeToSharedObserver)->UseRealTime();
BENCHMARK(BM_RecursiveMutexAndQtQueuedCall)->UseRealTime();
BENCHMARK(BM_UpdateObjectSetterNoObserver);
BENCHMARK(BM_UpdateObjectSetterUnchanged);

}  // namespace
