// The HID layer, the IO-Warrior remote and the K8055 remote against boards of a stand-in for
// hidapi (test_hid_remote_fake.h): the layer's enumeration, opening, reading and writing; the
// remotes made by the program's start-up from their remote.ini sections, with byte-exact output
// reports, the input scan against the commands run, the models' pins, an unknown board, boards
// pulled out and plugged back in, output commands in order, and switching off.
#include "remote_test_support.h"
#include "test_hid_remote_fake.h"

#include "../app/startup_instance.h"

#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "remote/hid/iowarrior_remote.h"
#include "remote/hid/k8055_remote.h"
#include "remote/hid/simple_hid.h"

#include <chrono>
#include <initializer_list>

using namespace Qt::Literals::StringLiterals;
using namespace remotetest;
using hidtest::TFakeBoard;
using hidtest::TFakeHID;

namespace {

// Takes ints so that values above 0x7F, such as 0xFE, can stand in a braced list without a
// narrowing error. Appending byte by byte keeps zero bytes, which open the output reports compared
// below.
QByteArray Bytes(std::initializer_list<int> iBytes)
{
    QByteArray bytes;
    for (int b : iBytes)
        bytes.append(char(b));
    return bytes;
}

std::string Hex(const QByteArray& iBytes) { return iBytes.toHex(' ').toStdString(); }

// Brackets keep the report boundaries visible in a failure message: the reports 00 FE and 02
// become "[00 fe] [02] ", so two short reports cannot be mistaken for one long one.
std::string Hex(const std::vector<QByteArray>& iReports)
{
    std::string text;
    for (const QByteArray& report : iReports)
        text += "[" + Hex(report) + "] ";
    return text;
}

// Sets just what tells boards apart. The other fields keep the values TFakeBoard starts with, and
// the enumeration test relies on that for the release number and the usage fields.
TFakeBoard Board(const char* iPath, int iVendor, int iProduct, const wchar_t* iSerial = L"")
{
    TFakeBoard board;
    board.Path = iPath;
    board.VendorID = static_cast<unsigned short>(iVendor);
    board.ProductID = static_cast<unsigned short>(iProduct);
    board.Serial = iSerial;
    return board;
}

// ---------------------------------------------------------------------------------------------
// The layer over hidapi

TEST(HIDLayer, EnumerationConvertsEveryEntryInOrderAndFilters)
{
    TFakeHID fake;
    TFakeBoard a = Board("/dev/hidraw-a", 0x07C0, 0x1501, L"0000A1");
    a.Manufacturer = L"Code M\u00fcrks";
    a.Product = L"IOWarrior24";
    a.InterfaceNumber = 1;
    fake.Add(a);
    fake.Add(Board("/dev/hidraw-b", 0x10CF, 0x5501));
    fake.Add(Board("/dev/hidraw-c", 0x07C0, 0x1500, L"0000C3"));

    // A zero vendor or product matches every board, and each of the two works alone: {0, 0x1500}
    // finds the third board by its product, {0x07C0, 0} the first and third by their vendor.
    // Comparing whole lists also pins the order in which the boards were added.
    const struct {
        int Vendor, Product;
        QStringList Paths;
    } rows[] = {
        {0, 0, {u"/dev/hidraw-a"_s, u"/dev/hidraw-b"_s, u"/dev/hidraw-c"_s}},
        {0x07C0, 0, {u"/dev/hidraw-a"_s, u"/dev/hidraw-c"_s}},
        {0x10CF, 0x5501, {u"/dev/hidraw-b"_s}},
        {0, 0x1500, {u"/dev/hidraw-c"_s}},
        {0x1234, 0, {}},
    };
    for (const auto& row : rows) {
        QStringList paths;
        for (const THIDDeviceInfo& info : EnumerateHIDDevices(std::uint16_t(row.Vendor), std::uint16_t(row.Product)))
            paths << info.Path;
        EXPECT_EQ(paths, row.Paths) << row.Vendor << "/" << row.Product;
    }

    const std::vector<THIDDeviceInfo> found = EnumerateHIDDevices(0x07C0, 0x1501);
    ASSERT_EQ(found.size(), 1u);
    // The whole entry is compared, so a field left unconverted shows up. The umlaut in the
    // manufacturer checks the conversion from wide characters, which plain ASCII text would not
    // put to the test.
    THIDDeviceInfo expected;
    expected.Path = u"/dev/hidraw-a"_s;
    expected.VendorID = 0x07C0;
    expected.ProductID = 0x1501;
    expected.SerialNumber = u"0000A1"_s;
    expected.ReleaseNumber = 0x0102;
    expected.ManufacturerString = u"Code M\u00fcrks"_s;
    expected.ProductString = u"IOWarrior24"_s;
    expected.UsagePage = 0xFF00;
    expected.Usage = 1;
    expected.InterfaceNumber = 1;
    EXPECT_EQ(found[0], expected);
}

TEST(HIDLayer, DevicesOpenByIDsOrPathReadTheirReportsAndWriteTheirs)
{
    TFakeHID fake;
    // Both boards carry the same IDs, so just the serial number or the path can select the second
    // one.
    auto a = fake.Add(Board("/dev/hidraw-a", 0x07C0, 0x1501, L"A1"));
    auto b = fake.Add(Board("/dev/hidraw-b", 0x07C0, 0x1501, L"B2"));

    // Opening: by IDs the first board unless a serial number picks one; by path that board.
    {
        // Opening without a serial number takes the first board; the other two both take the
        // second, hence one open for a and two for b. All three handles are open at once, two of
        // them on the same board.
        THIDDevice any(0x07C0, 0x1501, QString());
        THIDDevice bySerial(0x07C0, 0x1501, u"B2"_s);
        THIDDevice byPath(u"/dev/hidraw-b"_s);
        EXPECT_EQ(fake.Opens(a), 1);
        EXPECT_EQ(fake.Opens(b), 2);
        EXPECT_EQ(fake.OpenHandles(), 3);
    }
    EXPECT_EQ(fake.OpenHandles(), 0) << "destroying a device closes it";

    // The message starts with the name of the hidapi call that failed, which tells an open by IDs
    // from an open by path. The log checks of the remotes further down look for the same texts.
    const struct {
        const char* Title;
        std::function<void()> Open;
        QString Error;
    } failures[] = {
        {"unknown serial", [] { THIDDevice(0x07C0, 0x1501, u"C3"_s); }, u"hid_open: No such device"_s},
        {"unknown IDs", [] { THIDDevice(0x07C0, 0x1502, QString()); }, u"hid_open: No such device"_s},
        {"unknown path", [] { THIDDevice(u"/dev/hidraw-x"_s); }, u"hid_open_path: No such device"_s},
    };
    for (const auto& failure : failures) {
        try {
            failure.Open();
            ADD_FAILURE() << failure.Title << ": opened";
        } catch (const EHIDError& e) {
            EXPECT_EQ(e.Message(), failure.Error) << failure.Title;
        }
    }

    // A time-out gives an empty array and a lost board an exception, so a reading thread can tell
    // a quiet board from one that is gone. Both cases are checked on this one device.
    THIDDevice device(u"/dev/hidraw-a"_s);
    EXPECT_TRUE(device.Read(20).isEmpty()) << "a time-out reads nothing";
    fake.Send(a, Bytes({0x12, 0x00, 0xFF}));
    EXPECT_EQ(device.Read(1000), Bytes({0x12, 0x00, 0xFF})) << "cut to what was read";
    // WriteReport puts the report number in front of the data, so 0 with FE FD goes out as 00 FE
    // FD. Write sends its bytes as they are, so the caller's first byte must already be the report
    // number.
    device.WriteReport(0, Bytes({0xFE, 0xFD}));
    device.Write(Bytes({0x02, 0x01}));
    EXPECT_EQ(fake.Written(a), (std::vector<QByteArray> {Bytes({0x00, 0xFE, 0xFD}), Bytes({0x02, 0x01})}));
    fake.Plug(a, false);
    try {
        device.Read(1000);
        ADD_FAILURE() << "a pulled board reads";
    } catch (const EHIDError& e) {
        EXPECT_EQ(e.Message(), u"hid_read_timeout: Device disconnected"_s);
    }
}

TEST(IOWarriorModels, EachProductHasItsPinsAndPorts)
{
    // A pin number is a bit position across the port bytes, byte times 8 plus bit, so the ports
    // limit the range but do not settle which pins exist. The iow28 has 4 ports, that is 32
    // positions, but 19 pins: 17 and 31 exist while 18 and 30 do not. A pin must therefore be
    // tested against the set, not against the port count. The last row has a known product number
    // under another vendor, which must not be identified.
    const struct {
        int Vendor, Product;
        TIOWarriorModel Model;
        int Ports;
        std::size_t PinCount;
        std::vector<int> Has, Lacks;
    } rows[] = {
        {0x07C0, 0x1501, iow24, 2, 16, {0, 15}, {16}},
        {0x07C0, 0x1504, iow28, 4, 19, {0, 17, 31}, {18, 30}},
        {0x07C0, 0x1505, iow28L, 3, 17, {0, 16}, {17}},
        {0x07C0, 0x1500, iow40, 4, 32, {0, 31}, {32}},
        {0x07C0, 0x1503, iow56, 7, 50, {0, 49}, {50}},
        {0x07C0, 0x1506, iow100, 12, 82, {0, 10, 16, 83, 86, 89, 90}, {11, 15, 84, 85, 87, 88, 91}},
        {0x07C0, 0x1502, iowUnknown, 0, 0, {}, {0}},
        {0x10CF, 0x1501, iowUnknown, 0, 0, {}, {0}},
    };
    for (const auto& row : rows) {
        const TIOWarriorModel model = IdentifyIOWarriorModel(row.Vendor, row.Product);
        EXPECT_EQ(model, row.Model) << std::hex << row.Vendor << "/" << row.Product;
        EXPECT_EQ(IOWarriorPortCount(model), row.Ports) << row.Product;
        const TIOWarriorPinSet pins = IOWarriorPins(model);
        EXPECT_EQ(pins.count(), row.PinCount) << row.Product;
        for (int pin : row.Has)
            EXPECT_TRUE(pins.test(std::size_t(pin))) << row.Product << " pin " << pin;
        for (int pin : row.Lacks)
            EXPECT_FALSE(pins.test(std::size_t(pin))) << row.Product << " pin " << pin;
    }
}

// ---------------------------------------------------------------------------------------------
// The remotes on an instance of the program's start-up

class HIDRemoteTest : public ::testing::Test {
protected:
    // An instance whose remote.ini is iRemoteIni, with its remotes switched on as the studio's
    // start switches them: with playout.
    void Start(const QByteArray& iRemoteIni)
    {
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"remote.ini"_s] = iRemoteIni;
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        // The probe is in place before playout switches the remotes on. A board's first report can
        // run commands at once, and those would be missed by a probe made later.
        fProbe = std::make_unique<TExecuteProbe>(fRun->instance());
        fRun->StartPlayout();
    }
    void TearDown() override
    {
        // The probe was made on the instance, so it goes first. Both are gone before the fixture's
        // members are destroyed, and the instance closes its boards while the fake still exists.
        fProbe.reset();
        fRun.reset();
    }

