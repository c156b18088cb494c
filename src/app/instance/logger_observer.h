#pragma once
// Observing the instance's now-playing logger from an object that reports what plays (a music
// database's play log, an encoder's titles).
#include "classes/threads/message_rec.h"

class IInstanceData;

// Adds (iOn) or removes iHandle as an observer of the instance's now-playing logger, each
// once: ioObserving says whether it is added now. Nothing without a full instance or a logger,
// so an object may call it from its set-up and its end alike.
void ObserveNowPlayingLogger(IInstanceData* iInstance, TMessageHandle iHandle, bool iOn, bool& ioObserving);
