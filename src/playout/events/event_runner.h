#pragma once
// What the owner of the event list (the playout engine) does with it: loads it at playout start,
// saves it, and carries out each announcement (MSG_EVENTLIST_EVENT) by checking the event's run
// conditions and starting its action list in the background. Failures go to the system log;
// nothing here raises.
#include "classes/model/interface.h"
#include "classes/threads/message_rec.h"

#include <functional>

class IEventList;
class IInstanceData;

// What the caller knows of its playlists when an event comes due.
struct TEventRunContext {
    int PlaylistCount = 0;  // playback controls
    std::function<bool(int iPlaylist)> InAutomation;  // by zero-based index
};

// "events.qve" in the configuration folder, else "standard0.qve", else "standard.qve" in the root
// folder. A file that cannot be read leaves the list as it was ("Error loading event list: %s").
// False when nothing was loaded.
bool LoadPlayoutEventList(IInstanceData* iInstance, IEventList* iList);
// To "events.qve" in the configuration folder ("Error saving event list: %s").
bool SavePlayoutEventList(IInstanceData* iInstance, IEventList* iList);

// Carries out one MSG_EVENTLIST_EVENT of iList (Data[0] the event's object ID, Data[1] true: run
// whatever the automation mode). The mode must fit the event's playlist when that playlist
// exists ((RunInAutomation and in automation) or (RunInAssist and not)), and the on-air state
// must fit ((RunOnAir and on air) or (RunOffAir and off air)). Then "Executing event %s" is
// logged unless NoLogging, and the action list runs in the background with the event's
// playlist as default playlist. True when the actions were started.
bool RunAnnouncedEvent(IInstanceData* iInstance, IEventList* iList, const TMessageRec& iMessage,
                       const TEventRunContext& iContext);
