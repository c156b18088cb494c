// The template routes on SQLite, PostgreSQL and MariaDB, for each kind of template (hour, music,
// transitions), over an instance made by the program's start-up, whose factory makes the
// templates: the list in name order, a template stored and read back whole, replaced, refused
// when its number is not stored, deleted with its assignments at every station; the assignments
// of a station's sub-playlist with their weekday and hour filters, replaced whole or not at all.
#include "../app/startup_instance.h"
#include "db_library_support.h"

#include "app/factory/factory.h"
#include "dbclient/templates/db_music_template.h"
#include "dbclient/templates/db_template.h"
#include "dbclient/templates/db_transition_rule.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace dbtest;
using startuptest::TStartupInstance;

namespace {

// A kind of template: its path word, its tables, the interface its class is made for, and an
// upload of its class's form with content beyond the name ("%1" the name, "%2" the description).
struct TRouteKind {
    const char* Word;
    const char* Table;
    const char* AssignmentTable;
    QUuid Interface;
    const char* Upload;
    const char* Content;  // a piece of the upload's content that a reply must hold
};

const TRouteKind kRouteKinds[] = {
    {"hour", "templates", "template_assignment", IID_IDBTemplate,
     R"({"Name": "%1", "Description": "%2", "Options": "AutoMix",
         "Items": [{"Class": "Random", "Duration": 180, "Opener": "7"},
                   {"Class": "Dummy", "Timing": "Hard", "FixTime": "00:30:00"}]})",
     R"("Opener":"7")"},
    {"music", "musictemplates", "musictemplate_assignment", IID_IDBMusicTemplate,
     R"({"Name": "%1", "Description": "%2",
         "BlockConfig": [{"Items": [{"Folder": "5", "Recursive": true}, {"Folder": "6"}]}]})",
     R"({"Folder":"6"})"},
    {"transitions", "transitiontemplates", "transitiontemplate_assignment", IID_IDBTransitionTemplate,
     R"({"Class": "TDBTransitionTemplate", "Name": "%1", "Description": "%2",
         "Rules": {"Items": [{"MusicItemCount": 2, "Folder": "9", "MatchArtist": true}]}})",
     R"("Folder":"9")"},
};

class DBTemplateRoutesTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        fRun = std::make_unique<TStartupInstance>();
        fBackend = LibraryBackend(*fMusic, fRun->instance());
        fDB = fMusic->Open();
        Ask(fBackend.get(), u"POST"_s, u"/stations"_s, R"({"Name": "Second"})");
    }
    void TearDown() override
    {
        fBackend.reset();
        fRun.reset();
    }

    QString Send(const QString& iMethod, const QString& iPath, const QString& iUpload = {},
                 const QString& iStation = u"1"_s, const QStringList& iParameters = {})
    {
        const QByteArray upload = iUpload.toUtf8();
        return AskWith(fBackend.get(), iMethod, iPath, iParameters, iUpload.isNull() ? nullptr : upload.constData(),
                       iStation);
    }
    static QString Path(const TRouteKind& iKind, const QString& iRest)
    {
        return u"/templates/%1/%2"_s.arg(QLatin1String(iKind.Word), iRest);
    }
    static QString Upload(const TRouteKind& iKind, const QString& iName, const QString& iDescription = u"about"_s)
    {
        return QString::fromUtf8(iKind.Upload).arg(iName, iDescription);
    }
    // A new template of the kind; its ID.
    QString Post(const TRouteKind& iKind, const QString& iName)
    {
        const QString reply = Send(u"POST"_s, Path(iKind, u"items"_s), Upload(iKind, iName));
        return Json(reply.toUtf8().constData())->AsObject()->FindString(u"ID"_s, {});
    }
    // The document the kind's own class writes for the upload, with the row ID a reply adds.
    QString Expected(const TRouteKind& iKind, const QString& iUpload, const QString& iID)
    {
        Ref<ISerializable> made
            = QueryRef<ISerializable>(FactoryOf(fRun->instance())->CreateObject(iKind.Interface, 0));
        made->Load(Json(iUpload.toUtf8().constData()).get());
        Ref<IPersistentStorage> document = made->Save(0);
        document->AsObject()->SetString(u"ID"_s, iID);
        return document->AsJSon(false, false);
    }
    int Scalar(const QString& iSQL)
    {
        Ref<ISQLResultSet> r = fDB->PrepareStatement(iSQL)->ExecuteQueryPrepared();
        return r->First() ? r->GetInt(1) : -1;
    }
    // The entries of an assignment reply, each as compact JSON, sorted (the routes promise no
    // order).
    static QStringList Entries(const QString& iJSON)
    {
        QStringList result;
        Ref<IPersistentArray> array = Json(iJSON.toUtf8().constData())->AsArray();
        for (int i = 0; i < array->GetCount(); ++i)
            result << array->GetItem(i)->AsJSon(false, false);
        result.sort();
        return result;
    }
    // An entry as an upload holds it and as a reply gives it (in the document tree's number form).
    static QString Entry(const char* iCondition, int iDay, int iHour, const QString& iTemplate)
    {
        const QString text = u"{\"Condition\": \"%1\", \"Day\": %2, \"Hour\": %3, \"Template\": \"%4\"}"_s
                                 .arg(QLatin1String(iCondition))
                                 .arg(iDay)
                                 .arg(iHour)
                                 .arg(iTemplate);
        return Json(text.toUtf8().constData())->AsJSon(false, false);
    }
    static QString Array(const QStringList& iEntries) { return u"["_s + iEntries.join(u","_s) + u"]"_s; }
    static QStringList Sorted(QStringList iList)
    {
        iList.sort();
        return iList;
    }

    std::unique_ptr<TMusicDatabase> fMusic;
    std::unique_ptr<TStartupInstance> fRun;
    Ref<TLibrarySQLDBBackend> fBackend;
    Ref<ISQLConnection> fDB;
};

