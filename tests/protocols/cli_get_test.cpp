// `ferrow-cli get` run as a program against real servers: what lands on disk,
// what it prints and its exit status; over HTTPS, in passive mode, and from a
// host name that has both an IPv6 and an IPv4 address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/url.h"
#include "client_harness.h"
#include "support/certificates.h"
#include "support/cli_run.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

using testing::HasSubstr;
using testing::Not;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A download folder and a settings folder of the test's own.
class CliGetTest : public testing::Test {
 protected:
  CliRun Get(std::vector<std::string> args) {
    args.insert(args.begin(), "get");
    return RunCli(args, m_config.Path());
  }
  // Where get puts a file of `server` under the download folder.
  std::string Local(const TestServer& server, const std::string& relPath) const {
    return m_down.Path() + "/" + server.SiteFolder() + "/" + relPath;
  }
  const std::string& Down() const { return m_down.Path(); }
  const std::string& ConfigHome() const { return m_config.Path(); }

 private:
  ScratchDir m_down;
  ScratchDir m_config;
};

// ----------------------------------------------------------------------------
// The same behaviour from an FTP and an HTTP server

enum class Kind { kVsftpd, kNginx };

std::string KindName(const testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::kVsftpd ? "vsftpd" : "nginx";
}

std::unique_ptr<TestServer> StartServer(Kind kind) {
  if (kind == Kind::kVsftpd) return std::make_unique<VsftpdServer>();
  return std::make_unique<NginxServer>();
}

// The server's record of the resume request: vsftpd logs the rest command
// (upper-cased), nginx the range header.
std::string ResumeRecord(Kind kind, std::size_t offset) {
  const std::string number = std::to_string(offset);
  return kind == Kind::kVsftpd ? "\"REST " + number + "\"" : "range=bytes= " + number + "-";
}

class CliGetFromServerTest : public CliGetTest, public testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    m_server = StartServer(GetParam());
    ASSERT_TRUE(m_server->Started());
  }
  TestServer& Server() { return *m_server; }
  std::string Url(const std::string& path) const { return m_server->BaseUrl() + "/" + path; }

 private:
  std::unique_ptr<TestServer> m_server;
};

TEST_P(CliGetFromServerTest, FetchesFileByteForByteUnderHostAndDirectory) {
  const std::string bytes = RandomBytes(300 * 1024 + 17, 1);
  Server().WriteFile("pub/data.bin", bytes);

  const CliRun run = Get({Url("pub/data.bin"), "-o", Down()});

  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_TRUE(ReadLocalFile(Local(Server(), "pub/data.bin")) == bytes) << "the fetched file differs";
  // Not a terminal and no -v: nothing to say.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(FilesBelow(Down()), std::vector<std::string>{Server().SiteFolder() + "/pub/data.bin"});
}

TEST_P(CliGetFromServerTest, ResumesPartialFileFetchingOnlyTheRest) {
  const std::string remote = RandomBytes(200 * 1024, 2);
  Server().WriteFile("pub/data.bin", remote);
  // A local prefix that differs from the remote one shows that only the tail travelled.
  const std::size_t have = 70001;
  const std::string localPrefix(have, 'L');
  WriteLocalFile(Local(Server(), "pub/data.bin"), localPrefix);

  const CliRun run = Get({"-o", Down(), Url("pub/data.bin")});

  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_TRUE(ReadLocalFile(Local(Server(), "pub/data.bin")) == localPrefix + remote.substr(have))
      << "the file was not resumed after its last byte";
  EXPECT_THAT(Server().ReadLogWith(ResumeRecord(GetParam(), have)), HasSubstr(ResumeRecord(GetParam(), have)));
}

