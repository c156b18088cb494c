/*
 * Each logging call becomes a numbered, time-stamped entry that goes into a memory list, is
 * announced to the observers and, where entries are persisted, is queued for a worker. Log is the
 * single path to that: the formatting and debug calls end in it, the debug ones only once their
 * category has passed. On the worker's side PersistEntry appends the entry to the file of its day,
 * then offers it to the outputs. The settings exist in several copies under different locks, so
 * SetSettings has to update all of them.
 */
#include "app/system_log.h"

#include "app/instance_data.h"  // TSystemLogConfig
#include "classes/async_queue.h"
#include "classes/debug_output.h"
#include "classes/document_tree.h"
#include "classes/enum_conv.h"
#include "classes/json_writer.h"
#include "classes/time_text.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <algorithm>
#include <deque>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

const QString CONFIG_PART = u"systemlog"_s;
const QString CONFIG_SECTION = u"SystemLog"_s;

// An empty folder stays empty: a lone slash would turn a relative path into one at the file
// system's root. "a" becomes "a/", and "a/" is returned as it is.
QString WithTrailingDelimiter(const QString& iFolder)
{
    if (iFolder.isEmpty() || iFolder.endsWith(u'/'))
        return iFolder;
    return iFolder + u'/';
}

// Local time rather than UTC, so the daily file changes at the machine's own midnight.
TDateTime LocalNow()
{
    return QDateTimeToDateTime(QDateTime::currentDateTime());
}

// A store that lacks a kind of value reads as if the key were missing: the log must come up
// whatever the configuration offers.
template <class T, class F>
T ReadOr(F&& iRead, T iDefault)
{
    // Only EConfigurationError counts as a missing value; other exceptions pass on to the caller.
    try {
        return iRead();
    } catch (const EConfigurationError&) {
        return iDefault;
    }
}

TSystemLogSettings ReadSettings(IConfiguration* iConfig)
{
    TSystemLogSettings result;
    // Without a configuration the log runs on the defaults written in TSystemLogSettings.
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

}  // namespace

// The state behind the log. PersistencyEnabled, EffectivePrefix, DefaultLogFolder and Clock are
// set in the constructor and not changed here afterwards, which is why they are read without
// taking a lock for them.
struct TSystemLog::TPrivate {
    bool PersistencyEnabled = false;
    // Either empty or ending in a dash, so DailyFileName can put it straight in front of the date.
    QString EffectivePrefix;
    QString DefaultLogFolder;
    TSystemLogClock Clock;

    // The entries and their numbers, under EntriesLock only.
    std::mutex EntriesLock;
    std::deque<TSystemLogEntry> Entries;
    std::int64_t FirstSeqNo = -1;
    // Starts at -1 because Log increments before use: the first entry gets number 0.
    std::int64_t LastSeqNo = -1;
    std::int32_t EntryLimit = 10000;  // copy of the settings' limit, read inside EntriesLock

    TSystemLogSettings Settings;  // under the object's lock

    // Guards the copy that DebugLog and the worker read, so neither needs the object's lock to
    // look up a category or folder.
    std::mutex EffectiveSettingsLock;
    TSystemLogSettings EffectiveSettings;

    Ref<ISystemLogInterfaceList> LogInterfaces;  // under the object's lock

    // Stays null when nothing is persisted; Log tests for that before it queues.
    std::unique_ptr<TAsyncQueue<TSystemLogEntry>> PersistentQueue;
};

TSystemLog::TSystemLog(IInstanceData* iInstance, const TSystemLogConfig& iConfig, const QString& iRootFolder,
                       TSystemLogClock iClock)
    : TUpdateObject(iInstance), d(std::make_unique<TPrivate>())
{
    d->PersistencyEnabled = iConfig.PersistencyEnabled;
    d->Clock = iClock ? std::move(iClock) : TSystemLogClock(LocalNow);
    d->DefaultLogFolder = WithTrailingDelimiter(iRootFolder) + u"Log"_s;
    if (!iConfig.PersistencyPrefix.isEmpty())
        d->EffectivePrefix = iConfig.PersistencyPrefix + u'-';

    d->Settings = ReadSettings(iInstance ? iInstance->GetConfig() : nullptr);
    // Both copies must be filled before the worker starts, as its handler reads EffectiveSettings
    // from the first entry on.
    d->EffectiveSettings = d->Settings;
    d->EntryLimit = d->Settings.EntryLimit;

    if (d->PersistencyEnabled) {
        d->PersistentQueue = std::make_unique<TAsyncQueue<TSystemLogEntry>>(true, u"SystemLog PersistentQueue"_s);
        d->PersistentQueue->SetDrainTimeout(DRAIN_TIMEOUT);
        d->PersistentQueue->SetOnProcessItem(
            [this](TAsyncQueue<TSystemLogEntry>*, const TSystemLogEntry& iItem, bool&) { PersistEntry(iItem); });
        // Started last: from here the handler may run on the worker and use everything set up
        // above.
        d->PersistentQueue->Start();
    }
}

TSystemLog::~TSystemLog()
{
    // The queue goes first and drains while everything its handler touches still exists: a
    // line logged just before shutdown is often the one that explains it.
    d->PersistentQueue.reset();
}

