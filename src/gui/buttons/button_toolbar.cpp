/*
 * Builds a row of buttons on a panel from the type information of an enumeration, one button for
 * each value, addressed by its ordinal. The constructor turns the type's attributes into defaults;
 * LoadDefaultSkin copies these into the live values, LoadSkin overlays a skin's values, and both
 * end in Arrange, which computes the geometry. The event filter lays the row out again when the
 * panel is resized and records the modifier keys of a press, which Clicked passes on with the
 * ordinal.
 */
#include "gui/buttons/button_toolbar.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_rtti.h"
#include "gui/icons/svg_cache.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_palette.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QMenu>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString Text(std::string_view iValue) { return QString::fromUtf8(iValue.data(), qsizetype(iValue.size())); }
// The whole text must be a number: "24" gives 24, while "24px" or an empty text gives the default.
int Number(std::string_view iValue, int iDefault)
{
    bool ok = false;
    const int value = Text(iValue).toInt(&ok);
    return ok ? value : iDefault;
}
// Only "false", in any letter case, is false; an empty text or "0" counts as true.
bool Flag(std::string_view iValue) { return Text(iValue).compare(u"false"_s, Qt::CaseInsensitive) != 0; }

TButtonLayout LayoutFrom(const QString& iText, TButtonLayout iDefault)
{
    if (iText == u"blGlyphLeft"_s) return blGlyphLeft;
    if (iText == u"blGlyphRight"_s) return blGlyphRight;
    if (iText == u"blGlyphTop"_s) return blGlyphTop;
    if (iText == u"blGlyphBottom"_s) return blGlyphBottom;
    return iDefault;
}

// The prefix is optional: "alRight" and "Right" both give taRight. Other texts fall back to
// taLeft.
TToolbarAlign AlignFrom(const QString& iText)
{
    const QString text = iText.startsWith(u"al"_s) ? iText.mid(2) : iText;
    if (text == u"Right"_s)
        return taRight;
    if (text == u"Client"_s)
        return taClient;
    return taLeft;
}

// Carries the ordinal on the button widget, so that eventFilter can tell which button was pressed.
constexpr const char* kOrdinalProperty = "toolbarOrdinal";

}  // namespace

