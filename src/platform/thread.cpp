#include "platform/thread.h"

#include <QCoreApplication>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

#include "platform/tls_session.h"

// What the entry's thread and the CThread share; on a pool it outlives
// either of them.
class CThread::State {
 public:
  explicit State(Entry entry) : m_entry(std::move(entry)) {}

  std::atomic<int> m_nExitCode{STILL_ACTIVE};
  std::atomic<unsigned long> m_nThreadId{0};
  std::function<void()> m_onEnd;

  void Run(bool pooled) {
    m_nThreadId = CurrentThreadId();
    const int code = m_entry();
    ReleaseThreadTlsState();
    // A thread that ends deletes what was left to it for deletion; a pool's
    // thread that stays must do it now, or keep it until it ends.
    if (pooled) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The code is published last: whoever sees it may delete the CThread,
    // whose destructor then only waits for the entry to return.
    m_nExitCode = code == STILL_ACTIVE ? 0 : code;
    if (m_onEnd) m_onEnd();
    // Told under the lock: a waiter may delete this state the moment it has
    // the lock again.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bReturned = true;
    m_returned.notify_all();
  }

  bool WaitReturned(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto returned = [this] { return m_bReturned; };
    if (milliseconds < 0) {
      m_returned.wait(lock, returned);
      return true;
    }
    return m_returned.wait_for(lock, std::chrono::milliseconds(milliseconds), returned);
  }

 private:
  Entry m_entry;
  std::mutex m_mutex;
  std::condition_variable m_returned;
  bool m_bReturned = false;
};

class CThread::Runner : public QThread {
 public:
  explicit Runner(std::shared_ptr<State> state) : m_state(std::move(state)) {}

 protected:
  void run() override { m_state->Run(false); }

 private:
  std::shared_ptr<State> m_state;
};

namespace {
// Constant-initialised, so it exists before any pool thread: see PoolJob.
std::mutex g_poolHandOver;
}  // namespace

// The entry's hand-over to a pool thread. QThreadPool passes the job on
// under its own QMutex, which race detectors cannot see, so the job is also
// written and read under a mutex of ours, one that no thread can see being
// made.
class CThread::PoolJob : public QRunnable {
 public:
  explicit PoolJob(std::shared_ptr<State> state) {
    std::lock_guard<std::mutex> lock(g_poolHandOver);
    m_state = std::move(state);
  }

  void run() override {
    std::shared_ptr<State> state;
    {
      std::lock_guard<std::mutex> lock(g_poolHandOver);
      state = std::move(m_state);
    }
    state->Run(true);
  }

 private:
  std::shared_ptr<State> m_state;
};

CThreadPool::CThreadPool(int maxThreads, bool lowPriority) : m_pool(std::make_unique<QThreadPool>()) {
  m_pool->setMaxThreadCount(maxThreads);
  m_pool->setThreadPriority(lowPriority ? QThread::LowPriority : QThread::InheritPriority);
}

CThreadPool::~CThreadPool() { m_pool->waitForDone(); }

CThread::CThread(Entry entry, bool lowPriority)
    : m_state(std::make_shared<State>(std::move(entry))),
      m_runner(std::make_unique<Runner>(m_state)),
      m_bLowPriority(lowPriority) {}

CThread::CThread(Entry entry, CThreadPool& pool)
    : m_state(std::make_shared<State>(std::move(entry))), m_pPool(&pool) {}

CThread::~CThread() {
  if (!m_bResumed) return;
  // A QThread must have finished before it is deleted, not only returned.
  if (m_runner) m_runner->wait();
  m_state->WaitReturned(-1);
}

void CThread::SetOnEnd(std::function<void()> onEnd) { m_state->m_onEnd = std::move(onEnd); }

void CThread::Resume() {
  if (m_bResumed) return;
  m_bResumed = true;
  if (m_pPool) {
    m_pPool->m_pool->start(new PoolJob(m_state));  // the pool deletes it
    return;
  }
  m_runner->start(m_bLowPriority ? QThread::LowPriority : QThread::InheritPriority);
}

int CThread::GetExitCode() const { return m_state->m_nExitCode; }

bool CThread::Wait(int milliseconds) {
  if (!m_bResumed) return false;
  if (!m_runner) return m_state->WaitReturned(milliseconds);
  return milliseconds < 0 ? m_runner->wait() : m_runner->wait(QDeadlineTimer(milliseconds));
}

unsigned long CThread::GetThreadId() const { return m_state->m_nThreadId; }

// The kernel's thread id: small, unique among live threads, and what ps and gdb show.
unsigned long CurrentThreadId() { return static_cast<unsigned long>(gettid()); }

// Qt reads QT_NO_GLIB as each thread makes its event dispatcher.
void UseQtEventLoopForNewThreads() { qputenv("QT_NO_GLIB", "1"); }
