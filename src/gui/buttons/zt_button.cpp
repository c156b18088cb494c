/*
 * Draws a flat button and turns mouse, Space and dialog keys into clicks. Mouse release, Space
 * release and DialogKey all end in Click, which settles focus, dialog result and checked state
 * before it calls the click handler. Two flags, one for the mouse and one for the keys, mark a
 * press in progress, so one input cannot start a click while the other is held. Painting first
 * asks the paint handler for the look, then measures, places and draws with the fields it has set.
 * ParseCaption serves both the underlined character on screen and the key that DialogKey accepts.
 */
#include "gui/buttons/zt_button.h"

#include "gui/skins/gui_log.h"
#include "gui/skins/skin_palette.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QDialog>

// The accelerator index counts characters of the output text, not of iCaption, so dropped marks do
// not shift it: "Save && E&xit" gives "Save & Exit" with index 8, the x.
TCaptionParts ParseCaption(const QString& iCaption)
{
    TCaptionParts parts;
    for (int i = 0; i < iCaption.size(); ++i) {
        if (iCaption[i] == u'&') {
            // The pair has to be tested first, or its first "&" would be taken as a mark; the
            // extra step of i skips the second one.
            if (i + 1 < iCaption.size() && iCaption[i + 1] == u'&') {
                parts.Text += u'&';
                ++i;
                continue;
            }
            // A "&" at the very end has no character to mark: it is dropped and the index keeps
            // its earlier value, so "A&" gives "A" and -1.
            if (i + 1 < iCaption.size())
                parts.Accelerator = int(parts.Text.size());
            continue;
        }
        parts.Text += iCaption[i];
    }
    return parts;
}

TZtCustomButton::TZtCustomButton(QWidget* iParent, bool iFocusable) : QWidget(iParent), fFocusable(iFocusable)
{
    resize(75, 25);
    setFocusPolicy(iFocusable ? Qt::StrongFocus : Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    // Captions are measured and drawn with this copy, so a paint handler can change it through
    // ButtonFont without setting off a font change of the widget.
    fFont = font();
}

void TZtCustomButton::SetCaption(const QString& iCaption)
{
    fCaption = iCaption;
    update();
}

void TZtCustomButton::SetGlyph(const std::vector<QImage>* iImages, int iIndex)
{
    // Only the pointer is kept and the list is read again at each paint, so it must stay alive as
    // long as the button can paint.
    fImages = iImages;
    fGlyphIndex = iIndex;
    update();
}

void TZtCustomButton::SetLayout(TButtonLayout iLayout)
{
    fLayout = iLayout;
    update();
}

void TZtCustomButton::SetSpacing(int iSpacing)
{
    fSpacing = iSpacing;
    update();
}

void TZtCustomButton::SetFocusStyle(TZtFocusStyle iStyle)
{
    fFocusStyle = iStyle;
    update();
}

void TZtCustomButton::SetAutoSize(bool iValue)
{
    fAutoSize = iValue;
    update();
}

void TZtCustomButton::SetTransparent(bool iValue)
{
    // A focusable button stays opaque whatever is asked. The Qt attribute must follow the flag: an
    // opaque button promises to fill its whole area, which paintEvent does only when fTransparent
    // is off.
    fTransparent = iValue && !fFocusable;
    setAttribute(Qt::WA_OpaquePaintEvent, !fTransparent);
    update();
}

// The click handler runs last and so sees the new state. It must not delete the button directly,
// because the callers still touch its members after Click returns.
void TZtCustomButton::Click()
{
    if (fFocusable && !hasFocus())
        setFocus(Qt::OtherFocusReason);
    // done() hides the dialog and stores the result, so both have happened by the time the click
    // handler runs.
    if (fModalResult != 0)
        if (auto* dialog = qobject_cast<QDialog*>(window()))
            dialog->done(fModalResult);
    // A non-zero group index makes this a toggle and affects no other button; a grayed state
    // becomes checked. Without a group each click resets the state to unchecked.
    if (fGroupIndex != 0)
        fState = fState == cbChecked ? cbUnchecked : cbChecked;
    else
        fState = cbUnchecked;
    if (fOnClick)
        fOnClick();
}

bool TZtCustomButton::DialogKey(int iKey, Qt::KeyboardModifiers iModifiers)
{
    // Shift, Ctrl and Alt rule the key out, except Alt alone with a key other than Return or
    // Escape, so both X and Alt+X reach the accelerator test. The keypad flag is not in the mask,
    // so keypad Enter still works for a default button.
    if (iModifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))
        if (!(iModifiers == Qt::AltModifier && iKey != Qt::Key_Return && iKey != Qt::Key_Escape))
            return false;
    if (!isEnabled() || !isVisible() || fMouseIsDown || fKeyIsDown)
        return false;
    bool match = (iKey == Qt::Key_Return || iKey == Qt::Key_Enter) ? fDefault
        : iKey == Qt::Key_Escape                                   ? fCancel
                                                                   : false;
    if (!match) {
        const TCaptionParts parts = ParseCaption(fCaption);
        if (parts.Accelerator >= 0) {
            // A letter key gives its one-letter name, while keys such as Return give a longer name
            // that can never equal the single accelerator character.
            const QString key = QKeySequence(iKey).toString();
            match = key.compare(parts.Text.mid(parts.Accelerator, 1), Qt::CaseInsensitive) == 0;
        }
    }
    if (!match)
        return false;
    // Held during the click so that a nested DialogKey or mouse press, say from a dialog the
    // handler opens, starts no second click; losing the focus clears it early.
    fKeyIsDown = true;
    Click();
    fKeyIsDown = false;
    update();
    return true;
}