TZtButtonToolbarCore::TZtButtonToolbarCore(QWidget* iPanel, const TSkinManager* iSkinManager, const TEnumTypeInfo& iType)
    : QObject(iPanel), fPanel(iPanel), fSkinManager(iSkinManager)
{
    fDefaultSkin = std::make_unique<TZtButtonSkin>(iSkinManager);
    // The panel's look is taken before anything changes it, because LoadDefaultSkin restores these
    // values later. The button width is cut to a whole number: a height of 32 gives 38.
    fDefaultHeight = fPanel->height();
    fDefaultBackgroundColor = fPanel->palette().color(QPalette::Window);
    fDefaultAutoFill = fPanel->autoFillBackground();
    fDefaultButtonWidth = int(fDefaultHeight * 1.2);
    // Type information of a catalogue enumeration always starts at 0 and counts up.
    Q_ASSERT(iType.Count() > 0);

    QString imagePrefix;
    int imageSize = 16;
    int fontSize = 8;
    bool showCaptions = true;
    TButtonLayout layout = blGlyphTop;
    for (const TEnumAttribute& attribute : iType.Attributes) {
        // A negative ordinal marks an attribute of the whole type; those of single values are read
        // in the button loop below.
        if (attribute.Ordinal >= 0)
            continue;
        if (attribute.Name == "ToolbarImagePrefixAttribute") imagePrefix = Text(attribute.Value);
        else if (attribute.Name == "ToolbarImageSizeAttribute") imageSize = Number(attribute.Value, imageSize);
        else if (attribute.Name == "ToolbarDefaultWidthAttribute") fDefaultButtonWidth = Number(attribute.Value, fDefaultButtonWidth);
        else if (attribute.Name == "ToolbarFontSizeAttribute") fontSize = Number(attribute.Value, fontSize);
        else if (attribute.Name == "ToolbarShowCaptionsAttribute") showCaptions = Flag(attribute.Value);
        else if (attribute.Name == "ToolbarLayoutAttribute") layout = LayoutFrom(Text(attribute.Value), layout);
        else if (attribute.Name == "ToolbarFullWidthAttribute") fDefaultFullWidth = Flag(attribute.Value);
    }
    for (int state = 0; state < 4; ++state)
        fDefaultSkin->GetStateConfig(TButtonState(state)).FontSize = fontSize;

    TSVGCache& cache = TSVGCache::Global();
    const QString category = imagePrefix.toLower();
    const int count = iType.Count();
    fImages.reserve(std::size_t(count));
    // A value without a picture still gets an empty image, so the index in fImages stays equal to
    // the ordinal. The list is complete before the buttons receive a pointer to it.
    for (int i = 0; i < count; ++i) {
        const QString name = RttiEnumToKey(&iType, i).toLower();
        fImages.push_back(cache.Contains(category, name) ? cache.GetSVG(category, name, false, imageSize) : QImage());
    }

    fButtons.resize(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        TButtonInfo& info = fButtons[std::size_t(i)];
        info.Value = i;
        info.Key = RttiEnumToKey(&iType, i);
        info.Skin = std::make_unique<TZtButtonSkin>(*fDefaultSkin);
        info.DefaultWidth = fDefaultButtonWidth;
        const QString caption = RttiEnumToCaption(&iType, i, {});
        // Starts from the type-wide choice. The button's own attribute is combined with OR, so it
        // can add a caption but not take one away.
        bool showCaption = showCaptions;
        bool noImage = false;
        bool panelOnly = false;
        for (const TEnumAttribute& attribute : iType.Attributes) {
            if (attribute.Ordinal != i)
                continue;
            if (attribute.Name == "ToolbarButtonAlignAttribute") info.DefaultAlign = AlignFrom(Text(attribute.Value));
            else if (attribute.Name == "ToolbarButtonWidthAttribute") info.DefaultWidth = Number(attribute.Value, info.DefaultWidth);
            else if (attribute.Name == "ToolbarButtonMarginLeftAttribute") info.DefaultMarginLeft = Number(attribute.Value, 0);
            else if (attribute.Name == "ToolbarButtonMarginRightAttribute") info.DefaultMarginRight = Number(attribute.Value, 0);
            else if (attribute.Name == "ToolbarButtonShowCaptionAttribute") showCaption = showCaption || Flag(attribute.Value);
            else if (attribute.Name == "ToolbarButtonNoImageAttribute") noImage = Flag(attribute.Value);
            else if (attribute.Name == "ToolbarButtonPanelOnly") panelOnly = Flag(attribute.Value);
        }
        info.DefaultCaption = showCaption ? caption : QString();

        info.Panel = new QWidget(fPanel);
        info.Button = new TZtGraphicButtonEx(info.Panel);
        info.Button->SetLayout(layout);
        // The tooltip has the caption even when the button itself shows none.
        info.Button->setToolTip(caption);
        info.Button->setProperty(kOrdinalProperty, i);
        if (!noImage)
            info.Button->SetGlyph(&fImages, i);
        // A panel-only value hides just the button; its panel stays and is laid out like the
        // others.
        info.Button->setVisible(!panelOnly);
        // The handler looks the button up by ordinal on each paint, so a changed Active flag or
        // skin needs no new handler, just a repaint.
        info.Button->SetPaintHandler([this, i](TZtCustomButton& iButton, bool&) {
            const TButtonInfo& button = fButtons[std::size_t(i)];
            button.Skin->HandleButton(iButton, button.Active);
        });
        info.Button->SetClickHandler([this, i] { GuiGuarded("Toolbar button", [&] { Clicked(i); }); });
        info.Button->installEventFilter(this);
        info.Panel->show();
    }
    // Installed after the buttons are complete, since setting the height in LoadDefaultSkin can
    // already cause a resize and with it a call of Arrange.
    fPanel->installEventFilter(this);
    LoadDefaultSkin();
}

TZtButtonToolbarCore::~TZtButtonToolbarCore()
{
    // Removed first, so that no resize event reaches Arrange while the button panels are going.
    // Each button is a child of its panel and is deleted with it.
    fPanel->removeEventFilter(this);
    for (TButtonInfo& info : fButtons)
        delete info.Panel;
}

void TZtButtonToolbarCore::SetVisible(int iOrdinal, bool iValue)
{
    TButtonInfo& info = fButtons.at(std::size_t(iOrdinal));
    // The wish is stored in any case, but the panel and the layout are touched only if PanelShown
    // now answers differently. An ordinal out of range makes at() throw.
    const bool before = PanelShown(info);
    info.IsVisible = iValue;
    if (PanelShown(info) != before) {
        info.Panel->setVisible(PanelShown(info));
        info.Panel->update();
        Arrange();
    }
}

