// Libraries for the library import and export tests: a library on one database system whose
// storage is a folder the test names (two libraries can share it), its access client for
// station "1", the program's library classes made by class ID, and small helpers for files and
// items.
#pragma once

#include "../app/startup_instance.h"
#include "../db/db_library_support.h"

#include "app/factory/factory.h"
#include "classes/xml/strings.h"
#include "dbclient/access/sql_db_access.h"
#include "playlist/playlist/playlist_intf.h"
#include "scheduler/libraryio/library_formats.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <memory>
#include <mutex>
#include <utility>

namespace libraryio_test {

using namespace Qt::StringLiterals;

// The program's SQL access client, noting the searches ("GET /items" with a "search" parameter)
// its backends answer.
class TNotingAccess final : public TBaseSQLDBAccess {
public:
    using TBaseSQLDBAccess::TBaseSQLDBAccess;
    // Wraps the inherited backend in a TBackend, so a search is noted before the request goes on
    // to the real one. TBackend holds a plain reference to this client, so no backend may handle a
    // request after its client is gone.
    Ref<IDBBackend> CreateBackend() override
    {
        return Ref<IDBBackend>(MakeRef<TBackend>(TBaseSQLDBAccess::CreateBackend(), *this).get());
    }
    // Empties the list as it returns it, so a second call gives only the searches noted since the
    // first. The lock is the one the backends append under, so requests may run on other threads
    // meanwhile.
    QStringList TakeSearches()
    {
        std::lock_guard lock(fLock);
        return std::exchange(fSearches, {});
    }

private:
    class TBackend final : public TInterfacedObject, public virtual ISQLDBBackend {
    public:
        TBackend(Ref<IDBBackend> iBackend, TNotingAccess& iOwner) : fBackend(std::move(iBackend)), fOwner(iOwner) {}
        Ref<IDBPermissions> GetPermissions() override { return fBackend->GetPermissions(); }
        Ref<IPersistentStorage> ProcessRequest(const TDBRequest& iRequest, IProgressIndicator* iProgress) override
        {
            // Parameters may be null and is tested before use. Only the exact document "/items"
            // counts: a GET of a longer path, or one with an empty "search", passes unnoted.
            if (iRequest.Method == u"GET"_s && iRequest.Document == u"/items"_s && iRequest.Parameters &&
                !iRequest.Parameters->GetValue(u"search"_s).isEmpty()) {
                // Held for the append only and released at the end of the block, so the forwarded
                // request never runs under the lock. A search is noted even if the request then
                // fails.
                std::lock_guard lock(fOwner.fLock);
                fOwner.fSearches << iRequest.Parameters->GetValue(u"search"_s);
            }
            return fBackend->ProcessRequest(iRequest, iProgress);
        }
        // Forwards without noting, so a search sent by this route does not appear in TakeSearches.
        Ref<IPersistentStorage> ProcessRequest2(const QString& iMethod, const QString& iDocument, const QString& iStation) override
        {
            return fBackend->ProcessRequest2(iMethod, iDocument, iStation);
        }
        bool IsConnectionAlive() override { return fBackend->IsConnectionAlive(); }
        // GetConnection belongs to ISQLDBBackend while the wrapped backend is held as IDBBackend,
        // hence the query for the other interface.
        Ref<ISQLConnection> GetConnection() override { return QueryRef<ISQLDBBackend>(fBackend)->GetConnection(); }

