// A library for the scheduler's tests: one database system with a storage under a temporary
// directory and an access client for station "1", and the hour slot the generator tests share.
#pragma once

#include "../db/db_library_support.h"

#include "classes/texts/time_text.h"
#include "dbclient/access/sql_db_access.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <memory>

namespace scheduler_test {

using namespace Qt::StringLiterals;

// 2026-03-02 is a Monday.
inline const TDateTime kSlot = EncodeDateTime(2026, 3, 2, 14, 0);
inline constexpr double kHour = 1.0 / 24.0;

inline TDateTime Minutes(double iMinutes)
{
    return iMinutes / 1440.0;
}

// One library on one database system, with its storage (named iStorage) and its access client.
class TLibraryBed {
public:
    TLibraryBed(IInstanceData* iInstance, std::unique_ptr<TTestDatabase> iDatabase,
                const QString& iStorage = u"Music"_s)
        : fInstance(iInstance), fMusic(std::make_unique<TMusicDatabase>(std::move(iDatabase)))
    {
        fStore = fRoot.path() + u"/Store/"_s;
        QDir().mkpath(fStore);
        Ask(dbtest::LibraryBackend(*fMusic, iInstance).get(), u"POST"_s, u"/storages"_s,
            QStringLiteral(R"({"Name": "%1", "DefaultLocation": "%2"})").arg(iStorage, fStore.chopped(1)).toUtf8().constData());
        TSQLDBBackendSettings settings;
        settings.ServerType = fMusic->Type();
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        TDBAccessConfig config;
        config.DefaultStation = u"1"_s;
        Access = MakeRef<TBaseSQLDBAccess>(iInstance, false, settings, fMusic->Database().ConnectionString(), config);
    }
    ~TLibraryBed() { Access.reset(); }

    IInstanceData* Instance() const { return fInstance; }
    IFactory* Factory() const { return FactoryOf(fInstance); }

    // A new file name in the storage: iStem, a running number, ".mp3".
    QString NewFilename(const QString& iStem) { return fStore + iStem + u"%1.mp3"_s.arg(++fFiles); }

    // The folder's settings for station "1", as "key=value" lines.
    void SetFolderConfig(const QString& iFolder, const QStringList& iLines)
    {
        Ref<IPersistentObject> values = CreatePersistentObject();
        for (const QString& line : iLines)
            values->SetString(line.section(u'=', 0, 0), line.section(u'=', 1));
        Access->ProcessRequestForStation(u"PUT"_s, u"/folders/%1/config"_s.arg(iFolder), u"1"_s, nullptr, values.get());
    }

    Ref<TBaseSQLDBAccess> Access;

private:
    IInstanceData* fInstance;
    std::unique_ptr<TMusicDatabase> fMusic;
    QTemporaryDir fRoot;
    QString fStore;
    int fFiles = 0;
};

} // namespace scheduler_test
