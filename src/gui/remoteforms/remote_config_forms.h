#pragma once
// The dialogs of the remotes. Every remote's dialog derives from TBaseRemoteConfigForm: a page
// control ("pcMain") to which each kind adds its own pages, and a "Players" page, hidden unless a
// kind asks for it, that picks one player of one playlist (the playlist tabs from the instance's
// playout configuration, the player tabs from that playlist's player count) for the kind's
// per-player controls. The base copies the playout configuration and the list of known commands
// before anything is loaded, so a kind's DoLoad can use them.
//
// The dialogs of the generic network and serial remotes have no code of their own beyond their
// controls: each control is linked to the remote's field of the same key and loaded and saved by
// the framework; the serial remote's port is read and written through IBaseComPortRemote, as it is
// a configuration value rather than a field. A port number outside 1 to 65535 is refused before
// anything is saved, so a remote never takes a port it cannot listen on or connect to.
//
// The factory picks a dialog by score (dialog_base.h): a TCP client remote gets
// TTCPClientRemoteConfigForm, a TCP server remote TTCPServerRemoteConfigForm, a UDP server remote
// TUDPServerRemoteConfigForm, any other TCP client remote TBaseTCPRemoteConfigForm, any other TCP
// server remote TBaseTCPServerRemoteConfigForm and every remote on a serial port
// TBaseComPortRemoteConfigForm, unless a kind registers a dialog of its own derived from them.
// GUI thread only.
#include "app/instance/instance.h"
#include "gui/config/dialog_base.h"

#include <QtCore/QStringList>

class IFactory;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLineEdit;
class QTabBar;
class QTabWidget;
class QVBoxLayout;

class TBaseRemoteConfigForm : public TBaseConfigForm {
    SENDALON_CLASS(TBaseRemoteConfigForm, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                          TSkinManager* iSkinManager = nullptr);

    QTabWidget* Pages() const { return fPages; }
    // The "Players" page (hidden unless a kind asks for it and there are playlists).
    QWidget* PlayersPage() const { return fPlayersPage; }
    bool PlayersPageVisible() const;
    // One tab per playlist, "Playlist 1"...; one per player of the selected playlist, "Player 1"....
    QTabBar* PlaylistTabs() const { return fPlaylistTabs; }
    QTabBar* PlayerTabs() const { return fPlayerTabs; }
    // 0-based; -1 for none.
    int SelectedPlaylist() const { return fSelectedPlaylist; }
    int SelectedPlayer() const { return fSelectedPlayer; }
    const TPlayoutConfig& PlayoutConfig() const { return fPlayoutConfig; }
    const QStringList& CommandList() const { return fCommandList; }

protected:
    // After the playlist tabs are made: shows "Players" when asked for and playlists exist.
    void AfterLoad() override;
    // After the player tab changed to a player: show that player's settings.
    virtual void DoPlayerTabChange() { }

    // A kind's own page, in front of "Players" and behind the pages it added before; the first
    // one added is shown.
    QWidget* AddPage(const char* iName, const char* iCaption);
    // Asks for the "Players" page; call before loading (in the constructor).
    void UsePlayersPage() { fWantPlayers = true; }
    // Where a kind puts its per-player controls, below the player tabs.
    QWidget* PlayerPanel() const { return fPlayerPanel; }

private:
    void PlaylistTabChange();
    void PlayerTabChange();

    TPlayoutConfig fPlayoutConfig;
    QStringList fCommandList;
    QTabWidget* fPages;
    QWidget* fPlayersPage;
    QTabBar* fPlaylistTabs;
    QTabBar* fPlayerTabs;
    QWidget* fPlayerPanel;
    int fOwnPages = 0;
    bool fWantPlayers = false;
    int fSelectedPlaylist = -1;
    int fSelectedPlayer = -1;
};

// What the network dialogs share: their "Connection" page and its groups.
class TNetworkRemoteConfigForm : public TBaseRemoteConfigForm {
    SENDALON_CLASS(TNetworkRemoteConfigForm, TBaseRemoteConfigForm)
public:
    TNetworkRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                             TSkinManager* iSkinManager = nullptr);

protected:
    // A titled group on the "Connection" page, its rows in oForm.
    QGroupBox* AddGroup(const char* iName, const char* iTitle, QFormLayout*& oForm);
    // "Port:", digits only, linked to "Port".
    QLineEdit* AddPortRow(QWidget* iGroup, QFormLayout* iForm);
    // A one-line edit linked to iKey.
    QLineEdit* AddEditRow(QWidget* iGroup, QFormLayout* iForm, const char* iName, const char* iLabel, const char* iKey,
                          bool iMasked = false);
    // A group iTitle with "Port:" and "Bind IP:" (linked to "BindIP"): where a server listens.
    void AddListenGroup(const char* iName, const char* iTitle, QLineEdit*& oPort, QLineEdit*& oBindIP);
    // The group "Settings" with "Password:" (masked) and "Command prefix:", linked to "Password" and
    // "CommandPrefix"; its rows in oForm for more.
    QGroupBox* AddSettingsGroup(QLineEdit*& oPassword, QLineEdit*& oCommandPrefix, QFormLayout*& oForm);
    // Refuses a port that is not a number from 1 to 65535.
    void Validate(QString& oError, QWidget*& oControl) override;

