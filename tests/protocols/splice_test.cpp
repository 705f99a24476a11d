// Which path the bytes of a download take: plain HTTP and FTP move them from
// the socket to the file by splice (unless FERROW_SPLICE=0, under which ctest
// runs the transfer tests a second time), TLS connections never do, as only
// the session can read its records. Either way the file is the server's.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "client_harness.h"
#include "protocols/file_socket.h"
#include "support/certificates.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

struct PathCase {
  const char* name;
  bool tls;
  std::function<std::unique_ptr<TestServer>()> start;
  // Fetches `remote` ("/pub/a.bin") into the harness's folder as "a.bin".
  std::function<void(CFtpClient&, unsigned port, const std::string& base)> fetch;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

CertificateFiles Certificate() { return TestAuthority::Get().Issue("IP:127.0.0.1,DNS:localhost"); }

void FetchHttp(CFtpClient& client, unsigned port, const std::string& base, bool tls) {
  client.ConnectHttp("127.0.0.1", static_cast<int>(port), tls);
  client.HttpGet("a.bin", "/pub/a.bin", base);
}

void FetchFtp(CFtpClient& client, unsigned port, const std::string& base, EFtpSecurity security, bool passive) {
  client.SetPassive(passive);
  client.FtpConnect("127.0.0.1", "anonymous", "guest@", static_cast<int>(port), security);
  client.Retrieve("a.bin", "/pub/a.bin", base, nullptr);
}

class SplicePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(SplicePathTest, OnlyPlainConnectionsSpliceAndTheFileIsTheServers) {
  std::unique_ptr<TestServer> server = GetParam().start();
  ASSERT_TRUE(server->Started());
  // Not a multiple of any block or page: the last block is a partial one.
  const std::string bytes = RandomBytes(5 * 1024 * 1024 + 4097, 11);
  server->WriteFile("pub/a.bin", bytes);
  ClientHarness harness(10);
  const std::int64_t splicedBefore = CFileSocket::SplicedBytes();

  ASSERT_EQ(ErrorCodeOf([&] { GetParam().fetch(harness.Client(), server->Port(), harness.Base()); }), 0)
      << harness.Client().GetTlsError() << harness.Log().Transcript();

  EXPECT_TRUE(ReadLocalFile(harness.Local("a.bin")) == bytes);
  EXPECT_EQ(harness.Bytes(), static_cast<std::int64_t>(bytes.size()));
  const std::int64_t spliced = CFileSocket::SplicedBytes() - splicedBefore;
  if (GetParam().tls || !CFileSocket::SpliceEnabled()) {
    EXPECT_EQ(spliced, 0);
  } else {
    // All but what came with the reply header (HTTP) went by splice.
    EXPECT_LE(spliced, static_cast<std::int64_t>(bytes.size()));
    EXPECT_GE(spliced, static_cast<std::int64_t>(bytes.size()) - 64 * 1024);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Connections, SplicePathTest,
    testing::Values(
        PathCase{"Http", false, [] { return std::make_unique<NginxServer>(); },
                 [](CFtpClient& c, unsigned p, const std::string& b) { FetchHttp(c, p, b, false); }},
        PathCase{"Https", true, [] { return std::make_unique<NginxServer>(HttpsOptions(Certificate())); },
                 [](CFtpClient& c, unsigned p, const std::string& b) { FetchHttp(c, p, b, true); }},
        PathCase{"FtpActive", false, [] { return std::make_unique<VsftpdServer>(); },
                 [](CFtpClient& c, unsigned p, const std::string& b) {
                   FetchFtp(c, p, b, EFtpSecurity::kNone, false);
                 }},
        PathCase{"FtpPassive", false, [] { return std::make_unique<VsftpdServer>(); },
                 [](CFtpClient& c, unsigned p, const std::string& b) {
                   FetchFtp(c, p, b, EFtpSecurity::kNone, true);
                 }},
        PathCase{"FtpesPassive", true, [] { return std::make_unique<VsftpdServer>(VsftpdTlsConfig(Certificate())); },
                 [](CFtpClient& c, unsigned p, const std::string& b) {
                   FetchFtp(c, p, b, EFtpSecurity::kExplicitTls, true);
                 }}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrow::test
