#pragma once
// The routing nodes of a player as the playout engine declares them and a user assigns them:
// the on-air node iNode under the default node, its PFL node under the default PFL node.
#include "audio/routing/audio_routing.h"

namespace playouttest {

inline void RoutePlayerNodes(IPlaybackAudioRouting& iRouting, const QString& iNode, const QString& iAirDevice,
                             const QString& iPFLDevice)
{
    const QString pfl = iNode + QStringLiteral("_PFL");
    iRouting.AddNode(iNode, DEFAULT_ROUTING_NODE, QString(), QStringLiteral("Players\\") + iNode, 10,
                     TPlaybackRoutingNodeClass::ncPlayback, {});
    iRouting.AddNode(pfl, DEFAULT_PFL_ROUTING_NODE, QString(), QStringLiteral("Players\\") + pfl, 10,
                     TPlaybackRoutingNodeClass::ncPFL, {});
    iRouting.SetSingleAssignment(iNode, iAirDevice);
    iRouting.SetSingleAssignment(pfl, iPFLDevice);
}

}  // namespace playouttest
