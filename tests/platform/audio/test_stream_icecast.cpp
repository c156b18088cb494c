// A real Icecast server (scripts/services/icecast.sh), fed by ffmpeg as a source client: the
// stream plays, its title changes through Icecast's admin interface and reaches the decoder,
// and a .pls naming the mount is followed.
#include "fixtures.h"
#include "test_decode_support.h"
#include "test_stream_server.h"
#include "../../test_support.h"

#include "platform/audio/decode/decoder_factory.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QUrl>

#include <chrono>
#include <cmath>
#include <thread>

namespace sendalon::audio::testing {
namespace {

using Clock = std::chrono::steady_clock;

class StreamIcecast : public ::testing::Test {
protected:
    void SetUp() override
    {
        fBase = qEnvironmentVariable("SENDALON_TEST_ICECAST_URL");
        if (fBase.isEmpty()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "SENDALON_TEST_ICECAST_URL is not set: scripts/services/icecast.sh did not start Icecast"
                       << ServiceStartFailures();
            GTEST_SKIP() << "no Icecast server (SENDALON_TEST_ICECAST_URL); scripts/test starts one";
        }
        fPort = QUrl(fBase).port();
        fAdminUser = qEnvironmentVariable("SENDALON_TEST_ICECAST_ADMIN_USER").toUtf8();
        fAdminPassword = qEnvironmentVariable("SENDALON_TEST_ICECAST_ADMIN_PASSWORD").toUtf8();
        static int counter = 0;
        fMount = QStringLiteral("/sendalon-test-%1-%2.mp3").arg(QCoreApplication::applicationPid()).arg(++counter).toUtf8();

        // A steady sine in real time, as a studio encoder would send it.
        const QString target = QStringLiteral("icecast://source:%1@127.0.0.1:%2%3")
                                   .arg(qEnvironmentVariable("SENDALON_TEST_ICECAST_SOURCE_PASSWORD"))
                                   .arg(fPort)
                                   .arg(QString::fromUtf8(fMount));
        fSource = std::make_unique<ChildProcess>(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                       QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=440:sample_rate=44100"), QStringLiteral("-ac"), QStringLiteral("2"),
                       QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k"),
                       QStringLiteral("-content_type"), QStringLiteral("audio/mpeg"), QStringLiteral("-f"), QStringLiteral("mp3"), target});

        // The mount exists once the source has connected.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        bool mounted = false;
        while (!mounted && Clock::now() < deadline) {
            QByteArray body;
            mounted = HttpGet(fPort, "/admin/listmounts", fAdminUser, fAdminPassword, &body) == 200 && body.contains(fMount);
            if (!mounted)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(mounted) << "the source never appeared: " << fSource->readAll(100).toStdString();
    }

    void setTitle(const QString& iTitle)
    {
        const QByteArray query = "/admin/metadata?mount=" + QUrl::toPercentEncoding(QString::fromUtf8(fMount)) +
                                 "&mode=updinfo&charset=UTF-8&song=" + QUrl::toPercentEncoding(iTitle);
        ASSERT_EQ(HttpGet(fPort, query, fAdminUser, fAdminPassword), 200);
    }

    // Reads until iDone says so or the stream has played for iSeconds (it comes in real time).
    static void ReadUntil(Decoder& ioDecoder, const std::function<bool()>& iDone, int iSeconds, std::vector<float>* oAudio = nullptr)
    {
        const std::int64_t limit = std::int64_t(iSeconds) * ioDecoder.format().sampleRate;
        std::vector<float> buffer(std::size_t(4096 * ioDecoder.format().channels));
        std::int64_t frames = 0;
        while (!iDone() && frames < limit) {
            const std::int64_t count = ioDecoder.read(buffer.data(), 4096);
            ASSERT_GT(count, 0) << "the stream ended";
            frames += count;
            if (oAudio)
                oAudio->insert(oAudio->end(), buffer.begin(), buffer.begin() + count * ioDecoder.format().channels);
        }
    }

    static UrlOptions Options()
    {
        UrlOptions options;
        options.connectTimeoutMs = 5000;
        options.readTimeoutMs = 5000;
        return options;
    }

    QString fBase;
    int fPort = 0;
    QByteArray fAdminUser, fAdminPassword, fMount;
    std::unique_ptr<ChildProcess> fSource;
};

TEST_F(StreamIcecast, StreamPlaysAndItsTitleFollowsTheStation)
{
    setTitle(QStringLiteral("First Title"));
    DecoderPtr decoder = OpenUrlDecoder(fBase + QString::fromUtf8(fMount), Options());
    EXPECT_EQ(decoder->format().sampleRate, 44100);
    EXPECT_EQ(decoder->format().channels, 2);
    EXPECT_EQ(decoder->lengthFrames(), -1);
    std::vector<QString> titles;
    decoder->setMetadataHandler([&](const QString& iTitle) { titles.push_back(iTitle); });

    std::vector<float> audio;
    ReadUntil(*decoder, [&] { return !titles.empty() && titles.back() == QStringLiteral("First Title"); }, 10, &audio);
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), QStringLiteral("First Title"));

    setTitle(QStringLiteral("Zweiter Titel - Grüße"));
    ReadUntil(*decoder, [&] { return titles.back() != QStringLiteral("First Title"); }, 15, &audio);
    EXPECT_EQ(titles.back(), QStringLiteral("Zweiter Titel - Grüße"));
    EXPECT_EQ(decoder->tags().value(QStringLiteral("title")), QStringLiteral("Zweiter Titel - Grüße"));

    // What played is the station's sine (ffmpeg's, at 1/8 of full scale and spread over two
    // channels): no silence, and crossing zero 880 times a second.
    ASSERT_GT(audio.size(), std::size_t(44100 * 2));
    const std::size_t start = audio.size() - 44100 * 2;
    double energy = 0;
    int crossings = 0;
    for (std::size_t i = start; i < audio.size(); i += 2) {
        energy += double(audio[i]) * audio[i];
        if (i >= start + 2 && (audio[i - 2] < 0) != (audio[i] < 0))
            ++crossings;
    }
    EXPECT_GT(std::sqrt(energy / 44100), 0.04);
    EXPECT_NEAR(crossings, 880, 20);
}

TEST_F(StreamIcecast, PlaylistNamingTheMountIsFollowed)
{
    setTitle(QStringLiteral("Via Playlist"));
    TestHttpServer server;
    server.serveFile("/station.pls", "audio/x-scpls",
                     "[playlist]\nNumberOfEntries=1\nFile1=" + (fBase + QString::fromUtf8(fMount)).toUtf8() + "\nTitle1=Test\n");
    DecoderPtr decoder = OpenUrlDecoder(server.url("/station.pls"), Options());
    QString title;
    decoder->setMetadataHandler([&](const QString& iTitle) { title = iTitle; });
    ReadUntil(*decoder, [&] { return title == QStringLiteral("Via Playlist"); }, 10);
    EXPECT_EQ(title, QStringLiteral("Via Playlist"));

    // Icecast's own playlist of the mount.
    DecoderPtr direct = OpenUrlDecoder(fBase + QString::fromUtf8(fMount) + QStringLiteral(".m3u"), Options());
    EXPECT_EQ(ReadFrames(*direct, 4096).size(), std::size_t(4096 * 2));
}

}  // namespace
}  // namespace sendalon::audio::testing
