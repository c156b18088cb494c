// Joins of items of different formats as the program's engine plays them in real time: an MP3 made by an
// encoder from a known WAV delivers exactly the frames its length says (its encoder delay and
// padding taken off), as a FLAC of the same WAV does; and an MP3 prebuffered while a FLAC plays
// follows it with no silence at the join, also when it is taken over the way a player takes a
// prebuffered item (stopped and rewound, then started at once).
#include "../audio/audio_test_card.h"
#include "../audio/audio_test_items.h"
#include "../app/startup_instance.h"
#include "../classes/test_instance.h"  // WaitUntil

#include "audio/output/bass_mixer.h"
#include "audio/source/base_bass_audio_source.h"
#include "platform/audio/decode/decoder_factory.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "playout/sources/source_control.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

constexpr int kRate = 44100;
constexpr std::int64_t kFrames = 3 * kRate + 1234;  // not a whole number of codec frames

class TJoinTestItem final : public audiotest::TMemoryFileItem {
    SENDALON_CLASS(TJoinTestItem, audiotest::TMemoryFileItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("JoinTestItem"); }
    using audiotest::TMemoryFileItem::TMemoryFileItem;

protected:
    ~TJoinTestItem() override = default;
};

void RunTool(const QString& iProgram, const QStringList& iArguments)
{
    QProcess process;
    process.start(iProgram, iArguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error((iProgram + u" failed: "_s + QString::fromLocal8Bit(process.readAllStandardError()))
                                     .toStdString());
}

QByteArray ReadAll(const QString& iPath)
{
    QFile file(iPath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + iPath.toStdString());
    return file.readAll();
}

// Every frame of iDecoder.
std::vector<float> DecodeAll(sendalon::audio::Decoder& iDecoder)
{
    const int channels = iDecoder.format().channels;
    std::vector<float> all;
    std::vector<float> block(4096 * std::size_t(channels));
    for (;;) {
        const std::int64_t got = iDecoder.read(block.data(), 4096);
        if (got <= 0)
            break;
        all.insert(all.end(), block.begin(), block.begin() + got * channels);
    }
    return all;
}

// The longest run of frames in which every channel is exactly zero, from iFirst on.
std::int64_t LongestZeroRun(const std::vector<float>& iSamples, int iChannels, std::size_t iFirst = 0)
{
    std::int64_t longest = 0, run = 0;
    for (std::size_t f = iFirst; f < iSamples.size() / std::size_t(iChannels); ++f) {
        bool zero = true;
        for (int c = 0; c < iChannels; ++c)
            zero = zero && iSamples[f * std::size_t(iChannels) + std::size_t(c)] == 0.0f;
        run = zero ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

class JoinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fFolder = new QTemporaryDir();
        const QString wav = fFolder->filePath(u"tone.wav"_s);
        // A stereo tone of a known number of frames, each channel its own pitch.
        RunTool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                          u"sine=frequency=440:sample_rate=%1"_s.arg(kRate), u"-f"_s, u"lavfi"_s, u"-i"_s,
                          u"sine=frequency=660:sample_rate=%1"_s.arg(kRate), u"-filter_complex"_s,
                          u"[0:a][1:a]amerge=inputs=2,atrim=end_sample=%1"_s.arg(kFrames), u"-c:a"_s, u"pcm_s16le"_s,
                          wav});
        RunTool(u"flac"_s, {u"-s"_s, u"-f"_s, wav, u"-o"_s, fFolder->filePath(u"tone.flac"_s)});
        RunTool(u"lame"_s, {u"--quiet"_s, u"-b"_s, u"128"_s, wav, fFolder->filePath(u"tone.mp3"_s)});
    }
    static void TearDownTestSuite()
    {
        delete fFolder;
        fFolder = nullptr;
    }
    static QString File(const QString& iName) { return fFolder->filePath(iName); }

    static inline QTemporaryDir* fFolder = nullptr;
};

// The length a file reports is the number of frames it delivers: the WAV's, encoder delay and
// padding taken off, from a file on disk and from the same bytes handed over by the system.
TEST_F(JoinTest, EachFormatDeliversExactlyTheFramesItsLengthSays)
{
    for (const QString& name : {u"tone.wav"_s, u"tone.flac"_s, u"tone.mp3"_s}) {
        SCOPED_TRACE(name.toStdString());
        sendalon::audio::DecoderPtr fromFile = sendalon::audio::OpenFileDecoder(File(name));
        EXPECT_EQ(fromFile->lengthFrames(), kFrames);
        EXPECT_EQ(std::int64_t(DecodeAll(*fromFile).size() / 2), kFrames);

        struct TBytes final : sendalon::audio::ByteReader {
            QByteArray Bytes;
            std::int64_t Position = 0;
            std::int64_t read(void* oData, std::int64_t iSize) override
            {
                const std::int64_t count = std::clamp<std::int64_t>(Bytes.size() - Position, 0, iSize);
                std::memcpy(oData, Bytes.constData() + Position, std::size_t(count));
                Position += count;
                return count;
            }
            bool seek(std::int64_t iPosition) override
            {
                Position = iPosition;
                return iPosition >= 0 && iPosition <= Bytes.size();
            }
            std::int64_t size() const override { return Bytes.size(); }
        };
        auto reader = std::make_unique<TBytes>();
        reader->Bytes = ReadAll(File(name));
        sendalon::audio::DecoderPtr fromBytes = sendalon::audio::OpenReaderDecoder(std::move(reader), name);
        EXPECT_EQ(fromBytes->lengthFrames(), kFrames);
        EXPECT_EQ(std::int64_t(DecodeAll(*fromBytes).size() / 2), kFrames);
    }
}

