// LocalSettings.ini: where it is looked up, the order in which its sections override each
// other, the variables in its values, and the process-wide settings.
#include "classes/config/local_settings.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// Checks TLocalSettings against real files in a throwaway directory. A test writes or copies its
// INI file, and for branch tests a .git/HEAD, then passes the folders to TLocalSettings in an
// environment record and compares what the getters return. Environment fixes host name and
// version, so the results do not depend on the machine that runs the tests. The last test goes
// through the process-wide functions instead, where LoadLocalSettings replaces the state that the
// free getters read.
class LocalSettings : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. Without a directory the path would be
    // empty and Folder would build names directly below the file system root.
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }

    // The result ends in a slash, so callers append a file name directly. A folder that already
    // exists is no error.
    QString Folder(const QString& iName)
    {
        const QString path = fDir.path() + u'/' + iName + u'/';
        QDir().mkpath(path);
        return path;
    }
    // Returns void because ASSERT_TRUE needs that; a failure leaves only this helper and the
    // calling test goes on. Opening with WriteOnly replaces earlier contents, which tests that
    // rewrite the same file rely on.
    static void WriteFile(const QString& iFileName, const QByteArray& iText)
    {
        // Cuts the last path component: for ".../app/.git/HEAD" it creates ".../app/.git".
        QDir().mkpath(iFileName.section(u'/', 0, -2));
        QFile file(iFileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The text is flushed when file is destroyed at the end of this function, so settings
        // built afterwards see all of it.
        file.write(iText);
    }
    TLocalSettingsEnvironment Environment(const QStringList& iFolders)
    {
        TLocalSettingsEnvironment environment;
        environment.Folders = iFolders;
        // The first folder doubles as the one searched for .git/HEAD. With an empty list, value(0)
        // yields an empty string instead of failing.
        environment.BranchFolder = iFolders.value(0);
        environment.HostName = u"studio-2"_s;
        environment.Major = 7;
        environment.Minor = 2;
        return environment;
    }

    // Every test gets its own fixture and so its own directory, which is removed with its contents
    // afterwards.
    QTemporaryDir fDir;
};

}  // namespace

TEST_F(LocalSettings, LaterSectionsOverrideEarlierOnes)
{
    // Section k of the merge order sets Winner to its own name. The file lists them backwards,
    // so only the merge order can make the last applied one win.
    const QStringList order = {u"Default"_s, u"All"_s, u"7"_s, u"7.2"_s, u"Sendalon"_s, u"Sendalon 7"_s,
                               u"Sendalon 7.2"_s, u"studio-2"_s, u"feature/cue-points"_s};
    const QString folder = Folder(u"app"_s);
    // The branch name contains a slash, so the section only matches if everything after
    // refs/heads/ is taken and not just the last component.
    WriteFile(folder + u".git/HEAD"_s, "ref: refs/heads/feature/cue-points\n");
    // Round last writes sections 0 to last. Round 2, for example, holds [7], [All] and [Default]
    // in that order and must answer "7".
    for (int last = 0; last < order.size(); ++last) {
        SCOPED_TRACE(order[last].toStdString());
        // None of these sections fits version 7.2, host studio-2 or the branch, so their values
        // must not appear in any round.
        QByteArray text = "[Other]\nWinner=other\n[6]\nWinner=6\n[Sendalon 7.1]\nWinner=7.1\n";
        for (int k = last; k >= 0; --k)
            text += "[" + order[k].toUtf8() + "]\nWinner=" + order[k].toUtf8() + "\nFrom" + order[k].toUtf8() + "=1\n";
        WriteFile(folder + u"LocalSettings.ini"_s, text);
        const TLocalSettings settings(Environment({folder}));
        EXPECT_EQ(settings.GetLocalSetting(u"Winner"_s, u"none"_s), order[last]);
        // Each From key stands in one section only. Finding them all shows that sections are
        // merged key by key and a later one does not replace an earlier one as a whole.
        for (int k = 0; k <= last; ++k)
            EXPECT_EQ(settings.GetLocalSetting(u"From"_s + order[k], QString()), u"1"_s) << "every section applies";
    }
}

