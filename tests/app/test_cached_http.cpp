#include "app/http/cached_http_file_data.h"
#include "app/http/http_client.h"

#include "http_fixture_require.h"

#include "../test_support.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

THTTPTestServer* gServer = nullptr;

class CachedHttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gServer = new THTTPTestServer(false); }
    static void TearDownTestSuite()
    {
        delete gServer;
        gServer = nullptr;
    }
    void SetUp() override { RequireStarted(*gServer, "HTTP"); }
    Ref<TCachedHTTPFileData> Open(const QString& iPath, std::int64_t iMemoryLimit)
    {
        return Create<TCachedHTTPFileData>(fInstance.get(), gServer->URL(iPath), iMemoryLimit);
    }
    static bool Ends(TCachedHTTPFileData& iData)
    {
        return WaitUntil([&] { return !iData.IsIncomplete(); });
    }

    Ref<THTTPTestInstance> fInstance{new THTTPTestInstance()};
};

// Reads the data front to back in player-sized blocks, as a decoder does, until a read
// returns nothing.
QByteArray ReadAllAsPlayer(IFileData& iData, int iBlock)
{
    QByteArray all;
    std::vector<char> buffer(static_cast<size_t>(iBlock));
    for (;;) {
        const int n = iData.Read(all.size(), buffer.data(), iBlock);
        if (n <= 0)
            return all;
        all.append(buffer.data(), n);
    }
}

}  // namespace

TEST_F(CachedHttpTest, PlayingWhileItDownloadsReadsTheSameBytesAsTheFinishedFile)
{
    // The server sends slowly, so the player is reading while bytes still arrive: in memory
    // (the length is announced within the limit) and in a temporary file (limit 0).
    constexpr int SIZE = 400009;
    const QByteArray expected = FixturePattern(0, SIZE);
    for (const std::int64_t limit : {std::int64_t(10) * 1024 * 1024, std::int64_t(0)}) {
        SCOPED_TRACE(limit);
        Ref<TCachedHTTPFileData> data = Open(u"/slow?size=%1&chunk=8192&pause_ms=3"_s.arg(SIZE), limit);
        EXPECT_TRUE(data->IsIncomplete());
        EXPECT_EQ(data->GetSize(), -1);  // not even the announced length is taken while downloading

        std::atomic<bool> sawIncomplete{false};
        QByteArray played;
        std::thread player([&] {
            sawIncomplete = data->IsIncomplete();
            played = ReadAllAsPlayer(*data, 4096);
        });
        player.join();
        EXPECT_TRUE(sawIncomplete.load());
        EXPECT_EQ(played.size(), SIZE);
        EXPECT_TRUE(played == expected);

        ASSERT_TRUE(Ends(*data));
        EXPECT_EQ(data->GetState(), csReady);
        EXPECT_EQ(data->GetSize(), SIZE);
        EXPECT_EQ(data->GetDownloadPosition(), SIZE);
        QByteArray finished(SIZE, 0);
        EXPECT_EQ(data->Read(0, finished.data(), SIZE), SIZE);
        EXPECT_TRUE(finished == played);
        EXPECT_EQ(data->GetStorageFileName().isEmpty(), limit > 0);
    }
}

TEST_F(CachedHttpTest, StorageIsMemoryOnlyForAnAnnouncedLengthWithinTheLimit)
{
    struct TCase {
        QString Path;
        std::int64_t Limit;
        bool InMemory;
    };
    const std::vector<TCase> cases{
        {u"/data?size=5000"_s, 0, false},          // announced, over a limit of 0
        {u"/data?size=5000"_s, 5000, true},        // announced, at the limit
        {u"/data?size=5001"_s, 5000, false},
        {u"/chunked?size=5000"_s, 1 << 20, false},  // chunked: any length may follow
        {u"/nolength?size=5000"_s, 1 << 20, false}, // nothing announced: treated as over the limit
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        Ref<TCachedHTTPFileData> data = Open(c.Path, c.Limit);
        ASSERT_TRUE(Ends(*data));
        ASSERT_EQ(data->GetState(), csReady) << data->GetErrorMessage().toStdString();
        EXPECT_EQ(data->GetStorageFileName().isEmpty(), c.InMemory);
        const QString file = data->GetStorageFileName();
        if (!c.InMemory) {
            EXPECT_TRUE(QFile::exists(file));
        }
        QByteArray bytes(6000, 0);
        EXPECT_EQ(data->Read(0, bytes.data(), 6000), c.Path.contains(u"5001"_s) ? 5001 : 5000);
        EXPECT_TRUE(bytes.left(5000) == FixturePattern(0, 5000));
        data = Ref<TCachedHTTPFileData>();
        if (!file.isEmpty()) {
            EXPECT_FALSE(QFile::exists(file)) << "the temporary file outlived its data";
        }
    }
}

TEST_F(CachedHttpTest, EmptyBodyEndsReadyWithSizeZero)
{
    Ref<TCachedHTTPFileData> data = Open(u"/empty"_s, 0);
    char buffer[16];
    EXPECT_EQ(data->Read(0, buffer, 16), 0);
    ASSERT_TRUE(Ends(*data));
    EXPECT_EQ(data->GetState(), csReady);
    EXPECT_EQ(data->GetSize(), 0);
    EXPECT_TRUE(data->GetStorageFileName().isEmpty());
}

