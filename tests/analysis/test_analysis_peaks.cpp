// Peaks, automatic cue points and loudness on the instance the program's start-up makes (its audio
// module rendering offline), from files made here: float WAV files written sample by sample (so
// every expected value is computed from the same samples), FLAC copies made with ffmpeg, and the
// EBU test tones made with sox.
#include "../app/startup_instance.h"
#include "../audio/audio_test_wav.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "analysis/peaks/auto_cue.h"
#include "analysis/peaks/loudness_analyzer.h"
#include "analysis/peaks/multi_peak_analyzer.h"
#include "analysis/peaks/peak_analyzer.h"
#include "audio/mux/multi_playlist.h"
#include "audio/silence/silence_playlist_item.h"
#include "classes/texts/value_text.h"
#include "app/filedata/file_data.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_types.h"
#include "platform/audio/engine/audio_toolbox.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/playlist/file_playlist_item_intf.h"

#include "classes/json/document_tree.h"  // the log entries' data, for SystemLogTexts
#include "../log_texts.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// ---------------------------------------------------------------------------------------------
// Files

// 32-bit float WAV of interleaved samples.
void WriteFloatWav(const QString& iPath, int iRate, int iChannels, const std::vector<float>& iSamples)
{
    const QByteArray bytes = audiotest::FloatWavHeader(iRate, iChannels, std::uint32_t(iSamples.size() * 4))
        + audiotest::FloatSamples(iSamples);
    QFile file(iPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

bool HaveTool(const QString& iTool) { return !QStandardPaths::findExecutable(iTool).isEmpty(); }

// Skips outside CI when the tool is missing; fails in CI.
#define REQUIRE_TOOL(tool)                                                                                             \
    do {                                                                                                               \
        if (!HaveTool(tool)) {                                                                                         \
            if (qEnvironmentVariableIsSet("CI"))                                                                       \
                FAIL() << "missing tool " << QString(tool).toStdString();                                              \
            GTEST_SKIP() << "needs " << QString(tool).toStdString();                                                   \
        }                                                                                                              \
    } while (false)

// Through the shell's pipe rather than QProcess: the thread sanitizer loses track of a
// QProcess child started while other threads run.
void RunTool(const QString& iProgram, const QStringList& iArgs)
{
    QString command = iProgram;
    for (QString arg : iArgs)
        command += u" '"_s + arg.replace(u"'"_s, u"'\\''"_s) + u"'"_s;
    command += u" 2>&1"_s;
    FILE* pipe = popen(command.toLocal8Bit().constData(), "r");
    ASSERT_NE(pipe, nullptr) << command.toStdString();
    QByteArray output;
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, qsizetype(read));
    ASSERT_EQ(pclose(pipe), 0) << command.toStdString() << ": " << output.toStdString();
}

Ref<IFileData> OpenFileData(IInstanceData* iInstance, const QString& iPath)
{
    auto* file = new QFile(iPath);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        throw std::runtime_error("cannot open " + iPath.toStdString());
    }
    return Ref<IFileData>(Create<TStreamFileData>(iInstance, static_cast<QIODevice*>(file), true).get());
}

class TAnalysisTest : public ::testing::Test {
protected:
    // iIni: the station's main configuration file.
    explicit TAnalysisTest(const QByteArray& iIni = {}) : fRun(startuptest::OfflineStartup(iIni)), fInstance(fRun.instance()) { }
    QString Path(const QString& iName) const { return fRun.Root() + iName; }
    Ref<IFileData> Data(const QString& iName) { return OpenFileData(fInstance, Path(iName)); }
    startuptest::TStartupInstance fRun;
    TInstanceData* fInstance;
};

// ---------------------------------------------------------------------------------------------
// Loudness

class LoudnessTest : public TAnalysisTest {
protected:
    TLoudnessInfo Measure(const QString& iName)
    {
        auto analyzer = Create<TBassLoudnessAnalyzer>(fInstance);
        TLoudnessInfo info;
        analyzer->AnalyzeFile(Data(iName).get(), info);
        return info;
    }
    // A sox sine of iSeconds at iDb dBFS per channel.
    void Tone(const QString& iName, int iChannels, double iSeconds, double iDb, double iFrequency = 1000)
    {
        RunTool(u"sox"_s,
                {u"-n"_s, u"-r"_s, u"48000"_s, u"-b"_s, u"32"_s, u"-e"_s, u"floating-point"_s, u"-c"_s,
                 QString::number(iChannels), Path(iName), u"synth"_s, QString::number(iSeconds), u"sine"_s,
                 QString::number(iFrequency), u"gain"_s, QString::number(iDb)});
    }
    void Concat(const QStringList& iParts, const QString& iName)
    {
        QStringList args;
        for (const QString& part : iParts)
            args << Path(part);
        RunTool(u"sox"_s, args << Path(iName));
    }
};

