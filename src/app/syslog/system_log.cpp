#include "app/syslog/system_log.h"

#include "app/instance/instance.h"  // TSystemLogConfig
#include "app/syslog/log_interface_list.h"
#include "classes/threads/async_queue.h"
#include "classes/system/debug_output.h"
#include "classes/json/document_tree.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/json/json_writer.h"
#include "classes/threads/simple_thread.h"
#include "classes/texts/time_text.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

const QString CONFIG_PART = u"systemlog"_s;
const QString CONFIG_SECTION = u"SystemLog"_s;

TDateTime LocalNow()
{
    return QDateTimeToDateTime(QDateTime::currentDateTime());
}

// A store that lacks a kind of value reads as if the key were missing: the log must come up
// whatever the configuration offers.
template <class T, class F>
T ReadOr(F&& iRead, T iDefault)
{
    try {
        return iRead();
    } catch (const EConfigurationError&) {
        return iDefault;
    }
}

TSystemLogSettings ReadSettings(IConfiguration* iConfig)
{
    TSystemLogSettings result;
    if (!iConfig)
        return result;
    const TSystemLogSettings defaults;
    result.EntryLimit = ReadOr([&] { return iConfig->ReadInteger(CONFIG_PART, CONFIG_SECTION, u"Limit"_s, defaults.EntryLimit); },
                               defaults.EntryLimit);
    result.FileLogEnabled = iConfig->ReadOnOff(CONFIG_PART, CONFIG_SECTION, u"FileLogEnabled"_s, defaults.FileLogEnabled);
    result.FileLogFolder =
        ReadOr([&] { return iConfig->ReadString(CONFIG_PART, CONFIG_SECTION, u"FileLogFolder"_s, QString()); }, QString());
    const QString fileCategories =
        ReadOr([&] { return iConfig->ReadString(CONFIG_PART, CONFIG_SECTION, u"FileLogCategories"_s, QString()); },
               QString());
    result.FileLogCategories = TEnumSet<TLogCategories>::FromString(fileCategories, defaults.FileLogCategories, true);
    const QString debugCategories =
        ReadOr([&] { return iConfig->ReadString(CONFIG_PART, CONFIG_SECTION, u"DebugLogCategories"_s, QString()); },
               QString());
    result.DebugLogCategories =
        TEnumSet<TDebugLogCategories>::FromString(debugCategories, defaults.DebugLogCategories, true);
    return result;
}

// Entries handed to the file and the outputs between two looks at whether the worker must
// stop: small enough that a shutdown never waits long for a round in progress.
constexpr std::size_t PERSIST_CHUNK = 256;

QByteArray FileLine(const TSystemLogEntry& iEntry)
{
    Ref<IPersistentObject> json = SystemLogEntryToJSON(iEntry);
    return PersistentStorageToJSONUtf8(*json, false) + "\r\n";
}

// Appends the lines to the file, opened and closed for this write only so that other programs
// may read, move or delete it at any time. A failure loses these lines only; the next round
// tries again.
void AppendToFile(const QString& iFolder, const QString& iFileName, const QByteArray& iLines)
{
    if (iLines.isEmpty())
        return;
    if (!QDir().mkpath(iFolder)) {
        DebugOutput(u"SystemLog: could not create the folder %1"_s.arg(iFolder));
        return;
    }
    QFile file(iFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        DebugOutput(u"SystemLog: could not open %1: %2"_s.arg(iFileName, file.errorString()));
        return;
    }
    if (file.write(iLines) != iLines.size())
        DebugOutput(u"SystemLog: could not write to %1: %2"_s.arg(iFileName, file.errorString()));
    file.close();
}

}  // namespace


// Wakes the worker. The entries themselves wait in TPrivate::Pending, so one round of the
// worker takes everything logged since the last and opens each day's file once per round.
struct TPersistRequest {};

struct TSystemLog::TPrivate {
    bool PersistencyEnabled = false;
    QString EffectivePrefix;
    QString DefaultLogFolder;
    TSystemLogClock Clock;

    // The entries and their numbers, under EntriesLock only.
    std::mutex EntriesLock;
    std::deque<TSystemLogEntry> Entries;
    std::int64_t FirstSeqNo = -1;
    std::int64_t LastSeqNo = -1;
    std::int32_t EntryLimit = 10000;  // copy of the settings' limit, read inside EntriesLock
    // Entries for the worker, filled inside EntriesLock: the file gets its lines in the order
    // of their numbers.
    std::deque<TSystemLogEntry> Pending;
    // How many entries went to Pending (inside EntriesLock) and how many of them the worker has
    // been through (inside PersistedLock), for Flush.
    std::uint64_t Queued = 0;
    std::mutex PersistedLock;
    std::condition_variable PersistedChanged;
    std::uint64_t Persisted = 0;

