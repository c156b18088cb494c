/*
 * Keeps a registry of audio nodes and works out which device each one uses, trying the assigned
 * device, then the node's own default device, then its default node, then the device list's
 * default. Adding or deleting nodes, changing the assignment and device list messages only mark
 * the results stale; the next query resolves again and caches. The playback class adds child nodes
 * per region and item type on top of this, and both it and the record class turn a resolved ID
 * into a device object. Default node IDs are looked up when resolving, so nodes can be registered
 * in any order.
 */
#include "audio/routing/audio_routing.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/xml/strings.h"

namespace {

// Loading and saving share this name, so a changed value would leave assignments already stored
// under the old one unread.
const QString kAssignmentCategory = QStringLiteral("devices");

// Being noreturn, it lets FindNodeInfo dereference its pointer right after the null check without
// another branch.
[[noreturn]] void RaiseUnknownNode(const QString& iNodeID)
{
    throw EAudioRoutingError(QStringLiteral("Unknown audio routing node ID: %1").arg(iNodeID));
}

QString JoinPath(const QString& iPath, const QString& iGroup, const QString& iCaption)
{
    const QString separator = QStringLiteral("\\");
    return iPath + separator + iGroup + separator + iCaption;
}

// The switch has no default label, so a compiler with switch warnings on can point out a newly
// added class that was not sorted into either group.
bool ClassHasRegions(TPlaybackRoutingNodeClass iClass)
{
    switch (iClass) {
    case TPlaybackRoutingNodeClass::ncPlayback:
    case TPlaybackRoutingNodeClass::ncPFL:
    case TPlaybackRoutingNodeClass::ncDefaultPlayback:
    case TPlaybackRoutingNodeClass::ncDefaultPFL:
        return true;
    case TPlaybackRoutingNodeClass::ncItemType:
    case TPlaybackRoutingNodeClass::ncOther:
        break;
    }
    return false;
}

}  // namespace

QString RegionNodeID(const QString& iNodeID, int iRegion)
{
    // Both values go into one arg() call, so a "%2" inside the node ID stays as text. Chained
    // calls would replace it with the region number.
    return QStringLiteral("%1_Region%2").arg(iNodeID, QString::number(iRegion));
}

QString DefaultPFLRegionNodeID(int iRegion) { return RegionNodeID(DEFAULT_PFL_ROUTING_NODE, iRegion); }

QString ItemTypeNodeID(const QString& iNodeID, SendalonTypes::TPlaylistItemType iItemType)
{
    return iNodeID + QStringLiteral("_ItemType_") + TEnum<SendalonTypes::TPlaylistItemType>::ToKey(iItemType);
}

// ---------------------------------------------------------------------------------------------
// TAudioRouting

void TAudioRouting::DeclareClass(TClassDecl& c) { c.ChangeMessage(MSG_AUDIOROUTING_CHANGE).Queue(mqtDefault); }

TAudioRouting::TAudioRouting(IInstanceData* iInstance, IAudioDeviceList* iDevices, TAudioDeviceType iDeviceType)
    : TUpdateObject(iInstance), fDevices(iDevices), fDeviceType(iDeviceType)
{
    Ref<TStringsAdapter> assignment(new TStringsAdapter());
    // Node IDs differ by case alone ("Cartwall_1" and "cartwall_1" are two nodes), so their
    // lines must too.
    assignment->SetCaseSensitive(true);
    fAssignment = assignment;
}

TAudioRouting::~TAudioRouting() = default;

void TAudioRouting::AfterConstruction()
{
    // The base class is set up first and torn down last, so the observer registration lies
    // entirely within the base's own lifetime steps.
    TUpdateObject::AfterConstruction();
    if (fDevices) {
        fDevices->AddObserver(GetMessageHandle());
        fObservingDevices = true;
    }
}

void TAudioRouting::BeforeDestruction()
{
    // The flag pairs the removal with an earlier AddObserver; without a device list nothing was
    // registered and nothing is removed.
    if (fObservingDevices) {
        fDevices->RemoveObserver(GetMessageHandle());
        fObservingDevices = false;
    }
    TUpdateObject::BeforeDestruction();
}

