// The library routes on SQLite, PostgreSQL and MariaDB: items read from their rows into item
// documents and lists, the search modes and filters, folders and smart folders, item writes in
// one transaction, and hour playlists with their version stamps.
#include "db_library_support.h"

#include "audio/containers/region_container_playlist_item.h"
#include "audio/items/audio_model_classes.h"
#include "playlist/kinds/container_like_intf.h"

#include "classes/json/json_reader.h"
#include "playlist/playlist/playlist_intf.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace dbtest;

namespace {

QDateTime At(int y, int mo, int d, int h, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

class DBLibraryTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        fBackend = LibraryBackend(*fMusic, fInstance.get());
        fDB = fMusic->Open();
        for (int i = 1; i <= 3; ++i)
            Ask(fBackend.get(), u"POST"_s, u"/storages"_s, R"({"Name": "S", "DefaultLocation": "/srv/s/"})");
    }

    QString Get(const QString& iPath, const QStringList& iParameters = {}, const QString& iStation = u"1"_s)
    {
        return AskWith(fBackend.get(), u"GET"_s, iPath, iParameters, nullptr, iStation);
    }
    QString Send(const QString& iMethod, const QString& iPath, const QStringList& iParameters, const char* iUpload = nullptr)
    {
        return AskWith(fBackend.get(), iMethod, iPath, iParameters, iUpload);
    }
    // Runs a statement with named values.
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
    int Scalar(const QString& iSQL)
    {
        Ref<ISQLResultSet> r = fDB->PrepareStatement(iSQL)->ExecuteQueryPrepared();
        return r->First() ? r->GetInt(1) : -1;
    }
    // A new items row; the columns named in iValues, the rest NULL. Its ID.
    int Row(const QVariantMap& iValues)
    {
        auto insert = fDB->PrepareInsertStatement(
            u"idx"_s, u"INSERT INTO items (%1) VALUES (:%2)"_s.arg(iValues.keys().join(u", "_s), iValues.keys().join(u", :"_s)));
        for (auto it = iValues.begin(); it != iValues.end(); ++it)
            if (it.value().typeId() == QMetaType::QDateTime)
                insert->SetTimestampByName(it.key(), it.value().toDateTime());
            else
                insert->SetValueByName(it.key(), it.value());
        return insert->ExecuteInsert();
    }
    int Folder(const QString& iName, int iParent = 0)
    {
        const QString reply = Send(u"POST"_s, u"/folders"_s, {},
                                   QStringLiteral(R"({"Name": "%1", "Parent": "%2"})").arg(iName).arg(iParent).toUtf8().constData());
        return Json(reply.toUtf8().constData())->AsObject()->FindString(u"ID"_s, {}).toInt();
    }
    void AddToFolder(int iFolder, const QList<int>& iItems)
    {
        QStringList ids;
        for (int id : iItems)
            ids << u"\"%1\""_s.arg(id);
        Send(u"POST"_s, u"/folders/%1/items"_s.arg(iFolder), {u"add"_s}, (u"["_s + ids.join(u","_s) + u"]"_s).toUtf8().constData());
    }
    // The titles of a list reply, in reply order.
    static QStringList Titles(const QString& iJSON)
    {
        QStringList result;
        Ref<IPersistentArray> a = Json(iJSON.toUtf8().constData())->AsArray();
        for (int i = 0; i < a->GetCount(); ++i)
            result << a->GetItem(i)->AsObject()->FindString(u"Title"_s, {});
        return result;
    }
    static QStringList Sorted(QStringList iList)
    {
        iList.sort();
        return iList;
    }

    Ref<TLibraryInstance> fInstance = MakeRef<TLibraryInstance>();
    std::unique_ptr<TMusicDatabase> fMusic;
    Ref<TLibrarySQLDBBackend> fBackend;
    Ref<ISQLConnection> fDB;
};

// --- item documents ---

TEST_P(DBLibraryTest, ItemRowsBecomeItemDocuments)
{
    const int a = Row({{u"xmltype"_s, u"MP3File"_s}, {u"storage"_s, 3}, {u"filename"_s, u"Music\\a.mp3"_s},
                       {u"title"_s, u"Alpha"_s}, {u"artist"_s, u"Band"_s}, {u"totalduration"_s, 200.5}, {u"type"_s, u"Music"_s},
                       {u"externalid"_s, u"X1"_s}, {u"created"_s, At(2024, 5, 1, 7)}, {u"updated"_s, At(2024, 5, 2, 8, 30, 15)}});
    Exec(u"INSERT INTO item_attributes (item, name, value) VALUES (:i, 'Genre', 'Rock')"_s, {{u"i"_s, a}});
    Exec(u"INSERT INTO item_cuemarkers (item, type, value) VALUES (:i, 'CueIn', 1.5)"_s, {{u"i"_s, a}});
    const int b = Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Beta"_s}});

    const QString single = Get(u"/items/%1"_s.arg(a));
    EXPECT_EQ(Members(single, {u"Class"_s, u"Title"_s, u"Artist"_s, u"Filename"_s, u"ExternalID"_s, u"DatabaseID"_s, u"Type"_s,
                               u"Duration"_s}),
              Compact(QStringLiteral(R"({"Class": "File", "Title": "Alpha", "Artist": "Band", "Filename": "/storages/3/files/Music/a.mp3",
                                         "ExternalID": "X1", "DatabaseID": "%1", "Type": "Music", "Duration": 200.5})")
                          .arg(a)
                          .toUtf8()
                          .constData()));
    Ref<IPlaylistItem> loaded = fBackend->LoadSingleItem(QString::number(a));
    EXPECT_EQ(loaded->GetAttributes()->GetValue(u"Genre"_s), u"Rock"_s);
    EXPECT_EQ(loaded->GetCuePosition(SendalonTypes::ptCueIn), 1.5);

    // The list document adds the effective duration (sorted by artist: Beta has none) and the row's times; a NULL time is empty.
    const QString list = Get(u"/items"_s, {u"ids=%1,%2"_s.arg(a).arg(b)});
    EXPECT_EQ(Members(list, {u"Title"_s, u"EffectiveDuration"_s, u"Created"_s, u"Updated"_s}),
              Compact(R"([{"Title": "Beta", "EffectiveDuration": 0, "Created": "", "Updated": ""},
                          {"Title": "Alpha", "EffectiveDuration": 199, "Created": "2024-05-01T07:00:00", "Updated": "2024-05-02T08:30:15"}])"));

    for (const QString& path : {u"/items/12a"_s, u"/items/999999"_s, u"/items/"_s})
        EXPECT_EQ(Failure([&] { Get(path); }), u"EDBBackendException 404 Not found | The requested resource was not found."_s) << path.toStdString();
    const int unknown = Row({{u"xmltype"_s, u"NoSuchKind"_s}, {u"title"_s, u"?"_s}});
    EXPECT_EQ(Failure([&] { Get(u"/items/%1"_s.arg(unknown)); }), u"Exception Unknown class: NoSuchKind"_s);
}

