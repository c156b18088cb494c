// The free-layout main form over the offline engine: layout files judged whole (damaged ones
// rejected, failed writes leaving the old file), objects placed by their sections and aliases or
// cascaded without, the LAYOUT commands, presets and stacking; and the layout designer: handles
// dragged by mouse, numeric edits, saving, reloading and the question on closing.
#include "../playout/playout_engine_bed.h"
#include "../file_size_limit.h"
#include "gui_reference.h"

#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "gui/dialogs/dialogs.h"
#include "gui/freelayout/layout_designer.h"
#include "gui/freelayout/layout_file.h"
#include "gui/freelayout/layout_main_form.h"
#include "gui/helperwin/layout_skin_module.h"
#include "gui/players/player_panel.h"
#include "gui/skins/skin_manager.h"
#include "gui/toolwin/tool_window_list.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include "gui_pump.h"


using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

using guitest::PumpUntil;

// Replaces the file's whole content. The ASSERT returns from this helper alone; a calling test
// runs on, although it is marked as failed. The file is closed when the function returns, so the
// bytes are on disk for whatever reads them next.
void WriteFile(const QString& iPath, const QByteArray& iBytes)
{
    QFile file(iPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(iBytes);
}

// A file that cannot be opened gives the same empty array as an empty file, so a comparison with
// expected bytes also catches a file that has gone.
QByteArray ReadFile(const QString& iPath)
{
    QFile file(iPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Failure text for a rectangle: x 10, y 20, width 300 and height 400 become "(10,20 300x400)".
QString Str(const QRect& iRect)
{
    return u"(%1,%2 %3x%4)"_s.arg(iRect.x()).arg(iRect.y()).arg(iRect.width()).arg(iRect.height());
}

// Where iWidget lies among its siblings, from the back (0) to the front.
int StackIndex(QWidget* iWidget)
{
    // Qt keeps a parent's children in stacking order and moves a widget in that list when it is
    // raised or lowered. Children that are not widgets, such as a layout, are passed over, so the
    // rearmost widget gets 0 even when a layout precedes it in the list.
    int index = 0;
    for (QObject* child : iWidget->parentWidget()->children()) {
        if (child == iWidget)
            return index;
        if (child->isWidgetType())
            ++index;
    }
    return -1;
}

// Delivers one left-button event directly to the target, without the real cursor. sendEvent
// returns after the event has been handled, so the caller can check the result at once.
void SendMouse(QWidget* iTarget, QEvent::Type iType, const QPoint& iGlobal)
{
    // Qt tells the button that caused an event from those held during it. A press has Left in
    // both, a move has no cause but Left held, and a release is caused by Left with nothing held
    // any more.
    const Qt::MouseButtons buttons = iType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(iType, QPointF(iTarget->mapFromGlobal(iGlobal)), QPointF(iGlobal),
                      iType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(iTarget, &event);
}

// Drags handle iNode of iPosition so that the cursor ends on iTo (global).
void Drag(TControlPosition* iPosition, int iNode, const QPoint& iTo)
{
    // An object in a window of its own has no handles and gives null here; the check ends the drag
    // before the pointer is used.
    TResizeNode* node = iPosition->GetResizeNode(iNode);
    ASSERT_NE(node, nullptr);
    // The path is worked out in global coordinates because the handle travels with its object: a
    // local point would mean another place after the first move. The halfway stop makes the drag
    // two moves, so an error that adds up from move to move would show in the final geometry.
    const QPoint from = node->mapToGlobal(node->rect().center());
    SendMouse(node, QEvent::MouseButtonPress, from);
    SendMouse(node, QEvent::MouseMove, (from + iTo) / 2);
    SendMouse(node, QEvent::MouseMove, iTo);
    SendMouse(node, QEvent::MouseButtonRelease, iTo);
}

// Answers the next message box with the button iButton once it is shown.
void AnswerNextMessageBox(QMessageBox::StandardButton iButton)
{
    // Has to be called before the code that opens the box, since a modal box blocks its caller.
    // The timer then fires inside the box's own event loop. It looks every 10 ms and passes over
    // boxes that lack the wanted button.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, iButton] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->button(iButton)) {
                // Stopped before the click, so that one call answers one box even if the click
                // leads to another. The timer is deleted later because this code runs in its own
                // slot.
                timer->stop();
                timer->deleteLater();
                box->button(iButton)->click();
                return;
            }
    });
    timer->start();
}

// ---------------------------------------------------------------------------------------------

TEST(LayoutFile, ReadsItsKeysWhateverTheirCaseAndEncoding)
{
    // The bytes mix a byte order mark, CRLF line ends, blanks around an equals sign, keys in three
    // spellings and an unknown key. None of these counts as damage.
    TLayoutFile file;
    ASSERT_TRUE(file.LoadFromBytes("\xEF\xBB\xBF; written by hand\r\n[Playlist0]\r\nLeft=10\r\ntop = 20\r\nWIDTH=300\r\nHeight=400\r\n"
                                   "ZOrder=3\r\nDetached=on\r\nComment=kept out\r\n\r\n[player0_1]\r\nLeft=-5\r\n"
                                   "[PLAYLIST0]\r\nLeft=999\r\n",
                                   u"test"_s))
        << file.Problem().toStdString();
    const TLayoutEntry playlist = file.Entry(u"playlist0"_s);
    EXPECT_EQ(playlist.Left, 10) << "a section named again is skipped, as the configuration store does";
    EXPECT_EQ(playlist.Top, 20);
    EXPECT_EQ(playlist.Width, 300);
    EXPECT_EQ(playlist.Height, 400);
    EXPECT_EQ(playlist.ZOrder, 3);
    EXPECT_EQ(playlist.Detached, true);
    const TLayoutEntry player = file.Entry(u"Player0_1"_s);
    EXPECT_EQ(player.Left, -5);
    EXPECT_FALSE(player.Width.has_value()) << "a missing key stays missing, so the caller's default holds";
    EXPECT_FALSE(file.HasSection(u"Toolbar"_s));
    // Names keep the spelling and order of their first appearance; lookups ignore case, which is
    // why [PLAYLIST0] adds no third entry.
    EXPECT_EQ(file.Sections(), (QStringList {u"Playlist0"_s, u"player0_1"_s}));
}

TEST(LayoutFile, ADamagedFileIsRejectedWholeWithTheLineThatBrokeIt)
{
    const struct {
        const char* Name;
        QByteArray Bytes;
        int Line;
    } cases[] = {
        {"truncated in a key", "[Playlist0]\nLeft=10\nTop=20\nWid", 4},
        {"truncated in a number", "[Playlist0]\nLeft=10\nWidth=", 3},
        {"truncated in a section name", "[Playlist0]\nLeft=10\n[Play", 3},
        {"binary garbage", QByteArray("[Playlist0]\nLeft=1\n\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 27), 3},
        {"text before any section", "Left=10\n[Playlist0]\n", 1},
        {"a word for a number", "[Toolbar]\nHeight=tall\n", 2},
        {"a detached flag that is neither", "[Toolbar]\nDetached=maybe\n", 2},
    };
    for (const auto& c : cases) {
        TLayoutFile file;
        EXPECT_FALSE(file.LoadFromBytes(c.Bytes, u"layout.ini"_s)) << c.Name;
        EXPECT_TRUE(file.Problem().startsWith(u"layout.ini, line %1: "_s.arg(c.Line))) << c.Name << ": " << file.Problem().toStdString();
        // In most of these cases valid lines come before the broken one. Left=10 from the first
        // case must be gone as well, or a cut-off file would place half of the objects.
        EXPECT_TRUE(file.Sections().isEmpty()) << c.Name << ": nothing of a damaged file is used";
        EXPECT_FALSE(file.Entry(u"Playlist0"_s).Left.has_value()) << c.Name;
    }
}

TEST(LayoutFile, AWriteThatFailsHalfwayLeavesTheOldFileWhole)
{
    // A small layout goes out through the write buffer at the end, a large one in the write
    // itself: the disk may fill up on either way.
    for (const int objects : {6, 200}) {
        // Each size gets a folder of its own, so the listing further down sees the files of this
        // round alone.
        QTemporaryDir dir;
        const QString path = dir.path() + u"/layout.ini"_s;
        TLayoutFile old;
        old.Set(u"Playlist0"_s, 1, 2, 3, 4, 0, false);
        QString error;
        ASSERT_TRUE(old.Save(path, error)) << error.toStdString();
        const QByteArray before = ReadFile(path);

        TLayoutFile layout;
        for (int i = 0; i < objects; ++i)
            layout.Set(u"Player0_%1"_s.arg(i), i, i, 100, 100, i, i % 2 == 0);
        // Guards the test itself: a layout that fitted into the 64 bytes allowed below would be
        // saved without trouble, and the failure would never be exercised.
        ASSERT_GT(layout.Bytes().size(), 64 + before.size());
        bool saved = true;
        {
            // The limit holds for this block. It has to end before the file is read back and
            // before the second save, which needs the room.
            TFileSizeLimit full(64);
            saved = layout.Save(path, error);
        }
        EXPECT_FALSE(saved) << objects << " objects: a write that failed is not reported as done";
        EXPECT_FALSE(error.isEmpty()) << objects;
        EXPECT_EQ(ReadFile(path), before) << objects << " objects: the old layout is whole";
        // The folder holds layout.ini and nothing else, so whatever the failed save wrote on the
        // way has been removed again.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList {u"layout.ini"_s}) << objects << ": no temporary file left";

        // With room on the disk again the same layout is saved and reads back.
        ASSERT_TRUE(layout.Save(path, error)) << error.toStdString();
        TLayoutFile reread;
        ASSERT_TRUE(reread.Load(path)) << reread.Problem().toStdString();
        EXPECT_EQ(reread.Sections().size(), objects);
        // Looks at the last object, index 5 or 199, whose ZOrder equals its index. A file cut
        // short at the end would lose this one first.
        EXPECT_EQ(reread.Entry(u"Player0_%1"_s.arg(objects - 1)).ZOrder, objects - 1);
    }
}

TEST(LayoutFile, PresetNamesAreTheFilesNamesInNaturalOrder)
{
    // Natural order compares the digits as a number, so 9 comes before 10. layout.ini has no
    // preset name, other-1.ini has the wrong prefix, and the file in the subfolder shows that the
    // search does not descend.
    QTemporaryDir dir;
    for (const char* name : {"layout-10.ini", "layout-9.ini", "layout-Night show.ini", "layout.ini", "other-1.ini"})
        WriteFile(dir.path() + u'/' + QString::fromLatin1(name), "[Toolbar]\n");
    QDir(dir.path()).mkdir(u"sub"_s);
    WriteFile(dir.path() + u"/sub/layout-1.ini"_s, "[Toolbar]\n");
    EXPECT_EQ(LayoutPresetNames(dir.path()), (QStringList {u"9"_s, u"10"_s, u"Night show"_s}));
}

// ---------------------------------------------------------------------------------------------

class FreeLayoutTest : public ::testing::Test {
protected:
    // Builds a station with six layout objects: the toolbar, two playlists, two players for the
    // first playlist and one for the second. The form is not made here, because a test first
    // writes the layout files and settings it should start from.
    FreeLayoutTest()
        // A station of two playlists without a cartwall.
        : fBed("[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n"
               "[Playlist1]\nPlayerCount=1\nPrebufferCount=0\n[Cartwall]\nEnabled=off\n")
    {
        fBed.Start();
        // The browser host in a window of its own stays out of the layout: the cases below are
        // about the objects on the layout area (the browser's own place has a test of its own).
        fBed.instance()->GetConfig()->WriteOnOff(u"gui"_s, u"Browser"_s, u"SeparateWindow"_s, true);
        fSkin = std::make_unique<TSkinManager>(fDir.path() + u"/skin.ini"_s);
    }
    // The form goes while the dialogs are still in the mode the test chose. Then the switch, which
    // lies outside the fixture, is put back so that it does not carry over into the next test.
    ~FreeLayoutTest() override
    {
        fForm.reset();
        SetDialogsNonInteractive(false);
    }

    // The layout and its presets live in the instance's configuration folder, as layout.ini and
    // layout-NAME.ini. fDir is a different folder, used for the skin, pictures and exports.
    QString ConfigFile(const QString& iName) const { return fBed.instance()->GetConfigFolder() + u'/' + iName; }

    void ShowForm(bool iDesigner = false)
    {
        // The assignment would build the new form before it destroyed the old one. A test that
        // shows a second form therefore calls fForm.reset() first, so that two forms never share
        // the instance and the old one has finished before the new one reads its settings.
        fForm = std::make_unique<TLayoutMainForm>(fBed.instance(), fSkin.get(), iDesigner);
        fForm->resize(900, 600);
        fForm->show();
        ASSERT_TRUE(PumpUntil([&] { return fForm->LayoutArea()->isVisible(); }));
    }

    QRect Bounds(const QString& iName) const
    {
        // An unknown name gives a rectangle with negative width and height, which equals no
        // expected place, so a comparison fails instead of following a null pointer.
        QWidget* control = fForm->LayoutControl(iName);
        return control ? control->geometry() : QRect(-1, -1, -1, -1);
    }

    // n screen objects of the clock kind in the browser row.
    void AddClocks(int iCount)
    {
        // To be called before ShowForm, so that the form finds the objects when it is built.
        // Object number i appears in the layout as Time0, Time1 and so on, and its section may
        // also be called ScreenObject0, ScreenObject1.
        IConfiguration* config = fBed.instance()->GetConfig();
        for (int i = 0; i < iCount; ++i) {
            config->WriteString(u"screenobjects"_s, u"ScreenObject%1"_s.arg(i), u"Type"_s, u"Time"_s);
            config->WriteOnOff(u"screenobjects"_s, u"ScreenObject%1"_s.arg(i), u"Enabled"_s, true);
        }
    }

    // Members are destroyed from the last to the first: the form goes before the skin manager and
    // the engine bed it holds pointers to, and the folder goes last.
    QTemporaryDir fDir;
    TEngineBed fBed;
    std::unique_ptr<TSkinManager> fSkin;
    std::unique_ptr<TLayoutMainForm> fForm;
};

TEST_F(FreeLayoutTest, TheBrowserHostInTheLayoutIsTheFirstObject)
{
    // Takes back the fixture's setting. It has to happen before the form is made, which then puts
    // the browser into the layout.
    fBed.instance()->GetConfig()->WriteOnOff(u"gui"_s, u"Browser"_s, u"SeparateWindow"_s, false);
    WriteFile(ConfigFile(u"layout.ini"_s), "[Browser]\nLeft=600\nTop=10\nWidth=280\nHeight=400\n");
    ShowForm();
    const QStringList names = fForm->LayoutNames();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.first(), u"Browser"_s);
    // mid() gives an empty list when there is no second name, so a short list fails the comparison
    // rather than reading past the end.
    EXPECT_EQ(names.mid(1, 1), QStringList {u"Toolbar"_s});
    EXPECT_EQ(Bounds(u"Browser"_s), QRect(600, 10, 280, 400));
}

TEST_F(FreeLayoutTest, ObjectsTakeTheirSectionsAliasesAndOtherwiseCascade)
{
    // Three clocks cover three ways to a place: Time0 has no section, Time1 has both its own and
    // an alias, Time2 has the alias alone.
    AddClocks(3);
    WriteFile(ConfigFile(u"layout.ini"_s), "[Playlist0]\nLeft=300\nTop=40\nWidth=500\nHeight=350\n"
                                           "[ScreenObject2]\nLeft=600\nTop=5\nWidth=120\nHeight=30\n"
                                           "[ScreenObject1]\nLeft=1\nTop=1\nWidth=11\nHeight=11\n"
                                           "[Time1]\nLeft=700\nWidth=90\n"
                                           "[Player0_1]\nWidth=260\n");
    ShowForm();
    EXPECT_FALSE(fForm->LayoutFileDamaged());
    EXPECT_EQ(fForm->LayoutNames(), (QStringList {u"Toolbar"_s, u"Time0"_s, u"Time1"_s, u"Time2"_s, u"Playlist0"_s, u"Player0_0"_s,
                                                  u"Player0_1"_s, u"Playlist1"_s, u"Player1_0"_s}));
    // The default place of object i is (20i, 20i) with 200 by 100, and i also counts objects that
    // have a section. Player0_0 is index 5 and so lies at 100,100. Time1 takes Left 700 and Width
    // 90 from its own section, and Top 1 and Height 11 from ScreenObject1. Player0_1, index 6,
    // keeps 120,120 and the height of 100.
    const struct {
        const char* Name;
        QRect Expected;
    } cases[] = {
        {"Toolbar", {0, 0, 200, 100}},       // the first object cascades from the corner
        {"Time0", {20, 20, 200, 100}},       // no section: the next step of the cascade
        {"Time1", {700, 1, 90, 11}},         // its own section over its alias, key by key
        {"Time2", {600, 5, 120, 30}},        // only the alias made from its index
        {"Playlist0", {300, 40, 500, 350}},  // its section
        {"Player0_0", {100, 100, 200, 100}},
        {"Player0_1", {120, 120, 260, 100}},  // a section with one key keeps the rest of the cascade
        {"Playlist1", {140, 140, 200, 100}},
        {"Player1_0", {160, 160, 200, 100}},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.Name);
        EXPECT_EQ(Bounds(name), c.Expected) << c.Name << ": " << Str(Bounds(name)).toStdString();
        EXPECT_TRUE(fForm->LayoutControl(name)->isVisible()) << c.Name;
        EXPECT_EQ(fForm->LayoutControl(name)->parentWidget(), fForm->LayoutArea()) << c.Name;
    }
    // Refused although the widget offered is another one: the name decides.
    EXPECT_FALSE(fForm->AddLayoutControl(u"Playlist0"_s, {}, false, fForm->PlaylistWindow(1))) << "a name is registered once";
}

TEST_F(FreeLayoutTest, ADamagedLayoutFileSaysSoAndKeepsEveryObjectOnScreen)
{
    // A layout cut off in the middle of a write by another program.
    WriteFile(ConfigFile(u"layout.ini"_s), "[Playlist0]\nLeft=5000\nTop=5000\nWidth=0\nHeight=0\n[Player0_0]\nLef");
    ShowForm();
    EXPECT_TRUE(fForm->LayoutFileDamaged());
    // The message reaches the status bar through the event loop, so it is awaited and not read
    // straight after the show.
    ASSERT_TRUE(PumpUntil([&] { return fForm->StatusText(0).contains(u"layout file cannot be read"_s); }))
        << fForm->StatusText(0).toStdString();
    // One header, four keys and a second header make six lines; the cut-off "Lef" is the seventh.
    EXPECT_TRUE(fForm->StatusText(0).contains(u"line 7"_s)) << fForm->StatusText(0).toStdString();
    const QStringList names = fForm->LayoutNames();
    ASSERT_EQ(names.size(), 6);
    for (int i = 0; i < names.size(); ++i) {
        QWidget* control = fForm->LayoutControl(names[i]);
        // The section of Playlist0 was complete before the damage, yet its 5000,5000 with no size
        // is not used. As object 1 it lies at 20,20 like any object without a section.
        EXPECT_EQ(control->geometry(), QRect(20 * i, 20 * i, 200, 100)) << names[i].toStdString() << " takes the default place";
        EXPECT_TRUE(control->isVisible()) << names[i].toStdString();
    }
    EXPECT_EQ(ReadFile(ConfigFile(u"layout.ini"_s)).right(3), "Lef") << "the damaged file is left for the user to look at";
}

TEST_F(FreeLayoutTest, LayoutCommandsMoveResizeHideShowAndRestack)
{
    ShowForm();
    QWidget* playlist = fForm->LayoutControl(u"Playlist0"_s);
    QWidget* player = fForm->LayoutControl(u"Player0_0"_s);
    // The commands run one after another on the same form, so each row starts from the place the
    // row before left. A refused command therefore repeats the previous rectangle. The result
    // tells whether the text is a layout command, not whether anything moved: an unknown name
    // gives true and changes nothing, and so does a width of 99999999999, which no int can hold.
    const struct {
        const char* Command;
        bool IsLayoutCommand;
        QRect Expected;  // of Playlist0 afterwards
        bool Visible;
    } cases[] = {
        {"LAYOUT SET Playlist0 10 20 300 400", true, {10, 20, 300, 400}, true},
        {"LAYOUT SET Playlist0 -10 20 300 400", false, {10, 20, 300, 400}, true},  // digits only
        {"LAYOUT SET Playlist0 1 2 3", false, {10, 20, 300, 400}, true},
        {"LAYOUT SET Playlist0 1 2 3 4 ", false, {10, 20, 300, 400}, true},  // nothing may follow
        {"layout set Playlist0 1 2 3 4", false, {10, 20, 300, 400}, true},   // commands are case-sensitive
        {"LAYOUT SET Nowhere 1 2 3 4", true, {10, 20, 300, 400}, true},       // an unknown name does nothing
        {"LAYOUT SET Playlist0 1 2 99999999999 4", true, {10, 20, 300, 400}, true},  // beyond any size
        {"LAYOUT MOVE Playlist0 55 66", true, {55, 66, 300, 400}, true},
        {"LAYOUT RESIZE Playlist0 310 220", true, {55, 66, 310, 220}, true},
        {"LAYOUT HIDE Playlist0", true, {55, 66, 310, 220}, false},
        {"LAYOUT SHOW Playlist0", true, {55, 66, 310, 220}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fForm->ExecuteLayoutCommand(QString::fromLatin1(c.Command)), c.IsLayoutCommand) << c.Command;
        EXPECT_EQ(playlist->geometry(), c.Expected) << c.Command << ": " << Str(playlist->geometry()).toStdString();
        EXPECT_EQ(playlist->isVisible(), c.Visible) << c.Command;
    }
    fForm->ExecuteLayoutCommand(u"LAYOUT BRINGTOFRONT Playlist0"_s);
    // Compared with a sibling first; the exact index 0 below holds because this skin has no
    // background picture lying underneath.
    EXPECT_GT(StackIndex(playlist), StackIndex(player));
    fForm->ExecuteLayoutCommand(u"LAYOUT SENDTOBACK Playlist0"_s);
    EXPECT_LT(StackIndex(playlist), StackIndex(player));
    EXPECT_EQ(StackIndex(playlist), 0);
    EXPECT_FALSE(QFile::exists(ConfigFile(u"layout.ini"_s))) << "commands are not written to layout.ini";
}

TEST_F(FreeLayoutTest, ARemoteReachesTheLayoutThroughTheInstance)
{
    ShowForm();
    // The command takes the way of a remote: it is given to the instance's controller and not to
    // the form, and it takes effect while events are being processed.
    fBed.instance()->GetRemoteController()->ExecuteCommand(u"LAYOUT SET Player0_1 12 34 321 123"_s);
    ASSERT_TRUE(PumpUntil([&] { return Bounds(u"Player0_1"_s) == QRect(12, 34, 321, 123); })) << Str(Bounds(u"Player0_1"_s)).toStdString();
}

TEST_F(FreeLayoutTest, TheSkinsBackgroundLiesBehindEveryObjectAndABadOneIsReported)
{
    // The plain colour makes one pixel enough to recognise the picture later. The toolbar is moved
    // away from the corner, and the nearest remaining object starts at y 20, so the point 10,10
    // stays free.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(10, 120, 200));
    const QString good = fDir.path() + u"/studio.png"_s;
    ASSERT_TRUE(picture.save(good));
    WriteFile(fDir.path() + u"/skin.ini"_s, "[MainWindow]\nBackground=" + good.toUtf8() + "\n");
    // The fixture's skin manager was made before this skin.ini existed, so a new one is made to
    // read it. No form exists yet that could still point to the old one.
    fSkin = std::make_unique<TSkinManager>(fDir.path() + u"/skin.ini"_s);
    WriteFile(ConfigFile(u"layout.ini"_s), "[Toolbar]\nLeft=100\nTop=100\n[Playlist0]\nLeft=300\n");
    ShowForm();
    auto* background = fForm->LayoutArea()->findChild<QLabel*>(u"Background"_s);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(StackIndex(background), 0) << "behind every object";
    fForm->ExecuteLayoutCommand(u"LAYOUT SENDTOBACK Playlist0"_s);
    // Index 0 stays with the background, so an object sent to the back ends up at 1 here and does
    // not vanish behind the picture.
    EXPECT_EQ(StackIndex(background), 0) << "even behind one sent to the back";
    const QImage shot = fForm->LayoutArea()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(10, 10), QColor(10, 120, 200)) << "the picture shows where no object lies";
    // The form holds a pointer to the skin manager that is replaced next, so it has to go first.
    fForm.reset();

    WriteFile(fDir.path() + u"/skin.ini"_s, "[MainWindow]\nBackground=" + fDir.path().toUtf8() + "/missing.png\n");
    fSkin = std::make_unique<TSkinManager>(fDir.path() + u"/skin.ini"_s);
    ShowForm();
    EXPECT_EQ(fForm->LayoutArea()->findChild<QLabel*>(u"Background"_s), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return fForm->StatusText(0).contains(u"Error loading skin: "_s); })) << fForm->StatusText(0).toStdString();
    EXPECT_EQ(fForm->LayoutNames().size(), 6) << "the studio goes on without the picture";
}

