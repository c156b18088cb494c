// The PLAYLIST, AUTOMATION and ALL PLAYERS command language against two live playback controls
// on the offline engine, every text handed to the instance's remote controller as a remote
// would: each command with the state it changes, the texts that are not for a control, and the
// malformed ones, which log an error, change nothing and leave the command thread working.
// Also: a command that reads audio does so without holding the control's lock, and the content
// information's changes and detached plays reach the control's handler.
#include "playout_content_bed.h"

#include "../test_support.h"

#include "app/remote/remote_controller.h"
#include "classes/threads/message_bus.h"
#include "playout/content/playlist_content.h"
#include "playout/sources/source_control.h"

#include <functional>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

// The controls exist only after Reset: One, Two and Player dereference them, so a test calls Reset
// first. Send then hands over a text and returns when both controls have worked it off, after
// which control state can be read directly; what a player does in answer may still take a moment
// and is waited for.
class CommandTest : public ::testing::Test {
protected:
    // Members alone would be destroyed in reverse order, the item references before the controls;
    // Release lets the controls go first.
    ~CommandTest() override { Release(); }

    // Two fresh controls: A, B, C, D in playlist 1 and E, F in playlist 2, each with its first
    // two items loaded in its players (assist mode).
    void Reset()
    {
        // The old controls have to go before new ones with the same indices are made: an
        // assignment alone would create the new control while the old one still existed.
        Release();
        for (int c = 0; c < 2; ++c) {
            // Controls are indexed from 0 but addressed from 1 in the command texts: index 0
            // answers to PLAYLIST 1, index 1 to PLAYLIST 2.
            fControl[c] = Create<TPlaybackControl>(fBed.Instance(), c);
            for (const char* title :
                 c == 0 ? std::vector<const char*> {"A", "B", "C", "D"} : std::vector<const char*> {"E", "F"}) {
                // The item is also kept under its title so that a test can change it behind the
                // control's back, as the CHECK row does with D.
                fItems[QString::fromLatin1(title)] = fBed.Bed.Item(QString::fromLatin1(title), 5, 0.1f);
                fControl[c]->Add(fItems[QString::fromLatin1(title)].get());
            }
            // The players are loaded some time after the items are added. A failed ASSERT leaves
            // only Reset, not the test that called it, so RunRows asks HasFatalFailure afterwards.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    return PlayerTitle(c, 0) == (c == 0 ? u"A"_s : u"E"_s)
                        && PlayerTitle(c, 1) == (c == 0 ? u"B"_s : u"F"_s) && Player(c, 0).GetState() == psLoaded
                        && Player(c, 1).GetState() == psLoaded;
                },
                std::chrono::seconds(30)));
        }
    }
    // Also runs before the first Reset, when the references are still null and the map is empty.
    void Release()
    {
        for (Ref<TPlaybackControl>& control : fControl)
            control.reset();
        fItems.clear();
    }

    TPlaybackControl& One() { return *fControl[0]; }
    TPlaybackControl& Two() { return *fControl[1]; }
    TOrdinaryPlayerControl& Player(int iControl, int iPlayer)
    {
        // What GetPlayer returns is gone at the end of the statement, so the returned reference is
        // good only while the control keeps this player. Do not hold it across a Reset.
        return *dynamic_cast<TOrdinaryPlayerControl*>(fControl[iControl]->GetPlayer(iPlayer).get());
    }
    QString PlayerTitle(int iControl, int iPlayer)
    {
        // An empty player gives an empty title instead of a null dereference, so that Reset can
        // poll while the players are still being filled.
        Ref<IPlaylistItem> item = Player(iControl, iPlayer).GetItem();
        return item ? item->GetTitle() : QString();
    }

    // Hands iText to the remote controller and waits until both controls have dealt with it:
    // each runs its texts in order, so a text behind it that logs tells when it is done.
    void Send(const QString& iText)
    {
        IRemoteController* remote = fBed.Instance()->GetRemoteController();
        // Like every ASSERT in a helper, this returns from Send alone; a caller that goes on to
        // compare state has to look at HasFatalFailure first.
        ASSERT_NE(remote, nullptr);
        remote->ExecuteCommand(iText);
        for (int c = 1; c <= 2; ++c) {
            // No option is called Sync1 or Sync2, so the marker command changes nothing and leaves
            // just this log entry. The entry must not count as an error, because callers compare
            // ErrorCount before and after Send.
            const QString marker = u"Unknown playlist option Sync%1"_s.arg(c);
            // The log keeps the entries of earlier calls, so the new marker is recognised by a
            // count that rises, not by its presence.
            const int before = fBed.LogCount(marker);
            // Both places take the same number: for c = 1 the text is "PLAYLIST 1 OPTION Sync1
            // ON". Each control needs its own marker, since one control's answer says nothing
            // about the other's progress.
            remote->ExecuteCommand(u"PLAYLIST %1 OPTION Sync%1 ON"_s.arg(c));
            ASSERT_TRUE(WaitUntil([&] { return fBed.LogCount(marker) > before; }, std::chrono::seconds(30)))
                << "the command thread of playlist " << c << " no longer answers after " << iText.toStdString();
        }
    }

    // Everything a command could change, as one text.
    QString Fingerprint()
    {
        // Per control the text holds the item titles, the item states, every player's title, state
        // and PFL, the options and the two automation flags. A command that changes something
        // else, such as a cue point, goes unnoticed unless it is added here.
        QStringList parts;
        for (int c = 0; c < 2; ++c) {
            TPlaybackControl& control = *fControl[c];
            QString players;
            // The trailing space separates the players, so that the digits of one state do not run
            // into the next title.
            for (int p = 0; p < control.GetPlayerCount(); ++p)
                players += u"%1:%2%3 "_s.arg(PlayerTitle(c, p))
                               .arg(int(Player(c, p).GetState()))
                               .arg(Player(c, p).GetPFL() ? u"+PFL"_s : QString());
            QString states;
            for (int i = 0; i < control.GetCount(); ++i)
                states += QString::number(int(StateOf(control, i)));
            // The first arg call fills %1 to %3 together; each later one fills the lowest number
            // left, so the order of the calls is the order of the fields.
            parts << u"[%1|%2|%3|%4|%5|%6]"_s.arg(Titles(control), states, players)
                         .arg(control.GetOptions().ToInteger())
                         .arg(control.GetAutomation())
                         .arg(control.GetAutomationPlaying());
        }
        return parts.join(QString());
    }

    // Declared first and so destroyed last: the controls and items are built on its instance.
    TContentBed fBed;
    Ref<TPlaybackControl> fControl[2];
    QMap<QString, Ref<TControlTestItem>> fItems;
};

