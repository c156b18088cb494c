// Playlist mixdown on an instance the program's start-up makes: a playlist of generated files
// with overlaps rendered into one file, read back sample by sample, its cue sheet parsed by
// cuetools and the file cut at the sheet by shntool; failures and a cancel leave nothing; the
// real-time engine renders the same audio as the offline one.
#include "../app/startup_instance.h"
#include "../audio/audio_test_wav.h"

#include "app/factory/factory.h"
#include "classes/persist/progress.h"
#include "playlist/cue/cue_sheet.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/playlist/playlist_intf.h"
#include "processing/encoder/file_encoder_settings.h"
#include "tools/mixdown/mixdown.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>


using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;
using startuptest::TStartupInstance;

namespace {

// CD quality, so shntool cuts at the sheet's frames.
constexpr int kMixRate = 44100;

// The playlist: A (level 0.1, 4 s) hands over at 3 s to B (0.2, 4 s), which hands over at
// 3.6 s to C (0.4, 3 s). On the timeline: A 0..4 s, B 3..7 s, C 6.6..9.6 s.
struct TPart {
    const char* Name;
    double Seconds;
    float Level;
    double StartNext;  // 0: none
};
constexpr TPart kParts[] = {{"a", 4, 0.1f, 3}, {"b", 4, 0.2f, 3.6}, {"c", 3, 0.4f, 0}};
constexpr std::int64_t kMixFrames = std::int64_t(9.6 * kMixRate);
// Where each item starts in the mix, in frames (and in CD frames of 588 samples: 0, 225, 495).
constexpr std::int64_t kStarts[] = {0, 3 * kMixRate, std::int64_t(6.6 * kMixRate)};

// The level the mix has at a frame.
float ExpectedLevel(std::int64_t iFrame)
{
    float level = 0;
    for (std::size_t i = 0; i < std::size(kParts); ++i)
        if (iFrame >= kStarts[i] && iFrame < kStarts[i] + std::int64_t(kParts[i].Seconds * kMixRate))
            level += kParts[i].Level;
    return level;
}

QByteArray ConstantWav(double iSeconds, float iLevel)
{
    const auto frames = std::int64_t(iSeconds * kMixRate);
    std::vector<float> samples(std::size_t(frames) * 2, iLevel);
    return audiotest::FloatWavHeader(kMixRate, 2, std::uint32_t(frames * 8)) + audiotest::FloatSamples(samples);
}

// A 16-bit or float WAV file's samples as floats, and its channel count.
struct TWavData {
    int Channels = 0;
    int Rate = 0;
    std::vector<float> Samples;
    std::int64_t Frames() const { return Channels ? std::int64_t(Samples.size()) / Channels : 0; }
};

TWavData ReadWav(const QString& iName)
{
    QFile file(iName);
    TWavData result;
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QByteArray bytes = file.readAll();
    int bits = 0, format = 0;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const auto size = qsizetype(qFromLittleEndian<quint32>(bytes.constData() + at + 4));
        const char* body = bytes.constData() + at + 8;
        if (id == "fmt ") {
            format = qFromLittleEndian<quint16>(body);
            result.Channels = qFromLittleEndian<quint16>(body + 2);
            result.Rate = int(qFromLittleEndian<quint32>(body + 4));
            bits = qFromLittleEndian<quint16>(body + 14);
        } else if (id == "data") {
            const qsizetype length = std::min(size, bytes.size() - (at + 8));
            if (format == 3 && bits == 32)
                for (qsizetype i = 0; i + 4 <= length; i += 4)
                    result.Samples.push_back(qFromLittleEndian<float>(body + i));
            else if (bits == 16)
                for (qsizetype i = 0; i + 2 <= length; i += 2)
                    result.Samples.push_back(float(qFromLittleEndian<qint16>(body + i)) / 32768.0f);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return result;
}

// Every frame of iWav against the playlist's levels; the first frames that differ.
QStringList CompareWithPlaylist(const TWavData& iWav, float iTolerance)
{
    QStringList faults;
    for (std::int64_t f = 0; f < iWav.Frames() && faults.size() < 5; ++f)
        for (int c = 0; c < iWav.Channels; ++c) {
            const float got = iWav.Samples[std::size_t(f * iWav.Channels + c)];
            if (std::abs(got - ExpectedLevel(f)) > iTolerance) {
                faults << u"frame %1 channel %2: %3, expected %4"_s.arg(f).arg(c).arg(got).arg(ExpectedLevel(f));
                break;
            }
        }
    return faults;
}

int RunTool(const QString& iProgram, const QStringList& iArguments, QByteArray* oOutput = nullptr,
        const QString& iFolder = {})
{
    QProcess process;
    if (!iFolder.isEmpty())
        process.setWorkingDirectory(iFolder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(iProgram, iArguments);
    if (!process.waitForStarted(5000) || !process.waitForFinished(60000))
        return -1;
    if (oOutput)
        *oOutput = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class MixdownTest : public ::testing::Test {
public:
    void Start(const startuptest::TStartupOptions& iOptions)
    {
        ASSERT_TRUE(fMedia.isValid());
        fRun = std::make_unique<TStartupInstance>(iOptions);
        fPlaylist = fRun->instance()->GetFactory()->CreatePlaylist();
        for (const TPart& part : kParts)
            AddFile(QString::fromLatin1(part.Name), ConstantWav(part.Seconds, part.Level), part.StartNext);
    }

    Ref<IPlaylistItem> AddFile(const QString& iName, const QByteArray& iContent, double iStartNext)
    {
        const QString name = fMedia.filePath(iName + u".wav"_s);
        TStartupInstance::WriteFile(name, iContent);
        IFactory* factory = fRun->instance()->GetFactory();
        Ref<IPlaylistItem> item = factory->CreatePlaylistItemFromFile(name, factory->GetDefaultImportTasks());
        item->SetTitle(iName.toUpper());
        item->SetArtist(u"Artist "_s + iName);
        if (iStartNext > 0)
            QueryRef<ICueablePlaylistItem>(item.get())->SetCuePosition(ptStartNext, iStartNext);
        fPlaylist->Add(item.get());
        return item;
    }

    TMixdownOptions Options(TEncoderFileFormat iFormat, TEncoderStereoMode iMode = esmStereo)
    {
        TMixdownOptions options;
        InitMixdownOptions(fRun->instance(), options);
        options.SampleRate = kMixRate;
        options.EncoderSettings->SetAudioFormat(iFormat);
        options.EncoderSettings->SetMode(iMode);
        return options;
    }

    QString Out(const QString& iName) const { return fOut.filePath(iName); }
    QStringList OutFiles() const
    {
        return QDir(fOut.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir fMedia;
    QTemporaryDir fOut;
    std::unique_ptr<TStartupInstance> fRun;
    Ref<IPlaylist> fPlaylist;
};

}  // namespace

TEST_F(MixdownTest, RendersThePlaylistsTimingSampleExactWithACueSheetThatCutsItAtEveryItem)
{
    Start(startuptest::OfflineStartup());
    // A title and performer that a careless writer breaks: quotes, a placeholder, letters
    // beyond Latin-1.
    const QString title = u"Say \"Hi\" %4 \u00c5ngstr\u00f6m \u65e5\u672c"_s;
    fPlaylist->GetItem(1)->SetTitle(title);
    TMixdownOptions options = Options(effWAV16);
    options.CreateCueSheet = true;

    // A name without extension gets the format's, and the cue sheet follows it.
    const QString written = MixdownPlaylist(fRun->instance(), fPlaylist.get(), Out(u"mix"_s), nullptr, options);
    EXPECT_EQ(written, Out(u"mix.wav"_s));
    EXPECT_EQ(OutFiles(), (QStringList {u"mix.wav"_s, u"mix.wav.cue"_s}));

    const TWavData wav = ReadWav(written);
    EXPECT_EQ(wav.Channels, 2);
    EXPECT_EQ(wav.Rate, kMixRate);
    EXPECT_EQ(wav.Frames(), kMixFrames);
    EXPECT_EQ(CompareWithPlaylist(wav, 1.5f / 32768), QStringList());

    // Our own reader: every track at its item's start, the title intact.
    const std::vector<TCueSheetTrack> tracks = ReadCueSheetFile(written + u".cue"_s);
    ASSERT_EQ(tracks.size(), std::size(kStarts));
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_DOUBLE_EQ(tracks[i].Position * kMixRate, double(kStarts[i])) << i;
        EXPECT_EQ(tracks[i].Artist, u"Artist "_s + QString::fromLatin1(kParts[i].Name));
    }
    EXPECT_EQ(tracks[1].Title, title);

    // cuetools reads the same break points (minutes:seconds.frames).
    QByteArray breakpoints;
    ASSERT_EQ(RunTool(u"cuebreakpoints"_s, {written + u".cue"_s}, &breakpoints), 0) << breakpoints.constData();
    EXPECT_EQ(QString::fromUtf8(breakpoints).split(u'\n', Qt::SkipEmptyParts), (QStringList {u"0:03.00"_s, u"0:06.45"_s}));

    // shntool cuts the file at the sheet: each part as long as its item's place in the mix, and
    // each starting with its item's level.
    QByteArray splitOutput;
    ASSERT_EQ(RunTool(u"shntool"_s, {u"split"_s, u"-q"_s, u"-f"_s, written + u".cue"_s, u"-d"_s, fOut.path(), u"-n"_s, u"%02d"_s, written},
                  &splitOutput),
              0)
        << splitOutput.constData();
    for (std::size_t i = 0; i < std::size(kStarts); ++i) {
        SCOPED_TRACE(i);
        const TWavData part = ReadWav(Out(u"split-track%1.wav"_s.arg(i + 1, 2, 10, QLatin1Char('0'))));
        const std::int64_t end = i + 1 < std::size(kStarts) ? kStarts[i + 1] : kMixFrames;
        EXPECT_EQ(part.Frames(), end - kStarts[i]);
        ASSERT_GT(part.Frames(), 0);
        EXPECT_NEAR(part.Samples[0], ExpectedLevel(kStarts[i]), 1.5 / 32768);
    }
}

TEST_F(MixdownTest, FormatsAndModesGiveTheirChannelsAndLength)
{
    Start(startuptest::OfflineStartup());
    const struct {
        TEncoderFileFormat Format;
        TEncoderStereoMode Mode;
        const char* Extension;
        int Channels;
    } cases[] = {{effWAV32, esmStereo, "wav", 2}, {effWAV32, esmMono, "wav", 1}, {effMP3, esmStereo, "mp3", 2},
                 {effMP3, esmMono, "mp3", 1},     {effFLAC, esmStereo, "flac", 2}};
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.Extension) + " " + std::to_string(test.Channels));
        const QString name = Out(u"mix-%1.%2"_s.arg(test.Channels).arg(QString::fromLatin1(test.Extension)));
        EXPECT_EQ(MixdownPlaylist(fRun->instance(), fPlaylist.get(), name, nullptr, Options(test.Format, test.Mode)), name);
        // Decoded by ffmpeg: channels and length (MP3 to within its frame padding).
        QByteArray probe;
        ASSERT_EQ(RunTool(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"stream=channels:format=duration"_s,
                                     u"-of"_s, u"default=nw=1"_s, name},
                      &probe),
                  0);
        const QString text = QString::fromUtf8(probe);
        EXPECT_TRUE(text.contains(u"channels=%1"_s.arg(test.Channels))) << text.toStdString();
        const double duration = text.section(u"duration="_s, 1).section(u'\n', 0, 0).toDouble();
        EXPECT_NEAR(duration, 9.6, test.Format == effMP3 ? 0.06 : 1e-6) << text.toStdString();
        if (test.Format == effWAV32) {
            // Float WAV holds the mix exactly; a mono mix is both channels' sum downmixed.
            const TWavData wav = ReadWav(name);
            EXPECT_EQ(wav.Frames(), kMixFrames);
            if (test.Channels == 2)
                EXPECT_EQ(CompareWithPlaylist(wav, 1e-6f), QStringList());
        }
    }
}

