/*
 * Shows one cartwall page as a widget: a painted grid and, per cart, a player button, drag handles
 * and a close button. Messages from the page and the cartwall end in SyncItemViews (which carts
 * have a view), LayoutAll (where they sit) or UpdateControls (options, colours, grid size). Those
 * reads want a TBoundedLook at the cartwall; when it does not come, fRetry runs Refresh later.
 * Painting and the mapping from pixels to cells use the copy in fLook instead, so they need no
 * look. A drag starts at a handle or, in design mode, on the button; fDragging names the cart that
 * gets the moves until release.
 */
#include "gui/cartwall/cartwall_page_view.h"

#include "audio/containers/cartwall_page_playlist_item.h"
#include "classes/lists/list_subsequence.h"
#include "classes/model/instance_data.h"
#include "classes/system/rounding.h"
#include "classes/threads/message_queue.h"
#include "gui/cartwall/cart_player_button.h"
#include "gui/cartwall/cartwall_drop.h"
#include "gui/cartwall/cartwall_look.h"
#include "gui/cartwall/cartwall_skin.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/cartwall/cartwall_intf.h"
#include "playout/cartwall/cartwall_page_control.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// Halves go to the even neighbour, as the layout's figures are defined.
int RoundEven(double iValue) { return int(RoundHalfToEven(iValue)); }

// Indexed by handle: clockwise from the top left corner (0) to the left edge (7), then the move
// handle. The positions in Resize and the cases in DragTo use the same order, so the three must
// change together.
const std::array<Qt::CursorShape, TCartwallItemInfo::kHandleCount> kHandleCursors {
    Qt::SizeFDiagCursor, Qt::SizeVerCursor,   Qt::SizeBDiagCursor, Qt::SizeHorCursor, Qt::SizeFDiagCursor,
    Qt::SizeVerCursor,   Qt::SizeBDiagCursor, Qt::SizeHorCursor,   Qt::SizeAllCursor};

}  // namespace

// ---------------------------------------------------------------------------------------------

TCartwallItemInfo::TCartwallItemInfo(TCartwallPageForm& iView, ICartwallItem* iItem, ICartPlayerControl* iPlayerControl)
    : fView(iView), fItem(iItem), fPlayerControl(iPlayerControl)
{
    // Checked before any widget is made: the destructor does not run for a constructor that
    // throws, so widgets made earlier would stay behind in the view.
    if (!dynamic_cast<IAudioCartwallItem*>(iItem) || !iPlayerControl)
        throw Exception(u"Invalid item class"_s);
    fButton = new TCartPlayerForm(&iView, iView.Skin(), iPlayerControl, iView.Page(), iView.CartwallControl(),
                                  iView.Instance(), iView.SkinManager());
    // In design mode a press on the button starts a move of the whole cart. Outside it the press
    // is not taken and no drag begins.
    fButton->OnMouseDownIntercept = [this](QMouseEvent* iEvent) {
        if (!fDesignMode)
            return false;
        BeginDrag(kMoveHandle, iEvent->globalPosition().toPoint());
        fView.fDragging = this;
        return true;
    };
    fButton->OnDataDropped = [this](const QMimeData* iData) {
        // The cell is read at the time of the drop, since the cart may have been moved after its
        // button was made.
        const TCartRect cell = fItem->GetRect();
        return fView.DropDataAtCell(QPoint(cell.Left, cell.Top), iData, true);
    };
    fButton->show();
    for (int i = 0; i < kHandleCount; ++i) {
        auto* handle = new QWidget(&iView);
        handle->setObjectName(u"ResizeNode%1"_s.arg(i));
        handle->setAutoFillBackground(true);
        handle->setCursor(kHandleCursors[std::size_t(i)]);
        handle->resize(i == kMoveHandle ? QSize(8, 8) : QSize(5, 5));
        handle->hide();
        // The handles are plain widgets without mouse code of their own. The view's eventFilter
        // handles their mouse events and tells them from other objects by the handleIndex
        // property.
        handle->installEventFilter(&iView);
        handle->setProperty("handleIndex", i);
        fHandles[std::size_t(i)] = handle;
    }
    fCloseButton = new QToolButton(&iView);
    fCloseButton->setObjectName(u"btnCloseCart"_s);
    fCloseButton->setText(u"\u2715"_s);
    fCloseButton->setFixedSize(20, 20);
    fCloseButton->hide();
    // CloseItem leaves the removal of this view to a queued sync, so the button is not deleted
    // inside its own click.
    QObject::connect(fCloseButton, &QToolButton::clicked, &iView,
                     [this] { GuiGuarded("Cart close", [&] { fView.CloseItem(this); }); });
    SetSelected(false);
    Resize();
}

// The widgets are children of the view and would otherwise stay on screen until the view itself
// goes. The filter comes off first, so the view gets no events from a handle that is being
// deleted.
TCartwallItemInfo::~TCartwallItemInfo()
{
    delete fButton;
    for (QWidget* handle : fHandles) {
        handle->removeEventFilter(&fView);
        delete handle;
    }
    delete fCloseButton;
}