// One command and what it must do. Each row runs on fresh controls, so its Check may count on the
// starting lists A,B,C,D and E,F plus whatever Setup did.
struct TRow {
    // Not owned: a text put together at run time has to outlive the RunRows call. The same goes
    // for Log.
    const char* Text;
    std::function<void(CommandTest&)> Setup;  // may be empty
    std::function<void(CommandTest&)> Check;
    const char* Log;  // an entry the command adds to the system log; null: none
    bool IsError;  // that entry is an error (every other command logs no error)
};

// Gives the rows access to the fixture's helpers.
class CommandRows : public CommandTest {
protected:
    // Runs every row on controls of its own, so rows neither depend on their order nor inherit
    // changes from one another.
    void RunRows(const std::vector<TRow>& iRows)
    {
        for (const TRow& row : iRows) {
            SCOPED_TRACE(row.Text);
            Reset();
            // After a failed Reset a control may be null or its players not loaded, and the row
            // would crash instead of failing. The flag also stays set after a failed ASSERT in a
            // row's Check, so such a failure ends the run at the next row.
            if (HasFatalFailure())
                return;
            // An empty std::function is false here; calling it would throw.
            if (row.Setup)
                row.Setup(*this);
            // Counted after Setup, so that anything logged by the preparation is not put down to
            // the command.
            const int errors = fBed.ErrorCount();
            const int logged = row.Log ? fBed.LogCount(QString::fromUtf8(row.Log)) : 0;
            Send(QString::fromUtf8(row.Text));
            if (HasFatalFailure())
                return;
            // Send has seen the command finished, so control state is final here; a Check waits
            // only for what the players do afterwards.
            row.Check(*this);
            if (row.Log) {
                EXPECT_TRUE(WaitUntil([&] { return fBed.LogCount(QString::fromUtf8(row.Log)) == logged + 1; }))
                    << "log: " << row.Log;
            }
            // Checked for rows without a log text too: a command that works but logs an error
            // fails its row.
            EXPECT_EQ(fBed.ErrorCount(), errors + (row.IsError ? 1 : 0));
        }
    }

public:
    // Exposed to the rows' lambdas.
    using CommandTest::fBed;
    using CommandTest::fItems;
    using CommandTest::One;
    using CommandTest::Player;
    using CommandTest::PlayerTitle;
    using CommandTest::Two;
    QString Saved;
    // The next index as rememberNext found it; -1 until then. RunRows does not reset it, so a
    // Check may use it only if its own row has rememberNext as Setup.
    int SavedIndex = -1;
    QString File;
};

