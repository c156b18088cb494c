#pragma once
// What an item with an audio file of its own offers besides IPlaylistItem (IPlaylistItem::AsFile
// hands it out): the file's name and its content as file data for a purpose, which the
// multi-item source and the file sources read. The name can be set: the metadata handler loads
// whole stored items into a file item and gives it its own name back.
#include "classes/model/interface.h"
#include "classes/enums/enum_types.h"

#include <QtCore/QString>

class IFileData;

class IFilePlaylistItem {
public:
    virtual QString GetFilename() = 0;
    virtual void SetFilename(const QString& iValue) = 0;
    // The item's audio for iPurpose (a cached download, a database file, the local file).
    virtual Ref<IFileData> CreateFileData(SendalonTypes::TAudioPurpose iPurpose) = 0;

protected:
    ~IFilePlaylistItem() = default;
};
