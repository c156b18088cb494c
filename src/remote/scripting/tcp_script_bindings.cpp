/*
 * Fills a script host's registry with the network remotes and the now-playing outputs, in one run
 * started by CompileImport. The parent interfaces come first, each added only where the registry
 * has none of that name, and then the network interfaces that name them as parents. Most methods
 * are bound by member pointer; those that take a document go through a lambda that unwraps
 * TScriptJSONDocument into the pointer the remote expects. Nothing is kept here between runs: all
 * results go into the registry passed in.
 */
#include "remote/scripting/tcp_script_bindings.h"

#include "app/factory/module_registry.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/log_interfaces.h"
#include "remote/netlog/network_log_interfaces.h"
#include "remote/tcp/json_remotes.h"
#include "remote/tcp/network_client_remote.h"
#include "remote/tcp/tcp_remote_module.h"
#include "remote/tcp/text_remotes.h"

using namespace Qt::Literals::StringLiterals;

// Inside the engine's namespace rather than under a using-directive, which would leak into the
// files built together with this one.
namespace script {
namespace {


// Searches the interface's own method list and not its parents', so an inherited method gives
// false. Case is ignored, as Pascal names are: "sendstring" finds SendString. Only the name
// counts, not the parameters. iIntf must not be null.
bool HasOwnMethod(const TInterfaceInfo* iIntf, const QString& iName)
{
    for (const std::shared_ptr<THostRoutine>& method : iIntf->methods)
        if (method->name.compare(iName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The parents the network interfaces name, when no unit declared them before.
void EnsureNetworkRemoteParents(TRegistry& r)
{
    // Comes first because IRemote and ILogInterface below name IConfigObject as their parent.
    EnsureConfigObjectInterfaces(r);
    // Added with a null QUuid: a bare name for IModule to descend from, with no interface identity
    // behind it.
    if (!r.FindInterface(u"IUpdateObject"_s))
        r.AddInterface(u"IUpdateObject"_s, QUuid(), u"IUnknown"_s);
    if (!r.FindInterface(u"IModule"_s))
        BindProgramInterface<IModule>(r, u"IModule"_s, IID_IModule, u"IUpdateObject"_s);
    if (!r.FindInterface(u"IRemote"_s))
        BindProgramInterface<IRemote>(r, u"IRemote"_s, IID_IRemote, u"IConfigObject"_s);
    // The entry is kept whether it was found or has just been bound, since both method checks
    // below work on it.
    TInterfaceInfo* tcp = r.FindInterface(u"ITCPRemote"_s);
    if (!tcp)
        tcp = BindProgramInterface<ITCPRemote>(r, u"ITCPRemote"_s, IID_ITCPRemote, u"IRemote"_s);
    // Another console unit may have declared it as a parent only, without these two.
    if (!HasOwnMethod(tcp, u"SendString"_s))
        BindMethod<ITCPRemote>(r, tcp, u"Procedure SendString( iString : RawByteString)"_s, &ITCPRemote::SendString);
    // Tested apart from SendString, so a declaration that has just one of the two gains the other
    // and neither is bound twice.
    if (!HasOwnMethod(tcp, u"WriteLine"_s))
        BindMethod<ITCPRemote>(r, tcp, u"Procedure WriteLine( iLine : string)"_s, &ITCPRemote::WriteLine);
    if (!r.FindInterface(u"ILogInterface"_s))
        BindProgramInterface<ILogInterface>(r, u"ILogInterface"_s, IID_ILogInterface, u"IConfigObject"_s);
    // The document tree is the core units' to declare; ahead, should they not have.
    if (!r.FindInterface(u"IPersistentStorage"_s))
        r.AddInterface(u"IPersistentStorage"_s, QUuid(), u"IUnknown"_s);
    // Must follow IPersistentStorage, its parent. TArg<TScriptJSONDocument> climbs this parent
    // chain, which is why a script's IPersistentObject is accepted where a heading asks for
    // IPersistentStorage.
    if (!r.FindInterface(u"IPersistentObject"_s))
        r.AddInterface(u"IPersistentObject"_s, QUuid(), u"IPersistentStorage"_s);
}

// Keeps each base ahead of its descendants: IBaseTCPServerRemote before the text and JSON servers,
// INetworkLogInterface before the TCP and UDP outputs. A new interface belongs below the one it
// names as parent.
void DeclareTCPRemoteInterfaces(TRegistry& r)
{
    EnsureNetworkRemoteParents(r);

    BindProgramInterface<ITCPRemoteModule>(r, u"ITCPRemoteModule"_s, IID_ITCPRemoteModule, u"IModule"_s);
    // Binds no methods of its own; SendString and WriteLine come from the parent, ITCPRemote.
    BindProgramInterface<ITCPClientRemote>(r, u"ITCPClientRemote"_s, IID_ITCPClientRemote, u"ITCPRemote"_s);
    BindProgramInterface<IBaseTCPServerRemote>(r, u"IBaseTCPServerRemote"_s, IID_IBaseTCPServerRemote, u"IRemote"_s);

    // The server side does not descend from ITCPRemote, so its two send methods have to be bound
    // here separately.
    TInterfaceInfo* server = BindProgramInterface<ITCPServerRemote>(r, u"ITCPServerRemote"_s, IID_ITCPServerRemote,
                                                                    u"IBaseTCPServerRemote"_s);
    BindMethod<ITCPServerRemote>(r, server, u"Procedure SendString( iString : RawByteString)"_s, &ITCPServerRemote::SendString);
    BindMethod<ITCPServerRemote>(r, server, u"Procedure WriteLine( iLine : string)"_s, &ITCPServerRemote::WriteLine);

    TInterfaceInfo* jsonServer = BindProgramInterface<IJSONServerRemote>(r, u"IJSONServerRemote"_s, IID_IJSONServerRemote,
                                                                         u"IBaseTCPServerRemote"_s);
    // A member pointer would not fit: the script's document arrives as a TScriptJSONDocument,
    // while SendTo takes a plain pointer. The Ref inside iData holds the document during the call;
    // a nil from the script reaches SendTo as a null pointer.
    BindMethodCall<IJSONServerRemote>(r, jsonServer, u"Procedure SendTo( iClient : cardinal; iData : IPersistentStorage)"_s,
                                             [](const Ref<IJSONServerRemote>& iSelf, quint32 iClient, const TScriptJSONDocument& iData) {
                                                 iSelf->SendTo(iClient, iData.Data.get());
                                             });
    BindMethodCall<IJSONServerRemote>(r, jsonServer, u"Procedure Broadcast( iData : IPersistentStorage)"_s,
                                             [](const Ref<IJSONServerRemote>& iSelf, const TScriptJSONDocument& iData) {
                                                 iSelf->Broadcast(iData.Data.get());
                                             });
    BindMethodCall<IJSONServerRemote>(
        r, jsonServer, u"Procedure BroadcastExcept( iClient : cardinal; iData : IPersistentStorage)"_s,
        [](const Ref<IJSONServerRemote>& iSelf, quint32 iClient, const TScriptJSONDocument& iData) {
            iSelf->BroadcastExcept(iClient, iData.Data.get());
        });

    // Descends from ITCPRemote, so a script can call SendString and WriteLine on it besides Send.
    TInterfaceInfo* jsonClient = BindProgramInterface<IJSONClientRemote>(r, u"IJSONClientRemote"_s, IID_IJSONClientRemote,
                                                                         u"ITCPRemote"_s);
    BindMethodCall<IJSONClientRemote>(r, jsonClient, u"Procedure Send( iData : IPersistentStorage)"_s,
                                             [](const Ref<IJSONClientRemote>& iSelf, const TScriptJSONDocument& iData) {
                                                 iSelf->Send(iData.Data.get());
                                             });

    BindProgramInterface<IUDPServerRemote>(r, u"IUDPServerRemote"_s, IID_IUDPServerRemote, u"IRemote"_s);

    using N = INetworkLogInterface;
    // The host, port and template accessors sit on this shared parent, so the TCP and UDP outputs
    // below need no bindings of their own.
    TInterfaceInfo* output = BindProgramInterface<N>(r, u"INetworkLogInterface"_s, IID_INetworkLogInterface, u"ILogInterface"_s);
    BindMethod<N>(r, output, u"Function GetHost : string"_s, &N::GetHost);
    BindMethod<N>(r, output, u"Procedure SetHost( const iValue : string)"_s, &N::SetHost);
    BindMethod<N>(r, output, u"Function GetPort : integer"_s, &N::GetPort);
    BindMethod<N>(r, output, u"Procedure SetPort( iValue : integer)"_s, &N::SetPort);
    BindMethod<N>(r, output, u"Function GetTemplate : string"_s, &N::GetTemplate);
    BindMethod<N>(r, output, u"Procedure SetTemplate( const iValue : string)"_s, &N::SetTemplate);
    BindProgramInterface<ITCPLogInterface>(r, u"ITCPLogInterface"_s, IID_ITCPLogInterface, u"INetworkLogInterface"_s);
    BindProgramInterface<IUDPLogInterface>(r, u"IUDPLogInterface"_s, IID_IUDPLogInterface, u"INetworkLogInterface"_s);
}

} // namespace
} // namespace script

void TTCPRemoteInterfacesImport::CompileImport(script::TRegistry& ioDeclarations)
{
    script::DeclareTCPRemoteInterfaces(ioDeclarations);
}
