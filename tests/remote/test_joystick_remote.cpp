// The joystick remote on SDL2's virtual joysticks: pads that SDL's own joystick code lists,
// opens and updates like any other, whose buttons the test sets (this machine has no
// /dev/uinput, so no pad at kernel level). The IDs of controllers, the remote made by the
// program's start-up from its section in remote.ini, a table of button frames against the
// commands run in order (two buttons in one poll, the last button of a 12-button pad), the
// remote's failures in the system log, and a pad unplugged and plugged back.
#include "remote_test_support.h"

#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "remote/joystick/joystick_remote.h"
#include "remote/joystick/sdl_joystick.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <SDL.h>

#include <atomic>
#include <set>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace remotetest;

namespace {

// ---------------------------------------------------------------------------------------------
// IDs without SDL

TEST(JoystickIDs, TheStableLinkOfADevicePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    for (const QString& device : {u"event3"_s, u"event4"_s, u"event5"_s}) {
        QFile file(root + u'/' + device);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QDir(root).mkpath(u"by-id"_s);
    QDir(root).mkpath(u"by-path"_s);
    // event3 has links in both folders, event4 only by path, event5 none; a link to another
    // device sorts first in by-id and must not be taken.
    QFile::link(root + u"/event4"_s, root + u"/by-id/a-other-event-joystick"_s);
    QFile::link(root + u"/event3"_s, root + u"/by-id/usb-Pad_1234-event-joystick"_s);
    QFile::link(root + u"/event3"_s, root + u"/by-path/pci-0000:00:14.0-usb-0:1:1.0-event-joystick"_s);
    QFile::link(root + u"/event4"_s, root + u"/by-path/pci-0000:00:14.0-usb-0:2:1.0-event-joystick"_s);
    const QStringList folders{root + u"/by-id"_s, root + u"/by-path"_s};
    struct TCase {
        QString Path;
        QString Expected;
    };
    const TCase cases[] = {
        {root + u"/event3"_s, root + u"/by-id/usb-Pad_1234-event-joystick"_s},
        {root + u"/event5"_s, root + u"/event5"_s},
        {root + u"/gone"_s, root + u"/gone"_s},
    };
    for (const TCase& test : cases)
        EXPECT_EQ(StableDevicePath(test.Path, folders), test.Expected) << test.Path.toStdString();
    // event4's by-id link is the other device's name, but it is its own link: by-id comes first.
    EXPECT_EQ(StableDevicePath(root + u"/event4"_s, folders), root + u"/by-id/a-other-event-joystick"_s);
    EXPECT_EQ(StableDevicePath(root + u"/event4"_s, {root + u"/by-path"_s}),
              root + u"/by-path/pci-0000:00:14.0-usb-0:2:1.0-event-joystick"_s);

    struct TMatch {
        QString Configured, ID;
        bool Matches;
    };
    const TMatch matches[] = {
        {root + u"/by-id/usb-Pad_1234-event-joystick"_s, root + u"/by-id/usb-Pad_1234-event-joystick"_s, true},
        {root + u"/event3"_s, root + u"/by-id/usb-Pad_1234-event-joystick"_s, true},
        {root + u"/by-path/pci-0000:00:14.0-usb-0:1:1.0-event-joystick"_s, root + u"/by-id/usb-Pad_1234-event-joystick"_s, true},
        {root + u"/event4"_s, root + u"/by-id/usb-Pad_1234-event-joystick"_s, false},
        {root + u"/gone"_s, root + u"/also-gone"_s, false},
        {u"sdl:0300abcd:1"_s, u"sdl:0300abcd:1"_s, true},
        {u"sdl:0300abcd:1"_s, u"sdl:0300abcd:2"_s, false},
        {u""_s, u"sdl:0300abcd:1"_s, false},
    };
    for (const TMatch& test : matches)
        EXPECT_EQ(JoystickIDMatches(test.Configured, test.ID), test.Matches)
            << test.Configured.toStdString() << " / " << test.ID.toStdString();
}

TEST(JoystickIDs, TheCommandTableTravelsThroughItsKeys)
{
    TJoystickRemoteConfigData table;
    table.Commands[0] = {u"RELEASE 1"_s, u"PRESS 1"_s};
    table.Commands[2][0] = u"RELEASE 3"_s;
    table.Commands[MAX_JOYSTICK_BUTTON - 1][1] = u"PRESS 256"_s;
    Ref<IConfigValues> config = table.GetConfig(TPlayoutConfig{});
    QStringList lines;
    for (int i = 0; i < config->GetCount(); ++i)
        lines << config->GetItem(i);
    lines.sort();
    EXPECT_EQ(lines, (QStringList{u"Down1=PRESS 1"_s, u"Down256=PRESS 256"_s, u"Up1=RELEASE 1"_s, u"Up3=RELEASE 3"_s}));
    TJoystickRemoteConfigData read;
    read.Commands[5][1] = u"left over"_s;
    read.SetConfig(TPlayoutConfig{}, config.get());
    EXPECT_TRUE(read == table);
}

// ---------------------------------------------------------------------------------------------
// Virtual pads

// One virtual pad: attached on construction, detached on destruction. Its update callback runs
// in every SDL update, on the thread that polls.
class TVirtualPad {
public:
    TVirtualPad(const char* iName, int iButtons, std::uint16_t iProduct = 0x0A01)
    {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.nbuttons = std::uint16_t(iButtons);
        desc.vendor_id = 0x5E4D;
        desc.product_id = iProduct;
        desc.name = iName;
        desc.userdata = this;
        desc.Update = [](void* iUser) {
            auto* pad = static_cast<TVirtualPad*>(iUser);
            pad->fUpdateThread = std::this_thread::get_id();
            ++pad->fUpdates;
        };
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0)
            return;
        fJoystick = SDL_JoystickOpen(index);
        if (fJoystick)
            fInstance = SDL_JoystickInstanceID(fJoystick);
    }
    ~TVirtualPad() { Unplug(); }

    bool IsUp() const { return fJoystick != nullptr; }

    void Unplug()
    {
        if (!fJoystick)
            return;
        SDL_JoystickClose(std::exchange(fJoystick, nullptr));
        SDL_LockJoysticks();
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == fInstance) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        SDL_UnlockJoysticks();
    }

