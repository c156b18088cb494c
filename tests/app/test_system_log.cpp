// The system log: numbering and the memory bound, the settings read from the configuration, the
// debug filter, the daily files written by the worker (names, line form, category filter, day
// of the entry, failures), the drain on destruction, observers, outputs and concurrent callers.
#include "app/syslog/system_log.h"

#include "app/instance/instance.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "classes/texts/time_text.h"
#include "../classes/test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The few kinds of value the system log reads, from a table; absent keys give the default.
class TMapConfiguration final : public TInterfacedObject, public IConfiguration {
public:
    // Keys are stored in lower case and looked up in lower case, so a test may spell a key in
    // whatever case it likes. Category and section are not part of the stored key; Value checks
    // them at the time of reading.
    void Set(const QString& iKey, const QString& iValue)
    {
        std::lock_guard lock(fMutex);
        fValues.insert(iKey.toLower(), iValue);
    }
    // A key that was not set comes back as a null string and gives the default. A set value counts
    // as on just when it is exactly "on"; other text, such as "off" or "ON", reads as false and
    // does not fall back to the default.
    bool ReadOnOff(const QString& iCategory, const QString& iSection, const QString& iKey, bool iDefault) override
    {
        const QString value = Value(iCategory, iSection, iKey);
        return value.isNull() ? iDefault : value == u"on"_s;
    }
    QString ReadString(const QString& iCategory, const QString& iSection, const QString& iKey,
                       const QString& iDefault) override
    {
        const QString value = Value(iCategory, iSection, iKey);
        return value.isNull() ? iDefault : value;
    }
    // Text that is not a number becomes 0, the result of toInt on failure, and not iDefault.
    std::int32_t ReadInteger(const QString& iCategory, const QString& iSection, const QString& iKey,
                             std::int32_t iDefault) override
    {
        const QString value = Value(iCategory, iSection, iKey);
        return value.isNull() ? iDefault : value.toInt();
    }

private:
    // Answers for one category and section only, compared with case. A read from elsewhere gets a
    // null string and so the caller's default, which would show up as a failed settings test if
    // the log asked in the wrong place.
    QString Value(const QString& iCategory, const QString& iSection, const QString& iKey)
    {
        if (iCategory != u"systemlog"_s || iSection != u"SystemLog"_s)
            return {};
        std::lock_guard lock(fMutex);
        return fValues.value(iKey.toLower());
    }
    std::mutex fMutex;
    QHash<QString, QString> fValues;
};

// The least an instance must offer for a log to be built on it: a dispatcher and the configuration
// table. It hands out no system log, because each test creates its own and holds it directly.
class TLogInstance final : public TInterfacedObject, public IInstanceData {
public:
    explicit TLogInstance(IMessageDispatcher* iDispatcher) : fDispatcher(iDispatcher), fConfig(new TMapConfiguration()) {}
    IMessageDispatcher* GetMessageDispatcher() override { return fDispatcher; }
    ISystemLog* GetSystemLog() override { return nullptr; }
    IConfiguration* GetConfig() override { return fConfig.get(); }
    bool HasOption(TGlobalOption) override { return false; }
    // The concrete type, so that tests can reach Set, which IConfiguration is not used for here.
    TMapConfiguration& Config() { return *fConfig; }

private:
    // Borrowed, not owned: the dispatcher must outlive this instance. The fixture sees to that by
    // declaring its dispatcher first.
    IMessageDispatcher* fDispatcher;
    Ref<TMapConfiguration> fConfig;
};

// A clock the test sets; every entry takes the current value.
class TTestClock {
public:
    explicit TTestClock(TDateTime iNow) : fNow(iNow) {}
    void Set(TDateTime iNow) { fNow.store(iNow); }
    // The returned function captures this object by pointer, so the clock must outlive each log
    // that was given it. In the fixture the clock is a member while the logs are locals of the
    // test bodies, which end sooner.
    TSystemLogClock Clock()
    {
        return [this] { return fNow.load(); };
    }

private:
    // Atomic because the concurrency test logs from several threads, and each of them may read the
    // time at once.
    std::atomic<TDateTime> fNow;
};

