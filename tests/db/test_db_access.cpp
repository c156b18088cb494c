// The access client on SQLite, PostgreSQL and MariaDB: storage paths both ways, the item cache,
// uploads into a storage folder by each overwrite policy (and never out of it), and a generated
// audio file imported and found again by a search with its tags and length.
#include "db_library_support.h"

#include "app/filemanager/file_manager.h"
#include "dbclient/access/db_import_settings.h"
#include "dbclient/access/db_tools.h"
#include "playlist/search/standard_attributes.h"
#include "dbclient/access/item_cache.h"
#include "dbclient/access/sql_db_access.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "processing/encoder/file_encoder.h"
#include "tools/expand/expand_variables.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/tools/automix_rules.h"
#include "audio/items/audio_model_classes.h"
#include "playlist/kinds/container_like_intf.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace dbtest;
using namespace DBTypes;

namespace {

// Counts the backends it makes: one per request without a kept backend.
class TCountingAccess final : public TBaseSQLDBAccess {
public:
    using TBaseSQLDBAccess::TBaseSQLDBAccess;
    // Every call counts, also one whose creation then fails, because the counter goes up before
    // the base class makes the backend. Callers get the base class's backend unchanged, so the
    // tests measure the client's ordinary behaviour.
    Ref<IDBBackend> CreateBackend() override
    {
        ++Backends;
        return TBaseSQLDBAccess::CreateBackend();
    }
    // Never set back to zero: setup steps and earlier calls count too. A test therefore notes the
    // value before the call it measures and compares the difference, as in Backends - before.
    int Backends = 0;
};

// A 16-bit stereo WAV of silence with title and artist in its INFO list.
QByteArray GeneratedWAV(double iSeconds, const QByteArray& iTitle, const QByteArray& iArtist)
{
    // Appends the number's bytes as they lie in memory, which on a little-endian machine is the
    // byte order RIFF asks for.
    const auto u32 = [](QByteArray& b, quint32 v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [](QByteArray& b, quint16 v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    // Appends one INFO entry: a four-letter ID, the size, then the value with its closing zero,
    // padded to an even length. "Generated Tune" has 14 bytes, 15 with the zero, so a second zero
    // makes 16; "Test Artist" has 11, so 12 needs no padding. The padding is counted in the size,
    // and so in the size of the list around it.
    const auto text = [&](QByteArray& b, const char* id, QByteArray value) {
        value.append('\0');
        if (value.size() % 2)
            value.append('\0');
        b.append(id, 4);
        u32(b, quint32(value.size()));
        b.append(value);
    };
    // The fraction of a frame is cut off. 2.5 seconds give 110250 frames, and at 4 bytes per frame
    // the data chunk holds 441000 bytes.
    const quint32 frames = quint32(iSeconds * 44100);
    QByteArray body;
    body.append("WAVEfmt ", 8);
    // The format chunk has 16 bytes: PCM (1), 2 channels, 44100 frames a second, 176400 bytes a
    // second, 4 bytes per frame and 16 bits per sample. These must agree with one another, since a
    // reader works out the length from the data size and the byte rate.
    u32(body, 16);
    u16(body, 1);
    u16(body, 2);
    u32(body, 44100);
    u32(body, 44100 * 4);
    u16(body, 4);
    u16(body, 16);
    body.append("data", 4);
    // Four bytes per frame make this size even in all cases, so the LIST chunk can follow directly
    // without a padding byte.
    u32(body, frames * 4);
    body.append(QByteArray(int(frames * 4), '\0'));
    QByteArray info("INFO", 4);
    text(info, "INAM", iTitle);
    text(info, "IART", iArtist);
    body.append("LIST", 4);
    // The size includes the word INFO, which info already begins with. For "Generated Tune" and
    // "Test Artist" it is 4 + (8 + 16) + (8 + 12) = 48.
    u32(body, quint32(info.size()));
    body.append(info);
    QByteArray file("RIFF", 4);
    // Written last because it needs the finished body. It counts everything from "WAVE" on, but
    // not the RIFF word and this size field themselves.
    u32(file, quint32(body.size()));
    return file + body;
}

// Each test gets a new database, an empty storage folder registered in it as storage "1", and a
// counting client logged in as administrator. Nothing carries over between tests, so they may rely
// on exact IDs and on names such as "song (1).mp3".
class DBAccessTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        // The macro must stand in SetUp itself: FAIL and GTEST_SKIP return from the function they
        // are used in. When they do, the members below stay empty and gtest does not run the
        // test's body.
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        // The closing slash matters, as the tests build expected names by appending to fStore. The
        // storage is registered without it (chopped(1)), and the client is expected to add it
        // again.
        fStore = fRoot.path() + u"/Store/"_s;
        QDir().mkpath(fStore);
        // The storage is posted through a backend of its own before the client exists, so the
        // client finds it without a ReloadConfig.
        Ref<TLibrarySQLDBBackend> backend = LibraryBackend(*fMusic, fInstance.get());
        Ask(backend.get(), u"POST"_s, u"/storages"_s,
            QStringLiteral(R"({"Name": "Music", "DefaultLocation": "%1"})").arg(fStore.chopped(1)).toUtf8().constData());
        fAccess = NewAccess();
    }
    // Makes a further client of the same database with its own configuration. Tests use it to try
    // other settings, or to see what is stored now when fAccess still holds values it read
    // earlier. It works on a copy of iConfig, and the station is "1" whatever the caller put
    // there.
    Ref<TCountingAccess> NewAccess(const TDBAccessConfig& iConfig = {})
    {
        TSQLDBBackendSettings settings;
        settings.ServerType = fMusic->Type();
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        TDBAccessConfig config = iConfig.Copy();
        config.DefaultStation = u"1"_s;
        return MakeRef<TCountingAccess>(fInstance.get(), false, settings, fMusic->Database().ConnectionString(), config);
    }
    // An item that is not stored yet and has no filename. The 120 seconds are a known starting
    // value, which the replace test tells apart from its own 90.
    Ref<IPlaylistItem> Song(const QString& iTitle)
    {
        Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(FactoryOf(fInstance.get())->CreateObjectByClassID(IID_IPlaylistItem, u"File"_s));
        item->SetTitle(iTitle);
        item->SetDuration(120);
        return item;
    }
    // Uploads iBytes to storage "1" from memory. Without iItem a new song is made whose title is
    // the file name, which is why a later check expects the title "song.mp3". The buffer lives on
    // this stack frame, so the upload has to be finished with it when the call returns.
    Ref<IPlaylistItem> Upload(const QString& iName, const QByteArray& iBytes, TDBOverwritePolicy iPolicy,
                              IPlaylistItem* iItem = nullptr)
    {
        QBuffer buffer;
        buffer.setData(iBytes);
        buffer.open(QIODevice::ReadOnly);
        Ref<IPlaylistItem> item = iItem ? Ref<IPlaylistItem>(iItem) : Song(iName);
        return fAccess->UploadFileFromStream(&buffer, 0, item.get(), u"1"_s, iName, {}, {}, iPolicy, nullptr);
    }
    // A file that cannot be opened gives the text "<missing>" rather than an empty array, so a
    // failed comparison shows the difference between no file and an empty one.
    static QByteArray Read(const QString& iFilename)
    {
        QFile file(iFilename);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // A local file outside the storage, as an import finds it; empty when it cannot be written.
    QString Incoming(const QString& iName, const QByteArray& iBytes)
    {
        // The file is closed, and its buffered bytes are written out, when the QFile leaves this
        // function; the import can then open it by name. Callers check for the empty result before
        // they go on.
        QDir().mkpath(fRoot.path() + u"/incoming"_s);
        QFile file(fRoot.path() + u"/incoming/"_s + iName);
        if (!file.open(QIODevice::WriteOnly) || file.write(iBytes) != iBytes.size())
            return {};
        return file.fileName();
    }
    // Hidden files are listed as well, so a temporary file with a leading dot would not escape the
    // check for leftovers. Sub-folders are not searched.
    QStringList StoreFiles()
    {
        return QDir(fStore).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // The order of these members matters, as they are destroyed from last to first: the client
    // goes before the temporary folder, the database and finally the instance it was made with. A
    // new member that uses one of them belongs below it.
    Ref<TLibraryInstance> fInstance = MakeRef<TLibraryInstance>();
    std::unique_ptr<TMusicDatabase> fMusic;
    QTemporaryDir fRoot;
    QString fStore;
    Ref<TCountingAccess> fAccess;
};

TEST_P(DBAccessTest, StoragePathsBothWays)
{
    // The three checks belong together: the location is the local prefix, which forward puts in
    // place of "/storages/1/files/" and backward takes off again. "Rock/a.mp3" need not exist,
    // because only the name is translated.
    EXPECT_EQ(fAccess->GetStorageLocation(u"1"_s), fStore);
    EXPECT_EQ(fAccess->AdjustSingleFilenameForward(u"/storages/1/files/Rock/a.mp3"_s), fStore + u"Rock/a.mp3"_s);
    EXPECT_EQ(fAccess->AdjustSingleFilenameBackward(fStore + u"Rock/a.mp3"_s), u"/storages/1/files/Rock/a.mp3"_s);
    // Unknown storages and names outside every storage stay as they are; letter case counts here.
    for (const QString& name : {u"/storages/9/files/a.mp3"_s, u"/elsewhere/a.mp3"_s})
        EXPECT_EQ(fAccess->AdjustSingleFilenameForward(name), name);
    const QString otherCase = fStore.toUpper() + u"a.mp3"_s;
    EXPECT_EQ(fAccess->AdjustSingleFilenameBackward(otherCase), otherCase);

    // An override location gains its "/"; backup and cache names follow the storage's roots.
    TDBAccessConfig config;
    config.OverrideLocations = MakeRef<TStringsAdapter>();
    // The key is the storage's ID. The override belongs to this one client; fAccess still maps
    // storage "1" to fStore. Only names are translated here, so the folder does not have to exist.
    config.OverrideLocations->AddValue(u"1"_s, u"/mnt/music"_s);
    Ref<TCountingAccess> other = NewAccess(config);
    EXPECT_EQ(other->AdjustSingleFilenameForward(u"/storages/1/files/x/y.mp3"_s), u"/mnt/music/x/y.mp3"_s);
    Ref<IPlaylistItem> item = Song(u"t"_s);
    SetItemFilename(item.get(), u"/storages/1/files/x/y.mp3"_s);
    // Both translations change the given item in place. The second call must bring back exactly
    // the storage path set above, or an item that is loaded and saved again would lose its link to
    // the storage.
    other->TranslateFilenamesForward(item.get());
    EXPECT_EQ(ItemFilename(item.get()), u"/mnt/music/x/y.mp3"_s);
    other->TranslateFilenamesBackwards(item.get());
    EXPECT_EQ(ItemFilename(item.get()), u"/storages/1/files/x/y.mp3"_s);

    // Storages in natural order of their IDs.
    Ref<TLibrarySQLDBBackend> backend = LibraryBackend(*fMusic, fInstance.get());
    // Nine more storages take the IDs 2 to 10. Ten is the first ID that shows the difference:
    // sorted as text it would come before 2.
    for (int i = 2; i <= 10; ++i)
        Ask(backend.get(), u"POST"_s, u"/storages"_s, R"({"Name": "More", "DefaultLocation": "/srv/more"})");
    // The client was made and asked before these storages were added, so it has to read its
    // configuration again to know them.
    fAccess->ReloadConfig();
    QStringList ids;
    for (const TDBStorageInfo& s : fAccess->GetStorages())
        ids << s.ID;
    EXPECT_EQ(ids.join(u","_s), u"1,2,3,4,5,6,7,8,9,10"_s);
    EXPECT_EQ(fAccess->GetStorageLocation(u"10"_s), u"/srv/more/"_s);
}

TEST_P(DBAccessTest, UploadsFollowTheOverwritePolicy)
{
    // The number goes before the extension and counts up to the first free name: song.mp3, then
    // song (1).mp3, then song (2).mp3. The contents read back below show that each upload went
    // into its own file.
    const Ref<IPlaylistItem> first = Upload(u"song.mp3"_s, "one", opRename);
    EXPECT_EQ(ItemFilename(first.get()), fStore + u"song.mp3"_s);
    EXPECT_EQ(ItemFilename(Upload(u"song.mp3"_s, "two", opRename).get()), fStore + u"song (1).mp3"_s);
    EXPECT_EQ(ItemFilename(Upload(u"song.mp3"_s, "three", opRename).get()), fStore + u"song (2).mp3"_s);
    EXPECT_EQ(Read(fStore + u"song.mp3"_s), "one");
    EXPECT_EQ(Read(fStore + u"song (2).mp3"_s), "three");

    // A file that is there but not registered is never overwritten by a new name's upload.
    QFile stray(fStore + u"stray.mp3"_s);
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.write("keep");
    stray.close();
    EXPECT_EQ(ItemFilename(Upload(u"stray.mp3"_s, "new", opRename).get()), fStore + u"stray (1).mp3"_s);
    EXPECT_EQ(Read(fStore + u"stray.mp3"_s), "keep");
    // Skip refuses here as well, although the database has no item for this file: a file on disk
    // is enough to block the name.
    EXPECT_THROW(Upload(u"stray.mp3"_s, "new", opSkip), EFileExists);

    EXPECT_THROW(Upload(u"song.mp3"_s, "skip", opSkip), EFileExists);
    // Replace: the stored item keeps its ID, title and attributes; the file and the length change.
    Ref<IPlaylistItem> stored = fAccess->LookupByInternalID(first->GetDatabaseID());
    // The genre is stored before the replacement so that its survival can be checked. The newer
    // item brings a different title and length, and only the length of 90 may reach the stored
    // item.
    stored->GetAttributes()->SetValue(u"Genre"_s, u"Rock"_s);
    fAccess->UpdatePlaylistItem(stored.get());
    Ref<IPlaylistItem> newer = Song(u"Other title"_s);
    newer->SetDuration(90);
    const Ref<IPlaylistItem> replaced = Upload(u"song.mp3"_s, "four", opReplace, newer.get());
    EXPECT_EQ(replaced->GetDatabaseID(), first->GetDatabaseID());
    Ref<IPlaylistItem> after = fAccess->LookupByInternalID(first->GetDatabaseID());
    EXPECT_EQ(after->GetTitle(), u"song.mp3"_s);
    EXPECT_EQ(after->GetAttributes()->GetValue(u"Genre"_s), u"Rock"_s);
    EXPECT_EQ(after->GetDuration(), 90);
    EXPECT_EQ(Read(fStore + u"song.mp3"_s), "four");
    // Nothing half-written is left beside the files.
    for (const QString& name : StoreFiles())
        EXPECT_FALSE(name.endsWith(u".part"_s)) << name.toStdString();
}

TEST_P(DBAccessTest, UploadNamesNeverLeaveTheStorage)
{
    // Beside the storage: a folder whose name differs in letter case only, and a link out of it.
    const QString sibling = fRoot.path() + u"/store/"_s;
    QDir().mkpath(sibling);
    ASSERT_TRUE(QFile::link(fRoot.path(), fStore + u"out"_s));
    // Names that leave the storage in different ways: by going up at once, by going up after
    // entering a folder, into the sibling, and through the link. "out/Store/../x.mp3" follows the
    // link to the root, enters the storage and leaves it again, so it ends at x.mp3 in the root.
    // "." is no file name at all, but the folder itself.
    for (const QString& name : {u"../outside.mp3"_s, u"a/../../outside.mp3"_s, u"../store/x.mp3"_s, u"out/x.mp3"_s,
                                u"out/Store/../x.mp3"_s, u"."_s})
        EXPECT_TRUE(Failure([&] { Upload(name, "x", opRename); }).startsWith(u"Exception Destination filename "_s))
            << name.toStdString();
    // The exception alone is not enough: a file written before the refusal would show up in one of
    // these places.
    EXPECT_TRUE(QDir(sibling).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QFile::exists(fRoot.path() + u"/outside.mp3"_s));
    EXPECT_FALSE(QFile::exists(fRoot.path() + u"/x.mp3"_s));
    // Inside, a sub-folder is made; the stored name is the storage form.
    const Ref<IPlaylistItem> nested = Upload(u"Pop/new/a.mp3"_s, "a", opRename);
    EXPECT_EQ(Read(fStore + u"Pop/new/a.mp3"_s), "a");
    Ref<ISQLResultSet> row = fMusic->Open()
                                 ->PrepareStatement(u"SELECT storage, filename FROM items WHERE idx=%1"_s.arg(nested->GetDatabaseID()))
                                 ->ExecuteQueryPrepared();
    ASSERT_TRUE(row->First());
    // Result columns count from 1, so 2 is the filename. The table keeps only the path below the
    // storage, without "/storages/1/files/" and without the local folder.
    EXPECT_EQ(row->GetString(2), u"Pop/new/a.mp3"_s);
    EXPECT_EQ(fAccess->ReverseLookup(fStore + u"Pop/new/a.mp3"_s)->GetDatabaseID(), nested->GetDatabaseID());
    // A path outside every storage gives an empty reference rather than an exception, unlike the
    // lookup of an unknown external ID.
    EXPECT_FALSE(fAccess->ReverseLookup(fRoot.path() + u"/elsewhere.mp3"_s));
}

TEST_P(DBAccessTest, ItemCacheAsksOncePerID)
{
    const QString id = Upload(u"jingle.mp3"_s, "j", opRename)->GetDatabaseID();
    TDBItemCache cache(fInstance.get(), fAccess.get());
    // Taken after the upload, which made backends of its own.
    const int before = fAccess->Backends;
    Ref<IPlaylistItem> one = cache.CreatePlaylistItem(id);
    Ref<IPlaylistItem> two = cache.CreatePlaylistItem(id);
    EXPECT_EQ(fAccess->Backends - before, 1);
    // Two calls give two objects although only one request was made. Changing the title of one
    // must not reach the other or the cache, so the third call still gets the stored title.
    EXPECT_NE(one.get(), two.get());
    one->SetTitle(u"changed"_s);
    EXPECT_EQ(two->GetTitle(), u"jingle.mp3"_s);
    EXPECT_EQ(cache.CreatePlaylistItem(id)->GetTitle(), u"jingle.mp3"_s);

    // With no handler set, the backend's 404 reaches the caller. The same ID is asked again below
    // with a handler in place.
    EXPECT_THROW(cache.CreatePlaylistItem(u"999999"_s), EDBBackendException404);
    int calls = 0;
    cache.OnInvalidItem = [&](TDBItemCache&, const QString& iID, const QString& iMessage, Ref<IPlaylistItem>& ioItem) {
        ++calls;
        EXPECT_EQ(iID, u"999999"_s);
        EXPECT_FALSE(iMessage.isEmpty());
        ioItem = Song(u"stand-in"_s);
    };
    Ref<IPlaylistItem> replacement;
    // False says that the item is a substitute, while the replacement is still filled with what
    // the handler supplied.
    EXPECT_FALSE(cache.CreatePlaylistItemEx(u"999999"_s, replacement));
    EXPECT_EQ(replacement->GetTitle(), u"stand-in"_s);
    cache.CreatePlaylistItem(u"999999"_s);
    // One call for each of the two requests made with the handler in place. The substitute is not
    // kept in the cache, so an item that is added later can still be found.
    EXPECT_EQ(calls, 2);
}

TEST_P(DBAccessTest, ImportedFileIsFoundWithItsTagsAndLength)
{
    // The file name alone could explain the title, but not the artist, so the artist in the search
    // result shows that the tags were read. The length has to come from the audio itself: 110250
    // frames at 44100 a second are 2.5 seconds.
    const QString local = Incoming(u"Generated Tune.wav"_s, GeneratedWAV(2.5, "Generated Tune", "Test Artist"));
    ASSERT_FALSE(local.isEmpty());

    Ref<IDBImportSettings> settings = NewImportSettings(fInstance.get());
    settings->SetStorage(u"1"_s);
    settings->SetStorageSubfolder(u"Imports"_s);
    settings->SetItemType(SendalonTypes::pitJingle);
    Ref<IPlaylistItem> stored = fAccess->ImportFile(local, nullptr, u"1"_s, {}, {}, settings.get(), nullptr);
    EXPECT_EQ(ItemFilename(stored.get()), fStore + u"Imports/Generated Tune.wav"_s);
    // The import copies: the source file stays where it was, which also lets the test import it a
    // second time.
    EXPECT_TRUE(QFile::exists(local));

    Ref<IStrings> parameters = MakeRef<TStringsAdapter>();
    parameters->AddValue(u"term"_s, u"generated tune"_s);
    // This asks the database directly, so the filename comes back in its storage form. The item
    // returned by ImportFile above has the local path instead.
    const QString found = fAccess->ProcessRequest(u"GET"_s, u"/search"_s, parameters.get())->AsJSon(false, false);
    EXPECT_EQ(Members(found, {u"Title"_s, u"Artist"_s, u"Duration"_s, u"Type"_s, u"Filename"_s, u"DatabaseID"_s}),
              Compact(QStringLiteral(R"([{"Title": "Generated Tune", "Artist": "Test Artist", "Duration": 2.5, "Type": "Jingle",
                                          "Filename": "/storages/1/files/Imports/Generated Tune.wav", "DatabaseID": "%1"}])")
                          .arg(stored->GetDatabaseID())
                          .toUtf8()
                          .constData()));
    // The same file again under the default policy gets a name of its own.
    Ref<IPlaylistItem> again = fAccess->ImportFile(local, nullptr, u"1"_s, {}, {}, settings.get(), nullptr);
    EXPECT_EQ(ItemFilename(again.get()), fStore + u"Imports/Generated Tune (1).wav"_s);
}

TEST_P(DBAccessTest, ImportIntoAFolderTakesItsSettingsOverACopyOfTheCallers)
{
    const QString folder = fAccess->CreateFolder(u"jingles"_s, u"root"_s);
    // The folder's import settings are one JSON text under "Import", with "ImportSettingsOverride"
    // as the switch beside it. The text names a sub-folder and an item type but no storage, so
    // both sides of the merge are put to use.
    Ref<IPersistentObject> values = CreatePersistentObject();
    values->SetString(u"ImportSettingsOverride"_s, u"on"_s);
    values->SetString(u"Import"_s, uR"({"StorageSubfolder": "Jingles", "ItemType": "Jingle"})"_s);
    fAccess->ProcessRequestForStation(u"PUT"_s, u"/folders/%1/config"_s.arg(folder), u"1"_s, nullptr, values.get());
    const QString local = Incoming(u"Sting.wav"_s, GeneratedWAV(1.0, "Sting", "Artist"));
    ASSERT_FALSE(local.isEmpty());

    Ref<IDBImportSettings> settings = NewImportSettings(fInstance.get());
    settings->SetStorage(u"1"_s);
    settings->SetStorageSubfolder(u"Caller"_s);
    Ref<IPlaylistItem> stored = fAccess->ImportFile(local, nullptr, u"1"_s, folder, {}, settings.get(), nullptr);
    // The folder's values where it has them, the caller's storage where it has none.
    EXPECT_EQ(ItemFilename(stored.get()), fStore + u"Jingles/Sting.wav"_s);
    EXPECT_EQ(stored->GetItemType(), SendalonTypes::pitJingle);
    EXPECT_EQ(fAccess->GetFolderContent(folder)->GetCount(), 1);
    // The folder's values went into a copy. If they were written into the caller's object, its
    // next import would still go to "Jingles", even for another folder.
    EXPECT_EQ(settings->GetStorageSubfolder(), u"Caller"_s);
    EXPECT_EQ(settings->GetItemType(), SendalonTypes::pitUnknown);
}

TEST_P(DBAccessTest, ImportTranscodesWhenAskedAndExpandsTheSubfolder)
{
    // Temporary folders of the import go here, so that the test sees what is left behind.
    const QString temp = fRoot.path() + u"/tmp"_s;
    QDir().mkpath(temp);
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // Qt takes its temporary path on Unix from TMPDIR, so the import's temporary folders end up in
    // an empty folder that can be checked. The variable belongs to the whole process and is put
    // back at the end.
    qputenv("TMPDIR", temp.toUtf8());
    // With the clock fixed at 1 May 2024, "%Y" in the sub-folder expands to 2024 on whatever day
    // the test runs.
    TStationClockOverride clock([] { return EncodeDateTime(2024, 5, 1, 13); });
    // The expander is set for the whole program and not for this client, so it is cleared again
    // after the loop.
    SetStorageFolderExpander([](IInstanceData* iInstance, const QString& iTemplate) { return ExpandVars(iInstance, iTemplate); });

    const QString local = Incoming(u"Tune.wav"_s, GeneratedWAV(1.5, "Tune", "Artist"));
    ASSERT_FALSE(local.isEmpty());

    struct TCase {
        SendalonTypes::TTranscodeCondition Condition;
        SendalonTypes::TEncoderFileFormat Format;
        QString Subfolder, Stored, Magic;  // the encoder writes FLAC in an Ogg stream
    };
    const TCase cases[] = {
        {SendalonTypes::tcAlways, SendalonTypes::effFLAC, u"Enc/%Y"_s, u"Enc/2024/Tune.flac"_s, u"OggS"_s},
        // Already in the target format: stored as it is, nothing made on the way.
        {SendalonTypes::tcOtherFormat, SendalonTypes::effWAV16, u"Same"_s, u"Same/Tune.wav"_s, u"RIFF"_s},
        {SendalonTypes::tcOtherFormat, SendalonTypes::effFLAC, u""_s, u"Tune.flac"_s, u"OggS"_s},
    };
    for (const TCase& c : cases) {
        Ref<IDBImportSettings> settings = NewImportSettings(fInstance.get());
        settings->SetStorage(u"1"_s);
        settings->SetStorageSubfolder(c.Subfolder);
        settings->SetTranscodeCondition(c.Condition);
        settings->GetTranscodeSettings()->SetAudioFormat(c.Format);
        // Skip makes a name that is already taken an error. Under the default policy the import
        // would choose another name, and the second attempt below would succeed.
        settings->SetOverwritePolicy(opSkip);
        Ref<IPlaylistItem> stored = fAccess->ImportFile(local, nullptr, u"1"_s, {}, {}, settings.get(), nullptr);
        EXPECT_EQ(ItemFilename(stored.get()), fStore + c.Stored);
        // The first four bytes show what the file really contains. The extension alone would also
        // be right if a WAV had merely been renamed to ".flac".
        EXPECT_EQ(Read(fStore + c.Stored).left(4), c.Magic.toLatin1()) << c.Stored.toStdString();
        EXPECT_EQ(fAccess->CreatePlaylistItem(stored->GetDatabaseID(), false)->GetTitle(), u"Tune"_s);
        EXPECT_TRUE(QDir(temp).isEmpty()) << c.Stored.toStdString();
        // Again under "skip": refused, and the transcoded file of the attempt is gone too.
        EXPECT_THROW(fAccess->ImportFile(local, nullptr, u"1"_s, {}, {}, settings.get(), nullptr), EFileExists);
        EXPECT_TRUE(QDir(temp).isEmpty()) << c.Stored.toStdString();
    }
    SetStorageFolderExpander({});
    // An empty value is treated like an unset one.
    if (oldTemp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTemp);
}

TEST_P(DBAccessTest, FileItemLevelsAreStoredAndRead)
{
    // The program's own file item, whose levels the library keeps in its level columns.
    Ref<TLibraryInstanceOf<TFilePlaylistItem>> instance = MakeRef<TLibraryInstanceOf<TFilePlaylistItem>>();
    Ref<TLibrarySQLDBBackend> backend = LibraryBackend(*fMusic, instance.get());
    Ref<IPlaylistItem> item =
        QueryRef<IPlaylistItem>(FactoryOf(instance.get())->CreateObjectByClassID(IID_IPlaylistItem, u"File"_s));
    auto* file = dynamic_cast<IFileItem*>(item.get());
    ASSERT_NE(file, nullptr);
    item->SetTitle(u"Measured"_s);
    SetItemFilename(item.get(), u"/storages/1/files/m.wav"_s);
    file->SetLevel(SendalonTypes::ltPeak, -3.5);
    file->SetLevel(SendalonTypes::ltLoudness, -18.25);
    // The order is fixed: inserting gives the ID under which the item's data is then saved.
    const std::int32_t id = backend->InsertItem(item.get());
    backend->SaveItemData(id, item.get());

    Ref<IPlaylistItem> loaded = backend->LoadSingleItem(QString::number(id));
    auto* back = dynamic_cast<IFileItem*>(loaded.get());
    ASSERT_NE(back, nullptr);
    EXPECT_DOUBLE_EQ(back->GetLevel(SendalonTypes::ltPeak), -3.5);
    EXPECT_DOUBLE_EQ(back->GetLevel(SendalonTypes::ltLoudness), -18.25);
    // The true peak was never set. It is stored as NULL, as the query below checks, and comes back
    // as the marker for "not measured" rather than as 0, which would be a real level.
    EXPECT_EQ(back->GetLevel(SendalonTypes::ltTruePeak), LevelNotMeasured);
    // Not measured is no number at all in the table.
    Ref<ISQLPreparedStatement> row =
        fMusic->Open()->PrepareStatement(u"SELECT level_peak, level_truepeak FROM items WHERE idx=:id"_s);
    row->SetIntByName(u"id"_s, id);
    Ref<ISQLResultSet> rows = row->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->First());
    EXPECT_DOUBLE_EQ(rows->GetFloat(1), -3.5);
    EXPECT_TRUE(rows->IsNull(2));
}

