// Web and FTP addresses through the file manager, against local servers on 127.0.0.1.
#include "app/http/cached_http_file_data.h"
#include "app/filemanager/file_manager.h"

#include "http_fixture_require.h"

#include "../test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Temporary files land in the test's own folder, so what a download leaves behind shows.
class TRemoteInstance final : public TInterfacedObject, public IInstanceData, public IInstanceTempFiles {
public:
    // Takes the folder by value and moves it in; it must exist already, because GetTempFilename
    // opens files in it without creating directories.
    explicit TRemoteInstance(QString iFolder) : fFolder(std::move(iFolder)) {}
    IMessageDispatcher* GetMessageDispatcher() override { return nullptr; }
    ISystemLog* GetSystemLog() override { return fInner->GetSystemLog(); }
    IConfiguration* GetConfig() override { return fInner->GetConfig(); }
    bool HasOption(TGlobalOption) override { return false; }
    QString GetTempFilename(const QString& iExtension) override
    {
        // The running number keeps names apart within one instance: the first two calls give
        // download1 and download2, each followed by the extension as passed in.
        const QString name = QStringLiteral("%1/download%2%3").arg(fFolder).arg(++fCount).arg(iExtension);
        // Creates the file empty, so the name exists on disk before a download writes to it; the
        // unnamed QFile closes it again at the end of the statement.
        QFile(name).open(QIODevice::WriteOnly);
        return name;
    }

private:
    QString fFolder;
    // Atomic, so calls from several threads still get different numbers.
    std::atomic<int> fCount{0};
    Ref<THTTPTestInstance> fInner{new THTTPTestInstance()};
};

// Gives each test a new folder tree, instance and manager, and checks afterwards that the file
// manager's cache has no entries left.
class FileManagerRemoteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        // The two folders are siblings, so files served from root never show up in a listing of
        // temp.
        fTempDir = fDir.filePath(QStringLiteral("temp"));
        fRoot = fDir.filePath(QStringLiteral("root"));
        ASSERT_TRUE(QDir().mkpath(fTempDir));
        ASSERT_TRUE(QDir().mkpath(fRoot));
        fInstance = Ref<TRemoteInstance>(new TRemoteInstance(fTempDir));
        fManager = Create<TFileManager>(fInstance.get());
    }
    void TearDown() override
    {
        // By now the test body's own references are gone, so dropping the manager releases the
        // fixture's last hold before the entries are counted.
        fManager = nullptr;
        EXPECT_EQ(FileManagerCacheEntryCount(), 0);
    }

    // Reads from offset 0 in pieces of at most 10000 bytes, so 300000 bytes take at least 30
    // calls; a short read just moves the offset on by what came.
    static std::vector<char> ReadAll(IFileData& iData, std::int64_t iSize)
    {
        std::vector<char> bytes(static_cast<size_t>(iSize));
        std::int64_t offset = 0;
        while (offset < iSize) {
            const int n = iData.Read(offset, bytes.data() + offset, int(std::min<std::int64_t>(iSize - offset, 10000)));
            if (n <= 0)
                break;
            offset += n;
        }
        // Cuts off the part that was never filled, so an early end shows as a shorter vector and
        // not as trailing zeros.
        bytes.resize(size_t(offset));
        return bytes;
    }
    static std::vector<char> Expected(std::int64_t iSize)
    {
        const QByteArray bytes = FixturePattern(0, iSize);
        return std::vector<char>(bytes.begin(), bytes.end());
    }

    // Declared first and so destroyed last: the folder is removed after the manager and the
    // instance that use it.
    QTemporaryDir fDir;
    QString fTempDir;
    QString fRoot;
    Ref<TRemoteInstance> fInstance;
    Ref<TFileManager> fManager;
};

