#pragma once
// The program's own playout rendered offline: the instance start-up makes (its wiring, modules,
// routing nodes and playback controls, nothing registered by hand), with the program's audio
// module making its engine in offline mode, so nothing sounds until the test pulls. Two cards
// stand in for the station's sound cards ("TEST:AIR" and "TEST:PFL"); the devices file assigns
// them as a station assigns its cards. Items are the factory's file items on WAV files.
#include "../app/startup_instance.h"
#include "../message_recorder.h"
#include "playout_test_bed.h"

#include "app/factory/factory.h"
#include "audio/core/audio_intf.h"
#include "playout/control/playback_control.h"

#include <memory>

namespace playouttest {

class TProgramRenderBed {
public:
    // iIni: the main configuration ("Sendalon.ini"); the devices file is the bed's.
    explicit TProgramRenderBed(const QByteArray& iIni)
    {
        TBassAudioModuleSetup setup;
        setup.EngineOptions.mode = sendalon::audio::EngineMode::Offline;
        setup.EngineOptions.eventThread = false;
        setup.NoAudioClock = fClock;
        setup.NoAudioOwnThread = false;
        startuptest::TStartupOptions options;
        options.ConfigFiles[QStringLiteral("Sendalon.ini")] = iIni;
        options.ConfigFiles[QStringLiteral("devices.ini")] = "[Playback]\nDefault=TEST:AIR\nDefaultPFL=TEST:PFL\n";
        SetProgramAudioModuleSetup(setup);
        try {
            fRun = std::make_unique<startuptest::TStartupInstance>(options);
        } catch (...) {
            SetProgramAudioModuleSetup(std::nullopt);
            throw;
        }
        SetProgramAudioModuleSetup(std::nullopt);
        fModule = GetBassAudioModule(instance());
        if (!fModule)
            throw std::runtime_error("no audio module");
        Air = AddCard(QStringLiteral("TEST:AIR"));
        PFL = AddCard(QStringLiteral("TEST:PFL"));
        fEngine = fRun->StartPlayout();
        fControl = fEngine ? fEngine->GetPlaybackControl(0) : Ref<IPlaybackControl>();
        if (!fControl)
            throw std::runtime_error("no playback control");
    }
    ~TProgramRenderBed()
    {
        fControl = nullptr;
        fEngine = nullptr;
        // The players go with playout; the cards' mixers are the engine's and go before it does.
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
    TProgramRenderBed(const TProgramRenderBed&) = delete;
    TProgramRenderBed& operator=(const TProgramRenderBed&) = delete;

    TInstanceData* instance() const { return fRun->instance(); }
    IPlaybackControl& control() const { return *fControl; }
    TPlayerControl& Player(int iIndex) const
    {
        auto* player = dynamic_cast<TPlayerControl*>(fControl->GetPlayer(iIndex).get());
        if (!player)
            throw std::runtime_error("no such player");
        return *player;
    }

    // Pulls a card and delivers the syncs the pull raised (the end of an item, its markers).
    std::vector<float> Render(TTestCard& iCard, int iFrames)
    {
        std::vector<float> frames = iCard.Render(iFrames);
        fModule->GetEngine().dispatchEvents();
        return frames;
    }

    // A file item of the program's factory on a WAV file of the bed's folder (written anew).
    Ref<IPlaylistItem> File(const QString& iName, const QByteArray& iWav, const QString& iTitle)
    {
        const QString path = WriteWav(iName, iWav);
        // Duration only: an automatic cue would move the ramp's quiet first frames away.
        Ref<IPlaylistItem> item = instance()->GetFactory()->CreatePlaylistItemFromFile(
            path, SendalonTypes::TFileImportTasks {SendalonTypes::fitDuration});
        if (!item)
            throw std::runtime_error("no item");
        item->SetTitle(iTitle);
        return item;
    }
    QString WriteWav(const QString& iName, const QByteArray& iWav)
    {
        const QString path = fRun->Path(iName);
        startuptest::TStartupInstance::WriteFile(path, iWav);
        return path;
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
    Ref<IBassAudioModule> fModule;
    Ref<IPlayoutEngine> fEngine;
    Ref<IPlaybackControl> fControl;
};

}  // namespace playouttest
