/*
 * Builds the dialog and moves its values between the controls and the settings object. The
 * constructor creates the controls and ties the plain ones to fields by name through LinkToField;
 * the source, file format, task list and external configuration have no such link and are carried
 * over by hand in DoLoad and DoSave. Combo entries stand for class IDs kept in two parallel lists,
 * so the order in which entries are added must match those lists. UpdateControls derives the
 * enabled state from the chosen source and runs after construction, after loading and on each
 * change of source.
 */
#include "gui/importsettings/playlist_import_settings_config.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "gui/toolbox/gui_forms.h"
#include "gui/toolbox/gui_tools.h"
#include "playlist/search/playlist_import_settings.h"
#include "playlistio/storage/playlist_storage.h"
#include "tools/importmanager/ext_playlist_importer.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace SendalonTypes;
using namespace Qt::StringLiterals;

namespace {

// Gives null for a null object and for one that does not implement the interface, so DoLoad and
// DoSave test the result before using it.
IPlaylistImportSettings* SettingsOf(IInterface* iObject) { return dynamic_cast<IPlaylistImportSettings*>(iObject); }

// The two strings serve different ends: iName is the widget's object name ("edSourceFolder"),
// iField the name passed to LinkToField ("SourceFolder"). Edits made here need no lines of their
// own in DoLoad or DoSave.
QLineEdit* NamedEdit(QWidget* iParent, const char* iName, const char* iField)
{
    auto* edit = new QLineEdit(iParent);
    edit->setObjectName(QString::fromLatin1(iName));
    LinkToField(edit, QString::fromLatin1(iField));
    return edit;
}

// Fills the box by ordinal from 0 up to EnumValueCount, so entry i is the enum value with ordinal
// i. Sorting the entries or putting one in front would break that match.
template <class T>
QComboBox* EnumCombo(QWidget* iParent, const char* iName, const char* iField)
{
    auto* combo = new QComboBox(iParent);
    combo->setObjectName(QString::fromLatin1(iName));
    for (int i = 0; i < EnumValueCount<T>; ++i)
        combo->addItem(TEnum<T>::ToCaption(TEnum<T>::FromOrd(i)));
    LinkToField(combo, QString::fromLatin1(iField));
    return combo;
}

// Takes the caption untranslated and translates it here, so callers pass the plain source text.
QGroupBox* Group(QWidget* iParent, const char* iName, const char* iCaption)
{
    auto* group = new QGroupBox(TranslateText(iCaption), iParent);
    group->setObjectName(QString::fromLatin1(iName));
    return group;
}

// An edit with a "..." button beside it.
QWidget* WithButton(QWidget* iParent, QLineEdit* iEdit, QPushButton*& oButton, const char* iButtonName)
{
    auto* row = new QWidget(iParent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The edit was created as a child of the group box; it becomes a child of the row, which then
    // lays it out and deletes it.
    iEdit->setParent(row);
    layout->addWidget(iEdit, 1);
    // The button goes back through oButton because its click is connected only at the end of the
    // constructor.
    oButton = new QPushButton(u"..."_s, row);
    oButton->setObjectName(QString::fromLatin1(iButtonName));
    oButton->setMaximumWidth(32);
    layout->addWidget(oButton);
    return row;
}

}  // namespace

void TPlaylistImportSettingsConfigForm::DeclareClass(TClassDecl& c)
{
    // The attribute carries a test for IPlaylistImportSettings, the same interface SettingsOf
    // casts to; the two must stay in step, or the dialog would open on objects whose extra values
    // it can neither load nor save.
    c.ID("TPlaylistImportSettingsConfigForm")
        .Description("Playlist Import Settings")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IPlaylistImportSettings>);
}

