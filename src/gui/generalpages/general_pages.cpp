#include "gui/generalpages/general_pages.h"

#include "app/factory/factory.h"
#include "gui/generalpages/analysis_pages.h"
#include "gui/generalpages/file_pages.h"
#include "gui/generalpages/settings_pages.h"

void RegisterGeneralConfigPages(IFactory* iFactory)
{
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TSettingsConfigPageForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TOptionsConfigPageForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TModulesConfigPageForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TSoftwareUpdateConfigPageForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TAutoCueConfigPageForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TNormalizationConfigPageForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TFileImportConfigPageForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TFileManagementConfigPageForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TAudioEditorConfigPageForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TDataFoldersConfigPageForm>().get(), 0);
}
