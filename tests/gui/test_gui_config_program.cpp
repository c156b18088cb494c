// The configuration program's window on the program's start-up instance (the instance kind of a
// run mode other than the studio): playlists and players edited in the tree and written on Save
// below their counts only, a player node reloading the page, the item types shown when none is
// chosen, the routing nodes of the players, every module page made (with or without the run-time
// mark) and saved, a page that throws or replaces the files, and Cancel. A screenshot of the
// player page is kept as test_gui_config_program.png next to the binary.
#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "audio/routing/audio_routing.h"
#include "gui/config/config_program.h"
#include "gui/config/page_base.h"
#include "gui/dialogs/dialogs.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTreeWidget>

#include <memory>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

struct TPageCalls {
    std::vector<std::string> Calls;
    std::vector<bool> Runtime;
    bool ThrowOnSave = false;
    bool Change = false;
};
TPageCalls gPages;

class TProgramTestPage : public TBaseConfigPageForm {
    SENDALON_CLASS(TProgramTestPage, TBaseConfigPageForm)
public:
    TProgramTestPage(QWidget* p, bool r, IInstanceData* i, TSkinManager* s, const char* iName)
        : TBaseConfigPageForm(p, r, i, s), fName(iName)
    {
        gPages.Runtime.push_back(r);
    }
    void ApplySettings() override { gPages.Calls.push_back(std::string("apply ") + fName); }
    void SaveSettings() override
    {
        gPages.Calls.push_back(std::string("save ") + fName);
        if (gPages.ThrowOnSave && std::string(fName) == "offline")
            throw Exception(u"disk full"_s);
        Instance()->GetConfig()->WriteString(u"programpages"_s, QString::fromLatin1(fName), u"Saved"_s, u"yes"_s);
    }
    void InstanceChanged() override { gPages.Calls.push_back(std::string("changed ") + fName); }
    // What a page that restored a backup does.
    void ReplaceFiles() { DoChange(); }

private:
    const char* fName;
};

// A page the running studio may edit.
class TRuntimeProgramPage : public TProgramTestPage {
    SENDALON_CLASS(TRuntimeProgramPage, TProgramTestPage)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TRuntimeProgramPage").Add<ConfigPathAttribute>(u"Program Pages\\Runtime"_s).Add<RuntimeConfigPageAttribute>();
    }
    TRuntimeProgramPage(QWidget* p, bool r, IInstanceData* i, TSkinManager* s) : TProgramTestPage(p, r, i, s, "runtime") {}
};

// A page only the configuration program offers.
class TOfflineProgramPage : public TProgramTestPage {
    SENDALON_CLASS(TOfflineProgramPage, TProgramTestPage)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TOfflineProgramPage").Add<ConfigPathAttribute>(u"Program Pages\\Offline"_s); }
    TOfflineProgramPage(QWidget* p, bool r, IInstanceData* i, TSkinManager* s) : TProgramTestPage(p, r, i, s, "offline") {}
};

class TLastProgramPage : public TProgramTestPage {
    SENDALON_CLASS(TLastProgramPage, TProgramTestPage)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TLastProgramPage").Add<ConfigPathAttribute>(u"Program Pages\\Last"_s); }
    TLastProgramPage(QWidget* p, bool r, IInstanceData* i, TSkinManager* s) : TProgramTestPage(p, r, i, s, "last") {}
};

void RegisterProgramTestPages(IInstanceData* iInstance)
{
    IFactory* factory = FactoryOf(iInstance);
    factory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TRuntimeProgramPage>().get(), -1000);
    factory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TOfflineProgramPage>().get(), -1001);
    factory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TLastProgramPage>().get(), -1002);
}

startuptest::TStartupOptions ProgramStartup(const QByteArray& iIni = {}, const QByteArray& iGuiIni = {})
{
    startuptest::TStartupOptions options = startuptest::OfflineStartup(iIni);
    options.Kind = TRunWindowKind::rwkOther;
    if (!iGuiIni.isEmpty())
        options.ConfigFiles[u"gui.ini"_s] = iGuiIni;
    return options;
}

