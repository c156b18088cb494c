/*
 * Declares the module to the factory with one helper window and two run modes, passing the
 * addresses of namespace-scope objects and functions that outlive the declaration.
 */
#include "gui/helperwin/layout_skin_module.h"

#include "gui/helperwin/skin_editor.h"

const TMainWindowClassRec kDesignerMainWindowClass {"TDesignerMainWindow"};
const TMainWindowClassRec kConfigMainWindowClass {"TConfigMainWindow"};

void TLayoutSkinModule::DeclareClass(TClassDecl& c)
{
    c.ID("LayoutSkin")
        .Description("Layout and skin support")
        .Add<ProvidesFormAttribute>(IID_IHelperWindowForm, &SkinEditorHelperWindowClass, 0)
        .Add<ProvidesMainWindowAttribute>(QStringLiteral("designer"), &kDesignerMainWindowClass, 0)
        .Add<ProvidesMainWindowAttribute>(QStringLiteral("config"), &kConfigMainWindowClass, 0);
}

Ref<IFactoryClass> SkinEditorHelperWindowClass()
{
    // The window itself is made later, by the adapter's CreateForm.
    return Ref<IFactoryClass>(new TBaseHelperWindowFormAdapter(TSkinEditorHelperWindowForm::ClassConfig()));
}
