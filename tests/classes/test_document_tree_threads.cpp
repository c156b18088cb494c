// Trees made on one thread and dropped on another, as message payloads and replies are: the
// node memory moves between the threads' pools and must come back intact.
#include "classes/json/document_nodes.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"

#include "../test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

QByteArray Document(int iSeed)
{
    QByteArray text = "{\"seed\":" + QByteArray::number(iSeed) + ",\"items\":[";
    for (int i = 0; i < 40; ++i) {
        if (i)
            text += ',';
        text += "{\"Class\":\"File\",\"Title\":\"Title " + QByteArray::number(iSeed * 100 + i) +
                "\",\"Duration\":" + QByteArray::number(i) + ".5,\"Tags\":[\"a\",\"b\"],\"Zo\xC3\xAB\":true}";
    }
    return text + "]}";
}

// A hand-over point between producers and consumers.
class TTreeQueue {
public:
    void Push(Ref<IPersistentStorage> iTree)
    {
        {
            std::lock_guard lock(fMutex);
            fTrees.push_back(std::move(iTree));
        }
        fChanged.notify_one();
    }
    // Empty once every producer has finished and the queue is drained.
    Ref<IPersistentStorage> Pop()
    {
        std::unique_lock lock(fMutex);
        fChanged.wait(lock, [&] { return !fTrees.empty() || fProducers == 0; });
        if (fTrees.empty())
            return nullptr;
        Ref<IPersistentStorage> tree = std::move(fTrees.front());
        fTrees.pop_front();
        return tree;
    }
    void SetProducers(int iCount)
    {
        std::lock_guard lock(fMutex);
        fProducers = iCount;
    }
    void ProducerDone()
    {
        {
            std::lock_guard lock(fMutex);
            --fProducers;
        }
        fChanged.notify_all();
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::deque<Ref<IPersistentStorage>> fTrees;
    int fProducers = 0;
};

} // namespace

