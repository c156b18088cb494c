#pragma once
// The records of the audio routing: routing nodes, resolve results, the kinds of playback nodes
// and what a playback routing takes from the instance. Kept apart from the routing interfaces
// so that code which only builds these records needs neither the routing nor the device lists.
#include "audio/core/audio_intf.h"
#include "classes/enums/enum_types.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

// "Duplicate audio routing node: <ID>", "Unknown audio routing node ID: <ID>".
SENDALON_EXCEPTION(EAudioRoutingError, Exception);

struct TAudioRoutingNode {
    QString NodeID;  // compared case-sensitively
    // The node whose result this node inherits when it has no device of its own; empty: none.
    QString DefaultNodeID;
    // The device used when the assignment has no entry for the node; empty: none.
    QString DefaultDeviceID;
    // The node's place in the routing tree shown to the user: captions joined by "\".
    QString ReadablePath;
    // The node has one child node per region.
    bool HasRegions = false;
    // First ordering key of the routing tree (ascending); Sequence, given at registration, is
    // the second.
    int Priority = 0;
    int Sequence = 0;
    // Device classes the device picker does not offer for this node.
    QStringList BlockClasses;
};

struct TAudioRoutingResolveResult {
    TAudioDeviceLookupResult DeviceLookupResult;
    // The device came from the node's default device or from a fallback, not from an
    // assignment of the node itself.
    bool IsInherited = false;
    // The node names a device, by assignment or by its default device, that is not present; or
    // its chain of default nodes never ends at a device (a loop, or a default node that is not
    // registered).
    bool IsInvalid = false;
};

struct TAudioRoutingNodeAndResolveResult {
    TAudioRoutingNode Node;
    TAudioRoutingResolveResult ResolveResult;
};

using TAudioRoutingNodeArray = std::vector<TAudioRoutingNode>;
using TAudioRoutingNodeAndResolveResultArray = std::vector<TAudioRoutingNodeAndResolveResult>;
using TPlaybackDeviceArray = std::vector<Ref<IPlaybackDevice>>;

// The kind of a playback node.
enum class TPlaybackRoutingNodeClass {
    ncPlayback,  // an on-air output; child nodes per region and per routable item type
    ncPFL,  // pre-fade listening; its region nodes fall back to the default PFL node's
    ncDefaultPlayback,  // the default output
    ncDefaultPFL,  // the default PFL output
    ncItemType,  // an item-type child of an ncPlayback node; no regions
    ncOther,  // any other output (stream monitor); no regions
};

// What a playback routing reads from its instance once, when it is made: the names of the
// active regions (region i is entry i - 1) and the item types that get nodes of their own.
struct TPlaybackRoutingSetup {
    QStringList RegionNames;
    SendalonTypes::TPlaylistItemTypes RoutableItemTypes;
};

// Derived node IDs that virtual mixers and the factory rely on.
// Region iRegion (from 1) of node iNodeID: "<node>_Region<i>".
QString RegionNodeID(const QString& iNodeID, int iRegion);
// Region iRegion of the default PFL node: "DefaultPFL_Region<i>".
QString DefaultPFLRegionNodeID(int iRegion);
// The item-type node of iNodeID: "<node>_ItemType_<type key>".
QString ItemTypeNodeID(const QString& iNodeID, SendalonTypes::TPlaylistItemType iItemType);

// The IDs of the nodes every instance registers.
inline const QString DEFAULT_ROUTING_NODE = QStringLiteral("Default");
inline const QString DEFAULT_PFL_ROUTING_NODE = QStringLiteral("DefaultPFL");

class TInstanceData;
// The instance's active region names and routable item types (read from its configuration at
// start-up); an empty setup without an instance.
TPlaybackRoutingSetup PlaybackRoutingSetupOf(TInstanceData* iInstance);
