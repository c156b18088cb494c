// A cart fired from its button in the cartwall window plays on a real PulseAudio server
// (scripts/services/pulseaudio.sh), on the instance and cartwall the program's start-up and
// playout make: the station's devices file assigns the cartwall's on-air routing node to a null
// sink, the button is clicked offscreen, and the cart's tone is read back from the sink's monitor
// with parec; a second click stops it and the monitor falls silent.
#include "../app/startup_instance.h"
#include "../audio/audio_test_pulse.h"
#include "../platform/audio/test_device_support.h"
#include "../classes/test_instance.h"  // WaitUntil
#include "../playout/playout_test_wav.h"

#include "app/factory/factory.h"
#include "gui/cartwall/cart_player_button.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/cartwall/cartwall_page_view.h"
#include "gui/dialogs/dialogs.h"
#include "gui/skins/skin_manager.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/carts/cart_player_control.h"
#include "playout/cartwall/cartwall_intf.h"
#include "playout/engine/playout_engine.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <cstring>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

// Plays a generated tone through a cartwall cart and checks what reaches a null sink. The sinks
// come first because the start-up instance reads their names from its devices file; its playout
// then supplies the cartwall control, whose active page loads the tone and hands out the player.
// The window drives that same player through its button, so the test compares player state, button
// category and recorded samples. The window and skins end with the inner scope, then the playout
// references are released, and the instance goes last.
constexpr double kFrequency = 1000.0;
// Recording is not synchronised with playback, so the tone check and the silence check each get up
// to this many recordings.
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

// Returns the largest absolute sample, so negative half-waves count too; an empty recording gives
// 0.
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

    startuptest::TStartupOptions options;
    options.ConfigFiles[u"Sendalon.ini"_s] = "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n";
    // %2 is used twice, so PFL and VT share the second sink and only the on-air node is assigned
    // to the sink recorded below.
    options.ConfigFiles[u"devices.ini"_s]
        = u"[Playback]\nCartwall_OnAir=WASAPI:%1\nCartwall_PFL=WASAPI:%2\nCartwall_VT=WASAPI:%2\n"_s.arg(air, pfl)
              .toUtf8();
    startuptest::TStartupInstance run(options);
    TInstanceData* instance = run.instance();
    const QString toneFile = run.Path(u"tone.wav"_s);
    // Four recordings of 1.5 seconds take 6 seconds, so a 30 second tone leaves room for every
    // attempt before the cart would end by itself.
    startuptest::TStartupInstance::WriteFile(toneFile,
                                             ToneWav(30.0, kFrequency, sendalon::audio::devtest::kToneAmplitude));
    Ref<IPlayoutEngine> engine = run.StartPlayout();
    ASSERT_TRUE(engine);
    Ref<ICartwallControl> control = engine->GetCartwallControl();
    ASSERT_TRUE(control) << "the program's playout made no cartwall";
    control->SetOnAirMode(oamOnAir);

    Ref<IPlaylistItem> tone
        = instance->GetFactory()->CreatePlaylistItemFromFile(toneFile, SendalonTypes::TFileImportTasks {});
    ASSERT_TRUE(tone);
    tone->SetTitle(u"Tone"_s);
    Ref<IPlaylist> items = FactoryOf(instance)->CreatePlaylist();
    items->Add(tone.get());
    Ref<ICartwallPageControl> page = control->GetActivePage();
    ASSERT_TRUE(page->AddPlaylistItems(items.get(), QPoint(0, 0), false));
    Ref<ICartPlayerControl> player = page->GetPlayerControl(0);
    ASSERT_TRUE(player);
    // Loading can continue after the item is added. A failed load also leaves psLoading, which is
    // why the next check insists on psStopped and prints the player's error.
    ASSERT_TRUE(WaitUntil([&] { return player->GetState() != psLoading; }, std::chrono::seconds(60)));
    ASSERT_EQ(player->GetState(), psStopped) << player->GetErrorMessage().toStdString();

    QTemporaryDir skinFolder;
    {
        // Declared before the window, so it is destroyed after the window that holds a pointer to
        // it.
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
            // Only the fourth attempt passes true as the last argument; an earlier miss just leads
            // to another recording.
            if (audiotest::ExpectTone(RecordMonitor(air, 1.5), kRate, kFrequency, attempt == kAttempts))
                break;
        }
        // The button follows the cart it fired.
        EXPECT_TRUE(WaitUntil(
            [&] {
                // The button changes only while Qt events are handled on this thread, so the
                // condition pumps them itself on each poll.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return button->Category() == cpscActivePlayer || button->Category() == cpscFlashEOF;
            },
            std::chrono::seconds(30)));

        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return player->GetState() != psPlaying; }, std::chrono::seconds(30)));
        bool silent = false;
        // The first recording may still catch the tail of the tone. A peak below 0.001, which is
        // -60 dB of full scale, counts as silence.
        for (int attempt = 1; attempt <= kAttempts && !silent; ++attempt)
            silent = Peak(RecordMonitor(air, 0.5)) < 1e-3;
        EXPECT_TRUE(silent) << "the sink falls silent once the cart stops";
    }
    // What refers to playout goes before the instance finalizes it.
    player.reset();
    page.reset();
    items.reset();
    tone.reset();
    control.reset();
    engine.reset();
    EXPECT_TRUE(WaitForCartPlayerLoads(std::chrono::seconds(60)));
}
