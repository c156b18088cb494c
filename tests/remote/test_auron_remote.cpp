// The AURON console remote: the turn from console parameters into commands and the button
// layouts as tables; its settings through its configuration section; and the remote made by the
// program's module, against our own Ember+ provider serving an AURON-shaped tree over a loopback
// TCP socket of the test's own: the module and AMU paths drive a playlist's players and the
// cartwall on the offline engine, the cart states arrive at the console as LED writes, broken
// packages are logged while the connection goes on, and a silent console times out and is
// walked again after the reconnection.
#include "remote_test_support.h"

#include "../playout/cartwall_test_bed.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "platform/emberplus/provider/ember_plus_provider.h"
#include "playout/control/playback_control.h"
#include "remote/auron/auron_remote.h"

#include <poll.h>

#include <atomic>
#include <map>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace AuronTypes;
using namespace playouttest;
using namespace remotetest;

namespace {

// One playlist of two players, the cartwall of 4 x 2 players.
constexpr const char* kStationIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n"
                                    "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n";

TPlayoutConfig OnePlaylistOfTwo()
{
    TPlayoutConfig playout;
    playout.PlaybackControlCount = 1;
    playout.PlayerCount[0] = 2;
    playout.CartPlayerCount = 8;
    return playout;
}

// Player 1-1 on module 3 with both options, player 1-2 on module 4 with neither, a player of the
// second playlist (which the station does not have) on module 6, the cartwall on module 5 with
// the A and B buttons left to right, and a few button commands.
TAuronRemoteConfigData TableConfig()
{
    TAuronRemoteConfigData config;
    config.PlayerConfig[0][0].Channel = 3;
    config.PlayerConfig[0][1] = TAuronPlayerConfig{4, {}};
    config.PlayerConfig[1][0].Channel = 6;
    config.CartwallChannel = 5;
    config.CartwallButtons = acbAandBButtonsHorizontal;
    config.ChannelButtonCommands[1][3] = {u"OFF AIR"_s, u"ON AIR"_s};  // module 2, "ON": release, press
    config.ControlButtonCommands[abcA][1][1] = u"A2 PRESSED"_s;
    config.ControlButtonCommands[abcB][1][1] = u"B2 PRESSED"_s;
    config.CRMButtonCommands[abcA][3][1] = u"CRM A4"_s;
    config.StudioButtonCommands[abcB][0][0] = u"STUDIO B1 RELEASED"_s;
    return config;
}

TEST(AuronCommands, ConsoleParametersTurnIntoCommands)
{
    struct TCase {
        const char* Path;
        bool On;
        QStringList Commands;
    };
    const TCase cases[] = {
        {"auron/modules/module_3/active", true, {u"PLAYER 1-1 START"_s}},
        {"auron/modules/module_3/active", false, {u"PLAYER 1-1 PAUSE/STOP"_s}},
        {"auron/modules/module_4/active", false, {u"PLAYER 1-2 STOP"_s}},
        {"auron/modules/module_3/routing/pfl", true, {u"PLAYER 1-1 PFL ON"_s}},
        {"auron/modules/module_3/routing/pfl", false, {u"PLAYER 1-1 PFL OFF"_s}},
        // Player 1-2 does not switch PFL; the station has no second playlist.
        {"auron/modules/module_4/routing/pfl", true, {}},
        {"auron/modules/module_6/active", true, {}},
        {"auron/modules/module_5/active", true, {u"CARTWALL MODE ON AIR"_s}},
        {"auron/modules/module_5/active", false, {u"CARTWALL MODE OFF AIR IF ON AIR"_s}},
        {"auron/modules/module_5/routing/pfl", true, {u"CARTWALL MODE PFL IF OFF AIR"_s}},
        {"auron/modules/module_5/routing/pfl", false, {u"CARTWALL MODE OFF AIR IF PFL"_s}},
        // Left to right: b_3 is cart 6; b_2 fires cart 4 and runs B2's command, not A2's.
        {"auron/amu/control/b_3/state", true, {u"CARTWALL 6 CLICK"_s}},
        {"auron/amu/control/a_1/state", true, {u"CARTWALL 1 CLICK"_s}},
        {"auron/amu/control/b_2/state", true, {u"CARTWALL 4 CLICK"_s, u"B2 PRESSED"_s}},
        {"auron/amu/control/b_2/state", false, {}},
        {"auron/amu/control/a_9/state", true, {}},
        {"auron/amu/control/a_01/state", true, {}},
        {"auron/modules/module_2/control/sw_4/state", true, {u"ON AIR"_s}},
        {"auron/modules/module_2/control/sw_4/state", false, {u"OFF AIR"_s}},
        {"auron/modules/module_41/control/sw_4/state", true, {}},
        {"auron/modules/module_2/control/sw_5/state", true, {}},
        {"auron/amu/crm/control/a_4/state", true, {u"CRM A4"_s}},
        {"auron/amu/crm/control/a_5/state", true, {}},
        {"auron/amu/studio/control/b_1/state", false, {u"STUDIO B1 RELEASED"_s}},
        {"auron/amu/studio/control/b_1/state", true, {}},
        // Not the console's paths, or not whole.
        {"auron/modules/module_3/active/x", true, {}},
        {"xauron/amu/crm/control/a_4/state", true, {}},
        {"auron/amu/crm/control/c_4/state", true, {}},
        {"auron/modules/module_99999999999/control/sw_1/state", true, {}},
    };
    const TAuronRemoteConfigData config = TableConfig();
    for (const TCase& c : cases)
        EXPECT_EQ(AuronCommandsForParameter(config, OnePlaylistOfTwo(), QString::fromLatin1(c.Path), c.On), c.Commands)
            << c.Path << (c.On ? " on" : " off");
}

TEST(AuronCommands, ButtonLayoutsMapBothWays)
{
    struct TCase {
        TAuronCartwallButtons Layout;
        TAuronControlButton Button;
        int Cart;  // 0: the button fires none
    };
    const TCase cases[] = {
        {acbNone, acb_a_1, 0},
        {acbAButtons, acb_a_1, 1},
        {acbAButtons, acb_a_8, 8},
        {acbAButtons, acb_b_1, 0},
        {acbBButtons, acb_b_8, 8},
        {acbBButtons, acb_a_2, 0},
        {acbAandBButtonsVertical, acb_a_8, 8},
        {acbAandBButtonsVertical, acb_b_1, 9},
        {acbAandBButtonsVertical, acb_b_8, 16},
        {acbAandBButtonsHorizontal, acb_a_1, 1},
        {acbAandBButtonsHorizontal, acb_b_1, 2},
        {acbAandBButtonsHorizontal, acb_a_3, 5},
        {acbAandBButtonsHorizontal, acb_b_3, 6},
        {acbAandBButtonsHorizontal, acb_b_8, 16},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(TEnum<TAuronCartwallButtons>::ToKey(c.Layout).toStdString() + " "
                     + TEnum<TAuronControlButton>::ToKey(c.Button).toStdString());
        EXPECT_EQ(AuronButtonToCartPlayer(c.Layout, c.Button), c.Cart);
        if (c.Cart > 0) {
            TAuronControlButton back = acb_b_8;
            ASSERT_TRUE(AuronCartPlayerToButton(c.Layout, c.Cart, back));
            EXPECT_EQ(back, c.Button);
        }
    }
    // Carts beyond the buttons light none.
    TAuronControlButton none = acb_a_1;
    for (auto [layout, cart] : {std::pair{acbNone, 1}, {acbAButtons, 9}, {acbBButtons, 0}, {acbAandBButtonsVertical, 17},
                                {acbAandBButtonsHorizontal, 17}})
        EXPECT_FALSE(AuronCartPlayerToButton(layout, cart, none)) << int(layout) << " " << cart;
}

TEST(AuronCommands, CartStatesLightTheButtonsByTheirSettings)
{
    const TAuronLEDConfigArray leds = TAuronRemoteConfigData::DefaultLEDConfig();
    struct TCase {
        TPlayerState State;
        std::int64_t Mode, ColorOn, ColorOff;
    };
    const TCase cases[] = {
        {psEmpty, 0, 0, 0},    {psLoaded, 0, 2, 0},
        {psPlaying, 0, 1, 0},  {psStopped, 0, 2, 0},
        {psError, 4, 1, 0},  // red, blinking fast
        {psFlashEOF, 3, 1, 0},  // red, blinking at normal speed, though no form offers the state
    };
    for (const TCase& c : cases) {
        const TAuronLEDValues values = AuronLEDValues(leds[std::size_t(c.State)]);
        EXPECT_EQ(values.Mode, c.Mode) << int(c.State);
        EXPECT_EQ(values.ColorOn, c.ColorOn) << int(c.State);
        EXPECT_EQ(values.ColorOff, c.ColorOff) << int(c.State);
    }
    EXPECT_EQ(AuronLEDValues(TAuronColorConfig{aucYellow, true, aucGreen, aubsSlow}).Mode, 2);
    EXPECT_EQ(AuronLEDValues(TAuronColorConfig{aucYellow, true, aucGreen, aubsSlow}).ColorOff, 2);
    EXPECT_EQ(AuronLEDValues(TAuronColorConfig{aucYellow, false, aucGreen, aubsFast}).Mode, 0);
}

TEST(AuronCommands, TheWalkGoesOnlyIntoTheButtonTrees)
{
    for (const char* path : {"auron", "auron/modules", "auron/modules/module_3/control", "auron/amu", "auron/amu/control",
                             "auron/amu/crm", "auron/amu/crm/control/a_1", "auron/amu/studio", "auron/amu/studio/control"})
        EXPECT_TRUE(AuronEnumeratesNode(QString::fromLatin1(path))) << path;
    for (const char* path : {"other", "auron/meters", "auron/amu/crm/levels", "auron/amu/studio/levels", "auron/mod",
                             "auron/modulesx", "auron/amu/controls"})
        EXPECT_FALSE(AuronEnumeratesNode(QString::fromLatin1(path))) << path;
}

// ---------------------------------------------------------------------------------------------
// The settings through the configuration section

Ref<TAuronRemote> MakeRemote(IInstanceData* iInstance)
{
    Ref<IInterface> made = FactoryOf(iInstance)->CreateObjectByClassID(IID_IRemote, u"Auron"_s);
    return Ref<TAuronRemote>(dynamic_cast<TAuronRemote*>(made.get()));
}

TEST(AuronRemote, SettingsTravelThroughTheSection)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup(kStationIni));
    Ref<TAuronRemote> remote = MakeRemote(run.instance());
    ASSERT_TRUE(remote) << "the program's module registers the remote under the class ID Auron";
    EXPECT_EQ(remote->GetObjectClassDescription(), u"D&R AURON"_s);
    EXPECT_EQ(remote->GetPort(), 9000);
    EXPECT_TRUE(TBaseRemote::GetRemoteClassConfig(TAuronRemote::ClassInfo()).ObservePlayout);

    TAuronRemoteConfigData data = TableConfig();
    data.CartwallLEDConfig[psError] = TAuronColorConfig{aucYellow, true, aucGreen, aubsSlow};
    // Not stored: the settings of the states the form does not offer stay as they began.
    data.CartwallLEDConfig[psFlashEOF] = TAuronColorConfig{aucYellow, false, aucNone, aubsNone};
    remote->SetConfigData(data);
    Ref<IConfigValues> section = remote->GetConfig();
    struct TKey {
        const char* Key;
        const char* Value;  // null: the key is not in the section
    };
    const TKey keys[] = {
        {"Port", "9000"},
        {"Player_0_0_Channel", "3"},
        {"Player_0_0_PFL", "on"},
        {"Player_0_1_UsePause", "off"},
        {"Player_1_0_Channel", nullptr},  // the station has one playlist
        {"Player_0_2_Channel", nullptr},
        {"CartwallChannel", "5"},
        {"CartwallButtons", "AandBButtonsHorizontal"},
        {"CartwallErrorColor", "Yellow"},
        {"CartwallErrorBlink", "on"},
        {"CartwallErrorBlinkSpeed", "Slow"},
        {"CartwallErrorBlinkColor", "Green"},
        {"CartwallEmptyColor", "None"},
        {"CartwallFlashEOFColor", nullptr},
        {"CartwallLoadedColor", nullptr},
        {"Channel_2_Button_4_on", "ON AIR"},
        {"Channel_40_Button_4_off", ""},  // module buttons are written even when empty
        {"ControlButton_A2_on", "A2 PRESSED"},
        {"ControlButton_B2_on", "B2 PRESSED"},
        {"ControlButton_A1_on", nullptr},  // other buttons only when set
        {"CRMButton_A4_on", "CRM A4"},
        {"StudioButton_B1_off", "STUDIO B1 RELEASED"},
        {"StudioButton_B1_on", nullptr},
    };
    for (const TKey& k : keys) {
        const QString key = QString::fromLatin1(k.Key);
        if (!k.Value) {
            EXPECT_LT(section->IndexOfName(key), 0) << k.Key;
            continue;
        }
        ASSERT_GE(section->IndexOfName(key), 0) << k.Key;
        EXPECT_EQ(section->GetValue(key), QString::fromLatin1(k.Value)) << k.Key;
    }

    // A remote loaded from the section has the same settings, except what is not stored.
    Ref<TAuronRemote> copy = MakeRemote(run.instance());
    copy->SetConfig(section.get());
    TAuronRemoteConfigData expected = data;
    expected.PlayerConfig[1][0] = TAuronPlayerConfig{};
    expected.CartwallLEDConfig[psFlashEOF] = TAuronRemoteConfigData::DefaultLEDConfig()[psFlashEOF];
    EXPECT_TRUE(copy->GetConfigData() == expected);

    // A section without the remote's keys gives the initial settings: both player options on.
    Ref<TAuronRemote> fresh = MakeRemote(run.instance());
    Ref<IConfigValues> empty(new TConfigStringList());
    fresh->SetConfig(empty.get());
    EXPECT_TRUE(fresh->GetConfigData() == TAuronRemoteConfigData{});
    EXPECT_TRUE(fresh->GetConfigData().PlayerConfig[0][1].Options.Contains(apoUsePause));
}

