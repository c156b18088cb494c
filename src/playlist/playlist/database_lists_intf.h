#pragma once
// What a database of the instance's list adds to the lists the instance merges (standard
// attributes, AutoMix rules). Here, below both the databases and the tools that merge, so both
// reach the one interface; a database without it adds nothing.
#include "classes/model/interface.h"

class IAutoMixRuleList;
class IStandardAttributes;

class IDatabaseListsProvider : public virtual IInterface {
public:
    // Null or empty when the database has none (or cannot be reached).
    virtual Ref<IStandardAttributes> GetStandardAttributes() = 0;
    virtual Ref<IAutoMixRuleList> GetAutoMixRules() = 0;
};
