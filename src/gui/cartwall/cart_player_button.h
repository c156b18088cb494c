#pragma once
// The button of one cart on a cartwall page: number, title, a status line with the remaining
// time or the ramp countdown, a progress bar and, when the cartwall asks for it, a volume slider.
// It takes its colour from the cart's state and the cartwall's on-air mode, fires the cart's
// player on a click, lets a dragged item replace the cart, and lets the page view take a press
// first (design mode moves the cart instead of firing it). It observes the cart, the player, the
// controller and the page and repaints on their change messages; a 50 ms timer moves the time
// while the cart plays. It never owns the cart or the player. GUI thread.
#include "classes/enums/enum_types.h"
#include "gui/forms/instance_form.h"
#include "gui/skins/colour_config.h"
#include "gui/paint/progress_bar.h"

#include <QtCore/QTimer>
#include <QtGui/QImage>

#include <array>
#include <functional>
#include <memory>

class ICartPlayerControl;
class ICartwallControl;
class ICartwallPageControl;
class IAudioCartwallItem;
class IPlaylist;
class IPlaylistItem;
class QMenu;
class QMimeData;
class QPainter;
class QSlider;
class TCartwallRetry;
class TCartwallSkin;
class TPeakmeter;

// The drag data of a cart: the XML of its playlist item.
inline constexpr char kCartwallItemMimeType[] = "application/x-sendalon-playlist-item";

class TCartPlayerForm : public TBaseInstanceForm {
public:
    TCartPlayerForm(QWidget* iParent, TCartwallSkin* iSkin, ICartPlayerControl* iPlayerControl,
                    ICartwallPageControl* iPage, ICartwallControl* iCartwallControl, IInstanceData* iInstance,
                    TSkinManager* iSkinManager);
    ~TCartPlayerForm() override;

    ICartPlayerControl* PlayerControl() const { return fPlayerControl; }
    IAudioCartwallItem* Item() const { return fItem; }

    // Colours, texts, slider and repaint from the cart and its player. The caller holds the
    // cartwall's lock (or it is free): painting and layout read only what this step kept.
    void UpdateControls();

    // A left press: true when the page view took it, and the cart must not fire.
    std::function<bool(QMouseEvent*)> OnMouseDownIntercept;
    // A drop onto the stopped cart: true when the drop is taken (its items may come later).
    std::function<bool(const QMimeData*)> OnDataDropped;

    // What the button shows now.
    QString NumberText() const { return fCaptions[0]; }
    QString TitleText() const { return fCaptions[1]; }
    QString StatusText() const { return fCaptions[2]; }
    TCartwallPlayerStateCategory Category() const { return fCategory; }
    TColor ButtonColor() const { return fColor; }
    bool IsDarkBackground() const { return fIsDarkBackground; }
    QSlider* VolumeSlider() const { return fVolume; }
    // Null unless the peak meter was switched on (gui [Cartwall] "PeakmeterVisible").
    TPeakmeter* Peakmeter() const { return fPeakmeter; }
    int IndexHeight() const { return fIndexHeight; }
    int TimeHeight() const { return fTimeHeight; }
    bool ProgressBarShown() const { return fProgressBarShown; }
    // The side of the square the icon is drawn in; whether an icon replaces the title now.
    int IconSize() const { return fIconSize; }
    bool IconShown();

    // The 50 ms step: the status line and the colour while the cart plays.
    void TimerUpdate();
    // Whether the 50 ms steps run (only while the cart sounds, and once after).
    bool Ticking() const { return fTimer.isActive(); }
    // The context menu as it would pop up now; the caller owns it.
    QMenu* CreatePopupMenu();
    // The EXTRAPFL commands of this cart ("CARTWALL <number> EXTRAPFL ON", "... OFF",
    // "... ON/OFF", and the same with SELECTED for a selected cart); false for any other text.
    bool ExecuteCommand(const QString& iCommand);

protected:
    void DoProcessMessage(const TMessageRec& iMessage) override;
    void ApplySkin() override;
    void paintEvent(QPaintEvent* iEvent) override;
    void resizeEvent(QResizeEvent* iEvent) override;
    void mousePressEvent(QMouseEvent* iEvent) override;
    void mouseMoveEvent(QMouseEvent* iEvent) override;
    void mouseReleaseEvent(QMouseEvent* iEvent) override;
    void contextMenuEvent(QContextMenuEvent* iEvent) override;
    void dragEnterEvent(QDragEnterEvent* iEvent) override;
    void dragMoveEvent(QDragMoveEvent* iEvent) override;
    void dropEvent(QDropEvent* iEvent) override;

private:
    void ReadConfiguration();
    // Everything again from the cart once the cartwall's lock is free this moment; else later.
    void Refresh();
    // The progress bar's data from the cart's source, kept for painting.
    void ReadProgress();
    // Observes the cart's playlist item in place of the one observed so far.
    void FollowPlaylistItem();
    void UpdateTexts();
    void UpdateStatusText();
    void UpdateColors();
    void UpdateLayout();
    void PaintProgress(QPainter& iPainter);
    void VolumeChanged(int iPosition);
    void StartDrag();
    // Fires the cart when the cartwall comes within a moment; else says so.
    void Click();
    void OpenExtraPFLDialog();
    bool MayOpenItemProperties() const;
    bool Playing() const;
    bool HasOption(SendalonTypes::TCartwallOption iOption) const;
    TCartwallOnAirMode EffectiveMode() const;
    QRect ProgressRect() const;
    QRect TitleRect() const;
    // Width taken on the right by the slider and the peak meter.
    int SideWidth() const;

    TCartwallSkin* fSkin;
    ICartPlayerControl* fPlayerControl;
    ICartwallPageControl* fPage;
    ICartwallControl* fCartwallControl;
    IAudioCartwallItem* fItem;
    // The cart's playlist item as last seen: observed for its icon, and let go when the cart
    // is given another.
    Ref<IPlaylistItem> fObservedItem;

    std::array<QString, 3> fCaptions;
    TCartwallPlayerStateCategory fCategory = cpscInactivePlayer;
    TColor fColor = clNone;
    bool fIsDarkBackground = false;
    TPlayerState fState = SendalonTypes::psEmpty;
    TCartwallOptions fOptions;
    // The cartwall's and the cart's values as last read under the cartwall's lock.
    SendalonTypes::TCartwallOnAirMode fMode = SendalonTypes::oamOffAir;
    SendalonTypes::TCartwallNumbering fNumbering = SendalonTypes::cnLeftToRight;
    SendalonTypes::TCartwallItemOptions fItemOptions;
    TProgressData fProgress;
    std::unique_ptr<TCartwallRetry> fRetry;
    QStringList fPendingCommands;
    TPeakmeterOptions fPeakmeterOptions {SendalonGUITypes::pmoOverloadIndicator};
    TProgressBarOptions fProgressBarOptions {SendalonGUITypes::pboEnabled, SendalonGUITypes::pboRamp,
                                             SendalonGUITypes::pboSplit};
    QString fTimeFormatRemain;
    QString fTimeFormatRamp;
    QString fRampPrefix;
    QString fRampSeparator;
    int fIconSize = 0;
    QImage fIconCacheImage;
    bool fIconCacheImageOK = false;
    bool fIconCacheValid = false;
    int fIndexHeight = 0;
    int fTimeHeight = 0;
    bool fProgressBarShown = false;
    bool fLeftButtonDown = false;
    bool fPressTaken = false;
    QSlider* fVolume = nullptr;
    TPeakmeter* fPeakmeter = nullptr;
    QTimer fTimer;
};
