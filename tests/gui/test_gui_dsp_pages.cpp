// "Audio Settings\Sound Processing" offscreen on the program's start-up instance with the offline
// engine: the page shows each kind's devices and the picked device's own chain; "Add" of an LV2
// plug-in asks which installed plug-in first and puts it into the chain while its dialog is open,
// so Cancel (of either question) leaves the chain as it was; saving writes each device's chain
// under its kind, erases the sections of a chain emptied, and a new start-up reads back what was
// saved. Screenshots go to SENDALON_SCREENSHOT_DIR when it is set.
#include "../app/startup_instance.h"
#include "dsp_pages_bed.h"
#include "gui_pump.h"
#include "gui_shots.h"

#include "app/instance/instance.h"
#include "audio/core/audio_intf.h"
#include "classes/config/config_values.h"
#include "gui/config/list_tree.h"
#include "gui/config/page_base.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dsppages/dsp_pages.h"
#include "gui/paint/peakmeter.h"
#include "gui/processing/dsp_plugin_dialogs.h"
#include "gui/actionforms/action_list_forms.h"
#include "gui/processing/lv2_plugin_editor.h"
#include "gui/processing/silence_detector_config_form.h"
#include "processing/external/lv2_plugin.h"
#include "processing/silence/silence_detector.h"
#include "tools/actions/action.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace dsppagestest;
using namespace startuptest;

namespace {

QStringList ClassIDs(IConfigObjectList* iChain)
{
    QStringList ids;
    for (int i = 0; i < iChain->GetCount(); ++i)
        ids.append(iChain->GetItem(i)->GetObjectClassID());
    return ids;
}

const QByteArray kChains = "[Playback_NOAUDIO_DSPPlugin0]\nType=Amplification\n"
                           "[Playback_NOAUDIO_DSPPlugin1]\nType=EchoDelay\n"
                           "[Recording_NOAUDIO_DSPPlugin0]\nType=StereoToMono\n";

class DSPPagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetDialogsNonInteractive(false);
        TStartupOptions options = OfflineStartup();
        options.ConfigFiles[u"bass.ini"_s] = kChains;
        fRun = std::make_unique<TStartupInstance>(options);
    }

    Ref<IStreamDSPPluginList> Chain(SendalonTypes::TAudioDeviceType iType)
    {
        return fRun->instance()->GetAudioDevices(iType)->FindByID(NOAUDIO_DEVICE_ID)->GetDSPPlugins();
    }

    std::unique_ptr<TStartupInstance> fRun;
};

