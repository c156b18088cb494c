// Encoder connections without outside servers: the encoder command lines run through the real
// encoders, the servers' addresses, statistics pages and charsets, the title's byte form, the
// bounded hand-over to a server that stops reading, and passwords kept out of every log line.
#include "streaming_test_bed.h"

#include "../test_support.h"

#include "app/instance/instance.h"
#include "platform/audio/engine/mixer.h"
#include "streaming/cast/net_support.h"
#include "streaming/cast/flip_bit.h"
#include "streaming/cast/server_connection.h"
#include "streaming/connection/encoder_process.h"
#include "streaming/connection/pcm_tap.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cmath>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace streamtest;

namespace {

// Makes interleaved 16-bit stereo, four bytes per frame, in the machine's own byte order. One
// second at 44100 Hz gives 44100 frames, or 176400 bytes. Both channels carry the same 440 Hz
// value, so mixing down to mono loses nothing, and the peak of 8000 stays far from clipping.
QByteArray SinePcm(int iRate, double iSeconds)
{
    const int frames = int(iRate * iSeconds);
    QByteArray pcm(frames * 4, '\0');
    auto* samples = reinterpret_cast<std::int16_t*>(pcm.data());
    for (int frame = 0; frame < frames; ++frame) {
        const auto value = std::int16_t(8000 * std::sin(2 * 3.14159265 * 440 * frame / iRate));
        samples[frame * 2] = value;
        samples[frame * 2 + 1] = value;
    }
    return pcm;
}

// Asks ffprobe for the codec name alone: the output options drop the section wrapper and the key,
// leaving one bare word per stream. If ffprobe recognises nothing, the text matches no expected
// codec and the caller's comparison fails.
QString ProbeCodec(const QString& iPathOrUrl)
{
    QByteArray output;
    RunProgram(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"stream=codec_name"_s, u"-of"_s, u"default=nw=1:nk=1"_s, iPathOrUrl},
               &output, 20000);
    return QString::fromUtf8(output).trimmed();
}

}  // namespace

