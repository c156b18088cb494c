#pragma once
// Items of the database loaded once per ID and handed out as copies: a scheduler run places the
// same jingle many times and asks the database once. One cache belongs to one run and thread.
#include "dbclient/access/db_access.h"

#include <functional>
#include <map>

class TDBItemCache {
public:
    // Called for an ID that cannot be loaded; it may put a replacement into ioItem.
    using TInvalidItemEvent =
        std::function<void(TDBItemCache& iSender, const QString& iID, const QString& iMessage, Ref<IPlaylistItem>& ioItem)>;

    TDBItemCache(IInstanceData* iInstance, TDBAccess* iDatabase) : fInstance(iInstance), fDatabase(iDatabase) {}

    // A new copy of the item; false when it could not be loaded and the handler stood in (its
    // replacement copied, or null when it gave none). Without a handler the failure passes on.
    bool CreatePlaylistItemEx(const QString& iID, Ref<IPlaylistItem>& oItem);
    Ref<IPlaylistItem> CreatePlaylistItem(const QString& iID);

    TInvalidItemEvent OnInvalidItem;

private:
    IInstanceData* fInstance;
    Ref<TDBAccess> fDatabase;
    std::map<QString, Ref<IPlaylistItem>> fCache;
};
