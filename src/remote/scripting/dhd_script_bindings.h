#pragma once
// The DHD remotes, actions and label output as scripts see them, in two binding units a script
// host compiles in this order: "DHDTypes" (the consoles' ranges, the family's enumerations and
// sets from the catalogue, the channel records and the label table) and "DHDInterfaces" (the
// console remote, the actions, the RM2200D remote, the Control API remote and the REST label
// output).
//
// Enumeration values travel as their ordinals, so a script's ctRM3200D is the program's; byte,
// word and smallint parameters wrap as a Pascal assignment would. The parents the family names
// (IRemote, ITCPRemote, IRemoteAction, IWebSocketRemote, the now-playing output, the settings
// section) are declared here when no unit declared them before, so the DHD remotes are
// scriptable on their own.
//
// Our interpreter calls methods by name, not by slot: the two stored-settings methods of the
// console, RM2200D and Control API remotes (their records have no script type) are simply not
// declared, nor are placeholders for them.
#include "script/host/object_binding.h"
#include "script/host/script_plugin.h"

#include "remote/dhd/dhd_control_api_remote.h"  // IID_IDHDControlAPIRemote

// "DHDTypes": constants, enumerations, sets and records.
class TDHDTypesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("DHDTypes"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};

// "DHDInterfaces": the family's interfaces with their script methods.
class TDHDInterfacesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("DHDInterfaces"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};
