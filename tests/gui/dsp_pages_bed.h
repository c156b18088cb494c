#pragma once
// What the sound-processing page tests share: the page made through its registered class on an
// instance, a device picked on it, and "Add" of an LV2 plug-in answered as an operator would
// (which installed plug-in, what is done in its dialog while it is open, the button that closes
// it). The LV2 plug-in used is the amplifier of swh-lv2 (scripts/deps/processing.txt).
#include "gui/config/page_base.h"
#include "gui/dsppages/dsp_pages.h"
#include "gui/processing/dsp_plugin_dialogs.h"

#include <gtest/gtest.h>

#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>

#include <functional>
#include <memory>

namespace dsppagestest {

inline const QString kAmp = QStringLiteral("http://plugin.org.uk/swh-plugins/amp");
inline bool AmpInstalled() { return QFileInfo::exists(QStringLiteral("/usr/lib/lv2/amp-swh.lv2")); }

// The "Audio Settings\Sound Processing" page as the control panel makes it.
inline std::unique_ptr<TBassAudioDeviceDSPPluginsConfigPageForm> MakePage(IInstanceData* iInstance)
{
    for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(iInstance)) {
        if (adapter->GetConfigPath() != QStringLiteral("Audio Settings\\Sound Processing"))
            continue;
        EXPECT_TRUE(adapter->IsRuntimeConfigPage());
        TBaseConfigPageForm* page = adapter->CreatePage(nullptr, iInstance, true, nullptr);
        auto* typed = dynamic_cast<TBassAudioDeviceDSPPluginsConfigPageForm*>(page);
        EXPECT_NE(typed, nullptr);
        if (!typed)
            delete page;
        return std::unique_ptr<TBassAudioDeviceDSPPluginsConfigPageForm>(typed);
    }
    ADD_FAILURE() << "no sound-processing page";
    return nullptr;
}

// The page picks the playback (iType 0) or recording (1) device iDeviceID; false when the tab
// offers no such device.
inline bool Pick(TBassAudioDeviceDSPPluginsConfigPageForm* iPage, int iType, const QString& iDeviceID)
{
    iPage->DeviceTypeTabs()->setCurrentIndex(iType);
    for (std::size_t i = 0; i < iPage->Devices(iType).size(); ++i)
        if (iPage->Devices(iType)[i]->GetID() == iDeviceID) {
            iPage->DeviceBox()->setCurrentIndex(int(i));
            return true;
        }
    return false;
}

// How the operator answers "Add" of an LV2 plug-in: the amplifier (or Cancel), what is done in
// its dialog while it is open, and the button that closes it.
struct TAddAnswers {
    bool ChoosePlugin = true;
    std::function<void(TDSPPluginConfigDialog*)> InDialog;
    const char* Button = "btnOk";
    // What happened.
    bool Chosen = false;
    bool DialogShown = false;
};

inline void AddLV2(TBassDSPPluginsConfigPageForm* iChain, TAddAnswers& ioAnswers)
{
    int lv2 = -1;
    for (int i = 0; i < iChain->AddClasses().size(); ++i)
        if (iChain->AddClasses()[i]->GetClassID() == QStringLiteral("LV2"))
            lv2 = i;
    ASSERT_GE(lv2, 0) << "Add offers no LV2 plug-in";
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            if (auto* chooser = qobject_cast<QInputDialog*>(window);
                chooser && chooser->objectName() == QStringLiteral("dlgChooseLV2Plugin")) {
                if (!ioAnswers.ChoosePlugin) {
                    chooser->reject();
                    return;
                }
                for (const QString& item : chooser->comboBoxItems())
                    if (item.contains(kAmp))
                        chooser->setTextValue(item);
                ioAnswers.Chosen = true;
                chooser->accept();
                return;
            }
            if (auto* dialog = dynamic_cast<TDSPPluginConfigDialog*>(window); dialog && !ioAnswers.DialogShown) {
                ioAnswers.DialogShown = true;
                if (ioAnswers.InDialog)
                    ioAnswers.InDialog(dialog);
                dialog->findChild<QPushButton*>(QString::fromLatin1(ioAnswers.Button))->click();
                return;
            }
        }
    });
    timer.start(10);
    iChain->AddClass(lv2);
}

}  // namespace dsppagestest
