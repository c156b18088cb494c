// Library importers in an instance made by the program's start-up, over libraries on SQLite and
// PostgreSQL: the library through the own CSV format into an empty database and back into its
// own, the CSV rules for a hand-made file (kept values, blank lines, IDs that do not load,
// artist and title matching), and the song lists of other systems from fixtures written here:
// SAM4 (45 and 50 columns), DRS2006 (blanks inside fields), GSelector XML and Carmen records
// through a table source (also read from comma text with line breaks in quoted texts); a reused
// CSV importer asks the library afresh, and fixed columns never become attributes.
#include "libraryio_bed.h"

#include "classes/enums/enum_conv.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/cue/cue_sheet.h"  // EncodeWindows1252

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace libraryio_test;
using startuptest::TStartupInstance;

// What the CSV format carries of an item, as one text: its texts, external ID, duration, cue
// positions, amplification, levels and attributes.
QString CSVProjection(IPlaylistItem* iItem)
{
    // Numbers are printed to three decimals, so 215.5 becomes "215.500" and a difference below a
    // thousandth does not count as one. The database ID is left out on purpose: two databases may
    // number the same item differently.
    QStringList parts{ItemFilename(iItem), iItem->GetTitle(), iItem->GetArtist(), iItem->GetComment(), iItem->GetEndType(),
                      iItem->GetExternalID(), QString::number(iItem->GetDuration(), 'f', 3),
                      QString::number(iItem->GetAmplification(), 'f', 3)};
    // The loop runs over the whole enum range, so positions that were never set are compared as
    // well, and one that an import sets by mistake shows up.
    for (int t = 0; t < CuePositionCount; ++t)
        parts << QString::number(iItem->GetCuePosition(TCuePositionType(t)), 'f', 3);
    // Levels exist on file items; for another kind of item the text is simply shorter, which still
    // differs from that of a file item.
    if (IFileItem* file = AsFileItem(iItem))
        for (TLevelType level : {ltPeak, ltTruePeak, ltLoudness})
            parts << QString::number(file->GetLevel(level), 'f', 3);
    QStringList attributes = Attributes(iItem);
    // The order of attributes is not part of the comparison, and an import may add them in the
    // order of the file's columns.
    attributes.sort();
    parts << attributes;
    return parts.join(u" | "_s);
}

// Reads the library back from the database and gives one text for each item, so two libraries can
// be compared as plain string lists. Since each text comes from CSVProjection, fields it leaves
// out, such as the item type, play no part.
QStringList LibraryProjection(TDBAccess* iAccess)
{
    QStringList result;
    Ref<IPlaylist> all = iAccess->CreatePlaylistItemAll(false);
    for (int i = 0; i < all->GetCount(); ++i)
        result << CSVProjection(all->GetItem(i).get());
    // Sorting takes out the order in which a database returns its items, which may differ between
    // two libraries with the same content.
    result.sort();
    return result;
}

Ref<IPersistentArray> AllDocuments(TDBAccess* iAccess) { return iAccess->GetPlaylistItemDataAll(false); }

// Writes the whole library to one file. The class ID picks the variant of the format, and the file
// name is the single setting handed over; everything else is left to the exporter.
void Export(IInstanceData* iInstance, TDBAccess* iAccess, const QString& iClassID, const QString& iFilename)
{
    Ref<IStrings> settings(new TStringsAdapter());
    settings->SetValue(u"Filename"_s, iFilename);
    // The array from AllDocuments is a temporary that lives until the end of this statement, so
    // the bare pointer holds for the whole call.
    Exporter(iInstance, iClassID)->ExportItems(iAccess, AllDocuments(iAccess).get(), settings.get(), nullptr);
}

// Each test runs once for each database system and starts from nothing: its own started instance,
// its own temporary folder and its own empty library. No test can therefore rely on items that
// another one added.
class LibraryImportTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        fStore = fDir.path() + u"/Store"_s;
        // Ownership of the test database passes to the library here; the local pointer is empty
        // afterwards.
        fLibrary = std::make_unique<TLibrary>(Instance(), std::move(database), fStore);
    }
    // The library is closed here, while the instance it was made with and the temporary folder
    // still exist.
    void TearDown() override { fLibrary.reset(); }

    IInstanceData* Instance() const { return fRun.instance(); }
    TDBAccess* Access() const { return fLibrary->Access.get(); }
    // Gives a path inside the storage folder. Fixture writes its files one level higher, so an
    // import file never lies among the library's own audio paths.
    QString File(const QString& iName) const { return fStore + u'/' + iName; }
    QString Fixture(const QString& iName, const QByteArray& iContent) const
    {
        const QString name = fDir.path() + u'/' + iName;
        WriteBytes(name, iContent);
        return name;
    }
    // Returns the ID the database gave the item. Tests write it into an import file or compare it
    // with the ID of a matched item.
    QString Add(IPlaylistItem* iItem) { return Access()->AddPlaylistItem(iItem, {}); }
    QString AddFile(const QString& iName, const QString& iTitle, const QString& iArtist, double iDuration = 200)
    {
        return Add(FileItem(Instance(), File(iName), iTitle, iArtist, iDuration).get());
    }

    // A small library with every field the CSV format carries, and text that needs quoting.
    void FillLibrary()
    {
        // The title holds the comma that separates columns and the artist holds quotes, so both
        // cells come back whole only if the exporter quotes them and doubles the inner quotes.
        Ref<IPlaylistItem> song = FileItem(Instance(), File(u"Rock/Song One.mp3"_s), u"Song, One"_s, u"The \"Band\""_s, 215.5);
        // The comment mixes both kinds of line break inside one cell and has a character outside
        // Windows-1252. Reading the file line by line, or writing it in a one-byte encoding, would
        // lose part of it.
        song->SetComment(u"Ünïcödé comment; with ☃\r\nand a \"second\" line,\nand a third"_s);
        song->SetEndType(u"F"_s);
        song->SetExternalID(u"EXT-1"_s);
        // The times and levels set here have at most three decimals, so the rounding in
        // CSVProjection hides nothing: 210.125 has to come back as 210.125.
        song->SetCuePosition(ptCueIn, 0.25);
        song->SetCuePosition(ptRamp1, 12.8);
        song->SetCuePosition(ptFadeOut, 210.125);
        song->SetAmplification(-3.5);
        AsFileItem(song.get())->SetLevel(ltPeak, -0.5);
        AsFileItem(song.get())->SetLevel(ltLoudness, -14.25);
        song->GetAttributes()->SetValue(u"Album"_s, u"First, \"best\""_s);
        // An attribute's name becomes a column name, so this one puts a non-ASCII letter into the
        // header line as well.
        song->GetAttributes()->SetValue(u"Énergie"_s, u"5"_s);
        Add(song.get());
        // An item without an artist: its empty cell must come back as an empty artist.
        Ref<IPlaylistItem> jingle = FileItem(Instance(), File(u"Jingles/ID.wav"_s), u"Station ID"_s, {}, 7);
        jingle->SetItemType(pitJingle);
        // The importer also reads files separated by tabs, as the lookup file in a later test
        // shows, so a tab inside a value must not be taken for a column border.
        jingle->GetAttributes()->SetValue(u"Mood"_s, u"up\tbeat"_s);
        Add(jingle.get());
        // The plain item has nothing that needs care. Its title is also the cell that the test of
        // a changed export looks for and replaces.
        AddFile(u"plain.mp3"_s, u"Plain"_s, u"Nobody"_s, 180);
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // library goes before the folder and the instance it depends on.
    TStartupInstance fRun;
    QTemporaryDir fDir;
    QString fStore;
    std::unique_ptr<TLibrary> fLibrary;
};

