// `ferrow-cli go` as a user runs it: a child process on a list file, stopped
// by a signal or by --max-time, run again to resume.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <QTemporaryDir>

#include "batch_harness.h"
#include "engine/download_manager.h"
#include "engine/list_file.h"
#include "engine/siteinfo.h"
#include "support/servers.h"
#include "support/small_tmpfs.h"

extern char** environ;

namespace ferrow::test {
namespace {

using std::chrono::seconds;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t FileSize(const std::string& path) { return ReadWhole(path).size(); }

// A folder with a list file, a download folder and a private settings folder,
// and ferrow-cli run in it as a child process.
class CliWorkspace {
 public:
  // `listFile`: the list file's path, "queue.ftp" in the workspace when empty.
  explicit CliWorkspace(const std::string& listFile = "")
      : m_root(m_dir.path().toStdString()), m_listFile(listFile.empty() ? m_root + "/queue.ftp" : listFile) {}
  ~CliWorkspace() { Kill(); }

  std::string ListFile() const { return m_listFile; }
  std::string DownloadDir() const { return m_root + "/download"; }
  std::string Output() const { return ReadWhole(m_root + "/output.txt"); }

  // Runs a command to its end; returns its exit status.
  int Run(const std::vector<std::string>& args, seconds limit = seconds(120)) {
    Start(args);
    return Wait(limit);
  }

