#pragma once
// What the "TCPRemote" module gives scripts. Every script host gets a TTCPRemoteScriptPlugin:
// the binding units "TCPRemoteTypes" and "TCPRemoteInterfaces" and the routines
//   function TCPClientRemote(iIndex: integer): ITCPClientRemote;
//   function TCPServerRemote(iIndex: integer): ITCPServerRemote;
//   function JSONServerRemote(iIndex: integer): IJSONServerRemote;
//   function JSONClientRemote(iIndex: integer): IJSONClientRemote;
// each the iIndex-th (from 0) of the configured remotes of that kind, in the remote list's order
// ("Unable to locate remote: %s" with the list's refusal when there is no such remote), and
//   procedure TCPSendString(iServer: string; iPort: word; iString: AnsiString);
//   procedure UDPSendString(iServer: string; iPort: word; iString: AnsiString);
//   procedure JSONSendString(iServer: string; iPort: word; iData: IPersistentStorage);
// one-off sends: the bytes over a TCP connection of their own, closed after them; the bytes as
// one datagram; a document's compact escaped JSON text over a TCP connection of its own, with
// no 0x00 after it (a JSON server takes the close as the document's end). They send as the TCP
// and UDP now-playing outputs do, with their 5 s limits for the connect and for the peer to take
// the bytes, so a peer that never answers cannot hold a script for ever; every failure raises
// in the script.
//
// Background scripts also get a TTCPRemoteNotificationScriptPlugin, which calls the script's
// event procedures (names in any case; a script without one is not called):
//   procedure ONJSONSERVERREMOTECLIENTCONNECT(Remote: IJSONServerRemote; Client: cardinal);
//   procedure ONJSONSERVERREMOTECLIENTDISCONNECT(Remote: IJSONServerRemote; Client: cardinal);
//   procedure ONJSONSERVERREMOTECLIENTDATA(Remote: IJSONServerRemote; Client: cardinal; Data: IPersistentStorage);
//   procedure ONJSONSERVERREMOTECLIENTDATAOBJECT(Remote: IJSONServerRemote; Client: cardinal; Data: IPersistentObject);
//   procedure ONJSONCLIENTREMOTEDATA(Remote: IJSONClientRemote; Data: IPersistentStorage);
//   procedure ONJSONCLIENTREMOTEDATAOBJECT(Remote: IJSONClientRemote; Data: IPersistentObject);
// For each document the DATA procedure first, then, when the document is a JSON object, the
// DATAOBJECT one. ONJSONCLIENTREMOTECONNECT and ONJSONCLIENTREMOTEDISCONNECT are looked up as
// well, but the JSON client remote posts nothing on its connects and disconnects: they are
// never called.
#include "script/host/script_host.h"

class TTCPRemoteScriptPlugin : public TInterfacedObject, public script::IScriptPlugin {
public:
    TTCPRemoteScriptPlugin(IInstanceData* iInstance, IInterface* iCurrentPlaylist);
    void OnCreate(script::IScript& iScript) override;
    void OnCompile(script::IScript& iScript) override;
    void Finalize() override {}

private:
    IInstanceData* fInstance;  // a back link: the instance outlives its script hosts
};

class TTCPRemoteNotificationScriptPlugin : public script::TBaseNotificationScriptPlugin {
public:
    explicit TTCPRemoteNotificationScriptPlugin(IInstanceData* iInstance);
    void AfterCompile(script::IScript& iScript) override;
    void ProcessMessage(const TMessageRec& iMessage) override;
    std::vector<TMessageType> GetSubscribedMessages() override;
    void GetCachedMethodNames(QStringList& oNames) override;

private:
    script::TScriptMethod fOnJSONServerRemoteClientConnect;
    script::TScriptMethod fOnJSONServerRemoteClientDisconnect;
    script::TScriptMethod fOnJSONServerRemoteClientData;
    script::TScriptMethod fOnJSONServerRemoteClientDataObject;
    script::TScriptMethod fOnJSONClientRemoteConnect;
    script::TScriptMethod fOnJSONClientRemoteDisconnect;
    script::TScriptMethod fOnJSONClientRemoteData;
    script::TScriptMethod fOnJSONClientRemoteDataObject;
};

// The factory's entries of the two plug-in classes, for the "TCPRemote" module's class attributes.
Ref<IFactoryClass> TCPRemoteScriptPluginClass();
Ref<IFactoryClass> TCPRemoteNotificationScriptPluginClass();
