// A device's chain edited live through "Audio Settings\Sound Processing" on a real PulseAudio
// server (scripts/services/pulseaudio.sh): the program's start-up instance lists a null sink as
// a playback device, a 1 kHz tone plays through that device, and the sink's monitor is recorded
// with parec. The LV2 amplifier added through "Add" changes the recorded level while its dialog
// is open, and the page's "In" and "Out" meters show the tone before and after it; Cancel takes
// it out and the level comes back; added with OK it stays and is saved with the device; removed
// again, saving erases the device's chain sections.
#include "../app/startup_instance.h"
#include "../audio/audio_test_pulse.h"
#include "dsp_pages_bed.h"

#include "app/instance/instance.h"
#include "audio/core/audio_intf.h"
#include "classes/config/config_values.h"
#include "gui/config/list_tree.h"
#include "gui/config/page_base.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dsppages/dsp_pages.h"
#include "gui/paint/peakmeter.h"
#include "gui/processing/dsp_parameter_editor.h"
#include "gui/processing/dsp_plugin_dialogs.h"
#include "gui/processing/lv2_plugin_editor.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace dsppagestest;
using namespace startuptest;

namespace {

constexpr int kRate = 48000;
constexpr double kFrequency = 1000.0;
constexpr double kGainDb = -12.0;

class DSPPagesPulseTest : public audiotest::TNullSinkTest {
protected:
    DSPPagesPulseTest() : TNullSinkTest("sendalon_dsppage") { }
    void SetUp() override
    {
        TNullSinkTest::SetUp();
        SetDialogsNonInteractive(false);
    }
    // The tone's level on the monitor: the median of the 100 ms windows of a 1 s recording, taken
    // once a change has had time to reach the sink (a window the server broke reads lower, one
    // still from before the change may read higher).
    double Level(const QString& iSink)
    {
        QTest::qWait(300);
        const std::vector<float> samples = RecordMonitor(iSink, 1.0);
        const std::size_t frames = samples.size() / 2;
        const std::size_t window = kRate / 10;
        std::vector<double> levels;
        for (std::size_t start = 0; start + window <= frames; start += window)
            levels.push_back(sendalon::audio::devtest::ToneLevelDb(samples, 2, 0, kRate, kFrequency, start, window));
        if (levels.empty())
            return -200.0;
        std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2), levels.end());
        return levels[levels.size() / 2];
    }
    // What a meter of the chain page shows on its first channel once it has stayed within 1 dB of
    // iExpected for 400 ms (longer than a falling meter takes to pass through that band); the
    // last reading when it does not within 5 s.
    static double MeterReading(TPeakmeter* iMeter, double iExpected)
    {
        QElapsedTimer clock;
        clock.start();
        qint64 near = -1;  // since when the reading is near iExpected
        double shown = -200.0;
        while (clock.elapsed() < 5000) {
            QTest::qWait(50);
            const std::vector<TPeakmeterChannel>& channels = iMeter->State().ChannelInfo;
            shown = channels.empty() ? -200.0 : channels[0].DrawLevel;
            if (std::fabs(shown - iExpected) > 1.0)
                near = -1;
            else if (near < 0)
                near = clock.elapsed();
            else if (clock.elapsed() - near >= 400)
                break;
        }
        return shown;
    }
};

}  // namespace

