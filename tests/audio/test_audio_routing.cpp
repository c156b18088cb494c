// The audio routing: node registration per region and item type, resolution through the
// assignment, default devices and chains of default nodes, the flags the configuration page
// shows, the caches and what clears them, the change message and the stored assignment.
#include "audio/routing/audio_routing.h"

#include "test_audio_routing_bed.h"

#include "../test_support.h"

#include "classes/config/config_values.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace Qt::Literals::StringLiterals;
using routingtest::TRoutingTestBed;
using NC = TPlaybackRoutingNodeClass;

namespace {

// ActiveCount is 2 but only Item1 has a name, so the second region has to be called by its number,
// "Region 2". The two item types switched on give a playback node two item type children besides
// its two region children.
const QByteArray kTwoRegions = "[Regions]\nActiveCount=2\nItem1=North\n\n[RoutableItemTypes]\nMusic=on\nNews=on\n";

// The change messages of one routing as its observer receives them.
class TChangeRecorder {
public:
    // The handler runs on the queue's own thread while the test waits in Await, so both sides
    // reach fBits only under fMutex.
    TChangeRecorder(IInstanceData* iInstance, IObservable* iRouting)
        : fRouting(iRouting), fQueue(iInstance, u"TRoutingObserver"_s, false, tpNormal)
    {
        // Other message types are skipped, so the recorded count stands for routing changes alone.
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            if (iMessage.MessageType != MSG_AUDIOROUTING_CHANGE)
                return;
            std::lock_guard lock(fMutex);
            // A change message without data is stored as 0 instead of being dropped; it still
            // counts, and fails a comparison with the expected bits.
            fBits.push_back(iMessage.Data.isEmpty() ? 0u : std::uint32_t(iMessage.Data[0].toInt()));
            fArrived.notify_all();
        });
        // Registration comes last, when the handler is already set, so the first change cannot
        // arrive at a queue that would not record it.
        fRouting->AddObserver(fQueue.Handle());
    }
    // The destructor body runs before the members are destroyed, so the routing has let go of the
    // handle by the time the queue ends.
    ~TChangeRecorder() { fRouting->RemoveObserver(fQueue.Handle()); }

    // The bits of every change message so far, once at least iCount have arrived.
    std::vector<std::uint32_t> Await(std::size_t iCount)
    {
        std::unique_lock lock(fMutex);
        // The wait is bounded: after 20 seconds the caller gets whatever has arrived, and its own
        // size check reports the failure instead of the test hanging. More than iCount entries can
        // come back if further messages were already in.
        fArrived.wait_for(lock, std::chrono::seconds(20), [&] { return fBits.size() >= iCount; });
        return fBits;
    }

private:
    // Not owned. A test must declare the recorder after its routing, so that the recorder is
    // destroyed first and can still unregister.
    IObservable* fRouting;
    std::mutex fMutex;
    std::condition_variable fArrived;
    std::vector<std::uint32_t> fBits;
    TThreadMessageQueue fQueue;  // last: its thread stops before what it fills goes
};

// Builds an assignment from lines of the form NodeID=DeviceID. Callers pass the result on with
// .get() inside the same expression, which keeps the temporary reference alive until the call has
// returned.
Ref<IStrings> Lines(const QStringList& iLines)
{
    Ref<IStrings> result(new TStringsAdapter());
    result->AddStringArray(iLines);
    return result;
}

// Keeps the order of the lines, so comparing two results also checks the order in which
// assignments were added.
QStringList LinesOf(IStrings* iStrings)
{
    QStringList result;
    for (int index = 0; index < iStrings->GetCount(); ++index)
        result.push_back(iStrings->GetItem(index));
    return result;
}

// Only routing errors become text; another kind of exception escapes and fails the test. The
// marker for a normal return makes an error that was not thrown visible in the failed comparison.
QString ErrorOf(const std::function<void()>& iAction)
{
    try {
        iAction();
    } catch (const EAudioRoutingError& e) {
        return e.Message();
    }
    return u"<no error>"_s;
}

// Compares object identity, not device IDs. Both arguments convert to the common base interface
// first, so pointers of different device types can be compared. Two null pointers count as the
// same.
bool Same(IInterface* iA, IInterface* iB) { return iA == iB; }

class AudioRoutingTest : public ::testing::Test {
protected:
    // The default arguments let TEST_F build the fixture with two regions and no device history; a
    // derived fixture passes its own settings and history.
    explicit AudioRoutingTest(const QByteArray& iIni = kTwoRegions, const QStringList& iHistory = {})
        : fBed(iIni, iHistory)
    { }
    // Each call makes a new routing with its own nodes and assignment over the bed's one device
    // list and configuration. The tests for copying and reloading rely on this to compare two
    // routings. With false the default nodes are left out, and the node list holds just what the
    // test adds.
    Ref<TPlaybackAudioRouting> playbackRouting(bool iDefaultNodes = true)
    {
        Ref<TPlaybackAudioRouting> routing
            = Create<TPlaybackAudioRouting>(fBed.instance(), fBed.playbackDevices(), fBed.setup());
        if (iDefaultNodes)
            routing->RegisterDefaultNodes();
        return routing;
    }

