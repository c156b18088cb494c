// Import settings in an instance made by the program's start-up, over a music library on SQLite,
// PostgreSQL and MariaDB: the factory's object with its defaults, the level that applies to a
// folder (its own, an ancestor below the root, the station, the database), the stored "Import"
// form both ways, keys a stored form lacks, and the import tasks.
#include "../app/startup_instance.h"
#include "db_backend_support.h"

#include "app/factory/factory.h"
#include "dbclient/access/db_import_settings.h"
#include "dbclient/access/sql_db_access.h"
#include "processing/encoder/file_encoder_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <utility>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace DBTypes;
using startuptest::TStartupInstance;

namespace {

// The members iNames of a JSON object (a member that is an object: one of its members, named
// "member.name"), as compact JSON.
QString Members(const QString& iJSON, const QStringList& iNames)
{
    // A name the object lacks is left out of the result instead of failing here, so a missing key
    // shows up as a difference when the caller compares the texts.
    Ref<IPersistentObject> object = JSONToPersistentStorage(iJSON)->AsObject();
    Ref<IPersistentObject> out = CreatePersistentObject();
    for (const QString& name : iNames) {
        // "TranscodeSettings.Bitrate" splits into the outer member and the one inside it; a plain
        // name gives a single part, so the second look-up is skipped. Only the first and last
        // parts are used, so a name can go one level deep and no further.
        const QStringList path = name.split(u'.');
        Ref<IPersistentStorage> value = object->FindValue(path.first());
        if (value && path.size() > 1)
            value = value->AsObject()->FindValue(path.last());
        if (value)
            out->SetValue(name, value->Clone());
    }
    // Written with the same arguments as in Compact() and Text(), so that the results can be
    // compared as plain strings.
    return out->AsJSon(false, false);
}

// Parses the literal and writes it out again, which drops the spaces and line breaks of a raw
// string. The expected text then has the same layout as what Members() returns.
QString Compact(const char* iJSON)
{
    return JSONToPersistentStorage(QString::fromUtf8(iJSON))->AsJSon(false, false);
}

// Asks the instance's own factory by interface ID, so the tests depend on what the program
// registers and not on a concrete class.
Ref<IDBImportSettings> FactorySettings(IInstanceData* iInstance)
{
    return QueryRef<IDBImportSettings>(FactoryOf(iInstance)->CreateObject(IID_IDBImportSettings, 0));
}

TEST(DBImportSettings, TheProgramsFactoryMakesThemWithTheirDefaults)
{
    TStartupInstance run;
    Ref<IDBImportSettings> settings = FactorySettings(run.instance());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->GetStorage(), QString());
    EXPECT_EQ(settings->GetStorageSubfolder(), QString());
    EXPECT_EQ(settings->GetItemType(), pitUnknown);
    EXPECT_EQ(settings->GetOverwritePolicy(), opRename);
    EXPECT_EQ(settings->GetTranscodeCondition(), tcNever);
    EXPECT_EQ(settings->GetImportTasks(), TFileImportTasks::All());
    // The settings' own encoder settings, of the class the program registers for them.
    Ref<IFileEncoderSettings> format = settings->GetTranscodeSettings();
    ASSERT_TRUE(format);
    // Repeated calls must hand out the same object: a change made through one reference has to be
    // seen by the next call. The round-trip test relies on this when it sets the format and
    // bitrate in separate calls.
    EXPECT_EQ(settings->GetTranscodeSettings().get(), format.get());
    EXPECT_EQ(format->GetObjectClassID(),
              QueryRef<IFileEncoderSettings>(FactoryOf(run.instance())->CreateObject(IID_IFileEncoderSettings, 0))->GetObjectClassID());
    format->SetAudioFormat(effFLAC);
    EXPECT_EQ(settings->GetTranscodeSettings()->GetAudioFormat(), effFLAC);

