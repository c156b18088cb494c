/*
 * Keeps one bit mask of input channels for each of thirty outputs and passes them as a block to a
 * mix processor. The fixed folds set their masks once, in the constructor; the custom plug-in
 * takes them from a matrix or its configuration. The processor exists only between attach and
 * detach of the worker stream: attaching sends the current masks, and a flagged matrix change
 * sends them again.
 */
#include "processing/downmix/downmix_plugins.h"

#include "classes/config/config_values.h"
#include "classes/system/debug_output.h"
#include "classes/threads/simple_thread.h"
#include "processing/effects/effect_processors.h"

// ---------------------------------------------------------------------------------------------
// TBaseDownmixDSPPlugin

void TBaseDownmixDSPPlugin::DeclareClass(TClassDecl& c) { c.Category("Downmix"); }

TBaseDownmixDSPPlugin::TBaseDownmixDSPPlugin(IInstanceData* iInstance) : TBaseBassDSPPlugin(iInstance)
{
    // Identity: output index 2 gets mask 4, its own input alone. The fixed folds overwrite this in
    // their constructors, which run after this one.
    for (int i = 0; i < 30; ++i)
        fMatrix[std::size_t(i)] = 1u << i;
}

TBaseDownmixDSPPlugin::~TBaseDownmixDSPPlugin() = default;

TInternalDownmixMatrix TBaseDownmixDSPPlugin::GetMasks() { return ReadField(fMatrix); }

void TBaseDownmixDSPPlugin::SetPairs(bool iLeft, bool iRight)
{
    for (int p = 0; p < 15; ++p) {
        // Bits 2p and 2p+1 are the pair's left and right inputs. For p = 1, left only gives mask 4
        // and both sides give 12, written to outputs 2 and 3 (counted from 0), so both carry the
        // same signal.
        const std::uint32_t mask = (iLeft ? 1u << (2 * p) : 0u) | (iRight ? 1u << (2 * p + 1) : 0u);
        fMatrix[std::size_t(2 * p)] = mask;
        fMatrix[std::size_t(2 * p + 1)] = mask;
    }
}

void TBaseDownmixDSPPlugin::SendMatrix()
{
    // Without a processor the masks just stay in fMatrix until the next attach sends them.
    if (!fFX)
        return;
    TFXBlock block(30);
    for (int i = 0; i < 30; ++i)
        block[std::size_t(i)].Int = std::int32_t(fMatrix[std::size_t(i)]);
    fFX->SetBlock(block);
}

void TBaseDownmixDSPPlugin::DoAttachWorkerStream()
{
    fFX = std::make_shared<processing::TMixFx>();
    // Sent before the processor is added, so it already holds the masks when it joins the worker
    // stream.
    SendMatrix();
    AddWorkerProcessor(fFX);
}

void TBaseDownmixDSPPlugin::DoDetachWorkerStream()
{
    // Removal goes by raw pointer, so the reference is dropped only afterwards.
    if (fFX)
        RemoveWorkerProcessor(fFX.get());
    fFX.reset();
}

void TBaseDownmixDSPPlugin::IncUpdateState()
{
    TBaseBassDSPPlugin::IncUpdateState();
    if ((fChanged & ctMatrix) && fFX)
        SendMatrix();
}

// ---------------------------------------------------------------------------------------------
// The fixed folds

void TLeftChannelOnlyDSPPlugin::DeclareClass(TClassDecl& c)
{
    c.ID("LeftChannelOnly").Description("Stereo to mono (left channel only)");
}
TLeftChannelOnlyDSPPlugin::TLeftChannelOnlyDSPPlugin(IInstanceData* iInstance) : TBaseDownmixDSPPlugin(iInstance)
{
    SetPairs(true, false);
}
TLeftChannelOnlyDSPPlugin::~TLeftChannelOnlyDSPPlugin() = default;

void TRightChannelOnlyDSPPlugin::DeclareClass(TClassDecl& c)
{
    c.ID("RightChannelOnly").Description("Stereo to mono (right channel only)");
}
TRightChannelOnlyDSPPlugin::TRightChannelOnlyDSPPlugin(IInstanceData* iInstance) : TBaseDownmixDSPPlugin(iInstance)
{
    SetPairs(false, true);
}
TRightChannelOnlyDSPPlugin::~TRightChannelOnlyDSPPlugin() = default;

void TStereoToMonoDSPPlugin::DeclareClass(TClassDecl& c) { c.ID("StereoToMono").Description("Stereo to mono (left + right)"); }
TStereoToMonoDSPPlugin::TStereoToMonoDSPPlugin(IInstanceData* iInstance) : TBaseDownmixDSPPlugin(iInstance)
{
    SetPairs(true, true);
}
TStereoToMonoDSPPlugin::~TStereoToMonoDSPPlugin() = default;

// ---------------------------------------------------------------------------------------------
// TCustomDownmixDSPPlugin

void TCustomDownmixDSPPlugin::DeclareClass(TClassDecl& c) { c.ID("CustomDownmix").Description("Custom downmix/remap"); }

TCustomDownmixDSPPlugin::TCustomDownmixDSPPlugin(IInstanceData* iInstance) : TBaseDownmixDSPPlugin(iInstance) { }
TCustomDownmixDSPPlugin::~TCustomDownmixDSPPlugin() = default;

TDownmixMatrix TCustomDownmixDSPPlugin::GetMatrix()
{
    TReadScope read(*this);
    TDownmixMatrix result {};
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j)
            result[std::size_t(i)][std::size_t(j)] = (fMatrix[std::size_t(i)] >> j) & 1u;
    return result;
}

void TCustomDownmixDSPPlugin::SetMatrix(const TDownmixMatrix& iValue)
{
    TUpdateScope update(*this);
    for (int i = 0; i < 30; ++i) {
        // Starting from zero drops inputs the new matrix leaves out: a row with only inputs 0 and
        // 2 set gives mask 5, an empty row 0.
        std::uint32_t mask = 0;
        for (int j = 0; j < 30; ++j)
            if (iValue[std::size_t(i)][std::size_t(j)])
                mask |= 1u << j;
        fMatrix[std::size_t(i)] = mask;
    }
    // Set inside the update scope, since IncUpdateState looks for this bit to resend the masks.
    fChanged |= ctMatrix;
}

Ref<IConfigValues> TCustomDownmixDSPPlugin::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseDownmixDSPPlugin::DoGetConfig();
    // Keys count from 1, the array from 0. The mask is stored as a signed integer with the same
    // bits, which the cast on reading restores.
    for (int i = 0; i < 30; ++i)
        config->WriteInteger(QStringLiteral("Channel%1").arg(i + 1), std::int32_t(fMatrix[std::size_t(i)]));
    return config;
}

void TCustomDownmixDSPPlugin::DoSetConfig(IConfigValues* iConfig)
{
    TBaseDownmixDSPPlugin::DoSetConfig(iConfig);
    // The current mask is handed over as the default for its key.
    for (int i = 0; i < 30; ++i)
        fMatrix[std::size_t(i)] = std::uint32_t(
            iConfig->ReadInteger(QStringLiteral("Channel%1").arg(i + 1), std::int32_t(fMatrix[std::size_t(i)])));
}
