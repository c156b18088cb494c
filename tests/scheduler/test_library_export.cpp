// Library exporters in an instance made by the program's start-up over an SQLite library: the
// import files of three outside music schedulers against lines typed from their column tables,
// custom text, playlist files, Raduga album and rotation files (numbered afresh on every export,
// the shuffled ones in a new order), the base's empty export and its file dialog, the CSV
// columns (attributes in any letter case, never over a fixed column) and a full disk.
#include "libraryio_bed.h"

#include "playlist/item/dummy_playlist_item.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace libraryio_test;
using startuptest::TStartupInstance;

// Each name is filled with underscores to its column's width and a single blank parts the columns,
// so the header doubles as the width table: 10 for IDENT_____, 5 for RAMP_. The rows are checked
// against the same widths.
const QString kMusicGenHeader = u"IDENT_____ TITEL___________________________________ INTERPRET_______________________________ KATEGORIE___________ RAMP_ IC-EOM__ FILENAME_______________________________________________________________________________________________________________________________________________________________________________________________________________________________________________________ TT______ EOM_MS__ CHAR I-CH O-CH SP PR AUX_____________________"_s;

// Gives each test its own program instance, temporary directory and SQLite library. A test fills
// the library through Access(), reads the items back as documents and hands those to an exporter,
// whose file lands beside the storage folder and not in it.
class LibraryExportTest : public testing::Test {
protected:
    // iIni is settings text for the start-up. It has to be given here because the instance is made
    // in this initializer; CSVExportSettingsTest uses it to change the CSV format.
    explicit LibraryExportTest(const QByteArray& iIni = {}) : fRun(startuptest::OfflineStartup(iIni))
    {
        QString reason;
        // Create reports failure by a null pointer and a reason. Throwing from the constructor
        // makes the test fail instead of running without a library.
        std::unique_ptr<TTestDatabase> database = TTestDatabase::Create(TSQLSystem::SQLite, reason);
        if (!database)
            throw std::runtime_error("no SQLite database: " + reason.toStdString());
        fStore = fDir.path() + u"/Store"_s;
        fLibrary = std::make_unique<TLibrary>(Instance(), std::move(database), fStore);
    }
    // The library's client was made with the instance's data, so it is released while fRun is
    // still alive.
    ~LibraryExportTest() override { fLibrary.reset(); }

    IInstanceData* Instance() const { return fRun.instance(); }
    TDBAccess* Access() const { return fLibrary->Access.get(); }
    // File names something inside the library's storage, Out something next to it. The media files
    // themselves are never created; the tests only compare their names.
    QString File(const QString& iName) const { return fStore + u'/' + iName; }
    QString Out(const QString& iName) const { return fDir.path() + u'/' + iName; }

    // Three items: a song with a ramp, a song with a long title, and one that is no file.
    void FillLibrary()
    {
        // The values are picked to show rounding and quoting: the title holds a comma, 215.5
        // seconds and the ramp at 12.8 have fractions that some formats drop, and the external ID
        // differs from the database's own.
        Ref<IPlaylistItem> one = FileItem(Instance(), File(u"one.mp3"_s), u"Song, One"_s, u"The Band"_s, 215.5);
        one->SetCuePosition(ptRamp1, 12.8);
        one->SetExternalID(u"E1"_s);
        fIDs << Access()->AddPlaylistItem(one.get(), {});
        // At 45 characters the title is five too long for MusicGen's column of 40, while the tab
        // and comma formats must keep it whole.
        fIDs << Access()->AddPlaylistItem(
            FileItem(Instance(), File(u"two.mp3"_s), u"A title that has exactly forty-five letters.."_s, u"Solo"_s, 185).get(), {});
        // A dummy item has no file name, duration or cue points, so it shows what a format writes
        // for missing values and makes the file-only formats fail.
        Ref<IPlaylistItem> note(FactoryOf(Instance())->CreateDummyPlaylistItem().get());
        note->SetTitle(u"Note"_s);
        fIDs << Access()->AddPlaylistItem(note.get(), {});
    }
    // The items' documents in the order of iIDs.
    Ref<IPersistentArray> Documents(const QStringList& iIDs) { return Access()->GetPlaylistItemDataMulti(iIDs, false); }
    Ref<IPersistentArray> Documents() { return Documents(fIDs); }

