#pragma once
// Item search queries: which playlist items a user is looking for. Free keywords, a maximum
// number of results, and advanced filters on the item's texts, its type, its duration, its ramp
// positions and its attributes. A query is a small tree of serialisable objects, so it is stored
// inside other configurations, cloned, compared (Equals, GetHash) and edited in dialogs; it
// decides whether one item matches, filters a playlist, and describes itself in one line.
//
// Texts compare ignoring the case of the letters A to Z only; "contains" upper-cases both texts
// by the locale's rules. An empty query matches nothing.
//
// Thread rules: the filter's parts share the query's lock, the attribute conditions their
// list's; Matches and FilterItems hold the query's read lock for the whole walk.
#include "classes/enums/enum_types.h"
#include "classes/lists/serializable_list.h"
#include "classes/persist/serializable.h"

#include <QtCore/QUuid>

class IPlaylist;
class IPlaylistItem;

using SendalonTypes::TItemSearchAttributeCondition;
using SendalonTypes::TItemSearchEnumSetCondition;
using SendalonTypes::TItemSearchTextCondition;
using SendalonTypes::TPlaylistItemType;
using SendalonTypes::TPlaylistItemTypes;

inline constexpr QUuid IID_IItemSearchComponent{0xA5FA8544, 0x9120, 0x4A52, 0xA6, 0x1B, 0x11, 0x95, 0x78, 0xDA, 0x58, 0x3D};
inline constexpr QUuid IID_IItemSearchTextFieldConfig{0x109D47CB, 0x9C98, 0x488F, 0x9A, 0xA5, 0xA8, 0x26, 0x4C, 0xEB, 0xCC, 0xD4};
inline constexpr QUuid IID_IItemSearchTimeValueFieldConfig{0x05B8417F, 0x183E, 0x4580, 0xB6, 0x12, 0x57, 0xA9, 0xFC, 0x81, 0x24, 0x7E};
inline constexpr QUuid IID_IItemSearchPlaylistItemTypesFilter{0xD4C6F8A2, 0x5D3B, 0x4F0B, 0x8B, 0x9A, 0x3F, 0x1D, 0x6C, 0x4E, 0x2A, 0x77};
inline constexpr QUuid IID_IItemSearchAttributeConfig{0x03AD549B, 0xBC03, 0x40F5, 0xA8, 0x70, 0x1E, 0x4C, 0x85, 0xA2, 0x06, 0x63};
inline constexpr QUuid IID_IItemSearchAttributeConfigList{0xE69E6CCD, 0xA7D5, 0x4BB4, 0x87, 0x1A, 0x89, 0xB6, 0xDF, 0xBF, 0xF2, 0xC4};
inline constexpr QUuid IID_IItemSearchFilter{0x5C2395A9, 0xB559, 0x4D90, 0x9D, 0x95, 0xAB, 0x64, 0x8E, 0x6D, 0x5F, 0x80};
inline constexpr QUuid IID_IItemSearchQuery{0x74E156F9, 0x75EB, 0x4E87, 0x87, 0xB5, 0xF4, 0x36, 0x46, 0xA9, 0x0B, 0xD6};

class IItemSearchComponent : public virtual ISerializable {
public:
    // One readable line; empty for an empty part.
    virtual QString ToString() = 0;
};

class IItemSearchTextFieldConfig : public virtual IItemSearchComponent {
public:
    virtual TItemSearchTextCondition GetCondition() = 0;
    virtual void SetCondition(TItemSearchTextCondition iValue) = 0;
    virtual QString GetValue() = 0;
    virtual void SetValue(const QString& iValue) = 0;
    // True for an empty field.
    virtual bool Matches(const QString& iValue) = 0;
};

class IItemSearchTimeValueFieldConfig : public virtual IItemSearchComponent {
public:
    // Seconds; 0 is no bound on that side.
    virtual double GetMinValue() = 0;
    virtual void SetMinValue(double iValue) = 0;
    virtual double GetMaxValue() = 0;
    virtual void SetMaxValue(double iValue) = 0;
    virtual bool Matches(double iValue) = 0;
};

