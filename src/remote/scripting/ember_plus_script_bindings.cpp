/*
 * Registers the Ember+ command rules, the consumer and provider remotes and the two modules with a
 * script registry. CompileImport hands the registry to DeclareEmberPlusInterfaces, which first
 * makes sure of the parent interfaces and the condition type and then binds each interface below
 * its parent. The order matters because parents and signature types are named as text and have to
 * be known by then. Parents found in the registry are left as they are, while the Ember+
 * interfaces themselves are bound without a lookup.
 */
#include "remote/scripting/ember_plus_script_bindings.h"

#include "app/remote/remote_controller.h"
#include "classes/enums/enum_conv.h"
#include "remote/emberplus/ember_plus_command.h"
#include "remote/emberplus/ember_plus_consumer_remote.h"
#include "remote/emberplus/ember_plus_module.h"
#include "remote/emberplus/lawo_ember_plus_consumer_remote.h"
#include "remote/emberprovider/ember_plus_provider_module.h"
#include "remote/emberprovider/ember_plus_provider_remote.h"

using namespace Qt::Literals::StringLiterals;

// Inside the engine's namespace rather than under a using-directive, which would leak into the
// files built together with this one and make their TClassInfo ambiguous.
namespace script {
namespace {

// The rules' condition with the program's value names in ordinal order.
void EnsureDataCondition(TRegistry& r)
{
    // A type already declared under this name is kept. Conditions cross the binding as ordinals,
    // so such a declaration has to list the values in the program's order.
    if (r.FindType(u"TDataCondition"_s))
        return;
    // The names are joined into a Pascal enumeration: X and Y would give ( X, Y ), with X as 0 and
    // Y as 1.
    QStringList names;
    for (std::string_view name : EnumTypeInfo<SendalonTypes::TDataCondition>().ValueNames)
        names << QString::fromUtf8(name.data(), qsizetype(name.size()));
    r.AddType(u"TDataCondition"_s, u"( "_s + names.join(u", "_s) + u" )"_s);
}

// The parents the Ember+ interfaces name, when no core unit declared them: a configuration
// object switched on and off, a list counted, a remote, a TCP remote and a module.
void EnsureParents(TRegistry& r)
{
    // This comes first because IRemote below names IConfigObject as its parent.
    EnsureConfigObjectInterfaces(r);
    if (!r.FindInterface(u"IRemote"_s))
        BindProgramInterface<IRemote>(r, u"IRemote"_s, IID_IRemote, u"IConfigObject"_s);
    // Bound without methods, since it is needed only as a parent here. DeclareLWCPInterfaces
    // allows for that and adds SendString and WriteLine when they are missing.
    if (!r.FindInterface(u"ITCPRemote"_s))
        BindProgramInterface<ITCPRemote>(r, u"ITCPRemote"_s, IID_ITCPRemote, u"IRemote"_s);
    // IUpdateObject gets a null identifier and no program interface: it serves here as the named
    // parent of IModule.
    if (!r.FindInterface(u"IUpdateObject"_s))
        r.AddInterface(u"IUpdateObject"_s, QUuid(), u"IUNKNOWN"_s);
    if (!r.FindInterface(u"IModule"_s))
        BindProgramInterface<IModule>(r, u"IModule"_s, IID_IModule, u"IUpdateObject"_s);
}

// The rule comes first, then the list that returns rules, then the consumer that returns the list,
// so each signature mentions types that are already registered.
void DeclareEmberPlusInterfaces(TRegistry& r)
{
    EnsureParents(r);
    EnsureDataCondition(r);

    TInterfaceInfo* command = BindProgramInterface<IEmberPlusCommand>(r, u"IEmberPlusCommand"_s, IID_IEmberPlusCommand, u"IConfigObject"_s);
    BindMethod<IEmberPlusCommand>(r, command, u"Function Matches( iParameter, iValue : string) : boolean"_s, &IEmberPlusCommand::Matches);
    BindMethod<IEmberPlusCommand>(r, command, u"Procedure ExecuteIfMatches( iParameter, iValue : string)"_s,
                                  &IEmberPlusCommand::ExecuteIfMatches);
    BindMethod<IEmberPlusCommand>(r, command, u"Function GetParameter : string"_s, &IEmberPlusCommand::GetParameter);
    BindMethod<IEmberPlusCommand>(r, command, u"Procedure SetParameter( const iValue : string)"_s, &IEmberPlusCommand::SetParameter);
    // The condition passes through the TArg specialisation in the header, which accepts an
    // enumeration type and converts by ordinal in both directions.
    BindMethod<IEmberPlusCommand>(r, command, u"Function GetValueCondition : TDataCondition"_s, &IEmberPlusCommand::GetValueCondition);
    BindMethod<IEmberPlusCommand>(r, command, u"Procedure SetValueCondition( iValue : TDataCondition)"_s,
                                  &IEmberPlusCommand::SetValueCondition);
    BindMethod<IEmberPlusCommand>(r, command, u"Function GetValue : string"_s, &IEmberPlusCommand::GetValue);
    BindMethod<IEmberPlusCommand>(r, command, u"Procedure SetValue( const iValue : string)"_s, &IEmberPlusCommand::SetValue);
    BindMethod<IEmberPlusCommand>(r, command, u"Function GetCommand : string"_s, &IEmberPlusCommand::GetCommand);
    BindMethod<IEmberPlusCommand>(r, command, u"Procedure SetCommand( const iValue : string)"_s, &IEmberPlusCommand::SetCommand);

    // Counting comes from the parent IConfigObjectList, so item access is the one method added
    // here.
    TInterfaceInfo* list =
        BindProgramInterface<IEmberPlusCommandList>(r, u"IEmberPlusCommandList"_s, IID_IEmberPlusCommandList, u"IConfigObjectList"_s);
    // The script's GetItem is the program's GetCommand of the list, which takes an index and
    // returns a rule. It is not the rule's own GetCommand above, which returns a string.
    BindMethod<IEmberPlusCommandList>(r, list, u"Function GetItem( iIndex : integer) : IEmberPlusCommand"_s,
                                      &IEmberPlusCommandList::GetCommand);

    // The rules and the parameter access sit on the shared base, so a script can use them on the
    // generic and the Lawo remote alike. EmberPlusConsumerRemote returns this type.
    TInterfaceInfo* consumer = BindProgramInterface<IBaseEmberPlusConsumerRemote>(r, u"IBaseEmberPlusConsumerRemote"_s,
                                                                                  IID_IBaseEmberPlusConsumerRemote, u"ITCPRemote"_s);
    BindMethod<IBaseEmberPlusConsumerRemote>(r, consumer, u"Function GetCommands : IEmberPlusCommandList"_s,
                                             &IBaseEmberPlusConsumerRemote::GetCommands);
    BindMethod<IBaseEmberPlusConsumerRemote>(r, consumer, u"Function GetParameterValue( const iIDPath : string) : string"_s,
                                             &IBaseEmberPlusConsumerRemote::GetParameterValue);
    BindMethod<IBaseEmberPlusConsumerRemote>(r, consumer,
                                             u"Procedure SetParameterValue( const iIDPath : string; const iValue : string)"_s,
                                             &IBaseEmberPlusConsumerRemote::SetParameterValue);

    // No methods of its own: the declaration lets a script name the type, and the calls are
    // inherited from the base.
    BindProgramInterface<IEmberPlusConsumerRemote>(r, u"IEmberPlusConsumerRemote"_s, IID_IEmberPlusConsumerRemote,
                                                   u"IBaseEmberPlusConsumerRemote"_s);
    // The Lawo remote's settings record has no script type: scripts see the interface only.
    BindProgramInterface<ILawoEmberPlusConsumerRemote>(r, u"ILawoEmberPlusConsumerRemote"_s, IID_ILawoEmberPlusConsumerRemote,
                                                       u"IBaseEmberPlusConsumerRemote"_s);
    // The provider hangs directly under IRemote, so neither the TCP remote's methods nor the
    // consumer's rules are reachable through this interface.
    BindProgramInterface<IEmberPlusProviderRemote>(r, u"IEmberPlusProviderRemote"_s, IID_IEmberPlusProviderRemote, u"IRemote"_s);
    BindProgramInterface<IEmberPlusModule>(r, u"IEmberPlusModule"_s, IID_IEmberPlusModule, u"IModule"_s);
    BindProgramInterface<IEmberPlusProviderModule>(r, u"IEmberPlusProviderModule"_s, IID_IEmberPlusProviderModule, u"IModule"_s);
}

} // namespace
} // namespace script

void TEmberPlusInterfacesImport::CompileImport(script::TRegistry& ioDeclarations)
{
    script::DeclareEmberPlusInterfaces(ioDeclarations);
}