// Each kind's tab lists its devices in their sort order; the picked device's own chain is shown
// and the meters follow it; a device the list cannot find leaves the list detached.
TEST_F(DSPPagesTest, EachKindShowsItsDevicesAndThePickedDevicesOwnChain)
{
    auto page = MakePage(fRun->instance());
    ASSERT_TRUE(page);
    ASSERT_EQ(page->DeviceTypeTabs()->count(), 2);
    EXPECT_EQ(page->DeviceTypeTabs()->tabText(0), u"Playback"_s);
    EXPECT_EQ(page->DeviceTypeTabs()->tabText(1), u"Recording"_s);

    struct TCase {
        int Type;
        SendalonTypes::TAudioDeviceType Kind;
        QStringList Chain;
    };
    const TCase cases[] = {
        {0, SendalonTypes::adtPlayback, {u"Amplification"_s, u"EchoDelay"_s}},
        {1, SendalonTypes::adtRecording, {u"StereoToMono"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Type);
        page->DeviceTypeTabs()->setCurrentIndex(c.Type);
        IAudioDeviceList* devices = fRun->instance()->GetAudioDevices(c.Kind);
        ASSERT_EQ(int(page->Devices(c.Type).size()), devices->GetCount());
        ASSERT_EQ(page->DeviceBox()->count(), devices->GetCount());
        for (std::size_t i = 0; i < page->Devices(c.Type).size(); ++i) {
            EXPECT_EQ(page->DeviceBox()->itemText(int(i)), page->Devices(c.Type)[i]->GetDisplayName());
            if (i > 0) {
                EXPECT_LE(page->Devices(c.Type)[i - 1]->GetSortOrder(), page->Devices(c.Type)[i]->GetSortOrder());
            }
        }
        EXPECT_EQ(page->DeviceBox()->currentIndex(), 0);
        Pick(page.get(), c.Type, NOAUDIO_DEVICE_ID);
        Ref<IStreamDSPPluginList> chain = Chain(c.Kind);
        EXPECT_EQ(page->ChainPage()->GetList(), dynamic_cast<IBaseList*>(chain.get()));
        EXPECT_EQ(ClassIDs(chain.get()), c.Chain);
        EXPECT_EQ(page->ChainPage()->TreeView()->Model()->rowCount(), c.Chain.size());
        if (c.Type == 0)
            page->ChainPage()->TreeView()->setCurrentIndex(page->ChainPage()->TreeView()->model()->index(0, 0));
    }
    page->DeviceTypeTabs()->setCurrentIndex(0);
    page->resize(640, 460);
    page->show();
    QApplication::processEvents();
    guitest::SaveScreenshot(page.get(), u"dsp_pages"_s);

    // No device picked: nothing attached, the meters read nothing.
    page->DeviceBox()->setCurrentIndex(-1);
    EXPECT_EQ(page->ChainPage()->GetList(), nullptr);
    EXPECT_FALSE(page->ChainPage()->MetersAttached());
    EXPECT_FALSE(page->ChainPage()->AddAction()->isEnabled());
}

// The meters follow the shown chain's device as it opens, closes and opens again: a closed device
// leaves them reading nothing (and holding none of its old channel), the reopened one is read.
TEST_F(DSPPagesTest, TheMetersFollowTheDeviceThroughCloseAndReopen)
{
    auto page = MakePage(fRun->instance());
    ASSERT_TRUE(page);
    // The encoder's output: closed until something plays into it.
    const QString id = u"Encoder"_s;
    Pick(page.get(), 0, id);
    Ref<IAudioDevice> device = fRun->instance()->GetAudioDevices(SendalonTypes::adtPlayback)->FindByID(id);
    ASSERT_TRUE(device);
    ASSERT_EQ(page->ChainPage()->GetList(), dynamic_cast<IBaseList*>(device->GetDSPPlugins().get()));
    auto* playback = dynamic_cast<IPlaybackDevice*>(device.get());
    ASSERT_NE(playback, nullptr);
    EXPECT_FALSE(page->ChainPage()->MetersAttached()) << "closed at first";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Ref<IAudioSink> sink = playback->Open();
        ASSERT_TRUE(sink);
        EXPECT_TRUE(page->ChainPage()->MetersAttached());
        sink = nullptr;
        EXPECT_FALSE(page->ChainPage()->MetersAttached()) << "still reading the closed device";
    }
}

