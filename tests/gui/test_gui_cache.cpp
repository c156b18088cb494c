// The local caches: the peak-data file and the album-art file on real SQLite files in a temporary
// folder (their format, the file-date rule, pruning, damaged files, two users of one file), and a
// waveform drawn twice through the factory of the instance the program's start-up makes,
// counting the chunks the analyser decoded.
#include "../app/startup_instance.h"
#include "../audio/audio_test_wav.h"
#include "../classes/test_instance.h"

#include "analysis/peaks/peak_analyzer.h"
#include "app/filedata/file_data.h"
#include "classes/texts/time_text.h"
#include "gui/caches/album_art_cache.h"
#include "gui/caches/cache_database.h"
#include "gui/caches/peak_data_service.h"
#include "gui/skins/skin_manager.h"
#include "gui/waveform/waveform_display.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "sql/core/sql_interface.h"

#include <gtest/gtest.h>

#include "wave_file_item.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <atomic>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

// A rising ramp that starts at the given value: the first element identifies the chunk, and the
// rest reveals data that was shifted or cut. The steps of 1/8192 add up without rounding for
// starts such as 0.5 or 399, so chunks can be compared exactly.
TPeakData Chunk(float iFirst)
{
    TPeakData data;
    for (std::size_t k = 0; k < data.size(); ++k)
        data[k] = iFirst + float(k) / 8192.0f;
    return data;
}

// Opens a connection of its own, apart from the service's, so the tests see what is really in the
// file and can put rows there that the service did not write.
Ref<ISQLConnection> Raw(const QString& iFile) { return CreateSQLConnection(SQLiteConnectionString(iFile)); }

// Result columns count from 1. The table name is pasted into the statement, as SQL cannot bind it,
// so pass fixed names.
int RowCount(const QString& iFile, const QString& iTable)
{
    Ref<ISQLResultSet> r = Raw(iFile)->PrepareStatement(u"SELECT count(*) FROM "_s + iTable)->ExecuteQueryPrepared();
    return r->First() ? r->GetInt(1) : -1;
}

// The text form of the lastaccess column. It has whole seconds, so times within one second are
// equal, and its order as text is the order in time.
QString TimeText(const QDateTime& iValue) { return iValue.toString(u"yyyy-MM-dd HH:mm:ss"_s); }

// Category and text must match in the same entry. Without a third argument it looks at warnings,
// so an expected false says nothing about other categories.
bool AnyLogContains(TTestInstance& iInstance, const QString& iText, TLogCategory iCategory = lcWarning)
{
    for (const auto& entry : iInstance.Log().Entries())
        if (entry.Category == iCategory && entry.Message.contains(iText))
            return true;
    return false;
}

// Records what a peak analyser is handed from the cache.
class TCollectingAnalyzer final : public TUpdateObject, public virtual IPeakAnalyzer {
    SENDALON_CLASS(TCollectingAnalyzer, TUpdateObject)
public:
    using TUpdateObject::TUpdateObject;
    void Initialize(IPlaylistItem*) override { }
    bool GetData(double, long double, TSingleArray&) override { return true; }
    // Keeping the first value is enough to tell the chunks apart, since Chunk() starts each of
    // them at the value it was given.
    void SetCacheData(int iLevel, int iIndex, const TPeakData& iData) override
    {
        Received.push_back({iLevel, iIndex, iData[0]});
    }
    void ClearCache() override { }
    struct TRow {
        int Level;
        int Index;
        float First;
    };
    std::vector<TRow> Received;

protected:
    ~TCollectingAnalyzer() override = default;
};

class PeakCacheTest : public ::testing::Test {
protected:
    // The service gets a path where no file exists yet, so a test can put its own file there
    // before the first read or write.
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fFile = fDir.filePath(u"peakdata.db"_s);
        fService = Create<TPeakDataService>(fInstance.get(), fFile);
    }
    // Declared first and therefore destroyed last: the service and the instance are released
    // before the folder with the database is removed.
    QTemporaryDir fDir;
    Ref<TTestInstance> fInstance {new TTestInstance()};
    QString fFile;
    Ref<TPeakDataService> fService;
};

