#include "gui/generalpages/general_pages.h"

#include "app/factory/factory.h"
#include "gui/generalpages/analysis_pages.h"
#include "gui/generalpages/file_pages.h"
#include "gui/generalpages/settings_pages.h"

void RegisterGeneralConfigPages(IFactory* iFactory)
{
    // The priorities place the pages in the control panel's tree among the other areas' pages:
    // the file and analysis pages with the other "Miscellaneous" pages, the instance's settings
    // after them, the "Advanced" pages last.
    const struct {
        Ref<IFactoryClass> Class;
        std::int32_t Priority;
    } pages[] = {
        {ConfigPageClass<TFileImportConfigPageForm>(), 70},
        {ConfigPageClass<TFileManagementConfigPageForm>(), 70},
        {ConfigPageClass<TAudioEditorConfigPageForm>(), 70},
        {ConfigPageClass<TAutoCueConfigPageForm>(), 70},
        {ConfigPageClass<TNormalizationConfigPageForm>(), 70},
        {ConfigPageClass<TSettingsConfigPageForm>(), 61},
        {ConfigPageClass<TOptionsConfigPageForm>(), 61},
        {ConfigPageClass<TDataFoldersConfigPageForm>(), -10},
        {ConfigPageClass<TModulesConfigPageForm>(), -13},
        {ConfigPageClass<TSoftwareUpdateConfigPageForm>(), -14},
    };
    for (const auto& page : pages)
        iFactory->RegisterClass(IID_IConfigPageAdapter, page.Class.get(), page.Priority);
}