class IItemSearchPlaylistItemTypesFilter : public virtual IItemSearchComponent {
public:
    virtual TPlaylistItemTypes GetItemTypes() = 0;
    virtual void SetItemTypes(const TPlaylistItemTypes& iValue) = 0;
    virtual TItemSearchEnumSetCondition GetCondition() = 0;
    virtual void SetCondition(TItemSearchEnumSetCondition iValue) = 0;
    virtual bool Matches(TPlaylistItemType iItemType) = 0;
};

class IItemSearchAttributeConfig : public virtual IItemSearchComponent {
public:
    virtual QString GetAttribute() = 0;
    virtual void SetAttribute(const QString& iValue) = 0;
    virtual TItemSearchAttributeCondition GetCondition() = 0;
    virtual void SetCondition(TItemSearchAttributeCondition iValue) = 0;
    // For the list conditions: entries separated by ";".
    virtual QString GetValue() = 0;
    virtual void SetValue(const QString& iValue) = 0;
    virtual QString GetMinValue() = 0;
    virtual void SetMinValue(const QString& iValue) = 0;
    virtual QString GetMaxValue() = 0;
    virtual void SetMaxValue(const QString& iValue) = 0;
    // False for no item and for an item without the attribute; true for an empty condition.
    virtual bool Matches(IPlaylistItem* iItem) = 0;
};

class IItemSearchAttributeConfigList : public virtual ISerializableList {
public:
    virtual Ref<IItemSearchAttributeConfig> GetItem(int iIndex) = 0;
    virtual Ref<IItemSearchAttributeConfig> AddCondition() = 0;
    // Every condition matches (true for an empty list); false for no item.
    virtual bool Matches(IPlaylistItem* iItem) = 0;
    virtual QString ToString() = 0;
};

class IItemSearchFilter : public virtual IItemSearchComponent {
public:
    virtual Ref<IItemSearchTextFieldConfig> GetTitle() = 0;
    virtual Ref<IItemSearchTextFieldConfig> GetArtist() = 0;
    virtual Ref<IItemSearchTextFieldConfig> GetComment() = 0;
    virtual Ref<IItemSearchTextFieldConfig> GetEndType() = 0;
    virtual Ref<IItemSearchTextFieldConfig> GetDatabaseID() = 0;
    virtual Ref<IItemSearchTextFieldConfig> GetExternalID() = 0;
    virtual Ref<IItemSearchPlaylistItemTypesFilter> GetItemTypes() = 0;
    virtual Ref<IItemSearchTimeValueFieldConfig> GetDuration() = 0;
    virtual Ref<IItemSearchTimeValueFieldConfig> GetRamp() = 0;
    virtual Ref<IItemSearchAttributeConfigList> GetAttributes() = 0;
    virtual bool Matches(IPlaylistItem* iItem) = 0;
};

class IItemSearchQuery : public virtual IItemSearchComponent {
public:
    virtual QString GetTerm() = 0;
    virtual void SetTerm(const QString& iValue) = 0;
    // 0 or less: no limit.
    virtual std::int32_t GetLimit() = 0;
    virtual void SetLimit(std::int32_t iValue) = 0;
    virtual Ref<IItemSearchFilter> GetAdvancedFilters() = 0;
    virtual bool Matches(IPlaylistItem* iItem) = 0;
    // A new playlist (not owning) of the matching items of iItems in order, at most the limit;
    // null for null.
    virtual Ref<IPlaylist> FilterItems(IPlaylist* iItems) = 0;
};

// A new query for the keywords iTerm, as the factory makes it.
Ref<IItemSearchQuery> NewItemSearchQuery(IInstanceData* iInstance, const QString& iTerm);

// The text tests of the search, for the database searches that translate a query.
namespace item_search {
// Equality ignoring the case of A to Z only.
bool SameText(QStringView iA, QStringView iB);
// <0, 0, >0 as iA sorts before, with or after iB, ignoring the case of A to Z only.
int CompareText(QStringView iA, QStringView iB);
// iPattern inside iValue, both upper-cased by the locale.
bool ContainsText(const QString& iValue, const QString& iPattern);
bool MatchTextCondition(TItemSearchTextCondition iCondition, const QString& iValue, const QString& iPattern);
// The entries of a ";" list, trimmed, without empty ones.
QStringList ValueList(const QString& iValue);
}  // namespace item_search
