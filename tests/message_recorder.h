#pragma once
// An observer for tests: a message queue with its own thread that keeps every message it
// receives, in order, so a test can subscribe its handle and then ask what arrived.
#include "classes/test_instance.h"  // WaitUntil
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"

#include <QtCore/QString>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

namespace testsupport {

class TMessageRecorder {
public:
    // iName: the queue's owner class name, which names its thread.
    TMessageRecorder(IInstanceData* iInstance, const QString& iName) : fQueue(iInstance, iName, false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            std::lock_guard lock(fMutex);
            fMessages.push_back(iMessage);
        });
    }
    TMessageHandle Handle() const { return fQueue.Handle(); }
    // The messages of iType handled so far, in order.
    std::vector<TMessageRec> Of(TMessageType iType)
    {
        std::lock_guard lock(fMutex);
        std::vector<TMessageRec> result;
        for (const TMessageRec& message : fMessages)
            if (message.MessageType == iType)
                result.push_back(message);
        return result;
    }
    std::size_t Count(TMessageType iType) { return Of(iType).size(); }
    // Every message handled so far.
    std::size_t Count()
    {
        std::lock_guard lock(fMutex);
        return fMessages.size();
    }
    std::vector<TMessageType> Types()
    {
        std::lock_guard lock(fMutex);
        std::vector<TMessageType> result;
        for (const TMessageRec& message : fMessages)
            result.push_back(message.MessageType);
        return result;
    }
    // Everything posted so far, waiting or handled.
    std::size_t Posted()
    {
        std::lock_guard lock(fMutex);
        return fMessages.size() + std::size_t(fQueue.Count());
    }
    bool WaitFor(TMessageType iType, std::size_t iCount = 1, int iSeconds = 30)
    {
        return WaitUntil([&] { return Of(iType).size() >= iCount; }, std::chrono::seconds(iSeconds));
    }

private:
    std::mutex fMutex;
    std::vector<TMessageRec> fMessages;
    TThreadMessageQueue fQueue;  // last: its thread stops before what it fills goes
};

}  // namespace testsupport
