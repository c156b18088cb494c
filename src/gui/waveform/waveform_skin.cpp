/*
 * Holds the loading side of the waveform look: built-in defaults first, then skin sections laid
 * over them. The constructor runs LoadDefaults, so a fresh object can be painted with before
 * LoadSkin is called. Loading defaults again discards every section applied so far, so they have
 * to come first and the sections after them. Both loaders end in Changed, which calls OnChange if
 * the owner has set it.
 */
#include "gui/waveform/waveform_skin.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "gui/skins/skin_palette.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The palette entry each colour starts from. The focused colour deliberately starts as the
// normal one: a view only looks different with the focus when a skin says so.
constexpr std::array<TSkinColor, WaveformColorCount> kDefaultColors {
    scWaveformInactive,        scWaveformInactiveBorder,
    scWaveformBackground,      scWaveformNormal,
    scWaveformNormal,          scWaveformCue,
    scWaveformPlayed,          scWaveformCueData,
    scWaveformPosition,        scWaveformEnvelope,
    scWaveformEnvelopeLine,    scWaveformEnvelopeBox,
    scWaveformTimeline,        scWaveformTimelineBackground,
    scWaveformTitleBackground, scWaveformEmptySpace,
    scWaveformTitleDivider,    scWaveformTimelineDivider,
    scWaveformWaveformDivider};

// Starts from black 8-point Arial and alters just what differs by use: cue positions turn bold,
// the timeline becomes 6-point grey, titles and padding turn white. A font value without a case
// keeps the base.
TFont DefaultFont(TWaveformFont iFont)
{
    TFont font;
    font.Name = u"Arial"_s;
    font.Size = 8;
    font.Color = 0;
    switch (iFont) {
    case wfCuePosition:
        font.Style.Include(fsBold);
        break;
    case wfTimeline:
        font.Size = 6;
        font.Color = 0xC0C0C0;
        break;
    case wfTitle:
    case wfPadding:
        font.Color = 0xFFFFFF;
        break;
    }
    return font;
}

}  // namespace

// OnChange is still empty at this point, so construction notifies nobody.
TWaveformSkin::TWaveformSkin() { LoadDefaults(); }

QFont TWaveformSkin::QtFont(TWaveformFont iFont) const
{
    const TFont& font = Font(iFont);
    return MakeFont(font.Name, font.Size, font.Style);
}

void TWaveformSkin::LoadDefaults()
{
    // The table is indexed by the enum value, so its order must follow TWaveformColor. A colour
    // added to the enum lengthens the array without a compile error, leaving a zero entry until
    // the table is extended.
    for (int i = 0; i < WaveformColorCount; ++i)
        Colors[std::size_t(i)] = TColorConfig(kDefaultColors[std::size_t(i)]);
    for (int i = 0; i < WaveformFontCount; ++i)
        Fonts[std::size_t(i)] = DefaultFont(TWaveformFont(i));
    Dimensions[wdEnvelopeLineWidth] = 2;
    Dimensions[wdPositionLineWidth] = 2;
    Dimensions[wdCueMarkerLineWidth] = 1;
    Dimensions[wdFadeLineWidth] = 1;
    NominalLevel = 0;
    Changed();
}

void TWaveformSkin::LoadSkin(IConfigValues* iValues, const QString& iPrefix)
{
    if (iValues) {
        for (int i = 0; i < WaveformColorCount; ++i)
            Colors[std::size_t(i)].FromString(
                iValues->ReadString(iPrefix + TEnum<TWaveformColor>::ToKey(TWaveformColor(i)) + u"Color"_s, QString()));
        for (int i = 0; i < WaveformFontCount; ++i)
            // ReadFont appends "FontName", "FontSize"...: "CuePositionFontName" and so on.
            iValues->ReadFont(iPrefix + TEnum<TWaveformFont>::ToKey(TWaveformFont(i)), Fonts[std::size_t(i)]);
        // The current width is passed as the fallback, so a key missing from this section leaves
        // the earlier width in place.
        for (int i = 0; i < WaveformDimensionCount; ++i)
            Dimensions[std::size_t(i)] = iValues->ReadInteger(
                iPrefix + TEnum<TWaveformDimension>::ToKey(TWaveformDimension(i)), Dimensions[std::size_t(i)]);
        NominalLevel = float(iValues->ReadFloat(u"NominalLevel"_s, NominalLevel));
    }
    // Reached with a null iValues too, so the view is notified even when nothing was read.
    Changed();
}

void TWaveformSkin::Changed()
{
    if (OnChange)
        OnChange();
}
