#pragma once
// What the players' tests stand on: a started instance in a temporary folder with its device
// lists and audio routing, the real audio module rendering offline (its syncs go only when the
// test dispatches them), two sound cards the test pulls ("TEST:AIR" and "TEST:PFL"), the
// routing nodes of the players the test asks for, a test owner that carries out what the
// players ask of it, and items whose audio is held in memory.
#include "../audio/audio_test_card.h"
#include "../audio/audio_test_items.h"
#include "playout_test_routing.h"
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
#include "playout/players/ordinary_player_control.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>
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

class TPlayoutBed {
public:
    // iIni: the main configuration file (part "Sendalon") as the instance reads it.
    explicit TPlayoutBed(const QByteArray& iIni = {})
    {
        if (!fRoot.isValid() || !QDir(fRoot.path()).mkpath(QStringLiteral("config")))
            throw std::runtime_error("no temporary folder");
        QFile config(fRoot.path() + QStringLiteral("/config/Sendalon.ini"));
        if (!config.open(QIODevice::WriteOnly) || config.write(iIni) != iIni.size())
            throw std::runtime_error("cannot write the configuration");
        config.close();
        TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList);
        TInstanceData::SetAudioRoutingMaker(MakeAudioRouting);
        TInstanceSettings settings;
        settings.RootFolder = fRoot.path();
        // Only the test's own cards: the machine's sound cards stay out.
        settings.Config.ConfigParts = {TInstanceConfigPart::icpEncoder, TInstanceConfigPart::icpRemotes};
        fInstance = Ref<TInstanceData>(new TInstanceData(settings));
        TInstanceData::SetAudioDeviceListMaker({});
        TInstanceData::SetAudioRoutingMaker({});
        fInstance->Initialize();
        TBassAudioModuleSetup setup;
        setup.EngineOptions.mode = sendalon::audio::EngineMode::Offline;
        setup.EngineOptions.eventThread = false;
        setup.NoAudioClock = fClock;
        setup.NoAudioOwnThread = false;
        fModule = Create<TBassAudioModule>(fInstance.get(), setup);
        fInstance->GetModules()->Add(fModule.get());
        fModule->Initialize();
        Air = AddCard(QStringLiteral("TEST:AIR"));
        PFL = AddCard(QStringLiteral("TEST:PFL"));
    }
    ~TPlayoutBed()
    {
        if (fInstance)
            fInstance->Finalize();
        // The cards' mixers are the engine's: they go before the module does.
        Air = nullptr;
        PFL = nullptr;
    }
    TPlayoutBed(const TPlayoutBed&) = delete;
    TPlayoutBed& operator=(const TPlayoutBed&) = delete;

    TInstanceData* instance() const { return fInstance.get(); }
    sendalon::audio::Engine& engine() const { return fModule->GetEngine(); }
    // The no-audio output's clock and module, for tests that pull what plays into it.
    std::shared_ptr<sendalon::audio::ManualDeviceClock> NoAudioClock() const { return fClock; }
    TBassAudioModule& module() const { return *fModule; }
    // Delivers the syncs the pulls so far have raised; how many.
    int Dispatch() { return engine().dispatchEvents(); }

    // The routing nodes of player iIndex of playlist iPlaylist, on air to "TEST:AIR" and PFL to
    // "TEST:PFL", as the playout engine would declare and the user assign them.
    void RoutePlayer(int iPlaylist, int iIndex)
    {
        RoutePlayerNodes(*fInstance->GetPlaybackRouting(), PlayerRoutingName(iPlaylist, iIndex),
                         QStringLiteral("TEST:AIR"), QStringLiteral("TEST:PFL"));
    }

    Ref<TMemoryItem> Item(const QByteArray& iWav, const QString& iTitle = QStringLiteral("Item"))
    {
        Ref<TMemoryItem> item = Create<TMemoryItem>(fInstance.get());
        item->Bytes = iWav;
        item->SetTitle(iTitle);
        return item;
    }

    Ref<TTestCard> Air;
    Ref<TTestCard> PFL;

private:
    Ref<TTestCard> AddCard(const QString& iID)
    {
        Ref<TTestCard> card(new TTestCard(fInstance.get(), fModule->GetEngine()));
        Ref<TBassPlaybackDevice> device
            = Create<TBassPlaybackDevice>(fInstance.get(), Ref<IAudioSinkProvider>(card.get()), 0, 2, 1,
                                          QStringLiteral("TEST"), iID, iID, QString(), DEVICE_SORTORDER_NATIVE);
        fInstance->GetPlaybackDevices()->Add(device.get());
        return card;
    }

    QTemporaryDir fRoot;
    std::shared_ptr<sendalon::audio::ManualDeviceClock> fClock = std::make_shared<sendalon::audio::ManualDeviceClock>();
    Ref<TInstanceData> fInstance;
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
