/*
 * Shows the cue positions of one playlist item as rows and edits them in place. Presses, clicks
 * and arrow keys settle which row is focused; the buttons and the wheel then act on that row
 * through ExecuteButton, so nothing happens until a row has the focus. A change goes straight into
 * the item, whose change message comes back through the message queue and refreshes buttons and
 * rows. Playing, zooming and reading the playback position are left to callbacks: SET, TEST and
 * zoom do nothing while theirs is unset.
 */
#include "gui/itemprops/cue_marker_list.h"

#include "analysis/peaks/auto_cue.h"
#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/command_text.h"
#include "classes/texts/colour_text.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_queue.h"
#include "gui/skins/gui_log.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QInputDialog>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

constexpr int kButtonSize = 30;
// Left edge of each button, counted back from the list's right edge.
constexpr std::array<int, CueButtonTypeCount> kButtonRightOffsets {614, 444, 410, 376, 272, 180, 148, 54};
constexpr std::array<const char*, CueButtonTypeCount> kButtonGlyphs {"-", "+", "\u21C4", "AUTO", "SET", "\u00D7",
                                                                     "TEST", "\u2315"};
// Right edge of the value text, counted like the offsets above: it ends 10 pixels left of the plus
// button (454 against 444), so the value stands between minus and plus.
constexpr int kValueRightMargin = 454;

// Negative positions count from the end of the item. The sign is written apart from the digits:
// -5.5 gives "- " followed by the text for 5.5.
QString PositionText(double iValue)
{
    const QString text = FormatSeconds(u"hh:n!n:ss.zzz"_s, true, std::abs(iValue));
    return iValue < 0 ? u"- "_s + text : text;
}

// TColor keeps red in its low byte and blue in the third: 0x00FF8000 becomes red 0, green 128,
// blue 255.
QColor ToQColor(TColor iColor) { return QColor(int(iColor & 0xFF), int((iColor >> 8) & 0xFF), int((iColor >> 16) & 0xFF)); }

} // namespace

void TCueButton::mousePressEvent(QMouseEvent* iEvent)
{
    if (OnMouseDown && iEvent->button() == Qt::LeftButton)
        GuiGuarded("Cue button press", [&] { OnMouseDown(this, iEvent->modifiers()); });
    // SET has already run in OnMouseDown. Handing the press on as well could end in a click that
    // runs it a second time, from a later playback position.
    if (fButtonType == btSet)
        return;
    TZtButton::mousePressEvent(iEvent);
}

// The scrolled content. It paints the rows and turns mouse and key input into row numbers, where a
// row number is the value of the cue position type and not the row's place on screen.
class TCueMarkerTreeView::TRows : public QWidget {
public:
    explicit TRows(TCueMarkerTreeView* iOwner) : QWidget(nullptr), fOwner(iOwner) { setFocusPolicy(Qt::StrongFocus); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        GuiGuarded("Cue marker list paint", [&] { Paint(); });
    }
    void mousePressEvent(QMouseEvent* iEvent) override
    {
        fOwner->RowClicked(RowAt(iEvent->position().toPoint().y()));
    }
    void mouseDoubleClickEvent(QMouseEvent* iEvent) override
    {
        const int row = RowAt(iEvent->position().toPoint().y());
        GuiGuarded("Cue marker double click", [&] { fOwner->RowDoubleClicked(row, iEvent->modifiers()); });
    }
    void keyPressEvent(QKeyEvent* iEvent) override
    {
        const std::vector<int> rows = fOwner->VisibleRows();
        // Looking the focused type up among the visible ones lets the arrows pass over
        // filtered-out types. With nothing focused both arrows pick the first row; at either end
        // the focus stays.
        auto it = std::find(rows.begin(), rows.end(), fOwner->fFocusedRow);
        if (iEvent->key() == Qt::Key_Down && !rows.empty()) {
            fOwner->RowClicked(it == rows.end() ? rows.front() : *std::min(it + 1, rows.end() - 1));
        } else if (iEvent->key() == Qt::Key_Up && !rows.empty()) {
            fOwner->RowClicked(it == rows.end() || it == rows.begin() ? rows.front() : *(it - 1));
        } else {
            QWidget::keyPressEvent(iEvent);
        }
    }

private:
    // Maps a height to a type value: y = 80 gives 80 / 36 = 2, the third visible row. Below the
    // last row it gives -1, which the click handlers ignore.
    int RowAt(int iY) const
    {
        const std::vector<int> rows = fOwner->VisibleRows();
        const int index = iY / RowHeight;
        return index >= 0 && index < int(rows.size()) ? rows[std::size_t(index)] : -1;
    }
    void Paint()
    {
        QPainter painter(this);
        const std::vector<int> rows = fOwner->VisibleRows();
        IPlaylistItem* item = fOwner->fItem.get();
        QFont font(u"Tahoma"_s);
        font.setPixelSize(16);
        painter.setFont(font);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto type = TCuePositionType(rows[i]);
            const QRect row(0, int(i) * RowHeight, width(), RowHeight);
            const bool selected = rows[i] == fOwner->fFocusedRow;
            painter.fillRect(row, selected ? palette().color(QPalette::Highlight) : palette().color(QPalette::Base));
            painter.setPen(palette().color(QPalette::Mid));
            painter.drawLine(row.bottomLeft(), row.bottomRight());
            const QRect square(2, row.top() + 2, kButtonSize, kButtonSize);
            painter.fillRect(square, ToQColor(CuePositionGroupColor(CuePositionTypeToGroup(type))));
            painter.setPen(Qt::black);
            painter.drawRect(square.adjusted(0, 0, -1, -1));
            painter.setPen(selected ? Qt::white : Qt::black);
            const int textHeight = painter.fontMetrics().height();
            painter.drawText(QRect(40, row.top() + 4, width() / 2, textHeight), Qt::AlignLeft | Qt::AlignTop,
                             TEnum<TCuePositionType>::ToCaption(type));
            // 0 stands for a marker that is not set, so its value stays blank.
            const double value = item && item->IsCueable() ? item->GetCuePosition(type) : 0;
            if (value != 0)
                painter.drawText(QRect(0, row.top() + 4, width() - kValueRightMargin, textHeight),
                                 Qt::AlignRight | Qt::AlignTop, PositionText(value));
        }
    }

    TCueMarkerTreeView* fOwner;
};

