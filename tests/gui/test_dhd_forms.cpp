// The DHD family's dialogs, offscreen on remotes and actions the program's start-up made from its
// configuration: each DHD action and the DHD remote get their own dialog from the factory (the
// remotes page's and the actions' "Configure"); the channel actions refuse to be saved with
// neither a fader channel nor a fixed fader; the logic picker reads the Toolbox descriptions and
// filters its 4096 rows; the remote's dialog imports a Toolbox export written here in its INI
// shape, fills assignments from the imported fader channels, edits players, cart players,
// voice-tracking channels, global states and logic commands in its working copy, hands them to
// the remote on OK only and shows the traffic with a console this test plays on loopback.
// Screenshots are compared with tests/gui/reference.
#include "../app/startup_instance.h"
#include "gui_pump.h"
#include "gui_reference.h"
#include "gui_shots.h"
#include "remote_forms_support.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "gui/dhdforms/dhd_action_forms.h"
#include "gui/dhdforms/dhd_remote_form.h"
#include "gui/dialogs/select_single_item.h"
#include "gui/listpages/list_pages.h"
#include "remote/dhd/dhd_actions.h"
#include "remote/dhd/dhd_protocol.h"
#include "remote/dhd/dhd_remote.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <deque>
#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;
using namespace startuptest;
using namespace remoteformstest;

