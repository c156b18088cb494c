// Album art in the playlist grid: the work list read on its own thread (one read per file, results
// picked up once), the grid's rows showing their file's picture only with the option, a failing
// read logged and survived, the feed naming the file, and a real picture read out of a tagged MP3.
#include "../app/startup_instance.h"

#include "audio/items/audio_model_classes.h"
#include "classes/system/debug_output.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "fileitems/import/file_import.h"
#include "gui/albumart/album_art_service.h"
#include "gui/feed/grid_feed.h"
#include "gui/grid/album_art_work.h"
#include "gui/grid/playback_grid.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/playlist.h"

#include "gui_reference.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// Gives a 32 by 32 picture filled with the colour, with a white 16 by 16 square in its middle (8
// to 23 both ways), encoded as PNG in memory.
QByteArray Png(QColor iColor)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(iColor);
    QPainter painter(&image);
    painter.fillRect(8, 8, 16, 16, Qt::white);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An extractor the test holds back until it lets it go, counting what it was asked.
struct TGatedExtractor {
    // Guards Open, Done and Asked, which the reading thread and the test thread both touch. One
    // test also keeps its logged lines under it.
    std::mutex Mutex;
    std::condition_variable Changed;
    // Nothing sets this back to false, so after Release() later reads run through without waiting.
    bool Open = false;
    int Done = 0;
    std::vector<QString> Asked;

    // The returned function keeps a pointer to this object, so the gate must outlive whatever
    // calls it. The name picks the outcome: a "bad.mp3" ending throws, even under /art/, other
    // names under /art/ give a picture, and the rest return false.
    TAlbumArtExtractor Extractor()
    {
        return [this](const QString& iFile, QString& oMime, QByteArray& oData) {
            std::unique_lock lock(Mutex);
            Asked.push_back(iFile);
            // Tells a waiting test that the read has arrived. The same condition variable carries
            // news both ways, so notify_all is needed: notify_one could wake the wrong side.
            Changed.notify_all();
            // Waiting gives up the mutex, so the test can look at Asked and open the gate while
            // the read hangs here.
            Changed.wait(lock, [this] { return Open; });
            if (iFile.endsWith(u"bad.mp3"_s))
                throw std::runtime_error("unreadable");
            if (!iFile.startsWith(u"/art/"_s))
                return false;
            oMime = u"image/png"_s;
            oData = Png(Qt::darkCyan);
            return true;
        };
    }
    void Release()
    {
        std::lock_guard lock(Mutex);
        Open = true;
        Changed.notify_all();
    }
    void WorkDone()
    {
        std::lock_guard lock(Mutex);
        ++Done;
        Changed.notify_all();
    }
    // Generous: the worker only has to be scheduled.
    bool WaitFor(const std::function<bool()>& iCondition)
    {
        // The condition runs with Mutex held: it can read Asked and Done directly but must not
        // lock the mutex itself. The result is false if 30 seconds pass without it coming true.
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, std::chrono::seconds(30), iCondition);
    }
};

}  // namespace

