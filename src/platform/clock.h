#pragma once
// Wall clock in whole seconds, as the engine's time-outs and pass timers use it.
#include <cstdint>

std::int64_t GetTimeSeconds();

// Sleeps without delivering anything; for threads that own no sockets.
void SleepMilliseconds(int milliseconds);
