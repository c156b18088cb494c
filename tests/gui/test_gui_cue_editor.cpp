// The cue editor on a real item: a generated WAV on the offline engine, the item dialog with the
// studio's own Cue Editor page, markers edited on the clone, TEST and the PFL commands playing
// through the dialog's PFL playback (what reaches the PFL card is pulled and measured), OK and
// Cancel, the editor's favourites and its errors without a host; a screenshot to look at.
#include "../playout/playout_test_bed.h"
#include "../playout/playout_test_wav.h"
#include "gui_pump.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "audio/silence/silence_playlist_item.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_rec.h"
#include "classes/threads/message_types.h"
#include "gui/dialogs/dialogs.h"
#include "gui/itemprops/cue_data_list.h"
#include "gui/itemprops/cue_data_page.h"
#include "gui/itemprops/cue_editor.h"
#include "playlist/cue/cue_data.h"
#include "playlist/factory/playlist_factory.h"
#include "gui/itemprops/cue_editor_page.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "fileitems/import/file_import.h"
#include "playout/sources/source_control.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QMenu>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>

#include <cmath>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;
using namespace playouttest;

namespace {

void CuePump()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

double Rms(const std::vector<float>& iSamples)
{
    double sum = 0;
    for (float sample : iSamples)
        sum += double(sample) * sample;
    return iSamples.empty() ? 0 : std::sqrt(sum / double(iSamples.size()));
}

class CueEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDialogsNonInteractive(true);
        // The node is the program's (its playout module declares it); the test assigns it.
        fBed.instance()->GetPlaybackRouting()->SetSingleAssignment(u"CueEditor"_s, u"TEST:PFL"_s);
        // Ten seconds of a 440 Hz tone.
        fItem = fBed.Item(ToneWav(10, 440, 0.5), u"Tone"_s);
        fItem->SetArtist(u"Generator"_s);
        fItem->SetDuration(10);
        fItem->SetCuePosition(ptCueIn, 2.0);
        fTokens = RegisterStandardEditPlaylistItemPages();
    }
    void TearDown() override
    {
        for (const QPointer<TEditPlaylistItemForm>& dialog : TEditPlaylistItemForm::OpenDialogs())
            delete dialog.data();
        // A playback still being built on its worker uses the instance.
        EXPECT_TRUE(WaitForPFLSourceBuilds(60000));
        CuePump();
        for (int token : fTokens)
            TEditPlaylistItemPages::Unregister(token);
        SetDialogsNonInteractive(false);
    }
    TEditPlaylistItemForm* Open(TEditPlaylistItemOpenMode iMode = omFirst)
    {
        auto* form = new TEditPlaylistItemForm(nullptr, fBed.instance(), nullptr, fItem.get(), iMode, false, false, false);
        form->show();
        CuePump();
        return form;
    }
    static TCueEditorEditPlaylistItemPageForm* Page(TEditPlaylistItemForm* iForm)
    {
        for (TBaseEditPlaylistItemPageForm* page : iForm->PageForms())
            if (auto* cue = dynamic_cast<TCueEditorEditPlaylistItemPageForm*>(page))
                return cue;
        return nullptr;
    }
    static void Click(TCueMarkerTreeView* iList, TCuePositionType iType, TCueButtonType iButton,
                      Qt::KeyboardModifiers iModifiers = {})
    {
        TCueButton* button = iList->Button(iType, iButton);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, iModifiers, button->rect().center());
        CuePump();
    }
    // What the PFL card plays next, iSeconds of it.
    std::vector<float> PullPFL(double iSeconds) { return fBed.PFL->Render(int(iSeconds * kRate)); }
    void Command(const QString& iText, const std::function<bool()>& iDone)
    {
        fBed.instance()->GetRemoteController()->ExecuteCommand(iText);
        ASSERT_TRUE(guitest::PumpUntil(iDone)) << iText.toStdString();
    }

    TPlayoutBed fBed;
    Ref<TMemoryItem> fItem;
    std::vector<int> fTokens;
};

