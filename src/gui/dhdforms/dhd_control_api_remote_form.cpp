/*
 * Builds the pages of a Qt settings dialog over one configuration record and keeps controls and
 * record in step. DoLoad copies the remote's settings into the record and fills the controls from
 * it, and DoSave hands the record back. In between, edits of fader counts, players, voice-tracking
 * channels and global states go into the record as they happen, while address, token and cartwall
 * fields are read only in DoSave. The counter fShowing is raised while controls are filled, so
 * that the change signals this causes store nothing. Retrieving fader counts, choosing a channel
 * and picking a logic all go through LoadCoreData, which keeps the fetched document in fCoreData.
 */
#include "gui/dhdforms/dhd_control_api_remote_form.h"

#include "app/http/http_client.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "gui/dhdforms/dhd_action_forms.h"
#include "gui/dhdforms/dhd_form_tools.h"
#include "gui/dhdforms/dhd_form_widgets.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/select_single_item.h"

#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <functional>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;
using namespace dhdforms;

namespace {

// Both ends of the range count, hence the + 1. Grid rows and FaderCount entries start at 0, so
// entry i belongs to mixer MIN_DHD_MIXER + i.
constexpr int kApiMixerCount = MAX_DHD_MIXER - MIN_DHD_MIXER + 1;
// The core data's read timeout unless the station sets its own.
constexpr int kCoreDataTimeoutMs = 10000;

// The mixer, fader channel and fader edits of an assignment group and its "Select Fader
// Channel..." button below them; the fixed fader, as the voice-tracking page offers it, comes
// after an "or" row.
struct TFaderAssignment {
    QLineEdit* Mixer;
    QLineEdit* FaderChannel;
    QLineEdit* Fader;
    QPushButton* Select;
};

// Only builds the controls; storing their text is left to the caller, through
// ConnectFaderAssignment or in DoSave. iPrefix keeps the object names of the three uses apart:
// "VT" gives edVTMixer and btnVTSelectFaderChannel.
TFaderAssignment FaderAssignment(QGroupBox* iGroup, const QString& iPrefix, bool iFixedFader)
{
    // Returns the bytes by value. The constData() pointers taken from them below last until the
    // end of the full expression, which is long enough because NumberEdit copies the name into a
    // QString.
    auto name = [&iPrefix](const char* iKind, const char* iWhat) {
        return (QString::fromLatin1(iKind) + iPrefix + QString::fromLatin1(iWhat)).toLatin1();
    };
    auto* layout = new QVBoxLayout(iGroup);
    auto* form = new QFormLayout();
    layout->addLayout(form);
    // The last argument limits the digits typed, not the value. A one-digit mixer above
    // MAX_DHD_MIXER can still be entered and is turned into 0 by NumberOf when it is stored.
    TFaderAssignment edits{dhdforms::NumberEdit(iGroup, name("ed", "Mixer").constData(), 1),
                           dhdforms::NumberEdit(iGroup, name("ed", "FaderChannel").constData(), 3),
                           dhdforms::NumberEdit(iGroup, name("ed", "Fader").constData(), 2), nullptr};
    form->addRow(TranslateText("Mixer:"), edits.Mixer);
    form->addRow(TranslateText("Fader channel number:"), edits.FaderChannel);
    if (iFixedFader) {
        form->addRow(new QLabel(TranslateText("or"), iGroup));
        form->addRow(TranslateText("Fixed fader number:"), edits.Fader);
    } else
        form->addRow(TranslateText("or fader number:"), edits.Fader);
    edits.Select = new QPushButton(TranslateText("Select Fader Channel..."), iGroup);
    edits.Select->setObjectName(QString::fromLatin1(name("btn", "SelectFaderChannel")));
    auto* row = new QHBoxLayout();
    row->addWidget(edits.Select);
    row->addStretch(1);
    layout->addLayout(row);
    return edits;
}

// Stores the three edits into the mixer, fader channel and fader of the record iConfig() returns
// (none while the dialog fills its controls).
template <class GetConfig>
void ConnectFaderAssignment(QObject* iContext, const TFaderAssignment& iEdits, GetConfig iConfig)
{
    using C = std::remove_pointer_t<decltype(iConfig())>;
    // Pairs an edit with a member pointer into C, the record type deduced from what iConfig
    // returns. Player and voice-tracking records can share this code because both have 32-bit
    // members called Mixer, FaderChannel and Fader.
    struct TField {
        QLineEdit* Edit;
        std::int32_t C::*Member;
        int Max;
    };
    const TField fields[] = {{iEdits.Mixer, &C::Mixer, MAX_DHD_MIXER},
                             {iEdits.FaderChannel, &C::FaderChannel, MAX_DHD_CHANNEL},
                             {iEdits.Fader, &C::Fader, MAX_DHD_FADER}};
    // The handlers run long after this function has returned, so the getter, member pointer and
    // limit are captured by value; references to iEdits or fields would dangle.
    for (const TField& field : fields)
        QObject::connect(field.Edit, &QLineEdit::textChanged, iContext,
                         [iConfig, member = field.Member, max = field.Max](const QString& iText) {
                             // The record is looked up at every change instead of once at connect
                             // time, so the number goes to whichever player or channel is selected
                             // at that moment.
                             if (C* c = iConfig())
                                 c->*member = dhdforms::NumberOf(iText, max);
                         });
}

// The number of a member name that is a decimal integer; false for any other name.
bool ApiMemberNumber(const QString& iName, int& oNumber)
{
    // The conversion is decimal and accepts a sign: "12" gives 12, "-1" gives -1 and "0x10" fails.
    // A caller that uses the number as an index must therefore check its range as well.
    bool ok = false;
    oNumber = iName.toInt(&ok);
    return ok;
}

// Accepts an empty parent and returns an empty reference when the member is not found, so calls
// can be nested to walk down a path and only the final result needs a check.
Ref<IPersistentObject> ApiObject(const Ref<IPersistentObject>& iParent, const QString& iName)
{
    Ref<IPersistentObject> child;
    return iParent && iParent->FindObject(iName, child) ? child : Ref<IPersistentObject>();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The dialog

void TDHDControlAPIRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TDHDControlAPIRemoteConfigForm")
        .Description("Configure DHD Remote Control")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IDHDControlAPIRemote>);
}

