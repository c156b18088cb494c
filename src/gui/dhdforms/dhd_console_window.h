#pragma once
// The "DHD Console" helper window: one page per enabled DHD console remote, each a small virtual
// console: a strip per console channel (PFL, the channel's name, a level fader, ON) that follows
// the console and drives it, 20 logic buttons whose lamps follow logics of the console, and a
// monitor of the messages exchanged. Remote messages reach the forms through their own GUI
// queues; every call into the remote takes the remote's lock. GUI thread only.
#include "classes/config/config_values.h"
#include "classes/enums/enum_types.h"
#include "gui/helperwin/base_helper_window.h"
#include "remote/dhd/dhd_remote.h"

#include <QtWidgets/QDialog>

#include <vector>

class IFactory;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class TZtGraphicButton;

using DHDConsole::TLogicButtonMode;

struct TLogicButtonConfig {
    QString Caption;
    int Logic = 0;       // 0: none
    TLogicButtonMode Mode = DHDConsole::bmToggle;
    int LampSource = 0;  // the logic whose state lights the button; 0: none
    TColor Color = 3951847;
};

// The fader law: the fraction of the travel counted from the bottom (0..1) and the level in dB.
double DHDFaderFractionToDB(double iFraction);
double DHDFaderDBToFraction(double iDB);
// The track bar's position (0 at the top, 4095 at the bottom) for a level, and the level in
// hundredths of a dB the console is sent for a position.
int DHDFaderPositionOfLevel(double iDB);
int DHDFaderLevelOfPosition(int iPosition);

// "receive: 110E0000 00 0C 01 (SETLOGIC 12 1)" and the like: a monitor line without its time.
QString DHDConsoleMonitorText(bool iSent, std::uint32_t iID, const QByteArray& iData);

// "Configure Button": label, logic, mode, lamp source and colour of one logic button. Logic and
// lamp source 0 show empty and read back 0 from an empty or invalid text; leaving the logic while
// the lamp source is empty copies the logic there.
class TDHDConsoleButtonConfigForm : public QDialog {
public:
    explicit TDHDConsoleButtonConfigForm(QWidget* iOwner = nullptr);
    void SetConfig(const TLogicButtonConfig& iConfig);
    TLogicButtonConfig GetConfig() const;

    QLineEdit* Label() const { return fLabel; }
    QLineEdit* Logic() const { return fLogic; }
    QComboBox* Mode() const { return fMode; }
    QLineEdit* LampSource() const { return fLampSource; }
    void SetColor(TColor iColor);

private:
    QLineEdit* fLabel;
    QLineEdit* fLogic;
    QComboBox* fMode;
    QLineEdit* fLampSource;
    QPushButton* fColorBox;
    TColor fColor = 0;
};

class TDHDConsoleFaderForm : public TBaseInstanceForm {
public:
    static constexpr TColor kOnColor = 3951847;

    TDHDConsoleFaderForm(QWidget* iOwner, const TDHDChannelInfo& iInfo, IDHDRemote* iRemote, IInstanceData* iInstance);
    ~TDHDConsoleFaderForm() override;

    TZtGraphicButton* PFLButton() const { return fPFL; }
    TZtGraphicButton* ChannelButton() const { return fChannel; }
    TZtGraphicButton* OnButton() const { return fOn; }
    QSlider* Fader() const { return fFader; }
    int Number() const { return fInfo.Number; }

protected:
    void DoProcessMessage(const TMessageRec& iMessage) override;

private:
    void Refresh();
    void FaderMoved(int iPosition);

    Ref<IDHDRemote> fRemote;
    TDHDChannelInfo fInfo;
    TDHDChannelState fState;
    bool fKnown = false;
    bool fDontUpdateLevel = false;  // the user holds the fader
    bool fDontSendLevel = false;    // the program moves it
    TZtGraphicButton* fPFL;
    TZtGraphicButton* fChannel;
    QSlider* fFader;
    TZtGraphicButton* fOn;
};

class TDHDConsoleForm : public TBaseInstanceForm {
public:
    static constexpr int kColumns = 5;
    static constexpr int kRows = 4;
    static constexpr int kMonitorLines = 50;

    struct TLogicButtonInfo {
        TZtGraphicButton* Button = nullptr;
        TLogicButtonConfig Config;
        bool LogicState = false;
        bool LampState = false;
    };

    TDHDConsoleForm(QWidget* iOwner, IDHDRemote* iRemote, IInstanceData* iInstance);
    ~TDHDConsoleForm() override;

    // The button's configuration from the console values ("Button%d" + key).
    static TLogicButtonConfig ReadButtonConfig(IConfigValues* iConfig, int iButton);

    const std::vector<TLogicButtonInfo>& LogicButtons() const { return fLogicButtons; }
    const std::vector<TDHDConsoleFaderForm*>& Faders() const { return fFaders; }
    QPlainTextEdit* Monitor() const { return fMonitor; }
    int LastButton() const { return fLastButton; }
    // "Edit...": the button's dialog; on OK the button takes the new settings, the remote its
    // console values and the remote list is saved at once.
    void EditButton(int iButton);

protected:
    void DoProcessMessage(const TMessageRec& iMessage) override;
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

private:
    void AddMonitorLine(const QString& iText);

    Ref<IDHDRemote> fRemote;
    std::vector<TLogicButtonInfo> fLogicButtons;
    std::vector<TDHDConsoleFaderForm*> fFaders;
    Ref<IConfigValues> fConfig;
    int fLastButton = -1;
    QPlainTextEdit* fMonitor;
};

class TDHDHelperWindowForm : public TBaseHelperWindowForm {
public:
    static THelperWindowClassConfig ClassConfig();
    // Whether the remote list holds an enabled DHD console remote.
    static bool IsAvailable(IInstanceData* iInstance);

    TDHDHelperWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager);
    ~TDHDHelperWindowForm() override;

    QTabWidget* Pages() const { return fPages; }
    const std::vector<TDHDConsoleForm*>& Consoles() const { return fConsoles; }

private:
    QTabWidget* fPages;
    std::vector<TDHDConsoleForm*> fConsoles;
};

// Offers the window in the studio's "Windows" menu.
void RegisterDHDConsoleWindow(IFactory* iFactory);
