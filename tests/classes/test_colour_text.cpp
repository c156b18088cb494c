// Colours and font styles as text. Run under the C locale and under de_DE.UTF-8.
#include "classes/texts/colour_text.h"
#include "classes/texts/font_text.h"
#include "../test_support.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A TColor keeps red in its lowest byte and blue in the third, the reverse of the HTML digit
// order.
constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kBlue = 0xFF0000;
// The top byte FF marks a palette entry and the low bits give its index, 15. Read as a signed
// 32-bit number this is -16777201, the decimal form used in StoredFormsRead.
constexpr TColor kButtonFace = TColor(0xFF00000F);

// Resolves only the button face, like a GUI palette that knows one entry.
TColor ResolveButtonFace(TColor iColor)
{
    // clNone is the answer for an entry that is not known, and callers turn it into an empty HTML
    // text.
    return iColor == kButtonFace ? RGBToColor(0xF0, 0xE0, 0xD0) : clNone;
}

// Keeps the process-wide resolver from leaking into other tests.
class TColourText : public ::testing::Test {
protected:
    void TearDown() override { SetSystemColorResolver(nullptr); }
};

}  // namespace

TEST_F(TColourText, HtmlFormsRead)
{
    struct TCase {
        QString Text;
        bool Ok;
        TColor Color;
    };
    // "#123456" is red 12, green 34, blue 56 and so becomes 0x563412. "#F0a" widens to FF, 00, AA
    // and becomes 0xAA00FF. Other lengths, a missing # and leading blanks are refused.
    const TCase cases[] = {
        {u"#FF0000"_s, true, kRed},
        {u"#ff0000"_s, true, kRed},
        {u"#00FF00"_s, true, kGreen},
        {u"#0000ff"_s, true, kBlue},
        {u"#123456"_s, true, 0x563412},
        {u"#abc"_s, true, 0xCCBBAA},   // each short digit stands for itself twice
        {u"#fff"_s, true, 0xFFFFFF},
        {u"#000"_s, true, 0},
        {u"#F0a"_s, true, 0xAA00FF},
        {u"#12345"_s, false, 0},
        {u"#1234567"_s, false, 0},
        {u"FF0000"_s, false, 0},
        {u"#GG0000"_s, false, 0},
        {u" #FF0000"_s, false, 0},
        {u"#"_s, false, 0},
        {u""_s, false, 0},
        {u"$0000FF"_s, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        // A marker value: when the text is refused, the output must still hold 42.
        TColor color = 42;
        EXPECT_EQ(TryStrToColorEx(c.Text, color), c.Ok);
        EXPECT_EQ(color, c.Ok ? c.Color : 42);
    }
}

TEST_F(TColourText, StoredFormsRead)
{
    const TColor def = 0x010203;
    struct TCase {
        QString Text;
        TColor Expected;
    };
    // After $ or 0x the digits are the TColor value itself, so "$0000FF" is red while "#0000FF" is
    // blue. Decimal works alike: 65280 is 0x00FF00, green. Values of 2^32 and above, fractions and
    // colour names give the default.
    const TCase cases[] = {
        {u"$0000FF"_s, kRed},         // blue, green, red
        {u"$FF0000"_s, kBlue},
        {u"0x00FF00"_s, kGreen},
        {u"65280"_s, kGreen},
        {u"255"_s, kRed},
        {u"#abc"_s, 0xCCBBAA},
        {u"-16777201"_s, kButtonFace},
        {u"$FF00000F"_s, kButtonFace},
        {u"$80000005"_s, TColor(0x80000005)},
        {u"$1FFFFFFF"_s, clNone},
        {u""_s, def},
        {u"red"_s, def},
        {u"4294967296"_s, def},
        {u"$100000000"_s, def},
        {u"1.5"_s, def},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        EXPECT_EQ(StrToColorDef(c.Text, def), c.Expected);
    }
}

TEST_F(TColourText, HtmlFormsWritten)
{
    struct TCase {
        TColor Color;
        QString Expected;
    };
    // clNone has no HTML form and gives an empty text. For 0x02FFFFFF the top byte is dropped and
    // the three colour bytes are written.
    const TCase cases[] = {
        {kRed, u"#FF0000"_s},   {kGreen, u"#00FF00"_s}, {kBlue, u"#0000FF"_s},
        {0x563412, u"#123456"_s}, {0, u"#000000"_s},    {clNone, u""_s},
        {0x02FFFFFF, u"#FFFFFF"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected.toStdString());
        EXPECT_EQ(ColorToHTML(c.Color), c.Expected);
    }
    // What is written reads back.
    for (const TColor color : {kRed, kGreen, kBlue, TColor(0x563412), TColor(0xA0B0C0)}) {
        TColor back = -1;
        ASSERT_TRUE(TryStrToColorEx(ColorToHTML(color), back));
        EXPECT_EQ(back, color);
    }
}

TEST_F(TColourText, PaletteColoursNeedTheGUI)
{
    EXPECT_EQ(ColorToHTML(kButtonFace), QString()) << "nothing to resolve it with";
    EXPECT_EQ(ColorToRGB(kButtonFace), clNone);
    SetSystemColorResolver(&ResolveButtonFace);
    EXPECT_EQ(ColorToHTML(kButtonFace), u"#F0E0D0"_s);
    // The resolver answers clNone for index 5, which ends as the same empty text as having no
    // resolver.
    EXPECT_EQ(ColorToHTML(TColor(0xFF000005)), QString()) << "an entry the GUI does not know";
    // The installed resolver would return clNone for red, so this shows that plain colours are not
    // taken from it.
    EXPECT_EQ(ColorToRGB(kRed), kRed);
}

TEST(FontText, StyleLetters)
{
    // Letters come out in the fixed order B, I, U, S, whatever order the set was built in:
    // strike-out and italic give "IS".
    const std::pair<TFontStyles, QString> written[] = {
        {{}, u""_s},
        {{fsBold, fsUnderline}, u"BU"_s},
        {{fsStrikeOut, fsItalic}, u"IS"_s},
        {{fsBold, fsItalic, fsUnderline, fsStrikeOut}, u"BIUS"_s},
    };
    for (const auto& [style, text] : written) {
        EXPECT_EQ(FontStyleToStr(style), text);
        // The empty style does not survive the round trip: it is written as an empty text, and an
        // empty text reads as the default, here italic.
        EXPECT_EQ(StrToFontStyleDef(text, {fsItalic}), text.isEmpty() ? TFontStyles{fsItalic} : style) << text.toStdString();
    }

    const TFontStyles def{fsStrikeOut};
    // Digits are taken as a bit set: 5 is 4 + 1, underline and bold, and 255 is cut to the four
    // style bits. Unknown letters are skipped, so "xyz" gives no styles at all; the default is
    // kept for empty text.
    const std::pair<QString, TFontStyles> read[] = {
        {u"BIX"_s, {fsBold, fsItalic}},
        {u"5"_s, {fsBold, fsUnderline}},
        {u"15"_s, {fsBold, fsItalic, fsUnderline, fsStrikeOut}},
        {u"0"_s, {}},
        {u"255"_s, {fsBold, fsItalic, fsUnderline, fsStrikeOut}},
        {u"SB"_s, {fsBold, fsStrikeOut}},
        {u"bius"_s, {}},   // lower case letters are not styles
        {u"xyz"_s, {}},
        {u""_s, def},
    };
    for (const auto& [text, style] : read) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(StrToFontStyleDef(text, def).Bits(), style.Bits());
    }
}

TEST(FontText, FontValues)
{
    TFont a{u"Arial"_s, 12, {fsBold}, kRed};
    TFont b = a;
    EXPECT_EQ(a, b);
    b.Style.Include(fsItalic);
    EXPECT_NE(a, b);
    b.Style.Exclude(fsItalic);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a.Style.Contains(fsBold));
    EXPECT_FALSE(a.Style.Contains(fsStrikeOut));
    // Bits beyond the four styles are masked off, so that they cannot make two equal styles
    // compare as different.
    EXPECT_EQ(TFontStyles::FromBits(0xFF).Bits(), 0x0F);
}
