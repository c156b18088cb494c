#pragma once
// The REST client, the REST remote, the REST plug-ins' records and the REST actions and output
// as scripts see them, in two binding units a script host compiles in this order: "RESTTypes"
// (nothing of its own) and "RESTInterfaces" (in this order: IRESTClient, IRESTRemote, the
// request, reply and WebSocket event records, IRESTPlugin, and IRESTAction,
// IRESTExecuteCommandAction and IRESTLogInterface, which add no methods).
//
// Each interface carries the identity of the program's interface, so scripts can cast between
// them and a program object handed to a script is what it is. The parents these name (IRemote,
// IAction, ILogInterface, IStrings, IPersistentStorage) are declared here when no unit declared
// them before, so the REST units are usable on their own. The exception class ERESTException is
// declared too, so a script can catch what _RESTError raises by its class.
//
// The records cross between scripts and the program field by field in their declared order; a
// record parameter of a method is read from the script's record, a var record written back.
#include "remote/scripting/tcp_script_bindings.h"  // TScriptJSONDocument
#include "script/host/object_binding.h"
#include "script/host/script_plugin.h"
#include "webserver/rest/rest_plugin.h"

class IStrings;

// A list of "name=value" lines a script hands to the program, for headings that name IStrings
// (or a descendant). Nil gives no list.
struct TScriptStrings {
    Ref<IStrings> Data;
};

namespace script::binding {

template <>
struct TArg<TScriptStrings> {
    static bool Accepts(const TType* t);
    static TScriptStrings Get(TCallContext&, Value& v);
    static Value Make(TCallContext*, const TScriptStrings& x);
    static const char* Name() { return "TScriptStrings"; }
};

// The records of the REST plug-ins, each accepted for the script type of its name only.
template <>
struct TArg<TRESTRequest> {
    static bool Accepts(const TType* t);
    static TRESTRequest Get(TCallContext&, Value& v);
    static Value Make(TCallContext*, const TRESTRequest& x);
    static const char* Name() { return "TRESTRequest"; }
};
template <>
struct TArg<TRawRESTRequest> {
    static bool Accepts(const TType* t);
    static TRawRESTRequest Get(TCallContext&, Value& v);
    static Value Make(TCallContext*, const TRawRESTRequest& x);
    static const char* Name() { return "TRawRESTRequest"; }
};
template <>
struct TArg<TRawRESTResponse> {
    static bool Accepts(const TType* t);
    static TRawRESTResponse Get(TCallContext&, Value& v);
    static Value Make(TCallContext*, const TRawRESTResponse& x);
    static const char* Name() { return "TRawRESTResponse"; }
};
// Also TRESTWSConnectionClosedEvent, the same record.
template <>
struct TArg<TRESTWSNewConnectionEvent> {
    static bool Accepts(const TType* t);
    static TRESTWSNewConnectionEvent Get(TCallContext&, Value& v);
    static Value Make(TCallContext*, const TRESTWSNewConnectionEvent& x);
    static const char* Name() { return "TRESTWSNewConnectionEvent"; }
};
template <>
struct TArg<TRESTWSTextDataEvent> {
    static bool Accepts(const TType* t);
    static TRESTWSTextDataEvent Get(TCallContext&, Value& v);
    static Value Make(TCallContext*, const TRESTWSTextDataEvent& x);
    static const char* Name() { return "TRESTWSTextDataEvent"; }
};

}  // namespace script::binding

// The event records as a script procedure takes them, with iRemote in place of the record's
// pointer (nil when the remote is gone).
script::Value RESTWSEventValue(const TRESTWSNewConnectionEvent& iEvent, const Ref<IInterface>& iRemote);
script::Value RESTWSEventValue(const TRESTWSTextDataEvent& iEvent, const Ref<IInterface>& iRemote);

// "RESTInterfaces": the REST interfaces and records.
class TRESTInterfacesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("RESTInterfaces"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};

// "RESTTypes": exports nothing to scripts; a script may still name it.
class TRESTTypesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("RESTTypes"); }
    void CompileImport(script::TRegistry&) override {}
};
