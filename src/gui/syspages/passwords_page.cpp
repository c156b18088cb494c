/*
 * Shows which user level each task requires and the local password of each level, lets both be
 * edited, and stores them in the configuration. The constructor reads the values into two arrays,
 * fills two trees from them and gives the second column of each tree an editing delegate. An edit
 * goes from the editor through the delegate into its row, and the model's dataChanged signal
 * copies it from the row into the array. ApplySettings first finishes an open edit along that same
 * path, then writes the arrays rather than the trees.
 */
#include "gui/syspages/passwords_page.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"  // IConfiguration

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kPasswordsPart = u"passwords"_s;
const QString kTaskLevelsSection = u"UserTaskLevels"_s;
const QString kLocalPasswordsSection = u"LocalPasswords"_s;

// The row's value: the level's ordinal in the task tree, the password's text in the other.
constexpr int kValueRole = Qt::UserRole + 1;

// The tree's first listed task and level: "None" in both enumerations is never shown.
constexpr int kFirstTask = utConfig;
constexpr int kFirstLevel = ulManager;

// The key of each user level in [LocalPasswords]; the instance's login reads the same two.
QString PasswordKey(TUserLevel iLevel) { return iLevel == ulAdmin ? u"Admin"_s : u"Manager"_s; }

QTreeWidget* MakeRowTree(QWidget* iParent, const char* iName, const QString& iFirst, const QString& iSecond)
{
    auto* tree = new QTreeWidget(iParent);
    tree->setObjectName(QString::fromLatin1(iName));
    tree->setColumnCount(2);
    tree->setHeaderLabels({iFirst, iSecond});
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // Without triggers the view opens no editor by itself. StartEditing calls editItem, which
    // works regardless of the triggers, so the row before can be finished first.
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->header()->setStretchLastSection(true);
    return tree;
}

}  // namespace

// The editor of a tree's second column: a drop-down list of the level captions, or a masked
// edit for a password. It keeps the editor it made, so an edit in progress can be finished when
// the page is applied.
class TSysPageRowDelegate : public QStyledItemDelegate {
public:
    // iCaptions empty: a password edit.
    TSysPageRowDelegate(QObject* iParent, QStringList iCaptions)
        : QStyledItemDelegate(iParent), fCaptions(std::move(iCaptions))
    { }

    // The view calls this when an edit starts, and destroys the returned widget after the edit
    // closes. Keeping it in fEditor is what lets Finish and StartEditing reach an edit in
    // progress.
    QWidget* createEditor(QWidget* iParent, const QStyleOptionViewItem&, const QModelIndex& iIndex) const override
    {
        if (iIndex.column() != 1)
            return nullptr;
        QWidget* editor;
        if (fCaptions.isEmpty()) {
            auto* edit = new QLineEdit(iParent);
            edit->setEchoMode(QLineEdit::Password);
            editor = edit;
        } else {
            auto* list = new QComboBox(iParent);
            list->addItems(fCaptions);
            // A choice is taken as soon as it is made, as a drop-down list in a tree does.
            connect(list, &QComboBox::activated, this,
                    [this, list] { emit const_cast<TSysPageRowDelegate*>(this)->commitData(list); });
            editor = list;
        }
        editor->setObjectName(u"RowEditor"_s);
        fEditor = editor;
        // A closed editor is destroyed later, from the event loop, when fEditor may already hold
        // the editor of the next row. The comparison keeps that newer one from being forgotten.
        connect(editor, &QObject::destroyed, this, [this, editor] {
            if (fEditor == editor)
                fEditor = nullptr;
        });
        return editor;
    }

    // The editor is filled from the value role, since a password row displays nothing but
    // asterisks. A level's number serves directly as the list index: a stored 2 selects the third
    // caption, so the captions must keep the order of the enumeration's values.
    void setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const override
    {
        if (auto* list = qobject_cast<QComboBox*>(iEditor))
            list->setCurrentIndex(iIndex.data(kValueRole).toInt());
        else if (auto* edit = qobject_cast<QLineEdit*>(iEditor))
            edit->setText(iIndex.data(kValueRole).toString());
    }

    void setModelData(QWidget* iEditor, QAbstractItemModel* iModel, const QModelIndex& iIndex) const override
    {
        if (auto* list = qobject_cast<QComboBox*>(iEditor)) {
            const int chosen = list->currentIndex();
            // A list without a selection has index -1; the row then keeps the level it had.
            if (chosen < 0)
                return;
            // The value is set before the caption because each change runs the page's dataChanged
            // handler, which reads the value role and so finds the new level both times.
            iModel->setData(iIndex, chosen, kValueRole);
            iModel->setData(iIndex, fCaptions.value(chosen), Qt::DisplayRole);
        } else if (auto* edit = qobject_cast<QLineEdit*>(iEditor)) {
            iModel->setData(iIndex, edit->text(), kValueRole);
            // The row shows only the length: a text of five characters appears as "*****", while
            // the text itself stays in the value role.
            iModel->setData(iIndex, QString(edit->text().size(), u'*'), Qt::DisplayRole);
        }
    }

