/*
 * Lets the user move, size, stack and detach the objects of a layout, and keeps the result in
 * layout files. A TResizeNode passes its mouse events to its TControlPosition, which changes the
 * control's geometry and reports to TLayoutDesignerForm through OnSelect and OnResize. The form
 * shows the selected object in its edit fields and writes changes made there back to the control.
 * The controls themselves hold the current bounds; a TLayoutFile is built from them for saving and
 * applied to them on loading. fRefreshing keeps the two directions apart, and fChanged records
 * whether there is something to ask about before leaving.
 */
#include "gui/freelayout/layout_designer.h"

#include "classes/model/instance_data.h"
#include "classes/system/system_info.h"
#include "classes/enums/enum_conv.h"
#include "gui/dialogs/dialogs.h"
#include "gui/freelayout/layout_file.h"
#include "gui/skins/gui_log.h"
#include "gui/toolbox/gui_forms.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QCloseEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

const QString kPreferences = u"preferences"_s;
const QString kDesignerSection = u"LayoutDesigner"_s;
// Asked both by the save button and by SaveConfirmation.
constexpr const char* kSaveQuestion = "Do you want to save the layout into layout.ini?";

// Which edges a handle drags: left, top, right, bottom.
struct TNodeEdges {
    bool Left, Top, Right, Bottom;
    Qt::CursorShape Cursor;
};
// Indexed by handle, clockwise from the top left corner: 0 top left, 1 top, 2 top right, 3 right,
// 4 bottom right, 5 bottom, 6 bottom left, 7 left. Handle 8 is the centre; it drags no edge and
// moves the whole object. PositionNodes lists its points in the same order, so the two must be
// changed together.
constexpr TNodeEdges kNodeEdges[9] = {
    {true, true, false, false, Qt::SizeFDiagCursor}, {false, true, false, false, Qt::SizeVerCursor},
    {false, true, true, false, Qt::SizeBDiagCursor}, {false, false, true, false, Qt::SizeHorCursor},
    {false, false, true, true, Qt::SizeFDiagCursor}, {false, false, false, true, Qt::SizeVerCursor},
    {true, false, false, true, Qt::SizeBDiagCursor}, {true, false, false, false, Qt::SizeHorCursor},
    {false, false, false, false, Qt::SizeAllCursor},
};

}  // namespace

// ---------------------------------------------------------------------------------------------

TResizeNode::TResizeNode(TControlPosition* iOwner, int iIndex, QWidget* iParent)
    : QWidget(iParent), fOwner(iOwner), fIndex(iIndex)
{
    setObjectName(u"ResizeNode%1"_s.arg(iIndex));
    // The centre handle is larger than the others. PositionNodes takes off half of these sizes, 4
    // and 2, to centre a handle on its point.
    const int size = iIndex == 8 ? 8 : 5;
    setFixedSize(size, size);
    setCursor(kNodeEdges[iIndex].Cursor);
}

// Global coordinates are passed on because the handle itself moves during the drag, which would
// shift positions measured from it.
void TResizeNode::mousePressEvent(QMouseEvent* iEvent)
{
    if (iEvent->button() == Qt::LeftButton)
        GuiGuarded("Layout handle", [&] { fOwner->NodeMouseDown(this, iEvent->globalPosition().toPoint()); });
}

void TResizeNode::mouseMoveEvent(QMouseEvent* iEvent)
{
    GuiGuarded("Layout handle", [&] { fOwner->NodeMouseMove(this, iEvent->globalPosition().toPoint()); });
}

void TResizeNode::mouseReleaseEvent(QMouseEvent* iEvent)
{
    Q_UNUSED(iEvent);
    GuiGuarded("Layout handle", [&] { fOwner->NodeMouseUp(this); });
}

void TResizeNode::paintEvent(QPaintEvent* iEvent)
{
    Q_UNUSED(iEvent);
    QPainter painter(this);
    // Red marks the handles of the selected object; SetActive asks for the repaint when that
    // changes.
    painter.fillRect(rect(), fOwner->Active() ? QColor(Qt::red) : QColor(Qt::black));
}

// ---------------------------------------------------------------------------------------------

