#pragma once
// The logic engine: the instance's board of named state values. Owners declare their
// parameters once (never removed); anybody may publish a value from any thread through a queue
// whose one worker applies the requests in order, so observers see one
// MSG_LOGICENGINE_SETPARAMETER per real change; a request to change a parameter goes to its
// owner as MSG_LOGICENGINE_UPDATEPARAMETER. Messages carry a TParameterInfo or a
// TSetLogicParameterInfo record (read with DataOf, app/remote/queue_wrappers.h).
//
// Thread rules: declarations, reads and the applying of requests take the engine's lock;
// SetParameterValue only takes the queue's monitor.
#include "classes/model/logic_engine_intf.h"
#include "classes/model/update_object.h"
#include "classes/threads/async_queue.h"

#include <QtCore/QHash>

#include <memory>
#include <vector>

// The worker of the queue of value requests carries this name.
inline constexpr const char* LOGIC_PARAMETER_QUEUE_THREAD_NAME = "LogicEngineSetParameterQueueThread";

class TLogicEngine : public TUpdateObject, public virtual ILogicEngine {
    SENDALON_CLASS(TLogicEngine, TUpdateObject)
public:
    // No queue of its own and no change message: it sends its three messages itself.
    static void DeclareClass(TClassDecl& c);

    explicit TLogicEngine(IInstanceData* iInstance);

    void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
    void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
    TObjectID GetObjectID() const override { return TUpdateObject::GetObjectID(); }

    void DeclareParameter(const TParameterInfo& iInfo) override;
    void DeclareParameterWithValue(const TParameterInfo& iInfo, const TParameterValue& iValue) override;
    void SetParameterValue(const QString& iID, const TParameterValue& iValue) override;
    void UpdateParameterValue(const QString& iID, const TParameterValue& iValue) override;
    std::vector<TParameterInfo> GetParameters() override;
    bool TryGetParameterValue(const QString& iID, TParameterValue& oValue) override;

protected:
    ~TLogicEngine() override;
    // The queue goes first: requests not applied yet are dropped, none is applied to an engine
    // that is being destroyed.
    void BeforeDestruction() override;

private:
    struct TParameterState {
        TParameterInfo Info;
        TParameterValue Value;
        bool ValueKnown = false;
    };

    void Declare(const TParameterInfo& iInfo, const TParameterValue* iValue);
    void Apply(const TSetLogicParameterInfo& iRequest);

    // Under the lock; declaration order, and the same states by ID.
    std::vector<std::unique_ptr<TParameterState>> fParameters;
    QHash<QString, TParameterState*> fParameterMap;
    std::unique_ptr<TAsyncQueue<TSetLogicParameterInfo>> fSetParameterQueue;
};
