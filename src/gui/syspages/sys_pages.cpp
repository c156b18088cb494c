/*
 * Hands the factory one class object for each of the four settings pages, all under the same
 * interface ID.
 */
#include "gui/syspages/sys_pages.h"

#include "app/factory/factory.h"
#include "gui/syspages/passwords_page.h"
#include "gui/syspages/regions_page.h"
#include "gui/syspages/smtp_page.h"
#include "gui/syspages/system_log_page.h"

// The factory is used without a null check, so it must exist before this call.
void RegisterSystemConfigPages(IFactory* iFactory)
{
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TPasswordsConfigPageForm>().get(), 70);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TSystemLogConfigPageForm>().get(), 70);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TSMTPConfigPageForm>().get(), 70);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TRegionsConfigPageForm>().get(), 79);
}
