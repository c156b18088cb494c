/*
 * Carries window placement, header columns and form fields between the GUI and its storage, and
 * adds drawing helpers and combo box fillers. Placement and columns are written to an
 * IConfiguration by a save function and read back by its load counterpart, which has to use the
 * same key names. Form binding takes two steps: LinkToField marks a control with dynamic
 * properties, and LoadLinkedControls or SaveLinkedControls later walks the form and copies values
 * for the marked controls. The drawing helpers work with the painter's current font, pen and
 * brush, except the spinner, which sets its own pens and restores the painter afterwards.
 */
#include "gui/toolbox/gui_tools.h"

#include "classes/config/config_values.h"
#include "classes/model/instance_data.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/serializable.h"
#include "gui/dialogs/dialogs.h"
#include "gui/icons/svg_cache.h"
#include "gui/skins/skin_manager.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QWidget>

#include <cmath>
#include <numbers>

using namespace Qt::Literals::StringLiterals;

namespace {
// The configuration part shared by SaveWindowPosition and LoadWindowPosition; changing it in one
// place only would lose the stored bounds.
const QString kPosition = u"position"_s;

// Writes the captions in the list class's own comma format, which FromCommaText parses with the
// same class. Widths and order are plain numbers and use a simple join instead.
QString CommaText(const QStringList& iItems)
{
    Ref<TStringsAdapter> list = MakeRef<TStringsAdapter>();
    list->AddStringArray(iItems);
    return list->GetCommaText();
}

QStringList FromCommaText(const QString& iText)
{
    Ref<TStringsAdapter> list = MakeRef<TStringsAdapter>();
    list->SetCommaText(iText);
    QStringList items;
    for (int i = 0; i < list->GetCount(); ++i)
        items << list->GetItem(i);
    return items;
}

// Surrounding blanks are accepted. On failure oValue keeps what the caller put there, so callers
// test the result before using the number.
bool ToInt(const QString& iText, int& oValue)
{
    bool ok = false;
    const int value = iText.trimmed().toInt(&ok);
    if (ok)
        oValue = value;
    return ok;
}
}  // namespace

void SaveWindowPosition(IConfiguration* iConfig, const QString& iSection, const QWidget* iWindow)
{
    // For a maximised window the normal rectangle is stored, so that a later run can return to it
    // when the window is un-maximised.
    const QRect restored = iWindow->isMaximized() ? iWindow->normalGeometry() : iWindow->geometry();
    iConfig->WriteInteger(kPosition, iSection, u"Left"_s, restored.left());
    iConfig->WriteInteger(kPosition, iSection, u"Top"_s, restored.top());
    iConfig->WriteInteger(kPosition, iSection, u"Width"_s, restored.width());
    iConfig->WriteInteger(kPosition, iSection, u"Height"_s, restored.height());
    iConfig->WriteOnOff(kPosition, iSection, u"Maximized"_s, iWindow->isMaximized());
}

void LoadWindowPosition(IConfiguration* iConfig, const QString& iSection, QWidget* iWindow, bool iDefaultMaximized,
                        const QList<QRect>& iScreens)
{
    // Without a stored section the window keeps its bounds, but the "Maximized" setting below is
    // still read and may fall back to iDefaultMaximized. A single missing key falls back to the
    // window's current value for that edge or size.
    if (iConfig->SectionExists(kPosition, iSection)) {
        const QRect current = iWindow->geometry();
        const QRect stored(iConfig->ReadInteger(kPosition, iSection, u"Left"_s, current.left()),
                           iConfig->ReadInteger(kPosition, iSection, u"Top"_s, current.top()),
                           iConfig->ReadInteger(kPosition, iSection, u"Width"_s, current.width()),
                           iConfig->ReadInteger(kPosition, iSection, u"Height"_s, current.height()));
        // Any overlap is enough, even a narrow strip. With one screen of 1920 by 1080 at the
        // origin, a stored left of 2000 is rejected and a left of 1900 is accepted if the rows
        // overlap too.
        QList<QRect> screens = iScreens;
        if (screens.isEmpty())
            for (const QScreen* screen : QGuiApplication::screens())
                screens << screen->geometry();
        // A rectangle on a monitor that is gone would open the window where nobody sees it.
        if (std::any_of(screens.begin(), screens.end(), [&](const QRect& s) { return s.intersects(stored); }))
            iWindow->setGeometry(stored);
    }
    // Queued so that it runs from the event loop, after the geometry above and whatever the caller
    // still does to the window. As iWindow is the context object, the call is dropped if the
    // window is destroyed first.
    if (iConfig->ReadOnOff(kPosition, iSection, u"Maximized"_s, iDefaultMaximized))
        QMetaObject::invokeMethod(
            iWindow, [iWindow] { iWindow->showMaximized(); }, Qt::QueuedConnection);
}

