#pragma once
// What the D-MAX module gives scripts. Every script host gets a TDMAXScriptPlugin: the binding
// units "DMAXInterfaces" and "DMAXTypes" (the input channel range, TDMAXKey and TDMAXKeys) and
// the function
//   function DMAXRemote(iIndex: integer): IDMAXRemote;
// the iIndex-th (from 0) of the configured D-MAX remotes, in the remote list's order; "Unable to
// locate remote: %s" with the list's refusal when there is no such remote.
//
// The keys travel as their ordinals and byte parameters wrap as a Pascal assignment to a byte
// would. IBaseComPortRemote (the port's name) is declared here when no unit declared it before.
#include "script/host/object_binding.h"
#include "script/host/script_host.h"
#include "script/host/script_plugin.h"

// "DMAXTypes": constants and the key enumeration with its set.
class TDMAXTypesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("DMAXTypes"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};

// "DMAXInterfaces": IDMAXRemote with its script methods.
class TDMAXInterfacesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("DMAXInterfaces"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};

class TDMAXScriptPlugin : public TInterfacedObject, public script::IScriptPlugin {
public:
    TDMAXScriptPlugin(IInstanceData* iInstance, IInterface* iCurrentPlaylist);
    void OnCreate(script::IScript& iScript) override;
    void OnCompile(script::IScript& iScript) override;
    void Finalize() override {}

private:
    IInstanceData* fInstance;  // a back link: the instance outlives its script hosts
};

// The factory's entry of the plug-in class, for the D-MAX module's class attributes.
Ref<IFactoryClass> DMAXScriptPluginClass();