TEST_P(DBLibraryTest, ItemListsCarryUseFoldersAndRestrictions)
{
    const int zed = Row({{u"xmltype"_s, u"Dummy"_s}, {u"artist"_s, u"abba"_s}, {u"title"_s, u"Zed"_s}});
    Row({{u"xmltype"_s, u"Dummy"_s}, {u"artist"_s, u"ABBA"_s}, {u"title"_s, u"Yes"_s}});
    Row({{u"xmltype"_s, u"Dummy"_s}, {u"artist"_s, u"abba"_s}, {u"title"_s, u"Alpha"_s}});
    std::map<QString, int> folders;
    for (const char* name : {"Rock", "Gold", "Archive"}) {
        folders[QString::fromLatin1(name)] = Folder(QString::fromLatin1(name));
        AddToFolder(folders[QString::fromLatin1(name)], {zed});
    }
    Exec(u"INSERT INTO stations (name) VALUES ('Two')"_s);
    const QString hours = QString(84, u'0') + QString(84, u'1');
    Exec(u"INSERT INTO item_restrictions (item, station, hours, not_before) VALUES (:i, 1, :h, :nb)"_s,
         {{u"i"_s, zed}, {u"h"_s, hours}, {u"nb"_s, At(2024, 1, 1, 0)}});
    // Of several uses on each side of the time, the nearest; a play after the time does not count.
    for (const auto& [station, slot] :
         {std::pair {1, At(2024, 5, 1, 3)}, std::pair {1, At(2024, 5, 1, 6)}, std::pair {1, At(2024, 5, 3, 9)},
          std::pair {1, At(2024, 5, 2, 9)}, std::pair {2, At(2024, 5, 1, 8)}})
        Exec(u"INSERT INTO playlist (station, subplaylist, slot, pos, item, state, uniqueid) VALUES (:st, 0, :slot, 0, :i, 'Normal', 'u')"_s,
             {{u"st"_s, station}, {u"slot"_s, slot}, {u"i"_s, zed}});
    for (const QDateTime& played : {At(2024, 5, 1, 6, 10), At(2024, 4, 30, 6), At(2024, 5, 1, 13)})
        Exec(u"INSERT INTO playlistlog (station, item, starttime) VALUES (1, :i, :t)"_s,
             {{u"i"_s, zed}, {u"t"_s, played}});

    const QString list = Get(u"/items"_s, {u"time=2024-05-01T12:00:00"_s});
    // Artists in plain code order (capitals first), then titles.
    EXPECT_EQ(Titles(list), (QStringList{u"Yes"_s, u"Alpha"_s, u"Zed"_s}));
    EXPECT_EQ(Members(Get(u"/items"_s, {u"time=2024-05-01T12:00:00"_s, u"id=%1"_s.arg(zed)}),
                      {u"Title"_s, u"LastUse"_s, u"NextUse"_s, u"LastPlayed"_s, u"Folders"_s, u"Restrictions"_s}),
              Compact(QStringLiteral(R"([{"Title": "Zed", "LastUse": "2024-05-01T06:00:00", "NextUse": "2024-05-02T09:00:00",
                                          "LastPlayed": "2024-05-01T06:10:00",
                                          "Folders": [{"ID": "%1", "Name": "Archive"}, {"ID": "%2", "Name": "Gold"}, {"ID": "%3", "Name": "Rock"}],
                                          "Restrictions": {"Hours": "%4", "NotBefore": "2024-01-01T00:00:00"}}])")
                          .arg(folders[u"Archive"_s])
                          .arg(folders[u"Gold"_s])
                          .arg(folders[u"Rock"_s])
                          .arg(hours)
                          .toUtf8()
                          .constData()));
    // Another station sees its own use only and no restriction.
    EXPECT_EQ(Members(Get(u"/items"_s, {u"time=2024-05-01T12:00:00"_s, u"id=%1"_s.arg(zed)}, u"2"_s),
                      {u"LastUse"_s, u"NextUse"_s, u"Restrictions"_s}),
              Compact(R"([{"LastUse": "2024-05-01T08:00:00"}])"));
    EXPECT_EQ(Titles(Get(u"/items"_s, {u"limit=2"_s})).size(), 2);
    EXPECT_EQ(Get(u"/items"_s, {u"id=abc"_s}), u"[]"_s);
}

TEST_P(DBLibraryTest, ListsSortByArtistThenTitleInCharacterCodes)
{
    // Capitals before small letters, the title between equal artists, no artist first.
    const std::pair<const char*, const char*> rows[]
        = {{"beta", "b1"}, {"Beta", "z"}, {"Beta", "a"}, {"", "m"}, {"alpha", "q"}, {"Beta", "Z"}};
    QStringList ids;
    for (const auto& [artist, title] : rows)
        ids << QString::number(Row({{u"xmltype"_s, u"Dummy"_s},
                                    {u"artist"_s, QString::fromLatin1(artist)},
                                    {u"title"_s, QString::fromLatin1(title)}}));
    EXPECT_EQ(Titles(Get(u"/items"_s, {u"ids="_s + ids.join(u',')})),
              (QStringList {u"m"_s, u"Z"_s, u"a"_s, u"z"_s, u"q"_s, u"b1"_s}));
}

// --- search ---

struct TSearchCase {
    TDBFTSMode Mode;
    QStringList Parameters;
    QStringList Titles;  // sorted
};

TEST_P(DBLibraryTest, SearchModesAndFilters)
{
    const int blueMoon = Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Blue Moon"_s}, {u"artist"_s, u"Band"_s},
                              {u"type"_s, u"Music"_s}, {u"duration"_s, 180.0}});
    Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Blue Sky"_s}, {u"artist"_s, u"Moon Light"_s}, {u"type"_s, u"Jingle"_s},
         {u"duration"_s, 20.0}});
    const int red = Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Red Moon"_s}, {u"artist"_s, u"Blue Band"_s}, {u"duration"_s, 240.0}});
    Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u""_s}, {u"artist"_s, u"Nobody"_s}, {u"type"_s, u"Music"_s}});
    Exec(u"INSERT INTO item_attributes (item, name, value) VALUES (:i, 'Mood', 'calm')"_s, {{u"i"_s, blueMoon}});
    Exec(u"INSERT INTO item_attributes (item, name, value) VALUES (:i, 'Mood', 'wild')"_s, {{u"i"_s, red}});
    Exec(u"INSERT INTO item_cuemarkers (item, type, value) VALUES (:i, :t, 12.5)"_s,
         {{u"i"_s, blueMoon}, {u"t"_s, TEnum<SendalonTypes::TCuePositionType>::ToKey(SendalonTypes::ptRamp2)}});
    Exec(u"INSERT INTO item_cuemarkers (item, type, value) VALUES (:i, :t, 30)"_s,
         {{u"i"_s, red}, {u"t"_s, TEnum<SendalonTypes::TCuePositionType>::ToKey(SendalonTypes::ptCueIn)}});

    const TSearchCase cases[] = {
        // Fast: the words as one prefix phrase, or each word a prefix somewhere.
        {ftsmFast, {u"term=blue moon"_s}, {u"Blue Moon"_s, u"Blue Sky"_s}},
        {ftsmFast, {u"term=%1"_s.arg(red)}, {u"Red Moon"_s}},
        {ftsmFast, {u"term=   "_s, u"itemtypes=Music"_s}, {u""_s, u"Blue Moon"_s}},
        // Full: every word anywhere; a quoted phrase as a whole.
        {ftsmFull, {u"term=blue moon"_s}, {u"Blue Moon"_s, u"Blue Sky"_s, u"Red Moon"_s}},
        {ftsmFull, {u"term=\"red moon\""_s}, {u"Red Moon"_s}},
        // Filters.
        {ftsmFast, {u"title=x"_s, u"title_condition=DoesNotEqual"_s}, {u"Blue Moon"_s, u"Blue Sky"_s, u"Red Moon"_s}},
        {ftsmFast, {u"artist=band"_s, u"artist_condition=Contains"_s}, {u"Blue Moon"_s, u"Red Moon"_s}},
        {ftsmFast, {u"itemtypes=Unknown,Jingle"_s}, {u"Blue Sky"_s, u"Red Moon"_s}},
        {ftsmFast, {u"itemtypes=Music"_s, u"itemtypes_condition=NoneOf"_s}, {u"Blue Sky"_s, u"Red Moon"_s}},
        {ftsmFast, {u"duration_min=0:30"_s, u"duration_max=200"_s}, {u"Blue Moon"_s}},
        {ftsmFast, {u"attribute_Mood=calm; ;wild;"_s, u"attribute_condition_Mood=NoneOf"_s}, {}},
        {ftsmFast, {u"attribute_Mood=wild"_s, u"attribute_condition_Mood=OneOf"_s}, {u"Red Moon"_s}},
        {ftsmFast,
         {u"attribute_Mood_min=b"_s, u"attribute_Mood_max=d"_s, u"attribute_condition_Mood=InBetween"_s},
         {u"Blue Moon"_s}},
        {ftsmFast, {u"ramp_min=10"_s, u"ramp_max=0:15"_s}, {u"Blue Moon"_s}},
        {ftsmFast, {u"ramp_min=13"_s}, {}},  // a cue-in position is no ramp
        {ftsmFast, {u"databaseid=%1"_s.arg(red), u"databaseid_condition=Equals"_s}, {u"Red Moon"_s}},
        // The filters narrow what the term found, each in turn.
        {ftsmFast, {u"term=blue"_s, u"artist=band"_s, u"artist_condition=Contains"_s}, {u"Blue Moon"_s, u"Red Moon"_s}},
        {ftsmFast,
         {u"term=blue"_s, u"artist=band"_s, u"artist_condition=Contains"_s, u"attribute_Mood=calm"_s},
         {u"Blue Moon"_s}},
        {ftsmFast, {u"term=blue"_s, u"itemtypes=Music,Jingle"_s, u"duration_max=100"_s}, {u"Blue Sky"_s}},
        // Every kind of filter at once, each with values of its own.
        {ftsmFast,
         {u"term=blue"_s, u"title=moon"_s, u"title_condition=Contains"_s, u"itemtypes=Music"_s, u"duration_min=100"_s,
          u"ramp_max=20"_s, u"attribute_Mood=wild;calm"_s, u"attribute_condition_Mood=OneOf"_s},
         {u"Blue Moon"_s}},
        {ftsmFull,
         {u"term=moon"_s, u"artist=band"_s, u"artist_condition=Contains"_s, u"attribute_Mood_min=v"_s,
          u"attribute_condition_Mood=InBetween"_s},
         {u"Red Moon"_s}},
        // Client text is data, never SQL.
        {ftsmFast, {u"term=x' OR '1'='1"_s}, {}},
        {ftsmFull, {u"term=%' OR 1=1 --"_s}, {}},
        {ftsmFast, {u"title=' OR ''='"_s, u"title_condition=Equals"_s}, {}},
    };
    for (const TSearchCase& c : cases) {
        Ref<TLibrarySQLDBBackend> backend = LibraryBackend(*fMusic, fInstance.get(), c.Mode);
        EXPECT_EQ(Sorted(Titles(AskWith(backend.get(), u"GET"_s, u"/search"_s, c.Parameters))), c.Titles)
            << c.Parameters.join(u" & "_s).toStdString();
    }
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM items"_s), 4);
    // GET /items?search= searches the term without the advanced filters.
    EXPECT_EQ(Sorted(Titles(Get(u"/items"_s, {u"search=red"_s, u"title=none"_s}))), QStringList{u"Red Moon"_s});
    EXPECT_EQ(Failure([&] { Get(u"/search"_s, {u"term=\"blue moon"_s}); }),
              u"EInvalidRequest Invalid search term: unclosed quote"_s);
}

