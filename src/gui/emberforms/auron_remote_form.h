#pragma once
// The AURON console remote's dialog: host and port; per player the console module it sits on and
// its options; the cartwall's module, the AMU control buttons that fire the carts and the LED
// colours of each cart state; and the commands every console button runs when pressed and
// released. The dialog edits a copy of the remote's settings, handed over on OK (an open cell
// edit is ended first). GUI thread only.
#include "gui/remoteforms/remote_config_forms.h"
#include "remote/auron/auron_types.h"

#include <vector>

class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TRemoteCommandTree;

class TAuronRemoteConfigForm : public TBaseTCPRemoteConfigForm {
    SENDALON_CLASS(TAuronRemoteConfigForm, TBaseTCPRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TAuronRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                           TSkinManager* iSkinManager = nullptr);

    QComboBox* PlayerChannel() const { return fPlayerChannel; }
    QListWidget* PlayerOptions() const { return fPlayerOptions; }
    QComboBox* CartwallChannel() const { return fCartwallChannel; }
    QComboBox* CartwallButtons() const { return fCartwallButtons; }
    QTreeWidget* Colors() const { return fColors; }
    TRemoteCommandTree* Buttons() const { return fButtons; }
    const TAuronRemoteConfigData& ConfigCopy() const { return fConfig; }

protected:
    void DoLoad() override;
    void DoSave() override;
    void DoPlayerTabChange() override;

private:
    // A button row of the "Buttons" tree and the two command texts it edits.
    struct TButtonRow {
        QTreeWidgetItem* Item;
        std::array<QString, 2>* Commands;
    };

    TAuronPlayerConfig* SelectedPlayerConfig();
    void PlayerChannelChange();
    void PlayerOptionsChange();
    QComboBox* NewChannelList(QWidget* iParent, const char* iName);
    void AddButtonRows(QTreeWidgetItem* iGroup, const QStringList& iNames, std::array<QString, 2>* iCommands);

    TAuronRemoteConfigData fConfig;
    bool fShowingPlayer = false;
    QComboBox* fPlayerChannel;
    QListWidget* fPlayerOptions;
    QComboBox* fCartwallChannel;
    QComboBox* fCartwallButtons;
    QTreeWidget* fColors;
    TRemoteCommandTree* fButtons;
    std::vector<TButtonRow> fButtonRows;
};

// For the studio's configuration forms.
void RegisterAuronRemoteConfigForm(IFactory* iFactory);