TEST_F(FreeLayoutTest, AScreenObjectThatWentIsNoLongerMoved)
{
    AddClocks(2);
    ShowForm();
    ASSERT_NE(fForm->LayoutControl(u"Time1"_s), nullptr);
    // The argument is the index in the list of screen objects, so 1 takes away Time1. From then on
    // its name finds no control, which is how later commands and presets pass it by.
    fForm->ScreenObjects()->Delete(1);
    EXPECT_EQ(fForm->LayoutControl(u"Time1"_s), nullptr);
    // Still true, because the text is a well-formed command; it just finds nothing to move.
    EXPECT_TRUE(fForm->ExecuteLayoutCommand(u"LAYOUT SET Time1 1 2 3 4"_s));
    WriteFile(ConfigFile(u"layout-after.ini"_s), "[Time1]\nLeft=5\n[Time0]\nLeft=77\n");
    fForm->ApplyLayoutPreset(u"after"_s);
    EXPECT_EQ(Bounds(u"Time0"_s).x(), 77) << "the others still follow the preset";
}

TEST_F(FreeLayoutTest, TheDesignerOutlivesAScreenObjectThatWent)
{
    // Saving below must not stop at a dialog that nobody would answer.
    SetDialogsNonInteractive(true);
    AddClocks(2);
    ShowForm(true);
    TLayoutDesignerForm* designer = fForm->Designer();
    TControlPosition* clock = designer->Find(u"Time1"_s);
    ASSERT_NE(clock, nullptr);
    fForm->ScreenObjects()->Delete(1);
    // The designer keeps its entry for the object, with a null control in place of the widget. The
    // pointer taken before the deletion therefore stays usable, and code that walks the entries
    // has to expect a null control.
    EXPECT_EQ(clock->Control(), nullptr);
    for (int i = 0; i < designer->Count(); ++i)
        designer->Select(i);
    // The loop above selected each entry in turn, the one without a widget included, and ended on
    // the last one. An edit, a restacking and a command now run while the entry that lost its
    // widget is still listed.
    designer->LeftEdit()->setValue(10);
    designer->ZOrderChanged();
    fForm->ExecuteLayoutCommand(u"LAYOUT MOVE Time0 3 4"_s);
    EXPECT_FALSE(clock->GetResizeNode(8)->isVisible()) << "no handles for what is gone";
    ASSERT_TRUE(designer->SaveLayout());
    TLayoutFile saved;
    ASSERT_TRUE(saved.Load(ConfigFile(u"layout.ini"_s)));
    EXPECT_TRUE(saved.HasSection(u"Time0"_s));
    // Saving leaves out entries without a control, so the next start finds no section for an
    // object that is gone.
    EXPECT_FALSE(saved.HasSection(u"Time1"_s));
}