    template <class T>
    Ref<T> Remote(int iIndex)
    {
        // An index past the end of the list gives an empty reference, so a remote that was not
        // created fails the caller's ASSERT_TRUE instead of reading beyond the list.
        IRemoteController* controller = fRun->instance()->GetRemoteController();
        if (iIndex >= controller->GetCount())
            return {};
        return QueryRef<T>(controller->GetRemote(iIndex));
    }
    // The text may be just part of an entry: the tests count "hid_read_timeout" as well as the
    // full message.
    int Log(const QString& iText) { return LogCount(fRun->instance(), iText); }
    bool WaitForLog(const QString& iText, int iCount = 1)
    {
        return remotetest::WaitForLog(fRun->instance(), iText, iCount);
    }
    // Until the board has been read iMore times more than now: what a read before returned
    // has been handled by then.
    bool WaitForReads(const std::shared_ptr<TFakeBoard>& iBoard, int iMore = 2)
    {
        // The target is fixed before the wait starts: with 7 reads so far and iMore at 2, it waits
        // for the count to reach 9.
        const int target = fFake.Reads(iBoard) + iMore;
        return WaitUntil([&] { return fFake.Reads(iBoard) >= target; }, std::chrono::seconds(30));
    }
    bool WaitForWritten(const std::shared_ptr<TFakeBoard>& iBoard, std::size_t iCount)
    {
        return WaitUntil([&] { return fFake.Written(iBoard).size() >= iCount; }, std::chrono::seconds(30));
    }
    bool WaitForOpenAttempts(int iMore)
    {
        // Counts attempts on the fake as a whole, not on one board, failed ones included. That
        // makes it the way to see a remote retrying while its board is away.
        const int target = fFake.OpenAttempts() + iMore;
        return WaitUntil([&] { return fFake.OpenAttempts() >= target; }, std::chrono::seconds(30));
    }

