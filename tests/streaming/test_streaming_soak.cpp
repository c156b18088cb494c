// The streaming soak: station time streamed to a real Icecast server as fast as the encoder
// takes it, with a listener on the mount the whole time. Every frame of the mix reaches the
// encoder (nothing dropped, the connection never lost), the source sends 128 kbit/s throughout,
// and what the listener receives decodes to the whole station time without a gap. The encoder's
// CPU per stream is printed.
//
// A short station time runs on every test run; SENDALON_STREAM_SOAK_MINUTES sets a longer one
// (scripts/test then runs this program alone after the suite, without its time limit), and
// SENDALON_STREAM_SOAK_FORMAT=ogg streams Ogg Vorbis instead of MP3.
#include "icecast_test_server.h"
#include "streaming_test_bed.h"

#include "../test_support.h"

#include "platform/audio/engine/mixer.h"
#include "streaming/cast/server_connection.h"

#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace streamtest;

namespace {

// Station time of the short form: about half a minute of wall time on a loaded two-core machine.
constexpr int kShortSeconds = 150;
constexpr float kToneLevel = 0.3f;

// What a listener's recording decodes to: its length, and the stretches (50 ms each) in which
// the tone is missing.
struct TListened {
    double Seconds = 0;
    int Gaps = 0;
    double FirstGapAt = -1;
};

TListened Decode(const QString& iPath, int iTimeoutMs)
{
    // Mono at 8 kHz is plenty to find a gap in a 440 Hz tone, and small for a long soak.
    constexpr int rate = 8000;
    constexpr int window = rate / 20;
    QByteArray pcm;
    RunProgram(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-i"_s, iPath, u"-ac"_s, u"1"_s, u"-ar"_s, QString::number(rate), u"-f"_s,
                             u"s16le"_s, u"-"_s},
               &pcm, iTimeoutMs);
    TListened result;
    const qsizetype samples = pcm.size() / 2;
    result.Seconds = double(samples) / rate;
    // The tone at 0.3 has an RMS near 7000 in 16 bits; a gap, or a stretch of another stream
    // spliced in, falls far below. The encoder's lead-in and tail are left out.
    const double threshold = kToneLevel * 32767 * 0.707 * 0.5;
    for (qsizetype start = 2 * window; start + 3 * window <= samples; start += window) {
        double sum = 0;
        for (qsizetype index = start; index < start + window; ++index) {
            const double value = qFromLittleEndian<std::int16_t>(pcm.constData() + index * 2);
            sum += value * value;
        }
        if (std::sqrt(sum / window) < threshold) {
            if (result.Gaps++ == 0)
                result.FirstGapAt = double(start) / rate;
        }
    }
    return result;
}

}  // namespace