TEST_F(MixdownTest, FailuresEndWithTheirErrorAndLeaveNothingPartial)
{
    Start(startuptest::OfflineStartup());
    const struct {
        const char* What;
        TEncoderFileFormat Format;
        std::function<void(MixdownTest&)> Arrange;
        std::function<void(MixdownTest&)> Restore;
        QString Error;
    } cases[] = {
        {"an item whose file is missing", effWAV16,
         [](MixdownTest& t) {
             const Ref<IPlaylistItem> item = t.AddFile(u"gone"_s, ConstantWav(1, 0.3f), 0);
             QFile::remove(t.fMedia.filePath(u"gone.wav"_s));
         },
         [](MixdownTest& t) { t.fPlaylist->Delete(t.fPlaylist->GetCount() - 1); }, u"Cannot handle item"_s},
        {"the encoder missing from the PATH", effMP3, [](MixdownTest&) { qputenv("PATH", "/nonexistent"); },
         [](MixdownTest&) { qputenv("PATH", "/usr/local/bin:/usr/bin:/bin"); }, u"lame missing?"_s},
        {"a target folder that cannot be written", effWAV16, {}, {}, u"Error starting encoder"_s},
        // Found only once the audio is rendered: the old mix is still there, whole.
        {"a cue sheet that cannot be written", effWAV16, [](MixdownTest& t) { QDir().mkdir(t.Out(u"mix.wav.cue"_s)); },
         [](MixdownTest& t) { QDir().rmdir(t.Out(u"mix.wav.cue"_s)); }, u"Error writing cue sheet"_s},
    };
    // A file of that name that was there before stays as it was.
    TStartupInstance::WriteFile(Out(u"mix.wav"_s), "old");
    const QByteArray path = qgetenv("PATH");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.What);
        if (test.Arrange)
            test.Arrange(*this);
        TMixdownOptions options = Options(test.Format);
        options.CreateCueSheet = true;
        QString error;
        try {
            // The folder is a file here: nothing can be created in it, whoever runs the test.
            const QString target = test.Arrange ? Out(u"mix.wav"_s) : Out(u"mix.wav/mix.wav"_s);
            MixdownPlaylist(fRun->instance(), fPlaylist.get(), target, nullptr, options);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        if (test.Restore)
            test.Restore(*this);
        qputenv("PATH", path);
        EXPECT_TRUE(error.contains(test.Error)) << error.toStdString();
        EXPECT_EQ(OutFiles(), QStringList {u"mix.wav"_s});
        QFile old(Out(u"mix.wav"_s));
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("old"));
    }
}