// ---------------------------------------------------------------------------------------------
// Against our provider over loopback TCP

// An AURON-shaped Ember+ tree served by our provider on a loopback port of its own, one poll
// thread for the listener and the connections. What consumers write is recorded; while Deaf is
// set, received bytes are kept instead of answered (a console that went silent).
class TAuronConsole {
public:
    TAuronConsole()
    {
        auto parameter = [&](const QString& iPath, EGlowParameterType iType, const TGlowTreeValue& iValue) {
            Provider.DeclareParameterWithType(iPath, {}, iType, GlowAccess_ReadWrite);
            Provider.SetParameterValue(iPath, iValue, false);
        };
        const TGlowTreeValue off = TGlowTreeValue::NewBoolean(false);
        for (int module : {1, 2}) {
            const QString prefix = AuronModulePrefix(module);
            // Module 1 is on when the remote connects: what the walk finds runs nothing.
            parameter(prefix + u"active"_s, GlowParameterType_Boolean, TGlowTreeValue::NewBoolean(module == 1));
            parameter(prefix + u"routing/pfl"_s, GlowParameterType_Boolean, off);
            parameter(prefix + u"control/sw_4/state"_s, GlowParameterType_Boolean, off);
        }
        for (const char* button : {"a_1", "a_2", "b_1"})
            parameter(u"auron/amu/control/%1/state"_s.arg(QLatin1String(button)), GlowParameterType_Boolean, off);
        // Only a_1 has its LED: a cart shown on a_2 meets a path the console never announced.
        for (const char* led : {"mode", "color_on", "color_off"})
            parameter(u"auron/amu/control/a_1/%1"_s.arg(QLatin1String(led)), GlowParameterType_Integer,
                      TGlowTreeValue::NewInteger(0));
        parameter(u"auron/amu/crm/control/a_1/state"_s, GlowParameterType_Boolean, off);
        parameter(u"auron/meters/module_1/level"_s, GlowParameterType_Real, TGlowTreeValue::NewReal(-20));

        Provider.OnClientSendBytes = [this](TEmberPlusProvider&, TEmberClientHandle iHandle, const QByteArray& iData) {
            std::lock_guard lock(fMutex);
            if (auto it = fSockets.find(iHandle); it != fSockets.end())
                SendAll(it->second, iData);
        };
        Provider.OnParameterValueReceived = [this](TEmberPlusProvider&, TGlowTreeParameter* iParameter,
                                                   const TGlowTreeValue& iValue) {
            std::lock_guard lock(fMutex);
            fWrites.emplace_back(iParameter->IdentifierPath(), iValue.IntegerValue);
        };

        fListener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(fListener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int attempt = 0; attempt < 20 && Port == 0; ++attempt) {
            const int port = FreeLoopbackPort();
            address.sin_port = htons(std::uint16_t(port));
            if (::bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                Port = port;
        }
        if (Port == 0 || ::listen(fListener, 4) != 0)
            throw std::runtime_error("no loopback port for the console");
        fThread = std::thread([this] { Run(); });
    }
    ~TAuronConsole()
    {
        fStop = true;
        fThread.join();
        for (const auto& [handle, socket] : fSockets)
            ::close(socket);
        ::close(fListener);
    }
    TAuronConsole(const TAuronConsole&) = delete;
    TAuronConsole& operator=(const TAuronConsole&) = delete;

    // Pushes a value to the subscribed consumers.
    void Set(const QString& iPath, bool iOn) { Provider.SetParameterValue(iPath, TGlowTreeValue::NewBoolean(iOn), false); }
    // Bytes as they are, to every connection.
    void SendRaw(const QByteArray& iData)
    {
        std::lock_guard lock(fMutex);
        for (const auto& [handle, socket] : fSockets)
            SendAll(socket, iData);
    }
    int Connections() const { return fConnections.load(); }
    // Whether the newest connection's consumer has walked to every one of these parameters.
    bool Walked(const QStringList& iPaths)
    {
        const TEmberClientHandle handle = Newest();
        if (!handle)
            return false;
        // The newest connection may have closed since: the provider no longer knows its handle.
        try {
            for (const QString& path : iPaths)
                if (!Provider.IsClientSubscribed(handle, path))
                    return false;
        } catch (const EEmberPlusProviderError&) {
            return false;
        }
        return true;
    }
    bool WaitWalked(const QStringList& iPaths)
    {
        return WaitUntil([&] { return Walked(iPaths); }, std::chrono::seconds(30));
    }
    // The values written to iPath, in order.
    std::vector<std::int64_t> Writes(const QString& iPath)
    {
        std::lock_guard lock(fMutex);
        std::vector<std::int64_t> values;
        for (const auto& [path, value] : fWrites)
            if (path == iPath)
                values.push_back(value);
        return values;
    }
    QByteArray Unanswered()
    {
        std::lock_guard lock(fMutex);
        return fUnanswered;
    }

    TEmberPlusProvider Provider;
    int Port = 0;
    std::atomic<bool> Deaf{false};

private:
    static void SendAll(int iSocket, const QByteArray& iData)
    {
        qsizetype at = 0;
        while (at < iData.size()) {
            const ssize_t sent = ::send(iSocket, iData.constData() + at, std::size_t(iData.size() - at), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            at += sent;
        }
    }
    TEmberClientHandle Newest()
    {
        std::lock_guard lock(fMutex);
        return fNewest;
    }
    void Run()
    {
        while (!fStop) {
            std::vector<pollfd> fds{{fListener, POLLIN, 0}};
            std::vector<TEmberClientHandle> handles{nullptr};
            {
                std::lock_guard lock(fMutex);
                for (const auto& [handle, socket] : fSockets) {
                    fds.push_back({socket, POLLIN, 0});
                    handles.push_back(handle);
                }
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int socket = ::accept(fListener, nullptr, nullptr);
                if (socket >= 0) {
                    const auto handle = reinterpret_cast<TEmberClientHandle>(std::uintptr_t(++fConnections));
                    {
                        std::lock_guard lock(fMutex);
                        fSockets[handle] = socket;
                    }
                    Provider.AddClient(handle);
                    // Named newest only once the provider knows it: Walked asks the provider about it.
                    std::lock_guard lock(fMutex);
                    fNewest = handle;
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[4096];
                const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    Provider.RemoveClient(handles[i]);
                    std::lock_guard lock(fMutex);
                    ::close(fds[i].fd);
                    fSockets.erase(handles[i]);
                    continue;
                }
                const QByteArray bytes(buffer, qsizetype(got));
                if (Deaf) {
                    std::lock_guard lock(fMutex);
                    fUnanswered += bytes;
                    continue;
                }
                Provider.ClientDataReceived(handles[i], bytes);
            }
        }
    }

    int fListener = -1;
    std::thread fThread;
    std::atomic<bool> fStop{false};
    std::atomic<int> fConnections{0};
    std::mutex fMutex;  // after the provider's lock, never before it
    std::map<TEmberClientHandle, int> fSockets;
    TEmberClientHandle fNewest = nullptr;
    std::vector<std::pair<QString, std::int64_t>> fWrites;
    QByteArray fUnanswered;
};

// The station of one playlist with its two players loaded and the cartwall with two carts on the
// bed's offline engine, the console, and the remote the program's module makes, in the remote
// list, switched on.
class AuronRemoteTest : public ::testing::Test {
protected:
    AuronRemoteTest() : fBed(kStationIni), fProbe(Instance()) {}
    ~AuronRemoteTest() override
    {
        if (HasFailure())
            if (auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog()))
                for (const TSystemLogEntry& entry : log->GetEntries(0))
                    std::cerr << "log: " << entry.LogMessage.toStdString() << "\n";
        if (fRemote)
            fRemote->SetActive(false);
        fRemote.reset();
        fControl.reset();
    }

    TInstanceData* Instance() const { return fBed.instance(); }

    void SetUp() override
    {
        for (int p = 0; p < 2; ++p)
            fBed.Bed.RoutePlayer(0, p);
        fControl = Create<TPlaybackControl>(Instance(), 0);
        for (const char* title : {"A", "B"})
            fControl->Add(fBed.Bed.Item(ConstantWav(5 * kRate, 0.1f), QString::fromLatin1(title)).get());
        ASSERT_TRUE(WaitUntil([&] { return PlayerState(0) == psLoaded && PlayerState(1) == psLoaded; },
                              std::chrono::seconds(30)));
        fBed.AddCarts(fBed.Items({0.25f, 0.25f}, 5).get());
        ASSERT_EQ(fBed.State(1), psStopped) << "a loaded cart waits stopped";
        ASSERT_TRUE(fBed.Control->SetOnAirModeEx(oamOffAir, true));
    }

    // Player 1-1 on module 1, the cartwall on module 2 with the A buttons, a command on module
    // 1's "ON" button and on CRM A1.
    void Start(const std::function<void(TAuronRemote&)>& iBefore = {})
    {
        fRemote = MakeRemote(Instance());
        ASSERT_TRUE(fRemote);
        TAuronRemoteConfigData data;
        data.PlayerConfig[0][0].Channel = 1;
        data.CartwallChannel = 2;
        data.CartwallButtons = acbAButtons;
        data.ChannelButtonCommands[0][3][1] = u"AUTOMATION 1 ON"_s;
        data.CRMButtonCommands[abcA][0][1] = u"CRM A1 PRESSED"_s;
        fRemote->SetConfigData(data);
        fRemote->SetHost(u"127.0.0.1"_s);
        fRemote->SetPort(fConsole.Port);
        if (iBefore)
            iBefore(*fRemote);
        Instance()->GetRemoteController()->Add(fRemote.get());
        fRemote->SetActive(true);
        ASSERT_TRUE(fConsole.WaitWalked(kWalked)) << "the remote walks the console's button trees";
    }

    TPlayerState PlayerState(int iPlayer) { return fControl->GetPlayer(iPlayer)->GetState(); }

    // What the remote had run before the command of CRM A1 pressed, sent after the rest (the
    // console sends every value it sets, changed or not); when the command has run, the remote has
    // read everything the console sent before it.
    QStringList CommandsUntilMarker()
    {
        fConsole.Set(u"auron/amu/crm/control/a_1/state"_s, true);
        return fProbe.TakeUntil(u"CRM A1 PRESSED"_s);
    }

    // Every parameter of the button trees.
    const QStringList kWalked{u"auron/modules/module_1/active"_s,
                              u"auron/modules/module_1/routing/pfl"_s,
                              u"auron/modules/module_1/control/sw_4/state"_s,
                              u"auron/modules/module_2/active"_s,
                              u"auron/modules/module_2/routing/pfl"_s,
                              u"auron/modules/module_2/control/sw_4/state"_s,
                              u"auron/amu/control/a_1/state"_s,
                              u"auron/amu/control/a_1/mode"_s,
                              u"auron/amu/control/a_1/color_on"_s,
                              u"auron/amu/control/a_1/color_off"_s,
                              u"auron/amu/control/a_2/state"_s,
                              u"auron/amu/control/b_1/state"_s,
                              u"auron/amu/crm/control/a_1/state"_s};

    TCartwallBed fBed;
    TExecuteProbe fProbe;
    TAuronConsole fConsole;
    Ref<TPlaybackControl> fControl;
    Ref<TAuronRemote> fRemote;
};

TEST_F(AuronRemoteTest, ModuleAndAMUPathsDrivePlayersAndTheCartwall)
{
    Start();
    // The meters are no button tree: the walk leaves them alone.
    EXPECT_FALSE(fConsole.Walked({u"auron/meters/module_1/level"_s}));
    // Module 1 was on when the remote walked the tree: that started nothing.
    EXPECT_EQ(CommandsUntilMarker(), QStringList{});
    EXPECT_EQ(PlayerState(0), psLoaded);

    // The player's module.
    fConsole.Set(u"auron/modules/module_1/active"_s, false);
    fConsole.Set(u"auron/modules/module_1/active"_s, true);
    ASSERT_TRUE(WaitUntil([&] { return PlayerState(0) == psPlaying; }, std::chrono::seconds(30)));
    fConsole.Set(u"auron/modules/module_1/active"_s, false);
    ASSERT_TRUE(WaitUntil([&] { return PlayerState(0) == psPaused; }, std::chrono::seconds(30)));
    fConsole.Set(u"auron/modules/module_1/routing/pfl"_s, true);
    EXPECT_EQ(CommandsUntilMarker(), (QStringList{u"PLAYER 1-1 PAUSE/STOP"_s, u"PLAYER 1-1 START"_s,
                                                  u"PLAYER 1-1 PAUSE/STOP"_s, u"PLAYER 1-1 PFL ON"_s}));

    // The cartwall's module, its carts on the A buttons, and a configured button command.
    fConsole.Set(u"auron/modules/module_2/active"_s, true);
    ASSERT_TRUE(WaitUntil([&] { return fBed.Control->GetOnAirMode() == oamOnAir; }, std::chrono::seconds(30)));
    fConsole.Set(u"auron/amu/control/a_1/state"_s, true);
    ASSERT_TRUE(WaitUntil([&] { return fBed.State(1) == psPlaying; }, std::chrono::seconds(30)));
    fConsole.Set(u"auron/amu/control/a_1/state"_s, false);
    fConsole.Set(u"auron/modules/module_1/control/sw_4/state"_s, true);
    fConsole.Set(u"auron/modules/module_2/active"_s, false);
    ASSERT_TRUE(WaitUntil([&] { return fBed.Control->GetOnAirMode() == oamOffAir; }, std::chrono::seconds(30)));
    EXPECT_EQ(CommandsUntilMarker(), (QStringList{u"CARTWALL MODE ON AIR"_s, u"CARTWALL 1 CLICK"_s,
                                                  u"AUTOMATION 1 ON"_s, u"CARTWALL MODE OFF AIR IF ON AIR"_s}));
    EXPECT_TRUE(WaitUntil([&] { return fControl->GetAutomation(); }, std::chrono::seconds(30)));
}

TEST_F(AuronRemoteTest, CartStatesArriveAtTheConsoleAsLEDWrites)
{
    Start();
    const QString led = u"auron/amu/control/a_1/"_s;
    // Cart 1 plays: its button turns red, steady.
    ASSERT_TRUE(fBed.Control->SetOnAirModeEx(oamOnAir, true));
    fBed.Control->ExecuteCommand(u"CARTWALL 1 START"_s);
    ASSERT_TRUE(WaitUntil([&] { return !fConsole.Writes(led + u"color_off"_s).empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(fConsole.Writes(led + u"mode"_s), std::vector<std::int64_t>{0});
    EXPECT_EQ(fConsole.Writes(led + u"color_on"_s), std::vector<std::int64_t>{1});
    EXPECT_EQ(fConsole.Writes(led + u"color_off"_s), std::vector<std::int64_t>{0});

    // Cart 2's button never announced its LED: the error is logged and the cart plays on.
    const QString unknown = u"D&R AURON: Unknown identifier path: auron/amu/control/a_2/mode"_s;
    fBed.Control->ExecuteCommand(u"CARTWALL 2 START"_s);
    EXPECT_TRUE(WaitForLog(Instance(), unknown));
    EXPECT_EQ(fBed.State(2), psPlaying);

    // Cart 1 stops: green again, as it was loaded.
    fBed.Control->ExecuteCommand(u"CARTWALL 1 STOP"_s);
    ASSERT_TRUE(WaitUntil([&] { return fConsole.Writes(led + u"color_on"_s).size() >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(fConsole.Writes(led + u"color_on"_s).back(), 2);
    EXPECT_EQ(fConsole.Writes(led + u"mode"_s).back(), 0);
    EXPECT_EQ(fBed.State(2), psPlaying);
}

TEST_F(AuronRemoteTest, ABrokenPackageIsLoggedAndTheConnectionGoesOn)
{
    Start();
    // A Glow package whose root claims eleven bytes and ends after seven: the frame and its CRC
    // are sound, the message cannot be read.
    fConsole.SendRaw(S101Frame(QByteArray::fromHex("000e0001c001021f02" "600b6b09a00762")));
    EXPECT_TRUE(WaitForLog(Instance(), u"D&R AURON: Decoder: "_s));

    // The same connection still drives the player.
    fConsole.Set(u"auron/modules/module_1/active"_s, false);
    fConsole.Set(u"auron/modules/module_1/active"_s, true);
    ASSERT_TRUE(WaitUntil([&] { return PlayerState(0) == psPlaying; }, std::chrono::seconds(30)));
    EXPECT_EQ(fConsole.Connections(), 1);
}

TEST_F(AuronRemoteTest, ASilentConsoleTimesOutAndIsWalkedAgain)
{
    std::atomic<std::int64_t> now{1'000'000};
    Start([&](TAuronRemote& iRemote) { iRemote.SetTickSource([&] { return now.load(); }); });
    // Once the remote has read everything the walk brought, the console hears no more.
    EXPECT_EQ(CommandsUntilMarker(), QStringList{});
    fConsole.Deaf = true;
    // After the keep-alive interval the remote asks once whether the console is there...
    now += TAuronRemote::KEEPALIVE_SECONDS * 1000;
    const QByteArray keepalive = QByteArray::fromHex("fe000e010194e4ff");
    EXPECT_TRUE(WaitUntil([&] { return fConsole.Unanswered().contains(keepalive); }, std::chrono::seconds(30)));
    // ...and five seconds later gives up, logs it and connects again.
    now += 6000;
    EXPECT_TRUE(WaitForLog(Instance(), u"D&R AURON: Read timeout"_s));
    fConsole.Deaf = false;
    ASSERT_TRUE(WaitUntil([&] { return fConsole.Connections() >= 2; }, std::chrono::seconds(30)));
    ASSERT_TRUE(fConsole.WaitWalked(kWalked)) << "the new connection is walked from the root";
    EXPECT_EQ(LogCount(Instance(), u"D&R AURON: Read timeout"_s), 1);

    // The new connection drives the player, and its silence counts from its own start.
    fConsole.Set(u"auron/modules/module_1/active"_s, false);
    fConsole.Set(u"auron/modules/module_1/active"_s, true);
    ASSERT_TRUE(WaitUntil([&] { return PlayerState(0) == psPlaying; }, std::chrono::seconds(30)));
    EXPECT_EQ(fConsole.Connections(), 2);
}

// The client's hooks never take the remote's lock, which switching off holds while it waits for
// the client's threads: switching off and on while the console pours values in returns every time,
// and the remote follows the console afterwards.
TEST_F(AuronRemoteTest, SwitchingOffAndOnWhileTheConsolePoursInReturns)
{
    Start();
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        // B1 fires no cart under the A layout and has no command: only the receive path works.
        for (bool on = true; !stop; on = !on) {
            fConsole.Set(u"auron/amu/control/b_1/state"_s, on);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The pusher is joined however the rounds end, an exception of the remote's included: a thread
    // left joinable would end the process without the failure's message.
    struct TJoin {
        std::atomic<bool>& Stop;
        std::thread& Thread;
        ~TJoin()
        {
            Stop = true;
            if (Thread.joinable())
                Thread.join();
        }
    } join{stop, pusher};
    bool reconnected = true;
    for (int round = 1; round <= 5 && reconnected; ++round) {
        SCOPED_TRACE(round);
        fRemote->SetActive(false);
        EXPECT_FALSE(fRemote->GetActive());
        fRemote->SetActive(true);
        reconnected = WaitUntil([&] { return fConsole.Connections() > round; }, std::chrono::seconds(30));
        EXPECT_TRUE(reconnected) << "round " << round << ": no new connection";
        reconnected = reconnected && fConsole.WaitWalked(kWalked);
        EXPECT_TRUE(reconnected) << "round " << round << ": not walked";
    }
    stop = true;
    pusher.join();
    ASSERT_TRUE(reconnected);
    fConsole.Set(u"auron/modules/module_1/active"_s, false);
    fConsole.Set(u"auron/modules/module_1/active"_s, true);
    ASSERT_TRUE(WaitUntil([&] { return PlayerState(0) == psPlaying; }, std::chrono::seconds(30)));
    EXPECT_EQ(CommandsUntilMarker(), (QStringList{u"PLAYER 1-1 PAUSE/STOP"_s, u"PLAYER 1-1 START"_s}));
}

}  // namespace
