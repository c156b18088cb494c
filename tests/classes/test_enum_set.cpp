// Set values, their text forms ("All", "-", keys joined by ","), integer sets and caption lists.
#include "classes/enums/enum_conv.h"
#include "classes/enums/enum_types.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

using ItemTypes = TEnumSet<TPlaylistItemTypes>;

// Writes ordinal 0 leftmost, so {1, 3} of four elements becomes "0101" and a failed comparison
// shows which elements differ. Bits from iCount upwards are not looked at.
std::string Describe(const TSetBits& iBits, int iCount)
{
    std::string text;
    for (int i = 0; i < iCount; ++i)
        text += iBits.Contains(i) ? '1' : '0';
    return text;
}

// A spread of values for a set type of iCount elements: none, all, each single element, pairs
// from both ends, every second element and every third.
std::vector<TSetBits> SampleValues(int iCount)
{
    std::vector<TSetBits> values{TSetBits(), TSetBits::FirstN(iCount)};
    for (int i = 0; i < iCount; ++i) {
        TSetBits single;
        single.Include(i);
        values.push_back(single);
        // With four elements, i = 0 gives {0, 3} and i = 3 gives it again. In the middle of an odd
        // count both ends meet, so i = 1 of three gives just {1}. Such repeats do no harm.
        TSetBits pair = single;
        pair.Include(iCount - 1 - i);
        values.push_back(pair);
    }
    // For five elements this adds {0, 2, 4} and then {0, 3}.
    for (int step : {2, 3}) {
        TSetBits spread;
        for (int i = 0; i < iCount; i += step)
            spread.Include(i);
        values.push_back(spread);
    }
    return values;
}

}  // namespace

TEST(EnumSetValue, HoldsOnlyDeclaredElements)
{
    TLogCategories set{lcError, lcDebug};
    EXPECT_TRUE(set.Contains(lcError));
    EXPECT_FALSE(set.Contains(lcInfo));
    EXPECT_EQ(set.Size(), 2);
    // The type has seven elements with ordinals 0 to 6, so 7 and -1 lie just outside on either
    // side. Including them must leave the set as it was.
    set.Include(TEnum<TLogCategory>::FromOrd(7)).Include(TEnum<TLogCategory>::FromOrd(-1));
    EXPECT_EQ(set, (TLogCategories{lcError, lcDebug}));
    // FromBits has to drop the bits beyond the declared elements. If it kept them, this set would
    // compare unequal to All although it holds the same elements.
    EXPECT_EQ(TLogCategories::FromBits(TSetBits::FirstN(256)), TLogCategories::All());
    EXPECT_EQ(TLogCategories::All().Size(), 7);
    EXPECT_EQ((TLogCategories{lcError, lcInfo} | TLogCategories{lcDebug}), (TLogCategories{lcInfo, lcError, lcDebug}));
    EXPECT_EQ((TLogCategories{lcError, lcInfo} & TLogCategories{lcInfo, lcDebug}), (TLogCategories{lcInfo}));
    EXPECT_EQ((TLogCategories::All() - TLogCategories{lcInfo}).Size(), 6);
    // Subtracting elements that the left side lacks has no effect on the result; a difference
    // never adds any.
    EXPECT_TRUE((TLogCategories{lcError} - TLogCategories::All()).IsEmpty());
    // Being a static_assert, this also requires All and Contains to work in constant expressions.
    static_assert(TPlaylistItemTypes::All().Contains(pitCustom3));
    // A set takes the smallest word that holds it, 64-bit words beyond 64 elements.
    static_assert(sizeof(TLogCategories) == 1 && sizeof(TPlaylistItemStatusFlags) == 2
                  && sizeof(TPlaylistItemTypes) == 4 && sizeof(TSet<TSkinColor>) == 8
                  && sizeof(TSet<TDBTemplateAssignmentCondition>) == 8);
}

