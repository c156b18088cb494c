// A playlist playing in automation on the offline engine, its players routed to the streaming
// encoder's player input, streams to a real Icecast server as MP3 and Ogg Vorbis: ffprobe
// reads both mounts, and the title on the status page follows the items as each one starts.
// The no-audio output that clocks the encoder is pulled at the wall clock's pace on a thread of
// the test, which also moves the station clock and delivers the engine's syncs.
#include "icecast_test_server.h"

#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "../log_texts.h"
#include "../playout/playout_control_bed.h"

#include "audio/output/bass_no_audio_device.h"
#include "playlist/factory/playlist_factory.h"
#include "streaming/cast/ogg_headers.h"
#include "streaming/module/encoder_module.h"
#include "tools/expand/expand_variables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace streamtest;

namespace {

// Pulls the no-audio output block by block at the wall clock's pace until stopped.
class TPacedPump {
public:
    explicit TPacedPump(playouttest::TControlBed& iBed) : fBed(iBed)
    {
        fThread = std::thread([this] {
            auto* provider = dynamic_cast<TBassNoAudioSinkProvider*>(fBed.Bed.module().GetNoAudioSinkProvider().get());
            auto next = std::chrono::steady_clock::now();
            while (!fStop.load()) {
                fBed.Bed.NoAudioClock()->advance(std::chrono::milliseconds(10));
                if (provider)
                    provider->Pump();
                fBed.Clock.Advance(playouttest::kRate / 100);
                fBed.Bed.Dispatch();
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
                // A machine too loaded to keep up goes on from now rather than racing to catch up.
                if (std::chrono::steady_clock::now() > next + std::chrono::milliseconds(200))
                    next = std::chrono::steady_clock::now();
            }
        });
    }
    ~TPacedPump() { Stop(); }
    void Stop()
    {
        fStop = true;
        if (fThread.joinable())
            fThread.join();
    }

private:
    playouttest::TControlBed& fBed;
    std::atomic<bool> fStop {false};
    std::thread fThread;
};

// One Ogg page: the fields the header watch reads, a segment table, a body of that length.
QByteArray OggPage(bool iBegins, std::int64_t iGranule, int iBodySize)
{
    QByteArray page("OggS");
    page.append(char(0)).append(char(iBegins ? 0x02 : 0x00));
    for (int k = 0; k < 8; ++k)
        page.append(char((std::uint64_t(iGranule) >> (8 * k)) & 0xFF));
    page.append(QByteArray(12, '\x5A'));  // serial, sequence, checksum: not read
    QByteArray segments;
    for (int left = iBodySize; left >= 0; left -= 255)
        segments.append(char(std::min(left, 255)));
    page.append(char(segments.size())).append(segments);
    for (int k = 0; k < iBodySize; ++k)
        page.append(char(k % 251 == 0 ? 'O' : 'g'));  // a body that looks a little like page starts
    return page;
}

}  // namespace

// The title of an Ogg mount may only change once the stream's header pages are out: the watch
// follows the pages however the bytes are cut, and starts over with a chained stream's headers.
TEST(StreamingPlaylist, TheOggHeaderWatchTellsWhenAStreamsHeaderPagesAreOut)
{
    struct TPage {
        bool Begins;
        std::int64_t Granule;
        int Body;
        bool HeadersSentAfter;
    };
    const std::vector<TPage> pages {
        {true, 0, 30, false},      // identification header
        {false, 0, 700, false},    // comment and setup headers
        {false, 4096, 600, true},  // first audio
        {false, -1, 300, true},    // a packet spanning pages
        {true, 0, 30, false},      // a chained stream begins
        {false, -1, 255, false},   // a header packet spanning pages
        {false, 0, 255, false},
        {false, 9000, 40, true},
    };
    for (int cut : {1, 7, 27, 28, 300, 100000}) {
        TOggHeaderWatch watch;
        EXPECT_FALSE(watch.HeadersSent());
        for (std::size_t k = 0; k < pages.size(); ++k) {
            const QByteArray bytes = OggPage(pages[k].Begins, pages[k].Granule, pages[k].Body);
            for (qsizetype at = 0; at < bytes.size(); at += cut)
                watch.Feed(bytes.constData() + at, std::size_t(std::min<qsizetype>(cut, bytes.size() - at)));
            EXPECT_EQ(watch.HeadersSent(), pages[k].HeadersSentAfter) << "page " << k << ", cut " << cut;
        }
    }
    // Bytes that are no Ogg hold no title back.
    TOggHeaderWatch other;
    const QByteArray mp3(400, '\xFF');
    other.Feed(mp3.constData(), std::size_t(mp3.size()));
    EXPECT_TRUE(other.HeadersSent());
}

