/*
 * Makes an instance's logger; its on-air hook keeps the raw instance pointer, so the instance must
 * outlive the hook's use.
 */
#include "playlist/factory/playlist_factory.h"

#include "app/instance/instance.h"
#include "playlist/logs/now_playing_logger.h"

Ref<ILoggerService> MakeInstanceLogger(TInstanceData* iInstance)
{
    return Ref<ILoggerService>(
        Create<TLogger>(iInstance, TLoggerHooks{[iInstance] { return iInstance->GetOnAir(); }, {}}).get());
}
