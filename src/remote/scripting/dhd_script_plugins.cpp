/*
 * Connects scripts with the DHD remotes in both directions. One plug-in registers the binding
 * units and the functions that find a remote by position; the other looks up a script's event
 * handlers once it is compiled and calls them when a matching message arrives. A new event needs a
 * name constant, a lookup in AfterCompile, a branch in ProcessMessage and an entry in both
 * GetSubscribedMessages and GetCachedMethodNames. The two plug-ins share nothing but the instance
 * each is given.
 */
#include "remote/scripting/dhd_script_plugins.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/observable.h"
#include "remote/base/remote_action.h"
#include "remote/dhd/dhd_remote.h"
#include "remote/dhd/rm2200d_remote.h"
#include "remote/scripting/dhd_script_bindings.h"

#include <array>

using namespace Qt::Literals::StringLiterals;
using namespace script;

namespace {

// Each name serves both the lookup in AfterCompile and the list of GetCachedMethodNames; the
// shared constants keep the two in step.
const QString ON_DHD_COMMAND = u"ONDHDCOMMAND"_s;
const QString ON_DHD_LOGIC = u"ONDHDLOGIC"_s;
const QString ON_CONTROL_API_CONNECTED = u"ONDHDCONTROLAPICONNECTED"_s;
const QString ON_CONTROL_API_DISCONNECTED = u"ONDHDCONTROLAPIDISCONNECTED"_s;
const QString ON_CONTROL_API_LOGIC = u"ONDHDCONTROLAPILOGIC"_s;
const QString ON_CONTROL_API_CHANNEL_ON = u"ONDHDCONTROLAPICHANNELON"_s;

// Keeps the text of the cause inside the new message, so a script still sees why the lookup was
// refused.
Exception NotLocated(const Exception& iCause)
{
    return Exception(TranslateText("Unable to locate remote: %1").arg(iCause.Message()));
}

template <class I>
Ref<I> RemoteAt(IInstanceData* iInstance, int iIndex)
{
    try {
        return FindRemoteByPosition<I>(iInstance, iIndex);
    } catch (const Exception& e) {
        throw NotLocated(e);
    }
}

// The first remote of the list that passes iIsOfKind and whose object sent the message.
Ref<IInterface> SenderOf(IInstanceData* iInstance, TObjectID iSender, bool (*iIsOfKind)(IInterface*))
{
    IRemoteController* controller = iInstance ? RemoteControllerOf(iInstance) : nullptr;
    // Without a controller, or with a sender ID of 0, the result is an empty reference and not an
    // exception, and the event handler is still called. Testing for 0 up front also keeps a remote
    // whose own ID is 0 from being taken for the sender.
    if (!controller || iSender == 0)
        return {};
    for (const Ref<IInterface>& remote : controller->ToArray()) {
        // The ID belongs to the IObservable side of a remote, hence the cast; a remote without
        // that interface is passed over.
        auto* observable = dynamic_cast<IObservable*>(remote.get());
        if (iIsOfKind(remote.get()) && observable && observable->GetObjectID() == iSender)
            return remote;
    }
    return {};
}

bool IsDHDRemote(IInterface* iRemote) { return dynamic_cast<IDHDRemote*>(iRemote) != nullptr; }
bool IsControlAPIRemote(IInterface* iRemote) { return dynamic_cast<IDHDControlAPIRemote*>(iRemote) != nullptr; }

} // namespace

TDHDScriptPlugin::TDHDScriptPlugin(IInstanceData* iInstance, IInterface*) : fInstance(iInstance) {}

void TDHDScriptPlugin::OnCreate(IScript& iScript)
{
    // The types first: the interfaces name them.
    iScript.AddPSPlugin(std::make_shared<TDHDTypesImport>());
    iScript.AddPSPlugin(std::make_shared<TDHDInterfacesImport>());
}

void TDHDScriptPlugin::OnCompile(IScript& iScript)
{
    IInstanceData* instance = fInstance;
    iScript.AddFunction(u"function DHDRemote(iIndex: integer): IDHDRemote;"_s,
                        [instance](int iIndex) { return RemoteAt<IDHDRemote>(instance, iIndex); });
    iScript.AddFunction(u"function RM2200DRemote(iIndex: integer): IRM2200DRemote;"_s,
                        [instance](int iIndex) { return RemoteAt<IRM2200DRemote>(instance, iIndex); });
    // Asked of the list like the others, so the refusal is the list's own.
    if (TRegistry* r = iScript.Declarations())
        r->AddRoutine(u"function DHDControlAPIRemote(iIndex: integer): IDHDControlAPIRemote;"_s, [instance](TCallContext& ctx) {
            try {
                // This routine works on the call context itself: it takes the index from argument
                // 0 and has to store the result, which AddFunction does for the two lambdas above.
                ctx.result = MakeProgramValue(RemoteControllerOf(instance)->FindItemWhere(&IsControlAPIRemote, int(ctx.Arg(0).i)));
            } catch (const Exception& e) {
                throw NotLocated(e);
            }
        });
}

TDHDNotificationScriptPlugin::TDHDNotificationScriptPlugin(IInstanceData* iInstance) : fInstance(iInstance) {}

