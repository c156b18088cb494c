// The "Audio Routing" page and the device pickers, offscreen on the program's start-up instance
// (its audio module rendering offline: the no-audio devices and the encoder's devices are what
// it lists). The pickers offer the unblocked devices after "Not set (use default)" in sort
// order, preselect the node's own device and run at most one test; the page's tree marks the
// nodes found by an old display name and those whose device is missing, Repair, "Not set",
// Load and Save change the assignments as a table of steps shows against the marks and the
// keys; what the page saves is what a new instance's routings and item-type nodes read.
// Screenshots go to SENDALON_SCREENSHOT_DIR when it is set.
#include "../app/startup_instance.h"
#include "gui_shots.h"

#include "app/ini/ini_file.h"
#include "audio/input/audio_device_list.h"
#include "audio/routing/audio_routing.h"
#include "classes/config/config_values.h"
#include "classes/system/system_info.h"  // CompareNatural
#include "classes/xml/strings.h"
#include "gui/audiorouting/audio_routing_page.h"
#include "gui/audiorouting/audio_routing_tree.h"
#include "gui/audiorouting/select_audio_device.h"
#include "gui/config/config_program.h"
#include "gui/config/page_base.h"
#include "gui/dialogs/dialogs.h"
#include "gui/paint/peakmeter.h"
#include "playlist/playlist/audio_source_intf.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>

#include <functional>
#include <map>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;

namespace {

// Shows iForm at a readable size (the tests go on with it shown) and takes its screenshot.
void Screenshot(QWidget* iForm, const QString& iName)
{
    iForm->resize(iForm->size().expandedTo(QSize(560, 440)));
    iForm->show();
    QApplication::processEvents();
    guitest::SaveScreenshot(iForm, iName);
}

// Runs iAction, which shows a picker modally, and hands the picker to iAnswer once it is shown;
// iAnswer ends it. A picker nobody answers is cancelled after 10 s, failing the test.
void AnswerPicker(const std::function<void()>& iAction, const std::function<void(TBaseSelectAudioDeviceForm*)>& iAnswer)
{
    bool answered = false;
    QElapsedTimer clock;
    clock.start();
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* picker = dynamic_cast<TBaseSelectAudioDeviceForm*>(widget);
            if (!picker || !picker->isVisible())
                continue;
            if (!answered) {
                answered = true;
                iAnswer(picker);
            } else if (clock.elapsed() > 10000) {
                picker->CancelClick();
            }
        }
    });
    timer.start();
    iAction();
    timer.stop();
    EXPECT_TRUE(answered) << "no picker was shown";
}

// The assignment as sorted "node=device" lines joined by ";".
QString Keys(IStrings* iLines)
{
    QStringList lines;
    for (int i = 0; iLines && i < iLines->GetCount(); ++i)
        lines << iLines->GetItem(i);
    lines.sort();
    return lines.join(u';');
}

QString Keys(IAudioRouting* iRouting) { return Keys(iRouting ? iRouting->GetAssignment().get() : nullptr); }

// The station's assignments: the default output by ID, the cue editor by a device ID that
// changed (the history still knows its display name), the mix editor by a device that is gone;
// the first live feed input by a changed ID too.
const QByteArray kDevices = "[Playback]\nDefault=NOAUDIO\nCueEditor=OLDCARD\nMixEditor=MISSING\n"
                            "[Recording]\nLiveFeed_Input1=OLDMIC\n";
const QByteArray kHistory = "[Playback]\nOLDCARD=No audio output\n[Recording]\nOLDMIC=No audio input\n";

class AudioRoutingTest : public ::testing::Test {
public:
    AudioRoutingTest() : fRun(Options()) { SetDialogsNonInteractive(true); }
    ~AudioRoutingTest() override { SetDialogsNonInteractive(false); }

    static TStartupOptions Options()
    {
        TStartupOptions options = OfflineStartup();
        options.ConfigFiles[u"devices.ini"_s] = kDevices;
        options.ConfigFiles[u"devicehistory.ini"_s] = kHistory;
        return options;
    }

