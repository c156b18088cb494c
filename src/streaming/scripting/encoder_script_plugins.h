#pragma once
// What the encoder module gives scripts. Every script host gets a TEncoderScriptPlugin: the
// binding units "EncoderTypes" and "EncoderInterfaces" and the function
//   function Encoder: IBassStreamingEncoder;
// (the encoder of the instance's encoder module; "Module not found" without one). Background
// scripts also get a TEncoderNotificationScriptPlugin, which calls the script's event
// procedures
//   procedure ONENCODERINPUTTOGGLE(iInput: TEncoderInput; iNewState: boolean);
//   procedure ONENCODERCONNECTIONSTATECHANGE(iConnection: IEncoderConnection;
//     iOldState, iNewState: TEncoderConnectionState);
// when an input is switched and when a connection's state changes (names in any case; a
// script without the procedure is not called).
#include "script/host/script_host.h"

class TEncoderScriptPlugin : public TInterfacedObject, public script::IScriptPlugin {
public:
    TEncoderScriptPlugin(IInstanceData* iInstance, IInterface* iCurrentPlaylist);
    void OnCreate(script::IScript& iScript) override;
    void OnCompile(script::IScript& iScript) override;
    void Finalize() override {}

private:
    IInstanceData* fInstance;  // a back link: the instance outlives its script hosts
};

class TEncoderNotificationScriptPlugin : public script::TBaseNotificationScriptPlugin {
public:
    explicit TEncoderNotificationScriptPlugin(IInstanceData* iInstance);
    void AfterCompile(script::IScript& iScript) override;
    void ProcessMessage(const TMessageRec& iMessage) override;
    std::vector<TMessageType> GetSubscribedMessages() override;
    void GetCachedMethodNames(QStringList& oNames) override;

private:
    script::TScriptMethod fOnInputToggle;
    script::TScriptMethod fOnConnectionStateChange;
};

// The factory's entries of the two plug-in classes, for the encoder module's class attributes.
Ref<IFactoryClass> EncoderScriptPluginClass();
Ref<IFactoryClass> EncoderNotificationScriptPluginClass();
