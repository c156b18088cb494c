/*
 * Shows system log entries as rows of a tree list that can be filtered by category, searched and
 * copied. The list and fRows run in parallel: row n of one belongs to element n of the other, so
 * rows are added only in AddEntries and removed only in RemoveRowsBelow, which change both. The
 * filter hides rows and the search colours them, and neither moves any. The live form fills the
 * list from the running log, then from queue messages, and trims it on a timer. The archive form
 * parses a file once and hands its entries to the same AddEntries.
 */
#include "gui/logviewers/system_log_viewers.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/json_reader.h"
#include "classes/model/instance_object.h"  // IDataWrapper
#include "classes/texts/time_text.h"
#include "classes/threads/message_queue.h"
#include "classes/xml/strings_text.h"  // DecodeText
#include "gui/config/header_menu.h"
#include "gui/dialogs/dialogs.h"
#include "gui/files/playlist_dialogs.h"
#include "gui/icons/enum_icons.h"
#include "gui/toolbox/gui_tools.h"
#include "logging/sysout/startup_errors.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QBrush>
#include <QtGui/QClipboard>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QAction>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>
#include <QtCore/QTimer>

using namespace Qt::StringLiterals;

namespace {

const QString kPreferences = u"preferences"_s;

// Null when there is no instance or its log does not implement ISystemLogEx. Callers test for this
// and then do without the log.
ISystemLogEx* SystemLogOf(IInstanceData* iInstance)
{
    return iInstance ? dynamic_cast<ISystemLogEx*>(iInstance->GetSystemLog()) : nullptr;
}

// The user's short date and long time.
QString EntryTime(const TSystemLogEntry& iEntry)
{
    // A zero timestamp means the time is unknown and leaves the cell blank, where formatting it
    // would show a misleading date.
    return iEntry.Timestamp == 0 ? QString() : FormatDateTimeEx(u"ddddd tt"_s, false, iEntry.Timestamp);
}

QString EntryData(const TSystemLogEntry& iEntry)
{
    return iEntry.Data ? iEntry.Data->AsJSon(false, false) : QString();
}

} // namespace

// ---- base ----

TBaseSystemLogViewerForm::TBaseSystemLogViewerForm(QWidget* iParent, IInstanceData* iInstance, Qt::WindowFlags iFlags)
    : TBaseInstanceForm(iParent, iInstance, nullptr, iFlags)
{
    // Set before the menu is built, because the check marks below are read from it. Debug rows are
    // still added to the list, only hidden, so ticking Debug reveals earlier ones too.
    fShownCategories = TLogCategories::All();
    fShownCategories.Exclude(lcDebug);
    resize(900, 500);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolBar = new QToolBar(this);
    layout->addWidget(toolBar);

    // Indexed by the category's number, both for the menu and for the rows.
    fCategoryIcons = CreateEnumImageList<TLogCategory>(16, u"systemlog"_s);
    fFilterMenu = new QMenu(this);
    // Actions are added in enum order, so an action's index equals its category's number.
    // CategoryMenuClick relies on this, so no other item may be put before them.
    for (int i = 0; i < EnumValueCount<TLogCategory>; ++i) {
        const auto category = TLogCategory(i);
        QAction* item = fFilterMenu->addAction(fCategoryIcons.value(i), TEnum<TLogCategory>::ToCaption(category));
        item->setCheckable(true);
        item->setChecked(fShownCategories.Contains(category));
        // Connected to triggered, which setChecked does not emit, so CategoryMenuClick can correct
        // the check mark without calling itself again.
        connect(item, &QAction::triggered, this, [this, category] { CategoryMenuClick(category); });
    }
    auto* filterButton = new QToolButton(toolBar);
    filterButton->setText(TranslateText("Filter"));
    filterButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    filterButton->setMenu(fFilterMenu);
    filterButton->setPopupMode(QToolButton::InstantPopup);
    toolBar->addWidget(filterButton);

    QAction* search = toolBar->addAction(TranslateText("Search..."));
    search->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    search->setShortcutContext(Qt::WindowShortcut);
    connect(search, &QAction::triggered, this, &TBaseSystemLogViewerForm::ToggleSearch);
    QAction* open = toolBar->addAction(TranslateText("Open..."));
    open->setToolTip(TranslateText("Open Archived Log"));
    connect(open, &QAction::triggered, this, &TBaseSystemLogViewerForm::OpenArchivedLog);

    fList = new QTreeWidget(this);
    fList->setRootIsDecorated(false);
    // Lets Qt take one row's height for all of them, which keeps long lists quick. Rows must
    // therefore not differ in height.
    fList->setUniformRowHeights(true);
    fList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fList->setHeaderLabels({TranslateText("Time"), TranslateText("Category"), TranslateText("Message"),
                            TranslateText("Data")});
    fList->header()->resizeSection(0, 150);
    fList->header()->resizeSection(1, 90);
    fList->header()->resizeSection(2, 450);
    // With this policy the list's own actions form its context menu, so adding "Copy" to the list
    // is enough.
    fList->setContextMenuPolicy(Qt::ActionsContextMenu);
    QAction* copy = new QAction(TranslateText("Copy"), fList);
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    // Limited to the list, so Ctrl+C in the search box still copies the text selected there.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &TBaseSystemLogViewerForm::CopySelection);
    fList->addAction(copy);
    connect(fList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* iItem) { ShowRowMessage(iItem); });
    layout->addWidget(fList, 1);
    AttachHeaderPopupMenu(fList);

    fSearchBox = new QLineEdit(this);
    fSearchBox->setPlaceholderText(TranslateText("Search"));
    fSearchBox->setClearButtonEnabled(true);
    fSearchBox->hide();
    // Routes the box's key presses through eventFilter, which handles Enter and Escape.
    fSearchBox->installEventFilter(this);
    connect(fSearchBox, &QLineEdit::textChanged, this, [this] { UpdateSearchHighlight(); });
    layout->addWidget(fSearchBox);

    // Comes after the default widths so that stored ones win. GetPreferencesSection is virtual,
    // but inside a constructor or destructor the call reaches this class's own version. An
    // override in a derived class would have no effect here.
    if (IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr)
        LoadTreeColumns(config, kPreferences, GetPreferencesSection(), fList->header(), QString());
}