// Every word size: the element at each word's last bit, the integer form, Set with a flag.
TEST(EnumSetValue, EveryWordSizeHoldsItsLastElement)
{
    TLogCategories categories;
    // Set includes the element when the flag is true and excludes it when false, and it can be
    // chained. lcInfo goes in and out again, which leaves lcUnknown alone.
    categories.Set(lcUnknown, true).Set(lcInfo, true).Set(lcInfo, false);
    EXPECT_EQ(categories, TLogCategories{lcUnknown});
    // lcUnknown is the last of seven elements, ordinal 6, and 1 << 6 is 0x40.
    EXPECT_EQ(categories.ToInteger(), 0x40u);

    TPlaylistItemStatusFlags flags{pisfRealtime, pisfInLinkChain};
    // 0x401 has bits 0 and 10 set, the lowest and highest ordinals of this type's eleven elements.
    // Bit 10 lies in the second byte, so a value cut to eight bits would lose it.
    EXPECT_EQ(flags.ToInteger(), 0x401u);
    flags.Set(pisfRealtime, false).Set(pisfOverflow, true);
    EXPECT_EQ(flags, (TPlaylistItemStatusFlags{pisfInLinkChain, pisfOverflow}));
    EXPECT_EQ(TPlaylistItemStatusFlags::All().Size(), 11);

    const TPlaylistItemTypes last{pitCustom3};
    // Ordinal 31 is the top bit of a 32-bit word. The integer form has to be unsigned, or this
    // value would turn negative.
    EXPECT_EQ(last.ToInteger(), 0x80000000u);
    EXPECT_EQ(TPlaylistItemTypes::All().Size(), 32);
    EXPECT_EQ((TPlaylistItemTypes::All() - last).Size(), 31);

    TSet<TDBTemplateAssignmentCondition> wide;
    // Ordinal 36 does not fit a 32-bit word. The expected value casts the 1 to 64 bits first,
    // because shifting a 32-bit int by 36 is undefined in C++.
    wide.Include(TEnum<TDBTemplateAssignmentCondition>::FromOrd(36));
    EXPECT_EQ(wide.ToInteger(), std::uint64_t(1) << 36);
    EXPECT_EQ(TSet<TSkinColor>::All().Size(), 60);
    // 60 elements leave four bits of the 64-bit word unused. Going through the general bit form
    // and back must return the same set.
    EXPECT_EQ(TSet<TSkinColor>::FromBits(TSet<TSkinColor>::All().Bits()), TSet<TSkinColor>::All());
}

TEST(EnumSetValue, IntegerSetsCarryBitNForOrdinalN)
{
    // With 32 elements there is no spare bit, so the full set fills the whole integer.
    EXPECT_EQ(ItemTypes::ToIntegerSet(ItemTypes::AllValues()), 0xFFFFFFFFu);
    // pitMusic has ordinal 1 and pitNews ordinal 3, so bits 1 and 3 are set: 2 + 8 = 10, binary
    // 1010.
    EXPECT_EQ(ItemTypes::ToIntegerSet({pitMusic, pitNews}), 0b1010u);
    EXPECT_EQ(ItemTypes::FromIntegerSet(0b1010u), (TPlaylistItemTypes{pitMusic, pitNews}));
    // Bits 7 to 31 have no element in this type and are dropped on reading; the way back gives
    // seven set bits, 0x7F.
    EXPECT_EQ(TEnumSet<TLogCategories>::FromIntegerSet(0xFFFFFFFFu), TLogCategories::All());
    EXPECT_EQ(TEnumSet<TLogCategories>::ToIntegerSet(TLogCategories::All()), 0x7Fu);
}

TEST(EnumSetText, WritesAllDashOrKeysInOrdinalOrder)
{
    // A set with one element missing must be written as its 31 keys and not as "All". pitUnknown
    // is the first element, so the expected text drops the first key.
    TPlaylistItemTypes allButOne = ItemTypes::AllValues();
    allButOne.Exclude(pitUnknown);
    QStringList allButOneKeys = ItemTypes::KeysToStringList();
    allButOneKeys.removeFirst();
    // Some rows name their elements in reverse, as {pitNews, pitMusic}, to show that the order in
    // the text comes from the ordinals. {ceoStutter} is already the full set of its type, so it
    // gives "All".
    struct Row {
        QString Text;
        QString Expected;
    } rows[] = {
        {ItemTypes::ToString({}), u"-"_s},
        {ItemTypes::ToString(ItemTypes::AllValues()), u"All"_s},
        {ItemTypes::ToString({pitNews, pitMusic}), u"Music,News"_s},
        {ItemTypes::ToString(allButOne), allButOneKeys.join(u',')},
        {TEnumSet<TCueEditorOptions>::ToString({ceoStutter}), u"All"_s},
        {TEnumSet<TCueEditorOptions>::ToString({}), u"-"_s},
        {TEnumSet<TSASCartwallOptions>::ToString({scoFaderOff, scoFaderOn}), u"FaderOn,FaderOff"_s},
        {TEnumSet<TSASCartwallOptions>::ToString(TSASCartwallOptions::All()), u"All"_s},
        // A member whose key is "All" must not turn into the full set.
        {TEnumSet<TCampaignFilters>::ToString({cfAll}), u"All,"_s},
        {TEnumSet<TCampaignFilters>::ToString({cfAll, cfCurrent}), u"Current,All"_s},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.Text, row.Expected);
}

