// The client over IPv6, on ::1: vsftpd with listen_ipv6 in active mode (EPRT)
// and passive mode (EPSV), and nginx, addressed by the bracketed literal as a
// URL names it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "client_harness.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

using testing::Contains;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

// One data-connection mode for the suite: passive goes to SetPassive before connecting, and
// command is a regular expression the vsftpd log must match in that mode.
struct ModeCase {
  const char* name;
  bool passive;
  const char* command;  // what announces the data connection, as vsftpd logs it
};

class VsftpdIPv6Test : public testing::TestWithParam<ModeCase> {};

TEST_P(VsftpdIPv6Test, RetrievesResumesAndLists) {
  // Started in the IPv6 family, so every exchange below runs over ::1.
  VsftpdServer server("", Family::kIPv6);
  ASSERT_TRUE(server.Started());
  const std::string bytes = RandomBytes(2 * 1024 * 1024 + 9, 3);
  server.WriteFile("pub/a.bin", bytes);
  ClientHarness harness(10);
  CFtpClient& client = harness.Client();
  client.SetPassive(GetParam().passive);
  // The host is given bracketed, as a URL writes it, and the status line keeps the brackets before
  // the colon and port.
  ASSERT_TRUE(client.FtpConnect("[::1]", "anonymous", "guest@", static_cast<int>(server.Port())));
  EXPECT_THAT(harness.Log().Statuses(),
              Contains("Connecting to [::1]:" + std::to_string(server.Port()) + " as anonymous..."));

  // The local file already holds the first 5000 bytes, so the retrieve must resume; the "REST
  // 5000" check below confirms that offset.
  WriteLocalFile(harness.Local("a.bin"), bytes.substr(0, 5000));
  ASSERT_EQ(ErrorCodeOf([&] { client.Retrieve("a.bin", "/pub/a.bin", harness.Base(), nullptr); }), 0);
  EXPECT_TRUE(ReadLocalFile(harness.Local("a.bin")) == bytes);
  client.ChangeDir("/pub");
  ASSERT_TRUE(client.List(harness.Base(), false));
  CFtpEntry entry;
  // With pattern "*" the first entry is taken, and /pub holds only a.bin.
  client.NextEntry(entry, "*");
  EXPECT_EQ(client.GetEntryName(), "a.bin");

  const std::string log = server.ReadLog();
  // Active mode must send EPRT with family 2, address ::1 and a numeric port; passive mode must
  // send EPSV.
  EXPECT_THAT(log, ContainsRegex(GetParam().command));
  EXPECT_THAT(log, HasSubstr("\"REST 5000\""));
  // PORT and PASV carry only IPv4 addresses, so neither may appear in either mode.
  EXPECT_THAT(log, Not(HasSubstr("\"PORT ")));
  EXPECT_THAT(log, Not(HasSubstr("\"PASV")));
}

INSTANTIATE_TEST_SUITE_P(Modes, VsftpdIPv6Test,
                         testing::Values(ModeCase{"Active", false, R"("EPRT \|2\|::1\|[0-9]+\|")"},
                                         ModeCase{"Passive", true, R"("EPSV")"}),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(NginxIPv6, FetchesByTheBracketedLiteralAndNamesItAsTheHost) {
  NginxServer::Options options;
  options.family = Family::kIPv6;
  NginxServer server(options);
  ASSERT_TRUE(server.Started());
  // The literal is bracketed so that its colons are not read as the port separator.
  EXPECT_EQ(server.BaseUrl(), "http://[::1]:" + std::to_string(server.Port()));
  server.WriteFile("a.txt", "over six");
  ClientHarness harness(10);
  EXPECT_EQ(ErrorCodeOf([&] {
              harness.Client().ConnectHttp("[::1]", static_cast<int>(server.Port()));
              harness.Client().HttpGet("a.txt", "/a.txt", harness.Base());
            }),
            0);
  EXPECT_EQ(ReadLocalFile(harness.Local("a.txt")), "over six");
  const std::string log = server.ReadLogWith("a.txt");
  // The access log shows the client came from ::1 and that the Host field kept the brackets before
  // the port.
  EXPECT_THAT(log, HasSubstr("::1 \"GET /a.txt HTTP/1.1\" 200"));
  EXPECT_THAT(log, HasSubstr("host=[::1]:" + std::to_string(server.Port())));
}

}  // namespace
}  // namespace ferrow::test
