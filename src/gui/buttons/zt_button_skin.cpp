/*
 * Keeps the look of a button in four states, reads and writes it as configuration values, and
 * applies it to a button. Defaults are set at construction; skin sections, a saved configuration
 * or text commands then change single fields on top. HandleButton picks the state from the
 * button's enabled flag and the caller's active flag, and resolves the colours only then, through
 * the skin manager. Changes made here do not repaint any button; they show at the next
 * HandleButton call.
 */
#include "gui/buttons/zt_button_skin.h"

#include "classes/config/config_values.h"
#include "gui/buttons/zt_button.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>

using namespace Qt::Literals::StringLiterals;

namespace {
// The position is the index into fStates, so this order, the colour lists in LoadDefaults and the
// TButtonState values used by HandleButton must agree.
const char* const kStateKeys[] = {"Inactive", "Active", "Disabled", "DisabledActive"};
}

// The key names written here are listed again in TZtButtonSkin::SetConfig; a key added in one
// place only would be saved but not read back.
Ref<IConfigValues> TZtButtonSkinStateConfig::GetConfig() const
{
    Ref<TConfigStringList> values = MakeRef<TConfigStringList>();
    values->WriteString(u"Color"_s, Color.ToString());
    values->WriteString(u"GradientColor"_s, GradientColor.ToString());
    values->WriteString(u"FontName"_s, FontName);
    values->WriteInteger(u"FontSize"_s, FontSize);
    values->WriteString(u"FontStyle"_s, FontStyleToStr(FontStyle));
    values->WriteString(u"FontColor"_s, FontColor.ToString());
    values->WriteOnOff(u"UseGradient"_s, UseGradient);
    return values;
}

void TZtButtonSkinStateConfig::SetConfig(IConfigValues* iConfig)
{
    if (!iConfig)
        return;
    Color.FromString(iConfig->ReadString(u"Color"_s, QString()));
    GradientColor.FromString(iConfig->ReadString(u"GradientColor"_s, QString()));
    // The current value serves as the default, so several sections can be applied one after
    // another, each changing only what it names.
    FontName = iConfig->ReadString(u"FontName"_s, FontName);
    FontSize = iConfig->ReadInteger(u"FontSize"_s, FontSize);
    FontStyle = StrToFontStyleDef(iConfig->ReadString(u"FontStyle"_s, QString()), FontStyle);
    FontColor.FromString(iConfig->ReadString(u"FontColor"_s, QString()));
    UseGradient = iConfig->ReadOnOff(u"UseGradient"_s, UseGradient);
}

// Replaces the whole font, so earlier changes to iFont are lost. The colour is returned separately
// because a QFont carries none.
TColor TZtButtonSkinStateConfig::AssignFont(QFont& iFont, const TSkinManager* iSkinManager) const
{
    iFont = MakeFont(FontName, FontSize, FontStyle);
    return ResolveColor(iSkinManager, FontColor);
}

// The manager is used again whenever a colour is resolved, so it must outlive the skin.
TZtButtonSkin::TZtButtonSkin(const TSkinManager* iSkinManager) : fSkinManager(iSkinManager) { LoadDefaults(); }

void TZtButtonSkin::LoadDefaults()
{
    const TSkinColor backgrounds[] = {scButtonInactiveBackground, scButtonActiveBackground,
                                      scButtonDisabledInactiveBackground, scButtonDisabledActiveBackground};
    const TSkinColor texts[]
        = {scButtonInactiveText, scButtonActiveText, scButtonDisabledInactiveText, scButtonDisabledActiveText};
    for (int s = 0; s < 4; ++s) {
        fStates[s].Color = TColorConfig(backgrounds[s]);
        // Both ends of the gradient start out equal, so switching on UseGradient alone still
        // paints a plain background.
        fStates[s].GradientColor = TColorConfig(backgrounds[s]);
        fStates[s].FontColor = TColorConfig(texts[s]);
        fStates[s].FontName = u"Tahoma"_s;
        fStates[s].FontSize = 14;
        fStates[s].FontStyle = TFontStyles();
    }
    fBorderColor = TColorConfig(scButtonBorder);
    fHoverBorderColor = TColorConfig(scButtonBorderHover);
}

void TZtButtonSkin::LoadSkin(IConfigValues* iValues, const QString& iPrefix)
{
    if (!iValues)
        return;
    const Ref<IConfigValues> mine = iValues->ReadValues(iPrefix);
    fBorderColor.FromString(mine->ReadString(u"BorderColor"_s, QString()));
    fHoverBorderColor.FromString(mine->ReadString(u"HoverBorderColor"_s, QString()));
    for (int s = 0; s < 4; ++s) {
        // The common keys go to all four states first, then the state's own section overrides
        // them. With FontSize 12 in common and 16 under "Active", the active state gets 16 and the
        // others 12.
        fStates[s].SetConfig(mine.get());
        fStates[s].SetConfig(mine->ReadValues(QString::fromLatin1(kStateKeys[s])).get());
    }
}

// Later prefixes win, so the list has to run from the general to the specific.
void TZtButtonSkin::LoadSkinWithPrefixes(IConfigValues* iValues, const QStringList& iPrefixes)
{
    for (const QString& prefix : iPrefixes)
        LoadSkin(iValues, prefix);
}