TEST_F(DSPPagesPulseTest, TheAmplifierAddedThroughThePageChangesWhatTheSinkPlays)
{
    if (!AmpInstalled())
        GTEST_SKIP() << "swh-lv2 is not installed (scripts/deps/processing.txt)";
    const QString sink = fPrefix + u"chain"_s;
    ASSERT_FALSE(LoadSink(sink).isEmpty());
    const QString deviceID = u"WASAPI:"_s + sink;
    TStartupInstance run;
    TInstanceData* instance = run.instance();

    std::unique_ptr<TBassAudioDeviceDSPPluginsConfigPageForm> page = MakePage(instance);
    ASSERT_TRUE(page);
    ASSERT_TRUE(Pick(page.get(), 0, deviceID)) << "the page offers no device for the null sink";
    Ref<IAudioDevice> device = page->Devices(0)[std::size_t(page->DeviceBox()->currentIndex())];
    Ref<IStreamDSPPluginList> chain = device->GetDSPPlugins();
    ASSERT_EQ(page->ChainPage()->GetList(), dynamic_cast<IBaseList*>(chain.get()));
    ASSERT_EQ(chain->GetCount(), 0);

    // The tone through the device.
    auto* playback = dynamic_cast<IPlaybackDevice*>(device.get());
    ASSERT_NE(playback, nullptr);
    Ref<IAudioSink> audioSink = playback->Open();
    sendalon::audio::Engine& engine = GetBassAudioModule(instance)->GetEngine();
    TAudioChannel tone = engine.createCallbackChannel(
        sendalon::audio::StreamFormat {kRate, 2},
        [render = sendalon::audio::devtest::ToneRender(kFrequency, kRate, 2)](float* oBuffer, std::int64_t iFrames) {
            render(oBuffer, int(iFrames));
            return iFrames;
        });
    ASSERT_TRUE(audioSink->GetHandle()->addChannel(tone));
    const double plain = Level(sink);
    // The meters show the chain once its device runs: the tone before and after the empty chain.
    EXPECT_TRUE(page->ChainPage()->MetersAttached());
    EXPECT_NEAR(MeterReading(page->ChainPage()->MeterIn(), plain), plain, 1.0);
    EXPECT_NEAR(MeterReading(page->ChainPage()->MeterOut(), plain), plain, 1.0);

    struct TCase {
        const char* Name;
        const char* Button;
        int CountAfter;
        double LevelAfter;
    };
    const TCase cases[] = {
        {"cancelled", "btnCancel", 0, plain},
        {"confirmed", "btnOk", 1, plain + kGainDb},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        double whileOpen = 0;
        double inWhileOpen = 0;
        double outWhileOpen = 0;
        TAddAnswers answers;
        answers.Button = c.Button;
        answers.InDialog = [&](TDSPPluginConfigDialog* iDialog) {
            auto* form = dynamic_cast<TLV2PluginConfigForm*>(iDialog->Form());
            if (!form || !form->Editor())
                return;
            // The operator turns the gain down and listens.
            QLineEdit* gain = form->Editor()->NumberEdit(0);
            gain->selectAll();
            QTest::keyClicks(gain, QString::number(kGainDb));
            QTest::keyClick(gain, Qt::Key_Return);
            whileOpen = Level(sink);
            // The page's meters: the tone going into the chain, and lowered coming out.
            inWhileOpen = MeterReading(page->ChainPage()->MeterIn(), plain);
            outWhileOpen = MeterReading(page->ChainPage()->MeterOut(), plain + kGainDb);
        };
        AddLV2(page->ChainPage(), answers);
        ASSERT_TRUE(answers.DialogShown);
        EXPECT_NEAR(whileOpen, plain + kGainDb, 1.0) << "the amplifier was not heard while its dialog was open";
        EXPECT_NEAR(inWhileOpen, plain, 1.0) << "the In meter while the dialog was open";
        EXPECT_NEAR(outWhileOpen, plain + kGainDb, 1.0) << "the Out meter while the dialog was open";
        EXPECT_EQ(chain->GetCount(), c.CountAfter);
        EXPECT_NEAR(Level(sink), c.LevelAfter, 1.0);
    }

    // Saved with the device; removed again, saving erases its sections.
    IConfiguration* config = instance->GetConfig();
    const QString prefix = u"Playback_%1_DSPPlugin"_s.arg(deviceID);
    page->SaveSettings();
    EXPECT_EQ(config->ReadString(u"bass"_s, prefix + u"0"_s, u"Type"_s, {}), u"LV2"_s);
    EXPECT_EQ(config->ReadString(u"bass"_s, prefix + u"0"_s, u"Filename"_s, {}), kAmp);
    chain->Clear();
    EXPECT_NEAR(Level(sink), plain, 1.0);
    page->SaveSettings();
    EXPECT_FALSE(config->SectionExists(u"bass"_s, prefix + u"0"_s));
    EXPECT_EQ(config->ReadMultiSectionValues(u"bass"_s, prefix)->GetCount(), 0);

    audioSink->GetHandle()->removeChannel(tone.get());
    audioSink = nullptr;
    page.reset();
}
