#pragma once
// What the Wheatstone module gives scripts. Every script host gets a TWheatstoneScriptPlugin: the
// binding units "WheatstoneTypes" and "WheatstoneInterfaces" and the functions
//   function WheatNetMixerRemote(iIndex: integer): IWheatNetMixerRemote;
//   function WheatNetBladeRemote(iIndex: integer): IWheatNetBladeRemote;
// each the iIndex-th (from 0) of the configured remotes of that kind, in the remote list's
// order; "Unable to locate remote: %s" with the list's refusal when there is no such remote.
//
// Background scripts also get a TWheatstoneNotificationScriptPlugin, which calls the script's
// event procedures (a script without one is not called):
//   procedure OnWheatNetBladeSLIOEvent(iRemote: IWheatNetBladeRemote; iSLIO: integer; iOn: boolean);
//   procedure OnWheatNetBladeSLIOState(iRemote: IWheatNetBladeRemote; iSLIO: integer; iOn: boolean);
// The remote passed is the list's BLADE remote whose object sent the message, nil when none did
// (one deleted meanwhile, say).
#include "script/host/script_host.h"

class TWheatstoneScriptPlugin : public TInterfacedObject, public script::IScriptPlugin {
public:
    TWheatstoneScriptPlugin(IInstanceData* iInstance, IInterface* iCurrentPlaylist);
    void OnCreate(script::IScript& iScript) override;
    void OnCompile(script::IScript& iScript) override;
    void Finalize() override {}

private:
    IInstanceData* fInstance;  // a back link: the instance outlives its script hosts
};

class TWheatstoneNotificationScriptPlugin : public script::TBaseNotificationScriptPlugin {
public:
    explicit TWheatstoneNotificationScriptPlugin(IInstanceData* iInstance);
    void AfterCompile(script::IScript& iScript) override;
    void ProcessMessage(const TMessageRec& iMessage) override;
    std::vector<TMessageType> GetSubscribedMessages() override;
    void GetCachedMethodNames(QStringList& oNames) override;

private:
    IInstanceData* fInstance;
    script::TScriptMethod fOnSLIOEvent;
    script::TScriptMethod fOnSLIOState;
};

// The factory's entries of the two plug-in classes, for the Wheatstone module's class attributes.
Ref<IFactoryClass> WheatstoneScriptPluginClass();
Ref<IFactoryClass> WheatstoneNotificationScriptPluginClass();