// However the rows were chosen (a selection that stops at the limit itself, or one whose filters
// come after the term), a list never holds more than its limit, and filters narrow before it.
TEST_P(DBLibraryTest, ListsHoldNoMoreThanTheirLimit)
{
    const bool pg = GetParam() == TSQLSystem::PostgreSQL;
    if (pg)
        SetupFullTextSearch(fDB.get(), stPG);
    for (int i = 0; i < 5; ++i) {
        const int id = Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Moon %1"_s.arg(i)},
                            {u"artist"_s, i < 2 ? u"Band"_s : u"Solo"_s}});
        Exec(u"INSERT INTO item_attributes (item, name, value) VALUES (:i, 'Genre', :v)"_s,
             {{u"i"_s, id}, {u"v"_s, i < 4 ? u"Rock"_s : u"Pop"_s}});
    }
    const struct {
        TDBFTSMode Mode;
        QString Path;
        QStringList Parameters;
        qsizetype Count;
    } cases[] = {
        {ftsmFast, u"/items"_s, {u"attribute=Genre"_s, u"value=Rock"_s, u"limit=3"_s}, 3},
        {ftsmFast, u"/items"_s, {u"attribute=Genre"_s, u"prefix=R"_s, u"limit=2"_s}, 2},
        {ftsmFast, u"/items"_s, {u"attribute=Genre"_s, u"limit=4"_s}, 4},
        {ftsmFast, u"/items"_s, {u"attribute=Genre"_s, u"value=Rock"_s, u"limit=9"_s}, 4},
        {ftsmFast, u"/items"_s, {u"search=moon"_s, u"limit=3"_s}, 3},
        {ftsmFast, u"/search"_s, {u"term=moon"_s, u"limit=2"_s}, 2},
        {ftsmFast, u"/search"_s, {u"term=moon"_s, u"artist=band"_s, u"artist_condition=Equals"_s, u"limit=3"_s}, 2},
        {ftsmSQLNative, u"/search"_s, {u"term=moon"_s, u"limit=3"_s}, 3},
        {ftsmSQLNative, u"/search"_s, {u"term=moon"_s, u"artist=solo"_s, u"artist_condition=Equals"_s, u"limit=2"_s}, 2},
        {ftsmSQLNative, u"/search"_s, {u"term=moon"_s, u"artist=band"_s, u"artist_condition=Equals"_s, u"limit=4"_s}, 2},
        {ftsmSQLNative, u"/search"_s, {u"term=moon"_s, u"attribute_Genre=pop"_s, u"limit=3"_s}, 1},
    };
    for (const auto& c : cases) {
        Ref<TLibrarySQLDBBackend> backend = LibraryBackend(*fMusic, fInstance.get(), c.Mode);
        EXPECT_EQ(Titles(AskWith(backend.get(), u"GET"_s, c.Path, c.Parameters)).size(), c.Count)
            << c.Path.toStdString() << " " << c.Parameters.join(u" & "_s).toStdString();
    }
    // Which rows a limit keeps: the first that pass the filters, by ID.
    EXPECT_EQ(Sorted(Titles(Get(u"/search"_s, {u"term=moon"_s, u"attribute_Genre=Rock"_s, u"artist=so"_s,
                                                u"artist_condition=StartsWith"_s, u"limit=1"_s}))),
              QStringList{u"Moon 2"_s});

    // A smart folder lists everything its query finds: the query's limit is no limit of the folder.
    for (const TDBFTSMode mode : {ftsmFast, ftsmSQLNative}) {
        TLibrarySearch query;
        query.Term = u"moon"_s;
        query.Limit = 2;
        Ref<IPersistentObject> definition = CreatePersistentObject();
        definition->SetObject(u"SearchQuery"_s, query.Save());
        Ref<IPersistentObject> config = CreatePersistentObject();
        config->SetString(u"SmartFolderConfig"_s, definition->AsJSon(false, false));
        const int smart = Folder(u"moons"_s);
        Send(u"PUT"_s, u"/folders/%1/config"_s.arg(smart), {}, config->AsJSon(false, false).toUtf8().constData());
        Ref<TLibrarySQLDBBackend> backend = LibraryBackend(*fMusic, fInstance.get(), mode);
        EXPECT_EQ(Titles(AskWith(backend.get(), u"GET"_s, u"/items"_s, {u"folder=%1"_s.arg(smart)})).size(), 5) << int(mode);
    }
}

TEST_P(DBLibraryTest, NativeFullTextSearchGoesThroughOurParser)
{
    if (GetParam() != TSQLSystem::PostgreSQL) {
        // Elsewhere the backend runs fast mode instead and says so in the system log.
        Ref<TLibrarySQLDBBackend> backend = LibraryBackend(*fMusic, fInstance.get(), ftsmSQLNative);
        EXPECT_EQ(backend->GetSettings().FTSMode, ftsmFast);
        return;
    }
    SetupFullTextSearch(fDB.get(), stPG);
    Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Blue Moon"_s}, {u"artist"_s, u"Band"_s}});
    Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Blue Sky"_s}, {u"artist"_s, u"Moon Light"_s}});
    Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Red Moon"_s}, {u"artist"_s, u"Blue Band"_s}});
    Ref<TLibrarySQLDBBackend> native = LibraryBackend(*fMusic, fInstance.get(), ftsmSQLNative);
    const auto search = [&](const QString& iTerm) {
        return Sorted(Titles(AskWith(native.get(), u"GET"_s, u"/search"_s, {u"term="_s + iTerm})));
    };
    const std::pair<QString, QStringList> cases[] = {
        {u"blue moon"_s, {u"Blue Moon"_s, u"Blue Sky"_s, u"Red Moon"_s}},
        {u"\"blue moon\""_s, {u"Blue Moon"_s}},
        {u"moon -sky"_s, {u"Blue Moon"_s, u"Red Moon"_s}},
        {u"sky OR red"_s, {u"Blue Sky"_s, u"Red Moon"_s}},
        // The server's own query syntax inside a word is plain text: "!" would exclude all three.
        {u"blue&!moon"_s, {u"Blue Moon"_s, u"Blue Sky"_s, u"Red Moon"_s}},
        {u"moon:*"_s, {u"Blue Moon"_s, u"Blue Sky"_s, u"Red Moon"_s}},
        {u"') OR true --"_s, {}},
    };
    for (const auto& [term, titles] : cases)
        EXPECT_EQ(search(term), titles) << term.toStdString();
    for (const auto& [term, message] : {std::pair{u"\"blue"_s, u"unclosed quote"_s}, std::pair{u"OR blue"_s, u"OR needs a word on both sides"_s},
                                        std::pair{u"blue OR"_s, u"OR needs a word on both sides"_s},
                                        std::pair{u"- blue"_s, u"'-' must stand before a word"_s}})
        EXPECT_EQ(Failure([&] { search(term); }), u"EInvalidRequest Invalid search term: "_s + message)
            << term.toStdString();
}

