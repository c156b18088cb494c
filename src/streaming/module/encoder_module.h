#pragma once
// The encoder module ("Encoder"): registers the routing nodes of the encoder's local output and
// record inputs, creates the instance's one streaming encoder (when the instance's
// configuration parts include audio), publishes its inputs as virtual playback devices and its
// two master mixes as virtual record devices, registers the connection kinds, and lists the
// ENCODER commands (the encoder runs them as they reach it from the remote controller).
#include "app/factory/module_registry.h"
#include "streaming/mixer/streaming_encoder.h"

inline constexpr QUuid IID_IEncoderModule{0x2D5C8E11, 0x7A4B, 0x4C3E, 0x9D, 0x2F, 0x61, 0x7E, 0x8A, 0x3B, 0x4C, 0x5D};

// The class of the encoder's own devices; the encoder's routing nodes refuse them.
inline const QString ENCODER_DEVICE_CLASS = QStringLiteral("Encoder");

class IEncoderModule : public virtual IModule {
public:
    // None when the instance has no audio part.
    virtual Ref<IBassStreamingEncoder> GetEncoder() = 0;
};

class TEncoderModule : public TModule, public virtual IEncoderModule {
    SENDALON_CLASS(TEncoderModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TEncoderModule(IInstanceData* iInstance);

    Ref<IStrings> GetCommandList() override;
    // The declared classes, and the encoder's REST plug-in ("Encoder"): it serves this module's
    // encoder, so it exists exactly when the module does.
    void InitializeClasses(IFactory* iFactory) override;
    void Initialize() override;
    void Finalize() override;
    Ref<IBassStreamingEncoder> GetEncoder() override { return ReadField(fEncoder); }

protected:
    ~TEncoderModule() override = default;

private:
    Ref<IBassStreamingEncoder> fEncoder;
};

// The encoder of the instance's first module that offers one. Exception "BassStreaming module
// not found." without one.
Ref<IBassStreamingEncoder> FindStreamingEncoder(IInstanceData* iInstance);
