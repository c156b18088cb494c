// The play log and the campaigns on SQLite, PostgreSQL and MariaDB: start and stop reports with
// the studio level for the station whose rows they write, the log read as a list and as
// statistics over day ranges, the campaign documents of every item, of one item and of a station
// at a date, and an item's campaigns replaced. The backends use the factory of an instance made
// by the program's start-up.
#include "../app/startup_instance.h"
#include "db_library_support.h"

#include "dbclient/library/item_campaigns.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace dbtest;

namespace {

class DBPlaylistLogTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        fRun = std::make_unique<startuptest::TStartupInstance>();
        fBackend = LibraryBackend(*fMusic, fRun->instance());
        fDB = fMusic->Open();
        // Station 1 ("Default") comes with the schema.
        Ask(fBackend.get(), u"POST"_s, u"/stations"_s, R"({"Name": "North"})");
    }
    // The backends point at the instance without holding it: they go first.
    void TearDown() override
    {
        fBackend.reset();
        fDB.reset();
        fRun.reset();
    }

    QString Get(const QString& iPath) { return AskWith(fBackend.get(), u"GET"_s, iPath, {}); }
    Ref<TLibrarySQLDBBackend> UserBackend(const QString& iUser)
    {
        if (iUser == u"admin"_s)
            return fBackend;
        return LibraryBackend(*fMusic, fRun->instance(), ftsmFast, TDBAuthData::NewCredentials(iUser, u"pw"_s));
    }
    void Exec(const QString& iSQL, const QVariantMap& iValues = {})
    {
        Ref<ISQLPreparedStatement> s = fDB->PrepareStatement(iSQL);
        for (auto it = iValues.begin(); it != iValues.end(); ++it)
            if (it.value().typeId() == QMetaType::QDateTime)
                s->SetTimestampByName(it.key(), it.value().toDateTime());
            else
                s->SetValueByName(it.key(), it.value());
        s->ExecuteUpdatePrepared();
    }
    int Item(const QString& iTitle, const QString& iArtist, const QString& iType, double iDuration)
    {
        auto insert = fDB->PrepareInsertStatement(
            u"idx"_s, u"INSERT INTO items (xmltype, title, artist, type, duration) VALUES ('Dummy', :t, :a, :ty, :d)"_s);
        insert->SetStringByName(u"t"_s, iTitle);
        insert->SetStringByName(u"a"_s, iArtist);
        insert->SetStringByName(u"ty"_s, iType);
        insert->SetFloatByName(u"d"_s, iDuration);
        return insert->ExecuteInsert();
    }
    // A log row of an item that is no longer stored, as databases kept them from times before
    // the log's key to the items was enforced: the key is lifted for this one row.
    void LogRowOfMissingItem(int iStation, const QDateTime& iStart, double iDuration)
    {
        if (GetParam() == TSQLSystem::PostgreSQL)
            fDB->ExecuteDirect(u"ALTER TABLE playlistlog DROP CONSTRAINT playlistlog_item_fkey"_s);
        if (GetParam() == TSQLSystem::MySQL)
            fDB->ExecuteDirect(u"SET FOREIGN_KEY_CHECKS=0"_s);
        Exec(u"INSERT INTO playlistlog (starttime, station, studio, item, uniqueid, duration) VALUES (:s, :st, 'A', 999999, 'gone', :d)"_s,
             {{u"s"_s, iStart}, {u"st"_s, iStation}, {u"d"_s, iDuration}});
        if (GetParam() == TSQLSystem::MySQL)
            fDB->ExecuteDirect(u"SET FOREIGN_KEY_CHECKS=1"_s);
    }
    // Every log row, one line each: station, studio, item title ("?" for none), playback ID,
    // start, duration, listeners at start and stop ("-" for NULL).
    QStringList LogRows()
    {
        Ref<ISQLResultSet> r = fDB->PrepareStatement(
            u"SELECT l.station, l.studio, i.title, l.uniqueid, l.starttime, l.duration, l.listeners_start, l.listeners_stop "
            "FROM playlistlog l LEFT JOIN items i ON i.idx=l.item ORDER BY l.station, l.uniqueid"_s)->ExecuteQueryPrepared();
        QStringList rows;
        while (r->Next()) {
            const auto orNull = [&](int iColumn, const QString& iText) { return r->IsNull(iColumn) ? u"-"_s : iText; };
            rows << QStringList{QString::number(r->GetInt(1)), r->GetString(2), orNull(3, r->GetString(3)), r->GetString(4),
                                DBDateTimeText(r->GetTimestamp(5)), orNull(6, QString::number(r->GetFloat(6))),
                                orNull(7, QString::number(r->GetInt(7))), orNull(8, QString::number(r->GetInt(8)))}
                        .join(u'|');
        }
        return rows;
    }
    void Report(const char* iPath, const QString& iStation, const QString& iUpload)
    {
        AskWith(fBackend.get(), u"POST"_s, QString::fromLatin1(iPath), {}, iUpload.toUtf8().constData(), iStation);
    }
    // A played item as the studio reports it: its start and, with a duration, its stop.
    void Played(int iStation, const QString& iStart, int iItem, const QString& iPlayback, double iDuration, int iListeners = 0)
    {
        Report("/playlistlog/start", QString::number(iStation),
               uR"({"Time": "%1", "Station": "%2", "Studio": "A", "Item": "%3", "PlaybackID": "%4", "Listeners": %5})"_s.arg(
                   iStart, QString::number(iStation), QString::number(iItem), iPlayback, QString::number(iListeners)));
        if (iDuration > 0)
            Report("/playlistlog/stop", QString::number(iStation),
                   uR"({"Item": "%1", "PlaybackID": "%2", "Duration": %3, "Listeners": %4})"_s.arg(
                       QString::number(iItem), iPlayback, QString::number(iDuration), QString::number(iListeners + 1)));
    }

    std::unique_ptr<TMusicDatabase> fMusic;
    // The program's start-up makes the instance whose factory the backends use.
    std::unique_ptr<startuptest::TStartupInstance> fRun;
    Ref<TLibrarySQLDBBackend> fBackend;
    Ref<ISQLConnection> fDB;
};

