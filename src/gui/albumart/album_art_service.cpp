/*
 * Reads the picture in an audio file's tags by wrapping the file name in a playlist item and
 * asking the metadata handler made for that item.
 */
#include "gui/albumart/album_art_service.h"

#include "analysis/metadata/metadata_intf.h"
#include "app/factory/factory.h"
#include "fileitems/fileitem/file_playlist_item.h"

bool ExtractAlbumArt(IInstanceData* iInstance, const QString& iFilename, QString& oMimeType, QByteArray& oData)
{
    oMimeType.clear();
    oData.clear();
    Ref<TFilePlaylistItem> item = Create<TFilePlaylistItem>(iInstance);
    item->SetFilename(iFilename);
    IFactory* factory = FactoryOf(iInstance);
    Ref<IMetadataHandler> handler
        = factory ? factory->CreateMetadataHandler(item.get()) : CreateMetadataHandler(iInstance, item.get());
    // No handler, or a picture without any bytes, counts as no picture, so true guarantees that
    // oData is not empty.
    return handler && handler->ReadAlbumArt(oMimeType, oData) && !oData.isEmpty();
}

TAlbumArtExtractor InstanceAlbumArtExtractor(IInstanceData* iInstance)
{
    return [iInstance](const QString& iFilename, QString& oMimeType, QByteArray& oData) {
        return ExtractAlbumArt(iInstance, iFilename, oMimeType, oData);
    };
}
