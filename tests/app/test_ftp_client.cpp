/*
 * Fetches files with FTPDownloadFile from a local FTP server and compares them byte for byte with
 * the pattern written into the served folder. One folder and one server serve the whole suite,
 * while each test writes its targets into its own fLocal. The folder is filled first, then the
 * server is created on it. The server's login list is shared too, so a test looks at the last
 * entry right after its own transfer.
 */
#include "app/http/ftp_client.h"

#include "classes/texts/value_text.h"  // ERangeError
#include "http_fixture_require.h"

#include "../test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class FtpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fRoot = new QTemporaryDir();
        // Creates both levels, since opening a file for writing does not create its directories.
        QDir(fRoot->path()).mkpath(u"shows/morning"_s);
        WriteFile(u"top.bin"_s, FixturePattern(0, 70001));
        WriteFile(u"shows/morning/jingle.mp3"_s, FixturePattern(0, 1500000));
        fServer = new TFTPTestServer(fRoot->path());
    }
    static void TearDownTestSuite()
    {
        // The server goes before the folder it serves.
        delete fServer;
        delete fRoot;
        fServer = nullptr;
        fRoot = nullptr;
    }
    // When this skips or fails fatally, GoogleTest does not run the test body, so the tests need
    // no check of their own.
    void SetUp() override { RequireStarted(*fServer, "FTP"); }
    static void WriteFile(const QString& iName, const QByteArray& iBytes)
    {
        QFile file(fRoot->filePath(iName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(iBytes);
    }
    // A file that cannot be opened reads as empty, which never equals the non-empty patterns, so a
    // missing download fails the comparison.
    static QByteArray ReadFile(const QString& iPath)
    {
        QFile file(iPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString Port() const { return QString::number(fServer->Port()); }

    static QTemporaryDir* fRoot;
    static TFTPTestServer* fServer;
    QTemporaryDir fLocal;
};

QTemporaryDir* FtpClientTest::fRoot = nullptr;
TFTPTestServer* FtpClientTest::fServer = nullptr;

}  // namespace

TEST_F(FtpClientTest, AnonymousDownloadOfAnAbsolutePathIsComplete)
{
    const QString target = fLocal.filePath(u"jingle.tmp"_s);
    FTPDownloadFile(nullptr, u"127.0.0.1"_s, Port(), u"/shows/morning/jingle.mp3"_s, target, QString(), QString());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 1500000 bytes.
    EXPECT_TRUE(ReadFile(target) == FixturePattern(0, 1500000));
    // With user and password both empty, the client logs in as anonymous with its default
    // password.
    EXPECT_EQ(fServer->Logins().last(), u"anonymous\tguestuser@guestuser"_s);
}

TEST_F(FtpClientTest, UserWithPasswordAndAnExistingTargetIsReplaced)
{
    const QString target = fLocal.filePath(u"top.tmp"_s);
    {
        QFile stale(target);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        // Longer than the 70001 bytes to come: overwriting without truncating would leave 129999
        // old bytes at the end.
        stale.write(QByteArray(200000, 'x'));
    }
    FTPDownloadFile(nullptr, u"127.0.0.1"_s, Port(), u"/top.bin"_s, target, QString::fromLatin1(TFTPTestServer::USER),
                    QString::fromLatin1(TFTPTestServer::PASSWORD));
    EXPECT_TRUE(ReadFile(target) == FixturePattern(0, 70001));
    EXPECT_EQ(fServer->Logins().last(), u"station\tsecret"_s);
}

TEST_F(FtpClientTest, FailuresRaiseAndLeaveNoFile)
{
    const QString target = fLocal.filePath(u"failed.tmp"_s);
    // A user without password sends the default password, which this server refuses.
    EXPECT_THROW(FTPDownloadFile(nullptr, u"127.0.0.1"_s, Port(), u"/top.bin"_s, target,
                                 QString::fromLatin1(TFTPTestServer::USER), QString()),
                 EFTPError);
    EXPECT_EQ(fServer->Logins().last(), u"station\tguestuser@guestuser"_s);
    EXPECT_FALSE(QFile::exists(target));

    EXPECT_THROW(FTPDownloadFile(nullptr, u"127.0.0.1"_s, Port(), u"/missing.mp3"_s, target, QString(), QString()),
                 EFTPError);
    // Here the login succeeds and the transfer itself fails, unlike the refused login above;
    // neither leaves a target.
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(FtpClientTest, PortIsANumberInRange)
{
    const QString target = fLocal.filePath(u"port.tmp"_s);
    // One above the largest 16-bit port, one below zero, and one too large even for a 32-bit
    // integer; they raise ERangeError, not the EFTPError of a failed transfer.
    for (const QString& port : {u"65536"_s, u"-1"_s, u"99999999999"_s})
        EXPECT_THROW(FTPDownloadFile(nullptr, u"127.0.0.1"_s, port, u"/top.bin"_s, target, QString(), QString()),
                     ERangeError)
            << port.toStdString();
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_THROW(FTPDownloadFile(nullptr, u"bad/host"_s, Port(), u"/top.bin"_s, target, QString(), QString()),
                 EFTPError);
}
