// A list whose items name no duration gets the durations of its files as playout opens them; the
// list is still the one that was loaded: no modified flag, so no question to save it and no
// unsaved state in the recovery copy. What the operator changes still counts, a duration among
// it, also when it comes in the same update as durations being filled in. The same holds inside
// a container, whose entries get their durations when the container is opened. On the instance
// the program makes.
#include "startup_instance.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "../playout/playout_control_bed.h"  // TControlTestItem
#include "../playout/playout_test_wav.h"
#include "classes/files/file_tools.h"
#include "classes/threads/message_queue.h"
#include "playlist/item/playlist_item.h"
#include "playlist/kinds/container_like_intf.h"
#include "playlistio/storage/playlist_files.h"
#include "playout/content/playlist_content.h"
#include "playout/control/playback_control.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;
using startuptest::TStartupInstance;
using startuptest::TStartupOptions;

namespace {

// Generous: a loaded two-core machine may take its time to open the files.
constexpr auto kDeadline = std::chrono::seconds(30);

// One playlist of two players. With iAutoLoad off, the files are opened only when the test
// asks, so it knows which durations are still to come.
TStartupOptions Station(bool iAutoLoad)
{
    TStartupOptions options;
    QByteArray ini = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n";
    if (!iAutoLoad)
        ini += "[Player0_0]\nAutoLoad=off\n[Player0_1]\nAutoLoad=off\n";
    options.ConfigFiles[u"Sendalon.ini"_s] = ini;
    return options;
}

int FilledIn(IPlaylist* iList)
{
    int count = 0;
    for (int i = 0; i < iList->GetCount(); ++i)
        if (iList->GetItem(i)->GetDuration() > 0)
            ++count;
    return count;
}

// The first two items, the ones the two players load, have their durations.
bool FirstTwoFilledIn(IPlaylist* iList)
{
    return iList->GetCount() >= 2 && iList->GetItem(0)->GetDuration() > 0 && iList->GetItem(1)->GetDuration() > 0;
}

bool Modified(IPlaybackControl* iControl)
{
    return iControl->GetContentInfo()->GetStatusFlags().Contains(pcsfModifiedLocally);
}

// Everything the control was told so far has been handled: its queue is empty and no handler
// holds its lock (a handler holds it for the whole message).
bool Settled(IPlaybackControl* iControl)
{
    auto* object = dynamic_cast<TInstanceObject*>(iControl);
    TMessageQueue* queue = object ? object->MessageQueue() : nullptr;
    if (!queue || queue->Count() != 0)
        return false;
    iControl->BeginRead();
    iControl->EndRead();
    return queue->Count() == 0;
}

class PlaylistFilledIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fMedia.isValid());
        // Three files of a tenth of a second, listed without their durations.
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Playlist>\n";
        for (const QString& name : {u"one.wav"_s, u"two.wav"_s, u"three.wav"_s}) {
            const QString path = fMedia.filePath(name);
            TStartupInstance::WriteFile(path, playouttest::ConstantWav(4800, 0.1f));
            xml += "<PlaylistItem Class=\"File\"><Title>" + name.toUtf8() + "</Title><Filename>"
                + path.toHtmlEscaped().toUtf8() + "</Filename></PlaylistItem>\n";
        }
        xml += "</Playlist>\n";
        fList = fMedia.filePath(u"show.qvp"_s);
        TStartupInstance::WriteFile(fList, xml);
    }

    // Playout of the program's instance with the list loaded into its first playlist.
    Ref<IPlaybackControl> Start(bool iAutoLoad)
    {
        fRun = std::make_unique<TStartupInstance>(Station(iAutoLoad));
        fEngine = fRun->StartPlayout();
        Ref<IPlaybackControl> control = fEngine ? fEngine->GetPlaybackControl(0) : Ref<IPlaybackControl>();
        if (control)
            Load(control.get());
        return control;
    }
    void Load(IPlaybackControl* iControl)
    {
        iControl->ContentLoadFile(fList, FindPlaylistImporterForFile(fRun->instance(), fList).get());
        ASSERT_EQ(iControl->GetCount(), 3);
        EXPECT_FALSE(Modified(iControl));
    }

    QTemporaryDir fMedia;
    QString fList;
    // The engine goes before the instance that made it.
    std::unique_ptr<TStartupInstance> fRun;
    Ref<IPlayoutEngine> fEngine;
};