TEST_F(FreeLayoutTest, EqualZOrdersStackInRegistrationOrderTheHighestOnTop)
{
    // Playlist0, Player0_0 and Player0_1 share ZOrder 2 and have to keep the order in which they
    // were registered. The toolbar is registered first but has the highest number, so it must end
    // on top.
    WriteFile(ConfigFile(u"layout.ini"_s), "[Toolbar]\nZOrder=9\n[Playlist0]\nZOrder=2\n[Player0_0]\nZOrder=2\n[Player0_1]\nZOrder=2\n"
                                           "[Playlist1]\nZOrder=0\n[Player1_0]\nZOrder=1\n");
    ShowForm();
    // Sorts the names by where the widgets really lie. The indexes are distinct because the
    // objects are siblings in the layout area, which gives the sort a single possible result.
    QStringList fromBack = fForm->LayoutNames();
    std::sort(fromBack.begin(), fromBack.end(), [&](const QString& a, const QString& b) {
        return StackIndex(fForm->LayoutControl(a)) < StackIndex(fForm->LayoutControl(b));
    });
    EXPECT_EQ(fromBack, (QStringList {u"Playlist1"_s, u"Player1_0"_s, u"Playlist0"_s, u"Player0_0"_s, u"Player0_1"_s, u"Toolbar"_s}));
}

