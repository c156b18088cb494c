// The native (ALSA) devices: the manager's numbers, physical devices and logical devices from a
// device list, their settings, and a tone played through a logical device into ALSA's file
// plugin. The binary points ALSA at a configuration of its own (ALSA_CONFIG_PATH, set before
// anything asks ALSA) that adds a file PCM to the devices ALSA lists.
#include "app/syslog/system_log.h"
#include "audio/input/audio_device_list.h"
#include "audio/input/bass_record_device.h"
#include "audio/output/bass_no_audio_device.h"
#include "audio/output/bass_playback_device.h"
#include "audio/physical/bass_native_audio_manager.h"
#include "audio_test_support.h"
#include "classes/json/document_tree.h"
#include "platform/audio/devices/alsa_sample_format.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/devices/silent_device.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"

#include "../platform/audio/test_device_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cstdlib>
#include <numbers>

using namespace sendalon::audio;
using namespace Qt::Literals::StringLiterals;
using sendalon::audio::devtest::WaitFor;

namespace {

// ALSA's own configuration plus a file PCM with a hint, so that ALSA lists it: what reaches it
// is written to a raw file. Set up before main, before anything in the process reads ALSA's
// configuration.
struct TAlsaFileDevice {
    // Stays empty when no directory could be made; the destructor and kAlsaConfigured both go by
    // that.
    QString folder;
    QString output;

    TAlsaFileDevice()
    {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal. Every run gets a directory of its own.
        char pattern[] = "/tmp/sendalon_alsa_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        folder = QString::fromLocal8Bit(pattern);
        output = folder + u"/out.raw"_s;
        QFile config(folder + u"/asound.conf"_s);
        if (!config.open(QIODevice::WriteOnly))
            return;
        // The null slave discards the sound, while the file plugin writes a copy of it on the way.
        // The raw format has no header, so the samples start at byte 0 of the file.
        config.write(QStringLiteral("pcm.sendalon_tone {\n"
                                    "    type file\n"
                                    "    slave.pcm \"null\"\n"
                                    "    file \"%1\"\n"
                                    "    format \"raw\"\n"
                                    "    hint {\n"
                                    "        show on\n"
                                    "        description \"Sendalon test tone\"\n"
                                    "    }\n"
                                    "}\n")
                         .arg(output)
                         .toUtf8());
        // Closed before the path is published, so that ALSA never reads a half-written
        // configuration.
        config.close();
        // The variable replaces ALSA's default configuration path, so the system's file has to be
        // named as well, or the standard devices such as null would be undefined. The colon
        // separates the two files, which are loaded in that order.
        const QByteArray path = "/usr/share/alsa/alsa.conf:" + QFile::encodeName(config.fileName());
        // The 1 overwrites a value inherited from the environment. setenv copies the string, so
        // path may go out of scope.
        setenv("ALSA_CONFIG_PATH", path.constData(), 1);
    }
    ~TAlsaFileDevice()
    {
        // A QDir of an empty path means the current directory, so without this check a failed
        // setup would delete the directory the tests run in.
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
    }
};

// The device is built by the first call, so it is ready for any static initialiser that asks for
// it, whatever the order of initialisation.
TAlsaFileDevice& AlsaFileDevice()
{
    static TAlsaFileDevice device;
    return device;
}
// This call is what runs the setup during static initialisation. Without it the first call would
// come from the tone test, after other tests have already made ALSA load its configuration.
const bool kAlsaConfigured = !AlsaFileDevice().folder.isEmpty();

// Matches the category exactly, so asking for warnings does not bring errors along. The texts keep
// the order in which the log returns its entries, and the tests count them with filter().
QStringList LogTexts(TInstanceData* iInstance, TLogCategory iCategory)
{
    QStringList texts;
    Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(iInstance->GetSystemLog());
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        if (entry.LogLevel == iCategory)
            texts << entry.LogMessage;
    return texts;
}

// Only describes a device, nothing is opened. The id therefore need not exist in ALSA as long as a
// test looks at numbers, names and settings only.
DeviceInfo Output(const QString& iId, const QString& iName, int iChannels)
{
    DeviceInfo device;
    device.id = iId;
    device.name = iName;
    device.backend = DeviceBackend::Alsa;
    device.maxChannels = iChannels;
    return device;
}

// Differs from an output of the same id in isInput alone, which is how one card can appear in both
// directions.
DeviceInfo Input(const QString& iId, const QString& iName, int iChannels)
{
    DeviceInfo device = Output(iId, iName, iChannels);
    device.isInput = true;
    return device;
}

// A started instance with device lists, and a no-audio output on a manual clock.
class AudioNative : public ::testing::Test {
protected:
    // The maker is a static setting of TInstanceData, so it is installed for the life of one
    // fixture and cleared again for the tests that follow.
    struct TMaker {
        TMaker() { TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList); }
        ~TMaker() { TInstanceData::SetAudioDeviceListMaker({}); }
    };

