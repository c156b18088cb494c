/*
 * Offers scripts the Ember+ units and a function that finds a configured consumer remote by its
 * position. OnCreate adds the units that declare the interfaces, and OnCompile adds the function,
 * whose signature names one of them.
 */
#include "remote/scripting/ember_plus_script_plugin.h"

#include "classes/enums/enum_conv.h"
#include "remote/base/remote_action.h"
#include "remote/emberplus/ember_plus_consumer_remote.h"
#include "remote/scripting/ember_plus_script_bindings.h"

using namespace Qt::Literals::StringLiterals;

TEmberPlusScriptPlugin::TEmberPlusScriptPlugin(IInstanceData* iInstance, IInterface*) : fInstance(iInstance) {}

void TEmberPlusScriptPlugin::OnCreate(script::IScript& iScript)
{
    iScript.AddPSPlugin(std::make_shared<TEmberPlusInterfacesImport>());
    iScript.AddPSPlugin(std::make_shared<TEmberPlusTypesImport>());
}

void TEmberPlusScriptPlugin::OnCompile(script::IScript& iScript)
{
    // Captured by value, so the script function holds the instance pointer and not the plug-in
    // object.
    IInstanceData* instance = fInstance;
    iScript.AddFunction(u"function EmberPlusConsumerRemote(iIndex: integer): IBaseEmberPlusConsumerRemote;"_s,
                        [instance](int iIndex) -> Ref<IBaseEmberPlusConsumerRemote> {
                            try {
                                return FindRemoteByPosition<IBaseEmberPlusConsumerRemote>(instance, iIndex);
                            } catch (const Exception& e) {
                                // The list's message fills %1, so a script asking for a position
                                // that does not exist also learns the list's reason.
                                throw Exception(TranslateText("Unable to locate remote: %1").arg(e.Message()));
                            }
                        });
}

Ref<IFactoryClass> EmberPlusScriptPluginClass()
{
    return Ref<IFactoryClass>(new script::TScriptPluginClass<TEmberPlusScriptPlugin>(u"EmberPlusScriptPlugin"_s));
}