// What a failing request gives an in-process caller; a not-found reply names its class.
QString Refusal(const std::function<void()>& iRequest)
{
    try {
        iRequest();
    } catch (const EDBBackendException404& e) {
        return u"EDBBackendException404 %1 %2 | %3"_s.arg(e.Code()).arg(e.Message(), e.Content());
    } catch (...) {
        return Failure([&] { throw; });
    }
    return u"no failure"_s;
}

// --- templates ---

TEST_P(DBTemplateRoutesTest, ListIsInNameOrder)
{
    // SQLite compares names without letter case; PostgreSQL in the database's collation, which
    // on the test server is C.UTF-8 (code points); MariaDB in the server's case-blind Unicode
    // collation.
    const QStringList names {u"beta"_s, u"Alpha"_s, u"gamma"_s, u"Delta"_s};
    const QStringList expected = GetParam() == TSQLSystem::PostgreSQL
        ? QStringList {u"Alpha"_s, u"Delta"_s, u"beta"_s, u"gamma"_s}
        : QStringList {u"Alpha"_s, u"beta"_s, u"Delta"_s, u"gamma"_s};
    for (const TRouteKind& kind : kRouteKinds) {
        SCOPED_TRACE(kind.Word);
        EXPECT_EQ(Send(u"GET"_s, Path(kind, u"items"_s)), u"[]"_s);
        QMap<QString, QString> ids;
        for (const QString& name : names)
            ids[name] = Post(kind, name);
        QStringList listed;
        for (const QString& name : expected)
            listed << u"{\"ID\":\"%1\",\"Name\":\"%2\",\"Description\":\"about\"}"_s.arg(ids[name], name);
        EXPECT_EQ(Send(u"GET"_s, Path(kind, u"items"_s)), u"["_s + listed.join(u","_s) + u"]"_s);
    }
}

