/*
 * Runs the modal device picker in a local event loop and tries the highlighted device while the
 * dialog is open. The base form owns the list, the test box and the loop, and decides when a test
 * begins or ends; the playback and record forms supply the StartTest and StopTest pair that it
 * calls. A new row, a click on the box or the first show can start a test, and the end of
 * ShowModal or a derived destructor stops it. List row 0 stands for no device, so row n belongs to
 * element n - 1 of the device array.
 */
#include "gui/audiorouting/select_audio_device.h"

#include "app/factory/factory.h"
#include "audio/core/audio_intf.h"
#include "audio/input/audio_device_list.h"
#include "audio/stream/stream_items.h"
#include "classes/enums/enum_conv.h"
#include "gui/dialogs/dialogs.h"
#include "gui/paint/peakmeter.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "gui/skins/gui_log.h"

#include <QtCore/QEventLoop>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The test box as the last picker left it, for both kinds.
bool gTestDevice = false;

}  // namespace

// The sorted array is filled once here and not refreshed, so list rows and array positions stay
// aligned for the life of the form.
TBaseSelectAudioDeviceForm::TBaseSelectAudioDeviceForm(QWidget* iOwner, const QStringList& iBlockClasses,
                                                       const QString& iSelectedDeviceID, IAudioDeviceList* iDevices,
                                                       IInstanceData* iInstance)
    : TBaseInstanceForm(iOwner, iInstance, nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      fDeviceArray(SortedAudioDevices(iDevices, iBlockClasses)),
      fSelectedDeviceID(iSelectedDeviceID)
{
    setObjectName(u"SelectAudioDeviceForm"_s);
    setWindowTitle(TranslateText("Select Audio Device"));
    auto* layout = new QVBoxLayout(this);
    fList = new QListWidget(this);
    fList->setObjectName(u"lbDevice"_s);
    layout->addWidget(fList, 1);
    fTest = new QCheckBox(TranslateText("Test selected device"), this);
    fTest->setObjectName(u"cbTest"_s);
    fTest->setChecked(gTestDevice);
    layout->addWidget(fTest);
    fExtra = new QWidget(this);
    auto* extra = new QVBoxLayout(fExtra);
    extra->setContentsMargins(0, 0, 0, 0);
    fExtra->hide();
    layout->addWidget(fExtra);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    fSelect = new QPushButton(TranslateText("Select"), this);
    fSelect->setObjectName(u"btnSelect"_s);
    fSelect->setDefault(true);
    fCancel = new QPushButton(TranslateText("Cancel"), this);
    fCancel->setObjectName(u"btnCancel"_s);
    buttons->addWidget(fSelect);
    buttons->addWidget(fCancel);
    layout->addLayout(buttons);
    resize(420, 360);

    // This entry has to come first, because SelectedDevice subtracts one for it: three devices
    // give rows 0 to 3.
    fList->addItem(TranslateText("Not set (use default)"));
    // Stays 0 when the wanted ID is empty or matches nothing. If the devices at positions 1 and 4
    // both carry the ID, it ends as 5.
    int selected = 0;
    for (std::size_t i = 0; i < fDeviceArray.size(); ++i) {
        fList->addItem(fDeviceArray[i]->GetDisplayName());
        // Several devices with the ID: the last one, as the list is read top down.
        if (!fSelectedDeviceID.isEmpty() && fDeviceArray[i]->GetID() == fSelectedDeviceID)
            selected = int(i) + 1;
    }
    // Set before the signal below is connected, so the initial selection starts no test;
    // RestorePosition does that at the first show.
    fList->setCurrentRow(selected);

    connect(fList, &QListWidget::currentRowChanged, this, [this](int) {
        GuiGuarded("Audio device picker", [this] {
            if (fTest->isChecked())
                RestartTest();
        });
    });
    connect(fList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { SelectClick(); });
    // Calls RestartTest whatever the new state is, since unticking must stop a running test. The
    // clicked signal reports the user's action only, not a setChecked from code.
    connect(fTest, &QCheckBox::clicked, this,
            [this](bool) { GuiGuarded("Audio device picker", [this] { RestartTest(); }); });
    connect(fSelect, &QPushButton::clicked, this, [this] { SelectClick(); });
    connect(fCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
}

TBaseSelectAudioDeviceForm::~TBaseSelectAudioDeviceForm()
{
    if (fLoop)
        fLoop->exit();
    // The box is a child widget, which ~QWidget deletes after this body has run, so it can still
    // be read here.
    gTestDevice = fTest->isChecked();
}

// The loop lives in this stack frame and fLoop points to it only while it runs; Finish and
// closeEvent end the wait through that pointer. The result starts as false, so only Select can
// turn it true.
bool TBaseSelectAudioDeviceForm::ShowModal()
{
    fResult = false;
    setWindowModality(Qt::ApplicationModal);
    show();
    QEventLoop loop;
    fLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    // Cleared before the loop goes out of scope; a later Finish then takes its hide branch instead
    // of using a dead pointer.
    fLoop = nullptr;
    hide();
    // The test ends with the dialog, not with the form's destruction later.
    GuiGuarded("Audio device picker", [this] { StopTest(); });
    return fResult;
}

QString TBaseSelectAudioDeviceForm::GetSelectedID() const
{
    IAudioDevice* device = SelectedDevice();
    return device ? device->GetID() : QString();
}

// Row -1 (nothing current) and row 0 both give null, and row 3 gives element 2. The pointer is
// borrowed: the array keeps the reference.
IAudioDevice* TBaseSelectAudioDeviceForm::SelectedDevice() const
{
    const int row = fList->currentRow();
    if (row < 1 || std::size_t(row) > fDeviceArray.size())
        return nullptr;
    return fDeviceArray[std::size_t(row) - 1].get();
}

void TBaseSelectAudioDeviceForm::StartTest(IAudioDevice*) { }

void TBaseSelectAudioDeviceForm::StopTest() { }

void TBaseSelectAudioDeviceForm::RestartTest()
{
    // Stopping comes before the check of the box, so a move to row 0 or an unticked box ends the
    // old test without starting another.
    StopTest();
    if (!fTest->isChecked())
        return;
    if (IAudioDevice* device = SelectedDevice())
        StartTest(device);
}

void TBaseSelectAudioDeviceForm::RestorePosition()
{
    TBaseInstanceForm::RestorePosition();
    if (fTest->isChecked() && SelectedDevice())
        StartTest(SelectedDevice());
}

void TBaseSelectAudioDeviceForm::SelectClick() { Finish(true); }

void TBaseSelectAudioDeviceForm::CancelClick() { Finish(false); }

// Records the answer first, then wakes ShowModal, which does the hiding. With no loop running
// there is nobody to wake, so the form hides itself.
void TBaseSelectAudioDeviceForm::Finish(bool iSelected)
{
    fResult = iSelected;
    if (fLoop)
        fLoop->exit();
    else
        hide();
}

void TBaseSelectAudioDeviceForm::keyPressEvent(QKeyEvent* iEvent)
{
    switch (iEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        SelectClick();
        return;
    case Qt::Key_Escape:
        CancelClick();
        return;
    default:
        TBaseInstanceForm::keyPressEvent(iEvent);
    }
}

void TBaseSelectAudioDeviceForm::closeEvent(QCloseEvent* iEvent)
{
    // The close box counts as Cancel. Select ends with a hide, not a close, so its result is not
    // overwritten here.
    TBaseInstanceForm::closeEvent(iEvent);
    fResult = false;
    if (fLoop)
        fLoop->exit();
}

// ---------------------------------------------------------------------------------------------

TSelectPlaybackDeviceForm::TSelectPlaybackDeviceForm(QWidget* iOwner, const QStringList& iBlockClasses,
                                                     const QString& iSelectedDeviceID, IAudioDeviceList* iDevices,
                                                     IInstanceData* iInstance)
    : TBaseSelectAudioDeviceForm(iOwner, iBlockClasses, iSelectedDeviceID, iDevices, iInstance)
{
    setObjectName(u"SelectPlaybackDeviceForm"_s);
    TestBox()->setText(TranslateText("Play test tone on selected device"));
    // Without a factory or an item fTestItem stays null; StartTest then returns early and the
    // dialog still serves for choosing.
    if (IFactory* factory = FactoryOf(iInstance)) {
        fTestItem = factory->CreateStreamPlaylistItem();
        if (fTestItem)
            fTestItem->SetURL(u"sine:1000"_s);
    }
}

TSelectPlaybackDeviceForm::~TSelectPlaybackDeviceForm()
{
    GuiGuarded("Audio device picker", [this] { StopTest(); });
}

void TSelectPlaybackDeviceForm::StartTest(IAudioDevice* iDevice)
{
    // RestorePosition calls StartTest directly, without the stop that RestartTest makes, so the
    // rule of one test at a time is kept here as well.
    StopTest();
    Ref<IPlaybackDevice> device = QueryRef<IPlaybackDevice>(iDevice);
    IFactory* factory = FactoryOf(Instance());
    if (!device || !fTestItem || !factory)
        return;
    Ref<IAudioSink> sink = device->Open();
    Ref<IAudioSource> source
        = factory->CreateNetworkStreamAudioSource(fTestItem.get(), fTestItem->GetURL(), 0, 0, 0, 0);
    if (!sink || !source)
        return;
    // The sink is attached before the start, so the source has its output from the first data on.
    source->Attach(sink.get());
    source->Start();
    // Stored only once Start has returned, so TestSource does not report a source that failed to
    // start.
    fTestSink = sink;
    fTestSource = source;
}

void TSelectPlaybackDeviceForm::StopTest()
{
    // Taken out of the member first, so a nested or repeated call finds no source and does not
    // stop it twice. The source is stopped and detached before the sink's reference is dropped,
    // the reverse of the order in StartTest.
    Ref<IAudioSource> source = std::move(fTestSource);
    fTestSource.reset();
    if (source) {
        source->Stop();
        source->Detach();
    }
    fTestSink.reset();
}

// ---------------------------------------------------------------------------------------------

TSelectRecordDeviceForm::TSelectRecordDeviceForm(QWidget* iOwner, const QStringList& iBlockClasses,
                                                 const QString& iSelectedDeviceID, IAudioDeviceList* iDevices,
                                                 IInstanceData* iInstance)
    : TBaseSelectAudioDeviceForm(iOwner, iBlockClasses, iSelectedDeviceID, iDevices, iInstance)
{
    setObjectName(u"SelectRecordDeviceForm"_s);
    TestBox()->setText(TranslateText("Show input level of selected device"));
    fPanel = new QWidget(ExtraPanel());
    fPanel->setObjectName(u"pnlPeakmeter"_s);
    fPanel->setMinimumHeight(18);
    ExtraPanel()->layout()->addWidget(fPanel);
    // The base creates this panel hidden; it is shown here because this picker has a control to
    // put in it.
    ExtraPanel()->show();
    auto* panel = new QVBoxLayout(fPanel);
    panel->setContentsMargins(0, 0, 0, 0);
    fPeakmeter = new TPeakmeter(fPanel, nullptr, TPeakmeterSettings {});
    fPeakmeter->setObjectName(u"Peakmeter"_s);
    fPeakmeter->SetOrientation(poHorizontal);
    panel->addWidget(fPeakmeter);
}

TSelectRecordDeviceForm::~TSelectRecordDeviceForm()
{
    GuiGuarded("Audio device picker", [this] { StopTest(); });
}

void TSelectRecordDeviceForm::StartTest(IAudioDevice* iDevice)
{
    StopTest();
    Ref<IRecordDevice> device = QueryRef<IRecordDevice>(iDevice);
    if (!device)
        return;
    // Set before the device is taken, so the catch below has to clear it again. Otherwise StopTest
    // would release a device that was never acquired.
    fLastTestDevice = device;
    try {
        device->AcquireDevice();
    } catch (...) {
        // Not taken: nothing to give back.
        fLastTestDevice.reset();
        fPeakmeter->SetLevelSource({});
        const QString text = FormatPercentS(TranslateText("Error opening record device %s: %s"),
                                            {device->GetID(), CurrentExceptionText()});
        GuiLogError(text);
        ShowErrorMessage(text);
        return;
    }
    Ref<ILevelInfo> level;
    // A failure here does not end the test: the device stays acquired and the meter gets an empty
    // list of levels.
    try {
        level = device->GetLevelInfo();
    } catch (...) {
        level.reset();
    }
    // The lambda holds its own reference to the level object, which therefore lives as long as the
    // meter uses this source. Clearing first means that a null level yields no values rather than
    // old ones.
    fPeakmeter->SetLevelSource([level](std::vector<float>& oLevels) {
        oLevels.clear();
        if (level)
            level->GetLevels(oLevels);
    });
}

void TSelectRecordDeviceForm::StopTest()
{
    // Moving the reference out pairs each successful acquire with one release: a second call, such
    // as the destructor's after ShowModal, returns at the null check.
    Ref<IRecordDevice> device = std::move(fLastTestDevice);
    fLastTestDevice.reset();
    if (!device)
        return;
    // The meter lets go of its source before the device is released, so it does not read levels
    // from a device already given back.
    fPeakmeter->SetLevelSource({});
    device->ReleaseDevice();
}
