// A music database's browse tree as a browser opens it node by node: the tree a small library
// gives (SQLite, PostgreSQL, MariaDB), recorded, against the one written by hand; folders with their "Unsorted" node, artists
// with items that have none, item types, date and date-time attribute values grouped down to
// the day and time; a connection that is off refuses.
#include "db_backend_support.h"
#include "db_test_support.h"

#include "../app/startup_instance.h"
#include "recording_tree.h"

#include "app/instance/database_list.h"
#include "app/instance/database_tree_intf.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/system/exception.h"
#include "dbclient/access/base_db_connection.h"
#include "dbclient/access/db_access.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
namespace nt = DatabaseTreeNodes;

namespace databasetreetest {

// Flattens one tree node into a text of eight fields, so that a whole level can be compared as a
// list of strings and a mismatch prints readably. Group, Value and ItemLine below fill in what
// their kind of node leaves constant. A folder "Rock" ends in "|0|-": sub-type 0 and "-" for a
// node that carries no item.
QString Line(TDatabaseTreeNodeType iType, const QString& iCaption, bool iExpect, const QString& iData = {},
             const QString& iData2 = {}, int iSubType = 0, double iDuration = 0, const QString& iItem = u"-"_s)
{
    // The field order has to match what TRecordingTree::Open returns, or every comparison fails.
    // Each arg call fills the lowest place marker still left, so a caption or value that itself
    // contains a marker such as %1 would shift the later fields.
    return u"%1|%2|%3|%4|%5|%6|%7|%8"_s.arg(int(iType))
        .arg(iCaption)
        .arg(iExpect ? 1 : 0)
        .arg(iDuration)
        .arg(iData, iData2)
        .arg(iSubType)
        .arg(iItem);
}
// A node announced as having children. The flag is a promise and not a count: "Ambient" below
// carries it and still opens to an empty list.
QString Group(TDatabaseTreeNodeType iType, const QString& iCaption, const QString& iData = {},
              const QString& iData2 = {}, int iSubType = 0)
{
    return Line(iType, iCaption, true, iData, iData2, iSubType);
}
// An attribute value carries its attribute in the first data field and the full stored value in
// the second. It is announced without children, yet opening it lists the items that have the
// value, as "calm" does below.
QString Value(const QString& iCaption, const QString& iAttribute, const QString& iValue)
{
    return Line(nt::ntAttributeValue, iCaption, false, iAttribute, iValue);
}
// The first data field is the item's ID. The title is passed apart from the caption because the
// caption depends on the parent node, as in "Band - Drift" in a folder but "Dusk" below "(not
// set)".
QString ItemLine(const QString& iCaption, double iDuration, const QString& iID, const QString& iTitle)
{
    return Line(nt::ntItem, iCaption, false, iID, {}, 0, iDuration, iTitle);
}

using Lines = std::vector<QString>;

// Holds no state: the parameter picks the SQL system, and the test body builds its own library for
// it.
class DBDatabaseTreeTest : public testing::TestWithParam<TSQLSystem> {};

TEST_P(DBDatabaseTreeTest, ALibraryOpenedNodeByNodeGivesTheTreeWrittenByHand)
{
    // Declared before the start-up instance, so it is destroyed after it and the database outlives
    // the connections made to it.
    std::unique_ptr<TTestDatabase> server;
    SENDALON_REQUIRE_TEST_DATABASE(server, GetParam());
    const QString libraryID = CreateLibraryWithStorage(GetParam(), server->ConnectionString());
    // The library, and the same library again switched off.
    const QByteArray library = LibraryDatabaseIni(GetParam(), server->ConnectionString(), libraryID);
    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    // Without the advertising module, whose group the tests of advertising show.
    options.LeaveOut << u"TDBAdvertisingModule"_s;
    // The second section is a copy of the first under another number. "Enabled=off" is appended
    // last and so belongs to [Database1] alone; this needs the library's text to end with a line
    // break.
    options.ConfigFiles[u"database.ini"_s] =
        library + QByteArray(library).replace("[Database0]", "[Database1]") + "Enabled=off\n";
    // The kinds decide how values are grouped further down: "Aired" as a date, "Recorded" as a
    // date with time. "Mood" is left undeclared and gets no grouping.
    options.ConfigFiles[u"StandardAttributes.xml"_s] =
        "<StandardAttributes><StandardAttribute Name=\"Aired\" Kind=\"Date\"/>"
        "<StandardAttribute Name=\"Recorded\" Kind=\"DateTime\"/></StandardAttributes>";
    startuptest::TStartupInstance run(options);
    auto* databases = dynamic_cast<IDatabaseList*>(run->GetDatabases());
    ASSERT_TRUE(databases);
    ASSERT_EQ(databases->GetCount(), 2);
    Ref<IDatabase> database = databases->GetDatabase(0);
    ASSERT_EQ(database->GetState(), dsConnected) << database->GetErrorMessage().toStdString();
    auto& connection = dynamic_cast<TBaseDBConnection&>(*database);

    // Folders "Rock" with "Classic" below, and "Ambient".
    const auto addFolder = [&](const QString& iName, const QString& iParent) {
        // Returns the new folder's ID from the reply. The names are pasted into the JSON
        // unescaped, so a name with a quote or a backslash would not work here.
        return connection.GetCurrentAccess()
            ->ProcessRequest(u"POST"_s, u"/folders"_s, nullptr,
                             JSONToPersistentStorage(uR"({"Name": "%1", "Parent": "%2"})"_s.arg(iName, iParent)).get())
            ->AsObject()
            ->FindString(u"ID"_s, {});
    };
    const QString rock = addFolder(u"Rock"_s, u"root"_s);
    // Needs the ID of "Rock" as its parent, so "Rock" has to be created first.
    const QString classic = addFolder(u"Classic"_s, rock);
    const QString ambient = addFolder(u"Ambient"_s, u"root"_s);
    const auto addItem = [&](const QString& iTitle, const QString& iArtist, SendalonTypes::TPlaylistItemType iType,
                             double iDuration, const QString& iFolder, const QStringList& iAttributes) {
        Ref<IPlaylistItem> item = CreateFileItem(run.get(), u"/srv/music/%1.wav"_s.arg(iTitle));
        item->SetTitle(iTitle);
        item->SetArtist(iArtist);
        item->SetItemType(iType);
        item->SetDuration(iDuration);
        for (const QString& line : iAttributes)
            item->GetAttributes()->Add(line);
        // Returns the ID the library gave the item; the expected lines are built from these IDs.
        // An empty iFolder leaves the item in no folder, which puts it under "Unsorted".
        return connection.AddPlaylistItem(item.get(), iFolder);
    };
    const QString sunrise = addItem(u"Sunrise"_s, u"Morning Crew"_s, SendalonTypes::pitMusic, 120, rock,
                                    {u"Aired=2023-05-01"_s, u"Recorded=2024-03-08T14:00:00"_s});
    // Has neither artist nor folder nor "Recorded", so it covers "(not set)" and "Unsorted" and
    // must be absent from the date-time tree.
    const QString dusk = addItem(u"Dusk"_s, {}, SendalonTypes::pitJingle, 10, {}, {u"Aired=2023-05-17"_s});
    const QString noon = addItem(u"Noon"_s, u"Morning Crew"_s, SendalonTypes::pitNews, 60, classic,
                                 {u"Aired=2024-01-02"_s, u"Recorded=2024-03-09T06:30:00"_s});
    // "n/a" is no date although "Aired" is declared as one, and 23:59:59 is the last second that
    // still belongs to 8 March.
    const QString drift = addItem(u"Drift"_s, u"Band"_s, SendalonTypes::pitMusic, 200.5, classic,
                                  {u"Aired=n/a"_s, u"Recorded=2024-03-08T23:59:59"_s, u"Mood=calm"_s});

    // Drift runs a campaign without end, Dusk one that ended long ago.
    const auto setCampaigns = [&](const QString& iItem, const QString& iJSON) {
        connection.GetCurrentAccess()->ProcessRequest(u"PUT"_s, u"/items/%1/campaigns"_s.arg(iItem), nullptr,
                                                      JSONToPersistentStorage(iJSON).get());
    };
    setCampaigns(drift, uR"([{"Description": "Spring", "Stations": [1]}])"_s);
    setCampaigns(dusk, uR"([{"Description": "Past", "NotAfter": "2001-01-01T00:00:00", "Stations": [1]}])"_s);

    Ref<TRecordingTree> tree = MakeRef<TRecordingTree>(database.get());
    // Without the advertising module the root has four groups.
    EXPECT_EQ(tree->Open(0), (Lines {Group(nt::ntFolderRoot, u"Folders"_s), Group(nt::ntArtistRoot, u"Artists"_s),
                                     Group(nt::ntTypeRoot, u"Types"_s), Group(nt::ntAttributeRoot, u"Attributes"_s)}));
    // The advertising group as a browser with the advertising module gets it: the items with a
    // campaign running now, and those with any.
    const std::uint32_t advertising =
        tree->AddNode(0, database.get(), nt::ntAdvertisingRoot, u"Advertising"_s, true, 0, {}, {}, 0, nullptr);
    EXPECT_EQ(tree->Open(advertising),
              (Lines {Group(nt::ntAdvertisingCurrent, u"Current"_s), Group(nt::ntAdvertisingAll, u"All"_s)}));
    // Each Child is taken right after the Open that lists it. A caption alone does not identify a
    // node: "2024" occurs below both "Aired" and "Recorded".
    const std::uint32_t current = tree->Child(u"Current"_s);
    const std::uint32_t all = tree->Child(u"All"_s);
    EXPECT_EQ(tree->Open(current), (Lines {ItemLine(u"Band - Drift"_s, 200.5, drift, u"Drift"_s)}));
    // An item without an artist keeps the separator in its caption, and the empty artist sorts
    // first: " - Dusk" comes before "Band - Drift" although "Drift" precedes "Dusk" by title.
    EXPECT_EQ(tree->Open(all), (Lines {ItemLine(u" - Dusk"_s, 10, dusk, u"Dusk"_s),
                                       ItemLine(u"Band - Drift"_s, 200.5, drift, u"Drift"_s)}));
    tree->Open(0);
    const std::uint32_t folders = tree->Child(u"Folders"_s);
    const std::uint32_t artists = tree->Child(u"Artists"_s);
    const std::uint32_t types = tree->Child(u"Types"_s);
    const std::uint32_t attributes = tree->Child(u"Attributes"_s);

    // Folders by name, then "Unsorted"; a folder's subfolders before its items.
    EXPECT_EQ(tree->Open(folders), (Lines {Group(nt::ntFolder, u"Ambient"_s, ambient), Group(nt::ntFolder, u"Rock"_s, rock),
                                           Group(nt::ntFolder, u"Unsorted"_s, u"unsorted"_s)}));
    const std::uint32_t unsorted = tree->Child(u"Unsorted"_s);
    const std::uint32_t rockNode = tree->Child(u"Rock"_s);
    const std::uint32_t ambientNode = tree->Child(u"Ambient"_s);
    // Only the folder's own items are listed; those in "Classic" do not appear here.
    EXPECT_EQ(tree->Open(rockNode), (Lines {Group(nt::ntFolder, u"Classic"_s, classic),
                                            ItemLine(u"Morning Crew - Sunrise"_s, 120, sunrise, u"Sunrise"_s)}));
    EXPECT_EQ(tree->Open(tree->Child(u"Classic"_s)),
              (Lines {ItemLine(u"Band - Drift"_s, 200.5, drift, u"Drift"_s),
                      ItemLine(u"Morning Crew - Noon"_s, 60, noon, u"Noon"_s)}));
    EXPECT_EQ(tree->Open(ambientNode), Lines {});
    EXPECT_EQ(tree->Open(unsorted), (Lines {ItemLine(u" - Dusk"_s, 10, dusk, u"Dusk"_s)}));

    // Items without an artist under "(not set)", captioned with their titles.
    EXPECT_EQ(tree->Open(artists), (Lines {Group(nt::ntNoArtist, u"(not set)"_s), Group(nt::ntArtist, u"Band"_s),
                                           Group(nt::ntArtist, u"Morning Crew"_s)}));
    const std::uint32_t notSet = tree->Child(u"(not set)"_s);
    const std::uint32_t crew = tree->Child(u"Morning Crew"_s);
    EXPECT_EQ(tree->Open(notSet), (Lines {ItemLine(u"Dusk"_s, 10, dusk, u"Dusk"_s)}));
    // The artist is left out of the captions here as well, and the items follow by title.
    EXPECT_EQ(tree->Open(crew), (Lines {ItemLine(u"Noon"_s, 60, noon, u"Noon"_s),
                                        ItemLine(u"Sunrise"_s, 120, sunrise, u"Sunrise"_s)}));

    // Every item type but "(not set)", in their order.
    const Lines typeLines = tree->Open(types);
    // Types without items are listed too, since the library uses only three. The size is asserted
    // because front, back and the index below need a filled list. A new item type changes this
    // number.
    ASSERT_EQ(typeLines.size(), 31u);
    EXPECT_EQ(typeLines.front(), Group(nt::ntType, u"Music"_s, u"Music"_s));
    // The caption is for display and the data field holds the type's key; "Voice Track" and
    // "Voice" show that the two can differ.
    EXPECT_EQ(typeLines[1], Group(nt::ntType, u"Voice Track"_s, u"Voice"_s));
    EXPECT_EQ(typeLines.back(), Group(nt::ntType, u"Custom 3"_s, u"Custom3"_s));
    EXPECT_EQ(tree->Open(tree->Child(u"News"_s)), (Lines {ItemLine(u"Morning Crew - Noon"_s, 60, noon, u"Noon"_s)}));

    // Attributes; a date grouped by year and month, a text left as it is.
    EXPECT_EQ(tree->Open(attributes), (Lines {Group(nt::ntAttribute, u"Aired"_s), Group(nt::ntAttribute, u"Mood"_s),
                                              Group(nt::ntAttribute, u"Recorded"_s)}));
    const std::uint32_t aired = tree->Child(u"Aired"_s);
    const std::uint32_t mood = tree->Child(u"Mood"_s);
    const std::uint32_t recorded = tree->Child(u"Recorded"_s);
    EXPECT_EQ(tree->Open(mood), (Lines {Value(u"calm"_s, u"Mood"_s, u"calm"_s)}));
    EXPECT_EQ(tree->Open(tree->Child(u"calm"_s)), (Lines {ItemLine(u"Band - Drift"_s, 200.5, drift, u"Drift"_s)}));
    // A range node carries the prefix its values share, and its sub-type tells the level: 0 is the
    // year of a date. Sunrise and Dusk, both from 2023, fall into one node. Text that is no date
    // stays a plain value after the ranges.
    EXPECT_EQ(tree->Open(aired),
              (Lines {Group(nt::ntAttributeRange, u"2023"_s, u"Aired"_s, u"2023-"_s, 0),
                      Group(nt::ntAttributeRange, u"2024"_s, u"Aired"_s, u"2024-"_s, 0),
                      Value(u"n/a"_s, u"Aired"_s, u"n/a"_s)}));
    // Sub-type 1 is the month of a date, and the prefix grows to "2023-05-".
    EXPECT_EQ(tree->Open(tree->Child(u"2023"_s)),
              (Lines {Group(nt::ntAttributeRange, u"2023-05"_s, u"Aired"_s, u"2023-05-"_s, 1)}));
    // Below the month of a date come the values themselves, captioned with the full date.
    EXPECT_EQ(tree->Open(tree->Child(u"2023-05"_s)), (Lines {Value(u"2023-05-01"_s, u"Aired"_s, u"2023-05-01"_s),
                                                             Value(u"2023-05-17"_s, u"Aired"_s, u"2023-05-17"_s)}));
    EXPECT_EQ(tree->Open(tree->Child(u"2023-05-17"_s)), (Lines {ItemLine(u" - Dusk"_s, 10, dusk, u"Dusk"_s)}));

    // A date-time through year, month and day to the time, whose value is the whole text.
    EXPECT_EQ(tree->Open(recorded), (Lines {Group(nt::ntAttributeRange, u"2024"_s, u"Recorded"_s, u"2024-"_s, 2)}));
    EXPECT_EQ(tree->Open(tree->Child(u"2024"_s)),
              (Lines {Group(nt::ntAttributeRange, u"2024-03"_s, u"Recorded"_s, u"2024-03-"_s, 3)}));
    // At the day, sub-type 4, the prefix ends in "T" instead of a hyphen, because the time follows
    // in the stored text.
    EXPECT_EQ(tree->Open(tree->Child(u"2024-03"_s)),
              (Lines {Group(nt::ntAttributeRange, u"2024-03-08"_s, u"Recorded"_s, u"2024-03-08T"_s, 4),
                      Group(nt::ntAttributeRange, u"2024-03-09"_s, u"Recorded"_s, u"2024-03-09T"_s, 4)}));
    // The caption is the value without the day's prefix: "2024-03-08T14:00:00" less "2024-03-08T"
    // leaves "14:00:00".
    EXPECT_EQ(tree->Open(tree->Child(u"2024-03-08"_s)),
              (Lines {Value(u"14:00:00"_s, u"Recorded"_s, u"2024-03-08T14:00:00"_s),
                      Value(u"23:59:59"_s, u"Recorded"_s, u"2024-03-08T23:59:59"_s)}));
    EXPECT_EQ(tree->Open(tree->Child(u"14:00:00"_s)),
              (Lines {ItemLine(u"Morning Crew - Sunrise"_s, 120, sunrise, u"Sunrise"_s)}));

    // Items have no children, nor have the nodes of other kinds' trees; a connection that is off
    // refuses.
    EXPECT_EQ(tree->Open(tree->Child(u"Morning Crew - Sunrise"_s)), Lines {});
    // The nodes are added as if they had children, and the database still has to give none for
    // these kinds.
    for (TDatabaseTreeNodeType type : {nt::ntPlaylistRoot, nt::ntPlaylist, nt::ntText, nt::ntCustom})
        EXPECT_EQ(tree->Open(tree->AddNode(0, database.get(), type, u"Other"_s, true, 0, {}, {}, 0, nullptr)), Lines {})
            << int(type);
    Ref<IDatabase> off = databases->GetDatabase(1);
    // Stops the test here if the second section did connect, since the refusal below would then
    // prove nothing.
    ASSERT_NE(off->GetState(), dsConnected);
    TDatabaseNodeData root;
    root.Database = off;
    try {
        // Called directly, because the recording tree was made for the connected database.
        off->FillDatabaseTree(tree.get(), 0, root);
        // Reached only when nothing was thrown; without it a silent success would pass.
        ADD_FAILURE() << "a connection that is off filled the tree";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Not connected"_s);
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, DBDatabaseTreeTest, kLiveDBSystems, DBTestParamName);

}  // namespace databasetreetest
