// The RM2200D remote's dialog, offscreen on a remote the program's start-up made from remote.ini:
// the factory picks it for the remote; it shows the stored settings (an unassigned source or
// fader as an empty edit), edits a copy that Cancel drops and OK hands back whole; and its
// monitor shows the packets the remote sends and receives. Screenshots go to
// SENDALON_SCREENSHOT_DIR when it is set.
#include "../classes/test_instance.h"  // WaitUntil
#include "remote_forms_support.h"

#include "gui/dhdforms/rm2200d_remote_form.h"

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;
using namespace remoteformstest;
using namespace DHDTypes;

namespace {

// One playlist of two players, a cartwall of 2 x 2 cart players; the remote switched off.
TStartupOptions Options()
{
    TStartupOptions options = OfflineStartup("[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n"
                                             "[Cartwall]\nPlayerCountX=2\nPlayerCountY=2\n");
    options.ConfigFiles[u"remote.ini"_s]
        = "[Remote0]\nType=RM2200D\nEnabled=off\nHost=console.studio\nPort=2201\n"
          "Player_0_1_AudioID=42\nPlayer_0_1_Fader=3\nPlayer_0_1_PFL=off\nCartwallFader=5\n"
          "VT_PlayerB_AudioID=7\nCartPlayer_2_StartButton=9\nCartPlayer_2_StartButtonType=Tally\n"
          "ButtonOn1=PLAYER 1-1 START\nButtonOff165=LAST\n";
    return options;
}

std::unique_ptr<TRM2200DRemoteConfigForm> Open(TStartupInstance& iRun)
{
    std::unique_ptr<TBaseConfigForm> form = OpenConfigForm(iRun, RemoteAt(iRun, 0).get());
    if (!form)
        return nullptr;
    EXPECT_EQ(&form->GetClassInfo(), &TRM2200DRemoteConfigForm::ClassInfo())
        << form->GetClassInfo().Name().toStdString();
    return std::unique_ptr<TRM2200DRemoteConfigForm>(dynamic_cast<TRM2200DRemoteConfigForm*>(form.release()));
}

void Edit(QLineEdit* iEdit, const QString& iText)
{
    iEdit->setText(iText);
    emit iEdit->textEdited(iText);
}

QStringList Column(QTreeWidget* iTree, int iColumn)
{
    QStringList texts;
    for (int i = 0; i < iTree->topLevelItemCount(); ++i)
        texts << iTree->topLevelItem(i)->text(iColumn);
    return texts;
}

TEST(RM2200DRemoteForm, ShowsTheSettingsAndStoresTheEditedCopyOnOkOnly)
{
    TStartupInstance run(Options());
    Ref<IRM2200DRemote> remote = QueryRef<IRM2200DRemote>(RemoteAt(run, 0));
    ASSERT_TRUE(remote);
    const TRM2200DRemoteConfigData stored = remote->GetConfigData();

    auto edit = [](TRM2200DRemoteConfigForm& iForm) {
        // Player 1-1: no source, no fader: two empty edits; a source typed in.
        iForm.PlayerTabs()->setCurrentIndex(0);
        EXPECT_EQ(iForm.PlayerAudioID()->text(), QString());
        EXPECT_EQ(iForm.PlayerFader()->text(), QString());
        Edit(iForm.PlayerAudioID(), u"17"_s);
        // Player 1-2 shows its own; its source cleared stores -1 again, its PFL option switched on.
        iForm.PlayerTabs()->setCurrentIndex(1);
        EXPECT_EQ(iForm.PlayerAudioID()->text(), u"42"_s);
        EXPECT_EQ(iForm.PlayerFader()->text(), u"3"_s);
        ASSERT_EQ(iForm.PlayerOptions()->count(), 2);
        EXPECT_EQ(iForm.PlayerOptions()->item(0)->text(), u"Automatic PFL switch"_s);
        EXPECT_EQ(iForm.PlayerOptions()->item(0)->checkState(), Qt::Unchecked);
        EXPECT_EQ(iForm.PlayerOptions()->item(1)->checkState(), Qt::Checked);
        Edit(iForm.PlayerAudioID(), QString());
        iForm.PlayerOptions()->item(0)->setCheckState(Qt::Checked);
        // The cartwall's fader and no source.
        EXPECT_EQ(iForm.CartwallAudioID()->text(), QString());
        EXPECT_EQ(iForm.CartwallFader()->text(), u"5"_s);
        iForm.CartwallAudioID()->setText(u"99"_s);
        // A cart player per cart player of the station.
        EXPECT_EQ(Column(iForm.CartPlayers(), 0), (QStringList {u"1"_s, u"2"_s, u"3"_s, u"4"_s}));
        EXPECT_EQ(Column(iForm.CartPlayers(), 1), (QStringList {{}, u"9"_s, {}, {}}));
        EXPECT_EQ(Column(iForm.CartPlayers(), 2), (QStringList {u"Pulse"_s, u"Tally"_s, u"Pulse"_s, u"Pulse"_s}));
        iForm.CartPlayers()->topLevelItem(0)->setText(1, u"12"_s);
        iForm.CartPlayers()->topLevelItem(0)->setText(2, u"Tally"_s);
        iForm.CartPlayers()->topLevelItem(3)->setText(1, u"x"_s);  // no number: no button
        iForm.CartPlayers()->topLevelItem(3)->setText(2, u"tally"_s);  // no key: the type stays
        EXPECT_EQ(Column(iForm.CartPlayers(), 1), (QStringList {u"12"_s, u"9"_s, {}, {}}));
        EXPECT_EQ(Column(iForm.CartPlayers(), 2), (QStringList {u"Tally"_s, u"Tally"_s, u"Pulse"_s, u"Pulse"_s}));
        // Voice tracking: a tab per channel.
        ASSERT_EQ(iForm.VTChannels()->count(), 3);
        EXPECT_EQ(iForm.VTChannels()->tabText(2), u"Mic"_s);
        iForm.VTChannels()->setCurrentIndex(1);
        EXPECT_EQ(iForm.VTAudioID()->text(), u"7"_s);
        iForm.VTChannels()->setCurrentIndex(2);
        EXPECT_EQ(iForm.VTAudioID()->text(), QString());
        Edit(iForm.VTFader(), u"6"_s);
        // Buttons 1..165; the first row is button 1.
        ASSERT_EQ(iForm.Buttons()->topLevelItemCount(), MAX_RM2200D_BUTTON);
        EXPECT_EQ(iForm.Buttons()->topLevelItem(0)->text(0), u"1"_s);
        EXPECT_EQ(iForm.Buttons()->Text(0, 0), u"PLAYER 1-1 START"_s);
        EXPECT_EQ(iForm.Buttons()->Text(164, 1), u"LAST"_s);
        iForm.Buttons()->topLevelItem(0)->setText(2, u"PLAYER 1-1 STOP"_s);
    };
    TRM2200DRemoteConfigData edited = stored;
    edited.PlayerConfig[0][0].AudioID = 17;
    edited.PlayerConfig[0][1].AudioID = -1;
    edited.PlayerConfig[0][1].Options.Set(rmpoPFL, true);
    edited.CartwallConfig.AudioID = 99;
    edited.CartPlayerConfig[1].StartButton = 12;
    edited.CartPlayerConfig[1].StartLogicType = ltTally;
    edited.VTConfig[vtcMic].Fader = 6;
    edited.ButtonCommands[1][0] = u"PLAYER 1-1 STOP"_s;

    {
        std::unique_ptr<TRM2200DRemoteConfigForm> form = Open(run);
        ASSERT_TRUE(form) << "the factory has no dialog for the RM2200D remote";
        EXPECT_EQ(form->windowTitle(), u"Configure DHD RM2200D Remote Control"_s);
        EXPECT_EQ(form->Host()->text(), u"console.studio"_s);
        EXPECT_EQ(form->Port()->text(), u"2201"_s);
        QStringList pages;
        for (int page = 0; page < form->Pages()->count(); ++page)
            if (form->Pages()->isTabVisible(page)) {
                pages << form->Pages()->tabText(page);
                form->Pages()->setCurrentIndex(page);
                ShowAndShoot(form.get(), u"rm2200d_form_"_s + form->Pages()->widget(page)->objectName());
            }
        // The base puts "Players" behind the kind's own pages.
        EXPECT_EQ(pages, (QStringList {u"Connection"_s, u"Cartwall"_s, u"Voice Tracking"_s, u"Buttons"_s,
                                       u"Monitor"_s, u"Players"_s}));
        edit(*form);
        // The cartwall's edits are read on saving; the rest is in the copy at once.
        TRM2200DRemoteConfigData copy = edited;
        copy.CartwallConfig.AudioID = stored.CartwallConfig.AudioID;
        EXPECT_TRUE(form->ConfigData() == copy);
        form->CancelClick();
        EXPECT_EQ(form->Result(), TConfigFormResult::cfrCancel);
        EXPECT_TRUE(remote->GetConfigData() == stored) << "changed by Cancel";
    }
    std::unique_ptr<TRM2200DRemoteConfigForm> form = Open(run);
    ASSERT_TRUE(form);
    form->show();
    edit(*form);
    form->OkClick();
    EXPECT_EQ(form->Result(), TConfigFormResult::cfrOK);
    EXPECT_TRUE(remote->GetConfigData() == edited) << "not stored by OK";
}

TEST(RM2200DRemoteForm, TheMonitorShowsThePacketsOfTheRemote)
{
    const struct {
        bool Sent;
        const char* Packet;
        const char* Line;
    } rows[] = {
        {false, "47000701", "receive: 47 00 07 01 (Button 7 on)"},
        {false, "47000500", "receive: 47 00 05 00 (Button 5 off)"},
        {false, "CB03002A", "receive: CB 03 00 2A (Audio Source ID 42 assigned to fader 3)"},
        {false, "C90340000000", "receive: C9 03 40 00 00 00"},
        {false, "4700070100", "receive: 47 00 07 01 00"},  // no button report of that length
        {true, "01F5", "send: 01 F5"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TRM2200DRemoteConfigForm::MonitorText(row.Sent, QByteArray::fromHex(row.Packet)),
                  QString::fromLatin1(row.Line));

    TStartupInstance run(Options());
    Ref<IRM2200DRemote> remote = QueryRef<IRM2200DRemote>(RemoteAt(run, 0));
    std::unique_ptr<TRM2200DRemoteConfigForm> form = Open(run);
    ASSERT_TRUE(form);
    form->Pages()->setCurrentWidget(form->Monitor()->parentWidget());
    form->show();
    // What the remote sends reaches the open dialog through its queue.
    remote->SendPacket(QByteArray::fromHex("01F5"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            QApplication::processEvents();
            return form->Monitor()->toPlainText().endsWith(u": send: 01 F5"_s);
        },
        std::chrono::seconds(30)));
    ShowAndShoot(form.get(), u"rm2200d_form_monitor_line"_s);
    // The 51st line pushes out the oldest.
    for (int i = 2; i <= 51; ++i)
        form->AddMonitorLine(u"line %1"_s.arg(i));
    const QStringList lines = form->Monitor()->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), TRM2200DRemoteConfigForm::kMonitorLines);
    EXPECT_TRUE(lines.first().endsWith(u": line 2"_s)) << lines.first().toStdString();
    EXPECT_TRUE(lines.last().endsWith(u": line 51"_s)) << lines.last().toStdString();
}

}  // namespace
