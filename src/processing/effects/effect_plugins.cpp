/*
 * Describes five effect plug-ins mostly as data: DefineParameters sets the effect type, the place
 * of the channel selector word and the parameters with their ranges and defaults, and CreateEffect
 * makes the processor that reads the resulting block. The processors find their values by word
 * number, so the order of the DefineParameter calls and fChannelParamPos are a contract with
 * effect_processors.cpp. A parameter added, removed or moved on one side alone would make a
 * processor read the wrong word.
 */
#include "processing/effects/effect_plugins.h"

#include "classes/enums/enum_conv.h"
#include "processing/effects/effect_processors.h"

#include <QtCore/QLocale>

using TP = TDSPParameterType;

namespace {
// Effect types, as the stored chains of other installations know them.
constexpr std::uint32_t FX_VOLUME = 0x10003;
constexpr std::uint32_t FX_DAMP = 0x10008;
constexpr std::uint32_t FX_COMPRESSOR = 0x1000F;
constexpr std::uint32_t FX_COMPRESSOR2 = 0x10011;
constexpr std::uint32_t FX_ECHO4 = 0x10014;
}  // namespace

// ---------------------------------------------------------------------------------------------

void TAmplificationDSPPlugin::DeclareClass(TClassDecl& c) { c.ID("Amplification").Description("Amplification"); }

TAmplificationDSPPlugin::TAmplificationDSPPlugin(IInstanceData* iInstance) : TBaseStreamFileFXDSPPlugin(iInstance) { }
TAmplificationDSPPlugin::~TAmplificationDSPPlugin() = default;

void TAmplificationDSPPlugin::DefineParameters()
{
    fFXType = FX_VOLUME;
    // The channel word comes first here, so Volume lies in word 1, the index that CreateEffect
    // hands to TVolumeFx.
    fChannelParamPos = 0;
    // Limits and default are in decibels, but the processor multiplies by the word as a plain
    // factor: 0 dB arrives as 1.0, -20 dB as 0.1 and the upper end of 60 dB as 1000.
    DefineParameter("Volume", TranslateText("Volume"), TP::ptDBAsLinear, -200, 60, 0);
}

std::shared_ptr<TFXProcessor> TAmplificationDSPPlugin::CreateEffect() { return std::make_shared<processing::TVolumeFx>(1); }

QString TAmplificationDSPPlugin::DoGetCaption()
{
    TReadScope read(*this);
    // Index 0 is Volume, still in decibels. With no parameters defined yet the caption reads 0.00
    // dB instead of indexing an empty list.
    const double volume = fParameters.empty() ? 0.0 : fParameters[0].toDouble();
    // Both texts go into one arg call, so a percent sign in the base caption is not taken for a
    // placeholder.
    return QStringLiteral("%1 - %2 dB").arg(TBaseStreamFileFXDSPPlugin::DoGetCaption(), QLocale().toString(volume, 'f', 2));
}

// ---------------------------------------------------------------------------------------------

void TDynamicAmplificationDSPPlugin::DeclareClass(TClassDecl& c)
{
    c.ID("DynamicAmplification").Description("Dynamic amplification (AGC)");
}

TDynamicAmplificationDSPPlugin::TDynamicAmplificationDSPPlugin(IInstanceData* iInstance)
    : TBaseBassFXDSPPlugin(iInstance)
{ }
TDynamicAmplificationDSPPlugin::~TDynamicAmplificationDSPPlugin() = default;

TDSPPluginCapabilities TDynamicAmplificationDSPPlugin::GetCapabilities() { return {SendalonTypes::pcHandleStream}; }

void TDynamicAmplificationDSPPlugin::DefineParameters()
{
    fFXType = FX_DAMP;
    fChannelParamPos = 5;
    // Words 0 to 4 in the order TDynamicAmpFx reads them, the channel word after them. The levels
    // arrive as factors: the default target of -0.5 dB is about 0.944, the quiet level of -30 dB
    // about 0.032.
    DefineParameter("Target", TranslateText("Target level"), TP::ptDBAsLinear, -200, 0, -0.5);
    DefineParameter("Quiet", TranslateText("Quiet level"), TP::ptDBAsLinear, -200, 0, -30);
    DefineParameter("Rate", TranslateText("Adjustment rate"), TP::ptLinear, 0, 1, 0.01);
    DefineParameter("Gain", TranslateText("Amplification level"), TP::ptDBAsLinear, -200, 60, 0);
    DefineParameter("Delay", TranslateText("Delay"), TP::ptLinear, 0, 10, 0.35);
}

