/*
 * Edits which audio device each routing node uses, working on copies so that the page's own edits
 * reach the instance's routings only through ApplySettings. CreateRoutings fills the copies from
 * the instance and builds a tree over each. The button actions change the copy behind the active
 * tab, or both copies when a file is loaded, then resolve the trees again and refresh the buttons.
 * ApplySettings hands over the assignments, while SaveSettings stores them together with the item
 * types and the device histories. The trees refer to the copies, so a tree has to be deleted
 * before its copy is released.
 */
#include "gui/audiorouting/audio_routing_page.h"

#include "app/factory/factory.h"
#include "app/ini/ini_file.h"
#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "classes/config/config_sets.h"
#include "classes/enums/enum_conv.h"
#include "classes/xml/strings.h"
#include "gui/audiorouting/audio_routing_tree.h"
#include "gui/audiorouting/select_audio_device.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/gui_enum_set.h"
#include "gui/files/playlist_dialogs.h"
#include "gui/mainform/audio_report.h"
#include "gui/skins/gui_log.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using SendalonTypes::TPlaylistItemTypes;

namespace {

// LoadFromFile and SaveToFile share these two section names; changing one makes files saved
// earlier load without that section's assignments.
const QString kPlaybackSection = u"Playback"_s;
const QString kRecordingSection = u"Recording"_s;
const QString kMainPart = u"Sendalon"_s;
const QString kRoutableItemTypes = u"RoutableItemTypes"_s;
constexpr const char* kIniFilter = "Configuration files (*.ini)";

// Null both for a null iInstance and for an IInstanceData that is not a TInstanceData, so callers
// test the result before using it.
TInstanceData* InstanceOf(IInstanceData* iInstance) { return dynamic_cast<TInstanceData*>(iInstance); }

// The node ID = device ID lines of one section of iIni.
Ref<IStrings> SectionAssignment(const TMemIniFile& iIni, const QString& iSection)
{
    // The list is created before any line is read: a section without usable lines gives an empty
    // list, not null. Entries without a value or with an empty key are skipped.
    Ref<IStrings> lines(new TStringsAdapter());
    for (const TMemIniFile::TLine& line : iIni.SectionEntries(iSection))
        if (line.HasValue && !line.Key.isEmpty())
            lines->SetValue(line.Key, DecodeIniValue(line.Value));
    return lines;
}

void WriteSection(TMemIniFile& ioIni, const QString& iSection, IStrings* iAssignment)
{
    // Erasing first drops nodes that are no longer assigned. The section is then added again
    // explicitly, so a null or empty iAssignment still leaves its heading in the file. Values are
    // encoded here and decoded in SectionAssignment; the two must stay a pair.
    ioIni.EraseSection(iSection);
    ioIni.AddSection(iSection);
    for (int i = 0; iAssignment && i < iAssignment->GetCount(); ++i)
        ioIni.WriteRaw(iSection, iAssignment->GetName(i), EncodeIniValue(iAssignment->GetValueFromIndex(i)));
}

}  // namespace

void TAudioRoutingConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TAudioRoutingConfigPageForm")
        .Description("Audio Routing")
        .Add<ConfigPathAttribute>(u"Audio Routing"_s)
        .Add<RuntimeConfigPageAttribute>();
}

