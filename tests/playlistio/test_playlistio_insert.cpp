// Generated audio files becoming playlist entries: inserting files, folders and playlist files,
// file entries in M3U (with their "#EXTINF:" lines) and in the own format, read back equal.
#include "classes/persist/progress.h"
#include "classes/xml/strings.h"
#include "playlist/kinds/embedded_playlist_item.h"
#include "playlistio/formats/m3u_format.h"
#include "playlistio/storage/playlist_files.h"

#include "playlistio_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace playlistiotest;
using namespace Qt::StringLiterals;

namespace {

class InsertTest : public ::testing::Test {
protected:
    QStringList Files(IPlaylist* iPlaylist)
    {
        QStringList names;
        for (int i = 0; i < iPlaylist->GetCount(); ++i) {
            IFilePlaylistItem* file = iPlaylist->GetItem(i)->AsFile();
            names << (file ? QFileInfo(file->GetFilename()).fileName() : iPlaylist->GetItem(i)->GetObjectClassID());
        }
        return names;
    }
    static Ref<IStrings> Names(const QStringList& iNames)
    {
        Ref<IStrings> names(new TStringsAdapter());
        for (const QString& name : iNames)
            names->Add(name);
        return names;
    }

    TInstance fInstance;
};

TEST_F(InsertTest, OwnFormatWithAudioFilesLoadsBackEqual)
{
    Ref<IPlaylistItem> first = fInstance.FileItem(fInstance.Wav(u"music/Band - Song.wav"_s, 2.5));
    Ref<IPlaylistItem> second = fInstance.FileItem(fInstance.Wav(u"music/jingle.wav"_s, 1));
    second->SetCuePosition(ptCueIn, 0.25);
    EXPECT_DOUBLE_EQ(first->GetDuration(), 2.5);
    EXPECT_EQ(first->GetTitle(), u"Song"_s);
    Ref<IPlaylist> playlist = fInstance.Playlist({first, fInstance.Titled("Break", u"Stop"_s), second});
    SavePlaylistToFile(playlist.get(), fInstance.File(u"files.qvp"_s));
    Ref<IPlaylist> loaded = CreatePlaylistFromFile(fInstance.get(), fInstance.File(u"files.qvp"_s), nullptr);
    EXPECT_EQ(loaded->GetHash(0), playlist->GetHash(0));
    EXPECT_EQ(Structure(loaded.get()), Structure(playlist.get()));
}

// The extended form gives every file its length (cut at a cue-out or fade end before the end,
// rounded up) and its names; the file lines read back as the same files, relative ones against
// the playlist's folder.
TEST_F(InsertTest, M3UCarriesFilesWithTheirInformation)
{
    Ref<IPlaylistItem> song = fInstance.FileItem(fInstance.Wav(u"music/Band - Song.wav"_s, 1));
    song->SetDuration(200.2);
    Ref<IPlaylistItem> cut = fInstance.FileItem(fInstance.Wav(u"music/cut.wav"_s, 1));
    cut->SetDuration(200);
    cut->SetCuePosition(ptFadeEnd, 160);
    cut->SetCuePosition(ptCueOut, 150);
    Ref<IPlaylist> playlist = fInstance.Playlist({song, cut});
    m3u::TWriteOptions extended;
    extended.ExtM3U = true;
    const QStringList lines = m3u::PlaylistToM3ULines(playlist.get(), extended);
    EXPECT_EQ(lines, (QStringList{u"#EXTM3U"_s, u"#EXTINF:201,Band - Song"_s, song->AsFile()->GetFilename(),
                                  u"#EXTINF:150,cut"_s, cut->AsFile()->GetFilename()}));

    for (const QString& filter : {u"ExtM3U"_s, u"M38U"_s}) {
        SCOPED_TRACE(filter.toStdString());
        const QString file = fInstance.File(filter == u"M38U"_s ? u"files.m3u8"_s : u"files.m3u"_s);
        SavePlaylistToFileWithFilter(playlist.get(), file, filter);
        Ref<IPlaylist> loaded = CreatePlaylistFromFile(fInstance.get(), file, nullptr);
        EXPECT_EQ(Structure(loaded.get()), Structure(playlist.get()));
        // Names and lengths come from the files themselves again.
        EXPECT_EQ(loaded->GetItem(0)->GetTitle(), u"Song"_s);
        EXPECT_DOUBLE_EQ(loaded->GetItem(0)->GetDuration(), 1);
    }
    WriteBytes(fInstance.File(u"relative.m3u"_s), "music/cut.wav\r\n#Sendalon BREAK b\r\nmusic/missing.wav\r\n");
    Ref<IPlaylist> relative = CreatePlaylistFromFile(fInstance.get(), fInstance.File(u"relative.m3u"_s), nullptr);
    ASSERT_GE(relative->GetCount(), 2);
    EXPECT_EQ(relative->GetItem(0)->AsFile()->GetFilename(), fInstance.File(u"music/cut.wav"_s));
    EXPECT_TRUE(IsBreakItem(relative->GetItem(1).get()));
}

TEST_F(InsertTest, FilesFoldersAndPlaylistFilesGoInAtTheirPlace)
{
    fInstance.Wav(u"box/b.wav"_s, 1);
    fInstance.Wav(u"box/A.wav"_s, 1);
    WriteBytes(fInstance.File(u"box/a.wav.qmd"_s), "<QMD/>");
    fInstance.Wav(u"box/sub/c.wav"_s, 1);
    fInstance.Wav(u"box/sub/deeper/d.wav"_s, 1);
    WriteBytes(fInstance.File(u"box/notes.txt"_s), "text");
    SavePlaylistToFile(fInstance.Playlist({fInstance.Titled("Break", u"one"_s), fInstance.Titled("Break", u"two"_s)}).get(),
                       fInstance.File(u"box/sub/list.m3u"_s));

    Ref<IPlaylist> playlist = fInstance.Playlist({fInstance.Titled("Dummy", u"first"_s, 1), fInstance.Titled("Dummy", u"last"_s, 1)});
    // Directly in the folder, by name in any case; side files and subfolders left out.
    EXPECT_EQ(InsertDirectory(playlist.get(), 1, fInstance.File(u"box"_s), TFileImportTasks{fitDuration}), 2);
    EXPECT_EQ(Files(playlist.get()), (QStringList{u"Dummy"_s, u"A.wav"_s, u"b.wav"_s, u"Dummy"_s}));

    // A folder with its subfolders (audio files only) and a playlist file unpacked: the result
    // counts names, the playlist's two entries come in at its place.
    Ref<IPlaylist> target = fInstance.Playlist({fInstance.Titled("Dummy", u"first"_s, 1)});
    const int names = InsertFilesEx(target.get(), 0,
                                    Names({fInstance.File(u"box/sub"_s), fInstance.File(u"box/sub/list.m3u"_s)}).get(),
                                    TFileImportTasks{fitDuration, fitUnpackPlaylists}, nullptr);
    EXPECT_EQ(names, 3);
    QStringList got = Files(target.get());
    EXPECT_EQ(got.size(), 5);
    std::sort(got.begin(), got.begin() + 2);
    EXPECT_EQ(got, (QStringList{u"c.wav"_s, u"d.wav"_s, u"Break"_s, u"Break"_s, u"Dummy"_s}));

    // Without unpacking a playlist file is one entry.
    Ref<IPlaylist> packed = fInstance.Playlist({});
    EXPECT_EQ(InsertFile(packed.get(), 0, fInstance.File(u"box/sub/list.m3u"_s), TFileImportTasks{fitDuration}), 1);
    EXPECT_TRUE(QueryRef<IEmbeddedPlaylistPlaylistItem>(packed->GetItem(0)));
}

// Opening and analysing the files happens without the target playlist's lock: another thread
// (the on-air player, the view) can change the playlist while the files are read, and the new
// entries come in afterwards in one step.
class TLockProbe final : public TInterfacedObject,
                         public virtual IProgressIndicator,
                         public virtual ISimpleProgressIndicatorAccess {
public:
    explicit TLockProbe(IPlaylist* iTarget) : fTarget(iTarget) {}
    std::atomic<int> Reached{0};
    std::atomic<int> Locked{0};

    Ref<IProgressIndicatorAccess> StartProgress() override { return fDummy->StartProgress(); }
    Ref<IProgressIndicatorAccess> StartProgressWithCount(std::int64_t iCount, TProgressRateMode iMode) override
    {
        return fDummy->StartProgressWithCount(iCount, iMode);
    }
    Ref<IProgressIndicatorAccess> StartProgressWithItems(IStrings* iItems) override
    {
        return fDummy->StartProgressWithItems(iItems);
    }
    Ref<ISimpleProgressIndicatorAccess> StartSimpleProgress(std::int64_t, TProgressRateMode) override
    {
        return Ref<ISimpleProgressIndicatorAccess>(this);
    }
    TAbortRetryIgnore QueryAbortRetryIgnore(const QString&) override { return ariIgnore; }
    void SetResult(const QString&) override {}
    void SetError(const QString&) override {}
    // Told before each file is made: another thread tries to edit the target meanwhile.
    void SetCurrentItem(const QString&) override
    {
        ++Reached;
        std::thread other([this] {
            if (fTarget->BeginUpdateWithTimeout(5000)) {
                fTarget->SetTitle(u"edited while reading"_s);
                fTarget->EndUpdate();
                ++Locked;
            }
        });
        other.join();
    }
    void SetPosition(std::int64_t) override {}
    void StepIt() override {}

private:
    IPlaylist* fTarget;
    Ref<TDummyProgressIndicator> fDummy{new TDummyProgressIndicator()};
};

TEST_F(InsertTest, FilesAreReadWithoutHoldingTheTarget)
{
    const QStringList files{fInstance.Wav(u"x/one.wav"_s, 1), fInstance.Wav(u"x/two.wav"_s, 1)};
    Ref<IPlaylist> target = fInstance.Playlist({fInstance.Titled("Dummy", u"kept"_s, 1)});
    Ref<TLockProbe> probe(new TLockProbe(target.get()));
    EXPECT_EQ(InsertFilesEx(target.get(), -1, Names(files).get(), TFileImportTasks{fitDuration}, probe.get()), 2);
    EXPECT_EQ(probe->Reached, 2);
    EXPECT_EQ(probe->Locked, 2);
    EXPECT_EQ(target->GetTitle(), u"edited while reading"_s);
    EXPECT_EQ(Files(target.get()), (QStringList{u"Dummy"_s, u"one.wav"_s, u"two.wav"_s}));
}

}  // namespace
