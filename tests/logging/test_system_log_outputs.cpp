// The system log's outputs on the program's start-up instance: the file output (daily names from
// the entry's own time, Windows-1252 lines, relative folders in the root folder), the filters of
// categories and patterns, failures that leave the worker running, patterns refused when set,
// and the journal output against a datagram socket of the test's own. The process runs in
// Europe/Berlin (set by the test's environment) so that local times differ from UTC.
#include "../app/startup_instance.h"
#include "app/syslog/system_log.h"
#include "logging/smtp/smtp_client.h"
#include "logging/sysout/startup_errors.h"
#include "logging/sysout/system_log_outputs.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/system/exception.h"
#include "classes/texts/time_text.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace startuptest;
using namespace SendalonTypes;

namespace {

TSystemLogEntry Entry(TLogCategory iLevel, const QString& iMessage, TDateTime iTime = EncodeDateTime(2024, 3, 1, 12))
{
    TSystemLogEntry entry;
    entry.Timestamp = iTime;
    entry.LogLevel = iLevel;
    entry.LogMessage = iMessage;
    return entry;
}

// An output of the class iClassID as the program's factory makes it, loaded from iSection's
// "key=value" lines and switched on.
Ref<TBaseSystemLogInterface> MakeOutput(TStartupInstance& iRun, const QString& iClassID,
                                         const std::vector<std::pair<QString, QString>>& iValues)
{
    Ref<IInterface> object = iRun->GetFactory()->CreateObjectByClassID(IID_ISystemLogInterface, iClassID);
    Ref<TBaseSystemLogInterface> output(dynamic_cast<TBaseSystemLogInterface*>(object.get()));
    if (!output)
        throw std::runtime_error("no output class " + iClassID.toStdString());
    Ref<IConfigValues> config = output->GetConfig();
    for (const auto& [key, value] : iValues)
        config->WriteString(key, value);
    output->SetConfig(config.get());
    output->SetActive(true);
    return output;
}

QByteArray ReadAll(const QString& iPath)
{
    QFile file(iPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList Errors(TStartupInstance& iRun, const QString& iContaining)
{
    QStringList result;
    auto* log = dynamic_cast<ISystemLogEx*>(iRun->GetSystemLog());
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        if (entry.LogLevel == lcError && entry.LogMessage.contains(iContaining))
            result << entry.LogMessage;
    return result;
}

}  // namespace

// Which entries an output passes on: its categories, then MustMatch and MustNotMatch searched
// anywhere in the message, case-sensitive.
TEST(SystemLogOutputs, CategoriesAndPatternsDecideWhatIsWritten)
{
    TStartupInstance run(OfflineStartup());
    struct TCase {
        const char* Categories;
        const char* MustMatch;
        const char* MustNotMatch;
        TLogCategory Level;
        const char* Message;
        bool Written;
    };
    const TCase cases[] = {
        {"All", "", "", lcInfo, "Player 1 started", true},
        {"All", "", "", lcDebug, "debug line", true},
        {"Error,Warning", "", "", lcInfo, "Player 1 started", false},
        {"Error,Warning", "", "", lcWarning, "Disk nearly full", true},
        {"", "", "", lcError, "nothing selected", false},
        // Case-sensitive: the lower-case word does not match the capital one.
        {"All", "encoder", "", lcError, "Encoder lost its connection", false},
        {"All", "Encoder", "", lcError, "Encoder lost its connection", true},
        {"All", "conn(ect|ection)\\b", "", lcError, "Encoder lost its connection", true},
        {"All", "^lost", "", lcError, "Encoder lost its connection", false},
        {"All", "", "^Start: ", lcInfo, "Start: News", false},
        {"All", "", "^Start: ", lcInfo, "Restart: News", true},
        {"All", "Encoder", "lost", lcError, "Encoder lost its connection", false},
        {"Error", "Encoder", "back", lcError, "Encoder lost its connection", true},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Categories) + " / " + c.MustMatch + " / " + c.MustNotMatch + " / " + c.Message);
        const QString folder = run.Path(u"filter%1"_s.arg(++n));
        Ref<TBaseSystemLogInterface> output = MakeOutput(run, u"File"_s,
                                                         {{u"OutputFolder"_s, folder},
                                                          {u"Categories"_s, QString::fromLatin1(c.Categories)},
                                                          {u"MustMatch"_s, QString::fromLatin1(c.MustMatch)},
                                                          {u"MustNotMatch"_s, QString::fromLatin1(c.MustNotMatch)}});
        output->Log(Entry(c.Level, QString::fromLatin1(c.Message)));
        ASSERT_TRUE(output->WaitProcessed(5000));
        const QByteArray written = ReadAll(folder + u"/SystemLog-2024-03-01.log"_s);
        EXPECT_EQ(!written.isEmpty(), c.Written) << written.toStdString();
        output->SetActive(false);
    }
}