void SaveTreeColumns(IConfiguration* iConfig, const QString& iPart, const QString& iSection, const QHeaderView* iHeader,
                     const QString& iPrefix)
{
    const QAbstractItemModel* model = iHeader->model();
    QStringList captions;
    QStringList widths;
    QStringList order;
    // Captions and widths are listed by logical index, so entry n of one belongs to entry n of the
    // other. A hidden column is stored with width 0, which LoadTreeColumns takes as the sign to
    // hide it.
    for (int c = 0; c < iHeader->count(); ++c) {
        captions << (model ? model->headerData(c, iHeader->orientation()).toString() : QString());
        widths << QString::number(iHeader->isSectionHidden(c) ? 0 : iHeader->sectionSize(c));
    }
    // The order runs over display positions and stores the logical index found at each. Columns A,
    // B, C shown as C, A, B give "2,0,1".
    for (int position = 0; position < iHeader->count(); ++position)
        order << QString::number(iHeader->logicalIndex(position));
    iConfig->WriteString(iPart, iSection, iPrefix + u"Columns"_s, CommaText(captions));
    iConfig->WriteString(iPart, iSection, iPrefix + u"ColumnWidths"_s, widths.join(u','));
    iConfig->WriteString(iPart, iSection, iPrefix + u"ColumnOrder"_s, order.join(u','));
    if (iHeader->isSortIndicatorShown()) {
        iConfig->WriteInteger(iPart, iSection, iPrefix + u"SortColumn"_s, iHeader->sortIndicatorSection());
        iConfig->WriteString(iPart, iSection, iPrefix + u"SortDirection"_s,
                             iHeader->sortIndicatorOrder() == Qt::AscendingOrder ? u"Ascending"_s : u"Descending"_s);
    }
}