    // Belongs to the fixture and therefore outlives the routings and devices a test body holds in
    // local references.
    TRoutingTestBed fBed;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registration

TEST_F(AudioRoutingTest, ThePlaybackRoutingTakesRegionNamesAndRoutableItemTypesFromTheInstance)
{
    const TPlaybackRoutingSetup setup = fBed.setup();
    EXPECT_EQ(setup.RegionNames, (QStringList {u"North"_s, u"Region 2"_s}));
    EXPECT_EQ(setup.RoutableItemTypes,
              (SendalonTypes::TPlaylistItemTypes {SendalonTypes::pitMusic, SendalonTypes::pitNews}));
    // No node is registered here, so the region count has to come from the setup and not from
    // counting nodes.
    EXPECT_EQ(playbackRouting(false)->GetRegionCount(), 2);
}

TEST_F(AudioRoutingTest, APlaybackNodeRegistersItsRegionAndItemTypeNodesInOrder)
{
    Ref<TPlaybackAudioRouting> routing = playbackRouting();
    // The four calls cover the cases of the class argument: ncPlayback adds region and item type
    // children, ncPFL adds regions only, ncOther adds neither. With two regions and two item types
    // that makes 5, 3, 5 and 1 nodes, and with the 6 default nodes 20 in all.
    routing->AddNode(u"Player0_0"_s, u"Default"_s, u""_s, u"Players\\Player 1"_s, 1, NC::ncPlayback, {u"Encoder"_s});
    routing->AddNode(u"Player0_0_PFL"_s, u"Player0_0"_s, u""_s, u"Players\\PFL 1"_s, 1, NC::ncPFL, {});
    routing->AddNode(u"Solo"_s, u""_s, u"CARD:1"_s, u"Solo"_s, 5, NC::ncPlayback, {});
    routing->AddNode(u"StreamMonitor"_s, u"Default"_s, u""_s, u"Monitor"_s, 9, NC::ncOther, {});

    struct TExpected {
        QString ID;
        QString DefaultNode;
        bool HasRegions;
        QString Path;
    };
    // Order matters: a node comes first, then its regions by number, then its item types. The
    // index in this list is also the expected sequence number.
    const std::vector<TExpected> expected = {
        {u"Default"_s, u""_s, true, u"Default devices\\Default playback device"_s},
        {u"Default_Region1"_s, u"Default"_s, false, u"Default devices\\Default playback device\\Regions\\North"_s},
        {u"Default_Region2"_s, u"Default"_s, false, u"Default devices\\Default playback device\\Regions\\Region 2"_s},
        {u"DefaultPFL"_s, u"Default"_s, true, u"Default devices\\Default PFL device"_s},
        // The PFL device's regions stay with the PFL device.
        {u"DefaultPFL_Region1"_s, u"DefaultPFL"_s, false, u"Default devices\\Default PFL device\\Regions\\North"_s},
        {u"DefaultPFL_Region2"_s, u"DefaultPFL"_s, false, u"Default devices\\Default PFL device\\Regions\\Region 2"_s},
        {u"Player0_0"_s, u"Default"_s, true, u"Players\\Player 1"_s},
        {u"Player0_0_Region1"_s, u"Default_Region1"_s, false, u"Players\\Player 1\\Regions\\North"_s},
        {u"Player0_0_Region2"_s, u"Default_Region2"_s, false, u"Players\\Player 1\\Regions\\Region 2"_s},
        {u"Player0_0_ItemType_Music"_s, u"Player0_0"_s, false, u"Players\\Player 1\\Item Types\\Music"_s},
        {u"Player0_0_ItemType_News"_s, u"Player0_0"_s, false, u"Players\\Player 1\\Item Types\\News"_s},
        // PFL regions fall back to the default PFL regions whatever the node's default node.
        {u"Player0_0_PFL"_s, u"Player0_0"_s, true, u"Players\\PFL 1"_s},
        {u"Player0_0_PFL_Region1"_s, u"DefaultPFL_Region1"_s, false, u"Players\\PFL 1\\Regions\\North"_s},
        {u"Player0_0_PFL_Region2"_s, u"DefaultPFL_Region2"_s, false, u"Players\\PFL 1\\Regions\\Region 2"_s},
        // Without a default node the regions fall back to the node itself.
        {u"Solo"_s, u""_s, true, u"Solo"_s},
        {u"Solo_Region1"_s, u"Solo"_s, false, u"Solo\\Regions\\North"_s},
        {u"Solo_Region2"_s, u"Solo"_s, false, u"Solo\\Regions\\Region 2"_s},
        {u"Solo_ItemType_Music"_s, u"Solo"_s, false, u"Solo\\Item Types\\Music"_s},
        {u"Solo_ItemType_News"_s, u"Solo"_s, false, u"Solo\\Item Types\\News"_s},
        {u"StreamMonitor"_s, u"Default"_s, false, u"Monitor"_s},
    };
    const TAudioRoutingNodeArray nodes = routing->GetNodes();
    // Has to stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(nodes.size(), expected.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(qPrintable(expected[i].ID));
        EXPECT_EQ(nodes[i].NodeID, expected[i].ID);
        EXPECT_EQ(nodes[i].DefaultNodeID, expected[i].DefaultNode);
        EXPECT_EQ(nodes[i].HasRegions, expected[i].HasRegions);
        EXPECT_EQ(nodes[i].ReadablePath, expected[i].Path);
        // Sequence numbers run from 0 through all nodes, children included, and do not start again
        // for each AddNode call.
        EXPECT_EQ(nodes[i].Sequence, int(i));
    }
    // Children share the node's default device and priority; block classes stay with the node.
    TAudioRoutingNode node;
    ASSERT_TRUE(routing->TryGetNode(u"Player0_0"_s, node));
    EXPECT_EQ(node.BlockClasses, QStringList {u"Encoder"_s});
    EXPECT_EQ(node.Priority, 1);
    ASSERT_TRUE(routing->TryGetNode(u"Solo_ItemType_News"_s, node));
    EXPECT_EQ(node.DefaultDeviceID, u"CARD:1"_s);
    EXPECT_EQ(node.Priority, 5);
    EXPECT_TRUE(node.BlockClasses.isEmpty());
    EXPECT_FALSE(routing->TryGetNode(u"player0_0"_s, node)) << "node IDs are case-sensitive";
}

