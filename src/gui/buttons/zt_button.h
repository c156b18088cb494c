#pragma once
// The own flat buttons of the studio windows: a background (plain or a vertical gradient), a one-
// or two-pixel frame, an image and a caption in one of four arrangements. The look of each state
// is not built in: before every paint the button calls its paint handler, in which the owner (as a
// rule through a button skin) sets colours, gradient and font; then the button paints with them.
// TZtButton takes the keyboard focus (dialogs, pages); TZtGraphicButton does not (toolbars, player
// panels) and may be transparent; TZtGraphicButtonEx shows a dynamic caption over a fixed one.
#include "classes/texts/colour_text.h"

#include <QtGui/QFont>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class QImage;

enum TButtonLayout : int { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum TZtFocusStyle : int { ZtFSNone, ZtFSBorder };
enum TCheckBoxState : int { cbUnchecked, cbChecked, cbGrayed };

// A caption with "&" marks: the shown text and the index of the accelerator in it (-1: none).
// "&&" is a literal "&"; the character after the last single "&" is the accelerator.
struct TCaptionParts {
    QString Text;
    int Accelerator = -1;
};
TCaptionParts ParseCaption(const QString& iCaption);

class TZtCustomButton : public QWidget {
public:
    using TPaintHandler = std::function<void(TZtCustomButton& iButton, bool& ioContinue)>;

    TZtCustomButton(QWidget* iParent, bool iFocusable);

    void SetCaption(const QString& iCaption);
    QString Caption() const { return fCaption; }
    // Not owned; an index outside the list draws no image.
    void SetGlyph(const std::vector<QImage>* iImages, int iIndex);
    void SetLayout(TButtonLayout iLayout);
    void SetSpacing(int iSpacing);
    void SetColor(TColor iColor) { fColor = iColor; }
    TColor Color() const { return fColor; }
    void SetUseGradient(bool iValue) { fUseGradient = iValue; }
    bool UseGradient() const { return fUseGradient; }
    void SetGradientColor(TColor iColor) { fGradientColor = iColor; }
    TColor GradientColor() const { return fGradientColor; }
    // clNone: no frame.
    void SetBorderColor(TColor iColor) { fBorderColor = iColor; }
    TColor BorderColor() const { return fBorderColor; }
    void SetFocusStyle(TZtFocusStyle iStyle);
    void SetAutoSize(bool iValue);
    void SetTransparent(bool iValue);
    void SetState(TCheckBoxState iState) { fState = iState; }
    TCheckBoxState State() const { return fState; }
    bool Checked() const { return fState == cbChecked; }
    void SetGroupIndex(int iIndex) { fGroupIndex = iIndex; }
    void SetDefault(bool iValue) { fDefault = iValue; }
    void SetCancel(bool iValue) { fCancel = iValue; }
    // The dialog result the button sets on its dialog when clicked (0: none).
    void SetModalResult(int iResult) { fModalResult = iResult; }
    void SetCustomProperty(const QString& iValue) { fCustomProperty = iValue; }
    QString CustomProperty() const { return fCustomProperty; }
    QFont& ButtonFont() { return fFont; }
    // clNone: the palette's button text colour.
    void SetFontColor(TColor iColor) { fFontColor = iColor; }
    TColor FontColor() const { return fFontColor; }
    void SetPaintHandler(TPaintHandler iHandler) { fOnPaint = std::move(iHandler); }
    void SetClickHandler(std::function<void()> iHandler) { fOnClick = std::move(iHandler); }
    bool MouseInControl() const { return fMouseInControl; }

    // What a click does: focus, the dialog's result, the group toggle, the click handler.
    void Click();
    // Enter for a default button, Escape for a cancel button, or the caption's accelerator:
    // true when the key clicked the button. The owner window passes its keys here.
    bool DialogKey(int iKey, Qt::KeyboardModifiers iModifiers);

protected:
    void paintEvent(QPaintEvent* iEvent) override;
    void mousePressEvent(QMouseEvent* iEvent) override;
    void mouseReleaseEvent(QMouseEvent* iEvent) override;
    void keyPressEvent(QKeyEvent* iEvent) override;
    void keyReleaseEvent(QKeyEvent* iEvent) override;
    void enterEvent(QEnterEvent* iEvent) override;
    void leaveEvent(QEvent* iEvent) override;
    void focusOutEvent(QFocusEvent* iEvent) override;
    void changeEvent(QEvent* iEvent) override;

private:
    bool fFocusable;
    QString fCaption;
    const std::vector<QImage>* fImages = nullptr;
    int fGlyphIndex = -1;
    TButtonLayout fLayout = blGlyphLeft;
    int fSpacing = 4;
    TColor fColor = RGBToColor(0xF0, 0xF0, 0xF0);
    bool fUseGradient = false;
    TColor fGradientColor = 0;
    TColor fBorderColor = 0;
    TZtFocusStyle fFocusStyle = ZtFSBorder;
    bool fAutoSize = false;
    bool fTransparent = false;
    TCheckBoxState fState = cbUnchecked;
    int fGroupIndex = 0;
    bool fDefault = false;
    bool fCancel = false;
    int fModalResult = 0;
    QString fCustomProperty;
    QFont fFont;
    TColor fFontColor = clNone;
    TPaintHandler fOnPaint;
    std::function<void()> fOnClick;
    bool fMouseInControl = false;
    bool fMouseIsDown = false;
    bool fKeyIsDown = false;
};

class TZtButton : public TZtCustomButton {
public:
    explicit TZtButton(QWidget* iParent = nullptr) : TZtCustomButton(iParent, true) { }
};

class TZtGraphicButton : public TZtCustomButton {
public:
    explicit TZtGraphicButton(QWidget* iParent = nullptr) : TZtCustomButton(iParent, false) { }
};

class TZtGraphicButtonEx : public TZtGraphicButton {
public:
    using TZtGraphicButton::TZtGraphicButton;
    void SetFixedCaption(const QString& iValue);
    void SetDynamicCaption(const QString& iValue);

private:
    void Update();
    QString fFixedCaption;
    QString fDynamicCaption;
};
