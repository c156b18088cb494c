#include "processing_test_support.h"

#include "../message_recorder.h"

#include "audio/dsp/bass_dsp_plugin_list.h"
#include "classes/config/config_values.h"
#include "processing/encoder/file_encoder.h"
#include "processing/external/lv2_plugin.h"
#include "processing/external/stereo_tool_plugin.h"
#include "processing/external/winamp_dsp_plugin.h"
#include "processing/external/winamp_dsp_registry.h"
#include "processing/registry/processing_classes.h"
#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/threads/message_bus.h"

#include <gtest/gtest.h>

#include <QtCore/QFileInfo>
#include <QtCore/QLocale>

#include <dlfcn.h>

using namespace Qt::Literals::StringLiterals;
using namespace processingtest;
using sendalon::audio::testing::Render;

namespace {

// LV2 plug-ins are named by URI rather than by path, and this URI goes in where other plug-ins
// take a file name.
const QString kAmp = u"http://plugin.org.uk/swh-plugins/amp"_s;

// Gives interleaved stereo, so 9600 frames make 19200 values. The channel number shifts the phase,
// which makes left and right differ and a swapped channel show. The peak of 0.2 stays below full
// scale even at +6 dB, where it reaches about 0.4.
std::vector<float> Wave(std::int64_t iFrames)
{
    return Generate(iFrames, 2, [](std::int64_t f, int c) { return 0.2f * float(std::sin(0.01 * double(f) + c)); });
}

// ---------------------------------------------------------------------------------------------
// LV2

TEST(ProcessingLV2, AnInstalledAmplifierChangesTheLevelByItsParameter)
{
    if (!QFileInfo::exists(u"/usr/lib/lv2/amp-swh.lv2"_s))
        GTEST_SKIP() << "swh-lv2 is not installed (scripts/deps/processing.txt)";
    TProgramInstance instance;
    struct Case {
        double gainDB;
    };
    // The three gains cover louder, quieter and unchanged: the factors are about 1.995, 0.251 and
    // exactly 1.
    for (Case c : {Case {6}, Case {-12}, Case {0}}) {
        const std::vector<float> input = Wave(9600);
        TAudioChannel channel = SignalChannel(instance.engine(), input, 2);
        Ref<TBassVSTPlugin> plugin = Create<TBassVSTPlugin>(instance.get());
        plugin->SetFilename(kAmp);
        // Set before Attach, so the value has to be kept until the plug-in processes its first
        // block.
        plugin->SetParam(0, float(c.gainDB));
        plugin->SetActive(true);
        plugin->Attach(channel, 0);
        ASSERT_TRUE(plugin->IsLoaded()) << "gain " << c.gainDB;
        EXPECT_EQ(plugin->GetParamNames(), QStringList {u"gain"_s});
        EXPECT_EQ(plugin->GetCaption(), u"Simple amplifier"_s);
        const std::vector<float> out = Render(*channel, 9600);
        ASSERT_EQ(out.size(), input.size());
        const float factor = std::pow(10.0f, float(c.gainDB) * 0.05f);
        // Mismatches are counted and reported once per gain; a wrong factor would otherwise print
        // a failure for almost every one of the 19200 samples.
        int wrong = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
            wrong += std::fabs(out[i] - input[i] * factor) > 1e-5f;
        EXPECT_EQ(wrong, 0) << "gain " << c.gainDB;
        plugin->Detach();
    }
}

TEST(ProcessingLV2, ParametersAreSavedFromTheRunningPluginAndLoadedBeforeTheNextAttach)
{
    if (!QFileInfo::exists(u"/usr/lib/lv2/amp-swh.lv2"_s))
        GTEST_SKIP() << "swh-lv2 is not installed";
    TProgramInstance instance;
    TAudioChannel channel = SignalChannel(instance.engine(), std::vector<float>(96000, 0.1f), 2);
    Ref<TBassVSTPlugin> plugin = Create<TBassVSTPlugin>(instance.get());
    plugin->SetFilename(kAmp);
    plugin->SetActive(true);
    plugin->Attach(channel, 0);
    // Changed after Attach, so the configuration read next must hold the running plug-in's value
    // and not one from before the load.
    plugin->SetParam(0, -6.0f);
    Ref<IConfigValues> config = plugin->GetConfig();
    EXPECT_EQ(config->ReadString(u"Filename"_s, {}), kAmp);
    // Parameters are stored as text in the default locale's number format, so the expected text is
    // built with the same locale. Nine significant digits are enough to bring any float back
    // exactly.
    EXPECT_EQ(config->ReadString(u"Param0"_s, {}), QLocale().toString(-6.0, 'g', 9));
    // The amplifier has a single parameter, so no entry may be written beyond Param0.
    EXPECT_EQ(config->IndexOfName(u"Param1"_s), -1);

    // Loaded into the running plug-in: the loaded value wins over the running one.
    Ref<IConfigValues> other(new TConfigStringList());
    other->WriteString(u"Filename"_s, kAmp);
    other->WriteString(u"Param0"_s, QLocale().toString(20.0));
    plugin->SetConfig(other.get());
    EXPECT_EQ(plugin->GetParams(), std::vector<float> {20.0f});
    const std::vector<float> out = Render(*channel, 4800);
    // 20 dB is a factor of 10, so 0.1 becomes 1.0. Had the earlier -6 dB stayed in force, the
    // sample would be about 0.05.
    EXPECT_NEAR(out[4000], 0.1f * std::pow(10.0f, 1.0f), 1e-5f);

    // Not installed, or a file name of another system: a clear error at attach.
    for (const QString& name : {u"http://example.org/not-installed"_s, u"C:\\vst\\reverb.dll"_s}) {
        Ref<TBassVSTPlugin> missing = Create<TBassVSTPlugin>(instance.get());
        missing->SetFilename(name);
        missing->SetActive(true);
        // Attach has to throw here, and the message has to carry the name so that a user can tell
        // which entry of a chain failed. Returning normally reaches ADD_FAILURE.
        try {
            missing->Attach(channel, -3);
            ADD_FAILURE() << qPrintable(name);
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(name)) << qPrintable(e.Message());
        }
        EXPECT_FALSE(missing->IsLoaded());
    }
    plugin->Detach();
}

