// Passive-mode FTP: against vsftpd and pyftpdlib (one that answers EPSV, one
// that knows only PASV and names another address in it), and against the
// scripted server for exact commands, hostile and unusable replies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "client_harness.h"
#include "scripted_ftp.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using Script = ScriptedServer::Script;

// rfind starting at position 0 can only find a match at index 0, so this is true exactly when text
// begins with prefix; an empty prefix always matches.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Wraps a ClientHarness whose client is set passive before any connection, so every transfer it
// makes must use a passive data connection.
class PassiveHarness {
 public:
  PassiveHarness() { m_harness.Client().SetPassive(true); }

  // A failed ASSERT here returns from Connect only, not from the test. The FtpConnect result is
  // not checked, so a failed log-in shows up in the retrieve that follows.
  void Connect(const TestServer& server) {
    ASSERT_TRUE(server.Started());
    m_harness.Client().FtpConnect(server.Host(), "anonymous", "guest@", static_cast<int>(server.Port()));
  }
  // The error code captured by ErrorCodeOf, 0 when the retrieve succeeded.
  int Retrieve(const std::string& localPath, const std::string& remotePath) {
    return ErrorCodeOf([&] { m_harness.Client().Retrieve(localPath, remotePath, m_harness.Base(), nullptr); });
  }
  std::string Local(const std::string& relPath) { return ReadLocalFile(m_harness.Local(relPath)); }
  // No active-mode command ever went out.
  bool SentNoPort() {
    // Commands are logged in the lower case the client sends, so "port " and "eprt " catch both
    // active forms.
    for (const std::string& command : m_harness.Log().Commands())
      if (StartsWith(command, "port ") || StartsWith(command, "eprt ")) return false;
    return true;
  }
  ClientHarness& Harness() { return m_harness; }

 private:
  ClientHarness m_harness{10};
};

// One real server for the passive suite: start builds it, and extraCommand names a command the log
// must also contain.
struct PassiveServerKind {
  const char* name;
  std::function<std::unique_ptr<TestServer>()> start;
  const char* extraCommand;  // "pasv" where EPSV is refused
};

class PassiveServerTest : public testing::TestWithParam<PassiveServerKind> {};