// Each report in turn by its user and calling station, with the failure it meets (empty: none),
// then every row of the log. A studio user of station 1 may report for station 1 only; a stop
// completes the calling station's rows of the playback, never another station's row of the
// same playback ID.
TEST_P(DBPlaylistLogTest, StartAndStopReportsWriteTheRowsOfTheirStation)
{
    fMusic->AddUser(u"studio1"_s, dbulStudio, {u"1"_s});
    fMusic->AddUser(u"reader"_s, dbulReadOnly);
    fMusic->AddUser(u"studioall"_s, dbulStudio);
    const int song = Item(u"Song"_s, u"Band"_s, u"Music"_s, 180);
    const int jingle = Item(u"Jingle"_s, u"Station"_s, u"Jingle"_s, 5);
    const QString start = uR"({"Time": "2024-05-01T10:00:00", "Station": "%1", "Studio": "%2", "Item": "%3", "PlaybackID": "%4"%5})"_s;
    const auto started = [&](const QString& iStation, const QString& iStudio, int iItem, const QString& iPlayback,
                             const QString& iMore = {}) {
        return start.arg(iStation, iStudio, QString::number(iItem), iPlayback, iMore);
    };

    const QString level = u"EDBBackendException 403 You must be Studio to perform this operation"_s;
    const QString station = u"EDBBackendException 403 You have no write permission for this station."_s;
    const QString notFound = u"EDBBackendException 404 Not found | The requested resource was not found."_s;
    struct TStep {
        const char* User;
        const char* Station;  // the calling station
        const char* Path;
        QString Upload;
        QString Failure;
    };
    const TStep steps[] = {
        {"studio1", "1", "/playlistlog/start", started(u"1"_s, u"Studio A"_s, song, u"p1"_s, u", \"Listeners\": 12"_s), {}},
        {"studioall", "2", "/playlistlog/start", started(u"2"_s, u"Studio N"_s, song, u"p1"_s, u", \"Listeners\": 3"_s), {}},
        // No listener count: 0.
        {"studio1", "1", "/playlistlog/start", started(u"1"_s, u"Studio A"_s, jingle, u"p2"_s), {}},
        // The row would be station 2's: the report is refused whichever station sent it.
        {"studio1", "1", "/playlistlog/start", started(u"2"_s, u"Studio A"_s, song, u"p3"_s), station},
        {"reader", "1", "/playlistlog/start", started(u"1"_s, u"Studio A"_s, song, u"p4"_s), level},
        // The calling station's row of p1 is completed; station 2's row of p1 is not touched.
        {"studio1", "1", "/playlistlog/stop", uR"({"Item": "1", "PlaybackID": "p1", "Duration": 175.5, "Listeners": 20})"_s, {}},
        {"studio1", "2", "/playlistlog/stop", uR"({"PlaybackID": "p1", "Duration": 1, "Listeners": 1})"_s, station},
        {"reader", "1", "/playlistlog/stop", uR"({"PlaybackID": "p1", "Duration": 1, "Listeners": 1})"_s, level},
        // A stop without duration or listener count stores 0 for both.
        {"studio1", "1", "/playlistlog/stop", uR"({"PlaybackID": "p2"})"_s, {}},
        // A playback never logged at its start changes nothing.
        {"studio1", "1", "/playlistlog/stop", uR"({"PlaybackID": "unknown", "Duration": 9})"_s, {}},
        // Longer paths that hold a report's path are no report.
        {"studio1", "1", "/x/playlistlog/stop", uR"({"PlaybackID": "p1", "Duration": 2})"_s, notFound},
        {"studio1", "1", "/playlistlog/stop/now", uR"({"PlaybackID": "p1", "Duration": 2})"_s, notFound},
        {"studio1", "1", "/playlistlog/startnow", started(u"1"_s, u"Studio A"_s, song, u"p5"_s), notFound},
        // What a report must be.
        {"studio1", "1", "/playlistlog/start", started(u"1"_s, u"Studio A"_s, 0, u"p6"_s).replace(u"\"0\""_s, u"\"x\""_s),
         u"EConvertError 'x' is not a valid integer value"_s},
        {"studio1", "1", "/playlistlog/start", started(u"1"_s, u"Studio A"_s, song, u"p7"_s, u", \"Listeners\": 4294967296"_s),
         u"EInvalidRequest Range check error: Listeners 4294967296"_s},
        {"studio1", "1", "/playlistlog/stop", uR"({"PlaybackID": "p1", "Listeners": -2147483649})"_s,
         u"EInvalidRequest Range check error: Listeners -2147483649"_s},
        {"studio1", "1", "/playlistlog/start", u"[]"_s, u"EInvalidRequest Invalid upload document type"_s},
        {"studio1", "1", "/playlistlog/stop", {}, u"EInvalidRequest Missing upload document"_s},
    };
    for (const TStep& step : steps) {
        Ref<TLibrarySQLDBBackend> backend = UserBackend(QString::fromLatin1(step.User));
        const QByteArray upload = step.Upload.toUtf8();
        EXPECT_EQ(Failure([&] {
                      AskWith(backend.get(), u"POST"_s, QString::fromLatin1(step.Path), {},
                              step.Upload.isEmpty() ? nullptr : upload.constData(), QString::fromLatin1(step.Station));
                  }),
                  step.Failure.isEmpty() ? u"no failure"_s : step.Failure)
            << step.User << " " << step.Path << " " << step.Upload.toStdString();
    }
    EXPECT_EQ(LogRows(), QStringList({
                             u"1|Studio A|Song|p1|2024-05-01T10:00:00|175.5|12|20"_s,
                             u"1|Studio A|Jingle|p2|2024-05-01T10:00:00|0|0|0"_s,
                             u"2|Studio N|Song|p1|2024-05-01T10:00:00|-|3|-"_s,
                         }));
}

