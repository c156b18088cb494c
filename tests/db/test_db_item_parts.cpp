// An item's folders and its restrictions per station, read and replaced on their own, on SQLite,
// PostgreSQL and MariaDB: replacements by users of each level, a smart folder in the list
// refused before anything is written, restrictions kept per station, removed by an absent or
// empty upload.
#include "db_library_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace dbtest;

namespace {

class DBItemPartsTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        fBackend = LibraryBackend(*fMusic, fInstance.get());
        fDB = fMusic->Open();
        // Station 1 ("Default") comes with the schema.
        AskWith(fBackend.get(), u"POST"_s, u"/stations"_s, {}, R"({"Name": "North"})");
    }

    Ref<TLibrarySQLDBBackend> UserBackend(const QString& iUser)
    {
        if (iUser == u"admin"_s)
            return fBackend;
        return LibraryBackend(*fMusic, fInstance.get(), ftsmFast, TDBAuthData::NewCredentials(iUser, u"pw"_s));
    }
    int Item(const QString& iTitle)
    {
        auto insert = fDB->PrepareInsertStatement(u"idx"_s, u"INSERT INTO items (xmltype, title, updated) VALUES ('Dummy', :t, :u)"_s);
        insert->SetStringByName(u"t"_s, iTitle);
        insert->SetTimestampByName(u"u"_s, kLongAgo);
        return insert->ExecuteInsert();
    }
    int Folder(const QString& iName)
    {
        const QString reply = AskWith(fBackend.get(), u"POST"_s, u"/folders"_s, {},
                                      uR"({"Name": "%1", "Parent": "0"})"_s.arg(iName).toUtf8().constData());
        return Json(reply.toUtf8().constData())->AsObject()->FindString(u"ID"_s, {}).toInt();
    }
    QDateTime Updated(int iItem)
    {
        Ref<ISQLPreparedStatement> s = fDB->PrepareStatement(u"SELECT updated FROM items WHERE idx=:i"_s);
        s->SetIntByName(u"i"_s, iItem);
        Ref<ISQLResultSet> r = s->ExecuteQueryPrepared();
        return r->First() ? r->GetTimestamp(1) : QDateTime();
    }
    // The folders the route lists, sorted (the route keeps no order).
    QStringList Folders(int iItem)
    {
        Ref<IPersistentArray> list
            = Json(AskWith(fBackend.get(), u"GET"_s, u"/items/%1/folders"_s.arg(iItem), {}).toUtf8().constData())->AsArray();
        QStringList folders;
        for (int i = 0; i < list->GetCount(); ++i)
            folders << list->GetItem(i)->AsString()->GetValue();
        std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
        return folders;
    }
    // The stored row of the item at the station: hours, limits ("NULL" for a NULL column), or
    // "none".
    QString StoredRestriction(int iItem, int iStation)
    {
        Ref<ISQLPreparedStatement> s
            = fDB->PrepareStatement(u"SELECT hours, not_before, not_after FROM item_restrictions WHERE item=:i AND station=:s"_s);
        s->SetIntByName(u"i"_s, iItem);
        s->SetIntByName(u"s"_s, iStation);
        Ref<ISQLResultSet> r = s->ExecuteQueryPrepared();
        if (!r->First())
            return u"none"_s;
        const auto column = [&](int iColumn, const QString& iText) { return r->IsNull(iColumn) ? u"NULL"_s : iText; };
        return QStringList{column(1, r->GetString(1).trimmed().left(3)), column(2, DBDateTimeText(r->GetTimestamp(2))),
                           column(3, DBDateTimeText(r->GetTimestamp(3)))}
            .join(u'|');
    }

    const QDateTime kLongAgo{QDate(2001, 2, 3), QTime(4, 5, 6)};
    Ref<TLibraryInstance> fInstance = MakeRef<TLibraryInstance>();
    std::unique_ptr<TMusicDatabase> fMusic;
    Ref<TLibrarySQLDBBackend> fBackend;
    Ref<ISQLConnection> fDB;
};

