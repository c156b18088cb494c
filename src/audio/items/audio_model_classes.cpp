/*
 * Hands one factory to four registration functions in turn; a further group of classes needs its
 * own call here.
 */
#include "audio/items/audio_model_classes.h"

#include "audio/containers/containers_registry.h"
#include "audio/mux/mux_registry.h"
#include "audio/silence/silence_classes.h"
#include "audio/stream/stream_items.h"

void RegisterAudioModelClasses(IFactory* iFactory)
{
    RegisterSilenceClasses(iFactory);
    RegisterMuxClasses(iFactory);
    RegisterStreamClasses(iFactory);
    RegisterContainersClasses(iFactory);
}