    // Sets all the buttons of iPressed (numbers from 1) and releases the others at once, so that
    // one SDL update takes the whole frame; returns once the remote's poll has read it (two
    // updates later). False when no poll came.
    bool Frame(const std::set<int>& iPressed, int iButtons)
    {
        SDL_LockJoysticks();
        // From the highest button down, so that the order of the commands is the remote's.
        for (int button = iButtons; button >= 1; --button)
            SDL_JoystickSetVirtualButton(fJoystick, button - 1, iPressed.count(button) ? SDL_PRESSED : SDL_RELEASED);
        const int before = fUpdates.load();
        SDL_UnlockJoysticks();
        return WaitUntil([&] { return fUpdates.load() >= before + 2; }, std::chrono::seconds(30));
    }

    std::thread::id UpdateThread() const { return fUpdateThread.load(); }

private:
    SDL_Joystick* fJoystick = nullptr;
    SDL_JoystickID fInstance = -1;
    std::atomic<int> fUpdates{0};
    std::atomic<std::thread::id> fUpdateThread{};
};

class JoystickRemoteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        try {
            InitJoysticks();
        } catch (const EJoystickError& e) {
            GTEST_SKIP() << e.what();
        }
    }
    void TearDown() override
    {
        fProbe.reset();
        fRun.reset();
        fPads.clear();
    }

    TVirtualPad& Plug(const char* iName, int iButtons)
    {
        fPads.push_back(std::make_unique<TVirtualPad>(iName, iButtons));
        return *fPads.back();
    }

    // The IDs the device list gives the pads named iName, in order.
    static QStringList IDsOf(const QString& iName)
    {
        QStringList ids;
        for (const TJoystickDeviceInfo& device : ListJoysticks())
            if (device.Name == iName)
                ids << device.ID;
        return ids;
    }

    void Start(const QByteArray& iRemoteIni)
    {
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"remote.ini"_s] = iRemoteIni;
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        fProbe = std::make_unique<TExecuteProbe>(fRun->instance());
        // The remotes are switched on as the studio's start switches them: with playout.
        fRun->StartPlayout();
    }

    Ref<IJoystickRemote> Remote(int iIndex)
    {
        IRemoteController* controller = fRun->instance()->GetRemoteController();
        if (!controller || iIndex >= controller->GetCount())
            return {};
        return QueryRef<IJoystickRemote>(controller->GetRemote(iIndex).get());
    }

    std::vector<std::unique_ptr<TVirtualPad>> fPads;
    std::unique_ptr<startuptest::TStartupInstance> fRun;
    std::unique_ptr<TExecuteProbe> fProbe;
};

