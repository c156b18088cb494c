#pragma once
// The advertising module: it makes the advertising entry of hour templates known to the
// factory, and its presence tells the library's browse tree and menus that advertising is
// there (IDBAdvertisingModule). It holds no state and runs no code of its own; the advertising
// refresher of stored hours is installed by the program with this area.
//
// Not here yet: the editor page of the advertising entry (with the database GUI) and the script
// procedures "UpdateAdvertising" and "UpdateAdvertisingEx" (with the playlist bindings of the
// script language; the functions they call are in ad_playlist_tools.h).
#include "app/factory/module_registry.h"
#include "dbclient/access/database_tree.h"

class TDBAdvertisingModule : public TModule, public virtual IDBAdvertisingModule {
    SENDALON_CLASS(TDBAdvertisingModule, TModule)
public:
    // "DBAdvertising", "Advertising Scheduler", the advertising template item under
    // IID_IDBTemplateItem.
    static void DeclareClass(TClassDecl& c);
    explicit TDBAdvertisingModule(IInstanceData* iInstance);

protected:
    ~TDBAdvertisingModule() override;
};
