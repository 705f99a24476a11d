#include "platform/rate_limiter.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
// Slices per second of budget: what any span of time lets through is the
// rate's worth plus at most one slice, so small slices keep the error of any
// two seconds to a few per cent without waking connections too often.
constexpr std::int64_t kSlicesPerSecond = 20;
// Above this a slice buys nothing but a larger burst.
constexpr std::int64_t kLargestSlice = 256 * 1024;
// A waiting connection looks again at least this often, so a changed rate
// reaches it at once.
constexpr int kLongestWaitMs = 100;
// Waits are timed in whole milliseconds: a slice due within one is taken at
// once (at high rates several slices fall in one millisecond, and waiting a
// whole one for each would cap the rate well below the one asked for).
constexpr std::int64_t kTimerGrainNs = 1000000;

std::int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CRateLimiter::CRateLimiter() : CRateLimiter(SteadyNow) {}

CRateLimiter::CRateLimiter(Clock clock) : m_clock(std::move(clock)) {}

CRateLimiter& CRateLimiter::Program() {
  static CRateLimiter limiter;
  return limiter;
}

void CRateLimiter::SetRate(std::int64_t bytesPerSecond) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (bytesPerSecond == m_nRate.load()) return;
  m_nRate = std::max<std::int64_t>(0, bytesPerSecond);
  ++m_nGeneration;
  // Slices queued at the old rate are void; the new budget starts now.
  m_nSpentUntil = m_clock();
}

std::int64_t CRateLimiter::SliceBytes(std::int64_t rate) {
  return std::clamp<std::int64_t>(rate / kSlicesPerSecond, 1, kLargestSlice);
}

std::int64_t CRateLimiter::Duration(std::int64_t bytes) const {
  const long double seconds = static_cast<long double>(bytes) / static_cast<long double>(m_nRate.load());
  return static_cast<std::int64_t>(seconds * kNanosecondsPerSecond);
}

CRateLimiter::CSlice CRateLimiter::Reserve() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::int64_t rate = m_nRate.load();
  CSlice slice;
  slice.generation = m_nGeneration;
  if (rate <= 0) return slice;
  slice.bytes = SliceBytes(rate);
  // An idle budget saves nothing up: its next slice is ready now.
  slice.readyAt = std::max(m_nSpentUntil, m_clock());
  m_nSpentUntil = slice.readyAt + Duration(slice.bytes);
  return slice;
}

void CRateLimiter::GiveBack(const CSlice& slice, std::int64_t unused) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (slice.generation != m_nGeneration || unused <= 0 || m_nRate.load() <= 0) return;
  m_nSpentUntil = std::max(m_nSpentUntil - Duration(unused), m_clock());
}

bool CRateLimiter::IsCurrent(const CSlice& slice) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return slice.generation == m_nGeneration;
}

CRateGate::~CRateGate() {
  if (m_bHolding) m_limiter.GiveBack(m_slice, m_slice.bytes);
}

std::int64_t CRateGate::Allow(int& waitMs) {
  waitMs = 0;
  if (m_limiter.GetRate() <= 0) {
    m_bHolding = false;
    m_nWaitStart = -1;
    return kUnlimited;
  }
  const std::int64_t now = m_limiter.Now();
  if (!m_bHolding || !m_limiter.IsCurrent(m_slice)) {
    m_slice = m_limiter.Reserve();
    m_bHolding = m_slice.bytes > 0;
    if (!m_bHolding) return kUnlimited;  // the limit was lifted meanwhile
  }
  if (m_slice.readyAt <= now + kTimerGrainNs) {
    TakeWaitEnd(now);
    return m_slice.bytes;
  }
  if (m_nWaitStart < 0) m_nWaitStart = now;
  const std::int64_t wait = (m_slice.readyAt - now + 999999) / 1000000;
  waitMs = static_cast<int>(std::min<std::int64_t>(wait, kLongestWaitMs));
  return 0;
}

void CRateGate::TakeWaitEnd(std::int64_t now) {
  if (m_nWaitStart >= 0) m_nHeldBackNs += now - m_nWaitStart;
  m_nWaitStart = -1;
}

void CRateGate::Used(std::int64_t moved) {
  if (!m_bHolding) return;
  m_bHolding = false;
  m_limiter.GiveBack(m_slice, m_slice.bytes - std::max<std::int64_t>(0, moved));
}
