/*
 * Small item and permission lookups, each answered through the interfaces passed in, with no state
 * kept here.
 */
#include "gui/itemprops/item_props_tools.h"

#include "analysis/metadata/metadata_intf.h"
#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "playlist/playlist/playlist_item_intf.h"

using namespace Qt::Literals::StringLiterals;

QString TitleArtistText(IPlaylistItem* iItem)
{
    const QString artist = iItem->GetArtist();
    // Both values go into one arg() call, so a title such as "Top %2" is not expanded a second
    // time with the artist.
    return artist.isEmpty() ? iItem->GetTitle() : u"%1 - %2"_s.arg(iItem->GetTitle(), artist);
}

bool UserCanPerform(IInstanceData* iInstance, SendalonTypes::TUserTask iTask)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return !instance || instance->UserCanPerformTask(iTask);
}

Ref<IMetadataHandler> ItemMetadataHandler(IInstanceData* iInstance, IPlaylistItem* iItem)
{
    IFactory* factory = FactoryOf(iInstance);
    if (!factory)
        throw Exception(u"No factory"_s);
    return factory->CreateMetadataHandler(iItem);
}
