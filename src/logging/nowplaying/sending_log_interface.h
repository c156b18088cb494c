#pragma once
// The base of the now-playing outputs that reach a file, a database or a server. The output's
// texts are expanded on the "Logging" dispatcher while the event is fresh (the items that follow
// are those of that moment); the writing or sending then runs on an ordered worker of the
// output's own, so a slow or hanging server holds up only its own output, and two events of one
// output always arrive in the order they happened.
//
// A failure is written to the system log (addresses and connection strings without their
// credentials) and the worker goes on with the next event.
#include "playlist/outputs/base_log_interface.h"

#include <QtCore/QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

template <class T>
class TAsyncQueue;
class TIdHTTPEx;

// One piece of work of an output's worker. Stopping turns true when the output goes; long
// requests pass it to the HTTP client as their abort check.
struct TLogSendJob {
    // The failure's log line: a format with two "%s", the target and the error text.
    QString FailureFormat;
    // What the job reaches (URL, file, connection string); redacted before it is logged.
    QString Target;
    std::function<void(const std::shared_ptr<std::atomic<bool>>& iStopping)> Run;
};

// The target with its credentials hidden: RedactURL for addresses, RedactConnectionString for
// the rest.
QString RedactLogTarget(const QString& iTarget);

// A percent-encoded query value with "=" encoded too (the 8-bit encoding leaves it), so a title
// holding one cannot be read as the start of another parameter.
QString EncodeQueryValue(const QString& iEncoded);

class TSendingLogInterface : public TBaseLogInterface {
    SENDALON_CLASS(TSendingLogInterface, TBaseLogInterface)
public:
    explicit TSendingLogInterface(IInstanceData* iInstance);

protected:
    ~TSendingLogInterface() override;

    // The texts of the event; queue the work with Send. Raises for a template that cannot be
    // used: the event is then logged as failed and dropped.
    virtual void PrepareSend(const TInternalLoggingEvent& iEvent) = 0;
    void DoLog(const TInternalLoggingEvent& iEvent) final;

    // Queues iJob behind the jobs before it.
    void Send(TLogSendJob iJob);
    // Queues one request to iURL: iRun gets a client with the program's user agent, the
    // instance's read time-out ("HTTPTimeout") and the output's end as its abort check. A failure
    // is logged as "HTTP call to <URL> failed: <error>".
    void SendHTTP(const QString& iURL, std::function<void(TIdHTTPEx& ioClient)> iRun);
    // A failure of this output in the system log, as an error.
    void ReportFailure(const QString& iFormat, const QString& iTarget, const QString& iMessage);

private:
    std::mutex fQueueLock;
    std::unique_ptr<TAsyncQueue<TLogSendJob>> fQueue;
    std::shared_ptr<std::atomic<bool>> fStopping = std::make_shared<std::atomic<bool>>(false);
};
