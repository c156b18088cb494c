/*
 * Carries the sending machinery shared by the now-playing outputs. DoLog calls the subclass's
 * PrepareSend, which wraps its work in a job and passes it to Send or SendHTTP; a queue created on
 * the first job then runs it on a worker. Failures during preparation are reported by DoLog,
 * failures during the job by the queue's handler, both with addresses redacted. The shared
 * fStopping flag links the destructor with jobs still waiting or running.
 */
#include "logging/nowplaying/sending_log_interface.h"

#include "app/http/http_client.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"  // TranslateText, FormatPercentS
#include "classes/model/instance_data.h"
#include "classes/threads/async_queue.h"
#include "sql/core/sql_base.h"  // RedactConnectionString

#include <QtCore/QRegularExpression>

#include <chrono>
#include <thread>

QString RedactLogTarget(const QString& iTarget)
{
    if (iTarget.contains(u"://"))
        return RedactURL(iTarget);
    // Only a text with a password pair is a connection string; file names and messages stay.
    static const QRegularExpression PASSWORD_PAIR(QStringLiteral("(^|;)\\s*(password|pwd)\\s*="),
                                                  QRegularExpression::CaseInsensitiveOption);
    // The pair must start the text or follow a semicolon: "Server=a;Pwd=x" matches, "my password =
    // x" does not.
    if (PASSWORD_PAIR.match(iTarget).hasMatch())
        return RedactConnectionString(iTarget);
    return iTarget;
}

// Expects text that is already percent-encoded and touches nothing but "=": "a=b" becomes "a%3Db".
QString EncodeQueryValue(const QString& iEncoded) { return QString(iEncoded).replace(u'=', QStringLiteral("%3D")); }

TSendingLogInterface::TSendingLogInterface(IInstanceData* iInstance) : TBaseLogInterface(iInstance) { }

TSendingLogInterface::~TSendingLogInterface()
{
    std::unique_ptr<TAsyncQueue<TLogSendJob>> queue;
    {
        // The queue is moved out under the lock and destroyed after it is released, so the wait
        // for the worker does not hold fQueueLock.
        std::lock_guard lock(fQueueLock);
        queue = std::move(fQueue);
    }
    if (!queue)
        return;
    // What is queued gets its short chance to go (the queue's drain time); a request still
    // running after that is asked to end rather than holding up the station's shutdown.
    std::thread stopper([stopping = fStopping] {
        std::this_thread::sleep_for(std::chrono::milliseconds(TAsyncQueue<TLogSendJob>::DEFAULT_DRAIN_TIMEOUT));
        stopping->store(true);
    });
    stopper.detach();
    // Must come before the flag is set below: the handler skips jobs once it is true, so setting
    // it first would discard what is still queued.
    queue.reset();
    fStopping->store(true);
}

void TSendingLogInterface::DoLog(const TInternalLoggingEvent& iEvent)
{
    // Keeps a failing template or address from reaching the dispatcher that delivers events; the
    // event is logged as failed and dropped.
    try {
        PrepareSend(iEvent);
    } catch (const Exception& e) {
        ReportFailure(QStringLiteral("%s: %s"), DoGetCaption(), e.Message());
    } catch (const std::exception& e) {
        ReportFailure(QStringLiteral("%s: %s"), DoGetCaption(), QString::fromUtf8(e.what()));
    }
}

void TSendingLogInterface::Send(TLogSendJob iJob)
{
    std::lock_guard lock(fQueueLock);
    // Created on first use under the lock, so an output that sends nothing has no worker, and two
    // simultaneous first calls cannot make two queues.
    if (!fQueue) {
        fQueue = std::make_unique<TAsyncQueue<TLogSendJob>>(true, GetClassInfo().Name() + QStringLiteral(" Sender"));
        // Held as a Ref so the log stays alive for the worker. Without an instance it is null and
        // job failures go unreported.
        Ref<ISystemLog> log(Instance() ? Instance()->GetSystemLog() : nullptr);
        fQueue->SetOnProcessItem([log, stopping = fStopping](TAsyncQueue<TLogSendJob>*, const TLogSendJob& iItem, bool&) {
            QString error;
            try {
                if (!stopping->load())
                    iItem.Run(stopping);
            } catch (const Exception& e) {
                error = e.Message();
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            } catch (...) {
                error = QStringLiteral("Unknown error");
            }
            if (!error.isEmpty() && log) {
                try {
                    // The error text is redacted as well, since it can quote the address or
                    // connection string. The target fills the first %s of the format, the error
                    // the second.
                    log->Log(lcError, FormatPercentS(TranslateText(iItem.FailureFormat.toStdString()),
                                                     {RedactLogTarget(iItem.Target), RedactLogTarget(error)}));
                } catch (...) {
                    // A log that cannot take the line has nowhere better to put it.
                }
            }
        });
        fQueue->Start();
    }
    fQueue->Enqueue(std::move(iJob));
}

void TSendingLogInterface::ReportFailure(const QString& iFormat, const QString& iTarget, const QString& iMessage)
{
    ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr;
    if (log)
        log->Log(lcError, FormatPercentS(TranslateText(iFormat.toStdString()),
                                         {RedactLogTarget(iTarget), RedactLogTarget(iMessage)}));
}

// A temporary client is built from the instance merely to read its time-out. The job makes its own
// client with a null instance and that number, so it does not reach back to the instance from the
// worker.
void TSendingLogInterface::SendHTTP(const QString& iURL, std::function<void(TIdHTTPEx& ioClient)> iRun)
{
    // The configured time-out is read here, on the dispatcher, where the instance is sure to live.
    const int timeout = TIdHTTPEx(Instance(), false, TIdHTTPEx::DEFAULT_READ_TIMEOUT).ReadTimeout();
    Send({QStringLiteral("HTTP call to %s failed: %s"), iURL,
          [timeout, run = std::move(iRun)](const std::shared_ptr<std::atomic<bool>>& iStopping) {
              TIdHTTPEx client(nullptr, true, timeout);
              // Lets a request already in progress end once the destructor's flag is set, not just
              // those still waiting.
              client.SetAbortCheck([iStopping] { return iStopping->load(); });
              run(client);
          }});
}