    TFakeHID fFake;  // made before the instance, gone after it
    std::unique_ptr<startuptest::TStartupInstance> fRun;
    std::unique_ptr<TExecuteProbe> fProbe;
};

// The "On<n>"/"Off<n>" texts "ON n"/"OFF n" for the pins given.
QByteArray PinTexts(std::initializer_list<int> iPins)
{
    // For pin 0 this gives "On0=ON 0" and "Off0=OFF 0", each on its own line. The result is
    // appended to the configuration text, so its keys belong to the section opened last, and the
    // closing line break lets more keys or another section follow.
    QByteArray texts;
    for (int pin : iPins)
        texts += "On" + QByteArray::number(pin) + "=ON " + QByteArray::number(pin) + "\nOff" + QByteArray::number(pin)
            + "=OFF " + QByteArray::number(pin) + "\n";
    return texts;
}

// ---------------------------------------------------------------------------------------------
// IO-Warrior

TEST_F(HIDRemoteTest, AnIOWarrior24SendsByteExactOutputReportsAndRefusesPinsItLacks)
{
    auto board = fFake.Add(Board("/dev/hidraw-iow", 0x07C0, 0x1501, L"0000123A"));
    // A board of the same model that the path does not name stays closed.
    auto other = fFake.Add(Board("/dev/hidraw-other", 0x07C0, 0x1501, L"0000123A"));
    // The ini file holds the IDs in decimal: 1984 is 0x07C0 and 5377 is 0x1501. The IDs and the
    // serial number fit both boards, which leaves the path to decide.
    Start("[Remote0]\nType=IOWarrior\nVendorID=1984\nProductID=5377\nSerial=0000123A\nPath=/dev/hidraw-iow\n");
    Ref<IIOWarriorRemote> remote = Remote<IIOWarriorRemote>(0);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WaitUntil([&] { return remote->GetActive(); }));
    EXPECT_EQ(fFake.Opens(board), 1);
    EXPECT_EQ(fFake.Opens(other), 0) << "the path wins over the IDs";
    EXPECT_EQ(remote->GetCaption(), u"IO-Warrior (0000123A)"_s);

    // Each row builds on the state the rows before it left. Setting a pin to true clears its bit,
    // as the outputs are active low, and the first byte is the report number. Pin 9 is bit 1 of
    // the second port: FF becomes FD. Pin 15 is bit 7 of the same port: FD becomes 7D. Letting pin
    // 0 go turns FE back into FF and leaves the other port alone.
    const struct {
        int Pin;
        bool Value;
        QByteArray Report;
    } rows[] = {
        {0, true, Bytes({0x00, 0xFE, 0xFF})},   {9, true, Bytes({0x00, 0xFE, 0xFD})},
        {15, true, Bytes({0x00, 0xFE, 0x7D})},  {0, false, Bytes({0x00, 0xFF, 0x7D})},
        {15, false, Bytes({0x00, 0xFF, 0xFD})},
    };
    for (const auto& row : rows) {
        remote->SetPin(row.Pin, row.Value);
        // The report is looked at without waiting, so SetPin must have written it by the time it
        // returns. The assertion comes first because back() on an empty vector is undefined.
        ASSERT_FALSE(fFake.Written(board).empty());
        EXPECT_EQ(Hex(fFake.Written(board).back()), Hex(row.Report)) << "pin " << row.Pin << " " << row.Value;
    }
    EXPECT_EQ(fFake.Written(board).size(), std::size(rows)) << "one report a call";

    // 16 is the first pin past this model's last one, -1 lies below the range, and 90 and 200 are
    // beyond its ports.
    for (int pin : {16, -1, 90, 200})
        EXPECT_THROW(remote->SetPin(pin, true), ERangeError) << pin;
    EXPECT_THROW(remote->GetPin(16), ERangeError);
    // 256 must be refused as it stands. Cut to 8 bits it would become 0, a pin this board has, and
    // the wrong output would be driven.
    EXPECT_THROW(remote->SetPort(256, true), ERangeError);
    // Pin 9 is still driven from the table above, so the second port stays at FD while pin 1 turns
    // the first port from FF into FD.
    remote->SetPort(1, true);
    EXPECT_EQ(Hex(fFake.Written(board).back()), Hex(Bytes({0x00, 0xFD, 0xFD}))) << "SetPort is SetPin";
    EXPECT_EQ(fFake.Written(board).size(), std::size(rows) + 1) << "a refused pin writes nothing";

    remote->SetActive(false);
    EXPECT_THROW(remote->SetPin(0, true), ERangeError) << "nothing can be set while the remote is off";
    EXPECT_EQ(fFake.OpenHandles(), 0);
}