TEST(StreamingCommandLine, EachFormatBuildsItsCommandLineAndTheEncoderMakesThatFormat)
{
    TStreamingBed bed;
    Ref<TIcecastEncoderConnection> connection = Create<TIcecastEncoderConnection>(bed.instance());
    struct Case {
        TBassStreamingFormat Format;
        TAudioMode Mode;
        int Bitrate;
        QString Options;
        QString Expected;
        QString Codec;  // what the encoder's output must be
    };
    // The expected lines are compared character for character, gaps included. An option slot left
    // empty keeps its surrounding blanks: lame without options has two spaces before the final
    // dash, and with "-q 5" it has one on each side. Mono changes only the downmix switch, since
    // the raw input is stereo in every case. For the custom format the options are the whole
    // command line.
    const Case cases[] = {
        {EncoderTypes::sfMP3, BassTypes::amJointStereo, 128, u""_s, u"lame -m j -r -s 44100 -b 128  -"_s, u"mp3"_s},
        {EncoderTypes::sfMP3, BassTypes::amStereo, 96, u"-q 5"_s, u"lame -m s -r -s 44100 -b 96 -q 5 -"_s, u"mp3"_s},
        {EncoderTypes::sfMP3, BassTypes::amMono, 64, u""_s, u"lame -m m -a -r -s 44100 -b 64  -"_s, u"mp3"_s},
        {EncoderTypes::sfOggVorbis, BassTypes::amStereo, 128, u""_s, u"oggenc -r -R 44100 -m 128 -M 128   -"_s, u"vorbis"_s},
        {EncoderTypes::sfOggVorbis, BassTypes::amMono, 96, u""_s, u"oggenc -r -R 44100 -m 96 -M 96 --downmix  -"_s, u"vorbis"_s},
        {EncoderTypes::sfOpus, BassTypes::amJointStereo, 96, u""_s,
         u"opusenc --raw --raw-bits 16 --raw-rate 44100 --raw-chan 2 --bitrate 96   - -"_s, u"opus"_s},
        {EncoderTypes::sfOpus, BassTypes::amMono, 48, u""_s,
         u"opusenc --raw --raw-bits 16 --raw-rate 44100 --raw-chan 2 --bitrate 48 --downmix-mono  - -"_s, u"opus"_s},
        // The bitrate means nothing to FLAC.
        {EncoderTypes::sfFLAC, BassTypes::amMono, 999, u""_s,
         u"flac --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100  --ogg - -"_s, u"flac"_s},
        {EncoderTypes::sfCustom, BassTypes::amStereo, 128, u"ffmpeg -f s16le -ar 44100 -ac 2 -i - -c:a aac -f adts -"_s,
         u"ffmpeg -f s16le -ar 44100 -ac 2 -i - -c:a aac -f adts -"_s, u"aac"_s},
    };
    const QByteArray pcm = SinePcm(44100, 1.0);
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected.toStdString());
        connection->SetAudioFormat(c.Format);
        connection->SetMode(c.Mode);
        connection->SetBitrate(c.Bitrate);
        connection->SetEncoderOptions(c.Options);
        const QString commandLine = connection->GetEncoderCommandLine(44100);
        EXPECT_EQ(commandLine, c.Expected);

        // Declared before the process, as is the mutex, so both outlive it: the output callback
        // refers to them for as long as the encoder can still deliver data.
        QByteArray encoded;
        std::mutex mutex;
        TStreamEncoderProcess process(commandLine, [&](char* iData, std::size_t iSize) {
            std::lock_guard lock(mutex);
            encoded.append(iData, qsizetype(iSize));
            return true;
        }, nullptr);
        ASSERT_TRUE(process.Write(pcm.constData(), std::size_t(pcm.size())));
        // Ends the encoder's input. The encoders read until end of input before they write their
        // last data and exit, so without this the wait below would run into its timeout.
        process.CloseInput();
        // Must come before the buffer is used, because until the encoder has finished more output
        // may still be appended to it.
        ASSERT_TRUE(process.WaitFinished(20000));
        const QString path = dir.filePath(u"out.bin"_s);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(encoded);
        // Closing flushes what QFile still buffers, so ffprobe, a separate process, sees the
        // complete output. Each case reuses the same path, and opening it write-only discards the
        // previous case's bytes.
        file.close();
        EXPECT_EQ(ProbeCodec(path), c.Codec);
    }
}

// The constructor itself must throw when the program cannot be started. The message quotes the
// full command line and then names its first word as the program that is missing.
TEST(StreamingCommandLine, AMissingEncoderProgramIsNamedInTheError)
{
    try {
        TStreamEncoderProcess process(u"no-such-encoder-here -r -"_s, nullptr, nullptr);
        FAIL() << "started a program that does not exist";
    } catch (const EEncoderStart& error) {
        EXPECT_EQ(error.Message(), u"Error starting encoding process \"no-such-encoder-here -r -\": no-such-encoder-here missing?"_s);
    }
}