// The record is allocated before the pages are built because MakeCartwallPage and MakeLogicPage
// pass parts of it to their helpers. DoLoad later assigns into this same record and does not
// replace it, so its address stays the same for the life of the dialog.
TDHDControlAPIRemoteConfigForm::TDHDControlAPIRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                               IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager),
      fConfigData(std::make_unique<TDHDControlAPIRemoteConfigData>())
{
    setWindowTitle(TranslateText("Configure DHD Remote Control"));
    MakeGeneralPage();
    MakeCartwallPage();
    MakeVTPage();
    MakeLogicPage();
    UsePlayersPage();
    MakePlayerPanel();
    Pages()->setCurrentIndex(0);
    resize(640, 560);
}

// Defaulted here because the header only forward-declares IPersistentObject, while releasing the
// reference in fCoreData needs the complete type.
TDHDControlAPIRemoteConfigForm::~TDHDControlAPIRemoteConfigForm() = default;

std::function<void(QLineEdit*)> TDHDControlAPIRemoteConfigForm::LogicPicker()
{
    // The function holds a plain pointer to the dialog, so it must not be called once the dialog
    // is gone.
    return [this](QLineEdit* iEdit) { SelectLogic(iEdit); };
}

void TDHDControlAPIRemoteConfigForm::MakeGeneralPage()
{
    QWidget* page = AddPage("tsGeneral", "General");
    auto* layout = new QVBoxLayout(page);
    QGroupBox* core = Group(page, layout, "gbCoreCommunication", "Core Communication");
    auto* form = new QFormLayout(core);
    fURL = new QLineEdit(core);
    fURL->setObjectName(u"edURL"_s);
    fToken = new QLineEdit(core);
    fToken->setObjectName(u"edToken"_s);
    form->addRow(TranslateText("URL:"), fURL);
    form->addRow(TranslateText("Token:"), fToken);
    // Another console, or the same one under another address: its core data is fetched anew.
    connect(fURL, &QLineEdit::textChanged, this, [this] { fCoreData.reset(); });

    QGroupBox* faders = Group(page, layout, "gbFaderCount", "Number of Faders of Virtual Mixers");
    auto* fadersLayout = new QVBoxLayout(faders);
    fRetrieve = new QPushButton(TranslateText("Retrieve"), faders);
    fRetrieve->setObjectName(u"btnRetrieveFaderCount"_s);
    auto* row = new QHBoxLayout();
    row->addWidget(fRetrieve);
    row->addStretch(1);
    fadersLayout->addLayout(row);
    fFaderCounts = new TDHDLogicGrid(faders, "vstFaderCount", LogicPicker(), {u"Virtual Mixer"_s, u"Faders"_s},
                                     {TCellEditor::ceNone, TCellEditor::ceNumber});
    fFaderCounts->SetRows(kApiMixerCount);
    fFaderCounts->setColumnWidth(0, 120);
    // Leaves room for one line more than there are mixers, for the header: four mixers give 22 * 5
    // + 8 = 118 pixels.
    fFaderCounts->setMaximumHeight(22 * (kApiMixerCount + 1) + 8);
    fadersLayout->addWidget(fFaderCounts);
    layout->addStretch(1);

    // RetrieveFaderCount reports failure by throwing, and an exception must not leave a slot
    // called by Qt, so the call is wrapped in Guarded.
    connect(fRetrieve, &QPushButton::clicked, this, [this] { Guarded([this] { RetrieveFaderCount(); }); });
    connect(fFaderCounts, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* iItem) {
        // ShowFaderCounts sets cell texts and so raises itemChanged again; without the fShowing
        // test this handler would call itself through it. The row test protects the array index
        // below.
        if (fShowing > 0 || iItem->column() != 1 || iItem->row() < 0 || iItem->row() >= kApiMixerCount)
            return;
        fConfigData->FaderCount[std::size_t(iItem->row())] = dhdforms::NumberOf(iItem->text(), MAX_DHD_FADER);
        // Shows what was really stored. With a maximum of 96, a typed 200 becomes 0 and the cell
        // turns empty again.
        ShowFaderCounts();
    });
}

