/*
 * Filters system log entries and passes them to a file, the systemd journal or a mail, each output
 * on a worker queue of its own. TBaseSystemLogInterface has the filter, the queue and the failure
 * handling; a derived class adds MakeWriter, whose callable writes one entry and throws when it
 * cannot. DoTurnOn copies the settings into a snapshot for the worker, Log enqueues, and the
 * worker filters, writes and counts. A changed setting therefore reaches the worker at the next
 * DoTurnOn. fWorkerLock guards the worker and its counters against callers on other threads.
 */
#include "logging/sysout/system_log_outputs.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"  // TEnum, TranslateText
#include "classes/json/json_writer.h"  // PersistentStorageToJSONUtf8
#include "classes/model/instance_object.h"  // CreateAdapter
#include "classes/persist/field_table.h"
#include "classes/json/document_tree.h"
#include "classes/system/exception.h"
#include "classes/texts/time_text.h"
#include "classes/threads/async_queue.h"
#include "playlist/cue/cue_sheet.h"  // EncodeWindows1252
#include "playlist/outputs/base_log_interface.h"  // the root folder
#include "tools/expand/expand_variables.h"
#include "tools/itemops/item_tools.h"  // SendConfiguredEmail

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// The complaint about a pattern that is no regular expression, as it is written to the system log.
QString PatternError(const QString& iPattern, const QRegularExpression& iExpression)
{
    return FormatPercentS(TranslateText("Invalid regular expression \"%s\": %s"),
                          {iPattern, iExpression.errorString()});
}

// Guards the path below, which may be set and read on different threads; an empty path stands for
// the standard journal socket.
std::mutex gJournalSocketMutex;
QString gJournalSocketPath;

QString JournalSocketPath()
{
    std::lock_guard lock(gJournalSocketMutex);
    return gJournalSocketPath.isEmpty() ? u"/run/systemd/journal/socket"_s : gJournalSocketPath;
}

// The entry's local wall-clock time as the same moment in UTC, to the millisecond.
QString UTCTimestamp(TDateTime iTimestamp)
{
    TDateTimeParts parts;
    // A time that cannot be decoded gives an empty text, so the entry still goes out, with an
    // empty timestamp field.
    if (!TryDecodeDateTime(iTimestamp, parts))
        return QString();
    // Read in the zone of the machine: 14:30:00.250 at two hours ahead of UTC becomes
    // 12:30:00.250Z.
    const QDateTime local(QDate(parts.Year, parts.Month, parts.Day),
                          QTime(parts.Hour, parts.Minute, parts.Second, parts.Millisecond),
                          QTimeZone::systemTimeZone());
    return local.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.zzz'Z'"_s);
}

// The entry's texts come as one line each (the message as compact JSON), so the journal's
// plain "KEY=value" form serves.
void AppendJournalField(QByteArray& ioDatagram, const QByteArray& iKey, const QByteArray& iValue)
{
    ioDatagram += iKey + '=' + iValue + '\n';
}

