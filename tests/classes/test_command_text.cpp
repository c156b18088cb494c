// Command texts, cue-position groups and colours, and the text and JSON forms of system-log
// entries.
#include "classes/files/command_text.h"
#include "classes/json/document_tree.h"
#include "classes/enums/enum_types.h"
#include "classes/json/json_reader.h"
#include "../test_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(CommandTexts, PlayerAndCartwallCommandsInDeclarationOrder)
{
    // A text's position in the list is the numeric value of its command, so the order here must
    // follow the enumeration.
    const QStringList player = {u"(none)"_s, u"START"_s, u"PAUSE"_s, u"STOP"_s, u"FADEOUT"_s, u"START/PAUSE"_s,
                                u"PAUSE/STOP"_s, u"PAUSE/PAUSE/STOP"_s, u"START/PAUSE/STOP"_s, u"START/STOP"_s,
                                u"START/FADEOUT"_s, u"PFL ON"_s, u"PFL OFF"_s, u"PFL ON/OFF"_s, u"RESET"_s, u"CLOSE"_s};
    // Stops the test if a command is added without a text here, before the loop compares a list
    // that no longer matches.
    ASSERT_EQ(player.size(), EnumValueCount<TPlayerCommand>);
    for (int i = 0; i < player.size(); ++i)
        EXPECT_EQ(PlayerCommandToText(TPlayerCommand(i)), player[i]) << i;

    // The two enumerations number their commands differently: "RESET" is 14 for the player but 10
    // for the cartwall. A value of one must not be cast to the other.
    const QStringList cartwall = {u"CLICK"_s, u"START"_s, u"PAUSE"_s, u"STOP"_s, u"FADEOUT"_s, u"START/PAUSE"_s,
                                  u"PAUSE/STOP"_s, u"START/PAUSE/STOP"_s, u"START/STOP"_s, u"START/FADEOUT"_s,
                                  u"RESET"_s, u"CLOSE"_s, u"SELECT"_s, u"DESELECT"_s, u"SELECT/DESELECT"_s};
    ASSERT_EQ(cartwall.size(), EnumValueCount<TCartwallItemCommand>);
    for (int i = 0; i < cartwall.size(); ++i)
        EXPECT_EQ(CartwallItemCommandToText(TCartwallItemCommand(i)), cartwall[i]) << i;

    // 16 and 15 are the first values past the end of their lists, -1 lies before the start. They
    // give an empty text instead of reading outside the table.
    EXPECT_EQ(PlayerCommandToText(TPlayerCommand(16)), u""_s);
    EXPECT_EQ(PlayerCommandToText(TPlayerCommand(-1)), u""_s);
    EXPECT_EQ(CartwallItemCommandToText(TCartwallItemCommand(15)), u""_s);
}

TEST(CommandTexts, CuePositionGroupsKeysAndColours)
{
    struct TRow {
        TCuePositionType Type;
        int Group;
        const char16_t* UpperKey;
    };
    // Groups do not follow the order of the types: ptFadeIn is second in the list but belongs to
    // group 6 with the other fades. The keys are the names in upper case without the prefix.
    const TRow rows[] = {
        {ptCueIn, 0, u"CUEIN"},       {ptFadeIn, 6, u"FADEIN"},       {ptRamp1, 1, u"RAMP1"},
        {ptRamp2, 1, u"RAMP2"},       {ptRamp3, 1, u"RAMP3"},         {ptHookIn, 2, u"HOOKIN"},
        {ptHookFade, 2, u"HOOKFADE"}, {ptHookOut, 2, u"HOOKOUT"},     {ptLoopIn, 3, u"LOOPIN"},
        {ptLoopOut, 3, u"LOOPOUT"},   {ptOutro, 4, u"OUTRO"},         {ptStartNext, 5, u"STARTNEXT"},
        {ptFadeOut, 6, u"FADEOUT"},   {ptFadeEnd, 6, u"FADEEND"},     {ptCueOut, 7, u"CUEOUT"},
        {ptPreroll, 8, u"PREROLL"},   {ptAnchor, 8, u"ANCHOR"},
    };
    ASSERT_EQ(int(std::size(rows)), EnumValueCount<TCuePositionType>);
    for (const TRow& row : rows) {
        EXPECT_EQ(CuePositionTypeToGroup(row.Type), row.Group) << row.Type;
        EXPECT_EQ(CuePositionTypeToUpperKey(row.Type), QString::fromUtf16(row.UpperKey));
    }
    // Values outside the enumeration answer group 0, which is also the group of ptCueIn, so the
    // result alone does not reveal a bad type.
    EXPECT_EQ(CuePositionTypeToGroup(TCuePositionType(17)), 0);
    EXPECT_EQ(CuePositionTypeToGroup(TCuePositionType(-3)), 0);

    // Indexed by group, as TColor numbers with red in the low byte: group 0 is 65280, 0x00FF00,
    // green, and group 7 is 255, red.
    const TColor colors[] = {65280, 65535, 16711935, 42495, 32896, 12639424, 15780518, 255, 4227327};
    for (int group = 0; group < 9; ++group)
        EXPECT_EQ(CuePositionGroupColor(group), colors[group]) << group;
    // Outside 0 to 8 the result is 0, a value that none of the nine groups uses.
    EXPECT_EQ(CuePositionGroupColor(-1), 0);
    EXPECT_EQ(CuePositionGroupColor(9), 0);
}

