#pragma once
// The instance the program's start-up makes, with every item kind a playlist file can hold and
// the playlist file formats as the program provides them; helpers that make items through the
// factory as a loader would, and a text that shows a playlist's kinds, titles, commands, URLs and
// nesting at a glance.
#include "app/factory/factory.h"
#include "audio/containers/ad_container_playlist_item.h"
#include "audio/containers/region_container_playlist_item.h"
#include "audio/items/audio_model_classes.h"
#include "audio/mux/container_playlist_item.h"
#include "audio/mux/multi_playlist.h"
#include "audio/silence/silence_playlist_item.h"
#include "audio/stream/stream_items.h"
#include "classes/files/file_tools.h"
#include "classes/xml/sxml.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlistio/formats/playlist_formats.h"
#include "playlistio/storage/item_kinds.h"

#include "fileitems/import/file_import.h"

#include "../app/startup_instance.h"
#include "../audio/audio_test_wav.h"
#include "../test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <functional>

namespace playlistiotest {

using namespace SendalonTypes;

// The program's start-up instance in a temporary folder, its audio module's engine rendering
// offline (file items measure their audio through it), at an 8 kHz station rate.
class TInstance {
public:
    TInstanceData* get() const { return fRun.instance(); }
    IFactory* factory() const { return get()->GetFactory(); }
    // The root folder, without a closing "/".
    QString root() const { return QDir::cleanPath(fRun.Root()); }

    template <class I = IPlaylistItem>
    Ref<I> Make(const char* iClassID) const
    {
        auto item = QueryRef<I>(factory()->CreateObjectByClassID(IID_IPlaylistItem, QString::fromLatin1(iClassID)));
        if (!item)
            throw std::runtime_error(std::string("no item class ") + iClassID);
        return item;
    }
    Ref<IPlaylistItem> Titled(const char* iClassID, const QString& iTitle, double iDuration = -1) const
    {
        Ref<IPlaylistItem> item = Make(iClassID);
        item->SetTitle(iTitle);
        if (iDuration >= 0)
            item->SetDuration(iDuration);
        return item;
    }
    Ref<IPlaylist> Playlist(std::initializer_list<Ref<IPlaylistItem>> iItems) const
    {
        Ref<IPlaylist> playlist = factory()->CreatePlaylist();
        for (const Ref<IPlaylistItem>& item : iItems)
            playlist->Add(item.get());
        return playlist;
    }
    QString File(const QString& iName) const { return root() + QStringLiteral("/") + iName; }

    // A stereo WAV file of iSeconds at 8 kHz under the root folder (folders made as needed).
    QString Wav(const QString& iName, double iSeconds) const
    {
        const QString path = File(iName);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        const QByteArray bytes = audiotest::RampWav(8000, std::int64_t(iSeconds * 8000));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write a test file");
        return path;
    }
    // The item the factory makes of the file with only what the name and the audio's length tell.
    Ref<IPlaylistItem> FileItem(const QString& iPath) const
    {
        return factory()->CreatePlaylistItemFromFile(iPath, TFileImportTasks{fitDuration, fitTilde});
    }

private:
    startuptest::TStartupInstance fRun{startuptest::OfflineStartup("[Options]\nSystemSampleRate=8000\n")};
};

inline QByteArray ReadBytes(const QString& iFilename)
{
    QFile file(iFilename);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteBytes(const QString& iFilename, const QByteArray& iBytes)
{
    QFile file(iFilename);
    if (!file.open(QIODevice::WriteOnly) || file.write(iBytes) != iBytes.size())
        throw std::runtime_error("cannot write a test file");
}

// One entry per item: Kind(title) with the command, URL, duration or content where the kind has
// one; containers list their content in braces, region containers per region.
inline QString Structure(IPlaylist* iPlaylist);

inline QString ItemStructure(IPlaylistItem* iItem)
{
    const QString title = iItem->GetTitle();
    if (IFilePlaylistItem* file = iItem->AsFile())
        return QStringLiteral("File(%1)").arg(file->GetFilename());
    if (IsBreakItem(iItem))
        return QStringLiteral("Break(%1)").arg(title);
    if (IsErrorItem(iItem))
        return QStringLiteral("Error(%1)").arg(title);
    if (std::optional<QString> command = CommandOfItem(iItem))
        return QStringLiteral("Command(%1|%2)").arg(title, *command);
    if (QueryRef<IDummyPlaylistItem>(iItem))
        return QStringLiteral("Dummy(%1|%2)").arg(title).arg(iItem->GetDuration());
    if (QueryRef<ISilencePlaylistItem>(iItem))
        return QStringLiteral("Silence(%1|%2)").arg(title).arg(iItem->GetDuration());
    if (auto stream = QueryRef<IStreamPlaylistItem>(iItem))
        return QStringLiteral("Stream(%1|%2)").arg(title, stream->GetURL());
    if (auto region = QueryRef<IRegionContainerPlaylistItem>(iItem)) {
        QString text = QStringLiteral("Regions(%1){").arg(title);
        for (int n = 1; n <= 255; ++n)
            if (region->HasContent(n))
                text += QStringLiteral("%1:%2").arg(n).arg(Structure(region->GetContent(n).get()));
        return text + u'}';
    }
    if (auto ad = QueryRef<IAdContainerPlaylistItem>(iItem))
        return QStringLiteral("Ad(%1|%2){%3}").arg(title).arg(ad->GetAdBlock()).arg(Structure(ad->GetPlaylist().get()));
    if (auto container = QueryRef<IContainerPlaylistItem>(iItem))
        return QStringLiteral("Container(%1){%2}").arg(title, Structure(container->GetPlaylist().get()));
    return QStringLiteral("%1(%2)").arg(iItem->GetObjectClassID(), title);
}

inline QString Structure(IPlaylist* iPlaylist)
{
    QStringList parts;
    for (int i = 0; i < iPlaylist->GetCount(); ++i)
        parts << ItemStructure(iPlaylist->GetItem(i).get());
    return parts.join(u' ');
}

}  // namespace playlistiotest