// Sends one entry as one datagram over a socket opened for it, so a restarted journal is reached
// again without any reconnecting. Each failure is raised as an exception, which the worker turns
// into its report.
void SendDatagram(const QString& iSocketPath, const QByteArray& iDatagram)
{
    const QByteArray path = QFile::encodeName(iSocketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, because the path needs a terminating zero: of Linux's 108 bytes
    // 107 can be used. The zero itself comes from the cleared structure.
    if (std::size_t(path.size()) >= sizeof(address.sun_path))
        throw Exception(u"The journal socket path %1 is too long"_s.arg(iSocketPath));
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        throw Exception(u"No socket for the journal: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
    // A journal that does not keep up costs the entry, not the worker: a full socket is a failure.
    const ssize_t sent =
        ::sendto(socket, iDatagram.constData(), std::size_t(iDatagram.size()), MSG_NOSIGNAL | MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(socket);
    if (sent != ssize_t(iDatagram.size()))
        throw Exception(u"Writing to the journal at %1 failed: %2"_s.arg(iSocketPath,
                                                                          QString::fromLocal8Bit(std::strerror(error))));
}

}  // namespace

// Lets the setters refuse a bad pattern while the user can still correct it. An empty pattern
// means no filter and passes.
void CheckSystemLogPattern(const QString& iPattern)
{
    if (iPattern.isEmpty())
        return;
    const QRegularExpression expression(iPattern);
    if (!expression.isValid())
        throw Exception(PatternError(iPattern, expression));
}

// Replaces each occurrence of the three placeholders; text without any comes back unchanged.
QString FormatSystemLogEntry(const QString& iTemplate, const TSystemLogEntry& iEntry)
{
    QString text = iTemplate;
    text.replace(u"$LEVEL"_s, TEnum<TLogCategory>::ToCaption(iEntry.LogLevel));
    text.replace(u"$TIME"_s, FormatDateTimeEx(u"ddddd tt"_s, false, iEntry.Timestamp));
    // The message goes in last, so a "$TIME" or "$LEVEL" that is part of a logged message stays as
    // it was written.
    text.replace(u"$MESSAGE"_s, iEntry.LogMessage);
    return text;
}

QByteArray JournalDatagram(const TSystemLogEntry& iEntry)
{
    // Syslog severities: 3 is an error, 4 a warning, and 6, informational, takes all other
    // categories.
    const char* priority = iEntry.LogLevel == lcError ? "3" : iEntry.LogLevel == lcWarning ? "4" : "6";
    QByteArray datagram;
    AppendJournalField(datagram, "PRIORITY", priority);
    AppendJournalField(datagram, "SYSLOG_IDENTIFIER", "Sendalon");
    AppendJournalField(datagram, "SENDALON_TIMESTAMP", UTCTimestamp(iEntry.Timestamp).toLatin1());
    Ref<IPersistentObject> json = SystemLogEntryToJSON(iEntry);
    // The whole entry goes in as JSON, which escapes line breaks, so a message of several lines
    // cannot start a journal field of its own.
    AppendJournalField(datagram, "MESSAGE", PersistentStorageToJSONUtf8(*json, false));
    return datagram;
}

void SetJournalSocketPath(const QString& iPath)
{
    std::lock_guard lock(gJournalSocketMutex);
    gJournalSocketPath = iPath;
}

// ---------------------------------------------------------------------------------------------
// TBaseSystemLogInterface

void TBaseSystemLogInterface::DeclareClass(TClassDecl& c)
{
    c.TypeDescription("System log interface")
        .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("SystemLogInterface"))
        .Add(PersistentFields<TBaseSystemLogInterface>());
}

// The table binds the members themselves and not the setters with their pattern check, which is
// why the worker tests both expressions for validity again.
void TBaseSystemLogInterface::DeclareFields(TFieldDecl<TBaseSystemLogInterface>& f)
{
    using C = TBaseSystemLogInterface;
    f.EnumSetList(&C::fCategories, "Categories", "All").Change(ctSettings | CHANGE_RESTART);
    f.String(&C::fMustMatch, "MustMatch", "").Change(ctSettings | CHANGE_RESTART);
    f.String(&C::fMustNotMatch, "MustNotMatch", "").Change(ctSettings | CHANGE_RESTART);
}

TBaseSystemLogInterface::TBaseSystemLogInterface(IInstanceData* iInstance) : TConfigObject(iInstance) {}

TBaseSystemLogInterface::~TBaseSystemLogInterface() = default;

void TBaseSystemLogInterface::SetCategories(const TLogCategories& iValue)
{
    WriteField(fCategories, iValue, ctSettings | CHANGE_RESTART);
}

void TBaseSystemLogInterface::SetMustMatch(const QString& iValue)
{
    // Checked before the write, so a bad pattern raises and the old one stays in place.
    CheckSystemLogPattern(iValue);
    WriteField(fMustMatch, iValue, ctSettings | CHANGE_RESTART);
}

void TBaseSystemLogInterface::SetMustNotMatch(const QString& iValue)
{
    CheckSystemLogPattern(iValue);
    WriteField(fMustNotMatch, iValue, ctSettings | CHANGE_RESTART);
}

// Costs the caller no more than the enqueueing; the writing happens on the worker. While the
// output is off the entry is dropped. Counter and queue change under one lock, so WaitProcessed
// cannot see an entry in one and not in the other.
void TBaseSystemLogInterface::Log(const TSystemLogEntry& iEntry)
{
    std::lock_guard lock(fWorkerLock);
    if (!fWorker)
        return;
    ++fQueued;
    fWorker->Enqueue(iEntry);
}

// Waits for the entries queued up to the call, not for later ones: with five queued and three done
// it returns true once the count reaches five. False means the output is off or the time ran out.
// With a timeout of 0 it just tells whether all is done already.
bool TBaseSystemLogInterface::WaitProcessed(int iTimeoutMs)
{
    std::int64_t target = 0;
    std::shared_ptr<std::atomic<std::int64_t>> done;
    {
        std::lock_guard lock(fWorkerLock);
        if (!fWorker)
            return false;
        target = fQueued;
        // The shared pointer keeps the counter alive if the output is switched off during the
        // wait. Entries dropped by that are not counted, so the wait then runs into its timeout.
        done = fDone;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (done->load() < target) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Takes a snapshot of all settings and starts a worker that uses nothing but this copy, so it
// needs no lock against the setters. The expressions are built once here and not for each entry.
void TBaseSystemLogInterface::DoTurnOn()
{
    TConfigObject::DoTurnOn();
    struct TFilter {
        TLogCategories Categories;
        QString MustMatchText;
        QString MustNotMatchText;
        QRegularExpression MustMatch;
        QRegularExpression MustNotMatch;
        TEntryWriter Writer;
        QString Caption;
        ISystemLog* Log = nullptr;
        // The worker's own: set by a failure, reported then, cleared by the next success. The
        // texts of one failure vary (a time in a connect error), so what counts is the state.
        bool Failing = false;
        QString LastReport;  // the failure line written, so that its coming back is skipped
    };
    auto filter = std::make_shared<TFilter>();
    auto done = std::make_shared<std::atomic<std::int64_t>>(0);
    filter->Categories = fCategories;
    filter->MustMatchText = fMustMatch;
    filter->MustNotMatchText = fMustNotMatch;
    filter->MustMatch = QRegularExpression(fMustMatch);
    filter->MustNotMatch = QRegularExpression(fMustNotMatch);
    // Called here, on the thread that switches the output on, so the derived class reads its
    // fields before the worker runs.
    filter->Writer = MakeWriter();
    filter->Caption = DoGetCaption();
    // May be null; the worker then writes entries as usual but reports no failures.
    filter->Log = Instance() ? Instance()->GetSystemLog() : nullptr;

    auto worker =
        std::make_unique<TAsyncQueue<TSystemLogEntry>>(true, GetObjectClassDescription() + u" Worker"_s);
    // Switching off drops what is still queued at once.
    worker->SetDrainTimeout(0);
    worker->SetOnProcessItem([filter, done](TAsyncQueue<TSystemLogEntry>*, const TSystemLogEntry& iEntry, bool&) {
        TFilter& f = *filter;
        // The destructor counts the entry on every way out, filtered and failed ones included;
        // otherwise WaitProcessed would wait for them in vain. As it runs last, a failure has
        // already been reported when the count goes up.
        struct TCount {
            std::atomic<std::int64_t>& Done;
            ~TCount() { Done.fetch_add(1); }
        } count{*done};
        QString error;
        try {
            if (!f.Categories.Contains(iEntry.LogLevel))
                return;
            // The output's own failure line: mailing it to a server that just refused would fail
            // again and report again, without end.
            if (f.Failing && iEntry.LogLevel == lcError && iEntry.LogMessage == f.LastReport)
                return;
            // A bad pattern counts as a failure of the output: nothing is written, and the
            // complaint appears once in the system log.
            if (!f.MustMatch.isValid())
                throw Exception(PatternError(f.MustMatchText, f.MustMatch));
            if (!f.MustNotMatch.isValid())
                throw Exception(PatternError(f.MustNotMatchText, f.MustNotMatch));
            // A match anywhere in the message is enough; a pattern for the whole text needs its
            // own anchors. Case matters unless the pattern says otherwise.
            if (!f.MustMatchText.isEmpty() && !f.MustMatch.match(iEntry.LogMessage).hasMatch())
                return;
            if (!f.MustNotMatchText.isEmpty() && f.MustNotMatch.match(iEntry.LogMessage).hasMatch())
                return;
            f.Writer(iEntry);
        } catch (const Exception& e) {
            error = e.Message();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = u"Unknown error"_s;
        }
        // The filters above leave the whole function, so this point is reached without an error
        // only after a real write. A skipped entry does not end a series of failures.
        if (error.isEmpty()) {
            f.Failing = false;
            return;
        }
        // Once until the output succeeds again, whatever the texts of the failures that follow.
        if (f.Failing || !f.Log)
            return;
        f.Failing = true;
        // Kept exactly as logged, since the comparison above recognises the line by its full text
        // when it comes back through Log.
        f.LastReport = u"%1: %2"_s.arg(f.Caption, error);
        // An error while reporting is dropped, as there is no further place to report it to.
        try {
            f.Log->Log(lcError, f.LastReport);
        } catch (...) {
        }
    });
    // Started before it is published, so Log cannot reach a worker that is not running yet.
    worker->Start();
    std::lock_guard lock(fWorkerLock);
    fWorker = std::move(worker);
    // Both counters start again together with the new worker; a count left from an earlier one
    // would make WaitProcessed return too early or too late.
    fQueued = 0;
    fDone = done;
}

void TBaseSystemLogInterface::DoTurnOff()
{
    std::unique_ptr<TAsyncQueue<TSystemLogEntry>> worker;
    {
        std::lock_guard lock(fWorkerLock);
        // Taken out under the lock but destroyed outside it: ending the worker may have to wait
        // for an entry in progress, whose failure report can come back to Log and need the same
        // lock. From here on Log finds no worker and drops entries.
        worker = std::move(fWorker);
    }
    worker.reset();
    TConfigObject::DoTurnOff();
}

// ---------------------------------------------------------------------------------------------
// TFileSystemLogInterface

void TFileSystemLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("File").Description("System Log File").Add(PersistentFields<TFileSystemLogInterface>());
}

void TFileSystemLogInterface::DeclareFields(TFieldDecl<TFileSystemLogInterface>& f)
{
    using C = TFileSystemLogInterface;
    f.String(&C::fOutputFolder, "OutputFolder", "").Change(ctSettings | CHANGE_RESTART);
    f.String(&C::fFilenameFormat, "FilenameFormat", "SystemLog-%Y-%M-%D.log").Change(ctSettings | CHANGE_RESTART);
}

TFileSystemLogInterface::TFileSystemLogInterface(IInstanceData* iInstance) : TBaseSystemLogInterface(iInstance) {}

// Names the target, so that a failure line shows which file output it comes from. The folder
// "/logs" and the format "a.log" give "(/logs/a.log)"; without a folder just the format is shown.
QString TFileSystemLogInterface::DoGetCaption()
{
    QString folder = fOutputFolder;
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    return u"%1 (%2%3)"_s.arg(TranslateText("System Log File"), folder, fFilenameFormat);
}

TBaseSystemLogInterface::TEntryWriter TFileSystemLogInterface::MakeWriter()
{
    IInstanceData* instance = Instance();
    // An empty folder setting means the instance's root folder. The result is fixed when the
    // output is switched on, while the file name is worked out for each entry.
    const QString folder = fOutputFolder.isEmpty() ? InstanceRootFolder(instance) : AbsoluteToRoot(instance, fOutputFolder);
    const QString format = fFilenameFormat;
    return [instance, folder, format](const TSystemLogEntry& iEntry) {
        // Raised for an entry and not on switching on, so it goes the same way into the system log
        // as the other failures.
        if (folder.isEmpty())
            throw Exception(u"No folder for the system log file"_s);
        // Succeeds when the folder exists and is repeated for each entry, so a folder deleted in
        // the meantime is created again.
        if (!QDir().mkpath(folder))
            throw Exception(u"Cannot create the folder %1"_s.arg(folder));
        TExpandVariablesContext context;
        // The entry's own time, not the moment of writing: an entry from 23:59:59 written after
        // midnight still goes into the file of its day.
        context.CurrentTime = iEntry.Timestamp;
        const QString name = QDir(folder).filePath(ExpandVarsWithContext(instance, context, format));
        // Opened and closed for each entry, so the file may be moved away between two of them and
        // the name can change with the date.
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            throw Exception(u"Cannot open %1: %2"_s.arg(name, file.errorString()));
        const QString line = FormatDateTimeEx(u"yyyy-mm-dd hh:nn:ss"_s, false, iEntry.Timestamp) + u'\t'
            + TEnum<TLogCategory>::ToCaption(iEntry.LogLevel) + u'\t' + iEntry.LogMessage + u"\r\n"_s;
        // The code page older readers of these files expect; a line it cannot hold goes as UTF-8
        // rather than losing its characters.
        bool lossless = true;
        QByteArray bytes = EncodeWindows1252(line, &lossless);
        // Decided line by line, so one file can hold lines in both encodings.
        if (!lossless)
            bytes = line.toUtf8();
        // write may only fill the file's buffer; a full disk can show up as late as flush, so both
        // results count.
        if (file.write(bytes) != bytes.size() || !file.flush())
            throw Exception(u"Cannot write %1: %2"_s.arg(name, file.errorString()));
    };
}

// ---------------------------------------------------------------------------------------------
// TEventLogSystemLogInterface

void TEventLogSystemLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("EventLog").Description("System Journal");
}

TEventLogSystemLogInterface::TEventLogSystemLogInterface(IInstanceData* iInstance)
    : TBaseSystemLogInterface(iInstance)
{
}

TBaseSystemLogInterface::TEntryWriter TEventLogSystemLogInterface::MakeWriter()
{
    // Read once on switching on; a path set later applies from the next time.
    const QString socketPath = JournalSocketPath();
    return [socketPath](const TSystemLogEntry& iEntry) { SendDatagram(socketPath, JournalDatagram(iEntry)); };
}

// ---------------------------------------------------------------------------------------------
// TEmailSystemLogInterface

void TEmailSystemLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("Email").Description("E-Mail").Add(PersistentFields<TEmailSystemLogInterface>());
}

