#include "processing_test_support.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/config/config_values.h"
#include "processing/silence/silence_detector.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace Qt::Literals::StringLiterals;
using namespace processingtest;
using sendalon::audio::testing::Render;

namespace {

// An action list that counts its runs; the factory makes it for IID_IActionList, as it will
// make the playout engine's lists.
class TCountingActionList : public TUpdateObject, public virtual IActionList {
    SENDALON_CLASS(TCountingActionList, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("CountingActionList").Queue(mqtNone).ChangeMessage(MSG_NONE); }
    explicit TCountingActionList(IInstanceData* iInstance) : TUpdateObject(iInstance) { }

    void LoadFromFile(const QString&) override { }
    QString GetCaptions() override { return {}; }
    int GetActionCount() override { return 0; }
    void ExecuteAsync(int iDefaultPlaylist, int iTimeOffset) override { Execute(iDefaultPlaylist, iTimeOffset); }
    void Execute(int, int) override
    {
        std::lock_guard lock(fMutex);
        ++fRuns;
        fChanged.notify_all();
    }
    // Waits until the list ran iRuns times; false when it did not within iSeconds.
    bool WaitForRuns(int iRuns, int iSeconds = 20)
    {
        std::unique_lock lock(fMutex);
        return fChanged.wait_for(lock, std::chrono::seconds(iSeconds), [&] { return fRuns >= iRuns; });
    }
    int Runs()
    {
        std::lock_guard lock(fMutex);
        return fRuns;
    }

protected:
    ~TCountingActionList() override = default;

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    int fRuns = 0;
};

TEST(ProcessingSilence, AStreamThatFallsSilentRaisesTheAlarmRunsItsActionsAndReportsItsEnd)
{
    audiotest::TAudioTestInstance instance;
    FactoryOf(instance.get())->RegisterClass(IID_IActionList, CreateAdapter(TCountingActionList::ClassInfo()).get(), 0);

    // Loud (0.5) for 1 s, quiet (0.05, -26 dBFS) for 3 s, loud for 1 s, quiet for 1 s, loud.
    auto level = [](std::int64_t f) {
        const std::int64_t s = f / kRate;
        return (s == 0 || s == 4 || s >= 6) ? 0.5f : 0.05f;
    };
    TAudioChannel channel = SignalChannel(instance.engine(), Generate(kRate * 8, 2, [&](std::int64_t f, int) { return level(f); }), 2);
    Ref<TSilenceDetectorDSPPlugin> detector = Create<TSilenceDetectorDSPPlugin>(instance.get());
    EXPECT_EQ(detector->GetThreshold(), -20);
    EXPECT_EQ(detector->GetDuration(), 10.0);
    detector->SetDuration(2);
    auto* silence = dynamic_cast<TCountingActionList*>(detector->GetSilenceActions().get());
    auto* recovery = dynamic_cast<TCountingActionList*>(detector->GetRecoveryActions().get());
    ASSERT_TRUE(silence && recovery);
    detector->SetActive(true);
    detector->Attach(channel, 0);
    ASSERT_TRUE(detector->IsTurnedOn());

    // The last loud sample is frame 47999's right channel; the alarm comes 2 s of samples later,
    // with the right channel of frame 143999.
    Render(*channel, 143999);
    EXPECT_FALSE(detector->IsSilence());
    Render(*channel, 1);
    EXPECT_TRUE(detector->IsSilence());
    instance.engine().dispatchEvents();
    ASSERT_TRUE(silence->WaitForRuns(1)) << "the silence actions did not run";
    EXPECT_EQ(recovery->Runs(), 0);

    // Still silent: no second alarm. Then the sound comes back.
    Render(*channel, kRate * 4 - 144000);
    EXPECT_TRUE(detector->IsSilence());
    Render(*channel, 1);
    EXPECT_FALSE(detector->IsSilence());
    instance.engine().dispatchEvents();
    ASSERT_TRUE(recovery->WaitForRuns(1)) << "the recovery actions did not run";

    // A silence of 1 s is shorter than the alarm time.
    Render(*channel, kRate * 3);
    instance.engine().dispatchEvents();
    EXPECT_FALSE(detector->IsSilence());
    // Whatever the queue still held has been handled once the counts say so.
    for (int i = 0; i < 200 && detector->GetRecoveryCount() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(detector->GetAlarmCount(), 1);
    EXPECT_EQ(detector->GetRecoveryCount(), 1);
    EXPECT_EQ(silence->Runs(), 1);
    EXPECT_EQ(recovery->Runs(), 1);
    detector->Detach();
}

TEST(ProcessingSilence, ChangingASettingRestartsTheTiming)
{
    audiotest::TAudioTestInstance instance;
    TAudioChannel channel = SignalChannel(instance.engine(), std::vector<float>(std::size_t(kRate * 2 * 10), 0.0f), 2);
    Ref<TSilenceDetectorDSPPlugin> detector = Create<TSilenceDetectorDSPPlugin>(instance.get());
    detector->SetDuration(2);
    detector->SetActive(true);
    detector->Attach(channel, 0);
    Render(*channel, kRate);
    detector->SetThreshold(-30);  // restarts: the 2 s count again from here
    // The restart stands for the last loud sample (the first of frame 48000); the alarm comes
    // with the first sample 2 s of samples later, frame 144000's left channel.
    Render(*channel, kRate * 2);
    EXPECT_FALSE(detector->IsSilence());
    Render(*channel, 1);
    EXPECT_TRUE(detector->IsSilence());
    // Stored as configured.
    EXPECT_EQ(detector->GetConfig()->ReadInteger(u"Threshold"_s, 0), -30);
    EXPECT_EQ(detector->GetConfig()->ReadFloat(u"Duration"_s, 0), 2.0);
}

}  // namespace
