#pragma once
// What every backend does on its audio thread: set the thread up once, and call the engine's
// callbacks so that nothing they throw can escape into a C library's thread.
#include "platform/audio/devices/device.h"

namespace sendalon::audio {

// Flushes denormals to zero (their arithmetic is slow enough to miss a period) the first time
// it runs on a thread. Audio thread; cheap on every later call.
void PrepareAudioThread() noexcept;

// Names the calling thread for debuggers and top (at most 15 characters kept). Any thread.
void NameCurrentThread(const char* iName) noexcept;

// The priority the backends' own audio threads ask for.
inline constexpr int kAudioThreadPriority = 70;

// Asks for round-robin real-time scheduling; false when the system refuses (no privilege),
// which leaves the thread as it was. Audio thread, before its loop.
bool RaiseToRealtimePriority(int iPriority) noexcept;
// Whether the calling thread runs under a real-time scheduling policy. Any thread.
bool RunsAtRealtimePriority() noexcept;

// Calls the render callback; when it throws, the buffer is silence and false is returned.
// Audio thread.
bool RenderInto(const RenderCallback& iRender, float* oBuffer, int iFrames, int iChannels) noexcept;
// Calls the capture callback; false when it threw. Audio thread.
bool CaptureFrom(const CaptureCallback& iCapture, const float* iBuffer, int iFrames) noexcept;

}  // namespace sendalon::audio
