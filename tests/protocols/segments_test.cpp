// `ferrow-cli get --segments N`: one file over several connections, against
// nginx (over HTTP and HTTPS, each connection slowed by limit_rate, as the
// mirrors that make segments worth it do) and our range server for the
// faults: a server that ignores ranges, one that cuts a segment short.
// A kill -9 in the middle is resumed from the record beside the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client_harness.h"
#include "support/certificates.h"
#include "support/cli_run.h"
#include "support/servers.h"
#include "support/waiting.h"

namespace ferrow::test {
namespace {

using testing::HasSubstr;

constexpr std::size_t kMiB = 1024 * 1024;

// The distinct thread ids of the log lines that sent `verb` ("[1234] GET ...").
std::set<std::string> RequestingThreads(const std::string& log, const std::string& verb) {
  std::set<std::string> threads;
  const std::regex request(R"(\[(\d+)\] )" + verb);
  for (std::sregex_iterator it(log.begin(), log.end(), request), end; it != end; ++it) threads.insert((*it)[1]);
  return threads;
}

// Bytes the record says have arrived: the file's total less what each
// listed segment still lacks; 0 while there is no record.
std::size_t RecordedArrival(const std::string& recordPath) {
  std::istringstream record(ReadLocalFile(recordPath));
  std::string header;
  std::size_t total = 0, position = 0, end = 0;
  if (!std::getline(record, header) || !(record >> total)) return 0;
  std::size_t missing = 0;
  while (record >> position >> end) missing += end - position;
  return total - missing;
}

class SegmentsTest : public testing::Test {
 protected:
  CliRun Get(const std::string& url, int segments, const std::string& down) {
    return RunCli({"get", "-v", "--segments", std::to_string(segments), "-o", down, url}, m_config.Path());
  }
  std::string Local(const TestServer& server, const std::string& down, const std::string& relPath) const {
    return down + "/" + server.SiteFolder() + "/" + relPath;
  }
  const std::string& Down() const { return m_down.Path(); }
  const std::string& ConfigHome() const { return m_config.Path(); }

