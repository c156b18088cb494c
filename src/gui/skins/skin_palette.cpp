/*
 * Supplies the built-in light and dark colours of the look and turns them into Qt palettes,
 * colours and fonts. Three tables hold a name, both colours and an optional Qt palette role per
 * row; lookups go by row position, so row order is part of the contract. System colours also
 * travel as negative TColor references, which SystemColorReference makes and
 * ResolveSystemColorReference turns back into a table colour for a given mode.
 * InstallLookColorResolver connects that second step to a function reporting the current mode, so
 * a stored reference follows later mode changes.
 */
#include "gui/skins/skin_palette.h"

#include "gui/skins/colour_config.h"

#include <atomic>

namespace {

// One row of a look table. Both modes sit in the same row, so an index means the same colour in
// light and dark.
struct TLookEntry {
    const char* Name;
    TColor Light;
    TColor Dark;
    QPalette::ColorRole Role;  // NoRole: not part of the Qt palette
};

// Takes the usual red-green-blue hex and gives a TColor, which has red in the lowest byte:
// 0x0078D7 becomes 0xD77800. Being constexpr, it lets the tables be initialised before any code
// runs that might read them.
constexpr TColor Rgb(unsigned iHex)
{
    return RGBToColor(std::uint8_t(iHex >> 16), std::uint8_t(iHex >> 8), std::uint8_t(iHex));
}

// In the order of TSystemColor; index 25 of the platform's numbering has no entry.
const TLookEntry kSystemColors[] = {
    {"ScrollBar", Rgb(0xC8C8C8), Rgb(0x37474F), QPalette::NoRole},
    {"Background", Rgb(0x000000), Rgb(0x18232E), QPalette::NoRole},
    {"ActiveCaption", Rgb(0x99B4D1), Rgb(0x2C3E50), QPalette::NoRole},
    {"InactiveCaption", Rgb(0xBFCDDB), Rgb(0x34495E), QPalette::NoRole},
    {"Menu", Rgb(0xF0F0F0), Rgb(0x37474F), QPalette::NoRole},
    {"Window", Rgb(0xFFFFFF), Rgb(0x2A353B), QPalette::Base},
    {"WindowFrame", Rgb(0x646464), Rgb(0x18232E), QPalette::NoRole},
    {"MenuText", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"WindowText", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::Text},
    {"CaptionText", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"ActiveBorder", Rgb(0xB4B4B4), Rgb(0x263238), QPalette::NoRole},
    {"InactiveBorder", Rgb(0xF4F7FC), Rgb(0x263238), QPalette::NoRole},
    {"AppWorkSpace", Rgb(0xABABAB), Rgb(0x263238), QPalette::NoRole},
    {"Highlight", Rgb(0x0078D7), Rgb(0x546E7A), QPalette::Highlight},
    {"HighlightText", Rgb(0xFFFFFF), Rgb(0xFFFFFF), QPalette::HighlightedText},
    {"BtnFace", Rgb(0xF0F0F0), Rgb(0x37474F), QPalette::Button},
    {"BtnShadow", Rgb(0xA0A0A0), Rgb(0x263238), QPalette::Dark},
    {"GrayText", Rgb(0x6D6D6D), Rgb(0x90A4AE), QPalette::PlaceholderText},
    {"BtnText", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::ButtonText},
    {"InactiveCaptionText", Rgb(0x000000), Rgb(0xB0BEC5), QPalette::NoRole},
    {"BtnHighlight", Rgb(0xFFFFFF), Rgb(0x546E7A), QPalette::Light},
    {"3DDkShadow", Rgb(0x696969), Rgb(0x18232E), QPalette::Shadow},
    {"3DLight", Rgb(0xE3E3E3), Rgb(0x455A64), QPalette::Midlight},
    {"InfoText", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::ToolTipText},
    {"InfoBk", Rgb(0xFFFFE1), Rgb(0x263238), QPalette::ToolTipBase},
    {"HotLight", Rgb(0x0066CC), Rgb(0x81D4FA), QPalette::Link},
    {"GradientActiveCaption", Rgb(0xB9D1EA), Rgb(0x2C3E50), QPalette::NoRole},
    {"GradientInactiveCaption", Rgb(0xD7E4F2), Rgb(0x34495E), QPalette::NoRole},
    {"MenuHighlight", Rgb(0x3399FF), Rgb(0x546E7A), QPalette::NoRole},
    {"MenuBar", Rgb(0xF0F0F0), Rgb(0x37474F), QPalette::NoRole},
};
// The platform index of each TSystemColor (25 is skipped).
constexpr int kSystemIndex[]
    = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 27, 28, 29, 30};