TEST(ProcessingLV2, TheEditorsScreenElementHearsOfTheLoadedPluginAndFindsItLater)
{
    if (!QFileInfo::exists(u"/usr/lib/lv2/amp-swh.lv2"_s))
        GTEST_SKIP() << "swh-lv2 is not installed";
    TProgramInstance instance;
    IMessageDispatcher* dispatcher = instance->GetMessageDispatcher();
    testsupport::TMessageRecorder screen(instance.get(), u"TestVSTScreen"_s);
    // Subscribed before the first Attach, because the load is announced during the attach and a
    // later subscriber would miss the first of the counted messages.
    dispatcher->SubscribeToMessage(screen.Handle(), MSG_VSTPLUGIN_LOADED);
    TAudioChannel channel = SignalChannel(instance.engine(), std::vector<float>(48000, 0.1f), 2);
    // Builds a plug-in from stored settings, as a saved chain would, and leaves it active but
    // unattached. An empty remote ID stands for a plug-in that no screen element shows.
    auto make = [&](const QString& iRemoteID) {
        Ref<IConfigValues> stored(new TConfigStringList());
        stored->WriteString(u"Filename"_s, kAmp);
        stored->WriteString(u"ScreenObjectRemoteID"_s, iRemoteID);
        Ref<TBassVSTPlugin> plugin = Create<TBassVSTPlugin>(instance.get());
        plugin->SetConfig(stored.get());
        plugin->SetActive(true);
        return plugin;
    };
    Ref<TBassVSTPlugin> shown = make(u"VST1"_s);
    Ref<TBassVSTPlugin> hidden = make(QString());
    Ref<TBassVSTPlugin> marker = make(u"VST3"_s);
    auto query = [&](const QString& iRemoteID) {
        dispatcher->BroadcastMessage(TMessageRec(0, MSG_VSTPLUGIN_QUERY, TVariantArray {iRemoteID}));
    };
    // The load is announced only by the plug-in that an element shows.
    hidden->Attach(channel, 0);
    shown->Attach(channel, 1);
    ASSERT_TRUE(screen.WaitFor(MSG_VSTPLUGIN_LOADED, 1));
    // Another element's query and an empty one get no answer; the element's own query is
    // answered with the same message. (Answers come from the plug-ins' shared queue thread:
    // a wrong one would come before the second answer to the element's query.)
    query(u"VST2"_s);
    query(QString());
    query(u"VST1"_s);
    query(u"VST1"_s);
    // Three messages are due: one announcement from the attach of the shown plug-in and one answer
    // for each of the two VST1 queries.
    ASSERT_TRUE(screen.WaitFor(MSG_VSTPLUGIN_LOADED, 3));
    std::vector<TMessageRec> loaded = screen.Of(MSG_VSTPLUGIN_LOADED);
    ASSERT_EQ(loaded.size(), 3u);
    for (const TMessageRec& message : loaded) {
        ASSERT_EQ(message.Data.size(), 2);
        EXPECT_EQ(message.Data[0].toString(), u"VST1"_s);
        EXPECT_EQ(message.Data[1].value<TObjectID>(), shown->GetObjectID());
        // The message also carries the object itself. The cast picks the interface part of the
        // plug-in, so that both sides of the comparison are pointers of the same type.
        EXPECT_EQ(QueryRef<IBassVSTPlugin>(message.ExtData).get(), static_cast<IBassVSTPlugin*>(shown.get()));
    }
    // Detached, it no longer answers.
    shown->Detach();
    query(u"VST1"_s);
    // The marker serves as a fence. Its attach and its query add messages four and five, and an
    // answer to the VST1 query sent before them would have taken one of these places. Waiting for
    // a fixed time could not prove that no answer comes.
    marker->Attach(channel, 2);
    query(u"VST3"_s);
    ASSERT_TRUE(screen.WaitFor(MSG_VSTPLUGIN_LOADED, 5));
    loaded = screen.Of(MSG_VSTPLUGIN_LOADED);
    ASSERT_EQ(loaded.size(), 5u);
    EXPECT_EQ(loaded[3].Data[0].toString(), u"VST3"_s);
    EXPECT_EQ(loaded[4].Data[0].toString(), u"VST3"_s);
    hidden->Detach();
    marker->Detach();
}