    TSystemLogSettings Settings;  // under the object's lock

    std::mutex EffectiveSettingsLock;
    TSystemLogSettings EffectiveSettings;

    Ref<ISystemLogInterfaceList> LogInterfaces;  // walked under the object's lock, which it shares

    std::unique_ptr<TAsyncQueue<TPersistRequest>> PersistentQueue;
    std::atomic<std::uint32_t> DrainTimeout{DRAIN_TIMEOUT};
    // Entries of a round the worker gave up because it was told to stop. Worker only; read
    // after the worker has ended.
    std::size_t Abandoned = 0;
};

TSystemLog::TSystemLog(IInstanceData* iInstance, const TSystemLogConfig& iConfig, const QString& iRootFolder,
                       TSystemLogClock iClock)
    : TUpdateObject(iInstance), d(std::make_unique<TPrivate>())
{
    d->PersistencyEnabled = iConfig.PersistencyEnabled;
    d->Clock = iClock ? std::move(iClock) : TSystemLogClock(LocalNow);
    d->DefaultLogFolder = IncludeTrailingDelimiterOrEmpty(iRootFolder) + u"Log"_s;
    if (!iConfig.PersistencyPrefix.isEmpty())
        d->EffectivePrefix = iConfig.PersistencyPrefix + u'-';

    d->Settings = ReadSettings(iInstance ? iInstance->GetConfig() : nullptr);
    d->EffectiveSettings = d->Settings;
    d->EntryLimit = d->Settings.EntryLimit;

    d->LogInterfaces = Create<TSystemLogInterfaceList>(iInstance);
    d->LogInterfaces->SetSharedLock(ObjectMutex());

    if (d->PersistencyEnabled) {
        d->LogInterfaces->SetActive(true);
        d->PersistentQueue = std::make_unique<TAsyncQueue<TPersistRequest>>(true, u"SystemLog PersistentQueue"_s);
        d->PersistentQueue->SetOnProcessItem(
            [this](TAsyncQueue<TPersistRequest>*, const TPersistRequest&, bool&) { PersistPending(); });
        d->PersistentQueue->Start();
    }
}

TSystemLog::~TSystemLog()
{
    if (!d->PersistentQueue)
        return;
    // The queue goes first and drains while everything its worker touches still exists: a
    // line logged just before shutdown is often the one that explains it. The wait is bounded
    // so that a hung disk or output cannot hold up the shutdown; what stayed unwritten is
    // counted and said, in the file itself when the file can still take a line.
    std::unique_ptr<TAsyncQueue<TPersistRequest>> queue;
    {
        // From here on only the worker itself (an output that logs) still reaches the queue.
        std::lock_guard lock(d->EntriesLock);
        queue = std::move(d->PersistentQueue);
    }
    queue->SetDrainTimeout(d->DrainTimeout.load());
    queue.reset();
    std::size_t unwritten = d->Abandoned;
    {
        std::lock_guard lock(d->EntriesLock);
        unwritten += d->Pending.size();
        d->Pending.clear();
    }
    if (unwritten > 0)
        ReportUnwritten(unwritten);
}

void TSystemLog::SetDrainTimeout(std::uint32_t iTimeout)
{
    d->DrainTimeout.store(iTimeout);
}

void TSystemLog::ReportUnwritten(std::size_t iCount)
{
    TSystemLogEntry entry;
    {
        std::lock_guard lock(d->EntriesLock);
        entry.SeqNo = ++d->LastSeqNo;
    }
    entry.Timestamp = d->Clock();
    entry.LogLevel = lcError;
    entry.LogMessage = u"System log: %1 entries could not be written within %2 ms at shutdown"_s.arg(iCount).arg(
        d->DrainTimeout.load());
    DebugOutput(entry.LogMessage);
    TSystemLogSettings settings;
    {
        std::lock_guard lock(d->EffectiveSettingsLock);
        settings = d->EffectiveSettings;
    }
    if (!settings.FileLogEnabled || !settings.FileLogCategories.Contains(entry.LogLevel))
        return;
    const QString folder = settings.FileLogFolder.isEmpty() ? d->DefaultLogFolder : settings.FileLogFolder;
    try {
        AppendToFile(folder, DailyFileName(folder, entry.Timestamp), FileLine(entry));
    } catch (...) {
        DebugOutput(u"SystemLog: the shutdown report was not written: %1"_s.arg(CurrentExceptionText()));
    }
}

