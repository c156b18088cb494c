/*
 * Turns the markers of an ICueData into tree rows and rebuilds them all whenever the message queue
 * reports a message. SetCueData moves the observation from the old list to the new one and then
 * calls Refresh. Each row hides two values behind its texts: the position in column 0, used for
 * sorting, and the marker's index in column 1, which stays valid for finding the marker however
 * the rows are sorted.
 */
#include "gui/itemprops/cue_data_list.h"

#include "classes/texts/time_text.h"
#include "classes/threads/message_queue.h"
#include "gui/skins/gui_log.h"
#include "playlist/cue/cue_data.h"

#include <QtWidgets/QHeaderView>

using namespace Qt::Literals::StringLiterals;

namespace {

// Sorts by the marker's position, not by the text of the time column.
class TCueDataRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Compares numbers only while column 0 is the sort column; other columns, and rows not yet in
    // a tree, use the base class's comparison.
    bool operator<(const QTreeWidgetItem& iOther) const override
    {
        if (treeWidget() && treeWidget()->sortColumn() == 0)
            return data(0, Qt::UserRole).toDouble() < iOther.data(0, Qt::UserRole).toDouble();
        return QTreeWidgetItem::operator<(iOther);
    }
};

} // namespace

TCueDataTreeView::TCueDataTreeView(QWidget* iParent, IInstanceData* iInstance) : QTreeWidget(iParent)
{
    setHeaderLabels({u"Time"_s, u"Type"_s, u"Parameter"_s});
    setColumnWidth(0, 80);
    setColumnWidth(1, 100);
    setColumnWidth(2, 200);
    header()->setStretchLastSection(true);
    setRootIsDecorated(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
    // Without an instance there is no queue, and the rows change only through SetCueData or a
    // direct Refresh.
    if (iInstance) {
        fMessageQueue = std::make_unique<TVCLMessageQueue>(iInstance, u"TCueDataTreeView"_s, false);
        fMessageQueue->SetOnMessage([this](const TMessageRec&) { GuiGuarded("Cue data list", [&] { Refresh(); }); });
    }
}

TCueDataTreeView::~TCueDataTreeView()
{
    // Observation ends while fCueData still holds the list, and before the queue closes.
    if (fMessageQueue) {
        fMessageQueue->EndObserve(fCueData.get());
        fMessageQueue->Close();
    }
}

void TCueDataTreeView::SetCueData(ICueData* iCueData)
{
    // Must come before fCueData is replaced, since the old pointer is needed to stop observing it.
    if (fMessageQueue)
        fMessageQueue->EndObserve(fCueData.get());
    fCueData = Ref<ICueData>(iCueData);
    if (fMessageQueue)
        fMessageQueue->BeginObserve(fCueData.get());
    Refresh();
}

void TCueDataTreeView::Refresh()
{
    clear();
    if (!fCueData)
        return;
    QList<QTreeWidgetItem*> rows;
    fCueData->BeginRead();
    try {
        for (int i = 0; i < fCueData->GetCount(); ++i) {
            // A null marker gets no row but still counts in i, so the stored indices match the
            // list.
            const Ref<ICueDataItem> marker = fCueData->GetItem(i);
            if (!marker)
                continue;
            auto* row = new TCueDataRow();
            const double position = marker->GetPosition();
            row->setText(0, FormatSeconds(u"hh:nn:ss.zzz"_s, false, position));
            row->setData(0, Qt::UserRole, position);
            row->setText(1, marker->GetDescription());
            // The marker's place in the list, for removing the rows chosen.
            row->setData(1, Qt::UserRole, i);
            row->setText(2, marker->GetParameters());
            rows << row;
        }
    } catch (...) {
        // The rows belong to no tree yet, so they are deleted here, and the read is ended before
        // the exception goes on.
        fCueData->EndRead();
        qDeleteAll(rows);
        throw;
    }
    fCueData->EndRead();
    addTopLevelItems(rows);
}