// The log of station 1 read with each set of parameters: the rows or statistics it gives, in
// their order, by the members named; and the plays of single items.
TEST_P(DBPlaylistLogTest, LogListsAndStatistics)
{
    const int abba1 = Item(u"Waterloo"_s, u"Abba"_s, u"Music"_s, 170);
    const int abba2 = Item(u"Fernando"_s, u"Abba"_s, u"Music"_s, 250);
    const int help = Item(u"Help"_s, u"Beatles"_s, u"Music"_s, 140);
    const int jingle = Item(u"Hello"_s, u"Cream"_s, u"Jingle"_s, 10);
    // Around the day of 1 May 2024, and one row of station 2 within it.
    Played(1, u"2024-04-30T23:59:59"_s, abba1, u"a"_s, 168);
    Played(1, u"2024-05-01T00:00:00"_s, abba1, u"b"_s, 169, 7);
    Played(1, u"2024-05-01T09:00:00"_s, jingle, u"c"_s, 10);
    Played(1, u"2024-05-01T12:00:00"_s, help, u"d"_s, 139);
    Played(1, u"2024-05-01T16:00:00"_s, jingle, u"e"_s, 9);
    Played(1, u"2024-05-01T23:59:59"_s, abba2, u"f"_s, 0);  // still playing: no stop yet
    Played(1, u"2024-05-02T00:00:00"_s, help, u"g"_s, 138);
    Played(2, u"2024-05-01T10:00:00"_s, abba1, u"h"_s, 170);
    LogRowOfMissingItem(1, QDateTime(QDate(2024, 5, 1), QTime(8, 0)), 30);

    const QStringList logMembers{u"Time"_s, u"Item"_s, u"Artist"_s, u"Title"_s, u"Duration"_s};
    const QStringList statMembers{u"Artist"_s, u"ItemType"_s, u"Count"_s, u"Duration"_s, u"ItemCount"_s};
    const auto ids = [&](QString iJSON) {
        return iJSON.replace(u"@abba1"_s, QString::number(abba1))
            .replace(u"@abba2"_s, QString::number(abba2))
            .replace(u"@help"_s, QString::number(help))
            .replace(u"@jingle"_s, QString::number(jingle));
    };
    const QString day = ids(uR"([
        {"Time": "2024-05-01T00:00:00", "Item": "@abba1", "Artist": "Abba", "Title": "Waterloo", "Duration": 169},
        {"Time": "2024-05-01T08:00:00", "Item": "0", "Artist": "", "Title": "", "Duration": 30},
        {"Time": "2024-05-01T09:00:00", "Item": "@jingle", "Artist": "Cream", "Title": "Hello", "Duration": 10},
        {"Time": "2024-05-01T12:00:00", "Item": "@help", "Artist": "Beatles", "Title": "Help", "Duration": 139},
        {"Time": "2024-05-01T16:00:00", "Item": "@jingle", "Artist": "Cream", "Title": "Hello", "Duration": 9},
        {"Time": "2024-05-01T23:59:59", "Item": "@abba2", "Artist": "Abba", "Title": "Fernando", "Duration": 0}])"_s);
    struct TCase {
        QStringList Parameters;
        QStringList Members;
        QString Expected;
    };
    const TCase cases[] = {
        // The first and last day both included, from midnight to before the next midnight.
        {{u"firstday=2024-05-01"_s, u"lastday=2024-05-01"_s}, logMembers, day},
        // An unknown type is the plain list.
        {{u"type=Nonsense"_s, u"firstday=2024-05-01"_s, u"lastday=2024-05-01"_s}, logMembers, day},
        {{u"firstday=2024-05-02"_s}, logMembers,
         ids(uR"([{"Time": "2024-05-02T00:00:00", "Item": "@help", "Artist": "Beatles", "Title": "Help", "Duration": 138}])"_s)},
        {{u"lastday=2024-04-30"_s}, logMembers,
         ids(uR"([{"Time": "2024-04-30T23:59:59", "Item": "@abba1", "Artist": "Abba", "Title": "Waterloo", "Duration": 168}])"_s)},
        // Every member of a row.
        {{u"item=%1"_s.arg(abba1), u"firstday=2024-05-01"_s},
         {},
         ids(uR"([{"Time": "2024-05-01T00:00:00", "Item": "@abba1", "Artist": "Abba", "Title": "Waterloo", "ItemType": "Music",
                   "ItemDuration": 170, "Studio": "A", "Duration": 169, "PlaybackID": "b", "ListenersStart": 7, "ListenersStop": 8}])"_s)},
        {{u"artist=Cream"_s, u"itemtype=Jingle"_s}, {u"Time"_s, u"Title"_s},
         uR"([{"Time": "2024-05-01T09:00:00", "Title": "Hello"}, {"Time": "2024-05-01T16:00:00", "Title": "Hello"}])"_s},
        {{u"artist=Cream"_s, u"itemtype=Music"_s}, {}, u"[]"_s},
        // Most played first, then by artist and title; the rows without an item last among equals.
        {{u"type=ItemStats"_s},
         {},
         ids(uR"([
            {"Item": "@abba1", "Artist": "Abba", "Title": "Waterloo", "ItemType": "Music", "ItemDuration": 170, "Count": 2, "Duration": 337},
            {"Item": "@help", "Artist": "Beatles", "Title": "Help", "ItemType": "Music", "ItemDuration": 140, "Count": 2, "Duration": 277},
            {"Item": "@jingle", "Artist": "Cream", "Title": "Hello", "ItemType": "Jingle", "ItemDuration": 10, "Count": 2, "Duration": 19},
            {"Item": "@abba2", "Artist": "Abba", "Title": "Fernando", "ItemType": "Music", "ItemDuration": 250, "Count": 1, "Duration": 0},
            {"Item": "0", "Artist": "", "Title": "", "ItemType": "", "ItemDuration": 0, "Count": 1, "Duration": 30}])"_s)},
        {{u"type=ArtistStats"_s}, statMembers,
         uR"([{"Artist": "Abba", "Count": 3, "Duration": 337, "ItemCount": 2},
              {"Artist": "Beatles", "Count": 2, "Duration": 277, "ItemCount": 1},
              {"Artist": "Cream", "Count": 2, "Duration": 19, "ItemCount": 1},
              {"Artist": "", "Count": 1, "Duration": 30, "ItemCount": 1}])"_s},
        {{u"type=artiststats"_s, u"firstday=2024-05-01"_s, u"lastday=2024-05-01"_s}, statMembers,
         uR"([{"Artist": "Abba", "Count": 2, "Duration": 169, "ItemCount": 2},
              {"Artist": "Cream", "Count": 2, "Duration": 19, "ItemCount": 1},
              {"Artist": "Beatles", "Count": 1, "Duration": 139, "ItemCount": 1},
              {"Artist": "", "Count": 1, "Duration": 30, "ItemCount": 1}])"_s},
        {{u"type=ItemTypeStats"_s}, statMembers,
         uR"([{"ItemType": "Music", "Count": 5, "Duration": 614, "ItemCount": 3},
              {"ItemType": "Jingle", "Count": 2, "Duration": 19, "ItemCount": 1},
              {"ItemType": "", "Count": 1, "Duration": 30, "ItemCount": 1}])"_s},
    };
    for (const TCase& c : cases) {
        const QString reply = AskWith(fBackend.get(), u"GET"_s, u"/playlistlog"_s, c.Parameters);
        const QByteArray expected = c.Expected.toUtf8();
        EXPECT_EQ(c.Members.isEmpty() ? reply : Members(reply, c.Members), Compact(expected.constData()))
            << c.Parameters.join(u'&').toStdString();
    }

    // Station 2 sees its own row only; a request must name its station by number.
    EXPECT_EQ(Members(AskWith(fBackend.get(), u"GET"_s, u"/playlistlog"_s, {}, nullptr, u"2"_s), {u"PlaybackID"_s}),
              Compact(R"([{"PlaybackID": "h"}])"));
    EXPECT_EQ(Failure([&] { AskWith(fBackend.get(), u"GET"_s, u"/playlistlog"_s, {}, nullptr, QString()); }),
              u"EConvertError '' is not a valid integer value"_s);
    EXPECT_EQ(Failure([&] { AskWith(fBackend.get(), u"GET"_s, u"/playlistlog"_s, {u"item=x"_s}); }),
              u"EConvertError 'x' is not a valid integer value"_s);
    // An item's plays at the calling station, oldest first; a play not yet stopped without its
    // duration, one with a note with it.
    Exec(u"UPDATE playlistlog SET info='Request' WHERE uniqueid='b'"_s);
    struct THistory {
        int Item;
        const char* Station;
        const char* Expected;
    };
    const THistory histories[] = {
        {abba1, "1", R"([{"Time": "2024-04-30T23:59:59", "Studio": "A", "PlaybackID": "a", "Duration": 168, "ListenersStart": 0, "ListenersStop": 1},
                        {"Time": "2024-05-01T00:00:00", "Studio": "A", "PlaybackID": "b", "Duration": 169, "Info": "Request", "ListenersStart": 7, "ListenersStop": 8}])"},
        {abba1, "2", R"([{"Time": "2024-05-01T10:00:00", "Studio": "A", "PlaybackID": "h", "Duration": 170, "ListenersStart": 0, "ListenersStop": 1}])"},
        {abba2, "1", R"([{"Time": "2024-05-01T23:59:59", "Studio": "A", "PlaybackID": "f", "ListenersStart": 0, "ListenersStop": 0}])"},
        {help, "2", "[]"},
    };
    for (const THistory& h : histories)
        EXPECT_EQ(AskWith(fBackend.get(), u"GET"_s, u"/items/%1/history"_s.arg(h.Item), {}, nullptr, QString::fromLatin1(h.Station)),
                  Compact(h.Expected))
            << h.Item << " at " << h.Station;

    // A start whose time cannot be read is logged at the zero time, listed without a time.
    Report("/playlistlog/start", u"1"_s, uR"({"Time": "yesterday", "Station": "1", "Item": "%1", "PlaybackID": "z"})"_s.arg(help));
    EXPECT_EQ(Members(AskWith(fBackend.get(), u"GET"_s, u"/playlistlog"_s, {u"lastday=2024-04-29"_s}), {u"Time"_s, u"PlaybackID"_s}),
              Compact(R"([{"Time": "", "PlaybackID": "z"}])"));
}