void TZtButtonToolbarCore::SetEnabled(int iOrdinal, bool iValue)
{
    TZtGraphicButtonEx* button = Button(iOrdinal);
    button->setEnabled(iValue);
    button->update();
}

void TZtButtonToolbarCore::SetActive(int iOrdinal, bool iValue)
{
    TButtonInfo& info = fButtons.at(std::size_t(iOrdinal));
    info.Active = iValue;
    info.Button->update();
}

void TZtButtonToolbarCore::SetPopupMenu(int iOrdinal, QMenu* iMenu) { fButtons.at(std::size_t(iOrdinal)).PopupMenu = iMenu; }

void TZtButtonToolbarCore::ShowPopupMenu(int iOrdinal, QMenu* iMenu)
{
    if (!iMenu)
        return;
    TZtGraphicButtonEx* button = Button(iOrdinal);
    // Opens at the button's lower left corner; for a button 30 high that is the point (0, 30) in
    // its own coordinates. popup() returns without waiting for a choice.
    iMenu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

// Resets the live values to the defaults. LoadSkin uses the live values as its fallbacks, so when
// changing skins call this first, or settings the new skin lacks would remain from the old one.
void TZtButtonToolbarCore::LoadDefaultSkin()
{
    fPanel->setFixedHeight(fDefaultHeight);
    QPalette palette = fPanel->palette();
    palette.setColor(QPalette::Window, fDefaultBackgroundColor);
    fPanel->setPalette(palette);
    fPanel->setAutoFillBackground(fDefaultAutoFill);
    fFullWidth = fDefaultFullWidth;
    for (TButtonInfo& info : fButtons) {
        info.Align = info.DefaultAlign;
        // Arrange gives a client button the room that is left and ignores its stored width.
        if (info.Align != taClient)
            info.Width = info.DefaultWidth;
        info.MarginLeft = info.DefaultMarginLeft;
        info.MarginTop = info.DefaultMarginTop;
        info.MarginRight = info.DefaultMarginRight;
        info.MarginBottom = info.DefaultMarginBottom;
        info.Caption = info.DefaultCaption;
        info.Button->SetFixedCaption(info.Caption);
        *info.Skin = *fDefaultSkin;
        // Cleared before PanelShown is asked below, so that a button hidden by the previous skin
        // can come back.
        info.HiddenBySkin = false;
        info.Panel->setVisible(PanelShown(info));
    }
    Arrange();
}

void TZtButtonToolbarCore::LoadSkin(IConfigValues* iValues)
{
    if (!iValues)
        return;
    fPanel->setFixedHeight(iValues->ReadInteger(u"Height"_s, fPanel->height()));
    const QColor current = fPanel->palette().color(QPalette::Window);
    const TColor color = iValues->ReadColor(u"BackgroundColor"_s, FromQColor(current));
    // With an unchanged colour the palette and the fill setting stay as they are. A new colour
    // also needs the automatic fill, because a plain child widget does not paint its Window colour
    // otherwise.
    if (ToQColor(color) != current) {
        QPalette palette = fPanel->palette();
        palette.setColor(QPalette::Window, ToQColor(color));
        fPanel->setPalette(palette);
        fPanel->setAutoFillBackground(true);
    }
    fFullWidth = iValues->ReadOnOff(u"FullWidth"_s, fFullWidth);
    for (TButtonInfo& info : fButtons) {
        const QString& k = info.Key;
        // Kept apart from IsVisible, so loading a skin does not overwrite what SetVisible asked
        // for.
        info.HiddenBySkin = !iValues->ReadOnOff(k + u"ButtonVisible"_s, true);
        info.Panel->setVisible(PanelShown(info));
        // The general key is read first and the button's own key second, each falling back to the
        // value so far. With ButtonWidth 40 and a width of 60 under one button's own key, that
        // button gets 60 and the others 40.
        for (const QString& prefix : {QString(), k}) {
            info.MarginLeft = iValues->ReadInteger(prefix + u"ButtonMarginLeft"_s, info.MarginLeft);
            info.MarginRight = iValues->ReadInteger(prefix + u"ButtonMarginRight"_s, info.MarginRight);
            info.MarginTop = iValues->ReadInteger(prefix + u"ButtonMarginTop"_s, info.MarginTop);
            info.MarginBottom = iValues->ReadInteger(prefix + u"ButtonMarginBottom"_s, info.MarginBottom);
            info.Width = iValues->ReadInteger(prefix + u"ButtonWidth"_s, info.Width);
        }
        info.Caption = iValues->ReadString(k + u"ButtonCaption"_s, info.Caption);
        info.Button->SetFixedCaption(info.Caption);
        info.Skin->LoadSkinWithPrefixes(iValues, {u"Button"_s, k + u"Button"_s});
        info.Button->update();
    }
    Arrange();
}

// Lays out the shown panels in ordinal order: left buttons from the left edge, right buttons from
// the right edge, and client buttons in the gap between.
void TZtButtonToolbarCore::Arrange()
{
    const int width = fPanel->width();
    const int height = fPanel->height();
    std::vector<TButtonInfo*> shown;
    int margins = 0;
    for (TButtonInfo& info : fButtons)
        if (PanelShown(info)) {
            shown.push_back(&info);
            margins += info.MarginLeft + info.MarginRight;
        }
    std::vector<int> widths;
    for (TButtonInfo* info : shown)
        widths.push_back(info->Width);
    if (fFullWidth && !shown.empty()) {
        // Full width shares out what the margins leave. A panel 200 wide with margins of 10 in
        // total and three buttons has 190 to share: 63 each and 1 over, so the widths are 64, 63
        // and 63.
        const int available = width - margins;
        const int share = available / int(shown.size());
        // With less than one pixel for each button, or a negative rest, the buttons keep their own
        // widths.
        if (share >= 1) {
            const int remainder = available - share * int(shown.size());
            for (std::size_t i = 0; i < shown.size(); ++i)
                widths[i] = share + (int(i) < remainder ? 1 : 0);
        }
    }
    // Sizes are held at 0 or more, since margins can exceed the room there is. The button fills
    // its panel.
    const auto place = [&](TButtonInfo& iInfo, int iX, int iWidth) {
        iInfo.Panel->setGeometry(iX, iInfo.MarginTop, std::max(0, iWidth), std::max(0, height - iInfo.MarginTop - iInfo.MarginBottom));
        iInfo.Button->setGeometry(0, 0, iInfo.Panel->width(), iInfo.Panel->height());
    };
    int left = 0;
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i]->Align == taLeft) {
            left += shown[i]->MarginLeft;
            place(*shown[i], left, widths[i]);
            left += widths[i] + shown[i]->MarginRight;
        }
    // Runs backwards so that the last right button touches the edge and the order on screen still
    // follows the ordinals. Two buttons 40 wide without margins on a panel of 200 land at 120 and
    // 160.
    int right = width;
    for (std::size_t i = shown.size(); i-- > 0;)
        if (shown[i]->Align == taRight) {
            right -= shown[i]->MarginRight + widths[i];
            place(*shown[i], right, widths[i]);
            right -= shown[i]->MarginLeft;
        }
    // Needs the final left and right: with 80 and 160 and no margins the client gets x 80 and
    // width 80. In full-width mode a single client ends up with just its share.
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i]->Align == taClient)
            place(*shown[i], left + shown[i]->MarginLeft, right - left - shown[i]->MarginLeft - shown[i]->MarginRight);
}