TEST_F(FreeLayoutTest, PresetsSwitchTheLayoutAndTheMenuOffersThem)
{
    ShowForm();
    ASSERT_NE(fForm->LayoutMenuButton(), nullptr);
    EXPECT_FALSE(fForm->LayoutMenuAction()->isVisible()) << "no preset, no menu";

    WriteFile(ConfigFile(u"layout-Night show.ini"_s), "[Playlist0]\nLeft=400\nTop=10\nWidth=320\nHeight=240\nZOrder=50\n"
                                                      "[Player0_0]\nLeft=7\nDetached=on\n");
    WriteFile(ConfigFile(u"layout-2.ini"_s), "[Playlist0]\nLeft=1\n");
    // The preset files were written after the form was shown, so the menu has to be told to look
    // again.
    fForm->UpdateLayoutMenu();
    EXPECT_TRUE(fForm->LayoutMenuAction()->isVisible());
    QStringList entries;
    for (QAction* action : fForm->LayoutMenu()->actions())
        entries << action->text();
    EXPECT_EQ(entries, (QStringList {u"2"_s, u"Night show"_s}));

    const QRect player = Bounds(u"Player0_0"_s);
    EXPECT_TRUE(fForm->ExecuteLayoutCommand(u"LAYOUT PRESET Night show"_s));
    EXPECT_EQ(Bounds(u"Playlist0"_s), QRect(400, 10, 320, 240));
    // The preset gives Left alone for this player, and the other three numbers stay as they were.
    // In a preset a missing key means no change; it does not send the object back to its default
    // place.
    EXPECT_EQ(Bounds(u"Player0_0"_s), QRect(7, player.y(), player.width(), player.height()));
    EXPECT_EQ(fForm->LayoutControl(u"Player0_0"_s)->parentWidget(), fForm->LayoutArea()) << "presets detach nothing";
    // ZOrder=50 lifts the playlist above all the others, which the preset gives no number.
    for (const QString& name : fForm->LayoutNames()) {
        if (name != u"Playlist0"_s) {
            EXPECT_GT(StackIndex(fForm->LayoutControl(u"Playlist0"_s)), StackIndex(fForm->LayoutControl(name))) << name.toStdString();
        }
    }

    // A missing preset moves nothing; a damaged one neither.
    const QRect before = Bounds(u"Playlist0"_s);
    // The rectangle taken before is compared after both attempts. The broken preset does hold a
    // complete Left=3, which must not be applied once a later line fails.
    fForm->ApplyLayoutPreset(u"Nowhere"_s);
    EXPECT_EQ(Bounds(u"Playlist0"_s), before);
    WriteFile(ConfigFile(u"layout-broken.ini"_s), "[Playlist0]\nLeft=3\nTop");
    fForm->ApplyLayoutPreset(u"broken"_s);
    EXPECT_EQ(Bounds(u"Playlist0"_s), before);
}

