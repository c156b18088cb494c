#pragma once
// A skinnable row of own graphic buttons built from an enumeration: one button per value, its
// image, caption, width, alignment and margins declared by the toolbar attributes of the type
// in the enumeration catalogue, its look from a skin section, each button with its own button
// skin. The owner handles the click, switches buttons visible, enabled or active and hands the
// controller its window's skin values. GUI thread.
#include "classes/enums/enum_conv.h"
#include "gui/buttons/zt_button.h"
#include "gui/buttons/zt_button_skin.h"

#include <QtCore/QObject>
#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <vector>

class IConfigValues;
class QMenu;

enum TToolbarAlign { taLeft, taRight, taClient };

// The type-independent part: buttons addressed by ordinal.
class TZtButtonToolbarCore : public QObject {
public:
    using TClickEvent = std::function<void(int iOrdinal, Qt::KeyboardModifiers iShift)>;

    // Takes over iPanel's layout of children (not owned; outlives the controller).
    TZtButtonToolbarCore(QWidget* iPanel, const TSkinManager* iSkinManager, const TEnumTypeInfo& iType);
    ~TZtButtonToolbarCore() override;

    TZtGraphicButtonEx* Button(int iOrdinal) const { return fButtons.at(std::size_t(iOrdinal)).Button; }
    QWidget* ButtonPanel(int iOrdinal) const { return fButtons.at(std::size_t(iOrdinal)).Panel; }
    TZtButtonSkin& Skin(int iOrdinal) { return *fButtons.at(std::size_t(iOrdinal)).Skin; }
    bool FullWidth() const { return fFullWidth; }

    // The panel shows while the owner wants it and the skin has not switched it off.
    void SetVisible(int iOrdinal, bool iValue);
    void SetEnabled(int iOrdinal, bool iValue);
    void SetActive(int iOrdinal, bool iValue);
    bool IsActive(int iOrdinal) const { return fButtons.at(std::size_t(iOrdinal)).Active; }
    // The room the button takes in the row when the owner shows it: its width and side
    // margins; none when the skin hides it or the buttons share the full width.
    int ButtonSpace(int iOrdinal) const
    {
        const TButtonInfo& info = fButtons.at(std::size_t(iOrdinal));
        return info.HiddenBySkin || fFullWidth ? 0 : info.Width + info.MarginLeft + info.MarginRight;
    }
    // A button with a menu opens it on click instead of raising the click event.
    void SetPopupMenu(int iOrdinal, QMenu* iMenu);
    void ShowPopupMenu(int iOrdinal, QMenu* iMenu);

    // The state of creation: height, colour, full width, widths, margins, captions and skins.
    void LoadDefaultSkin();
    // "Height", "BackgroundColor", "FullWidth", then per button K "KButtonVisible", the margins
    // and width ("ButtonWidth", then "KButtonWidth", which wins), "KButtonCaption" and the
    // button skin under "Button" and "KButton".
    void LoadSkin(IConfigValues* iValues);
    // Places the visible panels: left ones in order from the left edge, right ones in order
    // ending at the right edge; in full-width mode the width is shared evenly.
    void Arrange();

    TClickEvent OnButtonClick;

protected:
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

private:
    struct TButtonInfo {
        int Value = 0;
        QString Key;
        bool Active = false;
        bool IsVisible = true;
        bool HiddenBySkin = false;
        TZtGraphicButtonEx* Button = nullptr;
        QWidget* Panel = nullptr;
        std::unique_ptr<TZtButtonSkin> Skin;
        QMenu* PopupMenu = nullptr;
        Qt::KeyboardModifiers ShiftState;
        TToolbarAlign DefaultAlign = taLeft;
        int DefaultWidth = 0;
        int DefaultMarginLeft = 0, DefaultMarginTop = 0, DefaultMarginRight = 0, DefaultMarginBottom = 0;
        QString DefaultCaption;
        QString Caption;
        TToolbarAlign Align = taLeft;
        int Width = 0;
        int MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
    };
    bool PanelShown(const TButtonInfo& iInfo) const { return iInfo.IsVisible && !iInfo.HiddenBySkin; }
    void Clicked(int iOrdinal);

    QWidget* fPanel;
    const TSkinManager* fSkinManager;
    std::vector<TButtonInfo> fButtons;
    std::vector<QImage> fImages;
    bool fFullWidth = false;
    bool fDefaultFullWidth = false;
    int fDefaultHeight = 0;
    int fDefaultButtonWidth = 0;
    QColor fDefaultBackgroundColor;
    bool fDefaultAutoFill = false;
    std::unique_ptr<TZtButtonSkin> fDefaultSkin;
};

template <class T>
class TZtButtonToolbarController : public TZtButtonToolbarCore {
public:
    using TTypedClickEvent = std::function<void(T iValue, Qt::KeyboardModifiers iShift)>;

    TZtButtonToolbarController(QWidget* iPanel, const TSkinManager* iSkinManager)
        : TZtButtonToolbarCore(iPanel, iSkinManager, TEnum<T>::Info())
    {
        OnButtonClick = [this](int iOrdinal, Qt::KeyboardModifiers iShift) {
            if (OnClick)
                OnClick(T(iOrdinal), iShift);
        };
    }

    TZtGraphicButtonEx* GetButton(T iButton) const { return Button(int(iButton)); }
    QWidget* GetButtonPanel(T iButton) const { return ButtonPanel(int(iButton)); }
    TZtButtonSkin& GetSkin(T iButton) { return Skin(int(iButton)); }
    void SetVisible(T iButton, bool iValue) { TZtButtonToolbarCore::SetVisible(int(iButton), iValue); }
    void SetEnabled(T iButton, bool iValue) { TZtButtonToolbarCore::SetEnabled(int(iButton), iValue); }
    void SetActive(T iButton, bool iValue) { TZtButtonToolbarCore::SetActive(int(iButton), iValue); }
    void SetPopupMenu(T iButton, QMenu* iMenu) { TZtButtonToolbarCore::SetPopupMenu(int(iButton), iMenu); }

    TTypedClickEvent OnClick;
};