namespace {

// Two playlists of two and three players, the cartwall of 4 x 2 players.
constexpr const char* kStationIni = "[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n"
                                    "[Playlist1]\nPlayerCount=3\nPrebufferCount=0\n"
                                    "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n";
// Two DHD remotes with another kind between them; the first on a pinned serial port.
const QByteArray kRemotes = "[Remote0]\nType=DHD\nEnabled=off\nCommunicationMode=Serial\nSerialPort=COM5\n"
                            "Hostname=console.example\n"
                            "[Remote1]\nType=TCPClient\nEnabled=off\nHost=127.0.0.1\nPort=1\n"
                            "[Remote2]\nType=DHD\nEnabled=off\nHostname=127.0.0.1\n";
// Defines the two port names of the run. COM5 is the one [Remote0] stores, so the remote's dialog
// has a matching entry to show; COM2 gives it a neighbour.
const QByteArray kSerial = "[COM2]\nDevice=/dev/null\n[COM5]\nDevice=/dev/zero\n";

// Only the remotes vary between runs; playlists, cartwall and serial ports stay the same. A test
// can therefore pass in what an earlier run saved and compare the two start-ups.
TStartupOptions Options(const QByteArray& iRemotes = kRemotes)
{
    TStartupOptions options = OfflineStartup(kStationIni);
    options.ConfigFiles[u"remote.ini"_s] = iRemotes;
    options.ConfigFiles[u"serial.ini"_s] = kSerial;
    return options;
}

// The index counts the remotes of every kind as they stand in remote.ini, so 0 and 2 give the DHD
// remotes. At 1 the cast fails on the TCPClient remote and the result is null, which is why
// callers assert on it.
Ref<IDHDRemote> DHDRemoteAt(TStartupInstance& iRun, int iIndex)
{
    Ref<IInterface> remote = RemoteAt(iRun, iIndex);
    return Ref<IDHDRemote>(dynamic_cast<IDHDRemote*>(remote.get()));
}

// Creates the action through the factory of the given run, so a class the start-up did not
// register cannot pass unnoticed. The result is the bare interface; each test casts it to the
// action interface it needs.
Ref<IInterface> NewAction(TStartupInstance& iRun, const char* iClassID)
{
    return FactoryOf(iRun.get())->CreateObjectByClassID(IID_IAction, QString::fromLatin1(iClassID));
}

// Chooses entry iIndex of the single-choice dialog; -1 cancels it.
TModalAnswers::TAnswer Choose(int iIndex)
{
    // The index is captured by value because the answer runs later, inside the modal dialog's own
    // event loop, when Choose has long returned. A failed ASSERT leaves this lambda only, not the
    // test that installed it.
    return [iIndex](QWidget* iDialog) {
        auto* form = dynamic_cast<TSelectSingleItemForm*>(iDialog);
        ASSERT_TRUE(form) << iDialog->metaObject()->className();
        if (iIndex < 0) {
            form->reject();
            return;
        }
        form->List()->setCurrentRow(iIndex);
        // click() does nothing on a disabled button, so the dialog would stay open; checking first
        // turns that into a readable failure.
        ASSERT_TRUE(form->OkButton()->isEnabled());
        form->OkButton()->click();
    };
}

// The entries of the single-choice dialog, then Choose(iIndex).
TModalAnswers::TAnswer ChooseFrom(QStringList* oEntries, int iIndex)
{
    // The list is captured as a pointer and appended to, so it must outlive the answer and should
    // be empty when one dialog's entries are compared. A dialog of another type adds nothing here
    // and is reported by Choose.
    return [oEntries, iIndex](QWidget* iDialog) {
        if (auto* form = dynamic_cast<TSelectSingleItemForm*>(iDialog))
            for (int i = 0; i < form->List()->count(); ++i)
                oEntries->append(form->List()->item(i)->text());
        Choose(iIndex)(iDialog);
    };
}

// Meant for message boxes, where no button matters. The cast is unchecked, so use it only where
// the dialog that opens is a QDialog.
void CloseBox(QWidget* iDialog) { static_cast<QDialog*>(iDialog)->reject(); }

// A null list and an empty one both give an empty string, so the tests can compare without telling
// the two apart.
QString LinesOf(IStrings* iStrings)
{
    QStringList lines;
    for (int i = 0; iStrings && i < iStrings->GetCount(); ++i)
        lines << iStrings->GetItem(i);
    return lines.join(u'\n');
}

std::unique_ptr<TDHDRemoteConfigForm> OpenRemoteForm(TStartupInstance& iRun, int iIndex)
{
    std::unique_ptr<TBaseConfigForm> form = OpenConfigForm(iRun, RemoteAt(iRun, iIndex).get());
    auto* dhd = dynamic_cast<TDHDRemoteConfigForm*>(form.get());
    // Ownership moves only when the cast succeeded: release() keeps the two pointers from deleting
    // the same form. With another kind of form dhd is null, the first pointer deletes the form and
    // the caller gets null.
    if (dhd)
        form.release();
    return std::unique_ptr<TDHDRemoteConfigForm>(dhd);
}

void Shoot(QWidget* iWidget, const QString& iName, int iWidth, int iHeight)
{
    // The size is set before anything is drawn, because the grabbed picture is compared with a
    // stored one and the layout depends on it. iName names both the screenshot and its reference.
    iWidget->resize(iWidth, iHeight);
    ShowAndShoot(iWidget, iName);
    guitest::ExpectMatchesReference(iWidget->grab().toImage(), iName);
}

// A Toolbox export in its INI shape: device Core1 with two mixers; comments among the lines.
const QByteArray kExport = "; Toolbox extended export\n"
                           "[Logic.Core1]\n; logic IDs\n0x0101=Mic 1 Fader Start\n0x0102=Mic 1 PFL\n"
                           "0x00A3=CD Fader 1 Start\n"
                           "[Audio.Core1]\n0x0034=Mic 1 In\n; audio\n0x0035=CD In\n"
                           "[Channels.Core1.Mixer1]\n0x0012=Mic 1;0x0101;0x0102;0x0034\n"
                           "[Channels.Core1.Mixer2]\n; channels\n0x0005=CD 1;0x00A3;0x00A4;0x0035\n"
                           "0x0007=CD 2;0x00A5;0x00A6;0x0036\n";

QString WriteFile(const QTemporaryDir& iDir, const char* iName, const QByteArray& iContent)
{
    // The file is flushed and closed when the QFile goes out of scope, so the returned path names
    // a complete file. It exists only as long as iDir, whose destructor removes the directory.
    const QString path = iDir.filePath(QString::fromLatin1(iName));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(iContent);
    return path;
}

// ---------------------------------------------------------------------------------------------
// Actions

// Each action gets its own dialog from the factory the start-up filled; the actions' "Configure"
// opens it modally and OK stores what was chosen there.
TEST(DHDActionFormsTest, EachActionGetsItsDialogThroughTheProgramsStartUp)
{
    TStartupInstance run(Options());
    struct TCase {
        const char* ClassID;
        const TClassInfo* Form;
    };
    // The class infos are compared by address, which asks for exactly this dialog class; a cast
    // would also accept a derived one. DHDSetFaderOn and DHDSetAllPFLOff are expected to get the
    // shared base dialogs, the other two their own.
    for (const TCase& c : {TCase {"DHDSetPFL", &TDHDSetPFLActionConfigForm::ClassInfo()},
                           TCase {"DHDSetFaderOn", &TBaseDHDChannelValueActionConfigForm::ClassInfo()},
                           TCase {"DHDSetAllPFLOff", &TBaseDHDActionConfigForm::ClassInfo()},
                           TCase {"DHDSetLogic", &TDHDSetLogicActionConfigForm::ClassInfo()}}) {
        SCOPED_TRACE(c.ClassID);
        Ref<IInterface> action = NewAction(run, c.ClassID);
        ASSERT_TRUE(action);
        Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(run.get(), action.get());
        ASSERT_TRUE(adapter);
        // Embedded creation returns the form without running it, so the loop can look inside each
        // dialog without answering a modal one.
        std::unique_ptr<TBaseConfigForm> form(
            adapter->CreateEmbeddedConfigForm(nullptr, run.get(), nullptr, action.get()));
        EXPECT_EQ(&form->GetClassInfo(), c.Form) << form->GetClassInfo().Name().toStdString();
        // The two DHD remotes by position.
        auto* remote = form->findChild<QComboBox*>(u"cbRemote"_s);
        ASSERT_TRUE(remote);
        // Three remotes are configured, but the TCPClient one between the two DHD remotes must not
        // be offered.
        EXPECT_EQ(remote->count(), 2);
    }

    Ref<IInterface> logic = NewAction(run, "DHDSetLogic");
    // The answer has to be in place before ConfigureObjectInteractive, which does not return until
    // the dialog is closed.
    TModalAnswers answers({[](QWidget* iDialog) {
        auto* form = dynamic_cast<TDHDSetLogicActionConfigForm*>(iDialog);
        ASSERT_TRUE(form);
        form->Address()->setValue(291);
        form->ValueOn()->setChecked(true);
        form->Remote()->setCurrentIndex(1);
        form->OkClick();
    }});
    EXPECT_TRUE(ConfigureObjectInteractive(run.get(), logic.get()));
    EXPECT_TRUE(answers.AllUsed());
    auto* action = dynamic_cast<IDHDSetLogicAction*>(logic.get());
    EXPECT_EQ(action->GetAddress(), 291);
    EXPECT_TRUE(action->GetValue());
    // The stored ID is the position in the two-entry box, not a row of remote.ini, where row 1 is
    // the TCPClient remote.
    EXPECT_EQ(action->GetRemoteID(), 1);
}

// What the channel dialog shows for a stored action and what OK stores for the edits; with
// neither a channel nor a fader the dialog refuses to save (the action would switch address
// 4096), says why and changes nothing.
TEST(DHDActionFormsTest, TheChannelDialogShowsAndStoresAndRefusesNeitherChannelNorFader)
{
    TStartupInstance run(Options());
    // Each row is read from left to right: the values stored in the action, what the two edits
    // then show, what is typed, and whether OK saves. The last two are the channel and fader the
    // action holds afterwards, which for a refused save are the stored ones.
    struct TCase {
        const char* ClassID;
        int Channel, Fader;
        bool Value, AutoMute;
        const char* ShownChannel;
        const char* ShownFader;
        const char* EditChannel;
        const char* EditFader;
        bool EditValue, EditAutoMute;
        bool Saved;
        int SavedChannel, SavedFader;
    };
    // A stored 0 shows as an empty field and an emptied field is stored as 0: in the first row
    // channel 12 is cleared and fader 3 typed, which saves 0 and 3. The third row shows that both
    // may be set together (250 and 96). The last two are refused, and a typed "0" counts as
    // nothing just as an empty field does.
    const TCase cases[] = {
        {"DHDSetPFL", 12, 0, true, false, "12", "", "", "3", false, true, true, 0, 3},
        {"DHDSetPFL", 0, 3, false, true, "", "3", "12", "", true, false, true, 12, 0},
        {"DHDSetFaderOn", 7, 2, true, false, "7", "2", "250", "96", false, false, true, 250, 96},
        {"DHDSetFaderOn", 5, 0, true, false, "5", "", "", "", false, false, false, 5, 0},
        {"DHDSetPFL", 5, 0, false, false, "5", "", "0", "0", true, true, false, 5, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.ClassID) + " " + c.EditChannel + "/" + c.EditFader);
        Ref<IInterface> object = NewAction(run, c.ClassID);
        auto* action = dynamic_cast<IDHDChannelValueAction*>(object.get());
        ASSERT_TRUE(action);
        action->SetFaderChannel(c.Channel);
        action->SetFader(c.Fader);
        action->SetValue(c.Value);
        // Null for DHDSetFaderOn, which has no auto-mute; the checks on that option below depend
        // on this pointer or on the check box.
        auto* pfl = dynamic_cast<IDHDSetPFLAction*>(object.get());
        if (pfl)
            pfl->SetAutoMute(c.AutoMute);
        std::unique_ptr<TBaseConfigForm> base = OpenConfigForm(run, object.get());
        auto* form = dynamic_cast<TBaseDHDChannelValueActionConfigForm*>(base.get());
        ASSERT_TRUE(form);
        QStringList errors;
        // Collects the messages in a list instead of showing them, so a refusal neither blocks the
        // test nor goes uncounted.
        form->SetErrorDisplay([&](const QString& iText) { errors << iText; });
        EXPECT_EQ(form->FaderChannel()->text(), QString::fromLatin1(c.ShownChannel));
        EXPECT_EQ(form->Fader()->text(), QString::fromLatin1(c.ShownFader));
        EXPECT_EQ(form->ValueOn()->isChecked(), c.Value);
        EXPECT_EQ(form->ValueOff()->isChecked(), !c.Value);
        auto* autoMute = form->findChild<QCheckBox*>(u"cbAutoMute"_s);
        // The check box must exist exactly when the action has the option: present for DHDSetPFL,
        // absent for DHDSetFaderOn.
        EXPECT_EQ(autoMute != nullptr, pfl != nullptr);
        if (autoMute)
            EXPECT_EQ(autoMute->isChecked(), c.AutoMute);

        form->FaderChannel()->setText(QString::fromLatin1(c.EditChannel));
        form->Fader()->setText(QString::fromLatin1(c.EditFader));
        (c.EditValue ? form->ValueOn() : form->ValueOff())->setChecked(true);
        if (autoMute)
            autoMute->setChecked(c.EditAutoMute);
        form->OkClick();
        // A refused OK must not leave an OK result behind, or the caller would take the edits as
        // stored.
        EXPECT_EQ(form->Result() == TConfigFormResult::cfrOK, c.Saved);
        EXPECT_EQ(errors.size(), c.Saved ? 0 : 1) << errors.join(u'|').toStdString();
        EXPECT_EQ(action->GetFaderChannel(), c.SavedChannel);
        EXPECT_EQ(action->GetFader(), c.SavedFader);
        // The value and the auto-mute option are valid in the refused rows too, yet they must keep
        // their old state: the dialog checks before it stores anything, so no half of the edits
        // gets through.
        EXPECT_EQ(action->GetValue(), c.Saved ? c.EditValue : c.Value);
        if (pfl)
            EXPECT_EQ(pfl->GetAutoMute(), c.Saved ? c.EditAutoMute : c.AutoMute);
        if (!c.Saved)
            form->CancelClick();
    }