void TAudioRouting::HandleMessage(const TMessageRec& iMessage)
{
    TUpdateObject::HandleMessage(iMessage);
    if (iMessage.MessageType != MSG_LIST_CHANGE || !fDevices || iMessage.Sender != fDevices->GetObjectID())
        return;
    // A message without data counts as a change of everything, so it passes the contents test
    // below. One that carries only other bits leaves the cached results in place.
    const std::uint32_t changes = iMessage.Data.isEmpty() ? ctAll : std::uint32_t(iMessage.Data[0].toInt());
    if ((changes & TBaseList::ctContents) == 0)
        return;
    // A device came or went: a node may now reach its own device again (a card plugged back
    // in) or must fall back. Everything that shows the routing reads it again.
    InvalidateCache();
    fChanged |= ctAll;
}

TAudioRouting::TNodeInfo& TAudioRouting::FindNodeInfo(const QString& iNodeID)
{
    TNodeInfo* info = fNodesMap.value(iNodeID, nullptr);
    if (!info)
        RaiseUnknownNode(iNodeID);
    return *info;
}

void TAudioRouting::InternalAddNode(const TAudioRoutingNode& iNode)
{
    // The check comes before any change, so a duplicate leaves the existing node and both
    // containers as they were.
    if (fNodesMap.contains(iNode.NodeID))
        throw EAudioRoutingError(QStringLiteral("Duplicate audio routing node: %1").arg(iNode.NodeID));
    auto info = std::make_unique<TNodeInfo>();
    info->Node = iNode;
    // The map holds a plain pointer while fNodes owns the node. It must be taken before the move
    // below, which leaves info empty; growth of the vector moves only the owning pointers, so the
    // map's stay valid.
    fNodesMap.insert(iNode.NodeID, info.get());
    fNodes.push_back(std::move(info));
    InvalidateCache();
}

void TAudioRouting::Assign(IAudioRouting* iOther)
{
    if (!iOther)
        return;
    // Read under the other routing's own lock before this one is taken, so two routings are
    // never locked together.
    const TAudioRoutingNodeArray nodes = iOther->GetNodes();
    const Ref<IStrings> assignment = iOther->GetAssignment();
    TUpdateScope update(*this);
    // The map goes first because its pointers refer to nodes that fNodes destroys on the next
    // line.
    fNodesMap.clear();
    fNodes.clear();
    for (const TAudioRoutingNode& node : nodes)
        InternalAddNode(node);
    fAssignment->Assign(assignment.get());
    InvalidateCache();
    fChanged |= ctAll;
}

// The default node need not exist yet, as its ID is only stored here. The sequence number is drawn
// under the update lock, so two threads cannot get the same one.
void TAudioRouting::AddNode(const QString& iNodeID, const QString& iDefaultNodeID, const QString& iDefaultDeviceID,
                            const QString& iReadablePath, bool iHasRegions, int iPriority,
                            const QStringList& iBlockClasses)
{
    TUpdateScope update(*this);
    TAudioRoutingNode node;
    node.NodeID = iNodeID;
    node.DefaultNodeID = iDefaultNodeID;
    node.DefaultDeviceID = iDefaultDeviceID;
    node.ReadablePath = iReadablePath;
    node.HasRegions = iHasRegions;
    node.Priority = iPriority;
    node.Sequence = NextSequence();
    node.BlockClasses = iBlockClasses;
    InternalAddNode(node);
    fChanged |= ctNodes;
}

