#pragma once
// The "Logging" page of the control panel: the now-playing outputs of the running instance's
// logger, added, configured (each kind's dialog) and removed in place. Saving writes the list
// to configuration part "logging" as the sections "LogInterface0", "LogInterface1"... ("Type"
// first in each), the sections there before erased. GUI thread only.
#include "gui/config/list_page.h"

class TLogInterfacesConfigPageForm : public TConfigObjectListConfigPageForm {
    SENDALON_CLASS(TLogInterfacesConfigPageForm, TConfigObjectListConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TLogInterfacesConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                 TSkinManager* iSkinManager = nullptr);

    void SaveSettings() override;
};
