// The request interface's values: failures and their content, login data, user levels and
// permission sets with their text forms, connection options, seasons.
#include "db/permissions/db_permissions.h"
#include "db/types/db_types.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/xml/strings.h"
#include "../test_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// With an empty second argument, Content() falls back to the text given third. The 404 type needs
// only its content: its code and the message "Not found" come from the type itself.
TEST(DBTypes, FailuresCarryCodeContentAndMessage)
{
    const EDBBackendException noContent(403, QString(), u"You have no write permission for this station."_s);
    EXPECT_EQ(noContent.Code(), 403);
    EXPECT_EQ(noContent.Content(), u"You have no write permission for this station."_s);
    const EDBBackendException404 missing(u"no such item"_s);
    EXPECT_EQ(missing.Code(), 404);
    EXPECT_EQ(missing.Content(), u"no such item"_s);
    EXPECT_EQ(missing.Message(), u"Not found"_s);
    const TDBAuthData token = TDBAuthData::NewToken(u"abc"_s);
    EXPECT_EQ(token.Method, amToken);
    // Each factory fills only the fields of its own method, so a token never travels with a user
    // name or password, nor credentials with a token.
    EXPECT_TRUE(token.User.isEmpty() && token.Password.isEmpty());
    const TDBAuthData credentials = TDBAuthData::NewCredentials(u"ann"_s, u"pw"_s);
    EXPECT_EQ(credentials.Method, amCredentials);
    EXPECT_TRUE(credentials.Token.isEmpty());
}

TEST(DBTypes, ServerTypesNameTheirScripts)
{
    // The old and new variants of a server share one name, so a name cannot be turned back into a
    // single type: "pg" stands for both stPG and stOldPG.
    const std::pair<TDBSQLServerType, const char*> cases[] = {
        {stPG, "pg"}, {stOldPG, "pg"}, {stMSSQL, "mssql"}, {stMySQL, "mysql"}, {stOldMySQL, "mysql"}, {stSQLite, "sqlite"}};
    for (const auto& [type, name] : cases)
        EXPECT_EQ(DBSQLServerSystemName(type), QLatin1String(name));
}

TEST(DBTypes, OptionsDefaultToTheDocumentedSet)
{
    const TDBOptions defaults = DefaultDBOptions();
    // Every enum value is probed in numeric order, so the expected list must follow that order,
    // and an option that becomes on by default fails here until it is listed.
    QList<TDBOption> on;
    for (int i = 0; i < EnumValueCount<TDBOption>; ++i)
        if (defaults.Contains(TDBOption(i)))
            on << TDBOption(i);
    EXPECT_EQ(on, QList<TDBOption>({dboDatabaseButtonInPlayoutWindow, dboTemplatesMenu, dboStationsAlphaSort,
                                    dboDisableLoggingOffAir, dboImportVoiceTracks, dboPersistentSQLConnection}));
    Ref<IStrings> values = MakeRef<TStringsAdapter>();
    // One value switches off an option that is on by default and the other switches on one that is
    // off, so both directions of overriding are covered.
    values->AddValue(u"TemplatesMenu"_s, u"off"_s);
    values->AddValue(u"CompatibilityMode"_s, u"on"_s);
    const TDBOptions read = DBOptionsFromValues(values.get());
    EXPECT_FALSE(read.Contains(dboTemplatesMenu));
    EXPECT_TRUE(read.Contains(dboCompatibilityMode));
    EXPECT_TRUE(read.Contains(dboStationsAlphaSort)) << "unnamed options keep their default";
}

// --- permissions ---

Ref<TDBPermissions> Permissions(TDBUserLevel iLevel, const QStringList& iStations = {}, const QStringList& iSubPlaylists = {})
{
    // Whatever is not set here keeps the state of a new object, and an empty list means no
    // restriction, not "no stations".
    auto result = MakeRef<TDBPermissions>();
    result->SetUserLevel(iLevel);
    result->SetStations(iStations);
    result->SetSubPlaylists(iSubPlaylists);
    return result;
}

