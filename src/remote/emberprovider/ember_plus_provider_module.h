/*
 * Declares the module class, which adds only its class declaration to TModule and inherits the
 * constructors.
 */
#pragma once
// The Ember+ provider module ("EmberPlusProvider"): gives the factory the provider remote.
#include "app/factory/module_registry.h"

inline constexpr QUuid IID_IEmberPlusProviderModule{0x9102763D, 0xA69F, 0x4793, 0xA7, 0x85, 0xD6, 0x0E, 0x37, 0xEF, 0x57, 0xE4};

class IEmberPlusProviderModule : public virtual IModule {};

class TEmberPlusProviderModule : public TModule, public virtual IEmberPlusProviderModule {
    SENDALON_CLASS(TEmberPlusProviderModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    // Protected, so code outside the class hierarchy cannot delete a module directly.
    ~TEmberPlusProviderModule() override = default;
};
