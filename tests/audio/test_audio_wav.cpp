/*
 * Tests WAV data that exists only as a computed 84-byte RF64 header in front of sample bytes, and
 * the stream that reads such data with a position, a timeout and an abort. Header fields are
 * picked from the raw bytes at fixed offsets, so the tests pin the exact layout. Growing data is
 * appended to the sample store after the virtual file was made over it, then checked by ffprobe
 * and by the project's own decoder. The download tests run a reader on a second thread and must
 * see it waiting before they append or abort.
 */
#include "audio_test_support.h"
#include "audio/wav/file_data_stream.h"
#include "audio/wav/silence_file_data.h"
#include "audio/wav/virtual_wav_file.h"
#include "platform/audio/decode/decoder_factory.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

#if defined(SENDALON_TSAN)
// ffprobe is started while the instance's threads run; the child only execs.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

namespace {

// Little-endian on every host, since the bytes are put together by hand. The caller must make sure
// that at + 3 is inside the vector, because operator[] does not check.
std::uint32_t U32(const std::vector<std::uint8_t>& b, int at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16
        | std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t U16(const std::vector<std::uint8_t>& b, int at) { return std::uint16_t(b[at] | b[at + 1] << 8); }
std::string Tag(const std::vector<std::uint8_t>& b, int at)
{
    // The length is given because the four characters have no terminating zero after them in the
    // header.
    return std::string(reinterpret_cast<const char*>(&b[at]), 4);
}

// Takes the size once and expects a single read from offset 0 to deliver all of it. A short read
// marks the test as failed but still returns the vector, with zeros where nothing was written.
std::vector<std::uint8_t> ReadAll(IFileData* iData)
{
    std::vector<std::uint8_t> bytes(std::size_t(iData->GetSize()));
    EXPECT_EQ(iData->Read(0, bytes.data(), int(bytes.size())), int(bytes.size()));
    return bytes;
}

// The 64-bit data and RIFF sizes of an RF64 header.
std::uint64_t DataSize(const std::vector<std::uint8_t>& h) { return U32(h, 28) | std::uint64_t(U32(h, 32)) << 32; }
// The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
std::uint64_t RiffSize(const std::vector<std::uint8_t>& h) { return U32(h, 20) | std::uint64_t(U32(h, 24)) << 32; }

// Float stereo frames whose samples say where they are: left k/1000, right -k/1000 (mod 1000).
std::vector<float> Frames(int iFirst, int iCount)
{
    // The pattern depends on the absolute frame number, so pieces made with consecutive first
    // frames join into the same sequence as one call: Frames(0, 24000) followed by Frames(24000,
    // 36000) equals Frames(0, 60000).
    std::vector<float> f;
    for (int k = iFirst; k < iFirst + iCount; ++k) {
        f.push_back(float(k % 1000) / 1000.0f);
        f.push_back(-float(k % 1000) / 1000.0f);
    }
    return f;
}

// A download still arriving: incomplete until Finish; counts the readers that wait on it.
class TDownloadData : public TMemoryFileData {
    SENDALON_CLASS(TDownloadData, TMemoryFileData)
public:
    using TMemoryFileData::TMemoryFileData;
    // Atomic, because a reader thread may ask while the test thread calls Finish.
    bool IsIncomplete() override { return fIncomplete.load(); }
    void Finish()
    {
        // The flag falls before the signal, so a reader woken by it finds the data complete and
        // does not wait again.
        fIncomplete = false;
        SignalDataChanged();
    }
    bool WaitForPosition(std::int64_t iPosition, std::uint32_t iTimeout) override
    {
        {
            // The lock covers the count and is released before the base class waits. Held any
            // longer, it would keep AwaitWaiter blocked for as long as the reader waits.
            std::lock_guard lock(fGuard);
            ++fWaits;
        }
        fWaiting.notify_all();
        return TMemoryFileData::WaitForPosition(iPosition, iTimeout);
    }
    // Blocks until some reader has waited on the data.
    bool AwaitWaiter()
    {
        std::unique_lock lock(fGuard);
        // fWaits is never reset, so a wait that is already over still counts and this returns at
        // once. True means that a reader has entered WaitForPosition; false means that none did
        // within 30 seconds.
        return fWaiting.wait_for(lock, std::chrono::seconds(30), [&] { return fWaits > 0; });
    }

private:
    std::atomic<bool> fIncomplete {true};
    std::mutex fGuard;
    std::condition_variable fWaiting;
    int fWaits = 0;
};

// ffprobe's duration and sample count of a WAV file, as "duration|samples".
QString Probe(const QString& iFile)
{
    // Returns ffprobe's key=value lines, for example "codec_name=pcm_f32le", which the caller
    // searches for single entries.
    QProcess probe;
    probe.start(u"ffprobe"_s,
                {u"-v"_s, u"error"_s, u"-count_packets"_s, u"-show_entries"_s,
                 u"stream=codec_name,sample_rate,channels,duration"_s, u"-of"_s, u"default=noprint_wrappers=1"_s,
                 iFile});
    // Also taken when ffprobe cannot be started. The text returned then holds none of the entries
    // looked for, so the caller's checks fail and print the reason.
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        return u"ffprobe failed: "_s + QString::fromUtf8(probe.readAllStandardError());
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

}  // namespace

TEST(AudioModelWav, OneSecondOfSilenceIsAWholeSixteenBitStereoFile)
{
    audiotest::TAudioTestInstance instance("[Options]\nSystemSampleRate=44100\n");
    Ref<TSilenceFileData> silence = Create<TSilenceFileData>(instance.get(), 1.0);
    // 44100 frames of 4 bytes are 176400 bytes, plus the 84 of the header. An assertion that stops
    // the test, since the offsets below need these bytes.
    ASSERT_EQ(silence->GetSize(), 176484);
    EXPECT_EQ(silence->GetDownloadPosition(), 176484);
    EXPECT_FALSE(silence->IsIncomplete());
    EXPECT_EQ(silence->GetSummary(), u"Virtual WAV file"_s);

    const std::vector<std::uint8_t> b = ReadAll(silence.get());
    EXPECT_EQ(Tag(b, 0), "RF64");
    // RF64 puts all ones in the 32-bit size fields, here and at offset 80; the real sizes stand in
    // the ds64 chunk.
    EXPECT_EQ(U32(b, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Tag(b, 8), "WAVE");
    EXPECT_EQ(Tag(b, 12), "ds64");
    EXPECT_EQ(U32(b, 16), 32u);
    // The RIFF size leaves out the first 8 bytes, the tag and the size field: 176484 - 8.
    EXPECT_EQ(RiffSize(b), 176476u);
    EXPECT_EQ(DataSize(b), 176400u);
    EXPECT_EQ(Tag(b, 52), "fmt ");
    EXPECT_EQ(U32(b, 56), 16u);
    EXPECT_EQ(U16(b, 60), 1);  // PCM
    EXPECT_EQ(U16(b, 62), 2);
    EXPECT_EQ(U32(b, 64), 44100u);
    EXPECT_EQ(U32(b, 68), 176400u);
    EXPECT_EQ(U16(b, 72), 4);
    EXPECT_EQ(U16(b, 74), 16);
    EXPECT_EQ(Tag(b, 76), "data");
    EXPECT_EQ(U32(b, 80), 0xFFFFFFFFu);
    EXPECT_EQ(std::count(b.begin() + 84, b.end(), 0), 176400);
}

TEST(AudioModelWav, SilenceHoldsWholeFramesOnly)
{
    audiotest::TAudioTestInstance instance("[Options]\nSystemSampleRate=44100\n");
    struct Case {
        double duration;
        std::int64_t dataBytes;
    };
    // 2.5 frames would be 10 bytes, half a frame into the third; 0.75 frames 3 bytes.
    for (const Case& c :
         {Case {2.5 / 44100, 8}, Case {0.75 / 44100, 0}, Case {0.5, 88200}, Case {0, 0}, Case {-1, 0}}) {
        // The frame count is cut down, not rounded: 2.5 frames become 2, which is 8 bytes. Zero
        // and negative durations give a bare header.
        Ref<TSilenceFileData> silence = Create<TSilenceFileData>(instance.get(), c.duration);
        EXPECT_EQ(silence->GetSize(), c.dataBytes + 84) << c.duration;
        std::vector<std::uint8_t> header(84);
        ASSERT_EQ(silence->Read(0, header.data(), 84), 84);
        EXPECT_EQ(DataSize(header), std::uint64_t(c.dataBytes)) << c.duration;
    }
}

TEST(AudioModelWav, SilenceTakesTheSystemRateAndReadsZerosBeyondItsEnd)
{
    audiotest::TAudioTestInstance instance;  // the default system rate
    Ref<TSilenceFileData> silence = Create<TSilenceFileData>(instance.get(), 0.01);
    EXPECT_EQ(silence->GetSampleRate(), 48000);
    // 0.01 s at 48000 Hz is 480 frames of 4 bytes, 1920 in all.
    ASSERT_EQ(silence->GetSize(), 84 + 1920);

    // Filled with a value that is not silence, so that the zeros counted later must have been
    // written by Read, including the 44 bytes past the end that its result of 20 leaves out.
    std::vector<std::uint8_t> buffer(64, 0xAA);
    EXPECT_EQ(silence->Read(84 + 1900, buffer.data(), 64), 20);  // only the last 20 bytes exist
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 64);
    // Filled again, or the zeros of the previous read would satisfy the next count.
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    EXPECT_EQ(silence->Read(silence->GetSize(), buffer.data(), 64), 0);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 64);
    EXPECT_EQ(silence->Read(silence->GetSize() + 1000, buffer.data(), 64), 0);
}

TEST(AudioModelWav, AReadAcrossTheHeaderEndGivesItsLastBytesThenTheSamples)
{
    audiotest::TAudioTestInstance instance;
    Ref<TMemoryFileData> samples = Create<TMemoryFileData>(instance.get());
    // 400 bytes are 50 stereo float frames. The values step by 7 modulo 256 and so repeat only
    // after 256 bytes, which makes a read from a slightly wrong offset visible.
    std::vector<std::uint8_t> raw(400);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = std::uint8_t(i * 7 + 1);
    samples->Append(raw.data(), int(raw.size()));
    Ref<TVirtualWAVFile> wav = Create<TVirtualWAVFile>(instance.get(), 48000, 2, sfFloat, samples.get());

    std::vector<std::uint8_t> got(100);
    // Offset 80 is the header's last field, the 32-bit data size of all ones, so 4 header bytes
    // and 96 sample bytes are due.
    ASSERT_EQ(wav->Read(80, got.data(), 100), 100);
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + 4), std::vector<std::uint8_t>(4, 0xFF));
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 4, got.end()),
              std::vector<std::uint8_t>(raw.begin(), raw.begin() + 96));
    EXPECT_EQ(wav->Read(84 + 390, got.data(), 100), 10);  // the data's end
}

