// The import of an earlier installation's configuration: which version folders are offered,
// which files an import takes (database files named in either separator, a name that climbs out
// of the data folder refused with a log line), and the copy's answers to a failed file: Abort
// puts the configuration folder back byte for byte, Retry copies again, Ignore goes on.
#include "app/startup/startup.h"
#include "folder_files.h"
#include "tools/migration/config_migration.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

using namespace Qt::Literals::StringLiterals;
using namespace foldertest;

namespace {

// Each test builds its folders below a temporary directory of its own, runs the migration
// functions on them and compares file lists or contents. The directory goes with the fixture, so
// nothing carries over between tests. ImportAnswerTest adds a root folder and a source to it.
class ConfigMigrationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }
    QString Path(const QString& iName) const { return fDir.filePath(iName); }
    QTemporaryDir fDir;
};

TEST_F(ConfigMigrationTest, VersionFoldersAreTheSubfoldersOfTheDefaultRootFoldersParent)
{
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing; the isNull() test below keeps the two apart when the environment is put back. Both
    // folder functions have to run while the variable points into the test folder.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", Path(u"data"_s).toUtf8());
    const QString versions = MigrationVersionsFolder();
    const QString defaultRoot = DefaultRootFolder();
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
    EXPECT_EQ(versions.toStdString(), Path(u"data/sendalon/"_s).toStdString());
    EXPECT_TRUE(defaultRoot.startsWith(versions)) << defaultRoot.toStdString();
}