TEST_P(CliGetFromServerTest, MissingFileFailsWithItsNameAndLeavesLocalFilesAlone) {
  WriteLocalFile(Local(Server(), "pub/partial.bin"), "partial bytes");

  const CliRun withPartial = Get({Url("pub/partial.bin"), "-o", Down()});
  const CliRun withoutLocal = Get({Url("pub/none.bin"), "-o", Down()});
  const CliRun inMissingDir = Get({Url("gone/deeper/none.bin"), "-o", Down()});

  for (const CliRun& run : {withPartial, withoutLocal, inMissingDir}) {
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_THAT(run.err, HasSubstr("TARN_ERROR_FILEUNAVAILABLE")) << run;
  }
  EXPECT_EQ(ReadLocalFile(Local(Server(), "pub/partial.bin")), "partial bytes");
  EXPECT_FALSE(Exists(Local(Server(), "pub/none.bin"))) << "a failed fetch left an empty file behind";
  EXPECT_FALSE(Exists(Local(Server(), "gone"))) << "a failed fetch left its folders behind";
}

// On a terminal the progress line is redrawn in place on stderr; the last
// one, drawn when the fetch has ended, has the whole file and, with the size
// that the FTP server announced or the HTTP server's Content-Length, a full bar.
TEST_P(CliGetFromServerTest, ShowsProgressOnATerminal) {
  if (!Exists("/usr/bin/script")) GTEST_SKIP() << "no /usr/bin/script to give the program a terminal";
  Server().WriteFile("pub/p.bin", RandomBytes(200 * 1024, 4));

  const std::string command = std::string(FERROW_CLI_PATH) + " get " + Url("pub/p.bin") + " -o " + Down();
  const CliRun run = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, ConfigHome());

  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_THAT(run.out, HasSubstr("\r200.0 KiB of 200.0 KiB [" + std::string(30, '#') + "] 100%")) << run;
  EXPECT_EQ(ReadLocalFile(Local(Server(), "pub/p.bin")).size(), 200u * 1024);
}

// A rate limit holds the fetch to the rate, whether the bytes are spliced
// into the file or pass through the buffer: 1.5 MiB at 512 KiB a second
// cannot arrive in less than about three seconds (the bound leaves room for
// the first slice). Given as --limit-rate, or else taken from the setting.
TEST_P(CliGetFromServerTest, TheRateLimitHoldsTheFetchToItsRate) {
  const std::string bytes = RandomBytes(1536 * 1024, 5);
  Server().WriteFile("pub/r.bin", bytes);
  ASSERT_EQ(RunCli({"config", "LimitRate", "512K"}, ConfigHome()).exitCode, 0);
  const struct {
    const char* splice;
    std::vector<std::string> rateOption;
  } runs[] = {{"1", {"--limit-rate", "512k"}}, {"0", {}}};
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string("FERROW_SPLICE=") + run.splice);
    std::filesystem::remove_all(Local(Server(), "pub"));
    qputenv("FERROW_SPLICE", run.splice);
    std::vector<std::string> args = {Url("pub/r.bin"), "-o", Down()};
    args.insert(args.end(), run.rateOption.begin(), run.rateOption.end());
    const auto start = std::chrono::steady_clock::now();
    const CliRun fetched = Get(args);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    qunsetenv("FERROW_SPLICE");
    ASSERT_EQ(fetched.exitCode, 0) << fetched;
    EXPECT_TRUE(ReadLocalFile(Local(Server(), "pub/r.bin")) == bytes) << "the fetched file differs";
    EXPECT_GE(took.count(), 2.5) << "1.5 MiB at 512 KiB/s arrived too soon";
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, CliGetFromServerTest, testing::Values(Kind::kVsftpd, Kind::kNginx), KindName);

// ----------------------------------------------------------------------------
// FTP specifics

