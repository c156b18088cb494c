/*
 * Keeps one WebSocket connection going from a thread of its own and turns the text messages it
 * brings into JSON documents. Switching on copies the caption and the URL and starts ConnectLoop,
 * which goes round Connect, DoConnected, RunWhileOpen and DoDisconnected, with a pause in between,
 * until its thread is told to end. Received data takes the path OnMessage, DoMessage,
 * DoJSONMessage on that thread. Switching off has to abort the client before it drops the thread,
 * because the loop may be deep inside a client call.
 */
#include "remote/websocket/websocket_remote.h"

#include "app/syslog/system_log.h"
#include "classes/enums/enum_conv.h"  // TranslateText, FormatPercentS
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/json/json_writer.h"
#include "classes/threads/simple_thread.h"

#include <chrono>

using namespace Qt::Literals::StringLiterals;

// ---------------------------------------------------------------------------------------------
// TBaseWebSocketRemote

TBaseWebSocketRemote::TBaseWebSocketRemote(IInstanceData* iInstance) : TBaseRemote(iInstance) {}

TBaseWebSocketRemote::~TBaseWebSocketRemote() = default;

void TBaseWebSocketRemote::AfterConstruction()
{
    TBaseRemote::AfterConstruction();
    // Has to exist before DoTurnOn, which uses fClient without a check.
    fClient = std::make_unique<TWebSocketClient>();
    fClient->OnAfterDisconnect = [this] { DoAfterDisconnect(); };
    fClient->OnMessage = [this](const QByteArray& iData, TWSMessageType iType, bool iEndOfMessage) {
        DoMessage(iData, iType, iEndOfMessage);
    };
}

void TBaseWebSocketRemote::BeforeDestruction()
{
    // The work stops first (inherited), then the client goes while every hook still exists.
    TBaseRemote::BeforeDestruction();
    // The connect loop uses fClient unchecked, so its thread must be gone before the client is
    // freed.
    fConnectThread.reset();
    fClient.reset();
}

void TBaseWebSocketRemote::DoTurnOn()
{
    TBaseRemote::DoTurnOn();
    {
        // The loop reads these copies and so never calls GetCaption or GetURL itself.
        std::lock_guard lock(fSettingsLock);
        fCaption = GetCaption();
        fURL = GetURL();
    }
    // The abort flag of an earlier DoTurnOff is still set; left so, each Connect would fail at
    // once with "Aborted".
    fClient->ClearAbort();
    fConnectThread = std::make_unique<TSimpleThread>(false, [this] { ConnectLoop(); },
                                                     u"DHDControlAPIConnectThread"_s);
}

void TBaseWebSocketRemote::DoTurnOff()
{
    TBaseRemote::DoTurnOff();
    if (!fConnectThread)
        return;
    // Ends a connection attempt or a served connection at once; the pause ends with the thread.
    fClient->Abort();
    // The abort flag stays set meanwhile: should the loop reach another Connect before it sees the
    // termination, that attempt fails at once too.
    fConnectThread.reset();
}

void TBaseWebSocketRemote::SetPause(TPause iPause)
{
    std::lock_guard lock(fSettingsLock);
    fPause = std::move(iPause);
}

void TBaseWebSocketRemote::Pause(std::uint32_t iMilliseconds)
{
    using namespace std::chrono;
    // A signal left over from the connection just ended must not cut the pause short.
    const auto deadline = steady_clock::now() + milliseconds(iMilliseconds);
    while (!TSimpleThread::CurrentTerminated()) {
        // A signal 300 ms into a pause of 1000 ms leaves 700, and the loop waits again. A rest
        // below one millisecond is cut to 0 and ends the pause.
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return;
        TSimpleThread::WaitForCurrentEvent(std::uint32_t(left));
    }
}

void TBaseWebSocketRemote::DoPause(std::uint32_t iMilliseconds)
{
    TPause pause;
    {
        // Copied so that the wait itself runs without the lock; otherwise LogCaption and SetPause
        // would block for up to five seconds.
        std::lock_guard lock(fSettingsLock);
        pause = fPause;
    }
    if (pause)
        pause(iMilliseconds);
    else
        Pause(iMilliseconds);
}

