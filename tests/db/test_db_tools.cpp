// The shared routines of the database clients: the folder tree of a "/folders" reply, station
// groups from "Group\Name" names, an item search as request parameters, the scheduler's
// options, and the recognition of the announcement of a changed hour playlist.
#include "db_library_support.h"

#include "classes/threads/message_rec.h"
#include "db/types/playlist_version_info.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_tools.h"
#include "playlist/search/item_search.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace dbtest;

namespace {

// With iWithDepth each line starts with the number stored beside the item: "1 5=Sub" is folder 5
// at depth 1. Without it the line is the item alone.
QStringList Lines(IStrings* iLines, bool iWithDepth)
{
    QStringList result;
    for (int i = 0; i < iLines->GetCount(); ++i)
        result << (iWithDepth ? u"%1 %2"_s.arg(iLines->GetData(i)).arg(iLines->GetItem(i)) : iLines->GetItem(i));
    return result;
}

// Three top-level folders (the second smart), a subfolder of the first, a sub-subfolder, and a
// folder whose parent does not exist.
const char* kFolders = R"([
    {"ID": "1", "Name": "Top"},
    {"ID": "2", "Name": "Smart", "Smart": true},
    {"ID": "5", "Name": "Sub", "Parent": "1"},
    {"ID": "3", "Name": "Third"},
    {"ID": "6", "Name": "Deep", "Parent": "5"},
    {"ID": "9", "Name": "Lost", "Parent": "77"}
])";

TEST(DBTools, FolderTreeListsDepthFirstWithDepths)
{
    Ref<IPersistentArray> folders = Json(kFolders)->AsArray();
    // Deep directly follows its parent Sub although Third stands between them in the reply. Lost
    // is left out, since its parent 77 is not there to hang it on.
    EXPECT_EQ(Lines(FolderTreeToStrings(folders.get(), false).get(), true),
              (QStringList{u"0 1=Top"_s, u"1 5=Sub"_s, u"2 6=Deep"_s, u"0 2=Smart"_s, u"0 3=Third"_s}));
    // The entry for unfiled items comes after the real folders, at depth 0 and with the word
    // "unsorted" in place of an ID.
    EXPECT_EQ(Lines(FolderTreeToStrings(folders.get(), true).get(), true).last(), u"0 unsorted=Unsorted"_s);

    const auto tree = FolderTreeFromArray(folders.get(), false);
    ASSERT_NE(tree->FindByID(u"2"_s), nullptr);
    EXPECT_TRUE(tree->FindByID(u"2"_s)->IsSmartFolder);
    EXPECT_FALSE(tree->FindByID(u"1"_s)->IsSmartFolder);
    EXPECT_EQ(tree->FindByID(u"6"_s)->Parent->ID, u"5"_s);
    const std::tuple<QString, QString, QString> names[] = {
        // ID, name, full name with " / "
        {u"6"_s, u"Deep"_s, u"Top / Sub / Deep"_s},
        {u"1"_s, u"Top"_s, u"Top"_s},
        {u"9"_s, u"?"_s, u"?"_s},  // its parent is not in the tree
        {u"77"_s, u"?"_s, u"?"_s},
        {u""_s, u""_s, u""_s},     // no unfiled node in this tree
    };
    // An unknown ID gives "?", while an empty one gives an empty name as long as the tree was
    // built without the unfiled node.
    for (const auto& [id, name, full] : names) {
        EXPECT_EQ(tree->NameOfID(id), name) << id.toStdString();
        EXPECT_EQ(tree->FullNameOfID(id, u" / "_s), full) << id.toStdString();
    }
    const auto withUnsorted = FolderTreeFromArray(folders.get(), true);
    // With that node in the tree, the empty ID and "unsorted" both lead to it. It has no parent to
    // show, so its full name is just its name.
    EXPECT_EQ(withUnsorted->NameOfID({}), u"Unsorted"_s);
    EXPECT_EQ(withUnsorted->FullNameOfID(u"unsorted"_s, u"/"_s), u"Unsorted"_s);
}

// The second entry repeats ID 1 and names 1 as its parent. Just the first entry is listed; a walk
// that accepted the second as a child of 1 could come back to the same ID without end.
TEST(DBTools, FolderThatIsItsOwnParentDoesNotLoop)
{
    Ref<IPersistentArray> folders = Json(R"([{"ID": "1", "Name": "A"}, {"ID": "1", "Name": "B", "Parent": "1"}])")->AsArray();
    EXPECT_EQ(Lines(FolderTreeToStrings(folders.get(), false).get(), true), QStringList{u"0 1=A"_s});
}

