#pragma once
// What the main form's tests stand on: the engine bed with the classes a studio plays (playlists,
// the audio model, file items, playlist files and WAV files), a skin in a temporary folder, and
// the form once the test shows it; with generated WAV files as the items of its playlists.
#include "../playout/playout_engine_bed.h"
#include "../playout/playout_test_wav.h"

#include "app/factory/factory.h"
#include "audio/items/audio_model_classes.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "fileitems/import/file_import.h"
#include "gui/dialogs/dialogs.h"
#include "gui/grid/playback_grid.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "gui/mainform/main_form.h"
#include "gui/skins/skin_manager.h"
#include "playlist/factory/playlist_factory.h"
#include "playlistio/formats/playlist_formats.h"
#include "playout/control/playback_control.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "gui_pump.h"

namespace guitest {

// Message boxes answer with their defaults while one lives.
struct TNonInteractive {
    TNonInteractive() { SetDialogsNonInteractive(true); }
    ~TNonInteractive() { SetDialogsNonInteractive(false); }
};

class TMainFormTestBase : public ::testing::Test {
protected:
    // The studio's own classes are the program's (its start-up registered them); iRegister adds
    // the test's own ones, before the engine starts.
    explicit TMainFormTestBase(const QByteArray& iIni, const std::function<void(IFactory*)>& iRegister = {})
        : fBed(iIni)
    {
        if (iRegister)
            iRegister(fBed.instance()->GetFactory());
        fBed.Start();
        fSkin = std::make_unique<TSkinManager>(fDir.path() + QStringLiteral("/skin.ini"));
    }
    ~TMainFormTestBase() override { CloseForm(); }

    // The item dialogs a test left open edit the playlists' items: they go before the form.
    void CloseForm()
    {
        for (const QPointer<TEditPlaylistItemForm>& dialog : TEditPlaylistItemForm::OpenDialogs())
            delete dialog.data();
        fForm.reset();
    }

    // A second of generated sound in iName.wav, in the test's folder unless iFolder is given.
    QString WriteWav(const QString& iName, const QString& iFolder = {})
    {
        const QString path = (iFolder.isEmpty() ? fDir.path() : iFolder) + u'/' + iName + QStringLiteral(".wav");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(playouttest::ConstantWav(playouttest::kRate, 0.2f));
        return path;
    }

    // A new list of file items titled by iTitles.
    Ref<IPlaylist> Items(const QStringList& iTitles)
    {
        IFactory* f = fBed.instance()->GetFactory();
        Ref<IPlaylist> list = f->CreateTemporaryPlaylist();
        for (const QString& title : iTitles)
            list->Add(Ref<IPlaylistItem>(f->CreateFilePlaylistItem(WriteWav(title), f->GetDefaultImportTasks()).get()).get());
        return list;
    }

    IPlaybackControl* Control(int iIndex) { return fForm->PlaylistWindow(iIndex)->PlaybackControl(); }

    QStringList Titles(int iIndex)
    {
        QStringList titles;
        for (int i = 0; i < Control(iIndex)->GetCount(); ++i)
            titles << Control(iIndex)->GetItem(i)->GetTitle();
        return titles;
    }

    // Playlist iIndex holds iTitles at its start, and the grid shows them.
    void Fill(int iIndex, const QStringList& iTitles)
    {
        Control(iIndex)->InsertList(0, Items(iTitles).get(), true);
        TPlaybackGrid* grid = fForm->PlaylistWindow(iIndex)->Grid();
        // The rows must be the new items, not only as many: a list refilled with as many items as
        // before already has the right count while the grid still shows the old ones.
        ASSERT_TRUE(PumpUntil([&] {
            const int count = Control(iIndex)->GetCount();
            if (grid->RowCount() != count)
                return false;
            for (int i = 0; i < count; ++i) {
                const TGridRow* row = grid->RowData(i);
                if (!row || row->ItemID != std::int64_t(Control(iIndex)->GetItem(i)->GetObjectID()))
                    return false;
            }
            return true;
        }));
    }

    QTemporaryDir fDir;
    playouttest::TEngineBed fBed;
    std::unique_ptr<TSkinManager> fSkin;
    std::unique_ptr<TAutoMainForm> fForm;
};

}  // namespace guitest
