#pragma once
// The local SQLite files that keep what is slow to compute again (waveform peaks, album art).
// They live beside the program, may be shared by several running instances (even over a network
// share), and losing one costs only recomputation: so they keep SQLite's rollback journal (a
// write-ahead log needs shared memory that network shares do not give) and a damaged file is
// moved aside and started afresh instead of failing every later use.
#include "sql/core/sql_interface.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class ISystemLog;

// What the caches log: to the debug output, and as a warning to iLog when there is one (a log that
// refuses it changes nothing; a cache never fails over its log).
void CacheWarning(ISystemLog* iLog, const QString& iMessage);

// A time as the caches store it: stored times are texts compared as texts, so whole seconds.
QDateTime CacheTime(const QDateTime& iTime);

class TCacheDatabase {
public:
    // iConnectionString opens the file iFilename; iSetup runs on every new connection (the
    // table and index statements).
    TCacheDatabase(QString iFilename, QString iConnectionString, QStringList iSetup);

    const QString& Filename() const noexcept { return fFilename; }
    // Where a damaged file is moved ("<file>.damaged"; its journal to "<file>.damaged-journal").
    QString DamagedFilename() const { return fFilename + QStringLiteral(".damaged"); }

    // Opens a new connection, runs the setup and then iWork on it; the connection is released
    // afterwards. When the file turns out damaged (no database, or a malformed one), it is moved
    // aside with a warning to iLog and the whole step runs once more on a fresh file. Every
    // other failure (a lock held too long, a folder that cannot be written) reaches the caller.
    void Run(ISystemLog* iLog, const std::function<void(ISQLConnection*)>& iWork);

    // Whether the failure iMessage on the file iFilename means the file is no usable database.
    static bool IsDamage(const QString& iFilename, const QString& iMessage);

private:
    void RunOnce(const std::function<void(ISQLConnection*)>& iWork);
    // False when the file could not be moved.
    bool MoveAside(ISystemLog* iLog, const QString& iReason);

    const QString fFilename;
    const QString fConnectionString;
    const QStringList fSetup;
};
