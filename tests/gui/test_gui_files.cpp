// The playlist file dialogs on the program's start-up instance with its formats: which types the
// dialogs offer and preselect, the type remembered between runs, several files joined into one
// playlist, a chosen type winning over the extension, and Cancel touching nothing.
#include "../app/startup_instance.h"

#include "audio/items/audio_model_classes.h"
#include "classes/persist/progress.h"
#include "fileitems/import/file_import.h"
#include "gui/dialogs/dialogs.h"
#include "gui/files/playlist_dialogs.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/playlist.h"
#include "playlistio/formats/playlist_formats.h"
#include "playlistio/storage/playlist_files.h"
#include "playlistio/storage/playlist_storage.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// Each test gets its own fixture object and with it a freshly started instance, so a type
// remembered by one test is not carried in that fixture to the next. The tests replace the dialog
// with a TAnswer, then check three things: the request it was given, the files or playlists that
// resulted, and the type index stored in the preferences.
class PlaylistDialogsTest : public ::testing::Test {
protected:
    TInstanceData* Instance() { return fInstance.get(); }
    // Plain concatenation with no separator added, so a name lands inside the root folder only
    // because Root() ends in one.
    QString Path(const QString& iName) const { return fInstance.Root() + iName; }

    // The items are dummies told apart only by title, which is what Titles() reads back after a
    // round trip through a file.
    Ref<IPlaylist> Playlist(const QStringList& iTitles)
    {
        Ref<IPlaylist> playlist = FactoryOf(Instance())->CreatePlaylist();
        for (const QString& title : iTitles) {
            Ref<TDummyPlaylistItem> item = Create<TDummyPlaylistItem>(Instance());
            item->SetTitle(title);
            playlist->Add(item.get());
        }
        return playlist;
    }
    // Titles come in list order, so one comparison checks content, count and order together.
    static QStringList Titles(IPlaylist* iPlaylist)
    {
        QStringList titles;
        for (int i = 0; i < iPlaylist->GetCount(); ++i)
            titles << iPlaylist->GetItem(i)->GetTitle();
        return titles;
    }
    // The dialogs' type indexes count from 1, so the default of -1 cannot be mistaken for a stored
    // choice.
    int Preference(const QString& iSection)
    {
        return Instance()->GetConfig()->ReadInteger(u"preferences"_s, iSection, u"FilterIndex"_s, -1);
    }

    startuptest::TStartupInstance fInstance {startuptest::OfflineStartup()};
};

// Answers a dialog with fixed files and type, keeping what it was asked.
struct TAnswer {
    // The tests fill this struct by position, as in {{path}, 3, false}, so Files, FilterIndex and
    // OK must stay the first three members in this order.
    QStringList Files;
    // Counts from 1 into the request's Filters: in the save dialog's list, 3 is "Playlist (JSON)
    // (*.json)".
    int FilterIndex = 1;
    bool OK = true;
    TFileDialogRequest Asked;
    int Calls = 0;

    // The returned function keeps a pointer to this object, so the TAnswer must outlive the call
    // it is passed to. It can serve several calls; Asked then holds the latest request.
    TFileDialogAsker Asker()
    {
        return [this](const TFileDialogRequest& iRequest, TFileDialogAnswer& oAnswer) {
            Asked = iRequest;
            ++Calls;
            // Files and type are handed over even when OK is false. A cancel test therefore fails
            // if the caller acts on the answer without looking at the returned value.
            oAnswer.Files = Files;
            oAnswer.FilterIndex = FilterIndex;
            return OK;
        };
    }
};

}  // namespace

