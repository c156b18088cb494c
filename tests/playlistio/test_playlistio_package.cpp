// Playlist packages: a playlist written beside copies of its audio files and read back on
// another machine's folder. The copies are named once, so two different files of one bare name
// (from two folders, or differing only in case) keep their own audio.
#include "audio/mux/container_playlist_item.h"
#include "classes/persist/progress.h"
#include "playlistio/packages/playlist_package.h"
#include "playlistio/storage/playlist_files.h"

#include "playlistio_test_support.h"
#include "../log_texts.h"
#include "classes/json/document_tree.h"  // the entries of the system log carry documents

#include <gtest/gtest.h>

#include <QtCore/QDirIterator>

#include <functional>

using namespace playlistiotest;
using namespace Qt::StringLiterals;

namespace {

// Answers a failed copy as the test says; counts the questions.
class TPackageAnswers final : public TInterfacedObject,
                              public virtual IProgressIndicator,
                              public virtual ISimpleProgressIndicatorAccess {
public:
    explicit TPackageAnswers(std::function<TAbortRetryIgnore(const QString&)> iAnswer) : fAnswer(std::move(iAnswer)) {}
    QStringList Questions;
    QStringList Current;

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
    TAbortRetryIgnore QueryAbortRetryIgnore(const QString& iMessage) override
    {
        Questions << iMessage;
        return fAnswer(iMessage);
    }
    void SetResult(const QString&) override {}
    void SetError(const QString&) override {}
    void SetCurrentItem(const QString& iValue) override { Current << iValue; }
    void SetPosition(std::int64_t) override {}
    void StepIt() override {}

private:
    std::function<TAbortRetryIgnore(const QString&)> fAnswer;
    Ref<TDummyProgressIndicator> fDummy{new TDummyProgressIndicator()};
};

class PackageTest : public ::testing::Test {
protected:
    QString Filename(IPlaylistItem* iItem) { return iItem->AsFile() ? iItem->AsFile()->GetFilename() : QString(); }
    // The names in a folder, sorted.
    QStringList FilesIn(const QString& iFolder)
    {
        QStringList names = QDir(iFolder).entryList(QDir::Files, QDir::Name);
        return names;
    }
    Ref<IPlaylist> Load(const QString& iFile) { return CreatePlaylistFromFile(fInstance.get(), iFile, nullptr); }

