// The FTP client against real servers: vsftpd and pyftpdlib, each started on
// a free loopback port with its own root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>

#include "client_harness.h"
#include "platform/rate_limiter.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

using testing::Contains;
using testing::HasSubstr;

// One suite parameter: a name that becomes the test-name suffix, and a factory that starts that
// server afresh for every test.
struct FtpServerKind {
  const char* name;
  std::function<std::unique_ptr<TestServer>()> start;
};

class FtpServerTest : public testing::TestWithParam<FtpServerKind> {
 protected:
  // Each test gets its own newly started server. A fatal assertion here stops the test before its
  // body runs.
  void SetUp() override {
    m_server = GetParam().start();
    ASSERT_TRUE(m_server->Started());
  }
  // Logs in anonymously. ASSERT inside a helper only returns from the helper, so a test body
  // carries on after a failed log-in.
  void Connect() {
    ASSERT_TRUE(m_harness.Client().FtpConnect(m_server->Host(), "anonymous", "guest@",
                                              static_cast<int>(m_server->Port())));
  }
  std::vector<std::string> Commands() { return m_harness.Log().Commands(); }

  std::unique_ptr<TestServer> m_server;
  ClientHarness m_harness{10};
};

TEST_P(FtpServerTest, LogsInAndChangesDirectories) {
  m_server->MakeDir("pub/sub");
  Connect();
  CFtpClient& client = m_harness.Client();
  EXPECT_EQ(client.GetCurrentDir(), "/");
  EXPECT_TRUE(client.ChangeDir("/pub/sub"));
  EXPECT_EQ(client.GetCurrentDir(), "/pub/sub");
  // A missing directory must raise TARN_ERROR_FILEUNAVAILABLE, and the check below proves the
  // refusal left the session and its current directory untouched.
  EXPECT_EQ(ErrorCodeOf([&] { client.ChangeDir("/missing"); }), TARN_ERROR_FILEUNAVAILABLE);
  EXPECT_EQ(client.GetCurrentDir(), "/pub/sub") << "a refused cwd keeps the connection";
  // The logged command ends in a slash the test did not pass, so the client appends one to the
  // directory it sends.
  EXPECT_THAT(Commands(), Contains("cwd /pub/sub/"));
}