void TZtCustomButton::mousePressEvent(QMouseEvent* iEvent)
{
    if (iEvent->button() == Qt::LeftButton && !fKeyIsDown)
        fMouseIsDown = true;
    update();
}

void TZtCustomButton::mouseReleaseEvent(QMouseEvent* iEvent)
{
    GuiGuarded("Button click", [&] {
        // The flag is cleared before Click so that the handler finds no press in progress. A
        // release outside the button drops the click, which lets the user drag away to cancel.
        const bool wasDown = fMouseIsDown;
        fMouseIsDown = false;
        if (wasDown && iEvent->button() == Qt::LeftButton && rect().contains(iEvent->position().toPoint()))
            Click();
        update();
    });
}

void TZtCustomButton::keyPressEvent(QKeyEvent* iEvent)
{
    // Space only arms the button here; the click comes with the release. Other keys go on to the
    // base class, which leaves them for the parent.
    if (fFocusable && iEvent->key() == Qt::Key_Space && iEvent->modifiers() == Qt::NoModifier && !fMouseIsDown
        && !fKeyIsDown) {
        fKeyIsDown = true;
        update();
        return;
    }
    QWidget::keyPressEvent(iEvent);
}

void TZtCustomButton::keyReleaseEvent(QKeyEvent* iEvent)
{
    GuiGuarded("Button key", [&] {
        // A held key can send auto-repeat releases, which must not click; only the real one does.
        // The flag stays set during Click, as in DialogKey.
        if (fKeyIsDown && iEvent->key() == Qt::Key_Space && !iEvent->isAutoRepeat()) {
            Click();
            fKeyIsDown = false;
            update();
            return;
        }
        QWidget::keyReleaseEvent(iEvent);
    });
}

void TZtCustomButton::enterEvent(QEnterEvent*)
{
    fMouseInControl = true;
    update();
}

void TZtCustomButton::leaveEvent(QEvent*)
{
    fMouseInControl = false;
    update();
}

void TZtCustomButton::focusOutEvent(QFocusEvent* iEvent)
{
    // The release may now go to another widget. A flag left set would make DialogKey refuse keys
    // from then on.
    fMouseIsDown = false;
    fKeyIsDown = false;
    QWidget::focusOutEvent(iEvent);
    update();
}

