#pragma once
// The browse tree of a music database: groups for folders, artists, item types, attributes and,
// with the advertising module, advertising; date and date-time attribute values grouped by year,
// month and day (and time). Each opened node asks the library once for its children through the
// access of the open connection; nothing is kept between openings.
#include "app/factory/module_registry.h"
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

// What the advertising module implements, so the library's trees and menus know it is there.
inline constexpr QUuid IID_IDBAdvertisingModule {0x5E2A9C47, 0x0B6D, 0x4F13, 0xA8, 0x71, 0x3C, 0xD4, 0x19, 0x6E, 0x82, 0xB5};
class IDBAdvertisingModule : public virtual IModule {};

// One of the instance's modules is the advertising module.
bool HasAdvertisingModule(IInstanceData* iInstance);
