#pragma once
// The WheatNet-IP remotes as scripts see them, in two binding units a script host compiles in
// this order: "WheatstoneTypes" (the mixer's and BLADE's ranges and the input command
// enumeration with its set) and "WheatstoneInterfaces" (the mixer remote, without methods a
// script can call, and the BLADE remote with its SLIO requests). The parents they name (IRemote,
// ITCPRemote with SendString and WriteLine) are declared here when no unit declared them before.
//
// Our interpreter calls methods by name, not by slot: the stored-settings methods of both
// remotes (their records have no script type) are not declared, nor are placeholders for them.
#include "script/host/object_binding.h"
#include "script/host/script_plugin.h"

class TWheatstoneTypesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("WheatstoneTypes"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};

class TWheatstoneInterfacesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("WheatstoneInterfaces"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};
