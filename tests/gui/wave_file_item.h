#pragma once
// A cueable item over a local file of the test's own making, opened as the file item opens its
// data: what the waveform tests draw, without the file item's import, backups and cache.
#include "app/filedata/file_data.h"
#include "classes/system/exception.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/playlist/file_playlist_item_intf.h"

#include <QtCore/QFile>

namespace guitest {

class TWaveFileItem final : public TCueablePlaylistItem, public IFilePlaylistItem {
    SENDALON_CLASS(TWaveFileItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("WaveFileTestItem"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;
    IFilePlaylistItem* AsFile() override { return this; }
    QString GetFilename() override { return fPath; }
    void SetFilename(const QString& iValue) override { fPath = iValue; }
    Ref<IFileData> CreateFileData(TAudioPurpose) override
    {
        auto* file = new QFile(fPath);
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            throw Exception(QStringLiteral("cannot open ") + fPath);
        }
        return Ref<IFileData>(Create<TStreamFileData>(Instance(), static_cast<QIODevice*>(file), true).get());
    }
    QString fPath;

protected:
    ~TWaveFileItem() override = default;
};

} // namespace guitest