TEST_F(FileManagerRemoteTest, AWebAddressIsDownloadedOnceAndPlaysWhileItArrives)
{
    THTTPTestServer server;
    RequireStarted(server, "HTTP");
    // A skip or fatal failure raised inside RequireStarted only leaves that function, so the test
    // has to return by itself.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
        return;
    // The URL asks for 16384-byte chunks: 18 full ones and a last one of 5088, with pauses, so
    // that the second open and the first reads can overlap the transfer.
    const std::int64_t size = 300000;
    const QString url = server.URL(QStringLiteral("/slow?size=%1&chunk=16384&pause_ms=5").arg(size));

    Ref<IFileData> first = fManager->CreateFileDataForFile(url, apOnAir, false);
    Ref<IFileData> second = fManager->CreateFileDataForFile(url, apPFL, true);
    // These raw pointers only look inside the wrappers; first and second keep the objects alive.
    auto* a = dynamic_cast<TFileManagerFileData*>(first.get());
    auto* b = dynamic_cast<TFileManagerFileData*>(second.get());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetCacheID(), url + QStringLiteral("_0_"));
    EXPECT_EQ(a->GetChildFileData(), b->GetChildFileData()) << "one download for both users";
    EXPECT_NE(dynamic_cast<TCachedHTTPFileData*>(a->GetChildFileData()), nullptr);
    // One reference for each of the two opens, although they differ in player type and in the last
    // argument.
    EXPECT_EQ(FileManagerCacheRefCount(a->GetCacheID()), 2);

    // Read while it arrives: the same bytes as the finished download.
    EXPECT_EQ(ReadAll(*first, size), Expected(size));
    WaitForCompleteFileData(second.get(), url, 30000);
    EXPECT_FALSE(second->IsIncomplete());
    EXPECT_EQ(second->GetSize(), size);
    EXPECT_EQ(ReadAll(*second, size), Expected(size));
    EXPECT_FALSE(b->MonitorTick()) << "addresses are not monitored";
}

TEST_F(FileManagerRemoteTest, AnFTPAddressIsFetchedCompletelyBeforeTheOpenReturns)
{
    const std::int64_t size = 200000;
    {
        // The inner block closes the file, and so flushes its buffer, before the server is started
        // on the folder.
        QFile file(QDir(fRoot).filePath(QStringLiteral("news.mp3")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(FixturePattern(0, size));
    }
    TFTPTestServer server(fRoot);
    RequireStarted(server, "FTP");
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
        return;

    // The empty login gives a plain address and is logged in as anonymous; the other puts user and
    // password in front of the host.
    for (const QString& login : {QString(), QStringLiteral("station:secret@")}) {
        SCOPED_TRACE(login.toStdString());
        const QString url = QStringLiteral("ftp://") + login + QStringLiteral("127.0.0.1:%1/news.mp3").arg(server.Port());
        Ref<IFileData> data = fManager->CreateFileDataForFile(url, apOnAir, false);
        EXPECT_FALSE(data->IsIncomplete());
        EXPECT_EQ(data->GetSize(), size);
        EXPECT_EQ(ReadAll(*data, size), Expected(size));
        EXPECT_EQ(QDir(fTempDir).entryList(QDir::Files).size(), 1);
        // The reference has to go before the folder is listed, and the next pass again counts on
        // finding exactly one file.
        data = nullptr;
        EXPECT_TRUE(QDir(fTempDir).entryList(QDir::Files).isEmpty()) << "the download goes with its last user";
    }
    const QStringList logins = server.Logins();
    // Fatal, because the next lines index the list; the entries follow the order of the two
    // passes.
    ASSERT_EQ(logins.size(), 2);
    EXPECT_TRUE(logins[0].startsWith(QStringLiteral("anonymous\t")));
    EXPECT_EQ(logins[1], QStringLiteral("station\tsecret"));

    // A file the server does not have: the transfer's error, no entry, nothing left behind.
    const QString missing = QStringLiteral("ftp://127.0.0.1:%1/missing.mp3").arg(server.Port());
    EXPECT_ANY_THROW(fManager->CreateFileDataForFile(missing, apOnAir, false));
    EXPECT_EQ(FileManagerCacheEntryCount(), 0);
    EXPECT_TRUE(QDir(fTempDir).entryList(QDir::Files).isEmpty());
}

}  // namespace
