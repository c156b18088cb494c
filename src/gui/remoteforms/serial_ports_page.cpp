/*
 * Edits the line settings of the serial ports, with one tab per port name. The constructor reads
 * the ports and their stored settings into fPorts, builds the controls and then connects them, so
 * that an edit changes the record of the port on the current tab. ShowPort goes the other way and
 * copies that record into the controls, with fShowing set so that its own changes are not taken
 * for edits. Nothing reaches the configuration until SaveSettings writes the records. The index of
 * a tab is also the index into fPorts and fStoredPins, so the three must stay in the same order.
 */
#include "gui/remoteforms/serial_ports_page.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/xml/strings.h"

#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kSerialPart = u"serial"_s;
const QString kOptionsSection = u"Options"_s;
constexpr int kNotANumberBuffer = 10240;
constexpr int kDefaultBaudRate = 9600;

// The inverse of the parsing in the constructor: 1.5 becomes "1.5", 2 becomes "2", and whatever
// else becomes "1". Comparing doubles with == is sound here, since 1.5 and 2 have exact binary
// forms.
QString StopBitsText(double iValue)
{
    if (iValue == 2)
        return u"2"_s;
    if (iValue == 1.5)
        return u"1.5"_s;
    return u"1"_s;
}

// A whole number of at least iMinimum, else iOtherwise.
int NumberOr(const QString& iText, int iMinimum, int iOtherwise)
{
    bool ok = false;
    // toInt fails on empty text, on trailing letters and on a number too large for an int, so
    // these give iOtherwise just as a number below iMinimum does. With a minimum of 0, "0" stays 0
    // and "-5" becomes iOtherwise.
    const int value = iText.trimmed().toInt(&ok);
    return ok && value >= iMinimum ? value : iOtherwise;
}

QComboBox* List(QWidget* iParent, const char* iName, const QStringList& iItems)
{
    auto* box = new QComboBox(iParent);
    box->setObjectName(QString::fromLatin1(iName));
    box->addItems(iItems);
    return box;
}

}  // namespace

void TSerialPortsConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TSerialPortsConfigPageForm")
        .Description("Serial Ports")
        .Add<ConfigPathAttribute>(u"Miscellaneous\\Serial Ports"_s);
}

