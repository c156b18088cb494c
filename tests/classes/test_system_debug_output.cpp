/*
 * Tests the debug output hook, its placeholder formatting, the short debug text of variants, and
 * the reports written on demand. A text given to DebugOutput goes to the one installed hook, and
 * SetDebugOutputSink returns the hook it replaces, which is how a test captures texts and restores
 * what was there. The report tests pass a fake instance whose debug mode can be on, off or
 * failing, then compare saved files, log entries and debug texts. Hook, default locale and report
 * folder belong to the whole process and are reset after use.
 */
#include "classes/system/debug_output.h"

#include "../test_support.h"
#include "classes/system/bug_report.h"
#include "classes/model/instance_data.h"
#include "classes/system/system_info.h"

#include <gtest/gtest.h>

#include <QtCore/QDate>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <stdexcept>

namespace {

// Captures debug texts for the life of a test and puts the previous hook back.
class TCapturedDebugOutput {
public:
    // The hook holds this object's address, so the object must stay where it is until the
    // destructor takes the hook out again.
    TCapturedDebugOutput()
    {
        fPrevious = SetDebugOutputSink([this](const QString& iText) { fTexts << iText; });
    }
    ~TCapturedDebugOutput() { SetDebugOutputSink(fPrevious); }

    QStringList fTexts;

private:
    TDebugOutputSink fPrevious;
};

}  // namespace

TEST(DebugOutput, ReachesTheInstalledHookOnly)
{
    QStringList first;
    QStringList second;
    const TDebugOutputSink before = SetDebugOutputSink([&first](const QString& iText) { first << iText; });
    DebugOutput(QStringLiteral("one"));
    const TDebugOutputSink returned = SetDebugOutputSink([&second](const QString& iText) { second << iText; });
    DebugOutput(QStringLiteral("two"));
    SetDebugOutputSink(TDebugOutputSink());
    DebugOutput(QStringLiteral("three"));  // no hook: goes nowhere, and does not fail
    SetDebugOutputSink(before);

    EXPECT_EQ(first, QStringList{QStringLiteral("one")});
    EXPECT_EQ(second, QStringList{QStringLiteral("two")});
    ASSERT_TRUE(bool(returned));
    returned(QStringLiteral("direct"));  // the returned hook is the one that was installed
    EXPECT_EQ(first.last(), QStringLiteral("direct"));
}

TEST(DebugOutput, SurvivesHooksThatThrowOrCallBack)
{
    int calls = 0;
    // Each direct call adds one, giving 2. A nested text that got through to the hook would raise
    // the count, and a guard left set by the throw would keep it at 1.
    const TDebugOutputSink before = SetDebugOutputSink([&calls](const QString& iText) {
        ++calls;
        if (iText == QStringLiteral("throw"))
            throw std::runtime_error("broken hook");
        // Reporting from inside the hook must neither recurse nor deadlock.
        DebugOutput(QStringLiteral("nested ") + iText);
    });
    EXPECT_NO_THROW(DebugOutput(QStringLiteral("throw")));
    EXPECT_NO_THROW(DebugOutput(QStringLiteral("plain")));
    EXPECT_EQ(calls, 2);
    SetDebugOutputSink(before);
}

TEST(DebugOutput, AHookMayReplaceItself)
{
    QStringList texts;
    TDebugOutputSink returned;
    // On "a" the hook finds returned empty and installs a successor while it is still running
    // itself, so its captures must stay valid until it ends. "a" is therefore noted as old and "b"
    // as new.
    const TDebugOutputSink before = SetDebugOutputSink([&](const QString& iText) {
        texts << QStringLiteral("old ") + iText;
        if (!returned)
            returned = SetDebugOutputSink([&texts](const QString& iText2) { texts << QStringLiteral("new ") + iText2; });
    });
    DebugOutput(QStringLiteral("a"));
    DebugOutput(QStringLiteral("b"));
    const TDebugOutputSink last = SetDebugOutputSink(before);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("old a"), QStringLiteral("new b")}));
    EXPECT_TRUE(bool(returned));
    ASSERT_TRUE(bool(last));
    last(QStringLiteral("c"));
    EXPECT_EQ(texts.last(), QStringLiteral("new c"));
}

