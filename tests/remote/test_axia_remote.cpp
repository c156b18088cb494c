// The Axia Livewire GPIO remote made by the studio's start-up from its remote.ini section, against
// a Livewire GPIO device of the test's own: a loopback TCP server written from the device's line
// protocol (it reports GPO ports as "GPO <port> <five letters>" to a client that logged in and
// subscribed, and sets its GPI pins from "GPI <port> <five letters>", "x" leaving a pin). No real
// device exists here; this simulator is the peer. The device's lines, however they arrive, give
// their commands and drive a playlist's players on the offline engine; nothing of the playout
// goes back to the device; the Set GPI action writes its line through the remote, and fails
// without a remote or a connection; after the device restarts the remote connects, logs in and
// subscribes again. Scripts find the remote through the Axia module's plug-in and write through it.
#include "remote_test_support.h"

#include "../playout/playout_test_wav.h"
#include "../playout/program_render_bed.h"
#include "../script/script_test_support.h"

#include "app/remote/remote_controller.h"
#include "classes/xml/sxml.h"
#include "remote/axia/axia_remote.h"
#include "remote/axia/livewire_actions.h"
#include "tools/actions/action_list.h"

#include <poll.h>

#include <atomic>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using namespace remotetest;

namespace {

// The device: one client at a time on a loopback port that stays the same across restarts.
class TLivewireGpioDevice {
public:
    TLivewireGpioDevice()
    {
        for (int attempt = 0; attempt < 20 && Port == 0; ++attempt)
            if (Listen(FreeLoopbackPort()))
                break;
        if (Port == 0)
            throw std::runtime_error("no loopback port for the device");
        fThread = std::thread([this] { Run(); });
    }
    ~TLivewireGpioDevice() { Stop(); }
    TLivewireGpioDevice(const TLivewireGpioDevice&) = delete;
    TLivewireGpioDevice& operator=(const TLivewireGpioDevice&) = delete;

    // Switched off: the connection and the listening socket close; its pins keep their state.
    void Stop()
    {
        fStop = true;
        if (fThread.joinable())
            fThread.join();
        std::lock_guard lock(fMutex);
        fSocket = TFileHandle();
        fListener = TFileHandle();
    }
    // Switched on again on the same port.
    bool Restart()
    {
        Stop();
        fStop = false;
        if (!WaitUntil([&] { return Listen(Port); }, std::chrono::seconds(30)))
            return false;
        fThread = std::thread([this] { Run(); });
        return true;
    }

    int Connections()
    {
        std::lock_guard lock(fMutex);
        return int(fConnections.size());
    }
    bool WaitConnections(int iCount) { return WaitUntil([&] { return Connections() >= iCount; }, std::chrono::seconds(30)); }
    // The lines connection iConnection (from 1) sent, without their line ends.
    QStringList Lines(int iConnection)
    {
        std::lock_guard lock(fMutex);
        return iConnection >= 1 && iConnection <= int(fConnections.size()) ? fConnections[std::size_t(iConnection - 1)].Lines
                                                                         : QStringList();
    }
    bool WaitLines(int iConnection, int iCount)
    {
        return WaitUntil([&] { return Lines(iConnection).size() >= iCount; }, std::chrono::seconds(30));
    }
    // Whether the current connection logged in and then asked for the GPO reports.
    bool Subscribed()
    {
        std::lock_guard lock(fMutex);
        return fSocket.Get() >= 0 && !fConnections.empty() && fConnections.back().Subscribed;
    }
    // The GPI pins of port iPort: "h" or "l" for pins 1..5, all high at the start.
    QString GPI(int iPort)
    {
        std::lock_guard lock(fMutex);
        return fGPI.value(iPort, u"hhhhh"_s);
    }
    // A GPO report of port iPort with the level letters as given, to a subscribed client only.
    bool ReportGPO(int iPort, const char* iLetters)
    {
        if (!WaitUntil([&] { return Subscribed(); }, std::chrono::seconds(30)))
            return false;
        Send(u"GPO %1 %2\r\n"_s.arg(iPort).arg(QString::fromLatin1(iLetters)).toLatin1());
        return true;
    }
    // Whether the device reads what its client sends (off: as a device that hangs).
    void SetReading(bool iValue) { fReading = iValue; }
    // Bytes as they are, in one write, to the current connection.
    void Send(const QByteArray& iBytes)
    {
        std::lock_guard lock(fMutex);
        for (qsizetype at = 0; fSocket.Get() >= 0 && at < iBytes.size();) {
            const ssize_t sent = ::send(fSocket.Get(), iBytes.constData() + at, std::size_t(iBytes.size() - at), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            at += sent;
        }
    }

    int Port = 0;

private:
    struct TConnection {
        QByteArray Pending;
        QStringList Lines;
        bool LoggedIn = false;
        bool Subscribed = false;
    };

    bool Listen(int iPort)
    {
        TFileHandle listener(::socket(AF_INET, SOCK_STREAM, 0));
        const int yes = 1;
        ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(std::uint16_t(iPort));
        if (iPort <= 0 || ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener.Get(), 4) != 0)
            return false;
        std::lock_guard lock(fMutex);
        fListener = std::move(listener);
        Port = iPort;
        return true;
    }