// Builds the tabs and buttons first and the trees last, because CreateRoutings ends in
// UpdateActions, which uses fTabs, fSelect and fRepair.
TAudioRoutingConfigPageForm::TAudioRoutingConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                         TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"AudioRoutingConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    layout->setContentsMargins(0, 0, 0, 0);
    fTabs = new QTabWidget(MainPanel());
    fTabs->setObjectName(u"pcRouting"_s);
    layout->addWidget(fTabs, 1);

    // Both tab pages need their layout now: CreateRoutings adds the trees through layout() without
    // testing it for null.
    fPlaybackTab = new QWidget(fTabs);
    fPlaybackTab->setLayout(new QVBoxLayout());
    fRecordTab = new QWidget(fTabs);
    fRecordTab->setLayout(new QVBoxLayout());
    fTabs->addTab(fPlaybackTab, TranslateText("Playback"));
    fTabs->addTab(fRecordTab, TranslateText("Recording"));

    // Item types that get routing nodes of their own: the instance reads them at start-up and
    // its playback routing adds the nodes.
    auto* itemTab = new QWidget(fTabs);
    auto* itemLayout = new QVBoxLayout(itemTab);
    auto* note = new QLabel(TranslateText("For the item types selected here, separate routing notes will be created in "
                                          "the Playback configuration, which allows you to route the output for items "
                                          "of that type to a separate devices. Changes made here require a restart."),
                            itemTab);
    note->setWordWrap(true);
    itemLayout->addWidget(note);
    fItemTypes = new QListWidget(itemTab);
    fItemTypes->setObjectName(u"clbItemTypes"_s);
    itemLayout->addWidget(fItemTypes, 1);
    fTabs->addTab(itemTab, TranslateText("Item Types"));
    // Without a configuration the list still shows the item types, with none checked. The part and
    // section names must match those SaveSettings writes.
    if (IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr)
        TGUIEnumSet<TPlaylistItemTypes>::ToCheckListBox(
            fItemTypes,
            TEnumSetConfig<TPlaylistItemTypes>::FromConfig(config, kMainPart, kRoutableItemTypes, {}, {}, {}));
    else
        TGUIEnumSet<TPlaylistItemTypes>::ToCheckListBox(fItemTypes, {});

    auto* buttons = new QHBoxLayout();
    // Buttons appear in the order of these calls; the stretch between them keeps "Select..." and
    // "Repair" on the left and pushes the file buttons to the right.
    const auto button = [&](const char* iName, const char* iCaption) {
        auto* result = new QPushButton(TranslateText(iCaption), MainPanel());
        result->setObjectName(QString::fromLatin1(iName));
        buttons->addWidget(result);
        return result;
    };
    fSelect = button("btnSelect", "Select...");
    fRepair = button("btnRepair", "Repair");
    buttons->addStretch(1);
    fLoad = button("btnLoad", "Load...");
    fSave = button("btnSave", "Save...");
    layout->addLayout(buttons);

    connect(fSelect, &QPushButton::clicked, this,
            [this] { GuiGuarded("Audio routing page", [this] { SelectDevice(); }); });
    connect(fRepair, &QPushButton::clicked, this, [this] { GuiGuarded("Audio routing page", [this] { Repair(); }); });
    connect(fLoad, &QPushButton::clicked, this,
            [this] { GuiGuarded("Audio routing page", [this] { LoadFromFile(); }); });
    connect(fSave, &QPushButton::clicked, this, [this] { GuiGuarded("Audio routing page", [this] { SaveToFile(); }); });
    // Connected only after the tabs and buttons exist: QTabWidget emits currentChanged when its
    // first tab is added, and UpdateActions would then use buttons not yet created.
    connect(fTabs, &QTabWidget::currentChanged, this, [this](int) { UpdateActions(); });

    CreateRoutings();
}

// Left to Qt, the trees would be deleted as child widgets in the QWidget base destructor, which
// runs after the fPlaybackRouting and fRecordRouting members have released the copies.
TAudioRoutingConfigPageForm::~TAudioRoutingConfigPageForm()
{
    // The trees refer to the copies: they go first.
    delete fPlaybackTree;
    delete fRecordTree;
}

