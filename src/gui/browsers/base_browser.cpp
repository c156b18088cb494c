/*
 * Implements the panels that sit inside the browser host and the adapters through which the
 * factory creates them. A panel's constructor picks its caption and column attributes out of a
 * preset element, and SaveAsXML writes the same attributes back, so the two sides must agree on
 * names and formats. Tree panels keep the column attributes as text until the view exists:
 * SetVirtualTree has to come before ApplyColumnSettings, ApplySkin and the commands, which do
 * nothing without a tree. A playlist panel obtains its tree from one program-wide maker, which
 * must be installed before the first such panel is constructed.
 */
#include "gui/browsers/base_browser.h"

#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "classes/model/instance_data.h"
#include "classes/texts/font_text.h"
#include "classes/xml/sxml.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/toolbox/tree_colors.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

#include <cmath>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace {

// These names are written into preset files and read back from them; with a name changed, the
// setting in presets already saved is no longer found.
const QString kCaption = u"Caption"_s;
const QString kColumnWidths = u"ColumnWidths"_s;
const QString kColumnOrder = u"ColumnOrder"_s;
const QString kSortColumn = u"SortColumn"_s;
const QString kSortDirection = u"SortDirection"_s;

// A null element and a missing attribute both give an empty text, so a panel made without a preset
// takes the same path as one whose preset lacks the attribute.
QString AttributeOrEmpty(ISXMLNode* iXML, const QString& iName)
{
    return iXML && iXML->HasAttribute(iName) ? iXML->GetAttribute(iName) : QString();
}

// Separates "no number" from the number zero, which ApplyColumnSettings needs because zero stands
// for a hidden column. " 120" gives 120 and "0" gives 0, while "" and "12px" give nullopt and
// leave the fallback to the caller.
std::optional<int> ToInt(const QString& iText)
{
    bool ok = false;
    const int value = iText.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Every row of the tree the same height, whatever the text's own height.
class TNodeHeightDelegate final : public QStyledItemDelegate {
public:
    TNodeHeightDelegate(QObject* iParent, int iHeight) : QStyledItemDelegate(iParent), fHeight(iHeight) {}
    // Changes the stored number and nothing else; rows already laid out keep their height until
    // the view is laid out again, as ApplyNodeHeight does.
    void SetHeight(int iHeight) { fHeight = iHeight; }
    QSize sizeHint(const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(iOption, iIndex);
        size.setHeight(fHeight);
        return size;
    }

private:
    int fHeight;
};

// The one maker shared by all playlist panels. It is handed out by reference so that
// SetBrowserPlaylistTreeMaker can assign to it, and as a local static it exists from the first
// call, whatever order global objects are constructed in.
TBrowserPlaylistTreeMaker& PlaylistTreeMaker()
{
    static TBrowserPlaylistTreeMaker maker;
    return maker;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseBrowserForm

TBaseBrowserForm::TBaseBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, const QString& iCustomCaption,
                                   ISXMLNode* iXML)
    : TBaseInstanceForm(nullptr, iInstance, iSkinManager, Qt::Widget),
      fCustomCaption(iXML ? AttributeOrEmpty(iXML, kCaption) : iCustomCaption),
      fOptions(ReadBrowserOptions(iInstance))
{
}

TBaseBrowserForm::~TBaseBrowserForm() = default;

QString TBaseBrowserForm::GetCaption() const
{
    return fCustomCaption.isEmpty() ? GetClassDescription() : fCustomCaption;
}

QString TBaseBrowserForm::GetHintCaption() const { return GetCaption(); }

// Throws where FactoryOf gives null, so callers such as GetSelection can use the result without a
// test.
IFactory* TBaseBrowserForm::Factory() const
{
    IFactory* factory = FactoryOf(Instance());
    if (!factory)
        throw Exception(u"The instance has no factory"_s);
    return factory;
}

// Even the empty list comes from the factory, so an instance without one ends in the exception of
// Factory().
Ref<IPlaylist> TBaseBrowserForm::GetSelection() { return Factory()->CreatePlaylist(); }

void TBaseBrowserForm::ExecuteBrowserCommand(TBrowserCommand) { }

Ref<ISXMLNode> TBaseBrowserForm::SaveAsXML(ISXMLDocument* iDocument)
{
    Ref<ISXMLNode> element = iDocument->CreateElement(GetClassID());
    // Left out when empty: the constructor reads a missing attribute as an empty caption, and the
    // reloaded panel goes on using its class description.
    if (!fCustomCaption.isEmpty())
        element->SetAttribute(kCaption, fCustomCaption);
    return element;
}

// The handler is tested first, so no items are copied when nobody would receive them. The local
// reference holds the list while the handler runs.
void TBaseBrowserForm::InsertSelection(TInsertPosition iPosition)
{
    if (!fOnInsert)
        return;
    Ref<IPlaylist> selection = GetSelection();
    if (selection && selection->GetCount() > 0)
        fOnInsert(this, selection.get(), iPosition);
}

// ---------------------------------------------------------------------------------------------
// TBaseVTBrowserForm

TBaseVTBrowserForm::TBaseVTBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                       const QString& iCustomCaption, ISXMLNode* iXML)
    : TBaseBrowserForm(iInstance, iSkinManager, iCustomCaption, iXML),
      fXMLColumnWidths(AttributeOrEmpty(iXML, kColumnWidths)),
      fXMLColumnOrder(AttributeOrEmpty(iXML, kColumnOrder)),
      fXMLSortColumn(AttributeOrEmpty(iXML, kSortColumn)),
      fXMLSortDirection(AttributeOrEmpty(iXML, kSortDirection))
{
}