// EBU Tech 3341 cases 1 to 5 and EBU Tech 3342 case 1, made with sox.
TEST_F(LoudnessTest, EbuTestSignalsReadTheirLoudness)
{
    REQUIRE_TOOL(u"sox"_s);
    Tone(u"m23.wav"_s, 2, 20, -23);
    Tone(u"m33.wav"_s, 2, 20, -33);
    Tone(u"m36.wav"_s, 2, 10, -36);
    Tone(u"m23long.wav"_s, 2, 60, -23);
    Tone(u"m72.wav"_s, 2, 10, -72);
    Tone(u"m26.wav"_s, 2, 20, -26);
    Tone(u"m20.wav"_s, 2, 20.1, -20);
    Tone(u"lra20.wav"_s, 2, 20, -20);
    Tone(u"lra30.wav"_s, 2, 20, -30);
    Concat({u"m36.wav"_s, u"m23long.wav"_s, u"m36.wav"_s}, u"case3.wav"_s);
    Concat({u"m72.wav"_s, u"m36.wav"_s, u"m23long.wav"_s, u"m36.wav"_s, u"m72.wav"_s}, u"case4.wav"_s);
    Concat({u"m26.wav"_s, u"m20.wav"_s, u"m26.wav"_s}, u"case5.wav"_s);
    Concat({u"lra20.wav"_s, u"lra30.wav"_s}, u"lra.wav"_s);

    struct Case {
        QString file;
        double loudness;
        double duration;
    };
    for (const Case& c :
         {Case {u"m23.wav"_s, -23.0, 20}, Case {u"m33.wav"_s, -33.0, 20}, Case {u"case3.wav"_s, -23.0, 80},
          Case {u"case4.wav"_s, -23.0, 100}, Case {u"case5.wav"_s, -23.0, 60.1}}) {
        SCOPED_TRACE(c.file.toStdString());
        const TLoudnessInfo info = Measure(c.file);
        EXPECT_NEAR(info.Levels[ltLoudness], c.loudness, 0.1);
        EXPECT_NEAR(info.Duration, c.duration, 1e-6);
    }
    const TLoudnessInfo tone = Measure(u"m23.wav"_s);
    EXPECT_NEAR(tone.Levels[ltPeak], -23.0, 0.05);
    EXPECT_NEAR(tone.Levels[ltTruePeak], -23.0, 0.1);
    // Tech 3342 case 1: 20 s at -20 LUFS then 20 s at -30 LUFS has a range of 10 LU.
    EXPECT_NEAR(Measure(u"lra.wav"_s).LoudnessRange, 10.0, 1.0);
    EXPECT_NEAR(Measure(u"m23.wav"_s).LoudnessRange, 0.0, 0.5);
}

TEST_F(LoudnessTest, MonoMeasuresAsTheSameSignalOnBothSides)
{
    REQUIRE_TOOL(u"sox"_s);
    Tone(u"mono.wav"_s, 1, 20, -23);
    Tone(u"stereo.wav"_s, 2, 20, -23);
    const TLoudnessInfo mono = Measure(u"mono.wav"_s);
    const TLoudnessInfo stereo = Measure(u"stereo.wav"_s);
    EXPECT_NEAR(mono.Levels[ltLoudness], stereo.Levels[ltLoudness], 0.01);
    EXPECT_NEAR(mono.Levels[ltLoudness], -23.0, 0.1);
}

// A 12 kHz sine at 48 kHz with a phase of 45 degrees: every sample lies 3 dB below the wave's
// crest, which only an oversampling meter sees.
TEST_F(LoudnessTest, TruePeakSeesTheCrestBetweenSamples)
{
    const int rate = 48000;
    std::vector<float> samples;
    for (int n = 0; n < rate * 5; ++n) {
        const float x = float(0.5 * std::sin(M_PI / 2 * n + M_PI / 4));
        samples.push_back(x);
        samples.push_back(x);
    }
    WriteFloatWav(Path(u"tp.wav"_s), rate, 2, samples);
    const TLoudnessInfo info = Measure(u"tp.wav"_s);
    EXPECT_NEAR(info.Levels[ltPeak], 20 * std::log10(0.5 * std::sqrt(0.5)), 0.01);
    EXPECT_NEAR(info.Levels[ltTruePeak], 20 * std::log10(0.5), 0.3);
    EXPECT_GT(info.Levels[ltTruePeak], info.Levels[ltPeak] + 2.5);
}

TEST_F(LoudnessTest, LevelPositionsAndSilence)
{
    const int rate = 8000;
    // 1 s silence, 0.5 s at 0.5 (-6.02 dBFS), a single sample at 0.1 at 2.0 s, silence to 3 s.
    std::vector<float> samples(std::size_t(rate * 3), 0.0f);
    for (int n = rate; n < rate + rate / 2; ++n)
        samples[std::size_t(n)] = (n % 2) ? 0.5f : -0.5f;
    samples[std::size_t(2 * rate)] = 0.1f;
    WriteFloatWav(Path(u"levels.wav"_s), rate, 1, samples);
    const TLoudnessInfo info = Measure(u"levels.wav"_s);
    auto first = [&](int iDb) { return info.FirstSampleValuePosition[std::size_t(iDb + 100)]; };
    auto last = [&](int iDb) { return info.LastSampleValuePosition[std::size_t(iDb + 100)]; };
    EXPECT_DOUBLE_EQ(info.Duration, 3.0);
    for (int db = -6; db <= 0; ++db) {
        EXPECT_EQ(first(db), -1) << db;
        EXPECT_EQ(last(db), -1) << db;
    }
    EXPECT_DOUBLE_EQ(first(-7), 1.0);
    EXPECT_DOUBLE_EQ(last(-7), 1.5 - 1.0 / rate);
    EXPECT_DOUBLE_EQ(first(-20), 1.0);
    EXPECT_DOUBLE_EQ(last(-20), 2.0);
    EXPECT_DOUBLE_EQ(first(-100), 0.0);
    EXPECT_DOUBLE_EQ(last(-100), 3.0 - 1.0 / rate);
    EXPECT_NEAR(info.Levels[ltPeak], -6.02, 0.01);

    WriteFloatWav(Path(u"silence.wav"_s), rate, 2, std::vector<float>(std::size_t(rate * 4), 0.0f));
    const TLoudnessInfo silence = Measure(u"silence.wav"_s);
    EXPECT_EQ(silence.Levels[ltPeak], -200);
    EXPECT_EQ(silence.Levels[ltTruePeak], -200);
    EXPECT_EQ(silence.Levels[ltLoudness], TLoudnessInfo::NOT_MEASURED);
    EXPECT_EQ(silence.LoudnessRange, TLoudnessInfo::NOT_MEASURED);
}

