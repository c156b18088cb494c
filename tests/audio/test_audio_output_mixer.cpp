// The mixers' count of active sources, alone and through the chain slave -> device -> output,
// observed through a real message queue of the instance.
#include "audio/output/bass_mixer.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "test_audio_output_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace sendalon::audio;
using outputtest::TMessageRecorder;

namespace {

using Events = std::vector<std::pair<char, TObjectID>>;

// A device locker that tells when it is let go.
class TWatchedLocker final : public TInterfacedObject {
public:
    explicit TWatchedLocker(std::function<void()> iOnRelease) : fOnRelease(std::move(iOnRelease)) { }

protected:
    ~TWatchedLocker() override { fOnRelease(); }

private:
    std::function<void()> fOnRelease;
};

TMixerChannel NewMixer(audiotest::TAudioTestInstance& iInstance, int iChannels)
{
    return iInstance.engine().createMixer(StreamFormat {44100, iChannels}, MixerOptions {});
}

// An output's mixer, a logical device's mixer counting in it, and what the test observes.
struct TChain {
    audiotest::TAudioTestInstance instance;
    TMessageRecorder recorder {instance.get()};
    Ref<TBassMixer> output = Create<TBassMixer>(instance.get(), NewMixer(instance, 2), 1);
    Ref<TBassMixerWithParent> device
        = Create<TBassMixerWithParent>(instance.get(), Ref<IAudioSink>(output.get()), NewMixer(instance, 2), 1);

    TChain() { recorder.BeginObserve(output.get()); }
    Ref<TBassSlaveMixer> NewSlave(std::function<void()> iOnRelease = [] {})
    {
        return Create<TBassSlaveMixer>(instance.get(), Ref<IAudioSink>(device.get()),
                                       Ref<IInterface>(new TWatchedLocker(std::move(iOnRelease))));
    }
    Events Settled()
    {
        EXPECT_TRUE(recorder.Settle());
        return recorder.TakeMixerEvents();
    }
};

}  // namespace

TEST(AudioOutputMixer, TwoSourcesInTurnMakeTheOutputActiveOnceAndInactiveOnce)
{
    TChain chain;
    Ref<TBassSlaveMixer> slave = chain.NewSlave();
    const TObjectID output = chain.output->GetObjectID();

    slave->IncActiveSourceCount(1);  // first source starts
    slave->IncActiveSourceCount(1);  // second source starts
    EXPECT_EQ(chain.output->GetActiveSourceCount(), 2);
    slave->DecActiveSourceCount(1);  // first one stops
    EXPECT_EQ(chain.Settled(), (Events {{'+', output}}));
    slave->DecActiveSourceCount(1);  // last one stops
    EXPECT_EQ(chain.Settled(), (Events {{'-', output}}));
    EXPECT_EQ(chain.device->GetActiveSourceCount(), 0);
    EXPECT_EQ(chain.output->GetActiveSourceCount(), 0);
}

TEST(AudioOutputMixer, CountsNeverGoBelowZero)
{
    struct Case {
        int start;
        int decrement;
        int count;
        bool inactive;
    };
    const Case cases[] = {
        {1, 3, 0, true},  // more than there is: down to 0, and that is the last source
        {0, 1, 0, false},  // nothing to stop: nothing is sent
        {2, 1, 1, false}, {2, 2, 0, true}, {1, 0, 1, false}, {1, -2, 1, false},
    };
    audiotest::TAudioTestInstance instance;
    TMessageRecorder recorder(instance.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.start << ", decrement " << c.decrement);
        Ref<TBassMixer> mixer = Create<TBassMixer>(instance.get(), NewMixer(instance, 2), 1);
        mixer->IncActiveSourceCount(c.start);
        recorder.BeginObserve(mixer.get());
        mixer->DecActiveSourceCount(c.decrement);
        EXPECT_EQ(mixer->GetActiveSourceCount(), c.count);
        ASSERT_TRUE(recorder.Settle());
        const Events expected = c.inactive ? Events {{'-', mixer->GetObjectID()}} : Events {};
        EXPECT_EQ(recorder.TakeMixerEvents(), expected);
    }
}

