// The browser panels and their host over the program's start-up instance and a temporary folder of
// generated WAV files: what the folder list and tree show, sorting, the selection imported as a
// playlist, the files offered to a drag, durations read by the worker and never while painting, the
// column layout kept in presets, the playlist panel base over a stand-in tree, the host's presets,
// favourite folders, commands and the insert requests handed to its owner. Screenshots
// test_gui_browsers_*.png next to the binary.
#include "../app/startup_instance.h"
#include "../playout/playout_test_wav.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "audio/items/audio_model_classes.h"
#include "classes/xml/sxml.h"
#include "fileitems/import/file_import.h"
#include "gui/browsers/base_browser.h"
#include "gui/browsers/browser_host.h"
#include "gui/browsers/directory_browser.h"
#include "gui/browsers/file_duration_cache.h"
#include "gui/dialogs/dialogs.h"
#include "gui/skins/colour_config.h"
#include "gui/skins/skin_manager.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlistio/formats/playlist_formats.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QThread>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolBox>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

#include "gui_pump.h"

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

using guitest::PumpUntil;

// Creates the file or truncates an existing one; QFile closes it on return, so the content is on
// disk before the caller goes on. The function returns void because a failing ASSERT_TRUE leaves
// by a plain return. That ends this helper and not the test that called it.
void WriteFile(const QString& iPath, const QByteArray& iContent)
{
    QFile file(iPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << iPath.toStdString();
    file.write(iContent);
}

// The sample count is seconds times the rate, cut to a whole number, so the duration read back is
// the one asked for: Wav(65.0) later shows as "1:05". The constant level of 0.1 has no meaning for
// these tests, which look at lengths and names.
QByteArray Wav(double iSeconds) { return playouttest::ConstantWav(std::int64_t(iSeconds * playouttest::kRate), 0.1f); }

// A panel kind for the host that needs no files: a stand-in recycle bin with the real one's
// class ID, added to hosts directly (the factory has the program's own).
class TTestBinForm final : public TBaseBrowserForm {
public:
    TTestBinForm(IInstanceData* i, TSkinManager* s, const QString& c) : TBaseBrowserForm(i, s, c) {}
    TTestBinForm(IInstanceData* i, TSkinManager* s, ISXMLNode* x) : TBaseBrowserForm(i, s, QString(), x) {}
    static QString ClassID() { return u"RecycleBinBrowser"_s; }
    static QString ClassDescription() { return u"Recycle Bin"_s; }
    QString GetClassID() const override { return ClassID(); }
    QString GetClassDescription() const override { return ClassDescription(); }
    TBrowserImage GetImage() const override { return biRecycleBin; }
};

// The playlist tree as the program installs it, reduced to a list of titles: enough to drive
// the playlist panel base (selection, double click, header).
class TStandInTree final : public IBrowserPlaylistTree {
public:
    // The tree widget is made as a child of iParent, so Qt deletes it with the parent and this
    // class keeps a plain pointer. The connected lambda looks at fOnDoubleClick at the moment of
    // the click, so the handler may be set, replaced or left empty after construction.
    explicit TStandInTree(QWidget* iParent) : fView(new QTreeWidget(iParent))
    {
        fView->setColumnCount(2);
        fView->setHeaderLabels({u"Title"_s, u"Artist"_s});
        fView->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Shows the sort arrow without switching sorting on in the view. The rows therefore stay
        // in playlist order, which GetSelectedItems relies on when it takes row i for item i.
        fView->header()->setSortIndicatorShown(true);
        QObject::connect(fView, &QTreeWidget::itemDoubleClicked, fView, [this] {
            if (fOnDoubleClick)
                fOnDoubleClick();
        });
    }
    QTreeView* TreeView() override { return fView; }
    void SetTreeOptions(TBrowserTreeOptions iOptions) override { Options = iOptions; }
    // Row i stands for item i of the list, and the list is kept by reference so that
    // GetSelectedItems can go back from a row to its item. A null list leaves the tree empty,
    // because the loop condition tests the pointer before asking for the count.
    void ShowPlaylist(IPlaylist* iPlaylist) override
    {
        fPlaylist = iPlaylist;
        fView->clear();
        for (int i = 0; iPlaylist && i < iPlaylist->GetCount(); ++i)
            new QTreeWidgetItem(fView, {iPlaylist->GetItem(i)->GetTitle(), QString()});
    }
    // Builds a new playlist from the selected rows in row order, whatever order they were selected
    // in. It hands the shown items themselves to Add and makes no copy of its own; the panel's
    // GetSelection is what the test holds responsible for copying. Instance must be set and
    // ShowPlaylist called before rows can be selected and fetched.
    Ref<IPlaylist> GetSelectedItems() override
    {
        Ref<IPlaylist> result = FactoryOf(Instance)->CreatePlaylist();
        for (int i = 0; i < fView->topLevelItemCount(); ++i)
            if (fView->topLevelItem(i)->isSelected())
                result->Add(fPlaylist->GetItem(i).get());
        return result;
    }
    void SetOnNodeDoubleClick(std::function<void()> iHandler) override { fOnDoubleClick = std::move(iHandler); }

    // Null until the tree maker in PlaylistPanelTest sets it right after construction.
    // GetSelectedItems needs it to reach the factory.
    IInstanceData* Instance = nullptr;
    TBrowserTreeOptions Options = 0;

private:
    QTreeWidget* fView;
    Ref<IPlaylist> fPlaylist;
    std::function<void()> fOnDoubleClick;
};

// The smallest concrete panel on the playlist base: no skin, no caption, and a section name of
// "TestBrowser". That name is what the tree maker receives as its section, and a test checks it
// there.
class TTestPlaylistBrowser final : public TBasePlaylistBrowserForm {
public:
    TTestPlaylistBrowser(IInstanceData* i, IPlaylist* iList, ISXMLNode* x = nullptr)
        : TBasePlaylistBrowserForm(i, nullptr, QString(), x, iList, u"TestBrowser"_s) {}
    QString GetClassID() const override { return u"TestPlaylistBrowser"_s; }
    QString GetClassDescription() const override { return u"Test"_s; }
    TBrowserImage GetImage() const override { return biFile; }
};

// What one insert request carried, copied out during the call so that a test can look at it
// afterwards without holding the playlist. Titles has file names for file items and the title for
// other items, as FileNames returns them.
struct TInsertCall {
    QObject* Sender = nullptr;
    QStringList Titles;
    TInsertPosition Position = ipAuto;
};

// Each test gets its own folder and its own instance. On disk the folder has six files and two
// subfolders. The flat list shows five rows (three songs, the broken file, the playlist) and the
// tree seven (the same five plus both subfolders), which is why the tests wait for 5 and 7. Adding
// a file here changes those numbers throughout.
class BrowsersTest : public ::testing::Test {
protected:
    // The durations are chosen to disagree with the names: by name the songs run A, b, c, by
    // duration b (1 s), A (3 s), c (65 s). A sort that used the wrong column would therefore show.
    BrowsersTest()
    {
        // Set before a test makes its first panel or host, since an unattended run has nobody to
        // answer a dialog.
        SetDialogsNonInteractive(true);
        const QString d = fDir.path();
        WriteFile(d + u"/b song.wav"_s, Wav(1.0));
        WriteFile(d + u"/A song.wav"_s, Wav(3.0));
        WriteFile(d + u"/c song.wav"_s, Wav(65.0));
        WriteFile(d + u"/broken.wav"_s, QByteArray("this is no wave file"));
        WriteFile(d + u"/notes.doc"_s, QByteArray("not audio"));  // no importer reads ".doc" (".txt" logs are playlists)
        WriteFile(d + u"/hour.m3u"_s, (d + u"/b song.wav\n"_s).toUtf8());
        QDir(d).mkdir(u"Sub"_s);
        WriteFile(d + u"/Sub/d song.wav"_s, Wav(2.0));
        WriteFile(d + u"/Sub/readme.doc"_s, QByteArray("x"));
        // The folder is empty as far as audio goes, yet holds one file on disk. That lets a test
        // tell filtering of the contents apart from a folder with nothing to filter.
        QDir(d).mkdir(u"Empty"_s);
        WriteFile(d + u"/Empty/readme.doc"_s, QByteArray("x"));
    }
    // Both hooks are global and outlive a test. The handlers that tests install capture the
    // fixture or its instance, so they are taken out here, while fInstance still exists; left in
    // place they would point at destroyed objects in the next test.
    ~BrowsersTest() override
    {
        SetBrowserPlaylistTreeMaker({});
        SetFolderAsker({});
    }

    IFactory* Factory() const { return fInstance->GetFactory(); }
    IConfiguration* Config() const { return fInstance->GetConfig(); }
    QString Dir() const { return fDir.path(); }

    // The names of the rows below the view's root (first level only), in view order.
    static QStringList Names(QTreeView* iView)
    {
        QStringList names;
        const QModelIndex root = iView->rootIndex();
        for (int i = 0; i < iView->model()->rowCount(root); ++i)
            names << iView->model()->index(i, 0, root).data().toString();
        return names;
    }
    // Column 1 is the duration. A row without a known duration gives an empty string, while a name
    // that is not in the view gives "<missing>". A test expecting an empty duration thus fails if
    // the row itself has gone, instead of passing by accident.
    static QString DurationText(QTreeView* iView, const QString& iName)
    {
        const QModelIndex root = iView->rootIndex();
        for (int i = 0; i < iView->model()->rowCount(root); ++i)
            if (iView->model()->index(i, 0, root).data().toString() == iName)
                return iView->model()->index(i, 1, root).data().toString();
        return u"<missing>"_s;
    }
    // The folder is read in the background, so events must be processed until the rows arrive. The
    // count is compared for equality: too many rows fail just as too few do, once PumpUntil gives
    // up and returns false.
    static bool WaitForRows(QTreeView* iView, int iCount)
    {
        return PumpUntil([&] { return iView->model()->rowCount(iView->rootIndex()) == iCount; });
    }
    // Replaces the selection with the named first-level rows; a name that is not found is ignored.
    // The current row is not moved, so tests that press a key or open a row set the current index
    // themselves.
    static void Select(QTreeView* iView, const QStringList& iNames)
    {
        iView->selectionModel()->clearSelection();
        const QModelIndex root = iView->rootIndex();
        for (int i = 0; i < iView->model()->rowCount(root); ++i) {
            const QModelIndex index = iView->model()->index(i, 0, root);
            if (iNames.contains(index.data().toString()))
                iView->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Gives an invalid index when the name is not found. Asking the model for rowCount of an
    // invalid index counts its top level, not zero, so a missing row can show up as an odd count.
    // The tests look a row up again after waiting, since a plain index may not survive changes to
    // the model.
    static QModelIndex Row(QTreeView* iView, const QString& iName)
    {
        const QModelIndex root = iView->rootIndex();
        for (int i = 0; i < iView->model()->rowCount(root); ++i)
            if (iView->model()->index(i, 0, root).data().toString() == iName)
                return iView->model()->index(i, 0, root);
        return {};
    }
    // Keeps playlist order. An item that is not a file has no file name and contributes its title
    // instead.
    static QStringList FileNames(IPlaylist* iList)
    {
        QStringList names;
        for (int i = 0; i < iList->GetCount(); ++i) {
            IFilePlaylistItem* file = iList->GetItem(i)->AsFile();
            names << (file ? QFileInfo(file->GetFilename()).fileName() : iList->GetItem(i)->GetTitle());
        }
        return names;
    }
    // The returned handler keeps a reference to the caller's vector, so the vector must exist for
    // as long as the panel or host may report an insert. Calls are appended, which lets a test
    // check that exactly one arrived; tests clear the vector between steps. The playlist is turned
    // into names at once and not kept.
    TBrowserInsertEvent Recorder(std::vector<TInsertCall>& oCalls)
    {
        return [&oCalls](QObject* iSender, IPlaylist* iItems, TInsertPosition iPosition) {
            TInsertCall call;
            call.Sender = iSender;
            call.Titles = FileNames(iItems);
            call.Position = iPosition;
            oCalls.push_back(call);
        };
    }

    // Declared before the instance, so it is made first and destroyed last: the folder is still
    // there while the instance shuts down. Both members are ready before the constructor body
    // writes its files.
    QTemporaryDir fDir;
    startuptest::TStartupInstance fInstance {startuptest::OfflineStartup()};
};

// ---------------------------------------------------------------------------------------------
// Folder panels

TEST_F(BrowsersTest, FolderPanelsShowFoldersAndOnlyAudioAndPlaylistFiles)
{
    // The list is not shown in this test, while the tree is. Waiting for the list's five rows
    // therefore also checks that a panel fills without being visible.
    TDirectoryBrowserForm list(fInstance.get(), nullptr, Dir(), QString());
    TDirectoryTreeBrowserForm tree(fInstance.get(), nullptr, Dir(), QString());
    tree.resize(400, 300);
    tree.show();
    // The flat list: files only, no subfolders; the tree: folders first, then the files.
    ASSERT_TRUE(WaitForRows(list.Tree(), 5)) << Names(list.Tree()).join(u", "_s).toStdString();
    // Of the eight entries on disk the two folders and notes.doc are left out. The broken file is
    // listed although its content is no audio: what is inside a file does not decide whether it
    // appears.
    EXPECT_EQ(Names(list.Tree()), (QStringList {u"A song.wav"_s, u"b song.wav"_s, u"broken.wav"_s, u"c song.wav"_s,
                                                u"hour.m3u"_s}));
    ASSERT_TRUE(WaitForRows(tree.Tree(), 7));
    EXPECT_EQ(Names(tree.Tree()), (QStringList {u"Empty"_s, u"Sub"_s, u"A song.wav"_s, u"b song.wav"_s, u"broken.wav"_s,
                                                u"c song.wav"_s, u"hour.m3u"_s}));
    // A folder holding no audio shows nothing inside, a folder with audio its audio only.
    tree.Tree()->expand(Row(tree.Tree(), u"Sub"_s));
    tree.Tree()->expand(Row(tree.Tree(), u"Empty"_s));
    QAbstractItemModel* model = tree.Tree()->model();
    // Sub holds two files but only the song may appear. A folder's rows are fetched after it is
    // expanded, hence the wait.
    ASSERT_TRUE(PumpUntil([&] { return model->rowCount(Row(tree.Tree(), u"Sub"_s)) == 1; }));
    EXPECT_EQ(model->index(0, 0, Row(tree.Tree(), u"Sub"_s)).data().toString(), u"d song.wav"_s);
    // Zero rows is also what a folder shows before it has been read, so an immediate check would
    // prove nothing. The pause gives readme.doc the chance to appear wrongly.
    QTest::qWait(50);
    EXPECT_EQ(model->rowCount(Row(tree.Tree(), u"Empty"_s)), 0);
    (void)tree.grab().save(QCoreApplication::applicationDirPath() + u"/test_gui_browsers_tree.png"_s);

    // With an empty caption passed in, the folder's path serves as the caption. The tree's hint
    // adds " (Tree)" so that a list and a tree on one folder can be told apart.
    EXPECT_EQ(list.GetCaption(), Dir());
    EXPECT_EQ(tree.GetHintCaption(), Dir() + u" (Tree)"_s);
    EXPECT_EQ(list.GetImage(), biDirectory);
}

TEST_F(BrowsersTest, FolderListSortsByNameAndByDuration)
{
    TDirectoryBrowserForm list(fInstance.get(), nullptr, Dir(), QString());
    list.resize(400, 300);
    list.show();
    ASSERT_TRUE(WaitForRows(list.Tree(), 5));
    // Sorting by name needs no durations, so it can be checked before the worker has read any
    // file.
    list.Tree()->sortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ(Names(list.Tree()), (QStringList {u"hour.m3u"_s, u"c song.wav"_s, u"broken.wav"_s, u"b song.wav"_s,
                                                u"A song.wav"_s}));
    // Durations arrive one by one from the worker. All three must be there before sorting by them,
    // or the order would depend on which files happened to be read. The text is minutes and
    // two-digit seconds: 65 s is one minute and 5, so "1:05", and 3 s is "0:03".
    ASSERT_TRUE(PumpUntil([&] { return DurationText(list.Tree(), u"c song.wav"_s) == u"1:05"_s
                                       && DurationText(list.Tree(), u"A song.wav"_s) == u"0:03"_s
                                       && DurationText(list.Tree(), u"b song.wav"_s) == u"0:01"_s; }));
    list.Tree()->sortByColumn(1, Qt::AscendingOrder);
    // Five names come back. mid(2) drops the two rows without a duration, whose order between
    // themselves is left open, and keeps the songs at 1, 3 and 65 seconds.
    const QStringList byDuration = Names(list.Tree());
    // The two without a duration (the broken file and the playlist) come first, in any order.
    EXPECT_EQ(byDuration.mid(2), (QStringList {u"b song.wav"_s, u"A song.wav"_s, u"c song.wav"_s}));
}

TEST_F(BrowsersTest, PaintingNeverReadsDurationsTheWorkerDoesAndReloadForgetsThem)
{
    TDirectoryBrowserForm list(fInstance.get(), nullptr, Dir(), QString());
    list.resize(400, 300);
    // The reader is exchanged before the list is shown and painted, so the reads that painting
    // asks for go through the gate below.
    TFileDurationCache* cache = list.DurationCache();
    // The real reader behind a gate, noting every read made on the GUI thread.
    QThread* gui = QThread::currentThread();
    IInstanceData* instance = fInstance.get();
    // Written by the test and read by the worker, so both this flag and the counter are atomic.
    // While it is false, no file read by the worker can finish.
    std::atomic<bool> open {false};
    std::atomic<int> onGuiThread {0};
    cache->SetReader([&, gui, instance](const QString& iPath) {
        // A read on the GUI thread is counted and answered at once. Letting it wait at the gate
        // would hang the test for good, because the same thread has to open the gate later. The
        // count is checked at the end, when painting and reloading are both done.
        if (QThread::currentThread() == gui) {
            ++onGuiThread;
            return 0.0;
        }
        while (!open.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return ReadFileItemDuration(instance, iPath);
    });
    list.show();
    ASSERT_TRUE(WaitForRows(list.Tree(), 5));

    // Painting while no file has been read returns at once and shows no duration.
    (void)list.grab();
    // Delivers anything that painting may have queued, so a duration filled in by an event would
    // be noticed as well as one filled in directly.
    QCoreApplication::processEvents();
    for (const QString& name : Names(list.Tree()))
        EXPECT_EQ(DurationText(list.Tree(), name), QString()) << name.toStdString();
    // Requests may be waiting, but nothing has been stored: a row being read does not count as an
    // entry in the cache.
    EXPECT_TRUE(cache->IsEmpty());

    // From here the worker can go on; the flag is not closed again, so later reads run straight
    // through.
    open = true;
    ASSERT_TRUE(PumpUntil([&] { return DurationText(list.Tree(), u"c song.wav"_s) == u"1:05"_s
                                       && DurationText(list.Tree(), u"A song.wav"_s) == u"0:03"_s
                                       && cache->ReadCount() == 5; }));
    // Every row asked once (the playlist file reads as no duration without being opened; the
    // broken file as none either), however often the rows are painted again.
    const int reads = cache->ReadCount();
    // Two of the five rows end up without a duration. If that result were not remembered, each
    // repaint would ask for them again and the count would climb past 5. The pause after the loop
    // gives such extra reads time to happen before the count is compared.
    for (int i = 0; i < 5; ++i)
        (void)list.grab();
    QTest::qWait(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(cache->ReadCount(), reads);
    EXPECT_EQ(DurationText(list.Tree(), u"broken.wav"_s), QString());
    EXPECT_EQ(DurationText(list.Tree(), u"hour.m3u"_s), QString());
    EXPECT_EQ(DurationText(list.Tree(), u"b song.wav"_s), u"0:01"_s);

    // A changed file keeps its old duration until Reload, which empties the cache and reads again.
    WriteFile(Dir() + u"/A song.wav"_s, Wav(7.0));
    // The rewritten song is now 7 s long. The wait lets any notice of the change be handled, so
    // the old "0:03" afterwards is a result that was kept and not one that had no time to change.
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(DurationText(list.Tree(), u"A song.wav"_s), u"0:03"_s);
    list.Reload();
    // Checked before any event is processed, so the worker's new results cannot yet have refilled
    // the cache.
    EXPECT_TRUE(cache->IsEmpty());
    ASSERT_TRUE(WaitForRows(list.Tree(), 5));
    ASSERT_TRUE(PumpUntil([&] { return DurationText(list.Tree(), u"A song.wav"_s) == u"0:07"_s; }));
    // The new duration alone could come from elsewhere; a higher count than before the reload
    // shows that files were read again.
    EXPECT_GT(cache->ReadCount(), reads);
    EXPECT_EQ(onGuiThread.load(), 0);
}

// Drives the cache without a panel: one callback reads a file, the other is told when a duration
// is ready. The point is the timing, a Clear that falls between the start and the end of a read.
TEST(FileDurationCacheTest, ResultsOfAReadUnderWayAreDroppedByClear)
{
    std::atomic<bool> release {false};
    std::atomic<int> started {0};
    QStringList ready;
    // The reader waits until it is released, which holds the read open for as long as the test
    // needs. It gives 5.0 for "/x" and 9.0 for another path, so a mixed-up path would show in the
    // value.
    TFileDurationCache cache(
        [&](const QString& iPath) {
            ++started;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return iPath == u"/x"_s ? 5.0 : 9.0;
        },
        [&](const QString& iPath) { ready << iPath; });
    EXPECT_FALSE(cache.Lookup(u"/x"_s).has_value());
    EXPECT_FALSE(cache.Lookup(u"/x"_s).has_value());  // asked twice, queued once
    // Clear must come after the worker has entered the reader. Earlier than that it would merely
    // drop a waiting request, which is a different case from a result that comes in too late.
    ASSERT_TRUE(PumpUntil([&] { return started.load() == 1; }));
    cache.Clear();  // while /x is being read
    release = true;
    // The read is counted even though its result is thrown away, so the count can be used to see
    // that it has ended. The wait that follows leaves room for a late ready notice, which must not
    // come.
    ASSERT_TRUE(PumpUntil([&] { return cache.ReadCount() == 1; }));
    QTest::qWait(20);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ready.isEmpty());
    EXPECT_FALSE(cache.Lookup(u"/x"_s).has_value());  // asked again after Clear: read again
    ASSERT_TRUE(PumpUntil([&] { return ready.size() == 1; }));
    EXPECT_EQ(cache.Lookup(u"/x"_s), std::optional<double>(5.0));
    // One read dropped by Clear and one after it. The doubled first request added none, and the
    // last Lookup was answered from the cache.
    EXPECT_EQ(cache.ReadCount(), 2);
}

TEST_F(BrowsersTest, SelectionBecomesAPlaylistAndADoubleClickOnAFileInsertsIt)
{
    TDirectoryTreeBrowserForm tree(fInstance.get(), nullptr, Dir(), QString());
    tree.resize(400, 300);
    tree.show();
    ASSERT_TRUE(WaitForRows(tree.Tree(), 7));
    std::vector<TInsertCall> calls;
    tree.SetOnInsert(Recorder(calls));

    // The names are given as c, then A, but the playlist comes back as A, then c: the selection is
    // read in view order, not in the order of selecting.
    Select(tree.Tree(), {u"c song.wav"_s, u"A song.wav"_s});
    Ref<IPlaylist> selection = tree.GetSelection();
    EXPECT_EQ(FileNames(selection.get()), (QStringList {u"A song.wav"_s, u"c song.wav"_s}));
    // The items are imported with their length and are not bare paths. A small tolerance is
    // allowed because the duration is a floating-point number.
    EXPECT_NEAR(selection->GetItem(1)->GetDuration(), 65.0, 0.01);

    // A double click on a folder opens it and inserts nothing.
    Select(tree.Tree(), {u"Sub"_s});
    tree.Tree()->setCurrentIndex(Row(tree.Tree(), u"Sub"_s));
    QTest::mouseDClick(tree.Tree()->viewport(), Qt::LeftButton, {}, tree.Tree()->visualRect(Row(tree.Tree(), u"Sub"_s)).center());
    EXPECT_TRUE(calls.empty());

    // On a file: all selected files at ipAuto, with the panel as sender.
    const QModelIndex b = Row(tree.Tree(), u"b song.wav"_s);
    // A plain click selects b alone, and the click with Ctrl adds A. The result of the double
    // click with Ctrl is left unchecked, and what it recorded is cleared before the plain one.
    QTest::mouseClick(tree.Tree()->viewport(), Qt::LeftButton, {}, tree.Tree()->visualRect(b).center());
    QTest::mouseClick(tree.Tree()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      tree.Tree()->visualRect(Row(tree.Tree(), u"A song.wav"_s)).center());
    QTest::mouseDClick(tree.Tree()->viewport(), Qt::LeftButton, Qt::ControlModifier, tree.Tree()->visualRect(b).center());
    // The second click of a double click toggles b off again under Ctrl; select plainly.
    calls.clear();
    Select(tree.Tree(), {u"A song.wav"_s, u"b song.wav"_s});
    // A plain press on a selected row may narrow the selection to that row. The check afterwards
    // therefore asks only that b is among the inserted files, not that both are.
    QTest::mouseDClick(tree.Tree()->viewport(), Qt::LeftButton, {}, tree.Tree()->visualRect(b).center());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Sender, &tree);
    EXPECT_EQ(calls[0].Position, ipAuto);
    EXPECT_TRUE(calls[0].Titles.contains(u"b song.wav"_s));

    // Enter on a file does the same; on a folder nothing.
    for (const auto& [name, inserts] : {std::pair {u"c song.wav"_s, true}, std::pair {u"Sub"_s, false}}) {
        // The key goes to the widget and acts with its current row, and Select leaves that row
        // where it was. Selection, current row and focus are therefore all set for each name. The
        // size is asserted fatally before calls[0] is read.
        calls.clear();
        Select(tree.Tree(), {name});
        tree.Tree()->setCurrentIndex(Row(tree.Tree(), name));
        tree.Tree()->setFocus();
        QTest::keyClick(tree.Tree(), Qt::Key_Return);
        ASSERT_EQ(calls.size(), inserts ? 1u : 0u) << name.toStdString();
        if (inserts) {
            EXPECT_EQ(calls[0].Titles, QStringList {name});
        }
    }

    // Nothing selected: INSERT calls nothing.
    calls.clear();
    tree.Tree()->selectionModel()->clearSelection();
    // An explicit position makes no difference: without selected rows the owner is not called at
    // all, so a handler need not expect an empty playlist from here.
    tree.InsertSelection(ipTop);
    EXPECT_TRUE(calls.empty());
}

TEST_F(BrowsersTest, DraggedRowsAreOfferedAsFileUrlsForCopyingOnly)
{
    TDirectoryBrowserForm list(fInstance.get(), nullptr, Dir(), QString());
    ASSERT_TRUE(WaitForRows(list.Tree(), 5));
    Select(list.Tree(), {u"A song.wav"_s, u"hour.m3u"_s});
    QAbstractItemModel* model = list.Tree()->model();
    // mimeData hands its object to the caller, hence the unique_ptr. selectedRows(0) gives one
    // index per row; passing each selected cell would risk naming a file once per column.
    std::unique_ptr<QMimeData> data(model->mimeData(list.Tree()->selectionModel()->selectedRows(0)));
    ASSERT_TRUE(data);
    QStringList files;
    for (const QUrl& url : data->urls())
        files << url.toLocalFile();
    // The order of the URLs is not part of what is checked, so they are sorted before comparing.
    files.sort();
    EXPECT_EQ(files, (QStringList {Dir() + u"/A song.wav"_s, Dir() + u"/hour.m3u"_s}));
    // With copying as the sole action on offer, a drop target cannot ask for a move, which would
    // take the file out of the folder being browsed.
    EXPECT_EQ(model->supportedDragActions(), Qt::CopyAction);
    EXPECT_TRUE(model->flags(Row(list.Tree(), u"A song.wav"_s)) & Qt::ItemIsDragEnabled);
    // A view starts a drag only if the item's flags allow it and dragging is enabled on the view,
    // so both are checked.
    EXPECT_TRUE(list.Tree()->dragEnabled());
}

TEST_F(BrowsersTest, MissingFolderShowsNothingUntilAReloadFindsIt)
{
    const QString later = Dir() + u"/Later"_s;
    TDirectoryBrowserForm list(fInstance.get(), nullptr, later, QString());
    QTest::qWait(50);
    QCoreApplication::processEvents();
    // For an invalid root index this would count the model's top level. Zero rows thus also says
    // that the panel does not fall back to showing some other folder in place of the missing one.
    EXPECT_EQ(list.Tree()->model()->rowCount(list.Tree()->rootIndex()), 0);
    QDir().mkpath(later);
    WriteFile(later + u"/e.wav"_s, Wav(1.0));
    // The folder and its file now exist, but the panel was made for a path that did not. Reload
    // has to look the path up again, not merely refresh rows it already has.
    list.Reload();
    ASSERT_TRUE(WaitForRows(list.Tree(), 1));
    EXPECT_EQ(Names(list.Tree()), QStringList {u"e.wav"_s});
}

TEST_F(BrowsersTest, FolderOptionsDecideRenamingAndFollowingChanges)
{
    struct TCase {
        bool ReadOnly;
        bool AutoUpdate;
    };
    for (const TCase c : {TCase {true, true}, TCase {false, false}}) {
        SCOPED_TRACE(c.ReadOnly);
        // Both options are written before the panel is made, so that it starts with them.
        Config()->WriteOnOff(u"gui"_s, u"Browser"_s, u"DirectoryReadOnly"_s, c.ReadOnly);
        Config()->WriteOnOff(u"gui"_s, u"Browser"_s, u"DirectoryAutoUpdate"_s, c.AutoUpdate);
        // Each case works in a folder of its own; otherwise two.wav from the first case would
        // spoil the row counts of the second.
        const QString folder = Dir() + (c.ReadOnly ? u"/ro"_s : u"/rw"_s);
        QDir().mkpath(folder);
        WriteFile(folder + u"/one.wav"_s, Wav(1.0));
        TDirectoryBrowserForm list(fInstance.get(), nullptr, folder, QString());
        list.resize(300, 200);
        list.show();
        ASSERT_TRUE(WaitForRows(list.Tree(), 1));
        // Renaming is ruled by two settings: the model's editable flag for the item and the view's
        // edit triggers. The read-only option has to reach both, so that neither the view nor
        // other code using the model offers a rename.
        EXPECT_EQ(bool(list.Tree()->model()->flags(Row(list.Tree(), u"one.wav"_s)) & Qt::ItemIsEditable), !c.ReadOnly);
        EXPECT_EQ(list.Tree()->editTriggers() == QAbstractItemView::NoEditTriggers, c.ReadOnly);

        WriteFile(folder + u"/two.wav"_s, Wav(1.0));
        if (c.AutoUpdate) {
            // The view follows the folder by itself.
            ASSERT_TRUE(WaitForRows(list.Tree(), 2));
        } else {
            // The row count is right already, so waiting for it would return at once. A fixed
            // pause gives an unwanted update time to arrive before the count is checked.
            QTest::qWait(300);
            QCoreApplication::processEvents();
            EXPECT_EQ(list.Tree()->model()->rowCount(list.Tree()->rootIndex()), 1);
            list.Reload();
            ASSERT_TRUE(WaitForRows(list.Tree(), 2));
        }
    }
}

TEST_F(BrowsersTest, TypingFindsTheFirstNameStartingWithItInAnyCase)
{
    TDirectoryBrowserForm list(fInstance.get(), nullptr, Dir(), QString());
    list.resize(300, 200);
    list.show();
    ASSERT_TRUE(WaitForRows(list.Tree(), 5));
    // "C S" reaches past the space in the name, and "bro" has to pass over "b song.wav", which
    // shares its first letter. The other two differ from the file names in case.
    const std::pair<QString, QString> cases[] = {{u"C S"_s, u"c song.wav"_s}, {u"bro"_s, u"broken.wav"_s},
                                                 {u"a"_s, u"A song.wav"_s}, {u"HOUR"_s, u"hour.m3u"_s}};
    for (const auto& [typed, expected] : cases) {
        // Qt joins text typed within the input interval to what came before. Without the pause the
        // second search would look for "C Sbro" and find nothing.
        QTest::qWait(QApplication::keyboardInputInterval() + 50);  // a new search, not a continuation
        list.Tree()->keyboardSearch(typed);
        EXPECT_EQ(list.Tree()->currentIndex().data().toString(), expected) << typed.toStdString();
    }
}

TEST_F(BrowsersTest, SkinSetsTreeBackgroundAndRowHeight)
{
    const QString skinFile = Dir() + u"/skin.ini"_s;
    WriteFile(skinFile, QByteArray("[Browser]\nBackgroundColor=#102030\nNodeHeight=30\n"));
    // Declared before the panels that are given a pointer to it, so it is destroyed after them.
    TSkinManager skin(skinFile);
    TDirectoryBrowserForm skinned(fInstance.get(), &skin, Dir(), QString());
    TDirectoryBrowserForm plain(fInstance.get(), nullptr, Dir(), QString());
    for (TDirectoryBrowserForm* form : {&skinned, &plain}) {
        form->resize(300, 200);
        form->show();
        ASSERT_TRUE(WaitForRows(form->Tree(), 5));
    }
    EXPECT_EQ(skinned.Tree()->palette().color(QPalette::Base), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(skinned.NodeHeight(), 30);
    // The panel's NodeHeight is the value meant, visualRect the height the view really gives a
    // row. Both are compared, since the first could be right without ever reaching the view.
    EXPECT_EQ(skinned.Tree()->visualRect(Row(skinned.Tree(), u"b song.wav"_s)).height(), 30);
    // Without a skin: the font's height plus 7.
    const int expected = QFontMetrics(plain.Tree()->font()).height() + 7;
    // The font depends on the platform, so the expected height is worked out from the panel's own
    // font instead of being written as a number.
    EXPECT_EQ(plain.NodeHeight(), expected);
    EXPECT_EQ(plain.Tree()->visualRect(Row(plain.Tree(), u"b song.wav"_s)).height(), expected);
}

// ---------------------------------------------------------------------------------------------
// Presets of panels: caption, folder and columns

Ref<ISXMLNode> Element(const QString& iXML)
{
    // The document is referenced only inside this function, so callers work with the node after
    // that reference has gone.
    Ref<ISXMLDocument> document = CreateXMLDocFromXML(iXML);
    return document->GetDocumentElement();
}

TEST_F(BrowsersTest, ColumnSettingsOfAPresetAreAppliedAsStored)
{
    // Switches the Duration column off by option. The cases can then show when a stored width
    // overrides the option and when it does not.
    Config()->WriteOnOff(u"gui"_s, u"Browser"_s, u"FileDuration"_s, false);
    struct TCase {
        QString Attributes;
        bool DurationHidden;
        int NameAt0;  // logical column at visual position 0
        Qt::SortOrder Sort;
        int SortColumn;
    };
    // Logical column 0 is the name and 1 the duration. In the last case a width of 0 leaves
    // Duration hidden; the order "7,0" has no column 7, so that entry is skipped, and the next one
    // puts column 0 at position 1, which leaves column 1 at position 0. "zz" is no column number
    // and the sort falls to column 0, while the direction is still taken.
    const TCase cases[] = {
        // Without stored widths nothing is applied: the option hides Duration, the name sorts up.
        {u"ColumnWidths=\"\" ColumnOrder=\"1,0\" SortColumn=\"1\" SortDirection=\"Ascending\""_s, true, 0,
         Qt::AscendingOrder, 0},
        // A width above 0 shows the column the option hid; order and sort follow.
        {u"ColumnWidths=\"200,60\" ColumnOrder=\"1,0\" SortColumn=\"1\" SortDirection=\"Ascending\""_s, false, 1,
         Qt::AscendingOrder, 1},
        // Fewer widths than columns change only the first; a bad order entry is skipped, the rest
        // applied; an empty direction means descending.
        {u"ColumnWidths=\"200\" ColumnOrder=\"1,x\" SortColumn=\"0\" SortDirection=\"\""_s, true, 1,
         Qt::DescendingOrder, 0},
        {u"ColumnWidths=\"200,0\" ColumnOrder=\"7,0\" SortColumn=\"zz\" SortDirection=\"Descending\""_s, true, 1,
         Qt::DescendingOrder, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Attributes.toStdString());
        // The two-argument form of arg fills both places in one pass, so a percent sign in the
        // folder or the attributes is not taken for another place marker.
        Ref<ISXMLNode> xml = Element(u"<DirectoryBrowser Directory=\"%1\" %2/>"_s.arg(Dir(), c.Attributes));
        TDirectoryBrowserForm list(fInstance.get(), nullptr, xml.get());
        QHeaderView* header = list.Tree()->header();
        EXPECT_EQ(header->isSectionHidden(1), c.DurationHidden);
        // logicalIndex(0) answers which column stands leftmost, hidden or not, so the stored order
        // can be checked even where Duration is not visible.
        EXPECT_EQ(header->logicalIndex(0), c.NameAt0);
        EXPECT_EQ(header->sortIndicatorOrder(), c.Sort);
        EXPECT_EQ(header->sortIndicatorSection(), c.SortColumn);
        EXPECT_EQ(list.Directory(), Dir());
    }
}

TEST_F(BrowsersTest, APanelSavedAndLoadedAgainKeepsCaptionFolderColumnsAndSort)
{
    TDirectoryBrowserForm list(fInstance.get(), nullptr, Dir(), QString());
    Ref<ISXMLDocument> document = CreateXMLDoc();
    // Without a custom caption no "Caption" is written and the folder is the caption.
    Ref<ISXMLNode> plain = list.SaveAsXML(document.get());
    EXPECT_EQ(plain->GetNodeName(), u"DirectoryBrowser"_s);
    // The caption is the folder here, but it must not be written as if the user had chosen it, or
    // the panel would be saved with a custom name it never had.
    EXPECT_FALSE(plain->HasAttribute(u"Caption"_s));
    EXPECT_EQ(plain->GetAttribute(u"Directory"_s), Dir());

    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        list.SetCustomCaption(u"Jingles"_s);
        // moveSection takes visual positions, while resizeSection on the next line takes the
        // logical column. Both concern Duration: it is moved from second to first place, then made
        // 77 wide.
        list.Tree()->header()->moveSection(1, 0);
        list.Tree()->header()->resizeSection(1, 77);
        list.Tree()->sortByColumn(1, order);
        Ref<ISXMLNode> saved = list.SaveAsXML(document.get());
        EXPECT_EQ(saved->GetAttribute(u"SortDirection"_s), order == Qt::AscendingOrder ? u"Ascending"_s : u"Descending"_s);

        TDirectoryBrowserForm again(fInstance.get(), nullptr, saved.get());
        EXPECT_EQ(again.GetCaption(), u"Jingles"_s);
        EXPECT_EQ(again.Directory(), Dir());
        EXPECT_EQ(again.Tree()->header()->sectionSize(1), 77);
        EXPECT_EQ(again.Tree()->header()->logicalIndex(0), 1);
        EXPECT_EQ(again.Tree()->header()->sortIndicatorSection(), 1);
        EXPECT_EQ(again.Tree()->header()->sortIndicatorOrder(), order);
        // Puts Duration back in second place. Without this the next round's moveSection(1, 0)
        // would move the name to the front again, and the order expected from the reloaded panel
        // would be wrong.
        list.Tree()->header()->moveSection(0, 1);
    }
    // Renamed to empty: back to the folder as caption, and no "Caption" in the preset.
    list.SetCustomCaption(QString());
    EXPECT_EQ(list.GetCaption(), Dir());
    EXPECT_FALSE(list.SaveAsXML(document.get())->HasAttribute(u"Caption"_s));
}

// ---------------------------------------------------------------------------------------------
// The playlist panel base over a stand-in tree

class PlaylistPanelTest : public BrowsersTest {
protected:
    // The base constructor has already written the three songs, so they can be imported here. The
    // tree maker replaces the one that start-up installed and applies to panels made after this
    // point.
    PlaylistPanelTest()
    {
        fList = Factory()->CreatePlaylist();
        for (const QString& name : {u"A song.wav"_s, u"b song.wav"_s, u"c song.wav"_s}) {
            Ref<IPlaylistItem> item = Factory()->CreatePlaylistItemFromFile(Dir() + u"/"_s + name,
                                                                            Factory()->GetDefaultImportTasks());
            fList->Add(item.get());
        }
        IInstanceData* instance = fInstance.get();
        SetBrowserPlaylistTreeMaker([this, instance](QWidget* iParent, const QString& iSection, IInstanceData*) {
            auto tree = std::make_unique<TStandInTree>(iParent);
            tree->Instance = instance;
            fSection = iSection;
            // A plain pointer noted before ownership passes to the panel. It is valid for as long
            // as the panel keeps its tree, so a test must not use it after the panel is gone.
            fTree = tree.get();
            return std::unique_ptr<IBrowserPlaylistTree>(std::move(tree));
        });
    }
    Ref<IPlaylist> fList;
    TStandInTree* fTree = nullptr;
    QString fSection;
};

TEST_F(PlaylistPanelTest, SelectionIsCopiedAndADoubleClickInsertsIt)
{
    TTestPlaylistBrowser panel(fInstance.get(), fList.get());
    ASSERT_TRUE(fTree);
    EXPECT_EQ(fSection, u"TestBrowser"_s);
    // The options are bits combined in one value and compared as a whole, so an option too many
    // fails the test as well as one missing.
    EXPECT_EQ(fTree->Options, BrowserTreeOption(btoDragSource) | BrowserTreeOption(btoSorting)
                                  | BrowserTreeOption(btoEditItem) | BrowserTreeOption(btoItemColorsBackground));
    auto* view = static_cast<QTreeWidget*>(fTree->TreeView());
    ASSERT_EQ(view->topLevelItemCount(), 3);
    // Rows 0 and 2 are chosen with a gap between them, so a selection taken as a range from first
    // to last would wrongly include the second song.
    view->topLevelItem(0)->setSelected(true);
    view->topLevelItem(2)->setSelected(true);

    Ref<IPlaylist> selection = panel.GetSelection();
    ASSERT_EQ(selection->GetCount(), 2);
    EXPECT_EQ(FileNames(selection.get()), (QStringList {u"A song.wav"_s, u"c song.wav"_s}));
    // Copies: inserting them elsewhere leaves the shown list's items alone.
    EXPECT_NE(selection->GetItem(0).get(), fList->GetItem(0).get());
    // The second selected item is the third of the shown list, hence index 1 against index 2.
    EXPECT_NE(selection->GetItem(1).get(), fList->GetItem(2).get());
    EXPECT_EQ(fList->GetCount(), 3);

    std::vector<TInsertCall> calls;
    panel.SetOnInsert(Recorder(calls));
    panel.resize(300, 200);
    panel.show();
    // Row positions and mouse events depend on a window that has been laid out, so the test waits
    // until it is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QPoint third = view->visualItemRect(view->topLevelItem(2)).center();
    // Replaces the earlier selection of the first and third rows by the third alone, so the double
    // click inserts one title.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, third);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, third);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Position, ipAuto);
    EXPECT_EQ(calls[0].Titles, QStringList {u"c song.wav"_s});
}

TEST_F(PlaylistPanelTest, KeyboardCommandsMoveAndToggleOnTheTree)
{
    TTestPlaylistBrowser panel(fInstance.get(), fList.get());
    panel.resize(300, 200);
    panel.show();
    auto* view = static_cast<QTreeWidget*>(fTree->TreeView());
    // Without a focused row TOGGLE SELECT does nothing.
    view->setCurrentItem(nullptr);
    view->clearSelection();
    panel.ExecuteBrowserCommand(bcToggleSelect);
    EXPECT_TRUE(view->selectedItems().isEmpty());

    // NoUpdate makes the first row current without selecting it, so the cursor commands start from
    // a known row and the selection stays empty.
    view->setCurrentItem(view->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    panel.ExecuteBrowserCommand(bcCursorDown);
    EXPECT_EQ(view->currentItem(), view->topLevelItem(1));
    // Starting from row 1 this goes down to row 2 and back up to row 1, so both directions are
    // seen to move by one.
    panel.ExecuteBrowserCommand(bcCursorDown);
    panel.ExecuteBrowserCommand(bcCursorUp);
    EXPECT_EQ(view->currentItem(), view->topLevelItem(1));
    // Clears whatever the cursor moves may have selected, so the first toggle has to select the
    // row and the second to deselect it.
    view->clearSelection();
    panel.ExecuteBrowserCommand(bcToggleSelect);
    EXPECT_TRUE(view->topLevelItem(1)->isSelected());
    panel.ExecuteBrowserCommand(bcToggleSelect);
    EXPECT_FALSE(view->topLevelItem(1)->isSelected());
    // SELECT and DESELECT change nothing.
    panel.ExecuteBrowserCommand(bcSelect);
    EXPECT_FALSE(view->topLevelItem(1)->isSelected());
}

TEST_F(BrowsersTest, PlaylistPanelWithoutAnInstalledTreeRefusesClearly)
{
    // Start-up installs the program's tree with the panel classes; this panel base is shown
    // without one.
    SetBrowserPlaylistTreeMaker({});
    Ref<IPlaylist> list = Factory()->CreatePlaylist();
    try {
        // The refusal comes from the constructor, so no half-made panel is left. Reaching the next
        // line means nothing was thrown and fails the test; an exception of another type is not
        // caught here and fails it too.
        TTestPlaylistBrowser panel(fInstance.get(), list.get());
        FAIL() << "made without a tree";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"No playlist tree is installed"_s);
    }
}

// ---------------------------------------------------------------------------------------------
// The host

class HostTest : public BrowsersTest, public ::testing::WithParamInterface<bool> {
protected:
    // The style option is written before a host exists, because CreateBrowserHost picks the kind
    // of host from it: true gives the old host with tabs, false the new one with pages.
    HostTest()
    {
        Config()->WriteOnOff(u"gui"_s, u"Browser"_s, u"OldStyle"_s, GetParam());
    }
    std::unique_ptr<TBaseBrowserHostForm> MakeHost()
    {
        auto host = CreateBrowserHost(nullptr, fInstance.get(), nullptr);
        // Answers yes to each yes/no question, so that no test waits for a person. A test that
        // needs other prompts sets them on the host it gets.
        host->Prompts().ConfirmYesNo = [](const QString&) { return true; };
        return host;
    }
    // The two hosts have PageCaption without sharing it through their base, so the kind is found
    // by a cast. The static_cast is right as long as these two are the only kinds
    // CreateBrowserHost makes.
    static QString PageCaption(TBaseBrowserHostForm* iHost, int iIndex)
    {
        if (auto* old = dynamic_cast<TOldBrowserHostForm*>(iHost))
            return old->PageCaption(iIndex);
        return static_cast<TNewBrowserHostForm*>(iHost)->PageCaption(iIndex);
    }
    // A separator becomes "-", so one comparison covers the entries, their order and their
    // grouping.
    static QStringList MenuCaptions(QMenu* iMenu)
    {
        QStringList result;
        for (QAction* action : iMenu->actions())
            result << (action->isSeparator() ? u"-"_s : action->text());
        return result;
    }
};

TEST_P(HostTest, AddMenuListsClassesInOrderThenFavouritesThenPresets)
{
    Config()->WriteString(u"gui"_s, u"HotDirs"_s, u"Item0"_s, Dir() + u"/Sub"_s);
    Config()->WriteString(u"gui"_s, u"HotDirs"_s, u"Item1"_s, u"+"_s + Dir() + u"/Rock & Roll"_s);
    Config()->WriteString(u"gui"_s, u"HotDirs"_s, u"Item3"_s, u"/after/a/gap"_s);
    auto host = MakeHost();
    // Three values are stored but two are read: the numbering ends at the first gap, so Item3 is
    // not reached once Item2 is missing.
    EXPECT_EQ(host->HotDirs().size(), 2);
    // A single "&" in a menu text marks the shortcut letter and is not shown. The folder "Rock &
    // Roll" therefore has to appear as "Rock && Roll" in the menu, while the panel later opens the
    // path with one.
    EXPECT_EQ(MenuCaptions(host->AddMenu()),
              (QStringList {u"Folder"_s, u"Folder Tree"_s, u"Playlist"_s, u"-"_s, u"-"_s, u"-"_s, u"Recycle Bin"_s,
                            u"-"_s, Dir() + u"/Sub"_s, Dir() + u"/Rock && Roll"_s, u"-"_s, u"Load Preset..."_s,
                            u"Save Preset..."_s, u"-"_s, u"Load Default Preset"_s, u"Save Default Preset"_s}));

    // "+" opens a folder tree on the path after it, a plain value a folder list.
    host->OpenHotDir(0);
    // The plus sign is cut off before the path is used. That folder was not created on disk, and
    // the panel is added all the same.
    host->OpenHotDir(1);
    ASSERT_EQ(host->GetCount(), 2);
    EXPECT_EQ(host->GetBrowser(0)->GetClassID(), u"DirectoryBrowser"_s);
    EXPECT_EQ(static_cast<TBaseDirectoryBrowserForm*>(host->GetBrowser(0))->Directory(), Dir() + u"/Sub"_s);
    EXPECT_EQ(host->GetBrowser(1)->GetClassID(), u"DirectoryTreeBrowser"_s);
    EXPECT_EQ(static_cast<TBaseDirectoryBrowserForm*>(host->GetBrowser(1))->Directory(), Dir() + u"/Rock & Roll"_s);
    // Adding a page makes it the active one, so after two the index is 1.
    EXPECT_EQ(host->GetIndex(), 1);
    EXPECT_EQ(PageCaption(host.get(), 0), Dir() + u"/Sub"_s);

    // A cancelled folder question adds nothing.
    SetFolderAsker([](const QString& iTitle, const QString&, QString&) { return iTitle == u"no such title"_s; });
    host->AddBrowserOfClass(0);
    EXPECT_EQ(host->GetCount(), 2);
    SetFolderAsker([this](const QString& iTitle, const QString&, QString& oFolder) {
        EXPECT_EQ(iTitle, u"Add Folder"_s);
        oFolder = Dir();
        return true;
    });
    // The number is the class's place in the menu order checked above: 0 is the folder list, 1 the
    // folder tree.
    host->AddBrowserOfClass(1);
    ASSERT_EQ(host->GetCount(), 3);
    EXPECT_EQ(host->GetBrowser(2)->GetClassID(), u"DirectoryTreeBrowser"_s);
}

TEST_P(HostTest, PresetsAreSavedAndLoadedWithTheActivePage)
{
    auto host = MakeHost();
    host->AddBrowser(new TDirectoryBrowserForm(fInstance.get(), nullptr, Dir(), u"Jingles"_s));
    host->AddBrowser(new TDirectoryTreeBrowserForm(fInstance.get(), nullptr, Dir() + u"/Sub"_s, QString()));
    host->AddBrowser(new TTestBinForm(fInstance.get(), nullptr, QString()));
    // The last page added would be active by itself. Choosing the middle one makes sure that the
    // saved and restored index comes from the preset and not from adding pages.
    host->SetIndex(1);
    const QString file = Dir() + u"/set.qvb"_s;
    host->SaveToFile(file);

    Ref<ISXMLDocument> document = CreateXMLDocFromFile(file);
    Ref<ISXMLNode> root = document->GetDocumentElement();
    EXPECT_EQ(root->GetNodeName(), u"Browsers"_s);
    EXPECT_EQ(root->GetAttribute(u"ActivePage"_s), u"1"_s);
    const QString xml = root->GetXML(false);
    EXPECT_TRUE(xml.contains(u"<DirectoryBrowser Caption=\"Jingles\""_s)) << xml.toStdString();
    EXPECT_TRUE(xml.contains(u"<RecycleBinBrowser/>"_s)) << xml.toStdString();

    auto other = MakeHost();
    // This page must be gone after loading. Three pages and not four show that a preset replaces
    // what the host had.
    other->AddBrowser(new TTestBinForm(fInstance.get(), nullptr, u"goes"_s));
    other->LoadFromFile(file);
    ASSERT_EQ(other->GetCount(), 3);
    EXPECT_EQ(other->GetIndex(), 1);
    EXPECT_EQ(other->GetBrowser(0)->GetCaption(), u"Jingles"_s);
    EXPECT_EQ(PageCaption(other.get(), 0), u"Jingles"_s);
    EXPECT_EQ(static_cast<TBaseDirectoryBrowserForm*>(other->GetBrowser(1))->Directory(), Dir() + u"/Sub"_s);
    EXPECT_EQ(other->GetBrowser(2)->GetClassID(), u"RecycleBinBrowser"_s);

    // An unknown element is skipped; an ActivePage out of range or not a number activates
    // nothing, so the last page added stays active.
    for (const QString& active : {u"3"_s, u"x"_s}) {
        // Two of the three elements become pages, so valid indexes are 0 and 1 and "3" is out of
        // range. The index stays at 1, where adding the second page left it.
        other->LoadFromXML(Element(u"<Browsers ActivePage=\"%1\"><Nothing/><RecycleBinBrowser Caption=\"a\"/>"
                                   u"<DirectoryBrowser Directory=\"%2\"/></Browsers>"_s.arg(active, Dir())).get());
        ASSERT_EQ(other->GetCount(), 2);
        EXPECT_EQ(other->GetIndex(), 1);
        EXPECT_EQ(other->GetBrowser(0)->GetCaption(), u"a"_s);
    }
    // No active page: no attribute.
    other->Clear();
    Ref<ISXMLDocument> empty = CreateXMLDoc();
    EXPECT_FALSE(other->SaveAsXML(empty.get())->HasAttribute(u"ActivePage"_s));
    // A missing preset file is an error for the caller.
    EXPECT_ANY_THROW(other->LoadFromFile(Dir() + u"/none.qvb"_s));
}

TEST_P(HostTest, DefaultPresetOrExactlyOneRecycleBin)
{
    auto host = MakeHost();
    host->LoadDefaultPreset();
    ASSERT_EQ(host->GetCount(), 1);
    EXPECT_EQ(host->GetBrowser(0)->GetCaption(), u"Recycle Bin"_s);
    // The host already has a recycle bin, so a further request adds none.
    host->AddRecycleBinBrowser();
    EXPECT_EQ(host->GetCount(), 1);

    host->AddBrowser(new TDirectoryBrowserForm(fInstance.get(), nullptr, Dir(), QString()));
    host->SaveDefaultPresetInteractive();
    EXPECT_TRUE(QFileInfo::exists(host->DefaultPresetFile()));
    EXPECT_TRUE(host->DefaultPresetFile().endsWith(u"/config/default.qvb"_s)) << host->DefaultPresetFile().toStdString();
    auto next = MakeHost();
    next->LoadDefaultPreset();
    // Two pages, the saved ones. A third would mean that the recycle bin used when there is no
    // preset had been added on top of them.
    ASSERT_EQ(next->GetCount(), 2);
    EXPECT_EQ(next->GetBrowser(1)->GetClassID(), u"DirectoryBrowser"_s);
}

TEST_P(HostTest, CommandsStepPagesAndInsertTheActiveSelectionAtTheirPosition)
{
    auto host = MakeHost();
    std::vector<TInsertCall> calls;
    host->SetOnInsert(Recorder(calls));
    // Nothing to step or insert without pages.
    host->ExecuteBrowserCommand(bcNext);
    host->ExecuteBrowserCommand(bcInsert);
    EXPECT_EQ(host->GetIndex(), -1);
    EXPECT_TRUE(calls.empty());

    auto* list = new TDirectoryBrowserForm(fInstance.get(), nullptr, Dir(), QString());
    host->AddBrowser(list);
    host->AddBrowser(new TTestBinForm(fInstance.get(), nullptr, QString()));
    host->AddBrowser(new TTestBinForm(fInstance.get(), nullptr, QString()));
    host->resize(400, 500);
    host->show();
    EXPECT_EQ(host->GetIndex(), 2);
    // Stepping wraps at both ends. With three pages and index 2 active, NEXT goes to 0, PREVIOUS
    // back to 2 and PREVIOUS again to 1.
    EXPECT_TRUE(host->ExecuteCommandText(u"BROWSER NEXT"_s));
    EXPECT_EQ(host->GetIndex(), 0);
    host->ExecuteBrowserCommand(bcPrevious);
    EXPECT_EQ(host->GetIndex(), 2);
    host->ExecuteBrowserCommand(bcPrevious);
    EXPECT_EQ(host->GetIndex(), 1);
    // The text must match exactly: lower case and a trailing space are both refused, and the
    // return value tells the caller that nothing was carried out.
    EXPECT_FALSE(host->ExecuteCommandText(u"BROWSER next"_s));
    EXPECT_FALSE(host->ExecuteCommandText(u"BROWSER NEXT "_s));

    // An empty selection inserts nothing.
    host->SetIndex(0);
    ASSERT_TRUE(WaitForRows(list->Tree(), 5));
    host->ExecuteBrowserCommand(bcInsert);
    EXPECT_TRUE(calls.empty());

    Select(list->Tree(), {u"b song.wav"_s, u"c song.wav"_s});
    const std::pair<const char*, TInsertPosition> positions[] = {
        {"BROWSER INSERT", ipAuto},       {"BROWSER INSERT CURSOR", ipCursor}, {"BROWSER INSERT NEXT", ipNext},
        {"BROWSER INSERT TOP", ipTop},    {"BROWSER INSERT BOTTOM", ipBottom},
    };
    for (const auto& [text, position] : positions) {
        calls.clear();
        // Through the remote controller, as a remote sends them.
        fInstance->GetRemoteController()->ExecuteCommand(QString::fromLatin1(text));
        // The command may reach the host through the event loop, so the test waits for the insert
        // instead of expecting it when ExecuteCommand returns.
        ASSERT_TRUE(PumpUntil([&] { return !calls.empty(); })) << text;
        ASSERT_EQ(calls.size(), 1u) << text;
        // The host puts itself in as the sender, whichever panel the files came from, so the owner
        // deals with one object for all pages.
        EXPECT_EQ(calls[0].Sender, host.get());
        EXPECT_EQ(calls[0].Position, position) << text;
        EXPECT_EQ(calls[0].Titles, (QStringList {u"b song.wav"_s, u"c song.wav"_s}));
    }
    // A panel's own insert (its double click) reaches the owner through the host unchanged.
    calls.clear();
    list->InsertSelection(ipNext);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Sender, host.get());
    EXPECT_EQ(calls[0].Position, ipNext);

    (void)host->grab().save(QCoreApplication::applicationDirPath() + (GetParam() ? u"/test_gui_browsers_tabs.png"_s
                                                                                 : u"/test_gui_browsers_pages.png"_s));
}

TEST_P(HostTest, RenameCloseAndTheWindowsCloseBox)
{
    auto host = MakeHost();
    host->AddBrowser(new TDirectoryBrowserForm(fInstance.get(), nullptr, Dir(), QString()));
    host->AddBrowser(new TTestBinForm(fInstance.get(), nullptr, QString()));
    struct TCase {
        bool OK;
        QString Answer;
        QString Caption;
    };
    // The cases build on each other: the first sets "Trash", the second is cancelled and so keeps
    // "Trash" although text was entered, and the third confirms an empty name, which brings back
    // the panel's own caption.
    const TCase cases[] = {{true, u"Trash"_s, u"Trash"_s}, {false, u"ignored"_s, u"Trash"_s}, {true, QString(), u"Recycle Bin"_s}};
    for (const TCase& c : cases) {
        host->Prompts().InputText = [&](const QString& iTitle, const QString& iPrompt, QString& ioValue) {
            EXPECT_EQ(iTitle, u"Rename browser"_s);
            EXPECT_EQ(iPrompt, u"Enter new name (blank=default):"_s);
            ioValue = c.Answer;
            return c.OK;
        };
        // The second page is active because it was added last. The caption is then checked in the
        // panel and on the page, since both hold it.
        host->RenameActiveBrowser();
        EXPECT_EQ(host->GetBrowser(1)->GetCaption(), c.Caption);
        EXPECT_EQ(PageCaption(host.get(), 1), c.Caption);
    }
    // Closing the active last page leaves the one before it active.
    host->CloseActive();
    ASSERT_EQ(host->GetCount(), 1);
    EXPECT_EQ(host->GetIndex(), 0);

    // Without a toolbar button nothing could bring the window back: it refuses to close.
    host->show();
    // close() returns false when the widget refuses the close event, and the window then stays
    // visible.
    EXPECT_FALSE(host->close());
    EXPECT_TRUE(host->isVisible());
    Config()->WriteOnOff(u"gui"_s, u"Browser"_s, u"ToolbarButton"_s, true);
    // A new host is made so that it starts with the option just written; the first one was made
    // without the button.
    auto closable = MakeHost();
    closable->show();
    EXPECT_TRUE(closable->close());
    EXPECT_FALSE(closable->isVisible());

    // As a window of its own: a close box only with the toolbar button.
    Config()->WriteOnOff(u"gui"_s, u"Browser"_s, u"SeparateWindow"_s, true);
    for (const bool button : {true, false}) {
        Config()->WriteOnOff(u"gui"_s, u"Browser"_s, u"ToolbarButton"_s, button);
        auto separate = MakeHost();
        EXPECT_TRUE(separate->isWindow());
        // The close box is one of the window flags, so it can be read without looking at the
        // window's frame.
        EXPECT_EQ(bool(separate->windowFlags() & Qt::WindowCloseButtonHint), button);
    }
}

// Runs each HostTest once per kind of host; the names "Pages" and "Tabs" then appear in the test
// output in place of a number.
INSTANTIATE_TEST_SUITE_P(BothHosts, HostTest, ::testing::Values(false, true),
                         [](const auto& iInfo) { return iInfo.param ? "Tabs" : "Pages"; });

TEST_F(BrowsersTest, PageHostColoursComeFromTheModeThenTheBrowserSection)
{
    const QString skinFile = Dir() + u"/skin.ini"_s;
    // The keys cover each way a colour can be given. ButtonColor alone would make both ends
    // #112233, and ButtonColorTo then replaces the second by #445566. HeaderColorFrom sets the
    // first end and leaves the second to the mode. ButtonHotColorTo stands in the section for the
    // dark mode and must have no effect in the light one.
    WriteFile(skinFile, QByteArray("[Browser]\nButtonColor=#112233\nButtonColorTo=#445566\nHeaderColorFrom=#778899\n"
                                   "FrameColor=#010203\nNavPanelFontColor=#0A0B0C\n"
                                   "[Browser.Dark]\nButtonHotColorTo=#ABCDEF\n"));
    TSkinManager skin(skinFile);
    // Fixed window and text colours are passed in, so the expected values do not hang on the
    // palette of the machine running the test.
    const TColor window = RGBToColor(0xF0, 0xF0, 0xF0);
    const TColor text = RGBToColor(0, 0, 0);
    struct TCase {
        TSkinMode Mode;
        TNavPaneGradient Button, Hot, Header;
        TColor Frame, NavFont, HeaderFont;
    };
    // Uses the skin's current mode, so it has to be taken before the loop below switches to
    // another one. The two lines after it name their mode and do not depend on that.
    const TColor lightGray4 = skin.GetEffectiveColor(TColorConfig(pcGray4));
    const TColor lightActive = skin.GetEffectiveColorForMode(TColorConfig(scButtonActiveBackground), smLight);
    const TColor darkActive = skin.GetEffectiveColorForMode(TColorConfig(scButtonActiveBackground), smDark);
    const TCase cases[] = {
        // A plain key sets both ends, a single end wins over it; the rest keeps the mode's look.
        {smLight, {RGBToColor(0x11, 0x22, 0x33), RGBToColor(0x44, 0x55, 0x66)}, {lightActive, lightActive},
         {RGBToColor(0x77, 0x88, 0x99), lightGray4}, RGBToColor(1, 2, 3), RGBToColor(10, 11, 12),
         RGBToColor(0xFF, 0xFF, 0xFF)},
        {smDark, {RGBToColor(0x11, 0x22, 0x33), RGBToColor(0x44, 0x55, 0x66)},
         {RGBToColor(0x84, 0x82, 0xC6), RGBToColor(0xAB, 0xCD, 0xEF)}, {RGBToColor(0x77, 0x88, 0x99), darkActive},
         // The dark header takes the window text: the window colour is as dark as the header.
         RGBToColor(1, 2, 3), RGBToColor(10, 11, 12), text},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Mode));
        // The mode decides both the defaults and the section that is added, so it is set before
        // the colours are loaded.
        skin.SetMode(c.Mode);
        const TNavPaneSkin k = LoadNavPaneSkin(&skin, window, text);
        EXPECT_EQ(k.Button, c.Button);
        EXPECT_EQ(k.ButtonHot, c.Hot);
        EXPECT_EQ(k.Header, c.Header);
        EXPECT_EQ(k.Frame, c.Frame);
        EXPECT_EQ(k.NavPanelFont, c.NavFont);
        EXPECT_EQ(k.HeaderFont, c.HeaderFont);
        // No key in the skin file touches the tool panel, so both of its ends stay at the window
        // colour in either mode.
        EXPECT_EQ(k.ToolPanel, (TNavPaneGradient {window, window}));
    }
    // The page host shows them once it is shown.
    skin.SetMode(smLight);
    TNewBrowserHostForm host(nullptr, fInstance.get(), &skin);
    host.AddBrowser(new TDirectoryBrowserForm(fInstance.get(), &skin, Dir(), QString()));
    host.resize(300, 300);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(host.PaneSkin().Button.To, RGBToColor(0x44, 0x55, 0x66));
    // The colour has to reach the style sheet that draws the pages, not just the loaded values.
    // Letter case is ignored because hex digits may be written either way.
    EXPECT_TRUE(host.Pages()->styleSheet().contains(u"#445566"_s, Qt::CaseInsensitive)) << host.Pages()->styleSheet().toStdString();
}

