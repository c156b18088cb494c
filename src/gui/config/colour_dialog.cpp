/*
 * Lets the user choose one colour configuration from a list of entries per kind, by typing its
 * text or by picking the light and dark colours. All these ways change the dialog's own fConfig
 * and then call UpdatePreviews, which brings the previews, the link button, the text and the
 * list's selection in step. Since those updates could come back as user input, signal blockers and
 * fDontUpdate hold them off. The caller's colour changes only in ShowEditColorConfigDialog, after
 * the dialog has been accepted.
 */
#include "gui/config/colour_dialog.h"

#include "classes/enums/enum_conv.h"
#include "classes/enums/enum_rtti.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/toolbox/gui_tools.h"

#include <QtGui/QPainter>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Kinds whose light and dark colours may differ get a swatch of two halves.
bool ColourDialogSplitSwatch(const TColorConfig& iColor)
{
    // Asked only about list entries. EntryColor builds none of them from a pair of colours, so the
    // pair kind can fall under the default.
    switch (iColor.Mode) {
    case cmSkinColor:
    case cmStyleColor:
    case cmStyleFont:
    case cmSystemColor:
    case cmUnknown:
        return true;
    default:
        return false;
    }
}

QPixmap ColourDialogSwatch(const TColorPair& iColors, bool iSplit, QSize iSize)
{
    QPixmap pixmap(iSize);
    // A new pixmap has undefined content; transparent lets the row's background show in the margin
    // around the swatch.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QRect cell = QRect(QPoint(0, 0), iSize).adjusted(2, 2, -2, -2);
    painter.setPen(Qt::NoPen);
    if (iSplit) {
        QRect left = cell;
        left.setWidth(cell.width() / 2);
        painter.fillRect(left, ToQColor(iColors[0]));
        // Begins right after the left half and takes what remains, so an odd width leaves no gap.
        // For a 44 by 18 icon the cell spans x 2 to 41, the left half 2 to 21 and the right half
        // 22 to 41.
        painter.fillRect(QRect(left.right() + 1, cell.top(), cell.right() - left.right(), cell.height()),
                         ToQColor(iColors[1]));
    } else {
        painter.fillRect(cell, ToQColor(iColors[0]));
    }
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    // A one pixel pen draws a rectangle one pixel wider and higher than its size, so the rectangle
    // is reduced to keep the frame on the cell's own edge.
    painter.drawRect(cell.adjusted(0, 0, -1, -1));
    return pixmap;
}

void ColourDialogPaintPreview(QToolButton* iPreview, TColor iColor)
{
    iPreview->setStyleSheet(u"QToolButton { background-color: %1; border: 1px solid black; }"_s.arg(
        ToQColor(iColor).name()));
}

TColorDialogTab ColourDialogTabOfMode(TColorMode iMode)
{
    switch (iMode) {
    case cmSkinColor:
        return cdtDynamic;
    case cmStyleColor:
        return cdtTheme;
    case cmStyleFont:
        return cdtThemeFont;
    case cmSystemColor:
        return cdtSystem;
    // Single colours, pairs and unknown texts all land here; the constructor moves an unknown text
    // that names a custom colour to the custom tab.
    default:
        return cdtFixed;
    }
}

}  // namespace

