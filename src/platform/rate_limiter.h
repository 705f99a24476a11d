#pragma once
// A cap on bandwidth that every connection of the program draws from: bytes
// per second over all transfers together, shared fairly between them.
//
// The budget is handed out in small slices (a twentieth of a second's worth).
// A connection asks for one slice at a time and moves at most that many bytes
// before it asks again; slices are given in the order they were asked for,
// each at the moment the budget has it, so connections that all want more
// than the cap take turns and get equal shares, and one that uses less than
// its slice gives the rest back to the others. A budget left idle saves
// nothing up: any span of time lets through the rate's worth and at most one
// slice more. Changing the rate
// takes effect at once, also for connections that wait for a slice.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class CRateLimiter {
 public:
  // Nanoseconds of a monotonic clock; tests give a clock of their own.
  using Clock = std::function<std::int64_t()>;
  CRateLimiter();
  explicit CRateLimiter(Clock clock);

  CRateLimiter(const CRateLimiter&) = delete;
  CRateLimiter& operator=(const CRateLimiter&) = delete;

  // The one every transfer of this process draws from.
  static CRateLimiter& Program();

  // Bytes per second over all connections; 0: no limit.
  void SetRate(std::int64_t bytesPerSecond);
  std::int64_t GetRate() const { return m_nRate.load(); }

  // One slice of the budget, to be moved from `readyAt` on.
  struct CSlice {
    std::int64_t bytes = 0;
    std::int64_t readyAt = 0;
    std::uint64_t generation = 0;  // the rate it was cut for
  };
  // The next slice, queued behind those already given; bytes 0 when there is
  // no limit.
  CSlice Reserve();
  // `unused` bytes of `slice` were not moved: they are the others' again.
  void GiveBack(const CSlice& slice, std::int64_t unused);
  // The slice was cut for the rate in force (not one changed since).
  bool IsCurrent(const CSlice& slice) const;
  std::int64_t Now() const { return m_clock(); }

 private:
  static std::int64_t SliceBytes(std::int64_t rate);
  std::int64_t Duration(std::int64_t bytes) const;  // nanoseconds at the rate; m_mutex held

  Clock m_clock;
  std::atomic<std::int64_t> m_nRate{0};
  mutable std::mutex m_mutex;
  std::uint64_t m_nGeneration = 0;
  // The budget is spent up to this moment: the next slice is ready then, or
  // now when that has passed.
  std::int64_t m_nSpentUntil = 0;
};

// One connection's use of a limiter: how many bytes it may move now, or how
// long it has to wait, and how long it has waited in all.
class CRateGate {
 public:
  explicit CRateGate(CRateLimiter& limiter = CRateLimiter::Program()) : m_limiter(limiter) {}
  ~CRateGate();  // a slice not used goes back

  CRateGate(const CRateGate&) = delete;
  CRateGate& operator=(const CRateGate&) = delete;

  static constexpr std::int64_t kUnlimited = -1;
  // Bytes that may be moved now (kUnlimited when no limit is set), or 0 with
  // `waitMs` saying when to ask again (never later than a change of the rate
  // should be noticed). Every grant is followed by Used before the next Allow.
  std::int64_t Allow(int& waitMs);
  // `moved` of the bytes Allow granted were moved (0 when none); the rest goes back.
  void Used(std::int64_t moved);

  // Milliseconds this connection has been held back so far: a transfer
  // that waits for its share of the budget is not a slow peer.
  std::int64_t HeldBackMs() const { return m_nHeldBackNs / 1000000; }

 private:
  void TakeWaitEnd(std::int64_t now);

  CRateLimiter& m_limiter;
  CRateLimiter::CSlice m_slice;
  bool m_bHolding = false;        // m_slice is ours and not used yet
  std::int64_t m_nWaitStart = -1;  // when the wait for the held slice began
  std::int64_t m_nHeldBackNs = 0;
};