TEST_F(CueEditorTest, TheCueEditorPageEditsTheCloneAndPlaysItThroughTheDialogsPfl)
{
    TEditPlaylistItemForm* form = Open();
    QPointer<TEditPlaylistItemForm> guard(form);
    TCueEditorEditPlaylistItemPageForm* page = Page(form);
    ASSERT_NE(page, nullptr) << "the studio registers its Cue Editor page";
    const int index = form->Pages()->indexOf(page);
    EXPECT_EQ(form->Pages()->tabText(index), u"Cue Editor"_s);
    EXPECT_TRUE(form->Pages()->isTabVisible(index)) << "a cueable item";
    TBaseCueEditorForm* editor = page->Editor();
    EXPECT_EQ(editor->Item(), form->ClonedItem()) << "the editor works on the clone";
    EXPECT_EQ(editor->SourceControl(), nullptr) << "nothing plays before it is asked";

    // Without favourite markers the editor shows one tab "Markers" with all rows.
    EXPECT_FALSE(editor->PageControl()->isTabVisible(0));
    EXPECT_EQ(editor->PageControl()->tabText(1), u"Markers"_s);
    EXPECT_EQ(editor->PageControl()->currentIndex(), 1);
    TCueMarkerTreeView* markers = editor->AllMarkers();
    for (int t = 0; t < CuePositionCount; ++t)
        EXPECT_FALSE(markers->RowRect(TCuePositionType(t)).isEmpty()) << t;

    // Ctrl steps a whole second; the item keeps its value until OK.
    Click(markers, ptCueIn, btPlus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(form->ClonedItem()->GetCuePosition(ptCueIn), 3.0);
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueIn), 2.0);

    // TEST on a cue-out of 1 s plays from 0 through the playback the dialog makes for the page.
    form->ClonedItem()->SetCuePosition(ptCueOut, 1.0);
    Click(markers, ptCueOut, btTest);
    ISourceControl* playback = form->PFLSourceControl();
    ASSERT_NE(playback, nullptr) << "TEST asked the dialog for its PFL playback";
    EXPECT_EQ(editor->SourceControl(), playback);
    EXPECT_EQ(playback->GetItem().get(), form->ClonedItem());
    EXPECT_EQ(playback->GetState(), scsPlaying);
    EXPECT_NEAR(playback->GetPosition(), 0.0, 0.05);
    const std::vector<float> heard = PullPFL(0.5);
    EXPECT_NEAR(Rms(heard), 0.5 / std::sqrt(2.0), 0.02) << "the tone reaches the PFL card";
    EXPECT_NEAR(playback->GetPosition(), 0.5, 0.05);

    // SET takes the playback position at the press.
    Click(markers, ptFadeIn, btSet);
    EXPECT_NEAR(form->ClonedItem()->GetCuePosition(ptFadeIn), 0.5, 0.05);

    // The pause button of the editor's toolbar, then Space plays again.
    QTest::mouseClick(editor->Toolbar().GetButton(cetbPause), Qt::LeftButton);
    EXPECT_EQ(playback->GetState(), scsPaused);
    EXPECT_TRUE(Rms(PullPFL(0.1)) < 1e-3) << "nothing while paused";
    QTest::keyClick(editor, Qt::Key_Space);
    EXPECT_EQ(playback->GetState(), scsPlaying);

    // The elapsed and remaining times follow the playback.
    playback->SetPosition(4.0);
    editor->UpdateTimes();
    EXPECT_EQ(editor->Toolbar().GetButton(cetbElapsed)->Caption(), u"00:00:04.000"_s);
    EXPECT_EQ(editor->Toolbar().GetButton(cetbRemain)->Caption(), u"00:00:06.000"_s);

    form->Ok();
    CuePump();
    EXPECT_TRUE(guard.isNull());
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueIn), 3.0) << "OK copies the clone into the item";
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueOut), 1.0);
}

