#pragma once
// Downmix plug-ins: every output channel takes the mean of the input channels its mask names
// (bit k: input channel k+1). The three fixed ones fold each stereo pair to its left side, its
// right side or both; the custom one applies the user's matrix (identity when new) and stores
// one mask per output, "Channel1" .. "Channel30".
#include "processing/params/dsp_parameters.h"

#include <array>

using TInternalDownmixMatrix = std::array<std::uint32_t, 30>;
// [output][input]
using TDownmixMatrix = std::array<std::array<bool, 30>, 30>;

inline constexpr QUuid IID_ICustomDownmixDSPPlugin {0x8E1B73C2, 0x41F0, 0x4D5B, 0xA6, 0x2C, 0x19, 0x5E, 0x7A, 0x03, 0xD4, 0x88};

class ICustomDownmixDSPPlugin : public virtual IDSPPlugin {
public:
    virtual TDownmixMatrix GetMatrix() = 0;
    // Always counts as a change: a running plug-in gets the matrix at the end of the update.
    virtual void SetMatrix(const TDownmixMatrix& iValue) = 0;
};

class TBaseDownmixDSPPlugin : public TBaseBassDSPPlugin, public virtual IStreamDSPPlugin, public virtual IFileDSPPlugin {
    SENDALON_CLASS(TBaseDownmixDSPPlugin, TBaseBassDSPPlugin)
public:
    static constexpr std::uint32_t ctMatrix = 0x1000;
    static void DeclareClass(TClassDecl& c);
    explicit TBaseDownmixDSPPlugin(IInstanceData* iInstance);

    TInternalDownmixMatrix GetMasks();
    void Preprocess(const TAudioChannel& iChannel, IProgressIndicator* iProgressIndicator) override
    {
        TBaseBassDSPPlugin::Preprocess(iChannel, iProgressIndicator);
    }

protected:
    ~TBaseDownmixDSPPlugin() override;
    void DoAttachWorkerStream() override;
    void DoDetachWorkerStream() override;
    void IncUpdateState() override;
    void SendMatrix();
    // Outputs 2p+1 and 2p+2 of every pair p take iLeft / iRight of that pair.
    void SetPairs(bool iLeft, bool iRight);

    TInternalDownmixMatrix fMatrix {};
    std::shared_ptr<TFXProcessor> fFX;
};

class TLeftChannelOnlyDSPPlugin : public TBaseDownmixDSPPlugin {
    SENDALON_CLASS(TLeftChannelOnlyDSPPlugin, TBaseDownmixDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TLeftChannelOnlyDSPPlugin(IInstanceData* iInstance);

protected:
    ~TLeftChannelOnlyDSPPlugin() override;
};

class TRightChannelOnlyDSPPlugin : public TBaseDownmixDSPPlugin {
    SENDALON_CLASS(TRightChannelOnlyDSPPlugin, TBaseDownmixDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TRightChannelOnlyDSPPlugin(IInstanceData* iInstance);

protected:
    ~TRightChannelOnlyDSPPlugin() override;
};

class TStereoToMonoDSPPlugin : public TBaseDownmixDSPPlugin {
    SENDALON_CLASS(TStereoToMonoDSPPlugin, TBaseDownmixDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TStereoToMonoDSPPlugin(IInstanceData* iInstance);

protected:
    ~TStereoToMonoDSPPlugin() override;
};

class TCustomDownmixDSPPlugin : public TBaseDownmixDSPPlugin, public virtual ICustomDownmixDSPPlugin {
    SENDALON_CLASS(TCustomDownmixDSPPlugin, TBaseDownmixDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TCustomDownmixDSPPlugin(IInstanceData* iInstance);

    TDownmixMatrix GetMatrix() override;
    void SetMatrix(const TDownmixMatrix& iValue) override;

protected:
    ~TCustomDownmixDSPPlugin() override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
};