TEST_F(PlaylistFilledIn, DurationsTheFilesGiveLeaveTheLoadedListUnmodifiedAndAreSaved)
{
    Ref<IPlaybackControl> control = Start(true);
    ASSERT_TRUE(control);
    // The two players load the first two items and learn their durations as they open them.
    ASSERT_TRUE(WaitUntil([&] { return FirstTwoFilledIn(control.get()); }, kDeadline))
        << "the players never opened the files";
    ASSERT_TRUE(WaitUntil([&] { return Settled(control.get()); }, kDeadline));
    EXPECT_NEAR(control->GetItem(0)->GetDuration(), 0.1, 0.002);
    EXPECT_FALSE(Modified(control.get())) << "nobody changed the list";

    // Nor is the recovery copy of the list an unsaved one, once it holds the durations.
    const QString config = fRun->instance()->GetConfigFolder();
    const QString copy = QDir(config).filePath(u"recovery0.qvp"_s);
    const QString note = QDir(config).filePath(u"recovery0.json"_s);
    // The copy is written first, the note on its origin right after it.
    ASSERT_TRUE(WaitUntil(
        [&] {
            Ref<IPlaylist> list = CreateContentPlaylist(fRun->instance());
            try {
                LoadPlaylistFromFile(list.get(), copy);
            } catch (...) {
                return false;
            }
            return FirstTwoFilledIn(list.get()) && QFileInfo::exists(note);
        },
        kDeadline));
    ASSERT_TRUE(WaitUntil([&] { return Settled(control.get()); }, kDeadline));
    QFile source(note);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QJsonObject origin = QJsonDocument::fromJson(source.readAll()).object();
    EXPECT_EQ(origin.value(u"Filename"_s).toString(), fList);
    EXPECT_FALSE(origin.value(u"Modified"_s).toBool(true));

    // A save writes what was learned, and the list is the saved one afterwards.
    control->ContentSave();
    EXPECT_FALSE(Modified(control.get()));
    Ref<IPlaylist> saved = CreateContentPlaylist(fRun->instance());
    LoadPlaylistFromFile(saved.get(), fList);
    ASSERT_EQ(saved->GetCount(), 3);
    EXPECT_NEAR(saved->GetItem(0)->GetDuration(), 0.1, 0.002);
    EXPECT_NEAR(saved->GetItem(1)->GetDuration(), 0.1, 0.002);
}

TEST_F(PlaylistFilledIn, TheOperatorsChangesCountAmongFilledInDurations)
{
    // Durations come when the test opens the files: through the players, or all at once by an
    // error check inside one update of the list, together with the change or without one.
    const struct {
        const char* Name;
        void (*Change)(IPlaybackControl*);
        bool InOneUpdate;
        bool Modified;
    } cases[] = {
        {"nothing, the players open the files", nullptr, false, false},
        {"nothing, one update fills all in", nullptr, true, false},
        {"a duration set by hand", [](IPlaybackControl* c) { c->GetItem(0)->SetDuration(5.0); }, false, true},
        {"a duration set by hand in the update that fills in",
         [](IPlaybackControl* c) { c->GetItem(2)->SetDuration(5.0); }, true, true},
        {"a title in the update that fills in", [](IPlaybackControl* c) { c->GetItem(1)->SetTitle(u"Station ID"_s); },
         true, true},
        {"an item moved", [](IPlaybackControl* c) { c->Move(2, 0); }, false, true},
        {"an item removed", [](IPlaybackControl* c) { c->Delete(1); }, false, true},
    };
    Ref<IPlaybackControl> control = Start(false);
    ASSERT_TRUE(control);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Load(control.get());
        ASSERT_EQ(FilledIn(control.get()), 0);
        if (c.InOneUpdate) {
            control->BeginUpdate();
            if (c.Change)
                c.Change(control.get());
            for (int i = 0; i < control->GetCount(); ++i)
                EXPECT_EQ(control->GetItem(i)->ErrorCheck(), QString());
            control->EndUpdate();
        } else {
            // A change before the files are opened must outlast their durations.
            if (c.Change)
                c.Change(control.get());
            for (int p = 0; p < control->GetPlayerCount(); ++p)
                control->PlayerAutoLoad(p, false);
        }
        ASSERT_TRUE(WaitUntil([&] { return FilledIn(control.get()) >= 2; }, kDeadline));
        ASSERT_TRUE(WaitUntil([&] { return Settled(control.get()); }, kDeadline));
        EXPECT_EQ(Modified(control.get()), c.Modified);
        for (int p = 0; p < control->GetPlayerCount(); ++p)
            control->GetPlayer(p)->Close();
    }
}