TControlPosition::TControlPosition(const QString& iSection, bool iDetached, QWidget* iArea, QWidget* iControl)
    : fControl(iControl), fArea(iArea), fSection(iSection), fDetached(iDetached), fOriginalDetached(iDetached)
{
    // An object that started detached gets no handles, and its node pointers stay null. The start
    // state is kept apart from fDetached because ticking the box takes effect only after a
    // restart; until then the object stays where it is, and so do its handles.
    if (fOriginalDetached || !fArea)
        return;
    for (int i = 0; i < 9; ++i) {
        // The handles are children of the area, not of the control, and are raised so that they
        // lie above the objects already there.
        fResizeNodes[std::size_t(i)] = new TResizeNode(this, i, fArea);
        fResizeNodes[std::size_t(i)]->show();
        fResizeNodes[std::size_t(i)]->raise();
    }
    PositionNodes();
}

// The area is the parent of the handles, so without this they would stay visible on it after the
// object has left the designer. Deleting the null pointers of a detached object does nothing.
TControlPosition::~TControlPosition()
{
    for (TResizeNode* node : fResizeNodes)
        delete node;
}

void TControlPosition::PositionNodes()
{
    if (fOriginalDetached)
        return;
    // With the control gone there is nothing to frame, so the handles are hidden.
    if (!fControl) {
        SetVisible(false);
        return;
    }
    const QRect bounds = fControl->geometry();
    const int left = bounds.x();
    const int top = bounds.y();
    // Computed from the width because QRect::right() gives one less than x plus width. A control
    // at (10, 20) of 100 by 50 has right 110, bottom 70 and its middle at (60, 45); handle 0 then
    // goes to (8, 18) and handle 8 to (56, 41).
    const int right = bounds.x() + bounds.width();
    const int bottom = bounds.y() + bounds.height();
    const int midX = left + bounds.width() / 2;
    const int midY = top + bounds.height() / 2;
    const QPoint points[9] = {{left, top},     {midX, top},     {right, top}, {right, midY}, {right, bottom},
                              {midX, bottom},  {left, bottom},  {left, midY}, {midX, midY}};
    QWidget* parent = fControl->parentWidget();
    for (int i = 0; i < 9; ++i) {
        QPoint point = points[i];
        // The geometry is in the coordinates of the control's parent. For a control nested deeper,
        // the point goes through global coordinates to reach those of the area, where the handles
        // live.
        if (parent && parent != fArea)
            point = fArea->mapFromGlobal(parent->mapToGlobal(point));
        const int offset = i == 8 ? 4 : 2;
        fResizeNodes[std::size_t(i)]->move(point - QPoint(offset, offset));
    }
}

TResizeNode* TControlPosition::GetResizeNode(int iIndex) const
{
    // Gives null for an index out of range and also for an object without handles, so callers have
    // to check.
    return iIndex >= 0 && iIndex < 9 ? fResizeNodes[std::size_t(iIndex)] : nullptr;
}

void TControlPosition::SetVisible(bool iValue)
{
    for (TResizeNode* node : fResizeNodes)
        if (node)
            node->setVisible(iValue);
}

void TControlPosition::SetActive(bool iValue)
{
    fActive = iValue;
    for (TResizeNode* node : fResizeNodes)
        if (node)
            node->update();
}

void TControlPosition::NodeMouseDown(TResizeNode* iNode, const QPoint& iGlobal)
{
    fNodePositioning = true;
    // The grab keeps the moves coming to this handle when the pointer runs ahead of its few
    // pixels. NodeMouseUp must release it, or other widgets would get no mouse input.
    iNode->grabMouse();
    fOldPos = iGlobal;
    // Selects the object in the form before the first move, so the edit fields follow the object
    // being dragged.
    if (OnSelect)
        OnSelect();
}