// ---------------------------------------------------------------------------------------------
// The Windows-only family

TEST(ProcessingWinampDSP, KeepsItsSettingPassesTheAudioAndSaysWhyOnce)
{
    TProgramInstance instance;
    Ref<IConfigValues> stored(new TConfigStringList());
    stored->WriteString(u"Filename"_s, u"C:\\dsp\\dsp_x.dll"_s);
    stored->WriteString(u"Channels"_s, u"1,2"_s);
    Ref<TBassWADSPPlugin> plugin = Create<TBassWADSPPlugin>(instance.get());
    plugin->SetConfig(stored.get());
    // The caption shows only what follows the last backslash of the Windows path.
    EXPECT_EQ(plugin->GetCaption(), u"Winamp DSP Plugin (dsp_x.dll)"_s);
    Ref<IConfigValues> saved = plugin->GetConfig();
    EXPECT_EQ(saved->ReadString(u"Filename"_s, {}), u"C:\\dsp\\dsp_x.dll"_s);
    EXPECT_EQ(saved->ReadString(u"Channels"_s, {}), u"1,2"_s);

    // Warnings logged before this point are subtracted later, so that only those of this plug-in
    // count.
    const int before = int(LogTexts(instance.get(), lcWarning).size());
    const std::vector<float> input = Wave(4800);
    TAudioChannel channel = SignalChannel(instance.engine(), input, 2);
    plugin->SetActive(true);
    plugin->Attach(channel, 0);
    EXPECT_TRUE(plugin->IsTurnedOn());
    // Rendering 2400 frames gives 4800 values, the first half of the input, and they must match
    // bit for bit.
    EXPECT_EQ(Render(*channel, 2400), std::vector<float>(input.begin(), input.begin() + 4800));
    // Turning the plug-in off and on starts it again, yet the count below allows one warning in
    // all.
    plugin->SetEnabled(false);
    plugin->SetEnabled(true);
    const QStringList warnings = LogTexts(instance.get(), lcWarning);
    ASSERT_EQ(int(warnings.size()) - before, 1);
    EXPECT_TRUE(warnings.last().contains(u"cannot run on this system"_s)) << qPrintable(warnings.last());
    plugin->Detach();
}