TEST_F(LoudnessTest, DurationIsTheWholeStreamAndBadFilesRaise)
{
    const int rate = 8000;
    WriteFloatWav(Path(u"two.wav"_s), rate, 1, std::vector<float>(std::size_t(rate * 2), 0.25f));
    auto data = Data(u"two.wav"_s);
    TAnalysisDecoder channel(data.get());
    std::vector<float> skip(static_cast<std::size_t>(rate));
    ASSERT_EQ(channel.decoder().read(skip.data(), rate), rate);
    TLoudnessInfo info;
    std::int64_t lastProgress = -1;
    Create<TBassLoudnessAnalyzer>(fInstance)->AnalyzeChannel(channel, info, [&](std::int64_t iPos, std::int64_t) {
        lastProgress = iPos;
    });
    EXPECT_DOUBLE_EQ(info.Duration, 2.0);
    EXPECT_EQ(lastProgress, rate * 4);  // the bytes measured: the second half
    EXPECT_DOUBLE_EQ(info.FirstSampleValuePosition[0], 0.0);  // counted from where it started

    QFile junk(Path(u"junk.wav"_s));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(5000, 'x'));
    junk.close();
    try {
        Measure(u"junk.wav"_s);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(u"BASS_StreamCreateFile: Error "_s)) << e.Message().toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Automatic cue points

class TCueTestItem final : public TCueablePlaylistItem {
    SENDALON_CLASS(TCueTestItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("AutoCueTestItem"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    ~TCueTestItem() override = default;
};

// A file item over a file of the test; remembers the purposes its data was made for.
class TFileTestItem final : public TCueablePlaylistItem, public IFilePlaylistItem {
    SENDALON_CLASS(TFileTestItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("AnalysisFileTestItem"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;
    IFilePlaylistItem* AsFile() override { return this; }
    QString GetFilename() override { return fPath; }
    void SetFilename(const QString& iValue) override { fPath = iValue; }
    Ref<IFileData> CreateFileData(TAudioPurpose iPurpose) override
    {
        std::lock_guard lock(fMutex);
        fPurposes.push_back(iPurpose);
        return OpenFileData(Instance(), fPath);
    }
    std::vector<TAudioPurpose> Purposes()
    {
        std::lock_guard lock(fMutex);
        return fPurposes;
    }
    QString fPath;

protected:
    ~TFileTestItem() override = default;

private:
    std::mutex fMutex;
    std::vector<TAudioPurpose> fPurposes;
};

constexpr int kCueRate = 48000;
// Frames of the cue file: the right channel starts at kFirst; loud (0.8) to kLoudEnd, then
// -26 dB (0.05, under the fade threshold of -20 dB) to kQuietEnd where the left channel has the
// last non-zero sample; silence to kFrames.
constexpr std::int64_t kFirst = 48000 + 123;
constexpr std::int64_t kLoudEnd = 3 * 48000 + 7;
constexpr std::int64_t kQuietEnd = 4 * 48000 + 301;
constexpr std::int64_t kFrames = 5 * 48000;

void WriteCueFile(const QString& iPath)
{
    std::vector<float> samples(std::size_t(kFrames * 2), 0.0f);
    samples[std::size_t(kFirst * 2 + 1)] = 0.001f;
    for (std::int64_t f = kFirst + 1; f < kQuietEnd; ++f) {
        const float a = f < kLoudEnd ? 0.8f : 0.05f;
        const float s = (f % 3 == 0) ? -a : a;
        samples[std::size_t(f * 2)] = s;
        samples[std::size_t(f * 2 + 1)] = s;
    }
    samples[std::size_t((kQuietEnd - 1) * 2 + 1)] = 0;  // only the left side is last
    WriteFloatWav(iPath, kCueRate, 2, samples);
}

class AutoCueTest : public TAnalysisTest {
protected:
    explicit AutoCueTest(const QByteArray& iIni = {}) : TAnalysisTest(iIni) { }
    void SetUp() override
    {
        WriteCueFile(Path(u"cue.wav"_s));
        fItem = Create<TCueTestItem>(fInstance);
    }
    Ref<TCueTestItem> fItem;
};

TEST_F(AutoCueTest, PointsLandOnTheFramesTheThresholdsGive)
{
    QStringList files {u"cue.wav"_s};
    if (HaveTool(u"ffmpeg"_s)) {
        RunTool(u"ffmpeg"_s,
                {u"-v"_s, u"error"_s, u"-y"_s, u"-i"_s, Path(u"cue.wav"_s), u"-c:a"_s, u"flac"_s, u"-sample_fmt"_s,
                 u"s32"_s, Path(u"cue.flac"_s)});
        files << u"cue.flac"_s;
    }
    for (const QString& file : files)
        for (std::uint32_t buffer : {7u, 1000u, 262144u}) {
            SCOPED_TRACE(file.toStdString() + " buffer " + std::to_string(buffer));
            auto data = Data(file);
            TAnalysisDecoder channel(data.get());
            TAutoCueSearch search;
            search.CueIn = search.FadeOut = search.CueOut = true;
            search.BufferSize = buffer;
            const TAutoCuePositions found = TBassAutoCueEngine::SearchCuePositions(channel, search);
            EXPECT_DOUBLE_EQ(found.CueIn, double(kFirst) / kCueRate);
            EXPECT_DOUBLE_EQ(found.FadeOut, double(kLoudEnd) / kCueRate);
            EXPECT_DOUBLE_EQ(found.CueOut, double(kQuietEnd) / kCueRate);
        }
}

TEST_F(AutoCueTest, FileItemBringsItsOwnData)
{
    auto item = Create<TFileTestItem>(fInstance);
    item->fPath = Path(u"cue.wav"_s);
    auto engine = Create<TBassAutoCueEngine>(fInstance);
    engine->PerformAutoCueItemSelective(item.get(), {ptCueIn}, true);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), std::round(double(kFirst) / kCueRate * 1000) / 1000);
    EXPECT_EQ(item->Purposes(), std::vector<TAudioPurpose>({apOnAir}));
    EXPECT_THROW(engine->PerformAutoCueItem(fItem.get()), sendalon::audio::EBassAudio);  // no file
}

TEST_F(AutoCueTest, ItemGetsRequestedPointsAndLosesUndetectedOnes)
{
    auto engine = Create<TBassAutoCueEngine>(fInstance);
    EXPECT_EQ(engine->Threshold(ptFadeOut), -20);
    fItem->SetCuePosition(ptCueOut, 4.9);
    fItem->SetCuePosition(ptStartNext, 2.5);
    engine->PerformAutoCue(fItem.get(), Data(u"cue.wav"_s).get());
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueIn), std::round(double(kFirst) / kCueRate * 1000) / 1000);
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptFadeOut), std::round(double(kLoudEnd) / kCueRate * 1000) / 1000);
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueOut), std::round(double(kQuietEnd) / kCueRate * 1000) / 1000);
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptStartNext), 2.5);  // not ours to touch

    // Digital silence: every requested point is cleared.
    WriteFloatWav(Path(u"silence.wav"_s), kCueRate, 2, std::vector<float>(std::size_t(kCueRate), 0.0f));
    engine->PerformAutoCueSelective(fItem.get(), Data(u"silence.wav"_s).get(), {ptCueIn, ptCueOut}, true);
    EXPECT_EQ(fItem->GetCuePosition(ptCueIn), 0);
    EXPECT_EQ(fItem->GetCuePosition(ptCueOut), 0);
    EXPECT_NE(fItem->GetCuePosition(ptFadeOut), 0);

    // A file that cannot be decoded raises and leaves the item as it was.
    QFile junk(Path(u"junk.mp3"_s));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(3000, '\x11'));
    junk.close();
    EXPECT_THROW(engine->PerformAutoCue(fItem.get(), Data(u"junk.mp3"_s).get()), sendalon::audio::EBassAudio);
    EXPECT_NE(fItem->GetCuePosition(ptFadeOut), 0);
}