    // A fresh action with fixed values, so that the picture does not depend on the rows above.
    Ref<IInterface> object = NewAction(run, "DHDSetPFL");
    dynamic_cast<IDHDChannelValueAction*>(object.get())->SetFaderChannel(12);
    dynamic_cast<IDHDChannelValueAction*>(object.get())->SetValue(true);
    std::unique_ptr<TBaseConfigForm> form = OpenConfigForm(run, object.get());
    Shoot(form.get(), u"dhd_set_pfl_form"_s, 469, 400);
}

// The address is held to 0..4095: one stored beyond by a script shows and saves as 4095.
TEST(DHDActionFormsTest, TheLogicDialogHoldsTheAddressToTheConsolesLogics)
{
    TStartupInstance run(Options());
    struct TCase {
        int Stored;
        bool Value;
        int Shown;
    };
    // Covers both ends: 5000 is brought down to 4095 and -3 up to 0, while 17 and the limit 4095
    // itself pass unchanged.
    for (const TCase& c :
         {TCase {5000, true, 4095}, TCase {17, false, 17}, TCase {-3, true, 0}, TCase {4095, false, 4095}}) {
        SCOPED_TRACE(c.Stored);
        Ref<IInterface> object = NewAction(run, "DHDSetLogic");
        auto* action = dynamic_cast<IDHDSetLogicAction*>(object.get());
        action->SetAddress(c.Stored);
        action->SetValue(c.Value);
        std::unique_ptr<TBaseConfigForm> base = OpenConfigForm(run, object.get());
        auto* form = dynamic_cast<TDHDSetLogicActionConfigForm*>(base.get());
        ASSERT_TRUE(form);
        EXPECT_EQ(form->Address()->value(), c.Shown);
        EXPECT_EQ(form->ValueOn()->isChecked(), c.Value);
        // Nothing was edited, yet OK writes what the field shows. Opening the dialog on a stored
        // 5000 and confirming it therefore changes the action to 4095.
        form->OkClick();
        EXPECT_EQ(action->GetAddress(), c.Shown);
        EXPECT_EQ(action->GetValue(), c.Value);
    }
    Ref<IInterface> object = NewAction(run, "DHDSetLogic");
    dynamic_cast<IDHDSetLogicAction*>(object.get())->SetAddress(291);
    std::unique_ptr<TBaseConfigForm> form = OpenConfigForm(run, object.get());
    Shoot(form.get(), u"dhd_set_logic_form"_s, 469, 400);
}

// ---------------------------------------------------------------------------------------------
// The logic picker