void TZtCustomButton::changeEvent(QEvent* iEvent)
{
    if (iEvent->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(iEvent);
}

void TZtCustomButton::paintEvent(QPaintEvent*)
{
    GuiGuarded("Button paint", [this] {
        bool goOn = true;
        // The handler may use the colour setters and ButtonFont freely because they do not call
        // update(); SetCaption or SetLayout here would schedule another paint each time. Clearing
        // goOn skips all the drawing below.
        if (fOnPaint)
            fOnPaint(*this, goOn);
        if (!goOn)
            return;
        const bool focused = fFocusable && hasFocus();
        // b is the frame drawn now, m the frame that auto-size reserves. m ignores the focus, so a
        // button whose frame grows from 1 to 2 pixels keeps its size.
        const int b = fBorderColor == clNone ? 0 : (fFocusStyle == ZtFSBorder && focused ? 2 : 1);
        const int m = fBorderColor == clNone ? 0 : (fFocusStyle == ZtFSBorder ? 2 : 1);
        const TCaptionParts caption = ParseCaption(fCaption);
        const QFontMetrics metrics(fFont);
        const int captionWidth = caption.Text.isEmpty() ? 0 : metrics.horizontalAdvance(caption.Text);
        const int captionHeight = caption.Text.isEmpty() ? 0 : metrics.height();
        const QImage* image = fImages && fGlyphIndex >= 0 && fGlyphIndex < int(fImages->size())
            ? &(*fImages)[std::size_t(fGlyphIndex)]
            : nullptr;
        const int imageWidth = image ? image->width() : 0;
        const int imageHeight = image ? image->height() : 0;

        if (fAutoSize) {
            const bool vertical = fLayout == blGlyphTop || fLayout == blGlyphBottom;
            // Spacing counts only when both parts exist and lie side by side. An image 16 wide,
            // spacing 4 and a caption 50 wide make 70, and with m = 2 the button becomes 74 wide.
            const int contentWidth = (imageWidth < 1 || captionWidth < 1 || vertical)
                ? std::max(imageWidth, captionWidth)
                : imageWidth + fSpacing + captionWidth;
            const int contentHeight = (imageHeight < 1 || captionHeight < 1 || !vertical)
                ? std::max(imageHeight, captionHeight)
                : imageHeight + fSpacing + captionHeight;
            if (contentWidth > 0 && contentHeight > 0
                && (width() != contentWidth + 2 * m || height() != contentHeight + 2 * m)) {
                // Nothing is drawn at the old size; the next paint finds the size matching and
                // goes on. Without any content the size is left alone.
                resize(contentWidth + 2 * m, contentHeight + 2 * m);
                update();
                return;
            }
        }

        const int W = width();
        const int H = height();
        // Centres within the frame: W = 100, b = 1 and content of 70 give 1 + (98 - 70) / 2 = 15.
        // With b = 2 the result is 15 again, so focus does not move the content.
        const auto centre = [b](int iExtent, int iSize) { return b + ((iExtent - 2 * b) - iSize) / 2; };
        // A negative x means that the part is not drawn.
        QPoint imagePos(-1, -1);
        QPoint captionPos(-1, -1);
        if (!image) {
            if (!caption.Text.isEmpty())
                captionPos = QPoint(centre(W, captionWidth), centre(H, captionHeight));
        } else if (caption.Text.isEmpty()) {
            imagePos = QPoint(centre(W, imageWidth), centre(H, imageHeight));
        } else {
            switch (fLayout) {
            case blGlyphLeft:
                imagePos = QPoint(centre(W, imageWidth + fSpacing + captionWidth), centre(H, imageHeight));
                captionPos = QPoint(imagePos.x() + imageWidth + fSpacing, centre(H, captionHeight));
                break;
            case blGlyphRight:
                captionPos = QPoint(centre(W, captionWidth + fSpacing + imageWidth), centre(H, captionHeight));
                imagePos = QPoint(captionPos.x() + captionWidth + fSpacing, centre(H, imageHeight));
                break;
            case blGlyphTop:
                imagePos = QPoint(centre(W, imageWidth), centre(H, imageHeight + fSpacing + captionHeight));
                captionPos = QPoint(centre(W, captionWidth), imagePos.y() + imageHeight + fSpacing);
                break;
            case blGlyphBottom:
                captionPos = QPoint(centre(W, captionWidth), centre(H, captionHeight + fSpacing + imageHeight));
                imagePos = QPoint(centre(W, imageWidth), captionPos.y() + captionHeight + fSpacing);
                break;
            }
        }
        // A part that does not fit is left out, not clipped. With W = 60, b = 1, image 16, spacing
        // 4 and caption 50, the image starts at -5 and fails the x test below, while the caption
        // ends at 65, past 59, and is reset here.
        if (!fAutoSize) {
            if (imagePos.x() + imageWidth > W - b || imagePos.y() + imageHeight > H - b)
                imagePos = QPoint(-1, -1);
            if (captionPos.x() + captionWidth > W - b || captionPos.y() + captionHeight > H - b)
                captionPos = QPoint(-1, -1);
        }

        QPainter painter(this);
        if (!fTransparent) {
            if (fUseGradient) {
                QLinearGradient gradient(0, 0, 0, H);
                gradient.setColorAt(0, ToQColor(fGradientColor));
                gradient.setColorAt(1, ToQColor(fColor));
                painter.fillRect(rect(), gradient);
            } else {
                painter.fillRect(rect(), ToQColor(fColor));
            }
        }
        if (b > 0) {
            painter.setPen(ToQColor(fBorderColor));
            painter.setBrush(Qt::NoBrush);
            // A one-pixel pen draws the right and bottom lines at x + width and y + height, hence
            // W - 1 and H - 1 to stay inside the widget.
            painter.drawRect(0, 0, W - 1, H - 1);
            if (b == 2)
                painter.drawRect(1, 1, W - 3, H - 3);
        }
        if (image && imagePos.x() >= 0) {
            if (isEnabled()) {
                painter.drawImage(imagePos, *image);
            } else {
                painter.setOpacity(0.4);
                painter.drawImage(imagePos, image->convertToFormat(QImage::Format_Grayscale8));
                painter.setOpacity(1.0);
            }
        }
        if (captionPos.x() >= 0) {
            painter.setFont(fFont);
            painter.setPen(fFontColor == clNone ? palette().color(QPalette::ButtonText) : ToQColor(fFontColor));
            // drawText takes the baseline, while captionPos is the top of the text.
            const int baseline = captionPos.y() + metrics.ascent();
            // In an underlined font the mark would not stand out, so the text is drawn whole.
            // Otherwise it goes out in three pieces, each starting where the last one ended.
            if (caption.Accelerator < 0 || fFont.underline()) {
                painter.drawText(captionPos.x(), baseline, caption.Text);
            } else {
                const QString before = caption.Text.left(caption.Accelerator);
                const QString key = caption.Text.mid(caption.Accelerator, 1);
                const QString after = caption.Text.mid(caption.Accelerator + 1);
                int x = captionPos.x();
                painter.drawText(x, baseline, before);
                x += metrics.horizontalAdvance(before);
                QFont underlined = fFont;
                underlined.setUnderline(true);
                painter.setFont(underlined);
                painter.drawText(x, baseline, key);
                x += QFontMetrics(underlined).horizontalAdvance(key);
                painter.setFont(fFont);
                painter.drawText(x, baseline, after);
            }
        }
    });
}

void TZtGraphicButtonEx::SetFixedCaption(const QString& iValue)
{
    fFixedCaption = iValue;
    Update();
}

void TZtGraphicButtonEx::SetDynamicCaption(const QString& iValue)
{
    fDynamicCaption = iValue;
    Update();
}

// An empty dynamic caption brings the fixed one back, so clearing it is the way to end a temporary
// text.
void TZtGraphicButtonEx::Update() { SetCaption(fDynamicCaption.isEmpty() ? fFixedCaption : fDynamicCaption); }
