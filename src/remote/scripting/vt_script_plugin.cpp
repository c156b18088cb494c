/*
 * Passes voice-tracking start, stop and volume messages on to procedures of a script. AfterCompile
 * looks the three procedures up by name and keeps the handles; ProcessMessage picks the handle by
 * message type and calls it unless it is empty. The lookup has to come first, as ProcessMessage
 * itself searches for nothing.
 */
#include "remote/scripting/vt_script_plugin.h"

using namespace Qt::Literals::StringLiterals;

namespace {

const QString ON_VT_ON = u"ONVTON"_s;
const QString ON_VT_OFF = u"ONVTOFF"_s;
const QString ON_VT_VOLUME = u"ONVTVOLUME"_s;

}  // namespace

TVTNotificationScriptPlugin::TVTNotificationScriptPlugin(IInstanceData*) { }

void TVTNotificationScriptPlugin::AfterCompile(script::IScript& iScript)
{
    fOnVTOn = iScript.GetProcMethod(ON_VT_ON);
    fOnVTOff = iScript.GetProcMethod(ON_VT_OFF);
    fOnVTVolume = iScript.GetProcMethod(ON_VT_VOLUME);
}

void TVTNotificationScriptPlugin::ProcessMessage(const TMessageRec& iMessage)
{
    // A message with too few items gives invalid variants here, which convert to an empty text or
    // 0, instead of an index past the end.
    const auto datum = [&](int i) { return i < int(iMessage.Data.size()) ? iMessage.Data[i] : QVariant(); };
    switch (iMessage.MessageType) {
    case MSG_VT_START:
        if (fOnVTOn)
            fOnVTOn.Call({});
        break;
    case MSG_VT_STOP:
        if (fOnVTOff)
            fOnVTOff.Call({});
        break;
    // The procedure takes the level last, so items 0, 2 and 1 are passed in that order.
    case MSG_VT_VOLUME:
        // The message carries [player, level, origin]; the level goes as a single-precision number.
        if (fOnVTVolume)
            fOnVTVolume.Call({script::MakeStr(datum(0).toString()), script::MakeStr(datum(2).toString()),
                              script::Value::Float(double(float(datum(1).toDouble())))});
        break;
    default:
        break;
    }
}

std::vector<TMessageType> TVTNotificationScriptPlugin::GetSubscribedMessages()
{
    return {MSG_VT_START, MSG_VT_STOP, MSG_VT_VOLUME};
}

void TVTNotificationScriptPlugin::GetCachedMethodNames(QStringList& oNames)
{
    oNames << ON_VT_ON << ON_VT_OFF << ON_VT_VOLUME;
}

Ref<IFactoryClass> VTNotificationScriptPluginClass()
{
    return Ref<IFactoryClass>(
        new script::TNotificationPluginClass<TVTNotificationScriptPlugin>(u"VTNotificationScriptPlugin"_s));
}