TEST(AlbumArtWork, OneReadPerFileEveryRowOfAPassGetsItAndLaterRowsAskAgain)
{
    TGatedExtractor gate;
    TAlbumArtWorkList work(gate.Extractor(), [&] { gate.WorkDone(); });
    std::vector<std::pair<std::size_t, bool>> applied;
    auto apply = [&](std::size_t iRow, const TAlbumArtInfo& iInfo) { applied.emplace_back(iRow, iInfo.HasAlbumArt); };

    // Four rows but two entries: the empty name asks for nothing, and rows 0 and 2 share one file.
    const std::vector<QString> rows {u"/art/a.mp3"_s, QString(), u"/art/a.mp3"_s, u"/none/b.mp3"_s};
    work.Update(rows, apply);
    EXPECT_EQ(work.EntryCount(), 2);
    // A read has reached the closed gate and cannot finish, so the next pass surely runs before
    // any result exists.
    ASSERT_TRUE(gate.WaitFor([&] { return !gate.Asked.empty(); }));
    // Still in work: a pass hands out nothing and adds nothing.
    work.Update(rows, apply);
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(work.EntryCount(), 2);

    gate.Release();
    ASSERT_TRUE(gate.WaitFor([&] { return gate.Done == 2; }));
    work.Update(rows, apply);
    // One result for a.mp3 serves rows 0 and 2, row 1 is skipped, and row 3 is still called, with
    // false, because a read without a picture is a result too.
    EXPECT_EQ(applied, (std::vector<std::pair<std::size_t, bool>> {{0, true}, {2, true}, {3, false}}));
    EXPECT_EQ(work.EntryCount(), 0);
    EXPECT_EQ(work.Extractions(), 2);
    {
        std::lock_guard lock(gate.Mutex);
        // The set drops repeated names, so equal sizes mean that no file was asked for twice.
        EXPECT_EQ(std::set<QString>(gate.Asked.begin(), gate.Asked.end()).size(), gate.Asked.size());
    }

    // A row that asks after the pass picked the result up starts a new read.
    applied.clear();
    // The entry for a.mp3 went when its result was handed out, so this pass queues it afresh and
    // Done goes from 2 to 3.
    work.Update({u"/art/a.mp3"_s}, apply);
    ASSERT_TRUE(gate.WaitFor([&] { return gate.Done == 3; }));
    work.Update({u"/art/a.mp3"_s}, apply);
    EXPECT_EQ(applied.size(), 1u);
    EXPECT_EQ(work.Extractions(), 3);
}

TEST(AlbumArtWork, AReadThatThrowsIsLoggedAndCountsAsNoPicture)
{
    TGatedExtractor gate;
    gate.Release();
    QStringList logged;
    // The sink may be called on the reading thread, hence the lock. The extractor's own lock on
    // this mutex has been released by then, as the exception left its scope; otherwise this would
    // deadlock.
    TDebugOutputSink previous = SetDebugOutputSink([&](const QString& iLine) {
        std::lock_guard lock(gate.Mutex);
        logged << iLine;
    });
    {
        TAlbumArtWorkList work(gate.Extractor(), [&] { gate.WorkDone(); });
        std::vector<bool> found;
        work.Update({u"/art/bad.mp3"_s}, [&](std::size_t, const TAlbumArtInfo& i) { found.push_back(i.HasAlbumArt); });
        ASSERT_TRUE(gate.WaitFor([&] { return gate.Done == 1; }));
        work.Update({u"/art/bad.mp3"_s}, [&](std::size_t, const TAlbumArtInfo& i) { found.push_back(i.HasAlbumArt); });
        // Exactly one false: the failed read reaches the row once, as a result without a picture.
        EXPECT_EQ(found, std::vector<bool> {false});
    }
    SetDebugOutputSink(previous);
    EXPECT_EQ(logged.filter(u"Error loading album art for /art/bad.mp3: unreadable"_s).size(), 1)
        << logged.join(u'\n').toStdString();
}

TEST(AlbumArtWork, DestroyedWhileAReadIsUnderWayEndsCleanly)
{
    TGatedExtractor gate;
    auto work = std::make_unique<TAlbumArtWorkList>(gate.Extractor(), [&] { gate.WorkDone(); });
    work->Update({u"/art/slow.mp3"_s}, [](std::size_t, const TAlbumArtInfo&) {});
    ASSERT_TRUE(gate.WaitFor([&] { return !gate.Asked.empty(); }));
    // The read cannot return while the gate is closed, so a destructor that waits for it needs
    // another thread to open the gate. The delay lets reset() begin while the read is still held.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.Release();
    });
    work.reset();
    // The helper uses the gate by reference, so it has to finish before the gate goes out of
    // scope.
    release.join();
}

