/*
 * Declares the Axia remotes, the Livewire actions and their option types to the script engine's
 * registry. Two import classes are the entry points: one adds the interfaces, the other the
 * constants and types. Interfaces name their parents by text, so parents are declared before
 * children. The registry may already hold some of those parents from other units, so they are
 * looked up first and only what is absent is added.
 */
#include "remote/scripting/axia_script_bindings.h"

#include "app/factory/module_registry.h"
#include "classes/enums/enum_conv.h"
#include "remote/axia/axia_remote.h"
#include "remote/axia/livewire_actions.h"
#include "remote/base/remote_action.h"

using namespace Qt::Literals::StringLiterals;

namespace script {
namespace {

// Looks only at the methods listed on this interface, not at those of its parents. Case is
// ignored, so "sendstring" counts as SendString.
bool AxiaHasOwnMethod(const TInterfaceInfo* iIntf, const QString& iName)
{
    for (const std::shared_ptr<THostRoutine>& method : iIntf->methods)
        if (method->name.compare(iName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void AddAxiaLongInt(TRegistry& r, const QString& iName, std::int64_t iValue)
{
    // The constant gets the type LongInt when the registry knows it, and otherwise falls back to
    // the registry's plain integer constant.
    if (const TType* longInt = r.FindType(u"LongInt"_s))
        r.AddConstant(iName, longInt, Value::Int(iValue));
    else
        r.AddIntConstant(iName, iValue);
}

// The parents the Axia interfaces name, when no unit declared them before.
void EnsureAxiaParents(TRegistry& r)
{
    // Comes first because the declarations below name IUpdateObject and IConfigObject as parents.
    EnsureConfigObjectInterfaces(r);
    if (!r.FindInterface(u"IModule"_s))
        BindProgramInterface<IModule>(r, u"IModule"_s, IID_IModule, u"IUpdateObject"_s);
    if (!r.FindInterface(u"IRemote"_s))
        BindProgramInterface<IRemote>(r, u"IRemote"_s, IID_IRemote, u"IConfigObject"_s);
    TInterfaceInfo* tcp = r.FindInterface(u"ITCPRemote"_s);
    if (!tcp)
        tcp = BindProgramInterface<ITCPRemote>(r, u"ITCPRemote"_s, IID_ITCPRemote, u"IRemote"_s);
    // Another unit may have declared it as a parent only.
    if (!AxiaHasOwnMethod(tcp, u"SendString"_s))
        BindMethod<ITCPRemote>(r, tcp, u"Procedure SendString( iString : RawByteString)"_s, &ITCPRemote::SendString);
    // Each method is checked separately, so a declaration holding just one of the two gains the
    // other and neither is bound twice.
    if (!AxiaHasOwnMethod(tcp, u"WriteLine"_s))
        BindMethod<ITCPRemote>(r, tcp, u"Procedure WriteLine( iLine : string)"_s, &ITCPRemote::WriteLine);
    // Here the interface counts as a whole: if it is already declared, its methods are not checked
    // or added.
    if (!r.FindInterface(u"IRemoteAction"_s)) {
        // IAction is added with a null id and no methods; it serves here as the parent that
        // IRemoteAction names.
        if (!r.FindInterface(u"IAction"_s))
            r.AddInterface(u"IAction"_s, QUuid(), u"IUNKNOWN"_s);
        TInterfaceInfo* action = BindProgramInterface<IRemoteAction>(r, u"IRemoteAction"_s, IID_IRemoteAction, u"IAction"_s);
        BindMethod<IRemoteAction>(r, action, u"Function GetRemoteID : integer"_s, &IRemoteAction::GetRemoteID);
        BindMethod<IRemoteAction>(r, action, u"Procedure SetRemoteID( iValue : integer)"_s, &IRemoteAction::SetRemoteID);
    }
}

void DeclareAxiaInterfaces(TRegistry& r)
{
    // Must precede the bindings below, which name IModule, ITCPRemote and IRemoteAction as
    // parents.
    EnsureAxiaParents(r);
    BindProgramInterface<IAxiaModule>(r, u"IAxiaModule"_s, IID_IAxiaModule, u"IModule"_s);
    BindProgramInterface<IAxiaRemote>(r, u"IAxiaRemote"_s, IID_IAxiaRemote, u"ITCPRemote"_s);
    BindProgramInterface<ILivewireAction>(r, u"ILivewireAction"_s, IID_ILivewireAction, u"IRemoteAction"_s);
    using G = ILivewireSetGPIAction;
    // Its parent ILivewireAction was declared just above, so these two must keep their order. The
    // returned record is kept because the four methods are attached to it.
    TInterfaceInfo* gpi = BindProgramInterface<G>(r, u"ILivewireSetGPIAction"_s, IID_ILivewireSetGPIAction, u"ILivewireAction"_s);
    BindMethod<G>(r, gpi, u"Function GetPort : integer"_s, &G::GetPort);
    BindMethod<G>(r, gpi, u"Procedure SetPort( iValue : integer)"_s, &G::SetPort);
    BindMethod<G>(r, gpi, u"Function GetState : string"_s, &G::GetState);
    BindMethod<G>(r, gpi, u"Procedure SetState( const iValue : string)"_s, &G::SetState);
}

void DeclareAxiaTypes(TRegistry& r)
{
    AddAxiaLongInt(r, u"AXIA_MAX_PORT"_s, AXIA_MAX_PORT);
    AddAxiaLongInt(r, u"AXIA_MAX_PIN"_s, AXIA_MAX_PIN);
    // Scripts take the ordinals from the order written here, apoPFL 0 and apoUsePause 1. It has to
    // agree with the C++ enum, whose ordinal shifts the bit for the default mask below.
    r.AddType(u"TAxiaPlayerOption"_s, u"( apoPFL, apoUsePause )"_s);
    // Names the enum type, so it has to follow it.
    r.AddType(u"TAxiaPlayerOptions"_s, u"set of TAxiaPlayerOption"_s);
    // A bit mask (bit n is ordinal n) of the PFL option, as scripts have always seen it.
    AddAxiaLongInt(r, u"DefaultAxiaPlayerOptions"_s, 1 << AxiaTypes::apoPFL);
}

}  // namespace
}  // namespace script

void TAxiaInterfacesImport::CompileImport(script::TRegistry& ioDeclarations)
{
    script::DeclareAxiaInterfaces(ioDeclarations);
}

void TAxiaTypesImport::CompileImport(script::TRegistry& ioDeclarations)
{
    script::DeclareAxiaTypes(ioDeclarations);
}
