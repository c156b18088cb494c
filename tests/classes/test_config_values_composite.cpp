// Values spread over several keys: string arrays and lists, name/value lists, prefixed groups
// and numbered sub-sections; and the list of sections they come in. The point of most cases:
// writing a smaller value must not leave the keys of a larger one behind to come back on the
// next read.
#include "classes/config/config_values.h"
#include "../test_support.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The lines go in through AddStringArray as given, so a test can start from states it wants to
// read back, such as Item0, Item1 and Item3 with no Item2.
Ref<TConfigStringList> NewCompositeSection(const QStringList& iLines = {})
{
    Ref<TConfigStringList> section = MakeRef<TConfigStringList>();
    section->AddStringArray(iLines);
    return section;
}

// The position in the outer list becomes the group number once the result is passed to
// WriteSubSection. The section built in the loop is a temporary, so it lives on only through the
// reference that Add takes. An empty outer list gives a list with no groups.
Ref<IConfigValuesList> Groups(const QList<QStringList>& iGroups)
{
    Ref<IConfigValuesList> list = MakeRef<TConfigStringListList>();
    for (const QStringList& lines : iGroups)
        list->Add(NewCompositeSection(lines).get());
    return list;
}

// Turning the groups into plain nested lists lets one comparison check the number of groups, their
// order and the order of lines inside them.
QList<QStringList> LinesOf(IConfigValuesList& iList)
{
    QList<QStringList> result;
    for (int i = 0; i < iList.GetCount(); ++i)
        result.append(iList.GetItem(i)->ToStringArray());
    return result;
}

}  // namespace

TEST(ConfigComposite, StringArraysShrinkAndStopAtTheFirstGap)
{
    // Other=x stands for an unrelated key: the writes below must leave it untouched and in first
    // place.
    Ref<TConfigStringList> section = NewCompositeSection({u"Other=x"_s});
    section->WriteStringArray(u"Item"_s, {u"a"_s, QString(), u"c"_s});
    EXPECT_EQ(section->ToStringArray(), (QStringList{u"Other=x"_s, u"Item0=a"_s, u"Item1="_s, u"Item2=c"_s}));
    EXPECT_EQ(section->ReadStringArray(u"Item"_s), (QStringList{u"a"_s, QString(), u"c"_s}))
        << "an empty element is kept as an empty entry";

    // Going from three elements to one has to delete Item1 and Item2. If they stayed, the next
    // read would walk on from Item0 and return z, an empty text and c.
    section->WriteStringArray(u"Item"_s, {u"z"_s});
    EXPECT_EQ(section->ToStringArray(), (QStringList{u"Other=x"_s, u"Item0=z"_s}));
    // Writing an empty array is the way to remove the whole array, here Item0.
    section->WriteStringArray(u"ITEM"_s, {});
    EXPECT_EQ(section->ToStringArray(), QStringList{u"Other=x"_s}) << "keys compare without regard to case";

    // With Item2 missing, the read ends after index 1 and never gets to Item3. Items shares the
    // prefix but has no number behind it, so it is no element.
    Ref<TConfigStringList> gap = NewCompositeSection({u"Item0=a"_s, u"Item1=b"_s, u"Item3=d"_s, u"Items=x"_s});
    Ref<IStrings> list = gap->ReadList(u"Item"_s);
    EXPECT_EQ(list->ToStringArray(), (QStringList{u"a"_s, u"b"_s}));
}

TEST(ConfigComposite, WriteListWritesTheNumberedForm)
{
    // Three stored paths against two new ones: a Path2 left behind would come back as a third
    // entry.
    Ref<TConfigStringList> section = NewCompositeSection({u"Path0=/old/0"_s, u"Path1=/old/1"_s, u"Path2=/old/2"_s});
    Ref<IStrings> list(new TStringsAdapter());
    list->AddStringArray({u"/music"_s, u"/jingles"_s});
    section->WriteList(u"Path"_s, list.get());
    EXPECT_EQ(section->ToStringArray(), (QStringList{u"Path0=/music"_s, u"Path1=/jingles"_s}));
    EXPECT_EQ(section->ReadList(u"Path"_s)->ToStringArray(), list->ToStringArray());
}