// One line per entry, in the file the format names for the entry's own time (not the time of
// writing), in Windows-1252 where it can hold the line; a relative folder lies in the root folder.
TEST(SystemLogOutputs, TheFileOutputWritesDailyFilesByTheEntrysTime)
{
    TStartupInstance run(OfflineStartup());
    Ref<TBaseSystemLogInterface> output = MakeOutput(run, u"File"_s, {{u"OutputFolder"_s, u"Logs/Copy"_s}});
    EXPECT_EQ(output->GetCaption(), u"System Log File (Logs/Copy/SystemLog-%Y-%M-%D.log)"_s);
    output->Log(Entry(lcError, u"Café: 5 €"_s, EncodeDateTime(2024, 3, 1, 23, 59, 59)));
    output->Log(Entry(lcWarning, u"after midnight"_s, EncodeDateTime(2024, 3, 2, 0, 0, 0)));
    output->Log(Entry(lcInfo, u"still the second"_s, EncodeDateTime(2024, 3, 2, 0, 0, 1)));
    // Beyond the code page: the line goes as UTF-8, nothing lost.
    output->Log(Entry(lcInfo, u"Привет"_s, EncodeDateTime(2024, 3, 2, 0, 0, 2)));
    ASSERT_TRUE(output->WaitProcessed(5000));
    const QString folder = run.Root() + u"Logs/Copy/"_s;
    EXPECT_EQ(ReadAll(folder + u"SystemLog-2024-03-01.log"_s),
              QByteArray("2024-03-01 23:59:59\tError\tCaf\xE9: 5 \x80\r\n"));
    EXPECT_EQ(ReadAll(folder + u"SystemLog-2024-03-02.log"_s),
              QByteArray("2024-03-02 00:00:00\tWarning\tafter midnight\r\n"
                         "2024-03-02 00:00:01\tInformation\tstill the second\r\n"
                         "2024-03-02 00:00:02\tInformation\t\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n"));
}

// Configured in part "systemlog", the output takes what the running system log records.
TEST(SystemLogOutputs, TheConfiguredFileOutputCopiesTheRunningSystemLog)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"systemlog.ini"_s] =
        "[SystemLogInterface0]\nType=File\nCategories=Warning\nFilenameFormat=copy.log\n";
    TStartupInstance run(options);
    auto* log = dynamic_cast<ISystemLogEx*>(run->GetSystemLog());
    ASSERT_EQ(log->GetLogInterfaces()->GetCount(), 1);
    auto* output = dynamic_cast<TBaseSystemLogInterface*>(log->GetLogInterfaces()->GetSystemLogInterface(0).get());
    ASSERT_TRUE(output);
    log->Log(lcInfo, u"not a warning"_s);
    log->Log(lcWarning, u"Disk nearly full"_s);
    const QString file = run.Root() + u"copy.log"_s;
    for (int i = 0; i < 250 && !ReadAll(file).contains("Disk nearly full"); ++i)
        QThread::msleep(20);
    const QByteArray written = ReadAll(file);
    EXPECT_TRUE(written.endsWith("\tWarning\tDisk nearly full\r\n")) << written.toStdString();
    EXPECT_EQ(written.count('\n'), 1) << written.toStdString();
}

