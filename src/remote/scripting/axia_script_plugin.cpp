/*
 * Gives a script the two Axia binding units when it is created and the function AxiaRemote when it
 * is compiled. The remote list is searched only when a script calls that function, so the index
 * counts positions in the list as it stands then.
 */
#include "remote/scripting/axia_script_plugin.h"

#include "classes/enums/enum_conv.h"
#include "remote/axia/axia_remote.h"
#include "remote/base/remote_action.h"
#include "remote/scripting/axia_script_bindings.h"

using namespace Qt::Literals::StringLiterals;

TAxiaScriptPlugin::TAxiaScriptPlugin(IInstanceData* iInstance, IInterface*) : fInstance(iInstance) {}

void TAxiaScriptPlugin::OnCreate(script::IScript& iScript)
{
    iScript.AddPSPlugin(std::make_shared<TAxiaInterfacesImport>());
    iScript.AddPSPlugin(std::make_shared<TAxiaTypesImport>());
}

void TAxiaScriptPlugin::OnCompile(script::IScript& iScript)
{
    IInstanceData* instance = fInstance;
    // The lambda captures a copy of the instance pointer and not this, so the registered function
    // does not depend on the plug-in object.
    iScript.AddFunction(u"function AxiaRemote(iIndex: integer): IAxiaRemote;"_s, [instance](int iIndex) {
        try {
            return FindRemoteByPosition<IAxiaRemote>(instance, iIndex);
        } catch (const Exception& e) {
            throw Exception(TranslateText("Unable to locate remote: %1").arg(e.Message()));
        }
    });
}

Ref<IFactoryClass> AxiaScriptPluginClass()
{
    return Ref<IFactoryClass>(new script::TScriptPluginClass<TAxiaScriptPlugin>(u"AxiaScriptPlugin"_s));
}