// The match is on plain text, not on whole names: "Default" also removes "DefaultPFL" and
// "Default_Region1". This is also how a node's region and item-type children go with it, since
// their IDs start with the node's ID.
void TAudioRouting::DeleteNodesByPrefix(const QString& iPrefix)
{
    TUpdateScope update(*this);
    const auto removed = std::remove_if(fNodes.begin(), fNodes.end(), [&](const std::unique_ptr<TNodeInfo>& iInfo) {
        if (!iInfo->Node.NodeID.startsWith(iPrefix, Qt::CaseSensitive))
            return false;
        // The map entry is dropped while the node still exists; the erase below then destroys it.
        // Removing only from fNodes would leave a dangling pointer for the next lookup.
        fNodesMap.remove(iInfo->Node.NodeID);
        return true;
    });
    if (removed == fNodes.end())
        return;
    fNodes.erase(removed, fNodes.end());
    InvalidateCache();
    fChanged |= ctNodes;
}

TAudioRoutingNodeArray TAudioRouting::GetNodes()
{
    TReadScope read(*this);
    TAudioRoutingNodeArray result;
    result.reserve(fNodes.size());
    for (const auto& info : fNodes)
        result.push_back(info->Node);
    return result;
}

bool TAudioRouting::TryGetNode(const QString& iNodeID, TAudioRoutingNode& oNode)
{
    TReadScope read(*this);
    const TNodeInfo* info = fNodesMap.value(iNodeID, nullptr);
    // oNode is left untouched when the node is unknown.
    if (!info)
        return false;
    oNode = info->Node;
    return true;
}

// Resolves whatever is stale first. A node is counted for its own missing device or broken chain,
// not because the node it inherits from has a missing device.
int TAudioRouting::GetInvalidNodeCount()
{
    TReadScope read(*this);
    int count = 0;
    for (const auto& info : fNodes) {
        ResolveNodeInfo(*info);
        if (info->ResolveResult.IsInvalid)
            ++count;
    }
    return count;
}

// Builds the full array to count it, so both methods share one rule for what counts as fuzzy.
int TAudioRouting::GetFuzzyNodeCount() { return int(GetFuzzyNodes().size()); }

TAudioRoutingNodeAndResolveResultArray TAudioRouting::GetFuzzyNodes()
{
    TReadScope read(*this);
    TAudioRoutingNodeAndResolveResultArray result;
    for (const auto& info : fNodes) {
        ResolveNodeInfo(*info);
        // An inherited fuzzy device is the fuzzy node's it came from, counted there.
        if (info->ResolveResult.DeviceLookupResult.Fuzzy && !info->ResolveResult.IsInherited)
            result.push_back({info->Node, info->ResolveResult});
    }
    return result;
}

Ref<IStrings> TAudioRouting::GetAssignment()
{
    TReadScope read(*this);
    // The caller may edit the clone freely; the edits take effect only when handed back through
    // SetAssignment.
    return fAssignment->Clone();
}

void TAudioRouting::SetAssignment(IStrings* iValue)
{
    // A copy first: iValue is read under its own lock, never together with this routing's.
    Ref<IStrings> lines(new TStringsAdapter());
    // A null iValue leaves the copy empty and so clears the whole assignment.
    if (iValue)
        lines->Assign(iValue);
    TUpdateScope update(*this);
    // Comparing the text before and after avoids a change bit and a new resolve when the same
    // lines are set again.
    const QString before = fAssignment->GetText();
    fAssignment->Assign(lines.get());
    if (fAssignment->GetText() == before)
        return;
    InvalidateCache();
    fChanged |= ctAssignment;
}

// The node ID is not checked against the registry, so a line can be set before its node is
// registered and is kept after the node is deleted.
void TAudioRouting::SetSingleAssignment(const QString& iNodeID, const QString& iDeviceID)
{
    TUpdateScope update(*this);
    // Setting the device the node already has is no change, so the cached results stay.
    if (fAssignment->GetValue(iNodeID) == iDeviceID)
        return;
    fAssignment->SetValue(iNodeID, iDeviceID);
    InvalidateCache();
    fChanged |= ctAssignment;
}

TAudioRoutingResolveResult TAudioRouting::Resolve(const QString& iNodeID)
{
    TUpdateScope update(*this);
    TNodeInfo& info = FindNodeInfo(iNodeID);
    ResolveNodeInfo(info);
    // Returned as a copy, because the cached result may be replaced or its node deleted once the
    // scope ends.
    return info.ResolveResult;
}

