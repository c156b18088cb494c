#pragma once
// What the LWCP module gives scripts. Every script host gets a TLWCPScriptPlugin: the binding
// units "LWCPInterfaces" and "LWCPTypes" and the function
//   function VXLWCPRemote(iIndex: integer): IVXLWCPRemote;
// the iIndex-th (from 0) VX remote of the remote list; "No such remote (%d)." without one.
//
// Background scripts also get a TLWCPNotificationScriptPlugin, which calls the script's event
// procedures (a script without one is not called):
//   procedure ONLWCPCOMMAND(iRemote: IBaseLWCPRemote; iVerb, iObject: string; iProperties: IPersistentObject);
//   procedure ONVXLINEEVENT(iRemote: IVXLWCPRemote; iLine, iHybrid: integer; iComment, iState, iCallState: string;
//     iTime, iCause: integer; iBusy: boolean; iRemoteName, iCallerID, iDirection: string);
// The remote passed is the list's remote of that kind whose object sent the message, nil when
// none did.
#include "script/host/script_host.h"

class TLWCPScriptPlugin : public TInterfacedObject, public script::IScriptPlugin {
public:
    TLWCPScriptPlugin(IInstanceData* iInstance, IInterface* iCurrentPlaylist);
    void OnCreate(script::IScript& iScript) override;
    void OnCompile(script::IScript& iScript) override;
    void Finalize() override {}

private:
    IInstanceData* fInstance;  // a back link: the instance outlives its script hosts
};

class TLWCPNotificationScriptPlugin : public script::TBaseNotificationScriptPlugin {
public:
    explicit TLWCPNotificationScriptPlugin(IInstanceData* iInstance);
    void AfterCompile(script::IScript& iScript) override;
    void ProcessMessage(const TMessageRec& iMessage) override;
    std::vector<TMessageType> GetSubscribedMessages() override;
    void GetCachedMethodNames(QStringList& oNames) override;

private:
    IInstanceData* fInstance;
    script::TScriptMethod fOnLWCPCommand;
    script::TScriptMethod fOnVXLineEvent;
};

// The factory's entries of the two plug-in classes, for the LWCP module's class attributes.
Ref<IFactoryClass> LWCPScriptPluginClass();
Ref<IFactoryClass> LWCPNotificationScriptPluginClass();