namespace {

// Cancels its job once the rendering has passed half of the mix.
class TCancelAtHalf final : public TInterfacedObject,
                            public virtual IProgressIndicator,
                            public virtual ISimpleProgressIndicatorAccess {
public:
    std::atomic<TMixdownJob*> Job {nullptr};
    std::atomic<std::int64_t> Max {0};
    std::atomic<std::int64_t> Last {0};

    Ref<IProgressIndicatorAccess> StartProgress() override { return {}; }
    Ref<IProgressIndicatorAccess> StartProgressWithCount(std::int64_t, TProgressRateMode) override { return {}; }
    Ref<IProgressIndicatorAccess> StartProgressWithItems(IStrings*) override { return {}; }
    Ref<ISimpleProgressIndicatorAccess> StartSimpleProgress(std::int64_t iMax, TProgressRateMode) override
    {
        Max = iMax;
        return Ref<ISimpleProgressIndicatorAccess>(this);
    }
    void SetError(const QString&) override {}
    TAbortRetryIgnore QueryAbortRetryIgnore(const QString&) override { return ariAbort; }
    void SetResult(const QString&) override {}
    void SetCurrentItem(const QString&) override {}
    void StepIt() override {}
    void SetPosition(std::int64_t iValue) override
    {
        Last = iValue;
        // The job may not be published yet on the first blocks: the test waits for it.
        while (iValue * 2 > Max && !Job.load())
            std::this_thread::yield();
        if (iValue * 2 > Max)
            Job.load()->Cancel();
    }
};

}  // namespace

