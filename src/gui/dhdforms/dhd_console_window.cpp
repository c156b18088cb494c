/*
 * Builds the console window as nested forms: the helper window makes a TDHDConsoleForm per enabled
 * remote, and that form makes the channel strips, the logic button grid and the monitor. Clicks
 * and fader moves go straight to the remote as Set calls, while lamps change only when a message
 * from the remote reaches DoProcessMessage. The strips and the console form each observe the
 * remote from constructor to destructor. Two flags in the strip keep the slider from echoing
 * console levels back or being moved while it is held. The button settings travel between the
 * remote's console values and the "Configure Button" dialog under keys built by ButtonKey.
 */
#include "gui/dhdforms/dhd_console_window.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/observable.h"
#include "app/instance/instance.h"
#include "classes/threads/message_queue.h"
#include "app/ini/configuration.h"
#include "gui/buttons/zt_button.h"
#include "gui/dhdforms/dhd_form_tools.h"
#include "gui/skins/skin_palette.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include <array>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

struct TLawPoint {
    double Fraction;
    double DB;
};
// Both columns must ascend, since Interpolate searches either of them from the front. The last two
// points share 10 dB, so the top sixteenth of the travel is flat.
constexpr std::array<TLawPoint, 17> kFaderLaw{{{0, -127},     {0.0625, -71}, {0.125, -62}, {0.1875, -52},
                                               {0.25, -43},   {0.3125, -27}, {0.375, -21}, {0.4375, -17},
                                               {0.5, -13},    {0.5625, -10}, {0.625, -6},  {0.6875, -3},
                                               {0.75, 0},     {0.8125, 3},   {0.875, 6},   {0.9375, 10},
                                               {1, 10}}};
constexpr int kFaderMax = 4095;
constexpr TColor kFaceColor = RGBToColor(0xF0, 0xF0, 0xF0);
constexpr TColor kPFLColor = RGBToColor(0xFF, 0xFF, 0x00);

// Linear between the first point whose X is at least the value and its predecessor.
template <class X, class Y>
double Interpolate(double iValue, X iX, Y iY)
{
    // Values at or below the first point are held to it: a fraction under 0 gives -127 dB, and a
    // level under -127 dB gives fraction 0.
    if (iValue <= iX(kFaderLaw.front()))
        return iY(kFaderLaw.front());
    for (std::size_t i = 1; i < kFaderLaw.size(); ++i) {
        const double x1 = iX(kFaderLaw[i]);
        if (x1 >= iValue) {
            const double x0 = iX(kFaderLaw[i - 1]);
            const double y0 = iY(kFaderLaw[i - 1]);
            // For fraction 0.7 the neighbours are 0.6875 (-3 dB) and 0.75 (0 dB), which gives -3 +
            // 0.0125 * 3 / 0.0625 = -2.4 dB. The test for equal X values guards the division
            // against a step of zero width.
            return x1 == x0 ? iY(kFaderLaw[i]) : y0 + (iValue - x0) * (iY(kFaderLaw[i]) - y0) / (x1 - x0);
        }
    }
    // Reached when the value lies beyond the last point, which is held to that point's Y.
    return iY(kFaderLaw.back());
}

// Button 7 with key "Logic" gives "Button7Logic". ReadButtonConfig and EditButton both build their
// names here, so a change of pattern would lose the settings already stored.
QString ButtonKey(int iButton, const char* iKey) { return u"Button%1%2"_s.arg(iButton).arg(QLatin1String(iKey)); }

void ObserveRemote(TMessageQueue* iQueue, IDHDRemote* iRemote, bool iBegin)
{
    // The remote interface itself offers no observing, so it is asked for IObservable; a remote
    // without it is passed over and its form simply gets no messages. Every begin in a constructor
    // is matched by an end in the destructor of the same form.
    if (auto* observable = dynamic_cast<IObservable*>(iRemote)) {
        if (iBegin)
            iQueue->BeginObserve(observable);
        else
            iQueue->EndObserve(observable);
    }
}

}  // namespace

double DHDFaderFractionToDB(double iFraction)
{
    return Interpolate(iFraction, [](const TLawPoint& p) { return p.Fraction; }, [](const TLawPoint& p) { return p.DB; });
}