TEST(DBTools, StationGroupsFromBackslashNames)
{
    struct TCase {
        std::vector<TDBStationInfo> Stations;
        QStringList Groups;  // "Name: id=name, ..." after "All"
    };
    const TCase cases[] = {
        {{{u"1"_s, u"Pop\\North"_s}, {u"2"_s, u"Pop\\South"_s}, {u"3"_s, u"Rock"_s}},
         {u"Pop: 1=North, 2=South"_s}},
        // The first spelling names the group; a prefix of another case is not in it.
        {{{u"1"_s, u"pop\\A"_s}, {u"2"_s, u"Pop\\B"_s}}, {u"pop: 1=A"_s}},
        // Nested names belong to every group whose name and backslash begin them.
        {{{u"1"_s, u"Region\\City\\Morning"_s}, {u"2"_s, u"Region\\Evening"_s}, {u"3"_s, u"b\\x"_s}},
         {u"b: 3=x"_s, u"Region: 1=City\\Morning, 2=Evening"_s, u"Region\\City: 1=Morning"_s}},
    };
    // Names are cut per group: "Region\City\Morning" is "City\Morning" in Region and "Morning" in
    // Region\City. A station without a backslash, such as Rock, makes no group. Groups are ordered
    // without regard to case, with b before Region, although "pop" and "Pop" count as different
    // prefixes.
    for (const TCase& c : cases) {
        const std::vector<TDBStationGroup> groups = BuildStationGroups(c.Stations);
        ASSERT_FALSE(groups.empty());
        // The first group is fixed: it holds the stations in the order given and under their full
        // names, prefix included.
        EXPECT_EQ(groups[0].Name, u"All"_s);
        ASSERT_EQ(groups[0].Stations.size(), c.Stations.size());
        for (size_t i = 0; i < c.Stations.size(); ++i)
            EXPECT_EQ(groups[0].Stations[i].Name, c.Stations[i].Name);
        QStringList named;
        // Starts at 1 because group 0 was checked above.
        for (size_t g = 1; g < groups.size(); ++g) {
            QStringList members;
            for (const TDBStationInfo& s : groups[g].Stations)
                members << s.ID + u"="_s + s.Name;
            named << groups[g].Name + u": "_s + members.join(u", "_s);
        }
        EXPECT_EQ(named, c.Groups);
    }
    const auto groups = BuildStationGroups({{u"1"_s, u"Pop\\North"_s}, {u"2"_s, u"Pop\\South"_s}});
    // The result is a position inside the group, counted from 0, so station 2 is at 1; an ID that
    // is not in the group gives -1.
    EXPECT_EQ(groups[1].IndexOfStation(u"2"_s), 1);
    EXPECT_EQ(groups[1].IndexOfStation(u"3"_s), -1);
    EXPECT_EQ(Lines(StationInfoToStrings({{u"1"_s, u"A"_s}, {u"2"_s, u"B"_s}}).get(), false), (QStringList{u"1=A"_s, u"2=B"_s}));
}

// The queries of a test are created from one library instance, which the fixture holds for as long
// as the test runs.
class DBToolsSearch : public testing::Test {
protected:
    Ref<IItemSearchQuery> Query(const QString& iTerm, int iLimit)
    {
        Ref<IItemSearchQuery> q = NewItemSearchQuery(fInstance.get(), iTerm);
        q->SetLimit(iLimit);
        return q;
    }
    Ref<TLibraryInstance> fInstance = MakeRef<TLibraryInstance>();
};