    // Exports iItems with a new exporter of the class (or iExporter) and returns the file's lines.
    QStringList ExportLines(const QString& iClassID, IPersistentArray* iItems, const QStringList& iSettings = {},
                            IDBLibraryExporter* iExporter = nullptr)
    {
        const QString file = Out(iClassID + u".txt"_s);
        Ref<IStrings> settings(new TStringsAdapter());
        for (const QString& line : iSettings)
            settings->Add(line);
        // Set after the caller's "name=value" lines, so the file name given here wins. It is built
        // from the class ID, so a second export of the same class writes to the same file.
        settings->SetValue(u"Filename"_s, file);
        // A given exporter is used again instead of a new one being made, which lets a test check
        // that nothing carries over from one export to the next.
        Ref<IDBLibraryExporter> exporter(iExporter);
        if (!exporter)
            exporter = Exporter(Instance(), iClassID);
        exporter->ExportItems(Access(), iItems, settings.get(), nullptr);
        return Lines(file);
    }
    static QStringList Lines(const QString& iFile)
    {
        const QByteArray bytes = ReadBytes(iFile);
        // An empty file has no line at all, which must stay distinct from a file with one empty
        // line: the first gives an empty list, the second a list with one empty string.
        if (bytes.isEmpty())
            return {};
        // Every line has to end with CR LF, the last one too. Splitting "a\r\nb\r\n" gives "a",
        // "b" and an empty rest, and that rest is removed. Values that hold CR LF themselves would
        // be torn apart here.
        EXPECT_TRUE(bytes.endsWith("\r\n"));
        QStringList lines = DecodeLatin(bytes).split(u"\r\n"_s);
        lines.removeLast();
        return lines;
    }
    // Latin-1 turns each byte into one character, so widths and positions in the lines count
    // bytes. Files in UTF-8 with other characters need ReadBytes and their own decoding.
    static QString DecodeLatin(const QByteArray& iBytes) { return QString::fromLatin1(iBytes); }

    TStartupInstance fRun;
    QTemporaryDir fDir;
    QString fStore;
    std::unique_ptr<TLibrary> fLibrary;
    // Database IDs in the order FillLibrary added the items: the song, the long title, the note.
    QStringList fIDs;
};

TEST_F(LibraryExportTest, OutsideSchedulerFormats)
{
    FillLibrary();
    const QString id1 = fIDs[0], id2 = fIDs[1], id3 = fIDs[2];
    // Powergold wants IDs of at least eight digits, so an ID of 7 is expected as 00000007.
    const auto pad = [](const QString& iID) { return iID.rightJustified(8, u'0'); };
    // Text with a blank or comma is quoted and a single word such as Solo is not. The duration is
    // in milliseconds, 215.5 seconds giving 215500. The note keeps its commas, with artist, file
    // and duration empty.
    EXPECT_EQ(ExportLines(u"Powergold"_s, Documents().get()),
              (QStringList{pad(id1) + u",\"Song, One\",\"The Band\","_s + File(u"one.mp3"_s) + u",215500"_s,
                           pad(id2) + u",\"A title that has exactly forty-five letters..\",Solo,"_s + File(u"two.mp3"_s) +
                               u",185000"_s,
                           pad(id3) + u",Note,,,"_s}));
    // Tab-separated, with times in whole seconds cut and not rounded: 215.5 gives 03:35 and the
    // ramp at 12.8 gives 00:12. The note gets 00:00 for its duration but an empty ramp.
    EXPECT_EQ(ExportLines(u"MusicMaster"_s, Documents().get()),
              (QStringList{id1 + u"\tThe Band\tSong, One\t03:35\t03:35\t00:12\t\t\t"_s + File(u"one.mp3"_s),
                           id2 + u"\tSolo\tA title that has exactly forty-five letters..\t03:05\t03:05\t\t\t\t"_s +
                               File(u"two.mp3"_s),
                           id3 + u"\t\tNote\t00:00\t00:00\t\t\t\t"_s}));
    const QStringList musicGen = ExportLines(u"MusicGen"_s, Documents().get());
    // Fatal on purpose: the lines below index into the list, which must hold the header and three
    // rows.
    ASSERT_EQ(musicGen.size(), 4);
    EXPECT_EQ(musicGen[0], kMusicGenHeader);
    // Pads a value to its width and adds the separating blank. leftJustified does not cut, so a
    // value wider than its column would shift the expected row.
    const auto column = [](const QString& iText, int iWidth) { return iText.leftJustified(iWidth, u' ') + u' '; };
    // The ramp is cut to whole seconds before it is written in milliseconds, 12.8 becoming 12000,
    // while the EOM_MS__ column keeps the fraction: 215.5 becomes 00215500.
    EXPECT_EQ(musicGen[1], column(id1, 10) + column(u"Song, One"_s, 40) + column(u"The Band"_s, 40) + column({}, 20) +
                               column(u"12000"_s, 5) + column(u"00:03:35"_s, 8) + column(File(u"one.mp3"_s), 255) +
                               column(u"00:03:35"_s, 8) + column(u"00215500"_s, 8) + column({}, 4) + column({}, 4) +
                               column({}, 4) + column({}, 2) + column({}, 2) + column({}, 24));
    // Rows end with a blank after the last column and the header does not, hence the one extra
    // character.
    EXPECT_EQ(musicGen[1].size(), kMusicGenHeader.size() + 1) << "each column as wide as its header, and a blank";
    // The title starts at 11, after ten characters of ID and a blank; 41 covers its 40 characters
    // and the blank behind them.
    EXPECT_EQ(musicGen[2].mid(11, 41), u"A title that has exactly forty-five lett "_s) << "cut to 40";
    // Skips ID, title, artist and category with their blanks, 11 + 41 + 41 + 21 = 114, to reach
    // the ramp's five characters and blank.
    EXPECT_EQ(musicGen[3].mid(11 + 41 + 41 + 21, 6), u"      "_s) << "no ramp for an item that is not cueable";
}