bool TZtButtonToolbarCore::eventFilter(QObject* iWatched, QEvent* iEvent)
{
    if (iWatched == fPanel && iEvent->type() == QEvent::Resize)
        GuiGuarded("Toolbar layout", [this] { Arrange(); });
    else if (iEvent->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(iEvent);
        // The panel carries no ordinal, so a press on it is ignored here. The click handler
        // receives no modifiers, which is why they are kept from the press that comes before it.
        const QVariant ordinal = iWatched->property(kOrdinalProperty);
        if (mouse->button() == Qt::LeftButton && ordinal.isValid())
            fButtons.at(std::size_t(ordinal.toInt())).ShiftState = mouse->modifiers();
    }
    // The base version returns false, so the button still gets the press and can turn it into a
    // click.
    return QObject::eventFilter(iWatched, iEvent);
}

void TZtButtonToolbarCore::Clicked(int iOrdinal)
{
    const TButtonInfo& info = fButtons.at(std::size_t(iOrdinal));
    // A button with a popup menu opens it instead of reporting the click; OnButtonClick is not
    // called then.
    if (info.PopupMenu)
        ShowPopupMenu(iOrdinal, info.PopupMenu);
    else if (OnButtonClick)
        OnButtonClick(iOrdinal, info.ShiftState);
}
