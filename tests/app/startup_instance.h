#pragma once
// An instance made the way the program makes it: the program's unit initialisation, its
// makers, seams, classes and modules (InstallProgramServices, RegisterProgramModules) and the
// instance of the studio's run mode (CreateRunInstance), on a root folder of the test's own.
// Nothing is registered by hand: what the program lacks, these tests lack too, unless a test
// names a stand-in for a module a later change brings (TStartupOptions::ExtraModules).
#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "app/startup/program/program_setup.h"
#include "app/startup/run_instance.h"
#include "app/startup/unit_init.h"
#include "audio/core/audio_intf.h"
#include "audio/module/bass_audio_module.h"
#include "classes/config/local_settings.h"
#include "playout/engine/playout_engine.h"

#include "../netsync_instance_guard.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace startuptest {

struct TStartupOptions {
    // Files of the configuration folder by name ("Sendalon.ini", "devices.ini"...).
    std::map<QString, QByteArray> ConfigFiles;
    // Module class names this instance goes without.
    QStringList LeaveOut;
    TRunWindowKind Kind = TRunWindowKind::rwkPlayout;
    // How the program's audio module makes its engine for this instance; unset: as the program
    // makes it (real time), or as a bed set it beforehand.
    std::optional<TBassAudioModuleSetup> AudioModule;
    // Module classes the program does not have yet, each standing in for one a later change
    // brings; never a replacement for one the program makes. Registered after the program's
    // modules, in this order, so the instance makes them last. A class named as a module the
    // program registers (left out here or not), derived from one, or carrying one's class ID is
    // refused: once the program has the real module, its stand-in has to go.
    std::vector<TModuleClass> ExtraModules;
    // Whether the program's network sync module is made, and with UDP on. A limited broadcast
    // from the machine's own network namespace leaves the machine, so it is left out unless a
    // test asks for it; with UDP on only inside a network namespace of the test's own (checked).
    netsynctest::TNetworkSyncUse NetworkSync = netsynctest::TNetworkSyncUse::nsuLeftOut;
};

// Refuses the extra modules that are no stand-ins (see TStartupOptions::ExtraModules).
inline void CheckExtraModules(const std::vector<TModuleClass>& iExtra)
{
    const QStringList programNames = ProgramModuleNames();
    QStringList programIDs;
    for (const TModuleOrderEntry& entry : ModuleOrder())
        if (programNames.contains(QString::fromLatin1(entry.ClassName)) && *entry.ClassID)
            programIDs << QString::fromLatin1(entry.ClassID);
    for (TModuleClass extra : iExtra) {
        if (!extra || !extra->CreateProc() || !extra->InheritsFrom(TModule::ClassInfo()))
            throw std::invalid_argument("an extra module is a module class that can be made");
        for (const TClassInfo* c = extra; c; c = c->Parent())
            if (programNames.contains(c->Name()))
                throw std::invalid_argument(QStringLiteral("extra module %1 would replace the program's %2")
                                                .arg(extra->Name(), c->Name())
                                                .toStdString());
        // The class ID as the class's configuration reads it: its name unless it declares one.
        QString id = extra->Name();
        extra->WalkAttributes<ClassIDAttribute>([&](const ClassIDAttribute& iID) { id = iID.fValue; });
        if (programIDs.contains(id))
            throw std::invalid_argument(
                QStringLiteral("extra module %1 takes the class ID %2 of a module the program registers")
                    .arg(extra->Name(), id)
                    .toStdString());
    }
}

// The program's audio module rendering offline: nothing is pulled, and no sync delivered,
// until the test pulls a mixer and dispatches the engine's events; nothing pulls the no-audio
// output on its own. It plays to no device, so it lists none of the sound servers and cards.
inline TBassAudioModuleSetup OfflineAudioModule()
{
    TBassAudioModuleSetup setup;
    setup.EngineOptions.mode = sendalon::audio::EngineMode::Offline;
    setup.EngineOptions.eventThread = false;
    setup.NoAudioOwnThread = false;
    setup.DeviceFamilies = false;
    return setup;
}

// An instance as the program makes it, its audio module rendering offline; iIni: the station's
// main configuration file ("Sendalon.ini"), when it has one.
inline TStartupOptions OfflineStartup(const QByteArray& iIni = {})
{
    TStartupOptions options;
    if (!iIni.isEmpty())
        options.ConfigFiles[QStringLiteral("Sendalon.ini")] = iIni;
    options.AudioModule = OfflineAudioModule();
    return options;
}