    private:
        Ref<IDBBackend> fBackend;
        TNotingAccess& fOwner;
    };
    std::mutex fLock;
    QStringList fSearches;
};

class TLibrary {
public:
    // Takes over the database, then builds in a fixed order: the folder, the storage that points
    // to it, and last the access client, which finds the storage already there.
    TLibrary(IInstanceData* iInstance, std::unique_ptr<TTestDatabase> iDatabase, const QString& iStore)
        : fMusic(std::make_unique<TMusicDatabase>(std::move(iDatabase)))
    {
        QDir().mkpath(iStore);
        Ask(dbtest::LibraryBackend(*fMusic, iInstance).get(), u"POST"_s, u"/storages"_s,
            QStringLiteral(R"({"Name": "Music", "DefaultLocation": "%1"})").arg(iStore).toUtf8().constData());
        TSQLDBBackendSettings settings;
        settings.ServerType = fMusic->Type();
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        TDBAccessConfig config;
        config.DefaultStation = u"1"_s;
        // Public so that a test can open a second client with other options on the same database.
        ConnectionString = fMusic->Database().ConnectionString();
        Access = MakeRef<TNotingAccess>(iInstance, false, settings, ConnectionString, config);
    }
    // Members are destroyed in reverse order of declaration, which would take fMusic down before
    // Access. The reset lets go of the client while its database still exists.
    ~TLibrary() { Access.reset(); }

    Ref<TNotingAccess> Access;
    QString ConnectionString;

private:
    std::unique_ptr<TMusicDatabase> fMusic;
};

inline Ref<IDBLibraryImporter> Importer(IInstanceData* iInstance, const QString& iClassID)
{
    return QueryRef<IDBLibraryImporter>(FactoryOf(iInstance)->CreateObjectByClassID(IID_IDBLibraryImporter, iClassID));
}
inline Ref<IDBLibraryExporter> Exporter(IInstanceData* iInstance, const QString& iClassID)
{
    return QueryRef<IDBLibraryExporter>(FactoryOf(iInstance)->CreateObjectByClassID(IID_IDBLibraryExporter, iClassID));
}

// Replaces an existing file. A short write counts as a failure, as does the -1 that QFile returns
// on an error.
inline void WriteBytes(const QString& iFilename, const QByteArray& iBytes)
{
    QFile file(iFilename);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(iBytes) != iBytes.size())
        throw std::runtime_error("cannot write " + iFilename.toStdString());
}
inline QByteArray ReadBytes(const QString& iFilename)
{
    QFile file(iFilename);
    // A missing file throws, so an empty result means that the file is there and has no bytes.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + iFilename.toStdString());
    return file.readAll();
}

// A file item of the program's factory.
inline Ref<IPlaylistItem> FileItem(IInstanceData* iInstance, const QString& iFilename, const QString& iTitle,
                                   const QString& iArtist, double iDuration)
{
    Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(FactoryOf(iInstance)->CreateObjectByClassID(IID_IPlaylistItem, u"File"_s));
    SetItemFilename(item.get(), iFilename);
    item->SetTitle(iTitle);
    item->SetArtist(iArtist);
    item->SetDuration(iDuration);
    return item;
}

// What the two callbacks of an import received.
struct TImported {
    Ref<IPlaylist> Modified, New;
};
// Runs one import with two new, empty playlists and no progress indicator. With oImporter the
// caller also gets the importer, to question it afterwards; if ImportFile throws, oImporter is
// left as it was.
inline TImported Import(IInstanceData* iInstance, TDBAccess* iAccess, const QString& iClassID, const QString& iFilename,
                        Ref<IDBLibraryImporter>* oImporter = nullptr)
{
    Ref<IDBLibraryImporter> importer = Importer(iInstance, iClassID);
    TImported result{FactoryOf(iInstance)->CreatePlaylist(), FactoryOf(iInstance)->CreatePlaylist()};
    importer->ImportFile(iAccess, iFilename, result.Modified.get(), result.New.get(), nullptr);
    if (oImporter)
        *oImporter = importer;
    return result;
}

// One entry per item in playlist order, empty titles included, so the list's size is the item
// count.
inline QStringList Titles(IPlaylist* iPlaylist)
{
    QStringList titles;
    for (int i = 0; i < iPlaylist->GetCount(); ++i)
        titles << iPlaylist->GetItem(i)->GetTitle();
    return titles;
}

// The attributes as "name=value" lines.
inline QStringList Attributes(IPlaylistItem* iItem)
{
    QStringList lines;
    Ref<IStrings> attributes = iItem->GetAttributes();
    for (int i = 0; i < attributes->GetCount(); ++i)
        lines << attributes->GetItem(i);
    return lines;
}

}  // namespace libraryio_test
