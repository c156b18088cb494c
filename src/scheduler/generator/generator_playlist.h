#pragma once
// The scheduler's own lists and placeholder items. A scheduler run builds each hour in a work
// list whose positions carry one flag more than a playlist's: whether the item's timing is set
// back to normal once the hour is finished (a template item may fix the time of its items only
// while the hour's times are being worked out). The flag travels with the item when one work
// list is appended to another with metadata.
//
// Two dummy items stand in for something only while an hour is built and never reach its
// playlist: the placeholder of a fill, which is produced once everything else of the hour
// stands, and the empty slot of a music fill, which keeps the fill's songs three positions
// apart (opener, song, closer) and is removed before the fill ends.
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/playlist.h"

#include <cmath>

class IDBTemplateItem;

// The time of day of a date and time (fixed times of an hour's items are times of day).
inline TDateTime TimeOfDay(TDateTime iValue) { return iValue - std::floor(iValue); }

class IDBPlaylistGeneratorPlaylistItemMetadata : public virtual IPlaylistItemMetadata {
public:
    virtual bool GetResetTiming() = 0;
    virtual void SetResetTiming(bool iValue) = 0;
};

class TDBPlaylistGeneratorPlaylistItemMetadata : public TPlaylistItemMetadata,
                                                 public virtual IDBPlaylistGeneratorPlaylistItemMetadata {
    SENDALON_CLASS(TDBPlaylistGeneratorPlaylistItemMetadata, TPlaylistItemMetadata)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TDBPlaylistGeneratorPlaylistItemMetadata(IInstanceData* iInstance, TSerializableList* iOwner = nullptr);

    // False for a new position: the item keeps the timing it has.
    bool GetResetTiming() override;
    void SetResetTiming(bool iValue) override;

protected:
    ~TDBPlaylistGeneratorPlaylistItemMetadata() override;
    // Also the flag, from metadata of this kind; it is never stored.
    void DoAssign(ISerializable* iSource, bool iCopy) override;

private:
    bool fResetTiming = false;
};

// A scheduler work list: a playlist whose positions carry the scheduler's metadata. It does not
// own its items (as the factory's playlists do not): they keep their own locks wherever they go.
class TDBPlaylistGeneratorPlaylist : public TPlaylist {
    SENDALON_CLASS(TDBPlaylistGeneratorPlaylist, TPlaylist)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TDBPlaylistGeneratorPlaylist(IInstanceData* iInstance);

    // The metadata of the item at iIndex; EListError for an index outside the list.
    Ref<IDBPlaylistGeneratorPlaylistItemMetadata> GetSchedulerMetadata(int iIndex);

protected:
    ~TDBPlaylistGeneratorPlaylist() override;
    Ref<IInterface> CreateItemMetadata(IInterface* iItem) override;
};

class IHandleLaterPlaylistItem : public virtual IDummyPlaylistItem {
public:
    virtual Ref<IDBTemplateItem> GetTemplateItem() = 0;
};

// The place of a fill template item in the hour until the fill pass produces its items.
class THandleLaterPlaylistItem : public TDummyPlaylistItem, public virtual IHandleLaterPlaylistItem {
    SENDALON_CLASS(THandleLaterPlaylistItem, TDummyPlaylistItem)
public:
    THandleLaterPlaylistItem(IInstanceData* iInstance, IDBTemplateItem* iTemplateItem = nullptr);

    Ref<IDBTemplateItem> GetTemplateItem() override;

protected:
    ~THandleLaterPlaylistItem() override;
    // A copy stands for the same template item.
    void DoAssign(ISerializable* iSource, bool iCopy) override;

private:
    Ref<IDBTemplateItem> fTemplateItem;
};

// Marks the items a list removes again before it is handed on.
class IAutoRemovePlaylistItem : public virtual IDummyPlaylistItem {};

// The empty opener or closer slot of a song in a music fill.
class TAutoRemovePlaylistItem : public TDummyPlaylistItem, public virtual IAutoRemovePlaylistItem {
    SENDALON_CLASS(TAutoRemovePlaylistItem, TDummyPlaylistItem)
public:
    explicit TAutoRemovePlaylistItem(IInstanceData* iInstance);

protected:
    ~TAutoRemovePlaylistItem() override;
};