    // A setter marks a change only when the value differs.
    const struct {
        // Same sets the value the object already has, so each one must match the defaults checked
        // above. Other sets a different value. Every entry has a property of its own, so what one
        // leaves behind does not disturb the next.
        const char* Name;
        std::function<void()> Same, Other;
    } setters[] = {
        {"Storage", [&] { settings->SetStorage({}); }, [&] { settings->SetStorage(u"2"_s); }},
        {"ItemType", [&] { settings->SetItemType(pitUnknown); }, [&] { settings->SetItemType(pitJingle); }},
        {"OverwritePolicy", [&] { settings->SetOverwritePolicy(opRename); }, [&] { settings->SetOverwritePolicy(opSkip); }},
        {"ImportTasks", [&] { settings->SetImportTasks(TFileImportTasks::All()); },
         [&] { settings->SetImportTasks({fitNativeTags}); }},
    };
    for (const auto& s : setters) {
        // Only a difference from this reading counts, not the number itself. It is read again for
        // each entry because the previous entry's Other has moved it on.
        const int before = settings->GetUpdateState();
        s.Same();
        EXPECT_EQ(settings->GetUpdateState(), before) << s.Name;
        s.Other();
        EXPECT_NE(settings->GetUpdateState(), before) << s.Name;
    }
}

// The program's SQL access, noting the path of every request its backends answer.
class TBackendNotes {
public:
    void Add(const QString& iPath)
    {
        std::lock_guard lock(fLock);
        fPaths << iPath;
    }
    // Hands over the notes and empties the list under one lock, so no request can be lost or
    // reported twice between the two steps.
    QStringList Take()
    {
        std::lock_guard lock(fLock);
        return std::exchange(fPaths, {});
    }

private:
    std::mutex fLock;
    QStringList fPaths;
};

// Wraps a real backend and passes every call on, noting only the requests. The notes are held by
// reference, so they must exist for as long as this backend answers requests.
class TNotingBackend final : public TInterfacedObject, public virtual ISQLDBBackend {
public:
    TNotingBackend(Ref<IDBBackend> iBackend, TBackendNotes& iNotes) : fBackend(std::move(iBackend)), fNotes(iNotes) {}
    Ref<IDBPermissions> GetPermissions() override { return fBackend->GetPermissions(); }
    Ref<IPersistentStorage> ProcessRequest(const TDBRequest& iRequest, IProgressIndicator* iProgress) override
    {
        // Noted before the request is passed on, so one that fails is listed too. An entry reads
        // like "GET /folders/12/config".
        fNotes.Add(iRequest.Method + u' ' + iRequest.Document);
        return fBackend->ProcessRequest(iRequest, iProgress);
    }
    Ref<IPersistentStorage> ProcessRequest2(const QString& iMethod, const QString& iDocument, const QString& iStation) override
    {
        // The second way in must note as well, or requests made through it would be missing from
        // the list.
        fNotes.Add(iMethod + u' ' + iDocument);
        return fBackend->ProcessRequest2(iMethod, iDocument, iStation);
    }
    bool IsConnectionAlive() override { return fBackend->IsConnectionAlive(); }
    // GetConnection() is reached through ISQLDBBackend, while fBackend is held as IDBBackend,
    // hence the query. The wrapped backend therefore has to be an SQL one.
    Ref<ISQLConnection> GetConnection() override { return QueryRef<ISQLDBBackend>(fBackend)->GetConnection(); }

private:
    Ref<IDBBackend> fBackend;
    TBackendNotes& fNotes;
};

class TNotingAccess final : public TBaseSQLDBAccess {
public:
    using TBaseSQLDBAccess::TBaseSQLDBAccess;
    Ref<IDBBackend> CreateBackend() override
    {
        // Wraps what the base class creates, so the requests still run on the program's own
        // backend. All backends of this access write into the one Notes list.
        return Ref<IDBBackend>(MakeRef<TNotingBackend>(TBaseSQLDBAccess::CreateBackend(), Notes).get());
    }
    TBackendNotes Notes;
};

