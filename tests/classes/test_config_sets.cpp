// Sets in configuration: one on/off entry per element, in a values section or a configuration
// store, with filters, defaults, prefixes and postfixes; and the same for set types known only
// from their description.
#include "classes/config/config_sets.h"
#include "classes/enums/enum_types.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QHash>

#include <array>
#include <string_view>
#include <vector>

using namespace Qt::Literals::StringLiterals;

// Two hand-declared types: one without key prefix, one wider than 32 elements.
enum class TTestFlag { Alpha, Beta, Gamma };
// Has no enumerators; the tests make elements by casting ordinals, such as TTestWide(39). The
// names come from kWideNames, where the position is the ordinal.
enum class TTestWide {};

namespace {
constexpr std::array<std::string_view, 3> kFlagNames = {"Alpha", "Beta", "Gamma"};
const TEnumTypeInfo kFlagInfo{"TTestFlag", "Test", kFlagNames, {}, "TTestFlags"};

constexpr std::array<std::string_view, 40> kWideNames = {
    "twA0", "twA1", "twA2", "twA3", "twA4", "twA5", "twA6", "twA7", "twA8", "twA9", "twB0", "twB1", "twB2", "twB3",
    "twB4", "twB5", "twB6", "twB7", "twB8", "twB9", "twC0", "twC1", "twC2", "twC3", "twC4", "twC5", "twC6", "twC7",
    "twC8", "twC9", "twD0", "twD1", "twD2", "twD3", "twD4", "twD5", "twD6", "twD7", "twD8", "twD9"};
// Declares the prefix that is left out of the entry names, so that twD9 is stored under the key
// D9.
constexpr std::array<TEnumAttribute, 1> kWideAttributes = {
    TEnumAttribute{TEnumAttributeKind::Prefix, "EnumPrefixAttribute", "tw", -1}};
const TEnumTypeInfo kWideInfo{"TTestWide", "Test", kWideNames, kWideAttributes, "TTestWides"};
}  // namespace

// The specializations stand between the two unnamed namespaces because C++ wants them in a
// namespace that encloses the primary template. They must also come before the first use of a set
// over these types. The count has to agree with the number of names, here 3 and below 40.
template <>
inline constexpr int EnumValueCount<TTestFlag> = 3;
template <>
const TEnumTypeInfo& EnumTypeInfo<TTestFlag>() noexcept
{
    return kFlagInfo;
}
template <>
inline constexpr int EnumValueCount<TTestWide> = 40;
template <>
const TEnumTypeInfo& EnumTypeInfo<TTestWide>() noexcept
{
    return kWideInfo;
}

namespace {

using TTestFlags = TSet<TTestFlag>;
using TTestWides = TSet<TTestWide>;
using TStates = TPlaylistItemStates;  // Normal, Played, Skipped, Playing; prefix "pis"

// A configuration store that records every call.
class TRecordingStore {
public:
    // One recorded call; the defaulted comparison lets a test compare the whole sequence of calls
    // with a list.
    struct TWrite {
        QString Category;
        QString Section;
        QString Key;
        bool Value;
        friend bool operator==(const TWrite&, const TWrite&) = default;
    };

    // Records the call first and then carries it out on the live section, so Writes keeps the
    // order of the calls and later reads see the values.
    void WriteOnOff(const QString& iCategory, const QString& iSection, const QString& iKey, bool iValue)
    {
        Writes.push_back({iCategory, iSection, iKey, iValue});
        Section(iCategory, iSection)->WriteOnOff(iKey, iValue);
    }
    // Hands out a copy, so a reader can't change the store through it. An unknown section gives
    // null and is not created, but the call is counted all the same.
    Ref<IConfigValues> ReadSectionValues(const QString& iCategory, const QString& iSection)
    {
        ++SectionReads;
        // Category and section are joined by a line break into one key. find is used because
        // operator[] would insert an empty entry on a miss.
        const auto found = fSections.find(iCategory + u'\n' + iSection);
        if (found == fSections.end())
            return nullptr;
        Ref<IConfigValues> copy = MakeRef<TConfigStringList>();
        copy->Assign(found->get());
        return copy;
    }
    // Returns the live section, created on first use. Tests fill a section through it beforehand
    // without leaving a trace in Writes.
    Ref<IConfigValues> Section(const QString& iCategory, const QString& iSection)
    {
        // Must stay a reference: the new section is assigned through it into the hash, and with a
        // plain copy it would be lost on return.
        Ref<IConfigValues>& section = fSections[iCategory + u'\n' + iSection];
        if (!section)
            section = MakeRef<TConfigStringList>();
        return section;
    }

    std::vector<TWrite> Writes;
    int SectionReads = 0;

private:
    QHash<QString, Ref<IConfigValues>> fSections;
};

}  // namespace

