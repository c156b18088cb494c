// Progress indicators: an operation given none runs to the end on the do-nothing indicator,
// which skips every failure it is asked about and serves nested progresses as itself.
#include "classes/persist/progress.h"
#include "classes/xml/strings.h"

#include "../test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// A small operation in the way long operations use their indicator: items with a failure in
// the middle, a retry loop driven by the answer, and a nested sub-task.
struct TOutcome {
    std::vector<QString> Done;
    int Attempts = 0;
    bool Aborted = false;
};

TOutcome ImportItems(const QStringList& iItems, Ref<IProgressIndicator> iIndicator)
{
    EnsureProgressIndicator(iIndicator);
    TOutcome outcome;
    Ref<TStringsAdapter> list(new TStringsAdapter());
    list->AddStringArray(iItems);
    Ref<IProgressIndicatorAccess> access = iIndicator->StartProgressWithItems(list.get());
    for (const QString& item : iItems) {
        access->SetCurrentItem(item);
        bool retry = true;
        while (retry) {
            retry = false;
            ++outcome.Attempts;
            if (item.startsWith(u"bad"_s)) {
                access->SetError(item);
                switch (access->QueryAbortRetryIgnore(u"Cannot import "_s + item)) {
                case ariAbort:
                    outcome.Aborted = true;
                    return outcome;
                case ariRetry:
                    retry = true;
                    continue;
                case ariIgnore:
                    break;
                }
                continue;
            }
            outcome.Done.push_back(item);
        }
    }
    // A sub-task on a nested indicator, counted.
    Ref<IProgressIndicator> nested = access->CreateProgressIndicator(u"Sub-task"_s, true, acNoErrors);
    Ref<ISimpleProgressIndicatorAccess> counter = nested->StartSimpleProgress(3, rmPercent);
    for (int i = 0; i < 3; ++i)
        counter->StepIt();
    counter->SetPosition(3);
    access->SetResult(u"done"_s);
    return outcome;
}

TEST(ProgressIndicator, AnOperationWithoutIndicatorSkipsEveryFailureAndRunsToTheEnd)
{
    const TOutcome outcome = ImportItems({u"a"_s, u"bad b"_s, u"c"_s}, nullptr);
    EXPECT_FALSE(outcome.Aborted);
    EXPECT_EQ(outcome.Attempts, 3);  // no retry of the failed item
    EXPECT_EQ(outcome.Done, (std::vector<QString>{u"a"_s, u"c"_s}));
}

TEST(ProgressIndicator, TheDummyIsItsOwnAccessAndNestedIndicatorAndStartsAgain)
{
    Ref<IProgressIndicator> indicator;
    EnsureProgressIndicator(indicator);
    ASSERT_TRUE(indicator);
    Ref<IProgressIndicator> kept = indicator;
    EnsureProgressIndicator(indicator);
    EXPECT_EQ(indicator.get(), kept.get());  // a given indicator stays

    Ref<IProgressIndicatorAccess> access = indicator->StartProgressWithCount(10, rmNumber);
    Ref<IProgressIndicator> nested = access->CreateProgressIndicator(u"x"_s, false, acNever);
    EXPECT_EQ(dynamic_cast<IInterface*>(nested.get()), dynamic_cast<IInterface*>(indicator.get()));
    Ref<IProgressIndicatorAccess> again = nested->StartProgress();
    EXPECT_EQ(dynamic_cast<IInterface*>(again.get()), dynamic_cast<IInterface*>(access.get()));
    EXPECT_EQ(nested->StartSimpleProgress(5, rmBytes)->QueryAbortRetryIgnore(u"?"_s), ariIgnore);

    auto* provider = dynamic_cast<IProgressIndicatorProvider*>(indicator.get());
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(dynamic_cast<IInterface*>(provider->CreateProgressIndicator(u"y"_s, true, acAlways).get()),
              dynamic_cast<IInterface*>(indicator.get()));
}

}  // namespace