void TEmailSystemLogInterface::DeclareFields(TFieldDecl<TEmailSystemLogInterface>& f)
{
    using C = TEmailSystemLogInterface;
    f.String(&C::fRecipient, "Recipient", "").Change(ctSettings | CHANGE_RESTART);
    f.String(&C::fSubject, "Subject", "").Change(ctSettings | CHANGE_RESTART);
    f.String(&C::fBody, "Body", "$LEVEL $TIME $MESSAGE").Change(ctSettings | CHANGE_RESTART);
}

TEmailSystemLogInterface::TEmailSystemLogInterface(IInstanceData* iInstance) : TBaseSystemLogInterface(iInstance) {}

// The writer holds copies of the three texts and the plain instance pointer, so the instance must
// outlive the worker that DoTurnOff ends.
TBaseSystemLogInterface::TEntryWriter TEmailSystemLogInterface::MakeWriter()
{
    IInstanceData* instance = Instance();
    const QString recipient = fRecipient;
    const QString subject = fSubject;
    const QString body = fBody;
    return [instance, recipient, subject, body](const TSystemLogEntry& iEntry) {
        // The mail module sends on the calling thread, here the worker, so a slow server delays
        // the entries of this output and not the code that logs. Each entry that passes the filter
        // becomes a mail of its own.
        SendConfiguredEmail(instance, recipient, FormatSystemLogEntry(subject, iEntry),
                            FormatSystemLogEntry(body, iEntry));
    };
}

// ---------------------------------------------------------------------------------------------

void RegisterSystemLogOutputClasses(IFactory* iFactory)
{
    // A further output class needs its ClassInfo in this list to be registered for
    // ISystemLogInterface.
    for (const TClassInfo* info : {&TFileSystemLogInterface::ClassInfo(), &TEventLogSystemLogInterface::ClassInfo(),
                                   &TEmailSystemLogInterface::ClassInfo()})
        iFactory->RegisterClass(IID_ISystemLogInterface, CreateAdapter(*info).get(), 0);
}