TEST(ConfigSets, ValuesSectionEntriesAreWrittenInOrdinalOrder)
{
    using T = TEnumSetConfig<TStates>;
    Ref<TConfigStringList> section = MakeRef<TConfigStringList>();
    // The key is prefix, element name without "pis", then postfix: pisPlayed becomes
    // ShowPlayedState. Elements outside the set get an entry too, with off.
    T::ToConfigValues(section.get(), TStates{pisPlayed, pisPlaying}, u"Show"_s, u"State"_s);
    EXPECT_EQ(section->ToStringArray(), (QStringList{u"ShowNormalState=off"_s, u"ShowPlayedState=on"_s,
                                                     u"ShowSkippedState=off"_s, u"ShowPlayingState=on"_s}));
    // The default is empty, so both members can only come from the stored entries.
    EXPECT_EQ(T::FromConfigValues(section.get(), TStates{}, u"Show"_s, u"State"_s), (TStates{pisPlayed, pisPlaying}));

    // The type has no prefix: the entry name holds the whole value name.
    Ref<TConfigStringList> flags = MakeRef<TConfigStringList>();
    TEnumSetConfig<TTestFlags>::ToConfigValues(flags.get(), TTestFlags{TTestFlag::Beta}, QString(), QString());
    EXPECT_EQ(flags->ToStringArray(), (QStringList{u"Alpha=off"_s, u"Beta=on"_s, u"Gamma=off"_s}));
}