TSerialPortsConfigPageForm::TSerialPortsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                       TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"SerialPortsConfigPage"_s);
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    // A null iInstance passes through the cast as null, so without an instance or a port manager
    // the page comes up with no ports and the panel hidden.
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    ISerialPortManager* manager = instance ? instance->GetSerialPortManager() : nullptr;
    if (Ref<IStrings> names = manager ? manager->GetPortList() : Ref<IStrings>()) {
        for (const QString& name : names->ToStringArray()) {
            TComPortConfig port;
            port.Port = name;
            port.Device = manager->GetDevicePath(name);
            // Without a configuration the record keeps the defaults of TComPortConfig, which are
            // the same as the fallbacks given here.
            if (config) {
                port.Pinned = config->ReadString(kSerialPart, name, u"Device"_s, {}).trimmed();
                port.BaudRate = config->ReadInteger(kSerialPart, name, u"BaudRate"_s, 9600);
                port.ByteSize = config->ReadInteger(kSerialPart, name, u"ByteSize"_s, 8);
                const QString parity = config->ReadString(kSerialPart, name, u"Parity"_s, u"N"_s);
                // A key that is stored but empty gives an empty string, and at(0) needs at least
                // one character.
                port.Parity = parity.isEmpty() ? u'N' : parity.at(0);
                const QString stopBits = config->ReadString(kSerialPart, name, u"StopBits"_s, u"1"_s);
                port.StopBits = stopBits == u"2"_s ? 2 : stopBits == u"1.5"_s ? 1.5 : 1;
                port.RxBuffer = config->ReadInteger(kSerialPart, name, u"RxBuffer"_s, 4096);
                port.TxBuffer = config->ReadInteger(kSerialPart, name, u"TxBuffer"_s, 4096);
            }
            // The pin as it was read, kept beside the record so that SaveSettings can tell a
            // changed pin from an untouched one.
            fStoredPins.append(port.Pinned);
            fPorts.append(port);
        }
    }

    auto* layout = new QVBoxLayout(MainPanel());
    fTabs = new QTabBar(MainPanel());
    fTabs->setObjectName(u"tcPorts"_s);
    fTabs->setExpanding(false);
    layout->addWidget(fTabs);
    fPortPanel = new QWidget(MainPanel());
    fPortPanel->setObjectName(u"pnlPort"_s);
    auto* panelLayout = new QVBoxLayout(fPortPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);

    auto* deviceGroup = new QGroupBox(TranslateText("Device"), fPortPanel);
    deviceGroup->setObjectName(u"gbDevice"_s);
    auto* deviceForm = new QFormLayout(deviceGroup);
    fDevice = new QLabel(deviceGroup);
    fDevice->setObjectName(u"lblDevice"_s);
    fDevice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    deviceForm->addRow(TranslateText("Device:"), fDevice);
    auto* pinRow = new QHBoxLayout;
    fPinned = new QLineEdit(deviceGroup);
    fPinned->setObjectName(u"edPinnedDevice"_s);
    fPinned->setPlaceholderText(TranslateText("(the devices found at start-up)"));
    fPin = new QPushButton(TranslateText("Pin"), deviceGroup);
    fPin->setObjectName(u"btnPin"_s);
    pinRow->addWidget(fPinned, 1);
    pinRow->addWidget(fPin);
    deviceForm->addRow(TranslateText("Pinned device:"), pinRow);
    panelLayout->addWidget(deviceGroup);

    auto* settings = new QGroupBox(TranslateText("Settings"), fPortPanel);
    settings->setObjectName(u"gbSettings"_s);
    auto* form = new QFormLayout(settings);
    fBaudRate = List(settings, "cbBaudRate",
                     {u"1200"_s, u"2400"_s, u"4800"_s, u"9600"_s, u"19200"_s, u"38400"_s, u"57600"_s, u"115200"_s});
    fBaudRate->setEditable(true);
    fBaudRate->setInsertPolicy(QComboBox::NoInsert);
    // Nine digits at most: 999999999 still fits an int. The empty text is allowed while typing and
    // counts as the default rate in the record.
    fBaudRate->setValidator(new QRegularExpressionValidator(QRegularExpression(u"\\d{0,9}"_s), fBaudRate));
    fByteSize = List(settings, "cbByteSize", {u"7"_s, u"8"_s});
    fParity = List(settings, "cbParity", {u"N"_s, u"E"_s, u"O"_s, u"M"_s, u"S"_s});
    fStopBits = List(settings, "cbStopBits", {u"1"_s, u"1.5"_s, u"2"_s});
    fRxBuffer = new QLineEdit(settings);
    fRxBuffer->setObjectName(u"edRxBuffer"_s);
    fTxBuffer = new QLineEdit(settings);
    fTxBuffer->setObjectName(u"edTxBuffer"_s);
    form->addRow(TranslateText("Baud rate:"), fBaudRate);
    form->addRow(TranslateText("Byte size:"), fByteSize);
    form->addRow(TranslateText("Parity:"), fParity);
    form->addRow(TranslateText("Stop bits:"), fStopBits);
    form->addRow(TranslateText("Receive Buffer:"), fRxBuffer);
    form->addRow(TranslateText("Transmit Buffer:"), fTxBuffer);
    panelLayout->addWidget(settings);
    layout->addWidget(fPortPanel);

    fShowAllPorts = new QCheckBox(TranslateText("Show all ports (requires restart)"), MainPanel());
    fShowAllPorts->setObjectName(u"cbShowAllPorts"_s);
    fShowAllPorts->setChecked(config && config->ReadOnOff(kSerialPart, kOptionsSection, u"ShowAllPorts"_s, false));
    layout->addWidget(fShowAllPorts);
    layout->addStretch(1);

    for (const TComPortConfig& port : fPorts) {
        // The first tab added to an empty QTabBar becomes current by itself. currentChanged is not
        // connected yet, so this does not call ShowPort before the page is complete.
        const int tab = fTabs->addTab(port.Port);
        fTabs->setTabToolTip(tab, port.Device.isEmpty() ? TranslateText("(no device)") : port.Device);
    }

    // Every edit goes into the shown port's record at once.
    const auto edit = [this](auto iChange) {
        // Wraps a change to one record into a slot for signals of differing signatures; the
        // arguments are dropped because iChange reads the control itself. The change is skipped
        // when no port is shown or while ShowPort is filling the controls.
        return [this, iChange](auto&&...) {
            if (TComPortConfig* port = Shown(); port && !fShowing)
                iChange(*port);
        };
    };
    connect(fPinned, &QLineEdit::textChanged, this,
            edit([this](TComPortConfig& p) { p.Pinned = fPinned->text().trimmed(); }));
    connect(fPin, &QPushButton::clicked, this, [this] {
        // Setting the text fires textChanged, and the handler above then stores the pin in the
        // record. A port without a device leaves the pin as it is.
        if (TComPortConfig* port = Shown(); port && !port->Device.isEmpty())
            fPinned->setText(port->Device);
    });
    connect(fBaudRate, &QComboBox::editTextChanged, this,
            edit([this](TComPortConfig& p) { p.BaudRate = NumberOr(fBaudRate->currentText(), 1, kDefaultBaudRate); }));
    connect(fByteSize, &QComboBox::currentIndexChanged, this,
            edit([this](TComPortConfig& p) { p.ByteSize = fByteSize->currentText().toInt(); }));
    connect(fParity, &QComboBox::currentIndexChanged, this,
            edit([this](TComPortConfig& p) { p.Parity = fParity->currentText().at(0); }));
    connect(fStopBits, &QComboBox::currentIndexChanged, this,
            edit([this](TComPortConfig& p) { p.StopBits = fStopBits->currentText().toDouble(); }));
    connect(fRxBuffer, &QLineEdit::textChanged, this,
            edit([this](TComPortConfig& p) { p.RxBuffer = NumberOr(fRxBuffer->text(), 0, kNotANumberBuffer); }));
    connect(fTxBuffer, &QLineEdit::textChanged, this,
            edit([this](TComPortConfig& p) { p.TxBuffer = NumberOr(fTxBuffer->text(), 0, kNotANumberBuffer); }));
    connect(fTabs, &QTabBar::currentChanged, this, [this] { ShowPort(); });

    fTabs->setCurrentIndex(fPorts.isEmpty() ? -1 : 0);
    // Called by hand because the first tab is already current, so setCurrentIndex(0) emits no
    // signal. It also hides the tabs and the panel when there are no ports.
    ShowPort();
}

