#pragma once
// A stream DSP plug-in that multiplies every sample by its "Gain": cheap as a real plug-in's
// inner loop, and its effect on a level is plain to see. Class ID "TestGain"; register it with
// RegisterTestGainPlugin before a chain is loaded from stored sections.
#include "app/factory/factory.h"
#include "audio/dsp/base_bass_dsp_plugin.h"
#include "classes/persist/field_table.h"
#include "platform/audio/engine/dsp.h"

#include <memory>

class TTestGainProcessor final : public sendalon::audio::Processor {
public:
    explicit TTestGainProcessor(float iGain) : fGain(iGain) {}
    void process(float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext) noexcept override
    {
        for (int index = 0; index < iFrames * iContext.channels; ++index)
            ioFrames[index] *= fGain;
    }

private:
    const float fGain;
};

class TTestGainPlugin final : public TBaseBassDSPPlugin, public virtual IStreamDSPPlugin {
    SENDALON_CLASS(TTestGainPlugin, TBaseBassDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TestGain").Description("Test gain").Add(PersistentFields<TTestGainPlugin>()); }
    static void DeclareFields(TFieldDecl<TTestGainPlugin>& f) { f.Float(&TTestGainPlugin::fGain, "Gain", 1); }
    explicit TTestGainPlugin(IInstanceData* iInstance) : TBaseBassDSPPlugin(iInstance) {}

    static Ref<TTestGainPlugin> Make(IInstanceData* iInstance, double iGain)
    {
        Ref<TTestGainPlugin> plugin = Create<TTestGainPlugin>(iInstance);
        plugin->SetField(QStringLiteral("Gain"), iGain);
        return plugin;
    }

protected:
    ~TTestGainPlugin() override = default;
    void DoAttachWorkerStream() override
    {
        fProcessor = std::make_shared<TTestGainProcessor>(float(fGain));
        AddWorkerProcessor(fProcessor);
    }
    void DoDetachWorkerStream() override
    {
        RemoveWorkerProcessor(fProcessor.get());
        fProcessor.reset();
    }

private:
    double fGain = 1;
    std::shared_ptr<sendalon::audio::Processor> fProcessor;
};

inline void RegisterTestGainPlugin(IInstanceData* iInstance)
{
    FactoryOf(iInstance)->RegisterClass(IID_IStreamDSPPlugin, CreateAdapter(TTestGainPlugin::ClassInfo()).get(), 0);
}
