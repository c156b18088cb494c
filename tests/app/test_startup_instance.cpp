// The instance the program makes: every module, routing node and class a station relies on is
// there when the instance comes from the program's own start-up path, not only when a test
// adds it by hand.
#include "startup_instance.h"

#include "../audio/audio_test_pulse.h"
#include "../playout/playout_test_wav.h"
#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "app/startup/command_reference.h"
#include "app/syslog/log_interfaces.h"
#include "app/syslog/system_log.h"
#include "audio/module/bass_audio_module.h"
#include "audio/input/audio_device_list.h"
#include "audio/mux/bass_multi_audio.h"
#include "audio/mux/container_playlist_item.h"
#include "audio/wav/file_data_stream.h"
#include "gui/browsers/base_browser.h"
#include "audio/routing/audio_routing.h"
#include "audio/stream/stream_items.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/engine.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/kinds/container_like_intf.h"
#include "playout/control/playback_control.h"
#include "tools/actions/action.h"
#include "webserver/rest/rest_plugin.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using startuptest::TStartupInstance;

namespace {

QStringList NodeIDs(IAudioRouting* iRouting)
{
    QStringList ids;
    if (iRouting)
        for (const TAudioRoutingNode& node : iRouting->GetNodes())
            ids << node.NodeID;
    return ids;
}

QStringList ClassIDs(IFactory* iFactory, const QUuid& iGUID)
{
    QStringList ids;
    for (const Ref<IFactoryClass>& factoryClass : iFactory->GetClasses(iGUID))
        ids << factoryClass->GetClassID();
    return ids;
}

QStringList ModuleIDs(TInstanceData* iInstance)
{
    QStringList ids;
    IModuleList* modules = iInstance->GetModules();
    for (int i = 0; modules && i < modules->GetCount(); ++i)
        ids << modules->GetItem(i)->GetObjectClassID();
    return ids;
}

}  // namespace

