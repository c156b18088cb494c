/*
 * Builds the dialogs for file, playlist, URL and stream actions and moves their settings between
 * the controls and the action object. The constructors create the controls and tie the plain text
 * edits to fields by name; the combo box, check lists and duration are transferred by hand in
 * DoLoad and DoSave. Every override of these calls its base version first, then queries the object
 * for the interface it needs. Saving compares with what was loaded, so a value the operator did
 * not touch is not rewritten in a rounded or translated form. For the playlist format this needs
 * DoLoad to have run before DoSave.
 */
#include "gui/actionforms/file_action_forms.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/texts/time_text.h"
#include "gui/dialogs/dialogs.h"
#include "gui/skins/gui_log.h"
#include "gui/toolbox/gui_tools.h"
#include "tools/actions/playout_actions.h"

#include <QtCore/QRegularExpression>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// A check list of every value of an enumeration, by caption, in ordinal order.
template <class T>
QListWidget* CheckList(QWidget* iParent, const char* iName)
{
    // The row number is the only link between an entry and its enumeration value, so the list must
    // stay unsorted and complete: LoadCheckList and SavedCheckList cast the row straight back to
    // T.
    auto* list = new QListWidget(iParent);
    list->setObjectName(QString::fromLatin1(iName));
    for (int i = 0; i < EnumValueCount<T>; ++i) {
        // Constructing the item with the list as parent also appends it, so no addItem call is
        // needed.
        auto* entry = new QListWidgetItem(TEnum<T>::ToCaption(T(i)), list);
        entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
        entry->setCheckState(Qt::Unchecked);
    }
    return list;
}

// Sets every row, checked or not, so nothing remains from an earlier load. T must be the type the
// list was built with, as the row number is cast to it.
template <class T, class TSetType>
void LoadCheckList(QListWidget* iList, const TSetType& iSet)
{
    for (int i = 0; i < iList->count(); ++i)
        iList->item(i)->setCheckState(iSet.Contains(T(i)) ? Qt::Checked : Qt::Unchecked);
}

// Starts from an empty set and adds the checked rows: with rows 0 and 2 checked the result holds
// T(0) and T(2). The caller replaces the whole stored set with it.
template <class T, class TSetType>
TSetType SavedCheckList(QListWidget* iList)
{
    TSetType result;
    for (int i = 0; i < iList->count(); ++i)
        if (iList->item(i)->checkState() == Qt::Checked)
            result.Include(T(i));
    return result;
}

// Adds a captioned box to a page and returns it with an empty vertical layout, which callers reach
// through group->layout(). The page must already have a QVBoxLayout, because the cast below does
// not check.
QGroupBox* Group(QWidget* iParent, const char* iName, const char* iCaption)
{
    auto* group = new QGroupBox(TranslateText(iCaption), iParent);
    group->setObjectName(QString::fromLatin1(iName));
    new QVBoxLayout(group);
    // Above the page's closing stretch, so the groups sit at the top.
    auto* layout = static_cast<QVBoxLayout*>(iParent->layout());
    const int count = layout->count();
    // With only the stretch present, count is 1 and the box goes to index 0; the next box finds
    // count 2 and goes to index 1, after the first box and still above the stretch. An empty
    // layout gives index 0 without asking for an item.
    layout->insertWidget(count > 0 && layout->itemAt(count - 1)->spacerItem() ? count - 1 : count, group);
    return group;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Any file action

void TBaseFileActionConfigForm::DeclareClass(TClassDecl& c)
{
    // The attribute ties the dialog to objects implementing this interface; the other dialogs here
    // each name their own interface in the same way.
    c.ID("TBaseFileActionConfigForm")
        .Description("File")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IBaseFileAction>);
}

