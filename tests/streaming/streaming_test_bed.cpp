/*
 * Starts a whole program instance whose audio runs on a manual clock, and gives tests the means to
 * move that clock. The clock is handed to the audio module's setup before the instance starts;
 * afterwards Advance moves it in small steps and pumps the silent output after each. Either the
 * test calls Advance itself or a background thread calls it at wall-clock pace, and a mutex keeps
 * the two apart. The free functions poll for conditions that other threads bring about, make a
 * test tone and run outside programs.
 */
#include "streaming_test_bed.h"

#include "../app/startup_instance.h"
#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "../log_texts.h"
#include "classes/json/document_tree.h"
#include "audio/module/bass_audio_module.h"
#include "audio/output/bass_no_audio_device.h"
#include "platform/audio/devices/silent_device.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/logs/now_playing_logger.h"
#include "streaming/module/encoder_module.h"

#include <QtCore/QProcess>

#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace streamtest {

// The thread has to be joined before this goes, since destroying a joinable std::thread ends the
// process; the bed's destructor sees to that.
struct TStreamingBed::TImpl {
    std::shared_ptr<sendalon::audio::ManualDeviceClock> Clock = std::make_shared<sendalon::audio::ManualDeviceClock>();
    std::unique_ptr<startuptest::TStartupInstance> Run;
    // Both are the instance's: they go with it.
    TBassAudioModule* Module = nullptr;
    TEncoderModule* EncoderModule = nullptr;
    // Held for a whole Advance, so that steps from the test and from the pump thread never
    // interleave.
    std::mutex PumpMutex;
    // Atomic because NowMs() reads it without the mutex, for instance from a clock callback while
    // Advance is running.
    std::atomic<std::int64_t> NowMs{0};
    std::atomic<bool> RealTime{false};
    std::thread RealTimeThread;
};

TStreamingBed::TStreamingBed(const QMap<QString, QByteArray>& iConfigParts, bool iEncoderModule, bool iPlayout)
    : f(std::make_unique<TImpl>())
{
    startuptest::TStartupOptions options;
    options.ConfigFiles[QStringLiteral("Sendalon.ini")] = QByteArray();
    // A part named encoder becomes encoder.ini. A part named Sendalon would replace the empty file
    // set above.
    for (auto part = iConfigParts.cbegin(); part != iConfigParts.cend(); ++part)
        options.ConfigFiles[part.key() + QStringLiteral(".ini")] = part.value();
    if (!iEncoderModule)
        options.LeaveOut = {QStringLiteral("TEncoderModule")};
    options.Kind = iPlayout ? TRunWindowKind::rwkPlayout : TRunWindowKind::rwkOther;
    TBassAudioModuleSetup setup = startuptest::OfflineAudioModule();
    // Must be set before the instance is made below, because the start-up builds the audio module
    // from this setup.
    setup.NoAudioClock = f->Clock;
    options.AudioModule = setup;
    f->Run = std::make_unique<startuptest::TStartupInstance>(options);
    f->Module = f->Run->Module<TBassAudioModule>().get();
    if (!f->Module)
        throw std::runtime_error("the program made no audio module");
    f->EncoderModule = f->Run->Module<TEncoderModule>().get();
    if (iEncoderModule && !f->EncoderModule)
        throw std::runtime_error("the program made no encoder module");
}

TStreamingBed::~TStreamingBed()
{
    // The pump thread goes first: its Advance uses the module and the instance that are taken down
    // next.
    StopRealTime();
    f->Module = nullptr;
    f->EncoderModule = nullptr;
    f->Run.reset();
}

TInstanceData* TStreamingBed::instance() const { return f->Run->instance(); }
TBassAudioModule* TStreamingBed::module() const { return f->Module; }
TEncoderModule* TStreamingBed::encoderModule() const { return f->EncoderModule; }
// Drops the last character of Root(), so that callers can append a path with its own leading
// slash, as in root() + "/air".
QString TStreamingBed::root() const { return f->Run->Root().chopped(1); }