TBaseSystemLogViewerForm::~TBaseSystemLogViewerForm()
{
    // The header still exists at this point, as child widgets are deleted later, in the QWidget
    // destructor.
    if (IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr)
        SaveTreeColumns(config, kPreferences, GetPreferencesSection(), fList->header(), QString());
}

QStringList TBaseSystemLogViewerForm::SearchWords() const
{
    // Skipping empty parts makes "  Disk  full " give "disk" and "full", and a text of spaces
    // alone give no words.
    return fSearchBox->text().toLower().split(u' ', Qt::SkipEmptyParts);
}

bool TBaseSystemLogViewerForm::MatchesSearch(const TSystemLogEntry& iEntry, const QStringList& iWords)
{
    // Without this test the loop would find nothing missing, and an empty search would highlight
    // every row.
    if (iWords.isEmpty())
        return false;
    // Searches the same text that "Copy" produces. The words may stand anywhere and in any order:
    // "disk full" matches a line with "Full: disk 2".
    const QString line = SystemLogEntryToText(iEntry).toLower();
    for (const QString& word : iWords)
        if (!line.contains(word))
            return false;
    return true;
}

void TBaseSystemLogViewerForm::AddEntries(const TSystemLogEntryArray& iEntries)
{
    // Also guards items.last() below, which needs at least one item.
    if (iEntries.empty())
        return;
    const QStringList words = SearchWords();
    QScrollBar* bar = fList->verticalScrollBar();
    // Must be read before the rows are added, since they raise the maximum. An empty list counts
    // as being at its end, so the first batch scrolls down too.
    const bool atEnd = fList->topLevelItemCount() == 0 || bar->value() >= bar->maximum();
    QList<QTreeWidgetItem*> items;
    items.reserve(int(iEntries.size()));
    for (const TSystemLogEntry& entry : iEntries) {
        auto* item = new QTreeWidgetItem(
            {EntryTime(entry), TEnum<TLogCategory>::ToCaption(entry.LogLevel), entry.LogMessage, EntryData(entry)});
        item->setIcon(0, fCategoryIcons.value(int(entry.LogLevel)));
        items << item;
        fRows.push_back({entry, MatchesSearch(entry, words)});
        // Ends up as the number of the last entry in the batch. The live form compares new
        // messages with it, so entries must come in rising order.
        fLastSeqNo = entry.SeqNo;
    }
    // With 3 rows present and 2 added, first is 3 and the loop treats rows 3 and 4. Hiding waits
    // until now because setHidden works only on an item that is already in a tree.
    const int first = fList->topLevelItemCount();
    fList->addTopLevelItems(items);
    for (int row = first; row < fList->topLevelItemCount(); ++row) {
        fList->topLevelItem(row)->setHidden(!fShownCategories.Contains(fRows[std::size_t(row)].Entry.LogLevel));
        PaintRow(row);
    }
    if (atEnd)
        fList->scrollToItem(items.last());
}