// One set of controls serves all players. SelectedPlayerConfig decides which record an edit goes
// to, and ShowPlayer refills the controls when the selection changes.
void TDHDControlAPIRemoteConfigForm::MakePlayerPanel()
{
    QWidget* panel = PlayerPanel();
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    const TFaderAssignment assignment
        = FaderAssignment(Group(panel, layout, "gbPlayerAssignment", "Assignment"), u"Player"_s, false);
    fPlayerMixer = assignment.Mixer;
    fPlayerFaderChannel = assignment.FaderChannel;
    fPlayerFader = assignment.Fader;
    fPlayerSelect = assignment.Select;
    // Also sets fPlayerOptions, passed as an output argument, so this must come before
    // ConnectPlayerStates uses that list.
    fPlayerStateLogics = PlayerStatesAndOptions(panel, layout, LogicPicker(), fPlayerOptions);

    ConnectFaderAssignment(this, assignment, [this] { return SelectedPlayerConfig(); });
    ConnectPlayerStates(this, fPlayerStateLogics, fPlayerOptions, fShowing, [this] { return SelectedPlayerConfig(); });
    // The choice needs no storing of its own: writing it into the two edits emits textChanged, and
    // the handlers from ConnectFaderAssignment put the numbers into the record.
    connect(fPlayerSelect, &QPushButton::clicked, this,
            [this] { Guarded([this] { SelectMixerAndFaderChannel(fPlayerMixer, fPlayerFaderChannel); }); });
}

// There is a single cartwall record and no tab to switch, so the fader edits, options and list ID
// are not connected to it; DoSave reads them from the controls.
void TDHDControlAPIRemoteConfigForm::MakeCartwallPage()
{
    QWidget* page = AddPage("tsCartwall", "Cartwall");
    auto* layout = new QVBoxLayout(page);
    const TFaderAssignment fader
        = FaderAssignment(Group(page, layout, "gbCartwallFader", "Cartwall Fader"), u"Cartwall"_s, false);
    fCartwallMixer = fader.Mixer;
    fCartwallFaderChannel = fader.FaderChannel;
    fCartwallFader = fader.Fader;
    fCartwallSelect = fader.Select;
    fCartPlayers = CartPlayersGroup(page, layout, LogicPicker(), fConfigData->CartPlayerConfig, fShowing);

    auto* lower = new QHBoxLayout();
    layout->addLayout(lower);
    QGroupBox* options = new QGroupBox(TranslateText("Options"), page);
    options->setObjectName(u"gbCartwallOptions"_s);
    fCartwallOptions = OptionList<TDHDCartwallOption>(options, "clbCartwallOptions");
    (new QVBoxLayout(options))->addWidget(fCartwallOptions);
    lower->addWidget(options, 1);
    auto* list = new QGroupBox(TranslateText("External Button List for Cart Players"), page);
    list->setObjectName(u"gbButtonList"_s);
    auto* listForm = new QFormLayout(list);
    // DoSave applies no upper limit of its own to this number, so the four digits are what keeps
    // typed values at 9999 or below.
    fCartwallButtonList = dhdforms::NumberEdit(list, "edCartwallButtonList", 4);
    listForm->addRow(TranslateText("List ID:"), fCartwallButtonList);
    lower->addWidget(list, 1);

    connect(fCartwallSelect, &QPushButton::clicked, this,
            [this] { Guarded([this] { SelectMixerAndFaderChannel(fCartwallMixer, fCartwallFaderChannel); }); });
}