TEST(DHDSelectLogicFormTest, DescriptionsFilterSelectionAndRange)
{
    TDHDSelectLogicForm form;
    // There is one row for each logic from 0 to 4095, so a row's index is its logic number. The
    // lookups with topLevelItem below rely on that, whatever the filter hides.
    EXPECT_EQ(form.List()->topLevelItemCount(), 4096);
    // Each line is a hexadecimal number, "=" and a text. 0x10FFF loses its upper bits and becomes
    // 0x0FFF, the last row; 0x1000 is 4096, one past it. 0x0000 must not replace the "(None)" of
    // row 0, and lines that cannot be read must do no harm to the others.
    form.SetDescriptions({u"0x00A3=CD Fader 1 Start"_s, u"0x0101=Mic 1 Fader Start"_s, u"0x0102=Mic 1 PFL"_s,
                          u"0x10FFF=Last One"_s,  // the lowest 16 bits: 4095
                          u"0x1000=Beyond"_s, u"0x0000=Zero"_s, u"0xZZ=Unreadable"_s, u"no pair"_s,
                          u"0x0200=Fader 12 Start"_s});
    struct TDescription {
        int Logic;
        const char* Text;
    };
    // The decimal numbers are the hexadecimal ones from above: 0x00A3 is 163, 0x0101 is 257 and
    // 0x0200 is 512. Logic 1 has no line and so an empty text.
    for (const TDescription& d :
         {TDescription {0, "(None)"}, TDescription {163, "CD Fader 1 Start"}, TDescription {257, "Mic 1 Fader Start"},
          TDescription {4095, "Last One"}, TDescription {1, ""}, TDescription {512, "Fader 12 Start"}}) {
        EXPECT_EQ(form.Description(d.Logic), QString::fromLatin1(d.Text)) << d.Logic;
        // The second column is checked beside Description() because the user reads the one and the
        // code the other; they must agree.
        EXPECT_EQ(form.List()->topLevelItem(d.Logic)->text(1), QString::fromLatin1(d.Text)) << d.Logic;
    }

    struct TFilter {
        const char* Text;
        std::vector<int> Shown;  // empty: all 4096
    };
    // The filter is split at blanks, and a row stays when each word occurs somewhere in its number
    // or text, in any order and case. "fader 1" keeps 512 because "12" contains the 1; "start 16"
    // keeps 163 because its number contains 16. "409" finds no text and matches within the
    // numbers, as in 1409 and 4090.
    for (const TFilter& f :
         {TFilter {"fader 1", {163, 257, 512}}, TFilter {"  FADER   start mic ", {257}}, TFilter {"start 16", {163}},
          TFilter {"409", {409, 1409, 2409, 3409, 4090, 4091, 4092, 4093, 4094, 4095}}, TFilter {"", {}},
          TFilter {"nothing like it", {-1}}}) {
        SCOPED_TRACE(f.Text);
        form.SetFilter(QString::fromLatin1(f.Text));
        const std::vector<int> shown = form.VisibleLogics();
        // An empty list already means that all rows show, so a single -1 stands for a filter that
        // leaves none.
        if (f.Shown.empty())
            EXPECT_EQ(shown.size(), 4096u);
        else if (f.Shown == std::vector<int> {-1})
            EXPECT_TRUE(shown.empty());
        else
            EXPECT_EQ(shown, f.Shown);
    }
    // The last filter hid every row; clear it so that the selection checks start from the full
    // list.
    form.SetFilter(QString());

    // Without a selection the value is 0, the number of the "(None)" row as well, so the disabled
    // OK button is what tells the two apart.
    EXPECT_FALSE(form.OkButton()->isEnabled());
    EXPECT_EQ(form.GetValue(), 0);
    form.SetValue(257);
    EXPECT_EQ(form.GetValue(), 257);
    EXPECT_TRUE(form.OkButton()->isEnabled());
    // Selecting a second row directly leaves 257 selected too. OK is then disabled because the
    // choice is ambiguous, while GetValue still reports 257.
    form.List()->topLevelItem(300)->setSelected(true);
    EXPECT_FALSE(form.OkButton()->isEnabled()) << "two rows selected";
    EXPECT_EQ(form.GetValue(), 257);
    // The picker throws on numbers outside 0..4095 rather than clamping them as the address field
    // of the action does, so a caller must pass a valid logic.
    EXPECT_THROW(form.SetValue(4096), std::exception);
    EXPECT_THROW(form.SetValue(-1), std::exception);
    // Two rows are selected at this point; SetValue has to replace the whole selection, not add a
    // third row.
    form.SetValue(163);
    EXPECT_EQ(form.GetValue(), 163);
    EXPECT_EQ(form.List()->selectedItems().size(), 1);
    form.SetFilter(u"fader"_s);
    Shoot(&form, u"dhd_select_logic"_s, 420, 480);
}

// ---------------------------------------------------------------------------------------------
// The remote's dialog

