/*
 * Keeps one outgoing TCP connection alive while the client is active. A connect thread, started
 * with the object, sleeps until SetActive(true), then connects, supervises the connection and
 * tries again after a failure or loss. The asynchronous kinds add a read and a write thread for
 * the length of each connection: DoAfterConnect starts them and DoAfterDisconnect ends them, both
 * on the connect thread. Written bytes wait in fWriteBuffer for the writer, and received ones
 * reach the owner through events on the read thread. SetActive(false) returns once the state is
 * csDisabled.
 */
#include "remote/tcp/simple_tcp_client.h"

#include <algorithm>
#include <chrono>

#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr std::uint32_t kIdleWait = 10000;
constexpr std::uint32_t kRetryWait = 5000;
constexpr std::uint32_t kSuperviseWait = 1000;
}  // namespace

TBaseSimpleTCPClient::TBaseSimpleTCPClient()
{
    // Started once the member is set: the loop reads it.
    fConnectThread = std::make_unique<TSimpleThread>(true, [this] { ConnectLoop(); }, u"ConnectThread"_s);
    fConnectThread->Start();
}

TBaseSimpleTCPClient::~TBaseSimpleTCPClient()
{
    StopConnectThread();
}

// Each derived destructor calls this first, because the connect thread calls virtual functions and
// uses members of the derived class, which must still exist. The base destructors then find no
// thread and return.
void TBaseSimpleTCPClient::StopConnectThread()
{
    if (!fConnectThread)
        return;
    SetActive(false);
    fConnectThread.reset();
    fConnection.Close();
}

