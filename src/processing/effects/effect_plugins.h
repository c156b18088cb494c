/*
 * Declares the plug-in classes over a common base that joins the stream and file interfaces. A
 * concrete class supplies its identity through DeclareClass, its parameter list through
 * DefineParameters and its processor through CreateEffect; the rest comes from
 * TBaseBassFXDSPPlugin. The parameter list fixes the layout of the block that the processor later
 * reads, so those two overrides have to be changed together.
 */
#pragma once
// The effect plug-ins: amplification, dynamic amplification (automatic gain control), a
// compressor, an advanced compressor and an echo/delay, each one of our effects fed with its
// parameter block. All but the dynamic amplification also process whole files.
#include "processing/params/dsp_parameters.h"

// The effects that serve both chains.
class TBaseStreamFileFXDSPPlugin : public TBaseBassFXDSPPlugin,
                                   public virtual IStreamDSPPlugin,
                                   public virtual IFileDSPPlugin {
    SENDALON_CLASS(TBaseStreamFileFXDSPPlugin, TBaseBassFXDSPPlugin)
public:
    using TBaseBassFXDSPPlugin::TBaseBassFXDSPPlugin;
    // Adds nothing to the base's work. The call is qualified because a plain Preprocess would
    // enter this override again without end.
    void Preprocess(const TAudioChannel& iChannel, IProgressIndicator* iProgressIndicator) override
    {
        TBaseBassFXDSPPlugin::Preprocess(iChannel, iProgressIndicator);
    }

protected:
    // Protected, as in the classes below, so outside code can neither delete a plug-in through
    // these types nor put one on the stack.
    ~TBaseStreamFileFXDSPPlugin() override = default;
};

class TAmplificationDSPPlugin : public TBaseStreamFileFXDSPPlugin {
    SENDALON_CLASS(TAmplificationDSPPlugin, TBaseStreamFileFXDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TAmplificationDSPPlugin(IInstanceData* iInstance);

protected:
    ~TAmplificationDSPPlugin() override;
    void DefineParameters() override;
    std::shared_ptr<TFXProcessor> CreateEffect() override;
    // "Amplification - 3.00 dB", in the user's number format.
    QString DoGetCaption() override;
};

// Derives from TBaseBassFXDSPPlugin directly and adds IStreamDSPPlugin alone, without
// IFileDSPPlugin; GetCapabilities reports pcHandleStream to match.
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

class TCompressorDSPPlugin : public TBaseStreamFileFXDSPPlugin {
    SENDALON_CLASS(TCompressorDSPPlugin, TBaseStreamFileFXDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TCompressorDSPPlugin(IInstanceData* iInstance);

protected:
    ~TCompressorDSPPlugin() override;
    void DefineParameters() override;
    std::shared_ptr<TFXProcessor> CreateEffect() override;
};

// Shares its processor class with TCompressorDSPPlugin, but with another block layout and an
// adjustable ratio and make-up gain.
class TAdvancedCompressorDSPPlugin : public TBaseStreamFileFXDSPPlugin {
    SENDALON_CLASS(TAdvancedCompressorDSPPlugin, TBaseStreamFileFXDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TAdvancedCompressorDSPPlugin(IInstanceData* iInstance);

protected:
    ~TAdvancedCompressorDSPPlugin() override;
    void DefineParameters() override;
    std::shared_ptr<TFXProcessor> CreateEffect() override;
};

class TEchoDelayDSPPlugin : public TBaseStreamFileFXDSPPlugin {
    SENDALON_CLASS(TEchoDelayDSPPlugin, TBaseStreamFileFXDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TEchoDelayDSPPlugin(IInstanceData* iInstance);

protected:
    ~TEchoDelayDSPPlugin() override;
    void DefineParameters() override;
    std::shared_ptr<TFXProcessor> CreateEffect() override;
};