TEST_F(LibraryExportTest, ExternalIDsReplaceDatabaseIDsWhenTheLibrarySaysSo)
{
    // Opens a second client on the same database that differs from the fixture's in one option.
    // SQLite is named outright because the fixture always creates that system.
    FillLibrary();
    TSQLDBBackendSettings settings;
    settings.ServerType = stSQLite;
    settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
    TDBAccessConfig config;
    config.DefaultStation = u"1"_s;
    config.Options.Include(DBTypes::dboUseExternalIDs);
    Ref<TBaseSQLDBAccess> external =
        MakeRef<TBaseSQLDBAccess>(Instance(), false, settings, fLibrary->ConnectionString, config);
    Ref<IStrings> options(new TStringsAdapter());
    options->SetValue(u"Filename"_s, Out(u"pg.txt"_s));
    // The document is still read through the fixture's client. Only the client given to the
    // exporter has the option, so the choice of ID is made during the export. E1 is expected as it
    // stands, without zeros in front.
    Exporter(Instance(), u"Powergold"_s)->ExportItems(external.get(), Documents({fIDs[0]}).get(), options.get(), nullptr);
    EXPECT_EQ(Lines(Out(u"pg.txt"_s)), QStringList{u"E1,\"Song, One\",\"The Band\","_s + File(u"one.mp3"_s) + u",215500"_s});
}

TEST_F(LibraryExportTest, CustomTextIsTheFormatPerItemInWindows1252)
{
    FillLibrary();
    // The umlauts exist in Windows-1252 and must survive; the snowman does not and is expected as
    // a question mark. The 61 seconds show the carry into minutes, 00:01:01.
    Ref<IPlaylistItem> umlaut = FileItem(Instance(), File(u"u.mp3"_s), u"Über"_s, u"Ärzte ☃"_s, 61);
    const QString id = Access()->AddPlaylistItem(umlaut.get(), {});
    // The expected lines show the placeholders at work: %a gives the artist, %b the title and %L
    // the duration as hours, minutes and whole seconds.
    EXPECT_EQ(ExportLines(u"CustomText"_s, Documents({fIDs[0], id}).get(), {u"Format=%a - %b (%L)"_s}),
              (QStringList{u"The Band - Song, One (00:03:35)"_s, u"\u00c4rzte ? - \u00dcber (00:01:01)"_s}));
    // The file then holds CR LF three times, which Lines returns as three empty strings.
    EXPECT_EQ(ExportLines(u"CustomText"_s, Documents().get(), {u"Format="_s}), (QStringList{{}, {}, {}}))
        << "an empty format writes an empty line per item";
}

TEST_F(LibraryExportTest, RadugaFilesTakeFileItemsOnlyAndNumberEveryExportFromOne)
{
    FillLibrary();
    const QStringList files{fIDs[0], fIDs[1]};
    EXPECT_EQ(ExportLines(u"RadugaAlbum"_s, Documents(files).get()), (QStringList{File(u"one.mp3"_s), File(u"two.mp3"_s)}));
    // Three fixed lines come first, then one numbered line per item starting at File1.
    // NumberOfEntries is the number of items.
    const QStringList rotation{u"[playlist]"_s, u"NumberOfEntries=2"_s, u"NextIndex=1"_s,
                               u"File1="_s + File(u"one.mp3"_s), u"File2="_s + File(u"two.mp3"_s)};
    // Kept for two exports in a row: a counter left over from the first would make the second
    // start at File3.
    Ref<IDBLibraryExporter> exporter = Exporter(Instance(), u"RadugaRotation"_s);
    EXPECT_EQ(ExportLines(u"RadugaRotation"_s, Documents(files).get(), {}, exporter.get()), rotation);
    EXPECT_EQ(ExportLines(u"RadugaRotation"_s, Documents(files).get(), {}, exporter.get()), rotation)
        << "the second export of the same exporter starts at 1 again";

    // A non-file item ends the export; what was written stays.
    const QStringList mixed{fIDs[0], fIDs[2], fIDs[1]};
    EXPECT_THROW(ExportLines(u"RadugaRotation"_s, Documents(mixed).get()), ELibraryIOError);
    // The count was written ahead of the items and covers all three given, so the partial file
    // says 3 although only File1 follows.
    EXPECT_EQ(Lines(Out(u"RadugaRotation.txt"_s)),
              (QStringList{u"[playlist]"_s, u"NumberOfEntries=3"_s, u"NextIndex=1"_s, u"File1="_s + File(u"one.mp3"_s)}));
    try {
        ExportLines(u"RadugaAlbum"_s, Documents(mixed).get());
        ADD_FAILURE() << "no error for the note";
    } catch (const ELibraryIOError& e) {
        EXPECT_EQ(e.Message(), u"Error: Cannot export the item \"Note\" - only files are supported."_s);
    }
}