TEST_F(PlaylistDialogsTest, SaveOffersEveryExporterTypePreselectsAndAddsTheExtension)
{
    Ref<IPlaylist> playlist = Playlist({u"One"_s, u"Two"_s});
    TAnswer save {{Path(u"first"_s)}, 1};
    ASSERT_TRUE(SavePlaylistInteractive(Instance(), playlist.get(), u"Save Playlist"_s, nullptr, save.Asker()));
    EXPECT_TRUE(save.Asked.Save);
    EXPECT_EQ(save.Asked.Title, u"Save Playlist"_s);
    // One entry per extension of each exporter, in registration order.
    EXPECT_EQ(save.Asked.Filters.first(), u"Playlist (*.qvp)"_s);
    // The positions in this list are what the indexes 3, 4 and 6 below refer to, so an exporter
    // added in between shifts them. Two entries share *.m3u, which is why the index and not the
    // extension has to identify the type.
    EXPECT_EQ(save.Asked.Filters,
              (QStringList {u"Playlist (*.qvp)"_s, u"Playlist (JSON) (*.qvpj)"_s, u"Playlist (JSON) (*.json)"_s,
                            u"M3U Playlist (*.m3u)"_s, u"Extended M3U Playlist (*.m3u)"_s, u"M3U8 Playlist (*.m3u8)"_s,
                            u"Export Playlist (*.qvpe)"_s, u"Printable HTML (*.html)"_s,
                            u"Printable HTML (Extended) (*.html)"_s, u"Custom Text File (*.txt)"_s}))
        << save.Asked.Filters.join(u" | "_s).toStdString();
    EXPECT_EQ(save.Asked.FilterIndex, 1);
    EXPECT_EQ(save.Asked.DefaultSuffix, u"qvp"_s);
    // A name typed without extension gets the chosen type's.
    EXPECT_TRUE(QFileInfo::exists(Path(u"first.qvp"_s)));
    EXPECT_EQ(Preference(u"SavePlaylist"_s), 1);

    // The type chosen last is offered next time; an exporter named by the caller wins over it
    // with its last type.
    TAnswer again {{Path(u"second.json"_s)}, 3};
    QString filename;
    Ref<IPlaylistExporter> exporter;
    // This variant receives no playlist; it only hands back the chosen name and exporter. The name
    // already ends in .json and comes back unchanged.
    ASSERT_TRUE(
        SavePlaylistFileInteractive(Instance(), u"Save"_s, QString(), filename, exporter, u"x"_s, again.Asker()));
    EXPECT_EQ(again.Asked.FilterIndex, 1);
    EXPECT_EQ(again.Asked.DefaultFilename, u"x"_s);
    EXPECT_EQ(filename, Path(u"second.json"_s));
    ASSERT_TRUE(exporter);
    EXPECT_EQ(Preference(u"SavePlaylist"_s), 3);
    // With no exporter named, the stored 3 is preselected.
    ASSERT_TRUE(SavePlaylistFileInteractive(Instance(), u"Save"_s, QString(), filename, exporter, {}, again.Asker()));
    EXPECT_EQ(again.Asked.FilterIndex, 3);
    // The first QVPJ entry is 2, yet 3 is expected, because the remembered type is itself one of
    // that exporter's.
    ASSERT_TRUE(SavePlaylistFileInteractive(Instance(), u"Save"_s, u"QVPJ"_s, filename, exporter, {}, again.Asker()));
    EXPECT_EQ(again.Asked.FilterIndex, 3);
    EXPECT_EQ(again.Asked.DefaultSuffix, u"json"_s);
    TAnswer m3u8 {{Path(u"third"_s)}, 6};
    // The remembered 3 is a JSON type, so naming M3U falls back to its first entry, 4. The answer
    // then picks 6, and "third" gets .m3u8 rather than the .m3u of the preselected type.
    ASSERT_TRUE(SavePlaylistFileInteractive(Instance(), u"Save"_s, u"M3U"_s, filename, exporter, {}, m3u8.Asker()));
    EXPECT_EQ(m3u8.Asked.FilterIndex, 4);
    EXPECT_EQ(filename, Path(u"third.m3u8"_s));

    EXPECT_EQ(Preference(u"SavePlaylist"_s), 6);

    // Cancel writes nothing, not even the type.
    TAnswer cancel {{Path(u"never.qvp"_s)}, 2, false};
    EXPECT_FALSE(SavePlaylistInteractive(Instance(), playlist.get(), u"Save"_s, nullptr, cancel.Asker()));
    EXPECT_FALSE(QFileInfo::exists(Path(u"never.qvp"_s)));
    // A stored cancel would show here as 2, the index in the cancelled answer.
    EXPECT_EQ(Preference(u"SavePlaylist"_s), 6);
}