TPlaylistImportSettingsConfigForm::TPlaylistImportSettingsConfigForm(QWidget* iOwner, void* iData,
                                                                     Ref<IInterface> iObject, IInstanceData* iInstance,
                                                                     TSkinManager* iSkinManager)
    : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Configure Playlist Import"));
    auto* main = new QVBoxLayout(MainPanel());
    // The class lists of this factory fill the source and format boxes once, here; importers
    // registered later do not appear in a dialog already open.
    IFactory* factory = FactoryOf(iInstance);

    // Source
    QGroupBox* source = Group(MainPanel(), "gbSource", "Source");
    auto* sourceLayout = new QFormLayout(source);
    auto* sourceRow = new QWidget(source);
    auto* sourceRowLayout = new QHBoxLayout(sourceRow);
    sourceRowLayout->setContentsMargins(0, 0, 0, 0);
    fExtSource = new QComboBox(sourceRow);
    fExtSource->setObjectName(u"cbExtSource"_s);
    // "File" takes entry 0 and has no class ID, so the importer at position k of fExtClassIDs sits
    // at entry k + 1. With two importers the entries are 0, 1 and 2, and entry 2 belongs to
    // fExtClassIDs[1].
    fExtSource->addItem(TranslateText("File"));
    for (const Ref<IFactoryClass>& theClass : factory->GetClasses(IID_IExtPlaylistImporter)) {
        fExtClassIDs << theClass->GetClassID();
        fExtSource->addItem(theClass->GetClassDescription());
    }
    fExtSource->setCurrentIndex(0);
    fExtConfigButton = new QPushButton(TranslateText("Configure..."), sourceRow);
    fExtConfigButton->setObjectName(u"btnExtConfig"_s);
    sourceRowLayout->addWidget(fExtSource, 1);
    sourceRowLayout->addWidget(fExtConfigButton);
    sourceLayout->addRow(TranslateText("Import source:"), sourceRow);
    main->addWidget(source);

    // File style and format
    fFileGroup = Group(MainPanel(), "gbFileStyle", "File Style and Format");
    auto* fileLayout = new QFormLayout(fFileGroup);
    fFileFormat = new QComboBox(fFileGroup);
    fFileFormat->setObjectName(u"cbFileFormat"_s);
    fFileFormat->setMaxVisibleItems(24);
    // No fixed entry comes first here, so the entry index and the index into fFormatClassIDs are
    // the same, unlike in the source box.
    for (const Ref<IFactoryClass>& theClass : factory->GetClasses(IID_IPlaylistImporter)) {
        fFormatClassIDs << theClass->GetClassID();
        fFileFormat->addItem(theClass->GetClassDescription());
    }
    // With no format registered the box is empty and the index is -1, which DoSave turns into an
    // empty class ID.
    fFileFormat->setCurrentIndex(fFileFormat->count() > 0 ? 0 : -1);
    fImportStyle = EnumCombo<TPlaylistImportStyle>(fFileGroup, "cbImportStyle", "ImportStyle");
    fHourSplitMode = EnumCombo<TPlaylistSplitMode>(fFileGroup, "cbHourSplitMode", "HourSplitMode");
    fHourSplitParameter = NamedEdit(fFileGroup, "edHourSplitParameter", "HourSplitParameter");
    fBlockSplitMode = EnumCombo<TPlaylistSplitMode>(fFileGroup, "cbBlockSplitMode", "BlockSplitMode");
    fBlockSplitParameter = NamedEdit(fFileGroup, "edBlockSplitParameter", "BlockSplitParameter");
    // Puts a split mode and its parameter side by side in one form row. Both widgets move from the
    // group box to the new row, which shares its width equally between them.
    const auto pair = [&](QWidget* iLeft, QWidget* iRight) {
        auto* row = new QWidget(fFileGroup);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        iLeft->setParent(row);
        iRight->setParent(row);
        layout->addWidget(iLeft, 1);
        layout->addWidget(iRight, 1);
        return row;
    };
    fileLayout->addRow(TranslateText("File format:"), fFileFormat);
    fileLayout->addRow(TranslateText("File style:"), fImportStyle);
    fileLayout->addRow(TranslateText("Split hour by:"), pair(fHourSplitMode, fHourSplitParameter));
    fileLayout->addRow(TranslateText("Split block by:"), pair(fBlockSplitMode, fBlockSplitParameter));
    main->addWidget(fFileGroup);

    // File location
    fLocationGroup = Group(MainPanel(), "gbFileLocation", "File Location");
    auto* locationLayout = new QFormLayout(fLocationGroup);
    fSourceFolder = NamedEdit(fLocationGroup, "edSourceFolder", "SourceFolder");
    QPushButton* sourceButton = nullptr;
    locationLayout->addRow(TranslateText("Source folder:"),
                           WithButton(fLocationGroup, fSourceFolder, sourceButton, "btnSourceFolder"));
    fFilenameFormat = NamedEdit(fLocationGroup, "edFilenameFormat", "FilenameFormat");
    locationLayout->addRow(TranslateText("Filename format:"), fFilenameFormat);
    main->addWidget(fLocationGroup);

    // Audio files
    fAudioGroup = Group(MainPanel(), "gbAudioFiles", "Audio Files");
    auto* audioLayout = new QFormLayout(fAudioGroup);
    fAudioFileFolder = NamedEdit(fAudioGroup, "edAudioFileFolder", "AudioFileFolder");
    QPushButton* audioButton = nullptr;
    audioLayout->addRow(TranslateText("Default folder:"),
                        WithButton(fAudioGroup, fAudioFileFolder, audioButton, "btnAudioFileFolder"));
    fAudioFileExtension = NamedEdit(fAudioGroup, "edAudioFileExtension", "AudioFileExtension");
    audioLayout->addRow(TranslateText("Default extension:"), fAudioFileExtension);
    fDefaultItemType = new QComboBox(fAudioGroup);
    fDefaultItemType->setObjectName(u"cbDefaultItemType"_s);
    fDefaultItemType->setMaxVisibleItems(20);
    FillItemTypeComboBox(iInstance->GetConfig(), fDefaultItemType);
    LinkToField(fDefaultItemType, u"DefaultItemType"_s);
    audioLayout->addRow(TranslateText("Default item type:"), fDefaultItemType);
    main->addWidget(fAudioGroup);

    // Import tasks for files no database knows
    fTasksGroup = Group(MainPanel(), "gbImportTasks", "Import Tasks for Unknown Files");
    auto* tasksLayout = new QVBoxLayout(fTasksGroup);
    fFileImportTasks = new QListWidget(fTasksGroup);
    fFileImportTasks->setObjectName(u"clbFileImportTasks"_s);
    // Row i is the task with ordinal i. DoLoad and DoSave convert the row number straight back
    // with FromOrd, so the rows must not be sorted or filtered.
    for (int i = 0; i < EnumValueCount<TFileImportTask>; ++i) {
        auto* entry = new QListWidgetItem(TEnum<TFileImportTask>::ToCaption(TEnum<TFileImportTask>::FromOrd(i)),
                                          fFileImportTasks);
        entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
        // A list entry shows a check box only once it has a check state, so the unchecked state is
        // set explicitly.
        entry->setCheckState(Qt::Unchecked);
    }
    tasksLayout->addWidget(fFileImportTasks);
    // The stretch factor gives the task list the spare height when the dialog grows; the other
    // groups keep theirs.
    main->addWidget(fTasksGroup, 1);

    // Starts as an empty list rather than null, so EditedExtConfig and ConfigureExtSource have an
    // object to work with even before DoLoad.
    fExtConfig = Ref<IConfigValues>(new TConfigStringList());
    // Connected only after all groups exist: adding the first entry to a combo box already changes
    // its current index, and UpdateControls would then use group pointers not yet set.
    connect(fExtSource, &QComboBox::currentIndexChanged, this, [this] { UpdateControls(); });
    connect(fExtConfigButton, &QPushButton::clicked, this, [this] { ConfigureExtSource(); });
    connect(sourceButton, &QPushButton::clicked, this,
            [this] { ChooseFolder(fSourceFolder, TranslateText("Source folder")); });
    connect(audioButton, &QPushButton::clicked, this,
            [this] { ChooseFolder(fAudioFileFolder, TranslateText("Audio file folder")); });
    // Nothing has signalled since the connection was made, so the first enabled state has to be
    // set by a direct call.
    UpdateControls();
}