TEST_F(CliGetTest, VerboseShowsTheProtocolLogWithThreadIds) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  ftp.WriteFile("pub/a.txt", "abc");

  const CliRun run = Get({"-v", ftp.BaseUrl() + "/pub/a.txt", "-o", Down()});

  ASSERT_EQ(run.exitCode, 0) << run;
  const auto line = [](const std::string& text) { return std::regex("(^|\n)\\[\\d+\\] " + text + "\n"); };
  EXPECT_TRUE(std::regex_search(run.err, line("Connecting to 127\\.0\\.0\\.1:\\d+ as anonymous\\.\\.\\."))) << run;
  EXPECT_TRUE(std::regex_search(run.err, line("cwd /pub/"))) << run;
  EXPECT_TRUE(std::regex_search(run.err, line("retr /pub/a\\.txt"))) << run;
  EXPECT_EQ(run.err.find(kDefaultPassword), std::string::npos) << "the password stays out of the log\n" << run;
  EXPECT_TRUE(std::regex_search(run.err, line("226 [^\n]*"))) << run;
  EXPECT_EQ(ReadLocalFile(Local(ftp, "pub/a.txt")), "abc");
}

// A host the resolver does not know is named with the resolver's words. A
// label longer than 63 characters is refused by the resolver itself, so no
// query leaves the machine.
TEST_F(CliGetTest, UnknownHostIsNamedWithTheResolversWords) {
  const std::string host = std::string(64, 'a') + ".invalid";
  for (const std::string scheme : {"ftp://", "http://"}) {
    const CliRun run = Get({scheme + host + "/f.txt", "-o", Down()});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_NE(run.err.find("Host not found: " + host + " ("), std::string::npos) << run;
    EXPECT_EQ(run.err.find("Connect Error"), std::string::npos) << run;
  }
}

TEST_F(CliGetTest, FtpNameThatIsADirectoryOnTheServerFails) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  ftp.MakeDir("pub/sub");

  const CliRun run = Get({ftp.BaseUrl() + "/pub/sub", "-o", Down()});

  EXPECT_EQ(run.exitCode, 1) << run;
  EXPECT_THAT(run.err, HasSubstr("directory")) << run;
  EXPECT_FALSE(Exists(Local(ftp, "pub/sub"))) << "a file was created for a remote directory";
}

// ----------------------------------------------------------------------------
// Redirects

class CliGetRedirectTest : public CliGetTest {
 protected:
  // nginx sends the targets of `return` as written, relative ones included.
  static std::string Relative(const std::string& locations) { return "absolute_redirect off;\n" + locations; }
};

TEST_F(CliGetRedirectTest, FollowsRelativeAndAbsoluteTargets) {
  struct Case {
    std::string asked;   // path asked for
    std::string saved;   // where the file ends up, relative to the host folder
  };
  const Case cases[] = {
      {"old/a.bin", "new/a.bin"},        // "/new/a.bin": against the authority
      {"old/deep/b.bin", "old/b.bin"},   // "../b.bin": against the asked-for directory
      {"abs/c.bin", "new/c.bin"},        // absolute http:// target
      {"hop/d.bin", "new/d.bin"},        // two redirects in a row
  };
  NginxServer http(Relative("location = /old/a.bin { return 302 /new/a.bin; }\n"
                            "location = /old/deep/b.bin { return 301 ../b.bin; }\n"
                            "location = /abs/c.bin { return 302 http://127.0.0.1:$server_port/new/c.bin; }\n"
                            "location = /hop/d.bin { return 303 /hop2/d.bin; }\n"
                            "location = /hop2/d.bin { return 302 /new/d.bin; }\n"));
  ASSERT_TRUE(http.Started());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    const std::string bytes = RandomBytes(5000, 3) + c.saved;
    http.WriteFile(c.saved, bytes);

    const CliRun run = Get({http.BaseUrl() + "/" + c.asked, "-o", Down()});

    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(ReadLocalFile(Local(http, c.saved)) == bytes);
    EXPECT_FALSE(Exists(Local(http, c.asked))) << "the redirecting URL left a file behind";
  }
}

TEST_F(CliGetRedirectTest, FollowsRedirectFromHttpToFtp) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  ftp.WriteFile("pub/moved.bin", "moved to ftp");
  NginxServer http("location = /file.bin { return 302 " + ftp.BaseUrl() + "/pub/moved.bin; }");
  ASSERT_TRUE(http.Started());

  const CliRun run = Get({http.BaseUrl() + "/file.bin", "-o", Down()});

  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_EQ(ReadLocalFile(Local(ftp, "pub/moved.bin")), "moved to ftp");
}

