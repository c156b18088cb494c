// The ASIO family's configuration: which logical devices a driver's channel groups give, with
// their IDs, names, channel ranges and summary, and what a wrong group costs (only itself).
// The drivers are described to the manager, so no server is needed: nothing is opened until a
// logical device is used.
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "audio/input/audio_device_list.h"
#include "audio/input/bass_record_device.h"
#include "audio/jack/bass_asio_manager.h"
#include "audio/output/bass_playback_device.h"
#include "classes/lists/base_list.h"

#include "audio_test_support.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kServer = u"JACK server \"studio\""_s;

// Channel names count from 1, as the channel numbers in the group settings do: Driver(2, 1) has
// outputs out_1 and out_2 and input in_1. A count of 0 leaves its name list empty.
TBassASIODriverInfo Driver(int iOutputs, int iInputs, const QString& iName = kServer)
{
    TBassASIODriverInfo driver;
    driver.Name = iName;
    driver.DriverName = u"jack:studio"_s;
    driver.Outputs = iOutputs;
    driver.Inputs = iInputs;
    for (int c = 1; c <= iOutputs; ++c)
        driver.OutputChannelNames << u"out_%1"_s.arg(c);
    for (int c = 1; c <= iInputs; ++c)
        driver.InputChannelNames << u"in_%1"_s.arg(c);
    return driver;
}

// The part of a logical device that the tests compare. The defaulted equality lets whole vectors
// be compared in one EXPECT_EQ, so a missing, extra or misplaced device fails as well as a wrong
// field.
struct TLogical {
    QString ID;
    QString DisplayName;
    int Offset = 0;
    int Channels = 0;

    bool operator==(const TLogical&) const = default;
};

// GoogleTest finds this overload through the argument's namespace and prints readable values
// instead of raw bytes when a comparison fails.
void PrintTo(const TLogical& iValue, std::ostream* oStream)
{
    *oStream << "{" << iValue.ID.toStdString() << ", \"" << iValue.DisplayName.toStdString() << "\", " << iValue.Offset
             << ", " << iValue.Channels << "}";
}

class ASIOConfigTest : public ::testing::Test {
protected:
    // The maker is set on the class, not on an instance, so it has to be there before SetUp
    // creates one. The destructor runs after TearDown and takes it back, so later tests don't
    // inherit it.
    ASIOConfigTest() { TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList); }
    ~ASIOConfigTest() override { TInstanceData::SetAudioDeviceListMaker({}); }

    void SetUp() override { fInstance = std::make_unique<audiotest::TAudioTestInstance>(); }
    // The manager goes before the instance it was created with. Tests with a table of cases also
    // call this themselves at the start of each case; running it with both members already empty
    // does no harm.
    void TearDown() override
    {
        fManager = nullptr;
        fInstance.reset();
    }

    TInstanceData* instance() const { return fInstance->get(); }

    // Each driver has its own section, named by its index in the list given to MakeManager. The
    // tests write all their keys before they create the manager, so that it finds them when it
    // sets up its devices.
    void Configure(int iIndex, const QString& iKey, const QString& iValue)
    {
        instance()->GetConfig()->WriteString(u"bass"_s, u"ASIO Device %1"_s.arg(iIndex), iKey, iValue);
    }
    void Enable(int iIndex) { Configure(iIndex, u"IgnoreDevice"_s, u"off"_s); }

    // The list order gives the driver indexes: the first driver is device 0 in the configuration
    // sections and in the logical IDs.
    void MakeManager(const QList<TBassASIODriverInfo>& iDrivers)
    {
        fManager = Create<TBassASIOManager>(instance(), iDrivers);
    }

    // Collects the ASIO playback devices in list order and passes over those of other classes. If
    // the cast fails, the offset becomes -1, which no expected value has, so the comparison fails
    // too instead of a null pointer being used.
    std::vector<TLogical> Outputs()
    {
        std::vector<TLogical> found;
        IPlaybackDeviceList* list = instance()->GetPlaybackDevices();
        for (int i = 0; i < list->GetCount(); ++i) {
            Ref<IPlaybackDevice> device = list->GetPlaybackDevice(i);
            if (device->GetDeviceClass() != u"ASIO"_s)
                continue;
            auto* logical = dynamic_cast<TBassPlaybackDevice*>(device.get());
            EXPECT_NE(logical, nullptr);
            EXPECT_EQ(device->GetSortOrder(), DEVICE_SORTORDER_ASIO);
            EXPECT_EQ(device->GetRegionCount(), 1);
            found.push_back({device->GetID(), device->GetDisplayName(), logical ? logical->GetChannelOffset() : -1,
                             device->GetChannelCount()});
        }
        return found;
    }

    // The recording counterpart of Outputs, which also expects each ASIO input to be in slave
    // mode.
    std::vector<TLogical> Inputs()
    {
        std::vector<TLogical> found;
        IRecordDeviceList* list = instance()->GetRecordDevices();
        for (int i = 0; i < list->GetCount(); ++i) {
            Ref<IRecordDevice> device = list->GetRecordDevice(i);
            if (device->GetDeviceClass() != u"ASIO"_s)
                continue;
            auto* logical = dynamic_cast<TBassRecordDevice*>(device.get());
            EXPECT_NE(logical, nullptr);
            EXPECT_TRUE(logical && logical->IsSlaveMode());
            EXPECT_EQ(device->GetSortOrder(), DEVICE_SORTORDER_ASIO);
            found.push_back({device->GetID(), device->GetDisplayName(), logical ? logical->GetChannelOffset() : -1,
                             device->GetChannelCount()});
        }
        return found;
    }

    // Reads the log from its start and keeps only the error entries. The log belongs to the
    // instance, so a case that begins with TearDown and SetUp doesn't see the errors of the case
    // before.
    QStringList Errors()
    {
        QStringList texts;
        Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(instance()->GetSystemLog());
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            if (entry.LogLevel == lcError)
                texts << entry.LogMessage;
        return texts;
    }

    // Declared before the manager: members are destroyed in reverse order, so the manager would
    // still go first if TearDown had not run.
    std::unique_ptr<audiotest::TAudioTestInstance> fInstance;
    Ref<TBassASIOManager> fManager;
};

