/*
 * Builds four control panel pages and moves their values between the widgets, the running objects
 * and the configuration. The import and file management pages fill their controls from the factory
 * or the file manager in the constructor, ApplySettings pushes the controls back into that object,
 * and SaveSettings writes what the object then holds. Saving without applying first would
 * therefore store the old values. The audio editor page has no such object, so it reads the
 * configuration directly and writes it in ApplySettings. The data folder page shows two paths and
 * opens them on request.
 */
#include "gui/generalpages/file_pages.h"

#include "app/factory/factory.h"
#include "app/filemanager/file_manager.h"
#include "app/instance/instance.h"
#include "classes/config/config_sets.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/system/system_info.h"
#include "gui/dialogs/gui_enum_set.h"
#include "gui/generalpages/path_edit.h"
#include "gui/generalpages/updown_edit.h"
#include "gui/toolbox/gui_forms.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Stored values are addressed by part, section and key. kFilePart is the part and the next three
// are sections in it, so changing one of these texts makes values saved earlier unreachable.
const QString kFilePart = u"Sendalon"_s;
const QString kFileImport = u"FileImport"_s;
const QString kFileManagement = u"FileManagement"_s;
const QString kAudioEditor = u"AudioEditor"_s;
// The double quotes belong to the text itself, so the edit shows them around $FILENAME.
const QString kDefaultEditorParameters = u"\"$FILENAME\""_s;

// The cast gives null both for a null instance and for an IInstanceData that is not a
// TInstanceData, so callers need just one test.
TInstanceData* RunningInstance(IInstanceData* iInstance) { return dynamic_cast<TInstanceData*>(iInstance); }

// Null means there is no manager to talk to, either because the instance is not a running one or
// because it has none. The constructor then falls back to defaults, and ApplySettings and
// SaveSettings return early.
IFileManager* FileManagerOf(IInstanceData* iInstance)
{
    TInstanceData* instance = RunningInstance(iInstance);
    return instance ? instance->GetFileManager() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// File import

void TFileImportConfigPageForm::DeclareClass(TClassDecl& c)
{
    // The calls are chained, so the description, the path and the runtime attribute all belong to
    // this one class declaration. The backslash in the path separates the branch "Miscellaneous"
    // from the page's own name.
    c.ID("TFileImportConfigPageForm")
        .Description("File Import")
        .Add<ConfigPathAttribute>(u"Miscellaneous\\File Import"_s)
        .Add<RuntimeConfigPageAttribute>();
}

// Reads the current state from the factory, not from the configuration, so the page shows what is
// in force now. Without a factory both lists start from empty sets, the folder is empty and the
// first item type is selected.
TFileImportConfigPageForm::TFileImportConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                     TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"FileImportConfigPage"_s);
    IFactory* factory = FactoryOf(iInstance);
    auto* layout = new QVBoxLayout(MainPanel());
    auto* lists = new QHBoxLayout;
    auto* optionsGroup = new QGroupBox(TranslateText("File Import Options"), MainPanel());
    optionsGroup->setObjectName(u"gbFileImportOptions"_s);
    auto* optionsLayout = new QVBoxLayout(optionsGroup);
    fOptions = new QListWidget(optionsGroup);
    fOptions->setObjectName(u"clbFileImportOptions"_s);
    // ApplySettings reads this list back through the same template, so the set type named here and
    // there has to be the same.
    TGUIEnumSet<TFileImportOptions>::ToCheckListBox(fOptions,
                                                    factory ? factory->GetFileImportOptions() : TFileImportOptions {});
    optionsLayout->addWidget(fOptions);
    auto* tasksGroup = new QGroupBox(TranslateText("Default Tasks for New Files"), MainPanel());
    tasksGroup->setObjectName(u"gbDefaultTasks"_s);
    auto* tasksLayout = new QVBoxLayout(tasksGroup);
    fTasks = new QListWidget(tasksGroup);
    fTasks->setObjectName(u"clbDefaultTasks"_s);
    TGUIEnumSet<TFileImportTasks>::ToCheckListBox(fTasks,
                                                  factory ? factory->GetDefaultImportTasks() : TFileImportTasks {});
    tasksLayout->addWidget(fTasks);
    // The stretch factors 3 and 2 share the width: with 500 pixels to divide, the options get
    // about 300 and the tasks about 200. The 1 given to the row below lets the lists take the
    // spare height.
    lists->addWidget(optionsGroup, 3);
    lists->addWidget(tasksGroup, 2);
    layout->addLayout(lists, 1);

    // fAskFolder is handed over by reference and is still empty here. The button looks at it when
    // clicked, so an asker set through SetFolderAsker after construction is used.
    const TFolderRow qmd = AddFolderGroup(MainPanel(), layout, TranslateText("Central QMD Folder"), u"QMDFolder"_s,
                                          TranslateText("Central QMD folder"), fAskFolder);
    fQMDFolder = qmd.Edit;
    fQMDFolderButton = qmd.Button;
    fQMDFolder->setText(factory ? factory->GetQMDFolder() : QString());

    auto* typeRow = new QFormLayout;
    fItemType = new QComboBox(MainPanel());
    fItemType->setObjectName(u"cbDefaultItemType"_s);
    // In declaration order: the entry's index is the type's ordinal.
    fItemType->addItems(TEnumSet<TPlaylistItemTypes>::CaptionsToStringList());
    // The cast is valid because the index equals the ordinal. Sorting the box or inserting an
    // entry would break both this line and the cast back in ApplySettings.
    fItemType->setCurrentIndex(factory ? int(factory->GetDefaultItemType()) : 0);
    typeRow->addRow(TranslateText("Default item type:"), fItemType);
    layout->addLayout(typeRow);
}