class TStartupInstance {
public:
    explicit TStartupInstance(const TStartupOptions& iOptions = {})
    {
        CheckExtraModules(iOptions.ExtraModules);
        if (!fDir.isValid() || !QDir(fDir.path()).mkpath(QStringLiteral("root/config"))
            || !QDir(fDir.path()).mkpath(QStringLiteral("settings")))
            throw std::runtime_error("no temporary folder");
        for (const auto& [name, content] : iOptions.ConfigFiles)
            WriteFile(Root() + QStringLiteral("config/") + name, content);
        fLocalSettings.Folders = {fDir.filePath(QStringLiteral("settings/"))};
        fLocalSettings.HostName = QStringLiteral("teststudio");
        TUnitInitOptions unitOptions;
        unitOptions.Arguments = {QStringLiteral("sendalon")};
        unitOptions.ApplicationFolder = fDir.filePath(QStringLiteral("bin/"));
        unitOptions.LocalSettings = &fLocalSettings;
        unitOptions.InstallCrashHandler = false;
        const TUnitInitResult init = InitializeUnits(unitOptions);
        if (!init.FatalError.isEmpty())
            throw std::runtime_error(init.FatalError.toStdString());
        InstallProgramServices();
        RegisterProgramModules(netsynctest::LeaveOutFor(iOptions.NetworkSync, iOptions.LeaveOut));
        for (TModuleClass extra : iOptions.ExtraModules)
            RegisterModule(extra);
        TStartupState state;
        state.RootFolder = Root();
        // The module reads its setup when the instance makes it; later instances get the
        // program's own again.
        if (iOptions.AudioModule)
            SetProgramAudioModuleSetup(iOptions.AudioModule);
        try {
            fInstance = CreateRunInstance(state, iOptions.Kind);
        } catch (...) {
            if (iOptions.AudioModule)
                SetProgramAudioModuleSetup(std::nullopt);
            throw;
        }
        if (iOptions.AudioModule)
            SetProgramAudioModuleSetup(std::nullopt);
        if (const QString problem = netsynctest::NetworkSyncProblem(fInstance.get(), iOptions.NetworkSync);
            !problem.isEmpty()) {
            fInstance->Finalize();
            fInstance.reset();
            UninstallProgramServices();
            FinalizeUnits();
            throw std::runtime_error(problem.toStdString());
        }
    }
    ~TStartupInstance()
    {
        if (fPlayout)
            fPlayout->FinalizePlayout();
        fPlayout = nullptr;
        if (fInstance) {
            fInstance->Finalize();
            fInstance.reset();
        }
        UninstallProgramServices();
        FinalizeUnits();
    }
    TStartupInstance(const TStartupInstance&) = delete;
    TStartupInstance& operator=(const TStartupInstance&) = delete;

    TInstanceData* instance() const { return fInstance.get(); }
    // The same, for tests written against an instance pointer.
    TInstanceData* get() const { return fInstance.get(); }
    TInstanceData* operator->() const { return fInstance.get(); }
    // The root folder, with "/".
    QString Root() const { return fDir.filePath(QStringLiteral("root/")); }
    QString Path(const QString& iName) const { return fDir.filePath(iName); }
    // The engine of the program's audio module; an error when the instance has none.
    sendalon::audio::Engine& Engine() const
    {
        Ref<IBassAudioModule> module = GetBassAudioModule(fInstance.get());
        if (!module)
            throw std::runtime_error("the program made no audio module");
        return module->GetEngine();
    }

    // The module of class T that start-up made; null when it made none.
    template <class T>
    Ref<T> Module() const
    {
        IModuleList* modules = fInstance->GetModules();
        for (int i = 0; modules && i < modules->GetCount(); ++i)
            if (auto* module = dynamic_cast<T*>(modules->GetItem(i).get()))
                return Ref<T>(module);
        return {};
    }

    // Starts playout as the studio's run does before it shows its form.
    Ref<IPlayoutEngine> StartPlayout()
    {
        IModuleList* modules = fInstance->GetModules();
        for (int i = 0; modules && i < modules->GetCount() && !fPlayout; ++i)
            if (auto module = QueryRef<IPlayoutModule>(modules->GetItem(i).get()))
                fPlayout = module.get();
        if (!fPlayout)
            throw std::runtime_error("no playout module");
        fPlayout->InitializePlayout();
        return fPlayout->GetEngine();
    }

    static void WriteFile(const QString& iPath, const QByteArray& iContent)
    {
        QDir().mkpath(QFileInfo(iPath).absolutePath());
        QFile file(iPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(iContent) != iContent.size())
            throw std::runtime_error("cannot write " + iPath.toStdString());
    }

private:
    QTemporaryDir fDir;
    TLocalSettingsEnvironment fLocalSettings;
    Ref<TInstanceData> fInstance;
    IPlayoutModule* fPlayout = nullptr;
};

}  // namespace startuptest