    // One line of the client, under the lock.
    void Handle(TConnection& ioConnection, const QString& iLine)
    {
        ioConnection.Lines << iLine;
        if (iLine == u"LOGIN"_s)
            ioConnection.LoggedIn = true;
        else if (iLine == u"ADD GPO"_s && ioConnection.LoggedIn)
            ioConnection.Subscribed = true;
        const QStringList words = iLine.split(u' ', Qt::SkipEmptyParts);
        if (words.size() != 3 || words[0] != u"GPI"_s || words[2].size() != 5 || !ioConnection.LoggedIn)
            return;
        QString pins = fGPI.value(words[1].toInt(), u"hhhhh"_s);
        for (int pin = 0; pin < 5; ++pin)
            if (words[2][pin] == u'H' || words[2][pin] == u'L')
                pins[pin] = words[2][pin].toLower();
        fGPI[words[1].toInt()] = pins;
    }

    void Run()
    {
        while (!fStop) {
            std::vector<pollfd> fds;
            {
                std::lock_guard lock(fMutex);
                fds.push_back({fListener.Get(), POLLIN, 0});
                if (fSocket.Get() >= 0 && fReading)
                    fds.push_back({fSocket.Get(), POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            std::lock_guard lock(fMutex);
            if (fds[0].revents & POLLIN) {
                TFileHandle accepted(::accept(fListener.Get(), nullptr, nullptr));
                if (accepted.Get() >= 0) {
                    fSocket = std::move(accepted);
                    fConnections.emplace_back();
                }
                continue;
            }
            if (fds.size() < 2 || fds[1].fd != fSocket.Get() || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(fSocket.Get(), buffer, sizeof buffer, 0);
            if (got <= 0) {
                fSocket = TFileHandle();
                continue;
            }
            TConnection& connection = fConnections.back();
            connection.Pending.append(buffer, qsizetype(got));
            for (qsizetype lf = connection.Pending.indexOf('\n'); lf >= 0; lf = connection.Pending.indexOf('\n')) {
                QByteArray line = connection.Pending.left(lf);
                connection.Pending.remove(0, lf + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                Handle(connection, QString::fromUtf8(line));
            }
        }
    }

    std::mutex fMutex;
    TFileHandle fListener;
    TFileHandle fSocket;
    std::vector<TConnection> fConnections;
    QMap<int, QString> fGPI;
    std::thread fThread;
    std::atomic<bool> fStop{false};
    std::atomic<bool> fReading{true};
};

// One playlist of two players.
constexpr const char* kStationIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n";

// The marker: port 24's ON pin going low runs it, after everything the device sent before.
const QString kMarker = u"AXIA MARKER"_s;

Ref<IAction> ReadAction(IInstanceData* iInstance, const QString& iElement)
{
    Ref<TActionList> list = Create<TActionList>(iInstance);
    list->LoadFromXML(
        CreateXMLDocFromXML(u"<ActionList>"_s + iElement + u"</ActionList>"_s)->GetDocumentElement().get());
    return list->GetActionCount() == 1 ? list->GetItem(0) : Ref<IAction>();
}

QString ErrorOf(IAction& iAction)
{
    try {
        iAction.Execute(0, 0);
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

class AxiaRemoteTest : public ::testing::Test {
protected:
    ~AxiaRemoteTest() override
    {
        if (HasFailure() && fBed)
            if (auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog()))
                for (const TSystemLogEntry& entry : log->GetEntries(0))
                    std::cerr << "log: " << entry.LogMessage.toStdString() << "\n";
        fProbe.reset();
        fRemote.reset();
        fBed.reset();
    }

    // The station with the device's remote: player 1-1 on port 3 with both options, player 1-2 on
    // port 4 with neither; PREV of port 3 going low runs a command of its own.
    void SetUp() override
    {
        std::map<QString, QByteArray> files;
        files[u"remote.ini"_s] = "[Remote0]\nType=AxiaTCPClient\nEnabled=on\nHost=127.0.0.1\nPort="
            + QByteArray::number(fDevice.Port)
            + "\nPlayer_0_0_GPIO=3\nPlayer_0_1_GPIO=4\nPlayer_0_1_PFL=off\nPlayer_0_1_UsePause=off\n"
              "PREV3Low=AXIA PREV 3 LOW\nON24Low="
            + kMarker.toLatin1() + "\n";
        fBed = std::make_unique<TProgramRenderBed>(kStationIni, files);
        fProbe = std::make_unique<TExecuteProbe>(Instance());
        ASSERT_EQ(Instance()->GetRemoteController()->GetCount(), 1);
        fRemote = Ref<TAxiaRemote>(dynamic_cast<TAxiaRemote*>(Instance()->GetRemoteController()->GetRemote(0).get()));
        ASSERT_TRUE(fRemote) << "the Axia module makes the remote of the section";
        ASSERT_TRUE(fDevice.WaitConnections(1)) << "the studio's start switches the remote on";
        ASSERT_TRUE(fDevice.WaitLines(1, 2));
    }

    TInstanceData* Instance() const { return fBed->instance(); }

    // A script run by a host of the instance, as every script gets one; its output, or the error
    // it raised.
    std::pair<QString, QString> Run(const QString& iText)
    {
        QString out;
        script::TScriptHostOptions options = script::test::OutputHost(&out);
        options.instance = Instance();
        script::TSendalonScript host(options);
        host.SetScript(iText, u"axia.qvs"_s);
        try {
            host.Compile();
            host.Execute();
        } catch (const script::EScriptError& e) {
            return {out, e.Text};
        }
        return {out, QString()};
    }

    // What the remote ran before the marker, which the device reports after the rest.
    QStringList CommandsUntilMarker()
    {
        if (!fDevice.ReportGPO(24, "Lhhhh"))
            return {u"<device has no subscribed client>"_s};
        return fProbe->TakeUntil(kMarker);
    }

    TLivewireGpioDevice fDevice;
    std::unique_ptr<TProgramRenderBed> fBed;
    std::unique_ptr<TExecuteProbe> fProbe;
    Ref<TAxiaRemote> fRemote;
};

// The device's lines however they arrive: each in a write of its own, several in one, one cut
// across two writes, with or without CR; lines that are no GPO report of a port 1..24 give nothing,
// and a line too long for the reader costs only itself.
TEST_F(AxiaRemoteTest, TheDevicesLinesGiveTheirCommands)
{
    EXPECT_EQ(fDevice.Lines(1), (QStringList{u"LOGIN"_s, u"ADD GPO"_s})) << "logged in, then subscribed";
    struct TCase {
        std::vector<QByteArray> Writes;
        QStringList Commands;
    };
    const TCase cases[] = {
        {{"GPO 3 hhLhh\r\n"}, {u"AXIA PREV 3 LOW"_s, u"PLAYER 1-1 PFL ON"_s}},
        {{"GPO 3 hhHhh\n"}, {u"PLAYER 1-1 PFL OFF"_s}},
        // Player 1-2 switches no PFL and stops rather than pauses.
        {{"GPO 4 hhLhh\r\n", "GPO 4 hhhhL\r\n"}, {u"PLAYER 1-2 STOP"_s}},
        {{"GPO 3 hhhLh\r\nGPO 4 hhhLh\r\nGPO 3 hhhhL\r\n"},
         {u"PLAYER 1-1 START"_s, u"PLAYER 1-2 START"_s, u"PLAYER 1-1 PAUSE/STOP"_s}},
        {{"GPO 4 hh", "hLh\r\n"}, {u"PLAYER 1-2 START"_s}},
        {{"GPO 25 LLLLL\r\nGPO 0 LLLLL\r\nGPO 3 lllll\r\nGPO 3 LLLL\r\nGPI 3 LLLLL\r\n\r\nLOGIN\r\n"}, {}},
        {{QByteArray(20000, 'G') + "\r\n", "GPO 3 hhhhL\r\n"}, {u"PLAYER 1-1 PAUSE/STOP"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Writes.front().left(40).toStdString());
        for (const QByteArray& bytes : c.Writes)
            fDevice.Send(bytes);
        EXPECT_EQ(CommandsUntilMarker(), c.Commands);
    }
    EXPECT_TRUE(WaitForLog(Instance(), u"Line longer than 16384 characters ignored"_s));
    EXPECT_EQ(fDevice.Connections(), 1) << "nothing of it broke the connection";
}

// The ports drive the players on the offline engine; the players' states go nowhere: the device
// hears nothing from the remote but its login, its subscription and, at last, the action's line.
TEST_F(AxiaRemoteTest, PortsDrivePlayersAndOnlyTheActionWritesToTheDevice)
{
    for (const char* title : {"A", "B"})
        fBed->control().Add(
            fBed->File(QString::fromLatin1(title) + u".wav"_s, ConstantWav(20 * kRate, 0.1f), QString::fromLatin1(title)).get());
    TPlayerControl& first = fBed->Player(0);
    TPlayerControl& second = fBed->Player(1);
    ASSERT_TRUE(WaitUntil([&] { return first.GetState() == psLoaded && second.GetState() == psLoaded; },
                          std::chrono::seconds(30)));

    struct TStep {
        int Port;
        const char* Letters;
        std::function<bool()> Done;
        const char* What;
    };
    const TStep steps[] = {
        {3, "hhLhh", [&] { return first.GetPFL(); }, "PREV low: player 1-1's PFL on"},
        {3, "hhHhh", [&] { return !first.GetPFL(); }, "PREV high: its PFL off"},
        {3, "hhhLh", [&] { return first.GetState() == psPlaying; }, "START low: player 1-1 plays"},
        {3, "hhhhL", [&] { return first.GetState() == psPaused; }, "STOP low: paused, PAUSE/STOP"},
        {4, "hhLhh", [&] { return true; }, "PREV low: no PFL without the option"},
        {4, "hhhLh", [&] { return second.GetState() == psPlaying; }, "START low: player 1-2 plays"},
        {4, "hhhhL", [&] { return StateIn(second.GetState(), {psStopped, psLoaded, psEmpty}); },
         "STOP low: stopped, no PAUSE/STOP"},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.What);
        ASSERT_TRUE(fDevice.ReportGPO(step.Port, step.Letters));
        CommandsUntilMarker();
        EXPECT_TRUE(WaitUntil(step.Done, std::chrono::seconds(30)));
    }
    EXPECT_FALSE(second.GetPFL());

    Ref<IAction> action = ReadAction(
        Instance(), u"<Action Class=\"LivewireSetGPI\"><Port>3</Port><State>xxLxx</State></Action>"_s);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->GetCaption(), u"Set GPI 3 xxLxx"_s);
    EXPECT_EQ(ErrorOf(*action), QString());
    ASSERT_TRUE(WaitUntil([&] { return fDevice.GPI(3) == u"hhlhh"_s; }, std::chrono::seconds(30)));
    EXPECT_EQ(fDevice.Lines(1), (QStringList{u"LOGIN"_s, u"ADD GPO"_s, u"GPI 3 xxLxx"_s}));
}

// The action's line for stored states, a missing remote, a remote without its connection, and the
// device restarting: the remote connects again, logs in, subscribes, and both directions work on
// the new connection.
TEST_F(AxiaRemoteTest, TheActionWritesThroughTheRemoteAndTheDeviceComesBack)
{
    // New: port 1, every pin left as it is.
    Ref<IAction> fresh = ReadAction(Instance(), u"<Action Class=\"LivewireSetGPI\"/>"_s);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->GetCaption(), u"Set GPI 1 xxxxx"_s);
    Ref<IAction> padded = ReadAction(
        Instance(), u"<Action Class=\"LivewireSetGPI\"><Port>5</Port><State>Hl</State></Action>"_s);
    Ref<IAction> cut = ReadAction(
        Instance(), u"<Action Class=\"LivewireSetGPI\"><Port>5</Port><State>xLLxHHH</State></Action>"_s);
    for (const Ref<IAction>& action : {fresh, padded, cut})
        EXPECT_EQ(ErrorOf(*action), QString()) << action->GetCaption().toStdString();
    ASSERT_TRUE(fDevice.WaitLines(1, 5));
    EXPECT_EQ(fDevice.Lines(1).mid(2), (QStringList{u"GPI 1 xxxxx"_s, u"GPI 5 Hxxxx"_s, u"GPI 5 xLLxH"_s}));
    EXPECT_EQ(fDevice.GPI(5), u"hllhh"_s);

    // There is one Axia remote only.
    Ref<IAction> second = ReadAction(
        Instance(), u"<Action Class=\"LivewireSetGPI\"><RemoteID>1</RemoteID><Port>2</Port><State>HHHHH</State></Action>"_s);
    EXPECT_EQ(ErrorOf(*second), u"No such item"_s);

    // The device goes away: once the remote has seen it, writing fails and says why.
    fDevice.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !fRemote->IsConnected(); }, std::chrono::seconds(30)));
    Ref<IAction> action = ReadAction(
        Instance(), u"<Action Class=\"LivewireSetGPI\"><Port>2</Port><State>LLLLL</State></Action>"_s);
    EXPECT_EQ(ErrorOf(*action), u"Not connected"_s);

    // Back on the same port: a new connection, logged in and subscribed again.
    ASSERT_TRUE(fDevice.Restart());
    ASSERT_TRUE(fDevice.WaitConnections(2)) << "the remote connects again by itself";
    ASSERT_TRUE(fDevice.WaitLines(2, 2));
    EXPECT_EQ(fDevice.Lines(2), (QStringList{u"LOGIN"_s, u"ADD GPO"_s}));
    ASSERT_TRUE(fDevice.ReportGPO(3, "hhLhh"));
    EXPECT_EQ(CommandsUntilMarker(), (QStringList{u"AXIA PREV 3 LOW"_s, u"PLAYER 1-1 PFL ON"_s}));
    EXPECT_EQ(ErrorOf(*action), QString());
    ASSERT_TRUE(WaitUntil([&] { return fDevice.GPI(2) == u"lllll"_s; }, std::chrono::seconds(30)));
    EXPECT_EQ(fDevice.Lines(2).mid(2), QStringList{u"GPI 2 LLLLL"_s});

    // Switched off while connected: the remote has let go of the connection when the switch
    // returns, and the device sees it closed.
    fRemote->SetActive(false);
    EXPECT_FALSE(fRemote->IsConnected());
    EXPECT_EQ(ErrorOf(*action), u"Not connected"_s);
    EXPECT_TRUE(WaitUntil([&] { return !fDevice.Subscribed(); }, std::chrono::seconds(30)));
}

// Scripts reach the remote through the Axia module's plug-in: the lookup by position among the
// Axia remotes, its refusal, a line written through the remote to the device, and the family's
// constants and types.
TEST_F(AxiaRemoteTest, ScriptsFindTheRemoteAndWriteThroughIt)
{
    struct TCase {
        QString Script;
        QString Out;
        QString Error;
    };
    const TCase cases[] = {
        {u"begin AxiaRemote(0).WriteLine('GPI 7 LxHxL'); end."_s, {}, {}},
        {u"begin AxiaRemote(1).WriteLine('GPI 7 HHHHH'); end."_s, {}, u"Runtime error: (1,7) Unable to locate remote: No such item"_s},
        {u"begin AxiaRemote(-1).WriteLine('GPI 7 HHHHH'); end."_s, {}, u"Runtime error: (1,7) Unable to locate remote: No such item"_s},
        {u"begin WriteLn(IntToStr(AXIA_MAX_PORT) + ' ' + IntToStr(AXIA_MAX_PIN) + ' ' + IntToStr(DefaultAxiaPlayerOptions)); end."_s,
         u"24 5 1\n"_s, {}},
        {u"var o: TAxiaPlayerOptions; begin o := [apoUsePause]; if apoUsePause in o then WriteLn('pause'); "
         "if not (apoPFL in o) then WriteLn('no pfl'); end."_s,
         u"pause\nno pfl\n"_s, {}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Run(c.Script), std::make_pair(c.Out, c.Error)) << c.Script.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return fDevice.GPI(7) == u"lhhhl"_s; }, std::chrono::seconds(30)));
    EXPECT_EQ(fDevice.Lines(1), (QStringList{u"LOGIN"_s, u"ADD GPO"_s, u"GPI 7 LxHxL"_s}))
        << "only the found remote's line, once";
}