// Gives each test its own database, program instance and noting access, once for each SQL system.
// The helpers store a folder's settings through the access and load them back through a new
// settings object.
class DBImportSettingsTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        // The instance has to exist before the access, which is constructed with it.
        fRun = std::make_unique<TStartupInstance>();
        TSQLDBBackendSettings settings;
        settings.ServerType = fMusic->Type();
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        TDBAccessConfig config;
        config.DefaultStation = u"1"_s;
        fAccess = MakeRef<TNotingAccess>(fRun->instance(), false, settings, fMusic->Database().ConnectionString(), config);
    }
    void TearDown() override
    {
        // Released in the reverse order of SetUp(): the access goes before the instance it was
        // made with. The database stays until the fixture itself is destroyed, so it outlasts
        // both.
        fAccess.reset();
        fRun.reset();
    }

    // A folder's configuration: its "Import" text, switched on or off.
    void FolderImport(const QString& iFolder, const QString& iImport, bool iOverride = true)
    {
        // The switch and the text go out in one request. With iOverride false the text is stored
        // all the same, which lets a test show that a switched-off level is passed over.
        Ref<IPersistentObject> values = CreatePersistentObject();
        values->SetString(u"ImportSettingsOverride"_s, iOverride ? u"on"_s : u"off"_s);
        values->SetString(u"Import"_s, iImport);
        fAccess->ProcessRequestForStation(u"PUT"_s, u"/folders/%1/config"_s.arg(iFolder), u"1"_s, nullptr, values.get());
    }
    Ref<IDBImportSettings> LoadedFor(const QString& iFolder)
    {
        // Starts from a new object each time, so a key the stored form lacks shows the default and
        // nothing carries over from an earlier load.
        Ref<IDBImportSettings> settings = FactorySettings(fRun->instance());
        settings->LoadForFolder(fAccess.get(), u"1"_s, iFolder);
        return settings;
    }
    static QString Text(IDBImportSettings* iSettings)
    {
        return iSettings->Save(0)->AsJSon(false, false);
    }

    std::unique_ptr<TMusicDatabase> fMusic;
    std::unique_ptr<TStartupInstance> fRun;
    Ref<TNotingAccess> fAccess;
};

TEST_P(DBImportSettingsTest, TheNearestLevelThatOverridesApplies)
{
    // The tree is root > top > mid > leaf, with other next to top. That gives one folder with an
    // override, two below it and one outside its reach.
    const QString top = fAccess->CreateFolder(u"top"_s, u"root"_s);
    const QString mid = fAccess->CreateFolder(u"mid"_s, top);
    const QString leaf = fAccess->CreateFolder(u"leaf"_s, mid);
    const QString other = fAccess->CreateFolder(u"other"_s, u"root"_s);
    FolderImport(top, uR"({"Storage": "1", "StorageSubfolder": "Top", "OverwritePolicy": "Skip"})"_s);
    // Switched off: never used, also where it lies between the folder and the override above.
    FolderImport(mid, uR"({"StorageSubfolder": "MidOff"})"_s, false);
    // The database level has no switch to set: its text applies as soon as nothing nearer does.
    fAccess->SetConfigValue(u"Import"_s, uR"({"Storage": "1", "StorageSubfolder": "Database"})"_s);

    struct TCase {
        QString Folder;
        const char* Expected;
    };
    const auto check = [&](const char* iStage, std::initializer_list<TCase> iCases) {
        for (const TCase& c : iCases)
            EXPECT_EQ(LoadedFor(c.Folder)->GetStorageSubfolder(), QString::fromUtf8(c.Expected))
                << iStage << ": folder " << c.Folder.toStdString();
    };
    // For leaf the walk finds no override on leaf, a switched-off one on mid and a switched-on one
    // on top, so "Top" applies. The empty ID and 999999, an ID not created here, fall through to
    // the database's settings.
    check("the top folder's override",
          {{top, "Top"}, {mid, "Top"}, {leaf, "Top"}, {other, "Database"}, {{}, "Database"}, {u"999999"_s, "Database"}});
    const Ref<IDBImportSettings> inherited = LoadedFor(leaf);
    EXPECT_EQ(inherited->GetOverwritePolicy(), opSkip);
    EXPECT_EQ(inherited->GetImportTasks(), TFileImportTasks::All()) << "not stored: all tasks";

    // The station needs both the switch and the text, as a folder does. Once set it hides the
    // database's settings, but an override on a folder's ancestor still comes first, so leaf stays
    // at "Top".
    fAccess->SetStationConfigValue(u"1"_s, u"ImportSettingsOverride"_s, u"on"_s);
    fAccess->SetStationConfigValue(u"1"_s, u"Import"_s, uR"({"StorageSubfolder": "Station", "ItemType": "Jingle"})"_s);
    check("the station's override", {{other, "Station"}, {{}, "Station"}, {leaf, "Top"}});
    const Ref<IDBImportSettings> station = LoadedFor(other);
    EXPECT_EQ(station->GetItemType(), pitJingle);
    // The station's text has no OverwritePolicy, so the default stays; the Skip stored on top does
    // not reach a folder beside it.
    EXPECT_EQ(station->GetOverwritePolicy(), opRename);

    // The folder's own override now wins over the one on top. For mid nothing changes, as the
    // search goes upwards and does not look at folders below.
    FolderImport(leaf, uR"({"StorageSubfolder": "Leaf"})"_s);
    check("the folder's own override", {{leaf, "Leaf"}, {mid, "Top"}});
}

