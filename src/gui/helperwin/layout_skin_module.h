#pragma once
// The layout-and-skin module: offers the skin editor as a helper window, the run mode
// "designer" (the studio with the layout designer beside it) and the run mode "config" (the
// configuration program, until the GUI module that owns it exists); while it is loaded, a
// configuration with "layout.ini" opens the studio in the free layout.
#include "app/factory/module_registry.h"

inline constexpr QUuid IID_ILayoutSkinModule {0x3C81E0A7, 0x5D42, 0x4B9E, 0x9F, 0x16, 0x20, 0x7A, 0xC4, 0x58, 0xE1, 0x93};

class ILayoutSkinModule : public virtual IModule { };

// The designer run mode's main window as start-up knows it.
extern const TMainWindowClassRec kDesignerMainWindowClass;
// The configuration program's main window as start-up knows it.
extern const TMainWindowClassRec kConfigMainWindowClass;

class TLayoutSkinModule : public TModule, public virtual ILayoutSkinModule {
    SENDALON_CLASS(TLayoutSkinModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TLayoutSkinModule() override = default;
};

// The skin editor's adapter, as the module registers it under IID_IHelperWindowForm.
Ref<IFactoryClass> SkinEditorHelperWindowClass();