TEST_F(AudioRoutingTest, ADuplicateNodeIsRefusedAndWhatWasRegisteredBeforeItStays)
{
    Ref<TPlaybackAudioRouting> routing = playbackRouting(false);
    // The overload with a bool registers a single node without children. It occupies the ID that
    // the Cart call below will want for its second region.
    routing->AddNode(u"Cart_Region2"_s, u""_s, u""_s, u"Taken"_s, false, 2, {});
    // Cart and Cart_Region1 are already in when Cart_Region2 collides. The exception ends the call
    // there without a rollback, so the item type nodes that would follow are not reached.
    EXPECT_EQ(ErrorOf([&] { routing->AddNode(u"Cart"_s, u""_s, u""_s, u"Cart"_s, 2, NC::ncPlayback, {}); }),
              u"Duplicate audio routing node: Cart_Region2"_s);
    QStringList ids;
    for (const TAudioRoutingNode& node : routing->GetNodes())
        ids.push_back(node.NodeID);
    EXPECT_EQ(ids, (QStringList {u"Cart_Region2"_s, u"Cart"_s, u"Cart_Region1"_s}));
}

TEST_F(AudioRoutingTest, DeletingByPrefixIsCaseSensitiveAndAnEmptyPrefixRemovesEverything)
{
    Ref<TPlaybackAudioRouting> routing = playbackRouting(false);
    for (const QString& id : {u"Cartwall_PFL"_s, u"Cartwall_1_OnAir"_s, u"cartwall_x"_s, u"Player0_0"_s})
        routing->AddNode(id, u""_s, u""_s, id, false, 2, {});
    // Matches the start of the ID only: Cartwall_PFL and Cartwall_1_OnAir go, while cartwall_x
    // differs in its first letter and stays.
    routing->DeleteNodesByPrefix(u"Cartwall"_s);
    QStringList ids;
    for (const TAudioRoutingNode& node : routing->GetNodes())
        ids.push_back(node.NodeID);
    EXPECT_EQ(ids, (QStringList {u"cartwall_x"_s, u"Player0_0"_s}));
    routing->DeleteNodesByPrefix(u""_s);
    EXPECT_TRUE(routing->GetNodes().empty());
}

// ---------------------------------------------------------------------------------------------
// Resolution