TEST(AudioModelWav, FormatsOutsideTheHeaderAreRefused)
{
    audiotest::TAudioTestInstance instance;
    Ref<TMemoryFileData> samples = Create<TMemoryFileData>(instance.get());
    // The channel count has a 16-bit field, which 70000 exceeds. 400000000 Hz at 8 bytes a frame
    // would be 3200000000 bytes a second, more than a signed 32-bit integer holds.
    for (auto [rate, channels] :
         {std::pair {48000, 0}, std::pair {48000, 70000}, std::pair {0, 2}, std::pair {400000000, 2}})
        EXPECT_THROW(Create<TVirtualWAVFile>(instance.get(), rate, channels, sfFloat, samples.get()), ERangeError)
            << rate << " Hz, " << channels << " channels";
}

TEST(AudioModelWav, AVirtualFileOverGrowingFloatDataAnnouncesItsCurrentLength)
{
    audiotest::TAudioTestInstance instance;
    Ref<TMemoryFileData> samples = Create<TMemoryFileData>(instance.get());
    Ref<TVirtualWAVFile> wav = Create<TVirtualWAVFile>(instance.get(), 48000, 2, sfFloat, samples.get());
    const QString file = instance.root() + u"/probe.wav"_s;

    struct Step {
        int frames;  // appended before this look
        const char* probed;  // ffprobe's duration
    };
    int written = 0;
    // The durations are running totals over 48000: 24000 frames give 0.5 s, 60000 give 1.25 s, and
    // 60001 give 1.2500208 s, which ffprobe prints as 1.250021. The last step shows that a single
    // frame is noticed.
    for (const Step& step : {Step {24000, "0.500000"}, Step {36000, "1.250000"}, Step {1, "1.250021"}}) {
        const std::vector<float> frames = Frames(written, step.frames);
        samples->Append(frames.data(), int(frames.size() * sizeof(float)));
        written += step.frames;
        const std::uint64_t dataBytes = std::uint64_t(written) * 8;

        // The same wav object is read at every step, so its header has to follow the samples
        // appended since the last look.
        const std::vector<std::uint8_t> bytes = ReadAll(wav.get());
        ASSERT_EQ(bytes.size(), dataBytes + 84);
        EXPECT_EQ(DataSize(bytes), dataBytes);
        EXPECT_EQ(RiffSize(bytes), dataBytes + 76);
        EXPECT_EQ(U16(bytes, 60), 3);  // IEEE float
        EXPECT_EQ(U16(bytes, 62), 2);
        EXPECT_EQ(U32(bytes, 64), 48000u);
        EXPECT_EQ(U32(bytes, 68), 48000u * 8);
        EXPECT_EQ(U16(bytes, 72), 8);
        EXPECT_EQ(U16(bytes, 74), 32);

        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        // Closed before probing, so that buffered bytes are on disk when the other process opens
        // the file.
        out.close();
        const QString probed = Probe(file);
        EXPECT_TRUE(probed.contains(u"codec_name=pcm_f32le"_s)) << probed.toStdString();
        EXPECT_TRUE(probed.contains(u"sample_rate=48000"_s)) << probed.toStdString();
        EXPECT_TRUE(probed.contains(u"channels=2"_s)) << probed.toStdString();
        EXPECT_TRUE(probed.contains(u"duration="_s + QString::fromLatin1(step.probed))) << probed.toStdString();
    }

    // Our own decoder reads it through a stream, sample for sample.
    Ref<TFileDataStream> stream(new TFileDataStream(wav.get()));
    sendalon::audio::DecoderPtr decoder
        = sendalon::audio::OpenReaderDecoder(CreateFileDataStreamReader(stream.get()), u"probe.wav"_s);
    ASSERT_EQ(decoder->format(), (sendalon::audio::StreamFormat {48000, 2}));
    EXPECT_EQ(decoder->lengthFrames(), written);
    // Room for 100 frames more than were written, so a decoder that delivers too many is caught by
    // the count and not hidden by a full buffer.
    std::vector<float> decoded(std::size_t(written + 100) * 2);
    std::int64_t got = 0;
    // Positions and counts are in frames, two floats each, hence got * 2. A read of 0 frames ends
    // the loop.
    while (std::int64_t n = decoder->read(decoded.data() + got * 2, written + 100 - got))
        got += n;
    ASSERT_EQ(got, written);
    decoded.resize(std::size_t(got) * 2);
    EXPECT_EQ(decoded, Frames(0, written));
}

