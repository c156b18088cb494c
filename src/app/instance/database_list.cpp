#include "app/instance/database_list.h"

void TDatabaseList::DeclareClass(TClassDecl& c)
{
    c.Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Databases"))
        .Add<ListGUIDAttribute>(IID_IDatabaseList)
        .Add<ItemGUIDAttribute>(IID_IDatabase);
}

TDatabaseList::TDatabaseList(IInstanceData* iInstance, bool iOwnsObjects) : TConfigObjectList(iInstance, iOwnsObjects)
{ }

TDatabaseList::~TDatabaseList() = default;