TEST_F(PlaylistDialogsTest, SeveralFilesOpenAsOnePlaylistInTheOrderChosen)
{
    SavePlaylistToFile(Playlist({u"A1"_s, u"A2"_s}).get(), Path(u"a.qvp"_s));
    SavePlaylistToFile(Playlist({u"B1"_s}).get(), Path(u"b.qvpj"_s));

    // The files are listed against their alphabetical order and are of different formats. That
    // shows that the chosen order is kept, and that "All supported files" (index 1) finds an
    // importer for each file separately.
    TAnswer open {{Path(u"b.qvpj"_s), Path(u"a.qvp"_s)}, 1};
    std::vector<TImportedPlaylistInfo> results;
    ASSERT_TRUE(OpenPlaylistFilesInteractive(Instance(), u"Open"_s, true, nullptr, nullptr, results, open.Asker()));
    EXPECT_FALSE(open.Asked.Save);
    EXPECT_TRUE(open.Asked.MultiSelect);
    EXPECT_TRUE(open.Asked.Filters.first().startsWith(u"All supported files ("_s));
    EXPECT_TRUE(open.Asked.Filters.last().startsWith(u"All files"_s));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].Filename, Path(u"b.qvpj"_s));
    EXPECT_TRUE(results[0].Importer);
    EXPECT_EQ(Titles(results[0].Playlist.get()), QStringList {u"B1"_s});
    EXPECT_EQ(Titles(results[1].Playlist.get()), (QStringList {u"A1"_s, u"A2"_s}));

    TImportedPlaylistInfo joined;
    // The same two files are answered again, but now merged. The result stems from no single file,
    // so its filename and importer are expected to be empty.
    ASSERT_TRUE(ImportPlaylistInteractive(Instance(), u"Open"_s, true, nullptr, nullptr, joined, open.Asker()));
    EXPECT_TRUE(joined.Filename.isEmpty());
    EXPECT_FALSE(joined.Importer);
    EXPECT_EQ(Titles(joined.Playlist.get()), (QStringList {u"B1"_s, u"A1"_s, u"A2"_s}));

    // Straight into a playlist: its content is replaced.
    Ref<IPlaylist> target = Playlist({u"Old"_s});
    TAnswer one {{Path(u"a.qvp"_s)}, 1};
    ASSERT_TRUE(OpenPlaylistInteractive(Instance(), target.get(), u"Open"_s, nullptr, nullptr, false, one.Asker()));
    EXPECT_FALSE(one.Asked.MultiSelect);
    EXPECT_EQ(Titles(target.get()), (QStringList {u"A1"_s, u"A2"_s}));

    // The cancelled answer names the other playlist, so loading it by mistake would put "B1" into
    // the target.
    TAnswer cancel {{Path(u"b.qvpj"_s)}, 1, false};
    EXPECT_FALSE(OpenPlaylistInteractive(Instance(), target.get(), u"Open"_s, nullptr, nullptr, false, cancel.Asker()));
    EXPECT_EQ(Titles(target.get()), (QStringList {u"A1"_s, u"A2"_s}));
}

TEST_F(PlaylistDialogsTest, AChosenTypeWinsOverTheExtensionAndIsRemembered)
{
    SavePlaylistToFile(Playlist({u"J"_s}).get(), Path(u"list.qvpj"_s));
    // The copy keeps its JSON content under an extension no importer claims, so it can only be
    // read through the type chosen in the dialog.
    QFile::copy(Path(u"list.qvpj"_s), Path(u"list.xyz"_s));

    // The types between "All supported files" and "All files" are the importers in order; find
    // the JSON one by its caption.
    TAnswer probe {{}, 1, false};
    std::vector<TImportedPlaylistInfo> results;
    // Cancelled on purpose: the call is made only to capture the list of types in probe.Asked.
    OpenPlaylistFilesInteractive(Instance(), u"Open"_s, false, nullptr, nullptr, results, probe.Asker());
    // indexOf counts from 0 and the dialog from 1, hence the + 1. A missing caption gives -1 + 1 =
    // 0, which the next check rejects along with 1, the "All supported files" entry.
    const int json = int(probe.Asked.Filters.indexOf(u"Playlist (JSON) (*.qvpj *.json)"_s)) + 1;
    ASSERT_GT(json, 1) << probe.Asked.Filters.join(u" | "_s).toStdString();
    EXPECT_EQ(probe.Asked.FilterIndex, 1);

    TAnswer typed {{Path(u"list.xyz"_s)}, json};
    ASSERT_TRUE(OpenPlaylistFilesInteractive(Instance(), u"Open"_s, false, nullptr, nullptr, results, typed.Asker()));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(Titles(results[0].Playlist.get()), QStringList {u"J"_s});
    EXPECT_EQ(Preference(u"OpenPlaylist"_s), json);
    OpenPlaylistFilesInteractive(Instance(), u"Open"_s, false, nullptr, nullptr, results, probe.Asker());
    EXPECT_EQ(probe.Asked.FilterIndex, json);

    // "All files" goes by the extension, and nothing reads ".xyz".
    TAnswer any {{Path(u"list.xyz"_s)}, int(probe.Asked.Filters.size())};
    try {
        // An exception is the expected outcome here; returning normally reaches ADD_FAILURE.
        OpenPlaylistFilesInteractive(Instance(), u"Open"_s, false, nullptr, nullptr, results, any.Asker());
        ADD_FAILURE() << "a file of an unknown extension was opened";
    } catch (const std::exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), u"Unknown file extension: xyz"_s);
    }
}