// PostgreSQL's full-text search ranks its candidates before it asks them the filters, and lets
// the index narrow them by the words of an attribute's value first: the same rows as a filter of
// every match, the best ranked that pass the filters up to the limit, whatever the case or the
// number of words of a value, and never on a word of another field or a value the index cannot
// answer for.
TEST_P(DBLibraryTest, NativeSearchFiltersTheRankedCandidates)
{
    if (GetParam() != TSQLSystem::PostgreSQL)
        GTEST_SKIP() << "the full-text index is PostgreSQL's";
    SetupFullTextSearch(fDB.get(), stPG);
    // "Moon" three times in the first, twice in the second: the best ranked where they pass.
    const struct {
        const char *Title, *Artist, *Genre;
        double Duration;
    } rows[] = {
        {"Moon Moon A", "Moon", "calm", 100}, {"Moon Moon B", "Solo", "Hip Hop", 200}, {"Moon C", "Band", "CALM", 300},
        {"Moon D", "Wild", "hip", 400},       {"Moon E", "Calm", "rock", 500},         {"Moon F", "Trio", "r&b", 600},
        {"Sun G", "Calm", "calm", 700},       {"Moon H", "Duo", "Calm Down", 800},     {"Moon I", "Band", nullptr, 900},
    };
    std::vector<int> ids;
    for (const auto& r : rows) {
        ids.push_back(Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, QString::fromLatin1(r.Title)},
                           {u"artist"_s, QString::fromLatin1(r.Artist)}, {u"duration"_s, r.Duration}}));
        if (r.Genre)
            Exec(u"INSERT INTO item_attributes (item, name, value) VALUES (:i, 'Genre', :v)"_s,
                 {{u"i"_s, ids.back()}, {u"v"_s, QString::fromLatin1(r.Genre)}});
    }
    // A changed value reaches the index: the item is found by its new words only.
    Exec(u"UPDATE item_attributes SET value='Hip Hop' WHERE item=:i"_s, {{u"i"_s, ids[3]}});
    const auto titlesOf = [&](std::initializer_list<int> iRows) {
        QStringList titles;
        for (int r : iRows)
            titles << QString::fromLatin1(rows[r].Title);
        return Sorted(titles);
    };
    const struct {
        QStringList Parameters;
        QStringList Found;  // sorted
    } cases[] = {
        // Case-blind equality, a value of two words, a value whose words the index cannot ask.
        {{u"attribute_Genre=Calm"_s}, titlesOf({0, 2})},
        {{u"attribute_Genre=hip hop"_s}, titlesOf({1, 3})},
        {{u"attribute_Genre=hip"_s}, {}},
        {{u"attribute_Genre=r&b;ROCK"_s, u"attribute_condition_Genre=OneOf"_s}, titlesOf({4, 5})},
        {{u"attribute_Genre=calm;hip hop"_s, u"attribute_condition_Genre=OneOf"_s}, titlesOf({0, 1, 2, 3})},
        // "Calm" as an artist or in a longer value is no Genre equal to it.
        {{u"attribute_Genre=calm down"_s}, titlesOf({7})},
        {{u"attribute_Genre=calm"_s, u"attribute_condition_Genre=DoesNotEqual"_s}, titlesOf({1, 3, 4, 5, 7})},
        // The limit keeps the best ranked that pass, not the passing ones of the best ranked.
        {{u"attribute_Genre=calm;hip hop"_s, u"attribute_condition_Genre=OneOf"_s, u"duration_min=150"_s, u"limit=1"_s},
         titlesOf({1})},
        {{u"duration_min=250"_s, u"limit=3"_s}, titlesOf({2, 3, 4})},
        {{u"attribute_Genre=calm"_s, u"duration_min=250"_s, u"limit=2"_s}, titlesOf({2})},
    };
    Ref<TLibrarySQLDBBackend> native = LibraryBackend(*fMusic, fInstance.get(), ftsmSQLNative);
    for (const auto& c : cases)
        EXPECT_EQ(Sorted(Titles(AskWith(native.get(), u"GET"_s, u"/search"_s, QStringList{u"term=moon"_s} + c.Parameters))),
                  c.Found)
            << c.Parameters.join(u" & "_s).toStdString();
}

// Every limit of a full-text question keeps the first rows of the plain definition: all matches
// that pass the filters, by rank and then by ID. Asked again and again, so that the server's
// kept statement (planned once for any values) answers as well as the first plans do.
TEST_P(DBLibraryTest, NativeSearchKeepsTheBestRankedAtEveryLimit)
{
    if (GetParam() != TSQLSystem::PostgreSQL)
        GTEST_SKIP() << "the full-text index is PostgreSQL's";
    SetupFullTextSearch(fDB.get(), stPG);
    // Ranks from the number and weight of "moon"s (title and artist A, attribute B, comment C),
    // with ties that the IDs decide.
    const struct {
        const char *Title, *Artist, *Comment, *Genre;
        double Duration;
    } rows[] = {
        {"Moon Moon Moon", "Trio", nullptr, "rock", 200}, {"Moon", "Moon", nullptr, "calm", 100},
        {"Sun", "Duo", "moon", "calm", 300},              {"Moon River", "Band", nullptr, "rock", 400},
        {"Blue Moon", "Solo", nullptr, "calm", 500},      {"New Moon", "Quartet", "moon moon", "pop", 150},
        {"Half Moon", "Moon Band", nullptr, "rock", 350}, {"Moonlight", "Sun", nullptr, "calm", 300},
        {"Red Moon", "Sun", nullptr, nullptr, 450},
    };
    for (const auto& r : rows) {
        QVariantMap values{{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, QString::fromLatin1(r.Title)},
                           {u"artist"_s, QString::fromLatin1(r.Artist)}, {u"duration"_s, r.Duration}};
        if (r.Comment)
            values.insert(u"comment"_s, QString::fromLatin1(r.Comment));
        const int id = Row(values);
        if (r.Genre)
            Exec(u"INSERT INTO item_attributes (item, name, value) VALUES (:i, 'Genre', :v)"_s,
                 {{u"i"_s, id}, {u"v"_s, QString::fromLatin1(r.Genre)}});
    }
    Exec(u"INSERT INTO item_attributes (item, name, value) SELECT idx, 'Mood', 'moon' FROM items WHERE title='Sun'"_s);
    // The definition, written independently of the backend's statement: the term as the
    // server's own query, the filters as conditions on the item's row.
    const auto definition = [&](const QString& iQuery, const QString& iFilters) {
        QStringList titles;
        Ref<ISQLResultSet> r =
            fDB->PrepareStatement(u"SELECT i.title FROM item_search s JOIN items i ON i.idx=s.item WHERE s.search_vector @@ '"_s +
                                  iQuery + u"'::tsquery"_s + iFilters + u" ORDER BY ts_rank_cd(s.search_vector, '"_s + iQuery +
                                  u"'::tsquery) DESC, s.item"_s)
                ->ExecuteQueryPrepared();
        while (r->Next())
            titles << r->GetString(1);
        return titles;
    };
    const QString genre = u" AND EXISTS (SELECT 1 FROM item_attributes a WHERE a.item=i.idx AND a.name='Genre' AND lower(a.value) IN (%1))"_s;
    const struct {
        QStringList Parameters;
        QString Query, Filters;
    } cases[] = {
        {{u"term=moon"_s}, u"moon"_s, {}},
        {{u"term=moon"_s, u"duration_min=120"_s, u"duration_max=450"_s}, u"moon"_s, u" AND i.duration BETWEEN 120 AND 450"_s},
        {{u"term=moon"_s, u"attribute_Genre=Calm;ROCK"_s, u"attribute_condition_Genre=OneOf"_s}, u"moon"_s,
         genre.arg(u"'calm', 'rock'"_s)},
        {{u"term=moon -river"_s, u"duration_max=400"_s, u"attribute_Genre=rock;pop"_s, u"attribute_condition_Genre=OneOf"_s},
         u"moon & !river"_s, u" AND i.duration <= 400"_s + genre.arg(u"'rock', 'pop'"_s)},
        {{u"term=moon OR sun"_s, u"attribute_Genre=calm"_s}, u"moon | sun"_s, genre.arg(u"'calm'"_s)},
    };
    Ref<TLibrarySQLDBBackend> native = LibraryBackend(*fMusic, fInstance.get(), ftsmSQLNative);
    for (const auto& c : cases) {
        const QStringList ranked = definition(c.Query, c.Filters);
        ASSERT_GE(ranked.size(), 3) << c.Query.toStdString();
        for (int rep = 0; rep < 8; ++rep)
            for (int limit = 1; limit <= ranked.size(); ++limit)
                ASSERT_EQ(Sorted(Titles(AskWith(native.get(), u"GET"_s, u"/search"_s,
                                                c.Parameters + QStringList{u"limit=%1"_s.arg(limit)}))),
                          Sorted(ranked.mid(0, limit)))
                    << c.Parameters.join(u" & "_s).toStdString() << ", limit " << limit << ", asked " << rep + 1 << " times";
    }
}