// InvalidateCache clears one flag only; the flags of the nodes are cleared here, at the next
// resolve. Registering fifty nodes in a row therefore costs one pass over them, not fifty.
void TAudioRouting::ValidateCache()
{
    if (fCacheValid)
        return;
    for (const auto& info : fNodes)
        info->CacheValid = false;
    fCacheValid = true;
}

void TAudioRouting::SetDefaultDeviceResult(TAudioRoutingResolveResult& oResult)
{
    // This also clears IsInherited and IsInvalid, so the caller must set both afterwards.
    oResult = {};
    // With no device at all, not even the no-audio device, the node has nowhere to play:
    // Found stays false and the caller gets no device.
    if (Ref<IAudioDevice> device = fDevices ? fDevices->GetDefaultDevice() : Ref<IAudioDevice>()) {
        oResult.DeviceLookupResult.Found = true;
        oResult.DeviceLookupResult.Device = device->GetID();
        oResult.DeviceLookupResult.DeviceCaption = device->GetDisplayName();
    }
}

// The return value concerns the chain only, while IsInvalid also covers a missing device. Say X is
// assigned a device that is gone, and its default node resolves to device B: X gets B, inherited
// and invalid, yet the return is false, so nodes that inherit from X still take B. In a loop of X
// and Y without devices, resolving X enters Y, which reaches X again and gets true; both then take
// the default device and are invalid.
bool TAudioRouting::ResolveNodeInfo(TNodeInfo& ioInfo)
{
    ValidateCache();
    if (ioInfo.CacheValid)
        return ioInfo.ChainBroken;
    // Reached again while it is being resolved: its chain of default nodes is a loop.
    if (ioInfo.Resolving)
        return true;
    ioInfo.Resolving = true;
    // Clears the mark on every way out, exceptions included. A mark left set would make later
    // resolves take this node for a loop.
    struct TResolvingGuard {
        TNodeInfo& Info;
        ~TResolvingGuard() { Info.Resolving = false; }
    } guard {ioInfo};

    const TAudioRoutingNode& node = ioInfo.Node;
    TAudioRoutingResolveResult result;
    bool resolved = false;
    bool invalid = false;
    bool broken = false;

    QString deviceID = fAssignment->GetValue(node.NodeID);
    bool fromNodeDefault = false;
    // The node's default device is considered only when there is no assignment. An assigned device
    // that is missing does not lead to it; the node goes on to its default node instead.
    if (deviceID.isEmpty()) {
        deviceID = node.DefaultDeviceID;
        fromNodeDefault = true;
    }
    if (!deviceID.isEmpty()) {
        const TAudioDeviceLookupResult lookup = fDevices ? fDevices->Lookup(deviceID) : TAudioDeviceLookupResult();
        if (lookup.Found) {
            result.DeviceLookupResult = lookup;
            // A device from the node's own default counts as inherited too, since the user did not
            // choose it.
            result.IsInherited = fromNodeDefault;
            resolved = true;
        } else {
            invalid = true;
        }
    }

    if (!resolved) {
        bool fromDefaultNode = false;
        if (!node.DefaultNodeID.isEmpty()) {
            // A default node that is not registered (its owner deleted it by prefix) breaks
            // the chain like a loop does: the node must still play somewhere.
            TNodeInfo* defaultNode = fNodesMap.value(node.DefaultNodeID, nullptr);
            broken = !defaultNode || ResolveNodeInfo(*defaultNode);
            if (!broken) {
                // Copies the default node's flags along with the device; the two lines after the
                // fallback overwrite them with this node's own.
                result = defaultNode->ResolveResult;
                fromDefaultNode = true;
            }
        }
        // Reached when the node has no default node, as "Default" does, and when the chain is
        // broken.
        if (!fromDefaultNode)
            SetDefaultDeviceResult(result);
        result.IsInherited = true;
        result.IsInvalid = invalid || broken;
    }

    // A broken chain is cached like any other result, so later calls return the same answer
    // without walking it again.
    ioInfo.ResolveResult = result;
    ioInfo.ChainBroken = broken;
    ioInfo.CacheValid = true;
    return broken;
}

