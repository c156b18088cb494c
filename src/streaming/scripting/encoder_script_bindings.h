#pragma once
// The encoder's types and interfaces as scripts see them, in two binding units a script host
// compiles in this order: "EncoderTypes" (the encoder's enumerations with their set types, the
// set constants and the change details of connections) and "EncoderInterfaces" (the streaming
// encoder, its connection list, the connection kinds and the encoder module).
//
// Script values of the encoder's enumerations are their ordinals, so a script's eiMic is the
// program's eiMic. Interfaces the program's own core units declare (configuration objects,
// meters, DSP chains) are used when a core unit has declared them before; otherwise this unit
// declares what it needs of them itself, so the encoder is scriptable on its own.
#include "classes/enums/enum_conv.h"
#include "classes/texts/byte_set.h"
#include "script/host/object_binding.h"
#include "script/host/script_plugin.h"

#include <bitset>

namespace script::binding {

// The program's enumerations travel as their ordinals.
template <typename E>
struct TArg<E, std::enable_if_t<std::is_enum_v<E>>> {
    static bool Accepts(const TType* t) { return t->kind == TK::Enum; }
    static E Get(TCallContext&, Value& v) { return static_cast<E>(v.i); }
    static Value Make(TCallContext*, E x) { return Value::Int(std::int64_t(x)); }
    static const char* Name() { return "enumeration"; }
};

// A set over a program enumeration: bit n of the script set is ordinal n.
template <typename E>
struct TArg<TSet<E>> {
    static bool Accepts(const TType* t) { return t->kind == TK::Set && t->elem && t->elem->kind == TK::Enum; }
    static TSet<E> Get(TCallContext&, Value& v)
    {
        TSetBits bits;
        if (v.o)
            for (int ordinal = 0; ordinal < TSet<E>::Count; ++ordinal)
                if ((static_cast<SetObj*>(v.o)->bits[ordinal / 64] >> (ordinal % 64)) & 1)
                    bits.Include(ordinal);
        return TSet<E>::FromBits(bits);
    }
    static Value Make(TCallContext*, const TSet<E>& x)
    {
        auto* set = new SetObj;
        for (int ordinal = 0; ordinal < TSet<E>::Count; ++ordinal)
            if (x.Contains(static_cast<E>(ordinal)))
                set->bits[ordinal / 64] |= std::uint64_t(1) << (ordinal % 64);
        return Value::Adopt(Tag::Set, set);
    }
    static const char* Name() { return "set"; }
};

// A set of byte (region sets).
template <>
struct TArg<TSetOfByte> {
    static bool Accepts(const TType* t) { return t->kind == TK::Set; }
    static TSetOfByte Get(TCallContext&, Value& v)
    {
        TSetOfByte result;
        if (v.o)
            for (int index = 0; index < 256; ++index)
                if ((static_cast<SetObj*>(v.o)->bits[index / 64] >> (index % 64)) & 1)
                    result.set(std::size_t(index));
        return result;
    }
    static Value Make(TCallContext*, const TSetOfByte& x)
    {
        auto* set = new SetObj;
        for (int index = 0; index < 256; ++index)
            if (x.test(std::size_t(index)))
                set->bits[index / 64] |= std::uint64_t(1) << (index % 64);
        return Value::Adopt(Tag::Set, set);
    }
    static const char* Name() { return "TSetOfByte"; }
};

} // namespace script::binding

// "EncoderTypes": enumerations, sets, constants.
class TEncoderTypesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("EncoderTypes"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};

// "EncoderInterfaces": the encoder's interfaces; needs "EncoderTypes" compiled before it.
class TEncoderInterfacesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("EncoderInterfaces"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};