// The remotes page opens the DHD remote's own dialog; it shows the stored settings; Cancel
// changes nothing; OK stores the edits, which a second start-up reads back.
TEST(DHDRemoteFormTest, TheRemotesPageOpensItAndOkStoresWhatASecondStartUpReadsBack)
{
    TStartupInstance run(Options());
    Ref<IDHDRemote> remote = DHDRemoteAt(run, 0);
    ASSERT_TRUE(remote);
    // This is a copy: the changes below reach the remote only with SetConfigData. It is also kept
    // as the state that Cancel must leave untouched.
    TDHDRemoteConfigData data = remote->GetConfigData();
    // Playlist and player both count from 0 here, as the tabs do: [1][2] is the third player of
    // the second playlist.
    data.PlayerConfig[1][2].StartLogic = 12;
    data.PlayerConfig[1][2].Fader = 3;
    data.PlayerConfig[1][2].StateLogic[1] = 21;
    // Cart players count from 1 in the data but from 0 in the grid, so this entry is expected in
    // grid row 1, and an edit in row 3 ends up in entry 4.
    data.CartPlayerConfig[2].StartLogic = 30;
    data.CartPlayerConfig[2].StartLogicType = ltTally;
    data.VTConfig[1].FaderChannel = 9;
    data.GlobalStateConfig[int(gsAutomation1)].Logic = 40;
    // The second index is the logic's value, and the grid shows value 1 first: [7][1] appears in
    // column 1, while an edit in column 2 is stored under [0].
    data.LogicCommands[7][1] = u"PLAYER 1-1 START"_s;
    remote->SetConfigData(data);

    std::unique_ptr<TRemotesConfigPageForm> page = ShowRemotesPage(run);
    ASSERT_TRUE(page);
    // Cancel has to come first: both passes expect the same stored values on opening, which OK
    // would have changed. The second pass thereby also shows that nothing of the cancelled edits
    // was left behind.
    for (const char* button : {"btnCancel", "btnOk"}) {
        SCOPED_TRACE(button);
        // The callback runs while the dialog is open and closes it itself by clicking the button
        // under test. The returned class info tells which dialog the page chose for row 0.
        const TClassInfo* opened = ConfigureRow(page.get(), 0, [&](TBaseConfigForm* iDialog) {
            auto* form = dynamic_cast<TDHDRemoteConfigForm*>(iDialog);
            ASSERT_TRUE(form);
            EXPECT_EQ(form->windowTitle(), u"Configure DHD Remote Control"_s);
            EXPECT_TRUE(form->SerialPortRadio()->isChecked());
            EXPECT_EQ(form->SerialPortBox()->currentText(), u"COM5"_s);
            // In serial mode the host name is disabled but still shown, so switching to TCP does
            // not lose it.
            EXPECT_FALSE(form->HostnameEdit()->isEnabled());
            EXPECT_EQ(form->HostnameEdit()->text(), u"console.example"_s);
            // The configuration names no TCP port for this remote, so 2008 is the default.
            EXPECT_EQ(form->TCPPortEdit()->text(), u"2008"_s);
            // The player tabs of the second playlist, its third player.
            form->PlaylistTabs()->setCurrentIndex(1);
            // The playlist tab must be chosen first, because the player tabs follow it: a third
            // player exists only in the second playlist.
            form->PlayerTabs()->setCurrentIndex(2);
            EXPECT_EQ(form->PlayerStartLogic()->text(), u"12"_s);
            EXPECT_EQ(form->PlayerFader()->text(), u"3"_s);
            // An unassigned number is 0 in the data and an empty field on the page.
            EXPECT_EQ(form->PlayerFaderChannel()->text(), QString());
            EXPECT_EQ(form->PlayerStateLogics()->item(1, 1)->text(), u"21"_s);
            EXPECT_EQ(form->PlayerStateLogics()->item(0, 0)->text(), u"Idle"_s);
            // The cartwall of 4 x 2 gives eight rows.
            EXPECT_EQ(form->CartPlayers()->rowCount(), 8);
            EXPECT_EQ(form->CartPlayers()->item(1, 1)->text(), u"30"_s);
            EXPECT_EQ(form->CartPlayers()->item(1, 2)->text(), u"Tally"_s);
            EXPECT_EQ(form->LogicCommands()->rowCount(), 4096);
            EXPECT_EQ(form->LogicCommands()->item(7, 1)->text(), u"PLAYER 1-1 START"_s);

            form->TCPRadio()->setChecked(true);
            EXPECT_TRUE(form->HostnameEdit()->isEnabled());
            EXPECT_FALSE(form->SerialPortBox()->isEnabled());
            form->HostnameEdit()->setText(u"desk.example"_s);
            form->TCPPortEdit()->setText(u"2009"_s);
            form->ConsoleTypeBox()->setCurrentIndex(int(ctRM3200D));
            form->LevelNotificationBox()->setCurrentIndex(int(lnFader));
            form->PlayerFaderChannel()->setText(u"14"_s);
            // Text that is no number is accepted by the field and stored as 0, that is, as not
            // assigned; it does not block OK.
            form->PlayerPFLLogic()->setText(u"not a number"_s);
            form->PlayerStateLogics()->item(2, 1)->setText(u"23"_s);
            form->PlayerOptions()->item(int(dpoMotorFaderControl))->setCheckState(Qt::Checked);
            // Another player keeps its own values.
            form->PlayerTabs()->setCurrentIndex(0);
            // Changing the tab puts the edits into the working copy under the player being left,
            // and then loads the new one. If the order were reversed, the 14 typed for the third
            // player would show up here.
            EXPECT_EQ(form->PlayerFaderChannel()->text(), QString());
            form->PlayerStartLogic()->setText(u"99"_s);
            form->CartPlayers()->item(1, 2)->setText(u"Bogus"_s);  // an unknown type keeps the old one
            EXPECT_EQ(form->CartPlayers()->item(1, 2)->text(), u"Tally"_s);
            // The type is read without regard to case, so "tally" is stored as the same type as
            // "Tally".
            form->CartPlayers()->item(3, 2)->setText(u"tally"_s);
            form->CartPlayers()->item(3, 5)->setText(u"5000"_s);  // no logic: not assigned
            EXPECT_EQ(form->CartPlayers()->item(3, 5)->text(), QString());
            // The state logics start at column 3, so column 4 is the second of them and goes to
            // StateLogic[1].
            form->CartPlayers()->item(3, 4)->setText(u"44"_s);
            form->CartwallFaderChannel()->setText(u"6"_s);
            form->CartwallOptions()->item(int(dcoMotorFaderControl))->setCheckState(Qt::Checked);
            form->VTChannelTabs()->setCurrentIndex(1);
            EXPECT_EQ(form->VTFaderChannel()->text(), u"9"_s);
            form->VTFader()->setText(u"2"_s);
            form->GlobalStateTabs()->setCurrentIndex(int(gsAutomation1));
            EXPECT_EQ(form->GlobalStateLogic()->text(), u"40"_s);
            form->GlobalStateOutLogic()->setText(u"41"_s);
            form->GlobalStateOptions()->item(int(gsoConsoleIsMaster))->setCheckState(Qt::Checked);
            // An edit still open in the command grid is stored by OK.
            form->LogicCommands()->setCurrentCell(9, 2);
            // Opens the cell's editor, a combo box that lives inside the grid and is found by its
            // name. Its text is not in the cell yet.
            form->LogicCommands()->editItem(form->LogicCommands()->item(9, 2));
            auto* editor = form->LogicCommands()->findChild<QComboBox*>(u"cbCellEditor"_s);
            ASSERT_TRUE(editor);
            // The text is deliberately not confirmed. The programmatic click that follows does not
            // move the focus either, so the dialog itself must commit the open editor before it
            // collects the grid.
            editor->setEditText(u"AUTOMATION 1 OFF"_s);
            form->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        });
        // Checks that the callback really met a dialog, and the right one: if none had opened, the
        // expectations inside it would not have run at all.
        EXPECT_EQ(opened, &TDHDRemoteConfigForm::ClassInfo());
        if (std::string(button) == "btnCancel") {
            EXPECT_EQ(remote->GetConfigData(), data);
            EXPECT_EQ(remote->GetHostname(), u"console.example"_s);
            EXPECT_EQ(remote->GetCommunicationMode(), cmSerial);
        }
    }
    // Starts from the data before the dialog and adds just the edits. Comparing the whole
    // structure then also catches a value that OK changed without being asked to.
    TDHDRemoteConfigData expected = data;
    expected.PlayerConfig[1][2].FaderChannel = 14;
    expected.PlayerConfig[1][2].PFLLogic = 0;
    expected.PlayerConfig[1][2].StateLogic[2] = 23;
    expected.PlayerConfig[1][2].Options.Include(dpoMotorFaderControl);
    expected.PlayerConfig[1][0].StartLogic = 99;
    expected.CartPlayerConfig[4].StartLogicType = ltTally;
    expected.CartPlayerConfig[4].StateLogic[1] = 44;
    expected.CartwallConfig.FaderChannel = 6;
    expected.CartwallConfig.Options.Include(dcoMotorFaderControl);
    expected.VTConfig[1].Fader = 2;
    expected.GlobalStateConfig[int(gsAutomation1)].OutLogic = 41;
    expected.GlobalStateConfig[int(gsAutomation1)].Options.Include(gsoConsoleIsMaster);
    expected.LogicCommands[9][0] = u"AUTOMATION 1 OFF"_s;
    EXPECT_EQ(remote->GetConfigData(), expected);
    EXPECT_EQ(remote->GetCommunicationMode(), cmTCP);
    EXPECT_EQ(remote->GetHostname(), u"desk.example"_s);
    EXPECT_EQ(remote->GetTCPPort(), 2009);
    EXPECT_EQ(remote->GetConsoleType(), ctRM3200D);
    EXPECT_EQ(remote->GetLevelNotification(), lnFader);

    // The dialog's OK changed only the remote object; the page writes the remotes into the
    // configuration. This must happen before SavedPart reads it for the second start-up.
    page->SaveSettings();
    TStartupInstance again(Options(SavedPart(run, u"remote"_s)));
    Ref<IDHDRemote> read = DHDRemoteAt(again, 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetConfigData(), expected);
    EXPECT_EQ(read->GetHostname(), u"desk.example"_s);
    EXPECT_EQ(read->GetConsoleType(), ctRM3200D);
}

