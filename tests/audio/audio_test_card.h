#pragma once
// Parts of the sound cards the tests stand in for: a lock that counts its release, and the pull
// a device makes on its mixer.
#include "audio/core/audio_intf.h"
#include "classes/model/interface.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace audiotest {

// Counts its own release; TCounter is an int, or an atomic one when threads release.
template <class TCounter>
class TCountingLocker final : public TInterfacedObject {
public:
    explicit TCountingLocker(TCounter& ioReleases) : fReleases(ioReleases) { }

protected:
    ~TCountingLocker() override { ++fReleases; }

private:
    TCounter& fReleases;
};

// iFrames of a card's mixer, pulled as its device would: in blocks of 480 frames inside a
// real-time scope. Frames the mixer did not deliver stay NaN.
inline std::vector<float> PullMixer(const TMixerChannel& iMixer, int iFrames)
{
    const int channels = iMixer->format().channels;
    std::vector<float> frames(std::size_t(iFrames) * std::size_t(channels), std::nanf(""));
    sendalon::audio::RealtimeScope pull;
    for (std::int64_t done = 0; done < iFrames;) {
        const std::int64_t got
            = iMixer->read(frames.data() + done * channels, std::min<std::int64_t>(480, iFrames - done));
        if (got <= 0)
            break;
        done += got;
    }
    return frames;
}

}  // namespace audiotest