TEST_F(CueEditorTest, CancelLeavesTheItemAndTheExtraPflOpensOnTheCueEditor)
{
    TEditPlaylistItemForm* form = Open();
    Click(Page(form)->Editor()->AllMarkers(), ptCueIn, btClear);
    EXPECT_DOUBLE_EQ(form->ClonedItem()->GetCuePosition(ptCueIn), 0.0);
    form->CancelButton()->click();
    CuePump();
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueIn), 2.0) << "Cancel copies nothing";

    QPointer<TEditPlaylistItemForm> pfl = OpenExtraPFL(nullptr, fBed.instance(), nullptr, fItem.get(), false);
    ASSERT_FALSE(pfl.isNull());
    // Its file opens on a worker.
    ASSERT_TRUE(guitest::PumpUntil([&] { return !pfl || !pfl->PFLSourceLoading(); }));
    TCueEditorEditPlaylistItemPageForm* page = Page(pfl);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(pfl->Pages()->currentWidget(), page) << "the Extra PFL opens on the cue editor";
    ASSERT_NE(pfl->PFLSourceControl(), nullptr);
    EXPECT_EQ(page->Editor()->SourceControl(), pfl->PFLSourceControl()) << "the editor shows the playing playback";
    EXPECT_GT(Rms(PullPFL(0.2)), 0.1);
    CloseExtraPFL(fItem.get());
    CuePump();
    EXPECT_TRUE(pfl.isNull());
}

// Key preview: Space reaches the cue editor page wherever the focus is in the dialog, also on
// OK, which it then does not press; other keys go their usual way.
TEST_F(CueEditorTest, SpacePlaysAndPausesFromAnywhereInTheDialog)
{
    TEditPlaylistItemForm* form = Open();
    QPointer<TEditPlaylistItemForm> guard(form);
    form->Pages()->setCurrentWidget(Page(form));
    form->activateWindow();
    form->OkButton()->setFocus();
    QTest::keyClick(form->OkButton(), Qt::Key_Space);
    CuePump();
    ASSERT_FALSE(guard.isNull()) << "Space pressed OK";
    ASSERT_NE(form->PFLSourceControl(), nullptr);
    EXPECT_EQ(form->PFLSourceControl()->GetState(), scsPlaying);
    QTest::keyClick(Page(form)->Editor()->AllMarkers()->Rows(), Qt::Key_Space);
    EXPECT_EQ(form->PFLSourceControl()->GetState(), scsPaused);
    QTest::keyClick(form->OkButton(), Qt::Key_Return);
    CuePump();
    EXPECT_TRUE(guard.isNull()) << "Return still presses OK";
}

// The "Other" tab: markers of the kinds the modules offer are added at the editor's position to
// the clone's cue data and removed again.
TEST_F(CueEditorTest, CueDataMarkersAreAddedAtThePositionAndRemoved)
{
    // The playlist area's classes, the track marker among them, are the program's.
    TEditPlaylistItemForm* form = Open();
    TBaseCueEditorForm* editor = Page(form)->Editor();
    TEditCueDataForm* other = editor->CueDataPage();
    const auto kinds = other->AddableKinds();
    ASSERT_FALSE(kinds.isEmpty()) << "the track marker is offered";
    EXPECT_TRUE(other->AddButton()->isEnabled());
    EXPECT_FALSE(other->RemoveButton()->isEnabled()) << "nothing selected";
    EXPECT_FALSE(other->AddMarker(u"NoSuchMarker"_s));

    editor->SetCurrentPosition(3.5);
    ASSERT_TRUE(other->AddMarker(kinds.first().first));
    editor->SetCurrentPosition(1.25);
    ASSERT_TRUE(other->AddMarker(kinds.first().first));
    const Ref<ICueData> cueData = form->ClonedItem()->GetCueData();
    ASSERT_EQ(cueData->GetCount(), 2);
    EXPECT_EQ(fItem->GetCueData()->GetCount(), 0) << "the item keeps its markers until OK";
    ASSERT_TRUE(guitest::PumpUntil([&] { return other->List()->topLevelItemCount() == 2; }));
    // Sorted by time; removing the first row removes the marker at 1.25 s.
    EXPECT_EQ(other->List()->topLevelItem(0)->text(0), u"00:00:01.250"_s);
    EXPECT_EQ(other->List()->topLevelItem(1)->text(0), u"00:00:03.500"_s);
    other->List()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(other->RemoveButton()->isEnabled());
    QTest::mouseClick(other->RemoveButton(), Qt::LeftButton);
    ASSERT_EQ(cueData->GetCount(), 1);
    EXPECT_DOUBLE_EQ(cueData->GetItem(0)->GetPosition(), 3.5);

    form->Ok();
    CuePump();
    ASSERT_EQ(fItem->GetCueData()->GetCount(), 1);
    EXPECT_DOUBLE_EQ(fItem->GetCueData()->GetItem(0)->GetPosition(), 3.5);
}