TEST_P(LibraryImportTest, TheLibraryThroughCSVIntoAnEmptyDatabaseComesBackTheSame)
{
    FillLibrary();
    const QString file = fDir.path() + u"/library.csv"_s;
    // This export class leaves out the IDs, which mean nothing in another database. With them the
    // rows would name items the empty library cannot load, and such rows are skipped with a
    // warning instead of becoming new items.
    Export(Instance(), Access(), u"CSVNoIDs"_s, file);

    // A second, empty library over the same storage folder.
    std::unique_ptr<TTestDatabase> database;
    SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
    TLibrary empty(Instance(), std::move(database), fStore);
    const TImported imported = Import(Instance(), empty.Access.get(), u"CSV"_s, file);
    EXPECT_EQ(imported.Modified->GetCount(), 0);
    // Three is the number of items FillLibrary adds. Stopping here on a wrong count keeps the
    // comparison below from reporting the same failure less clearly.
    ASSERT_EQ(imported.New->GetCount(), 3);
    for (int i = 0; i < imported.New->GetCount(); ++i) {
        // An import sorts items into new and modified but stores nothing itself. A new item has no
        // database ID until the caller adds it, as the next statement does.
        EXPECT_TRUE(imported.New->GetItem(i)->GetDatabaseID().isEmpty());
        empty.Access->AddPlaylistItem(imported.New->GetItem(i).get(), {});
    }
    const QStringList original = LibraryProjection(Access());
    EXPECT_EQ(LibraryProjection(empty.Access.get()), original);
    // Two projections that both lost the attributes would still be equal. This line makes sure the
    // attribute was in the text at all, with its comma and quotes intact.
    EXPECT_TRUE(original.join(u'\n').contains(u"Album=First, \"best\""_s)) << "the comparison sees the attributes";
}

TEST_P(LibraryImportTest, AnUnchangedExportReadBackFindsEveryItemAndChangesNothing)
{
    FillLibrary();
    // Both export variants are read back by the same importer class, which has to recognise the
    // items whichever of the two wrote the file.
    for (const QString& classID : {u"CSV"_s, u"CSV0Pad"_s}) {
        const QString file = fDir.path() + u"/"_s + classID + u".csv"_s;
        Export(Instance(), Access(), classID, file);
        const TImported imported = Import(Instance(), Access(), u"CSV"_s, file);
        // Comparing titles instead of a count makes a failure name the items that were wrongly
        // seen as changed.
        EXPECT_EQ(Titles(imported.Modified.get()), QStringList()) << classID.toStdString();
        EXPECT_EQ(Titles(imported.New.get()), QStringList()) << classID.toStdString();
    }
    // A changed cell comes back as a modified item with only that change.
    const QString file = fDir.path() + u"/changed.csv"_s;
    Export(Instance(), Access(), u"CSV"_s, file);
    QByteArray bytes = ReadBytes(file);
    // A replace that finds nothing changes nothing without saying so, and the test would then fail
    // further down for a misleading reason. The quotes belong to the search text, so the whole
    // cell is meant.
    ASSERT_TRUE(bytes.contains("\"Plain\""));
    bytes.replace("\"Plain\"", "\"Plain (edit)\"");
    WriteBytes(file, bytes);
    const TImported imported = Import(Instance(), Access(), u"CSV"_s, file);
    ASSERT_EQ(Titles(imported.Modified.get()), QStringList{u"Plain (edit)"_s});
    EXPECT_EQ(imported.Modified->GetItem(0)->GetArtist(), u"Nobody"_s);
    // The database ID is what makes this an update of the stored item and not a second copy of it.
    EXPECT_FALSE(imported.Modified->GetItem(0)->GetDatabaseID().isEmpty());
}