TEditColorConfigForm::TEditColorConfigForm(QWidget* iOwner, TSkinManager* iSkinManager, const TColorConfig& iConfig)
    : QDialog(iOwner), fSkinManager(iSkinManager), fConfig(iConfig)
{
    setWindowTitle(TranslateText("Select Color"));
    setObjectName(u"EditColorConfigForm"_s);
    // SelectLight and SelectDark choose through this callable. It receives the colour to start
    // from and changes it only when it returns true; an empty callable counts as a cancelled
    // choice.
    PickColor = [this](QColor& ioColor) {
        QColorDialog dialog(ioColor, this);
        // The program's own palette as the custom colours.
        const QStringList palette = CustomColorPalette();
        for (int i = 0; i < palette.size() && i < QColorDialog::customCount(); ++i)
            QColorDialog::setCustomColor(
                i, ToQColor(TColor(palette[i].section(u'=', 1).toUInt(nullptr, 16))));
        if (dialog.exec() != QDialog::Accepted)
            return false;
        ioColor = dialog.selectedColor();
        return true;
    };

    auto* layout = new QVBoxLayout(this);
    tcMode = new QTabBar(this);
    tcMode->setObjectName(u"tcMode"_s);
    // The order must match the values of TColorDialogTab, because Tab and SetTab cast between the
    // enum and the tab index.
    for (const char* caption : {"Fixed", "Dynamic", "Theme", "Theme Font", "System", "Custom"})
        tcMode->addTab(TranslateText(caption));
    layout->addWidget(tcMode);
    vstColors = new QTreeWidget(this);
    vstColors->setObjectName(u"vstColors"_s);
    vstColors->setColumnCount(2);
    vstColors->setHeaderHidden(true);
    vstColors->setRootIsDecorated(false);
    vstColors->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstColors->setIconSize(QSize(44, 18));
    vstColors->setColumnWidth(0, 56);
    vstColors->header()->setStretchLastSection(true);
    layout->addWidget(vstColors, 1);

    auto* manual = new QGroupBox(TranslateText("Manual Selection"), this);
    manual->setObjectName(u"gbManual"_s);
    auto* grid = new QGridLayout(manual);
    grid->addWidget(new QLabel(TranslateText("Color name or HTML code(s):"), manual), 0, 0);
    edColorString = new QLineEdit(manual);
    edColorString->setObjectName(u"edColorString"_s);
    grid->addWidget(edColorString, 0, 1, 1, 3);
    grid->addWidget(new QLabel(TranslateText("Light/Dark Mode Colors:"), manual), 1, 0);
    shPreviewLight = new QToolButton(manual);
    shPreviewLight->setObjectName(u"shPreviewLight"_s);
    shPreviewDark = new QToolButton(manual);
    shPreviewDark->setObjectName(u"shPreviewDark"_s);
    for (QToolButton* preview : {shPreviewLight, shPreviewDark})
        preview->setFixedSize(48, 22);
    sbLink = new QToolButton(manual);
    sbLink->setObjectName(u"sbLink"_s);
    sbLink->setCheckable(true);
    sbLink->setText(TranslateText("Link"));
    sbLink->setToolTip(TranslateText("Same color in light and dark mode"));
    auto* previews = new QHBoxLayout();
    previews->addWidget(shPreviewLight);
    previews->addWidget(sbLink);
    previews->addWidget(shPreviewDark);
    previews->addStretch(1);
    grid->addLayout(previews, 1, 1, 1, 3);
    grid->addWidget(new QLabel(TranslateText("Select Color:"), manual), 2, 0);
    btnSelectLight = new QPushButton(TranslateText("Light..."), manual);
    btnSelectLight->setObjectName(u"btnSelectLight"_s);
    btnSelectDark = new QPushButton(TranslateText("Dark..."), manual);
    btnSelectDark->setObjectName(u"btnSelectDark"_s);
    auto* pickers = new QHBoxLayout();
    pickers->addWidget(btnSelectLight);
    pickers->addWidget(btnSelectDark);
    pickers->addStretch(1);
    grid->addLayout(pickers, 2, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    layout->addWidget(manual);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnOk = new QPushButton(TranslateText("OK"), this);
    btnOk->setObjectName(u"btnOk"_s);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(TranslateText("Cancel"), this);
    btnCancel->setObjectName(u"btnCancel"_s);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    resize(500, 520);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(tcMode, &QTabBar::currentChanged, this, [this] { GuiGuarded("Colour dialog tab", [&] { FillList(); }); });
    connect(vstColors, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* iItem) {
        GuiGuarded("Colour dialog entry", [&] { EntryFocused(iItem); });
    });
    connect(vstColors, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* iItem) {
        GuiGuarded("Colour dialog entry", [&] {
            // Needed even though a click normally makes the entry current: if the entry was
            // current already and the colour has since been changed through the text, no change of
            // current item is reported, and the dialog would accept the other colour.
            EntryFocused(iItem);
            accept();
        });
    });
    // This signal also fires when the program sets the text, which is why UpdatePreviews raises
    // fDontUpdate around its own setText.
    connect(edColorString, &QLineEdit::textChanged, this, [this](const QString& iText) {
        GuiGuarded("Colour dialog text", [&] { TextEdited(iText); });
    });
    connect(btnSelectLight, &QPushButton::clicked, this, [this] { GuiGuarded("Colour dialog light", [&] { SelectLight(); }); });
    connect(shPreviewLight, &QToolButton::clicked, this, [this] { GuiGuarded("Colour dialog light", [&] { SelectLight(); }); });
    connect(btnSelectDark, &QPushButton::clicked, this, [this] { GuiGuarded("Colour dialog dark", [&] { SelectDark(); }); });
    connect(shPreviewDark, &QToolButton::clicked, this, [this] { GuiGuarded("Colour dialog dark", [&] { SelectDark(); }); });
    // Connected to clicked and not to toggled, so the setChecked calls in UpdatePreviews and
    // SelectDark do not run LinkToggled.
    connect(sbLink, &QToolButton::clicked, this, [this](bool iDown) { GuiGuarded("Colour dialog link", [&] { LinkToggled(iDown); }); });

    // The starting tab: a text naming a custom colour opens on the custom colours, any other
    // colour on its kind's tab.
    if (fSkinManager)
        fCustomColors = fSkinManager->GetCustomColors();
    // The custom colours have to be fetched before this point, as both the choice of the tab and
    // FillList use them. Without a skin manager the list of them stays empty.
    TColorDialogTab tab = ColourDialogTabOfMode(fConfig.Mode);
    if (fConfig.Mode == cmUnknown)
        for (const TCustomColor& custom : fCustomColors)
            if (custom.Name == fConfig.UnknownValue) {
                tab = cdtCustom;
                break;
            }
    {
        // The tab's signal is already connected and would fill the list. It would stay silent,
        // though, if the wanted tab is the one already current, so it is blocked here and the list
        // is filled once below.
        const QSignalBlocker block(tcMode);
        tcMode->setCurrentIndex(int(tab));
    }
    FillList();
    UpdatePreviews();
}