TEST(DebugOutput, FormatsPlaceholders)
{
    TCapturedDebugOutput captured;
    DebugOutputFmt(QStringLiteral("%s: Exception in %s: %s"), QStringLiteral("TPlayer"), "MSG_CHANGE 00FF", std::string("disk full"));
    // %% gives a single percent sign, and %x gives upper-case digits, with -1 as its 32-bit
    // pattern FFFFFFFF.
    DebugOutputFmt(QStringLiteral("%d%% of %u, code %x %x"), -42, 7u, 255, -1);
    // A placeholder without an argument becomes <?>, so a wrong call still leaves a readable text.
    DebugOutputFmt(QStringLiteral("%s and %s"), 12);
    // An unknown placeholder and a percent sign at the end are copied as they stand.
    DebugOutputFmt(QStringLiteral("100% %q sure %"));
    // A string given to %d is printed as it is; the letter does not have to fit the type.
    DebugOutputFmt(QStringLiteral("%d"), QStringLiteral("not a number"));
    // An enumerator prints as its number and a pointer in hexadecimal after 0x.
    DebugOutputFmt(QStringLiteral("category %d at %s: %s"), lcWarning, reinterpret_cast<const void*>(0x1f0), QStringView(u"view"));
    EXPECT_EQ(captured.fTexts, (QStringList{QStringLiteral("TPlayer: Exception in MSG_CHANGE 00FF: disk full"),
                                            QStringLiteral("-42% of 7, code FF FFFFFFFF"), QStringLiteral("12 and <?>"),
                                            QStringLiteral("100% %q sure %"), QStringLiteral("not a number"),
                                            QStringLiteral("category 2 at 0x1f0: view")}));
}

namespace {

// Pins the default locale, because decimal and date separators in the debug text follow it and
// would otherwise depend on the machine.
class VariantDebugText : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

}  // namespace

TEST_F(VariantDebugText, FollowsTheTableOfTypes)
{
    // Integers appear as hexadecimal digits at the full width of their type: 2 for uchar, 4 for
    // short, 8 for int and 16 for long, so short(-2) gives FFFE. Control characters such as a tab
    // and characters beyond ASCII become underscores, though 0x7F stays, and a surrogate pair
    // becomes one underscore, not two. A date is day first even in the US locale, and a time of
    // day is dropped. Types without a rule, among them qulonglong and qint8, give a question mark.
    const std::pair<QVariant, const char*> cases[] = {
        {QVariant(255), "000000FF"},
        {QVariant(-1), "FFFFFFFF"},
        {QVariant(0xABCDEFu), "00ABCDEF"},
        {QVariant::fromValue(short(-2)), "FFFE"},
        {QVariant::fromValue(ushort(0x1F)), "001F"},
        {QVariant::fromValue(uchar(0x0A)), "0A"},
        {QVariant(qlonglong(0x123456789A)), "000000123456789A"},
        {QVariant(qlonglong(-1)), "FFFFFFFFFFFFFFFF"},
        {QVariant::fromValue(long(-2)), "FFFFFFFFFFFFFFFE"},
        {QVariant(0.1), "0.1"},
        {QVariant(0.1f), "0.1"},
        {QVariant(-2.5e-7), "-2.5E-07"},
        {QVariant(true), "T"},
        {QVariant(false), "F"},
        {QVariant(QStringLiteral("Tab\there, \u00e4\n")), "Tab_here, __"},
        {QVariant(QStringLiteral("~\x7f")), "~\x7f"},
        {QVariant(QString::fromUtf16(u"a\U0001F3B5b")), "a_b"},
        {QVariant(QByteArray("a\x01z\xff")), "a_z_"},
        {QVariant(QDate(2024, 3, 9)), "09/03/2024"},
        {QVariant(QDateTime(QDate(2024, 12, 31), QTime(23, 59))), "31/12/2024"},
        {QVariant(), "?"},
        {QVariant::fromValue(nullptr), "?"},
        {QVariant(qulonglong(1)), "?"},
        {QVariant::fromValue(qint8(1)), "?"},
        {QVariant(QStringList{QStringLiteral("a")}), "?"},
        {QVariant(QVariantList{1, 2}), "?"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(VariantToDebugText(value), QString::fromLatin1(expected)) << value.typeName();
}

TEST_F(VariantDebugText, UsesTheLocalesSeparators)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(VariantToDebugText(QVariant(1.5)), QStringLiteral("1,5"));
    // The locale changes the separators, while the order of day, month and year stays the same as
    // in the US case.
    EXPECT_EQ(VariantToDebugText(QVariant(QDate(2024, 3, 9))), QStringLiteral("09.03.2024"));
}

namespace {

struct TLogEntry {
    TLogCategory fCategory;
    QString fMessage;
};

class TFakeLog : public TInterfacedObject, public ISystemLog {
public:
    void Log(TLogCategory iCategory, const QString& iMessage, IPersistentObject*, bool) override
    {
        fEntries.push_back({iCategory, iMessage});
    }
    std::vector<TLogEntry> fEntries;
};

// Owns the fake log and answers for debug mode alone; fOptionsFail makes the question itself
// throw, as if the options were not there yet.
class TFakeInstance : public TInterfacedObject, public IInstanceData {
public:
    IMessageDispatcher* GetMessageDispatcher() override { return nullptr; }
    ISystemLog* GetSystemLog() override { return fLog.get(); }
    IConfiguration* GetConfig() override { return nullptr; }
    bool HasOption(TGlobalOption iOption) override
    {
        if (fOptionsFail)
            throw std::runtime_error("options not loaded");
        return iOption == goDebugMode && fDebugMode;
    }

    Ref<TFakeLog> fLog = MakeRef<TFakeLog>();
    bool fDebugMode = false;
    bool fOptionsFail = false;
};

class BugReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fRoot.isValid());
        // Named but not created: a missing folder lists as empty in Reports, just like one without
        // files.
        fFolder = fRoot.filePath(QStringLiteral("bugreports"));
        SetBugReportFolder(fFolder);
    }
    void TearDown() override { SetBugReportFolder(QString()); }

    QStringList Reports() const { return QDir(fFolder).entryList(QDir::Files); }

    QTemporaryDir fRoot;
    QString fFolder;
    Ref<TFakeInstance> fInstance = MakeRef<TFakeInstance>();
};

}  // namespace

