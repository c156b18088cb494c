/*
 * Declares the Wheatstone constants, input command types and remote interfaces in a script
 * registry. The types unit builds its enumeration from the C++ value names, and the interfaces
 * unit declares parents before the remotes derived from them. Parents that another unit declared
 * are reused and only completed.
 */
#include "remote/scripting/wheatstone_script_bindings.h"

#include "classes/enums/enum_conv.h"
#include "remote/wheatstone/wheatstone_remote.h"

using namespace Qt::Literals::StringLiterals;

namespace script {
namespace {

// Compares without regard to case, as Pascal names do, and looks at this interface's own list
// without going up to its parent.
bool WheatstoneHasOwnMethod(const TInterfaceInfo* iIntf, const QString& iName)
{
    for (const std::shared_ptr<THostRoutine>& method : iIntf->methods)
        if (method->name.compare(iName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The constant gets the registry's LongInt type if there is one, and otherwise whatever type
// AddIntConstant gives it.
void AddWheatstoneLongInt(TRegistry& r, const QString& iName, std::int64_t iValue)
{
    if (const TType* longInt = r.FindType(u"LongInt"_s))
        r.AddConstant(iName, longInt, Value::Int(iValue));
    else
        r.AddIntConstant(iName, iValue);
}

void DeclareWheatstoneTypes(TRegistry& r)
{
    AddWheatstoneLongInt(r, u"WHEATSTONE_MIXER_MAX_INPUT"_s, WHEATSTONE_MIXER_MAX_INPUT);
    AddWheatstoneLongInt(r, u"WHEATSTONE_BLADE_MAX_SLIO"_s, WHEATSTONE_BLADE_MAX_SLIO);
    // Taking the names from the enumeration's own table keeps the script's order the same as the
    // table's. Two names A and B would give "( A, B )".
    QStringList names;
    for (std::string_view name : EnumTypeInfo<WheatstoneTypes::TWheatstoneInputCommand>().ValueNames)
        names << QString::fromUtf8(name.data(), qsizetype(name.size()));
    r.AddType(u"TWheatstoneInputCommand"_s, u"( "_s + names.join(u", "_s) + u" )"_s);
    // Has to follow the enumeration, which its declaration names.
    r.AddType(u"TWheatstoneInputCommands"_s, u"set of TWheatstoneInputCommand"_s);
}

void DeclareWheatstoneInterfaces(TRegistry& r)
{
    EnsureConfigObjectInterfaces(r);
    if (!r.FindInterface(u"IRemote"_s))
        BindProgramInterface<IRemote>(r, u"IRemote"_s, IID_IRemote, u"IConfigObject"_s);
    // Each parent is looked up before it is declared, so a second declaration of the same name is
    // avoided. The two methods are checked one by one for the same reason.
    TInterfaceInfo* tcp = r.FindInterface(u"ITCPRemote"_s);
    if (!tcp)
        tcp = BindProgramInterface<ITCPRemote>(r, u"ITCPRemote"_s, IID_ITCPRemote, u"IRemote"_s);
    // Another unit may have declared it as a parent only.
    if (!WheatstoneHasOwnMethod(tcp, u"SendString"_s))
        BindMethod<ITCPRemote>(r, tcp, u"Procedure SendString( iString : RawByteString)"_s, &ITCPRemote::SendString);
    if (!WheatstoneHasOwnMethod(tcp, u"WriteLine"_s))
        BindMethod<ITCPRemote>(r, tcp, u"Procedure WriteLine( iLine : string)"_s, &ITCPRemote::WriteLine);

    BindProgramInterface<IWheatNetMixerRemote>(r, u"IWheatNetMixerRemote"_s, IID_IWheatNetMixerRemote, u"ITCPRemote"_s);
    using B = IWheatNetBladeRemote;
    // The returned entry is kept because the SLIO methods are bound to it.
    TInterfaceInfo* blade = BindProgramInterface<B>(r, u"IWheatNetBladeRemote"_s, IID_IWheatNetBladeRemote, u"ITCPRemote"_s);
    BindMethod<B>(r, blade, u"Procedure SubscribeSLIO( iIndex : integer)"_s, &B::SubscribeSLIO);
    BindMethod<B>(r, blade, u"Procedure QuerySLIO( iIndex : integer)"_s, &B::QuerySLIO);
    BindMethod<B>(r, blade, u"Function GetSLIOState( iIndex : integer) : boolean"_s, &B::GetSLIOState);
    BindMethod<B>(r, blade, u"Procedure SetSLIO( iIndex : integer; iState : boolean)"_s, &B::SetSLIO);
}

}  // namespace
}  // namespace script

void TWheatstoneTypesImport::CompileImport(script::TRegistry& ioDeclarations)
{
    script::DeclareWheatstoneTypes(ioDeclarations);
}

void TWheatstoneInterfacesImport::CompileImport(script::TRegistry& ioDeclarations)
{
    script::DeclareWheatstoneInterfaces(ioDeclarations);
}
