#pragma once
// A worker thread created suspended: nothing runs until Resume. While it runs
// GetExitCode answers STILL_ACTIVE, afterwards the entry function's result.
// The thread has Qt's event dispatcher, so sockets and messages work in it.
//
// A CThread made on a CThreadPool behaves the same, but its entry runs on one
// of the pool's threads, which stays for the next entry instead of ending:
// starting it then costs no thread creation and no new event dispatcher.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/types.h"

class QThread;
class QThreadPool;

// Threads kept for the entries of CThreads made on the pool; an idle thread
// ends after half a minute. The destructor waits for every entry to return.
class CThreadPool {
 public:
  // lowPriority: the below-normal priority that engine threads run at.
  CThreadPool(int maxThreads, bool lowPriority);
  ~CThreadPool();

  CThreadPool(const CThreadPool&) = delete;
  CThreadPool& operator=(const CThreadPool&) = delete;

 private:
  friend class CThread;
  std::unique_ptr<QThreadPool> m_pool;
};

class CThread {
 public:
  using Entry = std::function<int()>;

  // lowPriority: the below-normal priority that engine threads run at.
  explicit CThread(Entry entry, bool lowPriority = true);
  // The entry runs on one of the pool's threads (at the pool's priority).
  CThread(Entry entry, CThreadPool& pool);
  // Waits for a running thread to end; a thread never resumed is discarded.
  ~CThread();

  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Runs `onEnd` on the thread once its exit code is out, so that another
  // thread can be told of the end without polling for it. Set before Resume.
  void SetOnEnd(std::function<void()> onEnd);
  void Resume();
  int GetExitCode() const;
  // Blocks until the thread has ended (without pumping). false on time-out.
  bool Wait(int milliseconds = -1);
  // Id of the thread, as log lines show it; 0 before Resume.
  unsigned long GetThreadId() const;

 private:
  class State;
  class Runner;
  class PoolJob;
  std::shared_ptr<State> m_state;
  // Null on a pool.
  std::unique_ptr<Runner> m_runner;
  CThreadPool* m_pPool = nullptr;
  bool m_bLowPriority = true;
  bool m_bResumed = false;
};

// Id of the calling thread as the log panes print it.
unsigned long CurrentThreadId();

// Threads started from now on run Qt's own event loop rather than GLib's:
// engine threads need only sockets, timers and posted messages, and Qt's own
// loop serves them with about a third fewer system calls (a transfer of a
// small file wakes its loop dozens of times). Called before any thread
// starts; a thread that already runs keeps its loop (the window's main
// thread keeps GLib's, which desktop integration may want).
void UseQtEventLoopForNewThreads();