// The stored XML text keeps everything the class writes: a template read back is the document
// its class makes of the upload, with the new row's ID; the name and description of the row win
// over what the text holds.
TEST_P(DBTemplateRoutesTest, PostedTemplatesReadBackWhole)
{
    for (const TRouteKind& kind : kRouteKinds) {
        SCOPED_TRACE(kind.Word);
        const QString upload = Upload(kind, u"Morning \\\"drive\\\""_s, u"Ünïcode & <markup>"_s);
        const QString posted = Send(u"POST"_s, Path(kind, u"items"_s), upload);
        const QString id = Json(posted.toUtf8().constData())->AsObject()->FindString(u"ID"_s, {});
        EXPECT_EQ(id, QString::number(Scalar(u"SELECT MAX(idx) FROM %1"_s.arg(QLatin1String(kind.Table)))));
        EXPECT_EQ(posted, Expected(kind, upload, id));
        EXPECT_TRUE(posted.contains(QLatin1String(kind.Content))) << posted.toStdString();
        EXPECT_EQ(Send(u"GET"_s, Path(kind, u"items/"_s + id)), posted);

        Ref<ISQLPreparedStatement> rename = fDB->PrepareStatement(
            u"UPDATE %1 SET name=:n, description=:d WHERE idx=:i"_s.arg(QLatin1String(kind.Table)));
        rename->SetStringByName(u"n"_s, u"Renamed"_s);
        rename->SetStringByName(u"d"_s, u"by the row"_s);
        rename->SetIntByName(u"i"_s, id.toInt());
        rename->ExecuteUpdatePrepared();
        EXPECT_EQ(Members(Send(u"GET"_s, Path(kind, u"items/"_s + id)), {u"ID"_s, u"Name"_s, u"Description"_s}),
                  u"{\"ID\":\"%1\",\"Name\":\"Renamed\",\"Description\":\"by the row\"}"_s.arg(id));
    }
}

// A replacement is read back as sent; a template number that is not stored (never, no longer,
// or beyond what a row can hold) is the not-found reply on every route that names one, and the
// replacement of such a number stores nothing.
TEST_P(DBTemplateRoutesTest, PutReplacesAndMissingNumbersAreNotFound)
{
    for (const TRouteKind& kind : kRouteKinds) {
        SCOPED_TRACE(kind.Word);
        const QString id = Post(kind, u"First"_s);
        const QString gone = Post(kind, u"Gone"_s);
        Send(u"DELETE"_s, Path(kind, u"items/"_s + gone));

        const QString replacement = Upload(kind, u"Second"_s, u"changed"_s);
        EXPECT_EQ(Send(u"PUT"_s, Path(kind, u"items/"_s + id), replacement), u"null"_s);
        EXPECT_EQ(Send(u"GET"_s, Path(kind, u"items/"_s + id)), Expected(kind, replacement, id));
        // What a client read is what it may send back.
        const QString read = Send(u"GET"_s, Path(kind, u"items/"_s + id));
        Send(u"PUT"_s, Path(kind, u"items/"_s + id), read);
        EXPECT_EQ(Send(u"GET"_s, Path(kind, u"items/"_s + id)), read);

        const QString rowsBefore = Send(u"GET"_s, Path(kind, u"items"_s));
        for (const QString& missing : {gone, u"999999"_s, u"99999999999"_s}) {
            const QString expected
                = u"EDBBackendException404 404 Invalid ID: %1 | The requested resource was not found."_s.arg(missing);
            EXPECT_EQ(Refusal([&] { Send(u"GET"_s, Path(kind, u"items/"_s + missing)); }), expected);
            EXPECT_EQ(Refusal([&] { Send(u"PUT"_s, Path(kind, u"items/"_s + missing), replacement); }), expected);
        }
        EXPECT_EQ(Send(u"GET"_s, Path(kind, u"items"_s)), rowsBefore);
        EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM %1"_s.arg(QLatin1String(kind.Table))), 1);
    }
}

TEST_P(DBTemplateRoutesTest, DeleteTakesTheAssignmentsOfEveryStation)
{
    for (const TRouteKind& kind : kRouteKinds) {
        SCOPED_TRACE(kind.Word);
        const QString doomed = Post(kind, u"Doomed"_s);
        const QString kept = Post(kind, u"Kept"_s);
        Send(u"PUT"_s, Path(kind, u"assignment/0"_s),
             Array({Entry("Default", 1, 6, doomed), Entry("Default", 1, 7, kept)}), u"1"_s);
        Send(u"PUT"_s, Path(kind, u"assignment/3"_s), Array({Entry("Season2", 5, 23, doomed)}), u"2"_s);
        Send(u"PUT"_s, Path(kind, u"assignment/3"_s), Array({Entry("Default", 2, 0, kept)}), u"1"_s);

        Send(u"DELETE"_s, Path(kind, u"items/"_s + doomed));
        const QString template_
            = u"SELECT COUNT(*) FROM %1 WHERE template=%2"_s.arg(QLatin1String(kind.AssignmentTable));
        EXPECT_EQ(Scalar(template_.arg(doomed)), 0);
        EXPECT_EQ(Scalar(template_.arg(kept)), 2);
        EXPECT_EQ(Entries(Send(u"GET"_s, Path(kind, u"assignment/0"_s))), QStringList {Entry("Default", 1, 7, kept)});
        EXPECT_EQ(Entries(Send(u"GET"_s, Path(kind, u"assignment/3"_s), {}, u"2"_s)), QStringList {});
        EXPECT_EQ(Entries(Send(u"GET"_s, Path(kind, u"assignment/3"_s))), QStringList {Entry("Default", 2, 0, kept)});
        EXPECT_EQ(Members(Send(u"GET"_s, Path(kind, u"items"_s)), {u"Name"_s}), u"[{\"Name\":\"Kept\"}]"_s);
        Send(u"DELETE"_s, Path(kind, u"items/"_s + kept));
    }
}