TEST_F(JoystickRemoteTest, TwoPadsOfOneModelHaveIDsOfTheirOwn)
{
    ASSERT_TRUE(Plug("Sendalon Test Pad", 4).IsUp());
    ASSERT_TRUE(Plug("Sendalon Test Pad", 4).IsUp());
    const QStringList ids = IDsOf(u"Sendalon Test Pad"_s);
    ASSERT_EQ(ids.size(), 2);
    EXPECT_TRUE(ids[0].startsWith(u"sdl:"_s) && ids[0].endsWith(u":1"_s)) << ids[0].toStdString();
    EXPECT_EQ(ids[1], ids[0].chopped(1) + u'2');
}

// The remote of remote.ini's section, on the second of two pads of one model with 12 buttons:
// each frame of button states against the commands it runs. The first pad's buttons run
// nothing.
TEST_F(JoystickRemoteTest, ButtonFramesRunTheirCommandsInButtonOrder)
{
    constexpr int kButtons = 12;
    TVirtualPad& other = Plug("Sendalon Twin Pad", kButtons);
    TVirtualPad& pad = Plug("Sendalon Twin Pad", kButtons);
    ASSERT_TRUE(other.IsUp() && pad.IsUp());
    const QStringList ids = IDsOf(u"Sendalon Twin Pad"_s);
    ASSERT_EQ(ids.size(), 2);
    QByteArray ini = "[Remote0]\nType=Joystick\nEnabled=on\nPollInterval=5\nJoystickID=" + ids[1].toUtf8() + "\n";
    for (int n : {1, 2, 7, 11, 12})
        ini += "Down" + QByteArray::number(n) + "=PRESS " + QByteArray::number(n) + "\nUp" + QByteArray::number(n)
               + "=RELEASE " + QByteArray::number(n) + "\n";
    ini += "Up3=RELEASE 3\nDown5=MARK\n";
    Start(ini);
    Ref<IJoystickRemote> remote = Remote(0);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WaitUntil([&] { return remote->GetActive(); }, std::chrono::seconds(30)));
    EXPECT_EQ(dynamic_cast<TJoystickRemote*>(remote.get())->GetOpenedID(), ids[1]);

    struct TCase {
        const char* Title;
        std::set<int> Pressed;  // the buttons held in this frame; the others are released
        QStringList Expected;
    };
    const TCase cases[] = {
        {"press 1", {1}, {u"PRESS 1"_s}},
        {"release 1", {}, {u"RELEASE 1"_s}},
        {"press 3, which has no press text", {3}, {}},
        {"release 3", {}, {u"RELEASE 3"_s}},
        {"press 7 and 2 in one poll", {2, 7}, {u"PRESS 2"_s, u"PRESS 7"_s}},
        {"release 2, press 11, hold 7", {7, 11}, {u"RELEASE 2"_s, u"PRESS 11"_s}},
        {"the last button", {7, 11, 12}, {u"PRESS 12"_s}},
        {"release all three", {}, {u"RELEASE 7"_s, u"RELEASE 11"_s, u"RELEASE 12"_s}},
        {"a button without texts", {9}, {}},
    };
    for (const TCase& test : cases) {
        ASSERT_TRUE(pad.Frame(test.Pressed, kButtons)) << test.Title << ": no poll";
        // The other pad of the same model: nothing of it reaches this remote.
        ASSERT_TRUE(other.Frame({1, 2, 12}, kButtons));
        ASSERT_TRUE(other.Frame({}, kButtons));
        // Button 5 marks the end of the frame's commands; the frame's buttons stay as they are.
        std::set<int> marked = test.Pressed;
        marked.insert(5);
        ASSERT_TRUE(pad.Frame(marked, kButtons));
        ASSERT_TRUE(pad.Frame(test.Pressed, kButtons));
        EXPECT_EQ(fProbe->TakeUntil(u"MARK"_s), test.Expected) << test.Title;
    }
    // The poll ran on a thread of its own, not on the test's (the GUI's) thread.
    EXPECT_NE(pad.UpdateThread(), std::this_thread::get_id());
    EXPECT_NE(pad.UpdateThread(), std::thread::id());
}

