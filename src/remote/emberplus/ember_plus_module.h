#pragma once
// The Ember+ consumer module ("EmberPlus"): gives the factory the rule class for the consumer
// remotes' command lists, the generic and Lawo consumer remotes, and the script plug-in that
// reaches them from scripts.
#include "app/factory/module_registry.h"

inline constexpr QUuid IID_IEmberPlusModule{0x41F20E74, 0xE340, 0x4A38, 0xB9, 0xF6, 0xFF, 0x8B, 0x83, 0x18, 0xFD, 0x96};

class IEmberPlusModule : public virtual IModule {};

class TEmberPlusModule : public TModule, public virtual IEmberPlusModule {
    SENDALON_CLASS(TEmberPlusModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TEmberPlusModule() override = default;
};