// File data that, at its first read, asks another thread to open an update of the item: a
// search that held the item's lock while decoding would make that wait run out.
class TItemProbeFileData final : public TStreamFileData {
    SENDALON_CLASS(TItemProbeFileData, TStreamFileData)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("ItemProbeFileData"); }
    TItemProbeFileData(IInstanceData* iInstance, QIODevice* iStream, IPlaylistItem* iItem)
        : TStreamFileData(iInstance, iStream, true), fItem(iItem)
    { }
    int Read(std::int64_t iOffset, void* iBuffer, int iCount) override
    {
        if (!fProbed.exchange(true))
            fItemFree = std::async(std::launch::async, [this] {
                            if (!fItem->BeginUpdateWithTimeout(10000))
                                return false;
                            fItem->EndUpdate();
                            return true;
                        }).get();
        return TStreamFileData::Read(iOffset, iBuffer, iCount);
    }
    std::atomic<bool> fProbed {false};
    std::atomic<bool> fItemFree {false};

private:
    IPlaylistItem* fItem;
};

TEST_F(AutoCueTest, FileIsReadWithoutTheItemsLock)
{
    auto* file = new QFile(Path(u"cue.wav"_s));
    ASSERT_TRUE(file->open(QIODevice::ReadOnly));
    auto data = Create<TItemProbeFileData>(fInstance, static_cast<QIODevice*>(file), fItem.get());
    Create<TBassAutoCueEngine>(fInstance)->PerformAutoCue(fItem.get(), data.get());
    EXPECT_TRUE(data->fProbed);
    EXPECT_TRUE(data->fItemFree);
    EXPECT_NE(fItem->GetCuePosition(ptCueOut), 0);
}

class AutoCueConfigTest : public AutoCueTest {
protected:
    AutoCueConfigTest()
        : AutoCueTest("[AutoCue]\nCueOutEnabled=off\nFadeOutThreshold=-40,7\nCueInThreshold=-30\n"
                      "MaxFadeLength=0.5\n")
    { }
};

TEST_F(AutoCueConfigTest, ConfigurationDecidesUnforcedRuns)
{
    auto engine = Create<TBassAutoCueEngine>(fInstance);
    EXPECT_EQ(engine->Threshold(ptFadeOut), -40);  // comma decimal, truncated
    EXPECT_EQ(engine->Threshold(ptCueIn), -30);
    EXPECT_FALSE(engine->Enabled(ptCueOut));
    EXPECT_DOUBLE_EQ(engine->MaxFadeLength(), 0.5);

    // Unforced with Cue Out disabled but requested: Cue Out is cleared. Cue In is the first
    // sample above -30 dB (the 0.001 sample is below it); Fade Out at -40 dB takes the quiet tail.
    fItem->SetCuePosition(ptCueOut, 4.9);
    engine->PerformAutoCue(fItem.get(), Data(u"cue.wav"_s).get());
    EXPECT_EQ(fItem->GetCuePosition(ptCueOut), 0);
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueIn), std::round(double(kFirst + 1) / kCueRate * 1000) / 1000);
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptFadeOut), std::round(double(kQuietEnd) / kCueRate * 1000) / 1000);

    // Forced with -20 dB for Fade Out through a search of our own: Cue Out is limited to Fade Out
    // + 0.5 s only when both were asked for.
    auto data = Data(u"cue.wav"_s);
    TAutoCueSearch search;
    search.FadeOut = search.CueOut = true;
    search.MaxFadeLength = 0.5;
    {
        TAnalysisDecoder channel(data.get());
        const auto found = TBassAutoCueEngine::SearchCuePositions(channel, search);
        EXPECT_DOUBLE_EQ(found.CueOut, double(kLoudEnd) / kCueRate + 0.5);
        EXPECT_EQ(found.CueIn, 0);
    }
    search.FadeOut = false;
    {
        TAnalysisDecoder channel(data.get());
        EXPECT_DOUBLE_EQ(TBassAutoCueEngine::SearchCuePositions(channel, search).CueOut, double(kQuietEnd) / kCueRate);
    }
}

