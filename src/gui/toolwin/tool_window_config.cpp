/*
 * Builds and runs the dialogs that edit the settings of one screen object window, as a chain of
 * four classes in which each derived dialog adds a tab or fields to those it inherits. CreateFor
 * scores the window against the dialog classes, constructs the best match and calls DoLoad, which
 * copies the window's settings into controls and working copies. Edits touch only those and the
 * preview until OK, when accept calls DoSave and each level writes its share back to the window;
 * Cancel writes nothing. The window is held as a plain pointer and must outlive the dialog.
 */
#include "gui/toolwin/tool_window_config.h"

#include "classes/enums/enum_conv.h"
#include "classes/texts/time_text.h"
#include "gui/config/colour_dialog.h"
#include "gui/dialogs/gui_enum_set.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/toolwin/time_tool_window.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFontDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Changes only the Window role, which becomes visible because the frame was created with
// autoFillBackground on.
void ShowSwatch(QFrame* iSwatch, TColor iColor)
{
    QPalette palette = iSwatch->palette();
    palette.setColor(QPalette::Window, ToQColor(iColor));
    iSwatch->setPalette(palette);
}

// Cancelling makes QColorDialog return an invalid colour, which is mapped back to iColor, so
// callers can store the result without checking it.
TColor AskColor(QWidget* iParent, TColor iColor)
{
    const QColor chosen = QColorDialog::getColor(ToQColor(iColor), iParent, {});
    return chosen.isValid() ? FromQColor(chosen) : iColor;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TBaseToolWindowConfigForm::TBaseToolWindowConfigForm(QWidget* iParent, TBaseToolWindowForm* iForm, IInstanceData* iInstance)
    : QDialog(iParent), fForm(iForm), fInstance(iInstance)
{
    // Held in a replaceable member, so the button handler below uses whatever function is assigned
    // at the moment of the click.
    SelectColor = [this](TColor iColor) { return AskColor(this, iColor); };
    setWindowTitle(fForm->Description());
    resize(420, 556);
    auto* layout = new QVBoxLayout(this);
    pcMain = new QTabWidget(this);
    layout->addWidget(pcMain, 1);
    tsAdvanced = new QWidget(pcMain);
    pcMain->addTab(tsAdvanced, u"Advanced"_s);
    auto* advanced = new QVBoxLayout(tsAdvanced);

    auto* gbPosition = new QGroupBox(u"Position"_s, tsAdvanced);
    auto* position = new QFormLayout(gbPosition);
    cbPosition = new QComboBox(gbPosition);
    cbPosition->setMaxVisibleItems(16);
    // Items go in by enum value, so the combo index equals the placement's value. DoLoad and
    // DoSave cast between the two, so sorting or filtering this list would select and store wrong
    // placements.
    for (int i = 0; i < EnumValueCount<TToolWindowPlacement>; ++i)
        cbPosition->addItem(ToolWindowPlacementCaption(TToolWindowPlacement(i)));
    position->addRow(u"Position:"_s, cbPosition);
    cbAutoHide = new QCheckBox(u"Automatically hide or minimize"_s, gbPosition);
    position->addRow(cbAutoHide);
    advanced->addWidget(gbPosition);

    auto* gbBorder = new QGroupBox(u"Border"_s, tsAdvanced);
    auto* border = new QFormLayout(gbBorder);
    udBorderWidth = new QSpinBox(gbBorder);
    udBorderWidth->setRange(0, 100);
    border->addRow(u"Border width:"_s, udBorderWidth);
    auto* colorRow = new QHBoxLayout();
    shBorderColor = new QFrame(gbBorder);
    shBorderColor->setFrameShape(QFrame::Box);
    shBorderColor->setAutoFillBackground(true);
    shBorderColor->setFixedSize(40, 20);
    btnSelectBorderColor = new QPushButton(u"Select..."_s, gbBorder);
    colorRow->addWidget(shBorderColor);
    colorRow->addWidget(btnSelectBorderColor);
    colorRow->addStretch(1);
    border->addRow(u"Border color:"_s, colorRow);
    QObject::connect(btnSelectBorderColor, &QPushButton::clicked, this,
                     [this] { GuiGuarded("Border colour", [this] { SetBorderColorShown(SelectColor(fBorderColor)); }); });
    advanced->addWidget(gbBorder);

    auto* gbCustomCaption = new QGroupBox(u"Custom Caption"_s, tsAdvanced);
    edCustomCaption = new QLineEdit(gbCustomCaption);
    (new QVBoxLayout(gbCustomCaption))->addWidget(edCustomCaption);
    advanced->addWidget(gbCustomCaption);

    gbRemoteControl = new QGroupBox(u"Remote Control ID"_s, tsAdvanced);
    edRemoteID = new QLineEdit(gbRemoteControl);
    (new QVBoxLayout(gbRemoteControl))->addWidget(edRemoteID);
    // Stays hidden until DoLoad finds that the window has the twcExecuteCommand capability.
    gbRemoteControl->hide();
    advanced->addWidget(gbRemoteControl);
    advanced->addStretch(1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so this connection reaches the override that saves first, even though it
    // names the QDialog slot.
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Keeps the working colour and the swatch in step. DoSave writes fBorderColor, so recolouring the
// swatch alone would not reach the window.
void TBaseToolWindowConfigForm::SetBorderColorShown(TColor iColor)
{
    fBorderColor = iColor;
    ShowSwatch(shBorderColor, iColor);
}

void TBaseToolWindowConfigForm::DoLoad()
{
    cbPosition->setCurrentIndex(int(fForm->Placement()));
    // Without the capability the box is greyed out and unchecked whatever AutoHide() returns, so
    // its state then says nothing about the window.
    const bool autoHide = fForm->HasCapability(twcAutoHide);
    cbAutoHide->setEnabled(autoHide);
    cbAutoHide->setChecked(autoHide && fForm->AutoHide());
    edRemoteID->setText(fForm->RemoteID());
    edCustomCaption->setText(fForm->CustomCaption());
    gbRemoteControl->setVisible(fForm->HasCapability(twcExecuteCommand));
    udBorderWidth->setValue(fForm->BorderWidth());
    SetBorderColorShown(fForm->BorderColor());
}

void TBaseToolWindowConfigForm::DoSave()
{
    // currentIndex is -1 when nothing is selected; the clamp turns that into the first placement
    // instead of an invalid enum value.
    fForm->SetPlacement(TToolWindowPlacement(std::max(0, cbPosition->currentIndex())));
    // Skipped without the capability, because DoLoad forced the box to unchecked and saving it
    // would replace the window's own value with false.
    if (fForm->HasCapability(twcAutoHide))
        fForm->SetAutoHide(cbAutoHide->isChecked());
    fForm->SetBorderWidth(udBorderWidth->value());
    fForm->SetBorderColor(fBorderColor);
    // The edit holds the loaded value when the group is hidden, so saving keeps it.
    fForm->SetRemoteID(edRemoteID->text());
    fForm->SetCustomCaption(edCustomCaption->text());
}

void TBaseToolWindowConfigForm::accept()
{
    // GuiGuarded returns here even after a failure, so this flag, set as the last step inside it,
    // is what tells a completed DoSave from one that threw.
    bool saved = false;
    GuiGuarded("Screen object settings", [&] {
        DoSave();
        saved = true;
    });
    if (saved)
        QDialog::accept();
}

// The lowest score: this level accepts every window that is not null, and each derived dialog
// counts up from here.
int TBaseToolWindowConfigForm::SupportsObject(const TBaseToolWindowForm* iForm) { return iForm ? 1 : 0; }

std::unique_ptr<TBaseToolWindowConfigForm> TBaseToolWindowConfigForm::CreateFor(QWidget* iParent, TBaseToolWindowForm* iForm,
                                                                                 IInstanceData* iInstance)
{
    // The base dialog is no candidate of its own: a kind without a dialog has none.
    const int countdown = TPlayerCountdownToolWindowConfigForm::SupportsObject(iForm);
    const int time = TBaseTimeToolWindowConfigForm::SupportsObject(iForm);
    const int text = TBaseTextToolWindowConfigForm::SupportsObject(iForm);
    std::unique_ptr<TBaseToolWindowConfigForm> dialog;
    if (countdown > 0 && countdown >= time && countdown >= text)
        dialog = std::make_unique<TPlayerCountdownToolWindowConfigForm>(iParent, dynamic_cast<TPlayerCountdownToolWindowForm*>(iForm), iInstance);
    else if (time > 0 && time >= text)
        dialog = std::make_unique<TBaseTimeToolWindowConfigForm>(iParent, dynamic_cast<TBaseTimeToolWindowForm*>(iForm), iInstance);
    else if (text > 0)
        dialog = std::make_unique<TBaseTextToolWindowConfigForm>(iParent, dynamic_cast<TBaseTextToolWindowForm*>(iForm), iInstance);
    // Loading has to wait until the object is complete: called from a base constructor, the
    // virtual DoLoad would not reach the derived override, and the derived controls would not
    // exist yet.
    if (dialog)
        dialog->DoLoad();
    return dialog;
}

bool TBaseToolWindowConfigForm::ConfigureExistingObject(QWidget* iParent, TBaseToolWindowForm* iForm, IInstanceData* iInstance)
{
    // The unique_ptr destroys the dialog on return, even though it has a Qt parent. When no dialog
    // fits, the result is false, the same as for Cancel.
    std::unique_ptr<TBaseToolWindowConfigForm> dialog = CreateFor(iParent, iForm, iInstance);
    return dialog && dialog->exec() == QDialog::Accepted;
}

// ---------------------------------------------------------------------------------------------

TBaseTextToolWindowConfigForm::TBaseTextToolWindowConfigForm(QWidget* iParent, TBaseTextToolWindowForm* iForm,
                                                             IInstanceData* iInstance)
    : TBaseToolWindowConfigForm(iParent, iForm, iInstance)
{
    tsAppearance2 = new QWidget(pcMain);
    // Inserted at index 0 so that it comes before "Advanced", which the base constructor has
    // already added.
    pcMain->insertTab(0, tsAppearance2, u"Appearance"_s);
    pcMain->setCurrentIndex(0);
    auto* layout = new QVBoxLayout(tsAppearance2);
    auto* gbTextProperties = new QGroupBox(u"Text Properties"_s, tsAppearance2);
    auto* group = new QVBoxLayout(gbTextProperties);
    pnlTextPreview = new QLabel(gbTextProperties);
    pnlTextPreview->setAutoFillBackground(true);
    pnlTextPreview->setMinimumHeight(80);
    group->addWidget(pnlTextPreview, 1);
    auto* alignment = new QHBoxLayout();
    alignment->addWidget(new QLabel(u"Alignment:"_s, gbTextProperties));
    rbAlignmentLeft = new QRadioButton(u"Left"_s, gbTextProperties);
    rbAlignmentCenter = new QRadioButton(u"Center"_s, gbTextProperties);
    rbAlignmentRight = new QRadioButton(u"Right"_s, gbTextProperties);
    for (QRadioButton* button : {rbAlignmentLeft, rbAlignmentCenter, rbAlignmentRight}) {
        alignment->addWidget(button);
        // clicked fires on user action but not on setChecked, so selecting a button in DoLoad does
        // not run this. The label's own alignment serves as the working copy that DoSave reads.
        QObject::connect(button, &QRadioButton::clicked, this, [this] {
            pnlTextPreview->setAlignment(rbAlignmentLeft->isChecked()    ? Qt::AlignLeft | Qt::AlignVCenter
                                         : rbAlignmentRight->isChecked() ? Qt::AlignRight | Qt::AlignVCenter
                                                                         : Qt::AlignCenter);
        });
    }
    alignment->addStretch(1);
    group->addLayout(alignment);
    auto* buttons = new QHBoxLayout();
    btnChangeFont = new QPushButton(u"Change Font..."_s, gbTextProperties);
    btnChangeBackgroundColor = new QPushButton(u"Change Background Color..."_s, gbTextProperties);
    btnChangeFontColor = new QPushButton(u"Change Font Color..."_s, gbTextProperties);
    buttons->addWidget(btnChangeFont);
    buttons->addWidget(btnChangeBackgroundColor);
    buttons->addWidget(btnChangeFontColor);
    group->addLayout(buttons);
    layout->addWidget(gbTextProperties, 1);

    QObject::connect(btnChangeFont, &QPushButton::clicked, this, [this] {
        GuiGuarded("Change font", [this] {
            bool ok = false;
            const QFont chosen = QFontDialog::getFont(&ok, pnlTextPreview->font(), this, {}, QFontDialog::DontUseNativeDialog);
            if (!ok)
                return;
            fPreviewFont.Name = chosen.family();
            // pointSize() is -1 for a font whose size is set in pixels, as the preview font's is;
            // the previous size is kept in that case.
            if (chosen.pointSize() > 0)
                fPreviewFont.Size = chosen.pointSize();
            // Starts from an empty set, so bold or italic switched off in the font dialog
            // disappears from the stored style.
            TFontStyles style;
            if (chosen.bold())
                style.Include(fsBold);
            if (chosen.italic())
                style.Include(fsItalic);
            fPreviewFont.Style = style;
            QFont font = MakeFont(fPreviewFont.Name, 0, fPreviewFont.Style);
            // Converts points to pixels at 96 dpi, with a minimum of 1 because Qt needs a positive
            // pixel size. 12 points give 16 pixels; 10 points give 13.33, rounded to 13. It
            // replaces the 0 passed to MakeFont as the size.
            font.setPixelSize(std::max(1, int(std::lround(fPreviewFont.Size * 96.0 / 72.0))));
            pnlTextPreview->setFont(font);
        });
    });
    SelectColorConfig = [this](TColorConfig& ioColor) {
        return ShowEditColorConfigDialog(ioColor, TextForm()->SkinManager(), this);
    };
    QObject::connect(btnChangeBackgroundColor, &QPushButton::clicked, this, [this] {
        GuiGuarded("Background colour", [this] {
            // The dialog edits a copy, so cancelling leaves the working colour as it was even if
            // the copy was modified.
            TColorConfig color = fBackgroundColor;
            if (SelectColorConfig && SelectColorConfig(color)) {
                fBackgroundColor = color;
                UpdatePreview();
            }
        });
    });
    QObject::connect(btnChangeFontColor, &QPushButton::clicked, this, [this] {
        GuiGuarded("Font colour", [this] {
            TColorConfig color = fFontColor;
            if (SelectColorConfig && SelectColorConfig(color)) {
                fFontColor = color;
                UpdatePreview();
            }
        });
    });
}

// The static_cast holds because the constructor accepts only a TBaseTextToolWindowForm and passes
// that same pointer to the base, which stores it in fForm.
TBaseTextToolWindowForm* TBaseTextToolWindowConfigForm::TextForm() const { return static_cast<TBaseTextToolWindowForm*>(fForm); }

int TBaseTextToolWindowConfigForm::SupportsObject(const TBaseToolWindowForm* iForm)
{
    // 2 is the base dialog's 1 plus one for the text window class. A null iForm makes the
    // dynamic_cast null and so scores 0.
    return dynamic_cast<const TBaseTextToolWindowForm*>(iForm) ? 2 : 0;
}

void TBaseTextToolWindowConfigForm::DoLoad()
{
    TBaseToolWindowConfigForm::DoLoad();
    TBaseTextToolWindowForm* form = TextForm();
    fBackgroundColor = form->BackgroundColor();
    fFontColor = form->FontColor();
    fPreviewFont = form->TextFont();
    QFont font = MakeFont(fPreviewFont.Name, 0, fPreviewFont.Style);
    // The sign of the size is dropped for the preview only: -12 and 12 both show at 16 pixels,
    // while fPreviewFont keeps the loaded value and DoSave writes it back unless another font is
    // chosen.
    font.setPixelSize(std::max(1, int(std::lround(std::abs(fPreviewFont.Size) * 96.0 / 72.0))));
    pnlTextPreview->setFont(font);
    const Qt::Alignment alignment = form->TextAlignment();
    // Set directly because setChecked below does not trigger the click handlers. Alignment that is
    // neither left nor right selects Center.
    pnlTextPreview->setAlignment(alignment);
    if (alignment & Qt::AlignLeft)
        rbAlignmentLeft->setChecked(true);
    else if (alignment & Qt::AlignRight)
        rbAlignmentRight->setChecked(true);
    else
        rbAlignmentCenter->setChecked(true);
    pnlTextPreview->setText(form->Text());
    UpdatePreview();
}

void TBaseTextToolWindowConfigForm::DoSave()
{
    TBaseToolWindowConfigForm::DoSave();
    TBaseTextToolWindowForm* form = TextForm();
    form->SetBackgroundColor(fBackgroundColor);
    form->SetFontColor(fFontColor);
    form->SetTextFont(fPreviewFont);
    // Read from the label rather than the buttons, so an alignment nobody clicked on goes back as
    // it was loaded.
    form->SetTextAlignment(pnlTextPreview->alignment());
}

// Resolves the colour settings against the window's skin for display only. fBackgroundColor and
// fFontColor stay unresolved, so DoSave stores the setting and not the colour it currently yields.
void TBaseTextToolWindowConfigForm::UpdatePreview()
{
    const TSkinManager* skin = TextForm()->SkinManager();
    QPalette palette = pnlTextPreview->palette();
    palette.setColor(QPalette::Window, ToQColor(ResolveColor(skin, fBackgroundColor)));
    palette.setColor(QPalette::WindowText, ToQColor(ResolveColor(skin, fFontColor)));
    pnlTextPreview->setPalette(palette);
}

// ---------------------------------------------------------------------------------------------

TBaseTimeToolWindowConfigForm::TBaseTimeToolWindowConfigForm(QWidget* iParent, TBaseTimeToolWindowForm* iForm,
                                                             IInstanceData* iInstance)
    : TBaseTextToolWindowConfigForm(iParent, iForm, iInstance)
{
    auto* pnlText = new QWidget(tsAppearance2);
    auto* form = new QFormLayout(pnlText);
    cbTimeFormat = new QComboBox(pnlText);
    // Editable not only for typing: setCurrentText in DoLoad can then show a format that is
    // missing from the list, whereas a fixed list would ignore it.
    cbTimeFormat->setEditable(true);
    cbTimeFormat->addItems({u"hh:nn:ss"_s, u"t"_s, u"tt"_s, u"dd.mm.yyyy"_s, u"ddd, dd.mm.yyyy"_s, u"dddd, dd.mm.yyyy"_s,
                            u"ddddd"_s, u"dddddd"_s, u"ddddd, tt"_s});
    form->addRow(u"Time format:"_s, cbTimeFormat);
    edTextFormat = new QLineEdit(u"%s"_s, pnlText);
    form->addRow(u"Text format:"_s, edTextFormat);
    form->addRow(new QLabel(u"(%s represents the formatted time/date)"_s, pnlText));
    tsAppearance2->layout()->addWidget(pnlText);
    // Connected after both fields exist, since RefreshPreview reads the two of them on each
    // change.
    QObject::connect(edTextFormat, &QLineEdit::textChanged, this, [this] { RefreshPreview(); });
    QObject::connect(cbTimeFormat, &QComboBox::currentTextChanged, this, [this] { RefreshPreview(); });
    // The time value can change without any edit, so the preview is also recomputed ten times a
    // second. The timer is a member and stops when the dialog is destroyed.
    fTimer.setInterval(100);
    QObject::connect(&fTimer, &QTimer::timeout, this, [this] { RefreshPreview(); });
    fTimer.start();
}

TBaseTimeToolWindowForm* TBaseTimeToolWindowConfigForm::TimeForm() const { return static_cast<TBaseTimeToolWindowForm*>(fForm); }

int TBaseTimeToolWindowConfigForm::SupportsObject(const TBaseToolWindowForm* iForm)
{
    const int text = TBaseTextToolWindowConfigForm::SupportsObject(iForm);
    // Builds on the text score, so a time window gets 3. A failure at the text level ends the
    // chain with 0.
    return text > 0 && dynamic_cast<const TBaseTimeToolWindowForm*>(iForm) ? text + 1 : 0;
}

void TBaseTimeToolWindowConfigForm::DoLoad()
{
    // The inherited load puts the window's current text into the preview; RefreshPreview at the
    // end replaces it with one formatted from the two fields.
    TBaseTextToolWindowConfigForm::DoLoad();
    cbTimeFormat->setCurrentText(TimeForm()->TimeFormat());
    edTextFormat->setText(TimeForm()->TextFormat());
    RefreshPreview();
}

void TBaseTimeToolWindowConfigForm::DoSave()
{
    TBaseTextToolWindowConfigForm::DoSave();
    TimeForm()->SetTimeFormat(cbTimeFormat->currentText());
    TimeForm()->SetTextFormat(edTextFormat->text());
    // Comes after both setters, so the update works with the new pair of formats and not with one
    // new and one old.
    TimeForm()->UpdateText();
}

void TBaseTimeToolWindowConfigForm::RefreshPreview()
{
    // Runs on keystrokes and timer ticks, when a format may be half typed. Exceptions are turned
    // into preview text here because Qt does not support letting them escape from a slot into its
    // event loop.
    QString text;
    try {
        text = FormatTextFormat(edTextFormat->text(), FormatDateTimeEx(cbTimeFormat->currentText(), false, TimeForm()->GetTimeValue()));
    } catch (const Exception& e) {
        text = e.Message();
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    }
    // Avoids needless label updates: with a format that shows whole seconds, about nine out of ten
    // timer ticks produce the same text.
    if (pnlTextPreview->text() != text)
        pnlTextPreview->setText(text);
}

// ---------------------------------------------------------------------------------------------

TPlayerCountdownToolWindowConfigForm::TPlayerCountdownToolWindowConfigForm(QWidget* iParent, TPlayerCountdownToolWindowForm* iForm,
                                                                           IInstanceData* iInstance)
    : TBaseTimeToolWindowConfigForm(iParent, iForm, iInstance)
{
    // Replaces the clock presets of the inherited dialog. Both calls change the current text and
    // so already trigger RefreshPreview, which works because the inherited constructors have
    // created all it uses. DoLoad later puts in the window's own format.
    cbTimeFormat->clear();
    cbTimeFormat->addItems({u"nn:ss"_s, u"nn:ss.zzz"_s, u"hh:nn:ss"_s, u"ss"_s});
    auto* tsCountdown = new QWidget(pcMain);
    // Taking index 0 again gives the tab order Countdown, Appearance, Advanced.
    pcMain->insertTab(0, tsCountdown, u"Countdown"_s);
    pcMain->setCurrentIndex(0);
    auto* layout = new QVBoxLayout(tsCountdown);
    auto* gbCountdownType = new QGroupBox(u"Countdown Type"_s, tsCountdown);
    cbCountdownType = new QComboBox(gbCountdownType);
    // DoLoad and DoSave cast between index and TPlayerCountdownType, so the captions must stay in
    // enum order.
    cbCountdownType->addItems(TEnumSet<TPlayerCountdownTypes>::CaptionsToStringList());
    (new QVBoxLayout(gbCountdownType))->addWidget(cbCountdownType);
    layout->addWidget(gbCountdownType);
    auto* gbOptions = new QGroupBox(u"Options"_s, tsCountdown);
    clbCountdownOptions = new QListWidget(gbOptions);
    (new QVBoxLayout(gbOptions))->addWidget(clbCountdownOptions);
    layout->addWidget(gbOptions, 1);
}

TPlayerCountdownToolWindowForm* TPlayerCountdownToolWindowConfigForm::CountdownForm() const
{
    return static_cast<TPlayerCountdownToolWindowForm*>(fForm);
}

int TPlayerCountdownToolWindowConfigForm::SupportsObject(const TBaseToolWindowForm* iForm)
{
    const int time = TBaseTimeToolWindowConfigForm::SupportsObject(iForm);
    // One above the time score, giving 4, the highest score here.
    return time > 0 && dynamic_cast<const TPlayerCountdownToolWindowForm*>(iForm) ? time + 1 : 0;
}

void TPlayerCountdownToolWindowConfigForm::DoLoad()
{
    TBaseTimeToolWindowConfigForm::DoLoad();
    cbCountdownType->setCurrentIndex(int(CountdownForm()->CountdownType()));
    TGUIEnumSet<TPlayerCountdownOptions>::ToCheckListBox(clbCountdownOptions, CountdownForm()->CountdownOptions());
}

void TPlayerCountdownToolWindowConfigForm::DoSave()
{
    TBaseTimeToolWindowConfigForm::DoSave();
    // As with the placement, an index of -1 is stored as the first type.
    CountdownForm()->SetCountdownType(TPlayerCountdownType(std::max(0, cbCountdownType->currentIndex())));
    CountdownForm()->SetCountdownOptions(TGUIEnumSet<TPlayerCountdownOptions>::FromCheckListBox(clbCountdownOptions));
}
