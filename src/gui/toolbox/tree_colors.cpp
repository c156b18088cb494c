/*
 * Keeps a set of colours with an item view, in a dynamic property, and fills it from configuration
 * values. Loading starts from the set TreeColorsOf returns, replaces the colours found under their
 * keys and hands the result to SetTreeColors, which stores it and copies three of the colours into
 * the palette. The enum value of a colour is its index in both the set and the key table. Two
 * helpers stand apart from the colours: one lets the user choose the header sections to show, the
 * other visits the nodes below a view's root.
 */
#include "gui/toolbox/tree_colors.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/select_items.h"
#include "gui/skins/skin_palette.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QVariant>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QHeaderView>

using namespace Qt::StringLiterals;

namespace {

constexpr const char* kTreeColorsProperty = "sendalonTreeColors";

const std::array<QString, kTreeColorCount>& Keys()
{
    // The order must match TTreeColor, because keys are looked up by enum value: tcGridLine is 7
    // and must find "GridLineColor". A string left out would still compile and leave an empty key
    // at the end.
    static const std::array<QString, kTreeColorCount> keys {
        u"BorderColor"_s,
        u"DisabledColor"_s,
        u"DropMarkColor"_s,
        u"DropTargetBorderColor"_s,
        u"DropTargetColor"_s,
        u"FocusedSelectionBorderColor"_s,
        u"FocusedSelectionColor"_s,
        u"GridLineColor"_s,
        u"HeaderHotColor"_s,
        u"HotColor"_s,
        u"SelectionRectangleBlendColor"_s,
        u"SelectionRectangleBorderColor"_s,
        u"TreeLineColor"_s,
        u"UnfocusedSelectionBorderColor"_s,
        u"UnfocusedSelectionColor"_s,
    };
    return keys;
}

TTreeColors FromPalette(const QPalette& iPalette)
{
    TTreeColors colors;
    const TColor highlight = FromQColor(iPalette.color(QPalette::Active, QPalette::Highlight));
    const TColor inactive = FromQColor(iPalette.color(QPalette::Inactive, QPalette::Highlight));
    const TColor mid = FromQColor(iPalette.color(QPalette::Mid));
    colors[tcBorder] = mid;
    colors[tcDisabled] = FromQColor(iPalette.color(QPalette::Disabled, QPalette::Text));
    colors[tcDropMark] = highlight;
    colors[tcDropTargetBorder] = highlight;
    colors[tcDropTarget] = highlight;
    colors[tcFocusedSelectionBorder] = highlight;
    colors[tcFocusedSelection] = highlight;
    colors[tcGridLine] = FromQColor(iPalette.color(QPalette::Midlight));
    colors[tcHeaderHot] = FromQColor(iPalette.color(QPalette::ButtonText));
    colors[tcHot] = FromQColor(iPalette.color(QPalette::Text));
    colors[tcSelectionRectangleBlend] = highlight;
    colors[tcSelectionRectangleBorder] = highlight;
    colors[tcTreeLine] = mid;
    colors[tcUnfocusedSelectionBorder] = inactive;
    colors[tcUnfocusedSelection] = inactive;
    return colors;
}

}  // namespace

Q_DECLARE_METATYPE(TTreeColors)

QString TreeColorKey(TTreeColor iColor) { return Keys().at(std::size_t(iColor)); }

TTreeColors TreeColorsOf(const QAbstractItemView* iView)
{
    // A view that was given no set has no such property; the variant is then invalid, cannot be
    // converted, and the palette decides.
    const QVariant stored = iView->property(kTreeColorsProperty);
    if (stored.canConvert<TTreeColors>())
        return stored.value<TTreeColors>();
    return FromPalette(iView->palette());
}

void SetTreeColors(QAbstractItemView* iView, const TTreeColors& iColors)
{
    iView->setProperty(kTreeColorsProperty, QVariant::fromValue(iColors));
    QPalette palette = iView->palette();
    // A colour that names none (clNone, an unknown system colour) leaves the role as it is.
    auto set = [&palette](QPalette::ColorGroup iGroup, QPalette::ColorRole iRole, TColor iColor) {
        const QColor colour = ToQColor(iColor);
        if (colour.isValid())
            palette.setColor(iGroup, iRole, colour);
    };
    set(QPalette::Active, QPalette::Highlight, iColors[tcFocusedSelection]);
    set(QPalette::Inactive, QPalette::Highlight, iColors[tcUnfocusedSelection]);
    set(QPalette::Disabled, QPalette::Text, iColors[tcDisabled]);
    iView->setPalette(palette);
    // Only three colours reach the palette, so the repaint is asked for explicitly, for rows drawn
    // with the others.
    iView->viewport()->update();
}

void LoadTreeColors(IConfigValues* iValues, TTreeColors& ioColors)
{
    if (!iValues)
        return;
    for (int i = 0; i < kTreeColorCount; ++i)
        ioColors.Colors[std::size_t(i)] = iValues->ReadColor(Keys()[std::size_t(i)], ioColors.Colors[std::size_t(i)]);
}

void LoadTreeColors(IConfigValues* iValues, QAbstractItemView* iView)
{
    // The complete set is stored even when the section names no colour. From then on TreeColorsOf
    // returns that copy, and later palette changes no longer show in it.
    TTreeColors colors = TreeColorsOf(iView);
    LoadTreeColors(iValues, colors);
    SetTreeColors(iView, colors);
}

bool SelectTreeColumnsDialog(QHeaderView* iHeader, const std::function<int(TSelectItemsForm&)>& iRun)
{
    if (!iRun && !DialogsAreInteractive())
        return false;
    const int count = iHeader->count();
    TSelectItemsForm form(iHeader->window());
    form.setWindowTitle(TranslateText("Select Columns"));
    QStringList captions;
    const QAbstractItemModel* model = iHeader->model();
    // The index is the logical one here and in the calls below, so columns the user has dragged
    // elsewhere are still listed in model order.
    for (int i = 0; i < count; ++i)
        captions << (model ? model->headerData(i, iHeader->orientation(), Qt::DisplayRole).toString() : QString());
    form.SetItems(captions);
    for (int i = 0; i < count; ++i)
        form.SetSelected(i, !iHeader->isSectionHidden(i));
    const int result = iRun ? iRun(form) : form.exec();
    if (result != QDialog::Accepted)
        return false;
    // The header may have lost sections while the dialog was open, so its count is read again
    // beside the old one.
    for (int i = 0; i < count && i < iHeader->count(); ++i)
        iHeader->setSectionHidden(i, !form.GetSelected(i));
    return true;
}

namespace {

void Walk(const QAbstractItemModel* iModel, const QModelIndex& iParent,
          const std::function<void(const QModelIndex&)>& iProc)
{
    // The row count is read once per parent, so iProc must not insert or remove rows among the
    // siblings being visited. Children are counted after iProc has seen their parent, so children
    // it adds there are visited too.
    const int rows = iModel->rowCount(iParent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = iModel->index(row, 0, iParent);
        iProc(index);
        Walk(iModel, index, iProc);
    }
}

}  // namespace

void ForEachNode(const QAbstractItemView* iView, const std::function<void(const QModelIndex&)>& iProc)
{
    if (const QAbstractItemModel* model = iView->model())
        Walk(model, iView->rootIndex(), iProc);
}