// A folder that cannot be made costs the entries of that time and one error line; the worker
// goes on and writes again once the folder can be made.
TEST(SystemLogOutputs, AnUnwritableFolderIsLoggedAndTheOutputKeepsRunning)
{
    TStartupInstance run(OfflineStartup());
    // A file where the folder should be: no folder can be made below it, whoever runs the test.
    const QString blocker = run.Path(u"blocker"_s);
    TStartupInstance::WriteFile(blocker, "a file");
    Ref<TBaseSystemLogInterface> output =
        MakeOutput(run, u"File"_s, {{u"OutputFolder"_s, blocker + u"/logs"_s}, {u"FilenameFormat"_s, u"out.log"_s}});
    output->Log(Entry(lcError, u"first"_s));
    output->Log(Entry(lcError, u"second"_s));
    ASSERT_TRUE(output->WaitProcessed(5000));
    const QStringList errors = Errors(run, u"Cannot create the folder"_s);
    ASSERT_EQ(errors.size(), 1) << errors.join(u"\n"_s).toStdString();
    EXPECT_TRUE(errors[0].startsWith(u"System Log File ("_s)) << errors[0].toStdString();

    ASSERT_TRUE(QFile::remove(blocker));
    output->Log(Entry(lcError, u"third"_s));
    ASSERT_TRUE(output->WaitProcessed(5000));
    EXPECT_EQ(ReadAll(blocker + u"/logs/out.log"_s), QByteArray("2024-03-01 12:00:00\tError\tthird\r\n"));
}

// A pattern that is no regular expression is refused when set and the old one stays; one that a
// configuration brings anyway lets nothing through, is reported once, and the worker lives on.
TEST(SystemLogOutputs, BadPatternsAreRefusedOnSaveAndNeverEndTheWorker)
{
    TStartupInstance run(OfflineStartup());
    const QString folder = run.Path(u"patterns"_s);
    Ref<TBaseSystemLogInterface> output = MakeOutput(run, u"File"_s, {{u"OutputFolder"_s, folder}});
    for (const QString& bad : {u"(unclosed"_s, u"[a-"_s, u"*start"_s}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_THROW(CheckSystemLogPattern(bad), Exception);
        output->SetMustMatch(u"Encoder"_s);
        EXPECT_THROW(output->SetMustMatch(bad), Exception);
        EXPECT_EQ(output->GetMustMatch(), u"Encoder"_s);
        EXPECT_THROW(output->SetMustNotMatch(bad), Exception);
        EXPECT_EQ(output->GetMustNotMatch(), QString());
    }
    EXPECT_NO_THROW(CheckSystemLogPattern(QString()));
    EXPECT_NO_THROW(CheckSystemLogPattern(u"^Start: (.*)$"_s));

    Ref<IConfigValues> config = output->GetConfig();
    config->WriteString(u"MustMatch"_s, u"(unclosed"_s);
    output->SetConfig(config.get());
    output->Log(Entry(lcError, u"one"_s));
    output->Log(Entry(lcError, u"two"_s));
    ASSERT_TRUE(output->WaitProcessed(5000));
    EXPECT_EQ(Errors(run, u"(unclosed"_s).size(), 1);
    EXPECT_TRUE(ReadAll(folder + u"/SystemLog-2024-03-01.log"_s).isEmpty());

    output->SetMustMatch(u"thr"_s);
    output->Log(Entry(lcError, u"three"_s));
    ASSERT_TRUE(output->WaitProcessed(5000));
    EXPECT_EQ(ReadAll(folder + u"/SystemLog-2024-03-01.log"_s), QByteArray("2024-03-01 12:00:00\tError\tthree\r\n"));
}

// "$LEVEL", "$TIME" and "$MESSAGE" in this order, exact case.
TEST(SystemLogOutputs, FormatEntryPutsTheMessageInLast)
{
    const TSystemLogEntry entry = Entry(lcWarning, u"costs $LEVEL and $TIME"_s);
    const QString time = FormatSystemLogEntry(u"$TIME"_s, entry);
    EXPECT_FALSE(time.isEmpty());
    EXPECT_NE(time, u"$TIME"_s);
    EXPECT_EQ(FormatSystemLogEntry(u"[$LEVEL] $MESSAGE ($level)"_s, entry), u"[Warning] costs $LEVEL and $TIME ($level)"_s);
    EXPECT_EQ(FormatSystemLogEntry(u"$TIME|$MESSAGE"_s, entry), time + u"|costs $LEVEL and $TIME"_s);
}

// ---------------------------------------------------------------------------------------------
// The journal