TCueMarkerTreeView::TCueMarkerTreeView(QWidget* iParent, IInstanceData* iInstance, const TCuePositionTypes& iFilter)
    : QScrollArea(iParent), fInstance(iInstance), fFilter(iFilter)
{
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fRows = new TRows(this);
    setWidget(fRows);
    // Looked up once, so an engine registered later does not enable the AUTO buttons of this list.
    if (IFactory* factory = FactoryOf(iInstance))
        fHasAutoCueEngine = !factory->GetClasses(IID_IAutoCueEngine).isEmpty();
    if (fInstance) {
        fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, u"TCueMarkerTreeView"_s, false);
        fMessageQueue->SetOnMessage([this](const TMessageRec& iMessage) { ProcessMessage(iMessage); });
    }
    QFont buttonFont(u"Tahoma"_s);
    buttonFont.setPixelSize(14);
    // Buttons are made for hidden rows too, so fButtons has no null entries and the loops over it
    // need no check.
    for (int t = 0; t < CuePositionCount; ++t)
        for (int b = 0; b < CueButtonTypeCount; ++b) {
            auto* button = new TCueButton(fRows, TCuePositionType(t), TCueButtonType(b));
            button->setFont(buttonFont);
            button->SetCaption(QString::fromUtf8(kButtonGlyphs[std::size_t(b)]));
            const int width = b == btAuto ? 100 : (b == btSet || b == btTest) ? 90 : kButtonSize;
            button->setFixedSize(width, kButtonSize);
            // A press focuses the button's row first, because ExecuteButton works on the focused
            // row. The modifiers are kept for the click handler, which is given none.
            button->OnMouseDown = [this](TCueButton* iButton, Qt::KeyboardModifiers iModifiers) {
                RowClicked(int(iButton->PositionType()));
                fMouseModifiers = iModifiers;
                if (iButton->ButtonType() == btSet)
                    ExecuteButton(btSet, iModifiers);
            };
            button->SetClickHandler([this, button] {
                GuiGuarded("Cue button", [&] {
                    RowClicked(int(button->PositionType()));
                    ExecuteButton(button->ButtonType(), fMouseModifiers);
                });
            });
            const bool autoRow = t == int(ptCueIn) || t == int(ptFadeOut) || t == int(ptCueOut);
            button->setVisible(fFilter.Contains(TCuePositionType(t)) && (b != btAuto || autoRow));
            fButtons[std::size_t(t)][std::size_t(b)] = button;
        }
    PlaceButtons();
    UpdateButtons();
}

