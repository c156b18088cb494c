/*
 * Builds a window's arrangement from XML by reparenting existing controls, creating container
 * panels and docking both to the edges of their parents. LoadXMLLayoutFile reads the file and
 * resets the registered controls, then ApplyXMLLayout walks the elements recursively and passes
 * each placed widget to SetLayoutAlign. The docking state lives in dynamic properties of the
 * widgets themselves, which ArrangeDockedChildren reads back whenever it computes positions. An
 * event filter on the parent repeats that computation after a resize.
 */
#include "gui/toolbox/xml_layout.h"

#include "classes/enums/enum_conv.h"
#include "classes/xml/sxml.h"
#include "gui/skins/gui_log.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QVariant>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <atomic>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr const char* kAlignProperty = "sendalonLayoutAlign";
constexpr const char* kOrderProperty = "sendalonLayoutOrder";
constexpr const char* kMarginsProperty = "sendalonLayoutMargins";
constexpr const char* kAutoSizeProperty = "sendalonLayoutAutoSize";

// Source of the docking order. The number only grows, so a control docked later sorts behind those
// docked before it, whichever parent they belong to.
std::atomic<int> gDockOrder {0};

// Re-docks the children of the widget it watches after every resize.
class TDockFilter final : public QObject {
public:
    explicit TDockFilter(QWidget* iParent) : QObject(iParent) { setObjectName(u"sendalonDockFilter"_s); }

    bool eventFilter(QObject* iWatched, QEvent* iEvent) override
    {
        // Qt delivers the resize event after the geometry has changed, so the arrangement already
        // sees the new contents rectangle. Returning false afterwards lets the widget handle the
        // event as usual.
        if (iEvent->type() == QEvent::Resize && iWatched == parent())
            GuiGuarded("Layout docking", [iWatched] { ArrangeDockedChildren(static_cast<QWidget*>(iWatched)); });
        return false;
    }
};

void EnsureDockFilter(QWidget* iParent)
{
    // The object name marks a parent that already has its filter; without this check each docked
    // child would add another one and a resize would arrange the children several times.
    if (iParent->findChild<QObject*>(u"sendalonDockFilter"_s, Qt::FindDirectChildrenOnly))
        return;
    iParent->installEventFilter(new TDockFilter(iParent));
}

// The size the control wants: its size hint when it sizes itself, else its current size.
QSize WantedSize(const QWidget* iControl)
{
    if (iControl->property(kAutoSizeProperty).toBool()) {
        const QSize hint = iControl->sizeHint();
        if (hint.isValid())
            return hint;
    }
    return iControl->size();
}

// The attribute as a number; false (the value kept) when absent, empty or not a number.
bool IntAttribute(ISXMLNode* iNode, const QString& iName, int& ioValue)
{
    if (!iNode->HasAttribute(iName))
        return false;
    // Spaces around the number are accepted, so " 12 " gives 12, while "12px" fails as a whole and
    // leaves ioValue alone. Negative numbers pass, and callers limit them where needed.
    bool ok = false;
    const int value = iNode->GetAttribute(iName).trimmed().toInt(&ok);
    if (ok)
        ioValue = value;
    return ok;
}

bool HasValue(ISXMLNode* iNode, const QString& iName)
{
    // Tests for text, not for a number: a label with the width "abc" counts as sized and keeps its
    // current width instead of fitting its text.
    return iNode->HasAttribute(iName) && !iNode->GetAttribute(iName).isEmpty();
}

QFrame* NewContainer(QWidget* iParent)
{
    auto* panel = new QFrame(iParent);
    panel->setFrameShape(QFrame::NoFrame);
    panel->setAutoFillBackground(false);
    return panel;
}

}  // namespace

TLayoutAlign LayoutAlignFromText(const QString& iText)
{
    if (iText == u"Top"_s)
        return laTop;
    if (iText == u"Bottom"_s)
        return laBottom;
    if (iText == u"Left"_s)
        return laLeft;
    if (iText == u"Right"_s)
        return laRight;
    if (iText == u"Client"_s || iText == u"Fill"_s)
        return laClient;
    return laNone;
}

void SetLayoutAlign(QWidget* iControl, TLayoutAlign iAlign, const QMargins& iMargins)
{
    iControl->setProperty(kAlignProperty, int(iAlign));
    // Each call takes a new number, so docking a control again moves it behind the others of its
    // group. The properties are written before the parent is arranged because the arrangement
    // reads them.
    iControl->setProperty(kOrderProperty, ++gDockOrder);
    iControl->setProperty(kMarginsProperty, QVariant::fromValue(iMargins));
    if (QWidget* parent = iControl->parentWidget()) {
        if (iAlign != laNone)
            EnsureDockFilter(parent);
        ArrangeDockedChildren(parent);
    }
}

