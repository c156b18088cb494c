/*
 * Turns a measurement of the whole file into one constant gain. Preprocess stores the levels in
 * fLoudnessInfo; later, when the parameter block is built, AdjustParameterValue replaces the
 * target level by the linear factor for Gain(target). The three concrete classes differ in the
 * target they define and in the levels their Gain subtracts. Because storing a measurement sends
 * nothing to a running effect, preparation has to come before the attach that should use it.
 */
#include "processing/normalize/normalize_plugins.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/persist/progress.h"
#include "platform/audio/engine/channel.h"
#include "processing/effects/effect_processors.h"

#include <cmath>

using SendalonTypes::ltLoudness;
using SendalonTypes::ltPeak;
using SendalonTypes::ltTruePeak;

namespace {
// Before a measurement every level reads 0.
TLoudnessInfo Unmeasured()
{
    TLoudnessInfo info;
    // With zeros, a peak target of 0 gives 0 dB, while a loudness target of -23 gives min(-23, -1)
    // = -23 dB.
    info.Levels = {0.0, 0.0, 0.0};
    return info;
}
}  // namespace

TBaseNormalizeDSPPlugin::TBaseNormalizeDSPPlugin(IInstanceData* iInstance)
    : TBaseBassFXDSPPlugin(iInstance), fLoudnessInfo(Unmeasured())
{ }

TBaseNormalizeDSPPlugin::~TBaseNormalizeDSPPlugin() = default;

TDSPPluginCapabilities TBaseNormalizeDSPPlugin::GetCapabilities()
{
    return {SendalonTypes::pcHandleFile, SendalonTypes::pcNeedsPreprocessing};
}

void TBaseNormalizeDSPPlugin::DefineTarget(TDSPParameterType iType, const char* iKey, double iDefault)
{
    // Stays in force when there is no instance or configuration, or when reading the key throws.
    double target = iDefault;
    if (IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr) {
        try {
            target = config->ReadFloat(QStringLiteral("Sendalon"), QStringLiteral("Normalization"),
                                       QString::fromLatin1(iKey), iDefault);
        } catch (const std::exception&) {
            target = iDefault;
        }
    }
    fFXType = 0x10003;
    // Puts the channel selector before the single value, so the block is {-1, factor}.
    fChannelParamPos = 0;
    // A target above 0 or below -200 is limited when the block is built; the stored value keeps
    // it.
    DefineParameter("TargetLevel", TranslateText("Target level"), iType, -200, 0, target);
}

std::shared_ptr<TFXProcessor> TBaseNormalizeDSPPlugin::CreateEffect() { return std::make_shared<processing::TVolumeFx>(1); }

void TBaseNormalizeDSPPlugin::AdjustParameterValue(int iIndex, QVariant& ioValue)
{
    // The target arrives here already in range. Target -1 with a true peak of -7 gives 6 dB, sent
    // as about 1.995. The types used here are ptDB and ptLUFS, which BuildBlock does not convert,
    // so the conversion to linear has to happen here.
    if (iIndex == 0)
        ioValue = DSPDBToLinear(Gain(ioValue.toDouble()));
}

void TBaseNormalizeDSPPlugin::Preprocess(const TAudioChannel& iChannel, IProgressIndicator* iProgressIndicator)
{
    TBaseBassFXDSPPlugin::Preprocess(iChannel, iProgressIndicator);
    Ref<ILoudnessAnalyzer> analyzer(Create<TBassLoudnessAnalyzer>(Instance()).get());
    Ref<IProgressIndicator> progress(iProgressIndicator);
    EnsureProgressIndicator(progress);
    const std::int64_t length = iChannel ? iChannel->lengthFrames() : 0;
    // The total is frames times 4 times channels, so 1000 stereo frames make 8000. The analyzer's
    // positions are set against it unscaled, so both must use the same unit. A missing or empty
    // channel gives 0.
    Ref<ISimpleProgressIndicatorAccess> access
        = progress->StartSimpleProgress(length > 0 ? length * 4 * iChannel->format().channels : 0, rmPercent);
    // The result is collected locally and published in one step at the end; if the analysis
    // throws, the previous measurement stays.
    TLoudnessInfo info;
    analyzer->AnalyzeAudioChannel(iChannel, info, [&](std::int64_t iPosition, std::int64_t) {
        if (access)
            access->SetPosition(iPosition);
    });
    // Whatever the meter could not measure counts as silence.
    for (double& level : info.Levels)
        if (level == TLoudnessInfo::NOT_MEASURED)
            level = -200.0;
    SetLoudnessInfo(info);
}