// Turns the cart's cells into pixels, with the padding taken off on all four sides. With a view
// 800 wide, 5 columns and padding 4, a cart from column 1 up to 3 gets left 160 + 4 = 164 and
// width 320 - 8 = 312. DragTo does the reverse, so both must treat the padding alike.
void TCartwallItemInfo::Resize()
{
    ICartwallControl* control = fView.CartwallControl();
    const int gw = std::max(1, control->GetGridWidth());
    const int gh = std::max(1, control->GetGridHeight());
    const float cw = float(fView.width()) / float(gw);
    const float ch = float(fView.height()) / float(gh);
    const int p = control->GetPadding();
    const TCartRect r = fItem->GetRect();
    const int left = RoundEven(double(float(r.Left) * cw)) + p;
    const int top = RoundEven(double(float(r.Top) * ch)) + p;
    const int w = RoundEven(double(cw * float(r.Right - r.Left))) - 2 * p;
    const int h = RoundEven(double(ch * float(r.Bottom - r.Top))) - 2 * p;
    // A padding of more than half the cart's size makes w or h negative; the button then gets size
    // 0.
    fButton->setGeometry(left, top, std::max(0, w), std::max(0, h));
    const int cx = left + w / 2;
    const int cy = top + h / 2;
    // The offsets 2 and 4 are half the handle sizes 5 and 8, rounded down, which centres each
    // handle on its corner, edge or middle.
    const std::array<QPoint, kHandleCount> corners {
        QPoint(left - 2, top - 2),     QPoint(cx - 2, top - 2),           QPoint(left + w - 2, top - 2),
        QPoint(left + w - 2, cy - 2),  QPoint(left + w - 2, top + h - 2), QPoint(cx - 2, top + h - 2),
        QPoint(left - 2, top + h - 2), QPoint(left - 2, cy - 2),          QPoint(cx - 4, cy - 4)};
    for (int i = 0; i < kHandleCount; ++i) {
        fHandles[std::size_t(i)]->move(corners[std::size_t(i)]);
        // The handles overlap the button and must lie above it to get the mouse. The close button
        // is raised after them and so ends on top.
        fHandles[std::size_t(i)]->raise();
    }
    fCloseButton->move(left + w - 24, top + 4);
    fCloseButton->raise();
}

void TCartwallItemInfo::SetDesignMode(bool iValue)
{
    fDesignMode = iValue;
    // The loop stops before the move handle, which stays hidden: in design mode the button itself
    // takes that role.
    for (int i = 0; i < kMoveHandle; ++i)
        fHandles[std::size_t(i)]->setVisible(iValue);
    fCloseButton->setVisible(iValue);
}

void TCartwallItemInfo::SetSelected(bool iValue)
{
    fSelected = iValue;
    const TColor color
        = ResolveColor(fView.SkinManager(), fView.Skin()->Color(iValue ? ccResizeNodeActive : ccResizeNodeInactive));
    for (QWidget* handle : fHandles) {
        QPalette palette = handle->palette();
        palette.setColor(QPalette::Window, ToQColor(color));
        handle->setPalette(palette);
    }
}

// Keeps the press position and the button's bounds at that moment. A move is reckoned from these
// two and not from the last step, so rounding to cells does not add up along the way.
void TCartwallItemInfo::BeginDrag(int iHandle, const QPoint& iGlobalPos)
{
    fDragHandle = iHandle;
    fOldPos = iGlobalPos;
    fOldBounds = fButton->geometry();
    fView.SelectItemInfo(this);
}