// Builds the expected output device: Out("3/1", "out_3, out_1", 0, 2) has the ID ASIO:0:3/1 and a
// display name ending in (out_3, out_1). The index goes into the ID only; the name always carries
// kServer.
TLogical Out(const QString& iChannels, const QString& iNames, int iOffset, int iCount, int iIndex = 0)
{
    return {u"ASIO:%1:%2"_s.arg(iIndex).arg(iChannels), u"ASIO: %1 (%2)"_s.arg(kServer, iNames), iOffset, iCount};
}

}  // namespace

// No IgnoreDevice key is written here, so this pins the default: the driver is still reachable
// through the manager, marked as ignored, but has neither an output nor an input part, and this is
// not an error.
TEST_F(ASIOConfigTest, ADeviceNobodySwitchedOnIsIgnoredAndGivesNoDevices)
{
    MakeManager({Driver(8, 8)});
    Ref<TBassASIOPhysicalDevice> device = fManager->GetDevice(0);
    EXPECT_TRUE(device->IsIgnored());
    EXPECT_EQ(device->GetDeviceName(), kServer + u" (ignored)"_s);
    EXPECT_FALSE(fManager->IsDeviceEnabled(0));
    EXPECT_EQ(device->GetOutput(), nullptr);
    EXPECT_EQ(device->GetInput(), nullptr);
    EXPECT_TRUE(Outputs().empty());
    EXPECT_TRUE(Inputs().empty());
    EXPECT_TRUE(Errors().isEmpty()) << Errors().join(u'\n').toStdString();
}