// The row number is the Index of a TStyleColorRef, and StyleColorNames lists the names in the same
// order, so inserting a row shifts each later index. Two rows feed the Qt palette:
// scGenericBackground gives the Window role and scTreeView gives AlternateBase. scWindow has no
// role; Qt's Base role comes from the system colour Window.
const TLookEntry kStyleColors[] = {
    {"scBorder", Rgb(0xADADAD), Rgb(0x263238), QPalette::NoRole},
    {"scButtonDisabled", Rgb(0xCCCCCC), Rgb(0x37474F), QPalette::NoRole},
    {"scButtonFocused", Rgb(0xE5F1FB), Rgb(0x455A64), QPalette::NoRole},
    {"scButtonHot", Rgb(0xE5F1FB), Rgb(0x546E7A), QPalette::NoRole},
    {"scButtonNormal", Rgb(0xE1E1E1), Rgb(0x37474F), QPalette::NoRole},
    {"scButtonPressed", Rgb(0xCCE4F7), Rgb(0x263238), QPalette::NoRole},
    {"scCategoryButtons", Rgb(0xF0F0F0), Rgb(0x37474F), QPalette::NoRole},
    {"scCategoryButtonsGradientBase", Rgb(0xF0F0F0), Rgb(0x37474F), QPalette::NoRole},
    {"scCategoryButtonsGradientEnd", Rgb(0xE1E1E1), Rgb(0x2A353B), QPalette::NoRole},
    {"scCategoryPanelGroup", Rgb(0xF0F0F0), Rgb(0x37474F), QPalette::NoRole},
    {"scComboBox", Rgb(0xFFFFFF), Rgb(0x2A353B), QPalette::NoRole},
    {"scComboBoxDisabled", Rgb(0xF0F0F0), Rgb(0x37474F), QPalette::NoRole},
    {"scEdit", Rgb(0xFFFFFF), Rgb(0x2A353B), QPalette::NoRole},
    {"scEditDisabled", Rgb(0xF0F0F0), Rgb(0x37474F), QPalette::NoRole},
    {"scGrid", Rgb(0xFFFFFF), Rgb(0x2A353B), QPalette::NoRole},
    {"scGenericBackground", Rgb(0xF0F0F0), Rgb(0x37474F), QPalette::Window},
    {"scGenericGradientBase", Rgb(0xF0F0F0), Rgb(0x37474F), QPalette::NoRole},
    {"scGenericGradientEnd", Rgb(0xE1E1E1), Rgb(0x2A353B), QPalette::NoRole},
    {"scHintGradientBase", Rgb(0xFFFFE1), Rgb(0x263238), QPalette::NoRole},
    {"scHintGradientEnd", Rgb(0xFFFFE1), Rgb(0x263238), QPalette::NoRole},
    {"scListBox", Rgb(0xFFFFFF), Rgb(0x2A353B), QPalette::NoRole},
    {"scListBoxDisabled", Rgb(0xF0F0F0), Rgb(0x37474F), QPalette::NoRole},
    {"scListView", Rgb(0xFFFFFF), Rgb(0x2A353B), QPalette::NoRole},
    {"scPanel", Rgb(0xF0F0F0), Rgb(0x37474F), QPalette::NoRole},
    {"scPanelDisabled", Rgb(0xF0F0F0), Rgb(0x37474F), QPalette::NoRole},
    {"scSplitter", Rgb(0xF0F0F0), Rgb(0x263238), QPalette::NoRole},
    {"scToolBarGradientBase", Rgb(0xF0F0F0), Rgb(0x37474F), QPalette::NoRole},
    {"scToolBarGradientEnd", Rgb(0xE1E1E1), Rgb(0x2A353B), QPalette::NoRole},
    {"scTreeView", Rgb(0xFFFFFF), Rgb(0x2A353B), QPalette::AlternateBase},
    {"scWindow", Rgb(0xFFFFFF), Rgb(0x2A353B), QPalette::NoRole},
};