double DHDFaderDBToFraction(double iDB)
{
    // Only levels above 10 dB reach the very top. Exactly 10 dB goes on to the search, which stops
    // at the first point with that level and gives 0.9375.
    if (iDB > kFaderLaw.back().DB)
        return 1;
    return Interpolate(iDB, [](const TLawPoint& p) { return p.DB; }, [](const TLawPoint& p) { return p.Fraction; });
}

// The position counts down from the top, hence the subtraction: 0 dB is fraction 0.75, 0.75 * 4095
// rounds to 3071, and the position is 1024. 10 dB gives position 256 and anything louder gives 0.
int DHDFaderPositionOfLevel(double iDB) { return kFaderMax - int(std::lround(DHDFaderDBToFraction(iDB) * kFaderMax)); }

int DHDFaderLevelOfPosition(int iPosition)
{
    // The bottom stop is sent as -32767, not as the -12700 the law ends on. One step higher,
    // position 4094 already follows the law and gives -12678.
    if (iPosition >= kFaderMax)
        return -32767;
    // Position 2048 is fraction 0.49988, which the law turns into -13.008 dB and so into -1301.
    // The results, from -12700 to 1000, fit the 16 bits FaderMoved casts them to.
    return int(std::lround(DHDFaderFractionToDB(1.0 - double(iPosition) / kFaderMax) * 100));
}

QString DHDConsoleMonitorText(bool iSent, std::uint32_t iID, const QByteArray& iData)
{
    // The identifier is padded to eight hexadecimal digits, so 0x10E shows as 0000010E. The
    // upper-casing binds to the number alone and leaves the "send: " or "receive: " in front of it
    // in lower case.
    QString line = (iSent ? u"send: "_s : u"receive: "_s) + u"%1 "_s.arg(iID, 8, 16, QLatin1Char('0')).toUpper()
        + QString::fromLatin1(iData.toHex(' ').toUpper());
    // Only received messages with these identifiers are decoded: two bytes of logic number, high
    // byte first, then the value. The bytes 01 02 00 read as "SETLOGIC 258 0", and fewer than
    // three bytes give "(?)". The casts to std::uint8_t matter because a plain char may be signed,
    // which would turn 0xFF into -1.
    if (!iSent && (iID == 0x110E0000 || iID == 0x010E || iID == 0x050E))
        line += u" ("_s
            + (iData.size() >= 3 ? u"SETLOGIC %1 %2"_s.arg(std::uint8_t(iData[0]) * 256 + std::uint8_t(iData[1]))
                                       .arg(std::uint8_t(iData[2]))
                                 : u"?"_s)
            + u')';
    return line;
}

// ---------------------------------------------------------------------------------------------
// Button dialog