// SQLite's fast search asks its word index for candidates and then applies the same conditions
// as a scan: every term finds exactly what the scan finds, and the index follows every change.
TEST_P(DBLibraryTest, WordIndexFindsWhatTheScanFinds)
{
    if (GetParam() != TSQLSystem::SQLite)
        GTEST_SKIP() << "the word index of the fast search is SQLite's";
    const QVariantList rows[] = {
        {u"Blue Moon"_s, u"Band"_s, u"E-1"_s},       {u"blue-moon remix"_s, u"DJ"_s, u""_s},
        {u"Bluegrass Time"_s, u"Moon Light"_s, u"X9"_s}, {u"AC/DC Live"_s, u""_s, u""_s},
        {u"\u00d6lbaum Lied"_s, u"\u00e9t\u00e9"_s, u""_s}, {u"50% Off"_s, u"Sale_Band"_s, u""_s},
        {u"Under the moon"_s, u"Blue Band"_s, u"77"_s}, {u""_s, u"  Leading"_s, u""_s},
        {u"Red Moon"_s, u"moon"_s, u"blue"_s},
    };
    std::vector<int> ids;
    for (const QVariantList& r : rows)
        ids.push_back(Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, r[0]}, {u"artist"_s, r[1]}, {u"externalid"_s, r[2]},
                           {u"duration"_s, 100.0 + 20 * double(ids.size())}}));
    // Details for the filters a search asks of the word index's candidates.
    for (const auto& [row, mood] : {std::pair{0, "calm"}, {6, "calm"}, {8, "wild"}, {2, "wild"}})
        Exec(u"INSERT INTO item_attributes (item, name, value) VALUES (:i, 'Mood', :v)"_s,
             {{u"i"_s, ids[size_t(row)]}, {u"v"_s, QString::fromLatin1(mood)}});
    Exec(u"INSERT INTO item_attributes (item, name, value) VALUES (:i, 'Tempo', 'slow')"_s, {{u"i"_s, ids[0]}});
    Exec(u"INSERT INTO item_cuemarkers (item, type, value) VALUES (:i, :t, 12.5)"_s,
         {{u"i"_s, ids[2]}, {u"t"_s, TEnum<SendalonTypes::TCuePositionType>::ToKey(SendalonTypes::ptRamp1)}});
    const int renamed = Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Old Name"_s}});
    const int deleted = Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Gone Soon"_s}});
    Exec(u"UPDATE items SET title='Fresh Name' WHERE idx=:i"_s, {{u"i"_s, renamed}});
    Exec(u"DELETE FROM items WHERE idx=:i"_s, {{u"i"_s, deleted}});

    const QStringList terms = {
        u"blue"_s, u"BLUE MOON"_s, u"blue moon"_s, u"blue mo"_s, u"moon blue"_s, u"bl"_s, u"ac/dc"_s, u"ac/"_s,
        u"dc"_s, u"\u00f6lb"_s, u"\u00c9T\u00c9"_s, u"50%"_s, u"sale_"_s, u"e-1"_s, u"x9"_s, u"77"_s, u"1"_s,
        u"leading"_s, u"\"blue moon\" band"_s, u"under the moon blue band"_s, u"a b c d e"_s, u"-"_s, u"fresh"_s,
        u"old"_s, u"gone"_s, u"red moon blue"_s};
    // Terms with filters: attributes and ramps are asked of the candidates before their rows
    // are read, the duration of the rows; an item ID, a term of more than four words and a
    // phrase the index cannot be asked for go their own ways.
    const QStringList filtered[] = {
        {u"term=blue"_s, u"attribute_Mood=calm"_s},
        {u"term=moon"_s, u"attribute_Mood=wild;calm"_s, u"attribute_condition_Mood=OneOf"_s, u"duration_max=250"_s},
        {u"term=blue"_s, u"attribute_Mood=calm"_s, u"attribute_Tempo=slow"_s},
        {u"term=bl"_s, u"ramp_min=10"_s, u"attribute_Mood=wild"_s},
        {u"term=%1"_s.arg(ids[8]), u"attribute_Mood=wild"_s},
        {u"term=under the moon blue band"_s, u"attribute_Mood=calm"_s},
        {u"term=50%"_s, u"attribute_Mood=calm"_s, u"attribute_condition_Mood=DoesNotEqual"_s},
        // Limited lists keep the first matches by ID: taken in the index's order until the
        // limit, with the filters of the candidates and of the rows; a phrase that may be an
        // item ID goes its own way here too.
        {u"term=blue"_s, u"limit=2"_s},
        {u"term=blue"_s, u"attribute_Mood=wild"_s, u"limit=1"_s},
        {u"term=blue"_s, u"duration_min=150"_s, u"limit=1"_s},
        {u"term=77"_s, u"limit=1"_s},
    };
    const auto answers = [&] {
        Ref<TLibrarySQLDBBackend> backend = LibraryBackend(*fMusic, fInstance.get(), ftsmFast);
        std::vector<QStringList> result;
        for (const QString& term : terms)
            result.push_back(Sorted(Titles(AskWith(backend.get(), u"GET"_s, u"/search"_s, {u"term="_s + term}))));
        for (const QStringList& parameters : filtered)
            result.push_back(Sorted(Titles(AskWith(backend.get(), u"GET"_s, u"/search"_s, parameters))));
        return result;
    };
    const std::vector<QStringList> indexed = answers();
    // Hand-checked answers, so that agreement below is not agreement on nothing.
    EXPECT_EQ(indexed[1], (QStringList{u"Blue Moon"_s, u"Bluegrass Time"_s, u"Red Moon"_s}));
    EXPECT_EQ(indexed[6], QStringList{u"AC/DC Live"_s});
    EXPECT_EQ(indexed[22], QStringList{u"Fresh Name"_s});
    EXPECT_TRUE(indexed[23].isEmpty());
    EXPECT_TRUE(indexed[24].isEmpty());
    const std::size_t f = std::size_t(terms.size());
    EXPECT_EQ(indexed[f], (QStringList{u"Blue Moon"_s, u"Under the moon"_s}));
    EXPECT_EQ(indexed[f + 1], QStringList{u"Bluegrass Time"_s}) << "\"Red Moon\" is too long";
    EXPECT_EQ(indexed[f + 2], QStringList{u"Blue Moon"_s});
    EXPECT_EQ(indexed[f + 3], QStringList{u"Bluegrass Time"_s});
    EXPECT_EQ(indexed[f + 4], QStringList{u"Red Moon"_s});
    EXPECT_EQ(indexed[f + 5], QStringList{u"Under the moon"_s});
    EXPECT_EQ(indexed[f + 7], Sorted({u"Blue Moon"_s, u"blue-moon remix"_s}));
    EXPECT_EQ(indexed[f + 8], QStringList{u"Bluegrass Time"_s});
    EXPECT_EQ(indexed[f + 9], QStringList{u"Under the moon"_s});
    EXPECT_EQ(indexed[f + 10], QStringList{u"Under the moon"_s});

    for (const char* sql : {"DROP TRIGGER item_words_insert", "DROP TRIGGER item_words_delete", "DROP TRIGGER item_words_update",
                            "DROP TABLE item_words"})
        Exec(QString::fromLatin1(sql));
    const std::vector<QStringList> scanned = answers();
    ASSERT_EQ(scanned.size(), indexed.size());
    for (std::size_t i = 0; i < indexed.size(); ++i)
        EXPECT_EQ(indexed[i], scanned[i]) << (i < f ? terms[qsizetype(i)] : filtered[i - f].join(u" & "_s)).toStdString();

    // A library from before the index gets it, with the items it already has.
    SetupFullTextSearch(fDB.get(), stSQLite);
    EXPECT_EQ(answers(), scanned);
}

// --- container content ---