void TSystemLog::Log(TLogCategory iCategory, const QString& iMessage, IPersistentObject* iData, bool iLocalOnly)
{
    TSystemLogEntry entry;
    TAsyncQueue<TPersistRequest>* wake = nullptr;
    {
        std::lock_guard lock(d->EntriesLock);
        entry.SeqNo = ++d->LastSeqNo;
        entry.Timestamp = d->Clock();
        entry.LogLevel = iCategory;
        entry.LogMessage = iMessage;
        entry.Data = Ref<IPersistentObject>(iData);
        if (d->Entries.empty())
            d->FirstSeqNo = entry.SeqNo;
        d->Entries.push_back(entry);
        const std::size_t limit = std::size_t(std::max<std::int32_t>(d->EntryLimit, 0));
        while (d->Entries.size() > limit) {
            d->Entries.pop_front();
            ++d->FirstSeqNo;
        }
        if (d->PersistentQueue && !iLocalOnly) {
            if (d->Pending.empty())
                wake = d->PersistentQueue.get();
            d->Pending.push_back(entry);
            ++d->Queued;
        }
    }
    NotifyObservers<TSystemLogEntry>(MSG_SYSTEMLOG_LOG, entry);
    // A list that was not empty already has a round of the worker coming for it.
    if (wake)
        wake->Enqueue(TPersistRequest{});
}

void TSystemLog::LogFormatted(TLogCategory iCategory, IPersistentObject* iData, bool iLocalOnly, const char* iFormat,
                              va_list iArgs)
{
    Log(iCategory, QString::vasprintf(iFormat ? iFormat : "", iArgs), iData, iLocalOnly);
}

void TSystemLog::LogFmt(TLogCategory iCategory, IPersistentObject* iData, bool iLocalOnly, const char* iFormat, ...)
{
    va_list args;
    va_start(args, iFormat);
    LogFormatted(iCategory, iData, iLocalOnly, iFormat, args);
    va_end(args);
}

void TSystemLog::DebugLog(TDebugLogCategory iCategory, const QString& iMessage, IPersistentObject* iData,
                          bool iLocalOnly)
{
    bool selected = false;
    {
        std::lock_guard lock(d->EffectiveSettingsLock);
        selected = d->EffectiveSettings.DebugLogCategories.Contains(iCategory);
    }
    if (selected)
        Log(lcDebug, iMessage, iData, iLocalOnly);
}

void TSystemLog::DebugLogFmt(TDebugLogCategory iCategory, IPersistentObject* iData, bool iLocalOnly,
                             const char* iFormat, ...)
{
    bool selected = false;
    {
        std::lock_guard lock(d->EffectiveSettingsLock);
        selected = d->EffectiveSettings.DebugLogCategories.Contains(iCategory);
    }
    if (!selected)
        return;
    va_list args;
    va_start(args, iFormat);
    LogFormatted(lcDebug, iData, iLocalOnly, iFormat, args);
    va_end(args);
}

TSystemLogSettings TSystemLog::GetSettings()
{
    return ReadField(d->Settings);
}

void TSystemLog::SetSettings(const TSystemLogSettings& iSettings)
{
    WriteField(d->Settings, iSettings, ctSettings);
    {
        std::lock_guard lock(d->EffectiveSettingsLock);
        d->EffectiveSettings = iSettings;
    }
    std::lock_guard lock(d->EntriesLock);
    d->EntryLimit = iSettings.EntryLimit;
}

Ref<ISystemLogInterfaceList> TSystemLog::GetLogInterfaces()
{
    return d->LogInterfaces;  // fixed from construction on
}

QString TSystemLog::GetDefaultFileLogFolder()
{
    return d->DefaultLogFolder;
}

QString TSystemLog::GetEffectiveFileLogFolder()
{
    const QString folder = ReadField(d->Settings.FileLogFolder);
    return folder.isEmpty() ? d->DefaultLogFolder : folder;
}

TSystemLogEntryArray TSystemLog::GetEntries(std::int64_t iStartSeq)
{
    std::lock_guard lock(d->EntriesLock);
    if (d->Entries.empty())
        return {};
    std::int64_t offset = iStartSeq == 0 ? 0 : iStartSeq - d->Entries.front().SeqNo;
    offset = std::clamp<std::int64_t>(offset, 0, std::int64_t(d->Entries.size()));
    return TSystemLogEntryArray(d->Entries.begin() + offset, d->Entries.end());
}

std::int64_t TSystemLog::GetFirstSeqNo()
{
    std::lock_guard lock(d->EntriesLock);
    return d->FirstSeqNo;
}