TEST_F(LibraryExportTest, ShuffledRadugaFilesWriteEveryItemInANewOrder)
{
    QStringList ids, names;
    for (int i = 0; i < 12; ++i) {
        names << File(u"s%1.mp3"_s.arg(i));
        ids << Access()->AddPlaylistItem(FileItem(Instance(), names.last(), u"S%1"_s.arg(i), {}, 100).get(), {});
    }
    Ref<IPersistentArray> documents = Documents(ids);
    // The same documents go to the plain exporter first, so any other order seen below comes from
    // the shuffling classes and not from the way the items were read.
    EXPECT_EQ(ExportLines(u"RadugaAlbum"_s, documents.get()), names) << "the plain album keeps the order";
    std::set<QStringList> orders;
    for (int run = 0; run < 4; ++run) {
        QStringList album = ExportLines(u"ShuffledRadugaAlbum"_s, documents.get());
        QStringList sorted = album;
        sorted.sort();
        // Both lists are sorted as text, s10 ahead of s2, which does no harm because both are
        // sorted alike. Equal sorted lists mean that no item is lost or written twice.
        QStringList expected = names;
        expected.sort();
        EXPECT_EQ(sorted, expected) << "every item once";
        orders.insert(album);
        const QStringList rotation = ExportLines(u"ShuffledRadugaRotation"_s, documents.get());
        // Three heading lines and twelve entries.
        ASSERT_EQ(rotation.size(), 15);
        // Only the paths are shuffled; the numbers in front of them must still run from 1 to 12.
        for (int i = 0; i < 12; ++i)
            EXPECT_TRUE(rotation[3 + i].startsWith(u"File%1="_s.arg(i + 1)));
    }
    // One shuffle may by chance leave the order as it was, so the test asks only that one run of
    // the four differs. A fair shuffle of twelve items keeps its order once in 12!, about 479
    // million, tries.
    orders.erase(names);
    EXPECT_FALSE(orders.empty()) << "four shuffled exports of twelve items all kept the given order";
}