TEST(StreamingServers, AddressesStatisticsPagesAndCharsetsFollowTheSettings)
{
    TStreamingBed bed;
    struct Case {
        QString Kind;
        QString Host;
        int Port;
        QString Extra;  // StreamID or Mount
        TBassStreamingFormat Format;
        QString Address;
        QByteArray Target;
        TEncoderConnectionCharset Charset;
    };
    // Covers the choices that depend on a setting. For Shoutcast a stream ID adds ",1" to the
    // address and "sid=1" to the target, and switches the charset to UTF-8. For Icecast the format
    // decides: MP3 gives Latin-1, Ogg Vorbis and Opus give UTF-8. A mount reads the same with or
    // without its leading slash, and an empty one becomes "/".
    const Case cases[] = {
        {u"Shoutcast"_s, u"radio.example"_s, 8000, u"1"_s, EncoderTypes::sfMP3, u"radio.example:8000,1"_s,
         "/admin.cgi?pass=p%40ss%20w%26rd&mode=viewxml&sid=1", EncoderTypes::eccsUTF8},
        {u"Shoutcast"_s, u"radio.example"_s, 8000, u""_s, EncoderTypes::sfMP3, u"radio.example:8000"_s,
         "/admin.cgi?pass=p%40ss%20w%26rd&mode=viewxml", EncoderTypes::eccsLatin1},
        {u"Icecast"_s, u"HTTPS://cast.example"_s, 8443, u"live"_s, EncoderTypes::sfMP3, u"HTTPS://cast.example:8443/live"_s,
         "/admin/listclients?mount=%2Flive", EncoderTypes::eccsLatin1},
        {u"Icecast"_s, u"cast.example"_s, 8000, u"/live"_s, EncoderTypes::sfOggVorbis, u"cast.example:8000/live"_s,
         "/admin/listclients?mount=%2Flive", EncoderTypes::eccsUTF8},
        {u"Icecast"_s, u"cast.example"_s, 8000, u""_s, EncoderTypes::sfOpus, u"cast.example:8000/"_s, "/admin/listclients?mount=%2F",
         EncoderTypes::eccsUTF8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Address.toStdString());
        // Held through the common base class, so the checks below are the same for both kinds;
        // only the field that carries the extra value differs.
        Ref<TBaseShoutcastEncoderConnection> connection;
        if (c.Kind == u"Shoutcast"_s) {
            connection = Create<TShoutcastEncoderConnection>(bed.instance());
            connection->SetField(u"StreamID"_s, c.Extra);
        } else {
            connection = Create<TIcecastEncoderConnection>(bed.instance());
            connection->SetField(u"Mount"_s, c.Extra);
        }
        connection->SetHostname(c.Host);
        connection->SetPort(c.Port);
        connection->SetAudioFormat(c.Format);
        // Contains characters that have a meaning in a query string. Shoutcast's target must carry
        // them escaped: "@" as %40, the space as %20 and "&" as %26, which would otherwise start a
        // new parameter.
        connection->SetField(u"Password"_s, u"p@ss w&rd"_s);
        EXPECT_EQ(connection->GetServerAddress(), c.Address);
        EXPECT_EQ(connection->GetCaption(), c.Kind + u" - "_s + c.Address);
        // Tells whether the request needs basic authentication. Icecast sets it and keeps the
        // password out of the target, while Shoutcast leaves it false because its password is
        // already in the query.
        bool basic = false;
        EXPECT_EQ(connection->GetListenersTarget(basic), c.Target);
        EXPECT_EQ(basic, c.Kind == u"Icecast"_s);
        EXPECT_EQ(connection->GetDefaultCharset(), c.Charset);
    }
    // The scheme is matched without regard to case. The address shown to the user keeps it, as the
    // Icecast case above expects.
    EXPECT_EQ(StripScheme(u"HTTPS://cast.example"_s), u"cast.example"_s);
}

TEST(StreamingServers, ListenerCountsAreReadFromTheFirstElementOrRefused)
{
    TStreamingBed bed;
    Ref<TIcecastEncoderConnection> icecast = Create<TIcecastEncoderConnection>(bed.instance());
    Ref<TShoutcastEncoderConnection> shoutcast = Create<TShoutcastEncoderConnection>(bed.instance());
    // Element names match in any case and the first match wins: both spellings are present, and
    // the result is 7, not 9 or the sum of 16.
    EXPECT_EQ(icecast->ParseListeners("<icestats><source mount=\"/a\"><listeners>7</listeners><Listeners>9</Listeners></source></icestats>"), 7);
    EXPECT_EQ(shoutcast->ParseListeners("<SHOUTCASTSERVER><CURRENTLISTENERS>12</CURRENTLISTENERS></SHOUTCASTSERVER>"), 12);
    // A page without the element is an error rather than a count of zero, and the message quotes
    // the XML received so that the log shows what the server sent.
    try {
        icecast->ParseListeners("<icestats/>");
        FAIL();
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), u"Cannot find Listeners node in XML: <icestats/>"_s);
    }
    EXPECT_THROW(shoutcast->ParseListeners("<CURRENTLISTENERS>x</CURRENTLISTENERS>"), Exception);
    // This is well-formed as a number but beyond a 32-bit int, whose maximum is 2147483647, so it
    // must be refused and not wrapped into a false count.
    EXPECT_THROW(shoutcast->ParseListeners("<CURRENTLISTENERS>99999999999</CURRENTLISTENERS>"), Exception);
}