void TAudioRouting::LoadAssignment()
{
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    // Without a configuration the current assignment stays as it is.
    if (!config)
        return;
    Ref<IConfigValues> values
        = config->ReadSectionValues(kAssignmentCategory, TEnum<TAudioDeviceType>::ToKey(fDeviceType));
    // Passing through SetAssignment means the change bit is set only if the stored lines differ
    // from the current ones.
    SetAssignment(values.get());
}

void TAudioRouting::SaveAssignment()
{
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    // Works on a copy, so the routing's lock is not held while the configuration is written.
    Ref<IStrings> assignment = GetAssignment();
    config->WriteSectionValues(kAssignmentCategory, TEnum<TAudioDeviceType>::ToKey(fDeviceType), assignment.get());
}

// ---------------------------------------------------------------------------------------------
// TPlaybackAudioRouting

TPlaybackAudioRouting::TPlaybackAudioRouting(IInstanceData* iInstance, IAudioDeviceList* iDevices,
                                             TPlaybackRoutingSetup iSetup)
    : TAudioRouting(iInstance, iDevices, SendalonTypes::adtPlayback),
      fRegions(std::move(iSetup.RegionNames)),
      fRoutableItemTypes(iSetup.RoutableItemTypes)
{ }

// With two regions, an ncPlayback node "P" whose default node is "Default" also gets "P_Region1"
// and "P_Region2", falling back to "Default_Region1" and "Default_Region2", plus one child per
// routable item type, falling back to "P". The children share the node's default device, and when
// that is present it wins over their default nodes.
void TPlaybackAudioRouting::AddNode(const QString& iNodeID, const QString& iDefaultNodeID,
                                    const QString& iDefaultDeviceID, const QString& iReadablePath, int iPriority,
                                    TPlaybackRoutingNodeClass iClass, const QStringList& iBlockClasses)
{
    using SendalonTypes::TPlaylistItemType;
    // One scope around the node and its children, so other threads do not see the node before its
    // children are registered.
    TUpdateScope update(*this);
    const bool hasRegions = ClassHasRegions(iClass);
    TAudioRouting::AddNode(iNodeID, iDefaultNodeID, iDefaultDeviceID, iReadablePath, hasRegions, iPriority,
                           iBlockClasses);
    if (hasRegions) {
        const QString regions = TranslateText("Regions");
        for (int region = 1; region <= fRegions.size(); ++region) {
            QString defaultNode;
            // The region nodes of this class ignore iDefaultNodeID; it applies to the node itself
            // only.
            if (iClass == TPlaybackRoutingNodeClass::ncPFL)
                defaultNode = DefaultPFLRegionNodeID(region);
            // The default PFL node's regions follow the PFL device itself: falling back to
            // the default node's regions would send regional pre-listening to the on-air
            // region outputs whenever only the PFL device is assigned.
            else if (iClass == TPlaybackRoutingNodeClass::ncDefaultPFL)
                defaultNode = iNodeID;
            else if (!iDefaultNodeID.isEmpty())
                defaultNode = RegionNodeID(iDefaultNodeID, region);
            else
                defaultNode = iNodeID;
            TAudioRouting::AddNode(RegionNodeID(iNodeID, region), defaultNode, iDefaultDeviceID,
                                   JoinPath(iReadablePath, regions, fRegions[region - 1]), false, iPriority, {});
        }
    }
    if (iClass == TPlaybackRoutingNodeClass::ncPlayback) {
        const QString itemTypes = TranslateText("Item Types");
        for (int ordinal = 0; ordinal < SendalonTypes::TPlaylistItemTypes::Count; ++ordinal) {
            const auto type = TEnum<TPlaylistItemType>::FromOrd(ordinal);
            if (!fRoutableItemTypes.Contains(type))
                continue;
            // Calls this same overload, but ncItemType has neither regions nor item types, so the
            // recursion ends after one level.
            AddNode(ItemTypeNodeID(iNodeID, type), iNodeID, iDefaultDeviceID,
                    JoinPath(iReadablePath, itemTypes, TEnum<TPlaylistItemType>::ToCaption(type)), iPriority,
                    TPlaybackRoutingNodeClass::ncItemType, {});
        }
    }
}