// The row number is the Index of a TStyleFontRef, in the order StyleFontNames reports. Only the
// last row, sfWindowTextNormal, feeds the Qt palette, as WindowText.
const TLookEntry kStyleFonts[] = {
    {"sfButtonTextDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfButtonTextFocused", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfButtonTextHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfButtonTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfButtonTextPressed", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfCaptionTextInactive", Rgb(0x6D6D6D), Rgb(0xB0BEC5), QPalette::NoRole},
    {"sfCaptionTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfCategoryPanelGroupHeaderHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfCategoryPanelGroupHeaderNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfCheckBoxTextDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfCheckBoxTextFocused", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfCheckBoxTextHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfCheckBoxTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfCheckBoxTextPressed", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfComboBoxItemDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfComboBoxItemFocused", Rgb(0xFFFFFF), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfComboBoxItemHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfComboBoxItemNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfComboBoxItemSelected", Rgb(0xFFFFFF), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfEditBoxTextDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfEditBoxTextFocused", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfEditBoxTextHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfEditBoxTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfEditBoxTextSelected", Rgb(0xFFFFFF), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfGridItemFixedHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfGridItemFixedNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfGridItemFixedPressed", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfGridItemNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfGridItemSelected", Rgb(0xFFFFFF), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfGroupBoxTextDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfGroupBoxTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfHeaderSectionTextDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfHeaderSectionTextHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfHeaderSectionTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfHeaderSectionTextPressed", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfListItemTextDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfListItemTextFocused", Rgb(0xFFFFFF), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfListItemTextHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfListItemTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfListItemTextSelected", Rgb(0xFFFFFF), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfMenuItemTextDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfMenuItemTextHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfMenuItemTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfMenuItemTextSelected", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfPanelTextDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfPanelTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfPopupMenuItemTextDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfPopupMenuItemTextHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfPopupMenuItemTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfPopupMenuItemTextSelected", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfRadioButtonTextDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfRadioButtonTextFocused", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfRadioButtonTextHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfRadioButtonTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfRadioButtonTextPressed", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfSmCaptionTextInactive", Rgb(0x6D6D6D), Rgb(0xB0BEC5), QPalette::NoRole},
    {"sfSmCaptionTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfStatusPanelTextDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfStatusPanelTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfTabTextActiveDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfTabTextActiveHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfTabTextActiveNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfTabTextInactiveDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfTabTextInactiveHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfTabTextInactiveNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfTextLabelDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfTextLabelFocused", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfTextLabelHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfTextLabelNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfToolItemTextDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfToolItemTextHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfToolItemTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfToolItemTextSelected", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfTreeItemTextDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfTreeItemTextFocused", Rgb(0xFFFFFF), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfTreeItemTextHot", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfTreeItemTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfTreeItemTextSelected", Rgb(0xFFFFFF), Rgb(0xFFFFFF), QPalette::NoRole},
    {"sfWindowTextDisabled", Rgb(0x838383), Rgb(0x90A4AE), QPalette::NoRole},
    {"sfWindowTextNormal", Rgb(0x000000), Rgb(0xFFFFFF), QPalette::WindowText},
};

// The table's length is deduced from the array, so the range check follows when rows are added. An
// index outside the table gives clNone instead of reading past it, and a mode other than smDark
// takes the light column.
template <std::size_t N>
TColor Pick(const TLookEntry (&iTable)[N], int iIndex, TSkinMode iMode)
{
    if (iIndex < 0 || std::size_t(iIndex) >= N)
        return clNone;
    return iMode == smDark ? iTable[iIndex].Dark : iTable[iIndex].Light;
}

// Keeps the order of the table, so position i in the list names row i. The names are plain ASCII,
// which Latin-1 decoding leaves unchanged.
template <std::size_t N>
QStringList Names(const TLookEntry (&iTable)[N])
{
    QStringList names;
    for (const TLookEntry& entry : iTable)
        names << QString::fromLatin1(entry.Name);
    return names;
}

// Writes each row that has a role into all three colour groups, so the look does not change when a
// window loses focus. The Disabled group gets the normal colour here as well; LookPalette corrects
// the text roles afterwards.
template <std::size_t N>
void ApplyRoles(QPalette& ioPalette, const TLookEntry (&iTable)[N], TSkinMode iMode)
{
    for (const TLookEntry& entry : iTable) {
        if (entry.Role == QPalette::NoRole)
            continue;
        const QColor colour = ToQColor(iMode == smDark ? entry.Dark : entry.Light);
        ioPalette.setColor(QPalette::Active, entry.Role, colour);
        ioPalette.setColor(QPalette::Inactive, entry.Role, colour);
        ioPalette.setColor(QPalette::Disabled, entry.Role, colour);
    }
}

// The function that reports the mode in force. It is null until InstallLookColorResolver runs, and
// references resolve as light until then.
std::atomic<TSkinMode (*)()> gCurrentMode {nullptr};

// Asks for the mode on each call and stores no result, so the same reference gives the light
// colour before a mode switch and the dark one after it.
TColor ResolveWithCurrentMode(TColor iReference)
{
    TSkinMode (*current)() = gCurrentMode.load();
    return ResolveSystemColorReference(iReference, current ? current() : smLight);
}

}  // namespace

const QStringList& StyleColorNames()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. The language makes this first initialisation happen once even when several
    // threads call together.
    static const QStringList names = Names(kStyleColors);
    return names;
}

const QStringList& StyleFontNames()
{
    // Built once and kept, like the style colour names.
    static const QStringList names = Names(kStyleFonts);
    return names;
}

// Takes the ordinal of the TSystemColor, not the platform index: the two differ from ordinal 25
// on, where HotLight has platform index 26.
TColor LookSystemColor(TSystemColor iColor, TSkinMode iMode) { return Pick(kSystemColors, int(iColor), iMode); }