TEST(StartupInstance, HasEveryModuleNodeAndClassTheProgramRegisters)
{
    TStartupInstance run;
    TInstanceData* instance = run.instance();
    ASSERT_NE(instance, nullptr);

    // The modules in their fixed order, the core first.
    EXPECT_EQ(ModuleIDs(instance),
              (QStringList {u"Core"_s, u"BassAudio"_s, u"SilenceDetector"_s, u"Mixdown"_s, u"Encoder"_s, u"MIDI"_s, u"CoreRemote"_s, u"LayoutSkin"_s, u"FileRecorder"_s, u"FileRecorderActions"_s, u"SAS"_s, u"DMAX"_s, u"Scripting"_s, u"Playout"_s,
                            u"DHD"_s, u"DHDActions"_s, u"REST"_s, u"RESTActions"_s, u"DBAdvertising"_s, u"DBReports"_s, u"VT"_s, u"VTCartwall"_s, u"Cartwall"_s, u"Axia"_s, u"Wheatstone"_s, u"Auron"_s, u"TCPRemote"_s, u"EmberPlus"_s,
                            u"EmberPlusProvider"_s, u"LWCP"_s, u"AxelTech"_s, u"Mail"_s}));

    const QStringList playback = NodeIDs(instance->GetPlaybackRouting());
    const QStringList record = NodeIDs(instance->GetRecordRouting());
    const QStringList items = ClassIDs(instance->GetFactory(), IID_IPlaylistItem);
    const QStringList remotes = ClassIDs(instance->GetFactory(), IID_IRemote);
    const QStringList restPlugins = ClassIDs(instance->GetFactory(), IID_IRESTPlugin);
    const QStringList actions = ClassIDs(instance->GetFactory(), IID_IAction);
    const QStringList logOutputs = ClassIDs(instance->GetFactory(), IID_ILogInterface);
    struct TCase {
        const char* What;
        const QStringList* Where;
        QStringList Expected;
    };
    QStringList liveFeeds;
    for (int n = 1; n <= 16; ++n)
        liveFeeds << u"LiveFeed_Input%1"_s.arg(n);
    QStringList fileRecorderInputs;
    for (int n = 1; n <= 8; ++n)
        fileRecorderInputs << u"FileRecorder_Input%1"_s.arg(n);
    const TCase cases[] = {
        {"default playback nodes", &playback, {u"Default"_s, u"DefaultPFL"_s}},
        // One playlist with two players by default.
        {"player nodes", &playback, {u"Player0_0"_s, u"Player0_1"_s, u"Player0_0_PFL"_s, u"Player0_1_PFL"_s}},
        {"encoder output node", &playback, {u"Encoder"_s}},
        {"default record node", &record, {u"Default"_s}},
        {"live feed inputs", &record, liveFeeds},
        {"file recorder inputs", &record, fileRecorderInputs},
        {"encoder inputs", &record, {u"Encoder_Mic"_s, u"Encoder_Line"_s, u"Encoder_Aux"_s}},
        {"voice-tracking outputs", &playback, {u"VT_PlayerA"_s, u"VT_PlayerB"_s, u"VT_Mic"_s}},
        {"voice-tracking input", &record, {u"VT_Mic"_s}},
        {"item kinds",
         &items,
         {u"File"_s, u"Dummy"_s, u"Error"_s, u"Break"_s, u"Command"_s, u"Container"_s, u"AdContainer"_s,
          u"AdRegionContainer"_s, u"HookContainer"_s, u"AutoHookContainer"_s, u"AutoHookContainerMarker"_s,
          u"Silence"_s, u"InfiniteSilence"_s, u"Stream"_s, u"InfiniteStream"_s, u"LiveFeed"_s, u"InfiniteLiveFeed"_s,
          u"EmbeddedPlaylist"_s, u"MultiTrackContainer"_s, u"NewsContainer"_s, u"AutoFileContainer"_s,
          u"RegionContainer"_s, u"CartwallPage"_s}},
        {"network remotes", &remotes, {u"TCPServer"_s, u"TCPClient"_s, u"UDPServer"_s, u"JSONServer"_s, u"JSONClient"_s, u"REST"_s}},
        {"Ember+ consumer remotes", &remotes, {u"EmberPlusConsumer"_s, u"Lawo EmberPlusConsumer"_s}},
        {"console remotes", &remotes, {u"Auron"_s, u"DHD"_s}},
        {"Oxygen console remote", &remotes, {u"AxelTechOxygen"_s}},
        {"SAS, D-MAX, Livewire and WheatNet-IP remotes", &remotes,
         {u"SerialSAS"_s, u"IPSAS"_s, u"DMAX"_s, u"AxiaTCPClient"_s, u"WheatNetMixer"_s, u"WheatNetBlade"_s}},
        {"VX phone-system remote", &remotes, {u"VXLWCP"_s}},
        {"SAS and Livewire actions", &actions,
         {u"SASSetFaderLevel"_s, u"SASSetFaderInputGain"_s, u"SASSetPFLOn"_s, u"SASSetPFLOff"_s, u"SASSetFaderStartOn"_s,
          u"SASSetFaderStartOff"_s, u"SASSetGPIOn"_s, u"SASSetGPIOff"_s, u"LivewireSetGPI"_s}},
        {"Ember+ provider remote", &remotes, {u"EmberPlusProvider"_s}},
        {"serial remote", &remotes, {u"Serial"_s}},
        {"MIDI remote", &remotes, {u"MIDI"_s}},
        {"REST plug-ins", &restPlugins, {u"GeneralRead"_s, u"ExecuteCommand"_s, u"PlaylistRead"_s, u"ItemLogger"_s, u"Encoder"_s}},
        {"REST action", &actions, {u"RESTExecuteCommand"_s}},
        {"network and REST now-playing outputs", &logOutputs, {u"TCP"_s, u"UDP"_s, u"REST"_s}},
    };
    for (const TCase& c : cases)
        for (const QString& id : c.Expected)
            EXPECT_TRUE(c.Where->contains(id)) << c.What << ": " << id.toStdString() << " missing from "
                                               << c.Where->join(u' ').toStdString();
    // The live feed inputs are exactly the sixteen, under "Live Feed" with priority 10.
    EXPECT_EQ(record.filter(u"LiveFeed_"_s), liveFeeds);
    TAudioRoutingNode node;
    ASSERT_TRUE(instance->GetRecordRouting()->TryGetNode(u"LiveFeed_Input16"_s, node));
    EXPECT_EQ(node.ReadablePath, u"Live Feed\\Live Feed Input 16"_s);
    EXPECT_EQ(node.Priority, 10);
    EXPECT_EQ(node.DefaultDeviceID, u"NOAUDIO"_s);
    EXPECT_TRUE(node.DefaultNodeID.isEmpty());
}