TEST_F(CommandRows, EveryCommandDoesWhatItSaysOnItsOwnPlaylistOnly)
{
    const QString list = fBed.PlaylistFile(u"two.qvp"_s, {u"F1"_s, u"F2"_s});
    const QString wav = fBed.WavFile(u"tone.wav"_s, 2);
    // The downcast holds because the rows are run by CommandRows itself; the rows take the base
    // type because TRow is declared before CommandRows.
    auto automationOn = [](CommandTest& t) { static_cast<CommandRows&>(t).One().SetAutomation(true); };
    auto rememberNext = [](CommandTest& t) {
        auto& r = static_cast<CommandRows&>(t);
        // Has to be read before the command: the insert commands put their items at this index,
        // and the Check runs when the list has already changed.
        r.SavedIndex = r.One().GetNextIndex();
    };
    // Makes a Check for the whole list. It keeps the pointer, not a copy, so it is meant for
    // string literals.
    auto titles = [](const char* iExpected) {
        return [iExpected](CommandTest& t) {
            auto& r = static_cast<CommandRows&>(t);
            EXPECT_EQ(Titles(r.One()), QString::fromLatin1(iExpected));
            EXPECT_EQ(Titles(r.Two()), u"E,F"_s) << "the other playlist is not touched";
        };
    };
    auto at = [](CommandRows& r, int iIndex) { return r.One().GetItem(iIndex)->GetTitle(); };
    const QString loaded = u"Loaded "_s + list;

    std::vector<TRow> all = {
        {"AUTOMATION 1 ON",
         {},
         [](CommandTest& t) {
             auto& r = static_cast<CommandRows&>(t);
             EXPECT_TRUE(r.One().GetAutomation());
             EXPECT_FALSE(r.Two().GetAutomation());
         },
         nullptr,
         false},
        {"AUTOMATION 1 OFF", automationOn,
         [](CommandTest& t) { EXPECT_FALSE(static_cast<CommandRows&>(t).One().GetAutomation()); }, nullptr, false},
        {"AUTOMATION 1 ON/OFF",
         {},
         [](CommandTest& t) { EXPECT_TRUE(static_cast<CommandRows&>(t).One().GetAutomation()); },
         nullptr,
         false},
        {"AUTOMATION 1 PLAY", automationOn,
         [](CommandTest& t) {
             auto& r = static_cast<CommandRows&>(t);
             EXPECT_TRUE(r.One().GetAutomationPlaying());
             // The automation flag is set when Send returns, but the item turns to playing only
             // once its player has started, hence the wait.
             EXPECT_TRUE(WaitUntil([&] { return StateOf(r.One(), 0) == pisPlaying; }, std::chrono::seconds(30)));
         },
         nullptr, false},
        {"AUTOMATION 1 NEXT", automationOn,
         [](CommandTest& t) {
             // Not playing yet: NEXT sets the automation going and the first item starts.
             auto& r = static_cast<CommandRows&>(t);
             EXPECT_TRUE(r.One().GetAutomationPlaying());
             EXPECT_TRUE(WaitUntil([&] { return StateOf(r.One(), 0) == pisPlaying; }, std::chrono::seconds(30)));
         },
         nullptr, false},
        {"AUTOMATION 1 FORCENEXT", automationOn,
         [](CommandTest& t) {
             // With nothing playing there is nothing to cut short, so FORCENEXT has the same
             // result here as NEXT.
             auto& r = static_cast<CommandRows&>(t);
             EXPECT_TRUE(r.One().GetAutomationPlaying());
             EXPECT_TRUE(WaitUntil([&] { return StateOf(r.One(), 0) == pisPlaying; }, std::chrono::seconds(30)));
         },
         nullptr, false},
        {"AUTOMATION 1 STOP",
         [](CommandTest& t) {
             auto& r = static_cast<CommandRows&>(t);
             // A run has to be under way first: on a fresh control GetAutomationPlaying is false
             // anyway, and the Check would pass without the command doing anything.
             r.One().SetAutomation(true);
             r.One().AutomationPlay();
         },
         [](CommandTest& t) { EXPECT_FALSE(static_cast<CommandRows&>(t).One().GetAutomationPlaying()); }, nullptr,
         false},
        {"AUTOMATION 1 BREAK",
         [](CommandTest& t) {
             auto& r = static_cast<CommandRows&>(t);
             r.One().SetAutomation(true);
             r.One().AutomationPlay();
         },
         [](CommandTest& t) {
             auto& r = static_cast<CommandRows&>(t);
             EXPECT_FALSE(r.One().GetAutomationPlaying());
             EXPECT_TRUE(r.One().GetAutomation()) << "a break ends the run, not the automation";
         },
         nullptr, false},
        {"PLAYLIST 1 NEXT",
         {},
         [](CommandTest& t) {
             auto& r = static_cast<CommandRows&>(t);
             // In assist mode NEXT starts the first item in its player; the same player of
             // playlist 2 stays loaded.
             EXPECT_TRUE(WaitUntil([&] { return r.Player(0, 0).GetState() == psPlaying; }));
             EXPECT_EQ(StateOf(r.One(), 0), pisPlaying);
             EXPECT_EQ(r.Player(1, 0).GetState(), psLoaded);
         },
         nullptr,
         false},
        {"PLAYLIST 1 AUTOMIX",
         [](CommandTest& t) {
             // The instance has no rules: a pass puts every item back to its snapshot.
             auto& r = static_cast<CommandRows&>(t);
             // The snapshot comes before the change, so the 2.0 is not part of it and has to
             // disappear when the pass restores the item. Taken the other way round, the restored
             // value would be 2.0 again.
             r.fItems[u"C"_s]->CreateSnapshot(true);
             r.fItems[u"C"_s]->SetCuePosition(ptStartNext, 2.0);
         },
         [](CommandTest& t) {
             auto& r = static_cast<CommandRows&>(t);
             EXPECT_NE(r.fItems[u"C"_s]->GetCuePosition(ptStartNext), 2.0);
         },
         nullptr, false},
        {"PLAYLIST 1 SWAP 1 2",
         {},
         [](CommandTest& t) {
             auto& r = static_cast<CommandRows&>(t);
             EXPECT_EQ(r.PlayerTitle(0, 0), u"B"_s);
             EXPECT_EQ(r.PlayerTitle(0, 1), u"A"_s);
             EXPECT_EQ(r.PlayerTitle(1, 0), u"E"_s);
         },
         nullptr,
         false},
        {"PLAYLIST 1 SWAP 2 1 and more words",
         {},
         [](CommandTest& t) {
             // The order of the two numbers makes no difference, and words after the second are
             // ignored.
             auto& r = static_cast<CommandRows&>(t);
             EXPECT_EQ(r.PlayerTitle(0, 0), u"B"_s);
             EXPECT_EQ(r.PlayerTitle(0, 1), u"A"_s);
         },
         nullptr,
         false},
        {"PLAYLIST 1 OPTION AutoMix ON",
         {},
         [](CommandTest& t) {
             auto& r = static_cast<CommandRows&>(t);
             EXPECT_TRUE(r.One().GetOptions().Contains(plcoAutoMix));
             EXPECT_FALSE(r.Two().GetOptions().Contains(plcoAutoMix));
         },
         nullptr,
         false},
        {"PLAYLIST 1 OPTION CleanUpHistory OFF",
         {},
         [](CommandTest& t) {
             auto& r = static_cast<CommandRows&>(t);
             // Comparing the whole set, not one flag, also shows that no other option was changed.
             TPlaybackControlOptions expected = DefaultPlaybackControlOptions();
             expected.Exclude(plcoCleanUpHistory);
             EXPECT_EQ(r.One().GetOptions(), expected);
         },
         nullptr,
         false},
        {"PLAYLIST 1 OPTION repeatmode ON/OFF",
         {},
         [](CommandTest& t) {
             // ON/OFF flips the option: cleared on a fresh control, it ends up set. The
             // AutomationSinglePlayer row covers the other direction.
             EXPECT_TRUE(static_cast<CommandRows&>(t).One().GetOptions().Contains(plcoRepeatMode))
                 << "the key in any case";
         },
         nullptr,
         false},
        {"PLAYLIST 1 OPTION AutomationSinglePlayer ON/OFF",
         {},
         [](CommandTest& t) {
             EXPECT_FALSE(static_cast<CommandRows&>(t).One().GetOptions().Contains(plcoAutomationSinglePlayer));
         },
         nullptr,
         false},
        {"PLAYLIST 1 CHECK", {}, [](CommandTest&) {}, "Error check completed, no errors found", false},
        {"PLAYLIST 1 CHECK", [](CommandTest& t) { static_cast<CommandRows&>(t).fItems[u"D"_s]->Vanished = true; },
         [](CommandTest& t) {
             auto& r = static_cast<CommandRows&>(t);
             // D is item 3 and can no longer be found; C, item 2, shows that the flag goes to the
             // failing item and not to its neighbour.
             EXPECT_TRUE(r.One().GetMetadata(3)->GetStatusFlags().Contains(pisfError));
             EXPECT_FALSE(r.One().GetMetadata(2)->GetStatusFlags().Contains(pisfError));
         },
         "Error check completed, 1 errors found", true},
        {"PLAYLIST 1 CLEAR",
         {},
         [](CommandTest& t) {
             auto& r = static_cast<CommandRows&>(t);
             EXPECT_EQ(r.One().GetCount(), 0);
             EXPECT_EQ(r.fBed.Bed.RecycleBin()->GetCount(), 0) << "a clear passes the recycle bin by";
         },
         nullptr,
         false},
    };
    // The rows store bare pointers, so these arrays are named locals that live until RunRows
    // returns. The constData of a temporary would dangle as soon as its row had been added.
    const QByteArray load = (u"PLAYLIST 1 LOAD "_s + list).toUtf8();
    const QByteArray insert = (u"PLAYLIST 1 INSERT "_s + list).toUtf8();
    const QByteArray append = (u"PLAYLIST 1 APPEND "_s + list).toUtf8();
    const QByteArray addFile = (u"PLAYLIST 1 ADDFILE "_s + wav).toUtf8();
    const QByteArray insertFile = (u"PLAYLIST 1 INSERTFILE "_s + wav).toUtf8();
    const QByteArray loadedLog = loaded.toUtf8();
    const QByteArray insertedLog = (u"Inserted "_s + list).toUtf8();
    const QByteArray appendedLog = (u"Appended "_s + list).toUtf8();
    all.push_back({load.constData(), {}, titles("F1,F2"), loadedLog.constData(), false});
    // Two items go into a list of four: the count becomes 6, with F1 at the remembered index and
    // F2 right behind it.
    all.push_back({insert.constData(), rememberNext,
                   [at](CommandTest& t) {
                       auto& r = static_cast<CommandRows&>(t);
                       // Has to be an ASSERT: with fewer items the reads below could go past the
                       // end of the list.
                       ASSERT_EQ(r.One().GetCount(), 6);
                       EXPECT_EQ(at(r, r.SavedIndex), u"F1"_s);
                       EXPECT_EQ(at(r, r.SavedIndex + 1), u"F2"_s);
                   },
                   insertedLog.constData(), false});
    all.push_back({append.constData(), {}, titles("A,B,C,D,F1,F2"), appendedLog.constData(), false});
    all.push_back({addFile.constData(),
                   {},
                   [wav](CommandTest& t) {
                       auto& r = static_cast<CommandRows&>(t);
                       ASSERT_EQ(r.One().GetCount(), 5);
                       // Four items were there before, so the added file is at index 4, the last
                       // place.
                       auto* file = dynamic_cast<IFilePlaylistItem*>(r.One().GetItem(4).get());
                       ASSERT_NE(file, nullptr);
                       EXPECT_EQ(file->GetFilename(), wav);
                   },
                   nullptr,
                   false});
    all.push_back({insertFile.constData(), rememberNext,
                   [wav](CommandTest& t) {
                       auto& r = static_cast<CommandRows&>(t);
                       ASSERT_EQ(r.One().GetCount(), 5);
                       auto* file = dynamic_cast<IFilePlaylistItem*>(r.One().GetItem(r.SavedIndex).get());
                       ASSERT_NE(file, nullptr);
                       EXPECT_EQ(file->GetFilename(), wav);
                   },
                   nullptr, false});
    // The instance has no music database yet: the ID commands say so and add nothing.
    all.push_back(
        {"PLAYLIST 1 ADDID ID7", {}, titles("A,B,C,D"), "Error adding ID7: No music database is configured", true});
    all.push_back({"PLAYLIST 1 INSERTID ID7",
                   {},
                   titles("A,B,C,D"),
                   "Error inserting ID7: No music database is configured",
                   true});
    // The log entry names the position, not the ID. Position 4 gets past the range check, which
    // comes before the database is asked for: 999 in the next test is refused for its range.
    all.push_back({"PLAYLIST 1 INSERTIDAT 4 ID7",
                   {},
                   titles("A,B,C,D"),
                   "Error inserting 4: No music database is configured",
                   true});
    // This text carries no playlist number and is taken by both controls, so two players in each
    // of the two lists have to follow.
    all.push_back({"ALL PLAYERS PFL ON",
                   {},
                   [](CommandTest& t) {
                       auto& r = static_cast<CommandRows&>(t);
                       for (int c = 0; c < 2; ++c)
                           for (int p = 0; p < 2; ++p)
                               EXPECT_TRUE(WaitUntil([&] { return r.Player(c, p).GetPFL(); })) << c << "/" << p;
                   },
                   nullptr,
                   false});
    // Needs the fresh controls of its row: a player whose PFL is still on from the row above would
    // refuse to start.
    all.push_back({"ALL PLAYERS START",
                   {},
                   [](CommandTest& t) {
                       auto& r = static_cast<CommandRows&>(t);
                       for (int c = 0; c < 2; ++c)
                           for (int p = 0; p < 2; ++p)
                               EXPECT_TRUE(WaitUntil([&] { return r.Player(c, p).GetState() == psPlaying; }))
                                   << c << "/" << p;
                   },
                   nullptr,
                   false});
    RunRows(all);
}