TCueMarkerTreeView::~TCueMarkerTreeView()
{
    // The queue's handler captures this list, so observing ends and the queue closes before the
    // members go.
    if (fMessageQueue) {
        fMessageQueue->EndObserve(fItem.get());
        fMessageQueue->Close();
    }
}

QWidget* TCueMarkerTreeView::Rows() const { return fRows; }

// In enum order. With a filter of the types 0, 2 and 5 the third row on screen stands for type 5.
std::vector<int> TCueMarkerTreeView::VisibleRows() const
{
    std::vector<int> rows;
    for (int t = 0; t < CuePositionCount; ++t)
        if (fFilter.Contains(TCuePositionType(t)))
            rows.push_back(t);
    return rows;
}

QRect TCueMarkerTreeView::RowRect(TCuePositionType iType) const
{
    const std::vector<int> rows = VisibleRows();
    const auto it = std::find(rows.begin(), rows.end(), int(iType));
    if (it == rows.end())
        return {};
    return QRect(0, int(it - rows.begin()) * RowHeight, fRows->width(), RowHeight);
}

TCueButton* TCueMarkerTreeView::Button(TCuePositionType iType, TCueButtonType iButton) const
{
    return fButtons[std::size_t(iType)][std::size_t(iButton)];
}

void TCueMarkerTreeView::PlaceButtons()
{
    const int rowCount = int(VisibleRows().size());
    // The resize comes first because the buttons are placed from the right edge. At the least
    // width of 650 the leftmost button, minus, lies at x = 36.
    fRows->resize(std::max(viewport()->width(), 650), rowCount * RowHeight);
    const int width = fRows->width();
    for (int t = 0; t < CuePositionCount; ++t) {
        const QRect row = RowRect(TCuePositionType(t));
        if (row.isEmpty())
            continue;
        for (int b = 0; b < CueButtonTypeCount; ++b)
            fButtons[std::size_t(t)][std::size_t(b)]->move(width - kButtonRightOffsets[std::size_t(b)], row.top() + 2);
    }
}

void TCueMarkerTreeView::resizeEvent(QResizeEvent* iEvent)
{
    QScrollArea::resizeEvent(iEvent);
    PlaceButtons();
}

void TCueMarkerTreeView::wheelEvent(QWheelEvent* iEvent)
{
    // With the focus on the rows the wheel scrolls. Otherwise it steps the focused marker as plus
    // or minus would, with the same modifiers.
    if (fRows->hasFocus()) {
        QScrollArea::wheelEvent(iEvent);
        return;
    }
    GuiGuarded("Cue marker wheel", [&] {
        ExecuteButton(iEvent->angleDelta().y() >= 0 ? btPlus : btMinus, iEvent->modifiers());
    });
    iEvent->accept();
}

void TCueMarkerTreeView::SetItem(IPlaylistItem* iItem)
{
    // Ending the observation needs the old item, so this comes before fItem is replaced.
    if (fMessageQueue)
        fMessageQueue->EndObserve(fItem.get());
    fItem = Ref<IPlaylistItem>(iItem);
    if (fMessageQueue)
        fMessageQueue->BeginObserve(fItem.get());
    UpdateButtons();
    fRows->update();
}

void TCueMarkerTreeView::ProcessMessage(const TMessageRec&)
{
    UpdateButtons();
    fRows->update();
}

void TCueMarkerTreeView::UpdateButtons()
{
    const bool hasItem = bool(fItem);
    // AUTO needs an item, an engine and the item's own capability; the other buttons need just an
    // item. Whether the item can be cued is checked in ExecuteButton.
    const bool canAutoCue = hasItem && fHasAutoCueEngine && fItem->GetCapabilities().Contains(picAutoCue);
    for (auto& row : fButtons)
        for (TCueButton* button : row)
            button->setEnabled(button->ButtonType() == btAuto ? canAutoCue : hasItem);
}

void TCueMarkerTreeView::SelectPositionType(TCuePositionType iType)
{
    // This is the one place that sets fFocusedRow. Refusing filtered-out types here keeps it at -1
    // or at a visible type.
    if (!fFilter.Contains(iType))
        return;
    fFocusedRow = int(iType);
    ensureVisible(0, RowRect(iType).center().y(), 0, RowHeight);
    fRows->update();
}

bool TCueMarkerTreeView::GetSelectedPositionType(TCuePositionType& oType) const
{
    if (fFocusedRow < 0)
        return false;
    oType = TCuePositionType(fFocusedRow);
    return true;
}

void TCueMarkerTreeView::RowClicked(int iRow)
{
    if (iRow < 0)
        return;
    SelectPositionType(TCuePositionType(iRow));
}