Ref<IConfigValues> TZtButtonSkin::GetConfig() const
{
    Ref<TConfigStringList> values = MakeRef<TConfigStringList>();
    values->WriteString(u"BorderColor"_s, fBorderColor.ToString());
    values->WriteString(u"HoverBorderColor"_s, fHoverBorderColor.ToString());
    for (int s = 0; s < 4; ++s) {
        const Ref<IConfigValues> state = fStates[s].GetConfig();
        // Flattens the four states into one list by putting the state key before each name, as in
        // "ActiveFontSize"; SetConfig takes the names apart again.
        for (int i = 0; i < state->GetCount(); ++i)
            values->WriteString(QString::fromLatin1(kStateKeys[s]) + state->GetName(i), state->GetValueFromIndex(i));
    }
    return values;
}

void TZtButtonSkin::SetConfig(IConfigValues* iConfig)
{
    if (!iConfig)
        return;
    fBorderColor.FromString(iConfig->ReadString(u"BorderColor"_s, QString()));
    fHoverBorderColor.FromString(iConfig->ReadString(u"HoverBorderColor"_s, QString()));
    // "Disabled" is a prefix of "DisabledActive": each state takes exactly its own seven keys.
    for (int s = 0; s < 4; ++s) {
        Ref<TConfigStringList> own = MakeRef<TConfigStringList>();
        for (const char* key :
             {"Color", "GradientColor", "FontName", "FontSize", "FontStyle", "FontColor", "UseGradient"}) {
            const QString name = QString::fromLatin1(kStateKeys[s]) + QString::fromLatin1(key);
            // Only keys that are present are copied. An absent one written as empty text would
            // count as given and displace the current value that the state keeps as its default.
            if (iConfig->IndexOfName(name) >= 0)
                own->WriteString(QString::fromLatin1(key), iConfig->ReadString(name, QString()));
        }
        fStates[s].SetConfig(own.get());
    }
}

// Meant for a button's paint handler: the setters used here do not ask for a repaint, so painting
// does not trigger itself. The font is replaced each time, so changes made directly to ButtonFont
// do not last.
void TZtButtonSkin::HandleButton(TZtCustomButton& iButton, bool iActive) const
{
    const bool enabled = iButton.isEnabled();
    const TButtonState state = enabled ? (iActive ? bsActive : bsInactive) : (iActive ? bsDisabledActive : bsDisabled);
    const TZtButtonSkinStateConfig& look = fStates[state];
    iButton.SetColor(ResolveColor(fSkinManager, look.Color));
    // The hover frame is for enabled buttons only; a disabled one keeps the normal frame under the
    // mouse.
    iButton.SetBorderColor(
        ResolveColor(fSkinManager, iButton.MouseInControl() && enabled ? fHoverBorderColor : fBorderColor));
    iButton.SetUseGradient(look.UseGradient);
    iButton.SetGradientColor(ResolveColor(fSkinManager, look.GradientColor));
    iButton.SetFontColor(look.AssignFont(iButton.ButtonFont(), fSkinManager));
}

// Takes the tallest font of all four states, so a height based on it still fits when the state
// changes.
int TZtButtonSkin::GetMaxFontHeight() const
{
    int height = 0;
    for (const TZtButtonSkinStateConfig& look : fStates) {
        QFont font;
        look.AssignFont(font, fSkinManager);
        height = std::max(height, QFontMetrics(font).height());
    }
    return height;
}

void TZtButtonSkin::ExecuteCommand(const QString& iCommand, const QString& iPrefix)
{
    for (int s = 0; s < 4; ++s) {
        // The state key is in upper case and the match is case-sensitive, so commands must come in
        // upper case. iPrefix becomes part of the pattern, so special characters in it act as
        // such. The anchor keeps "ACTIVE" from matching inside "INACTIVE".
        const QString head = u'^' + iPrefix + QString::fromLatin1(kStateKeys[s]).toUpper();
        TZtButtonSkinStateConfig& look = fStates[s];
        QRegularExpressionMatch m;
        // The field name must follow the state key at once, so "DISABLEDACTIVEFONTSIZE 18" passes
        // by the "DISABLED" state and sets only the fourth one to 18. A command that matches
        // nothing is ignored.
        if ((m = QRegularExpression(head + u"FONTNAME\\s+(.*)"_s).match(iCommand)).hasMatch())
            look.FontName = m.captured(1);
        else if ((m = QRegularExpression(head + u"FONTSIZE\\s+(\\d+)"_s).match(iCommand)).hasMatch())
            look.FontSize = m.captured(1).toInt();
        else if ((m = QRegularExpression(head + u"FONTSTYLE\\s+(\\d+)"_s).match(iCommand)).hasMatch())
            look.FontStyle = TFontStyles::FromBits(std::uint8_t(m.captured(1).toUInt() & 0x0F));
        else if ((m = QRegularExpression(head + u"FONTCOLOR\\s+(#[0-9a-fA-F]{6})"_s).match(iCommand)).hasMatch())
            look.FontColor.FromString(m.captured(1));
    }
}
