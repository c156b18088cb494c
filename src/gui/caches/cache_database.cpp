#include "gui/caches/cache_database.h"

#include "classes/model/instance_data.h"
#include "classes/system/debug_output.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every SQLite database starts with these 16 bytes; an empty file is a database not yet written.
bool HasDatabaseHeader(const QString& iFilename)
{
    QFile file(iFilename);
    if (!file.exists() || file.size() == 0)
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return true;  // unreadable is a permission matter, not damage
    static const QByteArray header("SQLite format 3\0", 16);
    return file.read(16) == header;
}

}  // namespace

void CacheWarning(ISystemLog* iLog, const QString& iMessage)
{
    DebugOutput(iMessage);
    if (iLog) {
        try {
            iLog->Log(lcWarning, iMessage);
        } catch (...) {
        }
    }
}

QDateTime CacheTime(const QDateTime& iTime)
{
    QDateTime result = iTime;
    result.setTime(QTime(iTime.time().hour(), iTime.time().minute(), iTime.time().second()));
    return result;
}

TCacheDatabase::TCacheDatabase(QString iFilename, QString iConnectionString, QStringList iSetup)
    : fFilename(std::move(iFilename)), fConnectionString(std::move(iConnectionString)), fSetup(std::move(iSetup))
{
}

bool TCacheDatabase::IsDamage(const QString& iFilename, const QString& iMessage)
{
    // SQLite's own texts for SQLITE_NOTADB and SQLITE_CORRUPT; a busy or read-only file says
    // something else and must never cost the cache.
    if (iMessage.contains(u"file is not a database"_s, Qt::CaseInsensitive)
        || iMessage.contains(u"database disk image is malformed"_s, Qt::CaseInsensitive))
        return true;
    return !HasDatabaseHeader(iFilename);
}

void TCacheDatabase::RunOnce(const std::function<void(ISQLConnection*)>& iWork)
{
    Ref<ISQLConnection> connection = CreateSQLConnection(fConnectionString);
    for (const QString& statement : fSetup)
        connection->ExecuteDirect(statement);
    if (iWork)
        iWork(connection.get());
}

void TCacheDatabase::Run(ISystemLog* iLog, const std::function<void(ISQLConnection*)>& iWork)
{
    QString reason;
    try {
        RunOnce(iWork);
        return;
    } catch (const ESQLError& e) {
        if (!IsDamage(fFilename, QString::fromUtf8(e.what())))
            throw;
        reason = QString::fromUtf8(e.what());
    }
    // The connection of the failed attempt is gone by now, so nothing of ours holds the file.
    if (!MoveAside(iLog, reason))
        throw ESQLError(u"The damaged cache file %1 cannot be moved aside"_s.arg(fFilename));
    RunOnce(iWork);
}

bool TCacheDatabase::MoveAside(ISystemLog* iLog, const QString& iReason)
{
    // Another process may have rebuilt the file since our attempt failed: leave a sound file be.
    if (HasDatabaseHeader(fFilename)) {
        try {
            Ref<ISQLConnection> probe = CreateSQLConnection(fConnectionString);
            Ref<ISQLResultSet> check = probe->PrepareStatement(u"PRAGMA quick_check"_s)->ExecuteQueryPrepared();
            if (check->First() && check->GetString(1) == u"ok"_s && check->GetCount() == 1) {
                Ref<ISQLResultSet> tables =
                    probe->PrepareStatement(u"SELECT count(*) FROM sqlite_master"_s)->ExecuteQueryPrepared();
                if (tables->First())
                    return true;
            }
        } catch (const ESQLError&) {
        }
    }
    const QString aside = DamagedFilename();
    const QString journal = fFilename + u"-journal"_s;
    const QString asideJournal = fFilename + u".damaged-journal"_s;
    QFile::remove(aside);
    QFile::remove(asideJournal);
    if (QFile::exists(fFilename) && !QFile::rename(fFilename, aside)) {
        // A file we may not rename may still be removable; either way the cache starts afresh.
        if (!QFile::remove(fFilename))
            return false;
    }
    // A journal belongs to the file it was written for; replayed into a new file it would damage it.
    if (QFile::exists(journal) && !QFile::rename(journal, asideJournal))
        QFile::remove(journal);
    CacheWarning(
        iLog,
        u"The cache file %1 was damaged (%2); it was moved to %3 and starts afresh"_s.arg(fFilename, iReason, aside));
    return true;
}