namespace {

// One node and what it must resolve to. The order tried is the node's assignment, its own default
// device, its default node, then the list's default device. AssignedMissing shows it: GONE:1 is
// not in the list and its old name fits no device, there is no default device, so the node
// Assigned supplies CARD:2.
struct TResolveCase {
    QString Node;
    QString DefaultNode;
    QString DefaultDevice;
    QString Assigned;
    QString Device;  // expected
    QString Caption;  // expected
    // True whenever the device did not come from the node's own assignment, which includes its own
    // default device, as in OwnDefault.
    bool Inherited;
    // Set when a device the node itself names cannot be found, or when its chain of default nodes
    // ends without a device. A device is still supplied in both cases.
    bool Invalid;
    // Unlike Invalid, this passes down the chain: ChainOfFuzzy names no device itself, yet is
    // fuzzy because AssignedFuzzy is.
    bool Fuzzy;
};

// Devices: the no-audio device, CARD:1 "Studio Card" (the default device), CARD:2 "Booth Card".
// History: OLDCARD:7 was "Booth Card", GONE:1 was a card that is no longer there.
const std::vector<TResolveCase> kResolveCases = {
    // No assignment, default device or default node: the device list's default device.
    {u"Plain"_s, u""_s, u""_s, u""_s, u"CARD:1"_s, u"Studio Card"_s, true, false, false},
    {u"Assigned"_s, u""_s, u""_s, u"CARD:2"_s, u"CARD:2"_s, u"Booth Card"_s, false, false, false},
    {u"OwnDefault"_s, u""_s, u"CARD:2"_s, u""_s, u"CARD:2"_s, u"Booth Card"_s, true, false, false},
    {u"AssignmentBeatsDefault"_s, u"Plain"_s, u"CARD:1"_s, u"CARD:2"_s, u"CARD:2"_s, u"Booth Card"_s, false, false,
     false},
    // Found only by the old display name: fuzzy, and counted when it is the node's own choice.
    {u"AssignedFuzzy"_s, u""_s, u""_s, u"OLDCARD:7"_s, u"CARD:2"_s, u"Booth Card"_s, false, false, true},
    {u"OwnDefaultFuzzy"_s, u""_s, u"OLDCARD:7"_s, u""_s, u"CARD:2"_s, u"Booth Card"_s, true, false, true},
    // The named device is gone: the fallback, flagged invalid.
    {u"AssignedMissing"_s, u"Assigned"_s, u""_s, u"GONE:1"_s, u"CARD:2"_s, u"Booth Card"_s, true, true, false},
    {u"DefaultMissing"_s, u""_s, u"GONE:1"_s, u""_s, u"CARD:1"_s, u"Studio Card"_s, true, true, false},
    // Inheriting from an invalid node is not invalid in itself.
    {u"Chain"_s, u"AssignedMissing"_s, u""_s, u""_s, u"CARD:2"_s, u"Booth Card"_s, true, false, false},
    {u"ChainOfFuzzy"_s, u"AssignedFuzzy"_s, u""_s, u""_s, u"CARD:2"_s, u"Booth Card"_s, true, false, true},
    // Chains that never reach a device play on the default device, flagged invalid, whichever
    // node of them is resolved first.
    {u"MissingDefaultNode"_s, u"NotRegistered"_s, u""_s, u""_s, u"CARD:1"_s, u"Studio Card"_s, true, true, false},
    {u"LoopA"_s, u"LoopB"_s, u"GONE:1"_s, u""_s, u"CARD:1"_s, u"Studio Card"_s, true, true, false},
    {u"LoopB"_s, u"LoopA"_s, u""_s, u""_s, u"CARD:1"_s, u"Studio Card"_s, true, true, false},
    {u"IntoLoop"_s, u"LoopB"_s, u""_s, u""_s, u"CARD:1"_s, u"Studio Card"_s, true, true, false},
    {u"SelfLoop"_s, u"SelfLoop"_s, u""_s, u""_s, u"CARD:1"_s, u"Studio Card"_s, true, true, false},
    // A loop of default nodes that one of them leaves through its own device is no loop.
    {u"Circle"_s, u"Exit"_s, u""_s, u""_s, u"CARD:2"_s, u"Booth Card"_s, true, false, false},
    {u"Exit"_s, u"Circle"_s, u""_s, u"CARD:2"_s, u"CARD:2"_s, u"Booth Card"_s, false, false, false},
};

class AudioRoutingResolveTest : public AudioRoutingTest, public ::testing::WithParamInterface<bool> {
protected:
    // The history lines pair an old device ID with its display name. OLDCARD:7 leads by its name
    // to today's CARD:2, whereas no device is called Vanished Card, so GONE:1 stays unresolved.
    AudioRoutingResolveTest() : AudioRoutingTest({}, {u"OLDCARD:7=Booth Card"_s, u"GONE:1=Vanished Card"_s})
    {
        // Added first on purpose of the order: nodes without any choice of their own still have to
        // get CARD:1, so being first in the list does not make the no-audio device the default.
        fBed.addPlayback(NOAUDIO_DEVICE_ID, u"No audio"_s, NOAUDIO_DEVICE_ID);
        fBed.addPlayback(u"CARD:1"_s, u"Studio Card"_s);
        fBed.addPlayback(u"CARD:2"_s, u"Booth Card"_s);
    }
};

}  // namespace