// The "PFL ..." commands of the remote controller reach every open cue editor.
TEST_F(CueEditorTest, PflCommandsMoveMarkersAndThePlayback)
{
    TEditPlaylistItemForm* form = Open();
    TBaseCueEditorForm* editor = Page(form)->Editor();
    IPlaylistItem* clone = form->ClonedItem();

    Command(u"PFL CUEIN PLUS"_s, [&] { return clone->GetCuePosition(ptCueIn) > 2.0; });
    EXPECT_NEAR(clone->GetCuePosition(ptCueIn), 2.01, 1e-9) << "0.01 s later";
    TCuePositionType selected;
    ASSERT_TRUE(editor->AllMarkers()->GetSelectedPositionType(selected));
    EXPECT_EQ(selected, ptCueIn);
    Command(u"PFL CUEIN MINUS"_s, [&] { return clone->GetCuePosition(ptCueIn) < 2.005; });
    clone->SetCuePosition(ptOutro, 8.0);
    Command(u"PFL OUTRO DELETE"_s, [&] { return clone->GetCuePosition(ptOutro) == 0; });

    Command(u"PFL PLAY"_s, [&] { return form->PFLSourceControl() && form->PFLSourceControl()->GetState() == scsPlaying; });
    ISourceControl* playback = form->PFLSourceControl();
    playback->SetPosition(3.0);
    Command(u"PFL JUMP -500"_s, [&] { return std::abs(playback->GetPosition() - 2.5) < 0.05; });
    Command(u"PFL JUMP 1500"_s, [&] { return std::abs(playback->GetPosition() - 4.0) < 0.05; });
    Command(u"PFL PLAY/PAUSE"_s, [&] { return playback->GetState() == scsPaused; });
    Command(u"PFL PLAY/PAUSE"_s, [&] { return playback->GetState() == scsPlaying; });
    Command(u"PFL 0"_s, [&] { return playback->GetPosition() <= clone->GetEffectiveCuePosition(ptCueIn) + 0.05; });
    // END MON plays the station's END MON time before the end, not the dialog's fixed 10 s.
    fBed.instance()->SetEndMonDuration(3);
    Command(u"PFL END MON"_s, [&] { return std::abs(playback->GetPosition() - (clone->GetEffectivePlaybackEnd() - 3)) < 0.05; });
    EXPECT_EQ(playback->GetState(), scsPlaying);

    // Unknown markers and texts that merely look like commands change nothing.
    const double cueIn = clone->GetCuePosition(ptCueIn);
    const double position = playback->GetPosition();
    for (const QString& text : {u"PFL CUE IN PLUS"_s, u"PFL JUMP"_s, u"PFL JUMP -5x"_s, u"PFL CUEIN UP"_s,
                                u"PFLCUEIN PLUS"_s, u"PFL CUEIN"_s})
        fBed.instance()->GetRemoteController()->ExecuteCommand(text);
    // A command after them: when it has acted, the ones before were handled too.
    Command(u"PFL PAUSE"_s, [&] { return playback->GetState() == scsPaused; });
    EXPECT_EQ(clone->GetCuePosition(ptCueIn), cueIn);
    EXPECT_NEAR(playback->GetPosition(), position, 0.05);
}