TEST_F(PeakCacheTest, ChunksRoundTripInTheSharedFileFormat)
{
    // A file of the older format loses its table on first use.
    Raw(fFile)->ExecuteDirect(u"CREATE TABLE peakdata (url VARCHAR, data BLOB)"_s);
    const QString url = u"file:///music/a.wav"_s;
    fService->SetPeakData(url, 0, 0, Chunk(0.25f));
    fService->SetPeakData(url, 1, 1, Chunk(0.5f));
    // Same source, level and index as the line before, so this replaces that row; three writes
    // leave two rows.
    fService->SetPeakData(url, 1, 1, Chunk(0.75f));  // the later data wins, one row

    Ref<ISQLResultSet> tables = Raw(fFile)->PrepareStatement(
        u"SELECT count(*) FROM sqlite_master WHERE type='table' AND name='peakdata'"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(tables->First());
    // The old table is dropped, not converted: its layout has no level or index to sort its data
    // by.
    EXPECT_EQ(tables->GetInt(1), 0);
    EXPECT_EQ(RowCount(fFile, u"peakdata2"_s), 2);

    // 4096 little-endian single floats, as every other reader of the file expects.
    Ref<ISQLResultSet> row = Raw(fFile)->PrepareStatement(
        u"SELECT data FROM peakdata2 WHERE url='file:///music/a.wav' AND level=1 AND idx=1"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(row->First());
    const QByteArray blob = row->GetBinaryStream(1);
    // 4096 floats of 4 bytes each are 16384 bytes, with no header or length in front.
    ASSERT_EQ(blob.size(), 16384);
    // 0.75f is 0x3F400000, which stored with its lowest byte first reads 00 00 40 3f.
    EXPECT_EQ(blob.left(4), QByteArray::fromHex("0000403f"));  // 0.75f

    TPeakData read {};
    // The fourth argument is the date of the audio file; 0 lies before any write, so the date rule
    // cannot refuse the chunk here.
    ASSERT_TRUE(fService->GetPeakData(url, 1, 1, 0, read));
    EXPECT_EQ(read, Chunk(0.75f));
    // A hit needs source, level and index together: level 1 holds index 1 but not 0, and the
    // second address was not written at all.
    EXPECT_FALSE(fService->GetPeakData(url, 1, 0, 0, read));
    EXPECT_FALSE(fService->GetPeakData(u"file:///music/b.wav"_s, 0, 0, 0, read));

    // Removes the rows of every level and index of the source, so nothing remains in the table.
    fService->DeletePeakData(url);
    EXPECT_EQ(RowCount(fFile, u"peakdata2"_s), 0);
    // Covers the misses above as well: a chunk that is not there is an ordinary answer and is not
    // logged.
    EXPECT_EQ(fInstance->Log().Count(), 0);
}

TEST_F(PeakCacheTest, AFileChangedAfterItsChunksWereWrittenGetsNothing)
{
    const QDateTime written = QDateTime::currentDateTime().addDays(-2);
    QDateTime clock = written;
    // The clock is captured by reference, so assigning to the variable later moves the service's
    // time without another call.
    fService->SetClock([&] { return clock; });
    const QString url = u"file:///music/a.wav"_s;
    fService->SetPeakData(url, 0, 0, Chunk(0.1f));
    fService->SetPeakData(url, 1, 0, Chunk(0.2f));
    fService->SetPeakData(url, 1, 1, Chunk(0.3f));

    // One minute to either side of the write is enough to decide the rule and well above the
    // one-second resolution of the stored times.
    const TDateTime changedLater = QDateTimeToDateTime(written.addSecs(60));
    const TDateTime changedBefore = QDateTimeToDateTime(written.addSecs(-60));
    TPeakData read {};
    // A file dated after its chunks may hold other sound, so the chunks are withheld although they
    // are in the table. FillCache has to follow the same rule as the single read.
    EXPECT_FALSE(fService->GetPeakData(url, 0, 0, changedLater, read));
    auto stale = Create<TCollectingAnalyzer>(fInstance.get());
    fService->FillCache(url, changedLater, stale.get());
    EXPECT_TRUE(stale->Received.empty());

    // Filling hands over every chunk and refreshes none; one read refreshes the whole source.
    auto fresh = Create<TCollectingAnalyzer>(fInstance.get());
    fService->FillCache(url, changedBefore, fresh.get());
    ASSERT_EQ(fresh->Received.size(), 3u);
    Ref<ISQLResultSet> times = Raw(fFile)->PrepareStatement(
        u"SELECT DISTINCT lastaccess FROM peakdata2"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(times->First());
    // DISTINCT folds equal times together, so one row means that all three chunks carry the same
    // time, and it is still the time of writing.
    EXPECT_EQ(times->GetCount(), 1);
    EXPECT_EQ(times->GetString(1), TimeText(written));

    clock = written.addDays(1);
    // Reads one chunk of three with the clock a day further on; the query after it finds a single
    // time again, so the other two rows were moved along with it.
    ASSERT_TRUE(fService->GetPeakData(url, 1, 1, changedBefore, read));
    EXPECT_EQ(read[0], 0.3f);
    times = Raw(fFile)->PrepareStatement(u"SELECT DISTINCT lastaccess FROM peakdata2"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(times->First());
    EXPECT_EQ(times->GetCount(), 1);
    EXPECT_EQ(times->GetString(1), TimeText(clock));
}

TEST_F(PeakCacheTest, ABlobOfTheWrongSizeIsRefusedAndLogged)
{
    fService->SetPeakData(u"file:///x.wav"_s, 0, 0, Chunk(0.5f));  // makes the table
    // One byte too few, one too many and none at all, around the valid 16384.
    for (int size : {16383, 16385, 0}) {
        SCOPED_TRACE(size);
        const QString url = u"file:///bad%1.wav"_s.arg(size);
        // Written past the service, which takes complete chunks and so could not produce such a
        // row. The year 2100 keeps the row clear of the date rule and of pruning, leaving the size
        // as the reason for the refusal.
        Ref<ISQLPreparedStatement> insert = Raw(fFile)->PrepareStatement(
            u"INSERT INTO peakdata2 (url,level,idx,lastaccess,data) VALUES (:url, 0, 0, '2100-01-01 00:00:00', :data)"_s);
        insert->SetStringByName(u"url"_s, url);
        insert->SetBinaryStreamByName(u"data"_s, QByteArray(size, '\x01'));
        insert->ExecuteUpdatePrepared();
        TPeakData read {};
        EXPECT_FALSE(fService->GetPeakData(url, 0, 0, 0, read));
        // The size is part of the text searched for, so the message must come from this round of
        // the loop.
        EXPECT_TRUE(AnyLogContains(*fInstance, u"Error reading peak data for %1: Invalid peak data size: %2"_s.arg(url).arg(size)));
        auto analyzer = Create<TCollectingAnalyzer>(fInstance.get());
        // The bulk path must skip the row too, otherwise the analyser would be handed a chunk of
        // the wrong length.
        fService->FillCache(url, 0, analyzer.get());
        EXPECT_TRUE(analyzer->Received.empty());
    }
}

TEST_F(PeakCacheTest, OldEntriesArePrunedAtMostOnceAnHour)
{
    QDateTime clock = QDateTime::currentDateTime();
    fService->SetClock([&] { return clock; });
    // Creates the table and starts the hour that the two later writes are measured against.
    fService->SetPeakData(u"file:///made.wav"_s, 0, 0, Chunk(0.5f));  // first write: prunes (nothing yet)
    // Ages are counted from the real time and not from the test's clock; the two drift apart by
    // about an hour, which does not matter against days.
    const auto insertAged = [&](const QString& iURL, int iDaysAgo) {
        Ref<ISQLPreparedStatement> insert = Raw(fFile)->PrepareStatement(
            u"INSERT INTO peakdata2 (url,level,idx,lastaccess,data) VALUES (:url, 0, 0, :t, :data)"_s);
        insert->SetStringByName(u"url"_s, iURL);
        insert->SetStringByName(u"t"_s, TimeText(QDateTime::currentDateTime().addDays(-iDaysAgo)));
        insert->SetBinaryStreamByName(u"data"_s, QByteArray(16384, '\0'));
        insert->ExecuteUpdatePrepared();
    };
    const auto has = [&](const QString& iURL) {
        Ref<ISQLPreparedStatement> s = Raw(fFile)->PrepareStatement(u"SELECT count(*) FROM peakdata2 WHERE url=:u"_s);
        s->SetStringByName(u"u"_s, iURL);
        Ref<ISQLResultSet> r = s->ExecuteQueryPrepared();
        return r->First() && r->GetInt(1) > 0;
    };
    insertAged(u"old"_s, 20);
    insertAged(u"recent"_s, 10);
    // Half an hour after the first pruning: a write now must leave the old row alone, however
    // overdue it is.
    clock = clock.addSecs(30 * 60);
    fService->SetPeakData(u"file:///made.wav"_s, 0, 1, Chunk(0.5f));
    EXPECT_TRUE(has(u"old"_s)) << "pruned again within the hour";
    // 30 and 31 minutes make 61 since the first pruning, so the next write prunes again. The row
    // of 20 days goes and the one of 10 days stays, which puts the limit somewhere between them.
    clock = clock.addSecs(31 * 60);
    fService->SetPeakData(u"file:///made.wav"_s, 0, 2, Chunk(0.5f));
    EXPECT_FALSE(has(u"old"_s));
    EXPECT_TRUE(has(u"recent"_s));
    EXPECT_TRUE(has(u"file:///made.wav"_s));
}

// What a crash, a disk error or a stray copy leaves where the cache file was.
enum class Damage { Garbage, Truncated, TextFile };

// Takes the service and the folder from PeakCacheTest, so each kind of damage starts with a fresh
// file.
class DamagedPeakCacheTest : public PeakCacheTest, public ::testing::WithParamInterface<Damage> { };

TEST_P(DamagedPeakCacheTest, IsMovedAsideAndTheCacheWorksAgain)
{
    // Many rows make a file of several megabytes, so that cutting it leaves a good number of rows
    // in the missing part.
    for (int i = 0; i < 400; ++i)
        fService->SetPeakData(u"file:///many%1.wav"_s.arg(i), 0, 0, Chunk(float(i)));
    QFile file(fFile);
    const qint64 fullSize = file.size();
    ASSERT_GT(fullSize, 400 * 16384);
    QByteArray damaged;
    switch (GetParam()) {
    case Damage::Garbage:
        damaged = QByteArray(8192, '\xA5');
        break;
    // The first third keeps a valid SQLite header and the early pages, so the file opens normally
    // and the damage shows when a page beyond the cut is needed.
    case Damage::Truncated: {
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        damaged = file.read(fullSize / 3);
        file.close();
        break;
    }
    case Damage::TextFile:
        damaged = "[Options]\nPeakdataFile=peakdata.db\n";
        break;
    }
    // Overwritten in place while the service is alive, as the damage would happen to a running
    // program.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(damaged);
    file.close();

    // Reads and writes go on, without an exception reaching the analyser.
    const QString url = u"file:///after.wav"_s;
    TPeakData read {};
    // Just for the cut file: it reads every source so that some read is bound to reach the missing
    // pages. The results are ignored, since which rows survive is not the point.
    for (int i = 0; i < 400 && GetParam() == Damage::Truncated; ++i)
        fService->GetPeakData(u"file:///many%1.wav"_s.arg(i), 0, 0, 0, read);
    // With the other two kinds this write is the first to meet the damage, and it must still end
    // up in the new file for the read below to find it.
    fService->SetPeakData(url, 0, 0, Chunk(0.125f));
    ASSERT_TRUE(fService->GetPeakData(url, 0, 0, 0, read));
    EXPECT_EQ(read, Chunk(0.125f));

    QFile aside(fFile + u".damaged"_s);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << "the damaged file was not kept";
    // Byte for byte what was put there, so nothing was written into the damaged file before it was
    // moved.
    EXPECT_EQ(aside.readAll(), damaged);
    EXPECT_TRUE(AnyLogContains(*fInstance, u"was damaged"_s));
    // The write that ran into the damage must have succeeded after the move instead of being given
    // up and logged.
    EXPECT_FALSE(AnyLogContains(*fInstance, u"Error writing peak data"_s));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedPeakCacheTest,
                         ::testing::Values(Damage::Garbage, Damage::Truncated, Damage::TextFile));

TEST_F(PeakCacheTest, AFileLockedByAnotherUserIsNeverTakenForDamage)
{
    fService->SetPeakData(u"file:///a.wav"_s, 0, 0, Chunk(0.5f));
    // A timeout of 0 makes this second connection give up at once instead of waiting for a lock;
    // it does not change how long the service waits.
    Ref<ISQLConnection> other = CreateSQLConnection(SQLiteConnectionString(fFile) + u";BusyTimeout=0"_s);
    other->BeginTransaction();  // holds the write lock, as another studio in mid-write
    // Matches no row, but in SQLite a changing statement takes the write lock all the same, and
    // the open transaction keeps it.
    other->ExecuteDirect(u"DELETE FROM peakdata2 WHERE url='nothing'"_s);
    fService->SetPeakData(u"file:///b.wav"_s, 0, 0, Chunk(0.5f));
    other->RollbackTransaction();
    // The write is lost and logged, which is acceptable for a cache; moving the file aside would
    // take it away from the user who holds the lock.
    EXPECT_TRUE(AnyLogContains(*fInstance, u"Error writing peak data for file:///b.wav"_s));
    EXPECT_FALSE(QFile::exists(fFile + u".damaged"_s));
    TPeakData read {};
    // The row from before the lock is still served, so a busy file cost one chunk and not the
    // whole cache.
    EXPECT_TRUE(fService->GetPeakData(u"file:///a.wav"_s, 0, 0, 0, read)) << "the cache was thrown away";
}

TEST_F(PeakCacheTest, TwoUsersOfOneFileKeepTheRollbackJournal)
{
    // Two services on one file, as two studios sharing it: each writes from its own threads.
    Ref<TPeakDataService> second = Create<TPeakDataService>(fInstance.get(), fFile);
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // Writers 0 and 2 share the first service, 1 and 3 the second, so there is contention
        // inside a service as well as between the two.
        TPeakDataService* service = w % 2 ? second.get() : fService.get();
        // Both are captured by value: the loop variables change or end while the thread is still
        // running.
        writers.emplace_back([service, w] {
            for (int i = 0; i < 25; ++i)
                service->SetPeakData(u"file:///w%1/%2.wav"_s.arg(w).arg(i), 0, 0, Chunk(float(w * 100 + i)));
        });
    }
    // All threads must be finished before the checks and before the services they use through
    // plain pointers can be released.
    for (auto& t : writers)
        t.join();
    EXPECT_FALSE(AnyLogContains(*fInstance, u"Error"_s));
    TPeakData read {};
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 25; i += 8) {
            // The service that did not write the row reads it, so the data must have gone through
            // the file. With i at 0, 8, 16 and 24 a sample of the 25 is enough.
            ASSERT_TRUE((w % 2 ? fService : second)->GetPeakData(u"file:///w%1/%2.wav"_s.arg(w).arg(i), 0, 0, 0, read));
            EXPECT_EQ(read[0], float(w * 100 + i));
        }
    // Write-ahead logging is recorded in the database file itself, so a new connection would
    // report it if either service had switched it on.
    Ref<ISQLResultSet> mode = Raw(fFile)->PrepareStatement(u"PRAGMA journal_mode"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(mode->First());
    EXPECT_EQ(mode->GetString(1).toLower(), u"delete"_s);
    EXPECT_FALSE(QFile::exists(fFile + u"-wal"_s));
    EXPECT_FALSE(QFile::exists(fFile + u"-journal"_s)) << "a journal outlived its transaction";
}

// Another program dies in the middle of a large write: its rollback journal is left hot beside
// the half-written file. The next user rolls it back; nothing counts as damage and nothing is lost.
TEST_F(PeakCacheTest, AWriterThatDiedMidWriteIsRolledBack)
{
    // This row is committed before the crash and must be there after it, although the dying writer
    // deletes it.
    fService->SetPeakData(u"file:///kept.wav"_s, 0, 0, Chunk(0.5f));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child takes part in no test checks: it reports through its exit code, 3 for an exception
    // and 4 when no journal was there, and the parent asserts on that.
    if (child == 0) {
        int code = 0;
        Ref<ISQLConnection> writer;  // never closed: the process ends under it
        try {
            writer = Raw(fFile);
            // A tiny page cache spills the changes into the file itself before the commit.
            writer->ExecuteDirect(u"PRAGMA cache_size=1"_s);
            writer->BeginTransaction();
            writer->ExecuteDirect(u"DELETE FROM peakdata2"_s);
            // 200 rows of 16384 bytes are over 3 MB, far more than a page cache of one page holds,
            // so changed pages reach the file while the transaction is open.
            for (int i = 0; i < 200; ++i) {
                Ref<ISQLPreparedStatement> insert = writer->PrepareStatement(
                    u"INSERT INTO peakdata2 (url,level,idx,lastaccess,data) VALUES (:u, 0, 0, '2100-01-01 00:00:00', :d)"_s);
                insert->SetStringByName(u"u"_s, u"file:///lost%1.wav"_s.arg(i));
                insert->SetBinaryStreamByName(u"d"_s, QByteArray(16384, '\x07'));
                insert->ExecuteUpdatePrepared();
            }
            if (!QFile::exists(fFile + u"-journal"_s))
                code = 4;
        } catch (...) {
            code = 3;
        }
        // _exit runs no destructors and no exit handlers; a normal return would close the
        // connection, which rolls back, and would go on running the remaining tests in the child.
        _exit(code);  // no commit, no rollback, no clean-up: as a crash
    }
    int status = 0;
    // Once the child has been waited for, its file locks are gone too, and that is what makes the
    // journal it left count as hot.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the dying writer failed before its crash";
    // Without this check the test could pass with nothing to roll back.
    ASSERT_TRUE(QFile::exists(fFile + u"-journal"_s)) << "no hot journal was left";

    TPeakData read {};
    // The first access after the crash: SQLite finds the journal and restores the old pages before
    // it answers, so the deleted row is back.
    ASSERT_TRUE(fService->GetPeakData(u"file:///kept.wav"_s, 0, 0, 0, read));
    EXPECT_EQ(read, Chunk(0.5f));
    EXPECT_FALSE(fService->GetPeakData(u"file:///lost0.wav"_s, 0, 0, 0, read));
    EXPECT_EQ(RowCount(fFile, u"peakdata2"_s), 1);
    EXPECT_FALSE(QFile::exists(fFile + u".damaged"_s));
    // The journal is removed once it has been rolled back; if it stayed, the next reader would
    // have to do it again.
    EXPECT_FALSE(QFile::exists(fFile + u"-journal"_s));
    EXPECT_EQ(fInstance->Log().Count(), 0);
}

TEST(PeakCacheFile, DefaultIsBesideTheRootUnlessConfigured)
{
    Ref<TTestInstance> instance(new TTestInstance());
    // The root is given without a slash at the end here and with one below, and both must give the
    // same path with a single separator. The second call also shows that the instance may be null.
    EXPECT_EQ(TPeakDataService::DefaultFilename(instance.get(), u"/srv/station"_s), u"/srv/station/peakdata.db"_s);
    EXPECT_EQ(TPeakDataService::DefaultFilename(nullptr, u"/srv/station/"_s), u"/srv/station/peakdata.db"_s);
}

// ---------------------------------------------------------------------------------------------
// Album art

class AlbumArtCacheTest : public ::testing::Test {
protected:
    // The cache file is not made here, so a test can put a damaged one in its place before it asks
    // for a service.
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fCache = fDir.filePath(u"AlbumArt.db"_s);
        fAudio = fDir.filePath(u"song.mp3"_s);
        Write(fAudio, "not really audio");
        // Written a while ago, as audio files are: a row written in the same second as the file
        // counts as older than it.
        SetModified(fAudio, QDateTime::currentDateTime().addSecs(-600));
    }
    // The file is opened for reading and writing because that leaves its content alone, and the
    // time can be set just on an open file. A failed assertion ends this helper and not the test
    // that called it.
    static void SetModified(const QString& iPath, const QDateTime& iTime)
    {
        QFile f(iPath);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(iTime, QFileDevice::FileModificationTime));
    }
    // Every call makes another service on the same cache file. Its tag reader reads the fixture's
    // fields when it is called, so a test may change the picture after the service was made, and
    // the counter shows whether an answer came from the tags or from the cache.
    Ref<TAlbumArtService> Service()
    {
        Ref<TAlbumArtService> service = Create<TAlbumArtService>(fInstance.get(), fCache);
        service->SetTagReader([this](const QString& iFile, QString& oMime, QByteArray& oData) {
            ++fTagReads;
            // The reader must be asked for the audio file itself; any other path reaching it fails
            // the test.
            EXPECT_EQ(iFile, fAudio);
            oMime = fTagMime;
            oData = fTagData;
            return fTagFound;
        });
        return service;
    }
    // Replaces the whole content. The QFile going out of scope closes the file, so the bytes are
    // on disk when the caller goes on.
    static void Write(const QString& iPath, const QByteArray& iBytes)
    {
        QFile f(iPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(iBytes);
    }
    QTemporaryDir fDir;
    Ref<TTestInstance> fInstance {new TTestInstance()};
    QString fCache;
    QString fAudio;
    int fTagReads = 0;
    bool fTagFound = true;
    QString fTagMime = u"image/png"_s;
    QByteArray fTagData = "tag picture";
};

TEST_F(AlbumArtCacheTest, SidePicturesComeFirstInTheirOrder)
{
    struct TCase {
        QString SideFile;
        const char* Mime;
    };
    const TCase cases[] = {
        {u"song.jpg"_s, "image/jpeg"},
        {u"song.png"_s, "image/png"},
        {u"song.mp3.jpg"_s, "image/jpeg"},
        {u"song.mp3.png"_s, "image/png"},
    };
    Ref<TAlbumArtService> service = Service();
    // Created from the last in the order to the first: each step must win over the ones after it.
    for (int i = int(std::size(cases)) - 1; i >= 0; --i) {
        SCOPED_TRACE(cases[i].SideFile.toStdString());
        Write(fDir.filePath(cases[i].SideFile), cases[i].SideFile.toUtf8());
        QString mime;
        QByteArray data;
        ASSERT_TRUE(service->ExtractArtwork(fAudio, mime, data));
        EXPECT_EQ(mime, QString::fromLatin1(cases[i].Mime));
        EXPECT_EQ(data, cases[i].SideFile.toUtf8());
    }
    // A side picture settles the question, so the tags are not opened and nothing is stored; the
    // picture file can then be replaced without leaving an old copy in the cache.
    EXPECT_EQ(fTagReads, 0);
    EXPECT_EQ(RowCount(fCache, u"albumart"_s), 0) << "a side picture was cached";
}

TEST_F(AlbumArtCacheTest, TagPicturesAreCachedUntilTheFileChanges)
{
    Ref<TAlbumArtService> service = Service();
    QString mime;
    QByteArray data;
    ASSERT_TRUE(service->ExtractArtwork(fAudio, mime, data));
    // A miss: the tags are read once and the picture goes into the cache, from which the second
    // service answers without raising the count.
    EXPECT_EQ(fTagReads, 1);
    EXPECT_EQ(mime, u"image/png"_s);
    EXPECT_EQ(data, "tag picture");
    // Another service on the same file (another thread, another program) reads the cache.
    Ref<TAlbumArtService> other = Service();
    ASSERT_TRUE(other->ExtractArtwork(fAudio, mime, data));
    EXPECT_EQ(fTagReads, 1);
    EXPECT_EQ(data, "tag picture");

    // The file is written later than its row: the tags are read again and the row replaced.
    SetModified(fAudio, QDateTime::currentDateTime().addSecs(3600));
    fTagData = "new picture";
    ASSERT_TRUE(service->ExtractArtwork(fAudio, mime, data));
    EXPECT_EQ(fTagReads, 2);
    EXPECT_EQ(data, "new picture");
    // The new picture took the place of the old row; a second row would leave two answers for one
    // file.
    EXPECT_EQ(RowCount(fCache, u"albumart"_s), 1);
}

TEST_F(AlbumArtCacheTest, NoPictureAnEmptyPictureAndAddresses)
{
    Ref<TAlbumArtService> service = Service();
    // The results start with leftovers, so that a service which merely returned false without
    // clearing them would be noticed.
    QString mime = u"stale"_s;
    QByteArray data = "stale";
    fTagFound = false;
    fTagData.clear();
    fTagMime.clear();
    EXPECT_FALSE(service->ExtractArtwork(fAudio, mime, data));
    EXPECT_TRUE(mime.isEmpty());
    EXPECT_TRUE(data.isEmpty());
    // Asked again to show that the absence of a picture is not remembered: the count goes to 2.
    EXPECT_FALSE(service->ExtractArtwork(fAudio, mime, data));
    EXPECT_EQ(fTagReads, 2) << "a file without a picture is read every time";

    fTagFound = true;
    fTagMime = u"image/jpeg"_s;
    // The answer is true because the tags did contain a picture entry, even though it has no
    // bytes; callers must look at the data as well.
    EXPECT_TRUE(service->ExtractArtwork(fAudio, mime, data));
    EXPECT_TRUE(data.isEmpty());
    EXPECT_EQ(RowCount(fCache, u"albumart"_s), 0) << "an empty picture was cached";

    // None of these names a local file, so the service has to refuse them before the tag reader is
    // called, the empty reference included.
    for (const QString& reference : {u"http://radio.example/song.mp3"_s, u"dbserver:1:2:song.mp3"_s,
                                     u"ram:song"_s, QString()}) {
        SCOPED_TRACE(reference.toStdString());
        const int before = fTagReads;
        EXPECT_FALSE(service->ExtractArtwork(reference, mime, data));
        EXPECT_EQ(fTagReads, before);
    }
}

TEST_F(AlbumArtCacheTest, EntriesUnreadForThirtyDaysGoWhenTheNextServiceStarts)
{
    // The temporary service is released at once, but the table it made stays for the inserts
    // below.
    Service();  // makes the file
    Ref<ISQLConnection> raw = Raw(fCache);
    // 40 and 20 days lie on either side of the limit of thirty.
    for (const auto& [name, daysAgo] : {std::pair{u"old"_s, 40}, std::pair{u"recent"_s, 20}}) {
        Ref<ISQLPreparedStatement> insert = raw->PrepareStatement(
            u"INSERT INTO albumart (filename, mimetype, lastaccess, data) VALUES (:f, 'image/png', :t, x'01')"_s);
        insert->SetStringByName(u"f"_s, name);
        insert->SetStringByName(u"t"_s, TimeText(QDateTime::currentDateTime().addDays(-daysAgo)));
        insert->ExecuteUpdatePrepared();
    }
    // Drops the test's own connection first, so that it cannot get in the way of the pruning.
    raw = nullptr;
    // Nothing is asked of this service: making it must be enough to prune.
    Service();
    Ref<ISQLResultSet> left = Raw(fCache)->PrepareStatement(u"SELECT filename FROM albumart"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(left->First());
    EXPECT_EQ(left->GetCount(), 1);
    EXPECT_EQ(left->GetString(1), u"recent"_s);
}

TEST_F(AlbumArtCacheTest, ADamagedCacheFileIsRebuilt)
{
    // The damaged file is there before any service exists, so already the start has to cope with
    // it.
    Write(fCache, QByteArray(4096, '\x5A'));
    Ref<TAlbumArtService> service = Service();  // pruning meets the damage first
    QString mime;
    QByteArray data;
    ASSERT_TRUE(service->ExtractArtwork(fAudio, mime, data));
    // The same question twice: the first answer comes from the tags and is stored, the second must
    // come from the rebuilt file, which leaves the count at 1.
    ASSERT_TRUE(service->ExtractArtwork(fAudio, mime, data));
    EXPECT_EQ(fTagReads, 1) << "the rebuilt cache did not keep the picture";
    EXPECT_TRUE(QFile::exists(fCache + u".damaged"_s));
    EXPECT_FALSE(AnyLogContains(*fInstance, u"Error pruning"_s));
}

// ---------------------------------------------------------------------------------------------
// A waveform drawn twice

constexpr int kRate = 8000;

using TCacheWaveItem = guitest::TWaveFileItem;

// Samples alternate in sign and swell from 0 to just below the amplitude about once a second, so
// the picture has a visible shape and another amplitude gives another picture. At 8000 samples a
// second, 300 seconds are 2.4 million floats or 9.6 MB.
void WriteTone(const QString& iPath, float iAmplitude, double iSeconds, const QDateTime& iModified)
{
    std::vector<float> samples(std::size_t(iSeconds * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i % 2 ? -1.0f : 1.0f) * iAmplitude * float(i % 7919) / 7919.0f;
    const QByteArray bytes = audiotest::FloatWavHeader(kRate, 1, std::uint32_t(samples.size() * 4))
                             + audiotest::FloatSamples(samples);
    QFile file(iPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    // Not in the very second its chunks are written (that counts as changed after them).
    ASSERT_TRUE(file.setFileTime(iModified, QFileDevice::FileModificationTime));
}

// Decoded stays at -1 when no decoding analyser was found, so such a run cannot pass for one that
// decoded 0 chunks.
struct TDrawn {
    QImage Image;
    int Decoded = -1;
};

// The instance's peak-data service installed on a cache file (and removed again at the end), as
// the studio's main window installs it, and a tone item written well before, drawn through the
// factory of the instance start-up makes, as the program draws it.
class WaveformFromCache : public ::testing::Test {
protected:
    // Runs before any member is destroyed, so the instance is still alive when its service is
    // taken out.
    ~WaveformFromCache() override { RemoveInstancePeakDataService(instance); }
    void Install(const QString& iCacheFile) { service = InstallInstancePeakDataService(instance, iCacheFile); }
    // The name is appended directly, so the root has to end with a separator.
    QString TonePath() const { return run.Root() + u"tone.wav"_s; }
    // The file is dated ten minutes back, so chunks written during the test are later than it and
    // may be served from the cache.
    Ref<TCacheWaveItem> ToneItem(double iSeconds)
    {
        WriteTone(TonePath(), 0.8f, iSeconds, QDateTime::currentDateTime().addSecs(-600));
        Ref<TCacheWaveItem> item = Create<TCacheWaveItem>(instance);
        item->fPath = TonePath();
        item->SetDuration(iSeconds);
        return item;
    }
    // Paints until the peaks are complete or iLimitMs have passed; the last image.
    static QImage RenderComplete(TWaveformDisplay& iDisplay, int iLimitMs)
    {
        QElapsedTimer timer;
        timer.start();
        QImage image = iDisplay.RenderToImage();
        // Between two paints the event loop runs for up to 20 ms, so that results from other
        // threads can be delivered. When the time is up the unfinished image is returned, so
        // callers have to check IncompleteData() themselves.
        while (iDisplay.IncompleteData() && timer.elapsed() < iLimitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            image = iDisplay.RenderToImage();
        }
        return image;
    }

    // Declared first, so the start-up instance outlives the service and the skins that are used
    // with it.
    startuptest::TStartupInstance run;
    TInstanceData* instance = run.instance();
    Ref<TPeakDataService> service;
    TSkinManager skins {QString()};
};

TEST_F(WaveformFromCache, TheSecondDrawOfAnItemDecodesNothing)
{
    // The same path the service would choose for this instance by default, kept in a variable so
    // the rows can be counted in it.
    const QString cacheFile = TPeakDataService::DefaultFilename(instance, instance->GetRootFolder());
    Install(cacheFile);
    const QString path = TonePath();
    Ref<TCacheWaveItem> item = ToneItem(300);

    // A fresh control, as a player panel or the item dialog opening the item, through the
    // instance's factory as the program draws it.
    const auto draw = [&] {
        TDrawn result;
        // The control and its analyser end with each call, so nothing held in memory by one draw
        // can help the next; what the second draw knows must come from the service.
        TWaveformDisplay display(nullptr, instance, &skins);
        display.resize(600, 120);
        display.SetItem(item.get());
        result.Image = RenderComplete(display, 120000);
        EXPECT_FALSE(display.IncompleteData()) << "the peaks never completed";
        auto* analyzer = dynamic_cast<TBassPeakAnalyzer*>(display.PeakAnalyzer());
        EXPECT_NE(analyzer, nullptr) << "the factory did not make the decoding analyser";
        if (analyzer)
            result.Decoded = analyzer->DecodedChunkCount();
        return result;
    };

    const TDrawn first = draw();
    // The first draw has to decode and has to leave rows behind, or the zero of the second draw
    // would prove nothing.
    EXPECT_GT(first.Decoded, 0);
    EXPECT_GT(RowCount(cacheFile, u"peakdata2"_s), 0);
    const TDrawn second = draw();
    EXPECT_EQ(second.Decoded, 0) << "drawn again by decoding";
    // Compared pixel by pixel: peaks from the cache must draw exactly what the decoded ones did.
    EXPECT_EQ(second.Image, first.Image);

    // The file changes after its chunks were written: decoded again, and drawn as it is now.
    WriteTone(path, 0.3f, 300, QDateTime::currentDateTime().addSecs(5));
    const TDrawn third = draw();
    EXPECT_GT(third.Decoded, 0);
    EXPECT_NE(third.Image, first.Image);
}

TEST_F(WaveformFromCache, AnUnusableCacheFileCostsOnlyTheCaching)
{
    // A cache file in a folder that does not exist: every operation of the service fails.
    const QString cacheFile = run.Root() + u"missing-folder/peakdata.db"_s;
    Install(cacheFile);
    Ref<TCacheWaveItem> item = ToneItem(20);
    TWaveformDisplay display(nullptr, instance, &skins);
    display.resize(300, 100);
    display.SetItem(item.get());
    // The image is not needed; the call is there to drive the painting until the peaks are
    // complete.
    RenderComplete(display, 60000);
    ASSERT_FALSE(display.IncompleteData()) << "the peaks never completed without their cache";
    Ref<IPeakAnalyzer> first(display.PeakAnalyzer());  // kept, so a new one cannot take its address
    // Emptying the cache throws inside the analyser; the reload goes on.
    EXPECT_NO_THROW(display.ReloadWaveform());
    // The new analyser is made away from the GUI thread: the picture completes once it arrives.
    RenderComplete(display, 60000);
    ASSERT_FALSE(display.IncompleteData()) << "the reloaded peaks never completed";
    EXPECT_NE(display.PeakAnalyzer(), nullptr);
    EXPECT_NE(display.PeakAnalyzer(), first.get());
    // The service must not have created the folder or the file behind the caller's back on any of
    // its failed attempts.
    EXPECT_FALSE(QFile::exists(cacheFile));
}

}  // namespace
