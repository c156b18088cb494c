// File items and the items without audio on the instance the program's start-up makes (its
// classes and seams), its audio module's engine rendering offline: file names and generated
// audio files imported with their fields, the file item's stored form, its source rendered, the
// bounded wait for a stalled download, and the error, break, command and embedded playlist
// items.
#include "../analysis/test_analysis_metadata_support.h"
#include "../app/startup_instance.h"
#include "../classes/test_instance.h"  // WaitUntil
#include "../platform/audio/test_engine_support.h"
#include "../platform/audio/test_stream_server.h"
#include "../audio/audio_test_wav.h"
#include "app/factory/factory.h"
#include "app/filemanager/file_manager.h"
#include "audio/output/bass_mixer.h"
#include "classes/xml/sxml.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "fileitems/import/file_import.h"
#include "platform/audio/engine/mixer.h"
#include "playlist/cue/cue_data.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/kinds/embedded_playlist_item.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/playlist.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using metadatatest::RunTool;
using sendalon::audio::StreamFormat;
using sendalon::audio::testing::Render;

namespace {

// Shared by the generated tones, the offline mixer and the cue search samples, so kRate frames are
// one second in each of them.
constexpr int kRate = 8000;

// Adds no behaviour to the mixer class: it inherits the constructors and gives the tests a class
// of their own that Create can make and a source can be attached to.
class TTestSink final : public TBassMixer {
    SENDALON_CLASS(TTestSink, TBassMixer)
public:
    using TBassMixer::TBassMixer;

protected:
    // Protected, so a sink cannot stand on the stack or be deleted directly; it is held through a
    // Ref.
    ~TTestSink() override = default;
};

// gtest builds a new fixture for each test, so each one runs on its own started instance and its
// own root folder object, and what one test sets on the factory is not carried on by the fixture.
class FileItemsTest : public ::testing::Test {
protected:
    // iIni: the station's main configuration file.
    explicit FileItemsTest(const QByteArray& iIni = {}) : fRun(Options(iIni)), fInstance(fRun.instance()) { }
    // The clock is set through a static function and so outlives an item. The stalled download
    // test hands in lambdas that refer to its own locals; passing empty functions here drops them,
    // also when the test ended early at a failed ASSERT.
    ~FileItemsTest() override { TFilePlaylistItem::SetDownloadWaitClock({}, {}); }

    // Static because the constructor calls it while fRun is still being initialised, before any
    // member can be used.
    static startuptest::TStartupOptions Options(const QByteArray& iIni)
    {
        startuptest::TStartupOptions options;
        options.ConfigFiles[u"Sendalon.ini"_s] = iIni;
        options.AudioModule = startuptest::OfflineAudioModule();
        return options;
    }
    IFactory* Factory() { return fInstance->GetFactory(); }
    // The two parts are joined as they stand, so a folder that is to take more names must carry
    // its own slash, as "side/" does.
    QString Path(const QString& iName) const { return fRun.Root() + iName; }

    // A 440 Hz mono tone of iSeconds at 8 kHz, written once per length and copied to iName.
    QString Tone(const QString& iName, double iSeconds)
    {
        // The length is part of the name: 200 gives tone200.wav and 6 gives tone6.wav, so tones of
        // different lengths do not replace each other.
        const QString master = Path(u"tone%1.wav"_s.arg(iSeconds));
        // The name test asks for the same 200 s tone once per case; only the first request pays
        // for generating it.
        if (!QFile::exists(master))
            metadatatest::MakeSineWav(master, iSeconds, kRate);
        const QString path = Path(iName);
        // QFile::copy refuses to write over an existing file, so an earlier file of this name has
        // to go first.
        QFile::remove(path);
        // An exception rather than an ASSERT, which cannot be used in a function that returns a
        // value; gtest reports it as a failure of the calling test.
        if (!QFile::copy(master, path))
            throw std::runtime_error("cannot copy the tone");
        return path;
    }

    // Only what the file name and the length of the audio tell.
    static TFileImportTasks NameTasks() { return TFileImportTasks{fitDuration, fitTilde}; }

