// The program's rate limit on a clock of the test's own: what any two seconds
// let through, how connections share it, and changes of the rate while
// connections wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <numeric>
#include <vector>

#include "platform/rate_limiter.h"

namespace ferrow::test {
namespace {

constexpr std::int64_t kMs = 1000000;  // nanoseconds

// Connections that each move what they are granted, up to what their peer
// has sent (-1: a peer that always has more; else bytes a millisecond, which
// wait in the socket until taken), on a clock that the simulation advances a
// millisecond at a time.
class Simulation {
 public:
  explicit Simulation(std::int64_t rate) : m_limiter([this] { return m_now; }) { m_limiter.SetRate(rate); }

  int AddConnection(std::int64_t peerBytesPerMs = -1) {
    m_gates.push_back(std::make_unique<CRateGate>(m_limiter));
    m_peer.push_back(peerBytesPerMs);
    m_moved.push_back(0);
    m_pending.push_back(0);
    return static_cast<int>(m_gates.size()) - 1;
  }

  // Advances `ms` milliseconds; each millisecond's bytes of all connections
  // are kept in perMs.
  void Run(int ms) {
    for (int step = 0; step < ms; ++step) {
      std::int64_t thisMs = 0;
      for (std::size_t i = 0; i < m_gates.size(); ++i) thisMs += Step(i);
      perMs.push_back(thisMs);
      m_now += kMs;
    }
  }

  std::int64_t Moved(int connection) const { return m_moved[connection]; }
  CRateLimiter& Limiter() { return m_limiter; }
  CRateGate& Gate(int connection) { return *m_gates[connection]; }
  std::vector<std::int64_t> perMs;

 private:
  // As a socket does: moves what it is granted while the limit grants and
  // the peer has sent more.
  std::int64_t Step(std::size_t i) {
    std::int64_t thisMs = 0;
    if (m_peer[i] >= 0) m_pending[i] += m_peer[i];
    for (;;) {
      int waitMs = 0;
      const std::int64_t allowed = m_gates[i]->Allow(waitMs);
      EXPECT_LE(waitMs, 100) << "a waiting connection looks again within 100 ms";
      if (allowed == 0) break;
      std::int64_t moved = allowed;
      if (m_peer[i] >= 0) moved = allowed == CRateGate::kUnlimited ? m_pending[i] : std::min(allowed, m_pending[i]);
      if (m_peer[i] >= 0) m_pending[i] -= moved;
      m_gates[i]->Used(moved);
      m_moved[i] += moved;
      thisMs += moved;
      if (moved < allowed || allowed == CRateGate::kUnlimited) break;
    }
    return thisMs;
  }