TDHDConsoleButtonConfigForm::TDHDConsoleButtonConfigForm(QWidget* iOwner) : QDialog(iOwner)
{
    setObjectName(u"DHDConsoleButtonConfigForm"_s);
    setWindowTitle(TranslateText("Configure Button"));
    auto* form = new QFormLayout(this);
    fLabel = new QLineEdit(this);
    fLabel->setObjectName(u"edLabel"_s);
    fLogic = dhdforms::NumberEdit(this, "edLogic");
    fMode = new QComboBox(this);
    fMode->setObjectName(u"cbMode"_s);
    // SetConfig and GetConfig use the list index as the enum's numeric value, so the modes must be
    // added in the order of the enum.
    for (TLogicButtonMode mode : {DHDConsole::bmToggle, DHDConsole::bmTally, DHDConsole::bmInverseTally})
        fMode->addItem(TEnum<TLogicButtonMode>::ToCaption(mode));
    fLampSource = dhdforms::NumberEdit(this, "edLampSource");
    fColorBox = new QPushButton(this);
    fColorBox->setObjectName(u"cbColor"_s);
    form->addRow(TranslateText("Label:"), fLabel);
    form->addRow(TranslateText("Logic:"), fLogic);
    form->addRow(TranslateText("Mode:"), fMode);
    form->addRow(TranslateText("Lamp source:"), fLampSource);
    form->addRow(TranslateText("Color:"), fColorBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(TranslateText("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(TranslateText("Cancel"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The text passes through NumberOf and NumberText on its way, so "12" is copied as "12" while
    // an invalid logic leaves the lamp source empty. A lamp source that is already filled in is
    // kept.
    connect(fLogic, &QLineEdit::editingFinished, this, [this] {
        if (fLampSource->text().trimmed().isEmpty())
            fLampSource->setText(dhdforms::NumberText(dhdforms::NumberOf(fLogic->text())));
    });
    // A cancelled colour dialog returns an invalid QColor, and the present colour then stays.
    connect(fColorBox, &QPushButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(ToQColor(fColor), this);
        if (chosen.isValid())
            SetColor(FromQColor(chosen));
    });
    // Gives the dialog the default colour of a new button, so that GetConfig returns a sensible
    // one even when SetConfig was never called.
    SetColor(TLogicButtonConfig{}.Color);
}

void TDHDConsoleButtonConfigForm::SetColor(TColor iColor)
{
    // The field and the swatch are set together here and nowhere else, so GetConfig returns the
    // colour the user sees.
    fColor = iColor;
    fColorBox->setStyleSheet(u"background-color: %1; border: 1px solid gray"_s.arg(ToQColor(iColor).name()));
}

void TDHDConsoleButtonConfigForm::SetConfig(const TLogicButtonConfig& iConfig)
{
    fLabel->setText(iConfig.Caption);
    fLogic->setText(dhdforms::NumberText(iConfig.Logic));
    fMode->setCurrentIndex(int(iConfig.Mode));
    fLampSource->setText(dhdforms::NumberText(iConfig.LampSource));
    SetColor(iConfig.Color);
}

TLogicButtonConfig TDHDConsoleButtonConfigForm::GetConfig() const
{
    TLogicButtonConfig config;
    config.Caption = fLabel->text();
    config.Logic = dhdforms::NumberOf(fLogic->text());
    // A combo box without a selection reports -1, which is taken as index 0 instead of being cast
    // to a mode that does not exist.
    config.Mode = TLogicButtonMode(std::max(0, fMode->currentIndex()));
    config.LampSource = dhdforms::NumberOf(fLampSource->text());
    config.Color = fColor;
    return config;
}

// ---------------------------------------------------------------------------------------------
// Channel strip

TDHDConsoleFaderForm::TDHDConsoleFaderForm(QWidget* iOwner, const TDHDChannelInfo& iInfo, IDHDRemote* iRemote,
                                           IInstanceData* iInstance)
    : TBaseInstanceForm(iOwner, iInstance, nullptr, Qt::Widget), fRemote(iRemote), fInfo(iInfo)
{
    setObjectName(u"DHDConsoleFader%1"_s.arg(iInfo.Number));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto makeButton = [&](const QString& iCaption) {
        auto* button = new TZtGraphicButton(this);
        button->SetCaption(iCaption);
        button->setFixedSize(64, 28);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        return button;
    };
    fPFL = makeButton(u"PFL"_s);
    fChannel = makeButton(fInfo.Name);
    fFader = new QSlider(Qt::Vertical, this);
    fFader->setRange(0, kFaderMax);
    // Position 0 at the top, as the console's level grows upwards.
    fFader->setInvertedAppearance(true);
    // With the appearance alone inverted, the wheel or the arrow key upwards would raise the value
    // and so move the knob down.
    fFader->setInvertedControls(true);
    // Set before valueChanged is connected below. In the other order, merely opening the window
    // would send the console the bottom level for this channel.
    fFader->setValue(kFaderMax);
    fFader->setMinimumHeight(160);
    layout->addWidget(fFader, 1, Qt::AlignHCenter);
    fOn = makeButton(u"ON"_s);
    fPFL->SetColor(kFaceColor);
    fOn->SetColor(kFaceColor);

    // The remote addresses a channel as 4096 plus its number, so channel 3 is 4099. Each click
    // asks for the opposite of the last state read by Refresh, and fState and the lamp stay as
    // they are until a message leads to the next Refresh. Two clicks before that therefore send
    // the same value twice.
    fOn->SetClickHandler([this] { fRemote->SetFaderOn(std::uint16_t(4096 + fInfo.Number), !fState.IsOn); });
    fPFL->SetClickHandler([this] { fRemote->SetPFL(std::uint16_t(4096 + fInfo.Number), !fState.PFL, false); });
    connect(fFader, &QSlider::valueChanged, this, &TDHDConsoleFaderForm::FaderMoved);
    // While the knob is held, levels coming back from the console must not pull it from under the
    // mouse.
    connect(fFader, &QSlider::sliderPressed, this, [this] { fDontUpdateLevel = true; });
    connect(fFader, &QSlider::sliderReleased, this, [this] { fDontUpdateLevel = false; });

    // Observing starts before the first Refresh, so a change that falls between the two still
    // arrives as a message and is read again.
    ObserveRemote(MessageQueue(), fRemote.get(), true);
    Refresh();
}

// Done in this destructor's body, while the message queue and fRemote still exist.
TDHDConsoleFaderForm::~TDHDConsoleFaderForm() { ObserveRemote(MessageQueue(), fRemote.get(), false); }

void TDHDConsoleFaderForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseInstanceForm::DoProcessMessage(iMessage);
    // The message only says which channel changed; its other data is ignored and Refresh reads the
    // current state from the remote. Several queued messages thus cannot bring back an older
    // state. The test for empty data must come before at(0).
    if ((iMessage.MessageType == MSG_DHD_CHANNEL_ON || iMessage.MessageType == MSG_DHD_CHANNEL_PFL
         || iMessage.MessageType == MSG_DHD_CHANNEL_LEVEL)
        && !iMessage.Data.isEmpty() && iMessage.Data.at(0).toInt() == fInfo.Number)
        Refresh();
}

void TDHDConsoleFaderForm::Refresh()
{
    TDHDChannelState state;
    // As long as the remote has no state for the channel, the strip keeps its unlit buttons and
    // its fader at the bottom.
    if (!fRemote->TryGetChannelState(fInfo.Number, state))
        return;
    // The first known state is applied in full, because it may equal the default values in fState
    // and would otherwise count as no change.
    const bool first = !fKnown;
    fKnown = true;
    if (first || state.IsOn != fState.IsOn) {
        fOn->SetColor(state.IsOn ? kOnColor : kFaceColor);
        fOn->update();
    }
    if (first || state.PFL != fState.PFL) {
        fPFL->SetColor(state.PFL ? kPFLColor : kFaceColor);
        fPFL->update();
    }
    if ((first || state.Level != fState.Level) && !fDontUpdateLevel) {
        // setValue emits valueChanged at once, and FaderMoved would send the level straight back
        // to the console. The flag has to surround the call.
        fDontSendLevel = true;
        // The level read here is in dB, unlike the hundredths FaderMoved sends: a level of 0 puts
        // the slider at 1024.
        fFader->setValue(DHDFaderPositionOfLevel(state.Level));
        fDontSendLevel = false;
        fFader->setToolTip(QLocale().toString(double(state.Level), 'f', 1) + u" dB"_s);
    }
    fState = state;
}

void TDHDConsoleFaderForm::FaderMoved(int iPosition)
{
    // Past this test the move came from the user, by mouse, wheel or keyboard.
    if (fDontSendLevel)
        return;
    const int level = DHDFaderLevelOfPosition(iPosition);
    fRemote->SetFaderLevel(std::uint16_t(4096 + fInfo.Number), std::int16_t(level));
    const QString hint = QLocale().toString(level / 100.0, 'f', 1) + u" dB"_s;
    fFader->setToolTip(hint);
    // The hint pops up at the cursor only during a drag. Wheel and keyboard moves just update the
    // tool tip, as the mouse may be elsewhere then.
    if (fFader->isSliderDown())
        QToolTip::showText(QCursor::pos(), hint, fFader);
}

// ---------------------------------------------------------------------------------------------
// Console of one remote

TLogicButtonConfig TDHDConsoleForm::ReadButtonConfig(IConfigValues* iConfig, int iButton)
{
    TLogicButtonConfig config;
    // Without console values the button gets the defaults: no caption, logic 0, toggle mode and
    // the standard colour.
    if (!iConfig)
        return config;
    config.Caption = iConfig->ReadString(ButtonKey(iButton, "Caption"), {});
    config.Logic = iConfig->ReadInteger(ButtonKey(iButton, "Logic"), 0);
    config.Mode = TEnum<TLogicButtonMode>::FromKey(iConfig->ReadString(ButtonKey(iButton, "Mode"), {}),
                                                   DHDConsole::bmToggle, true);
    // The key is spelled so in the files the console window has always written.
    config.LampSource = iConfig->ReadInteger(ButtonKey(iButton, "LamptSource"), 0);
    config.Color = iConfig->ReadColor(ButtonKey(iButton, "Color"), config.Color);
    return config;
}

TDHDConsoleForm::TDHDConsoleForm(QWidget* iOwner, IDHDRemote* iRemote, IInstanceData* iInstance)
    : TBaseInstanceForm(iOwner, iInstance, nullptr, Qt::Widget), fRemote(iRemote)
{
    setObjectName(u"DHDConsole"_s);
    // Comes before the RequestLogic calls below, so that logic messages following them already
    // find this form observing.
    ObserveRemote(MessageQueue(), fRemote.get(), true);
    // The vector gets its final size here. The menu handlers and the event filter address it by
    // index, and EditButton holds a reference into it while its dialog runs, so it must not be
    // resized later.
    fLogicButtons.resize(kColumns * kRows);
    fConfig = fRemote->GetConsoleConfig();

    auto* splitter = new QSplitter(Qt::Vertical, this);
    (new QVBoxLayout(this))->addWidget(splitter);
    auto* top = new QTabWidget(splitter);
    top->setObjectName(u"Pages"_s);

    auto* channelPage = new QScrollArea;
    channelPage->setObjectName(u"tsChannels"_s);
    channelPage->setWidgetResizable(true);
    auto* strips = new QWidget;
    auto* stripLayout = new QHBoxLayout(strips);
    stripLayout->setContentsMargins(2, 2, 2, 2);
    for (const TDHDChannelInfo& channel : fRemote->GetChannels()) {
        // The strips belong to the page through Qt's parent chain; fFaders only lists them. Each
        // one observes the remote by itself, so this form passes no channel messages on.
        auto* fader = new TDHDConsoleFaderForm(strips, channel, fRemote.get(), iInstance);
        stripLayout->addWidget(fader);
        fFaders.push_back(fader);
    }
    stripLayout->addStretch(1);
    channelPage->setWidget(strips);
    top->addTab(channelPage, TranslateText("Channels"));

    auto* logicPage = new QWidget;
    logicPage->setObjectName(u"tsLogics"_s);
    auto* grid = new QGridLayout(logicPage);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setSpacing(4);
    for (int n = 0; n < kColumns * kRows; ++n) {
        TLogicButtonInfo& info = fLogicButtons[n];
        info.Config = ReadButtonConfig(fConfig.get(), n);
        // Logic and lamp source are requested separately because they may differ. 0 means none and
        // is skipped.
        if (info.Config.Logic > 0)
            fRemote->RequestLogic(std::uint16_t(info.Config.Logic));
        if (info.Config.LampSource > 0)
            fRemote->RequestLogic(std::uint16_t(info.Config.LampSource));
        info.Button = new TZtGraphicButton(logicPage);
        info.Button->setObjectName(u"LogicButton%1"_s.arg(n));
        info.Button->SetCaption(info.Config.Caption);
        info.Button->SetColor(kFaceColor);
        // The event filter recognises a logic button by this property and takes its index from it.
        info.Button->setProperty("button", n);
        info.Button->setMinimumSize(72, 40);
        info.Button->installEventFilter(this);
        info.Button->setContextMenuPolicy(Qt::CustomContextMenu);
        // The handler captures the index and looks the button up when it runs. A menu closed
        // without a choice returns null, which never equals the action.
        connect(info.Button, &QWidget::customContextMenuRequested, this, [this, n](const QPoint& iAt) {
            QMenu menu(this);
            QAction* edit = menu.addAction(TranslateText("Edit..."));
            if (menu.exec(fLogicButtons[n].Button->mapToGlobal(iAt)) == edit)
                EditButton(n);
        });
        // Fills row by row: button 7 goes to row 1, column 2 of the five columns.
        grid->addWidget(info.Button, n / kColumns, n % kColumns);
    }
    top->addTab(logicPage, TranslateText("Logics"));

    fMonitor = new QPlainTextEdit(splitter);
    fMonitor->setObjectName(u"mmMonitor"_s);
    fMonitor->setReadOnly(true);
    fMonitor->setLineWrapMode(QPlainTextEdit::NoWrap);
    fMonitor->setMaximumBlockCount(kMonitorLines);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
}

TDHDConsoleForm::~TDHDConsoleForm() { ObserveRemote(MessageQueue(), fRemote.get(), false); }

void TDHDConsoleForm::EditButton(int iButton)
{
    if (iButton < 0 || iButton >= int(fLogicButtons.size()))
        return;
    TLogicButtonInfo& info = fLogicButtons[iButton];
    TDHDConsoleButtonConfigForm dialog(this);
    dialog.SetConfig(info.Config);
    // Cancel leaves the button, the console values and the remote as they were.
    if (dialog.exec() != QDialog::Accepted)
        return;
    info.Config = dialog.GetConfig();
    info.Button->SetCaption(info.Config.Caption);
    // These keys must stay the ones ReadButtonConfig reads, including the odd spelling of
    // "LamptSource", or the setting would be gone when the window is next opened.
    fConfig->WriteString(ButtonKey(iButton, "Caption"), info.Config.Caption);
    fConfig->WriteInteger(ButtonKey(iButton, "Logic"), info.Config.Logic);
    fConfig->WriteString(ButtonKey(iButton, "Mode"), TEnum<TLogicButtonMode>::ToKey(info.Config.Mode));
    fConfig->WriteInteger(ButtonKey(iButton, "LamptSource"), info.Config.LampSource);
    fConfig->WriteColor(ButtonKey(iButton, "Color"), info.Config.Color);
    if (info.Config.Logic > 0)
        fRemote->RequestLogic(std::uint16_t(info.Config.Logic));
    if (info.Config.LampSource > 0)
        fRemote->RequestLogic(std::uint16_t(info.Config.LampSource));
    // The remote has to take the values before the save below, which collects the configuration
    // from the remote list.
    fRemote->SetConsoleConfig(fConfig.get());
    // The button settings live in the remote's record: written at once, not only when the
    // remotes page is saved.
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    // Without a TInstanceData, a remote controller or a configuration the save is skipped; the
    // remote has its new values all the same.
    IRemoteController* remotes = instance ? instance->GetRemoteController() : nullptr;
    if (IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr; config && remotes)
        config->WriteMultiSectionValues(u"remote"_s, u"Remote"_s, remotes->GetConfig().get());
}

bool TDHDConsoleForm::eventFilter(QObject* iWatched, QEvent* iEvent)
{
    const bool press = iEvent->type() == QEvent::MouseButtonPress;
    if (!press && iEvent->type() != QEvent::MouseButtonRelease)
        return TBaseInstanceForm::eventFilter(iWatched, iEvent);
    // Objects without the property are not logic buttons, and their mouse events go on to the base
    // class.
    const QVariant tag = iWatched->property("button");
    if (!tag.isValid())
        return TBaseInstanceForm::eventFilter(iWatched, iEvent);
    const int n = tag.toInt();
    if (n < 0 || n >= int(fLogicButtons.size()))
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(iEvent);
    // Noted for any mouse button and even where no logic is set, before the tests that decide
    // whether something is sent.
    if (press)
        fLastButton = n;
    const TLogicButtonInfo& info = fLogicButtons[n];
    // Returning false here and below lets the button handle the event too, so it still draws
    // itself pressed and the right button still opens the menu.
    if (mouse->button() != Qt::LeftButton || info.Config.Logic <= 0)
        return false;
    const auto logic = std::uint16_t(info.Config.Logic);
    switch (info.Config.Mode) {
    // Toggle acts on the press alone and inverts the last state reported for the logic; acting on
    // the release as well would switch it twice per click.
    case DHDConsole::bmToggle:
        if (press)
            fRemote->SetLogic(logic, !info.LogicState);
        break;
    // The logic is on for as long as the button is held. Qt sends the release to the widget that
    // took the press, so the off follows even when the pointer has left the button; the inverse
    // mode below relies on the same.
    case DHDConsole::bmTally:
        fRemote->SetLogic(logic, press);
        break;
    case DHDConsole::bmInverseTally:
        fRemote->SetLogic(logic, !press);
        break;
    }
    return false;
}

void TDHDConsoleForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseInstanceForm::DoProcessMessage(iMessage);
    switch (iMessage.MessageType) {
    case MSG_DHD_RECEIVE:
    case MSG_DHD_SEND:
        // Both the identifier and the data bytes are read, so a shorter message adds no line.
        if (iMessage.Data.size() >= 2)
            AddMonitorLine(DHDConsoleMonitorText(iMessage.MessageType == MSG_DHD_SEND, iMessage.Data.at(0).toUInt(),
                                                 iMessage.Data.at(1).toByteArray()));
        break;
    case MSG_DHD_LOGIC: {
        if (iMessage.Data.size() < 2)
            break;
        const int logic = iMessage.Data.at(0).toInt();
        const bool on = iMessage.Data.at(1).toBool();
        // All buttons are checked, as several may share a logic. With logic 12 and lamp source 40,
        // a message for 12 only changes what the next toggle sends, and a message for 40 only
        // changes the lamp; if both numbers are equal, one message does both.
        for (TLogicButtonInfo& info : fLogicButtons) {
            if (info.Config.Logic == logic)
                info.LogicState = on;
            if (info.Config.LampSource == logic) {
                info.LampState = on;
                info.Button->SetColor(on ? info.Config.Color : kFaceColor);
                info.Button->update();
            }
        }
        break;
    }
    default:
        break;
    }
}