// The 403 message of a level check, or "" when it passes.
QString LevelRefusal(IDBPermissions* iPermissions, const QString& iStation, TDBUserLevel iLevel, const QString& iSub = {})
{
    // Only the backend's own exception is turned into text. Any other type escapes and fails the
    // test, so it cannot pass for a refusal.
    try {
        iPermissions->RequireUserLevel(iStation, iLevel, iSub);
        return {};
    } catch (const EDBBackendException& e) {
        // Checked here so that each refusal in the table below is also tested for its code and for
        // content equal to its message.
        EXPECT_EQ(e.Code(), 403);
        EXPECT_EQ(e.Content(), e.Message());
        return e.Message();
    }
}

TEST(DBPermissions, LevelStationAndSubPlaylistChecks)
{
    // The station list limits writing only: a user of stations 1 and 3 may read station 2 but not
    // write to it. The two lists treat a blank differently: an empty station is refused when a
    // list exists, even for an Admin, while an empty sub-playlist skips that check.
    struct {
        const char* Name;
        Ref<TDBPermissions> User;
        const char* Station;
        TDBUserLevel Level;
        const char* SubPlaylist;
        const char* Refusal;
    } cases[] = {
        {"a new object grants everything", MakeRef<TDBPermissions>(), "7", dbulAdmin, "3", ""},
        {"DJ asked for Manager", Permissions(dbulDJ), "", dbulManager, "", "You must be Manager to perform this operation"},
        {"read-only asked for Studio", Permissions(dbulReadOnly), "1", dbulStudio, "", "You must be Studio to perform this operation"},
        {"other station, writing", Permissions(dbulStudio, {u"1"_s, u"3"_s}), "2", dbulStudio, "",
         "You have no write permission for this station."},
        {"other station, reading", Permissions(dbulStudio, {u"1"_s, u"3"_s}), "2", dbulReadOnly, "", ""},
        {"own station", Permissions(dbulStudio, {u"1"_s, u"3"_s}), "3", dbulStudio, "", ""},
        {"no station given but a list", Permissions(dbulAdmin, {u"1"_s}), "", dbulStudio, "",
         "You have no write permission for this station."},
        {"other sub-playlist", Permissions(dbulDJ, {}, {u"1"_s}), "1", dbulDJ, "2",
         "You have no write permission for this sub-playlist."},
        {"own sub-playlist", Permissions(dbulDJ, {}, {u"1"_s}), "1", dbulDJ, "1", ""},
        {"no sub-playlist asked", Permissions(dbulDJ, {}, {u"1"_s}), "1", dbulDJ, "", ""},
    };
    // A passing check returns a null string, which compares equal to the empty Refusal.
    for (auto& c : cases)
        EXPECT_EQ(LevelRefusal(c.User.get(), QLatin1String(c.Station), c.Level, QLatin1String(c.SubPlaylist)),
                  QLatin1String(c.Refusal))
            << c.Name;
}

TEST(DBPermissions, SinglePermissions)
{
    auto user = MakeRef<TDBPermissions>();
    // Setting replaces the whole set, so only the named permission is left and gpDeleteFiles is
    // refused below.
    user->SetGeneralPermissions({gpDownloadFiles});
    user->SetLibraryPermissions({lpAddItems});
    EXPECT_NO_THROW(user->RequireGeneralPermission(gpDownloadFiles));
    try {
        user->RequireGeneralPermission(gpDeleteFiles);
        // Reached only when nothing was thrown; it ends the test at once, so the library checks
        // after it do not run.
        FAIL();
    } catch (const EDBBackendException& e) {
        EXPECT_EQ(e.Code(), 403);
        EXPECT_EQ(e.Message(), u"Permission denied for this operation (Delete audio files)"_s);
    }
    EXPECT_THROW(user->RequireLibraryPermission(lpMoveFolders), EDBBackendException);
    EXPECT_NO_THROW(user->RequireLibraryPermission(lpAddItems));
}

