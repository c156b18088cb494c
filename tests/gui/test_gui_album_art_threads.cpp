// The album-art work list between the GUI thread and its worker, under load (also under
// ThreadSanitizer): passes running while files are read, each file read once while its entry
// lives, every row getting its result, and the list going while reads are under way.
#include "gui/grid/album_art_work.h"

#include <gtest/gtest.h>

#include <QtCore/QStringList>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace Qt::Literals::StringLiterals;

TEST(AlbumArtWorkThreads, PassesDuringReadsGiveEveryRowItsFileOnce)
{
    std::mutex mutex;
    std::map<QString, int> reads;
    std::atomic<int> done {0};
    TAlbumArtWorkList work(
        [&](const QString& iFile, QString& oMime, QByteArray& oData) {
            {
                std::lock_guard lock(mutex);
                ++reads[iFile];
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (iFile.endsWith(u"3.mp3"_s))
                return false;
            oMime = u"image/png"_s;
            oData = iFile.toUtf8();
            return true;
        },
        [&] { ++done; });

    // Forty rows over twenty files; a row is done once a pass has handed it its result.
    std::vector<QString> files;
    for (int i = 0; i < 40; ++i)
        files.push_back(u"/music/%1.mp3"_s.arg(i % 20));
    std::vector<int> results(files.size(), 0);
    std::vector<bool> found(files.size(), false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::vector<QString> wanted(files.size());
        bool open = false;
        for (std::size_t i = 0; i < files.size(); ++i)
            if (results[i] == 0) {
                wanted[i] = files[i];
                open = true;
            }
        if (!open || std::chrono::steady_clock::now() > deadline)
            break;
        work.Update(wanted, [&](std::size_t iRow, const TAlbumArtInfo& iInfo) {
            ++results[iRow];
            found[iRow] = iInfo.HasAlbumArt;
            EXPECT_EQ(iInfo.Filename, files[iRow]);
            if (iInfo.HasAlbumArt)
                EXPECT_EQ(iInfo.Data, files[iRow].toUtf8());
        });
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(results[i], 1) << i;
        EXPECT_EQ(found[i], !files[i].endsWith(u"3.mp3"_s)) << i;
    }
    std::lock_guard lock(mutex);
    // Both rows of a file share its one read: the pass that finds the result hands it to both.
    EXPECT_EQ(reads.size(), 20u);
    for (const auto& [file, count] : reads)
        EXPECT_EQ(count, 1) << file.toStdString();
    EXPECT_EQ(work.EntryCount(), 0);
}

TEST(AlbumArtWorkThreads, GoingWhileReadsAreUnderWay)
{
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> started {0};
        auto work = std::make_unique<TAlbumArtWorkList>(
            [&](const QString&, QString&, QByteArray& oData) {
                ++started;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                oData = "x";
                return true;
            },
            [] {});
        std::vector<QString> files;
        for (int i = 0; i < 10; ++i)
            files.push_back(u"/f%1"_s.arg(i));
        work->Update(files, [](std::size_t, const TAlbumArtInfo&) {});
        if (round % 2 == 1)
            while (started.load() == 0)
                std::this_thread::yield();
        work.reset();
    }
}
