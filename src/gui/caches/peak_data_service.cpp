/*
 * Keeps waveform peak chunks in an SQLite table keyed by url, level and idx, and gives them back
 * singly or, through FillCache, all at once to an analyser. A chunk is returned only while its
 * lastaccess is not before the date of the source, and writing chunks also prunes old ones from
 * time to time. Failed reads and writes are logged and count as a miss, whereas a failed delete
 * reaches the caller. The last part maps each instance to its service behind a mutex and registers
 * the provider that looks it up.
 */
#include "gui/caches/peak_data_service.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/texts/time_text.h"

#include <QtCore/QDir>

#include <map>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

QString ConnectionString(const QString& iFilename)
{
    return u"Database="_s + SQLConnectionStringValue(iFilename)
           + u";Synchronous=off;SharedCache=False;LockingMode=Normal;DateTimeFormat=String;StringFormat=Unicode;DriverID=SQLite"_s;
}

// All three run on each new connection, so nothing may be kept in a table named peakdata. The
// primary key begins with url, so statements that select by url alone can use its index too.
const QStringList& Setup()
{
    static const QStringList statements{
        u"DROP TABLE IF EXISTS peakdata"_s,
        u"CREATE TABLE IF NOT EXISTS peakdata2 (url VARCHAR NOT NULL, level INT NOT NULL, idx INT NOT NULL, lastaccess TIMESTAMP NOT NULL, data BLOB, PRIMARY KEY (url,level,idx))"_s,
        u"CREATE INDEX IF NOT EXISTS peakdata2_lastaccess ON peakdata2(lastaccess)"_s,
    };
    return statements;
}

// The stored chunk format is the in-memory service's; a blob of another size is a damaged row.
void FromBlob(const QByteArray& iBlob, TPeakData& oData)
{
    // GetPeakData calls this before it renews lastaccess, so a row of the wrong size is not kept
    // alive by being asked for.
    if (!TMemoryPeakDataService::BlobToPeakData(iBlob, oData))
        throw Exception(TranslateText("Invalid peak data size: %1").arg(iBlob.size()));
}

}  // namespace

// Opens nothing yet: the file is first touched by the first call that goes through fDatabase.Run.
TPeakDataService::TPeakDataService(IInstanceData* iInstance, const QString& iFilename)
    : TUpdateObject(iInstance), fDatabase(iFilename, ConnectionString(iFilename), Setup())
{
}

QString TPeakDataService::DefaultFilename(IInstanceData* iInstance, const QString& iRootFolder)
{
    const QString fallback = QDir(iRootFolder).filePath(u"peakdata.db"_s);
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    if (!config)
        return fallback;
    try {
        const QString configured = config->ReadString(u"Sendalon"_s, u"Options"_s, u"PeakdataFile"_s, fallback);
        // A blank entry, spaces included, counts as not configured; any other text is returned
        // untrimmed.
        return configured.trimmed().isEmpty() ? fallback : configured;
    } catch (const std::exception&) {
        return fallback;
    }
}

double TPeakDataService::GetCacheThreshold()
{
    TReadScope<TPeakDataService> lock(*this);
    return fCacheThreshold;
}

void TPeakDataService::SetCacheThreshold(double iValue)
{
    BeginUpdate();
    // An equal value sets no bit in fChanged, so it does not count as a change.
    if (fCacheThreshold != iValue) {
        fCacheThreshold = iValue;
        fChanged |= 1u;
    }
    EndUpdate();
}

void TPeakDataService::SetCacheLifetime(int iDays)
{
    TReadScope<TPeakDataService> lock(*this);
    // Takes effect at the next prune, which may be up to an hour of writing away.
    fCacheLifetime = iDays;
}

void TPeakDataService::SetClock(std::function<QDateTime()> iClock)
{
    TReadScope<TPeakDataService> lock(*this);
    // The clock drives the stored lastaccess and the hourly prune check, but not the prune's
    // cutoff, which SQLite takes from its own date('now').
    fClock = std::move(iClock);
}

QDateTime TPeakDataService::Now() const { return CacheTime(fClock ? fClock() : QDateTime::currentDateTime()); }

