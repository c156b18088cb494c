// Keys, key look-up and captions of single values, on the system's types and on a hand-made
// description that holds the awkward cases the declarations never contain.
#include "classes/enums/enum_conv.h"
#include "classes/enums/enum_types.h"
#include "../test_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Prefix "xx" (a second prefix attribute is ignored), captions with other attributes between
// them, an empty caption, fewer captions than values, a name that does not begin with the prefix
// and names with letters outside A to Z.
constexpr std::string_view kNames[] = {"xxAlpha", "xxBeta", "xxGamma", "xxStraße", "yyDelta", "xxKey", "xxÄrger"};
constexpr TEnumAttribute kAttributes[] = {
    {TEnumAttributeKind::Prefix, "EnumPrefixAttribute", "xx", -1},
    {TEnumAttributeKind::Prefix, "EnumPrefixAttribute", "xxxx", -1},
    {TEnumAttributeKind::Other, "ToolbarImageSizeAttribute", "22", -1},
    {TEnumAttributeKind::Caption, "EnumCaptionAttribute", "First", 0},
    {TEnumAttributeKind::Other, "ToolbarButtonWidthAttribute", "50", 0},
    {TEnumAttributeKind::Caption, "EnumCaptionAttribute", "", 1},
    {TEnumAttributeKind::Other, "ToolbarButtonNoImageAttribute", "true", 1},
    {TEnumAttributeKind::Caption, "EnumCaptionAttribute", "Third", 2},
};
constexpr TEnumTypeInfo kFixture{"TFixture", "Fixture", kNames, kAttributes, "TFixtures"};

int FindKey(const QString& iKey, bool iCaseSensitive)
{
    int ordinal = -1;
    return RttiEnumTryFromKey(&kFixture, iKey, iCaseSensitive, ordinal) ? ordinal : -1;
}

}  // namespace

TEST(EnumKeys, TheFirstPrefixAttributeCutsAsManyCharactersAsItHas)
{
    EXPECT_EQ(RttiEnumGetPrefix(&kFixture), u"xx"_s);
    EXPECT_EQ(RttiEnumKeys(&kFixture),
              (QStringList{u"Alpha"_s, u"Beta"_s, u"Gamma"_s, u"Straße"_s, u"Delta"_s, u"Key"_s, u"Ärger"_s}));
    // The cut characters are not compared with the prefix, so that key is never found again.
    EXPECT_EQ(FindKey(u"Delta"_s, true), -1);
    EXPECT_EQ(FindKey(u"Delta"_s, false), -1);
    EXPECT_EQ(TEnum<TLogCategory>::GetPrefix(), u"lc"_s);
    EXPECT_EQ(TEnum<TPeakmeterColor>::GetPrefix(), u""_s);
    EXPECT_EQ(TEnumSet<TLogCategories>::GetPrefix(), u"lc"_s);
}

TEST(EnumKeys, LookUpIsExactOrIgnoresTheCaseOfAToZOnly)
{
    struct Row {
        const char16_t* Key;
        bool CaseSensitive;
        int Expected;
    } rows[] = {
        {u"Alpha", true, 0},
        {u"alpha", true, -1},
        {u"alpha", false, 0},
        {u"ALPHA", false, 0},
        {u"", false, -1},
        {u"", true, -1},
        {u"xxAlpha", false, -1},  // a whole value name is no key
        {u"Alpha ", false, -1},  // nothing is trimmed
        {u" Alpha", false, -1},
        {u"straße", false, 3},
        {u"STRAßE", false, 3},
        {u"STRASSE", false, -1},
        {u"Ärger", true, 6},
        {u"ärger", false, -1},  // Ä is no letter of A to Z
        {u"kEY", false, 5},
        {u"\u212Aey", false, -1},  // the Kelvin sign is not a K
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.Key).toStdString() + (row.CaseSensitive ? " (exact)" : " (any case)"));
        EXPECT_EQ(FindKey(QString::fromUtf16(row.Key), row.CaseSensitive), row.Expected);
    }
}

TEST(EnumKeys, FromKeyGivesTheDefaultForWhatNamesNoValue)
{
    struct Row {
        const char* Key;
        bool CaseSensitive;
        TLogCategory Expected;
    } rows[] = {
        {"Error", true, lcError}, {"error", true, lcUnknown},    {"error", false, lcError},    {"", true, lcUnknown},
        {"", false, lcUnknown},   {"lcError", false, lcUnknown}, {"Errors", false, lcUnknown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Key);
        EXPECT_EQ(TEnum<TLogCategory>::FromKey(QString::fromUtf8(row.Key), lcUnknown, row.CaseSensitive), row.Expected);
    }
    TLogCategory value = lcWarning;
    EXPECT_FALSE(TEnum<TLogCategory>::TryFromKey(u"Nothing"_s, value, false));
    EXPECT_EQ(value, lcWarning);
    TTitleDisplayMode mode = tdmTitle;
    EXPECT_TRUE(TEnum<TTitleDisplayMode>::TryFromKey(u"joinartisttitle"_s, mode, false));
    EXPECT_EQ(mode, tdmJoinArtistTitle);
}