    // The system rate given here is the one that devices without a usable rate of their own are
    // expected to fall back to.
    explicit AudioNative(const QByteArray& iIni = "[Options]\nSystemSampleRate=44100\n") : instance(iIni) { }
    ~AudioNative() override
    {
        // Finalising takes the native devices out of the instance's lists, so it has to happen
        // here, while the instance still exists. Members are destroyed only after this body.
        if (manager)
            manager->Finalize();
        manager = nullptr;
    }

    // Stands for a restart with other hardware: the manager is new, but the instance and its
    // configuration stay, and with them the numbers remembered for the cards.
    Ref<TBassNativeAudioManager> Make(const QList<DeviceInfo>& iDevices)
    {
        // Without this the old manager's devices would still be in the lists under the same BASS
        // ids when the new ones are added.
        if (manager)
            manager->Finalize();
        // With a list handed in, the manager takes these devices and not ALSA's own. The tone test
        // leaves the list out and gets the real ones.
        manager = Create<TBassNativeAudioManager>(instance.get(), noAudio, iDevices);
        return manager;
    }

    // The defaulted comparison lets a test check the whole list, order included, in one EXPECT_EQ.
    struct TLogical {
        QString id;
        QString name;
        int offset;
        int channels;
        bool operator==(const TLogical&) const = default;
    };
    // GoogleTest finds this friend through the enclosing class and uses it in failure messages.
    // The second pair of channels of card 2 prints as BASS:2:3/4 "ALSA: Eight (3/4)" 2+2.
    friend std::ostream& operator<<(std::ostream& oStream, const TLogical& iValue)
    {
        return oStream << iValue.id.toStdString() << " \"" << iValue.name.toStdString() << "\" " << iValue.offset << "+"
                       << iValue.channels;
    }
    // Reads the instance's list and not the manager, so it shows what users of the list would
    // find. What holds for every native device is checked on the way, and the result keeps the
    // list's order.
    std::vector<TLogical> PlaybackDevices()
    {
        std::vector<TLogical> result;
        IPlaybackDeviceList* list = instance->GetPlaybackDevices();
        for (int i = 0; i < list->GetCount(); ++i) {
            Ref<IPlaybackDevice> device = list->GetPlaybackDevice(i);
            // The list may hold devices of other classes, which would upset the exact comparisons.
            if (device->GetDeviceClass() != BASS_NATIVE_DEVICE_CLASS)
                continue;
            auto* logical = dynamic_cast<TBassPlaybackDevice*>(device.get());
            // An ASSERT cannot be used in a function that returns a value. A failed cast is
            // therefore reported here and then shows as offset -1 instead of crashing.
            EXPECT_TRUE(logical);
            EXPECT_EQ(device->GetSortOrder(), DEVICE_SORTORDER_NATIVE);
            EXPECT_EQ(device->GetRegionCount(), 1);
            result.push_back({device->GetID(), device->GetDisplayName(), logical ? logical->GetChannelOffset() : -1,
                              device->GetChannelCount()});
        }
        return result;
    }
    // The counterpart for inputs. It returns ids only, in list order.
    QStringList RecordDeviceIDs()
    {
        QStringList result;
        IRecordDeviceList* list = instance->GetRecordDevices();
        for (int i = 0; i < list->GetCount(); ++i)
            if (list->GetRecordDevice(i)->GetDeviceClass() == BASS_NATIVE_DEVICE_CLASS)
                result << list->GetRecordDevice(i)->GetID();
        return result;
    }
    // Tests write their settings here before they create the manager or device that is to read
    // them.
    IConfiguration* Config() { return instance->GetConfig(); }