// Toolbox exports written here: one device and two mixers asks for the mixer only; two devices
// ask for the device; a file without "Logic." sections is refused and imports nothing; one
// without fader channels keeps the logic and audio maps and clears the channels; a cancelled
// mixer keeps what came before. The maps reach the remote on OK and a second start-up.
TEST(DHDRemoteFormTest, AToolboxExportIsImportedIntoTheMaps)
{
    // Declared before the files and the dialog, because the directory is deleted together with
    // this object.
    QTemporaryDir dir;
    const QString twoMixers = WriteFile(dir, "core.dpx", kExport);
    const QString twoDevices = WriteFile(dir, "two.xp5",
                                         "[Logic.Core1]\n0x0001=One\n[Logic.Core2]\n0x0002=Two\n"
                                         "[Audio.Core2]\n0x0010=Two In\n"
                                         "[Channels.Core2.Main]\n0x0003=Main;0x0002;0x0004;0x0010\n");
    const QString audioOnly = WriteFile(dir, "audio.dpx", "[Audio.Core1]\n0x0034=Mic 1 In\n");
    const QString noChannels = WriteFile(dir, "plain.dpx", "[Logic.Core9]\n0x0009=Nine\n");

    TStartupInstance run(Options());
    std::unique_ptr<TDHDRemoteConfigForm> form = OpenRemoteForm(run, 0);
    ASSERT_TRUE(form);
    // A line no import produces, so the cases can tell channels that were kept from channels that
    // were replaced or cleared.
    form->FaderChannelsMemo()->setPlainText(u"0x0001=Before;0x1;0x2;0x3"_s);
    struct TCase {
        const char* Name;
        QString File;
        // A further value, -2, stands for a message box instead of a choice; it is simply closed.
        std::vector<int> Answers;  // per single-choice dialog; -1 cancels
        QStringList Asked;  // the dialogs' titles and message texts
        QStringList Entries;  // of the single-choice dialogs
        bool Imported;
        const char* Logic;
        const char* Audio;
        const char* Channels;
    };
    const QString invalid = u"This does not appear to be a valid *.dpx file."_s;
    const QString noMixer = u"No Fader Channel information found in *.dpx file. Please make sure you use the "
                            "\"extended\" export format in Toolbox."_s;
    // The cases run one after the other on the same dialog, so their order matters. The first two
    // still find the "Before" line, the third replaces it, the fourth clears the channels, and the
    // last fills them again with Mixer2, which is what OK and the second start-up are checked
    // against. In "two devices" answer 1 takes Core2, whose single mixer is used without a
    // question.
    const TCase cases[] = {
        {"audio only", audioOnly, {-2}, {invalid}, {}, false, "", "", "0x0001=Before;0x1;0x2;0x3"},
        {"mixer cancelled",
         twoMixers,
         {-1},
         {u"Select Mixer"_s},
         {u"Mixer1"_s, u"Mixer2"_s},
         true,
         "0x0101=Mic 1 Fader Start\n0x0102=Mic 1 PFL\n0x00A3=CD Fader 1 Start",
         "0x0034=Mic 1 In\n0x0035=CD In",
         "0x0001=Before;0x1;0x2;0x3"},
        {"two devices",
         twoDevices,
         {1},
         {u"Select Device"_s},
         {u"Core1"_s, u"Core2"_s},
         true,
         "0x0002=Two",
         "0x0010=Two In",
         "0x0003=Main;0x0002;0x0004;0x0010"},
        {"no channels", noChannels, {-2}, {noMixer}, {}, true, "0x0009=Nine", "", ""},
        {"two mixers",
         twoMixers,
         {1},
         {u"Select Mixer"_s},
         {u"Mixer1"_s, u"Mixer2"_s},
         true,
         "0x0101=Mic 1 Fader Start\n0x0102=Mic 1 PFL\n0x00A3=CD Fader 1 Start",
         "0x0034=Mic 1 In\n0x0035=CD In",
         "0x0005=CD 1;0x00A3;0x00A4;0x0035\n0x0007=CD 2;0x00A5;0x00A6;0x0036"},
    };
    // Hold the texts of the latest successful import. A refused file must leave the memos at
    // these, so they are updated only for cases that import something.
    QString logic, audio;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList entries;
        std::deque<TModalAnswers::TAnswer> steps;
        for (int answer : c.Answers)
            steps.push_back(answer == -2 ? TModalAnswers::TAnswer(&CloseBox) : ChooseFrom(&entries, answer));
        // Has to exist before the import starts, since the import opens its questions modally and
        // waits for them. The object lives for one case only, so answers cannot spill over into
        // the next.
        TModalAnswers answers(std::move(steps));
        EXPECT_EQ(form->ImportToolboxFile(c.File), c.Imported);
        EXPECT_TRUE(answers.AllUsed());
        // Compares the titles and texts in the order they appeared, so an extra question, such as
        // one for the device where there is only one, fails as well.
        EXPECT_EQ(answers.Seen, c.Asked);
        EXPECT_EQ(entries, c.Entries);
        if (c.Imported) {
            logic = QString::fromLatin1(c.Logic);
            audio = QString::fromLatin1(c.Audio);
        }
        EXPECT_EQ(form->LogicIDsMemo()->toPlainText(), logic);
        EXPECT_EQ(form->AudioIDsMemo()->toPlainText(), audio);
        EXPECT_EQ(form->FaderChannelsMemo()->toPlainText(), QString::fromLatin1(c.Channels));
    }
    Ref<IDHDRemote> remote = DHDRemoteAt(run, 0);
    // Five imports have gone through the dialog by now, yet the remote must still have nothing:
    // they changed the working copy alone.
    EXPECT_EQ(LinesOf(remote->GetToolboxLogicIDs().get()), QString()) << "stored before OK";
    form->Pages()->setCurrentWidget(form->findChild<QWidget*>(u"tsToolboxImport"_s));
    Shoot(form.get(), u"dhd_remote_form_toolbox"_s, 640, 560);
    form->OkClick();
    EXPECT_EQ(LinesOf(remote->GetToolboxLogicIDs().get()), logic);
    EXPECT_EQ(LinesOf(remote->GetToolboxAudioIDs().get()), audio);
    const QString channels = u"0x0005=CD 1;0x00A3;0x00A4;0x0035\n0x0007=CD 2;0x00A5;0x00A6;0x0036"_s;
    EXPECT_EQ(LinesOf(remote->GetToolboxFaderChannels().get()), channels);
    // The remote also parses the lines into channels, one for each of the two.
    EXPECT_EQ(remote->GetChannels().size(), 2u);

    // This page is created only to save: it writes the remotes to the configuration, which the
    // dialog's OK does not do.
    auto page = std::make_unique<TRemotesConfigPageForm>(nullptr, true, run.get());
    page->SaveSettings();
    TStartupInstance again(Options(SavedPart(run, u"remote"_s)));
    Ref<IDHDRemote> read = DHDRemoteAt(again, 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(LinesOf(read->GetToolboxLogicIDs().get()), logic);
    EXPECT_EQ(LinesOf(read->GetToolboxFaderChannels().get()), channels);
}