void TBaseSimpleTCPClient::SetActive(bool iValue)
{
    // Repeating the current value does nothing, and a second switch-off does not wait for the
    // first.
    if (fActive.exchange(iValue) == iValue)
        return;
    if (iValue) {
        fCancelConnect = false;
        fConnectThread->SignalEvent();
        return;
    }
    // The thread can be in one of three places: the flag is for a running Connect, Disconnect for
    // an open connection, and the signal ends a pause or sleep. The wait below needs that thread
    // to go on, so the client's own event handlers must not switch it off.
    fCancelConnect = true;
    fConnection.Disconnect();
    fConnectThread->SignalEvent();
    // The connect thread notices within its slices (at most a few tens of milliseconds, or the
    // supervision's second when it sleeps in it: the signal wakes it at once).
    while (fState.load() != TTCPConnectionState::csDisabled)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TBaseSimpleTCPClient::SetHost(const QString& iValue)
{
    std::lock_guard lock(fSettingsMutex);
    fHost = iValue;
}

QString TBaseSimpleTCPClient::GetHost() const
{
    std::lock_guard lock(fSettingsMutex);
    return fHost;
}

void TBaseSimpleTCPClient::SetThreadNamePostfix(const QString& iValue)
{
    {
        std::lock_guard lock(fSettingsMutex);
        fThreadNamePostfix = iValue;
    }
    // The lock has ended by now, since ThreadName takes fSettingsMutex itself. Read and write
    // threads pick up a new postfix when they are created for the next connection.
    if (fConnectThread)
        fConnectThread->SetThreadName(ThreadName(u"ConnectThread"_s));
}

QString TBaseSimpleTCPClient::GetThreadNamePostfix() const
{
    std::lock_guard lock(fSettingsMutex);
    return fThreadNamePostfix;
}

QString TBaseSimpleTCPClient::ThreadName(const QString& iBase) const
{
    const QString postfix = GetThreadNamePostfix();
    return postfix.isEmpty() ? iBase : iBase + u' ' + postfix;
}

void TBaseSimpleTCPClient::DoAfterConnect()
{
    if (OnNewConnection)
        OnNewConnection(this);
}

void TBaseSimpleTCPClient::DoAfterDisconnect()
{
    if (OnDisconnect)
        OnDisconnect(this);
}

void TBaseSimpleTCPClient::Log(TTCPLogLevel iLevel, const QString& iText)
{
    if (OnLog)
        OnLog(this, iLevel, iText);
}

void TBaseSimpleTCPClient::SetState(TTCPConnectionState iState)
{
    // The exchange stores the new state before the event, so a handler sees it already, and
    // setting the same state twice raises no second event.
    if (fState.exchange(iState) != iState && OnStateChange)
        OnStateChange(this);
}

void TBaseSimpleTCPClient::HandleException(const std::exception& iError)
{
    if (OnHandleException)
        OnHandleException(this, iError);
}

void TBaseSimpleTCPClient::ConnectLoop()
{
    // The thread's own state, not the member: the owner empties the member while it waits for
    // the thread's end.
    while (!TSimpleThread::CurrentTerminated()) {
        if (!fActive) {
            TSimpleThread::WaitForCurrentEvent(kIdleWait);
            continue;
        }
        // The switch-on's signal may still be pending when the thread saw the flag first; left
        // there it would cut the first pause between failed attempts short.
        TSimpleThread::WaitForCurrentEvent(0);
        ConnectAndSupervise();
        // This is the state SetActive(false) waits for. It comes after ConnectAndSupervise has
        // returned, when the connection is closed and its threads have ended.
        SetState(TTCPConnectionState::csDisabled);
    }
}

void TBaseSimpleTCPClient::ConnectAndSupervise()
{
    while (fActive && !TSimpleThread::CurrentTerminated()) {
        SetState(TTCPConnectionState::csConnecting);
        // Read anew for each attempt, so a changed host or port counts from the next one.
        const QString host = GetHost();
        const int port = fPort;
        try {
            Log(TTCPLogLevel::llInfo, u"Connecting to %1:%2"_s.arg(host).arg(port));
            fConnection.Connect(host, port, fConnectTimeout, &fCancelConnect);
        } catch (const std::exception& e) {
            // A failure during switch-off is expected, so it is neither logged nor shown as an
            // error state.
            if (!fActive || TSimpleThread::CurrentTerminated())
                return;
            SetState(TTCPConnectionState::csError);
            Log(TTCPLogLevel::llError, u"Unable to connect: %1"_s.arg(QString::fromUtf8(e.what())));
            // The whole pause, whatever wakes the thread meanwhile (a switch-on's signal can
            // arrive after the thread already saw the flag), unless it is switched off or ends.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryWait);
            // The cast drops fractions, so 0.6 ms left would give a wait of 0 and a spinning loop;
            // the added 1 makes it 1 ms.
            for (auto now = std::chrono::steady_clock::now(); now < until && fActive && !TSimpleThread::CurrentTerminated();
                 now = std::chrono::steady_clock::now())
                TSimpleThread::WaitForCurrentEvent(
                    std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1);
            continue;
        }
        Log(TTCPLogLevel::llInfo, u"Connection to %1:%2 established"_s.arg(host).arg(port));
        // Set before DoAfterConnect, so OnStateChange runs before OnNewConnection and before the
        // read and write threads exist.
        SetState(TTCPConnectionState::csConnected);
        try {
            DoAfterConnect();
        } catch (const std::exception& e) {
            // The connection is kept: an exception from the hook is reported and supervision
            // begins all the same.
            Log(TTCPLogLevel::llError, u"DoAfterConnect: %1"_s.arg(QString::fromUtf8(e.what())));
            HandleException(e);
        }

        // A loss is noticed when the sleep ends, after about a second at the latest; a signal only
        // makes the conditions be checked earlier.
        while (fActive && !TSimpleThread::CurrentTerminated() && fConnection.Connected())
            TSimpleThread::WaitForCurrentEvent(kSuperviseWait);

        // Disconnect comes before DoAfterDisconnect, which waits for the read and write threads,
        // and Close after it, when they no longer use the connection.
        fConnection.Disconnect();
        try {
            DoAfterDisconnect();
        } catch (const std::exception& e) {
            Log(TTCPLogLevel::llError, u"DoAfterDisconnect: %1"_s.arg(QString::fromUtf8(e.what())));
            HandleException(e);
        }
        fConnection.Close();
        // Bytes left from this connection must not appear as the start of the next one.
        fConnection.ClearInputBuffer();
        if (!fActive || TSimpleThread::CurrentTerminated()) {
            Log(TTCPLogLevel::llError, u"Connection closed"_s);
            return;
        }
        // After a loss the next attempt follows at once; the pause applies only when connecting
        // fails.
        SetState(TTCPConnectionState::csError);
        Log(TTCPLogLevel::llError, u"Connection lost"_s);
    }
}

// ---------------------------------------------------------------------------------------------
// Asynchronous kinds

TBaseSimpleAsyncTCPClient::~TBaseSimpleAsyncTCPClient()
{
    StopConnectThread();
}

void TBaseSimpleAsyncTCPClient::Write(const QByteArray& iData)
{
    if (iData.isEmpty())
        return;
    // The lock also guards fWriteThread: DoAfterDisconnect takes the thread out under it, so the
    // one signalled here still exists. With no writer the bytes stay queued, and the next
    // connection's writer starts with them.
    std::lock_guard lock(fWriteBufferMutex);
    // Bytes, not a shared buffer: the writer thread reads them while the caller's copy goes.
    fWriteBuffer.append(iData.constData(), iData.size());
    if (fWriteThread)
        fWriteThread->SignalEvent();
}

// fWriting covers bytes already taken from the buffer but still being sent. True means that
// nothing is left to wait for, not that the peer has the data: it also comes without a writer
// thread or after a failed write. A negative timeout counts as 0 and only checks.
bool TBaseSimpleAsyncTCPClient::WaitWritten(int iTimeoutMs)
{
    std::unique_lock lock(fWriteBufferMutex);
    return fWritten.wait_for(lock, std::chrono::milliseconds(std::max(iTimeoutMs, 0)),
                             [this] { return !fWriteThread || (fWriteBuffer.isEmpty() && !fWriting); });
}

bool TBaseSimpleAsyncTCPClient::ReadTerminated() const
{
    // Answers for the calling thread, so it is meaningful only on the read thread.
    return TSimpleThread::CurrentTerminated();
}

void TBaseSimpleAsyncTCPClient::DoAfterConnect()
{
    // Both threads are created before either starts, so a reader that answers at once finds a
    // writer to signal. The inherited call comes last and lets OnNewConnection write with both
    // running.
    fReadThread = std::make_unique<TSimpleThread>(true, [this] { ReadLoop(); }, ThreadName(u"ReadThread"_s));
    {
        std::lock_guard lock(fWriteBufferMutex);
        fWriteThread = std::make_unique<TSimpleThread>(true, [this] { WriteLoop(); }, ThreadName(u"WriteThread"_s));
    }
    fReadThread->Start();
    fWriteThread->Start();
    TBaseSimpleTCPClient::DoAfterConnect();
}

void TBaseSimpleAsyncTCPClient::DoAfterDisconnect()
{
    fReadThread.reset();
    std::unique_ptr<TSimpleThread> writer;
    {
        std::lock_guard lock(fWriteBufferMutex);
        // Taken out under the lock but awaited outside it, because WriteLoop needs the same mutex
        // to finish.
        writer.swap(fWriteThread);
    }
    writer.reset();
    {
        std::lock_guard lock(fWriteBufferMutex);
        // Unsent bytes belong to the lost connection and are dropped, including those queued while
        // the writer was ending. Waiters in WaitWritten are then released.
        fWriteBuffer.clear();
        fWriting = false;
    }
    fWritten.notify_all();
    TBaseSimpleTCPClient::DoAfterDisconnect();
}

void TBaseSimpleAsyncTCPClient::WriteLoop()
{
    while (!TSimpleThread::CurrentTerminated()) {
        QByteArray data;
        {
            std::lock_guard lock(fWriteBufferMutex);
            // Takes the whole queue at once and sends without the lock, so Write never waits for
            // the network. A single writer keeps the order of the bytes.
            data.swap(fWriteBuffer);
            fWriting = !data.isEmpty();
        }
        if (!data.isEmpty()) {
            try {
                Connection().Write(data);
            } catch (const std::exception&) {
                // The supervision finds the lost connection; these bytes are gone with it.
            }
            {
                std::lock_guard lock(fWriteBufferMutex);
                fWriting = false;
            }
            fWritten.notify_all();
        }
        // Write's signal cuts this wait short.
        TSimpleThread::WaitForCurrentEvent(10);
    }
}

TSimpleAsyncTCPClient::~TSimpleAsyncTCPClient()
{
    StopConnectThread();
}

void TSimpleAsyncTCPClient::ReadLoop()
{
    Q_ASSERT_X(bool(OnReceive), "TSimpleAsyncTCPClient", "OnReceive event is not set");
    if (!OnReceive)
        return;
    // The flag is looked at only between calls, so OnReceive has to return or throw before the
    // thread can end.
    while (!ReadTerminated()) {
        try {
            OnReceive(this);
        } catch (const ESocketError& e) {
            // An error while the thread is being ended belongs to the switch-off and is not
            // logged. Otherwise Disconnect lets the supervision see the loss and connect again.
            if (!ReadTerminated())
                Log(TTCPLogLevel::llError, u"Read error: %1"_s.arg(e.Message()));
            Connection().Disconnect();
            return;
        } catch (const std::exception&) {
            return;
        }
    }
}

TSimpleBufferedAsyncTCPClient::~TSimpleBufferedAsyncTCPClient()
{
    StopConnectThread();
}

void TSimpleBufferedAsyncTCPClient::ReadLoop()
{
    while (!ReadTerminated()) {
        try {
            // A chunk is whatever had arrived, so one message may come in several chunks or
            // several in one; OnData has to find the boundaries. An empty result means a second
            // without data.
            const QByteArray data = Connection().ReadAvailable(1000);
            if (!data.isEmpty()) {
                if (OnData)
                    OnData(this, data);
            } else if (OnNoData) {
                OnNoData(this);
            }
        } catch (const std::exception&) {
            return;
        }
    }
}
