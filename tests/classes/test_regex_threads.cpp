// Many threads matching at once, with more distinct patterns than a thread keeps compiled.
#include "classes/texts/regex.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

// The threads share nothing of the test's own but the failure counter, so a wrong result points at
// state kept inside the regex functions.
TEST(RegexThreads, ConcurrentMatchesStayCorrect)
{
    constexpr int kPatterns = 100;
    constexpr int kThreads = 4;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 5; ++round) {
                for (int i = 0; i < kPatterns; ++i) {
                    // As 7 and 100 have no common factor, i * 7 + t reaches each of the 100
                    // numbers once a round. Thread 0 runs 0, 7, 14 and thread 1 runs 1, 8, 15, so
                    // the threads are spread over different patterns.
                    const int n = (i * 7 + t) % kPatterns;
                    const QString pattern = u"^id(%1)-(\\d+)$"_s.arg(n);
                    TRegExValues values;
                    const QString text = u"id%1-%2"_s.arg(n).arg(round);
                    if (!RegExMatch(text, pattern, values) || values.GetString(1) != QString::number(n) ||
                        values.GetString(2) != QString::number(round))
                        ++failures;
                    if (RegExMatches(pattern, u"id%1-x"_s.arg(n)))
                        ++failures;
                }
            }
        });
    }
    // The threads hold a reference to failures, so they must end before it is read and goes out of
    // scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}