TEST_F(LibraryExportTest, PlaylistFilesAndTheBaseCases)
{
    FillLibrary();
    const QString m3u = Out(u"list.m3u"_s);
    Ref<IStrings> settings(new TStringsAdapter());
    settings->SetValue(u"Filename"_s, m3u);
    // The Playlist exporter leaves the writing to a playlist format, and this setting names which.
    settings->SetValue(u"ExporterClass"_s, u"M3U"_s);
    Ref<IDBLibraryExporter> playlist = Exporter(Instance(), u"Playlist"_s);
    playlist->ExportItems(Access(), Documents({fIDs[0], fIDs[1]}).get(), settings.get(), nullptr);
    // The files as this computer reaches them, not as the library's storages name them.
    const QStringList lines = QString::fromUtf8(ReadBytes(m3u)).split(QRegularExpression(u"\r?\n"_s), Qt::SkipEmptyParts);
    // Keeps lines that start with anything but #, which leaves the file names and drops the M3U
    // comment lines.
    const QStringList files = lines.filter(QRegularExpression(u"^[^#]"_s));
    EXPECT_EQ(files, (QStringList{File(u"one.mp3"_s), File(u"two.mp3"_s)})) << lines.join(u'\n').toStdString();
    // An unknown format has to fail before the output file is opened, so that no empty file is
    // left behind.
    settings->SetValue(u"ExporterClass"_s, u"NoSuchFormat"_s);
    settings->SetValue(u"Filename"_s, Out(u"never.m3u"_s));
    EXPECT_ANY_THROW(playlist->ExportItems(Access(), Documents().get(), settings.get(), nullptr));
    EXPECT_FALSE(QFile::exists(Out(u"never.m3u"_s)));

    // An empty export writes the header alone: nothing for a format without one.
    Ref<IPersistentArray> none = CreatePersistentArray();
    EXPECT_EQ(ExportLines(u"Powergold"_s, none.get()), QStringList());
    EXPECT_EQ(ExportLines(u"MusicGen"_s, none.get()), QStringList{kMusicGenHeader});

    // Without the GUI's dialogs a setup is cancelled and leaves the settings alone; with them the
    // file dialog gets the class's filter and stores the chosen name.
    Ref<IDBLibraryExporter> csv = Exporter(Instance(), u"CSV"_s);
    Ref<IStrings> remembered(new TStringsAdapter());
    remembered->SetValue(u"Filename"_s, u"/old.csv"_s);
    EXPECT_FALSE(csv->SetupInteractive(remembered.get()));
    EXPECT_EQ(remembered->GetValue(u"Filename"_s), u"/old.csv"_s);
    QString seenFilter, seenExtension, seenName;
    TLibraryExportDialogs dialogs;
    // ioName carries the remembered name in and the chosen one out; the lambda notes the first
    // before it sets the second.
    dialogs.SaveFile = [&](const QString& iFilter, const QString& iExtension, QString& ioName) {
        seenFilter = iFilter;
        seenExtension = iExtension;
        seenName = ioName;
        ioName = u"/new.csv"_s;
        return true;
    };
    SetLibraryExportDialogs(dialogs);
    const bool confirmed = csv->SetupInteractive(remembered.get());
    // The dialogs are installed outside the exporter and hold references to this test's locals, so
    // they are taken out again before those go and before another test runs.
    SetLibraryExportDialogs({});
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(seenFilter, u"CSV file (*.csv)|*.csv|"_s);
    EXPECT_EQ(seenExtension, u"csv"_s);
    EXPECT_EQ(seenName, u"/old.csv"_s);
    EXPECT_EQ(remembered->GetValue(u"Filename"_s), u"/new.csv"_s);
}

// The setups that ask more than the file: the custom format after the file (both confirmed, or
// nothing stored), the playlist file with its exporter class.
TEST_F(LibraryExportTest, SetupsAskTheirFormatsThroughTheInstalledDialogs)
{
    struct TCase {
        bool File, Input;
        bool Result;
        QString Filename, Format;
    } cases[] = {
        {true, true, true, u"/out.txt"_s, u"%a"_s},
        {true, false, false, u"/old.txt"_s, u"old"_s},
        {false, true, false, u"/old.txt"_s, u"old"_s},
    };
    QStringList inputs;
    for (const TCase& c : cases) {
        TLibraryExportDialogs dialogs;
        dialogs.SaveFile = [&](const QString&, const QString&, QString& ioName) {
            // The name is changed even when the dialog answers false, so an exporter that stores
            // it without looking at the answer is caught.
            ioName = u"/out.txt"_s;
            return c.File;
        };
        dialogs.InputWithHistory = [&](IInstanceData* iInstance, const QString& iKey, const QString& iCaption, const QString& iPrompt, QString& ioValue) {
            EXPECT_EQ(iInstance, Instance()) << "the history is the exporter's instance's";
            // Notes every argument and the value offered. The stored format is "old", yet the
            // value is expected to be empty.
            inputs << iKey + u'|' + iCaption + u'|' + iPrompt + u'|' + ioValue;
            ioValue = u"%a"_s;
            return c.Input;
        };
        SetLibraryExportDialogs(dialogs);
        Ref<IStrings> settings(new TStringsAdapter());
        settings->SetValue(u"Filename"_s, u"/old.txt"_s);
        settings->SetValue(u"Format"_s, u"old"_s);
        const bool result = Exporter(Instance(), u"CustomText"_s)->SetupInteractive(settings.get());
        SetLibraryExportDialogs({});
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(settings->GetValue(u"Format"_s), c.Format);
        EXPECT_EQ(settings->GetValue(u"Filename"_s), c.Filename) << "a cancelled setup changes nothing";
    }
    // Two entries for three cases: the third never gets past the file dialog.
    EXPECT_EQ(inputs, (QStringList{u"CustomDBTextExport|Library Export|Enter output format|"_s,
                                   u"CustomDBTextExport|Library Export|Enter output format|"_s}))
        << "asked after a confirmed file only, pre-filled with nothing";

    TLibraryExportDialogs dialogs;
    dialogs.SavePlaylist = [this](IInstanceData* iInstance, const QString& iCaption, QString& oFilename, QString& oClass) {
        oFilename = u"/list.m3u8"_s;
        // The class is given only if caption and instance are the expected ones. Otherwise it
        // stays empty and the check of ExporterClass at the end fails.
        oClass = iCaption == u"Save playlist"_s && iInstance == Instance() ? u"M38U"_s : QString();
        return true;
    };
    SetLibraryExportDialogs(dialogs);
    Ref<IStrings> settings(new TStringsAdapter());
    const bool chosen = Exporter(Instance(), u"Playlist"_s)->SetupInteractive(settings.get());
    SetLibraryExportDialogs({});
    EXPECT_TRUE(chosen);
    EXPECT_EQ(settings->GetValue(u"Filename"_s), u"/list.m3u8"_s);
    EXPECT_EQ(settings->GetValue(u"ExporterClass"_s), u"M38U"_s);
}

