/*
 * The page around the cue data list: a toolbar to add, remove and import markers, with the list
 * below it. Its actions change the ICueData held by the list view, not the rows; the view follows
 * through its own observation. UpdateButtons keeps the buttons in line with the list and the
 * selection. The toolbar actions run inside GuiGuarded, while AddMarker and ImportFile can also be
 * called directly and report by their result whether something was done.
 */
#include "gui/itemprops/cue_data_page.h"

#include "app/factory/factory.h"
#include "app/factory/module_registry.h"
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
    fAddButton = new QToolButton(toolbar);
    fAddButton->setText(u"Add"_s);
    fAddButton->setFixedWidth(77);
    fAddButton->setPopupMode(QToolButton::InstantPopup);
    auto* addMenu = new QMenu(fAddButton);
    // The menu is filled once, at construction. AddMarker looks the class up again by its ID, so
    // the menu keeps only that string.
    for (const auto& kind : AddableKinds()) {
        QAction* action = addMenu->addAction(kind.second);
        // Copied so that the handler owns its ID; kind is gone once the loop ends.
        const QString id = kind.first;
        QObject::connect(action, &QAction::triggered, this,
                         [this, id] { GuiGuarded("Cue data add", [&] { AddMarker(id); }); });
    }
    fAddButton->setMenu(addMenu);
    toolbar->addWidget(fAddButton);
    fRemoveButton = new QToolButton(toolbar);
    fRemoveButton->setText(u"Remove"_s);
    fRemoveButton->setFixedWidth(77);
    QObject::connect(fRemoveButton, &QToolButton::clicked, this,
                     [this] { GuiGuarded("Cue data remove", [&] { RemoveSelected(); }); });
    toolbar->addWidget(fRemoveButton);
    toolbar->addSeparator();
    fImportButton = new QToolButton(toolbar);
    fImportButton->setText(u"Import..."_s);
    fImportButton->setFixedWidth(77);
    // In this mode a click on the button itself emits clicked, and only the arrow opens the menu,
    // so both the button and the menu entry are connected to the import.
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
    QObject::connect(fList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    // Reads fList and the Add button's menu, so it can run only after both have been set up.
    UpdateButtons();
}

void TEditCueDataForm::UpdateButtons()
{
    const bool hasList = fList->CueData() != nullptr;
    fImportButton->setEnabled(hasList);
    // Without a factory or any addable class the menu is empty, and Add stays disabled even when a
    // list is set.
    fAddButton->setEnabled(hasList && !fAddButton->menu()->isEmpty());
    fRemoveButton->setEnabled(hasList && !fList->selectedItems().isEmpty());
}

QList<QPair<QString, QString>> TEditCueDataForm::AddableKinds() const
{
    QList<QPair<QString, QString>> kinds;
    if (IFactory* factory = FactoryOf(fInstance))
        for (const Ref<IFactoryClass>& kind : factory->GetClasses(IID_IAddableCueDataItem))
            kinds.append({kind->GetClassID(), kind->GetClassDescription()});
    return kinds;
}

// Returns false without a list or factory, for an unknown class ID, or when the created object is
// no ICueDataItem.
bool TEditCueDataForm::AddMarker(const QString& iClassID)
{
    const Ref<ICueData> target(fList->CueData());
    IFactory* factory = FactoryOf(fInstance);
    if (!target || !factory)
        return false;
    for (const Ref<IFactoryClass>& kind : factory->GetClasses(IID_IAddableCueDataItem)) {
        if (kind->GetClassID() != iClassID)
            continue;
        kind->InitializeClass(fInstance);
        const Ref<ICueDataItem> marker = QueryRef<ICueDataItem>(kind->CreateInstance(fInstance).get());
        if (!marker)
            return false;
        // Without a position callback the marker goes to 0, and a negative position is raised to
        // 0: -1.5 becomes 0, 12.5 stays.
        const double position = OnGetPosition ? OnGetPosition() : 0;
        marker->SetPosition(position > 0 ? position : 0);
        target->Add(marker.get());
        return true;
    }
    return false;
}

void TEditCueDataForm::RemoveSelected()
{
    const Ref<ICueData> target(fList->CueData());
    if (!target)
        return;
    // The indices are collected before anything is deleted, because a refresh of the view destroys
    // the rows they come from.
    std::vector<int> indices;
    for (QTreeWidgetItem* row : fList->selectedItems())
        indices.push_back(row->data(1, Qt::UserRole).toInt());
    // Sorting through reverse iterators gives descending order. With 1 and 3 selected, 3 goes
    // first; deleting 1 first would move the other marker to index 2.
    std::sort(indices.rbegin(), indices.rend());
    TUpdateScope update(*target);
    for (int index : indices)
        if (index >= 0 && index < target->GetCount())
            target->Delete(index);
}

TEditCueDataForm::~TEditCueDataForm() = default;

void TEditCueDataForm::SetCueData(ICueData* iCueData)
{
    fList->SetCueData(iCueData);
    // The buttons depend on whether a list is set at all, which a selection signal does not tell.
    UpdateButtons();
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
    // AskFile, when set, takes the place of the file dialog. Cancelling or an empty answer ends
    // the import; of several files only the first is used.
    if (!(AskFile ? AskFile(request, answer) : ShowFileDialog(request, answer)) || answer.Files.isEmpty())
        return;
    ImportFile(answer.Files.first());
}

bool TEditCueDataForm::ImportFile(const QString& iFilename)
{
    const Ref<ICueData> target(fList->CueData());
    if (!target)
        return false;
    // The file is read into a list of its own first, so if loading throws, the target has not been
    // touched.
    Ref<TCueData> imported = Create<TCueData>(fInstance);
    // The test ignores case, so "MIX.CSV" is read as CSV too; every other name is read as a cue
    // sheet.
    if (iFilename.toLower().endsWith(u".csv"_s))
        imported->LoadFromAuditionCSV(iFilename);
    else
        imported->LoadFromCueSheet(iFilename);

    // Each way out from here needs its EndUpdate: the cancelled question, an exception and the
    // normal end.
    target->BeginUpdate();
    try {
        bool hasTracks = false;
        for (int i = 0; i < target->GetCount() && !hasTracks; ++i)
            hasTracks = bool(QueryRef<ITrackCueDataItem>(target->GetItem(i).get()));
        if (hasTracks) {
            const int answer = AskReplace ? AskReplace(u"Replace existing track markers?"_s)
                                          : ConfirmYesNoCancel(u"Replace existing track markers?"_s);
            // Any answer but yes or no counts as cancel and leaves the target as it was. No keeps
            // the existing tracks and still appends the imported markers.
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
