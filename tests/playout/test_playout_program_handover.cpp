// The change between two items without a crossfade, on the program's own playout rendered
// offline: the automation arms the next item, and the engine starts it at the frame after the
// running item's last one, with no pull left for the control to react in between. The items are
// pieces of one ramp, so the air is the whole ramp, frame by frame, when nothing is lost,
// doubled or delayed; an item that ends at its cue-out point hands over at that frame too. Also:
// an armed start the automation no longer wants is taken back and
// logged; a start-next point starts the next item once, there and not again at the end; an item
// that played to its end before the control took its start over still ends; items with a changed
// tempo join at their ends and cue-outs; the list's last item falls silent at its cue-out.
#include "program_render_bed.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "../platform/audio/test_engine_support.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "audio/module/bass_audio_module.h"
#include "audio/source/base_bass_audio_source.h"
#include "classes/json/document_tree.h"
#include "playlist/logs/now_playing_logger.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using sendalon::audio::testing::RampSample;

namespace {

constexpr int kBlock = kRate / 100;
// Three players; the automation plays on one of them (the next item prebuffered on its output)
// or on all three (the next item loaded in a player of its own).
QByteArray Ini(bool iSinglePlayer)
{
    return QByteArray("[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=3\nAutomationSinglePlayer=")
           + (iSinglePlayer ? "on" : "off") + "\n";
}

// Generous: CI machines may be busy.
bool Wait(const std::function<bool()>& iCondition) { return WaitUntil(iCondition, std::chrono::seconds(30)); }

// The first frame of iFrames (stereo, rendered from air frame iAt on) that is not ramp frame
// iFrom + its place (iSilentFrom on: silence); -1 when every frame is right.
std::int64_t FirstWrongFrame(const std::vector<float>& iFrames, std::int64_t iFrom, std::int64_t iSilentFrom = -1)
{
    const std::int64_t count = std::int64_t(iFrames.size() / 2);
    for (std::int64_t f = 0; f < count; ++f)
        for (int c = 0; c < 2; ++c) {
            const float want = iSilentFrom >= 0 && f >= iSilentFrom ? 0.0f : RampSample(iFrom + f, c);
            if (iFrames[std::size_t(2 * f + c)] != want)
                return f;
        }
    return -1;
}

class ProgramHandoverTest : public ::testing::TestWithParam<bool> {
protected:
    ProgramHandoverTest() : fBed(Ini(GetParam()))
    {
        fLogger = dynamic_cast<ILogger*>(fBed.instance()->GetLogger());
        if (fLogger)
            fLogger->AddObserver(fPlayed.Handle());
    }

    IPlaybackControl& Control() { return fBed.control(); }
    void Send(const QString& iText) { fBed.instance()->GetRemoteController()->ExecuteCommand(iText); }