TEST(StreamingSoak, StationTimeReachesAListenerOfTheIcecastMountWithoutAGap)
{
    if (!TIcecast::Available())
        GTEST_SKIP() << "icecast2 is not installed";
    const int minutes = qEnvironmentVariableIntValue("SENDALON_STREAM_SOAK_MINUTES");
    const int seconds = minutes > 0 ? minutes * 60 : kShortSeconds;
    const bool ogg = qEnvironmentVariable("SENDALON_STREAM_SOAK_FORMAT") == u"ogg"_s;
    const QString mount = ogg ? u"/soak.ogg"_s : u"/soak.mp3"_s;

    TIcecast icecast;
    ASSERT_TRUE(icecast.Start());
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    encoder->GetInputChannel(EncoderTypes::eiPlayer)
        ->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, kToneLevel));
    Ref<TIcecastEncoderConnection> stream = MakeServerConnection<TIcecastEncoderConnection>(bed.instance(), icecast.Port(), icecast.Password());
    stream->SetField(u"Mount"_s, mount);
    if (ogg)
        stream->SetAudioFormat(EncoderTypes::sfOggVorbis);
    stream->SetCountListeners(false);
    encoder->GetConnections()->Add(stream.get());
    encoder->Connect(true);
    ASSERT_TRUE(WaitFor([&] { return stream->GetState() == ecsConnected && !icecast.Source(mount).isEmpty(); }, 30000))
        << bed.AllLogTexts().join(u'\n').toStdString();

    // The listener joins before any station time has passed, so it should hear all of it.
    QTemporaryDir dir;
    const QString heard = dir.filePath(u"heard"_s);
    QProcess listener;
    listener.start(u"curl"_s, {u"-s"_s, u"-N"_s, u"-o"_s, heard, icecast.Url(mount)});
    ASSERT_TRUE(listener.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([&] { return icecast.Source(mount).value(u"listeners"_s).toInt() == 1; }, 20000))
        << "the listener did not get onto the mount";

    const int rate = encoder->GetSamplerate();
    const auto wallStart = std::chrono::steady_clock::now();
    std::int64_t sentMs = 0;
    for (int second = 0; second < seconds; ++second) {
        // The clock is held back while the encoder is more than a second behind, or the listener
        // more than a few seconds behind the source (Icecast lets go of a listener that lags by
        // its queue's size): the soak measures losses, not the machine's speed.
        ASSERT_TRUE(WaitFor([&] { return stream->GetQueuedBytes() < rate * 4; }, 60000)) << "the encoder stalled";
        ASSERT_TRUE(WaitFor([&] { return stream->GetBytesSent() - QFileInfo(heard).size() < 128 * 1024; }, 60000))
            << "the listener stalled at " << QFileInfo(heard).size() << " of " << stream->GetBytesSent() << " bytes";
        bed.Advance(1000);
        sentMs += 1000;
        if (second % 60 == 0) {
            ASSERT_EQ(stream->GetState(), ecsConnected) << bed.AllLogTexts().join(u'\n').toStdString();
        }
    }
    ASSERT_TRUE(WaitFor([&] { return stream->GetQueuedBytes() == 0; }, 60000));
    // An empty queue is not an encoder that has caught up: the pipe to it still holds up to a
    // third of a second, and a stream stops at once. Wait until what it sends has covered the
    // station time (MP3 is constant bit rate; Ogg Vorbis only near it) and stopped growing.
    {
        std::int64_t lastSent = -1;
        auto steadySince = std::chrono::steady_clock::now();
        WaitFor(
            [&] {
                const std::int64_t now = stream->GetBytesSent();
                if (now != lastSent) {
                    lastSent = now;
                    steadySince = std::chrono::steady_clock::now();
                }
                const bool covered = ogg || double(now) >= (sentMs / 1000.0 - 0.25) * 16000.0;
                return covered && std::chrono::steady_clock::now() - steadySince > std::chrono::milliseconds(500);
            },
            30000);
    }
    // Wait for the listener to have what was sent before the source goes; the server passes
    // its queue on in blocks, so the last part of one may stay with it.
    WaitFor([&] { return QFileInfo(heard).size() + (ogg ? 16384 : 4096) >= stream->GetBytesSent(); }, 30000);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = stream->GetEncoderCpuSeconds();
    const std::int64_t framesIn = stream->GetEncoderBytesIn() / 4;
    encoder->Disconnect();
    const std::int64_t bytesSent = stream->GetBytesSent();
    // The server lets its listeners go with its source.
    EXPECT_TRUE(listener.waitForFinished(30000));
    if (listener.state() != QProcess::NotRunning) {
        listener.kill();
        listener.waitForFinished(5000);
    }

    // The encoder side: every frame in, nothing dropped, the connection never lost, the bit rate
    // held (Ogg Vorbis keeps only near it).
    const double sentSeconds = sentMs / 1000.0;
    EXPECT_EQ(stream->GetDroppedFrames(), 0);
    EXPECT_FALSE(bed.AllLogTexts().join(u'\n').contains(u"Lost encoder connection"_s));
    EXPECT_NEAR(double(framesIn) / rate, sentSeconds, 0.5);
    EXPECT_NEAR(double(bytesSent), sentSeconds * 16000.0, sentSeconds * 16000.0 * (ogg ? 0.15 : 0.02));

    // The listener's side: the bytes the source sent, decoding to the whole station time with
    // the tone throughout.
    const qint64 heardBytes = QFileInfo(heard).size();
    // A stream stops at once: what the encoder still holds is not sent, and the server keeps
    // the last page of an Ogg stream it has not passed on; Vorbis holds more than MP3.
    const double tailSeconds = ogg ? 1.0 : 0.5;
    EXPECT_NEAR(double(heardBytes), double(bytesSent), ogg ? 16384.0 : 8192.0);
    const TListened listened = Decode(heard, 60000 + seconds * 200);
    EXPECT_NEAR(listened.Seconds, sentSeconds, tailSeconds);
    EXPECT_EQ(listened.Gaps, 0) << "first at " << listened.FirstGapAt << " s";

    std::printf("[soak] %s: %.0f s of station time in %.1f s wall, %.1f s encoder CPU (%.2f%% of one core per real-time "
                "stream), %lld bytes sent, %lld heard, %.1f s decoded\n",
                ogg ? "Ogg Vorbis 128 kbit/s" : "MP3 128 kbit/s", sentSeconds, wall, cpu, 100.0 * cpu / sentSeconds,
                static_cast<long long>(bytesSent), static_cast<long long>(heardBytes), listened.Seconds);
}
