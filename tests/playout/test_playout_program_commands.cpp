// The playlist commands that need the station's music library and its clock, sent through the
// remote controller of the instance start-up makes, with playout started as the studio starts
// it: the library (an SQLite file of the program's own schema, and PostgreSQL and MariaDB when
// the test services run) is configured in the database file and connected by playout; ADDID,
// INSERTID and INSERTIDAT put the library's items where they say.
#include "../app/startup_instance.h"
#include "../db/db_test_support.h"
#include "playout_test_wav.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "db/backend/sql_backend.h"
#include "db/schema/db_schema.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_connection.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playout/control/playback_control.h"
#include "sql/core/sql_base.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>


using namespace Qt::StringLiterals;
using namespace DBTypes;
using namespace SendalonTypes;
using startuptest::TStartupInstance;

namespace {

bool Wait(const std::function<bool()>& iCondition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!iCondition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

QStringList Titles(IPlaybackControl& iControl)
{
    QStringList titles;
    iControl.BeginRead();
    for (int i = 0; i < iControl.GetCount(); ++i)
        titles << iControl.GetItem(i)->GetTitle();
    iControl.EndRead();
    return titles;
}

// Sendalon.ini: one playlist of two players; the outputs play nowhere.
constexpr const char* kIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n";
constexpr const char* kDevices = "[Playback]\nDefault=NOAUDIO\nDefaultPFL=NOAUDIO\n";

class ProgramIDCommandTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        TDBSQLServerType type = stSQLite;
        if (GetParam() == TSQLSystem::SQLite) {
            fConnectionString = SQLiteConnectionString(fDir.filePath(u"library.qvdb"_s));
        } else {
            SENDALON_REQUIRE_TEST_DATABASE(fServer, GetParam());
            fConnectionString = fServer->ConnectionString();
            type = GetParam() == TSQLSystem::PostgreSQL ? stPG : stMySQL;
        }
        Ref<ISQLConnection> connection = CreateSQLConnection(fConnectionString);
        CreateSchema(connection.get(), type);
        TSQLDBBackendSettings settings;
        settings.ServerType = type;
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        Ref<TSQLDBBackend> backend = MakeRef<TSQLDBBackend>(nullptr, settings, connection);
        TDBRequest request;
        request.Method = u"POST"_s;
        request.Document = u"/storages"_s;
        request.UploadDocument = JSONToPersistentStorage(uR"({"Name": "Music", "DefaultLocation": "/mnt/music"})"_s);
        backend->ProcessRequest(request);
        request.Method = u"GET"_s;
        request.Document = u"/config/dbid"_s;
        request.UploadDocument.reset();
        const QString databaseID = backend->ProcessRequest(request)->AsString()->GetValue();
        fStore = fDir.filePath(u"store"_s);
        ASSERT_TRUE(QDir().mkpath(fStore));

        QString ini = u"[Database0]\n"_s;
        if (GetParam() == TSQLSystem::SQLite) {
            ini += u"Type=DBLocalSQL\nFilename="_s + fDir.filePath(u"library.qvdb"_s) + u'\n';
        } else {
            const TSQLConnectionString parts(fConnectionString);
            ini += u"Type=DBNetworkSQL\nServerType=%1\nHost=%2\nPort=%3\nDatabase=%4\nUser=%5\nPassword=%6\n"_s.arg(
                GetParam() == TSQLSystem::PostgreSQL ? u"PG"_s : u"MySQL"_s, parts.Value(u"Server"_s),
                parts.Value(u"Port"_s), parts.Value(u"Database"_s), parts.Value(u"User"_s), parts.Value(u"Password"_s));
        }
        ini += u"DatabaseID=%1\nStorageLocation1=%2\n"_s.arg(databaseID, fStore);
        startuptest::TStartupOptions options;
        options.ConfigFiles[u"Sendalon.ini"_s] = kIni;
        options.ConfigFiles[u"devices.ini"_s] = kDevices;
        options.ConfigFiles[u"database.ini"_s] = ini.toUtf8();
        fRun = std::make_unique<TStartupInstance>(options);
        fEngine = fRun->StartPlayout();
        ASSERT_TRUE(fEngine);
        fControl = fEngine->GetPlaybackControl(0);
        ASSERT_TRUE(fControl);
    }
    void TearDown() override
    {
        fControl = nullptr;
        fEngine = nullptr;
        fRun.reset();
    }