void TDHDNotificationScriptPlugin::AfterCompile(IScript& iScript)
{
    // A handler the script does not have leaves its field testing false, and ProcessMessage then
    // ignores that event. The lookup has to be repeated after each compilation, as the handlers
    // belong to the compiled script.
    fOnDHDCommand = iScript.GetProcMethod(ON_DHD_COMMAND);
    fOnDHDLogic = iScript.GetProcMethod(ON_DHD_LOGIC);
    fOnDHDControlAPIConnected = iScript.GetProcMethod(ON_CONTROL_API_CONNECTED);
    fOnDHDControlAPIDisconnected = iScript.GetProcMethod(ON_CONTROL_API_DISCONNECTED);
    fOnDHDControlAPILogic = iScript.GetProcMethod(ON_CONTROL_API_LOGIC);
    fOnDHDControlAPIChannelOn = iScript.GetProcMethod(ON_CONTROL_API_CHANNEL_ON);
}

void TDHDNotificationScriptPlugin::ProcessMessage(const TMessageRec& iMessage)
{
    // Both senders are lambdas so that the remote list is searched only when a handler is about to
    // be called.
    const auto dhdSender = [&] { return MakeProgramValue(SenderOf(fInstance, iMessage.Sender, &IsDHDRemote)); };
    const auto apiSender = [&] { return MakeProgramValue(SenderOf(fInstance, iMessage.Sender, &IsControlAPIRemote)); };
    // An index past the end gives an invalid QVariant, which converts to 0, false or an empty byte
    // array, so a short message still produces a complete argument list.
    const auto datum = [&](int i) { return i < int(iMessage.Data.size()) ? iMessage.Data[i] : QVariant(); };

    if (fOnDHDCommand && iMessage.MessageType == MSG_DHD_RECEIVE) {
        // [packet ID, payload]: the payload's length before padding, then its first eight bytes.
        const QByteArray payload = datum(1).toByteArray();
        // A payload of the two bytes 01 FF gives the sender, the packet ID, the length 2 and then
        // 1, 255 and six zeros: eleven arguments in all. With a longer payload the length is still
        // the full one, but only the first eight bytes are passed. The cast to an unsigned byte
        // keeps FF from turning into -1 where char is signed.
        std::vector<Value> args{dhdSender(), Value::Int(std::int64_t(datum(0).toLongLong())), Value::Int(payload.size())};
        for (int n = 0; n < 8; ++n)
            args.push_back(Value::Int(n < payload.size() ? std::uint8_t(payload[n]) : 0));
        fOnDHDCommand.Call(std::move(args));
    } else if (fOnDHDLogic && iMessage.MessageType == MSG_DHD_LOGIC) {
        fOnDHDLogic.Call({dhdSender(), Value::Int(datum(0).toInt()), Value::Bool(datum(1).toBool())});
    } else if (fOnDHDControlAPIConnected && iMessage.MessageType == MSG_DHDCONTROLAPI_CONNECTED) {
        fOnDHDControlAPIConnected.Call({apiSender()});
    } else if (fOnDHDControlAPIDisconnected && iMessage.MessageType == MSG_DHDCONTROLAPI_DISCONNECTED) {
        fOnDHDControlAPIDisconnected.Call({apiSender()});
    } else if (fOnDHDControlAPILogic && iMessage.MessageType == MSG_DHDCONTROLAPI_LOGIC) {
        fOnDHDControlAPILogic.Call({apiSender(), Value::Int(datum(0).toInt()), Value::Bool(datum(1).toBool())});
    } else if (fOnDHDControlAPIChannelOn && iMessage.MessageType == MSG_DHDCONTROLAPI_CHANNEL_ON) {
        fOnDHDControlAPIChannelOn.Call({apiSender(), Value::Int(datum(0).toInt()), Value::Bool(datum(1).toBool())});
    }
}

std::vector<TMessageType> TDHDNotificationScriptPlugin::GetSubscribedMessages()
{
    return {MSG_DHD_RECEIVE, MSG_DHD_LOGIC, MSG_DHDCONTROLAPI_CONNECTED, MSG_DHDCONTROLAPI_DISCONNECTED, MSG_DHDCONTROLAPI_LOGIC,
            MSG_DHDCONTROLAPI_CHANNEL_ON};
}

void TDHDNotificationScriptPlugin::GetCachedMethodNames(QStringList& oNames)
{
    oNames << ON_DHD_COMMAND << ON_DHD_LOGIC << ON_CONTROL_API_CONNECTED << ON_CONTROL_API_DISCONNECTED << ON_CONTROL_API_LOGIC
           << ON_CONTROL_API_CHANNEL_ON;
}

Ref<IFactoryClass> DHDScriptPluginClass()
{
    return Ref<IFactoryClass>(new TScriptPluginClass<TDHDScriptPlugin>(u"DHDScriptPlugin"_s));
}

Ref<IFactoryClass> DHDNotificationScriptPluginClass()
{
    return Ref<IFactoryClass>(new TNotificationPluginClass<TDHDNotificationScriptPlugin>(u"DHDNotificationScriptPlugin"_s));
}