TEST_F(ConfigMigrationTest, OffersFoldersNamedLikeVersionsExceptTheRootFolderInAnyLetterCase)
{
    // A number, a dot, then a number or a small "x" passes, and a suffix may follow: 3.5, 4.x, 7.x
    // and 12.0-beta. "backup" and "x.5" do not start with a number, and "5.X" fails on its capital
    // letter. The offers come in text order, so 12.0-beta stands before 3.5.
    for (const QString& folder : {u"3.5"_s, u"4.x"_s, u"12.0-beta"_s, u"backup"_s, u"x.5"_s, u"5.X"_s, u"7.x"_s})
        QDir(Path(u"versions"_s)).mkpath(folder);
    // Its name would pass as a version, so only the check for a folder keeps 6.0 out of the
    // offers.
    Put(Path(u"versions/6.0"_s), "a file, not a folder");
    const struct {
        const char* Case;
        QString Root;
        QStringList Offered;
    } cases[] = {
        {"a root folder elsewhere", Path(u"elsewhere/"_s), {u"12.0-beta"_s, u"3.5"_s, u"4.x"_s, u"7.x"_s}},
        {"the root folder among them", Path(u"versions/7.x/"_s), {u"12.0-beta"_s, u"3.5"_s, u"4.x"_s}},
        {"the root folder in other letters", Path(u"versions/7.X"_s), {u"12.0-beta"_s, u"3.5"_s, u"4.x"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        QStringList offered;
        for (const TMigrationSource& source : FindMigrationSources(Path(u"versions"_s), c.Root)) {
            offered << source.Version;
            // The versions folder goes in without a closing slash, yet each offered folder must be
            // a full path that ends in one, as file names are appended to it directly.
            EXPECT_EQ(source.Folder, Path(u"versions/"_s) + source.Version + u'/');
        }
        EXPECT_EQ(offered, c.Offered);
    }
}

TEST_F(ConfigMigrationTest, HasStationConfigurationLooksForTheMainFileInAnyLetterCase)
{
    EXPECT_FALSE(HasStationConfiguration(Path(u"root"_s)));
    Put(Path(u"root/config/GUI.ini"_s), "");
    EXPECT_FALSE(HasStationConfiguration(Path(u"root"_s)));
    // The file is empty: its presence under config decides, not its content. GUI.ini alone was not
    // enough.
    Put(Path(u"root/config/sendalon.INI"_s), "");
    EXPECT_TRUE(HasStationConfiguration(Path(u"root"_s)));
}

TEST_F(ConfigMigrationTest, CollectsConfigurationTemplatesAndLocalDatabasesInsideTheDataFolder)
{
    const QString source = Path(u"3.5/"_s);
    // Of the templates, standard.qvt is taken without a number and the qvp and qve files with one,
    // of one digit or more. So standard3.qvt, standardx.qvp, the capital Standard2.qve and
    // standard4-qvp.txt stay behind, as do Log and other.txt.
    for (const QString& name :
         {u"config/Sendalon.ini"_s, u"config/sub/deep.ini"_s, u"standard.qvt"_s, u"standard1.qvp"_s,
          u"standard12.qve"_s, u"Standard2.qve"_s, u"standardx.qvp"_s, u"standard4-qvp.txt"_s, u"standard3.qvt"_s,
          u"other.txt"_s, u"Log/20260101.log"_s, u"db/music.db"_s, u"db2/b.db"_s, u"server.db"_s})
        Put(source + name, name.toUtf8());
    // The file exists, so its absence from the result comes from the refusal and not from a
    // missing file.
    Put(Path(u"outside.db"_s), "beside the data folder");
    // Databases 0 and 1 are taken, one with each separator. 2 and 3 climb out; 3 first enters db,
    // then goes up twice. 4 is a server type and 5 lies outside $DATAFOLDER, and both are passed
    // over without a log line. The empty type of 6 ends the list: 7 names server.db, which exists
    // inside the data folder, and is still not taken.
    Put(source + u"config/database.ini"_s,
        "[Database0]\r\nType=SendalonDBLite\r\nFilename=$DATAFOLDER\\db\\music.db\r\n"
        "[Database1]\r\nType=DBLocalSQL\r\nFilename=$DATAFOLDER/db2/b.db\r\n"
        "[Database2]\r\nType=SendalonDBLite\r\nFilename=$DATAFOLDER\\..\\outside.db\r\n"
        "[Database3]\r\nType=SendalonDBLite\r\nFilename=$DATAFOLDER\\db\\..\\..\\outside.db\r\n"
        "[Database4]\r\nType=DBPostgreSQL\r\nFilename=$DATAFOLDER\\server.db\r\n"
        "[Database5]\r\nType=SendalonDBLite\r\nFilename=/srv/music.db\r\n"
        "[Database6]\r\nType=\r\n"
        "[Database7]\r\nType=SendalonDBLite\r\nFilename=$DATAFOLDER\\server.db\r\n");
    QStringList log;
    const QStringList files = CollectMigrationFiles(source, [&](const QString& iText) { log << iText; });
    // Sorting is by character code, which puts the capital S of Sendalon.ini before database.ini.
    EXPECT_EQ(
        files,
        (QStringList {u"config/Sendalon.ini"_s, u"config/database.ini"_s, u"config/sub/deep.ini"_s, u"db/music.db"_s,
                      u"db2/b.db"_s, u"standard.qvt"_s, u"standard1.qvp"_s, u"standard12.qve"_s}));
    ASSERT_EQ(log.size(), 2) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log[0].contains(u"$DATAFOLDER\\..\\outside.db"_s)) << log[0].toStdString();
    EXPECT_TRUE(log[1].contains(u"$DATAFOLDER\\db\\..\\..\\outside.db"_s)) << log[1].toStdString();

    // Without a database list the configuration files still come.
    QFile::remove(source + u"config/database.ini"_s);
    EXPECT_EQ(CollectMigrationFiles(source, {}).first(), u"config/Sendalon.ini"_s);
}

TEST_F(ConfigMigrationTest, TheSourcesConfigurationFolderIsTakenInAnyLetterCaseAndLandsInConfig)
{
    // As the configuration store reads a "Config" folder, so does the import, and puts it where
    // this installation's store reads it.
    const QString source = Path(u"3.5/"_s);
    Put(source + u"Config/Sendalon.ini"_s, "[General]\r\nPlaylistCount=3\r\n");
    Put(source + u"Config/sub/deep.ini"_s, "below config");
    Put(source + u"Config/database.ini"_s,
        "[Database0]\r\nType=SendalonDBLite\r\nFilename=$DATAFOLDER\\db\\music.db\r\n");
    Put(source + u"db/music.db"_s, "database");
    const QStringList files = CollectMigrationFiles(source, {});
    // The names say "config" although the source folder is "Config", so the import has to find the
    // source folder again by any letter case. That db/music.db is listed shows that database.ini
    // was read from there too.
    EXPECT_EQ(files, (QStringList {u"config/Sendalon.ini"_s, u"config/database.ini"_s, u"config/sub/deep.ini"_s,
                                   u"db/music.db"_s}));

    const QString root = Path(u"root/"_s);
    QDir().mkpath(root + u"config"_s);
    const TMigrationImport result = ImportMigrationFiles(source, root, files, [](const QString&) { return ariAbort; });
    EXPECT_FALSE(result.Aborted);
    EXPECT_EQ(result.Copied, files);
    EXPECT_EQ(Read(root + u"config/Sendalon.ini"_s), "[General]\r\nPlaylistCount=3\r\n");
    EXPECT_EQ(Read(root + u"config/sub/deep.ini"_s), "below config");
    EXPECT_EQ(Read(root + u"db/music.db"_s), "database");
    // One "config" and no "Config" beside it; a kept copy left over from the import would show
    // here as well.
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList {u"config"_s, u"db"_s}));
    EXPECT_TRUE(HasStationConfiguration(root));
}