// The editor on its own: without a host every action needing a playback fails with the same
// error; the position kept before the first playback is where the first Play starts; the
// favourites come from the configuration.
TEST_F(CueEditorTest, TheEditorKeepsAPositionUntilItHasAPlaybackAndNeedsAHostForOne)
{
    IConfiguration* config = fBed.instance()->GetConfig();
    config->WriteString(u"gui"_s, u"CueEditor"_s, u"FavoriteMarkers"_s, u"CueIn,Outro,CueOut"_s);
    config->WriteOnOff(u"gui"_s, u"CueEditor"_s, u"Stutter"_s, true);
    TBaseCueEditorForm editor(nullptr, fBed.instance(), nullptr);
    EXPECT_TRUE(editor.Options().Contains(ceoStutter));
    EXPECT_TRUE(editor.PageControl()->isTabVisible(0));
    EXPECT_EQ(editor.PageControl()->tabText(0), u"Favorites"_s);
    EXPECT_EQ(editor.PageControl()->tabText(1), u"All"_s);
    int favourites = 0;
    for (int t = 0; t < CuePositionCount; ++t)
        favourites += editor.FavoriteMarkers()->RowRect(TCuePositionType(t)).isEmpty() ? 0 : 1;
    EXPECT_EQ(favourites, 3);

    EXPECT_FALSE(editor.Toolbar().GetButton(cetbPlay)->isEnabled()) << "nothing to play without an item";
    editor.SetBaseCaption(u"PFL"_s);
    editor.SetItem(fItem.get());
    EXPECT_EQ(editor.windowTitle(), u"PFL - Tone - Generator"_s);
    EXPECT_TRUE(editor.Toolbar().GetButton(cetbPlay)->isEnabled());

    struct {
        const char* Name;
        std::function<void()> Act;
    } needPlayback[] = {
        {"play", [&] { editor.Play(); }},
        {"pause", [&] { editor.Pause(); }},
        {"END MON", [&] { editor.EndMon(); }},
        {"TEST", [&] { editor.PlayFromPosition(1); }},
        {"command", [&] { editor.ExecuteCommand(u"PFL PLAY"_s); }},
    };
    for (const auto& c : needPlayback) {
        SCOPED_TRACE(c.Name);
        try {
            c.Act();
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Unable to get PFL source control"_s);
        }
    }

    // Positions set before any playback are kept and used by the first Play.
    editor.SetCurrentPosition(6.5);
    EXPECT_EQ(editor.CurrentPosition(), 6.5);
    editor.UpdateTimes();
    EXPECT_EQ(editor.Toolbar().GetButton(cetbElapsed)->Caption(), u"00:00:06.500"_s);
    Ref<ISourceControl> hosted;
    int asked = 0;
    editor.OnGetPFLSourceControl = [&]() -> ISourceControl* {
        ++asked;
        Ref<IAudioSink> sink = FactoryOf(fBed.instance())->CreatePlaybackSink(u"CueEditor"_s);
        hosted = Ref<ISourceControl>(Create<TExtPFLSourceControl>(fBed.instance(), fItem->BuildSource(apPFL), sink).get());
        return hosted.get();
    };
    editor.SetLoopMode(true);
    editor.Play();
    ASSERT_EQ(asked, 1);
    EXPECT_NEAR(hosted->GetPosition(), 6.5, 0.05) << "the kept position";
    EXPECT_EQ(hosted->GetState(), scsPlaying);
    EXPECT_TRUE(hosted->GetOptions().Contains(scoLoop)) << "the loop mode reaches the new playback";
    EXPECT_TRUE(editor.Toolbar().IsActive(cetbPlay));
    EXPECT_FALSE(editor.Toolbar().IsActive(cetbPause));
    QTest::mouseClick(editor.Toolbar().GetButton(cetbLoop), Qt::LeftButton);
    EXPECT_FALSE(hosted->GetOptions().Contains(scoLoop));
    editor.Pause();
    hosted->SetPosition(1.0);
    editor.Play();
    EXPECT_NEAR(hosted->GetPosition(), 1.0, 0.05) << "a running playback keeps its own position";
    EXPECT_EQ(asked, 1);

    // Without an item the commands do nothing, not even ask the host for a playback.
    TBaseCueEditorForm empty(nullptr, fBed.instance(), nullptr);
    int emptyAsked = 0;
    empty.OnGetPFLSourceControl = [&]() -> ISourceControl* { ++emptyAsked; return hosted.get(); };
    for (const QString& text : {u"PFL PLAY"_s, u"PFL END MON"_s, u"PFL CUEIN PLUS"_s, u"PFL JUMP 100"_s})
        empty.ExecuteCommand(text);
    EXPECT_EQ(emptyAsked, 0);

    // A new item drops the playback; ReleaseFile forgets the kept position.
    editor.SetItem(nullptr);
    EXPECT_EQ(editor.SourceControl(), nullptr);
    EXPECT_FALSE(editor.Toolbar().GetButton(cetbPlay)->isEnabled());
    EXPECT_EQ(editor.windowTitle(), u"PFL"_s);
    editor.SetCurrentPosition(3);
    editor.ReleaseFile();
    EXPECT_EQ(editor.CurrentPosition(), -1);
    hosted->Stop();
}

