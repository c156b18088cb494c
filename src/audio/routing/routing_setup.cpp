// What a playback routing takes from the instance. Apart from the routing itself, which does
// not need the instance's full declaration.
#include "audio/routing/audio_routing_types.h"

#include "app/instance/instance.h"
#include "classes/xml/strings.h"

TPlaybackRoutingSetup PlaybackRoutingSetupOf(TInstanceData* iInstance)
{
    TPlaybackRoutingSetup setup;
    if (!iInstance)
        return setup;
    if (Ref<IStrings> names = iInstance->GetEffectiveRegionNames(false)) {
        for (int index = 0; index < names->GetCount(); ++index)
            setup.RegionNames.push_back(names->GetItem(index));
    }
    setup.RoutableItemTypes = iInstance->GetRoutableItemTypes();
    return setup;
}