    // The order of these members matters: the maker has to be installed before the instance is
    // constructed, and the no-audio provider needs both the instance and the clock. Destruction
    // runs the other way round.
    TMaker maker;
    audiotest::TAudioTestInstance instance;
    std::shared_ptr<ManualDeviceClock> clock = std::make_shared<ManualDeviceClock>();
    Ref<TBassNoAudioSinkProvider> noAudio = Create<TBassNoAudioSinkProvider>(instance.get(), clock, false);
    Ref<TBassNativeAudioManager> manager;
};

}  // namespace

TEST_F(AudioNative, CardsBecomeLogicalDevicesByTheirChannelsAndPairs)
{
    // Outputs are numbered from 1 in ALSA's order, inputs from 0.
    Config()->WriteOnOff(u"bass"_s, u"Device 4"_s, u"EnableMultichannelDevice"_s, true);
    // The two directions are counted apart although the list mixes them: Two is output 1 and input
    // 0, and Mic, last of the seven, is input 1. Device 4, whose multichannel option was switched
    // on above, is therefore Six.
    Make({Output(u"alsa:hw:CARD=Two,DEV=0"_s, u"Two"_s, 2), Input(u"alsa:hw:CARD=Two,DEV=0"_s, u"Two"_s, 2),
          Output(u"alsa:hw:CARD=Eight,DEV=0"_s, u"Eight"_s, 8), Output(u"alsa:hw:CARD=Mono,DEV=0"_s, u"Mono"_s, 1),
          Output(u"alsa:hw:CARD=Six,DEV=0"_s, u"Six"_s, 6), Output(u"alsa:hw:CARD=Five,DEV=0"_s, u"Five"_s, 5),
          Input(u"alsa:hw:CARD=Mic,DEV=0"_s, u"Mic"_s, 1)});
    // A card with more than two channels is split into pairs. The offset is the zero-based index
    // of the pair's first channel, so 7/8 starts at 6. Mono and stereo cards keep the plain number
    // as their id. Six alone gets an additional device over all its channels, listed after its
    // pairs.
    const std::vector<TLogical> expected = {
        {u"BASS:1"_s, u"ALSA: Two"_s, 0, 2},
        {u"BASS:2:1/2"_s, u"ALSA: Eight (1/2)"_s, 0, 2},
        {u"BASS:2:3/4"_s, u"ALSA: Eight (3/4)"_s, 2, 2},
        {u"BASS:2:5/6"_s, u"ALSA: Eight (5/6)"_s, 4, 2},
        {u"BASS:2:7/8"_s, u"ALSA: Eight (7/8)"_s, 6, 2},
        {u"BASS:3"_s, u"ALSA: Mono"_s, 0, 1},
        {u"BASS:4:1/2"_s, u"ALSA: Six (1/2)"_s, 0, 2},
        {u"BASS:4:3/4"_s, u"ALSA: Six (3/4)"_s, 2, 2},
        {u"BASS:4:5/6"_s, u"ALSA: Six (5/6)"_s, 4, 2},
        {u"BASS:4"_s, u"ALSA: Six (multichannel)"_s, 0, 6},
        {u"BASS:5:1/2"_s, u"ALSA: Five (1/2)"_s, 0, 2},  // the odd fifth channel has no pair
        {u"BASS:5:3/4"_s, u"ALSA: Five (3/4)"_s, 2, 2},
    };
    EXPECT_EQ(PlaybackDevices(), expected);
    EXPECT_EQ(manager->GetPlaybackDeviceIndices(), (std::vector<int> {1, 2, 3, 4, 5}));
    EXPECT_EQ(manager->GetRecordDeviceIndices(), (std::vector<int> {0, 1}));
    EXPECT_EQ(RecordDeviceIDs(), (QStringList {u"BASS:0"_s, u"BASS:1"_s}));

    Ref<TBassNativePhysicalPlaybackDevice> eight = manager->GetPlaybackDevice(2);
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->GetSettings().DeviceID, u"alsa:hw:CARD=Eight,DEV=0"_s);
    EXPECT_EQ(eight->GetSettings().Backend, DeviceBackend::Alsa);
    EXPECT_EQ(eight->GetSpeakers(), 8);
    // Nothing was configured for this card: the rate is the system's, the buffer is the default
    // 100, and float samples are on by default.
    EXPECT_EQ(eight->GetSummary(), u"Eight, SampleRate=44100, MixerBufferSize=100, Options=SampleFloat"_s);
    Ref<IAudioDevice> pair = instance->GetPlaybackDevices()->FindByID(u"BASS:2:3/4"_s);
    // A pair has no settings of its own; it reports those of the card it belongs to.
    EXPECT_EQ(pair->GetSummary(), eight->GetSummary());
    EXPECT_EQ(manager->GetPlaybackDevice(4)->GetSummary(),
              u"Six, SampleRate=44100, MixerBufferSize=100, Options=EnableMultichannelDevice,SampleFloat"_s);

    Ref<TBassNativePhysicalRecordDevice> mic = manager->GetRecordDevice(1);
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->GetChannels(), 1);  // a mono card records one channel by default
    EXPECT_EQ(manager->GetRecordDevice(0)->GetChannels(), 2);
    EXPECT_EQ(mic->GetSummary(), u"Mic, Options=All"_s);  // its one option is all of them
    Ref<IAudioDevice> input = instance->GetRecordDevices()->FindByID(u"BASS:1"_s);
    EXPECT_EQ(input->GetDisplayName(), u"ALSA: Mic"_s);
    EXPECT_EQ(input->GetSortOrder(), DEVICE_SORTORDER_NATIVE);
    auto* recordDevice = dynamic_cast<TBassRecordDevice*>(input.get());
    ASSERT_TRUE(recordDevice);
    EXPECT_TRUE(recordDevice->IsSlaveMode());
    EXPECT_EQ(recordDevice->GetChannelCount(), 1);

    // Nothing of a card is opened until a logical device is used.
    EXPECT_EQ(eight->GetState(), TEnginePhysicalOutput::TState::Closed);
    // Number 2 exists but is closed, number 9 does not exist, and both simply have no levels.
    // Opening or freeing an unknown number is an error instead, as the next two lines check.
    EXPECT_FALSE(manager->GetPlaybackLevelInfo(2));
    EXPECT_FALSE(manager->GetPlaybackLevelInfo(9));
    EXPECT_THROW(manager->InitPlaybackDevice(9), EListError);
    EXPECT_THROW(manager->FreeRecordDevice(7), EListError);

    // Finalising takes the native devices out of the lists.
    manager->Finalize();
    // The fixture's destructor finalises this manager once more, so Finalize also has to bear a
    // second call.
    EXPECT_TRUE(PlaybackDevices().empty());
    EXPECT_TRUE(RecordDeviceIDs().isEmpty());
    EXPECT_FALSE(manager->GetPlaybackDevice(1));
}