// The dialog's exports and re-reads on a file item of a WAV on disk: they act on the clone, a
// failed tag export still plays on where it was, and the menu follows the item's file.
TEST_F(CueEditorTest, ExportsActOnTheCloneAndAFailedTagExportPlaysOn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(u"song.wav"_s);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ToneWav(10, 440, 0.5));
    }
    Ref<TFilePlaylistItem> song = Create<TFilePlaylistItem>(fBed.instance());
    song->SetFilename(path);
    song->SetTitle(u"Original"_s);
    song->SetDuration(10);

    // Which entries a file name allows: writing only into local files, reading from any file.
    struct {
        QString Filename;
        bool Write;
    } names[] = {
        {path, true},
        {u"http://example.org/song.mp3"_s, false},
        {u"https://example.org/song.mp3"_s, false},
        {u"ftp://example.org/song.mp3"_s, false},
        {u"dbserver:17"_s, false},
        {u"ram:jingle"_s, false},
        {QString(), false},
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.Filename.toStdString());
        song->SetFilename(c.Filename);
        auto* form = new TEditPlaylistItemForm(nullptr, fBed.instance(), nullptr, song.get(), omFirst, false, false, false);
        EXPECT_TRUE(form->ExportButton()->isVisibleTo(form));
        EXPECT_EQ(form->ExportTagAction()->isEnabled(), c.Write);
        EXPECT_EQ(form->ExportQMDAction()->isEnabled(), c.Write);
        EXPECT_TRUE(form->RereadTagAction()->isEnabled());
        EXPECT_TRUE(form->RereadQMDAction()->isEnabled());
        EXPECT_FALSE(form->ExportDatabaseAction()->isEnabled()) << "no database";
        EXPECT_FALSE(form->RereadDatabaseAction()->isEnabled());
        EXPECT_TRUE(form->ExportButton()->isEnabled());
        delete form;
    }
    song->SetFilename(path);
    // An item without a file of its own: everything off, the button shown but disabled.
    {
        Ref<TSilencePlaylistItem> silence = Create<TSilencePlaylistItem>(fBed.instance());
        silence->SetDuration(5);
        auto* form = new TEditPlaylistItemForm(nullptr, fBed.instance(), nullptr, silence.get(), omFirst, false, false, false);
        EXPECT_FALSE(form->ExportButton()->isEnabled());
        EXPECT_TRUE(form->ExportButton()->isVisibleTo(form));
        delete form;
    }

    auto* form = new TEditPlaylistItemForm(nullptr, fBed.instance(), nullptr, song.get(), omFirst, false, false, false);
    form->show();
    CuePump();
    IPlaylistItem* clone = form->ClonedItem();
    clone->SetTitle(u"Exported"_s);
    form->ExportQMDAction()->trigger();
    EXPECT_TRUE(QFileInfo::exists(path + u".qmd"_s));
    EXPECT_EQ(form->ExportButton()->text(), u"Done"_s);
    form->ExportButtonTick();
    EXPECT_EQ(form->ExportButton()->text(), u"Export..."_s);
    EXPECT_EQ(song->GetTitle(), u"Original"_s) << "exports write the clone, not the item";

    // Re-reading the side file brings its title back and keeps where the clone comes from.
    clone->SetTitle(u"Changed"_s);
    clone->SetDatabase(u"Music"_s);
    clone->SetDatabaseID(u"4711"_s);
    form->RereadQMDAction()->trigger();
    EXPECT_EQ(clone->GetTitle(), u"Exported"_s);
    EXPECT_EQ(clone->GetDatabase(), u"Music"_s);
    EXPECT_EQ(clone->GetDatabaseID(), u"4711"_s);

    // By command, as long as the entry is enabled.
    clone->SetTitle(u"By command"_s);
    Command(u"EXTRAPFL SAVE QMD"_s, [&] { return form->ExportButton()->text() == u"Done"_s; });
    clone->SetTitle(u"Changed again"_s);
    form->RereadQMDAction()->trigger();
    EXPECT_EQ(clone->GetTitle(), u"By command"_s);

    // A WAV file takes no tag: the export fails, the playback closed for it plays on from where
    // it was, and the button does not claim success.
    form->ExportButtonTick();
    form->PlayButton()->click();
    ASSERT_TRUE(guitest::PumpUntil([&] { return !form->PFLSourceLoading(); }));
    ISourceControl* before = form->PFLSourceControl();
    ASSERT_NE(before, nullptr);
    before->SetPosition(4.0);
    PullPFL(0.25);
    EXPECT_THROW(form->ExportTag(), Exception);
    ISourceControl* after = form->PFLSourceControl();
    ASSERT_NE(after, nullptr) << "playing again";
    EXPECT_EQ(after->GetState(), scsPlaying);
    EXPECT_NEAR(after->GetPosition(), 4.25, 0.05);
    EXPECT_GT(Rms(PullPFL(0.2)), 0.1);
    EXPECT_EQ(form->ExportButton()->text(), u"Export..."_s);
    EXPECT_EQ(song->GetTitle(), u"Original"_s);
    delete form;
}