TEST_F(CliGetRedirectTest, RedirectLoopStopsAfterTenRedirects) {
  NginxServer http(Relative("location = /loop { return 302 /loop; }"));
  ASSERT_TRUE(http.Started());

  const CliRun run = Get({http.BaseUrl() + "/loop", "-o", Down()});

  EXPECT_EQ(run.exitCode, 1) << run;
  EXPECT_THAT(run.err, HasSubstr("too many redirects")) << run;
  // The URL itself and ten redirects followed: eleven requests, no more.
  const std::string log = http.ReadLogWith("GET /loop ", 11);
  EXPECT_EQ(CountOf(log, "GET /loop "), 11) << log;
}

TEST_F(CliGetRedirectTest, RedirectToAnotherSchemeFails) {
  NginxServer http("location = /s.bin { return 302 https://127.0.0.1:$server_port/s.bin; }");
  ASSERT_TRUE(http.Started());

  const CliRun run = Get({http.BaseUrl() + "/s.bin", "-o", Down()});

  EXPECT_EQ(run.exitCode, 1) << run;
  EXPECT_THAT(run.err, HasSubstr("https://127.0.0.1:")) << run;
  EXPECT_TRUE(FilesBelow(Down()).empty());
}

// ----------------------------------------------------------------------------
// Settings, usage and connection errors

TEST_F(CliGetTest, DownloadsIntoTheDownloadPathSettingWithoutOutputOption) {
  NginxServer http;
  ASSERT_TRUE(http.Started());
  http.WriteFile("f.txt", "from the setting");
  const std::string target = Down() + "/configured";
  ASSERT_EQ(RunCli({"config", "DownloadPath", target}, ConfigHome()).exitCode, 0);

  const CliRun run = Get({http.BaseUrl() + "/f.txt"});

  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_EQ(ReadLocalFile(target + "/" + http.SiteFolder() + "/f.txt"), "from the setting");
}

TEST_F(CliGetTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},                                        // no URL
      {"gopher://127.0.0.1/x"},                  // unsupported scheme
      {"FTP://127.0.0.1/x"},                     // schemes are case-sensitive
      {"127.0.0.1/x"},                           // no scheme
      {"ftp://user@"},                           // nothing after the log-in
      {"ftp://127.0.0.1/pub/"},                  // an ftp directory, not a file
      {"ftp://127.0.0.1/a", "ftp://127.0.0.1/b"},  // two URLs
      {"--bogus", "ftp://127.0.0.1/a"},          // unknown option
      {"ftp://127.0.0.1/a", "-o"},               // option without its value
      {"ftp://127.0.0.1/a", "--speed-limit", "-1"},  // outside 0 to 1000000000
      {"ftp://127.0.0.1/a", "--speed-time", "0"},    // outside 1 to 3600
  };
  for (const auto& args : cases) {
    const CliRun run = Get(args);
    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_THAT(run.err, HasSubstr("ferrow-cli get: ")) << run;
  }
  EXPECT_TRUE(FilesBelow(Down()).empty());
}

// A server that trickles a byte a second for ever: the low-speed limit ends
// the fetch, given as options or as the settings.
TEST_F(CliGetTest, TheLowSpeedLimitEndsATricklingFetch) {
  const auto trickle = [] {
    return ScriptedServer::Script().ReadRequest().Send("HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n").Stream(
        "x", 1);
  };
  ScriptedServer byOption(trickle());
  ASSERT_TRUE(byOption.Started());
  CliRun run = Get({byOption.HttpUrl() + "/a.bin", "-o", Down(), "--speed-limit", "100", "--speed-time", "2"});
  EXPECT_EQ(run.exitCode, 1) << run;
  EXPECT_THAT(run.err, HasSubstr("TARN_ERROR_TIMEOUT")) << run;

  ScriptedServer bySetting(trickle());
  ASSERT_TRUE(bySetting.Started());
  ASSERT_EQ(RunCli({"config", "LowSpeedLimit", "100"}, ConfigHome()).exitCode, 0);
  ASSERT_EQ(RunCli({"config", "LowSpeedTime", "2"}, ConfigHome()).exitCode, 0);
  run = Get({bySetting.HttpUrl() + "/a.bin", "-o", Down(), "-v"});
  EXPECT_EQ(run.exitCode, 1) << run;
  EXPECT_THAT(run.err, HasSubstr("Transfer slower than 100 bytes/s")) << run;
}

