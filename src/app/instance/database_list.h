#pragma once
// The instance's list of database objects: its configuration part "database" with sections
// "Database<n>", each made by the factory class registered for IID_IDatabase that answers to
// the section's "Type". The classes come from the areas that reach databases; the instance only
// holds, loads, switches on and finally switches off what they made.
#include "classes/configobj/config_object_list.h"

inline constexpr QUuid IID_IDatabase {0x6B0C41F2, 0x93D7, 0x4E0A, 0x8F, 0x2B, 0x51, 0xC4, 0x7A, 0x0E, 0x36, 0xD9};
inline constexpr QUuid IID_IDatabaseList {0x0E57A3B4, 0x1C28, 0x47F6, 0x9D, 0x40, 0xB2, 0x6A, 0x85, 0x13, 0xF7, 0xC1};

class TDatabaseList : public TConfigObjectList {
    SENDALON_CLASS(TDatabaseList, TConfigObjectList)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TDatabaseList(IInstanceData* iInstance, bool iOwnsObjects = true);

protected:
    ~TDatabaseList() override;
};