// A client stopping more than it started must not take away the counts of the device's other
// clients: the output would report its last source stopped while one still plays.
TEST(AudioOutputMixer, AnOverDecrementReachesTheOutputOnlyAsFarAsItApplied)
{
    TChain chain;
    Ref<TBassSlaveMixer> first = chain.NewSlave();
    Ref<TBassSlaveMixer> second = chain.NewSlave();
    const TObjectID output = chain.output->GetObjectID();

    first->IncActiveSourceCount(1);
    second->IncActiveSourceCount(1);
    first->DecActiveSourceCount(3);
    EXPECT_EQ(first->GetActiveSourceCount(), 0);
    EXPECT_EQ(chain.device->GetActiveSourceCount(), 1);
    EXPECT_EQ(chain.output->GetActiveSourceCount(), 1);
    first->DecActiveSourceCount(1);  // at 0: nothing reaches the parents
    EXPECT_EQ(chain.output->GetActiveSourceCount(), 1);
    EXPECT_EQ(chain.Settled(), (Events {{'+', output}}));

    second->DecActiveSourceCount(1);
    EXPECT_EQ(chain.output->GetActiveSourceCount(), 0);
    EXPECT_EQ(chain.Settled(), (Events {{'-', output}}));
}

TEST(AudioOutputMixer, ADestroyedSlaveGivesItsCountsBackBeforeItsLockerGoes)
{
    TChain chain;
    int deviceAtRelease = -1;
    int outputAtRelease = -1;
    bool released = false;
    Ref<TBassSlaveMixer> slave = chain.NewSlave([&] {
        released = true;
        deviceAtRelease = chain.device->GetActiveSourceCount();
        outputAtRelease = chain.output->GetActiveSourceCount();
    });
    Ref<TBassSlaveMixer> other = chain.NewSlave();
    slave->IncActiveSourceCount(2);
    other->IncActiveSourceCount(1);
    ASSERT_EQ(chain.output->GetActiveSourceCount(), 3);

    slave = nullptr;
    ASSERT_TRUE(released);
    EXPECT_EQ(deviceAtRelease, 1);
    EXPECT_EQ(outputAtRelease, 1);
    EXPECT_EQ(chain.Settled(), (Events {{'+', chain.output->GetObjectID()}}));

    other = nullptr;
    EXPECT_EQ(chain.output->GetActiveSourceCount(), 0);
    EXPECT_EQ(chain.Settled(), (Events {{'-', chain.output->GetObjectID()}}));
}

TEST(AudioOutputMixer, LayoutComesFromTheEngineMixerAndIsSharedBySlaves)
{
    audiotest::TAudioTestInstance instance;
    TMixerChannel channel = instance.engine().createMixer(StreamFormat {48000, 6}, MixerOptions {});
    Ref<TBassMixer> mixer = Create<TBassMixer>(instance.get(), channel, 3);
    EXPECT_EQ(mixer->GetChannelCount(), 6);
    EXPECT_EQ(mixer->GetSamplerate(), 48000);
    EXPECT_EQ(mixer->GetRegionCount(), 3);
    EXPECT_EQ(mixer->GetChannelsPerRegion(), 2);
    EXPECT_EQ(mixer->GetHandle(), channel);
    EXPECT_FALSE(mixer->IsMuted());

    Ref<TBassSlaveMixer> slave = Create<TBassSlaveMixer>(instance.get(), Ref<IAudioSink>(mixer.get()),
                                                         Ref<IInterface>(new TWatchedLocker([] {})));
    EXPECT_EQ(slave->GetHandle(), channel);
    EXPECT_EQ(slave->GetRegionCount(), 3);
    EXPECT_EQ(slave->GetChannelsPerRegion(), 2);
    EXPECT_FALSE(slave->IsMuted());

    Ref<TBassMixer> noRegions = Create<TBassMixer>(instance.get(), channel, 0);
    EXPECT_THROW(noRegions->GetChannelsPerRegion(), EAudioLayoutError);
    EXPECT_THROW(Create<TBassSlaveMixer>(instance.get(), Ref<IAudioSink>(), Ref<IInterface>()), EAudioLayoutError);
}

// Clients start and stop sources from their own threads; the output must see every burst of
// activity open once and close once, and end at 0.
TEST(AudioOutputMixer, ClientsOnTwoThreadsKeepTheOutputCountExact)
{
    TChain chain;
    Ref<TBassSlaveMixer> slaves[] = {chain.NewSlave(), chain.NewSlave()};
    std::vector<std::thread> threads;
    for (auto& slave : slaves) {
        threads.emplace_back([target = slave] {
            for (int i = 0; i < 500; ++i) {
                target->IncActiveSourceCount(1);
                target->IncActiveSourceCount(1);
                target->DecActiveSourceCount(3);  // over-decrement every time
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(chain.device->GetActiveSourceCount(), 0);
    EXPECT_EQ(chain.output->GetActiveSourceCount(), 0);
    const Events events = chain.Settled();
    ASSERT_FALSE(events.empty());
    for (std::size_t i = 0; i < events.size(); ++i)
        ASSERT_EQ(events[i].first, i % 2 == 0 ? '+' : '-') << "event " << i;
    EXPECT_EQ(events.back().first, '-');
}