TEST_F(CliGetTest, HelpDocumentsExitStatuses) {
  const CliRun run = Get({"--help"});

  EXPECT_EQ(run.exitCode, 0) << run;
  EXPECT_THAT(run.out, HasSubstr("Usage: ferrow-cli get"));
  EXPECT_THAT(run.out, HasSubstr("2 a usage"));
}

// Every failure reaches the console in words, with the server's own reply
// where it sent one; the engine's error name only follows in parentheses.
TEST_F(CliGetTest, FailuresAreSaidInWordsWithTheServersReply) {
  const std::string closed = std::to_string(FreeLoopbackPort());
  const std::string unknownHost = std::string(64, 'a') + ".invalid";
  PyFtpdServer named({"alice", "secret"});
  VsftpdServer ftp;
  NginxServer http;
  ASSERT_TRUE(named.Started());
  ASSERT_TRUE(ftp.Started());
  ASSERT_TRUE(http.Started());
  const std::string namedAt = "127.0.0.1:" + std::to_string(named.Port());
  struct Case {
    std::string url;
    std::string words;
    std::string name;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1:" + closed + "/a.bin", "Connection refused", "TARN_ERROR_REFUSED"},
      {"http://127.0.0.1:" + closed + "/a.bin", "Connection refused", "TARN_ERROR_NOTREADY"},
      {"ftp://" + unknownHost + "/a.bin", "Host not found: " + unknownHost + " (", "TARN_ERROR_UNKNOWN"},
      {"ftp://alice:wrong@" + namedAt + "/a.bin", "Login incorrect (530 ", "TARN_ERROR_PASSWORDFAIL"},
      {ftp.BaseUrl() + "/none.bin", "No such file (550 ", "TARN_ERROR_FILEUNAVAILABLE"},
      {http.BaseUrl() + "/none.bin", "404 Not Found", "TARN_ERROR_FILEUNAVAILABLE"},
  };
  for (const Case& c : cases) {
    const CliRun run = Get({c.url, "-o", Down()});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_THAT(run.err, HasSubstr(": " + c.words)) << run;
    EXPECT_THAT(run.err, HasSubstr(" (" + c.name + ")")) << run;
    EXPECT_EQ(std::regex_search(run.err, std::regex("(^|[^(])TARN_ERROR_")), false)
        << "the error name stands alone\n" << run;
  }
  EXPECT_EQ(Get({"-o", Down(), "ftp://alice:wrong@" + namedAt + "/a.bin"}).err.find("wrong"), std::string::npos)
      << "the password stays out of the message";
  EXPECT_TRUE(FilesBelow(Down()).empty());
}

// ----------------------------------------------------------------------------
// HTTPS, passive mode, a name of both families