    // Takes the open editor's value into its row and closes it; nothing without one.
    void Finish()
    {
        if (QWidget* editor = fEditor) {
            // The view answers commitData at once by calling setModelData, so the row and the
            // page's array are up to date when Finish returns. The commit has to come before the
            // close, which gives the widget up.
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            fEditor = nullptr;
        }
    }

    QWidget* Editor() const { return fEditor; }

private:
    const QStringList fCaptions;
    // Mutable because createEditor is const and yet has to record the widget; the QPointer turns
    // null by itself when the view deletes it.
    mutable QPointer<QWidget> fEditor;
};

void TPasswordsConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TPasswordsConfigPageForm")
        .Description("Passwords")
        .Add<ConfigPathAttribute>(u"Miscellaneous\\Passwords"_s)
        .Add<RuntimeConfigPageAttribute>();
}

// Builds the widgets and delegates, reads the stored values, then fills the trees; the signals are
// connected last. Without an instance or configuration the page still opens, with no passwords and
// the database option unchecked.
TPasswordsConfigPageForm::TPasswordsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                   TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"PasswordsConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());

    auto* permissions = new QGroupBox(TranslateText("Permissions Required to Perform Specific Tasks"), MainPanel());
    permissions->setObjectName(u"gbPermissions"_s);
    fTasks = MakeRowTree(permissions, "tvTasks", TranslateText("Task"), TranslateText("Level"));
    (new QVBoxLayout(permissions))->addWidget(fTasks);
    // The stretch of 3 here against 2 for the passwords group shares the height: of 500 pixels the
    // tasks get about 300.
    layout->addWidget(permissions, 3);

    auto* passwords = new QGroupBox(TranslateText("Local Passwords"), MainPanel());
    passwords->setObjectName(u"gbPasswords"_s);
    auto* passwordsLayout = new QVBoxLayout(passwords);
    fPasswords = MakeRowTree(passwords, "tvPasswords", TranslateText("User Level"), TranslateText("Password"));
    passwordsLayout->addWidget(fPasswords);
    auto* note = new QLabel(TranslateText("Note that passwords are stored with a very simple encryption and can easily "
                                          "be deactivated by deleting the passwords.ini config file. To improve the "
                                          "security of your installation, write-protect the passwords.ini file."),
                            passwords);
    note->setObjectName(u"lblNote"_s);
    note->setWordWrap(true);
    passwordsLayout->addWidget(note);
    fDatabaseAuth = new QCheckBox(TranslateText("Also accept database user accounts"), passwords);
    fDatabaseAuth->setObjectName(u"cbDatabaseAuth"_s);
    passwordsLayout->addWidget(fDatabaseAuth);
    layout->addWidget(passwords, 2);

    // A view does not take ownership of its delegate, so the page is the parent. Each tree has a
    // delegate of its own because a delegate keeps track of one open editor.
    fLevelEditor = new TSysPageRowDelegate(this, TEnumSet<TUserTaskLevels>::CaptionsToStringList());
    fTasks->setItemDelegateForColumn(1, fLevelEditor);
    fPasswordEditor = new TSysPageRowDelegate(this, {});
    fPasswords->setItemDelegateForColumn(1, fPasswordEditor);

    // A level must be written exactly as its key: anything else, a missing part included, is
    // "anyone", as the instance reads it.
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    // The arrays are indexed by the enumeration's ordinal, not by the row. A task added after
    // utDirectoryContextMenu needs this bound changed here, in ShowRows and in ApplySettings,
    // together with the array size in the header.
    for (int task = kFirstTask; task <= utDirectoryContextMenu; ++task) {
        const QString stored = config
            ? config->ReadString(kPasswordsPart, kTaskLevelsSection, TEnum<TUserTask>::ToKey(TUserTask(task)), {})
            : QString();
        fTaskLevels[task] = TEnum<TUserTasklevel>::FromKey(stored, utlAnyone, true);
    }
    for (int level = kFirstLevel; level <= ulAdmin; ++level)
        fPasswordTexts[level] = config
            ? config->ReadPassword(kPasswordsPart, kLocalPasswordsSection, PasswordKey(TUserLevel(level)), {})
            : QString();
    fDatabaseAuth->setChecked(config && config->ReadOnOff(kPasswordsPart, u"General"_s, u"DatabaseAuth"_s, false));
    ShowRows();

    // Selecting a row opens its editor once the selection has settled.
    for (QTreeWidget* tree : {fTasks, fPasswords}) {
        // The zero timer runs StartEditing from the event loop, after the view has finished
        // changing its current item. With the page as context the call is dropped if the page is
        // destroyed first.
        connect(tree, &QTreeWidget::currentItemChanged, this, [this, tree](QTreeWidgetItem* iCurrent) {
            if (iCurrent)
                QTimer::singleShot(0, this, [this, tree] { StartEditing(tree); });
        });
        // A click on the row that is already current changes no current item, so it needs this
        // signal. When a click does change the row, both signals lead to StartEditing, and the
        // later call finds the editor open and returns.
        connect(tree, &QTreeWidget::itemClicked, this, [this, tree] { StartEditing(tree); });
    }
    // Row 0 is kFirstTask, so row 3 belongs to the task with ordinal kFirstTask + 3. This holds
    // only while the rows keep the order ShowRows gave them; sorting the tree would store levels
    // under the wrong tasks.
    connect(fTasks->model(), &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& iIndex) {
        fTaskLevels[kFirstTask + iIndex.row()] = TUserTasklevel(iIndex.siblingAtColumn(1).data(kValueRole).toInt());
    });
    connect(fPasswords->model(), &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& iIndex) {
        fPasswordTexts[kFirstLevel + iIndex.row()] = iIndex.siblingAtColumn(1).data(kValueRole).toString();
    });
}