void TSystemLog::Log(TLogCategory iCategory, const QString& iMessage, IPersistentObject* iData, bool iLocalOnly)
{
    TSystemLogEntry entry;
    {
        // Number, time stamp and place in the list are settled under one lock, so list order is
        // number order and the time is taken in that order too. The clock runs inside the lock and
        // therefore must not call back into the log.
        std::lock_guard lock(d->EntriesLock);
        entry.SeqNo = ++d->LastSeqNo;
        entry.Timestamp = d->Clock();
        entry.LogLevel = iCategory;
        entry.LogMessage = iMessage;
        entry.Data = Ref<IPersistentObject>(iData);
        if (d->Entries.empty())
            d->FirstSeqNo = entry.SeqNo;
        d->Entries.push_back(entry);
        // The new entry is added first and the oldest are dropped after. With a limit of 3 and
        // entries 0 to 2 in the list, entry 3 pushes out entry 0 and FirstSeqNo becomes 1. With a
        // limit of 0 the new entry itself is dropped at once, which leaves FirstSeqNo one above
        // LastSeqNo. A lowered limit may drop many entries here.
        const std::size_t limit = std::size_t(std::max<std::int32_t>(d->EntryLimit, 0));
        while (d->Entries.size() > limit) {
            d->Entries.pop_front();
            ++d->FirstSeqNo;
        }
    }
    // Called after EntriesLock is released, so an observer can call GetEntries or log something
    // itself without blocking on that lock.
    NotifyObservers<TSystemLogEntry>(MSG_SYSTEMLOG_LOG, entry);
    // A local-only entry reaches the memory list and the observers but neither the files nor the
    // outputs. The entry can be moved because the list holds its own copy.
    if (d->PersistentQueue && !iLocalOnly)
        d->PersistentQueue->Enqueue(std::move(entry));
}

void TSystemLog::LogFormatted(TLogCategory iCategory, IPersistentObject* iData, bool iLocalOnly, const char* iFormat,
                              va_list iArgs)
{
    // A null format is logged as an empty text; the entry still gets its number.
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
    // The answer is carried out of the block so that the settings lock is free again before Log
    // takes EntriesLock.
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
    // Checked before the arguments are formatted, so a category that is switched off costs a
    // lookup and no text.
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

// Updates the three copies one after another, each under its own lock and with no two of these
// locks nested. A thread logging meanwhile may briefly meet the new categories together with the
// old limit.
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
    return ReadField(d->LogInterfaces);
}

void TSystemLog::SetLogInterfaces(Ref<ISystemLogInterfaceList> iValue)
{
    // The list is prepared before it is published below, so the worker does not meet it without
    // the shared lock or, in a persisting run mode, before it is switched on. Null is accepted and
    // leaves the log without outputs.
    if (iValue) {
        Ref<IUpdateObject> shared;
        if (Supports(iValue.get(), shared))
            shared->SetSharedLock(ObjectMutex());
        if (d->PersistencyEnabled)
            iValue->SetActive(true);
    }
    TReadScope<TSystemLog> read(*this);  // the lock the worker walks the list under
    d->LogInterfaces = std::move(iValue);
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
    // Numbers in the list have no gaps, so the distance from the front's number is the position.
    // With 5 at the front, a start of 7 skips two entries; a start of 3 gives -2, which is clamped
    // to 0 and returns all; a start past the newest returns none.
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
    // The day comes from the entry's own time stamp, not from the time of writing: an entry logged
    // just before midnight and written after it still goes to the old day's file. Zero padding
    // makes the names sort by day.
    TDateTimeParts parts;
    TryDecodeDateTime(iTimestamp, parts);
    return WithTrailingDelimiter(iFolder) + d->EffectivePrefix
        + QString::asprintf("%04d-%02d-%02d", parts.Year, parts.Month, parts.Day) + u".log"_s;
}

// Runs on the worker for one queued entry. The outer catch keeps exceptions from reaching the
// queue, so one bad entry does not stop the following ones.
void TSystemLog::PersistEntry(const TSystemLogEntry& iEntry)
{
    try {
        // Works on a copy so that the lock is not held during disk access, where it would hold up
        // DebugLog and SetSettings.
        TSystemLogSettings settings;
        {
            std::lock_guard lock(d->EffectiveSettingsLock);
            settings = d->EffectiveSettings;
        }
        // These two settings filter the file only; the outputs below get the entry either way.
        if (settings.FileLogEnabled && settings.FileLogCategories.Contains(iEntry.LogLevel)) {
            const QString folder = settings.FileLogFolder.isEmpty() ? d->DefaultLogFolder : settings.FileLogFolder;
            // Opened and closed per entry so that other programs may read, move or delete the
            // file at any time. A failure loses this line only; the next entry tries again.
            if (QDir().mkpath(folder)) {
                Ref<IPersistentObject> json = SystemLogEntryToJSON(iEntry);
                const QByteArray line = PersistentStorageToJSON(*json, false, true).toLatin1() + "\r\n";
                QFile file(DailyFileName(folder, iEntry.Timestamp));
                if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
                    if (file.write(line) != line.size())
                        DebugOutput(u"SystemLog: could not write to %1: %2"_s.arg(file.fileName(), file.errorString()));
                    file.close();
                }
            }
        }

        // Held for the whole walk so the list cannot be exchanged between GetCount and the last
        // GetItem.
        TReadScope<TSystemLog> read(*this);
        if (d->LogInterfaces) {
            const int count = d->LogInterfaces->GetCount();
            for (int i = 0; i < count; ++i) {
                // Caught per output, so a failing one does not keep the entry from those after it.
                try {
                    Ref<ISystemLogInterface> output = d->LogInterfaces->GetItem(i);
                    if (output && output->GetEnabled())
                        output->Log(iEntry);
                } catch (...) {
                    DebugOutput(u"SystemLog: output %1 failed: %2"_s.arg(i).arg(CurrentExceptionText()));
                }
            }
        }
    } catch (...) {
        DebugOutput(u"SystemLog: entry %1 not persisted: %2"_s.arg(iEntry.SeqNo).arg(CurrentExceptionText()));
    }
}
