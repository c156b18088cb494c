#include "gui/helperwin/base_helper_window.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "gui/skins/gui_log.h"

using namespace Qt::Literals::StringLiterals;

QString TBaseHelperWindowFormAdapter::GetClassTypeDescription() { return TranslateText("Helper window"); }

Ref<IInterface> TBaseHelperWindowFormAdapter::CreateInstance(IInstanceData*)
{
    throw EFactoryError(u"%1 is a window; it is made through its adapter"_s.arg(fConfig.ID));
}

bool TBaseHelperWindowFormAdapter::IsAvailable(IInstanceData* iInstance)
{
    return !fConfig.IsAvailable || fConfig.IsAvailable(iInstance);
}

TBaseHelperWindowForm* TBaseHelperWindowFormAdapter::CreateForm(IInstanceData* iInstance, TSkinManager* iSkinManager)
{
    if (!fConfig.Create)
        throw EFactoryError(u"No window for %1"_s.arg(fConfig.ID));
    return fConfig.Create(iInstance, iSkinManager);
}

// No parent: an application window of its own with its own taskbar entry, which stays up when
// the main window is minimised.
TBaseHelperWindowForm::TBaseHelperWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager, QString iClassID)
    : TBaseInstanceForm(nullptr, iInstance, iSkinManager, Qt::Window), fClassID(std::move(iClassID))
{
}

QList<Ref<IHelperFormAdapter>> AvailableHelperWindows(IFactory* iFactory, IInstanceData* iInstance)
{
    QList<Ref<IHelperFormAdapter>> result;
    if (!iFactory)
        return result;
    for (const Ref<IFactoryClass>& entry : iFactory->GetClasses(IID_IHelperWindowForm)) {
        Ref<IHelperFormAdapter> adapter = QueryRef<IHelperFormAdapter>(entry);
        if (!adapter)
            continue;
        bool available = false;
        // A class that cannot answer is left out of the menu, not the menu out of the window.
        GuiGuarded("Helper window availability", [&] { available = adapter->IsAvailable(iInstance); });
        if (available)
            result.push_back(adapter);
    }
    return result;
}