// The configuration part as a reader of the file sees it (QSettings reads the keys of the section
// "General" at its top level).
std::unique_ptr<QSettings> PartFile(const startuptest::TStartupInstance& iRun, const QString& iPart)
{
    return std::make_unique<QSettings>(iRun.Root() + u"config/"_s + iPart + u".ini"_s, QSettings::IniFormat);
}

bool HasRoutingNode(TInstanceData* iInstance, const QString& iID)
{
    TAudioRoutingNode node;
    return iInstance->GetPlaybackRouting()->TryGetNode(iID, node);
}

class ConfigProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDialogsNonInteractive(true);
        gPages = TPageCalls();
    }
    void TearDown() override { SetDialogsNonInteractive(false); }
};

}  // namespace

TEST_F(ConfigProgramTest, SaveWritesThePlaylistsAndPlayersBelowTheirCountsAndCloses)
{
    // Stored before: a playlist beyond the new count and a player beyond its playlist's count.
    startuptest::TStartupInstance run(ProgramStartup(
        "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=4\n[Player0_3]\nName=Old D\n[Playlist5]\nPlayerCount=4\n"));
    TConfigForm form(run.instance(), nullptr);
    form.show();
    ASSERT_EQ(form.PlaylistCountEdit()->value(), 1);
    form.PlaylistCountEdit()->setValue(3);
    ASSERT_NE(form.PlaylistNode(2), nullptr);
    EXPECT_EQ(form.PlaylistNode(3), nullptr);
    EXPECT_EQ(form.PlaylistNode(2)->text(0), u"Playlist 3"_s);

    // Playlist 1 down to one player, playlist 2 up to three; a player renamed.
    const int playerCounts[] = {1, 3, 2};
    for (int p = 0; p < 3; ++p) {
        form.SelectNode(form.PlaylistNode(p));
        ASSERT_EQ(form.PageArea()->currentIndex(), int(TConfigForm::kPlaylistPage));
        form.PlayerCountEdit()->setValue(playerCounts[p]);
        EXPECT_EQ(form.PlaylistNode(p)->childCount(), playerCounts[p]) << p;
    }
    form.SelectNode(form.PlayerNode(1, 2));
    ASSERT_EQ(form.PageArea()->currentIndex(), int(TConfigForm::kPlayerPage));
    form.PlayerNameEdit()->setText(u"Evening C"_s);
    // The players' routing nodes follow the counts at once.
    const struct {
        const char* Node;
        bool Declared;
    } routing[] = {{"Player0_0", true}, {"Player0_1", false}, {"Player1_2", true}, {"Player1_2_PFL", true},
                   {"Player2_1", true}, {"Player2_2", false}, {"Player3_0", false}};
    for (const auto& r : routing)
        EXPECT_EQ(HasRoutingNode(run.instance(), QString::fromLatin1(r.Node)), r.Declared) << r.Node;

    const QString shot = QCoreApplication::applicationDirPath() + u"/test_gui_config_program.png"_s;
    EXPECT_TRUE(form.grab().save(shot)) << shot.toStdString();

    form.SaveClick();
    EXPECT_TRUE(form.IsClosed());
    EXPECT_FALSE(form.isVisible());
    const auto main = PartFile(run, u"Sendalon"_s);
    EXPECT_EQ(main->value(u"PlaylistCount"_s).toString(), u"3"_s);
    const struct {
        const char* Key;
        QString Value;  // empty: the key is absent
    } keys[] = {
        {"Playlist0/PlayerCount", u"1"_s},
        {"Playlist1/PlayerCount", u"3"_s},
        {"Playlist2/PlayerCount", u"2"_s},
        {"Playlist1/MaxHistoryCount", u"3"_s},
        {"Player1_2/Name", u"Evening C"_s},
        {"Player1_1/Name", u"B"_s},
        {"Player2_1/Color", u"Blue"_s},
        // Beyond the counts: never written, and what was stored stays.
        {"Player0_1/Name", {}},
        {"Player0_3/Name", u"Old D"_s},
        {"Playlist3/PlayerCount", {}},
        {"Playlist5/PlayerCount", u"4"_s},
    };
    for (const auto& k : keys)
        EXPECT_EQ(main->value(QString::fromLatin1(k.Key)).toString(), k.Value) << k.Key;
    // The display settings go to part "gui", the control bar under its own section.
    const auto gui = PartFile(run, u"gui"_s);
    EXPECT_EQ(gui->value(u"Playlist2/TimeFormatDuration"_s).toString(), u"hh:n!n:ss"_s);
    EXPECT_TRUE(gui->childGroups().contains(u"ControlBar2"_s));
    EXPECT_FALSE(gui->childGroups().contains(u"ControlBar3"_s));
}