TEST_P(DBAccessTest, DatabaseReferencesResolveInsideTheirStorage)
{
    QDir().mkpath(fStore + u"Rock"_s);
    QFile song(fStore + u"Rock/a.wav"_s);
    ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    song.write(GeneratedWAV(0.5, "A", "B"));
    song.close();
    QFile outside(fRoot.path() + u"/secret.wav"_s);
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    QFile::link(fRoot.path(), fStore + u"escape"_s);

    TDBAccessConfig config;
    config.UseDBServerURLs = true;
    // With UseDBServerURLs the client hands out references instead of local paths. A reference has
    // the form "dbserver:database ID:storage ID:path", so the prefix below stands for storage "1"
    // of this database.
    Ref<TCountingAccess> remote = NewAccess(config);
    const QString prefix = u"dbserver:%1:1:"_s.arg(remote->GetDatabaseID());
    // Stored names become references, and references lead to the storage's files.
    EXPECT_EQ(remote->AdjustSingleFilenameForward(u"/storages/1/files/Rock/a.wav"_s), prefix + u"Rock/a.wav"_s);
    // The expected path is the canonical one, since the temporary folder may itself be reached
    // through a link. Comparing with fStore as it stands could then fail for a correct result.
    const QString local = QFileInfo(fStore).canonicalFilePath() + u"/Rock/a.wav"_s;
    // An empty second value means that the reference must be refused. Backslashes and a scheme in
    // capitals are accepted; an unknown storage, another database's ID and a reference without a
    // path are not. The outside file really exists, so its refusal cannot be put down to a missing
    // file.
    const std::pair<QString, QString> cases[] = {
        {prefix + u"Rock/a.wav"_s, local},
        {prefix + u"Rock\\a.wav"_s, local},
        {u"DBSERVER:%1:1:Rock/a.wav"_s.arg(remote->GetDatabaseID()), local},
        {prefix + u"../secret.wav"_s, {}},
        {prefix + u"Rock/../../secret.wav"_s, {}},
        {prefix + u"escape/secret.wav"_s, {}},  // a link out of the storage
        {u"dbserver:%1:9:Rock/a.wav"_s.arg(remote->GetDatabaseID()), {}},
        {u"dbserver:other:1:Rock/a.wav"_s, {}},
        {prefix, {}},
    };
    for (const auto& [reference, expected] : cases) {
        QString resolved;
        EXPECT_EQ(ResolveDatabaseURL(fInstance.get(), reference, resolved), !expected.isEmpty()) << reference.toStdString();
        if (!expected.isEmpty()) {
            EXPECT_EQ(resolved, expected) << reference.toStdString();
        }
    }
    // The file manager reaches the storage's file by its reference, and nothing outside.
    Ref<TFileManager> manager = Create<TFileManager>(fInstance.get());
    Ref<IFileData> data = manager->CreateFileDataForFile(prefix + u"Rock/a.wav"_s, SendalonTypes::apOnAir, false);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetSize(), song.size());
    EXPECT_THROW(manager->CreateFileDataForFile(prefix + u"../secret.wav"_s, SendalonTypes::apOnAir, false), EFileManagerError);

    // Once every client of the database is gone, nothing resolves.
    const QString reference = prefix + u"Rock/a.wav"_s;
    // Both clients have to go: fAccess serves the same database and could still resolve the
    // reference. The text itself does not depend on them, as it was put together before.
    remote.reset();
    fAccess.reset();
    QString resolved;
    EXPECT_FALSE(ResolveDatabaseURL(fInstance.get(), reference, resolved));
}