// The fixed columns of every CSV export, in order.
const QStringList kCSVColumns{
    u"ID"_s,       u"ExternalID"_s, u"Filename"_s, u"Title"_s,    u"Artist"_s,    u"Comment"_s,       u"EndType"_s,
    u"Duration"_s, u"EffectiveDuration"_s, u"CueIn"_s, u"FadeIn"_s, u"Ramp1"_s,  u"Ramp2"_s,         u"Ramp3"_s,
    u"HookIn"_s,   u"HookFade"_s,   u"HookOut"_s,  u"LoopIn"_s,   u"LoopOut"_s,   u"Outro"_s,         u"StartNext"_s,
    u"FadeOut"_s,  u"FadeEnd"_s,    u"CueOut"_s,   u"Preroll"_s,  u"Anchor"_s,    u"Amplification"_s, u"LevelPeak"_s,
    u"LevelTruePeak"_s, u"LevelLoudness"_s};

TEST_F(LibraryExportTest, CSVExportWritesEveryFieldUnderItsColumn)
{
    Ref<IPlaylistItem> song = FileItem(Instance(), File(u"one.mp3"_s), u"Song"_s, u"Band"_s, 215.5);
    song->SetCuePosition(ptRamp1, 12.8);
    // Mood has no fixed column of its name, so it opens one after the fixed thirty.
    song->GetAttributes()->SetValue(u"Mood"_s, u"calm"_s);
    // Attributes named like fixed columns get no column and change none.
    song->GetAttributes()->SetValue(u"title"_s, u"same name as a column, other case"_s);
    // If attributes could overwrite fixed cells, this path and the ID 999 would show up in the
    // row; the checks of ID, Filename and Title below rule that out.
    song->GetAttributes()->SetValue(u"Filename"_s, u"/elsewhere.mp3"_s);
    song->GetAttributes()->SetValue(u"ID"_s, u"999"_s);
    const QString id = Access()->AddPlaylistItem(song.get(), {});
    Ref<IPlaylistItem> other = FileItem(Instance(), File(u"two.mp3"_s), u"Two"_s, {}, 0);
    other->GetAttributes()->SetValue(u"Energy"_s, u"3"_s);
    // Under the column of the other item's "Mood".
    other->GetAttributes()->SetValue(u"mood"_s, u"busy"_s);
    const QString id2 = Access()->AddPlaylistItem(other.get(), {});
    const QStringList lines = ExportLines(u"CSV"_s, Documents({id, id2}).get());
    ASSERT_EQ(lines.size(), 3);
    QStringList header;
    // Attribute columns follow in order of first appearance and keep the first spelling: Mood
    // comes from the first item, Energy from the second, and the second item's "mood" adds none.
    for (const QString& column : kCSVColumns + QStringList{u"Mood"_s, u"Energy"_s})
        header << u"\""_s + column + u"\""_s;
    EXPECT_EQ(lines[0], header.join(u','));
    const QStringList values = SplitDelimitedStrict(lines[1], u',');
    // Thirty fixed columns and two for attributes, so Mood is at index 30 and Energy at 31.
    ASSERT_EQ(values.size(), 32);
    // Finds a cell by its fixed column's name; attribute cells are not in that list and are read
    // by index.
    const auto value = [&](const QString& iColumn) { return values[kCSVColumns.indexOf(iColumn)]; };
    EXPECT_EQ(value(u"ID"_s), id);
    EXPECT_EQ(value(u"Title"_s), u"Song"_s);
    EXPECT_EQ(value(u"Filename"_s), File(u"one.mp3"_s));
    EXPECT_EQ(value(u"Duration"_s), u"215.500"_s);
    EXPECT_EQ(value(u"Ramp1"_s), u"12.800"_s);
    EXPECT_EQ(value(u"CueIn"_s), QString()) << "a position of 0 is empty";
    EXPECT_EQ(value(u"Amplification"_s), u"0.000"_s) << "written for every playable item";
    EXPECT_EQ(value(u"LevelPeak"_s), QString()) << "not measured";
    EXPECT_EQ(values[30], u"calm"_s);
    EXPECT_EQ(values[31], QString());
    const QStringList second = SplitDelimitedStrict(lines[2], u',');
    ASSERT_EQ(second.size(), 32);
    EXPECT_EQ(second[kCSVColumns.indexOf(u"Title"_s)], u"Two"_s);
    // A duration of 0 is left empty, as a cue position of 0 is.
    EXPECT_EQ(second[kCSVColumns.indexOf(u"Duration"_s)], QString());
    EXPECT_EQ(second[30], u"busy"_s) << "an attribute fills its column whatever its letter case";
    EXPECT_EQ(second[31], u"3"_s);
    // Index 1 is the first item's row, after the header. The two variants are compared in the ID
    // cell alone: one pads it to eight digits, the other leaves it empty.
    EXPECT_EQ(SplitDelimitedStrict(ExportLines(u"CSV0Pad"_s, Documents({id}).get())[1], u',')[0], id.rightJustified(8, u'0'));
    EXPECT_EQ(SplitDelimitedStrict(ExportLines(u"CSVNoIDs"_s, Documents({id}).get())[1], u',')[0], QString());
}