void TDHDConsoleForm::AddMonitorLine(const QString& iText)
{
    // The memo keeps the last lines itself (its block limit) and follows the end.
    fMonitor->appendPlainText(QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) + u": "_s + iText);
    fMonitor->moveCursor(QTextCursor::End);
    fMonitor->ensureCursorVisible();
}

// ---------------------------------------------------------------------------------------------
// Helper window

namespace {

// The enabled DHD console remotes, in list order.
std::vector<Ref<IDHDRemote>> EnabledDHDRemotes(IInstanceData* iInstance)
{
    std::vector<Ref<IDHDRemote>> result;
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    IRemoteController* remotes = instance ? instance->GetRemoteController() : nullptr;
    // An instance of another kind, or one without a remote controller, counts as having no
    // remotes, which makes IsAvailable return false.
    if (!remotes)
        return result;
    for (int i = 0; i < remotes->GetCount(); ++i) {
        Ref<IRemote> remote = remotes->GetRemote(i);
        // Remotes of other kinds fail the cast and are left out. The cast pointer is only borrowed
        // from the local Ref, so the result stores a Ref of its own.
        if (auto* dhd = dynamic_cast<IDHDRemote*>(remote.get()); dhd && remote->GetEnabled())
            result.emplace_back(dhd);
    }
    return result;
}

}  // namespace

