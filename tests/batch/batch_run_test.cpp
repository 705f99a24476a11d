// The batch end to end against real servers: the scheduler, its workers and
// the queue receiver, in this process, with the files checked byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include <unistd.h>

#include "batch_harness.h"
#include "engine/fileinfo.h"
#include "engine/list_file.h"
#include "engine/scheduler.h"
#include "engine/siteinfo.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

using std::chrono::seconds;

// ------------------------------------------------------------ directory trees

// A tree with nested folders, blanks, and the characters the local folder
// names cannot keep (they become "_"; file names keep theirs).
struct TreeFile {
  std::string remote;  // below the served folder
  std::string local;   // below <download>/127.0.0.1
  std::string bytes;
};

std::vector<TreeFile> MirrorTree() {
  return {
      {"tree/top.txt", "tree/top.txt", "top level\n"},
      {"tree/sub dir/a b.txt", "tree/sub_dir/a b.txt", "blank in both names\r\n"},
      {"tree/sub dir/deeper/c.bin", "tree/sub_dir/deeper/c.bin", BinaryBytes(300000, 1)},
      // Every character of the folder rule: 25 of them, each becomes "_".
      {"tree/odd: ?!@#$%^&*{}[]()|;<>,~'\"/x@y#1%.txt", "tree/odd" + std::string(25, '_') + "/x@y#1%.txt",
       BinaryBytes(1000, 2)},
      {"tree/empty.bin", "tree/empty.bin", ""},
  };
}

enum class FtpServerKind { kVsftpd, kPyFtpd };

std::unique_ptr<TestServer> StartFtpServer(FtpServerKind kind) {
  if (kind == FtpServerKind::kVsftpd) return std::make_unique<VsftpdServer>();
  return std::make_unique<PyFtpdServer>();
}

struct MirrorCase {
  FtpServerKind server;
  const char* urlPath;  // the directory item as queued
};

class MirrorTest : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(MirrorTest, FetchesEveryFileOfTheTreeAndEmptiesTheQueue) {
  auto server = StartFtpServer(GetParam().server);
  ASSERT_TRUE(server->Started());
  for (const auto& file : MirrorTree()) server->WriteFile(file.remote, file.bytes);
  server->MakeDir("tree/no files");

  Batch batch;
  batch.Add(server->BaseUrl() + GetParam().urlPath);
  ASSERT_TRUE(batch.Run(seconds(120))) << batch.Log().Text();

  for (const auto& file : MirrorTree()) {
    ASSERT_TRUE(batch.LocalExists(server->SiteFolder() + "/" + file.local)) << file.local << "\n" << batch.Log().Text();
    EXPECT_TRUE(batch.ReadLocal(server->SiteFolder() + "/" + file.local) == file.bytes) << file.local;
  }
  EXPECT_TRUE(batch.QueuedUrls().empty());
  CDownloadManager reloaded;
  ASSERT_TRUE(LoadListFile(reloaded, batch.ListFile(), nullptr));
  EXPECT_EQ(reloaded.GetSiteCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, MirrorTest,
                         ::testing::Values(MirrorCase{FtpServerKind::kVsftpd, "/tree/"},
                                           MirrorCase{FtpServerKind::kVsftpd, "/tree"},
                                           MirrorCase{FtpServerKind::kPyFtpd, "/tree/"},
                                           MirrorCase{FtpServerKind::kPyFtpd, "/tree"}),
                         [](const auto& info) {
                           const bool vsftpd = info.param.server == FtpServerKind::kVsftpd;
                           const bool slash = std::string(info.param.urlPath).back() == '/';
                           return std::string(vsftpd ? "Vsftpd" : "PyFtpd") + (slash ? "_TrailingSlash" : "_NoSlash");
                         });

// A folder that holds a link to itself has no bottom: the expansion stops
// 32 levels below the queued folder, says so, and the batch ends.
TEST(BatchExpansion, StopsThirtyTwoLevelsBelowTheQueuedFolder) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  ftp.WriteFile("tree/f.txt", "leaf\n");
  ASSERT_EQ(symlink(".", (ftp.Root() + "/tree/loop").c_str()), 0);

  Batch batch({5, 2, 0});
  batch.Add(ftp.BaseUrl() + "/tree/");
  ASSERT_TRUE(batch.Run(seconds(90))) << batch.Log().Text();