// Texts that are not for a control, or malformed: the state stays exactly as it was; the
// malformed ones say why in the system log, and the thread answers the next text.
TEST_F(CommandRows, TextsForOthersAndMalformedOnesChangeNothing)
{
    struct TCase {
        const char* Text;
        const char* Log;  // the error it logs; null: ignored without a word
    };
    // Keywords count in upper case only, so "playlist" and "on" do not match, while an option's
    // key may be in any case. Playlist 10 must not be taken for playlist 1, and playlist 3 has no
    // control here. 99999999999 is beyond a 32-bit int, whose largest value is 2147483647. A log
    // text ending in a colon is just the start of the entry; the reason after it is left open.
    const TCase cases[] = {
        {"playlist 1 clear", nullptr},
        {"PLAYLIST 10 CLEAR", nullptr},
        {"PLAYLIST 1 JINGLE", nullptr},
        {"AUTOMATION 1 on", nullptr},
        {"AUTOMATION 3 ON", nullptr},
        {"PLAYLIST 1 SWAP 0 1", "There is no player 0 in playlist 1"},
        {"PLAYLIST 1 SWAP 1 3", "There is no player 3 in playlist 1"},
        {"PLAYLIST 1 SWAP 1 99999999999", "Error executing PLAYLIST 1 SWAP 1 99999999999"},
        {"PLAYLIST 1 SWAP 1", "Invalid command: PLAYLIST 1 SWAP 1"},
        {"PLAYLIST 1 OPTION automix on", "Invalid command: PLAYLIST 1 OPTION automix on"},
        {"PLAYLIST 1 LOAD", "Invalid command: PLAYLIST 1 LOAD"},
        {"PLAYLIST 1 LOAD /nowhere/missing.qvp", "Error loading /nowhere/missing.qvp: "},
        {"PLAYLIST 1 INSERT /nowhere/missing.qvp", "Error inserting /nowhere/missing.qvp: "},
        {"PLAYLIST 1 APPEND /nowhere/missing.m3u", "Error appending /nowhere/missing.m3u: "},
        {"PLAYLIST 1 INSERTIDAT 999 ID7",
         "Error inserting 999: Position 999 is beyond the end of the playlist (4 items)"},
        {"PLAYLIST 1 INSERTIDAT 99999999999 ID7", "Error inserting 99999999999: "},
        {"PLAYLIST 1 INSERTIDAT 1", "Invalid command: PLAYLIST 1 INSERTIDAT 1"},
        {"ALL PLAYERS JUMP", "Invalid command: ALL PLAYERS JUMP"},
    };
    // One Reset serves all cases, since none of them may change anything.
    Reset();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // Taken anew for each case, so that a text which does change something fails its own case
        // and not all those after it.
        const QString before = Fingerprint();
        const int errors = fBed.ErrorCount();
        const int logged = c.Log ? fBed.LogCount(QString::fromUtf8(c.Log)) : 0;
        Send(QString::fromUtf8(c.Text));
        if (HasFatalFailure())
            return;
        EXPECT_EQ(Fingerprint(), before);
        if (c.Log) {
            EXPECT_TRUE(WaitUntil([&] { return fBed.LogCount(QString::fromUtf8(c.Log)) == logged + 1; }))
                << "log: " << c.Log;
            // Both controls are offered the text; an error count up by two would mean that the
            // wrong one complained as well.
            EXPECT_EQ(fBed.ErrorCount(), errors + 1) << "one error, by one control";
        } else {
            EXPECT_EQ(fBed.ErrorCount(), errors);
        }
    }
    // The thread that met all of that still does what it is told.
    Send(u"PLAYLIST 1 SWAP 1 2"_s);
    // Read without waiting: Send returned only after the control had finished the swap.
    EXPECT_EQ(PlayerTitle(0, 0), u"B"_s);
    const TLogCategory warning = lcWarning;
    // Counts warnings alone, because the refusal is expected as a warning and not as an error.
    const int warnings = fBed.LogCount(u"AllowAutomation"_s, &warning);
    Send(u"PLAYLIST 1 OPTION AllowAutomation OFF"_s);
    EXPECT_TRUE(One().GetOptions().Contains(plcoAllowAutomation)) << "never switched by a command";
    EXPECT_EQ(fBed.LogCount(u"AllowAutomation"_s, &warning), warnings + 1);
}

