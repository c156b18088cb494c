/*
 * Registers the advertising template item class with the factory under IID_IDBTemplateItem; the
 * module's constructor only passes the instance on to its base class.
 */
#include "scheduler/advertising/ad_module.h"

#include "scheduler/advertising/ad_template_item.h"

void TDBAdvertisingModule::DeclareClass(TClassDecl& c)
{
    c.ID("DBAdvertising")
        .Description("Advertising Scheduler")
        .Add<ProvidesClassAttribute>(IID_IDBTemplateItem, TAdvertisingDBTemplateItem::ClassInfo(), 0);
}

TDBAdvertisingModule::TDBAdvertisingModule(IInstanceData* iInstance) : TModule(iInstance) {}
TDBAdvertisingModule::~TDBAdvertisingModule() = default;