TEST_F(ASIOConfigTest, WithoutGroupsEveryPairOfChannelsIsOneStereoDevice)
{
    struct TCase {
        int Outputs;
        std::vector<TLogical> Expected;
    };
    const std::vector<TCase> cases = {
        {8,
         {Out(u"1/2"_s, u"out_1, out_2"_s, 0, 2), Out(u"3/4"_s, u"out_3, out_4"_s, 2, 2),
          Out(u"5/6"_s, u"out_5, out_6"_s, 4, 2), Out(u"7/8"_s, u"out_7, out_8"_s, 6, 2)}},
        // The odd last channel is left out.
        {5, {Out(u"1/2"_s, u"out_1, out_2"_s, 0, 2), Out(u"3/4"_s, u"out_3, out_4"_s, 2, 2)}},
        {1, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Outputs);
        // Each case needs a new instance, as configuration, device lists and log would otherwise
        // carry over from the case before.
        TearDown();
        SetUp();
        Enable(0);
        MakeManager({Driver(c.Outputs, 2)});
        EXPECT_EQ(Outputs(), c.Expected);
        EXPECT_TRUE(fManager->IsDeviceEnabled(0));
        Ref<TBassASIOPhysicalDevice> device = fManager->GetDevice(0);
        // Only channels that belong to a device are enabled: 5 outputs give two pairs, so 4
        // channels, and the fifth stays off.
        EXPECT_EQ(device->GetEnabledOutputChannels().size(), c.Expected.size() * 2);
        // With a single output there is no pair and so no physical output at all, yet the driver
        // stays enabled and its inputs still come.
        EXPECT_EQ(device->GetOutput() != nullptr, !c.Expected.empty());
        if (device->GetOutput()) {
            EXPECT_EQ(device->GetOutput()->GetSettings().Channels, int(c.Expected.size() * 2));
        }
        EXPECT_EQ(Inputs().size(), 1u);
        EXPECT_TRUE(Errors().isEmpty()) << Errors().join(u'\n').toStdString();
    }
}

// A wrong group is logged and left out; the groups around it still become devices, at the
// channel offsets of the groups that were taken.
TEST_F(ASIOConfigTest, ConfiguredGroupsBecomeDevicesAndAWrongGroupCostsOnlyItself)
{
    struct TCase {
        QString Groups;
        std::vector<TLogical> Expected;
        // Physical channels counted from 0, in the order of the accepted groups. A device's offset
        // is a position in this list, not a driver channel: for "1,2;2,3;4,5" the list is 0, 1, 3,
        // 4, and group 4/5 starts at position 2.
        std::vector<int> Enabled;
        QString Error;  // a part of the one error logged; empty: none
    };
    // Commas join the channels of one group and semicolons part the groups. The order inside a
    // group is kept, so "3,1" puts out_3 first. A lone "-" asks for no devices, whereas an empty
    // group, as in "5,6;;7", is an error.
    const std::vector<TCase> cases = {
        {u"3,1"_s, {Out(u"3/1"_s, u"out_3, out_1"_s, 0, 2)}, {2, 0}, {}},
        {u"1;4,5,6"_s,
         {Out(u"1"_s, u"out_1"_s, 0, 1), Out(u"4/5/6"_s, u"out_4, out_5, out_6"_s, 1, 3)},
         {0, 3, 4, 5},
         {}},
        {u"-"_s, {}, {}, {}},
        {u"1,2;2,3;4,5"_s,
         {Out(u"1/2"_s, u"out_1, out_2"_s, 0, 2), Out(u"4/5"_s, u"out_4, out_5"_s, 2, 2)},
         {0, 1, 3, 4},
         u"Error initializing ASIO device 0: Channel 2 is used twice in output configuration"_s},
        {u"1,2;9,10"_s,
         {Out(u"1/2"_s, u"out_1, out_2"_s, 0, 2)},
         {0, 1},
         u"Error initializing ASIO device 0: Invalid channel 9 in output configuration"_s},
        {u"0;7,8"_s, {Out(u"7/8"_s, u"out_7, out_8"_s, 0, 2)}, {6, 7}, u"Invalid channel 0 in output configuration"_s},
        {u"1,1;3,4"_s, {Out(u"3/4"_s, u"out_3, out_4"_s, 0, 2)}, {2, 3}, u"Channel 1 is used twice"_s},
        {u"1,x;3,4"_s,
         {Out(u"3/4"_s, u"out_3, out_4"_s, 0, 2)},
         {2, 3},
         u"Error parsing channel group configuration \"1,x\""_s},
        {u"5,6;;7"_s,
         {Out(u"5/6"_s, u"out_5, out_6"_s, 0, 2), Out(u"7"_s, u"out_7"_s, 2, 1)},
         {4, 5, 6},
         u"Error parsing channel group configuration \"\""_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Groups.toStdString());
        TearDown();
        SetUp();
        Enable(0);
        Configure(0, u"OutputChannelGroups"_s, c.Groups);
        MakeManager({Driver(8, 2)});
        EXPECT_EQ(Outputs(), c.Expected);
        Ref<TBassASIOPhysicalDevice> device = fManager->GetDevice(0);
        EXPECT_EQ(device->GetEnabledOutputChannels(), c.Enabled);
        const QStringList errors = Errors();
        if (c.Error.isEmpty()) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        } else {
            // Exactly one error is wanted, and it must be an ASSERT, since errors[0] is read next.
            ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
            EXPECT_TRUE(errors[0].contains(c.Error)) << errors[0].toStdString();
        }
        // Whatever the outputs' groups, the inputs are configured as usual.
        EXPECT_EQ(Inputs(), (std::vector<TLogical> {{u"ASIO:0:1/2"_s, u"ASIO: %1 (in_1, in_2)"_s.arg(kServer), 0, 2}}));
    }
}