TEST_F(FreeLayoutTest, ADetachedObjectGetsAWindowOfItsOwnThatTheUserCannotClose)
{
    WriteFile(ConfigFile(u"layout.ini"_s), "[Player1_0]\nDetached=on\nLeft=40\nTop=50\nWidth=530\nHeight=220\n");
    ShowForm();
    QWidget* window = fForm->LayoutControl(u"Player1_0"_s);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), u"Sendalon"_s);
    // The panel itself sits inside the extra window. The layout name leads to that window, so
    // geometry and commands address the window and not the panel.
    EXPECT_EQ(fForm->PlayerPanel(1, 0)->parentWidget(), window);
    EXPECT_EQ(window->geometry(), QRect(40, 50, 530, 220));
    // close() returns false when the widget ignores the close event.
    EXPECT_FALSE(window->close()) << "the close request is refused";
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(fForm->ExecuteLayoutCommand(u"LAYOUT MOVE Player1_0 60 70"_s));
    EXPECT_EQ(window->pos(), QPoint(60, 70)) << "commands act on the window";
}

// A station whose program goes without the layout skin module.
TEST(FreeLayoutWithoutModule, TheStudioKeepsItsOwnLayoutEvenWithALayoutFile)
{
    // The second argument names the module this station does without. Without it the answer stays
    // false whether or not a layout file is there.
    TEngineBed bed({}, {u"TLayoutSkinModule"_s});
    EXPECT_FALSE(FreeLayoutApplies(bed.instance())) << "neither";
    WriteFile(bed.instance()->GetConfigFolder() + u"/layout.ini"_s, "[Toolbar]\n");
    EXPECT_FALSE(FreeLayoutApplies(bed.instance())) << "a layout without the module";
}