// Works out the wanted edges in pixels, turns them into cells within the grid and asks the page
// for that place. The button is not moved directly: Resize puts it where the cart is afterwards,
// so it jumps from cell to cell.
void TCartwallItemInfo::DragTo(const QPoint& iGlobalPos)
{
    // A negative handle means that no drag is running.
    if (fDragHandle < 0)
        return;
    ICartwallControl* control = fView.CartwallControl();
    // Every cart's report takes the cartwall's lock for a moment: a move waits that long. One
    // held for longer (a cart waiting for its source) puts the move off, not lose it.
    const TBoundedLook look(control, kCartwallActionWaitMs);
    if (!look) {
        // One timer at a time: while it runs, newer positions replace the waiting one, and just
        // the latest is carried out.
        const bool scheduled = fPendingDrag.has_value();
        fPendingDrag = {fDragHandle, iGlobalPos};
        // The timer hangs on fButton, which this object deletes, so it cannot fire for a cart view
        // that is gone.
        if (!scheduled)
            QTimer::singleShot(TCartwallRetry::kRetryMs, fButton, [this] {
                GuiGuarded("Cart drag", [&] {
                    if (!fPendingDrag)
                        return;
                    const auto [handle, pos] = *std::exchange(fPendingDrag, std::nullopt);
                    // The mouse may have been released meanwhile, and DragTo does nothing without
                    // a handle. The handle of the waiting move is therefore put in for this one
                    // call and the current one restored after it. If the cartwall is still held,
                    // DragTo stores the move again under the right handle.
                    const int dragging = std::exchange(fDragHandle, handle);
                    DragTo(pos);
                    if (fDragHandle == handle)
                        fDragHandle = dragging;
                });
            });
        return;
    }
    // This move is newer than one still waiting. The timer then finds nothing and returns.
    fPendingDrag.reset();
    const int gw = std::max(1, control->GetGridWidth());
    const int gh = std::max(1, control->GetGridHeight());
    const long double cw = (long double)fView.width() / gw;
    const long double ch = (long double)fView.height() / gh;
    const int p = control->GetPadding();
    const QPoint mouse = fView.mapFromGlobal(iGlobalPos);
    // Edges as left/top inclusive, right/bottom exclusive.
    int l = fButton->x(), t = fButton->y(), r = fButton->x() + fButton->width(), b = fButton->y() + fButton->height();
    if (fDragHandle == kMoveHandle) {
        const QPoint shift = iGlobalPos - fOldPos;
        l = fOldBounds.x() + shift.x();
        t = fOldBounds.y() + shift.y();
        r = l + fOldBounds.width();
        b = t + fOldBounds.height();
    } else {
        // Each handle sets just the edges it touches; the others keep the button's present place.
        // Handle 2, the top right corner, sets top and right.
        switch (fDragHandle) {
        case 0:
            l = mouse.x();
            t = mouse.y();
            break;
        case 1:
            t = mouse.y();
            break;
        case 2:
            t = mouse.y();
            r = mouse.x();
            break;
        case 3:
            r = mouse.x();
            break;
        case 4:
            r = mouse.x();
            b = mouse.y();
            break;
        case 5:
            b = mouse.y();
            break;
        case 6:
            l = mouse.x();
            b = mouse.y();
            break;
        case 7:
            l = mouse.x();
            break;
        default:
            break;
        }
    }
    const TCartRect cart = fItem->GetRect();
    const int cartW = cart.Right - cart.Left;
    const int cartH = cart.Bottom - cart.Top;
    // The reverse of Resize: take off the padding, divide by the cell size and round to the
    // nearest cell. With cells 160 wide and padding 4, an edge at 164 gives 1, and one dragged to
    // 250 gives 246 / 160 = 1.54, so 2.
    int left = RoundEven(double((l - p) / cw));
    int top = RoundEven(double((t - p) / ch));
    if (fDragHandle == kMoveHandle) {
        // A moved cart must fit whole: one 2 wide in 5 columns can start at column 3 at the
        // latest. The inner max keeps the upper bound from falling below 0, which std::clamp does
        // not allow, when the cart is larger than the grid.
        left = std::clamp(left, 0, std::max(0, gw - cartW));
        top = std::clamp(top, 0, std::max(0, gh - cartH));
    } else {
        // When resizing, the start may go as far as the last cell, which leaves room for a size of
        // at least 1.
        left = std::clamp(left, 0, gw - 1);
        top = std::clamp(top, 0, gh - 1);
    }
    // The button is narrower than its cells by the padding on both sides, so that is added back:
    // from 164 to 476 with padding 4 is 312 + 8 = 320, or 2 cells of 160. At least one cell, and
    // not past the end of the grid.
    const int width = std::clamp(RoundEven(double((r - l + 2 * p) / cw)), 1, gw - left);
    const int height = std::clamp(RoundEven(double((b - t + 2 * p) / ch)), 1, gh - top);
    // A move keeps the cart's size in cells rather than deriving it from pixels, so rounding
    // cannot grow or shrink it.
    const int newWidth = fDragHandle == kMoveHandle ? std::min(cartW, gw - left) : width;
    const int newHeight = fDragHandle == kMoveHandle ? std::min(cartH, gh - top) : height;
    fView.Page()->PositionItem(fItem.get(), QRect(left, top, newWidth, newHeight));
    // A refused position snaps back.
    Resize();
}

// ---------------------------------------------------------------------------------------------

TCartwallPageForm::TCartwallPageForm(QWidget* iParent, TCartwallSkin* iSkin, ICartwallPageControl* iPage,
                                     ICartwallControl* iCartwallControl, IInstanceData* iInstance,
                                     TSkinManager* iSkinManager)
    : TBaseInstanceForm(iParent, iInstance, iSkinManager, Qt::Widget),
      fSkin(iSkin),
      fPage(iPage),
      fCartwallControl(iCartwallControl)
{
    setObjectName(u"CartwallPageForm"_s);
    setAcceptDrops(true);
    setAutoFillBackground(true);
    // Without tracking, moves over the view arrive only while a mouse button is held, which is all
    // a drag needs.
    setMouseTracking(false);
    // Must exist before the first Refresh, which schedules it when the cartwall is held.
    fRetry = std::make_unique<TCartwallRetry>([this] { GuiGuarded("Cartwall page refresh", [&] { Refresh(); }); });
    MessageQueue()->BeginObserve(fPage.get());
    MessageQueue()->BeginObserve(fCartwallControl);
    Refresh();
}

