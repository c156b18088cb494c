#pragma once
// The playout engine: the root of everything that plays. It owns one playback control per
// playlist ("PlaylistCount" of section "General", 0 to 32), the event list with its execute
// thread, and the players that are on air, most recently started first. Everything else reaches
// it through the playout module (FindPlayoutModule, GetPlayoutEngine), which holds it only
// while playout runs (InitializePlayout .. FinalizePlayout).
//
// The cartwall controller belongs to the engine while the instance runs the cartwall module
// and section "Cartwall" has "Enabled" on (the default); otherwise GetCartwallControl is null.
//
// Threads: the engine's messages (players starting and stopping, announced events) run on the
// shared "Default" dispatcher under the engine's lock; it only reads a control's automation
// flag and asks it for a player. The active-player list has a lock of its own, so readers on any
// thread never wait for the engine. Construction and destruction run on the main thread.
#include "classes/enums/enum_types.h"
#include "classes/model/update_object.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ICartwallControl;
class IEventList;
class IPlaybackControl;
class IPlayerControl;
class TInstanceData;
class TPlaylistRecovery;

class IPlayoutEngine : public virtual IUpdateObject {
public:
    virtual Ref<IEventList> GetEventList() = 0;
    // To "events.qve" in the configuration folder; a failure is logged, not raised.
    virtual void SaveEventList() = 0;
    virtual int GetPlaybackControlCount() = 0;
    // EArgumentOutOfRangeException outside 0 .. count - 1.
    virtual Ref<IPlaybackControl> GetPlaybackControl(int iIndex) = 0;
    // Null when the cartwall is not in use.
    virtual Ref<ICartwallControl> GetCartwallControl() = 0;
    // The players on air now, most recently started first (a copy).
    virtual std::vector<Ref<IPlayerControl>> GetActivePlayers() = 0;
    // True when playlist iIndex took over the recovery copy of a run that did not stop cleanly
    // (playout/engine/playlist_recovery.h); its content is then not replaced by the default list.
    virtual bool IsPlaylistRecovered(int iIndex) { return (void)iIndex, false; }
    // Writes the recovery copy of every playlist changed since its copy now, for a run about to
    // end without its orderly stop (a copy otherwise follows a second after the last change),
    // waiting at most iTimeoutMs. A playlist whose lock another thread holds (an item of it
    // opening) keeps the copy it has. True when every copy is up to date; false without copies.
    // Any thread.
    virtual bool WritePlaylistRecoveryNow(int iTimeoutMs) { return (void)iTimeoutMs, false; }
};

class IPlayoutModule : public virtual IInterface {
public:
    // Makes the engine and switches on the services that follow playout: the now-playing
    // outputs, the remotes, the user-defined commands, the databases.
    virtual void InitializePlayout() = 0;
    // Switches those services off again and lets the engine go.
    virtual void FinalizePlayout() = 0;
    // Null while playout does not run.
    virtual Ref<IPlayoutEngine> GetEngine() = 0;
};

// How the engine is built; tests that step the station clock run the event list without its
// thread and call its ExecuteDue themselves.
struct TPlayoutEngineSettings {
    bool EventThread = true;
    // Recovery copies of the playlists (kept while playout runs, taken over at the next start
    // after an unclean stop, removed by a clean one).
    bool PlaylistRecovery = true;
};

class TPlayoutEngine : public TUpdateObject, public virtual IPlayoutEngine {
    SENDALON_CLASS(TPlayoutEngine, TUpdateObject)
public:
    // Queue mqtDefault.
    static void DeclareClass(TClassDecl& c);

    explicit TPlayoutEngine(IInstanceData* iInstance, const TPlayoutEngineSettings& iSettings = {});

    Ref<IEventList> GetEventList() override;
    void SaveEventList() override;
    int GetPlaybackControlCount() override;
    Ref<IPlaybackControl> GetPlaybackControl(int iIndex) override;
    Ref<ICartwallControl> GetCartwallControl() override;
    std::vector<Ref<IPlayerControl>> GetActivePlayers() override;
    bool IsPlaylistRecovered(int iIndex) override;
    bool WritePlaylistRecoveryNow(int iTimeoutMs) override;

protected:
    ~TPlayoutEngine() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;

private:
    void Log(SendalonTypes::TLogCategory iCategory, const QString& iText);
    // The player a start or stop message speaks of; "Invalid sender" for a player that is no
    // playlist's, EArgumentOutOfRangeException for indices the engine does not have.
    Ref<IPlayerControl> SenderPlayer(const TMessageRec& iMessage);

    const TPlayoutEngineSettings fSettings;
    std::vector<Ref<IPlaybackControl>> fPlaybackControls;
    Ref<IEventList> fEventList;
    Ref<ICartwallControl> fCartwallControl;
    std::mutex fActivePlayersLock;
    std::vector<Ref<IPlayerControl>> fActivePlayers;
    std::unique_ptr<TPlaylistRecovery> fRecovery;
};
