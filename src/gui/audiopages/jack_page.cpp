/*
 * Shows and edits the stored settings of each listed JACK driver, with a small dialog for picking
 * its channel pairs. The page constructor copies the configuration into fDevices, one record per
 * combo box entry, and DeviceSelected shows the record that Selected returns. Edits go from the
 * widgets' signals into that record, and SaveSettings writes the records back without reading the
 * widgets. fLoading is raised while DeviceSelected fills the widgets, so shown values are not
 * taken for edits. FetchDetails gets channel names and buffer limits when the info text or the
 * dialog first needs them.
 */
#include "gui/audiopages/jack_page.h"

#include "audio/module/bass_audio_module.h"  // InstanceSystemSampleRate
#include "classes/model/instance_data.h"
#include "gui/audiopages/audio_driver_pages.h"
#include "gui/paint/peakmeter.h"
#include "platform/audio/engine/audio_toolbox.h"  // ParseChannelGroups

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Searches the library list for the entry named exactly "JACK". The result is empty when there is
// none, and the version line of the info text then ends without a number.
QString JackLibraryVersionText()
{
    for (const TAudioLibraryVersion& library : GetAudioLibraryVersions())
        if (library.Library == u"JACK"_s)
            return library.Version;
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TEditChannelGroupsForm::TEditChannelGroupsForm(QWidget* iOwner, const QStringList& iChannelNames,
                                               const QString& iGroups)
    : QDialog(iOwner), fGroups(iGroups), fChannelNames(iChannelNames)
{
    setObjectName(u"EditChannelGroupsForm"_s);
    setWindowTitle(TranslateText("Select Channels"));
    resize(360, 320);
    auto* layout = new QVBoxLayout(this);
    fChannels = new QListWidget(this);
    fChannels->setObjectName(u"clbChannels"_s);
    // Names are taken two at a time and an odd last channel gets no entry: five names give two
    // pairs, 0 + 1 and 2 + 3 counted from zero. Item k therefore stands for channels 2k and 2k +
    // 1, which the check marks below and GetGroups both rely on.
    const int pairs = int(fChannelNames.size()) / 2;
    for (int k = 0; k < pairs; ++k) {
        auto* item = new QListWidgetItem(u"%1 + %2"_s.arg(fChannelNames[2 * k], fChannelNames[2 * k + 1]), fChannels);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    layout->addWidget(fChannels);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(u"Buttons"_s);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Blank text means that every pair is used, so all boxes start checked. With any other text
    // they start unchecked and the parsed groups tick their own pair.
    std::vector<bool> checked(std::size_t(pairs), fGroups.trimmed().isEmpty());
    if (!fGroups.trimmed().isEmpty()) {
        bool valid = true;
        QList<QList<int>> groups;
        try {
            sendalon::audio::ParseChannelGroups(fGroups, groups);
        } catch (const std::exception&) {
            // Text that cannot be parsed must not stop the dialog from opening. The flag also
            // makes the loop below skip groups that were stored before the exception.
            valid = false;
        }
        for (const QList<int>& group : std::as_const(groups)) {
            if (!valid)
                break;
            // Only stereo pairs of a listed pair can be shown; anything else shows nothing
            // checked rather than a choice the text does not hold.
            if (group.size() != 2 || group[0] % 2 != 0 || group[1] != group[0] + 1 || group[0] / 2 >= pairs) {
                valid = false;
                break;
            }
            // The parsed numbers count from zero while the text counts from one. "1,2;5,6" gives
            // the groups 0,1 and 4,5, which tick items 0 and 2.
            checked[std::size_t(group[0] / 2)] = true;
        }
        // Takes back the ticks of pairs that came before a group the list cannot show, so the text
        // is shown either completely or not at all.
        if (!valid)
            std::fill(checked.begin(), checked.end(), false);
    }
    for (int k = 0; k < pairs; ++k)
        fChannels->item(k)->setCheckState(checked[std::size_t(k)] ? Qt::Checked : Qt::Unchecked);
}

// Turns the check marks back into the text form, with channels counted from one. With four pairs,
// ticking items 0 and 2 gives "1,2;5,6", ticking all gives empty text and ticking none gives "-".
QString TEditChannelGroupsForm::GetGroups() const
{
    QStringList groups;
    int count = 0;
    for (int k = 0; k < fChannels->count(); ++k)
        if (fChannels->item(k)->checkState() == Qt::Checked) {
            ++count;
            groups << u"%1,%2"_s.arg(2 * k + 1).arg(2 * k + 2);
        }
    // This test has to come before the one for zero. A list without any pairs has both counts at 0
    // and so yields the empty text for "all pairs" instead of "-".
    if (count == fChannels->count())
        return {};
    // An empty result already stands for all pairs, so "nothing chosen" needs a mark of its own.
    if (count == 0)
        return u"-"_s;
    return groups.join(u';');
}

// ---------------------------------------------------------------------------------------------

void TBassASIOConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBassASIOConfigPageForm")
        .Description("JACK")
        .Add<ConfigPathAttribute>(u"Audio Settings\\JACK"_s)
        .Add<RuntimeConfigPageAttribute>();
}

// Builds the widgets first, then loads the devices, then connects the signals. Filling the combo
// box makes its first entry current, and because nothing is connected yet this does not run
// DeviceSelected on a half-built page. The call at the end shows the first device, or the empty
// state when there is none.
TBassASIOConfigPageForm::TBassASIOConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                 TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"BassASIOConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    auto* box = new QGroupBox(TranslateText("JACK Servers"), MainPanel());
    box->setObjectName(u"gbDevice"_s);
    auto* form = new QFormLayout(box);

    auto* deviceRow = new QHBoxLayout();
    fCombo = new QComboBox(box);
    fCombo->setObjectName(u"cbDevice"_s);
    fInfoButton = new QPushButton(TranslateText("Info..."), box);
    fInfoButton->setObjectName(u"btnInfo"_s);
    fConfigButton = new QPushButton(TranslateText("Config..."), box);
    fConfigButton->setObjectName(u"btnConfig"_s);
    deviceRow->addWidget(fCombo, 1);
    deviceRow->addWidget(fInfoButton);
    deviceRow->addWidget(fConfigButton);
    form->addRow(TranslateText("Device:"), deviceRow);
    // A JACK server has no control panel of its driver: its rate and period are set where the
    // server is started.
    const QString noPanel
        = TranslateText("A JACK server has no driver control panel: its sample rate and period are set where the "
                        "server is started.");
    fConfigButton->setToolTip(noPanel);
    auto* noPanelLabel = new QLabel(noPanel, box);
    noPanelLabel->setObjectName(u"lblConfig"_s);
    noPanelLabel->setWordWrap(true);
    form->addRow(noPanelLabel);

    fIgnoredText = new QLabel(TranslateText("The device is currently being ignored. In order to use this device, "
                                            "uncheck \"Ignore this device\" in the options list below, then "
                                            "restart the software."),
                              box);
    fIgnoredText->setObjectName(u"lblIgnored"_s);
    fIgnoredText->setWordWrap(true);
    form->addRow(fIgnoredText);

    fSampleRate = new QLineEdit(box);
    fSampleRate->setObjectName(u"edSampleRate"_s);
    form->addRow(TranslateText("Sample rate (Hz):"), fSampleRate);
    // The value 0 stands for the default size. A stored size outside the range is shown limited to
    // it, but the record keeps the stored number until the user changes the field: 40000 appears
    // as 32767 and is still saved as 40000.
    fBufferSize = CreateSpinBox(box, u"seBufferSize"_s, 0, 32767, 32, TranslateText("samples (0=default)"));
    form->addRow(TranslateText("Buffer size:"), fBufferSize);
    fServerText = new QLabel(box);
    fServerText->setObjectName(u"lblServer"_s);
    fServerText->setWordWrap(true);
    form->addRow(fServerText);

    // Item k is the option with ordinal k, so the enumeration values serve directly as item
    // indexes here and in the itemChanged handler.
    fOptions = CreateOptionCheckList(box, EnumCaptions<TBassASIODeviceOption>(), u"clbOptions"_s);
    // JACK's ports carry float samples, and the server calls every client on its own thread.
    MarkUnsupported(fOptions, int(badoSampleFloat), TranslateText("JACK ports always carry floating point samples"));
    MarkUnsupported(fOptions, int(badoSeparateThread),
                    TranslateText("the JACK server runs the processing on its own thread"));
    form->addRow(fOptions);

    // Builds one row of edit field and "..." button and hands both widgets back through the
    // reference parameters, so the output and input rows differ only in name and members. The
    // placeholder shows when the field is empty, which is exactly the text that stands for all
    // pairs.
    auto groupRow = [&](const QString& iName, QLineEdit*& oEdit, QPushButton*& oButton) {
        auto* row = new QHBoxLayout();
        oEdit = new QLineEdit(box);
        oEdit->setObjectName(u"ed"_s + iName);
        oEdit->setPlaceholderText(TranslateText("(all available stereo pairs)"));
        oButton = new QPushButton(u"..."_s, box);
        oButton->setObjectName(u"btn"_s + iName);
        row->addWidget(oEdit, 1);
        row->addWidget(oButton);
        return row;
    };
    form->addRow(TranslateText("Output channels:"),
                 groupRow(u"OutputChannelGroups"_s, fOutputGroups, fOutputGroupsButton));
    form->addRow(TranslateText("Input channels:"), groupRow(u"InputChannelGroups"_s, fInputGroups, fInputGroupsButton));

    fMeterGrid = new QWidget(box);
    fMeterGrid->setObjectName(u"pnlMeters"_s);
    auto* grid = new QGridLayout(fMeterGrid);
    grid->setContentsMargins(0, 0, 0, 0);
    // Both meters start without a level source. DeviceSelected gives them one for the chosen
    // device and hides the whole grid when neither direction has any.
    fInputMeter = new TPeakmeter(fMeterGrid, nullptr, TPeakmeterSettings {});
    fInputMeter->setObjectName(u"InputMeter"_s);
    fOutputMeter = new TPeakmeter(fMeterGrid, nullptr, TPeakmeterSettings {});
    fOutputMeter->setObjectName(u"OutputMeter"_s);
    for (TPeakmeter* meter : {fInputMeter, fOutputMeter}) {
        meter->SetOrientation(poHorizontal);
        meter->setMinimumHeight(16);
    }
    grid->addWidget(new QLabel(TranslateText("In"), fMeterGrid), 0, 0);
    grid->addWidget(fInputMeter, 0, 1);
    grid->addWidget(new QLabel(TranslateText("Out"), fMeterGrid), 1, 0);
    grid->addWidget(fOutputMeter, 1, 1);
    grid->setColumnStretch(1, 1);
    form->addRow(fMeterGrid);
    layout->addWidget(box);
    layout->addStretch(1);

    // This state is taken once and kept for the life of the page. DeviceSelected compares against
    // it, while FetchDetails asks the server again.
    fServer = QueryJackServerState();
    // The page also works without an instance or configuration: the records then get the defaults
    // below, and SaveSettings writes nothing.
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    const int systemRate = InstanceSystemSampleRate(Instance());
    for (const TAudioDriverDevice& device : ListJackDrivers(Instance(), fServer)) {
        TASIODeviceSettings settings;
        settings.DeviceIndex = device.Index;
        settings.DeviceName = device.Name;
        settings.DeviceDriver = device.EngineID;
        settings.SectionName = device.Section;
        settings.OutputChannels = device.Channels;
        settings.InputChannels = int(device.InputChannelNames.size());
        // A device without a stored rate gets the system rate. SaveSettings writes every key, so
        // saving turns such a default into a stored value.
        settings.Samplerate
            = config ? config->ReadInteger(BASS_CONFIG_PART, device.Section, u"Samplerate"_s, systemRate) : systemRate;
        settings.BufferSize = config ? config->ReadInteger(BASS_CONFIG_PART, device.Section, u"BufferSize"_s, 0) : 0;
        // A missing key counts as "ignore", so a newly found driver stays ignored until the user
        // unticks the option and saves.
        if (!config || config->ReadOnOff(BASS_CONFIG_PART, device.Section, u"IgnoreDevice"_s, true))
            settings.Options.Include(badoIgnoreDevice);
        // This option and the next one are disabled in the list. They are loaded so that
        // SaveSettings can write the same values back.
        if (!config || config->ReadOnOff(BASS_CONFIG_PART, device.Section, u"SampleFloat"_s, true))
            settings.Options.Include(badoSampleFloat);
        if (config && config->ReadOnOff(BASS_CONFIG_PART, device.Section, u"SeparateThread"_s, false))
            settings.Options.Include(badoSeparateThread);
        if (config) {
            settings.OutputChannelGroups
                = config->ReadString(BASS_CONFIG_PART, device.Section, u"OutputChannelGroups"_s, {});
            settings.InputChannelGroups
                = config->ReadString(BASS_CONFIG_PART, device.Section, u"InputChannelGroups"_s, {});
        }
        // The record and the combo box entry are added together, which keeps their indexes equal.
        // Selected depends on this, so the combo box must not be sorted or filtered on its own.
        fDevices.push_back(settings);
        fCombo->addItem(u"%1 (%2)"_s.arg(device.Name, device.EngineID));
    }

    connect(fCombo, &QComboBox::currentIndexChanged, this, [this] { DeviceSelected(); });
    // textEdited comes from typing and not from setText. Text that is not a number leaves the
    // record alone: replacing 44100 with "abc" in one step keeps 44100.
    connect(fSampleRate, &QLineEdit::textEdited, this, [this](const QString& iText) {
        if (TASIODeviceSettings* settings = Selected(); settings && !fLoading)
            settings->Samplerate = ParsedIntegerOr(iText, settings->Samplerate);
    });
    // valueChanged is also sent for setValue, so fLoading has to be checked here. The field is
    // disabled while it shows the running server's period, and that number must not replace the
    // stored buffer size.
    connect(fBufferSize, &QSpinBox::valueChanged, this, [this](int iValue) {
        if (TASIODeviceSettings* settings = Selected(); settings && !fLoading && fBufferSize->isEnabled())
            settings->BufferSize = iValue;
    });
    // itemChanged is also sent when the program sets the check marks. Without the fLoading test,
    // filling the list for a newly selected device would be handled as a user's change.
    connect(fOptions, &QListWidget::itemChanged, this, [this] {
        TASIODeviceSettings* settings = Selected();
        if (!settings || fLoading)
            return;
        // Only "Ignore this device" can change; the others keep what was stored.
        if (fOptions->item(int(badoIgnoreDevice))->checkState() == Qt::Checked)
            settings->Options.Include(badoIgnoreDevice);
        else
            settings->Options.Exclude(badoIgnoreDevice);
    });
    // No fLoading test is needed for the two channel fields, because DeviceSelected fills them
    // with setText, which does not send textEdited. The text is stored as typed, without being
    // parsed.
    connect(fOutputGroups, &QLineEdit::textEdited, this, [this](const QString& iText) {
        if (TASIODeviceSettings* settings = Selected())
            settings->OutputChannelGroups = iText;
    });
    connect(fInputGroups, &QLineEdit::textEdited, this, [this](const QString& iText) {
        if (TASIODeviceSettings* settings = Selected())
            settings->InputChannelGroups = iText;
    });
    connect(fOutputGroupsButton, &QPushButton::clicked, this, [this] { EditGroups(false); });
    connect(fInputGroupsButton, &QPushButton::clicked, this, [this] { EditGroups(true); });
    connect(fInfoButton, &QPushButton::clicked, this, [this] {
        const QString text = InfoText();
        if (!text.isEmpty())
            QMessageBox::information(this, TranslateText("Info"), text);
    });
    DeviceSelected();
}