TEST_P(PassiveServerTest, RetrievesResumesAndLists) {
  std::unique_ptr<TestServer> server = GetParam().start();
  ASSERT_TRUE(server->Started());
  const std::string bytes = RandomBytes(3 * 1024 * 1024 + 17, 1);
  server->WriteFile("pub/a.bin", bytes);
  server->WriteFile("pub/b.txt", "bee");
  PassiveHarness client;
  client.Connect(*server);

  ASSERT_EQ(client.Retrieve("a.bin", "/pub/a.bin"), 0);
  EXPECT_TRUE(client.Local("a.bin") == bytes);
  // c.bin already holds the first 1000 bytes, so the second retrieve must send "rest 1000" and
  // fetch only the rest.
  WriteLocalFile(client.Harness().Local("c.bin"), bytes.substr(0, 1000));
  ASSERT_EQ(client.Retrieve("c.bin", "/pub/a.bin"), 0);
  EXPECT_TRUE(client.Local("c.bin") == bytes);
  EXPECT_THAT(client.Harness().Log().Commands(), Contains("rest 1000"));

  CFtpClient& ftp = client.Harness().Client();
  ftp.ChangeDir("/pub");
  ASSERT_TRUE(ftp.List(client.Harness().Base(), false));
  std::set<std::string> names;
  CFtpEntry entry;
  // The call that returns false still sets a name; skipping empty names keeps the end of the
  // listing from adding an entry.
  for (bool more = true; more;) {
    more = ftp.NextEntry(entry, "*");
    if (!ftp.GetEntryName().empty()) names.insert(ftp.GetEntryName());
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.bin", "b.txt"}));

  // EPSV is always tried first; the PASV-only server must then also show "pasv".
  EXPECT_THAT(client.Harness().Log().Commands(), Contains("epsv"));
  // An empty extraCommand has a zero first character, which skips this check.
  if (*GetParam().extraCommand) {
    EXPECT_THAT(client.Harness().Log().Commands(), Contains(GetParam().extraCommand));
  }
  EXPECT_TRUE(client.SentNoPort());
}

// A server that names another address than its own in its PASV reply (here by
// design, pyftpdlib's masquerade address) does not send the data connection
// there: it goes to the server the control connection talks to, and the log
// says so.
std::unique_ptr<TestServer> PasvOnlyNamingAnotherAddress() {
  PyFtpdServer::Options options;
  options.noEpsv = true;
  options.masquerade = "127.0.0.2";
  return std::make_unique<PyFtpdServer>(options);
}

// Test names come from each kind's name field.
INSTANTIATE_TEST_SUITE_P(
    Servers, PassiveServerTest,
    testing::Values(PassiveServerKind{"vsftpd", [] { return std::make_unique<VsftpdServer>(); }, ""},
                    // The data connection goes to the server's address, not to the client's own
                    // (which is 127.0.0.1 here, and would be refused).
                    PassiveServerKind{"vsftpdOnASecondLoopbackAddress",
                                      [] { return std::make_unique<VsftpdServer>("", Family::kSecondIPv4); }, ""},
                    PassiveServerKind{"pyftpdlib", [] { return std::make_unique<PyFtpdServer>(); }, ""},
                    PassiveServerKind{"pyftpdlibPasvOnlyNamingAnotherAddress", PasvOnlyNamingAnotherAddress,
                                      "pasv"}),
    [](const testing::TestParamInfo<PassiveServerKind>& info) { return std::string(info.param.name); });

TEST(PassiveServer, AnAddressThePasvReplyNamesIsLoggedAndNotContacted) {
  std::unique_ptr<TestServer> server = PasvOnlyNamingAnotherAddress();
  server->WriteFile("a.txt", "here");
  PassiveHarness client;
  client.Connect(*server);
  ASSERT_EQ(client.Retrieve("a.txt", "/a.txt"), 0);
  EXPECT_EQ(client.Local("a.txt"), "here");
  EXPECT_THAT(client.Harness().Log().Statuses(),
              Contains("The server named 127.0.0.2 for the data connection; connecting to its own address "
                       "127.0.0.1 instead"));
  EXPECT_THAT(server->ReadLog(), HasSubstr("227 Entering passive mode (127,0,0,2,"));
}

// Uploads in passive mode; the file on the server must match byte for byte, and no port or eprt
// may have gone out.
TEST(PassiveServer, StoresAFile) {
  PyFtpdServer server;
  const std::string bytes = RandomBytes(1024 * 1024 + 5, 2);
  PassiveHarness client;
  const std::string local = client.Harness().Local("up.bin");
  WriteLocalFile(local, bytes);
  client.Connect(server);
  EXPECT_EQ(ErrorCodeOf([&] { client.Harness().Client().Store(local, "up.bin", nullptr); }), 0);
  EXPECT_TRUE(server.ReadFile("up.bin") == bytes);
  EXPECT_TRUE(client.SentNoPort());
}

// ---------------------------------------------------------------------------
// Scripted

Script LoggedInForRetrieve() {
  // The log-in, then "type i", which comes before the passive exchange of every case below.
  Script script = LoggedIn();
  script.Expect("type i").SendLine("200 binary");
  return script;
}

// One reply to the passive request: passiveExchange scripts it, code is the retrieve's expected
// error, and logged is a status text to find, or "".
struct PassiveReplyCase {
  const char* name;
  std::function<void(Script&)> passiveExchange;  // from "epsv" to the data port's reply
  int code;
  const char* logged;  // a status line the client logs, or ""
};

class PassiveReplyTest : public testing::TestWithParam<PassiveReplyCase> {};

// The script always ends with pwd, and WaitFinished requires every step to have been reached, so
// even after an unusable reply the control connection must go on to that pwd with the log-in
// intact.
TEST_P(PassiveReplyTest, TheDataConnectionGoesToTheServerOrNowhere) {
  const PassiveReplyCase& c = GetParam();
  Script script = LoggedInForRetrieve();
  c.passiveExchange(script);
  // Only the succeeding cases expect retr; in the failing ones the client must not send it, since
  // pwd is the next step the script accepts.
  if (c.code == 0) script.Expect("retr /a.zip").SendLine("150 here").SendData("payload").SendLine("226 done");
  script.Expect("pwd").SendLine("257 \"/\"");
  ScriptedServer server(script);
  PassiveHarness client;
  client.Connect(server);
  EXPECT_EQ(client.Retrieve("a.zip", "/a.zip"), c.code);
  EXPECT_EQ(client.Harness().Client().GetCurrentDir(), "/") << "the log-in stays";
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
  if (c.code == 0) {
    EXPECT_EQ(client.Local("a.zip"), "payload");
    EXPECT_THAT(server.Events(), HasSubstr("passive connection from 127.0.0.1"));
  }
  // No case may reach the decoy that the scripted server records as contacted.
  EXPECT_THAT(server.Events(), Not(HasSubstr("decoy contacted")));
  if (*c.logged) {
    EXPECT_THAT(client.Harness().Log().Statuses(), Contains(HasSubstr(c.logged)));
  }
  EXPECT_TRUE(client.SentNoPort());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PassiveReplyTest,
    testing::Values(
        PassiveReplyCase{"Epsv",
                         [](Script& s) { s.Expect("epsv").Passive("229 Entering Extended Passive Mode (|||{port}|)"); },
                         0, ""},
        PassiveReplyCase{"PasvAfterEpsvRefused",
                         [](Script& s) {
                           // A 500 refusal of EPSV must make the client try PASV next.
                           s.Expect("epsv").SendLine("500 EPSV not understood");
                           s.Expect("pasv").Passive("227 Entering Passive Mode ({addr},{p1},{p2}).");
                         },
                         0, ""},
        PassiveReplyCase{"PasvNamingAnotherHost",
                         [](Script& s) {
                           s.Expect("epsv").SendLine("502 no");
                           s.Expect("pasv").Passive("227 Entering Passive Mode ({addr},{p1},{p2})", "127.0.0.2", true);
                         },
                         0, "The server named 127.0.0.2 for the data connection"},
        PassiveReplyCase{"PasvWithoutParentheses",
                         [](Script& s) {
                           s.Expect("epsv").SendLine("500 no");
                           // With no parentheses, the six numbers after "=" are still accepted.
                           s.Expect("pasv").Passive("227 =127,0,0,1,{p1},{p2}");
                         },
                         0, ""},
        PassiveReplyCase{"EpsvWithoutAPort",
                         [](Script& s) { s.Expect("epsv").SendLine("229 Entering Extended Passive Mode (|||x|)"); },
                         TARN_ERROR_UNKNOWN, ""},
        PassiveReplyCase{"BothRefused",
                         [](Script& s) { s.Expect("epsv").SendLine("500 no").Expect("pasv").SendLine("502 no"); },
                         TARN_ERROR_UNKNOWN, ""},
        PassiveReplyCase{"PasvWithoutAnAddress",
                         [](Script& s) { s.Expect("epsv").SendLine("500 no").Expect("pasv").SendLine("227 ok"); },
                         TARN_ERROR_UNKNOWN, ""},
        PassiveReplyCase{"NothingListensAtThePort",
                         [](Script& s) { s.Expect("epsv").SendLine("229 Extended Passive Mode (|||1|)"); },
                         TARN_ERROR_UNKNOWN, "Data connection to 127.0.0.1:1 failed"}),
    [](const testing::TestParamInfo<PassiveReplyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrow::test