// Each section's failure is logged with its reason, and its remote stays off.
TEST_F(JoystickRemoteTest, RemotesThatCannotStartStayOffWithTheirReasonLogged)
{
    ASSERT_TRUE(Plug("Sendalon Spare Pad", 2).IsUp());
    struct TCase {
        QByteArray Settings;
        QString Logged;
    };
    const TCase cases[] = {
        {"JoystickID=sdl:00000000000000000000000000000000:9\n", u"Joystick not found: sdl:00000000000000000000000000000000:9"_s},
        {"JoystickID=/nonexistent/event99\n", u"Joystick not found: /nonexistent/event99"_s},
        {"PollInterval=-1\n", u"PollInterval -1 out of range"_s},
    };
    QByteArray ini;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        ini += "[Remote" + QByteArray::number(qsizetype(i)) + "]\nType=Joystick\nEnabled=on\n" + cases[i].Settings;
    Start(ini);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(WaitForLog(fRun->instance(), cases[i].Logged)) << cases[i].Logged.toStdString();
        Ref<IJoystickRemote> remote = Remote(int(i));
        ASSERT_TRUE(remote) << i;
        EXPECT_FALSE(remote->GetActive()) << cases[i].Logged.toStdString();
    }
}

// A pad pulled out while the remote runs is logged, found again when it is plugged back, and
// its buttons run their commands as before.
TEST_F(JoystickRemoteTest, APadPluggedBackWorksAgain)
{
    auto pad = std::make_unique<TVirtualPad>("Sendalon Lone Pad", 4);
    ASSERT_TRUE(pad->IsUp());
    const QStringList ids = IDsOf(u"Sendalon Lone Pad"_s);
    ASSERT_EQ(ids.size(), 1);
    Start("[Remote0]\nType=Joystick\nEnabled=on\nJoystickID=" + ids[0].toUtf8() + "\nDown1=PRESS 1\nDown4=MARK\n");
    Ref<IJoystickRemote> remote = Remote(0);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WaitUntil([&] { return remote->GetActive(); }, std::chrono::seconds(30)));
    auto pressAndMark = [&](TVirtualPad& iPad) {
        return iPad.Frame({1}, 4) && iPad.Frame({}, 4) && iPad.Frame({4}, 4) && iPad.Frame({}, 4);
    };
    ASSERT_TRUE(pressAndMark(*pad));
    EXPECT_EQ(fProbe->TakeUntil(u"MARK"_s), QStringList{u"PRESS 1"_s});

    pad->Unplug();
    EXPECT_TRUE(WaitForLog(fRun->instance(), u"joystick %1 was removed"_s.arg(ids[0])));
    pad = std::make_unique<TVirtualPad>("Sendalon Lone Pad", 4);
    ASSERT_TRUE(pad->IsUp());
    EXPECT_TRUE(WaitForLog(fRun->instance(), u"joystick %1 is back"_s.arg(ids[0])));
    ASSERT_TRUE(pressAndMark(*pad));
    EXPECT_EQ(fProbe->TakeUntil(u"MARK"_s), QStringList{u"PRESS 1"_s});
    EXPECT_TRUE(remote->GetActive());
}

