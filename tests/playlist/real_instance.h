#pragma once
// A real instance in a temporary root folder for the tests of the playlist tools: the program's
// own configuration store, factory and module list, with the playlist area's classes and the
// AutoMix rule kinds registered.
#include "app/instance/instance.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <functional>
#include <stdexcept>

class TRealTestInstance {
public:
    // iIni: the text of config/Sendalon.ini. iRegister: registers classes with the factory
    // once the instance is up.
    explicit TRealTestInstance(const QByteArray& iIni = {}, const std::function<void(IFactory*)>& iRegister = {})
    {
        if (!fRoot.isValid() || !QDir(fRoot.path()).mkpath(QStringLiteral("config")))
            throw std::runtime_error("no temporary folder");
        QFile config(fRoot.path() + QStringLiteral("/config/Sendalon.ini"));
        if (!config.open(QIODevice::WriteOnly) || config.write(iIni) != iIni.size())
            throw std::runtime_error("cannot write the configuration");
        config.close();
        TInstanceSettings settings;
        settings.RootFolder = fRoot.path();
        settings.InstanceName = QStringLiteral("Studio A");
        fInstance = Ref<TInstanceData>(new TInstanceData(settings));
        fInstance->Initialize();
        if (iRegister)
            iRegister(fInstance->GetFactory());
    }
    ~TRealTestInstance()
    {
        if (fInstance)
            fInstance->Finalize();
    }
    TRealTestInstance(const TRealTestInstance&) = delete;
    TRealTestInstance& operator=(const TRealTestInstance&) = delete;

    TInstanceData* get() const { return fInstance.get(); }
    TInstanceData* operator->() const { return fInstance.get(); }
    QString root() const { return fRoot.path(); }

private:
    QTemporaryDir fRoot;
    Ref<TInstanceData> fInstance;
};