namespace {

std::vector<TGridRow> ArtRows()
{
    std::vector<TGridRow> rows;
    const struct {
        const char* Title;
        const char* File;
        bool OwnIcon;
    } entries[] = {
        {"Cover from the file", "/art/one.mp3", false},
        {"Same file again", "/art/one.mp3", false},
        {"File without a picture", "/none/two.mp3", false},
        {"Own station icon", "", true},
    };
    std::int64_t id = 1;
    for (const auto& e : entries) {
        TGridRow row;
        row.ItemID = id;
        row.PlaylistIndex = int(id - 1);
        ++id;
        row.Title = QString::fromUtf8(e.Title);
        row.Artist = u"Artist"_s;
        row.ItemType = pitMusic;
        row.ItemCategory = picFile;
        row.DisplayDuration = 180;
        // The start is a fraction of a day. The id has already been raised, so id - 2 is the row's
        // index from zero: row 1 gives (28800 + 180) / 86400, which is 08:03.
        row.StartTime = (8 * 3600 + 180 * double(id - 2)) / 86400.0;
        row.AlbumArtFile = QString::fromUtf8(e.File);
        if (e.OwnIcon)
            row.IconBytes = Png(Qt::darkRed);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

TEST(AlbumArtGrid, RowsShowTheirFilesPictureOnlyWithTheOption)
{
    QTemporaryDir dir;
    TSkinManager skin(dir.path() + u"/skin.ini"_s);
    skin.InstallAsColorResolver();
    TGatedExtractor gate;
    gate.Release();
    auto grid = std::make_unique<TPlaybackGrid>(nullptr, &skin, 0);
    grid->StopTimer();
    grid->resize(760, 230);
    grid->SetAlbumArtExtractor(gate.Extractor());
    grid->SetRows(ArtRows());
    grid->show();
    QCoreApplication::processEvents();
    // Off by default: nothing is read.
    EXPECT_EQ(grid->AlbumArtWork()->EntryCount(), 0);
    for (int row = 0; row < 4; ++row)
        EXPECT_FALSE(grid->RowShowsAlbumArt(row));

    grid->SetOptions(grid->Options() | TPlaylistGUIOptions {plgoAlbumArt});
    // Waiting for an empty work list as well means the read of two.mp3 has been picked up, so the
    // check on row 2 below sees a final answer and not a pending one.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return grid->RowShowsAlbumArt(0) && grid->RowShowsAlbumArt(1) && grid->AlbumArtWork()->EntryCount() == 0;
        },
        30000));
    EXPECT_FALSE(grid->RowShowsAlbumArt(2));
    // The item's own icon stays in front of any album art.
    EXPECT_FALSE(grid->RowShowsAlbumArt(3));
    // Three rows name a file, but two of them name the same one.
    EXPECT_EQ(grid->AlbumArtWork()->Extractions(), 2);
    QCoreApplication::processEvents();
    guitest::ExpectMatchesReference(grid->grab().toImage(), u"grid_album_art"_s);

    // Rows keep their result across updates; a row whose file changed looks again.
    std::vector<TGridRow> rows = ArtRows();
    // The new name lies under /art/, so the gate now supplies a picture. It is the only unread
    // file, which takes the count of reads from 2 to 3.
    rows[2].AlbumArtFile = u"/art/two-remastered.mp3"_s;
    grid->SetRows(rows);
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->RowShowsAlbumArt(2); }, 30000));
    EXPECT_TRUE(grid->RowShowsAlbumArt(0));
    EXPECT_EQ(grid->AlbumArtWork()->Extractions(), 3);

    grid->SetOptions(grid->Options() - TPlaylistGUIOptions {plgoAlbumArt});
    EXPECT_FALSE(grid->RowShowsAlbumArt(0));
    // Destroyed with results still on their way: nothing reaches the gone grid.
    grid->SetOptions(grid->Options() | TPlaylistGUIOptions {plgoAlbumArt});
    rows[0].AlbumArtFile = u"/art/late.mp3"_s;
    grid->SetRows(rows);
    grid.reset();
    // Delivers whatever was still queued when the grid went; a callback that touched the destroyed
    // grid would show up here.
    QCoreApplication::processEvents();
}

