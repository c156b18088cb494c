/*
 * Builds five control panel pages: general settings, global options, the module list and the
 * software update notice among them carry values between widgets, the running instance and the
 * configuration, or just display them. Constructors load the controls. ApplySettings changes the
 * running instance, and SaveSettings then stores mostly what that instance holds, so applying has
 * to come first. Settings without a counterpart in the instance, such as the search limits and
 * export formats, go straight from the controls to the configuration when saving.
 */
#include "gui/generalpages/settings_pages.h"

#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "classes/config/config_sets.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/rounding.h"
#include "classes/system/system_info.h"
#include "gui/dialogs/gui_enum_set.h"
#include "gui/generalpages/path_edit.h"
#include "gui/generalpages/updown_edit.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// The general values lie in kSettingsPart, mostly under kOptions, while the two search limits lie
// in kGuiPart under kSearch. These texts address stored values, so changing one loses sight of
// what was saved before.
const QString kSettingsPart = u"Sendalon"_s;
const QString kOptions = u"Options"_s;
const QString kGuiPart = u"gui"_s;
const QString kSearch = u"DatabaseSearch"_s;

// Gives null for a null instance as well as for one that is not a TInstanceData, for example when
// the page is shown without a running program.
TInstanceData* Running(IInstanceData* iInstance) { return dynamic_cast<TInstanceData*>(iInstance); }

// Needs just the interface, so a configuration can be available even when Running gives null.
// SaveSettings of the settings page handles that combination.
IConfiguration* StoreOf(IInstanceData* iInstance) { return iInstance ? iInstance->GetConfig() : nullptr; }

// A number edit with its unit after it, as one row of the form.
QWidget* WithUnit(QWidget* iParent, TUpDownEdit* iEdit, const char* iUnit)
{
    auto* row = new QWidget(iParent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The edit was created as a child of the main panel. Moving it to the row makes the row its
    // owner, so both are deleted together.
    iEdit->setParent(row);
    layout->addWidget(iEdit);
    // A null unit means a plain number, such as a count, and leaves out the label. The stretch
    // after it keeps the edit at the left, so rows with and without a unit line up.
    if (iUnit)
        layout->addWidget(new QLabel(TranslateText(iUnit), row));
    layout->addStretch(1);
    return row;
}

// Adds the group to the layout at once, so the order of the calls is the order on the page. The
// returned edit belongs to the group; callers keep the pointer for reading and writing its text.
QLineEdit* GroupEdit(QWidget* iParent, QVBoxLayout* iLayout, const char* iCaption, const char* iName)
{
    auto* group = new QGroupBox(TranslateText(iCaption), iParent);
    group->setObjectName(u"gb"_s + QString::fromLatin1(iName));
    auto* layout = new QHBoxLayout(group);
    auto* edit = new QLineEdit(group);
    edit->setObjectName(u"ed"_s + QString::fromLatin1(iName));
    layout->addWidget(edit);
    iLayout->addWidget(group);
    return edit;
}

}  // namespace

int FadeSecondsToMilliseconds(double iSeconds)
{
    // NaN and infinities become 0, because they have no meaningful integer value.
    if (!std::isfinite(iSeconds))
        return 0;
    const double microseconds = RoundHalfToEven(iSeconds * 1e6);
    // The clamp comes before the cast because converting a double outside the range of int is
    // undefined. 3000000 s would be 3000000000 ms and ends as 2147483647.
    return int(std::clamp(std::trunc(microseconds / 1000.0), -2147483648.0, 2147483647.0));
}

// ---------------------------------------------------------------------------------------------
// Settings

void TSettingsConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TSettingsConfigPageForm")
        .Description("Settings")
        .Add<ConfigPathAttribute>(u"Miscellaneous\\Settings"_s)
        .Add<RuntimeConfigPageAttribute>();
}