void TDHDControlAPIRemoteConfigForm::MakeVTPage()
{
    QWidget* page = AddPage("tsVoiceTracking", "Voice Tracking");
    auto* layout = new QVBoxLayout(page);
    fVTTabs = CaptionTabs(page, layout, "tcVTChannel", Captions<TDHDVTChannel>());
    const TFaderAssignment assignment
        = FaderAssignment(Group(page, layout, "gbVTAssignment", "Assignment"), u"VT"_s, true);
    fVTMixer = assignment.Mixer;
    fVTFaderChannel = assignment.FaderChannel;
    fVTFader = assignment.Fader;
    fVTSelect = assignment.Select;
    layout->addStretch(1);

    // The signal arrives with the new index already current, so ShowVTChannel reads the newly
    // chosen channel. Nothing has to be saved first, since every change of the three edits was
    // stored when it was made.
    connect(fVTTabs, &QTabBar::currentChanged, this, [this] { ShowVTChannel(); });
    ConnectFaderAssignment(this, assignment, [this] { return SelectedVTConfig(); });
    connect(fVTSelect, &QPushButton::clicked, this,
            [this] { Guarded([this] { SelectMixerAndFaderChannel(fVTMixer, fVTFaderChannel); }); });
}

void TDHDControlAPIRemoteConfigForm::MakeLogicPage()
{
    QWidget* page = AddPage("tsLogic", "Logic");
    // The namespace must be spelled out, as the member function of the same name would otherwise
    // hide the helper. The callback adds this dialog's own logic field to the general group and
    // has to run during the call, because fGlobalStateLogic is used right after it.
    const TLogicPageControls controls
        = dhdforms::MakeLogicPage(page, LogicPicker(), CommandList(), fConfigData->LogicCommands, fShowing,
                                  [this](QGroupBox* iGeneral, QFormLayout* iForm) {
                                      fGlobalStateLogic = LogicField(iGeneral, "lnkGlobalStateLogic", LogicPicker());
                                      iForm->addRow(TranslateText("Logic:"), fGlobalStateLogic);
                                  });
    fGlobalStateTabs = controls.StateTabs;
    fGlobalStateOptions = controls.StateOptions;
    fLogicCommands = controls.Commands;

    // A getter, not a record: both handlers keep a copy and call it at each change, and a null
    // result means there is nothing to store.
    auto state = SelectedGlobalState(fGlobalStateTabs, fConfigData->GlobalStateConfig, fShowing);
    connect(fGlobalStateTabs, &QTabBar::currentChanged, this, [this] { ShowGlobalState(); });
    connect(fGlobalStateLogic->Edit(), &QLineEdit::textChanged, this, [state](const QString& iText) {
        if (TDHDGlobalStateConfig* s = state())
            s->Logic = LogicOf(iText);
    });
    // The whole option set is read back from the list on each change, so the handler need not know
    // which item was ticked.
    connect(fGlobalStateOptions, &QListWidget::itemChanged, this, [this, state] {
        if (TDHDGlobalStateConfig* s = state())
            s->Options = OptionsOf<TDHDGlobalStateOptions>(fGlobalStateOptions);
    });
}

// ---------------------------------------------------------------------------------------------
// Loading and saving

