/*
 * Sets up one instance's streaming encoder and makes it reachable for the rest of the program.
 * Initialize adds the routing nodes, then, if the instance has an audio part, creates the encoder,
 * keeps it in fEncoder and wraps its inputs and master mixes in virtual devices. Finalize goes the
 * other way: devices out first, then the encoder is taken from the field and disconnected. Other
 * code gets the encoder through FindStreamingEncoder, which searches the instance's modules.
 */
#include "streaming/module/encoder_module.h"

#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "audio/input/bass_record_device.h"
#include "streaming/module/encoder_module_playback_device.h"
#include "audio/routing/audio_routing.h"
#include "classes/enums/enum_conv.h"
#include "classes/xml/strings.h"
#include "streaming/cast/internal_server.h"
#include "streaming/cast/server_connection.h"
#include "streaming/record/aircheck_connection.h"
#include "streaming/rest/encoder_rest_plugin.h"
#include "streaming/scripting/encoder_script_plugins.h"

void TEncoderModule::DeclareClass(TClassDecl& c)
{
    // Each connection kind is listed under the same interface ID, so a new kind needs its own line
    // here to be declared with the others.
    c.ID("Encoder")
        .Description("Streaming encoder")
        .Add<ProvidesClassAttribute>(IID_IEncoderConnection, TShoutcastEncoderConnection::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IEncoderConnection, TIcecastEncoderConnection::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IEncoderConnection, TInternalServerEncoderConnection::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IEncoderConnection, TAircheckEncoderConnection::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IEncoderConnection, TLocalAudioEncoderConnection::ClassInfo(), 0)
        .Add<ProvidesFormAttribute>(script::IID_IScriptPlugin, &EncoderScriptPluginClass, 0)
        .Add<ProvidesFormAttribute>(script::IID_INotificationScriptPlugin, &EncoderNotificationScriptPluginClass, 0);
}

TEncoderModule::TEncoderModule(IInstanceData* iInstance) : TModule(iInstance) {}

void TEncoderModule::InitializeClasses(IFactory* iFactory)
{
    TModule::InitializeClasses(iFactory);
    RegisterRESTPluginClass(iFactory, QStringLiteral("Encoder"), QStringLiteral("Encoder status"), &CreateEncoderRESTPlugin);
}

// Builds a new list on each call from a static method, so the commands can be listed even while
// fEncoder is null.
Ref<IStrings> TEncoderModule::GetCommandList()
{
    Ref<IStrings> list(new TStringsAdapter());
    list->AddStringArray(TBassStreamingEncoder::CommandList());
    return list;
}