// A root folder with a configuration of its own, and a source whose third file cannot be copied:
// a folder stands where it goes.
class ImportAnswerTest : public ConfigMigrationTest {
protected:
    void SetUp() override
    {
        ConfigMigrationTest::SetUp();
        Put(Root() + u"config/Sendalon.ini"_s, "[General]\r\nPlaylistCount=1\r\n");
        Put(Root() + u"config/mine.ini"_s, "only here");
        Put(Root() + u"config/sub/kept.ini"_s, "below config");
        // The folder inside makes blocked.ini a folder that is not empty, so it cannot simply be
        // removed to make room for the file.
        QDir(Root()).mkpath(u"config/blocked.ini/inside"_s);
        for (const QString& name : kFiles)
            Put(Source() + name, "new " + name.toUtf8());
    }
    QString Root() const { return Path(u"root/"_s); }
    QString Source() const { return Path(u"3.5/"_s); }
    // The order matters: two files are copied before the blocked one, and two wait behind it. The
    // last lies outside config.
    const QStringList kFiles = {u"config/Sendalon.ini"_s, u"config/added.ini"_s, u"config/blocked.ini"_s,
                                u"config/later.ini"_s, u"standard.qvt"_s};
};

TEST_F(ImportAnswerTest, AbortPutsTheConfigurationFolderBackAsItWas)
{
    const std::map<QString, QByteArray> before = Snapshot(Root() + u"config"_s);
    QStringList asked;
    const TMigrationImport result = ImportMigrationFiles(Source(), Root(), kFiles, [&](const QString& iMessage) {
        asked << iMessage;
        return ariAbort;
    });
    EXPECT_TRUE(result.Aborted);
    // Copied still names the two files that went through before the abort, although their copies
    // under config are undone.
    EXPECT_EQ(result.Copied, (QStringList {u"config/Sendalon.ini"_s, u"config/added.ini"_s}));
    ASSERT_EQ(asked.size(), 1);
    // Only the start is compared, because the reason after the colon depends on the system.
    EXPECT_TRUE(asked[0].startsWith(
        u"Error copying %1 to %2: "_s.arg(Source() + u"config/blocked.ini"_s, Root() + u"config/blocked.ini"_s)))
        << asked[0].toStdString();
    EXPECT_EQ(Snapshot(Root() + u"config"_s), before);
    // The kept copy went with the import.
    EXPECT_EQ(QDir(Root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList {u"config"_s});
}

TEST_F(ImportAnswerTest, AnEmptyOrRelativeRootFolderIsRefusedBeforeAnythingIsCopied)
{
    const QString saved = QDir::currentPath();
    const QString work = Path(u"work"_s);
    QDir().mkpath(work);
    // A relative root would resolve against this empty folder, so anything written by mistake
    // shows up in the isEmpty() check.
    QDir::setCurrent(work);
    for (const QString& root : {QString(), u"root"_s}) {
        SCOPED_TRACE(root.toStdString());
        // Answering Ignore means a failed copy would be passed over, so the exception has to come
        // from the refusal of the root itself.
        EXPECT_THROW(ImportMigrationFiles(Source(), root, kFiles, [](const QString&) { return ariIgnore; }),
                     EConfigMigrationError);
    }
    QDir::setCurrent(saved);
    EXPECT_TRUE(QDir(work).isEmpty());
}

TEST_F(ImportAnswerTest, RetryCopiesAgainAndIgnoreGoesOnWithTheNextFile)
{
    const struct {
        const char* Case;
        TAbortRetryIgnore Answer;
        QStringList Copied;
        QByteArray Blocked;
    } cases[] = {
        {"retry after the folder went", ariRetry, kFiles, "new config/blocked.ini"},
        {"ignore",
         ariIgnore,
         {u"config/Sendalon.ini"_s, u"config/added.ini"_s, u"config/later.ini"_s, u"standard.qvt"_s},
         "<missing>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        SetUp();
        int asked = 0;
        const TMigrationImport result = ImportMigrationFiles(Source(), Root(), kFiles, [&](const QString&) {
            ++asked;
            // The folder goes before the answer is returned, so the second attempt finds the place
            // free and no second question follows.
            if (c.Answer == ariRetry)
                QDir(Root() + u"config/blocked.ini"_s).removeRecursively();
            return c.Answer;
        });
        EXPECT_FALSE(result.Aborted);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(result.Copied, c.Copied);
        EXPECT_EQ(Read(Root() + u"config/Sendalon.ini"_s), "new config/Sendalon.ini");
        EXPECT_EQ(Read(Root() + u"config/later.ini"_s), "new config/later.ini");
        EXPECT_EQ(Read(Root() + u"config/mine.ini"_s), "only here");
        // With Ignore the folder still stands there, and Read gives "<missing>" for it.
        EXPECT_EQ(Read(Root() + u"config/blocked.ini"_s), c.Blocked);
        EXPECT_EQ(Read(Root() + u"standard.qvt"_s), "new standard.qvt");
        EXPECT_FALSE(QDir(Root())
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                         .join(u' ')
                         .contains(u".config-import"_s));
        // After the retry case blocked.ini is a plain file. Left in place, it would keep the next
        // SetUp() from making the folder there, and the Ignore case would meet no failed copy.
        QDir(Root()).removeRecursively();
    }
}

}  // namespace
