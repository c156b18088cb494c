/*
 * Sends log events over the network, one TCP connection or one UDP datagram per event. The base
 * class expands the template and encodes the text when the event is logged, then passes Send a
 * function that holds copies of the destination and the data. When that function runs, it checks
 * the destination and calls the transport, which reports failure by throwing ESocketError or
 * whatever the connection raises. The two derived classes differ in their SendData, and both are
 * registered as log interfaces at the end.
 */
#include "remote/netlog/network_log_interfaces.h"

#include "app/factory/factory.h"
#include "classes/persist/field_table.h"
#include "remote/tcp/socket_io.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The failure line of an event: the output's caption and the reason.
const QString kFailureFormat = u"Logging error (%s): %s"_s;

// The destination an event needs; raises before any socket is made for one it cannot reach.
void CheckDestination(const QString& iHost, int iPort)
{
    if (iHost.trimmed().isEmpty())
        throw ESocketError(u"No host set"_s);
    // The declared default port is 0, which fails here, so an output needs both a host and a port
    // of 1 to 65535 before it can send.
    if (iPort <= 0 || iPort > 65535)
        throw ESocketError(u"Port %1 out of range"_s.arg(iPort));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseNetworkLogInterface

void TBaseNetworkLogInterface::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TBaseNetworkLogInterface>()); }

void TBaseNetworkLogInterface::DeclareFields(TFieldDecl<TBaseNetworkLogInterface>& f)
{
    using C = TBaseNetworkLogInterface;
    f.String(&C::fHost, "Host", "").Change(ctSettings);
    f.Integer(&C::fPort, "Port", 0).Change(ctSettings);
    f.String(&C::fTemplate, "Template", "").Change(ctSettings);
    f.OnOff(&C::fUTF8Encoding, "UTF8Encoding", true).Change(ctSettings);
}

TBaseNetworkLogInterface::TBaseNetworkLogInterface(IInstanceData* iInstance) : TSendingLogInterface(iInstance) { }

QString TBaseNetworkLogInterface::GetHost() { return ReadField(fHost); }
void TBaseNetworkLogInterface::SetHost(const QString& iValue) { WriteFieldDefault(fHost, iValue); }
std::int32_t TBaseNetworkLogInterface::GetPort() { return ReadField(fPort); }
void TBaseNetworkLogInterface::SetPort(std::int32_t iValue) { WriteFieldDefault(fPort, iValue); }
QString TBaseNetworkLogInterface::GetTemplate() { return ReadField(fTemplate); }
void TBaseNetworkLogInterface::SetTemplate(const QString& iValue) { WriteFieldDefault(fTemplate, iValue); }

QString TBaseNetworkLogInterface::DoGetCaption()
{
    // Host "loghost" and port 514 on an output described as "TCP" give "TCP (loghost:514)".
    // PrepareSend puts this caption into the failure line.
    return u"%1 (%2:%3)"_s.arg(GetObjectClassDescription(), fHost).arg(fPort);
}

void TBaseNetworkLogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    // Expanding and encoding happen here, not in the function below, so a template or encoding
    // changed later leaves this event's bytes alone.
    const QString text = ExpandLoggingVars(fTemplate, iEvent);
    const QByteArray data = fUTF8Encoding ? text.toUtf8() : EncodeText(text);
    // The destination of the moment the event happened: a change of the settings meanwhile
    // applies to the events after it.
    Send({kFailureFormat, DoGetCaption(),
          [send = Transport(), host = fHost, port = int(fPort), data](const std::shared_ptr<std::atomic<bool>>& iStopping) {
              // The function captures values and not the object itself. A missing host or bad port
              // is therefore raised when the function runs, not while the event is being prepared.
              CheckDestination(host, port);
              send(host, port, data, iStopping.get());
          }});
}

// ---------------------------------------------------------------------------------------------
// The two transports

void TTCPLogInterface::DeclareClass(TClassDecl& c) { c.ID("TCP").Description("TCP"); }

void TTCPLogInterface::SendData(const QString& iHost, int iPort, const QByteArray& iData, const std::atomic<bool>* iCancel)
{
    // The connection is local to the call, so no state passes from one event to the next. The
    // cancel flag reaches Connect only; the write is bounded by its own timeout.
    TTcpConnection connection;
    connection.Connect(iHost, iPort, CONNECT_TIMEOUT_MS, iCancel);
    // The close ends the text for the peer, also after a failed write.
    connection.Write(iData, SEND_TIMEOUT_MS);
}

void TUDPLogInterface::DeclareClass(TClassDecl& c) { c.ID("UDP").Description("UDP"); }

void TUDPLogInterface::SendData(const QString& iHost, int iPort, const QByteArray& iData, const std::atomic<bool>*)
{
    addrinfo hints{};
    // Leaves the choice between IPv4 and IPv6 to the lookup; the socket below takes the family of
    // the address found.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // The port is passed as digits, so no service name has to be looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray host = iHost.toUtf8();
    const QByteArray port = QByteArray::number(iPort);
    // getaddrinfo returns its error code directly, and gai_strerror rather than strerror has the
    // text for it.
    if (const int r = ::getaddrinfo(host.constData(), port.constData(), &hints, &found); r != 0)
        throw ESocketError(u"Host %1 not found: %2"_s.arg(iHost, QString::fromLocal8Bit(::gai_strerror(r))));
    // Frees the address list on every way out, the throws included. It has to live until sendto is
    // done, as found->ai_addr points into it.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    // Only the first address of the list is used. SOCK_CLOEXEC keeps the socket from being
    // inherited by programs the process starts.
    TFileHandle socket(::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.IsValid())
        throw ESocketError(QString::fromLocal8Bit(std::strerror(errno)));
    // A datagram either goes whole or not at all (one above the size limit fails here).
    ssize_t sent;
    // A signal can interrupt the call before anything is sent, so EINTR means trying again, not
    // failure.
    do
        sent = ::sendto(socket.Get(), iData.constData(), std::size_t(iData.size()), MSG_NOSIGNAL, found->ai_addr, found->ai_addrlen);
    while (sent < 0 && errno == EINTR);
    // Success means only that the system took the datagram; UDP does not tell whether it arrived.
    if (sent < 0)
        throw ESocketError(QString::fromLocal8Bit(std::strerror(errno)));
}

// ---------------------------------------------------------------------------------------------
// Registration

void RegisterNetworkLogClasses(IFactory* iFactory)
{
    if (!iFactory)
        return;
    // Both classes are registered under the same interface ID; a further transport needs its class
    // information in this list.
    for (const TClassInfo* info : {&TTCPLogInterface::ClassInfo(), &TUDPLogInterface::ClassInfo()})
        iFactory->RegisterClass(IID_ILogInterface, CreateAdapter(*info).get(), 0);
}