TEST_P(LibraryImportTest, AHandMadeFileKeepsWhatItDoesNotNameAndSkipsBlankLines)
{
    Ref<IPlaylistItem> song = FileItem(Instance(), File(u"a.mp3"_s), u"Alpha"_s, u"Artist A"_s, 200);
    song->SetExternalID(u"EXT-A"_s);
    song->SetComment(u"old comment"_s);
    const QString id = Add(song.get());
    const QString other = AddFile(u"b.mp3"_s, u"Beta"_s, u"Artist B"_s);
    // No row of the first file names this item. It is there for the lookup by external ID further
    // down.
    Ref<IPlaylistItem> external = FileItem(Instance(), File(u"c.mp3"_s), u"Gamma"_s, u"Artist C"_s, 100);
    external->SetExternalID(u"EXT-C"_s);
    Add(external.get());

    // The first row changes the title, keeps the comment with "-" and gives a duration that
    // differs by 0.0004. The row for Beta has seven cells under five column names, and the surplus
    // cells must not stop it from being read. Both kinds of blank line are present: an empty one
    // and one of spaces. The last row carries an ID that the library does not have.
    const QString file = Fixture(u"hand.csv"_s,
                                 (u"ID,Title,Comment,Duration,Mood\r\n"
                                  u"%1,Alpha 2,-,200.0004,calm\r\n"
                                  u"\r\n"
                                  u"   \r\n"
                                  u"%2,Beta,,12,x,extra,values\r\n"
                                  u"999999,Ghost,,,\r\n"_s)
                                     .arg(id, other)
                                     .toUtf8());
    Ref<IDBLibraryImporter> importer;
    const TImported imported = Import(Instance(), Access(), u"CSV"_s, file, &importer);
    EXPECT_EQ(Titles(imported.New.get()), QStringList()) << "blank lines are no items";
    // Items come in the order of their rows, which the index access below relies on.
    ASSERT_EQ(Titles(imported.Modified.get()), (QStringList{u"Alpha 2"_s, u"Beta"_s}));
    Ref<IPlaylistItem> alpha = imported.Modified->GetItem(0);
    EXPECT_EQ(alpha->GetExternalID(), u"EXT-A"_s) << "a file without the column keeps the external ID";
    EXPECT_EQ(alpha->GetComment(), u"old comment"_s) << "\"-\" keeps the value";
    // 200.0004 rounds to 200.000, the same as the stored 200, so the stored value stays and does
    // not turn into 200.0004.
    EXPECT_EQ(alpha->GetDuration(), 200) << "equal after rounding to three decimals";
    EXPECT_EQ(Attributes(alpha.get()), QStringList{u"Mood=calm"_s});
    Ref<IPlaylistItem> beta = imported.Modified->GetItem(1);
    EXPECT_EQ(beta->GetComment(), QString()) << "an empty cell clears";
    // The row gives 12, which differs from the stored 200 even after rounding, so here the file
    // wins.
    EXPECT_EQ(beta->GetDuration(), 12);
    // The ID that does not load is skipped, and said so.
    const QStringList warnings = importer->GetWarnings()->ToStringArray();
    // Exactly one warning also means that the blank lines and the surplus cells of the other row
    // were accepted without one.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(u"999999"_s)) << warnings[0].toStdString();

    // Without an ID: the file, then the external ID, then artist and title; a column of the file
    // ("ExternalID") given empty clears.
    const QString lookup = Fixture(u"lookup.csv"_s,
                                   (u"Filename\tExternalID\tArtist\tTitle\tComment\n"
                                    u"%1\t\t-\t-\tby file\n"
                                    u"\tEXT-C\t-\t-\tby external ID\n"
                                    u"\t\tartist b\tBETA\tby artist and title\n"
                                    u"\t\tNobody\tNew song\tnew\n"
                                    u"\tEXT-NONE\t-\tUnknown\tunknown external ID\n"_s)
                                       .arg(File(u"a.mp3"_s))
                                       .toUtf8());
    // This file is separated by tabs and goes through the same importer class, with no setting to
    // say so. The first import stored nothing, so the library still holds the original three
    // items.
    const TImported found = Import(Instance(), Access(), u"CSV"_s, lookup);
    ASSERT_EQ(found.Modified->GetCount(), 3);
    // "-" in the title column keeps the stored title. It reads "Alpha" and not "Alpha 2" because
    // the earlier result was never written to the database.
    EXPECT_EQ(found.Modified->GetItem(0)->GetTitle(), u"Alpha"_s);
    // The column is present and its cell is empty, so EXT-A is cleared. In the first file the
    // column was absent and the same value was kept.
    EXPECT_EQ(found.Modified->GetItem(0)->GetExternalID(), QString());
    EXPECT_EQ(found.Modified->GetItem(1)->GetTitle(), u"Gamma"_s);
    EXPECT_EQ(found.Modified->GetItem(1)->GetComment(), u"by external ID"_s);
    // The row says "artist b" and "BETA" while the library has "Artist B" and "Beta". The ID
    // proves that the stored item was found, not just one with a similar title.
    EXPECT_EQ(found.Modified->GetItem(2)->GetDatabaseID(), other);
    EXPECT_EQ(found.Modified->GetItem(2)->GetComment(), u"by artist and title"_s);
    // "New song" matches neither by file nor by external ID nor by artist and title. "Unknown"
    // names an external ID that the library lacks, which makes it a new item that keeps that ID.
    ASSERT_EQ(Titles(found.New.get()), (QStringList{u"New song"_s, u"Unknown"_s}));
    EXPECT_EQ(found.New->GetItem(1)->GetExternalID(), u"EXT-NONE"_s);

    // Two lines of one artist (any letter case) ask the library once.
    fLibrary->Access->TakeSearches();
    const QString twice = Fixture(u"twice.csv"_s, "Artist,Title\nARTIST B,beta\nArtist b,Other\nArtist A,ALPHA\n");
    const TImported matched = Import(Instance(), Access(), u"CSV"_s, twice);
    // Three rows lead to two searches. "ARTIST B" and "Artist b" share the first, the artists are
    // searched in lower case, and the order is that of their first appearance. The log was emptied
    // before this import, so searches of the earlier ones do not count.
    EXPECT_EQ(fLibrary->Access->TakeSearches(), (QStringList{u"artist b"_s, u"artist a"_s}));
    // The items count as modified because the file's spelling replaces the stored one: "Beta"
    // becomes "beta".
    EXPECT_EQ(Titles(matched.Modified.get()), (QStringList{u"beta"_s, u"ALPHA"_s})) << "matched without regard to letter case";
    // The search for artist b returns Beta, and no song called "Other" is among its results, so
    // the second row becomes a new item without another search.
    EXPECT_EQ(Titles(matched.New.get()), QStringList{u"Other"_s});

    // The exact importer never matches by artist and title.
    const TImported exact = Import(Instance(), Access(), u"CSVExact"_s, lookup);
    // The rows found by file and by external ID still match. The third row of the lookup file,
    // which needs artist and title, moves from the modified to the new items.
    EXPECT_EQ(exact.Modified->GetCount(), 2);
    EXPECT_EQ(Titles(exact.New.get()), (QStringList{u"BETA"_s, u"New song"_s, u"Unknown"_s}));
}

TEST_P(LibraryImportTest, AReusedImporterAsksTheLibraryAfreshOnEveryImport)
{
    AddFile(u"b.mp3"_s, u"Beta"_s, u"Artist B"_s);
    // The library knows the artist but not this title, so the first import has to search for the
    // artist and find no match. Any result it keeps would then be out of date for the second.
    const QString file = Fixture(u"reused.csv"_s, "Artist,Title,Comment\nArtist B,Gamma,matched\n");
    // One importer object serves both imports. The state it carries from one to the next is what
    // this test is about.
    Ref<IDBLibraryImporter> importer = Importer(Instance(), u"CSV"_s);
    const auto import = [&] {
        // Each call gets fresh playlists, so the counts of the second import do not include items
        // of the first.
        TImported result{FactoryOf(Instance())->CreatePlaylist(), FactoryOf(Instance())->CreatePlaylist()};
        importer->ImportFile(Access(), file, result.Modified.get(), result.New.get(), nullptr);
        return result;
    };
    const TImported first = import();
    EXPECT_EQ(Titles(first.New.get()), QStringList{u"Gamma"_s}) << "the library has no such song yet";
    EXPECT_EQ(first.Modified->GetCount(), 0);

    // The song is stored between the two imports of the same importer.
    const QString gamma = AddFile(u"g.mp3"_s, u"Gamma"_s, u"Artist B"_s);
    const TImported second = import();
    EXPECT_EQ(second.New->GetCount(), 0) << "the second import matched the first import's search results";
    ASSERT_EQ(second.Modified->GetCount(), 1);
    // The ID of the song added in between shows that the second import searched again: the results
    // of the first search held Beta alone.
    EXPECT_EQ(second.Modified->GetItem(0)->GetDatabaseID(), gamma);
    EXPECT_EQ(second.Modified->GetItem(0)->GetComment(), u"matched"_s);
}

