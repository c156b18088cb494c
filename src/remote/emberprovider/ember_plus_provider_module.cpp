/*
 * Registers the provider remote with the factory under IID_IRemote, so it is created like other
 * remotes.
 */
#include "remote/emberprovider/ember_plus_provider_module.h"

#include "app/remote/remote_controller.h"
#include "remote/emberprovider/ember_plus_provider_remote.h"

void TEmberPlusProviderModule::DeclareClass(TClassDecl& c)
{
    c.ID("EmberPlusProvider")
        .Description("Ember+ Provider")
        .Add<ProvidesClassAttribute>(IID_IRemote, TEmberPlusProviderRemote::ClassInfo(), 0);
}