// The group "3,4" fails because channel 3 is taken, and it is dropped whole without claiming
// channel 4. The last group can therefore still have channel 4, at offset 1 behind channel 3.
TEST_F(ASIOConfigTest, InputGroupsFollowTheSameRulesAndLeaveTheOutputsAlone)
{
    Enable(0);
    Configure(0, u"OutputChannelGroups"_s, u"2,1"_s);
    Configure(0, u"InputChannelGroups"_s, u"3;3,4;4"_s);
    MakeManager({Driver(2, 4)});
    EXPECT_EQ(Outputs(), (std::vector<TLogical> {Out(u"2/1"_s, u"out_2, out_1"_s, 0, 2)}));
    EXPECT_EQ(Inputs(),
              (std::vector<TLogical> {{u"ASIO:0:3"_s, u"ASIO: %1 (in_3)"_s.arg(kServer), 0, 1},
                                      {u"ASIO:0:4"_s, u"ASIO: %1 (in_4)"_s.arg(kServer), 1, 1}}));
    const QStringList errors = Errors();
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors[0].contains(u"Channel 3 is used twice in input configuration"_s)) << errors[0].toStdString();
    Ref<TBassASIOPhysicalDevice> device = fManager->GetDevice(0);
    // Channels 3 and 4 counted from 0. The dropped group leaves no trace here, and the stream
    // below has just these two channels.
    EXPECT_EQ(device->GetEnabledInputChannels(), (std::vector<int> {2, 3}));
    ASSERT_NE(device->GetInput(), nullptr);
    EXPECT_EQ(device->GetInput()->GetSettings().Channels, 2);
    EXPECT_EQ(device->GetInput()->GetSettings().DeviceID, u"jack:studio"_s);
}

// One driver's settings must show up alike in the physical device, in its logical devices and in
// the settings its output is opened with.
TEST_F(ASIOConfigTest, SettingsReachTheSummaryAndTheParts)
{
    Enable(0);
    Configure(0, u"Samplerate"_s, u"44100"_s);
    Configure(0, u"BufferSize"_s, u"256"_s);
    Configure(0, u"SeparateThread"_s, u"on"_s);
    MakeManager({Driver(4, 2)});
    Ref<TBassASIOPhysicalDevice> device = fManager->GetDevice(0);
    // Channels=4 counts the enabled outputs, not the two inputs. The logical device 3/4 reports
    // the same text, although it has only two of these channels itself.
    const QString summary
        = kServer + u", SampleRate=44100, Channels=4, BufferSize=256, Options=SampleFloat,SeparateThread"_s;
    EXPECT_EQ(device->GetSummary(), summary);
    Ref<IAudioDevice> logical = instance()->GetPlaybackDevices()->FindByID(u"ASIO:0:3/4"_s);
    EXPECT_EQ(logical->GetSummary(), summary);
    ASSERT_NE(device->GetOutput(), nullptr);
    EXPECT_EQ(device->GetOutput()->GetSettings().SampleRate, 44100);
    // The BufferSize setting arrives as the period length in frames.
    EXPECT_EQ(device->GetOutput()->GetSettings().PeriodFrames, 256);
    EXPECT_EQ(device->GetOutput()->GetSettings().Channels, 4);
}