TEST_P(LibraryImportTest, FixedColumnsNeverBecomeAttributes)
{
    // For a file item the columns apply; for an item without cue positions, amplification or
    // levels (no file: a dummy item) they are dropped, not kept as attributes of their names.
    const QString file = Fixture(u"fixed.csv"_s, (u"Filename,Title,CueIn,Ramp1,Amplification,LevelPeak,EffectiveDuration,Mood\n"
                                                  u"%1,Song,1.5,12,-3,-0.5,200,calm\n"
                                                  u",Note,1.5,12,-3,-0.5,200,quiet\n"_s)
                                                     .arg(File(u"song.mp3"_s))
                                                     .toUtf8());
    // Both rows give the same values for the same columns. The difference is the file name, which
    // the second row leaves empty.
    const TImported imported = Import(Instance(), Access(), u"CSV"_s, file);
    ASSERT_EQ(Titles(imported.New.get()), (QStringList{u"Song"_s, u"Note"_s}));
    Ref<IPlaylistItem> song = imported.New->GetItem(0), note = imported.New->GetItem(1);
    EXPECT_EQ(song->GetCuePosition(ptCueIn), 1.5);
    EXPECT_EQ(song->GetCuePosition(ptRamp1), 12);
    EXPECT_EQ(song->GetAmplification(), -3);
    EXPECT_EQ(AsFileItem(song.get())->GetLevel(ltPeak), -0.5);
    // Of the eight columns, Mood is the one that is not fixed, so it is the only attribute left,
    // even though EffectiveDuration is never checked as a property here.
    EXPECT_EQ(Attributes(song.get()), QStringList{u"Mood=calm"_s});
    // This has to hold first: if the row without a file had become an item with cue positions, the
    // check below would say nothing about dropped columns.
    ASSERT_FALSE(note->IsCueable());
    EXPECT_EQ(Attributes(note.get()), QStringList{u"Mood=quiet"_s});
}

// Without this line the parameterised tests above would not run at all. The name function makes
// the database system readable in each test's name.
INSTANTIATE_TEST_SUITE_P(Systems, LibraryImportTest, testing::Values(TSQLSystem::SQLite, TSQLSystem::PostgreSQL),
                         DBTestParamName);

// ---- Other systems' song lists, on an SQLite library.

class ForeignLibraryImportTest : public testing::Test {
protected:
    // The settings text has to be given at construction, because the instance is started while
    // fRun is initialised. Derived fixtures therefore hand their INI text to this constructor and
    // cannot set it later.
    explicit ForeignLibraryImportTest(const QByteArray& iIni = {}) : fRun(startuptest::OfflineStartup(iIni))
    {
        QString reason;
        std::unique_ptr<TTestDatabase> database = TTestDatabase::Create(TSQLSystem::SQLite, reason);
        // The fatal assertions of GoogleTest return from the function and cannot be used in a
        // constructor. An exception fails the test instead, and keeps it from running without a
        // library.
        if (!database)
            throw std::runtime_error("no SQLite database: " + reason.toStdString());
        fStore = fDir.path() + u"/Store"_s;
        fLibrary = std::make_unique<TLibrary>(Instance(), std::move(database), fStore);
    }
    // Closes the library before the members are destroyed, as TearDown does in the other fixture.
    ~ForeignLibraryImportTest() override { fLibrary.reset(); }

    IInstanceData* Instance() const { return fRun.instance(); }
    TDBAccess* Access() const { return fLibrary->Access.get(); }
    QString File(const QString& iName) const { return fStore + u'/' + iName; }
    QString Fixture(const QString& iName, const QByteArray& iContent) const
    {
        const QString name = fDir.path() + u'/' + iName;
        WriteBytes(name, iContent);
        return name;
    }
    // The records of a table through the importer of the class.
    TImported ImportTable(const QString& iClassID, IDBTableSource* iSource)
    {
        Ref<IDBLibraryImporter> importer = Importer(Instance(), iClassID);
        // Reading from a table source is not part of the general importer interface, so the
        // importer has to be of this base class. The pointer does not own it; the Ref above keeps
        // it alive until the function returns.
        auto* mdb = dynamic_cast<TBaseMDBDBImporter*>(importer.get());
        if (!mdb)
            throw std::runtime_error("no table importer");
        TImported result{FactoryOf(Instance())->CreatePlaylist(), FactoryOf(Instance())->CreatePlaylist()};
        // The importer hands over each item through one of two callbacks. They fill the same pair
        // of playlists that a file import gives, so tests can check both in the same way.
        mdb->ImportFromSource(Access(), iSource, [&](IPlaylistItem* i) { result.Modified->Add(i); },
                              [&](IPlaylistItem* i) { result.New->Add(i); }, nullptr);
        return result;
    }
    QString AddFile(const QString& iName, const QString& iTitle, const QString& iArtist, double iDuration = 200)
    {
        return Access()->AddPlaylistItem(FileItem(Instance(), File(iName), iTitle, iArtist, iDuration).get(), {});
    }

    TStartupInstance fRun;
    QTemporaryDir fDir;
    QString fStore;
    std::unique_ptr<TLibrary> fLibrary;
};

// A SAM4 line of iCount comma-separated columns, the given ones set (quoted), the others empty.
QByteArray SAM4Line(int iCount, const std::map<int, QString>& iColumns)
{
    QStringList fields;
    for (int i = 0; i < iCount; ++i) {
        const auto found = iColumns.find(i);
        // Columns without a value are empty and unquoted: three columns with "a" in column 1 give
        // ,"a", as the line. Values are put in quotes but not escaped, so they must not contain a
        // quote themselves.
        fields << (found == iColumns.end() ? QString() : u"\""_s + found->second + u"\""_s);
    }
    // Characters outside Latin-1 would be lost here, so the values given to this function must
    // stay within it.
    return fields.join(u',').toLatin1() + "\r\n";
}

