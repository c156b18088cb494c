// The playlist commands that need the station's music library and its clock, sent through the
// remote controller of the instance start-up makes, with playout started as the studio starts
// it: the library (an SQLite file of the program's own schema, and PostgreSQL and MariaDB when
// the test services run) is configured in the database file and connected by playout; ADDID,
// INSERTID and INSERTIDAT put the library's items where they say. And the automation commands
// against the station's clock, on the program's playout rendered offline: FORCENEXT starts an
// item that waits for its hard fixed time at once.
#include "../app/startup_instance.h"
#include "../audio/audio_test_wav.h"
#include "../db/db_test_support.h"
#include "../platform/audio/test_engine_support.h"
#include "playout_test_wav.h"
#include "program_render_bed.h"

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

        startuptest::TStartupOptions options;
        options.ConfigFiles[u"Sendalon.ini"_s] = kIni;
        options.ConfigFiles[u"devices.ini"_s] = kDevices;
        options.ConfigFiles[u"database.ini"_s] = LibraryDatabaseIni(GetParam(), fConnectionString, databaseID, fStore);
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
        Ref<IPlaylistItem> item
            = fRun->instance()->GetFactory()->CreatePlaylistItemFromFile(file, TFileImportTasks {fitDuration});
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
    // The next index counts from the player marked next, which is marked after its load: read it
    // only once it is, or a busy machine reads the index of a list still settling.
    ASSERT_TRUE(Wait([&] {
        return fControl->GetPlayer(0)->GetState() == psLoaded && fControl->GetPlayer(1)->GetState() == psLoaded
            && (fControl->GetPlayer(0)->GetIsNext() || fControl->GetPlayer(1)->GetIsNext());
    }));

    const int next = fControl->GetNextIndex();
    ASSERT_GE(next, 0);
    ASSERT_LE(next, 3);
    const struct {
        QString Text;
        std::function<QStringList(QStringList)> Expected;
    } rows[] = {
        {u"PLAYLIST 1 ADDID "_s + one, [](QStringList t) { return t << u"Library One"_s; }},
        {u"PLAYLIST 1 INSERTID "_s + two,
         [&](QStringList t) {
             t.insert(next, u"Library Two"_s);
             return t;
         }},
        {u"PLAYLIST 1 INSERTIDAT 0 "_s + three,
         [](QStringList t) {
             t.prepend(u"Library Three"_s);
             return t;
         }},
        {u"PLAYLIST 1 INSERTIDAT 2 "_s + one,
         [](QStringList t) {
             t.insert(2, u"Library One"_s);
             return t;
         }},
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

namespace {

// One playlist of two players in automation.
constexpr const char* kAutomationIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n";

class ProgramAutomationTest : public ::testing::TestWithParam<bool> {
protected:
    ProgramAutomationTest() : fBed(kAutomationIni) { }

    void Send(const QString& iText) { fBed.instance()->GetRemoteController()->ExecuteCommand(iText); }
    TPlaylistItemState State(IPlaylistItem* iItem)
    {
        IPlaybackControl& control = fBed.control();
        control.BeginRead();
        const int index = control.IndexOf(iItem);
        const TPlaylistItemState state = index < 0 ? TPlaylistItemState(-1) : control.GetMetadata(index)->GetState();
        control.EndRead();
        return state;
    }
    // Whether a player plays (or fades) an item that is none of iItems: what fills the wait.
    bool OtherOnAir(std::initializer_list<IPlaylistItem*> iItems)
    {
        for (int p = 0; p < fBed.control().GetPlayerCount(); ++p) {
            TPlayerControl& player = fBed.Player(p);
            Ref<IPlaylistItem> item = player.GetItem();
            if (item && StateIn(player.GetState(), {psPlaying, psFading})
                && std::find(iItems.begin(), iItems.end(), item.get()) == iItems.end())
                return true;
        }
        return false;
    }

    playouttest::TProgramRenderBed fBed;
};

}  // namespace

// An item with a hard fixed time ten minutes ahead waits behind the running item (and, once that
// has gone by NEXT, behind the silence that fills the wait); FORCENEXT fades out what plays and
// starts the fixed-time item at once, from its own first frame. The force is spent on that
// start: the fixed-time item after it waits for its time.
TEST_P(ProgramAutomationTest, ForceNextStartsAnItemWaitingForItsHardFixedTimeAtOnce)
{
    using sendalon::audio::testing::RampSample;
    constexpr int kBlock = playouttest::kRate / 100;
    const bool next = GetParam();
    Send(u"AUTOMATION 1 ON"_s);
    ASSERT_TRUE(Wait([&] { return fBed.control().GetAutomation(); }));
    Ref<IPlaylistItem> running
        = fBed.File(u"running.wav"_s, playouttest::ConstantWav(30 * playouttest::kRate, 0.25f), u"Running"_s);
    running->SetFadeDuration(0.5);
    Ref<IPlaylistItem> fixed
        = fBed.File(u"fixed.wav"_s, audiotest::RampWav(playouttest::kRate, playouttest::kRate), u"Fixed"_s);
    Ref<IPlaylistItem> later
        = fBed.File(u"later.wav"_s, playouttest::ConstantWav(playouttest::kRate, 0.75f), u"Later"_s);
    const TDateTime now = fBed.instance()->FakeNow();
    const TDateTime due = now + 600.0 / 86400.0;
    fixed->SetTiming(timHard);
    fixed->SetFixTime(due - std::floor(due));
    later->SetTiming(timHard);
    later->SetFixTime(due + 600.0 / 86400.0 - std::floor(due));
    {
        TUpdateScope update(fBed.control());
        for (IPlaylistItem* item : {running.get(), fixed.get(), later.get()})
            fBed.control().Add(item);
    }
    Send(u"AUTOMATION 1 PLAY"_s);
    ASSERT_TRUE(Wait([&] { return State(running.get()) == pisPlaying; }));
    fBed.Render(*fBed.Air, playouttest::kRate / 2);
    if (next) {
        Send(u"AUTOMATION 1 NEXT"_s);
        ASSERT_TRUE(Wait([&] {
            fBed.Render(*fBed.Air, kBlock);
            return OtherOnAir({running.get(), fixed.get(), later.get()});
        })) << "something fills the wait";
        // The running item's faded tail goes by.
        fBed.Render(*fBed.Air, playouttest::kRate);
        EXPECT_EQ(State(fixed.get()), pisNormal) << "not before its time";
    }
    Send(u"AUTOMATION 1 FORCENEXT"_s);
    // What plays fades out (by hand, so it no longer holds the floor) and the fixed-time item
    // starts at once: the next pull begins with its first frame, under the running item's
    // fading tail (half a second) or alone after the filler.
    ASSERT_TRUE(Wait([&] { return State(fixed.get()) == pisPlaying; })) << "FORCENEXT started nothing";
    const std::vector<float> frames = fBed.Render(*fBed.Air, playouttest::kRate);
    const std::int64_t alone = next ? 0 : playouttest::kRate / 2 + kBlock;
    std::int64_t wrong = -1;
    for (std::int64_t f = alone; f < playouttest::kRate && wrong < 0; ++f)
        for (int c = 0; c < 2; ++c)
            if (frames[std::size_t(2 * f + c)] != RampSample(f, c))
                wrong = f;
    EXPECT_EQ(wrong, -1) << "the fixed-time item from its first frame, alone from frame " << alone;
    if (!next) {
        EXPECT_NEAR(frames[0] - RampSample(0, 0), 0.25f, 0.01f) << "the fade begins at the first frame";
    }

    // To its end; the later fixed-time item waits (behind what fills the wait).
    ASSERT_TRUE(Wait([&] {
        fBed.Render(*fBed.Air, kBlock);
        return State(fixed.get()) == pisPlayed && OtherOnAir({fixed.get(), later.get()});
    }));
    EXPECT_EQ(State(later.get()), pisNormal) << "the force is spent on one start";
}

// Whether NEXT first ended the running item (the fixed-time item then waits behind a filler).
INSTANTIATE_TEST_SUITE_P(Cases, ProgramAutomationTest, testing::Bool(), [](const testing::TestParamInfo<bool>& iInfo) {
    return iInfo.param ? "AfterNext" : "WhileTheItemBeforePlays";
});
