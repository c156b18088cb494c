// A playlist's content under playout: where it came from (untitled or a file), the copy of it
// as last loaded or saved, and the modified flag, on live playback controls: a save and load
// round trip, the flag set by an edit and cleared by a save (not by a save of the default),
// the default playlist file of each playlist, and operations that fail and change nothing.
#include "playout_content_bed.h"

#include "classes/files/file_tools.h"
#include "db/types/playlist_version_info.h"
#include "playout/content/playlist_content.h"
#include "playlistio/storage/playlist_storage.h"

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

// Runs real playback controls through new, save, load and default-file operations and checks the
// outcome from several sides: the live list, the base content held with its provider, the modified
// flag and, after a save, the file read back. Controls are made on first use over one shared bed
// and indexed by playlist. A test usually fills a control, waits for its players to finish
// loading, and only then saves, clears or reloads it. Lists are compared as strings, so a snapshot
// taken earlier stays valid after the list has changed.
class ContentTest : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so both controls let go while fBed and the
    // instance they were created with still exist.
    ~ContentTest() override
    {
        for (Ref<TPlaybackControl>& control : fControl)
            control.reset();
    }
    // The index is both the slot in fControl and the playlist number given to the control, so it
    // must be 0 or 1. Playlist 1 exists only in a test that asks for it.
    TPlaybackControl& Control(int iIndex = 0)
    {
        if (!fControl[iIndex])
            fControl[iIndex] = Create<TPlaybackControl>(fBed.Instance(), iIndex);
        return *fControl[iIndex];
    }
    // Goes through Control(), so the first call creates the control and reads the flag of a fresh
    // one.
    bool Modified(int iIndex = 0)
    {
        return Control(iIndex).GetContentInfo()->GetStatusFlags().Contains(pcsfModifiedLocally);
    }
    QString Caption(int iIndex = 0) { return Control(iIndex).GetContentInfo()->GetProvider()->GetShortCaption(); }
    // Titles and each item's own content, in order.
    static QStringList Content(IPlaylist& iList)
    {
        // One "title=hash" entry per item, so comparing two results checks the count, the order,
        // the titles and the items' own content in one step.
        QStringList result;
        for (int i = 0; i < iList.GetCount(); ++i)
            result << iList.GetItem(i)->GetTitle() + u'=' + iList.GetItem(i)->GetHash(0);
        return result;
    }
    // A few items of more than one kind, one of them a file the players load.
    void Fill(TPlaybackControl& iControl)
    {
        Ref<IPlaylistItem> file(
            fBed.Factory()->CreatePlaylistItemFromFile(fBed.WavFile(u"song.wav"_s, 3), TFileImportTasks {fitDuration}));
        file->SetTitle(u"Song"_s);
        iControl.Add(file.get());
        iControl.Add(fBed.Dummy(u"Note"_s, 12).get());
        Ref<IPlaylistItem> last = fBed.Dummy(u"Last"_s, 30);
        last->SetArtist(u"Somebody"_s);
        iControl.Add(last.get());
        // Without this wait a ContentNew right after Fill could leave behind an item that a player
        // is still opening.
        WaitForLoads(iControl);
    }
    // A player still opening its item keeps it in the list: the loads are waited for.
    static void WaitForLoads(TPlaybackControl& iControl)
    {
        // A fatal assertion leaves only this helper: after a timeout the failure is recorded, but
        // the calling test goes on.
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (int p = 0; p < iControl.GetPlayerCount(); ++p)
                    if (iControl.GetPlayer(p)->GetState() == psLoading)
                        return false;
                // Before the first load has begun no player is in psLoading either, so the loop
                // alone could pass too early. Requiring player 0 to be loaded closes that gap, and
                // means the list must hold an item that player 0 will load.
                return iControl.GetPlayer(0)->GetState() == psLoaded;
            },
            std::chrono::seconds(30)));
    }
    Ref<IPlaylistImporter> ImporterFor(const QString& iFile)
    {
        return FindPlaylistImporterForFile(fBed.Instance(), iFile);
    }

    TContentBed fBed;
    Ref<TPlaybackControl> fControl[2];
};