TLoudnessInfo TBaseNormalizeDSPPlugin::GetLoudnessInfo() { return ReadField(fLoudnessInfo); }

void TBaseNormalizeDSPPlugin::SetLoudnessInfo(const TLoudnessInfo& iValue)
{
    // No change bit: the measurement reaches the effect at the next attach.
    TUpdateScope update(*this);
    fLoudnessInfo = iValue;
}

double TBaseNormalizeDSPPlugin::GetGainDB()
{
    // Gain reads fLoudnessInfo without a lock of its own, so this scope has to cover both the
    // target and the levels.
    TReadScope read(*this);
    return Gain(fParameters.empty() ? 0.0 : fParameters[0].toDouble());
}

void TBaseNormalizeDSPPlugin::DoAssign(ISerializable* iSource, bool iCopy)
{
    TBaseBassFXDSPPlugin::DoAssign(iSource, iCopy);
    // Any normaliser can be the source, since all of them keep the full set of levels. Another
    // kind of source leaves the levels here as they are.
    if (auto* source = dynamic_cast<TBaseNormalizeDSPPlugin*>(iSource))
        fLoudnessInfo = source->GetLoudnessInfo();
}

// ---------------------------------------------------------------------------------------------

void TNormalizePeakDSPPlugin::DeclareClass(TClassDecl& c)
{
    c.ID("NormalizePeak").OtherID("Normalize").Description("Normalize (Peak)");
}
TNormalizePeakDSPPlugin::TNormalizePeakDSPPlugin(IInstanceData* iInstance) : TBaseNormalizeDSPPlugin(iInstance) { }
TNormalizePeakDSPPlugin::~TNormalizePeakDSPPlugin() = default;
void TNormalizePeakDSPPlugin::DefineParameters() { DefineTarget(TDSPParameterType::ptDB, "PeakTargetLevel", 0); }
// Target 0 with a sample peak of -3.5 gives +3.5 dB.
double TNormalizePeakDSPPlugin::Gain(double iTarget) { return iTarget - fLoudnessInfo.Levels[ltPeak]; }

void TNormalizeTruePeakDSPPlugin::DeclareClass(TClassDecl& c)
{
    c.ID("NormalizeTruePeak").OtherID("Normalize").Description("Normalize (True Peak)");
}
TNormalizeTruePeakDSPPlugin::TNormalizeTruePeakDSPPlugin(IInstanceData* iInstance) : TBaseNormalizeDSPPlugin(iInstance)
{ }
TNormalizeTruePeakDSPPlugin::~TNormalizeTruePeakDSPPlugin() = default;
void TNormalizeTruePeakDSPPlugin::DefineParameters()
{
    DefineTarget(TDSPParameterType::ptDB, "TruePeakTargetLevel", -1);
}
double TNormalizeTruePeakDSPPlugin::Gain(double iTarget) { return iTarget - fLoudnessInfo.Levels[ltTruePeak]; }

void TNormalizeLoudnessDSPPlugin::DeclareClass(TClassDecl& c)
{
    c.ID("NormalizeLoudness").Description("Normalize (R128 Loudness)");
}
TNormalizeLoudnessDSPPlugin::TNormalizeLoudnessDSPPlugin(IInstanceData* iInstance) : TBaseNormalizeDSPPlugin(iInstance)
{ }
TNormalizeLoudnessDSPPlugin::~TNormalizeLoudnessDSPPlugin() = default;
void TNormalizeLoudnessDSPPlugin::DefineParameters()
{
    DefineTarget(TDSPParameterType::ptLUFS, "LoudnessTargetLevel", -23);
}
// At target -23, loudness -30 asks for +7 dB. A true peak of -4 allows only 4 - 1 = 3 dB, so 3 is
// used; a true peak of -12 allows 11, so the full 7 is used.
double TNormalizeLoudnessDSPPlugin::Gain(double iTarget)
{
    // Never so far up that the true peak would pass -1 dBTP.
    return std::min(iTarget - fLoudnessInfo.Levels[ltLoudness], -fLoudnessInfo.Levels[ltTruePeak] - 1.0);
}
