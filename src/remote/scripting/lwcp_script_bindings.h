#pragma once
// The LWCP remotes as scripts see them, in two binding units a script host compiles in this
// order: "LWCPInterfaces" (the base LWCP remote, without methods of its own, and the VX
// phone-system remote with its call control) and "LWCPTypes" (nothing of its own; a script may
// still name it). The parents they name (IRemote, ITCPRemote with SendString and WriteLine, the
// document tree of a message's properties) are declared here when no unit declared them before.
#include "script/host/object_binding.h"
#include "script/host/script_plugin.h"

class TLWCPInterfacesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("LWCPInterfaces"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};

class TLWCPTypesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("LWCPTypes"); }
    void CompileImport(script::TRegistry&) override {}
};
