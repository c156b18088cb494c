#include "gui/itemprops/cue_data_page.h"

#include "classes/files/file_tools.h"
#include "gui/dialogs/dialogs.h"
#include "gui/itemprops/cue_data_list.h"
#include "gui/skins/gui_log.h"
#include "playlist/cue/cue_data.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

TEditCueDataForm::TEditCueDataForm(QWidget* iParent, IInstanceData* iInstance) : QWidget(iParent), fInstance(iInstance)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* toolbar = new QToolBar(this);
    fImportButton = new QToolButton(toolbar);
    fImportButton->setText(u"Import..."_s);
    fImportButton->setFixedWidth(77);
    fImportButton->setPopupMode(QToolButton::MenuButtonPopup);
    auto* menu = new QMenu(fImportButton);
    QAction* cueSheet = menu->addAction(u"Cue Sheet..."_s);
    menu->setDefaultAction(cueSheet);
    fImportButton->setMenu(menu);
    toolbar->addWidget(fImportButton);
    auto import = [this] { GuiGuarded("Cue data import", [&] { ImportCueSheet(); }); };
    QObject::connect(fImportButton, &QToolButton::clicked, this, import);
    QObject::connect(cueSheet, &QAction::triggered, this, import);
    layout->addWidget(toolbar);
    fList = new TCueDataTreeView(this, iInstance);
    layout->addWidget(fList, 1);
    fImportButton->setEnabled(false);
}

TEditCueDataForm::~TEditCueDataForm() = default;

void TEditCueDataForm::SetCueData(ICueData* iCueData)
{
    fList->SetCueData(iCueData);
    fImportButton->setEnabled(iCueData != nullptr);
}

void TEditCueDataForm::ImportCueSheet()
{
    if (!fList->CueData())
        return;
    TFileDialogRequest request;
    request.Title = u"Import"_s;
    request.Folder = GetDefaultDialogDirectory(fInstance, ddImportCueSheet);
    request.Filters = {u"All supported files (*.cue *.csv)"_s, u"Cue Sheet (*.cue)"_s, u"Adobe Audition (*.csv)"_s,
                       u"All Files (*)"_s};
    request.DefaultSuffix = u"cue"_s;
    TFileDialogAnswer answer;
    if (!(AskFile ? AskFile(request, answer) : ShowFileDialog(request, answer)) || answer.Files.isEmpty())
        return;
    ImportFile(answer.Files.first());
}

bool TEditCueDataForm::ImportFile(const QString& iFilename)
{
    const Ref<ICueData> target(fList->CueData());
    if (!target)
        return false;
    Ref<TCueData> imported = Create<TCueData>(fInstance);
    if (iFilename.toLower().endsWith(u".csv"_s))
        imported->LoadFromAuditionCSV(iFilename);
    else
        imported->LoadFromCueSheet(iFilename);

    target->BeginUpdate();
    try {
        bool hasTracks = false;
        for (int i = 0; i < target->GetCount() && !hasTracks; ++i)
            hasTracks = bool(QueryRef<ITrackCueDataItem>(target->GetItem(i).get()));
        if (hasTracks) {
            const int answer = AskReplace ? AskReplace(u"Replace existing track markers?"_s)
                                          : ConfirmYesNoCancel(u"Replace existing track markers?"_s);
            if (answer != dbcYes && answer != dbcNo) {
                target->EndUpdate();
                return false;
            }
            if (answer == dbcYes)
                for (int i = target->GetCount() - 1; i >= 0; --i)
                    if (QueryRef<ITrackCueDataItem>(target->GetItem(i).get()))
                        target->Delete(i);
        }
        target->Append(imported.get(), true);
    } catch (...) {
        target->EndUpdate();
        throw;
    }
    target->EndUpdate();
    return true;
}
