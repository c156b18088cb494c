// Configuration objects switched and reloaded from several threads at once: the hooks of one
// object never overlap, the work is never started twice, and once everything has settled the
// work runs exactly where both flags are set.
#include "classes/configobj/config_object_list.h"
#include "classes/config/config_values.h"
#include "classes/threads/message_bus.h"

#include "../test_support.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Stands in for a configured object whose work can be started and stopped. Its two hooks do
// nothing but keep counts, and both bracket their body with Enter and Leave, so a hook added here
// without that pair would escape the overlap check.
class TEncoderLink : public TConfigObject {
    SENDALON_CLASS(TEncoderLink, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("EncoderLink").Add(PersistentFields<TEncoderLink>()); }
    static void DeclareFields(TFieldDecl<TEncoderLink>& f)
    {
        f.Integer(&TEncoderLink::fBitrate, "Bitrate", 128).Change(CHANGE_RESTART);
    }
    using TConfigObject::TConfigObject;
    ~TEncoderLink() override = default;

    // Written only inside the hooks; read after the threads have been joined.
    int Running = 0;
    int DoubleStarts = 0;
    // Atomic because two hooks running at once is the very case to be detected; plain counters
    // would then be a data race themselves.
    std::atomic<int> InHook{0};
    std::atomic<int> Overlaps{0};

protected:
    void DoTurnOn() override
    {
        Enter();
        // Running is still 1 here only when two starts arrive with no stop between them.
        if (Running)
            ++DoubleStarts;
        Running = 1;
        Leave();
    }
    void DoTurnOff() override
    {
        Enter();
        Running = 0;
        Leave();
    }

private:
    void Enter()
    {
        // fetch_add returns the value before the addition: 0 for a lone hook, 1 when another
        // thread is still between Enter and Leave.
        if (InHook.fetch_add(1) != 0)
            Overlaps.fetch_add(1);
    }
    void Leave() { InHook.fetch_sub(1); }

    std::int32_t fBitrate = 0;
};

class TEncoderLinks : public TConfigObjectList {
    SENDALON_CLASS(TEncoderLinks, TConfigObjectList)
public:
    using TConfigObjectList::TConfigObjectList;
};

TEST(ConfigObjectThreads, SwitchingAndReloadingFromManyThreadsKeepsTheWorkConsistent)
{
    // Declared before the instance, which is given its address, so it is destroyed after the local
    // reference to the instance.
    TMessageDispatcher dispatcher;
    Ref<TTestInstance> instance(new TTestInstance());
    instance->SetMessageDispatcher(&dispatcher);

    Ref<TEncoderLinks> list = Create<TEncoderLinks>(instance.get());
    std::vector<Ref<TEncoderLink>> links;
    for (int i = 0; i < 4; ++i) {
        links.push_back(Create<TEncoderLink>(instance.get()));
        list->Add(links.back().get());
    }

    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // Even rounds switch on and odd ones off, so the last call, with i = 299, passes false.
        for (int i = 0; i < kRounds; ++i)
            list->SetActive(i % 2 == 0);
    });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            // The two threads work on neighbouring links with opposite values: at i = 0 one
            // enables link 0 while the other disables link 1, and the value flips after three
            // rounds.
            for (int i = 0; i < kRounds; ++i)
                links[std::size_t((i + t) % links.size())]->SetEnabled((i / 3 + t) % 2 == 0);
        });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            Ref<TEncoderLink> link = links[std::size_t(i % links.size())];
            Ref<IConfigValues> config = link->GetConfig();
            // The bitrate differs in each round, so no two reloads from this thread carry the same
            // value.
            config->WriteInteger(QStringLiteral("Bitrate"), 64 + i);
            config->WriteOnOff(QStringLiteral("Enabled"), i % 5 != 0);
            link->SetConfig(config.get());
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(list->GetConfig()->GetCount(), 4);
    });
    for (std::thread& thread : threads)
        thread.join();

    const bool active = list->GetActive();
    for (const Ref<TEncoderLink>& link : links) {
        EXPECT_EQ(link->Overlaps.load(), 0);
        EXPECT_EQ(link->DoubleStarts, 0);
        EXPECT_EQ(link->GetActive(), active);
        // Which thread wrote Enabled last depends on scheduling, so Running is compared with the
        // link's own flags, not with a fixed result.
        EXPECT_EQ(link->Running == 1, link->GetActive() && link->GetEnabled());
    }
    list->SetActive(false);
    for (const Ref<TEncoderLink>& link : links)
        EXPECT_EQ(link->Running, 0);
    EXPECT_EQ(instance->Log().Count(), 0);
}

}  // namespace
