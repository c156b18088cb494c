#pragma once
// The audio model's tests run on a real instance (configuration, factory, message dispatcher,
// system log) with a stand-in audio module whose engine renders offline unless a test asks
// for a real-time one: pulls then happen only when the test renders, so every frame and every
// sync is deterministic.
#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "audio/core/audio_intf.h"
#include "platform/audio/engine/engine.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QTemporaryDir>

#include <memory>
#include <mutex>

namespace audiotest {

// The audio module as far as the model classes need it: the engine.
class TTestAudioModule final : public TModule, public virtual IBassAudioModule {
    SENDALON_CLASS(TTestAudioModule, TModule)
public:
    TTestAudioModule(IInstanceData* iInstance, sendalon::audio::EngineOptions iOptions)
        : TModule(iInstance), fEngine(std::make_unique<sendalon::audio::Engine>(iOptions))
    {
    }
    sendalon::audio::Engine& GetEngine() override { return *fEngine; }
    BassTypes::TBassOptions GetOptions() override
    {
        std::lock_guard lock(fOptionsMutex);
        return fOptions;
    }
    std::uint32_t GetCreateFlags(IPlaylistItem*) override { return 0; }
    void SetOptions(const BassTypes::TBassOptions& iValue)
    {
        std::lock_guard lock(fOptionsMutex);
        fOptions = iValue;
    }

protected:
    ~TTestAudioModule() override = default;

private:
    std::unique_ptr<sendalon::audio::Engine> fEngine;
    std::mutex fOptionsMutex;
    BassTypes::TBassOptions fOptions;
};

inline sendalon::audio::EngineOptions OfflineEngineOptions()
{
    sendalon::audio::EngineOptions options;
    options.mode = sendalon::audio::EngineMode::Offline;
    return options;
}

// A started instance in a temporary root folder, with the test audio module in its module
// list. iIni is written to config/Sendalon.ini before the instance reads it.
class TAudioTestInstance {
public:
    // iConfigParts: other configuration parts by name ("devices", "bass"), written to
    // config/<part>.ini before the instance starts.
    explicit TAudioTestInstance(const QByteArray& iIni = {},
                                sendalon::audio::EngineOptions iOptions = OfflineEngineOptions(),
                                const QMap<QString, QByteArray>& iConfigParts = {})
    {
        if (!fRoot.isValid() || !QDir(fRoot.path()).mkpath(QStringLiteral("config")))
            throw std::runtime_error("no temporary folder");
        QFile config(fRoot.path() + QStringLiteral("/config/Sendalon.ini"));
        if (!config.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the configuration");
        config.write(iIni);
        config.close();
        for (auto part = iConfigParts.cbegin(); part != iConfigParts.cend(); ++part) {
            QFile file(fRoot.path() + QStringLiteral("/config/") + part.key() + QStringLiteral(".ini"));
            if (!file.open(QIODevice::WriteOnly) || file.write(part.value()) != part.value().size())
                throw std::runtime_error("cannot write a configuration part");
        }
        TInstanceSettings settings;
        settings.RootFolder = fRoot.path();
        fInstance = Ref<TInstanceData>(new TInstanceData(settings));
        fInstance->Initialize();
        fModule = Create<TTestAudioModule>(fInstance.get(), iOptions);
        fInstance->GetModules()->Add(fModule.get());
    }
    ~TAudioTestInstance()
    {
        if (fInstance)
            fInstance->Finalize();
    }
    TAudioTestInstance(const TAudioTestInstance&) = delete;
    TAudioTestInstance& operator=(const TAudioTestInstance&) = delete;

    TInstanceData* get() const { return fInstance.get(); }
    TInstanceData* operator->() const { return fInstance.get(); }
    sendalon::audio::Engine& engine() const { return fModule->GetEngine(); }
    TTestAudioModule& module() const { return *fModule; }
    QString root() const { return fRoot.path(); }

private:
    QTemporaryDir fRoot;
    Ref<TInstanceData> fInstance;
    Ref<TTestAudioModule> fModule;
};

}  // namespace audiotest