TEST_F(FreeLayoutTest, TheStudioChoosesTheFreeLayoutOnlyWithLayoutFileAndModule)
{
    // The program's start-up made the module.
    const QString file = ConfigFile(u"layout.ini"_s);
    EXPECT_FALSE(FreeLayoutApplies(fBed.instance())) << "the module without a layout";
    WriteFile(file, "[Toolbar]\n");
    // The file is looked for at each call: writing it turns the answer to true and removing it
    // turns it back, with the same instance running.
    EXPECT_TRUE(FreeLayoutApplies(fBed.instance()));
    QFile::remove(file);
    EXPECT_FALSE(FreeLayoutApplies(fBed.instance())) << "the module without a layout";

    // The module offers the designer run mode, which start-up finds by its name.
    const std::optional<TMainWindowChoice> choice = FindMainWindowClass(u"designer"_s, {&TLayoutSkinModule::ClassInfo()});
    // Checked before the choice is read, since an empty optional may not be dereferenced.
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->WindowClass, &kDesignerMainWindowClass);
}

// ---------------------------------------------------------------------------------------------

TEST(LayoutDesigner, ListsObjectsInNaturalOrderOfTheirNames)
{
    QWidget area;
    area.resize(400, 300);
    TLayoutDesignerForm designer(&area, &area, nullptr);
    // The widgets are children of the area but are owned by this vector. Being declared last, it
    // is destroyed first, and each widget then leaves its parent, so the area does not delete it a
    // second time.
    std::vector<std::unique_ptr<QWidget>> controls;
    for (const char* name : {"Player0_10", "Toolbar", "Player0_9", "Playlist0", "Player0_1"}) {
        controls.push_back(std::make_unique<QWidget>(&area));
        designer.AddControl(QString::fromLatin1(name), controls.back().get(), false, 0);
    }
    QStringList listed;
    for (int i = 0; i < designer.ObjectList()->count(); ++i)
        listed << designer.ObjectList()->item(i)->text();
    // The names were added out of order. Player0_9 comes before Player0_10 because the digits
    // count as a number, where a plain text sort would turn the two around.
    EXPECT_EQ(listed, (QStringList {u"Player0_1"_s, u"Player0_9"_s, u"Player0_10"_s, u"Playlist0"_s, u"Toolbar"_s}));
    for (int i = 0; i < designer.Count(); ++i)
        EXPECT_EQ(designer.Position(i)->Section(), listed[i]) << "list and positions in step";
    // isHidden() is asked because the area is never shown: isVisible() would be false for each
    // handle whatever the box said. The nine handles are numbered 0 to 8.
    designer.MouseResizingBox()->setChecked(false);
    for (int i = 0; i < designer.Count(); ++i)
        for (int n = 0; n < 9; ++n)
            EXPECT_TRUE(designer.Position(i)->GetResizeNode(n)->isHidden());
}

TEST_F(FreeLayoutTest, ALayoutDesignedWithHandlesAndEditsIsSavedAndComesBackIdentical)
{
    SetDialogsNonInteractive(true);
    WriteFile(ConfigFile(u"layout.ini"_s), "[Playlist0]\nLeft=100\nTop=100\nWidth=300\nHeight=200\n[Player1_0]\nDetached=on\n");
    ShowForm(true);
    TLayoutDesignerForm* designer = fForm->Designer();
    ASSERT_NE(designer, nullptr);
    EXPECT_TRUE(designer->isVisible());
    // All six objects are listed, although the file has sections for two of them.
    EXPECT_EQ(designer->Count(), 6);
    EXPECT_FALSE(designer->Changed());

    TControlPosition* playlist = designer->Find(u"Playlist0"_s);
    ASSERT_NE(playlist, nullptr);
    QWidget* control = playlist->Control();
    // The handles sit on the corners, edge midpoints and centre.
    EXPECT_EQ(playlist->GetResizeNode(0)->pos(), QPoint(98, 98));
    // A corner handle starts 2 pixels before its corner: 100 + 300 - 2 = 398 and 100 + 200 - 2 =
    // 298. The centre handle starts 4 pixels before the middle: 100 + 150 - 4 = 246 and 100 + 100
    // - 4 = 196.
    EXPECT_EQ(playlist->GetResizeNode(4)->pos(), QPoint(398, 298));
    EXPECT_EQ(playlist->GetResizeNode(8)->pos(), QPoint(246, 196));

    // The centre handle moves without resizing.
    Drag(playlist, 8, playlist->GetResizeNode(8)->mapToGlobal(playlist->GetResizeNode(8)->rect().center()) + QPoint(30, 15));
    EXPECT_EQ(control->geometry(), QRect(130, 115, 300, 200)) << Str(control->geometry()).toStdString();
    EXPECT_TRUE(designer->Changed());
    EXPECT_EQ(designer->ObjectList()->currentItem()->text(), u"Playlist0"_s) << "pressing a handle selects its object";
    EXPECT_EQ(designer->LeftEdit()->value(), 130);
    // The new corner is 130,115; less the 2 pixels of the handle that gives 128,113.
    EXPECT_EQ(playlist->GetResizeNode(0)->pos(), QPoint(128, 113)) << "the handles follow";
    // The top handle changes only top and height.
    Drag(playlist, 1, control->parentWidget()->mapToGlobal(QPoint(999, 60)));
    // The 999 across is ignored. The bottom edge stays at 115 + 200 = 315, so with the top at 60
    // the height becomes 255.
    EXPECT_EQ(control->geometry(), QRect(130, 60, 300, 255)) << Str(control->geometry()).toStdString();
    // The bottom-right corner: right and bottom.
    Drag(playlist, 4, control->parentWidget()->mapToGlobal(QPoint(500, 400)));
    // The top-left corner stays at 130,60, so the size becomes 500 - 130 = 370 by 400 - 60 = 340.
    EXPECT_EQ(control->geometry(), QRect(130, 60, 370, 340)) << Str(control->geometry()).toStdString();

    // Numbers for another object; the detached one has no handles but takes its numbers.
    const int toolbar = designer->ObjectList()->findItems(u"Toolbar"_s, Qt::MatchExactly).first()->listWidget()->row(
        designer->ObjectList()->findItems(u"Toolbar"_s, Qt::MatchExactly).first());
    // A row of the list can be passed to Select because the list and the positions are kept in the
    // same order.
    designer->Select(toolbar);
    designer->LeftEdit()->setValue(500);
    designer->WidthEdit()->setValue(380);
    designer->ZOrderEdit()->setValue(40);
    // Only Left was typed. The toolbar is the first object of the cascade, so its top is still 0.
    EXPECT_EQ(fForm->LayoutControl(u"Toolbar"_s)->geometry().topLeft(), QPoint(500, 0));
    EXPECT_EQ(fForm->LayoutControl(u"Toolbar"_s)->width(), 380);
    TControlPosition* detached = designer->Find(u"Player1_0"_s);
    ASSERT_NE(detached, nullptr);
    // Code that works with handles has to allow for null here: a detached object has none.
    EXPECT_EQ(detached->GetResizeNode(0), nullptr);
    for (int i = 0; i < designer->Count(); ++i)
        if (designer->Position(i) == detached)
            designer->Select(i);
    EXPECT_TRUE(designer->DetachBox()->isChecked());
    designer->TopEdit()->setValue(333);
    // A window of its own: the platform's window manager may nudge it by its frame.
    EXPECT_NEAR(detached->Control()->y(), 333, 4);
    designer->DetachBox()->setChecked(false);
    // Clearing the box changes what will be saved. The object becomes part of the layout area at
    // the next start.
    EXPECT_FALSE(detached->Detached());

    ASSERT_TRUE(designer->SaveLayout());
    EXPECT_FALSE(designer->Changed());
    TLayoutFile saved;
    ASSERT_TRUE(saved.Load(ConfigFile(u"layout.ini"_s))) << saved.Problem().toStdString();
    // Saving writes a section for each object, including the four that the file did not mention
    // before.
    EXPECT_EQ(saved.Sections().size(), 6);
    for (const QString& name : saved.Sections())
        EXPECT_TRUE(saved.Entry(name).Detached.has_value()) << name.toStdString() << ": Detached written for every object";
    EXPECT_EQ(saved.Entry(u"Player1_0"_s).Detached, false);
    EXPECT_EQ(saved.Entry(u"Toolbar"_s).ZOrder, 40);

    QMap<QString, QRect> designed;
    QMap<QString, int> stacking;
    for (const QString& name : fForm->LayoutNames())
        if (name != u"Player1_0"_s) {  // comes back attached next time: placed in the area instead
            // Taken while the form still exists, to be compared with the form built from the saved
            // file.
            designed[name] = Bounds(name);
            stacking[name] = StackIndex(fForm->LayoutControl(name));
        }
    fForm.reset();

    // The studio started again on the saved layout, without the designer.
    ShowForm(false);
    EXPECT_EQ(fForm->Designer(), nullptr);
    for (auto it = designed.begin(); it != designed.end(); ++it)
        EXPECT_EQ(Bounds(it.key()), it.value()) << it.key().toStdString() << ": " << Str(Bounds(it.key())).toStdString();
    EXPECT_EQ(fForm->LayoutControl(u"Player1_0"_s)->parentWidget(), fForm->LayoutArea());
    // Compared with the value in the file and not with 333, because the window may have been
    // nudged before its place was saved.
    EXPECT_EQ(Bounds(u"Player1_0"_s).y(), *saved.Entry(u"Player1_0"_s).Top);
    // The ZOrder of 40 typed in the designer survived the restart: the toolbar, first in
    // registration, lies above the playlist.
    EXPECT_GT(StackIndex(fForm->LayoutControl(u"Toolbar"_s)), StackIndex(fForm->LayoutControl(u"Playlist0"_s)));
}

