/*
 * Moves LWCP lines between a TCP connection and the program, and conducts the dialogue with a VX
 * phone system on top. A received line passes from DoReceive through the message queue to
 * HandleMessage and HandleLine, which parses it, informs the observers and calls HandleCommand.
 * Outgoing lines all go through SendCommand. The VX dialogue depends on order: a new connection
 * sends the log-in, and only its positive answer leads to the studio selection. Work left over
 * from an earlier turn-on is recognised by the session number, and the log-in settings reach the
 * other threads as copies under a mutex.
 */
#include "remote/lwcp/lwcp_remote.h"

#include "classes/persist/field_table.h"
#include "remote/scripting/lwcp_script_plugins.h"
#include "remote/tcp/socket_io.h"

#include <QtCore/QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

// A line that waits longer than this for the peer to take it ends with an error rather than
// holding the remote's queue.
constexpr int SEND_TIMEOUT_MS = 5000;

// Group 1 is the verb, group 2 the object and group 4 the arguments. White space after the object
// is required: "ack cc " matches with empty arguments, "ack cc" does not.
const QRegularExpression& LineExpression()
{
    static const QRegularExpression expression(u"^(\\S+)\\s+(\\S+)(\\s+(.*))$"_s,
                                               QRegularExpression::DotMatchesEverythingOption);
    return expression;
}

// Group 2 is the line number: "3" for "studio.line#3", empty for plain "studio.line". The anchors
// keep out longer object names.
const QRegularExpression& LineObjectExpression()
{
    static const QRegularExpression expression(u"^studio\\.line(#(\\d+))?$"_s);
    return expression;
}

}  // namespace

// Prepares text for the inside of a quoted value; the enclosing quotes are the caller's job.
QString LWCPQuote(const QString& iText)
{
    QString result = iText;
    return result.replace(u"\""_s, u"\\\""_s);
}

QString LWCPBoolToText(bool iValue) { return iValue ? u"TRUE"_s : u"FALSE"_s; }

QString VXLineObject(int iLine) { return iLine == 0 ? u"studio.line"_s : u"studio.line#%1"_s.arg(iLine); }

// ---------------------------------------------------------------------------------------------
// TBaseLWCPRemote

TBaseLWCPRemote::TBaseLWCPRemote(IInstanceData* iInstance) : TBaseAsyncSimpleTCPClientRemote(iInstance) {}

TBaseLWCPRemote::~TBaseLWCPRemote() = default;

void TBaseLWCPRemote::LogText(TLogCategory iCategory, const QString& iText)
{
    // Without an instance or a system log the text is dropped.
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(iCategory, iText);
}

void TBaseLWCPRemote::SendCommand(const QString& iVerb, const QString& iObject, const QString& iArguments)
{
    // The form of arg() with several texts replaces all places in one pass, so a "%1" inside an
    // argument stays as it is. Chained calls would fill it in.
    const QString line = iArguments.isEmpty() ? u"%1 %2"_s.arg(iVerb, iObject) : u"%1 %2 %3"_s.arg(iVerb, iObject, iArguments);
    // Published before the mutex is taken, so observers never run under it. They see the line even
    // if the write then fails.
    NotifyObservers(MSG_LWCP_SEND, TVariantArray{line}, nullptr);
    // Held for the whole write, so another sender may wait as long as SEND_TIMEOUT_MS before its
    // own write begins.
    std::lock_guard lock(fSendMutex);
    fTCPClient->Connection().Write(line.toUtf8() + "\r\n", SEND_TIMEOUT_MS);
}

void TBaseLWCPRemote::DoTurnOn()
{
    // Raised before the base class turns on, so that lines from the new connection already carry
    // the new number.
    ++fSession;
    TBaseAsyncSimpleTCPClientRemote::DoTurnOn();
}

void TBaseLWCPRemote::DoReceive()
{
    QString line;
    try {
        // Only an overlong line is dealt with here; other exceptions from the read go to the
        // caller.
        line = AsyncClient()->Connection().ReadLine(AsyncClient()->GetReadTimeout());
    } catch (const ELineTooLong&) {
        DoLog(TTCPLogLevel::llError, u"Line longer than 16384 characters ignored"_s);
        return;
    }
    if (line.isEmpty())
        return;
    // The session is stamped at reading time, not at handling time; that is what lets
    // HandleMessage spot an old line.
    PostMessageTo(GetMessageHandle(), TMessageRec(GetObjectID(), MSG_LWCP_RECEIVE, TVariantArray{line, fSession.load()}));
}