// The campaign documents: all of them, those of one item, and those of a station valid at a
// date (a start at the date counts, an end at it does not; a date that cannot be read is the
// zero date). Documents alike on every system: every list present, in order, and a campaign
// chosen for its station lists all of its stations.
TEST_P(DBPlaylistLogTest, CampaignDocuments)
{
    const int spot = Item(u"Spot"_s, u"Shop"_s, u"Advertising"_s, 30);
    const int other = Item(u"Other"_s, u"Shop"_s, u"Advertising"_s, 20);
    const int reminder = Item(u"Reminder"_s, u"Shop"_s, u"Advertising"_s, 5);
    const auto campaign = [&](int iItem, int iCampaign, const char* iDescription, const char* iPosition, int iPriority,
                              const QVariant& iReminder, const QVariant& iNotBefore, const QVariant& iNotAfter, int iEnabled) {
        Ref<ISQLPreparedStatement> s = fDB->PrepareStatement(
            u"INSERT INTO item_campaigns (item, campaign, description, pos, priority, reminder, not_before, not_after, enabled) "
            "VALUES (:i, :c, :d, :p, :pr, :r, :nb, :na, :e)"_s);
        s->SetIntByName(u"i"_s, iItem);
        s->SetIntByName(u"c"_s, iCampaign);
        s->SetStringByName(u"d"_s, QString::fromUtf8(iDescription));
        s->SetStringByName(u"p"_s, QString::fromUtf8(iPosition));
        s->SetIntByName(u"pr"_s, iPriority);
        iReminder.isValid() ? s->SetIntByName(u"r"_s, iReminder.toInt()) : s->SetNullByName(u"r"_s, ftInteger);
        iNotBefore.isValid() ? s->SetTimestampByName(u"nb"_s, iNotBefore.toDateTime()) : s->SetNullByName(u"nb"_s, ftDateTime);
        iNotAfter.isValid() ? s->SetTimestampByName(u"na"_s, iNotAfter.toDateTime()) : s->SetNullByName(u"na"_s, ftDateTime);
        s->SetIntByName(u"e"_s, iEnabled);
        s->ExecuteUpdatePrepared();
    };
    const auto detail = [&](const char* iSQL, int iItem, int iCampaign, std::initializer_list<int> iValues) {
        QVariantMap values{{u"i"_s, iItem}, {u"c"_s, iCampaign}};
        int n = 0;
        for (int v : iValues)
            values.insert(u"v%1"_s.arg(++n), v);
        Exec(QString::fromLatin1(iSQL), values);
    };
    const QDateTime may1(QDate(2024, 5, 1), QTime(0, 0));
    const QDateTime june1(QDate(2024, 6, 1), QTime(0, 0));
    // Inserted out of order: documents come by item and campaign number.
    campaign(other, 2, "From May", "Last", 0, {}, may1, {}, 1);
    campaign(other, 1, "Until May", "Anywhere", 1, {}, {}, may1, 1);
    campaign(spot, 2, "North only", "Anywhere", 0, {}, {}, {}, 0);
    campaign(spot, 1, "Spring", "First", 2, reminder, may1, june1, 1);
    const char* station = "INSERT INTO item_campaign_stations (item, campaign, station) VALUES (:i, :c, :v1)";
    const char* region = "INSERT INTO item_campaign_regions (item, campaign, region) VALUES (:i, :c, :v1)";
    const char* entry = "INSERT INTO item_campaign_entries (item, campaign, weekday, hour, block) VALUES (:i, :c, :v1, :v2, :v3)";
    detail(station, spot, 1, {2});
    detail(station, spot, 1, {1});
    detail(region, spot, 1, {3});
    detail(region, spot, 1, {1});
    detail(entry, spot, 1, {3, 7, 2});
    detail(entry, spot, 1, {1, 8, 1});
    detail(entry, spot, 1, {1, 7, 4});
    detail(station, spot, 2, {2});
    detail(station, other, 1, {1});
    detail(entry, other, 1, {2, 9, 1});
    detail(station, other, 2, {1});

    const QString spring = uR"({"Item": "@spot", "Description": "Spring", "Position": "First", "Priority": 2, "Reminder": "@reminder",
        "NotBefore": "2024-05-01T00:00:00", "NotAfter": "2024-06-01T00:00:00", "Enabled": true, "Stations": ["1", "2"],
        "Regions": [1, 3], "Entries": [{"Weekday": 1, "Hour": 7, "Block": 4}, {"Weekday": 1, "Hour": 8, "Block": 1},
        {"Weekday": 3, "Hour": 7, "Block": 2}]})"_s;
    const QString north = uR"({"Item": "@spot", "Description": "North only", "Position": "Anywhere", "Priority": 0, "Enabled": false,
        "Stations": ["2"], "Regions": [], "Entries": []})"_s;
    const QString untilMay = uR"({"Item": "@other", "Description": "Until May", "Position": "Anywhere", "Priority": 1,
        "NotAfter": "2024-05-01T00:00:00", "Enabled": true, "Stations": ["1"], "Regions": [], "Entries": [{"Weekday": 2, "Hour": 9, "Block": 1}]})"_s;
    const QString fromMay = uR"({"Item": "@other", "Description": "From May", "Position": "Last", "Priority": 0,
        "NotBefore": "2024-05-01T00:00:00", "Enabled": true, "Stations": ["1"], "Regions": [], "Entries": []})"_s;
    const auto list = [&](const QStringList& iDocuments) {
        QString text = u"["_s + iDocuments.join(u", "_s) + u"]"_s;
        text.replace(u"@spot"_s, QString::number(spot)).replace(u"@other"_s, QString::number(other));
        text.replace(u"@reminder"_s, QString::number(reminder));
        return Compact(text.toUtf8().constData());
    };

    struct TCase {
        QStringList Parameters;
        const char* Station;
        QString Expected;
    };
    const TCase cases[] = {
        {{}, "1", list({spring, north, untilMay, fromMay})},
        {{u"date=2024-05-01"_s}, "1", list({spring, fromMay})},
        {{u"date=2024-05-01"_s}, "2", list({spring, north})},
        {{u"date=2024-04-30T23:59:59"_s}, "1", list({untilMay})},
        {{u"date=2024-06-01"_s}, "1", list({fromMay})},
        {{u"date=soon"_s}, "1", list({untilMay})},
        {{u"date=2024-05-01"_s}, "3", list({})},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(AskWith(fBackend.get(), u"GET"_s, u"/campaigns"_s, c.Parameters, nullptr, QString::fromLatin1(c.Station)),
                  c.Expected)
            << c.Parameters.join(u'&').toStdString() << " station " << c.Station;

    // One item's campaigns, without the item in each document.
    Ref<IPersistentArray> own = LoadItemCampaigns(*fBackend, TItemCampaignsMode::Item, spot, 0, {});
    Ref<IPersistentArray> expected = Json(list({spring, north}).toUtf8().constData())->AsArray();
    for (int i = 0; i < expected->GetCount(); ++i)
        expected->GetItem(i)->AsObject()->DeleteValue(u"Item"_s);
    EXPECT_EQ(own->AsJSon(false, false), expected->AsJSon(false, false));
    EXPECT_EQ(LoadItemCampaigns(*fBackend, TItemCampaignsMode::Item, reminder, 0, {})->AsJSon(false, false), u"[]"_s);
}