// Replaces the factory's values as a whole: an entry that is not ticked is missing from the new
// set. Nothing is written to the configuration here.
void TFileImportConfigPageForm::ApplySettings()
{
    IFactory* factory = FactoryOf(Instance());
    if (!factory)
        return;
    factory->SetFileImportOptions(TGUIEnumSet<TFileImportOptions>::FromCheckListBox(fOptions));
    factory->SetDefaultImportTasks(TGUIEnumSet<TFileImportTasks>::FromCheckListBox(fTasks));
    // A combo box without a selection reports index -1, which the clamp turns into 0. The upper
    // bound Count - 1 keeps the cast within the declared item types.
    factory->SetDefaultItemType(TPlaylistItemType(std::clamp(fItemType->currentIndex(), 0, TPlaylistItemTypes::Count - 1)));
    factory->SetQMDFolder(fQMDFolder->text());
}

void TFileImportConfigPageForm::SaveSettings()
{
    // Both objects are needed, since the values come from the factory and go to the configuration.
    // If either is missing, nothing is written, so no partial state is stored.
    IFactory* factory = FactoryOf(Instance());
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!factory || !config)
        return;
    // What the factory holds, which ApplySettings set from the controls.
    TEnumSetConfig<TFileImportOptions>::ToConfig(config, kFilePart, kFileImport, factory->GetFileImportOptions(), {}, {});
    // The tasks have a section of their own, apart from the options in kFileImport.
    TEnumSetConfig<TFileImportTasks>::ToConfig(config, kFilePart, u"FileImportTasks"_s,
                                               factory->GetDefaultImportTasks(), {}, {});
    // The type is stored by its key text, not by the index used in the combo box, so the stored
    // value does not depend on the order of the entries.
    config->WriteString(kFilePart, kFileImport, u"DefaultItemType"_s,
                        TEnum<TPlaylistItemType>::ToKey(factory->GetDefaultItemType()));
    // The folder lives in the section "Options", not with the other import values, so a reader has
    // to look for it there.
    config->WriteString(kFilePart, u"Options"_s, u"QMDFolder"_s, factory->GetQMDFolder());
}

// ---------------------------------------------------------------------------------------------
// File management

void TFileManagementConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TFileManagementConfigPageForm")
        .Description("File Management")
        .Add<ConfigPathAttribute>(u"Miscellaneous\\File Management"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TFileManagementConfigPageForm::TFileManagementConfigPageForm(QWidget* iParent, bool iRuntime,
                                                             IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"FileManagementConfigPage"_s);
    // May be null. The page is still built in full then, with the option boxes unticked.
    IFileManager* manager = FileManagerOf(iInstance);
    auto* layout = new QVBoxLayout(MainPanel());
    fEnabled = new QCheckBox(TranslateText("Enable File Management"), MainPanel());
    fEnabled->setObjectName(u"cbEnabled"_s);
    layout->addWidget(fEnabled);

    fSettingsGroup = new QGroupBox(TranslateText("Settings"), MainPanel());
    fSettingsGroup->setObjectName(u"gbSettings"_s);
    auto* settings = new QHBoxLayout(fSettingsGroup);
    fMemoryLimit = new TUpDownEdit(fSettingsGroup, u"MemoryFileLimit"_s, 0, 32767, 128);
    settings->addWidget(new QLabel(TranslateText("Load entire file into RAM if smaller than (0 = disable)"),
                                   fSettingsGroup));
    settings->addWidget(fMemoryLimit);
    settings->addWidget(new QLabel(TranslateText("KB"), fSettingsGroup));
    settings->addStretch(1);
    layout->addWidget(fSettingsGroup);

    fOptionsGroup = new QGroupBox(TranslateText("Options"), MainPanel());
    fOptionsGroup->setObjectName(u"gbOptions"_s);
    auto* options = new QVBoxLayout(fOptionsGroup);
    const TFileManagementOptions current = manager ? manager->GetOptions() : TFileManagementOptions{};
    // Box n stands for the option with ordinal n, and ApplySettings relies on that when it turns
    // slots back into options. The array has three slots and ApplySettings dereferences all of
    // them, so Count has to be 3; a new option needs a larger array in the header.
    for (int n = 0; n < TFileManagementOptions::Count; ++n) {
        const auto option = TFileManagementOption(n);
        auto* box = new QCheckBox(TEnum<TFileManagementOption>::ToCaption(option), fOptionsGroup);
        box->setObjectName(u"cb"_s + TEnum<TFileManagementOption>::ToKey(option));
        box->setChecked(current.Contains(option));
        options->addWidget(box);
        fOptionBoxes[std::size_t(n)] = box;
    }
    layout->addWidget(fOptionsGroup);
    layout->addStretch(1);

    if (manager) {
        fEnabled->setChecked(manager->GetEnabled());
        fMemoryLimit->SetPosition(manager->GetMemoryFileLimit());
    }
    // Called once by hand because setChecked does not emit clicked. Without this call the groups
    // would not match the box until the user first clicked it.
    EnabledClick();
    // The clicked signal comes from user action or click(), not from setChecked, so code that
    // changes the box later has to refresh the groups itself.
    connect(fEnabled, &QCheckBox::clicked, this, &TFileManagementConfigPageForm::EnabledClick);
}

