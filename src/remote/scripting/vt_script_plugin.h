#pragma once
// What the voice-tracking module gives background scripts: a TVTNotificationScriptPlugin calls
// the script's event procedures (a script without one is not called):
//   procedure ONVTON;                 the first recorder opened (MSG_VT_START)
//   procedure ONVTOFF;                the last recorder closed (MSG_VT_STOP)
//   procedure ONVTVOLUME(iPlayer, iOrigin: string; iLevel: single);
//                                     a recorder's player "A" or "B" changed its level (dB), by
//                                     the presenter ("GUI") or by a VOLUME command ("REMOTE")
#include "script/host/script_host.h"

class TVTNotificationScriptPlugin : public script::TBaseNotificationScriptPlugin {
public:
    explicit TVTNotificationScriptPlugin(IInstanceData* iInstance);
    void AfterCompile(script::IScript& iScript) override;
    void ProcessMessage(const TMessageRec& iMessage) override;
    std::vector<TMessageType> GetSubscribedMessages() override;
    void GetCachedMethodNames(QStringList& oNames) override;

private:
    script::TScriptMethod fOnVTOn;
    script::TScriptMethod fOnVTOff;
    script::TScriptMethod fOnVTVolume;
};

// The factory's entry of the plug-in class, for the voice-tracking module's class attributes.
Ref<IFactoryClass> VTNotificationScriptPluginClass();