TEST_F(HIDRemoteTest, TheInputScanRunsTheTextsOfThePinsThatChangedInPinOrder)
{
    auto board = fFake.Add(Board("/dev/hidraw-iow40", 0x07C0, 0x1500));
    // Pin 16 (byte 2, bit 0) marks the end of each row: low, then high again.
    Start("[Remote0]\nType=IOWarrior\nVendorID=1984\nProductID=5376\n" + PinTexts({0, 3, 5, 7, 8, 31})
          + "On16=MARK LOW\nOff16=MARK HIGH\n");
    Ref<IIOWarriorRemote> remote = Remote<IIOWarriorRemote>(0);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WaitUntil([&] { return remote->GetActive(); }));

    // Starts with every pin high, the state the scan assumes before the first report. It follows
    // the last full report sent, so that the marker reports change pin 16 and nothing else.
    QByteArray last = Bytes({0xFF, 0xFF, 0xFF, 0xFF});
    // Sends iReport, then the marker on the state it leaves; the commands run before the marker.
    auto run = [&](const QByteArray& iReport) {
        fFake.Send(board, iReport);
        // A report shorter than the four ports is ignored by the remote, so the state to build the
        // marker on stays the former one. Of a longer report the first four bytes count; the fifth
        // is beyond this model's pins.
        if (iReport.size() >= 4)
            last = iReport.left(4);
        QByteArray low = last;
        // Clears bit 0 of the third byte, which is pin 16. The cast keeps the arithmetic unsigned,
        // as char may be signed.
        low[2] = char(std::uint8_t(low[2]) & ~1u);
        fFake.Send(board, low);
        fFake.Send(board, last);
        // TakeUntil gives the commands that ran before the marker. The second call should find
        // nothing, and it also uses up the high marker, so the next row starts with no commands
        // left over.
        QStringList commands = fProbe->TakeUntil(u"MARK LOW"_s);
        if (!fProbe->TakeUntil(u"MARK HIGH"_s).isEmpty())
            commands << u"<more before the marker went high>"_s;
        return commands;
    };

    // The rows run in order and each is compared with the pin states left by the one before. In
    // the row with several pins, 7E has bits 0 and 7 low, FE has bit 0 low, which is pin 8, and 7F
    // in the fourth byte is pin 31. The short report would run ON 0 among others if its two bytes
    // were scanned. DF has pin 5 low twice: it is silent while the pin is driven and runs ON 5
    // once it is let go.
    const struct {
        const char* Title;
        std::function<void()> Before;
        QByteArray Report;
        QStringList Expected;
    } rows[] = {
        {"every pin high: nothing", {}, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), {}},
        {"pin 3 pulled low", {}, Bytes({0xF7, 0xFF, 0xFF, 0xFF}), {u"ON 3"_s}},
        {"steady", {}, Bytes({0xF7, 0xFF, 0xFF, 0xFF}), {}},
        {"pin 3 released", {}, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), {u"OFF 3"_s}},
        {"several at once, in pin order",
         {},
         Bytes({0x7E, 0xFE, 0xFF, 0x7F}),
         {u"ON 0"_s, u"ON 7"_s, u"ON 8"_s, u"ON 31"_s}},
        {"a fifth byte (pins 32 and up) fires nothing",
         {},
         Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00}),
         {u"OFF 0"_s, u"OFF 7"_s, u"OFF 8"_s, u"OFF 31"_s}},
        {"a report shorter than the ports is ignored", {}, Bytes({0x00, 0x00}), {}},
        {"a driven pin reports nothing", [&] { remote->SetPin(5, true); }, Bytes({0xDF, 0xFF, 0xFF, 0xFF}), {}},
        {"let go, it is an input again",
         [&] { remote->SetPin(5, false); },
         Bytes({0xDF, 0xFF, 0xFF, 0xFF}),
         {u"ON 5"_s}},
        {"a pin without texts changes silently", {}, Bytes({0xDF, 0xFD, 0xFF, 0xFF}), {}},
    };
    for (const auto& row : rows) {
        // Rows with nothing to prepare hold an empty function, and calling one would throw.
        if (row.Before)
            row.Before();
        EXPECT_EQ(run(row.Report), row.Expected) << row.Title;
    }
    // True means the pin is low, as with SetPin. The last report left DF FD in the first two
    // bytes, so pins 5 and 9 read true and pin 3, which is high, reads false.
    EXPECT_TRUE(remote->GetPin(5));
    EXPECT_TRUE(remote->GetPin(9)) << "the state is kept for pins without texts";
    EXPECT_FALSE(remote->GetPin(3));
}

TEST_F(HIDRemoteTest, TheFirstReportRunsTheOnTextOfEveryPinAlreadyLowAndTheTableTravelsThroughItsSection)
{
    auto board = fFake.Add(Board("/dev/hidraw-iow24", 0x07C0, 0x1501));
    Start("[Remote0]\nType=IOWarrior\nVendorID=1984\nProductID=5377\nFetchState=off\n" + PinTexts({1, 14}));
    Ref<IIOWarriorRemote> remote = Remote<IIOWarriorRemote>(0);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WaitUntil([&] { return remote->GetActive(); }));
    // FD has bit 1 low, which is pin 1, and BF in the second byte has bit 6 low, which is pin 14.
    // The scan goes in pin order, so ON 14 comes last and serves as the end marker.
    fFake.Send(board, Bytes({0xFD, 0xBF}));
    EXPECT_EQ(fProbe->TakeUntil(u"ON 14"_s), QStringList {u"ON 1"_s});

    EXPECT_FALSE(remote->GetFetchState());
    const TIOWarriorRemoteConfigData data = remote->GetConfigData();
    // The first index is the pin, the second the state: 1 holds the On text and 0 the Off text.
    EXPECT_EQ(data.Commands[1][1], u"ON 1"_s);
    EXPECT_EQ(data.Commands[14][0], u"OFF 14"_s);
    Ref<IConfigValues> config = remote->GetConfig();
    EXPECT_EQ(config->ReadString(u"Off14"_s, u"-"_s), u"OFF 14"_s);
    // The default "none" shows that the key is absent; a key written with an empty text would read
    // back as empty.
    EXPECT_EQ(config->ReadString(u"On2"_s, u"none"_s), u"none"_s) << "an empty text writes no key";
    EXPECT_EQ(config->ReadString(u"FetchState"_s, QString()).toLower(), u"off"_s);

    // A new table from a script is used by the running remote.
    TIOWarriorRemoteConfigData changed = data;
    changed.Commands[1][0] = u"RELEASED"_s;
    remote->SetConfigData(changed);
    // Pin 1 is released first, while BF keeps pin 14 low. Pin 14 follows in a report of its own,
    // so its OFF text marks the end of what the new table ran for pin 1.
    fFake.Send(board, Bytes({0xFF, 0xBF}));
    fFake.Send(board, Bytes({0xFF, 0xFF}));
    EXPECT_EQ(fProbe->TakeUntil(u"OFF 14"_s), QStringList {u"RELEASED"_s});
    EXPECT_TRUE(remote->GetActive()) << "a new table does not restart the remote";
    EXPECT_EQ(fFake.Opens(board), 1);
}