// Restores in three steps: widths and visibility, then display order, then the sort indicator.
// With stored captions the first two go through a caption match; without them, stored entries are
// taken as logical indices of the present header.
bool LoadTreeColumns(IConfiguration* iConfig, const QString& iPart, const QString& iSection, QHeaderView* iHeader,
                     const QString& iPrefix)
{
    const QString widthText = iConfig->ReadString(iPart, iSection, iPrefix + u"ColumnWidths"_s, QString());
    if (widthText.isEmpty())
        return false;
    const QStringList widths = widthText.split(u',');
    const QStringList captions = FromCommaText(iConfig->ReadString(iPart, iSection, iPrefix + u"Columns"_s, QString()));
    const QStringList order
        = iConfig->ReadString(iPart, iSection, iPrefix + u"ColumnOrder"_s, QString()).split(u',', Qt::SkipEmptyParts);
    const QAbstractItemModel* model = iHeader->model();
    const int count = iHeader->count();
    // Applies one stored width: 0 hides the column, a positive number shows and resizes it.
    // iNonNumberShows decides about text that is no number and about negative numbers: when true
    // the column is shown at its present width, when false it is left alone.
    const auto apply = [&](int iColumn, const QString& iWidth, bool iNonNumberShows) {
        int width = 0;
        if (!ToInt(iWidth, width)) {
            if (iNonNumberShows)
                iHeader->setSectionHidden(iColumn, false);
            return;
        }
        if (width == 0) {
            iHeader->setSectionHidden(iColumn, true);
        } else if (width > 0 || iNonNumberShows) {
            iHeader->setSectionHidden(iColumn, false);
            if (width > 0)
                iHeader->resizeSection(iColumn, width);
        }
    };

    if (!captions.isEmpty()) {
        // Stored entry -> current column.
        std::vector<int> match(std::size_t(captions.size()), -1);
        // Each current column can be matched once, so two columns with the same caption pair up in
        // order, first with first and second with second. Afterwards a false entry marks a column
        // the stored layout does not know.
        std::vector<bool> taken(std::size_t(count), false);
        for (int s = 0; s < captions.size(); ++s)
            for (int c = 0; c < count; ++c)
                if (!taken[std::size_t(c)] && model
                    && model->headerData(c, iHeader->orientation()).toString() == captions[s]) {
                    match[std::size_t(s)] = c;
                    taken[std::size_t(c)] = true;
                    break;
                }
        // A stored caption without a current column keeps match -1 and is skipped. If fewer widths
        // than captions were stored, the remaining columns keep their width.
        for (int s = 0; s < captions.size() && s < widths.size(); ++s)
            if (match[std::size_t(s)] >= 0)
                apply(match[std::size_t(s)], widths[s], false);
        // Translates the stored order into current logical indices. Entries that are no number,
        // out of range, repeated or without a matching column are dropped.
        std::vector<int> newOrder;
        std::vector<bool> placed(std::size_t(count), false);
        for (const QString& entry : order) {
            int s = -1;
            if (!ToInt(entry, s) || s < 0 || s >= captions.size())
                continue;
            const int column = match[std::size_t(s)];
            if (column >= 0 && !placed[std::size_t(column)]) {
                newOrder.push_back(column);
                placed[std::size_t(column)] = true;
            }
        }
        // Collects the display positions now held by matched columns; for A, X, B, C with X
        // unknown to the save these are 0, 2 and 3. Matched columns absent from the stored order
        // are appended in their present display order, so newOrder and positions end up equally
        // long.
        std::vector<int> positions;
        for (int position = 0; position < count; ++position) {
            const int column = iHeader->logicalIndex(position);
            if (!taken[std::size_t(column)])
                continue;
            positions.push_back(position);
            if (!placed[std::size_t(column)]) {
                newOrder.push_back(column);
                placed[std::size_t(column)] = true;
            }
        }
        // The visual index is looked up anew for each move, because every moveSection shifts the
        // columns between the old and the new position.
        for (std::size_t i = 0; i < newOrder.size() && i < positions.size(); ++i)
            iHeader->moveSection(iHeader->visualIndex(newOrder[i]), positions[i]);
    } else {
        for (int c = 0; c < count && c < widths.size(); ++c)
            apply(c, widths[c], true);
        // Fills the positions from left to right. With "2,0,1" column 2 moves to the front first,
        // which already leaves 0 and 1 behind it in the right order. An invalid entry leaves its
        // position as it is.
        for (int position = 0; position < order.size() && position < count; ++position) {
            int column = -1;
            if (ToInt(order[position], column) && column >= 0 && column < count)
                iHeader->moveSection(iHeader->visualIndex(column), position);
        }
    }
    // The caller must have the sort indicator shown before loading, otherwise stored sorting is
    // ignored. A missing direction reads as descending, while an unknown word keeps the header's
    // present order.
    if (iHeader->isSortIndicatorShown()) {
        const int column
            = iConfig->ReadInteger(iPart, iSection, iPrefix + u"SortColumn"_s, iHeader->sortIndicatorSection());
        const QString direction = iConfig->ReadString(iPart, iSection, iPrefix + u"SortDirection"_s, u"Descending"_s);
        Qt::SortOrder sortOrder = iHeader->sortIndicatorOrder();
        if (direction == u"Ascending"_s)
            sortOrder = Qt::AscendingOrder;
        else if (direction == u"Descending"_s)
            sortOrder = Qt::DescendingOrder;
        iHeader->setSortIndicator(column, sortOrder);
    }
    return true;
}

void DrawTextInRect(QPainter& iPainter, const QRect& iRect, const QString& iText)
{
    // drawText takes the baseline, not the top edge, hence the added ascent. A text 40 wide in a
    // rectangle at left 10 with width 100 starts at 40. A text wider than the rectangle sticks out
    // on both sides, as nothing is clipped here.
    const QFontMetrics metrics(iPainter.font());
    const int x = iRect.left() + (iRect.width() - metrics.horizontalAdvance(iText)) / 2;
    const int y = iRect.top() + (iRect.height() - metrics.height()) / 2;
    iPainter.drawText(x, y + metrics.ascent(), iText);
}

void DrawOutlinedText(QPainter& iPainter, int iX, int iY, const QString& iText)
{
    QPainterPath path;
    // addText also places text by its baseline, so the ascent turns the caller's top edge into
    // one. Drawing a path instead of text is what makes the pen trace the outline and the brush
    // fill the letters.
    path.addText(QPointF(iX, iY + QFontMetrics(iPainter.font()).ascent()), iPainter.font(), iText);
    iPainter.drawPath(path);
}