TEST_F(AudioNative, ACardKeepsItsNumberWhenOthersComeAndGoAndIgnoredNumbersAreLeftOut)
{
    // This first manager hands out the numbers 1 to 3, and the later ones in this test find them
    // remembered.
    Make({Output(u"alsa:a"_s, u"A"_s, 2), Output(u"alsa:b"_s, u"B"_s, 2), Output(u"alsa:c"_s, u"C"_s, 2)});
    EXPECT_EQ(manager->GetPlaybackDeviceIndices(), (std::vector<int> {1, 2, 3}));

    // B unplugged, D new, listed before C: C stays 3, D gets the next free number.
    Make({Output(u"alsa:a"_s, u"A"_s, 2), Output(u"alsa:d"_s, u"D"_s, 2), Output(u"alsa:c"_s, u"C"_s, 2)});
    // The indices come in ascending order, not in the order of the list. Number 2 stays reserved
    // for the absent B, so D gets 4 and not the gap.
    EXPECT_EQ(manager->GetPlaybackDeviceIndices(), (std::vector<int> {1, 3, 4}));
    EXPECT_EQ(manager->GetPlaybackDevice(3)->GetDeviceName(), u"C"_s);
    EXPECT_EQ(manager->GetPlaybackDevice(4)->GetDeviceName(), u"D"_s);
    EXPECT_EQ(PlaybackDevices().size(), 3u);

    // B is back under its old number; number 3 is switched off.
    Config()->WriteOnOff(u"devices"_s, u"IgnoreDevice"_s, u"BASS:3"_s, true);
    Make({Output(u"alsa:a"_s, u"A"_s, 2), Output(u"alsa:b"_s, u"B"_s, 2), Output(u"alsa:c"_s, u"C"_s, 2),
          Output(u"alsa:d"_s, u"D"_s, 2)});
    // An ignored number is left out but not given away: D keeps 4 and does not move up to 3.
    EXPECT_EQ(manager->GetPlaybackDeviceIndices(), (std::vector<int> {1, 2, 4}));
    EXPECT_EQ(manager->GetPlaybackDevice(2)->GetDeviceName(), u"B"_s);
    EXPECT_FALSE(instance->GetPlaybackDevices()->IndexOfID(u"BASS:3"_s) >= 0);
    EXPECT_TRUE(instance->GetPlaybackDevices()->IndexOfID(u"BASS:4"_s) >= 0);
}

