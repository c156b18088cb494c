// A day of station time on the offline engine, as fast as the machine renders it: hour after
// hour of generated items with a hard fixed time at the top of every hour and a soft one at the
// half hour, each hour loaded while the one before plays, in automation with crossfades. The
// station clock moves with the frames pulled. Checked: the output never falls silent, every
// item starts exactly once, and the now-playing logger saw every start. The wall time it took
// is printed.
#include "playout_control_bed.h"

#include "classes/model/interface.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QSet>

#include <chrono>
#include <limits>
#include <iostream>
#include <map>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

// 100 ms blocks: the automation reacts between blocks.
constexpr int kSoakBlock = kRate / 10;
constexpr int kItemsPerHour = 60;
constexpr int kStartNextSeconds = 60;  // an item every minute
constexpr int kItemSeconds = 62;       // two seconds of crossfade
constexpr float kLevel = 0.25f;

TEST(PlaybackControlSoak, ADayOfStationTimePlaysWithoutAGapAndEveryItemStartsOnce)
{
    const TDateTime midnight = 46000.0;
    TControlBed bed("[Playlist0]\nPrebufferCount=2\nMaxHistoryCount=3\n", 0, 2, midnight);
    auto* logger = dynamic_cast<ILogger*>(bed.Bed.instance()->GetLogger());
    ASSERT_NE(logger, nullptr);
    testsupport::TMessageRecorder starts(bed.Bed.instance(), u"TSoakLogObserver"_s);
    logger->AddObserver(starts.Handle());

    Ref<TPlaybackControl> control = Create<TPlaybackControl>(bed.Bed.instance(), 0);
    const QByteArray audio = ConstantWav(std::int64_t(kItemSeconds) * kRate, kLevel);  // shared by every item
    QSet<QString> titles;
    auto loadHour = [&](int iHour) {
        TUpdateScope update(*control);
        for (int k = 0; k < kItemsPerHour; ++k) {
            Ref<TControlTestItem> item = Create<TControlTestItem>(bed.Bed.instance());
            item->Bytes = audio;
            const QString title = u"%1:%2"_s.arg(iHour, 2, 10, QChar(u'0')).arg(k, 2, 10, QChar(u'0'));
            item->SetTitle(title);
            item->SetDuration(kItemSeconds);
            item->SetCuePosition(ptStartNext, kStartNextSeconds);
            if (k == 0 || k == kItemsPerHour / 2) {
                item->SetTiming(k == 0 ? timHard : timSoft);
                item->SetFixTime((iHour * 3600.0 + k * kStartNextSeconds) / 86400.0);
            }
            titles.insert(title);
            control->Add(item.get());
        }
    };
    control->SetAutomation(true);
    loadHour(0);
    loadHour(1);
    control->AutomationPlay();

    const auto wallStart = std::chrono::steady_clock::now();
    const std::int64_t dayFrames = std::int64_t(86400) * kRate;
    int nextHourToLoad = 2;
    std::int64_t silentBlocks = 0;
    // The first frame of the latest stretch where two items sounded together.
    std::int64_t lastOnset = -1;
    bool wasOverlapping = false;
    // The items started so far, and the frame from which the last of them sounds.
    int startsSeen = 1;
    std::int64_t lastStart = 0;
    std::vector<float> out;
    out.reserve(std::size_t(kSoakBlock) * 2);
    const std::int64_t startNextFrames = std::int64_t(kStartNextSeconds) * kRate;
    const int dayItems = 24 * kItemsPerHour;
    // The list's head and the players, for a failure's message.
    auto describe = [&] {
        std::string text;
        for (int i = 0; i < std::min(5, control->GetCount()); ++i)
            text += control->GetItem(i)->GetTitle().toStdString() + "="
                    + std::to_string(int(control->GetMetadata(i)->GetState())) + " ";
        for (int p = 0; p < control->GetPlayerCount(); ++p)
            text += "player " + std::to_string(int(control->GetPlayer(p)->GetState())) + " after "
                    + std::to_string(control->GetPlayer(p)->IsAfterStartNext()) + " ";
        return text;
    };
    while (bed.Clock.Frames() < dayFrames) {
        out.clear();
        bed.Pull(kSoakBlock, &out);
        float quietest = 1.0f;
        for (std::size_t i = 0; i < out.size(); i += 2)
            quietest = std::min(quietest, std::fabs(out[i]));
        // Two items sound together from the frame the later one begins: where it began, as heard.
        for (std::size_t i = 0; i < out.size(); i += 2) {
            const bool overlapping = std::fabs(out[i]) > kLevel * 1.5f;
            if (overlapping && !wasOverlapping)
                lastOnset = bed.Clock.Frames() - kSoakBlock + std::int64_t(i / 2);
            wasOverlapping = overlapping;
        }
        if (quietest < kLevel * 0.5f) {
            // Where and in what state: a silence seen only under a full test run's load must be
            // traceable from its log.
            if (++silentBlocks <= 30)
                std::cout << "no sound in the block ending at " << bed.Clock.Frames() / double(kRate)
                          << " s of station time (quietest sample " << quietest << ", " << startsSeen
                          << " starts seen): " << describe() << std::endl;
        }
        const std::int64_t frames = bed.Clock.Frames();
        // When the next item must have begun: the hour's first at its hard fixed time (the
        // block that reaches it), any other once the block rendering its predecessor's
        // start-next frame has been pulled. It comes in from the next block at the latest, so
        // every item starts up to a block later than a minute after the one before; the hour's
        // hard fixed time takes that drift back. The test pulls on only once the start has
        // happened. The minute is counted from the block in which the item began to sound: one
        // started by the engine at its predecessor's start-next frame sounds before its start is
        // seen, and counting from the block where it was seen would move every later due frame
        // on by a block per such start, until the test pulled past a running item's end before
        // giving the automation its turn, which real time never does.
        std::int64_t dueFrame = std::numeric_limits<std::int64_t>::max();
        if (startsSeen < dayItems)
            dueFrame = startsSeen % kItemsPerHour == 0 ? std::int64_t(startsSeen / kItemsPerHour) * 3600 * kRate
                                                     : lastStart + startNextFrames + kSoakBlock;
        if (frames >= dueFrame) {
            ASSERT_TRUE(WaitUntil([&] { return int(starts.Count(MSG_ITEM_START)) > startsSeen; },
                                  std::chrono::seconds(60)))
                << "item " << startsSeen << " did not start by frame " << frames << ": "
                << starts.Count(MSG_ITEM_START) << " logged; " << describe();
            ++startsSeen;
            // Begun within the block just pulled or an earlier one (an overlap seen since the
            // one before began), else it sounds from the next block on.
            lastStart = lastOnset > lastStart + startNextFrames / 2 ? lastOnset - lastOnset % kSoakBlock : frames;
        }
        if (nextHourToLoad < 24 && frames >= std::int64_t(nextHourToLoad - 1) * 3600 * kRate) {
            std::cout << "station hour " << nextHourToLoad - 1 << " after "
                      << std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count()
                      << " s" << std::endl;
            loadHour(nextHourToLoad);
            ++nextHourToLoad;
        }
    }
    const double wallSeconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    std::cout << "A day of station time took " << wallSeconds << " s of wall time" << std::endl;
    ::testing::Test::RecordProperty("WallSeconds", std::to_string(wallSeconds));

    EXPECT_EQ(silentBlocks, 0) << "blocks of 100 ms with dead air";
    // Every item started exactly once, and the logger saw each start.
    ASSERT_TRUE(WaitUntil([&] { return int(starts.Count(MSG_ITEM_START)) >= titles.size(); }, std::chrono::seconds(60)));
    std::map<QString, int> started;
    for (const TMessageRec& message : starts.Of(MSG_ITEM_START))
        // The logger carries the item as Ref<IPlaylistItem>.
        if (Ref<IPlaylistItem> item = message.Data.value(0).value<Ref<IPlaylistItem>>())
            ++started[item->GetTitle()];
    EXPECT_EQ(int(started.size()), titles.size());
    for (const auto& [title, count] : started)
        EXPECT_EQ(count, 1) << title.toStdString();
    logger->RemoveObserver(starts.Handle());
    control.reset();
}

}  // namespace