TEST_P(DBLibraryTest, ContainerContentIsSavedAndLoadedToAnyDepth)
{
    RegisterAudioModelClasses(FactoryOf(fInstance.get()));
    const auto make = [&](const QString& iClass, const QString& iTitle) {
        Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(FactoryOf(fInstance.get())->CreateObjectByClassID(IID_IPlaylistItem, iClass));
        item->SetTitle(iTitle);
        return item;
    };
    const auto content = [](IPlaylistItem* iContainer) {
        QStringList titles;
        Ref<IPlaylist> list = dynamic_cast<IContainerLikePlaylistItem*>(iContainer)->GetPlaylist();
        for (int i = 0; i < list->GetCount(); ++i)
            titles << list->GetItem(i)->GetTitle() + u"#"_s + list->GetItem(i)->GetDatabaseID();
        return titles;
    };
    const auto rows = [&](int iContainer) {
        Ref<ISQLPreparedStatement> q = fDB->PrepareStatement(
            u"SELECT pos, subitem, xmldata FROM item_containercontent WHERE item=:item ORDER BY pos"_s);
        q->SetIntByName(u"item"_s, iContainer);
        QStringList result;
        Ref<ISQLResultSet> r = q->ExecuteQueryPrepared();
        while (r->Next())
            result << u"%1:%2:%3"_s.arg(r->GetInt(1)).arg(r->IsNull(2) ? u"-"_s : r->GetString(2))
                          .arg(r->IsNull(3) ? u"stored"_s : u"inline"_s);
        return result;
    };
    const QString c = QString::number(Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"C"_s}}));
    const QString d = QString::number(Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"D"_s}}));

    // B holds D; A holds B, C and an item of its own.
    Ref<IPlaylistItem> inner = make(u"Container"_s, u"B"_s);
    dynamic_cast<IContainerLikePlaylistItem*>(inner.get())->GetPlaylist()->Add(fBackend->LoadSingleItem(d).get());
    const QString b = QString::number(fBackend->InsertItem(inner.get()));
    Ref<IPlaylistItem> outer = make(u"Container"_s, u"A"_s);
    Ref<IPlaylist> list = dynamic_cast<IContainerLikePlaylistItem*>(outer.get())->GetPlaylist();
    list->Add(fBackend->LoadSingleItem(b).get());
    list->Add(fBackend->LoadSingleItem(c).get());
    list->Add(make(u"Dummy"_s, u"Inline"_s).get());
    const int a = fBackend->InsertItem(outer.get());
    EXPECT_EQ(rows(a), (QStringList{u"0:%1:stored"_s.arg(b), u"1:%1:stored"_s.arg(c), u"2:-:inline"_s}));

    // Loading A brings B with its own content along.
    Ref<IPlaylistItem> loaded = fBackend->LoadSingleItem(QString::number(a));
    EXPECT_EQ(content(loaded.get()), (QStringList{u"B#"_s + b, u"C#"_s + c, u"Inline#"_s}));
    EXPECT_EQ(content(dynamic_cast<IContainerLikePlaylistItem*>(loaded.get())->GetPlaylist()->GetItem(0).get()),
              QStringList{u"D#"_s + d});
    EXPECT_EQ(Titles(Get(u"/items"_s, {u"ids=%1"_s.arg(a)})), QStringList{u"A"_s}) << "content is no item of the list";

    // A container may not hold itself, at any depth: the stored item stays as it was.
    Ref<IPlaylistItem> cycle = fBackend->LoadSingleItem(b);
    dynamic_cast<IContainerLikePlaylistItem*>(cycle.get())->GetPlaylist()->Add(fBackend->LoadSingleItem(QString::number(a)).get());
    EXPECT_EQ(Failure([&] { fBackend->UpdateItemData(b.toInt(), cycle->Save(0)->AsObject().get()); }),
              u"Exception Cannot save item: Recursion in container content"_s);
    EXPECT_EQ(rows(b.toInt()), QStringList{u"0:%1:stored"_s.arg(d)});

    // Rows written by an older program that hold a container in itself still load.
    Exec(u"INSERT INTO item_containercontent (item, pos, subitem) VALUES (:item, 1, :item)"_s, {{u"item"_s, b.toInt()}});
    EXPECT_EQ(content(fBackend->LoadSingleItem(b).get()).first(), u"D#"_s + d);

    // A region container: pos 0 is the filler, region r starts at r * 1000000.
    Ref<IPlaylistItem> regions = make(u"AdRegionContainer"_s, u"R"_s);
    auto* r = dynamic_cast<IRegionContainerPlaylistItem*>(regions.get());
    ASSERT_NE(r, nullptr);
    r->SetFiller(fBackend->LoadSingleItem(c));
    r->GetContent(2)->Add(fBackend->LoadSingleItem(d).get());
    const int rid = fBackend->InsertItem(regions.get());
    EXPECT_EQ(rows(rid), (QStringList{u"0:%1:stored"_s.arg(c), u"2000000:%1:stored"_s.arg(d)}));
    Ref<IPlaylistItem> back = fBackend->LoadSingleItem(QString::number(rid));
    auto* rb = dynamic_cast<IRegionContainerPlaylistItem*>(back.get());
    ASSERT_NE(rb, nullptr);
    ASSERT_TRUE(rb->GetFiller());
    EXPECT_EQ(rb->GetFiller()->GetTitle(), u"C"_s);
    ASSERT_EQ(rb->GetContent(2)->GetCount(), 1);
    EXPECT_EQ(rb->GetContent(2)->GetItem(0)->GetTitle(), u"D"_s);
    EXPECT_FALSE(rb->HasContent(1));
}