TEST_F(HIDRemoteTest, AnIOWarrior100LeavesPin90OutOfTheScanAndHighInItsReports)
{
    auto board = fFake.Add(Board("/dev/hidraw-iow100", 0x07C0, 0x1506));
    Start("[Remote0]\nType=IOWarrior\nVendorID=1984\nProductID=5382\n" + PinTexts({84, 89})
          + "On90=ON 90\nOff90=OFF 90\n");
    Ref<IIOWarriorRemote> remote = Remote<IIOWarriorRemote>(0);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WaitUntil([&] { return remote->GetActive(); }));
    EXPECT_EQ(remote->GetConfig()->ReadString(u"On90"_s, u"none"_s), u"none"_s) << "no pin 90 in the table";

    // Pins 84 (not on this model), 89 and 90 low: only 89 runs.
    QByteArray report(12, char(0xFF));
    // EF in byte 10 clears bit 4, which is pin 84. F9 in byte 11 clears bits 1 and 2, pins 89 and
    // 90. The next report has FB there: pin 89 is high again while 90 stays low. Had pin 84 or 90
    // been scanned, its text would stand beside ON 89 in the list taken.
    report[10] = char(0xEF);
    report[11] = char(0xF9);
    fFake.Send(board, report);
    report[11] = char(0xFB);
    fFake.Send(board, report);
    EXPECT_EQ(fProbe->TakeUntil(u"OFF 89"_s), QStringList {u"ON 89"_s});

    EXPECT_THROW(remote->SetPin(90, true), ERangeError);
    EXPECT_THROW(remote->GetPin(90), ERangeError);
    remote->SetPin(89, true);
    remote->SetPin(0, true);
    // The report number and twelve port bytes make 13. Pin 0 turns the first port into FE, and pin
    // 89, bit 1 of the last port, turns that into FD. Pin 90 read low in the input reports above,
    // yet its bit must stay set here, so output reports must not be built from the input state.
    QByteArray expected(13, char(0xFF));
    expected[0] = 0;
    expected[1] = char(0xFE);
    expected[12] = char(0xFD);
    ASSERT_EQ(fFake.Written(board).size(), 2u);
    EXPECT_EQ(Hex(fFake.Written(board).back()), Hex(expected)) << "pin 90 (bit 2 of the last byte) stays high";
}

TEST_F(HIDRemoteTest, AnUnknownProductWarnsOnceAndHandlesNoPins)
{
    auto board = fFake.Add(Board("/dev/hidraw-odd", 0x07C0, 0x1502));
    Start("[Remote0]\nType=IOWarrior\nVendorID=1984\nProductID=5378\n" + PinTexts({0}));
    Ref<IIOWarriorRemote> remote = Remote<IIOWarriorRemote>(0);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WaitUntil([&] { return remote->GetActive(); })) << "it runs, without pins";
    EXPECT_EQ(Log(u"Unable to identify IOWarrior model 07c0/1502"_s), 1);
    fFake.Send(board, Bytes({0x00, 0x00, 0x00, 0x00}));
    // Waiting for further reads makes sure the report with every bit low has been handled. Without
    // that the check for no commands could pass before the remote had seen it.
    ASSERT_TRUE(WaitForReads(board));
    // Showing that nothing runs takes a wait: the condition is given half a second to come true
    // and is expected to fail.
    EXPECT_FALSE(WaitUntil([&] { return !fProbe->Commands().isEmpty(); }, std::chrono::milliseconds(500)))
        << fProbe->Commands().join(u", "_s).toStdString();
    EXPECT_THROW(remote->SetPin(0, true), ERangeError);
    EXPECT_TRUE(fFake.Written(board).empty());
    // Counted again after reports have been read, as a warning given for each report would have
    // raised the number by now.
    EXPECT_EQ(Log(u"Unable to identify IOWarrior model"_s), 1);
}

// A board that cannot be opened, or IDs beyond 16 bits, keep the remote off with the error in
// the system log; the other remotes of the list run.
TEST_F(HIDRemoteTest, ABoardThatCannotBeOpenedKeepsItsRemoteOff)
{
    auto board = fFake.Add(Board("/dev/hidraw-iow24", 0x07C0, 0x1501, L"0000AAAA"));
    // Remote0 names a product that is not plugged in and Remote2 a serial number no board has,
    // which gives the two hid_open errors; Remote1 gives the one for the path. VendorID 67520 is
    // 0x107C0: cut to 16 bits it would be 0x07C0 and match the board, so it has to fail the range
    // check before anything is opened. Remote4 is the one that fits.
    Start("[Remote0]\nType=IOWarrior\nVendorID=1984\nProductID=5376\n"
          "[Remote1]\nType=IOWarrior\nPath=/dev/hidraw-gone\n"
          "[Remote2]\nType=IOWarrior\nVendorID=1984\nProductID=5377\nSerial=0000BBBB\n"
          "[Remote3]\nType=IOWarrior\nVendorID=67520\nProductID=5377\n"
          "[Remote4]\nType=IOWarrior\nVendorID=1984\nProductID=5377\nSerial=0000AAAA\n");
    // The remote that can run is waited for first. Before the switch-on the other four would be
    // off as well, and checking them then would prove nothing.
    Ref<IIOWarriorRemote> running = Remote<IIOWarriorRemote>(4);
    ASSERT_TRUE(running);
    ASSERT_TRUE(WaitUntil([&] { return running->GetActive(); }));
    for (int i = 0; i < 4; ++i) {
        Ref<IIOWarriorRemote> remote = Remote<IIOWarriorRemote>(i);
        ASSERT_TRUE(remote) << i;
        EXPECT_FALSE(remote->GetActive()) << i;
        EXPECT_THROW(remote->SetPin(0, true), ERangeError) << i << ": an off remote drives no pin";
    }
    EXPECT_EQ(Log(u"hid_open: No such device"_s), 2);
    EXPECT_EQ(Log(u"hid_open_path: No such device"_s), 1);
    EXPECT_EQ(Log(u"Range check error"_s), 1);
    EXPECT_EQ(fFake.Opens(board), 1);
    EXPECT_EQ(fFake.OpenHandles(), 1);
}

