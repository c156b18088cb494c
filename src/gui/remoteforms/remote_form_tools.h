#pragma once
// What the dialogs of the remotes that turn messages into commands share: the "Command" group with
// its editable list of the instance's commands, the monitor table over the messages a dialog keeps,
// and the selected player's entry of a per-player table. GUI thread only.
#include "classes/enums/enum_conv.h"  // TranslateText
#include "remote/console/console_types.h"  // TPlayerConfigArray

#include <QtCore/QAbstractTableModel>
#include <QtCore/QStringList>
#include <QtGui/QIcon>

#include <initializer_list>
#include <utility>
#include <vector>

class IInstanceData;
class QComboBox;
class QHeaderView;
class QVBoxLayout;
class QWidget;

// The command dialog's page control "pcMain" on iMainPanel with its one page "General" ("tsGeneral"):
// the page's layout.
QVBoxLayout* AddGeneralPage(QWidget* iMainPanel);

// A command list's header shown, the last column stretched, the others iWidths wide.
void ShowCommandListColumns(QHeaderView* iHeader, std::initializer_list<int> iWidths);

// The group "Command" ("gbCommand") added to iLayout, holding the editable "cbCommand" offering the
// instance's commands; the caller links the box to its field.
QComboBox* AddCommandGroup(QWidget* iPage, QVBoxLayout* iLayout, IInstanceData* iInstance);

// iTable's entry of player iPlayer of playlist iPlaylist (0-based); nullptr for none.
template <class T>
T* PlayerConfigOf(TPlayerConfigArray<T>& iTable, int iPlaylist, int iPlayer)
{
    if (iPlaylist < 0 || iPlaylist >= CONSOLE_PLAYLIST_COUNT || iPlayer < 0 || iPlayer >= CONSOLE_PLAYER_COUNT)
        return nullptr;
    return &iTable[std::size_t(iPlaylist)][std::size_t(iPlayer)];
}

// The monitored messages, oldest first, a row per message; the model keeps nothing of its own (the
// dialog owns the messages and tells the model what changed). A message a command was made from
// (WasAdded) shows the added mark in its first column.
template <class TMessage>
class TRemoteMonitorModel : public QAbstractTableModel {
public:
    using TCellText = QString (*)(const TMessage& iMessage, int iColumn);
    using TIcon = QIcon (*)();

    // iCaptions: the columns' untranslated captions.
    TRemoteMonitorModel(const std::vector<TMessage>& iMessages, std::vector<const char*> iCaptions, TCellText iCellText,
                        TIcon iAddedIcon, QObject* iParent)
        : QAbstractTableModel(iParent),
          fMessages(iMessages),
          fCaptions(std::move(iCaptions)),
          fCellText(iCellText),
          fAddedIcon(iAddedIcon)
    { }

    int rowCount(const QModelIndex& iParent = {}) const override
    {
        return iParent.isValid() ? 0 : int(fMessages.size());
    }
    int columnCount(const QModelIndex& iParent = {}) const override
    {
        return iParent.isValid() ? 0 : int(fCaptions.size());
    }

    QVariant data(const QModelIndex& iIndex, int iRole) const override
    {
        if (!iIndex.isValid() || iIndex.row() >= int(fMessages.size()))
            return {};
        const TMessage& message = fMessages[std::size_t(iIndex.row())];
        if (iRole == Qt::DecorationRole && iIndex.column() == 0)
            return message.WasAdded ? QVariant(fAddedIcon()) : QVariant();
        if (iRole != Qt::DisplayRole)
            return {};
        return fCellText(message, iIndex.column());
    }

    QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override
    {
        if (iRole == Qt::DisplayRole && iOrientation == Qt::Horizontal && iSection >= 0
            && iSection < int(fCaptions.size()))
            return TranslateText(fCaptions[std::size_t(iSection)]);
        return {};
    }

    void Reset()
    {
        beginResetModel();
        endResetModel();
    }
    // The oldest iCount messages are about to go / have gone.
    void BeginDropOldest(int iCount) { beginRemoveRows({}, 0, iCount - 1); }
    void EndDropOldest() { endRemoveRows(); }
    // The last message was appended.
    void Appended()
    {
        const int row = int(fMessages.size()) - 1;
        beginInsertRows({}, row, row);
        endInsertRows();
    }
    void RowChanged(int iRow) { emit dataChanged(index(iRow, 0), index(iRow, columnCount() - 1)); }

private:
    const std::vector<TMessage>& fMessages;
    const std::vector<const char*> fCaptions;
    const TCellText fCellText;
    const TIcon fAddedIcon;
};