TEST(ConfigComposite, NameValueLists)
{
    Ref<IStrings> pairs(new TStringsAdapter());
    // WriteNameValueList splits each of these at the "=", so Studio=A becomes Name0=Studio and
    // Value0=A under the same number.
    pairs->AddStringArray({u"Studio=A"_s, u"Host=air1"_s, u"Mode=auto"_s});
    Ref<TConfigStringList> section = NewCompositeSection();
    section->WriteNameValueList(u"Name"_s, u"Value"_s, pairs.get());
    EXPECT_EQ(section->ToStringArray(),
              (QStringList{u"Name0=Studio"_s, u"Value0=A"_s, u"Name1=Host"_s, u"Value1=air1"_s, u"Name2=Mode"_s,
                           u"Value2=auto"_s}));
    EXPECT_EQ(section->ReadNameValueList(u"Name"_s, u"Value"_s)->ToStringArray(), pairs->ToStringArray());

    // The higher index goes first. Deleting 0 first would move the last pair from 2 to 1, and
    // index 2 would no longer exist.
    pairs->Delete(2);
    pairs->Delete(0);
    // The surviving pair was number 1 and is now written as number 0, while both keys of the
    // numbers 1 and 2 have to disappear.
    section->WriteNameValueList(u"Name"_s, u"Value"_s, pairs.get());
    EXPECT_EQ(section->ToStringArray(), (QStringList{u"Name0=Host"_s, u"Value0=air1"_s}));

    // The walk ends at the first missing or empty name; a pair without value is left out.
    Ref<TConfigStringList> stored = NewCompositeSection({u"N0=a"_s, u"V0=1"_s, u"N1=b"_s, u"N2=c"_s, u"V2=3"_s, u"N3="_s,
                                                u"V3=4"_s, u"N4=e"_s, u"V4=5"_s});
    // N0 gives a=1. N1 has no V1, so b is dropped but the walk goes on to c=3. The empty N3 ends
    // it, which is why e=5 is not returned although N4 and V4 are both there.
    EXPECT_EQ(stored->ReadNameValueList(u"N"_s, u"V"_s)->ToStringArray(), (QStringList{u"a=1"_s, u"c=3"_s}));
}

TEST(ConfigComposite, PrefixedGroups)
{
    Ref<TConfigStringList> nested = NewCompositeSection({u"Host=air1"_s, u"Port="_s, u"Enabled=on"_s});
    Ref<TConfigStringList> section = NewCompositeSection({u"Remote=keep"_s});
    // The prefix is put directly before each name, with no number or separator: Host becomes
    // RemoteHost. An empty value such as Port is written too, unlike in WriteSubSection.
    section->WriteValues(u"Remote"_s, nested.get());
    EXPECT_EQ(section->ToStringArray(),
              (QStringList{u"Remote=keep"_s, u"RemoteHost=air1"_s, u"RemotePort="_s, u"RemoteEnabled=on"_s}));

    // Reading cuts the prefix off every line that starts with it. The section's own key Remote
    // therefore comes back as "=keep", a line with an empty name, so the result holds more than
    // WriteValues was given.
    EXPECT_EQ(section->ReadValues(u"Remote"_s)->ToStringArray(),
              (QStringList{u"=keep"_s, u"Host=air1"_s, u"Port="_s, u"Enabled=on"_s}));
    EXPECT_EQ(section->ReadValues(u"remote"_s)->GetCount(), 0) << "the prefix compares with its case";
    // An empty prefix matches each line and cuts nothing off, so it returns the section unchanged.
    EXPECT_EQ(section->ReadValues(QString())->ToStringArray(), section->ToStringArray());
    // The prefix is matched against whole lines: one that swallows the "=" leaves no name.
    EXPECT_EQ(section->ReadValues(u"Remote="_s)->GetCount(), 0);
}

TEST(ConfigComposite, SubSectionsReadGroupsUpToTheFirstGap)
{
    // Pre10_X belongs to number 10 and must not be taken for a part of group 1. The only candidate
    // for group 2 is spelled pre2_A, which does not count, so the walk ends there and Pre3_A stays
    // unread.
    Ref<TConfigStringList> section = NewCompositeSection({u"Pre0_A=1"_s, u"Pre0_B=2"_s, u"Pre1_A=3"_s, u"Pre10_X=9"_s,
                                                 u"Pre3_A=lost"_s, u"pre2_A=other case"_s});
    Ref<IConfigValuesList> groups = section->ReadSubSection(u"Pre"_s);
    EXPECT_EQ(LinesOf(*groups), (QList<QStringList>{{u"A=1"_s, u"B=2"_s}, {u"A=3"_s}}));

    // The prefix is plain text, whatever characters it holds.
    Ref<TConfigStringList> special = NewCompositeSection({u"Pre.0_A=1"_s, u"PreX0_A=2"_s, u"a+(0_B=3"_s, u"[x]*0_C=4"_s});
    // Used as a regular expression, the dot would also match the X of PreX0_A, and "a+(" would not
    // even be a valid pattern.
    EXPECT_EQ(LinesOf(*special->ReadSubSection(u"Pre."_s)), QList<QStringList>{{u"A=1"_s}});
    EXPECT_EQ(LinesOf(*special->ReadSubSection(u"a+("_s)), QList<QStringList>{{u"B=3"_s}});
    EXPECT_EQ(LinesOf(*special->ReadSubSection(u"[x]*"_s)), QList<QStringList>{{u"C=4"_s}});
}