std::int64_t TSystemLog::GetLastSeqNo()
{
    std::lock_guard lock(d->EntriesLock);
    return d->LastSeqNo;
}

QString TSystemLog::DailyFileName(const QString& iFolder, TDateTime iTimestamp) const
{
    TDateTimeParts parts;
    TryDecodeDateTime(iTimestamp, parts);
    return DayFileName(iFolder, parts);
}

QString TSystemLog::DayFileName(const QString& iFolder, const TDateTimeParts& iDay) const
{
    return IncludeTrailingDelimiterOrEmpty(iFolder) + d->EffectivePrefix
        + QString::asprintf("%04d-%02d-%02d", iDay.Year, iDay.Month, iDay.Day) + u".log"_s;
}

void TSystemLog::PersistPending()
{
    std::deque<TSystemLogEntry> batch;
    {
        std::lock_guard lock(d->EntriesLock);
        batch.swap(d->Pending);
    }
    std::size_t done = 0;
    try {
        TSystemLogSettings settings;
        {
            std::lock_guard lock(d->EffectiveSettingsLock);
            settings = d->EffectiveSettings;
        }
        while (done < batch.size() && !TSimpleThread::CurrentTerminated()) {
            const std::size_t end = std::min(done + PERSIST_CHUNK, batch.size());
            WriteToFiles(batch, done, end, settings);
            HandToOutputs(batch, done, end);
            done = end;
        }
    } catch (...) {
        DebugOutput(u"SystemLog: entries not persisted: %1"_s.arg(CurrentExceptionText()));
        done = batch.size();  // tried: one bad round must not hold up the next
    }
    d->Abandoned += batch.size() - done;
    {
        std::lock_guard lock(d->PersistedLock);
        d->Persisted += batch.size();
    }
    d->PersistedChanged.notify_all();
}

bool TSystemLog::Flush(std::uint32_t iTimeoutMs)
{
    std::uint64_t target = 0;
    {
        std::lock_guard lock(d->EntriesLock);
        if (!d->PersistentQueue)
            return true;
        target = d->Queued;
    }
    std::unique_lock lock(d->PersistedLock);
    return d->PersistedChanged.wait_for(lock, std::chrono::milliseconds(iTimeoutMs),
                                        [&] { return d->Persisted >= target; });
}

void TSystemLog::WriteToFiles(const std::deque<TSystemLogEntry>& iEntries, std::size_t iBegin, std::size_t iEnd,
                              const TSystemLogSettings& iSettings)
{
    if (!iSettings.FileLogEnabled)
        return;
    const QString folder = iSettings.FileLogFolder.isEmpty() ? d->DefaultLogFolder : iSettings.FileLogFolder;
    // Consecutive entries of one day go out in one write; an entry of another day (around
    // midnight) starts the next.
    QString fileName;
    TDateTimeParts fileDay;
    fileDay.Year = -1;
    QByteArray lines;
    for (std::size_t i = iBegin; i < iEnd; ++i) {
        const TSystemLogEntry& entry = iEntries[i];
        if (!iSettings.FileLogCategories.Contains(entry.LogLevel))
            continue;
        TDateTimeParts day;
        TryDecodeDateTime(entry.Timestamp, day);
        if (day.Year != fileDay.Year || day.Month != fileDay.Month || day.Day != fileDay.Day) {
            AppendToFile(folder, fileName, lines);
            lines.clear();
            fileName = DayFileName(folder, day);
            fileDay = day;
        }
        try {
            lines += FileLine(entry);
        } catch (...) {
            DebugOutput(u"SystemLog: entry %1 not written: %2"_s.arg(entry.SeqNo).arg(CurrentExceptionText()));
        }
    }
    AppendToFile(folder, fileName, lines);
}

void TSystemLog::HandToOutputs(const std::deque<TSystemLogEntry>& iEntries, std::size_t iBegin, std::size_t iEnd)
{
    // The list shares this lock: no output comes or goes during the walk.
    TReadScope<TSystemLog> read(*this);
    const int count = d->LogInterfaces->GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<ISystemLogInterface> output;
        try {
            output = d->LogInterfaces->GetSystemLogInterface(i);
            if (!output->GetEnabled())
                continue;
        } catch (...) {
            DebugOutput(u"SystemLog: output %1 failed: %2"_s.arg(i).arg(CurrentExceptionText()));
            continue;
        }
        for (std::size_t e = iBegin; e < iEnd; ++e) {
            try {
                output->Log(iEntries[e]);
            } catch (...) {
                DebugOutput(u"SystemLog: output %1 failed: %2"_s.arg(i).arg(CurrentExceptionText()));
            }
        }
    }
}
