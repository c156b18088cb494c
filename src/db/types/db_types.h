#pragma once
// The request interface of the music database: the request record, the login data of a
// backend, the typed failures every caller receives, the database systems and search modes,
// the user levels and permission sets, the connection options and the settings every database
// access receives.
#include "app/auth/user_store.h"  // EAccessDenied, the access-denied error of the user store
#include "classes/enums/enum_conv.h"
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "classes/system/exception.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <functional>

class IPersistentStorage;
class IPersistentObject;
class IStrings;

// --- failures ---

// A request failure with an HTTP status: 400 invalid input or a refused operation, 403 missing
// rights, 404 a missing resource, 409 a version conflict. Content is what a server sends as the
// body; it is the message when created without one.
class EDBBackendException : public Exception {
public:
    EDBBackendException(std::int32_t iCode, const QString& iContent, const QString& iErrorMessage)
        : Exception(iErrorMessage), fCode(iCode), fContent(iContent.isEmpty() ? iErrorMessage : iContent)
    {
    }
    std::int32_t Code() const noexcept { return fCode; }
    const QString& Content() const noexcept { return fContent; }

private:
    std::int32_t fCode;
    QString fContent;
};

// The requested resource does not exist: code 404, message "Not found" unless one is given
// ("Invalid ID: 7" for a template number that is not stored).
class EDBBackendException404 : public EDBBackendException {
public:
    explicit EDBBackendException404(const QString& iContent)
        : EDBBackendException(404, iContent, QStringLiteral("Not found"))
    {
    }
    EDBBackendException404(const QString& iContent, const QString& iErrorMessage)
        : EDBBackendException(404, iContent, iErrorMessage)
    {
    }
};

// A file that lies in no storage of the database (message: the file name).
SENDALON_EXCEPTION(EStorageNotFound, Exception);
// A request malformed in a way the backend finds while serving it.
SENDALON_EXCEPTION(EInvalidRequest, Exception);
// A request failure without a status.
SENDALON_EXCEPTION(ERequestError, Exception);
// An upload found its target file present and may not replace it.
SENDALON_EXCEPTION(EFileExists, Exception);

// --- requests ---

// One row of the play log's lists (GET "/playlistlog") as the route hands it to a receiver
// instead of adding it to its reply: the members the reply's row objects have (a statistics
// row fills only its own). Item is the item's number as text ("0" for an item no longer stored).
struct TDBPlaylistLogRow {
    QDateTime Time;  // as stored (the reply shows it to the second); invalid when never given
    QString Item, Artist, Title, ItemType, Studio, PlaybackID;
    double ItemDuration = 0;
    double Duration = 0;
    std::int64_t Count = 0, ItemCount = 0, ListenersStart = 0, ListenersStop = 0;
};
using TDBPlaylistLogRowReceiver = std::function<void(const TDBPlaylistLogRow& iRow)>;

// One request. The record holds counted references to the parameter list and the upload
// document: copies share them.
struct TDBRequest {
    std::int32_t APIVersion = 1;
    QString Method;    // "GET", "POST", "PUT" or "DELETE", compared case-sensitively
    QString Document;  // the resource path, starting with "/"
    QString Station;   // the station ID as text; empty when not station-bound
    Ref<IStrings> Parameters;                // name=value lines and bare flags; may be absent
    Ref<IPersistentStorage> UploadDocument;  // may be absent
    // GET "/playlistlog" only: when set, the rows go here one at a time as the database sends
    // them and the reply is a null node, so a long log is never held whole. Other routes
    // ignore it.
    TDBPlaylistLogRowReceiver PlaylistLogRows;
};

enum TDBAuthenticationMethod { amCredentials, amToken };

struct TDBAuthData {
    TDBAuthenticationMethod Method = amCredentials;
    QString User;
    QString Password;
    QString Token;

    static TDBAuthData NewCredentials(const QString& iUser, const QString& iPassword);
    static TDBAuthData NewToken(const QString& iToken);
};

// --- systems and search modes ---

// TDBSQLServerType (stPG, stOldPG, stMSSQL, stMySQL, stOldMySQL, stSQLite), TDBFTSMode, the user
// levels TDBUserLevel, the permission sets TDBGeneralPermissions and TDBLibraryPermissions and the
// connection options TDBOptions are declared with their keys and captions in enum_types.decl.

// The name that picks a system's scripts: "pg", "pg", "mssql", "mysql", "mysql", "sqlite".
QString DBSQLServerSystemName(TDBSQLServerType iType);

// --- connection options and access settings ---

// The options a connection has when its configuration names none (bits 0x8938).
TDBOptions DefaultDBOptions();
// The options from configuration values (key = the option's key, "on"/"off"); an option the
// values do not name keeps its default.
TDBOptions DBOptionsFromValues(IStrings* iValues);

// The settings a database connection hands to every access it creates. The location lists are
// name=value lines: storage ID = path on this computer.
struct TDBAccessConfig {
    QString DatabaseCaption;
    QString DefaultStation;
    QString InboxFolder;
    Ref<IStrings> OverrideLocations;
    Ref<IStrings> BackupLocations;
    Ref<IStrings> CacheLocations;
    bool UseDBServerURLs = false;
    TDBOptions Options = DefaultDBOptions();

    // A copy whose lists are copies too.
    TDBAccessConfig Copy() const;
};

// --- seasons ---

struct TDBSeasonPeriod {
    QDate FirstDay;
    QDate LastDay;
    bool Yearly = false;

    // {"FirstDay": "yyyy-mm-dd" (empty for none), "LastDay": ..., "Yearly": bool}
    Ref<IPersistentObject> GetConfig() const;
    // Dates that do not read as ISO dates raise EInvalidRequest.
    void SetConfig(IPersistentObject* iConfig);
    bool ContainsDate(const QDateTime& iDate) const;
};

struct TDBSeasonConfig {
    QString Name;
    QList<TDBSeasonPeriod> Periods;

    Ref<IPersistentObject> GetConfig() const;
    void SetConfig(IPersistentObject* iConfig);
    bool ContainsDate(const QDateTime& iDate) const;
};

// Seasons 1 to 8 of a station, in order.
using TDBSeasonConfigArray = std::array<TDBSeasonConfig, 8>;