// Reads everything anew, for the first display and for the retry. The order matters:
// UpdateControls also updates the buttons that SyncItemViews has just made.
void TCartwallPageForm::Refresh()
{
    const TBoundedLook look(fCartwallControl);
    if (!look) {
        fRetry->Schedule();
        return;
    }
    SyncItemViews();
    UpdateControls();
}

TCartwallPageForm::~TCartwallPageForm()
{
    // The retry goes first, as its callback calls Refresh on this object.
    fRetry.reset();
    MessageQueue()->EndObserve(fPage.get());
    MessageQueue()->EndObserve(fCartwallControl);
    // Both point into fCurrentItems and are cleared before the entries are destroyed.
    fSelectedItemInfo = nullptr;
    fDragging = nullptr;
    // Emptied here, while the view is still whole: the entries' destructors take their event
    // filter off it.
    fCurrentItems.clear();
}

// Brings the views in line with the page's carts and touches as few as possible, so a cart that
// stays keeps its button, selection and running drag. Views A B C against carts A C D have A C in
// common: B is destroyed, D is built. A cart that changed places may be rebuilt, since the common
// part keeps its order.
void TCartwallPageForm::SyncItemViews()
{
    std::vector<ICartwallItem*> old;
    for (const auto& info : fCurrentItems)
        old.push_back(info->Item());
    // The references keep carts and players alive during the sync; the lists compared below hold
    // bare pointers. Both are filled by the same index, so players[i] belongs to carts[i].
    std::vector<Ref<ICartwallItem>> carts;
    std::vector<Ref<ICartPlayerControl>> players;
    {
        Ref<ICartwallItemList> list = fPage->GetItems();
        const int count = list->GetCount();
        for (int i = 0; i < count; ++i) {
            carts.push_back(list->GetItem(i));
            players.push_back(fPage->GetPlayerControl(i));
        }
    }
    std::vector<ICartwallItem*> current;
    for (const auto& cart : carts)
        current.push_back(cart.get());
    std::vector<ICartwallItem*> common;
    ListLongestCommonSubsequence(old, current, common);

    std::size_t next = 0;
    for (auto it = fCurrentItems.begin(); it != fCurrentItems.end();) {
        if (next < common.size() && (*it)->Item() == common[next]) {
            ++next;
            ++it;
            continue;
        }
        // Done while the view still exists: SelectItemInfo recolours the handles of all views and
        // calls OnSelectionChange, which must not find a pointer to a destroyed one.
        if (fSelectedItemInfo == it->get())
            SelectItemInfo(nullptr);
        if (fDragging == it->get())
            fDragging = nullptr;
        it = fCurrentItems.erase(it);
    }
    next = 0;
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (next < common.size() && current[i] == common[next]) {
            ++next;
            continue;
        }
        // Guarded cart by cart, with the insertion as the last step: a constructor that throws
        // leaves the list as it was.
        GuiGuarded("Cart view", [&] {
            auto info = std::make_unique<TCartwallItemInfo>(*this, current[i], players[i].get());
            info->SetDesignMode(fDesignMode);
            // The kept views are in page order and the gaps are filled from the front, so index i
            // is the right place. If an earlier view could not be made the list is shorter, and
            // min keeps the position within it.
            fCurrentItems.insert(fCurrentItems.begin() + std::ptrdiff_t(std::min(i, fCurrentItems.size())),
                                 std::move(info));
        });
    }
    LayoutAll();
}

void TCartwallPageForm::LayoutAll()
{
    for (const auto& info : fCurrentItems)
        info->Resize();
}

TCartwallItemInfo* TCartwallPageForm::ItemInfoOf(ICartwallItem* iItem) const
{
    for (const auto& info : fCurrentItems)
        if (info->Item() == iItem)
            return info.get();
    return nullptr;
}

// Null clears the selection. OnSelectionChange is called even when the same cart is selected
// again, for instance at the start of another drag.
void TCartwallPageForm::SelectItemInfo(TCartwallItemInfo* iInfo)
{
    fSelectedItemInfo = iInfo;
    for (const auto& info : fCurrentItems)
        info->SetSelected(info.get() == iInfo);
    if (OnSelectionChange)
        OnSelectionChange();
}

void TCartwallPageForm::CloseItem(TCartwallItemInfo* iInfo)
{
    // The page and the cart are held by reference from here on, because the close may be carried
    // out after this cart's view is gone. The time allowed counts from the click.
    CloseItemWithin(fPage, Ref<ICartwallItem>(iInfo->Item()), QDeadlineTimer(kCartCloseKeptMs));
}