namespace {

// Leaves Data empty, so the entry takes the three-field form unless a test adds data itself.
TSystemLogEntry Entry(TLogCategory iLevel, const QString& iMessage)
{
    TSystemLogEntry entry;
    entry.SeqNo = 41;
    entry.Timestamp = EncodeDateTime(2024, 3, 9, 17, 45, 12, 345);
    entry.LogLevel = iLevel;
    entry.LogMessage = iMessage;
    return entry;
}

}  // namespace

TEST(SystemLogEntries, WithoutDataTheLineHasThreeFieldsAndTheObjectThreeMembers)
{
    const TSystemLogEntry entry = Entry(lcError, u"Player 1: file not found"_s);
    const QStringList fields = SystemLogEntryToText(entry).split(u'\t');
    ASSERT_EQ(fields.size(), 3);
    // Checks that hour, minute and second appear, without fixing the separators or the layout of
    // the time text.
    EXPECT_TRUE(fields[0].contains(u"17"_s) && fields[0].contains(u"45"_s) && fields[0].contains(u"12"_s)) << fields[0].toStdString();
    EXPECT_EQ(fields[1], u"Error"_s);
    EXPECT_EQ(fields[2], u"Player 1: file not found"_s);

    Ref<IPersistentObject> json = SystemLogEntryToJSON(entry);
    EXPECT_EQ(json->GetNamesArray(), (QStringList{u"Timestamp"_s, u"Level"_s, u"Message"_s}));
    EXPECT_EQ(json->AsJSon(false, false),
              u"{\"Timestamp\":\"2024-03-09T17:45:12.345\",\"Level\":\"Error\",\"Message\":\"Player 1: file not found\"}"_s);

    TSystemLogEntry back;
    // The JSON form carries no sequence number. Reading must leave this 7 in place and not bring
    // back the 41 of the original entry.
    back.SeqNo = 7;
    SystemLogEntryFromJSON(json.get(), back);
    EXPECT_EQ(back.LogLevel, lcError);
    EXPECT_EQ(back.LogMessage, entry.LogMessage);
    EXPECT_EQ(DateTimeToISOString(false, true, back.Timestamp), u"2024-03-09T17:45:12.345"_s);
    EXPECT_EQ(back.SeqNo, 7);
    EXPECT_FALSE(back.Data);

    // A zero timestamp is written too, and each level by its key.
    TSystemLogEntry zero = Entry(lcInfo, u"x"_s);
    // Zero is day zero of the date count, 1899-12-30 at midnight. It is a valid time to write and
    // is not treated as missing.
    zero.Timestamp = 0;
    Ref<IPersistentObject> zeroJson = SystemLogEntryToJSON(zero);
    EXPECT_EQ(zeroJson->FindString(u"Timestamp"_s, u""_s), u"1899-12-30T00:00:00.000"_s);
    EXPECT_EQ(zeroJson->FindString(u"Level"_s, u""_s), u"Info"_s);
    // The line shows the display text "Information" where JSON stores the key "Info". For errors
    // the two happen to be the same word.
    EXPECT_EQ(SystemLogEntryToText(zero).split(u'\t').value(1), u"Information"_s);
}