// --- assignments ---

// A station's sub-playlist has its own assignment; "day" and "hour" each keep the entries of
// their number, and a value that is no number is no filter.
TEST_P(DBTemplateRoutesTest, AssignmentFiltersByDayAndHour)
{
    for (const TRouteKind& kind : kRouteKinds) {
        SCOPED_TRACE(kind.Word);
        const QString a = Post(kind, u"A"_s);
        const QString b = Post(kind, u"B"_s);
        const QString a16 = Entry("Default", 1, 6, a), a36 = Entry("Default", 3, 6, a), b37 = Entry("Default", 3, 7, b),
                      s37 = Entry("Season1", 3, 7, a), w17 = Entry("Week2of3", 1, 7, b);
        EXPECT_EQ(Send(u"PUT"_s, Path(kind, u"assignment/2"_s), Array({a16, a36, b37, s37, w17})), u"null"_s);
        Send(u"PUT"_s, Path(kind, u"assignment/2"_s), Array({Entry("Default", 3, 6, b)}), u"2"_s);
        Send(u"PUT"_s, Path(kind, u"assignment/0"_s), Array({Entry("Default", 4, 4, b)}));

        const struct {
            QStringList Parameters;
            QStringList Expected;
        } cases[] = {
            {{}, {a16, a36, b37, s37, w17}},
            {{u"day=3"_s}, {a36, b37, s37}},
            {{u"hour=7"_s}, {b37, s37, w17}},
            {{u"day=3"_s, u"hour=6"_s}, {a36}},
            {{u"day=1"_s, u"hour=x"_s}, {a16, w17}},
            {{u"day=x"_s}, {a16, a36, b37, s37, w17}},
            {{u"day=2"_s}, {}},
            {{u"hour=0"_s}, {}},
        };
        for (const auto& c : cases)
            EXPECT_EQ(Entries(Send(u"GET"_s, Path(kind, u"assignment/2"_s), {}, u"1"_s, c.Parameters)),
                      Sorted(c.Expected))
                << c.Parameters.join(u'&').toStdString();
        EXPECT_EQ(Entries(Send(u"GET"_s, Path(kind, u"assignment/2"_s), {}, u"2"_s)),
                  QStringList {Entry("Default", 3, 6, b)});
        EXPECT_EQ(Entries(Send(u"GET"_s, Path(kind, u"assignment/0"_s))), QStringList {Entry("Default", 4, 4, b)});
        EXPECT_EQ(Entries(Send(u"GET"_s, Path(kind, u"assignment/9"_s))), QStringList {});

        // An empty list removes that station's entries of the sub-playlist and nothing else.
        Send(u"PUT"_s, Path(kind, u"assignment/2"_s), u"[]"_s);
        EXPECT_EQ(Entries(Send(u"GET"_s, Path(kind, u"assignment/2"_s))), QStringList {});
        EXPECT_EQ(Entries(Send(u"GET"_s, Path(kind, u"assignment/2"_s), {}, u"2"_s)),
                  QStringList {Entry("Default", 3, 6, b)});
    }
}