// Puts the "General" page in front of the tabs the base created. Derived dialogs add their own
// boxes to this page, which works because its layout and closing stretch exist before the first
// Group call.
TBaseFileActionConfigForm::TBaseFileActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                     IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    fGeneral = new QWidget(Tabs());
    fGeneral->setObjectName(u"tsGeneral"_s);
    Tabs()->insertTab(0, fGeneral, TranslateText("General"));
    // Inserting a tab before the current one leaves the old page current, so the new first page
    // has to be selected explicitly.
    Tabs()->setCurrentIndex(0);
    (new QVBoxLayout(fGeneral))->addStretch(1);
    QGroupBox* group = Group(fGeneral, "gbFilename", "Filename");
    auto* row = new QHBoxLayout();
    fFilename = new QLineEdit(group);
    fFilename->setObjectName(u"edFilename"_s);
    // No DoLoad or DoSave in these dialogs touches this edit; the link by field name is what
    // connects it to the action.
    LinkToField(fFilename, u"Filename"_s);
    fBrowse = new QPushButton(u"..."_s, group);
    fBrowse->setObjectName(u"btnBrowse"_s);
    fBrowse->setMaximumWidth(32);
    row->addWidget(fFilename, 1);
    row->addWidget(fBrowse);
    static_cast<QVBoxLayout*>(group->layout())->addLayout(row);
    connect(fBrowse, &QPushButton::clicked, this, [this] { GuiGuarded("File action browse", [&] { BrowseClick(); }); });
}

// Takes the file filter from the action at the time of the click. Without a file action, or when
// dialogs may not be shown, it returns before the modal exec. The chosen path is put into the
// edit, not written to the action here.
void TBaseFileActionConfigForm::BrowseClick()
{
    auto action = QueryRef<IBaseFileAction>(Object());
    if (!action || !DialogsAreInteractive())
        return;
    QFileDialog dialog(this, QString(), fFilename->text());
    dialog.setNameFilters(FileDialogNameFilters(action->GetFilter()));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!fFilename->text().isEmpty())
        dialog.selectFile(fFilename->text());
    // ExistingFile mode allows a single file, so the first entry is the whole selection.
    // Cancelling leaves the typed name as it was.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        fFilename->setText(dialog.selectedFiles().first());
}

// ---------------------------------------------------------------------------------------------
// Playlist actions

void TPlaylistActionConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TPlaylistActionConfigForm")
        .Description("Playlist")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IPlaylistAction>);
}

TPlaylistActionConfigForm::TPlaylistActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                     IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseFileActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QGroupBox* format = Group(GeneralPage(), "gbFileFormat", "File Format");
    fFileFormat = new QComboBox(format);
    fFileFormat->setObjectName(u"cbFileFormat"_s);
    // Row 0 carries an empty ID; DoLoad relies on this position for an action without a stored
    // format, and choosing it writes the empty string back.
    fFileFormat->addItem(TranslateText("(automatic)"), QString());
    // Each importer's class ID is kept as the row's data, which is what gets stored. Without a
    // factory only the automatic row exists.
    if (IFactory* factory = FactoryOf(iInstance))
        for (const Ref<IFactoryClass>& importer : factory->GetClasses(IID_IPlaylistImporter))
            fFileFormat->addItem(importer->GetClassDescription(), importer->GetClassID());
    format->layout()->addWidget(fFileFormat);
    QGroupBox* tasks = Group(GeneralPage(), "gbImportTasks", "Import Tasks for Unknown Files");
    fImportTasks = CheckList<SendalonTypes::TFileImportTask>(tasks, "clbImportTasks");
    tasks->layout()->addWidget(fImportTasks);
    QGroupBox* options = Group(GeneralPage(), "gbPlaylistOptions", "Options");
    fPlaylistOptions = CheckList<PlaylistAction::TPlaylistActionOption>(options, "clbPlaylistOptions");
    fPlaylistOptions->setMaximumHeight(50);
    options->layout()->addWidget(fPlaylistOptions);
}

void TPlaylistActionConfigForm::DoLoad()
{
    TBaseFileActionConfigForm::DoLoad();
    auto action = QueryRef<IPlaylistAction>(Object());
    if (!action)
        return;
    const QString stored = action->GetFileFormat();
    int index = 0;
    if (!stored.isEmpty()) {
        // findData gives -1 when no row has exactly this ID, and only then does the search below
        // run. It starts at row 1 because row 0 is the automatic choice, and ends at the first row
        // whose importer accepts the stored ID.
        index = fFileFormat->findData(stored);
        IFactory* factory = FactoryOf(Instance());
        for (int i = 1; index < 0 && factory && i < fFileFormat->count(); ++i) {
            // An importer stored under another of its IDs.
            const QString id = fFileFormat->itemData(i).toString();
            for (const Ref<IFactoryClass>& importer : factory->GetClasses(IID_IPlaylistImporter))
                if (importer->GetClassID() == id && importer->SupportsClassID(stored))
                    index = i;
        }
        if (index < 0) {
            // An ID no importer answers to gets a row of its own, so it stays visible and
            // selectable. Loading again finds that row through findData and adds no second one.
            fFileFormat->addItem(FormatPercentS(TranslateText("%s (missing)"), {stored}), stored);
            index = fFileFormat->count() - 1;
        }
    }
    fFileFormat->setCurrentIndex(index);
    // The row shown after loading is the baseline DoSave compares with.
    fLoadedFormatIndex = index;
    LoadCheckList<SendalonTypes::TFileImportTask>(fImportTasks, action->GetFileImportTasks());
    LoadCheckList<PlaylistAction::TPlaylistActionOption>(fPlaylistOptions, action->GetPlaylistOptions());
}