void TPeakDataService::LogFailure(const QString& iFormat, const QString& iURL, const char* iWhat)
{
    CacheWarning(Instance() ? Instance()->GetSystemLog() : nullptr, iFormat.arg(iURL, QString::fromUtf8(iWhat)));
}

bool TPeakDataService::GetPeakData(const QString& iURL, int iLevel, int iIndex, TDateTime iFileDate, TPeakData& oData)
{
    TReadScope<TPeakDataService> lock(*this);
    bool found = false;
    try {
        fDatabase.Run(Instance() ? Instance()->GetSystemLog() : nullptr, [&](ISQLConnection* iConnection) {
            // Run may repeat this lambda after moving a damaged file aside, so the result starts
            // over with each attempt.
            found = false;
            Ref<ISQLPreparedStatement> select = iConnection->PrepareStatement(
                u"SELECT data, lastaccess FROM peakdata2 WHERE url=:url AND level=:level AND idx=:idx AND lastaccess >= :lastaccess"_s);
            select->SetStringByName(u"url"_s, iURL);
            select->SetIntByName(u"level"_s, iLevel);
            select->SetIntByName(u"idx"_s, iIndex);
            // Example: a chunk last used on 12 May is a miss once the source is dated 14 May.
            select->SetTimestampByName(u"lastaccess"_s, DateTimeToQDateTime(iFileDate));
            Ref<ISQLResultSet> row = select->ExecuteQueryPrepared();
            if (!row->First())
                return;
            FromBlob(row->GetBinaryStream(1), oData);
            // Every chunk of the source: one in use is never pruned piecemeal.
            Ref<ISQLPreparedStatement> touch
                = iConnection->PrepareStatement(u"UPDATE peakdata2 SET lastaccess=:lastaccess WHERE url=:url"_s);
            touch->SetTimestampByName(u"lastaccess"_s, Now());
            touch->SetStringByName(u"url"_s, iURL);
            touch->ExecuteUpdatePrepared();
            found = true;
        });
    } catch (const std::exception& e) {
        LogFailure(TranslateText("Error reading peak data for %1: %2"), iURL, e.what());
        // oData may already be filled when the update of lastaccess failed, so callers must go by
        // the result alone.
        return false;
    }
    return found;
}

void TPeakDataService::SetPeakData(const QString& iURL, int iLevel, int iIndex, const TPeakData& iData)
{
    TReadScope<TPeakDataService> lock(*this);
    try {
        // Converted outside the lambda, so a second attempt on a fresh file writes the same blob
        // without converting again.
        const QByteArray blob = TMemoryPeakDataService::PeakDataToBlob(iData);
        fDatabase.Run(Instance() ? Instance()->GetSystemLog() : nullptr, [&](ISQLConnection* iConnection) {
            const QDateTime now = Now();
            Ref<ISQLPreparedStatement> insert = iConnection->PrepareStatement(
                u"INSERT OR REPLACE INTO peakdata2 (url,level,idx,lastaccess,data) VALUES (:url, :level, :idx, :lastaccess, :data)"_s);
            insert->SetStringByName(u"url"_s, iURL);
            insert->SetIntByName(u"level"_s, iLevel);
            insert->SetIntByName(u"idx"_s, iIndex);
            insert->SetTimestampByName(u"lastaccess"_s, now);
            insert->SetBinaryStreamByName(u"data"_s, blob);
            insert->ExecuteUpdatePrepared();
            // At most once an hour of writing; the first write of a run always prunes.
            if (fLastPruneCheck.isValid() && now <= fLastPruneCheck.addSecs(3600))
                return;
            // After a prune at 10:00:00, writes up to 11:00:00 return above and one at 11:00:01
            // gets here. The row just inserted is already stored, whatever becomes of this
            // statement.
            iConnection->ExecuteDirect(
                u"DELETE FROM peakdata2 WHERE lastaccess < date('now', '-%1 days')"_s.arg(fCacheLifetime));
            // Set only after the DELETE went through, so a failed prune is tried again by the next
            // write.
            fLastPruneCheck = now;
        });
    } catch (const std::exception& e) {
        LogFailure(TranslateText("Error writing peak data for %1: %2"), iURL, e.what());
    }
}