// Used by the constructor and again by InstanceChanged. Edits held in the old copies are lost
// here, so a caller that wants to keep them must fetch the assignments first.
void TAudioRoutingConfigPageForm::CreateRoutings()
{
    // The trees go before the copies they refer to. On the first call the pointers are null and
    // the deletes do nothing. Deleting a tree also takes it out of its tab's layout.
    delete fPlaybackTree;
    delete fRecordTree;
    fPlaybackTree = nullptr;
    fRecordTree = nullptr;
    fPlaybackRouting.reset();
    fRecordRouting.reset();
    TInstanceData* instance = InstanceOf(Instance());
    // Without an instance both copies stay null, but the trees are still created, on a null
    // routing. That is why PutAssignments can use the trees without a test.
    if (instance) {
        fPlaybackRouting
            = Create<TPlaybackAudioRouting>(instance, instance->GetPlaybackDevices(), PlaybackRoutingSetupOf(instance));
        fPlaybackRouting->Assign(instance->GetPlaybackRouting());
        fRecordRouting = Create<TRecordAudioRouting>(instance, instance->GetRecordDevices());
        fRecordRouting->Assign(instance->GetRecordRouting());
    }
    fPlaybackTree = new TAudioRoutingTreeView(fPlaybackTab, PlaybackRouting());
    fPlaybackTree->setObjectName(u"tvPlayback"_s);
    fPlaybackTab->layout()->addWidget(fPlaybackTree);
    fRecordTree = new TAudioRoutingTreeView(fRecordTab, RecordRouting());
    fRecordTree->setObjectName(u"tvRecording"_s);
    fRecordTab->layout()->addWidget(fRecordTree);
    // A double click in a tree and the "Select..." button end in the same SelectDevice. Moving to
    // another row refreshes the buttons, since "Select..." depends on the current row.
    for (TAudioRoutingTreeView* tree : {fPlaybackTree, fRecordTree}) {
        tree->SetOnSelectDevice([this] { SelectDevice(); });
        connect(tree, &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });
    }
    UpdateActions();
}

// Null without an instance. The pointer is borrowed: the next CreateRoutings resets the copy
// behind it, so do not keep it across InstanceChanged.
IAudioRouting* TAudioRoutingConfigPageForm::PlaybackRouting() const
{
    return fPlaybackRouting ? static_cast<IPlaybackAudioRouting*>(fPlaybackRouting.get()) : nullptr;
}

IAudioRouting* TAudioRoutingConfigPageForm::RecordRouting() const
{
    return fRecordRouting ? static_cast<IRecordAudioRouting*>(fRecordRouting.get()) : nullptr;
}

bool TAudioRoutingConfigPageForm::RecordTabActive() const { return fTabs->currentWidget() == fRecordTab; }

// Null on the "Item Types" tab, which has no tree. ActiveRouting then returns null too, and
// through both UpdateActions disables "Select..." and "Repair".
TAudioRoutingTreeView* TAudioRoutingConfigPageForm::ActiveTree() const
{
    if (fTabs->currentWidget() == fPlaybackTab)
        return fPlaybackTree;
    if (fTabs->currentWidget() == fRecordTab)
        return fRecordTree;
    return nullptr;
}

IAudioRouting* TAudioRoutingConfigPageForm::ActiveRouting() const
{
    TAudioRoutingTreeView* tree = ActiveTree();
    return tree ? tree->Routing() : nullptr;
}

void TAudioRoutingConfigPageForm::UpdateActions()
{
    TAudioRoutingTreeView* tree = ActiveTree();
    IAudioRouting* routing = ActiveRouting();
    // A group row that is no routing node gives an empty ID, so "Select..." stays disabled on it.
    fSelect->setEnabled(tree && !tree->GetFocusedRoutingNodeID().isEmpty());
    fRepair->setEnabled(routing && routing->GetFuzzyNodeCount() > 0);
}

// Asks for a device for the current node and assigns it in the page's copy. Cancelling the picker
// leaves the assignment as it was.
void TAudioRoutingConfigPageForm::SelectDevice()
{
    TAudioRoutingTreeView* tree = ActiveTree();
    IAudioRouting* routing = ActiveRouting();
    TInstanceData* instance = InstanceOf(Instance());
    TAudioRoutingNode node;
    if (!tree || !routing || !instance || !tree->GetFocusedRoutingNode(node))
        return;
    const TAudioRoutingResolveResult result = routing->Resolve(node.NodeID);
    // An inherited device is no choice of the node's own: the picker starts at "Not set".
    const QString preselected = result.IsInherited ? QString() : result.DeviceLookupResult.Device;
    std::unique_ptr<TBaseSelectAudioDeviceForm> picker;
    // ActiveTree was not null above, so the active tab is either Recording or Playback and the
    // else branch can only mean Playback.
    if (RecordTabActive())
        picker = std::make_unique<TSelectRecordDeviceForm>(this, node.BlockClasses, preselected,
                                                           instance->GetRecordDevices(), instance);
    else
        picker = std::make_unique<TSelectPlaybackDeviceForm>(this, node.BlockClasses, preselected,
                                                             instance->GetPlaybackDevices(), instance);
    if (!picker->ShowModal())
        return;
    routing->SetSingleAssignment(node.NodeID, picker->GetSelectedID());
    // The whole tree is resolved again, not just this row, because other nodes may inherit the
    // device just changed.
    tree->ReloadResolveResults();
    UpdateActions();
}