// Keeps the pointer without taking ownership. A height of 0 means none has been set yet; the
// provisional one is the font height plus 7, so 16 gives 23, until ApplySkin sets the skin's
// value.
void TBaseVTBrowserForm::SetVirtualTree(QTreeView* iTree)
{
    fVirtualTree = iTree;
    if (fVirtualTree && fNodeHeight == 0)
        fNodeHeight = QFontMetrics(fVirtualTree->font()).height() + 7;
}

// Applies widths, then order, then sorting. The widths decide whether anything happens: a preset
// that has an order or a sort column but no widths leaves the header as it is.
void TBaseVTBrowserForm::ApplyColumnSettings()
{
    if (!fVirtualTree || fXMLColumnWidths.isEmpty())
        return;
    QHeaderView* header = fVirtualTree->header();
    const int columns = header->count();

    // Empty parts are kept here so that the position in the text stays the logical column number:
    // "120,,80" sets columns 0 and 2 and leaves column 1 at its present size. Surplus entries are
    // ignored.
    const QStringList widths = fXMLColumnWidths.split(u',');
    for (int i = 0; i < widths.size() && i < columns; ++i) {
        const int width = ToInt(widths[i]).value_or(header->sectionSize(i));
        // Zero is how SaveAsXML records a hidden column. Its former width is not in the preset, so
        // a column shown again later gets whatever size the header holds for it.
        if (width == 0) {
            header->setSectionHidden(i, true);
        } else {
            header->setSectionHidden(i, false);
            header->resizeSection(i, width);
        }
    }

    // Entry n names the logical column that belongs at visual position n, and positions are filled
    // from the left. With "2,1,0" on columns 0 1 2, the first move gives 2 0 1, the second 2 1 0,
    // and the third changes nothing.
    const QStringList order = fXMLColumnOrder.split(u',', Qt::SkipEmptyParts);
    for (int position = 0; position < order.size() && position < columns; ++position) {
        const std::optional<int> column = ToInt(order[position]);
        // An unreadable or out-of-range entry is passed over, but the position still advances, so
        // the entries after it keep their own places.
        if (!column || *column < 0 || *column >= columns)
            continue;
        // moveSection works on visual positions, and earlier moves have shifted them, so the
        // column's current position is looked up anew for each move.
        header->moveSection(header->visualIndex(*column), position);
    }

    // A missing direction counts as descending, as does "Descending"; any other text counts as
    // ascending. A missing or unreadable column keeps the one the header marks now.
    if (header->isSortIndicatorShown()) {
        const int column = ToInt(fXMLSortColumn).value_or(header->sortIndicatorSection());
        const Qt::SortOrder direction = fXMLSortDirection.isEmpty() || fXMLSortDirection == u"Descending"_s
                                            ? Qt::DescendingOrder
                                            : Qt::AscendingOrder;
        // With sorting enabled, the view sorts and moves the glyph together. Otherwise the call
        // sets just the glyph and the view itself does not sort the rows.
        if (fVirtualTree->isSortingEnabled())
            fVirtualTree->sortByColumn(column, direction);
        else
            header->setSortIndicator(column, direction);
    }
}