// "Select Fader Channel..." offers the imported channels ("name (number)", the current one
// preselected) and fills the page: a player's and a voice-tracking channel's fixed fader is
// cleared so the channel counts. Without channels the dialog offers the import instead.
TEST(DHDRemoteFormTest, TheAutomaticSetupFillsAssignmentsFromTheFaderChannels)
{
    TStartupInstance run(Options());
    std::unique_ptr<TDHDRemoteConfigForm> form = OpenRemoteForm(run, 0);
    ASSERT_TRUE(form);
    {
        // No channels: the question; "No" leaves everything as it was.
        TModalAnswers answers(
            {[](QWidget* iBox) { static_cast<QMessageBox*>(iBox)->button(QMessageBox::No)->click(); }});
        TDHDChannelInfo channel;
        EXPECT_FALSE(form->SelectFaderChannel(0, channel));
        // Must be an ASSERT, because the next line reads the first entry.
        ASSERT_EQ(answers.Seen.size(), 1);
        EXPECT_TRUE(answers.Seen[0].startsWith(u"In order to fill out the values automatically"_s));
    }
    form->FaderChannelsMemo()->setPlainText(QString::fromLatin1(
        "0x0005=CD 1;0x00A3;0x00A4;0x0035\n0x0007=CD 2;0x00A5;0x00A6;0x0036\n0x0012=Mic 1;0x0101;0x0102;0x0034"));

    form->PlaylistTabs()->setCurrentIndex(0);
    form->PlayerTabs()->setCurrentIndex(1);
    // A fixed fader and a channel are set beforehand: the fader to see it cleared, channel 7 to
    // see its entry preselected.
    form->PlayerFader()->setText(u"4"_s);
    form->PlayerFaderChannel()->setText(u"7"_s);
    QStringList entries;
    int preselected = -1;
    {
        // The preselected row has to be read before an entry is chosen, since choosing moves it;
        // the rest is left to the ordinary answer.
        TModalAnswers answers({[&](QWidget* iDialog) {
            auto* choice = dynamic_cast<TSelectSingleItemForm*>(iDialog);
            ASSERT_TRUE(choice);
            preselected = choice->SelectedIndex();
            ChooseFrom(&entries, 2)(iDialog);
        }});
        // The click returns only after the dialog was answered, so the fields can be checked right
        // away.
        form->PlayerAutoSetupButton()->click();
        EXPECT_EQ(answers.Seen, QStringList {u"Select Fader Channel"_s});
    }
    // The numbers appear in decimal: 0x0012 is shown as 18. Channel 7 stands second, hence the
    // preselected index 1.
    EXPECT_EQ(entries, (QStringList {u"CD 1 (5)"_s, u"CD 2 (7)"_s, u"Mic 1 (18)"_s}));
    EXPECT_EQ(preselected, 1);
    EXPECT_EQ(form->PlayerFaderChannel()->text(), u"18"_s);
    EXPECT_EQ(form->PlayerFader()->text(), QString());
    // A channel line holds the number and name, then the start logic and the PFL logic: 0x0101 is
    // 257 and 0x0102 is 258.
    EXPECT_EQ(form->PlayerStartLogic()->text(), u"257"_s);
    EXPECT_EQ(form->PlayerPFLLogic()->text(), u"258"_s);

    {
        // The first entry is CD 1: channel 5, start logic 0x00A3 or 163, PFL logic 0x00A4 or 164.
        // The cartwall's fixed fader is cleared in the same way as a player's.
        TModalAnswers answers({Choose(0)});
        form->CartwallFader()->setText(u"3"_s);
        form->findChild<QPushButton*>(u"btnCartwallAutoSetup"_s)->click();
    }
    EXPECT_EQ(form->CartwallFaderChannel()->text(), u"5"_s);
    EXPECT_EQ(form->CartwallFader()->text(), QString());
    EXPECT_EQ(form->CartwallStartLogic()->text(), u"163"_s);
    EXPECT_EQ(form->CartwallPFLLogic()->text(), u"164"_s);

    form->VTChannelTabs()->setCurrentIndex(2);
    form->VTFader()->setText(u"8"_s);
    {
        // The second entry is CD 2, channel 7, with the start logic 0x00A5, which is 165.
        TModalAnswers answers({Choose(1)});
        form->findChild<QPushButton*>(u"btnVTAutoSetup"_s)->click();
    }
    EXPECT_EQ(form->VTFaderChannel()->text(), u"7"_s);
    EXPECT_EQ(form->VTFader()->text(), QString());
    EXPECT_EQ(form->VTStartLogic()->text(), u"165"_s);

    // The picker behind a logic field starts at its number and writes the choice back.
    form->LogicIDsMemo()->setPlainText(u"0x00A3=CD Fader 1 Start"_s);
    // Both are taken from inside the picker. The description comes from the memo text set just
    // above, which has not been saved, so the picker must be given the working copy and not the
    // remote's stored list.
    int started = -1;
    QString described;
    {
        TModalAnswers answers({[&](QWidget* iDialog) {
            auto* picker = dynamic_cast<TDHDSelectLogicForm*>(iDialog);
            ASSERT_TRUE(picker);
            started = picker->GetValue();
            described = picker->Description(163);
            picker->SetValue(300);
            picker->OkButton()->click();
        }});
        form->VTChannelTabs()->setCurrentIndex(2);
        form->findChild<QWidget*>(u"lnkVTStartLogic"_s)->findChild<QPushButton*>(u"btnInput"_s)->click();
    }
    EXPECT_EQ(started, 165);
    EXPECT_EQ(described, u"CD Fader 1 Start"_s);
    EXPECT_EQ(form->VTStartLogic()->text(), u"300"_s);

    form->Pages()->setCurrentWidget(form->PlayersPage());
    Shoot(form.get(), u"dhd_remote_form_players"_s, 640, 560);
    form->Pages()->setCurrentWidget(form->findChild<QWidget*>(u"tsCartwall"_s));
    Shoot(form.get(), u"dhd_remote_form_cartwall"_s, 640, 560);
    form->OkClick();
    // Read back from the remote after OK, to show that values filled in by the setup are stored
    // like typed ones. The cleared faders arrive as 0, and the voice-tracking start logic is the
    // 300 from the picker, not the 165 of the channel.
    const TDHDRemoteConfigData data = DHDRemoteAt(run, 0)->GetConfigData();
    const TDHDPlayerConfig& player = data.PlayerConfig[0][1];
    EXPECT_EQ((std::vector<int> {player.FaderChannel, player.Fader, player.StartLogic, player.PFLLogic}),
              (std::vector<int> {18, 0, 257, 258}));
    EXPECT_EQ((std::vector<int> {data.CartwallConfig.FaderChannel, data.CartwallConfig.Fader,
                                 data.CartwallConfig.StartLogic, data.CartwallConfig.PFLLogic}),
              (std::vector<int> {5, 0, 163, 164}));
    EXPECT_EQ((std::vector<int> {data.VTConfig[2].FaderChannel, data.VTConfig[2].Fader, data.VTConfig[2].StartLogic}),
              (std::vector<int> {7, 0, 300}));
}

