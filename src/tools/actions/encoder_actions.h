#pragma once
// The actions of the streaming encoder: connect and disconnect all its connections, switch one
// of its inputs, switch its local monitor output. Each finds the encoder when it runs (the
// first module that offers one), so a list stored in an instance without the encoder module
// still loads and fails only when run, with the failure handling of every action.
//
// Stored forms: "EncoderConnect", "EncoderDisconnect", "EncoderSwitchInput" (attributes "Input",
// an input key, default "Mic", and "NewState", on/off, default on), "EncodeLocalOutputEnable"
// (the name older lists carry, kept so that they load) and "EncoderLocalOutputDisable". The
// former per-input class names ("EncoderMicInputEnable"...) read as the input switch with the
// input and state their name says.
#include "tools/actions/action.h"

#include "classes/enums/enum_types.h"

inline constexpr QUuid IID_IEncoderSwitchInputAction {0x7C1E5A39, 0x2B64, 0x4F0D, 0x93, 0x8E, 0x1A,
                                                      0x55,       0xD2,   0x6B,   0x40, 0xF7};

class IBassStreamingEncoder;

class IEncoderSwitchInputAction : public virtual IAction {
public:
    virtual EncoderTypes::TEncoderInput GetInput() = 0;
    virtual void SetInput(EncoderTypes::TEncoderInput iValue) = 0;
    virtual bool GetNewState() = 0;
    virtual void SetNewState(bool iValue) = 0;
};

// Finds the encoder and hands it to ExecuteOnEncoder. Category "Encoder".
class TBaseEncoderAction : public TBaseAction {
    SENDALON_CLASS(TBaseEncoderAction, TBaseAction)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TBaseEncoderAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

protected:
    ~TBaseEncoderAction() override;
    // "BassStreaming module not found." without the encoder module; a clear error when the
    // module runs without an encoder (an instance without the audio part).
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) final;
    virtual void ExecuteOnEncoder(IBassStreamingEncoder& iEncoder) = 0;
};

class TEncoderConnectAction : public TBaseEncoderAction {
    SENDALON_CLASS(TEncoderConnectAction, TBaseEncoderAction)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseEncoderAction::TBaseEncoderAction;

protected:
    ~TEncoderConnectAction() override;
    void ExecuteOnEncoder(IBassStreamingEncoder& iEncoder) override;
};

class TEncoderDisconnectAction : public TBaseEncoderAction {
    SENDALON_CLASS(TEncoderDisconnectAction, TBaseEncoderAction)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseEncoderAction::TBaseEncoderAction;

protected:
    ~TEncoderDisconnectAction() override;
    void ExecuteOnEncoder(IBassStreamingEncoder& iEncoder) override;
};

class TEncoderSwitchInputAction : public TBaseEncoderAction, public virtual IEncoderSwitchInputAction {
    SENDALON_CLASS(TEncoderSwitchInputAction, TBaseEncoderAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TEncoderSwitchInputAction>& f);
    using TBaseEncoderAction::TBaseEncoderAction;

    EncoderTypes::TEncoderInput GetInput() override;
    void SetInput(EncoderTypes::TEncoderInput iValue) override;
    bool GetNewState() override;
    void SetNewState(bool iValue) override;

    // A former per-input class name sets the input and state it stands for.
    void HandleTranslatedClassName(const QString& iClassName) override;

protected:
    ~TEncoderSwitchInputAction() override;
    void ExecuteOnEncoder(IBassStreamingEncoder& iEncoder) override;

private:
    EncoderTypes::TEncoderInput fInput = EncoderTypes::eiMic;
    bool fNewState = true;
};

class TEncoderLocalOutputEnableAction : public TBaseEncoderAction {
    SENDALON_CLASS(TEncoderLocalOutputEnableAction, TBaseEncoderAction)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseEncoderAction::TBaseEncoderAction;

protected:
    ~TEncoderLocalOutputEnableAction() override;
    void ExecuteOnEncoder(IBassStreamingEncoder& iEncoder) override;
};

class TEncoderLocalOutputDisableAction : public TBaseEncoderAction {
    SENDALON_CLASS(TEncoderLocalOutputDisableAction, TBaseEncoderAction)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseEncoderAction::TBaseEncoderAction;

protected:
    ~TEncoderLocalOutputDisableAction() override;
    void ExecuteOnEncoder(IBassStreamingEncoder& iEncoder) override;
};

// Registers the five encoder actions for IID_IAction. A class provider the program installs.
void RegisterEncoderActionClasses(IFactory* iFactory);
