#pragma once
// Small services every window of the GUI shares, so that windows behave alike: window placement
// and tree-view columns kept between runs (configuration part "position", or the caller's part),
// the standard prompts, a few drawing helpers and the lists the configuration pages offer.
#include "classes/model/interface.h"
#include "classes/texts/colour_text.h"

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QStringList>

class IConfigValues;
class IConfiguration;
class ISerializable;
class QComboBox;
class QHeaderView;
class QPainter;
class QWidget;
class TSkinManager;

// "Left", "Top", "Width", "Height" of the restored rectangle and "Maximized", in part "position",
// section iSection.
void SaveWindowPosition(IConfiguration* iConfig, const QString& iSection, const QWidget* iWindow);
// Applies the stored rectangle when it overlaps one of the screens (else the window keeps its
// bounds); maximises when "Maximized" (default iDefaultMaximized) is on. iScreens: the screens'
// rectangles; empty means the application's screens.
void LoadWindowPosition(IConfiguration* iConfig, const QString& iSection, QWidget* iWindow, bool iDefaultMaximized,
                        const QList<QRect>& iScreens = {});

// iPrefix + "Columns" (captions), "ColumnWidths" (0 for hidden), "ColumnOrder" (indices in display
// order), and with sort indicators shown "SortColumn" and "SortDirection".
void SaveTreeColumns(IConfiguration* iConfig, const QString& iPart, const QString& iSection, const QHeaderView* iHeader,
                     const QString& iPrefix);
// Columns are matched by caption, so columns added or removed since the save keep their place.
// False, nothing changed, without stored widths.
bool LoadTreeColumns(IConfiguration* iConfig, const QString& iPart, const QString& iSection, QHeaderView* iHeader,
                     const QString& iPrefix);

// The text centred in the rectangle.
void DrawTextInRect(QPainter& iPainter, const QRect& iRect, const QString& iText);
// The text as an outline in the painter's pen, filled with its brush; iX, iY the top left.
void DrawOutlinedText(QPainter& iPainter, int iX, int iY, const QString& iText);
// Twelve spokes shaded by step: advancing iStep turns the shading.
void DrawBusySpinner(QPainter& iPainter, QPoint iCentre, int iRadius, int iStep);
// Perceived brightness, 0 to 255 (system colours resolved first).
float ColorBrightness(TColor iColor);

// "hh:n!n:ss", "hh:n!n:ss.u", "hh:n!n:ss.zzz", "hh:nn:ss", "nn:s!s", "nn:s!s.u".
QStringList TimeFormats();
// The colour dialog's custom colours: "ColorA=3C4CE7" ... "ColorG=B6599B".
QStringList CustomColorPalette();

// One entry per timing (six) with its caption and 16-pixel icon ("timing" icons).
void FillTimingComboBox(QComboBox* iBox);
// One entry per item type with its caption, a caption of part "gui", section
// "PlaylistItemTypeCaptions" (by item type key) taking precedence; icons from "itemtype".
void FillItemTypeComboBox(IConfiguration* iConfig, QComboBox* iBox);

// Binds a control of a form to a persistent field of the object the form edits. iDefaultValue:
// a stored value shown as an empty control, and written for an empty edit (none when empty).
// iEnumValue: the value a radio button stands for.
void LinkToField(QWidget* iControl, const QString& iField, const QString& iDefaultValue = {}, int iEnumValue = -1);
// Every bound control below iForm gets its field: edits and memos the text, check boxes the
// flag, radio buttons checked when the value is theirs, combo boxes the index (the text when
// editable), spin boxes the number. Another kind of control raises "Cannot use LinkTo with %s".
void LoadLinkedControls(QWidget* iForm, ISerializable* iObject);
// The way back; an unchecked radio button writes nothing.
void SaveLinkedControls(QWidget* iForm, ISerializable* iObject);

// The warning box with Abort, Retry and Ignore: dbcAbort, dbcRetry or dbcIgnore; any other
// answer raises "Unexpected dialog result".
int QueryAbortRetryIgnore(const QString& iText, const QString& iCaption);

// A skin section of the manager; an empty list without one.
Ref<IConfigValues> GetSkinSection(const TSkinManager* iSkinManager, const QString& iSection);