TEST_F(PlaylistFilledIn, DurationsFilledInsideAContainerLeaveTheListUnmodified)
{
    // A container of two files and a file after it, none with a duration: the first player
    // opens the container (and with it both files inside), the second the file.
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Playlist>\n"
                     "<PlaylistItem Class=\"Container\"><Title>Block</Title><Playlist>\n";
    for (const QString& name : {u"one.wav"_s, u"two.wav"_s})
        xml += "<PlaylistItem Class=\"File\"><Title>" + name.toUtf8() + "</Title><Filename>"
            + fMedia.filePath(name).toHtmlEscaped().toUtf8() + "</Filename></PlaylistItem>\n";
    xml += "</Playlist></PlaylistItem>\n<PlaylistItem Class=\"File\"><Title>three</Title><Filename>"
        + fMedia.filePath(u"three.wav"_s).toHtmlEscaped().toUtf8() + "</Filename></PlaylistItem>\n</Playlist>\n";
    const QString block = fMedia.filePath(u"block.qvp"_s);
    TStartupInstance::WriteFile(block, xml);

    // What the operator does to an entry before the container is opened still counts.
    const struct {
        const char* Name;
        void (*Change)(IPlaylistItem* iEntry);
        bool Modified;
    } cases[] = {
        {"nothing", nullptr, false},
        {"an entry's title", [](IPlaylistItem* e) { e->SetTitle(u"Station ID"_s); }, true},
        {"an entry's duration set by hand", [](IPlaylistItem* e) { e->SetDuration(5.0); }, true},
    };
    fRun = std::make_unique<TStartupInstance>(Station(false));
    fEngine = fRun->StartPlayout();
    Ref<IPlaybackControl> control = fEngine ? fEngine->GetPlaybackControl(0) : Ref<IPlaybackControl>();
    ASSERT_TRUE(control);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        control->ContentLoadFile(block, FindPlaylistImporterForFile(fRun->instance(), block).get());
        ASSERT_EQ(control->GetCount(), 2);
        auto container = QueryRef<IContainerLikePlaylistItem>(control->GetItem(0).get());
        ASSERT_TRUE(container);
        Ref<IPlaylist> entries = container->GetPlaylist();
        ASSERT_EQ(entries->GetCount(), 2);
        ASSERT_EQ(FilledIn(entries.get()), 0);
        ASSERT_TRUE(WaitUntil([&] { return Settled(control.get()); }, kDeadline));
        EXPECT_FALSE(Modified(control.get()));
        if (c.Change)
            c.Change(entries->GetItem(1).get());
        for (int p = 0; p < control->GetPlayerCount(); ++p)
            control->PlayerAutoLoad(p, false);
        ASSERT_TRUE(WaitUntil([&] { return FirstTwoFilledIn(entries.get()) && FirstTwoFilledIn(control.get()); },
                              kDeadline))
            << "the players never opened the container and the file";
        ASSERT_TRUE(WaitUntil([&] { return Settled(control.get()); }, kDeadline));
        EXPECT_EQ(Modified(control.get()), c.Modified);
        for (int p = 0; p < control->GetPlayerCount(); ++p)
            control->GetPlayer(p)->Close();
    }
    // What was learned is saved with the entries.
    control->ContentSave();
    EXPECT_FALSE(Modified(control.get()));
    Ref<IPlaylist> saved = CreateContentPlaylist(fRun->instance());
    LoadPlaylistFromFile(saved.get(), block);
    ASSERT_EQ(saved->GetCount(), 2);
    auto container = QueryRef<IContainerLikePlaylistItem>(saved->GetItem(0).get());
    ASSERT_TRUE(container);
    EXPECT_NEAR(container->GetPlaylist()->GetItem(0)->GetDuration(), 0.1, 0.002);
}

// The prebuffer of an item listed without a duration learns the duration as it builds the
// item's source; that is no edit of the item, so the source is kept and not built again (the
// check that the item is still the one its source was built for looks at it as it was given).
TEST(PrebufferFilledIn, AnItemWithoutADurationIsOpenedOnceForItsPrebuffer)
{
    TStartupOptions options;
    options.ConfigFiles[u"Sendalon.ini"_s] = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=1\n";
    TStartupInstance run(options);
    Ref<IPlayoutEngine> engine = run.StartPlayout();
    ASSERT_TRUE(engine);
    Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
    ASSERT_TRUE(control);
    auto item = [&](const QString& iTitle) {
        Ref<playouttest::TControlTestItem> result = Create<playouttest::TControlTestItem>(run.instance());
        result->Bytes = playouttest::ConstantWav(4800, 0.1f);
        result->SetTitle(iTitle);
        return result;
    };
    // The first item goes into the only player; the second waits in the list, prebuffered.
    Ref<playouttest::TControlTestItem> first = item(u"First"_s);
    first->SetDuration(0.1);
    Ref<playouttest::TControlTestItem> next = item(u"Next"_s);
    control->Add(first.get());
    control->Add(next.get());
    ASSERT_TRUE(WaitUntil([&] { return bool(control->GetSourceControl(control->IndexOf(next.get()))); }, kDeadline))
        << "the second item was never prebuffered";
    EXPECT_NEAR(next->GetDuration(), 0.1, 0.002);
    EXPECT_EQ(next->BuildsEntered.load(), 1) << "the prebuffer opened the item more than once";
    // What refers to playout goes before the instance finalizes it.
    control.reset();
    engine.reset();
}

}  // namespace