    TInstance fInstance;
};

TEST(PackageCopies, NamesAreDecidedOnceAndNeverCollide)
{
    struct TCase {
        const char* Name;
        QStringList Sources;
        QStringList Taken;
        QString Expected;  // source=name, in copy order
    };
    const std::vector<TCase> cases{
        {"distinct names keep theirs", {u"/b/two.wav"_s, u"/a/one.wav"_s}, {}, u"/a/one.wav=one.wav /b/two.wav=two.wav"_s},
        {"one file named twice is one copy", {u"/a/x.wav"_s, u"/a/x.wav"_s}, {}, u"/a/x.wav=x.wav"_s},
        {"two files of one folder differing in case are two copies", {u"/a/x.wav"_s, u"/a/X.wav"_s}, {},
         u"/a/X.wav=X.wav /a/x.wav=x (2).wav"_s},
        {"same bare name in two folders: the second is numbered", {u"/z/song.wav"_s, u"/a/song.wav"_s}, {},
         u"/a/song.wav=song.wav /z/song.wav=song (2).wav"_s},
        {"names differing only in case collide", {u"/a/Song.WAV"_s, u"/b/song.wav"_s, u"/c/SONG.wav"_s}, {},
         u"/a/Song.WAV=Song.WAV /b/song.wav=song (2).wav /c/SONG.wav=SONG (3).wav"_s},
        {"a name already in the package folder is taken", {u"/a/song.wav"_s}, {u"SONG.wav"_s},
         u"/a/song.wav=song (2).wav"_s},
        {"a numbered name that exists is skipped", {u"/a/s.wav"_s, u"/b/s.wav"_s, u"/c/s (2).wav"_s}, {},
         u"/a/s.wav=s.wav /b/s.wav=s (2).wav /c/s (2).wav=s (2) (2).wav"_s},
        {"a name without extension", {u"/a/jingle"_s, u"/b/jingle"_s}, {}, u"/a/jingle=jingle /b/jingle=jingle (2)"_s},
        {"names written with backslashes", {u"C:\\m\\a.mp3"_s, u"D:\\n\\a.mp3"_s}, {},
         u"C:\\m\\a.mp3=a.mp3 D:\\n\\a.mp3=a (2).mp3"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList text;
        for (const TPackageCopy& copy : PlanPackageCopies(c.Sources, c.Taken))
            text << copy.Source + u'=' + copy.Name;
        EXPECT_EQ(text.join(u' '), c.Expected);
    }
}

// Two different audio files of one name from two folders, a third differing only in case, one
// file played twice, a file already in the package's folder and one of the same name elsewhere:
// after export and import every item plays exactly the audio it played before.
TEST_F(PackageTest, EveryItemKeepsItsOwnAudio)
{
    const QString a = fInstance.Wav(u"music/a/song.wav"_s, 1.0);
    const QString b = fInstance.Wav(u"music/b/song.wav"_s, 2.0);
    const QString c = fInstance.Wav(u"music/c/SONG.wav"_s, 3.0);
    const QString inside = fInstance.Wav(u"pkg/jingle.wav"_s, 0.5);
    const QString outsideJingle = fInstance.Wav(u"music/d/Jingle.wav"_s, 1.5);
    Ref<IPlaylist> playlist = fInstance.Playlist({fInstance.FileItem(a), fInstance.FileItem(b), fInstance.FileItem(c),
                                                  fInstance.FileItem(a), fInstance.FileItem(inside),
                                                  fInstance.FileItem(outsideJingle)});
    const QStringList sources{a, b, c, a, inside, outsideJingle};
    const std::vector<double> seconds{1.0, 2.0, 3.0, 1.0, 0.5, 1.5};
    playlist->GetItem(1)->SetDatabaseID(u"4711"_s);
    playlist->GetItem(1)->SetDatabase(u"Main"_s);
    QHash<QString, QByteArray> audio;
    for (const QString& source : sources)
        audio.insert(source, ReadBytes(source));
    ASSERT_NE(audio.value(a), audio.value(b));
    ASSERT_NE(audio.value(b), audio.value(c));

    const QString package = fInstance.File(u"pkg/show.qvpe"_s);
    SavePlaylistToFileWithFilter(playlist.get(), package, u"QVPEExport"_s);

    // The caller's playlist is as it was.
    for (int i = 0; i < playlist->GetCount(); ++i)
        EXPECT_EQ(Filename(playlist->GetItem(i).get()), sources[i]);
    EXPECT_EQ(playlist->GetItem(1)->GetDatabaseID(), u"4711"_s);
    // One copy per distinct file; the file inside the folder is not copied again.
    EXPECT_EQ(FilesIn(fInstance.File(u"pkg"_s)),
              (QStringList{u"Jingle (2).wav"_s, u"SONG (3).wav"_s, u"jingle.wav"_s, u"show.qvpe"_s, u"song (2).wav"_s,
                           u"song.wav"_s}));
    // The package holds bare names only and no database link.
    const QString stored = QString::fromUtf8(ReadBytes(package));
    EXPECT_FALSE(stored.contains(fInstance.root())) << qPrintable(stored);
    EXPECT_FALSE(stored.contains(u"4711"_s)) << qPrintable(stored);

    // Read back from another place: the package moved as a whole.
    const QString moved = fInstance.File(u"elsewhere"_s);
    ASSERT_TRUE(QDir().rename(fInstance.File(u"pkg"_s), moved));
    Ref<IPlaylist> loaded = Load(moved + u"/show.qvpe"_s);
    ASSERT_EQ(loaded->GetCount(), playlist->GetCount());
    QSet<QString> names;
    for (int i = 0; i < loaded->GetCount(); ++i) {
        SCOPED_TRACE(sources[i].toStdString());
        const QString name = Filename(loaded->GetItem(i).get());
        EXPECT_TRUE(name.startsWith(moved + u'/')) << qPrintable(name);
        EXPECT_EQ(ReadBytes(name), audio.value(sources[i]));
        EXPECT_TRUE(loaded->GetItem(i)->GetDatabaseID().isEmpty());
        names.insert(name);
        // Opened through the audio engine, each copy has its own original's length.
        Ref<IPlaylistItem> item = loaded->GetItem(i);
        item->SetDuration(0);
        EXPECT_EQ(item->ErrorCheck(), QString());
        EXPECT_NEAR(item->GetDuration(), seconds[i], 0.01);
    }
    EXPECT_EQ(names.size(), 5);  // a is played twice from one copy
}

// Items inside a container are packed like the others; references that are no local files stay
// as they are; a hand-edited package with absolute names finds the files in its own folder.
TEST_F(PackageTest, ContainersReferencesAndAbsoluteNames)
{
    const QString a = fInstance.Wav(u"music/a/inner.wav"_s, 1.0);
    auto container = fInstance.Make<IContainerPlaylistItem>("Container");
    container->SetTitle(u"Block"_s);
    container->GetPlaylist()->Add(fInstance.FileItem(a).get());
    Ref<IPlaylistItem> reference = fInstance.FileItem(fInstance.Wav(u"music/r.wav"_s, 1.0));
    reference->AsFile()->SetFilename(u"dbserver:1234"_s);
    Ref<IPlaylist> playlist = fInstance.Playlist({Ref<IPlaylistItem>(container.get()), reference});

    const QString package = fInstance.File(u"pkg/p.qvpe"_s);
    ASSERT_TRUE(QDir().mkpath(fInstance.File(u"pkg"_s)));
    SavePlaylistToFileWithFilter(playlist.get(), package, u"QVPEExport"_s);
    EXPECT_EQ(ReadBytes(fInstance.File(u"pkg/inner.wav"_s)), ReadBytes(a));

    Ref<IPlaylist> loaded = Load(package);
    ASSERT_EQ(loaded->GetCount(), 2);
    auto inner = QueryRef<IContainerPlaylistItem>(loaded->GetItem(0));
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->GetPlaylist()->GetCount(), 1);
    EXPECT_EQ(Filename(inner->GetPlaylist()->GetItem(0).get()), fInstance.File(u"pkg/inner.wav"_s));
    EXPECT_EQ(Filename(loaded->GetItem(1).get()), u"dbserver:1234"_s);

    // A hand-edited package naming absolute paths of another machine.
    QByteArray text = ReadBytes(package);
    ASSERT_TRUE(text.contains(">inner.wav<")) << text.constData();
    text.replace(">inner.wav<", ">/home/other/music/inner.wav<");
    WriteBytes(package, text);
    loaded = Load(package);
    inner = QueryRef<IContainerPlaylistItem>(loaded->GetItem(0));
    ASSERT_TRUE(inner);
    EXPECT_EQ(Filename(inner->GetPlaylist()->GetItem(0).get()), fInstance.File(u"pkg/inner.wav"_s));
}

// A copy that fails is put to the user: retry copies again, ignore goes on without the file,
// abort stops before the package file is written.
TEST_F(PackageTest, FailedCopiesAskAbortRetryIgnore)
{
    const QString good = fInstance.Wav(u"music/good.wav"_s, 1.0);
    const QString lost = fInstance.Wav(u"music/lost.wav"_s, 1.0);
    const QByteArray lostAudio = ReadBytes(lost);
    Ref<IPlaylist> playlist = fInstance.Playlist({fInstance.FileItem(good), fInstance.FileItem(lost)});
    ASSERT_TRUE(QFile::remove(lost));

    struct TCase {
        const char* Name;
        TAbortRetryIgnore Answer;
        bool PackageWritten;
        bool LostCopied;
    };
    for (const TCase& c : {TCase{"ignore", ariIgnore, true, false}, TCase{"retry", ariRetry, true, true},
                           TCase{"abort", ariAbort, false, false}}) {
        SCOPED_TRACE(c.Name);
        const QString folder = fInstance.File(QString::fromLatin1(c.Name));
        ASSERT_TRUE(QDir().mkpath(folder));
        // Retry: the file is back by the second attempt.
        Ref<TPackageAnswers> answers(new TPackageAnswers([&](const QString&) {
            if (c.Answer == ariRetry)
                WriteBytes(lost, lostAudio);
            return c.Answer;
        }));
        Ref<IPlaylistExporter> exporter =
            QueryRef<IPlaylistExporter>(fInstance.factory()->CreateObjectByClassID(IID_IPlaylistExporter, u"QVPEExport"_s));
        ASSERT_TRUE(exporter);
        const QString package = folder + u"/p.qvpe"_s;
        if (c.Answer == ariAbort) {
            try {
                exporter->SavePlaylist(playlist.get(), package, answers.get());
                ADD_FAILURE() << "no abort";
            } catch (const EPlaylistPackageAborted& e) {
                EXPECT_EQ(QString::fromUtf8(e.what()), u"Process aborted."_s);
            }
        } else {
            exporter->SavePlaylist(playlist.get(), package, answers.get());
        }
        ASSERT_EQ(answers->Questions.size(), 1);
        EXPECT_TRUE(answers->Questions[0].startsWith(u"Error copying %1 to %2/lost.wav: "_s.arg(lost, folder)))
            << qPrintable(answers->Questions[0]);
        // Only a file left out of the package is a warning.
        EXPECT_EQ(exporter->GetWarnings()->ToStringArray(),
                  c.Answer == ariIgnore ? answers->Questions : QStringList());
        EXPECT_EQ(answers->Current, (QStringList{u"good.wav"_s, u"lost.wav"_s}));
        EXPECT_EQ(QFile::exists(package), c.PackageWritten);
        EXPECT_EQ(ReadBytes(folder + u"/good.wav"_s), ReadBytes(good));  // copied before the failure, kept
        EXPECT_EQ(QFile::exists(folder + u"/lost.wav"_s), c.LostCopied);
        if (c.Answer == ariRetry) {
            ASSERT_TRUE(QFile::remove(lost));
        }
    }
}

TEST_F(PackageTest, ClassesAreRegisteredUnderTheirOwnIDs)
{
    IFactory* factory = fInstance.factory();
    EXPECT_TRUE(QueryRef<IPlaylistExporter>(factory->CreateObjectByClassID(IID_IPlaylistExporter, u"QVPEExport"_s)));
    EXPECT_TRUE(QueryRef<IPlaylistFileImporter>(factory->CreateObjectByClassID(IID_IPlaylistImporter, u"QPVEImport"_s)));
    // The package importer writes nothing back and does not answer for ".qvp".
    auto importer = QueryRef<IPlaylistFileImporter>(factory->CreateObjectByClassID(IID_IPlaylistImporter, u"QPVEImport"_s));
    EXPECT_FALSE(importer->CreateExporter());
    auto* base = dynamic_cast<TBasePlaylistImporter*>(importer.get());
    ASSERT_TRUE(base);
    EXPECT_EQ(base->StorageConfig().SupportedExtensions, QStringList{u"qvpe"_s});
}

// Without a progress window nobody is asked about a failed copy and the package is written
// without the file: the exporter's warnings and the system log name it.
TEST_F(PackageTest, AFileLeftOutWithoutAskingIsAWarning)
{
    const QString good = fInstance.Wav(u"music/good.wav"_s, 1.0);
    const QString lost = fInstance.File(u"music/lost.wav"_s);
    Ref<IPlaylist> playlist = fInstance.Playlist({fInstance.FileItem(good), fInstance.FileItem(good)});
    playlist->GetItem(1)->AsFile()->SetFilename(lost);
    ASSERT_FALSE(QFile::exists(lost));
    Ref<IPlaylistExporter> exporter =
        QueryRef<IPlaylistExporter>(fInstance.factory()->CreateObjectByClassID(IID_IPlaylistExporter, u"QVPEExport"_s));
    ASSERT_TRUE(exporter);
    const QString folder = fInstance.File(u"pkg"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    exporter->SavePlaylist(playlist.get(), folder + u"/p.qvpe"_s, nullptr);

    EXPECT_EQ(FilesIn(folder), (QStringList{u"good.wav"_s, u"p.qvpe"_s}));
    const QStringList warnings = exporter->GetWarnings()->ToStringArray();
    ASSERT_EQ(warnings.size(), 1) << qPrintable(warnings.join(u'\n'));
    EXPECT_TRUE(warnings[0].startsWith(u"Error copying %1 to %2/lost.wav: "_s.arg(lost, folder))) << qPrintable(warnings[0]);
    EXPECT_TRUE(SystemLogTexts(fInstance.get(), lcWarning).contains(warnings[0]))
        << qPrintable(SystemLogTexts(fInstance.get()).join(u'\n'));
}

// A file of the package folder named through a link to that folder is in the package already:
// it is not copied onto itself, and a file of the same name from elsewhere does not replace it.
TEST_F(PackageTest, AFileReachedThroughALinkIsNotCopiedOntoItself)
{
    const QString inside = fInstance.Wav(u"pkg/x.wav"_s, 1.0);
    const QString other = fInstance.Wav(u"music/x.wav"_s, 2.0);
    ASSERT_TRUE(QFile::link(fInstance.File(u"pkg"_s), fInstance.File(u"alias"_s)));
    const QString linked = fInstance.File(u"alias/x.wav"_s);
    const QByteArray insideAudio = ReadBytes(inside);
    const QByteArray otherAudio = ReadBytes(other);
    Ref<IPlaylist> playlist = fInstance.Playlist({fInstance.FileItem(other), fInstance.FileItem(linked)});
    ASSERT_EQ(Filename(playlist->GetItem(1).get()), linked);

    const QString package = fInstance.File(u"pkg/p.qvpe"_s);
    SavePlaylistToFileWithFilter(playlist.get(), package, u"QVPEExport"_s);
    EXPECT_EQ(ReadBytes(inside), insideAudio);
    EXPECT_EQ(FilesIn(fInstance.File(u"pkg"_s)), (QStringList{u"p.qvpe"_s, u"x (2).wav"_s, u"x.wav"_s}));
    Ref<IPlaylist> loaded = Load(package);
    ASSERT_EQ(loaded->GetCount(), 2);
    EXPECT_EQ(ReadBytes(Filename(loaded->GetItem(0).get())), otherAudio);
    EXPECT_EQ(ReadBytes(Filename(loaded->GetItem(1).get())), insideAudio);
}

// A link elsewhere to a file of the package folder names that file: it is not copied onto
// itself (which removed it before reading it), whether the link has the file's name or another.
TEST_F(PackageTest, ALinkToAFileOfThePackageNamesThatFile)
{
    const QString inside = fInstance.Wav(u"pkg/x.wav"_s, 1.0);
    const QByteArray insideAudio = ReadBytes(inside);
    ASSERT_TRUE(QDir().mkpath(fInstance.File(u"music"_s)));
    const QString sameName = fInstance.File(u"music/x.wav"_s);
    const QString otherName = fInstance.File(u"music/alias.wav"_s);
    ASSERT_TRUE(QFile::link(inside, sameName));
    ASSERT_TRUE(QFile::link(inside, otherName));
    Ref<IPlaylist> playlist = fInstance.Playlist({fInstance.FileItem(sameName), fInstance.FileItem(otherName)});
    ASSERT_EQ(Filename(playlist->GetItem(0).get()), sameName);

    const QString package = fInstance.File(u"pkg/p.qvpe"_s);
    SavePlaylistToFileWithFilter(playlist.get(), package, u"QVPEExport"_s);
    EXPECT_EQ(ReadBytes(inside), insideAudio);
    EXPECT_EQ(FilesIn(fInstance.File(u"pkg"_s)), (QStringList{u"p.qvpe"_s, u"x.wav"_s}));
    Ref<IPlaylist> loaded = Load(package);
    ASSERT_EQ(loaded->GetCount(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Filename(loaded->GetItem(i).get()), inside);
}

// A file of the folder that has the name of a copy is replaced only by a whole copy: a copy that
// fails leaves it as it was and no part of a copy behind; one that works replaces it.
TEST_F(PackageTest, AFailedCopyLeavesTheFileOfItsNameAlone)
{
    const QString kept = fInstance.Wav(u"pkg/z.wav"_s, 1.0);
    const QString replaced = fInstance.Wav(u"pkg/w.wav"_s, 1.0);
    const QByteArray keptAudio = ReadBytes(kept);
    const QString newer = fInstance.Wav(u"music/w.wav"_s, 2.0);
    const QString lost = fInstance.File(u"music/z.wav"_s);
    Ref<IPlaylist> playlist = fInstance.Playlist({fInstance.FileItem(newer), fInstance.FileItem(newer)});
    playlist->GetItem(1)->AsFile()->SetFilename(lost);
    ASSERT_FALSE(QFile::exists(lost));
    ASSERT_NE(ReadBytes(newer), ReadBytes(replaced));

    SavePlaylistToFileWithFilter(playlist.get(), fInstance.File(u"pkg/p.qvpe"_s), u"QVPEExport"_s);
    EXPECT_EQ(ReadBytes(kept), keptAudio);
    EXPECT_EQ(ReadBytes(replaced), ReadBytes(newer));
    // Hidden files included: no temporary copy is left.
    EXPECT_EQ(QDir(fInstance.File(u"pkg"_s)).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{u"p.qvpe"_s, u"w.wav"_s, u"z.wav"_s}));
}

}  // namespace
