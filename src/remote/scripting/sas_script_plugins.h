#pragma once
// What the SAS module gives scripts. Every script host gets a TSASScriptPlugin: the binding
// units "SASInterfaces" and "SASTypes" (the protocol codes, SAS_MAX_GPI, the option types) and
// the function
//   function SASRemote(iIndex: integer): ISASRemote;
// the iIndex-th (from 0) SAS remote of the remote list, whatever other remotes lie between;
// "No such remote (%d)." when there is none.
//
// Background scripts also get a TSASNotificationScriptPlugin, which calls the script's event
// procedures (a script without one is not called):
//   procedure OnSASCommand(iRemote: ISASRemote; iCommand: integer; iData: string);
//   procedure OnSASPFLOn(iRemote: ISASRemote; iSourceName: string);
//   procedure OnSASPFLOff(iRemote: ISASRemote; iSourceName: string);
//   procedure OnSASGPIOn(iRemote: ISASRemote; iGPI: integer);
//   procedure OnSASGPIOff(iRemote: ISASRemote; iGPI: integer);
// iData holds the command's bytes, one character each. The remote passed is the list's SAS
// remote whose object sent the message, nil when none did.
#include "script/host/object_binding.h"
#include "script/host/script_host.h"
#include "script/host/script_plugin.h"

class TSASTypesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("SASTypes"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};

class TSASInterfacesImport : public script::IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("SASInterfaces"); }
    void CompileImport(script::TRegistry& ioDeclarations) override;
};

class TSASScriptPlugin : public TInterfacedObject, public script::IScriptPlugin {
public:
    TSASScriptPlugin(IInstanceData* iInstance, IInterface* iCurrentPlaylist);
    void OnCreate(script::IScript& iScript) override;
    void OnCompile(script::IScript& iScript) override;
    void Finalize() override {}

private:
    IInstanceData* fInstance;  // a back link: the instance outlives its script hosts
};

class TSASNotificationScriptPlugin : public script::TBaseNotificationScriptPlugin {
public:
    explicit TSASNotificationScriptPlugin(IInstanceData* iInstance);
    void AfterCompile(script::IScript& iScript) override;
    void ProcessMessage(const TMessageRec& iMessage) override;
    std::vector<TMessageType> GetSubscribedMessages() override;
    void GetCachedMethodNames(QStringList& oNames) override;

private:
    IInstanceData* fInstance;
    script::TScriptMethod fOnSASCommand;
    script::TScriptMethod fOnSASPFLOn;
    script::TScriptMethod fOnSASPFLOff;
    script::TScriptMethod fOnSASGPIOn;
    script::TScriptMethod fOnSASGPIOff;
};

// The factory's entries of the two plug-in classes, for the SAS module's class attributes.
Ref<IFactoryClass> SASScriptPluginClass();
Ref<IFactoryClass> SASNotificationScriptPluginClass();