TEST_P(AudioRoutingResolveTest, NodesResolveThroughAssignmentDefaultDeviceAndDefaultNodes)
{
    // Without the default nodes, the invalid and fuzzy counts at the end cover the nodes of the
    // table alone.
    Ref<TPlaybackAudioRouting> routing = playbackRouting(false);
    for (const TResolveCase& c : kResolveCases) {
        // All nodes are registered before the first one is resolved, since rows refer to default
        // nodes further down, such as LoopA to LoopB and Circle to Exit.
        routing->AddNode(c.Node, c.DefaultNode, c.DefaultDevice, c.Node, false, 1, {});
        routing->SetSingleAssignment(c.Node, c.Assigned);
    }
    // The caches must not depend on which node of a chain was resolved first.
    std::vector<TResolveCase> order = kResolveCases;
    // Reversed, IntoLoop is resolved before LoopB and LoopB before LoopA. A result cached halfway
    // round a loop would then show up as a wrong device or flag in one of the two runs.
    if (GetParam())
        std::reverse(order.begin(), order.end());
    for (const TResolveCase& c : order) {
        SCOPED_TRACE(qPrintable(c.Node));
        const TAudioRoutingResolveResult result = routing->Resolve(c.Node);
        EXPECT_TRUE(result.DeviceLookupResult.Found);
        EXPECT_EQ(result.DeviceLookupResult.Device, c.Device);
        EXPECT_EQ(result.DeviceLookupResult.DeviceCaption, c.Caption);
        EXPECT_EQ(result.IsInherited, c.Inherited);
        EXPECT_EQ(result.IsInvalid, c.Invalid);
        EXPECT_EQ(result.DeviceLookupResult.Fuzzy, c.Fuzzy);
        // The device lookup has to agree with Resolve, including for invalid nodes, which still
        // play on their fallback.
        Ref<IPlaybackDevice> device = routing->GetPlaybackDevice(c.Node);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->GetID(), c.Device);
    }
    // Counted from the table, so a new row needs no change here. At present seven rows are
    // invalid: AssignedMissing, DefaultMissing, MissingDefaultNode, LoopA, LoopB, IntoLoop and
    // SelfLoop.
    const int invalid = int(
        std::count_if(kResolveCases.begin(), kResolveCases.end(), [](const TResolveCase& c) { return c.Invalid; }));
    EXPECT_EQ(routing->GetInvalidNodeCount(), invalid);
    const TAudioRoutingNodeAndResolveResultArray fuzzy = routing->GetFuzzyNodes();
    // Three rows resolve to a fuzzy device, but OwnDefaultFuzzy and ChainOfFuzzy are inherited,
    // which leaves the one assigned directly.
    ASSERT_EQ(fuzzy.size(), 1u) << "inherited fuzzy devices count only where they were chosen";
    EXPECT_EQ(fuzzy[0].Node.NodeID, u"AssignedFuzzy"_s);
    EXPECT_EQ(fuzzy[0].ResolveResult.DeviceLookupResult.Device, u"CARD:2"_s);
    EXPECT_EQ(routing->GetFuzzyNodeCount(), 1);
}

// Bool supplies false and true: once in table order, once reversed.
INSTANTIATE_TEST_SUITE_P(InEitherOrder, AudioRoutingResolveTest, ::testing::Bool());

TEST_F(AudioRoutingTest, RegionItemTypeAndPFLNodesFallBackAlongTheirOwnChains)
{
    Ref<IPlaybackDevice> air = fBed.addPlayback(u"CARD:1"_s, u"Air"_s);
    Ref<IPlaybackDevice> north = fBed.addPlayback(u"CARD:2"_s, u"North transmitter"_s);
    Ref<IPlaybackDevice> phones = fBed.addPlayback(u"CARD:3"_s, u"Headphones"_s);
    Ref<IPlaybackDevice> news = fBed.addPlayback(u"CARD:4"_s, u"News studio"_s);
    Ref<TPlaybackAudioRouting> routing = playbackRouting();
    routing->AddNode(u"Player0_0"_s, u"Default"_s, u""_s, u"Player"_s, 1, NC::ncPlayback, {});
    routing->AddNode(u"Player0_0_PFL"_s, u"Player0_0"_s, u""_s, u"PFL"_s, 1, NC::ncPFL, {});
    // Default_Region2 and both PFL region defaults get no assignment, so nodes that fall back to
    // them must go one step further, to Default or DefaultPFL.
    routing->SetAssignment(Lines({u"Default=CARD:1"_s, u"Default_Region1=CARD:2"_s, u"DefaultPFL=CARD:3"_s,
                                  u"Player0_0_ItemType_News=CARD:4"_s})
                               .get());

    // The bool is the expected IsInherited. Player0_0_PFL plays on Air because its default node is
    // Player0_0; only its region children go by way of DefaultPFL. The raw pointers stay valid
    // through the references held above.
    const std::vector<std::tuple<QString, IPlaybackDevice*, bool>> cases = {
        {u"Player0_0"_s, air.get(), true},
        {u"Player0_0_Region1"_s, north.get(), true},  // Default_Region1
        {u"Player0_0_Region2"_s, air.get(), true},  // Default_Region2, then Default
        {u"Player0_0_ItemType_Music"_s, air.get(), true},
        {u"Player0_0_ItemType_News"_s, news.get(), false},
        {u"Player0_0_PFL"_s, air.get(), true},
        // Never the on-air region output: DefaultPFL_Region1, then the PFL device.
        {u"Player0_0_PFL_Region1"_s, phones.get(), true},
        {u"Player0_0_PFL_Region2"_s, phones.get(), true},
    };
    for (const auto& [node, device, inherited] : cases) {
        SCOPED_TRACE(qPrintable(node));
        EXPECT_TRUE(Same(routing->GetPlaybackDevice(node).get(), device));
        EXPECT_EQ(routing->Resolve(node).IsInherited, inherited);
    }

    // Entry 0 is the node itself and entry n is region n. Devices are not merged: Air appears
    // twice, for the node and for region 2, so that the index keeps its meaning.
    const std::vector<Ref<IPlaybackDevice>> regions = routing->GetPlaybackDevices(u"Player0_0"_s);
    ASSERT_EQ(regions.size(), 3u) << "the node itself and one entry per region";
    EXPECT_TRUE(Same(regions[0].get(), air.get()));
    EXPECT_TRUE(Same(regions[1].get(), north.get()));
    EXPECT_TRUE(Same(regions[2].get(), air.get()));
    // A node without regions gives a list of one, its own device.
    const std::vector<Ref<IPlaybackDevice>> single = routing->GetPlaybackDevices(u"Player0_0_ItemType_News"_s);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_TRUE(Same(single[0].get(), news.get()));

    // Resolving an unknown ID throws, whereas TryGetNode reports it by returning false. An ID in
    // the wrong case counts as unknown too.
    EXPECT_EQ(ErrorOf([&] { routing->Resolve(u"Player9_9"_s); }), u"Unknown audio routing node ID: Player9_9"_s);
    EXPECT_EQ(ErrorOf([&] { routing->GetPlaybackDevices(u"player0_0"_s); }),
              u"Unknown audio routing node ID: player0_0"_s);
}