class CSVExportSettingsTest : public LibraryExportTest {
protected:
    // The doubled backslash puts a backslash and a t into the settings text, and the exporter is
    // expected to make a tab of them. The empty QuoteChar turns quoting off.
    CSVExportSettingsTest() : LibraryExportTest("[CSVDBExport]\nDelimiter=\\t\nQuoteChar=\nFilterNewline=on\n") {}
};

TEST_F(CSVExportSettingsTest, TheSettingsChooseDelimiterQuotingAndLineBreaks)
{
    Ref<IPlaylistItem> song = FileItem(Instance(), File(u"one.mp3"_s), u"Song"_s, u"Band"_s, 10);
    // Mixes CR LF with a lone LF to tell the two rules apart: only the CR leaves a blank, so
    // "second" and "third" run together.
    song->SetComment(u"first\r\nsecond\nthird"_s);
    const QString id = Access()->AddPlaylistItem(song.get(), {});
    const QStringList lines = ExportLines(u"CSV"_s, Documents({id}).get());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], kCSVColumns.join(u'\t'));
    // A plain split is enough, since nothing is quoted and no value holds a tab. The song has no
    // attributes, so there are just the thirty fixed columns.
    const QStringList values = lines[1].split(u'\t');
    ASSERT_EQ(values.size(), 30);
    EXPECT_EQ(values[3], u"Song"_s) << "no quotes";
    EXPECT_EQ(values[5], u"first secondthird"_s) << "CR became a blank, LF went";
}