TEST(ConfigComposite, SubSectionsAreReplacedAsAWhole)
{
    Ref<TConfigStringList> section = NewCompositeSection({u"Title=Morning"_s});
    // The temporary list lives until the end of the full statement, so the raw pointer from get()
    // is valid for the whole call.
    section->WriteSubSection(u"Rule"_s, Groups({{u"Type=Music"_s, u"Count=3"_s, u"Note=x"_s},
                                                {u"Type=Jingle"_s, u"Count=1"_s},
                                                {u"Type=News"_s}}).get());
    EXPECT_EQ(section->ToStringArray(),
              (QStringList{u"Title=Morning"_s, u"Rule0_Type=Music"_s, u"Rule0_Count=3"_s, u"Rule0_Note=x"_s,
                           u"Rule1_Type=Jingle"_s, u"Rule1_Count=1"_s, u"Rule2_Type=News"_s}));

    // Group 1 deleted, so the old group 2 moves up; group 0 loses a setting and empties another.
    section->WriteSubSection(u"Rule"_s, Groups({{u"Type=Music"_s, u"Count="_s}, {u"Type=News"_s}}).get());
    // Count is given an empty value and Note is not given at all; both keys vanish from group 0.
    // News moves from Rule2_Type to Rule1_Type, and the old Rule1_Count must not survive to become
    // a setting of the News group.
    EXPECT_EQ(section->ToStringArray(), (QStringList{u"Title=Morning"_s, u"Rule0_Type=Music"_s,
                                                     u"Rule1_Type=News"_s}));
    EXPECT_EQ(LinesOf(*section->ReadSubSection(u"Rule"_s)),
              (QList<QStringList>{{u"Type=Music"_s}, {u"Type=News"_s}}));

    // Names compare without regard to case within a group; an empty list removes everything.
    section->WriteSubSection(u"Rule"_s, Groups({{u"TYPE=Promo"_s}}).get());
    // The old Rule0_Type=Music is replaced under the new spelling. A comparison with case would
    // have left both Rule0_Type and Rule0_TYPE behind.
    EXPECT_EQ(section->ToStringArray(), (QStringList{u"Title=Morning"_s, u"Rule0_TYPE=Promo"_s}));
    section->WriteSubSection(u"Rule"_s, Groups({}).get());
    EXPECT_EQ(section->ToStringArray(), QStringList{u"Title=Morning"_s});
}

TEST(ConfigComposite, ListOfSections)
{
    Ref<IConfigValuesList> list = MakeRef<TConfigStringListList>();
    Ref<TConfigStringList> a = NewCompositeSection({u"N=a"_s});
    Ref<TConfigStringList> b = NewCompositeSection({u"N=b"_s});
    Ref<TConfigStringList> c = NewCompositeSection({u"N=c"_s});
    EXPECT_THROW(list->First(), EConfigListError);
    EXPECT_EQ(list->Add(a.get()), 0);
    EXPECT_EQ(list->Add(c.get()), 1);
    // Inserting at 1 pushes c to index 2. The order is now a, b, c, so the insert at 4 lies beyond
    // the end and has to fail.
    list->Insert(1, b.get());
    EXPECT_THROW(list->Insert(4, a.get()), EConfigListError);
    EXPECT_EQ(list->IndexOf(c.get()), 2);
    list->Exchange(0, 2);
    // The exchange gives c, b, a. The cast brings both pointers to the same interface type before
    // they are compared.
    EXPECT_EQ(list->First().get(), static_cast<IConfigValues*>(c.get()));
    EXPECT_EQ(list->Last().get(), static_cast<IConfigValues*>(a.get()));
    // Remove returns the index the section had, or -1 when it is not in the list.
    EXPECT_EQ(list->Remove(b.get()), 1);
    EXPECT_EQ(list->Remove(b.get()), -1);
    // Put replaces the entry at index 1, which is a by now, instead of inserting before it. The
    // count stays 2, so Get(2) is already out of range.
    list->Put(1, b.get());
    EXPECT_EQ(list->GetItem(1)->ReadString(u"N"_s, QString()), u"b"_s);
    EXPECT_THROW(list->Get(2), EConfigListError);
    EXPECT_THROW(list->Delete(-1), EConfigListError);
    list->Delete(0);
    EXPECT_EQ(list->GetCount(), 1);
    list->Clear();
    EXPECT_EQ(list->GetCount(), 0);
    // The one reference left is the local variable. Put gave back the one taken by Add, and the
    // refused Insert must not have kept another.
    EXPECT_EQ(a->RefCount(), 1) << "removed sections are released";
}
