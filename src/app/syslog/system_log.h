#pragma once
// The instance's journal: every part of the system reports what it does as a short text with a
// category. The log numbers each entry, keeps the newest ones in memory for viewers and
// scripts, announces each entry to its observers, and in the run modes that persist their log
// hands each entry to a worker that appends it to a daily file and passes it to the outputs.
//
// Logging never waits on the disk: callers only take a short in-memory lock. The worker takes
// everything logged since its last round at once, so a burst costs one file open per day's
// file and round, not one per line.
#include "app/syslog/log_interfaces.h"
#include "classes/files/command_text.h"  // TSystemLogEntry
#include "classes/enums/enum_types.h"    // TLogCategories, TDebugLogCategories
#include "classes/model/instance_data.h"  // ISystemLog
#include "classes/model/update_object.h"

#include <QtCore/QString>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

struct TDateTimeParts;
struct TSystemLogConfig;
class IPersistentObject;

using TSystemLogEntryArray = std::vector<TSystemLogEntry>;

struct TSystemLogSettings {
    std::int32_t EntryLimit = 10000;  // how many entries the memory list keeps; below 0 acts as 0
    bool FileLogEnabled = true;
    QString FileLogFolder;  // empty: the default folder
    TLogCategories FileLogCategories{lcInfo, lcError, lcWarning, lcStatus, lcPlaylist};
    TDebugLogCategories DebugLogCategories{dlcAutomation, dlcWASAPI, dlcAircheck, dlcOther};

    friend bool operator==(const TSystemLogSettings&, const TSystemLogSettings&) = default;
};

class ISystemLogEx : public virtual ISystemLog, public virtual IUpdateObject {
public:
    // printf-like directives; the formatted text is logged as Log would.
    virtual void LogFmt(TLogCategory iCategory, IPersistentObject* iData, bool iLocalOnly, const char* iFormat, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    // Logged as lcDebug when iCategory is among the selected debug categories; otherwise
    // nothing happens and no number is used.
    virtual void DebugLog(TDebugLogCategory iCategory, const QString& iMessage, IPersistentObject* iData = nullptr,
                          bool iLocalOnly = false) = 0;
    virtual void DebugLogFmt(TDebugLogCategory iCategory, IPersistentObject* iData, bool iLocalOnly,
                             const char* iFormat, ...) __attribute__((format(printf, 5, 6))) = 0;
    virtual TSystemLogSettings GetSettings() = 0;
    // Applies to the next entries; the memory list is trimmed at the next entry. Nothing is
    // written to the configuration.
    virtual void SetSettings(const TSystemLogSettings& iSettings) = 0;
    // The configured outputs: made with the log, sharing its lock, switched on in the
    // persisting run modes. The instance loads them from the configuration.
    virtual Ref<ISystemLogInterfaceList> GetLogInterfaces() = 0;
    virtual QString GetDefaultFileLogFolder() = 0;
    virtual QString GetEffectiveFileLogFolder() = 0;
    // Copies of the entries in memory from number iStartSeq on; 0 gives all of them.
    virtual TSystemLogEntryArray GetEntries(std::int64_t iStartSeq) = 0;
    // -1 before the first entry.
    virtual std::int64_t GetFirstSeqNo() = 0;
    virtual std::int64_t GetLastSeqNo() = 0;
};

// The local wall-clock time of the machine in days; replaceable so that day changes can be
// tested without waiting for midnight.
using TSystemLogClock = std::function<TDateTime()>;

class TSystemLog : public TUpdateObject, public virtual ISystemLogEx {
    SENDALON_CLASS(TSystemLog, TUpdateObject)
public:
    static constexpr std::uint32_t ctSettings = 0x1;
    // How long destruction waits for the worker to write the entries still queued.
    static constexpr std::uint32_t DRAIN_TIMEOUT = 2000;

    static void DeclareClass(TClassDecl& c) { c.ID("SystemLog").Description("System log"); }

    // iRootFolder: the instance's root folder; the default log folder is "Log" inside it. The
    // settings are read from part "systemlog", section "SystemLog" of the instance's
    // configuration.
    TSystemLog(IInstanceData* iInstance, const TSystemLogConfig& iConfig, const QString& iRootFolder,
               TSystemLogClock iClock = {});

    // ISystemLog
    void Log(TLogCategory iCategory, const QString& iMessage, IPersistentObject* iData = nullptr,
             bool iLocalOnly = false) override;
    // ISystemLogEx
    void LogFmt(TLogCategory iCategory, IPersistentObject* iData, bool iLocalOnly, const char* iFormat, ...) override
        __attribute__((format(printf, 5, 6)));
    void DebugLog(TDebugLogCategory iCategory, const QString& iMessage, IPersistentObject* iData = nullptr,
                  bool iLocalOnly = false) override;
    void DebugLogFmt(TDebugLogCategory iCategory, IPersistentObject* iData, bool iLocalOnly, const char* iFormat,
                     ...) override __attribute__((format(printf, 5, 6)));
    TSystemLogSettings GetSettings() override;
    void SetSettings(const TSystemLogSettings& iSettings) override;
    Ref<ISystemLogInterfaceList> GetLogInterfaces() override;
    QString GetDefaultFileLogFolder() override;
    QString GetEffectiveFileLogFolder() override;
    TSystemLogEntryArray GetEntries(std::int64_t iStartSeq) override;
    std::int64_t GetFirstSeqNo() override;
    std::int64_t GetLastSeqNo() override;

    // How long destruction waits for the worker, in milliseconds (DRAIN_TIMEOUT unless set).
    // Any thread.
    void SetDrainTimeout(std::uint32_t iTimeout);

    // Waits at most iTimeoutMs for the worker to have written every entry logged before the call
    // (a process about to end at once, without the log's orderly end, keeps what it said last).
    // True when nothing logged before is left; also true when the log writes no files.
    bool Flush(std::uint32_t iTimeoutMs);

    // The file an entry with time stamp iTimestamp goes to, in folder iFolder.
    QString DailyFileName(const QString& iFolder, TDateTime iTimestamp) const;

protected:
    // Writes the entries still waiting, for up to the drain timeout, before anything goes
    // away. Entries still unwritten then are counted and reported: to the debug output, and
    // as an error line in the day's file when errors go to the file.
    ~TSystemLog() override;

private:
    struct TPrivate;
    // The worker's round: everything logged since the last round, to the files and outputs.
    void PersistPending();
    void WriteToFiles(const std::deque<TSystemLogEntry>& iEntries, std::size_t iBegin, std::size_t iEnd,
                      const TSystemLogSettings& iSettings);
    void HandToOutputs(const std::deque<TSystemLogEntry>& iEntries, std::size_t iBegin, std::size_t iEnd);
    void ReportUnwritten(std::size_t iCount);
    QString DayFileName(const QString& iFolder, const TDateTimeParts& iDay) const;
    void LogFormatted(TLogCategory iCategory, IPersistentObject* iData, bool iLocalOnly, const char* iFormat,
                      va_list iArgs);

    std::unique_ptr<TPrivate> d;
};
