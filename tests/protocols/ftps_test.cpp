// FTP over TLS against real servers on certificates of the test's own
// authority: vsftpd in explicit and implicit mode (data connections in TLS and
// resuming the control connection's session, or it refuses them) and
// pyftpdlib's TLS handler, in active and passive mode. A certificate that is
// not accepted, or a server that will not secure the session, ends the attempt
// before the log-in is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_harness.h"
#include "platform/thread.h"
#include "support/certificates.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using Lines = std::vector<std::string>;

// Subject alternative names for every issued server certificate: the loopback address the client
// connects to, and localhost.
constexpr char kAltNames[] = "IP:127.0.0.1,DNS:localhost";

// One suite parameter: the security mode, passive or active data connections, and a factory that
// starts a server on the given certificate files.
struct TlsServerKind {
  const char* name;
  EFtpSecurity security;
  bool passive;
  std::function<std::unique_ptr<TestServer>(const CertificateFiles&)> start;
};

// gtest calls PrintTo to show a parameter in failure messages. Printing the name replaces the
// default byte dump of the struct.
void PrintTo(const TlsServerKind& kind, std::ostream* os) { *os << kind.name; }

// implicit picks vsftpd's implicit-TLS configuration, where TLS begins at connect, instead of
// explicit AUTH TLS.
std::unique_ptr<TestServer> StartVsftpd(const CertificateFiles& files, bool implicit) {
  return std::make_unique<VsftpdServer>(VsftpdTlsConfig(files, implicit));
}

// Only the certificate and key are set; the remaining options stay at their defaults.
std::unique_ptr<TestServer> StartPyFtpd(const CertificateFiles& files) {
  PyFtpdServer::Options options;
  options.certificate = files.certificate;
  options.key = files.key;
  return std::make_unique<PyFtpdServer>(options);
}

class FtpTlsTest : public testing::TestWithParam<TlsServerKind> {
 protected:
  void SetUp() override {
    // Each test gets a newly issued certificate for kAltNames. The data-connection mode is chosen
    // before any connection is opened.
    m_server = GetParam().start(TestAuthority::Get().Issue(kAltNames));
    ASSERT_TRUE(m_server->Started());
    m_harness.Client().SetPassive(GetParam().passive);
  }
  void Connect() {
    // A failed log-in streams the client's TLS error text into the failure message. IsSecure must
    // then hold in both explicit and implicit mode.
    ASSERT_EQ(ErrorCodeOf([&] {
                m_harness.Client().FtpConnect("127.0.0.1", "anonymous", "guest@", static_cast<int>(m_server->Port()),
                                              GetParam().security);
              }),
              0)
        << m_harness.Client().GetTlsError();
    EXPECT_TRUE(m_harness.Client().IsSecure());
  }
  int Retrieve(const std::string& local, const std::string& remote) {
    return ErrorCodeOf([&] { m_harness.Client().Retrieve(local, remote, m_harness.Base(), nullptr); });
  }
  std::vector<std::string> Commands() { return m_harness.Log().Commands(); }

  std::unique_ptr<TestServer> m_server;
  ClientHarness m_harness{10};
};

TEST_P(FtpTlsTest, RetrievesAndResumesOverProtectedDataConnections) {
  const std::string bytes = RandomBytes(2 * 1024 * 1024 + 5, 7);
  m_server->WriteFile("pub/a.bin", bytes);
  WriteLocalFile(m_harness.Local("b.bin"), bytes.substr(0, 300000));
  Connect();
  // First a full fetch into a.bin. Then b.bin, which already holds 300000 bytes, resumes with
  // "rest 300000" on the same protected session.
  ASSERT_EQ(Retrieve("a.bin", "/pub/a.bin"), 0) << m_harness.Client().GetTlsError();
  EXPECT_TRUE(ReadLocalFile(m_harness.Local("a.bin")) == bytes);
  ASSERT_EQ(Retrieve("b.bin", "/pub/a.bin"), 0) << m_harness.Client().GetTlsError();
  EXPECT_TRUE(ReadLocalFile(m_harness.Local("b.bin")) == bytes);
  EXPECT_THAT(Commands(), Contains("rest 300000"));
  EXPECT_THAT(Commands(), Contains("prot p"));
  const bool explicitTls = GetParam().security == EFtpSecurity::kExplicitTls;
  // Only in explicit mode is "auth tls" the first logged command. In implicit mode TLS starts at
  // connect and no AUTH is sent.
  EXPECT_EQ(Commands().front() == "auth tls", explicitTls);
}