void TPlaylistActionConfigForm::DoSave()
{
    TBaseFileActionConfigForm::DoSave();
    auto action = QueryRef<IPlaylistAction>(Object());
    if (!action)
        return;
    // Left as shown, the stored importer stays as stored.
    if (fFileFormat->currentIndex() != fLoadedFormatIndex) {
        // If a stored ID was matched to row 2 through an importer's other ID, leaving row 2
        // selected keeps the old ID, while moving to row 0 stores an empty one.
        action->SetFileFormat(fFileFormat->currentData().toString());
        // The baseline moves with each save: after row 2 was changed to row 0 and applied, going
        // back to row 2 counts as a change again and is written.
        fLoadedFormatIndex = fFileFormat->currentIndex();
    }
    action->SetFileImportTasks(
        SavedCheckList<SendalonTypes::TFileImportTask, SendalonTypes::TFileImportTasks>(fImportTasks));
    action->SetPlaylistOptions(
        SavedCheckList<PlaylistAction::TPlaylistActionOption, PlaylistAction::TPlaylistActionOptions>(fPlaylistOptions));
}

// ---------------------------------------------------------------------------------------------
// Network files and streams

void TURLActionConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TURLActionConfigForm").Description("URL").Add<SupportsObjectAttribute>(&ObjectImplements<IURLAction>);
}

TURLActionConfigForm::TURLActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                           IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    fGeneral = new QWidget(Tabs());
    fGeneral->setObjectName(u"tsGeneral"_s);
    Tabs()->insertTab(0, fGeneral, TranslateText("General"));
    Tabs()->setCurrentIndex(0);
    // TStreamActionConfigForm adds its duration row to this layout through a cast, so it has to
    // remain a QFormLayout.
    auto* form = new QFormLayout(fGeneral);
    fURL = new QLineEdit(fGeneral);
    fURL->setObjectName(u"edURL"_s);
    LinkToField(fURL, u"URL"_s);
    fItemTitle = new QLineEdit(fGeneral);
    fItemTitle->setObjectName(u"edItemTitle"_s);
    LinkToField(fItemTitle, u"ItemTitle"_s);
    form->addRow(TranslateText("URL:"), fURL);
    form->addRow(TranslateText("Title:"), fItemTitle);
}

// Gives "m:ss", or "h:mm:ss" from one hour on, with three decimals only when there are
// milliseconds. So 65 becomes "1:05", 0.25 becomes "0:00.250" and 3725.5 becomes "1:02:05.500";
// negative input counts as 0.
QString FormatStreamDuration(double iSeconds)
{
    // Rounding to whole milliseconds before splitting lets the carry reach the higher units:
    // 59.9996 becomes 60000 ms and shows as "1:00".
    const qint64 ms = std::llround(std::max(0.0, iSeconds) * 1000);
    const qint64 s = ms / 1000;
    const QLatin1Char zero('0');
    QString text = s >= 3600 ? u"%1:%2:%3"_s.arg(s / 3600).arg(s / 60 % 60, 2, 10, zero).arg(s % 60, 2, 10, zero)
                             : u"%1:%2"_s.arg(s / 60).arg(s % 60, 2, 10, zero);
    if (ms % 1000)
        text += u".%1"_s.arg(ms % 1000, 3, 10, zero);
    return text;
}

void TStreamActionConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TStreamActionConfigForm").Description("Stream").Add<SupportsObjectAttribute>(&ObjectImplements<IStreamAction>);
}