void TAudioRoutingConfigPageForm::Repair()
{
    TAudioRoutingTreeView* tree = ActiveTree();
    IAudioRouting* routing = ActiveRouting();
    if (!tree || !routing)
        return;
    // A list held by the page, so the assignments made in the loop below do not disturb the
    // iteration. The same list feeds the question and the change, so what is confirmed is what is
    // set.
    const TAudioRoutingNodeAndResolveResultArray nodes = routing->GetFuzzyNodes();
    if (nodes.empty())
        return;
    QStringList lines;
    // One line per node, path first: a node "Players\Main" found on "Speakers" reads
    // "Players\Main: Speakers".
    for (const TAudioRoutingNodeAndResolveResult& entry : nodes)
        lines << FormatPercentS(u"%s: %s"_s,
                                {entry.Node.ReadablePath, entry.ResolveResult.DeviceLookupResult.DeviceCaption});
    if (!Confirm(TranslateText("Repair configuration by setting the following assignments?") + u"\r\r"_s
                 + lines.join(u"\r\n"_s)))
        return;
    {
        // The device's current ID: a device that changed its ID but kept its name is bound anew.
        TUpdateScope update(*routing);
        for (const TAudioRoutingNodeAndResolveResult& entry : nodes)
            routing->SetSingleAssignment(entry.Node.NodeID, entry.ResolveResult.DeviceLookupResult.Device);
    }
    tree->ReloadResolveResults();
    UpdateActions();
}

// Replaces the assignments of both copies, whichever tab is active. The instance keeps its own
// until ApplySettings.
void TAudioRoutingConfigPageForm::LoadFromFile()
{
    const QString file = AskFileName(false);
    if (file.isEmpty())
        return;
    TMemIniFile ini;
    QString error;
    if (!QFileInfo(file).isFile())
        error = TranslateText("File not found");
    // A path that is no existing file is rejected before the reader is tried: the non-empty error
    // short-circuits the condition and becomes the reason shown. Either failure returns before the
    // copies are touched.
    if (!error.isEmpty() || !ini.LoadFromFile(file, error)) {
        ShowError(FormatPercentS(TranslateText("Cannot read %s: %s"), {file, error}));
        return;
    }
    PutAssignments(SectionAssignment(ini, kPlaybackSection).get(), SectionAssignment(ini, kRecordingSection).get());
}

// Writes what the page shows, including edits not yet applied to the instance.
void TAudioRoutingConfigPageForm::SaveToFile()
{
    const QString file = AskFileName(true);
    if (file.isEmpty())
        return;
    // Other sections of a file chosen again stay; the two assignment sections are replaced as a
    // whole, so a node assigned in an earlier save but not now does not come back at the next
    // load.
    TMemIniFile ini;
    QString error;
    // The existing content has to be read before writing. If that fails, saving stops, since going
    // on would replace the file with one holding only the two routing sections.
    if (!ini.LoadFromFile(file, error)) {
        ShowError(FormatPercentS(TranslateText("Cannot read %s: %s"), {file, error}));
        return;
    }
    const Ref<IStrings> playback = fPlaybackRouting ? fPlaybackRouting->GetAssignment() : Ref<IStrings>();
    const Ref<IStrings> recording = fRecordRouting ? fRecordRouting->GetAssignment() : Ref<IStrings>();
    WriteSection(ini, kPlaybackSection, playback.get());
    WriteSection(ini, kRecordingSection, recording.get());
    if (!ini.SaveToFile(file, error))
        ShowError(FormatPercentS(TranslateText("Cannot write %s: %s"), {file, error}));
}

