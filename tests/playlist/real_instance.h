#pragma once
// A real instance in a temporary root folder for the tests of the playlist tools: the program's
// own configuration store, factory and module list, with the playlist area's classes and the
// AutoMix rule kinds registered.
#include "app/instance/instance.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QTemporaryDir>

#include <functional>
#include <stdexcept>

class TRealTestInstance {
public:
    // iIni: the text of config/Sendalon.ini; iFiles: further files of the configuration folder
    // by name ("automix.ini"). iRegister: registers classes with the factory before the
    // instance loads its configured lists, as the core module's class providers do.
    explicit TRealTestInstance(const QByteArray& iIni = {}, const std::function<void(IFactory*)>& iRegister = {},
                               const QMap<QString, QByteArray>& iFiles = {})
    {
        if (!fRoot.isValid() || !QDir(fRoot.path()).mkpath(QStringLiteral("config")))
            throw std::runtime_error("no temporary folder");
        QMap<QString, QByteArray> files = iFiles;
        files.insert(QStringLiteral("Sendalon.ini"), iIni);
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            QFile out(fRoot.path() + QStringLiteral("/config/") + file.key());
            if (!out.open(QIODevice::WriteOnly) || out.write(file.value()) != file.value().size())
                throw std::runtime_error("cannot write the configuration");
        }
        TInstanceSettings settings;
        settings.RootFolder = fRoot.path();
        settings.InstanceName = QStringLiteral("Studio A");
        fInstance = Ref<TInstanceData>(new TInstanceData(settings));
        if (iRegister)
            iRegister(fInstance->GetFactory());
        fInstance->Initialize();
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
