/*
 * Turns text received over TCP and UDP into commands, and sends text back out to TCP peers.
 * Switching a server remote on checks the port and starts its socket object, whose callbacks lead
 * to virtual methods on the socket's own thread. The TCP server and client first copy the settings
 * those methods need into snapshot fields under a small mutex, so the receiving side does not read
 * the live ones. A line reaching the TCP server passes the login check, then the prefix check, and
 * then runs, with the state kept per connection. A datagram is handed over whole as one text.
 */
#include "remote/tcp/text_remotes.h"

#include "app/auth/user_store.h"  // ConstantTimeEquals
#include "classes/enums/enum_conv.h"
#include "classes/persist/field_table.h"
#include "classes/texts/value_text.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Per-connection record of the TCP server.
struct TClientData {
    // True from the start when no password is set; otherwise HandleLine sets it once the right
    // AUTH line arrives.
    bool IsAuthenticated = false;
    QString PeerIP;
    // Copied at connect time, so a connection is judged by the password in force when it was
    // accepted.
    QString Password;
    QString CommandPrefix;
};

QByteArray Ascii7(const QString& iText)
{
    // May start uninitialized because the loop below writes every byte.
    QByteArray bytes(iText.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < iText.size(); ++i)
        bytes[i] = iText.at(i).unicode() > 127 ? '?' : char(iText.at(i).unicode());
    return bytes;
}

// Both ends are allowed: 0 and 65535 pass, -1 and 65536 throw. The setters do not check, so this
// is where a bad port shows up.
void CheckPort(int iPort)
{
    if (iPort < 0 || iPort > 65535)
        throw ERangeError(u"Port %1 out of range"_s.arg(iPort));
}

