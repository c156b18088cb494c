#pragma once
// The generic network remotes and the network now-playing outputs as scripts see them, in two
// binding units a script host compiles in this order: "TCPRemoteTypes" (nothing of its own) and
// "TCPRemoteInterfaces" (the module, the TCP client and server remotes, the JSON server and
// client remotes, the UDP server remote and the TCP and UDP now-playing outputs).
//
// Each interface carries the identity of the program's interface, so a remote found in the list
// is handed to a script as what it is. The parents these name (IModule, IRemote, ITCPRemote with
// SendString and WriteLine, ILogInterface, IPersistentStorage) are declared here when no unit
// declared them before, so the network remotes are scriptable on their own; an ITCPRemote that
// another unit declared without its two send methods gets them here, so what a script may call
// on a TCP remote does not depend on which module's unit attached first.
#include "classes/json/document_tree.h"
#include "script/host/object_binding.h"
#include "script/host/script_plugin.h"

// A JSON document a script hands to the program or gets from it, for headings that name
// IPersistentStorage (or a descendant such as IPersistentObject). The program's document tree has
// no interface identity of its own, and a unit may declare it to scripts ahead without one: the
// program object the script holds is asked for the document at each call. Nil gives a null
// document.
struct TScriptJSONDocument {
    Ref<IPersistentStorage> Data;
};

namespace script::binding {

template <>
struct TArg<TScriptJSONDocument> {
    static bool Accepts(const TType* t)
    {
        if (t->kind != TK::Intf || !t->intf || t->intf->isClass)
            return false;
        for (const TInterfaceInfo* i = t->intf; i; i = i->parent)
            if (i->name.compare(QStringLiteral("IPersistentStorage"), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
    static TScriptJSONDocument Get(TCallContext&, Value& v)
    {
        auto* o = static_cast<IntfObj*>(v.o);
        if (v.t != Tag::Intf || !o || !o->obj)
            return {};
        auto* program = dynamic_cast<TProgramObject*>(o->obj.get());
        auto* document = program ? dynamic_cast<IPersistentStorage*>(program->Object()) : nullptr;
        if (!document)
            throw TScriptRaise(QStringLiteral("EIntfCastError"), QStringLiteral("Interface not supported"));
        return {Ref<IPersistentStorage>(document)};
    }
    static Value Make(TCallContext*, const TScriptJSONDocument& x) { return MakeProgramValue(Ref<IInterface>(x.Data.get())); }
    static const char* Name() { return "TScriptJSONDocument"; }
};

} // namespace script::binding

// "TCPRemoteInterfaces": the network remotes' interfaces with their script methods.
class TTCPRemoteInterfacesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("TCPRemoteInterfaces"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};

// "TCPRemoteTypes": exports nothing to scripts; a script may still name it.
class TTCPRemoteTypesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("TCPRemoteTypes"); }
    void CompileImport(script::TRegistry&) override {}
};