  // tree/f.txt lies 1 level below the queued folder, tree/loop/f.txt 2, ...
  std::string folder = ftp.SiteFolder() + "/tree/";
  for (int level = 1; level <= 32; ++level, folder += "loop/")
    EXPECT_EQ(batch.ReadLocal(folder + "f.txt"), "leaf\n") << "level " << level;
  EXPECT_FALSE(batch.LocalExists(folder + "f.txt")) << "fetched 33 levels below the queued folder";
  EXPECT_EQ(batch.Log().Count("not expanded"), 1) << batch.Log().Text();
  EXPECT_TRUE(batch.QueuedUrls().empty());
}

// The limit counts from the folder the user queued, wherever it lies.
TEST(BatchExpansion, AFolderQueuedDeepDownIsExpandedInFull) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  std::string deep;
  for (int level = 0; level < 40; ++level) deep += "d/";
  ftp.WriteFile(deep + "x.txt", "x");
  ftp.WriteFile(deep + "sub/y.txt", "y");

  Batch batch({5, 2, 0});
  batch.Add(ftp.BaseUrl() + "/" + deep);
  ASSERT_TRUE(batch.Run(seconds(60))) << batch.Log().Text();

  EXPECT_EQ(batch.ReadLocal(ftp.SiteFolder() + "/" + deep + "x.txt"), "x");
  EXPECT_EQ(batch.ReadLocal(ftp.SiteFolder() + "/" + deep + "sub/y.txt"), "y");
  EXPECT_EQ(batch.Log().Count("not expanded"), 0) << batch.Log().Text();
}

// ------------------------------------------------- control connection reuse

std::string ReadProcTcp() {
  std::ifstream table("/proc/net/tcp");
  std::ostringstream text;
  text << table.rdbuf();
  return text.str();
}

int CountLogins(const std::string& vsftpdLog) {
  std::string lower = vsftpdLog;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return CountOf(lower, "\"user ");
}