TEST_F(ContentTest, ProvidersNameTheirOriginAndCompareByIt)
{
    IInstanceData* instance = fBed.Instance();
    Ref<IPlaylistExporter> exporter = FindPlaylistExporterForFile(instance, u"x.qvp"_s);
    ASSERT_TRUE(exporter);
    // Each call makes a new provider, so the row "two untitled" compares two distinct objects and
    // not one with itself.
    auto untitled
        = [&] { return Ref<IPlaylistContentProvider>(Create<TUntitledPlaylistContentProvider>(instance).get()); };
    auto file = [&](const char* iName, bool iExporter) {
        return Ref<IPlaylistContentProvider>(Create<TFilePlaylistContentProvider>(instance,
                                                                                  iExporter ? exporter.get() : nullptr,
                                                                                  QString::fromLatin1(iName))
                                                 .get());
    };
    struct TCase {
        const char* Name;
        Ref<IPlaylistContentProvider> One;
        Ref<IPlaylistContentProvider> Other;
        bool Equal;
    };
    // In the third row one provider has an exporter and the other has none, yet they are equal:
    // the file name decides, not the ability to save. The fourth row differs only in the case of
    // one letter.
    const TCase cases[] = {
        {"two untitled", untitled(), untitled(), true},
        {"untitled and a file", untitled(), file("/tmp/a.qvp", true), false},
        {"the same file name", file("/tmp/a.qvp", true), file("/tmp/a.qvp", false), true},
        {"names differing in case", file("/tmp/a.qvp", true), file("/tmp/A.qvp", true), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Asked in both directions, since each side runs its own Equals against a provider that
        // may be of the other type.
        EXPECT_EQ(c.One->Equals(c.Other.get()), c.Equal);
        EXPECT_EQ(c.Other->Equals(c.One.get()), c.Equal);
        EXPECT_EQ(c.One->GetLongCaption(), c.One->GetShortCaption());
    }
    EXPECT_EQ(untitled()->GetShortCaption(), u"(Untitled)"_s);
    EXPECT_EQ(file("/tmp/a.qvp", true)->GetShortCaption(), u"/tmp/a.qvp"_s);
    EXPECT_FALSE(untitled()->CanSaveContent());
    EXPECT_TRUE(file("/tmp/a.qvp", true)->CanSaveContent());
    EXPECT_FALSE(file("/tmp/a.qvp", false)->CanSaveContent()) << "a file no exporter writes";
    Ref<IPlaylistVersionInfo> version;
    // A try block instead of EXPECT_THROW, because the message is checked as well.
    try {
        untitled()->SaveContent(fBed.Factory()->CreatePlaylist().get(), nullptr, version);
        ADD_FAILURE() << "an untitled list was saved";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Cannot save to Untitled"_s);
    }
}

TEST_F(ContentTest, SavedAndLoadedAgainTheContentIsTheSameAndTheFlagFollowsTheEdits)
{
    TPlaybackControl& control = Control();
    EXPECT_EQ(Caption(), u"(Untitled)"_s);
    EXPECT_FALSE(Modified());
    Fill(control);
    EXPECT_TRUE(Modified()) << "the new items are an edit";
    const QStringList original = Content(control);

    const QString path = fBed.Path(u"show.qvp"_s);
    control.ContentSaveAsFile(path, nullptr, nullptr);
    EXPECT_FALSE(Modified());
    EXPECT_EQ(control.GetCurrentPlaylistFilename(), path);
    EXPECT_EQ(Caption(), path);
    EXPECT_EQ(Content(*control.GetContentInfo()->GetBaseContent()), original);
    // The base is what the control holds: a change that edits nothing leaves the flag alone.
    control.ForceChange();
    EXPECT_FALSE(Modified());

    // Empties the list and its base first, so that what is found after the load can only have come
    // from the file.
    control.ContentNew();
    EXPECT_EQ(control.GetCount(), 0);
    EXPECT_EQ(Caption(), u"(Untitled)"_s);
    EXPECT_TRUE(control.GetCurrentPlaylistFilename().isEmpty());
    EXPECT_EQ(control.GetContentInfo()->GetBaseContent()->GetCount(), 0);
    EXPECT_FALSE(Modified());

    // The importer is passed on purpose: ContentSave further down needs a provider that can save,
    // and a load with a null importer gives one that cannot.
    control.ContentLoadFile(path, ImporterFor(path).get());
    EXPECT_EQ(Content(control), original);
    EXPECT_EQ(Content(*control.GetContentInfo()->GetBaseContent()), original);
    EXPECT_EQ(control.GetCurrentPlaylistFilename(), path);
    EXPECT_FALSE(Modified());
    // The base is a copy: an edit of the list does not reach it.
    control.GetItem(1)->SetTitle(u"Edited note"_s);
    EXPECT_TRUE(WaitUntil([&] { return Modified(); })) << "an edit of an item";
    EXPECT_EQ(control.GetContentInfo()->GetBaseContent()->GetItem(1)->GetTitle(), u"Note"_s);

    // Saving the default playlist is no save of the content.
    control.ContentSaveDefault();
    EXPECT_TRUE(Modified());
    EXPECT_EQ(control.GetCurrentPlaylistFilename(), path);

    control.ContentSave();
    EXPECT_FALSE(Modified());
    // Read into a separate list, so the comparison is with what was written and not with the
    // control's own base.
    Ref<IPlaylist> onDisk = fBed.Factory()->CreatePlaylist();
    LoadPlaylistFromFile(onDisk.get(), path);
    EXPECT_EQ(Content(*onDisk), Content(control));
    EXPECT_EQ(onDisk->GetItem(1)->GetTitle(), u"Edited note"_s);

    // Undoing an edit by hand does not clear the flag: only a load or a save does.
    control.GetItem(1)->SetTitle(u"Note"_s);
    EXPECT_TRUE(WaitUntil([&] { return Modified(); }));
    control.GetItem(1)->SetTitle(u"Edited note"_s);
    EXPECT_TRUE(Modified());
}

TEST_F(ContentTest, EachPlaylistHasItsDefaultFileAndAMissingOneEmptiesThePlaylist)
{
    TPlaybackControl& second = Control(1);
    const QString expected = QDir(fBed.Instance()->GetConfigFolder()).filePath(u"default1.qvp"_s);
    EXPECT_EQ(second.GetDefaultPlaylistFilename(), expected);
    EXPECT_EQ(Control(0).GetDefaultPlaylistFilename(),
              QDir(fBed.Instance()->GetConfigFolder()).filePath(u"default0.qvp"_s));
    Fill(second);
    const QStringList original = Content(second);
    second.ContentSaveDefault();
    ASSERT_TRUE(QFileInfo::exists(expected));
    EXPECT_TRUE(Modified(1)) << "the origin and the flag stay";

    second.ContentNew();
    // The first playlist gets content and a file of its own between the second one's save and
    // load, so a default load that reached the wrong control would show in its count.
    Fill(Control(0));
    Control(0).ContentSaveAsFile(fBed.Path(u"first.qvp"_s), nullptr, nullptr);
    second.ContentLoadDefault();
    WaitForLoads(second);
    EXPECT_EQ(Content(second), original);
    EXPECT_EQ(Caption(1), u"(Untitled)"_s) << "the default is loaded as a new list";
    EXPECT_FALSE(Modified(1));
    EXPECT_EQ(Content(Control(0)).size(), 3) << "the first playlist keeps its own";

    ASSERT_TRUE(QFile::remove(expected));
    // The list holds three items at this point, so a count of 0 shows that it was emptied. Unlike
    // ContentLoadFile on a missing file, this does not throw.
    second.ContentLoadDefault();
    EXPECT_EQ(second.GetCount(), 0);
    EXPECT_EQ(Caption(1), u"(Untitled)"_s);
    EXPECT_FALSE(Modified(1));
}

TEST_F(ContentTest, FailedOperationsChangeNothing)
{
    TPlaybackControl& control = Control();
    Fill(control);
    const QString path = fBed.Path(u"kept.qvp"_s);
    control.ContentSaveAsFile(path, nullptr, nullptr);
    // After the save the list and its base are made to differ: item 2 is "Changed" in the list and
    // still "Last" in the base. A failed operation that replaced either one, or cleared the flag,
    // is then noticed.
    control.GetItem(2)->SetTitle(u"Changed"_s);
    ASSERT_TRUE(WaitUntil([&] { return Modified(); }));
    const QStringList content = Content(control);
    const QStringList base = Content(*control.GetContentInfo()->GetBaseContent());
    // Captures by reference, so each call reads the control as it stands then and compares it with
    // the two snapshots taken above.
    auto unchanged = [&](const char* iWhat) {
        SCOPED_TRACE(iWhat);
        EXPECT_EQ(Content(control), content);
        EXPECT_EQ(Content(*control.GetContentInfo()->GetBaseContent()), base);
        EXPECT_EQ(control.GetCurrentPlaylistFilename(), path);
        EXPECT_TRUE(Modified());
    };

    try {
        // With null pointers the exporter is looked up by the file's extension, which is why the
        // message names "xyz".
        control.ContentSaveAsFile(fBed.Path(u"show.xyz"_s), nullptr, nullptr);
        ADD_FAILURE() << "saved with no exporter";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"No exporter found for xyz"_s);
    }
    unchanged("an extension no exporter writes");

    EXPECT_THROW(control.ContentLoadFile(fBed.Path(u"missing.qvp"_s), nullptr), Exception);
    unchanged("a file that is not there");

    EXPECT_THROW(control.ContentSaveAsFile(fBed.Path(u"no/such/folder/x.qvp"_s), nullptr, nullptr), Exception);
    unchanged("a folder that is not there");

    // A file read without its importer names no exporter: it can be read, not saved to.
    control.ContentLoadFile(path, nullptr);
    EXPECT_FALSE(control.GetContentInfo()->GetProvider()->CanSaveContent());
    // Puts the untitled provider in place of the file's, so the refusal below is the untitled one,
    // passed on by the control to its caller.
    control.ContentNew();
    try {
        control.ContentSave();
        ADD_FAILURE() << "an untitled list was saved";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Cannot save to Untitled"_s);
    }
    EXPECT_EQ(Caption(), u"(Untitled)"_s);
}

}  // namespace