// The automatic charset follows the audio format, and an explicit setting overrides it in both
// directions. For example, "é" is the single byte E9 in Latin-1 but C3 A9 in UTF-8, and a
// character without a Latin-1 form goes out as "?", that is %3F.
TEST(StreamingServers, TitlesGoOutPercentEncodedInTheStreamsCharset)
{
    TStreamingBed bed;
    Ref<TIcecastEncoderConnection> connection = Create<TIcecastEncoderConnection>(bed.instance());
    const QString title = u"Café – Ünïcode & more"_s;
    struct Case {
        TBassStreamingFormat Format;
        TEncoderConnectionCharset Charset;
        QByteArray Expected;
    };
    const Case cases[] = {
        // Latin-1 for MP3: the dash has no Latin-1 form.
        {EncoderTypes::sfMP3, EncoderTypes::eccsAuto, "Caf%E9%20%3F%20%DCn%EFcode%20%26%20more"},
        {EncoderTypes::sfOggVorbis, EncoderTypes::eccsAuto, "Caf%C3%A9%20%E2%80%93%20%C3%9Cn%C3%AFcode%20%26%20more"},
        {EncoderTypes::sfMP3, EncoderTypes::eccsUTF8, "Caf%C3%A9%20%E2%80%93%20%C3%9Cn%C3%AFcode%20%26%20more"},
        {EncoderTypes::sfOpus, EncoderTypes::eccsLatin1, "Caf%E9%20%3F%20%DCn%EFcode%20%26%20more"},
    };
    for (const Case& c : cases) {
        connection->SetAudioFormat(c.Format);
        connection->SetField(u"Charset"_s, int(c.Charset));
        EXPECT_EQ(PercentEncodeToBytes(connection->EncodeText(title)), c.Expected) << int(c.Charset);
    }
}

TEST(StreamingTap, AFullBufferDropsAndCountsInsteadOfWaiting)
{
    // The room follows from rate and time: 1000 frames per second for 100 ms. One block of 64
    // leaves 36 free, so a second block cannot fit.
    TPcmTap tap(1000, 2, 100);  // room for 100 frames
    tap.prepare(1000, 2, 64);
    std::vector<float> block(64 * 2, 0.5f);
    sendalon::audio::ProcessContext context{1000, 2, 0};
    tap.process(block.data(), 64, context);
    tap.process(block.data(), 64, context);  // does not fit: dropped whole
    EXPECT_EQ(tap.FramesPassed(), 64);
    EXPECT_EQ(tap.FramesDropped(), 64);
    char out[1024];
    // Asks for more than is there and gets what is held: 64 frames of two 16-bit samples, 256
    // bytes. The zero timeout means the read does not wait for more. It also frees the room that
    // the next block needs.
    EXPECT_EQ(tap.Read(out, sizeof(out), std::chrono::milliseconds(0)), 256u);
    // Floats are scaled to 16 bits with rounding: 0.5 * 32767 is 16383.5, which lrint takes to the
    // even neighbour, 16384, in the default rounding mode.
    EXPECT_EQ(reinterpret_cast<std::int16_t*>(out)[0], std::int16_t(std::lrint(0.5 * 32767)));
    tap.process(block.data(), 64, context);
    EXPECT_EQ(tap.FramesPassed(), 128);
    // While the tap is closed, audio counts as dropped even when there is room, which takes the
    // count from 64 to 128.
    tap.SetOpen(false);
    tap.process(block.data(), 64, context);
    EXPECT_EQ(tap.FramesDropped(), 128);
}

