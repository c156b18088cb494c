// The items that follow the one on air, as the now-playing outputs and the stream titles gather
// them on their own threads: from a playlist that plays on an instance made by the program's
// start-up, while the playlist changes; the list holds them without owning or locking them.
#include "../app/startup_instance.h"
#include "../audio/audio_test_pulse.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_types.h"
#include "playlist/item/variable_language.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using startuptest::TStartupInstance;

namespace {

bool WaitFor(const std::function<bool()>& iCondition, int iTimeoutMs = 30000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!iCondition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A tone of iSeconds as an MP3 titled iTitle; empty when ffmpeg could not make it.
QString MakeMp3(const QString& iPath, double iSeconds, const QString& iTitle)
{
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"sine=frequency=440:duration=%1"_s.arg(iSeconds), u"-metadata"_s, u"title="_s + iTitle,
                               u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"64k"_s, iPath});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    return iPath;
}

class FollowingItemsTest : public audiotest::TNullSinkTest {
protected:
    FollowingItemsTest() : audiotest::TNullSinkTest("sendalon_following") {}
};

}  // namespace

TEST_F(FollowingItemsTest, AnotherThreadGathersThemFromAPlayingPlaylistWithoutTakingItsItems)
{
    const QString sink = fPrefix + u"out"_s;
    ASSERT_FALSE(LoadSink(sink).isEmpty());
    QTemporaryDir media;
    ASSERT_TRUE(media.isValid());
    // Music, then a jingle the outputs leave out, then music again.
    const struct {
        const char* Title;
        TPlaylistItemType Type;
    } kinds[] = {{"On Air", pitMusic}, {"Second", pitMusic}, {"Station Jingle", pitJingle}, {"Fourth", pitMusic}};
    // Made before the instance starts its threads (a process started later would be forked from
    // a threaded program, which the thread checker refuses).
    QStringList files;
    for (const auto& kind : kinds) {
        const QString title = QString::fromUtf8(kind.Title);
        files << MakeMp3(media.filePath(title + u".mp3"_s), 30, title);
        ASSERT_FALSE(files.last().isEmpty()) << "ffmpeg failed";
    }

    startuptest::TStartupOptions options;
    // The control lists more next items than the three it keeps by default, so the item after
    // the jingle is among them.
    options.ConfigFiles[u"Sendalon.ini"_s] =
        "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n[Options]\nNextLoggingLimit=8\n";
    options.ConfigFiles[u"devices.ini"_s] = u"[Playback]\nDefault=WASAPI:%1\n"_s.arg(sink).toUtf8();
    TStartupInstance run(options);
    TInstanceData* instance = run.instance();
    Ref<IPlayoutEngine> engine = run.StartPlayout();
    ASSERT_TRUE(engine);
    Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
    ASSERT_TRUE(control);

    IFactory* factory = instance->GetFactory();
    std::vector<Ref<IPlaylistItem>> items;
    for (int i = 0; i < int(std::size(kinds)); ++i) {
        items.push_back(QueryRef<IPlaylistItem>(factory->CreateFilePlaylistItem(files[i], factory->GetDefaultImportTasks()).get()));
        ASSERT_TRUE(items.back());
        items.back()->SetItemType(kinds[i].Type);
        control->Add(items.back().get());
    }
    const Ref<IPlaylistItem> onAir = items[0];
    control->SetAutomation(true);
    control->AutomationPlay();
    ASSERT_TRUE(WaitFor([&] {
        const int player = control->GetPlayerOfItem(onAir.get());
        return player >= 0 && control->GetPlayer(player)->GetState() == psPlaying;
    })) << "the first item did not start";
    ASSERT_TRUE(WaitFor([&] { return control->GetNextItems()->GetCount() >= 4; }));

    const TPlaylistItemTypes music{pitMusic};
    const auto titles = [](IPlaylist* iList) {
        QStringList result;
        for (int i = 0; iList && i < iList->GetCount(); ++i)
            result << iList->GetItem(i)->GetTitle();
        return result.join(u" > "_s);
    };

    // A now-playing output's thread, many times over, while the studio edits the playlist: an
    // item comes and goes behind the others, so the next items change under the gathering.
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::mutex faultsLock;
    QStringList faults;
    std::thread output([&] {
        while (!stop.load()) {
            const Ref<IPlaylist> following = FollowingItemsOf(instance, onAir.get(), music);
            const QString seen = titles(following.get());
            int onAirCount = 0;
            for (int i = 0; following && i < following->GetCount(); ++i)
                onAirCount += following->GetItem(i) == onAir ? 1 : 0;
            const bool sound = following && following->GetCount() >= 1 && following->GetItem(0) == onAir && onAirCount == 1
                               && !seen.contains(u"Jingle"_s) && seen.startsWith(u"On Air > Second > Fourth"_s);
            if (!sound) {
                std::lock_guard lock(faultsLock);
                faults << seen;
            }
            ++rounds;
        }
    });
    for (int k = 0; k < 20; ++k) {
        Ref<IPlaylistItem> extra = QueryRef<IPlaylistItem>(
            factory->CreateFilePlaylistItem(media.filePath(u"Second.mp3"_s), factory->GetDefaultImportTasks()).get());
        extra->SetTitle(u"Extra"_s);
        control->Add(extra.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        control->Remove(extra.get());
    }
    EXPECT_TRUE(WaitFor([&] { return rounds.load() >= 20; }));
    stop = true;
    output.join();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();

    // The gathered list holds the items without taking them over: while it lives, each keeps
    // its owner (the control owns none: its items keep locks of their own) and its own lock, so
    // a change of the list locks no item, and the engine's readers of an item never wait on
    // the list's holder.
    const Ref<IPlaylist> following = FollowingItemsOf(instance, onAir.get(), music);
    ASSERT_TRUE(following);
    EXPECT_EQ(titles(following.get()), u"On Air > Second > Fourth"_s);
    const Ref<IPlaylist> next = control->GetNextItems();
    for (int i = 1; i < following->GetCount(); ++i) {
        for (int k = 0; k < next->GetCount(); ++k) {
            if (next->GetItem(k) == following->GetItem(i)) {
                EXPECT_EQ(following->GetMetadata(i)->GetStartTime(sttExpected), next->GetMetadata(k)->GetStartTime(sttExpected))
                    << following->GetItem(i)->GetTitle().toStdString();
            }
        }
    }
    for (int i = 0; i < following->GetCount(); ++i)
        EXPECT_EQ(following->GetItem(i)->GetOwner().get(), nullptr) << following->GetItem(i)->GetTitle().toStdString();
    bool itemFree = false;
    {
        TUpdateScope update(*following);
        // Generous: the engine may hold the item's lock for a moment.
        std::thread([&] {
            itemFree = onAir->BeginUpdateWithTimeout(10000);
            if (itemFree)
                onAir->EndUpdate();
        }).join();
    }
    EXPECT_TRUE(itemFree) << "the item on air is guarded by the gathered list's lock";
    // And an output expands over them, looking ahead.
    EXPECT_EQ(ExpandLoggingTemplate(instance, TExpandVariablesContext::Default(), following.get(), u"%b, then %+b, %++b."_s),
              u"On Air, then Second, Fourth."_s);

    control->SetAutomation(false);
}