TEST_F(CachedHttpTest, ReadRightAfterCreationWaitsForTheBytesOrTheEnd)
{
    {
        Ref<TCachedHTTPFileData> data = Open(u"/slow?size=20000&chunk=1000&pause_ms=2"_s, 0);
        char buffer[4096];
        EXPECT_EQ(data->Read(0, buffer, 4096), 4096);
        EXPECT_TRUE(QByteArray(buffer, 4096) == FixturePattern(0, 4096));
    }
    {
        Ref<TCachedHTTPFileData> data = Open(u"/slow?size=100&chunk=30&pause_ms=2"_s, 0);
        char buffer[4096];
        EXPECT_EQ(data->Read(0, buffer, 4096), 100);
        EXPECT_TRUE(QByteArray(buffer, 100) == FixturePattern(0, 100));
        EXPECT_EQ(data->Read(100, buffer, 4096), 0);
        EXPECT_THROW(data->Read(-1, buffer, 10), EFileDataError);
    }
}

TEST_F(CachedHttpTest, AnErrorAfterBytesArrivedFailsEveryLaterRead)
{
    // A reader already waiting past the break hears of it, not only later callers.
    Ref<TCachedHTTPFileData> data = Open(u"/broken?size=3000000&cut=1048576"_s, 1 << 30);
    std::atomic<bool> waiterFailed{false};
    std::thread waiter([&] {
        std::vector<char> buffer(4096);
        try {
            data->Read(2000000, buffer.data(), 4096);
        } catch (const EFileDataError&) {
            waiterFailed = true;
        }
    });
    waiter.join();
    EXPECT_TRUE(waiterFailed.load());
    ASSERT_TRUE(Ends(*data));
    EXPECT_EQ(data->GetState(), csError);
    EXPECT_FALSE(data->GetErrorMessage().isEmpty());
    EXPECT_GE(data->GetDownloadPosition(), 1);
    char buffer[16];
    EXPECT_THROW(data->Read(0, buffer, 16), EFileDataError);
    EXPECT_THROW(data->GetSize(), EFileDataError);
    EXPECT_THROW(data->WaitForPosition(1), EFileDataError);
}

TEST_F(CachedHttpTest, RefusedAndErrorStatusEndInErrorWithTheirMessage)
{
    {
        Ref<TCachedHTTPFileData> data = Open(u"/status?code=404"_s, 1 << 20);
        char buffer[16];
        try {
            data->Read(0, buffer, 16);
            FAIL() << "a 404 page was read as file content";
        } catch (const EFileDataError& e) {
            EXPECT_TRUE(e.Message().contains(u"404"_s)) << e.Message().toStdString();
        }
        EXPECT_EQ(data->GetState(), csError);
        EXPECT_EQ(data->GetDownloadPosition(), 0);
    }
    {
        // A server that is not there: the object is made, the download fails.
        Ref<TCachedHTTPFileData> data =
            Create<TCachedHTTPFileData>(fInstance.get(), u"http://127.0.0.1:1/a.mp3"_s, std::int64_t(0));
        ASSERT_TRUE(Ends(*data));
        EXPECT_EQ(data->GetState(), csError);
        EXPECT_THROW(data->GetSize(), EFileDataError);
    }
}

TEST_F(CachedHttpTest, ReadOfAStalledDownloadTimesOutAndSaysSo)
{
    const QString url = u"http://dj:topsecret@127.0.0.1:%1/stall?size=100000"_s.arg(gServer->Port());
    Ref<TCachedHTTPFileData> data = Create<TCachedHTTPFileData>(fInstance.get(), url, std::int64_t(0));
    EXPECT_EQ(data->GetReadWaitLimit(), std::uint32_t(TIdHTTPEx::DEFAULT_READ_TIMEOUT));
    data->SetReadWaitLimit(150);
    std::vector<char> buffer(4096);
    ASSERT_TRUE(data->WaitForPosition(1024, 5000));  // the first KiB comes
    EXPECT_EQ(data->Read(0, buffer.data(), 1024), 1024);
    EXPECT_FALSE(data->WaitForPosition(5000, 50));   // a waiter with a limit gets false, no exception
    const auto start = std::chrono::steady_clock::now();
    try {
        data->Read(0, buffer.data(), 4096);
        FAIL() << "the read returned without its bytes";
    } catch (const EFileDataError& e) {
        EXPECT_TRUE(e.Message().contains(u"Timed out"_s)) << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains(u"topsecret"_s));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    ASSERT_GE(fInstance->Log().Count(), 1);
    EXPECT_EQ(fInstance->Log().Entries().back().Category, lcError);
    EXPECT_FALSE(fInstance->Log().Entries().back().Message.contains(u"topsecret"_s));
    EXPECT_FALSE(data->GetSummary().contains(u"topsecret"_s));
    EXPECT_TRUE(data->IsIncomplete());  // the download itself goes on until its own timeout
}

TEST_F(CachedHttpTest, DestroyingDuringTheDownloadStopsItAndRemovesTheFile)
{
    // Some 10 s of sending if nobody stopped it.
    Ref<TCachedHTTPFileData> data = Open(u"/slow?size=20000000&chunk=16384&pause_ms=8"_s, 0);
    ASSERT_TRUE(data->WaitForPosition(50000, 5000));
    const QString file = data->GetStorageFileName();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_TRUE(QFile::exists(file));
    const auto start = std::chrono::steady_clock::now();
    data = Ref<TCachedHTTPFileData>();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(CachedHttpTest, ManyReadersShareOneDownload)
{
    constexpr int SIZE = 300000;
    Ref<TCachedHTTPFileData> data = Open(u"/slow?size=%1&chunk=10000&pause_ms=2&chunked=1"_s.arg(SIZE), 0);
    std::vector<QByteArray> results(4);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < results.size(); ++i)
        readers.emplace_back([&, i] { results[i] = ReadAllAsPlayer(*data, 1000 + int(i) * 3000); });
    for (std::thread& reader : readers)
        reader.join();
    const QByteArray expected = FixturePattern(0, SIZE);
    for (const QByteArray& result : results)
        EXPECT_TRUE(result == expected);
}