    // Ramp frames [iFrom, iFrom + iFrames) as a file item.
    Ref<IPlaylistItem> Piece(const QString& iTitle, std::int64_t iFrom, std::int64_t iFrames)
    {
        return fBed.File(iTitle + u".wav"_s,
                         audiotest::FloatWavHeader(kRate, 2, std::uint32_t(iFrames * 8)) + audiotest::RampFrames(iFrom, iFrames),
                         iTitle);
    }
    // Automation on before the items come, so no player loads them for the operator first.
    void PlayAll(const std::vector<IPlaylistItem*>& iItems)
    {
        Send(u"AUTOMATION 1 ON"_s);
        {
            TUpdateScope update(Control());
            for (IPlaylistItem* item : iItems)
                Control().Add(item);
        }
        Send(u"AUTOMATION 1 PLAY"_s);
    }
    TPlaylistItemState State(IPlaylistItem* iItem)
    {
        TReadScope read(Control());
        const int index = Control().IndexOf(iItem);
        return index < 0 ? TPlaylistItemState(-1) : Control().GetMetadata(index)->GetState();
    }
    // The player that holds iItem, or null.
    TPlayerControl* PlayerOf(IPlaylistItem* iItem)
    {
        const int index = Control().GetPlayerOfItem(iItem);
        return index < 0 ? nullptr : &fBed.Player(index);
    }
    // The item's source in its player, or the one prebuffered for it.
    Ref<IBassAudioSource> SourceOf(IPlaylistItem* iItem)
    {
        Ref<ISourceControl> control;
        if (TPlayerControl* player = PlayerOf(iItem)) {
            control = player->GetOnAirSourceControl();
        } else {
            TReadScope read(Control());
            const int index = Control().IndexOf(iItem);
            if (index >= 0)
                if (auto metadata = QueryRef<IPlaybackControlItemMetadata>(Control().GetMetadata(index)))
                    control = metadata->GetSourceControl();
        }
        return control ? QueryRef<IBassAudioSource>(control->GetSource().get()) : Ref<IBassAudioSource>();
    }
    bool Armed(IPlaylistItem* iItem)
    {
        Ref<IBassAudioSource> source = SourceOf(iItem);
        return source && source->IsArmed();
    }
    bool Playing(IPlaylistItem* iItem)
    {
        TPlayerControl* player = PlayerOf(iItem);
        return player && player->GetState() == psPlaying;
    }
    // Waits without pulling: the engine's events still reach their sources, the air stands still.
    bool WaitStill(const std::function<bool()>& iCondition)
    {
        return Wait([&] {
            fBed.Dispatch();
            return iCondition();
        });
    }
    // The players as they stand, for a failure's message.
    std::string Players()
    {
        std::string text;
        for (int p = 0; p < Control().GetPlayerCount(); ++p) {
            TPlayerControl& player = fBed.Player(p);
            const Ref<IPlaylistItem> item = player.GetItem();
            text += "player " + std::to_string(p) + ": state " + std::to_string(int(player.GetState())) + " "
                    + (item ? item->GetTitle().toStdString() : std::string("-")) + "; ";
        }
        {
            TReadScope read(Control());
            for (int i = 0; i < Control().GetCount(); ++i)
                text += Control().GetItem(i)->GetTitle().toStdString() + " "
                        + std::to_string(int(Control().GetMetadata(i)->GetState())) + "; ";
        }
        if (Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(fBed.instance()->GetSystemLog()))
            for (const TSystemLogEntry& entry : log->GetEntries(0))
                if (entry.LogLevel == lcWarning || entry.LogLevel == lcError)
                    text += "\n" + entry.LogMessage.toStdString();
        return text;
    }
    std::vector<float> Air(std::int64_t iFrames) { return fBed.Render(*fBed.Air, int(iFrames)); }
    QStringList Warnings(const QString& iContaining)
    {
        QStringList found;
        if (Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(fBed.instance()->GetSystemLog()))
            for (const TSystemLogEntry& entry : log->GetEntries(0))
                if (entry.LogLevel == lcWarning && entry.LogMessage.contains(iContaining))
                    found << entry.LogMessage;
        return found;
    }
    // The items the log saw start, once iCount have (the log reports on its own thread).
    QStringList Started(int iCount)
    {
        Wait([&] { return int(fPlayed.Of(MSG_ITEM_START).size()) >= iCount; });
        return Started();
    }
    QStringList Started()
    {
        QStringList titles;
        for (const TMessageRec& message : fPlayed.Of(MSG_ITEM_START))
            if (const Ref<IPlaylistItem> item = message.Data.value(0).value<Ref<IPlaylistItem>>())
                titles << item->GetTitle();
        return titles;
    }

    // Four pieces of one ramp in 44.1 kHz files, with the frames each gives at the engine's rate.
    static constexpr int kRatePieces = 4;
    struct TRatePiece {
        std::int64_t frames;  // in the file
        std::int64_t onAir;   // the frames it gives at the engine's rate
    };
    static constexpr TRatePiece kRatePieceLengths[kRatePieces] = {
        {44100 / 2 + 123, 24134}, {44100 / 3 + 77, 16084}, {44100 / 4 + 5, 12005}, {44100 / 5 + 11, 9612}};
    std::vector<Ref<IPlaylistItem>> RatePieces()
    {
        std::vector<Ref<IPlaylistItem>> items;
        std::int64_t from = 0;
        for (int i = 0; i < kRatePieces; ++i) {
            const QString title = u"rate%1"_s.arg(i);
            items.push_back(fBed.File(title + u".wav"_s,
                                      audiotest::FloatWavHeader(44100, 2, std::uint32_t(kRatePieceLengths[i].frames * 8))
                                          + audiotest::RampFrames(from, kRatePieceLengths[i].frames),
                                      title));
            from += kRatePieceLengths[i].frames;
        }
        return items;
    }
    // The air of the rate pieces played back to back: no silent frame before the sum of their
    // lengths (a late start shows as silence), sound ends exactly there (an early start would
    // shorten it by the frames played twice), and the right channel of the ramp, near -0.5
    // throughout, never reaches near -1 (two items at once).
    static void ExpectRatePiecesJoined(const std::vector<float>& iAir, const std::string& iChanges)
    {
        std::int64_t total = 0;
        for (const TRatePiece& piece : kRatePieceLengths)
            total += piece.onAir;
        ExpectJoined(iAir, total, iChanges);
    }
    // Pieces of the ramp played back to back for iTotal frames on air in all: no silent frame
    // before iTotal, none of sound from there on, and never two at once (see above).
    static void ExpectJoined(const std::vector<float>& iAir, std::int64_t iTotal, const std::string& iChanges)
    {
        std::int64_t firstSilent = -1;
        std::int64_t loudest = -1;
        for (std::int64_t f = 0; f < std::int64_t(iAir.size() / 2); ++f) {
            const float right = iAir[std::size_t(2 * f + 1)];
            if (right == 0.0f && firstSilent < 0)
                firstSilent = f;
            if (loudest < 0 && right < -0.6f)
                loudest = f;
        }
        EXPECT_EQ(firstSilent, iTotal) << iChanges;
        EXPECT_EQ(loudest, -1) << "two items at once";
        std::int64_t soundAfter = 0;
        for (std::int64_t f = iTotal; f < std::int64_t(iAir.size() / 2); ++f)
            soundAfter += iAir[std::size_t(2 * f)] != 0.0f || iAir[std::size_t(2 * f + 1)] != 0.0f;
        EXPECT_EQ(soundAfter, 0) << "sound after the last item's end";
    }