TStreamActionConfigForm::TStreamActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                 IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TURLActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    auto* row = new QHBoxLayout();
    // Both radio buttons have the page as parent, which makes them exclude each other without a
    // button group.
    fUnlimited = new QRadioButton(TranslateText("unlimited"), GeneralPage());
    fUnlimited->setObjectName(u"rbUnlimited"_s);
    fLimited = new QRadioButton(GeneralPage());
    fLimited->setObjectName(u"rbDuration"_s);
    fDuration = new QLineEdit(GeneralPage());
    fDuration->setObjectName(u"edDuration"_s);
    row->addWidget(fUnlimited);
    row->addWidget(fLimited);
    row->addWidget(fDuration, 1);
    static_cast<QFormLayout*>(GeneralPage()->layout())->addRow(TranslateText("Duration:"), row);
    connect(fLimited, &QRadioButton::toggled, fDuration, &QWidget::setEnabled);
    fUnlimited->setChecked(true);
    // fLimited was never checked, so its toggled signal has not fired yet and the edit must be
    // disabled by hand.
    fDuration->setEnabled(false);
}

// Reads the edit in two stages. The pattern admits one to three colon-separated numbers with an
// optional fraction, such as "90", "1:30" or "1:02:05.5", and turns away empty text, signs and a
// fourth part. The conversion may still throw on what passes, which also gives false.
bool TStreamActionConfigForm::TypedDuration(double& oSeconds) const
{
    static const QRegularExpression kPattern(u"^\\s*\\d+(:\\d+){0,2}(\\.\\d+)?\\s*$"_s);
    if (!kPattern.match(fDuration->text()).hasMatch())
        return false;
    try {
        oSeconds = DurationStrToSeconds(fDuration->text().trimmed());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void TStreamActionConfigForm::DoLoad()
{
    TURLActionConfigForm::DoLoad();
    auto action = QueryRef<IStreamAction>(Object());
    const double duration = action ? action->GetDuration() : 0;
    // A duration of 0 or below, or an object that is no stream action, is shown as unlimited with
    // an empty edit.
    const bool limited = duration > 0;
    fDuration->setText(limited ? FormatStreamDuration(duration) : QString());
    (limited ? fLimited : fUnlimited)->setChecked(true);
    // toggled fires only when the button changes state, so the edit is set explicitly to match on
    // every load.
    fDuration->setEnabled(limited);
}

void TStreamActionConfigForm::Validate(QString& oError, QWidget*& oControl)
{
    TURLActionConfigForm::Validate(oError, oControl);
    double seconds = 0;
    // An error from the base dialog takes precedence. Text left in the edit is ignored while
    // unlimited is selected.
    if (oError.isEmpty() && fLimited->isChecked() && !TypedDuration(seconds)) {
        oError = TranslateText("Please enter the duration as seconds, minutes:seconds or hours:minutes:seconds.");
        oControl = fDuration;
    }
}

void TStreamActionConfigForm::DoSave()
{
    TURLActionConfigForm::DoSave();
    auto action = QueryRef<IStreamAction>(Object());
    if (!action)
        return;
    double seconds = 0;
    if (fLimited->isChecked() && !TypedDuration(seconds))
        return;  // refused by Validate; an embedding container's Save keeps the stored duration
    // Left as shown, the stored duration stays, finer than a millisecond included.
    const double stored = action->GetDuration();
    // Compares the text with a fresh formatting of the stored value: 12.3456 s is shown as
    // "0:12.346", and saving that unchanged text would otherwise replace it with 12.346.
    if (fLimited->isChecked() && stored > 0 && fDuration->text().trimmed() == FormatStreamDuration(stored))
        return;
    // Unlimited is stored as 0, so a typed duration of 0 also appears as unlimited at the next
    // load.
    action->SetDuration(fLimited->isChecked() ? seconds : 0);
}

// ---------------------------------------------------------------------------------------------

void RegisterFileActionConfigDialogs(IFactory* iFactory)
{
    if (!iFactory)
        return;
    // Every dialog class goes in under the same adapter interface ID; a further dialog needs its
    // own line here to be found through the factory.
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TBaseFileActionConfigForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TPlaylistActionConfigForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TURLActionConfigForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TStreamActionConfigForm>().get(), 0);
}