void TCartwallPageForm::CloseItemWithin(const Ref<ICartwallPageControl>& iPage, const Ref<ICartwallItem>& iItem,
                                        const QDeadlineTimer& iDeadline)
{
    const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
    if (!look) {
        // Every cart's report holds the cartwall a moment, longer on a busy machine. A close is
        // no toggle: what the operator asked for stays what he wants, so it is kept and tried
        // again, like a design-mode move, and only a cartwall held for seconds is told as busy.
        if (iDeadline.hasExpired()) {
            TellCartwallBusy(Instance(), u"closing the cart"_s);
            return;
        }
        // The same deadline is handed on, so the tries together stay within the time given at the
        // click. The timer hangs on the view: if that is destroyed first, the waiting close is
        // dropped.
        QTimer::singleShot(TCartwallRetry::kRetryMs, this, [this, iPage, iItem, iDeadline] {
            GuiGuarded("Cart close", [&] { CloseItemWithin(iPage, iItem, iDeadline); });
        });
        return;
    }
    // The page it was on: the window may show another by now (a cart no longer there is left).
    iPage->GetItems()->Remove(iItem.get());
    // The close button that asked is the view's own: the views follow once its click is over.
    ScheduleSync();
}

void TCartwallPageForm::SetDesignMode(bool iValue)
{
    fDesignMode = iValue;
    for (const auto& info : fCurrentItems)
        info->SetDesignMode(iValue);
    // Design mode shows grid lines and numbers whatever the options say, so the grid has to be
    // painted anew.
    update();
}

// Copies into fLook what painting and ClientToGrid need, then brings layout, background and
// buttons up to date. Refresh and DoProcessMessage call it under their look at the cartwall.
void TCartwallPageForm::UpdateControls()
{
    fLook.Options = fCartwallControl->GetOptions();
    fLook.Mode = fCartwallControl->GetOnAirMode();
    // At least 1, because painting divides by these values.
    fLook.Width = std::max(1, fCartwallControl->GetGridWidth());
    fLook.Height = std::max(1, fCartwallControl->GetGridHeight());
    fLook.Numbering = fCartwallControl->GetNumbering();
    LayoutAll();
    // The background follows the on-air mode. paintEvent reads this palette colour again to choose
    // a legible colour for the numbers.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window,
                     ToQColor(ResolveColor(SkinManager(), fSkin->PlayerColor(fLook.Mode, cpscBackground))));
    setPalette(palette);
    update();
    for (const auto& info : fCurrentItems)
        info->Button()->UpdateControls();
}

// In a view 800 wide with 5 columns, x = 399 gives 2.49 and so column 2. The result is not limited
// to the grid: x = 800 gives 5, one past the last column. A cell with no cart is a valid answer
// for the callers.
QPoint TCartwallPageForm::ClientToGrid(const QPoint& iPoint) const
{
    const int gw = fLook.Width;
    const int gh = fLook.Height;
    return QPoint(int(std::trunc(double(gw) * iPoint.x() / std::max(1, width()))),
                  int(std::trunc(double(gh) * iPoint.y() / std::max(1, height()))));
}

TCartwallItemInfo* TCartwallPageForm::GetItemInfoAtGridPoint(const QPoint& iCell) const
{
    for (const auto& info : fCurrentItems)
        if (info->Item()->GetRect().Contains(iCell.x(), iCell.y()))
            return info.get();
    return nullptr;
}

namespace {

// Cartwall pages go to iOpenPage, the rest become carts of iPage from iCell on (the first one
// replacing a stopped cart there). The caller looks at the cartwall.
void PlaceDroppedItems(ICartwallPageControl* iPage, const QPoint& iCell, IPlaylist* iItems,
                       const std::function<void(IPlaylistItem*)>& iOpenPage)
{
    // The carts are collected first and handed to the page in one call, while cartwall pages are
    // opened one by one in passing. Without iOpenPage the page items are skipped.
    Ref<IPlaylist> carts = QueryRef<IPlaylist>(iItems->CreateEmpty().get());
    for (int i = 0; i < iItems->GetCount(); ++i) {
        Ref<IPlaylistItem> item = iItems->GetItem(i);
        if (dynamic_cast<ICartwallPagePlaylistItem*>(item.get())) {
            if (iOpenPage)
                iOpenPage(item.get());
        } else {
            carts->Add(item.get());
        }
    }
    if (carts->GetCount() == 0)
        return;
    // The page gets a clone, so its carts are not the dropped objects themselves; the collected
    // items serve when cloning yields no playlist.
    Ref<IPlaylist> copy = QueryRef<IPlaylist>(carts->Clone().get());
    iPage->AddPlaylistItems(copy ? copy.get() : carts.get(), iCell, true);
}

// What a drop may bring: onto a cart's button a playable first item; onto the grid only items
// that are playable or cartwall pages.
bool DropItemsFit(IPlaylist* iItems, bool iOntoCart)
{
    if (!iItems || iItems->GetCount() == 0)
        return false;
    if (iOntoCart)
        return iItems->GetItem(0)->IsPlayable();
    // One item that is neither refuses the whole drop, so nothing is placed in part.
    for (int i = 0; i < iItems->GetCount(); ++i)
        if (!iItems->GetItem(i)->IsPlayable() && !dynamic_cast<ICartwallPagePlaylistItem*>(iItems->GetItem(i).get()))
            return false;
    return true;
}

}  // namespace

