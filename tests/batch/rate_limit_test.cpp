// The program's rate limit in a batch against real servers: parallel
// transfers together keep to it and share it, a change reaches a running
// batch at once, and the low-speed limit tells our own throttling from a
// slow peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "batch_harness.h"
#include "platform/rate_limiter.h"
#include "support/local_files.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

using std::chrono::seconds;

constexpr int kMiB = 1024 * 1024;

// The limit belongs to the whole test program: every test leaves none.
class RateLimitTest : public testing::Test {
 protected:
  void TearDown() override { CRateLimiter::Program().SetRate(0); }
};

// Bytes of a file being downloaded so far; 0 before it exists.
std::int64_t SizeSoFar(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::unique_ptr<TestServer> StartServer(bool ftp) {
  if (ftp) return std::make_unique<VsftpdServer>();
  return std::make_unique<NginxServer>();
}

class ParallelRateTest : public RateLimitTest, public testing::WithParamInterface<bool> {};

// Three files of 1 MiB fetched at once under 1 MiB/s in all: the batch takes
// about three seconds (not less than 2.5, whatever the machine), and once a
// MiB has arrived each file has about a third of it: none is starved.
TEST_P(ParallelRateTest, ParallelFilesKeepToTheRateTogetherAndShareIt) {
  const std::unique_ptr<TestServer> server = StartServer(GetParam());
  ASSERT_TRUE(server->Started());
  const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
  std::vector<std::string> bytes;
  for (std::size_t i = 0; i < names.size(); ++i) {
    bytes.push_back(RandomBytes(kMiB, 10 + static_cast<unsigned>(i)));
    server->WriteFile("pub/" + names[i], bytes.back());
  }
  Batch batch({5, 3, 1, true});
  for (const std::string& name : names) batch.Add(server->BaseUrl() + "/pub/" + name);
  batch.Manager().SetLimitRate(kMiB);

  std::vector<std::int64_t> atOneMiB;
  auto local = [&](const std::string& name) { return batch.DownloadDir() + "/" + server->SiteFolder() + "/pub/" + name; };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(batch.Run(seconds(60), [&] {
    if (!atOneMiB.empty()) return false;
    std::vector<std::int64_t> sizes;
    for (const std::string& name : names) sizes.push_back(SizeSoFar(local(name)));
    std::int64_t total = 0;
    for (const std::int64_t size : sizes) total += size;
    if (total >= kMiB) atOneMiB = sizes;
    return false;
  }));
  EXPECT_GE(SecondsSince(start), 2.5) << "3 MiB at 1 MiB/s arrived too soon";
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_TRUE(batch.ReadLocal(server->SiteFolder() + "/pub/" + names[i]) == bytes[i]) << names[i];
  ASSERT_EQ(atOneMiB.size(), names.size());
  const auto [least, most] = std::minmax_element(atOneMiB.begin(), atOneMiB.end());
  EXPECT_GE(*least * 2, *most) << "sizes when 1 MiB had arrived: " << atOneMiB[0] << ", " << atOneMiB[1] << ", "
                               << atOneMiB[2];
}

INSTANTIATE_TEST_SUITE_P(Servers, ParallelRateTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "vsftpd" : "nginx"; });

// The limit changed while a transfer runs (as the window's Options change
// it) applies at once: a file that would take 32 s at 128 KiB/s is done long
// before once the limit is lifted.
TEST_F(RateLimitTest, ALiftedLimitReachesTheRunningTransfer) {
  NginxServer http;
  ASSERT_TRUE(http.Started());
  const std::string bytes = RandomBytes(4 * kMiB, 20);
  http.WriteFile("big.bin", bytes);
  Batch batch({5, 2, 1, true});
  batch.Add(http.BaseUrl() + "/big.bin");
  batch.Manager().SetLimitRate(128 * 1024);

  const std::string local = batch.DownloadDir() + "/" + http.SiteFolder() + "/big.bin";
  std::int64_t atChange = -1;
  ASSERT_TRUE(batch.Run(seconds(20), [&] {
    if (atChange < 0 && SizeSoFar(local) >= 64 * 1024) {
      atChange = SizeSoFar(local);
      batch.Manager().SetLimitRate(0);
    }
    return false;
  })) << "the transfer kept to the old limit";
  EXPECT_LT(atChange, kMiB) << "the limit was not in force before the change";
  EXPECT_TRUE(batch.ReadLocal(http.SiteFolder() + "/big.bin") == bytes);
}

// Two files share 64 KiB/s, 32 KiB/s each, under a low-speed limit of
// 48 KiB/s: the time they wait for their share is not slowness, so both
// arrive in one go (one request each). A peer that trickles a byte a second
// meanwhile is still ended by the low-speed limit.
TEST_F(RateLimitTest, TheLowSpeedLimitEndsASlowPeerButNotOurOwnThrottling) {
  NginxServer http;
  ASSERT_TRUE(http.Started());
  const std::vector<std::string> names = {"a.bin", "b.bin"};
  std::vector<std::string> bytes;
  for (std::size_t i = 0; i < names.size(); ++i) {
    bytes.push_back(RandomBytes(192 * 1024, 30 + static_cast<unsigned>(i)));
    http.WriteFile(names[i], bytes.back());
  }
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n";
  ScriptedServer trickle(ScriptedServer::Script().ReadRequest().Send(header).Stream("x", 1));
  ASSERT_TRUE(trickle.Started());

  Batch batch({5, 3, 1, true});
  for (const std::string& name : names) batch.Add(http.BaseUrl() + "/" + name);
  batch.Add(trickle.HttpUrl() + "/slow.bin");
  batch.Manager().SetLimitRate(64 * 1024);
  batch.Manager().SetLowSpeedLimit(48 * 1024);
  batch.Manager().SetLowSpeedTime(2);

  const std::string slowLine = "Transfer slower than " + std::to_string(48 * 1024) + " bytes/s";
  batch.Run(seconds(60), [&] {
    bool fetched = true;
    for (const std::string& name : names)
      fetched = fetched && SizeSoFar(batch.DownloadDir() + "/" + http.SiteFolder() + "/" + name) == 192 * 1024;
    return fetched && batch.Log().Count(slowLine) > 0;
  });
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(batch.ReadLocal(http.SiteFolder() + "/" + names[i]) == bytes[i]) << names[i];
    const std::string log = http.ReadLogWith("/" + names[i]);
    std::size_t requests = 0;
    for (std::size_t at = log.find("GET /" + names[i]); at != std::string::npos;
         at = log.find("GET /" + names[i], at + 1))
      ++requests;
    EXPECT_EQ(requests, 1u) << names[i] << " was ended and fetched again:\n" << log;
  }
  EXPECT_GE(batch.Log().Count(slowLine), 1) << "the trickling peer was not ended:\n" << batch.Log().Text();
}

}  // namespace
}  // namespace ferrow::test