void TFileManagementConfigPageForm::EnabledClick()
{
    // Greyed groups keep their values, which are still applied and saved.
    SetGroupEnabled(fSettingsGroup, fEnabled->isChecked());
    SetGroupEnabled(fOptionsGroup, fEnabled->isChecked());
}

void TFileManagementConfigPageForm::ApplySettings()
{
    IFileManager* manager = FileManagerOf(Instance());
    if (!manager)
        return;
    // Starts empty and collects the ticked boxes, so an unticked option is switched off. With
    // boxes 0 and 2 ticked, the set holds the options with ordinals 0 and 2.
    TFileManagementOptions options;
    for (std::size_t n = 0; n < fOptionBoxes.size(); ++n)
        if (fOptionBoxes[n]->isChecked())
            options.Include(TFileManagementOption(n));
    manager->SetEnabled(fEnabled->isChecked());
    manager->SetOptions(options);
    manager->SetMemoryFileLimit(fMemoryLimit->Position());
}

void TFileManagementConfigPageForm::SaveSettings()
{
    // Reads the values back from the manager, not from the controls, so what is stored is what the
    // manager accepted in ApplySettings.
    IFileManager* manager = FileManagerOf(Instance());
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!manager || !config)
        return;
    config->WriteOnOff(kFilePart, kFileManagement, u"Enabled"_s, manager->GetEnabled());
    config->WriteInteger(kFilePart, kFileManagement, u"MemoryFileLimit"_s, manager->GetMemoryFileLimit());
    // The options share the section with "Enabled" and "MemoryFileLimit" above.
    TEnumSetConfig<TFileManagementOptions>::ToConfig(config, kFilePart, kFileManagement, manager->GetOptions(), {}, {});
}

// ---------------------------------------------------------------------------------------------
// Audio editor

void TAudioEditorConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TAudioEditorConfigPageForm")
        .Description("Audio Editor")
        .Add<ConfigPathAttribute>(u"Miscellaneous\\Audio Editor"_s)
        .Add<RuntimeConfigPageAttribute>();
}

// Fills both edits from the configuration, and an instance is needed just to reach it. Without
// one, the parameters still show the default text and the program stays empty.
TAudioEditorConfigPageForm::TAudioEditorConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                       TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"AudioEditorConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    auto* group = new QGroupBox(TranslateText("External Audio Editor"), MainPanel());
    group->setObjectName(u"gbAudioEditor"_s);
    auto* grid = new QGridLayout(group);
    fExecutable = new QLineEdit(group);
    fExecutable->setObjectName(u"edExecutable"_s);
    fExecutableButton = NewEllipsisButton(group, u"btnExecutable"_s);
    fParameters = new QLineEdit(group);
    fParameters->setObjectName(u"edParameters"_s);
    grid->addWidget(new QLabel(TranslateText("Program:"), group), 0, 0);
    grid->addWidget(fExecutable, 0, 1);
    grid->addWidget(fExecutableButton, 0, 2);
    grid->addWidget(new QLabel(TranslateText("Parameters:"), group), 1, 0);
    // Spans columns 1 and 2, so the edit ends level with the "..." button in the row above. The
    // note below does the same.
    grid->addWidget(fParameters, 1, 1, 1, 2);
    auto* note = new QLabel(TranslateText("$FILENAME stands for the path of the audio file to be edited."), group);
    note->setWordWrap(true);
    grid->addWidget(note, 2, 1, 1, 2);
    layout->addWidget(group);
    layout->addStretch(1);

    if (IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr) {
        fExecutable->setText(config->ReadString(kFilePart, kAudioEditor, u"Executable"_s, {}));
        fParameters->setText(config->ReadString(kFilePart, kAudioEditor, u"Parameters"_s, kDefaultEditorParameters));
    } else {
        fParameters->setText(kDefaultEditorParameters);
    }
    // Captures this and reads fAskFile at the click, so an asker set after construction counts.
    // The dialog starts from the path now in the edit, and Cancel gives an empty string that
    // leaves the edit as it was.
    connect(fExecutableButton, &QPushButton::clicked, this, [this] {
        const QString title = TranslateText("Audio Editor");
        const QString chosen =
            fAskFile ? fAskFile(title, fExecutable->text())
                     : QFileDialog::getOpenFileName(this, title, fExecutable->text(), TranslateText("Any file (*)"));
        // Only a program that exists replaces the path.
        if (!chosen.isEmpty() && QFileInfo(chosen).isFile())
            fExecutable->setText(chosen);
    });
}