    // The page as the control panel makes it: through its registered class.
    static std::unique_ptr<TAudioRoutingConfigPageForm> OpenPage(TStartupInstance& iRun)
    {
        for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(iRun.instance()))
            if (adapter->GetConfigPath() == u"Audio Routing"_s) {
                EXPECT_TRUE(adapter->IsRuntimeConfigPage());
                return std::unique_ptr<TAudioRoutingConfigPageForm>(dynamic_cast<TAudioRoutingConfigPageForm*>(
                    adapter->CreatePage(nullptr, iRun.instance(), true, nullptr)));
            }
        ADD_FAILURE() << "the program registers no \"Audio Routing\" page";
        return nullptr;
    }

protected:
    std::unique_ptr<TAudioRoutingConfigPageForm> OpenPage() { return OpenPage(fRun); }

    IAudioDeviceList* Playback() { return fRun->GetPlaybackDevices(); }
    IAudioDeviceList* Record() { return fRun->GetRecordDevices(); }

    TStartupInstance fRun;
};

// ---------------------------------------------------------------------------------------------
// Pickers

TEST_F(AudioRoutingTest, PickersOfferUnblockedDevicesInSortOrderAndPreselectTheNodesDevice)
{
    struct TCase {
        const char* Name;
        bool Record;
        bool NoList;
        QStringList Block;
        QString Preselected;
        QString Selected;  // GetSelectedID as the dialog opens
    };
    const TCase cases[] = {
        {"nothing preselected", false, false, {}, {}, {}},
        {"own device preselected", false, false, {}, u"NOAUDIO"_s, u"NOAUDIO"_s},
        {"preselected device not listed", false, false, {}, u"GONE"_s, {}},
        {"preselected device of a blocked class", false, false, {u"NOAUDIO"_s}, u"NOAUDIO"_s, {}},
        {"encoder class blocked", false, false, {u"Encoder"_s}, u"Encoder"_s, {}},
        {"record device preselected", true, false, {}, u"NOAUDIO"_s, u"NOAUDIO"_s},
        {"no device list", false, true, {}, u"NOAUDIO"_s, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        IAudioDeviceList* list = c.NoList ? nullptr : (c.Record ? Record() : Playback());
        std::unique_ptr<TBaseSelectAudioDeviceForm> picker;
        if (c.Record)
            picker = std::make_unique<TSelectRecordDeviceForm>(nullptr, c.Block, c.Preselected, list, fRun.instance());
        else
            picker
                = std::make_unique<TSelectPlaybackDeviceForm>(nullptr, c.Block, c.Preselected, list, fRun.instance());
        EXPECT_EQ(picker->windowTitle(), u"Select Audio Device"_s);
        QListWidget* entries = picker->DeviceList();
        ASSERT_GE(entries->count(), 1);
        EXPECT_EQ(entries->item(0)->text(), u"Not set (use default)"_s);
        EXPECT_EQ(picker->GetSelectedID(), c.Selected);

        // Every device of the list whose class is not blocked, and only those.
        int unblocked = 0;
        for (int i = 0; list && i < list->GetCount(); ++i)
            unblocked += c.Block.contains(list->GetAudioDevice(i)->GetDeviceClass()) ? 0 : 1;
        ASSERT_EQ(int(picker->Devices().size()), unblocked);
        ASSERT_EQ(entries->count(), unblocked + 1);
        for (int k = 1; k < entries->count(); ++k) {
            const Ref<IAudioDevice>& device = picker->Devices()[std::size_t(k) - 1];
            EXPECT_EQ(entries->item(k)->text(), device->GetDisplayName());
            EXPECT_FALSE(c.Block.contains(device->GetDeviceClass())) << device->GetID().toStdString();
            if (k > 1) {
                const Ref<IAudioDevice>& before = picker->Devices()[std::size_t(k) - 2];
                EXPECT_TRUE(before->GetSortOrder() < device->GetSortOrder()
                            || (before->GetSortOrder() == device->GetSortOrder()
                                && CompareNatural(before->GetDisplayName(), device->GetDisplayName()) <= 0))
                    << before->GetDisplayName().toStdString() << " before " << device->GetDisplayName().toStdString();
            }
        }
        if (!c.NoList && !c.Block.contains(u"NOAUDIO"_s)) {
            EXPECT_EQ(entries->item(entries->count() - 1)->text(),
                      c.Record ? u"No audio input"_s : u"No audio output"_s)
                << "the device without a sound card sorts last";
        }
    }
    // The offline instance lists the encoder's inputs too: the blocked case above is not empty.
    Ref<IAudioDevice> encoder;
    EXPECT_TRUE(Playback()->TryFindByID(u"Encoder"_s, encoder));
}

TEST_F(AudioRoutingTest, PickerEndsWithTheChosenEntry)
{
    struct TCase {
        const char* Name;
        std::function<void(TBaseSelectAudioDeviceForm*)> Answer;
        bool Result;
        QString ID;
    };
    const auto rowOf = [](TBaseSelectAudioDeviceForm* iPicker, const QString& iText) {
        const QList<QListWidgetItem*> items = iPicker->DeviceList()->findItems(iText, Qt::MatchExactly);
        return items.isEmpty() ? nullptr : items.first();
    };
    const TCase cases[] = {
        {"Select on a device",
         [&](TBaseSelectAudioDeviceForm* p) {
             p->DeviceList()->setCurrentItem(rowOf(p, u"No audio output"_s));
             QTest::mouseClick(p->SelectButton(), Qt::LeftButton);
         },
         true, u"NOAUDIO"_s},
        {"Select on \"Not set\"",
         [&](TBaseSelectAudioDeviceForm* p) {
             p->DeviceList()->setCurrentRow(0);
             QTest::mouseClick(p->SelectButton(), Qt::LeftButton);
         },
         true,
         {}},
        {"double-click on a device",
         [&](TBaseSelectAudioDeviceForm* p) {
             QListWidgetItem* item = rowOf(p, u"No audio output"_s);
             QListWidget* list = p->DeviceList();
             list->scrollToItem(item);
             const QPoint at = list->visualItemRect(item).center();
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
             QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
         },
         true, u"NOAUDIO"_s},
        {"Cancel",
         [&](TBaseSelectAudioDeviceForm* p) {
             p->DeviceList()->setCurrentItem(rowOf(p, u"No audio output"_s));
             QTest::mouseClick(p->CancelButton(), Qt::LeftButton);
         },
         false, u"NOAUDIO"_s},
        {"Escape", [&](TBaseSelectAudioDeviceForm* p) { QTest::keyClick(p, Qt::Key_Escape); }, false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSelectPlaybackDeviceForm picker(nullptr, {}, {}, Playback(), fRun.instance());
        bool result = !c.Result;
        AnswerPicker([&] { result = picker.ShowModal(); }, c.Answer);
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(picker.GetSelectedID(), c.ID);
    }
}

TEST_F(AudioRoutingTest, PickersRunOneTestForTheSelectedDeviceAndRememberTheTestBox)
{
    Ref<IAudioDevice> noInput = Record()->FindByID(u"NOAUDIO"_s);
    ASSERT_TRUE(noInput);
    {
        TSelectRecordDeviceForm picker(nullptr, {}, u"NOAUDIO"_s, Record(), fRun.instance());
        picker.show();
        QApplication::processEvents();
        EXPECT_FALSE(picker.TestBox()->isChecked()) << "unticked at start-up";
        EXPECT_FALSE(picker.TestDevice()) << "no test while the box is unticked";
        picker.TestBox()->click();
        EXPECT_EQ(picker.TestDevice(), dynamic_cast<IRecordDevice*>(noInput.get()));
        picker.Peakmeter()->Tick();
        picker.Peakmeter()->Tick();
        EXPECT_EQ(picker.Peakmeter()->State().ChannelInfo.size(), 2u) << "the meter reads the input's two channels";
        Screenshot(&picker, u"audio_routing_record_picker"_s);
        // "Not set" stops the test and starts none, also when the box is ticked again.
        picker.DeviceList()->setCurrentRow(0);
        EXPECT_FALSE(picker.TestDevice());
        picker.TestBox()->click();
        picker.TestBox()->click();
        EXPECT_TRUE(picker.TestBox()->isChecked());
        EXPECT_FALSE(picker.TestDevice());
        picker.DeviceList()->setCurrentRow(picker.DeviceList()->count() - 1);
        EXPECT_EQ(picker.TestDevice(), dynamic_cast<IRecordDevice*>(noInput.get()));
    }
    {
        // The box as the record picker left it; the first show tries the preselected device.
        TSelectPlaybackDeviceForm picker(nullptr, {}, u"NOAUDIO"_s, Playback(), fRun.instance());
        EXPECT_TRUE(picker.TestBox()->isChecked());
        EXPECT_FALSE(picker.TestSource()) << "nothing plays before the dialog is shown";
        picker.show();
        QApplication::processEvents();
        ASSERT_TRUE(picker.TestSource());
        EXPECT_TRUE(picker.TestSource()->GetIsPlaying());
        Screenshot(&picker, u"audio_routing_playback_picker"_s);
        picker.DeviceList()->setCurrentRow(0);
        EXPECT_FALSE(picker.TestSource());
        picker.DeviceList()->setCurrentRow(picker.DeviceList()->count() - 1);
        ASSERT_TRUE(picker.TestSource());
        picker.TestBox()->click();
        EXPECT_FALSE(picker.TestSource()) << "unticking ends the tone";
    }
    TSelectPlaybackDeviceForm next(nullptr, {}, {}, Playback(), fRun.instance());
    EXPECT_FALSE(next.TestBox()->isChecked());
}

// ---------------------------------------------------------------------------------------------
// The page

struct TMark {
    TMark(QString iIcon = {}, bool iInherited = false, QString iDevice = {})
        : Icon(std::move(iIcon)), Inherited(iInherited), Device(std::move(iDevice))
    { }
    QString Icon;  // "error", "warning" or empty
    bool Inherited;
    QString Device;  // the device column; empty: not checked
};

TEST_F(AudioRoutingTest, RepairNotSetLoadAndSaveChangeTheMarksAndTheKeys)
{
    std::unique_ptr<TAudioRoutingConfigPageForm> page = OpenPage();
    ASSERT_TRUE(page);
    QStringList questions;
    bool answer = false;
    QStringList errors;
    QString fileName = fRun.Path(u"routing.ini"_s);
    TAudioRoutingPagePrompts prompts;
    prompts.ConfirmYesNo = [&](const QString& iQuestion) {
        questions << iQuestion;
        return answer;
    };
    prompts.FileName = [&](bool) { return fileName; };
    prompts.ShowError = [&](const QString& iText) { errors << iText; };
    page->SetPrompts(prompts);
    Screenshot(page.get(), u"audio_routing_page"_s);

    // A file the operator keeps other things in, with a line of an earlier save.
    TStartupInstance::WriteFile(fileName, "[Notes]\nStudio=B\n[Playback]\nPFLScreenObject=OLD\n");
    const QString player = u"Playlist 1\\Player 1"_s;
    const QString defaultCaption = Playback()->GetDefaultDevice()->GetDisplayName();

    struct TStep {
        const char* Name;
        int Tab;
        std::function<void()> Do;
        // Node IDs (or, with a "\", paths of collapsed groups) and their marks.
        std::map<QString, TMark> Marks;
        QString Playback;
        QString Recording;
        bool RepairEnabled;
    };
    const TStep steps[] = {
        {"as loaded",
         0,
         [] {},
         {{u"Default"_s, {}},
          {u"CueEditor"_s, {u"warning"_s, false, u"No audio output"_s}},
          {u"MixEditor"_s, {u"error"_s, true, u"No audio output"_s}},
          {u"Pre-listening\\"_s, {u"error"_s}},
          {u"Default devices\\"_s, {}}},
         u"CueEditor=OLDCARD;Default=NOAUDIO;MixEditor=MISSING"_s,
         u"LiveFeed_Input1=OLDMIC"_s,
         true},
        {"Repair answered No",
         0,
         [&] {
             answer = false;
             page->RepairButton()->click();
         },
         {{u"CueEditor"_s, {u"warning"_s}}},
         u"CueEditor=OLDCARD;Default=NOAUDIO;MixEditor=MISSING"_s,
         u"LiveFeed_Input1=OLDMIC"_s,
         true},
        {"Repair answered Yes",
         0,
         [&] {
             answer = true;
             page->RepairButton()->click();
         },
         {{u"CueEditor"_s, {}}, {u"MixEditor"_s, {u"error"_s, true}}, {u"Pre-listening\\"_s, {u"error"_s}}},
         u"CueEditor=NOAUDIO;Default=NOAUDIO;MixEditor=MISSING"_s,
         u"LiveFeed_Input1=OLDMIC"_s,
         false},
        {"Not set (use default) for the mix editor",
         0,
         [&] {
             page->PlaybackTree()->setCurrentItem(page->PlaybackTree()->FindNode(u"MixEditor"_s));
             ASSERT_TRUE(page->SelectButton()->isEnabled());
             AnswerPicker([&] { page->SelectButton()->click(); },
                          [](TBaseSelectAudioDeviceForm* p) {
                              EXPECT_TRUE(dynamic_cast<TSelectPlaybackDeviceForm*>(p));
                              EXPECT_EQ(p->GetSelectedID(), QString()) << "an inherited device preselects nothing";
                              p->DeviceList()->setCurrentRow(0);
                              p->SelectClick();
                          });
         },
         {{u"MixEditor"_s, {{}, true}}, {u"Pre-listening\\"_s, {}}, {u"CueEditor"_s, {}}},
         u"CueEditor=NOAUDIO;Default=NOAUDIO"_s,
         u"LiveFeed_Input1=OLDMIC"_s,
         false},
        {"Repair on the Recording tab",
         1,
         [&] {
             answer = true;
             page->RepairButton()->click();
         },
         {{u"LiveFeed_Input1"_s, {}}},
         u"CueEditor=NOAUDIO;Default=NOAUDIO"_s,
         u"LiveFeed_Input1=NOAUDIO"_s,
         false},
        {"Save to a file",
         0,
         [&] { page->SaveButton()->click(); },
         {},
         u"CueEditor=NOAUDIO;Default=NOAUDIO"_s,
         u"LiveFeed_Input1=NOAUDIO"_s,
         false},
        {"Load a file naming a device that is gone",
         0,
         [&] {
             const QString saved = fileName;
             fileName = fRun.Path(u"gone.ini"_s);
             TStartupInstance::WriteFile(fileName,
                                         "[Playback]\nPlayer0_0=GONE\n[Recording]\nLiveFeed_Input2=NOAUDIO\n");
             page->LoadButton()->click();
             fileName = saved;
         },
         {{u"Player0_0"_s, {u"error"_s, true}},
          {u"Playlist 1\\"_s, {u"error"_s}},
          {player + u"\\"_s, {u"error"_s}},
          {u"Default"_s, {{}, true, defaultCaption}},
          {u"MixEditor"_s, {{}, true, defaultCaption}},
          {u"Pre-listening\\"_s, {}}},
         u"Player0_0=GONE"_s,
         u"LiveFeed_Input2=NOAUDIO"_s,
         false},
        {"Load the saved file",
         0,
         [&] { page->LoadButton()->click(); },
         {{u"Player0_0"_s, {{}, true}}, {u"Playlist 1\\"_s, {}}, {u"Default"_s, {}}},
         u"CueEditor=NOAUDIO;Default=NOAUDIO"_s,
         u"LiveFeed_Input1=NOAUDIO"_s,
         false},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        page->Tabs()->setCurrentIndex(step.Tab);
        step.Do();
        TAudioRoutingTreeView* tree = step.Tab == 1 ? page->RecordTree() : page->PlaybackTree();
        for (const auto& [key, mark] : step.Marks) {
            SCOPED_TRACE(key.toStdString());
            QTreeWidgetItem* row = key.endsWith(u'\\') ? tree->FindPath(key.chopped(1)) : tree->FindNode(key);
            ASSERT_TRUE(row);
            if (key.endsWith(u'\\')) {
                // An open group leaves its marks to the rows below it; a collapsed one shows them.
                row->setExpanded(true);
                EXPECT_EQ(TAudioRoutingTreeView::IconNameOf(row), QString());
                row->setExpanded(false);
                EXPECT_EQ(TAudioRoutingTreeView::IconNameOf(row), mark.Icon);
                continue;
            }
            EXPECT_EQ(TAudioRoutingTreeView::IconNameOf(row), mark.Icon);
            if (!mark.Device.isEmpty()) {
                EXPECT_EQ(row->text(1), mark.Device);
            }
            const TAudioRoutingTreeView::TNodeData* data = TAudioRoutingTreeView::DataOf(row);
            EXPECT_EQ(data->ResolveResult.IsInherited, mark.Inherited);
            // The device column: the found device, grey italics when inherited.
            EXPECT_FALSE(row->text(1).isEmpty());
            EXPECT_EQ(row->font(1).italic(), mark.Inherited);
            EXPECT_EQ(row->foreground(1).color() == QColor::fromRgb(TAudioRoutingTreeView::kInheritedColor),
                      mark.Inherited);
        }
        EXPECT_EQ(Keys(page->PlaybackRouting()), step.Playback);
        EXPECT_EQ(Keys(page->RecordRouting()), step.Recording);
        EXPECT_EQ(page->RepairButton()->isEnabled(), step.RepairEnabled);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        if (&step == &steps[0]) {
            tree->expandAll();
            tree->scrollToItem(tree->FindNode(u"MixEditor"_s));
            Screenshot(page.get(), u"audio_routing_page_marks"_s);
            tree->collapseAll();
        }
    }
    // Repair asked once per tab and answer, naming only the nodes with a device of their own.
    ASSERT_EQ(questions.size(), 3);
    EXPECT_EQ(questions[0],
              u"Repair configuration by setting the following assignments?\r\r"
              "Pre-listening\\Cue editor: No audio output"_s);
    EXPECT_EQ(questions[2],
              u"Repair configuration by setting the following assignments?\r\r"
              "Live Feed\\Live Feed Input 1: No audio input"_s);

    // The saved file: both sections replaced as a whole (the earlier line is gone), the
    // operator's own section kept.
    TMemIniFile saved;
    QString error;
    ASSERT_TRUE(saved.LoadFromFile(fileName, error)) << error.toStdString();
    EXPECT_EQ(saved.Sections(), (QStringList {u"Notes"_s, u"Playback"_s, u"Recording"_s}));
    QString value;
    EXPECT_FALSE(saved.ReadRaw(u"Playback"_s, u"PFLScreenObject"_s, value));
    EXPECT_TRUE(saved.ReadRaw(u"Playback"_s, u"CueEditor"_s, value));
    EXPECT_EQ(value, u"NOAUDIO"_s);
    EXPECT_TRUE(saved.ReadRaw(u"Notes"_s, u"Studio"_s, value));

    // Nothing reached the instance's routings or the store before Apply and Save.
    EXPECT_EQ(Keys(fRun->GetPlaybackRouting()), u"CueEditor=OLDCARD;Default=NOAUDIO;MixEditor=MISSING"_s);
    EXPECT_EQ(Keys(fRun->GetConfig()->ReadSectionValues(u"devices"_s, u"Playback"_s).get()),
              u"CueEditor=OLDCARD;Default=NOAUDIO;MixEditor=MISSING"_s);
}

TEST_F(AudioRoutingTest, LoadOfAMissingFileReportsItAndKeepsTheAssignments)
{
    std::unique_ptr<TAudioRoutingConfigPageForm> page = OpenPage();
    ASSERT_TRUE(page);
    QStringList errors;
    TAudioRoutingPagePrompts prompts;
    prompts.FileName = [&](bool) { return fRun.Path(u"nowhere/none.ini"_s); };
    prompts.ShowError = [&](const QString& iText) { errors << iText; };
    page->SetPrompts(prompts);
    page->LoadButton()->click();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(u"Cannot read "_s)) << errors[0].toStdString();
    EXPECT_EQ(Keys(page->PlaybackRouting()), u"CueEditor=OLDCARD;Default=NOAUDIO;MixEditor=MISSING"_s);
    EXPECT_EQ(Keys(page->RecordRouting()), u"LiveFeed_Input1=OLDMIC"_s);
}

TEST_F(AudioRoutingTest, TreeGroupsSharedPathsInPriorityThenRegistrationOrder)
{
    std::unique_ptr<TAudioRoutingConfigPageForm> page = OpenPage();
    ASSERT_TRUE(page);
    TAudioRoutingTreeView* tree = page->PlaybackTree();
    // One group per shared leading part, in the order of the first node under it.
    QStringList top;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        top << tree->topLevelItem(i)->text(0);
    EXPECT_EQ(top.mid(0, 2), (QStringList {u"Default devices"_s, u"Playlist 1"_s}));
    EXPECT_EQ(top.count(u"Playlist 1"_s), 1);
    QTreeWidgetItem* first = tree->FindPath(u"Playlist 1\\Player 1"_s);
    ASSERT_TRUE(first);
    QStringList children;
    for (int i = 0; i < first->childCount(); ++i)
        children << first->child(i)->text(0);
    EXPECT_EQ(children, (QStringList {u"Playback"_s, u"PFL"_s}));
    QTreeWidgetItem* playlist = tree->FindPath(u"Playlist 1"_s);
    ASSERT_EQ(playlist->childCount(), 2);
    EXPECT_EQ(playlist->child(1)->text(0), u"Player 2"_s);
    // Every node of the routing has its row, and only routing rows carry a node.
    int rows = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        rows += TAudioRoutingTreeView::DataOf(*it)->IsRoutingNode ? 1 : 0;
    EXPECT_EQ(rows, int(page->PlaybackRouting()->GetNodes().size()));
    EXPECT_FALSE(TAudioRoutingTreeView::DataOf(first)->IsRoutingNode);
    // "Select..." needs a routing node.
    tree->setCurrentItem(first);
    EXPECT_FALSE(page->SelectButton()->isEnabled());
    tree->setCurrentItem(tree->FindNode(u"Player0_0"_s));
    EXPECT_TRUE(page->SelectButton()->isEnabled());
    page->Tabs()->setCurrentIndex(2);
    EXPECT_FALSE(page->SelectButton()->isEnabled());

    // A double-click on a routing node's device picks a device for it; on a group's caption it
    // only opens the group.
    page->Tabs()->setCurrentIndex(0);
    page->resize(640, 480);
    page->show();
    QApplication::processEvents();
    QTreeWidgetItem* player = tree->FindNode(u"Player0_0"_s);
    tree->scrollToItem(player);
    QApplication::processEvents();
    AnswerPicker(
        [&] {
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {},
                               tree->visualItemRect(player).center() + QPoint(tree->columnWidth(0), 0));
        },
        [](TBaseSelectAudioDeviceForm* p) {
            p->DeviceList()->setCurrentRow(p->DeviceList()->count() - 1);
            p->SelectClick();
        });
    EXPECT_EQ(page->PlaybackRouting()->GetAssignment()->GetValue(u"Player0_0"_s), u"NOAUDIO"_s);
    EXPECT_FALSE(TAudioRoutingTreeView::DataOf(player)->ResolveResult.IsInherited);
    QTreeWidgetItem* encoder = tree->FindPath(u"Encoder"_s);
    ASSERT_TRUE(encoder);
    tree->collapseItem(encoder);
    tree->scrollToItem(encoder);
    QApplication::processEvents();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(encoder).center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(encoder).center());
    EXPECT_TRUE(encoder->isExpanded());
}