// Each replacement of the item's folders in turn, by its user, with the failure it meets, the
// folders listed after it and whether the item's change time moved. A list naming a smart folder
// changes nothing, not even the folders named before it; an empty list leaves the item in none.
TEST_P(DBItemPartsTest, FoldersReplaced)
{
    fMusic->AddUser(u"dj"_s, dbulDJ);
    fMusic->AddUser(u"vtdj"_s, dbulVTDJ);
    fMusic->AddUser(u"nomove"_s, dbulAdmin, {}, TDBLibraryPermissions::All().Exclude(lpMoveItems));
    const int item = Item(u"Song"_s);
    const int other = Item(u"Other"_s);
    const QString one = QString::number(Folder(u"One"_s)), two = QString::number(Folder(u"Two"_s)),
                  three = QString::number(Folder(u"Three"_s)), smart = QString::number(Folder(u"Smart"_s));
    AskWith(fBackend.get(), u"PUT"_s, u"/folders/%1/config"_s.arg(smart), {},
            R"({"SmartFolderConfig": "{\"SearchQuery\": {\"Term\": \"Song\"}}"})");
    AskWith(fBackend.get(), u"PUT"_s, u"/items/%1/folders"_s.arg(other), {}, uR"(["%1"])"_s.arg(three).toUtf8().constData());
    const auto list = [](const QStringList& iFolders) {
        return iFolders.isEmpty() ? u"[]"_s : u"[\""_s + iFolders.join(u"\", \""_s) + u"\"]"_s;
    };

    struct TStep {
        const char* User;
        QString Upload;  // empty: none
        QString Failure;
        QStringList Listed;
        bool Touched;
    };
    const TStep steps[] = {
        {"dj", list({one}), u"EDBBackendException 403 You must be VT DJ to perform this operation"_s, {}, false},
        {"nomove", list({one}), u"EDBBackendException 403 Permission denied for this operation (Move items)"_s, {}, false},
        {"vtdj", list({two, one}), {}, {one, two}, true},
        {"admin", list({three, smart}), u"EDBBackendException 400 Cannot manually manage items in Smart Folders"_s, {one, two}, false},
        {"admin", list({smart}), u"EDBBackendException 400 Cannot manually manage items in Smart Folders"_s, {one, two}, false},
        {"admin", list({three, u"x"_s}), u"EConvertError 'x' is not a valid integer value"_s, {one, two}, false},
        {"admin", {}, u"EInvalidRequest Missing upload document"_s, {one, two}, false},
        {"admin", u"{}"_s, u"EInvalidRequest Invalid upload document type"_s, {one, two}, false},
        {"admin", list({three}), {}, {three}, true},
        {"admin", u"[]"_s, {}, {}, true},
    };
    for (const TStep& step : steps) {
        Ref<ISQLPreparedStatement> reset = fDB->PrepareStatement(u"UPDATE items SET updated=:u WHERE idx=:i"_s);
        reset->SetTimestampByName(u"u"_s, kLongAgo);
        reset->SetIntByName(u"i"_s, item);
        reset->ExecuteUpdatePrepared();
        Ref<TLibrarySQLDBBackend> backend = UserBackend(QString::fromLatin1(step.User));
        const QByteArray upload = step.Upload.toUtf8();
        EXPECT_EQ(Failure([&] {
                      AskWith(backend.get(), u"PUT"_s, u"/items/%1/folders"_s.arg(item), {},
                              step.Upload.isEmpty() ? nullptr : upload.constData());
                  }),
                  step.Failure.isEmpty() ? u"no failure"_s : step.Failure)
            << step.User << " " << upload.constData();
        EXPECT_EQ(Folders(item), step.Listed) << upload.constData();
        EXPECT_EQ(Updated(item) != kLongAgo, step.Touched) << upload.constData();
    }
    EXPECT_EQ(Folders(other), QStringList{three});
    EXPECT_EQ(Folders(999999), QStringList{});
    EXPECT_EQ(Failure([&] { AskWith(fBackend.get(), u"GET"_s, u"/items/x/folders"_s, {}); }),
              u"EConvertError 'x' is not a valid integer value"_s);
}