TEST_P(DBAccessTest, ItemsInBulkToolsAndTokens)
{
    const auto dummy = [&](const QString& iTitle) {
        Ref<IPlaylistItem> item =
            QueryRef<IPlaylistItem>(FactoryOf(fInstance.get())->CreateObjectByClassID(IID_IPlaylistItem, u"Dummy"_s));
        item->SetTitle(iTitle);
        return item;
    };
    const QString first = fAccess->AddPlaylistItem(dummy(u"First"_s).get(), {});
    const QString second = fAccess->AddPlaylistItem(dummy(u"Second"_s).get(), {});
    // The database is new, so all items are just the two added above.
    Ref<IPlaylist> all = fAccess->CreatePlaylistItemAll(false);
    ASSERT_EQ(all->GetCount(), 2);
    for (int i = 0; i < all->GetCount(); ++i)
        all->GetItem(i)->SetTitle(all->GetItem(i)->GetTitle() + u" (edit)"_s);
    fAccess->UpdatePlaylistItems(all.get());
    EXPECT_EQ(fAccess->CreatePlaylistItem(first, false)->GetTitle(), u"First (edit)"_s);
    // An unknown ID still gives a readable text with a question mark, and an empty ID gives an
    // empty text. Neither throws.
    EXPECT_EQ(FormatIDAndName(fAccess.get(), second), second + u": Second (edit)"_s);
    EXPECT_EQ(FormatIDAndName(fAccess.get(), u"999999"_s), u"999999: ?"_s);
    EXPECT_EQ(FormatIDAndName(fAccess.get(), {}), QString());

    // The database's standard attributes join the instance's.
    fAccess->SetConfigValue(u"StandardAttributes"_s,
                            uR"(<StandardAttributes><StandardAttribute Name="Mood"/><StandardAttribute Name="Era"/></StandardAttributes>)"_s);
    fAccess->ReloadConfig();
    // The instance has no standard attributes of its own, as the next check shows, so the list is
    // exactly the database's two in their stored order.
    EXPECT_EQ(GetStandardAttributeList(fInstance.get(), fAccess.get())->GetNames()->GetCommaText(), u"Mood,Era"_s);
    EXPECT_EQ(GetStandardAttributeList(fInstance.get(), nullptr)->GetNames()->GetCount(), 0);

    // Tokens for stored users only; the administrator logs in with his password.
    fMusic->AddUser(u"dj"_s, dbulDJ);
    Ref<TBaseSQLDBAuthClient> tokens = MakeRef<TBaseSQLDBAuthClient>(fMusic->Open());
    // Filled beforehand so that the check after the refusal means something: a failed request must
    // clear the token, not leave an old one for the caller to use.
    QString token = u"stale"_s, refresh = u"stale"_s;
    EXPECT_THROW(tokens->RequestToken(u"admin"_s, u"admin"_s, token, refresh), EAccessDenied);
    EXPECT_TRUE(token.isEmpty());
    EXPECT_THROW(tokens->RequestToken(u"dj"_s, u"wrong"_s, token, refresh), EAccessDenied);
    tokens->RequestToken(u"dj"_s, u"pw"_s, token, refresh);
    ASSERT_FALSE(token.isEmpty());
    // The token is tried out on a new backend, which must recognise the user from the token alone.
    EXPECT_EQ(fMusic->Backend(TDBAuthData::NewToken(token))->GetAuthInfo().UserName, u"dj"_s);
}