// The playlist panels' tree is a process-wide seam start-up installs; an instance's end removes it
// with the other services, so that nothing made later reaches what the finished instance left.
TEST(StartupInstance, ItsEndLeavesNoPlaylistPanelTreeInstalled)
{
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        {
            TStartupInstance run;
            EXPECT_TRUE(BrowserPlaylistTreeMakerInstalled()) << "while the instance runs";
        }
        EXPECT_FALSE(BrowserPlaylistTreeMakerInstalled()) << "after the instance ended";
    }
}

// The program's instance lists the sound servers' and cards' devices; one rendered offline plays to
// no device and lists none, only the no-audio devices.
TEST(StartupInstance, OnlyAnInstancePlayingToDevicesListsTheDeviceFamilies)
{
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "as the program runs");
        TStartupInstance run(offline ? startuptest::OfflineStartup() : startuptest::TStartupOptions {});
        auto* module = dynamic_cast<TBassAudioModule*>(GetBassAudioModule(run.instance()).get());
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(bool(module->GetWASAPIManager()), !offline);
        EXPECT_EQ(bool(module->GetNativeAudioManager()), !offline);
        EXPECT_EQ(bool(module->GetASIOManager()), !offline);
        EXPECT_TRUE(run->GetPlaybackDevices()->FindByID(u"NOAUDIO"_s));
        EXPECT_TRUE(run->GetRecordDevices()->FindByID(u"NOAUDIO"_s));
        if (!offline)
            continue;
        for (IAudioDeviceList* list : {static_cast<IAudioDeviceList*>(run->GetPlaybackDevices()),
                                       static_cast<IAudioDeviceList*>(run->GetRecordDevices())})
            for (int i = 0; i < list->GetCount(); ++i) {
                const QString family = list->GetAudioDevice(i)->GetDeviceClass();
                EXPECT_FALSE(family == u"WASAPI"_s || family == u"BASS"_s || family == u"ASIO"_s)
                    << list->GetAudioDevice(i)->GetID().toStdString();
            }
    }
}

// A free TCP port of the loopback address (free when asked; the test binds it soon after).
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// The first line of what the loopback server on iPort answers to a plain GET; empty when
// nothing answers.
QByteArray HttpStatusLine(int iPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return {};
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(iPort));
    QByteArray answer;
    timeval limit {5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const QByteArray request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.constData(), std::size_t(request.size()), 0) == request.size()) {
            char buffer[4096];
            ssize_t n = 0;
            while (!answer.contains("\r\n") && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                answer.append(buffer, n);
        }
    }
    ::close(fd);
    return answer.left(std::max<qsizetype>(0, answer.indexOf("\r\n")));
}

// The REST remote, the core's REST plug-ins, the REST now-playing output and the REST action come
// with the "REST" module and its actions module, not with the core: a station without the module
// offers none of them.
TEST(StartupInstance, TheRESTClassesComeWithTheRESTModule)
{
    startuptest::TStartupOptions options;
    options.LeaveOut = {u"TRESTModule"_s, u"TRESTActionsModule"_s};
    TStartupInstance run(options);
    IFactory* factory = run.instance()->GetFactory();
    const QStringList remotes = ClassIDs(factory, IID_IRemote);
    const QStringList restPlugins = ClassIDs(factory, IID_IRESTPlugin);
    const QStringList actions = ClassIDs(factory, IID_IAction);
    EXPECT_FALSE(ModuleIDs(run.instance()).contains(u"REST"_s));
    EXPECT_FALSE(remotes.contains(u"REST"_s)) << remotes.join(u' ').toStdString();
    EXPECT_TRUE(remotes.contains(u"TCPServer"_s)) << remotes.join(u' ').toStdString();
    for (const QString& id : {u"GeneralRead"_s, u"ExecuteCommand"_s, u"PlaylistRead"_s, u"ItemLogger"_s})
        EXPECT_FALSE(restPlugins.contains(id)) << id.toStdString();
    EXPECT_TRUE(restPlugins.contains(u"Encoder"_s)) << restPlugins.join(u' ').toStdString();
    EXPECT_FALSE(actions.contains(u"RESTExecuteCommand"_s));
    EXPECT_TRUE(actions.contains(u"ExecuteCommand"_s)) << actions.join(u' ').toStdString();
    const QStringList logOutputs = ClassIDs(factory, IID_ILogInterface);
    EXPECT_FALSE(logOutputs.contains(u"REST"_s)) << logOutputs.join(u' ').toStdString();
    EXPECT_TRUE(logOutputs.contains(u"TCP"_s)) << logOutputs.join(u' ').toStdString();
}