    // Plays iItems in automation and pulls iFrames of air as a device does, a block at a time,
    // giving the control time to act after every block (waited for only when it acts); oStops:
    // the air frames after which it saw each item end.
    std::vector<float> PlayBlockByBlock(const std::vector<Ref<IPlaylistItem>>& iItems, std::int64_t iFrames,
                                        std::string& oStops)
    {
        std::vector<IPlaylistItem*> list;
        for (const Ref<IPlaylistItem>& item : iItems)
            list.push_back(item.get());
        PlayAll(list);
        std::vector<float> air;
        if (!WaitStill([&] { return Playing(iItems[0].get()) && Armed(iItems[1].get()); })) {
            ADD_FAILURE() << "the next item was never armed: " << Players();
            return air;
        }
        std::size_t current = 0;  // the item the control plays
        while (std::int64_t(air.size() / 2) < iFrames) {
            const std::vector<float> frames = Air(kBlock);
            air.insert(air.end(), frames.begin(), frames.end());
            if (current < iItems.size()
                && WaitUntil(
                    [&] {
                        fBed.Dispatch();
                        return !Playing(iItems[current].get());
                    },
                    std::chrono::milliseconds(20))) {
                oStops += std::to_string(air.size() / 2) + " ";
                ++current;
                if (current < iItems.size())
                    WaitStill([&] { return Playing(iItems[current].get()) || State(iItems[current].get()) == pisPlayed; });
            }
        }
        return air;
    }

    TProgramRenderBed fBed;
    ILogger* fLogger = nullptr;
    testsupport::TMessageRecorder fPlayed {fBed.instance(), u"THandoverLogObserver"_s};
};

}  // namespace

// Three pieces of one ramp, each change inside a mixer block. The air is pulled past each change
// in one go, the next item armed before and the control not waited for: the ramp goes on without
// a frame lost, doubled or late, and the control then takes each start over while the item plays.
TEST_P(ProgramHandoverTest, TheNextItemStartsAtTheFrameAfterTheLastOneOfTheItemBefore)
{
    ASSERT_NE(fLogger, nullptr);
    const std::int64_t lengths[] = {kRate / 2 + 123, kRate / 3 + 77, kRate / 4 + 5};
    const std::int64_t total = lengths[0] + lengths[1] + lengths[2];
    Ref<IPlaylistItem> items[3];
    std::int64_t from = 0;
    for (int i = 0; i < 3; ++i) {
        items[i] = Piece(u"piece%1"_s.arg(i), from, lengths[i]);
        from += lengths[i];
    }
    PlayAll({items[0].get(), items[1].get(), items[2].get()});

    std::vector<float> air;
    std::int64_t end = 0;  // the end of the item on air, in air frames
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        end += lengths[i];
        ASSERT_TRUE(WaitStill([&] { return Playing(items[i].get()) && Armed(items[i + 1].get()); }))
            << "the next item was never armed: " << Players();
        // Past the change, in one pull, the control not waited for.
        const std::int64_t pull = end + kBlock / 2 - std::int64_t(air.size() / 2);
        const std::vector<float> frames = Air(pull);
        air.insert(air.end(), frames.begin(), frames.end());
    }
    ASSERT_TRUE(WaitStill([&] { return Playing(items[2].get()); }));
    const std::vector<float> rest = Air(total + kRate / 10 - std::int64_t(air.size() / 2));
    air.insert(air.end(), rest.begin(), rest.end());
    EXPECT_EQ(FirstWrongFrame(air, 0, total), -1) << "of " << air.size() / 2 << " frames; changes at " << lengths[0]
                                                 << " and " << lengths[0] + lengths[1];

    // The control took every start over: each item started and ended once, in order.
    ASSERT_TRUE(WaitStill([&] { return State(items[2].get()) == pisPlayed; }));
    EXPECT_EQ(Started(3).join(u", "_s), u"piece0, piece1, piece2"_s);
    EXPECT_TRUE(Wait([&] { return fPlayed.Count(MSG_ITEM_STOP) >= 3; }));
    EXPECT_EQ(fPlayed.Count(MSG_ITEM_STOP), 3);
}