// Takes a point in the view's pixels and makes no look of its own, so the caller must already have
// the cartwall.
void TCartwallPageForm::AudioItemsDroppedAt(const QPoint& iPoint, IPlaylist* iItems)
{
    if (!iItems)
        return;
    PlaceDroppedItems(fPage.get(), ClientToGrid(iPoint), iItems, OnCartwallPageItemDropped);
    // The drop may have come through the button of the cart it replaced.
    ScheduleSync();
}

// Works in two steps: OnReadDrop takes the data now, and the function given to it places the items
// when they are ready. The result tells just whether the data was taken, not whether anything was
// placed.
bool TCartwallPageForm::DropDataAtCell(const QPoint& iCell, const QMimeData* iData, bool iOntoCart)
{
    if (!OnReadDrop)
        return false;
    // Local files arrive once their tags are read: by then this view may be gone (another page
    // shown), the page closed, the target cart playing, changed or deleted. The window runs the
    // step only while it lives, and so do the instance and the cartwall.
    QPointer<TCartwallPageForm> self(this);
    // The reference keeps the page object alive until the items arrive, and
    // OnCartwallPageItemDropped is copied below for the same reason: neither may be fetched
    // through a view that could be gone.
    Ref<ICartwallPageControl> page(fPage.get());
    ICartwallControl* control = fCartwallControl;
    IInstanceData* instance = Instance();
    const std::function<void(IPlaylistItem*)> openPage = OnCartwallPageItemDropped;
    return OnReadDrop(iData, [self, page, control, instance, openPage, iCell, iOntoCart](IPlaylist* iItems) {
        // Can be checked only here, as the items are not known before they are read.
        if (!DropItemsFit(iItems, iOntoCart))
            return;
        const TBoundedLook look(control, kCartwallActionWaitMs);
        if (!look) {
            TellCartwallBusy(instance, u"the drop"_s);
            return;
        }
        // The reference keeps a closed page alive as an object, so its existence proves nothing;
        // being in the cartwall's list does.
        if (control->GetPages()->IndexOf(page.get()) < 0) {
            if (ISystemLog* log = instance ? instance->GetSystemLog() : nullptr)
                log->Log(lcWarning, u"The dropped items came after their cartwall page was closed: not placed"_s);
            return;
        }
        PlaceDroppedItems(page.get(), iCell, iItems, openPage);
        // If the view is gone the items are still placed on their page, and there is just nothing
        // to bring up to date.
        if (self)
            self->ScheduleSync();
    });
}

// Puts the sync off to the event loop, so a view is not destroyed while one of its own events is
// running. Several requests before then lead to one sync.
void TCartwallPageForm::ScheduleSync()
{
    if (fSyncScheduled)
        return;
    fSyncScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the sync, so a request made during it is queued and not lost.
            fSyncScheduled = false;
            GuiGuarded("Cart views", [&] { SyncItemViews(); });
        },
        Qt::QueuedConnection);
}

bool TCartwallPageForm::DropAllowedAt(const QPoint& iPoint) const
{
    // A held cartwall takes no drop.
    const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
    if (!look)
        return false;
    const TCartwallItemInfo* info = GetItemInfoAtGridPoint(ClientToGrid(iPoint));
    // A drop on a taken cell replaces the cart there, so the page must be willing to close that
    // cart. An empty cell takes any drop.
    return !info || fPage->CanCloseItem(info->Item());
}