TBassASIOConfigPageForm::~TBassASIOConfigPageForm() = default;

// Returns null when the combo box is empty, since its index is then -1. The pointer leads into
// fDevices and stays valid as long as that vector is not resized, which the methods here do not do
// after construction.
TASIODeviceSettings* TBassASIOConfigPageForm::Selected()
{
    const int index = fCombo->currentIndex();
    return index >= 0 && index < int(fDevices.size()) ? &fDevices[std::size_t(index)] : nullptr;
}

// Brings all widgets in line with the selected record and the state of its driver. It runs at the
// end of construction and on each change of the combo box, and it must lower fLoading on both ways
// out, or later edits would be dropped.
void TBassASIOConfigPageForm::DeviceSelected()
{
    TASIODeviceSettings* settings = Selected();
    const bool selected = settings != nullptr;
    for (QWidget* widget : {static_cast<QWidget*>(fInfoButton), static_cast<QWidget*>(fOptions),
                            static_cast<QWidget*>(fOutputGroups), static_cast<QWidget*>(fInputGroups),
                            static_cast<QWidget*>(fOutputGroupsButton), static_cast<QWidget*>(fInputGroupsButton)})
        widget->setEnabled(selected);
    fConfigButton->setEnabled(false);
    fLoading = true;
    if (!selected) {
        fSampleRate->setEnabled(false);
        fBufferSize->setEnabled(false);
        fSampleRate->clear();
        fIgnoredText->hide();
        fServerText->hide();
        fMeterGrid->hide();
        fLoading = false;
        return;
    }
    // The notice follows what the audio layer reports, not the check box. Unticking "Ignore this
    // device" therefore does not hide it at once, which fits its advice to restart.
    fIgnoredText->setVisible(
        !IsAudioDriverDeviceInUse(Instance(), TAudioDriverFamily::JACK, settings->DeviceIndex, false));
    SetCheckListBits(fOptions, settings->Options.Bits());
    fOutputGroups->setText(settings->OutputChannelGroups);
    fInputGroups->setText(settings->InputChannelGroups);
    // The server's own rate and period while it runs; the stored values wait for a server that
    // is started without them.
    const bool serverRuns = fServer.Running && settings->DeviceDriver == u"jack:"_s + fServer.Server;
    // Only the driver that belongs to the running server is locked. With 44100 stored and the
    // server at 48000, the field shows 48000, but the record keeps 44100 and that is what gets
    // saved.
    fSampleRate->setEnabled(!serverRuns);
    fBufferSize->setEnabled(!serverRuns);
    fServerText->setVisible(serverRuns);
    if (serverRuns) {
        fSampleRate->setText(QString::number(fServer.SampleRate));
        fBufferSize->setValue(fServer.BufferFrames);
        fServerText->setText(
            FormatPercentS(TranslateText("The JACK server runs at %s Hz with %s samples per "
                                         "period: these are its own and cannot be changed while "
                                         "it runs."),
                           {QString::number(fServer.SampleRate), QString::number(fServer.BufferFrames)}));
    } else {
        fSampleRate->setText(QString::number(settings->Samplerate));
        fBufferSize->setValue(settings->BufferSize);
    }
    fLoading = false;
    Ref<ILevelInfo> output
        = GetAudioDriverLevelInfo(Instance(), TAudioDriverFamily::JACK, settings->DeviceIndex, false);
    Ref<ILevelInfo> input = GetAudioDriverLevelInfo(Instance(), TAudioDriverFamily::JACK, settings->DeviceIndex, true);
    // The meters are set even when there is no level, so that they do not go on showing the device
    // selected before.
    SetMeterLevelInfo(fOutputMeter, output);
    SetMeterLevelInfo(fInputMeter, input);
    fMeterGrid->setVisible(output || input);
}

