#pragma once
// What the players' tests stand on: the program's instance as start-up makes it, in a temporary
// folder, with the program's audio module rendering offline, two sound cards the test pulls
// ("TEST:AIR" and "TEST:PFL"), the program's routing nodes of its players assigned to them, a
// test owner that carries out what the players ask of it, and items whose audio is held in
// memory.
#include "../app/startup_instance.h"
#include "../audio/audio_test_card.h"
#include "../audio/audio_test_items.h"
#include "playout_test_wav.h"
#include "../message_recorder.h"

#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "audio/module/bass_audio_module.h"
#include "audio/output/bass_mixer.h"
#include "audio/output/bass_playback_device.h"
#include "audio/routing/audio_routing.h"
#include "classes/threads/message_bus.h"
#include "platform/audio/devices/silent_device.h"
#include "platform/audio/engine/engine.h"
#include "playout/engine/playout_engine.h"
#include "playout/players/ordinary_player_control.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace playouttest {

using namespace SendalonTypes;

// A sound card as its logical device sees it: a stereo mixer the test pulls.
class TTestCard final : public TInterfacedObject, public virtual IAudioSinkProvider {
public:
    TTestCard(IInstanceData* iInstance, sendalon::audio::Engine& iEngine)
        : fInstance(iInstance),
          fMixer(iEngine.createMixer(sendalon::audio::StreamFormat {kRate, 2}, sendalon::audio::MixerOptions {})),
          fSink(Create<TBassMixer>(iInstance, fMixer, 1))
    { }
    Ref<IAudioSink> Open() override
    {
        return Create<TBassSlaveMixer>(fInstance, Ref<IAudioSink>(fSink.get()),
                                       Ref<IInterface>(new audiotest::TCountingLocker<std::atomic<int>>(fReleases)));
    }
    bool IsMuted() override { return false; }
    std::vector<float> Render(int iFrames) { return audiotest::PullMixer(fMixer, iFrames); }

private:
    IInstanceData* fInstance;
    TMixerChannel fMixer;
    Ref<TBassMixer> fSink;
    std::atomic<int> fReleases {0};

protected:
    ~TTestCard() override = default;
};

// A cueable item whose audio is a WAV file in memory.
class TMemoryItem final : public audiotest::TMemoryFileItem {
    SENDALON_CLASS(TMemoryItem, audiotest::TMemoryFileItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("PlayoutTestItem"); }
    using audiotest::TMemoryFileItem::TMemoryFileItem;

protected:
    ~TMemoryItem() override = default;
};

// Whether every sample of iFrames is iLevel (within rounding).
inline ::testing::AssertionResult AllAre(const std::vector<float>& iFrames, float iLevel)
{
    for (std::size_t i = 0; i < iFrames.size(); ++i)
        if (!(std::fabs(iFrames[i] - iLevel) <= 1e-4f))
            return ::testing::AssertionFailure() << "sample " << i << " is " << iFrames[i] << ", not " << iLevel;
    return ::testing::AssertionSuccess();
}

// The program's instance as start-up makes it (its wiring, modules, routing nodes and services,
// nothing registered by hand), with the program's audio module making its engine in offline mode
// (its syncs go only when the test dispatches them) through the setup start-up offers for that.
// What no program has is given in after start-up, as a sound card that appears is: the test's
// two cards "TEST:AIR" and "TEST:PFL", which the devices file names as the station's outputs.
class TPlayoutBed {
public:
    // iIni: the main configuration file ("Sendalon.ini") as the instance reads it; the devices
    // file is the bed's. iLeaveOut: class names of program modules this station goes without.
    // iMoreFiles: further files of the configuration folder (the databases, say) by name.
    explicit TPlayoutBed(const QByteArray& iIni = {}, const QStringList& iLeaveOut = {},
                         const std::map<QString, QByteArray>& iMoreFiles = {})
    {
        TBassAudioModuleSetup setup = startuptest::OfflineAudioModule();
        setup.NoAudioClock = fClock;
        startuptest::TStartupOptions options;
        options.ConfigFiles = iMoreFiles;
        options.ConfigFiles[QStringLiteral("Sendalon.ini")] = iIni;
        options.ConfigFiles[QStringLiteral("devices.ini")] = "[Playback]\nDefault=TEST:AIR\nDefaultPFL=TEST:PFL\n";
        options.LeaveOut = iLeaveOut;
        SetProgramAudioModuleSetup(setup);
        try {
            fRun = std::make_unique<startuptest::TStartupInstance>(options);
        } catch (...) {
            SetProgramAudioModuleSetup(std::nullopt);
            throw;
        }
        SetProgramAudioModuleSetup(std::nullopt);
        fModule = dynamic_cast<TBassAudioModule*>(GetBassAudioModule(instance()).get());
        if (!fModule)
            throw std::runtime_error("the program made no audio module");
        Air = AddCard(QStringLiteral("TEST:AIR"));
        PFL = AddCard(QStringLiteral("TEST:PFL"));
    }
    ~TPlayoutBed()
    {
        // Playout (when a test started it) goes with its players; the cards' mixers are the
        // engine's and go before it does.
        if (IModuleList* modules = instance()->GetModules())
            for (int i = 0; i < modules->GetCount(); ++i)
                if (auto playout = QueryRef<IPlayoutModule>(modules->GetItem(i).get()))
                    playout->FinalizePlayout();
        instance()->GetPlaybackDevices()->DeleteByDeviceClass(QStringLiteral("TEST"));
        Air = nullptr;
        PFL = nullptr;
        fModule = nullptr;
        fRun.reset();
    }
    TPlayoutBed(const TPlayoutBed&) = delete;
    TPlayoutBed& operator=(const TPlayoutBed&) = delete;

