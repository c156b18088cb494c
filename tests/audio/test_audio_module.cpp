// The audio module on a started instance: the "General" values it applies or refuses, the
// options and values of part "bass", the creation flags of file streams, the file extensions
// and the devices without a sound card in both device lists.
#include "test_audio_module_bed.h"

#include "app/instance/instance.h"

#include "audio/input/audio_device_list.h"
#include "audio/output/bass_mixer.h"
#include "platform/audio/devices/silent_device.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/mixer.h"
#include "playlist/cue/cueable_playlist_item.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using BassTypes::TBassOptions;
using moduletest::TModuleBed;

namespace {

// A bare playlist item that adds nothing but a class ID and the inherited constructors. The
// create-flags test needs real items so that it can put pioVBR on one and leave the other plain.
class TModuleTestItem final : public TCueablePlaylistItem {
    SENDALON_CLASS(TModuleTestItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("ModuleTestItem"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    // Protected, so that outside code cannot delete an item directly; it ends when its last Ref
    // lets go.
    ~TModuleTestItem() override = default;
};

using moduletest::TBassValue;

// "Key=Value" lines of section General.
std::vector<TBassValue> General(const QStringList& iLines)
{
    std::vector<TBassValue> values;
    // The line is split at its first '=' only, so a value may itself hold one. "UpdatePeriod=20"
    // gives key UpdatePeriod and value 20; "DeviceBuffer=" gives an empty value, not a missing
    // line.
    for (const QString& line : iLines)
        values.push_back({u"General"_s, line.section(u'=', 0, 0), line.section(u'=', 1)});
    return values;
}

}  // namespace

// One configuration and what the module must report for it. Period and Buffer always have a
// number, the default when nothing valid is set, while an empty optional means that the module
// holds no value for that key. RefusedKeys lists the keys that must each cause one warning.
struct TGeneralCase {
    const char* Name;
    QStringList Lines;
    int Period;
    int Buffer;
    std::optional<int> Threads;
    std::optional<int> NetworkBuffer;
    QStringList RefusedKeys;
};

// A value that is not a non-negative integer is logged and ignored; initialisation always
// completes (the no-audio devices are there).
TEST(AudioModule, GeneralValuesAreAppliedOrLoggedAndIgnored)
{
    // An empty value counts as not set: "DeviceBuffer=" leaves 0 and expects no warning, unlike
    // "-5", which leaves 0 with one. In the last row 12 and 80 must still arrive although -1 and
    // 1.5 are refused beside them, so a refused value does not stop the others from being read.
    const TGeneralCase cases[] = {
        {"nothing set", {}, DEFAULT_DEVICE_PERIOD_MS, 0, std::nullopt, std::nullopt, {}},
        {"period 20", {u"UpdatePeriod=20"_s}, 20, 0, std::nullopt, std::nullopt, {}},
        {"period abc",
         {u"UpdatePeriod=abc"_s},
         DEFAULT_DEVICE_PERIOD_MS,
         0,
         std::nullopt,
         std::nullopt,
         {u"UpdatePeriod"_s}},
        {"buffer -5",
         {u"DeviceBuffer=-5"_s},
         DEFAULT_DEVICE_PERIOD_MS,
         0,
         std::nullopt,
         std::nullopt,
         {u"DeviceBuffer"_s}},
        {"empty value", {u"DeviceBuffer="_s}, DEFAULT_DEVICE_PERIOD_MS, 0, std::nullopt, std::nullopt, {}},
        {"all good",
         {u"NetworkBuffer=5000"_s, u"UpdatePeriod=5"_s, u"UpdateThreads=3"_s, u"DeviceBuffer=200"_s},
         5,
         200,
         3,
         5000,
         {}},
        {"bad ones among good ones",
         {u"NetworkBuffer=-1"_s, u"UpdatePeriod=12"_s, u"UpdateThreads=1.5"_s, u"DeviceBuffer=80"_s},
         12,
         80,
         std::nullopt,
         std::nullopt,
         {u"NetworkBuffer"_s, u"UpdateThreads"_s}},
    };
    for (const TGeneralCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own bed, so warnings logged for one case cannot be counted in the
        // next.
        TModuleBed bed(General(c.Lines));
        TBassAudioModule* module = bed.module();
        EXPECT_EQ(module->GetDevicePeriodMs(), c.Period);
        EXPECT_EQ(module->GetDeviceBufferMs(), c.Buffer);
        EXPECT_EQ(module->GetGeneralValue(TBassGeneralKey::UpdateThreads), c.Threads);
        EXPECT_EQ(module->GetGeneralValue(TBassGeneralKey::NetworkBuffer), c.NetworkBuffer);
        // The thread count has to reach the engine, not just the module. Without a value the
        // engine must keep its own default, which is taken from a fresh EngineOptions so that the
        // test need not repeat the number.
        if (c.Threads)
            EXPECT_EQ(module->GetEngine().options().readAheadThreads, *c.Threads);
        else
            EXPECT_EQ(module->GetEngine().options().readAheadThreads,
                      sendalon::audio::EngineOptions {}.readAheadThreads);

        // The total is compared first, so a warning for a key that should have been accepted fails
        // too. The loop then looks for "key=" and wants exactly one line for each refused key.
        const QStringList warnings = bed.logTexts(SendalonTypes::lcWarning).filter(u"section General"_s);
        EXPECT_EQ(warnings.size(), c.RefusedKeys.size()) << warnings.join(u" | "_s).toStdString();
        for (const QString& key : c.RefusedKeys)
            EXPECT_EQ(warnings.filter(key + u"="_s).size(), 1) << key.toStdString();
        EXPECT_EQ(bed.playbackIDs(), QStringList {NOAUDIO_DEVICE_ID});
    }
}

TEST(AudioModule, OptionsAndValuesComeFromThePartAndTheSettersChangeOnlyTheModule)
{
    {
        // The defaults are checked in a scope of their own, so this bed is finalised and its
        // folder gone before the configured one is made.
        TModuleBed bed;
        EXPECT_TRUE(bed.module()->GetOptions().IsEmpty());
        EXPECT_EQ(bed.module()->GetDefaultRecordingPrebufferLength(), 0);
        EXPECT_EQ(bed.module()->GetSilenceDetectionThreshold(), -30);
    }
    // StreamPrescan is written as "off" and must be absent from the set, which shows that the
    // value of an option is read and not just the presence of its key.
    TModuleBed bed({{u"Options"_s, u"Pitching"_s, u"on"_s},
                    {u"Options"_s, u"AsyncFileReading"_s, u"on"_s},
                    {u"Options"_s, u"StreamPrescan"_s, u"off"_s},
                    {u"General"_s, u"DefaultRecordingPrebufferLength"_s, u"750"_s},
                    {u"General"_s, u"SilenceDetectionThreshold"_s, u"-42"_s}});
    TBassAudioModule* module = bed.module();
    EXPECT_EQ(module->GetOptions(), (TBassOptions {BassTypes::boPitching, BassTypes::boAsyncFileReading}));
    EXPECT_EQ(module->GetDefaultRecordingPrebufferLength(), 750);
    EXPECT_EQ(module->GetSilenceDetectionThreshold(), -42);

    module->SetOptions({BassTypes::boCacheRemoteFiles});
    module->SetDefaultRecordingPrebufferLength(100);
    module->SetSilenceDetectionThreshold(-20);
    EXPECT_EQ(module->GetOptions(), TBassOptions {BassTypes::boCacheRemoteFiles});
    EXPECT_EQ(module->GetDefaultRecordingPrebufferLength(), 100);
    EXPECT_EQ(module->GetSilenceDetectionThreshold(), -20);
    // The setters must not write back: the module now says -20 while the configuration still says
    // -42. The fallbacks passed here, false and 0, differ from the expected values, so a lost key
    // would fail as well.
    IConfiguration* config = bed.instance()->GetConfig();
    EXPECT_TRUE(config->ReadOnOff(u"bass"_s, u"Options"_s, u"Pitching"_s, false));
    EXPECT_EQ(config->ReadInteger(u"bass"_s, u"General"_s, u"SilenceDetectionThreshold"_s, 0), -42);

    // Through the interface the model classes use.
    Ref<IBassAudioModule> found = GetBassAudioModule(bed.instance());
    EXPECT_EQ(found->GetSilenceDetectionThreshold(), -20);
    // Comparing addresses shows that the interface leads to the same engine, not to an equal one.
    EXPECT_EQ(&found->GetEngine(), &module->GetEngine());
}

TEST(AudioModule, CreateFlagsFollowTheOptionsAndTheItem)
{
    struct TCase {
        const char* Name;
        TBassOptions Options;
        int Item;  // 0 none, 1 an item, 2 an item with pioVBR
        std::uint32_t Flags;
    };
    // Flags are compared for equality, so a stray bit fails a row. The "async only" row passes a
    // plain item to show that an item without pioVBR adds nothing. In the last row the option and
    // the item both ask for prescan, and the result is still the single prescan flag.
    const TCase cases[] = {
        {"nothing", {}, 0, 0},
        {"prescan and async",
         {BassTypes::boStreamPrescan, BassTypes::boAsyncFileReading},
         0,
         STREAM_CREATE_PRESCAN | STREAM_CREATE_ASYNCFILE},
        {"async only", {BassTypes::boAsyncFileReading}, 1, STREAM_CREATE_ASYNCFILE},
        {"other options", {BassTypes::boPitching, BassTypes::boCacheRemoteFiles}, 1, 0},
        {"a VBR item", {}, 2, STREAM_CREATE_PRESCAN},
        {"a VBR item and prescan", {BassTypes::boStreamPrescan}, 2, STREAM_CREATE_PRESCAN},
    };
    TModuleBed bed;
    Ref<TModuleTestItem> plain = Create<TModuleTestItem>(bed.instance());
    Ref<TModuleTestItem> vbr = Create<TModuleTestItem>(bed.instance());
    vbr->SetOptions({SendalonTypes::pioVBR});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // SetOptions replaces the whole set, so the rows can share one bed without inheriting
        // options from the row before.
        bed.module()->SetOptions(c.Options);
        IPlaylistItem* item = c.Item == 0 ? nullptr : c.Item == 1 ? plain.get() : vbr.get();
        EXPECT_EQ(bed.module()->GetCreateFlags(item), c.Flags);
    }
}

TEST(AudioModule, RegistersTheAudioFileExtensions)
{
    // The third argument leaves the module created but not initialised. That "opus" is missing now
    // and present after Initialize shows that the registration happens there.
    TModuleBed bed({}, false, false);
    EXPECT_FALSE(bed.audioFileExtensions().contains(u"opus"_s, Qt::CaseInsensitive));
    bed.module()->Initialize();
    const QStringList extensions = bed.audioFileExtensions();
    for (const char* extension : {"mp3", "mp2", "mus", "00", "03", "mpa", "ogg", "wav", "aif", "aiff", "m4a", "m4b",
                                  "aac", "3gp", "wma", "flac", "opus"})
        EXPECT_TRUE(extensions.contains(QString::fromLatin1(extension), Qt::CaseInsensitive)) << extension;
}

// Both lists hold the no-audio device and nothing else on an instance without the audio part
// (no sound-card family is asked); with it, the families' devices follow the no-audio device.
// Finalize takes them all out again.
TEST(AudioModule, TheNoAudioDevicesAreListedUntilFinalize)
{
    // With the audio part the rest of the lists depends on the machine that runs the test, so only
    // the first entry is fixed. Without it the whole list is known and compared in full.
    for (const bool audioPart : {true, false}) {
        SCOPED_TRACE(audioPart ? "with the audio part" : "without the audio part");
        TModuleBed bed({}, audioPart);
        TBassAudioModule* module = bed.module();
        if (!audioPart) {
            EXPECT_EQ(bed.playbackIDs(), QStringList {NOAUDIO_DEVICE_ID});
            EXPECT_EQ(bed.recordIDs(), QStringList {NOAUDIO_DEVICE_ID});
        } else {
            // value(0) yields an empty string on an empty list, so a missing device fails the
            // comparison instead of stopping the run on an index check.
            EXPECT_EQ(bed.playbackIDs().value(0), NOAUDIO_DEVICE_ID);
            EXPECT_EQ(bed.recordIDs().value(0), NOAUDIO_DEVICE_ID);
        }
        // The three managers exist exactly when the audio part is configured.
        EXPECT_EQ(bool(module->GetWASAPIManager()), audioPart);
        EXPECT_EQ(bool(module->GetNativeAudioManager()), audioPart);
        EXPECT_EQ(bool(module->GetASIOManager()), audioPart);
        EXPECT_TRUE(bed.logTexts(SendalonTypes::lcError).filter(u"Error setting up"_s).isEmpty())
            << bed.logTexts(SendalonTypes::lcError).join(u" | "_s).toStdString();
        Ref<IAudioDevice> output = bed.playbackDevices()->FindByID(NOAUDIO_DEVICE_ID);
        Ref<IAudioDevice> input = bed.recordDevices()->FindByID(NOAUDIO_DEVICE_ID);
        // Fatal, because the lines below dereference both devices.
        ASSERT_TRUE(output && input);
        // The cast brings both sides to the same interface, so the two addresses can be compared.
        EXPECT_EQ(output.get(), static_cast<IAudioDevice*>(module->GetNoPlaybackDevice().get()));
        EXPECT_EQ(output->GetDisplayName(), u"No audio output"_s);
        EXPECT_EQ(input->GetDisplayName(), u"No audio input"_s);
        EXPECT_EQ(output->GetDeviceClass(), NOAUDIO_DEVICE_ID);
        EXPECT_EQ(output->GetSortOrder(), DEVICE_SORTORDER_NOAUDIO);
        EXPECT_EQ(input->GetSortOrder(), DEVICE_SORTORDER_NOAUDIO);
        EXPECT_EQ(bed.playbackDevices()->GetNoAudioDevice().get(), output.get());
        EXPECT_EQ(bed.recordDevices()->GetNoAudioDevice().get(), input.get());
        Ref<IPlaybackDevice> playback = QueryRef<IPlaybackDevice>(output.get());
        EXPECT_EQ(playback->GetChannelCount(), 2);
        EXPECT_EQ(playback->GetRegionCount(), 1);

        // One shared sink: every Open of the provider gives the same one.
        Ref<IAudioSink> mixer = module->GetNoAudioMixer();
        ASSERT_TRUE(mixer);
        EXPECT_EQ(mixer.get(), module->GetNoAudioMixer().get());
        EXPECT_EQ(mixer->GetChannelCount(), 2);
        // The test drops its own references first, so that none of them keeps the sink or a device
        // alive across Finalize.
        mixer.reset();
        output.reset();
        input.reset();
        playback.reset();

        // After Finalize the lists are empty and the getters return null instead of stale objects;
        // code that asks for the sink or a manager later must expect that.
        module->Finalize();
        EXPECT_EQ(bed.playbackIDs(), QStringList {});
        EXPECT_EQ(bed.recordIDs(), QStringList {});
        EXPECT_FALSE(module->GetNoAudioMixer());
        EXPECT_FALSE(module->GetNoPlaybackDevice());
        EXPECT_FALSE(module->GetWASAPIManager());
        EXPECT_FALSE(module->GetNativeAudioManager());
        EXPECT_FALSE(module->GetASIOManager());
    }
}

// As the program starts it: the module class registered in the module order, made and
// initialised by the instance on its defaults (a real-time engine, the no-audio output paced
// by the steady clock on its own thread), so a source in the no-audio output advances in time.
TEST(AudioModule, TheProgramsRegistrationStartsItOnItsDefaults)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Registration is shared by the whole process, so classes left from elsewhere are cleared
    // before these two are registered.
    ClearModuleClasses();
    RegisterModulesInOrder(
        {{u"TCoreModule"_s, &TCoreModule::ClassInfo()}, {u"TBassAudioModule"_s, &TBassAudioModule::ClassInfo()}});
    // Undoes the process-wide registrations even when an ASSERT returns early. It is declared
    // before the instance and so destroyed after it: the instance's reference goes while the
    // registrations still stand.
    struct TCleanup {
        ~TCleanup()
        {
            ClearModuleClasses();
            TInstanceData::SetAudioDeviceListMaker({});
        }
    } cleanup;
    TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList);
    TInstanceSettings settings;
    settings.RootFolder = root.path();
    Ref<TInstanceData> instance(new TInstanceData(settings));
    // Nothing here creates or adds the audio module; Initialize makes it from the registered
    // class. The bed, in contrast, builds it by hand with an offline engine and no event thread.
    instance->Initialize();

    Ref<IBassAudioModule> module = GetBassAudioModule(instance.get());
    EXPECT_EQ(module->GetEngine().mode(), sendalon::audio::EngineMode::Realtime);
    EXPECT_TRUE(module->GetEngine().options().eventThread);
    ASSERT_TRUE(instance->GetPlaybackDevices()->GetNoAudioDevice());
    ASSERT_TRUE(instance->GetRecordDevices()->GetNoAudioDevice());

    Ref<IAudioSink> sink = instance->GetPlaybackDevices()->GetNoAudioPlaybackDevice()->Open();
    const int channels = sink->GetChannelCount();
    // The source takes rate and channel count from the sink. Its callback fills every requested
    // frame and returns the full count, so it does not run dry while the test waits. The channel
    // count is captured by value, which keeps the callback free of references to this stack frame.
    TAudioChannel source
        = module->GetEngine().createCallbackChannel(sendalon::audio::StreamFormat {sink->GetSamplerate(), channels},
                                                    [channels](float* oFrames, std::int64_t iFrames) {
                                                        std::fill(oFrames, oFrames + iFrames * channels, 0.5f);
                                                        return iFrames;
                                                    });
    ASSERT_TRUE(sink->GetHandle()->addChannel(source));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for a tenth of a second of audio, 4800 frames at 48000 Hz for example. The 30 seconds
    // are only an upper limit for a slow machine, since the loop ends as soon as the position is
    // reached.
    while (source->position() < sink->GetSamplerate() / 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(source->position(), sink->GetSamplerate() / 10) << "the no-audio output does not play";
    // The source is taken out of the mixer before the sink and the source are released, and all of
    // this before the instance is finalised.
    sink->GetHandle()->removeChannel(source.get());
    sink.reset();
    source.reset();

    // This extra reference keeps the list readable after Finalize, so that its count can still be
    // checked.
    Ref<IAudioDeviceList> outputs(instance->GetPlaybackDevices());
    instance->Finalize();
    EXPECT_EQ(outputs->GetCount(), 0);
}