namespace {

// A datagram socket of the test's own, standing in for the journal's.
class TJournalListener {
public:
    explicit TJournalListener(const QString& iPath) : fPath(iPath)
    {
        fSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(iPath);
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        fBound = fSocket >= 0 && ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        timeval timeout{5, 0};
        ::setsockopt(fSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~TJournalListener()
    {
        if (fSocket >= 0)
            ::close(fSocket);
    }
    bool Bound() const { return fBound; }

    // The fields of the next datagram ("KEY=value" lines); empty after five seconds without one.
    QMap<QString, QByteArray> Next()
    {
        QByteArray buffer(65536, Qt::Uninitialized);
        const ssize_t size = ::recv(fSocket, buffer.data(), std::size_t(buffer.size()), 0);
        QMap<QString, QByteArray> fields;
        if (size <= 0)
            return fields;
        buffer.truncate(size);
        for (const QByteArray& line : buffer.split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                fields.insert(QString::fromLatin1(line.left(equals)), line.mid(equals + 1));
        }
        return fields;
    }

private:
    QString fPath;
    int fSocket = -1;
    bool fBound = false;
};

}  // namespace

// Each entry is one journal record: the priority of its category, the program as identifier,
// the entry as one line of JSON, and its local time as UTC.
TEST(SystemLogOutputs, TheJournalOutputSendsOneRecordPerEntry)
{
    TStartupInstance run(OfflineStartup());
    const QString socketPath = run.Path(u"journal.sock"_s);
    TJournalListener journal(socketPath);
    ASSERT_TRUE(journal.Bound());
    SetJournalSocketPath(socketPath);
    Ref<TBaseSystemLogInterface> output = MakeOutput(run, u"EventLog"_s, {});
    SetJournalSocketPath(QString());
    struct TCase {
        TSystemLogEntry Entry;
        const char* Priority;
        const char* UTC;
    };
    const TCase cases[] = {
        // Berlin in winter is one hour ahead of UTC, in summer two.
        {Entry(lcError, u"Encoder lost"_s, EncodeDateTime(2024, 1, 15, 12, 0, 0, 250)), "3",
         "2024-01-15T11:00:00.250Z"},
        {Entry(lcWarning, u"Disk nearly full"_s, EncodeDateTime(2024, 7, 1, 0, 30)), "4", "2024-06-30T22:30:00.000Z"},
        {Entry(lcInfo, u"two\nlines"_s, EncodeDateTime(2024, 3, 31, 3, 0)), "6", "2024-03-31T01:00:00.000Z"},
        {Entry(lcDebug, u"Grüße"_s, EncodeDateTime(2024, 10, 27, 12, 0)), "6", "2024-10-27T11:00:00.000Z"},
    };
    for (const TCase& c : cases)
        output->Log(c.Entry);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Entry.LogMessage.toStdString());
        const QMap<QString, QByteArray> fields = journal.Next();
        ASSERT_FALSE(fields.isEmpty());
        EXPECT_EQ(fields.value(u"PRIORITY"_s), QByteArray(c.Priority));
        EXPECT_EQ(fields.value(u"SYSLOG_IDENTIFIER"_s), QByteArray("Sendalon"));
        EXPECT_EQ(fields.value(u"SENDALON_TIMESTAMP"_s), QByteArray(c.UTC));
        const QByteArray message = fields.value(u"MESSAGE"_s);
        const QJsonObject json = QJsonDocument::fromJson(message).object();
        EXPECT_EQ(json.value(u"Message"_s).toString(), c.Entry.LogMessage);
        EXPECT_EQ(json.value(u"Level"_s).toString(), TEnum<TLogCategory>::ToKey(c.Entry.LogLevel));
    }

    // No journal: the failure is reported and the output goes on.
    ::unlink(QFile::encodeName(socketPath).constData());
    output->Log(Entry(lcError, u"lost"_s));
    ASSERT_TRUE(output->WaitProcessed(5000));
    EXPECT_EQ(Errors(run, u"journal"_s).size(), 1);
}

// A journal that does not read (its queue full) costs entries and one error line, never the
// worker: it goes on at once instead of waiting for room.
TEST(SystemLogOutputs, AFullJournalFailsTheEntryWithoutBlocking)
{
    TStartupInstance run(OfflineStartup());
    const QString socketPath = run.Path(u"full.sock"_s);
    TJournalListener journal(socketPath);  // never read until the end
    ASSERT_TRUE(journal.Bound());
    SetJournalSocketPath(socketPath);
    Ref<TBaseSystemLogInterface> output = MakeOutput(run, u"EventLog"_s, {});
    SetJournalSocketPath(QString());
    for (int i = 0; i < 3000; ++i)
        output->Log(Entry(lcInfo, u"entry %1 %2"_s.arg(i).arg(QString(200, u'x'))));
    ASSERT_TRUE(output->WaitProcessed(20000)) << "the worker waits for the journal";
    const QStringList errors = Errors(run, u"Writing to the journal"_s);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(u"temporarily unavailable"_s, Qt::CaseInsensitive)) << errors[0].toStdString();
    EXPECT_FALSE(journal.Next().isEmpty()) << "what fitted arrived";
    output->SetActive(false);
}

