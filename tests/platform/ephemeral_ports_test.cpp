// Binding to any free port without the kernel's search: which ports the
// system's range and reserved list leave, how taken ports are skipped and
// when the kernel decides after all, and real sockets bound that way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/asyncsocket.h"
#include "platform/ephemeral_ports.h"

namespace {

struct RangeCase {
  const char* name;
  const char* range;
  const char* reserved;
  std::vector<unsigned> in;
  std::vector<unsigned> out;
};

class EphemeralPortsText : public testing::TestWithParam<RangeCase> {};

TEST_P(EphemeralPortsText, LeavesTheRangeLessTheReservedPorts) {
  const RangeCase& c = GetParam();
  const CEphemeralPorts ports = CEphemeralPorts::FromText(c.range, c.reserved);
  EXPECT_EQ(ports.IsEmpty(), c.in.empty());
  for (unsigned port : c.in) EXPECT_TRUE(ports.Contains(port)) << port;
  for (unsigned port : c.out) EXPECT_FALSE(ports.Contains(port)) << port;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EphemeralPortsText,
    testing::Values(RangeCase{"AsTheKernelWritesIt", "32768\t60999\n", "\n", {32768, 45000, 60999}, {32767, 61000, 80}},
                    RangeCase{"LessReservedPortsAndRanges", "32768 60999", "40000-40010,50000\n",
                              {39999, 40011, 49999, 50001}, {40000, 40005, 40010, 50000}},
                    RangeCase{"ABrokenReservedEntryIsSkipped", "1024 2048", "x,1500-,1600", {1500}, {1600}},
                    RangeCase{"Nothing", "", "", {}, {32768}},
                    RangeCase{"NotNumbers", "low high", "", {}, {32768}},
                    RangeCase{"Reversed", "60999 32768", "", {}, {40000}},
                    RangeCase{"PortZero", "0 100", "", {}, {50}},
                    RangeCase{"BeyondThePorts", "1 70000", "", {}, {50}},
                    RangeCase{"TrailingText", "1024 2048 4096", "", {}, {1500}}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// What Bind offered the binding function, in order, each answered as
// `answer` says (errno set for a failure).
struct Offers {
  std::function<int(unsigned)> answer;
  std::vector<unsigned> ports;
  int operator()(unsigned port) {
    ports.push_back(port);
    return answer(port);
  }
};

int Fail(int error) {
  errno = error;
  return -1;
}

TEST(EphemeralPorts, AFreePortOfTheRangeIsTakenAtTheFirstTry) {
  const CEphemeralPorts ports = CEphemeralPorts::FromText("20000 20999", "");
  Offers offers{[](unsigned) { return 0; }, {}};
  EXPECT_EQ(ports.Bind(std::ref(offers)), 0);
  ASSERT_EQ(offers.ports.size(), 1u);
  EXPECT_TRUE(ports.Contains(offers.ports[0])) << offers.ports[0];
}

TEST(EphemeralPorts, TakenPortsArePickedAgainThenTheKernelSearches) {
  const CEphemeralPorts ports = CEphemeralPorts::FromText("20000 20999", "");
  Offers offers{[](unsigned port) { return port == 0 ? 0 : Fail(EADDRINUSE); }, {}};
  EXPECT_EQ(ports.Bind(std::ref(offers)), 0);
  ASSERT_EQ(offers.ports.size(), size_t(CEphemeralPorts::kTries) + 1);
  EXPECT_EQ(offers.ports.back(), 0u);
  for (std::size_t i = 0; i + 1 < offers.ports.size(); ++i) EXPECT_TRUE(ports.Contains(offers.ports[i]));
  // Random picks: sixteen of a thousand ports are not all the same one.
  EXPECT_GT(std::set<unsigned>(offers.ports.begin(), offers.ports.end()).size(), 2u);
}

TEST(EphemeralPorts, AnotherErrorEndsTheTriesAndIsReturned) {
  const CEphemeralPorts ports = CEphemeralPorts::FromText("20000 20999", "");
  Offers offers{[](unsigned) { return Fail(EACCES); }, {}};
  EXPECT_EQ(ports.Bind(std::ref(offers)), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(offers.ports.size(), 1u);
}

TEST(EphemeralPorts, ReservedPortsAreNeverOfferedAndNoRangeLeavesItToTheKernel) {
  // All but one port reserved: only that one, or the kernel's search.
  const CEphemeralPorts ports = CEphemeralPorts::FromText("20000 20003", "20000-20002");
  Offers offers{[](unsigned) { return Fail(EADDRINUSE); }, {}};
  ports.Bind(std::ref(offers));
  for (unsigned port : offers.ports) EXPECT_TRUE(port == 20003 || port == 0) << port;
  EXPECT_EQ(offers.ports.back(), 0u);

  Offers unknown{[](unsigned) { return 0; }, {}};
  EXPECT_EQ(CEphemeralPorts::FromText("", "").Bind(std::ref(unknown)), 0);
  EXPECT_EQ(unknown.ports, std::vector<unsigned>{0});
}

// Many listeners at once on "any port": each gets its own port of this
// system's range, and a connection reaches it.
TEST(EphemeralPorts, ListenersOnAnyPortGetPortsOfTheSystemsRange) {
  const CEphemeralPorts& system = CEphemeralPorts::OfThisSystem();
  ASSERT_FALSE(system.IsEmpty()) << "this system's range of automatic ports could not be read";
  std::vector<std::unique_ptr<CAsyncSocket>> listeners;
  std::set<unsigned> ports;
  for (int i = 0; i < 200; ++i) {
    auto listener = std::make_unique<CAsyncSocket>();
    ASSERT_TRUE(listener->Create(0, "127.0.0.1"));
    ASSERT_TRUE(listener->Listen());
    std::string address;
    unsigned port = 0;
    ASSERT_TRUE(listener->GetSockName(address, port));
    EXPECT_TRUE(system.Contains(port)) << port;
    ports.insert(port);
    listeners.push_back(std::move(listener));
  }
  EXPECT_EQ(ports.size(), listeners.size());
  CAsyncSocket client;
  ASSERT_TRUE(client.Create());
  client.Connect("127.0.0.1", *ports.begin());
  CAsyncSocket accepted;
  bool reached = false;
  for (int i = 0; i < 500 && !reached; ++i) {
    for (auto& listener : listeners) reached = reached || listener->Accept(accepted);
    if (!reached) usleep(1000);
  }
  EXPECT_TRUE(reached) << "no listener took the connection";
}

}  // namespace