namespace {

// A source-protocol peer on a local port: answers the handshake as iReply says, then reads
// nothing (a stalled server) or reads everything, and records the request heads it got.
class TFakeServer {
public:
    // iClose: answer and hang up, as an HTTP server does.
    TFakeServer(QByteArray iReply, bool iRead, bool iClose = false) : fReply(std::move(iReply)), fRead(iRead), fClose(iClose)
    {
        fSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // Zeroed, so the port is 0 and the kernel picks a free one, which lets tests run side by
        // side. Only the loopback interface is bound.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // Reads back the port the kernel chose; the connections under test are pointed at it
        // through Port().
        socklen_t length = sizeof(address);
        ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length);
        fPort = ntohs(address.sin_port);
        ::listen(fSocket, 8);
        // Started last, because Run() uses the listening socket at once and the members it shares
        // must already be in place.
        fThread = std::thread([this] { Run(); });
    }
    // Shutting down the listening socket wakes a blocked accept, which then fails and ends Run().
    // The client sockets are closed only after the join, since until then the thread may still add
    // to the list. If the thread is reading from a client, the join waits for that to end.
    ~TFakeServer()
    {
        fStop = true;
        ::shutdown(fSocket, SHUT_RDWR);
        ::close(fSocket);
        fThread.join();
        for (int client : fClients)
            ::close(client);
    }
    int Port() const { return fPort; }
    // Returns a copy taken under the lock, since the server thread may be appending. The heads of
    // all requests stand one after another, so a test for the start of the text checks the first
    // request.
    QByteArray Heads()
    {
        std::lock_guard lock(fMutex);
        return fHeads;
    }

private:
    // Serves one client at a time on the server's thread. A client being read to its end holds up
    // the next accept, while a stalled or closed one lets the loop go on at once.
    void Run()
    {
        while (!fStop) {
            const int client = ::accept(fSocket, nullptr, nullptr);
            if (client < 0)
                return;
            fClients.push_back(client);
            // The stream works on a duplicate descriptor. Closing that one does not end the
            // connection, because the original stays in the list; this is what keeps a stalled
            // client connected after the stream is gone.
            TTcpStream stream(::dup(client));
            stream.SetTimeouts(2000, 2000);
            // A head that fails to arrive is not recorded, but the reply is still sent. The lock
            // covers the append only, so Heads() does not wait on network traffic.
            try {
                const QByteArray head = stream.ReadHead();
                std::lock_guard lock(fMutex);
                fHeads += head;
            } catch (...) {
            }
            stream.WriteAll(fReply);
            if (fClose) {
                ::shutdown(client, SHUT_RDWR);
                // The shutdown ends the connection for both descriptors, which closing the
                // duplicate alone would not do. The original is still closed in the destructor.
                continue;
            }
            if (fRead) {
                char buffer[4096];
                while (stream.Read(buffer, sizeof(buffer)) > 0) {
                }
            }
            // Stalled: the socket stays open and unread.
        }
    }

    QByteArray fReply;
    bool fRead;
    bool fClose;
    int fSocket = -1;
    int fPort = 0;
    std::atomic<bool> fStop{false};
    std::thread fThread;
    // Touched by the server thread, and by the destructor only after the join, so it needs no
    // lock.
    std::vector<int> fClients;
    // Guards fHeads, which the server thread writes while the test reads it.
    std::mutex fMutex;
    QByteArray fHeads;
};