// "Add" of an LV2 plug-in: Cancel in the choice adds nothing and opens no dialog; the plug-in is
// in the chain, running the chosen plug-in, while its dialog is open; Cancel there takes it out
// again, OK keeps it.
TEST_F(DSPPagesTest, AddAsksForTheLV2PluginAndACancelledDialogTakesItOutAgain)
{
    if (!AmpInstalled())
        GTEST_SKIP() << "swh-lv2 is not installed (scripts/deps/processing.txt)";
    auto page = MakePage(fRun->instance());
    ASSERT_TRUE(page);
    Pick(page.get(), 1, NOAUDIO_DEVICE_ID);
    Ref<IStreamDSPPluginList> chain = Chain(SendalonTypes::adtRecording);
    ASSERT_EQ(page->ChainPage()->GetList(), dynamic_cast<IBaseList*>(chain.get()));

    struct TCase {
        const char* Name;
        bool Choose;
        const char* Button;
        bool Dialog;
        QStringList After;
    };
    const TCase cases[] = {
        {"the choice cancelled", false, "btnOk", false, {u"StereoToMono"_s}},
        {"the dialog cancelled", true, "btnCancel", true, {u"StereoToMono"_s}},
        {"the dialog confirmed", true, "btnOk", true, {u"StereoToMono"_s, u"LV2"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TAddAnswers answers;
        answers.ChoosePlugin = c.Choose;
        answers.Button = c.Button;
        QStringList whileOpen;
        QString uriWhileOpen;
        answers.InDialog = [&](TDSPPluginConfigDialog* iDialog) {
            whileOpen = ClassIDs(chain.get());
            if (auto* form = dynamic_cast<TLV2PluginConfigForm*>(iDialog->Form()))
                uriWhileOpen = form->URIEdit()->text();
        };
        AddLV2(page->ChainPage(), answers);
        EXPECT_EQ(answers.DialogShown, c.Dialog);
        if (c.Dialog) {
            EXPECT_EQ(whileOpen, (QStringList {u"StereoToMono"_s, u"LV2"_s}));
            EXPECT_EQ(uriWhileOpen, kAmp);
        }
        EXPECT_EQ(ClassIDs(chain.get()), c.After);
        // The tree follows the chain's change messages.
        EXPECT_TRUE(
            guitest::PumpUntil([&] { return page->ChainPage()->TreeView()->Model()->rowCount() == c.After.size(); },
                               std::chrono::seconds(10)));
    }
    auto* added = dynamic_cast<IBassVSTPlugin*>(chain->GetDSPPlugin(1).get());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->GetFilename(), kAmp);
}

// Saving: each device's chain under its kind (the two devices share the ID "NOAUDIO"); a chain
// emptied leaves no section behind; a new start-up builds the chains from what was saved.
TEST_F(DSPPagesTest, SavingWritesEachChainUnderItsKindAndErasesAnEmptiedOne)
{
    auto page = MakePage(fRun->instance());
    ASSERT_TRUE(page);
    Ref<IStreamDSPPluginList> playback = Chain(SendalonTypes::adtPlayback);
    Ref<IStreamDSPPluginList> recording = Chain(SendalonTypes::adtRecording);
    // Through the page's list: the first playback plug-in removed, one added to the recording
    // chain.
    Pick(page.get(), 0, NOAUDIO_DEVICE_ID);
    TBaseListTreeView* tree = page->ChainPage()->TreeView();
    tree->setCurrentIndex(tree->model()->index(0, 0));
    tree->selectionModel()->select(tree->model()->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    TListPagePrompts yes;
    yes.ConfirmYesNo = [](const QString&) { return true; };
    page->ChainPage()->SetPrompts(yes);
    page->ChainPage()->RemoveClick();
    ASSERT_EQ(ClassIDs(playback.get()), QStringList {u"EchoDelay"_s});
    Ref<IInterface> compressor
        = FactoryOf(fRun->instance())->CreateObjectByClassID(IID_IStreamDSPPlugin, u"Compressor"_s);
    ASSERT_TRUE(compressor);
    dynamic_cast<IBaseList*>(recording.get())->Add(compressor.get());
    page->SaveSettings();

    IConfiguration* config = fRun->instance()->GetConfig();
    struct TSection {
        const char* Section;
        QString Type;  // empty: the section is gone
    };
    const TSection first[] = {
        {"Playback_NOAUDIO_DSPPlugin0", u"EchoDelay"_s},
        {"Playback_NOAUDIO_DSPPlugin1", {}},
        {"Recording_NOAUDIO_DSPPlugin0", u"StereoToMono"_s},
        {"Recording_NOAUDIO_DSPPlugin1", u"Compressor"_s},
    };
    for (const TSection& s : first) {
        SCOPED_TRACE(s.Section);
        EXPECT_EQ(config->SectionExists(u"bass"_s, QString::fromLatin1(s.Section)), !s.Type.isEmpty());
        EXPECT_EQ(config->ReadString(u"bass"_s, QString::fromLatin1(s.Section), u"Type"_s, {}), s.Type);
    }
    config->Flush();
    QFile saved(fRun->Root() + u"config/bass.ini"_s);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    TStartupOptions next = OfflineStartup();
    next.ConfigFiles[u"bass.ini"_s] = saved.readAll();
    {
        TStartupInstance again(next);
        EXPECT_EQ(
            ClassIDs(
                again->GetAudioDevices(SendalonTypes::adtPlayback)->FindByID(NOAUDIO_DEVICE_ID)->GetDSPPlugins().get()),
            QStringList {u"EchoDelay"_s});
        EXPECT_EQ(ClassIDs(again->GetAudioDevices(SendalonTypes::adtRecording)
                               ->FindByID(NOAUDIO_DEVICE_ID)
                               ->GetDSPPlugins()
                               .get()),
                  (QStringList {u"StereoToMono"_s, u"Compressor"_s}));
    }

    // The last plug-in removed: all of that device's sections go, the other kind's stay.
    playback->Clear();
    page->SaveSettings();
    EXPECT_EQ(config->ReadMultiSectionValues(u"bass"_s, u"Playback_NOAUDIO_DSPPlugin"_s)->GetCount(), 0);
    EXPECT_FALSE(config->SectionExists(u"bass"_s, u"Playback_NOAUDIO_DSPPlugin0"_s));
    EXPECT_EQ(config->ReadMultiSectionValues(u"bass"_s, u"Recording_NOAUDIO_DSPPlugin"_s)->GetCount(), 2);
}

// The silence detector's form edits its two action lists: Cancel changes neither, OK writes back
// the list the operator changed and leaves the other exactly as it was; the saved chain carries
// the new action to the next start.
TEST(DSPPagesSilence, TheDetectorsFormEditsItsActionListsAndTheChainSavesThem)
{
    SetDialogsNonInteractive(false);
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"bass.ini"_s] = "[Recording_NOAUDIO_DSPPlugin0]\nType=SilenceDetector\nThreshold=-50\n";
    TStartupInstance run(options);
    IFactory* factory = FactoryOf(run.instance());
    Ref<IStreamDSPPluginList> chain
        = run->GetAudioDevices(SendalonTypes::adtRecording)->FindByID(NOAUDIO_DEVICE_ID)->GetDSPPlugins();
    ASSERT_EQ(chain->GetCount(), 1);
    auto* detector = dynamic_cast<TSilenceDetectorDSPPlugin*>(chain->GetDSPPlugin(0).get());
    ASSERT_NE(detector, nullptr);
    Ref<IInterface> recovery = factory->CreateObjectByClassID(IID_IAction, u"DummyAction"_s);
    ASSERT_TRUE(recovery);
    dynamic_cast<IBaseList*>(detector->GetRecoveryActions().get())->Add(recovery.get());
    auto xmlOf = [](const Ref<IActionList>& iList) { return dynamic_cast<ISerializable*>(iList.get())->GetXML(false); };
    const QString recoveryXML = xmlOf(detector->GetRecoveryActions());

    auto page = MakePage(run.instance());
    ASSERT_TRUE(page);
    Pick(page.get(), 1, NOAUDIO_DEVICE_ID);
    TBaseListTreeView* tree = page->ChainPage()->TreeView();
    struct TCase {
        const char* Name;
        const char* Button;
        int SilenceActions;
    };
    const TCase cases[] = {{"cancelled", "btnCancel", 0}, {"confirmed", "btnOk", 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        bool shown = false;
        int rowsShown = -1;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* dialog = dynamic_cast<TDSPPluginConfigDialog*>(window);
                if (!dialog || !dialog->isVisible() || shown)
                    continue;
                shown = true;
                auto* form = dynamic_cast<TSilenceDetectorDSPPluginConfigForm*>(dialog->Form());
                if (!form)
                    return;
                rowsShown = form->RecoveryActionsEditor()->TreeView()->Model()->rowCount();
                Ref<IInterface> action = factory->CreateObjectByClassID(IID_IAction, u"DummyAction"_s);
                dynamic_cast<IBaseList*>(form->SilenceActionsEditor()->GetActionList().get())->Add(action.get());
                if (&c == &cases[1]) {
                    dialog->resize(dialog->sizeHint().expandedTo(QSize(520, 640)));
                    QApplication::processEvents();
                    guitest::SaveScreenshot(dialog, u"dsp_pages_silence_form"_s);
                }
                dialog->findChild<QPushButton*>(QString::fromLatin1(c.Button))->click();
            }
        });
        timer.start(10);
        tree->setCurrentIndex(tree->model()->index(0, 0));
        tree->selectionModel()->select(tree->model()->index(0, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        page->ChainPage()->ConfigureClick();
        timer.stop();
        ASSERT_TRUE(shown);
        EXPECT_EQ(rowsShown, 1) << "the editor did not show the stored recovery action";
        EXPECT_EQ(detector->GetSilenceActions()->GetActionCount(), c.SilenceActions);
        EXPECT_EQ(xmlOf(detector->GetRecoveryActions()), recoveryXML);
    }

    page->SaveSettings();
    run->GetConfig()->Flush();
    QFile saved(run.Root() + u"config/bass.ini"_s);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    TStartupOptions next = OfflineStartup();
    next.ConfigFiles[u"bass.ini"_s] = saved.readAll();
    TStartupInstance again(next);
    Ref<IStreamDSPPluginList> read
        = again->GetAudioDevices(SendalonTypes::adtRecording)->FindByID(NOAUDIO_DEVICE_ID)->GetDSPPlugins();
    ASSERT_EQ(read->GetCount(), 1);
    auto* readDetector = dynamic_cast<TSilenceDetectorDSPPlugin*>(read->GetDSPPlugin(0).get());
    ASSERT_NE(readDetector, nullptr);
    EXPECT_EQ(readDetector->GetThreshold(), -50);
    EXPECT_EQ(readDetector->GetSilenceActions()->GetActionCount(), 1);
    EXPECT_EQ(readDetector->GetRecoveryActions()->GetActionCount(), 1);
}

}  // namespace
