#pragma once
// The Axia Livewire GPIO remote and the Livewire actions as scripts see them, in two binding
// units: "AxiaInterfaces" (the module, the remote, and the Set GPI action with its port and
// state) and "AxiaTypes" (the port and pin counts, the player options and the default options
// mask). The parents they name (IModule, IRemote, ITCPRemote with SendString and WriteLine,
// IRemoteAction) are declared here when no unit declared them before.
//
// Our interpreter calls methods by name, not by slot: the remote's two stored-settings methods
// (its record has no script type) are not declared.
#include "script/host/object_binding.h"
#include "script/host/script_plugin.h"

class TAxiaInterfacesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("AxiaInterfaces"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};

class TAxiaTypesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("AxiaTypes"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};