// Starts from the control's present edges and changes only those the handle drags. An edge goes to
// the pointer's position, while the centre handle shifts all four by the distance moved. With
// edges at 10 and 110, dragging the right one to 150 gives a width of 140.
void TControlPosition::NodeMouseMove(TResizeNode* iNode, const QPoint& iGlobal)
{
    if (!fNodePositioning || !fControl)
        return;
    QWidget* parent = fControl->parentWidget();
    // The edges are set in the coordinates of the control's parent, the same ones geometry() uses.
    const QPoint local = parent ? parent->mapFromGlobal(iGlobal) : iGlobal;
    const QRect bounds = fControl->geometry();
    int left = bounds.x();
    int top = bounds.y();
    int right = bounds.x() + bounds.width();
    int bottom = bounds.y() + bounds.height();
    const TNodeEdges& edges = kNodeEdges[iNode->Index()];
    if (iNode->Index() == 8) {
        // A pointer going from (200, 200) to (207, 196) moves left and right by 7 and top and
        // bottom by -4, so the size stays the same.
        const QPoint delta = iGlobal - fOldPos;
        left += delta.x();
        right += delta.x();
        top += delta.y();
        bottom += delta.y();
    } else {
        if (edges.Left)
            left = local.x();
        if (edges.Right)
            right = local.x();
        if (edges.Top)
            top = local.y();
        if (edges.Bottom)
            bottom = local.y();
    }
    // An edge dragged across its opposite leaves an empty object, never a negative size.
    fControl->setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
    // The next move measures from here; without this the centre handle would add the whole
    // distance since the press again at each step.
    fOldPos = iGlobal;
    PositionNodes();
    // Called after the geometry is set, because the form reads the new bounds back from the
    // control.
    if (OnResize)
        OnResize();
}

void TControlPosition::NodeMouseUp(TResizeNode* iNode)
{
    iNode->releaseMouse();
    fNodePositioning = false;
}

// ---------------------------------------------------------------------------------------------

TSaveLayoutPresetForm::TSaveLayoutPresetForm(const QStringList& iPresets, const QString& iName, QWidget* iParent)
    : QDialog(iParent)
{
    setWindowTitle(TranslateText("Save Layout Preset"));
    auto* layout = new QFormLayout(this);
    fName = new QComboBox(this);
    fName->setEditable(true);
    fName->addItems(iPresets);
    fName->setCurrentText(iName);
    layout->addRow(TranslateText("Name:"), fName);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    fOK = buttons->button(QDialogButtonBox::Ok);
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // OK is available only while the trimmed name is not empty, so a name of blanks cannot be
    // accepted.
    const auto update = [this] { fOK->setEnabled(!Name().isEmpty()); };
    connect(fName, &QComboBox::currentTextChanged, this, update);
    // The initial text was set before the connection existed, so the first state of the button has
    // to be set by hand.
    update();
}

QString TSaveLayoutPresetForm::Name() const { return fName->currentText().trimmed(); }

// ---------------------------------------------------------------------------------------------

