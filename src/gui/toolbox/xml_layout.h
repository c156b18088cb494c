#pragma once
// Layouts described in XML: which existing controls of a window are shown, where, how big, in
// nested borderless containers docked to the edges of their parent.
//
// Elements: "Container" (a new borderless panel holding the elements inside it) and "Object"
// (the existing control registered under its attribute "Name"); any other element is skipped.
// Attributes, all optional (decimal pixels; an empty or non-numeric value keeps the current
// one): "Left", "Top", "Width", "Height"; "Margin" and "MarginLeft", "MarginRight", "MarginTop",
// "MarginBottom" (a side overrides "Margin"); "Align": "Top", "Bottom", "Left", "Right",
// "Client" or "Fill" (both fill what is left), anything else places the control by Left and Top.
//
// Docking: first the top group (each below the one before, in document order), then the bottom
// group (reading top to bottom in document order, the last one on the bottom edge), then the
// left group (left to right in document order) and the right group (left to right, the last one
// on the right edge), and every client control fills what is left. Hidden controls take no
// room. A parent keeps its children docked whenever it is resized.
//
// GUI thread.
#include "classes/model/interface.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMargins>
#include <QtCore/QString>

class ISXMLNodeList;
class QWidget;

enum TLayoutAlign : int { laNone, laTop, laBottom, laLeft, laRight, laClient };

// "Top", "Bottom", "Left", "Right", "Client"/"Fill" (exact case); laNone for anything else.
TLayoutAlign LayoutAlignFromText(const QString& iText);

// Docks iControl in its parent with the margins around it; laNone takes it out of the docking.
// The parent re-docks its children now and on every resize.
void SetLayoutAlign(QWidget* iControl, TLayoutAlign iAlign, const QMargins& iMargins = {});
TLayoutAlign LayoutAlignOf(const QWidget* iControl);
QMargins LayoutMarginsOf(const QWidget* iControl);
// Places the docked children of iParent now (docking order: the order they were docked in).
void ArrangeDockedChildren(QWidget* iParent);

// Builds the elements of iNodes into iParent: existing controls from iControls (by name),
// containers made new and appended to oPanels when given. Elements naming no registered control
// are skipped. An exception leaves the elements handled so far in place.
void ApplyXMLLayout(QWidget* iParent, const QHash<QString, QWidget*>& iControls, ISXMLNodeList* iNodes,
                    QList<QWidget*>* oPanels = nullptr);

// A whole layout file for a window: the file is read (a relative name against iFolder), every
// registered control is taken out of its arrangement (parent iParent, hidden, undocked, no
// margins), and the root element's children are built into iParent. oHeight: the root's
// "Height", else iDefaultHeight. A file that cannot be read changes no control; any failure is
// logged as a warning "Error loading XML layout for %s: %s" (iOwner, the reason) and answers
// false. True when the layout is in force.
bool LoadXMLLayoutFile(const QString& iFilename, const QString& iFolder, const QString& iOwner, QWidget* iParent,
                       const QHash<QString, QWidget*>& iControls, int iDefaultHeight, int& oHeight,
                       QList<QWidget*>* oPanels = nullptr);