QString TBaseWebSocketRemote::LogCaption()
{
    std::lock_guard lock(fSettingsLock);
    return fCaption;
}

void TBaseWebSocketRemote::LogLine(TLogCategory iCategory, const QString& iText)
{
    // Both values go into one arg call, so a percent marker inside the caption is not mistaken for
    // the place of the text.
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(iCategory, u"%1: %2"_s.arg(LogCaption(), iText));
}

void TBaseWebSocketRemote::ConnectLoop()
{
    while (!TSimpleThread::CurrentTerminated()) {
        QString url;
        {
            std::lock_guard lock(fSettingsLock);
            url = fURL;
        }
        LogLine(lcInfo, FormatPercentS(TranslateText("Connecting to %s"), {url}));
        try {
            fClient->Connect(url);
        } catch (...) {
            // An abort by DoTurnOff during the attempt arrives here as an exception too and is
            // logged before the loop ends.
            LogLine(lcError, FormatPercentS(TranslateText("Error connecting to server %s: %s"), {url, CurrentExceptionText()}));
            if (TSimpleThread::CurrentTerminated())
                break;
            DoPause(cRetryPause);
            continue;
        }
        LogLine(lcInfo, TranslateText("Connected"));
        // A failing hook is only logged; the connection is served all the same.
        try {
            DoConnected();
        } catch (...) {
            LogLine(lcError, CurrentExceptionText());
        }
        // Returns once the connection has ended, or when the remote is switched off.
        fClient->RunWhileOpen();
        // Runs after an abort as well, when the connection is in fact still open.
        try {
            DoDisconnected();
        } catch (...) {
            LogLine(lcError, CurrentExceptionText());
        }
        if (TSimpleThread::CurrentTerminated())
            break;
        DoPause(cReconnectPause);
    }
    // After an abort the connection may still be open: Close then sends the close frame and fires
    // DoAfterDisconnect, here after DoDisconnected.
    fClient->Close();
}

void TBaseWebSocketRemote::DoAfterDisconnect()
{
    // Runs on the connect thread, which the client's RunWhileOpen hands back to right after: no
    // event to set.
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(lcError, u"WebSocket: "_s
                                                     + QString(TranslateText("Disconnected, error code %d"))
                                                           .replace(u"%d"_s, QString::number(int(fClient->GetCloseStatus()))));
}

void TBaseWebSocketRemote::DoMessage(const QByteArray&, TWSMessageType, bool) {}

bool TBaseWebSocketRemote::SendJSON(const IPersistentStorage& iValue)
{
    return fClient && fClient->SendText(PersistentStorageToJSON(iValue, false, false));
}

bool TBaseWebSocketRemote::IsConnected() const
{
    return fClient && fClient->IsOpen();
}

// ---------------------------------------------------------------------------------------------
// TBaseJSONWebSocketRemote

void TBaseJSONWebSocketRemote::DoMessage(const QByteArray& iData, TWSMessageType iType, bool iEndOfMessage)
{
    // Binary data is skipped without touching a text message that is half joined.
    if (iType != TWSMessageType::mtText)
        return;
    fBuffer += iData;
    if (!iEndOfMessage)
        return;
    const QByteArray text = std::move(fBuffer);
    // Emptied before parsing, so that neither a parse error nor a throwing hook leaves bytes for
    // the next message.
    fBuffer.clear();
    Ref<IPersistentStorage> document;
    try {
        document = JSONUtf8ToPersistentStorage(text);
    } catch (...) {
        LogLine(lcError, FormatPercentS(TranslateText("Invalid JSON message dropped: %s"), {CurrentExceptionText()}));
        return;
    }
    if (!document)
        return;
    try {
        DoJSONMessage(*document);
    } catch (...) {
        // The subclass's own failure; the connection goes on.
    }
}

void TBaseJSONWebSocketRemote::DoJSONMessage(IPersistentStorage&) {}