TEST_F(ConfigProgramTest, APlayerNodeLoadsItsOwnRecordIntoThePage)
{
    startuptest::TStartupInstance run(ProgramStartup(
        "[General]\nPlaylistCount=2\n[Player0_0]\nName=Morning A\n[Player0_1]\nName=Morning B\nAutoLoadItemTypes=Music,News\n"
        "[Player1_0]\nName=Night A\nAutoLoadItemTypes=Jingle\n"));
    TConfigForm form(run.instance(), nullptr);
    form.show();
    const int allTypes = form.PlayerItemTypesList()->count();
    ASSERT_GT(allTypes, 2);
    const struct {
        int Playlist, Player;
        QString Name;
        QStringList Checked;  // empty: every item type
    } cases[] = {
        {0, 0, u"Morning A"_s, {}},
        {0, 1, u"Morning B"_s, {u"Music"_s, u"News"_s}},
        {1, 0, u"Night A"_s, {u"Jingle"_s}},
        {1, 1, u"B"_s, {}},
        {0, 0, u"Morning A"_s, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        // The player page is already showing from the second case on.
        form.SelectNode(form.PlayerNode(c.Playlist, c.Player));
        ASSERT_EQ(form.PageArea()->currentIndex(), int(TConfigForm::kPlayerPage));
        EXPECT_EQ(form.PlayerNameEdit()->text(), c.Name);
        QStringList checked;
        for (int i = 0; i < form.PlayerItemTypesList()->count(); ++i)
            if (form.PlayerItemTypesList()->item(i)->checkState() == Qt::Checked)
                checked << form.PlayerItemTypesList()->item(i)->text();
        if (c.Checked.isEmpty())
            EXPECT_EQ(checked.size(), allTypes);
        else
            EXPECT_EQ(checked, c.Checked);
    }
    // An edit lands in the record shown and in no other.
    form.SelectNode(form.PlayerNode(1, 0));
    form.PlayerNameEdit()->setText(u"Night X"_s);
    form.PlayerItemTypesList()->item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(form.PlayerRecord(1, 0).Name, u"Night X"_s);
    EXPECT_EQ(form.PlayerRecord(0, 0).Name, u"Morning A"_s);
    EXPECT_EQ(form.PlayerRecord(1, 0).AutoLoadItemTypes.Size(), 2);
}

TEST_F(ConfigProgramTest, OnlyTheOfferedElementsOfASetAreWritten)
{
    // Dragging is not offered: its stored value survives a save that changes the other options.
    startuptest::TStartupInstance run(ProgramStartup({}, "[Player0_0]\nDragging=on\nTruncateTime=off\n"));
    const TPlayerConfigRecord read = ReadPlayerConfig(run.instance()->GetConfig(), 0, 0);
    EXPECT_TRUE(read.PlayerOptions.Contains(SendalonGUITypes::poDragging));
    EXPECT_FALSE(read.PlayerOptions.Contains(SendalonGUITypes::poTruncateTime));
    TPlayerConfigRecord written = read;
    written.PlayerOptions.Exclude(SendalonGUITypes::poDragging);
    written.PlayerOptions.Include(SendalonGUITypes::poTruncateTime);
    written.AutoLoadItemTypes = SendalonTypes::TPlaylistItemTypes::All();
    WritePlayerConfig(run.instance()->GetConfig(), 0, 0, written);
    const TPlayerConfigRecord back = ReadPlayerConfig(run.instance()->GetConfig(), 0, 0);
    EXPECT_TRUE(back.PlayerOptions.Contains(SendalonGUITypes::poDragging));
    EXPECT_TRUE(back.PlayerOptions.Contains(SendalonGUITypes::poTruncateTime));
    // Every item type is stored as the empty text that means every type.
    EXPECT_EQ(run.instance()->GetConfig()->ReadString(u"Sendalon"_s, u"Player0_0"_s, u"AutoLoadItemTypes"_s, u"?"_s), QString());
    // A line break of the auto comment is stored as "\n" and read back as a line break.
    TPlaylistConfigRecord playlist = ReadPlaylistConfig(run.instance()->GetConfig(), 0);
    playlist.AutoCommentFormat = u"one\ntwo"_s;
    WritePlaylistConfig(run.instance()->GetConfig(), 0, playlist);
    EXPECT_EQ(run.instance()->GetConfig()->ReadString(u"gui"_s, u"Playlist0"_s, u"AutoCommentFormat"_s, {}), u"one\\ntwo"_s);
    EXPECT_EQ(ReadPlaylistConfig(run.instance()->GetConfig(), 0).AutoCommentFormat, u"one\ntwo"_s);
}

TEST_F(ConfigProgramTest, EveryModulePageIsMadeOfflineAndSavedInOrder)
{
    enum class TEnd { Saved, PageThrows, PageReplacedFiles, CancelNo, CancelYes };
    const struct {
        const char* Name;
        TEnd End;
        std::vector<std::string> Calls;  // after the pages were made and told of the instance
        bool Closed;
        bool FileWritten;
    } cases[] = {
        {"save applies and saves every page", TEnd::Saved,
         {"apply runtime", "save runtime", "apply offline", "save offline", "apply last", "save last"}, true, true},
        {"a page that throws stops the run there", TEnd::PageThrows,
         {"apply runtime", "save runtime", "apply offline", "save offline"}, false, false},
        {"a page that replaced the files closes without saving", TEnd::PageReplacedFiles, {}, true, false},
        {"Cancel answered No keeps the window", TEnd::CancelNo, {}, false, false},
        {"Cancel answered Yes closes unsaved", TEnd::CancelYes, {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        gPages = TPageCalls();
        gPages.ThrowOnSave = c.End == TEnd::PageThrows;
        startuptest::TStartupInstance run(ProgramStartup());
        RegisterProgramTestPages(run.instance());
        TConfigForm form(run.instance(), nullptr);
        QStringList errors;
        form.SetErrorDisplay([&](const QString& iText) { errors << iText; });
        QStringList questions;
        form.SetAsker([&](const QString& iText, bool iDefaultYes) {
            questions << iText;
            EXPECT_FALSE(iDefaultYes);
            return c.End == TEnd::CancelYes;
        });
        form.show();
        // Made with the run-time flag off, the unmarked page as well; each has its tree node.
        EXPECT_EQ(gPages.Runtime, (std::vector<bool>{false, false, false}));
        for (const QString& path : {u"Program Pages\\Runtime"_s, u"Program Pages\\Offline"_s, u"Program Pages\\Last"_s})
            ASSERT_NE(form.PageAt(path), nullptr) << path.toStdString();
        const QList<QTreeWidgetItem*> group = form.Tree()->findItems(u"Program Pages"_s, Qt::MatchExactly);
        ASSERT_EQ(group.size(), 1);
        EXPECT_EQ(group[0]->childCount(), 3);
        // Made, nothing else; a new playlist count tells every page of the changed players.
        EXPECT_TRUE(gPages.Calls.empty());
        form.PlaylistCountEdit()->setValue(2);
        EXPECT_EQ(gPages.Calls, (std::vector<std::string>{"changed runtime", "changed offline", "changed last"}));
        gPages.Calls.clear();

        switch (c.End) {
        case TEnd::Saved:
        case TEnd::PageThrows: form.SaveClick(); break;
        case TEnd::PageReplacedFiles:
            dynamic_cast<TProgramTestPage*>(form.PageAt(u"Program Pages\\Offline"_s))->ReplaceFiles();
            break;
        case TEnd::CancelNo:
        case TEnd::CancelYes: form.CancelClick(); break;
        }
        EXPECT_EQ(gPages.Calls, c.Calls);
        EXPECT_EQ(form.IsClosed(), c.Closed);
        EXPECT_EQ(QFile::exists(run.Root() + u"config/Sendalon.ini"_s)
                      && PartFile(run, u"Sendalon"_s)->value(u"PlaylistCount"_s).toString() == u"2"_s,
                  c.FileWritten);
        if (c.End == TEnd::PageThrows) {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].startsWith(u"Program Pages\\Offline: "_s)) << errors[0].toStdString();
            EXPECT_TRUE(errors[0].contains(u"disk full"_s)) << errors[0].toStdString();
        } else {
            EXPECT_TRUE(errors.isEmpty());
        }
        if (c.End == TEnd::CancelNo || c.End == TEnd::CancelYes)
            EXPECT_EQ(questions, QStringList{u"Discard all changes and close?"_s});
        else
            EXPECT_TRUE(questions.isEmpty());
    }
}

// A stop asked for (SIGTERM) while a question is open: nobody may be there to answer it, so the
// question is cancelled (No: nothing discarded on its account, nothing saved) and the window
// closes at once, instead of the program waiting for an answer.
TEST_F(ConfigProgramTest, AStopWhileAQuestionIsOpenCancelsTheQuestionAndCloses)
{
    startuptest::TStartupInstance run(ProgramStartup());
    TConfigForm form(run.instance(), nullptr);
    form.show();
    form.PlaylistCountEdit()->setValue(3);
    SetDialogsNonInteractive(false);
    QString asked;
    bool openAfterStop = false;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        watcher.stop();
        asked = box->text();
        form.CloseWithoutQuestions(u"SIGTERM received"_s);
        // Still open: the program would wait for an answer. Answered here so that the test ends.
        openAfterStop = box->isVisible();
        if (openAfterStop)
            box->reject();
    });
    watcher.start();
    // The close box asks as Cancel does; the stop arrives while its question waits.
    form.close();
    SetDialogsNonInteractive(true);
    EXPECT_EQ(asked, u"Discard all changes and close?"_s);
    EXPECT_FALSE(openAfterStop) << "the question stayed open after the stop";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(form.IsClosed());
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(QFile::exists(run.Root() + u"config/Sendalon.ini"_s)
                 && PartFile(run, u"Sendalon"_s)->value(u"PlaylistCount"_s).toString() == u"3"_s);
}