void DrawBusySpinner(QPainter& iPainter, QPoint iCentre, int iRadius, int iStep)
{
    iPainter.save();
    for (int i = 0; i < 12; ++i) {
        // The second modulo keeps negative steps in 0 to 11: step -1 with i = 0 gives -1, then 11,
        // and so grey 164. The greys run from 32 to 164 in steps of 12.
        const int grey = ((iStep + i) % 12 + 12) % 12 * 12 + 32;
        iPainter.setPen(QPen(QColor(grey, grey, grey), std::max(1, iRadius / 6)));
        // Spoke 0 points right and, with y growing downwards, higher i go anticlockwise, so spoke
        // 3 points up. Raising iStep by one moves each shade to the next lower i, which turns the
        // pattern clockwise.
        const double angle = double(12 - i) / 12.0 * 2.0 * std::numbers::pi;
        const QPointF from(iCentre.x() + iRadius / 2.0 * std::cos(angle),
                           iCentre.y() + iRadius / 2.0 * std::sin(angle));
        const QPointF to(iCentre.x() + iRadius * std::cos(angle), iCentre.y() + iRadius * std::sin(angle));
        iPainter.drawLine(from.toPoint(), to.toPoint());
    }
    iPainter.restore();
}

float ColorBrightness(TColor iColor)
{
    const TColor rgb = ColorToRGB(iColor);
    // Tested after the system colours are resolved; without it, clNone would be split into
    // channels like a real colour.
    if (rgb == clNone)
        return 0;
    const double r = rgb & 0xFF;
    const double g = (rgb >> 8) & 0xFF;
    const double b = (rgb >> 16) & 0xFF;
    // The weights add up to 1, so white gives 255 and black 0. Pure red gives about 139 and pure
    // green about 195, though both have a channel at 255.
    return float(std::sqrt(0.299 * r * r + 0.587 * g * g + 0.114 * b * b));
}

QStringList TimeFormats()
{
    return {u"hh:n!n:ss"_s, u"hh:n!n:ss.u"_s, u"hh:n!n:ss.zzz"_s, u"hh:nn:ss"_s, u"nn:s!s"_s, u"nn:s!s.u"_s};
}

QStringList CustomColorPalette()
{
    const char* const values[] = {"3C4CE7", "227EE6", "0FC4F1", "71CC2E", "9CBC1A", "DB9834", "B6599B"};
    QStringList lines;
    // The bound has to follow the length of the array above; the letter is derived from the index,
    // 0 giving A and 6 giving G.
    for (int i = 0; i < 7; ++i)
        lines << u"Color%1=%2"_s.arg(QChar(u'A' + i), QString::fromLatin1(values[i]));
    return lines;
}

namespace {
// The cache is asked first, so a name it doesn't hold yields a null icon and the entry shows its
// caption alone. The size of 16 matches the icon size the two fill functions set on their boxes.
QIcon IconOf(const QString& iCategory, const QString& iName)
{
    TSVGCache& cache = TSVGCache::Global();
    if (!cache.Contains(iCategory, iName))
        return QIcon();
    return QIcon(QPixmap::fromImage(cache.GetSVG(iCategory, iName, false, 16)));
}
}  // namespace

void FillTimingComboBox(QComboBox* iBox)
{
    iBox->clear();
    iBox->setIconSize(QSize(16, 16));
    // Entries are added in enum order, so the row index equals the enum value. LoadLinkedControls
    // and SaveLinkedControls exchange that index for a non-editable box, so sorting or leaving out
    // rows would change what is stored.
    for (int t = 0; t < EnumValueCount<TTiming>; ++t)
        iBox->addItem(IconOf(u"timing"_s, TEnum<TTiming>::ToKey(TTiming(t))), TEnum<TTiming>::ToCaption(TTiming(t)));
}

void FillItemTypeComboBox(IConfiguration* iConfig, QComboBox* iBox)
{
    iBox->clear();
    iBox->setIconSize(QSize(16, 16));
    for (int t = 0; t < EnumValueCount<TPlaylistItemType>; ++t) {
        const QString key = TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(t));
        QString caption = TEnum<TPlaylistItemType>::ToCaption(TPlaylistItemType(t));
        // Without a configuration the built-in captions are used. An empty custom caption counts
        // as none, so a row cannot be blanked this way. The row index stays the item type's value
        // whatever the caption says.
        if (iConfig) {
            const QString custom = iConfig->ReadString(u"gui"_s, u"PlaylistItemTypeCaptions"_s, key, QString());
            if (!custom.isEmpty())
                caption = custom;
        }
        iBox->addItem(IconOf(u"itemtype"_s, key), caption);
    }
}

