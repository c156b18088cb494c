// The WheatNet-IP family's settings and lines: the remotes' sections written and read, the
// mixer's input events and the BLADE's SLIO reports as tables of lines, and what each asks the
// device to report after a connection.
#include "remote/wheatstone/wheatstone_types.h"

#include "classes/config/config_values.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace WheatstoneTypes;

namespace {

// Checks the text forms of the remotes in memory, with no connection open. A settings record is
// written to a section, which this helper flattens to "name=value" strings so that one comparison
// covers keys, values and order; the section is then read into a second record, which must equal
// the first. The line parsers are run over tables of accepted and rejected lines. The last test
// goes from a filled record to the requests sent after a connection. Throughout, array indexes
// start at 0, while keys, lines and lookups count from 1.
QStringList Lines(IConfigValues* iSection)
{
    QStringList lines;
    // The value is fetched by name, not by position, so each string also shows that the listed
    // name leads to its value.
    for (int i = 0; i < iSection->GetCount(); ++i)
        lines << iSection->GetName(i) + u"="_s + iSection->GetValue(iSection->GetName(i));
    return lines;
}

TEST(WheatstoneTypes, TheMixerSectionHoldsOnlyTheSetCommandsInOrder)
{
    auto data = std::make_unique<TWheatNetMixerRemoteConfigData>();
    // Set out of order: the section has inputs ascending, commands in the enumeration's order.
    data->InputCommands[63][icCueOn] = u"PLAYER 2-1 PFL ON"_s;
    data->InputCommands[11][icCueOff] = u"PLAYER 1-1 PFL OFF"_s;
    data->InputCommands[11][icChannelOn] = u"PLAYER 1-1 START"_s;
    // Index 0 becomes Input1. The value holds a semicolon and a space and must come through as one
    // entry, not be split into two commands.
    data->InputCommands[0][icChannelOff] = u"PLAYER 1-2 STOP; SLEEP 100"_s;
    Ref<IConfigValues> section(new TConfigStringList());
    data->GetConfig(section.get());
    // Comparing the whole list also proves that unset commands write no key. Input 12 had CueOff
    // set first, yet ChannelOn precedes it here.
    EXPECT_EQ(Lines(section.get()), (QStringList{u"Input1ChannelOff=PLAYER 1-2 STOP; SLEEP 100"_s,
                                                 u"Input12ChannelOn=PLAYER 1-1 START"_s,
                                                 u"Input12CueOff=PLAYER 1-1 PFL OFF"_s,
                                                 u"Input64CueOn=PLAYER 2-1 PFL ON"_s}));

    // Read back into a record that had other commands: a key not in the section is empty.
    auto read = std::make_unique<TWheatNetMixerRemoteConfigData>();
    read->InputCommands[1][icCueOn] = u"STALE"_s;
    read->SetConfig(section.get());
    EXPECT_TRUE(*read == *data);
    // Command() takes the number from 1, so 12 reads InputCommands[11].
    EXPECT_EQ(read->Command(12, icCueOff), u"PLAYER 1-1 PFL OFF"_s);
    EXPECT_EQ(read->Command(0, icChannelOn), QString());
    // 0 and 65 lie just outside 1..64 and must give an empty string rather than reach index -1 or
    // 64 of the table.
    EXPECT_EQ(read->Command(65, icChannelOn), QString());
}

TEST(WheatstoneTypes, TheBladeSectionHoldsOnBeforeOffOfEachSLIO)
{
    auto data = std::make_unique<TWheatNetBladeRemoteConfigData>();
    // The second index is the state, 0 for off and 1 for on. The section lists on first, the
    // reverse of the index order.
    data->SLIOCommands[191][0] = u"LAST OFF"_s;
    data->SLIOCommands[4][0] = u"PLAYER 1-1 STOP"_s;
    data->SLIOCommands[4][1] = u"PLAYER 1-1 START"_s;
    data->SLIOCommands[6][1] = u"CARTWALL 1 START"_s;
    Ref<IConfigValues> section(new TConfigStringList());
    data->GetConfig(section.get());
    EXPECT_EQ(Lines(section.get()), (QStringList{u"SLIO5On=PLAYER 1-1 START"_s, u"SLIO5Off=PLAYER 1-1 STOP"_s,
                                                 u"SLIO7On=CARTWALL 1 START"_s, u"SLIO192Off=LAST OFF"_s}));
    auto read = std::make_unique<TWheatNetBladeRemoteConfigData>();
    read->SLIOCommands[0][1] = u"STALE"_s;
    read->SetConfig(section.get());
    // The stale on command of SLIO 1 has no key in the section, so the records are equal only if
    // SetConfig cleared it.
    EXPECT_TRUE(*read == *data);
    EXPECT_EQ(read->Command(5, false), u"PLAYER 1-1 STOP"_s);
    EXPECT_EQ(read->Command(193, true), QString());
}

TEST(WheatstoneTypes, MixerLinesAreReadAsInputEvents)
{
    const struct {
        const char* Line;
        int Input;  // 0: no event
        // Compared only for accepted lines; in rows with input 0 it is a filler.
        TWheatstoneInputCommand Command;
    } rows[] = {
        {"<INPUT_EVENT:12|CUE:1>", 12, icCueOn},
        {"<INPUT_EVENT:12|CUE:0>", 12, icCueOff},
        {"<INPUT_EVENT:1|ON:1>", 1, icChannelOn},
        {"<INPUT_EVENT:64|ON:0>", 64, icChannelOff},
        {"<INPUT_EVENT:007|ON:1>", 7, icChannelOn},
        {"<INPUT_EVENT:12|CUE:2>", 0, icChannelOn},  // values other than 0 and 1
        {"<INPUT_EVENT:0|ON:1>", 0, icChannelOn},   // inputs outside 1..64
        {"<INPUT_EVENT:65|ON:1>", 0, icChannelOn},
        {"<INPUT_EVENT:99999999999|ON:1>", 0, icChannelOn},  // no number that fits
        {"<INPUT_EVENT:12|FADER:1>", 0, icChannelOn},  // other switches
        {"<INPUT_EVENT:12|on:1>", 0, icChannelOn},
        {"<INPUT_EVENT:12|CUE:10>", 0, icChannelOn},  // one digit only
        {"<INPUT_EVENT:12|CUE:1> ", 0, icChannelOn},  // nothing after the event
        {" <INPUT_EVENT:12|CUE:1>", 0, icChannelOn},
        {"<INPUT_EVENT:-3|ON:1>", 0, icChannelOn},
        {"<INPUT_EVENT:12|CUE:1", 0, icChannelOn},
        {"<SYS|MODEL:E-6>", 0, icChannelOn},
        {"", 0, icChannelOn},
    };
    for (const auto& row : rows) {
        // A new event for each row, so a field the parser failed to set can't pass on the value of
        // the row before.
        TWheatNetInputEvent event;
        const bool read = WheatNetParseInputEvent(QString::fromLatin1(row.Line), event);
        EXPECT_EQ(read, row.Input != 0) << row.Line;
        // A wrongly rejected line has already failed above; its fields are not compared as well.
        if (read && row.Input != 0) {
            EXPECT_EQ(event.Input, row.Input) << row.Line;
            EXPECT_EQ(event.Command, row.Command) << row.Line;
        }
    }
}

TEST(WheatstoneTypes, BladeLinesAreReadAsEventsOrQueryReplies)
{
    using K = TWheatNetSLIOReport;
    const struct {
        const char* Line;
        int SLIO;  // 0: not read
        // The word before the colon decides it: SLIOEVENT gives skEvent, SLIO with a level gives
        // skState.
        K::TKind Kind;
        bool On;
    } rows[] = {
        {"<SLIOEVENT:5|LVL:1>", 5, K::skEvent, true},
        {"<SLIOEVENT:5|LVL:0>", 5, K::skEvent, false},
        {"<SLIOEVENT:192|LVL:7>", 192, K::skEvent, false},  // a digit other than 1 is off
        {"<SLIO:1|LVL:1>", 1, K::skState, true},
        {"<SLIO:30|LVL:2>", 30, K::skState, false},
        {"<SLIOEVENT:0|LVL:1>", 0, K::skEvent, false},
        {"<SLIOEVENT:193|LVL:1>", 0, K::skEvent, false},
        {"<SLIO:193|LVL:1>", 0, K::skEvent, false},
        {"<SLIOEVENT:5|LVL:11>", 0, K::skEvent, false},
        {"<SLIOEVENT:5|LVL:>", 0, K::skEvent, false},
        {"<SLIO:5?LVL>", 0, K::skEvent, false},  // our own query echoed
        {"<SLIOSUB:5|LVL:1>", 0, K::skEvent, false},
        {"<INPUT_EVENT:5|ON:1>", 0, K::skEvent, false},
        {"", 0, K::skEvent, false},
    };
    for (const auto& row : rows) {
        TWheatNetSLIOReport report;
        const bool read = WheatNetParseSLIOReport(QString::fromLatin1(row.Line), report);
        // The row's text is added to the failure message, as the loop would otherwise not show
        // which line failed.
        EXPECT_EQ(read, row.SLIO != 0) << row.Line;
        if (read && row.SLIO != 0) {
            EXPECT_EQ(report.SLIO, row.SLIO) << row.Line;
            EXPECT_EQ(report.Kind, row.Kind) << row.Line;
            EXPECT_EQ(report.On, row.On) << row.Line;
        }
    }
}

TEST(WheatstoneTypes, OnlyInputsAndSLIOsWithCommandsAreSubscribed)
{
    auto mixer = std::make_unique<TWheatNetMixerRemoteConfigData>();
    EXPECT_TRUE(WheatNetMixerSubscriptions(*mixer).isEmpty());
    // An off command alone still subscribes with "CUE:1": the 1 asks for reports of the switch and
    // doesn't select the on state.
    mixer->InputCommands[2][icCueOff] = u"X"_s;     // input 3: CUE only
    mixer->InputCommands[11][icChannelOff] = u"X"_s;  // input 12: ON only
    mixer->InputCommands[63][icChannelOn] = u"X"_s;   // input 64: both
    mixer->InputCommands[63][icCueOn] = u"X"_s;
    // One request per switch, inputs ascending and ON before CUE, so input 64 gives two lines.
    EXPECT_EQ(WheatNetMixerSubscriptions(*mixer),
              (QStringList{u"<INPUTSUBSCRIBE:3|CUE:1>"_s, u"<INPUTSUBSCRIBE:12|ON:1>"_s, u"<INPUTSUBSCRIBE:64|ON:1>"_s,
                           u"<INPUTSUBSCRIBE:64|CUE:1>"_s}));

    auto blade = std::make_unique<TWheatNetBladeRemoteConfigData>();
    EXPECT_TRUE(WheatNetBladeSubscribedSLIOs(*blade).isEmpty());
    blade->SLIOCommands[191][0] = u"X"_s;
    blade->SLIOCommands[4][1] = u"X"_s;
    // Filled as 192 then 5 but returned ascending. Either state's command is enough to list a
    // SLIO.
    EXPECT_EQ(WheatNetBladeSubscribedSLIOs(*blade), (QList<int>{5, 192}));

    // These texts carry no line end, and their form is what the simulator's patterns match in
    // full.
    EXPECT_EQ(WheatNetSubscribeSLIOText(5), QByteArray("<SLIOSUB:5|LVL:1>"));
    EXPECT_EQ(WheatNetQuerySLIOText(192), QByteArray("<SLIO:192?LVL>"));
    EXPECT_EQ(WheatNetSetSLIOLine(7, true), u"<SLIO:7|LVL:1>"_s);
    // 300 is beyond the 192 SLIOs of the settings, yet the number is written as given, neither
    // clamped nor refused.
    EXPECT_EQ(WheatNetSetSLIOLine(300, false), u"<SLIO:300|LVL:0>"_s);
}

}  // namespace