TEST_F(DBToolsSearch, QueryBecomesRequestParameters)
{
    // The term and the limit are sent even when empty or 0, while untouched filters add no
    // parameter.
    EXPECT_EQ(Lines(ItemSearchQueryToParams(Query({}, 0).get()).get(), false), (QStringList{u"term="_s, u"limit=0"_s}));
    EXPECT_EQ(Lines(ItemSearchQueryToParams(Query(u"blue moon"_s, 1000).get()).get(), false),
              (QStringList{u"term=blue moon"_s, u"limit=1000"_s}));

    Ref<IItemSearchQuery> q = Query(u"x"_s, 50);
    Ref<IItemSearchFilter> f = q->GetAdvancedFilters();
    f->GetTitle()->SetValue(u"Moon"_s);  // equality: no condition
    f->GetArtist()->SetValue(u"Band"_s);
    f->GetArtist()->SetCondition(istcDoesNotStartWith);
    f->GetComment()->SetValue(u"live"_s);  // equality on the comment says so (its default differs)
    f->GetComment()->SetCondition(istcEquals);
    // The types are joined with commas in the order given here, and the condition travels as a
    // parameter of its own.
    f->GetItemTypes()->SetItemTypes({pitMusic, pitJingle});
    f->GetItemTypes()->SetCondition(isescNoneOf);
    // Just the bound that was set is sent, with three decimals: 90.5 becomes "90.500" and there is
    // no duration_max.
    f->GetDuration()->SetMinValue(90.5);
    f->GetRamp()->SetMaxValue(12);
    Ref<IItemSearchAttributeConfig> between = f->GetAttributes()->AddCondition();
    between->SetAttribute(u"Year"_s);
    between->SetCondition(isacInBetween);
    // The lower bound stays empty, so attribute_Year_max is sent without a minimum, and the
    // condition still goes along.
    between->SetMaxValue(u"1999"_s);
    Ref<IItemSearchAttributeConfig> oneOf = f->GetAttributes()->AddCondition();
    oneOf->SetAttribute(u"Mood"_s);
    oneOf->SetCondition(isacOneOf);
    // The list is sent as it stands, semicolon included; the client does not split it.
    oneOf->SetValue(u"calm;wild"_s);
    Ref<IItemSearchAttributeConfig> blank = f->GetAttributes()->AddCondition();
    blank->SetAttribute(u"Tempo"_s);  // no value: not sent
    // The lists are compared as a whole, so the order counts too: the term first, then the
    // filters, each value ahead of its condition, and the limit last.
    EXPECT_EQ(Lines(ItemSearchQueryToParams(q.get()).get(), false),
              (QStringList{u"term=x"_s, u"title=Moon"_s, u"artist=Band"_s, u"artist_condition=doesnotstartwith"_s,
                           u"comment=live"_s, u"comment_condition=equals"_s, u"itemtypes=Music,Jingle"_s,
                           u"itemtypes_condition=noneof"_s, u"duration_min=90.500"_s, u"ramp_max=12.000"_s,
                           u"attribute_Year_max=1999"_s, u"attribute_condition_Year=inbetween"_s,
                           u"attribute_Mood=calm;wild"_s, u"attribute_condition_Mood=oneof"_s, u"limit=50"_s}));
}

TEST_F(DBToolsSearch, ParametersReadBackAsTheSameSearch)
{
    // What the client sends, the backend reads as the same question.
    Ref<IItemSearchQuery> q = Query(u"red"_s, 7);
    Ref<IItemSearchFilter> f = q->GetAdvancedFilters();
    f->GetComment()->SetValue(u"live"_s);
    f->GetComment()->SetCondition(istcEquals);
    f->GetExternalID()->SetValue(u"E1"_s);
    f->GetExternalID()->SetCondition(istcContains);
    // 200.25 fits into the three decimals that are sent and is exact in binary, so it can come
    // back unchanged. A value with more decimals would be rounded on the way.
    f->GetDuration()->SetMaxValue(200.25);
    Ref<IItemSearchAttributeConfig> a = f->GetAttributes()->AddCondition();
    a->SetAttribute(u"Mood"_s);
    // This condition and istcContains above are not the default equality, so they can match below
    // only if the condition parameters were really sent and read.
    a->SetCondition(isacNotInBetween);
    a->SetMinValue(u"b"_s);
    const TLibrarySearch read =
        TLibrarySQLDBBackend::ParamsToSearchQuery(ItemSearchQueryToParams(q.get()).get(), true);
    EXPECT_EQ(read.Term, u"red"_s);
    EXPECT_EQ(read.Limit, 7);
    EXPECT_EQ(read.Comment.Value, u"live"_s);
    EXPECT_EQ(read.Comment.Condition, istcEquals);
    EXPECT_EQ(read.ExternalID.Condition, istcContains);
    EXPECT_DOUBLE_EQ(read.DurationMax, 200.25);
    // Stops the test here if no attribute arrived, as the next lines index the first one.
    ASSERT_EQ(read.Attributes.size(), 1u);
    EXPECT_EQ(read.Attributes[0].Condition, isacNotInBetween);
    EXPECT_EQ(read.Attributes[0].MinValue, u"b"_s);
}