// Returns iWanted unchanged when its contrast is enough, otherwise the first of up to 20 mixtures
// towards white or black that is. The switch at luminance 0.18 is about where both ends serve
// equally well: white gives 1.05 / 0.23 and black 0.23 / 0.05, each near 4.6.
QColor LegibleTextColour(const QColor& iWanted, const QColor& iBackground, double iRatio)
{
    // The relative luminance of WCAG, from 0 for black to 1 for white: each channel is made linear
    // first, then weighted, with green counting most.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double background = luminance(iBackground);
    const auto contrast = [&](const QColor& c) {
        const double l = luminance(c);
        // Lighter over darker, whichever of the two is the text: 1 for equal colours, 1.05 / 0.05
        // = 21 for black and white.
        return (std::max(l, background) + 0.05) / (std::min(l, background) + 0.05);
    };
    if (contrast(iWanted) >= iRatio)
        return iWanted;
    // Towards white on a dark background, towards black on a light one, in small steps: the
    // colour keeps as much of its own as legibility allows.
    const QColor target = background < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
    QColor mixed = iWanted;
    // Each step adds 5 percent of the way, reckoned from iWanted and not from the last mixture:
    // red 40 towards 255 gives 51, then 62. Step 20 is pure white or black, which is returned even
    // if it misses iRatio.
    for (int step = 1; step <= 20 && contrast(mixed) < iRatio; ++step) {
        const double t = step / 20.0;
        // Whole 8-bit channels: what the painter draws is what the colour says.
        const auto channel = [t](int iFrom, int iTo) { return int(std::lround(iFrom + (iTo - iFrom) * t)); };
        mixed = QColor(channel(iWanted.red(), target.red()), channel(iWanted.green(), target.green()),
                       channel(iWanted.blue(), target.blue()));
    }
    return mixed;
}

void TCartwallPageForm::paintEvent(QPaintEvent*)
{
    GuiGuarded("Cartwall grid", [&] {
        QPainter painter(this);
        // Painted from the values kept: a cart that keeps the cartwall's lock never stops it.
        const TCartwallOptions options = fLook.Options;
        const bool lines = fDesignMode || options.Contains(coAlwaysShowGrid);
        // Outside design mode the numbers need both options; the one for numbers has no effect
        // without the grid.
        const bool numbers
            = fDesignMode || (options.Contains(coAlwaysShowGrid) && options.Contains(coAlwaysShowGridNumbers));
        if (!lines && !numbers)
            return;
        const QColor color
            = ToQColor(ResolveColor(SkinManager(), fSkin->PlayerColor(fLook.Mode, cpscGrid)));
        painter.setPen(color);
        const QColor numberColour = LegibleTextColour(color, palette().color(QPalette::Window), kCartwallNumberContrast);
        QFont font = painter.font();
        font.setPointSize(24);
        painter.setFont(font);
        const int gw = fLook.Width;
        const int gh = fLook.Height;
        const TCartwallNumbering numbering = fLook.Numbering;
        const double w = width();
        const double h = height();
        for (int row = 0; row < gh; ++row)
            for (int column = 0; column < gw; ++column) {
                // A cell ends one pixel before the rounded start of the next, so there are no gaps
                // or overlaps. A width of 100 with 3 columns gives 0 to 32, 33 to 66 and 67 to 99.
                const QRect cell(QPoint(RoundEven(w / gw * column), RoundEven(h / gh * row)),
                                 QPoint(RoundEven(w / gw * (column + 1)) - 1, RoundEven(h / gh * (row + 1)) - 1));
                if (lines) {
                    // Each line is drawn once over the full length: vertical ones during the first
                    // row, horizontal ones during the first column. The outer edge gets none at
                    // the left and top.
                    if (column > 0 && row == 0)
                        painter.drawLine(cell.left(), 0, cell.left(), height());
                    if (row > 0 && column == 0)
                        painter.drawLine(0, cell.top(), width(), cell.top());
                }
                if (numbers) {
                    // In a grid 5 wide and 4 high, row 1, column 2 (from 0) is 1 * 5 + 2 + 1 = 8
                    // left to right and 2 * 4 + 1 + 1 = 10 top to bottom. With any other numbering
                    // it stays 0 and nothing is written.
                    int number = 0;
                    if (numbering == cnLeftToRight)
                        number = row * gw + column + 1;
                    else if (numbering == cnTopToBottom)
                        number = column * gh + row + 1;
                    if (number > 0) {
                        // The grid's colour sits close to the page's background on purpose (the
                        // lines stay in the background); the numbers must still be read.
                        painter.setPen(numberColour);
                        painter.drawText(cell, Qt::AlignCenter, QString::number(number));
                        // The lines of the next cells are drawn with this pen, so the grid's
                        // colour is put back.
                        painter.setPen(color);
                    }
                }
            }
    });
}

void TCartwallPageForm::resizeEvent(QResizeEvent* iEvent)
{
    TBaseInstanceForm::resizeEvent(iEvent);
    GuiGuarded("Cartwall layout", [&] {
        // The carts' places come from the cartwall: a held one lays them out once it is free.
        const TBoundedLook look(fCartwallControl);
        if (look)
            LayoutAll();
        else
            fRetry->Schedule();
    });
}

void TCartwallPageForm::mousePressEvent(QMouseEvent* iEvent)
{
    fLastMouse = iEvent->position().toPoint();
    // A left press that reaches the view itself clears the selection; presses on handles are kept
    // from it by eventFilter.
    if (iEvent->button() == Qt::LeftButton)
        GuiGuarded("Cartwall press", [&] { SelectItemInfo(nullptr); });
}

