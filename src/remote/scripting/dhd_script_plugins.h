#pragma once
// What the DHD module gives scripts. Every script host gets a TDHDScriptPlugin: the binding
// units "DHDTypes" and "DHDInterfaces" and the functions
//   function DHDRemote(iIndex: integer): IDHDRemote;
//   function RM2200DRemote(iIndex: integer): IRM2200DRemote;
//   function DHDControlAPIRemote(iIndex: integer): IDHDControlAPIRemote;
// each the iIndex-th (from 0) of the configured remotes of that kind, in the remote list's
// order; "Unable to locate remote: %s" with the list's refusal when there is no such remote.
// No Control API remote exists in this program yet, so the last one always refuses.
//
// Background scripts also get a TDHDNotificationScriptPlugin, which calls the script's event
// procedures (names in any case; a script without one is not called):
//   procedure ONDHDCOMMAND(iRemote: IDHDRemote; iID, iLength: integer;
//     iData0, iData1, iData2, iData3, iData4, iData5, iData6, iData7: byte);
//   procedure ONDHDLOGIC(iRemote: IDHDRemote; iLogic: integer; iValue: boolean);
//   procedure ONDHDCONTROLAPICONNECTED(iRemote: IDHDControlAPIRemote);
//   procedure ONDHDCONTROLAPIDISCONNECTED(iRemote: IDHDControlAPIRemote);
//   procedure ONDHDCONTROLAPILOGIC(iRemote: IDHDControlAPIRemote; iLogic: integer; iValue: boolean);
//   procedure ONDHDCONTROLAPICHANNELON(iRemote: IDHDControlAPIRemote; iSourceID: integer; iOn: boolean);
// The remote passed is the first of the list's remotes of that kind whose object sent the
// message, nil when none did; a payload shorter than eight bytes is padded with zeros.
#include "script/host/script_host.h"

class TDHDScriptPlugin : public TInterfacedObject, public script::IScriptPlugin {
public:
    TDHDScriptPlugin(IInstanceData* iInstance, IInterface* iCurrentPlaylist);
    void OnCreate(script::IScript& iScript) override;
    void OnCompile(script::IScript& iScript) override;
    void Finalize() override {}

private:
    IInstanceData* fInstance;  // a back link: the instance outlives its script hosts
};

class TDHDNotificationScriptPlugin : public script::TBaseNotificationScriptPlugin {
public:
    explicit TDHDNotificationScriptPlugin(IInstanceData* iInstance);
    void AfterCompile(script::IScript& iScript) override;
    void ProcessMessage(const TMessageRec& iMessage) override;
    std::vector<TMessageType> GetSubscribedMessages() override;
    void GetCachedMethodNames(QStringList& oNames) override;

private:
    IInstanceData* fInstance;
    script::TScriptMethod fOnDHDCommand;
    script::TScriptMethod fOnDHDLogic;
    script::TScriptMethod fOnDHDControlAPIConnected;
    script::TScriptMethod fOnDHDControlAPIDisconnected;
    script::TScriptMethod fOnDHDControlAPILogic;
    script::TScriptMethod fOnDHDControlAPIChannelOn;
};

// The factory's entries of the two plug-in classes, for the DHD module's class attributes.
Ref<IFactoryClass> DHDScriptPluginClass();
Ref<IFactoryClass> DHDNotificationScriptPluginClass();