TEST_F(CueEditorTest, Screenshot)
{
    TEditPlaylistItemForm* form = Open(omDefault);
    TCueEditorEditPlaylistItemPageForm* page = Page(form);
    ASSERT_NE(page, nullptr);
    form->Pages()->setCurrentWidget(page);
    form->ClonedItem()->SetCuePosition(ptOutro, 8.25);
    form->ClonedItem()->SetCuePosition(ptCueOut, -0.5);
    page->Editor()->AllMarkers()->SelectPositionType(ptOutro);
    page->Editor()->SetCurrentPosition(1.25);
    CuePump();
    const QImage image = form->grab().toImage();
    const QString path = QCoreApplication::applicationDirPath() + u"/test_gui_cue_editor.png"_s;
    ASSERT_TRUE(image.save(path));
    EXPECT_GE(image.width(), 780);

    // The editor as a window of its own: favourites, the export row, a playing item.
    fBed.instance()->GetConfig()->WriteString(u"gui"_s, u"CueEditor"_s, u"FavoriteMarkers"_s, u"CueIn,Ramp1,Outro,CueOut"_s);
    TBaseCueEditorForm editor(nullptr, fBed.instance(), nullptr);
    editor.SetBaseCaption(u"PFL"_s);
    editor.SetExportButtons(true);
    Ref<TMemoryItem> song = fBed.Item(ToneWav(10, 440, 0.5), u"Song"_s);
    song->SetDuration(10);
    song->SetCuePosition(ptCueIn, 0.5);
    song->SetCuePosition(ptRamp1, 6.0);
    song->SetCuePosition(ptOutro, 8.25);
    editor.SetItem(song.get());
    editor.SetCurrentPosition(2.75);
    editor.FavoriteMarkers()->SelectPositionType(ptRamp1);
    editor.show();
    CuePump();
    EXPECT_EQ(editor.Toolbar().GetButton(cetbRamp)->Caption(), u"03"_s) << "3.25 s to the ramp";
    const QString windowPath = QCoreApplication::applicationDirPath() + u"/test_gui_cue_editor_window.png"_s;
    ASSERT_TRUE(editor.grab().save(windowPath));
}

} // namespace
