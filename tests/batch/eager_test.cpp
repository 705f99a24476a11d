// Eager mode end to end against real servers: the same bytes and the same
// commands per item as the default pace, the same limits (now reached at
// once), and failures paced by RetryTime.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "batch_harness.h"
#include "engine/fileinfo.h"
#include "engine/siteinfo.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

using std::chrono::seconds;

// The commands of a vsftpd protocol log in order, after the log-in, with the
// data connection's set-up (PORT, EPSV, PASV) as "DATA".
std::vector<std::string> CommandSequence(const std::string& vsftpdLog) {
  std::vector<std::string> commands;
  const std::regex command("FTP command: Client \"[^\"]*\", \"([^\"]*)\"");
  for (auto it = std::sregex_iterator(vsftpdLog.begin(), vsftpdLog.end(), command); it != std::sregex_iterator();
       ++it) {
    const std::string text = (*it)[1];
    const std::string verb = text.substr(0, text.find(' '));
    if (verb == "USER" || verb == "PASS") continue;
    commands.push_back(verb == "PORT" || verb == "EPSV" || verb == "PASV" ? "DATA" : text);
  }
  return commands;
}

const std::vector<std::pair<std::string, std::string>>& Tree() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"tree/a.bin", BinaryBytes(70000, 1)},     {"tree/b c.bin", BinaryBytes(1, 2)},
      {"tree/sub/c.bin", BinaryBytes(0, 3)},     {"tree/sub/d.bin", BinaryBytes(300000, 4)},
      {"tree/sub/deeper/e.bin", BinaryBytes(5000, 5)}, {"top.bin", BinaryBytes(12345, 6)},
  };
  return files;
}

// The same queue fetched in the default mode and in eager mode, each from a
// server of its own: the files are the same, byte for byte, and eager mode
// asks for no more than the default pace does.
TEST(EagerMode, FetchesTheSameBytesAsTheDefaultPaceWithFewerCommands) {
  std::map<bool, std::multiset<std::string>> commands;
  for (const bool eager : {false, true}) {
    SCOPED_TRACE(eager ? "eager" : "default");
    VsftpdServer ftp;
    ASSERT_TRUE(ftp.Started());
    for (const auto& [path, bytes] : Tree()) ftp.WriteFile(path, bytes);
    Batch batch({5, 3, 1, eager});
    batch.Add(ftp.BaseUrl() + "/tree/");
    batch.Add(ftp.BaseUrl() + "/top.bin");
    ASSERT_TRUE(batch.Run(seconds(120))) << batch.Log().Text();

    for (const auto& [path, bytes] : Tree())
      EXPECT_TRUE(batch.ReadLocal(ftp.SiteFolder() + "/" + path) == bytes) << path;
    EXPECT_TRUE(batch.QueuedUrls().empty());
    const std::vector<std::string> sequence = CommandSequence(ftp.ReadLog());
    commands[eager] = std::multiset<std::string>(sequence.begin(), sequence.end());
  }
  EXPECT_LT(commands[true].size(), commands[false].size());
  for (const char* file : {"a.bin", "b c.bin", "c.bin", "d.bin", "e.bin", "top.bin"}) {
    EXPECT_EQ(commands[false].count(std::string("CWD ") + file + "/"), 1u) << "the default pace probes " << file;
    EXPECT_EQ(commands[true].count(std::string("CWD ") + file + "/"), 0u) << "eager mode probed " << file;
  }
  EXPECT_EQ(commands[true].count("RETR /tree/sub/deeper/e.bin"), 1u);
}

// Eager mode does not probe names: a folder queued without its slash is
// first asked for as a file, and taken as the folder it is once refused.
TEST(EagerMode, AFolderQueuedWithoutItsSlashIsStillExpanded) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  for (const auto& [path, bytes] : Tree()) ftp.WriteFile(path, bytes);
  Batch batch({2, 1, 1, true});
  batch.Add(ftp.BaseUrl() + "/tree");
  ASSERT_TRUE(batch.Run(seconds(120))) << batch.Log().Text();
  for (const auto& [path, bytes] : Tree()) {
    if (path.rfind("tree/", 0) != 0) continue;
    EXPECT_TRUE(batch.ReadLocal(ftp.SiteFolder() + "/" + path) == bytes) << path;
  }
  EXPECT_TRUE(batch.QueuedUrls().empty());
}