TEST_F(BugReportTest, WritesNothingUnlessForcedOrInDebugMode)
{
    // Neither an instance with debug mode off nor a missing instance is a reason to write.
    WriteBugReport(fInstance.get(), false);
    WriteBugReport(nullptr, false);
    EXPECT_TRUE(Reports().isEmpty());
    EXPECT_TRUE(fInstance->fLog->fEntries.empty());
}

TEST_F(BugReportTest, InDebugModeSavesASymbolisedReportAndLogsWhere)
{
    fInstance->fDebugMode = true;
    WriteBugReport(fInstance.get(), false);

    const QStringList reports = Reports();
    ASSERT_EQ(reports.size(), 1);
    const QString path = fFolder + u'/' + reports.first();
    ASSERT_EQ(fInstance->fLog->fEntries.size(), 1u);
    EXPECT_EQ(fInstance->fLog->fEntries[0].fCategory, lcError);
    EXPECT_EQ(fInstance->fLog->fEntries[0].fMessage, QStringLiteral("Bug report saved as ") + path);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Version: ") + GetProgramVersionString(true, true))) << text.toStdString();
    const QString backtrace = text.section(QStringLiteral("Backtrace:\n"), 1);
    const QStringList frames = backtrace.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(frames.size(), 2) << text.toStdString();
    // The innermost frame is the caller's, and the test body shows with its source line.
    EXPECT_TRUE(frames[0].startsWith(QStringLiteral("#0 0x"))) << frames[0].toStdString();
#if defined(SENDALON_ASAN)
    // The sanitizer's instrumentation keeps the report writer's own frame, which a plain build
    // does not show; the caller must then come right after it.
    const int caller = frames[0].contains(QStringLiteral("WriteBugReport")) ? 0 : 1;
#else
    const int caller = 0;
#endif
    EXPECT_TRUE(frames[caller].contains(QStringLiteral("WriteBugReport"))) << frames[caller].toStdString();
    // Function name, source file and line number must all be resolved, which takes debug
    // information in the test program.
    EXPECT_TRUE(backtrace.contains(QRegularExpression(QStringLiteral(
        "InDebugModeSavesASymbolisedReportAndLogsWhere_Test::TestBody\\(\\) at \\S*test_system_debug_output\\.cpp:\\d+"))))
        << text.toStdString();
}

TEST_F(BugReportTest, ForcedWritesEvenWithoutDebugModeOrInstance)
{
    TCapturedDebugOutput captured;
    WriteBugReport(fInstance.get(), true);
    WriteBugReport(nullptr, true);
    // Two files for two calls, but one log entry, since the second call has no log to write to.
    EXPECT_EQ(Reports().size(), 2);
    EXPECT_EQ(fInstance->fLog->fEntries.size(), 1u);
    // Without an instance the note goes to the debug output.
    ASSERT_EQ(captured.fTexts.size(), 1);
    EXPECT_TRUE(captured.fTexts[0].startsWith(QStringLiteral("Bug report saved as ") + fFolder));
}

TEST_F(BugReportTest, AReportThatCannotBeWrittenIsNotLoggedAsSaved)
{
    // A file where the folder should be: nothing can be created below it.
    QFile blocker(fRoot.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SetBugReportFolder(blocker.fileName() + QStringLiteral("/bugreports"));

    EXPECT_NO_THROW(WriteBugReport(fInstance.get(), true));
    // Failure is logged once, under the same category as success but with other words, so nobody
    // looks for a file that is not there.
    ASSERT_EQ(fInstance->fLog->fEntries.size(), 1u);
    EXPECT_EQ(fInstance->fLog->fEntries[0].fCategory, lcError);
    EXPECT_TRUE(fInstance->fLog->fEntries[0].fMessage.startsWith(QStringLiteral("Bug report could not be saved as ")))
        << fInstance->fLog->fEntries[0].fMessage.toStdString();
}

TEST_F(BugReportTest, FailingOptionsDoNotEscape)
{
    TCapturedDebugOutput captured;
    // HasOption throws now. As the call is not forced, the option has to be asked for; the
    // exception must end there, with its text in the debug output and no report on disk.
    fInstance->fOptionsFail = true;
    EXPECT_NO_THROW(WriteBugReport(fInstance.get(), false));
    EXPECT_TRUE(Reports().isEmpty());
    ASSERT_EQ(captured.fTexts.size(), 1);
    EXPECT_TRUE(captured.fTexts[0].contains(QStringLiteral("options not loaded")));
}