// Each operation asks the database only what it needs: bulk reads keep the caller's order
// (repeats repeated, unknown IDs left out), an empty external ID and an empty ID list ask
// nothing, and an item is filed in a folder with a second request only for a real folder.
TEST_P(DBAccessTest, OperationsAskOnlyWhatTheyNeed)
{
    const auto dummy = [&](const QString& iTitle) {
        Ref<IPlaylistItem> item
            = QueryRef<IPlaylistItem>(FactoryOf(fInstance.get())->CreateObjectByClassID(IID_IPlaylistItem, u"Dummy"_s));
        item->SetTitle(iTitle);
        return item;
    };
    const QString a = fAccess->AddPlaylistItem(dummy(u"A"_s).get(), {});
    const QString b = fAccess->AddPlaylistItem(dummy(u"B"_s).get(), {});

    // Requests is the number of backends a call may make. {b, a, b} brings three documents for one
    // request, and the empty list brings none for no request.
    const struct {
        QStringList IDs;
        QStringList Expected;
        int Requests;
    } bulk[] = {
        {{b, a, b}, {b, a, b}, 1},
        {{u"999999"_s}, {}, 1},
        {{a, u"999999"_s}, {a}, 1},
        {{}, {}, 0},
    };
    for (const auto& c : bulk) {
        const int before = fAccess->Backends;
        Ref<IPersistentArray> documents = fAccess->GetPlaylistItemDataMulti(c.IDs, false);
        QStringList ids;
        for (int i = 0; i < documents->GetCount(); ++i)
            ids << documents->GetItem(i)->AsObject()->FindString(u"DatabaseID"_s, {});
        EXPECT_EQ(ids, c.Expected) << c.IDs.join(u',').toStdString();
        EXPECT_EQ(fAccess->Backends - before, c.Requests) << c.IDs.join(u',').toStdString();
    }

    int before = fAccess->Backends;
    // Written as try and catch, since the message is checked as well as the exception. The
    // ADD_FAILURE line is reached only when nothing was thrown.
    try {
        fAccess->LookupByExternalID({});
        ADD_FAILURE() << "an empty external ID was looked up";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"External ID must not be empty"_s);
    }
    EXPECT_EQ(fAccess->Backends, before);
    try {
        fAccess->LookupByExternalID(u"X-none"_s);
        ADD_FAILURE() << "an unknown external ID was found";
    } catch (const EDBBackendException& e) {
        EXPECT_EQ(e.Code(), 404);
        EXPECT_EQ(e.Content(), u"External ID X-none not found"_s);
        EXPECT_EQ(e.Message(), u"External ID X-none not found"_s) << "the message a caller shows names the ID";
    }

    const QString folder = fAccess->CreateFolder(u"Gold"_s, u"root"_s);
    const struct {
        QString Folder;
        int Requests;
        bool Filed;
    } filing[] = {{{}, 1, false}, {u"unsorted"_s, 1, false}, {folder, 2, true}};
    for (const auto& c : filing) {
        before = fAccess->Backends;
        const QString id = fAccess->AddPlaylistItem(dummy(u"Filed in "_s + c.Folder).get(), c.Folder);
        EXPECT_EQ(fAccess->Backends - before, c.Requests) << c.Folder.toStdString();
        Ref<IPlaylist> content = fAccess->GetFolderContent(folder);
        bool found = false;
        for (int i = 0; i < content->GetCount(); ++i)
            found = found || content->GetItem(i)->GetDatabaseID() == id;
        EXPECT_EQ(found, c.Filed) << c.Folder.toStdString();
    }

    // The first day of the week stays a weekday, 1 (Monday) to 7.
    for (const auto& [stored, expected] : {std::pair {u"9"_s, 7}, std::pair {u"0"_s, 1}, std::pair {u"6"_s, 6}}) {
        fAccess->SetConfigValue(u"FirstDayOfWeek"_s, stored);
        fAccess->ReloadConfig();
        EXPECT_EQ(fAccess->GetFirstDayOfWeek(), expected) << stored.toStdString();
    }

    // The sub-playlists read once stay what they were over a reload of the configuration.
    const std::vector<TDBSubPlaylistInfo> first = fAccess->GetSubPlaylists();
    Ask(LibraryBackend(*fMusic, fInstance.get()).get(), u"PUT"_s, u"/subplaylists"_s,
        R"([{"TargetDuration": 3600}, {"Name": "News", "TargetDuration": 300}])");
    fAccess->ReloadConfig();
    EXPECT_EQ(fAccess->GetSubPlaylists().size(), first.size());
    const std::vector<TDBSubPlaylistInfo> fresh = NewAccess()->GetSubPlaylists();
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(fresh.back().Name, u"News"_s);
}