// Takes its values from three places: fade time, End Mon duration and bin size from the running
// instance, the priority from the process itself, and the rest from the configuration. A missing
// source leaves the controls concerned as they were created.
TSettingsConfigPageForm::TSettingsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                 TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"SettingsConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    auto* form = new QFormLayout;
    fFadeTime = new TUpDownEdit(MainPanel(), u"FadeTime"_s, 0, 32000, 100);
    fEndMon = new TUpDownEdit(MainPanel(), u"EndMonDuration"_s, 0, 32000, 1);
    fPriority = new QComboBox(MainPanel());
    fPriority->setObjectName(u"cbPriorityClass"_s);
    // The position in this list is the number passed to SetProcessPriority and stored as
    // "PriorityClass": 0 for "Realtime" up to 5 for "Low". Reordering the captions would change
    // the meaning of saved values.
    for (const char* caption : {"Realtime", "High", "AboveNormal", "Normal", "BelowNormal", "Low"})
        fPriority->addItem(TranslateText(caption));
    // The highest class is the highest scheduling priority a normal process may have; the
    // process never takes a real-time scheduling policy, which could starve the system.
    fPriority->setToolTip(TranslateText("\"Realtime\" gives the process the highest normal scheduling priority, "
                                        "not a real-time scheduling policy."));
    fRecycleBin = new TUpDownEdit(MainPanel(), u"RecycleBinSize"_s, 0, 32767, 1);
    fMinChars = new TUpDownEdit(MainPanel(), u"SearchMinChars"_s, 0, 32767, 1);
    fLimit = new TUpDownEdit(MainPanel(), u"SearchLimit"_s, 0, 32767, 100);
    form->addRow(TranslateText("Default automation fade time:"), WithUnit(MainPanel(), fFadeTime, "ms"));
    form->addRow(TranslateText("End Mon duration:"), WithUnit(MainPanel(), fEndMon, "s"));
    form->addRow(TranslateText("Process priority:"), fPriority);
    form->addRow(TranslateText("Recycle bin size (0 = unlimited):"), WithUnit(MainPanel(), fRecycleBin, nullptr));
    form->addRow(TranslateText("Minimum number of characters for search:"), WithUnit(MainPanel(), fMinChars, nullptr));
    form->addRow(TranslateText("Maximum number of search results (0 = unlimited):"),
                 WithUnit(MainPanel(), fLimit, nullptr));
    layout->addLayout(form);
    fCustomText = GroupEdit(MainPanel(), layout, "Format for Custom Text Playlist Export", "CustomTextFormat");

    const QString iconCaption = TranslateText("Central Folder for Icon Files");
    // The caption serves as the dialog title too. fAskFolder goes in by reference and is consulted
    // at the click, so it may be set after construction.
    const TFolderRow icons = AddFolderGroup(MainPanel(), layout, iconCaption, u"IconFolder"_s, iconCaption, fAskFolder);
    fIconFolder = icons.Edit;
    fIconFolderButton = icons.Button;
    fExportFormat = GroupEdit(MainPanel(), layout, "Filename Format for File Export", "ExportFilenameFormat");
    layout->addStretch(1);

    TInstanceData* instance = Running(iInstance);
    IConfiguration* config = StoreOf(iInstance);
    if (instance) {
        // The instance keeps seconds as a floating-point number and the edit shows whole
        // milliseconds, so 1.5 becomes 1500.
        fFadeTime->SetPosition(FadeSecondsToMilliseconds(instance->GetDefaultFadeDuration()));
        // The edit holds whole seconds, so a fraction is cut off: 2.9 is shown as 2, and applying
        // the page then sets 2.
        fEndMon->SetPosition(int(std::trunc(instance->GetEndMonDuration())));
        if (IRecycleBinPlaylist* bin = instance->GetRecycleBin())
            fRecycleBin->SetPosition(bin->GetMaxSize());
    }
    // Shows the priority the process really has, which can differ from the stored one if the
    // system refused it. The clamp keeps an unexpected value within the six entries.
    fPriority->setCurrentIndex(std::clamp(GetProcessPriority(), 0, 5));
    if (config) {
        // Falls back to 0 when nothing is stored; for the result limit below, 0 stands for
        // unlimited.
        fMinChars->SetPosition(config->ReadInteger(kGuiPart, kSearch, u"MinChars"_s, 0));
        fLimit->SetPosition(config->ReadInteger(kGuiPart, kSearch, u"Limit"_s, 0));
        fCustomText->setText(config->ReadString(kSettingsPart, u"CustomTextExport"_s, u"Format"_s, {}));
        fIconFolder->setText(config->ReadString(kSettingsPart, kOptions, u"IconFolder"_s, {}));
        fExportFormat->setText(config->ReadString(kSettingsPart, kOptions, u"ExportFilenameFormat"_s, {}));
    }
}