TEST(DocumentTreeThreads, TreesMadeOnOneThreadAndFreedOnAnother)
{
    constexpr int PRODUCERS = 3;
    constexpr int CONSUMERS = 2;
    constexpr int DOCUMENTS = 150;
    TTreeQueue queue;
    queue.SetProducers(PRODUCERS);
    std::vector<std::thread> threads;
    std::mutex failuresMutex;
    QStringList failures;

    for (int p = 0; p < PRODUCERS; ++p)
        threads.emplace_back([&, p] {
            for (int d = 0; d < DOCUMENTS; ++d)
                queue.Push(JSONUtf8ToPersistentStorage(Document(p * DOCUMENTS + d)));
            queue.ProducerDone();
        });
    for (int c = 0; c < CONSUMERS; ++c)
        threads.emplace_back([&] {
            std::vector<Ref<IPersistentStorage>> kept;
            while (Ref<IPersistentStorage> tree = queue.Pop()) {
                // The text must read back exactly as it was written, whichever thread made it.
                const int seed = int(tree->AsObject()->FindInteger(u"seed"_s, -1));
                auto expected = JSONUtf8ToPersistentStorage(Document(seed));
                if (!tree->Equals(expected)) {
                    std::lock_guard lock(failuresMutex);
                    failures.append(tree->AsJSon(false, false).left(200));
                }
                // Half of the trees leave a part behind that outlives them on this thread.
                if (seed % 2)
                    kept.push_back(tree->AsObject()->FindArrayOrEmpty(u"items"_s)->GetItem(3));
            }
            for (const Ref<IPersistentStorage>& part : kept)
                if (part->AsObject()->FindString(u"Class"_s, {}) != u"File"_s) {
                    std::lock_guard lock(failuresMutex);
                    failures.append(part->AsJSon(false, false));
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u"\n"_s).toStdString();

    // Memory handed back by finished threads is used again here and must be sound.
    for (int d = 0; d < 50; ++d) {
        auto tree = JSONUtf8ToPersistentStorage(Document(d));
        ASSERT_EQ(tree->AsObject()->FindArrayOrEmpty(u"items"_s)->GetCount(), 40);
        ASSERT_EQ(tree->AsJSon(false, false), JSONToPersistentStorage(QString::fromUtf8(Document(d)))->AsJSon(false, false));
    }
}

// A thread that ends while trees it made are still alive: they are freed later elsewhere.
TEST(DocumentTreeThreads, TreesOutliveTheThreadThatMadeThem)
{
    std::vector<Ref<IPersistentStorage>> trees;
    std::thread maker([&] {
        for (int d = 0; d < 100; ++d)
            trees.push_back(JSONUtf8ToPersistentStorage(Document(d)));
    });
    maker.join();
    for (int d = 0; d < 100; ++d)
        ASSERT_TRUE(trees[std::size_t(d)]->Equals(JSONUtf8ToPersistentStorage(Document(d)))) << d;
    trees.clear();
    std::thread user([] {
        for (int d = 0; d < 100; ++d)
            ASSERT_EQ(JSONUtf8ToPersistentStorage(Document(d))->AsObject()->FindInteger(u"seed"_s, -1), d);
    });
    user.join();
}

// Trees a thread still holds when its own pool is already gone (a thread-local holder made
// before it) are freed into a shared batch of their own; enough of them to fill more than one
// batch, whose memory then serves new trees here.
TEST(DocumentTreeThreads, TreesFreedAfterTheirThreadsPoolIsGone)
{
    constexpr int DOCUMENTS = 60;
    std::thread holderThread([] {
        struct THolder {
            std::vector<Ref<IPersistentStorage>> fTrees;
        };
        thread_local THolder holder;  // made before the thread's first node, so gone after its pool
        for (int d = 0; d < DOCUMENTS; ++d)
            holder.fTrees.push_back(JSONUtf8ToPersistentStorage(Document(d)));
    });
    holderThread.join();
    std::vector<Ref<IPersistentStorage>> trees;
    for (int d = 0; d < DOCUMENTS; ++d)
        trees.push_back(JSONUtf8ToPersistentStorage(Document(1000 + d)));
    for (int d = 0; d < DOCUMENTS; ++d)
        ASSERT_EQ(trees[std::size_t(d)]->AsJSon(false, false),
                  JSONToPersistentStorage(QString::fromUtf8(Document(1000 + d)))->AsJSon(false, false))
            << d;
}

// Parts of one parsed document held by several threads, read and dropped at the same moment in
// every order: whichever thread drops the last reference frees the document, exactly once, and
// none reads memory already freed.
TEST(DocumentTreeThreads, PartsOfOneDocumentDroppedOnSeveralThreadsAtOnce)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 200;
    const std::size_t before = LiveDocumentArenas();
    for (int round = 0; round < ROUNDS; ++round) {
        auto root = JSONUtf8ToPersistentStorage(Document(round))->AsObject();
        auto items = root->GetValue(u"items"_s)->AsArray();
        std::vector<Ref<IPersistentStorage>> parts;
        parts.push_back(root);
        for (int t = 1; t < THREADS; ++t)
            parts.push_back(items->GetItem(t * 7));
        root.reset();
        items.reset();
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        std::vector<QString> texts(THREADS);
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                Ref<IPersistentStorage> part = std::move(parts[std::size_t(t)]);
                ready.fetch_add(1);
                while (ready.load() < THREADS) {
                }
                texts[std::size_t(t)] = part->AsJSon(false, false);
                part.reset();
            });
        for (std::thread& thread : threads)
            thread.join();
        const auto expected = JSONUtf8ToPersistentStorage(Document(round))->AsObject();
        EXPECT_EQ(texts[0], expected->AsJSon(false, false)) << round;
        for (int t = 1; t < THREADS; ++t)
            EXPECT_EQ(texts[std::size_t(t)], expected->GetValue(u"items"_s)->AsArray()->GetItem(t * 7)->AsJSon(false, false))
                << round;
    }
    EXPECT_EQ(LiveDocumentArenas(), before);
}
