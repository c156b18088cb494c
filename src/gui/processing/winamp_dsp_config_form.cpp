/*
 * Edits the library file name held by the plug-in; the name is only stored, not opened or checked
 * here. DoLoad copies it into the text field, the file picker may replace the text, and DoSave
 * hands it back, so nothing reaches the plug-in before saving.
 */
#include "gui/processing/winamp_dsp_config_form.h"

#include "classes/enums/enum_conv.h"
#include "processing/external/winamp_dsp_plugin.h"

#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

TBassWADSPPluginConfigForm::TBassWADSPPluginConfigForm(TBassWADSPPlugin* iPlugin, QWidget* iParent)
    : TBaseBassDSPPluginConfigForm(iPlugin, iParent), fPlugin(iPlugin)
{
    auto* row = new QHBoxLayout();
    fFilename = new QLineEdit(this);
    fFilename->setMinimumWidth(300);
    row->addWidget(fFilename, 1);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    // Keeps Enter in the name field from pressing this button, as dialogs otherwise make push
    // buttons auto-default.
    browse->setAutoDefault(false);
    browse->setFixedWidth(32);
    row->addWidget(browse);
    auto* form = new QFormLayout();
    form->addRow(TranslateText("Plugin file:"), row);
    SettingsLayout()->addLayout(form);
    connect(browse, &QPushButton::clicked, this, [this] {
        // The picker starts from the name now in the field. Cancelling returns an empty string,
        // which must not wipe that name.
        const QString file = QFileDialog::getOpenFileName(this, QString(), fFilename->text(),
                                                          TranslateText("Winamp DSP plugins (*.dll)"));
        if (!file.isEmpty())
            fFilename->setText(file);
    });
    fConfiguration = new QPushButton(TranslateText("Show Plugin Configuration"), this);
    fConfiguration->setAutoDefault(false);
    fConfiguration->setEnabled(false);
    SettingsLayout()->addWidget(fConfiguration, 0, Qt::AlignLeft);
    auto* note = new QLabel(TranslateText("Winamp DSP plug-ins are Windows libraries and cannot run on this system: "
                                          "the audio passes unchanged and the setting is kept."),
                            this);
    note->setWordWrap(true);
    SettingsLayout()->addWidget(note);
    // Takes up the spare height, so the rows above stay together at the top when the form grows.
    SettingsLayout()->addStretch(1);
}

void TBassWADSPPluginConfigForm::DoLoad()
{
    TBaseBassDSPPluginConfigForm::DoLoad();
    fFilename->setText(fPlugin->GetFilename());
}

void TBassWADSPPluginConfigForm::DoSave()
{
    TBaseBassDSPPluginConfigForm::DoSave();
    // Compares with the plug-in's present name, so SetFilename is called only for a real
    // difference. An emptied field counts as one and clears the name.
    if (fFilename->text() != fPlugin->GetFilename())
        fPlugin->SetFilename(fFilename->text());
}