TEST_P(DBAccessTest, AutoMixRulesOfTheStationComeBeforeTheDatabasesAndAreCopies)
{
    // The rule classes must be known to the factory before stored lists are read, as the rules are
    // made again from their stored form.
    RegisterAutoMixRuleClasses(FactoryOf(fInstance.get()));
    // A stored rule list of ramp overlays, told apart by their duck levels.
    const auto stored = [&](std::initializer_list<int> iDuckLevels) {
        Ref<TAutoMixRuleList> list = Create<TAutoMixRuleList>(fInstance.get(), true);
        for (int level : iDuckLevels) {
            Ref<TRampOverlayAutoMixRule> rule = Create<TRampOverlayAutoMixRule>(fInstance.get());
            rule->SetDuckLevel(level);
            list->Add(rule.get());
        }
        return QueryRef<ISerializable>(list)->Save(0)->AsJSon(false, false);
    };
    const auto levels = [](IAutoMixRuleList* iRules) {
        std::vector<int> result;
        for (int i = 0; i < iRules->GetCount(); ++i)
            result.push_back(QueryRef<IOverlayAutoMixRule>(iRules->GetAutoMixRule(i))->GetDuckLevel());
        return result;
    };
    EXPECT_EQ(fAccess->GetAutoMixRules(u"1"_s)->GetCount(), 0);

    // The duck levels serve as names for the rules: -6 belongs to the database, -12 and -9 to
    // station "1". The expected order -12, -9, -6 thus shows the station's rules first, and
    // station "2" gets the -6 alone.
    fAccess->SetConfigValue(u"AutoMixRules"_s, stored({-6}));
    fAccess->SetStationConfigValue(u"1"_s, u"AutoMixRules"_s, stored({-12, -9}));
    // Read with the configuration, not per call.
    EXPECT_EQ(fAccess->GetAutoMixRules(u"1"_s)->GetCount(), 0);
    fAccess->ReloadConfig();
    EXPECT_EQ(levels(fAccess->GetAutoMixRules(u"1"_s).get()), (std::vector<int> {-12, -9, -6}));
    EXPECT_EQ(levels(fAccess->GetAutoMixRules(u"2"_s).get()), (std::vector<int> {-6}));
    EXPECT_EQ(levels(NewAccess()->GetAutoMixRules(u"1"_s).get()), (std::vector<int> {-12, -9, -6}));

    // The caller's list is its own: changing it leaves the cached rules alone.
    Ref<IAutoMixRuleList> mine = fAccess->GetAutoMixRules(u"1"_s);
    // Index 2 is the database's rule. Both kinds of change are tried, one to a rule and one to the
    // list, because a copy of the list alone would still share its rules with the cache.
    QueryRef<IOverlayAutoMixRule>(mine->GetAutoMixRule(2))->SetDuckLevel(-1);
    mine->Delete(0);
    EXPECT_EQ(levels(fAccess->GetAutoMixRules(u"1"_s).get()), (std::vector<int> {-12, -9, -6}));

    // A stored list that cannot be read is left out; the rest of the configuration loads.
    fAccess->SetStationConfigValue(u"1"_s, u"AutoMixRules"_s, u"{\"Items\": [ broken"_s);
    fAccess->SetConfigValue(u"FirstDayOfWeek"_s, u"3"_s);
    EXPECT_NO_THROW(fAccess->ReloadConfig());
    EXPECT_EQ(levels(fAccess->GetAutoMixRules(u"1"_s).get()), (std::vector<int> {-6}));
    EXPECT_EQ(fAccess->GetFirstDayOfWeek(), 3);
}