TEST_F(BrowsersTest, HostToolbarFollowsItsSkinSection)
{
    struct TCase {
        QByteArray Skin;
        bool Visible;
        Qt::ToolButtonStyle Style;
        bool FixedSize;
        bool AddShown;
    };
    // In the last case both sections set Captions: "BrowserToolbar" says on, "Browser" is read
    // after it and says off, so the buttons show icons only.
    const TCase cases[] = {
        {"", true, Qt::ToolButtonTextUnderIcon, true, true},
        {"[BrowserToolbar]\nVisible=off\n", false, Qt::ToolButtonTextUnderIcon, true, true},
        {"[Browser]\nList=on\nAutoSize=on\nShowAdd=off\n", true, Qt::ToolButtonTextBesideIcon, false, false},
        // Read from "BrowserToolbar" then "Browser", the later one winning.
        {"[BrowserToolbar]\nCaptions=on\n[Browser]\nCaptions=off\n", true, Qt::ToolButtonIconOnly, false, true},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Skin.toStdString());
        // Each case writes a file of its own, so a manager is not given a file left over from the
        // case before.
        const QString file = Dir() + u"/skin%1.ini"_s.arg(n++);
        WriteFile(file, c.Skin);
        TSkinManager skin(file);
        TNewBrowserHostForm host(nullptr, fInstance.get(), &skin);
        host.resize(300, 300);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        QToolBar* bar = host.Toolbar();
        EXPECT_EQ(bar->isVisible(), c.Visible);
        EXPECT_EQ(bar->toolButtonStyle(), c.Style);
        QWidget* refresh = bar->widgetForAction(bar->actions().at(0));
        // A button has a fixed size when its minimum and maximum are the same. Both must be 51 by
        // 44 for the fixed cases; if either differs, the button can follow its content.
        EXPECT_EQ(refresh->minimumSize() == QSize(51, 44) && refresh->maximumSize() == QSize(51, 44), c.FixedSize);
        // Asks the action and not the button, because the action keeps its own visibility while
        // the toolbar is hidden. That is why the case with the hidden bar still expects the Add
        // entry to be shown.
        EXPECT_EQ(bar->actions().at(1)->isVisible(), c.AddShown);
    }
}

