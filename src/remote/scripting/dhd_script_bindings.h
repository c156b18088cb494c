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
// scriptable on their own; IWebSocketRemote, which adds nothing to IRemote, only by name.
//
// Our interpreter calls methods by name, not by slot: the two stored-settings methods of the
// console, RM2200D and Control API remotes (their records have no script type) are simply not
// declared, nor are placeholders for them.
//
// The Control API remote is declared with its methods for scripts that name it, but no remote
// of that kind exists in this program yet: no script can hold one, and its methods answer
// "DHD Control API remote not available" should one be called.
#include "script/host/object_binding.h"
#include "script/host/script_plugin.h"

#include <QtCore/QUuid>

// The Control API remote's identity, for the script interface and the look-up by position.
inline constexpr QUuid IID_IDHDControlAPIRemote{0xDE78D47E, 0xFAF1, 0x4054, 0x9B, 0x18, 0x35, 0x1A, 0xCE, 0x2F, 0x66, 0x3E};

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