// Index 29 in dark mode is scWindow, 0x2A353B; index 30 is past the last row and gives clNone.
TColor LookStyleColor(int iStyleColor, TSkinMode iMode) { return Pick(kStyleColors, iStyleColor, iMode); }

// Index 3 is sfButtonTextNormal: black in light mode, white in dark mode.
TColor LookStyleFontColor(int iStyleFont, TSkinMode iMode) { return Pick(kStyleFonts, iStyleFont, iMode); }

// No role appears twice across the three tables, so the order of the ApplyRoles calls does not
// matter. Roles without a row, such as BrightText, stay as the default-constructed palette has
// them.
QPalette LookPalette(TSkinMode iMode)
{
    QPalette palette;
    ApplyRoles(palette, kSystemColors, iMode);
    ApplyRoles(palette, kStyleColors, iMode);
    ApplyRoles(palette, kStyleFonts, iMode);
    // Disabled text is the look's grey text.
    const QColor grey = ToQColor(LookSystemColor(syscolGrayText, iMode));
    // Has to follow ApplyRoles, which has just given the Disabled group the normal text colours.
    // In dark mode disabled button text goes from 0xFFFFFF to 0x90A4AE here, in light mode from
    // 0x000000 to 0x6D6D6D.
    palette.setColor(QPalette::Disabled, QPalette::Text, grey);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, grey);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, grey);
    return palette;
}

// The top byte 0xFF makes the value negative as a signed number, which is how a reference is told
// from a plain RGB colour; the low byte carries the platform index. HotLight has ordinal 25 and
// index 26, so its reference is 0xFF00001A. The ordinal must have an entry in kSystemIndex.
TColor SystemColorReference(TSystemColor iColor)
{
    return TColor(0xFF000000u | std::uint32_t(kSystemIndex[int(iColor)]));
}

// Undoes SystemColorReference and looks the colour up for iMode. A value of zero or more is
// already a colour and comes back unchanged, so callers may pass either kind.
TColor ResolveSystemColorReference(TColor iReference, TSkinMode iMode)
{
    if (iReference >= 0)
        return iReference;
    // Only the low byte counts. 0xFF00001A gives 26, which stands at position 25 of kSystemIndex,
    // so the result is HotLight: 0x0066CC in light mode and 0x81D4FA in dark mode.
    const int platformIndex = int(std::uint32_t(iReference) & 0xFFu);
    // The search is needed because index 25 is skipped, so the platform index cannot serve as the
    // row number. kSystemIndex and kSystemColors must keep the same length and order, since a
    // position found in one is used in the other.
    for (int i = 0; i < int(std::size(kSystemIndex)); ++i)
        if (kSystemIndex[i] == platformIndex)
            return LookSystemColor(TSystemColor(i), iMode);
    // Reached for the skipped index 25 and for numbers above 30.
    return clNone;
}

void InstallLookColorResolver(TSkinMode (*iCurrentMode)())
{
    // Stored before the resolver is registered, so a reference resolved right afterwards already
    // sees the right mode. iCurrentMode is called from whichever thread resolves a colour.
    gCurrentMode.store(iCurrentMode);
    SetSystemColorResolver(&ResolveWithCurrentMode);
}

// Accepts references as well as plain colours, since ColorToRGB resolves them first. Code that
// holds a skin manager's mutex should pass only resolved colours, because a reference may ask that
// manager for its mode.
QColor ToQColor(TColor iColor)
{
    const TColor rgb = ColorToRGB(iColor);
    // QColor has no counterpart for clNone here, so a missing colour is drawn black.
    if (rgb == clNone)
        return QColor(Qt::black);
    // Red is the lowest byte: the TColor 0xF0CAA6 gives red 0xA6, green 0xCA and blue 0xF0.
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

// Builds a new font on each call, so nothing carries over from a font the caller had before.
QFont MakeFont(const QString& iName, int iSize, TFontStyles iStyle)
{
    QFont font(iName);
    // Qt accepts only point sizes above zero; with 0, the default of TFontConfig, the font keeps
    // its default size.
    if (iSize > 0)
        font.setPointSize(iSize);
    // Each flag is set either way, so a style missing from iStyle is switched off explicitly.
    font.setBold(iStyle.Contains(fsBold));
    font.setItalic(iStyle.Contains(fsItalic));
    font.setUnderline(iStyle.Contains(fsUnderline));
    font.setStrikeOut(iStyle.Contains(fsStrikeOut));
    return font;
}

// The reverse of ToQColor for plain colours. The alpha value is dropped, as the result is built
// from red, green and blue alone, and an invalid QColor comes out as black.
TColor FromQColor(const QColor& iColor)
{
    return RGBToColor(std::uint8_t(iColor.red()), std::uint8_t(iColor.green()), std::uint8_t(iColor.blue()));
}
