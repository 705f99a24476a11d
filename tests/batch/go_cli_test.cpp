// `ferrow-cli go` as a user runs it: a child process on a list file, stopped
// by a signal or by --max-time, run again to resume; HTTPS items and
// redirects between http and https, passive mode, an IPv6 site.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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
#include "support/certificates.h"
#include "support/killed_mirror.h"
#include "support/local_files.h"
#include "support/servers.h"
#include "support/small_tmpfs.h"
#include "support/waiting.h"

extern char** environ;

namespace ferrow::test {
namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;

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
      : m_root(m_dir.path().toStdString()),
        m_output(m_root + "/output.txt"),
        m_listFile(listFile.empty() ? m_root + "/queue.ftp" : listFile) {
    std::filesystem::create_directory(RuntimeDir());
  }
  // A second program of the same user in the same place, running beside the
  // first: its list file, folders and settings, its own output.
  // `listFile`, when given, names the same list file another way (a link).
  struct Beside {
    const CliWorkspace& first;
    std::string listFile = "";
  };
  explicit CliWorkspace(const Beside& other)
      : m_root(other.first.m_root), m_output(m_dir.path().toStdString() + "/output.txt"),
        m_listFile(other.listFile.empty() ? other.first.m_listFile : other.listFile) {}
  ~CliWorkspace() { Kill(); }