// ---------------------------------------------------------------------------------------------
// Errors met while starting

// Up to six errors are listed whole; from seven on, five and the line for the rest. Other
// categories do not count.
TEST(StartupErrors, ListsSixErrorsOrFiveAndTheRest)
{
    struct TCase {
        int Errors;
        QStringList Lines;
    };
    const TCase cases[] = {
        {0, {}},
        {1, {u"E1"_s}},
        {6, {u"E1"_s, u"E2"_s, u"E3"_s, u"E4"_s, u"E5"_s, u"E6"_s}},
        {7, {u"E1"_s, u"E2"_s, u"E3"_s, u"E4"_s, u"E5"_s, u"+2 more"_s}},
        {20, {u"E1"_s, u"E2"_s, u"E3"_s, u"E4"_s, u"E5"_s, u"+15 more"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Errors);
        TSystemLogEntryArray entries;
        entries.push_back(Entry(lcWarning, u"W"_s));
        for (int i = 1; i <= c.Errors; ++i) {
            entries.push_back(Entry(lcError, u"E%1"_s.arg(i)));
            entries.push_back(Entry(lcInfo, u"I%1"_s.arg(i)));
        }
        const TStartupErrors errors = CollectStartupErrors(entries);
        EXPECT_EQ(errors.Count, c.Errors);
        EXPECT_EQ(errors.Lines, c.Lines);
    }
    TStartupErrors two{2, {u"Database offline"_s, u"No sound card"_s}};
    EXPECT_EQ(StartupErrorsText(two),
              u"2 error(s) occured during initialization:\n\nDatabase offline\nNo sound card"_s);
}

// ---------------------------------------------------------------------------------------------
// The e-mail output against a mail server that fails

namespace {

// A mail server on loopback that never takes a mail. "hang": every connection is taken and left
// without a word; "refuse": connections alternately closed at once and greeted with a refusal,
// so that the client's errors differ from one attempt to the next.
class TFailingMailServer {
public:
    explicit TFailingMailServer(bool iHang) : fHang(iHang)
    {
        fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        fListening = fSocket >= 0 && ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
            && ::listen(fSocket, 16) == 0
            && ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        fPort = ntohs(address.sin_port);
        if (fListening)
            fThread = std::thread([this] { Serve(); });
    }
    ~TFailingMailServer()
    {
        fStop = true;
        if (fThread.joinable())
            fThread.join();
        for (int connection : fHeld)
            ::close(connection);
        if (fSocket >= 0)
            ::close(fSocket);
    }
    bool Listening() const { return fListening; }
    int Port() const { return fPort; }
    int Connections() const { return fConnections.load(); }

    // The [SMTP] section pointing at this server, without encryption or login.
    QByteArray SMTPSection() const
    {
        return "[SMTP]\nHost=127.0.0.1\nPort=" + QByteArray::number(fPort)
            + "\nEncryption=none\nSenderAddress=playout@station.example\nDefaultRecipient=desk@station.example\n";
    }

private:
    void Serve()
    {
        while (!fStop) {
            pollfd wait{fSocket, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0)
                continue;
            const int connection = ::accept4(fSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            const int number = ++fConnections;
            if (fHang) {
                fHeld.push_back(connection);
                continue;
            }
            if (number % 2 == 0) {
                static const char kRefusal[] = "554 5.3.2 Not accepting mail\r\n";
                [[maybe_unused]] const ssize_t written =
                    ::send(connection, kRefusal, sizeof(kRefusal) - 1, MSG_NOSIGNAL);
            }
            ::close(connection);
        }
    }

    bool fHang;
    int fSocket = -1;
    bool fListening = false;
    int fPort = 0;
    std::atomic<bool> fStop{false};
    std::atomic<int> fConnections{0};
    std::vector<int> fHeld;  // the server thread's own
    std::thread fThread;
};

TBaseSystemLogInterface* FirstOutput(TStartupInstance& iRun)
{
    auto* log = dynamic_cast<ISystemLogEx*>(iRun->GetSystemLog());
    if (!log || log->GetLogInterfaces()->GetCount() < 1)
        return nullptr;
    return dynamic_cast<TBaseSystemLogInterface*>(log->GetLogInterfaces()->GetSystemLogInterface(0).get());
}

// Everything logged so far handed to the output and handled by it, twice over: what the
// output logs while it works comes back to it.
void Settle(TStartupInstance& iRun, TBaseSystemLogInterface* iOutput)
{
    auto* log = dynamic_cast<TSystemLog*>(iRun->GetSystemLog());
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(log->Flush(5000));
        ASSERT_TRUE(iOutput->WaitProcessed(10000));
    }
}

}  // namespace

// A mail server that keeps failing, each time in other words, costs one error line until a mail
// goes through, and one attempt per entry: the output's own failure line, which its categories
// take, is not mailed to the server that just failed (which would fail again and report again,
// without end).
TEST(SystemLogOutputs, AFailingMailServerIsReportedOnceAndNotMailedItsOwnReport)
{
    TFailingMailServer server(false);
    ASSERT_TRUE(server.Listening());
    TStartupOptions options = OfflineStartup(server.SMTPSection());
    options.ConfigFiles[u"systemlog.ini"_s] = "[SystemLogInterface0]\nType=Email\nCategories=Error,Warning\n";
    TStartupInstance run(options);
    TBaseSystemLogInterface* output = FirstOutput(run);
    ASSERT_TRUE(output);
    Settle(run, output);
    ASSERT_EQ(server.Connections(), 0) << "no error was logged yet";

    for (int i = 1; i <= 4; ++i)
        run->GetSystemLog()->Log(i % 2 ? lcError : lcWarning, u"Encoder lost %1"_s.arg(i));
    Settle(run, output);
    const QStringList failures = Errors(run, u"127.0.0.1:%1"_s.arg(server.Port()));
    EXPECT_EQ(failures.size(), 1) << failures.join(u"\n"_s).toStdString();
    EXPECT_EQ(server.Connections(), 4);
    // Nothing keeps going on its own.
    QThread::msleep(300);
    Settle(run, output);
    EXPECT_EQ(server.Connections(), 4);
    EXPECT_EQ(Errors(run, u"127.0.0.1:%1"_s.arg(server.Port())).size(), 1);

    // Still failing: no second line.
    run->GetSystemLog()->Log(lcError, u"Encoder lost again"_s);
    Settle(run, output);
    EXPECT_EQ(server.Connections(), 5);
    EXPECT_EQ(Errors(run, u"127.0.0.1:%1"_s.arg(server.Port())).size(), 1);
}

// The instance's end switches the system log's outputs off before its modules go: a mail in
// hand at a server that never answers is aborted at once (not after the connect time-out), and
// no worker is left to look for the mail module among finalized modules.
TEST(SystemLogOutputs, TheInstancesEndSwitchesTheOutputsOffBeforeTheModulesGo)
{
    TFailingMailServer server(true);
    ASSERT_TRUE(server.Listening());
    TStartupOptions options = OfflineStartup(server.SMTPSection());
    options.ConfigFiles[u"systemlog.ini"_s] = "[SystemLogInterface0]\nType=Email\nCategories=Error\n";
    TStartupInstance run(options);
    Ref<TBaseSystemLogInterface> output(FirstOutput(run));
    ASSERT_TRUE(output);
    ASSERT_TRUE(output->GetActive());
    run->GetSystemLog()->Log(lcError, u"Encoder lost"_s);
    run->GetSystemLog()->Log(lcError, u"Encoder still lost"_s);
    for (int i = 0; i < 250 && server.Connections() < 1; ++i)
        QThread::msleep(20);
    ASSERT_EQ(server.Connections(), 1) << "the mail is in hand";

    QElapsedTimer ending;
    ending.start();
    run->Finalize();
    EXPECT_LT(ending.elapsed(), 10000) << "the connect time-out is " << TSSLEmail::CONNECT_TIMEOUT_MS;
    EXPECT_FALSE(output->GetActive());
    EXPECT_FALSE(output->WaitProcessed(0)) << "the worker is gone";
    EXPECT_EQ(server.Connections(), 1) << "the queued entry is dropped, not mailed";
    output = nullptr;
}
