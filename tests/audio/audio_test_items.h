#pragma once
// A cueable file item whose file is held in memory: with Bytes it plays them, without them it
// only carries its length, which is all a layout reads. A test derives its own class from it,
// with an ID and the file name it wants.
#include "app/filedata/file_data.h"
#include "audio/filesource/bass_file_audio_source.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/playlist/file_playlist_item_intf.h"

#include <QtCore/QByteArray>

namespace audiotest {

class TMemoryFileItem : public TCueablePlaylistItem, public IFilePlaylistItem {
    SENDALON_CLASS(TMemoryFileItem, TCueablePlaylistItem)
public:
    using TCueablePlaylistItem::TCueablePlaylistItem;

    QByteArray Bytes;

    IFilePlaylistItem* AsFile() override { return this; }
    QString GetFilename() override { return GetTitle(); }
    void SetFilename(const QString& iValue) override { SetTitle(iValue); }
    QString GetSummary() override { return GetFilename(); }
    Ref<IFileData> CreateFileData(TAudioPurpose) override
    {
        Ref<TMemoryFileData> data = Create<TMemoryFileData>(Instance());
        data->Append(Bytes.constData(), int(Bytes.size()));
        return Ref<IFileData>(data.get());
    }
    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override
    {
        return Ref<IAudioSource>(
            Create<TBassFileDataAudioSource>(Instance(), this, CreateFileData(iPurpose).get()).get());
    }

protected:
    ~TMemoryFileItem() override = default;
    void DoAssign(ISerializable* iSource, bool iCopy) override
    {
        TCueablePlaylistItem::DoAssign(iSource, iCopy);
        if (auto* other = dynamic_cast<TMemoryFileItem*>(iSource))
            Bytes = other->Bytes;
    }
};

}  // namespace audiotest
