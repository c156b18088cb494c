// The system's own playlist files (XML, JSON, desktop, package), choosing the class for a file,
// saving whole or not at all, and what observers of a playlist see when it loads.
#include "app/instance/instance.h"
#include "classes/envelope/envelope.h"
#include "classes/json/document_tree.h"
#include "classes/xml/strings.h"
#include "playlist/playlist/playlist.h"
#include "playlistio/storage/playlist_files.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "playlistio_test_support.h"
#include "../file_size_limit.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>

#include <atomic>
#include <cmath>

using namespace playlistiotest;
using namespace Qt::StringLiterals;

namespace {

class OwnFormatsTest : public ::testing::Test {
protected:
    Ref<IPlaylist> Sample()
    {
        auto container = fInstance.Make<IContainerPlaylistItem>("Container");
        container->SetTitle(u"Block"_s);
        container->GetPlaylist()->Add(fInstance.Titled("Silence", u"Inner gap"_s, 2.5).get());
        // The container learns its content's length on its own queue: wait for it, so every copy
        // of the sample is taken from the same state.
        if (!WaitUntil([&] { return std::abs(container->GetDuration() - 2.5) < 1e-9; }))
            throw std::runtime_error("the container never took its content's length");
        Ref<IPlaylistItem> command = fInstance.Titled("Command", u"Lights"_s);
        SetCommandOfItem(command.get(), u"PLAYER 1-1 START"_s);
        Ref<IPlaylistItem> dummy = fInstance.Titled("Dummy", u"Wetter – Łódź"_s, 20.9);
        dummy->SetArtist(u"Newsroom"_s);
        dummy->GetAttributes()->SetValue(u"Mood"_s, u"calm"_s);
        Ref<IPlaylist> playlist = fInstance.Playlist({dummy, fInstance.Titled("Break", u"Stop here"_s), command, container});
        playlist->SetTitle(u"Morning"_s);
        return playlist;
    }