TEST(BrowserHostWithoutFolderClassesTest, FavouriteFolderWithoutAFolderClassFails)
{
    SetDialogsNonInteractive(true);
    // Start-up always registers the folder panels' classes, so the station without them is a bare
    // instance on a configuration folder of its own, with nothing registered.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid() && QDir(root.path()).mkpath(u"config"_s));
    TInstanceSettings settings;
    settings.RootFolder = root.path();
    Ref<TInstanceData> instance(new TInstanceData(settings));
    instance->Initialize();
    // Finalize must run on each way out, including a failed ASSERT or an exception that is not
    // caught. The guard is declared after the instance and before the host, so on leaving the host
    // goes first, then Finalize runs, and the reference is released last.
    struct TFinalize {
        TInstanceData* Instance;
        ~TFinalize() { Instance->Finalize(); }
    } finalize {instance.get()};
    // Written before the host is made, so that the host has one favourite folder to open at index
    // 0.
    instance->GetConfig()->WriteString(u"gui"_s, u"HotDirs"_s, u"Item0"_s, u"/music"_s);
    auto host = CreateBrowserHost(nullptr, instance.get(), nullptr);
    try {
        host->OpenHotDir(0);
        FAIL() << "opened without a class";
    } catch (const EBrowserHostError& e) {
        EXPECT_EQ(e.Message(), u"No directory browser class found."_s);
    }
    // The failed opening must leave no empty page behind.
    EXPECT_EQ(host->GetCount(), 0);
}