void TCueMarkerTreeView::RowDoubleClicked(int iRow, Qt::KeyboardModifiers iModifiers)
{
    if (iRow < 0 || !fItem)
        return;
    RowClicked(iRow);
    const auto type = TCuePositionType(iRow);
    // A plain double click plays the marker; with Shift its value is typed in.
    if (!(iModifiers & Qt::ShiftModifier)) {
        ExecuteButton(btTest, iModifiers);
        return;
    }
    const QString caption = TEnum<TCuePositionType>::ToCaption(type);
    const QString prompt = u"Enter new value for %1:"_s.arg(caption);
    const QString current = FormatSeconds(u"hh:n!n:ss.zzz"_s, true, fItem->GetCuePosition(type));
    QString answer = current;
    bool ok = false;
    if (OnInputQuery) {
        ok = OnInputQuery(caption, prompt, current, answer);
    } else {
        answer = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, current, &ok);
    }
    if (ok)
        fItem->SetCuePosition(type, DurationStrToSeconds(answer));
}

void TCueMarkerTreeView::StepPosition(TCuePositionType iType, double iStep)
{
    // The caller must have checked fItem, and the clamps need a duration of at least 0. In an item
    // of 200 s, -10 stepped by 0.1 becomes -9.9, and OnCueModeOn is told 190.1, the same place
    // counted from the start.
    const double duration = fItem->GetDuration();
    const double position = fItem->GetCuePosition(iType);
    double value = position + iStep;
    // An end-relative position stays end-relative: it never passes 0 into a start-relative one.
    if (position < 0)
        value = std::clamp(value, -duration, 0.0);
    else
        value = std::clamp(value, 0.0, duration);
    fItem->SetCuePosition(iType, value);
    if (OnCueModeOn)
        OnCueModeOn(value < 0 ? duration + value : value);
}

void TCueMarkerTreeView::ExecuteButton(TCueButtonType iButton, Qt::KeyboardModifiers iModifiers)
{
    TCuePositionType type;
    if (!fItem || !GetSelectedPositionType(type) || !fItem->IsCueable())
        return;
    // Ctrl wins over Shift when both are held.
    const double step = (iModifiers & Qt::ControlModifier) ? 1.0 : (iModifiers & Qt::ShiftModifier) ? 0.1 : 0.01;
    const double duration = fItem->GetDuration();
    switch (iButton) {
    case btMinus: StepPosition(type, -step); break;
    case btPlus: StepPosition(type, step); break;
    case btReverse: {
        // Rewrites the same place from the other end: in 200 s, 30 becomes -170, and -170 becomes
        // 30 again. 0 counts as not set and stays.
        const double position = fItem->GetCuePosition(type);
        if (position > 0)
            fItem->SetCuePosition(type, position - duration);
        else if (position < 0)
            fItem->SetCuePosition(type, duration + position);
        break;
    }
    case btAuto: fItem->AutoSearchPosition(type); break;
    case btSet:
        if (OnGetPosition)
            fItem->SetCuePosition(type, OnGetPosition());
        break;
    case btClear: fItem->SetCuePosition(type, 0); break;
    case btTest:
        if (!OnPlayFromPosition)
            break;
        // Starts two seconds before the cue out, so that its approach is heard: an effective
        // position of 180 plays from 178.
        if (type == ptCueOut) {
            OnPlayFromPosition(std::max(0.0, fItem->GetEffectiveCuePosition(ptCueOut) - 2));
        } else if (type == ptLoopIn || type == ptLoopOut) {
            // The loop is tested at its seam, from one second before its end but not before its
            // start: a loop from 10 to 14 plays from 13, one from 10 to 10.5 plays from 10.
            if (OnSetLoopMode)
                OnSetLoopMode();
            OnPlayFromPosition(std::max(fItem->GetEffectiveCuePosition(ptLoopIn),
                                        fItem->GetEffectiveCuePosition(ptLoopOut) - 1));
        } else {
            // An end-relative marker plays from where it lies, not from a negative position.
            const double position = fItem->GetCuePosition(type);
            // In 200 s, -10 plays from 190; a marker further back than the item is long plays from
            // 0.
            OnPlayFromPosition(position < 0 ? std::max(0.0, duration + position) : position);
        }
        break;
    case btZoom: {
        const double position = fItem->GetEffectiveCuePosition(type);
        if (OnZoomToPosition && position > 0)
            OnZoomToPosition(position);
        break;
    }
    }
    fRows->update();
}
