#pragma once
// What the tests of the command language and of the playlist content stand on: the control bed
// of two playlists with the item kinds and playlist formats registered, a music database that
// knows a few IDs, files on disk, and the system log's entries.
#include "playout_control_bed.h"

#include "app/factory/factory.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "playlist/item/dummy_playlist_item.h"
#include "audio/items/audio_model_classes.h"
#include "fileitems/import/file_import.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlistio/formats/playlist_formats.h"
#include "playlistio/storage/playlist_files.h"

namespace playouttest {

class TContentBed {
public:
    // Playlists 1 and 2 with two players each.
    explicit TContentBed(const QByteArray& iIni
                         = "[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n"
                           "[Playlist1]\nPlayerCount=2\nPrebufferCount=0\n")
        : Bed(iIni, 0, 2)
    {
        for (int p = 0; p < 2; ++p)
            Bed.Bed.RoutePlayer(1, p);
    }

    TInstanceData* Instance() const { return Bed.Bed.instance(); }
    IFactory* Factory() const { return Instance()->GetFactory(); }
    QString Root() const { return QDir(Instance()->GetConfigFolder()).absoluteFilePath(QStringLiteral("..")); }
    QString Path(const QString& iName) const { return QDir::cleanPath(Root() + QLatin1Char('/') + iName); }

    Ref<IPlaylistItem> Dummy(const QString& iTitle, double iDuration = 10)
    {
        Ref<IPlaylistItem> item(Factory()->CreateDummyPlaylistItem().get());
        item->SetTitle(iTitle);
        item->SetDuration(iDuration);
        return item;
    }
    // A playlist file of dummy items with these titles.
    QString PlaylistFile(const QString& iName, const QStringList& iTitles)
    {
        Ref<IPlaylist> list = Factory()->CreatePlaylist();
        for (const QString& title : iTitles)
            list->Add(Dummy(title).get());
        const QString path = Path(iName);
        SavePlaylistToFile(list.get(), path);
        return path;
    }
    // A WAV file of iSeconds on disk.
    QString WavFile(const QString& iName, double iSeconds)
    {
        const QString path = Path(iName);
        QFile file(path);
        const QByteArray bytes = ConstantWav(std::int64_t(iSeconds * kRate), 0.1f);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write a test file");
        return path;
    }

    // The system log's entries of iCategory (all categories when null) that contain iText.
    int LogCount(const QString& iText, const TLogCategory* iCategory = nullptr)
    {
        auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog());
        if (!log)
            return -1;
        int count = 0;
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            if (entry.LogMessage.contains(iText) && (!iCategory || entry.LogLevel == *iCategory))
                ++count;
        return count;
    }
    int ErrorCount()
    {
        const TLogCategory error = lcError;
        return LogCount(QString(), &error);
    }

    TControlBed Bed;
};

// The titles of a playlist's items in order, joined by ",".
inline QString Titles(IPlaylist& iList)
{
    QStringList titles;
    for (int i = 0; i < iList.GetCount(); ++i)
        titles << iList.GetItem(i)->GetTitle();
    return titles.join(u',');
}

}  // namespace playouttest
