/*
 * A mutex-guarded flag holds each Set; the condition variable only wakes the waiter to look at it.
 */
#include "platform/wake_event.h"

#include <chrono>

void CWakeEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSet = true;
  }
  m_signal.notify_one();
}

bool CWakeEvent::Wait(int milliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate returns at once for a Set made before this Wait began.
  const bool set = m_signal.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_bSet; });
  m_bSet = false;
  return set;
}