// An item's campaigns replaced in turn by each upload (by a manager unless said otherwise), with
// the failure it meets and the item's campaigns read back after it: a failing replacement keeps
// what was there, campaigns come back in the order of the upload, and other items keep theirs.
TEST_P(DBPlaylistLogTest, ItemCampaignsReplacedAndReadBack)
{
    fMusic->AddUser(u"dj"_s, dbulDJ);
    const int spot = Item(u"Spot"_s, u"Shop"_s, u"Advertising"_s, 30);
    const int reminder = Item(u"Reminder"_s, u"Shop"_s, u"Advertising"_s, 5);
    const int other = Item(u"Other"_s, u"Shop"_s, u"Advertising"_s, 20);
    const auto ids = [&](const char* iJSON) {
        return QString::fromUtf8(iJSON).replace(u"@reminder"_s, QString::number(reminder));
    };
    AskWith(fBackend.get(), u"PUT"_s, u"/items/%1/campaigns"_s.arg(other), {}, R"([{"Description": "Kept", "Stations": ["1"]}])");

    // Stations as text or numbers; weekly entries and one on a date (its day number as weekday).
    const QString two = ids(R"([
        {"Description": "Spring", "Position": "First", "Priority": 2, "Reminder": "@reminder", "NotBefore": "2024-05-01T00:00:00",
         "NotAfter": "2024-06-01T06:30:00", "Enabled": false, "Stations": ["2", 1], "Regions": [3, 1],
         "Entries": [{"Weekday": 3, "Hour": 7, "Block": 2}, {"Weekday": 45413, "Hour": 8, "Block": 1}]},
        {"Description": "Plain", "NotAfter": ""}])");
    const QString twoStored = ids(R"([
        {"Description": "Spring", "Position": "First", "Priority": 2, "Reminder": "@reminder", "NotBefore": "2024-05-01T00:00:00",
         "NotAfter": "2024-06-01T06:30:00", "Enabled": false, "Stations": ["1", "2"], "Regions": [1, 3],
         "Entries": [{"Weekday": 3, "Hour": 7, "Block": 2}, {"Weekday": 45413, "Hour": 8, "Block": 1}]},
        {"Description": "Plain", "Position": "", "Priority": 0, "Enabled": true, "Stations": [], "Regions": [], "Entries": []}])");
    struct TStep {
        const char* User;
        QString Item;
        QString Upload;  // empty: none
        QString Failure;
        QString Stored;
    };
    const QString item = QString::number(spot);
    const TStep steps[] = {
        {"dj", item, two, u"EDBBackendException 403 You must be Manager to perform this operation"_s, u"[]"_s},
        {"admin", item, two, {}, twoStored},
        {"admin", item, ids(R"([{"Description": "A"}, {"Description": "B", "Reminder": "x"}])"),
         u"EConvertError 'x' is not a valid integer value"_s, twoStored},
        {"admin", item, ids(R"([{"Description": "A", "Regions": [4294967296]}])"),
         u"EInvalidRequest Range check error: Regions 4294967296"_s, twoStored},
        {"admin", item, ids(R"([{"Description": "A", "Entries": [{"Weekday": 1, "Hour": 2, "Block": 8589934592}]}])"),
         u"EInvalidRequest Range check error: Block 8589934592"_s, twoStored},
        {"admin", item, u"[]"_s, {}, u"[]"_s},
        {"admin", item, two, {}, twoStored},
        // No array: no campaigns.
        {"admin", item, {}, {}, u"[]"_s},
        {"admin", item, two, {}, twoStored},
        {"admin", item, u"{}"_s, {}, u"[]"_s},
        {"admin", u"x1"_s, u"[]"_s, u"EConvertError 'x1' is not a valid integer value"_s, u"[]"_s},
    };
    for (const TStep& step : steps) {
        Ref<TLibrarySQLDBBackend> backend = UserBackend(QString::fromLatin1(step.User));
        const QByteArray upload = step.Upload.toUtf8();
        EXPECT_EQ(Failure([&] {
                      AskWith(backend.get(), u"PUT"_s, u"/items/%1/campaigns"_s.arg(step.Item), {},
                              step.Upload.isEmpty() ? nullptr : upload.constData());
                  }),
                  step.Failure.isEmpty() ? u"no failure"_s : step.Failure)
            << step.User << " " << step.Upload.toStdString();
        const QByteArray stored = step.Stored.toUtf8();
        EXPECT_EQ(Get(u"/items/%1/campaigns"_s.arg(spot)), Compact(stored.constData())) << step.Upload.toStdString();
    }
    EXPECT_EQ(Get(u"/items/%1/campaigns"_s.arg(other)),
              Compact(R"([{"Description": "Kept", "Position": "", "Priority": 0, "Enabled": true, "Stations": ["1"], "Regions": [], "Entries": []}])"));
    EXPECT_EQ(Failure([&] { Get(u"/items/x/campaigns"_s); }), u"EConvertError 'x' is not a valid integer value"_s);
}