// A device that stops reading: a write it does not take fails with the time-out instead of
// holding the caller, and the connection that carried part of it goes; the remote connects,
// logs in and subscribes again, and its lines reach the device whole.
TEST_F(AxiaRemoteTest, AWriteTheDeviceDoesNotTakeFailsAndTheRemoteConnectsAgain)
{
    fDevice.SetReading(false);
    const auto started = std::chrono::steady_clock::now();
    QString error;
    try {
        // More than the sockets of both ends hold.
        fRemote->SendString(QByteArray(32 << 20, 'x'));
    } catch (const Exception& e) {
        error = e.Message();
    }
    EXPECT_EQ(error, u"Send timed out"_s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));

    fDevice.SetReading(true);
    ASSERT_TRUE(fDevice.WaitConnections(2)) << "the remote connects again";
    ASSERT_TRUE(fDevice.WaitLines(2, 2));
    EXPECT_EQ(fDevice.Lines(2), (QStringList{u"LOGIN"_s, u"ADD GPO"_s}));
    Ref<IAction> action = ReadAction(
        Instance(), u"<Action Class=\"LivewireSetGPI\"><Port>9</Port><State>LLHHL</State></Action>"_s);
    EXPECT_EQ(ErrorOf(*action), QString());
    ASSERT_TRUE(WaitUntil([&] { return fDevice.GPI(9) == u"llhhl"_s; }, std::chrono::seconds(30)));
    EXPECT_EQ(fDevice.Lines(2), (QStringList{u"LOGIN"_s, u"ADD GPO"_s, u"GPI 9 LLHHL"_s}));
}

}  // namespace