  std::string Root() const { return m_root; }
  std::string ListFile() const { return m_listFile; }
  std::string DownloadDir() const { return m_root + "/download"; }
  // The user's runtime folder as the program sees it ($XDG_RUNTIME_DIR).
  std::string RuntimeDir() const { return m_root + "/runtime"; }
  std::string Output() const { return ReadWhole(m_output); }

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
    const std::string runtime = "XDG_RUNTIME_DIR=" + RuntimeDir();
    std::vector<char*> env{const_cast<char*>(config.c_str()), const_cast<char*>(runtime.c_str())};
    for (char** e = environ; *e; ++e) {
      const std::string variable(*e);
      if (variable.rfind("XDG_CONFIG_HOME=", 0) != 0 && variable.rfind("XDG_RUNTIME_DIR=", 0) != 0)
        env.push_back(*e);
    }
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
  std::string m_output;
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
  const std::string local = cli.DownloadDir() + "/" + server->SiteFolder() + "/pub/big.bin";
  ASSERT_TRUE(WaitFor([&] { return FileSize(local) > 200000; }, seconds(60))) << cli.Output();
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

// ------------------------------------------------ HTTP paths and local names

// The requests of nginx's access log ("GET /a HTTP/1.1"), in order.
std::vector<std::string> RequestLines(const std::string& accessLog) {
  std::vector<std::string> requests;
  const std::regex request("\"([A-Z]+ [^\"]* HTTP/1\\.[01])\"");
  for (auto it = std::sregex_iterator(accessLog.begin(), accessLog.end(), request); it != std::sregex_iterator(); ++it)
    requests.push_back((*it)[1]);
  return requests;
}

// What the server is asked for and where the file lands are the same from
// `go` and from `get`: the path as queued (no doubled slash), a URL ending in
// "/" saved as index.html, and nothing left behind by a redirect, not even
// when it sends a name to the folder of the same name (as nginx does for a
// folder asked for without its slash).
struct HttpPathCase {
  const char* name;
  const char* path;                   // of the URL
  std::vector<std::string> requests;  // what the server sees, in order
  const char* saved;                  // the only file below the download folder's host folder
};

class HttpPathTest : public ::testing::TestWithParam<HttpPathCase> {};

TEST_P(HttpPathTest, GoAndGetRequestThePathAsQueuedAndSaveTheSameFile) {
  NginxServer http;
  ASSERT_TRUE(http.Started());
  http.WriteFile("a", "root file");
  http.WriteFile("sub/h.txt", "file in a folder");
  http.WriteFile("sub/index.html", "folder index");
  const std::string url = http.BaseUrl() + GetParam().path;
  const std::string saved = http.SiteFolder() + "/" + GetParam().saved;

  CliWorkspace cli;
  const std::string goDir = cli.DownloadDir() + "/go";
  const std::string getDir = cli.DownloadDir() + "/get";
  ASSERT_EQ(cli.Run({"add", url}), 0) << cli.Output();
  EXPECT_EQ(cli.Run({"go", "-o", goDir, "--retry-time", "1", "--max-time", "20"}), 0) << cli.Output();
  EXPECT_EQ(cli.Run({"get", url, "-o", getDir}), 0) << cli.Output();

  for (const std::string& dir : {goDir, getDir}) {
    EXPECT_EQ(FilesBelow(dir), std::vector<std::string>{saved}) << dir;
    EXPECT_EQ(ReadWhole(dir + "/" + saved), ReadWhole(http.Root() + "/" + GetParam().saved)) << dir;
  }
  std::vector<std::string> expected = GetParam().requests;  // from go, then from get
  expected.insert(expected.end(), GetParam().requests.begin(), GetParam().requests.end());
  WaitFor([&] { return RequestLines(http.ReadLog()).size() >= expected.size(); }, seconds(5));
  EXPECT_EQ(RequestLines(http.ReadLog()), expected) << http.ReadLog();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HttpPathTest,
    ::testing::Values(HttpPathCase{"FileAtTheRoot", "/a", {"GET /a HTTP/1.1"}, "a"},
                      HttpPathCase{"FileInAFolder", "/sub/h.txt", {"GET /sub/h.txt HTTP/1.1"}, "sub/h.txt"},
                      HttpPathCase{"Folder", "/sub/", {"GET /sub/ HTTP/1.1"}, "sub/index.html"},
                      HttpPathCase{"FolderWithoutItsSlash",
                                   "/sub",
                                   {"GET /sub HTTP/1.1", "GET /sub/ HTTP/1.1"},
                                   "sub/index.html"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- a full disk

// The disk fills up during the download: go, even without -v, and get print
// a line that names the file and gives the system's reason.
class FullDiskCliTest : public ::testing::TestWithParam<bool> {};

TEST_P(FullDiskCliTest, GoAndGetNameTheFileAndTheReason) {
  std::unique_ptr<TestServer> server;
  if (GetParam()) {
    server = std::make_unique<NginxServer>();
  } else {
    server = std::make_unique<VsftpdServer>();
  }
  ASSERT_TRUE(server->Started());
  server->WriteFile("pub/big.bin", BinaryBytes(3000000, 13));
  const std::string url = server->BaseUrl() + "/pub/big.bin";
  SmallTmpfs disk(1 << 20);
  ASSERT_TRUE(disk.Mounted());
  const auto reason = [&](const std::string& dir) {
    return "Cannot write the local file \"" + dir + "/" + server->SiteFolder() + "/pub/big.bin\": No space left on device";
  };

  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", url}), 0) << cli.Output();
  EXPECT_EQ(cli.Run({"go", "-o", disk.Path() + "/go", "--retry-time", "1", "--max-time", "5"}), 1) << cli.Output();
  EXPECT_NE(cli.Output().find(reason(disk.Path() + "/go")), std::string::npos) << cli.Output();
  EXPECT_EQ(cli.SavedQueue().size(), 1u);

  EXPECT_EQ(cli.Run({"get", url, "-o", disk.Path() + "/get"}), 1) << cli.Output();
  EXPECT_NE(cli.Output().find("TARN_ERROR_FILECREATE"), std::string::npos) << cli.Output();
  EXPECT_NE(cli.Output().find(reason(disk.Path() + "/get")), std::string::npos) << cli.Output();
}

INSTANTIATE_TEST_SUITE_P(Schemes, FullDiskCliTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Http" : "Ftp"); });

// ------------------------------------------------------------ listing files

// A listing is received into a temporary file of the program's private folder,
// never into the download folder; a file left there by a run killed during
// the listing is removed by the next run.
TEST(GoCli, AListingKilledHalfwayLeavesNothingInTheDownloadFolderAndTheNextRunCleansUp) {
  using Script = ScriptedServer::Script;
  Script script;
  script.SendLine("220 ready").Expect("user anonymous").SendLine("331 password").ReadLine().SendLine("230 in");
  script.Expect("pwd").SendLine("257 \"/\"").Expect("cwd /pub/").SendLine("250 ok");
  script.ExpectMatch(R"(port 127,0,0,1,\d+,\d+)").SendLine("200 ok").Expect("nlst").SendLine("150 listing");
  script.SendData("a.txt\r\n", /*keepOpen=*/true).GoSilent();
  ScriptedServer ftp(script);
  ASSERT_TRUE(ftp.Started());

  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", ftp.BaseUrl() + "/pub/"}), 0) << cli.Output();
  cli.Start({"go", "-o", cli.DownloadDir()});
  // Wherever the listing goes: a file named ftp... that holds what was sent.
  const auto listingFiles = [&] {
    std::vector<std::string> found;
    for (const std::string& file : FilesBelow(cli.Root()))
      if (std::filesystem::path(file).filename().string().rfind("ftp", 0) == 0 &&
          ReadWhole(cli.Root() + "/" + file) == "a.txt\r\n")
        found.push_back(file);
    return found;
  };
  ASSERT_TRUE(WaitFor([&] { return !listingFiles().empty(); }, seconds(60))) << ftp.Events() << cli.Output();
  cli.Signal(SIGKILL);
  cli.Wait(seconds(10));

  const std::vector<std::string> left = listingFiles();
  ASSERT_EQ(left.size(), 1u);
  const std::string privateDir = "runtime/ferrow-" + std::to_string(geteuid());
  EXPECT_EQ(std::filesystem::path(left[0]).parent_path().string(), privateDir);
  EXPECT_TRUE(FilesBelow(cli.DownloadDir()).empty());
  struct stat info {};
  ASSERT_EQ(::stat((cli.Root() + "/" + privateDir).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The server is silent now: the next run gets nowhere, but cleans up.
  EXPECT_EQ(cli.Run({"go", "-o", cli.DownloadDir(), "--max-time", "2"}), 1) << cli.Output();
  EXPECT_TRUE(listingFiles().empty());
  EXPECT_TRUE(FilesBelow(cli.Root() + "/" + privateDir).empty());
}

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

// The redirect's target holds an escaped CR LF, which the queue refuses: the
// run must not report success with the item gone and nothing fetched.
TEST(GoCli, ARedirectToATargetTheQueueRefusesKeepsTheItem) {
  NginxServer http("location = /old.bin { return 302 \"/new%0D%0A.bin\"; }");
  ASSERT_TRUE(http.Started());
  const std::string url = http.BaseUrl() + "/old.bin";
  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", url}), 0) << cli.Output();

  EXPECT_EQ(cli.Run({"go", "-o", cli.DownloadDir(), "--retry-time", "0", "--max-time", "3"}), 1) << cli.Output();

  const std::vector<std::string> saved = cli.SavedQueue();
  ASSERT_EQ(saved.size(), 1u) << cli.Output();
  EXPECT_NE(saved[0].find(":" + std::to_string(http.Port()) + "/old.bin"), std::string::npos) << saved[0];
  EXPECT_NE(cli.Output().find("1 item left in the queue."), std::string::npos) << cli.Output();
}

// A server that trickles a byte a second for ever: --speed-limit ends the
// transfer (the item stays queued for a later pass).
TEST(GoCli, SpeedLimitEndsATricklingTransfer) {
  ScriptedServer trickle(
      ScriptedServer::Script().ReadRequest().Send("HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n").Stream("x", 1));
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
  const MirrorTree tree = MirrorTree::Make("tree", 3, 4, 2000);
  for (const auto& [path, bytes] : tree.files) ftp.WriteFile(path, bytes);

  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", ftp.BaseUrl() + "/tree/"}), 0);
  cli.Start({"go", "-o", cli.DownloadDir(), "--retry-time", "1"});
  const std::string siteDir = cli.DownloadDir() + "/" + ftp.SiteFolder();
  ASSERT_TRUE(WaitFor([&] { return tree.WholeBelow(siteDir) >= 4; }, seconds(60))) << cli.Output();
  cli.Signal(SIGKILL);
  cli.Wait(seconds(10));

  const std::vector<std::string> saved = cli.SavedQueue();
  ASSERT_FALSE(saved.empty());
  const KilledMirror left = CheckKilledMirror(tree, siteDir, saved);
  for (const std::string& path : left.lost) ADD_FAILURE() << path << " is neither fetched nor queued";
  // Only the items whose workers had just ended may be whole and still
  // queued; there are no more of those than run at once on the site.
  EXPECT_LE(left.wholeButQueued, 2) << "fetched items stay in the list file";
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

  EXPECT_EQ(ReadWhole(cli.DownloadDir() + "/" + http.SiteFolder() + "/a.txt"), "alpha");
  EXPECT_EQ(ReadWhole(cli.DownloadDir() + "/" + http.SiteFolder() + "/b.txt"), "bravo");
  EXPECT_EQ(ReadWhole(cli.ListFile()), before);
  const std::string output = cli.Output();
  const std::regex saveFailed("Cannot save " + disk.PathOf("queue.ftp") + ": No space left on device");
  EXPECT_GE(std::distance(std::sregex_iterator(output.begin(), output.end(), saveFailed), std::sregex_iterator()), 2)
      << "one line per failed save: " << output;
}

// ------------------------------------------------------------- eager mode

// go --eager mirrors a tree, the same files byte for byte, and empties the
// queue; `config Eager 1` makes it the mode of every run.
TEST(GoCli, EagerModeFromTheOptionOrTheSettingFetchesEveryFile) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  std::vector<std::pair<std::string, std::string>> files;
  for (int f = 0; f < 40; ++f) {
    files.emplace_back("tree/d" + std::to_string(f % 4) + "/f" + std::to_string(f), BinaryBytes(100 * f, f));
    ftp.WriteFile(files.back().first, files.back().second);
  }

  CliWorkspace cli;
  for (const std::vector<std::string>& eager : {std::vector<std::string>{"--eager"}, std::vector<std::string>{}}) {
    if (eager.empty()) {
      ASSERT_EQ(cli.Run({"config", "Eager", "1"}), 0) << cli.Output();
    }
    const std::string dir = cli.DownloadDir() + (eager.empty() ? "/setting" : "/option");
    ASSERT_EQ(cli.Run({"add", ftp.BaseUrl() + "/tree/"}), 0) << cli.Output();
    std::vector<std::string> go{"go", "-o", dir, "--per-site", "4"};
    go.insert(go.end(), eager.begin(), eager.end());
    ASSERT_EQ(cli.Run(go, seconds(60)), 0) << cli.Output();
    for (const auto& [path, bytes] : files) EXPECT_TRUE(ReadWhole(dir + "/" + ftp.SiteFolder() + "/" + path) == bytes) << path;
    EXPECT_TRUE(cli.SavedQueue().empty());
  }
}

// ------------------------------------------------------------- a large queue

// A queue of 100,000 items on a server that refuses us: list shows them all
// in order, and go, in either mode, stops when --max-time says and leaves the
// list file holding the whole queue.
TEST(GoCli, AQueueOfAHundredThousandItemsIsListedAndKeptByARunCutShort) {
  CliWorkspace cli;
  const std::string site = "ftp://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  std::vector<std::string> queued, shown;
  {
    CDownloadManager manager;
    for (int i = 0; i < 100000; ++i)
      ASSERT_TRUE(manager.AddUrl(site + "/d" + std::to_string(i % 50) + "/f" + std::to_string(i)));
    ASSERT_TRUE(SaveListFile(manager, cli.ListFile(), nullptr));
    queued = manager.GetQueueUrls();
    shown = manager.GetShownQueueUrls(false);
  }

  ASSERT_EQ(cli.Run({"list"}), 0);
  std::istringstream listed(cli.Output());
  std::vector<std::string> lines;
  for (std::string line; std::getline(listed, line);) lines.push_back(line);
  EXPECT_TRUE(lines == shown) << lines.size() << " lines";

  for (const char* mode : {"--retry-time=1", "--eager"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(cli.Run({"go", "-o", cli.DownloadDir(), mode, "--max-time", "2"}, seconds(60)), 1) << cli.Output();
    EXPECT_NE(cli.Output().find("100000 items left in the queue."), std::string::npos) << cli.Output();
    EXPECT_TRUE(cli.SavedQueue() == queued);
  }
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
  EXPECT_EQ(ReadWhole(cli.DownloadDir() + "/" + ftp.SiteFolder() + "/pub/" + hostile), "hostile");
  EXPECT_NE(cli.Output().find("Done: " + ftp.BaseUrl() + "/pub/" + shown), std::string::npos) << cli.Output();
  EXPECT_FALSE(hasControlBytes(cli.Output())) << cli.Output();

  ASSERT_EQ(cli.Run({"get", "-v", "-o", cli.DownloadDir() + "/get", ftp.BaseUrl() + "/pub/x%1B]0;owned%07%1B[2Jy.txt"}),
            0)
      << cli.Output();
  EXPECT_EQ(ReadWhole(cli.DownloadDir() + "/get/" + ftp.SiteFolder() + "/pub/" + hostile), "hostile");
  EXPECT_NE(cli.Output().find(shown), std::string::npos) << cli.Output();
  EXPECT_FALSE(hasControlBytes(cli.Output())) << cli.Output();
}

// ------------------------------------------------ HTTPS, passive mode, IPv6

// The scheme flag of the first site in a list file.
std::int32_t FirstSchemeFlag(const std::string& listFile) {
  const std::string bytes = ReadWhole(listFile);
  if (bytes.size() < 8) return -1;
  return static_cast<std::int32_t>(static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8);
}

// The test's own authority reaches ferrow-cli through SSL_CERT_FILE.
TEST(GoCli, HttpsItemsAndRedirectsBetweenHttpAndHttpsArrive) {
  const CertificateFiles files = TestAuthority::Get().Issue("IP:127.0.0.1");
  NginxServer target(HttpsOptions(files));
  ASSERT_TRUE(target.Started());
  NginxServer plain("location = /to-tls.bin { return 302 " + target.BaseUrl() + "/from-plain.bin; }");
  ASSERT_TRUE(plain.Started());
  NginxServer secure(HttpsOptions(files, "location = /to-plain.bin { return 301 " + plain.BaseUrl() + "/plain.bin; }"));
  ASSERT_TRUE(secure.Started());
  secure.WriteFile("secure.bin", BinaryBytes(700000, 1));
  target.WriteFile("from-plain.bin", BinaryBytes(5000, 2));
  plain.WriteFile("plain.bin", BinaryBytes(6000, 3));

  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", secure.BaseUrl() + "/secure.bin", secure.BaseUrl() + "/to-plain.bin",
                     plain.BaseUrl() + "/to-tls.bin"}),
            0)
      << cli.Output();
  EXPECT_EQ(FirstSchemeFlag(cli.ListFile()), 2) << "https is stored as 2";
  ASSERT_EQ(cli.SavedQueue().size(), 3u);
  EXPECT_EQ(cli.SavedQueue()[0].rfind("https://", 0), 0u);

  ASSERT_EQ(cli.Run({"go", "-o", cli.DownloadDir(), "--retry-time", "1"}), 0) << cli.Output();
  const auto local = [&](const TestServer& server, const std::string& name) {
    return ReadWhole(cli.DownloadDir() + "/" + server.SiteFolder() + "/" + name);
  };
  EXPECT_TRUE(local(secure, "secure.bin") == BinaryBytes(700000, 1));
  EXPECT_TRUE(local(target, "from-plain.bin") == BinaryBytes(5000, 2));
  EXPECT_TRUE(local(plain, "plain.bin") == BinaryBytes(6000, 3));
  EXPECT_NE(cli.Output().find("Done: " + target.BaseUrl() + "/from-plain.bin"), std::string::npos) << cli.Output();
  EXPECT_TRUE(cli.SavedQueue().empty());
}

// Without -v the batch log is not shown, but why an https item cannot be
// fetched is: the user has to judge the certificate.
TEST(GoCli, ACertificateThatIsNotAcceptedKeepsTheItemAndSaysWhy) {
  NginxServer secure(HttpsOptions(TestAuthority::Get().SelfSigned("IP:127.0.0.1")));
  ASSERT_TRUE(secure.Started());
  secure.WriteFile("a.bin", "never");
  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", secure.BaseUrl() + "/a.bin"}), 0) << cli.Output();

  EXPECT_EQ(cli.Run({"go", "-o", cli.DownloadDir(), "--retry-time", "1", "--max-time", "3"}), 1) << cli.Output();

  EXPECT_NE(cli.Output().find("Certificate not trusted: certificate verify failed: self-signed certificate "
                              "(TARN_ERROR_CERTIFICATE)"),
            std::string::npos)
      << cli.Output();
  EXPECT_EQ(cli.SavedQueue().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(cli.DownloadDir() + "/" + secure.SiteFolder() + "/a.bin"));
  EXPECT_EQ(secure.ReadLog().find("GET"), std::string::npos) << "the request went out";
}

// MaxTries: an item that fails that often is kept in the list file, named,
// and not tried again by this run or the next, until retry makes it eligible
// again. go then ends with exit status 1 although nothing is running.
TEST(GoCli, AnItemGivenUpAfterMaxTriesIsKeptNamedAndTriedAgainOnlyAfterRetry) {
  NginxServer http;
  ASSERT_TRUE(http.Started());
  http.WriteFile("a.bin", "aaa");
  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", http.BaseUrl() + "/a.bin", http.BaseUrl() + "/late.bin"}), 0) << cli.Output();
  const auto requestsForLate = [&] { return CountOf(http.ReadLog(), "GET /late.bin "); };

  EXPECT_EQ(cli.Run({"go", "-o", cli.DownloadDir(), "--retry-time", "0", "--max-tries", "2"}), 1) << cli.Output();
  EXPECT_EQ(ReadWhole(cli.DownloadDir() + "/" + http.SiteFolder() + "/a.bin"), "aaa");
  EXPECT_EQ(requestsForLate(), 2) << http.ReadLog();
  EXPECT_THAT(cli.Output(), HasSubstr("1 item failed and will not be tried again (see retry):\n  " +
                                      http.BaseUrl() + "/late.bin: 404 Not Found\n"));
  ASSERT_EQ(cli.SavedQueue().size(), 1u);
  EXPECT_THAT(cli.SavedQueue()[0], HasSubstr("/late.bin"));

  // The setting does what the option did; the count was kept in the list file.
  ASSERT_EQ(cli.Run({"config", "MaxTries", "2"}), 0) << cli.Output();
  EXPECT_EQ(cli.Run({"go", "-o", cli.DownloadDir(), "--retry-time", "0"}), 1) << cli.Output();
  EXPECT_EQ(requestsForLate(), 2) << "an item given up was tried again\n" << http.ReadLog();
  EXPECT_THAT(cli.Output(), HasSubstr("not be tried again (see retry):\n  " + http.BaseUrl() + "/late.bin"));

  ASSERT_EQ(cli.Run({"retry", http.BaseUrl() + "/late.bin"}), 0) << cli.Output();
  EXPECT_THAT(cli.Output(), HasSubstr("1 item will be tried again."));
  http.WriteFile("late.bin", "late");
  EXPECT_EQ(cli.Run({"go", "-o", cli.DownloadDir(), "--retry-time", "0"}), 0) << cli.Output();
  EXPECT_EQ(ReadWhole(cli.DownloadDir() + "/" + http.SiteFolder() + "/late.bin"), "late");
  EXPECT_TRUE(cli.SavedQueue().empty());
}

TEST(GoCli, RetryRefusesAUrlThatIsNotQueued) {
  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", "ftp://127.0.0.1/a.bin"}), 0) << cli.Output();
  EXPECT_EQ(cli.Run({"retry", "ftp://127.0.0.1/b.bin"}), 1) << cli.Output();
  EXPECT_THAT(cli.Output(), HasSubstr("not in the queue: ftp://127.0.0.1/b.bin"));
  EXPECT_EQ(cli.Run({"retry"}), 0) << cli.Output();
  EXPECT_THAT(cli.Output(), HasSubstr("0 items will be tried again."));
}

TEST(GoCli, PassiveComesFromTheSettingOrTheOption) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  const struct {
    const char* name;
    std::vector<std::string> config;  // a config command before the run, or none
    std::vector<std::string> options;
    const char* announced;  // how the data connection is announced, as vsftpd logs it
  } cases[] = {
      {"default", {}, {}, "\"PORT 127,0,0,1,"},
      {"option", {}, {"--passive"}, "\"EPSV\""},
      {"setting", {"config", "Passive", "1"}, {}, "\"EPSV\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".bin";
    ftp.WriteFile(name, name);
    CliWorkspace cli;
    if (!c.config.empty()) {
      ASSERT_EQ(cli.Run(c.config), 0) << cli.Output();
    }
    ASSERT_EQ(cli.Run({"add", ftp.BaseUrl() + "/" + name}), 0) << cli.Output();
    const std::size_t logBefore = ftp.ReadLog().size();
    std::vector<std::string> go{"go", "-o", cli.DownloadDir(), "--retry-time", "1"};
    go.insert(go.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(cli.Run(go), 0) << cli.Output();
    EXPECT_EQ(ReadWhole(cli.DownloadDir() + "/" + ftp.SiteFolder() + "/" + name), name);
    const std::string log = ftp.ReadLog().substr(logBefore);
    EXPECT_NE(log.find(c.announced), std::string::npos) << log;
  }
}

// The bracketed literal is the site's host: in the URLs the expansion queues,
// in what go prints and in the folder the files go to (made like any other
// host's folder, the characters directory names never keep replaced).
TEST(GoCli, AFolderOnAnIPv6SiteIsExpandedUnderItsBracketedHost) {
  VsftpdServer ftp("", Family::kIPv6);
  ASSERT_TRUE(ftp.Started());
  ftp.WriteFile("tree/a.bin", BinaryBytes(3000, 4));
  ftp.WriteFile("tree/sub/b.bin", BinaryBytes(4000, 5));
  const std::string base = "ftp://[::1]:" + std::to_string(ftp.Port());
  ASSERT_EQ(ftp.BaseUrl(), base);
  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", base + "/tree/"}), 0) << cli.Output();
  ASSERT_EQ(cli.Run({"list"}), 0);
  EXPECT_NE(cli.Output().find(base + "/tree/"), std::string::npos) << cli.Output();

  ASSERT_EQ(cli.Run({"go", "-o", cli.DownloadDir(), "--retry-time", "1"}), 0) << cli.Output();
  EXPECT_NE(cli.Output().find("Done: " + base + "/tree/sub/b.bin"), std::string::npos) << cli.Output();
  const std::string folder = "___1__" + std::to_string(ftp.Port());
  EXPECT_EQ(FilesBelow(cli.DownloadDir()), (std::vector<std::string>{folder + "/tree/a.bin", folder + "/tree/sub/b.bin"}));
  EXPECT_TRUE(ReadWhole(cli.DownloadDir() + "/" + folder + "/tree/sub/b.bin") == BinaryBytes(4000, 5));
  EXPECT_NE(ftp.ReadLog().find("\"EPRT |2|::1|"), std::string::npos);
}

// ------------------------------------------------------------ FTP over TLS

// An ftps folder (vsftpd in implicit TLS) expanded by go, and an ftpes file
// (vsftpd after AUTH TLS): both servers refuse clear text and data
// connections that do not resume the control connection's session.
TEST(GoCli, FtpsAndFtpesSitesAreStoredListedAndFetched) {
  const CertificateFiles files = TestAuthority::Get().Issue("IP:127.0.0.1");
  VsftpdServer implicitTls(VsftpdTlsConfig(files, true));
  VsftpdServer explicitTls(VsftpdTlsConfig(files));
  ASSERT_TRUE(implicitTls.Started());
  ASSERT_TRUE(explicitTls.Started());
  implicitTls.WriteFile("tree/a.bin", BinaryBytes(3000, 4));
  implicitTls.WriteFile("tree/sub/b.bin", BinaryBytes(400000, 5));
  explicitTls.WriteFile("one.bin", BinaryBytes(5000, 6));
  const std::string ftps = "ftps://127.0.0.1:" + std::to_string(implicitTls.Port());
  const std::string ftpes = "ftpes://127.0.0.1:" + std::to_string(explicitTls.Port());

  for (const bool passive : {false, true}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    CliWorkspace cli;
    ASSERT_EQ(cli.Run({"add", ftps + "/tree/", ftpes + "/one.bin"}), 0) << cli.Output();
    EXPECT_EQ(FirstSchemeFlag(cli.ListFile()), 4) << "ftps is stored as 4";
    ASSERT_EQ(cli.Run({"list"}), 0);
    EXPECT_NE(cli.Output().find("ftps://"), std::string::npos) << cli.Output();
    EXPECT_NE(cli.Output().find("ftpes://"), std::string::npos) << cli.Output();

    std::vector<std::string> go{"go", "-o", cli.DownloadDir(), "--retry-time", "1"};
    if (passive) go.push_back("--passive");
    ASSERT_EQ(cli.Run(go), 0) << cli.Output();
    EXPECT_NE(cli.Output().find("Done: " + ftps + "/tree/sub/b.bin"), std::string::npos) << cli.Output();
    EXPECT_TRUE(ReadFileBelowEndingWith(cli.DownloadDir(), "tree/a.bin") == BinaryBytes(3000, 4));
    EXPECT_TRUE(ReadFileBelowEndingWith(cli.DownloadDir(), "tree/sub/b.bin") == BinaryBytes(400000, 5));
    EXPECT_TRUE(ReadFileBelowEndingWith(cli.DownloadDir(), "one.bin") == BinaryBytes(5000, 6));
    EXPECT_TRUE(cli.SavedQueue().empty());
  }
  EXPECT_NE(explicitTls.ReadLog().find("\"AUTH tls\""), std::string::npos);
  EXPECT_NE(implicitTls.ReadLog().find("\"PROT p\""), std::string::npos);
}

// As for https: the item stays, the console says why, and the server never
// sees the log-in.
TEST(GoCli, AnFtpesCertificateThatIsNotAcceptedKeepsTheItemAndSaysWhy) {
  VsftpdServer ftp(VsftpdTlsConfig(TestAuthority::Get().Issue("DNS:elsewhere.invalid")));
  ASSERT_TRUE(ftp.Started());
  ftp.WriteFile("a.bin", "never");
  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", "ftpes://127.0.0.1:" + std::to_string(ftp.Port()) + "/a.bin"}), 0) << cli.Output();

  EXPECT_EQ(cli.Run({"go", "-o", cli.DownloadDir(), "--retry-time", "1", "--max-time", "3"}), 1) << cli.Output();

  EXPECT_NE(cli.Output().find("Certificate not trusted: certificate verify failed: IP address mismatch"),
            std::string::npos)
      << cli.Output();
  EXPECT_EQ(cli.SavedQueue().size(), 1u);
  EXPECT_EQ(ReadFileBelowEndingWith(cli.DownloadDir(), "a.bin"), "");
  EXPECT_EQ(ftp.ReadLog().find("USER"), std::string::npos) << "the log-in went out";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A server's folder wider than the queue may grow (MaxQueueItems, set low
// here in place of the millions a hostile server lists): the entries past the
// bound are not queued, one line names the folder, and the run ends with the
// queue emptied instead of growing without end.
TEST(GoCli, FolderEntriesPastMaxQueueItemsAreNotQueued) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  for (int f = 0; f < 120; ++f) ftp.WriteFile("wide/f" + std::to_string(f), "x");
  CliWorkspace cli;
  // As the user writes it in the settings file (or with `config MaxQueueItems 50`).
  WriteLocalFile(cli.Root() + "/config/Brackwater Systems/Ferrow.conf", "[Options]\nMaxQueueItems=50\n");
  ASSERT_EQ(cli.Run({"add", ftp.BaseUrl() + "/wide/"}), 0) << cli.Output();

  ASSERT_EQ(cli.Run({"go", "--eager", "-o", cli.DownloadDir(), "--retry-time", "1", "--threads", "2"}), 0)
      << cli.Output();
  // The folder item itself held one place when its entries came.
  EXPECT_EQ(FilesBelow(cli.DownloadDir()).size(), 49u) << "the queue grew past MaxQueueItems";
  EXPECT_TRUE(Contains(cli.Output(), "entries not queued: the queue holds at most 50 items (MaxQueueItems)"))
      << cli.Output();
  EXPECT_TRUE(Contains(cli.Output(), "Folder \"/wide/\": 71 of its 120 entries not queued")) << cli.Output();
}

// ------------------------------------------------------- two programs at once

// A list file has one user at a time. While `go` runs, a second `go` (even
// through a link to the file) says the file is in use and exits 1, and `add`
// waits a moment, then says so too: nothing either would have saved over the
// first one's queue is lost, since neither changed anything. Once the first
// has ended, `add` works again.
TEST(GoCliTwoPrograms, WhileGoRunsASecondGoOrAddSaysTheListFileIsInUse) {
  using Script = ScriptedServer::Script;
  ScriptedServer quiet(Script().SendLine("220 hello").GoSilent());  // holds the run at its log-in
  ASSERT_TRUE(quiet.Started());
  CliWorkspace first;
  const std::string queued = quiet.BaseUrl() + "/a.bin";
  ASSERT_EQ(first.Run({"add", queued}), 0) << first.Output();
  first.Start({"go", "--eager", "-o", first.DownloadDir(), "--max-time", "120"});
  ASSERT_TRUE(WaitFor([&] { return Contains(quiet.ReadLog(), "user "); }, seconds(30))) << first.Output();

  const std::string link = first.Root() + "/link.ftp";
  std::filesystem::create_symlink(first.ListFile(), link);
  CliWorkspace second(CliWorkspace::Beside{first});
  CliWorkspace throughLink(CliWorkspace::Beside{first, link});
  const std::string before = ReadWhole(first.ListFile());
  for (CliWorkspace* other : {&second, &throughLink}) {
    EXPECT_EQ(other->Run({"add", "ftp://127.0.0.1/added.bin"}), 1) << other->Output();
    EXPECT_TRUE(Contains(other->Output(), "is in use by another Ferrow program")) << other->Output();
    EXPECT_EQ(other->Run({"go", "--eager", "-o", first.DownloadDir()}), 1) << other->Output();
    EXPECT_TRUE(Contains(other->Output(), "is in use by another Ferrow program")) << other->Output();
  }
  EXPECT_EQ(ReadWhole(first.ListFile()), before);

  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(seconds(60)), 130) << first.Output();
  ASSERT_EQ(second.Run({"add", "ftp://127.0.0.1/added.bin"}), 0) << second.Output();
  EXPECT_EQ(first.SavedQueue().size(), 2u);
}

// Two downloads of one file into one folder, by two programs: the second
// finds the file being written and fails without touching it; the first
// finishes it whole.
TEST(GoCliTwoPrograms, AFileBeingWrittenIsNotWrittenByASecondDownload) {
  NginxServer http("location /slow/ { limit_rate 256k; }");
  ASSERT_TRUE(http.Started());
  const std::string bytes = BinaryBytes(3 * 1024 * 1024, 9);
  http.WriteFile("slow/big.bin", bytes);
  const std::string url = http.BaseUrl() + "/slow/big.bin";
  CliWorkspace first;
  ASSERT_EQ(first.Run({"add", url}), 0) << first.Output();
  first.Start({"go", "-o", first.DownloadDir()});
  std::string local;
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> files = std::filesystem::exists(first.DownloadDir()) ? FilesBelow(first.DownloadDir())
                                                                                         : std::vector<std::string>{};
    if (files.size() == 1) local = first.DownloadDir() + "/" + files[0];
    return !local.empty() && FileSize(local) > 0;
  }, seconds(30))) << first.Output();

  CliWorkspace getter;
  EXPECT_EQ(getter.Run({"get", url, "-o", first.DownloadDir()}), 1) << getter.Output();
  EXPECT_TRUE(Contains(getter.Output(), "another download is writing it")) << getter.Output();

  EXPECT_EQ(first.Wait(seconds(120)), 0) << first.Output();
  EXPECT_TRUE(ReadWhole(local) == bytes);
}

// Sites that differ only in port or scheme keep their files apart: one run
// fetches three files of one name, each whole in its site's folder.
TEST(GoCli, FilesOfOneNameFromSitesOfOtherPortsOrSchemesStayApart) {
  NginxServer big, small;
  VsftpdServer ftp;
  ASSERT_TRUE(big.Started() && small.Started() && ftp.Started());
  const std::string bigBytes = BinaryBytes(4 * 1024 * 1024, 1), smallBytes = BinaryBytes(2 * 1024 * 1024, 2),
                    ftpBytes = BinaryBytes(1024 * 1024, 3);
  big.WriteFile("same.bin", bigBytes);
  small.WriteFile("same.bin", smallBytes);
  ftp.WriteFile("same.bin", ftpBytes);
  CliWorkspace cli;
  ASSERT_EQ(cli.Run({"add", big.BaseUrl() + "/same.bin", small.BaseUrl() + "/same.bin", ftp.BaseUrl() + "/same.bin"}),
            0);
  ASSERT_EQ(cli.Run({"go", "--eager", "-o", cli.DownloadDir(), "--retry-time", "1"}), 0) << cli.Output();
  const auto folder = [](const TestServer& server, const std::string& scheme) {
    return "127.0.0.1_" + std::to_string(server.Port()) + scheme + "/same.bin";
  };
  EXPECT_TRUE(ReadWhole(cli.DownloadDir() + "/" + folder(big, "_http")) == bigBytes);
  EXPECT_TRUE(ReadWhole(cli.DownloadDir() + "/" + folder(small, "_http")) == smallBytes);
  EXPECT_TRUE(ReadWhole(cli.DownloadDir() + "/" + folder(ftp, "")) == ftpBytes);
}

// ------------------------------------------------------------------ segments

// Connections established to the server's port now, as the kernel lists them
// (the server's side of each; the listener is not established).
int EstablishedTo(unsigned port) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  std::istringstream table(ReadWhole("/proc/net/tcp"));
  std::string line, slot, local, remote, state;
  int count = 0;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    fields >> slot >> local >> remote >> state;
    if (state == "01" && local.size() > 5 && local.substr(local.size() - 5) == wanted) ++count;
  }
  return count;
}