  std::int64_t m_now = 1000 * kMs;
  CRateLimiter m_limiter;
  std::vector<std::unique_ptr<CRateGate>> m_gates;
  std::vector<std::int64_t> m_peer;
  std::vector<std::int64_t> m_moved;
  std::vector<std::int64_t> m_pending;
};

// The bytes of every span of `spanMs` milliseconds, one span a millisecond.
std::vector<std::int64_t> SpanSums(const std::vector<std::int64_t>& perMs, int spanMs) {
  std::vector<std::int64_t> sums;
  std::int64_t sum = std::accumulate(perMs.begin(), perMs.begin() + spanMs, std::int64_t{0});
  sums.push_back(sum);
  for (std::size_t end = spanMs; end < perMs.size(); ++end) {
    sum += perMs[end] - perMs[end - spanMs];
    sums.push_back(sum);
  }
  return sums;
}

struct AccuracyCase {
  std::int64_t rate;
  int connections;
};

class RateLimiterAccuracy : public testing::TestWithParam<AccuracyCase> {};

// Greedy connections together move the rate's worth in every two seconds,
// from the first on: within 10 % over, and (since they always want more)
// within 10 % under too.
TEST_P(RateLimiterAccuracy, AnyTwoSecondsCarryTheRateWithinTenPerCent) {
  Simulation simulation(GetParam().rate);
  for (int i = 0; i < GetParam().connections; ++i) simulation.AddConnection();
  simulation.Run(8000);
  const std::vector<std::int64_t> sums = SpanSums(simulation.perMs, 2000);
  const auto [least, most] = std::minmax_element(sums.begin(), sums.end());
  const double asked = 2.0 * GetParam().rate;
  EXPECT_LE(*most, asked * 1.1);
  EXPECT_GE(*least, asked * 0.9);
}

INSTANTIATE_TEST_SUITE_P(Rates, RateLimiterAccuracy,
                         testing::Values(AccuracyCase{1000, 1}, AccuracyCase{1000, 4}, AccuracyCase{100 * 1024, 1},
                                         AccuracyCase{1024 * 1024, 3}, AccuracyCase{50 * 1024 * 1024, 5},
                                         AccuracyCase{1500 * 1024 * 1024LL, 2}));

// Connections that all want more than the rate get equal shares, however
// many; one whose peer is slower than its share keeps what its peer gives,
// and the others share what it leaves.
TEST(RateLimiter, SharesTheRateEquallyAndPassesOnWhatASlowPeerLeaves) {
  const std::int64_t rate = 1024 * 1024;
  Simulation simulation(rate);
  const int first = simulation.AddConnection();
  const int second = simulation.AddConnection();
  const int slow = simulation.AddConnection(50);  // 50 kB/s of the ~349 kB/s a third would get
  simulation.Run(10000);
  EXPECT_NEAR(simulation.Moved(slow), 10 * 50000, 10 * 50000 * 0.05);
  const double greedyShare = (10.0 * rate - simulation.Moved(slow)) / 2;
  EXPECT_NEAR(simulation.Moved(first), greedyShare, greedyShare * 0.05);
  EXPECT_NEAR(simulation.Moved(second), greedyShare, greedyShare * 0.05);
}

// A connection that joins late gets its share from its first second on.
TEST(RateLimiter, ALateComerIsNotStarvedByThoseAlreadyRunning) {
  Simulation simulation(1000 * 1000);
  const int early = simulation.AddConnection();
  simulation.Run(3000);
  const std::int64_t earlyBefore = simulation.Moved(early);
  const int late = simulation.AddConnection();
  simulation.Run(1000);
  EXPECT_NEAR(simulation.Moved(late), 500000, 500000 * 0.1);
  EXPECT_NEAR(simulation.Moved(early) - earlyBefore, 500000, 500000 * 0.1);
}

// A slow rate queues slices far ahead; raising it (or lifting it) reaches
// connections that wait within the 100 ms they look again in, and lowering
// it holds them to the new rate from then on.
TEST(RateLimiter, AChangedRateReachesWaitingConnectionsAtOnce) {
  Simulation simulation(100);  // 5-byte slices, twenty connections: a second between turns
  for (int i = 0; i < 20; ++i) simulation.AddConnection();
  simulation.Run(1000);
  simulation.perMs.clear();
  simulation.Limiter().SetRate(10 * 1000 * 1000);
  simulation.Run(1000);
  const std::vector<std::int64_t> afterRaise = SpanSums(simulation.perMs, 900);
  EXPECT_GE(afterRaise.back(), 0.85 * 10 * 1000 * 1000) << "the last 900 ms of the second after the change";

  simulation.Limiter().SetRate(0);
  int waitMs = -1;
  EXPECT_EQ(simulation.Gate(0).Allow(waitMs), CRateGate::kUnlimited);
  EXPECT_EQ(waitMs, 0);

  simulation.Limiter().SetRate(20000);
  simulation.perMs.clear();
  simulation.Run(4000);
  const std::vector<std::int64_t> sums = SpanSums(simulation.perMs, 2000);
  EXPECT_LE(*std::max_element(sums.begin(), sums.end()), 2 * 20000 * 1.1);
}

// The time a connection waits for its share is counted; one that never has
// to wait has none.
TEST(RateLimiter, CountsTheTimeAConnectionWasHeldBack) {
  Simulation simulation(1000 * 1000);
  const int greedy = simulation.AddConnection();
  simulation.Run(2000);
  EXPECT_GE(simulation.Gate(greedy).HeldBackMs(), 1500) << "it waited for nearly all of its two seconds";

  Simulation idle(1000 * 1000);
  const int modest = idle.AddConnection(10);  // 10 kB/s under a 1 MB/s limit
  idle.Run(2000);
  EXPECT_EQ(idle.Gate(modest).HeldBackMs(), 0);
  EXPECT_EQ(idle.Moved(modest), 20000);
}

}  // namespace
}  // namespace ferrow::test