// A request that carries a receiver gets the log's rows one at a time, in the list's order, and
// a null reply. Rows once handed over cannot be taken back: a conflict met after them (here
// raised by the receiver itself) reaches the caller instead of running the request again, which
// would hand the same rows over twice.
TEST_P(DBPlaylistLogTest, RowsHandedToAReceiverArriveOnce)
{
    const int song = Item(u"Waterloo"_s, u"Abba"_s, u"Music"_s, 170);
    Played(1, u"2024-05-01T10:00:00"_s, song, u"a"_s, 168, 3);
    Played(1, u"2024-05-01T11:00:00"_s, song, u"b"_s, 169);
    Played(1, u"2024-05-01T12:00:00"_s, song, u"c"_s, 0);
    Played(2, u"2024-05-01T12:00:00"_s, song, u"other station"_s, 10);

    TDBRequest request;
    request.Method = u"GET"_s;
    request.Document = u"/playlistlog"_s;
    request.Station = u"1"_s;
    QStringList received;
    request.PlaylistLogRows = [&](const TDBPlaylistLogRow& iRow) {
        received << u"%1 %2 %3 %4 %5"_s.arg(DBDateTimeText(iRow.Time), iRow.PlaybackID, iRow.Title, QString::number(iRow.Duration),
                                           QString::number(iRow.ListenersStart));
    };
    EXPECT_EQ(fBackend->ProcessRequest(request)->GetType(), ptNull);
    EXPECT_EQ(received, (QStringList{u"2024-05-01T10:00:00 a Waterloo 168 3"_s, u"2024-05-01T11:00:00 b Waterloo 169 0"_s,
                                     u"2024-05-01T12:00:00 c Waterloo 0 0"_s}));

    int calls = 0;
    request.PlaylistLogRows = [&](const TDBPlaylistLogRow&) {
        if (++calls == 2)
            throw ESQLConflict(u"a conflict after a row was handed over"_s);
    };
    const std::uint64_t retries = fBackend->GetRetryCount();
    EXPECT_THROW(fBackend->ProcessRequest(request), ESQLConflict);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(fBackend->GetRetryCount(), retries);
    // The connection goes on.
    EXPECT_EQ(Members(Get(u"/playlistlog"_s), {u"PlaybackID"_s}), Compact(R"([{"PlaybackID": "a"}, {"PlaybackID": "b"}, {"PlaybackID": "c"}])"));
}

INSTANTIATE_TEST_SUITE_P(Systems, DBPlaylistLogTest, kLiveDBSystems, DBTestParamName);

}  // namespace