namespace {
// Names of the dynamic properties that hold a binding. LinkToField writes them and ForEachLinked
// reads them, so the binding lives on the control and goes away with it.
const char* const kLinkField = "sendalonLinkField";
const char* const kLinkDefault = "sendalonLinkDefault";
const char* const kLinkEnum = "sendalonLinkEnum";

[[noreturn]] void Unbindable(const QWidget* iControl)
{
    throw Exception(u"Cannot use LinkTo with %1"_s.arg(QString::fromLatin1(iControl->metaObject()->className())));
}

// Visits the descendants of the form at any depth, but not the form itself. A control whose field
// property is missing or empty counts as unbound and is skipped, which is why labels and frames
// never reach Unbindable.
template <class F>
void ForEachLinked(QWidget* iForm, F&& iStep)
{
    for (QWidget* control : iForm->findChildren<QWidget*>()) {
        const QString field = control->property(kLinkField).toString();
        if (!field.isEmpty())
            iStep(control, field, control->property(kLinkDefault).toString(), control->property(kLinkEnum).toInt());
    }
}
}  // namespace

// Any kind of widget is accepted here; an unsupported one raises only when the form is loaded or
// saved. Linking the same control again replaces its earlier binding.
void LinkToField(QWidget* iControl, const QString& iField, const QString& iDefaultValue, int iEnumValue)
{
    iControl->setProperty(kLinkField, iField);
    iControl->setProperty(kLinkDefault, iDefaultValue);
    iControl->setProperty(kLinkEnum, iEnumValue);
}

void LoadLinkedControls(QWidget* iForm, ISerializable* iObject)
{
    ForEachLinked(iForm, [&](QWidget* iControl, const QString& iField, const QString& iDefault, int iEnum) {
        QVariant value = iObject->GetField(iField);
        // The comparison is on text, so a numeric field matches too: with default "0", a stored 0
        // shows as an empty edit, and saving that empty edit writes "0" again.
        if (!iDefault.isEmpty() && value.toString() == iDefault)
            value = QString();
        if (auto* edit = qobject_cast<QLineEdit*>(iControl))
            edit->setText(value.toString());
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(iControl))
            memo->setPlainText(value.toString());
        else if (auto* radio = qobject_cast<QRadioButton*>(iControl))
            radio->setChecked(value.toInt() == iEnum);
        else if (auto* check = qobject_cast<QCheckBox*>(iControl))
            check->setChecked(value.toBool());
        else if (auto* combo = qobject_cast<QComboBox*>(iControl)) {
            // An editable box stands for its text and a fixed one for its row index;
            // SaveLinkedControls makes the same distinction, so isEditable() must not change
            // between loading and saving.
            if (combo->isEditable())
                combo->setEditText(value.toString());
            else
                combo->setCurrentIndex(value.toInt());
        } else if (auto* spin = qobject_cast<QSpinBox*>(iControl))
            spin->setValue(value.toInt());
        else
            Unbindable(iControl);
    });
}

void SaveLinkedControls(QWidget* iForm, ISerializable* iObject)
{
    // Fields are written one by one as the controls are visited. If a control of an unsupported
    // kind raises, the fields written before it keep their new values.
    ForEachLinked(iForm, [&](QWidget* iControl, const QString& iField, const QString& iDefault, int iEnum) {
        if (auto* edit = qobject_cast<QLineEdit*>(iControl))
            iObject->SetField(iField, edit->text().isEmpty() && !iDefault.isEmpty() ? iDefault : edit->text());
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(iControl))
            iObject->SetField(iField, memo->toPlainText());
        else if (auto* radio = qobject_cast<QRadioButton*>(iControl)) {
            // Radio buttons of one group share a field and differ in iEnum. Only the checked one
            // writes, so the result doesn't depend on the visiting order; with none checked the
            // field keeps its value.
            if (radio->isChecked())
                iObject->SetField(iField, iEnum);
        } else if (auto* check = qobject_cast<QCheckBox*>(iControl))
            iObject->SetField(iField, check->isChecked());
        else if (auto* combo = qobject_cast<QComboBox*>(iControl))
            iObject->SetField(iField,
                              combo->isEditable() ? QVariant(combo->currentText()) : QVariant(combo->currentIndex()));
        else if (auto* spin = qobject_cast<QSpinBox*>(iControl))
            iObject->SetField(iField, spin->value());
        else
            Unbindable(iControl);
    });
}

int QueryAbortRetryIgnore(const QString& iText, const QString& iCaption)
{
    const int answer = WarningAbortRetryIgnore(iText, iCaption);
    // Lets callers handle just the three answers: anything else the dialog returns ends here as an
    // exception instead of passing for one of them.
    if (answer != dbcAbort && answer != dbcRetry && answer != dbcIgnore)
        throw Exception(u"Unexpected dialog result"_s);
    return answer;
}

Ref<IConfigValues> GetSkinSection(const TSkinManager* iSkinManager, const QString& iSection)
{
    return GetSectionOrEmpty(iSkinManager, iSection);
}
