// Hostile peers in a batch beside a good site: whatever they do, the good
// site's files arrive whole, each hostile item ends within its bounds, and
// the batch goes on.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "batch_harness.h"
#include "engine/siteinfo.h"
#include "engine/url.h"
#include "engine/worker.h"
#include "protocols/scripted_ftp.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

using std::chrono::seconds;
using Script = ScriptedServer::Script;

// A port whose connections the kernel accepts (into the backlog) and nobody
// ever answers.
class SilentListener {
 public:
  SilentListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(m_fd, 64) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      m_port = ntohs(address.sin_port);
  }
  ~SilentListener() {
    for (int held : m_held) ::close(held);
    ::close(m_fd);
  }
  unsigned Port() const { return m_port; }

  // Connections made to the port so far. They are taken from the backlog
  // and held open, still unanswered.
  int Connections() {
    for (int held; (held = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) m_held.push_back(held);
    return static_cast<int>(m_held.size());
  }

 private:
  int m_fd = -1;
  std::vector<int> m_held;
  unsigned m_port = 0;
};

// What a hostile case starts and queues; it lives as long as the batch.
struct Hostiles {
  std::vector<std::unique_ptr<SilentListener>> silent;
  std::unique_ptr<ScriptedServer> scripted;
};

struct HostileCase {
  const char* name;
  std::function<void(Hostiles&, Batch&)> start;
  const char* logLine;    // the batch log shows this once the hostile peer was dealt with
  int hostileItemsLeft;   // hostile items still queued at the end
};

// Each case at the default pace and in eager mode (true), which starts every
// worker the limits allow at once and so meets the hostile peers sooner.
class HostileSiteTest : public testing::TestWithParam<std::tuple<HostileCase, bool>> {
 protected:
  const HostileCase& Case() const { return std::get<0>(GetParam()); }
  bool Eager() const { return std::get<1>(GetParam()); }
};

TEST_P(HostileSiteTest, NeverStopsTheOtherSites) {
  VsftpdServer good;
  ASSERT_TRUE(good.Started());
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back("g/f" + std::to_string(i));
    good.WriteFile(files.back(), BinaryBytes(200000 + i, i));
  }
  Batch batch({5, 2, 1, Eager()});
  Hostiles hostiles;
  Case().start(hostiles, batch);
  for (const std::string& file : files) batch.Add(good.BaseUrl() + "/" + file);

  const auto goodFilesArrived = [&] {
    for (int i = 0; i < 3; ++i)
      if (batch.ReadLocal(good.SiteFolder() + "/" + files[i]) != BinaryBytes(200000 + i, i)) return false;
    return true;
  };
  // A file is whole on disk a moment before its item leaves the queue.
  const auto settled = [&] {
    return goodFilesArrived() && batch.Log().Count(Case().logLine) > 0 &&
           static_cast<int>(batch.QueuedUrls().size()) == Case().hostileItemsLeft;
  };
  batch.Run(seconds(120), settled);
  batch.Stop();

  EXPECT_TRUE(goodFilesArrived()) << batch.Log().Text();
  EXPECT_GT(batch.Log().Count(Case().logLine), 0) << batch.Log().Text();
  const std::vector<std::string> left = batch.QueuedUrls();
  EXPECT_EQ(static_cast<int>(left.size()), Case().hostileItemsLeft) << testing::PrintToString(left);
  for (const std::string& url : left) EXPECT_EQ(url.find(":" + std::to_string(good.Port()) + "/"), std::string::npos);
}

// The log-in of a batch worker, the working directory and the change into
// the queued folder /d/, then the names-only listing.
Script ListingOfFolderD() {
  Script script = LoggedIn("anonymous", kDefaultPassword);
  script.Expect("pwd").SendLine("257 \"/\"");
  script.Expect("cwd /d/").SendLine("250 ok").ExpectMatch(kPortLine).SendLine("200 port ok");
  return script.Expect("nlst").SendLine("150 listing");
}

void StartScripted(Hostiles& hostiles, Batch& batch, const Script& script, const std::string& path, bool http) {
  hostiles.scripted = std::make_unique<ScriptedServer>(script);
  ASSERT_TRUE(hostiles.scripted->Started());
  batch.Add((http ? hostiles.scripted->HttpUrl() : hostiles.scripted->BaseUrl()) + path);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, HostileSiteTest,
    testing::Combine(testing::Values(
        // More sites that accept and never answer than the batch has threads:
        // they hold every thread until the reply time-out, again and again.
        HostileCase{"AcceptAndNeverAnswerOnManySites",
                    [](Hostiles& hostiles, Batch& batch) {
                      for (int i = 0; i < 8; ++i) {
                        hostiles.silent.push_back(std::make_unique<SilentListener>());
                        const std::string scheme = i % 2 ? "http" : "ftp";
                        batch.Add(scheme + "://127.0.0.1:" + std::to_string(hostiles.silent.back()->Port()) + "/x");
                      }
                    },
                    "Connecting to", 8},
        HostileCase{"TrickleForEver",
                    [](Hostiles& hostiles, Batch& batch) {
                      batch.Manager().SetLowSpeedLimit(100);
                      batch.Manager().SetLowSpeedTime(2);
                      const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n";
                      StartScripted(hostiles, batch, Script().ReadRequest().Send(header).Stream("x", 1), "/slow.bin",
                                    true);
                    },
                    "Transfer slower than 100 bytes/s", 1},
        HostileCase{"ListingWithoutEnd",
                    [](Hostiles& hostiles, Batch& batch) {
                      const std::string block(65536, 'x');
                      StartScripted(hostiles, batch, ListingOfFolderD().Stream(block, 0, 0, true), "/d/", false);
                    },
                    "The listing is larger than", 1},
        // Names no local file may have: skipped, and the folder is done.
        HostileCase{"ListingOfOverlongNames",
                    [](Hostiles& hostiles, Batch& batch) {
                      const std::string listing = std::string(5000, 'a') + "\r\n" + std::string(256, 'b') + "\r\n";
                      StartScripted(hostiles, batch,
                                    ListingOfFolderD().SendData(listing).SendLine("226 done").Expect("cwd /").SendLine(
                                        "250 ok"),
                                    "/d/", false);
                    },
                    "Skipped an entry whose name is 256 bytes long", 0}),
                     testing::Bool()),
    [](const testing::TestParamInfo<HostileSiteTest::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Eager" : "");
    });