TEST_F(ForeignLibraryImportTest, SAM4ListsUpdateExistingItemsOnly)
{
    AddFile(u"known.mp3"_s, u"Old"_s, u"Old Artist"_s);
    AddFile(u"same.mp3"_s, u"Same"_s, u"Same Artist"_s);
    // The two list formats carry the same data in different places. The numbers are column
    // positions counted from 0, and -1 stands for a column the format does not have.
    struct TFormat {
        const char* ClassID;
        int Count;
        const char* Header;
        int Filename, Artist, Title, Comment, Cue, Album, SongType;
    };
    const TFormat formats[] = {
        {"SAM4", 45, "ID", 1, 14, 15, 29, 36, 16, -1},
        {"SAM4New", 50, "songID", 6, 1, 2, 34, 41, 21, 9},
    };
    // Both rounds use the same library. An import stores nothing, so the second format also starts
    // from the old title and artist.
    for (const TFormat& f : formats) {
        SCOPED_TRACE(f.ClassID);
        QByteArray text = SAM4Line(f.Count, {{0, QString::fromLatin1(f.Header)}});
        // SAM4Line puts quotes around every value it is given, but the header word has to stand
        // bare at the start of the first line, so its quotes are taken off again.
        text.replace("\"" + QByteArray(f.Header) + "\"", QByteArray(f.Header));
        // The newer list names the file the Windows way.
        const QString name = f.SongType >= 0 ? File(u"known.mp3"_s).replace(u'/', u'\\') : File(u"known.mp3"_s);
        // The artist has a comma and a blank inside its quotes, neither of which may split the
        // field. The cue text gives milliseconds under one-letter keys, and the checks below show
        // where they go: c=1500 is the cue-in at 1.5, i=12000 the first ramp at 12, x=90000 the
        // start of the next item at 90 and f=95000 the fade-out at 95.
        std::map<int, QString> known{{f.Filename, name}, {f.Artist, u"Ärtist, Ltd"_s},
                                     {f.Title, u"New Title"_s},           {f.Comment, u"note"_s},
                                     {f.Cue, u"c=1500 i=12000 x=90000 f=95000"_s},
                                     {f.Album, u"LP"_s}};
        if (f.SongType >= 0)
            known[f.SongType] = u"S"_s;
        text += SAM4Line(f.Count, known);
        // This line is one column short and the next one column too long. Both name a file the
        // library knows, so the wrong count is the reason they have to be left out.
        text += SAM4Line(f.Count - 1, {{f.Filename, File(u"known.mp3"_s)}});
        text += SAM4Line(f.Count + 1, {{f.Filename, File(u"known.mp3"_s)}});
        // This line is well formed but its file is not in the library. Unlike the CSV importer,
        // this one does not make a new item of it.
        text += SAM4Line(f.Count, {{f.Filename, File(u"unknown.mp3"_s)}, {f.Title, u"Nobody knows"_s}});
        // Unquoted blanks split a field and spoil the count.
        text += SAM4Line(f.Count - 1, {{f.Filename, File(u"known.mp3"_s)}}).replace(",,", ",a b,");
        // The letter Ä is stored as the single byte C4, which is not valid UTF-8 before the letter
        // that follows. The artist therefore comes out right only if the importer reads the file
        // as Windows-1252.
        const QString file = Fixture(u"sam4.csv"_s, EncodeWindows1252(QString::fromLatin1(text)));
        const TImported imported = Import(Instance(), Access(), QString::fromLatin1(f.ClassID), file);
        EXPECT_EQ(imported.New->GetCount(), 0) << "no new items, ever";
        // One modified item for six lines: the header, the two lines of wrong length, the unknown
        // file and the line with loose blanks all give nothing.
        ASSERT_EQ(imported.Modified->GetCount(), 1);
        Ref<IPlaylistItem> item = imported.Modified->GetItem(0);
        EXPECT_EQ(item->GetArtist(), u"Ärtist, Ltd"_s) << "read as Windows-1252";
        EXPECT_EQ(item->GetTitle(), u"New Title"_s);
        EXPECT_EQ(item->GetComment(), u"note"_s);
        EXPECT_EQ(item->GetCuePosition(ptCueIn), 1.5);
        EXPECT_EQ(item->GetCuePosition(ptRamp1), 12);
        EXPECT_EQ(item->GetCuePosition(ptStartNext), 90);
        EXPECT_EQ(item->GetCuePosition(ptFadeOut), 95);
        // The album goes to an attribute whose name is translated, so the test has to ask for the
        // translated name. The song type below has a fixed name in every language.
        EXPECT_EQ(item->GetAttributes()->GetValue(TranslateText("Album")), u"LP"_s);
        // The older format has no such column, and an attribute that is not set reads as an empty
        // text.
        EXPECT_EQ(item->GetAttributes()->GetValue(u"SAM4 Songtype"_s), f.SongType >= 0 ? u"S"_s : QString());
    }
}

class SAM4SettingsOffTest : public ForeignLibraryImportTest {
protected:
    SAM4SettingsOffTest()
        : ForeignLibraryImportTest("[SAM4Import]\nImportArtist=off\nImportTitle=off\nImportComment=off\nImportCueIn=off\n"
                                   "ImportRamp=off\nImportFadeOut=off\nImportAttributes=off\n")
    {
    }
};

TEST_F(SAM4SettingsOffTest, EverySettingOffChangesNothing)
{
    AddFile(u"known.mp3"_s, u"Old"_s, u"Old Artist"_s);
    // The line has the right number of columns, names a known file and gives a title and a cue-in
    // that differ from the stored ones. With the settings on it would change the item, so the
    // switches alone hold it back.
    const QString file = Fixture(u"sam4.csv"_s, SAM4Line(45, {{1, File(u"known.mp3"_s)}, {15, u"New"_s}, {36, u"c=1500"_s}}));
    const TImported imported = Import(Instance(), Access(), u"SAM4"_s, file);
    EXPECT_EQ(imported.Modified->GetCount(), 0);
    EXPECT_EQ(imported.New->GetCount(), 0);
}

// A DRS2006 line: the fifteen fields joined by iDelimiter.
QByteArray DRSLine(const QStringList& iFields, QChar iDelimiter = u';')
{
    // Fields are joined as they are, without quotes, so no field may contain the delimiter. An
    // empty field still takes its place between two delimiters and keeps the later ones in
    // position.
    return iFields.join(iDelimiter).toUtf8() + "\n";
}

class DRS2006Test : public ForeignLibraryImportTest {
protected:
    // The title and the ramp are switched off while the other fields stay on. One import can then
    // show both sides: fields that are taken over and fields that are held back.
    DRS2006Test() : ForeignLibraryImportTest("[DRS2006Import]\nDelimiter=\nImportTitle=off\nImportRamp=off\n") {}
};