Ref<ISXMLNode> TBaseVTBrowserForm::SaveAsXML(ISXMLDocument* iDocument)
{
    Ref<ISXMLNode> element = TBaseBrowserForm::SaveAsXML(iDocument);
    if (!fVirtualTree)
        return element;
    QHeaderView* header = fVirtualTree->header();
    QStringList widths;
    QStringList order;
    // The index has two meanings here: a logical column for the widths and a visual position for
    // the order. Columns 0 1 2 of width 100, 80 and 60, shown as 2 0 1 with column 1 hidden, give
    // "100,0,60" and "2,0,1", the form ApplyColumnSettings reads.
    for (int i = 0; i < header->count(); ++i) {
        widths << QString::number(header->isSectionHidden(i) ? 0 : header->sectionSize(i));
        order << QString::number(header->logicalIndex(i));
    }
    element->SetAttribute(kColumnWidths, widths.join(u','));
    element->SetAttribute(kColumnOrder, order.join(u','));
    if (header->isSortIndicatorShown()) {
        element->SetAttribute(kSortColumn, QString::number(header->sortIndicatorSection()));
        element->SetAttribute(kSortDirection, header->sortIndicatorOrder() == Qt::AscendingOrder
                                                  ? u"Ascending"_s
                                                  : u"Descending"_s);
    }
    return element;
}