Ref<IPlaybackDevice> TPlaybackAudioRouting::GetPlaybackDevice(const QString& iNodeID)
{
    const TAudioRoutingResolveResult result = Resolve(iNodeID);
    // An unknown node has already thrown in Resolve; an empty result here means that no device
    // could be found for a registered node.
    if (!result.DeviceLookupResult.Found || !GetDevices())
        return {};
    return QueryRef<IPlaybackDevice>(GetDevices()->FindByID(result.DeviceLookupResult.Device));
}

TPlaybackDeviceArray TPlaybackAudioRouting::GetPlaybackDevices(const QString& iNodeID)
{
    // One lock for all entries, so they come from one state of the routing.
    TUpdateScope update(*this);
    TAudioRoutingNode node;
    if (!TryGetNode(iNodeID, node))
        RaiseUnknownNode(iNodeID);
    TPlaybackDeviceArray result;
    result.push_back(GetPlaybackDevice(iNodeID));
    if (node.HasRegions) {
        // Each region node must be registered, or Resolve throws. The AddNode that takes a class
        // sees to that; the one that takes iHasRegions only stores the flag.
        for (int region = 1; region <= GetRegionCount(); ++region)
            result.push_back(GetPlaybackDevice(RegionNodeID(iNodeID, region)));
    }
    return result;
}

// To be called once per routing, as a second call throws for the duplicate "Default". With
// regions, "DefaultPFL_Region1" falls back to "DefaultPFL" and that to "Default", while
// "Default_Region1" falls back to "Default" directly.
void TPlaybackAudioRouting::RegisterDefaultNodes()
{
    const QString group = TranslateText("Default devices") + QStringLiteral("\\");
    TUpdateScope update(*this);
    AddNode(DEFAULT_ROUTING_NODE, {}, {}, group + TranslateText("Default playback device"), 0,
            TPlaybackRoutingNodeClass::ncDefaultPlayback, {});
    AddNode(DEFAULT_PFL_ROUTING_NODE, DEFAULT_ROUTING_NODE, {}, group + TranslateText("Default PFL device"), 0,
            TPlaybackRoutingNodeClass::ncDefaultPFL, {});
}

// ---------------------------------------------------------------------------------------------
// TRecordAudioRouting

TRecordAudioRouting::TRecordAudioRouting(IInstanceData* iInstance, IAudioDeviceList* iDevices)
    : TAudioRouting(iInstance, iDevices, SendalonTypes::adtRecording)
{ }

// Throws for an unknown node, but returns an empty reference when the node is known and has no
// device.
Ref<IRecordDevice> TRecordAudioRouting::GetRecordDevice(const QString& iNodeID)
{
    const TAudioRoutingResolveResult result = Resolve(iNodeID);
    if (!result.DeviceLookupResult.Found || !GetDevices())
        return {};
    return QueryRef<IRecordDevice>(GetDevices()->FindByID(result.DeviceLookupResult.Device));
}

void TRecordAudioRouting::AddNode(const QString& iNodeID, const QString& iDefaultNodeID,
                                  const QString& iDefaultDeviceID, const QString& iReadablePath, int iPriority,
                                  const QStringList& iBlockClasses)
{
    TAudioRouting::AddNode(iNodeID, iDefaultNodeID, iDefaultDeviceID, iReadablePath, false, iPriority, iBlockClasses);
}

void TRecordAudioRouting::RegisterDefaultNodes()
{
    // With neither a default node nor a default device, this node follows the device list's
    // default until the user assigns one.
    AddNode(DEFAULT_ROUTING_NODE, {}, {},
            TranslateText("Default devices") + QStringLiteral("\\") + TranslateText("Default record device"), 0, {});
}