// Covers the values that the instance or the process holds. The search limits, the icon folder and
// the two formats are not touched here and take the path through SaveSettings.
void TSettingsConfigPageForm::ApplySettings()
{
    TInstanceData* instance = Running(Instance());
    if (!instance)
        return;
    // Dividing by 1000.0 keeps the fraction: 1250 ms becomes 1.25 s, where an integer division
    // would give 1.
    instance->SetDefaultFadeDuration(fFadeTime->Position() / 1000.0);
    instance->SetEndMonDuration(fEndMon->Position());
    if (IRecycleBinPlaylist* bin = instance->GetRecycleBin())
        bin->SetMaxSize(fRecycleBin->Position());
    const int priority = fPriority->currentIndex();
    // The tests run from left to right, so the system is asked only for a valid choice that
    // differs from the present one. An unchanged priority therefore causes no call and no repeated
    // warning. A refusal is logged, and the rest of the page stays applied.
    if (priority >= 0 && priority <= 5 && priority != GetProcessPriority() && !SetProcessPriority(priority))
        instance->GetSystemLog()->Log(
            lcWarning, TranslateText("The system refused the process priority \"%1\"").arg(fPriority->currentText()));
}

void TSettingsConfigPageForm::SaveSettings()
{
    // The configuration is the one thing that must exist. The instance may be null, in which case
    // the control positions are stored in place of the running values.
    IConfiguration* config = StoreOf(Instance());
    if (!config)
        return;
    TInstanceData* instance = Running(Instance());
    // The running values, which ApplySettings set from the controls.
    config->WriteInteger(kSettingsPart, kOptions, u"FadeOutDuration"_s,
                         instance ? FadeSecondsToMilliseconds(instance->GetDefaultFadeDuration()) : fFadeTime->Position());
    config->WriteInteger(kSettingsPart, kOptions, u"EndMonDuration"_s,
                         instance ? int(std::trunc(instance->GetEndMonDuration())) : fEndMon->Position());
    // Stored from the combo box and not from the process, so a class the system refused is still
    // kept as the user's choice.
    config->WriteInteger(kSettingsPart, kOptions, u"PriorityClass"_s, std::max(0, fPriority->currentIndex()));
    // The bin can be missing even with a running instance, so it has its own fallback to the
    // control.
    IRecycleBinPlaylist* bin = instance ? instance->GetRecycleBin() : nullptr;
    config->WriteInteger(kSettingsPart, kOptions, u"RecycleBinSize"_s, bin ? bin->GetMaxSize() : fRecycleBin->Position());
    // From here on the controls are the source, since ApplySettings hands these values to no
    // running object.
    config->WriteInteger(kGuiPart, kSearch, u"MinChars"_s, fMinChars->Position());
    config->WriteInteger(kGuiPart, kSearch, u"Limit"_s, fLimit->Position());
    config->WriteString(kSettingsPart, u"CustomTextExport"_s, u"Format"_s, fCustomText->text());
    config->WriteString(kSettingsPart, kOptions, u"IconFolder"_s, fIconFolder->text());
    config->WriteString(kSettingsPart, kOptions, u"ExportFilenameFormat"_s, fExportFormat->text());
}

// ---------------------------------------------------------------------------------------------
// Options

void TOptionsConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TOptionsConfigPageForm")
        .Description("Options")
        .Add<ConfigPathAttribute>(u"Miscellaneous\\Options"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TOptionsConfigPageForm::TOptionsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                               TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"OptionsConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    auto* group = new QGroupBox(TranslateText("Misc. Options"), MainPanel());
    group->setObjectName(u"gbOptions"_s);
    auto* groupLayout = new QVBoxLayout(group);
    fOptions = new QListWidget(group);
    fOptions->setObjectName(u"clbOptions"_s);
    groupLayout->addWidget(fOptions);
    layout->addWidget(group);

    TInstanceData* instance = Running(iInstance);
    // Without a running instance the list is built from an empty set.
    const TGlobalOptions options = instance ? instance->GetOptions() : TGlobalOptions{};
    TGUIEnumSet<TGlobalOptions>::ToCheckListBox(fOptions, options);
}

void TOptionsConfigPageForm::ApplySettings()
{
    TInstanceData* instance = Running(Instance());
    if (!instance)
        return;
    // Sets the options as a whole from the ticked entries, so an entry without a tick is turned
    // off in the instance.
    instance->SetOptions(TGUIEnumSet<TGlobalOptions>::FromCheckListBox(fOptions));
}