// Without the encoder module the encoder's REST plug-in is not offered either: the REST remote
// makes every offered plug-in when it is switched on, and the encoder's, made without its
// module, would fail the remote as a whole.
TEST(StartupInstance, TheEncoderRESTPlugInComesWithItsModule)
{
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    startuptest::TStartupOptions options;
    options.LeaveOut = {u"TEncoderModule"_s};
    options.ConfigFiles[u"remote.ini"_s] = u"[Remote0]\nType=REST\nPort=%1\n"_s.arg(port).toUtf8();
    TStartupInstance run(options);
    EXPECT_FALSE(ModuleIDs(run.instance()).contains(u"Encoder"_s));
    const QStringList restPlugins = ClassIDs(run.instance()->GetFactory(), IID_IRESTPlugin);
    EXPECT_FALSE(restPlugins.contains(u"Encoder"_s)) << restPlugins.join(u' ').toStdString();
    EXPECT_TRUE(restPlugins.contains(u"GeneralRead"_s)) << restPlugins.join(u' ').toStdString();
    // Playout switches the remotes on: the REST remote answers (an unauthenticated request is
    // refused by the server, which shows it runs).
    run.StartPlayout();
    QByteArray status;
    EXPECT_TRUE(sendalon::audio::devtest::WaitFor(
        [&] { return (status = HttpStatusLine(port)).startsWith("HTTP/1."); }, std::chrono::seconds(30)))
        << "the REST remote does not answer: " << status.toStdString() << "\n" << [&] {
               std::string text;
               auto* log = dynamic_cast<ISystemLogEx*>(run.instance()->GetSystemLog());
               for (const TSystemLogEntry& entry : log->GetEntries(0))
                   text += entry.LogMessage.toStdString() + "\n";
               return text;
           }();
}

// ---------------------------------------------------------------------------------------------
// Live feeds: what comes in at an assigned input is heard on the station's output

class StartupLiveFeedTest : public audiotest::TNullSinkTest {
protected:
    StartupLiveFeedTest() : audiotest::TNullSinkTest("sendalon_livefeed") { }
};

TEST_F(StartupLiveFeedTest, ALiveFeedItemPlaysItsInputToTheStationOutput)
{
    const QString input = fPrefix + u"in"_s;
    const QString output = fPrefix + u"out"_s;
    ASSERT_FALSE(LoadSink(input).isEmpty());
    ASSERT_FALSE(LoadSink(output).isEmpty());
    // The studio line: a tone played into a sink, whose monitor is live feed input 1.
    std::unique_ptr<sendalon::audio::OutputDevice> line = audiotest::PlayTone(input, 48000, 1000.0);

    startuptest::TStartupOptions options;
    options.ConfigFiles[u"Sendalon.ini"_s] = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n";
    options.ConfigFiles[u"devices.ini"_s] = (u"[Playback]\nDefault=WASAPI:%1\n[Recording]\nLiveFeed_Input1=WASAPI:%2.monitor\n"_s
                                                 .arg(output, input))
                                                .toUtf8();
    TStartupInstance run(options);
    Ref<IPlayoutEngine> engine = run.StartPlayout();
    ASSERT_TRUE(engine);
    Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
    ASSERT_TRUE(control);

    Ref<ILiveFeedPlaylistItem> feed = QueryRef<ILiveFeedPlaylistItem>(
        run.instance()->GetFactory()->CreateObjectByClassID(IID_IPlaylistItem, u"InfiniteLiveFeed"_s).get());
    ASSERT_TRUE(feed);
    feed->SetTitle(u"Studio line"_s);
    feed->SetRecordDeviceIndex(1);
    control->SetAutomation(true);
    control->Add(feed.get());
    control->AutomationPlay();
    ASSERT_TRUE(sendalon::audio::devtest::WaitFor(
        [&] {
            const int player = control->GetPlayerOfItem(feed.get());
            return player >= 0 && control->GetPlayer(player)->GetState() == psPlaying;
        },
        std::chrono::seconds(30)))
        << "the live feed item did not start";

    for (int attempt = 1; attempt <= 4; ++attempt) {
        const std::vector<float> heard = RecordMonitor(output, 1.5);
        if (audiotest::ExpectTone(heard, 48000, 1000.0, attempt == 4))
            break;
    }
    control->SetAutomation(false);
    line->stop();
}

