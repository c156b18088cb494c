#pragma once
// "Advanced\Network Sync": the settings of the network sync module (TNetworkSyncModule), which
// joins the playout instances of a station over UDP broadcasts. Three tabs: "Transports" (the
// UDP socket: on or off, port, bind addresses), "ON AIR Sync" (on or off, this instance's
// client ID, its group, the default client asked on air when this one goes off air by itself)
// and "Commands" (the outgoing prefix, and the incoming prefixes one per line). The page edits
// the running module, so it exists only where the module does: its registration is skipped when
// the program runs without the module.
//
// ApplySettings hands the edits to the module; a port that is no number keeps the module's
// port, a port above 65535 is refused with the module's range error before anything else is
// handed over, so the host shows the error and nothing of the page is applied or saved (the
// page keeps what was typed). Empty lines of the prefix list are left out: an empty incoming
// prefix would admit every received command that begins with a blank.
//
// SaveSettings writes part "NetworkSync" from the module's values: "UDP" ("Enabled", "Port",
// "BindIP"), "OnAirSync" ("Enabled", "ClientID", "GroupID", "DefaultClientID"), and a rewritten
// "Commands" section ("OutgoingPrefix", "IncomingPrefix0", "IncomingPrefix1"... numbered without
// gaps, since reading stops at the first missing number). GUI thread only.
#include "gui/config/page_base.h"

class IFactory;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTabWidget;
class TNetworkSyncModule;

class TNetworkSyncConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TNetworkSyncConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TNetworkSyncConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                               TSkinManager* iSkinManager = nullptr);

    void ApplySettings() override;
    void SaveSettings() override;

    // The controls, for tests.
    QTabWidget* Tabs() const { return fTabs; }
    QCheckBox* UDPEnabled() const { return fUDPEnabled; }
    QLineEdit* UDPPort() const { return fUDPPort; }
    QLineEdit* UDPBindIP() const { return fUDPBindIP; }
    QCheckBox* OnAirSyncEnabled() const { return fOnAirSyncEnabled; }
    QLineEdit* ClientID() const { return fClientID; }
    QSpinBox* GroupID() const { return fGroupID; }
    QLineEdit* DefaultClientID() const { return fDefaultClientID; }
    QLineEdit* OutgoingPrefix() const { return fOutgoingPrefix; }
    QPlainTextEdit* IncomingPrefixes() const { return fIncomingPrefixes; }

private:
    // The instance's module; null when the instance has none.
    TNetworkSyncModule* Module() const;

    QTabWidget* fTabs;
    QCheckBox* fUDPEnabled;
    QLineEdit* fUDPPort;
    QLineEdit* fUDPBindIP;
    QCheckBox* fOnAirSyncEnabled;
    QLineEdit* fClientID;
    QSpinBox* fGroupID;
    QLineEdit* fDefaultClientID;
    QLineEdit* fOutgoingPrefix;
    QPlainTextEdit* fIncomingPrefixes;
};

// Registers the page when the program runs with the network sync module (for
// RegisterRemoteConfigForms).
void RegisterNetworkSyncConfigPage(IFactory* iFactory);