void TOptionsConfigPageForm::SaveSettings()
{
    // Unlike the settings page, this one has no fallback to its controls: without an instance
    // nothing is written. What is stored is the set last applied.
    TInstanceData* instance = Running(Instance());
    IConfiguration* config = StoreOf(Instance());
    if (!instance || !config)
        return;
    // These options share the section "Options" with the keys of the settings page, such as
    // "IconFolder", so names used there have to stay distinct.
    TEnumSetConfig<TGlobalOptions>::ToConfig(config, kSettingsPart, kOptions, instance->GetOptions(), {}, {});
}

// ---------------------------------------------------------------------------------------------
// Modules

void TModulesConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TModulesConfigPageForm")
        .Description("Modules")
        .Add<ConfigPathAttribute>(u"Advanced\\Modules"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TModulesConfigPageForm::TModulesConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                               TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"ModulesConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    auto* tabs = new QTabWidget(MainPanel());
    tabs->setObjectName(u"pcModules"_s);
    fModules = new QTreeWidget(tabs);
    fModules->setObjectName(u"lvModules"_s);
    // The tree serves as a flat table with two columns, so there is no need for room for expand
    // marks.
    fModules->setRootIsDecorated(false);
    fModules->setHeaderLabels({TranslateText("Name"), TranslateText("Description")});
    fModules->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tabs->addTab(fModules, TranslateText("Enabled Modules"));
    layout->addWidget(tabs);

    TInstanceData* instance = Running(iInstance);
    IModuleList* modules = instance ? instance->GetModules() : nullptr;
    // The null test sits in the loop condition, so without a module list the loop ends before
    // GetCount is called and the table stays empty.
    for (int n = 0; modules && n < modules->GetCount(); ++n) {
        // The Ref is held while the two texts are read. An empty entry is skipped and gets no row.
        Ref<IModule> module = modules->GetItem(n);
        if (!module)
            continue;
        // Passing the tree to the constructor appends the row and makes the tree its owner, so the
        // pointer need not be kept.
        new QTreeWidgetItem(fModules, {module->GetObjectClassID(), module->GetObjectClassDescription()});
    }
    // Sorts once by name after filling. Rows added later would not be placed in order by
    // themselves.
    fModules->sortItems(0, Qt::AscendingOrder);
}

// ---------------------------------------------------------------------------------------------
// Software update

void TSoftwareUpdateConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TSoftwareUpdateConfigPageForm")
        .Description("Software Update")
        .Add<ConfigPathAttribute>(u"Advanced\\Software Update"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TSoftwareUpdateConfigPageForm::TSoftwareUpdateConfigPageForm(QWidget* iParent, bool iRuntime,
                                                             IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"SoftwareUpdateConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(new QLabel(TranslateText("Current version:"), MainPanel()));
    fVersion = new QLabel(GetProgramVersionString(true, true), MainPanel());
    fVersion->setObjectName(u"lblVersion"_s);
    // Lets the user mark the version with the mouse and copy it.
    fVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
    versionRow->addWidget(fVersion);
    versionRow->addStretch(1);
    layout->addLayout(versionRow);
    // The program is installed and updated by the system's package manager; it neither checks
    // for updates nor replaces its own files.
    fAutoCheck = new QCheckBox(TranslateText("Automatically check for updates"), MainPanel());
    // The box and the button below stay disabled and unticked, and no handler is connected to
    // them. The label fReason tells the user why.
    fAutoCheck->setObjectName(u"cbAutoCheck"_s);
    fAutoCheck->setChecked(false);
    fAutoCheck->setEnabled(false);
    fCheckNow = new QPushButton(TranslateText("Check now..."), MainPanel());
    fCheckNow->setObjectName(u"btnCheckNow"_s);
    fCheckNow->setEnabled(false);
    fReason = new QLabel(TranslateText("Updates come through the package manager of the operating system."),
                         MainPanel());
    fReason->setObjectName(u"lblUpdateReason"_s);
    fReason->setWordWrap(true);
    layout->addWidget(fAutoCheck);
    // The stretch in this row keeps the button at its natural width at the left.
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(fCheckNow);
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);
    layout->addWidget(fReason);
    layout->addStretch(1);
}