 private:
  ScratchDir m_down;
  ScratchDir m_config;
};

// The servers of the table below, each slowed per connection as the mirrors
// that make segments worth it are.
enum class Source { kHttp, kHttps, kVsftpdActive, kVsftpdPassive, kPyftpdActive, kPyftpdPassive, kFtpesPassive };

struct SourceCase {
  const char* name;
  Source source;
};

std::unique_ptr<TestServer> StartSource(Source source) {
  switch (source) {
    case Source::kHttp:
      return std::make_unique<NginxServer>("limit_rate 4m;");
    case Source::kHttps:
      return std::make_unique<NginxServer>(HttpsOptions(TestAuthority::Get().Issue("IP:127.0.0.1"), "limit_rate 4m;"));
    case Source::kVsftpdActive:
    case Source::kVsftpdPassive:
      return std::make_unique<VsftpdServer>("anon_max_rate=4000000");
    case Source::kPyftpdActive:
    case Source::kPyftpdPassive:
    case Source::kFtpesPassive:
      break;
  }
  PyFtpdServer::Options options;
  if (source == Source::kFtpesPassive) {  // the fixture's throttle would take the data connections' TLS
    const CertificateFiles files = TestAuthority::Get().Issue("IP:127.0.0.1");
    options.certificate = files.certificate;
    options.key = files.key;
  } else {
    options.rateLimit = 4000000;
  }
  return std::make_unique<PyFtpdServer>(options);
}

bool IsPassive(Source source) {
  return source == Source::kVsftpdPassive || source == Source::kPyftpdPassive || source == Source::kFtpesPassive;
}

// The file's URL: FTP over TLS is asked for by its scheme.
std::string SourceUrl(Source source, const TestServer& server) {
  const std::string base =
      source == Source::kFtpesPassive ? "ftpes://127.0.0.1:" + std::to_string(server.Port()) : server.BaseUrl();
  return base + "/pub/big.bin";
}
bool IsHttpSource(Source source) { return source == Source::kHttp || source == Source::kHttps; }

class SegmentCountTest : public SegmentsTest, public testing::WithParamInterface<SourceCase> {};

// Every count from 1 to 8 gives the same bytes, each segment on a connection
// (and a thread) of its own: over HTTP a first request asks whether parts are
// sent, over FTP each segment logs in, opens a passive data connection
// (whatever the mode), starts with REST and ends with ABOR.
// One segment is the transfer as it always was.
TEST_P(SegmentCountTest, EveryCountGivesTheSameFile) {
  const Source source = GetParam().source;
  const std::unique_ptr<TestServer> server = StartSource(source);
  ASSERT_TRUE(server->Started());
  const std::string bytes = RandomBytes(9 * kMiB + 12345, 21);
  server->WriteFile("pub/big.bin", bytes);
  const std::string verb = IsHttpSource(source) ? "GET " : "retr ";
  for (int segments = 1; segments <= 8; ++segments) {
    SCOPED_TRACE(std::to_string(segments) + " segments");
    const std::string down = Down() + "/" + std::to_string(segments);
    const std::string url = SourceUrl(source, *server);
    std::vector<std::string> args{"get", "-v", "--segments", std::to_string(segments), "-o", down, url};
    if (IsPassive(source)) args.push_back("--passive");
    const CliRun run = RunCli(args, ConfigHome());
    ASSERT_EQ(run.exitCode, 0) << run;
    const std::string local = down + "/" + server->SiteFolder(url) + "/pub/big.bin";
    EXPECT_TRUE(ReadLocalFile(local) == bytes) << "the fetched file differs";
    EXPECT_FALSE(std::filesystem::exists(local + ".ferrow-segments"));
    // A connection whose thread starts late on a busy machine may find every
    // segment taken (or done): at least two run, never more than asked for.
    const std::size_t probe = IsHttpSource(source) && segments > 1 ? 1 : 0;
    const std::size_t threads = RequestingThreads(run.err, verb).size();
    EXPECT_LE(threads, segments + probe) << run.err;
    EXPECT_GE(threads, std::min(segments, 2) + probe) << run.err;
    if (segments == 1) {
      EXPECT_THAT(run.err, testing::Not(testing::AnyOf(HasSubstr("range:"), HasSubstr("size "))));
    }
    if (segments > 1 && !IsHttpSource(source)) {
      EXPECT_THAT(run.err, HasSubstr("abor")) << run.err;
      // Active mode or not, no part waits for a connection to a port of ours.
      EXPECT_THAT(run.err, HasSubstr("epsv")) << run.err;
      EXPECT_THAT(run.err, testing::Not(testing::AnyOf(HasSubstr("] port "), HasSubstr("] eprt ")))) << run.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SegmentCountTest,
                         testing::Values(SourceCase{"Http", Source::kHttp}, SourceCase{"Https", Source::kHttps},
                                         SourceCase{"VsftpdActive", Source::kVsftpdActive},
                                         SourceCase{"VsftpdPassive", Source::kVsftpdPassive},
                                         SourceCase{"PyftpdActive", Source::kPyftpdActive},
                                         SourceCase{"PyftpdPassive", Source::kPyftpdPassive},
                                         SourceCase{"FtpesPassive", Source::kFtpesPassive}),
                         [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// A server that answers a range request with the whole file (200) is read
// over the one connection that asked.
TEST_F(SegmentsTest, AServerThatIgnoresRangesIsReadOverOneConnection) {
  RangeHttpServer server(RangeHttpServer::Ranges::kIgnoreRange);
  ASSERT_TRUE(server.Started());
  const std::string bytes = RandomBytes(3 * kMiB, 22);
  server.WriteFile("a.bin", bytes);

  const CliRun run = Get(server.BaseUrl() + "/a.bin", 4, Down());

  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_TRUE(ReadLocalFile(Local(server, Down(), "a.bin")) == bytes);
  EXPECT_EQ(CountOf(server.ReadLog(), "GET /a.bin"), 1) << server.ReadLog();
}

// A segment whose connection ends before its part is taken up again from
// the byte where it stopped, not from its start.
TEST_F(SegmentsTest, ASegmentCutShortGoesOnWhereItStopped) {
  constexpr std::size_t kCut = 300000;
  RangeHttpServer server(RangeHttpServer::Ranges::kHonour, kCut);
  ASSERT_TRUE(server.Started());
  const std::string bytes = RandomBytes(4 * kMiB, 23);
  server.WriteFile("a.bin", bytes);

  const CliRun run = Get(server.BaseUrl() + "/a.bin", 2, Down());

  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_TRUE(ReadLocalFile(Local(server, Down(), "a.bin")) == bytes);
  std::smatch cut;
  const std::string events = server.Events();
  ASSERT_TRUE(std::regex_search(events, cut, std::regex(R"(cut at (\d+))"))) << events;
  EXPECT_THAT(server.ReadLog(), HasSubstr("range:bytes= " + cut[1].str() + "-")) << server.ReadLog();
}

// The first part comes fast, the second slowly: the connection whose part is
// done takes over the second half of what the other has left.
TEST_F(SegmentsTest, AConnectionThatIsDoneTakesOverHalfOfTheLargestPartLeft) {
  NginxServer server("set $limit_rate 1m;\n"
                     "if ($http_range ~ \"= 0-\") { set $limit_rate 0; }");
  ASSERT_TRUE(server.Started());
  const std::string bytes = RandomBytes(8 * kMiB, 25);
  server.WriteFile("pub/big.bin", bytes);

  const CliRun run = Get(server.BaseUrl() + "/pub/big.bin", 2, Down());

  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_TRUE(ReadLocalFile(Local(server, Down(), "pub/big.bin")) == bytes);
  // The probe, the two planned parts (from 0 and from 4 MiB), and the halves taken over.
  const std::string log = server.ReadLogWith("\"GET", 4);
  std::vector<std::size_t> starts;
  const std::regex range(R"(range=bytes= (\d+)-)");
  for (std::sregex_iterator it(log.begin(), log.end(), range), end; it != end; ++it) starts.push_back(std::stoull((*it)[1]));
  ASSERT_GE(starts.size(), 4u) << log;
  const std::size_t takenOver = std::count_if(starts.begin(), starts.end(), [](std::size_t start) { return start > 4 * kMiB; });
  EXPECT_GE(takenOver, 1u) << log;
}

// The partial file was deleted but its record left beside it (a file
// manager shows the one and not the other): the record no longer describes
// anything, and resuming from it would leave zeros before every position it
// names. The file comes whole, with segments or over one connection, and the
// stale record is gone.
struct StaleRecordCase {
  const char* name;
  bool http;
  int segments;
};

class StaleRecordTest : public SegmentsTest, public testing::WithParamInterface<StaleRecordCase> {};

TEST_P(StaleRecordTest, ARecordBesideADeletedPartialFileIsDropped) {
  std::unique_ptr<TestServer> server;
  if (GetParam().http)
    server = std::make_unique<NginxServer>();
  else
    server = std::make_unique<VsftpdServer>();
  ASSERT_TRUE(server->Started());
  const std::int64_t size = 6 * kMiB;
  const std::string bytes = RandomBytes(size, 26);
  server->WriteFile("pub/big.bin", bytes);
  const std::string url = server->BaseUrl() + "/pub/big.bin";
  const std::string local = Local(*server, Down(), "pub/big.bin");
  std::filesystem::create_directories(std::filesystem::path(local).parent_path());
  const std::int64_t half = size / 2;
  WriteLocalFile(local + ".ferrow-segments", "ferrow-segments 1\n" + std::to_string(size) + "\n" +
                                                 std::to_string(half - 1000) + " " + std::to_string(half) + "\n" +
                                                 std::to_string(size - 1000) + " " + std::to_string(size) + "\n");

  const CliRun run = Get(url, GetParam().segments, Down());

  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_TRUE(ReadLocalFile(local) == bytes) << "the fetched file differs";
  EXPECT_FALSE(std::filesystem::exists(local + ".ferrow-segments"));
}

INSTANTIATE_TEST_SUITE_P(Servers, StaleRecordTest,
                         testing::Values(StaleRecordCase{"HttpInSegments", true, 4},
                                         StaleRecordCase{"HttpOverOneConnection", true, 1},
                                         StaleRecordCase{"FtpInSegments", false, 4},
                                         StaleRecordCase{"FtpOverOneConnection", false, 1}),
                         [](const testing::TestParamInfo<StaleRecordCase>& info) { return std::string(info.param.name); });

// The servers of a kill: how each is slowed, and how its log counts the bytes
// it sent (nginx: the access log's body bytes; vsftpd: "... N bytes" of each
// download, ended or failed).
struct KillCase {
  const char* name;
  bool http;
  const char* servedBytes;
  int resumeSegments;  // of the second run: 1 goes on over one connection, holes and all
};

class SegmentsKillTest : public SegmentsTest, public testing::WithParamInterface<KillCase> {};

// kill -9 while four segments run: the next get resumes each where the
// record beside the file says, so the file comes out whole and little is
// fetched twice (about the last second of each segment, and over HTTP what
// the first request of each run took before it was closed). So does a get
// with one segment: the partial file has holes, its end is no place to
// resume from.
TEST_P(SegmentsKillTest, AKilledFetchResumesEverySegmentFetchingLittleTwice) {
  std::unique_ptr<TestServer> server;
  if (GetParam().http)
    server = std::make_unique<NginxServer>("limit_rate 512k;");
  else
    server = std::make_unique<VsftpdServer>("anon_max_rate=524288");
  ASSERT_TRUE(server->Started());
  const std::size_t size = 12 * kMiB;
  const std::string bytes = RandomBytes(size, 24);
  server->WriteFile("pub/big.bin", bytes);
  const std::string url = server->BaseUrl() + "/pub/big.bin";
  const std::string local = Local(*server, Down(), "pub/big.bin");

  QProcess first;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString(ConfigHome()));
  first.setProcessEnvironment(environment);
  first.start(FERROW_CLI_PATH, {"get", "--segments", "4", "-o", QString::fromStdString(Down()),
                                QString::fromStdString(url)});
  ASSERT_TRUE(first.waitForStarted(10000));
  ASSERT_TRUE(WaitFor([&] { return RecordedArrival(local + ".ferrow-segments") >= size / 4 * 3; },
                      std::chrono::seconds(60)));
  first.kill();  // SIGKILL: nothing is tidied up
  first.waitForFinished();
  ASSERT_TRUE(std::filesystem::exists(local + ".ferrow-segments"));
  ASSERT_FALSE(ReadLocalFile(local) == bytes);

  const CliRun second = Get(url, GetParam().resumeSegments, Down());

  ASSERT_EQ(second.exitCode, 0) << second;
  EXPECT_TRUE(ReadLocalFile(local) == bytes) << "the resumed file differs";
  EXPECT_FALSE(std::filesystem::exists(local + ".ferrow-segments"));
  // Each run's connections are in the log once the server has seen them end.
  const std::string log = server->ReadLogWith(GetParam().http ? "\"GET" : "DOWNLOAD:", 8);
  std::size_t served = 0;
  const std::regex counted(GetParam().servedBytes);
  for (std::sregex_iterator it(log.begin(), log.end(), counted), end; it != end; ++it) served += std::stoull((*it)[1]);
  ASSERT_GE(served, size) << log;
  EXPECT_LT(served - size, 3 * kMiB) << log;
}

INSTANTIATE_TEST_SUITE_P(Servers, SegmentsKillTest,
                         testing::Values(KillCase{"Http", true, R"(" \d{3} (\d+) )", 4},
                                         KillCase{"HttpResumedWithOneSegment", true, R"(" \d{3} (\d+) )", 1},
                                         KillCase{"Ftp", false, R"(DOWNLOAD: .*, (\d+) bytes)", 4},
                                         KillCase{"FtpResumedWithOneSegment", false, R"(DOWNLOAD: .*, (\d+) bytes)", 1}),
                         [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrow::test