// The walk up from a folder reads each ancestor's values and stops below the root: the root
// holds no settings, so no request ever asks for them, whatever a server would answer.
TEST_P(DBImportSettingsTest, TheRootsValuesAreNeverRead)
{
    // No folder or station gets an override here, so the walk has to run its full length; ending
    // at "Database" confirms that it did.
    const QString top = fAccess->CreateFolder(u"top"_s, u"root"_s);
    const QString mid = fAccess->CreateFolder(u"mid"_s, top);
    const QString leaf = fAccess->CreateFolder(u"leaf"_s, mid);
    fAccess->SetConfigValue(u"Import"_s, uR"({"StorageSubfolder": "Database"})"_s);
    const auto folderReads = [&](const QString& iFolder) {
        // Drops the notes left by the set-up and the previous case, so that the second Take()
        // holds this load's requests only.
        fAccess->Notes.Take();
        const QString subfolder = LoadedFor(iFolder)->GetStorageSubfolder();
        QStringList reads;
        // Cuts the folder ID out of the path: "GET /folders/" has 13 characters and "/config" has
        // 7, so "GET /folders/12/config" leaves "12". A read of the root would appear as one more
        // entry.
        for (const QString& path : fAccess->Notes.Take())
            if (path.startsWith(u"GET /folders/"_s) && path.endsWith(u"/config"_s))
                reads << path.mid(13).chopped(7);
        return std::make_pair(reads, subfolder);
    };
    const struct {
        QString Folder;
        QStringList Reads;
    } cases[] = {
        {top, {top}},
        {mid, {mid, top}},
        {leaf, {leaf, mid, top}},
    };
    for (const auto& c : cases) {
        const auto [reads, subfolder] = folderReads(c.Folder);
        // Compares order and number as well: the folder itself comes first, then its ancestors
        // upwards, and a folder read twice would fail too.
        EXPECT_EQ(reads, c.Reads) << c.Folder.toStdString();
        EXPECT_EQ(subfolder, u"Database"_s) << c.Folder.toStdString();
    }
}