TEST_P(DBAccessTest, AdvertisingOfStoredHoursIsRefreshedAndOnlyChangedHoursAreSaved)
{
    const QDateTime ten(QDate(2026, 3, 2), QTime(10, 0));
    const auto hour = [&](std::initializer_list<QString> iTitles) {
        Ref<IPlaylist> playlist = FactoryOf(fInstance.get())->CreatePlaylist();
        for (const QString& title : iTitles) {
            Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(
                FactoryOf(fInstance.get())->CreateObjectByClassID(IID_IPlaylistItem, u"Dummy"_s));
            item->SetTitle(title);
            playlist->Add(item.get());
        }
        return playlist;
    };
    // Reading goes through the client and makes a backend as well, so this is called only after
    // the requests have been counted.
    const auto titles = [&](const QDateTime& iSlot) {
        Ref<IPlaylistVersionInfo> version;
        Ref<IPlaylist> playlist = fAccess->GetPlaylist(iSlot, u"1"_s, 0, version);
        QStringList result;
        for (int i = 0; i < playlist->GetCount(); ++i)
            result << playlist->GetItem(i)->GetTitle();
        return result;
    };
    // Three hours for three outcomes: 10:00 has an old spot, 11:00 is already up to date, and
    // 12:00 has an old spot but lies beyond the two hours asked for.
    fAccess->SavePlaylist(u"1"_s, ten, 0, hour({u"Song"_s, u"Ad old"_s}).get());
    fAccess->SavePlaylist(u"1"_s, ten.addSecs(3600), 0, hour({u"Ad new"_s}).get());
    fAccess->SavePlaylist(u"1"_s, ten.addSecs(7200), 0, hour({u"Ad old"_s}).get());

    // Without the advertising area nothing can be refreshed; no hours, no requests.
    EXPECT_THROW(fAccess->AutoUpdateAdvertising(u"1"_s, 0, ten, 1), Exception);
    int backends = fAccess->Backends;
    fAccess->AutoUpdateAdvertising(u"1"_s, 0, ten, 0);
    EXPECT_EQ(fAccess->Backends, backends);

    // A refresher that renews old spots and reports each hour's one problem.
    struct TReset {
        ~TReset() { SetAdvertisingRefresher({}); }
    } reset;
    // Spots are told by titles starting with "Ad". At 10:00 "Song" is passed over and "Ad old" is
    // renamed, giving inspected 1 and changed 1; at 11:00 "Ad new" counts as inspected only. The
    // error is reported in both hours, whether or not something changed.
    SetAdvertisingRefresher(
        [](IInstanceData*, IPlaylist* iPlaylist, int& oInspected, int& oChanged, QStringList& oErrors) {
            for (int i = 0; i < iPlaylist->GetCount(); ++i) {
                Ref<IPlaylistItem> item = iPlaylist->GetItem(i);
                if (!item->GetTitle().startsWith(u"Ad"_s))
                    continue;
                ++oInspected;
                if (item->GetTitle() == u"Ad old"_s) {
                    item->SetTitle(u"Ad new"_s);
                    ++oChanged;
                }
            }
            oErrors << u"Spot missing"_s;
        });
    auto& log = dynamic_cast<TTestSystemLog&>(*fInstance->GetSystemLog());
    const int before = log.Count();
    backends = fAccess->Backends;
    fAccess->AutoUpdateAdvertising(u"1"_s, 0, ten, 2);
    // Two reads and one save: the second hour had nothing to change.
    EXPECT_EQ(fAccess->Backends - backends, 3);
    EXPECT_EQ(titles(ten), (QStringList {u"Song"_s, u"Ad new"_s}));
    EXPECT_EQ(titles(ten.addSecs(3600)), (QStringList {u"Ad new"_s}));
    EXPECT_EQ(titles(ten.addSecs(7200)), (QStringList {u"Ad old"_s}));

    std::vector<TTestLogEntry> entries = log.Entries();
    // The log also holds lines from the earlier steps. Two hours with one error and one summary
    // each leave four entries, so 0 and 1 belong to the first hour and 2 and 3 to the second.
    entries.erase(entries.begin(), entries.begin() + before);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].Category, lcError);
    EXPECT_TRUE(entries[0].Message.endsWith(u": Spot missing"_s)) << entries[0].Message.toStdString();
    EXPECT_EQ(entries[1].Category, lcInfo);
    EXPECT_TRUE(entries[1].Message.endsWith(u": Advertising containers inspected: 1, changed: 1"_s))
        << entries[1].Message.toStdString();
    EXPECT_TRUE(entries[3].Message.endsWith(u": Advertising containers inspected: 1, changed: 0"_s))
        << entries[3].Message.toStdString();
    // Each line names its own hour.
    EXPECT_NE(entries[1].Message.section(u": "_s, 0, 0), entries[3].Message.section(u": "_s, 0, 0));
}