TEST_P(FtpTlsTest, ListsAFolder) {
  m_server->WriteFile("pub/one.txt", "1");
  m_server->MakeDir("pub/sub");
  Connect();
  CFtpClient& client = m_harness.Client();
  // ChangeDir and List share one ErrorCodeOf, so an exception from either fails with the TLS
  // error. Their bool results are not checked here.
  ASSERT_EQ(ErrorCodeOf([&] {
              client.ChangeDir("/pub");
              client.List(m_harness.Base(), true);
            }),
            0)
      << client.GetTlsError();
  std::vector<std::string> names;
  CFtpEntry entry;
  while (client.NextEntry(entry, "*")) names.push_back(client.GetEntryName());
  // The names are sorted so the comparison does not depend on the order the server lists them in.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Lines{"one.txt", "sub"}));
}

std::string KindName(const testing::TestParamInfo<TlsServerKind>& info) { return info.param.name; }

// Six combinations: vsftpd in explicit and implicit mode, each active and passive, and pyftpdlib
// in explicit mode only, active and passive.
INSTANTIATE_TEST_SUITE_P(
    Servers, FtpTlsTest,
    testing::Values(
        TlsServerKind{"VsftpdExplicitActive", EFtpSecurity::kExplicitTls, false,
                      [](const CertificateFiles& f) { return StartVsftpd(f, false); }},
        TlsServerKind{"VsftpdExplicitPassive", EFtpSecurity::kExplicitTls, true,
                      [](const CertificateFiles& f) { return StartVsftpd(f, false); }},
        TlsServerKind{"VsftpdImplicitActive", EFtpSecurity::kImplicitTls, false,
                      [](const CertificateFiles& f) { return StartVsftpd(f, true); }},
        TlsServerKind{"VsftpdImplicitPassive", EFtpSecurity::kImplicitTls, true,
                      [](const CertificateFiles& f) { return StartVsftpd(f, true); }},
        TlsServerKind{"PyFtpdExplicitActive", EFtpSecurity::kExplicitTls, false, StartPyFtpd},
        TlsServerKind{"PyFtpdExplicitPassive", EFtpSecurity::kExplicitTls, true, StartPyFtpd}),
    KindName);

// Uploads: pyftpdlib is the writable server.
TEST(FtpTlsStore, StoresOverAProtectedDataConnectionInBothModes) {
  // One server serves both passes. Each pass has its own harness and its own remote name, so the
  // second upload cannot overwrite the first.
  const auto server = StartPyFtpd(TestAuthority::Get().Issue(kAltNames));
  ASSERT_TRUE(server->Started());
  for (const bool passive : {false, true}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    ClientHarness harness(10);
    const std::string bytes = RandomBytes(1024 * 1024 + 9, passive ? 3 : 4);
    const std::string local = harness.Scratch() + "/up.bin";
    WriteLocalFile(local, bytes);
    harness.Client().SetPassive(passive);
    const std::string name = passive ? "passive.bin" : "active.bin";
    ASSERT_EQ(ErrorCodeOf([&] {
                harness.Client().FtpConnect("127.0.0.1", "anonymous", "guest@", static_cast<int>(server->Port()),
                                            EFtpSecurity::kExplicitTls);
                harness.Client().Store(local, name, nullptr);
              }),
              0)
        << harness.Client().GetTlsError();
    EXPECT_TRUE(server->ReadFile(name) == bytes);
  }
  // The server's own log must show it received PROT P, which confirms from the server's side that
  // the data connections were protected.
  EXPECT_THAT(server->ReadLog(), HasSubstr("<- prot p"));
}

