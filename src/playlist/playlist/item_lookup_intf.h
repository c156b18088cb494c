#pragma once
// Where database IDs become items: a music database, or whatever an importer is given in its
// place. Every lookup raises an exception with the database's message when the ID is unknown.
#include "classes/model/interface.h"

#include <QtCore/QString>

class IPlaylistItem;

class IItemLookup : public virtual IInterface {
public:
    virtual Ref<IPlaylistItem> LookupByInternalID(const QString& iID) = 0;
    virtual Ref<IPlaylistItem> LookupByExternalID(const QString& iID) = 0;
    // As the database's own setting reads IDs.
    virtual Ref<IPlaylistItem> LookupByID(const QString& iID) = 0;
    // The database's unique ID, as files name it.
    virtual QString GetDatabaseUniqueID() = 0;
};

// A lookup that is a music database: its stored options, and a folder store where an importer
// files a placeholder for an external ID the database does not know.
class IItemDatabase : public virtual IItemLookup {
public:
    virtual QString GetConfigValue(const QString& iName, const QString& iDefault) = 0;
    // Stores the item in the folder; returns the database ID it was given.
    virtual QString AddPlaylistItem(IPlaylistItem* iItem, const QString& iFolder) = 0;
};