// A rate no stream can have would only fail when the device is first used, in the middle of a
// show: it is told at start-up and the system rate is used.
TEST_F(ASIOConfigTest, AnImpossibleSampleRateIsLoggedAndTheSystemRateUsed)
{
    Enable(0);
    Configure(0, u"Samplerate"_s, u"0"_s);
    MakeManager({Driver(2, 2)});
    Ref<TBassASIOPhysicalDevice> device = fManager->GetDevice(0);
    // The fallback must reach both the physical device and the settings of its output, and the
    // driver must still give its logical device.
    EXPECT_EQ(device->GetSampleRate(), instance()->GetSystemSampleRate());
    ASSERT_NE(device->GetOutput(), nullptr);
    EXPECT_EQ(device->GetOutput()->GetSettings().SampleRate, instance()->GetSystemSampleRate());
    EXPECT_EQ(Outputs().size(), 1u);
    const QStringList errors = Errors();
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors[0].contains(u"Invalid sample rate 0"_s)) << errors[0].toStdString();
}

// A device that cannot be listed (its ID is taken) is logged and skipped: the rest of its
// driver and the next driver still come; the manager takes out only its own devices.
TEST_F(ASIOConfigTest, AFailingDeviceIsSkippedAndTheManagerGoesOnAndCleansUpItsOwn)
{
    // Takes the ID that the first pair of driver 0 will want. It has to be in the list before the
    // manager is created, and its class OTHER keeps it out of what Outputs returns.
    Ref<IAudioSinkProvider> silent = Create<TEnginePhysicalOutput>(instance(), TEnginePhysicalOutputSettings {});
    Ref<IPlaybackDevice> squatter = Create<TBassPlaybackDevice>(instance(), silent, 0, 2, 1, u"OTHER"_s,
                                                                u"ASIO:0:1/2"_s, u"Someone else"_s, QString(), 0);
    instance()->GetPlaybackDevices()->Add(squatter.get());
    Enable(0);
    Enable(1);
    MakeManager({Driver(4, 0), Driver(2, 0, u"JACK server \"live\""_s)});
    QStringList ids;
    for (const TLogical& device : Outputs())
        ids << device.ID;
    // Driver 0 loses its pair 1/2 but keeps 3/4, and driver 1 is set up as if nothing had
    // happened.
    EXPECT_EQ(ids, (QStringList {u"ASIO:0:3/4"_s, u"ASIO:1:1/2"_s}));
    // The listed device keeps its channels of the mixer: the next one starts after them.
    auto* second
        = dynamic_cast<TBassPlaybackDevice*>(instance()->GetPlaybackDevices()->FindByID(u"ASIO:0:3/4"_s).get());
    ASSERT_NE(second, nullptr);
    // Unlike a wrong group, which gives up its channels, the pair that could not be listed still
    // holds positions 0 and 1, so 3/4 stays at offset 2.
    EXPECT_EQ(second->GetChannelOffset(), 2);
    const QStringList errors = Errors();
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors[0].startsWith(u"Error initializing ASIO device 0: ASIO:0:1/2"_s)) << errors[0].toStdString();

    // There are two drivers, so 2 is the first index past the end. The level queries below answer
    // a bad index with null instead of throwing.
    EXPECT_THROW(fManager->IsDeviceEnabled(2), EArgumentOutOfRangeException);
    EXPECT_THROW(fManager->InitDevice(-1), EArgumentOutOfRangeException);
    EXPECT_THROW(fManager->FreeDevice(0), Exception);  // never initialised
    EXPECT_EQ(fManager->GetPlaybackLevelInfo(0), nullptr);  // closed
    EXPECT_EQ(fManager->GetPlaybackLevelInfo(5), nullptr);
    EXPECT_EQ(fManager->GetRecordLevelInfo(0), nullptr);  // no inputs at all

    // Releasing the last reference must remove the manager's devices from the list. The foreign
    // device stays, now found at index 0 under the ID the manager had wanted.
    fManager = nullptr;
    EXPECT_TRUE(Outputs().empty());
    EXPECT_EQ(instance()->GetPlaybackDevices()->IndexOfID(u"ASIO:0:1/2"_s), 0);
}