// ---------------------------------------------------------------------------------------------
// Hook containers: the station's opener, sweeper and closer frame the hooks

TEST(StartupHookContainer, PlaysOpenerHooksWithSweepersAndCloserInOrderAtTheirFrames)
{
    constexpr int kRate = playouttest::kRate;
    // Constant levels tell the parts apart: opener 0.1 (2 s), sweeper 0.2 (1 s), closer 0.3
    // (2 s); songs A 0.4 and B 0.5 of 20 s each, hooked from 10 s to 14 s.
    QTemporaryDir media;
    ASSERT_TRUE(media.isValid());
    const auto file = [&](const QString& iName) { return media.filePath(iName); };
    const struct {
        const char* Name;
        double Seconds;
        float Level;
    } files[] = {{"opener.wav", 2, 0.1f}, {"sweeper.wav", 1, 0.2f}, {"closer.wav", 2, 0.3f},
                 {"a.wav", 20, 0.4f},    {"b.wav", 20, 0.5f}};
    for (const auto& f : files)
        TStartupInstance::WriteFile(file(QString::fromLatin1(f.Name)),
                                    playouttest::ConstantWav(std::int64_t(f.Seconds * kRate), f.Level));
    startuptest::TStartupOptions options;
    options.ConfigFiles[u"Sendalon.ini"_s] = (u"[Repository]\nHookOpener=%1\nHookSweeper=%2\nHookCloser=%3\n"_s
                                                  .arg(file(u"opener.wav"_s), file(u"sweeper.wav"_s), file(u"closer.wav"_s)))
                                                 .toUtf8();
    TStartupInstance run(options);
    {
        IFactory* factory = run.instance()->GetFactory();
        Ref<IContainerLikePlaylistItem> hook = QueryRef<IContainerLikePlaylistItem>(
            factory->CreateObjectByClassID(IID_IPlaylistItem, u"HookContainer"_s).get());
        ASSERT_TRUE(hook);
        for (const QString name : {u"a.wav"_s, u"b.wav"_s}) {
            Ref<IPlaylistItem> song = factory->CreatePlaylistItemFromFile(file(name), factory->GetDefaultImportTasks());
            Ref<ICueablePlaylistItem> cueable = QueryRef<ICueablePlaylistItem>(song.get());
            ASSERT_TRUE(cueable);
            cueable->SetCuePosition(ptHookIn, 10);
            cueable->SetCuePosition(ptHookOut, 14);
            hook->GetPlaylist()->Add(song.get());
        }

        // The order: opener, hook A, sweeper, hook B, closer.
        int errors = 0;
        const Ref<IMultiPlaylist> layout = dynamic_cast<IAggregatedContainerPlaylistItem*>(hook.get())->GetMultiPlaylist(nullptr, errors);
        QStringList titles;
        for (int i = 0; i < layout->GetCount(); ++i)
            titles << layout->GetEntry(i).Item->GetTitle();
        EXPECT_EQ(titles, (QStringList {u"opener"_s, u"[HOOK] a"_s, u"sweeper"_s, u"[HOOK] b"_s, u"closer"_s}));

        // Played, the multiplexer places each part on the container's timeline, back to back
        // and each hook's one-second fade-out under what follows it: opener 0..2 s, hook A
        // (its 10..14 s) 2..6 s, sweeper 5..6 s, hook B 6..10 s, closer 9..11 s.
        const Ref<IAudioSource> source = QueryRef<IPlaylistItem>(hook.get())->BuildSource(SendalonTypes::apOnAir);
        auto* multi = dynamic_cast<TBassMultiAudioSource*>(source.get());
        ASSERT_TRUE(multi);
        EXPECT_DOUBLE_EQ(source->GetDuration(), 11);
        const Ref<TBassStreamMultiplexer> mux = multi->GetMultiplexer();
        const struct {
            QString Title;
            std::int64_t From;  // timeline frames
            std::int64_t Until;
        } parts[] = {{u"opener"_s, 0, 2 * kRate},          {u"[HOOK] a"_s, 2 * kRate, 6 * kRate},
                     {u"sweeper"_s, 5 * kRate, 6 * kRate}, {u"[HOOK] b"_s, 6 * kRate, 10 * kRate},
                     {u"closer"_s, 9 * kRate, 11 * kRate}};
        ASSERT_EQ(mux->GetItemCount(), int(std::size(parts)));
        for (int i = 0; i < mux->GetItemCount(); ++i) {
            SCOPED_TRACE(i);
            const TMultiplexerItemInfo info = mux->GetItemInfo(i);
            EXPECT_EQ(info.Item->GetTitle(), parts[i].Title);
            EXPECT_EQ(std::llround((info.Offset + info.CueIn) * kRate), parts[i].From);
            EXPECT_EQ(std::llround((info.Offset + info.PlayUntil) * kRate), parts[i].Until);
            EXPECT_TRUE(info.Channel) << "not opened";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The system log on disk

// The studio's run keeps its journal in "Log" of the root folder and switches its outputs on;
// run modes without a persistent log leave the disk alone.
TEST(StartupSystemLog, TheStudioWritesItsSystemLogFileOtherRunModesDoNot)
{
    const struct {
        const char* Name;
        TRunWindowKind Kind;
        bool Persists;
    } cases[] = {{"studio", TRunWindowKind::rwkPlayout, true}, {"other run mode", TRunWindowKind::rwkOther, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        startuptest::TStartupOptions options;
        options.Kind = c.Kind;
        TStartupInstance run(options);
        const QString root = run.Root();
        auto* log = dynamic_cast<ISystemLogEx*>(run.instance()->GetSystemLog());
        ASSERT_TRUE(log);
        EXPECT_EQ(log->GetEffectiveFileLogFolder(), root + u"Log"_s);
        EXPECT_EQ(log->GetLogInterfaces()->GetActive(), c.Persists);
        run.instance()->GetSystemLog()->Log(lcInfo, u"Marker of the session"_s);
        // The log's worker writes behind the callers.
        const auto text = [&] {
            QString all;
            for (const QFileInfo& info : QDir(root + u"Log"_s).entryInfoList({u"*.log"_s}, QDir::Files)) {
                QFile file(info.filePath());
                if (file.open(QIODevice::ReadOnly))
                    all += QString::fromUtf8(file.readAll());
            }
            return all;
        };
        if (!c.Persists) {
            // Such a log has no writer at all: the folder is never made.
            EXPECT_FALSE(QDir(root + u"Log"_s).exists());
            continue;
        }
        ASSERT_TRUE(sendalon::audio::devtest::WaitFor([&] { return text().contains(u"Marker of the session"_s); },
                                                      std::chrono::seconds(30)))
            << text().toStdString();
        EXPECT_TRUE(text().contains(u"is starting..."_s)) << text().toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Commands nobody takes

// A wrong or lower-case command is said once per text, with its source; the commands of the
// vocabulary and the forms with arguments pass without a word.
TEST(StartupCommands, UnknownAndLowerCaseCommandsAreLoggedOncePerTextWithTheirSource)
{
    TStartupInstance run;
    TInstanceData* instance = run.instance();
    auto* log = dynamic_cast<ISystemLogEx*>(instance->GetSystemLog());
    ASSERT_TRUE(log);
    const std::int64_t from = log->GetLastSeqNo();
    const struct {
        QString Text;
        QString Warning;  // empty: none
    } cases[] = {
        {u"PLAYLIST 1 NXET"_s, u"Unknown command \"PLAYLIST 1 NXET\" from a direct call"_s},
        {u"automation 1 on"_s, u"Unknown command \"automation 1 on\" from a direct call (script, action, user interface): "
                               "commands are written in capitals (\"AUTOMATION 1 ON\")"_s},
        {u"AUTOMATION 1 OFF"_s, {}},
        {u"PLAYER 1-2 VOLUME 50%"_s, {}},
        {u"PLAYLIST 1 INSERTIDAT 0 4711"_s, {}},
        {u"SYSTEMLOG hello"_s, {}},
        {u"ENCODER CONNECT"_s, {}},
        // What the console remotes send when a fader closes on a player that pauses first; the
        // vocabulary leaves it out, yet the player takes it (it was reported as unknown).
        {u"PLAYER 1-1 PAUSE/PAUSE/STOP"_s, {}},
    };
    // Each text twice: the second time adds nothing.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases)
            instance->GetRemoteController()->ExecuteCommand(c.Text);
    QStringList warnings;
    for (const TSystemLogEntry& entry : log->GetEntries(from + 1))
        if (entry.LogLevel == lcWarning && entry.LogMessage.startsWith(u"Unknown command"_s))
            warnings << entry.LogMessage;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        const QStringList about = warnings.filter(u"\""_s + c.Text + u"\""_s);
        if (c.Warning.isEmpty()) {
            EXPECT_TRUE(about.isEmpty()) << about.join(u'\n').toStdString();
            continue;
        }
        ASSERT_EQ(about.size(), 1) << warnings.join(u'\n').toStdString();
        EXPECT_TRUE(about.first().startsWith(c.Warning)) << about.first().toStdString();
    }
}

// A line that sends ever new wrong texts (noise on a serial port) does not make the instance keep
// every one: after a thousand the reported texts start afresh, so the first is said once more.
TEST(StartupCommands, TheReportedUnknownTextsAreBounded)
{
    TStartupInstance run;
    TInstanceData* instance = run.instance();
    auto* log = dynamic_cast<ISystemLogEx*>(instance->GetSystemLog());
    ASSERT_TRUE(log);
    const std::int64_t from = log->GetLastSeqNo();
    const auto reports = [&](const QString& iText) {
        int count = 0;
        for (const TSystemLogEntry& entry : log->GetEntries(from + 1))
            if (entry.LogLevel == lcWarning && entry.LogMessage.startsWith(u"Unknown command \"%1\""_s.arg(iText)))
                ++count;
        return count;
    };
    for (int i = 0; i < 1000; ++i)
        instance->GetRemoteController()->ExecuteCommand(u"NOISE %1"_s.arg(i));
    instance->GetRemoteController()->ExecuteCommand(u"NOISE 0"_s);
    EXPECT_EQ(reports(u"NOISE 0"_s), 1) << "said again while the thousand were kept";
    instance->GetRemoteController()->ExecuteCommand(u"NOISE 1000"_s);
    instance->GetRemoteController()->ExecuteCommand(u"NOISE 0"_s);
    EXPECT_EQ(reports(u"NOISE 1000"_s), 1);
    EXPECT_EQ(reports(u"NOISE 0"_s), 2) << "the full set was kept on";
}

// ---------------------------------------------------------------------------------------------
// The command reference

// docs/commands.md is what the program's own command lists say. Set SENDALON_WRITE_COMMANDS=1
// to write it instead of comparing.
TEST(StartupDocs, TheCommandReferenceMatchesTheProgramsCommandList)
{
    TStartupInstance run;
    const QString made = CommandReferenceMarkdown(run.instance());
    const QString path = QStringLiteral(SENDALON_SOURCE_DIR) + u"/docs/commands.md"_s;
    if (qEnvironmentVariableIsSet("SENDALON_WRITE_COMMANDS")) {
        TStartupInstance::WriteFile(path, made.toUtf8());
        GTEST_SKIP() << "wrote " << path.toStdString();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString() << " is missing";
    const QString stored = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(stored == made) << path.toStdString() << " differs from the program's command list; make it again with\n"
                                << "  SENDALON_WRITE_COMMANDS=1 build/test/tests/app/test_startup_instance "
                                   "--gtest_filter=StartupDocs.*";
}