    TInstance fInstance;
};

// Saved and read back through the class the extension selects, each own format gives a playlist
// with the same content (the hash covers every stored field of every item and position).
TEST_F(OwnFormatsTest, SavedPlaylistsLoadBackEqual)
{
    for (const QString& name : {u"morning.qvp"_s, u"morning.qvpj"_s, u"morning.json"_s}) {
        SCOPED_TRACE(name.toStdString());
        Ref<IPlaylist> original = Sample();
        SavePlaylistToFile(original.get(), fInstance.File(name));
        Ref<IPlaylist> loaded = CreatePlaylistFromFile(fInstance.get(), fInstance.File(name), nullptr);
        EXPECT_EQ(loaded->GetHash(0), original->GetHash(0));
        EXPECT_EQ(Structure(loaded.get()), Structure(original.get()));
        EXPECT_EQ(loaded->GetTitle(), u"Morning"_s);
    }
    // The JSON file starts as JSON, the XML file as XML.
    EXPECT_TRUE(ReadBytes(fInstance.File(u"morning.json"_s)).trimmed().startsWith("{"));
    EXPECT_TRUE(ReadBytes(fInstance.File(u"morning.qvp"_s)).startsWith("<?xml"));
}

TEST_F(OwnFormatsTest, AnUnreadableEntryBecomesAnErrorItemInItsPlace)
{
    for (const QString& name : {u"entries.qvp"_s, u"entries.qvpj"_s}) {
        SCOPED_TRACE(name.toStdString());
        SavePlaylistToFile(Sample().get(), fInstance.File(name));
        QString text = QString::fromUtf8(ReadBytes(fInstance.File(name)));
        // The second entry names a class nobody registered.
        static const QRegularExpression kBreakClass(u"(\"?Class\"?\\s*[=:]\\s*)\"Break\""_s);
        ASSERT_TRUE(text.contains(kBreakClass));
        text.replace(kBreakClass, u"\\1\"Bogus\""_s);
        WriteBytes(fInstance.File(u"bad "_s + name), text.toUtf8());

        Ref<IPlaylist> loaded = CreatePlaylistFromFile(fInstance.get(), fInstance.File(u"bad "_s + name), nullptr);
        ASSERT_EQ(loaded->GetCount(), 4);
        Ref<IPlaylist> expected = Sample();
        for (int i : {0, 2, 3})
            EXPECT_EQ(ItemStructure(loaded->GetItem(i).get()), ItemStructure(expected->GetItem(i).get())) << i;
        IPlaylistItem* error = loaded->GetItem(1).get();
        EXPECT_TRUE(IsErrorItem(error));
        EXPECT_TRUE(error->GetTitle().contains(u"Bogus"_s)) << error->GetTitle().toStdString();
        // Nothing of the entry is lost: its text stays with the error item.
        EXPECT_TRUE(error->GetComment().contains(u"Stop here"_s));
        EXPECT_EQ(loaded->GetErrorCount(), 1);
    }
}

TEST_F(OwnFormatsTest, ClassesAreChosenByExtensionAndFilter)
{
    Ref<IPlaylist> playlist = Sample();
    // With a filter the extension does not matter.
    SavePlaylistToFileWithFilter(playlist.get(), fInstance.File(u"named.txt"_s), u"QVPJ"_s);
    EXPECT_TRUE(ReadBytes(fInstance.File(u"named.txt"_s)).trimmed().startsWith("{"));

    struct TCase {
        QString File;
        QString Filter;
        QString Message;
    };
    const std::vector<TCase> failures{
        {u"list.xyz"_s, {}, u"Error saving playlist: Unknown file extension: .xyz"_s},
        {u"list.qvp"_s, u"NoSuch"_s, u"Error saving playlist: Unknown file filter: NoSuch"_s},
        {fInstance.File(u"no such folder/list.qvp"_s), {}, u"Error saving playlist: "_s},
    };
    for (const TCase& c : failures) {
        SCOPED_TRACE(c.File.toStdString());
        try {
            SavePlaylistToFileWithFilter(playlist.get(), c.File.startsWith(u'/') ? c.File : fInstance.File(c.File), c.Filter);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(c.Message)) << e.Message().toStdString();
            EXPECT_GT(e.Message().size(), c.Message.size() - 1);
        }
    }
    // Loading a name no importer takes leaves the playlist as it was.
    try {
        LoadPlaylistFromFile(playlist.get(), fInstance.File(u"list.xyz"_s));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Unknown file extension: xyz"_s);
    }
    EXPECT_EQ(playlist->GetCount(), 4);

    // A JSON playlist saved back through its importer's exporter is written as XML.
    auto importer = QueryRef<IPlaylistFileImporter>(FindPlaylistImporterForFile(fInstance.get(), u"x.json"_s));
    ASSERT_TRUE(importer);
    EXPECT_EQ(importer->CreateExporter()->GetObjectClassID(), u"QVP"_s);
    EXPECT_TRUE(fInstance.factory()->IsPlaylistFile(u"show.QVPX"_s));
}

// A save that fails while the file is written (here: the process may write no more than a few
// bytes) leaves the file that was there whole and says why.
TEST_F(OwnFormatsTest, AFailedSaveLeavesTheOldFileWhole)
{
    Ref<IPlaylist> small = fInstance.Playlist({fInstance.Titled("Break", u"old"_s)});
    Ref<IPlaylist> large = fInstance.factory()->CreatePlaylist();
    for (int i = 0; i < 200; ++i)
        large->Add(fInstance.Titled("Dummy", u"Entry %1 with a title long enough to fill a file"_s.arg(i), 10).get());

    for (const QString& name : {u"kept.qvp"_s, u"kept.m3u"_s, u"kept.json"_s}) {
        SCOPED_TRACE(name.toStdString());
        SavePlaylistToFile(small.get(), fInstance.File(name));
        const QByteArray before = ReadBytes(fInstance.File(name));
        ASSERT_FALSE(before.isEmpty());

        QString message;
        {
            TFileSizeLimit limit(4096);
            try {
                SavePlaylistToFile(large.get(), fInstance.File(name));
            } catch (const Exception& e) {
                message = e.Message();
            }
        }

        EXPECT_TRUE(message.startsWith(u"Error saving playlist: "_s)) << message.toStdString();
        EXPECT_TRUE(message.contains(fInstance.File(name))) << message.toStdString();
        EXPECT_EQ(ReadBytes(fInstance.File(name)), before);
        EXPECT_EQ(QDir(fInstance.root()).entryList({name + u".*"_s}, QDir::Files | QDir::Hidden), QStringList());
    }
}