TEST_F(FreeLayoutTest, TheDesignerExportsImportsAndDiscards)
{
    SetDialogsNonInteractive(true);
    WriteFile(ConfigFile(u"layout.ini"_s), "[Playlist0]\nLeft=100\nTop=100\nWidth=300\nHeight=200\n");
    ShowForm(true);
    TLayoutDesignerForm* designer = fForm->Designer();
    QWidget* playlist = fForm->LayoutControl(u"Playlist0"_s);

    // Moves the widget directly, without handles or edits. The preset and the export still get
    // these numbers, as the import further down proves, so they are taken from the widgets as they
    // stand.
    playlist->setGeometry(11, 12, 213, 214);
    ASSERT_FALSE(fForm->LayoutMenuAction()->isVisible());
    ASSERT_TRUE(designer->SavePreset(u"Morning"_s));
    EXPECT_EQ(designer->LastPresetName(), u"Morning"_s);
    EXPECT_TRUE(fForm->LayoutMenuAction()->isVisible()) << "the menu offers the new preset at once";
    EXPECT_EQ(fForm->GetLayoutPresets(), QStringList {u"Morning"_s});
    const QString exported = fDir.path() + u"/export.ini"_s;
    ASSERT_TRUE(designer->ExportLayout(exported));

    designer->DiscardLayout();
    // The 11,12 position lived in the preset and the export but not in layout.ini, so discarding
    // brings back the numbers written at the start.
    EXPECT_EQ(playlist->geometry(), QRect(100, 100, 300, 200)) << "back to layout.ini";
    EXPECT_FALSE(designer->Changed());

    ASSERT_TRUE(designer->ImportLayout(exported));
    EXPECT_EQ(playlist->geometry(), QRect(11, 12, 213, 214));
    // An import is applied to the running form but not yet saved to layout.ini, which is why it
    // counts as a change.
    EXPECT_TRUE(designer->Changed());
    // Puts the playlist back at 100,100 first. Otherwise it would already lie where the preset
    // puts it, and the next check would pass without the preset being applied.
    designer->DiscardLayout();
    // The main form's preset choice goes through the designer in designer mode.
    fForm->ApplyLayoutPreset(u"Morning"_s);
    EXPECT_EQ(playlist->geometry(), QRect(11, 12, 213, 214));

    // A damaged import changes nothing.
    WriteFile(exported, "[Playlist0]\nLeft=1\nWid");
    EXPECT_FALSE(designer->ImportLayout(exported));
    EXPECT_EQ(playlist->geometry(), QRect(11, 12, 213, 214));

    // A save the disk refuses is no save: the changes stay marked, the old layout.ini whole.
    playlist->setGeometry(21, 22, 223, 224);
    // The bytes are kept so that the comparison after the refused save covers the whole file and
    // not just some of its numbers.
    const QByteArray before = ReadFile(ConfigFile(u"layout.ini"_s));
    designer->ImportLayout(fDir.path() + u"/nothing-here.ini"_s);  // a missing file moves nothing
    // Has to hold before the save is tried, or finding the mark afterwards would say nothing about
    // the failure.
    ASSERT_TRUE(designer->Changed());
    EXPECT_EQ(playlist->geometry(), QRect(21, 22, 223, 224));
    {
        // Six sections need more than 64 bytes, so the save must fail. The limit ends with the
        // block.
        TFileSizeLimit full(64);
        EXPECT_FALSE(designer->SaveLayout());
    }
    EXPECT_TRUE(designer->Changed());
    EXPECT_EQ(ReadFile(ConfigFile(u"layout.ini"_s)), before);
    ASSERT_TRUE(PumpUntil([&] { return fForm->StatusText(0).contains(u"could not be saved"_s); })) << fForm->StatusText(0).toStdString();

    designer->AutomaticLayout();
    // The automatic layout works by removing layout.ini. Without that file FreeLayoutApplies gives
    // false, so the next start does not choose the free layout, while the form on screen stays as
    // it is.
    EXPECT_FALSE(QFile::exists(ConfigFile(u"layout.ini"_s)));
    EXPECT_EQ(playlist->geometry(), QRect(21, 22, 223, 224)) << "the running form keeps its layout";
}

