// Serialisable objects used from several threads at once: copies, hashes and saves read under
// the source's lock while another thread changes it, so no copy is ever torn.
#include "classes/json/document_tree.h"
#include "classes/persist/serializable.h"

#include "../test_support.h"
#include "test_serializable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

class SerializableThreadsTest : public ::testing::Test, protected TSerializableTestBase {};

TEST_F(SerializableThreadsTest, CopiesTakenWhileAnotherThreadLoadsAreAlwaysWholeStates)
{
    Ref<TEveryKind> source = New<TEveryKind>();
    Ref<TEveryKind> filled = New<TEveryKind>();
    filled->Fill();
    const Ref<IPersistentStorage> full = filled->Save(0);
    const Ref<IPersistentStorage> empty = New<TEveryKind>()->Save(0);
    const QString fullHash = filled->GetHash(0);
    const QString emptyHash = New<TEveryKind>()->GetHash(0);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
            source->Load((i % 2 ? full : empty).get());
    });
    Ref<TEveryKind> target = New<TEveryKind>();
    int torn = 0;
    for (int i = 0; i < 100; ++i) {
        target->AssignCopy(source.get());
        const QString copied = target->GetHash(0);
        const QString cloned = source->Clone()->GetHash(0);
        for (const QString& hash : {copied, cloned})
            if (hash != fullHash && hash != emptyHash)
                ++torn;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