class AutoCueBadConfigTest : public TAnalysisTest {
protected:
    AutoCueBadConfigTest() : TAnalysisTest("[AutoCue]\nCueInThreshold=loud\n") { }
};

TEST_F(AutoCueBadConfigTest, ThresholdThatIsNoNumberFailsConstruction)
{
    try {
        Create<TBassAutoCueEngine>(fInstance);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Invalid floating point value: loud"_s);
    }
}

// ---------------------------------------------------------------------------------------------
// Peaks

// 16 s at 16384 Hz, stereo: level L has 128 / 2^L samples per peak for L up to 7, and every
// resolution used here is a power of two, so the expected peaks are exact.
constexpr int kPeakRate = 16384;
constexpr std::int64_t kPeakFrames = std::int64_t(kPeakRate) * 16;
constexpr double kPeakDuration = 16.0;

std::vector<float> PeakSamples()
{
    std::vector<float> samples(std::size_t(kPeakFrames * 2));
    std::uint32_t state = 12345;
    for (float& s : samples) {
        state = state * 1664525u + 1013904223u;
        s = (float(state >> 8) / float(1u << 24)) * 1.8f - 0.9f;
    }
    return samples;
}

// Level L peaks of the whole file, computed here.
std::vector<float> ExpectedPeaks(const std::vector<float>& iSamples, int iLevel)
{
    const std::size_t count = std::size_t(PEAKS_PER_CHUNK) << iLevel;
    const std::size_t per = iSamples.size() / count;
    std::vector<float> peaks(count, 0.0f);
    for (std::size_t n = 0; n < count; ++n)
        for (std::size_t s = n * per; s < (n + 1) * per; ++s)
            peaks[n] = std::max(peaks[n], std::fabs(iSamples[s]));
    return peaks;
}

class TDataReadyRecorder {
public:
    explicit TDataReadyRecorder(IInstanceData* iInstance) : fQueue(iInstance, u"PeakObserver"_s, false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            if (iMessage.MessageType == MSG_DATA_READY)
                ++fCount;
        });
    }
    TMessageHandle Handle() const { return fQueue.Handle(); }
    int Count() const { return fCount.load(); }

private:
    std::atomic<int> fCount {0};
    TThreadMessageQueue fQueue;
};

class PeakTest : public TAnalysisTest {
protected:
    void SetUp() override
    {
        fSamples = PeakSamples();
        WriteFloatWav(Path(u"peaks.wav"_s), kPeakRate, 2, fSamples);
        fService = Ref<TMemoryPeakDataService>(new TMemoryPeakDataService());
    }
    Ref<TBassPeakAnalyzer> Analyzer(const QString& iName = u"peaks.wav"_s, double iDuration = kPeakDuration,
                                    IPeakDataService* iService = nullptr)
    {
        auto analyzer = Create<TBassPeakAnalyzer>(fInstance, iService ? iService : fService.get());
        analyzer->InitializeFileData(Data(iName).get(), Path(iName), iDuration);
        return analyzer;
    }
    // Asks until the answer is exact, as a display would on MSG_DATA_READY.
    static bool GetReady(TBassPeakAnalyzer* iAnalyzer, double iOffset, long double iResolution, TSingleArray& oData)
    {
        return WaitUntil([&] { return iAnalyzer->GetData(iOffset, iResolution, oData); }, std::chrono::seconds(60));
    }
    std::vector<float> fSamples;
    Ref<TMemoryPeakDataService> fService;
};

TEST_F(PeakTest, EveryLevelMatchesPeaksComputedHere)
{
    auto analyzer = Analyzer();
    TDataReadyRecorder recorder(fInstance);
    analyzer->AddObserver(recorder.Handle());
    for (int level = 0; level <= 4; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::vector<float> expected = ExpectedPeaks(fSamples, level);
        const long double resolution = (long double)expected.size() / kPeakDuration;
        TSingleArray data(expected.size());
        ASSERT_TRUE(GetReady(analyzer.get(), 0, resolution, data));
        EXPECT_EQ(data, expected);
        std::vector<int> all(std::size_t(1) << level);
        for (int i = 0; i < int(all.size()); ++i)
            all[std::size_t(i)] = i;
        EXPECT_EQ(analyzer->PresentChunks(level), all);
        // A stretch in the middle at the same resolution.
        TSingleArray part(100);
        ASSERT_TRUE(analyzer->GetData(5.0, resolution, part));
        const auto start = std::size_t(5.0 * double(resolution));
        EXPECT_TRUE(std::equal(part.begin(), part.end(), expected.begin() + std::ptrdiff_t(start)));
    }
    EXPECT_EQ(analyzer->GetState(), pasReady);
    EXPECT_TRUE(WaitUntil([&] { return recorder.Count() > 0; }));
}

TEST_F(PeakTest, ResolutionPicksTheLevelAndCoarserDataStandsIn)
{
    auto analyzer = Analyzer();
    const std::vector<float> level0 = ExpectedPeaks(fSamples, 0);
    // 4096 values for the whole item: level 0, one chunk.
    TSingleArray data(4096);
    ASSERT_TRUE(GetReady(analyzer.get(), 0, 4096 / kPeakDuration, data));
    EXPECT_EQ(analyzer->PresentChunks(0), std::vector<int>({0}));
    EXPECT_TRUE(analyzer->PresentChunks(1).empty());

    // 4097 values: level 1, two level values per output; until its chunks are there each level
    // value is its level 0 parent.
    const long double resolution = 4097 / (long double)kPeakDuration;
    TSingleArray approx(4097);
    EXPECT_FALSE(analyzer->GetData(0, resolution, approx));
    for (std::size_t j = 0; j < 4097; ++j) {
        const auto p = std::size_t(std::floor((long double)j / 4097 * 8192));
        double sum = 0;
        for (std::size_t v = p; v <= std::min<std::size_t>(p + 1, 8191); ++v)
            sum += level0[v / 2];
        ASSERT_EQ(approx[j], float(sum / 2)) << j;
    }
    ASSERT_TRUE(GetReady(analyzer.get(), 0, resolution, approx));
    EXPECT_EQ(analyzer->PresentChunks(1), std::vector<int>({0, 1}));

    // At level 3 a request inside chunk 5 decodes that chunk only.
    const int before = analyzer->DecodedChunkCount();
    const long double level3 = 32768 / (long double)kPeakDuration;
    TSingleArray inChunk5(50);
    const double offset = (5 * 4096 + 10) / double(level3);
    ASSERT_TRUE(GetReady(analyzer.get(), offset, level3, inChunk5));
    EXPECT_EQ(analyzer->PresentChunks(3), std::vector<int>({5}));
    EXPECT_EQ(analyzer->DecodedChunkCount(), before + 1);
    const std::vector<float> expected3 = ExpectedPeaks(fSamples, 3);
    EXPECT_TRUE(std::equal(inChunk5.begin(), inChunk5.end(), expected3.begin() + 5 * 4096 + 10));
}

