#pragma once
// The look of one own button in its four states (inactive, active, disabled, disabled while
// active) with a border and a hover border colour. Colours are TColorConfig values resolved by the
// skin manager when the button paints, so a skin follows the light and the dark mode. The owner
// decides what "active" means (a running player, a latched toggle) and passes it in.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "gui/skins/colour_config.h"

#include <array>

class IConfigValues;
class QFont;
class TSkinManager;
class TZtCustomButton;

struct TZtButtonSkinStateConfig {
    TColorConfig Color;
    TColorConfig GradientColor;
    QString FontName;
    int FontSize = 14;
    TFontStyles FontStyle;
    TColorConfig FontColor;
    bool UseGradient = false;

    // "Color", "GradientColor", "FontName", "FontSize", "FontStyle", "FontColor", "UseGradient".
    Ref<IConfigValues> GetConfig() const;
    // Absent keys, and empty colour or style texts, keep the field.
    void SetConfig(IConfigValues* iConfig);
    // Name, size and style set on iFont; the effective font colour returned.
    TColor AssignFont(QFont& iFont, const TSkinManager* iSkinManager) const;
};

class TZtButtonSkin {
public:
    explicit TZtButtonSkin(const TSkinManager* iSkinManager);

    TZtButtonSkinStateConfig& GetStateConfig(TButtonState iState) { return fStates[iState]; }
    const TColorConfig& BorderColor() const { return fBorderColor; }
    const TColorConfig& HoverBorderColor() const { return fHoverBorderColor; }
    void LoadDefaults();
    // The entries beginning with iPrefix: the two border colours, then per state the common keys
    // and the state's own keys (iPrefix + "Active" + "Color"...), which win.
    void LoadSkin(IConfigValues* iValues, const QString& iPrefix);
    void LoadSkinWithPrefixes(IConfigValues* iValues, const QStringList& iPrefixes);
    Ref<IConfigValues> GetConfig() const;
    void SetConfig(IConfigValues* iConfig);
    // Sets the button's colours, gradient and font for its state; for a paint handler.
    void HandleButton(TZtCustomButton& iButton, bool iActive) const;
    int GetMaxFontHeight() const;
    // "<prefix><STATE>FONTNAME name", "...FONTSIZE n", "...FONTSTYLE n", "...FONTCOLOR #rrggbb".
    void ExecuteCommand(const QString& iCommand, const QString& iPrefix);

private:
    const TSkinManager* fSkinManager;
    TColorConfig fBorderColor;
    TColorConfig fHoverBorderColor;
    std::array<TZtButtonSkinStateConfig, 4> fStates;
};