THelperWindowClassConfig TDHDHelperWindowForm::ClassConfig()
{
    THelperWindowClassConfig config;
    // The constructor below hands the same ID to its base class, so the two strings have to be
    // changed together.
    config.ID = u"DHDConsole"_s;
    config.Description = TranslateText("DHD Console");
    config.IsAvailable = &TDHDHelperWindowForm::IsAvailable;
    // The new window is returned as a plain pointer, and the caller takes charge of it.
    config.Create = [](IInstanceData* iInstance, TSkinManager* iSkinManager) -> TBaseHelperWindowForm* {
        return new TDHDHelperWindowForm(iInstance, iSkinManager);
    };
    return config;
}

// The list is gathered anew on each call, so the answer follows remotes being added, removed,
// enabled or disabled.
bool TDHDHelperWindowForm::IsAvailable(IInstanceData* iInstance) { return !EnabledDHDRemotes(iInstance).empty(); }

TDHDHelperWindowForm::TDHDHelperWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseHelperWindowForm(iInstance, iSkinManager, u"DHDConsole"_s)
{
    setObjectName(u"DHDHelperWindow"_s);
    setWindowTitle(TranslateText("DHD Console"));
    resize(720, 560);
    fPages = new QTabWidget(this);
    fPages->setObjectName(u"Remotes"_s);
    (new QVBoxLayout(this))->addWidget(fPages);
    // The pages are made once, here. A remote enabled while the window is open gets its page only
    // when the window is created again.
    for (const Ref<IDHDRemote>& remote : EnabledDHDRemotes(iInstance)) {
        auto* console = new TDHDConsoleForm(fPages, remote.get(), iInstance);
        fPages->addTab(console, remote->GetCaption());
        fConsoles.push_back(console);
    }
    // A single remote needs no tabs to choose from, so the bar shows only from two pages on.
    fPages->tabBar()->setVisible(fConsoles.size() >= 2);
    fPages->setCurrentIndex(0);
}

TDHDHelperWindowForm::~TDHDHelperWindowForm() = default;

void RegisterDHDConsoleWindow(IFactory* iFactory)
{
    // A null factory registers nothing. The temporary Ref holds the adapter only until the call
    // ends, so the factory must keep a reference of its own for the adapter to live on.
    if (iFactory)
        iFactory->RegisterClass(IID_IHelperWindowForm,
                                Ref<IFactoryClass>(new TBaseHelperWindowFormAdapter(TDHDHelperWindowForm::ClassConfig())).get(),
                                0);
}