TEST(BrowserCommandTextTest, EveryCommandTextReadsBackAndOthersDoNot)
{
    // Listed in the order of the enum, because the loop turns the position into the command. A new
    // command needs its text here at the same place.
    const QStringList texts {u"FOCUS"_s, u"PREVIOUS"_s, u"NEXT"_s, u"CURSOR UP"_s, u"CURSOR DOWN"_s,
                             u"CURSOR LEFT"_s, u"CURSOR RIGHT"_s, u"SELECT"_s, u"DESELECT"_s, u"TOGGLE SELECT"_s,
                             u"SHOW"_s, u"HIDE"_s, u"SHOW/HIDE"_s, u"RELOAD"_s, u"INSERT"_s, u"INSERT CURSOR"_s,
                             u"INSERT NEXT"_s, u"INSERT TOP"_s, u"INSERT BOTTOM"_s};
    // Fatal on purpose: the loop runs to kBrowserCommandCount and would read past the end of a
    // shorter list.
    ASSERT_EQ(texts.size(), kBrowserCommandCount);
    for (int i = 0; i < kBrowserCommandCount; ++i) {
        EXPECT_EQ(BrowserCommandToStr(TBrowserCommand(i)), texts[i]);
        // Goes the other way, from text to command, so texts that begin alike, such as INSERT and
        // INSERT TOP, must each lead back to their own command.
        EXPECT_EQ(BrowserCommandFromExecuteText(u"BROWSER "_s + texts[i]), std::optional(TBrowserCommand(i)));
    }
    // These differ from a command in one respect each: no command after the word, nothing after
    // the space, a prefix in lower case, two spaces, and a text meant for a playlist.
    for (const QString& other : {u"BROWSER"_s, u"BROWSER "_s, u"browser NEXT"_s, u"BROWSER  NEXT"_s, u"PLAYLIST 1 NEXT"_s})
        EXPECT_FALSE(BrowserCommandFromExecuteText(other).has_value()) << other.toStdString();
}

}  // namespace