// The pointer leads into fPorts and is good for as long as that list is not resized; the page
// fills it in the constructor alone. With no tabs currentIndex is -1, which gives null.
TSerialPortsConfigPageForm::TComPortConfig* TSerialPortsConfigPageForm::Shown()
{
    const int index = fTabs->currentIndex();
    return index >= 0 && index < fPorts.size() ? &fPorts[index] : nullptr;
}

void TSerialPortsConfigPageForm::ShowPort()
{
    const TComPortConfig* port = Shown();
    fTabs->setVisible(port != nullptr);
    fPortPanel->setVisible(port != nullptr);
    if (!port)
        return;
    // Without this flag the setters below would write back what the controls can show instead of
    // what is stored. A stored byte size of 6, for example, shows as "7", yet the record keeps 6
    // until the user picks another entry.
    fShowing = true;
    fDevice->setText(port->Device.isEmpty() ? TranslateText("(no device)") : port->Device);
    fPinned->setText(port->Pinned);
    fBaudRate->setEditText(QString::number(port->BaudRate));
    fByteSize->setCurrentIndex(port->ByteSize == 8 ? 1 : 0);
    // A stored letter that the list does not offer shows as the first entry, "N", while the record
    // keeps the letter.
    const int parity = fParity->findText(QString(port->Parity));
    fParity->setCurrentIndex(parity >= 0 ? parity : 0);
    fStopBits->setCurrentIndex(port->StopBits == 1.5 ? 1 : port->StopBits == 2 ? 2 : 0);
    fRxBuffer->setText(QString::number(port->RxBuffer));
    fTxBuffer->setText(QString::number(port->TxBuffer));
    fShowing = false;
}

// Writes the records of all ports, not just the shown one, including values that were never
// edited. Since each edit is already in its record, no control but the check box has to be read
// here.
void TSerialPortsConfigPageForm::SaveSettings()
{
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    for (int i = 0; i < fPorts.size(); ++i) {
        const TComPortConfig& port = fPorts[i];
        config->WriteInteger(kSerialPart, port.Port, u"BaudRate"_s, port.BaudRate);
        config->WriteInteger(kSerialPart, port.Port, u"ByteSize"_s, port.ByteSize);
        config->WriteString(kSerialPart, port.Port, u"Parity"_s, QString(port.Parity));
        config->WriteString(kSerialPart, port.Port, u"StopBits"_s, StopBitsText(port.StopBits));
        config->WriteInteger(kSerialPart, port.Port, u"RxBuffer"_s, port.RxBuffer);
        config->WriteInteger(kSerialPart, port.Port, u"TxBuffer"_s, port.TxBuffer);
        // Only a changed pin is written, so a port the user never pinned gets no "Device" key.
        if (port.Pinned != fStoredPins[i]) {
            config->WriteString(kSerialPart, port.Port, u"Device"_s, port.Pinned);
            // The new pin becomes the stored one, so a second save without further edits does not
            // write it again. Clearing a pin counts as a change and writes the empty text.
            fStoredPins[i] = port.Pinned;
        }
    }
    config->WriteOnOff(kSerialPart, kOptionsSection, u"ShowAllPorts"_s, fShowAllPorts->isChecked());
}

void RegisterSerialPortsConfigPage(IFactory* iFactory)
{
    if (iFactory)
        iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TSerialPortsConfigPageForm>().get(), 70);
}