// The window's close box asks as Cancel does and closes on Yes only.
TEST_F(ConfigProgramTest, TheCloseBoxAsksAsCancelDoes)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        startuptest::TStartupInstance run(ProgramStartup());
        TConfigForm form(run.instance(), nullptr);
        QStringList questions;
        form.SetAsker([&](const QString& iText, bool) {
            questions << iText;
            return yes;
        });
        form.show();
        form.close();
        EXPECT_EQ(questions, QStringList{u"Discard all changes and close?"_s});
        EXPECT_EQ(form.IsClosed(), yes);
        EXPECT_EQ(form.isVisible(), !yes);
    }
}

// The Welcome sheet, the first thing shown, carries its picture above the greeting (kept as
// test_gui_config_program_welcome.png next to the binary).
TEST_F(ConfigProgramTest, TheWelcomeSheetShowsItsPictureAndGreeting)
{
    startuptest::TStartupInstance run(ProgramStartup());
    TConfigForm form(run.instance(), nullptr);
    form.show();
    ASSERT_EQ(form.PageArea()->currentIndex(), int(TConfigForm::kWelcomePage));
    const auto* picture = form.findChild<QLabel*>(u"imgWelcome"_s);
    ASSERT_NE(picture, nullptr);
    const QImage image = picture->pixmap().toImage();
    ASSERT_EQ(image.size(), QSize(128, 128));
    // Drawn, in colour: not an empty or grey square.
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            coloured += c.alpha() > 128 && c.hsvSaturation() > 100;
        }
    EXPECT_GT(coloured, 128 * 128 / 10);
    const auto* greeting = form.findChild<QLabel*>(u"lblWelcome"_s);
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->text(), u"Welcome to the Sendalon configuration utility!"_s);
    EXPECT_TRUE(greeting->font().bold());
    // The picture sits above the greeting, both within the sheet.
    EXPECT_LT(picture->geometry().bottom(), greeting->geometry().top());
    const QString shot = QCoreApplication::applicationDirPath() + u"/test_gui_config_program_welcome.png"_s;
    EXPECT_TRUE(form.grab().save(shot)) << shot.toStdString();
}

