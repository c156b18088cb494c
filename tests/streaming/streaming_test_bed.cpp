#include "streaming_test_bed.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "../log_texts.h"
#include "classes/json/document_tree.h"
#include "audio/input/audio_device_list.h"
#include "audio/module/bass_audio_module.h"
#include "audio/output/bass_no_audio_device.h"
#include "audio/routing/audio_routing.h"
#include "platform/audio/devices/silent_device.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/logs/now_playing_logger.h"
#include "streaming/module/encoder_module.h"
#include "tools/expand/expand_variables.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace streamtest {

struct TStreamingBed::TImpl {
    QTemporaryDir Root;
    std::shared_ptr<sendalon::audio::ManualDeviceClock> Clock = std::make_shared<sendalon::audio::ManualDeviceClock>();
    Ref<TInstanceData> Instance;
    Ref<TBassAudioModule> Module;
    Ref<TEncoderModule> EncoderModule;
    std::mutex PumpMutex;
    std::atomic<std::int64_t> NowMs{0};
    std::atomic<bool> RealTime{false};
    std::thread RealTimeThread;
};

TStreamingBed::TStreamingBed(const QMap<QString, QByteArray>& iConfigParts, bool iEncoderModule, bool iAudioPart, bool iPlayout)
    : f(std::make_unique<TImpl>())
{
    if (!f->Root.isValid() || !QDir(f->Root.path()).mkpath(QStringLiteral("config")))
        throw std::runtime_error("no temporary folder");
    QFile config(f->Root.path() + QStringLiteral("/config/Sendalon.ini"));
    if (!config.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the configuration");
    config.close();
    for (auto part = iConfigParts.cbegin(); part != iConfigParts.cend(); ++part) {
        QFile file(f->Root.path() + QStringLiteral("/config/") + part.key() + QStringLiteral(".ini"));
        if (!file.open(QIODevice::WriteOnly) || file.write(part.value()) != part.value().size())
            throw std::runtime_error("cannot write a configuration part");
    }
    TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList);
    TInstanceData::SetAudioRoutingMaker(MakeAudioRouting);
    TInstanceData::SetLoggerMaker(MakeInstanceLogger);
    // Titles and file names expand through the language start-up installs, by its own installer.
    InstallVariableLanguage();
    TInstanceSettings settings;
    settings.RootFolder = f->Root.path();
    settings.Config.RunMode = iPlayout ? TInstanceRunMode::rmPlayout : TInstanceRunMode::rmOther;
    if (!iAudioPart)
        settings.Config.ConfigParts = {TInstanceConfigPart::icpEncoder, TInstanceConfigPart::icpRemotes};
    f->Instance = Ref<TInstanceData>(new TInstanceData(settings));
    TInstanceData::SetAudioDeviceListMaker({});
    TInstanceData::SetAudioRoutingMaker({});
    TInstanceData::SetLoggerMaker({});
    f->Instance->Initialize();
    RegisterPlaylistClasses(f->Instance->GetFactory());

    TBassAudioModuleSetup setup;
    setup.EngineOptions.mode = sendalon::audio::EngineMode::Offline;
    setup.EngineOptions.eventThread = false;
    setup.NoAudioClock = f->Clock;
    setup.NoAudioOwnThread = false;
    f->Module = Create<TBassAudioModule>(f->Instance.get(), setup);
    f->Instance->GetModules()->Add(f->Module.get());
    f->Module->Initialize();
    if (iEncoderModule) {
        f->EncoderModule = Create<TEncoderModule>(f->Instance.get());
        f->Instance->GetModules()->Add(f->EncoderModule.get());
        f->EncoderModule->InitializeClasses(f->Instance->GetFactory());
        f->EncoderModule->Initialize();
    }
}

TStreamingBed::~TStreamingBed()
{
    StopRealTime();
    if (f->EncoderModule)
        f->EncoderModule->Finalize();
    if (f->Instance)
        f->Instance->Finalize();
    UninstallVariableLanguage();
}

TInstanceData* TStreamingBed::instance() const { return f->Instance.get(); }
TBassAudioModule* TStreamingBed::module() const { return f->Module.get(); }
TEncoderModule* TStreamingBed::encoderModule() const { return f->EncoderModule.get(); }
QString TStreamingBed::root() const { return f->Root.path(); }

void TStreamingBed::Advance(int iMs)
{
    std::lock_guard lock(f->PumpMutex);
    auto* provider = dynamic_cast<TBassNoAudioSinkProvider*>(f->Module->GetNoAudioSinkProvider().get());
    while (iMs > 0) {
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
                last += std::chrono::milliseconds(ms);
            }
        }
    });
}

void TStreamingBed::StopRealTime()
{
    if (!f->RealTime.exchange(false))
        return;
    if (f->RealTimeThread.joinable())
        f->RealTimeThread.join();
}

Ref<IPlaylistItem> TStreamingBed::MakeItem(const QString& iArtist, const QString& iTitle)
{
    Ref<TDummyPlaylistItem> item = Create<TDummyPlaylistItem>(f->Instance.get());
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    item->SetItemType(SendalonTypes::pitMusic);
    return Ref<IPlaylistItem>(item.get());
}

Ref<ILoggingTicket> TStreamingBed::StartItem(const QString& iArtist, const QString& iTitle, std::uint8_t iRegion)
{
    Ref<ILogger> logger = QueryRef<ILogger>(f->Instance->GetLogger());
    if (!logger)
        throw std::runtime_error("no logger");
    return logger->StartLogEx(MakeItem(iArtist, iTitle).get(), iRegion, true, false);
}

QStringList TStreamingBed::LogTexts(SendalonTypes::TLogCategory iCategory) const
{
    return SystemLogTexts(f->Instance.get(), iCategory);
}

QStringList TStreamingBed::AllLogTexts() const
{
    return SystemLogTexts(f->Instance.get());
}

bool WaitFor(const std::function<bool()>& iCondition, int iTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!iCondition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TAudioChannel MakeTone(sendalon::audio::Engine& iEngine, int iSampleRate, double iFrequency, float iLevel, int iChannels)
{
    auto phase = std::make_shared<double>(0.0);
    const double step = 2.0 * std::numbers::pi * iFrequency / iSampleRate;
    return iEngine.createCallbackChannel(sendalon::audio::StreamFormat{iSampleRate, iChannels},
                                         [phase, step, iLevel, iChannels](float* oFrames, std::int64_t iFrames) {
                                             for (std::int64_t frame = 0; frame < iFrames; ++frame) {
                                                 const float value = iLevel * float(std::sin(*phase));
                                                 *phase += step;
                                                 for (int channel = 0; channel < iChannels; ++channel)
                                                     oFrames[frame * iChannels + channel] = value;
                                             }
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
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    }
    if (oOutput)
        *oOutput = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace streamtest