// Fills in what the constructor left out, once per device. InfoRetrieved is set whether or not the
// server answered, so later calls return at once and keep the first result for as long as the page
// exists.
void TBassASIOConfigPageForm::FetchDetails(TASIODeviceSettings& ioSettings)
{
    if (ioSettings.InfoRetrieved)
        return;
    // One question to the server: a driver need not be opened to be asked. A server that does
    // not answer leaves what the list knows (the driver's own channel names).
    const TJackServerState server = QueryJackServerState();
    for (const TAudioDriverDevice& device : ListJackDrivers(Instance(), server)) {
        if (device.Index != ioSettings.DeviceIndex)
            continue;
        ioSettings.OutputChannels = device.Channels;
        ioSettings.OutputChannelNames = device.ChannelNames;
        ioSettings.InputChannels = int(device.InputChannelNames.size());
        ioSettings.InputChannelNames = device.InputChannelNames;
    }
    // The server's period is the only buffer a client gets.
    const bool ours = server.Running && ioSettings.DeviceDriver == u"jack:"_s + server.Server;
    // Minimum, maximum and default are one number: a server period of 1024 makes all three 1024.
    // They are 0 when no server runs or the running one belongs to another driver.
    ioSettings.BufferMin = ioSettings.BufferMax = ioSettings.BufferDefault = ours ? server.BufferFrames : 0;
    ioSettings.Version = JackLibraryVersionText();
    ioSettings.InfoRetrieved = true;
}

