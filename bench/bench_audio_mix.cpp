// The mixing engine against the reference command-line mixer, on the same MP3 files in the same
// run, and the cost of one device period with 32 channels playing.
//
// BM_MixSixteenMp3Offline: 16 MP3 files of 10 minutes (made with ffmpeg and its LAME encoder at
// the first run, kept in a temporary folder), each faded in and out under a mixer envelope and
// crossfaded in pairs by volume slides, rendered offline to the end; then
// `ffmpeg -filter_complex amix=inputs=16 -f null -` over the same files, timed as a
// subprocess. The counter "ratio" is ffmpeg's time over ours: 1.0 or more means we are at
// least as fast. Our render decodes the channels ahead on one worker per core and mixes on one
// thread; the limit it is held to is decoding the 16 files alone on every core ("decode_s",
// "x_decode_limit" is ours over it), and the render with the pull decoding alone, as before the
// workers, is shown beside it ("one_thread_s"). "mix_cpu_s" is the CPU time of the mixing
// thread in our render: the rest of "ours_s" it waited for the workers' blocks.
// "mix_digest" digests the samples of the render without workers, so a change that must leave
// the mix as it was can be checked against the build before it.
//
// BM_DevicePeriod32Channels: the render callback of a device output for one 10 ms period at
// 48 kHz, with 32 read-ahead channels playing into the mixer.
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/decode/decoder_factory.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/engine_output.h"
#include "platform/audio/engine/mixer.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include <time.h>

using namespace sendalon::audio;

namespace {

constexpr int kFiles = 16;
constexpr int kSeconds = 600;
constexpr int kRate = 44100;

QString BenchFolder()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/sendalon-bench-audio");
    QDir().mkpath(folder);
    return folder;
}

// Makes the files that are missing, four encoders at a time. Empty on failure.
QStringList MakeFiles(QString& oError)
{
    QStringList files;
    std::vector<std::unique_ptr<QProcess>> running;
    auto finish = [&](QProcess& process) {
        process.waitForFinished(-1);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            oError = QString::fromUtf8(process.readAllStandardError().right(400));
    };
    for (int i = 0; i < kFiles; ++i) {
        const QString file = BenchFolder() + QStringLiteral("/mix%1.mp3").arg(i, 2, 10, QLatin1Char('0'));
        files << file;
        if (QFileInfo(file).size() > 1000000)
            continue;
        const QString partial = file + QStringLiteral(".part.mp3");
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                        QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3").arg(220 + 37 * i).arg(kRate).arg(kSeconds),
                        QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                        QStringLiteral("-q:a"), QStringLiteral("4"), partial});
        running.push_back(std::move(process));
        if (running.size() == 4) {
            for (auto& p : running)
                finish(*p);
            running.clear();
        }
        if (!oError.isEmpty())
            return {};
    }
    for (auto& p : running)
        finish(*p);
    if (!oError.isEmpty())
        return {};
    for (const QString& file : files) {
        const QString partial = file + QStringLiteral(".part.mp3");
        if (QFileInfo::exists(partial)) {
            QFile::remove(file);
            QFile::rename(partial, file);
        }
    }
    return files;
}

int Cores() { return std::max(1, int(std::thread::hardware_concurrency())); }

double ThreadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A digest of the mixed samples' bits (FNV-1a, cut to 48 bits so that a counter shows it
// exactly), taken of the render without workers: a change of the mixer that must leave the
// output as it was shows the same digest as the build before it.
struct MixDigest {
    std::uint64_t hash = 14695981039346656037ull;
    void add(const float* iSamples, std::size_t iCount)
    {
        for (std::size_t i = 0; i < iCount; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, iSamples + i, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
    }
    double value() const { return double(hash & ((std::uint64_t(1) << 48) - 1)); }
};

// iDecodeThreads 0: the pull decodes every channel itself. With oDigest the samples are
// digested between the reads, and only the reads are timed. oMixCpu: the CPU time of the
// thread that mixes; what the render takes beyond it, that thread waited for blocks.
double RenderOurs(const QStringList& iFiles, std::int64_t& oFrames, int iDecodeThreads, MixDigest* oDigest = nullptr,
                  double* oMixCpu = nullptr)
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    options.maxPullFrames = 4096;
    options.offlineDecodeThreads = iDecodeThreads;
    Engine engine(options);
    MixerOptions mixerOptions;
    mixerOptions.endsWithSources = true;
    auto mixer = engine.createMixer({kRate, 2}, mixerOptions);
    std::vector<std::shared_ptr<DecodeChannel>> channels;
    const std::int64_t fade = 5 * kRate;
    for (int i = 0; i < iFiles.size(); ++i) {
        auto channel = engine.createDecodeChannel(OpenFileDecoder(iFiles[i]));
        const std::int64_t length = channel->lengthFrames();
        if (!mixer->addChannel(channel))
            throw std::runtime_error("cannot add a channel");
        // Every file fades in and out under its envelope...
        mixer->setChannelEnvelope(channel.get(), {{0, 0.0f}, {fade, 1.0f}, {length - fade, 1.0f}, {length, 0.0f}});
        // ... and the pairs cross-fade by volume slides, as a player does between items.
        channel->setAttribute(ChannelAttribute::Volume, i % 2 ? 0.0f : 1.0f);
        channel->slideAttribute(ChannelAttribute::Volume, i % 2 ? 1.0f : 0.0f, 8000);
        channels.push_back(channel);
    }
    std::vector<float> block(std::size_t(4096) * 2);
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = ThreadCpuSeconds();
    std::int64_t unTimed = 0;
    oFrames = 0;
    for (;;) {
        const std::int64_t got = mixer->read(block.data(), 4096);
        oFrames += got;
        benchmark::DoNotOptimize(block.data());
        if (oDigest) {
            QElapsedTimer digesting;
            digesting.start();
            oDigest->add(block.data(), std::size_t(got) * 2);
            unTimed += digesting.nsecsElapsed();
        }
        if (got < 4096)
            break;
    }
    if (oMixCpu)
        *oMixCpu = ThreadCpuSeconds() - cpuBefore;
    return double(timer.nsecsElapsed() - unTimed) / 1e9;
}

