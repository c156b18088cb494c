#pragma once
// A stand-in for the running instance in tests: a capturing system log, an in-memory
// configuration, options, and a message dispatcher the test plugs in. Also a capture of the
// debug output and helpers that wait for work done on other threads.
#include "classes/system/debug_output.h"
#include "classes/model/instance_data.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

struct TTestLogEntry {
    TLogCategory Category;
    QString Message;
    bool LocalOnly;
};

class TTestSystemLog final : public TInterfacedObject, public ISystemLog {
public:
    void Log(TLogCategory iCategory, const QString& iMessage, IPersistentObject* /*iData*/, bool iLocalOnly) override
    {
        std::function<void(const TTestLogEntry&)> onLog;
        const TTestLogEntry entry{iCategory, iMessage, iLocalOnly};
        {
            std::lock_guard lock(fMutex);
            if (fFailing)
                throw std::runtime_error("system log unavailable");
            fEntries.push_back(entry);
            onLog = fOnLog;
        }
        if (onLog)
            onLog(entry);
    }
    // Called on the logging thread for each entry, as a log's observers are.
    void SetOnLog(std::function<void(const TTestLogEntry&)> iOnLog)
    {
        std::lock_guard lock(fMutex);
        fOnLog = std::move(iOnLog);
    }

    std::vector<TTestLogEntry> Entries() const
    {
        std::lock_guard lock(fMutex);
        return fEntries;
    }
    int Count() const
    {
        std::lock_guard lock(fMutex);
        return int(fEntries.size());
    }
    // Makes Log throw, as a log whose storage failed would.
    void SetFailing(bool iFailing)
    {
        std::lock_guard lock(fMutex);
        fFailing = iFailing;
    }

private:
    mutable std::mutex fMutex;
    std::vector<TTestLogEntry> fEntries;
    bool fFailing = false;
    std::function<void(const TTestLogEntry&)> fOnLog;
};

class TTestConfiguration final : public TInterfacedObject, public IConfiguration {
public:
    // Keys compare without regard to case, as in the configuration files.
    void SetOnOff(const QString& iCategory, const QString& iSection, const QString& iKey, bool iValue)
    {
        std::lock_guard lock(fMutex);
        fOnOff.insert(Key(iCategory, iSection, iKey), iValue);
    }

    bool ReadOnOff(const QString& iCategory, const QString& iSection, const QString& iKey, bool iDefault) override
    {
        std::lock_guard lock(fMutex);
        return fOnOff.value(Key(iCategory, iSection, iKey), iDefault);
    }

private:
    static QString Key(const QString& iCategory, const QString& iSection, const QString& iKey)
    {
        return QStringList{iCategory, iSection, iKey}.join(QLatin1Char('\n')).toLower();
    }

    std::mutex fMutex;
    QHash<QString, bool> fOnOff;
};

class TTestInstance final : public TInterfacedObject, public IInstanceData {
public:
    TTestInstance() : fLog(new TTestSystemLog()), fConfig(new TTestConfiguration()) {}

    IMessageDispatcher* GetMessageDispatcher() override { return fDispatcher.load(); }
    ISystemLog* GetSystemLog() override { return fLog.get(); }
    IConfiguration* GetConfig() override { return fConfig.get(); }
    bool HasOption(TGlobalOption iOption) override
    {
        std::lock_guard lock(fMutex);
        return fOptions.count(iOption) != 0;
    }

    // The dispatcher stays the caller's; set it before queues are made.
    void SetMessageDispatcher(IMessageDispatcher* iDispatcher) { fDispatcher.store(iDispatcher); }
    void SetOption(TGlobalOption iOption, bool iOn)
    {
        std::lock_guard lock(fMutex);
        if (iOn)
            fOptions.insert(iOption);
        else
            fOptions.erase(iOption);
    }
    TTestSystemLog& Log() { return *fLog; }
    TTestConfiguration& Config() { return *fConfig; }

private:
    std::atomic<IMessageDispatcher*> fDispatcher{nullptr};
    Ref<TTestSystemLog> fLog;
    Ref<TTestConfiguration> fConfig;
    std::mutex fMutex;
    std::set<TGlobalOption> fOptions;
};

// Collects every debug-output text while it exists.
class TDebugOutputCapture {
public:
    TDebugOutputCapture()
    {
        fPrevious = SetDebugOutputSink([this](const QString& iText) {
            std::lock_guard lock(fMutex);
            fTexts.push_back(iText);
        });
    }
    ~TDebugOutputCapture() { SetDebugOutputSink(std::move(fPrevious)); }

    TDebugOutputCapture(const TDebugOutputCapture&) = delete;
    TDebugOutputCapture& operator=(const TDebugOutputCapture&) = delete;

    QStringList Texts() const
    {
        std::lock_guard lock(fMutex);
        return QStringList(fTexts.begin(), fTexts.end());
    }
    // Whether some text contains iPart.
    bool Contains(const QString& iPart) const
    {
        std::lock_guard lock(fMutex);
        for (const QString& text : fTexts)
            if (text.contains(iPart))
                return true;
        return false;
    }

private:
    mutable std::mutex fMutex;
    std::vector<QString> fTexts;
    TDebugOutputSink fPrevious;
};

// Waits until iDone holds, looking every millisecond; false when iTimeout passed first. The
// limit only stops a broken test from hanging: passing tests never come near it.
inline bool WaitUntil(const std::function<bool()>& iDone, std::chrono::milliseconds iTimeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + iTimeout;
    while (!iDone()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The same on the main thread, running its Qt event loop meanwhile.
inline bool PumpUntil(const std::function<bool()>& iDone, std::chrono::milliseconds iTimeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + iTimeout;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (iDone())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