// The test's own authority reaches ferrow-cli through SSL_CERT_FILE.
TEST_F(CliGetTest, FetchesOverHttpsAndRefusesACertificateItCannotTrust) {
  const TestAuthority& authority = TestAuthority::Get();
  NginxServer trusted(HttpsOptions(authority.Issue("IP:127.0.0.1")));
  NginxServer selfSigned(HttpsOptions(authority.SelfSigned("IP:127.0.0.1")));
  ASSERT_TRUE(trusted.Started());
  ASSERT_TRUE(selfSigned.Started());
  const std::string bytes = RandomBytes(300000, 9);
  trusted.WriteFile("pub/a.bin", bytes);
  selfSigned.WriteFile("pub/a.bin", bytes);

  const CliRun good = Get({trusted.BaseUrl() + "/pub/a.bin", "-o", Down()});
  ASSERT_EQ(good.exitCode, 0) << good;
  EXPECT_TRUE(ReadLocalFile(Local(trusted, "pub/a.bin")) == bytes);

  const std::string url = selfSigned.BaseUrl() + "/pub/a.bin";
  const CliRun refused = Get({url, "-o", Down() + "/other"});
  EXPECT_EQ(refused.exitCode, 1) << refused;
  EXPECT_THAT(refused.err, HasSubstr(url + ": Certificate not trusted: certificate verify failed: "
                                           "self-signed certificate (TARN_ERROR_CERTIFICATE)"))
      << refused;
  EXPECT_FALSE(Exists(Down() + "/other/" + selfSigned.SiteFolder()));
}

// Over TLS the bytes wait in the session as well as in the socket; the
// limit holds all the same, and every byte arrives.
TEST_F(CliGetTest, TheRateLimitHoldsAnHttpsFetchToItsRate) {
  NginxServer https(HttpsOptions(TestAuthority::Get().Issue("IP:127.0.0.1")));
  ASSERT_TRUE(https.Started());
  const std::string bytes = RandomBytes(1536 * 1024, 10);
  https.WriteFile("pub/r.bin", bytes);
  const auto start = std::chrono::steady_clock::now();
  const CliRun run = Get({https.BaseUrl() + "/pub/r.bin", "-o", Down(), "--limit-rate", "0.5M"});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_TRUE(ReadLocalFile(Local(https, "pub/r.bin")) == bytes);
  EXPECT_GE(took.count(), 2.5) << "1.5 MiB at 512 KiB/s arrived too soon";
}

TEST_F(CliGetTest, PassiveComesFromTheOptionOrTheSetting) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  ftp.WriteFile("a.txt", "aaa");
  ftp.WriteFile("b.txt", "bbb");
  ftp.WriteFile("c.txt", "ccc");

  ASSERT_EQ(Get({ftp.BaseUrl() + "/a.txt", "-o", Down()}).exitCode, 0);
  EXPECT_THAT(ftp.ReadLog(), HasSubstr("\"PORT 127,0,0,1,")) << "active is the default";
  EXPECT_THAT(ftp.ReadLog(), Not(HasSubstr("\"EPSV\"")));
  ASSERT_EQ(Get({"--passive", ftp.BaseUrl() + "/b.txt", "-o", Down()}).exitCode, 0);
  EXPECT_EQ(CountOf(ftp.ReadLog(), "\"EPSV\""), 1);
  ASSERT_EQ(RunCli({"config", "Passive", "1"}, ConfigHome()).exitCode, 0);
  ASSERT_EQ(Get({ftp.BaseUrl() + "/c.txt", "-o", Down()}).exitCode, 0);
  EXPECT_EQ(CountOf(ftp.ReadLog(), "\"EPSV\""), 2);
  EXPECT_EQ(CountOf(ftp.ReadLog(), "\"PORT "), 1);
  EXPECT_EQ(ReadLocalFile(Local(ftp, "c.txt")), "ccc");
}

// "localhost" with an IPv6 and an IPv4 address, as many systems have it,
// given in a mount namespace of the test's own (a hosts file bound over
// /etc/hosts there), so that nothing else on the machine sees it. The system
// puts ::1 first: a server on ::1 is reached at once, one on 127.0.0.1 after
// ::1 refused.
CliRun GetWithBothFamilies(const std::vector<std::string>& getArgs, const std::string& hostsFile,
                           const std::string& configHome) {
  std::vector<std::string> args{"--mount", "--", "/bin/sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
                                hostsFile};
  args.push_back(FERROW_CLI_PATH);
  args.push_back("get");
  args.insert(args.end(), getArgs.begin(), getArgs.end());
  return RunProgram("/usr/bin/unshare", args, configHome);
}