// Leaves the configuration and the item types alone; those are the business of SaveSettings. Each
// side is tested for null on its own, so one missing routing does not keep the other from being
// applied.
void TAudioRoutingConfigPageForm::ApplySettings()
{
    TInstanceData* instance = InstanceOf(Instance());
    if (!instance)
        return;
    if (IAudioRouting* routing = instance->GetPlaybackRouting(); routing && fPlaybackRouting)
        routing->SetAssignment(fPlaybackRouting->GetAssignment().get());
    if (IAudioRouting* routing = instance->GetRecordRouting(); routing && fRecordRouting)
        routing->SetAssignment(fRecordRouting->GetAssignment().get());
    // Comes after both routings have their new assignments, so the report is refreshed from the
    // final state.
    RefreshAudioDeviceReport(instance);
}

// Does nothing without an instance or its configuration. The checked item types are read from the
// list only here.
void TAudioRoutingConfigPageForm::SaveSettings()
{
    TInstanceData* instance = InstanceOf(Instance());
    IConfiguration* config = instance ? instance->GetConfig() : nullptr;
    if (!config)
        return;
    // The copies store their assignments where the instance's routings read theirs.
    if (fPlaybackRouting)
        fPlaybackRouting->SaveAssignment();
    if (fRecordRouting)
        fRecordRouting->SaveAssignment();
    TEnumSetConfig<TPlaylistItemTypes>::ToConfig(config, kMainPart, kRoutableItemTypes,
                                                 TGUIEnumSet<TPlaylistItemTypes>::FromCheckListBox(fItemTypes), {}, {});
    if (IAudioDeviceList* devices = instance->GetPlaybackDevices())
        devices->SaveHistory();
    if (IAudioDeviceList* devices = instance->GetRecordDevices())
        devices->SaveHistory();
}

// Carries the operator's edits over to the new instance: the assignments and the tab are taken
// first, because CreateRoutings discards the old copies and starts from the instance's own
// assignments, which PutAssignments then replaces.
void TAudioRoutingConfigPageForm::InstanceChanged()
{
    const Ref<IStrings> playback = fPlaybackRouting ? fPlaybackRouting->GetAssignment() : Ref<IStrings>();
    const Ref<IStrings> recording = fRecordRouting ? fRecordRouting->GetAssignment() : Ref<IStrings>();
    const int tab = fTabs->currentIndex();
    CreateRoutings();
    fTabs->setCurrentIndex(tab);
    PutAssignments(playback.get(), recording.get());
}

// Both copies are set before either tree is resolved. Needs the trees, so CreateRoutings must have
// run.
void TAudioRoutingConfigPageForm::PutAssignments(IStrings* iPlayback, IStrings* iRecording)
{
    if (fPlaybackRouting)
        fPlaybackRouting->SetAssignment(iPlayback);
    if (fRecordRouting)
        fRecordRouting->SetAssignment(iRecording);
    fPlaybackTree->ReloadResolveResults();
    fRecordTree->ReloadResolveResults();
    UpdateActions();
}

bool TAudioRoutingConfigPageForm::Confirm(const QString& iQuestion)
{
    return fPrompts.ConfirmYesNo ? fPrompts.ConfirmYesNo(iQuestion) : ConfirmYesNo(iQuestion, true);
}

// An empty result means cancelled, and both callers then return without a message. The first file
// is read only after the dialog reports success, as constFirst needs a non-empty list.
QString TAudioRoutingConfigPageForm::AskFileName(bool iSave)
{
    if (fPrompts.FileName)
        return fPrompts.FileName(iSave);
    TFileDialogRequest request;
    request.Save = iSave;
    request.Filters = {TranslateText(kIniFilter)};
    request.DefaultSuffix = u"ini"_s;
    TFileDialogAnswer answer;
    return ShowFileDialog(request, answer) ? answer.Files.constFirst() : QString();
}

// The text is logged first, even when a prompt set through SetPrompts takes the place of the
// message box.
void TAudioRoutingConfigPageForm::ShowError(const QString& iText)
{
    GuiLogError(iText);
    if (fPrompts.ShowError)
        fPrompts.ShowError(iText);
    else
        ShowErrorMessage(iText);
}

void RegisterAudioRoutingConfigPage(IFactory* iFactory)
{
    if (iFactory)
        iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TAudioRoutingConfigPageForm>().get(), 150);
}