TEST(EnumKeys, OrdinalsOutsideTheTypeGiveTheirNumberAndNameNoValue)
{
    EXPECT_EQ(RttiEnumToKey(&kFixture, 7), u"7"_s);
    EXPECT_EQ(RttiEnumToKey(&kFixture, -1), u"-1"_s);
    EXPECT_EQ(RttiEnumToCaption(&kFixture, 99, {}), u"99"_s);
    EXPECT_EQ(FindKey(u"7"_s, false), -1);
    EXPECT_EQ(TEnum<TLogCategory>::ToKey(TEnum<TLogCategory>::FromOrd(40)), u"40"_s);
}

TEST(EnumKeys, MinAndMaxCompareOrdinals)
{
    EXPECT_EQ(TEnum<TLogCategory>::Min(lcDebug, lcError), lcError);
    EXPECT_EQ(TEnum<TLogCategory>::Max(lcDebug, lcError), lcDebug);
    EXPECT_EQ(TEnum<TLogCategory>::Max(lcStatus, lcStatus), lcStatus);
}

TEST(EnumCaptions, DeclaredCaptionsByPositionThenTheKey)
{
    // Other attributes between the captions are not counted; the empty caption stays empty.
    EXPECT_EQ(RttiEnumCaptions(&kFixture, {}),
              (QStringList{u"First"_s, u""_s, u"Third"_s, u"Straße"_s, u"Delta"_s, u"Key"_s, u"Ärger"_s}));
    for (int ordinal = 0; ordinal < kFixture.Count(); ++ordinal)
        EXPECT_EQ(RttiEnumToCaption(&kFixture, ordinal, {}), RttiEnumCaptions(&kFixture, {})[ordinal]);
}

TEST(EnumCaptions, CustomCaptionsReplaceOnlyWhereTheyAreGiven)
{
    const TCustomEnumCaptions custom{u""_s, u"Own B"_s, u"Own C"_s};
    EXPECT_EQ(RttiEnumCaptions(&kFixture, custom),
              (QStringList{u"First"_s, u"Own B"_s, u"Own C"_s, u"Straße"_s, u"Delta"_s, u"Key"_s, u"Ärger"_s}));
    EXPECT_EQ(RttiEnumToCaption(&kFixture, 0, custom), u"First"_s);
    EXPECT_EQ(RttiEnumToCaption(&kFixture, 1, custom), u"Own B"_s);
    EXPECT_EQ(RttiEnumToCaption(&kFixture, 3, custom), u"Straße"_s);
    EXPECT_EQ(TEnum<TPlaylistItemType>::ToCaption(pitMusic, {u""_s, u"Songs"_s}), u"Songs"_s);
    EXPECT_EQ(TEnum<TPlaylistItemType>::ToCaption(pitNews, {u""_s, u"Songs"_s}), u"News"_s);
}

TEST(EnumCaptions, MissingDescriptionsAreReportedAsSuch)
{
    try {
        RttiEnumGetPrefix(nullptr);
        FAIL() << "no exception";
    } catch (const EEnumTypeError& e) {
        EXPECT_EQ(e.Message(), u"Is not an enumeration"_s);
    }
    EXPECT_THROW(RttiEnumToKey(nullptr, 0), EEnumTypeError);
    int ordinal = 0;
    EXPECT_THROW(RttiEnumTryFromKey(nullptr, u"Key"_s, true, ordinal), EEnumTypeError);
    // An empty key and a custom caption are answered before the type is looked at.
    EXPECT_FALSE(RttiEnumTryFromKey(nullptr, u""_s, true, ordinal));
    EXPECT_EQ(RttiEnumToCaption(nullptr, 0, {u"Own"_s}), u"Own"_s);
    EXPECT_THROW(RttiEnumToCaption(nullptr, 0, {}), EEnumTypeError);

    try {
        RttiSetToText(nullptr, {});
        FAIL() << "no exception";
    } catch (const EEnumTypeError& e) {
        EXPECT_EQ(e.Message(), u"Is not a set"_s);
    }
    const TSetTypeInfo noElement{"TBroken", nullptr};
    try {
        RttiSetFromText(&noElement, u"All"_s);
        FAIL() << "no exception";
    } catch (const EEnumTypeError& e) {
        EXPECT_EQ(e.Message(), u"Is not an enumeration"_s);
    }
}