TEST_F(MixdownTest, CancelHalfWayOnTheWorkerLeavesNoFile)
{
    Start(startuptest::OfflineStartup());
    Ref<TCancelAtHalf> progress(new TCancelAtHalf);
    TMixdownOptions options = Options(effWAV16);
    options.CreateCueSheet = true;
    {
        TMixdownJob job(fRun->instance(), fPlaylist, Out(u"mix.wav"_s), Ref<IProgressIndicator>(progress.get()), options);
        progress->Job = &job;
        job.Wait();
        EXPECT_EQ(job.GetState(), TMixdownJob::TState::Cancelled) << job.GetError().toStdString();
        EXPECT_EQ(job.GetError(), u"Mixdown cancelled."_s);
    }
    EXPECT_GT(progress->Last * 2, progress->Max.load());
    EXPECT_LT(progress->Last.load(), progress->Max.load());
    EXPECT_EQ(OutFiles(), QStringList());

    // The same job left alone succeeds.
    TMixdownJob job(fRun->instance(), fPlaylist, Out(u"mix"_s), {}, options);
    job.Wait();
    EXPECT_EQ(job.GetState(), TMixdownJob::TState::Succeeded) << job.GetError().toStdString();
    EXPECT_EQ(job.GetOutputFilename(), Out(u"mix.wav"_s));
    EXPECT_EQ(ReadWav(Out(u"mix.wav"_s)).Frames(), kMixFrames);
}

