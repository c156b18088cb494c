#pragma once
// What the output group's tests share: a real message queue of the instance that records what
// the mixers tell their observers.
#include "audio_test_support.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace outputtest {

// Records the messages reaching a queue with a thread of its own.
class TMessageRecorder {
public:
    explicit TMessageRecorder(IInstanceData* iInstance)
        : fDispatcher(*iInstance->GetMessageDispatcher()),
          fQueue(std::make_unique<TThreadMessageQueue>(iInstance, QStringLiteral("TMessageRecorder"), false, tpNormal))
    {
        fQueue->SetOnMessage([this](const TMessageRec& iMessage) {
            std::lock_guard lock(fMutex);
            fMessages.push_back(iMessage);
            fArrived.notify_all();
        });
    }
    ~TMessageRecorder() { fQueue.reset(); }
    TMessageRecorder(const TMessageRecorder&) = delete;
    TMessageRecorder& operator=(const TMessageRecorder&) = delete;

    TMessageHandle Handle() const { return fQueue->Handle(); }
    template <class TObservable>
    void BeginObserve(TObservable* iObject)
    {
        fQueue->BeginObserve(iObject);
    }

    // Returns once everything posted to the queue before the call has been recorded.
    bool Settle()
    {
        const int tag = ++fMarkers;
        if (!fDispatcher.PostMessage(Handle(), kMarkerSender, MSG_NONE, TVariantArray {tag}, nullptr))
            return false;
        std::unique_lock lock(fMutex);
        return fArrived.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::any_of(fMessages.begin(), fMessages.end(), [&](const TMessageRec& m) {
                return m.Sender == kMarkerSender && m.Data.value(0).toInt() == tag;
            });
        });
    }

    // The mixer messages recorded since the last call, in order of arrival: "+" for active,
    // "-" for inactive, each with its sender.
    std::vector<std::pair<char, TObjectID>> TakeMixerEvents()
    {
        std::lock_guard lock(fMutex);
        std::vector<std::pair<char, TObjectID>> result;
        for (const TMessageRec& m : fMessages) {
            if (m.MessageType == MSG_MIXER_ACTIVE)
                result.emplace_back('+', m.Sender);
            else if (m.MessageType == MSG_MIXER_INACTIVE)
                result.emplace_back('-', m.Sender);
        }
        fMessages.clear();
        return result;
    }

private:
    static constexpr TObjectID kMarkerSender = -1;
    IMessageDispatcher& fDispatcher;
    std::unique_ptr<TThreadMessageQueue> fQueue;
    std::mutex fMutex;
    std::condition_variable fArrived;
    std::vector<TMessageRec> fMessages;
    int fMarkers = 0;
};

}  // namespace outputtest