TEST(EnumSetText, FromStringReadsKeysBetweenCommasAndSkipsTheRest)
{
    // pitJingle appears in no text below, so a result that holds it can only be the fallback. It
    // is expected for a null text alone; "-" and texts with nothing but unknown keys give the
    // empty set.
    const TPlaylistItemTypes fallback{pitJingle};
    const TPlaylistItemTypes musicNews{pitMusic, pitNews};
    // Commas are the one separator here and blanks belong to the key. So " News" and "Music News"
    // are unknown keys, and "ALL" read exactly is one too, which leaves the set empty.
    struct Row {
        QString Text;
        bool CaseSensitive;
        TPlaylistItemTypes Expected;
    } rows[] = {
        {QString(), true, fallback},
        {QString(), false, fallback},
        {u"-"_s, true, {}},
        {u"All"_s, true, ItemTypes::AllValues()},
        {u"ALL"_s, false, ItemTypes::AllValues()},
        {u"ALL"_s, true, {}},
        {u"Music,,News,Bogus"_s, true, musicNews},
        {u"News,Music"_s, true, musicNews},
        {u" News"_s, false, {}},
        {u"music,NEWS"_s, false, musicNews},
        {u"music,NEWS"_s, true, {}},
        {u"Music News"_s, true, {}},
        {u","_s, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Text.toStdString() + (row.CaseSensitive ? " (exact)" : " (any case)"));
        EXPECT_EQ(ItemTypes::FromString(row.Text, fallback, row.CaseSensitive), row.Expected);
    }
    EXPECT_EQ(TEnumSet<TSASCartwallOptions>::FromString(u"all"_s, {}, true), TSASCartwallOptions());
    // The trailing comma keeps the two meanings apart: "All" alone is the full set, while "All,"
    // is a list that holds the key "All". ToString writes the same form for {cfAll}.
    EXPECT_EQ(TEnumSet<TCampaignFilters>::FromString(u"All,"_s, {}, true), TCampaignFilters{cfAll});
}

// This reader is looser than FromString: blanks and tabs separate keys as commas do, and a key may
// stand in quotes. It has no fallback, so a null text gives the empty set. The word "All" must
// match exactly although keys ignore case.
TEST(EnumSetText, DescriptionDrivenReaderTakesCommaTextIgnoringCase)
{
    const TSetTypeInfo type = ItemTypes::Info();
    const TSetBits musicNews = TPlaylistItemTypes{pitMusic, pitNews}.Bits();
    const TSetBits none;
    struct Row {
        QString Text;
        TSetBits Expected;
    } rows[] = {
        {u"Music News"_s, musicNews},
        {u" Music , News "_s, musicNews},
        {u"music,NEWS"_s, musicNews},
        {u"\"Music\""_s, TPlaylistItemTypes{pitMusic}.Bits()},
        {u"\"Music\" \"News\""_s, musicNews},
        {u"\"Music,News\""_s, none},
        {u"Music,\tNews,Bogus"_s, musicNews},
        {QString(), none},
        {u"-"_s, none},
        {u"All"_s, ItemTypes::AllValues().Bits()},
        {u"all"_s, none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Text.toStdString());
        EXPECT_EQ(Describe(RttiSetFromText(&type, row.Text), 32), Describe(row.Expected, 32));
    }
    // With exact case "music" is not a key and is skipped, so pitNews remains.
    EXPECT_EQ(Describe(RttiSetFromKeys(&type, {u"music"_s, u"News"_s}, Qt::CaseSensitive), 32),
              Describe(TPlaylistItemTypes{pitNews}.Bits(), 32));
    // Starts as true so that the check below proves the call has written false for a set that is
    // not full.
    bool all = true;
    EXPECT_EQ(RttiSetToKeys(&type, musicNews, &all), (QStringList{u"Music"_s, u"News"_s}));
    EXPECT_FALSE(all);
}

