#include "platform/thread.h"

#include <QThread>
#include <unistd.h>

#include "platform/tls_session.h"

class CThread::Runner : public QThread {
 public:
  explicit Runner(Entry entry) : m_entry(std::move(entry)) {}

  std::atomic<int> m_nExitCode{STILL_ACTIVE};
  std::atomic<unsigned long> m_nThreadId{0};
  std::function<void()> m_onEnd;
  // Set as run() returns, after m_onEnd: see the destructor.
  std::atomic<bool> m_bReturned{false};

 protected:
  void run() override {
    m_nThreadId = CurrentThreadId();
    const int code = m_entry();
    ReleaseThreadTlsState();
    // The code is published last: whoever sees it may delete the CThread,
    // whose destructor then only waits for run() to return.
    m_nExitCode = code == STILL_ACTIVE ? 0 : code;
    // The destructor waits for run() to return, so this still may run.
    if (m_onEnd) m_onEnd();
    m_bReturned.store(true, std::memory_order_release);
  }

 private:
  Entry m_entry;
};

CThread::CThread(Entry entry, bool lowPriority)
    : m_runner(std::make_unique<Runner>(std::move(entry))), m_bLowPriority(lowPriority) {}

CThread::~CThread() {
  if (!m_bResumed) return;
  m_runner->wait();
  // QThread::wait synchronises through Qt's own futex-based mutex, which race
  // detectors cannot see; reading the flag that run() sets last makes the
  // order of run()'s writes and this destruction explicit.
  (void)m_runner->m_bReturned.load(std::memory_order_acquire);
}

void CThread::SetOnEnd(std::function<void()> onEnd) { m_runner->m_onEnd = std::move(onEnd); }

void CThread::Resume() {
  if (m_bResumed) return;
  m_bResumed = true;
  m_runner->start(m_bLowPriority ? QThread::LowPriority : QThread::InheritPriority);
}

int CThread::GetExitCode() const { return m_runner->m_nExitCode; }

bool CThread::Wait(int milliseconds) {
  if (!m_bResumed) return false;
  return milliseconds < 0 ? m_runner->wait() : m_runner->wait(QDeadlineTimer(milliseconds));
}

unsigned long CThread::GetThreadId() const { return m_runner->m_nThreadId; }

// The kernel's thread id: small, unique among live threads, and what ps and gdb show.
unsigned long CurrentThreadId() { return static_cast<unsigned long>(gettid()); }

// Qt reads QT_NO_GLIB as each thread makes its event dispatcher.
void UseQtEventLoopForNewThreads() { qputenv("QT_NO_GLIB", "1"); }
