#pragma once
// The maker the program installs with TInstanceData::SetPlaylistListsMaker: the instance's
// standard attribute list and its AutoMix rule list, which the instance fills at start-up from
// "StandardAttributes.xml" and configuration part "automix".
#include "app/instance/instance.h"

void MakeInstancePlaylistLists(TInstanceData* iInstance, Ref<IStandardAttributeList>& oStandardAttributes,
                               Ref<IConfigObjectList>& oAutoMixRules);