struct SequenceCase {
  const char* name;
  bool eager;
  bool passive;
  std::vector<std::string> files;     // queued in this order, on one connection
  std::vector<std::string> expected;  // what the server is asked, in order
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class CommandSequenceTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(CommandSequenceTest, EachFileCostsTheCommandsOfItsPace) {
  const SequenceCase& c = GetParam();
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  for (const std::string& file : c.files) ftp.WriteFile(file.substr(1), BinaryBytes(1000 + file.size(), 7));
  Batch batch({1, 1, 1, c.eager});
  batch.Manager().SetPassive(c.passive);
  for (const std::string& file : c.files) batch.Add(ftp.BaseUrl() + file);
  ASSERT_TRUE(batch.Run(seconds(120))) << batch.Log().Text();

  for (const std::string& file : c.files)
    EXPECT_TRUE(batch.ReadLocal(ftp.SiteFolder() + file) == BinaryBytes(1000 + file.size(), 7)) << file;
  EXPECT_EQ(CommandSequence(ftp.ReadLog()), c.expected);
}

// Per file at the default pace: where am I, into the folder, is the name a
// folder (no), binary, data connection, the file, and back.
std::vector<std::string> DefaultPace(const std::vector<std::string>& files) {
  std::vector<std::string> commands;
  for (const std::string& file : files) {
    const std::size_t slash = file.rfind('/');
    const std::vector<std::string> step = {"PWD", "CWD " + file.substr(0, slash + 1),
                                           "CWD " + file.substr(slash + 1) + "/", "TYPE i", "DATA",
                                           "RETR " + file, "CWD /"};
    commands.insert(commands.end(), step.begin(), step.end());
  }
  return commands;
}

const std::vector<std::string> kOneFolder = {"/one/a.bin", "/one/b.bin", "/one/c.bin"};
const std::vector<std::string> kFolders = {"/x/a.bin", "/x/b.bin", "/y/a.bin", "/z/deep/a.bin", "/z/deep/b.bin"};

// Eager mode: the start folder once, each folder once (entered from the
// start folder), TYPE I once, and per file the data connection and RETR.
const std::vector<std::string> kEagerOneFolder = {"PWD",  "CWD /one/",         "TYPE i", "DATA", "RETR /one/a.bin",
                                                  "DATA", "RETR /one/b.bin", "DATA",   "RETR /one/c.bin"};
const std::vector<std::string> kEagerFolders = {
    "PWD",  "CWD /x/",        "TYPE i", "DATA",         "RETR /x/a.bin",        "DATA",  "RETR /x/b.bin",
    "CWD /", "CWD /y/",       "DATA",   "RETR /y/a.bin", "CWD /",               "CWD /z/deep/",
    "DATA", "RETR /z/deep/a.bin", "DATA", "RETR /z/deep/b.bin"};

INSTANTIATE_TEST_SUITE_P(
    Paces, CommandSequenceTest,
    testing::Values(SequenceCase{"EagerOneFolderActive", true, false, kOneFolder, kEagerOneFolder},
                    SequenceCase{"EagerOneFolderPassive", true, true, kOneFolder, kEagerOneFolder},
                    SequenceCase{"EagerFoldersActive", true, false, kFolders, kEagerFolders},
                    SequenceCase{"EagerFoldersPassive", true, true, kFolders, kEagerFolders},
                    SequenceCase{"DefaultFoldersActive", false, false, kFolders, DefaultPace(kFolders)},
                    SequenceCase{"DefaultFoldersPassive", false, true, kFolders, DefaultPace(kFolders)}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// Three slow sites (vsftpd limits the rate) with more items than the limits
// allow at once: the connections never exceed the limits, and eager mode
// opens as many as they allow.
// The most connections seen at once while eager mode fetches the slow sites
// with these limits; every file arrives.
void FetchSlowSitesEagerly(int maxThreads, int perSite, ConnectionPeaks& peaks) {
  Batch batch({maxThreads, perSite, 0, true});
  SlowSites sites(batch, 600000);
  ASSERT_TRUE(sites.Started());
  ASSERT_TRUE(batch.Run(seconds(180), [&] {
    peaks.Sample(sites.Ports());
    return false;
  })) << batch.Log().Text();
  sites.ExpectAllFetched(batch);
}

TEST(EagerMode, ReachesTheLimitsPerSiteAndInAllAndNeverExceedsThem) {
  constexpr int kPerSite = 2, kMaxThreads = 5;
  ConnectionPeaks peaks;
  FetchSlowSitesEagerly(kMaxThreads, kPerSite, peaks);
  EXPECT_EQ(peaks.mostPerSite, kPerSite);
  EXPECT_EQ(peaks.mostInAll, kMaxThreads);
}

// With threads to spare (ten for three sites of three items) only the
// per-site limit holds the connections back: exactly two per site, six in all.
TEST(EagerMode, ThePerSiteLimitHoldsWhileThreadsAreFree) {
  constexpr int kPerSite = 2, kMaxThreads = 10;
  ConnectionPeaks peaks;
  FetchSlowSitesEagerly(kMaxThreads, kPerSite, peaks);
  EXPECT_EQ(peaks.mostPerSite, kPerSite);
  EXPECT_EQ(peaks.mostInAll, 3 * kPerSite);
}

// A batch of small files changes its items' states by the hundred a second,
// and every refresh message wakes the receiver's thread (the window's): eager
// mode asks for at most one a tenth of a second, besides the two that tell
// the batch's end (the scheduler's last word, and its thread's).
TEST(EagerMode, AsksForRefreshesAtAPaceNotOnceAChange) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  constexpr int kFiles = 200;
  Batch batch({4, 4, 1, true});
  for (int i = 0; i < kFiles; ++i) {
    ftp.WriteFile("many/f" + std::to_string(i), BinaryBytes(100 + i, i));
    batch.Add(ftp.BaseUrl() + "/many/f" + std::to_string(i));
  }
  int refreshes = 0;
  batch.OnEachRefresh([&] { ++refreshes; });
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(batch.Run(seconds(120))) << batch.Log().Text();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(batch.QueuedUrls().empty());
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
  EXPECT_GE(refreshes, 1);
  EXPECT_LE(refreshes, tenths + 1 + 2) << kFiles << " files in " << tenths << " tenths of a second";
}

// The pace holds nothing back for long: while a slow file transfers, the
// receiver is asked to refresh and finds it transferring.
TEST(EagerMode, AFileIsToldAsTransferringWhileItTransfers) {
  VsftpdServer ftp("anon_max_rate=200000");
  ASSERT_TRUE(ftp.Started());
  ftp.WriteFile("slow.bin", BinaryBytes(400000, 9));
  Batch batch({1, 1, 1, true});
  batch.Add(ftp.BaseUrl() + "/slow.bin");
  bool toldTransferring = false;
  batch.OnEachRefresh([&] {
    CMutexLock lock(batch.Manager().GetMutex());
    CSiteInfo* site = batch.Manager().GetSiteAt(0);
    const CFileInfo* item = site && site->GetItemCount() > 0 ? site->GetItemAt(0) : nullptr;
    if (item && LockedRead(item->m_hMutex, item->m_bTransferring)) toldTransferring = true;
  });
  ASSERT_TRUE(batch.Run(seconds(60))) << batch.Log().Text();
  EXPECT_TRUE(batch.ReadLocal(ftp.SiteFolder() + "/slow.bin") == BinaryBytes(400000, 9));
  EXPECT_TRUE(toldTransferring);
}

// Three small files, pub/f0 to pub/f2, on the server and queued in order.
constexpr int kSmallFiles = 3;
std::string SmallFileBytes(int i) { return BinaryBytes(2000 + i, i); }
void QueueSmallFiles(VsftpdServer& ftp, Batch& batch) {
  for (int i = 0; i < kSmallFiles; ++i) {
    ftp.WriteFile("pub/f" + std::to_string(i), SmallFileBytes(i));
    batch.Add(ftp.BaseUrl() + "/pub/f" + std::to_string(i));
  }
}

// A stop asked for while the first finished item leaves the queue: its
// worker's logged-in connection goes to no other item, and the batch ends.
TEST(EagerMode, AStopAskedAsAnItemEndsHandsTheConnectionToNoOtherItem) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  Batch batch({1, 1, 1, true});
  QueueSmallFiles(ftp, batch);
  batch.AfterEachSave([&] {
    if (batch.QueuedUrls().size() == 2) batch.Manager().RequestStop();
  });
  EXPECT_TRUE(batch.Run(seconds(60))) << "the batch did not end by itself";
  // Nothing went out after the first file's RETR, not even a data connection's set-up.
  const std::vector<std::string> commands = CommandSequence(ftp.ReadLog());
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "RETR /pub/f0") << testing::PrintToString(commands);
  EXPECT_EQ(batch.QueuedUrls().size(), 2u);
}