// The whole file, byte for byte: UTF-8 without a byte-order mark, CR LF after every line, every
// value quoted with its quotes doubled, line breaks and non-Latin-1 text kept inside the value,
// numbers with three decimals (empty when 0, the amplification always for a playable item), a
// file item's levels, attributes in the header's order of first appearance and empty cells
// for what an item lacks.
TEST_F(LibraryExportTest, CSVExportFileIsExactlyTheExpectedText)
{
    // The file name and the title both hold commas and quotes, so the doubling of quotes is
    // checked for a path as well as for text.
    Ref<IPlaylistItem> song = FileItem(Instance(), File(u"a, \"b\".mp3"_s), u"Say \"Hi\", twice"_s, u"Ωμέγα 東京"_s, 215.5);
    song->SetComment(u"first line\r\nsecond\nthird"_s);
    song->SetExternalID(u"X-1"_s);
    song->SetEndType(u"fade"_s);
    song->SetCuePosition(ptCueIn, 1.25);
    song->SetCuePosition(ptRamp1, 12.8);
    // With the cue-in at 1.25 the effective duration is 200 - 1.25 = 198.75, independent of the
    // full 215.5 seconds.
    song->SetCuePosition(ptCueOut, 200);
    song->SetAmplification(-3.5);
    AsFileItem(song.get())->SetLevel(ltPeak, -0.5);
    // Peak and loudness are set and the true peak is not, so its cell between them has to stay
    // empty.
    AsFileItem(song.get())->SetLevel(ltLoudness, -14.25);
    song->GetAttributes()->SetValue(u"Mood"_s, u"calm, \"warm\""_s);
    song->GetAttributes()->SetValue(u"Note"_s, u"two\r\nlines"_s);
    const QString id1 = Access()->AddPlaylistItem(song.get(), {});
    // No attributes, no numbers: every cell after the texts stays empty but the amplification.
    Ref<IPlaylistItem> bare = FileItem(Instance(), File(u"bare.mp3"_s), {}, {}, 0);
    const QString id2 = Access()->AddPlaylistItem(bare.get(), {});
    // Not playable: no amplification either; its attribute opens a third column.
    Ref<IPlaylistItem> note(FactoryOf(Instance())->CreateDummyPlaylistItem().get());
    note->SetTitle(u"ß é ü"_s);
    // Energy is new and comes after the song's Mood and Note; "mood" fills the column the song
    // opened.
    note->GetAttributes()->SetValue(u"Energy"_s, u"3"_s);
    note->GetAttributes()->SetValue(u"mood"_s, u"busy"_s);
    const QString id3 = Access()->AddPlaylistItem(note.get(), {});

    const QString file = Out(u"golden.csv"_s);
    Ref<IStrings> settings(new TStringsAdapter());
    settings->SetValue(u"Filename"_s, file);
    // Called directly and not through ExportLines, which would decode as Latin-1 and split the
    // values that contain CR LF.
    Exporter(Instance(), u"CSV"_s)->ExportItems(Access(), Documents({id1, id2, id3}).get(), settings.get(), nullptr);

    // Fourteen empty cells, from CueIn to FadeEnd. The rows that use it add three more for CueOut,
    // Preroll and Anchor before the amplification.
    const QString fixedEmpty = u",\"\""_s.repeated(14);  // FadeIn .. Ramp1 .. Anchor without values
    QString header;
    for (const QString& column : kCSVColumns + QStringList{u"Mood"_s, u"Note"_s, u"Energy"_s})
        header += (header.isEmpty() ? u"\""_s : u",\""_s) + column + u'"';
    // Each row has 33 cells, the thirty fixed ones and Mood, Note and Energy. In the song's row
    // the eleven repeated cells are Ramp2 to FadeEnd. The bare file has 0.000 as its
    // amplification, the note an empty cell.
    const QString expected =
        header + u"\r\n"_s +
        // ID, ExternalID, Filename, Title, Artist, Comment, EndType, Duration, EffectiveDuration
        u"\"%1\",\"X-1\",\"%2\",\"Say \"\"Hi\"\", twice\",\"Ωμέγα 東京\",\"first line\r\nsecond\nthird\",\"fade\","
        u"\"215.500\",\"198.750\","_s.arg(id1, File(u"a, \"\"b\"\".mp3"_s)) +
        // CueIn, FadeIn, Ramp1, Ramp2 .. FadeEnd, CueOut, Preroll, Anchor
        u"\"1.250\",\"\",\"12.800\""_s + u",\"\""_s.repeated(11) + u",\"200.000\",\"\",\"\","_s +
        // Amplification, LevelPeak, LevelTruePeak, LevelLoudness, Mood, Note, Energy
        u"\"-3.500\",\"-0.500\",\"\",\"-14.250\",\"calm, \"\"warm\"\"\",\"two\r\nlines\",\"\"\r\n"_s +
        u"\"%1\",\"\",\"%2\",\"\",\"\",\"\",\"\",\"\",\"\""_s.arg(id2, File(u"bare.mp3"_s)) + fixedEmpty +
        u",\"\",\"\",\"\",\"0.000\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n"_s +
        u"\"%1\",\"\",\"\",\"ß é ü\",\"\",\"\",\"\",\"\",\"\""_s.arg(id3) + fixedEmpty +
        u",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"busy\",\"\",\"3\"\r\n"_s;
    const QByteArray written = ReadBytes(file);
    // Compared as text first for a readable failure. fromUtf8 drops a leading byte-order mark, so
    // only the comparison of bytes after it can show that none was written.
    EXPECT_EQ(QString::fromUtf8(written), expected);
    EXPECT_EQ(written, expected.toUtf8()) << "UTF-8, nothing ahead of the first line";
}

// A write that fails only when the file's buffer reaches the disk still fails the export.
TEST_F(LibraryExportTest, AFullDiskFailsTheExport)
{
    // Linux offers /dev/full as a device on which every write fails for lack of space; elsewhere
    // the test is skipped.
    if (!QFile::exists(u"/dev/full"_s))
        GTEST_SKIP() << "no /dev/full on this system";
    FillLibrary();
    // Two items make so little text that it can sit in the file's buffer until the flush. An
    // exporter that checked only its single writes could miss the failure, so three different
    // formats are tried.
    for (const QString& classID : {u"Powergold"_s, u"CSV"_s, u"RadugaRotation"_s}) {
        Ref<IStrings> settings(new TStringsAdapter());
        settings->SetValue(u"Filename"_s, u"/dev/full"_s);
        Ref<IPersistentArray> items = Documents({fIDs[0], fIDs[1]});
        EXPECT_THROW(Exporter(Instance(), classID)->ExportItems(Access(), items.get(), settings.get(), nullptr), ELibraryIOError)
            << classID.toStdString();
    }
}

}  // namespace