TColorDialogTab TEditColorConfigForm::Tab() const { return TColorDialogTab(tcMode->currentIndex()); }

void TEditColorConfigForm::SetTab(TColorDialogTab iTab) { tcMode->setCurrentIndex(int(iTab)); }

// Bounds the rows FillList creates; each index below this count must be valid for EntryColor on
// the same tab.
int TEditColorConfigForm::EntryCount(TColorDialogTab iTab) const
{
    switch (iTab) {
    case cdtFixed:
        return EnumValueCount<TPredefinedColor>;
    case cdtDynamic:
        return EnumValueCount<TSkinColor>;
    case cdtTheme:
        return int(StyleColorNames().size());
    case cdtThemeFont:
        return int(StyleFontNames().size());
    case cdtSystem:
        return EnumValueCount<TSystemColor>;
    case cdtCustom:
        return int(fCustomColors.size());
    }
    return 0;
}

TColorConfig TEditColorConfigForm::EntryColor(TColorDialogTab iTab, int iIndex) const
{
    switch (iTab) {
    case cdtFixed:
        // The row number is cast straight to the enum, here and for the dynamic and system
        // colours, so these enums have to run from 0 without gaps.
        return TColorConfig(TPredefinedColor(iIndex));
    case cdtDynamic:
        return TColorConfig(TSkinColor(iIndex));
    case cdtTheme:
        return TColorConfig(TStyleColorRef {iIndex});
    case cdtThemeFont:
        return TColorConfig(TStyleFontRef {iIndex});
    case cdtSystem:
        return TColorConfig(TSystemColor(iIndex));
    case cdtCustom:
        // The configuration carries the custom colour's name, not its value. An index outside the
        // list yields a default entry instead of an invalid access.
        return TColorConfig(fCustomColors.value(iIndex).Name);
    }
    return {};
}