// A board pulled out is logged once; plugged back in it is opened again while the remote stays
// on, gets the pins it drove back, and its inputs run their texts again.
TEST_F(HIDRemoteTest, APulledBoardIsLoggedOnceAndWorksAgainWhenPluggedBack)
{
    auto board = fFake.Add(Board("/dev/hidraw-iow24", 0x07C0, 0x1501));
    Start("[Remote0]\nType=IOWarrior\nVendorID=1984\nProductID=5377\n" + PinTexts({0}));
    Ref<IIOWarriorRemote> remote = Remote<IIOWarriorRemote>(0);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WaitUntil([&] { return remote->GetActive(); }));
    remote->SetPin(8, true);
    fFake.Send(board, Bytes({0xFE, 0xFF}));
    EXPECT_EQ(fProbe->TakeUntil(u"ON 0"_s), QStringList {});

    fFake.Plug(board, false);
    ASSERT_TRUE(WaitForLog(u"hid_read_timeout: Device disconnected"_s));
    ASSERT_TRUE(WaitForOpenAttempts(2)) << "it keeps trying";
    EXPECT_EQ(Log(u"hid_read_timeout"_s), 1) << "logged once";
    EXPECT_TRUE(remote->GetActive());
    // SetPin neither throws nor writes here, because the remote is still on though its board is
    // gone. The value is remembered and goes out with the others on reopening.
    remote->SetPin(9, true);  // kept while the board is away

    fFake.Plug(board, true);
    ASSERT_TRUE(WaitForLog(u"device opened again"_s));
    // The first report was written by SetPin for pin 8 before the board was pulled, so the second
    // is the one sent on reopening. Pins 8 and 9 are bits 0 and 1 of the second port: FF becomes
    // FC.
    ASSERT_TRUE(WaitForWritten(board, 2));
    EXPECT_EQ(Hex(fFake.Written(board).back()), Hex(Bytes({0x00, 0xFF, 0xFC}))) << "the driven pins come back";
    // Pin 0 was low when the board went. That the high report runs OFF 0 shows the input state
    // outlives the gap; a scan starting again from all pins high would see no change here.
    fFake.Send(board, Bytes({0xFF, 0xFF}));
    fFake.Send(board, Bytes({0xFE, 0xFF}));
    EXPECT_EQ(fProbe->TakeUntil(u"ON 0"_s), QStringList {u"OFF 0"_s});
    EXPECT_EQ(Log(u"hid_read_timeout"_s), 1);
}

// ---------------------------------------------------------------------------------------------
// K8055

// Input report byte 0 with inputs 1 to 5 as the board wires them.
QByteArray K8055Inputs(std::initializer_list<int> iInputs)
{
    // The board's bit order is not its input order: input 3 sits in bit 0, while inputs 1, 2, 4
    // and 5 sit in bits 4 to 7. Inputs 1 and 4 together give 0x10 | 0x40 = 0x50. The table has
    // five entries, so an input must lie between 1 and 5.
    static const int kBits[] = {0x10, 0x20, 0x01, 0x40, 0x80};
    int byte = 0;
    for (int input : iInputs)
        byte |= kBits[input - 1];
    QByteArray report(8, 0);
    report[0] = char(byte);
    report[1] = 0x01;  // the board's own status bits, not inputs
    return report;
}

TFakeBoard K8055Board(int iAddress)
{
    // The card's address is added to the product number, so address 3 looks for 0x5503. This is
    // how the DeviceAddress key picks a board in the tests below.
    TFakeBoard board = Board(("/dev/hidraw-k8055-" + std::to_string(iAddress)).c_str(), 0x10CF, 0x5500 + iAddress);
    board.Continuous = true;
    board.Current = K8055Inputs({});
    return board;
}

QByteArray InputTexts()
{
    QByteArray texts;
    for (int n = 1; n <= 5; ++n)
        texts += "Port" + QByteArray::number(n) + "on=IN " + QByteArray::number(n) + " ON\nPort" + QByteArray::number(n)
            + "off=IN " + QByteArray::number(n) + " OFF\n";
    return texts;
}