// The files decoded to nothing on every core, a file at a time per thread: what a render that
// decodes in parallel cannot beat.
double DecodeAllOnEveryCore(const QStringList& iFiles)
{
    std::atomic<int> next {0};
    std::atomic<bool> failed {false};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < std::min<int>(Cores(), int(iFiles.size())); ++t)
        threads.emplace_back([&] {
            std::vector<float> block(std::size_t(4096) * 2);
            for (int i = next++; i < iFiles.size(); i = next++) {
                try {
                    DecoderPtr decoder = OpenFileDecoder(iFiles[i]);
                    while (decoder->read(block.data(), 4096) > 0)
                        benchmark::DoNotOptimize(block.data());
                } catch (...) {
                    failed = true;
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    if (failed)
        throw std::runtime_error("a file cannot be decoded");
    return double(timer.nsecsElapsed()) / 1e9;
}

double RenderReference(const QStringList& iFiles)
{
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-nostdin")};
    for (const QString& file : iFiles)
        arguments << QStringLiteral("-i") << file;
    arguments << QStringLiteral("-filter_complex") << QStringLiteral("amix=inputs=%1").arg(iFiles.size())
              << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("ffmpeg"), arguments);
    process.waitForFinished(-1);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (process.exitCode() != 0)
        throw std::runtime_error(process.readAllStandardError().toStdString());
    return seconds;
}

void BM_MixSixteenMp3Offline(benchmark::State& state)
{
    QString error;
    const QStringList files = MakeFiles(error);
    if (files.isEmpty()) {
        state.SkipWithError(("cannot make the MP3 files: " + error.toStdString()).c_str());
        return;
    }
    double ours = 0, reference = 0, oneThread = 0, decode = 0, mixCpu = 0;
    std::int64_t frames = 0, framesOneThread = 0;
    MixDigest digest;
    try {
        for (auto _ : state) {
            ours = RenderOurs(files, frames, Cores(), nullptr, &mixCpu);
            decode = DecodeAllOnEveryCore(files);
            oneThread = RenderOurs(files, framesOneThread, 0, &digest);
            reference = RenderReference(files);
            state.SetIterationTime(ours);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["ours_s"] = ours;
    state.counters["ffmpeg_s"] = reference;
    state.counters["ratio"] = reference / ours;
    state.counters["decode_s"] = decode;
    state.counters["x_decode_limit"] = ours / decode;
    state.counters["one_thread_s"] = oneThread;
    state.counters["decode_threads"] = Cores();
    state.counters["mix_digest"] = digest.value();
    state.counters["mix_cpu_s"] = mixCpu;
    if (framesOneThread != frames)
        state.SkipWithError("the render with workers has another length than the one without");
    state.counters["audio_s"] = double(frames) / kRate;
    state.counters["x_realtime"] = double(frames) / kRate / ours;
}
BENCHMARK(BM_MixSixteenMp3Offline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A cheap endless source, so the period's own cost is what is measured.
class ToneDecoder final : public Decoder {
public:
    explicit ToneDecoder(int iSeed) : fStep(0.01f + 0.001f * float(iSeed)) {}
    StreamFormat format() const override { return {48000, 2}; }
    std::int64_t lengthFrames() const override { return -1; }
    std::int64_t read(float* oFrames, std::int64_t iMaxFrames) override
    {
        for (std::int64_t f = 0; f < iMaxFrames; ++f) {
            fPhase += fStep;
            if (fPhase > 1.0f)
                fPhase -= 2.0f;
            oFrames[2 * f] = oFrames[2 * f + 1] = 0.1f * fPhase;
        }
        return iMaxFrames;
    }
    bool seekable() const override { return false; }
    bool seek(std::int64_t) override { return false; }
    QMap<QString, QString> tags() const override { return {}; }
    void setMetadataHandler(std::function<void(const QString&)>) override {}
    void abort() override {}

private:
    float fStep;
    float fPhase = 0;
};

class PeriodDevice final : public OutputDevice {
public:
    void open(const DeviceConfig& iConfig, RenderCallback iRender) override
    {
        fConfig = iConfig;
        fRender = std::move(iRender);
    }
    void start() override {}
    void stop() override {}
    DeviceConfig config() const override { return fConfig; }
    std::int64_t framesPlayed() const override { return 0; }
    RenderCallback fRender;
    DeviceConfig fConfig;
};

void BM_DevicePeriod32Channels(benchmark::State& state)
{
    EngineOptions options;
    options.readAheadMs = 2000;
    Engine engine(options);
    auto mixer = engine.createMixer({48000, 2}, {});
    std::vector<std::shared_ptr<DecodeChannel>> channels;
    for (int i = 0; i < 32; ++i) {
        auto channel = engine.createDecodeChannel(std::make_unique<ToneDecoder>(i));
        channel->setAttribute(ChannelAttribute::Volume, 0.5f);
        mixer->addChannel(channel);
        channels.push_back(channel);
    }
    for (auto& channel : channels)
        channel->waitReady(5000);
    PeriodDevice device;
    DeviceOutput output(mixer, device, DeviceConfig{});
    output.start();
    std::vector<float> buffer(480 * 2);
    std::uint64_t underruns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Lets the workers refill as they would during the 10 ms a real period lasts.
        for (auto& channel : channels)
            while (channel->bufferedFrames() < 4096)
                std::this_thread::yield();
        state.ResumeTiming();
        device.fRender(buffer.data(), 480);
        benchmark::DoNotOptimize(buffer.data());
    }
    for (auto& channel : channels)
        underruns += channel->underruns();
    state.counters["underruns"] = double(underruns);
    state.SetLabel("one 10 ms period, 32 channels");
}
BENCHMARK(BM_DevicePeriod32Channels)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