void TCartwallPageForm::mouseMoveEvent(QMouseEvent* iEvent)
{
    fLastMouse = iEvent->position().toPoint();
    // Set by a handle's press in eventFilter or by the button's intercept.
    if (fDragging)
        GuiGuarded("Cart drag", [&] { fDragging->DragTo(iEvent->globalPosition().toPoint()); });
}

void TCartwallPageForm::mouseReleaseEvent(QMouseEvent* iEvent)
{
    if (fDragging && iEvent->button() == Qt::LeftButton) {
        fDragging->EndDrag();
        fDragging = nullptr;
    }
}

void TCartwallPageForm::mouseDoubleClickEvent(QMouseEvent* iEvent)
{
    if (iEvent->button() == Qt::LeftButton && OnToggleDesignMode)
        GuiGuarded("Design mode", [&] { OnToggleDesignMode(); });
}

// Turns mouse events on the handles into BeginDrag, DragTo and EndDrag of the cart they belong to.
// Objects without a handleIndex go to the base class.
bool TCartwallPageForm::eventFilter(QObject* iWatched, QEvent* iEvent)
{
    const QVariant index = iWatched->property("handleIndex");
    if (!index.isValid())
        return TBaseInstanceForm::eventFilter(iWatched, iEvent);
    TCartwallItemInfo* owner = nullptr;
    // A handle knows its index but not its cart, so the owner is found by comparing widgets.
    for (const auto& info : fCurrentItems)
        if (info && info->Handle(index.toInt()) == iWatched)
            owner = info.get();
    // A view under construction is not in the list yet, though its handles are already filtered:
    // their events take their normal course.
    if (!owner)
        return false;
    GuiGuarded("Cart handle", [&] {
        auto* mouse = dynamic_cast<QMouseEvent*>(iEvent);
        if (!mouse)
            return;
        if (iEvent->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            owner->BeginDrag(index.toInt(), mouse->globalPosition().toPoint());
            fDragging = owner;
        } else if (iEvent->type() == QEvent::MouseMove && fDragging == owner) {
            owner->DragTo(mouse->globalPosition().toPoint());
        } else if (iEvent->type() == QEvent::MouseButtonRelease && fDragging == owner) {
            owner->EndDrag();
            fDragging = nullptr;
        }
    });
    // Mouse events end here. Passed on, a press could reach the view behind the handle and clear
    // the selection BeginDrag has just made. Others, such as painting, go through to the handle.
    return dynamic_cast<QMouseEvent*>(iEvent) != nullptr;
}

void TCartwallPageForm::dragEnterEvent(QDragEnterEvent* iEvent)
{
    if (DropOffersItems(iEvent->mimeData()) && DropAllowedAt(iEvent->position().toPoint()))
        iEvent->acceptProposedAction();
    else
        iEvent->ignore();
}

void TCartwallPageForm::dragMoveEvent(QDragMoveEvent* iEvent)
{
    // Asked again at each move, because the answer depends on the cell under the pointer.
    if (DropOffersItems(iEvent->mimeData()) && DropAllowedAt(iEvent->position().toPoint()))
        iEvent->acceptProposedAction();
    else
        iEvent->ignore();
}

void TCartwallPageForm::dropEvent(QDropEvent* iEvent)
{
    GuiGuarded("Cartwall drop", [&] {
        const QPoint point = iEvent->position().toPoint();
        // The cart below may have started or changed since the last move, so the earlier answer is
        // not relied on.
        if (!DropAllowedAt(point))
            return;
        fLastMouse = point;
        // The false has the items judged by the grid's rules: all of them must fit, not just the
        // first.
        if (DropDataAtCell(ClientToGrid(point), iEvent->mimeData(), false))
            iEvent->acceptProposedAction();
    });
}

void TCartwallPageForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseInstanceForm::DoProcessMessage(iMessage);
    GuiGuarded("Cartwall page message", [&] {
        const TBoundedLook look(fCartwallControl);
        // A waiting retry means an earlier change has not been shown yet. A full Refresh makes up
        // for that and covers this message too, so its details need not be kept.
        if (!look || fRetry->Pending()) {
            if (look)
                Refresh();
            else
                fRetry->Schedule();
            return;
        }
        if (iMessage.MessageType == MSG_CARTWALLPAGE_CHANGE && iMessage.Sender == fPage->GetObjectID()) {
            // A message without details counts as a change of everything: all bits are set, which
            // leads to SyncItemViews.
            const std::uint32_t details = iMessage.Data.isEmpty() ? 0xFFFFFFFFu : iMessage.Data.at(0).toUInt();
            // A changed list needs the comparison of views, which also lays them out; a changed
            // cart just needs the layout. Hence ctItems is tested first.
            if (details & TCartwallPageControl::ctItems)
                SyncItemViews();
            else if (details & TCartwallPageControl::ctItem)
                LayoutAll();
        } else if (iMessage.MessageType == MSG_CARTWALLCONTROL_CHANGE) {
            UpdateControls();
        }
    });
}