// What the page saves is read by the next start; the instance is made afresh for it, so this
// test makes its instances one after the other itself.
TEST(AudioRoutingPage, ApplyHandsTheAssignmentsToTheInstanceAndSaveIsReadByTheNextStart)
{
    SetDialogsNonInteractive(true);
    QByteArray devices;
    QByteArray history;
    QByteArray station;
    {
        TStartupInstance run(AudioRoutingTest::Options());
        std::unique_ptr<TAudioRoutingConfigPageForm> page = AudioRoutingTest::OpenPage(run);
        ASSERT_TRUE(page);
        page->PlaybackRouting()->SetSingleAssignment(u"Player0_1"_s, u"Encoder"_s);
        page->PlaybackRouting()->SetSingleAssignment(u"MixEditor"_s, QString());
        page->RecordRouting()->SetSingleAssignment(u"LiveFeed_Input3"_s, u"Encoder_Master"_s);
        // Music gets nodes of its own at the next start.
        const QList<QListWidgetItem*> music = page->ItemTypes()->findItems(u"Music"_s, Qt::MatchExactly);
        ASSERT_EQ(music.size(), 1);
        music.first()->setCheckState(Qt::Checked);

        // The configuration program changed the players: the unsaved edits stay.
        page->InstanceChanged();
        EXPECT_EQ(Keys(page->PlaybackRouting()), u"CueEditor=OLDCARD;Default=NOAUDIO;Player0_1=Encoder"_s);
        ASSERT_TRUE(page->PlaybackTree()->FindNode(u"Player0_1"_s));
        EXPECT_EQ(page->PlaybackTree()->FindNode(u"Player0_1"_s)->text(1),
                  run->GetPlaybackDevices()->FindByID(u"Encoder"_s)->GetDisplayName());

        page->ApplySettings();
        EXPECT_EQ(run->GetPlaybackRouting()->Resolve(u"Player0_1"_s).DeviceLookupResult.Device, u"Encoder"_s);
        EXPECT_EQ(Keys(run->GetRecordRouting()), u"LiveFeed_Input1=OLDMIC;LiveFeed_Input3=Encoder_Master"_s);

        page->SaveSettings();
        run->GetConfig()->Flush();
        const auto read = [&](const QString& iName) {
            QFile file(run.Root() + u"config/"_s + iName);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << iName.toStdString();
            return file.readAll();
        };
        devices = read(u"devices.ini"_s);
        history = read(u"devicehistory.ini"_s);
        station = read(u"Sendalon.ini"_s);
        // The device history keeps the display names of the listed devices under their IDs.
        TMemIniFile lines;
        lines.SetBytes(history);
        QString name;
        EXPECT_TRUE(lines.ReadRaw(u"Playback"_s, u"Encoder"_s, name));
        EXPECT_EQ(name, run->GetPlaybackDevices()->FindByID(u"Encoder"_s)->GetDisplayName());
        EXPECT_TRUE(lines.ReadRaw(u"Playback"_s, u"OLDCARD"_s, name)) << "lines of devices not listed stay";
    }
    TStartupOptions next = OfflineStartup();
    next.ConfigFiles[u"devices.ini"_s] = devices;
    next.ConfigFiles[u"devicehistory.ini"_s] = history;
    next.ConfigFiles[u"Sendalon.ini"_s] = station;
    TStartupInstance restarted(next);
    EXPECT_EQ(Keys(restarted->GetPlaybackRouting()), u"CueEditor=OLDCARD;Default=NOAUDIO;Player0_1=Encoder"_s);
    EXPECT_EQ(Keys(restarted->GetRecordRouting()), u"LiveFeed_Input1=OLDMIC;LiveFeed_Input3=Encoder_Master"_s);
    EXPECT_TRUE(restarted->GetRoutableItemTypes() == SendalonTypes::TPlaylistItemTypes {SendalonTypes::pitMusic});
    TAudioRoutingNode node;
    EXPECT_TRUE(
        restarted->GetPlaybackRouting()->TryGetNode(ItemTypeNodeID(u"Player0_0"_s, SendalonTypes::pitMusic), node));
    EXPECT_TRUE(node.ReadablePath.endsWith(u"\\Item Types\\Music"_s)) << node.ReadablePath.toStdString();
    SetDialogsNonInteractive(false);
}

