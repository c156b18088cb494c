// The studio under what goes wrong on air: a file that hangs (a named pipe nobody writes stands for
// a share that does not answer) neither freezes the studio nor crashes or blocks its windows'
// ends; a pre-listening source built for a dialog that has gone is let go before the instance
// goes; remotes' messages and numbers are checked; long status texts and wide children never widen
// the window; internal texts reach the operator in his words.
#include "../playout/playout_engine_bed.h"
#include "../playout/playout_test_wav.h"
#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "classes/model/instance_object.h"
#include "audio/items/audio_model_classes.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "fileitems/import/file_import.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/dialogs/dialogs.h"
#include "gui/grid/playback_grid.h"
#include "gui/gridedit/grid_editor.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "gui/mainform/main_form.h"
#include "gui/skins/skin_manager.h"
#include "playlist/factory/playlist_factory.h"
#include "playlistio/formats/playlist_formats.h"
#include "playout/cartwall/cartwall_intf.h"
#include "playout/cartwall/cartwall_module.h"
#include "playout/engine/playout_engine.h"

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMessageBox>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gui_pump.h"

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

using guitest::PumpUntil;

// A named pipe standing for a file whose open hangs: a reader blocks in open() until a writer
// comes. Release lets readers through (with iBytes as the file's content, each time it is opened);
// it also comes by itself after a minute, so a studio that waits for the file still ends.
class THangingFile {
public:
    explicit THangingFile(const QString& iPath) : fPath(iPath)
    {
        fMade = ::mkfifo(QFile::encodeName(iPath).constData(), 0600) == 0;
        fWriter = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            while (!fStop) {
                if (!fReleased && std::chrono::steady_clock::now() - start > std::chrono::minutes(1))
                    fReleased = true;
                if (fReleased) {
                    // Non-blocking: succeeds only while a reader waits in open().
                    const int fd = ::open(QFile::encodeName(fPath).constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        const int flags = ::fcntl(fd, F_GETFL);
                        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
                        for (qsizetype done = 0; done < fBytes.size();) {
                            const ssize_t n = ::write(fd, fBytes.constData() + done, std::size_t(fBytes.size() - done));
                            if (n <= 0)
                                break;
                            done += n;
                        }
                        ::close(fd);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~THangingFile()
    {
        fStop = true;
        fWriter.join();
    }
    bool Made() const { return fMade; }
    bool Released() const { return fReleased; }
    void Release(const QByteArray& iBytes = {})
    {
        fBytes = iBytes;
        fReleased = true;
    }

private:
    QString fPath;
    bool fMade = false;
    QByteArray fBytes;
    std::atomic<bool> fReleased {false};
    std::atomic<bool> fStop {false};
    std::thread fWriter;
};

class StudioHardeningTest : public ::testing::Test {
protected:
    StudioHardeningTest()
        : fBed("[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n"
               "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n")
    {
        // The item, playlist-file and audio file classes and the cartwall module are the program's.
        TInstanceData* instance = fBed.instance();
        fCartwallModule = fBed.ProgramModule<TCartwallModule>();
        IPlaybackAudioRouting* routing = instance->GetPlaybackRouting();
        routing->SetSingleAssignment(u"Cartwall_OnAir"_s, u"TEST:AIR"_s);
        routing->SetSingleAssignment(u"Cartwall_PFL"_s, u"TEST:PFL"_s);
        fBed.Start();
        fSkin = std::make_unique<TSkinManager>(fDir.path() + u"/skin.ini"_s);
        // The browser in a window of its own: the main window's width is the form's alone.
        Config()->WriteOnOff(u"gui"_s, u"Browser"_s, u"SeparateWindow"_s, true);
        SetDialogsNonInteractive(true);
    }
    ~StudioHardeningTest() override
    {
        SetPFLSourceBuildHook({});
        for (const QPointer<TEditPlaylistItemForm>& dialog : TEditPlaylistItemForm::OpenDialogs())
            delete dialog.data();
        // The studio's end waits for what its workers still hold of the instance.
        fForm.reset();
        EXPECT_TRUE(WaitForPFLSourceBuilds(0));
        EXPECT_TRUE(WaitForGridFileDrops(0));
        EXPECT_TRUE(WaitForCartwallLoads(0));
        SetDialogsNonInteractive(false);
    }

    IConfiguration* Config() { return fBed.instance()->GetConfig(); }
    ICartwallControl* Cartwall() { return fBed.Module->GetEngine()->GetCartwallControl().get(); }
    IPlaybackControl* Control() { return fForm->PlaylistWindow(0)->PlaybackControl(); }

    void ShowForm(int iWidth = 1100)
    {
        fForm = std::make_unique<TAutoMainForm>(fBed.instance(), fSkin.get());
        fForm->resize(iWidth, 720);
        fForm->show();
        ASSERT_TRUE(PumpUntil([&] { return fForm->isVisible(); }));
        QCoreApplication::processEvents();
    }
    void Remote(const QString& iCommand) { fBed.instance()->GetRemoteController()->ExecuteCommand(iCommand); }
    void Log(const QString& iText) { fBed.instance()->GetSystemLog()->Log(lcError, iText); }

    QString WriteWav(const QString& iName)
    {
        const QString path = fDir.filePath(iName + u".wav"_s);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ConstantWav(kRate, 0.2f));
        return path;
    }

    QTemporaryDir fDir;
    TEngineBed fBed;
    Ref<TCartwallModule> fCartwallModule;
    std::unique_ptr<TSkinManager> fSkin;
    std::unique_ptr<TMainForm> fForm;
};

QList<QMessageBox*> RemoteMessageBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->objectName() == u"RemoteMessage"_s && box->isVisible())
            boxes.append(box);
    return boxes;
}

TEST_F(StudioHardeningTest, RemoteMessagesShareOneBoxThatShowsTheirTextAsSent)
{
    ShowForm();
    Remote(u"SHOWMESSAGE <b>News</b> at ten"_s);
    ASSERT_TRUE(PumpUntil([&] { return RemoteMessageBoxes().size() == 1; }));
    for (const QString& text : {u"Traffic <i>now</i>"_s, u"Weather & more"_s, u"Line one\nline two"_s})
        Remote(u"SHOWMESSAGE "_s + text);
    ASSERT_TRUE(PumpUntil([&] {
        const QList<QMessageBox*> boxes = RemoteMessageBoxes();
        return !boxes.isEmpty() && boxes.first()->text() == u"Line one\nline two"_s;
    }));
    QCoreApplication::processEvents();
    const QList<QMessageBox*> boxes = RemoteMessageBoxes();
    ASSERT_EQ(boxes.size(), 1) << "every message updates the one box";
    EXPECT_EQ(boxes.first(), fForm->RemoteMessageBox());
    EXPECT_EQ(boxes.first()->textFormat(), Qt::PlainText) << "markup is shown, never interpreted";

    // A text of any length leaves a box that fits the screen's width.
    Remote(u"SHOWMESSAGE "_s + QString(20000, u'x'));
    ASSERT_TRUE(PumpUntil([&] { return fForm->RemoteMessageBox() && static_cast<QMessageBox*>(fForm->RemoteMessageBox())->text().startsWith(u"xxx"_s); }));
    EXPECT_LE(static_cast<QMessageBox*>(fForm->RemoteMessageBox())->text().size(), 2003);

    // Closed, the next message opens a box again.
    fForm->RemoteMessageBox()->close();
    ASSERT_TRUE(PumpUntil([&] { return fForm->RemoteMessageBox() == nullptr; }));
    Remote(u"SHOWMESSAGE again"_s);
    ASSERT_TRUE(PumpUntil([&] { return RemoteMessageBoxes().size() == 1; }));
    EXPECT_EQ(RemoteMessageBoxes().first()->text(), u"again"_s);
}

TEST_F(StudioHardeningTest, TheStatusBarSaysWhatFailedInTheOperatorsWords)
{
    struct TCase {
        QString Logged;
        QString Shown;
    };
    const QString command = u"A command could not be carried out (details in the system log)"_s;
    const QString internal = u"An internal error occurred (details in the system log)"_s;
    const std::vector<TCase> cases {
        {u"Exception in passing MSG_REMOTE_COMMAND 00000000000000AB \"PLAYER 1 START\" to TRemoteController: "
         "Access violation"_s,
         command},
        {u"Exception in passing MSG_EXECUTE 0000000000000001 \"CARTWALL 1 START\" to TCartwallForm: list index"_s, command},
        {u"Exception in passing MSG_PLAYLIST_CHANGE 0000000000000001 to TPlaybackForm: bad cast to T: x"_s, internal},
        {u"Cannot open jingle.wav"_s, u"Cannot open jingle.wav"_s},
        {u"Exception in passing"_s, u"Exception in passing"_s},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TMainForm::OperatorStatusText(c.Logged), c.Shown) << c.Logged.toStdString();

    // Through the system log as a failing handler reports it.
    ShowForm();
    Log(cases.front().Logged);
    ASSERT_TRUE(PumpUntil([&] { return fForm->StatusText(0).endsWith(command); })) << fForm->StatusText(0).toStdString();
    EXPECT_FALSE(fForm->StatusText(0).contains(u"TRemoteController"_s));
}

TEST_F(StudioHardeningTest, NeitherALongStatusTextNorAWideChildWidensTheWindow)
{
    ShowForm(900);
    const int width = fForm->width();
    const QString longText = u"Cannot open "_s + QString(3000, u'x') + u".wav"_s;
    Log(longText);
    ASSERT_TRUE(PumpUntil([&] { return fForm->StatusText(0).endsWith(longText); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(fForm->width(), width);
    // Every panel of the status bar, the clock last, stays inside the window.
    for (QLabel* label : fForm->StatusBar()->findChildren<QLabel*>())
        if (label->isVisible())
            EXPECT_LE(label->mapTo(fForm.get(), QPoint(label->width(), 0)).x(), fForm->width())
                << label->text().left(40).toStdString();
    fForm->StatusBar()->grab().save(u"test_gui_studio_hardening_statusbar.png"_s);

    // A child that would like to be wider than any screen gets the room there is.
    auto* wide = new QWidget(fForm.get());
    wide->setMinimumWidth(4000);
    fForm->layout()->addWidget(wide);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(fForm->width(), width);
    EXPECT_LE(fForm->minimumWidth(), width);
}

TEST_F(StudioHardeningTest, AnOverlayTimeoutIsANumberOfSecondsWithinAWeek)
{
    ShowForm();
    TPlaybackGrid* grid = fForm->PlaylistWindow(0)->Grid();
    TPlaybackGridEditor editor(fBed.instance(), Control(), grid);
    struct TCase {
        QString Arguments;
        QString Overlay;
    };
    const std::vector<TCase> cases {
        {u"10 News"_s, u"News"_s},
        {u"99999999999999999999 Forever"_s, u"News"_s},
        {u"9223372036854775 Overflow"_s, u"News"_s},
        {u"604801 Week"_s, u"News"_s},
        {u"604800 Sport"_s, u"Sport"_s},
        {u"0 Gone"_s, QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Arguments.toStdString());
        EXPECT_TRUE(editor.ExecuteCommand(u"PLAYLIST 1 SETOVERLAYTIMEOUT "_s + c.Arguments));
        EXPECT_EQ(grid->OverlayText(), c.Overlay);
    }
    // A refused number is named in the log (the status bar shows its last line).
    editor.ExecuteCommand(u"PLAYLIST 1 SETOVERLAYTIMEOUT 99999999999999999999 Forever"_s);
    ASSERT_TRUE(PumpUntil([&] { return fForm->StatusText(0).contains(u"SETOVERLAYTIMEOUT: 99999999999999999999"_s); }))
        << fForm->StatusText(0).toStdString();
}

TEST_F(StudioHardeningTest, APlaylistWindowThatGoesDoesNotWaitForAHangingDroppedFile)
{
    ShowForm();
    const QString path = fDir.filePath(u"hanging.wav"_s);
    THangingFile hanging(path);
    ASSERT_TRUE(hanging.Made());
    const int count = Control()->GetCount();
    auto editor = std::make_unique<TPlaybackGridEditor>(fBed.instance(), Control(), fForm->PlaylistWindow(0)->Grid());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    ASSERT_TRUE(editor->DropData(&data, nullptr, -1, gdmNowhere, {}));
    ASSERT_EQ(editor->PendingFileDrops(), 1);
    // The drop's worker is inside the file's open; the editor goes.
    EXPECT_FALSE(WaitForGridFileDrops(300));
    editor.reset();
    EXPECT_FALSE(hanging.Released()) << "the editor's end waited for the hanging file";
    EXPECT_FALSE(WaitForGridFileDrops(0)) << "the worker goes on by itself";
    EXPECT_TRUE(PumpUntil([&] { return fForm->StatusText(0).contains(u"has not finished"_s); }, std::chrono::seconds(30)))
        << fForm->StatusText(0).toStdString();

    // Once the file answers, the worker ends and lets go of what it read; the playlist is as it was.
    hanging.Release();
    EXPECT_TRUE(WaitForGridFileDrops(60000));
    EXPECT_EQ(Control()->GetCount(), count);
}

TEST_F(StudioHardeningTest, CartwallLoadCommandsReadTheirFilesOffTheGuiThread)
{
    ShowForm();
    TCartwallForm* window = fForm->Cartwall();
    ASSERT_TRUE(window);
    // A page file as the cartwall writes it.
    Ref<ICartwallPageControl> page = Cartwall()->AddPage(true);
    page->SetCaption(u"Sweepers"_s);
    const QString saved = fDir.filePath(u"sweepers.qcp"_s);
    page->SaveToFile(saved);
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const int pages = Cartwall()->GetPages()->GetCount();

    const QString path = fDir.filePath(u"hanging.qcp"_s);
    THangingFile hanging(path);
    ASSERT_TRUE(hanging.Made());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    EXPECT_TRUE(window->ExecuteCommand(u"CARTWALL LOAD PAGE "_s + path));
    EXPECT_FALSE(hanging.Released()) << "the command waited for the file on the GUI thread";
    // The studio runs on while the file hangs.
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 5; }, std::chrono::seconds(30)));
    EXPECT_FALSE(WaitForCartwallLoads(0));

    hanging.Release(bytes);
    ASSERT_TRUE(WaitForCartwallLoads(60000));
    ASSERT_TRUE(PumpUntil([&] {
        Ref<ICartwallPageControl> active = Cartwall()->GetActivePage();
        return active && active->GetCaption() == u"Sweepers"_s && active->GetFilename() == path;
    }));
    EXPECT_EQ(Cartwall()->GetPages()->GetCount(), pages + 1);

    // A preset that cannot be read leaves the pages as they are and says why in the log.
    const QString missing = fDir.filePath(u"missing.qcpx"_s);
    EXPECT_TRUE(window->ExecuteCommand(u"CARTWALL LOAD PRESET "_s + missing));
    ASSERT_TRUE(WaitForCartwallLoads(60000));
    ASSERT_TRUE(PumpUntil([&] { return fForm->StatusText(0).contains(u"Cannot load the cartwall preset"_s); }))
        << fForm->StatusText(0).toStdString();
    EXPECT_EQ(Cartwall()->GetPages()->GetCount(), pages + 1);
}

TEST_F(StudioHardeningTest, APreListeningSourceBuiltForAGoneDialogIsLetGoBeforeTheWaitEnds)
{
    ShowForm();
    Ref<IPlaylistItem> item(fBed.instance()->GetFactory()->CreateFilePlaylistItem(
        WriteWav(u"pfl"_s), fBed.instance()->GetFactory()->GetDefaultImportTasks()).get());
    ASSERT_TRUE(item);
    std::atomic<bool> release {false};
    std::atomic<IPlaylistItem*> building {nullptr};
    SetPFLSourceBuildHook([&](IPlaylistItem* iItem) {
        building = iItem;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(OpenExtraPFL(nullptr, fBed.instance(), fSkin.get(), item.get(), false));
    ASSERT_TRUE(PumpUntil([&] { return building.load() != nullptr; }));
    // The test's own reference to what the worker builds from (the dialog's copy of the item).
    Ref<IPlaylistItem> clone(building.load());
    CloseExtraPFL(item.get());
    EXPECT_FALSE(WaitForPFLSourceBuilds(200)) << "the build goes on after the dialog";

    release = true;
    ASSERT_TRUE(WaitForPFLSourceBuilds(60000));
    // Nothing the build made or used is held any more: the source (which holds the copy) has
    // gone, so only this test's reference is left.
    auto* object = dynamic_cast<TInstanceObject*>(clone.get());
    ASSERT_TRUE(object);
    EXPECT_TRUE(PumpUntil([&] { return object->RefCount() == 1; }, std::chrono::seconds(30))) << object->RefCount();
}

}  // namespace
