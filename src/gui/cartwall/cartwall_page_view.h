#pragma once
// The view of one cartwall page: the background grid with its cell numbers and one cart button
// per cart, placed by the cart's cells. In design mode carts are selected, moved and resized
// with the mouse on the grid (nine handles around the selected cart, the centre one moving it)
// and closed with their close button. Items dropped onto empty cells or onto a stopped cart
// become carts there; a dropped cartwall page is handed to the window to open.
//
// The views follow the page's cart list by longest common subsequence, so carts that stay keep
// their buttons when others are added, removed or reordered. GUI thread.
#include "classes/enums/enum_types.h"
#include "gui/forms/instance_form.h"

#include <QtCore/QDeadlineTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ICartPlayerControl;
class ICartwallControl;
class ICartwallItem;
class ICartwallPageControl;
class IPlaylist;
class IPlaylistItem;
class QMimeData;
class QToolButton;
class TCartPlayerForm;
class TCartwallPageForm;
class TCartwallRetry;
class QColor;

// The contrast (the ratio of the lighter colour's relative luminance plus 0.05 to the darker
// one's) the page's cell numbers keep against the page's background.
inline constexpr double kCartwallNumberContrast = 3.0;
// iWanted, or iWanted moved towards white (on a dark background) or black (on a light one) just
// far enough to reach iRatio against iBackground.
QColor LegibleTextColour(const QColor& iWanted, const QColor& iBackground, double iRatio);
class TCartwallSkin;

// One cart on the view: its button, its handles and its close button.
class TCartwallItemInfo {
public:
    static constexpr int kHandleCount = 9;
    static constexpr int kMoveHandle = 8;

    // Raises "Invalid item class" for a cart that is not an audio cart.
    TCartwallItemInfo(TCartwallPageForm& iView, ICartwallItem* iItem, ICartPlayerControl* iPlayerControl);
    ~TCartwallItemInfo();
    TCartwallItemInfo(const TCartwallItemInfo&) = delete;
    TCartwallItemInfo& operator=(const TCartwallItemInfo&) = delete;

    ICartwallItem* Item() const { return fItem.get(); }
    TCartPlayerForm* Button() const { return fButton; }
    QWidget* Handle(int iIndex) const { return fHandles[std::size_t(iIndex)]; }
    QToolButton* CloseButton() const { return fCloseButton; }
    bool Selected() const { return fSelected; }

    void Resize();
    void SetDesignMode(bool iValue);
    void SetSelected(bool iValue);
    // A handle drag: begin at a global mouse position, follow it, end.
    void BeginDrag(int iHandle, const QPoint& iGlobalPos);
    void DragTo(const QPoint& iGlobalPos);
    void EndDrag() { fDragHandle = -1; }
    bool Dragging() const { return fDragHandle >= 0; }

private:
    TCartwallPageForm& fView;
    Ref<ICartwallItem> fItem;
    Ref<ICartPlayerControl> fPlayerControl;
    TCartPlayerForm* fButton = nullptr;
    std::array<QWidget*, kHandleCount> fHandles {};
    QToolButton* fCloseButton = nullptr;
    int fDragHandle = -1;
    // A move put off while the cartwall was held: the handle and the mouse's global position.
    std::optional<std::pair<int, QPoint>> fPendingDrag;
    QPoint fOldPos;
    QRect fOldBounds;
    bool fDesignMode = false;
    bool fSelected = false;
};

class TCartwallPageForm : public TBaseInstanceForm {
public:
    TCartwallPageForm(QWidget* iParent, TCartwallSkin* iSkin, ICartwallPageControl* iPage,
                      ICartwallControl* iCartwallControl, IInstanceData* iInstance, TSkinManager* iSkinManager);
    ~TCartwallPageForm() override;

    ICartwallPageControl* Page() const { return fPage.get(); }
    ICartwallControl* CartwallControl() const { return fCartwallControl; }
    TCartwallSkin* Skin() const { return fSkin; }
    // The panel the buttons live on (this view itself).
    QWidget* Items() { return this; }

    bool DesignMode() const { return fDesignMode; }
    void SetDesignMode(bool iValue);
    // The caller holds the cartwall's lock (or it is free): the grid's values are kept for
    // painting, which never takes the lock.
    void UpdateControls();
    // Everything again from the page once the cartwall's lock is free this moment; else later.
    void Refresh();

