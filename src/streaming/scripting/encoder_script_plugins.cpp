/*
 * Gives scripts access to the encoder and passes encoder events on to them. One plug-in adds the
 * two binding units when a script is created and the Encoder function when it is compiled. The
 * other looks up the script's event procedures after compilation and calls them when a subscribed
 * message arrives, with the message data turned into script values.
 */
#include "streaming/scripting/encoder_script_plugins.h"

#include "app/instance/instance.h"
#include "streaming/module/encoder_module.h"
#include "streaming/scripting/encoder_script_bindings.h"

using namespace Qt::Literals::StringLiterals;
using namespace script;

namespace {
// Both names serve the lookup in AfterCompile and the list from GetCachedMethodNames, so the two
// cannot drift apart.
const QString ON_INPUT_TOGGLE = u"ONENCODERINPUTTOGGLE"_s;
const QString ON_CONNECTION_STATE_CHANGE = u"ONENCODERCONNECTIONSTATECHANGE"_s;
}

TEncoderScriptPlugin::TEncoderScriptPlugin(IInstanceData* iInstance, IInterface*) : fInstance(iInstance) {}

void TEncoderScriptPlugin::OnCreate(IScript& iScript)
{
    // The types first: the interfaces name them.
    iScript.AddPSPlugin(std::make_shared<TEncoderTypesImport>());
    iScript.AddPSPlugin(std::make_shared<TEncoderInterfacesImport>());
}

void TEncoderScriptPlugin::OnCompile(IScript& iScript)
{
    // The lambda captures this pointer rather than the plug-in, so it does not depend on the
    // plug-in staying alive.
    IInstanceData* instance = fInstance;
    // The body runs when a script calls Encoder, not at compilation, so a script that does not use
    // it compiles without the module.
    iScript.AddFunction(u"function Encoder: IBassStreamingEncoder;"_s, [instance]() -> Ref<IBassStreamingEncoder> {
        auto* data = dynamic_cast<TInstanceData*>(instance);
        auto* modules = data ? dynamic_cast<TModuleList*>(data->GetModules()) : nullptr;
        if (!modules)
            throw EModuleError(u"Module not found"_s);
        return modules->Find<IEncoderModule>(true)->GetEncoder();
    });
}

TEncoderNotificationScriptPlugin::TEncoderNotificationScriptPlugin(IInstanceData*) {}

void TEncoderNotificationScriptPlugin::AfterCompile(IScript& iScript)
{
    // A procedure the script lacks leaves its method empty, which ProcessMessage tests before
    // calling.
    fOnInputToggle = iScript.GetProcMethod(ON_INPUT_TOGGLE);
    fOnConnectionStateChange = iScript.GetProcMethod(ON_CONNECTION_STATE_CHANGE);
}

void TEncoderNotificationScriptPlugin::ProcessMessage(const TMessageRec& iMessage)
{
    // The input switch carries [input ordinal, new state]; the state change [old, new] with the
    // connection as the message's object.
    if (iMessage.MessageType == MSG_ENCODER_INPUTTOGGLE && fOnInputToggle && iMessage.Data.size() >= 2) {
        fOnInputToggle.Call({Value::Int(iMessage.Data[0].toInt()), Value::Bool(iMessage.Data[1].toBool())});
    } else if (iMessage.MessageType == MSG_ENCODERCONNECTION_STATECHANGE && fOnConnectionStateChange && iMessage.Data.size() >= 2) {
        Ref<IEncoderConnection> connection = QueryRef<IEncoderConnection>(iMessage.ExtData);
        // The states go over as ordinals: data of [1, 0] reaches the script as ecsConnecting, then
        // ecsConnected.
        fOnConnectionStateChange.Call({MakeProgramValue(Ref<IInterface>(connection)), Value::Int(iMessage.Data[0].toInt()),
                                       Value::Int(iMessage.Data[1].toInt())});
    }
}

std::vector<TMessageType> TEncoderNotificationScriptPlugin::GetSubscribedMessages()
{
    // A further event needs its message here, a branch in ProcessMessage and its name in
    // GetCachedMethodNames.
    return {MSG_ENCODER_INPUTTOGGLE, MSG_ENCODERCONNECTION_STATECHANGE};
}

void TEncoderNotificationScriptPlugin::GetCachedMethodNames(QStringList& oNames)
{
    oNames << ON_INPUT_TOGGLE << ON_CONNECTION_STATE_CHANGE;
}

Ref<IFactoryClass> EncoderScriptPluginClass()
{
    return Ref<IFactoryClass>(new TScriptPluginClass<TEncoderScriptPlugin>(u"EncoderScriptPlugin"_s));
}

Ref<IFactoryClass> EncoderNotificationScriptPluginClass()
{
    return Ref<IFactoryClass>(new TNotificationPluginClass<TEncoderNotificationScriptPlugin>(u"EncoderNotificationScriptPlugin"_s));
}