TEST_F(FreeLayoutTest, MouseResizingIsRememberedForTheNextSession)
{
    ShowForm(true);
    TControlPosition* playlist = fForm->Designer()->Find(u"Playlist0"_s);
    ASSERT_NE(playlist, nullptr);
    // The handle is visible to begin with, so its absence after the box is cleared is a result of
    // the box.
    EXPECT_TRUE(playlist->GetResizeNode(8)->isVisible());
    fForm->Designer()->MouseResizingBox()->setChecked(false);
    EXPECT_FALSE(playlist->GetResizeNode(8)->isVisible());
    fForm.reset();
    // Read after the form has gone, so a value stored as late as its destruction is seen too. The
    // default is true, so false can come only from a stored setting.
    EXPECT_FALSE(fBed.instance()->GetConfig()->ReadOnOff(u"preferences"_s, u"LayoutDesigner"_s, u"MouseResizing"_s, true));

    ShowForm(true);
    EXPECT_FALSE(fForm->Designer()->MouseResizingBox()->isChecked());
    // The stored setting is applied while the designer is being built, without anybody touching
    // the box.
    EXPECT_FALSE(fForm->Designer()->Find(u"Playlist0"_s)->GetResizeNode(8)->isVisible()) << "no handles from the start";
}

TEST_F(FreeLayoutTest, ClosingWithUnsavedChangesAsksAndCancelKeepsTheStudioRunning)
{
    // The dialogs stay interactive in this test, because the question itself is what is being
    // tested.
    ShowForm(true);
    TLayoutDesignerForm* designer = fForm->Designer();
    designer->Select(0);
    // Adds to the present value so that the number is sure to differ. Setting an equal value would
    // send no change signal and leave nothing unsaved.
    designer->LeftEdit()->setValue(designer->LeftEdit()->value() + 5);
    ASSERT_TRUE(designer->Changed());
    EXPECT_FALSE(designer->close()) << "the designer refuses to close on its own";

    // Armed before close(), which does not return until the question has been answered.
    AnswerNextMessageBox(QMessageBox::Cancel);
    EXPECT_FALSE(fForm->close());
    EXPECT_TRUE(fForm->isVisible());
    EXPECT_TRUE(designer->Changed());
    EXPECT_FALSE(QFile::exists(ConfigFile(u"layout.ini"_s)));

    AnswerNextMessageBox(QMessageBox::No);
    // Asks the question directly without closing the form, so the same designer can be asked
    // again. True means that closing may go on, which holds for No and for Yes once the layout is
    // saved; cancelling made close() fail above.
    EXPECT_TRUE(designer->SaveConfirmation());
    EXPECT_FALSE(QFile::exists(ConfigFile(u"layout.ini"_s))) << "No closes without saving";
    AnswerNextMessageBox(QMessageBox::Yes);
    EXPECT_TRUE(designer->SaveConfirmation());
    EXPECT_TRUE(QFile::exists(ConfigFile(u"layout.ini"_s)));
    EXPECT_FALSE(designer->Changed());
}

TEST_F(FreeLayoutTest, AFreeLayoutLooksAsReviewed)
{
    WriteFile(ConfigFile(u"layout.ini"_s), "[Toolbar]\nLeft=0\nTop=0\nWidth=880\nHeight=30\n"
                                           "[Playlist0]\nLeft=0\nTop=34\nWidth=435\nHeight=300\n"
                                           "[Playlist1]\nLeft=445\nTop=34\nWidth=435\nHeight=300\n"
                                           "[Player0_0]\nLeft=0\nTop=340\nWidth=216\nHeight=110\n"
                                           "[Player0_1]\nLeft=219\nTop=340\nWidth=216\nHeight=110\n"
                                           "[Player1_0]\nLeft=445\nTop=340\nWidth=435\nHeight=110\nZOrder=20\n");
    ShowForm();
    // Gives the area a fixed size, so the picture does not depend on how much of the window the
    // rest of the form takes up.
    fForm->LayoutArea()->resize(880, 460);
    // Lets pending layout and paint events finish before the area is drawn into the picture.
    QCoreApplication::processEvents();
    const QImage shot = fForm->LayoutArea()->grab(QRect(0, 0, 880, 460)).toImage();
    // Saved before the comparison, so the picture is there to look at when the comparison fails.
    shot.save(u"test_gui_freelayout_studio.png"_s);
    guitest::ExpectMatchesReference(shot, u"freelayout_studio"_s);
}

TEST_F(FreeLayoutTest, TheDesignersHandlesLookAsReviewed)
{
    SetDialogsNonInteractive(true);
    WriteFile(ConfigFile(u"layout.ini"_s), "[Toolbar]\nLeft=0\nTop=0\nWidth=880\nHeight=30\n"
                                           "[Playlist0]\nLeft=20\nTop=50\nWidth=420\nHeight=260\n"
                                           "[Playlist1]\nLeft=460\nTop=50\nWidth=400\nHeight=260\n"
                                           "[Player0_0]\nLeft=20\nTop=330\nWidth=210\nHeight=110\n"
                                           "[Player0_1]\nLeft=240\nTop=330\nWidth=200\nHeight=110\n"
                                           "[Player1_0]\nLeft=460\nTop=330\nWidth=400\nHeight=110\n");
    ShowForm(true);
    fForm->LayoutArea()->resize(880, 460);
    TLayoutDesignerForm* designer = fForm->Designer();
    for (int i = 0; i < designer->Count(); ++i)
        if (designer->Position(i)->Section() == u"Playlist1"_s)
            designer->Select(i);
    QCoreApplication::processEvents();
    const QImage shot = fForm->LayoutArea()->grab(QRect(0, 0, 880, 460)).toImage();
    shot.save(u"test_gui_freelayout_designer.png"_s);
    // The handle starts 2 pixels before the corner, at 458,48, so the corner pixel 460,50 lies
    // inside it. Red marks the selected object and black the others.
    EXPECT_EQ(shot.pixelColor(460, 50), QColor(Qt::red)) << "the selected object's corner handle";
    EXPECT_EQ(shot.pixelColor(20, 50), QColor(Qt::black)) << "another object's corner handle";
    guitest::ExpectMatchesReference(shot, u"freelayout_designer"_s);
    // The designer's own window is saved for looking at and is not compared with a reference.
    designer->grab().toImage().save(u"test_gui_freelayout_designer_window.png"_s);
}

}  // namespace
