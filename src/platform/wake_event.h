#pragma once
// An auto-reset event: one thread waits for it with a time limit, any thread
// sets it. A Set that comes while nobody waits is kept for the next Wait, so a
// wake-up is never lost between a check and the wait that follows it.
#include <condition_variable>
#include <mutex>

class CWakeEvent {
 public:
  void Set();
  // Returns once the event is set (clearing it) or `milliseconds` have
  // passed; true when it was set.
  bool Wait(int milliseconds);

 private:
  std::mutex m_mutex;
  std::condition_variable m_signal;
  bool m_bSet = false;
};
