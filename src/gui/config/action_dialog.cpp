/*
 * Edits the settings common to all actions on a single "Options" tab. The constructor only builds
 * the widgets; DoLoad copies the action's values into them and DoSave writes them back, each after
 * the base class has done its part. The retry fields are the exception: they are linked to their
 * fields by name, and neither method here touches them. Without an action both methods stop after
 * the base class's part. RegisterActionConfigDialog makes the dialog known to the factory.
 */
#include "gui/config/action_dialog.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "gui/toolbox/gui_tools.h"
#include "tools/actions/action.h"

#include <QtCore/QTime>
#include <QtGui/QIntValidator>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Row i of the options list stands for element i of this array. The constructor adds the rows in
// this order, and DoLoad and DoSave index the array by row, so no row may be added, sorted or
// removed on its own.
constexpr SendalonTypes::TActionOption kActionOptions[] = {
    SendalonTypes::aoUseVariables, SendalonTypes::aoConfirmationDialog, SendalonTypes::aoIgnoreErrors};

// Translates the pattern before putting the value in, so the translation is looked up by the fixed
// text and not by a text that changes with each caption or number.
QString Format(const char* iFormat, const QString& iValue)
{
    return TranslateText(iFormat).replace(u"%s"_s, iValue).replace(u"%d"_s, iValue);
}

}  // namespace

void TBaseActionConfigForm::DeclareClass(TClassDecl& c)
{
    // The dialog is matched by a test on the object, whether it implements IAction, and not by a
    // list of action classes.
    c.ID("TBaseActionConfigForm").Description("Configure Action").Add<SupportsObjectAttribute>(&ObjectImplements<IAction>);
}

TBaseActionConfigForm::TBaseActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                             IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    auto* mainLayout = new QVBoxLayout(MainPanel());
    fTabs = new QTabWidget(MainPanel());
    fTabs->setObjectName(u"pcMain"_s);
    mainLayout->addWidget(fTabs);
    auto* options = new QWidget(fTabs);
    options->setObjectName(u"tsOptions"_s);
    fTabs->addTab(options, TranslateText("Options"));
    auto* layout = new QVBoxLayout(options);

    auto* optionsGroup = new QGroupBox(TranslateText("Options"), options);
    optionsGroup->setObjectName(u"gbOptions"_s);
    fOptions = new QListWidget(optionsGroup);
    fOptions->setObjectName(u"clbOptions"_s);
    // An item created with the list as its parent adds itself to it, so the array's order becomes
    // the row order.
    for (SendalonTypes::TActionOption option : kActionOptions) {
        auto* entry = new QListWidgetItem(TEnum<SendalonTypes::TActionOption>::ToCaption(option), fOptions);
        entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
        entry->setCheckState(Qt::Unchecked);
    }
    fOptions->setMaximumHeight(70);
    (new QVBoxLayout(optionsGroup))->addWidget(fOptions);
    layout->addWidget(optionsGroup);

    auto* clockGroup = new QGroupBox(TranslateText("Time Adjustment"), options);
    clockGroup->setObjectName(u"gbInternalClock"_s);
    auto* clockLayout = new QVBoxLayout(clockGroup);
    clockLayout->addWidget(new QLabel(TranslateText("While executing the action, adjust the internal clock by"), clockGroup));
    auto* clockRow = new QHBoxLayout();
    fTimeOffset = new QTimeEdit(clockGroup);
    fTimeOffset->setObjectName(u"dtkTimeOffset"_s);
    fTimeOffset->setDisplayFormat(u"HH:mm:ss"_s);
    fForward = new QRadioButton(TranslateText("forward"), clockGroup);
    fForward->setObjectName(u"rbTimeOffsetForward"_s);
    // Radio buttons with the same parent exclude each other in Qt, so with one checked from the
    // start there is always exactly one direction for DoSave to read.
    fForward->setChecked(true);
    fBackward = new QRadioButton(TranslateText("backward"), clockGroup);
    fBackward->setObjectName(u"rbTimeOffsetBackward"_s);
    clockRow->addWidget(fTimeOffset);
    clockRow->addWidget(fForward);
    clockRow->addWidget(fBackward);
    clockRow->addStretch(1);
    clockLayout->addLayout(clockRow);
    layout->addWidget(clockGroup);

    auto* playlistGroup = new QGroupBox(TranslateText("Affected Playlist"), options);
    playlistGroup->setObjectName(u"gbPlaylist"_s);
    // Stays empty here, because the number of playlists comes from the instance's configuration,
    // which DoLoad reads.
    fPlaylist = new QComboBox(playlistGroup);
    fPlaylist->setObjectName(u"cbPlaylist"_s);
    (new QVBoxLayout(playlistGroup))->addWidget(fPlaylist);
    layout->addWidget(playlistGroup);

    auto* titleGroup = new QGroupBox(TranslateText("Custom Title"), options);
    titleGroup->setObjectName(u"gbTitle"_s);
    fTitle = new QLineEdit(titleGroup);
    fTitle->setObjectName(u"edTitle"_s);
    (new QVBoxLayout(titleGroup))->addWidget(fTitle);
    layout->addWidget(titleGroup);

    auto* retryGroup = new QGroupBox(TranslateText("Retry on Failure"), options);
    retryGroup->setObjectName(u"gbRetry"_s);
    auto* retryLayout = new QFormLayout(retryGroup);
    fRetryCount = new QLineEdit(retryGroup);
    fRetryCount->setObjectName(u"edRetryCount"_s);
    // The validator limits typing to whole numbers from 0 to 1000000; the edit field owns it.
    fRetryCount->setValidator(new QIntValidator(0, 1000000, fRetryCount));
    LinkToField(fRetryCount, u"RetryCount"_s);
    fRetryDelay = new QLineEdit(retryGroup);
    fRetryDelay->setObjectName(u"edRetryDelay"_s);
    fRetryDelay->setValidator(new QIntValidator(0, 1000000, fRetryDelay));
    LinkToField(fRetryDelay, u"RetryDelay"_s);
    retryLayout->addRow(TranslateText("Number of attempts:"), fRetryCount);
    retryLayout->addRow(TranslateText("Delay between attemps:"), fRetryDelay);
    layout->addWidget(retryGroup);
    layout->addStretch(1);
}

