#pragma once
// The light and the dark look of the user interface: one table that keeps the identifiers skin
// files use for the look's colours (the system colours "BtnFace", "Window"...; the style colours
// "scWindow", "scButtonNormal"...; the style font colours "sfWindowTextNormal"...) and gives each
// its light and dark value and the QPalette role it stands for. The palettes of both modes are
// built from the same table, so a skin line and a Qt widget agree on every colour.
#include "classes/enums/enum_types.h"
#include "classes/texts/colour_text.h"
#include "classes/texts/font_text.h"

#include <QtGui/QFont>

#include <QtGui/QPalette>

// The look's value of a system, style or style font colour in a mode; clNone for an index
// outside the table.
TColor LookSystemColor(TSystemColor iColor, TSkinMode iMode);
TColor LookStyleColor(int iStyleColor, TSkinMode iMode);
TColor LookStyleFontColor(int iStyleFont, TSkinMode iMode);

// The palette of a mode, every role the table names set for every colour group.
QPalette LookPalette(TSkinMode iMode);

// A colour value of a system-colour reference (a negative TColor whose low byte is the system
// colour index, 0 to 30 without 25) resolved in iMode; clNone for an unknown index.
TColor ResolveSystemColorReference(TColor iReference, TSkinMode iMode);
// The reference that stands for a system colour (0xFF000000 + its index).
TColor SystemColorReference(TSystemColor iColor);

// Installs the resolver through which ColorToRGB and ColorToHTML answer system-colour
// references, resolved in the mode the function gives (the skin manager's). Any thread.
void InstallLookColorResolver(TSkinMode (*iCurrentMode)());

QColor ToQColor(TColor iColor);
// A font of a name, a size in points (0: the default size) and styles.
QFont MakeFont(const QString& iName, int iSize, TFontStyles iStyle);
TColor FromQColor(const QColor& iColor);
