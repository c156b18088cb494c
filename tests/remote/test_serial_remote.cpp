// The serial ports and the serial remote on an instance made by the program's start-up, over
// pseudo-terminal pairs of socat (one end is the "device" a port name is pinned to, the test
// writes to and reads from the other): the names and devices, the line settings as stty sees
// them on the open port, byte streams against the commands run in order, the line limit, two
// remotes sharing one port, and sends in order.
#include "remote_test_support.h"
#include "../pty_pair.h"

#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "classes/xml/strings.h"
#include "remote/serial/serial_ports.h"
#include "remote/serial/serial_remote.h"

#include <QtCore/QRegularExpression>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

using namespace Qt::Literals::StringLiterals;
using namespace remotetest;

namespace {

// Child processes through posix_spawn: no fork of this threaded program (the thread checker
// cannot follow one).
pid_t Spawn(const QStringList& iArguments, int iStdout = -1)
{
    std::vector<QByteArray> bytes;
    for (const QString& argument : iArguments)
        bytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (iStdout >= 0)
        posix_spawn_file_actions_adddup2(&actions, iStdout, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// What the program writes to its standard output.
QByteArray Output(const QStringList& iArguments)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = Spawn(iArguments, fds[1]);
    ::close(fds[1]);
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0)
        out.append(buffer, n);
    ::close(fds[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return out;
}


QStringList Names(IStrings* iList)
{
    QStringList names;
    for (int i = 0; iList && i < iList->GetCount(); ++i)
        names << iList->GetItem(i);
    return names;
}

// ---------------------------------------------------------------------------------------------
// Names and devices without an instance

TEST(SerialPortNames, PinnedNamesKeepTheirDevicesAndFoundOnesTakeTheLowestFreeNumbers)
{
    struct TCase {
        const char* Title;
        std::map<int, QString> Pinned;
        QStringList Found;
        std::map<int, QString> Expected;
    };
    const QString a = u"/dev/serial/by-id/usb-A"_s, b = u"/dev/serial/by-id/usb-B"_s, c = u"/dev/ttyS0"_s;
    const TCase cases[] = {
        {"nothing", {}, {}, {}},
        {"found only, in the order given", {}, {a, b, c}, {{1, a}, {2, b}, {3, c}}},
        {"pinned numbers are skipped", {{1, u"/x/pin1"_s}, {3, u"/x/pin3"_s}}, {a, b, c},
         {{1, u"/x/pin1"_s}, {2, a}, {3, u"/x/pin3"_s}, {4, b}, {5, c}}},
        {"a pinned device is not numbered twice", {{7, b}}, {a, b, c}, {{1, a}, {2, c}, {7, b}}},
        {"pinned beyond the automatic range", {{60, u"/x/far"_s}}, {a}, {{1, a}, {60, u"/x/far"_s}}},
    };
    for (const TCase& test : cases)
        EXPECT_EQ(MapSerialPorts(test.Pinned, test.Found), test.Expected) << test.Title;

    // Fifty names at most are given out.
    QStringList many;
    for (int i = 0; i < 60; ++i)
        many << u"/dev/ttyUSB%1"_s.arg(i, 2, 10, QLatin1Char('0'));
    const std::map<int, QString> mapped = MapSerialPorts({{2, u"/x/pin"_s}}, many);
    EXPECT_EQ(mapped.size(), std::size_t(SERIAL_PORT_COUNT));
    EXPECT_EQ(mapped.rbegin()->first, SERIAL_PORT_COUNT);
    EXPECT_EQ(mapped.at(3), u"/dev/ttyUSB01"_s);
}

// ---------------------------------------------------------------------------------------------
// An instance whose COM7 is one end of a pty pair

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TPtyPair::Available())
            GTEST_SKIP() << "socat is not installed (scripts/deps/remote.txt)";
        ASSERT_TRUE(fPair.IsUp()) << "socat made no pty pair";
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"serial.ini"_s] = SerialIni();
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        fProbe = std::make_unique<TExecuteProbe>(Instance());
    }
    void TearDown() override
    {
        for (Ref<IRemote>& remote : fRemotes)
            remote->SetActive(false);
        fRemotes.clear();
        fProbe.reset();
        fRun.reset();
    }

    virtual QByteArray SerialIni()
    {
        return "[COM7]\nDevice=" + fPair.Device().toLocal8Bit()
               + "\nBaudRate=19200\nByteSize=7\nParity=E\nStopBits=2\n"
                 "[COM9]\nDevice=/nonexistent/tty-gone\n";
    }

    // A new instance whose serial.ini has iMore besides: an instance reads the names only once.
    void Restart(const QByteArray& iMore)
    {
        for (Ref<IRemote>& remote : fRemotes)
            remote->SetActive(false);
        fRemotes.clear();
        fProbe.reset();
        fRun.reset();
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"serial.ini"_s] = SerialIni() + iMore;
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        fProbe = std::make_unique<TExecuteProbe>(Instance());
    }

    TInstanceData* Instance() const { return fRun->instance(); }
    ISerialPortManager* Manager() const { return Instance()->GetSerialPortManager(); }

    // A serial remote made by the factory from the program's module, in the remote list, on.
    Ref<IBaseComPortRemote> StartRemote(const QString& iPort)
    {
        Ref<IInterface> made = Instance()->GetFactory()->CreateObjectByClassID(IID_IRemote, u"Serial"_s);
        Ref<IBaseComPortRemote> remote(dynamic_cast<IBaseComPortRemote*>(made.get()));
        if (!remote)
            return {};
        remote->SetPort(iPort);
        Instance()->GetRemoteController()->Add(remote.get());
        remote->SetActive(true);
        fRemotes.push_back(Ref<IRemote>(remote.get()));
        return remote;
    }

    // Writes each piece apart (a pause between, so that each arrives as data of its own),
    // then a marker line; the commands run before the marker reached each of iListeners remotes.
    QStringList Run(const std::vector<QByteArray>& iPieces, int iListeners = 1)
    {
        static int marker = 0;
        const QString mark = u"MARK %1"_s.arg(++marker);
        for (const QByteArray& piece : iPieces) {
            fPair.Write(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
        fPair.Write(mark.toLatin1() + "\r");
        QStringList commands;
        for (int i = 0; i < iListeners; ++i)
            commands += fProbe->TakeUntil(mark);
        return commands;
    }

    TPtyPair fPair;
    std::unique_ptr<startuptest::TStartupInstance> fRun;
    std::unique_ptr<TExecuteProbe> fProbe;
    std::vector<Ref<IRemote>> fRemotes;
};

TEST_F(SerialTest, TheManagerListsPinnedDevicesThatExistAndRefusesOtherNames)
{
    ASSERT_TRUE(Manager()) << "start-up gives the instance its serial port manager";
    const QStringList names = Names(Manager()->GetPortList().get());
    EXPECT_TRUE(names.contains(u"COM7"_s)) << names.join(u' ').toStdString();
    EXPECT_FALSE(names.contains(u"COM9"_s)) << "its device does not exist";
    EXPECT_EQ(Manager()->GetDevicePath(u"COM7"_s), fPair.Device());
    EXPECT_TRUE(WaitForLog(Instance(), u"Serial port COM9: device /nonexistent/tty-gone not found"_s));

    for (const QString& name : {u"COM9"_s, u"COM51"_s, u"com7"_s, u""_s}) {
        try {
            Manager()->GetPort(name);
            ADD_FAILURE() << name.toStdString() << " was handed out";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Invalid serial port: %1"_s.arg(name));
        }
    }
    // One shared object per name.
    Ref<IComPort> port = Manager()->GetPort(u"COM7"_s);
    EXPECT_EQ(port.get(), Manager()->GetPort(u"COM7"_s).get());
    EXPECT_EQ(port->GetPort(), 7);
    EXPECT_EQ(port->GetDevicePath(), fPair.Device());
    EXPECT_FALSE(port->IsOpen());
}

TEST_F(SerialTest, TheSectionsSettingsAreReadWithTheirBounds)
{
    IConfiguration* config = Instance()->GetConfig();
    struct TCase {
        const char* Key;
        const char* Value;
        std::function<bool(const TComPortSettings&)> Holds;
    };
    const TCase cases[] = {
        {"ByteSize", "5", [](const TComPortSettings& s) { return s.ByteSize == 7; }},
        {"ByteSize", "9", [](const TComPortSettings& s) { return s.ByteSize == 8; }},
        {"Parity", "E", [](const TComPortSettings& s) { return s.Parity == 'E'; }},
        {"Parity", "Odd", [](const TComPortSettings& s) { return s.Parity == 'O'; }},
        {"Parity", "e", [](const TComPortSettings& s) { return s.Parity == 'N'; }},
        {"Parity", "", [](const TComPortSettings& s) { return s.Parity == 'N'; }},
        {"StopBits", "1.5", [](const TComPortSettings& s) { return s.TwoStopBits; }},
        {"StopBits", "2", [](const TComPortSettings& s) { return s.TwoStopBits; }},
        {"StopBits", "1.0", [](const TComPortSettings& s) { return !s.TwoStopBits; }},
        {"RxBuffer", "100000", [](const TComPortSettings& s) { return s.RxBuffer == 65535; }},
        {"UseRTS", "on", [](const TComPortSettings& s) { return s.UseRTS && !s.UseDTR; }},
    };
    for (const TCase& test : cases) {
        config->WriteString(u"serial"_s, u"COM20"_s, QString::fromLatin1(test.Key), QString::fromLatin1(test.Value));
        EXPECT_TRUE(test.Holds(ReadComPortSettings(config, u"COM20"_s))) << test.Key << "=" << test.Value;
    }
    const TComPortSettings defaults = ReadComPortSettings(config, u"COM21"_s);
    EXPECT_EQ(defaults.BaudRate, 9600);
    EXPECT_EQ(defaults.ByteSize, 8);
    EXPECT_EQ(defaults.Parity, 'N');
    EXPECT_EQ(defaults.RxBuffer, 4096);
    EXPECT_EQ(defaults.TxBuffer, 4096);
}

TEST_F(SerialTest, ThePortsOpenWithThePagesSettings)
{
    TPtyPair other;
    ASSERT_TRUE(other.IsUp());
    Restart("[COM5]\nDevice=" + other.Device().toLocal8Bit() + "\nBaudRate=57600\nStopBits=1\nUseRTS=on\n");
    struct TCase {
        QString Port;
        QString Device;
        QStringList Words;
    };
    // A pseudo-terminal keeps the speed, the stop bits and the flow control it is given, but not
    // the data bits and parity, so those are not asked of it here.
    const TCase cases[] = {
        {u"COM7"_s, fPair.Device(), {u"19200"_s, u"cstopb"_s, u"-crtscts"_s}},
        {u"COM5"_s, other.Device(), {u"57600"_s, u"-cstopb"_s, u"crtscts"_s}},
    };
    for (const TCase& test : cases) {
        ASSERT_TRUE(StartRemote(test.Port));
        ASSERT_TRUE(Manager()->GetPort(test.Port)->IsOpen()) << test.Port.toStdString();
        // stty reads the line settings of the device end while the port holds it open.
        const QStringList words = QString::fromLocal8Bit(Output({u"stty"_s, u"-F"_s, test.Device, u"-a"_s}))
                                      .split(QRegularExpression(u"[\\s;]+"_s), Qt::SkipEmptyParts);
        for (const QString& word : test.Words)
            EXPECT_TRUE(words.contains(word)) << test.Port.toStdString() << ": " << word.toStdString()
                                              << " not in: " << words.join(u' ').toStdString();
    }
}

// Settings a user of the port sets reach the open device at once; stop bits other than 1, 1.5
// and 2 leave them as they are.
TEST_F(SerialTest, ParametersSetOnTheOpenPortReachTheDevice)
{
    Ref<IComPort> port = Manager()->GetPort(u"COM7"_s);
    port->Open();
    struct TCase {
        int BaudRate;
        double StopBits;
        QStringList Words;
    };
    const TCase cases[] = {
        {38400, 1, {u"38400"_s, u"-cstopb"_s}},
        {4800, 2, {u"4800"_s, u"cstopb"_s}},
        {9600, 3, {u"9600"_s, u"cstopb"_s}},
        {115200, 1, {u"115200"_s, u"-cstopb"_s}},
        {2400, 1.5, {u"2400"_s, u"cstopb"_s}},
        {1200, 0, {u"1200"_s, u"cstopb"_s}},
    };
    for (const TCase& test : cases) {
        port->SetParameters(test.BaudRate, 8, test.StopBits, 'N');
        const QStringList words = QString::fromLocal8Bit(Output({u"stty"_s, u"-F"_s, fPair.Device(), u"-a"_s}))
                                      .split(QRegularExpression(u"[\\s;]+"_s), Qt::SkipEmptyParts);
        for (const QString& word : test.Words)
            EXPECT_TRUE(words.contains(word)) << test.BaudRate << "/" << test.StopBits << ": " << word.toStdString();
    }
}

TEST_F(SerialTest, ByteStreamsRunTheirLinesInOrder)
{
    ASSERT_TRUE(StartRemote(u"COM7"_s));
    struct TCase {
        const char* Title;
        std::vector<QByteArray> Pieces;
        QStringList Commands;
    };
    const TCase cases[] = {
        {"a command split over two writes", {"PLAYLIST 1 NE", "XT\r"}, {u"PLAYLIST 1 NEXT"_s}},
        {"two commands in one write", {"ONE 1\r\nTWO 2\r\n"}, {u"ONE 1"_s, u"TWO 2"_s}},
        {"a line feed alone ends no line", {"FIRST\nSECOND", "\r"}, {u"FIRST\nSECOND"_s}},
        {"CR LF split across writes", {"LEFT\r", "\nRIGHT\r"}, {u"LEFT"_s, u"RIGHT"_s}},
        // Were the LF counted into the next line, the longest line would pass the limit.
        {"CR LF split before the longest line",
         {"LEFT\r", "\n" + QByteArray(MAX_SERIAL_LINE, 'L') + "\r"},
         {u"LEFT"_s, QString(MAX_SERIAL_LINE, u'L')}},
        {"empty lines run nothing", {"\r\r\n\r"}, {}},
        {"bytes beyond ASCII are kept one per character", {"TITLE \xE9t\xE9\r"}, {u"TITLE \u00E9t\u00E9"_s}},
    };
    for (const TCase& test : cases)
        EXPECT_EQ(Run(test.Pieces), test.Commands) << test.Title;
}

TEST_F(SerialTest, ALineBeyondTheLimitIsDroppedWithOneEntryAndTheNextRuns)
{
    ASSERT_TRUE(StartRemote(u"COM7"_s));
    const QString entry = u"Serial port (COM7): Line longer than 16384 characters ignored"_s;
    const QByteArray longest(MAX_SERIAL_LINE, 'Y');
    // The longest line still runs.
    EXPECT_EQ(Run({longest + "\r"}), QStringList{QString::fromLatin1(longest)});
    EXPECT_EQ(LogCount(Instance(), entry), 0);

    // One byte more, in one piece with its CR, and in pieces that pass the limit long before
    // the CR comes: each dropped whole, one entry each, and the line after it runs.
    EXPECT_EQ(Run({longest + "Y\rAFTER ONE\r"}), QStringList{u"AFTER ONE"_s});
    EXPECT_EQ(LogCount(Instance(), entry), 1);
    std::vector<QByteArray> pieces(12, QByteArray(4096, 'Z'));
    pieces.push_back("TAIL\rAFTER TWO\r");
    EXPECT_EQ(Run(pieces), QStringList{u"AFTER TWO"_s});
    EXPECT_EQ(LogCount(Instance(), entry), 2);
}

TEST_F(SerialTest, TwoRemotesShareThePortAndOneSwitchedOffLeavesItOpen)
{
    Ref<IBaseComPortRemote> first = StartRemote(u"COM7"_s);
    Ref<IBaseComPortRemote> second = StartRemote(u"COM7"_s);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->GetActive() && second->GetActive());
    EXPECT_EQ(Run({"BOTH\r"}, 2), (QStringList{u"BOTH"_s, u"BOTH"_s}));

    first->SetActive(false);
    EXPECT_TRUE(Manager()->GetPort(u"COM7"_s)->IsOpen());
    EXPECT_EQ(Run({"ONLY SECOND\r"}), QStringList{u"ONLY SECOND"_s});

    first->SetActive(true);
    EXPECT_EQ(Run({"BOTH AGAIN\r"}, 2), (QStringList{u"BOTH AGAIN"_s, u"BOTH AGAIN"_s}));
}