void TBaseVTBrowserForm::ExecuteBrowserCommand(TBrowserCommand iCommand)
{
    TBaseBrowserForm::ExecuteBrowserCommand(iCommand);
    if (!fVirtualTree)
        return;
    // Lets the view's own key handling move the cursor, so expanding, collapsing and scrolling
    // follow its usual rules. sendEvent delivers before it returns, which is why the event may
    // live on the stack.
    auto sendKey = [this](int iKey) {
        fVirtualTree->setFocus();
        QKeyEvent press(QEvent::KeyPress, iKey, Qt::NoModifier);
        QCoreApplication::sendEvent(fVirtualTree, &press);
    };
    switch (iCommand) {
    case bcFocus:
        fVirtualTree->setFocus();
        break;
    case bcCursorUp:
        sendKey(Qt::Key_Up);
        break;
    case bcCursorDown:
        sendKey(Qt::Key_Down);
        break;
    case bcCursorLeft:
        sendKey(Qt::Key_Left);
        break;
    case bcCursorRight:
        sendKey(Qt::Key_Right);
        break;
    // Toggles the whole row of the current index and leaves the other selected rows alone; without
    // a current row nothing changes.
    case bcToggleSelect: {
        const QModelIndex current = fVirtualTree->currentIndex();
        if (current.isValid() && fVirtualTree->selectionModel())
            fVirtualTree->selectionModel()->select(current, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
        break;
    }
    // Reload, page changes and inserts end here because the host carries them out itself before
    // passing the command on.
    default:
        break;
    }
}

void TBaseVTBrowserForm::ApplySkin()
{
    if (!fVirtualTree)
        return;
    QFont font = fVirtualTree->font();
    if (TSkinManager* skin = SkinManager()) {
        Ref<IConfigValues> section = skin->GetSectionValues(u"Browser"_s);
        QPalette palette = fVirtualTree->palette();
        const TColor current = RGBToColor(palette.color(QPalette::Base).red(), palette.color(QPalette::Base).green(),
                                          palette.color(QPalette::Base).blue());
        const TColor background =
            skin->GetEffectiveColorFromString(section->ReadString(u"BackgroundColor"_s, QString()), current);
        palette.setColor(QPalette::Base, ToQColor(background));
        fVirtualTree->setPalette(palette);
        LoadTreeColors(section.get(), fVirtualTree);

        TFont skinFont;
        skinFont.Name = font.family();
        // TFont sizes are in points, but a font set in pixels reports no point size (-1), so its
        // pixels are converted at 96 per inch: 16 pixels become 12 points.
        skinFont.Size = font.pointSize() > 0 ? font.pointSize() : int(std::lround(font.pixelSize() * 72.0 / 96.0));
        const TFont before = skinFont;
        section->ReadFont(QString(), skinFont);
        // The view's font is replaced only if the skin changed something; otherwise it keeps its
        // exact size, free of the rounding above.
        if (!(skinFont == before)) {
            font = MakeFont(skinFont.Name, 0, skinFont.Style);
            // Back from points to pixels: 9 becomes 12, which the next ApplySkin reads as 9 again.
            // The sign is dropped and the result held at 1 or more because Qt rejects a pixel size
            // of zero or less.
            font.setPixelSize(std::max(1, int(std::lround(std::abs(skinFont.Size) * 96.0 / 72.0))));
            fVirtualTree->setFont(font);
        }
        // The font may have been replaced just above, so the default height follows the skin's
        // font, not the earlier one.
        fNodeHeight = section->ReadInteger(u"NodeHeight"_s, QFontMetrics(font).height() + 7);
    } else {
        fNodeHeight = QFontMetrics(font).height() + 7;
    }
    ApplyNodeHeight(fNodeHeight);
}

void TBaseVTBrowserForm::ApplyNodeHeight(int iHeight)
{
    if (!fVirtualTree)
        return;
    QAbstractItemDelegate* current = fVirtualTree->itemDelegate();
    // A delegate installed by an earlier call is updated in place. The typeid test matches the
    // standard delegate exactly; a cast would also match classes derived from it and so replace a
    // view's own painting. The view does not own its delegate, hence the tree as the new one's
    // parent.
    if (auto* delegate = dynamic_cast<TNodeHeightDelegate*>(current)) {
        delegate->SetHeight(iHeight);
    } else if (!current || typeid(*current) == typeid(QStyledItemDelegate)) {
        fVirtualTree->setItemDelegate(new TNodeHeightDelegate(fVirtualTree, iHeight));
    } else {
        // A view that paints its rows with a delegate of its own sizes them itself (the subclass
        // overrides this to hand the height on).
        return;
    }
    // Makes the view ask the delegate for row sizes again; without it, rows already laid out could
    // keep the old height.
    fVirtualTree->doItemsLayout();
}

// ---------------------------------------------------------------------------------------------
// TBasePlaylistBrowserForm

void SetBrowserPlaylistTreeMaker(TBrowserPlaylistTreeMaker iMaker) { PlaylistTreeMaker() = std::move(iMaker); }

bool BrowserPlaylistTreeMakerInstalled() { return bool(PlaylistTreeMaker()); }

TBasePlaylistBrowserForm::TBasePlaylistBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                                   const QString& iCustomCaption, ISXMLNode* iXML,
                                                   IPlaylist* iPlaylist, const QString& iTreeConfigSection)
    : TBaseVTBrowserForm(iInstance, iSkinManager, iCustomCaption, iXML), fPlaylist(iPlaylist)
{
    // Tested before any widget is built, so a missing maker is reported by its own message and not
    // by a call on an empty function.
    if (!PlaylistTreeMaker())
        throw Exception(u"No playlist tree is installed"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pnlTreeView = new QWidget(this);
    layout->addWidget(pnlTreeView);
    auto* panelLayout = new QVBoxLayout(pnlTreeView);
    panelLayout->setContentsMargins(0, 0, 0, 0);

    fTreeView = PlaylistTreeMaker()(pnlTreeView, iTreeConfigSection, iInstance);
    if (!fTreeView || !fTreeView->TreeView())
        throw Exception(u"The playlist tree could not be made"_s);
    panelLayout->addWidget(fTreeView->TreeView());
    fTreeView->SetTreeOptions(BrowserTreeOption(btoDragSource) | BrowserTreeOption(btoSorting) |
                              BrowserTreeOption(btoEditItem) | BrowserTreeOption(btoItemColorsBackground));
    fTreeView->ShowPlaylist(fPlaylist.get());
    // The handler runs after construction, so the virtual GetSelection behind InsertSelection
    // reaches a subclass's override.
    fTreeView->SetOnNodeDoubleClick([this] { GuiGuarded("playlist browser double click", [this] { InsertSelection(ipAuto); }); });

    // Comes after the tree is made because ApplyColumnSettings takes the number of columns from
    // its header. A subclass that changes columns in its own constructor does so after the preset
    // has been applied.
    SetVirtualTree(fTreeView->TreeView());
    ApplyColumnSettings();
}

TBasePlaylistBrowserForm::~TBasePlaylistBrowserForm()
{
    // The tree lets go of the list before the list reference goes.
    if (fTreeView)
        fTreeView->ShowPlaylist(nullptr);
}

// Copies the items so that whoever receives the list cannot alter those of the shown playlist
// through it. Without a tree or a selection the result is an empty list, not null.
Ref<IPlaylist> TBasePlaylistBrowserForm::GetSelection()
{
    Ref<IPlaylist> result = Factory()->CreatePlaylist();
    Ref<IPlaylist> selected = fTreeView ? fTreeView->GetSelectedItems() : Ref<IPlaylist>();
    if (!selected)
        return result;
    const int count = selected->GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<IPlaylistItem> item = selected->GetItem(i);
        if (!item)
            continue;
        // A clone that does not answer IPlaylistItem is dropped, so the result can be shorter than
        // the selection.
        Ref<IPlaylistItem> copy = QueryRef<IPlaylistItem>(item->Clone());
        if (copy)
            result->Add(copy.get());
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Adapters

TBaseBrowserAdapter::TBaseBrowserAdapter(QString iClassID, QString iDescription, TBrowserClassMakers iMakers)
    : fClassID(std::move(iClassID)), fDescription(std::move(iDescription)), fMakers(std::move(iMakers))
{
}

// This signature carries no skin manager, which the panel makers take as an argument, so panels
// have to come from the three methods below.
Ref<IInterface> TBaseBrowserAdapter::CreateInstance(IInstanceData*)
{
    throw Exception(u"Browser panels are made through their browser class: %1"_s.arg(fClassID));
}

// Null means that the class makes no panel this way, as with the separator; the host's AddBrowser
// accepts null and adds nothing.
TBaseBrowserForm* TBaseBrowserAdapter::CreateInstanceDefault(IInstanceData* iInstance, TSkinManager* iSkinManager)
{
    return fMakers.Default ? fMakers.Default(iInstance, iSkinManager) : nullptr;
}

TBaseBrowserForm* TBaseBrowserAdapter::CreateInstanceInteractive(IInstanceData* iInstance, TSkinManager* iSkinManager)
{
    if (fMakers.Interactive)
        return fMakers.Interactive(iInstance, iSkinManager);
    return CreateInstanceDefault(iInstance, iSkinManager);
}

TBaseBrowserForm* TBaseBrowserAdapter::CreateInstanceXML(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                                         ISXMLNode* iXML)
{
    return fMakers.FromXML ? fMakers.FromXML(iInstance, iSkinManager, iXML) : nullptr;
}

// The empty set of makers turns this into a menu entry without panels: the default, interactive
// and XML methods all return null for it.
Ref<IFactoryClass> MakeBrowserSeparatorClass()
{
    return Ref<IFactoryClass>(new TBaseBrowserAdapter(QString::fromLatin1(kSeparatorClassID), u"-"_s, {}));
}
