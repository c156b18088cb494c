// Internet streams in the playback control, on the offline engine with a station clock that
// moves only with the frames pulled and a station server of the test's own on 127.0.0.1: a
// stream whose server dies gives way to the next item as soon as the loss is known when that
// item is ready, and keeps its reconnect window when nothing is, logging the loss and its end
// with the item's title and the address; plain address lines of a playlist file become stream
// items or file items by what the server says, without holding up the command queue, and an
// address given anywhere else is not asked.
#include "playout_automation_fixture.h"
#include "playout_content_bed.h"

#include "../fileitems/raw_http_server.h"
#include "../platform/audio/test_stream_server.h"
#include "app/remote/remote_controller.h"
#include "audio/stream/bass_stream_audio_source.h"
#include "audio/stream/stream_items.h"
#include "platform/audio/decode/stream_url.h"
#include "playout/sources/source_control.h"

#include <QtCore/QFile>


using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using filetest::TStationServer;

namespace {

// A live station sending silence in 20 ms pieces for as long as the connection lasts (its WAV
// header gives no length): the next item's level stands out alone.
std::unique_ptr<TStationServer> LiveStation()
{
    const std::int64_t piece = kRate / 50;
    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: audio/wav\r\nicy-name: Test Station\r\n\r\n";
    const QByteArray silence = audiotest::FloatSamples(std::vector<float>(std::size_t(piece) * 2, 0.0f));
    const QByteArray start = audiotest::FloatWavHeader(kRate, 2, 0xFFFFFFFFu)
                             + audiotest::FloatSamples(std::vector<float>(std::size_t(kRate / 5) * 2, 0.0f));
    return std::make_unique<TStationServer>(head + start, true, silence, 20);
}

class StreamAutomationTest : public AutomationTest {
protected:
    TPlaylistItemState StateOfItem(IPlaylistItem* iItem)
    {
        TReadScope read(Control());
        const int index = Control().IndexOf(iItem);
        return index < 0 ? TPlaylistItemState(-1) : StateOf(Control(), index);
    }
    // The player that plays iItem now, or -1.
    int PlayingHolder(IPlaylistItem* iItem)
    {
        const int holder = Control().GetPlayerOfItem(iItem);
        return holder >= 0 && Player(holder).GetState() == psPlaying ? holder : -1;
    }
    Ref<IAudioSource> OnAirSource(int iPlayer)
    {
        Ref<ISourceControl> control = Player(iPlayer).GetOnAirSourceControl();
        return control ? control->GetSource() : Ref<IAudioSource>();
    }
    // A stream item of each kind over iUrl that never ends for a lost connection by itself.
    Ref<IPlaylistItem> StreamItem(bool iFinite, const QString& iUrl)
    {
        if (iFinite) {
            Ref<TStreamPlaylistItem> item = Create<TStreamPlaylistItem>(fBed.Bed.instance());
            item->SetURL(iUrl);
            item->SetDuration(600);
            item->SetTimeout(0);
            item->SetTitle(u"Station"_s);
            return Ref<IPlaylistItem>(item.get());
        }
        Ref<TInfiniteStreamPlaylistItem> item = Create<TInfiniteStreamPlaylistItem>(fBed.Bed.instance());
        item->SetURL(iUrl);
        item->SetTimeout(0);
        item->SetTitle(u"Station"_s);
        return Ref<IPlaylistItem>(item.get());
    }
};

// Both ways the next item can be ready: prebuffered for the one automation player (the
// default), or loaded in a second player.
TEST_F(StreamAutomationTest, AStreamWhoseServerDiesGivesWayToTheReadyNextItemAtOnce)
{
    struct Case {
        bool singlePlayer;
        bool finite;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        const bool finite = c.finite;
        SCOPED_TRACE(std::string(finite ? "finite stream item" : "infinite stream item")
                     + (c.singlePlayer ? ", next prebuffered" : ", next loaded in a player"));
        fOut.clear();
        const QString handOver = u"stream \"Station\" lost its connection; the next item starts"_s;
        const int loggedBefore = LogCount(handOver);
        Make();
        std::unique_ptr<TStationServer> station = LiveStation();
        Ref<IPlaylistItem> stream = StreamItem(finite, station->Url());
        Ref<TControlTestItem> next = fBed.Item(u"Next"_s, 2, 0.25f);
        TPlaybackControlOptions options = Control().GetOptions();
        Control().SetOptions(options.Set(plcoAutomationSinglePlayer, c.singlePlayer));
        Control().SetAutomation(true);
        Control().Add(stream.get());
        Add(next);
        Control().AutomationPlay();
        const auto nextReady = [&] {
            if (const int holder = Control().GetPlayerOfItem(next.get()); holder >= 0)
                return Player(holder).GetState() == psLoaded;
            TReadScope read(Control());
            const int index = IndexOf(next);
            return index >= 0 && bool(Control().GetActivePlaylistItemMetadata(index)->GetSourceControl());
        };
        ASSERT_TRUE(WaitUntil([&] { return PlayingHolder(stream.get()) >= 0 && nextReady(); }, std::chrono::seconds(30)))
            << Describe();
        // fOut holds the frames from here on.
        const std::int64_t from = fBed.Clock.Frames();
        for (int b = 0; b < 20; ++b)
            fBed.Pull(kBlock, &fOut);
        EXPECT_EQ(StateOfItem(stream.get()), pisPlaying);

        // The server dies mid-item. The stream would retry for ever; the next item is ready.
        const std::int64_t lost = fBed.Clock.Frames() - from;
        station->Kill();
        ASSERT_TRUE(WaitUntil([&] { return Started(next); }, std::chrono::seconds(30)))
            << "the next item waited for the stream's reconnects" << Describe();
        for (int b = 0; b < 3; ++b)
            fBed.Pull(kBlock, &fOut);
        EXPECT_EQ(StateOfItem(stream.get()), pisPlayed);
        EXPECT_EQ(LogCount(handOver) - loggedBefore, 1) << "logged once";
        // Nothing of the next item before the loss, all of it from the block after it on.
        const std::int64_t heard = ChangeAfter(0, 0.0f);
        EXPECT_GE(heard, lost) << "the next item started before the loss";
        EXPECT_LE(heard, lost + kBlock) << "the next item started later than a block after the loss";
        EXPECT_NEAR(At(lost + kBlock), 0.25f, 1e-4f);
        fControl.reset();
    }
}

TEST_F(StreamAutomationTest, WithNothingReadyALostStreamKeepsItsReconnectWindowAndComesBack)
{
    Make();
    std::unique_ptr<TStationServer> station = LiveStation();
    Ref<TInfiniteStreamPlaylistItem> stream = Create<TInfiniteStreamPlaylistItem>(fBed.Bed.instance());
    stream->SetURL(station->Url());
    stream->SetTitle(u"Station"_s);  // the default window: ten seconds
    Control().SetAutomation(true);
    Control().Add(stream.get());
    Control().AutomationPlay();
    ASSERT_TRUE(WaitUntil([&] { return PlayingHolder(stream.get()) >= 0; }, std::chrono::seconds(30))) << Describe();
    const int holder = PlayingHolder(stream.get());
    for (int b = 0; b < 10; ++b)
        fBed.Pull(kBlock, &fOut);

    // The connection breaks; the server is still there and takes the reconnect.
    station->Drop();
    ASSERT_TRUE(WaitUntil([&] { return station->Connections() >= 2; }, std::chrono::seconds(30)));
    ASSERT_TRUE(WaitUntil([&] { return !IsStreamConnectionLost(OnAirSource(holder).get()); }, std::chrono::seconds(30)));
    for (int b = 0; b < 10; ++b)
        fBed.Pull(kBlock, &fOut);
    EXPECT_EQ(PlayingHolder(stream.get()), holder) << Describe();
    EXPECT_EQ(StateOfItem(stream.get()), pisPlaying);
    EXPECT_EQ(LogCount(u"lost its connection; the next item starts"_s), 0);
}

// With nothing after it, a stream whose server died for good waits out its reconnect window and
// ends as played. Every system log line about it names the item as the other item lines do, as
// well as its address: a station log read later tells which item went off air and why. The lines
// used to name the address alone, and the end itself was not logged.
TEST_F(StreamAutomationTest, ALostStreamsLogLinesNameTheItemAndItsAddress)
{
    for (const bool finite : {false, true}) {
        SCOPED_TRACE(finite ? "finite stream item" : "infinite stream item");
        Make();
        std::unique_ptr<TStationServer> station = LiveStation();
        const QString url = station->Url();
        Ref<IPlaylistItem> stream = StreamItem(finite, url);
        if (auto* infinite = dynamic_cast<TInfiniteStreamPlaylistItem*>(stream.get()))
            infinite->SetTimeout(1);
        else
            dynamic_cast<TStreamPlaylistItem*>(stream.get())->SetTimeout(1);
        Control().SetAutomation(true);
        Control().Add(stream.get());
        Control().AutomationPlay();
        ASSERT_TRUE(WaitUntil([&] { return PlayingHolder(stream.get()) >= 0; }, std::chrono::seconds(30)))
            << Describe();
        for (int b = 0; b < 10; ++b)
            fBed.Pull(kBlock, &fOut);
        Ref<IBassHTTPStreamData> shared = GetBassHTTPStreamData(fBed.Bed.instance(), url);

        station->Kill();
        ASSERT_TRUE(WaitUntil(
            [&] {
                fBed.Pull(kBlock, &fOut);
                const TPlaylistItemState state = StateOfItem(stream.get());
                // A finite item cut short by the loss ends as an erroneous one.
                return state == pisPlayed || state == pisSkipped || state == TPlaylistItemState(-1);
            },
            std::chrono::seconds(30)))
            << "the stream did not end after its window" << Describe();
        // A reconnect that fails once the playout has let the item go is still about it. The
        // connection outlives the item here because another holder still shares it; in the
        // playout that happens when the attempt and the item's end cross.
        auto* log = dynamic_cast<ISystemLogEx*>(fBed.Bed.instance()->GetSystemLog());
        ASSERT_NE(log, nullptr);
        const auto failedReconnects = [&] {
            int n = 0;
            for (const TSystemLogEntry& entry : log->GetEntries(0))
                n += entry.LogMessage.startsWith(u"Unable to reconnect to "_s) ? 1 : 0;
            return n;
        };
        const int failedBefore = failedReconnects();
        ASSERT_TRUE(WaitUntil(
            [&] {
                fBed.Pull(kBlock, &fOut);
                return failedReconnects() > failedBefore;
            },
            std::chrono::seconds(30)))
            << "no reconnect attempt after the item's end";
        shared.reset();
        QStringList lines;
        // The warnings and errors; the playlist lines of its start and stop name the item by
        // its summary, which for a finite stream is the address.
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            if (entry.LogMessage.contains(url) && (entry.LogLevel == lcWarning || entry.LogLevel == lcError))
                lines << entry.LogMessage;
        SCOPED_TRACE(lines.join(u'\n').toStdString());
        int lost = 0, ended = 0;
        for (const QString& line : lines) {
            EXPECT_TRUE(line.contains(u"\"Station\""_s)) << "a line without the item: " << line.toStdString();
            lost += line.startsWith(u"Stream connection to "_s) ? 1 : 0;
            ended += line.contains(u"ends"_s) ? 1 : 0;
        }
        EXPECT_EQ(lost, 1) << "the loss, once";
        EXPECT_EQ(ended, 1) << "the end after the window, once";
        EXPECT_EQ(LogCount(u"lost its connection; the next item starts"_s), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Address lines of a playlist file

TEST(StreamPlaylistLines, AddressesBecomeStreamsOrFilesByWhatTheServerSaysAndTheQueueGoesOn)
{
    TContentBed bed;
    Ref<TPlaybackControl> control = Create<TPlaybackControl>(bed.Instance(), 0);

    sendalon::audio::testing::TestHttpServer server;
    sendalon::audio::testing::IcyStream live;
    // Playable, so the players that load it meanwhile open it at once.
    live.audio = audiotest::FloatWavHeader(kRate, 2, 0xFFFFFFFFu)
                 + audiotest::FloatSamples(std::vector<float>(std::size_t(kRate) * 2, 0.0f));
    live.stallAtEnd = true;  // endless, as a station is
    live.name = "Live Radio";
    server.serveStream("/live.mp3", live);
    server.serveStream("/typed.mp3", live);
    server.serveFile("/song.wav", "audio/wav", ConstantWav(kRate, 0.1f));
    // Endless without naming itself a station: no length is enough.
    TStationServer plain("HTTP/1.0 200 OK\r\nContent-Type: audio/wav\r\n\r\n" + live.audio, true,
                         audiotest::FloatSamples(std::vector<float>(std::size_t(kRate / 50) * 2, 0.0f)), 20);
    // A station of the older kind answers "ICY 200 OK" where others say "HTTP/1.0 200 OK".
    TStationServer icy("ICY 200 OK\r\nContent-Type: audio/wav\r\nicy-name: Icy Radio\r\n\r\n" + live.audio, true,
                       audiotest::FloatSamples(std::vector<float>(std::size_t(kRate / 50) * 2, 0.0f)), 20);
    TStationServer silent(QByteArray(), false);  // takes the connection, never answers
    QString deadUrl;
    {
        TStationServer gone {QByteArray()};
        deadUrl = gone.Url(u"/gone.mp3"_s);
    }

    struct TLine {
        QString Url;
        bool Stream;
        QString Title;  // of a stream item
        bool Warned;    // "no answer" in the system log
    };
    const TLine lines[] = {
        {server.url("/live.mp3"), true, u"Live Radio"_s, false},
        {server.url("/song.wav"), false, {}, false},
        {plain.Url(u"/relay.mp3"_s), true, plain.Url(u"/relay.mp3"_s), false},
        {icy.Url(u"/icy.mp3"_s), true, u"Icy Radio"_s, false},
        {deadUrl, false, {}, true},
        {silent.Url(u"/late.mp3"_s), false, {}, true},
    };
    const QString list = bed.Path(u"addresses.m3u"_s);
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (const TLine& line : lines)
            file.write((line.Url + u"\r\n"_s).toUtf8());
    }

    IRemoteController* remote = bed.Instance()->GetRemoteController();
    ASSERT_NE(remote, nullptr);
    remote->ExecuteCommand(u"PLAYLIST 1 LOAD "_s + list);
    // A command behind the load is answered once the load is through: the queue goes on after
    // the bounded look, not after a download of an endless station.
    remote->ExecuteCommand(u"PLAYLIST 1 OPTION Behind ON"_s);
    ASSERT_TRUE(WaitUntil([&] { return bed.LogCount(u"Unknown playlist option Behind"_s) > 0; }, std::chrono::seconds(30)))
        << "the command queue was held up by the load";
    ASSERT_EQ(control->GetCount(), int(std::size(lines)));
    for (int i = 0; i < int(std::size(lines)); ++i) {
        const TLine& line = lines[i];
        SCOPED_TRACE(line.Url.toStdString());
        Ref<IPlaylistItem> item = control->GetItem(i);
        if (line.Stream) {
            auto* stream = dynamic_cast<TInfiniteStreamPlaylistItem*>(item.get());
            ASSERT_NE(stream, nullptr) << "an endless station is a stream item";
            EXPECT_EQ(stream->GetURL(), line.Url);
            EXPECT_EQ(stream->GetTitle(), line.Title);
        } else {
            auto* file = dynamic_cast<IFilePlaylistItem*>(item.get());
            ASSERT_NE(file, nullptr) << "anything but a live stream stays a file item";
            EXPECT_EQ(file->GetFilename(), line.Url);
        }
        EXPECT_EQ(bed.LogCount(u"no answer from "_s + line.Url), line.Warned ? 1 : 0);
    }

    // An address given as a name anywhere else (a drop, a paste, a script) is not asked.
    Ref<IPlaylistItem> typed = bed.Factory()->CreatePlaylistItemFromFile(server.url("/typed.mp3"), {}, nullptr);
    EXPECT_NE(dynamic_cast<IFilePlaylistItem*>(typed.get()), nullptr);
    for (const auto& request : server.requests())
        EXPECT_NE(request.path, QByteArray("/typed.mp3"));
    control.reset();
}

}  // namespace
