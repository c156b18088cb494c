#pragma once
// The instance's logic engine as its users see it: a board of named state values that
// components declare and publish and that consoles, remotes and scripts read or ask to change.
// The engine lives in classes/logic; the instance creates it at start-up, keeps it to its end
// and offers it beside IInstanceData (IInstanceLogicEngine); LogicEngineOf finds it.
#include "classes/config/parameter_value.h"
#include "classes/model/instance_data.h"
#include "classes/model/observable.h"

#include <QtCore/QString>

#include <vector>

// A parameter declared twice: a programming error of its owner.
SENDALON_EXCEPTION(ELogicEngineAssertion, Exception);

class ILogicEngine : public virtual IObservable {
public:
    // Declares a parameter whose value is not known yet. An ID declared before is a
    // programming error: ELogicEngineAssertion, nothing added. MSG_LOGICENGINE_DECLAREPARAMETER.
    virtual void DeclareParameter(const TParameterInfo& iInfo) = 0;
    // The same with a known initial value.
    virtual void DeclareParameterWithValue(const TParameterInfo& iInfo, const TParameterValue& iValue) = 0;
    // Queues the value and returns at once; the engine applies it on its own thread and sends
    // MSG_LOGICENGINE_SETPARAMETER when it really changed. Any thread, never blocks.
    virtual void SetParameterValue(const QString& iID, const TParameterValue& iValue) = 0;
    // Asks the owner of the parameter to change it: MSG_LOGICENGINE_UPDATEPARAMETER to the
    // observers; the stored value stays.
    virtual void UpdateParameterValue(const QString& iID, const TParameterValue& iValue) = 0;
    // In declaration order.
    virtual std::vector<TParameterInfo> GetParameters() = 0;
    // False for a parameter not declared or whose value is not known yet.
    virtual bool TryGetParameterValue(const QString& iID, TParameterValue& oValue) = 0;
};

// The logic engine of iInstance; null for an instance without one.
inline Ref<ILogicEngine> LogicEngineOf(IInstanceData* iInstance)
{
    Ref<IInstanceLogicEngine> host = QueryRef<IInstanceLogicEngine>(iInstance);
    return host ? QueryRef<ILogicEngine>(host->GetLogicEngine().get()) : Ref<ILogicEngine>();
}
