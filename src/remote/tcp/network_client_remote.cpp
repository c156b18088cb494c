/*
 * Ties a remote's switching and stored settings to a TCP client that does the network work on
 * threads of its own. AfterConstruction creates the client through the virtual CreateTCPClient and
 * binds its events to the hooks; DoTurnOn copies host, port and read timeout into it and activates
 * it, and DoTurnOff deactivates it. Outgoing lines pass from WriteLine through SendString to the
 * connection, and incoming data comes back through DoReceive, or through DoData and DoNoData. Log
 * texts arrive on client threads, so the caption put before them is a copy under a mutex of its
 * own.
 */
#include "remote/tcp/network_client_remote.h"

#include "classes/persist/field_table.h"
#include "classes/system/debug_output.h"
#include "classes/texts/value_text.h"

using namespace Qt::Literals::StringLiterals;

// ---------------------------------------------------------------------------------------------
// TBaseNetworkClientRemote

void TBaseNetworkClientRemote::DeclareClass(TClassDecl& c)
{
    c.Add(PersistentFields<TBaseNetworkClientRemote>());
}

void TBaseNetworkClientRemote::DeclareFields(TFieldDecl<TBaseNetworkClientRemote>& f)
{
    f.String(&TBaseNetworkClientRemote::fHost, "Host", "");
    // The default repeats the member's initialiser in the header; the two have to change together,
    // as with ReadTimeout below.
    f.Integer(&TBaseNetworkClientRemote::fPort, "Port", 12577);
}

TBaseNetworkClientRemote::TBaseNetworkClientRemote(IInstanceData* iInstance) : TBaseRemote(iInstance) {}

TBaseNetworkClientRemote::~TBaseNetworkClientRemote() = default;

// ---------------------------------------------------------------------------------------------
// TBaseTCPRemote

void TBaseTCPRemote::DeclareClass(TClassDecl& c)
{
    c.Add(PersistentFields<TBaseTCPRemote>());
}

void TBaseTCPRemote::DeclareFields(TFieldDecl<TBaseTCPRemote>& f)
{
    f.Integer(&TBaseTCPRemote::fReadTimeout, "ReadTimeout", 0);
}

TBaseTCPRemote::TBaseTCPRemote(IInstanceData* iInstance) : TBaseNetworkClientRemote(iInstance) {}

TBaseTCPRemote::~TBaseTCPRemote() = default;

void TBaseTCPRemote::WriteLine(const QString& iLine)
{
    // Text and terminator go out in one SendString call: "abc" becomes the five bytes 61 62 63 0D
    // 0A.
    SendString(iLine.toUtf8() + "\r\n");
}

// ---------------------------------------------------------------------------------------------
// TBaseSimpleTCPClientRemote

TBaseSimpleTCPClientRemote::TBaseSimpleTCPClientRemote(IInstanceData* iInstance) : TBaseTCPRemote(iInstance) {}

TBaseSimpleTCPClientRemote::~TBaseSimpleTCPClientRemote() = default;

void TBaseSimpleTCPClientRemote::AfterConstruction()
{
    TBaseTCPRemote::AfterConstruction();
    // Created here and not in the constructor, where a virtual call would not reach the derived
    // class's CreateTCPClient.
    fTCPClient = CreateTCPClient();
    fTCPClient->SetThreadNamePostfix(GetObjectClassID());
    fTCPClient->OnNewConnection = [this](TBaseSimpleTCPClient*) { DoNewConnection(); };
    fTCPClient->OnDisconnect = [this](TBaseSimpleTCPClient*) { DoDisconnect(); };
    fTCPClient->OnStateChange = [this](TBaseSimpleTCPClient*) { DoStateChange(); };
    fTCPClient->OnLog = [this](TBaseSimpleTCPClient*, TTCPLogLevel iLevel, const QString& iText) { DoLog(iLevel, iText); };
    fTCPClient->OnHandleException = [this](TBaseSimpleTCPClient*, const std::exception& iError) {
        DoHandleException(iError);
    };
    std::lock_guard lock(fLogCaptionMutex);
    fLogCaption = GetObjectClassDescription();
}

void TBaseSimpleTCPClientRemote::BeforeDestruction()
{
    // The work stops first (inherited), then the client's threads end while every hook they
    // call still exists.
    TBaseTCPRemote::BeforeDestruction();
    fTCPClient.reset();
}

void TBaseSimpleTCPClientRemote::DoTurnOn()
{
    TBaseTCPRemote::DoTurnOn();
    {
        std::lock_guard lock(fLogCaptionMutex);
        fLogCaption = GetCaption();
    }
    // The stored port is a plain 32-bit number, so its range is checked when it is about to be
    // used: 65535 passes, 65536 throws before the client gets any setting.
    if (fPort < 0 || fPort > 65535)
        throw ERangeError(u"Port %1 out of range"_s.arg(fPort));
    // The client works on what it is given here, so a host or port stored later reaches it at the
    // next pass through these lines. Activation comes last because connecting starts with it.
    fTCPClient->SetHost(fHost);
    fTCPClient->SetPort(fPort);
    fTCPClient->SetReadTimeout(fReadTimeout);
    fTCPClient->SetActive(true);
}

void TBaseSimpleTCPClientRemote::DoTurnOff()
{
    TBaseTCPRemote::DoTurnOff();
    if (fTCPClient)
        fTCPClient->SetActive(false);
}

void TBaseSimpleTCPClientRemote::SendString(const QByteArray& iData)
{
    fTCPClient->Connection().Write(iData);
}

QString TBaseSimpleTCPClientRemote::LogCaption() const
{
    std::lock_guard lock(fLogCaptionMutex);
    return fLogCaption;
}

TLogCategory LogCategoryOf(TTCPLogLevel iLevel)
{
    switch (iLevel) {
    case TTCPLogLevel::llInfo: return lcInfo;
    case TTCPLogLevel::llWarning: return lcWarning;
    case TTCPLogLevel::llError: return lcError;
    }
    // Reached only by a value outside the three levels; with no default label the compiler can
    // point out a level added later.
    return lcUnknown;
}

void TBaseSimpleTCPClientRemote::DoLog(TTCPLogLevel iLevel, const QString& iText)
{
    // Both texts go in through a single arg call, so a caption that itself contains "%2" is not
    // filled in by mistake.
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(LogCategoryOf(iLevel), u"%1: %2"_s.arg(LogCaption(), iText));
}

void TBaseSimpleTCPClientRemote::DoHandleException(const std::exception&)
{
    // The client calls this from inside its catch blocks, so the exception is still the current
    // one here.
    WriteBugReport(Instance(), false);
}

// ---------------------------------------------------------------------------------------------
// Receiving kinds

std::unique_ptr<TBaseSimpleTCPClient> TBaseAsyncSimpleTCPClientRemote::CreateTCPClient()
{
    // AsyncClient casts the client to this type unchecked, so an override has to create a
    // TSimpleAsyncTCPClient or a class derived from it.
    auto client = std::make_unique<TSimpleAsyncTCPClient>();
    client->OnReceive = [this](TBaseSimpleTCPClient*) { DoReceive(); };
    return client;
}

std::unique_ptr<TBaseSimpleTCPClient> TBaseBufferedAsyncSimpleTCPClientRemote::CreateTCPClient()
{
    auto client = std::make_unique<TSimpleBufferedAsyncTCPClient>();
    client->OnData = [this](TBaseSimpleTCPClient*, const QByteArray& iData) { DoData(iData); };
    client->OnNoData = [this](TBaseSimpleTCPClient*) { DoNoData(); };
    return client;
}
