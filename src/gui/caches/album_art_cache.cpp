/*
 * Finds the cover picture of a local audio file: picture files beside it win over rows of the
 * albumart table, and those win over the slower tag read, whose result is written back. The column
 * lastaccess gives both the age for pruning and the proof that a row is no older than its audio
 * file. Table work is passed as a lambda to fDatabase.Run, which may run it a second time on a
 * fresh file, so each lambda must bear repeating.
 */
#include "gui/caches/album_art_cache.h"

#include "classes/files/file_tools.h"
#include "classes/model/instance_data.h"
#include "gui/albumart/album_art_service.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

// Times are stored as text, which the comparisons of lastaccess rely on. With Synchronous=off a
// power cut can damage the file, which the cache can afford because Run replaces a damaged one.
QString ConnectionString(const QString& iFilename)
{
    return u"Database="_s + SQLConnectionStringValue(iFilename)
           + u";Synchronous=off;SharedCache=False;LockingMode=Normal;DateTimeFormat=String;DriverID=SQLite"_s;
}

// Runs on each new connection, hence IF NOT EXISTS. The primary key on filename lets INSERT OR
// REPLACE keep a single row per audio file.
const QStringList& Setup()
{
    static const QStringList statements{
        u"CREATE TABLE IF NOT EXISTS albumart (filename VARCHAR NOT NULL PRIMARY KEY, mimetype VARCHAR NOT NULL, lastaccess TIMESTAMP NOT NULL, data BLOB)"_s,
        u"CREATE INDEX IF NOT EXISTS albumart_lastaccess_idx ON albumart(lastaccess)"_s,
    };
    return statements;
}

QDateTime Now() { return CacheTime(QDateTime::currentDateTime()); }

// A picture file beside the audio file; false when it is missing or cannot be read.
bool ReadSideFile(const QString& iPath, QByteArray& oData)
{
    QFile file(iPath);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    // readAll returns whatever it got before a read error, so the error is checked afterwards and
    // a partial picture dropped.
    oData = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        oData.clear();
        return false;
    }
    return true;
}

// The name with its last extension replaced (or, without one, appended).
QString ReplaceExtension(const QString& iFilename, const QString& iExtension)
{
    const QFileInfo info(iFilename);
    const QString suffix = info.suffix();
    if (suffix.isEmpty())
        return iFilename + iExtension;
    // The extra 1 is the dot: "song.live.mp3" has 13 characters, 13 - 3 - 1 = 9 keeps "song.live",
    // and ".jpg" makes it "song.live.jpg".
    return iFilename.left(iFilename.size() - suffix.size() - 1) + iExtension;
}

}  // namespace

TAlbumArtService::TAlbumArtService(IInstanceData* iInstance, const QString& iFilename)
    : TInstanceObject(iInstance), fDatabase(iFilename, ConnectionString(iFilename), Setup())
{
    try {
        fDatabase.Run(iInstance ? iInstance->GetSystemLog() : nullptr, [](ISQLConnection* iConnection) {
            iConnection->ExecuteDirect(u"DELETE FROM albumart WHERE lastaccess < date('now', '-30 days')"_s);
        });
    } catch (const std::exception& e) {
        Warn(u"Error pruning album art cache: %1"_s.arg(QString::fromUtf8(e.what())));
    }
}

QString TAlbumArtService::DefaultFilename(const QString& iRootFolder)
{
    return QDir(iRootFolder).filePath(u"AlbumArt.db"_s);
}

void TAlbumArtService::Warn(const QString& iMessage)
{
    CacheWarning(Instance() ? Instance()->GetSystemLog() : nullptr, iMessage);
}

bool TAlbumArtService::ExtractArtwork(const QString& iFilename, QString& oMimeType, QByteArray& oData)
{
    oMimeType.clear();
    oData.clear();
    if (GetFileLocationKind(iFilename) != flkLocal)
        return false;

    // For "song.mp3" the order is song.jpg, song.png, song.mp3.jpg, song.mp3.png; the first
    // readable one wins, even an empty one.
    const std::pair<QString, QString> sideFiles[] = {
        {ReplaceExtension(iFilename, u".jpg"_s), u"image/jpeg"_s},
        {ReplaceExtension(iFilename, u".png"_s), u"image/png"_s},
        {iFilename + u".jpg"_s, u"image/jpeg"_s},
        {iFilename + u".png"_s, u"image/png"_s},
    };
    for (const auto& [path, mime] : sideFiles) {
        if (ReadSideFile(path, oData)) {
            oMimeType = mime;
            return true;
        }
    }

    bool result = false;
    try {
        const QFileInfo info(iFilename);
        // A row counts only if its lastaccess is not before this time: a picture cached at 10:00
        // is passed over once the file changes at 10:05, and the tags are read again.
        const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
        ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr;
        fDatabase.Run(log, [&](ISQLConnection* iConnection) {
            Ref<ISQLPreparedStatement> select = iConnection->PrepareStatement(
                u"SELECT mimetype, data FROM albumart WHERE filename=:filename AND lastaccess >= :lastaccess"_s);
            select->SetStringByName(u"filename"_s, iFilename);
            // An unreadable time counts as the earliest one: whatever is cached stays valid.
            select->SetTimestampByName(u"lastaccess"_s,
                                       modified.isValid() ? modified : QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
            Ref<ISQLResultSet> row = select->ExecuteQueryPrepared();
            if (row->First()) {
                oMimeType = row->GetString(1);
                oData = row->GetBinaryStream(2);
                result = true;
                Ref<ISQLPreparedStatement> touch = iConnection->PrepareStatement(
                    u"UPDATE albumart SET lastaccess=:lastaccess WHERE filename=:filename"_s);
                touch->SetTimestampByName(u"lastaccess"_s, Now());
                touch->SetStringByName(u"filename"_s, iFilename);
                touch->ExecuteUpdatePrepared();
            }
        });
        if (result)
            return true;

        // The first connection is already released here, so a slow tag read does not keep the
        // database open.
        result = fTagReader ? fTagReader(iFilename, oMimeType, oData)
                            : ExtractAlbumArt(Instance(), iFilename, oMimeType, oData);
        // An empty picture is reported as found but not stored, so the next call reads the tags
        // again.
        if (result && !oData.isEmpty()) {
            fDatabase.Run(log, [&](ISQLConnection* iConnection) {
                Ref<ISQLPreparedStatement> insert = iConnection->PrepareStatement(
                    u"INSERT OR REPLACE INTO albumart (filename, mimetype, lastaccess, data) VALUES (:filename, :mimetype, :lastaccess, :data)"_s);
                insert->SetStringByName(u"filename"_s, iFilename);
                insert->SetStringByName(u"mimetype"_s, oMimeType);
                insert->SetTimestampByName(u"lastaccess"_s, Now());
                insert->SetBinaryStreamByName(u"data"_s, oData);
                insert->ExecuteUpdatePrepared();
            });
        }
    } catch (const std::exception& e) {
        // result is kept: when only the update of lastaccess or the insert failed, the caller
        // still gets the picture.
        Warn(u"Error loading album art for %1: %2"_s.arg(iFilename, QString::fromUtf8(e.what())));
    }
    return result;
}

TAlbumArtExtractor ServiceAlbumArtExtractor(TAlbumArtService* iService)
{
    // Keeps the bare pointer; for a null service it returns false and leaves the outputs as they
    // were.
    return [iService](const QString& iFilename, QString& oMimeType, QByteArray& oData) {
        return iService && iService->ExtractArtwork(iFilename, oMimeType, oData);
    };
}