namespace {

// Ends its job from the worker at the first block; learns when the worker let it go.
class TEndJobOnWorker final : public TInterfacedObject,
                              public virtual IProgressIndicator,
                              public virtual ISimpleProgressIndicatorAccess {
public:
    std::atomic<std::unique_ptr<TMixdownJob>*> Job {nullptr};
    std::atomic<bool> Ended {false};
    std::shared_ptr<std::atomic<bool>> Released = std::make_shared<std::atomic<bool>>(false);
    ~TEndJobOnWorker() override { Released->store(true); }

    Ref<IProgressIndicatorAccess> StartProgress() override { return {}; }
    Ref<IProgressIndicatorAccess> StartProgressWithCount(std::int64_t, TProgressRateMode) override { return {}; }
    Ref<IProgressIndicatorAccess> StartProgressWithItems(IStrings*) override { return {}; }
    Ref<ISimpleProgressIndicatorAccess> StartSimpleProgress(std::int64_t, TProgressRateMode) override
    {
        return Ref<ISimpleProgressIndicatorAccess>(this);
    }
    void SetError(const QString&) override {}
    TAbortRetryIgnore QueryAbortRetryIgnore(const QString&) override { return ariAbort; }
    void SetResult(const QString&) override {}
    void SetCurrentItem(const QString&) override {}
    void StepIt() override {}
    void SetPosition(std::int64_t) override
    {
        while (!Job.load())
            std::this_thread::yield();
        if (!Ended.exchange(true))
            Job.load()->reset();
    }
};

}  // namespace

TEST_F(MixdownTest, AJobIsWaitedForFromManyThreadsAndMayEndOnItsOwnWorker)
{
    Start(startuptest::OfflineStartup());
    TMixdownOptions options = Options(effWAV16);
    {
        // Several threads wait at once; each returns once the mix is there.
        TMixdownJob job(fRun->instance(), fPlaylist, Out(u"mix.wav"_s), {}, options);
        std::vector<std::thread> waiters;
        std::atomic<int> done {0};
        for (int i = 0; i < 4; ++i)
            waiters.emplace_back([&] {
                job.Wait();
                if (job.GetState() == TMixdownJob::TState::Succeeded)
                    ++done;
            });
        job.Wait();
        for (std::thread& waiter : waiters)
            waiter.join();
        EXPECT_EQ(done.load(), 4);
        EXPECT_EQ(ReadWav(Out(u"mix.wav"_s)).Frames(), kMixFrames);
    }

    // The job destroyed by its own worker: the worker ends, cancelled, leaving no new file.
    QFile::remove(Out(u"mix.wav"_s));
    std::unique_ptr<TMixdownJob> job;
    std::shared_ptr<std::atomic<bool>> released;
    {
        Ref<TEndJobOnWorker> progress(new TEndJobOnWorker);
        released = progress->Released;
        job = std::make_unique<TMixdownJob>(fRun->instance(), fPlaylist, Out(u"mix.wav"_s),
                                            Ref<IProgressIndicator>(progress.get()), options);
        progress->Job = &job;
    }
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !released->load() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(released->load());
    EXPECT_FALSE(job);
    EXPECT_EQ(OutFiles(), QStringList());
}

TEST_F(MixdownTest, TheRealTimeEngineRendersTheSameMixWithoutAStall)
{
    // The program's own engine, decoding on its workers: the rendering waits for what it needs
    // instead of taking silence, and runs faster than real time.
    Start({});
    const auto started = std::chrono::steady_clock::now();
    const QString written = MixdownPlaylist(fRun->instance(), fPlaylist.get(), Out(u"mix.wav"_s), nullptr, Options(effWAV32));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(9600));
    const TWavData wav = ReadWav(written);
    EXPECT_EQ(wav.Frames(), kMixFrames);
    EXPECT_EQ(CompareWithPlaylist(wav, 1e-6f), QStringList());
}

TEST(MixdownModule, ComesWithTheProgramAndAsksTheUserInterfaceForItsDialog)
{
    {
        TStartupInstance run(startuptest::OfflineStartup());
        const Ref<IMixdownModule> module = FindMixdownModule(run.instance());
        ASSERT_TRUE(module);
        EXPECT_EQ(module->GetObjectClassID(), u"Mixdown"_s);
        Ref<IPlaylist> playlist = run.instance()->GetFactory()->CreatePlaylist();
        EXPECT_THROW(module->MixdownPlaylistInteractive(playlist.get()), EModuleError);
        IPlaylist* shown = nullptr;
        TMixdownModule::SetInteractiveHandler([&](IInstanceData*, IPlaylist* iItems) { shown = iItems; });
        module->MixdownPlaylistInteractive(playlist.get());
        TMixdownModule::SetInteractiveHandler({});
        EXPECT_EQ(shown, playlist.get());
    }
    startuptest::TStartupOptions without = startuptest::OfflineStartup();
    without.LeaveOut = {u"TMixdownModule"_s};
    TStartupInstance run(without);
    EXPECT_FALSE(FindMixdownModule(run.instance()));
}
