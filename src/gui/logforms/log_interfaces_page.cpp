/*
 * Builds the "Logging" page on the shared object-list page. The constructor attaches the running
 * logger's own list, so the page edits that list directly. Saving lets the base class finish first
 * and then writes the list's configuration.
 */
#include "gui/logforms/log_interfaces_page.h"

#include "app/instance/instance.h"
#include "app/syslog/log_interfaces.h"
#include "classes/config/config_values.h"
#include "classes/configobj/config_object_list.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives an empty reference when the instance is null, is no TInstanceData or has no logger, so one
// test covers all three cases.
Ref<ILogInterfaceList> LoggerList(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    ILoggerService* logger = instance ? instance->GetLogger() : nullptr;
    return logger ? logger->GetLogInterfaces() : Ref<ILogInterfaceList>();
}

}  // namespace

void TLogInterfacesConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TLogInterfacesConfigPageForm")
        .Description("Logging")
        .Add<ConfigPathAttribute>(u"Logging"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TLogInterfacesConfigPageForm::TLogInterfacesConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                           TSkinManager* iSkinManager)
    : TConfigObjectListConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"LogInterfacesConfigPage"_s);
    // Without a logger no list is attached, and the page still constructs.
    if (Ref<ILogInterfaceList> list = LoggerList(iInstance))
        AttachList(list.get());
}

void TLogInterfacesConfigPageForm::SaveSettings()
{
    TConfigObjectListConfigPageForm::SaveSettings();
    Ref<ILogInterfaceList> list = LoggerList(Instance());
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    // Returning here leaves the stored sections as they are.
    if (!list || !config)
        return;
    config->WriteMultiSectionValues(u"logging"_s, u"LogInterface"_s, list->GetConfig().get());
}