// Every set type: what either writer writes, its reader reads back, and both writers agree.
TEST(EnumSetText, EveryValueOfEverySetTypeSurvivesBothTextForms)
{
    for (const TEnumTypeInfo* element : AllEnumTypes()) {
        // An enum without a set name has no set type to convert.
        if (element->SetName.empty())
            continue;
        const TSetTypeInfo type{element->SetName, element};
        SCOPED_TRACE(std::string(element->SetName));
        for (const TSetBits& value : SampleValues(element->Count())) {
            const QString text = enum_conv_detail::SetToString(*element, value);
            // An ASSERT, because both readers below get this one text; if the writers disagree,
            // their results would say nothing about the second writer.
            ASSERT_EQ(RttiSetToText(&type, value), text);
            // RttiSetFromText splits at blanks, so a key with a blank in it would come back as
            // two.
            EXPECT_FALSE(text.contains(u' '));
            // The fallback is the set with just the first element. A reader that fell back by
            // mistake would show up for the other sample values, above all for the empty one.
            EXPECT_EQ(
                Describe(enum_conv_detail::SetFromString(*element, text, TSetBits::FirstN(1), true), element->Count()),
                Describe(value, element->Count()))
                << text.toStdString();
            EXPECT_EQ(Describe(RttiSetFromText(&type, text), element->Count()), Describe(value, element->Count()))
                << text.toStdString();
        }
    }
}

TEST(EnumSetCaptions, FilteredListsHoldTheCaptionsOfTheFilterInOrdinalOrder)
{
    // The old entry shows that the call replaces the list's content and does not append to it.
    QStringList list{u"left over"_s};
    ItemTypes::CaptionsToStringsFiltered(list, {});
    EXPECT_TRUE(list.isEmpty());

    // The filter names ordinal 5 before 2, yet the captions come as 2, then 5: "Voice Track",
    // "Traffic".
    ItemTypes::CaptionsToStringsFiltered(list,
                                         {TEnum<TPlaylistItemType>::FromOrd(5), TEnum<TPlaylistItemType>::FromOrd(2)});
    EXPECT_EQ(list, (QStringList{u"Voice Track"_s, u"Traffic"_s}));

    // Custom captions are looked up by ordinal. Entry 2 replaces the caption of pitVoice, while
    // ordinal 5 lies beyond the three entries, so pitTraffic keeps its standard caption.
    ItemTypes::CaptionsToStringsFiltered(list, {pitVoice, pitTraffic}, {u""_s, u""_s, u"Speech"_s});
    EXPECT_EQ(list, (QStringList{u"Speech"_s, u"Traffic"_s}));

    const QStringList all = ItemTypes::CaptionsToStringList();
    ASSERT_EQ(all.size(), 32);
    EXPECT_EQ(all[0], u"(not set)"_s);
    EXPECT_EQ(all[31], u"Custom 3"_s);

    // Empty captions stay empty items; types without captions list their keys.
    EXPECT_EQ(TEnumSet<TSet<TControlBarButton2>>::CaptionsToStringList().mid(2, 3),
              (QStringList{u"AUTO"_s, QString(), QString()}));
    EXPECT_EQ(TEnumSet<TDMAXKeys>::CaptionsToStringList(), (QStringList{u"Fader"_s, u"PFL"_s, u"Next"_s, u"OPT"_s}));
    EXPECT_EQ(TEnumSet<TDHDLogicTypes>::KeysToStringList(), (QStringList{u"Pulse"_s, u"Tally"_s}));
}

TEST(EnumSetCaptions, CustomCaptionsAreReadByBareKey)
{
    // The reader is asked with the key alone, such as "Music", without the prefix of the C++ name.
    // An empty answer means that there is no custom caption.
    const TCustomEnumCaptions captions = ItemTypes::ReadCustomCaptions([](const QString& iKey) {
        if (iKey == u"Music")
            return u"Songs"_s;
        if (iKey == u"Custom1")
            return u"Features"_s;
        return QString();
    });
    ASSERT_EQ(captions.size(), 32);
    // The result is indexed by ordinal: Music is 1 and Custom1 is 29. Two of the 32 entries are
    // filled, which leaves 30 empty ones.
    EXPECT_EQ(captions[1], u"Songs"_s);
    EXPECT_EQ(captions[29], u"Features"_s);
    EXPECT_EQ(captions.count(QString()), 30);
    EXPECT_EQ(TEnum<TPlaylistItemType>::ToCaption(pitCustom1, captions), u"Features"_s);
    // The entry for pitCustom2 is empty, so the standard caption is used.
    EXPECT_EQ(TEnum<TPlaylistItemType>::ToCaption(pitCustom2, captions), u"Custom 2"_s);

    // Without a reader function the list still has an entry for each element, so it can be indexed
    // by ordinal as usual.
    const TCustomEnumCaptions none = ItemTypes::ReadCustomCaptions({});
    EXPECT_EQ(none.size(), 32);
    EXPECT_EQ(none.count(QString()), 32);
}