void TBaseSystemLogViewerForm::AddEntry(const TSystemLogEntry& iEntry) { AddEntries({iEntry}); }

int TBaseSystemLogViewerForm::RowCount() const { return fList->topLevelItemCount(); }

bool TBaseSystemLogViewerForm::RowShown(int iRow) const { return !fList->topLevelItem(iRow)->isHidden(); }

void TBaseSystemLogViewerForm::CategoryMenuClick(TLogCategory iCategory)
{
    // The set decides and the menu follows. On a user's click Qt has already flipped the check
    // mark, but on a call from code it has not, so the mark is set from the set in both cases.
    if (fShownCategories.Contains(iCategory))
        fShownCategories.Exclude(iCategory);
    else
        fShownCategories.Include(iCategory);
    const QList<QAction*> items = fFilterMenu->actions();
    if (int(iCategory) < items.size())
        items[int(iCategory)]->setChecked(fShownCategories.Contains(iCategory));
    ApplyCategoryFilter();
}

void TBaseSystemLogViewerForm::ApplyCategoryFilter()
{
    for (int row = 0; row < RowCount(); ++row)
        fList->topLevelItem(row)->setHidden(!fShownCategories.Contains(fRows[std::size_t(row)].Entry.LogLevel));
}

void TBaseSystemLogViewerForm::ToggleSearch()
{
    if (fSearchBox->isVisible()) {
        // Clearing emits textChanged, which removes the highlights before the box disappears.
        fSearchBox->clear();
        fSearchBox->hide();
        fList->setFocus();
    } else {
        fSearchBox->show();
        fSearchBox->setFocus();
    }
}

void TBaseSystemLogViewerForm::UpdateSearchHighlight()
{
    // Split once here rather than for each row.
    const QStringList words = SearchWords();
    for (int row = 0; row < RowCount(); ++row) {
        fRows[std::size_t(row)].Highlight = MatchesSearch(fRows[std::size_t(row)].Entry, words);
        PaintRow(row);
    }
}

void TBaseSystemLogViewerForm::PaintRow(int iRow)
{
    QTreeWidgetItem* item = fList->topLevelItem(iRow);
    // An empty brush restores the normal background, so a row that no longer matches loses its
    // colour.
    const QBrush brush = fRows[std::size_t(iRow)].Highlight ? QBrush(QColor::fromRgb(HIGHLIGHT_COLOR)) : QBrush();
    for (int column = 0; column < fList->columnCount(); ++column)
        item->setBackground(column, brush);
}

void TBaseSystemLogViewerForm::FindNextHighlighted()
{
    const int count = RowCount();
    if (count == 0)
        return;
    // With no current row, -1 makes the first step land on row 0.
    const int current = fList->currentItem() ? fList->indexOfTopLevelItem(fList->currentItem()) : -1;
    // Starts after the current row and wraps round. With 5 rows and row 3 current, the order is 4,
    // 0, 1, 2, 3. The current row comes last, so a sole match is found again. Rows hidden by the
    // filter are passed over.
    for (int step = 1; step <= count; ++step) {
        const int row = (current + step) % count;
        if (fRows[std::size_t(row)].Highlight && RowShown(row)) {
            QTreeWidgetItem* item = fList->topLevelItem(row);
            fList->setCurrentItem(item);
            fList->scrollToItem(item);
            fList->setFocus();
            return;
        }
    }
}

bool TBaseSystemLogViewerForm::eventFilter(QObject* iWatched, QEvent* iEvent)
{
    // Returning true keeps the key from the line edit and the window.
    if (iWatched == fSearchBox && iEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(iEvent)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            FindNextHighlighted();
            return true;
        }
        if (key == Qt::Key_Escape) {
            // Escape works in two stages: the first press empties the box, the next one closes it.
            if (fSearchBox->text().isEmpty())
                ToggleSearch();
            else
                fSearchBox->clear();
            return true;
        }
    }
    return TBaseInstanceForm::eventFilter(iWatched, iEvent);
}

