#pragma once
// The metadata handler as its users see it: one handler per file item, bound once, asked for
// one or more reads or one write, then released. Readers take the wanted parts and cue markers
// by reference and remove what they supplied, so that a caller can pass the same sets through
// several sources and an earlier source takes precedence over a later one.
#include <QtCore/QUuid>
#include "classes/enums/enum_rtti.h"
#include "classes/enums/enum_types.h"
#include "classes/model/update_object.h"
#include "playlist/playlist/file_playlist_item_intf.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

class IFileData;
class IInstanceData;
class IPlaylistItem;

enum class TMetadataPart {
    mpGeneral,
    mpComment,
    mpAttributes,
    mpDuration,
    mpCueData,
    mpLoudness,
    mpNormalization,
    mpArtwork,
};
template <>
inline constexpr int EnumValueCount<TMetadataPart> = 8;
using TMetadataParts = TSet<TMetadataPart>;

// The interface the factory registers its classes under.
inline constexpr QUuid IID_IMetadataHandler{0x3C553F87, 0x06C7, 0x42BD, 0x82, 0xC4, 0x6B, 0x3E, 0x64, 0x8C, 0xB8, 0x37};

class IMetadataHandler : public virtual IUpdateObject {
public:
    // The file comes from the item's AsFile; reading a side file or a custom tag loads every
    // stored field, and the item then gets its own file name back. Binding twice is a
    // programming error.
    virtual void SetItem(IPlaylistItem* iItem) = 0;

    virtual void ReadQMDEx(TMetadataParts& ioWantedParts, SendalonTypes::TCuePositionTypes& ioWantedCueMarkers) = 0;
    virtual void ReadDurationEx(TMetadataParts& ioWantedParts, SendalonTypes::TCuePositionTypes& ioWantedCueMarkers)
        = 0;
    virtual void ReadCustomTagEx(TMetadataParts& ioWantedParts, SendalonTypes::TCuePositionTypes& ioWantedCueMarkers)
        = 0;
    virtual void ReadNativeTagsEx(TMetadataParts& ioWantedParts, SendalonTypes::TCuePositionTypes& ioWantedCueMarkers)
        = 0;
    // True when oData holds a picture; oMimeType stays empty for ID3v2 pictures.
    virtual bool ReadAlbumArt(QString& oMimeType, QByteArray& oData) = 0;

    // The Ex forms with every part and every cue marker wanted.
    virtual void ReadQMD() = 0;
    virtual void ReadDuration() = 0;
    virtual void ReadCustomTag() = 0;
    virtual void ReadNativeTags() = 0;

    // One raw tag value by name (list-shaped tags); false when the file has none of that name.
    virtual bool GetTagData(const QString& iTag, QString& oValue) = 0;

    virtual void WriteQMD() = 0;
    virtual void WriteCustomTag() = 0;

    // What was damaged or hostile in the file and skipped, in the order found.
    virtual QStringList GetWarnings() = 0;
};

// A new handler bound to iItem.
Ref<IMetadataHandler> CreateMetadataHandler(IInstanceData* iInstance, IPlaylistItem* iItem);