TLayoutAlign LayoutAlignOf(const QWidget* iControl)
{
    const int value = iControl->property(kAlignProperty).toInt();
    // An unset property reads as 0, which is laNone. The range check also protects
    // ArrangeDockedChildren, which uses the result as an array index.
    return value >= laNone && value <= laClient ? TLayoutAlign(value) : laNone;
}

QMargins LayoutMarginsOf(const QWidget* iControl)
{
    const QVariant value = iControl->property(kMarginsProperty);
    return value.canConvert<QMargins>() ? value.value<QMargins>() : QMargins();
}

void ArrangeDockedChildren(QWidget* iParent)
{
    std::vector<QWidget*> groups[laClient + 1];
    for (QObject* object : iParent->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        // isHidden rather than isVisible: a child that was shown inside a parent not yet on screen
        // still gets its place.
        if (!child || child->isWindow() || child->isHidden())
            continue;
        const TLayoutAlign align = LayoutAlignOf(child);
        if (align != laNone)
            groups[align].push_back(child);
    }
    // The order of children() follows reparenting and raising, so the stored docking numbers
    // decide instead.
    for (auto& group : groups)
        std::stable_sort(group.begin(), group.end(), [](const QWidget* a, const QWidget* b) {
            return a->property(kOrderProperty).toInt() < b->property(kOrderProperty).toInt();
        });

    // The rectangle still unoccupied; each docked control cuts its strip off one edge. In a 400 by
    // 300 parent, a top control 30 high with margins of 5 gets the geometry 5, 5, 390, 30 and
    // leaves the free area starting at 40.
    QRect free = iParent->contentsRect();
    for (QWidget* control : groups[laTop]) {
        const QMargins m = LayoutMarginsOf(control);
        const int height = WantedSize(control).height();
        control->setGeometry(free.left() + m.left(), free.top() + m.top(),
                             std::max(0, free.width() - m.left() - m.right()), height);
        free.setTop(free.top() + m.top() + height + m.bottom());
    }
    // The last of the bottom group sits on the bottom edge.
    for (auto it = groups[laBottom].rbegin(); it != groups[laBottom].rend(); ++it) {
        const QMargins m = LayoutMarginsOf(*it);
        // QRect::bottom is the last row inside the rectangle, hence the + 1 below. With bottom
        // 299, height 20 and no margins the control starts at 280 and the free area then ends at
        // 279.
        const int height = WantedSize(*it).height();
        (*it)->setGeometry(free.left() + m.left(), free.bottom() + 1 - m.bottom() - height,
                           std::max(0, free.width() - m.left() - m.right()), height);
        free.setBottom(free.bottom() - m.top() - height - m.bottom());
    }
    // Left and right controls span only the height the top and bottom groups have left over.
    for (QWidget* control : groups[laLeft]) {
        const QMargins m = LayoutMarginsOf(control);
        const int width = WantedSize(control).width();
        control->setGeometry(free.left() + m.left(), free.top() + m.top(), width,
                             std::max(0, free.height() - m.top() - m.bottom()));
        free.setLeft(free.left() + m.left() + width + m.right());
    }
    for (auto it = groups[laRight].rbegin(); it != groups[laRight].rend(); ++it) {
        const QMargins m = LayoutMarginsOf(*it);
        const int width = WantedSize(*it).width();
        (*it)->setGeometry(free.right() + 1 - m.right() - width, free.top() + m.top(), width,
                           std::max(0, free.height() - m.top() - m.bottom()));
        free.setRight(free.right() - m.left() - width - m.right());
    }
    // The free area is not reduced here, so several client controls share the same rectangle and
    // overlap.
    for (QWidget* control : groups[laClient]) {
        const QMargins m = LayoutMarginsOf(control);
        control->setGeometry(free.left() + m.left(), free.top() + m.top(),
                             std::max(0, free.width() - m.left() - m.right()),
                             std::max(0, free.height() - m.top() - m.bottom()));
    }
}