bool EverySiteTried(std::vector<std::unique_ptr<SilentListener>>& silent) {
  return std::all_of(silent.begin(), silent.end(), [](auto& listener) { return listener->Connections() > 0; });
}

// Sites that accept and never answer beside a site that answers, in eager
// mode. The test clock stands still, so RetryTime never passes on its own.
class StallingSitesTest : public testing::TestWithParam<const char*> {};

TEST_P(StallingSitesTest, NeverStarveASiteThatAnswers) {
  constexpr int kMaxThreads = 4, kPerSite = 2, kRetryTime = 5, kStallingSites = 5;
  TestClockInUse clock;
  VsftpdServer good;
  ASSERT_TRUE(good.Started());
  Batch batch({kMaxThreads, kPerSite, kRetryTime, true});
  SetWorkerTimeoutSeconds(2);
  std::vector<std::unique_ptr<SilentListener>> silent;
  std::vector<unsigned> silentPorts;
  for (int s = 0; s < kStallingSites; ++s) {
    silent.push_back(std::make_unique<SilentListener>());
    silentPorts.push_back(silent.back()->Port());
    for (int i = 0; i < 6; ++i)
      batch.Add(std::string(GetParam()) + "://127.0.0.1:" + std::to_string(silentPorts.back()) + "/s" +
                std::to_string(i));
  }
  for (int i = 0; i < 20; ++i) {
    good.WriteFile("g/f" + std::to_string(i), BinaryBytes(3000 + i, i));
    batch.Add(good.BaseUrl() + "/g/f" + std::to_string(i));
  }
  const auto stallingAttempts = [&] {
    int attempts = 0;
    for (auto& listener : silent) attempts += listener->Connections();
    return attempts;
  };
  const auto goodItemsLeft = [&] {
    int left = 0;
    for (const std::string& url : batch.QueuedUrls()) left += url.find(":" + std::to_string(good.Port()) + "/") != std::string::npos;
    return left;
  };

  const auto stallingSitesWait = [&] {
    CMutexLock lock(batch.Manager().GetMutex());
    for (int s = 0; s < batch.Manager().GetSiteCount(); ++s) {
      CSiteInfo* site = batch.Manager().GetSiteAt(s);
      if (site->m_nPort != static_cast<int>(good.Port()) && !site->GetAssignedItems().empty()) return false;
    }
    return true;
  };

  // A site that did not answer in time is left alone for RetryTime: while
  // the clock stands still each is tried by at most its first connections.
  batch.Run(seconds(120), [&] {
    return goodItemsLeft() == 0 && EverySiteTried(silent) && stallingSitesWait();
  });
  batch.Stop();
  EXPECT_EQ(goodItemsLeft(), 0) << batch.Log().Text();
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(batch.ReadLocal(good.SiteFolder() + "/g/f" + std::to_string(i)) == BinaryBytes(3000 + i, i)) << i;
  const int firstAttempts = stallingAttempts();
  EXPECT_LE(firstAttempts, kStallingSites * kPerSite) << batch.Log().Text();

  // Once RetryTime has passed, the stalling sites are tried again, one
  // connection each and at most half the threads between them.
  g_clockNow += kRetryTime + 2;
  // Counted as the engine holds them (the connections a socket table shows
  // can overlap for a moment as one closes and the next opens).
  int mostRunning = 0;
  std::size_t mostPerSite = 0;
  batch.Run(seconds(60), [&] {
    int running = 0, capacity = 0, transferring = 0;
    if (batch.Manager().GetStatus(running, capacity, transferring)) mostRunning = std::max(mostRunning, running);
    CMutexLock lock(batch.Manager().GetMutex());
    for (int s = 0; s < batch.Manager().GetSiteCount(); ++s)
      mostPerSite = std::max(mostPerSite, batch.Manager().GetSiteAt(s)->GetAssignedItems().size());
    return stallingAttempts() >= firstAttempts + kStallingSites;
  });
  batch.Stop();
  EXPECT_GE(stallingAttempts(), firstAttempts + kStallingSites) << batch.Log().Text();
  EXPECT_EQ(mostPerSite, 1u);
  EXPECT_EQ(mostRunning, kMaxThreads / 2);
}

INSTANTIATE_TEST_SUITE_P(Schemes, StallingSitesTest, testing::Values("ftp", "http"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace ferrow::test