TEST(ProcessingWinampDSP, OneLibraryRunsInOnePluginAtATimeAndTheHostLivesWhileOneRuns)
{
    TProgramInstance instance;
    // The count is shared by the whole process, so this also requires that tests run earlier gave
    // back each library they took.
    ASSERT_EQ(WADSPLoadedCount(), 0);
    // Host starts only add up over the process, so the later checks compare with this value
    // instead of with fixed numbers.
    const int starts = WADSPHostStarts();
    auto make = [&](const QString& iFile) {
        Ref<TBassWADSPPlugin> plugin = Create<TBassWADSPPlugin>(instance.get());
        plugin->SetFilename(iFile);
        plugin->SetActive(true);
        return plugin;
    };
    TAudioChannel first = SignalChannel(instance.engine(), Wave(4800), 2);
    TAudioChannel second = SignalChannel(instance.engine(), Wave(4800), 2);
    Ref<TBassWADSPPlugin> a = make(u"C:\\DSP\\dsp_x.dll"_s);
    // Differs from the first path in letter case only. File names on Windows ignore case, so both
    // name one library.
    Ref<TBassWADSPPlugin> b = make(u"c:\\dsp\\DSP_X.DLL"_s);
    Ref<TBassWADSPPlugin> other = make(u"C:\\DSP\\dsp_y.dll"_s);
    a->Attach(first, 0);
    EXPECT_NE(a->GetHandle(), 0u);
    EXPECT_TRUE(WADSPHostActive());
    EXPECT_EQ(WADSPHostStarts(), starts + 1);
    try {
        b->Attach(second, 0);
        ADD_FAILURE() << "the same library in another letter case was taken twice";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Plugin is already in use."_s);
    }
    // A refused attach must leave nothing half taken: the plug-in is off and its handle is 0, the
    // value for no library.
    EXPECT_FALSE(b->IsTurnedOn());
    EXPECT_EQ(b->GetHandle(), 0u);
    // Another library runs beside it; the host is not set up twice.
    other->Attach(second, 1);
    EXPECT_NE(other->GetHandle(), a->GetHandle());
    EXPECT_EQ(WADSPLoadedCount(), 2);
    EXPECT_EQ(WADSPHostStarts(), starts + 1);

    // Naming another library restarts the running plug-in with it: the old one is free again.
    a->SetFilename(u"C:\\DSP\\dsp_w.dll"_s);
    EXPECT_TRUE(a->IsTurnedOn());
    // Still two: dsp_w has taken the place of dsp_x, and dsp_y runs on. A count of three would
    // mean that the old library was kept.
    EXPECT_EQ(WADSPLoadedCount(), 2);
    Ref<TBassWADSPPlugin> again = make(u"C:\\DSP\\DSP_X.dll"_s);
    again->Attach(first, 3);
    EXPECT_TRUE(again->IsTurnedOn());
    // Must come before the next SetFilename, since dsp_x would otherwise still be in use when the
    // first plug-in asks for it again.
    again->Detach();
    a->SetFilename(u"C:\\DSP\\dsp_x.dll"_s);

    // Given back: the host goes with the last library and comes again with the next.
    a->Detach();
    other->Detach();
    EXPECT_EQ(a->GetHandle(), 0u);
    EXPECT_EQ(WADSPLoadedCount(), 0);
    EXPECT_FALSE(WADSPHostActive());
    // This plug-in was refused earlier and now attaches without being made anew, so the refusal
    // left no lasting mark on it. It is the second start of the host since the test began.
    b->Attach(second, 0);
    EXPECT_TRUE(b->IsTurnedOn());
    EXPECT_TRUE(WADSPHostActive());
    EXPECT_EQ(WADSPHostStarts(), starts + 2);
    EXPECT_EQ(Render(*second, 100).size(), 200u);
    // A plug-in destroyed while running gives its library back.
    b = nullptr;
    EXPECT_EQ(WADSPLoadedCount(), 0);

    // A handle that is not taken (never handed out, or given back already).
    for (std::uint32_t handle : {0u, 0xFFFFFFF0u}) {
        try {
            ReleaseWADSPPlugin(handle);
            ADD_FAILURE() << handle;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"ReleaseWADSPPlugin: Invalid handle"_s);
        }
    }
    // Taken directly, without a plug-in, to show that a handle is good for one release: the second
    // one throws although the number was once valid.
    const std::uint32_t taken = AcquireWADSPPlugin(u"/tmp/dsp_z.dll"_s);
    ReleaseWADSPPlugin(taken);
    EXPECT_THROW(ReleaseWADSPPlugin(taken), Exception);
}

// ---------------------------------------------------------------------------------------------
// The broadcast processor

class ProcessingStereoTool : public ::testing::Test {
protected:
    // Returns a function of the fake library, or null with a recorded failure if the library
    // cannot be opened. Opening a library that is already loaded yields the same copy, so a test
    // reads the very counters that the plug-in changes. The reference is not given back, which
    // keeps that state alive from one test to the next. F must match the real signature of the
    // function, since nothing checks the cast.
    template <class F>
    F Fake(const char* iName)
    {
        void* module = ::dlopen(SENDALON_FAKE_BROADCAST_PROCESSOR, RTLD_NOW | RTLD_LOCAL);
        EXPECT_TRUE(module);
        return module ? reinterpret_cast<F>(::dlsym(module, iName)) : nullptr;
    }