// "Console is master" can be ticked on the on-air and automation tabs only; a logic cell's picker
// writes into the cell even though the cell's editor closed while the picker was open.
TEST(DHDRemoteFormTest, GlobalStateOptionsAndTheLogicCellPicker)
{
    TStartupInstance run(Options());
    std::unique_ptr<TDHDRemoteConfigForm> form = OpenRemoteForm(run, 0);
    ASSERT_TRUE(form);
    // Visits every global state, with the tab index equal to the enum value. A state added later
    // is expected not to offer the option unless it is named in the condition below.
    for (int state = 0; state < EnumValueCount<TRemoteGlobalState>; ++state) {
        form->GlobalStateTabs()->setCurrentIndex(state);
        const bool master = state == int(gsOnAir) || state == int(gsAutomation1);
        EXPECT_EQ(bool(form->GlobalStateOptions()->item(int(gsoConsoleIsMaster))->flags() & Qt::ItemIsEnabled), master)
            << form->GlobalStateTabs()->tabText(state).toStdString();
        EXPECT_TRUE(form->GlobalStateOptions()->item(int(gsoInvert))->flags() & Qt::ItemIsEnabled);
    }

    form->show();
    form->Pages()->setCurrentWidget(form->findChild<QWidget*>(u"tsCartwall"_s));
    QTableWidget* grid = form->CartPlayers();
    // The first row is cart player 1 and column 3 its first state logic, which is why the result
    // is looked up in CartPlayerConfig[1].StateLogic[0].
    grid->setCurrentCell(0, 3);
    grid->editItem(grid->item(0, 3));
    // The edit with its "..." button exists only while the cell is being edited, so it can be
    // found only after editItem.
    auto* link = grid->findChild<TInputAndButtonEditLink*>(u"lnkLogic"_s);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->Button()->text(), u"..."_s);
    {
        TModalAnswers answers({[](QWidget* iDialog) {
            auto* picker = dynamic_cast<TDHDSelectLogicForm*>(iDialog);
            ASSERT_TRUE(picker);
            picker->SetValue(77);
            picker->OkButton()->click();
        }});
        // Returns when the picker has closed. The link must not be used after this, because the
        // cell editor it belongs to may be gone by then.
        link->Button()->click();
        EXPECT_TRUE(answers.AllUsed());
    }
    form->OkClick();
    EXPECT_EQ(DHDRemoteAt(run, 0)->GetConfigData().CartPlayerConfig[1].StateLogic[0], 77);
}

// A console played by this test on loopback: what the remote sends and receives shows in the
// monitor, a logic message decoded.
TEST(DHDRemoteFormTest, TheMonitorShowsTheRemotesTraffic)
{
    // Listening without a port number lets the system pick a free one, so parallel runs do not
    // collide; the remote is told the number further down.
    QTcpServer console;
    ASSERT_TRUE(console.listen(QHostAddress::LocalHost));
    // The payload is the logic number in two bytes and its value in one: 0x0123 is 291, switched
    // to 1.
    const QByteArray logic = DHDEncodeTCPPacket({0x110E0000, QByteArray::fromHex("012301")});
    // The frame is pinned byte by byte: the payload length 3, a zero, the four bytes of the
    // message ID with the highest first, then the payload filled up with zeros to 16 bytes in all.
    ASSERT_EQ(logic.toHex(' '), QByteArray("03 00 11 0e 00 00 01 23 01 00 00 00 00 00 00 00"));
    // The console speaks as soon as the remote connects. Both packets go out in one write, so the
    // remote has to separate them itself; the second carries one byte, too short for a logic
    // message, and must show as "(?)".
    QObject::connect(&console, &QTcpServer::newConnection, [&] {
        QTcpSocket* peer = console.nextPendingConnection();
        peer->write(logic + DHDEncodeTCPPacket({0x110E0000, QByteArray::fromHex("01")}));
    });

    TStartupInstance run(Options());
    Ref<IDHDRemote> remote = DHDRemoteAt(run, 2);
    ASSERT_TRUE(remote);
    // The port must be set before the remote is activated, as that is when it connects.
    remote->SetTCPPort(console.serverPort());
    // Opened before the remote is activated, so that the monitor is already there for the first
    // packets.
    std::unique_ptr<TDHDRemoteConfigForm> form = OpenRemoteForm(run, 2);
    ASSERT_TRUE(form);
    auto* object = dynamic_cast<IConfigObject*>(remote.get());
    ASSERT_TRUE(object);
    // The configuration has this remote switched off, so it is enabled first and then activated.
    object->SetEnabled(true);
    object->SetActive(true);
    const QString received = u"receive: 110e0000 01 23 01 (SETLOGIC 291 1)"_s;
    const QString short_ = u"receive: 110e0000 01 (?)"_s;
    // The sockets and the monitor need the event loop, so the test keeps it running until the text
    // appears or the wait gives up.
    EXPECT_TRUE(guitest::PumpUntil([&] {
        const QString text = form->Monitor()->toPlainText();
        return text.contains(received) && text.contains(short_);
    })) << form->Monitor()->toPlainText().toStdString();
    remote->SendPacket(0x00410000, QByteArray::fromHex("0a0b"));
    EXPECT_TRUE(guitest::PumpUntil([&] { return form->Monitor()->toPlainText().contains(u"send: 00410000 0A 0B"_s); }))
        << form->Monitor()->toPlainText().toStdString();
    // Ends the connection before the lines are counted. The packets sent below still reach the
    // monitor, although the remote is no longer active.
    object->SetActive(false);
    // Each line begins with the time and ": ".
    for (const QString& line : form->Monitor()->toPlainText().split(u'\n'))
        EXPECT_TRUE(line.contains(u": send: "_s) || line.contains(u": receive: "_s)) << line.toStdString();
    // The last 50 lines stay.
    for (int i = 0; i < 60; ++i)
        remote->SendPacket(0x00410000, QByteArray(1, char(i)));
    // The loop sends the bytes 0 to 59, and 59 is 3B. Waiting for the last one makes sure that all
    // 60 have arrived before the lines are counted.
    EXPECT_TRUE(guitest::PumpUntil([&] { return form->Monitor()->toPlainText().endsWith(u"send: 00410000 3B"_s); }));
    const QStringList lines = form->Monitor()->toPlainText().split(u'\n');
    EXPECT_EQ(lines.size(), 50);
    // Of the 60 lines the first ten were dropped, so the oldest one left carries the byte 10,
    // which is 0A.
    EXPECT_TRUE(lines.first().endsWith(u"send: 00410000 0A"_s)) << lines.first().toStdString();
    form->Pages()->setCurrentWidget(form->findChild<QWidget*>(u"tsMonitor"_s));
    // Only shot and not compared with a reference, because the lines begin with the time and
    // differ from run to run.
    ShowAndShoot(form.get(), u"dhd_remote_form_monitor"_s);
    form->CancelClick();
}

}  // namespace