void TPeakDataService::DeletePeakData(const QString& iURL)
{
    TReadScope<TPeakDataService> lock(*this);
    // Removes the chunks of every level. There is no catch here, so the caller must be ready for a
    // database error.
    fDatabase.Run(Instance() ? Instance()->GetSystemLog() : nullptr, [&](ISQLConnection* iConnection) {
        Ref<ISQLPreparedStatement> remove = iConnection->PrepareStatement(u"DELETE FROM peakdata2 WHERE url=:url"_s);
        remove->SetStringByName(u"url"_s, iURL);
        remove->ExecuteUpdatePrepared();
    });
}

void TPeakDataService::FillCache(const QString& iURL, TDateTime iFileDate, IPeakAnalyzer* iAnalyzer)
{
    if (!iAnalyzer)
        return;
    TReadScope<TPeakDataService> lock(*this);
    try {
        // Declared outside the lambda because the rows are read after Run has returned. Nothing
        // here renews lastaccess, so filling an analyser does not by itself protect the chunks
        // from the prune.
        Ref<ISQLResultSet> rows;
        fDatabase.Run(Instance() ? Instance()->GetSystemLog() : nullptr, [&](ISQLConnection* iConnection) {
            Ref<ISQLPreparedStatement> select = iConnection->PrepareStatement(
                u"SELECT level, idx, data FROM peakdata2 WHERE url=:url AND lastaccess >= :lastaccess"_s);
            select->SetStringByName(u"url"_s, iURL);
            select->SetTimestampByName(u"lastaccess"_s, DateTimeToQDateTime(iFileDate));
            rows = select->ExecuteQueryPrepared();
        });
        // The result is fetched whole, so the file is released before the analyser is fed.
        TPeakData data;
        while (rows && rows->Next()) {
            // A row of the wrong size ends the loop: chunks fed before it stay with the analyser,
            // later ones are not delivered.
            FromBlob(rows->GetBinaryStream(3), data);
            iAnalyzer->SetCacheData(rows->GetInt(1), rows->GetInt(2), data);
        }
    } catch (const std::exception& e) {
        LogFailure(TranslateText("Error reading peak data for %1: %2"), iURL, e.what());
    }
}

namespace {

// Mutex guards Services. The map owns a reference to each service, which keeps it alive until its
// entry is removed or replaced; the instance is held as a bare pointer and serves only as the key.
struct TInstalled {
    std::mutex Mutex;
    std::map<IInstanceData*, Ref<TPeakDataService>> Services;
};

TInstalled& Installed()
{
    // Built on first use, so it does not depend on the order in which other static objects are set
    // up.
    static TInstalled installed;
    return installed;
}

}  // namespace

Ref<TPeakDataService> InstallInstancePeakDataService(IInstanceData* iInstance, const QString& iFilename)
{
    Ref<TPeakDataService> service = Create<TPeakDataService>(iInstance, iFilename);
    {
        std::lock_guard lock(Installed().Mutex);
        Installed().Services[iInstance] = service;
    }
    // The provider captures nothing and looks up the instance on each call, so one serves all
    // instances and installing it again does no harm. The returned reference is made while the
    // mutex is held, so a removal on another thread cannot release the service in between.
    SetPeakDataServiceProvider([](IInstanceData* iFor) -> Ref<IPeakDataService> {
        std::lock_guard lock(Installed().Mutex);
        auto found = Installed().Services.find(iFor);
        return found == Installed().Services.end() ? Ref<IPeakDataService>()
                                                    : Ref<IPeakDataService>(found->second.get());
    });
    return service;
}

void RemoveInstancePeakDataService(IInstanceData* iInstance)
{
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
    // released first and, if this was the last reference, the service is destroyed outside it.
    Ref<TPeakDataService> gone;
    std::lock_guard lock(Installed().Mutex);
    auto found = Installed().Services.find(iInstance);
    if (found != Installed().Services.end()) {
        gone = found->second;
        Installed().Services.erase(found);
    }
}