    // Must stay declared before fInstance: members are initialised in this order and fInstance is
    // taken from fRun. The raw pointer is good for as long as fRun lives.
    startuptest::TStartupInstance fRun;
    TInstanceData* fInstance;
};

// A station that keeps backup and cache copies of two music folders.
class FileItemsMappedTest : public FileItemsTest {
protected:
    // Each entry holds the music folder, its backup folder and its cache folder, separated by
    // semicolons. Item1 leaves the third field blank, which is why files below /srv/other/ get a
    // backup name but no cache name.
    FileItemsMappedTest()
        : FileItemsTest("[AutoBackupCache]\nItem0=/srv/music/;/backup/music/;/cache/music/\nItem1=/srv/other/;/b/;\n")
    { }
};

// ---------------------------------------------------------------------------------------------
// Names

TEST_F(FileItemsTest, FileNamesImportWithTheirConventions)
{
    // One file name and the fields expected from it. Markers lists just the positions that differ
    // from 0.
    struct TCase {
        QString Name;
        QString Artist;
        QString Title;
        std::vector<std::pair<TCuePositionType, double>> Markers;  // every other marker is 0
    };
    // Each tone lasts 200 s. Bracket numbers are tenths of a second: in [15-30-80-0], 15 is Cue In
    // at 1.5, 30 is the ramp at 3.0, and 80 counts back from the end, 200 - 8 = 192. The fourth
    // number picks the marker for the third: 0 Start Next, 5 Fade Out, 10 Cue Out, and 11 sets
    // none. A tilde counts whole seconds from the end: 200 - 12.5 = 187.5. 4294967296 is 2^32,
    // which cut to 32 bits would pass for a 0.
    const std::vector<TCase> cases{
        {u"Artist - Title.wav"_s, u"Artist"_s, u"Title"_s, {}},
        {u"A - B - C.wav"_s, u"A - B"_s, u"C"_s, {}},
        {u"Band -- Song.wav"_s, u"Band"_s, u"Song"_s, {}},
        {u"07 (Some Band) Their Song.wav"_s, u"Some Band"_s, u"Their Song"_s, {}},
        {u"Plain.wav"_s, {}, u"Plain"_s, {}},
        {u"Song [15-30-80-0].wav"_s, {}, u"Song"_s, {{ptCueIn, 1.5}, {ptRamp1, 3.0}, {ptStartNext, 192.0}}},
        {u"Song [0-0-100-5].wav"_s, {}, u"Song"_s, {{ptFadeOut, 190.0}}},
        {u"Song [5-0-20-10].wav"_s, {}, u"Song"_s, {{ptCueIn, 0.5}, {ptCueOut, 198.0}}},
        {u"Song [5-0-20-11].wav"_s, {}, u"Song"_s, {{ptCueIn, 0.5}}},
        {u"Artist - Song [15-30-80-0].wav"_s, u"Artist"_s, u"Song"_s,
         {{ptCueIn, 1.5}, {ptRamp1, 3.0}, {ptStartNext, 192.0}}},
        {u"Song~12.5.wav"_s, {}, u"Song~12.5"_s, {{ptFadeOut, 187.5}}},
        {u"Song~12,5.wav"_s, {}, u"Song~12,5"_s, {}},  // the pattern takes only a point
        {u"Song~300.wav"_s, {}, u"Song~300"_s, {}},    // past the start: 0, which is no marker
        // A number too large for a marker is no cue bracket: the whole name is the title.
        {u"Song [99999999999-30-80-0].wav"_s, {}, u"Song [99999999999-30-80-0]"_s, {}},
        {u"Song [15-30-80-4294967296].wav"_s, {}, u"Song [15-30-80-4294967296]"_s, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        // The length matters, as the markers counted from the end are expected for exactly 200 s.
        const QString path = Tone(c.Name, 200);
        // Declared outside the assertion so that the item assigned inside ASSERT_NO_THROW can be
        // used after it.
        Ref<IFileItem> item;
        ASSERT_NO_THROW(item = Factory()->CreateFilePlaylistItem(path, NameTasks()));
        EXPECT_EQ(item->GetFilename(), path);
        EXPECT_EQ(item->GetArtist(), c.Artist);
        EXPECT_EQ(item->GetTitle(), c.Title);
        EXPECT_NEAR(item->GetDuration(), 200.0, 0.01);
        // Goes through every marker type, not just the listed ones, so a marker set by mistake
        // fails too: one without an entry in the case must read 0.
        for (int type = 0; type < EnumValueCount<TCuePositionType>; ++type) {
            double expected = 0;
            for (const auto& [marker, seconds] : c.Markers)
                if (marker == type)
                    expected = seconds;
            EXPECT_NEAR(item->GetCuePosition(TCuePositionType(type)), expected, 0.001) << "marker " << type;
        }
    }
}

TEST_F(FileItemsTest, OptionsDecideWhatTheNameGives)
{
    // Kept to start the last part from a known state and to put the factory's options back at the
    // end.
    const TFileImportOptions defaults = Factory()->GetFileImportOptions();
    const QString path = Tone(u"Title##4711.wav"_s, 1);
    TFileImportOptions options = defaults;
    // With this option the name is split at "##": "Title##4711" gives the title "Title" and the ID
    // "4711".
    options.Include(fioExtractExternalID);
    Factory()->SetFileImportOptions(options);
    // The empty task set shows that title and external ID come from the name without any import
    // task.
    Ref<IFileItem> item = Factory()->CreateFilePlaylistItem(path, {});
    EXPECT_EQ(item->GetTitle(), u"Title"_s);
    EXPECT_EQ(item->GetExternalID(), u"4711"_s);

    // Added to the option above, not in place of it. With both set the whole name is the ID and
    // nothing is cut from the title.
    options.Include(fioFilenameAsExternalID);
    Factory()->SetFileImportOptions(options);
    item = Factory()->CreateFilePlaylistItem(path, {});
    EXPECT_EQ(item->GetTitle(), u"Title##4711"_s);
    EXPECT_EQ(item->GetExternalID(), u"Title##4711"_s);

    // Starts again from the defaults, so the two external ID options of the earlier parts are off
    // here.
    options = defaults;
    options.Exclude(fioArtistTitleFromFilename);
    options.Exclude(fioTildeAsFadeOut);
    options.Include(fioTildeAsStartNext);
    Factory()->SetFileImportOptions(options);
    // The marker needs the duration, which is why NameTasks is passed here: 10 s less the 2 after
    // the tilde gives Start Next at 8 s. The title keeps its dash and its tilde because splitting
    // the name is switched off.
    item = Factory()->CreateFilePlaylistItem(Tone(u"Artist - Title~2.wav"_s, 10), NameTasks());
    EXPECT_EQ(item->GetTitle(), u"Artist - Title~2"_s);
    EXPECT_TRUE(item->GetArtist().isEmpty());
    EXPECT_NEAR(item->GetCuePosition(ptStartNext), 8.0, 0.001);
    // The same tilde must not set both markers once its meaning has been moved to Start Next.
    EXPECT_EQ(item->GetCuePosition(ptFadeOut), 0.0);
    Factory()->SetFileImportOptions(defaults);
}

TEST_F(FileItemsTest, TextNotesBecomeDummyItems)
{
    const QString path = Path(u"News note.txt"_s);
    // The lines with a leading # set fields, 1:30 being 90 seconds. The remaining text becomes the
    // comment, whose line end is stored as CR LF although the file has a bare LF.
    metadatatest::WriteAll(path, "#TITLE News\n#DURATION 1:30\nRead slowly\n");
    Ref<IPlaylistItem> item = Factory()->CreatePlaylistItemFromFile(path, {});
    ASSERT_TRUE(dynamic_cast<IDummyPlaylistItem*>(item.get()));
    EXPECT_EQ(item->GetTitle(), u"News"_s);
    EXPECT_DOUBLE_EQ(item->GetDuration(), 90.0);
    EXPECT_EQ(item->GetComment(), u"Read slowly\r\n"_s);
}

TEST_F(FileItemsMappedTest, BackupAndCacheNamesFollowTheFolderMapping)
{
    IFactory* factory = Factory();
    // The folder is configured as /srv/music/ and asked for as /srv/Music/: the prefix matches
    // regardless of case, while the rest of the path, Rock/Song.mp3, is carried over with its case
    // kept. No such file has to exist.
    Ref<IFileItem> item = factory->CreateFilePlaylistItem(u"/srv/Music/Rock/Song.mp3"_s, {});
    EXPECT_EQ(item->GetBackupFilename(), u"/backup/music/Rock/Song.mp3"_s);
    EXPECT_EQ(item->GetCacheFilename(), u"/cache/music/Rock/Song.mp3"_s);
    item = factory->CreateFilePlaylistItem(u"/srv/other/x.mp3"_s, {});
    EXPECT_EQ(item->GetBackupFilename(), u"/b/x.mp3"_s);
    EXPECT_TRUE(item->GetCacheFilename().isEmpty());
}

// Side cue sheets read through one listing per folder in an import are the ones one question per
// file finds: a sheet beside its file, none where there is none, a link to nothing is no sheet.
// The listing holds for the import: a sheet written after its folder was read is seen by the next.
TEST_F(FileItemsTest, SideCueSheetsOfAnImportAreTheOnesBesideEachFile)
{
    const QString folder = Path(u"side/"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    // One track is enough: an item that found the sheet has a cue count above 0, and one that did
    // not has 0.
    const QByteArray sheet = "FILE \"x.mp3\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    // More files than it takes for the folder to be read whole; the sheets lie among the later ones.
    QStringList names;
    // The songs are just names and are not written to disk; the test is about the files beside
    // them.
    for (int i = 0; i < 12; ++i)
        names << folder + u"Song %1.mp3"_s.arg(i);
    // A sheet's name is the full media name with .cue added, as in "Song 1.mp3.cue".
    metadatatest::WriteAll(names[1] + u".cue"_s, sheet);
    metadatatest::WriteAll(names[9] + u".cue"_s, sheet);
    // gone.cue is not created, so the link's name appears in a listing of the folder although
    // there is nothing behind it to open. A lookup by listing has to agree with a lookup by file
    // here.
    ASSERT_TRUE(QFile::link(folder + u"gone.cue"_s, names[10] + u".cue"_s));
    // Imports the twelve names in order and returns their cue counts. The fixed order puts Song 9
    // and Song 10 late, after enough questions for the folder to be read whole.
    const auto sheetCounts = [&] {
        QList<int> counts;
        for (const QString& name : names)
            counts << Factory()->CreateFilePlaylistItem(name, {})->GetCueData()->GetCount();
        return counts;
    };

    // Taken with no TSideFileScope alive, this is the reference the listing is compared with.
    const QList<int> oneByOne = sheetCounts();
    ASSERT_GT(oneByOne[1], 0);
    ASSERT_GT(oneByOne[9], 0);
    EXPECT_EQ(oneByOne[10], 0) << "a link to nothing";
    // Twelve names less the two with a sheet, Song 1 and Song 9.
    EXPECT_EQ(oneByOne.count(0), 10);
    {
        // The scope lasts to the end of this block, and the folder listing read in it lasts as
        // long.
        TSideFileScope import;
        EXPECT_EQ(sheetCounts(), oneByOne);
        // Written after sheetCounts has made the import read the folder, so the listing does not
        // hold it.
        metadatatest::WriteAll(names[11] + u".cue"_s, sheet);
        EXPECT_EQ(Factory()->CreateFilePlaylistItem(names[11], {})->GetCueData()->GetCount(), 0)
            << "the import keeps the listing it read";
    }
    // The former scope has ended with its block, so this one reads the folder anew and finds the
    // sheet of Song 11.
    TSideFileScope next;
    const QList<int> after = sheetCounts();
    EXPECT_GT(after[11], 0) << "written after the last import, seen by the next";
    // The first eleven names, Song 0 to Song 10, must be as before; only the last one gained a
    // sheet.
    EXPECT_EQ(after.mid(0, 11), oneByOne.mid(0, 11));
}

// ---------------------------------------------------------------------------------------------
// A whole import and the source

TEST_F(FileItemsTest, GeneratedFileImportsWithTagsDurationAndMarkersAndPlays)
{
    const QString wav = Tone(u"source.wav"_s, 6);
    // The name contradicts the tags on purpose, so the checks can tell which of them won. Its
    // bracket still counts: Cue In at 1 s, the ramp at 2 s, Start Next 2 s before the end.
    const QString mp3 = Path(u"Wrong Artist - Wrong Title [10-20-20-0].mp3"_s);
    // Encodes with the lame command-line tool, which must be installed where the tests run; --tt,
    // --ta and --ty write the title, artist and year tags.
    RunTool(u"lame"_s, {u"--quiet"_s, u"-b"_s, u"64"_s, u"--tt"_s, u"Tagged Title"_s, u"--ta"_s, u"Tagged Artist"_s,
                        u"--ty"_s, u"2024"_s, wav, mp3});
    // INDEX times are minutes, seconds and frames, so the second track starts at 3 s, inside the 6
    // s tone.
    metadatatest::WriteAll(mp3 + u".cue"_s,
                           "FILE \"x.mp3\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                           "    TITLE \"Second\"\n    INDEX 01 00:03:00\n");

    // The default tasks rather than NameTasks, so that tags are read as well as name and duration.
    Ref<IFileItem> item = Factory()->CreateFilePlaylistItem(mp3, Factory()->GetDefaultImportTasks());
    EXPECT_EQ(item->GetTitle(), u"Tagged Title"_s) << "tags win over the name";
    EXPECT_EQ(item->GetArtist(), u"Tagged Artist"_s);
    // An MP3 is made of whole frames, so its length need not be exactly that of the source. For
    // the same reason Start Next is compared below with the item's own duration instead of 4.0.
    EXPECT_NEAR(item->GetDuration(), 6.0, 0.06);
    EXPECT_NEAR(item->GetCuePosition(ptCueIn), 1.0, 0.001);
    EXPECT_NEAR(item->GetCuePosition(ptRamp1), 2.0, 0.001);
    EXPECT_NEAR(item->GetCuePosition(ptStartNext), item->GetDuration() - 2.0, 0.001);
    EXPECT_GE(item->GetCueData()->GetCount(), 1) << "the cue sheet beside the file";

    // The item's source, made by the item itself, plays the tone from its Cue In.
    TMixerChannel mixer = fRun.Engine().createMixer(StreamFormat{kRate, 2}, {});
    Ref<TTestSink> sink = Create<TTestSink>(fInstance, mixer, 1);
    Ref<IAudioSource> source = item->BuildSource(apOnAir);
    ASSERT_TRUE(source);
    // The source needs its sink before it is reset and started, and all three steps come before
    // Render, which pulls the audio through the mixer.
    source->Attach(sink.get());
    source->Reset();
    source->Start();
    const std::vector<float> out = Render(*mixer, kRate);
    // Root mean square over the samples of both channels: silence gives 0, and a sine with a peak
    // of 0.1 would give about 0.07 and pass the limit of 0.05.
    double energy = 0;
    for (float sample : out)
        energy += double(sample) * sample;
    EXPECT_GT(std::sqrt(energy / double(out.size())), 0.05) << "a tone, not silence";
    // Cue In at 1 s plus the second just rendered. Playing from the file's start would give about
    // 1.0 and fail.
    EXPECT_NEAR(source->GetPosition(), 2.0, 0.1) << "started at Cue In, one second rendered";
    // Stopped and detached while the sink and the mixer still exist.
    source->Stop();
    source->Detach();
}

TEST_F(FileItemsTest, AStalledDownloadEndsInTheBackupFileInsteadOfWaitingForever)
{
    sendalon::audio::testing::TestHttpServer server;
    sendalon::audio::testing::IcyStream stream;
    // The server sends these bytes and then stalls with the connection open, so the download
    // neither finishes nor fails by itself.
    stream.audio = QByteArray(20000, '\0');
    stream.stallAtEnd = true;
    server.serveStream("/stalled.mp3", stream);

    // Every look at the clock is a second later: the wait gives up without waiting.
    std::int64_t fakeMs = 0;
    // Counts the calls of the fake clock, to prove at the end that the wait consulted it.
    int looks = 0;
    // The first function is the clock in milliseconds, giving 1000, 2000, 3000 on successive
    // calls. The second takes the place of the pause between looks and yields, so that other
    // threads still get to run. Both clock captures are references to locals of this test.
    TFilePlaylistItem::SetDownloadWaitClock([&fakeMs, &looks] { ++looks; return fakeMs += 1000; },
                                            [] { std::this_thread::yield(); });

    Ref<TFilePlaylistItem> item = Create<TFilePlaylistItem>(fInstance);
    item->SetFilename(server.url("/stalled.mp3"));
    EXPECT_THROW(item->CreateFileData(apOnAir), Exception) << "no backup: the wait's error reaches the caller";

    const QString backup = Tone(u"backup.wav"_s, 1);
    // The same item and the same stalled address as before; the backup name is the one thing that
    // changes.
    item->SetBackupFilename(backup);
    Ref<IFileData> data;
    ASSERT_NO_THROW(data = item->CreateFileData(apOnAir));
    ASSERT_TRUE(data);
    // The size shows that the data is the backup file and not the part that was downloaded.
    EXPECT_EQ(data->GetSize(), QFileInfo(backup).size());
    EXPECT_GT(looks, 1);
}

// Bytes in memory whose reads stop at a gate while it is closed, as a slow share or a stalled
// download would hold a decode.
class TGatedFileData final : public TMemoryFileData {
    SENDALON_CLASS(TGatedFileData, TMemoryFileData)
public:
    using TMemoryFileData::TMemoryFileData;

    // Waits at the gate if it is closed, then reads as the base class does. The inner block ends
    // the lock before the base read, so the gate's mutex is not held while bytes are copied.
    int Read(std::int64_t iOffset, void* iBuffer, int iCount) override
    {
        {
            std::unique_lock lock(fGateMutex);
            if (fClosed) {
                // Set under the lock and announced before waiting, so WaitHeld learns that a
                // reader has arrived.
                fHeld = true;
                fGateChanged.notify_all();
                // The wait gives the mutex up while it sleeps, which is what lets Open and
                // WaitHeld take it. The predicate sends the reader back to sleep if it is woken
                // while the gate is still closed.
                fGateChanged.wait(lock, [this] { return !fClosed; });
            }
        }
        return TMemoryFileData::Read(iOffset, iBuffer, iCount);
    }
    // Clears fHeld too, so that WaitHeld reports a read stopped by this closing and not by an
    // earlier one. A read already past the gate is not stopped.
    void Close()
    {
        std::lock_guard lock(fGateMutex);
        fClosed = true;
        fHeld = false;
    }
    // Releases every held read. fHeld stays true until the next Close.
    void Open()
    {
        std::lock_guard lock(fGateMutex);
        fClosed = false;
        fGateChanged.notify_all();
    }
    // True once a read is held at the closed gate (within a generous wait).
    bool WaitHeld()
    {
        std::unique_lock lock(fGateMutex);
        // The predicate is tested before sleeping, so a read that was held before this call counts
        // at once. False means 30 s went by without one.
        return fGateChanged.wait_for(lock, std::chrono::seconds(30), [this] { return fHeld; });
    }

protected:
    ~TGatedFileData() override = default;

private:
    // Guards fClosed and fHeld. The one condition variable serves both directions, held readers
    // and WaitHeld, hence notify_all.
    std::mutex fGateMutex;
    std::condition_variable fGateChanged;
    // The gate starts open, so the item can be set up before the test calls Close.
    bool fClosed = false;
    bool fHeld = false;
};

// The cue search decodes the file, which may take long; the item stays readable and editable
// meanwhile, and the points found are written only while the item still names that audio.
TEST_F(FileItemsTest, TheCueSearchKeepsTheItemFreeWhileItDecodes)
{
    // One second of silence, two of sound, one of silence: Cue In at 1 s, Cue Out at 3 s.
    std::vector<float> samples(std::size_t(4 * kRate), 0.0f);
    // Fills samples 8000 to 23999 with alternating +0.5 and -0.5, which leaves hard edges at
    // exactly 1 s and 3 s for the search to find.
    for (int i = kRate; i < 3 * kRate; ++i)
        samples[std::size_t(i)] = (i % 2 == 0) ? 0.5f : -0.5f;
    // The header takes the size of the sample data in bytes: 4 s of 8000 mono floats of 4 bytes
    // are 128000.
    const QByteArray wav = audiotest::FloatWavHeader(kRate, 1, std::uint32_t(samples.size() * 4))
                           + audiotest::FloatSamples(samples);

    // Both cases run the same steps and differ in whether the item's file name changes while the
    // decode is held.
    struct TCase {
        const char* Name;
        bool RenameMeanwhile;  // the item is pointed at other audio while the search decodes
        double CueIn;          // expected afterwards
        double CueOut;
    };
    const TCase cases[] = {
        {"the same audio: the points are written", false, 1.0, 3.0},
        {"other audio meanwhile: the result is dropped", true, 0.0, 0.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<TGatedFileData> data = Create<TGatedFileData>(fInstance);
        data->Append(wav.constData(), int(wav.size()));
        Ref<TFilePlaylistItem> item = Create<TFilePlaylistItem>(fInstance);
        item->SetFilename(u"ram:song"_s);
        item->SetTitle(u"Song"_s);
        item->SetRAMFileData(data.get());

        // Closed after the setup and before the search starts, so that the search's first read is
        // certain to meet a closed gate.
        data->Close();
        // launch::async is needed: a deferred task would not start before get(), and WaitHeld
        // would then wait for a read that cannot come.
        std::future<void> search = std::async(std::launch::async, [&] {
            item->AutoSearchPositions(TCuePositionTypes{ptCueIn, ptFadeOut, ptCueOut});
        });
        // From here on the search is known to be in the middle of its decode, so what follows
        // really happens during it.
        ASSERT_TRUE(data->WaitHeld()) << "the search reads the file";

        // Another thread reads and edits the item while the decode is held.
        std::future<QString> reader = std::async(std::launch::async, [&] {
            const QString title = item->GetTitle();
            const double cueIn = item->GetCuePosition(ptCueIn);
            // A marker the search was not asked for, so its survival can be told apart from the
            // search's own results.
            item->SetCuePosition(ptRamp1, 1.5);
            if (c.RenameMeanwhile)
                item->SetFilename(u"ram:other"_s);
            // The marker is part of the answer to show that nothing has been written yet: a Cue In
            // of 0 prints as "0".
            return title + u"|"_s + QString::number(cueIn);
        });
        // The bounded wait is judged later, after the gate is open. Were the reader blocked by the
        // search, reader.get() before Open would wait for ever.
        const bool readWithoutWaiting = reader.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        data->Open();
        EXPECT_TRUE(readWithoutWaiting) << "the item was locked during the decode";
        EXPECT_EQ(reader.get(), u"Song|0"_s);
        // get() waits for the search to end and rethrows what it threw in its own thread.
        ASSERT_NO_THROW(search.get());

        // Sample 8000 at 8 kHz is 1.0 s and sample 24000 is 3.0 s. After the renaming both markers
        // stay at 0, because the points belong to audio the item no longer names.
        EXPECT_NEAR(item->GetCuePosition(ptCueIn), c.CueIn, 0.01);
        EXPECT_NEAR(item->GetCuePosition(ptCueOut), c.CueOut, 0.01);
        EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 1.5) << "an edit made during the search stays";
    }
}

// ---------------------------------------------------------------------------------------------
// The file item's stored form

TEST_F(FileItemsTest, LevelsAreStoredOnlyWhenMeasured)
{
    Ref<TFilePlaylistItem> item = Create<TFilePlaylistItem>(fInstance);
    item->SetFilename(u"/music/a.mp3"_s);
    // The argument names the parts to leave out, so 0 stores everything, and the element is still
    // absent while no level is measured.
    EXPECT_FALSE(item->GetFilteredXML(0).contains(u"<Levels"_s));
    item->SetLevel(ltPeak, -0.5);
    item->SetLevel(ltLoudness, -14.25);
    const QString xml = item->GetFilteredXML(0);
    // Levels are written with three decimals and a point.
    EXPECT_TRUE(xml.contains(u"<Peak>-0.500</Peak>"_s)) << xml.toStdString();
    EXPECT_TRUE(xml.contains(u"<Loudness>-14.250</Loudness>"_s));
    EXPECT_FALSE(xml.contains(u"<TruePeak"_s));
    // Leaving a part out by its flag works for levels and, in the next check, for the file name.
    EXPECT_FALSE(item->GetFilteredXML(TFilePlaylistItem::pidLevels).contains(u"<Levels"_s));
    EXPECT_FALSE(item->GetFilteredXML(pidFilename).contains(u"a.mp3"_s));

    Ref<IPlaylistItem> back = Factory()->CreatePlaylistItemFromXMLString(xml);
    IFileItem* file = AsFileItem(back.get());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetFilename(), u"/music/a.mp3"_s);
    // An exact comparison is fine here: -0.5 has an exact binary form and survives three decimals.
    // The same holds for -1.5 below.
    EXPECT_EQ(file->GetLevel(ltPeak), -0.5);
    // A level missing from the document reads back as the marker value, not as 0, which would be a
    // valid level.
    EXPECT_EQ(file->GetLevel(ltTruePeak), LevelNotMeasured);
    EXPECT_EQ(back->GetHash(0), item->GetHash(0));

    // The older "URL" element wins wherever it stands; level names are exact; a comma reads.
    back = Factory()->CreatePlaylistItemFromXMLString(
        u"<PlaylistItem Class=\"File\"><URL>http://x/y.mp3</URL><Filename>/old.mp3</Filename>"
        "<Levels><peak>-3</peak><TruePeak>-1,5</TruePeak><Loudness>loud</Loudness></Levels></PlaylistItem>"_s);
    // Fetched again because the assignment to back let go of the item the old pointer belonged to.
    file = AsFileItem(back.get());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetFilename(), u"http://x/y.mp3"_s);
    EXPECT_EQ(file->GetLevel(ltPeak), LevelNotMeasured);
    EXPECT_EQ(file->GetLevel(ltTruePeak), -1.5);
    // Text that is not a number counts as not measured and does not make the loading fail.
    EXPECT_EQ(file->GetLevel(ltLoudness), LevelNotMeasured);
}

TEST_F(FileItemsTest, NormalisationUsesTheMeasuredLevels)
{
    // Levels are in the order of TLevelType: peak, true peak, loudness.
    struct TCase {
        TNormalizationMethod Method;
        TLevelsByType Levels;
        double Expected;
    };
    // Peak is raised to 0: 0 - (-6) = 6. True peak is raised to -1: -1 - (-5) = 4. R128 aims at a
    // loudness of -23 but takes the smaller of that gain and the true peak's: -23 - (-28) = 5
    // against -1 - (-3) = 2 gives 2, and -23 - (-26) = 3 against 9 gives 3.
    const TCase cases[]{
        {nmPeak, {-6.0, -5.0, -20.0}, 6.0},
        {nmTruePeak, {-6.0, -5.0, -20.0}, 4.0},
        {nmR128, {-6.0, -3.0, -28.0}, 2.0},   // loudness would give 5 dB, the true peak allows 2
        {nmR128, {-6.0, -10.0, -26.0}, 3.0},  // loudness decides
    };
    for (const TCase& c : cases) {
        Ref<TFilePlaylistItem> item = Create<TFilePlaylistItem>(fInstance);
        // Relies on the three level types having the values 0 to 2 in the order used in the table.
        for (int i = 0; i < 3; ++i)
            item->SetLevel(TLevelType(i), c.Levels[std::size_t(i)]);
        item->Normalize(c.Method, nullptr);
        EXPECT_NEAR(item->GetAmplification(), c.Expected, 1e-9) << int(c.Method);
    }
}

TEST_F(FileItemsTest, CacheCopyPlaysOnlyWhileItMatches)
{
    const QString file = Tone(u"orig.wav"_s, 1);
    const QString cache = Path(u"cache.wav"_s);
    Ref<TFilePlaylistItem> item = Create<TFilePlaylistItem>(fInstance);
    item->SetFilename(file);
    item->SetCacheFilename(cache);
    EXPECT_EQ(item->ResolveFilenames().EffectiveFilename, file) << "no copy yet";
    ASSERT_TRUE(QFile::copy(file, cache));
    QFile copy(cache);
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
    // A copy gets a modification time of its own, so it is set to the original's here; size and
    // time then both match and the cache is chosen.
    copy.setFileTime(QFileInfo(file).lastModified(), QFileDevice::FileModificationTime);
    copy.close();
    EXPECT_EQ(item->ResolveFilenames().EffectiveFilename, cache);
    ASSERT_TRUE(copy.open(QIODevice::Append));
    // One more byte makes the size differ. Writing also changes the modification time, which is
    // set back below so that the size alone decides.
    copy.write("x");
    copy.close();
    QFile(cache).setFileTime(QFileInfo(file).lastModified(), QFileDevice::FileModificationTime);
    EXPECT_EQ(item->ResolveFilenames().EffectiveFilename, file) << "another size";
    // The cache still has the extra byte: for an address the copy is taken without comparing it
    // with anything.
    item->SetFilename(u"http://example.invalid/a.mp3"_s);
    EXPECT_EQ(item->ResolveFilenames().EffectiveFilename, cache) << "an address has no time to compare";
}

TEST_F(FileItemsTest, MaximumAgeRefusesOnlyOlderFiles)
{
    const QString file = Tone(u"aged.wav"_s, 1);
    const QString other = Tone(u"other.wav"_s, 1);
    // Gives a file a modification time iMinutes in the past. setFileTime needs an open file, and
    // ReadWrite opens it without emptying it.
    const auto age = [](const QString& iPath, int iMinutes) {
        QFile f(iPath);
        if (!f.open(QIODevice::ReadWrite)
            || !f.setFileTime(QDateTime::currentDateTime().addSecs(-60 * iMinutes), QFileDevice::FileModificationTime))
            throw std::runtime_error("cannot set the file time");
    };
    struct TCase {
        std::int32_t MaxAge;
        int FileMinutes;
        QString Filename;
        QString MaxAgeFilename;
        bool Refused;
    };
    // A maximum age of 0 means no limit, so even 100000 minutes pass. With a limit of 10, 9
    // minutes pass and 11 are refused; exactly 10 is left out because time goes on between setting
    // and checking. An address has no age by itself, but a MaxAgeFilename is tested in its place,
    // and also in place of an existing file: in the last row other is fresh and is refused for the
    // age of file.
    const TCase cases[]{
        {0, 100000, file, {}, false},
        {10, 9, file, {}, false},
        {10, 11, file, {}, true},
        {10, 11, u"http://example.invalid/x.mp3"_s, {}, false},
        {10, 11, u"http://example.invalid/x.mp3"_s, file, true},  // the named file is tested
        {10, 11, other, file, true},
    };
    age(other, 0);
    for (const TCase& c : cases) {
        // Set anew for each case, as the cases share the one file.
        age(file, c.FileMinutes);
        Ref<TFilePlaylistItem> item = Create<TFilePlaylistItem>(fInstance);
        item->SetFilename(c.Filename);
        item->SetMaxAge(c.MaxAge);
        item->SetMaxAgeFilename(c.MaxAgeFilename);
        if (c.Refused)
            EXPECT_THROW(item->CheckMaxAge(), EMaxAge) << c.MaxAge << " " << c.FileMinutes;
        else
            EXPECT_NO_THROW(item->CheckMaxAge()) << c.MaxAge << " " << c.FileMinutes;
    }
}

// ---------------------------------------------------------------------------------------------
// Items without audio

TEST_F(FileItemsTest, SimpleKindsStartAsTheirClassSays)
{
    struct TCase {
        Ref<IPlaylistItem> Item;
        QString ClassID;
        QString Title;
        QString Artist;
        TPlaylistItemType Type;
        TPlaylistItemCapabilities Capabilities;
        TTiming Timing;
        bool Erroneous;
    };
    // The kinds differ where it matters to a playlist: the command item alone starts as
    // timExcluded, and the error item alone reports an error, carrying its message as the title
    // and "ERROR" as the artist.
    const TCase cases[]{
        {Factory()->CreateDummyPlaylistItem(), u"Dummy"_s, u"Dummy"_s, {}, pitDummy, {picEditDuration}, timNormal,
         false},
        {Factory()->CreateErrorPlaylistItem(u"Missing: x.mp3"_s), u"Error"_s, u"Missing: x.mp3"_s, u"ERROR"_s,
         pitError, {picEditDuration}, timNormal, true},
        {Factory()->CreateBreakPlaylistItem(), u"Break"_s, u"BREAK"_s, {}, pitBreak, {}, timNormal, false},
        {Factory()->CreateCommandPlaylistItem(), u"Command"_s, u"COMMAND"_s, {}, pitCommand, {}, timExcluded, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ClassID.toStdString());
        EXPECT_EQ(c.Item->GetObjectClassID(), c.ClassID);
        EXPECT_EQ(c.Item->GetTitle(), c.Title);
        EXPECT_EQ(c.Item->GetArtist(), c.Artist);
        EXPECT_EQ(c.Item->GetItemType(), c.Type);
        EXPECT_EQ(c.Item->GetCapabilities(), c.Capabilities);
        EXPECT_EQ(c.Item->GetTiming(), c.Timing);
        EXPECT_FALSE(c.Item->IsPlayable());
        // The check must give a text exactly for the erroneous kind and nothing for the others.
        EXPECT_EQ(c.Item->ErrorCheck().isEmpty(), !c.Erroneous);
        // Stored and read back by class ID, equal in every field.
        Ref<IPlaylistItem> back = Factory()->CreatePlaylistItemFromXMLString(c.Item->GetFilteredXML(0));
        EXPECT_EQ(back->GetObjectClassID(), c.ClassID);
        EXPECT_EQ(back->GetHash(0), c.Item->GetHash(0));
    }
}

TEST_F(FileItemsTest, CommandItemsKeepTheirCommandAndTakeTheStoredTiming)
{
    Ref<ICommandPlaylistItem> item = Factory()->CreateCommandPlaylistItem();
    // The semicolon separates two commands within the one string; the item has to store and return
    // it whole.
    item->SetCommand(u"PLAYER 1 START;SLEEP 1"_s);
    Ref<IPlaylistItem> back = Factory()->CreatePlaylistItemFromXMLString(item->GetFilteredXML(0));
    auto* command = dynamic_cast<ICommandPlaylistItem*>(back.get());
    ASSERT_TRUE(command);
    EXPECT_EQ(command->GetCommand(), u"PLAYER 1 START;SLEEP 1"_s);
    // Loading puts the declared defaults in place of fields the document lacks, so the timExcluded
    // and the "COMMAND" title of a newly created item do not show through. The old command pointer
    // must not be used after this assignment.
    back = Factory()->CreatePlaylistItemFromXMLString(
        u"<PlaylistItem Class=\"Command\"><Command>X</Command></PlaylistItem>"_s);
    EXPECT_EQ(back->GetTiming(), timNormal) << "a document without a timing takes the declared default";
    EXPECT_NE(back->GetTitle(), u"COMMAND"_s) << "nor the new item's title";
}

TEST_F(FileItemsTest, EmbeddedPlaylistFollowsItsItems)
{
    Ref<IEmbeddedPlaylistPlaylistItem> item = Factory()->CreateEmbeddedPlaylistPlaylistItem();
    EXPECT_EQ(item->GetItemType(), pitPlaylist);
    // The character after the name keeps the pattern from matching <PlaylistItem, which is in
    // every stored item.
    const QRegularExpression playlistElement(u"<Playlist[ />]"_s);
    // Checked before GetPlaylist is first called: an item without contents stores no playlist
    // element.
    EXPECT_FALSE(item->GetFilteredXML(0).contains(playlistElement));
    Ref<IPlaylist> playlist = item->GetPlaylist();

    Ref<IDummyPlaylistItem> first = Factory()->CreateDummyPlaylistItem();
    first->SetDuration(180);
    Ref<IPlaylistItem> broken(Factory()->CreateErrorPlaylistItem(u"Gone"_s).get());
    broken->SetDuration(20);
    playlist->Add(first.get());
    playlist->Add(broken.get());
    // Polled instead of read once, since the item may take up the change after Add has returned:
    // 180 + 20 = 200.
    EXPECT_TRUE(WaitUntil([&] { return std::abs(item->GetDuration() - 200) < 0.001; }))
        << "the duration follows the playlist: " << item->GetDuration();

    Ref<IPlaylistItem> broken2(Factory()->CreateErrorPlaylistItem(u"Also gone"_s).get());
    playlist->Add(broken2.get());
    // The errors of the contained items are joined by commas, each after its item's summary. The
    // check text is the same for both error items, hence %2 twice, and the dummy item adds
    // nothing.
    EXPECT_EQ(item->ErrorCheck(), u"%1: %2, %3: %2"_s.arg(broken->GetSummary(), broken->ErrorCheck(),
                                                           broken2->GetSummary()));

    int visited = 0;
    item->Traverse([&visited](IPlaylistItem*) { ++visited; }, false);
    // The dummy and the two error items.
    EXPECT_EQ(visited, 3);

    const QString xml = item->GetFilteredXML(0);
    Ref<IPlaylistItem> back = Factory()->CreatePlaylistItemFromXMLString(xml);
    auto* embedded = dynamic_cast<IEmbeddedPlaylistPlaylistItem*>(back.get());
    ASSERT_TRUE(embedded);
    // Held in a Ref of its own, so that the playlist object can be compared after the item is
    // loaded again.
    Ref<IPlaylist> inside = embedded->GetPlaylist();
    EXPECT_EQ(inside->GetCount(), 3);
    EXPECT_EQ(back->GetHash(0), item->GetHash(0));
    Ref<ISXMLDocument> empty = Factory()->CreateXMLDocumentFromString(u"<PlaylistItem Class=\"EmbeddedPlaylist\"/>"_s);
    // Loads into the existing item, which keeps embedded valid and lets the test see whether
    // holders of the playlist stay connected to it.
    back->LoadFromXML(empty->GetDocumentElement().get());
    EXPECT_EQ(embedded->GetPlaylist().get(), inside.get()) << "the same playlist object";
    EXPECT_EQ(inside->GetCount(), 0) << "a document without a playlist empties it";
}

}  // namespace