TEST_F(AudioRoutingTest, AssignmentLinesAreMatchedToNodeIDsCaseSensitively)
{
    fBed.addPlayback(u"CARD:1"_s, u"Air"_s);
    fBed.addPlayback(u"CARD:2"_s, u"Booth"_s);
    Ref<TPlaybackAudioRouting> routing = playbackRouting(false);
    routing->AddNode(u"Cartwall_1"_s, u""_s, u""_s, u"Cart"_s, false, 2, {});
    routing->AddNode(u"cartwall_1"_s, u""_s, u""_s, u"cart"_s, false, 2, {});
    routing->SetAssignment(Lines({u"cartwall_1=CARD:2"_s}).get());
    // The only line belongs to the lower case node, so this one falls through to the list's
    // default device, CARD:1.
    EXPECT_EQ(routing->Resolve(u"Cartwall_1"_s).DeviceLookupResult.Device, u"CARD:1"_s);
    EXPECT_EQ(routing->Resolve(u"cartwall_1"_s).DeviceLookupResult.Device, u"CARD:2"_s);
    routing->SetSingleAssignment(u"Cartwall_1"_s, u"CARD:2"_s);
    // The second assignment is appended as a line of its own; a lookup that ignored case would
    // have overwritten the first.
    EXPECT_EQ(LinesOf(routing->GetAssignment().get()), (QStringList {u"cartwall_1=CARD:2"_s, u"Cartwall_1=CARD:2"_s}));
}

TEST_F(AudioRoutingTest, TheRecordRoutingResolvesInputsOfTheRecordList)
{
    Ref<IRecordDevice> none = fBed.addRecord(NOAUDIO_DEVICE_ID, u"No audio"_s, NOAUDIO_DEVICE_ID);
    Ref<IRecordDevice> mic = fBed.addRecord(u"IN:1"_s, u"Microphone"_s);
    Ref<TRecordAudioRouting> routing = Create<TRecordAudioRouting>(fBed.instance(), fBed.recordDevices());
    routing->RegisterDefaultNodes();
    // Here the no-audio device is an explicit default device and is found like any other, so the
    // node stays silent instead of falling back to the microphone. An assignment then overrides
    // it.
    routing->AddNode(u"LiveFeed_Input1"_s, u""_s, NOAUDIO_DEVICE_ID, u"Live Feed\\Live Feed Input 1"_s, 10, {});
    routing->AddNode(u"VT_Mic"_s, u"Default"_s, u""_s, u"Mic"_s, 9, {});
    EXPECT_FALSE(routing->GetNodes()[1].HasRegions);
    EXPECT_TRUE(Same(routing->GetRecordDevice(u"LiveFeed_Input1"_s).get(), none.get()));
    EXPECT_TRUE(Same(routing->GetRecordDevice(u"VT_Mic"_s).get(), mic.get()));
    routing->SetSingleAssignment(u"LiveFeed_Input1"_s, u"IN:1"_s);
    EXPECT_TRUE(Same(routing->GetRecordDevice(u"LiveFeed_Input1"_s).get(), mic.get()));
}