TEST_F(CliGetTest, ANameOfBothFamiliesIsTriedAddressByAddress) {
  const std::string hosts = Down() + "/hosts";
  WriteLocalFile(hosts, "127.0.0.1 localhost\n::1 localhost\n");
  const CliRun lookup = RunProgram("/usr/bin/unshare", {"--mount", "--", "/bin/sh", "-c",
                                                        "mount --bind \"$0\" /etc/hosts && getent ahosts localhost",
                                                        hosts},
                                   ConfigHome());
  ASSERT_EQ(lookup.exitCode, 0) << lookup;
  ASSERT_THAT(lookup.out, HasSubstr("::1")) << lookup;
  ASSERT_THAT(lookup.out, HasSubstr("127.0.0.1")) << lookup;

  NginxServer::Options v6;
  v6.family = Family::kIPv6;
  std::vector<std::unique_ptr<TestServer>> servers;
  servers.push_back(std::make_unique<NginxServer>());
  servers.push_back(std::make_unique<NginxServer>(v6));
  servers.push_back(std::make_unique<VsftpdServer>());
  servers.push_back(std::make_unique<VsftpdServer>("", Family::kIPv6));
  for (std::size_t i = 0; i < servers.size(); ++i) {
    TestServer& server = *servers[i];
    ASSERT_TRUE(server.Started());
    const std::string name = "f" + std::to_string(i) + ".txt";
    server.WriteFile(name, "via " + server.Host());
    const std::string scheme = server.BaseUrl().substr(0, server.BaseUrl().find(':'));
    const std::string url = scheme + "://localhost:" + std::to_string(server.Port()) + "/" + name;
    SCOPED_TRACE(url + " on " + server.Host());

    const CliRun run = GetWithBothFamilies({"-v", url, "-o", Down()}, hosts, ConfigHome());

    ASSERT_EQ(run.exitCode, 0) << run;
    const std::string folder = "localhost_" + std::to_string(server.Port()) + (scheme == "ftp" ? "" : "_" + scheme);
    EXPECT_EQ(ReadLocalFile(Down() + "/" + folder + "/" + name), "via " + server.Host());
    if (scheme == "ftp") {
      EXPECT_THAT(run.err, HasSubstr("Connecting to localhost:" + std::to_string(server.Port()))) << run;
      // Active mode announces the address the control connection took.
      EXPECT_THAT(server.ReadLog(), HasSubstr(server.Host() == "::1" ? "\"EPRT |2|::1|" : "\"PORT 127,0,0,1,"));
    }
  }
}

// ----------------------------------------------------------------------------
// A shared download folder (mode 1777, like /tmp) where another local user
// plants symbolic links before the download: a link to a file of ours, or a
// link standing for the site's folder. Neither is followed; the user's own
// links are. The other user is a throw-away uid that the test acts as with
// setpriv, so it needs root (as the tests run in CI).

