#pragma once
// The windows that show system-log entries: the live view of the running instance's log, the
// view of a daily file the log wrote earlier, and their common list with category filter,
// search, copy and the way to open an archived file. The live view also answers, once after
// start-up, whether errors were logged while the studio started.
//
// GUI thread only; the live view takes new entries from its form's message queue.
#include "app/syslog/system_log.h"  // TSystemLogEntryArray
#include "classes/enums/enum_types.h"
#include "gui/forms/instance_form.h"

#include <QtCore/QString>
#include <QtGui/QIcon>

#include <cstdint>
#include <vector>

class QLineEdit;
class QMenu;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class TBaseSystemLogViewerForm : public TBaseInstanceForm {
public:
    // The background of the rows that match every search word.
    static constexpr unsigned HIGHLIGHT_COLOR = 0xF1C40F;  // #RRGGBB

    TBaseSystemLogViewerForm(QWidget* iParent, IInstanceData* iInstance, Qt::WindowFlags iFlags = Qt::Window);
    ~TBaseSystemLogViewerForm() override;

    // One row per entry, below the others; rows of hidden categories are added hidden. The list
    // follows the new last row when it showed its last row before.
    void AddEntries(const TSystemLogEntryArray& iEntries);
    void AddEntry(const TSystemLogEntry& iEntry);

    // The categories whose rows are shown (all but Debug at first).
    TLogCategories ShownCategories() const { return fShownCategories; }
    // What a click on the category's item of the filter menu does: shows or hides its rows.
    void CategoryMenuClick(TLogCategory iCategory);
    // The "Search..." command: shows and focuses the search box, or hides and clears it.
    void ToggleSearch();
    // Whether the entry's text line holds every word (lower case); false without words.
    static bool MatchesSearch(const TSystemLogEntry& iEntry, const QStringList& iWords);
    // The selected rows' text lines, one a line, as "Copy" puts them on the clipboard.
    QString SelectedText() const;
    void CopySelection();

    int RowCount() const;
    const TSystemLogEntry& RowEntry(int iRow) const { return fRows[static_cast<std::size_t>(iRow)].Entry; }
    bool RowHighlighted(int iRow) const { return fRows[static_cast<std::size_t>(iRow)].Highlight; }
    bool RowShown(int iRow) const;
    QTreeWidget* List() const { return fList; }
    QLineEdit* SearchBox() const { return fSearchBox; }
    QMenu* FilterMenu() const { return fFilterMenu; }

    QString GetPreferencesSection() const override { return QStringLiteral("SystemLog"); }

protected:
    // Rows from the top whose entry number is below iSeqNo go.
    void RemoveRowsBelow(std::int64_t iSeqNo);
    std::int64_t LastSeqNo() const { return fLastSeqNo; }

private:
    struct TRow {
        TSystemLogEntry Entry;
        bool Highlight = false;
    };
    QStringList SearchWords() const;
    void ApplyCategoryFilter();
    void UpdateSearchHighlight();
    void PaintRow(int iRow);
    void FindNextHighlighted();
    void OpenArchivedLog();
    void ShowRowMessage(QTreeWidgetItem* iItem);
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

    QTreeWidget* fList = nullptr;
    QLineEdit* fSearchBox = nullptr;
    QMenu* fFilterMenu = nullptr;
    // By category: made once, as every row of the category shows it.
    QList<QIcon> fCategoryIcons;
    std::vector<TRow> fRows;  // one per list row, in list order
    TLogCategories fShownCategories;
    std::int64_t fLastSeqNo = 0;
};

class TLiveSystemLogViewerForm : public TBaseSystemLogViewerForm {
public:
    // How often rows the system log has dropped leave the list, in milliseconds.
    static constexpr int TRIM_INTERVAL = 10000;

    // Not owned by the main window: it has its own taskbar button.
    explicit TLiveSystemLogViewerForm(IInstanceData* iInstance);
    ~TLiveSystemLogViewerForm() override;

    // The timer's round: drops the rows the system log no longer holds.
    void TrimDroppedEntries();

    // When errors were logged during start-up: tells the user how many and which, offering
    // "Continue" and "Show System Log". True when the user asked for the log; with iShowViewer
    // a live viewer has then been shown modally and closed again. False without errors.
    static bool CheckStartupErrors(IInstanceData* iInstance, bool iShowViewer);

protected:
    void DoProcessMessage(const TMessageRec& iMessage) override;

private:
    ISystemLogEx* fLog;
    QTimer* fTrimTimer;
};

class TArchiveSystemLogViewerForm : public TBaseSystemLogViewerForm {
public:
    // Reads the file (one JSON object a line, UTF-8, or Windows-1252 for lines that are not
    // UTF-8). A line that holds no entry is not lost: it is shown as it stands, in category
    // Unknown and without a time, and the system log is told how many there were.
    TArchiveSystemLogViewerForm(QWidget* iOwner, const QString& iFileName, IInstanceData* iInstance);

    // Lines of the file that held no entry.
    int DamagedLines() const { return fDamagedLines; }

private:
    int fDamagedLines = 0;
};