// A scheduler run as the access client drives it: it keeps what it was given and builds its hour
// from the template IDs, or fails when told to.
struct TGeneratorProbe {
    // Kept outside the generator, which is already gone when the test looks. Equal numbers show
    // that each generator made was also freed.
    int Made = 0, Freed = 0;
    QString Station;
    QDateTime ReferenceSlot, Slot;
    TDBSeasonConfigArray Seasons;
    QStringList Templates;
    double TargetDuration = 0;
    bool Fail = false;
};

class TProbeGenerator final : public IDBPlaylistGenerator {
public:
    TProbeGenerator(IInstanceData* iInstance, TGeneratorProbe& iProbe) : fInstance(iInstance), fProbe(iProbe)
    {
        ++fProbe.Made;
    }
    ~TProbeGenerator() override { ++fProbe.Freed; }
    Ref<IPlaylist> GenerateSinglePlaylist(const QString& iTemplateID, const QString& iMusicTemplateID,
                                          const QString& iTransitionTemplateID, const QDateTime& iSlot,
                                          double iTargetDuration, IProgressIndicator*) override
    {
        // The arguments are noted before the failure below, so a failed run can be checked for
        // what it was given as well.
        fProbe.Templates = {iTemplateID, iMusicTemplateID, iTransitionTemplateID};
        fProbe.Slot = iSlot;
        fProbe.TargetDuration = iTargetDuration;
        if (fProbe.Fail)
            throw Exception(u"Template not found"_s);
        Ref<IPlaylist> playlist = FactoryOf(fInstance)->CreatePlaylist();
        // The titles carry the first two template IDs, so the returned hour shows which IDs
        // arrived and in which order. The transition template appears only in the probe.
        for (const QString& title : {u"Opener "_s + iTemplateID, u"Song "_s + iMusicTemplateID}) {
            Ref<IPlaylistItem> item
                = QueryRef<IPlaylistItem>(FactoryOf(fInstance)->CreateObjectByClassID(IID_IPlaylistItem, u"Dummy"_s));
            item->SetTitle(title);
            playlist->Add(item.get());
        }
        return playlist;
    }

private:
    IInstanceData* fInstance;
    TGeneratorProbe& fProbe;
};