TEST(AudioModelWav, SeeksStayInsideTheData)
{
    audiotest::TAudioTestInstance instance;
    Ref<TSilenceFileData> silence = Create<TSilenceFileData>(instance.get(), 0.01);  // 2004 bytes
    Ref<TFileDataStream> stream(new TFileDataStream(silence.get()));
    const std::int64_t size = stream->GetSize();
    ASSERT_EQ(size, 2004);
    struct Case {
        std::int64_t start;
        std::int64_t offset;
        TSeekOrigin origin;
        std::int64_t expected;
    };
    // Targets outside the data are clamped to 0 or to the size. From soEnd the offset counts
    // backwards: 4 gives size - 4, -4 would lie past the end and gives size, and size + 10 gives
    // 0.
    for (const Case& c :
         {Case {0, 5000, soBeginning, size}, Case {100, -1, soBeginning, 0}, Case {0, 500, soBeginning, 500},
          Case {500, 100, soCurrent, 600}, Case {500, -600, soCurrent, 0}, Case {500, 2000, soCurrent, size},
          Case {0, 4, soEnd, size - 4}, Case {0, -4, soEnd, size}, Case {0, size + 10, soEnd, 0}}) {
        // Sets a known position first, which the soCurrent cases build on.
        stream->Seek(c.start, soBeginning);
        EXPECT_EQ(stream->Seek(c.offset, c.origin), c.expected) << c.start << " " << c.offset << " " << int(c.origin);
        EXPECT_EQ(stream->GetPosition(), c.expected);
    }
    std::uint8_t buffer[16];
    stream->Seek(size - 6, soBeginning);
    EXPECT_EQ(stream->Read(buffer, 16), 6);
    EXPECT_EQ(stream->GetPosition(), size);
    EXPECT_EQ(stream->Read(buffer, 16), 0);
}