// A line with the prefix and one blank loses them; any other line is not for us (null).
QString StripPrefix(const QString& iLine, const QString& iPrefix)
{
    // Without a prefix an empty line comes back empty, and the callers skip it just as they skip
    // null.
    if (iPrefix.isEmpty())
        return iLine;
    // The blank is part of the match. With prefix "CMD", the line "CMD VT OPEN" gives "VT OPEN",
    // while "CMDVT OPEN" and a bare "CMD" give null. Upper and lower case count as different.
    const QString lead = iPrefix + u' ';
    if (!iLine.startsWith(lead))
        return QString();
    return iLine.mid(lead.size());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseTCPServerRemote

void TBaseTCPServerRemote::DeclareClass(TClassDecl& c)
{
    c.Add(PersistentFields<TBaseTCPServerRemote>());
}

void TBaseTCPServerRemote::DeclareFields(TFieldDecl<TBaseTCPServerRemote>& f)
{
    // A plain placeholder default; TTCPServerRemote replaces it with 9302 through
    // FieldDefaultAttribute.
    f.Integer(&TBaseTCPServerRemote::fPort, "Port", 0);
    f.String(&TBaseTCPServerRemote::fBindIP, "BindIP", "");
}

TBaseTCPServerRemote::TBaseTCPServerRemote(IInstanceData* iInstance) : TBaseRemote(iInstance) {}

TBaseTCPServerRemote::~TBaseTCPServerRemote() = default;

void TBaseTCPServerRemote::AfterConstruction()
{
    TBaseRemote::AfterConstruction();
    // Set before the server can start, so no connection finds a handler missing. The calls are
    // virtual and reach the descendant's DoConnect, DoDisconnect and DoExecute.
    fServer.OnConnect = [this](TTcpServerContext& c) { DoConnect(c); };
    fServer.OnDisconnect = [this](TTcpServerContext& c) { DoDisconnect(c); };
    fServer.OnExecute = [this](TTcpServerContext& c) { DoExecute(c); };
}

void TBaseTCPServerRemote::BeforeDestruction()
{
    TBaseRemote::BeforeDestruction();
    // The handlers hold a bare pointer to this object. Leaving the stop to the destructor of
    // fServer would be too late, as the descendant's part is already gone by then.
    fServer.Stop();
}

void TBaseTCPServerRemote::DoTurnOn()
{
    TBaseRemote::DoTurnOn();
    // Checked before the socket is touched: a port out of range throws ERangeError and nothing
    // starts to listen.
    CheckPort(fPort);
    // ListenAddresses is virtual, so a descendant can narrow the configured list just before the
    // start.
    fServer.Start(ListenAddresses(), fPort, u"TCPServer %1"_s.arg(fPort));
}

QStringList TBaseTCPServerRemote::ListenAddresses()
{
    return SplitBindAddresses(fBindIP);
}

void TBaseTCPServerRemote::DoTurnOff()
{
    TBaseRemote::DoTurnOff();
    fServer.Stop();
}

// ---------------------------------------------------------------------------------------------
// TTCPServerRemote

void TTCPServerRemote::DeclareClass(TClassDecl& c)
{
    c.ID("TCPServer")
        .Category("Network")
        .Description("TCP Server")
        .Add(PersistentFields<TTCPServerRemote>())
        .Add<FieldDefaultAttribute>("Port", 9302);
}

void TTCPServerRemote::DeclareFields(TFieldDecl<TTCPServerRemote>& f)
{
    f.Password(&TTCPServerRemote::fPassword, "Password", "");
    f.String(&TTCPServerRemote::fCommandPrefix, "CommandPrefix", "");
}

TTCPServerRemote::TTCPServerRemote(IInstanceData* iInstance) : TBaseTCPServerRemote(iInstance) {}

TTCPServerRemote::~TTCPServerRemote() = default;

void TTCPServerRemote::DoTurnOn()
{
    {
        // Must happen before the base method starts the server, because a client may connect at
        // once and DoConnect reads these copies. A mutex of its own is used since the server's
        // thread must not take the remote's lock.
        std::lock_guard lock(fSnapshotMutex);
        fSnapshotPassword = fPassword;
        fSnapshotCommandPrefix = fCommandPrefix;
    }
    // Also set before the start, so that what the server reports while opening its addresses can
    // already be logged.
    fServer.OnLog = [this](const QString& iText) { LogEntry(lcWarning, u"%1: %2"_s.arg(TranslateText("TCP/IP Server"), iText)); };
    TBaseTCPServerRemote::DoTurnOn();
}

QStringList TTCPServerRemote::ListenAddresses()
{
    const QStringList configured = TBaseTCPServerRemote::ListenAddresses();
    // With a password the list passes unchanged, even when empty, which stands for every local
    // address.
    if (!fPassword.isEmpty())
        return configured;
    // Without a password anybody who reaches the port runs commands: only this machine may,
    // unless the station chose the addresses itself.
    if (configured.isEmpty()) {
        LogEntry(lcWarning, u"%1: No password set; listening on 127.0.0.1 only (set the bind address to listen on others)"_s.arg(
                                TranslateText("TCP/IP Server")));
        return {u"127.0.0.1"_s};
    }
    LogEntry(lcWarning, u"%1: No password set; commands are accepted from anyone reaching %2"_s.arg(
                            TranslateText("TCP/IP Server"), configured.join(u", "_s)));
    return configured;
}

void TTCPServerRemote::LogEntry(TLogCategory iCategory, const QString& iText)
{
    // Without an instance or a system log the entry is silently dropped; logging never stops the
    // caller.
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(iCategory, iText);
}

void TTCPServerRemote::DoConnect(TTcpServerContext& iContext)
{
    // HandleLine casts Data back to TClientData without a type check, so nothing else may be
    // stored in it.
    auto data = std::make_shared<TClientData>();
    {
        std::lock_guard lock(fSnapshotMutex);
        data->Password = fSnapshotPassword;
        data->CommandPrefix = fSnapshotCommandPrefix;
    }
    data->IsAuthenticated = data->Password.isEmpty();
    data->PeerIP = iContext.PeerIP;
    iContext.Data = data;
    // Until it has logged in, the client is one of the few short-lived strangers the server
    // keeps (see TTcpServerSocket).
    iContext.Pending = !data->IsAuthenticated;
    LogEntry(lcInfo, FormatPercentS(TranslateText("%s: Connect from %s"), {TranslateText("TCP/IP Server"), data->PeerIP}));
}

void TTCPServerRemote::DoDisconnect(TTcpServerContext& iContext)
{
    LogEntry(lcInfo, FormatPercentS(TranslateText("%s: Disconnect from %s"), {TranslateText("TCP/IP Server"), iContext.PeerIP}));
    // Releases the record; HandleLine ignores a line for a context that has none.
    iContext.Data.reset();
}

void TTCPServerRemote::DoExecute(TTcpServerContext& iContext)
{
    QString line;
    bool tooLong = false;
    while (true) {
        // One call may find several lines waiting, so they are taken until none is complete. They
        // are handled in order: a client may send its AUTH line and a command together, and the
        // login takes effect before the command is looked at.
        const bool complete = iContext.TakeLine(line, tooLong);
        if (tooLong)
            // Dropped whole: a part of it could be a different command. The connection goes on.
            LogEntry(lcError, u"%1: Line from %2 longer than 16384 characters ignored"_s.arg(
                                  TranslateText("TCP/IP Server"), iContext.PeerIP));
        if (!complete) {
            // Other lines may wait behind a dropped one, so the loop asks again instead of
            // returning.
            if (tooLong)
                continue;
            return;
        }
        HandleLine(iContext, line);
    }
}

void TTCPServerRemote::HandleLine(TTcpServerContext& iContext, const QString& iLine)
{
    auto* data = static_cast<TClientData*>(iContext.Data.get());
    if (!data)
        return;
    // Until the login succeeds no line is run as a command, and the line that logs in is used up
    // by doing so.
    if (!data->IsAuthenticated) {
        // While the address waits after repeated failures its attempts are not even checked.
        // The comparison takes the same time however much of a guess is right.
        const bool checked = fThrottle.WaitFor(iContext.PeerIP).count() == 0;
        // The whole line is compared: for the password "abc" only "AUTH abc" matches, not "auth
        // abc" or "AUTH abc" with a trailing blank. While the address has to wait, even the right
        // password is refused.
        const bool allowed = checked && ConstantTimeEquals((u"AUTH "_s + data->Password).toUtf8(), iLine.toUtf8());
        if (allowed) {
            fThrottle.Succeeded(iContext.PeerIP);
            iContext.Write("AUTH OK\r\n");
            data->IsAuthenticated = true;
            iContext.Pending = false;
        } else {
            // Only a checked attempt counts: retries during the wait do not make it longer.
            if (checked && iLine.startsWith(u"AUTH "_s)) {
                // Failed returns the wait that now applies; failures that bring no wait yet are
                // not logged.
                if (const auto wait = fThrottle.Failed(iContext.PeerIP); wait.count() > 0)
                    LogEntry(lcWarning, u"%1: Repeated failed logins from %2: its next login is checked in %3 ms"_s.arg(
                                            TranslateText("TCP/IP Server"), iContext.PeerIP).arg(wait.count()));
            }
            // The same answer goes to a wrong password, an attempt during the wait and any other
            // line, so the client cannot tell which it was.
            iContext.Write("AUTH REQUIRED\r\n");
        }
        return;
    }
    // The prefix matters only after the login; the AUTH line itself is sent without it.
    const QString command = StripPrefix(iLine, data->CommandPrefix);
    if (!command.isEmpty())
        ExecuteCommand(command);
}

void TTCPServerRemote::SendString(const QByteArray& iData)
{
    fServer.WriteToAll(iData);
}

void TTCPServerRemote::WriteLine(const QString& iLine)
{
    fServer.WriteToAll(Ascii7(iLine) + "\r\n");
}

// ---------------------------------------------------------------------------------------------
// TTCPClientRemote

void TTCPClientRemote::DeclareClass(TClassDecl& c)
{
    c.ID("TCPClient")
        .Category("Network")
        .Description("TCP Client")
        .Add(PersistentFields<TTCPClientRemote>())
        .Add<FieldDefaultAttribute>("Port", 9303);
}

void TTCPClientRemote::DeclareFields(TFieldDecl<TTCPClientRemote>& f)
{
    f.Password(&TTCPClientRemote::fPassword, "Password", "");
    f.String(&TTCPClientRemote::fCommandPrefix, "CommandPrefix", "");
    f.OnOff(&TTCPClientRemote::fDummyMode, "DummyMode", false);
}

TTCPClientRemote::TTCPClientRemote(IInstanceData* iInstance) : TBaseAsyncSimpleTCPClientRemote(iInstance) {}

TTCPClientRemote::~TTCPClientRemote() = default;

void TTCPClientRemote::DoTurnOn()
{
    {
        // Copied before the base method starts the client, since DoNewConnection and DoReceive
        // work from these values. The inherited read timeout is included for the same reason.
        std::lock_guard lock(fSnapshotMutex);
        fSnapshotPassword = fPassword;
        fSnapshotCommandPrefix = fCommandPrefix;
        fSnapshotDummyMode = fDummyMode;
        fSnapshotReadTimeout = fReadTimeout;
    }
    TBaseAsyncSimpleTCPClientRemote::DoTurnOn();
}

void TTCPClientRemote::DoNewConnection()
{
    TBaseAsyncSimpleTCPClientRemote::DoNewConnection();
    QString password;
    bool dummy = false;
    {
        std::lock_guard lock(fSnapshotMutex);
        password = fSnapshotPassword;
        dummy = fSnapshotDummyMode;
    }
    // Sends the line TTCPServerRemote expects. The answer is not awaited here but arrives in
    // DoReceive like any other line. In dummy mode no login is sent.
    if (!password.isEmpty() && !dummy)
        WriteLine(u"AUTH %1"_s.arg(password));
}

void TTCPClientRemote::DoReceive()
{
    QString prefix;
    bool dummy = false;
    int timeout = 0;
    {
        // The settings are copied out first so that the mutex is not held while ReadLine waits for
        // data.
        std::lock_guard lock(fSnapshotMutex);
        prefix = fSnapshotCommandPrefix;
        dummy = fSnapshotDummyMode;
        timeout = fSnapshotReadTimeout;
    }
    QString line;
    try {
        line = AsyncClient()->Connection().ReadLine(timeout);
    } catch (const ELineTooLong&) {
        // Only the overlong line is lost and the method returns normally; other exceptions from
        // ReadLine go on to the caller.
        DoLog(TTCPLogLevel::llError, u"Line longer than 16384 characters ignored"_s);
        return;
    }
    // Tested after the read on purpose: a dummy client still takes the lines off the connection
    // and merely discards them.
    if (dummy)
        return;
    const QString command = StripPrefix(line, prefix);
    if (!command.isEmpty())
        ExecuteCommand(command);
}

// ---------------------------------------------------------------------------------------------
// UDP

void TBaseUDPServerRemote::DeclareClass(TClassDecl& c)
{
    c.Add(PersistentFields<TBaseUDPServerRemote>());
}

void TBaseUDPServerRemote::DeclareFields(TFieldDecl<TBaseUDPServerRemote>& f)
{
    f.Integer(&TBaseUDPServerRemote::fPort, "Port", 9303);
    f.String(&TBaseUDPServerRemote::fBindIP, "BindIP", "");
}

TBaseUDPServerRemote::TBaseUDPServerRemote(IInstanceData* iInstance) : TBaseRemote(iInstance) {}

TBaseUDPServerRemote::~TBaseUDPServerRemote() = default;

void TBaseUDPServerRemote::AfterConstruction()
{
    TBaseRemote::AfterConstruction();
    fServer.OnRead = [this](const QByteArray& iData) { DoUDPRead(iData); };
}

void TBaseUDPServerRemote::BeforeDestruction()
{
    TBaseRemote::BeforeDestruction();
    // DoUDPRead is pure virtual in this class, so a datagram delivered after the descendant's part
    // is destroyed would have no method to run.
    fServer.Stop();
}

void TBaseUDPServerRemote::DoTurnOn()
{
    TBaseRemote::DoTurnOn();
    // As with TCP, a port out of range throws before the socket is started.
    CheckPort(fPort);
    fServer.Start(SplitBindAddresses(fBindIP), fPort, u"UDPServer %1"_s.arg(fPort));
}

void TBaseUDPServerRemote::DoTurnOff()
{
    TBaseRemote::DoTurnOff();
    fServer.Stop();
}

void TUDPServerRemote::DeclareClass(TClassDecl& c)
{
    c.ID("UDPServer").Category("Network").Description("UDP Server");
}

void TUDPServerRemote::DoUDPRead(const QByteArray& iData)
{
    // Not run here: a SLEEP would hold up the reception (and whoever waited for this thread).
    // The controller runs the text as this remote's, pausing only this remote's later texts.
    try {
        // The datagram is one text: it is not split into lines and no prefix is removed. Bytes
        // that are not valid UTF-8 become replacement characters.
        PassToRemoteController(QString::fromUtf8(iData));
    } catch (const std::exception& e) {
        // Caught here so that one failing text does not carry an exception into the listener
        // thread.
        if (Instance() && Instance()->GetSystemLog())
            Instance()->GetSystemLog()->Log(lcError, u"%1: %2"_s.arg(GetObjectClassDescription(), QString::fromUtf8(e.what())));
    }
}