// Gives the light colour at index 0 and the dark one at index 1. Without a skin manager nothing
// can be resolved, so a pair is returned as stored and any other kind gives its FixedColor twice.
TColorPair TEditColorConfigForm::Effective() const
{
    if (fSkinManager)
        return fSkinManager->GetEffectiveColors(fConfig);
    if (fConfig.Mode == cmFixedPair)
        return fConfig.FixedColorPair;
    return {fConfig.FixedColor, fConfig.FixedColor};
}

// Rebuilds the rows for the current tab and marks the first one that equals fConfig. It never
// changes fConfig, so looking through the tabs keeps the chosen colour until an entry becomes
// current.
void TEditColorConfigForm::FillList()
{
    const TColorDialogTab tab = Tab();
    fDontUpdate = true;
    {
        // Clearing the tree and setting its current item would otherwise be reported to
        // EntryFocused as choices of the user.
        const QSignalBlocker block(vstColors);
        vstColors->clear();
        int selected = -1;
        const int count = EntryCount(tab);
        const QSize swatch = vstColors->iconSize();
        for (int i = 0; i < count; ++i) {
            const TColorConfig color = EntryColor(tab, i);
            const TColorPair colors
                = fSkinManager ? fSkinManager->GetEffectiveColors(color) : TColorPair {color.FixedColor, color.FixedColor};
            auto* item = new QTreeWidgetItem(vstColors);
            item->setIcon(0, QIcon(ColourDialogSwatch(colors, ColourDialogSplitSwatch(color), swatch)));
            item->setText(1, tab == cdtCustom ? fCustomColors[i].Name : color.ToString());
            if (selected < 0) {
                // A custom entry is compared by name, and only while fConfig holds an unknown
                // text, since such a name is kept in UnknownValue.
                const bool same = tab == cdtCustom ? fConfig.Mode == cmUnknown && fCustomColors[i].Name == fConfig.UnknownValue
                                                   : fConfig.SameAs(color);
                if (same)
                    selected = i;
            }
        }
        if (selected >= 0) {
            QTreeWidgetItem* item = vstColors->topLevelItem(selected);
            vstColors->setCurrentItem(item);
            vstColors->scrollToItem(item);
        }
    }
    fDontUpdate = false;
}

void TEditColorConfigForm::showEvent(QShowEvent* iEvent)
{
    QDialog::showEvent(iEvent);
    // The scroll made by the constructor's FillList ran before the list had its size on screen, so
    // it is repeated once here. Later shows leave the scroll position alone.
    if (fFirstShow) {
        fFirstShow = false;
        if (QTreeWidgetItem* item = vstColors->currentItem())
            vstColors->scrollToItem(item, QAbstractItemView::PositionAtCenter);
    }
}

void TEditColorConfigForm::EntryFocused(QTreeWidgetItem* iItem)
{
    if (fDontUpdate || !iItem)
        return;
    // FillList adds one top-level row per entry in index order, so the row's position is the
    // entry's index on the current tab.
    fConfig = EntryColor(Tab(), vstColors->indexOfTopLevelItem(iItem));
    UpdatePreviews();
}

