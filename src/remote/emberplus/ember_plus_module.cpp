/*
 * Registers in one chained declaration what the factory can create from this module: a command
 * class, two remotes and a script plug-in form.
 */
#include "remote/emberplus/ember_plus_module.h"

#include "app/remote/remote_controller.h"
#include "remote/emberplus/ember_plus_command.h"
#include "remote/emberplus/ember_plus_consumer_remote.h"
#include "remote/emberplus/lawo_ember_plus_consumer_remote.h"
#include "remote/scripting/ember_plus_script_plugin.h"

void TEmberPlusModule::DeclareClass(TClassDecl& c)
{
    // Both consumer remotes go under IID_IRemote, so that ID alone does not tell them apart; their
    // class infos do.
    c.ID("EmberPlus")
        .Description("Ember+ Consumer")
        .Add<ProvidesClassAttribute>(IID_IEmberPlusCommand, TEmberPlusCommand::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, TEmberPlusConsumerRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IRemote, TLawoEmberPlusConsumerRemote::ClassInfo(), 0)
        .Add<ProvidesFormAttribute>(script::IID_IScriptPlugin, &EmberPlusScriptPluginClass, 0);
}