TEST_F(HIDRemoteTest, K8055InputEdgesRunTheirTextsInInputOrder)
{
    auto board = fFake.Add(K8055Board(1));
    // Input 2 is on before the remote starts, so that the first poll already has something to
    // report.
    fFake.Send(board, K8055Inputs({2}));
    Start("[Remote0]\nType=K8055\nDeviceAddress=1\nUpdateInterval=5\n" + InputTexts());
    Ref<IK8055Remote> remote = Remote<IK8055Remote>(0);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WaitUntil([&] { return remote->GetActive(); }));

    // Input 5 on and off again marks the end of each row.
    auto run = [&](std::initializer_list<int> iInputs) {
        std::vector<int> inputs(iInputs);
        fFake.Send(board, K8055Inputs(iInputs));
        QByteArray marked = K8055Inputs(iInputs);
        // 0x80 is the bit of input 5. It comes last in input order, so the row's own edges are
        // listed before the marker.
        marked[0] = char(std::uint8_t(marked[0]) | 0x80);
        // Held until polled: the board reports its state, not its changes.
        WaitForReads(board);
        fFake.Send(board, marked);
        QStringList commands = fProbe->TakeUntil(u"IN 5 ON"_s);
        fFake.Send(board, K8055Inputs(iInputs));
        // Waiting for the off text leaves input 5 off again, so it does not show in the bits read
        // after the row, and any other command that ran in between is reported as an extra one.
        if (!fProbe->TakeUntil(u"IN 5 OFF"_s).isEmpty())
            commands << u"<more before the marker went off>"_s;
        return commands;
    };
    EXPECT_EQ(fProbe->TakeUntil(u"IN 2 ON"_s), QStringList {}) << "the first poll runs the inputs already on";
    // Bits counts by input number, input n in bit n-1, not by the board's wiring: inputs 2 and 3
    // give 0b00110 = 6, while the report byte for them is 0x21. Going from {2} to {1, 4} changes
    // three inputs at once, and their texts must run as 1, 2, 4.
    const struct {
        const char* Title;
        std::initializer_list<int> Inputs;
        QStringList Expected;
        int Bits;
    } rows[] = {
        {"input 3 closes", {2, 3}, {u"IN 3 ON"_s}, 0b00110},
        {"steady", {2, 3}, {}, 0b00110},
        {"input 3 opens", {2}, {u"IN 3 OFF"_s}, 0b00010},
        {"three at once, in input order", {1, 4}, {u"IN 1 ON"_s, u"IN 2 OFF"_s, u"IN 4 ON"_s}, 0b01001},
        {"all off", {}, {u"IN 1 OFF"_s, u"IN 4 OFF"_s}, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(run(row.Inputs), row.Expected) << row.Title;
        EXPECT_EQ(remote->ReadAllDigital(), row.Bits) << row.Title;
        for (int n = 1; n <= 4; ++n)
            EXPECT_EQ(remote->ReadDigitalChannel(n), bool(row.Bits & (1 << (n - 1)))) << row.Title << " input " << n;
    }
    // A channel outside the inputs reads as false; the IO-Warrior remote throws for a pin it does
    // not have.
    EXPECT_FALSE(remote->ReadDigitalChannel(0));

    Ref<IConfigValues> config = remote->GetConfig();
    EXPECT_EQ(config->ReadString(u"Port3on"_s, QString()), u"IN 3 ON"_s);
    EXPECT_EQ(config->ReadInteger(u"DeviceAddress"_s, -1), 1);
    TK8055RemoteConfigData data = remote->GetConfigData();
    // The first index counts from 0 here, so 2 is input 3. The second is 1 for the on text, as in
    // the IO-Warrior table.
    data.Commands[2][1].clear();
    remote->SetConfigData(data);
    EXPECT_EQ(remote->GetConfig()->ReadString(u"Port3on"_s, u"none"_s), u"none"_s) << "an empty text writes no key";
}

// Output commands wake the poll thread (the interval here is a minute) and reach the board in
// the order given; commands given while the remote is off wait for its next switch-on.
TEST_F(HIDRemoteTest, K8055OutputCommandsReachTheBoardInOrderWithoutWaitingForThePoll)
{
    auto board = fFake.Add(K8055Board(0));
    Start("[Remote0]\nType=K8055\nDeviceAddress=0\nUpdateInterval=60000\n");
    Ref<IK8055Remote> remote = Remote<IK8055Remote>(0);
    ASSERT_TRUE(remote);
    // Once the first poll is done the thread has a minute to wait. The reports below are waited
    // for half as long, so they arrive in time only if each command wakes it.
    ASSERT_TRUE(WaitUntil([&] { return remote->GetActive() && fFake.Reads(board) > 0; })) << "the first poll";

    remote->SetDigitalChannel(1);
    remote->SetDigitalChannel(3);
    remote->OutputAnalogChannel(1, 128);
    remote->OutputAnalogChannel(2, 300);
    remote->SetDigitalChannel(9);  // no such channel: nothing sent
    remote->ClearDigitalChannel(1);
    remote->OutputAnalogChannel(2, -4);
    remote->ClearAllDigital();
    // Eight calls give seven reports, as channel 9 sends none. Each report carries the full output
    // state: the third byte is the digital mask, with channels 1 and 3 in bits 0 and 2 giving 05,
    // and the next two are the analog channels. The value 300 is limited to 255 and -4 to 0; cut
    // to a byte they would be 44 and 252.
    const std::vector<QByteArray> expected {
        Bytes({0, 5, 0x01, 0, 0, 0, 0, 0, 0}),     Bytes({0, 5, 0x05, 0, 0, 0, 0, 0, 0}),
        Bytes({0, 5, 0x05, 128, 0, 0, 0, 0, 0}),   Bytes({0, 5, 0x05, 128, 255, 0, 0, 0, 0}),
        Bytes({0, 5, 0x04, 128, 255, 0, 0, 0, 0}), Bytes({0, 5, 0x04, 128, 0, 0, 0, 0, 0}),
        Bytes({0, 5, 0x00, 128, 0, 0, 0, 0, 0}),
    };
    ASSERT_TRUE(WaitForWritten(board, expected.size())) << Hex(fFake.Written(board));
    EXPECT_EQ(Hex(fFake.Written(board)), Hex(expected));

    remote->SetActive(false);
    remote->SetDigitalChannel(2);
    EXPECT_EQ(fFake.Written(board).size(), expected.size()) << "no thread, nothing sent";
    // The command kept while the remote was off goes out now. The report shows just channel 2,
    // with analog channel 1 back at 0 instead of 128, so output values from before the switch-off
    // are not carried over to the newly opened card.
    remote->SetActive(true);
    ASSERT_TRUE(WaitForWritten(board, expected.size() + 1));
    EXPECT_EQ(Hex(fFake.Written(board).back()), Hex(Bytes({0, 5, 0x02, 0, 0, 0, 0, 0, 0})))
        << "sent to the card opened afresh";
}

