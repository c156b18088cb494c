/*
 * Edits a copy of the system log's settings and, beside it, the log's own list of outputs. The
 * constructor takes the copy from the running log and fills the controls from it; TakeControls
 * brings the controls back into the copy, and both ApplySettings and SaveSettings start with that
 * step. Applying hands the copy to the log, while saving writes it to the configuration, and
 * neither calls the other. The outputs bypass the copy: their tab works on the log's list
 * directly, and saving reads that list.
 */
#include "gui/syspages/system_log_page.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "gui/config/list_page.h"
#include "gui/dialogs/gui_enum_set.h"
#include "gui/logforms/log_forms_common.h"  // ChooseWithFileDialog

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kSystemLogPart = u"systemlog"_s;
const QString kSystemLogSection = u"SystemLog"_s;

}  // namespace

void TSystemLogConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TSystemLogConfigPageForm")
        .Description("System Log")
        .Add<ConfigPathAttribute>(u"Miscellaneous\\System Log"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TSystemLogConfigPageForm::TSystemLogConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                   TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"SystemLogConfigPage"_s);
    // Without a log the page still opens, with the copy as it was constructed and no outputs
    // attached.
    const Ref<ISystemLogEx> log = Log();
    if (log)
        fSettings = log->GetSettings();

    fTabs = new QTabWidget(MainPanel());
    fTabs->setObjectName(u"pcSystemLog"_s);
    (new QVBoxLayout(MainPanel()))->addWidget(fTabs);

    // "Log Archive"
    auto* archive = new QWidget(fTabs);
    archive->setObjectName(u"tsArchive"_s);
    auto* archiveLayout = new QVBoxLayout(archive);
    fFileLogEnabled = new QCheckBox(TranslateText("Automatically save System Log to disk"), archive);
    fFileLogEnabled->setObjectName(u"cbFileLogEnabled"_s);
    archiveLayout->addWidget(fFileLogEnabled);
    auto* folder = new QGroupBox(TranslateText("Folder"), archive);
    folder->setObjectName(u"gbFolder"_s);
    auto* folderLayout = new QHBoxLayout(folder);
    fFolder = new QLineEdit(folder);
    fFolder->setObjectName(u"edFolder"_s);
    // An empty folder means the default one, which the hint shows.
    if (log)
        fFolder->setPlaceholderText(log->GetDefaultFileLogFolder());
    fBrowse = new QPushButton(u"..."_s, folder);
    fBrowse->setObjectName(u"btnBrowse"_s);
    fBrowse->setFixedWidth(fBrowse->fontMetrics().horizontalAdvance(u"...."_s) + 16);
    folderLayout->addWidget(fFolder);
    folderLayout->addWidget(fBrowse);
    archiveLayout->addWidget(folder);
    auto* categories = new QGroupBox(TranslateText("Message Categories to Include"), archive);
    categories->setObjectName(u"gbCategories"_s);
    fFileCategories = new QListWidget(categories);
    fFileCategories->setObjectName(u"clbFileCategories"_s);
    (new QVBoxLayout(categories))->addWidget(fFileCategories);
    archiveLayout->addWidget(categories, 1);
    fTabs->addTab(archive, TranslateText("Log Archive"));

    // "Additional Destinations": the log's own list, edited live.
    fOutputs = new TConfigObjectListConfigPageForm(fTabs, true, iInstance, iSkinManager);
    fOutputs->setObjectName(u"OutputsPage"_s);
    // Changes in this tab reach the log's list at once, so ApplySettings has nothing to pass on
    // for them.
    if (log)
        if (Ref<ISystemLogInterfaceList> outputs = log->GetLogInterfaces())
            fOutputs->AttachList(outputs.get());
    fTabs->addTab(fOutputs, TranslateText("Additional Destinations"));

    // "Debugging"
    auto* debugging = new QWidget(fTabs);
    debugging->setObjectName(u"tsDebugging"_s);
    auto* debuggingLayout = new QVBoxLayout(debugging);
    auto* note = new QLabel(
        TranslateText("Select which program components should produce debug messages in the System Log."), debugging);
    note->setObjectName(u"lblDebugNote"_s);
    note->setWordWrap(true);
    debuggingLayout->addWidget(note);
    fDebugCategories = new QListWidget(debugging);
    fDebugCategories->setObjectName(u"clbDebugCategories"_s);
    debuggingLayout->addWidget(fDebugCategories, 1);
    fTabs->addTab(debugging, TranslateText("Debugging"));

    // Filled from the copy once the controls of all tabs exist. TakeControls reads the same four
    // fields back, so a new setting needs a line in both places.
    fFileLogEnabled->setChecked(fSettings.FileLogEnabled);
    fFolder->setText(fSettings.FileLogFolder);
    TGUIEnumSet<TLogCategories>::ToCheckListBox(fFileCategories, fSettings.FileLogCategories);
    TGUIEnumSet<TDebugLogCategories>::ToCheckListBox(fDebugCategories, fSettings.DebugLogCategories);

    connect(fBrowse, &QPushButton::clicked, this, &TSystemLogConfigPageForm::BrowseClick);
}