// Four pieces of one ramp in 44.1 kHz files, played on the 48 kHz engine as most station
// libraries are (on every player the fourth item comes back to the first player, whose mixer
// the air pulls before the ending item's: its start must be set ahead of the end): each item gives its length times 48000 / 44100, rounded to the nearest
// frame, and the next begins with the frame after its last, so the air holds no silent frame
// before the sum of those lengths (a late start shows as silence) and sound ends exactly there
// (an early start would shorten it by the frames played twice). The right channel of the ramp
// lies near -0.5 throughout, never silent; two items at once would reach near -1.
TEST_P(ProgramHandoverTest, ItemsAtAnotherRateJoinWithoutSilenceOrOverlap)
{
    ASSERT_NE(fLogger, nullptr);
    const std::vector<Ref<IPlaylistItem>> items = RatePieces();
    std::int64_t total = 0;
    for (const TRatePiece& piece : kRatePieceLengths)
        total += piece.onAir;
    PlayAll({items[0].get(), items[1].get(), items[2].get(), items[3].get()});

    std::vector<float> air;
    std::int64_t end = 0;
    std::int64_t changes[kRatePieces - 1] = {};
    for (int i = 0; i < kRatePieces - 1; ++i) {
        SCOPED_TRACE(i);
        end += kRatePieceLengths[i].onAir;
        changes[i] = end;
        ASSERT_TRUE(WaitStill([&] { return Playing(items[i].get()) && Armed(items[i + 1].get()); }))
            << "the next item was never armed: " << Players();
        // Past the change, in one pull, the control not waited for.
        const std::vector<float> frames = Air(end + kBlock / 2 - std::int64_t(air.size() / 2));
        air.insert(air.end(), frames.begin(), frames.end());
    }
    ASSERT_TRUE(WaitStill([&] { return Playing(items[kRatePieces - 1].get()); }));
    const std::vector<float> rest = Air(total + kRate / 10 - std::int64_t(air.size() / 2));
    air.insert(air.end(), rest.begin(), rest.end());
    ExpectRatePiecesJoined(air, "changes at " + std::to_string(changes[0]) + ", " + std::to_string(changes[1]) + " and "
                                    + std::to_string(changes[2]));

    ASSERT_TRUE(WaitStill([&] { return State(items[kRatePieces - 1].get()) == pisPlayed; }));
    EXPECT_EQ(Started(kRatePieces).join(u", "_s), u"rate0, rate1, rate2, rate3"_s);
}

// The same pieces pulled as a device pulls them, block by block, the control given time to act
// after every block: the converter reads each file up to 90 ms ahead of the air, yet the control
// learns of an end only once it is heard, so its stop neither cuts the item's last frames nor
// takes the armed start back (after which it would start the next item itself, late).
TEST_P(ProgramHandoverTest, ItemsAtAnotherRateJoinWhenTheControlActsAfterEveryBlock)
{
    ASSERT_NE(fLogger, nullptr);
    const std::vector<Ref<IPlaylistItem>> items = RatePieces();
    std::int64_t total = 0;
    for (const TRatePiece& piece : kRatePieceLengths)
        total += piece.onAir;
    std::string stops;
    const std::vector<float> air = PlayBlockByBlock(items, total + kRate / 10, stops);
    ASSERT_FALSE(HasFatalFailure());
    ExpectRatePiecesJoined(air, "the control saw the items end after air frames " + stops);
    ASSERT_TRUE(WaitStill([&] { return State(items[kRatePieces - 1].get()) == pisPlayed; }));
    EXPECT_EQ(Started(kRatePieces).join(u", "_s), u"rate0, rate1, rate2, rate3"_s);
}

