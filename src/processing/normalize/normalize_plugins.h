#pragma once
// Normalisation of whole files: a preparation pass measures the file (sample peak, true peak,
// integrated loudness), then one constant gain brings it to the target: by sample peak, by true
// peak, or by loudness with a ceiling of -1 dBTP. File chains only. The targets' defaults come
// from section "Normalization" of part "Sendalon" ("PeakTargetLevel" 0, "TruePeakTargetLevel"
// -1, "LoudnessTargetLevel" -23) when the plug-in is made.
#include "analysis/peaks/loudness_analyzer.h"
#include "processing/params/dsp_parameters.h"

class TBaseNormalizeDSPPlugin : public TBaseBassFXDSPPlugin, public virtual IFileDSPPlugin {
    SENDALON_CLASS(TBaseNormalizeDSPPlugin, TBaseBassFXDSPPlugin)
public:
    explicit TBaseNormalizeDSPPlugin(IInstanceData* iInstance);

    TDSPPluginCapabilities GetCapabilities() override;
    void Preprocess(const TAudioChannel& iChannel, IProgressIndicator* iProgressIndicator) override;

    TLoudnessInfo GetLoudnessInfo();
    void SetLoudnessInfo(const TLoudnessInfo& iValue);
    // The gain the plug-in applies now, dB.
    double GetGainDB();

protected:
    ~TBaseNormalizeDSPPlugin() override;
    std::shared_ptr<TFXProcessor> CreateEffect() override;
    void AdjustParameterValue(int iIndex, QVariant& ioValue) override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;
    // The gain for a target, dB.
    virtual double Gain(double iTarget) = 0;
    // Defines "TargetLevel" with its default from the configuration.
    void DefineTarget(TDSPParameterType iType, const char* iKey, double iDefault);

    // Zero until the first preparation.
    TLoudnessInfo fLoudnessInfo;
};

class TNormalizePeakDSPPlugin : public TBaseNormalizeDSPPlugin {
    SENDALON_CLASS(TNormalizePeakDSPPlugin, TBaseNormalizeDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TNormalizePeakDSPPlugin(IInstanceData* iInstance);

protected:
    ~TNormalizePeakDSPPlugin() override;
    void DefineParameters() override;
    double Gain(double iTarget) override;
};

class TNormalizeTruePeakDSPPlugin : public TBaseNormalizeDSPPlugin {
    SENDALON_CLASS(TNormalizeTruePeakDSPPlugin, TBaseNormalizeDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TNormalizeTruePeakDSPPlugin(IInstanceData* iInstance);

protected:
    ~TNormalizeTruePeakDSPPlugin() override;
    void DefineParameters() override;
    double Gain(double iTarget) override;
};

class TNormalizeLoudnessDSPPlugin : public TBaseNormalizeDSPPlugin {
    SENDALON_CLASS(TNormalizeLoudnessDSPPlugin, TBaseNormalizeDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TNormalizeLoudnessDSPPlugin(IInstanceData* iInstance);

protected:
    ~TNormalizeLoudnessDSPPlugin() override;
    void DefineParameters() override;
    double Gain(double iTarget) override;
};
