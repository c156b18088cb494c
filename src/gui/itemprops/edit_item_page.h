#pragma once
// The base of every page of the item properties dialog, and the list of page classes modules
// register. A page edits the dialog's clone of the item, never the item itself. GUI thread.
#include "classes/model/interface.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class IInstanceData;
class ISourceControl;
class QKeyEvent;

struct TEditPlaylistItemPageItemInfo {
    // The clone the pages edit.
    Ref<IPlaylistItem> Item;
    // The edited item itself; pages only read it.
    Ref<IPlaylistItem> OriginalItem;
};

class TBaseEditPlaylistItemPageForm : public QWidget {
public:
    TBaseEditPlaylistItemPageForm(QWidget* iParent, IInstanceData* iInstance);
    ~TBaseEditPlaylistItemPageForm() override;

    IInstanceData* Instance() const { return fInstance; }
    IPlaylistItem* Item() const { return fItem.get(); }
    IPlaylistItem* OriginalItem() const { return fOriginalItem.get(); }
    bool HasItem() const { return bool(fItem); }

    // Drops what was loaded, takes iItemInfo and fills the controls from the clone.
    void LoadItem(const TEditPlaylistItemPageItemInfo& iItemInfo);
    void SaveItem() { SaveToItem(); }
    void ReleaseItem();

    // Whether the page applies to the item.
    virtual bool SupportsItem(const TEditPlaylistItemPageItemInfo& iItemInfo) = 0;
    // Pages close any file they hold open on the item's audio.
    virtual void ReleaseFile() { }
    // The clone changed (change-detail bits of its change message).
    virtual void ItemChange(std::uint64_t iDetails) { (void)iDetails; }
    // A key pressed anywhere in the dialog while this page is the active one.
    virtual void KeyPressReceived(QKeyEvent* iEvent) { (void)iEvent; }
    virtual void SetDefaultFocus() { }
    // The page the dialog activates when it opens as the Extra PFL.
    virtual bool IsDefaultPlaybackPage() const { return false; }
    // The dialog's PFL playback of the clone (null: none); pages that show playback override it
    // and call this one.
    virtual void SetSourceControl(ISourceControl* iValue);
    ISourceControl* SourceControl() const { return fSourceControl.get(); }

    // Set by the dialog: ask it to create the PFL playback, and obtain it (created on demand).
    std::function<void()> OnWantSourceControl;
    std::function<ISourceControl*()> OnGetPFLSourceControl;

protected:
    virtual void LoadFromItem() { }
    virtual void SaveToItem() { }
    virtual void DoReleaseItem() { }

private:
    IInstanceData* fInstance;
    TEditPlaylistItemPageItemInfo fItemInfo;
    Ref<IPlaylistItem> fItem;
    Ref<IPlaylistItem> fOriginalItem;
    Ref<ISourceControl> fSourceControl;
};

// A page class: its ID (kept as the last active page), the tab caption, the tab order (ascending)
// and how a page is made.
struct TEditPlaylistItemPageClass {
    QString ClassID;
    QString Description;
    int Priority = 0;
    std::function<TBaseEditPlaylistItemPageForm*(QWidget* iParent, IInstanceData* iInstance)> Create;
};

// The page classes, in registration order. A registration returns a token that removes it again.
class TEditPlaylistItemPages {
public:
    static int Register(TEditPlaylistItemPageClass iClass);
    static void Unregister(int iToken);
    static std::vector<TEditPlaylistItemPageClass> Classes();
};

// Where a page made from the classes goes: before the first page of the same or a higher
// priority, so the order is ascending and, among equal priorities, a later class stands first.
// Returns the insertion index into iPriorities.
int PageInsertIndex(const std::vector<int>& iPriorities, int iPriority);
