// Scalar configuration values: the exact text each kind writes, what it reads back, and what
// missing or malformed texts read as. The binary runs under the C locale and under
// de_DE.UTF-8; the written texts must be the same in both.
#include "classes/config/config_values.h"
#include "classes/enums/enum_types.h"
#include "classes/texts/font_text.h"
#include "classes/config/predefined_colors.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Called without lines it gives an empty section, as the font test needs for its writes.
Ref<TConfigStringList> NewSection(const QStringList& iLines = {})
{
    Ref<TConfigStringList> section = MakeRef<TConfigStringList>();
    section->AddStringArray(iLines);
    return section;
}

}  // namespace

TEST(ConfigValues, EveryKindWritesItsExactTextAndReadsBack)
{
    // One kind of value per row: how it is written, the exact line expected, and a check that
    // reads it back. The defaults in those checks differ from the written value, so a read that
    // merely fell back would fail. The "no colour" row is the exception: clNone is written as
    // empty text, and reading that gives the default, 77.
    struct TCase {
        const char* Name;
        std::function<void(IConfigValues&)> Write;
        QString Line;
        std::function<bool(IConfigValues&)> ReadsBack;
    };
    // The accented letter still fits into Latin-1, so this password gets the base64 mark. The
    // Cyrillic letters below don't, and are marked base64utf8 instead.
    const QString latin1Secret = u"S\u00e9cret 1"_s;
    const QString wideSecret = u"\u041f\u0430\u0440\u043e\u043b\u044c"_s;
    // In "fifteen digits" the sum 0.1 + 0.2 is slightly above 0.3 in binary, and the written text
    // is rounded to 0.3. It therefore can't read back as exactly the same number, and the row
    // compares with a tolerance.
    const TCase cases[] = {
        {"string", [](IConfigValues& c) { c.WriteString(u"K"_s, u"Studio A = live"_s); }, u"K=Studio A = live"_s,
         [](IConfigValues& c) { return c.ReadString(u"K"_s, u"x"_s) == u"Studio A = live"_s; }},
        {"empty string", [](IConfigValues& c) { c.WriteString(u"K"_s, QString()); }, u"K="_s,
         [](IConfigValues& c) { return c.ReadString(u"K"_s, u"default"_s).isEmpty(); }},
        {"password", [&](IConfigValues& c) { c.WritePassword(u"K"_s, latin1Secret); }, u"K=base64:U+ljcmV0IDE="_s,
         [&](IConfigValues& c) { return c.ReadPassword(u"K"_s, QString()) == latin1Secret; }},
        {"password beyond Latin-1", [&](IConfigValues& c) { c.WritePassword(u"K"_s, wideSecret); },
         u"K=base64utf8:0J/QsNGA0L7Qu9GM"_s,
         [&](IConfigValues& c) { return c.ReadPassword(u"K"_s, QString()) == wideSecret; }},
        {"integer", [](IConfigValues& c) { c.WriteInteger(u"K"_s, -42); }, u"K=-42"_s,
         [](IConfigValues& c) { return c.ReadInteger(u"K"_s, 0) == -42; }},
        {"lowest integer", [](IConfigValues& c) { c.WriteInteger(u"K"_s, std::numeric_limits<std::int32_t>::min()); },
         u"K=-2147483648"_s,
         [](IConfigValues& c) { return c.ReadInteger(u"K"_s, 0) == std::numeric_limits<std::int32_t>::min(); }},
        {"half", [](IConfigValues& c) { c.WriteFloat(u"K"_s, 0.5); }, u"K=0.5"_s,
         [](IConfigValues& c) { return c.ReadFloat(u"K"_s, 9) == 0.5; }},
        {"negative float", [](IConfigValues& c) { c.WriteFloat(u"K"_s, -1234.5678); }, u"K=-1234.5678"_s,
         [](IConfigValues& c) { return c.ReadFloat(u"K"_s, 9) == -1234.5678; }},
        {"whole float", [](IConfigValues& c) { c.WriteFloat(u"K"_s, 48000.0); }, u"K=48000"_s,
         [](IConfigValues& c) { return c.ReadFloat(u"K"_s, 9) == 48000.0; }},
        {"fifteen digits", [](IConfigValues& c) { c.WriteFloat(u"K"_s, 0.1 + 0.2); }, u"K=0.3"_s,
         [](IConfigValues& c) { return std::abs(c.ReadFloat(u"K"_s, 9) - 0.3) < 1e-15; }},
        {"on", [](IConfigValues& c) { c.WriteOnOff(u"K"_s, true); }, u"K=on"_s,
         [](IConfigValues& c) { return c.ReadOnOff(u"K"_s, false); }},
        {"off", [](IConfigValues& c) { c.WriteOnOff(u"K"_s, false); }, u"K=off"_s,
         [](IConfigValues& c) { return !c.ReadOnOff(u"K"_s, true); }},
        {"red", [](IConfigValues& c) { c.WriteColor(u"K"_s, RGBToColor(255, 0, 0)); }, u"K=#FF0000"_s,
         [](IConfigValues& c) { return c.ReadColor(u"K"_s, 0) == RGBToColor(255, 0, 0); }},
        {"colour byte order", [](IConfigValues& c) { c.WriteColor(u"K"_s, RGBToColor(0x12, 0x34, 0xab)); },
         u"K=#1234AB"_s,
         [](IConfigValues& c) { return c.ReadColor(u"K"_s, 0) == RGBToColor(0x12, 0x34, 0xab); }},
        {"no colour", [](IConfigValues& c) { c.WriteColor(u"K"_s, clNone); }, u"K="_s,
         [](IConfigValues& c) { return c.ReadColor(u"K"_s, 77) == 77; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The line already present shows that a write appends its own line and leaves the others
        // as they are.
        Ref<TConfigStringList> section = NewSection({u"Before=1"_s});
        c.Write(*section);
        EXPECT_EQ(section->ToStringArray(), (QStringList{u"Before=1"_s, c.Line}));
        EXPECT_TRUE(c.ReadsBack(*section));
        // Writing again changes the line in place rather than adding another.
        c.Write(*section);
        EXPECT_EQ(section->GetCount(), 2);
    }
}

TEST(ConfigValues, MissingEmptyAndMalformedTextsReadAsDefaults)
{
    // Empty text is treated differently by each kind: a string returns it as it is, numbers and
    // colours take the default, and a switch reads it as off. Only a missing key gives the default
    // for strings, switches and passwords.
    Ref<TConfigStringList> section = NewSection({u"Volume=3"_s, u"Empty="_s, u"Text=abc"_s});
    EXPECT_EQ(section->ReadString(u"volume"_s, QString()), u"3"_s) << "names compare without regard to case";
    EXPECT_EQ(section->ReadString(u"Missing"_s, u"d"_s), u"d"_s);
    EXPECT_EQ(section->ReadString(u"Empty"_s, u"d"_s), QString()) << "a present empty value is no default";
    EXPECT_EQ(section->ReadInteger(u"Empty"_s, 5), 5);
    // Text that isn't a number counts like an empty one and gives the default, not 0.
    EXPECT_EQ(section->ReadInteger(u"Text"_s, 5), 5);
    EXPECT_EQ(section->ReadFloat(u"Empty"_s, 2.5), 2.5);
    EXPECT_FALSE(section->ReadOnOff(u"Empty"_s, true)) << "an empty switch is off, not its default";
    EXPECT_TRUE(section->ReadOnOff(u"Missing"_s, true));
    EXPECT_EQ(section->ReadColor(u"Empty"_s, 9), 9);
    EXPECT_EQ(section->ReadPassword(u"Missing"_s, u"plain"_s), u"plain"_s);
    EXPECT_EQ(section->ReadPassword(u"Text"_s, QString()), u"abc"_s) << "an unmarked password is plain text";
}

TEST(ConfigValues, TextsOfNumbersAndSwitches)
{
    // Each text is read as all three kinds. The defaults 7, 7.5 and true are chosen so that a
    // fallback can be told from a parsed value.
    struct TCase {
        QString Text;
        std::int32_t Integer;  // read with the default 7
        double Float;          // read with the default 7.5
        bool OnOff;            // read with the default true
    };
    const TCase cases[] = {
        {u"12"_s, 12, 12.0, false},
        {u"-7"_s, -7, -7.0, false},
        {u" 8 "_s, 8, 8.0, false},
        {u"$FF"_s, 255, 7.5, false},
        {u"0x10"_s, 16, 7.5, false},
        {u"$FFFFFFFF"_s, -1, 7.5, false},
        {u"2147483647"_s, 2147483647, 2147483647.0, false},
        {u"2147483648"_s, 7, 2147483648.0, false},
        {u"5000000000"_s, 7, 5e9, false},
        {u"0,5"_s, 7, 0.5, false},
        {u"0.5"_s, 7, 0.5, false},
        {u"1e3"_s, 7, 1000.0, false},
        {u"1.000,5"_s, 7, 7.5, false},
        {u"12abc"_s, 7, 7.5, false},
        {u"on"_s, 7, 7.5, true},
        {u"true"_s, 7, 7.5, true},
        {u"On"_s, 7, 7.5, false},
        {u"TRUE"_s, 7, 7.5, false},
        {u"1"_s, 1, 1.0, false},
        {u"yes"_s, 7, 7.5, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        Ref<TConfigStringList> section = NewSection({u"K="_s + c.Text});
        // Hexadecimal is accepted with $ or 0x, and $FFFFFFFF fills all 32 bits, which is -1 as a
        // signed number. A decimal beyond the range isn't wrapped: 2147483648 gives the default 7,
        // although it reads well as a float. A fraction such as 0.5 isn't cut to 0 but gives 7 as
        // well.
        EXPECT_EQ(section->ReadInteger(u"K"_s, 7), c.Integer);
        // Both point and comma serve as the decimal sign, whatever the locale, so "0,5" and "0.5"
        // are both 0.5. Using the two together, as in "1.000,5", gives the default, and so do the
        // hexadecimal forms.
        EXPECT_EQ(section->ReadFloat(u"K"_s, 7.5), c.Float);
        // Only the exact lower-case texts "on" and "true" count as on. With true as the default, a
        // false here shows that the text was taken as off and not skipped: "1", "yes" and "On" are
        // all off.
        EXPECT_EQ(section->ReadOnOff(u"K"_s, true), c.OnOff);
    }
}

TEST(ConfigValues, ColourTexts)
{
    // Differs from the expected colours of the readable rows, so a rejected text can't be mistaken
    // for a parsed one.
    const TColor fallback = RGBToColor(1, 2, 3);
    struct TCase {
        QString Text;
        TColor Expected;
    };
    // A plain number is the raw colour value with red in the lowest byte: 255 is pure red, and
    // $00FF0000 is blue. After # the order is red, green, blue, and three digits are doubled, so
    // #F00 means #FF0000. Names refer to the predefined colours, which is why "Red" isn't 255, 0,
    // 0. They must match in case and come without the "pc" prefix.
    const TCase cases[] = {
        {u"#F00"_s, RGBToColor(255, 0, 0)},
        {u"#00ff80"_s, RGBToColor(0, 255, 0x80)},
        {u"255"_s, 255},
        {u"-16777201"_s, -16777201},
        {u"$00FF0000"_s, RGBToColor(0, 0, 255)},
        {u"Red"_s, RGBToColor(0xe7, 0x4c, 0x3c)},
        {u"DarkBlue"_s, RGBToColor(0x29, 0x80, 0xb9)},
        {u"Gray1"_s, RGBToColor(0xec, 0xf0, 0xf1)},
        {u"red"_s, fallback},
        {u"pcRed"_s, fallback},
        {u"#12345"_s, fallback},
        {u"blue-ish"_s, fallback},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        Ref<TConfigStringList> section = NewSection({u"Colour="_s + c.Text});
        EXPECT_EQ(section->ReadColor(u"Colour"_s, fallback), c.Expected);
    }
}

TEST(ConfigValues, EveryPredefinedColourHasItsValue)
{
    // The rows follow the ordinals of TPredefinedColor, because the loop casts the row index to
    // that type. A colour inserted in the enumeration needs its row at the same position, or the
    // later rows are compared with the wrong colours.
    const char* const table[][2] = {
        {"LightRed", "#FF7675"},    {"Red", "#E74C3C"},        {"DarkRed", "#C0392B"},    {"LightOrange", "#F98F5F"},
        {"Orange", "#E67E22"},      {"DarkOrange", "#D35400"}, {"LightYellow", "#F7EC72"}, {"Yellow", "#F1C40F"},
        {"DarkYellow", "#F39C12"},  {"LightGreen", "#A0E6A0"}, {"Green", "#2ECC71"},       {"DarkGreen", "#27AE60"},
        {"LightCyan", "#A0D6B2"},   {"Cyan", "#1ABC9C"},       {"DarkCyan", "#16A085"},    {"LightBlue", "#A0B2D6"},
        {"Blue", "#3498DB"},        {"DarkBlue", "#2980B9"},   {"LightPurple", "#9B59D6"}, {"Purple", "#9B59B6"},
        {"DarkPurple", "#8E44AD"},  {"White", "#FFFFFF"},      {"Gray1", "#ECF0F1"},       {"Gray2", "#BDC3C7"},
        {"Gray3", "#95A5A6"},       {"Gray4", "#7F8C8D"},      {"Gray5", "#34495E"},       {"Gray6", "#2C3E50"},
        {"Gray7", "#18232E"},       {"Black", "#000000"},
    };
    // Stops the test on a different count, so the loop doesn't run with a table that no longer
    // fits the enumeration.
    ASSERT_EQ(std::size(table), size_t(EnumValueCount<TPredefinedColor>));
    for (size_t i = 0; i < std::size(table); ++i) {
        const QString key = QString::fromLatin1(table[i][0]);
        SCOPED_TRACE(table[i][0]);
        const TColor color = PredefinedColorToColor(static_cast<TPredefinedColor>(i));
        EXPECT_EQ(ColorToHTML(color), QString::fromLatin1(table[i][1]));
        // Bits above the lower 24 must be clear.
        EXPECT_EQ(color & ~0xFFFFFF, 0) << "a plain RGB value";
        // Starts as clNone, so the comparison below passes only if the lookup really stored a
        // colour.
        TColor byKey = clNone;
        EXPECT_TRUE(TryPredefinedColorFromKey(key, byKey));
        EXPECT_EQ(byKey, color);
    }
    // The table has 30 rows with ordinals 0 to 29, so 30 is the first value past the end; it gives
    // clNone.
    EXPECT_EQ(PredefinedColorToColor(static_cast<TPredefinedColor>(30)), clNone);
}

TEST(ConfigValues, LinesWithoutEqualsSignLeaveNoTrace)
{
    Ref<TConfigStringList> section = NewSection({u"A=1"_s});
    section->Add(u"no equals sign"_s);
    EXPECT_EQ(section->ToStringArray(), QStringList{u"A=1"_s});
    // Only the equals sign decides: "=3" stays although its name is empty, and "C=" stays although
    // its value is, while "junk" is dropped.
    section->SetText(u"B=2\r\njunk\r\n=3\r\nC=\r\n"_s);
    EXPECT_EQ(section->ToStringArray(), (QStringList{u"B=2"_s, u"=3"_s, u"C="_s}));
    // Inserting at a position drops such a line as well, so the count stays at 3.
    section->Insert(0, u"junk"_s);
    EXPECT_EQ(section->GetCount(), 3);

    // A section copied from a plain list: sorted and case-sensitive settings do not come along.
    TStringList plain;
    plain.SetCaseSensitive(true);
    // Sorting puts a=1 before b=2. The copy takes over that order and leaves out "junk".
    plain.SetSorted(true);
    plain.Add(u"b=2"_s);
    plain.Add(u"junk"_s);
    plain.Add(u"a=1"_s);
    Ref<TConfigStringList> copy(new TConfigStringList(plain));
    EXPECT_EQ(copy->ToStringArray(), (QStringList{u"a=1"_s, u"b=2"_s}));
    // Finds "b" under "B", although the source list told upper and lower case apart.
    EXPECT_EQ(copy->ReadString(u"B"_s, QString()), u"2"_s);
    // Replaces the line where it stands, and the name takes the spelling of the write: "a=1"
    // becomes "A=9".
    copy->WriteString(u"A"_s, u"9"_s);
    EXPECT_EQ(copy->ToStringArray(), (QStringList{u"A=9"_s, u"b=2"_s}));
}

TEST(ConfigValues, MergeDeleteKeyAndCopies)
{
    Ref<TConfigStringList> section = NewSection({u"X=1"_s, u"Y=2"_s, u"Z=3"_s});
    Ref<IStrings> other(new TStringsAdapter());
    // One line for each outcome: "x=" has an empty value and removes X, "y=20" replaces Y in place
    // with the new spelling, "junk" is ignored, and W is unknown and appended. Z isn't mentioned
    // and stays.
    other->AddStringArray({u"x="_s, u"y=20"_s, u"junk"_s, u"W=4"_s});
    section->Merge(other.get());
    EXPECT_EQ(section->ToStringArray(), (QStringList{u"y=20"_s, u"Z=3"_s, u"W=4"_s}));

    // Deleting ignores case, so "z" removes Z; a key that doesn't exist is passed over silently.
    section->DeleteKey(u"z"_s);
    section->DeleteKey(u"absent"_s);
    EXPECT_EQ(section->ToStringArray(), (QStringList{u"y=20"_s, u"W=4"_s}));

    // Merging a section into itself changes nothing.
    section->Merge(section.get());
    EXPECT_EQ(section->ToStringArray(), (QStringList{u"y=20"_s, u"W=4"_s}));

    Ref<IStrings> copy = section->AsStrings();
    copy->Clear();
    EXPECT_EQ(section->GetCount(), 2) << "AsStrings is an independent copy";
    // The cast brings both sides to the same interface type, so the comparison is about the same
    // object.
    EXPECT_EQ(section->This().get(), static_cast<IConfigValues*>(section.get()));
}

TEST(ConfigValues, FontsSpreadOverFourKeys)
{
    // Two styles at once show how they are joined: bold and underline are stored as the letters
    // BU.
    const TFont font{u"DejaVu Sans"_s, 14, TFontStyles{fsBold, fsUnderline}, RGBToColor(0x10, 0x20, 0x30)};
    Ref<TConfigStringList> section = NewSection();
    section->WriteFont(u"Title"_s, font, true);
    EXPECT_EQ(section->ToStringArray(), (QStringList{u"TitleFontName=DejaVu Sans"_s, u"TitleFontSize=14"_s,
                                                     u"TitleFontStyle=BU"_s, u"TitleFontColor=#102030"_s}));
    // Differs from the stored font in all four parts, so equality afterwards proves that each of
    // them was read.
    TFont read{u"Other"_s, 8, TFontStyles{fsItalic}, 0};
    section->ReadFont(u"Title"_s, read);
    EXPECT_EQ(read, font);

    // Without colour, no colour key; reading keeps the colour the font had.
    Ref<TConfigStringList> plain = NewSection();
    // An empty prefix leaves the bare key names. The plain style still gets its line, with an
    // empty value, and that line is what clears a style on reading.
    plain->WriteFont(QString(), TFont{u"Mono"_s, 9, TFontStyles{}, 0}, false);
    EXPECT_EQ(plain->ToStringArray(), (QStringList{u"FontName=Mono"_s, u"FontSize=9"_s, u"FontStyle="_s}));
    // Bold has to go because an empty style is stored, while colour 255 has to stay because no
    // colour key exists. A present empty value and a missing key thus mean different things here.
    TFont bold{u"Sans"_s, 12, TFontStyles{fsBold}, 255};
    plain->ReadFont(QString(), bold);
    EXPECT_EQ(bold, (TFont{u"Mono"_s, 9, TFontStyles{}, 255})) << "a stored plain style clears bold";

    // Only the size stored: only the size changes.
    Ref<TConfigStringList> sizeOnly = NewSection({u"TitleFontSize=12"_s});
    // Name, style and colour have no key in the section, so they keep what the caller passed in;
    // the size alone goes from 10 to 12.
    TFont partial{u"Sans"_s, 10, TFontStyles{fsItalic}, 99};
    sizeOnly->ReadFont(u"Title"_s, partial);
    EXPECT_EQ(partial, (TFont{u"Sans"_s, 12, TFontStyles{fsItalic}, 99}));
}