void TDHDControlAPIRemoteConfigForm::DoLoad()
{
    TBaseRemoteConfigForm::DoLoad();
    // An object without this interface leaves fRemote empty. The controls then stay unfilled by
    // this class, and DoSave writes nothing back.
    fRemote = Ref<IDHDControlAPIRemote>(dynamic_cast<IDHDControlAPIRemote*>(Object().get()));
    if (!fRemote)
        return;
    *fConfigData = fRemote->GetConfigData();
    // Covers the direct setText and ShowOptions calls below. The Show functions further down raise
    // the counter themselves; being a count and not a flag, it also survives nesting.
    ++fShowing;
    fURL->setText(fConfigData->URL);
    fToken->setText(fConfigData->Token);
    const TDHDControlAPICartwallConfig& cartwall = fConfigData->CartwallConfig;
    fCartwallMixer->setText(dhdforms::NumberText(cartwall.Mixer));
    fCartwallFaderChannel->setText(dhdforms::NumberText(cartwall.FaderChannel));
    fCartwallFader->setText(dhdforms::NumberText(cartwall.Fader));
    fCartwallButtonList->setText(dhdforms::NumberText(cartwall.ButtonList));
    ShowOptions(fCartwallOptions, cartwall.Options);
    --fShowing;
    // Needed besides the handler on the URL edit: setText with an unchanged address emits no
    // textChanged, and data from before the reload would stay.
    fCoreData.reset();
    ShowFaderCounts();
    ShowCartPlayers();
    ShowLogicCommands();
    // Changing to the index that is already current emits no signal, so the page is filled
    // explicitly afterwards. The same holds for the global state tabs.
    fVTTabs->setCurrentIndex(0);
    ShowVTChannel();
    fGlobalStateTabs->setCurrentIndex(0);
    ShowGlobalState();
}

// A table reports a cell's text only when its editor is closed, so the four grids finish any open
// edit before DoSave hands over the record.
void TDHDControlAPIRemoteConfigForm::EndGridEdits()
{
    fFaderCounts->EndEdit();
    fPlayerStateLogics->EndEdit();
    fCartPlayers->EndEdit();
    fLogicCommands->EndEdit();
}

void TDHDControlAPIRemoteConfigForm::DoSave()
{
    TBaseRemoteConfigForm::DoSave();
    if (!fRemote)
        return;
    EndGridEdits();
    // Surrounding spaces are dropped, as CoreDataURL does for its request; the token is kept
    // exactly as typed.
    fConfigData->URL = fURL->text().trimmed();
    fConfigData->Token = fToken->text();
    // These fields have not followed the edits so far and still hold the loaded values. Text that
    // is empty, invalid or above the limit becomes 0, not assigned.
    TDHDControlAPICartwallConfig& cartwall = fConfigData->CartwallConfig;
    cartwall.Mixer = dhdforms::NumberOf(fCartwallMixer->text(), MAX_DHD_MIXER);
    cartwall.FaderChannel = dhdforms::NumberOf(fCartwallFaderChannel->text(), MAX_DHD_CHANNEL);
    cartwall.Fader = dhdforms::NumberOf(fCartwallFader->text(), MAX_DHD_FADER);
    cartwall.ButtonList = dhdforms::NumberOf(fCartwallButtonList->text());
    cartwall.Options = OptionsOf<TDHDCartwallOptions>(fCartwallOptions);
    fRemote->SetConfigData(*fConfigData);
}

// ---------------------------------------------------------------------------------------------
// Showing the record

TDHDControlAPIPlayerConfig* TDHDControlAPIRemoteConfigForm::SelectedPlayerConfig()
{
    // Null while controls are being filled. Otherwise the signals from ShowPlayer would write back
    // into the record it is reading, for instance an option list that is only partly ticked.
    return fShowing > 0 ? nullptr : PlayerEntry(fConfigData->PlayerConfig, SelectedPlaylist(), SelectedPlayer());
}

TDHDControlAPIVTConfig* TDHDControlAPIRemoteConfigForm::SelectedVTConfig()
{
    // Hidden during filling for the same reason as the player record. TabEntry can also return
    // null, so callers have to test the result either way.
    return fShowing > 0 ? nullptr : TabEntry(fConfigData->VTConfig, fVTTabs->currentIndex());
}

void TDHDControlAPIRemoteConfigForm::DoPlayerTabChange()
{
    // The state grid is shared by all players, so an open cell editor is closed before ShowPlayer
    // replaces the texts beneath it.
    fPlayerStateLogics->EndEdit();
    ShowPlayer();
}