TEST(StreamingPlaylist, APlaylistInAutomationStreamsMP3AndOggAndTheTitleFollowsItsItems)
{
    if (!TIcecast::Available())
        GTEST_SKIP() << "icecast2 is not installed";
    TIcecast icecast;
    ASSERT_TRUE(icecast.Start());

    // The program's instance: titles expand through the language its start-up installs, and items
    // report their starts to its now-playing logger, which the connections follow.
    playouttest::TControlBed bed({}, 0, 0);
    TInstanceData* instance = bed.Bed.instance();
    ASSERT_TRUE(instance->GetLogger());

    // The station's encoder and its playback device "Encoder" are the program's encoder module's.
    Ref<IBassStreamingEncoder> found = FindStreamingEncoder(instance);
    Ref<TBassStreamingEncoder> encoder(dynamic_cast<TBassStreamingEncoder*>(found.get()));
    ASSERT_TRUE(encoder) << "the program made no streaming encoder";
    for (int player = 0; bed.Bed.HasPlayer(0, player); ++player) {
        instance->GetPlaybackRouting()->SetSingleAssignment(PlayerRoutingName(0, player), u"Encoder"_s);
        instance->GetPlaybackRouting()->SetSingleAssignment(PlayerRoutingName(0, player) + u"_PFL"_s, u"TEST:PFL"_s);
    }

    Ref<TIcecastEncoderConnection> mp3
        = MakeServerConnection<TIcecastEncoderConnection>(instance, icecast.Port(), icecast.Password());
    mp3->SetField(u"Mount"_s, u"playlist.mp3"_s);
    Ref<TIcecastEncoderConnection> ogg
        = MakeServerConnection<TIcecastEncoderConnection>(instance, icecast.Port(), icecast.Password());
    ogg->SetField(u"Mount"_s, u"playlist.ogg"_s);
    ogg->SetAudioFormat(EncoderTypes::sfOggVorbis);
    ogg->SetCountListeners(false);
    encoder->GetConnections()->Add(mp3.get());
    encoder->GetConnections()->Add(ogg.get());

    Ref<TPlaybackControl> control = Create<TPlaybackControl>(instance, 0);
    // Long enough for the server and ffprobe to see each title; each hands over at its
    // start-next point. Tones, not constant levels: Vorbis codes a constant into pages so rare
    // that a listener (and the server's title) would wait for the next one.
    std::vector<Ref<playouttest::TControlTestItem>> items;
    for (int k = 0; k < 3; ++k) {
        items.push_back(bed.Item(u"Song %1"_s.arg(k + 1), 10, 0.2f, 9.5));
        items.back()->Bytes = playouttest::ToneWav(10, 440.0 + 110.0 * k, 0.3);
    }
    control->SetAutomation(true);
    for (const auto& item : items)
        control->Add(item.get());

    TPacedPump pump(bed);
    encoder->Connect(true);
    ASSERT_TRUE(WaitFor([&] { return mp3->GetState() == ecsConnected && ogg->GetState() == ecsConnected; }, 30000))
        << SystemLogTexts(instance).join(u'\n').toStdString();
    // Nothing plays yet: the mix is silent, until the playlist's first item sounds in it.
    EXPECT_TRUE(WaitFor([&] { return encoder->GetSilenceDuration() >= 1.0; }, 20000));
    control->AutomationPlay();
    EXPECT_TRUE(WaitFor([&] { return encoder->GetSilenceDuration() < 0.5; }, 20000)) << encoder->GetSilenceDuration();

    // The title is the item's: the status page shows what the listener sees.
    auto titleHas = [&](const QString& iMount, const QString& iTitle) {
        return WaitFor([&] { return icecast.Title(iMount).contains(iTitle); }, 20000);
    };
    EXPECT_TRUE(titleHas(u"/playlist.mp3"_s, u"Song 1"_s)) << icecast.Title(u"/playlist.mp3"_s).toStdString();
    EXPECT_EQ(ProbeCodec(icecast.Url(u"/playlist.mp3"_s)), u"mp3"_s);
    EXPECT_EQ(ProbeCodec(icecast.Url(u"/playlist.ogg"_s)), u"vorbis"_s);
    EXPECT_TRUE(titleHas(u"/playlist.mp3"_s, u"Song 2"_s)) << icecast.Title(u"/playlist.mp3"_s).toStdString();
    EXPECT_TRUE(titleHas(u"/playlist.ogg"_s, u"Song 2"_s)) << icecast.Title(u"/playlist.ogg"_s).toStdString();
    EXPECT_TRUE(titleHas(u"/playlist.mp3"_s, u"Song 3"_s)) << icecast.Title(u"/playlist.mp3"_s).toStdString();

    EXPECT_LT(encoder->GetSilenceDuration(), 0.5) << "the items hand over without a gap";
    control->AutomationStop();
    encoder->Disconnect();
    pump.Stop();
    EXPECT_EQ(mp3->GetDroppedFrames(), 0);
    EXPECT_EQ(ogg->GetDroppedFrames(), 0);
    control.reset();
}
