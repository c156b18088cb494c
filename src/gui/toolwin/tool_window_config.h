#pragma once
// The configuration dialogs of the screen objects. The base edits the settings every kind
// shares on its tab "Advanced" (placement, border, custom caption, auto-hide, remote-control ID)
// and works directly on the live window: OK writes into the window, and the host stores the
// window's GetConfig afterwards. The text dialog adds "Appearance" with a live preview, the time
// dialog the time and text formats, the player countdown dialog the tab "Countdown". The dialog
// for a window is the one with the highest score: 1 plus one per window class along the
// dialog's ancestry that the window is an instance of, 0 as soon as one does not match. GUI
// thread.
#include "gui/skins/colour_config.h"
#include "classes/texts/font_text.h"

#include <QtCore/QTimer>
#include <QtWidgets/QDialog>

class IInstanceData;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class TBaseTextToolWindowForm;
class TBaseTimeToolWindowForm;
class TBaseToolWindowForm;
class TPlayerCountdownToolWindowForm;

class TBaseToolWindowConfigForm : public QDialog {
public:
    TBaseToolWindowConfigForm(QWidget* iParent, TBaseToolWindowForm* iForm, IInstanceData* iInstance);

    // Fills the controls from the window; kinds' dialogs run the inherited one first.
    virtual void DoLoad();
    // Writes the controls into the window; kinds' dialogs run the inherited one first.
    virtual void DoSave();

    // 0: the dialog cannot configure iForm; else 1 + the matching classes along its ancestry.
    static int SupportsObject(const TBaseToolWindowForm* iForm);
    // The dialog with the highest score for iForm; null when none fits. Not shown.
    static std::unique_ptr<TBaseToolWindowConfigForm> CreateFor(QWidget* iParent, TBaseToolWindowForm* iForm,
                                                                 IInstanceData* iInstance);
    // Shows the dialog of iForm modally; true when it closed with OK.
    static bool ConfigureExistingObject(QWidget* iParent, TBaseToolWindowForm* iForm, IInstanceData* iInstance);

    QTabWidget* pcMain;
    QWidget* tsAdvanced;
    QComboBox* cbPosition;
    QCheckBox* cbAutoHide;
    QSpinBox* udBorderWidth;
    QFrame* shBorderColor;
    QPushButton* btnSelectBorderColor;
    QLineEdit* edCustomCaption;
    QGroupBox* gbRemoteControl;
    QLineEdit* edRemoteID;

    TColor BorderColorShown() const { return fBorderColor; }
    void SetBorderColorShown(TColor iColor);
    // Asks for a colour starting at iColor; iColor when cancelled. Tests replace it.
    std::function<TColor(TColor iColor)> SelectColor;

    // OK: saves into the window and closes; a failure while saving is logged and keeps it open.
    void accept() override;

protected:
    TBaseToolWindowForm* fForm;
    IInstanceData* fInstance;

private:
    TColor fBorderColor = 0;
};

class TBaseTextToolWindowConfigForm : public TBaseToolWindowConfigForm {
public:
    TBaseTextToolWindowConfigForm(QWidget* iParent, TBaseTextToolWindowForm* iForm, IInstanceData* iInstance);
    void DoLoad() override;
    void DoSave() override;
    static int SupportsObject(const TBaseToolWindowForm* iForm);
    // Preview colours from the working copies.
    virtual void UpdatePreview();

    QWidget* tsAppearance2;
    QLabel* pnlTextPreview;
    QRadioButton* rbAlignmentLeft;
    QRadioButton* rbAlignmentCenter;
    QRadioButton* rbAlignmentRight;
    QPushButton* btnChangeFont;
    QPushButton* btnChangeBackgroundColor;
    QPushButton* btnChangeFontColor;

    TColorConfig fBackgroundColor;
    TColorConfig fFontColor;
    TFont fPreviewFont;
    // Asks for the background or text colour, a colour setting of any kind (ioColor in: the
    // current one, out: the choice; false is Cancel): the colour dialog. Tests replace it.
    std::function<bool(TColorConfig& ioColor)> SelectColorConfig;

protected:
    TBaseTextToolWindowForm* TextForm() const;
};

class TBaseTimeToolWindowConfigForm : public TBaseTextToolWindowConfigForm {
public:
    TBaseTimeToolWindowConfigForm(QWidget* iParent, TBaseTimeToolWindowForm* iForm, IInstanceData* iInstance);
    void DoLoad() override;
    void DoSave() override;
    static int SupportsObject(const TBaseToolWindowForm* iForm);
    // The preview shows the window's time value without its offset; an error shows its message.
    void RefreshPreview();

    QComboBox* cbTimeFormat;
    QLineEdit* edTextFormat;

protected:
    TBaseTimeToolWindowForm* TimeForm() const;

private:
    QTimer fTimer;
};

class TPlayerCountdownToolWindowConfigForm : public TBaseTimeToolWindowConfigForm {
public:
    TPlayerCountdownToolWindowConfigForm(QWidget* iParent, TPlayerCountdownToolWindowForm* iForm, IInstanceData* iInstance);
    void DoLoad() override;
    void DoSave() override;
    static int SupportsObject(const TBaseToolWindowForm* iForm);

    QComboBox* cbCountdownType;
    QListWidget* clbCountdownOptions;

private:
    TPlayerCountdownToolWindowForm* CountdownForm() const;
};
