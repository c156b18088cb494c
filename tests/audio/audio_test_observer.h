#pragma once
// Waiting for a source's message queue to catch up, seen from an observer of the source.
#include "../message_recorder.h"
#include "audio/core/audio_intf.h"
#include "classes/threads/message_types.h"

#include <gtest/gtest.h>

#include <QtCore/QVariant>

#include <atomic>
#include <chrono>

namespace audiotest {

// Everything iSource's queue got before now has been handled and passed on: a marker message
// posted behind it, with a tag of its own (1000 and up, above every cue position type), comes
// out at iObserver.
inline void Settle(IInstanceData* iInstance, IAudioSource& iSource, testsupport::TMessageRecorder& iObserver)
{
    static std::atomic<int> next {1000};
    const int tag = next++;
    iInstance->GetMessageDispatcher()->PostMessage(iSource.GetMessageHandle(), 0, MSG_BASS_MARKERSYNC, {QVariant(tag)},
                                                   nullptr);
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const TMessageRec& message : iObserver.Of(MSG_AUDIOSOURCE_MARKER))
                if (message.Data.value(0).toInt() == tag)
                    return true;
            return false;
        },
        std::chrono::seconds(30)));
}

}  // namespace audiotest