// A certificate the client cannot accept: after AUTH TLS (explicit) or from
// the first byte (implicit) nothing at all is sent, the log-in least of all.
TEST(FtpTlsRefusal, ACertificateThatIsNotAcceptedEndsTheAttemptBeforeTheLogIn) {
  const TestAuthority& authority = TestAuthority::Get();
  // Three certificates, each rejected for a different reason. The reason is the substring expected
  // in GetTlsError.
  const struct {
    const char* name;
    CertificateFiles files;
    const char* reason;
  } certificates[] = {
      {"untrusted", authority.SelfSigned(kAltNames), "self-signed certificate"},
      {"for another host", authority.Issue("DNS:elsewhere.invalid"), "IP address mismatch"},
      {"expired", authority.Expired(kAltNames), "certificate has expired"},
  };
  for (const auto& c : certificates) {
    // Each certificate is tried in explicit and implicit mode, with a fresh server and harness for
    // every combination.
    for (const bool implicit : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (implicit ? ", implicit" : ", explicit"));
      VsftpdServer server(VsftpdTlsConfig(c.files, implicit));
      ASSERT_TRUE(server.Started());
      ClientHarness harness(10);
      RecordingLog console;
      // A second log is attached, and the TLS error must also reach it as a status line.
      harness.Client().SetLog2(&console);
      const int code = ErrorCodeOf([&] {
        harness.Client().FtpConnect("127.0.0.1", "anonymous", "guest@", static_cast<int>(server.Port()),
                                    implicit ? EFtpSecurity::kImplicitTls : EFtpSecurity::kExplicitTls);
      });
      EXPECT_EQ(code, TARN_ERROR_CERTIFICATE);
      EXPECT_THAT(harness.Client().GetTlsError(), HasSubstr(c.reason));
      // The error names the address and port whose certificate was refused.
      EXPECT_THAT(harness.Client().GetTlsError(), HasSubstr("Certificate of 127.0.0.1:" + std::to_string(server.Port())));
      EXPECT_THAT(console.Statuses(), Contains(harness.Client().GetTlsError()));
      // The explicit attempt logs only "auth tls" before the handshake fails; the implicit one
      // logs nothing at all.
      EXPECT_EQ(harness.Log().Commands(), implicit ? Lines{} : Lines{"auth tls"});
      // The server's log has no USER line, confirming from its side that the log-in never left the
      // client.
      EXPECT_THAT(server.ReadLog(), Not(HasSubstr("USER")));
    }
  }
}

// A server without TLS is never given the log-in in clear text.
TEST(FtpTlsRefusal, AServerThatDoesNotOfferAuthTlsIsRefused) {
  // This vsftpd has no TLS configuration, so it refuses AUTH TLS.
  VsftpdServer server;
  ASSERT_TRUE(server.Started());
  ClientHarness harness(10);
  const int code = ErrorCodeOf([&] {
    harness.Client().FtpConnect("127.0.0.1", "anonymous", "guest@", static_cast<int>(server.Port()),
                                EFtpSecurity::kExplicitTls);
  });
  // Refusal of AUTH TLS is TARN_ERROR_NOTREADY, not a certificate error. Only "auth tls" was sent,
  // and the session is not marked secure.
  EXPECT_EQ(code, TARN_ERROR_NOTREADY);
  EXPECT_THAT(harness.Client().GetTlsError(), HasSubstr("refused AUTH TLS"));
  EXPECT_EQ(harness.Log().Commands(), Lines{"auth tls"});
  EXPECT_FALSE(harness.Client().IsSecure());
}

}  // namespace
}  // namespace ferrow::test

