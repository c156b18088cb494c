#pragma once
// The base of objects that follow the remote controller's command texts on a message thread of
// their own: the playback control's and the cartwall's command followers. A subclass declares
// its class with a queue of its own (mqtThread) and runs each text in RunCommand, one at a time
// and in order, off the dispatcher threads and off its owner's lock.
#include "app/remote/remote_controller.h"
#include "classes/model/update_object.h"
#include "classes/threads/message_queue.h"

#include <QtCore/QString>

class TRemoteCommandFollower : public TUpdateObject {
    SENDALON_CLASS(TRemoteCommandFollower, TUpdateObject)
public:
    // iRemote: the controller to follow; none follows nothing.
    TRemoteCommandFollower(IInstanceData* iInstance, Ref<IRemoteController> iRemote)
        : TUpdateObject(iInstance), fRemoteController(std::move(iRemote))
    { }

protected:
    ~TRemoteCommandFollower() override = default;

    // One command text, on the follower's own thread.
    virtual void RunCommand(const QString& iText) = 0;

    void AfterConstruction() override
    {
        TUpdateObject::AfterConstruction();
        if (fRemoteController)
            MessageQueue()->BeginObserve(fRemoteController.get());
    }
    void BeforeDestruction() override
    {
        if (fRemoteController && MessageQueue())
            MessageQueue()->EndObserve(fRemoteController.get());
        TUpdateObject::BeforeDestruction();
    }
    void HandleMessage(const TMessageRec& iMessage) override
    {
        TUpdateObject::HandleMessage(iMessage);
        if (iMessage.MessageType == MSG_EXECUTE && !iMessage.Data.isEmpty() && !IsDeleting())
            RunCommand(iMessage.Data.at(0).toString());
    }

private:
    Ref<IRemoteController> fRemoteController;
};
