#pragma once
// Records carried in messages, the logic engine's queue of parameter writes, and the observe
// adapter: the observable face through which the instance's own change messages reach whoever
// watches the instance.
//
// A record travels as the message's ExtData, wrapped in a TDataWrapper<T> (instance_object.h):
// immutable, so every receiver reads its own copy with GetData on its own thread. All wrappers
// answer to the same interface whatever T is, so a receiver takes T from the message type and
// reads it with DataOf<T>, which refuses a payload of another record type.
#include "classes/threads/async_queue.h"
#include "classes/model/instance_object.h"
#include "classes/model/observable.h"
#include "classes/model/update_object.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <memory>

inline constexpr QUuid IID_IObserveAdapter{0x2F6D1B84, 0x7A3E, 0x4C90, 0x9B, 0x15, 0xE8, 0x42, 0x0A, 0x6F, 0xD3, 0x57};

// A message of type iMessageType whose ExtData holds a copy of iData, with an empty data array
// and iSender as sender.
template <class T>
TMessageRec CreateDataMessage(TMessageType iMessageType, const T& iData, TObjectID iSender)
{
    return TMessageRec(iSender, iMessageType, Ref<IInterface>(new TDataWrapper<T>(iData)));
}

// The record a message carries, copied out of its wrapper. Exception when the message carries
// no record of type T (no payload, or a wrapper of another record).
template <class T>
T DataOf(const TMessageRec& iMessage)
{
    const auto* wrapper = dynamic_cast<const IDataWrapper<T>*>(iMessage.ExtData.get());
    if (wrapper == nullptr)
        throw Exception(QStringLiteral("Message %1 carries no record of the expected type")
                            .arg(MessageTypeName(iMessage.MessageType)));
    return wrapper->GetData();
}

class IObserveAdapter : public virtual IObservable {
public:
    // Delivers a message the caller has built: posted to every observer of the adapter, then
    // broadcast to every subscriber of its type. Any thread.
    virtual void BroadcastMessage(const TMessageRec& iMessage) = 0;
};

class TObserveAdapter : public TUpdateObject, public virtual IObserveAdapter {
    SENDALON_CLASS(TObserveAdapter, TUpdateObject)
public:
    // No queue of its own: it only sends.
    static void DeclareClass(TClassDecl& c);

    explicit TObserveAdapter(IInstanceData* iInstance);

    void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
    void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
    TObjectID GetObjectID() const override { return TUpdateObject::GetObjectID(); }

    void BroadcastMessage(const TMessageRec& iMessage) override;

protected:
    ~TObserveAdapter() override;
};