void TEditColorConfigForm::UpdatePreviews()
{
    const TColorPair colors = Effective();
    ColourDialogPaintPreview(shPreviewLight, colors[0]);
    ColourDialogPaintPreview(shPreviewDark, colors[1]);
    // The link state is derived from the colours each time: equal colours press the button,
    // whatever kind of configuration they come from.
    sbLink->setChecked(colors[0] == colors[1]);
    // While the user is typing, the field is left alone; rewriting it would replace the text and
    // move the cursor in the middle of an entry.
    if (!edColorString->hasFocus()) {
        fDontUpdate = true;
        edColorString->setText(fConfig.ToString());
        fDontUpdate = false;
    }
    // A plain colour or pair leaves no row current. Choosing the same row again then counts as a
    // change and reaches EntryFocused.
    if (fConfig.Mode == cmFixed || fConfig.Mode == cmFixedPair) {
        const QSignalBlocker block(vstColors);
        vstColors->clearSelection();
        vstColors->setCurrentItem(nullptr);
    }
}

void TEditColorConfigForm::TextEdited(const QString& iText)
{
    if (fDontUpdate)
        return;
    // Parsed into a local first, so half-typed text leaves fConfig as it was, and OK then returns
    // the last colour that could be read. The parser goes first, so a custom colour whose name
    // already reads as a colour text is not looked up.
    TColorConfig color;
    bool valid = color.TryFromString(iText);
    // A custom colour's name is colour text too.
    if (!valid)
        for (const TCustomColor& custom : fCustomColors)
            if (custom.Name == iText.trimmed()) {
                color = TColorConfig(custom.Name);
                valid = true;
                break;
            }
    if (!valid)
        return;  // kept until the text reads as a colour
    fConfig = color;
    UpdatePreviews();
}

void TEditColorConfigForm::SelectLight()
{
    // Starts from the colours as they appear now, so picking turns any kind of configuration, a
    // dynamic or theme colour too, into a fixed one.
    const TColorPair colors = Effective();
    QColor picked = ToQColor(colors[0]);
    if (!PickColor || !PickColor(picked) || !picked.isValid())
        return;
    const TColor light = FromQColor(picked);
    // Linked, the picked colour serves both modes. Otherwise the dark colour is kept: red and blue
    // become green and blue when green is picked.
    if (sbLink->isChecked())
        fConfig = TColorConfig(light);
    else
        fConfig = TColorConfig(TColorPair {light, colors[1]});
    UpdatePreviews();
}

void TEditColorConfigForm::SelectDark()
{
    const TColorPair colors = Effective();
    QColor picked = ToQColor(colors[1]);
    if (!PickColor || !PickColor(picked) || !picked.isValid())
        return;
    // Always a pair, even while the link button is pressed, because the light colour must stay
    // what it is.
    fConfig = TColorConfig(TColorPair {colors[0], FromQColor(picked)});
    // Has to come before the button is released, as it sets the button itself from whether the two
    // colours match.
    UpdatePreviews();
    // A dark colour of its own: the two are no longer linked, even when they happen to match.
    sbLink->setChecked(false);
}

void TEditColorConfigForm::LinkToggled(bool iDown)
{
    // Released, the two stay as they are until one of them is picked on its own.
    if (!iDown)
        return;
    const TColorPair colors = Effective();
    // The light colour wins. When both are equal already, fConfig is left untouched, so a dynamic
    // colour that looks the same in both modes stays dynamic.
    if (colors[0] != colors[1])
        fConfig = TColorConfig(colors[0]);
    UpdatePreviews();
}

bool ShowEditColorConfigDialog(TColorConfig& ioConfig, TSkinManager* iSkinManager, QWidget* iOwner,
                               const std::function<int(TEditColorConfigForm&)>& iRun)
{
    TEditColorConfigForm form(iOwner, iSkinManager, ioConfig);
    // A given iRun takes the place of the modal loop and must return QDialog::Accepted for the
    // colour to be taken over. With any other result ioConfig stays unchanged.
    const int result = iRun ? iRun(form) : form.exec();
    if (result != QDialog::Accepted)
        return false;
    ioConfig = form.Config();
    return true;
}
