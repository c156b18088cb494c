#include "gui/cartwall/cartwall_drop.h"

#include "app/factory/factory.h"
#include "gui/cartwall/cart_player_button.h"
#include "gui/prompts/prompts.h"
#include "gui/skins/gui_log.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QMimeData>

bool DropOffersItems(const QMimeData* iData)
{
    return iData && (iData->hasFormat(QString::fromLatin1(kCartwallItemMimeType)) || iData->hasUrls());
}

Ref<IPlaylist> PlaylistFromDrop(IInstanceData* iInstance, const QMimeData* iData)
{
    IFactory* factory = iInstance ? FactoryOf(iInstance) : nullptr;
    if (!factory || !DropOffersItems(iData))
        return {};
    Ref<IPlaylist> items = factory->CreatePlaylist();
    if (iData->hasFormat(QString::fromLatin1(kCartwallItemMimeType))) {
        GuiGuarded("Dropped item", [&] {
            const QString xml = QString::fromUtf8(iData->data(QString::fromLatin1(kCartwallItemMimeType)));
            if (Ref<IPlaylistItem> item = factory->CreatePlaylistItemFromXMLString(xml))
                items->Add(item.get());
        });
    }
    for (const QString& file : GetDroppedFiles(iData))
        GuiGuarded("Dropped file", [&] {
            if (Ref<IPlaylistItem> item = factory->CreatePlaylistItemFromFile(file, factory->GetDefaultImportTasks()))
                items->Add(item.get());
        });
    return items;
}