TEST_F(LocalSettings, ReadsAFileFromAnotherSystem)
{
    const QString folder = Folder(u"app"_s);
    // The expected values below are those of this data file, so the two must be changed together.
    ASSERT_TRUE(QFile::copy(QStringLiteral(SENDALON_CONFIG_DATA "/LocalSettings.ini"), folder + u"LocalSettings.ini"_s));
    const TLocalSettings settings(Environment({folder}));
    EXPECT_EQ(settings.FileName(), folder + u"LocalSettings.ini"_s);
    struct TCase {
        QString Name;
        QString Default;
        QString Expected;
    };
    // The first two rows differ only in case, as names are looked up without regard to it. Where
    // Default and Expected are the same, the default itself must come back.
    const TCase cases[] = {
        {u"RootFolder"_s, QString(), u"D:\\Sendalon\\Data"_s},
        {u"rootfolder"_s, QString(), u"D:\\Sendalon\\Data"_s},
        {u"RunMode"_s, QString(), u"Backup"_s},
        {u"Locale"_s, u"en"_s, u"en"_s},  // removed by the computer's section
        {u"LocaleFolder"_s, QString(), u"C:\\Program Files\\Sendalon 7.2\\locale"_s},
        {u"DebugMemoryLeaks"_s, u"0"_s, u"1"_s},  // a second [Default] section counts too
        {u"MemoryLeaksLogFile"_s, u"/var/log/leaks.txt"_s, u"/var/log/leaks.txt"_s},
        {u"Stray"_s, u"none"_s, u"none"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        EXPECT_EQ(settings.GetLocalSetting(c.Name, c.Default), c.Expected);
    }
    EXPECT_EQ(settings.GetConfigAlias(u"remote"_s), u"remote-studio-2"_s);
    EXPECT_EQ(settings.GetConfigAlias(u"gui"_s), u"gui"_s);
    for (const QString& line : settings.Lines())
        EXPECT_FALSE(line.startsWith(u'=')) << "lines without a name are skipped";
}

TEST_F(LocalSettings, VariablesFoldersAliasesAndRedirections)
{
    const QString folder = Folder(u"app"_s);
    WriteFile(folder + u"LocalSettings.ini"_s,
              "[All]\nProgram=D:\\Program $RELEASE\nMajor=$MAJORRELEASE\nBoth=$RELEASE/$MAJORRELEASE/$HOSTNAME\n"
              "Data=/srv/sendalon\nTrailing=/srv/x/\nConfigAlias_remote=remote-studio2\n"
              "ConfigRedirect_gui=/etc/sendalon/gui-shared.ini\nLower=$release\n");
    const TLocalSettings settings(Environment({folder}));
    // $RELEASE is built from Major 7 and Minor 2, $MAJORRELEASE from Major alone.
    EXPECT_EQ(settings.GetLocalSetting(u"Program"_s, QString()), u"D:\\Program 7.2"_s);
    EXPECT_EQ(settings.GetLocalSetting(u"Major"_s, QString()), u"7"_s);
    EXPECT_EQ(settings.GetLocalSetting(u"Both"_s, QString()), u"7.2/7/studio-2"_s);
    EXPECT_EQ(settings.GetLocalSetting(u"Lower"_s, QString()), u"$release"_s) << "variables are case-sensitive";
    // Variables are replaced in the caller's default too, not only in values from the file.
    EXPECT_EQ(settings.GetLocalSetting(u"Absent"_s, u"/home/$HOSTNAME"_s), u"/home/studio-2"_s);

    // The folder getter adds a slash only where one is missing. An empty result stays empty; a
    // slash added to it would name the root directory.
    EXPECT_EQ(settings.GetLocalSettingFolder(u"Data"_s, QString()), u"/srv/sendalon/"_s);
    EXPECT_EQ(settings.GetLocalSettingFolder(u"Trailing"_s, QString()), u"/srv/x/"_s);
    EXPECT_EQ(settings.GetLocalSettingFolder(u"Absent"_s, QString()), QString());

    // A name without an alias stands for itself, while a name without a redirection gives an empty
    // string. Names match in either case.
    EXPECT_EQ(settings.GetConfigAlias(u"remote"_s), u"remote-studio2"_s);
    EXPECT_EQ(settings.GetConfigAlias(u"Remote"_s), u"remote-studio2"_s);
    EXPECT_EQ(settings.GetConfigAlias(u"db"_s), u"db"_s);
    EXPECT_EQ(settings.GetConfigRedirect(u"gui"_s), u"/etc/sendalon/gui-shared.ini"_s);
    EXPECT_EQ(settings.GetConfigRedirect(u"db"_s), QString());
}

TEST_F(LocalSettings, TheFirstFolderHoldingTheFileIsRead)
{
    const QString beside = Folder(u"app"_s);
    const QString system = Folder(u"etc"_s);
    const QString user = Folder(u"user"_s);
    WriteFile(system + u"LocalSettings.ini"_s, "[All]\nFrom=system\n");
    WriteFile(user + u"LocalSettings.ini"_s, "[All]\nFrom=user\nUserOnly=1\n");
    // A folder of that name is no file.
    QDir().mkpath(beside + u"LocalSettings.ini"_s);

    // The first folder has only a directory of that name and is passed over. The second is given
    // without its final slash, and FileName must still be joined correctly.
    const TLocalSettings settings(Environment({beside, system.chopped(1), user}));
    EXPECT_EQ(settings.FileName(), system + u"LocalSettings.ini"_s);
    EXPECT_EQ(settings.GetLocalSetting(u"From"_s, QString()), u"system"_s);
    EXPECT_EQ(settings.GetLocalSetting(u"UserOnly"_s, u"no"_s), u"no"_s) << "files are not merged";

    // Without a file the object is still usable and answers with expanded defaults.
    const TLocalSettings none(Environment({Folder(u"empty"_s)}));
    EXPECT_TRUE(none.FileName().isEmpty());
    EXPECT_EQ(none.GetLocalSetting(u"RootFolder"_s, u"/root/$MAJORRELEASE"_s), u"/root/7"_s);
}

TEST_F(LocalSettings, OnlyABranchReferenceNamesABranchSection)
{
    struct TCase {
        const char* Name;
        QByteArray Head;  // empty: no .git/HEAD at all
        QString Branch;
    };
    const TCase cases[] = {
        {"branch", "ref: refs/heads/main\n", u"main"_s},
        {"detached", "3f1e0c9d2b7a4e5f60718293a4b5c6d7e8f90123\n", QString()},
        {"other reference", "ref: refs/tags/v7.2\n", QString()},
        {"prefix in another case", "Ref: refs/heads/main\n", QString()},
        {"empty file", "\n", QString()},
        {"no file", QByteArray(), QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case has its own folder, so no HEAD from an earlier case can be found by a later
        // one.
        const QString folder = Folder(QString::fromLatin1(c.Name));
        WriteFile(folder + u"LocalSettings.ini"_s, "[All]\nRunMode=normal\n[main]\nRunMode=develop\n");
        if (!c.Head.isEmpty())
            WriteFile(folder + u".git/HEAD"_s, c.Head);
        const TLocalSettings settings(Environment({folder}));
        EXPECT_EQ(settings.BranchName(), c.Branch);
        EXPECT_EQ(settings.GetLocalSetting(u"RunMode"_s, QString()), c.Branch.isEmpty() ? u"normal"_s : u"develop"_s);
    }
}

TEST_F(LocalSettings, ProcessWideSettings)
{
    const QString folder = Folder(u"app"_s);
    WriteFile(folder + u"LocalSettings.ini"_s, "[Default]\nRootFolder=/srv/air\n[studio-2]\nConfigAlias_db=db2\n");
    LoadLocalSettings(Environment({folder}));
    EXPECT_EQ(GetLocalSetting(u"RootFolder"_s, QString()), u"/srv/air"_s);
    EXPECT_EQ(GetLocalSettingFolder(u"RootFolder"_s, QString()), u"/srv/air/"_s);
    EXPECT_EQ(GetConfigAlias(u"db"_s), u"db2"_s);
    EXPECT_EQ(GetConfigRedirect(u"db"_s), QString());
    // Taken before the reload, to compare what a holder sees with what the free functions see.
    const auto held = GetLocalSettings();

    // This folder has no settings file, so loading must clear the earlier values and not keep them
    // as a fallback.
    LoadLocalSettings(Environment({Folder(u"none"_s)}));
    EXPECT_EQ(GetLocalSetting(u"RootFolder"_s, u"default"_s), u"default"_s);
    EXPECT_EQ(held->GetLocalSetting(u"RootFolder"_s, QString()), u"/srv/air"_s)
        << "a reader keeps the settings it took";
}