// Asked for anew on each call instead of being kept in a member. The result can be empty, for one
// when the page has no instance, so callers test it before use.
Ref<ISystemLogEx> TSystemLogConfigPageForm::Log() const
{
    return Instance() ? QueryRef<ISystemLogEx>(Instance()->GetSystemLog()) : Ref<ISystemLogEx>();
}

// Changes only the text of the folder field; the copy of the settings follows when TakeControls
// next runs.
void TSystemLogConfigPageForm::BrowseClick()
{
    const QString title = TranslateText("Log Folder");
    QString chosen;
    if (fChooseFolder) {
        chosen = fChooseFolder(title, fFolder->text());
    } else {
        TLogFormBrowse request;
        request.Kind = TLogFormBrowse::bkFolder;
        request.Title = title;
        request.Start = fFolder->text();
        chosen = ChooseWithFileDialog(this, request);
    }
    // An empty answer means the choice was cancelled, so the folder entered before stays.
    if (!chosen.isEmpty())
        fFolder->setText(chosen);
}

// Overwrites just the fields that have a control. EntryLimit has none on this page and keeps the
// value that came from the log.
void TSystemLogConfigPageForm::TakeControls()
{
    fSettings.FileLogEnabled = fFileLogEnabled->isChecked();
    fSettings.FileLogFolder = fFolder->text();
    fSettings.FileLogCategories = TGUIEnumSet<TLogCategories>::FromCheckListBox(fFileCategories);
    fSettings.DebugLogCategories = TGUIEnumSet<TDebugLogCategories>::FromCheckListBox(fDebugCategories);
}

void TSystemLogConfigPageForm::ApplySettings()
{
    TakeControls();
    // Without a log the copy is still brought up to date, but nothing is applied.
    if (const Ref<ISystemLogEx> log = Log())
        log->SetSettings(fSettings);
}

void TSystemLogConfigPageForm::SaveSettings()
{
    // What the controls show is saved, applied or not.
    TakeControls();
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    // The limit cannot be edited here; it is written back as it came with the settings, so that
    // the section is complete.
    config->WriteInteger(kSystemLogPart, kSystemLogSection, u"Limit"_s, fSettings.EntryLimit);
    config->WriteOnOff(kSystemLogPart, kSystemLogSection, u"FileLogEnabled"_s, fSettings.FileLogEnabled);
    config->WriteString(kSystemLogPart, kSystemLogSection, u"FileLogFolder"_s, fSettings.FileLogFolder);
    // Both category sets are stored as text made by TEnumSet, not as the check list's row numbers.
    config->WriteString(kSystemLogPart, kSystemLogSection, u"FileLogCategories"_s,
                        TEnumSet<TLogCategories>::ToString(fSettings.FileLogCategories));
    config->WriteString(kSystemLogPart, kSystemLogSection, u"DebugLogCategories"_s,
                        TEnumSet<TDebugLogCategories>::ToString(fSettings.DebugLogCategories));
    // The outputs come from the log's list as it is now, whether or not ApplySettings ran. Without
    // a log or a list this write is skipped, and the output sections already stored are not
    // touched by it.
    if (const Ref<ISystemLogEx> log = Log())
        if (Ref<ISystemLogInterfaceList> outputs = log->GetLogInterfaces())
            config->WriteMultiSectionValues(kSystemLogPart, u"SystemLogInterface"_s, outputs->GetConfig().get());
}
