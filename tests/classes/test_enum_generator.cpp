// The generator refuses declarations that would break stored keys or the C++ it writes, and
// writes nothing then; what it writes keeps shared names inside their units.
#include "../test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// The defaults match neither outcome the tests look for: Generate replaces ExitCode with 0 for
// accepted declarations or 1 for refused ones.
struct TRun {
    int ExitCode = -1;
    QString Errors;
};

class EnumGenerator : public ::testing::Test {
protected:
    // Without an interpreter a local run skips, but a run with CI set to "true" fails, so the
    // tests can't drop out there unnoticed. Either way googletest does not go on to the test body.
    void SetUp() override
    {
#ifndef SENDALON_PYTHON
        const char* ci = std::getenv("CI");
        if (ci && std::string_view(ci) == "true") {
            FAIL() << "no Python interpreter was found at configuration";
        } else {
            GTEST_SKIP() << "no Python interpreter was found at configuration";
        }
#endif
        ASSERT_TRUE(fDir.isValid());
    }

    // Writes the declarations to types.decl, truncating what an earlier call left, and runs the
    // generator into the folder "out". Both paths stay the same within a test, so a second call
    // meets the output of the first.
    TRun Generate(const QString& iDeclarations)
    {
        QFile file(fDir.filePath(u"types.decl"_s));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(iDeclarations.toUtf8());
        // Closing flushes the text to disk before the child process opens the file.
        file.close();
        QProcess process;
#ifdef SENDALON_PYTHON
        process.start(QStringLiteral(SENDALON_PYTHON),
                      {QStringLiteral(SENDALON_ENUM_GENERATOR), file.fileName(), fDir.filePath(u"out"_s)});
#endif
        // Waits up to 30 seconds. This is an EXPECT because a function that returns a value cannot
        // use ASSERT; after a timeout the result is still returned.
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    }

    // A file that cannot be opened gives a null string. A check that some text is absent would
    // then pass too, so it needs a check for present text on the same output beside it.
    QString Output(const QString& iName)
    {
        QFile file(fDir.filePath(u"out/classes/enums/"_s + iName));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // googletest builds a new fixture for each test, so the tests start with an empty folder,
    // which is removed afterwards.
    QTemporaryDir fDir;
};

}  // namespace

TEST_F(EnumGenerator, RefusesDeclarationsThatWouldBreakKeysOrCode)
{
    struct Row {
        QString Declarations;
        QString Complaint;
    } rows[] = {
        {u"unit U\nenum TA prefix \"a\"\n  aOne \"One\"\n  aTwo\n  aThree \"Three\"\n"_s,
         u"aThree has a caption although an earlier value has none"_s},
        {u"unit U\nenum TA prefix \"a\"\n  aOne\n  bTwo\n"_s, u"bTwo does not begin with the prefix 'a'"_s},
        {u"unit U\nenum TA prefix \"a\"\n  aOne\n  aONE\n"_s, u"differ only in letter case"_s},
        {u"unit U\nenum TA prefix \"a\"\n  aOne\nenum TB prefix \"a\"\n  aOne\n"_s,
         u"aOne is declared twice in unit U"_s},
        {u"enum TA\n  One\n"_s, u"enum before the first unit line"_s},
        {u"unit U\nenum TA prefix \"a\"\n  aOne \"One\n"_s, u"text without closing quote"_s},
        {u"unit U\nenum TA prefix \"a\"\n    @WidthAttribute 3\n  aOne\n"_s,
         u"a value attribute before the first value"_s},
        {u"unit U\nenum TA prefix \"a\"\n  aOne\n  @WidthAttribute 3\n"_s, u"a type attribute after the first value"_s},
        {u"unit U\nenum TA prefix \"a\"\n  a\n"_s, u"would have an empty key"_s},
        {u"unit U\nenum TA\n  and\n"_s, u"cannot be a C++ name"_s},
        {u"unit U\nenum TA\n"_s, u"TA has no values"_s},
    };
    // The rows share one output folder. A header written for one row would stay there and fail the
    // rows after it as well, so look at the first failing row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Declarations.toStdString());
        const TRun run = Generate(row.Declarations);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_TRUE(run.Errors.contains(row.Complaint)) << run.Errors.toStdString();
        EXPECT_TRUE(run.Errors.contains(u"types.decl:"_s)) << "the message names the file and line";
        EXPECT_FALSE(QFileInfo::exists(fDir.filePath(u"out/classes/enums/enum_types.h"_s)));
    }
}

TEST_F(EnumGenerator, SharedNamesStayInTheirUnitsAndTextsAreEscaped)
{
    // apoPFL occurs in both U1 and U2, so neither TA nor TC may be opened with "using enum"
    // outside its unit. bOnly occurs once, so TB is exported together with its value.
    const TRun run
        = Generate(u"# comment\nunit U1\nenum TA prefix \"apo\" set TAs\n  apoPFL \"Say \\\"hi\\\" \\\\ now\"\n"
                   u"enum TB prefix \"b\"\n  bOnly  # trailing comment\nunit U2\nenum TC prefix \"apo\"\n  apoPFL\n"_s);
    ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    const QString types = Output(u"enum_types.h"_s);
    EXPECT_TRUE(types.contains(u"namespace U1 {\nenum TA : int { apoPFL };\nusing TAs = TSet<TA>;"_s))
        << types.toStdString();
    EXPECT_FALSE(types.contains(u"using enum U1::TA;"_s));
    EXPECT_FALSE(types.contains(u"using enum U2::TC;"_s));
    EXPECT_TRUE(types.contains(u"using U1::TB;\nusing enum U1::TB;"_s));
    // The caption holds escaped quotes and an escaped backslash, and must reach the header as a
    // valid C++ literal with the same escapes.
    EXPECT_TRUE(Output(u"enum_traits.h"_s).contains(u"\"Say \\\"hi\\\" \\\\ now\""_s));

    // An unchanged declaration rewrites nothing, so nothing that includes the output rebuilds.
    const QString path = fDir.filePath(u"out/classes/enums/enum_types.h"_s);
    // Read-only permission exposes a rewrite: opening the file for writing would fail, and
    // replacing it would normally bring the write permission back.
    QFile::setPermissions(path, QFileDevice::ReadOwner);
    // This text lacks the trailing comment of the first call, so the input file differs while the
    // declarations do not. A generator that compared input texts would write again here.
    EXPECT_EQ(Generate(u"# comment\nunit U1\nenum TA prefix \"apo\" set TAs\n  apoPFL \"Say \\\"hi\\\" \\\\ now\"\n"
                       u"enum TB prefix \"b\"\n  bOnly\nunit U2\nenum TC prefix \"apo\"\n  apoPFL\n"_s)
                  .ExitCode,
              0);
    EXPECT_EQ(QFileInfo(path).permissions() & QFileDevice::WriteOwner, QFileDevice::Permissions());
    // Some platforms refuse to delete read-only files, and the temporary folder has to be removed
    // at the end.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