void TDHDControlAPIRemoteConfigForm::ShowFaderCounts()
{
    // Also runs from within the grid's own itemChanged handler, which ignores the signals sent
    // while the counter is up.
    ++fShowing;
    for (int mixer = 0; mixer < kApiMixerCount; ++mixer) {
        fFaderCounts->item(mixer, 0)->setText(QString::number(mixer + MIN_DHD_MIXER));
        fFaderCounts->item(mixer, 1)->setText(dhdforms::NumberText(fConfigData->FaderCount[std::size_t(mixer)]));
    }
    --fShowing;
}

void TDHDControlAPIRemoteConfigForm::ShowPlayer()
{
    // Asks PlayerEntry directly, because SelectedPlayerConfig returns null whenever fShowing is
    // above 0 and would hide the record from a caller that is already filling controls.
    const auto* selected = PlayerEntry(fConfigData->PlayerConfig, SelectedPlaylist(), SelectedPlayer());
    if (!selected)
        return;
    const TDHDControlAPIPlayerConfig& config = *selected;
    ++fShowing;
    fPlayerMixer->setText(dhdforms::NumberText(config.Mixer));
    fPlayerFaderChannel->setText(dhdforms::NumberText(config.FaderChannel));
    fPlayerFader->setText(dhdforms::NumberText(config.Fader));
    ShowPlayerStates(fPlayerStateLogics, config.StateLogic);
    ShowOptions(fPlayerOptions, config.Options);
    --fShowing;
}

void TDHDControlAPIRemoteConfigForm::ShowCartPlayers()
{
    // Qualified because the unqualified name would find this member function first.
    // ShowLogicCommands does the same.
    dhdforms::ShowCartPlayers(fCartPlayers, fConfigData->CartPlayerConfig, PlayoutConfig().CartPlayerCount, fShowing);
}

void TDHDControlAPIRemoteConfigForm::ShowLogicCommands()
{
    dhdforms::ShowLogicCommands(fLogicCommands, fConfigData->LogicCommands, fShowing);
}

void TDHDControlAPIRemoteConfigForm::ShowVTChannel()
{
    // Bypasses SelectedVTConfig, which gives no record while controls are being filled.
    const auto* selected = TabEntry(fConfigData->VTConfig, fVTTabs->currentIndex());
    if (!selected)
        return;
    const TDHDControlAPIVTConfig& config = *selected;
    ++fShowing;
    fVTMixer->setText(dhdforms::NumberText(config.Mixer));
    fVTFaderChannel->setText(dhdforms::NumberText(config.FaderChannel));
    fVTFader->setText(dhdforms::NumberText(config.Fader));
    --fShowing;
}

void TDHDControlAPIRemoteConfigForm::ShowGlobalState()
{
    // QTabBar reports -1 when it has no current tab. The check must precede the conversion to
    // std::size_t, which would turn -1 into a huge index.
    const int index = fGlobalStateTabs->currentIndex();
    if (index < 0 || index >= int(fConfigData->GlobalStateConfig.size()))
        return;
    const TDHDGlobalStateConfig& config = fConfigData->GlobalStateConfig[std::size_t(index)];
    ++fShowing;
    fGlobalStateLogic->Edit()->setText(dhdforms::NumberText(config.Logic));
    ShowGlobalStateOptions(fGlobalStateOptions, index, config.Options);
    --fShowing;
}

// Defined here and not in the header because converting TDHDLogicGrid to QTableWidget, or calling
// TLogicEditLink, needs the complete classes, which the header only forward-declares.
QTableWidget* TDHDControlAPIRemoteConfigForm::FaderCounts() const { return fFaderCounts; }
QTableWidget* TDHDControlAPIRemoteConfigForm::PlayerStateLogics() const { return fPlayerStateLogics; }
QTableWidget* TDHDControlAPIRemoteConfigForm::CartPlayers() const { return fCartPlayers; }
QLineEdit* TDHDControlAPIRemoteConfigForm::GlobalStateLogic() const { return fGlobalStateLogic->Edit(); }
QPushButton* TDHDControlAPIRemoteConfigForm::GlobalStateLogicButton() const { return fGlobalStateLogic->Button(); }
QTableWidget* TDHDControlAPIRemoteConfigForm::LogicCommands() const { return fLogicCommands; }

// ---------------------------------------------------------------------------------------------
// The console's core data