// Sets up a connection to the fake server with short delays and a hand-over buffer of 1000 ms. The
// mount has no leading slash; the request line gets one.
Ref<TIcecastEncoderConnection> MakeIcecast(TStreamingBed& iBed, int iPort, const QString& iPassword)
{
    Ref<TIcecastEncoderConnection> connection = Create<TIcecastEncoderConnection>(iBed.instance());
    connection->SetHostname(u"127.0.0.1"_s);
    connection->SetPort(iPort);
    connection->SetField(u"Mount"_s, u"live.mp3"_s);
    connection->SetField(u"Password"_s, iPassword);
    connection->SetField(u"ConnectDelay"_s, 1);
    connection->SetField(u"ReconnectDelay"_s, 1);
    connection->SetField(u"BufferMs"_s, 1000);
    // Statistics requests would go to the same port and mix their heads with those of the stream.
    // The test that wants them turns counting back on.
    connection->SetCountListeners(false);
    return connection;
}

}  // namespace

// Lets the server accept the stream and then stop reading, and checks that the surplus is dropped
// and logged while the mix keeps its pace.
TEST(StreamingServers, AServerThatStopsReadingCostsItsOwnAudioNeverTheMix)
{
    TStreamingBed bed;
    TFakeServer server("HTTP/1.1 100 Continue\r\n\r\n", false);
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.5f));
    Ref<TIcecastEncoderConnection> connection = MakeIcecast(bed, server.Port(), u"s3cret-Pa55"_s);
    // Raw PCM through "cat": far more than the kernel's socket and pipe buffers take in the
    // time streamed, whatever their sizes and however fast the machine.
    connection->SetAudioFormat(EncoderTypes::sfCustom);
    // "cat" hands the PCM on unreduced. At 44100 Hz, 240 seconds of 16-bit stereo would be about
    // 42 MB, against one second of hand-over buffer.
    connection->SetEncoderOptions(u"cat"_s);
    encoder->GetConnections()->Add(connection.get());
    encoder->Connect(true);
    // Time must not advance before the connection stands, or the audio would pass without ever
    // meeting the stalled socket.
    ASSERT_TRUE(WaitFor([&] { return connection->GetState() == ecsConnected; }, 20000)) << bed.AllLogTexts().join(u'\n').toStdString();

    // Several minutes of station time: the socket, the encoder's pipes and the hand-over all fill
    // up, and still every pull of the mix returns at once.
    const auto start = std::chrono::steady_clock::now();
    for (int second = 0; second < 240; ++second)
        bed.Advance(1000);
    const auto spent = std::chrono::steady_clock::now() - start;
    // The limit is a quarter of the 240 seconds of station time, so a mix held to the connection's
    // pace cannot meet it, while a slow machine still has plenty of margin.
    EXPECT_LT(spent, std::chrono::seconds(60)) << "the mix waited for the connection";
    EXPECT_TRUE(WaitFor([&] { return connection->GetDroppedFrames() > 0; }, 10000));
    EXPECT_TRUE(WaitFor([&] {
        return bed.LogTexts(SendalonTypes::lcWarning).join(u'\n').contains(u"dropped"_s);
    }, 15000)) << bed.AllLogTexts().join(u'\n').toStdString();
    encoder->Disconnect();
    // Read without polling: once Disconnect() returns, the state must already have changed, even
    // with a server that does not read.
    EXPECT_EQ(connection->GetState(), ecsDisconnected);
}

TEST(StreamingServers, RefusedLoginsAreLoggedWithoutThePassword)
{
    TStreamingBed bed;
    const QString password = u"s3cret-Pa55"_s;
    TFakeServer server("HTTP/1.0 401 Unauthorized\r\n\r\n", true);
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    Ref<TIcecastEncoderConnection> connection = MakeIcecast(bed, server.Port(), password);
    connection->SetField(u"User"_s, u"dj"_s);
    encoder->GetConnections()->Add(connection.get());
    encoder->Connect(true);
    ASSERT_TRUE(WaitFor([&] {
        return bed.LogTexts(SendalonTypes::lcError).join(u'\n').contains(u"Error connecting to streaming server 127.0.0.1:%1/live.mp3: login refused (401)"_s.arg(server.Port()));
    }, 20000)) << bed.AllLogTexts().join(u'\n').toStdString();
    // A refused login does not end the connection's efforts: it stays in the connecting state
    // until the encoder is disconnected.
    EXPECT_EQ(connection->GetState(), ecsConnecting);
    // The server got user and password (basic authentication) ...
    EXPECT_TRUE(server.Heads().contains("Authorization: Basic " + u"dj:%1"_s.arg(password).toUtf8().toBase64()));
    // Checks the first request only; any later attempts are appended behind it.
    EXPECT_TRUE(server.Heads().startsWith("PUT /live.mp3 HTTP/1.1\r\n"));
    encoder->Disconnect();
    // ... and nothing else did.
    const QString everything = bed.AllLogTexts().join(u'\n');
    EXPECT_FALSE(everything.contains(password));
    // Looks for the encoded form too. "dj:" is three bytes, exactly one Base64 group, so the
    // password's own encoding appears unchanged inside the header value, and a logged header would
    // be caught here.
    EXPECT_FALSE(everything.contains(QString::fromLatin1(password.toUtf8().toBase64())));
}