TEST(DBPermissions, UnionAndIntersection)
{
    auto twoStations = Permissions(dbulDJ, {u"1"_s, u"2"_s});
    auto third = Permissions(dbulStudio, {u"3"_s});
    auto unrestricted = Permissions(dbulReadOnly);
    // The result is held by a Ref because the pointer cast from it below does not own the object.
    Ref<ISimpleAuthPermissions> keep = twoStations->Union(third.get());
    auto* u = dynamic_cast<IDBPermissions*>(keep.get());
    ASSERT_TRUE(u);
    EXPECT_EQ(u->GetStations(), QStringList({u"1"_s, u"2"_s, u"3"_s}));
    EXPECT_EQ(u->GetUserLevel(), dbulDJ);
    // An empty list stands for all stations, so the union with one must be empty again. Merely
    // joining the lists would give 1 and 2 and take access away.
    Ref<ISimpleAuthPermissions> open = twoStations->Union(unrestricted.get());
    EXPECT_TRUE(dynamic_cast<IDBPermissions*>(open.get())->GetStations().isEmpty());

    auto both = Permissions(dbulAdmin);
    auto download = Permissions(dbulDJ, {u"4"_s});
    download->SetGeneralPermissions({gpDownloadFiles});
    // Here a plain set intersection would be wrong: nothing in common with {4} gives an empty
    // list, which would open every station. The restricted list has to win.
    Ref<ISimpleAuthPermissions> i = both->Intersect(download.get());
    auto* intersection = dynamic_cast<IDBPermissions*>(i.get());
    EXPECT_EQ(intersection->GetGeneralPermissions(), TDBGeneralPermissions({gpDownloadFiles}));
    EXPECT_EQ(intersection->GetStations(), QStringList({u"4"_s})) << "a restricted list meets an empty one";
    EXPECT_EQ(intersection->GetUserLevel(), dbulDJ);
}

TEST(DBPermissions, TextFormsRoundTrip)
{
    auto user = Permissions(dbulVTDJ, {u"1"_s, u"12"_s}, {u"2"_s});
    // An empty set is written as "-" and must read back as empty, although a new object starts
    // with permissions granted.
    user->SetGeneralPermissions({});
    user->SetLibraryPermissions({lpAddItems, lpMoveFolders});
    const QString text = user->AsString();
    // The text is parsed and looked up by name, so the order of its members is not fixed by this
    // test.
    Ref<IPersistentObject> document = JSONToPersistentStorage(text)->AsObject();
    EXPECT_EQ(document->FindString(u"UserLevel"_s, {}), u"VTDJ"_s);
    EXPECT_EQ(document->FindString(u"GeneralPermissions"_s, {}), u"-"_s);
    EXPECT_EQ(document->FindString(u"LibraryPermissions"_s, {}), u"AddItems,MoveFolders"_s);
    EXPECT_FALSE(document->HasName(u"Type"_s));
    auto back = MakeRef<TDBPermissions>();
    back->FromString(text);
    EXPECT_EQ(back->GetUserLevel(), dbulVTDJ);
    EXPECT_EQ(back->GetStations(), QStringList({u"1"_s, u"12"_s}));
    EXPECT_EQ(back->GetSubPlaylists(), QStringList({u"2"_s}));
    EXPECT_TRUE(back->GetGeneralPermissions().IsEmpty());
    EXPECT_EQ(back->GetLibraryPermissions(), TDBLibraryPermissions({lpAddItems, lpMoveFolders}));

    // The object is reused on purpose: the level must go from VTDJ to Admin, not stay as it was.
    // Commas and spaces both separate, and a run of them counts once, so "5 , 6 7" gives three
    // stations.
    back->FromString(u"{\"Stations\": \"5 , 6 7\"}"_s);
    EXPECT_EQ(back->GetUserLevel(), dbulAdmin) << "a missing level reads as Admin";
    EXPECT_EQ(back->GetStations(), QStringList({u"5"_s, u"6"_s, u"7"_s}));
    back->FromString(QString());
    EXPECT_EQ(back->GetStations(), QStringList({u"5"_s, u"6"_s, u"7"_s})) << "an empty text keeps the lists";
    EXPECT_EQ(back->GetSummary(), u"Administrator"_s);
}