// The counts stored build the tree and the players' routing nodes when the window is made (the
// value the window puts into its count edit then is its own, not an edit). A count set before the
// window is first shown is followed like any other, not ignored: the tree, the routing nodes and
// what Save writes never disagree with the count the edit shows.
TEST_F(ConfigProgramTest, TheStoredCountsBuildTheTreeAndACountSetBeforeShowingIsFollowed)
{
    startuptest::TStartupInstance run(ProgramStartup("[General]\nPlaylistCount=2\n[Playlist1]\nPlayerCount=3\n"));
    RegisterProgramTestPages(run.instance());
    TConfigForm form(run.instance(), nullptr);
    EXPECT_TRUE(gPages.Calls.empty()) << "a page was told of a change while the window was made";
    const struct {
        int Playlists;  // set before the first show; 0: as stored
        std::vector<int> Players;
        std::vector<const char*> Declared, Missing;
    } steps[] = {
        {0, {2, 3}, {"Player0_1", "Player1_2", "Player1_2_PFL"}, {"Player0_2", "Player1_3", "Player2_0"}},
        {3, {2, 3, 2}, {"Player2_1", "Player2_1_PFL"}, {"Player2_2", "Player3_0"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Playlists);
        if (step.Playlists > 0)
            form.PlaylistCountEdit()->setValue(step.Playlists);
        for (int p = 0; p < int(step.Players.size()); ++p) {
            ASSERT_NE(form.PlaylistNode(p), nullptr) << p;
            EXPECT_EQ(form.PlaylistNode(p)->childCount(), step.Players[std::size_t(p)]) << p;
        }
        EXPECT_EQ(form.PlaylistNode(int(step.Players.size())), nullptr);
        for (const char* node : step.Declared)
            EXPECT_TRUE(HasRoutingNode(run.instance(), QString::fromLatin1(node))) << node;
        for (const char* node : step.Missing)
            EXPECT_FALSE(HasRoutingNode(run.instance(), QString::fromLatin1(node))) << node;
    }
    form.show();
    form.SaveClick();
    EXPECT_EQ(PartFile(run, u"Sendalon"_s)->value(u"PlaylistCount"_s).toString(), u"3"_s);
    EXPECT_EQ(PartFile(run, u"Sendalon"_s)->value(u"Playlist2/PlayerCount"_s).toString(), u"2"_s);
}