    // iLibrary: where the station's configuration says the library is.
    explicit ProcessingStereoTool(const QByteArray& iLibrary = SENDALON_FAKE_BROADCAST_PROCESSOR)
        : instance(QByteArray("[StereoTool]\nLibraryPath=") + iLibrary + "\n")
    { }

    // Receives its configuration text while it is constructed, so the library path is in place
    // before a test creates its first plug-in.
    TProgramInstance instance;
};

// A station whose configuration names a library that is not there.
class ProcessingStereoToolMissing : public ProcessingStereoTool {
protected:
    ProcessingStereoToolMissing() : ProcessingStereoTool("/nonexistent/libStereoTool_64.so") { }
};

TEST_F(ProcessingStereoToolMissing, WithoutTheLibraryTheAudioPassesAndTheLogSaysWhy)
{
    TProgramInstance& bare = instance;
    // Counted before the plug-in is created, because the library is already looked for by the time
    // Create returns; a warning from either Create or Attach falls within the count.
    const int before = int(LogTexts(bare.get(), lcWarning).size());
    Ref<TStereoToolDSPPlugin> plugin = Create<TStereoToolDSPPlugin>(bare.get());
    EXPECT_FALSE(plugin->IsLibraryLoaded());
    EXPECT_EQ(plugin->GetHandle(), nullptr);
    EXPECT_EQ(plugin->GetGUI(), nullptr);
    const std::vector<float> input = Wave(4800);
    TAudioChannel channel = SignalChannel(bare.engine(), input, 2);
    plugin->SetActive(true);
    plugin->Attach(channel, 0);
    // The block must come through unchanged, so a missing library costs the effect but not the
    // sound.
    EXPECT_EQ(Render(*channel, 4800), input);
    const QStringList warnings = LogTexts(bare.get(), lcWarning);
    ASSERT_EQ(int(warnings.size()) - before, 1);
    EXPECT_TRUE(warnings.last().contains(u"Stereo Tool is not installed"_s)) << qPrintable(warnings.last());
    EXPECT_TRUE(warnings.last().contains(u"/nonexistent/libStereoTool_64.so"_s));
    plugin->Detach();
}

TEST_F(ProcessingStereoTool, TheLibraryProcessesTheAudioAndTheBuiltInPresetLoadsOnce)
{
    Ref<TStereoToolDSPPlugin> plugin = Create<TStereoToolDSPPlugin>(instance.get());
    ASSERT_TRUE(plugin->IsLibraryLoaded()) << qPrintable(plugin->GetLibraryPath());
    Ref<IConfigValues> config(new TConfigStringList());
    config->WriteOnOff(u"LoadPreset"_s, true);
    config->WriteInteger(u"BuiltInPreset"_s, 7);
    plugin->SetConfig(config.get());
    // Read after SetConfig and before Attach. The single load expected below therefore has to come
    // from starting the plug-in, not from storing its settings.
    const int loadsBefore = Fake<int (*)()>("fake_PresetLoads")();
    const std::vector<float> input = Wave(4800);
    TAudioChannel channel = SignalChannel(instance.engine(), input, 2);
    plugin->SetActive(true);
    plugin->Attach(channel, 0);
    const std::vector<float> out = Render(*channel, 2400);
    // The fake library halves each sample. Halving is exact in binary floating point here, so the
    // comparison needs no tolerance.
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], input[i] * 0.5f) << i;
    EXPECT_EQ(Fake<int (*)()>("fake_BuiltInPreset")(), 7);
    // A restart must not load the preset again, which would count a second load.
    plugin->SetEnabled(false);
    plugin->SetEnabled(true);
    EXPECT_EQ(Fake<int (*)()>("fake_PresetLoads")(), loadsBefore + 1);
    EXPECT_NE(plugin->GetGUI(), nullptr);
    plugin->Detach();
}