TEST_F(AudioRoutingTest, WithoutAnyDeviceANodeResolvesToNothing)
{
    // The bed has no devices at all. Resolve still returns normally, with Found false, and the
    // device lookup gives a null reference that callers have to check.
    Ref<TPlaybackAudioRouting> routing = playbackRouting();
    const TAudioRoutingResolveResult result = routing->Resolve(u"Default"_s);
    EXPECT_FALSE(result.DeviceLookupResult.Found);
    EXPECT_TRUE(result.IsInherited);
    EXPECT_FALSE(routing->GetPlaybackDevice(u"Default_Region1"_s));
    const std::vector<Ref<IPlaybackDevice>> devices = routing->GetPlaybackDevices(u"Default"_s);
    // The list keeps one place for the node and one for each of the two regions even with nothing
    // to play on, so positions still match region numbers.
    EXPECT_EQ(devices.size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Caches and change messages

TEST_F(AudioRoutingTest, AssignmentAndNodeChangesClearTheCachedResults)
{
    fBed.addPlayback(u"CARD:1"_s, u"Air"_s);
    fBed.addPlayback(u"CARD:2"_s, u"Booth"_s);
    Ref<TPlaybackAudioRouting> routing = playbackRouting(false);
    routing->AddNode(u"Base"_s, u""_s, u"CARD:2"_s, u"Base"_s, false, 1, {});
    routing->AddNode(u"Child"_s, u"Base"_s, u""_s, u"Child"_s, false, 1, {});
    // This first call fills the cache. Each later step expects a different device from the one
    // before, so a result that was kept too long fails at once.
    EXPECT_EQ(routing->Resolve(u"Child"_s).DeviceLookupResult.Device, u"CARD:2"_s);

    routing->SetSingleAssignment(u"Child"_s, u"CARD:1"_s);
    EXPECT_EQ(routing->Resolve(u"Child"_s).DeviceLookupResult.Device, u"CARD:1"_s);
    // An empty device ID takes the assignment away, and Child goes back to what Base provides.
    routing->SetSingleAssignment(u"Child"_s, u""_s);
    EXPECT_EQ(routing->Resolve(u"Child"_s).DeviceLookupResult.Device, u"CARD:2"_s);
    // Only Base is assigned here, yet Child must change as well: clearing just the named node's
    // result would leave the old device cached for those that inherit from it.
    routing->SetAssignment(Lines({u"Base=CARD:1"_s}).get());
    EXPECT_EQ(routing->Resolve(u"Child"_s).DeviceLookupResult.Device, u"CARD:1"_s);

    // The default node goes away and comes back with another default device.
    routing->SetAssignment(Lines({}).get());
    // The assignment was emptied first, so no line Base=CARD:1 can decide the result once Base is
    // registered again with CARD:2.
    routing->DeleteNodesByPrefix(u"Base"_s);
    // Child still names Base as its default node, and that ID is now unregistered, which makes the
    // result invalid although a device is found.
    TAudioRoutingResolveResult result = routing->Resolve(u"Child"_s);
    EXPECT_EQ(result.DeviceLookupResult.Device, u"CARD:1"_s) << "the list's default device";
    EXPECT_TRUE(result.IsInvalid);
    routing->AddNode(u"Base"_s, u""_s, u"CARD:2"_s, u"Base"_s, false, 1, {});
    result = routing->Resolve(u"Child"_s);
    EXPECT_EQ(result.DeviceLookupResult.Device, u"CARD:2"_s);
    EXPECT_FALSE(result.IsInvalid);
}

TEST_F(AudioRoutingTest, ADeviceThatComesOrGoesReachesTheRoutingThroughItsChangeMessage)
{
    fBed.addPlayback(NOAUDIO_DEVICE_ID, u"No audio"_s, NOAUDIO_DEVICE_ID);
    fBed.addPlayback(u"CARD:1"_s, u"Air"_s);
    Ref<TPlaybackAudioRouting> routing = playbackRouting(false);
    TChangeRecorder changes(fBed.instance(), routing.get());
    routing->AddNode(u"Player"_s, u""_s, u""_s, u"Player"_s, false, 1, {});
    routing->SetSingleAssignment(u"Player"_s, u"USB:1"_s);
    // Both messages, for the node and for the assignment, must be in before the device is added;
    // only then is the third entry certain to be the device's.
    ASSERT_EQ(changes.Await(2).size(), 2u);
    TAudioRoutingResolveResult result = routing->Resolve(u"Player"_s);
    EXPECT_EQ(result.DeviceLookupResult.Device, u"CARD:1"_s);
    EXPECT_TRUE(result.IsInvalid);

    // The class passed here lets the test take out this one device later with DeleteByDeviceClass.
    Ref<IPlaybackDevice> usb = fBed.addPlayback(u"USB:1"_s, u"USB headset"_s, u"HOTPLUG"_s);
    // Waiting comes before resolving, because the routing learns of the device list's change
    // through a message and could answer from its cache until then.
    std::vector<std::uint32_t> bits = changes.Await(3);
    ASSERT_EQ(bits.size(), 3u) << "no change message after the device came";
    EXPECT_EQ(bits[2], TAudioRouting::ctAll);
    result = routing->Resolve(u"Player"_s);
    EXPECT_EQ(result.DeviceLookupResult.Device, u"USB:1"_s);
    EXPECT_FALSE(result.IsInvalid);
    EXPECT_TRUE(Same(routing->GetPlaybackDevice(u"Player"_s).get(), usb.get()));

    // The test still holds a reference, so the device object lives on. The routing has to give it
    // up because it left the list, and Player returns to CARD:1 with its assignment to USB:1
    // unfulfilled.
    fBed.playbackDevices()->DeleteByDeviceClass(u"HOTPLUG"_s);
    bits = changes.Await(4);
    ASSERT_EQ(bits.size(), 4u) << "no change message after the device went";
    result = routing->Resolve(u"Player"_s);
    EXPECT_EQ(result.DeviceLookupResult.Device, u"CARD:1"_s);
    EXPECT_TRUE(result.IsInvalid);
}

TEST_F(AudioRoutingTest, ChangeMessagesCarryTheBitsOfWhatChangedAndNothingIsSentForNoChange)
{
    fBed.addPlayback(u"CARD:1"_s, u"Air"_s);
    Ref<TPlaybackAudioRouting> routing = playbackRouting(false);
    TChangeRecorder changes(fBed.instance(), routing.get());

    // Five nodes are registered by this call, the player with two regions and two item types, but
    // observers hear of it once.
    routing->AddNode(u"Player0_0"_s, u""_s, u""_s, u"Player"_s, 1, NC::ncPlayback, {});  // one message
    routing->SetSingleAssignment(u"Player0_0"_s, u"CARD:1"_s);
    routing->SetSingleAssignment(u"Player0_0"_s, u"CARD:1"_s);  // the same: nothing
    routing->SetAssignment(Lines({u"Player0_0=CARD:1"_s}).get());  // the same: nothing
    routing->DeleteNodesByPrefix(u"Cartwall"_s);  // no match: nothing
    // Removes the two region nodes in one message; the player and its item type nodes remain until
    // Assign replaces them.
    routing->DeleteNodesByPrefix(u"Player0_0_Region"_s);
    routing->SetAssignment(Lines({}).get());

    // The recorder watches only the first routing, so the changes made to this one do not enter
    // the expected list.
    Ref<TPlaybackAudioRouting> other = playbackRouting(false);
    other->AddNode(u"Other"_s, u""_s, u""_s, u"Other"_s, false, 4, {});
    other->SetSingleAssignment(u"Other"_s, u"CARD:1"_s);
    routing->Assign(other.get());

    const std::vector<std::uint32_t> expected
        = {TAudioRouting::ctNodes, TAudioRouting::ctAssignment, TAudioRouting::ctNodes, TAudioRouting::ctAssignment,
           TAudioRouting::ctAll};
    // The order is compared as well as the values, so a message sent for one of the calls that
    // change nothing would shift the later entries and fail the test.
    EXPECT_EQ(changes.Await(expected.size()), expected);

    // Assign copies the nodes with their sequence numbers, and the assignment.
    const TAudioRoutingNodeArray nodes = routing->GetNodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].NodeID, u"Other"_s);
    EXPECT_EQ(nodes[0].Sequence, 0);
    EXPECT_EQ(nodes[0].Priority, 4);
    EXPECT_EQ(LinesOf(routing->GetAssignment().get()), QStringList {u"Other=CARD:1"_s});
    EXPECT_EQ(routing->Resolve(u"Other"_s).DeviceLookupResult.Device, u"CARD:1"_s);
}

