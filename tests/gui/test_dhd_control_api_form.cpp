// The DHD Control API remote's dialog, offscreen on a remote the program's start-up made from
// remote.ini: the remotes page's "Configure" opens it, it shows the remote's settings, OK hands
// back what was edited and a second start-up reads it back. The console's core data comes from a
// console of the tests' own (tests/remote/test_dhd_control_api_console.py, never a real console's
// software) over HTTP: "Retrieve" counts the faders of each virtual mixer (a mixer outside the
// four is ignored), "Select Fader Channel..." offers the mixers' sources, the logic picker their
// names; the core data is fetched once and again after the address changes; a refused request
// is shown and changes nothing. Screenshots are compared with tests/gui/reference.
#include "../app/startup_instance.h"
#include "../remote/test_dhd_control_api_console.h"
#include "gui_reference.h"
#include "gui_shots.h"
#include "remote_forms_support.h"

#include "gui/dhdforms/dhd_action_forms.h"
#include "gui/dhdforms/dhd_control_api_remote_form.h"
#include "gui/dialogs/select_single_item.h"
#include "remote/dhd/dhd_control_api_remote.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <deque>
#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;
using namespace startuptest;
using namespace remoteformstest;
using controlapitest::TControlAPIConsole;

namespace {

// Two playlists of two and three players, the cartwall of 4 x 2 players.
constexpr const char* kStationIni = "[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n"
                                    "[Playlist1]\nPlayerCount=3\nPrebufferCount=0\n"
                                    "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n";
// The space and the non-ASCII letter make the token a test of encoding: it has to come through
// remote.ini as UTF-8, and in the query of a request as %20 and %C3%B6.
const QString kToken = u"s3cret t\u00f6ken"_s;

// The core data: the first mixer has faders 0, 1 and 5 (and a member that is no number), the
// second 0, 2 and 96 (one beyond a mixer's 96 faders); mixers 4, -1 and "x" are none of the four.
const QString kCore =
    uR"({"audio":{"mixers":{)"
    uR"("0":{"faders":{"0":{},"1":{},"5":{},"abc":{}},"sourcelist":[{"_sourceid":12,"_defaultlabel":"Mic 2"},)"
    uR"({"_sourceid":3,"_defaultlabel":"Mic 1"},{"_sourceid":300,"_defaultlabel":"Out of range"},{"_sourceid":0,"_defaultlabel":"None"}]},)"
    uR"("1":{"faders":{"0":{},"2":{},"96":{}},"sourcelist":[{"_sourceid":5,"_defaultlabel":"CD"}]},)"
    uR"("4":{"faders":{"0":{},"7":{}},"sourcelist":[{"_sourceid":9,"_defaultlabel":"Fifth mixer"}]},)"
    uR"("-1":{"faders":{"3":{}}},"x":{"faders":{"1":{}}}}},)"
    uR"("control":{"logics":{"12":{"_name":"On Air Lamp"},"4095":{"_name":"Last"},"ab":{"_name":"bad"},"13":{}}}})"_s;

// Start-up options with the station above and iRemotes as the whole of remote.ini. A second
// start-up given the saved remotes has the same playlists and cartwall, so the player indexes mean
// the same in both.
TStartupOptions Options(const QByteArray& iRemotes)
{
    TStartupOptions options = OfflineStartup(kStationIni);
    options.ConfigFiles[u"remote.ini"_s] = iRemotes;
    return options;
}

// The one remote the tests work on, at position 0 and left disabled throughout. A test that
// fetches nothing can pass any port.
QByteArray RemoteSection(int iPort)
{
    return "[Remote0]\nType=DHDControlAPI\nEnabled=off\nURL=http://127.0.0.1:" + QByteArray::number(iPort)
        + "/\nToken=" + kToken.toUtf8() + "\n";
}

// The remote at position 0 by its own interface. Callers assert on the result where the remote's
// class is itself in question.
Ref<IDHDControlAPIRemote> RemoteOf(TStartupInstance& iRun)
{
    return QueryRef<IDHDControlAPIRemote>(RemoteAt(iRun, 0).get());
}

// The dialog without the remotes page, for tests that press its buttons directly. The caller owns
// it; null when the factory picks no dialog or one of another class.
std::unique_ptr<TDHDControlAPIRemoteConfigForm> OpenForm(TStartupInstance& iRun)
{
    std::unique_ptr<TBaseConfigForm> form = OpenConfigForm(iRun, RemoteAt(iRun, 0).get());
    auto* api = dynamic_cast<TDHDControlAPIRemoteConfigForm*>(form.get());
    // Ownership moves only after the cast succeeded. With a dialog of another class, form keeps it
    // and deletes it, and the caller gets null.
    if (api)
        form.release();
    return std::unique_ptr<TDHDControlAPIRemoteConfigForm>(api);
}

// An answer for TModalAnswers: closing the message box ends its event loop, so the click that
// brought it up returns to the test.
void CloseBox(QWidget* iDialog) { iDialog->close(); }

// The texts of the count column, row 0 being mixer 1. A mixer with no faders reads as an empty
// text, not "0".
QStringList FaderCounts(TDHDControlAPIRemoteConfigForm& iForm)
{
    QStringList counts;
    for (int row = 0; row < iForm.FaderCounts()->rowCount(); ++row)
        counts << iForm.FaderCounts()->item(row, 1)->text();
    return counts;
}

// The size is set before the picture is taken, because the comparison with the reference depends
// on it. ShowAndShoot also lets pending events run, so the layout is settled when grab() is
// called.
void Shoot(QWidget* iWidget, const QString& iName)
{
    iWidget->resize(640, 560);
    ShowAndShoot(iWidget, iName);
    guitest::ExpectMatchesReference(iWidget->grab().toImage(), iName);
}

// CoreDataURL is checked alone, with no console. The scheme becomes http or https, with http
// assumed when there is none; port, path, user and fragment stay, and a trailing slash is not
// doubled. The token is encoded completely: a bare "+" or "&" would be read as a space or as the
// start of another parameter. An empty token still gives "token=".
TEST(DHDControlAPIFormTest, TheCoreDataAddressTakesTheConsoleAddressAndTheEncodedToken)
{
    const struct {
        const char* URL;
        QString Token;
        const char* Expected;
    } rows[] = {
        {"ws://console/x", u"a b"_s, "http://console/x/api/rest?token=a%20b"},
        {"wss://console:4443/", u"t"_s, "https://console:4443/api/rest?token=t"},
        {"console", u"\u00e4+&=/"_s, "http://console/api/rest?token=%C3%A4%2B%26%3D%2F"},
        {"http://u:p@console/base#f", QString(), "http://u:p@console/base/api/rest?token=#f"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TDHDControlAPIRemoteConfigForm::CoreDataURL(QString::fromLatin1(row.URL), row.Token),
                  QString::fromLatin1(row.Expected))
            << row.URL;
}

// Runs the same edits twice through the remotes page, ended by Cancel and then by OK. Cancel must
// leave the configuration equal to what was set, which also lets the second run expect the same
// initial values. After OK the result is compared as a whole, first in the remote and then in a
// second instance started from the saved file.
TEST(DHDControlAPIFormTest, TheRemotesPageOpensItAndOkStoresWhatASecondStartUpReadsBack)
{
    TStartupInstance run(Options(RemoteSection(1)));
    Ref<IDHDControlAPIRemote> remote = RemoteOf(run);
    ASSERT_TRUE(remote) << "the program's module makes the remote of class DHDControlAPI";
    // Starting from the remote's own data keeps the address and token that came from remote.ini;
    // the dialog is expected to show both.
    TDHDControlAPIRemoteConfigData data = remote->GetConfigData();
    data.FaderCount = {4, 0, 0, 0};
    // Indexes count from 0: this is the third player of the second playlist, which the test
    // reaches through playlist tab 1 and player tab 2.
    data.PlayerConfig[1][2].Mixer = 2;
    data.PlayerConfig[1][2].Fader = 3;
    data.PlayerConfig[1][2].StateLogic[1] = 21;
    data.CartwallConfig.Mixer = 1;
    data.CartwallConfig.ButtonList = 7;
    // The index here is one more than the row in the dialog's table: entry 2 is looked for in row
    // 1 below.
    data.CartPlayerConfig[2].StartLogic = 30;
    data.CartPlayerConfig[2].StartLogicType = ltTally;
    data.VTConfig[1].Mixer = 3;
    data.VTConfig[1].FaderChannel = 9;
    data.GlobalStateConfig[int(SendalonTypes::gsAutomation1)].Logic = 40;
    // The second index is not the table's column: index 1 is shown in column 1, while index 0 is
    // column 2, as the edit of logic 9 below shows.
    data.LogicCommands[7][1] = u"PLAYER 1-1 START"_s;
    remote->SetConfigData(data);

    std::unique_ptr<TRemotesConfigPageForm> page = ShowRemotesPage(run);
    ASSERT_TRUE(page);
    for (const char* button : {"btnCancel", "btnOk"}) {
        SCOPED_TRACE(button);
        // ConfigureRow returns only after the dialog has closed. The lambda runs inside the
        // dialog's modal loop, so it has to end by pressing one of the buttons.
        const TClassInfo* opened = ConfigureRow(page.get(), 0, [&](TBaseConfigForm* iDialog) {
            auto* form = dynamic_cast<TDHDControlAPIRemoteConfigForm*>(iDialog);
            ASSERT_TRUE(form);
            EXPECT_EQ(form->windowTitle(), u"Configure DHD Remote Control"_s);
            EXPECT_EQ(form->URLEdit()->text(), u"http://127.0.0.1:1/"_s);
            EXPECT_EQ(form->TokenEdit()->text(), kToken);
            // Counts of 0 are shown as empty cells; column 0 carries the mixer's number, counted
            // from 1.
            EXPECT_EQ(FaderCounts(*form), (QStringList{u"4"_s, QString(), QString(), QString()}));
            EXPECT_EQ(form->FaderCounts()->item(3, 0)->text(), u"4"_s);
            form->PlaylistTabs()->setCurrentIndex(1);
            form->PlayerTabs()->setCurrentIndex(2);
            EXPECT_EQ(form->PlayerMixer()->text(), u"2"_s);
            EXPECT_EQ(form->PlayerFader()->text(), u"3"_s);
            EXPECT_EQ(form->PlayerFaderChannel()->text(), QString());
            EXPECT_EQ(form->PlayerStateLogics()->item(1, 1)->text(), u"21"_s);
            // One row per cartwall player: 4 x 2 from the station's configuration.
            EXPECT_EQ(form->CartPlayers()->rowCount(), 8);
            EXPECT_EQ(form->CartPlayers()->item(1, 2)->text(), u"Tally"_s);
            EXPECT_EQ(form->CartwallButtonList()->text(), u"7"_s);
            EXPECT_EQ(form->LogicCommands()->rowCount(), 4096);
            EXPECT_EQ(form->LogicCommands()->item(7, 1)->text(), u"PLAYER 1-1 START"_s);
            // Taken before the edits, so the picture shows the values set above.
            if (std::string(button) == "btnOk")
                Shoot(form, u"dhd_control_api_form_general"_s);

            form->URLEdit()->setText(u"wss://desk.example/"_s);
            form->TokenEdit()->setText(u"new token"_s);
            form->FaderCounts()->item(1, 1)->setText(u"12"_s);
            form->FaderCounts()->item(2, 1)->setText(u"200"_s);  // beyond 96 faders: none
            // The cell is emptied as soon as the text is set, not only on OK.
            EXPECT_EQ(form->FaderCounts()->item(2, 1)->text(), QString());
            form->PlayerFaderChannel()->setText(u"14"_s);
            form->PlayerMixer()->setText(u"9"_s);  // no mixer 9: not assigned
            form->PlayerStateLogics()->item(2, 1)->setText(u"23"_s);
            form->PlayerOptions()->item(int(dpoChannelLabel))->setCheckState(Qt::Checked);
            // The player tabs share one set of edits. After the switch the mixer must be empty, as
            // this player has none; the fader typed next belongs to PlayerConfig[1][0], while the
            // earlier edits must stay with player 2.
            form->PlayerTabs()->setCurrentIndex(0);
            EXPECT_EQ(form->PlayerMixer()->text(), QString());
            form->PlayerFader()->setText(u"5"_s);
            form->CartwallFaderChannel()->setText(u"6"_s);
            form->CartwallButtonList()->setText(u"12"_s);
            // Typed in lower case on purpose of the check: it must be taken as the same type as
            // "Tally".
            form->CartPlayers()->item(3, 2)->setText(u"tally"_s);
            form->CartwallOptions()->item(int(dcoMotorFaderControl))->setCheckState(Qt::Checked);
            form->VTChannelTabs()->setCurrentIndex(1);
            EXPECT_EQ(form->VTMixer()->text(), u"3"_s);
            EXPECT_EQ(form->VTFaderChannel()->text(), u"9"_s);
            form->VTFader()->setText(u"2"_s);
            // Whether the console can be master depends on the state: the option is disabled for
            // gsPFL and enabled for gsAutomation1, so the tab has to be switched back before it is
            // checked.
            form->GlobalStateTabs()->setCurrentIndex(int(SendalonTypes::gsPFL));
            EXPECT_FALSE(form->GlobalStateOptions()->item(int(gsoConsoleIsMaster))->flags() & Qt::ItemIsEnabled);
            form->GlobalStateTabs()->setCurrentIndex(int(SendalonTypes::gsAutomation1));
            EXPECT_EQ(form->GlobalStateLogic()->text(), u"40"_s);
            EXPECT_TRUE(form->GlobalStateOptions()->item(int(gsoConsoleIsMaster))->flags() & Qt::ItemIsEnabled);
            form->GlobalStateOptions()->item(int(gsoConsoleIsMaster))->setCheckState(Qt::Checked);
            form->LogicCommands()->item(9, 2)->setText(u"AUTOMATION 1 OFF"_s);
            if (std::string(button) == "btnOk") {
                // The edits left other tabs in front, so the player edited first is selected again
                // before its picture is taken.
                form->Pages()->setCurrentWidget(form->PlayersPage());
                form->PlaylistTabs()->setCurrentIndex(1);
                form->PlayerTabs()->setCurrentIndex(2);
                Shoot(form, u"dhd_control_api_form_player"_s);
                form->Pages()->setCurrentWidget(form->findChild<QWidget*>(u"tsCartwall"_s));
                Shoot(form, u"dhd_control_api_form_cartwall"_s);
            }
            // Must come last: the click closes the dialog, and the widgets used above are not to
            // be touched after it.
            form->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        });
        EXPECT_EQ(opened, &TDHDControlAPIRemoteConfigForm::ClassInfo());
        // Checked between the two runs, before OK changes the configuration.
        if (std::string(button) == "btnCancel")
            EXPECT_EQ(remote->GetConfigData(), data);
    }
    // Built from the data set at the start, so a field the dialog changed without being asked to
    // fails the comparison too.
    TDHDControlAPIRemoteConfigData expected = data;
    expected.URL = u"wss://desk.example/"_s;
    expected.Token = u"new token"_s;
    expected.FaderCount = {4, 12, 0, 0};
    expected.PlayerConfig[1][2].FaderChannel = 14;
    // The typed mixer 9 does not leave the former 2 in place: it is stored as 0, not assigned.
    expected.PlayerConfig[1][2].Mixer = 0;
    expected.PlayerConfig[1][2].StateLogic[2] = 23;
    expected.PlayerConfig[1][2].Options.Include(dpoChannelLabel);
    expected.PlayerConfig[1][0].Fader = 5;
    expected.CartwallConfig.FaderChannel = 6;
    expected.CartwallConfig.ButtonList = 12;
    expected.CartwallConfig.Options.Include(dcoMotorFaderControl);
    // Row 3 of the table is entry 4.
    expected.CartPlayerConfig[4].StartLogicType = ltTally;
    expected.VTConfig[1].Fader = 2;
    expected.GlobalStateConfig[int(SendalonTypes::gsAutomation1)].Options.Include(gsoConsoleIsMaster);
    // Column 2 of the table is index 0.
    expected.LogicCommands[9][0] = u"AUTOMATION 1 OFF"_s;
    EXPECT_EQ(remote->GetConfigData(), expected);

    // The page saves first; SavedPart then flushes the configuration and reads the file that
    // becomes the second instance's remote.ini.
    page->SaveSettings();
    TStartupInstance again(Options(SavedPart(run, u"remote"_s)));
    Ref<IDHDControlAPIRemote> read = RemoteOf(again);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetConfigData(), expected);
}

// "Retrieve" counts the highest fader of each mixer. Before, a mixer of the core data beyond the
// four the settings hold was written past the end of the counts.
TEST(DHDControlAPIFormTest, RetrieveCountsTheFadersOfTheFourMixersAndFetchesOncePerAddress)
{
    TControlAPIConsole console({u"--token"_s, kToken, u"--core"_s, kCore});
    // Stops here when the console did not come up, instead of failing later on a request nobody
    // answers.
    ASSERT_GT(console.Port(), 0);
    TStartupInstance run(Options(RemoteSection(console.Port())));
    std::unique_ptr<TDHDControlAPIRemoteConfigForm> form = OpenForm(run);
    ASSERT_TRUE(form);
    form->show();

    form->RetrieveButton()->click();
    EXPECT_EQ(console.WaitForLine(u"HTTP"_s), u"HTTP /api/rest?token=s3cret%20t%C3%B6ken"_s);
    // The count is the highest fader number plus one, not the number of faders: 0, 1 and 5 give 6.
    // In the second mixer 96 is out of range, so 2 is the highest and gives 3. Mixers the core
    // data does not have are left empty.
    EXPECT_EQ(FaderCounts(*form), (QStringList{u"6"_s, u"3"_s, QString(), QString()}));

    // Fetched once per address: typed counts are replaced from the same core data.
    form->FaderCounts()->item(2, 1)->setText(u"9"_s);
    form->RetrieveButton()->click();
    EXPECT_EQ(FaderCounts(*form), (QStringList{u"6"_s, u"3"_s, QString(), QString()}));
    // WaitForLine has taken the first request's line, so a line found now would be a second fetch.
    EXPECT_EQ(console.Lines(300).filter(u"HTTP"_s), QStringList{});

    // A refused request is shown and leaves the counts as they were.
    form->FaderCounts()->item(2, 1)->setText(u"9"_s);
    form->TokenEdit()->setText(u"wrong"_s);
    // This text differs from the address in remote.ini, so the core data is fetched anew; the ws
    // scheme becomes http and reaches the same console.
    form->URLEdit()->setText(u"ws://127.0.0.1:%1"_s.arg(console.Port()));
    {
        // Set up before the click, because the click does not return while the message box is
        // open. The block ends the answering with it.
        TModalAnswers answers({&CloseBox});
        form->RetrieveButton()->click();
        EXPECT_TRUE(answers.AllUsed());
        ASSERT_EQ(answers.Seen.size(), 1);
        EXPECT_TRUE(answers.Seen[0].contains(u"401"_s)) << answers.Seen[0].toStdString();
    }
    EXPECT_EQ(console.WaitForLine(u"HTTP"_s), u"HTTP /api/rest?token=wrong"_s);
    EXPECT_EQ(FaderCounts(*form), (QStringList{u"6"_s, u"3"_s, u"9"_s, QString()}));

    // The address changed: fetched again, with the token now typed.
    form->TokenEdit()->setText(kToken);
    form->URLEdit()->setText(u"ws://127.0.0.1:%1/"_s.arg(console.Port()));
    form->RetrieveButton()->click();
    EXPECT_EQ(console.WaitForLine(u"HTTP"_s), u"HTTP /api/rest?token=s3cret%20t%C3%B6ken"_s);
    EXPECT_EQ(FaderCounts(*form), (QStringList{u"6"_s, u"3"_s, QString(), QString()}));
    // Only the counts and the address changed: nothing beside the counts was written.
    TDHDControlAPIRemoteConfigData expected = RemoteOf(run)->GetConfigData();
    // The expected data was read before OK, so it still holds the old counts and address; the
    // token was typed back to its former value and needs no change.
    expected.FaderCount = {6, 3, 0, 0};
    expected.URL = u"ws://127.0.0.1:%1/"_s.arg(console.Port());
    form->OkClick();
    EXPECT_EQ(RemoteOf(run)->GetConfigData(), expected);
}

// Goes through the three channel pickers and then the logic picker on one dialog, so that all of
// them draw on the same core data. The request is looked for only at the end, where there must be
// exactly one.
TEST(DHDControlAPIFormTest, ThePickersOfferTheConsolesSourcesAndLogics)
{
    TControlAPIConsole console({u"--token"_s, kToken, u"--core"_s, kCore});
    ASSERT_GT(console.Port(), 0);
    TStartupInstance run(Options(RemoteSection(console.Port())));
    std::unique_ptr<TDHDControlAPIRemoteConfigForm> form = OpenForm(run);
    ASSERT_TRUE(form);
    form->show();
    // Sorted by channel within a mixer, although the core data lists 12 before 3. Mixer keys count
    // from 0 and are shown from 1. Sources 0 and 300 and the fifth mixer are not offered.
    const QStringList sources{u"Mixer 1, Channel 3: Mic 1"_s, u"Mixer 1, Channel 12: Mic 2"_s, u"Mixer 2, Channel 5: CD"_s};

    // Each page's button, preselecting what its edits hold; the choice fills the mixer and the
    // channel and leaves the fixed fader alone.
    const struct {
        const char* What;
        QPushButton* Button;
        QLineEdit* Mixer;
        QLineEdit* Channel;
        QLineEdit* Fader;
        QString Before[2];
        // Index in the list of sources: mixer 1 with channel 12 is entry 1. Mixer 2 with channel 7
        // matches no source, so nothing is selected (-1).
        int Preselected;
        // The row to take, or -1 to cancel the picker, after which both edits must read as before.
        int Choose;
        QString After[2];
    } rows[] = {
        {"player", form->PlayerSelectChannel(), form->PlayerMixer(), form->PlayerFaderChannel(), form->PlayerFader(),
         {u"1"_s, u"12"_s}, 1, 2, {u"2"_s, u"5"_s}},
        {"cartwall", form->CartwallSelectChannel(), form->CartwallMixer(), form->CartwallFaderChannel(),
         form->CartwallFader(), {u"2"_s, u"7"_s}, -1, 0, {u"1"_s, u"3"_s}},
        {"voice tracking", form->VTSelectChannel(), form->VTMixer(), form->VTFaderChannel(), form->VTFader(),
         {u"1"_s, u"3"_s}, 0, -1, {u"1"_s, u"3"_s}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.What);
        row.Mixer->setText(row.Before[0]);
        row.Channel->setText(row.Before[1]);
        row.Fader->setText(u"4"_s);
        QStringList offered;
        // A value no row expects, so a picker that never opened cannot pass for one without a
        // selection.
        int preselected = -2;
        // Runs while the click below is waiting in the picker's event loop; what the picker held
        // is copied out, to be compared after it has closed.
        TModalAnswers answers({[&](QWidget* iDialog) {
            auto* picker = dynamic_cast<TSelectSingleItemForm*>(iDialog);
            ASSERT_TRUE(picker);
            for (int i = 0; i < picker->List()->count(); ++i)
                offered << picker->List()->item(i)->text();
            preselected = picker->SelectedIndex();
            if (row.Choose < 0) {
                picker->reject();
                return;
            }
            picker->List()->setCurrentRow(row.Choose);
            picker->OkButton()->click();
        }});
        row.Button->click();
        EXPECT_TRUE(answers.AllUsed());
        EXPECT_EQ(answers.Seen, QStringList{u"Select Fader Channel"_s});
        EXPECT_EQ(offered, sources);
        EXPECT_EQ(preselected, row.Preselected);
        EXPECT_EQ(row.Mixer->text(), row.After[0]);
        EXPECT_EQ(row.Channel->text(), row.After[1]);
        EXPECT_EQ(row.Fader->text(), u"4"_s);
    }

    // The logic picker names the console's logics.
    form->Pages()->setCurrentWidget(form->findChild<QWidget*>(u"tsLogic"_s));
    form->GlobalStateLogic()->setText(u"12"_s);
    QString named12;
    QString named13;
    {
        TModalAnswers answers({[&](QWidget* iDialog) {
            auto* picker = dynamic_cast<TDHDSelectLogicForm*>(iDialog);
            ASSERT_TRUE(picker);
            named12 = picker->Description(12);
            named13 = picker->Description(13);
            EXPECT_EQ(picker->GetValue(), 12);
            // The last of the 4096 logics, to show that the upper end of the range can be chosen.
            picker->SetValue(4095);
            picker->OkButton()->click();
        }});
        form->GlobalStateLogicButton()->click();
        EXPECT_TRUE(answers.AllUsed());
    }
    EXPECT_EQ(named12, u"On Air Lamp"_s);
    // Logic 13 is in the core data but has no name, so its description is empty.
    EXPECT_EQ(named13, QString());
    EXPECT_EQ(form->GlobalStateLogic()->text(), u"4095"_s);
    // One fetch served all of them.
    EXPECT_EQ(console.WaitForLine(u"HTTP"_s), u"HTTP /api/rest?token=s3cret%20t%C3%B6ken"_s);
    // The line before took the single request of the four pickers; nothing may be left.
    EXPECT_EQ(console.Lines(300).filter(u"HTTP"_s), QStringList{});
}

}  // namespace