TPlaylistImportSettingsConfigForm::~TPlaylistImportSettingsConfigForm() = default;

// Returns a newly created list filled from the edited one, not the dialog's own reference, so a
// caller does not hold the object that DoSave passes on.
Ref<IConfigValues> TPlaylistImportSettingsConfigForm::EditedExtConfig() const
{
    Ref<IConfigValues> copy(new TConfigStringList());
    copy->Assign(fExtConfig.get());
    return copy;
}

// The base class loads first, and does so even if the object is no IPlaylistImportSettings; only
// the values without a field link are skipped in that case.
void TPlaylistImportSettingsConfigForm::DoLoad()
{
    TBaseConfigForm::DoLoad();
    IPlaylistImportSettings* settings = SettingsOf(Object().get());
    if (!settings)
        return;
    // An unregistered source is shown, and then saved, as "File".
    const int source = fExtClassIDs.indexOf(settings->GetExtSource());
    // indexOf gives -1 for an ID it does not find, and -1 + 1 selects entry 0, "File". An ID at
    // position 1 selects entry 2.
    fExtSource->setCurrentIndex(source + 1);
    fExtConfig = settings->GetExtConfig();
    // Settings without a configuration get an empty list, which keeps the rule that fExtConfig is
    // not null.
    if (!fExtConfig)
        fExtConfig = Ref<IConfigValues>(new TConfigStringList());
    const int format = fFormatClassIDs.indexOf(settings->GetFileFormat());
    // An unknown format falls back to entry 0, or to -1 when the box has no entries at all.
    fFileFormat->setCurrentIndex(format >= 0 ? format : (fFileFormat->count() > 0 ? 0 : -1));
    const TFileImportTasks tasks = settings->GetFileImportTasks();
    for (int i = 0; i < fFileImportTasks->count(); ++i)
        fFileImportTasks->item(i)->setCheckState(
            tasks.Contains(TEnum<TFileImportTask>::FromOrd(i)) ? Qt::Checked : Qt::Unchecked);
    // Setting the source to the index it already has emits no signal, so the controls are updated
    // explicitly.
    UpdateControls();
}

