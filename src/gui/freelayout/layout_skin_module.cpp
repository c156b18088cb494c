/*
 * Declares the layout-skin module as the provider of the "designer" main window and finds out
 * whether an instance has such a module loaded.
 */
#include "gui/freelayout/layout_skin_module.h"

#include "app/instance/instance.h"

const TMainWindowClassRec kDesignerMainWindowClass {"TDesignerMainWindow"};

void TLayoutSkinModule::DeclareClass(TClassDecl& c)
{
    c.ID("LayoutSkin").Description("Layout Skin").Add<ProvidesMainWindowAttribute>(QStringLiteral("designer"),
                                                                                  &kDesignerMainWindowClass, 0);
}

bool HasLayoutSkinModule(IInstanceData* iInstance)
{
    // A null instance or one of another class has no module list to search, so the answer is
    // false.
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    IModuleList* modules = instance ? instance->GetModules() : nullptr;
    for (int i = 0; modules && i < modules->GetCount(); ++i)
        if (QueryRef<ILayoutSkinModule>(modules->GetItem(i).get()))
            return true;
    return false;
}
