// Switches, locale-proof decimal numbers, integers, hex, Base64, password values, MD5, GUIDs
// and decibels. These run under the C locale and under de_DE.UTF-8 with the same tables.
#include "classes/texts/value_text.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

// Pins the text conversions with tables of hand-written cases. A test declares a small row type,
// fills an array and runs each row through the functions under SCOPED_TRACE, so a failure names
// its row; EXPECT checks let the remaining rows run on. Related functions read the same row: the
// Try form reports success and fills an output, the Def form returns a fallback, and a strict form
// throws. Encoders and decoders are also run against each other. The tests share no state and can
// run in any order.
TEST(ValueText, OnOffSwitches)
{
    struct TCase {
        QString Text;
        bool Default;
        bool Expected;
    };
    // Recognised words carry the opposite default, so the answer can't come from the fallback.
    // Anything else returns the default: the whole text must match, so " on" with its blank, "01"
    // and "onn" are not switches.
    const TCase cases[] = {
        {u"on"_s, false, true},    {u"ON"_s, false, true},   {u"True"_s, false, true},  {u"1"_s, false, true},
        {u"off"_s, true, false},   {u"OFF"_s, true, false},  {u"FALSE"_s, true, false}, {u"0"_s, true, false},
        {u""_s, true, true},       {u""_s, false, false},    {u" on"_s, false, false},  {u"yes"_s, false, false},
        {u"yes"_s, true, true},    {u"01"_s, false, false},  {u"onn"_s, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        EXPECT_EQ(OnOffToBoolDef(c.Text, c.Default), c.Expected);
    }
    EXPECT_EQ(BoolToOnOff(true), u"on"_s);
    EXPECT_EQ(BoolToOnOff(false), u"off"_s);
    EXPECT_EQ(BoolToTrueFalse(true), u"true"_s);
    EXPECT_EQ(BoolToTrueFalse(false), u"false"_s);
    // Any nonzero number counts as true, not just 1.
    EXPECT_TRUE(NormalizeBoolean(2));
    EXPECT_TRUE(NormalizeBoolean(255));
    EXPECT_FALSE(NormalizeBoolean(0));
    EXPECT_EQ(BoolToInt(true), 1);
    EXPECT_EQ(BoolToInt(false), 0);
}

TEST(ValueText, DecimalNumbersReadWithEitherSeparator)
{
    struct TCase {
        QString Text;
        bool Ok;
        double Value;
    };
    // One separator of either kind is the decimal point; a text with two, such as "1,234.5", is
    // refused rather than read as having thousands groups. Outer blanks are dropped, inner ones
    // refused. A value too small for a double becomes 0 and succeeds ("1e-400"), while one too
    // large fails ("1e999"). U+0663 is an Arabic-Indic digit: only ASCII digits count.
    const TCase cases[] = {
        {u"1.5"_s, true, 1.5},     {u"1,5"_s, true, 1.5},         {u"2.25"_s, true, 2.25},
        {u"2,25"_s, true, 2.25},   {u"-0.5"_s, true, -0.5},       {u"+3"_s, true, 3.0},
        {u"1e3"_s, true, 1000.0},  {u"1,5E-1"_s, true, 0.15},     {u".5"_s, true, 0.5},
        {u",5"_s, true, 0.5},      {u"5."_s, true, 5.0},          {u" 7 "_s, true, 7.0},
        {u"1e-400"_s, true, 0.0},  {u"1,234.5"_s, false, 0},      {u"1.234,5"_s, false, 0},
        {u"1.2.3"_s, false, 0},    {u""_s, false, 0},             {u"abc"_s, false, 0},
        {u"1e"_s, false, 0},       {u"nan"_s, false, 0},          {u"inf"_s, false, 0},
        {u"1e999"_s, false, 0},    {u"0x10"_s, false, 0},         {u"1 000"_s, false, 0},
        {u"."_s, false, 0},        {u"-"_s, false, 0},            {u"\u0663"_s, false, 0},
        {u"12abc"_s, false, 0},    {u"--1"_s, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        // No row expects -99, so a reader that writes to its output before failing is caught.
        double value = -99;
        EXPECT_EQ(TryStrToDoubleAnySep(c.Text, value), c.Ok);
        EXPECT_DOUBLE_EQ(value, c.Ok ? c.Value : -99) << "a failed read leaves the output alone";
        EXPECT_DOUBLE_EQ(StrToDoubleAnySepDef(c.Text, 42.0), c.Ok ? c.Value : 42.0);
    }
}

TEST(ValueText, DecimalWidthsKeepTheirOwnRange)
{
    float single = 0;
    EXPECT_TRUE(TryStrToSingleAnySep(u"0,25"_s, single));
    // 0.25 is a power of two and exact in binary, so plain equality holds here.
    EXPECT_EQ(single, 0.25f);
    // The largest float is about 3.4e38. The same text is read as a double further down and
    // succeeds there, so the limit belongs to the target type, not to the parser.
    EXPECT_FALSE(TryStrToSingleAnySep(u"3.5e39"_s, single)) << "beyond the range of a single";
    EXPECT_EQ(StrToSingleAnySepDef(u"3.5e39"_s, 1.0f), 1.0f);

    double dbl = 0;
    EXPECT_TRUE(TryStrToDoubleAnySep(u"3.5e39"_s, dbl));
    EXPECT_FALSE(TryStrToDoubleAnySep(u"1e400"_s, dbl));

    long double extended = 0;
    // Needs a long double with a wider exponent than double, whose largest value is about 1.8e308.
    EXPECT_TRUE(TryStrToExtendedAnySep(u"1,5e400"_s, extended)) << "the extended type reaches beyond a double";
    EXPECT_EQ(extended, 1.5e400L);
    EXPECT_EQ(StrToExtendedAnySepDef(u"x"_s, 2.5L), 2.5L);
}

TEST(ValueText, StrictDecimalReadersRaiseWithTheText)
{
    EXPECT_DOUBLE_EQ(StrToDoubleAnySep(u"2,5"_s), 2.5);
    EXPECT_FLOAT_EQ(StrToSingleAnySep(u"2.5"_s), 2.5f);
    // Caught by hand instead of with EXPECT_THROW because the message is checked too: it must
    // quote the rejected text in full.
    try {
        StrToDoubleAnySep(u"12 apples"_s);
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"Invalid floating point value: 12 apples"_s);
    }
    // Well-formed but out of range for a float, which raises the same exception as malformed text.
    EXPECT_THROW(StrToSingleAnySep(u"1e39"_s), EConvertError);
}

TEST(ValueText, DecimalNumbersWriteWithADot)
{
    struct TCase {
        int Decimals;
        double Value;
        QString Expected;
    };
    // A negative count of decimals acts like 0. A value that rounds to zero loses its minus sign,
    // so -0.001 gives "0.00". Large values are written out in full, with neither exponent nor
    // group separators.
    const TCase cases[] = {
        {2, 1.5, u"1.50"_s},          {3, 1234567.0, u"1234567.000"_s}, {3, -1.5, u"-1.500"_s},
        {0, 1.7, u"2"_s},             {-1, 1.7, u"2"_s},                {2, -0.001, u"0.00"_s},
        {1, 0.26, u"0.3"_s},          {3, 1e20, u"100000000000000000000.000"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected.toStdString());
        EXPECT_EQ(DoubleToStrDot(c.Decimals, c.Value), c.Expected);
    }
    EXPECT_EQ(SingleToStrDot(2, 0.1f), u"0.10"_s);
    EXPECT_EQ(ExtendedToStrDot(3, 2.5L), u"2.500"_s);
    // Far beyond any level or duration the text is still exact and complete.
    const QString huge = DoubleToStrDot(1, std::ldexp(1.0, 700));
    // 2^700 has 211 digits before the dot (700 × 0.30103 ≈ 210.7); the dot and one decimal make
    // 213.
    EXPECT_EQ(huge.size(), 213);
    EXPECT_TRUE(huge.startsWith(u"5260135901548373"_s)) << huge.toStdString();
    EXPECT_TRUE(huge.endsWith(u".0"_s));
    // What is written reads back the same, whatever the locale.
    double back = 0;
    // ASSERT ends the test here, since a failed read would leave nothing worth comparing in the
    // next line.
    ASSERT_TRUE(TryStrToDoubleAnySep(DoubleToStrDot(6, 3.141593), back));
    EXPECT_DOUBLE_EQ(back, 3.141593);
}

TEST(ValueText, KeepUnlessRoundedChanged)
{
    struct TCase {
        // The power of ten to round to: -2 means hundredths, 0 units, 1 tens.
        int Digit;
        double New;
        double Old;
        double Expected;
    };
    // Both values are rounded and compared; if they agree the old one is kept, else the new one is
    // returned unrounded. At -2, 1.004 rounds to 1.00 and keeps 1.0, while 1.006 rounds to 1.01
    // and is returned as 1.006. Halves go to the even neighbour: 2.5 rounds to 2 and equals the
    // old 2.0, but 3.5 rounds to 4 and differs from 3.
    const TCase cases[] = {
        {-2, 1.004, 1.0, 1.0},   {-2, 1.006, 1.0, 1.006}, {0, 2.5, 2.0, 2.0},  {0, 3.5, 3.0, 3.5},
        {1, 14.0, 12.0, 12.0},   {1, 16.0, 12.0, 16.0},   {-3, 0.0004, 0.0, 0.0},
        {20, 1e19, 2e19, 2e19},  {-20, 1e-21, 0.0, 0.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.New);
        // Exact equality is right because the result is one of the two inputs, not a computed
        // number.
        EXPECT_EQ(KeepUnlessRoundedChanged(c.Digit, c.New, c.Old), c.Expected);
    }
    // The digit is checked even when both values are equal. The table rows with 20 and -20 show
    // that the limits themselves are accepted.
    EXPECT_THROW(KeepUnlessRoundedChanged(-21, 1, 1), ERangeError);
    EXPECT_THROW(KeepUnlessRoundedChanged(21, 1, 1), ERangeError);
}

TEST(ValueText, WholeNumberTexts)
{
    struct TCase {
        QString Text;
        bool Ok;
        std::int64_t Value;
    };
    // Hex, marked by "$" or "0x", is taken as a 64-bit pattern, so sixteen F digits give -1 and a
    // seventeenth digit is refused. Decimal text must fit the signed range: 9223372036854775808 is
    // one too many. Blanks are allowed around the number but not after its sign.
    const TCase cases[] = {
        {u"42"_s, true, 42},
        {u" -7 "_s, true, -7},
        {u"+8"_s, true, 8},
        {u"$FF"_s, true, 255},
        {u"0x1f"_s, true, 31},
        {u"9223372036854775807"_s, true, std::numeric_limits<std::int64_t>::max()},
        {u"-9223372036854775808"_s, true, std::numeric_limits<std::int64_t>::min()},
        {u"$FFFFFFFFFFFFFFFF"_s, true, -1},
        {u"9223372036854775808"_s, false, 0},
        {u"$10000000000000000"_s, false, 0},
        {u"1.5"_s, false, 0},
        {u""_s, false, 0},
        {u"$"_s, false, 0},
        {u"12a"_s, false, 0},
        {u"- 1"_s, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        std::int64_t value = 0;
        EXPECT_EQ(TryStrToInt64(c.Text, value), c.Ok);
        // The output after a failed read is deliberately left unchecked, unlike with the decimal
        // readers.
        if (c.Ok) {
            EXPECT_EQ(value, c.Value);
        }
    }

    struct TPadCase {
        int MinLength;
        std::int64_t Value;
        QString Expected;
    };
    // The minimum length includes the minus sign, so -5 at length 3 becomes "-05"; longer numbers
    // are not cut. The smallest int64 is listed because its magnitude does not fit an int64, so
    // simply negating it would overflow.
    const TPadCase pads[] = {
        {4, 7, u"0007"_s},  {1, 123, u"123"_s}, {0, 0, u"0"_s},      {3, -5, u"-05"_s},
        {2, -123, u"-123"_s}, {6, 42, u"000042"_s},
        {1, std::numeric_limits<std::int64_t>::min(), u"-9223372036854775808"_s},
    };
    for (const TPadCase& c : pads) {
        SCOPED_TRACE(c.Expected.toStdString());
        EXPECT_EQ(IntToStrZeroPad(c.MinLength, c.Value), c.Expected);
    }
    // The second argument is the one value shown as an empty text; -1 there lets 5 through.
    EXPECT_EQ(IntToStrOrEmpty(5, 5), QString());
    EXPECT_EQ(IntToStrOrEmpty(5, -1), u"5"_s);
    // The result has sixteen upper-case digits, with negative numbers in two's complement.
    EXPECT_EQ(Int64ToHex16(255), u"00000000000000FF"_s);
    EXPECT_EQ(Int64ToHex16(-1), u"FFFFFFFFFFFFFFFF"_s);
    EXPECT_EQ(Int64ToHex16(std::numeric_limits<std::int64_t>::min()), u"8000000000000000"_s);
    EXPECT_EQ(Int64ToHex16(0x0123456789ABCDEF), u"0123456789ABCDEF"_s);
}

TEST(ValueText, HexAndBase64KnownVectors)
{
    EXPECT_EQ(ByteArrayToHexString(QByteArray("\x0A\x1F", 2)), u"0A 1F"_s);
    // The explicit length matters: without it the leading zero byte would end the literal.
    EXPECT_EQ(ByteArrayToHexString(QByteArray("\x00\xFF\xab", 3)), u"00 FF AB"_s);
    EXPECT_EQ(ByteArrayToHexString(QByteArray()), QString());

    // RFC 4648, section 10.
    const std::pair<QByteArray, QString> vectors[] = {
        {"", u""_s},         {"f", u"Zg=="_s},        {"fo", u"Zm8="_s},       {"foo", u"Zm9v"_s},
        {"foob", u"Zm9vYg=="_s}, {"fooba", u"Zm9vYmE="_s}, {"foobar", u"Zm9vYmFy"_s},
        {QByteArray("\x00\xFF\xFE", 3), u"AP/+"_s},
    };
    for (const auto& [bytes, text] : vectors) {
        SCOPED_TRACE(text.toStdString());
        // The last row's "/" and "+" pin the standard alphabet, not the URL-safe one.
        EXPECT_EQ(BytesToBase64(bytes), text);
        // Starts filled so that leftovers show, also for the empty text, which must succeed and
        // clear it.
        QByteArray decoded = "junk";
        EXPECT_TRUE(TryBase64ToBytes(text, decoded));
        EXPECT_EQ(decoded, bytes);
        EXPECT_EQ(Base64ToBytes(text), bytes);
    }

    struct TDecodeCase {
        QString Text;
        bool Ok;
        QByteArray Bytes;
    };
    // Missing padding is fine as long as whole bytes remain: "Zm9vYg" ends in two characters,
    // enough for one byte. "Zm9vY" ends in a single character, only 6 bits, and fails. Characters
    // outside the alphabet and data after "=" fail as well.
    const TDecodeCase decodes[] = {
        {u"Zm9vYg"_s, true, "foob"},        // padding left off
        {u"Zm 9v\r\nYmFy"_s, true, "foobar"},  // wrapped lines
        {u"Zm9v!"_s, false, {}},
        {u"Z"_s, false, {}},                 // a cut text
        {u"Zm9vY"_s, false, {}},
        {u"Z\u00F6=="_s, false, {}},
        {u"Zg=x"_s, false, {}},
    };
    for (const TDecodeCase& c : decodes) {
        SCOPED_TRACE(c.Text.toStdString());
        QByteArray decoded = "junk";
        EXPECT_EQ(TryBase64ToBytes(c.Text, decoded), c.Ok);
        EXPECT_EQ(decoded, c.Bytes) << "a failed decode leaves an empty result";
        // This form returns empty bytes on failure, so only the Try form tells a bad text from an
        // empty one.
        EXPECT_EQ(Base64ToBytes(c.Text), c.Bytes);
    }
}

TEST(ValueText, PasswordValuesKeepEveryCharacter)
{
    // Texts of 8-bit characters keep the marker every reader understands.
    EXPECT_EQ(EncodeBase64Value(u"secret"_s), u"base64:c2VjcmV0"_s);
    EXPECT_EQ(EncodeBase64Value(u"\u00FC"_s), u"base64:/A=="_s);
    EXPECT_EQ(EncodeBase64Value(QString()), u"base64:"_s);
    // Others go as UTF-8 under their own marker instead of turning into "?".
    EXPECT_EQ(EncodeBase64Value(u"\u20AC"_s), u"base64utf8:4oKs"_s);

    // One character above U+00FF moves the whole text to UTF-8, as in the mixed row. The last text
    // merely looks marked; encoding adds a marker of its own, so decoding strips just that one.
    const QString roundTrips[] = {u""_s, u"p\u00E4ssw\u00F6rd"_s, u"\u041F\u0430\u0440\u043E\u043B\u044C"_s,
                                  u"mix \u00FF and \u266B"_s, u"\U0001F3B5 note"_s, u"base64:looks marked"_s};
    for (const QString& text : roundTrips) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(DecodeBase64Value(EncodeBase64Value(text)), text);
    }

    struct TDecodeCase {
        QString Stored;
        QString Expected;
    };
    // Text without a known marker comes back unchanged. When decoding fails, the marker is kept
    // too, so nothing of the stored value is lost. "/w==" is the byte FF, which can't occur in
    // UTF-8.
    const TDecodeCase decodes[] = {
        {u"base64:c2VjcmV0"_s, u"secret"_s},
        {u"base64:/A=="_s, u"\u00FC"_s},                      // the old 8-bit form
        {u"base64utf8:0J/QsNGA0L7Qu9GM"_s, u"\u041F\u0430\u0440\u043E\u043B\u044C"_s},
        {u"base64:"_s, u""_s},
        {u"BASE64:c2VjcmV0"_s, u"BASE64:c2VjcmV0"_s},         // the marker is case-sensitive
        {u"plain password"_s, u"plain password"_s},
        {u"base64:not base64!"_s, u"base64:not base64!"_s},   // undecodable: kept as typed
        {u"base64utf8:/w=="_s, u"base64utf8:/w=="_s},          // not UTF-8: kept as typed
    };
    for (const TDecodeCase& c : decodes) {
        SCOPED_TRACE(c.Stored.toStdString());
        EXPECT_EQ(DecodeBase64Value(c.Stored), c.Expected);
    }
}

TEST(ValueText, MD5KnownVectors)
{
    // RFC 1321, appendix A.5, and two texts beyond ASCII (hashed as UTF-8).
    const std::pair<QString, QString> vectors[] = {
        {u""_s, u"d41d8cd98f00b204e9800998ecf8427e"_s},
        {u"a"_s, u"0cc175b9c0f1b6a831c399e269772661"_s},
        {u"abc"_s, u"900150983cd24fb0d6963f7d28e17f72"_s},
        {u"message digest"_s, u"f96b697d7cb7938d525a2f31aaf161d0"_s},
        {u"abcdefghijklmnopqrstuvwxyz"_s, u"c3fcd3d76192e4007dfb496cca67e13b"_s},
        {u"\u00FC"_s, u"c03410a5204b21cd8229ff754688d743"_s},
        {u"Sendalon \u266B"_s, u"a2f7622dd539d0d33bea5982ba903468"_s},
    };
    for (const auto& [text, hash] : vectors) {
        SCOPED_TRACE(text.toStdString());
        // The digest is lower-case hex. U+00FC is hashed as its two UTF-8 bytes C3 BC, not as the
        // single byte FC.
        EXPECT_EQ(MD5OfStringHex(text), hash);
    }
}

TEST(ValueText, GUIDTexts)
{
    static const QRegularExpression form(
        u"^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"_s);
    const QString first = CreateGUIDString();
    const QString second = CreateGUIDString();
    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(form.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);
    // The pattern alone would accept an all-zero GUID, and fromString gives a null one for text it
    // can't parse; this rules out both.
    EXPECT_FALSE(QUuid::fromString(first).isNull());

    // Letter case disappears in parsing, so the first two hold the same value; the third differs
    // in its last digit only.
    const QUuid upper = QUuid::fromString(u"{3306EE71-7768-4EC9-832D-54DDCA62D173}"_s);
    const QUuid lower = QUuid::fromString(u"{3306ee71-7768-4ec9-832d-54ddca62d173}"_s);
    const QUuid other = QUuid::fromString(u"{3306EE71-7768-4EC9-832D-54DDCA62D174}"_s);
    EXPECT_TRUE(SameGUID(upper, lower));
    EXPECT_FALSE(SameGUID(upper, other));
}

TEST(ValueText, Decibels)
{
    // The factor is 10^(dB/20): 20 dB gives 10, and -60 dB gives 0.001.
    const std::pair<float, float> toLinear[] = {
        {-200.0f, 0.0f}, {-250.0f, 0.0f}, {0.0f, 1.0f}, {-6.0206f, 0.5f}, {20.0f, 10.0f}, {-60.0f, 0.001f},
    };
    for (const auto& [db, factor] : toLinear) {
        SCOPED_TRACE(db);
        EXPECT_NEAR(DBToLinear(db), factor, 1e-5f);
    }
    // NaN compares false with everything, so an ordinary threshold test would miss it; it has to
    // come out as silence.
    EXPECT_EQ(DBToLinear(std::numeric_limits<float>::quiet_NaN()), 0.0f);

    // Zero and negative factors have no logarithm and yield the floor of -200 dB. So does 1e-20,
    // which would work out at -400 dB.
    const std::pair<float, float> toDB[] = {
        {0.0f, -200.0f}, {-1.0f, -200.0f}, {1.0f, 0.0f}, {0.5f, -6.0206f}, {10.0f, 20.0f}, {1e-20f, -200.0f},
    };
    for (const auto& [factor, db] : toDB) {
        SCOPED_TRACE(factor);
        EXPECT_NEAR(LinearToDB(factor), db, 1e-3f);
    }
    EXPECT_EQ(LinearToDB(std::numeric_limits<float>::quiet_NaN()), -200.0f);
}

TEST(ValueText, FaderLaw)
{
    struct TCase {
        float Headroom;
        float Position;
        float DB;
    };
    // With no headroom the curve runs in straight segments through the first six points. Between
    // them it interpolates: 0.75 lies halfway from 0.5 to 1.0 and gives -10 dB, and 0.015 lies
    // halfway from 0 to 0.03 and gives -130 dB. Headroom sets the level at the top; a negative one
    // counts as 0.
    const TCase cases[] = {
        {0, 0.5f, -20}, {0, 0.3f, -30}, {0, 0.15f, -40}, {0, 0.03f, -60}, {0, 0.0f, -200}, {0, 1.0f, 0},
        {0, 0.75f, -10}, {0, 0.4f, -25}, {0, 0.015f, -130}, {10, 1.0f, 10}, {6, 1.0f, 6}, {-3, 1.0f, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "headroom " << c.Headroom << " position " << c.Position);
        EXPECT_NEAR(FaderCurvePositionToDB(c.Headroom, c.Position), c.DB, 1e-3f);
        // The same rows are read backwards, so a new row must have a level that belongs to one
        // position only.
        EXPECT_NEAR(FaderCurveDBToPosition(c.Headroom, c.DB), c.Position, 1e-5f);
    }
    EXPECT_EQ(FaderCurveDBToPosition(0, -250), 0.0f);
    EXPECT_EQ(FaderCurvePositionToDB(0, -0.5f), -200.0f) << "never below the silence floor";
    // The top segment climbs 20 dB over half the travel, so carried on to 1.2 it would reach about
    // +8 dB; only the sign is checked.
    EXPECT_GT(FaderCurvePositionToDB(0, 1.2f), 0.0f) << "above the top the top segment goes on";
    // The two directions agree over the whole travel, with and without headroom.
    for (const float headroom : {0.0f, 10.0f}) {
        // Lies below the -200 dB floor, so the first step passes, and starts afresh for each
        // headroom.
        float previous = -1000;
        // Counting in whole steps avoids the rounding error of repeatedly adding 0.01 and hits
        // both ends exactly.
        for (int step = 0; step <= 100; ++step) {
            const float position = step / 100.0f;
            const float db = FaderCurvePositionToDB(headroom, position);
            EXPECT_GE(db, previous) << "the curve never falls";
            previous = db;
            EXPECT_NEAR(FaderCurveDBToPosition(headroom, db), position, 1e-4f) << position;
        }
    }
}
