#pragma once
// What the Axia module gives scripts. Every script host gets a TAxiaScriptPlugin: the binding
// units "AxiaInterfaces" and "AxiaTypes" and the function
//   function AxiaRemote(iIndex: integer): IAxiaRemote;
// the iIndex-th (from 0) Axia remote of the remote list; "Unable to locate remote: %s" with the
// list's refusal ("No such item") when there is no such remote.
#include "script/host/script_host.h"

class TAxiaScriptPlugin : public TInterfacedObject, public script::IScriptPlugin {
public:
    TAxiaScriptPlugin(IInstanceData* iInstance, IInterface* iCurrentPlaylist);
    void OnCreate(script::IScript& iScript) override;
    void OnCompile(script::IScript& iScript) override;
    void Finalize() override {}

private:
    IInstanceData* fInstance;  // a back link: the instance outlives its script hosts
};

// The factory's entry of the plug-in class, for the Axia module's class attributes.
Ref<IFactoryClass> AxiaScriptPluginClass();
