/*
 * Builds the cartwall's look in two layers: built-in values first, then whatever a skin section
 * overrides. LoadSkin falls back on the values already in the object, not on the built-in ones, so
 * LoadDefaults has to run before it whenever an earlier skin's values are to go. Both address the
 * arrays by enum value, and LoadSkin also takes its key names from the enums.
 */
#include "gui/cartwall/cartwall_skin.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"

using namespace Qt::Literals::StringLiterals;

void TCartwallSkin::LoadDefaults()
{
    Colors[ccNormalFont] = TColorConfig(TColor(0x101010));
    Colors[ccInverseFont] = TColorConfig(TColor(0xFFFFFF));
    Colors[ccResizeNodeActive] = TColorConfig(pcRed);
    Colors[ccResizeNodeInactive] = TColorConfig(pcBlack);
    // Every mode starts from the same row; the off-air and PFL exceptions below must stay after
    // this loop, which would overwrite them.
    for (int m = 0; m < kCartwallModeCount; ++m) {
        auto& row = PlayerColors[std::size_t(m)];
        row[cpscActivePlayer] = TColorConfig(scCartwallPlayerActive);
        row[cpscInactivePlayer] = TColorConfig(scCartwallPlayerInactive);
        row[cpscSelectedPlayer] = TColorConfig(scCartwallPlayerSelected);
        row[cpscDisabledPlayer] = TColorConfig(scCartwallPlayerDisabled);
        row[cpscFlashEOF] = TColorConfig(scCartwallPlayerInactive);
        row[cpscBackground] = TColorConfig(scCartwallBackground);
        row[cpscGrid] = TColorConfig(scCartwallGrid);
    }
    // Off air nothing plays, so every player looks disabled; PFL has a colour of its own.
    auto& off = PlayerColors[oamOffAir];
    off[cpscActivePlayer] = off[cpscInactivePlayer] = off[cpscFlashEOF] = TColorConfig(scCartwallPlayerDisabled);
    PlayerColors[oamPFL][cpscActivePlayer] = TColorConfig(scCartwallPlayerPFL);
    Dimensions[cdIconMargin] = 4;
    Dimensions[cdInverseFontColorThreshold] = 128;
    for (TFontConfig& font : Fonts) {
        font.Name = u"Tahoma"_s;
        font.Style = TFontStyles {fsBold};
        font.Color = TColorConfig(TColor(0x000000));
    }
    Fonts[cfIndex].Size = 12;
    Fonts[cfTitle].Size = 10;
    Fonts[cfTime].Size = 12;
    ProgressBarSkin = TProgressBarSkin::CreateDefault();
}

void TCartwallSkin::LoadSkin(IConfigValues* iValues)
{
    if (!iValues)
        return;
    // The default is an empty text, not the present colour, so a missing key reaches FromString
    // just as an empty one does.
    const auto read
        = [&](TColorConfig& ioColor, const QString& iKey) { ioColor.FromString(iValues->ReadString(iKey, QString())); };
    for (int c = 0; c < kCartwallColorCount; ++c)
        read(Colors[std::size_t(c)], TEnum<TCartwallColor>::ToKey(TCartwallColor(c)) + u"Color"_s);
    for (int m = 0; m < kCartwallModeCount; ++m)
        for (int c = 0; c < kCartwallCategoryCount; ++c) {
            const QString category = TEnum<TCartwallPlayerStateCategory>::ToKey(TCartwallPlayerStateCategory(c));
            TColorConfig& color = PlayerColors[std::size_t(m)][std::size_t(c)];
            read(color, category + u"Color"_s);
            // Both keys write the same entry, so this order is what lets the mode's own colour
            // win. The general key is read again for each mode.
            read(color, TEnum<TCartwallOnAirMode>::ToKey(TCartwallOnAirMode(m)) + category + u"Color"_s);
        }
    // The present value is passed as the default, so a missing key leaves it unchanged.
    for (int d = 0; d < kCartwallDimensionCount; ++d)
        Dimensions[std::size_t(d)]
            = iValues->ReadInteger(TEnum<TCartwallDimension>::ToKey(TCartwallDimension(d)), Dimensions[std::size_t(d)]);
    for (int f = 0; f < kCartwallFontCount; ++f)
        Fonts[std::size_t(f)].Load(iValues, TEnum<TCartwallFont>::ToKey(TCartwallFont(f)));
    ProgressBarSkin.LoadSkin(iValues, u"ProgressBar"_s);
}