// Empty text means that no device is selected, and the Info button then shows no message.
// FetchDetails has to run first because the buffer lengths and the version are set nowhere else.
QString TBassASIOConfigPageForm::InfoText()
{
    TASIODeviceSettings* settings = Selected();
    if (!settings)
        return {};
    FetchDetails(*settings);
    // The format is translated with its %s still in place and the value is put in afterwards, so
    // one translation serves every value.
    auto line
        = [](const char* iFormat, const QString& iValue) { return FormatPercentS(TranslateText(iFormat), {iValue}); };
    QStringList lines;
    lines << line("Device name: %s", settings->DeviceName);
    lines << line("Driver: %s", settings->DeviceDriver);
    lines << line("Outputs: %s", QString::number(settings->OutputChannels));
    lines << line("Inputs: %s", QString::number(settings->InputChannels));
    lines << line("Minimum buffer length: %s samples", QString::number(settings->BufferMin));
    lines << line("Maximum buffer length: %s samples", QString::number(settings->BufferMax));
    lines << line("Default buffer length: %s samples", QString::number(settings->BufferDefault));
    lines << QString();
    lines << line("JACK Version %s", settings->Version);
    return lines.join(u'\n');
}

void TBassASIOConfigPageForm::EditGroups(bool iInput)
{
    TASIODeviceSettings* settings = Selected();
    if (!settings)
        return;
    // The constructor stores the channel counts but not the names. Without this call the dialog
    // could open with an empty list.
    FetchDetails(*settings);
    TEditChannelGroupsForm dialog(this, iInput ? settings->InputChannelNames : settings->OutputChannelNames,
                                  iInput ? settings->InputChannelGroups : settings->OutputChannelGroups);
    // When fRunDialog is set it takes the place of the modal exec and its result decides whether
    // the choice is accepted.
    const bool confirmed = fRunDialog ? fRunDialog(dialog) : dialog.exec() == QDialog::Accepted;
    // Cancelling leaves the text as it was, including text that the check list could not show.
    if (!confirmed)
        return;
    const QString groups = dialog.GetGroups();
    // The record and the field are both written, because setText does not trigger the textEdited
    // handler that would otherwise update the record.
    if (iInput) {
        settings->InputChannelGroups = groups;
        fInputGroups->setText(groups);
    } else {
        settings->OutputChannelGroups = groups;
        fOutputGroups->setText(groups);
    }
}

// Writes the records of all devices, not just the selected one, each to its own section. What was
// typed for one device is thus kept after switching to another.
void TBassASIOConfigPageForm::SaveSettings()
{
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    for (const TASIODeviceSettings& settings : fDevices) {
        const QString& section = settings.SectionName;
        config->WriteInteger(BASS_CONFIG_PART, section, u"Samplerate"_s, settings.Samplerate);
        config->WriteInteger(BASS_CONFIG_PART, section, u"BufferSize"_s, settings.BufferSize);
        config->WriteOnOff(BASS_CONFIG_PART, section, u"IgnoreDevice"_s, settings.Options.Contains(badoIgnoreDevice));
        config->WriteOnOff(BASS_CONFIG_PART, section, u"SampleFloat"_s, settings.Options.Contains(badoSampleFloat));
        config->WriteOnOff(BASS_CONFIG_PART, section, u"SeparateThread"_s,
                           settings.Options.Contains(badoSeparateThread));
        config->WriteString(BASS_CONFIG_PART, section, u"OutputChannelGroups"_s, settings.OutputChannelGroups);
        config->WriteString(BASS_CONFIG_PART, section, u"InputChannelGroups"_s, settings.InputChannelGroups);
    }
}