TEST(StreamingFlipBit, FrameLengthsFollowTheMpegTables)
{
    struct Case {
        std::uint32_t Header;
        int Length;
    };
    const Case cases[] = {
        {0xFFFB9064, 417},  // MPEG 1 layer III, 128 kbit/s, 44.1 kHz
        {0xFFFB9264, 418},  // the same with padding
        {0xFFF38064, 208},  // MPEG 2 layer III, 64 kbit/s, 22.05 kHz
        {0xFFFD9004, 522},  // MPEG 1 layer II, 160 kbit/s, 44.1 kHz
        {0xFFFF9004, 312},  // MPEG 1 layer I, 288 kbit/s, 44.1 kHz: (12000 * 288 / 44100) * 4
        {0xFFFB0064, 0},    // free format
        {0xFFFBF064, 0},    // bitrate index 15
        {0xFFEB9064, 0},    // reserved version
        {0xFFF99064, 0},    // reserved layer
        {0xFFFB9C64, 0},    // reserved sample rate
        {0xFFD00000, 0},    // no sync
    };
    for (const Case& c : cases)
        EXPECT_EQ(TFlipBitMarker::FrameLength(c.Header), c.Length) << std::hex << c.Header;
}

TEST(StreamingFlipBit, OneTriggerMarksExactlyOneFrameWhereverTheBlocksEnd)
{
    QByteArray encoded;
    TStreamEncoderProcess process(u"lame -m j -r -s 44100 -b 128 -"_s, [&](char* iData, std::size_t iSize) {
        encoded.append(iData, qsizetype(iSize));
        return true;
    }, nullptr);
    const QByteArray pcm = SinePcm(44100, 3.0);
    ASSERT_TRUE(process.Write(pcm.constData(), std::size_t(pcm.size())));
    process.CloseInput();
    ASSERT_TRUE(process.WaitFinished(20000));
    // lame sets no copyright bit itself; mark some to see them cleared.
    for (qsizetype at = 0; at + 4 < encoded.size(); ++at)
        if (TFlipBitMarker::FrameLength(qFromBigEndian<std::uint32_t>(encoded.constData() + at)) > 0) {
            encoded[at + 3] = char(encoded[at + 3] | 0x08);
            break;
        }

    // Counts frames and marked frames by walking from header to header. Jumping a whole frame
    // length keeps audio bytes that happen to look like a header from being counted; where no
    // header is found it moves on one byte.
    auto count = [](const QByteArray& iData, int& oFrames) {
        int marked = 0;
        oFrames = 0;
        for (qsizetype at = 0; at + 4 <= iData.size();) {
            const int length = TFlipBitMarker::FrameLength(qFromBigEndian<std::uint32_t>(iData.constData() + at));
            if (length == 0) {
                ++at;
                continue;
            }
            ++oFrames;
            marked += (iData[at + 3] & 0x08) ? 1 : 0;
            at += length;
        }
        return marked;
    };
    // Blocks of 1 and 5 bytes split the four-byte headers, 417 is the length of an unpadded frame,
    // and the larger sizes hold several frames at once.
    for (int block : {1, 5, 417, 1000, 4096}) {
        SCOPED_TRACE(block);
        // Works on a copy, as the marker changes bytes in place; the original stays for the
        // comparison below.
        QByteArray stream = encoded;
        TFlipBitMarker marker;
        int frames = 0;
        for (qsizetype at = 0; at < stream.size(); at += block) {
            // True for exactly one block, the first to start at or after the middle. With 48000
            // bytes and blocks of 4096 that is the one at 24576, since the one before starts at
            // 20480.
            if (at >= stream.size() / 2 && at - block < stream.size() / 2)
                marker.Trigger();
            marker.Process(stream.data() + at, std::size_t(std::min<qsizetype>(block, stream.size() - at)));
        }
        EXPECT_EQ(count(stream, frames), 1);
        // Shows that the walk really followed the stream: three seconds at 1152 samples per frame
        // are about 115 frames.
        EXPECT_GT(frames, 100);
        // The audio is untouched.
        int differing = 0;
        for (qsizetype at = 0; at < stream.size(); ++at)
            differing += stream[at] != encoded[at];
        // At most two bytes may differ: the flag set beforehand that the marker clears, and the
        // one it sets for the trigger.
        EXPECT_LE(differing, 2);
    }
}