TEST_F(PlaylistDialogsTest, DroppedFilesBecomeItemsWithoutSideFiles)
{
    SavePlaylistToFile(Playlist({u"D1"_s, u"D2"_s}).get(), Path(u"drop.qvp"_s));
    QFile side(Path(u"song.qmd"_s));
    // The side file really exists on disk, so its absence from the result cannot be put down to a
    // missing file.
    ASSERT_TRUE(side.open(QIODevice::WriteOnly));
    side.close();
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(Path(u"drop.qvp"_s)), QUrl::fromLocalFile(Path(u"song.qmd"_s))});
    TFileImportTasks tasks;
    // With this task included, the dropped playlist is expected to yield its two items in place of
    // a single entry for the file.
    tasks.Include(fitUnpackPlaylists);
    Ref<IPlaylist> items = DroppedFilesToPlaylistItems(Instance(), &drop, tasks, nullptr);
    ASSERT_TRUE(items);
    EXPECT_EQ(Titles(items.get()), (QStringList {u"D1"_s, u"D2"_s}));

    QMimeData nothing;
    // A drop without files must give an empty playlist and not null, since the result is
    // dereferenced at once.
    EXPECT_EQ(DroppedFilesToPlaylistItems(Instance(), &nothing, tasks, nullptr)->GetCount(), 0);
}

TEST_F(PlaylistDialogsTest, TheDefaultDialogShowsTheRequestAndAnswersTheChoice)
{
    SavePlaylistToFile(Playlist({u"X"_s}).get(), Path(u"pick.qvp"_s));
    TFileDialogRequest request;
    request.Title = u"Open Playlist"_s;
    request.Folder = QDir::cleanPath(fInstance.Root());
    request.Filters = QStringList {u"Playlist (*.qvp)"_s, u"Playlist (JSON) (*.qvpj *.json)"_s, u"All files (*)"_s};
    request.FilterIndex = 3;
    request.MultiSelect = true;

    QString title;
    QString filter;
    bool multi = false;
    bool seen = false;
    QStringList boxes;
    // Declared after the variables its handler captures by reference, so it is destroyed before
    // them even when an assertion leaves the test early.
    QTimer poll;
    poll.setInterval(20);
    // The dialog is looked for among the visible windows until it has gone, and each tick
    // answers again until it closes; a message box it raised meanwhile is noted and closed, so
    // the test fails instead of waiting for ever.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog* dialog = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* candidate = qobject_cast<QFileDialog*>(window); candidate && candidate->isVisible())
                dialog = candidate;
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) {
                boxes << box->text();
                box->close();
            }
        }
        if (!dialog)
            return;
        // Recorded on the first tick only: the filter is changed just below, and a later tick
        // would read that one instead of the type the request preselected.
        if (!seen) {
            seen = true;
            title = dialog->windowTitle();
            filter = dialog->selectedNameFilter();
            multi = dialog->fileMode() == QFileDialog::ExistingFiles;
            if (!qEnvironmentVariableIsEmpty("SENDALON_GUI_SHOTS"))
                dialog->grab().save(qEnvironmentVariable("SENDALON_GUI_SHOTS") + u"/file_dialog.png"_s);
            dialog->selectNameFilter(request.Filters[0]);
        }
        // A selection does not overwrite the name field while it has the focus, which it gets
        // once the window is active (sooner or later, by the machine's timing).
        if (QWidget* focus = QApplication::focusWidget())
            focus->clearFocus();
        dialog->selectFile(Path(u"pick.qvp"_s));
        // Queued so that accept runs after this handler has returned. If it raises a message box
        // with its own event loop, the timer can still tick and close it.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    // Must run before ShowFileDialog, which does not return until the dialog has closed.
    poll.start();
    TFileDialogAnswer answer;
    ASSERT_TRUE(ShowFileDialog(request, answer));
    poll.stop();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(title, u"Open Playlist"_s);
    EXPECT_EQ(filter, u"All files (*)"_s);
    EXPECT_TRUE(multi);
    EXPECT_EQ(answer.Files, QStringList {Path(u"pick.qvp"_s)});
    // The request preselected 3 and the handler switched to the first filter, so 1 shows that the
    // answer is read from the dialog and not copied from the request.
    EXPECT_EQ(answer.FilterIndex, 1);

    // Where nobody can answer, the dialog is Cancel.
    SetDialogsNonInteractive(true);
    EXPECT_FALSE(ShowFileDialog(request, answer));
    // The setting outlasts this test's objects, so it is switched back for later dialogs. The
    // check above is an EXPECT, so a failure there still reaches this line.
    SetDialogsNonInteractive(false);
}