    // A song of the library on a file of the store; its ID.
    QString AddSong(const QString& iTitle)
    {
        auto* connection = dynamic_cast<TSQLDBConnection*>(fRun->instance()->GetDatabases()->GetItem(0).get());
        if (!connection)
            return {};
        const QString file = fStore + u'/' + iTitle + u".wav"_s;
        TStartupInstance::WriteFile(file, playouttest::ConstantWav(playouttest::kRate, 0.25f));
        Ref<IPlaylistItem> item = fRun->instance()->GetFactory()->CreatePlaylistItemFromFile(
            file, TFileImportTasks {fitDuration});
        item->SetTitle(iTitle);
        return connection->GetCurrentAccess()->AddPlaylistItem(item.get(), {});
    }
    void Send(const QString& iText) { fRun->instance()->GetRemoteController()->ExecuteCommand(iText); }

    QTemporaryDir fDir;
    std::unique_ptr<TTestDatabase> fServer;
    QString fConnectionString, fStore;
    std::unique_ptr<TStartupInstance> fRun;
    Ref<IPlayoutEngine> fEngine;
    Ref<IPlaybackControl> fControl;
};

}  // namespace

TEST_P(ProgramIDCommandTest, TheIDCommandsPutTheLibrarysItemsWhereTheySay)
{
    auto* connection = dynamic_cast<TSQLDBConnection*>(fRun->instance()->GetDatabases()->GetItem(0).get());
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->GetState(), dsConnected) << connection->GetErrorMessage().toStdString();
    const QString one = AddSong(u"Library One"_s);
    const QString two = AddSong(u"Library Two"_s);
    const QString three = AddSong(u"Library Three"_s);
    ASSERT_FALSE(one.isEmpty());

    // A, B, C in the list; the players load A and B.
    IFactory* factory = fRun->instance()->GetFactory();
    for (const QString& title : {u"A"_s, u"B"_s, u"C"_s}) {
        const QString file = fDir.filePath(title + u".wav"_s);
        TStartupInstance::WriteFile(file, playouttest::ConstantWav(playouttest::kRate, 0.1f));
        Ref<IPlaylistItem> item = factory->CreatePlaylistItemFromFile(file, TFileImportTasks {fitDuration});
        item->SetTitle(title);
        fControl->Add(item.get());
    }
    ASSERT_TRUE(Wait([&] {
        return fControl->GetPlayer(0)->GetState() == psLoaded && fControl->GetPlayer(1)->GetState() == psLoaded;
    }));

    const int next = fControl->GetNextIndex();
    ASSERT_GE(next, 0);
    ASSERT_LE(next, 3);
    const struct {
        QString Text;
        std::function<QStringList(QStringList)> Expected;
    } rows[] = {
        {u"PLAYLIST 1 ADDID "_s + one, [](QStringList t) { return t << u"Library One"_s; }},
        {u"PLAYLIST 1 INSERTID "_s + two, [&](QStringList t) { t.insert(next, u"Library Two"_s); return t; }},
        {u"PLAYLIST 1 INSERTIDAT 0 "_s + three, [](QStringList t) { t.prepend(u"Library Three"_s); return t; }},
        {u"PLAYLIST 1 INSERTIDAT 2 "_s + one, [](QStringList t) { t.insert(2, u"Library One"_s); return t; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Text.toStdString());
        const QStringList before = Titles(*fControl);
        const QStringList expected = row.Expected(before);
        Send(row.Text);
        EXPECT_TRUE(Wait([&] { return Titles(*fControl).size() > before.size(); }));
        EXPECT_EQ(Titles(*fControl), expected);
    }
    // Each is the library's item on its file in the store.
    const QStringList titles = Titles(*fControl);
    Ref<IPlaylistItem> top = fControl->GetItem(0);
    auto* file = dynamic_cast<IFileItem*>(top.get());
    ASSERT_TRUE(file) << "not a file item";
    EXPECT_EQ(QDir::cleanPath(file->GetFilename()), QDir::cleanPath(fStore + u"/Library Three.wav"_s));
}

INSTANTIATE_TEST_SUITE_P(Systems, ProgramIDCommandTest, kLiveDBSystems, DBTestParamName);
