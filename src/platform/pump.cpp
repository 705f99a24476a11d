#include "platform/pump.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>

#include "platform/clock.h"

namespace {

// How long PumpMessages waits for an event when none is pending: short enough
// that a polling loop sees its condition promptly, long enough not to spin.
constexpr int kIdleWaitMs = 5;

QAbstractEventDispatcher* ThreadDispatcher() {
  return QAbstractEventDispatcher::instance(QThread::currentThread());
}

// One reusable single-shot timer per thread bounds the blocking waits below.
// QThreadStorage deletes it while the thread's event dispatcher still exists.
QTimer& WakeTimer() {
  static QThreadStorage<QTimer*> timers;
  if (!timers.hasLocalData()) {
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timers.setLocalData(timer);
  }
  return *timers.localData();
}

// Delivers what is pending without waiting; true if anything was delivered.
bool DeliverPending(QAbstractEventDispatcher* dispatcher) {
  return dispatcher->processEvents(QEventLoop::AllEvents);
}

// Blocks until an event arrives or `milliseconds` have passed, delivering it.
void WaitForEvents(QAbstractEventDispatcher* dispatcher, int milliseconds) {
  QTimer& timer = WakeTimer();
  timer.start(milliseconds);
  dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  timer.stop();
}

}  // namespace

void PumpMessages(int seconds) {
  QAbstractEventDispatcher* dispatcher = ThreadDispatcher();
  if (!dispatcher) return;
  const std::int64_t start = GetTimeSeconds();
  if (!DeliverPending(dispatcher)) {
    WaitForEvents(dispatcher, kIdleWaitMs);
    return;
  }
  while (GetTimeSeconds() - start <= seconds && DeliverPending(dispatcher)) {
  }
}

void DeliverPendingMessages() {
  if (QAbstractEventDispatcher* dispatcher = ThreadDispatcher()) DeliverPending(dispatcher);
}

void PumpFor(int milliseconds, const std::function<bool()>& done) {
  QAbstractEventDispatcher* dispatcher = ThreadDispatcher();
  QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
  if (!dispatcher) {
    SleepMilliseconds(milliseconds);
    return;
  }
  // After a wait, what is pending is delivered without waiting until a pass
  // finds nothing: Qt's own loop (QT_NO_GLIB) wakes for a posted message
  // without delivering it, and would deliver it only as its next wait began,
  // then block with `done` already true.
  bool mayHaveMore = false;
  while (!(done && done())) {
    const qint64 remaining = deadline.remainingTime();
    if (remaining <= 0) break;
    if (mayHaveMore) {
      mayHaveMore = DeliverPending(dispatcher);
    } else {
      WaitForEvents(dispatcher, static_cast<int>(remaining));
      mayHaveMore = true;
    }
  }
}