// --- seasons ---

TDBSeasonPeriod Period(QDate iFirst, QDate iLast, bool iYearly)
{
    TDBSeasonPeriod p;
    p.FirstDay = iFirst;
    p.LastDay = iLast;
    p.Yearly = iYearly;
    return p;
}

TEST(DBSeasons, PeriodsContainDates)
{
    // Periods compare date and time, and the last day counts only up to its midnight: 2024-06-03
    // 00:00 is inside the one-off period, 12:00 on that day is not.
    const auto midnight = [](int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0)); };
    // The years of a yearly period do not limit it, but it may run over New Year: December 20 to
    // January 6 holds 2031-12-31 and 2017-01-02, not 2017-01-07.
    const TDBSeasonPeriod winter = Period(QDate(2000, 12, 20), QDate(2001, 1, 6), true);
    const TDBSeasonPeriod spring = Period(QDate(2000, 3, 1), QDate(2000, 5, 31), true);
    const TDBSeasonPeriod once = Period(QDate(2024, 6, 1), QDate(2024, 6, 3), false);
    struct {
        const TDBSeasonPeriod& Period;
        QDateTime Date;
        bool Contained;
    } cases[] = {
        {winter, midnight(2031, 12, 31), true}, {winter, midnight(2017, 1, 2), true}, {winter, midnight(2017, 1, 7), false},
        {spring, midnight(1999, 4, 15), true},  {spring, midnight(1999, 6, 1), false}, {once, midnight(2024, 6, 3), true},
        {once, QDateTime(QDate(2024, 6, 3), QTime(12, 0)), false},                   {once, midnight(2025, 6, 2), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Period.ContainsDate(c.Date), c.Contained) << c.Date.toString(Qt::ISODate).toStdString();
}

TEST(DBSeasons, DocumentForm)
{
    TDBSeasonConfig season;
    season.Name = u"Christmas"_s;
    season.Periods << Period(QDate(2000, 12, 20), QDate(2001, 1, 6), true);
    Ref<IPersistentObject> document = season.GetConfig();
    // Compared as whole text, which fixes the names, their order, the ISO dates and the unquoted
    // boolean.
    EXPECT_EQ(document->AsJSon(false, false),
              u"{\"Name\":\"Christmas\",\"Periods\":[{\"FirstDay\":\"2000-12-20\",\"LastDay\":\"2001-01-06\",\"Yearly\":true}]}"_s);
    TDBSeasonConfig back;
    back.SetConfig(document.get());
    EXPECT_EQ(back.Name, season.Name);
    ASSERT_EQ(back.Periods.size(), 1);
    // Passes only if the yearly flag and both dates survived the reading, since 2040 lies far
    // outside the written years.
    EXPECT_TRUE(back.ContainsDate(QDateTime(QDate(2040, 1, 1), QTime(0, 0))));
    EXPECT_FALSE(TDBSeasonConfig().ContainsDate(QDateTime(QDate(2040, 1, 1), QTime(0, 0)))) << "no periods, no dates";
    // The zero date is written as an empty text, which does not read back.
    Ref<IPersistentObject> empty = TDBSeasonPeriod().GetConfig();
    // The default "x" would come back if the name were absent, so this shows that it is present
    // with an empty value.
    EXPECT_EQ(empty->FindString(u"FirstDay"_s, u"x"_s), QString());
    TDBSeasonPeriod unreadable;
    // An unreadable date is refused with an exception instead of leaving a period without limits.
    EXPECT_THROW(unreadable.SetConfig(empty.get()), EInvalidRequest);
}

}  // namespace
