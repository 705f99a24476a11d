// Threads, message targets and the pump: the mechanics every engine thread
// and the user-interface thread rely on.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/clock.h"
#include "platform/message_target.h"
#include "platform/pump.h"
#include "platform/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records each delivered message id in arrival order and the id of the thread that ran the
// handler. It returns wParam plus lParam, so a test can check that the handler's result came back:
// 40 and 2 give 42.
class RecordingTarget : public CMessageTarget {
 public:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    received.push_back(message);
    handlerThread = CurrentThreadId();
    return static_cast<LRESULT>(wParam) + lParam;
  }
  std::vector<UINT> received;
  std::atomic<unsigned long> handlerThread{0};
};

// Pumps the calling thread until `done` or a generous limit, like an engine wait.
bool PumpUntil(const std::function<bool()>& done) {
  // The limit bounds the whole wait at ten seconds. Each PumpMessages(30) call returns once it has
  // handled what arrived, so `done` is checked again between calls.
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (!done() && Clock::now() < limit) PumpMessages(30);
  // The loop may stop on the limit, so the result is `done()` checked once more. A condition met
  // just at the limit still counts as success.
  return done();
}

// Gives the calling thread's user plus system CPU time in seconds. Whole seconds and microseconds
// are summed separately: 1 s 500000 µs user and 0 s 250000 µs system give 1.75.
double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(Thread, RunsNothingUntilResumedAndReportsItsExitCode) {
  std::atomic<bool> ran{false};
  CThread thread([&] {
    ran = true;
    return 1;
  });
  // The thread starts suspended, so 100 ms of pumping here must not run its body, and its exit
  // code stays STILL_ACTIVE.
  PumpFor(100);
  EXPECT_FALSE(ran);
  EXPECT_EQ(thread.GetExitCode(), STILL_ACTIVE);

  thread.Resume();
  ASSERT_TRUE(thread.Wait(10000));
  EXPECT_TRUE(ran);
  EXPECT_EQ(thread.GetExitCode(), 1);
}

TEST(Thread, ExitCodeIsStillActiveWhileRunning) {
  std::atomic<bool> release{false};
  CThread thread([&] {
    while (!release) PumpFor(5);
    return 0;
  });
  thread.Resume();
  PumpFor(50);
  EXPECT_EQ(thread.GetExitCode(), STILL_ACTIVE);
  release = true;
  ASSERT_TRUE(thread.Wait(10000));
  EXPECT_EQ(thread.GetExitCode(), 0);
}

// A pool keeps its thread for the next entry, and that thread's event
// dispatcher still delivers messages to the entry after it.
TEST(Thread, EntriesOnAPoolRunInTurnOnTheKeptThreadAndPumpThere) {
  CThreadPool pool(1, true);
  std::vector<unsigned long> threadIds;
  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> release{false};
    CThread thread(
        [&] {
          RecordingTarget target;
          PostMessageTo(&target, WM_USER + 1);
          PumpFor(10000, [&] { return !target.received.empty(); });
          while (!release) PumpFor(5);
          // Exits with 7 + round only if exactly one message was delivered, so round 0 gives 7 and
          // round 1 gives 8. Any other count gives -1.
          return target.received.size() == 1 ? 7 + round : -1;
        },
        pool);
    EXPECT_EQ(thread.GetExitCode(), STILL_ACTIVE);
    thread.Resume();
    // Wait(50) fails because the entry is still held by `release`, which shows it runs only after
    // Resume and then stays running.
    EXPECT_FALSE(thread.Wait(50));
    EXPECT_EQ(thread.GetExitCode(), STILL_ACTIVE);
    release = true;
    ASSERT_TRUE(thread.Wait(10000));
    EXPECT_EQ(thread.GetExitCode(), 7 + round);
    threadIds.push_back(thread.GetThreadId());
  }
  EXPECT_NE(threadIds[0], 0u);
  // The same thread id in both rounds means the second entry ran on the thread the pool kept.
  EXPECT_EQ(threadIds[0], threadIds[1]);
}

TEST(Messages, SendFromAnotherThreadReturnsTheHandlersResultOnTheTargetsThread) {
  RecordingTarget target;
  std::atomic<LRESULT> result{-1};
  CThread sender([&] {
    result = SendMessageTo(&target, WM_USER + 12, 40, 2);
    return 1;
  });
  sender.Resume();
  // The handler runs only while this thread pumps, so the cross-thread send completes only inside
  // PumpUntil.
  ASSERT_TRUE(PumpUntil([&] { return result != -1; }));
  EXPECT_EQ(result, 42);
  EXPECT_EQ(target.handlerThread, CurrentThreadId());
  sender.Wait();
}