QString TBaseSystemLogViewerForm::SelectedText() const
{
    QStringList lines;
    // Walks the rows rather than asking for the selected items, so the lines come out in list
    // order however they were selected.
    for (int row = 0; row < RowCount(); ++row)
        if (fList->topLevelItem(row)->isSelected())
            lines << SystemLogEntryToText(fRows[std::size_t(row)].Entry);
    // Each line ends with CR LF, the last included: rows "a" and "b" give "a\r\nb\r\n". No
    // selection gives an empty text, and CopySelection then leaves the clipboard as it was.
    return lines.isEmpty() ? QString() : lines.join(u"\r\n"_s) + u"\r\n"_s;
}

void TBaseSystemLogViewerForm::CopySelection()
{
    const QString text = SelectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void TBaseSystemLogViewerForm::ShowRowMessage(QTreeWidgetItem* iItem)
{
    const int row = fList->indexOfTopLevelItem(iItem);
    if (row >= 0)
        ShowInformation(fRows[std::size_t(row)].Entry.LogMessage);
}

void TBaseSystemLogViewerForm::OpenArchivedLog()
{
    ISystemLogEx* log = SystemLogOf(Instance());
    TFileDialogRequest request;
    request.Parent = this;
    request.Title = TranslateText("Open Archived Log");
    // Without a log the folder stays empty, and the dialog is still shown.
    request.Folder = log ? log->GetEffectiveFileLogFolder() : QString();
    TFileDialogAnswer answer;
    if (!ShowFileDialog(request, answer))
        return;
    // No pointer is kept here. The viewer has no parent and deletes itself on closing, through the
    // attribute set in its constructor.
    auto* viewer = new TArchiveSystemLogViewerForm(nullptr, answer.Files.constFirst(), Instance());
    viewer->show();
}

void TBaseSystemLogViewerForm::RemoveRowsBelow(std::int64_t iSeqNo)
{
    int count = 0;
    // Stops at the first entry that stays, which relies on rising numbers. With 4, 5, 6, 7 and
    // iSeqNo 6, count becomes 2 and the rows for 4 and 5 go.
    while (count < RowCount() && fRows[std::size_t(count)].Entry.SeqNo < iSeqNo)
        ++count;
    if (count == 0)
        return;
    // Going backwards keeps the remaining indexes valid. takeTopLevelItem gives up ownership,
    // hence the delete.
    for (int i = count - 1; i >= 0; --i)
        delete fList->takeTopLevelItem(i);
    // The same number of elements leaves fRows, otherwise later rows would be paired with the
    // wrong entries.
    fRows.erase(fRows.begin(), fRows.begin() + count);
}

// ---- live ----

TLiveSystemLogViewerForm::TLiveSystemLogViewerForm(IInstanceData* iInstance)
    : TBaseSystemLogViewerForm(nullptr, iInstance), fLog(SystemLogOf(iInstance)), fTrimTimer(new QTimer(this))
{
    QString name;
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance))
        name = instance->GetInstanceName();
    setWindowTitle(FormatPercentS(TranslateText("System Log - %s"), {name}));
    // Without a log the window still opens, with an empty list.
    if (fLog) {
        // Observed first, listed second: an entry logged in between comes as a message too and
        // is recognised by its number.
        MessageQueue()->BeginObserve(fLog);
        AddEntries(fLog->GetEntries(0));
    }
    fTrimTimer->setInterval(TRIM_INTERVAL);
    connect(fTrimTimer, &QTimer::timeout, this, &TLiveSystemLogViewerForm::TrimDroppedEntries);
    fTrimTimer->start();
}

TLiveSystemLogViewerForm::~TLiveSystemLogViewerForm()
{
    // Pairs with BeginObserve in the constructor. fLog is not changed in between, so the same test
    // decides both.
    if (fLog)
        MessageQueue()->EndObserve(fLog);
}

void TLiveSystemLogViewerForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseSystemLogViewerForm::DoProcessMessage(iMessage);
    if (iMessage.MessageType != MSG_SYSTEMLOG_LOG)
        return;
    // A payload of another type gives null and is ignored.
    if (auto entry = QueryRef<IDataWrapper<TSystemLogEntry>>(iMessage.ExtData.get())) {
        const TSystemLogEntry data = entry->GetData();
        // If the first listing ended at number 120, a queued message for 120 is skipped and 121 is
        // added.
        if (data.SeqNo > LastSeqNo())
            AddEntry(data);
    }
}