TEST_F(AudioNative, ABadDeviceIsLoggedAndTheOthersAreSetUp)
{
    // Zero channels make input 1 fail, so that a failure in the middle of the inputs can be seen
    // not to stop the ones after it.
    Config()->WriteInteger(u"bass"_s, u"Record Device 1"_s, u"Channels"_s, 0);
    // Numbers belong to ids, so the second alsa:good1 meets number 1 again and is refused, and
    // Good 2 becomes 3. The inputs go the same way: In 0 is 0, In 1 fails as 1, the repeated In 0
    // is refused as 0, and In 2 is 2.
    Make({Output(u"alsa:good1"_s, u"Good 1"_s, 2), Output(u"alsa:nochannels"_s, u"No channels"_s, 0),
          Output(u"alsa:good1"_s, u"Good 1 again"_s, 2), Output(u"alsa:good2"_s, u"Good 2"_s, 2),
          Input(u"alsa:in0"_s, u"In 0"_s, 2), Input(u"alsa:in1"_s, u"In 1"_s, 2), Input(u"alsa:in0"_s, u"In 0"_s, 2),
          Input(u"alsa:in2"_s, u"In 2"_s, 2)});
    const QStringList errors = LogTexts(instance.get(), lcError);
    // The card without channels cannot carry a logical device: it is kept without one.
    EXPECT_TRUE(errors.filter(u"Initializing audio device 2 failed: "_s).size() == 1)
        << errors.join(u'\n').toStdString();
    EXPECT_TRUE(
        errors.filter(u"Error initializing native audio device 1: the device alsa:good1 is listed twice"_s).size()
        == 1);
    EXPECT_EQ(errors.filter(u"Error initializing native record device 1: "_s).size(), 1);
    EXPECT_EQ(errors.filter(u"Error initializing native record device 0: the device alsa:in0 is listed twice"_s).size(),
              1);
    // Output 2 keeps its physical device although its logical one failed, whereas the duplicate
    // leaves no trace apart from the log entry.
    EXPECT_EQ(manager->GetPlaybackDeviceIndices(), (std::vector<int> {1, 2, 3}));
    EXPECT_TRUE(manager->GetPlaybackDevice(2)->GetLogicalDeviceIDs().isEmpty());
    const std::vector<TLogical> expected
        = {{u"BASS:1"_s, u"ALSA: Good 1"_s, 0, 2}, {u"BASS:3"_s, u"ALSA: Good 2"_s, 0, 2}};
    EXPECT_EQ(PlaybackDevices(), expected);
    // Input 1 is missing and its number is not reused, so the ids jump from 0 to 2.
    EXPECT_EQ(RecordDeviceIDs(), (QStringList {u"BASS:0"_s, u"BASS:2"_s}));
}

