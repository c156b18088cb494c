/*
 * Turns drop data into playlist items in two stages. DropOffersItems looks only at the formats, so
 * a drag can be judged before anything is decoded. A cart's XML then becomes a playlist at once,
 * while local files leave as plain paths that outlive the drop's QMimeData and are read into the
 * caller's playlist later.
 */
#include "gui/cartwall/cartwall_drop.h"

#include "app/factory/factory.h"
#include "classes/model/instance_data.h"
#include "classes/threads/simple_thread.h"
#include "gui/cartwall/cart_player_button.h"
#include "gui/prompts/prompts.h"
#include "gui/skins/gui_log.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QMimeData>

using namespace Qt::Literals::StringLiterals;

bool DropOffersItems(const QMimeData* iData)
{
    // Web links count as URLs too, so true here does not promise any items.
    return iData && (iData->hasFormat(QString::fromLatin1(kCartwallItemMimeType)) || iData->hasUrls());
}

Ref<IPlaylist> PlaylistFromDrop(IInstanceData* iInstance, const QMimeData* iData)
{
    IFactory* factory = iInstance ? FactoryOf(iInstance) : nullptr;
    if (!factory || !iData || !iData->hasFormat(QString::fromLatin1(kCartwallItemMimeType)))
        return {};
    Ref<IPlaylist> items = factory->CreatePlaylist();
    GuiGuarded("Dropped item", [&] {
        const QString xml = QString::fromUtf8(iData->data(QString::fromLatin1(kCartwallItemMimeType)));
        if (Ref<IPlaylistItem> item = factory->CreatePlaylistItemFromXMLString(xml))
            items->Add(item.get());
    });
    // Empty, not null, when the XML gave no item: callers check the count too.
    return items;
}

QStringList FilesOfDrop(const QMimeData* iData) { return iData ? GetDroppedFiles(iData) : QStringList(); }

void ReadDroppedFiles(IInstanceData* iInstance, const QStringList& iFiles, IPlaylist* ioItems)
{
    IFactory* factory = iInstance ? FactoryOf(iInstance) : nullptr;
    if (!factory || !ioItems)
        return;
    for (const QString& file : iFiles) {
        try {
            // A null item is skipped without a log entry; only an exception is logged.
            if (Ref<IPlaylistItem> item = factory->CreatePlaylistItemFromFile(file, factory->GetDefaultImportTasks()))
                ioItems->Add(item.get());
        } catch (...) {
            // One arg call with both texts fills the places in a single pass, so a file named
            // "a%2.mp3" keeps its name.
            if (ISystemLog* log = iInstance->GetSystemLog())
                log->Log(lcError, u"Cannot insert the file %1: %2"_s.arg(file, CurrentExceptionText()));
        }
    }
}