// A FLAC plays on air while the MP3 after it waits, prebuffered, on an output nobody hears; at
// the FLAC's last frame the MP3 moves over and starts. The engine decodes ahead in real time: a
// start that had to wait for the decoder would begin with a block of digital silence.
TEST_F(JoinTest, AnMp3AfterAFlacJoinsWithoutSilence)
{
    // The program's audio module as the program makes it: its engine in real time.
    startuptest::TStartupInstance run;
    TInstanceData* instance = run.instance();
    sendalon::audio::Engine& engine = run.Engine();
    TMixerChannel air = engine.createMixer(sendalon::audio::StreamFormat {kRate, 2}, {});
    TMixerChannel parking = engine.createMixer(sendalon::audio::StreamFormat {kRate, 2}, {});
    Ref<TBassMixer> airSink = Create<TBassMixer>(instance, air, 1);
    Ref<TBassMixer> parkingSink = Create<TBassMixer>(instance, parking, 1);

    // What the MP3 itself holds at its start: its own longest run of exact zeros there.
    sendalon::audio::DecoderPtr mp3 = sendalon::audio::OpenFileDecoder(File(u"tone.mp3"_s));
    std::vector<float> material = DecodeAll(*mp3);
    material.resize(std::size_t(kRate / 10) * 2);
    const std::int64_t materialRun = LongestZeroRun(material, 2);

    const auto item = [&](const QString& iName) {
        Ref<TJoinTestItem> made = Create<TJoinTestItem>(instance);
        made->Bytes = ReadAll(File(iName));
        made->SetTitle(iName);
        return made;
    };
    Ref<TJoinTestItem> flacItem = item(u"tone.flac"_s);
    Ref<TJoinTestItem> mp3Item = item(u"tone.mp3"_s);
    Ref<ISourceControl> flac(
        Create<TOnAirSourceControl>(instance, flacItem->BuildSource(apOnAir), Ref<IAudioSink>(airSink.get()))
            .get());
    Ref<ISourceControl> next(
        Create<TOnAirSourceControl>(instance, mp3Item->BuildSource(apOnAir), Ref<IAudioSink>(parkingSink.get()))
            .get());
    const auto decodeChannel = [](ISourceControl* iControl) {
        auto source = QueryRef<IBassAudioSource>(iControl->GetSource());
        return source ? std::dynamic_pointer_cast<sendalon::audio::DecodeChannel>(source->GetChannel()) : nullptr;
    };
    const auto flacChannel = decodeChannel(flac.get());
    const auto mp3Channel = decodeChannel(next.get());
    ASSERT_TRUE(flacChannel && mp3Channel);
    // Both have decoded ahead, as they would have by their turn.
    ASSERT_TRUE(WaitUntil([&] { return flacChannel->bufferedFrames() >= 4096 && mp3Channel->bufferedFrames() >= 4096; },
                          std::chrono::seconds(30)));

    flac->Play();
    // The FLAC to its last frame, in pulls of a tenth of a second so the decoder keeps ahead.
    std::vector<float> out;
    for (std::int64_t done = 0; done < kFrames;) {
        const int frames = int(std::min<std::int64_t>(kRate / 10, kFrames - done));
        ASSERT_TRUE(WaitUntil([&] { return flacChannel->bufferedFrames() >= std::min<std::int64_t>(frames, kFrames - done)
                                           || flacChannel->ended(); }, std::chrono::seconds(30)));
        const std::vector<float> block = audiotest::PullMixer(air, frames);
        out.insert(out.end(), block.begin(), block.end());
        done += frames;
    }
    // The take-over: to the on-air output, stopped and rewound to its Cue In, started.
    next->GetSource()->Attach(airSink.get());
    next->Stop();
    next->Play();
    const std::vector<float> after = audiotest::PullMixer(air, kRate / 10);
    out.insert(out.end(), after.begin(), after.end());

    EXPECT_EQ(mp3Channel->underruns(), 0u) << "the MP3 had to be waited for";
    const std::int64_t joinRun = LongestZeroRun(out, 2, std::size_t(kFrames - kRate / 10));
    EXPECT_LE(joinRun, std::max<std::int64_t>(materialRun, 1))
        << "a run of " << joinRun << " frames of digital silence at the join";
    next->Stop();
    flac->Stop();
}

}  // namespace