TEST(AudioModelWav, AReadOfAStalledDownloadEndsWithinItsBound)
{
    audiotest::TAudioTestInstance instance;
    Ref<TDownloadData> download = Create<TDownloadData>(instance.get());
    const std::vector<std::uint8_t> head(1000, 7);
    download->Append(head.data(), int(head.size()));
    // Finish is never called here, so the data stays incomplete and the stream's bound of 50 has
    // to end the read.
    Ref<TFileDataStream> stream(new TFileDataStream(download.get(), 50));

    std::vector<std::uint8_t> buffer(4000);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(stream->Read(buffer.data(), 4000), 1000);  // what arrived, once the bound passed
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(download->AwaitWaiter());  // it did wait for the rest
    // Far above the bound, to allow for a slow machine while still catching a read that hangs.
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(stream->GetPosition(), 1000);
}

TEST(AudioModelWav, AStreamAbortEndsAWaitingRead)
{
    audiotest::TAudioTestInstance instance;
    Ref<TDownloadData> download = Create<TDownloadData>(instance.get());
    // Without a time limit and without data, Abort is what has to end the read.
    Ref<TFileDataStream> stream(new TFileDataStream(download.get(), INFINITE_TIMEOUT));

    // -1 stands for "not returned yet", which a result of 0 bytes could not be told from.
    std::atomic<int> result {-1};
    std::thread reader([&] {
        std::uint8_t buffer[100];
        result = stream->Read(buffer, 100);
    });
    ASSERT_TRUE(download->AwaitWaiter());
    EXPECT_EQ(result.load(), -1);  // still waiting: nothing has arrived
    stream->Abort();
    reader.join();
    EXPECT_EQ(result.load(), 0);
    std::uint8_t buffer[100];
    EXPECT_EQ(stream->Read(buffer, 100), 0);  // no more waiting after an abort
}