TEST_F(AudioNative, SettingsComeFromTheDeviceSectionsWithSaneFallbacks)
{
    // The first two fields are the configured texts, the rest is what the device must make of
    // them. The period and buffer are in milliseconds, and warned says whether the period had to
    // be reduced.
    struct Case {
        QString sampleRate;  // "" for none
        QString bufferSize;
        int rate;
        int buffer;
        int period;
        bool warned;
    };
    // The period is 10 while the buffer is longer than that, so 11 still passes without a warning.
    // From 10 downwards it becomes half the buffer: 10 gives 5, 8 gives 4, and 1 gives 1 because
    // half of it would round to 0. A buffer of 0 or less falls back to 100, a rate of 0 or less to
    // the system's 44100.
    const Case cases[] = {
        {u""_s, u""_s, 44100, 100, 10, false},       {u"48000"_s, u"100"_s, 48000, 100, 10, false},
        {u"0"_s, u"11"_s, 44100, 11, 10, false},     {u"22050"_s, u"10"_s, 22050, 10, 5, true},
        {u"-1"_s, u"8"_s, 44100, 8, 4, true},        {u"48000"_s, u"1"_s, 48000, 1, 1, true},  // never a period of 0
        {u"48000"_s, u"0"_s, 48000, 100, 10, false}, {u"48000"_s, u"-5"_s, 48000, 100, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.sampleRate + u"/"_s + c.bufferSize).toStdString());
        // A fresh instance for each case keeps the settings and warnings of one case out of the
        // next, which the exact warning count below relies on.
        audiotest::TAudioTestInstance local("[Options]\nSystemSampleRate=44100\n");
        IConfiguration* config = local->GetConfig();
        // For an empty text the key is not written, so the case tests a missing setting and not an
        // empty one.
        if (!c.sampleRate.isEmpty())
            config->WriteString(u"bass"_s, u"Device 1"_s, u"Samplerate"_s, c.sampleRate);
        if (!c.bufferSize.isEmpty())
            config->WriteString(u"bass"_s, u"Device 1"_s, u"MixerBufferSize"_s, c.bufferSize);
        // One option is switched off and another on, so that exactly one remains, both in the set
        // and in the summary.
        config->WriteOnOff(u"bass"_s, u"Device 1"_s, u"SampleFloat"_s, false);
        config->WriteOnOff(u"bass"_s, u"Device 1"_s, u"IgnoreSpeakers"_s, true);
        auto localClock = std::make_shared<ManualDeviceClock>();
        Ref<TBassNoAudioSinkProvider> localNoAudio = Create<TBassNoAudioSinkProvider>(local.get(), localClock, false);
        // Made without a manager. The number 1 is what ties the device to the section written
        // above.
        Ref<TBassNativePhysicalPlaybackDevice> device = Create<TBassNativePhysicalPlaybackDevice>(
            local.get(), 1, Output(u"alsa:null"_s, u"Null"_s, 2), localNoAudio);
        EXPECT_EQ(device->GetSampleRate(), c.rate);
        EXPECT_EQ(device->GetMixerBufferSize(), c.buffer);
        EXPECT_EQ(device->GetUpdatePeriod(), c.period);
        // Whole frames, rounded down: 22050 Hz with a period of 5 ms gives 110 frames, not 110.25,
        // and a buffer of 11 ms at 44100 Hz gives 485.
        EXPECT_EQ(device->GetSettings().PeriodFrames, c.rate * c.period / 1000);
        EXPECT_EQ(device->GetSettings().BufferFrames, c.rate * c.buffer / 1000);
        EXPECT_EQ(device->GetOptions(), (TBassNativePlaybackDeviceOptions {bnpdoIgnoreSpeakers}));
        EXPECT_TRUE(device->GetSummary().endsWith(u"Options=IgnoreSpeakers"_s));
        // The warning comes when the card is opened (ALSA's null device plays anything).
        device->AcquirePlaybackDevice();
        EXPECT_EQ(device->GetState(), TEnginePhysicalOutput::TState::Playing);
        EXPECT_EQ(device->GetDeviceConfig().sampleRate, c.rate);
        device->ReleasePlaybackDevice();
        const QStringList warnings = LogTexts(local.get(), lcWarning);
        // The text names the buffer size and the device number, so a warning with the wrong values
        // is not counted.
        EXPECT_EQ(
            warnings.filter(u"is too large for buffer size (%1) for device (1) - decreasing"_s.arg(c.buffer)).size(),
            c.warned ? 1 : 0)
            << warnings.join(u'\n').toStdString();
    }

    // Record settings: rate, channels and the sample format.
    Config()->WriteInteger(u"bass"_s, u"Record Device 0"_s, u"Samplerate"_s, 0);
    // The configured 4 channels win over the 2 the device reports. The second input has no
    // section, so it shows the defaults next to it.
    Config()->WriteInteger(u"bass"_s, u"Record Device 0"_s, u"Channels"_s, 4);
    Config()->WriteOnOff(u"bass"_s, u"Record Device 0"_s, u"SampleFloat"_s, false);
    Make({Input(u"alsa:null"_s, u"Null"_s, 2), Input(u"alsa:other"_s, u"Other"_s, 2)});
    Ref<TBassNativePhysicalRecordDevice> input = manager->GetRecordDevice(0);
    EXPECT_EQ(input->GetSampleRate(), 44100);
    EXPECT_EQ(input->GetChannels(), 4);
    EXPECT_EQ(input->GetSampleFormat(), TSampleFormat::sf16bit);
    EXPECT_EQ(input->GetSummary(), u"Null, Options=-"_s);
    EXPECT_EQ(manager->GetRecordDevice(1)->GetSampleFormat(), TSampleFormat::sfFloat);
    EXPECT_EQ(instance->GetRecordDevices()->FindByID(u"BASS:0"_s)->GetSummary(), u"Null, Options=-"_s);
}