IAction* TBaseActionConfigForm::Action() const
{
    return dynamic_cast<IAction*>(Object().get());
}

void TBaseActionConfigForm::DoLoad()
{
    TBaseConfigForm::DoLoad();
    IAction* action = Action();
    if (!action)
        return;
    // Each entry carries the playlist number it stands for (-1: the default playlist).
    fPlaylist->clear();
    fPlaylist->addItem(TranslateText("Default playlist"), -1);
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    // With an instance of another kind, or none, only the default entry is offered.
    const int count = instance ? instance->GetPlayoutConfig().PlaybackControlCount : 0;
    // Captions count from 1, the numbers behind them from 0. Two playlists give "Playlist 1"
    // carrying 0 and "Playlist 2" carrying 1, after the default's -1.
    for (int i = 1; i <= count; ++i)
        fPlaylist->addItem(Format("Playlist %d", QString::number(i)), i - 1);
    setWindowTitle(Format("Configure Action - %s", action->GetCaption()));
    fTitle->setText(action->GetTitle());
    const TActionOptions options = action->GetOptions();
    for (int i = 0; i < fOptions->count(); ++i)
        fOptions->item(i)->setCheckState(options.Contains(kActionOptions[i]) ? Qt::Checked : Qt::Unchecked);
    // The sign goes to the radio buttons and the size to the time field: -90 shows as 00:01:30
    // backward. Zero counts as forward. The remainder keeps the value within the one day the field
    // can show.
    const std::int32_t offset = action->GetTimeOffset();
    (offset < 0 ? fBackward : fForward)->setChecked(true);
    fTimeOffset->setTime(QTime(0, 0).addSecs(std::abs(offset) % 86400));
    const int playlist = action->GetPlaylist();
    // Looks for the number an entry carries, not its caption or position, since the default entry
    // shifts the positions by one.
    int index = fPlaylist->findData(playlist);
    if (index < 0) {
        // A playlist the station no longer has: kept, and shown as missing, unless the operator
        // picks another.
        fPlaylist->addItem(Format("Playlist %d (missing)", QString::number(playlist + 1)), playlist);
        // The entry just added is the last one. With two playlists and a stored 4, it reads
        // "Playlist 5 (missing)" and still carries 4, so DoSave writes 4 back.
        index = fPlaylist->count() - 1;
    }
    fPlaylist->setCurrentIndex(index);
}

void TBaseActionConfigForm::DoSave()
{
    TBaseConfigForm::DoSave();
    IAction* action = Action();
    if (!action)
        return;
    action->SetTitle(fTitle->text());
    // Built anew from the check marks, so clearing a mark is enough to take its option out.
    TActionOptions options;
    for (int i = 0; i < fOptions->count(); ++i)
        if (fOptions->item(i)->checkState() == Qt::Checked)
            options.Include(kActionOptions[i]);
    action->SetOptions(options);
    // Reverses the split made in DoLoad: 00:01:30 is 90 seconds after midnight and is stored as
    // -90 when backward is checked. A zero time gives 0 in either direction and loads as forward
    // next time.
    const int seconds = QTime(0, 0).secsTo(fTimeOffset->time());
    action->SetTimeOffset(fBackward->isChecked() ? -seconds : seconds);
    // With no entry current there is no number to read, and the action keeps its playlist.
    if (fPlaylist->currentIndex() >= 0)
        action->SetPlaylist(fPlaylist->currentData().toInt());
}

void RegisterActionConfigDialog(IFactory* iFactory)
{
    if (!iFactory)
        return;
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TBaseActionConfigForm>().get(),
                            kBaseActionConfigFormPriority);
}