void TEncoderModule::Initialize()
{
    TModule::Initialize();
    auto* instance = dynamic_cast<TInstanceData*>(ModuleInstance());
    if (!instance)
        return;
    // Keeps the encoder's own devices off its nodes: a master mix chosen as the microphone, or the
    // local output played into an encoder input, would feed the mix back into itself.
    const QStringList blocked{ENCODER_DEVICE_CLASS};
    if (IPlaybackAudioRouting* routing = instance->GetPlaybackRouting())
        routing->AddNode(QStringLiteral("Encoder"), QString(), NOAUDIO_DEVICE_ID,
                         TranslateText("Encoder") + QLatin1Char('\\') + TranslateText("Playback device"), 3,
                         TPlaybackRoutingNodeClass::ncOther, blocked);
    // The node names are built from the enum keys and must stay equal to the names the encoder
    // takes its record devices from, such as "Encoder_Mic".
    if (IRecordAudioRouting* routing = instance->GetRecordRouting())
        for (TEncoderInput input : {EncoderTypes::eiMic, EncoderTypes::eiLine, EncoderTypes::eiAux})
            routing->AddNode(QStringLiteral("Encoder_") + TEnum<TEncoderInput>::ToKey(input), QString(), NOAUDIO_DEVICE_ID,
                             TranslateText("Encoder") + QLatin1Char('\\') + TEnum<TEncoderInput>::ToCaption(input), 3, blocked);
    // Without an audio part the nodes above still exist, but fEncoder stays null and no virtual
    // device is added.
    if (!instance->GetConfigParts().Contains(TInstanceConfigPart::icpAudio))
        return;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(instance);
    {
        TUpdateScope update(*this);
        fEncoder = encoder;
    }
    const int C = encoder->GetChannelCount();
    const int R = encoder->GetEffectiveRegionCount();
    // Region i's device carries the region's configured name ("Region i" while it has none).
    Ref<IStrings> regionNames = instance->GetEffectiveRegionNames(true);
    const auto regionName = [&](int iRegion) {
        return regionNames && iRegion - 1 < regionNames->GetCount() ? regionNames->GetItem(iRegion - 1)
                                                                   : QStringLiteral("%1 %2").arg(TranslateText("Region")).arg(iRegion);
    };
    if (IPlaybackDeviceList* devices = instance->GetPlaybackDevices()) {
        // Relies on the enum order: the player inputs and the high-priority input run from 0
        // without a gap, and the record inputs come after them. A record input moved in front
        // would get a playback device.
        for (int index = 0; index <= int(EncoderTypes::eiHighPriority); ++index) {
            const TEncoderInput input = TEncoderInput(index);
            // IDs use the untranslated enum key, while the names below are translated, so an ID
            // does not change with the language.
            const QString id = input == EncoderTypes::eiPlayer ? QStringLiteral("Encoder")
                                                              : QStringLiteral("Encoder_") + TEnum<TEncoderInput>::ToKey(input);
            const QString base = input == EncoderTypes::eiPlayer
                                     ? TranslateText("Encoder")
                                     : TranslateText("Encoder") + QStringLiteral(" - ") + TEnum<TEncoderInput>::ToCaption(input);
            const QString name = R > 1 ? base + QStringLiteral(" - ") + TranslateText("all regions") : base;
            // With C = 2 and R = 3 this device gets 0, 6 and 3: all six channels from the first
            // one on.
            devices->Add(Create<TBassEncoderPlaybackDevice>(instance, encoder->GetInputAudioSinkProvider(input), 0, C * R, R,
                                                     ENCODER_DEVICE_CLASS, id, name, QString(), DEVICE_SORTORDER_ENCODER)
                             .get());
            // Region devices start at channel C * region: with C = 2 and R = 3, region 1 gets
            // channels 2 and 3, region 2 gets 4 and 5. Channels 0 and 1 have no device of their
            // own, and with R = 1 the loop adds none.
            for (int region = 1; region < R; ++region)
                devices->Add(Create<TBassEncoderPlaybackDevice>(instance, encoder->GetInputAudioSinkProvider(input), C * region, C, 1,
                                                         ENCODER_DEVICE_CLASS, QStringLiteral("%1_Region%2").arg(id).arg(region),
                                                         base + QStringLiteral(" - ") + regionName(region),
                                                         QString(), DEVICE_SORTORDER_ENCODER + region)
                                 .get());
        }
    }
    if (IRecordDeviceList* devices = instance->GetRecordDevices())
        for (TEncoderMixer mixer : {EncoderTypes::emMaster, EncoderTypes::emMasterPreDSP})
            devices->Add(Create<TBassRecordDevice>(instance, encoder->GetRecordDeviceAccess(mixer), 0, C * R, 1, true,
                                                   ENCODER_DEVICE_CLASS, QStringLiteral("Encoder_") + TEnum<TEncoderMixer>::ToKey(mixer),
                                                   TranslateText("Encoder") + QStringLiteral(" - ") + TEnum<TEncoderMixer>::ToCaption(mixer),
                                                   QString(), DEVICE_SORTORDER_ENCODER_MIXER + int(mixer))
                             .get());
}

void TEncoderModule::Finalize()
{
    if (auto* instance = dynamic_cast<TInstanceData*>(ModuleInstance())) {
        // Deleting by class catches every region device too, so no list of the added devices has
        // to be kept.
        if (IPlaybackDeviceList* devices = instance->GetPlaybackDevices())
            devices->DeleteByDeviceClass(ENCODER_DEVICE_CLASS);
        if (IRecordDeviceList* devices = instance->GetRecordDevices())
            devices->DeleteByDeviceClass(ENCODER_DEVICE_CLASS);
    }
    Ref<IBassStreamingEncoder> encoder;
    {
        TUpdateScope update(*this);
        // Emptied inside the update scope, so GetEncoder no longer hands the encoder out by the
        // time it is disconnected; Disconnect itself runs after the scope has closed.
        encoder = std::move(fEncoder);
    }
    if (encoder)
        encoder->Disconnect();
    // Drops this reference before the base class finalizes; the encoder lives on only if someone
    // else still holds one.
    encoder = nullptr;
    TModule::Finalize();
}

// The first module with the encoder interface ends the search, even if its encoder is null, so
// callers must expect null on an instance without audio. The exception comes when no module has
// the interface, or when iInstance is null or not a TInstanceData.
Ref<IBassStreamingEncoder> FindStreamingEncoder(IInstanceData* iInstance)
{
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance))
        if (IModuleList* modules = instance->GetModules())
            for (int index = 0; index < modules->GetCount(); ++index)
                if (Ref<IEncoderModule> module = QueryRef<IEncoderModule>(modules->GetItem(index)))
                    return module->GetEncoder();
    throw Exception(QStringLiteral("BassStreaming module not found."));
}