// In either pace and either data-connection mode: a connection handed over
// keeps announcing its data connections as the batch was told to.
TEST(BatchConnections, LaterItemsOfASiteReuseTheLoggedInControlConnection) {
  const struct {
    const char* name;
    bool eager;
    bool passive;
    const char* announced;  // how each data connection is announced, as vsftpd logs it
  } cases[] = {
      {"default pace, active", false, false, "\"PORT 127,0,0,1,"},
      {"default pace, passive", false, true, "\"EPSV\""},
      {"eager, active", true, false, "\"PORT 127,0,0,1,"},
      {"eager, passive", true, true, "\"EPSV\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VsftpdServer ftp;
    ASSERT_TRUE(ftp.Started());
    Batch batch({5, 1, 1, c.eager});
    batch.Manager().SetPassive(c.passive);
    for (int i = 0; i < 4; ++i) {
      ftp.WriteFile("pub/f" + std::to_string(i), BinaryBytes(5000 + i, i));
      batch.Add(ftp.BaseUrl() + "/pub/f" + std::to_string(i));
    }
    ASSERT_TRUE(batch.Run(seconds(60))) << batch.Log().Text();

    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(batch.ReadLocal(ftp.SiteFolder() + "/pub/f" + std::to_string(i)) == BinaryBytes(5000 + i, i));
    const std::string log = ftp.ReadLog();
    EXPECT_EQ(CountLogins(log), 1) << log;
    EXPECT_EQ(batch.Log().Count("Connecting to"), 1);
    EXPECT_EQ(CountOf(log, c.announced), 4) << log;
  }
}

// Three slow sites (vsftpd limits the rate), more items than the limits
// allow at once: the connections open at any moment never exceed the limits.
TEST(BatchConnections, NeverMoreThanTheLimitsPerSiteAndInAll) {
  constexpr int kPerSite = 2, kMaxThreads = 4;
  Batch batch({kMaxThreads, kPerSite, 0});
  SlowSites sites(batch, 400000);
  ASSERT_TRUE(sites.Started());

  ConnectionPeaks peaks;
  std::string overLimit;  // the connection table when the limit was first exceeded
  ASSERT_TRUE(batch.Run(seconds(180), [&] {
    if (peaks.Sample(sites.Ports()) > kMaxThreads && overLimit.empty()) overLimit = ReadProcTcp();
    return false;
  })) << batch.Log().Text();

  EXPECT_LE(peaks.mostPerSite, kPerSite);
  EXPECT_LE(peaks.mostInAll, kMaxThreads) << overLimit;
  EXPECT_GE(peaks.mostInAll, 2) << "the transfers never overlapped; the limits were not exercised";
  sites.ExpectAllFetched(batch);
}

// Names of the queued items that a worker holds. The manager's mutex keeps
// the sites from being deleted meanwhile.
std::set<std::string> AssignedNames(CDownloadManager& manager) {
  CMutexLock lock(manager.GetMutex());
  std::set<std::string> names;
  for (int s = 0; CSiteInfo* site = manager.GetSiteAt(s); ++s)
    for (int i = 0; CFileInfo* item = site->GetItemAt(i); ++i)
      if (LockedRead(item->m_hMutex, item->m_bAssigned)) names.insert(item->GetName());
  return names;
}

// Which limit the user lowers to 1 while two transfers run on one site, at
// which pace.
struct LoweredLimit {
  bool perSite;  // MaxThreadsPerSite, or else MaxThreads
  bool eager;
};

class HandOverUnderALoweredLimit : public testing::TestWithParam<LoweredLimit> {};

// When the shorter transfer ends, its logged-in control connection must not
// go on to another item of the site while the longer one still runs: neither
// handed on by the scheduler, nor (eager mode) by the worker going on itself.
TEST_P(HandOverUnderALoweredLimit, NoOtherItemStartsWhileTheLongerTransferRuns) {
  VsftpdServer ftp("anon_max_rate=200000");
  ASSERT_TRUE(ftp.Started());
  const std::vector<std::pair<std::string, std::string>> files = {
      {"long.bin", BinaryBytes(1000000, 1)}, {"short.bin", BinaryBytes(200000, 2)},
      {"next0.bin", BinaryBytes(200000, 3)}, {"next1.bin", BinaryBytes(200000, 4)},
  };
  Batch batch({5, 2, 0, GetParam().eager});
  for (const auto& [name, bytes] : files) {
    ftp.WriteFile(name, bytes);
    batch.Add(ftp.BaseUrl() + "/" + name);
  }

  std::set<std::string> runningWhenLowered;
  bool longRanAlone = false;
  std::string overLimit;
  int samplesOverLimit = 0;
  ASSERT_TRUE(batch.Run(seconds(120), [&] {
    const std::set<std::string> running = AssignedNames(batch.Manager());
    if (runningWhenLowered.empty()) {
      if (running.size() == 2) {
        if (GetParam().perSite) {
          batch.Manager().SetMaxThreadsPerSite(1);
        } else {
          batch.Manager().SetMaxThreads(1);
        }
        runningWhenLowered = running;
      }
      return false;
    }
    if (running == std::set<std::string>{"long.bin"}) longRanAlone = true;
    // Two at once only while both were already running when the limit fell.
    // An item done stays assigned until this thread has removed it, and a
    // worker that goes on takes its next item first: such a pair shows in
    // one sample only. A second item really started lasts a second.
    std::string newcomer;
    for (const auto& name : running)
      if (running.size() > 1 && !runningWhenLowered.count(name) && newcomer.empty()) newcomer = name;
    samplesOverLimit = newcomer.empty() ? 0 : samplesOverLimit + 1;
    if (samplesOverLimit >= 3 && overLimit.empty()) overLimit = newcomer;
    return false;
  })) << batch.Log().Text();

  EXPECT_EQ(runningWhenLowered, (std::set<std::string>{"long.bin", "short.bin"}));
  EXPECT_TRUE(longRanAlone) << "short.bin did not end while long.bin ran; the case was not exercised";
  EXPECT_EQ(overLimit, "") << "started beside a running item after the limit fell to 1";
  for (const auto& [name, bytes] : files) EXPECT_TRUE(batch.ReadLocal(ftp.SiteFolder() + "/" + name) == bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(BatchConnections, HandOverUnderALoweredLimit,
                         testing::Values(LoweredLimit{true, false}, LoweredLimit{true, true},
                                         LoweredLimit{false, false}, LoweredLimit{false, true}),
                         [](const testing::TestParamInfo<LoweredLimit>& info) {
                           return std::string(info.param.perSite ? "MaxThreadsPerSite" : "MaxThreads") +
                                  (info.param.eager ? "Eager" : "DefaultPace");
                         });

// A connection that is refused marks the site and leaves the item queued; the
// next pass tries again.
TEST(BatchConnections, ARefusedConnectionMarksTheSiteAndIsRetriedInALaterPass) {
  const unsigned port = FreeLoopbackPort();
  Batch batch({5, 2, 1});
  batch.Add("ftp://127.0.0.1:" + std::to_string(port) + "/pub/a.zip");
  CSiteInfo* site = batch.Manager().GetSiteAt(0);
  bool flaggedBetweenAttempts = false;

  batch.Run(seconds(30), [&] {
    const int attempts = batch.Log().Count("Connecting to 127.0.0.1");
    if (attempts == 1 && LockedRead(site->m_hMutex, site->m_bConnectFailed)) flaggedBetweenAttempts = true;
    return attempts >= 2;
  });
  batch.Stop();

  EXPECT_TRUE(flaggedBetweenAttempts);
  EXPECT_GE(batch.Log().Count("Connecting to 127.0.0.1"), 2);
  EXPECT_EQ(batch.QueuedUrls().size(), 1u);
}

// The user deletes a site while the batch runs (the force deletion of the
// queue view): the scheduler must never use it again. Site B's connection is
// refused, so it is tried at every pass; a slow download keeps the batch
// running meanwhile. Under ThreadSanitizer a use of the freed site is a report.
TEST(BatchConnections, ASiteTheUserDeletesWhileTheBatchRunsIsNeverUsedAgain) {
  VsftpdServer ftp("anon_max_rate=300000");
  ASSERT_TRUE(ftp.Started());
  const std::string bytes = BinaryBytes(900000, 5);
  ftp.WriteFile("slow.bin", bytes);
  Batch batch({5, 2, 0});
  batch.Add(ftp.BaseUrl() + "/slow.bin");
  batch.Add("ftp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/x.bin");

  bool asked = false;
  ASSERT_TRUE(batch.Run(seconds(60), [&] {
    CSiteInfo* refused = batch.Manager().GetSiteAt(1);
    if (!asked && refused && batch.Log().Count("Connecting to") >= 2) {
      // Deleted at once when idle; marked for the scheduler to ask again when busy.
      batch.Manager().RemoveSite(refused, true);
      asked = true;
    }
    return false;
  })) << batch.Log().Text();

  EXPECT_TRUE(asked);
  EXPECT_EQ(batch.Manager().GetSiteCount(), 0);
  EXPECT_TRUE(batch.ReadLocal(ftp.SiteFolder() + "/slow.bin") == bytes);
}

// ----------------------------------------------------------------- passes

// An item whose connection is refused is tried again at the next pass, and a
// new pass starts only when more than RetryTime seconds have passed since the
// last one: after exactly RetryTime seconds the scheduler still waits.
TEST(BatchPasses, ANewPassStartsOnlyWhenMoreThanRetryTimeHasPassed) {
  constexpr int kRetryTime = 5;
  constexpr int kReadsOfSixSteps = 12;
  TestClockInUse clock;
  const std::int64_t start = g_clockNow;
  Batch batch({5, 2, kRetryTime});
  batch.Add("ftp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/a.bin");
  CFileInfo* item = batch.Manager().GetSiteAt(0)->GetItemAt(0);
  const auto attempts = [&] { return batch.Log().Count("Connecting to"); };

  // Attempts seen after six steps with the clock at start, then at
  // start + RetryTime; then the clock moves one second on.
  std::vector<int> attemptsSeen;
  int readsMark = -1;
  batch.Run(seconds(60), [&] {
    if (readsMark < 0) {
      if (attempts() == 1 && !LockedRead(item->m_hMutex, item->m_bAssigned)) readsMark = g_clockReads;
    } else if (attemptsSeen.size() < 2 && g_clockReads >= readsMark + kReadsOfSixSteps) {
      attemptsSeen.push_back(attempts());
      g_clockNow = start + kRetryTime + static_cast<int>(attemptsSeen.size()) - 1;
      readsMark = g_clockReads;
    }
    return attemptsSeen.size() == 2 && attempts() >= 2;
  });
  batch.Stop();

  EXPECT_EQ(attemptsSeen, (std::vector<int>{1, 1})) << batch.Log().Text();
  EXPECT_EQ(attempts(), 2) << "no new pass once more than RetryTime seconds had passed";
}

// ------------------------------------------------------------------- HTTP

struct RedirectCase {
  const char* name;
  const char* location;  // as nginx sends it
};

class RedirectTest : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectTest, QueuesTheTargetAndFetchesIt) {
  NginxServer http(std::string("absolute_redirect off;\nlocation = /old/file.bin { return 302 ") +
                   GetParam().location + "; }");
  ASSERT_TRUE(http.Started());
  const std::string bytes = BinaryBytes(70000, 3);
  http.WriteFile("new/file.bin", bytes);

  Batch batch;
  batch.Add(http.BaseUrl() + "/old/file.bin");
  ASSERT_TRUE(batch.Run(seconds(60))) << batch.Log().Text();

  EXPECT_TRUE(batch.ReadLocal(http.SiteFolder() + "/new/file.bin") == bytes);
  // The request path is the target's own, without a doubled separator.
  EXPECT_NE(http.ReadLog().find("GET /new/file.bin HTTP/1.1\" 200"), std::string::npos) << http.ReadLog();
  EXPECT_TRUE(batch.QueuedUrls().empty());
}

INSTANTIATE_TEST_SUITE_P(Locations, RedirectTest,
                         ::testing::Values(RedirectCase{"Relative", "/new/file.bin"},
                                           RedirectCase{"Absolute", "http://127.0.0.1:$server_port/new/file.bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A redirect to a target the queue refuses (a line break or a NUL in it
// would reach a server as protocol text) cannot be followed: the item must
// stay queued, with a line in the log, and have its turn again in later
// passes, rather than leave the queue for a target that is never added.
class RefusedRedirectTest : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RefusedRedirectTest, KeepsTheItemQueuedAndSaysWhy) {
  NginxServer http(std::string("location = /old/file.bin { return 302 \"") + GetParam().location + "\"; }");
  ASSERT_TRUE(http.Started());
  Batch batch({5, 2, 0});
  batch.Add(http.BaseUrl() + "/old/file.bin");
  const std::vector<std::string> queued = batch.QueuedUrls();

  const bool ended = batch.Run(seconds(30), [&] { return batch.Log().Count("cannot be followed") >= 2; });

  EXPECT_FALSE(ended) << "the batch ended as if the item were done\n" << batch.Log().Text();
  EXPECT_GE(batch.Log().Count("cannot be followed"), 2) << batch.Log().Text();
  EXPECT_EQ(batch.QueuedUrls(), queued);
}

INSTANTIATE_TEST_SUITE_P(Locations, RefusedRedirectTest,
                         ::testing::Values(RedirectCase{"CrLfInThePath", "/new/file%0D%0A.bin"},
                                           RedirectCase{"NulInTheName", "/new/a%00.bin"},
                                           RedirectCase{"LineBreakInTheUser",
                                                        "http://us%0Aer@127.0.0.1:$server_port/new/file.bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Paths of the requests in nginx's access log, in order, with doubled
// slashes merged as nginx itself merges them.
std::vector<std::string> RequestedPaths(const std::string& accessLog) {
  std::vector<std::string> paths;
  const std::regex request("\"GET (\\S+) HTTP/1\\.1\"");
  for (auto it = std::sregex_iterator(accessLog.begin(), accessLog.end(), request); it != std::sregex_iterator(); ++it)
    paths.push_back(std::regex_replace((*it)[1].str(), std::regex("/+"), "/"));
  return paths;
}

// A chain of redirects that never ends is followed for 10 hops: the 11th
// target is not queued, its item stays queued (and is asked again in later
// passes, each time with the same answer).
struct EndlessRedirectCase {
  const char* name;
  const char* locations;
  std::vector<std::string> hops;  // the 11 paths requested, the user's first
};

class EndlessRedirectTest : public ::testing::TestWithParam<EndlessRedirectCase> {};

TEST_P(EndlessRedirectTest, StopsAfterTenHopsAndKeepsTheLastItemQueued) {
  NginxServer http(std::string("absolute_redirect off;\n") + GetParam().locations);
  ASSERT_TRUE(http.Started());
  const std::vector<std::string>& hops = GetParam().hops;
  Batch batch({5, 2, 0});
  batch.Add(http.BaseUrl() + hops.front());

  batch.Run(seconds(40), [&] { return batch.Log().Count("redirects in a row") > 0; });
  batch.Stop();

  ASSERT_EQ(batch.Log().Count("redirects in a row"), 1) << batch.Log().Text();
  const std::vector<std::string> requested = RequestedPaths(http.ReadLog());
  ASSERT_GE(requested.size(), hops.size()) << http.ReadLog();
  EXPECT_EQ(std::vector<std::string>(requested.begin(), requested.begin() + hops.size()), hops);
  for (std::size_t i = hops.size(); i < requested.size(); ++i)
    EXPECT_EQ(requested[i], hops.back()) << "request " << i << ": only the kept item is asked again";
  const std::vector<std::string> queued = batch.QueuedUrls();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].substr(queued[0].rfind(':') + 1), std::to_string(http.Port()) + hops.back());
}

std::vector<std::string> LoopHops() {
  std::vector<std::string> hops;
  for (int i = 0; i <= 10; ++i) hops.push_back(i % 2 ? "/loop/b" : "/loop/a");
  return hops;
}

std::vector<std::string> ChainHops() {
  std::vector<std::string> hops;
  for (int i = 0; i <= 10; ++i) hops.push_back("/chain/0" + std::string(i, 'x'));
  return hops;
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, EndlessRedirectTest,
    ::testing::Values(EndlessRedirectCase{"Loop",
                                          "location = /loop/a { return 302 /loop/b; }\n"
                                          "location = /loop/b { return 302 /loop/a; }",
                                          LoopHops()},
                      EndlessRedirectCase{"Chain", "location ~ ^/chain/(.*)$ { return 302 /chain/$1x; }", ChainHops()}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------ local files that cannot be made

// The download folder lies below a plain file, so no local file can be
// created there: the item must stay queued and the log must say why.
class UnwritableTest : public ::testing::TestWithParam<bool> {};

TEST_P(UnwritableTest, AFileThatCannotBeCreatedKeepsTheItemQueued) {
  const bool http = GetParam();
  std::unique_ptr<TestServer> server;
  if (http) {
    server = std::make_unique<NginxServer>();
  } else {
    server = std::make_unique<VsftpdServer>();
  }
  ASSERT_TRUE(server->Started());
  server->WriteFile("pub/a.bin", "payload");

  Batch batch;
  QTemporaryDir dir;
  const std::string blocker = dir.path().toStdString() + "/not-a-folder";
  std::ofstream(blocker) << "x";
  batch.SetDownloadDir(blocker + "/download");
  batch.Add(server->BaseUrl() + "/pub/a.bin");

  batch.Run(seconds(30), [&] { return batch.Log().Count("Cannot create the local file") > 0; });
  batch.Stop();

  EXPECT_GE(batch.Log().Count("Cannot create the local file"), 1) << batch.Log().Text();
  EXPECT_EQ(batch.QueuedUrls().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Schemes, UnwritableTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Http" : "Ftp"); });

// ----------------------------------------------------------------- stopping

// A slow download (the server limits the rate) stopped halfway: every thread
// ends, the partial file stays for a resume, and the item stays queued. While
// it ran, the item showed the whole size the server announced.
class StopTest : public ::testing::TestWithParam<bool> {};

TEST_P(StopTest, StoppingDuringADownloadEndsEveryThreadAndKeepsThePartialFile) {
  std::unique_ptr<TestServer> server;
  if (GetParam()) {
    server = std::make_unique<NginxServer>("limit_rate 300k;");
  } else {
    server = std::make_unique<VsftpdServer>("anon_max_rate=300000");
  }
  ASSERT_TRUE(server->Started());
  const std::string bytes = BinaryBytes(3000000, 9);
  server->WriteFile("big.bin", bytes);

  Batch batch;
  batch.Add(server->BaseUrl() + "/big.bin");
  CFileInfo* item = batch.Manager().GetSiteAt(0)->GetItemAt(0);
  std::int64_t sizeShown = -1;
  const bool ended = batch.Run(seconds(60), [&] {
    sizeShown = std::max(sizeShown, LockedRead(item->m_hMutex, item->m_nSize));
    return sizeShown >= 0 && batch.ReadLocal(server->SiteFolder() + "/big.bin").size() > 100000;
  });
  ASSERT_FALSE(ended) << "the download ended before it could be stopped";
  batch.Stop();

  EXPECT_FALSE(batch.Manager().IsRunning());
  const std::string partial = batch.ReadLocal(server->SiteFolder() + "/big.bin");
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), bytes.size());
  EXPECT_TRUE(bytes.compare(0, partial.size(), partial) == 0);
  EXPECT_EQ(batch.QueuedUrls().size(), 1u);
  EXPECT_EQ(sizeShown, static_cast<std::int64_t>(bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(Schemes, StopTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Http" : "Ftp"); });

TEST(BatchStatus, AnEmptyQueueEndsTheSchedulerAtOnce) {
  Batch batch;
  ASSERT_TRUE(batch.Run(seconds(10)));
  int running = -1, capacity = -1, transferring = -1;
  EXPECT_FALSE(batch.Manager().GetStatus(running, capacity, transferring));
}

}  // namespace
}  // namespace ferrow::test