TEST_F(AudioNative, TheNullDeviceRecordsWhileItsLogicalInputIsInUse)
{
    QList<DeviceInfo> devices;
    // Uses the device as ALSA really lists it, because this test opens it and needs an id that
    // works.
    for (const DeviceInfo& device : ListDevices(DeviceBackend::Alsa))
        if (device.id == u"alsa:null"_s)
            devices << device;
    // One entry is the output and one the input, which the manager numbers 1 and 0.
    ASSERT_EQ(devices.size(), 2) << "ALSA lists its null device both ways";
    Make(devices);
    Ref<TBassNativePhysicalRecordDevice> physical = manager->GetRecordDevice(0);
    ASSERT_TRUE(physical);
    Ref<IAudioDevice> found = instance->GetRecordDevices()->FindByID(u"BASS:0"_s);
    auto* input = dynamic_cast<IBassRecordDevice*>(found.get());
    ASSERT_TRUE(input);
    // (ALSA's null capture delivers as fast as it is read, not at a card's pace, so what the
    // client reads is not looked at here; the recording itself is.)
    TAudioChannel client = input->CreateClientStream();
    // Making the client is what starts the card; there is no separate call for it.
    ASSERT_TRUE(client);
    EXPECT_TRUE(physical->IsRecording());
    // Capturing goes on beside the test, so the count is waited for. 4410 frames are a tenth of a
    // second at 44100 Hz.
    EXPECT_TRUE(WaitFor([&] { return physical->GetFramesCaptured() >= 4410; }));
    EXPECT_EQ(input->GetSamplerate(), 44100);
    // This was the only client, so giving it back has to stop the recording.
    input->FreeClientStream(client);
    EXPECT_FALSE(physical->IsRecording());

    // The manager's counted use, as the configuration page uses it; the output the same way.
    manager->InitRecordDevice(0);
    EXPECT_TRUE(physical->IsRecording());
    // The levels can be had now because the device is in use; for the closed output at the end of
    // this test there are none.
    EXPECT_TRUE(manager->GetRecordLevelInfo(0));
    manager->FreeRecordDevice(0);
    EXPECT_FALSE(physical->IsRecording());
    manager->InitPlaybackDevice(1);
    EXPECT_EQ(manager->GetPlaybackDevice(1)->GetState(), TEnginePhysicalOutput::TState::Playing);
    EXPECT_TRUE(manager->GetPlaybackLevelInfo(1));
    manager->FreePlaybackDevice(1);
    EXPECT_EQ(manager->GetPlaybackDevice(1)->GetState(), TEnginePhysicalOutput::TState::Closed);
    EXPECT_FALSE(manager->GetPlaybackLevelInfo(1));
}