// Without an ID the remote takes the first controller; with none attached it stays off with
// "No joystick found".
TEST_F(JoystickRemoteTest, WithoutAnIDTheFirstControllerOrNone)
{
    if (!ListJoysticks().empty())
        GTEST_SKIP() << "a controller is attached to this machine";
    Start("[Remote0]\nType=Joystick\nEnabled=on\n");
    EXPECT_TRUE(WaitForLog(fRun->instance(), u"No joystick found"_s));
    Ref<IJoystickRemote> remote = Remote(0);
    ASSERT_TRUE(remote);
    EXPECT_FALSE(remote->GetActive());

    TVirtualPad& first = Plug("Sendalon First Pad", 2);
    ASSERT_TRUE(Plug("Sendalon Second Pad", 2).IsUp());
    ASSERT_TRUE(first.IsUp());
    remote->SetActive(true);
    EXPECT_TRUE(remote->GetActive());
    EXPECT_EQ(dynamic_cast<TJoystickRemote*>(remote.get())->GetOpenedID(), IDsOf(u"Sendalon First Pad"_s).value(0));
}

// The remote's section holds its ID, interval and the texts that are set; a table set while the
// remote runs is used from the next poll on, without reopening the pad.
TEST_F(JoystickRemoteTest, ItsSectionAndATableChangedWhileItRuns)
{
    TVirtualPad& pad = Plug("Sendalon Table Pad", 3);
    ASSERT_TRUE(pad.IsUp());
    const QString id = IDsOf(u"Sendalon Table Pad"_s).value(0);
    Start("[Remote0]\nType=Joystick\nEnabled=on\nPollInterval=7\nJoystickID=" + id.toUtf8()
          + "\nDown1=PRESS 1\nDown3=MARK\n");
    Ref<IJoystickRemote> remote = Remote(0);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WaitUntil([&] { return remote->GetActive(); }, std::chrono::seconds(30)));

    Ref<IConfigValues> section = remote->GetConfig();
    EXPECT_EQ(section->ReadString(u"JoystickID"_s, QString()), id);
    EXPECT_EQ(section->ReadInteger(u"PollInterval"_s, 0), 7);
    EXPECT_EQ(section->ReadString(u"Down1"_s, QString()), u"PRESS 1"_s);
    EXPECT_EQ(section->IndexOfName(u"Up1"_s), -1);

    TJoystickRemoteConfigData table = remote->GetConfigData();
    EXPECT_EQ(table.Commands[0][1], u"PRESS 1"_s);
    table.Commands[0][1] = u"CHANGED 1"_s;
    table.Commands[1][0] = u"RELEASE 2"_s;
    remote->SetConfigData(table);
    auto frames = [&](std::initializer_list<std::set<int>> iFrames) {
        for (const std::set<int>& frame : iFrames)
            if (!pad.Frame(frame, 3))
                return false;
        return true;
    };
    ASSERT_TRUE(frames({{1, 2}, {}, {3}, {}}));
    EXPECT_EQ(fProbe->TakeUntil(u"MARK"_s), (QStringList{u"CHANGED 1"_s, u"RELEASE 2"_s}));
    EXPECT_EQ(remote->GetConfig()->ReadString(u"Up2"_s, QString()), u"RELEASE 2"_s);
    EXPECT_EQ(LogCount(fRun->instance(), u"is back"_s), 0);
}

}  // namespace