TEST(Messages, SendOnTheTargetsOwnThreadIsADirectCall) {
  RecordingTarget target;
  // No pumping is needed: the handler runs at once and returns 1 + 2.
  EXPECT_EQ(SendMessageTo(&target, WM_USER + 14, 1, 2), 3);
  EXPECT_EQ(target.received, std::vector<UINT>{WM_USER + 14});
}

TEST(Messages, PostedMessagesArriveInOrderOnlyWhenPumped) {
  RecordingTarget target;
  CThread poster([&] {
    for (UINT m = 1034; m <= 1039; ++m) PostMessageTo(&target, m);
    return 1;
  });
  poster.Resume();
  poster.Wait();
  // All six posts are done before this thread pumps, and nothing has arrived, so delivery happens
  // only when the target's thread pumps.
  EXPECT_TRUE(target.received.empty());
  ASSERT_TRUE(PumpUntil([&] { return target.received.size() == 6; }));
  EXPECT_EQ(target.received, (std::vector<UINT>{1034, 1035, 1036, 1037, 1038, 1039}));
}

TEST(Messages, MessagesForADestroyedTargetAreDropped) {
  std::atomic<int> handled{0};
  struct CountingTarget : CMessageTarget {
    explicit CountingTarget(std::atomic<int>& n) : count(n) {}
    LRESULT HandleMessage(UINT, WPARAM, LPARAM) override { return ++count; }
    std::atomic<int>& count;
  };

  auto* target = new CountingTarget(handled);
  // A post to a live target succeeds even though no one is pumping yet.
  ASSERT_TRUE(PostMessageTo(target, WM_USER + 10));  // pending when the target dies
  delete target;
  // Only the pointer's value is used: the registry knows it is gone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
  EXPECT_FALSE(PostMessageTo(target, WM_USER + 10));  // posted after it died
  EXPECT_EQ(SendMessageTo(target, WM_USER + 10), 0);
#pragma GCC diagnostic pop
  // Pumping gives the message posted before the delete its chance to be delivered. A count of 0
  // afterwards means it was dropped.
  PumpFor(50);
  EXPECT_EQ(handled, 0);
}

TEST(Messages, ASenderWaitingOnATargetThatDiesIsReleased) {
  std::atomic<int> handled{0};
  struct CountingTarget : CMessageTarget {
    explicit CountingTarget(std::atomic<int>& n) : count(n) {}
    LRESULT HandleMessage(UINT, WPARAM, LPARAM) override { return ++count; }
    std::atomic<int>& count;
  };
  std::atomic<CountingTarget*> target{nullptr};
  std::atomic<bool> sending{false};
  std::atomic<LRESULT> result{-1};

  // The target's thread never pumps: it destroys the target while a send waits.
  CThread owner([&] {
    auto* own = new CountingTarget(handled);
    target = own;
    while (!sending) SleepMilliseconds(1);
    // The sender has set `sending` just before calling SendMessageTo, so after this pause its send
    // is most likely already waiting when the target is deleted.
    SleepMilliseconds(100);
    delete own;
    return 1;
  });
  CThread sender([&] {
    while (!target) SleepMilliseconds(1);
    sending = true;
    result = SendMessageTo(target, WM_USER + 12);
    return 1;
  });
  owner.Resume();
  sender.Resume();
  // A bounded wait means a send left blocked on the deleted target fails the test instead of
  // hanging it.
  ASSERT_TRUE(sender.Wait(10000));
  owner.Wait();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(handled, 0);
}

TEST(Pump, IdlePumpNeitherSpinsNorReturnsLate) {
  const double cpuBefore = ThreadCpuSeconds();
  const auto wallBefore = Clock::now();
  for (int i = 0; i < 100; ++i) PumpMessages(30);
  const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  const double cpu = ThreadCpuSeconds() - cpuBefore;
  // Nothing is pending: each call waits a few milliseconds for an event and
  // returns, far short of its 30-second limit, and sleeps while it waits.
  EXPECT_LT(wall, 10.0);
  // A pump that slept while waiting uses far less CPU than wall time. A busy loop would come close
  // to using all of it.
  EXPECT_LT(cpu, wall / 2);
}

TEST(Pump, PumpForEndsEarlyWhenItsConditionHolds) {
  RecordingTarget target;
  CThread poster([&] {
    PostMessageTo(&target, WM_USER + 11);
    return 1;
  });
  poster.Resume();
  const auto start = Clock::now();
  PumpFor(20000, [&] { return !target.received.empty(); });
  EXPECT_EQ(target.received.size(), 1u);
  // PumpFor was given 20000 ms, so returning in under ten seconds shows that the condition, not
  // the time limit, ended it.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  poster.Wait();
}

}  // namespace