TEST_F(DRS2006Test, LinesNameFilesOfTheFirstStorage)
{
    const QString id = AddFile(u"sub/known.mp3"_s, u"Known"_s, u"Old Artist"_s, 300);
    // The list names its files relative to the storage folder and with backslashes, so
    // "sub\known.mp3" has to be joined to the folder and converted before it matches the stored
    // path. The second line names a file the library lacks and has a ramp that is no time. The
    // third has fourteen fields where fifteen are needed.
    const QString file = Fixture(u"drs.txt"_s,
                                 DRSLine({u"Artist"_s, u"Title"_s, u"0:03:05"_s, u"Rock"_s, u"sub\\known.mp3"_s, u"Album"_s,
                                          u"1999"_s, u""_s, u"F"_s, u"0:00:12"_s, u""_s, u""_s, u"0:02:59"_s, u""_s,
                                          u"Kommentar"_s}) +
                                     DRSLine({u"New"_s, u"Fresh"_s, u"0:04:00"_s, u"Pop"_s, u"new.mp3"_s, u"A"_s, u"2001"_s,
                                              u""_s, u"C"_s, u"bad"_s, u""_s, u""_s, u"0:03:50"_s, u""_s, u"c"_s}) +
                                     DRSLine({u"Short"_s, u"line"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s,
                                              u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s}));
    const TImported imported = Import(Instance(), Access(), u"DRS2006v3"_s, file);
    ASSERT_EQ(imported.Modified->GetCount(), 1) << "the storage folder and the name are joined with a separator";
    Ref<IPlaylistItem> known = imported.Modified->GetItem(0);
    EXPECT_EQ(known->GetDatabaseID(), id);
    EXPECT_EQ(known->GetArtist(), u"Artist"_s);
    EXPECT_EQ(known->GetTitle(), u"Known"_s) << "ImportTitle is off";
    // The line says 0:03:05, which is 185 seconds, but the length of a stored item is not
    // overwritten.
    EXPECT_EQ(known->GetDuration(), 300) << "an existing item keeps its duration";
    EXPECT_EQ(known->GetCuePosition(ptRamp1), 0) << "ImportRamp is off";
    // 0:02:59 is 2 times 60 plus 59, so 179 seconds.
    EXPECT_EQ(known->GetCuePosition(ptFadeOut), 179);
    EXPECT_EQ(known->GetEndType(), u"F"_s);
    EXPECT_EQ(known->GetComment(), u"Kommentar"_s);
    EXPECT_EQ(known->GetAttributes()->GetValue(u"DRS2006 Category"_s), u"Rock"_s);
    EXPECT_EQ(known->GetAttributes()->GetValue(TranslateText("Year")), u"1999"_s);
    // Just one new item: the line with fourteen fields gives neither a new nor a modified one.
    ASSERT_EQ(imported.New->GetCount(), 1);
    Ref<IPlaylistItem> fresh = imported.New->GetItem(0);
    EXPECT_EQ(ItemFilename(fresh.get()), File(u"new.mp3"_s));
    // ImportTitle is off in this fixture as well, so that switch protects the titles of stored
    // items and does not apply to new ones.
    EXPECT_EQ(fresh->GetTitle(), u"Fresh"_s) << "a new item takes every field";
    EXPECT_EQ(fresh->GetDuration(), 240);
    EXPECT_EQ(fresh->GetCuePosition(ptRamp1), 0) << "an invalid time is 0";
    // 0:03:50 is 230 seconds. The invalid ramp in the same line did not keep the later fields from
    // being read.
    EXPECT_EQ(fresh->GetCuePosition(ptFadeOut), 230);
}

TEST_F(DRS2006Test, BlanksInsideAFieldBelongToIt)
{
    AddFile(u"sub dir/known song.mp3"_s, u"Known"_s, u"Old"_s, 300);
    // In these lists blanks are part of the text, unlike in the SAM4 lists, where an unquoted
    // blank splits a field. Artist, category, album, comment and both file names contain one here,
    // and the second line also has blanks around its artist and file name.
    const QString file = Fixture(
        u"drs.txt"_s,
        DRSLine({u"The Band"_s, u"Some Title"_s, u"0:03:00"_s, u"Rock Pop"_s, u"sub dir\\known song.mp3"_s, u"Best Of"_s,
                 u"1999"_s, u""_s, u"F"_s, u"0:00:12"_s, u""_s, u""_s, u"0:02:50"_s, u""_s, u"a comment"_s}) +
            DRSLine({u" Spaced "_s, u"New Song"_s, u"0:04:00"_s, u"Pop"_s, u" new one.mp3 "_s, u"A"_s, u"2001"_s, u""_s,
                     u"C"_s, u""_s, u""_s, u""_s, u"0:03:50"_s, u""_s, u"c"_s}) +
            DRSLine({u"Fourteen fields"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s,
                     u"x"_s, u"x"_s, u"x"_s, u"x"_s}));
    Ref<IDBLibraryImporter> importer;
    // The importer is handed out as well, because the warnings are read from it after the import.
    const TImported imported = Import(Instance(), Access(), u"DRS2006v3"_s, file, &importer);
    ASSERT_EQ(imported.Modified->GetCount(), 1) << "the file name with blanks is found";
    Ref<IPlaylistItem> known = imported.Modified->GetItem(0);
    EXPECT_EQ(known->GetArtist(), u"The Band"_s);
    EXPECT_EQ(known->GetAttributes()->GetValue(u"DRS2006 Category"_s), u"Rock Pop"_s);
    EXPECT_EQ(known->GetAttributes()->GetValue(TranslateText("Album")), u"Best Of"_s);
    EXPECT_EQ(known->GetCuePosition(ptFadeOut), 170);
    EXPECT_EQ(known->GetComment(), u"a comment"_s);
    ASSERT_EQ(imported.New->GetCount(), 1);
    Ref<IPlaylistItem> fresh = imported.New->GetItem(0);
    EXPECT_EQ(ItemFilename(fresh.get()), File(u"new one.mp3"_s)) << "blanks around a field are no part of it";
    EXPECT_EQ(fresh->GetArtist(), u"Spaced"_s);
    EXPECT_EQ(fresh->GetTitle(), u"New Song"_s);
    EXPECT_EQ(fresh->GetDuration(), 240);
    // The short line is skipped, and said so.
    const QStringList warnings = importer->GetWarnings()->ToStringArray();
    ASSERT_EQ(warnings.size(), 1);
    // The warning has to give the number of fields found and text from the line itself, so that a
    // user can find the line in the list.
    EXPECT_TRUE(warnings[0].contains(u"14 fields"_s) && warnings[0].contains(u"Fourteen fields"_s)) << warnings[0].toStdString();
}