TEST_F(OwnFormatsTest, DesktopAndPackageFiles)
{
    Ref<IPlaylist> sample = Sample();
    const QString playlistXML = sample->GetXML(false);
    WriteBytes(fInstance.File(u"studio.qvd"_s),
               (u"<Sendalon><Other/><PlaybackControl>"_s + playlistXML + u"</PlaybackControl></Sendalon>"_s).toUtf8());
    EXPECT_EQ(CreatePlaylistFromFile(fInstance.get(), fInstance.File(u"studio.qvd"_s), nullptr)->GetHash(0), sample->GetHash(0));
    WriteBytes(fInstance.File(u"empty.qvt"_s), "<Sendalon><PlaybackControl/></Sendalon>");
    try {
        CreatePlaylistFromFile(fInstance.get(), fInstance.File(u"empty.qvt"_s), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Cannot find playlist in desktop file."_s);
    }

    // A package: three playlists of hour 7 (blocks 1, 2, 1) and one of hour 8.
    const auto part = [&](int iHour, int iBlock, const QString& iTitle) {
        Ref<IPlaylist> list = fInstance.Playlist({fInstance.Titled("Dummy", iTitle, 1)});
        QString xml = list->GetXML(false);
        const qsizetype close = xml.indexOf(u'>');
        xml.insert(close, u" Hour=\"%1\""_s.arg(iHour));
        xml.insert(xml.indexOf(u'>') + 1, u"<Block>%1</Block>"_s.arg(iBlock));
        return xml;
    };
    WriteBytes(fInstance.File(u"day.qvpx"_s), (u"<Playlists>"_s + part(7, 1, u"a"_s) + part(8, 1, u"x"_s) + part(7, 2, u"b"_s)
                                                + part(7, 1, u"c"_s) + u"</Playlists>"_s)
                                                   .toUtf8());
    auto importer = QueryRef<IPlaylistFileImporter>(FindPlaylistImporterForFile(fInstance.get(), u"day.qvpx"_s));
    ASSERT_TRUE(importer);
    const QString file = fInstance.File(u"day.qvpx"_s);
    EXPECT_EQ(Structure(importer->LoadPlaylist(file, nullptr).get()), u"Dummy(a|1) Dummy(x|1) Dummy(b|1) Dummy(c|1)"_s);
    EXPECT_EQ(Structure(importer->LoadPlaylistHour(file, 7, nullptr).get()), u"Dummy(a|1) Dummy(b|1) Dummy(c|1)"_s);
    EXPECT_EQ(Structure(importer->LoadPlaylistBlock(file, 7, 1, nullptr).get()), u"Dummy(a|1) Dummy(c|1)"_s);
    EXPECT_EQ(importer->LoadPlaylistHour(file, 9, nullptr)->GetCount(), 0);
}

// Loading a large file into a playlist that is observed (a player's list, a view) changes it in
// one step: one change for the whole new content, not one per item. The items then settle on
// the playlist's queue (they learn their new owner), which may add a change per batch of
// messages, never one per item.
TEST_F(OwnFormatsTest, LoadingTenThousandItemsPostsOneChange)
{
    constexpr int kCount = 10000;
    Ref<IPlaylist> source = fInstance.factory()->CreatePlaylist();
    source->BeginUpdate();
    for (int i = 0; i < kCount; ++i)
        source->Add(fInstance.Titled("Dummy", u"Entry %1"_s.arg(i), 30).get());
    source->EndUpdate();
    SavePlaylistToFile(source.get(), fInstance.File(u"large.qvp"_s));

    Ref<IPlaylist> target = fInstance.factory()->CreatePlaylist();
    std::atomic<int> changes{0};
    target->SetOnSyncChange([&](TUpdateObject*, TObjectID, TMessageType iType, std::uint32_t) {
        if (iType == MSG_PLAYLIST_CHANGE)
            ++changes;
    });
    LoadPlaylistFromFile(target.get(), fInstance.File(u"large.qvp"_s));
    EXPECT_EQ(target->GetCount(), kCount);
    EXPECT_EQ(changes, 1);
    // An edit of the first item reaches the playlist through its queue after everything the load
    // queued there: once the list shows it, every change the load caused has been made.
    target->GetItem(0)->SetDuration(31);
    ASSERT_TRUE(WaitUntil([&] { return std::abs(target->GetDuration() - (kCount * 30.0 + 1)) < 1e-6; }));
    EXPECT_LE(changes, 4) << "changes after the load: " << changes;
    target->SetOnSyncChange({});
}

// A long file of mixed kinds, read and written again, comes out byte for byte as it went in:
// loading and saving keep every field of every kind, whatever the kind before it left behind.
TEST_F(OwnFormatsTest, ALongFileLoadsAndSavesToTheSameBytes)
{
    constexpr int kCount = 10000;
    const char* kinds[] = {"Dummy", "Silence", "Stream", "Break"};
    Ref<IPlaylist> source = fInstance.factory()->CreatePlaylist();
    source->BeginUpdate();
    for (int i = 0; i < kCount; ++i) {
        Ref<IPlaylistItem> item = fInstance.Titled(kinds[i % 4], u"Title %1 & <friends> \u00DC"_s.arg(i), 60 + i % 240 + 0.5);
        if (i % 3 == 0)
            item->SetArtist(u"Artist %1"_s.arg(i % 97));
        if (i % 5 == 0)
            item->GetAttributes()->SetValue(u"Genre"_s, u"Pop %1"_s.arg(i % 7));
        source->Add(item.get());
    }
    source->EndUpdate();
    SavePlaylistToFile(source.get(), fInstance.File(u"first.qvp"_s));

    Ref<IPlaylist> loaded = CreatePlaylistFromFile(fInstance.get(), fInstance.File(u"first.qvp"_s), nullptr);
    ASSERT_EQ(loaded->GetCount(), kCount);
    SavePlaylistToFile(loaded.get(), fInstance.File(u"second.qvp"_s));

    const QByteArray first = ReadBytes(fInstance.File(u"first.qvp"_s));
    const QByteArray second = ReadBytes(fInstance.File(u"second.qvp"_s));
    ASSERT_GT(first.size(), kCount * 100);
    if (first != second) {
        qsizetype at = 0;
        while (at < first.size() && at < second.size() && first[at] == second[at])
            ++at;
        FAIL() << "the files differ from byte " << at << ": \"" << first.mid(at, 120).toStdString() << "\" against \""
               << second.mid(at, 120).toStdString() << "\"";
    }
}

// The format as stations have it on disk. A playlist of the common kinds with the fields an
// operator sets (texts that need escaping, attributes, cue points, an envelope, a fixed time, a
// picture, a container's content) saves to exactly the bytes of the file kept beside this test,
// and that file loads and saves again to the same bytes. A change that makes saving or loading
// faster must leave both alone; the kept file was written before such changes were made.
TEST_F(OwnFormatsTest, SavingWritesTheKeptFileByteForByte)
{
    const QString kept = QStringLiteral(SENDALON_PLAYLISTIO_DATA "/mixed_kinds.qvp");

    Ref<IPlaylistItem> dummy = fInstance.Titled("Dummy", u"News & <weather> \"today\" \u2013 \u0141\u00F3d\u017A"_s, 20.9);
    dummy->SetArtist(u"Newsroom"_s);
    dummy->SetComment(u"line one\r\nline two\ttab"_s);
    dummy->SetColor(0x336699);
    dummy->SetExternalID(u"EXT-17"_s);
    dummy->GetAttributes()->SetValue(u"Mood"_s, u"calm"_s);
    dummy->GetAttributes()->SetValue(u"Genre"_s, u"Spoken & more"_s);
    Ref<IPlaylistItem> silence = fInstance.Titled("Silence", u"Gap"_s, 2.5);
    silence->SetTiming(timHard);
    silence->SetFixTime(12.0 / 24 + 30.0 / 1440);
    silence->SetIconData(QByteArray("\x89PNG\r\n\x1a\n", 8));
    auto stream = fInstance.Make<IStreamPlaylistItem>("Stream");
    stream->SetTitle(u"Station"_s);
    stream->SetURL(u"http://example.invalid/live?a=1&b=2"_s);
    stream->SetDuration(3600);
    stream->SetCuePosition(ptCueIn, 1.25);
    stream->SetCuePosition(ptFadeOut, 3590);
    stream->SetFadeDuration(4);
    stream->SetAmplification(-3.5);
    stream->GetVolumeEnvelope()->AddPoint(100, -6, u"Talk"_s);
    Ref<IPlaylistItem> command = fInstance.Titled("Command", u"Lights"_s);
    SetCommandOfItem(command.get(), u"PLAYER 1-1 START"_s);
    auto container = fInstance.Make<IContainerPlaylistItem>("Container");
    container->SetTitle(u"Block"_s);
    container->GetPlaylist()->Add(fInstance.Titled("Silence", u"Inner gap"_s, 1.5).get());
    container->GetPlaylist()->Add(fInstance.Titled("Silence", u"Inner pause"_s, 3).get());
    if (!WaitUntil([&] { return std::abs(container->GetDuration() - 4.5) < 1e-9; }))
        FAIL() << "the container never took its content's length";
    Ref<IPlaylist> playlist = fInstance.Playlist(
        {dummy, silence, stream, fInstance.Titled("Break", u"Stop here"_s), command, container});
    playlist->SetTitle(u"Morning"_s);

    // Every item made here gets an ID of its own; the kept file has those of its day.
    const auto withoutIDs = [](const QByteArray& iBytes) {
        static const QRegularExpression kID(uR"(ID="\{[0-9A-F-]{36}\}")"_s);
        return QString::fromUtf8(iBytes).replace(kID, u"ID=\"{...}\""_s).toStdString();
    };
    SavePlaylistToFile(playlist.get(), fInstance.File(u"made.qvp"_s));
    const QByteArray made = ReadBytes(fInstance.File(u"made.qvp"_s));
    // Only when the format is meant to change: the run writes the file to keep instead.
    if (qEnvironmentVariableIsSet("SENDALON_WRITE_KEPT_PLAYLIST"))
        WriteBytes(kept, made);
    const QByteArray expected = ReadBytes(kept);
    ASSERT_FALSE(expected.isEmpty()) << "the kept file is missing: " << kept.toStdString();
    EXPECT_EQ(withoutIDs(made), withoutIDs(expected));

    Ref<IPlaylist> loaded = CreatePlaylistFromFile(fInstance.get(), kept, nullptr);
    EXPECT_EQ(Structure(loaded.get()), Structure(playlist.get()));
    SavePlaylistToFile(loaded.get(), fInstance.File(u"again.qvp"_s));
    EXPECT_EQ(ReadBytes(fInstance.File(u"again.qvp"_s)).toStdString(), expected.toStdString());
}

}  // namespace
