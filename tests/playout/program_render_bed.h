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
    // iIni: the main configuration ("Sendalon.ini"); the devices file is the players' bed's.
    // iMoreFiles: further files of the configuration folder by name.
    explicit TProgramRenderBed(const QByteArray& iIni, const std::map<QString, QByteArray>& iMoreFiles = {})
        : fBed(iIni, {}, iMoreFiles), Air(fBed.Air), PFL(fBed.PFL)
    {
        fEngine = fBed.run().StartPlayout();
        fControl = fEngine ? fEngine->GetPlaybackControl(0) : Ref<IPlaybackControl>();
        if (!fControl)
            throw std::runtime_error("no playback control");
    }
    ~TProgramRenderBed()
    {
        // What refers to playout goes before the bed finalizes it.
        fControl = nullptr;
        fEngine = nullptr;
    }
    TProgramRenderBed(const TProgramRenderBed&) = delete;
    TProgramRenderBed& operator=(const TProgramRenderBed&) = delete;

    TInstanceData* instance() const { return fBed.instance(); }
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
        fBed.Dispatch();
        return frames;
    }

    // Delivers the engine's pending events (the syncs of earlier pulls) without pulling.
    void Dispatch() { fBed.Dispatch(); }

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
        const QString path = fBed.run().Path(iName);
        startuptest::TStartupInstance::WriteFile(path, iWav);
        return path;
    }

private:
    TPlayoutBed fBed;

public:
    // The bed's cards; they live as long as it does.
    const Ref<TTestCard>& Air;
    const Ref<TTestCard>& PFL;

private:
    Ref<IPlayoutEngine> fEngine;
    Ref<IPlaybackControl> fControl;
};

}  // namespace playouttest