    // The cell under a point of the view.
    QPoint ClientToGrid(const QPoint& iPoint) const;
    TCartwallItemInfo* GetItemInfoAtGridPoint(const QPoint& iCell) const;
    const std::vector<std::unique_ptr<TCartwallItemInfo>>& ItemInfos() const { return fCurrentItems; }
    TCartwallItemInfo* ItemInfoOf(ICartwallItem* iItem) const;
    TCartwallItemInfo* SelectedItemInfo() const { return fSelectedItemInfo; }
    void SelectItemInfo(TCartwallItemInfo* iInfo);

    // Dropped items at a point of the view: cartwall pages go to the window, the rest become
    // carts from the cell under the point on (the first one replacing a stopped cart there).
    void AudioItemsDroppedAt(const QPoint& iPoint, IPlaylist* iItems);
    void AudioItemsDropped(IPlaylist* iItems) { AudioItemsDroppedAt(fLastMouse, iItems); }
    // A drop's data for the carts from iCell on, read through OnReadDrop (local files on the
    // window's file worker): the items go to this page once read, if it is still open then, and
    // the first replaces the cart at iCell unless that cart plays by then (the items start at the
    // next free cell then). With iOntoCart (dropped on a cart's button) the first item must be
    // playable, else every item must be playable or a cartwall page. False when the drop
    // carries nothing.
    bool DropDataAtCell(const QPoint& iCell, const QMimeData* iData, bool iOntoCart);
    // Brings the views in step with the page's cart list.
    void SyncItemViews();

    std::function<void()> OnToggleDesignMode;
    std::function<void()> OnSelectionChange;
    std::function<void(IPlaylistItem*)> OnCartwallPageItemDropped;
    // Reads a drop's items and hands them to iApply on the GUI thread (TCartwallForm::ReadDrop).
    std::function<bool(const QMimeData* iData, std::function<void(IPlaylist*)> iApply)> OnReadDrop;

protected:
    void DoProcessMessage(const TMessageRec& iMessage) override;
    void paintEvent(QPaintEvent* iEvent) override;
    void resizeEvent(QResizeEvent* iEvent) override;
    void mousePressEvent(QMouseEvent* iEvent) override;
    void mouseMoveEvent(QMouseEvent* iEvent) override;
    void mouseReleaseEvent(QMouseEvent* iEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
    void dragEnterEvent(QDragEnterEvent* iEvent) override;
    void dragMoveEvent(QDragMoveEvent* iEvent) override;
    void dropEvent(QDropEvent* iEvent) override;
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

private:
    friend class TCartwallItemInfo;
    void LayoutAll();
    // Brings the views in step once the event being handled is over (it may be one of a view
    // that goes).
    void ScheduleSync();
    void CloseItem(TCartwallItemInfo* iInfo);
    // Closes the cart once the cartwall comes, trying again until iDeadline; then says it is busy.
    void CloseItemWithin(const Ref<ICartwallPageControl>& iPage, const Ref<ICartwallItem>& iItem,
                         const QDeadlineTimer& iDeadline);
    // How long a close the cartwall refused is kept.
    static constexpr int kCartCloseKeptMs = 5000;
    bool DropAllowedAt(const QPoint& iPoint) const;

    // What the grid is painted from, as last read under the cartwall's lock.
    struct TGridLook {
        SendalonTypes::TCartwallOptions Options;
        SendalonTypes::TCartwallOnAirMode Mode = SendalonTypes::oamOffAir;
        int Width = 1;
        int Height = 1;
        SendalonTypes::TCartwallNumbering Numbering = SendalonTypes::cnLeftToRight;
    };

    TCartwallSkin* fSkin;
    TGridLook fLook;
    std::unique_ptr<TCartwallRetry> fRetry;
    Ref<ICartwallPageControl> fPage;
    ICartwallControl* fCartwallControl;
    std::vector<std::unique_ptr<TCartwallItemInfo>> fCurrentItems;
    TCartwallItemInfo* fSelectedItemInfo = nullptr;
    TCartwallItemInfo* fDragging = nullptr;
    bool fDesignMode = false;
    bool fSyncScheduled = false;
    QPoint fLastMouse;
};