    TInstanceData* instance() const { return fRun->instance(); }
    startuptest::TStartupInstance& run() const { return *fRun; }
    sendalon::audio::Engine& engine() const { return fModule->GetEngine(); }
    // The no-audio output's clock and module, for tests that pull what plays into it.
    std::shared_ptr<sendalon::audio::ManualDeviceClock> NoAudioClock() const { return fClock; }
    TBassAudioModule& module() const { return *fModule; }
    // Delivers the syncs the pulls so far have raised; how many.
    int Dispatch() { return engine().dispatchEvents(); }

    // Assigns the routing nodes the program declared for player iIndex of playlist iPlaylist:
    // on air to "TEST:AIR", PFL to "TEST:PFL", as a user would. A player the configuration does
    // not have has no nodes, in the program as here: an error names it.
    void RoutePlayer(int iPlaylist, int iIndex)
    {
        IPlaybackAudioRouting& routing = *instance()->GetPlaybackRouting();
        const QString node = PlayerRoutingName(iPlaylist, iIndex);
        TAudioRoutingNode declared;
        if (!routing.TryGetNode(node, declared))
            throw std::runtime_error("the program declares no routing node " + node.toStdString()
                                     + ": the configuration has no such player");
        routing.SetSingleAssignment(node, QStringLiteral("TEST:AIR"));
        routing.SetSingleAssignment(node + QStringLiteral("_PFL"), QStringLiteral("TEST:PFL"));
    }
    // The module of class T that the program's start-up made; an error when it made none.
    template <class T>
    Ref<T> ProgramModule() const
    {
        if (IModuleList* modules = instance()->GetModules())
            for (int i = 0; i < modules->GetCount(); ++i)
                if (auto* module = dynamic_cast<T*>(modules->GetItem(i).get()))
                    return Ref<T>(module);
        throw std::runtime_error(std::string("the program made no module ") + typeid(T).name());
    }
    // Whether the program declared the routing nodes of player iIndex of playlist iPlaylist.
    bool HasPlayer(int iPlaylist, int iIndex) const
    {
        TAudioRoutingNode declared;
        return instance()->GetPlaybackRouting()->TryGetNode(PlayerRoutingName(iPlaylist, iIndex), declared);
    }

    Ref<TMemoryItem> Item(const QByteArray& iWav, const QString& iTitle = QStringLiteral("Item"))
    {
        Ref<TMemoryItem> item = Create<TMemoryItem>(instance());
        item->Bytes = iWav;
        item->SetTitle(iTitle);
        return item;
    }

    Ref<TTestCard> Air;
    Ref<TTestCard> PFL;

private:
    Ref<TTestCard> AddCard(const QString& iID)
    {
        Ref<TTestCard> card(new TTestCard(instance(), fModule->GetEngine()));
        Ref<TBassPlaybackDevice> device
            = Create<TBassPlaybackDevice>(instance(), Ref<IAudioSinkProvider>(card.get()), 0, 2, 1,
                                          QStringLiteral("TEST"), iID, iID, QString(), DEVICE_SORTORDER_NATIVE);
        instance()->GetPlaybackDevices()->Add(device.get());
        return card;
    }

    std::shared_ptr<sendalon::audio::ManualDeviceClock> fClock = std::make_shared<sendalon::audio::ManualDeviceClock>();
    std::unique_ptr<startuptest::TStartupInstance> fRun;
    Ref<TBassAudioModule> fModule;
};

// The owner of the players under test, as a playback control would be in its simplest form:
// it carries out every resolved command with the player's primitive, opens as asked, and keeps
// the commands it got. With Obey off it only keeps them.
class TTestOwner {
public:
    std::atomic<bool> Obey {true};

    void Attach(TPlayerControl& iPlayer)
    {
        iPlayer.SetOnPlayerCommand([this](TPlayerControl* iSender, TPlayerCommand iCommand) {
            {
                std::lock_guard lock(fMutex);
                fCommands.push_back(iCommand);
            }
            if (!Obey)
                return;
            switch (iCommand) {
            case pcStart: iSender->DoStart(); break;
            case pcPause: iSender->DoPause(); break;
            case pcStop: iSender->DoStop(); break;
            case pcFadeOut: iSender->DoFadeOut(); break;
            case pcPFLOn: iSender->DoSetPFL(true); break;
            case pcPFLOff: iSender->DoSetPFL(false); break;
            case pcReset: iSender->DoReset(); break;
            case pcClose: iSender->DoClose(); break;
            default: break;
            }
        });
        iPlayer.SetOnOpen([](TPlayerControl* iSender, IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata,
                             ISourceControl* iSourceControl, bool iAsync) {
            iSender->DoOpen(iItem, iMetadata, iAsync, iSourceControl);
        });
    }
    std::vector<TPlayerCommand> Commands()
    {
        std::lock_guard lock(fMutex);
        return fCommands;
    }
    void Clear()
    {
        std::lock_guard lock(fMutex);
        fCommands.clear();
    }

private:
    std::mutex fMutex;
    std::vector<TPlayerCommand> fCommands;
};

}  // namespace playouttest
