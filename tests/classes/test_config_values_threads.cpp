// One section read and written by many threads at once: every multi-key write is one change,
// so a reader always sees a whole array or sub-section, never half of an old and half of a new
// one. Runs under ThreadSanitizer too.
#include "classes/config/config_values.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

TEST(ConfigValuesThreads, ReadersSeeWholeWrites)
{
    Ref<TConfigStringList> section = MakeRef<TConfigStringList>();
    constexpr int kWriters = 3;
    constexpr int kRounds = 300;
    // The writers go on past their rounds until the readers have read this often while they
    // write: on a loaded machine with two cores the readers may otherwise not run at all before
    // the writers are done, and nothing would have been checked.
    constexpr int kMinReads = 200;
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};

    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int round = 0; round < kRounds || reads.load() < kMinReads; ++round) {
                // Writer w writes arrays of w + 1 elements and groups of w + 1 settings, each
                // element holding the same text.
                const QString mark = u"%1-%2"_s.arg(w).arg(round);
                section->WriteStringArray(u"Item"_s, QStringList(w + 1, mark));
                Ref<IConfigValuesList> groups = MakeRef<TConfigStringListList>();
                Ref<TConfigStringList> group = MakeRef<TConfigStringList>();
                for (int k = 0; k <= w; ++k)
                    group->WriteString(u"K%1"_s.arg(k), mark);
                groups->Add(group.get());
                section->WriteSubSection(u"Group"_s, groups.get());
            }
        });

    auto consistent = [](const QStringList& iValues) {
        if (iValues.isEmpty())
            return true;
        const QString writer = iValues.first().section(u'-', 0, 0);
        if (iValues.size() != writer.toInt() + 1)
            return false;
        for (const QString& value : iValues)
            if (value != iValues.first())
                return false;
        return true;
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (writing.load()) {
                if (!consistent(section->ReadStringArray(u"Item"_s)))
                    ++torn;
                Ref<IConfigValuesList> groups = section->ReadSubSection(u"Group"_s);
                if (groups->GetCount() > 1)
                    ++torn;
                if (groups->GetCount() == 1 && !consistent(groups->GetItem(0)->GetAllValues()->ToStringArray()))
                    ++torn;
                ++reads;
            }
        });

    for (std::thread& writer : writers)
        writer.join();
    writing = false;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(reads.load(), kMinReads);
    EXPECT_TRUE(consistent(section->ReadStringArray(u"Item"_s)));
}
