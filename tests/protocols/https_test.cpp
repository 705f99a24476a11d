// HTTPS retrieval against nginx speaking TLS with certificates of the test's
// own authority, and against a scripted TLS peer for the ways a reply can end.
// Every refusal must come before a single byte of the request is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "client_harness.h"
#include "protocols/http_reply.h"
#include "support/certificates.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

using testing::HasSubstr;
using testing::Not;

class HttpsTest : public testing::Test {
 protected:
  HttpsTest() : m_server(HttpsOptions(TestAuthority::Get().Issue("IP:127.0.0.1,DNS:localhost"))) {
    m_harness.Client().SetLog2(&m_harness.Log());
  }
  void SetUp() override { ASSERT_TRUE(m_server.Started()); }

  int Fetch(const std::string& host, const std::string& localPath, const std::string& requestPath) {
    return ErrorCodeOf([&] {
      m_harness.Client().ConnectHttp(host, static_cast<int>(m_server.Port()), true);
      m_harness.Client().HttpGet(localPath, requestPath, m_harness.Base());
    });
  }

  NginxServer m_server;
  ClientHarness m_harness{10};
};

TEST_F(HttpsTest, FetchesAndResumesAFile) {
  const std::string body = RandomBytes(2 * 1024 * 1024 + 3, 1);
  m_server.WriteFile("pub/a.bin", body);
  ASSERT_EQ(Fetch("127.0.0.1", "a.bin", "/pub/a.bin"), 0) << m_harness.Client().GetTlsError();
  EXPECT_TRUE(ReadLocalFile(m_harness.Local("a.bin")) == body);

  WriteLocalFile(m_harness.Local("b.bin"), body.substr(0, 1000));
  ASSERT_EQ(Fetch("127.0.0.1", "b.bin", "/pub/a.bin"), 0);
  EXPECT_TRUE(ReadLocalFile(m_harness.Local("b.bin")) == body);
  const std::string log = m_server.ReadLogWith("\" 206 ");
  EXPECT_THAT(log, HasSubstr("\"GET /pub/a.bin HTTP/1.1\" 206 " + std::to_string(body.size() - 1000) +
                             " \"range=bytes= 1000-\""));
  // An address is not sent as the server name; the Host field names the port,
  // as it is not HTTPS's own.
  EXPECT_THAT(log, HasSubstr("sni=- host=127.0.0.1:" + std::to_string(m_server.Port())));
}

TEST_F(HttpsTest, SendsTheHostNameForTheServerToChooseItsCertificate) {
  m_server.WriteFile("a.txt", "by name");
  ASSERT_EQ(Fetch("localhost", "a.txt", "/a.txt"), 0) << m_harness.Client().GetTlsError();
  EXPECT_EQ(ReadLocalFile(m_harness.Local("a.txt")), "by name");
  EXPECT_THAT(m_server.ReadLogWith("a.txt"), HasSubstr("sni=localhost host=localhost:"));
}

TEST(HttpHostField, NamesThePortUnlessItIsTheSchemesOwn) {
  EXPECT_EQ(HttpHostField("h", 443, true), "h");
  EXPECT_EQ(HttpHostField("h", 80, true), "h:80");
  EXPECT_EQ(HttpHostField("[::1]", 8443, true), "[::1]:8443");
}

TEST(HttpsRefusal, ACertificateThatCannotBeTrustedEndsTheFetchBeforeTheRequest) {
  const TestAuthority& authority = TestAuthority::Get();
  const struct {
    const char* name;
    CertificateFiles files;
    const char* reason;
  } cases[] = {
      {"self-signed", authority.SelfSigned("IP:127.0.0.1"), "self-signed certificate"},
      {"for another host", authority.Issue("DNS:elsewhere.invalid"), "IP address mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NginxServer server(HttpsOptions(c.files));
    ASSERT_TRUE(server.Started());
    server.WriteFile("a.txt", "secret");
    ClientHarness harness(10);
    harness.Client().SetLog2(&harness.Log());
    const int code = ErrorCodeOf([&] {
      harness.Client().ConnectHttp("127.0.0.1", static_cast<int>(server.Port()), true);
      harness.Client().HttpGet("a.txt", "/a.txt", harness.Base());
    });
    EXPECT_EQ(code, TARN_ERROR_CERTIFICATE);
    EXPECT_STREQ(GetTarnErrorName(code), "TARN_ERROR_CERTIFICATE");
    const std::string expected = "Certificate of 127.0.0.1:" + std::to_string(server.Port()) +
                                 " not accepted: certificate verify failed: " + c.reason;
    EXPECT_EQ(harness.Client().GetTlsError(), expected);
    EXPECT_THAT(harness.Log().Statuses(), testing::Contains(expected));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_THAT(server.ReadLog(), Not(HasSubstr("GET"))) << "the request went out";
    EXPECT_FALSE(std::filesystem::exists(harness.Local("a.txt")));
  }
}

// An https URL whose server speaks plain HTTP is not fetched in plain text.
TEST(HttpsRefusal, APlainServerIsNotTalkedToInPlainText) {
  NginxServer plain;
  ASSERT_TRUE(plain.Started());
  plain.WriteFile("a.txt", "plain");
  ClientHarness harness(10);
  const int code = ErrorCodeOf([&] {
    harness.Client().ConnectHttp("127.0.0.1", static_cast<int>(plain.Port()), true);
    harness.Client().HttpGet("a.txt", "/a.txt", harness.Base());
  });
  EXPECT_EQ(code, TARN_ERROR_NOTREADY);
  EXPECT_THAT(harness.Client().GetTlsError(),
              HasSubstr("TLS connection to 127.0.0.1:" + std::to_string(plain.Port()) + " failed: "));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_THAT(plain.ReadLog(), Not(HasSubstr("GET")));
}

// A body that only the end of the connection frames must end with the end of
// the TLS session too: a bare close may be someone cutting the file short.
TEST(HttpsScripted, AnUnframedBodyNeedsTheSessionsOwnEnd) {
  const CertificateFiles files = TestAuthority::Get().Issue("IP:127.0.0.1");
  using Script = ScriptedServer::Script;
  for (const bool ended : {true, false}) {
    SCOPED_TRACE(ended ? "ended" : "cut");
    Script script;
    script.ReadRequest().Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nthe whole body");
    ended ? script.EndTls() : script.Close();
    ScriptedServer server(script, files.certificate, files.key);
    ASSERT_TRUE(server.Started());
    ClientHarness harness(10);
    const int code = ErrorCodeOf([&] {
      harness.Client().ConnectHttp("127.0.0.1", static_cast<int>(server.Port()), true);
      harness.Client().HttpGet("a.txt", "/a.txt", harness.Base());
    });
    EXPECT_EQ(code, ended ? 0 : TARN_ERROR_FILEUNAVAILABLE);
    EXPECT_EQ(ReadLocalFile(harness.Local("a.txt")), "the whole body");  // kept to resume
    EXPECT_TRUE(server.WaitFinished()) << server.Events();
  }
}

}  // namespace
}  // namespace ferrow::test