TEST_P(DBAccessTest, GeneratedHourComesFromTheSchedulerWithTheStationsSeasons)
{
    // Without a scheduler there is nothing to generate with, and nothing is asked.
    int backends = fAccess->Backends;
    try {
        fAccess->GeneratePlaylist(u"1"_s, u"7"_s, u"8"_s, {}, 3600);
        ADD_FAILURE() << "generated without a scheduler";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Playlist generation is not available"_s);
    }
    EXPECT_EQ(fAccess->Backends, backends);

    // Seasons as stored: one readable, one no JSON, one with a date that is none (left empty
    // rather than half read), one of the wrong kind.
    fAccess->SetStationConfigValue(u"1"_s, u"SeasonConfig2"_s,
                                   uR"({"Name": "Summer", "Periods": [{"FirstDay": "2026-06-01", "LastDay": "2026-08-31"}]})"_s);
    fAccess->SetStationConfigValue(u"1"_s, u"SeasonConfig3"_s, u"{ broken"_s);
    fAccess->SetStationConfigValue(u"1"_s, u"SeasonConfig5"_s,
                                   uR"({"Name": "Advent", "Periods": [{"FirstDay": "2026-12-01", "LastDay": "1st of Jan"}]})"_s);
    fAccess->SetStationConfigValue(u"1"_s, u"SeasonConfig8"_s, u"[1, 2]"_s);

    TGeneratorProbe probe;
    // Declared after the probe and therefore destroyed before it: the factory refers to the probe
    // and must be cleared while the probe still exists.
    struct TReset {
        ~TReset() { SetPlaylistGeneratorFactory({}); }
    } reset;
    TDBAccess* expectedAccess = fAccess.get();
    // The factory checks the client and the empty log file name at once and keeps the rest for
    // later. It hands over ownership of the generator, so the client has to free it.
    SetPlaylistGeneratorFactory([&](IInstanceData* iInstance, TDBAccess* iAccess, const QString& iStation,
                                    const QDateTime& iReferenceSlot, const TDBSeasonConfigArray& iSeasons,
                                    const QString& iLogFileName) -> std::unique_ptr<IDBPlaylistGenerator> {
        EXPECT_EQ(iAccess, expectedAccess);
        EXPECT_TRUE(iLogFileName.isEmpty());
        probe.Station = iStation;
        probe.ReferenceSlot = iReferenceSlot;
        probe.Seasons = iSeasons;
        return std::make_unique<TProbeGenerator>(iInstance, probe);
    });

    Ref<IPlaylist> hour = fAccess->GeneratePlaylist(u"1"_s, u"7"_s, u"8"_s, u"9"_s, 3540);
    ASSERT_TRUE(hour);
    QStringList titles;
    for (int i = 0; i < hour->GetCount(); ++i)
        titles << hour->GetItem(i)->GetTitle();
    EXPECT_EQ(titles, (QStringList {u"Opener 7"_s, u"Song 8"_s}));
    EXPECT_EQ(probe.Templates, (QStringList {u"7"_s, u"8"_s, u"9"_s}));
    EXPECT_DOUBLE_EQ(probe.TargetDuration, 3540);
    EXPECT_EQ(probe.Station, u"1"_s);
    // The hour belongs to no date: the zero slot, for the run and for the hour.
    EXPECT_EQ(probe.ReferenceSlot, DateTimeToQDateTime(0));
    EXPECT_EQ(probe.Slot, DateTimeToQDateTime(0));
    EXPECT_EQ(probe.Made, 1);
    EXPECT_EQ(probe.Freed, 1);

    // Each season as its name and number of periods, so that "/0" is an empty one.
    const QStringList names = [&] {
        QStringList result;
        for (const TDBSeasonConfig& season : probe.Seasons)
            result << season.Name + u"/"_s + QString::number(season.Periods.size());
        return result;
    }();
    // There are eight places, and SeasonConfig2 fills the second. The unreadable 3, 5 and 8 leave
    // their own places empty and do not move the others, so a season's position always matches its
    // number.
    EXPECT_EQ(names, (QStringList {u"/0"_s, u"Summer/1"_s, u"/0"_s, u"/0"_s, u"/0"_s, u"/0"_s, u"/0"_s, u"/0"_s}));
    EXPECT_TRUE(probe.Seasons[1].ContainsDate(QDateTime(QDate(2026, 7, 14), QTime(0, 0))));
    // 14 December lies after the one date of "Advent" that can be read. A season that kept only
    // its first day could wrongly contain it.
    EXPECT_FALSE(probe.Seasons[4].ContainsDate(QDateTime(QDate(2026, 12, 14), QTime(0, 0))));

    // A run that fails passes its failure on and is freed all the same.
    probe.Fail = true;
    try {
        fAccess->GeneratePlaylist(u"1"_s, u"404"_s, u"8"_s, {}, 3600);
        ADD_FAILURE() << "a failed run returned";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Template not found"_s);
    }
    EXPECT_EQ(probe.Templates, (QStringList {u"404"_s, u"8"_s, QString()}));
    EXPECT_EQ(probe.Made, 2);
    EXPECT_EQ(probe.Freed, 2);
}

TEST_P(DBAccessTest, ContainerContentKeepsItsFilesThroughTheClient)
{
    RegisterAudioModelClasses(FactoryOf(fInstance.get()));
    // One item is stored in the database and has an ID, the other has only a path inside the
    // storage. A container must keep the files of both kinds.
    Ref<IPlaylistItem> stored = Upload(u"Rock/stored.wav"_s, "RIFF-stored", opRename);
    Ref<IPlaylistItem> loose = Song(u"Loose"_s);
    SetItemFilename(loose.get(), fStore + u"Jingles/loose.wav"_s);
    Ref<IPlaylistItem> block
        = QueryRef<IPlaylistItem>(FactoryOf(fInstance.get())->CreateObjectByClassID(IID_IPlaylistItem, u"Container"_s));
    block->SetTitle(u"Block"_s);
    // This is the container's own list, not a copy: what is added here is found again when files()
    // asks the container.
    Ref<IPlaylist> content = dynamic_cast<IContainerLikePlaylistItem*>(block.get())->GetPlaylist();
    content->Add(stored.get());
    content->Add(loose.get());
    const auto files = [](IPlaylistItem* iContainer) {
        QStringList result;
        Ref<IPlaylist> list = dynamic_cast<IContainerLikePlaylistItem*>(iContainer)->GetPlaylist();
        for (int i = 0; i < list->GetCount(); ++i)
            result << list->GetItem(i)->GetTitle() + u"|"_s + ItemFilename(list->GetItem(i).get());
        return result;
    };
    // The first title is "Rock/stored.wav", because Upload uses the whole name given to it as the
    // title.
    const QStringList local {u"Rock/stored.wav|"_s + fStore + u"Rock/stored.wav"_s,
                             u"Loose|"_s + fStore + u"Jingles/loose.wav"_s};

    const QString id = fAccess->AddPlaylistItem(block.get(), {});
    // The caller's container is left as it was; the database holds storage paths only.
    EXPECT_EQ(files(block.get()), local);
    const QString document = Ask(LibraryBackend(*fMusic, fInstance.get()).get(), u"GET"_s, u"/items/"_s + id);
    EXPECT_TRUE(document.contains(u"/storages/1/files/Jingles/loose.wav"_s)) << document.toStdString();
    EXPECT_FALSE(document.contains(fStore)) << document.toStdString();

    // Loaded, changed and stored again through the client, the content keeps its local files.
    Ref<IPlaylistItem> back = fAccess->CreatePlaylistItem(id, false);
    EXPECT_EQ(files(back.get()), local);
    EXPECT_EQ(dynamic_cast<IContainerLikePlaylistItem*>(back.get())->GetPlaylist()->GetItem(0)->GetDatabaseID(),
              stored->GetDatabaseID());
    dynamic_cast<IContainerLikePlaylistItem*>(back.get())->GetPlaylist()->Delete(0);
    fAccess->UpdatePlaylistItem(back.get());
    // With the first entry deleted, only the loose file remains. Its local path has by then gone
    // through storing and loading twice.
    EXPECT_EQ(files(fAccess->CreatePlaylistItem(id, false).get()), QStringList {local[1]});

    // In an hour playlist, too.
    const QDateTime slot(QDate(2026, 3, 2), QTime(9, 0));
    Ref<IPlaylist> hour = FactoryOf(fInstance.get())->CreatePlaylist();
    // The first container is used again and still has both entries, since the deletion above was
    // made in the loaded copy.
    hour->Add(block.get());
    fAccess->SavePlaylist(u"1"_s, slot, 0, hour.get());
    Ref<IPlaylistVersionInfo> version;
    Ref<IPlaylist> read = fAccess->GetPlaylist(slot, u"1"_s, 0, version);
    ASSERT_EQ(read->GetCount(), 1);
    EXPECT_EQ(files(read->GetItem(0).get()), local);
}

// Runs every test once per system, with the system's name in the test name. Servers that are not
// configured lead to a skip or, in CI, a failure in SetUp.
INSTANTIATE_TEST_SUITE_P(Systems, DBAccessTest, testing::Values(TSQLSystem::SQLite, TSQLSystem::PostgreSQL, TSQLSystem::MySQL),
                         DBTestParamName);

}  // namespace