namespace ferrow::test {
namespace {

// A protected data connection that closes without ending its TLS session
// may have been cut short by anybody on the way: the 226 that follows proves
// nothing. It passes only when the file reached the size the server named.
TEST(FtpTlsTruncation, ADataConnectionCutWithoutTheSessionsEndFailsUnlessTheSizeIsReached) {
  const CertificateFiles files = TestAuthority::Get().Issue(kAltNames);
  // Two cases: a 150 reply naming no size, and one naming "(10 bytes)", which matches the ten
  // bytes SendData sends.
  const struct {
    const char* name;
    const char* reply150;
    int code;
  } cases[] = {
      {"no size named", "150 here", TARN_ERROR_UNKNOWN},
      {"size reached", "150 Opening BINARY mode data connection for a.bin (10 bytes).", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    using Script = ScriptedServer::Script;
    // The script plays a whole implicit-TLS session. It has no PASS step because 230 answers USER
    // at once. PORT accepts any port on 127.0.0.1. After "226 done" the server goes silent.
    ScriptedServer peer(Script()
                            .SendLine("220 hi")
                            .Expect("user anonymous")
                            .SendLine("230 in")
                            .Expect("pbsz 0")
                            .SendLine("200 ok")
                            .Expect("prot p")
                            .SendLine("200 ok")
                            .Expect("type i")
                            .SendLine("200 ok")
                            .ExpectMatch(R"(port 127,0,0,1,\d+,\d+)")
                            .SendLine("200 ok")
                            .Expect("retr /a.bin")
                            .SendLine(c.reply150)
                            .SendData("0123456789")
                            .SendLine("226 done")
                            .GoSilent(),
                        files.certificate, files.key);
    ASSERT_TRUE(peer.Started());
    ClientHarness harness(10);
    const int code = ErrorCodeOf([&] {
      harness.Client().FtpConnect("127.0.0.1", "anonymous", "guest@", static_cast<int>(peer.Port()),
                                  EFtpSecurity::kImplicitTls);
      harness.Client().Retrieve("a.bin", "/a.bin", harness.Base(), nullptr);
    });
    // With no size named, the 226 alone cannot make the transfer succeed, giving
    // TARN_ERROR_UNKNOWN. With "(10 bytes)" and ten bytes received, the code is 0.
    EXPECT_EQ(code, c.code) << harness.Client().GetTlsError();
    // WaitFinished confirms the client went through every scripted step; Mismatches lists the
    // lines that differed from what was expected.
    EXPECT_TRUE(peer.WaitFinished()) << peer.Mismatches();
  }
}

}  // namespace
}  // namespace ferrow::test

namespace ferrow::test {
namespace {

// A batch worker hands its logged-in control connection to the next one: a
// protected session travels with its TLS session, on another thread, and its
// next transfer is protected and resumes that session as vsftpd demands.
TEST(FtpTlsHandOver, AProtectedSessionGoesOnOnAnotherThread) {
  // vsftpd is started with its explicit-TLS configuration, and the client below connects with
  // kExplicitTls.
  VsftpdServer server(VsftpdTlsConfig(TestAuthority::Get().Issue(kAltNames)));
  ASSERT_TRUE(server.Started());
  server.WriteFile("a.bin", RandomBytes(100000, 11));
  server.WriteFile("b.bin", RandomBytes(200000, 12));
  ClientHarness first(10);
  ASSERT_EQ(ErrorCodeOf([&] {
              first.Client().FtpConnect("127.0.0.1", "anonymous", "guest@", static_cast<int>(server.Port()),
                                        EFtpSecurity::kExplicitTls);
              first.Client().Retrieve("a.bin", "/a.bin", first.Base(), nullptr);
            }),
            0)
      << first.Client().GetTlsError();
  // DetachControl takes the logged-in control socket out of the first client. INVALID_SOCKET would
  // mean there was none to hand over.
  const SOCKET handle = first.Client().DetachControl();
  ASSERT_NE(handle, INVALID_SOCKET);

  // The worker writes these through references. They are read only after Wait has returned.
  int code = -1;
  bool secure = false;
  std::string second;
  CThread worker([&] {
    ClientHarness next(10);
    code = ErrorCodeOf([&] {
      // A failed AttachControl is turned into a thrown exception, so ErrorCodeOf records a
      // non-zero code.
      if (!next.Client().AttachControl(handle)) throw CTarnException();
      next.Client().Retrieve("b.bin", "/b.bin", next.Base(), nullptr);
    });
    secure = next.Client().IsSecure();
    second = ReadLocalFile(next.Local("b.bin"));
    next.Client().DisconnectAll();
    return 0;
  });
  worker.Resume();
  // A worker that has not finished within the Wait limit stops the test before the captured values
  // are read.
  ASSERT_TRUE(worker.Wait(30000));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(secure);
  // The expected content is produced again by RandomBytes with the same arguments used when the
  // server's b.bin was written.
  EXPECT_TRUE(second == RandomBytes(200000, 12));
  // Exactly one "CONNECT: Client" line in the server log shows the second transfer reused the
  // handed-over control connection.
  EXPECT_EQ(CountOf(server.ReadLog(), "CONNECT: Client"), 1) << "one control connection for both files";
}

}  // namespace
}  // namespace ferrow::test