// Each replacement of a restriction in turn, by its user from its calling station, with the
// failure it meets, then the restriction each station reads and the row stored for it. A
// station without a restriction of its own reads the empty object whatever other stations keep.
TEST_P(DBItemPartsTest, RestrictionsPerStation)
{
    fMusic->AddUser(u"northmanager"_s, dbulManager, {u"2"_s});
    fMusic->AddUser(u"noedit"_s, dbulAdmin, {}, TDBLibraryPermissions::All().Exclude(lpEditItems));
    const int item = Item(u"Song"_s);
    const QString mornings = QString(u"1111110000"_s).leftJustified(168, u'0');
    const QString nights = QString(u"0000000111"_s).leftJustified(168, u'1');

    struct TStep {
        const char* User;
        const char* Station;
        QString Upload;  // empty: none
        QString Failure;
        QString Read1, Read2;  // compact JSON each station reads
        QString Stored1, Stored2;
    };
    const QString hoursOnly = uR"({"Hours": "%1"})"_s.arg(mornings);
    const QString full = uR"({"Hours": "%1", "NotBefore": "2024-05-01T06:00:00", "NotAfter": "2024-06-01"})"_s.arg(nights);
    const QString fullRead = uR"({"Hours":"%1","NotBefore":"2024-05-01T06:00:00","NotAfter":"2024-06-01T00:00:00"})"_s.arg(nights);
    const QString hoursRead = uR"({"Hours":"%1"})"_s.arg(mornings);
    const TStep steps[] = {
        {"admin", "1", hoursOnly, {}, hoursRead, u"{}"_s, u"111|NULL|NULL"_s, u"none"_s},
        {"northmanager", "1", full, u"EDBBackendException 403 You have no write permission for this station."_s, hoursRead, u"{}"_s,
         u"111|NULL|NULL"_s, u"none"_s},
        {"noedit", "2", full, u"EDBBackendException 403 Permission denied for this operation (Edit items)"_s, hoursRead, u"{}"_s, u"111|NULL|NULL"_s,
         u"none"_s},
        {"northmanager", "2", full, {}, hoursRead, fullRead, u"111|NULL|NULL"_s, u"000|2024-05-01T06:00:00|2024-06-01T00:00:00"_s},
        // Only a limit: no hours. An unreadable limit is stored as the zero day and read as empty.
        {"admin", "1", uR"({"NotAfter": "2024-07-01T00:00:00"})"_s, {}, uR"({"NotAfter":"2024-07-01T00:00:00"})"_s, fullRead,
         u"NULL|NULL|2024-07-01T00:00:00"_s, u"000|2024-05-01T06:00:00|2024-06-01T00:00:00"_s},
        {"admin", "1", uR"({"NotBefore": "soon"})"_s, {}, uR"({"NotBefore":""})"_s, fullRead, u"NULL|1899-12-30T00:00:00|NULL"_s,
         u"000|2024-05-01T06:00:00|2024-06-01T00:00:00"_s},
        // No upload, one with three empty members, one that is no object: the station's
        // restriction goes, the other station's stays.
        {"admin", "1", {}, {}, u"{}"_s, fullRead, u"none"_s, u"000|2024-05-01T06:00:00|2024-06-01T00:00:00"_s},
        {"admin", "1", hoursOnly, {}, hoursRead, fullRead, u"111|NULL|NULL"_s, u"000|2024-05-01T06:00:00|2024-06-01T00:00:00"_s},
        {"admin", "2", uR"({"Hours": "", "NotBefore": "", "NotAfter": ""})"_s, {}, hoursRead, u"{}"_s, u"111|NULL|NULL"_s, u"none"_s},
        {"admin", "1", u"[]"_s, {}, u"{}"_s, u"{}"_s, u"none"_s, u"none"_s},
    };
    for (const TStep& step : steps) {
        Ref<TLibrarySQLDBBackend> backend = UserBackend(QString::fromLatin1(step.User));
        const QByteArray upload = step.Upload.toUtf8();
        EXPECT_EQ(Failure([&] {
                      AskWith(backend.get(), u"PUT"_s, u"/items/%1/restrictions"_s.arg(item), {},
                              step.Upload.isEmpty() ? nullptr : upload.constData(), QString::fromLatin1(step.Station));
                  }),
                  step.Failure.isEmpty() ? u"no failure"_s : step.Failure)
            << step.User << " " << upload.constData();
        for (int station : {1, 2}) {
            const QString read = AskWith(fBackend.get(), u"GET"_s, u"/items/%1/restrictions"_s.arg(item), {}, nullptr,
                                         QString::number(station));
            EXPECT_EQ(read, station == 1 ? step.Read1 : step.Read2) << station << " " << upload.constData();
            EXPECT_EQ(StoredRestriction(item, station), station == 1 ? step.Stored1 : step.Stored2)
                << station << " " << upload.constData();
        }
    }
    EXPECT_EQ(Failure([&] { AskWith(fBackend.get(), u"PUT"_s, u"/items/x/restrictions"_s, {}); }),
              u"EConvertError 'x' is not a valid integer value"_s);
}

INSTANTIATE_TEST_SUITE_P(Systems, DBItemPartsTest, kLiveDBSystems, DBTestParamName);

}  // namespace