TEST_F(ForeignLibraryImportTest, GSelectorSongsAndLinks)
{
    AddFile(u"song.mp3"_s, u"Old"_s, u"Keep Me"_s);
    // The four songs cover the cases of the media element: complete, absent, with an empty file
    // name, and naming a file the library does not have. The first also mixes three ways of
    // writing a time: plain seconds, minutes with seconds, and hours with minutes and seconds.
    const QString songs = Fixture(
        u"songs.xml"_s,
        (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         u"<gs_root:GSelector xmlns:gs_root=\"GSelectorSchemaGS\" xmlns:gs_s=\"SongSchemaGS\" xmlns:gs_pe=\"PEContentSchemaGS\">"
         u"<gs_s:Song><gs_pe:Media fileName=\"%1\" ID=\"G1\" intro1=\"12.5\" intro3=\"1:02.250\" hookStart=\"30\""
         u" hookEnd=\"0:0:45\" ending=\"C\"/><gs_s:Title name=\"Gsel Title\"/></gs_s:Song>"
         u"<gs_s:Song><gs_s:Title name=\"no media\"/></gs_s:Song>"
         u"<gs_s:Song><gs_pe:Media fileName=\"\"/></gs_s:Song>"
         u"<gs_s:Song><gs_pe:Media fileName=\"%2\" ID=\"G2\"/><gs_s:Artist name=\"Neu\"/><gs_s:Title name=\"New\"/></gs_s:Song>"
         u"</gs_root:GSelector>"_s)
            .arg(File(u"song.mp3"_s), File(u"unknown.mp3"_s))
            .toUtf8());
    const TImported imported = Import(Instance(), Access(), u"GSelector"_s, songs);
    // One modified and, below, one new item out of four songs: those without a file name cannot be
    // matched or created and are left out.
    ASSERT_EQ(imported.Modified->GetCount(), 1);
    Ref<IPlaylistItem> song = imported.Modified->GetItem(0);
    EXPECT_EQ(song->GetArtist(), u"Keep Me"_s) << "a song without an artist keeps the item's";
    EXPECT_EQ(song->GetTitle(), u"Gsel Title"_s);
    EXPECT_EQ(song->GetExternalID(), u"G1"_s);
    EXPECT_EQ(song->GetCuePosition(ptRamp1), 12.5);
    // The song has no intro2, so the second ramp stays unset and intro3 does not move up into its
    // place.
    EXPECT_EQ(song->GetCuePosition(ptRamp2), 0);
    // "1:02.250" is one minute and 2.25 seconds, so 62.25.
    EXPECT_EQ(song->GetCuePosition(ptRamp3), 62.25);
    EXPECT_EQ(song->GetCuePosition(ptHookIn), 30);
    EXPECT_EQ(song->GetCuePosition(ptHookFade), 45);
    EXPECT_EQ(song->GetEndType(), u"C"_s);
    // An unknown file becomes a new item here, which the SAM4 import refuses.
    ASSERT_EQ(imported.New->GetCount(), 1);
    EXPECT_EQ(imported.New->GetItem(0)->GetArtist(), u"Neu"_s);

    // Links have an element and a namespace of their own and are read by a separate importer
    // class. The file name is written with backslashes to check that it is converted.
    const QString links = Fixture(
        u"links.xml"_s,
        (u"<gs_root:GSelector xmlns:gs_root=\"GSelectorSchemaGS\" xmlns:gs_l=\"LinkSchemaGS\" xmlns:gs_pe=\"PEContentSchemaGS\">"
         u"<gs_l:Link><gs_pe:Media fileName=\"%1\" ID=\"L1\"/><gs_l:Title name=\"Sweeper\"/></gs_l:Link>"
         u"</gs_root:GSelector>"_s)
            .arg(File(u"sweeper.wav"_s).replace(u'/', u'\\'))
            .toUtf8());
    const TImported link = Import(Instance(), Access(), u"GSelectorLink"_s, links);
    ASSERT_EQ(link.New->GetCount(), 1);
    EXPECT_EQ(ItemFilename(link.New->GetItem(0).get()), File(u"sweeper.wav"_s)) << "read with \"/\" separators";
    // The importer sets the item type; nothing in the file says that a link is a jingle.
    EXPECT_EQ(link.New->GetItem(0)->GetItemType(), pitJingle);
    EXPECT_EQ(link.New->GetItem(0)->GetTitle(), u"Sweeper"_s);
    EXPECT_EQ(link.New->GetItem(0)->GetArtist(), QString());

    const QString broken = Fixture(u"broken.xml"_s, "<gs_root:GSelector xmlns:gs_root=\"GSelectorSchemaGS\"><unclosed>");
    // The root and the inner element are never closed, so the text ends too early for the parser.
    // The kind of exception is left open; what counts is that a damaged file does not pass for an
    // empty one.
    EXPECT_ANY_THROW(Import(Instance(), Access(), u"GSelector"_s, broken));
}

class GSelectorMappingTest : public ForeignLibraryImportTest {
protected:
    // Each entry maps a name to an element of the song. A plain name becomes an attribute, the
    // name with the dollar sign sets the icon, and the last entry points to an element that the
    // test file does not contain.
    GSelectorMappingTest()
        : ForeignLibraryImportTest("[GSelectorImportAttributes]\nMood=gs_s:Mood\n$ICONFILENAME=gs_s:Icon\nMissing=gs_s:None\n")
    {
    }
};

TEST_F(GSelectorMappingTest, TheMappingSetsAttributesAndTheIcon)
{
    AddFile(u"song.mp3"_s, u"Old"_s, u"A"_s);
    const QString songs = Fixture(
        u"songs.xml"_s,
        (u"<gs_root:GSelector xmlns:gs_root=\"GSelectorSchemaGS\" xmlns:gs_s=\"SongSchemaGS\" xmlns:gs_pe=\"PEContentSchemaGS\">"
         u"<gs_s:Song><gs_pe:Media fileName=\"%1\"/><gs_s:Mood>happy</gs_s:Mood><gs_s:Icon>/icons/a.png</gs_s:Icon></gs_s:Song>"
         u"</gs_root:GSelector>"_s)
            .arg(File(u"song.mp3"_s))
            .toUtf8());
    const TImported imported = Import(Instance(), Access(), u"GSelector"_s, songs);
    ASSERT_EQ(imported.Modified->GetCount(), 1);
    // The comparison is with the whole list, so it also shows that the absent element left no
    // empty attribute and that the icon did not become one.
    EXPECT_EQ(Attributes(imported.Modified->GetItem(0).get()), QStringList{u"Mood=happy"_s});
    EXPECT_EQ(imported.Modified->GetItem(0)->GetIconFilename(), u"/icons/a.png"_s);
}