std::shared_ptr<TFXProcessor> TDynamicAmplificationDSPPlugin::CreateEffect()
{
    return std::make_shared<processing::TDynamicAmpFx>();
}

// ---------------------------------------------------------------------------------------------

void TCompressorDSPPlugin::DeclareClass(TClassDecl& c) { c.ID("Compressor").Description("Compressor"); }

TCompressorDSPPlugin::TCompressorDSPPlugin(IInstanceData* iInstance) : TBaseStreamFileFXDSPPlugin(iInstance) { }
TCompressorDSPPlugin::~TCompressorDSPPlugin() = default;

void TCompressorDSPPlugin::DefineParameters()
{
    fFXType = FX_COMPRESSOR;
    fChannelParamPos = 3;
    DefineParameter("Threshold", TranslateText("Threshold"), TP::ptDBAsLinear, -200, 0, -15);
    DefineParameter("Attack", TranslateText("Attack"), TP::ptLinear, 0, 1000, 10);
    DefineParameter("Release", TranslateText("Release"), TP::ptLinear, 0, 5000, 50);
}

std::shared_ptr<TFXProcessor> TCompressorDSPPlugin::CreateEffect()
{
    // The flag selects the block layout as well as the ratio, so it has to agree with
    // DefineParameters above.
    return std::make_shared<processing::TCompressorFx>(false);
}

// ---------------------------------------------------------------------------------------------

void TAdvancedCompressorDSPPlugin::DeclareClass(TClassDecl& c)
{
    c.ID("AdvancedCompressor").Description("Advanced Compressor");
}

TAdvancedCompressorDSPPlugin::TAdvancedCompressorDSPPlugin(IInstanceData* iInstance) : TBaseStreamFileFXDSPPlugin(iInstance)
{ }
TAdvancedCompressorDSPPlugin::~TAdvancedCompressorDSPPlugin() = default;

void TAdvancedCompressorDSPPlugin::DefineParameters()
{
    fFXType = FX_COMPRESSOR2;
    fChannelParamPos = 5;
    // Gain and Threshold stay in decibels here, unlike in the simple compressor, because the
    // advanced branch of TCompressorFx uses both words without converting them.
    DefineParameter("Gain", TranslateText("Gain"), TP::ptDB, -60, 60, 0);
    DefineParameter("Threshold", TranslateText("Threshold"), TP::ptDB, -200, 0, -15);
    DefineParameter("Ratio", TranslateText("Ratio"), TP::ptLinear, 1, 100, 3);
    DefineParameter("Attack", TranslateText("Attack"), TP::ptLinear, 0.01, 1000, 10);
    DefineParameter("Release", TranslateText("Release"), TP::ptLinear, 0.01, 5000, 50);
}

std::shared_ptr<TFXProcessor> TAdvancedCompressorDSPPlugin::CreateEffect()
{
    return std::make_shared<processing::TCompressorFx>(true);
}

// ---------------------------------------------------------------------------------------------

void TEchoDelayDSPPlugin::DeclareClass(TClassDecl& c) { c.ID("EchoDelay").Description("Echo/Delay"); }

TEchoDelayDSPPlugin::TEchoDelayDSPPlugin(IInstanceData* iInstance) : TBaseStreamFileFXDSPPlugin(iInstance) { }
TEchoDelayDSPPlugin::~TEchoDelayDSPPlugin() = default;

void TEchoDelayDSPPlugin::DefineParameters()
{
    fFXType = FX_ECHO4;
    fChannelParamPos = 5;
    // These captions are shown as they stand.
    DefineParameter("DryMix", QStringLiteral("Dry Mix"), TP::ptLinear, -2, 2, 0);
    // With the defaults, dry 0 and wet 1, the delayed sound alone is heard.
    DefineParameter("WetMix", QStringLiteral("Wet Mix"), TP::ptLinear, -2, 2, 1);
    DefineParameter("Feedback", QStringLiteral("Feedback"), TP::ptLinear, -1, 1, 0);
    // In seconds. The upper end of 60 makes the delay line hold 2,880,000 frames at 48 kHz.
    DefineParameter("Delay", QStringLiteral("Delay"), TP::ptLinear, 0, 60, 2);
    DefineParameter("Stereo", QStringLiteral("Stereo link"), TP::ptBool, QVariant(), QVariant(), false);
}

std::shared_ptr<TFXProcessor> TEchoDelayDSPPlugin::CreateEffect() { return std::make_shared<processing::TEchoFx>(); }