struct SegmentLimitCase {
  const char* name;
  const char* threads;
  const char* perSite;
  bool eager;
  int most;  // the limit that binds
  bool ftp;  // vsftpd: its control connections are counted, the idle one of a split file too
};

class GoSegmentsTest : public ::testing::TestWithParam<SegmentLimitCase> {};

// Segments are connections: with four segments a file, the connections open
// at the server at any moment stay within --threads and --per-site, at the
// default pace and eagerly, and the segments fill what the limits leave.
// Over FTP the control connection of a split file stays logged in (for the
// site's next file) and counts too.
TEST_P(GoSegmentsTest, SegmentsKeepToTheConnectionLimits) {
  const SegmentLimitCase& limits = GetParam();
  std::unique_ptr<TestServer> server;
  if (limits.ftp)
    server = std::make_unique<VsftpdServer>("anon_max_rate=1048576");
  else
    server = std::make_unique<NginxServer>("limit_rate 1m;");
  TestServer& http = *server;
  ASSERT_TRUE(http.Started());
  CliWorkspace cli;
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(BinaryBytes(3 * 1024 * 1024, 40 + i));
    http.WriteFile("pub/" + std::to_string(i) + ".bin", files.back());
    ASSERT_EQ(cli.Run({"add", http.BaseUrl() + "/pub/" + std::to_string(i) + ".bin"}), 0) << cli.Output();
  }
  std::vector<std::string> go{"go", "-o", cli.DownloadDir(), "--retry-time", "0", "--segments", "4",
                              "--threads", limits.threads, "--per-site", limits.perSite};
  if (limits.eager) go.push_back("--eager");
  cli.Start(go);
  // A connection counts once two samples in a row see it: one that has just
  // been closed may still show for a moment on a busy machine (its close and
  // the next connection's opening may reach the server in either order),
  // while one over the limit would stay for its whole segment.
  int most = 0, previous = 0;
  const std::string last = cli.DownloadDir() + "/" + http.SiteFolder() + "/pub/2.bin";
  WaitFor(
      [&] {
        const int now = EstablishedTo(http.Port());
        most = std::max(most, std::min(now, previous));
        previous = now;
        return cli.SavedQueue().empty() && std::filesystem::exists(last);
      },
      seconds(120));
  ASSERT_EQ(cli.Wait(seconds(60)), 0) << cli.Output();
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(ReadWhole(cli.DownloadDir() + "/" + http.SiteFolder() + "/pub/" + std::to_string(i) + ".bin") ==
                files[i]);
  EXPECT_LE(most, limits.most);
  EXPECT_EQ(most, limits.most) << "the segments did not use the connections the limits leave";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, GoSegmentsTest,
    ::testing::Values(SegmentLimitCase{"PerSite", "5", "2", false, 2, false},
                      SegmentLimitCase{"PerSiteEager", "5", "2", true, 2, false},
                      SegmentLimitCase{"Threads", "3", "5", false, 3, false},
                      SegmentLimitCase{"ThreadsEager", "3", "5", true, 3, false},
                      SegmentLimitCase{"FtpPerSite", "5", "3", false, 3, true},
                      SegmentLimitCase{"FtpPerSiteEager", "5", "3", true, 3, true}),
    [](const ::testing::TestParamInfo<SegmentLimitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrow::test