// A resolution finer than the finest level the analyser keeps is refused with an error in the
// system log (the answer shows full scale), before any level is made for it; so is a stored
// chunk of such a level. The finest level itself still answers.
TEST_F(PeakTest, AResolutionBeyondTheFinestLevelIsRefusedBeforeAnythingIsMade)
{
    auto analyzer = Analyzer();
    const long double finest = (long double)(std::int64_t(PEAKS_PER_CHUNK) << 20) / (long double)kPeakDuration;
    struct Case {
        const char* what;
        long double resolution;
        bool refused;
    };
    const Case cases[] = {
        {"the finest level", finest, false},
        {"one value more than it holds", finest * (1 + 1e-9L), true},
        {"absurd", 1e15L, true},
        {"beyond any level", 1e300L, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype errorsBefore = SystemLogTexts(fInstance, lcError).size();
        TSingleArray data(8, 0.25f);
        analyzer->GetData(0, c.resolution, data);
        const QStringList errors = SystemLogTexts(fInstance, lcError).mid(errorsBefore);
        if (c.refused) {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].contains(u"Resolution beyond range"_s)) << errors[0].toStdString();
            EXPECT_EQ(data, TSingleArray(8, 1.0f));
            EXPECT_TRUE(analyzer->PresentChunks(21).empty());
        } else {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        }
    }
    TPeakData chunk {};
    chunk.fill(0.5f);
    analyzer->SetCacheData(22, 0, chunk);
    analyzer->SetCacheData(3, 8, chunk);  // beyond the 8 chunks of level 3
    analyzer->SetCacheData(3, 7, chunk);
    EXPECT_TRUE(analyzer->PresentChunks(22).empty());
    EXPECT_EQ(analyzer->PresentChunks(3), std::vector<int>({7}));
}

TEST_F(PeakTest, EdgesOfTheItem)
{
    auto analyzer = Analyzer();
    const std::vector<float> level0 = ExpectedPeaks(fSamples, 0);
    // A request starting 1 s before the item: 0 before the start, the peaks from there on.
    const long double resolution = 4096 / (long double)kPeakDuration;  // 256 per second
    TSingleArray data(512);
    ASSERT_TRUE(GetReady(analyzer.get(), -1.0, resolution, data));
    for (std::size_t j = 0; j < 256; ++j)
        ASSERT_EQ(data[j], 0.0f) << j;
    for (std::size_t j = 256; j < 512; ++j)
        ASSERT_EQ(data[j], level0[j - 256]) << j;
    // Two level values per output (3000 outputs over 4096 values): the output just before the
    // start covers values before the start only, and stays 0.
    const long double coarse = 3000 / (long double)kPeakDuration;
    TSingleArray around(20);
    ASSERT_TRUE(analyzer->GetData(-9.5 / double(coarse), coarse, around));  // first = -10
    for (std::size_t j = 0; j < 10; ++j)
        ASSERT_EQ(around[j], 0.0f) << j;
    EXPECT_GT(around[10], 0.0f);
    // An offset beyond what the positions can count is logged and shown as full scale.
    TSingleArray wild(4);
    EXPECT_TRUE(analyzer->GetData(1e12, resolution, wild));
    EXPECT_EQ(wild, TSingleArray(4, 1.0f));
    // Beyond the end: 0.
    TSingleArray after(10);
    ASSERT_TRUE(analyzer->GetData(kPeakDuration + 1, resolution, after));
    EXPECT_EQ(after, TSingleArray(10, 0.0f));

    // A file that cannot be decoded shows full scale; one of no known duration leaves the
    // answer untouched.
    QFile junk(Path(u"junk.wav"_s));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(5000, 'j'));
    junk.close();
    auto broken = Analyzer(u"junk.wav"_s, 10.0);
    TSingleArray full(64, 0.5f);
    ASSERT_TRUE(GetReady(broken.get(), 0, 6.4L, full));
    EXPECT_EQ(full, TSingleArray(64, 1.0f));
    EXPECT_EQ(broken->GetState(), pasError);
    EXPECT_EQ(fService->ChunkCount(), 1);  // only the good file's level 0: errors are not cached

    auto unknown = Analyzer(u"junk.wav"_s, 0.0);
    TSingleArray untouched(8, 0.25f);
    EXPECT_TRUE(unknown->GetData(0, 100, untouched));
    EXPECT_EQ(untouched, TSingleArray(8, 0.25f));
}