// Eager mode turned off while the first finished item leaves the queue: the
// next item goes at the default pace (it asks for the folder it is in), as a
// worker started then would, and so do the items after it.
TEST(EagerMode, TurnedOffAsAnItemEndsTheNextItemGoesAtTheDefaultPace) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  Batch batch({1, 1, 0, true});
  QueueSmallFiles(ftp, batch);
  batch.AfterEachSave([&] {
    if (batch.QueuedUrls().size() == 2) batch.Manager().SetEager(false);
  });
  ASSERT_TRUE(batch.Run(seconds(60))) << batch.Log().Text();
  const std::vector<std::string> commands = CommandSequence(ftp.ReadLog());
  const auto retrieval = [&](int i) {
    return std::find(commands.begin(), commands.end(), "RETR /pub/f" + std::to_string(i));
  };
  ASSERT_TRUE(retrieval(kSmallFiles - 1) != commands.end()) << testing::PrintToString(commands);
  for (int i = 1; i < kSmallFiles; ++i)
    EXPECT_TRUE(std::find(retrieval(i - 1), retrieval(i), "PWD") != retrieval(i))
        << "f" << i << " went eagerly: " << testing::PrintToString(commands);
  for (int i = 0; i < kSmallFiles; ++i)
    EXPECT_TRUE(batch.ReadLocal(ftp.SiteFolder() + "/pub/f" + std::to_string(i)) == SmallFileBytes(i));
}