TEST(AudioModelWav, AWaitingReadTakesTheBytesAsTheyArrive)
{
    audiotest::TAudioTestInstance instance;
    Ref<TDownloadData> download = Create<TDownloadData>(instance.get());
    Ref<TFileDataStream> stream(new TFileDataStream(download.get(), INFINITE_TIMEOUT));

    std::atomic<int> result {-1};
    std::vector<std::uint8_t> buffer(300);
    std::thread reader([&] { result = stream->Read(buffer.data(), 300); });
    ASSERT_TRUE(download->AwaitWaiter());
    const std::vector<std::uint8_t> data(300, 9);
    // The first 200 bytes do not satisfy the request for 300, so the read has to go on waiting for
    // the second append.
    download->Append(data.data(), 200);
    download->Append(data.data(), 100);
    // The buffer belongs to the reader thread until the join; comparing it earlier would be a data
    // race.
    reader.join();
    EXPECT_EQ(result.load(), 300);
    EXPECT_EQ(buffer, data);

    // A download that ends short of the request: the read takes the rest at once.
    download->Append(data.data(), 50);
    // With an infinite timeout, it is the end of the download that lets a request for 300 return
    // with the 50 bytes left.
    download->Finish();
    EXPECT_EQ(stream->Read(buffer.data(), 300), 50);
}