private:
    QWidget* fConnection;
    QVBoxLayout* fConnectionLayout;
    QLineEdit* fPortEdit = nullptr;
};

// "Connection" / "TCP/IP Parameters": host and port of a remote that connects to a peer.
class TBaseNetworkClientRemoteConfigForm : public TNetworkRemoteConfigForm {
    SENDALON_CLASS(TBaseNetworkClientRemoteConfigForm, TNetworkRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseNetworkClientRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                       TSkinManager* iSkinManager = nullptr);
    QLineEdit* Host() const { return fHost; }
    QLineEdit* Port() const { return fPort; }

private:
    QLineEdit* fHost;
    QLineEdit* fPort;
};

class TBaseTCPRemoteConfigForm : public TBaseNetworkClientRemoteConfigForm {
    SENDALON_CLASS(TBaseTCPRemoteConfigForm, TBaseNetworkClientRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseNetworkClientRemoteConfigForm::TBaseNetworkClientRemoteConfigForm;
};

// Adds "Settings": password, command prefix and dummy mode.
class TTCPClientRemoteConfigForm : public TBaseTCPRemoteConfigForm {
    SENDALON_CLASS(TTCPClientRemoteConfigForm, TBaseTCPRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TTCPClientRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                               TSkinManager* iSkinManager = nullptr);
    QLineEdit* Password() const { return fPassword; }
    QLineEdit* CommandPrefix() const { return fCommandPrefix; }
    QCheckBox* DummyMode() const { return fDummyMode; }

private:
    QLineEdit* fPassword;
    QLineEdit* fCommandPrefix;
    QCheckBox* fDummyMode;
};

// "Connection" / "TCP/IP Parameters": the port and the addresses a server listens on.
class TBaseTCPServerRemoteConfigForm : public TNetworkRemoteConfigForm {
    SENDALON_CLASS(TBaseTCPServerRemoteConfigForm, TNetworkRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseTCPServerRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                   TSkinManager* iSkinManager = nullptr);
    QLineEdit* Port() const { return fPort; }
    QLineEdit* BindIP() const { return fBindIP; }

private:
    QLineEdit* fPort;
    QLineEdit* fBindIP;
};

// Adds "Settings": password and command prefix.
class TTCPServerRemoteConfigForm : public TBaseTCPServerRemoteConfigForm {
    SENDALON_CLASS(TTCPServerRemoteConfigForm, TBaseTCPServerRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TTCPServerRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                               TSkinManager* iSkinManager = nullptr);
    QLineEdit* Password() const { return fPassword; }
    QLineEdit* CommandPrefix() const { return fCommandPrefix; }

private:
    QLineEdit* fPassword;
    QLineEdit* fCommandPrefix;
};

// "Connection" / "UDP Settings": port and bind addresses.
class TUDPServerRemoteConfigForm : public TNetworkRemoteConfigForm {
    SENDALON_CLASS(TUDPServerRemoteConfigForm, TNetworkRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TUDPServerRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                               TSkinManager* iSkinManager = nullptr);
    QLineEdit* Port() const { return fPort; }
    QLineEdit* BindIP() const { return fBindIP; }

private:
    QLineEdit* fPort;
    QLineEdit* fBindIP;
};

// "Serial Port Setup" / "Settings": the port, chosen from the serial port manager's names. A
// stored name the manager no longer lists opens with the first name selected, which OK then
// stores; with no names at all the port is left as it was.
class TBaseComPortRemoteConfigForm : public TBaseRemoteConfigForm {
    SENDALON_CLASS(TBaseComPortRemoteConfigForm, TBaseRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseComPortRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                 TSkinManager* iSkinManager = nullptr);
    QComboBox* Port() const { return fPort; }

protected:
    void DoLoad() override;
    void DoSave() override;
    // Where a console remote on a serial port adds its own rows.
    QFormLayout* SettingsLayout() const { return fSettingsLayout; }

private:
    QFormLayout* fSettingsLayout;
    QComboBox* fPort;
};

// Makes the remotes' dialogs known to the factory, so the remotes page opens each remote's, and
// the serial ports page (serial_ports_page.h) that sets the lines those remotes listen on.
void RegisterRemoteConfigForms(IFactory* iFactory);
