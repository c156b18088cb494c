#pragma once
// What the Ember+ consumer module gives scripts. Every script host gets a TEmberPlusScriptPlugin:
// the binding units "EmberPlusInterfaces" and "EmberPlusTypes" and the function
//   function EmberPlusConsumerRemote(iIndex: integer): IBaseEmberPlusConsumerRemote;
// the iIndex-th (from 0) of the configured remotes that are Ember+ consumers, generic and Lawo
// alike, in the remote list's order; "Unable to locate remote: %s" with the list's refusal when
// there is no such remote.
#include "script/host/script_host.h"

class TEmberPlusScriptPlugin : public TInterfacedObject, public script::IScriptPlugin {
public:
    TEmberPlusScriptPlugin(IInstanceData* iInstance, IInterface* iCurrentPlaylist);
    void OnCreate(script::IScript& iScript) override;
    void OnCompile(script::IScript& iScript) override;
    void Finalize() override {}

private:
    IInstanceData* fInstance;  // a back link: the instance outlives its script hosts
};

// The factory's entry of the plug-in class, for the Ember+ module's class attributes.
Ref<IFactoryClass> EmberPlusScriptPluginClass();
