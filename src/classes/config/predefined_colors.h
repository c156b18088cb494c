#pragma once
// The thirty predefined colours the user interface offers by name (LightRed ... Black), and
// their colour values, which a configuration value may name by key.
#include "classes/texts/colour_text.h"

#include <QtCore/QString>

namespace SendalonGUITypes {
enum TPredefinedColor : int;
}
using SendalonGUITypes::TPredefinedColor;

// The colour value of a predefined colour; clNone for an ordinal outside the table.
TColor PredefinedColorToColor(TPredefinedColor iColor);
// The colour of the predefined colour whose key (the value name without "pc") equals iKey
// exactly, letter case included. False, and oColor untouched, for any other text.
bool TryPredefinedColorFromKey(const QString& iKey, TColor& oColor);