// A list serves each requested item once, complete with what its containers hold, whether the
// containers hold library items (read as a set of their own), only items of their own, or
// nothing; an item inside a listed container is listed only when it is asked for itself.
TEST_P(DBLibraryTest, ListedContainersAreCompleteAndEveryItemComesOnce)
{
    RegisterAudioModelClasses(FactoryOf(fInstance.get()));
    const auto make = [&](const QString& iTitle, std::initializer_list<Ref<IPlaylistItem>> iContent) {
        Ref<IPlaylistItem> item
            = QueryRef<IPlaylistItem>(FactoryOf(fInstance.get())->CreateObjectByClassID(IID_IPlaylistItem, u"Container"_s));
        item->SetTitle(iTitle);
        for (const Ref<IPlaylistItem>& entry : iContent)
            dynamic_cast<IContainerLikePlaylistItem*>(item.get())->GetPlaylist()->Add(entry.get());
        return QString::number(fBackend->InsertItem(item.get()));
    };
    const auto dummy = [&](const QString& iTitle) {
        Ref<IPlaylistItem> item
            = QueryRef<IPlaylistItem>(FactoryOf(fInstance.get())->CreateObjectByClassID(IID_IPlaylistItem, u"Dummy"_s));
        item->SetTitle(iTitle);
        return item;
    };
    const QString song = QString::number(Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Song"_s}}));
    const QString own = make(u"Own"_s, {dummy(u"Inline 1"_s), dummy(u"Inline 2"_s)});
    const QString inner = make(u"Inner"_s, {fBackend->LoadSingleItem(song)});
    const QString outer = make(u"Outer"_s, {fBackend->LoadSingleItem(inner), dummy(u"Inline 3"_s)});
    const QString empty = make(u"Empty"_s, {});

    // The content of every container in a list document, depth first: "Title[content...]".
    const std::function<QString(IPersistentObject*)> describe = [&](IPersistentObject* iItem) {
        QString text = iItem->FindString(u"Title"_s, {});
        QStringList inside;
        Ref<IPersistentStorage> found;
        if (iItem->TryGetValue(u"Playlist"_s, found) && found->GetType() == ptObject) {
            Ref<IPersistentArray> items = found->AsObject()->FindArrayOrEmpty(u"Items"_s);
            for (int i = 0; i < items->GetCount(); ++i)
                inside << describe(items->GetItem(i)->AsObject().get());
        }
        return inside.isEmpty() ? text : text + u"["_s + inside.join(u","_s) + u"]"_s;
    };
    const auto list = [&](const QStringList& iIDs) {
        QStringList result;
        Ref<IPersistentArray> a = Json(Get(u"/items"_s, {u"ids="_s + iIDs.join(u','), u"sorted=false"_s}).toUtf8().constData())->AsArray();
        for (int i = 0; i < a->GetCount(); ++i)
            result << describe(a->GetItem(i)->AsObject().get());
        result.sort();
        return result;
    };
    const struct {
        QStringList IDs;
        QStringList Expected;
    } cases[] = {
        {{song, song, song}, {u"Song"_s}},
        {{own, song, own}, {u"Own[Inline 1,Inline 2]"_s, u"Song"_s}},
        {{empty}, {u"Empty"_s}},
        {{outer}, {u"Outer[Inner[Song],Inline 3]"_s}},
        {{outer, song, outer}, {u"Outer[Inner[Song],Inline 3]"_s, u"Song"_s}},
        {{inner, outer, own}, {u"Inner[Song]"_s, u"Outer[Inner[Song],Inline 3]"_s, u"Own[Inline 1,Inline 2]"_s}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list(c.IDs), c.Expected) << c.IDs.join(u',').toStdString();
}

// --- folders ---

TEST_P(DBLibraryTest, FoldersSmartFoldersAndMembership)
{
    const int a = Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"A"_s}});
    const int b = Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"B jingle"_s}, {u"type"_s, u"Jingle"_s}});
    const int c = Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"C"_s}});
    Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Unfiled"_s}});
    const int top = Folder(u"top"_s);
    const int sub = Folder(u"sub"_s, top);
    const int smart = Folder(u"jingles"_s, top);
    const int deep = Folder(u"deep"_s, sub);
    AddToFolder(top, {a});
    AddToFolder(deep, {c});
    AddToFolder(smart, {a});  // stored in it, but a smart folder lists its query's results
    AddToFolder(top, {a});    // adding again keeps one membership
    TLibrarySearch query;
    query.ItemTypes = TPlaylistItemTypes{SendalonTypes::pitJingle};
    Ref<IPersistentObject> definition = CreatePersistentObject();
    definition->SetObject(u"SearchQuery"_s, query.Save());
    Ref<IPersistentObject> config = CreatePersistentObject();
    config->SetString(u"SmartFolderConfig"_s, definition->AsJSon(false, false));
    config->SetString(u"Colour"_s, u"red"_s);
    Exec(u"INSERT INTO stations (name) VALUES ('Two')"_s);
    Send(u"PUT"_s, u"/folders/%1/config"_s.arg(smart), {}, config->AsJSon(false, false).toUtf8().constData());

    EXPECT_EQ(Sorted(Titles(Get(u"/items"_s, {u"folder=%1"_s.arg(top), u"recursive=true"_s}))),
              (QStringList{u"A"_s, u"B jingle"_s, u"C"_s}));
    EXPECT_EQ(Titles(Get(u"/items"_s, {u"folder=%1"_s.arg(smart)})), QStringList{u"B jingle"_s});
    EXPECT_EQ(Titles(Get(u"/items"_s, {u"folder=unsorted"_s})), (QStringList{u"B jingle"_s, u"Unfiled"_s}));
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM item_folders WHERE folder=%1"_s.arg(top)), 1);
    EXPECT_EQ(Get(u"/folders"_s, {u"parent=%1"_s.arg(top)}),
              Compact(QStringLiteral(R"([{"ID": "%1", "Name": "jingles", "Parent": "%3", "SubfolderCount": 0, "Smart": true},
                                         {"ID": "%2", "Name": "sub", "Parent": "%3", "SubfolderCount": 1}])")
                          .arg(smart)
                          .arg(sub)
                          .arg(top)
                          .toUtf8()
                          .constData()));
    // The query is shared by every station; other values belong to the station that set them.
    EXPECT_EQ(Members(Get(u"/folders/%1/config"_s.arg(smart)), {u"Colour"_s}), Compact(R"({"Colour": "red"})"));
    EXPECT_EQ(Members(Get(u"/folders/%1/config"_s.arg(smart), {}, u"2"_s), {u"Colour"_s}), u"{}"_s);
    EXPECT_EQ(Json(Get(u"/folders/%1/config"_s.arg(smart), {}, u"2"_s).toUtf8().constData())
                  ->AsObject()
                  ->FindString(u"SmartFolderConfig"_s, {}),
              definition->AsJSon(false, false));
    EXPECT_EQ(Get(u"/folders/root/config"_s), u"{}"_s);
    EXPECT_EQ(Failure([&] { Send(u"POST"_s, u"/folders/%1/items"_s.arg(smart), {u"add"_s}, "[\"1\"]"); }),
              u"EDBBackendException 400 Cannot manually manage items in Smart Folders"_s);
    EXPECT_EQ(Failure([&] { Send(u"POST"_s, u"/folders/%1/items"_s.arg(top), {}, "[\"1\"]"); }),
              u"EInvalidRequest Invalid operation"_s);
    // Station 2 has its own copy of the shared query; the folder values of station 1 stay there.
    EXPECT_EQ(Titles(Get(u"/items"_s, {u"folder=%1"_s.arg(smart)}, u"2"_s)), QStringList{u"B jingle"_s});

    Send(u"DELETE"_s, u"/folders/%1"_s.arg(top), {});
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM folders"_s), 0);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM item_folders"_s), 0);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM folder_config"_s), 0);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM items"_s), 4);
    (void)b;
}

// --- item writes ---

TEST_P(DBLibraryTest, ItemsAreWrittenWholeOrNotAtAll)
{
    const QString id = Json(Send(u"POST"_s, u"/items"_s, {},
                                 R"({"Class": "File", "Title": "Song", "Artist": "Band", "Filename": "/storages/2/files/Rock/a.mp3",
                                     "Duration": 200, "Type": "Music"})")
                                .toUtf8()
                                .constData())
                           ->AsString()
                           ->GetValue();
    Ref<ISQLResultSet> row = fDB->PrepareStatement(
                                   u"SELECT storage, filename, color, externalid, options, type, xmltype FROM items WHERE idx=%1"_s.arg(id))
                                 ->ExecuteQueryPrepared();
    ASSERT_TRUE(row->First());
    EXPECT_EQ(row->GetInt(1), 2);
    EXPECT_EQ(row->GetString(2), u"Rock/a.mp3"_s);
    EXPECT_TRUE(row->IsNull(3));
    EXPECT_TRUE(row->IsNull(4));
    EXPECT_TRUE(row->IsNull(5));
    EXPECT_EQ(row->GetString(6), u"Music"_s);
    EXPECT_EQ(row->GetString(7), u"File"_s);

    for (const auto& [name, failure] :
         {std::pair{"C:\\\\a.mp3", u"EInvalidRequest Invalid filename: C:\\a.mp3"_s},
          std::pair{"/home/x/a.mp3", u"EInvalidRequest Invalid filename: /home/x/a.mp3"_s},
          std::pair{"", u"EInvalidRequest Invalid location type"_s}})
        EXPECT_EQ(Failure([&] {
                      Send(u"POST"_s, u"/items"_s, {},
                           QStringLiteral(R"({"Class": "File", "Title": "x", "Filename": "%1"})").arg(QLatin1String(name)).toUtf8().constData());
                  }),
                  failure);

    // Update with details: the attribute and cue marker rows are replaced.
    Send(u"PUT"_s, u"/items/"_s + id, {},
         R"({"Class": "File", "Title": "Song 2", "Filename": "https://example.org/a.mp3", "Duration": 100})");
    Ref<IPlaylistItem> item = fBackend->LoadSingleItem(id);
    item->GetAttributes()->SetValue(u"Genre"_s, u"Pop"_s);
    item->SetCuePosition(SendalonTypes::ptCueIn, 2);
    Send(u"PUT"_s, u"/items/"_s + id, {}, item->Save(0)->AsJSon(false, false).toUtf8().constData());
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM item_attributes WHERE item=%1"_s.arg(id)), 1);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM item_cuemarkers WHERE item=%1"_s.arg(id)), 1);

    // A detail row the database refuses: the whole update is undone, the old item stays whole.
    const QString refuse = GetParam() == TSQLSystem::SQLite
        ? u"CREATE TRIGGER refuse BEFORE INSERT ON item_cuemarkers WHEN NEW.value > 1000 BEGIN SELECT RAISE(ABORT, 'refused'); END"_s
        : GetParam() == TSQLSystem::PostgreSQL
        ? u"CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.value > 1000 THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$"_s
        : u"CREATE TRIGGER refuse BEFORE INSERT ON item_cuemarkers FOR EACH ROW BEGIN IF NEW.value > 1000 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END"_s;
    fDB->ExecuteDirect(refuse);
    if (GetParam() == TSQLSystem::PostgreSQL)
        fDB->ExecuteDirect(u"CREATE TRIGGER refuse BEFORE INSERT ON item_cuemarkers FOR EACH ROW EXECUTE FUNCTION refuse()"_s);
    item->SetTitle(u"Broken"_s);
    item->GetAttributes()->SetValue(u"Genre"_s, u"Jazz"_s);
    item->SetCuePosition(SendalonTypes::ptOutro, 5000);
    EXPECT_NE(Failure([&] { Send(u"PUT"_s, u"/items/"_s + id, {}, item->Save(0)->AsJSon(false, false).toUtf8().constData()); }),
              u"no failure"_s);
    Ref<IPlaylistItem> kept = fBackend->LoadSingleItem(id);
    EXPECT_EQ(kept->GetTitle(), u"Song 2"_s);
    EXPECT_EQ(kept->GetAttributes()->GetValue(u"Genre"_s), u"Pop"_s);
    EXPECT_EQ(kept->GetCuePosition(SendalonTypes::ptCueIn), 2);

    // Bulk type and delete with everything that refers to the item.
    Send(u"POST"_s, u"/items"_s, {u"settype=Jingle"_s}, QStringLiteral("[\"%1\"]").arg(id).toUtf8().constData());
    EXPECT_EQ(Titles(Get(u"/items"_s, {u"type=Jingle"_s})), QStringList{u"Song 2"_s});
    AddToFolder(Folder(u"f"_s), {id.toInt()});
    Exec(u"INSERT INTO playlist (station, subplaylist, slot, pos, item, state, uniqueid) VALUES (1, 0, :slot, 0, :i, 'Normal', 'u')"_s,
         {{u"slot"_s, At(2024, 5, 1, 6)}, {u"i"_s, id.toInt()}});
    EXPECT_EQ(Members(Send(u"DELETE"_s, u"/items/"_s + id, {}), {u"Title"_s}), Compact(R"({"Title": "Song 2"})"));
    for (const char* table : {"items", "item_folders", "item_attributes", "item_cuemarkers", "playlist"})
        EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM %1"_s.arg(QLatin1String(table))), 0) << table;
}