  void Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{FERROW_CLI_PATH, "--list", ListFile()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    const std::string config = "XDG_CONFIG_HOME=" + m_root + "/config";
    std::vector<char*> env{const_cast<char*>(config.c_str())};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(*e);
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = m_root + "/output.txt";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    ASSERT_EQ(posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, pointers.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  void Signal(int signalNumber) const { kill(m_pid, signalNumber); }

  // The exit status, -1 when it did not end within `limit` (it is then killed),
  // 128 + n when killed by signal n.
  int Wait(seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        Kill();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Waits until `done` holds, for at most `limit`.
  static bool WaitFor(const std::function<bool()>& done, seconds limit = seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The URLs of the list file as it is on disk now.
  std::vector<std::string> SavedQueue() const {
    CDownloadManager manager;
    EXPECT_TRUE(LoadListFile(manager, ListFile(), nullptr));
    return manager.GetQueueUrls();
  }

 private:
  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

  QTemporaryDir m_dir;
  std::string m_root;
  std::string m_listFile;
  pid_t m_pid = -1;
};

// ------------------------------------------------------------ stop and resume

struct ResumeCase {
  const char* name;
  bool http;
  const char* resumeMark;  // what the server's log shows for the resumed request
};

class GoResumeTest : public ::testing::TestWithParam<ResumeCase> {};

// Ctrl-C in the middle of a slow download keeps the partial file and the
// queue; the next run resumes it to the whole file.
TEST_P(GoResumeTest, InterruptedDownloadIsResumedByTheNextRun) {
  std::unique_ptr<TestServer> server;
  if (GetParam().http) {
    server = std::make_unique<NginxServer>("limit_rate 400k;");
  } else {
    server = std::make_unique<VsftpdServer>("anon_max_rate=400000");
  }
  ASSERT_TRUE(server->Started());
  const std::string bytes = BinaryBytes(2500000, 11);
  server->WriteFile("pub/big.bin", bytes);
  const std::string url = server->BaseUrl() + "/pub/big.bin";

  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", url}), 0) << cli.Output();
  cli.Start({"go", "-o", cli.DownloadDir(), "--retry-time", "1"});
  const std::string local = cli.DownloadDir() + "/127.0.0.1/pub/big.bin";
  ASSERT_TRUE(CliWorkspace::WaitFor([&] { return FileSize(local) > 200000; })) << cli.Output();
  cli.Signal(SIGINT);
  ASSERT_EQ(cli.Wait(seconds(30)), 130) << cli.Output();

  const std::string partial = ReadWhole(local);
  ASSERT_GT(partial.size(), 0u);
  ASSERT_LT(partial.size(), bytes.size());
  EXPECT_TRUE(bytes.compare(0, partial.size(), partial) == 0);
  EXPECT_EQ(cli.SavedQueue().size(), 1u);
  EXPECT_NE(cli.Output().find("Transferring,"), std::string::npos) << cli.Output();

  ASSERT_EQ(cli.Run({"go", "-o", cli.DownloadDir(), "--retry-time", "1"}), 0) << cli.Output();
  EXPECT_TRUE(ReadWhole(local) == bytes);
  EXPECT_TRUE(cli.SavedQueue().empty());
  EXPECT_NE(server->ReadLog().find(GetParam().resumeMark), std::string::npos) << server->ReadLog();
}

INSTANTIATE_TEST_SUITE_P(Schemes, GoResumeTest,
                         ::testing::Values(ResumeCase{"Ftp", false, "\"REST "},
                                           ResumeCase{"Http", true, "range=bytes= "}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- --max-time, -v

TEST(GoCli, MaxTimeStopsARunThatCannotFinishAndPrintsTheBatchLog) {
  const std::string url = "ftp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/a.bin";
  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", url}), 0) << cli.Output();

  EXPECT_EQ(cli.Run({"go", "-v", "-o", cli.DownloadDir(), "--retry-time", "1", "--max-time", "3"}), 1)
      << cli.Output();

  EXPECT_EQ(cli.SavedQueue().size(), 1u);
  const std::regex logLine("(^|\n)\\[[0-9]+\\] Connecting to 127\\.0\\.0\\.1:[0-9]+ as anonymous\\.\\.\\.\n");
  EXPECT_TRUE(std::regex_search(cli.Output(), logLine)) << cli.Output();
}

// A server that trickles a byte a second for ever: --speed-limit ends the
// transfer (the item stays queued for a later pass).
TEST(GoCli, SpeedLimitEndsATricklingTransfer) {
  ScriptedServer trickle(
      ScriptedServer::Script().ReadRequest().Send("HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n").Stream(1, 1));
  ASSERT_TRUE(trickle.Started());
  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", trickle.HttpUrl() + "/slow.bin"}), 0) << cli.Output();

  EXPECT_EQ(cli.Run({"go", "-v", "-o", cli.DownloadDir(), "--speed-limit", "100", "--speed-time", "2", "--max-time",
                     "8"}),
            1)
      << cli.Output();
  EXPECT_NE(cli.Output().find("Transfer slower than 100 bytes/s"), std::string::npos) << cli.Output();
  EXPECT_EQ(cli.SavedQueue().size(), 1u);
}

TEST(GoCli, AnEmptyQueueEndsAtOnceWithSuccess) {
  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", "ftp://127.0.0.1:1/x"}), 0);
  std::ofstream(cli.ListFile(), std::ios::trunc).close();
  EXPECT_EQ(cli.Run({"go", "-o", cli.DownloadDir()}), 0) << cli.Output();
}

// ------------------------------------------------ the list file after each change

// The run is killed outright in the middle of a mirror, so nothing is saved
// at exit: what the list file holds then must be what the run left to do.
// Every file of the tree is either whole on disk or still queued (itself or
// a folder above it).
TEST(GoCli, TheListFileHoldsTheQueueAfterEveryChange) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  std::vector<std::pair<std::string, std::string>> files;
  for (int d = 0; d < 3; ++d)
    for (int f = 0; f < 4; ++f) {
      const std::string path = "tree/d" + std::to_string(d) + "/f" + std::to_string(f) + ".bin";
      files.emplace_back(path, BinaryBytes(2000 + 100 * f, 17 * d + f));
      ftp.WriteFile(path, files.back().second);
    }

  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", ftp.BaseUrl() + "/tree/"}), 0);
  cli.Start({"go", "-o", cli.DownloadDir(), "--retry-time", "1"});
  const auto fetched = [&] {
    int count = 0;
    for (const auto& [path, bytes] : files)
      if (ReadWhole(cli.DownloadDir() + "/127.0.0.1/" + path) == bytes) ++count;
    return count;
  };
  ASSERT_TRUE(CliWorkspace::WaitFor([&] { return fetched() >= 4; })) << cli.Output();
  cli.Signal(SIGKILL);
  cli.Wait(seconds(10));

  const std::vector<std::string> saved = cli.SavedQueue();
  ASSERT_FALSE(saved.empty());
  const auto queuedUnder = [&](const std::string& path) {
    for (const auto& url : saved) {
      const std::string remote = url.substr(url.find('/', url.find("@") + 1));
      if (remote.back() == '/' ? ("/" + path).rfind(remote, 0) == 0 : remote == "/" + path) return true;
    }
    return false;
  };
  int wholeButQueued = 0;
  for (const auto& [path, bytes] : files) {
    const bool whole = ReadWhole(cli.DownloadDir() + "/127.0.0.1/" + path) == bytes;
    EXPECT_TRUE(whole || queuedUnder(path)) << path << " is neither fetched nor queued";
    if (whole && queuedUnder(path)) ++wholeButQueued;
  }
  // Only the items whose workers had just ended may be whole and still
  // queued; there are no more of those than run at once on the site.
  EXPECT_LE(wholeButQueued, 2) << "fetched items stay in the list file";
}

// The list file on a full disk: every save of the run fails. The run goes on
// with the queue in memory and says why each save failed; the file keeps the
// queue it had, and the exit status tells that the queue on disk is stale.
TEST(GoCli, SavesThatFailOnAFullDiskAreLoggedAndTheRunGoesOn) {
  NginxServer http;
  ASSERT_TRUE(http.Started());
  http.WriteFile("a.txt", "alpha");
  http.WriteFile("b.txt", "bravo");
  SmallTmpfs disk;
  ASSERT_TRUE(disk.Mounted());
  CliWorkspace cli(disk.PathOf("queue.ftp"));
  ASSERT_EQ(cli.Run({"add", http.BaseUrl() + "/a.txt", http.BaseUrl() + "/b.txt"}), 0) << cli.Output();
  const std::string before = ReadWhole(cli.ListFile());
  ASSERT_TRUE(disk.Fill());

  EXPECT_EQ(cli.Run({"go", "-o", cli.DownloadDir(), "--retry-time", "1"}), 1) << cli.Output();

  EXPECT_EQ(ReadWhole(cli.DownloadDir() + "/127.0.0.1/a.txt"), "alpha");
  EXPECT_EQ(ReadWhole(cli.DownloadDir() + "/127.0.0.1/b.txt"), "bravo");
  EXPECT_EQ(ReadWhole(cli.ListFile()), before);
  const std::string output = cli.Output();
  const std::regex saveFailed("Cannot save " + disk.PathOf("queue.ftp") + ": No space left on device");
  EXPECT_GE(std::distance(std::sregex_iterator(output.begin(), output.end(), saveFailed), std::sregex_iterator()), 2)
      << "one line per failed save: " << output;
}

// ------------------------------------------------------ what reaches the terminal

// A hostile server names a file so that printing the name would retitle and
// clear the user's terminal. go (its log with -v, its "Done" lines) and get
// print it escaped; the file on disk keeps its name as the server gave it.
TEST(GoCli, ANameFromAListingReachesTheConsoleEscaped) {
  const std::string hostile = "x\x1b]0;owned\x07\x1b[2Jy.txt";
  const std::string shown = "x\\x1b]0;owned\\x07\\x1b[2Jy.txt";
  PyFtpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  ftp.WriteFile("pub/" + hostile, "hostile");
  const auto hasControlBytes = [](const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '\x1b' || c == '\x07' || c == '\r'; });
  };

  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", ftp.BaseUrl() + "/pub/"}), 0) << cli.Output();
  ASSERT_EQ(cli.Run({"go", "-v", "-o", cli.DownloadDir(), "--retry-time", "1"}), 0) << cli.Output();
  EXPECT_EQ(ReadWhole(cli.DownloadDir() + "/127.0.0.1/pub/" + hostile), "hostile");
  EXPECT_NE(cli.Output().find("Done: " + ftp.BaseUrl() + "/pub/" + shown), std::string::npos) << cli.Output();
  EXPECT_FALSE(hasControlBytes(cli.Output())) << cli.Output();

  ASSERT_EQ(cli.Run({"get", "-v", "-o", cli.DownloadDir() + "/get", ftp.BaseUrl() + "/pub/x%1B]0;owned%07%1B[2Jy.txt"}),
            0)
      << cli.Output();
  EXPECT_EQ(ReadWhole(cli.DownloadDir() + "/get/127.0.0.1/pub/" + hostile), "hostile");
  EXPECT_NE(cli.Output().find(shown), std::string::npos) << cli.Output();
  EXPECT_FALSE(hasControlBytes(cli.Output())) << cli.Output();
}

}  // namespace
}  // namespace ferrow::test