TEST(DBTools, SchedulerOptionsFromValuesOrDefaults)
{
    Ref<IStrings> values = MakeRef<TStringsAdapter>();
    // With no stored value the defaults passed in decide, both when the option is absent from them
    // and when it is present.
    EXPECT_FALSE(LoadSchedulerOptions(values.get(), {}).Contains(dbsoRecursiveOpenerCloser));
    EXPECT_TRUE(LoadSchedulerOptions(values.get(), {dbsoRecursiveOpenerCloser}).Contains(dbsoRecursiveOpenerCloser));
    // A stored value beats the default in both directions: "1" turns the option on without a
    // default, and "0" turns it off against one.
    values->SetValue(u"RecursiveOpenerCloser"_s, u"1"_s);
    EXPECT_TRUE(LoadSchedulerOptions(values.get(), {}).Contains(dbsoRecursiveOpenerCloser));
    values->SetValue(u"RecursiveOpenerCloser"_s, u"0"_s);
    EXPECT_FALSE(LoadSchedulerOptions(values.get(), {dbsoRecursiveOpenerCloser}).Contains(dbsoRecursiveOpenerCloser));
}

TEST(DBTools, PlaylistChangeAnnouncements)
{
    Ref<TLibraryInstance> instance = MakeRef<TLibraryInstance>();
    // The hour asked about in each case below; the cases vary the message, database, sub-playlist
    // or version around it.
    const QDateTime slot(QDate(2024, 5, 1), QTime(13, 0));
    // The announcement as the access client sends it after a save.
    const auto message = [&](const char* iType, const QString& iPayload) {
        // The type name is the first argument of the message, while the JSON payload travels
        // beside the arguments as an interface.
        return TMessageRec(0, MSG_NETWORKMSG, TVariantArray{QString::fromLatin1(iType), QString()},
                           Ref<IInterface>(Json(iPayload.toUtf8().constData()).get()));
    };
    const QString ours = uR"({"Database": "{DB}", "Slot": "2024-05-01T13:00:00", "SubPlaylist": 2, "VersionInfo": {"Version": "v7"}})"_s;
    Ref<TPlaylistVersionInfo> v7 = Create<TPlaylistVersionInfo>(instance.get());
    v7->SetVersion(u"v7"_s);
    Ref<TPlaylistVersionInfo> v6 = Create<TPlaylistVersionInfo>(instance.get());
    v6->SetVersion(u"v6"_s);
    struct TCase {
        TMessageRec Message;
        QString Database;
        int SubPlaylist;
        // A plain pointer that owns nothing; v6 and v7 above hold the objects until the loop is
        // done.
        IPlaylistVersionInfo* Version;
        bool Expected;
        const char* Why;
    };
    // The first row is the plain match. The rejected rows mostly depart from it in one respect, so
    // a wrong result points at the check concerned. The last row has the right name under another
    // message constant and carries no payload.
    const TCase cases[] = {
        {message("DB_PLAYLIST_CHANGE", ours), u"{DB}"_s, 2, nullptr, true, "any version"},
        {message("DB_PLAYLIST_CHANGE", ours), u"{DB}"_s, 2, v6.get(), true, "another client's save"},
        {message("DB_PLAYLIST_CHANGE", ours), u"{DB}"_s, 2, v7.get(), false, "the echo of our own save"},
        {message("DB_PLAYLIST_CHANGE", ours), u"{db}"_s, 2, nullptr, false, "database IDs compare exactly"},
        {message("DB_PLAYLIST_CHANGE", ours), u"{DB}"_s, 0, nullptr, false, "another sub-playlist"},
        {message("OTHER", ours), u"{DB}"_s, 2, nullptr, false, "another network message"},
        {message("DB_PLAYLIST_CHANGE", uR"({"Database": "{DB}", "Slot": "2024-05-01T14:00:00.000", "SubPlaylist": 2})"_s),
         u"{DB}"_s, 2, nullptr, false, "another hour"},
        {message("DB_PLAYLIST_CHANGE", uR"({"Database": "{DB}", "Slot": "1 May 2024 13:00"})"_s), u"{DB}"_s, 0, nullptr, false,
         "a slot that cannot be read"},
        {TMessageRec(0, MSG_PLAYLIST_CHANGE, TVariantArray{u"DB_PLAYLIST_CHANGE"_s}), u"{DB}"_s, 2, nullptr, false,
         "another message type"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsDBPlaylistChangeMessage(c.Message, c.Database, c.SubPlaylist, c.Version, slot), c.Expected) << c.Why;
}

}  // namespace