// Adds one row per task and per level from the arrays, which must be loaded before. It appends
// without clearing, so a second call would double the rows.
void TPasswordsConfigPageForm::ShowRows()
{
    const QStringList levels = TEnumSet<TUserTaskLevels>::CaptionsToStringList();
    for (int task = kFirstTask; task <= utDirectoryContextMenu; ++task) {
        auto* row = new QTreeWidgetItem(
            fTasks, {TEnum<TUserTask>::ToCaption(TUserTask(task)), levels.value(fTaskLevels[task])});
        row->setData(1, kValueRole, int(fTaskLevels[task]));
        // Tree items are not editable by default, and editItem would open nothing without this
        // flag.
        row->setFlags(row->flags() | Qt::ItemIsEditable);
    }
    for (int level = kFirstLevel; level <= ulAdmin; ++level) {
        auto* row = new QTreeWidgetItem(
            fPasswords, {TEnum<TUserLevel>::ToCaption(TUserLevel(level)), QString(fPasswordTexts[level].size(), u'*')});
        row->setData(1, kValueRole, fPasswordTexts[level]);
        row->setFlags(row->flags() | Qt::ItemIsEditable);
    }
    fTasks->resizeColumnToContents(0);
    fPasswords->resizeColumnToContents(0);
}

void TPasswordsConfigPageForm::StartEditing(QTreeWidget* iTree)
{
    QTreeWidgetItem* row = iTree->currentItem();
    if (!row)
        return;
    // The editor of the row before is finished first: the view closes an editor by itself only
    // when it loses the focus.
    if (auto* editor = static_cast<TSysPageRowDelegate*>(iTree->itemDelegateForColumn(1))) {
        // The editor already belongs to the current row: finishing and reopening it would
        // interrupt the typing, for instance when the user clicks the row again.
        if (editor->Editor() && iTree->itemWidget(row, 1) == editor->Editor())
            return;
        editor->Finish();
    }
    iTree->editItem(row, 1);
}

void TPasswordsConfigPageForm::ApplySettings()
{
    // Finishing comes before the writing, since the commit passes through dataChanged into the
    // arrays the loops below store. It also happens when there is no configuration to write to.
    fLevelEditor->Finish();
    fPasswordEditor->Finish();
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    // Each listed task is written, changed or not, by key rather than by number or translated
    // caption, in the exact form the constructor reads back.
    for (int task = kFirstTask; task <= utDirectoryContextMenu; ++task)
        config->WriteString(kPasswordsPart, kTaskLevelsSection, TEnum<TUserTask>::ToKey(TUserTask(task)),
                            TEnum<TUserTasklevel>::ToKey(fTaskLevels[task]));
    for (int level = kFirstLevel; level <= ulAdmin; ++level)
        config->WritePassword(kPasswordsPart, kLocalPasswordsSection, PasswordKey(TUserLevel(level)),
                              fPasswordTexts[level]);
    config->WriteOnOff(kPasswordsPart, u"General"_s, u"DatabaseAuth"_s, fDatabaseAuth->isChecked());
}