// 10007 samples over 4096 peaks: 2.443 samples per peak, so samples straddle two peaks and
// belong to both, by the rule written out here one sample at a time.
TEST_F(PeakTest, FractionalSamplesPerPeak)
{
    const int frames = 10007;
    std::vector<float> samples(fSamples.begin(), fSamples.begin() + frames);
    WriteFloatWav(Path(u"odd.wav"_s), 8000, 1, samples);
    const double perPeak = double(frames) / PEAKS_PER_CHUNK;
    std::vector<float> expected;
    float peak = 0;
    double count = 0;
    for (float sample : samples) {
        const float x = std::fabs(sample);
        peak = std::max(peak, x);
        count += 1;
        while (count >= perPeak && expected.size() < PEAKS_PER_CHUNK) {
            expected.push_back(peak);
            peak = count == perPeak ? 0.0f : x;
            count -= perPeak;
        }
    }
    if (count > 0 && expected.size() < PEAKS_PER_CHUNK)
        expected.push_back(peak);
    expected.resize(PEAKS_PER_CHUNK, 0.0f);

    const double duration = frames / 8000.0;
    auto analyzer = Analyzer(u"odd.wav"_s, duration);
    TSingleArray data(PEAKS_PER_CHUNK);
    ASSERT_TRUE(GetReady(analyzer.get(), 0, 4095.5L / (long double)duration, data));
    EXPECT_EQ(data, expected);
}

TEST_F(PeakTest, DurationComesFromTheStreamWhenNotKnown)
{
    auto analyzer = Analyzer(u"peaks.wav"_s, 0.0);
    ASSERT_TRUE(WaitUntil([&] { return analyzer->GetDuration() > 0; }, std::chrono::seconds(60)));
    EXPECT_DOUBLE_EQ(analyzer->GetDuration(), kPeakDuration);
    TSingleArray data(4096);
    ASSERT_TRUE(GetReady(analyzer.get(), 0, 256, data));
    EXPECT_EQ(data, ExpectedPeaks(fSamples, 0));
}

TEST_F(PeakTest, CacheServesLaterAnalysersAndFollowsItsRules)
{
    const std::vector<float> level1 = ExpectedPeaks(fSamples, 1);
    const long double resolution1 = 8192 / (long double)kPeakDuration;
    {
        auto first = Analyzer();
        TSingleArray data(8192);
        ASSERT_TRUE(GetReady(first.get(), 0, resolution1, data));
    }
    EXPECT_EQ(fService->ChunkCount(), 2);  // level 1 only: nothing asked for level 0

    // From the cache at once, without decoding; a coarser level is the mean of the finer one.
    auto second = Analyzer();
    EXPECT_EQ(second->GetCacheURL(), u"file://"_s + Path(u"peaks.wav"_s));
    TSingleArray data(8192);
    EXPECT_TRUE(second->GetData(0, resolution1, data));
    EXPECT_EQ(data, level1);
    TSingleArray coarse(4096);
    EXPECT_TRUE(second->GetData(0, 4096 / (long double)kPeakDuration, coarse));
    for (std::size_t j = 0; j < 4096; ++j)
        ASSERT_EQ(coarse[j], (level1[2 * j] + level1[2 * j + 1]) / 2) << j;
    EXPECT_EQ(second->DecodedChunkCount(), 0);

    // Chunks last used before the file changed are not used.
    fService->SetAccessTime(u"file://"_s + Path(u"peaks.wav"_s), 1.0);
    auto third = Analyzer();
    EXPECT_FALSE(third->GetData(0, resolution1, data));
    ASSERT_TRUE(GetReady(third.get(), 0, resolution1, data));
    EXPECT_EQ(third->DecodedChunkCount(), 2);
    EXPECT_EQ(data, level1);
    // The worker shows a chunk before it hands it to the service: wait until both are stored
    // again, or a late store would follow the clearing below.
    ASSERT_TRUE(WaitUntil(
        [&] {
            TPeakData stored;
            const QString url = u"file://"_s + Path(u"peaks.wav"_s);
            return fService->GetPeakData(url, 1, 0, 2.0, stored) && fService->GetPeakData(url, 1, 1, 2.0, stored);
        },
        std::chrono::seconds(60)));

    third->ClearCache();
    EXPECT_EQ(fService->ChunkCount(), 0);

    // A chunk shorter than the threshold is kept only at level 0; a "ram:" file is not cached.
    Ref<TMemoryPeakDataService> strict(new TMemoryPeakDataService(10.0));
    auto fourth = Analyzer(u"peaks.wav"_s, kPeakDuration, strict.get());
    ASSERT_TRUE(GetReady(fourth.get(), 0, 256, coarse));  // one of 16 s
    ASSERT_TRUE(GetReady(fourth.get(), 0, resolution1, data));  // chunks of 8 s
    EXPECT_EQ(strict->ChunkCount(), 1);
    auto ram = Create<TBassPeakAnalyzer>(fInstance, fService.get());
    ram->InitializeFileData(Data(u"peaks.wav"_s).get(), u"ram:peaks"_s, kPeakDuration);
    ASSERT_TRUE(GetReady(ram.get(), 0, 256, coarse));
    EXPECT_EQ(fService->ChunkCount(), 0);
}

// A service that, while a chunk is being stored, has another thread hand the analyser a chunk:
// the worker must not hold the analyser's lock while it calls the service.
class TReentrantService final : public TMemoryPeakDataService {
public:
    void SetPeakData(const QString& iURL, int iLevel, int iIndex, const TPeakData& iData) override
    {
        TMemoryPeakDataService::SetPeakData(iURL, iLevel, iIndex, iData);
        if (fAnalyzer && !fCallback.valid()) {
            fCallback = std::async(std::launch::async, [this] { fAnalyzer->SetCacheData(3, 0, TPeakData {}); });
            fReentered = fCallback.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
            fDone = true;
        }
    }
    TBassPeakAnalyzer* fAnalyzer = nullptr;
    std::future<void> fCallback;  // joined after the call returned, whatever happened
    std::atomic<bool> fReentered {false};
    std::atomic<bool> fDone {false};
};

