#pragma once
// The custom downmix's form: a 30 by 30 routing matrix, one row per output channel and one
// column per input channel; a tick routes that input into that output. Clicking a cell, or a
// column's header for the current row, toggles it and sends the whole matrix to the plug-in at
// once; Cancel sends back the matrix the form found.
#include "gui/processing/dsp_plugin_config_form.h"
#include "processing/downmix/downmix_plugins.h"

class QTableWidget;

class TCustomDownmixDSPPluginConfigForm : public TBaseBassDSPPluginConfigForm {
public:
    TCustomDownmixDSPPluginConfigForm(TBaseBassDSPPlugin* iPlugin, ICustomDownmixDSPPlugin* iDownmix, QWidget* iParent);

    QTableWidget* Matrix() const { return fTable; }
    // Toggles output iRow, input iColumn (0-based) and sends the matrix.
    void Toggle(int iRow, int iColumn);

protected:
    void DoLoad() override;
    void DoCancel() override;

private:
    void ShowCell(int iRow, int iColumn);

    ICustomDownmixDSPPlugin* fDownmix;
    QTableWidget* fTable = nullptr;
    TDownmixMatrix fCurrent {};
    TDownmixMatrix fOriginal {};
};