// Mirrors DoLoad: the base class saves first, then the values without a field link follow.
void TPlaylistImportSettingsConfigForm::DoSave()
{
    TBaseConfigForm::DoSave();
    IPlaylistImportSettings* settings = SettingsOf(Object().get());
    if (!settings)
        return;
    const int source = fExtSource->currentIndex();
    // Undoes the shift by one: entry 2 gives fExtClassIDs[1]. Entry 0 and an index of -1 both save
    // an empty ID.
    settings->SetExtSource(source >= 1 && source <= fExtClassIDs.size() ? fExtClassIDs[source - 1] : QString());
    // Passed on whichever source is chosen, so picking "File" does not discard the external
    // configuration.
    settings->SetExtConfig(fExtConfig.get());
    const int format = fFileFormat->currentIndex();
    settings->SetFileFormat(format >= 0 && format < fFormatClassIDs.size() ? fFormatClassIDs[format] : QString());
    // The set is built anew from the check marks, so a task that was unticked drops out.
    TFileImportTasks tasks;
    for (int i = 0; i < fFileImportTasks->count(); ++i)
        if (fFileImportTasks->item(i)->checkState() == Qt::Checked)
            tasks.Include(TEnum<TFileImportTask>::FromOrd(i));
    settings->SetFileImportTasks(tasks);
}

// A source index of 0 or -1 counts as "File". The audio group is left out on purpose of this
// switch: it stays usable for every source.
void TPlaylistImportSettingsConfigForm::UpdateControls()
{
    const bool file = fExtSource->currentIndex() <= 0;
    fExtConfigButton->setEnabled(!file);
    SetGroupEnabled(fFileGroup, file);
    SetGroupEnabled(fLocationGroup, file);
    SetGroupEnabled(fTasksGroup, file);
}

void TPlaylistImportSettingsConfigForm::ConfigureExtSource()
{
    const int source = fExtSource->currentIndex();
    // The upper bound is inclusive because entries are shifted by one: with two importers, 1 and 2
    // pass, while 0 ("File") and -1 return at once.
    if (source < 1 || source > fExtClassIDs.size())
        return;
    // The importer is created just for this call, to carry the configuration into its dialog and
    // out again. Nothing is written to the settings here; that waits for DoSave.
    Ref<IExtPlaylistImporter> importer = QueryRef<IExtPlaylistImporter>(
        FactoryOf(Instance())->CreateObjectByClassID(IID_IExtPlaylistImporter, fExtClassIDs[source - 1]));
    if (!importer)
        return;
    importer->SetConfig(fExtConfig.get());
    if (ConfigureObjectInteractive(Instance(), importer.get()))
        fExtConfig = importer->GetConfig();
}

void TPlaylistImportSettingsConfigForm::ChooseFolder(QLineEdit* iEdit, const QString& iTitle)
{
    // The dialog opens at the folder now in the edit. Cancelling returns an empty string, and the
    // edit then keeps its text.
    const QString folder = QFileDialog::getExistingDirectory(this, iTitle, iEdit->text());
    if (!folder.isEmpty())
        iEdit->setText(folder);
}

void RegisterPlaylistImportSettingsConfigDialog(IFactory* iFactory)
{
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TPlaylistImportSettingsConfigForm>().get(), 0);
}