// ---------------------------------------------------------------------------------------------
// The stored assignment

TEST_F(AudioRoutingTest, TheAssignmentIsStoredInItsOwnSectionAndReadBack)
{
    fBed.addPlayback(u"CARD:1"_s, u"Air"_s);
    fBed.addPlayback(u"CARD:2"_s, u"Booth"_s);
    fBed.addRecord(u"IN:1"_s, u"Microphone"_s);
    IConfiguration* config = fBed.config();
    // A line from earlier that no routing knows. Saving has to remove it, not merely add to the
    // section.
    config->WriteString(u"devices"_s, u"Playback"_s, u"Forgotten"_s, u"CARD:1"_s);

    Ref<TPlaybackAudioRouting> playback = playbackRouting();
    playback->AddNode(u"Player0_0"_s, u"Default"_s, u""_s, u"Player"_s, 1, NC::ncPlayback, {});
    playback->SetSingleAssignment(u"Player0_0"_s, u"CARD:2"_s);
    playback->SetSingleAssignment(u"Default_Region2"_s, u"CARD:1"_s);
    playback->SaveAssignment();
    Ref<TRecordAudioRouting> record = Create<TRecordAudioRouting>(fBed.instance(), fBed.recordDevices());
    record->RegisterDefaultNodes();
    // The record routing uses the same node ID, Default, as the playback routing; separate
    // sections keep the two assignments apart.
    record->SetSingleAssignment(u"Default"_s, u"IN:1"_s);
    record->SaveAssignment();

    Ref<IConfigValues> stored = config->ReadSectionValues(u"devices"_s, u"Playback"_s);
    // Only assigned nodes are written, in the order they were set; the other registered nodes
    // leave no line.
    EXPECT_EQ(LinesOf(stored.get()), (QStringList {u"Player0_0=CARD:2"_s, u"Default_Region2=CARD:1"_s}))
        << "the section is replaced as a whole";
    EXPECT_EQ(config->ReadString(u"devices"_s, u"Recording"_s, u"Default"_s, u""_s), u"IN:1"_s);

    // A new routing starts with its nodes but without the assignment, so the devices checked below
    // can only come from the stored section.
    Ref<TPlaybackAudioRouting> reloaded = playbackRouting();
    reloaded->AddNode(u"Player0_0"_s, u"Default"_s, u""_s, u"Player"_s, 1, NC::ncPlayback, {});
    reloaded->LoadAssignment();
    EXPECT_EQ(LinesOf(reloaded->GetAssignment().get()), LinesOf(playback->GetAssignment().get()));
    // Has no line of its own and falls back to Player0_0, which shows that the loaded assignment
    // takes part in resolving and is not just listed.
    EXPECT_EQ(reloaded->Resolve(u"Player0_0_ItemType_Music"_s).DeviceLookupResult.Device, u"CARD:2"_s);
    Ref<TRecordAudioRouting> recordReloaded = Create<TRecordAudioRouting>(fBed.instance(), fBed.recordDevices());
    recordReloaded->RegisterDefaultNodes();
    recordReloaded->LoadAssignment();
    EXPECT_EQ(recordReloaded->GetRecordDevice(u"Default"_s)->GetID(), u"IN:1"_s);
}