void ApplyXMLLayout(QWidget* iParent, const QHash<QString, QWidget*>& iControls, ISXMLNodeList* iNodes,
                    QList<QWidget*>* oPanels)
{
    if (!iNodes)
        return;
    const int count = iNodes->GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<ISXMLNode> node = iNodes->GetItem(i);
        const QString element = node->GetNodeName();
        QWidget* control = nullptr;
        if (element == u"Container"_s) {
            QFrame* panel = NewContainer(iParent);
            if (oPanels)
                oPanels->append(panel);
            // The children are built while the panel has no final size yet. Its own dock filter
            // places them again once the size set below reaches it as a resize event.
            ApplyXMLLayout(panel, iControls, node->GetChildNodes().get(), oPanels);
            control = panel;
        } else if (element == u"Object"_s) {
            control = iControls.value(node->GetAttribute(u"Name"_s), nullptr);
            if (!control)
                continue;
        } else {
            continue;
        }

        // setParent hides the widget, which is one reason for the show() further down.
        if (control->parentWidget() != iParent)
            control->setParent(iParent);
        QRect bounds = control->geometry();
        int left = bounds.left(), top = bounds.top(), width = bounds.width(), height = bounds.height();
        IntAttribute(node.get(), u"Left"_s, left);
        IntAttribute(node.get(), u"Top"_s, top);
        IntAttribute(node.get(), u"Width"_s, width);
        IntAttribute(node.get(), u"Height"_s, height);
        control->setGeometry(left, top, std::max(0, width), std::max(0, height));

        // A label fits its text exactly when the layout gives it no size at all.
        const bool autoSize
            = qobject_cast<QLabel*>(control) && !HasValue(node.get(), u"Width"_s) && !HasValue(node.get(), u"Height"_s);
        // Written for both outcomes, so that a label sized by an earlier layout does not go on
        // following its size hint in WantedSize.
        control->setProperty(kAutoSizeProperty, autoSize);
        if (autoSize)
            control->resize(control->sizeHint());

        // Starts from the margins the control already has, then "Margin" replaces all four and a
        // side replaces its own. "Margin" 4 with "MarginLeft" 10 gives 10 on the left and 4
        // elsewhere.
        QMargins margins = LayoutMarginsOf(control);
        int all = 0;
        if (IntAttribute(node.get(), u"Margin"_s, all))
            margins = QMargins(all, all, all, all);
        int side = margins.left();
        if (IntAttribute(node.get(), u"MarginLeft"_s, side))
            margins.setLeft(side);
        side = margins.right();
        if (IntAttribute(node.get(), u"MarginRight"_s, side))
            margins.setRight(side);
        side = margins.top();
        if (IntAttribute(node.get(), u"MarginTop"_s, side))
            margins.setTop(side);
        side = margins.bottom();
        if (IntAttribute(node.get(), u"MarginBottom"_s, side))
            margins.setBottom(side);

        // Must come before the docking, since the arrangement passes over hidden children.
        control->show();
        SetLayoutAlign(control, LayoutAlignFromText(node->GetAttribute(u"Align"_s)), margins);
    }
    EnsureDockFilter(iParent);
    ArrangeDockedChildren(iParent);
}

bool LoadXMLLayoutFile(const QString& iFilename, const QString& iFolder, const QString& iOwner, QWidget* iParent,
                       const QHash<QString, QWidget*>& iControls, int iDefaultHeight, int& oHeight,
                       QList<QWidget*>* oPanels)
{
    // Set first, so the caller has a usable height on each failure path as well.
    oHeight = iDefaultHeight;
    const QString path
        = QFileInfo(iFilename).isRelative() && !iFolder.isEmpty() ? QDir(iFolder).filePath(iFilename) : iFilename;
    Ref<ISXMLDocument> document;
    try {
        document = CreateXMLDocFromFile(path);
    } catch (const std::exception& e) {
        GuiLogWarning(TranslateText("Error loading XML layout for %1: %2").arg(iOwner, QString::fromUtf8(e.what())));
        return false;
    }
    // A missing root is detected before the controls are touched. A failure after the loop below
    // does not put them back: they stay detached or partly arranged.
    try {
        Ref<ISXMLNode> root = document->GetDocumentElement();
        if (!root)
            throw ESXMLError(u"The document has no root element"_s);
        for (QWidget* control : iControls) {
            if (!control)
                continue;
            // Controls may still sit in containers of a previous layout. Moving them out first
            // keeps them alive if those containers are deleted, as Qt deletes children with their
            // parent.
            control->setParent(iParent);
            control->hide();
            SetLayoutAlign(control, laNone, {});
            control->setProperty(kAutoSizeProperty, false);
        }
        int height = iDefaultHeight;
        IntAttribute(root.get(), u"Height"_s, height);
        ApplyXMLLayout(iParent, iControls, root->GetChildNodes().get(), oPanels);
        oHeight = height;
        return true;
    } catch (const std::exception& e) {
        GuiLogWarning(TranslateText("Error loading XML layout for %1: %2").arg(iOwner, QString::fromUtf8(e.what())));
        return false;
    }
}