// Items stopped with their batch while they transfer are no failures to
// pace: the next batch resumes them at once. The test clock stands still, so
// an item held back for RetryTime would never start again.
TEST(EagerMode, ItemsStoppedWithTheBatchStartAtOnceInTheNextBatch) {
  TestClockInUse clock;
  VsftpdServer ftp("anon_max_rate=200000");
  ASSERT_TRUE(ftp.Started());
  Batch batch({2, 2, 600, true});
  const std::string bytes = BinaryBytes(600000, 3);
  for (const char* name : {"a.bin", "b.bin"}) {
    ftp.WriteFile(std::string("pub/") + name, bytes);
    batch.Add(ftp.BaseUrl() + "/pub/" + name);
  }
  const auto bothTransferring = [&] { return batch.Log().Count("150 Opening") >= 2; };
  batch.Run(seconds(60), bothTransferring);
  ASSERT_TRUE(bothTransferring()) << batch.Log().Text();
  ASSERT_EQ(batch.QueuedUrls().size(), 2u);

  EXPECT_TRUE(batch.Run(seconds(60))) << "the stopped items were not taken up again";
  for (const char* name : {"a.bin", "b.bin"})
    EXPECT_TRUE(batch.ReadLocal(ftp.SiteFolder() + "/pub/" + name) == bytes) << name;
  EXPECT_TRUE(batch.QueuedUrls().empty());
}

