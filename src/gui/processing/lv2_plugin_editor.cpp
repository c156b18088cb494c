/*
 * Builds the LV2 plug-in's form and moves its values between controls and plug-in. The constructor
 * creates one control set from the parameter list of the current name, DoLoad fills it and
 * remembers the values found, and the change handler sends each move straight to the plug-in while
 * noting its index. DoSave therefore writes just the name and the screen object ID, and DoCancel
 * uses the noted indexes to restore values. Without a parameter list fEditor stays null and the
 * rest of the form still works.
 */
#include "gui/processing/lv2_plugin_editor.h"

#include "classes/enums/enum_conv.h"
#include "classes/system/exception.h"
#include "gui/processing/dsp_parameter_editor.h"
#include "processing/external/lv2_plugin.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

TLV2PluginConfigForm::TLV2PluginConfigForm(TBassVSTPlugin* iPlugin, QWidget* iParent)
    : TBaseBassDSPPluginConfigForm(iPlugin, iParent), fPlugin(iPlugin)
{
    auto* form = new QFormLayout();
    fPlugins = new QComboBox(this);
    fPlugins->setMinimumWidth(320);
    // The URI travels as item data, where DoLoad searches for it; the visible text falls back to
    // the URI when the plug-in has no name.
    for (const TLV2PluginInfo& info : LV2InstalledPlugins())
        fPlugins->addItem(info.Name.isEmpty() ? info.URI : info.Name, info.URI);
    form->addRow(TranslateText("Plug-in:"), fPlugins);
    fURI = new QLineEdit(this);
    form->addRow(QString(), fURI);
    SettingsLayout()->addLayout(form);
    // The activated signal comes from a user's choice, not from setCurrentIndex, so filling the
    // box in DoLoad does not overwrite the URI field. DoSave reads that field, not the box.
    connect(fPlugins, &QComboBox::activated, this, [this](int iIndex) { fURI->setText(fPlugins->itemData(iIndex).toString()); });

    auto* screen = new QWidget(Tabs());
    auto* screenLayout = new QVBoxLayout(screen);
    auto* group = new QGroupBox(TranslateText("Remote Control ID of Screen Object"), screen);
    auto* groupLayout = new QVBoxLayout(group);
    fScreenObject = new QLineEdit(group);
    groupLayout->addWidget(fScreenObject);
    auto* help = new QLabel(TranslateText("You can permanently display the editor GUI of the plugin inside the playout window by "
                                          "adding a VST Plugin GUI to the Screen Objects configuration, and entering the same "
                                          "Remote Control ID both here and in the screen object settings."),
                            group);
    help->setWordWrap(true);
    groupLayout->addWidget(help);
    screenLayout->addWidget(group);
    screenLayout->addStretch(1);
    Tabs()->insertTab(1, screen, TranslateText("Screen Object"));
    fNotice = new QLabel(this);
    fNotice->setWordWrap(true);
    SettingsLayout()->addWidget(fNotice);

    // The controls of the plug-in as it is named now.
    TDSPParameterList& parameters = fParameters;
    // A failure here must not stop the form from opening, since the user needs it to choose
    // another plug-in.
    try {
        parameters = LV2ParameterList(iPlugin->GetFilename());
    } catch (const Exception& e) {
        fNotice->setText(e.Message());
        return;
    }
    if (parameters.empty()) {
        fNotice->setText(TranslateText("The plug-in has no settings."));
        return;
    }
    fEditor = new TDSPParameterEditor(parameters, this);
    SettingsLayout()->addWidget(fEditor, 1);
    fEditor->SetOnChanged([this](int iIndex, const QVariant& iValue) {
        fTouched.insert(iIndex);
        // The plug-in takes floats, so a ticked box is sent as 1.0 and a cleared one as 0.0.
        fPlugin->SetParam(iIndex, iValue.typeId() == QMetaType::Bool ? (iValue.toBool() ? 1.0f : 0.0f) : iValue.toFloat());
    });
}

void TLV2PluginConfigForm::DoLoad()
{
    TBaseBassDSPPluginConfigForm::DoLoad();
    const QString uri = fPlugin->GetFilename();
    fURI->setText(uri);
    int at = fPlugins->findData(uri);
    if (at < 0 && !uri.isEmpty()) {
        // Not installed here: kept as it is stored.
        fPlugins->insertItem(0, uri, uri);
        at = 0;
    }
    // With an empty URI the index is still -1, which leaves the box without a selection.
    fPlugins->setCurrentIndex(at);
    fScreenObject->setText(fPlugin->GetScreenObjectRemoteID());
    // This copy is what DoCancel goes back to, so it is taken before the user can move a control.
    fOpened = fPlugin->GetParams();
    fTouched.clear();
    if (!fEditor)
        return;
    fNotice->setText(fPlugin->IsLoaded() ? fPlugin->GetCaption() : TranslateText("Not running: the values are used at the next start."));
    TDSPParameterValues values;
    // Stops at the shorter side: five stored values and three controls give three entries. For a
    // toggle, anything above zero counts as on, so 0.3 shows as ticked.
    for (std::size_t i = 0; i < fOpened.size() && int(i) < fEditor->Count(); ++i) {
        // A toggle is stored as a number like every control.
        if (fEditor->CheckBox(int(i)))
            values.push_back(fOpened[i] > 0.0f);
        else
            values.push_back(double(fOpened[i]));
    }
    fEditor->SetValues(values);
}

void TLV2PluginConfigForm::DoSave()
{
    TBaseBassDSPPluginConfigForm::DoSave();
    // The controls reached the plug-in as they moved.
    if (fURI->text() != fPlugin->GetFilename())
        fPlugin->SetFilename(fURI->text());
    // Both texts are compared first, so an unchanged setting is not set again.
    if (fScreenObject->text() != fPlugin->GetScreenObjectRemoteID())
        fPlugin->SetScreenObjectRemoteID(fScreenObject->text());
}

// Restores the touched parameters and leaves the others alone. With two values found at load and
// indexes 1 and 3 touched, 1 gets its stored value back and 3 gets the default from fParameters.
void TLV2PluginConfigForm::DoCancel()
{
    TBaseBassDSPPluginConfigForm::DoCancel();
    // A control beyond the values found ran at the plug-in's default before.
    for (int index : fTouched)
        fPlugin->SetParam(index, std::size_t(index) < fOpened.size() ? fOpened[std::size_t(index)]
                                                                     : fParameters[std::size_t(index)].DefaultValue.toFloat());
    // Cancel can leave the form open, so the list is emptied and a second Cancel does not send the
    // same values again.
    fTouched.clear();
}