namespace {

// Blocks for up to two minutes and returns the standard output. A tool that fails to start, times
// out, crashes or exits with a nonzero code throws with its error output, which fails the test.
QByteArray RunTool(const QString& iProgram, const QStringList& iArguments)
{
    QProcess process;
    process.start(iProgram, iArguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(
            (iProgram + u": "_s + QString::fromUtf8(process.readAllStandardError())).toStdString());
    return process.readAllStandardOutput();
}

class AlbumArtFileTest : public ::testing::Test {
protected:
    TInstanceData* Instance() { return fInstance.get(); }
    // Joins without adding a separator, so Root() has to end with one.
    QString Path(const QString& iName) const { return fInstance.Root() + iName; }
    startuptest::TStartupInstance fInstance {startuptest::OfflineStartup()};
};

}  // namespace

TEST_F(AlbumArtFileTest, TheFeedNamesTheFileAndThePictureIsReadFromItsTag)
{
    const QString mp3 = Path(u"tagged.mp3"_s);
    const QString plain = Path(u"plain.mp3"_s);
    const QString cover = Path(u"cover.png"_s);
    for (const QString& file : {mp3, plain})
        RunTool(u"ffmpeg"_s,
                {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=0.5"_s,
                 u"-ac"_s, u"1"_s, file});
    ASSERT_TRUE(QImage::fromData(Png(Qt::darkGreen)).save(cover));
    RunTool(u"eyeD3"_s, {u"--quiet"_s, u"--add-image"_s, cover + u":FRONT_COVER"_s, mp3});

    QString mime;
    QByteArray data;
    ASSERT_TRUE(ExtractAlbumArt(Instance(), mp3, mime, data));
    EXPECT_FALSE(QImage::fromData(data).isNull());
    EXPECT_FALSE(ExtractAlbumArt(Instance(), plain, mime, data));
    // The buffer still held the cover from the read before, so this also shows that a read without
    // a picture empties it.
    EXPECT_TRUE(data.isEmpty());

    Ref<IPlaylist> playlist = FactoryOf(Instance())->CreatePlaylist();
    Ref<TFilePlaylistItem> file = Create<TFilePlaylistItem>(Instance());
    file->SetFilename(mp3);
    playlist->Add(file.get());
    Ref<TFilePlaylistItem> withIcon = Create<TFilePlaylistItem>(Instance());
    withIcon->SetFilename(plain);
    // With an icon of its own, the item gets no album art file in its row, although it does have a
    // filename.
    withIcon->SetIconFilename(cover);
    playlist->Add(withIcon.get());
    Ref<TDummyPlaylistItem> dummy = Create<TDummyPlaylistItem>(Instance());
    playlist->Add(dummy.get());
    const std::vector<TGridRow> rows = ReadGridRows(playlist.get());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].AlbumArtFile, mp3);
    EXPECT_TRUE(rows[1].AlbumArtFile.isEmpty());
    EXPECT_TRUE(rows[2].AlbumArtFile.isEmpty());

    // A cache copy that exists is read instead of the original.
    QFile::copy(mp3, Path(u"cache.mp3"_s));
    file->SetCacheFilename(Path(u"cache.mp3"_s));
    EXPECT_EQ(ReadGridRows(playlist.get())[0].AlbumArtFile, Path(u"cache.mp3"_s));
    file->SetCacheFilename(Path(u"gone.mp3"_s));
    // No gone.mp3 was ever made, so the row falls back to the original file.
    EXPECT_EQ(ReadGridRows(playlist.get())[0].AlbumArtFile, mp3);

    // The whole road: a grid fed by the instance's reader.
    TSkinManager skin(Path(u"skin.ini"_s));
    TPlaybackGrid grid(nullptr, &skin, 0);
    grid.StopTimer();
    grid.SetAlbumArtExtractor(InstanceAlbumArtExtractor(Instance()));
    grid.SetOptions(grid.Options() | TPlaylistGUIOptions {plgoAlbumArt});
    grid.SetRows(ReadGridRows(playlist.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return grid.RowShowsAlbumArt(0); }, 30000));
    // Row 1 names no file to read, so this holds however long the reads take.
    EXPECT_FALSE(grid.RowShowsAlbumArt(1));
}