TLayoutDesignerForm::TLayoutDesignerForm(QWidget* iMainForm, QWidget* iArea, IInstanceData* iInstance)
    : QWidget(iMainForm, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                             | Qt::WindowMinMaxButtonsHint),
      fMainForm(iMainForm), fArea(iArea), fInstance(iInstance)
{
    setObjectName(u"LayoutDesigner"_s);
    setWindowTitle(TranslateText("Layout Designer"));
    auto* layout = new QVBoxLayout(this);

    auto* objects = new QGroupBox(TranslateText("Objects"), this);
    (new QVBoxLayout(objects))->addWidget(fObjects = new QListWidget(objects));
    fObjects->setObjectName(u"lbObjects"_s);
    layout->addWidget(objects, 1);

    auto* position = new QGroupBox(TranslateText("Position and Size"), this);
    auto* form = new QFormLayout(position);
    const auto spin = [&](const char* iName, const char* iLabel, int iMaximum) {
        auto* box = new QSpinBox(position);
        box->setObjectName(QString::fromLatin1(iName));
        box->setRange(0, iMaximum);
        box->setGroupSeparatorShown(false);
        // Without keyboard tracking a typed value is reported once it is complete. Typing 250
        // would otherwise size the object to 2, then 25, then 250.
        box->setKeyboardTracking(false);
        form->addRow(TranslateText(iLabel), box);
        return box;
    };
    fLeft = spin("udLeft", "Left:", 5000);
    fTop = spin("udTop", "Top:", 5000);
    fWidth = spin("udWidth", "Width:", 5000);
    fHeight = spin("udHeight", "Height:", 5000);
    fZOrderEdit = spin("udZOrder", "Z-Order:", 1024);
    fDetach = new QCheckBox(TranslateText("Detach (requires restart)"), position);
    fDetach->setObjectName(u"cbDetach"_s);
    form->addRow(fDetach);
    layout->addWidget(position);

    // The connected lambda holds its own copy of iAction, since the action passed in is gone when
    // the constructor ends and the click comes later.
    const auto button = [&](const char* iCaption, QBoxLayout* iRow, auto iAction) {
        auto* b = new QPushButton(TranslateText(iCaption), this);
        iRow->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, iAction] { GuiGuarded("Layout designer", [&] { iAction(); }); });
        return b;
    };
    auto* actions = new QVBoxLayout;
    button("Save layout", actions, [this] {
        if (ConfirmOKCancel(TranslateText(kSaveQuestion), true))
            SaveLayout();
    });
    button("Discard layout", actions, [this] {
        if (ConfirmYesNo(TranslateText("Do you want discard the layout and load the current layout.ini file?"), false))
            DiscardLayout();
    });
    button("Automatic layout", actions, [this] {
        if (ConfirmYesNo(TranslateText("Do you want discard the current layout and switch to automatic layout? This will "
                                       "delete your layout.ini file."),
                         false))
            AutomaticLayout();
    });
    fResizing = new QCheckBox(TranslateText("Enable mouse resizing"), this);
    fResizing->setObjectName(u"cbResizing"_s);
    actions->addWidget(fResizing);
    layout->addLayout(actions);

    auto* files = new QHBoxLayout;
    button("Load Preset...", files, [this] {
        const QStringList presets = LayoutPresetNames(LayoutConfigFolder(fInstance));
        if (presets.isEmpty() || !DialogsAreInteractive())
            return;
        bool ok = false;
        // indexOf gives -1 when the last used name is no longer among the presets; the dialog then
        // starts at the first one.
        const QString name = QInputDialog::getItem(this, TranslateText("Load Layout Preset"), TranslateText("Name:"), presets,
                                                   std::max<qsizetype>(0, presets.indexOf(fLastPresetName)), false, &ok);
        if (ok && !name.isEmpty())
            LoadPreset(name);
    });
    button("Save Preset...", files, [this] {
        if (!DialogsAreInteractive())
            return;
        TSaveLayoutPresetForm dialog(LayoutPresetNames(LayoutConfigFolder(fInstance)), fLastPresetName, this);
        if (dialog.exec() == QDialog::Accepted)
            SavePreset(dialog.Name());
    });
    button("Import...", files, [this] {
        if (!DialogsAreInteractive())
            return;
        const QString file = QFileDialog::getOpenFileName(this, TranslateText("Import Layout"), LayoutConfigFolder(fInstance),
                                                          TranslateText("Configuration files (*.ini)") + u";;"_s
                                                              + TranslateText("Any file (*)"));
        if (!file.isEmpty())
            ImportLayout(file);
    });
    button("Export...", files, [this] {
        if (!DialogsAreInteractive())
            return;
        // A dialog object is used here instead of a static call so that a default suffix can be
        // set: "wide" is exported as "wide.ini".
        QFileDialog dialog(this, TranslateText("Export Layout"), LayoutConfigFolder(fInstance),
                           TranslateText("Configuration files (*.ini)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(u"ini"_s);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            ExportLayout(dialog.selectedFiles().first());
    });
    layout->addLayout(files);

    connect(fObjects, &QListWidget::currentRowChanged, this, [this] { ObjectsClicked(); });
    // The four boxes share one handler, which applies all of their values together.
    for (QSpinBox* box : {fLeft, fTop, fWidth, fHeight})
        connect(box, &QSpinBox::valueChanged, this, [this] { ApplyBounds(); });
    connect(fZOrderEdit, &QSpinBox::valueChanged, this, [this](int iValue) {
        const int selected = Selected();
        // Values put into the box by RefreshSelection must not count as edits by the user.
        if (fRefreshing || selected < 0)
            return;
        Position(selected)->SetZOrder(iValue);
        // One new number can change how the object lies against all the others, so the whole stack
        // is arranged again.
        ZOrderChanged();
        MarkChanged();
    });
    connect(fDetach, &QCheckBox::toggled, this, [this](bool iValue) {
        const int selected = Selected();
        if (fRefreshing || selected < 0)
            return;
        // Only recorded for the layout file; the object itself does not move now.
        Position(selected)->SetDetached(iValue);
        MarkChanged();
    });
    IConfiguration* config = fInstance ? fInstance->GetConfig() : nullptr;
    // Set before the connection below, so the stored state does not count as a click. AddControl
    // reads the box for the objects that come later. Without a configuration, resizing is on.
    fResizing->setChecked(config ? config->ReadOnOff(kPreferences, kDesignerSection, u"MouseResizing"_s, true) : true);
    connect(fResizing, &QCheckBox::toggled, this, [this](bool iValue) {
        for (const auto& position : fPositions)
            position->SetVisible(iValue);
    });
    resize(300, 560);
}

// The state of the mouse resizing box is kept here and not when it is toggled. Unsaved layout
// changes are not handled here; that is the task of SaveConfirmation.
TLayoutDesignerForm::~TLayoutDesignerForm()
{
    if (IConfiguration* config = fInstance ? fInstance->GetConfig() : nullptr)
        GuiGuarded("Layout designer", [&] {
            config->WriteOnOff(kPreferences, kDesignerSection, u"MouseResizing"_s, fResizing->isChecked());
        });
}

void TLayoutDesignerForm::closeEvent(QCloseEvent* iEvent)
{
    // It lives as long as the main form; only the main form's going ends it.
    iEvent->ignore();
}

// Puts the object at the same index in fPositions and in the list widget, because a selected row
// is used directly as an index into fPositions. Both are kept in the order of CompareNatural; an
// object whose section compares equal to one already there goes in front of it.
void TLayoutDesignerForm::AddControl(const QString& iSection, QWidget* iControl, bool iDetached, int iZOrder)
{
    auto position = std::make_unique<TControlPosition>(iSection, iDetached, fArea, iControl);
    // The unique_ptr keeps the object at one address while the vector around it grows and shifts,
    // so the callbacks may hold this pointer.
    TControlPosition* raw = position.get();
    raw->OnResize = [this] {
        MarkChanged();
        RefreshSelection();
    };
    raw->OnSelect = [this, raw] {
        // The index is looked up at the time of the click, since objects added later may have
        // moved this one down.
        for (int i = 0; i < Count(); ++i)
            if (Position(i) == raw)
                Select(i);
    };
    raw->SetZOrder(iZOrder);
    raw->SetVisible(fResizing->isChecked());
    std::size_t index = 0;
    while (index < fPositions.size() && CompareNatural(fPositions[index]->Section(), iSection) < 0)
        ++index;
    fPositions.insert(fPositions.begin() + std::ptrdiff_t(index), std::move(position));
    // A control that is a window of its own also shows its title: section "Video" with title
    // "Preview" is listed as "Video - Preview".
    const QString caption = iControl->isWindow() ? iControl->windowTitle() : QString();
    fObjects->insertItem(int(index), caption.isEmpty() ? iSection : u"%1 - %2"_s.arg(iSection, caption));
}

// Returns the first exact match, or null when no object has that section.
TControlPosition* TLayoutDesignerForm::Find(const QString& iSection) const
{
    for (const auto& position : fPositions)
        if (position->Section() == iSection)
            return position.get();
    return nullptr;
}

// Gives the handles the same number as their control, so they are stacked along with it. An object
// with handles adds ten entries, a detached one just its control. The handles are placed anew
// afterwards.
void TLayoutDesignerForm::ZOrderChanged()
{
    std::vector<std::pair<QWidget*, int>> items;
    for (const auto& position : fPositions) {
        items.emplace_back(position->Control(), position->ZOrder());
        for (int i = 0; i < 9; ++i)
            if (TResizeNode* node = position->GetResizeNode(i))
                items.emplace_back(node, position->ZOrder());
    }
    ApplyZOrders(items);
    for (const auto& position : fPositions)
        position->PositionNodes();
}

void TLayoutDesignerForm::Select(int iIndex)
{
    // setCurrentRow sends its signal only when the row changes. For the row already selected,
    // ObjectsClicked is called directly, so a click on a handle refreshes the fields in both
    // cases.
    if (fObjects->currentRow() != iIndex)
        fObjects->setCurrentRow(iIndex);
    else
        ObjectsClicked();
}

int TLayoutDesignerForm::Selected() const
{
    const int row = fObjects->currentRow();
    // Gives -1 when nothing is selected; the callers treat any negative value as a reason to do
    // nothing.
    return row >= 0 && row < Count() ? row : -1;
}

void TLayoutDesignerForm::ObjectsClicked()
{
    RefreshSelection();
    const int selected = Selected();
    // Exactly one object becomes active, or none when the selection is -1.
    for (int i = 0; i < Count(); ++i)
        Position(i)->SetActive(i == selected);
}

void TLayoutDesignerForm::RefreshSelection()
{
    const int selected = Selected();
    if (selected < 0)
        return;
    TControlPosition* position = Position(selected);
    if (!position->Control())
        return;
    const QRect bounds = position->Control()->geometry();
    // Each setValue below may send valueChanged. Without the flag, setting fLeft would already run
    // ApplyBounds, which would give the newly selected control the top, width and height still
    // shown for the previous one.
    fRefreshing = true;
    fLeft->setValue(bounds.x());
    fTop->setValue(bounds.y());
    fWidth->setValue(bounds.width());
    fHeight->setValue(bounds.height());
    fZOrderEdit->setValue(position->ZOrder());
    fDetach->setChecked(position->Detached());
    fRefreshing = false;
}

void TLayoutDesignerForm::ApplyBounds()
{
    const int selected = Selected();
    if (fRefreshing || selected < 0)
        return;
    TControlPosition* position = Position(selected);
    if (!position->Control())
        return;
    // Takes all four values even if one changed; the other three are right because
    // RefreshSelection filled them from this control.
    position->Control()->setGeometry(fLeft->value(), fTop->value(), fWidth->value(), fHeight->value());
    position->PositionNodes();
    MarkChanged();
}

void TLayoutDesignerForm::MarkChanged() { fChanged = true; }

// Reads the bounds from the controls themselves, so moves by handle and by edit field are both
// included.
TLayoutFile TLayoutDesignerForm::Current() const
{
    TLayoutFile file;
    for (const auto& position : fPositions) {
        // An object that went has no place to save.
        if (!position->Control())
            continue;
        const QRect bounds = position->Control()->geometry();
        file.Set(position->Section(), bounds.x(), bounds.y(), bounds.width(), bounds.height(), position->ZOrder(),
                 position->Detached());
    }
    return file;
}

void TLayoutDesignerForm::Log(const QString& iText) const
{
    if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
        log->Log(lcError, iText);
}

bool TLayoutDesignerForm::WriteFile(const TLayoutFile& iFile, const QString& iFileName)
{
    QString error;
    if (iFile.Save(iFileName, error))
        return true;
    // The two-argument form of arg fills in both places in one pass, so a "%2" within the file
    // name is not taken for a placeholder.
    const QString text = TranslateText("The layout could not be saved to %1: %2").arg(QDir::toNativeSeparators(iFileName), error);
    Log(text);
    ShowErrorMessage(text);
    return false;
}

bool TLayoutDesignerForm::SaveLayout()
{
    if (!WriteFile(Current(), LayoutFileName(fInstance)))
        return false;
    // The store may hold an image of the part from before; the file on disk is the layout now.
    if (IConfiguration* config = fInstance ? fInstance->GetConfig() : nullptr)
        GuiGuarded("Layout designer", [&] { config->ReleaseFile(u"layout"_s); });
    // Reached only after the file was written; after a failed save the changes still count as
    // unsaved.
    fChanged = false;
    return true;
}

// Leaves fChanged alone, because layout.ini still lacks the changes that were exported elsewhere.
bool TLayoutDesignerForm::ExportLayout(const QString& iFileName) { return WriteFile(Current(), iFileName); }

bool TLayoutDesignerForm::SavePreset(const QString& iName)
{
    if (!ExportLayout(LayoutPresetFileName(fInstance, iName)))
        return false;
    // The name is remembered, and the listeners are told, only when the preset was really written.
    fLastPresetName = iName;
    if (OnPresetsChanged)
        OnPresetsChanged();
    return true;
}

// Works through the objects, not through the file, so sections without an object are ignored. The
// callers must follow with ZOrderChanged and RefreshSelection, since neither the stacking nor the
// edit fields are brought up to date here.
void TLayoutDesignerForm::ReadFrom(const TLayoutFile& iFile)
{
    for (int i = 0; i < Count(); ++i) {
        TControlPosition* position = Position(i);
        const TLayoutEntry entry = iFile.Entry(position->Section());
        if (!position->Control())
            continue;
        const QRect bounds = position->Control()->geometry();
        // A value missing from the file keeps its present state: with only Left = 40 given, an
        // object at (10, 20) of 100 by 50 goes to (40, 20) and keeps its size.
        position->Control()->setGeometry(entry.Left.value_or(bounds.x()), entry.Top.value_or(bounds.y()),
                                         entry.Width.value_or(bounds.width()), entry.Height.value_or(bounds.height()));
        // A missing Z-order falls back to the object's place in the list, not to its present
        // number: the fifth object gets 4.
        position->SetZOrder(entry.ZOrder.value_or(i));
        position->SetDetached(entry.Detached.value_or(position->Detached()));
        position->PositionNodes();
    }
}

bool TLayoutDesignerForm::ImportLayout(const QString& iFileName)
{
    TLayoutFile file;
    // A file that cannot be loaded is reported before any object is touched, so the present layout
    // stays as it is.
    if (!file.Load(iFileName)) {
        const QString text = TranslateText("The layout file cannot be read: %1").arg(file.Problem());
        Log(text);
        ShowErrorMessage(text);
        return false;
    }
    ReadFrom(file);
    // The imported layout is only on screen so far; until SaveLayout writes it, layout.ini holds
    // something else.
    MarkChanged();
    ZOrderChanged();
    RefreshSelection();
    return true;
}

// Goes through ImportLayout, so a loaded preset also counts as an unsaved change.
bool TLayoutDesignerForm::LoadPreset(const QString& iName)
{
    if (!ImportLayout(LayoutPresetFileName(fInstance, iName)))
        return false;
    fLastPresetName = iName;
    return true;
}

// Follows the same steps as ImportLayout but ends with nothing to save, because the objects were
// just set from layout.ini itself.
void TLayoutDesignerForm::DiscardLayout()
{
    TLayoutFile file;
    if (!file.Load(LayoutFileName(fInstance))) {
        const QString text = TranslateText("The layout file cannot be read: %1").arg(file.Problem());
        Log(text);
        ShowErrorMessage(text);
        return;
    }
    ReadFrom(file);
    fChanged = false;
    ZOrderChanged();
    RefreshSelection();
}

void TLayoutDesignerForm::AutomaticLayout()
{
    const QString name = LayoutFileName(fInstance);
    // Released before the file is removed, so the configuration does not go on with an image of a
    // layout that is being deleted.
    if (IConfiguration* config = fInstance ? fInstance->GetConfig() : nullptr)
        GuiGuarded("Layout designer", [&] { config->ReleaseFile(u"layout"_s); });
    // A file that does not exist counts as deleted already; only a failed removal is an error, and
    // it leaves fChanged as it was.
    if (QFile::exists(name) && !QFile::remove(name)) {
        const QString text = TranslateText("The layout file %1 could not be deleted").arg(QDir::toNativeSeparators(name));
        Log(text);
        ShowErrorMessage(text);
        return;
    }
    ShowInformation(TranslateText("Layout file has been deleted. Restart %s to enable automatic layout.").replace(u"%s"_s, u"Sendalon"_s));
    // With no pending change SaveConfirmation does not ask, so a later yes cannot write back the
    // file just deleted.
    fChanged = false;
}

// True means that the caller may go on. A save that fails gives false, just like Cancel, so the
// changes are not lost unnoticed. After No, fChanged stays set, and a second call asks again.
bool TLayoutDesignerForm::SaveConfirmation()
{
    if (!fChanged)
        return true;
    switch (ConfirmYesNoCancel(TranslateText(kSaveQuestion))) {
    case dbcYes: return SaveLayout();
    case dbcNo: return true;
    default: return false;
    }
}