// Checking items opens their audio, which may take long: the control's lock stays free for the
// update cycle and the operator meanwhile.
TEST_F(CommandTest, ACheckOpensTheAudioWithoutHoldingTheControlsLock)
{
    Reset();
    Ref<TControlTestItem> slow = fItems[u"D"_s];
    // Set after Reset, and on D, which is in no player: the builds that loaded the players are
    // over, so the one held up is the check's.
    slow->HoldBuilds = true;
    // Builds may have been counted before, so the check has reached the audio when the number
    // rises above this one.
    const int entered = slow->BuildsEntered;
    // Not through Send: its marker would queue up behind the check, which cannot end while the
    // build is held, and the wait would time out.
    fBed.Instance()->GetRemoteController()->ExecuteCommand(u"PLAYLIST 1 CHECK"_s);
    ASSERT_TRUE(WaitUntil([&] { return slow->BuildsEntered > entered; }, std::chrono::seconds(30)));
    // With a time limit, so that a control that is still locked makes the test fail instead of
    // hang.
    const bool free = One().BeginUpdateWithTimeout(5000);
    if (free) {
        // A real change to the list while the check is under way, which the final count of 5
        // confirms.
        One().Add(fBed.Bed.Item(u"Added meanwhile"_s, 5, 0.1f).get());
        One().EndUpdate();
    }
    // Released before anything is judged: the check can then finish whether or not the lock was
    // free.
    slow->HoldBuilds = false;
    EXPECT_TRUE(free) << "the control stayed locked while an item's audio was opened";
    // D was slow, not broken, so the check must still end without errors.
    EXPECT_TRUE(WaitUntil([&] { return fBed.LogCount(u"Error check completed, no errors found"_s) == 1; }));
    EXPECT_EQ(One().GetCount(), free ? 5 : 4);
}