void TStreamingBed::Advance(int iMs)
{
    std::lock_guard lock(f->PumpMutex);
    // With another kind of provider the cast gives null; the clock then still moves, but nothing
    // is pumped.
    auto* provider = dynamic_cast<TBassNoAudioSinkProvider*>(f->Module->GetNoAudioSinkProvider().get());
    while (iMs > 0) {
        // 250 ms become steps of 100, 100 and 50, with a pump after each. Zero or a negative time
        // does nothing.
        const int step = std::min(iMs, 100);
        f->Clock->advance(std::chrono::milliseconds(step));
        f->NowMs.fetch_add(step);
        if (provider)
            provider->Pump();
        iMs -= step;
    }
}

std::int64_t TStreamingBed::NowMs() const { return f->NowMs.load(); }

void TStreamingBed::StartRealTime()
{
    // The exchange lets just one caller start the thread; a second start while it runs changes
    // nothing.
    if (f->RealTime.exchange(true))
        return;
    f->RealTimeThread = std::thread([this] {
        auto last = std::chrono::steady_clock::now();
        while (f->RealTime.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto now = std::chrono::steady_clock::now();
            const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
            if (ms > 0) {
                Advance(ms);
                // Moves on by the whole milliseconds used, not to now, so the rest is not lost:
                // after 20.7 ms the clock moves 20 and the 0.7 counts towards the next round.
                last += std::chrono::milliseconds(ms);
            }
        }
    });
}

void TStreamingBed::StopRealTime()
{
    // Does nothing when no thread runs, so the destructor may call it after a test already has.
    if (!f->RealTime.exchange(false))
        return;
    if (f->RealTimeThread.joinable())
        f->RealTimeThread.join();
}

Ref<IPlaylistItem> TStreamingBed::MakeItem(const QString& iArtist, const QString& iTitle)
{
    Ref<TDummyPlaylistItem> item = Create<TDummyPlaylistItem>(instance());
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    item->SetItemType(SendalonTypes::pitMusic);
    return Ref<IPlaylistItem>(item.get());
}

Ref<ILoggingTicket> TStreamingBed::StartItem(const QString& iArtist, const QString& iTitle, std::uint8_t iRegion)
{
    Ref<ILogger> logger = QueryRef<ILogger>(instance()->GetLogger());
    if (!logger)
        throw std::runtime_error("no logger");
    return logger->StartLogEx(MakeItem(iArtist, iTitle).get(), iRegion, true, false);
}

QStringList TStreamingBed::LogTexts(SendalonTypes::TLogCategory iCategory) const
{
    return SystemLogTexts(instance(), iCategory);
}

QStringList TStreamingBed::AllLogTexts() const
{
    return SystemLogTexts(instance());
}

bool WaitFor(const std::function<bool()>& iCondition, int iTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    // The condition is asked before the deadline, so even a timeout of 0 tests it once.
    while (!iCondition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TAudioChannel MakeTone(sendalon::audio::Engine& iEngine, int iSampleRate, double iFrequency, float iLevel, int iChannels)
{
    // Shared, so the phase lives on with the callback after this function returns and each block
    // continues the sine where the last one ended.
    auto phase = std::make_shared<double>(0.0);
    // Radians per frame: 440 Hz at 48000 gives about 0.0576.
    const double step = 2.0 * std::numbers::pi * iFrequency / iSampleRate;
    return iEngine.createCallbackChannel(sendalon::audio::StreamFormat{iSampleRate, iChannels},
                                         [phase, step, iLevel, iChannels](float* oFrames, std::int64_t iFrames) {
                                             for (std::int64_t frame = 0; frame < iFrames; ++frame) {
                                                 const float value = iLevel * float(std::sin(*phase));
                                                 *phase += step;
                                                 for (int channel = 0; channel < iChannels; ++channel)
                                                     oFrames[frame * iChannels + channel] = value;
                                             }
                                             // Reporting every requested frame as delivered is
                                             // what keeps the tone endless.
                                             return iFrames;
                                         });
}

int RunProgram(const QString& iProgram, const QStringList& iArguments, QByteArray* oOutput, int iTimeoutMs)
{
    QProcess process;
    process.start(iProgram, iArguments);
    if (!process.waitForStarted(5000))
        return -1;
    process.waitForFinished(iTimeoutMs);
    // Asks for the state because waitForFinished also returns false for a process that has already
    // ended. After a kill, the output so far is still handed over.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    }
    if (oOutput)
        *oOutput = process.readAllStandardOutput();
    // A crash or a kill gives -1, the same as a program that did not start; in that last case
    // oOutput is left untouched.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace streamtest