// A card that is not there: one error line, then silence while the remote tries again; once
// plugged in it works without switching the remote off and on, and a card pulled out later is
// logged once more and comes back the same way.
TEST_F(HIDRemoteTest, K8055AbsentOrPulledCardsAreLoggedOnceAndWorkOncePluggedIn)
{
    auto board = fFake.Add(K8055Board(2));
    fFake.Plug(board, false);
    Start("[Remote0]\nType=K8055\nDeviceAddress=2\nUpdateInterval=5\n" + InputTexts()
          + "[Remote1]\nType=K8055\nDeviceAddress=3\nUpdateInterval=-1\n");
    Ref<IK8055Remote> remote = Remote<IK8055Remote>(0);
    ASSERT_TRUE(remote);
    // An absent card does not keep this remote off, unlike the IO-Warrior remote, whose failed
    // first opening does. Here the remote is on and goes on trying.
    ASSERT_TRUE(WaitUntil([&] { return remote->GetActive(); }));
    ASSERT_TRUE(WaitForLog(u"K8055 error: OpenDevice(2): -1"_s));
    ASSERT_TRUE(WaitForOpenAttempts(2));
    EXPECT_EQ(Log(u"K8055 error"_s), 1) << "and then it stays silent";
    EXPECT_EQ(remote->ReadAllDigital(), 0);
    EXPECT_FALSE(remote->ReadDigitalChannel(1)) << "false before the first poll";

    Ref<IK8055Remote> negative = Remote<IK8055Remote>(1);
    ASSERT_TRUE(negative);
    EXPECT_FALSE(negative->GetActive()) << "a negative interval keeps it off";

    // The input is set before the card is plugged in, so the first successful poll finds it on and
    // runs its text.
    fFake.Send(board, K8055Inputs({1}));
    fFake.Plug(board, true);
    EXPECT_EQ(fProbe->TakeUntil(u"IN 1 ON"_s), QStringList {});

    fFake.Plug(board, false);
    // The error is logged once for each time the card is missing, not once for the life of the
    // remote, so pulling it brings the count to two.
    ASSERT_TRUE(WaitForLog(u"K8055 error"_s, 2));
    ASSERT_TRUE(WaitForOpenAttempts(2));
    EXPECT_EQ(Log(u"K8055 error"_s), 2);
    fFake.Send(board, K8055Inputs({}));
    fFake.Plug(board, true);
    // The input opened while no poll could see it. IN 1 OFF runs because the first poll after
    // reopening is compared with the state from before the card was pulled.
    EXPECT_EQ(fProbe->TakeUntil(u"IN 1 OFF"_s), QStringList {}) << "the input that opened meanwhile";
    EXPECT_EQ(Log(u"K8055 error"_s), 2);
}

// Switching off returns within half a second, while the HID thread waits for a report from a silent
// board or the K8055's poll waits out its minute: the read waits in short slices, the poll is
// woken, and the boards are closed by then.
TEST_F(HIDRemoteTest, SwitchingOffReturnsPromptlyWithTheBoardsClosed)
{
    auto iow = fFake.Add(Board("/dev/hidraw-iow24", 0x07C0, 0x1501));
    auto k8055 = fFake.Add(K8055Board(3));
    Start("[Remote0]\nType=IOWarrior\nVendorID=1984\nProductID=5377\n"
          "[Remote1]\nType=K8055\nDeviceAddress=3\nUpdateInterval=60000\n");
    for (int i = 0; i < 2; ++i) {
        Ref<IRemote> remote = Remote<IRemote>(i);
        ASSERT_TRUE(remote);
        ASSERT_TRUE(WaitUntil([&] { return remote->GetActive(); }));
        // The IO-Warrior's thread inside a read, the K8055's waiting out its minute.
        const auto& board = i == 0 ? iow : k8055;
        ASSERT_TRUE(WaitUntil([&] { return fFake.Reads(board) > 0; }, std::chrono::seconds(30)));
        // The IO-Warrior's switch-off right after a read began: it waits for that whole read.
        if (i == 0) {
            // Waiting for the count to rise puts the switch-off near the start of a read, where
            // nearly the whole time slice is still ahead. That is the slowest case the limit has
            // to cover.
            const int reads = fFake.Reads(board);
            ASSERT_TRUE(WaitUntil([&] { return fFake.Reads(board) > reads; }, std::chrono::seconds(30)));
        }
        // The steady clock is not moved by changes to the system time, which could otherwise
        // falsify the measured span.
        const auto start = std::chrono::steady_clock::now();
        remote->SetActive(false);
        const auto took
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_LT(took.count(), 500) << remote->GetCaption().toStdString();
        std::printf("%s switched off in %lld ms\n", qPrintable(remote->GetCaption()),
                    static_cast<long long>(took.count()));
    }
    EXPECT_EQ(fFake.OpenHandles(), 0);
}

// Each remote's texts are its own: a SLEEP in one card's text holds up neither another card's
// texts nor the card's own poll, whose output commands go on reaching the board meanwhile.
TEST_F(HIDRemoteTest, ASleepInOneK8055RemoteDoesNotDelayAnotherNorItsOwnPoll)
{
    auto slow = fFake.Add(K8055Board(0));
    auto fast = fFake.Add(K8055Board(1));
    // Semicolons separate the commands of one text. The two seconds of SLEEP are the window in
    // which the other card's text and this card's own output have to get through.
    Start("[Remote0]\nType=K8055\nDeviceAddress=0\nUpdateInterval=5\nPort1on=SLOW START;SLEEP 2000;SLOW END\n"
          "[Remote1]\nType=K8055\nDeviceAddress=1\nUpdateInterval=5\nPort1on=FAST\n");
    ASSERT_TRUE(WaitUntil([&] { return Remote<IRemote>(0)->GetActive() && Remote<IRemote>(1)->GetActive(); }));
    fFake.Send(slow, K8055Inputs({1}));
    ASSERT_TRUE(fProbe->WaitFor(u"SLOW START"_s));
    Remote<IK8055Remote>(0)->SetDigitalChannel(8);
    ASSERT_TRUE(WaitForWritten(slow, 1));
    // Checked as soon as the report has reached the board. If SLOW END had already run, the output
    // might have been held back until the text was finished.
    EXPECT_FALSE(fProbe->Commands().contains(u"SLOW END"_s)) << "the output waited for the SLEEP";
    fFake.Send(fast, K8055Inputs({1}));
    ASSERT_TRUE(fProbe->WaitFor(u"FAST"_s));
    ASSERT_TRUE(fProbe->WaitFor(u"SLOW END"_s));
    // FAST between the two SLOW commands shows that the second card's text ran during the first
    // one's SLEEP. The SLEEP itself does not reach the probe, and WaitFor leaves the commands it
    // finds in the list, so the whole sequence is still there to compare.
    EXPECT_EQ(fProbe->Commands(), (QStringList {u"SLOW START"_s, u"FAST"_s, u"SLOW END"_s}));
}

}  // namespace