// The replacement runs in the request's transaction: an entry that cannot be stored takes the
// removal of the old entries and the entries before it back with it.
TEST_P(DBTemplateRoutesTest, AFailedAssignmentReplacementChangesNothing)
{
    for (const TRouteKind& kind : kRouteKinds) {
        SCOPED_TRACE(kind.Word);
        const QString a = Post(kind, u"A"_s);
        const QStringList before {Entry("Default", 1, 6, a), Entry("Season3", 7, 23, a)};
        Send(u"PUT"_s, Path(kind, u"assignment/1"_s), Array(before));
        const QString good = Entry("Default", 2, 5, a);
        const struct {
            const char* Bad;
            const char* Expected;
        } cases[] = {
            {R"({"Condition": "Default", "Day": 2, "Hour": 6, "Template": "x"})",
             "EConvertError 'x' is not a valid integer value"},
            {R"({"Condition": "Default", "Day": 2, "Hour": 6})", "EConvertError '' is not a valid integer value"},
            {R"({"Condition": "Default", "Day": 2, "Hour": 6, "Template": "1.5"})",
             "EConvertError '1.5' is not a valid integer value"},
            {R"({"Condition": "Default", "Day": 4294967298, "Hour": 6, "Template": "1"})",
             "EConvertError '4294967298' is not a valid integer value"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(Failure([&] {
                          Send(u"PUT"_s, Path(kind, u"assignment/1"_s), Array({good, QString::fromUtf8(c.Bad)}));
                      }),
                      QString::fromUtf8(c.Expected))
                << c.Bad;
            EXPECT_EQ(Entries(Send(u"GET"_s, Path(kind, u"assignment/1"_s))), Sorted(before)) << c.Bad;
        }
        // Missing weekday and hour are 0, a missing condition empty; numbers may come as text.
        Send(u"PUT"_s, Path(kind, u"assignment/1"_s),
             uR"([{"Template": "%1"}, {"Condition": "Default", "Day": "5", "Hour": 8, "Template": %1}])"_s.arg(a));
        EXPECT_EQ(Entries(Send(u"GET"_s, Path(kind, u"assignment/1"_s))),
                  Sorted({Entry("", 0, 0, a), Entry("Default", 5, 8, a)}));
    }
}

// Templates and assignments are written by managers; anyone may read them.
TEST_P(DBTemplateRoutesTest, WritesNeedAManager)
{
    fMusic->AddUser(u"folders"_s, dbulFolderManager);
    fMusic->AddUser(u"manager"_s, dbulManager);
    const auto as = [&](const char* iUser) {
        return LibraryBackend(*fMusic, fRun->instance(), ftsmFast,
                              TDBAuthData::NewCredentials(QLatin1String(iUser), u"pw"_s));
    };
    const Ref<TLibrarySQLDBBackend> folders = as("folders"), manager = as("manager");
    for (const TRouteKind& kind : kRouteKinds) {
        SCOPED_TRACE(kind.Word);
        const QString id = Post(kind, u"A"_s);
        const QString upload = Upload(kind, u"B"_s);
        const QString assignment = Array({Entry("Default", 1, 1, id)});
        const struct {
            const char* Method;
            QString Path;
            QString Upload;
            bool Write;
        } cases[] = {
            {"GET", Path(kind, u"items"_s), {}, false},
            {"GET", Path(kind, u"items/"_s + id), {}, false},
            {"GET", Path(kind, u"assignment/0"_s), {}, false},
            {"POST", Path(kind, u"items"_s), upload, true},
            {"PUT", Path(kind, u"items/"_s + id), upload, true},
            {"PUT", Path(kind, u"assignment/0"_s), assignment, true},
            {"DELETE", Path(kind, u"items/"_s + id), {}, true},
        };
        for (const auto& c : cases) {
            const QByteArray body = c.Upload.toUtf8();
            const auto ask = [&](TLibrarySQLDBBackend* iBackend) {
                return Failure([&] {
                    AskWith(iBackend, QLatin1String(c.Method), c.Path, {},
                            c.Upload.isNull() ? nullptr : body.constData());
                });
            };
            EXPECT_EQ(ask(folders.get()),
                      c.Write ? u"EDBBackendException 403 You must be Manager to perform this operation"_s
                              : u"no failure"_s)
                << c.Method << ' ' << c.Path.toStdString();
            EXPECT_EQ(ask(manager.get()), u"no failure"_s) << c.Method << ' ' << c.Path.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, DBTemplateRoutesTest, kLiveDBSystems, DBTestParamName);

}  // namespace
