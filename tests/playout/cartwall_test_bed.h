#pragma once
// What the cartwall's tests stand on: the players' bed (the program's instance, its audio module
// rendering offline, the "TEST:AIR" and "TEST:PFL" cards the test pulls) with the routing nodes
// the program's cartwall module declared assigned to those cards, and a controller made the way
// the engine makes it. Everything is headless.
#include "playout_test_bed.h"

#include "app/factory/factory.h"
#include "playlist/playlist/playlist_intf.h"
#include "playout/cartwall/cartwall_control.h"
#include "playout/cartwall/cartwall_module.h"
#include "playout/cartwall/cartwall_page_control.h"

#include <QtCore/QPoint>

namespace playouttest {

// An object on a shared dispatcher that notes the probes it handles: a probe handled means every
// message that dispatcher took before it was handled and let go.
class TDispatcherProbe : public TUpdateObject {
    SENDALON_CLASS(TDispatcherProbe, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("CartwallTestProbe").ChangeMessage(MSG_NONE); }
    using TUpdateObject::TUpdateObject;
    // Posts a probe and waits until it comes through.
    bool Drain()
    {
        const int before = fHandled.load();
        PostMessageTo(GetMessageHandle(), MSG_NONE, {}, {});
        return WaitUntil([&] { return fHandled.load() > before; }, std::chrono::seconds(60));
    }

protected:
    ~TDispatcherProbe() override = default;
    void HandleMessage(const TMessageRec& iMessage) override
    {
        TUpdateObject::HandleMessage(iMessage);
        if (iMessage.MessageType == MSG_NONE)
            ++fHandled;
    }

private:
    std::atomic<int> fHandled {0};
};

class TAudioDispatcherProbe final : public TDispatcherProbe {
    SENDALON_CLASS(TAudioDispatcherProbe, TDispatcherProbe)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("CartwallTestAudioProbe").Queue(mqtAudio).ChangeMessage(MSG_NONE); }
    using TDispatcherProbe::TDispatcherProbe;

protected:
    ~TAudioDispatcherProbe() override = default;
};

class TDefaultDispatcherProbe final : public TDispatcherProbe {
    SENDALON_CLASS(TDefaultDispatcherProbe, TDispatcherProbe)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("CartwallTestDefaultProbe").Queue(mqtDefault).ChangeMessage(MSG_NONE);
    }
    using TDispatcherProbe::TDispatcherProbe;

protected:
    ~TDefaultDispatcherProbe() override = default;
};

class TCartwallBed {
public:
    // iIni: part "Sendalon" (section "Cartwall" sets the grid and the options).
    explicit TCartwallBed(const QByteArray& iIni = "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n") : Bed(iIni)
    {
        // The carts' and triggers' classes and the cartwall's routing nodes are the program's (its
        // start-up and cartwall module). Only the test's own item class, which no program has, is
        // made known, so that its items come back from a page file as items of their class
        // (without their audio, which lives in memory only).
        FactoryOf(Bed.instance())->RegisterClass(IID_IPlaylistItem, CreateAdapter(TMemoryItem::ClassInfo()).get(), 0);
        IPlaybackAudioRouting* routing = Bed.instance()->GetPlaybackRouting();
        routing->SetSingleAssignment(QStringLiteral("Cartwall_OnAir"), QStringLiteral("TEST:AIR"));
        routing->SetSingleAssignment(QStringLiteral("Cartwall_PFL"), QStringLiteral("TEST:PFL"));
        routing->SetSingleAssignment(QStringLiteral("Cartwall_VT"), QStringLiteral("TEST:PFL"));
        Control = Create<TCartwallControl>(Bed.instance());
        Control->AddObserver(Recorder.Handle());
    }
    ~TCartwallBed()
    {
        Control.reset();
        // Players released under the lock cancel their loads without waiting, and messages still
        // queued may hold the last reference to a cart: both end before the instance goes.
        EXPECT_TRUE(WaitForCartPlayerLoads(std::chrono::seconds(60)));
        Ref<TAudioDispatcherProbe> audio = Create<TAudioDispatcherProbe>(instance());
        Ref<TDefaultDispatcherProbe> other = Create<TDefaultDispatcherProbe>(instance());
        for (int round = 0; round < 3; ++round) {
            EXPECT_TRUE(audio->Drain());
            EXPECT_TRUE(other->Drain());
        }
    }
    TCartwallBed(const TCartwallBed&) = delete;
    TCartwallBed& operator=(const TCartwallBed&) = delete;

    TInstanceData* instance() const { return Bed.instance(); }
    Ref<ICartwallPageControl> Page() { return Control->GetActivePage(); }

    // A playlist of items of iSeconds at the given levels, titled "Cart 1", "Cart 2", ...
    Ref<IPlaylist> Items(const std::vector<float>& iLevels, double iSeconds = 2)
    {
        Ref<IPlaylist> playlist = FactoryOf(instance())->CreatePlaylist();
        for (std::size_t i = 0; i < iLevels.size(); ++i)
            playlist->Add(Bed.Item(ConstantWav(std::int64_t(iSeconds * kRate), iLevels[i]),
                                   QStringLiteral("Cart %1").arg(i + 1))
                              .get());
        return playlist;
    }
    // Places the items as carts from the first cell on and waits until every player has loaded.
    void AddCarts(IPlaylist* iItems)
    {
        ASSERT_TRUE(Page()->AddPlaylistItems(iItems, QPoint(0, 0), false));
        WaitLoaded();
        Renumber();
    }
    // Runs the active page's update pass now (current cart, sequence, numbers, modified mark),
    // instead of when the page's queue gets to the messages of the latest changes.
    void Renumber() { Page()->ForceChange(); }
    void WaitLoaded()
    {
        Ref<ICartwallPageControl> page = Page();
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (int i = 0; i < page->GetItems()->GetCount(); ++i)
                    if (Ref<ICartPlayerControl> player = page->GetPlayerControl(i);
                        player && player->GetState() == psLoading)
                        return false;
                return true;
            },
            std::chrono::seconds(60)));
    }
    Ref<ICartwallItem> Cart(int iNumber) { return Page()->GetItems()->FindByIndex(iNumber); }
    Ref<ICartPlayerControl> Player(int iNumber) { return Page()->GetPlayerControlOfItem(Cart(iNumber).get()); }
    TPlayerState State(int iNumber)
    {
        Ref<ICartPlayerControl> player = Player(iNumber);
        return player ? player->GetState() : psEmpty;
    }
    // One pull of the on-air card, with the syncs it raised delivered.
    std::vector<float> Pull(int iFrames)
    {
        std::vector<float> frames = Bed.Air->Render(iFrames);
        Bed.Dispatch();
        return frames;
    }
    // Waits until the recorder has handled every message posted to it so far (what the
    // controller announced synchronously before this call).
    void Settle()
    {
        const std::size_t before = Recorder.Count(MSG_NONE);
        instance()->GetMessageDispatcher()->PostMessage(Recorder.Handle(), 0, MSG_NONE, {}, nullptr);
        ASSERT_TRUE(Recorder.WaitFor(MSG_NONE, before + 1));
    }

    TPlayoutBed Bed;
    testsupport::TMessageRecorder Recorder {Bed.instance(), QStringLiteral("TCartwallObserver")};
    Ref<TCartwallControl> Control;
};

// The left channel of the last frame of a pull.
inline float LastLevel(const std::vector<float>& iFrames) { return iFrames.empty() ? 0.f : iFrames[iFrames.size() - 2]; }

}  // namespace playouttest