void TBaseLWCPRemote::HandleMessage(const TMessageRec& iMessage)
{
    if (iMessage.MessageType == MSG_LWCP_RECEIVE && iMessage.Sender == GetObjectID()) {
        // A line still queued when the remote is switched off is dropped. If it was read in
        // session 3 and the remote has since been turned on again, fSession is 4 and the line is
        // dropped too. Either way the message ends here and does not reach the base class.
        if (fEnabled && fActive && iMessage.Data.size() == 2 && iMessage.Data.at(1).toInt() == fSession.load())
            HandleLine(iMessage.Data.at(0).toString());
        return;
    }
    TBaseAsyncSimpleTCPClientRemote::HandleMessage(iMessage);
}

void TBaseLWCPRemote::HandleLine(const QString& iLine)
{
    // The raw line goes out before any check, so observers also see lines that are then refused.
    NotifyObservers(MSG_LWCP_RECEIVE, TVariantArray{iLine}, nullptr);
    const QRegularExpressionMatch match = LineExpression().match(iLine);
    if (!match.hasMatch()) {
        LogText(lcWarning, u"LWCP: Unexpected input: %1"_s.arg(iLine));
        return;
    }
    const QString verb = match.captured(1);
    const QString object = match.captured(2);
    TLWCPProperties properties;
    try {
        properties = ParseLWCP(match.captured(4));
    } catch (const Exception& e) {
        LogText(lcWarning, u"LWCP: Parse error: %1"_s.arg(e.Message()));
        return;
    }
    // HandleCommand gets both forms: the tree for looking up by name, the list for the order and
    // for telling names from strings.
    const Ref<IPersistentObject> values = LWCPPropertiesToStorage(properties);
    NotifyObservers(MSG_LWCP_COMMAND, TVariantArray{verb, object, QVariant::fromValue(Ref<IInterface>(values.get()))}, nullptr);
    try {
        HandleCommand(verb, object, values, properties);
    } catch (const Exception& e) {
        // An answer that cannot go out (the connection ended meanwhile) is the connect thread's
        // to report; the queue goes on.
        LogText(lcError, u"LWCP: %1"_s.arg(e.Message()));
    }
}

void TBaseLWCPRemote::HandleCommand(const QString&, const QString&, const Ref<IPersistentObject>&, const TLWCPProperties&) {}

// ---------------------------------------------------------------------------------------------
// TVXLWCPRemote

void TVXLWCPRemote::DeclareClass(TClassDecl& c)
{
    c.ID("VXLWCP")
        .Category("Livewire")
        .Description("Telos VX LWCP")
        .Add(PersistentFields<TVXLWCPRemote>())
        .Add<FieldDefaultAttribute>("Port", 20518);
}

void TVXLWCPRemote::DeclareFields(TFieldDecl<TVXLWCPRemote>& f)
{
    f.String(&TVXLWCPRemote::fUser, "User", "");
    f.Password(&TVXLWCPRemote::fPassword, "Password", "");
    f.String(&TVXLWCPRemote::fStudio, "Studio", "");
}

TVXLWCPRemote::TVXLWCPRemote(IInstanceData* iInstance) : TBaseLWCPRemote(iInstance)
{
    // The same port as the default declared in DeclareClass; change both together.
    fPort = 20518;
}

TVXLWCPRemote::~TVXLWCPRemote() = default;

void TVXLWCPRemote::DoTurnOn()
{
    {
        // The copies have to be in place before the base class turns on, since the connect thread
        // reads them in DoNewConnection. The block releases the mutex before that call.
        std::lock_guard lock(fSnapshotMutex);
        fSnapshotUser = fUser;
        fSnapshotPassword = fPassword;
        fSnapshotStudio = fStudio;
    }
    TBaseLWCPRemote::DoTurnOn();
}

void TVXLWCPRemote::DoNewConnection()
{
    TBaseLWCPRemote::DoNewConnection();
    QString user;
    QString password;
    {
        // Copied out under the lock and sent after it, because SendCommand can block for seconds.
        std::lock_guard lock(fSnapshotMutex);
        user = fSnapshotUser;
        password = fSnapshotPassword;
    }
    // The phone system knows no other way: the password travels in clear text.
    SendCommand(u"login"_s, u"cc"_s, u"user=\"%1\", password=\"%2\""_s.arg(LWCPQuote(user), LWCPQuote(password)));
}

