#pragma once
// A smart folder's definition: a saved item search query of the item model, stored as the JSON
// text of this object in the folder value "SmartFolderConfig" and shared by every station. The
// backend reads it back through the same model, so a definition the editors write is the one
// the library searches with.
#include "classes/persist/serializable.h"
#include "dbclient/library/library_backend.h"
#include "playlist/search/item_search.h"

inline constexpr QUuid IID_IDBSmartFolderConfig {0x6B0E1F52, 0x93C4, 0x4D7A, 0x8E, 0x21, 0x5A,
                                                 0x3C,       0x97,   0x0D,   0x44, 0xB8};

class IDBSmartFolderConfig : public virtual ISerializable {
public:
    // The query object itself (it shares this object's lock), not a copy.
    virtual Ref<IItemSearchQuery> GetSearchQuery() = 0;
};

class TDBSmartFolderConfig : public TSerializableObject, public virtual IDBSmartFolderConfig {
    SENDALON_CLASS(TDBSmartFolderConfig, TSerializableObject)
public:
    // Written without a class name; the XML element is "SmartFolderConfig".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDBSmartFolderConfig>& f);

    explicit TDBSmartFolderConfig(IInstanceData* iInstance);

    Ref<IItemSearchQuery> GetSearchQuery() override { return fSearchQuery; }

protected:
    ~TDBSmartFolderConfig() override = default;

private:
    Ref<IItemSearchQuery> fSearchQuery;
};

// The definition stored as iJSON. Definitions written before the item model's form kept the
// item types as one text ("Music,Jingle"); those are read too. EPersistentStorageError (or the
// tree's cast error) for text that is no definition.
Ref<IDBSmartFolderConfig> LoadSmartFolderConfig(IInstanceData* iInstance, const QString& iJSON);
// The library search a query of the item model asks for.
TLibrarySearch LibrarySearchOf(IItemSearchQuery* iQuery);