QString TDHDControlAPIRemoteConfigForm::CoreDataURL(const QString& iURL, const QString& iToken)
{
    // Without "://", QUrl would take the part of a bare host and port before the colon as the
    // scheme, so http is put in front before parsing.
    QString text = iURL.trimmed();
    if (!text.contains(u"://"_s))
        text = u"http://"_s + text;
    QUrl url(text);
    // QUrl stores the scheme in lower case, so "WS" matches too. A scheme other than these is left
    // as it is.
    if (url.scheme() == u"ws"_s || url.scheme().isEmpty())
        url.setScheme(u"http"_s);
    else if (url.scheme() == u"wss"_s)
        url.setScheme(u"https"_s);
    // The slash is added only where missing: an empty path becomes "/api/rest", and both "/x" and
    // "/x/" become "/x/api/rest".
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + u"api/rest"_s);
    // Unreserved characters stay; everything else goes as UTF-8 escapes, "+" and spaces too.
    url.setQuery(u"token="_s + QString::fromLatin1(QUrl::toPercentEncoding(iToken)), QUrl::StrictMode);
    // FullyEncoded keeps the token's escapes in the result; the default format could turn some of
    // them, such as %20, back into plain characters.
    return url.toString(QUrl::FullyEncoded);
}

template <class F>
void TDHDControlAPIRemoteConfigForm::Guarded(F&& iWork)
{
    // Exception carries its message as a QString and has its own handler, while what() gives bytes
    // in the local encoding. Anything thrown that is neither type passes through. As a template
    // defined in this source file, the function can be used only here.
    try {
        iWork();
    } catch (const Exception& e) {
        ShowErrorMessage(e.Message());
    } catch (const std::exception& e) {
        ShowErrorMessage(QString::fromLocal8Bit(e.what()));
    }
}

void TDHDControlAPIRemoteConfigForm::LoadCoreData()
{
    // A document already fetched is reused. fCoreData is set only as the last step, so a failed
    // request or a bad reply leaves it empty and the next call tries again.
    if (fCoreData)
        return;
    TIdHTTPEx http(Instance(), true, kCoreDataTimeoutMs);
    // Uses the text now in the edits, not the stored record, so a new address or token can be
    // tried before the dialog is confirmed.
    const QByteArray body = http.Get(CoreDataURL(fURL->text(), fToken->text()));
    Ref<IPersistentStorage> document = JSONUtf8ToPersistentStorage(body);
    // Valid JSON is not enough: a top-level array, for example, is refused here, since the callers
    // look up members by name.
    if (!document || document->GetType() != ptObject)
        throw Exception(TranslateText("The console's core data is no JSON object"));
    fCoreData = document->AsObject();
}

void TDHDControlAPIRemoteConfigForm::RetrieveFaderCount()
{
    LoadCoreData();
    // Counts are gathered apart from the record, so an error raised on the way leaves the record
    // untouched. They start at 0, so a mixer missing from the core data ends up with 0 and loses
    // any count typed earlier.
    std::array<std::int32_t, kApiMixerCount> counts{};
    Ref<IPersistentObject> mixers = ApiObject(ApiObject(fCoreData, u"audio"_s), u"mixers"_s);
    for (const QString& mixerName : mixers ? mixers->GetNamesArray() : QStringList()) {
        int mixer = 0;
        // The settings hold four mixers (0..3 in the core data); another one has no place.
        if (!ApiMemberNumber(mixerName, mixer) || mixer < 0 || mixer >= kApiMixerCount)
            continue;
        Ref<IPersistentObject> faders = ApiObject(ApiObject(mixers, mixerName), u"faders"_s);
        for (const QString& faderName : faders ? faders->GetNamesArray() : QStringList()) {
            int fader = 0;
            // Fader names start at 0, so the count is the highest number plus one: "0", "1" and
            // "11" give 12, gaps included and in whatever order they come. With a maximum of 96,
            // fader 95 still counts and 96 is skipped.
            if (ApiMemberNumber(faderName, fader) && fader >= 0 && fader < MAX_DHD_FADER)
                counts[std::size_t(mixer)] = std::max(counts[std::size_t(mixer)], fader + 1);
        }
    }
    for (int mixer = 0; mixer < kApiMixerCount; ++mixer)
        fConfigData->FaderCount[std::size_t(mixer)] = counts[std::size_t(mixer)];
    ShowFaderCounts();
}