TEST_F(SerialTest, SendsReachTheDeviceInOrder)
{
    Ref<IComPort> port = Manager()->GetPort(u"COM7"_s);
    port->Open();
    port->Open();  // already open: nothing changes
    QByteArray expected;
    for (int i = 0; i < 50; ++i) {
        const QByteArray piece = "SEND " + QByteArray::number(i) + "\r\n";
        port->SendStr(piece);
        expected += piece;
    }
    EXPECT_EQ(fPair.Read(expected.size()), expected);
    EXPECT_EQ(fPair.Surplus(), QByteArray()) << "nothing more";
    EXPECT_THROW(port->SetRxBuffer(65536), ERangeError);
}

// A send far larger than the pseudo-terminals and socat hold leaves whole while the test reads
// it, and a line that arrives while the port is still writing runs at once, with nothing after
// it to wake the port.
TEST_F(SerialTest, ALargeSendLeavesWholeAndALineArrivingMeanwhileRuns)
{
    ASSERT_TRUE(StartRemote(u"COM7"_s));
    Ref<IComPort> port = Manager()->GetPort(u"COM7"_s);
    QByteArray large(1 << 20, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char('a' + i % 26);
    port->SendStr(large);
    port->SendStr("END");
    // The port is stuck writing until the test reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fPair.Write("DURING\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QByteArray received = fPair.Read(large.size() + 3);
    EXPECT_EQ(received.size(), large.size() + 3);
    EXPECT_TRUE(received == large + "END") << "the bytes differ from the ones sent";
    EXPECT_EQ(fPair.Surplus(), QByteArray()) << "nothing more";
    EXPECT_TRUE(fProbe->WaitFor(u"DURING"_s, 5)) << fProbe->Commands().join(u", "_s).toStdString();
    EXPECT_EQ(LogCount(Instance(), u"not sent"_s), 0);
}

TEST_F(SerialTest, ALostDeviceClosesThePortWithOneEntry)
{
    ASSERT_TRUE(StartRemote(u"COM7"_s));
    Ref<IComPort> port = Manager()->GetPort(u"COM7"_s);
    ASSERT_TRUE(port->IsOpen());
    fPair.Stop();
    const QString entry = u"Serial port COM7 (%1) was lost: "_s.arg(fPair.Device());
    EXPECT_TRUE(WaitForLog(Instance(), entry));
    EXPECT_TRUE(WaitUntil([&] { return !port->IsOpen(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(LogCount(Instance(), entry), 1);
}

TEST_F(SerialTest, TheRemotesPortTravelsThroughItsSectionAndItsCaption)
{
    Ref<IInterface> made = Instance()->GetFactory()->CreateObjectByClassID(IID_IRemote, u"Serial"_s);
    auto* remote = dynamic_cast<IBaseComPortRemote*>(made.get());
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->GetPort(), QString());
    remote->SetPort(u"COM7"_s);
    EXPECT_EQ(remote->GetCaption(), u"Serial port (COM7)"_s);
    Ref<IConfigValues> config = remote->GetConfig();
    EXPECT_EQ(config->ReadString(u"Port"_s, {}), u"COM7"_s);

    // A section without "Port" keeps the name; one with it sets it.
    config->DeleteKey(u"Port"_s);
    remote->SetConfig(config.get());
    EXPECT_EQ(remote->GetPort(), u"COM7"_s);
    config->WriteString(u"Port"_s, u"COM3"_s);
    remote->SetConfig(config.get());
    EXPECT_EQ(remote->GetPort(), u"COM3"_s);
}

TEST_F(SerialTest, AnUnknownPortLeavesTheRemoteOffWithItsError)
{
    Ref<IBaseComPortRemote> remote = StartRemote(u"COM42"_s);
    ASSERT_TRUE(remote);
    EXPECT_FALSE(remote->GetActive());
    EXPECT_TRUE(WaitForLog(Instance(), u"Invalid serial port: COM42"_s));
}

// A running remote moved to another port listens there at once.
TEST_F(SerialTest, ARunningRemoteMovesToItsNewPort)
{
    TPtyPair other;
    ASSERT_TRUE(other.IsUp());
    Restart("[COM8]\nDevice=" + other.Device().toLocal8Bit() + "\n");

    Ref<IBaseComPortRemote> remote = StartRemote(u"COM7"_s);
    ASSERT_TRUE(remote);
    EXPECT_EQ(Run({"ON SEVEN\r"}), QStringList{u"ON SEVEN"_s});
    remote->SetPort(u"COM8"_s);
    EXPECT_TRUE(remote->GetActive());
    other.Write("ON EIGHT\r");
    EXPECT_EQ(fProbe->TakeUntil(u"ON EIGHT"_s), QStringList{});
    // COM7 stays open for others, but the remote no longer hears it.
    fPair.Write("SEVEN AGAIN\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.Write("MARK MOVED\r");
    EXPECT_EQ(fProbe->TakeUntil(u"MARK MOVED"_s), QStringList{});
}

// With "ShowAllPorts" every name from COM1 to COM50 is listed; a name without a device is
// handed out but cannot be opened.
class SerialShowAllTest : public SerialTest {
protected:
    QByteArray SerialIni() override { return SerialTest::SerialIni() + "[Options]\nShowAllPorts=on\n"; }
};

TEST_F(SerialShowAllTest, EveryNameIsListedAndOneWithoutDeviceCannotOpen)
{
    QStringList expected;
    for (int i = 1; i <= SERIAL_PORT_COUNT; ++i)
        expected << u"COM%1"_s.arg(i);
    const QStringList names = Names(Manager()->GetPortList().get());
    // Found devices of this machine may add nothing beyond the fifty.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(Manager()->GetDevicePath(u"COM9"_s), u"/nonexistent/tty-gone"_s);
    Ref<IComPort> gone = Manager()->GetPort(u"COM9"_s);
    try {
        gone->Open();
        ADD_FAILURE() << "a missing device opened";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(u"Cannot open serial port COM9 (/nonexistent/tty-gone): "_s)) << e.Message().toStdString();
    }
    // The highest unpinned name stands for no device on a machine with few ports.
    Ref<IComPort> none = Manager()->GetPort(u"COM50"_s);
    if (none->GetDevicePath().isEmpty()) {
        try {
            none->Open();
            ADD_FAILURE() << "a name without a device opened";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(u"stands for no device"_s)) << e.Message().toStdString();
        }
    }
}

}  // namespace