void TAudioEditorConfigPageForm::ApplySettings()
{
    // Depends on the configuration alone, not on a TInstanceData. Both texts are written as they
    // stand in the edits, including a program path typed by hand that never passed the dialog's
    // file check.
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    config->WriteString(kFilePart, kAudioEditor, u"Executable"_s, fExecutable->text());
    config->WriteString(kFilePart, kAudioEditor, u"Parameters"_s, fParameters->text());
}

// ---------------------------------------------------------------------------------------------
// Data folders

void TDataFoldersConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TDataFoldersConfigPageForm")
        .Description("Data Folders")
        .Add<ConfigPathAttribute>(u"Advanced\\Data Folders"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TDataFoldersConfigPageForm::TDataFoldersConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                       TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"DataFoldersConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    auto* note = new QLabel(
        TranslateText("The software stores its data and configuration files in two folders whose locations depend on "
                      "the way you installed the software. The folder locations are determined automatically and are "
                      "displayed here for reference only. We recommend that you do not open or edit data or "
                      "configuration files unless you are an advanced user."),
        MainPanel());
    note->setWordWrap(true);
    layout->addWidget(note);

    TInstanceData* instance = RunningInstance(iInstance);
    const QString root = instance ? instance->GetRootFolder() : QString();
    // No separator is put between the two, so the root has to end in one: "/srv/data/" becomes
    // "/srv/data/config" before the helper runs. An empty root gives an empty path, because a bare
    // "config" would look like a real folder.
    const QString config = root.isEmpty() ? QString() : IncludeTrailingDelimiterOrEmpty(root + u"config"_s);
    // Builds one group and hands its edit and button back through the pointer references, which
    // are bound to the page's members. The name is used with three prefixes: "DataFolder" gives
    // gbDataFolder, edDataFolder and btnExploreDataFolder.
    auto folderGroup = [&](const char* iCaption, const char* iName, const QString& iFolder, QLineEdit*& oEdit,
                           QPushButton*& oButton) {
        auto* group = new QGroupBox(TranslateText(iCaption), MainPanel());
        group->setObjectName(u"gb"_s + QString::fromLatin1(iName));
        auto* row = new QHBoxLayout(group);
        oEdit = new QLineEdit(iFolder, group);
        oEdit->setObjectName(u"ed"_s + QString::fromLatin1(iName));
        oEdit->setReadOnly(true);
        oButton = new QPushButton(TranslateText("Explore Folder..."), group);
        oButton->setObjectName(u"btnExplore"_s + QString::fromLatin1(iName));
        row->addWidget(oEdit, 1);
        row->addWidget(oButton);
        layout->addWidget(group);
        // oEdit is a reference parameter, but capturing it by value copies the pointer it refers
        // to. The handler thus stays valid after the constructor returns, provided the edit is
        // assigned before this line.
        connect(oButton, &QPushButton::clicked, this, [this, oEdit] { Explore(oEdit->text()); });
    };
    folderGroup("Data Folder", "DataFolder", root, fDataFolder, fExploreData);
    folderGroup("Configuration Folder", "ConfigFolder", config, fConfigFolder, fExploreConfig);
    layout->addStretch(1);
}

// Does nothing for an empty path, which is what both edits hold when there is no running instance.
// An opener set through SetFolderOpener takes the place of the desktop's handler.
void TDataFoldersConfigPageForm::Explore(const QString& iFolder)
{
    if (iFolder.isEmpty())
        return;
    if (fOpen)
        fOpen(iFolder);
    else
        ShellOpen(iFolder, {});
}