TEST_F(PeakTest, ServiceMayCallBackWhileAChunkIsStored)
{
    Ref<TReentrantService> service(new TReentrantService());
    auto analyzer = Create<TBassPeakAnalyzer>(fInstance, service.get());
    service->fAnalyzer = analyzer.get();
    analyzer->InitializeFileData(Data(u"peaks.wav"_s).get(), Path(u"peaks.wav"_s), kPeakDuration);
    TSingleArray data(4096);
    ASSERT_TRUE(GetReady(analyzer.get(), 0, 256, data));
    ASSERT_TRUE(WaitUntil([&] { return service->fDone.load(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(service->fReentered);
    EXPECT_EQ(analyzer->PresentChunks(3), std::vector<int>({0}));
}

TEST_F(PeakTest, BlobIsLittleEndianFloats)
{
    TPeakData data {};
    data[0] = 1.0f;
    data[4095] = -2.5f;
    const QByteArray blob = TMemoryPeakDataService::PeakDataToBlob(data);
    ASSERT_EQ(blob.size(), 16384);
    EXPECT_EQ(blob.left(4), QByteArray::fromHex("0000803f"));
    EXPECT_EQ(blob.right(4), QByteArray::fromHex("000020c0"));
    TPeakData back {};
    ASSERT_TRUE(TMemoryPeakDataService::BlobToPeakData(blob, back));
    EXPECT_EQ(back, data);
    EXPECT_FALSE(TMemoryPeakDataService::BlobToPeakData(blob.left(16380), back));
}

TEST_F(PeakTest, DummyShowsItsLevelOverTheDuration)
{
    auto dummy = Create<TDummyPeakAnalyzer>(fInstance, 0.5f);
    dummy->InitializeDuration(2.0);
    TSingleArray data(40, -1.0f);
    EXPECT_TRUE(dummy->GetData(-1.0, 10, data));  // 1 s before to 3 s after the start
    for (std::size_t j = 0; j < 40; ++j)
        EXPECT_EQ(data[j], (j >= 10 && j < 30) ? 0.5f : 0.0f) << j;
}

TEST_F(PeakTest, FileItemIsDecodedOnTheWorkerAndGetsItsDuration)
{
    auto item = Create<TFileTestItem>(fInstance);
    item->fPath = Path(u"peaks.wav"_s);
    auto analyzer = Create<TBassPeakAnalyzer>(fInstance, fService.get());
    analyzer->Initialize(item.get());
    EXPECT_EQ(analyzer->GetCacheURL(), u"file://"_s + Path(u"peaks.wav"_s));
    // The analyser learns the length before it hands it to the item, outside its own lock.
    ASSERT_TRUE(WaitUntil([&] { return analyzer->GetDuration() > 0 && item->GetDuration() > 0; },
                          std::chrono::seconds(60)));
    EXPECT_DOUBLE_EQ(analyzer->GetDuration(), kPeakDuration);
    EXPECT_DOUBLE_EQ(item->GetDuration(), kPeakDuration);
    TSingleArray data(4096);
    ASSERT_TRUE(GetReady(analyzer.get(), 0, 256, data));
    EXPECT_EQ(data, ExpectedPeaks(fSamples, 0));
    EXPECT_EQ(item->Purposes(), std::vector<TAudioPurpose>({apAnalyze}));
}

TEST_F(PeakTest, ContainerShowsTheLoudestScaledItemAtEachPosition)
{
    const int rate = 8000;
    WriteFloatWav(Path(u"a.wav"_s), rate, 1, std::vector<float>(std::size_t(2 * rate), 0.25f));
    WriteFloatWav(Path(u"b.wav"_s), rate, 1, std::vector<float>(std::size_t(2 * rate), -0.2f));
    auto a = Create<TFileTestItem>(fInstance);
    a->fPath = Path(u"a.wav"_s);
    a->SetDuration(2);
    auto b = Create<TFileTestItem>(fInstance);
    b->fPath = Path(u"b.wav"_s);
    b->SetDuration(2);
    b->SetAmplification(6);
    Ref<TMultiPlaylist> list(new TMultiPlaylist(fInstance));
    list->AddItem(a.get(), 0, false, 0, 0, nullptr);
    list->AddItem(b.get(), 1, false, 0, 0, nullptr);
    auto multi = Create<TMultiPeakAnalyzer>(fInstance, list.get(), [&](IPlaylistItem* iItem) {
        return CreatePeakAnalyzer(fInstance, iItem, fService.get());
    });
    TDataReadyRecorder recorder(fInstance);
    multi->AddObserver(recorder.Handle());
    TSingleArray data(40);
    EXPECT_FALSE(multi->GetData(0, 10, data));
    ASSERT_TRUE(WaitUntil([&] { return multi->GetData(0, 10, data); }, std::chrono::seconds(60)));
    const float louder = 0.2f * DBToLinear(6);
    for (std::size_t j = 0; j < 40; ++j)
        EXPECT_FLOAT_EQ(data[j], j < 10 ? 0.25f : j < 30 ? louder : 0.0f) << j;
    EXPECT_TRUE(WaitUntil([&] { return recorder.Count() > 0; }));

    // Items without audio of their own show the configured levels.
    auto silence = Create<TSilencePlaylistItem>(fInstance);
    silence->SetDuration(1);
    TSingleArray quiet(10, 0.5f);
    EXPECT_TRUE(CreatePeakAnalyzer(fInstance, silence.get(), nullptr)->GetData(0, 10, quiet));
    EXPECT_EQ(quiet, TSingleArray(10, 0.0f));
    auto plain = Create<TCueTestItem>(fInstance);
    plain->SetDuration(1);
    TSingleArray full(10);
    EXPECT_TRUE(CreatePeakAnalyzer(fInstance, plain.get(), nullptr)->GetData(0, 10, full));
    EXPECT_EQ(full, TSingleArray(10, 1.0f));
}

TEST_F(PeakTest, ItemsWithoutFileDataAreRefused)
{
    auto item = Create<TCueTestItem>(fInstance);
    auto analyzer = Create<TBassPeakAnalyzer>(fInstance, nullptr);
    EXPECT_THROW(analyzer->Initialize(item.get()), Exception);
}

}  // namespace