TEST_P(FtpServerTest, RetrievesAFile) {
  // 3 * 1024 * 1024 + 17 = 3145745 bytes, a size that is not a whole number of MiB.
  const std::string bytes = RandomBytes(3 * 1024 * 1024 + 17, 1);
  m_server->WriteFile("pub/a.bin", bytes);
  Connect();
  ProgressRecorder progress;
  // The local name carries doubled slashes, yet the file is expected at "h/pub/a.bin" under
  // Base(), so the client collapses repeated slashes when it builds the local path.
  ASSERT_EQ(ErrorCodeOf([&] { m_harness.Client().Retrieve("h//pub//a.bin", "/pub/a.bin", m_harness.Base(), &progress); }),
            0);
  EXPECT_TRUE(ReadLocalFile(m_harness.Local("h/pub/a.bin")) == bytes);
  // Bytes() must equal the file's full size, and the last progress position recorded must reach
  // that same size.
  EXPECT_EQ(m_harness.Bytes(), static_cast<std::int64_t>(bytes.size()));
  ASSERT_FALSE(progress.Positions().empty());
  EXPECT_EQ(progress.Positions().back(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_THAT(Commands(), Contains("retr /pub/a.bin"));
}

TEST_P(FtpServerTest, ResumesAPartialFileWithRest) {
  const std::string bytes = RandomBytes(500000, 2);
  m_server->WriteFile("pub/a.bin", bytes);
  // The first 123456 bytes already lie locally. The client must resume with "rest 123456", fetch
  // the remaining 376544, and end with the whole file.
  WriteLocalFile(m_harness.Local("a.bin"), bytes.substr(0, 123456));
  Connect();
  ASSERT_EQ(ErrorCodeOf([&] { m_harness.Client().Retrieve("a.bin", "/pub/a.bin", m_harness.Base(), nullptr); }), 0);
  EXPECT_TRUE(ReadLocalFile(m_harness.Local("a.bin")) == bytes);
  EXPECT_THAT(Commands(), Contains("rest 123456"));
}

TEST_P(FtpServerTest, ResumesAbove4GiBAndOnlyTheTailTravels) {
  // 5 GiB + 321 = 5368709441 bytes, past any 32-bit range. The REST offset and the byte counts
  // must therefore hold 64-bit values.
  const std::uint64_t size = 5ULL * 1024 * 1024 * 1024 + 321;
  const std::string tail = RandomBytes(70000, 3);
  // The server's file is sparse with only the tail as written data, so no 5 GiB of content is
  // produced.
  m_server->CreateSparseFile("big.iso", size, tail);
  const std::string local = m_harness.Local("big.iso");
  // The local copy is created empty and then extended by truncate to size minus tail, 5368639441
  // bytes, which becomes the resume point.
  WriteLocalFile(local, "");
  ASSERT_EQ(::truncate(local.c_str(), static_cast<off_t>(size - tail.size())), 0);
  Connect();
  ASSERT_EQ(ErrorCodeOf([&] { m_harness.Client().Retrieve("big.iso", "/big.iso", m_harness.Base(), nullptr); }), 0);
  EXPECT_THAT(Commands(), Contains("rest " + std::to_string(size - tail.size())));
  // Bytes() reports the full 5368709441, not the 70000 bytes sent, so it counts the part already
  // on disk too.
  EXPECT_EQ(m_harness.Bytes(), static_cast<std::int64_t>(size));
  ExpectSizeAndTail(local, size, tail);
}

TEST_P(FtpServerTest, ADirectoryIsNotRetrieved) {
  m_server->MakeDir("pub/dir");
  Connect();
  // A directory cannot be retrieved: the error is FILEUNAVAILABLE and the control connection stays
  // logged in.
  EXPECT_EQ(ErrorCodeOf([&] { m_harness.Client().Retrieve("dir", "/pub/dir", m_harness.Base(), nullptr); }),
            TARN_ERROR_FILEUNAVAILABLE);
  EXPECT_EQ(m_harness.Client().GetCurrentDir(), "/") << "still logged in";
}

TEST_P(FtpServerTest, ListsLongAndShort) {
  m_server->WriteFile("pub/a.txt", "12345");
  m_server->MakeDir("pub/sub");
  Connect();
  CFtpClient& client = m_harness.Client();
  ASSERT_TRUE(client.ChangeDir("/pub"));

  // true gives the long listing, logged as "list", and false names only, logged as "nlst"; both
  // are written under Base().
  ASSERT_TRUE(client.List(m_harness.Base(), true));
  CFtpEntry entry;
  std::map<std::string, CFtpEntry> entries;
  while (client.NextEntry(entry, "*")) entries[client.GetEntryName()] = entry;
  // Entries are keyed by name, so a repeated name would collapse. Exactly the file and the
  // subdirectory must appear.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries["a.txt"].m_bDirectory);
  // The size is parsed from the long listing: "12345" is 5 bytes.
  EXPECT_EQ(entries["a.txt"].m_nSize, 5u);
  EXPECT_TRUE(entries["sub"].m_bDirectory);

  ASSERT_TRUE(client.List(m_harness.Base(), false));
  std::set<std::string> names;
  while (client.NextEntry(entry, "*")) names.insert(client.GetEntryName());
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "sub"}));
  // The listing is kept in a file under Base() while it is read, and the client deletes it
  // afterwards.
  EXPECT_TRUE(FilesBelow(m_harness.Base()).empty()) << "the listing file is removed";
  EXPECT_THAT(Commands(), Contains("list"));
  EXPECT_THAT(Commands(), Contains("nlst"));
}

TEST_P(FtpServerTest, AnEmptyDirectoryHasNoEntries) {
  m_server->MakeDir("empty");
  Connect();
  ASSERT_TRUE(m_harness.Client().ChangeDir("/empty"));
  ASSERT_TRUE(m_harness.Client().List(m_harness.Base(), false));
  CFtpEntry entry;
  // An empty directory yields no entry: NextEntry returns false on its first call.
  EXPECT_FALSE(m_harness.Client().NextEntry(entry, "*"));
}

// Every TEST_P above runs once per server, and the name lambda turns each kind's name into the
// test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Servers, FtpServerTest,
    testing::Values(FtpServerKind{"vsftpd", [] { return std::unique_ptr<TestServer>(new VsftpdServer()); }},
                    FtpServerKind{"pyftpdlib", [] { return std::unique_ptr<TestServer>(new PyFtpdServer()); }}),
    [](const testing::TestParamInfo<FtpServerKind>& info) { return std::string(info.param.name); });

