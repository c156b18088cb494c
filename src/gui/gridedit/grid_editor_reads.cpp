// The playlist grid editor's reads of the playback control and what goes back to it from the
// dialogs the window opens: the items of rows read through the window's edit queue (at once when
// that cannot wait, else handed back after the edits before them), the selection read at once or
// refused for a list that must answer now, copies of the selection for what asks a question on
// the way, and the item dialog's OK, Previous and Next made as edits of the queue.
#include "gui/gridedit/grid_editor.h"

#include "app/factory/factory.h"
#include "classes/model/instance_data.h"
#include "classes/model/update_object.h"
#include "gui/grid/playback_grid.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "gui/skins/gui_log.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/control/playback_control.h"

#include <QtCore/QPointer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

std::vector<Ref<IPlaylistItem>> TPlaybackGridEditor::ItemsOfIDs(IPlaybackControl* iControl,
                                                                const std::vector<std::int64_t>& iIDs)
{
    std::vector<Ref<IPlaylistItem>> items;
    TReadScope read(*iControl);
    for (std::int64_t id : iIDs) {
        const int index = iControl->IndexOfID(TObjectID(id));
        if (index >= 0)
            items.push_back(iControl->GetItem(index));
    }
    return items;
}

void TPlaybackGridEditor::ReadItems(const char* iWhat, std::optional<std::vector<std::int64_t>> iIDs,
                                    std::function<void(Ref<IPlaylist>)> iThen, bool iCopies)
{
    IFactory* factory = FactoryOf(fInstance);
    // At once only when that cannot wait and sees every edit the operator made before.
    auto result = std::make_shared<Ref<IPlaylist>>();
    fEdits.Read(
        iWhat,
        [ids = std::move(iIDs), factory, result, iCopies](IPlaybackControl* iControl) {
            *result = ItemsWithMetadata(iControl, ids ? &*ids : nullptr, factory, iCopies);
        },
        this,
        [result, then = std::move(iThen)] {
            if (*result)
                then(*result);
        });
}

void TPlaybackGridEditor::ReadItemOfRow(int iRow, std::function<void(Ref<IPlaylistItem>)> iThen,
                                        std::function<void()> iGone)
{
    const int row = iRow < 0 ? fGrid->FocusedRow() : iRow;
    const TGridRow* data = fGrid->RowData(row);
    if (!data || fGrid->IsUnderrunRow(row))
        return;
    ReadItems("Item", std::vector<std::int64_t> {data->ItemID},
              [then = std::move(iThen), gone = std::move(iGone)](Ref<IPlaylist> iItems) {
                  if (iItems->GetCount() > 0)
                      then(iItems->GetItem(0));
                  else if (gone)
                      gone();
              });
}

void TPlaybackGridEditor::ReportGone(const char* iWhat, const QStringList& iTitles) const
{
    if (iTitles.isEmpty())
        return;
    const QString text = u"%1: %2 had left the playlist meanwhile and %3 left out"_s.arg(
        QString::fromUtf8(iWhat), iTitles.join(u", "_s),
        iTitles.size() == 1 ? u"was"_s : u"were"_s);
    if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
        log->Log(lcWarning, text);
    else
        GuiLogWarning(text);
}

void TPlaybackGridEditor::ReadSelectionCopies(const char* iWhat,
                                              std::function<void(Ref<IPlaylist>, std::vector<std::int64_t>)> iThen)
{
    std::vector<std::int64_t> ids;
    QStringList titles;
    for (const TGridRow* row : SelectedRowData()) {
        ids.push_back(row->ItemID);
        titles << row->Title;
    }
    if (ids.empty())
        return;
    struct TResult {
        Ref<IPlaylist> Copies;
        std::vector<std::int64_t> IDs;
    };
    auto result = std::make_shared<TResult>();
    IFactory* factory = FactoryOf(fInstance);
    // The copies are made under the control's lock: the items share it with their playlist.
    fEdits.Read(
        iWhat,
        [ids, factory, result](IPlaybackControl* iControl) {
            Ref<IPlaylist> copies = factory->CreatePlaylist();
            std::vector<std::int64_t> found;
            for (std::int64_t id : ids) {
                const int index = iControl->IndexOfID(TObjectID(id));
                if (index < 0)
                    continue;
                copies->Add(QueryRef<IPlaylistItem>(iControl->GetItem(index)->Clone()).get());
                found.push_back(id);
            }
            result->Copies = copies;
            result->IDs = std::move(found);
        },
        this,
        [this, iWhat, ids, titles, result, then = std::move(iThen)] {
            if (fClosing || !result->Copies)
                return;
            QStringList gone;
            for (std::size_t i = 0; i < ids.size(); ++i)
                if (std::find(result->IDs.begin(), result->IDs.end(), ids[i]) == result->IDs.end())
                    gone << titles.value(qsizetype(i));
            ReportGone(iWhat, gone);
            if (!result->IDs.empty())
                then(result->Copies, result->IDs);
        });
}

Ref<IPlaylist> TPlaybackGridEditor::ItemsWithMetadata(IPlaybackControl* iControl, const std::vector<std::int64_t>* iIDs,
                                                      IFactory* iFactory, bool iCopies)
{
    Ref<IPlaylist> result = iFactory->CreatePlaylist();
    TReadScope lock(*iControl);
    const auto add = [&](const Ref<IPlaylistItem>& iItem, IInterface* iMetadata) {
        if (iCopies)
            result->AddWithMetadata(QueryRef<IPlaylistItem>(iItem->Clone().get()).get(), iMetadata);
        else
            result->AddWithMetadata(iItem.get(), iMetadata);
    };
    if (iIDs) {
        for (const Ref<IPlaylistItem>& item : ItemsOfIDs(iControl, *iIDs))
            add(item, iControl->GetMetadataOfItem(item.get()).get());
    } else {
        for (int i = 0; i < iControl->GetCount(); ++i)
            add(iControl->GetItem(i), iControl->GetMetadata(i).get());
    }
    return result;
}

Ref<IPlaylist> TPlaybackGridEditor::ReadSelectionNow()
{
    const std::vector<std::int64_t> ids = SelectedIDs();
    IFactory* factory = FactoryOf(fInstance);
    Ref<IPlaylist> selection;
    if (fEdits.ReadNow([&](IPlaybackControl* iControl) { selection = ItemsWithMetadata(iControl, &ids, factory, true); }))
        return selection;
    // The list asking takes the items now or never: it is refused rather than made to wait for
    // the automation on the GUI thread.
    GuiLogWarning(u"The playlist was busy: its selected items could not be read, and the drop was refused"_s);
    return {};
}

void TPlaybackGridEditor::AttachItemDialog(TEditPlaylistItemForm* iDialog)
{
    if (!iDialog)
        return;
    const QPointer<TPlaybackGridEditor> self(this);
    iDialog->OnApplyToItem = [self](Ref<IPlaylistItem> iItem, Ref<IPlaylistItem> iEdited, std::function<void()> iThen) {
        if (!self) {
            // The window has gone (the studio is closing): nothing else of it edits the playlist.
            iItem->Assign(iEdited.get());
            if (iThen)
                iThen();
            return;
        }
        // Under one update of the control, in order with the window's other edits: the
        // automation and the playlist's timing never see the item half changed, and a delete or
        // a move asked for before it comes first.
        self->fEdits.Post(
            "Item properties",
            [item = std::move(iItem), edited = std::move(iEdited)](IPlaybackControl*) { item->Assign(edited.get()); },
            nullptr,
            [self, then = std::move(iThen)] {
                if (self && !self->fClosing)
                    self->Synchronize();
                if (then)
                    then();
            });
    };
}