// Reads a log file as its lines without their ends. A file that cannot be opened gives an empty
// list and no failure of its own, so callers check the number of lines.
QStringList FileLines(const QString& iFileName)
{
    QFile file(iFileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    EXPECT_TRUE(data.endsWith("\r\n")) << "every line ends with CR LF";
    // Latin-1 maps each byte to one character, so a byte outside ASCII stays visible to the checks
    // instead of being decoded away. Splitting "a\r\nb\r\n" gives "a", "b" and an empty tail; the
    // tail is removed below.
    QStringList lines = QString::fromLatin1(data).split(u"\r\n"_s);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Gives each test a temporary root folder, a clock that stands still and an instance with an empty
// configuration. Member order matters: the instance takes the address of the dispatcher declared
// before it.
class SystemLogTest : public ::testing::Test {
protected:
    // Builds a log on the current configuration, so tests call Set before this. With iPersistent
    // false the log works in memory and writes no file; iPrefix goes in front of the day in the
    // file name.
    Ref<TSystemLog> NewLog(bool iPersistent, const QString& iPrefix = {})
    {
        TSystemLogConfig config;
        config.PersistencyEnabled = iPersistent;
        config.PersistencyPrefix = iPrefix;
        return Create<TSystemLog>(fInstance.get(), config, fRoot.path(), fClock.Clock());
    }
    QString LogFolder() const { return fRoot.path() + u"/Log"_s; }

    TMessageDispatcher fDispatcher;
    Ref<TLogInstance> fInstance{new TLogInstance(&fDispatcher)};
    QTemporaryDir fRoot;
    // The clock stands at this moment until a test moves it, which is why most tests look for
    // 2024-05-01.log. The 120 milliseconds are there to show in the timestamp.
    TTestClock fClock{EncodeDateTime(2024, 5, 1, 13, 45, 7, 120)};
};

// Reduces entries to their numbers, so that one comparison covers count, order and numbering.
std::vector<std::int64_t> SeqNos(const TSystemLogEntryArray& iEntries)
{
    std::vector<std::int64_t> result;
    for (const TSystemLogEntry& entry : iEntries)
        result.push_back(entry.SeqNo);
    return result;
}

// ---------------------------------------------------------------------------------------------

TEST_F(SystemLogTest, EntriesBeyondTheBoundDropTheOldestAndGetEntriesReadsFromANumber)
{
    // The limit has to be in the configuration before the log is built below.
    fInstance->Config().Set(u"Limit"_s, u"3"_s);
    Ref<TSystemLog> log = NewLog(false);
    // An empty log reports -1 for both ends, which cannot be confused with the first real number,
    // 0.
    EXPECT_EQ(log->GetFirstSeqNo(), -1);
    EXPECT_EQ(log->GetLastSeqNo(), -1);
    EXPECT_TRUE(log->GetEntries(0).empty());

    // Five entries take the numbers 0 to 4. With a limit of 3 the entries 0 and 1 are dropped, and
    // the rest keep their numbers: 2, 3 and 4.
    for (int i = 0; i < 5; ++i)
        log->Log(lcInfo, u"entry %1"_s.arg(i));
    EXPECT_EQ(log->GetFirstSeqNo(), 2);
    EXPECT_EQ(log->GetLastSeqNo(), 4);

    // A start before the oldest kept entry, negative ones included, gives all that is kept; a
    // start after the last gives an empty list, not an error.
    const struct {
        std::int64_t Start;
        std::vector<std::int64_t> Expected;
    } cases[] = {
        {0, {2, 3, 4}}, {1, {2, 3, 4}}, {-9, {2, 3, 4}}, {3, {3, 4}}, {4, {4}}, {5, {}}, {1000, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SeqNos(log->GetEntries(c.Start)), c.Expected) << "from " << c.Start;
    const TSystemLogEntryArray all = log->GetEntries(0);
    EXPECT_EQ(all.front().LogMessage, u"entry 2"_s);
    EXPECT_EQ(all.back().LogLevel, lcInfo);

    // A lower limit applies at the next entry; a negative one keeps nothing.
    TSystemLogSettings settings = log->GetSettings();
    settings.EntryLimit = 1;
    log->SetSettings(settings);
    // Setting the limit does not trim by itself, so the three entries are still there. The next
    // entry takes number 5 and the trim then leaves it alone.
    EXPECT_EQ(log->GetEntries(0).size(), 3u);
    log->Log(lcError, u"x"_s);
    EXPECT_EQ(SeqNos(log->GetEntries(0)), std::vector<std::int64_t>{5});

    // With nothing kept, an entry still uses up its number. The first "gone" is entry 6, leaving
    // last at 6 and first at 7; the second moves them to 7 and 8. First being one past last is how
    // an emptied log differs from one never used.
    for (const std::int32_t limit : {0, -4}) {
        settings.EntryLimit = limit;
        log->SetSettings(settings);
        log->Log(lcError, u"gone"_s);
        EXPECT_TRUE(log->GetEntries(0).empty()) << limit;
        EXPECT_EQ(log->GetFirstSeqNo(), log->GetLastSeqNo() + 1) << limit;
    }
}

TEST_F(SystemLogTest, SettingsComeFromTheConfigurationWithDefaultsForMissingOrEmptyValues)
{
    {
        // The table is still empty here, so each value checked is a default. The block ends this
        // log before the rows below change the configuration.
        Ref<TSystemLog> log = NewLog(false);
        const TSystemLogSettings s = log->GetSettings();
        EXPECT_EQ(s.EntryLimit, 10000);
        EXPECT_TRUE(s.FileLogEnabled);
        EXPECT_TRUE(s.FileLogFolder.isEmpty());
        // Debug and unknown entries are not among the default file categories; several later tests
        // rely on that.
        EXPECT_EQ(s.FileLogCategories, (TLogCategories{lcInfo, lcError, lcWarning, lcStatus, lcPlaylist}));
        EXPECT_EQ(s.DebugLogCategories, (TDebugLogCategories{dlcAutomation, dlcWASAPI, dlcAircheck, dlcOther}));
        EXPECT_EQ(log->GetDefaultFileLogFolder(), LogFolder());
        EXPECT_EQ(log->GetEffectiveFileLogFolder(), LogFolder());
    }

    const struct {
        QString Text;
        TLogCategories Expected;
    } sets[] = {
        {u"All"_s, TLogCategories::All()},
        {u"-"_s, TLogCategories{}},
        {u""_s, TLogCategories{lcInfo, lcError, lcWarning, lcStatus, lcPlaylist}},
        {u"Error,Debug,Bogus"_s, TLogCategories{lcError, lcDebug}},
        {u"error,Warning"_s, TLogCategories{lcWarning}},  // keys match case-sensitively
    };
    // A log is built anew for each row, since the settings are read from the configuration at its
    // creation. "-" selects nothing, while an empty text means the default set; an unknown name
    // such as "Bogus" is passed over without spoiling the names beside it.
    for (const auto& c : sets) {
        fInstance->Config().Set(u"FileLogCategories"_s, c.Text);
        fInstance->Config().Set(u"DebugLogCategories"_s, u"RemoteControl"_s);
        fInstance->Config().Set(u"Limit"_s, u"25"_s);
        fInstance->Config().Set(u"FileLogEnabled"_s, u"off"_s);
        fInstance->Config().Set(u"FileLogFolder"_s, u"/srv/logs"_s);
        Ref<TSystemLog> log = NewLog(false);
        const TSystemLogSettings s = log->GetSettings();
        EXPECT_EQ(s.FileLogCategories, c.Expected) << qPrintable(c.Text);
        EXPECT_EQ(s.DebugLogCategories, TDebugLogCategories{dlcRemoteControl});
        EXPECT_EQ(s.EntryLimit, 25);
        EXPECT_FALSE(s.FileLogEnabled);
        // A folder set in the configuration takes the place of the default one as it stands,
        // without the root in front.
        EXPECT_EQ(log->GetEffectiveFileLogFolder(), u"/srv/logs"_s);
    }
}

TEST_F(SystemLogTest, DebugLogTakesOnlySelectedCategoriesAndStoresThemAsDebug)
{
    Ref<TSystemLog> log = NewLog(false);
    // Neither this category nor the next is in the default debug set, so both calls must leave no
    // trace, not even a gap in the numbers.
    log->DebugLog(dlcRemoteControl, u"not selected"_s);
    log->DebugLogFmt(dlcPlaylistSync, nullptr, false, "not selected %d", 1);
    EXPECT_EQ(log->GetLastSeqNo(), -1) << "an unselected debug message uses no number";

    log->DebugLog(dlcAutomation, u"taken"_s);
    log->DebugLogFmt(dlcOther, nullptr, false, "player %d at %s", 3, "00:01");
    log->LogFmt(lcWarning, nullptr, false, "%s", "plain");
    const TSystemLogEntryArray entries = log->GetEntries(0);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].LogLevel, lcDebug);
    EXPECT_EQ(entries[0].LogMessage, u"taken"_s);
    EXPECT_EQ(entries[1].LogLevel, lcDebug);
    EXPECT_EQ(entries[1].LogMessage, u"player 3 at 00:01"_s);
    EXPECT_EQ(entries[2].LogLevel, lcWarning);
    // Numbering starts at 0 with "taken", which shows that the two refused messages before it used
    // no number.
    EXPECT_EQ(SeqNos(entries), (std::vector<std::int64_t>{0, 1, 2}));

    TSystemLogSettings settings = log->GetSettings();
    // The set is replaced, not added to: automation was taken before and is refused now. Only "now
    // on" takes a number, hence 3 as the last one.
    settings.DebugLogCategories = TDebugLogCategories{dlcRemoteControl};
    log->SetSettings(settings);
    log->DebugLog(dlcAutomation, u"now off"_s);
    log->DebugLog(dlcRemoteControl, u"now on"_s);
    EXPECT_EQ(log->GetEntries(0).back().LogMessage, u"now on"_s);
    EXPECT_EQ(log->GetLastSeqNo(), 3);
}

TEST_F(SystemLogTest, DailyFileHoldsOneEscapedJsonLinePerSelectedEntry)
{
    Ref<TSystemLog> log = NewLog(true);
    const QString expectedFile = LogFolder() + u"/2024-05-01.log"_s;
    EXPECT_EQ(log->DailyFileName(LogFolder(), fClock.Clock()()), expectedFile);

    // Of these five entries two reach the file. The debug and the unknown entry fall to the
    // category filter; "only local" is an error, a selected category, but its last argument keeps
    // it from leaving memory.
    log->Log(lcInfo, u"Started"_s);
    log->DebugLog(dlcAutomation, u"debug stays in memory"_s);
    log->Log(lcError, u"only local"_s, nullptr, true);
    log->Log(lcUnknown, u"category not selected"_s);
    log->Log(lcWarning, u"two\r\nlines \u00e9\u20ac \"q\""_s);
    EXPECT_EQ(log->GetEntries(0).size(), 5u) << "memory keeps every entry";
    // Releasing the only reference destroys the log, which first writes what is still queued. The
    // file may be read only after that, because the worker writes it on its own thread.
    log = nullptr;

    const QStringList lines = FileLines(expectedFile);
    ASSERT_EQ(lines.size(), 2) << qPrintable(lines.join(u'|'));
    // Compared as a whole text, so a change in member order, spacing or the three digits of
    // milliseconds fails here.
    EXPECT_EQ(lines[0], u"{\"Timestamp\":\"2024-05-01T13:45:07.120\",\"Level\":\"Info\",\"Message\":\"Started\"}"_s);
    // The second line: ASCII on one line, and it reads back to the message logged.
    for (const QChar c : lines[1])
        EXPECT_TRUE(c.unicode() >= 32 && c.unicode() < 128) << qPrintable(lines[1]);
    // JSON allows the hex digits of an escape in either case, so both spellings are accepted.
    EXPECT_TRUE(lines[1].contains(u"\\u00e9"_s, Qt::CaseInsensitive)) << qPrintable(lines[1]);
    // Reading the line back through the application's own reader proves that the escapes lose
    // nothing: line break, quotes and characters outside ASCII must all return.
    Ref<IPersistentStorage> parsed = JSONToPersistentStorage(lines[1]);
    Ref<IPersistentObject> object;
    ASSERT_TRUE(Supports(parsed.get(), object));
    TSystemLogEntry back;
    SystemLogEntryFromJSON(object.get(), back);
    EXPECT_EQ(back.LogLevel, lcWarning);
    EXPECT_EQ(back.LogMessage, u"two\r\nlines \u00e9\u20ac \"q\""_s);
    EXPECT_EQ(QDir(LogFolder()).entryList(QDir::Files), QStringList{u"2024-05-01.log"_s});
}

TEST_F(SystemLogTest, PrefixAndTheEntrysOwnDayNameTheFile)
{
    Ref<TSystemLog> log = NewLog(true, u"AutoImporter"_s);
    // The clock moves on between the two entries, and the worker may write the first one only
    // after that. A file named by the time of writing could then put both entries in the 2025
    // file; the name must come from the time held in the entry.
    fClock.Set(EncodeDateTime(2024, 12, 31, 23, 59, 59, 999));
    log->Log(lcInfo, u"before midnight"_s);
    fClock.Set(EncodeDateTime(2025, 1, 1, 0, 0, 0, 500));
    log->Log(lcInfo, u"after midnight"_s);
    log = nullptr;

    const QStringList before = FileLines(LogFolder() + u"/AutoImporter-2024-12-31.log"_s);
    const QStringList after = FileLines(LogFolder() + u"/AutoImporter-2025-01-01.log"_s);
    ASSERT_EQ(before.size(), 1);
    ASSERT_EQ(after.size(), 1);
    EXPECT_TRUE(before[0].contains(u"\"2024-12-31T23:59:59.999\""_s)) << qPrintable(before[0]);
    EXPECT_TRUE(after[0].contains(u"after midnight"_s));
}

TEST_F(SystemLogTest, NoFileInMemoryOnlyModeOrWhenFileLoggingIsOff)
{
    // The memory-only pass must come first, while file logging still has its default of on: it
    // shows that the mode alone prevents the file. The second pass persists but has the file
    // switched off. The folder itself must not appear either.
    for (const bool persistent : {false, true}) {
        if (persistent)
            fInstance->Config().Set(u"FileLogEnabled"_s, u"off"_s);
        Ref<TSystemLog> log = NewLog(persistent);
        log->Log(lcError, u"nothing on disk"_s);
        log = nullptr;
        EXPECT_FALSE(QDir(LogFolder()).exists()) << persistent;
    }
}

TEST_F(SystemLogTest, EntriesLoggedJustBeforeDestructionAreInTheFile)
{
    constexpr int count = 300;
    Ref<TSystemLog> log = NewLog(true);
    for (int i = 0; i < count; ++i)
        log->Log(lcStatus, u"line %1"_s.arg(i));
    log = nullptr;  // at once: the worker has most of them still queued

    const QStringList lines = FileLines(LogFolder() + u"/2024-05-01.log"_s);
    // The count shows that no line was lost or written twice, and the loop below that the order
    // was kept.
    ASSERT_EQ(lines.size(), count);
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(lines[i].endsWith(u"\"Message\":\"line %1\"}"_s.arg(i))) << qPrintable(lines[i]);
}

// ---------------------------------------------------------------------------------------------

// An output as the list holds it: a configuration object. Log records what reaches it while
// it is active and enabled; OnLog lets a test hold up the worker inside an output.
class TRecordingOutput : public TConfigObject, public virtual ISystemLogInterface {
    SENDALON_CLASS(TRecordingOutput, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("Recording").Description("Recording output"); }
    using TConfigObject::TConfigObject;

    // Called on the log's worker thread. OnLog runs first and outside the lock, so it is called
    // for a disabled output too, and a test can still call Messages while the worker hangs in it.
    void Log(const TSystemLogEntry& iEntry) override
    {
        if (OnLog)
            OnLog(iEntry);
        if (!GetActive() || !GetEnabled())
            return;
        std::lock_guard lock(fMutex);
        fMessages.push_back(iEntry.LogMessage);
    }
    QStringList Messages()
    {
        // The worker may be adding a message at this moment, so the list is copied under the lock.
        std::lock_guard lock(fMutex);
        return fMessages;
    }

    // Read without a lock by the worker, so it must be set before the output is added to a log's
    // list.
    std::function<void(const TSystemLogEntry&)> OnLog;

protected:
    // Not public, so that an output is released through its references and not deleted directly.
    ~TRecordingOutput() override = default;

private:
    std::mutex fMutex;
    QStringList fMessages;
};

TEST_F(SystemLogTest, EnabledOutputsGetEveryEntryThatIsNotLocalOnly)
{
    Ref<TSystemLog> log = NewLog(true);
    Ref<ISystemLogInterfaceList> outputs = log->GetLogInterfaces();
    ASSERT_TRUE(outputs);
    EXPECT_TRUE(outputs->GetActive()) << "switched on in a persisting mode";
    EXPECT_EQ(outputs->GetSectionPrefix(), u"SystemLogInterface"_s);
    Ref<TRecordingOutput> disabled = Create<TRecordingOutput>(fInstance.get());
    // Disabled before it joins the list. The list may switch it to active, but Log needs both
    // flags, so it must record nothing.
    disabled->SetEnabled(false);
    Ref<TRecordingOutput> enabled = Create<TRecordingOutput>(fInstance.get());
    outputs->Add(disabled.get());
    outputs->Add(enabled.get());
    EXPECT_TRUE(enabled->GetActive()) << "an output added to the active list is switched on";

    log->Log(lcInfo, u"one"_s);
    log->Log(lcInfo, u"local"_s, nullptr, true);
    log->DebugLog(dlcOther, u"debug"_s);  // not in the file categories, but outputs filter themselves
    // Destroying the log drains the queue to the outputs as well. The outputs themselves live on
    // through the references held here, so their messages can still be read.
    log = nullptr;

    EXPECT_EQ(enabled->Messages(), (QStringList{u"one"_s, u"debug"_s}));
    EXPECT_TRUE(disabled->Messages().isEmpty());

    Ref<TSystemLog> quiet = NewLog(false);
    EXPECT_FALSE(quiet->GetLogInterfaces()->GetActive()) << "memory-only modes keep their outputs off";
}

TEST_F(SystemLogTest, AFolderThatCannotBeMadeLosesOnlyItsEntriesUntilTheCauseIsGone)
{
    // A plain file where the folder should be: no folder can be made there.
    const QString folder = fRoot.path() + u"/logs"_s;
    // The handle is closed at once; the empty file it leaves behind is what stands in the way.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    fInstance->Config().Set(u"FileLogFolder"_s, folder);
    Ref<TSystemLog> log = NewLog(true);
    // The outputs come after the file on the worker, so they tell when an entry was tried.
    Ref<TRecordingOutput> seen = Create<TRecordingOutput>(fInstance.get());
    log->GetLogInterfaces()->Add(seen.get());

    log->Log(lcError, u"lost"_s);
    // The wait is needed: without it the blocking file could be gone before the worker tried
    // "lost", and that entry would then be written after all.
    ASSERT_TRUE(WaitUntil([&] { return seen->Messages().size() == 1; }));
    ASSERT_TRUE(QFile::remove(folder));
    log->Log(lcError, u"kept"_s);
    log = nullptr;

    const QStringList lines = FileLines(folder + u"/2024-05-01.log"_s);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(u"kept"_s));
    // The output got both entries, so a failed write to the file does not keep an entry from the
    // outputs.
    EXPECT_EQ(seen->Messages(), (QStringList{u"lost"_s, u"kept"_s}));
}