TEST(PyFtpd, NamedUserLogsInAndAWrongPasswordIsRefused) {
  PyFtpdServer server(PyFtpdServer::Options{"alice", "secret"});
  ASSERT_TRUE(server.Started());
  ClientHarness harness;
  const int port = static_cast<int>(server.Port());
  // A wrong password must surface as TARN_ERROR_PASSWORDFAIL, and the same client must still be
  // able to log in afterwards.
  EXPECT_EQ(ErrorCodeOf([&] { harness.Client().FtpConnect("127.0.0.1", "alice", "wrong", port); }),
            TARN_ERROR_PASSWORDFAIL);
  EXPECT_TRUE(harness.Client().FtpConnect("127.0.0.1", "alice", "secret", port));
  // The log is shown and kept: it never holds a password.
  EXPECT_THAT(harness.Log().Commands(), Contains("pass ****"));
  // Neither the right nor the wrong password may appear anywhere in the transcript, not just among
  // the commands.
  EXPECT_THAT(harness.Log().Transcript(), testing::Not(HasSubstr("secret")));
  EXPECT_THAT(harness.Log().Transcript(), testing::Not(HasSubstr("wrong")));
}

TEST(PyFtpd, StoresAFile) {
  PyFtpdServer server;
  ASSERT_TRUE(server.Started());
  server.MakeDir("up");
  ClientHarness harness;
  const std::string bytes = RandomBytes(2 * 1024 * 1024 + 5, 4);
  // The empty file is stored after the 2 MiB one, so Bytes() reflects only that last upload and
  // must read 0.
  const std::string empty = harness.Local("empty.bin");
  WriteLocalFile(harness.Local("x.bin"), bytes);
  WriteLocalFile(empty, "");
  ASSERT_TRUE(harness.Client().FtpConnect("127.0.0.1", "anonymous", "guest@", static_cast<int>(server.Port())));
  ASSERT_TRUE(harness.Client().ChangeDir("/up"));
  ASSERT_EQ(ErrorCodeOf([&] { harness.Client().Store(harness.Local("x.bin"), "x.bin", nullptr); }), 0);
  ASSERT_EQ(ErrorCodeOf([&] { harness.Client().Store(empty, "empty.bin", nullptr); }), 0);
  EXPECT_TRUE(server.ReadFile("up/x.bin") == bytes);
  EXPECT_EQ(harness.Bytes(), 0) << "the last upload was the empty file";
  EXPECT_EQ(server.ReadFile("up/empty.bin"), "");
  EXPECT_THAT(harness.Log().Commands(), Contains("stor x.bin"));
}

// Uploads draw from the program's rate limit as downloads do: 1.5 MiB at
// 512 KiB a second cannot reach the server in less than about three seconds.
TEST(PyFtpd, AnUploadKeepsToTheRateLimit) {
  PyFtpdServer server;
  ASSERT_TRUE(server.Started());
  server.MakeDir("up");
  ClientHarness harness;
  const std::string bytes = RandomBytes(1536 * 1024, 6);
  WriteLocalFile(harness.Local("r.bin"), bytes);
  ASSERT_TRUE(harness.Client().FtpConnect("127.0.0.1", "anonymous", "guest@", static_cast<int>(server.Port())));
  ASSERT_TRUE(harness.Client().ChangeDir("/up"));
  // The limit is program-wide and set only after the log-in, so only the upload is paced. It is
  // set back to 0 before any assertion, so a failed upload cannot leave the test with the limit
  // still in force.
  CRateLimiter::Program().SetRate(512 * 1024);
  const auto start = std::chrono::steady_clock::now();
  const int error = ErrorCodeOf([&] { harness.Client().Store(harness.Local("r.bin"), "r.bin", nullptr); });
  // steady_clock is used so changes to the wall clock cannot distort the measured duration.
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  CRateLimiter::Program().SetRate(0);
  ASSERT_EQ(error, 0);
  EXPECT_TRUE(server.ReadFile("up/r.bin") == bytes);
  EXPECT_GE(took.count(), 2.5) << "1.5 MiB at 512 KiB/s went up too soon";
}

}  // namespace
}  // namespace ferrow::test