TEST(ConfigSets, DefaultsAndFiltersDecideWhatIsRead)
{
    using T = TEnumSetConfig<TStates>;
    Ref<TConfigStringList> section = MakeRef<TConfigStringList>();
    section->AddStringArray({u"Normal=off"_s, u"Skipped=on"_s, u"Playing=On"_s});
    struct TCase {
        const char* Name;
        TStates Default;
        TStates Filter;
        TStates Expected;
    };
    // The filter cuts the default as well: in "outside the filter" Played and Playing are default
    // members without a say, Normal is stored off, and only Skipped remains.
    const TCase cases[] = {
        // Stored off beats a default member, stored on a default non-member; Played is absent
        // and takes its default; "On" is not an on value.
        {"all", TStates{pisNormal, pisPlayed, pisPlaying}, TStates::All(), TStates{pisPlayed, pisSkipped}},
        {"nothing by default", TStates{}, TStates::All(), TStates{pisSkipped}},
        {"outside the filter", TStates::All(), TStates{pisNormal, pisSkipped}, TStates{pisSkipped}},
        {"empty filter", TStates::All(), TStates{}, TStates{}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(T::FromConfigValuesFiltered(section.get(), c.Default, c.Filter, QString(), QString()), c.Expected);
    }

    // A filtered write touches only the filtered entries.
    T::ToConfigValuesFiltered(section.get(), TStates{pisNormal}, TStates{pisNormal, pisPlayed}, QString(), QString());
    // Normal had a line and is changed in place, while Played had none and is appended. Playing
    // keeps even its odd spelling "On", because it lies outside the filter.
    EXPECT_EQ(section->ToStringArray(),
              (QStringList{u"Normal=on"_s, u"Skipped=on"_s, u"Playing=On"_s, u"Played=off"_s}));
    // With an empty filter nothing is written, although the set holds all elements.
    T::ToConfigValuesFiltered(section.get(), TStates::All(), TStates{}, QString(), QString());
    EXPECT_EQ(section->GetCount(), 4);
}

TEST(ConfigSets, StoreWritesOnEntriesFirstAndReadsOneCopy)
{
    using T = TEnumSetConfig<TStates>;
    TRecordingStore store;
    // Goes through Section instead of WriteOnOff, so it doesn't show up in the list of writes
    // checked below.
    store.Section(u"gui"_s, u"Player"_s)->WriteOnOff(u"Skipped"_s, true);  // outside the filter below
    T::ToConfigFiltered(&store, u"gui"_s, u"Player"_s, TStates{pisPlayed}, TStates{pisNormal, pisPlayed, pisPlaying},
                        QString(), QString());
    using W = TRecordingStore::TWrite;
    // Members come first, then the remaining filtered elements in ordinal order: Played on, then
    // Normal and Playing off. Skipped is outside the filter and isn't written.
    EXPECT_EQ(store.Writes, (std::vector<W>{{u"gui"_s, u"Player"_s, u"Played"_s, true},
                                            {u"gui"_s, u"Player"_s, u"Normal"_s, false},
                                            {u"gui"_s, u"Player"_s, u"Playing"_s, false}}));

    // Normal is in the default but was stored off, so it drops out. Played comes from the write
    // above and Skipped from the entry set beforehand.
    EXPECT_EQ(T::FromConfig(&store, u"gui"_s, u"Player"_s, TStates{pisNormal}, QString(), QString()),
              (TStates{pisPlayed, pisSkipped}));
    EXPECT_EQ(store.SectionReads, 1) << "one store call for the whole set";
    // The store returns null for this section, and the default comes back unchanged.
    EXPECT_EQ(T::FromConfig(&store, u"gui"_s, u"Missing"_s, TStates{pisNormal, pisPlaying}, QString(), QString()),
              (TStates{pisNormal, pisPlaying}));

    // A round trip with prefix and postfix.
    const TPlaylistItemTypes types{pitMusic, pitJingle, static_cast<TPlaylistItemType>(31)};
    // The set includes ordinal 31, so the round trip also covers the last position of a 32-bit
    // mask.
    TEnumSetConfig<TPlaylistItemTypes>::ToConfig(&store, u"gui"_s, u"Routing"_s, types, u"Route"_s, u"On"_s);
    EXPECT_EQ(TEnumSetConfig<TPlaylistItemTypes>::FromConfig(&store, u"gui"_s, u"Routing"_s, TPlaylistItemTypes{},
                                                            u"Route"_s, u"On"_s),
              types);
}

TEST(ConfigSets, ValueListsAreEmptiedFirst)
{
    // Both lists start with an old entry, and the first call has an empty filter, so they can only
    // end up empty if they are cleared before filling.
    QStringList on{u"stale"_s};
    QStringList off{u"stale"_s};
    TEnumSetConfig<TStates>::ToValueListsFiltered(TStates{pisSkipped}, TStates{}, on, off, u"P"_s, QString());
    EXPECT_TRUE(on.isEmpty());
    EXPECT_TRUE(off.isEmpty());
    // Members go to the first list and the other filtered elements to the second, in ordinal
    // order, with "P" and "X" around each name.
    TEnumSetConfig<TStates>::ToValueListsFiltered(TStates{pisSkipped}, TStates::All(), on, off, u"P"_s, u"X"_s);
    EXPECT_EQ(on, QStringList{u"PSkippedX"_s});
    EXPECT_EQ(off, (QStringList{u"PNormalX"_s, u"PPlayedX"_s, u"PPlayingX"_s}));
}

TEST(ConfigSets, SetsWiderThanThirtyTwoElementsKeepEveryMember)
{
    // Ordinals 31 and 32 lie on either side of the 32-bit boundary, 0 and 39 at the two ends. A
    // mask cut to 32 bits would lose the upper two or confuse 32 with 0.
    const TTestWides value{TTestWide(0), TTestWide(31), TTestWide(32), TTestWide(39)};
    Ref<TConfigStringList> section = MakeRef<TConfigStringList>();
    TEnumSetConfig<TTestWides>::ToConfigValues(section.get(), value, QString(), QString());
    // Checks the stored text itself, since a write and a read that were wrong in the same way
    // would still agree with each other.
    EXPECT_EQ(section->ReadString(u"D9"_s, QString()), u"on"_s);
    EXPECT_EQ(TEnumSetConfig<TTestWides>::FromConfigValues(section.get(), TTestWides{}, QString(), QString()), value);
}

TEST(ConfigSets, DescribedSetTypesUseTheBareKeys)
{
    // Only the set's name and the description of its elements are given; no set type is named in
    // the calls that use it.
    const TSetTypeInfo states{"TPlaylistItemStates", &EnumTypeInfo<TPlaylistItemState>()};
    Ref<TConfigStringList> section = MakeRef<TConfigStringList>();
    section->AddStringArray({u"Skipped=off"_s});
    TSetBits value;
    value.Include(pisPlayed);
    // Skipped already has a line and stays first; the missing elements are appended behind it in
    // ordinal order.
    RttiSetToConfigValues(&states, value, section.get());
    EXPECT_EQ(section->ToStringArray(),
              (QStringList{u"Skipped=off"_s, u"Normal=off"_s, u"Played=on"_s, u"Playing=off"_s}));

    Ref<TConfigStringList> partial = MakeRef<TConfigStringList>();
    partial->AddStringArray({u"Normal=on"_s, u"Played=off"_s});
    // Starts with Played and Playing. The section turns Normal on and Played off and says nothing
    // about Playing, so Normal and Playing are expected.
    TSetBits current;
    current.Include(pisPlayed);
    current.Include(pisPlaying);
    TSetBits expected;
    expected.Include(pisNormal);
    expected.Include(pisPlaying);
    EXPECT_EQ(RttiSetFromConfigValues(&states, partial.get(), current), expected)
        << "an element without entry keeps its current membership";

    // A described set whose element type is missing, as opposed to no description at all; the two
    // cases give different messages.
    const TSetTypeInfo noElement{"TBroken", nullptr};
    try {
        // Has to throw; the failure on the next line is reached only if it returns normally.
        RttiSetToConfigValues(nullptr, value, section.get());
        ADD_FAILURE() << "no set type";
    } catch (const EEnumTypeError& e) {
        EXPECT_EQ(e.Message(), u"Is not a set"_s);
    }
    try {
        RttiSetFromConfigValues(&noElement, section.get(), value);
        ADD_FAILURE() << "no element type";
    } catch (const EEnumTypeError& e) {
        EXPECT_EQ(e.Message(), u"Is not an enumeration"_s);
    }
    // Still the four entries written above, so neither failed call added or removed a line.
    EXPECT_EQ(section->GetCount(), 4) << "nothing was touched";
}
