#include "platform/message_target.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_set>

namespace {

// Targets that exist now. Posting checks membership under the same lock that
// destruction takes to leave, so a message is never queued for a dead target.
std::mutex g_registryMutex;
std::unordered_set<CMessageTarget*> g_liveTargets;

// Qt hands an event to the receiving thread under a lock of its own, which a
// race detector cannot see into. Every sender bumps this counter before it
// queues an event and every receiver reads it before it looks at one, which
// states that order where the detector can see it: an event, and what its
// message points to, is complete before the receiving thread reads it.
std::atomic<unsigned long> g_nHandoffs{0};

const QEvent::Type kPostedType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kSentType = static_cast<QEvent::Type>(QEvent::registerEventType());

struct Message {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class PostedEvent : public QEvent {
 public:
  explicit PostedEvent(Message m) : QEvent(kPostedType), m_message(m) {}
  Message m_message;
};

// The rendezvous of one SendMessageTo across threads.
struct SendState {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  LRESULT result = 0;

  void Finish(LRESULT value) {
    std::lock_guard<std::mutex> lock(mutex);
    if (finished) return;
    result = value;
    finished = true;
    done.notify_all();
  }
};

class SentEvent : public QEvent {
 public:
  SentEvent(Message m, std::shared_ptr<SendState> state)
      : QEvent(kSentType), m_message(m), m_state(std::move(state)) {}
  // An event discarded because its target died still releases the sender.
  ~SentEvent() override { m_state->Finish(0); }
  Message m_message;
  std::shared_ptr<SendState> m_state;
};

}  // namespace

class CMessageTarget::Receiver : public QObject {
 public:
  explicit Receiver(CMessageTarget* owner) : m_owner(owner) {}

  bool event(QEvent* e) override {
    (void)g_nHandoffs.load(std::memory_order_acquire);
    if (e->type() == kPostedType) {
      const Message& m = static_cast<PostedEvent*>(e)->m_message;
      m_owner->HandleMessage(m.message, m.wParam, m.lParam);
      return true;
    }
    if (e->type() == kSentType) {
      auto* sent = static_cast<SentEvent*>(e);
      const Message& m = sent->m_message;
      sent->m_state->Finish(m_owner->HandleMessage(m.message, m.wParam, m.lParam));
      return true;
    }
    return QObject::event(e);
  }

 private:
  CMessageTarget* m_owner;
};

CMessageTarget::CMessageTarget() : m_receiver(std::make_unique<Receiver>(this)) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  g_liveTargets.insert(this);
}

CMessageTarget::~CMessageTarget() {
  {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    g_liveTargets.erase(this);
  }
  // Deleting the receiver discards its pending events (and releases senders).
  m_receiver.reset();
}

bool PostMessageTo(CMessageTarget* target, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  if (!target || !g_liveTargets.count(target)) return false;
  auto* event = new PostedEvent({message, wParam, lParam});
  g_nHandoffs.fetch_add(1, std::memory_order_release);
  QCoreApplication::postEvent(target->m_receiver.get(), event);
  return true;
}

LRESULT SendMessageTo(CMessageTarget* target, UINT message, WPARAM wParam, LPARAM lParam) {
  auto state = std::make_shared<SendState>();
  bool sameThread = false;
  {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (!target || !g_liveTargets.count(target)) return 0;
    sameThread = target->m_receiver->thread() == QThread::currentThread();
    if (!sameThread) {
      auto* event = new SentEvent({message, wParam, lParam}, state);
      g_nHandoffs.fetch_add(1, std::memory_order_release);
      QCoreApplication::postEvent(target->m_receiver.get(), event);
    }
  }
  if (sameThread) {
    // Same thread: a direct call, as for a window of one's own thread. The
    // registry lock is not held, so the handler may post, send or destroy.
    return target->HandleMessage(message, wParam, lParam);
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  state->done.wait(lock, [&] { return state->finished; });
  return state->result;
}