// "12" sends id=12 and "007" sends id=7, as the parsed number is written and not the text. "Studio
// 1", an empty text or digits beyond the int range go as a quoted name.
void TVXLWCPRemote::SelectStudio(const QString& iValue)
{
    bool isNumber = false;
    const int number = iValue.toInt(&isNumber);
    if (isNumber)
        SendCommand(u"select"_s, u"studio"_s, u"id=%1"_s.arg(number));
    else
        SendCommand(u"select"_s, u"studio"_s, u"name=\"%1\""_s.arg(LWCPQuote(iValue)));
}

void TVXLWCPRemote::CallNumber(int iLine, const QString& iNumber)
{
    SendCommand(u"call"_s, VXLineObject(iLine), u"number=\"%1\""_s.arg(LWCPQuote(iNumber)));
}

void TVXLWCPRemote::DropCall(int iLine) { SendCommand(u"drop"_s, VXLineObject(iLine), QString()); }

void TVXLWCPRemote::TakeCall(int iLine) { SendCommand(u"take"_s, VXLineObject(iLine), QString()); }

void TVXLWCPRemote::HoldCall(int iLine, bool iReady)
{
    // TRUE and FALSE go unquoted, as LWCP names.
    SendCommand(u"hold"_s, VXLineObject(iLine), u"ready=%1"_s.arg(LWCPBoolToText(iReady)));
}

void TVXLWCPRemote::HandleCommand(const QString& iVerb, const QString& iObject, const Ref<IPersistentObject>& iValues,
                                  const TLWCPProperties& iProperties)
{
    TBaseLWCPRemote::HandleCommand(iVerb, iObject, iValues, iProperties);
    const QString description = GetObjectClassDescription();
    // Checked first and for any object, so a log-in answered with an error status logs the peer's
    // own message and does not reach the general "login failed" below.
    if (iVerb == u"ack"_s && iValues->FindString(u"$status"_s, QString()) == u"ERR"_s) {
        LogText(lcError, u"%1: %2"_s.arg(description, iValues->FindString(u"$msg"_s, QString())));
        return;
    }
    if (iVerb == u"ack"_s && iObject == u"cc"_s) {
        // An unquoted TRUE arrives as a string node and compares equal here. An answer without
        // "logged" counts as a failed log-in.
        if (iValues->FindString(u"logged"_s, QString()) == u"TRUE"_s) {
            LogText(lcInfo, u"%1: logged in"_s.arg(description));
            QString studio;
            {
                // This runs on the remote's queue; the lock is released before SelectStudio writes
                // to the socket.
                std::lock_guard lock(fSnapshotMutex);
                studio = fSnapshotStudio;
            }
            SelectStudio(studio);
        } else {
            LogText(lcError, u"%1: login failed"_s.arg(description));
        }
        return;
    }
    if (iVerb == u"event"_s) {
        // Events about other objects than a studio line end here without a notification.
        const QRegularExpressionMatch match = LineObjectExpression().match(iObject);
        if (!match.hasMatch())
            return;
        const int line = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
        // A property missing from the event gives an empty text or 0, and a missing "busy" gives
        // false, so the array has the same length for each event.
        const auto text = [&](const QString& iName) { return iValues->FindString(iName, QString()); };
        const auto number = [&](const QString& iName) { return int(iValues->FindInteger(iName, 0)); };
        // Receivers get these values by position, so their order is part of the message: "event
        // studio.line#2 busy=TRUE" puts 2 first and true eighth. A new value belongs at the end.
        NotifyObservers(MSG_VX_LINEEVENT,
                        TVariantArray{line, number(u"hybrid"_s), text(u"comment"_s), text(u"state"_s), text(u"callstate"_s),
                                      number(u"time"_s), number(u"cause"_s), text(u"busy"_s) == u"TRUE"_s,
                                      text(u"remote"_s), text(u"caller_id"_s), text(u"direction"_s)},
                        nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// TLWCPModule

void TLWCPModule::DeclareClass(TClassDecl& c)
{
    // Only the VX remote is offered as an IRemote; TBaseLWCPRemote serves as its base and is not
    // registered here.
    c.ID("LWCP")
        .Description("Livewire Control Protocol (LWCP)")
        .Add<ProvidesClassAttribute>(IID_IRemote, TVXLWCPRemote::ClassInfo(), 0)
        .Add<ProvidesFormAttribute>(script::IID_IScriptPlugin, &LWCPScriptPluginClass, 0)
        .Add<ProvidesFormAttribute>(script::IID_INotificationScriptPlugin, &LWCPNotificationScriptPluginClass, 0);
}
