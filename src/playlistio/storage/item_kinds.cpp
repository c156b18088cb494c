/*
 * Tells small item kinds apart by querying an item for its kind's interface; an item of another
 * kind yields false, no value or no change.
 */
#include "playlistio/storage/item_kinds.h"

#include "playlist/kinds/simple_items.h"

bool IsBreakItem(IPlaylistItem* iItem) { return bool(QueryRef<IBreakPlaylistItem>(iItem)); }

std::optional<QString> CommandOfItem(IPlaylistItem* iItem)
{
    if (auto command = QueryRef<ICommandPlaylistItem>(iItem))
        return command->GetCommand();
    return std::nullopt;
}

void SetCommandOfItem(IPlaylistItem* iItem, const QString& iCommand)
{
    if (auto command = QueryRef<ICommandPlaylistItem>(iItem))
        command->SetCommand(iCommand);
}