// Steps of the scheduler, counted by its reads of the test clock: it reads it
// at least once a step, and takes a step at least every half second.
constexpr int kReadsOfSixSteps = 12;

// A server that refuses us: eager mode tries as many items as the site
// allows at once, then leaves the site alone until more than RetryTime
// seconds have passed, and tries again with one connection.
TEST(EagerMode, ASiteThatRefusesUsIsLeftAloneForRetryTime) {
  constexpr int kRetryTime = 5, kPerSite = 2;
  TestClockInUse clock;
  const std::int64_t start = g_clockNow;
  Batch batch({5, kPerSite, kRetryTime, true});
  const std::string site = "ftp://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  for (const char* name : {"/a.bin", "/b.bin", "/c.bin"}) batch.Add(site + name);
  CSiteInfo* refused = batch.Manager().GetSiteAt(0);
  const auto attempts = [&] { return batch.Log().Count("Connecting to"); };
  const auto anyAssigned = [&] {
    CMutexLock lock(batch.Manager().GetMutex());
    return !refused->GetAssignedItems().empty();
  };

  // Attempts seen six steps after the first ones failed, at the start time,
  // at start + RetryTime and at start + RetryTime + 1.
  std::vector<int> attemptsSeen;
  int readsMark = -1;
  batch.Run(seconds(60), [&] {
    if (readsMark < 0) {
      if (attempts() == kPerSite && !anyAssigned()) readsMark = g_clockReads;
    } else if (g_clockReads >= readsMark + kReadsOfSixSteps && !anyAssigned()) {
      attemptsSeen.push_back(attempts());
      g_clockNow = start + kRetryTime + static_cast<int>(attemptsSeen.size()) - 1;
      readsMark = g_clockReads;
    }
    return attemptsSeen.size() == 3;
  });
  batch.Stop();

  EXPECT_EQ(attemptsSeen, (std::vector<int>{kPerSite, kPerSite, kPerSite + 1})) << batch.Log().Text();
  EXPECT_EQ(batch.QueuedUrls().size(), 3u);
}

// A file the server does not have fails on a healthy site: the other items
// are fetched at once, the failed one is asked for again only when more than
// RetryTime seconds have passed.
TEST(EagerMode, AFailedItemIsTriedAgainOnlyAfterRetryTime) {
  constexpr int kRetryTime = 5;
  TestClockInUse clock;
  const std::int64_t start = g_clockNow;
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  Batch batch({5, 2, kRetryTime, true});
  batch.Add(ftp.BaseUrl() + "/pub/missing.bin");
  for (int i = 0; i < 4; ++i) {
    ftp.WriteFile("pub/f" + std::to_string(i), BinaryBytes(3000 + i, i));
    batch.Add(ftp.BaseUrl() + "/pub/f" + std::to_string(i));
  }
  const auto asked = [&] { return batch.Log().Count("retr /pub/missing.bin"); };

  std::vector<int> askedSeen;
  int readsMark = -1;
  batch.Run(seconds(60), [&] {
    if (readsMark < 0) {
      if (batch.QueuedUrls().size() == 1 && asked() == 1) readsMark = g_clockReads;
    } else if (askedSeen.empty() && g_clockReads >= readsMark + kReadsOfSixSteps) {
      askedSeen.push_back(asked());
      g_clockNow = start + kRetryTime + 1;
    } else if (!askedSeen.empty() && asked() == 2) {
      askedSeen.push_back(asked());
    }
    return askedSeen.size() == 2;
  });
  batch.Stop();

  EXPECT_EQ(askedSeen, (std::vector<int>{1, 2})) << batch.Log().Text();
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(batch.ReadLocal(ftp.SiteFolder() + "/pub/f" + std::to_string(i)) == BinaryBytes(3000 + i, i));
  EXPECT_EQ(batch.QueuedUrls().size(), 1u);
}

}  // namespace
}  // namespace ferrow::test