bool TDHDControlAPIRemoteConfigForm::SelectMixerAndFaderChannel(QLineEdit* iMixer, QLineEdit* iChannel)
{
    // Throws when the data cannot be had, so the button handlers call this function inside
    // Guarded.
    LoadCoreData();
    struct TChannelInfo {
        int MixerID = 0;
        int ChannelID = 0;
        QString Name;
    };
    std::vector<TChannelInfo> channels;
    Ref<IPersistentObject> mixers = ApiObject(ApiObject(fCoreData, u"audio"_s), u"mixers"_s);
    for (int mixer = MIN_DHD_MIXER; mixer <= MAX_DHD_MIXER; ++mixer) {
        Ref<IPersistentArray> sources;
        // Mixers are numbered one lower in the core data: the dialog's mixer 1 is the member "0".
        Ref<IPersistentObject> entry = ApiObject(mixers, QString::number(mixer - 1));
        if (!entry || !entry->FindArray(u"sourcelist"_s, sources))
            continue;
        for (int i = 0; i < sources->GetCount(); ++i) {
            Ref<IPersistentStorage> item = sources->GetItem(i);
            if (item->GetType() != ptObject)
                continue;
            Ref<IPersistentObject> source = item->AsObject();
            // The id is checked as a 64-bit number before it is narrowed to int, so an oversized
            // one is dropped and cannot wrap into the valid range.
            const std::int64_t id = source->FindInteger(u"_sourceid"_s, 0);
            if (id >= MIN_DHD_CHANNEL && id <= MAX_DHD_CHANNEL)
                channels.push_back({mixer, int(id), source->FindString(u"_defaultlabel"_s, QString())});
        }
    }
    // Sorts by mixer, then channel. Stability keeps sources with the same mixer and channel in the
    // order of the core data.
    std::stable_sort(channels.begin(), channels.end(), [](const TChannelInfo& a, const TChannelInfo& b) {
        return std::pair(a.MixerID, a.ChannelID) < std::pair(b.MixerID, b.ChannelID);
    });
    const int mixer = dhdforms::NumberOf(iMixer->text(), MAX_DHD_MIXER);
    const int channel = dhdforms::NumberOf(iChannel->text(), MAX_DHD_CHANNEL);
    QStringList lines;
    int index = -1;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // The label is inserted last because each arg() call works on the result of the one
        // before; a "%2" inside a label would otherwise be replaced by the channel number.
        lines << TranslateText("Mixer %1, Channel %2: %3").arg(channels[i].MixerID).arg(channels[i].ChannelID).arg(channels[i].Name);
        // Lines and channels share their positions, so one index serves both. The first entry
        // matching the numbers in the edits is preselected; with no match index stays -1.
        if (index < 0 && channels[i].MixerID == mixer && channels[i].ChannelID == channel)
            index = int(i);
    }
    // index goes in as the preselection and comes back as the choice, so it is checked again
    // before it is used on channels.
    if (!ShowSelectSingleItemDialog(this, TranslateText("Select Fader Channel"), lines, index) || index < 0
        || index >= int(channels.size()))
        return false;
    iMixer->setText(QString::number(channels[std::size_t(index)].MixerID));
    iChannel->setText(QString::number(channels[std::size_t(index)].ChannelID));
    return true;
}

void TDHDControlAPIRemoteConfigForm::SelectLogic(QLineEdit* iEdit)
{
    // Catches errors itself, unlike the two functions above, because it is called directly through
    // the function from LogicPicker.
    Guarded([&] {
        LoadCoreData();
        QStringList descriptions;
        Ref<IPersistentObject> logics = ApiObject(ApiObject(fCoreData, u"control"_s), u"logics"_s);
        for (const QString& name : logics ? logics->GetNamesArray() : QStringList()) {
            int logic = 0;
            if (!ApiMemberNumber(name, logic))
                continue;
            Ref<IPersistentObject> entry = ApiObject(logics, name);
            // The list shows logics as at least four hexadecimal digits: 26 becomes "1a", then
            // "1A", then "0x001A=" followed by the name. An entry that is not an object gets an
            // empty name.
            descriptions << u"0x%1=%2"_s.arg(QString::number(logic, 16).toUpper().rightJustified(4, u'0'),
                                             entry ? entry->FindString(u"_name"_s, QString()) : QString());
        }
        int chosen = 0;
        // The edit is written only after a confirmed choice, and in decimal, the form LogicOf is
        // given to read: the entry 0x001A puts "26" into it.
        if (SelectDHDLogic(this, descriptions, LogicOf(iEdit->text()), chosen))
            iEdit->setText(QString::number(chosen));
    });
}