TEST_P(DBImportSettingsTest, StoredFormRoundTripsAndMissingKeysKeepTheirValues)
{
    const QString folder = fAccess->CreateFolder(u"imports"_s, u"root"_s);
    Ref<IDBImportSettings> written = FactorySettings(fRun->instance());
    // Every value differs from its default, so a key lost in saving or loading cannot pass
    // unnoticed.
    written->SetStorage(u"1"_s);
    written->SetStorageSubfolder(u"Enc/%Y"_s);
    written->SetItemType(pitJingle);
    written->SetOverwritePolicy(opReplaceMetadata);
    written->SetTranscodeCondition(tcOtherFormat);
    written->GetTranscodeSettings()->SetAudioFormat(effFLAC);
    written->GetTranscodeSettings()->SetBitrate(256);
    written->SetImportTasks({fitNativeTags, fitAutoCue});
    const QString stored = Text(written.get());
    EXPECT_EQ(Members(stored, {u"Storage"_s, u"StorageSubfolder"_s, u"ItemType"_s, u"OverwritePolicy"_s, u"TranscodeCondition"_s,
                               u"TranscodeSettings.AudioFormat"_s, u"TranscodeSettings.Bitrate"_s, u"ImportTasks"_s}),
              Compact(R"({"Storage": "1", "StorageSubfolder": "Enc/%Y", "ItemType": "Jingle", "OverwritePolicy": "ReplaceMetadata",
                          "TranscodeCondition": "OtherFormat", "TranscodeSettings.AudioFormat": "FLAC",
                          "TranscodeSettings.Bitrate": "256", "ImportTasks": ["NativeTags", "AutoCue"]})"));

    FolderImport(folder, stored);
    Ref<IDBImportSettings> read = LoadedFor(folder);
    // Loading the saved text into a new object and saving that must give the same text again,
    // which also covers the keys not picked out above.
    EXPECT_EQ(Text(read.get()), stored);
    EXPECT_TRUE(read->Equals(written.get(), 0));

    // Loaded over settings of their own: only the keys the stored form has change.
    FolderImport(folder, uR"({"Storage": "2"})"_s);
    // Loads into the object already filled, not a new one: its values are not the defaults, so a
    // key that was reset instead of kept would show.
    written->LoadForFolder(fAccess.get(), u"1"_s, folder);
    EXPECT_EQ(written->GetStorage(), u"2"_s);
    EXPECT_EQ(written->GetStorageSubfolder(), u"Enc/%Y"_s);
    EXPECT_EQ(written->GetItemType(), pitJingle);
    EXPECT_EQ(written->GetOverwritePolicy(), opReplaceMetadata);
    EXPECT_EQ(written->GetTranscodeCondition(), tcOtherFormat);
    EXPECT_EQ(written->GetTranscodeSettings()->GetAudioFormat(), effFLAC);
    EXPECT_EQ(written->GetTranscodeSettings()->GetBitrate(), 256);
    EXPECT_EQ(written->GetImportTasks(), (TFileImportTasks{fitNativeTags, fitAutoCue}));
    // Also inside the encoder settings.
    FolderImport(folder, uR"({"TranscodeSettings": {"Bitrate": "96"}})"_s);
    // The nested object is merged key by key as well: the bitrate goes from 256 to 96 while the
    // format stays FLAC.
    written->LoadForFolder(fAccess.get(), u"1"_s, folder);
    EXPECT_EQ(written->GetTranscodeSettings()->GetAudioFormat(), effFLAC);
    EXPECT_EQ(written->GetTranscodeSettings()->GetBitrate(), 96);
    EXPECT_EQ(written->GetOverwritePolicy(), opReplaceMetadata);

    // The import tasks, stored as the list of their keys (or as one text), and the encoder
    // settings also as their JSON text.
    const struct {
        // An unknown key is dropped and the rest of the list kept. An empty list or "-" means no
        // tasks, whereas a form without the key leaves the default of all tasks, so the two must
        // not be confused.
        const char* Stored;
        TFileImportTasks Expected;
    } tasks[] = {
        {R"({"ImportTasks": ["NativeTags", "Nonsense"]})", {fitNativeTags}},
        {R"({"ImportTasks": []})", {}},
        {R"({"ImportTasks": "-"})", {}},
        {R"({"ImportTasks": "All"})", TFileImportTasks::All()},
        {R"({"ImportTasks": "Duration,Loudness"})", {fitDuration, fitLoudness}},
        {R"({"Storage": "1"})", TFileImportTasks::All()},
    };
    for (const auto& c : tasks) {
        FolderImport(folder, QString::fromUtf8(c.Stored));
        EXPECT_EQ(LoadedFor(folder)->GetImportTasks(), c.Expected) << c.Stored;
    }
    // Here the value is a string with escaped JSON inside, not an object, and must load with the
    // same result as the nested form.
    FolderImport(folder, uR"({"TranscodeSettings": "{\"AudioFormat\": \"Opus\", \"Bitrate\": \"96\"}"})"_s);
    Ref<IDBImportSettings> fromText = LoadedFor(folder);
    EXPECT_EQ(fromText->GetTranscodeSettings()->GetAudioFormat(), effOpus);
    EXPECT_EQ(fromText->GetTranscodeSettings()->GetBitrate(), 96);
}

// Runs the fixture's tests once for each system. The test of the defaults is a plain TEST and
// needs no database, so it runs once.
INSTANTIATE_TEST_SUITE_P(Systems, DBImportSettingsTest,
                         testing::Values(TSQLSystem::SQLite, TSQLSystem::PostgreSQL, TSQLSystem::MySQL), DBTestParamName);

}  // namespace
