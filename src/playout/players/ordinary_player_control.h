#pragma once
// The player of a playlist: ties a player control to its playlist and to the station's
// configuration. Playlist p, player n (both from 0) route to "Player<p>_<n>" (and "..._PFL"),
// answer to the command ID "PLAYER <p+1>-<n+1>", read their settings from section
// "Player<p>_<n>" of part "Sendalon" once at creation, and publish their state, PFL, title and
// artist to the logic engine under "Playlist/Playlist <p+1>/Players/Player <n+1>/"; the
// engine's request to change "PFL" switches PFL through the owner.
#include "playout/players/player_control.h"

#include "classes/threads/mutex.h"

class IPlaylistPlayerControl : public virtual IPlayerControl {
public:
    virtual SendalonTypes::TPlaylistItemTypes GetAutoLoadItemTypes() = 0;
    virtual void SetAutoLoadItemTypes(const SendalonTypes::TPlaylistItemTypes& iValue) = 0;
};

// The names of player iIndex of playlist iPlaylistIndex (both from 0).
QString PlayerRoutingName(int iPlaylistIndex, int iIndex);
QString PlayerCommandID(int iPlaylistIndex, int iIndex);
QString PlayerLogicEnginePrefix(int iPlaylistIndex, int iIndex);

class TOrdinaryPlayerControl : public TPlayerControl, public virtual IPlaylistPlayerControl {
    SENDALON_CLASS(TOrdinaryPlayerControl, TPlayerControl)
public:
    // Observes the logic engine.
    static void DeclareClass(TClassDecl& c);

    // iMutex: the playlist's own lock, which the player shares (null keeps its own).
    TOrdinaryPlayerControl(IInstanceData* iInstance, int iPlaybackControlIndex, int iIndex, Ref<IMutex> iMutex);

    int GetPlaybackControlIndex() override { return fPlaybackControlIndex; }
    SendalonTypes::TPlaylistItemTypes GetAutoLoadItemTypes() override;
    void SetAutoLoadItemTypes(const SendalonTypes::TPlaylistItemTypes& iValue) override;
    QString GetLogicEnginePrefix() const { return fLogicEnginePrefix; }

protected:
    ~TOrdinaryPlayerControl() override = default;

    // Declares the four parameters once the player can receive the engine's messages.
    void AfterConstruction() override;
    // After the player's own step: publishes the parameters when anything changed.
    void DoEndUpdate() override;
    void DoLogicParameterUpdate(const TSetLogicParameterInfo& iInfo) override;

private:
    void ReadConfiguration();

    const int fPlaybackControlIndex;
    const QString fLogicEnginePrefix;
    SendalonTypes::TPlaylistItemTypes fAutoLoadItemTypes;
};
