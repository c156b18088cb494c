/*
 * Creates both lists for the given instance and returns them through the reference parameters as
 * interface pointers; the rule list is made owning its objects.
 */
#include "playlist/tools/instance_lists.h"

#include "playlist/search/standard_attributes.h"
#include "playlist/tools/automix_rules.h"

void MakeInstancePlaylistLists(TInstanceData* iInstance, Ref<IStandardAttributeList>& oStandardAttributes,
                               Ref<IConfigObjectList>& oAutoMixRules)
{
    oStandardAttributes = Ref<IStandardAttributeList>(NewStandardAttributeList(iInstance).get());
    oAutoMixRules = Ref<IConfigObjectList>(Create<TAutoMixRuleList>(iInstance, true).get());
}