// Items with a changed tempo, faster and slower, pulled as a device pulls them with the control
// let act after every block: each is on air for the frames its tempo makes of its length, or up
// to the frame at which its position reaches its cue-out (there the engine silences it and
// starts the next, before the control stops it at its marker), and the next follows with the
// frame after. The stretched ramp is no ramp any more, but its right channel stays near -0.5,
// never silent: a late start shows as silence, an item heard past its cue-out as sound after
// the sum, two at once as a level near -1.
TEST_P(ProgramHandoverTest, ItemsWithAChangedTempoJoinAtTheirEndsAndCueOuts)
{
    ASSERT_NE(fLogger, nullptr);
    auto* module = dynamic_cast<TBassAudioModule*>(GetBassAudioModule(fBed.instance()).get());
    ASSERT_NE(module, nullptr);
    module->SetOptions({BassTypes::boPitching});  // every file through the stretcher
    struct TTempoPiece {
        std::int64_t frames;
        std::int64_t cueOut;  // frames, a whole number of milliseconds; 0: none
        float tempo;
    };
    const TTempoPiece pieces[] = {{12123, 0, 5.0f}, {14000, 10560, 8.0f}, {9011, 0, -4.0f}, {6007, 0, 5.0f}};
    std::vector<Ref<IPlaylistItem>> items;
    std::int64_t from = 0;
    std::int64_t total = 0;
    for (const TTempoPiece& piece : pieces) {
        const QString title = u"tempo%1"_s.arg(items.size());
        items.push_back(fBed.File(title + u".wav"_s,
                                  audiotest::FloatWavHeader(kRate, 2, std::uint32_t(piece.frames * 8))
                                      + audiotest::RampFrames(from, piece.frames),
                                  title));
        items.back()->SetTempo(piece.tempo);
        const double factor = 1.0 + double(piece.tempo) / 100.0;
        if (piece.cueOut > 0) {
            items.back()->SetCuePosition(ptCueOut, double(piece.cueOut) / kRate);
            total += std::int64_t(std::ceil(double(piece.cueOut) / factor));
        } else {
            total += std::llround(double(piece.frames) / factor);
        }
        from += piece.frames;
    }
    std::string stops;
    const std::vector<float> air = PlayBlockByBlock(items, total + kRate / 10, stops);
    ASSERT_FALSE(HasFatalFailure());
    ExpectJoined(air, total, "the control saw the items end after air frames " + stops);
    ASSERT_TRUE(WaitStill([&] { return State(items.back().get()) == pisPlayed; }));
    EXPECT_EQ(Started(int(items.size())).join(u", "_s), u"tempo0, tempo1, tempo2, tempo3"_s);
}