TEST_F(ForeignLibraryImportTest, CarmenRecordsThroughATableSource)
{
    // The lengths given here matter: the importer counts outro and fade-out back from the end of
    // the stored item, so the expected positions below follow from 200 and 10 seconds.
    AddFile(u"digital.mp3"_s, u"Old"_s, u"Old"_s, 200);
    AddFile(u"jingle.wav"_s, u"Old"_s, u"Old"_s, 10);
    AddFile(u"same.mp3"_s, u"Same"_s, u"Same"_s, 100);
    const auto run = [&](const QString& iClassID, const QList<QStringList>& iRows) {
        return ImportTable(iClassID, MakeTextTableSource(iRows).get());
    };
    // The first row of a text table names the columns, and the importer finds its fields by these
    // names.
    const QStringList digitalColumns{u"path"_s,     u"Artiest"_s, u"Titel"_s,    u"Intro"_s, u"StartPos"_s, u"Outtro"_s,
                                     u"OuttroMix"_s, u"TrackID"_s, u"Componist"_s, u"Jaartal"_s, u"Taal"_s, u"Tempo"_s,
                                     u"Genre"_s};
    // The first record changes the item and gives its times in milliseconds. The second has an
    // unknown path and fewer cells than there are columns. The third repeats what the library
    // already holds.
    const TImported digital = run(
        u"CarmenDigital"_s,
        {digitalColumns,
         {File(u"digital.mp3"_s).replace(u'/', u'\\'), u"Artiest"_s, u"Titel"_s, u"8000"_s, u"0"_s, u"5000"_s, u"12500"_s, u"T-7"_s, u"Bach"_s,
          u"1720"_s, u"NL"_s, u"slow"_s, u"Classic"_s},
         {File(u"missing.mp3"_s), u"x"_s, u"y"_s},
         {File(u"same.mp3"_s), u"Same"_s, u"Same"_s}});
    EXPECT_EQ(digital.New->GetCount(), 0);
    ASSERT_EQ(digital.Modified->GetCount(), 1) << "an unknown path and an unchanged record give nothing";
    Ref<IPlaylistItem> song = digital.Modified->GetItem(0);
    EXPECT_EQ(song->GetTitle(), u"Titel"_s);
    EXPECT_EQ(song->GetCuePosition(ptRamp1), 8);
    EXPECT_EQ(song->GetCuePosition(ptCueIn), 0) << "StartPos 0 leaves the cue-in";
    // 5000 milliseconds before the end of 200 seconds gives 195.
    EXPECT_EQ(song->GetCuePosition(ptOutro), 195);
    // 12500 milliseconds before the end gives 200 minus 12.5, so 187.5.
    EXPECT_EQ(song->GetCuePosition(ptFadeOut), 187.5);
    EXPECT_EQ(song->GetExternalID(), u"T-7"_s);
    EXPECT_EQ(song->GetAttributes()->GetValue(TranslateText("Composer")), u"Bach"_s);

    const TImported jingles =
        run(u"CarmenJingles"_s, {{u"path"_s, u"Titel"_s, u"Omschrijving"_s, u"Intro"_s, u"Outtro"_s, u"Mix"_s, u"IDtext"_s,
                                  u"Tempo"_s, u"Categorie"_s},
                                 {File(u"jingle.wav"_s), u"Station"_s, u"Sweeper"_s, u"0"_s, u"0"_s, u"2000"_s, u"J1"_s,
                                  u"fast"_s, u"ID"_s}});
    ASSERT_EQ(jingles.Modified->GetCount(), 1);
    Ref<IPlaylistItem> jingle = jingles.Modified->GetItem(0);
    // In the jingle table the column "Titel" fills the artist, while in the digital table it fills
    // the title.
    EXPECT_EQ(jingle->GetArtist(), u"Station"_s);
    EXPECT_EQ(jingle->GetCuePosition(ptOutro), 10) << "Outtro 0: the outro at the very end";
    // 2000 milliseconds before the end of a 10 second jingle gives 8.
    EXPECT_EQ(jingle->GetCuePosition(ptFadeOut), 8);
    EXPECT_EQ(jingle->GetAttributes()->GetValue(u"Carmen Jingle Category"_s), u"ID"_s);

    // A field the table lacks ends the import.
    EXPECT_THROW(run(u"CarmenJingles"_s, {{u"path"_s}, {File(u"jingle.wav"_s)}}), ELibraryIOError);
    // An Access file that cannot be read (or no reader for it) fails before any record.
    EXPECT_THROW(Import(Instance(), Access(), u"CarmenDigital"_s, fDir.path() + u"/missing.mdb"_s), ELibraryIOError);
}

// An Access table as its reader writes it: a text with a line break stands in quotes and stays
// one value of one record.
TEST_F(ForeignLibraryImportTest, CarmenRecordsWithLineBreaksInTheirTexts)
{
    AddFile(u"digital.mp3"_s, u"Old"_s, u"Old"_s, 200);
    AddFile(u"same.mp3"_s, u"Same"_s, u"Same"_s, 100);
    // The first record has a line break inside its artist, so reading line by line would tear it
    // into two broken records. The second has a comma and doubled quotes in its title. Numbers
    // stand without quotes, and the empty cells keep TrackID in the eighth column.
    const QString text = (u"\"path\",\"Artiest\",\"Titel\",\"Intro\",\"StartPos\",\"Outtro\",\"OuttroMix\",\"TrackID\","
                          u"\"Componist\",\"Jaartal\",\"Taal\",\"Tempo\",\"Genre\"\n"
                          u"\"%1\",\"Two\nLines\",\"First\",8000,,,,\"T-1\",,,,,\n"
                          u"\"%2\",\"Other\",\"Second, \"\"quoted\"\"\",,,,,\"T-2\",,,,,\n"_s)
                             .arg(File(u"digital.mp3"_s), File(u"same.mp3"_s));
    const TImported imported = ImportTable(u"CarmenDigital"_s, MakeCommaTextTableSource(text).get());
    EXPECT_EQ(imported.New->GetCount(), 0);
    // Both records have to arrive, since a reader that loses its place at the line break would
    // spoil the second one too.
    ASSERT_EQ(imported.Modified->GetCount(), 2);
    EXPECT_EQ(imported.Modified->GetItem(0)->GetArtist(), u"Two\nLines"_s);
    EXPECT_EQ(imported.Modified->GetItem(0)->GetTitle(), u"First"_s);
    EXPECT_EQ(imported.Modified->GetItem(0)->GetCuePosition(ptRamp1), 8);
    EXPECT_EQ(imported.Modified->GetItem(0)->GetExternalID(), u"T-1"_s);
    EXPECT_EQ(imported.Modified->GetItem(1)->GetTitle(), u"Second, \"quoted\""_s);
    EXPECT_EQ(imported.Modified->GetItem(1)->GetExternalID(), u"T-2"_s);
}

TEST_F(ForeignLibraryImportTest, TheLineBaseReadsEncodingsAndEmptyFiles)
{
    // UTF-8 with a byte-order mark: the mark is no part of the first column's name.
    const QString bom = Fixture(u"bom.csv"_s, "\xEF\xBB\xBFTitle,Comment\r\nCaf\xC3\xA9,x\r\n");
    // If the mark stuck to the first column's name, that column would not be recognised as the
    // title and "Café" would not arrive as one. The bytes C3 A9 are the é in UTF-8.
    const TImported imported = Import(Instance(), Access(), u"CSV"_s, bom);
    EXPECT_EQ(Titles(imported.New.get()), QStringList{u"Café"_s});
    for (const char* classID : {"CSV", "SAM4", "DRS2006v3"}) {
        // An empty file has no header line either. Each importer has to accept that as a list
        // without items and must not throw.
        const TImported empty = Import(Instance(), Access(), QString::fromLatin1(classID), Fixture(u"empty.txt"_s, {}));
        EXPECT_EQ(empty.New->GetCount() + empty.Modified->GetCount(), 0) << classID;
    }
    // A file that does not exist is an error, in contrast to the empty one above.
    EXPECT_ANY_THROW(Import(Instance(), Access(), u"CSV"_s, fDir.path() + u"/absent.csv"_s));
    // A file that opens but cannot be read (the process's own memory fails at its first byte)
    // fails the import, saying so, instead of importing nothing.
    if (QFile mem(u"/proc/self/mem"_s); mem.open(QIODevice::ReadOnly)) {
        // Opening it was just a test that the system has this path and allows it; where it does
        // not, the check is skipped. The importer opens the file again by itself.
        mem.close();
        try {
            Import(Instance(), Access(), u"CSV"_s, u"/proc/self/mem"_s);
            // Reached only if the import returned normally. An exception of another type is not
            // caught below and fails the test as well.
            ADD_FAILURE() << "an unreadable file was imported";
        } catch (const ELibraryIOError& e) {
            // Only the start of the message is compared, which leaves room for a reason after the
            // file name.
            EXPECT_TRUE(e.Message().startsWith(u"Cannot read file \"/proc/self/mem\""_s)) << e.Message().toStdString();
        }
    }
}

}  // namespace
