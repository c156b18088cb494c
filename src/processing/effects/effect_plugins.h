#pragma once
// The effect plug-ins: amplification, dynamic amplification (automatic gain control), a
// compressor, an advanced compressor and an echo/delay, each one of our effects fed with its
// parameter block. All but the dynamic amplification also process whole files.
#include "processing/params/dsp_parameters.h"

class TAmplificationDSPPlugin : public TBaseBassFXDSPPlugin, public virtual IStreamDSPPlugin, public virtual IFileDSPPlugin {
    SENDALON_CLASS(TAmplificationDSPPlugin, TBaseBassFXDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TAmplificationDSPPlugin(IInstanceData* iInstance);
    void Preprocess(const TAudioChannel& iChannel, IProgressIndicator* iProgressIndicator) override
    {
        TBaseBassFXDSPPlugin::Preprocess(iChannel, iProgressIndicator);
    }

protected:
    ~TAmplificationDSPPlugin() override;
    void DefineParameters() override;
    std::shared_ptr<TFXProcessor> CreateEffect() override;
    // "Amplification - 3.00 dB", in the user's number format.
    QString DoGetCaption() override;
};

class TDynamicAmplificationDSPPlugin : public TBaseBassFXDSPPlugin, public virtual IStreamDSPPlugin {
    SENDALON_CLASS(TDynamicAmplificationDSPPlugin, TBaseBassFXDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TDynamicAmplificationDSPPlugin(IInstanceData* iInstance);
    TDSPPluginCapabilities GetCapabilities() override;

protected:
    ~TDynamicAmplificationDSPPlugin() override;
    void DefineParameters() override;
    std::shared_ptr<TFXProcessor> CreateEffect() override;
};

class TCompressorDSPPlugin : public TBaseBassFXDSPPlugin, public virtual IStreamDSPPlugin, public virtual IFileDSPPlugin {
    SENDALON_CLASS(TCompressorDSPPlugin, TBaseBassFXDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TCompressorDSPPlugin(IInstanceData* iInstance);
    void Preprocess(const TAudioChannel& iChannel, IProgressIndicator* iProgressIndicator) override
    {
        TBaseBassFXDSPPlugin::Preprocess(iChannel, iProgressIndicator);
    }

protected:
    ~TCompressorDSPPlugin() override;
    void DefineParameters() override;
    std::shared_ptr<TFXProcessor> CreateEffect() override;
};

class TAdvancedCompressorDSPPlugin : public TBaseBassFXDSPPlugin,
                                     public virtual IStreamDSPPlugin,
                                     public virtual IFileDSPPlugin {
    SENDALON_CLASS(TAdvancedCompressorDSPPlugin, TBaseBassFXDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TAdvancedCompressorDSPPlugin(IInstanceData* iInstance);
    void Preprocess(const TAudioChannel& iChannel, IProgressIndicator* iProgressIndicator) override
    {
        TBaseBassFXDSPPlugin::Preprocess(iChannel, iProgressIndicator);
    }

protected:
    ~TAdvancedCompressorDSPPlugin() override;
    void DefineParameters() override;
    std::shared_ptr<TFXProcessor> CreateEffect() override;
};

class TEchoDelayDSPPlugin : public TBaseBassFXDSPPlugin, public virtual IStreamDSPPlugin, public virtual IFileDSPPlugin {
    SENDALON_CLASS(TEchoDelayDSPPlugin, TBaseBassFXDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TEchoDelayDSPPlugin(IInstanceData* iInstance);
    void Preprocess(const TAudioChannel& iChannel, IProgressIndicator* iProgressIndicator) override
    {
        TBaseBassFXDSPPlugin::Preprocess(iChannel, iProgressIndicator);
    }

protected:
    ~TEchoDelayDSPPlugin() override;
    void DefineParameters() override;
    std::shared_ptr<TFXProcessor> CreateEffect() override;
};