// Runs `command` as the uid 54321, which no account owns; true when it succeeded.
bool RunAsStranger(const std::string& command) {
  return std::system(("setpriv --reuid=54321 --regid=54321 --clear-groups -- " + command).c_str()) == 0;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

TEST_F(CliGetTest, LinksAnotherUserPlantedInASharedDownloadFolderAreNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  ftp.WriteFile("f.bin", "from the server");
  ftp.WriteFile("pub/g.bin", "from the server too");
  const std::string shared = Down() + "/shared";
  std::filesystem::create_directories(shared);
  ASSERT_EQ(::chmod(Down().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string victim = Down() + "/victim";
  WriteLocalFile(victim + "/important.txt", "precious");
  std::filesystem::create_directories(victim + "/.config");
  const std::string site = shared + "/" + ftp.SiteFolder();

  // A link to the victim's file, in a site folder the stranger made.
  ASSERT_TRUE(RunAsStranger("mkdir " + Quoted(site)));
  ASSERT_TRUE(RunAsStranger("ln -s " + Quoted(victim + "/important.txt") + " " + Quoted(site + "/f.bin")));
  CliRun run = Get({ftp.BaseUrl() + "/f.bin", "-o", shared});
  EXPECT_EQ(run.exitCode, 1) << run;
  EXPECT_THAT(run.err, HasSubstr("a symbolic link that belongs to another user")) << run;
  EXPECT_EQ(ReadLocalFile(victim + "/important.txt"), "precious");

  // The site's folder itself a link into the victim's settings.
  std::filesystem::remove_all(site);
  ASSERT_TRUE(RunAsStranger("ln -s " + Quoted(victim + "/.config") + " " + Quoted(site)));
  run = Get({ftp.BaseUrl() + "/pub/g.bin", "-o", shared});
  EXPECT_EQ(run.exitCode, 1) << run;
  EXPECT_THAT(run.err, HasSubstr("a symbolic link that belongs to another user")) << run;
  EXPECT_TRUE(std::filesystem::is_empty(victim + "/.config"));

  // A link of the user's own is the user's choice: followed.
  std::filesystem::remove(site);
  std::filesystem::create_directories(Down() + "/elsewhere");
  std::filesystem::create_directory_symlink(Down() + "/elsewhere", site);
  run = Get({ftp.BaseUrl() + "/pub/g.bin", "-o", shared});
  EXPECT_EQ(run.exitCode, 0) << run;
  EXPECT_EQ(ReadLocalFile(Down() + "/elsewhere/pub/g.bin"), "from the server too");
}

}  // namespace
}  // namespace ferrow::test

// ----------------------------------------------------------------------------
// FTP over TLS

namespace ferrow::test {
namespace {

TEST_F(CliGetTest, FetchesFtpesAndFtpsFilesAndRefusesACertificateItCannotTrust) {
  const TestAuthority& authority = TestAuthority::Get();
  PyFtpdServer::Options options;
  const CertificateFiles files = authority.Issue("IP:127.0.0.1");
  options.certificate = files.certificate;
  options.key = files.key;
  PyFtpdServer explicitTls(options);
  VsftpdServer implicitTls(VsftpdTlsConfig(files, true));
  VsftpdServer untrusted(VsftpdTlsConfig(authority.SelfSigned("IP:127.0.0.1")));
  ASSERT_TRUE(explicitTls.Started());
  ASSERT_TRUE(implicitTls.Started());
  ASSERT_TRUE(untrusted.Started());
  const std::string bytes = RandomBytes(400 * 1024 + 3, 9);
  explicitTls.WriteFile("pub/e.bin", bytes);
  implicitTls.WriteFile("pub/i.bin", bytes);
  untrusted.WriteFile("pub/u.bin", bytes);
  const std::string port = std::to_string(explicitTls.Port());

  CliRun run = Get({"ftpes://127.0.0.1:" + port + "/pub/e.bin", "-o", Down(), "--passive"});
  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_TRUE(ReadFileBelowEndingWith(Down(), "pub/e.bin") == bytes);
  EXPECT_THAT(explicitTls.ReadLog(), HasSubstr("<- prot p"));

  run = Get({"ftps://127.0.0.1:" + std::to_string(implicitTls.Port()) + "/pub/i.bin", "-o", Down()});
  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_TRUE(ReadFileBelowEndingWith(Down(), "pub/i.bin") == bytes);

  run = Get({"ftpes://127.0.0.1:" + std::to_string(untrusted.Port()) + "/pub/u.bin", "-o", Down()});
  EXPECT_EQ(run.exitCode, 1) << run;
  EXPECT_THAT(run.err, HasSubstr("TARN_ERROR_CERTIFICATE"));
  EXPECT_THAT(run.err, HasSubstr("self-signed certificate"));
  EXPECT_THAT(untrusted.ReadLog(), Not(HasSubstr("USER")));
  EXPECT_EQ(ReadFileBelowEndingWith(Down(), "pub/u.bin"), "");
}

}  // namespace
}  // namespace ferrow::test
