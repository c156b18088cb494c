/*
 * Gives scripts access to the configured Wheatstone remotes and reports BLADE SLIO messages to
 * them. One plug-in adds the binding units and two functions that find a remote by its position;
 * the other looks up two event procedures after compiling and calls the one that fits an incoming
 * message. Both work on the instance pointer they were created with, and remotes are looked up at
 * each call, not remembered.
 */
#include "remote/scripting/wheatstone_script_plugins.h"

#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/model/observable.h"
#include "remote/base/remote_action.h"  // FindRemoteByPosition
#include "remote/scripting/wheatstone_script_bindings.h"
#include "remote/wheatstone/wheatstone_remote.h"

using namespace Qt::Literals::StringLiterals;

namespace {

const QString ON_SLIO_EVENT = u"OnWheatNetBladeSLIOEvent"_s;
const QString ON_SLIO_STATE = u"OnWheatNetBladeSLIOState"_s;

template <class I>
Ref<I> WheatstoneRemoteAt(IInstanceData* iInstance, int iIndex)
{
    // The list's refusal is thrown again with a prefix, so a script error tells what was being
    // attempted as well as why it failed. Exceptions not derived from Exception pass unchanged.
    try {
        return FindRemoteByPosition<I>(iInstance, iIndex);
    } catch (const Exception& e) {
        throw Exception(TranslateText("Unable to locate remote: %1").arg(e.Message()));
    }
}

// The list's BLADE remote whose object sent the message; none when no such remote did.
Ref<IInterface> BladeSenderOf(IInstanceData* iInstance, TObjectID iSender)
{
    IRemoteController* controller = iInstance ? RemoteControllerOf(iInstance) : nullptr;
    // An ID of 0 counts as no sender, so it is never compared with the remotes' IDs.
    if (!controller || iSender == 0)
        return {};
    for (const Ref<IInterface>& remote : controller->ToArray()) {
        // An entry must be both a BLADE remote and observable to match, as the ID is read through
        // IObservable. Other kinds of remote in the list are passed over even if the ID is theirs.
        auto* observable = dynamic_cast<IObservable*>(remote.get());
        if (dynamic_cast<IWheatNetBladeRemote*>(remote.get()) && observable && observable->GetObjectID() == iSender)
            return remote;
    }
    return {};
}

}  // namespace

TWheatstoneScriptPlugin::TWheatstoneScriptPlugin(IInstanceData* iInstance, IInterface*) : fInstance(iInstance) {}

void TWheatstoneScriptPlugin::OnCreate(script::IScript& iScript)
{
    // The types first: the interfaces' units may name them.
    iScript.AddPSPlugin(std::make_shared<TWheatstoneTypesImport>());
    iScript.AddPSPlugin(std::make_shared<TWheatstoneInterfacesImport>());
}

void TWheatstoneScriptPlugin::OnCompile(script::IScript& iScript)
{
    // The functions capture the pointer itself and not this, so they do not depend on the plug-in
    // object when a script calls them.
    IInstanceData* instance = fInstance;
    iScript.AddFunction(u"function WheatNetMixerRemote(iIndex: integer): IWheatNetMixerRemote;"_s,
                        [instance](int iIndex) { return WheatstoneRemoteAt<IWheatNetMixerRemote>(instance, iIndex); });
    iScript.AddFunction(u"function WheatNetBladeRemote(iIndex: integer): IWheatNetBladeRemote;"_s,
                        [instance](int iIndex) { return WheatstoneRemoteAt<IWheatNetBladeRemote>(instance, iIndex); });
}

TWheatstoneNotificationScriptPlugin::TWheatstoneNotificationScriptPlugin(IInstanceData* iInstance) : fInstance(iInstance) {}

void TWheatstoneNotificationScriptPlugin::AfterCompile(script::IScript& iScript)
{
    fOnSLIOEvent = iScript.GetProcMethod(ON_SLIO_EVENT);
    fOnSLIOState = iScript.GetProcMethod(ON_SLIO_STATE);
}

void TWheatstoneNotificationScriptPlugin::ProcessMessage(const TMessageRec& iMessage)
{
    // Stays null for any other message type; the test below then covers both that case and a
    // script without the procedure.
    script::TScriptMethod* method = nullptr;
    if (iMessage.MessageType == MSG_WHEATNETBLADE_SLIOEVENT)
        method = &fOnSLIOEvent;
    else if (iMessage.MessageType == MSG_WHEATNETBLADE_SLIOSTATE)
        method = &fOnSLIOState;
    if (!method || !*method)
        return;
    // [SLIO number, level on]
    const QVariant slio = iMessage.Data.size() > 0 ? iMessage.Data[0] : QVariant();
    // Missing items become 0 and false in the call below.
    const QVariant on = iMessage.Data.size() > 1 ? iMessage.Data[1] : QVariant();
    method->Call({script::MakeProgramValue(BladeSenderOf(fInstance, iMessage.Sender)), script::Value::Int(slio.toInt()),
                  script::Value::Bool(on.toBool())});
}

std::vector<TMessageType> TWheatstoneNotificationScriptPlugin::GetSubscribedMessages()
{
    return {MSG_WHEATNETBLADE_SLIOEVENT, MSG_WHEATNETBLADE_SLIOSTATE};
}

void TWheatstoneNotificationScriptPlugin::GetCachedMethodNames(QStringList& oNames) { oNames << ON_SLIO_EVENT << ON_SLIO_STATE; }

Ref<IFactoryClass> WheatstoneScriptPluginClass()
{
    return Ref<IFactoryClass>(new script::TScriptPluginClass<TWheatstoneScriptPlugin>(u"WheatstoneScriptPlugin"_s));
}

Ref<IFactoryClass> WheatstoneNotificationScriptPluginClass()
{
    return Ref<IFactoryClass>(
        new script::TNotificationPluginClass<TWheatstoneNotificationScriptPlugin>(u"WheatstoneNotificationScriptPlugin"_s));
}