// The last item of the list ends at its cue-out before its file's end, nothing armed after it:
// pulled as a device pulls it, block by block, the control let act after every block, the engine
// silences it at the cue-out's very frame, and the control's stop on its marker, a block later,
// finds nothing left to cut. The file goes on past the cue-out with other material, so any frame
// of it on air shows. Plain, and through the stretcher faster and slower (heard up to the frame at
// which its position reaches the cue-out). Before, it sounded to the end of the block in which the
// marker went off (in real time, until the control's stop came).
TEST_P(ProgramHandoverTest, TheLastItemFallsSilentAtItsCueOutsFrame)
{
    auto* module = dynamic_cast<TBassAudioModule*>(GetBassAudioModule(fBed.instance()).get());
    ASSERT_NE(module, nullptr);
    struct Case {
        const char* name;
        std::int64_t cueOut;  // frames; a whole number of milliseconds, as cue positions are kept
        float tempo;
    };
    const Case cases[] = {
        {"plain, inside a block", kRate / 2 + 144, 0.0f},
        {"plain, on a block's edge", kRate / 2 + 480, 0.0f},
        {"faster", kRate / 2 + 144, 5.0f},
        {"slower", kRate / 2 + 144, -3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BassTypes::TBassOptions options = module->GetOptions();
        if (c.tempo != 0)
            options.Include(BassTypes::boPitching);
        else
            options.Exclude(BassTypes::boPitching);
        module->SetOptions(options);
        const std::int64_t beyond = kRate / 4;
        const QByteArray wav = audiotest::FloatWavHeader(kRate, 2, std::uint32_t((c.cueOut + beyond) * 8))
                               + audiotest::RampFrames(0, c.cueOut) + audiotest::RampFrames(10 * kRate, beyond);
        Ref<IPlaylistItem> item = fBed.File(u"last%1_%2.wav"_s.arg(c.cueOut).arg(c.tempo), wav, u"last"_s);
        item->SetCuePosition(ptCueOut, double(c.cueOut) / kRate);
        item->SetTempo(c.tempo);
        // The first frame not heard: where the position, at the item's tempo, reaches the cue-out.
        const std::int64_t quietFrom = std::int64_t(std::ceil(double(c.cueOut) / (1.0 + double(c.tempo) / 100.0)));
        PlayAll({item.get()});
        ASSERT_TRUE(WaitStill([&] { return Playing(item.get()); })) << Players();

        std::vector<float> air;
        std::int64_t seenEnd = -1;  // air frames when the control saw it end
        while (std::int64_t(air.size() / 2) < quietFrom + kRate / 10) {
            const std::vector<float> frames = Air(kBlock);
            air.insert(air.end(), frames.begin(), frames.end());
            if (seenEnd < 0 && WaitUntil(
                                   [&] {
                                       fBed.Dispatch();
                                       return !Playing(item.get());
                                   },
                                   std::chrono::milliseconds(20)))
                seenEnd = std::int64_t(air.size() / 2);
        }
        ASSERT_GE(seenEnd, quietFrom) << "the control ended it before its cue-out";
        if (c.tempo == 0) {
            EXPECT_EQ(FirstWrongFrame(air, 0, quietFrom), -1) << "the file to its cue-out, then silence";
        }
        std::int64_t quietBefore = 0;
        for (std::int64_t f = 0; f < quietFrom; ++f)
            quietBefore += air[std::size_t(2 * f + 1)] == 0.0f;
        EXPECT_EQ(quietBefore, 0) << "silent frames before the cue-out";
        std::int64_t heardAfter = 0;
        std::int64_t firstAfter = -1;
        for (std::int64_t f = quietFrom; f < std::int64_t(air.size() / 2); ++f)
            if (air[std::size_t(2 * f)] != 0.0f || air[std::size_t(2 * f + 1)] != 0.0f) {
                ++heardAfter;
                if (firstAfter < 0)
                    firstAfter = f;
            }
        EXPECT_EQ(heardAfter, 0) << "frames heard past the cue-out, from " << firstAfter << "; the control saw the end after "
                                 << seenEnd;
        ASSERT_TRUE(WaitStill([&] { return State(item.get()) == pisPlayed; })) << Players();
        Send(u"AUTOMATION 1 STOP"_s);
        Control().Clear();
        ASSERT_EQ(Control().GetCount(), 0);
    }
}

// An item that ends at its cue-out point before its file's end: the engine silences it at that
// very frame and starts the armed next item there, with no pull left for the control to react
// in between (its later stop of the item must neither cut nor repeat anything). The file goes on
// past the cue-out with other material, so any frame of it on air shows. Cue-outs inside a mixer
// block, on a block's edge and one frame after one.
TEST_P(ProgramHandoverTest, AnItemEndingAtItsCueOutHandsOverAtThatFrame)
{
    ASSERT_NE(fLogger, nullptr);
    struct Case {
        const char* name;
        std::int64_t cueOut;  // frames; a whole number of milliseconds, as cue positions are kept
    };
    const Case cases[] = {
        {"inside a block", kRate / 2 + 144},
        {"on a block's edge", kRate / 2 + 480},
        {"one millisecond after a block's edge", kRate / 2 + 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t beyond = kRate / 4;  // the file's material after the cue-out
        const std::int64_t second = kRate / 3;
        const std::int64_t total = c.cueOut + second;
        QByteArray wav = audiotest::FloatWavHeader(kRate, 2, std::uint32_t((c.cueOut + beyond) * 8))
                         + audiotest::RampFrames(0, c.cueOut) + audiotest::RampFrames(10 * kRate, beyond);
        Ref<IPlaylistItem> a = fBed.File(u"cut%1.wav"_s.arg(c.cueOut), wav, u"cut"_s);
        a->SetCuePosition(ptCueOut, double(c.cueOut) / kRate);
        Ref<IPlaylistItem> b = Piece(u"after%1"_s.arg(c.cueOut), c.cueOut, second);
        const int startedBefore = int(fPlayed.Of(MSG_ITEM_START).size());
        PlayAll({a.get(), b.get()});
        ASSERT_TRUE(WaitStill([&] { return Playing(a.get()) && Armed(b.get()); })) << "never armed: " << Players();
        // Past the cue-out in one pull, the control not waited for.
        std::vector<float> air = Air(c.cueOut + kBlock / 2);
        ASSERT_TRUE(WaitStill([&] { return Playing(b.get()) && State(a.get()) == pisPlayed; })) << Players();
        const std::vector<float> rest = Air(total + kRate / 10 - std::int64_t(air.size() / 2));
        air.insert(air.end(), rest.begin(), rest.end());
        EXPECT_EQ(FirstWrongFrame(air, 0, total), -1) << "of " << air.size() / 2 << " frames; cue-out at " << c.cueOut;
        ASSERT_TRUE(WaitStill([&] { return State(b.get()) == pisPlayed; }));
        EXPECT_EQ(Started(startedBefore + 2).mid(startedBefore).join(u", "_s).toStdString(),
                  u"cut, after%1"_s.arg(c.cueOut).toStdString());
        // The next case on an empty list.
        Send(u"AUTOMATION 1 STOP"_s);
        Control().Clear();
        ASSERT_EQ(Control().GetCount(), 0);
    }
}

// The automation stops after the running item ended and the engine started the armed one, but
// before the control took that start over: the start is taken back (logged as a warning), the
// air falls silent as a stopped automation leaves it, and when the automation plays again the
// item plays from its first frame.
TEST_P(ProgramHandoverTest, AStartTheAutomationNoLongerWantsIsTakenBackAndTheItemPlaysWholeLater)
{
    const std::int64_t first = kRate / 2 + 31;
    const std::int64_t second = kRate / 2;
    Ref<IPlaylistItem> a = Piece(u"before"_s, 0, first);
    Ref<IPlaylistItem> b = Piece(u"after"_s, first, second);
    PlayAll({a.get(), b.get()});
    ASSERT_TRUE(WaitStill([&] { return Playing(a.get()) && Armed(b.get()); })) << Players();
    std::vector<float> air;
    {
        // Held, the control cannot learn of the end until the automation has stopped.
        TUpdateScope hold(Control());
        air = Air(first + kBlock);
        Control().AutomationStop();
    }
    EXPECT_EQ(FirstWrongFrame(air, 0), -1) << "the armed item started at the end";
    ASSERT_TRUE(WaitStill([&] { return !Armed(b.get()); })) << "the start was never taken back";
    EXPECT_EQ(Warnings(u"\"after\""_s).size(), 1) << Warnings(u""_s).join(u" | "_s).toStdString();
    EXPECT_FALSE(Playing(b.get()));
    EXPECT_EQ(State(b.get()), pisNormal);
    // What was pulled ahead of the take-back is gone by now; then silence.
    Air(kRate / 10);
    const std::vector<float> quiet = Air(kRate / 10);
    EXPECT_EQ(FirstWrongFrame(quiet, 0, 0), -1) << "silence after a stopped automation";

    Send(u"AUTOMATION 1 PLAY"_s);
    ASSERT_TRUE(WaitStill([&] { return Playing(b.get()); })) << Players();
    EXPECT_EQ(FirstWrongFrame(Air(second + kBlock), first, second), -1) << "the whole item, from its first frame";
}

// A start-next point before the end starts the next item with the frame after the point's own
// (over the running item's last part), as a start after the point's marker has it, once: the
// running item's end starts nothing again. Points on a block's edge
// and inside a block; the air is pulled past the point in one go, the control not waited for.
TEST_P(ProgramHandoverTest, AStartNextPointStartsTheNextItemOnceThereAndNotAgainAtTheEnd)
{
    for (const std::int64_t startNext : {std::int64_t(kRate / 2), std::int64_t(kRate / 2 + 144)}) {
        SCOPED_TRACE(startNext);
        const std::int64_t first = kRate;
        const std::int64_t second = 2 * kRate;
        const int startedBefore = int(fPlayed.Of(MSG_ITEM_START).size());
        Ref<IPlaylistItem> a = Piece(u"running%1"_s.arg(startNext), 0, first);
        Ref<IPlaylistItem> b = Piece(u"next%1"_s.arg(startNext), 0, second);
        a->SetCuePosition(ptStartNext, double(startNext) / kRate);
        PlayAll({a.get(), b.get()});
        ASSERT_TRUE(WaitStill([&] { return Playing(a.get()) && Armed(b.get()); })) << Players();
        std::vector<float> air = Air(startNext + kBlock);
        ASSERT_TRUE(WaitStill([&] { return Playing(b.get()); })) << "the start-next point started nothing";
        const std::vector<float> rest = Air(first + second + kRate / 2 - std::int64_t(air.size() / 2));
        air.insert(air.end(), rest.begin(), rest.end());
        // Where the next item began: the first frame that is not the running item alone.
        const std::int64_t begin = FirstWrongFrame(air, 0);
        ASSERT_EQ(begin, startNext + 1) << "the next item's first frame";
        // From there: both ramps added while the running item lasts, then the next alone to its
        // end, with no jump at the running item's end.
        std::int64_t wrong = -1;
        for (std::int64_t f = begin; f < std::int64_t(air.size() / 2) && wrong < 0; ++f)
            for (int c = 0; c < 2 && wrong < 0; ++c) {
                const std::int64_t n = f - begin;
                const float want = (f < first ? RampSample(f, c) : 0.0f) + (n < second ? RampSample(n, c) : 0.0f);
                if (std::abs(air[std::size_t(2 * f + c)] - want) > 1e-6f)
                    wrong = f;
            }
        EXPECT_EQ(wrong, -1) << "the next item began at " << begin << "; the running one ends at " << first;
        ASSERT_TRUE(WaitStill([&] { return State(b.get()) == pisPlayed; }));
        EXPECT_EQ(Started(startedBefore + 2).mid(startedBefore).join(u", "_s).toStdString(),
                  u"running%1, next%1"_s.arg(startNext).toStdString());
        Send(u"AUTOMATION 1 STOP"_s);
        Control().Clear();
        ASSERT_EQ(Control().GetCount(), 0);
    }
}

// The engine starts an armed item of 200 frames at the end of the one before, and it plays to
// its end before the control takes its start over: the take-over still ends it, and the
// automation goes on to the item after it.
TEST_P(ProgramHandoverTest, AnItemThatPlayedToItsEndBeforeTheTakeOverStillEnds)
{
    const std::int64_t first = kRate / 2;
    const std::int64_t shortOne = 200;
    const std::int64_t last = kRate / 4;
    Ref<IPlaylistItem> a = Piece(u"long"_s, 0, first);
    Ref<IPlaylistItem> b = Piece(u"short"_s, first, shortOne);
    Ref<IPlaylistItem> c = Piece(u"last"_s, 0, last);
    PlayAll({a.get(), b.get(), c.get()});
    ASSERT_TRUE(WaitStill([&] { return Playing(a.get()) && Armed(b.get()); })) << Players();
    std::vector<float> air;
    {
        TUpdateScope hold(Control());
        air = Air(first + shortOne + kBlock);
    }
    EXPECT_EQ(FirstWrongFrame(air, 0, first + shortOne), -1) << "both, back to back, then silence";
    ASSERT_TRUE(WaitStill([&] { return State(b.get()) == pisPlayed; })) << "the short item never ended";
    ASSERT_TRUE(WaitStill([&] { return Playing(c.get()); })) << "the automation stopped at the short item";
    EXPECT_EQ(Started(3).join(u", "_s), u"long, short, last"_s);
}

// The next item comes into the list only while the one before it plays, so it becomes ready
// (on one player: its source prebuffered on that player's output, with no update cycle after;
// on every player: loaded in a player of its own) with nothing else left to happen before the
// running item's end. On one player it is armed in the same moment its source is ready, not at
// some later cycle; then, the control held so it cannot act, the air is pulled past the end: the
// ramp goes on at the frame after the running item's last one.
TEST_P(ProgramHandoverTest, ANextItemReadyOnlyWhileTheOneBeforePlaysStartsAtTheFrameAfterItsEnd)
{
    const bool onePlayer = GetParam();
    const std::int64_t lengths[] = {kRate / 2 + 31, kRate / 3 + 7};
    Ref<IPlaylistItem> first = Piece(u"playing"_s, 0, lengths[0]);
    Ref<IPlaylistItem> second = Piece(u"added"_s, lengths[0], lengths[1]);
    PlayAll({first.get()});
    ASSERT_TRUE(WaitStill([&] { return Playing(first.get()); })) << Players();
    {
        TUpdateScope update(Control());
        Control().Add(second.get());
    }
    // Ready: its source is there, prebuffered or in a player.
    ASSERT_TRUE(WaitStill([&] {
        if (onePlayer)
            return bool(SourceOf(second.get()));
        TPlayerControl* player = PlayerOf(second.get());
        return player && player->GetState() == psLoaded;
    })) << "the added item never became ready: " << Players();
    if (onePlayer)
        EXPECT_TRUE(Armed(second.get())) << "not armed as its source became ready: " << Players();
    ASSERT_TRUE(WaitStill([&] { return Armed(second.get()); })) << "never armed: " << Players();
    std::vector<float> air;
    {
        TUpdateScope hold(Control());
        air = Air(lengths[0] + lengths[1] + kBlock);
    }
    EXPECT_EQ(FirstWrongFrame(air, 0, lengths[0] + lengths[1]), -1)
        << "of " << air.size() / 2 << " frames; the change at " << lengths[0];
    ASSERT_TRUE(WaitStill([&] { return State(second.get()) == pisPlayed; })) << Players();
    EXPECT_EQ(Started(2).join(u", "_s), u"playing, added"_s);
}

INSTANTIATE_TEST_SUITE_P(Automation, ProgramHandoverTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& iInfo) {
                             return iInfo.param ? "OnOnePlayer" : "OnEveryPlayer";
                         });
