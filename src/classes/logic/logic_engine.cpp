/*
 * Keeps declared parameters, each with a value that may still be unknown, and notifies observers
 * of changes. Setting a value takes two steps: SetParameterValue only queues a request, and the
 * queue's handler later runs Apply, which stores the value and notifies. Declaring takes effect
 * before the call returns. fParameters owns the states in declaration order; fParameterMap points
 * into them for lookup by ID.
 */
#include "classes/logic/logic_engine.h"

#include "classes/model/instance_object.h"

void TLogicEngine::DeclareClass(TClassDecl& c)
{
    c.ID("LogicEngine").Queue(mqtNone).ChangeMessage(MSG_NONE);
}

TLogicEngine::TLogicEngine(IInstanceData* iInstance)
    : TUpdateObject(iInstance),
      fSetParameterQueue(std::make_unique<TAsyncQueue<TSetLogicParameterInfo>>(
          true, QString::fromLatin1(LOGIC_PARAMETER_QUEUE_THREAD_NAME)))
{
    // Requests still queued when the engine goes are dropped, not waited for.
    fSetParameterQueue->SetDrainTimeout(0);
    fSetParameterQueue->SetOnProcessItem(
        [this](TAsyncQueue<TSetLogicParameterInfo>*, const TSetLogicParameterInfo& iItem, bool&) { Apply(iItem); });
    fSetParameterQueue->Start();
}

TLogicEngine::~TLogicEngine() = default;

void TLogicEngine::BeforeDestruction()
{
    // The handler calls Apply on this object, so the queue goes before the base class tears down.
    // The pointer is null from here on: no SetParameterValue may follow.
    fSetParameterQueue.reset();
    TUpdateObject::BeforeDestruction();
}

void TLogicEngine::Declare(const TParameterInfo& iInfo, const TParameterValue* iValue)
{
    TUpdateScope update(*this);
    if (fParameterMap.contains(iInfo.ID))
        throw ELogicEngineAssertion(QStringLiteral("Logic parameter declared twice: %1").arg(iInfo.ID));
    auto state = std::make_unique<TParameterState>();
    state->Info = iInfo;
    if (iValue) {
        state->Value = *iValue;
        state->ValueKnown = true;
    }
    // The raw pointer stays valid when fParameters grows, because only the unique_ptr moves, not
    // the state.
    fParameterMap.insert(iInfo.ID, state.get());
    fParameters.push_back(std::move(state));
    NotifyObservers(MSG_LOGICENGINE_DECLAREPARAMETER, iInfo);
}

void TLogicEngine::DeclareParameter(const TParameterInfo& iInfo) { Declare(iInfo, nullptr); }

void TLogicEngine::DeclareParameterWithValue(const TParameterInfo& iInfo, const TParameterValue& iValue)
{
    Declare(iInfo, &iValue);
}

void TLogicEngine::SetParameterValue(const QString& iID, const TParameterValue& iValue)
{
    fSetParameterQueue->Enqueue(TSetLogicParameterInfo{iID, iValue});
}

void TLogicEngine::Apply(const TSetLogicParameterInfo& iRequest)
{
    TUpdateScope update(*this);
    TParameterState* state = fParameterMap.value(iRequest.ID);
    if (!state)
        return;  // not declared (yet): dropped
    // The same value sent twice notifies once. A first value passes even if it equals the
    // default-constructed one, since ValueKnown is still false.
    if (state->ValueKnown && state->Value.Equals(iRequest.Value))
        return;
    state->Value = iRequest.Value;
    state->ValueKnown = true;
    NotifyObservers(MSG_LOGICENGINE_SETPARAMETER, iRequest);
}

void TLogicEngine::UpdateParameterValue(const QString& iID, const TParameterValue& iValue)
{
    TReadScope read(*this);
    // Stores nothing and does not check the ID: TryGetParameterValue keeps returning the earlier
    // value.
    NotifyObservers(MSG_LOGICENGINE_UPDATEPARAMETER, TSetLogicParameterInfo{iID, iValue});
}

std::vector<TParameterInfo> TLogicEngine::GetParameters()
{
    TReadScope read(*this);
    std::vector<TParameterInfo> result;
    result.reserve(fParameters.size());
    for (const auto& state : fParameters)
        result.push_back(state->Info);
    return result;
}

bool TLogicEngine::TryGetParameterValue(const QString& iID, TParameterValue& oValue)
{
    TReadScope read(*this);
    const TParameterState* state = fParameterMap.value(iID);
    if (!state || !state->ValueKnown) {
        // An undeclared ID and a declared parameter without a value end alike, with oValue reset.
        oValue = TParameterValue();
        return false;
    }
    oValue = state->Value;
    return true;
}
