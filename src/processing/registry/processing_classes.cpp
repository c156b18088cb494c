/*
 * Enters the sound-processing classes in a factory under the interface that tells where a class
 * can be used. Plug-ins for playing streams go in under IID_IStreamDSPPlugin and those for files
 * under IID_IFileDSPPlugin; a class that serves both chains is entered under both. The file
 * encoder and its settings have interfaces of their own, outside the chains.
 */
#include "processing/registry/processing_classes.h"

#include "app/factory/factory.h"
#include "processing/downmix/downmix_plugins.h"
#include "processing/effects/effect_plugins.h"
#include "processing/encoder/file_encoder.h"
#include "processing/external/lv2_plugin.h"
#include "processing/external/stereo_tool_plugin.h"
#include "processing/external/winamp_dsp_plugin.h"
#include "processing/normalize/normalize_plugins.h"
#include "processing/silence/silence_detector.h"

void RegisterProcessingClasses(IFactory* iFactory)
{
    // Without a factory nothing is registered and the caller gets no error.
    if (!iFactory)
        return;
    auto add = [&](const QUuid& iInterface, const TClassInfo& iClass) {
        // The adapter is made anew for each registration, so a class meant for both chains passes
        // through CreateAdapter twice.
        iFactory->RegisterClass(iInterface, CreateAdapter(iClass).get(), 0);
    };
    // Both chains.
    for (const TClassInfo* info :
         {&TAmplificationDSPPlugin::ClassInfo(), &TCompressorDSPPlugin::ClassInfo(),
          &TAdvancedCompressorDSPPlugin::ClassInfo(), &TEchoDelayDSPPlugin::ClassInfo(),
          &TLeftChannelOnlyDSPPlugin::ClassInfo(), &TRightChannelOnlyDSPPlugin::ClassInfo(),
          &TStereoToMonoDSPPlugin::ClassInfo(), &TCustomDownmixDSPPlugin::ClassInfo(), &TBassVSTPlugin::ClassInfo()}) {
        add(IID_IStreamDSPPlugin, *info);
        add(IID_IFileDSPPlugin, *info);
    }
    // Streams only.
    for (const TClassInfo* info : {&TDynamicAmplificationDSPPlugin::ClassInfo(), &TSilenceDetectorDSPPlugin::ClassInfo(),
                                   &TStereoToolDSPPlugin::ClassInfo(), &TBassWADSPPlugin::ClassInfo()})
        add(IID_IStreamDSPPlugin, *info);
    // Files only.
    for (const TClassInfo* info : {&TNormalizePeakDSPPlugin::ClassInfo(), &TNormalizeTruePeakDSPPlugin::ClassInfo(),
                                   &TNormalizeLoudnessDSPPlugin::ClassInfo()})
        add(IID_IFileDSPPlugin, *info);
    add(IID_IFileEncoderSettings, TBassFileEncoderSettings::ClassInfo());
    add(IID_IFileEncoder, TBassFileEncoder::ClassInfo());
}
