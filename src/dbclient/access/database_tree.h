#pragma once
// The browse tree of a music database: groups for folders, artists, item types, attributes and,
// with the advertising module, advertising; date and date-time attribute values grouped by year,
// month and day (and time). Each opened node asks the library once for its children through the
// access of the open connection; nothing is kept between openings.
#include "app/instance/database_tree_intf.h"

class IInstanceData;
class IStandardAttributes;
class TDBAccess;

struct TMusicDatabaseTreeContext {
    IDatabase* Database = nullptr;          // what every node added carries
    TDBAccess* Access = nullptr;            // the open connection's access; its default station asks
    IStandardAttributes* Attributes = nullptr;  // says which attributes hold dates or date-times
    bool Advertising = false;               // the root offers the advertising group
};

// Adds the children of iParent as iParentData says what it is; node types without children
// add nothing. Request errors pass through.
void FillMusicDatabaseTree(const TMusicDatabaseTreeContext& iContext, IDatabaseTree* iTree, std::uint32_t iParent,
                           const TDatabaseNodeData& iParentData);

// The instance has a module of class "Advertising".
bool HasAdvertisingModule(IInstanceData* iInstance);