TEST_F(AudioNative, AToneThroughALogicalDeviceReachesTheAlsaFileDevice)
{
    ASSERT_TRUE(kAlsaConfigured);
    const QString path = AlsaFileDevice().output;
    // The file device gets number 1 (its place is remembered before the manager lists ALSA), and
    // 16-bit samples, which the file then holds as they are.
    Config()->WriteString(u"bass"_s, u"NativePlaybackDevices"_s, u"Item0"_s, u"alsa:sendalon_tone"_s);
    // The number is fixed by the entry above, so the settings of device 1 can be written before
    // the manager exists. The rate of 48000 is also that of the tone and of the measurement.
    Config()->WriteOnOff(u"bass"_s, u"Device 1"_s, u"SampleFloat"_s, false);
    Config()->WriteInteger(u"bass"_s, u"Device 1"_s, u"Samplerate"_s, 48000);
    manager = Create<TBassNativeAudioManager>(instance.get(), noAudio);
    Ref<TBassNativePhysicalPlaybackDevice> physical = manager->GetPlaybackDevice(1);
    ASSERT_TRUE(physical);
    EXPECT_EQ(physical->GetSettings().DeviceID, u"alsa:sendalon_tone"_s);
    EXPECT_EQ(physical->GetDeviceName(), u"Sendalon test tone"_s);
    // ALSA's null device is listed as well, under a number of its own.
    bool nullListed = false;
    // Which number the null device gets depends on the machine, so it is looked for by its id.
    for (int index : manager->GetPlaybackDeviceIndices())
        nullListed = nullListed || manager->GetPlaybackDevice(index)->GetSettings().DeviceID == u"alsa:null"_s;
    EXPECT_TRUE(nullListed);

    Ref<IAudioDevice> found = instance->GetPlaybackDevices()->FindByID(u"BASS:1"_s);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetDisplayName(), u"ALSA: Sendalon test tone"_s);
    auto* logical = dynamic_cast<IPlaybackDevice*>(found.get());
    ASSERT_TRUE(logical);
    // Half a second, 24000 frames: the least the file must hold.
    constexpr int kFrames = 48000 / 2;
    {
        // This sink is the only user of the card, so the block decides how long the card stays
        // open.
        Ref<IAudioSink> sink = logical->Open();
        ASSERT_EQ(sink->GetChannelCount(), 2);
        // Shared with the callback, which keeps the phase alive for as long as the channel exists
        // and carries it from one block to the next.
        auto phase = std::make_shared<double>(0.0);
        auto tone = instance.engine().createCallbackChannel(
            StreamFormat {48000, 2}, [phase](float* oFrames, std::int64_t iFrames) {
                // At 1000 Hz and 48000 frames per second a cycle takes 48 frames. Wrapping the
                // phase at a full turn keeps it small, and with it the precision of the sine. Both
                // channels get the same value.
                for (std::int64_t f = 0; f < iFrames; ++f) {
                    const float value = float(devtest::kToneAmplitude * std::sin(*phase));
                    *phase = std::fmod(*phase + 2.0 * std::numbers::pi * 1000.0 / 48000.0, 2.0 * std::numbers::pi);
                    oFrames[2 * f] = value;
                    oFrames[2 * f + 1] = value;
                }
                // Returning the full count says that the source has not ended.
                return iFrames;
            });
        ASSERT_TRUE(sink->GetHandle()->addChannel(tone));
        EXPECT_EQ(physical->GetState(), TEnginePhysicalOutput::TState::Playing);
        EXPECT_EQ(physical->GetDeviceConfig().sampleRate, 48000);
        // The card takes the tone at its own pace. 28800 frames are a tenth of a second more than
        // the file is required to hold.
        ASSERT_TRUE(WaitFor([&] { return tone->position() >= kFrames + 4800; }, std::chrono::seconds(20)));
        sink->GetHandle()->removeChannel(tone.get());
    }  // the last sink closes the card, which flushes the file
    // Checked before the file is read: while the card is open, the end of the tone might not be
    // written yet.
    EXPECT_EQ(physical->GetState(), TEnginePhysicalOutput::TState::Closed);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    // Two bytes to a sample, and both channels are counted, so the number of frames is half of
    // this.
    const std::size_t samples = std::size_t(raw.size()) / 2;
    ASSERT_GE(samples, std::size_t(2 * kFrames));
    std::vector<float> decoded(samples);
    ConvertToFloat(raw.constData(), samples, AlsaSampleFormat::Int16, decoded.data());
    // The card played silence until the tone joined; measured 100 ms after it did.
    std::size_t start = 0;
    // Looks at the left channel only. In a file of pure silence start runs up to the number of
    // frames, and the next check fails instead of the measurement reading past the end.
    while (start < samples / 2 && std::abs(decoded[2 * start]) < 0.01f)
        ++start;
    // 4800 frames are skipped after the start and 4800 are measured, which is 100 whole cycles of
    // the tone.
    ASSERT_GE(samples / 2, start + 9600) << "the tone is too short in the file";
    // Both channels are measured, so a lost or much quieter side is noticed.
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_NEAR(devtest::ToneLevelDb(decoded, 2, channel, 48000, 1000, start + 4800, 4800), devtest::kToneDb, 0.2)
            << "channel " << channel;
}