TEST(StreamingServers, WithoutStreamingAConnectionOnlyCountsTheServersListeners)
{
    TStreamingBed bed;
    // The reply gives no content length, so the end of the body is the server hanging up, which is
    // why the closing mode is used.
    TFakeServer server("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<icestats><source mount=\"/live.mp3\"><Listeners>5</Listeners></source></icestats>",
                       false, true);
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    Ref<TIcecastEncoderConnection> connection = MakeIcecast(bed, server.Port(), u"pw"_s);
    connection->SetField(u"NoStreaming"_s, true);
    connection->SetField(u"FetchListenersInterval"_s, 1);
    connection->SetCountListeners(true);
    // Added to what the server reports: 5 listeners become 7, both for the connection and for the
    // encoder that totals its connections.
    connection->SetListenersOffset(2);
    encoder->GetConnections()->Add(connection.get());
    // The encoder follows the station's on-air switch when told to.
    encoder->SetOptions({EncoderTypes::eoLinkOnAir});
    // Nothing here calls Connect(): the switch alone has to bring the encoder up, and it is thrown
    // after the option that links the two has been set.
    bed.instance()->SetOnAir(true);
    ASSERT_TRUE(WaitFor([&] { return encoder->GetState() == EncoderTypes::esConnected; }, 5000));
    ASSERT_TRUE(WaitFor([&] { return connection->GetState() == ecsConnected; }, 10000));
    EXPECT_TRUE(WaitFor([&] { return connection->GetListeners() == 7; }, 10000)) << connection->GetListeners();
    EXPECT_TRUE(WaitFor([&] { return encoder->GetListeners() == 7; }, 10000)) << encoder->GetListeners();
    // No stream went out: the server saw statistics requests only, as the source user.
    const QByteArray heads = server.Heads();
    EXPECT_TRUE(heads.startsWith("GET /admin/listclients?mount=%2Flive.mp3 HTTP/1.0\r\n")) << heads.left(200).toStdString();
    EXPECT_FALSE(heads.contains("PUT "));
    // No user was set, so the name falls back to "source".
    EXPECT_TRUE(heads.contains("Authorization: Basic " + QByteArray("source:pw").toBase64()));
    bed.instance()->SetOnAir(false);
    ASSERT_TRUE(WaitFor([&] { return encoder->GetState() == EncoderTypes::esDisconnected; }, 5000));
    EXPECT_EQ(connection->GetState(), ecsDisconnected);
    EXPECT_EQ(connection->GetListeners(), 2);  // the offset alone
    // Going off air through the switch must not write an "Encoder disconnected" line to the
    // information log.
    EXPECT_TRUE(bed.LogTexts(SendalonTypes::lcInfo).filter(u"Encoder disconnected"_s).isEmpty());
}
