/*
 * Gives wall-clock seconds through std::time and a blocking sleep through
 * std::this_thread::sleep_for.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

std::int64_t GetTimeSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

void SleepMilliseconds(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
