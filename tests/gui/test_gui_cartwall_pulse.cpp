// A cart fired from its button in the cartwall window plays on a real PulseAudio server
// (scripts/services/pulseaudio.sh): the cartwall's on-air routing node is assigned to a null sink,
// the button is clicked offscreen, and the cart's tone is read back from the sink's monitor with
// parec; a second click stops it and the monitor falls silent.
#include "../audio/audio_test_pulse.h"
#include "../audio/audio_test_support.h"
#include "../platform/audio/test_device_support.h"
#include "../playout/playout_test_bed.h"
#include "../playout/pulse_test_bed.h"

#include "app/factory/factory.h"
#include "gui/cartwall/cart_player_button.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/cartwall/cartwall_page_view.h"
#include "gui/dialogs/dialogs.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "playlist/playlist/playlist_intf.h"
#include "playout/cartwall/cartwall_control.h"
#include "playout/cartwall/cartwall_module.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <cstring>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

constexpr double kFrequency = 1000.0;
constexpr int kAttempts = 4;

class CartwallPulseTest : public audiotest::TNullSinkTest {
protected:
    CartwallPulseTest() : TNullSinkTest("sendalon_cartwall") { }
    void SetUp() override
    {
        TNullSinkTest::SetUp();
        SetDialogsNonInteractive(true);
    }
};

double Peak(const std::vector<float>& iSamples)
{
    double peak = 0;
    for (float sample : iSamples)
        peak = std::max(peak, double(std::fabs(sample)));
    return peak;
}

}  // namespace

TEST_F(CartwallPulseTest, ACartFiredFromItsButtonPlaysOnTheNullSink)
{
    const QString air = fPrefix + u"air"_s;
    const QString pfl = fPrefix + u"pfl"_s;
    ASSERT_FALSE(LoadSink(air).isEmpty());
    ASSERT_FALSE(LoadSink(pfl).isEmpty());

    TPulseBed bed("[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n");
    TInstanceData* instance = bed.Instance->get();
    RegisterCartClasses(FactoryOf(instance));
    IPlaybackAudioRouting* routing = instance->GetPlaybackRouting();
    ASSERT_TRUE(routing);
    DeclareCartwallRoutingNodes(routing, 8, true);
    routing->SetSingleAssignment(u"Cartwall_OnAir"_s, u"WASAPI:"_s + air);
    routing->SetSingleAssignment(u"Cartwall_PFL"_s, u"WASAPI:"_s + pfl);
    routing->SetSingleAssignment(u"Cartwall_VT"_s, u"WASAPI:"_s + pfl);
    Ref<TCartwallControl> control = Create<TCartwallControl>(instance);
    control->SetOnAirMode(oamOnAir);

    Ref<TMemoryItem> tone = Create<TMemoryItem>(instance);
    tone->Bytes = ToneWav(30.0, kFrequency, sendalon::audio::devtest::kToneAmplitude);
    tone->SetTitle(u"Tone"_s);
    Ref<IPlaylist> items = FactoryOf(instance)->CreatePlaylist();
    items->Add(tone.get());
    Ref<ICartwallPageControl> page = control->GetActivePage();
    ASSERT_TRUE(page->AddPlaylistItems(items.get(), QPoint(0, 0), false));
    Ref<ICartPlayerControl> player = page->GetPlayerControl(0);
    ASSERT_TRUE(player);
    ASSERT_TRUE(WaitUntil([&] { return player->GetState() != psLoading; }, std::chrono::seconds(60)));
    ASSERT_EQ(player->GetState(), psStopped) << player->GetErrorMessage().toStdString();

    QTemporaryDir skinFolder;
    {
        TSkinManager skins(skinFolder.path() + u"/skin.ini"_s);
        skins.SetMessageDispatcher(instance->GetMessageDispatcher());
        TCartwallForm window(nullptr, true, control.get(), instance, &skins);
        window.resize(690, 408);
        window.show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(window.PageForm());
        ASSERT_EQ(window.PageForm()->ItemInfos().size(), 1u);
        TCartPlayerForm* button = window.PageForm()->ItemInfos().front()->Button();

        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return player->GetState() == psPlaying; }, std::chrono::seconds(30)));
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            SCOPED_TRACE(testing::Message() << "attempt " << attempt);
            if (audiotest::ExpectTone(RecordMonitor(air, 1.5), kRate, kFrequency, attempt == kAttempts))
                break;
        }
        // The button follows the cart it fired.
        EXPECT_TRUE(WaitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return button->Category() == cpscActivePlayer || button->Category() == cpscFlashEOF;
            },
            std::chrono::seconds(30)));

        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return player->GetState() != psPlaying; }, std::chrono::seconds(30)));
        bool silent = false;
        for (int attempt = 1; attempt <= kAttempts && !silent; ++attempt)
            silent = Peak(RecordMonitor(air, 0.5)) < 1e-3;
        EXPECT_TRUE(silent) << "the sink falls silent once the cart stops";
    }
    player.reset();
    page.reset();
    control.reset();
    EXPECT_TRUE(WaitForCartPlayerLoads(std::chrono::seconds(60)));
}
