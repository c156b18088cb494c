/*
 * Connects scripts and LWCP remotes in both directions: a script fetches a VX remote by position,
 * and messages from the remotes call event procedures in background scripts.
 * TLWCPNotificationScriptPlugin looks up the two procedures in AfterCompile and keeps them in
 * fields; ProcessMessage tests those fields, unpacks the message's positional data and makes the
 * call. Both plug-ins reach the remote list through the instance pointer given at construction.
 */
#include "remote/scripting/lwcp_script_plugins.h"

#include "classes/model/observable.h"
#include "remote/base/remote_action.h"
#include "remote/lwcp/lwcp_remote.h"
#include "remote/scripting/lwcp_script_bindings.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// AfterCompile and GetCachedMethodNames share these names, so both ask for the same procedures.
const QString ON_LWCP_COMMAND = u"ONLWCPCOMMAND"_s;
const QString ON_VX_LINE_EVENT = u"ONVXLINEEVENT"_s;

// The list's remote of kind I whose object sent the message; none when no such remote did.
template <class I>
Ref<IInterface> LWCPSenderOf(IInstanceData* iInstance, TObjectID iSender)
{
    IRemoteController* controller = iInstance ? RemoteControllerOf(iInstance) : nullptr;
    // A sender ID of 0 counts as no sender and is not compared with the remotes; the script then
    // gets nil.
    if (!controller || iSender == 0)
        return {};
    for (const Ref<IInterface>& remote : controller->ToArray()) {
        auto* observable = dynamic_cast<IObservable*>(remote.get());
        if (dynamic_cast<I*>(remote.get()) && observable && observable->GetObjectID() == iSender)
            return remote;
    }
    return {};
}

}  // namespace

TLWCPScriptPlugin::TLWCPScriptPlugin(IInstanceData* iInstance, IInterface*) : fInstance(iInstance) {}

void TLWCPScriptPlugin::OnCreate(script::IScript& iScript)
{
    iScript.AddPSPlugin(std::make_shared<TLWCPInterfacesImport>());
    iScript.AddPSPlugin(std::make_shared<TLWCPTypesImport>());
}

void TLWCPScriptPlugin::OnCompile(script::IScript& iScript)
{
    IInstanceData* instance = fInstance;
    iScript.AddFunction(u"function VXLWCPRemote(iIndex: integer): IVXLWCPRemote;"_s, [instance](int iIndex) {
        try {
            return FindRemoteByPosition<IVXLWCPRemote>(instance, iIndex);
        } catch (const Exception&) {
            // The list's own message is replaced by the index asked for: VXLWCPRemote(3) with only
            // three VX remotes gives "No such remote (3)."
            throw Exception(u"No such remote (%1)."_s.arg(iIndex));
        }
    });
}

TLWCPNotificationScriptPlugin::TLWCPNotificationScriptPlugin(IInstanceData* iInstance) : fInstance(iInstance) {}

void TLWCPNotificationScriptPlugin::AfterCompile(script::IScript& iScript)
{
    // A procedure the script lacks leaves a field that tests false, and ProcessMessage skips it on
    // that test.
    fOnLWCPCommand = iScript.GetProcMethod(ON_LWCP_COMMAND);
    fOnVXLineEvent = iScript.GetProcMethod(ON_VX_LINE_EVENT);
}

void TLWCPNotificationScriptPlugin::ProcessMessage(const TMessageRec& iMessage)
{
    using script::MakeProgramValue;
    using script::Value;
    // An entry past the end reads as an empty QVariant, so a short message still makes a full
    // call: a line event with only entries 0 and 1 passes empty texts, zeros and False for the
    // rest.
    const auto datum = [&](int i) { return i < int(iMessage.Data.size()) ? iMessage.Data[i] : QVariant(); };
    const auto integer = [&](int i) { return Value::Int(datum(i).toLongLong()); };
    const auto text = [&](int i) { return script::MakeStr(datum(i).toString()); };

    if (fOnLWCPCommand && iMessage.MessageType == MSG_LWCP_COMMAND) {
        // The local reference holds the properties object while the script runs. An entry that is
        // missing or of another type gives an empty reference.
        const Ref<IInterface> properties = datum(2).value<Ref<IInterface>>();
        fOnLWCPCommand.Call({MakeProgramValue(LWCPSenderOf<IBaseLWCPRemote>(fInstance, iMessage.Sender)), text(0), text(1),
                             MakeProgramValue(properties)});
    } else if (fOnVXLineEvent && iMessage.MessageType == MSG_VX_LINEEVENT) {
        // After the remote, entries 0 to 10 follow the order of ONVXLINEEVENT's parameters, with
        // the busy flag at 7.
        fOnVXLineEvent.Call({MakeProgramValue(LWCPSenderOf<IVXLWCPRemote>(fInstance, iMessage.Sender)), integer(0), integer(1),
                             text(2), text(3), text(4), integer(5), integer(6), Value::Bool(datum(7).toBool()), text(8), text(9),
                             text(10)});
    }
}

// These are the two types ProcessMessage tests for; one handled there in future has to be added
// here too.
std::vector<TMessageType> TLWCPNotificationScriptPlugin::GetSubscribedMessages() { return {MSG_LWCP_COMMAND, MSG_VX_LINEEVENT}; }

void TLWCPNotificationScriptPlugin::GetCachedMethodNames(QStringList& oNames) { oNames << ON_LWCP_COMMAND << ON_VX_LINE_EVENT; }

Ref<IFactoryClass> LWCPScriptPluginClass()
{
    return Ref<IFactoryClass>(new script::TScriptPluginClass<TLWCPScriptPlugin>(u"LWCPScriptPlugin"_s));
}

Ref<IFactoryClass> LWCPNotificationScriptPluginClass()
{
    return Ref<IFactoryClass>(new script::TNotificationPluginClass<TLWCPNotificationScriptPlugin>(u"LWCPNotificationScriptPlugin"_s));
}