TEST_F(ProcessingStereoTool, TheFMOutputReplacesTheAudioAfterItsPrefill)
{
    Ref<TStereoToolDSPPlugin> plugin = Create<TStereoToolDSPPlugin>(instance.get());
    ASSERT_TRUE(plugin->IsLibraryLoaded());
    Ref<IConfigValues> config(new TConfigStringList());
    config->WriteOnOff(u"ProcessFM"_s, true);
    config->WriteInteger(u"ProcessFMBufferSize"_s, 8192);
    plugin->SetConfig(config.get());
    TAudioChannel channel = SignalChannel(instance.engine(), std::vector<float>(9600 * 2, 0.7f), 2);
    plugin->SetActive(true);
    plugin->Attach(channel, 0);
    // The library gives one value per frame; the block holds two per frame.
    const std::vector<float> out = Render(*channel, 9600, 480);
    // The configured 8192 counts bytes, and a float takes four, so the queue starts with 2048 zero
    // samples. In the interleaved output they fill the first 1024 frames.
    const std::size_t prefill = 8192 / 4;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Each block ends with what the queue held; the queue starts with the prefill.
        if (i < prefill) {
            ASSERT_EQ(out[i], 0.0f) << i;
        }
    }
    // The fake's FM output has the constant value 0.25. An untouched block would end in 0.7 and
    // the normal halved output in 0.35, so this value can only have come through the queue.
    EXPECT_EQ(out.back(), 0.25f);
    // A call that reports no valid output leaves the block as it was.
    Fake<void (*)(int)>("fake_SetFMStatus")(0);
    TAudioChannel other = SignalChannel(instance.engine(), std::vector<float>(960 * 2, 0.7f), 2);
    // Attached to another channel without a Detach in between, so the plug-in has to move over by
    // itself.
    plugin->Attach(other, 0);
    EXPECT_EQ(Render(*other, 960), std::vector<float>(960 * 2, 0.7f));
    // The status lives in the library and not in the plug-in, so it is set back for the tests that
    // follow.
    Fake<void (*)(int)>("fake_SetFMStatus")(1);
    plugin->Detach();
}

// ---------------------------------------------------------------------------------------------
// Registration

TEST(ProcessingRegistry, StoredChainsFindEveryPluginByItsClassID)
{
    // The classes are the ones the program's start-up provides.
    TProgramInstance instance;
    IFactory* factory = FactoryOf(instance.get());
    struct Case {
        QUuid chain;
        const char* id;
        const char* className;  // null: none
    };
    // The same ID may exist for one kind of chain and not for the other: DynamicAmplification
    // belongs to streams only and NormalizeLoudness to files only. VST and LV2 lead to one class,
    // which keeps chains stored under either name loadable.
    const Case cases[] = {
        {IID_IStreamDSPPlugin, "Compressor", "TCompressorDSPPlugin"},
        {IID_IStreamDSPPlugin, "DynamicAmplification", "TDynamicAmplificationDSPPlugin"},
        {IID_IFileDSPPlugin, "DynamicAmplification", nullptr},
        {IID_IFileDSPPlugin, "Normalize", "TNormalizePeakDSPPlugin"},
        {IID_IFileDSPPlugin, "NormalizeLoudness", "TNormalizeLoudnessDSPPlugin"},
        {IID_IStreamDSPPlugin, "NormalizeLoudness", nullptr},
        {IID_IStreamDSPPlugin, "SilenceDetector", "TSilenceDetectorDSPPlugin"},
        {IID_IStreamDSPPlugin, "VST", "TBassVSTPlugin"},
        {IID_IFileDSPPlugin, "LV2", "TBassVSTPlugin"},
        {IID_IStreamDSPPlugin, "WinampDSP", "TBassWADSPPlugin"},
        {IID_IStreamDSPPlugin, "StereoTool", "TStereoToolDSPPlugin"},
        {IID_IStreamDSPPlugin, "CustomDownmix", "TCustomDownmixDSPPlugin"},
    };
    for (const Case& c : cases) {
        // As a stored chain finds the class of a section's "Type": other IDs answer too.
        Ref<IInterface> object;
        // An unknown ID may end in an exception or in an empty reference; both leave the object
        // null and count as not found.
        try {
            object = FindFactoryClassByID(instance.get(), factory->GetClasses(c.chain), QString::fromLatin1(c.id));
        } catch (const Exception&) {
        }
        auto* model = dynamic_cast<TInstanceObject*>(object.get());
        if (!c.className) {
            EXPECT_FALSE(model) << c.id;
            // Skips the checks below, which would use the null model.
            continue;
        }
        ASSERT_TRUE(model) << c.id;
        EXPECT_EQ(model->ClassName(), QString::fromLatin1(c.className)) << c.id;
    }
    // Index 0 succeeds only if at least one class is registered for the interface.
    EXPECT_TRUE(factory->TryCreateObject(IID_IFileEncoder, 0));
    EXPECT_TRUE(factory->TryCreateObject(IID_IFileEncoderSettings, 0));
}

}  // namespace
