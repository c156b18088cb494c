/*
 * Turns the stored JSON text of a smart folder into an object that owns one item search query, and
 * flattens such a query into the plain TLibrarySearch. LoadSmartFolderConfig parses the text,
 * brings the older text form of the item types up to the list form inside the parsed tree, and
 * then loads the object from it. LibrarySearchOf needs just the query, wherever it comes from.
 */
#include "dbclient/library/smart_folder_config.h"

#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

void TDBSmartFolderConfig::DeclareClass(TClassDecl& c)
{
    c.ID("DBSmartFolderConfig")
        .Queue(mqtNone)
        .Add<PersistencyUseClassNameAttribute>(false)
        .Add<PersistentXMLNodeNameAttribute>(u"SmartFolderConfig"_s)
        .Add(PersistentFields<TDBSmartFolderConfig>());
}

void TDBSmartFolderConfig::DeclareFields(TFieldDecl<TDBSmartFolderConfig>& f)
{
    f.Serializable(&TDBSmartFolderConfig::fSearchQuery, "SearchQuery");
}

TDBSmartFolderConfig::TDBSmartFolderConfig(IInstanceData* iInstance)
    : TSerializableObject(iInstance), fSearchQuery(NewItemSearchQuery(iInstance, {}))
{
    // GetSearchQuery hands the query out live, so it has to lock on this object's mutex to stay in
    // step with it.
    fSearchQuery->SetSharedLock(ObjectMutex());
}

Ref<IDBSmartFolderConfig> LoadSmartFolderConfig(IInstanceData* iInstance, const QString& iJSON)
{
    Ref<IPersistentStorage> parsed = JSONToPersistentStorage(iJSON);
    Ref<IPersistentObject> root = parsed->AsObject();
    Ref<IPersistentObject> query, filters, types;
    // A definition lacking one of these three levels skips the conversion and is loaded as it
    // stands.
    if (root->FindObject(u"SearchQuery"_s, query) && query->FindObject(u"AdvancedFilters"_s, filters)
        && filters->FindObject(u"ItemTypes"_s, types)) {
        // A value that is already a list passes by untouched. The text "Music,Jingle" is parsed to
        // a set and becomes a list of two keys, ordered by enum value rather than by place in the
        // text.
        if (Ref<IPersistentStorage> set = types->FindValue(u"ItemTypes"_s); set && set->GetType() == ptString) {
            const TPlaylistItemTypes value
                = TEnumSet<TPlaylistItemTypes>::FromString(set->AsString()->GetValue(), {}, true);
            Ref<IPersistentArray> keys = CreatePersistentArray();
            for (int i = 0; i < TPlaylistItemTypes::Count; ++i)
                if (value.Contains(TPlaylistItemType(i)))
                    keys->AddString(TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(i)));
            // Replaced in the tree that root still refers to, so this has to happen before
            // config->Load reads root.
            types->SetValue(u"ItemTypes"_s, Ref<IPersistentStorage>(keys.get()));
        }
    }
    Ref<IDBSmartFolderConfig> config(Create<TDBSmartFolderConfig>(iInstance).get());
    config->Load(root.get());
    return config;
}

TLibrarySearch LibrarySearchOf(IItemSearchQuery* iQuery)
{
    TLibrarySearch q;
    q.Term = iQuery->GetTerm();
    // A negative limit becomes 0.
    q.Limit = std::max(0, int(iQuery->GetLimit()));
    Ref<IItemSearchFilter> filter = iQuery->GetAdvancedFilters();
    // Pointers into q let one loop copy value and condition for all six text filters.
    const std::pair<TLibrarySearchTextFilter*, Ref<IItemSearchTextFieldConfig>> texts[]
        = {{&q.Title, filter->GetTitle()},           {&q.Artist, filter->GetArtist()},
           {&q.Comment, filter->GetComment()},       {&q.EndType, filter->GetEndType()},
           {&q.DatabaseID, filter->GetDatabaseID()}, {&q.ExternalID, filter->GetExternalID()}};
    for (const auto& [target, field] : texts) {
        target->Value = field->GetValue();
        target->Condition = field->GetCondition();
    }
    Ref<IItemSearchPlaylistItemTypesFilter> types = filter->GetItemTypes();
    q.ItemTypes = types->GetItemTypes();
    q.ItemTypesCondition = types->GetCondition();
    q.DurationMin = filter->GetDuration()->GetMinValue();
    q.DurationMax = filter->GetDuration()->GetMaxValue();
    q.RampMin = filter->GetRamp()->GetMinValue();
    q.RampMax = filter->GetRamp()->GetMaxValue();
    Ref<IItemSearchAttributeConfigList> attributes = filter->GetAttributes();
    for (int i = 0; i < attributes->GetCount(); ++i) {
        Ref<IItemSearchAttributeConfig> a = attributes->GetItem(i);
        q.Attributes.push_back(
            {a->GetAttribute(), a->GetCondition(), a->GetValue(), a->GetMinValue(), a->GetMaxValue()});
    }
    return q;
}