// The configuration program makes the page too; a change of the playlists there rebuilds the
// trees with the new players' nodes and keeps what the page has not saved.
TEST(AudioRoutingPage, FollowsThePlayersTheConfigurationProgramChanges)
{
    SetDialogsNonInteractive(true);
    {
        TStartupOptions options = AudioRoutingTest::Options();
        options.Kind = TRunWindowKind::rwkOther;
        TStartupInstance run(options);
        TConfigForm form(run.instance(), nullptr);
        auto* page = dynamic_cast<TAudioRoutingConfigPageForm*>(form.PageAt(u"Audio Routing"_s));
        ASSERT_TRUE(page) << "the configuration program shows the page";
        EXPECT_FALSE(page->PlaybackTree()->FindPath(u"Playlist 2"_s));
        page->PlaybackRouting()->SetSingleAssignment(u"Player0_1"_s, u"NOAUDIO"_s);
        form.PlaylistCountEdit()->setValue(2);
        ASSERT_TRUE(page->PlaybackTree()->FindPath(u"Playlist 2\\Player 1\\Playback"_s));
        EXPECT_TRUE(page->PlaybackTree()->FindNode(u"Player1_0"_s));
        EXPECT_EQ(Keys(page->PlaybackRouting()),
                  u"CueEditor=OLDCARD;Default=NOAUDIO;MixEditor=MISSING;Player0_1=NOAUDIO"_s);
        EXPECT_EQ(TAudioRoutingTreeView::IconNameOf(page->PlaybackTree()->FindNode(u"MixEditor"_s)), u"error"_s);
    }
    SetDialogsNonInteractive(false);
}

}  // namespace
