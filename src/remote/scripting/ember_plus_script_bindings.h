#pragma once
// The Ember+ consumer remotes as scripts see them, in two binding units a script host compiles in
// this order: "EmberPlusInterfaces" (the parameter rules and their list, the consumer remotes, the
// provider remote and the two Ember+ modules) and "EmberPlusTypes" (nothing of its own: the
// condition type the rules use is declared with the interfaces, before they name it).
//
// A rule's condition travels as its ordinal, so a script's dcGreater is the program's. The
// remote and module interfaces the core units would declare are declared here as far as the
// Ember+ interfaces need them, when no unit declared them before, so the Ember+ remotes are
// scriptable on their own.
#include "classes/enums/enum_types.h"
#include "script/host/object_binding.h"
#include "script/host/script_plugin.h"

namespace script::binding {

// A rule's condition as its ordinal.
template <>
struct TArg<SendalonTypes::TDataCondition> {
    static bool Accepts(const TType* t) { return t->kind == TK::Enum; }
    static SendalonTypes::TDataCondition Get(TCallContext&, Value& v) { return static_cast<SendalonTypes::TDataCondition>(v.i); }
    static Value Make(TCallContext*, SendalonTypes::TDataCondition x) { return Value::Int(std::int64_t(x)); }
    static const char* Name() { return "TDataCondition"; }
};

} // namespace script::binding

// "EmberPlusInterfaces": the Ember+ interfaces with their script methods.
class TEmberPlusInterfacesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("EmberPlusInterfaces"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};

// "EmberPlusTypes": exports nothing to scripts; a script may still name it.
class TEmberPlusTypesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("EmberPlusTypes"); }
    void CompileImport(script::TRegistry&) override {}
};