TEST_F(SystemLogTest, WhatTheDrainCouldNotWriteIsCountedInTheFile)
{
    constexpr int count = 1000;
    Ref<TSystemLog> log = NewLog(true);
    // With no time allowed for the drain, destruction has to give up whatever is still queued
    // behind the hanging output.
    log->SetDrainTimeout(0);
    // An output that hangs until the worker is told to stop: the shutdown must not wait for it
    // beyond the drain timeout, and must say what it gave up.
    Ref<TRecordingOutput> hanging = Create<TRecordingOutput>(fInstance.get());
    // The loop ends once the worker thread has been told to terminate, so the log can still be
    // destroyed. The file is written before the outputs are called, so the entry that hangs here
    // is already in the file.
    hanging->OnLog = [](const TSystemLogEntry&) {
        while (!TSimpleThread::CurrentTerminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    log->GetLogInterfaces()->Add(hanging.get());
    for (int i = 0; i < count; ++i)
        log->Log(lcInfo, u"line %1"_s.arg(i));
    // Capturing starts before the log is destroyed, because the report is also sent to the debug
    // output during the shutdown.
    TDebugOutputCapture debug;
    log = nullptr;

    const QStringList lines = FileLines(LogFolder() + u"/2024-05-01.log"_s);
    ASSERT_FALSE(lines.isEmpty());
    const QRegularExpression report(u"System log: (\\d+) entries could not be written within 0 ms at shutdown"_s);
    // The report must be the last line: it is written after the worker's own lines and is an
    // ordinary log line with the level Error.
    const QRegularExpressionMatch match = report.match(lines.last());
    ASSERT_TRUE(match.hasMatch()) << qPrintable(lines.last());
    EXPECT_TRUE(lines.last().contains(u"\"Level\":\"Error\""_s));
    const int unwritten = match.captured(1).toInt();
    EXPECT_GT(unwritten, 0);
    // Everything before the report is the logged lines, in order, without a gap.
    ASSERT_EQ(lines.size() - 1 + unwritten, count);
    for (int i = 0; i + 1 < lines.size(); ++i)
        ASSERT_TRUE(lines[i].endsWith(u"\"Message\":\"line %1\"}"_s.arg(i))) << qPrintable(lines[i]);
    EXPECT_TRUE(debug.Contains(u"%1 entries could not be written"_s.arg(unwritten)));
}

// Flush hands what was logged so far to the file while the log lives on (a process about to
// end at once keeps its last words); an output that hangs makes it give up at its time, and a
// log that keeps no file has nothing to wait for.
TEST_F(SystemLogTest, FlushWritesWhatWasLoggedBeforeOrGivesUpAtItsTime)
{
    constexpr int count = 300;
    Ref<TSystemLog> log = NewLog(true);
    std::atomic<bool> hang {false};
    std::atomic<bool> hanging {false};
    Ref<TRecordingOutput> output = Create<TRecordingOutput>(fInstance.get());
    // Setting hanging from inside the loop tells the test that the worker really is in the output
    // and not merely about to enter it.
    output->OnLog = [&](const TSystemLogEntry&) {
        while (hang) {
            hanging = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    log->GetLogInterfaces()->Add(output.get());
    for (int i = 0; i < count; ++i)
        log->Log(lcStatus, u"line %1"_s.arg(i));
    // The log is still alive here, so a result of true has to mean that the file already holds the
    // lines, which are read straight away.
    ASSERT_TRUE(log->Flush(60000));
    const QString file = LogFolder() + u"/2024-05-01.log"_s;
    QStringList lines = FileLines(file);
    ASSERT_EQ(lines.size(), count);
    EXPECT_TRUE(lines.last().endsWith(u"\"Message\":\"line %1\"}"_s.arg(count - 1))) << qPrintable(lines.last());

    // The worker stays inside a hanging output: the entry after it is not written, and Flush
    // says so once its time is up.
    hang = true;
    log->Log(lcStatus, u"held"_s);
    // "after" is logged only once the worker is stuck on "held", so it is sure to wait in the
    // queue while Flush runs out of its 100 ms.
    while (!hanging)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    log->Log(lcStatus, u"after"_s);
    EXPECT_FALSE(log->Flush(100));
    // Letting the output go frees the worker, and the same Flush now succeeds. Both held entries
    // follow the first 300 lines, so giving up earlier lost nothing.
    hang = false;
    ASSERT_TRUE(log->Flush(60000));
    lines = FileLines(file);
    ASSERT_EQ(lines.size(), count + 2);
    EXPECT_TRUE(lines.last().endsWith(u"\"Message\":\"after\"}"_s)) << qPrintable(lines.last());

    EXPECT_TRUE(NewLog(false)->Flush(0)) << "a log without a file waits for nothing";
}

TEST_F(SystemLogTest, OutputsComeAndGoWhileEntriesFlow)
{
    constexpr int count = 2000;
    Ref<TSystemLog> log = NewLog(true);
    Ref<ISystemLogInterfaceList> outputs = log->GetLogInterfaces();
    Ref<TRecordingOutput> steady = Create<TRecordingOutput>(fInstance.get());
    outputs->Add(steady.get());
    std::atomic<bool> done{false};
    // The writer logs on one thread while this thread changes the list, so adding and removing
    // overlap with the worker's calls to the outputs.
    std::thread writer([&] {
        for (int i = 0; i < count; ++i)
            log->Log(lcInfo, QString::number(i));
        done = true;
    });
    // The list shares the log's lock: the worker never sees a half-changed list.
    while (!done) {
        Ref<TRecordingOutput> passing = Create<TRecordingOutput>(fInstance.get());
        outputs->Add(passing.get());
        outputs->Remove(passing.get());
        EXPECT_FALSE(passing->GetActive()) << "a removed output is switched off";
    }
    // The writer uses the log through a reference to the local variable, so it must have ended
    // before that variable is cleared.
    writer.join();
    log = nullptr;

    const QStringList received = steady->Messages();
    // The steady output joined before the first entry and stays to the end, so it must have every
    // number once and in order, whatever passed through the list beside it.
    ASSERT_EQ(received.size(), count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(received[i], QString::number(i));
}

// Every line of a daily file read by jq, a JSON reader that is not ours.
class SystemLogJqTest : public SystemLogTest {
protected:
    void SetUp() override
    {
#ifdef SENDALON_TSAN
        GTEST_SKIP() << "ThreadSanitizer refuses new threads after a fork; the plain build reads the files with jq";
#endif
        if (QStandardPaths::findExecutable(u"jq"_s).isEmpty()) {
            // On a CI machine a missing jq is a failure, so these checks cannot drop out
            // unnoticed; elsewhere the test is skipped.
            if (qEnvironmentVariable("CI") == u"true"_s)
                FAIL() << "jq is missing (scripts/deps/logs.txt)";
            GTEST_SKIP() << "jq is not installed (scripts/setup-deps installs it)";
        }
    }
    // jq's output for iFilter over the file, one result a line; fails the test when jq does.
    QStringList Jq(const QString& iFilter, const QString& iFileName)
    {
        QProcess jq;
        // The arguments go to jq as a list without a shell, so a filter needs no shell quoting.
        // With -r strings are printed without JSON quotes, which means that a line break inside a
        // result would split it into two here.
        jq.start(u"jq"_s, {u"-r"_s, iFilter, iFileName});
        EXPECT_TRUE(jq.waitForFinished(10000));
        EXPECT_EQ(jq.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(jq.exitCode(), 0) << jq.readAllStandardError().toStdString();
        QStringList result = QString::fromUtf8(jq.readAllStandardOutput()).split(u'\n');
        if (!result.isEmpty() && result.last().isEmpty())
            result.removeLast();
        return result;
    }
};

TEST_F(SystemLogJqTest, EveryLineIsAJsonObjectWithTheMembersInOrder)
{
    Ref<TSystemLog> log = NewLog(true);
    Ref<IPersistentObject> data = CreatePersistentObject();
    data->SetString(u"File"_s, u"C:\\Music\\a \"b\".mp3"_s);
    data->SetNumber(u"Player"_s, 2);
    log->Log(lcInfo, u"Started"_s);
    // The message mixes control characters, letters outside ASCII and a character beyond the
    // 16-bit range, which JSON escapes as a surrogate pair. jq must put them together again.
    log->Log(lcWarning, u"tab\there, line\nbreak, \u00fcml\u00e4ut \U0001F3B5"_s, data.get());
    log->Log(lcDebug, u"debug is not a file category by default"_s);
    // A message that looks like JSON has to stay a string and not become a nested object.
    log->Log(lcError, u"{\"not\": \"an object\"}"_s);
    log->Log(lcUnknown, u"unknown is not a file category"_s);
    log->Log(lcPlaylist, u"Start: Artist - Title"_s);
    log = nullptr;

    const QString file = LogFolder() + u"/2024-05-01.log"_s;
    // One object per line, each member named as stored, in the order stored.
    EXPECT_EQ(Jq(u"keys_unsorted | join(\",\")"_s, file),
              (QStringList{u"Timestamp,Level,Message"_s, u"Timestamp,Level,Message,Data"_s,
                           u"Timestamp,Level,Message"_s, u"Timestamp,Level,Message"_s}));
    EXPECT_EQ(Jq(u".Level"_s, file), (QStringList{u"Info"_s, u"Warning"_s, u"Error"_s, u"Playlist"_s}));
    EXPECT_EQ(Jq(u".Timestamp"_s, file), QStringList(4, u"2024-05-01T13:45:07.120"_s));
    // @json encodes the message again, so the line break in the second one stays on a single
    // output line and the four results match four entries.
    EXPECT_EQ(Jq(u".Message | @json"_s, file),
              (QStringList{u"\"Started\""_s, u"\"tab\\there, line\\nbreak, \u00fcml\u00e4ut \U0001F3B5\""_s,
                           u"\"{\\\"not\\\": \\\"an object\\\"}\""_s, u"\"Start: Artist - Title\""_s}));
    // select drops the entries without Data, so one result is left for four lines.
    EXPECT_EQ(Jq(u"select(.Data) | \"\\(.Data.File)|\\(.Data.Player)\""_s, file),
              QStringList{u"C:\\Music\\a \"b\".mp3|2"_s});
}

TEST_F(SystemLogTest, ObserversReceiveEachEntryEvenWhenMemoryKeepsNone)
{
    // With a limit of 0 memory keeps nothing, so what the observer gets cannot have been read back
    // from the stored entries.
    fInstance->Config().Set(u"Limit"_s, u"0"_s);
    std::mutex mutex;
    std::vector<TSystemLogEntry> received;
    TThreadMessageQueue queue(fInstance.get(), u"TLogViewer"_s, false, tpNormal);
    // The handler runs apart from the test body, so the list it fills is guarded by the mutex.
    // Messages of another type, or without an entry as their data, are passed over.
    queue.SetOnMessage([&](const TMessageRec& iMessage) {
        Ref<IDataWrapper<TSystemLogEntry>> wrapper;
        if (iMessage.MessageType == MSG_SYSTEMLOG_LOG && Supports(iMessage.ExtData.get(), wrapper)) {
            std::lock_guard lock(mutex);
            received.push_back(wrapper->GetData());
        }
    });
    // Declared after the queue and so destroyed before it: the log does not outlive the queue
    // whose handle it holds.
    Ref<TSystemLog> log = NewLog(false);
    log->AddObserver(queue.Handle());
    log->Log(lcPlaylist, u"first"_s);
    log->Log(lcError, u"second"_s);

    // Delivery is asynchronous, so the test waits for both messages; the lock is taken anew for
    // each look, which lets the handler in between.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return received.size() == 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(received[0].SeqNo, 0);
    EXPECT_EQ(received[0].LogMessage, u"first"_s);
    EXPECT_EQ(received[1].SeqNo, 1);
    EXPECT_EQ(received[1].LogLevel, lcError);
    EXPECT_TRUE(log->GetEntries(0).empty());
}

TEST_F(SystemLogTest, ConcurrentCallersGetUniqueConsecutiveNumbersAndTheFileGetsEveryLine)
{
    constexpr int threads = 4;
    constexpr int perThread = 200;
    fInstance->Config().Set(u"Limit"_s, u"50"_s);
    fInstance->Config().Set(u"DebugLogCategories"_s, u"Other"_s);
    Ref<TSystemLog> log = NewLog(true);
    std::atomic<bool> stop{false};
    // Switches the debug set between Other and nothing while the writers run. Automation is in
    // neither, so "never" must be refused at every moment. The settings start from the log's own,
    // so the limit of 50 is written back unchanged each time.
    std::thread settings([&] {
        TSystemLogSettings s = log->GetSettings();
        for (int i = 0; !stop; ++i) {
            s.DebugLogCategories = (i % 2) ? TDebugLogCategories{dlcOther} : TDebugLogCategories{};
            log->SetSettings(s);
            (void)log->GetEntries(log->GetFirstSeqNo());
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                log->Log(lcInfo, u"t%1 %2"_s.arg(t).arg(i));
                log->DebugLog(dlcAutomation, u"never"_s);
            }
        });
    for (std::thread& w : writers)
        w.join();
    // Set only after the writers have ended, so that settings change and entries are read
    // throughout the logging.
    stop = true;
    settings.join();

    // 4 threads with 200 entries each take 800 numbers, 0 to 799. A number given twice or used by
    // a refused debug message would move the last one.
    EXPECT_EQ(log->GetLastSeqNo(), threads * perThread - 1);
    const TSystemLogEntryArray kept = log->GetEntries(0);
    ASSERT_EQ(kept.size(), 50u);
    // The 50 entries kept are the newest, 750 to 799, without a gap.
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i].SeqNo, threads * perThread - 50 + std::int64_t(i));
    log = nullptr;
    // All 800 lines are in the file: the bound of 50 applies to memory and not to what waits for
    // the worker.
    EXPECT_EQ(FileLines(LogFolder() + u"/2024-05-01.log"_s).size(), threads * perThread);
}

}  // namespace
