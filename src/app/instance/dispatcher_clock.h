#pragma once
// The time base of the message dispatcher of every instance made from now on: the system's tick
// count, unless a test puts in a clock of its own to move delayed messages on by hand (timers of
// 30 seconds and more are tested that way). Set it before the instance is made and take it out
// again (an empty function) afterwards; an instance keeps the clock it was made with. Any thread.
#include <cstdint>
#include <functional>

void SetInstanceDispatcherClock(std::function<std::int64_t()> iClock);