// The connection keeps the tables of its lists for later requests: each starts empty, also
// after a request that failed with its tables full, and their number stops growing.
TEST_P(DBLibraryTest, KeptListTablesStartEmptyAfterFailures)
{
    const int a = Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Alpha"_s}});
    const int b = Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Beta"_s}});
    const int broken = Row({{u"xmltype"_s, u"NoSuchKind"_s}, {u"title"_s, u"?"_s}});
    const auto titles
        = [&](const QStringList& iParameters) { return Members(Get(u"/items"_s, iParameters), {u"Title"_s}); };
    // The session's own temporary tables; -1 where the server does not list them.
    const auto kept = [&]() -> int {
        const char* sql = GetParam() == TSQLSystem::SQLite
            ? "SELECT COUNT(*) FROM sqlite_temp_master WHERE type='table'"
            : GetParam() == TSQLSystem::PostgreSQL
            ? "SELECT COUNT(*) FROM pg_class WHERE relpersistence='t' AND relkind='r'"
            : nullptr;
        if (!sql)
            return -1;
        Ref<ISQLResultSet> r
            = fBackend->GetConnection()->PrepareStatement(QString::fromLatin1(sql))->ExecuteQueryPrepared();
        return r->First() ? r->GetInt(1) : -1;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(Failure([&] { Get(u"/items"_s, {u"ids=%1,%2"_s.arg(a).arg(broken)}); }),
                  u"Exception Unknown class: NoSuchKind"_s);
        EXPECT_EQ(titles({u"ids=%1"_s.arg(b)}), Compact(R"([{"Title": "Beta"}])"));
        EXPECT_EQ(titles({u"ids=%1,%2"_s.arg(a).arg(b), u"limit=1"_s, u"sorted=false"_s}).count(u"Title"_s), 1);
        EXPECT_EQ(titles({u"ids=%1,%2"_s.arg(b).arg(a)}), Compact(R"([{"Title": "Alpha"}, {"Title": "Beta"}])"));
    }
    const int tables = kept();
    if (tables < 0)
        return;
    EXPECT_GT(tables, 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(titles({u"ids=%1,%2"_s.arg(b).arg(a), u"limit=1"_s}).count(u"Title"_s), 1);
        EXPECT_EQ(Failure([&] { Get(u"/items/%1"_s.arg(broken)); }), u"Exception Unknown class: NoSuchKind"_s);
    }
    EXPECT_EQ(kept(), tables);
}

// --- hour playlists ---

TEST_P(DBLibraryTest, HourPlaylistsWithVersionStamps)
{
    const int song = Row({{u"xmltype"_s, u"Dummy"_s}, {u"title"_s, u"Library song"_s}, {u"duration"_s, 100.0}});
    const QString hour = u"/playlists/2024/5/1/7"_s;
    // An hour never stored: no positions, an empty stamp; with or without the sub-playlist.
    EXPECT_EQ(Get(hour), Get(hour + u"/0"_s));
    EXPECT_EQ(Members(Get(hour), {u"Items"_s, u"VersionInfo"_s}), Compact(R"({"Items": [], "VersionInfo": {}})"));

    // The hour as a playlist of a library item and a plain item.
    Ref<IPlaylist> playlist = FactoryOf(fInstance.get())->CreatePlaylist();
    Ref<IPlaylistItem> library = fBackend->LoadSingleItem(QString::number(song));
    Ref<IPlaylistItem> plain = QueryRef<IPlaylistItem>(FactoryOf(fInstance.get())->CreateObjectByClassID(IID_IPlaylistItem, u"Dummy"_s));
    plain->SetTitle(u"Plain"_s);
    playlist->Add(library.get());
    playlist->Add(plain.get());
    Ref<IPersistentObject> upload = playlist->Save(0)->AsObject();
    const QString stamp1 = Send(u"PUT"_s, hour, {}, upload->AsJSon(false, false).toUtf8().constData());
    EXPECT_EQ(Members(stamp1, {u"Version"_s}), Compact(R"({"Version": "1"})"));
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM playlist WHERE item IS NULL"_s), 1);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM playlist WHERE item=%1 AND xmldata IS NULL"_s.arg(song)), 1);

    // The library item follows the library; a stale writer is refused with the stored stamp.
    Exec(u"UPDATE items SET title='Renamed' WHERE idx=:i"_s, {{u"i"_s, song}});
    const QString read = Get(hour + u"/0"_s);
    Ref<IPlaylist> back = FactoryOf(fInstance.get())->CreatePlaylist();
    back->Load(Json(read.toUtf8().constData()).get());
    ASSERT_EQ(back->GetCount(), 2);
    EXPECT_EQ(back->GetItem(0)->GetTitle(), u"Renamed"_s);
    EXPECT_EQ(back->GetItem(1)->GetTitle(), u"Plain"_s);
    EXPECT_EQ(Members(read, {u"VersionInfo"_s}), Members(u"{\"VersionInfo\": "_s + stamp1 + u"}"_s, {u"VersionInfo"_s}));
    upload->SetValue(u"VersionInfo"_s, Json(R"({"Version": "0"})"));
    const QString conflict = Failure([&] { Send(u"PUT"_s, hour, {}, upload->AsJSon(false, false).toUtf8().constData()); });
    EXPECT_TRUE(conflict.startsWith(u"EDBBackendException 409 Conflict | "_s)) << conflict.toStdString();
    EXPECT_EQ(Members(conflict.mid(conflict.indexOf(u'{')), {u"Version"_s}), Compact(R"({"Version": "1"})"));
    EXPECT_EQ(Members(Send(u"PUT"_s, hour, {u"force=1"_s}, upload->AsJSon(false, false).toUtf8().constData()), {u"Version"_s}),
              Compact(R"({"Version": "2"})"));

    // A deleted library item becomes a dummy titled with the failure; the hour list counts.
    Send(u"DELETE"_s, u"/items/%1"_s.arg(song), {});
    EXPECT_EQ(Members(Get(u"/playlists"_s, {u"from=2024-05-01T00:00:00"_s, u"to=2024-05-02T00:00:00"_s}), {u"Time"_s, u"ItemCount"_s}),
              Compact(R"([{"Time": "2024-05-01T07:00:00", "ItemCount": 1}])"));
    Send(u"PUT"_s, hour + u"/0/attributes"_s, {}, R"({"Show": "Morning"})");
    Send(u"POST"_s, u"/playlists"_s, {u"delete"_s, u"subplaylist=2"_s, u"from=2024-05-01T00:00:00"_s, u"to=2024-05-02T00:00:00"_s});
    EXPECT_EQ(Get(hour + u"/3/attributes"_s), Compact(R"({"Show": "Morning"})"));
    Send(u"POST"_s, u"/playlists"_s, {u"delete"_s, u"from=2024-05-01T00:00:00"_s, u"to=2024-05-02T00:00:00"_s});
    EXPECT_EQ(Get(hour + u"/0/attributes"_s), u"{}"_s);
    EXPECT_EQ(Get(u"/playlists"_s, {u"from=2024-05-01T00:00:00"_s, u"to=2024-05-02T00:00:00"_s}), u"[]"_s);
    EXPECT_EQ(Failure([&] { Get(u"/playlists/2024/2/30/7"_s); }), u"EInvalidRequest Invalid argument to date encode"_s);
}

INSTANTIATE_TEST_SUITE_P(Systems, DBLibraryTest,
                         testing::Values(TSQLSystem::SQLite, TSQLSystem::PostgreSQL, TSQLSystem::MySQL), DBTestParamName);

}  // namespace