void TLiveSystemLogViewerForm::TrimDroppedEntries()
{
    if (fLog)
        RemoveRowsBelow(fLog->GetFirstSeqNo());
}

bool TLiveSystemLogViewerForm::CheckStartupErrors(IInstanceData* iInstance, bool iShowViewer)
{
    ISystemLogEx* log = SystemLogOf(iInstance);
    if (!log)
        return false;
    const TStartupErrors errors = CollectStartupErrors(log->GetEntries(0));
    if (errors.Count == 0)
        return false;
    const int choice =
        ShowChoiceDialog(TranslateText("Startup Errors"), StartupErrorsText(errors),
                         {TranslateText("Continue"), TranslateText("Show System Log")}, cdiError, 0);
    // The answer is the button's index: 1 is "Show System Log". Any other answer counts as going
    // on without the log.
    if (choice != 1)
        return false;
    if (iShowViewer) {
        // The viewer lives on the stack, so this function must not return before the window is
        // closed. The local event loop below provides that wait.
        TLiveSystemLogViewerForm viewer(iInstance);
        viewer.setWindowModality(Qt::ApplicationModal);
        viewer.show();
        QEventLoop loop;
        struct TCloseWatch : QObject {
            QEventLoop* Loop;
            explicit TCloseWatch(QEventLoop* iLoop) : Loop(iLoop) { }
            bool eventFilter(QObject*, QEvent* iEvent) override
            {
                // Closing the window hides it, and that event ends the loop. The filter returns
                // false so the viewer still handles its events as usual.
                if (iEvent->type() == QEvent::Hide)
                    Loop->quit();
                return false;
            }
        } watch(&loop);
        viewer.installEventFilter(&watch);
        // If the window is already hidden, no further Hide event would come and the loop would not
        // end.
        if (viewer.isVisible())
            loop.exec();
        viewer.removeEventFilter(&watch);
    }
    return true;
}

// ---- archive ----

TArchiveSystemLogViewerForm::TArchiveSystemLogViewerForm(QWidget* iOwner, const QString& iFileName,
                                                         IInstanceData* iInstance)
    : TBaseSystemLogViewerForm(iOwner, iInstance)
{
    // The form frees itself on closing, so it must be created with new and not on the stack.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(TranslateText("System Log") + u" - "_s + QFileInfo(iFileName).fileName());
    TSystemLogEntryArray entries;
    QFile file(iFileName);
    // A file that can't be opened is reported to the running log, and the window stays empty.
    if (!file.open(QIODevice::ReadOnly)) {
        if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
            log->Log(lcError, FormatPercentS(TranslateText("Cannot open the system log file %s: %s"),
                                                {iFileName, file.errorString()}));
        return;
    }
    const QByteArray bytes = file.readAll();
    for (QByteArray line : bytes.split('\n')) {
        // Splitting at the line feed leaves the carriage return of a CR LF ending on the line.
        if (line.endsWith('\r'))
            line.chop(1);
        // Blank lines, such as the empty piece after a final line feed, are skipped and not
        // counted as damaged.
        if (line.trimmed().isEmpty())
            continue;
        TTextEncoding encoding;
        // Each line is decoded by itself, so one in another encoding does not affect how the rest
        // are read.
        const QString text = DecodeText(line, encoding);
        TSystemLogEntry entry;
        bool read = false;
        try {
            Ref<IPersistentStorage> json = JSONToPersistentStorage(text);
            // Valid JSON that is no object, such as [1], leaves read false just as a parse error
            // does. The flag is set only after the entry has been filled completely.
            if (json && json->GetType() == ptObject) {
                SystemLogEntryFromJSON(json->AsObject().get(), entry);
                read = true;
            }
        } catch (const EPersistentStorageError&) {
        }
        // A failure halfway may have filled part of the entry, so it starts afresh before taking
        // the raw text.
        if (!read) {
            // Kept as it stands, so nothing the file holds goes unseen.
            entry = TSystemLogEntry();
            entry.LogLevel = lcUnknown;
            entry.LogMessage = text;
            ++fDamagedLines;
        }
        entries.push_back(std::move(entry));
    }
    AddEntries(entries);
    // One warning gives the total, so a badly damaged file does not flood the running log with a
    // message per line.
    if (fDamagedLines > 0)
        if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
            log->Log(lcWarning, FormatPercentS(TranslateText("System log file %s: %s line(s) hold no entry and are shown as they stand"),
                                                  {iFileName, QString::number(fDamagedLines)}));
}