TEST(SystemLogEntries, DataIsAnEscapedFourthFieldAndAnIndependentCopy)
{
    TSystemLogEntry entry = Entry(lcWarning, u"Encoder"_s);
    entry.Data = CreatePersistentObject();
    entry.Data->SetString(u"Title"_s, u"Caf\u00e9\n"_s);
    // This reference shares the object inside entry.Data, so changes made through it later do
    // reach the logged data.
    Ref<IPersistentObject> nested = entry.Data->CreateObject(u"Stream"_s);
    nested->SetNumber(u"Bitrate"_s, 128);

    const QStringList fields = SystemLogEntryToText(entry).split(u'\t');
    ASSERT_EQ(fields.size(), 4);
    // The line form escapes é and the line break, so the data cannot break the entry into further
    // lines. The integer 128 is written as 128.0.
    EXPECT_EQ(fields[3], u"{\"Title\":\"Caf\\u00E9\\n\",\"Stream\":{\"Bitrate\":128.0}}"_s);

    Ref<IPersistentObject> json = SystemLogEntryToJSON(entry);
    ASSERT_TRUE(json->HasName(u"Data"_s));
    // Changing the logged data afterwards, also deep inside, leaves the entry's form alone.
    nested->SetNumber(u"Bitrate"_s, 64);
    entry.Data->SetString(u"Title"_s, u"changed"_s);
    Ref<IPersistentObject> data;
    ASSERT_TRUE(json->FindObject(u"Data"_s, data));
    // Still 128 and the old title, so the copy includes nested objects. Without the escape option
    // é stays as it is, but the line break is still written as \n.
    EXPECT_EQ(data->AsJSon(false, false), u"{\"Title\":\"Caf\u00e9\\n\",\"Stream\":{\"Bitrate\":128.0}}"_s);

    TSystemLogEntry back;
    SystemLogEntryFromJSON(json.get(), back);
    ASSERT_TRUE(back.Data);
    EXPECT_TRUE(back.Data->Equals(data.get()));
    // The copy holds in the reading direction too: changing the JSON object afterwards leaves the
    // entry that was read from it at 128.
    data->FindOrCreateObject(u"Stream"_s)->SetNumber(u"Bitrate"_s, 1);
    EXPECT_EQ(back.Data->FindOrCreateObject(u"Stream"_s)->FindInteger(u"Bitrate"_s, 0), 128);
}

TEST(SystemLogEntries, ReadingToleratesMissingAndWrongMembers)
{
    struct TRow {
        const char16_t* Json;
        TLogCategory Level;
        const char16_t* Message;
        bool ZeroTime;
    };
    // Level keys are matched with their case, so "error" is unknown. A member of the wrong type is
    // treated like a missing one, and a text that is no valid time gives zero.
    const TRow rows[] = {
        {u"{\"Level\":\"error\",\"Message\":\"m\"}", lcUnknown, u"m", true},
        {u"{\"Level\":\"Warning\",\"Timestamp\":\"not a time\"}", lcWarning, u"", true},
        {u"{\"Level\":3,\"Message\":5,\"Timestamp\":7}", lcUnknown, u"", true},
        {u"{\"Level\":\"Debug\",\"Timestamp\":\"2024-01-02T03:04:05\"}", lcDebug, u"", false},
        {u"{}", lcUnknown, u"", true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.Json).toStdString());
        Ref<IPersistentObject> object = JSONToPersistentStorage(QString::fromUtf16(row.Json))->AsObject();
        TSystemLogEntry entry;
        // Old values are set beforehand to show what reading resets: for "{}" 12345 becomes 0 and
        // "old" becomes empty, while Data keeps the same object.
        entry.Timestamp = 12345;
        entry.LogMessage = u"old"_s;
        Ref<IPersistentObject> keptData = CreatePersistentObject();
        entry.Data = keptData;
        SystemLogEntryFromJSON(object.get(), entry);
        EXPECT_EQ(entry.LogLevel, row.Level);
        EXPECT_EQ(entry.LogMessage, QString::fromUtf16(row.Message));
        EXPECT_EQ(entry.Timestamp == 0, row.ZeroTime);
        EXPECT_EQ(entry.Data.get(), keptData.get());  // no "Data" member: Data stays
    }
    TSystemLogEntry entry = Entry(lcError, u"x"_s);
    // A null object is accepted and has the same effect as an empty one: the level becomes unknown
    // and the time zero.
    SystemLogEntryFromJSON(nullptr, entry);
    EXPECT_EQ(entry.LogLevel, lcUnknown);
    EXPECT_EQ(entry.Timestamp, 0);
}