TEST_F(CommandTest, ContentInfoChangesAndDetachedPlaysReachTheControl)
{
    Reset();
    testsupport::TMessageRecorder recorder(fBed.Instance(), u"ContentRecorder"_s);
    One().AddObserver(recorder.Handle());
    // The items the test added made the content modified; a real change is a change back.
    ASSERT_TRUE(One().GetContentInfo()->GetStatusFlags().Contains(pcsfModifiedLocally));
    // Clearing the flags counts as a change because one was set; writing back the same value might
    // send nothing.
    One().GetContentInfo()->SetStatusFlags({});
    EXPECT_TRUE(recorder.WaitFor(MSG_PLAYBACKCONTROL_CONTENTINFOCHANGE, 1));
    // The recorder is a local and goes at the end of the test, while the control lives until the
    // fixture is torn down.
    One().RemoveObserver(recorder.Handle());

    Ref<TControlTestItem> detached = fBed.Bed.Item(u"Detached"_s, 5, 0.1f);
    // The item is never added to the list: it travels in the message, which the control handles
    // later, hence the wait below.
    fBed.Instance()->GetMessageDispatcher()->PostMessage(One().GetMessageHandle(), 0, MSG_PLAYBACKCONTROL_PLAY_DETACHED,
                                                         {ItemVariant(detached.get())}, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return One().GetBackgroundSourceControls().size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(One().GetBackgroundSourceControls()[0].SourceControl->GetItem().get(),
              static_cast<IPlaylistItem*>(detached.get()));
    EXPECT_EQ(One().GetCount(), 4) << "a detached play is not in the list";
}

}  // namespace
