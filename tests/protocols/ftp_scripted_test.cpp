// The FTP client against a scripted server: what real servers will not do on
// demand (odd greetings, refused commands, late or missing closes, silence),
// and the hostile inputs the client must not act on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "client_harness.h"
#include "platform/pump.h"
#include "scripted_ftp.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

using testing::HasSubstr;
using testing::Not;
using Script = ScriptedServer::Script;

// Each test builds a ScriptedServer from a Script of lines to send and commands to expect, drives
// the harness client against it, and checks the CTarnException code it raised along with the
// server's events and command log.
class ScriptedFtpTest : public testing::Test {
 protected:
  // ASSERT_ needs a function returning void. When the server did not start, this returns before
  // any connect attempt.
  void Connect(ScriptedServer& server) {
    ASSERT_TRUE(server.Started());
    // The password "guest@" is what the scripts expect as "pass guest@" whenever a server asks for
    // one.
    m_harness.Client().FtpConnect(server.Host(), "anonymous", "guest@", static_cast<int>(server.Port()));
  }
  // Turns a CTarnException from FtpConnect into its code, with 0 for a successful log-in.
  int ConnectCode(ScriptedServer& server) {
    return ErrorCodeOf([&] { Connect(server); });
  }
  // The local path is always h/a.zip under Base() and no progress target is given, so only the
  // remote path differs between tests.
  int RetrieveCode(const std::string& remotePath) {
    return ErrorCodeOf([&] { m_harness.Client().Retrieve("h/a.zip", remotePath, m_harness.Base(), nullptr); });
  }
  std::string Downloaded() { return ReadLocalFile(m_harness.Local("h/a.zip")); }

  // The 10-second time-outs apply unless a test calls SetTimeouts. Comparing the tests, the second
  // value limits the wait for a reply, the third a silent data connection, and the fourth the wait
  // for the data close after 226.
  ClientHarness m_harness{10};
};

struct GreetingCase {
  const char* greeting;
  int code;
};

class GreetingTest : public ScriptedFtpTest, public testing::WithParamInterface<GreetingCase> {};

// The server closes right after its greeting. An empty command log proves that the client sent no
// user command.
TEST_P(GreetingTest, AnythingBut220EndsTheConnect) {
  ScriptedServer server(Script().SendLine(GetParam().greeting).ExpectClosed());
  EXPECT_EQ(ConnectCode(server), GetParam().code);
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
  EXPECT_EQ(server.ReadLog(), "") << "no user command after a refused greeting";
}

// 120 maps to NOTREADY, 421 to SHUTDOWN, and any other code, such as 500, to UNKNOWN.
INSTANTIATE_TEST_SUITE_P(Greetings, GreetingTest,
                         testing::Values(GreetingCase{"120 Try later", TARN_ERROR_NOTREADY},
                                         GreetingCase{"421 Too many users", TARN_ERROR_SHUTDOWN},
                                         GreetingCase{"500 What?", TARN_ERROR_UNKNOWN}));

TEST_F(ScriptedFtpTest, A230ToUserLogsInWithoutPassword) {
  ScriptedServer server(Script()
                            .SendLine("220-Welcome")
                            .SendLine("220 ready")
                            .Expect("user anonymous")
                            .SendLine("230 come in")
                            .Expect("pwd")
                            .SendLine("257 \"/pub/incoming\" is current directory"));
  Connect(server);
  EXPECT_EQ(m_harness.Client().GetCurrentDir(), "/pub/incoming");
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
  // Commands go out in lowercase, each ended by CRLF, while the log keeps them without the line
  // end.
  EXPECT_EQ(server.ReadLog(), "user anonymous\r\npwd\r\n");
  EXPECT_EQ(m_harness.Log().Commands(), (std::vector<std::string>{"user anonymous", "pwd"}));
  // The first status line is written before any reply and names host, port and user.
  EXPECT_EQ(m_harness.Log().Statuses().front(), "Connecting to 127.0.0.1:" + std::to_string(server.Port()) +
                                                    " as anonymous...");
}

// A 530 after user means USERFAIL. A 530 after pass means PASSWORDFAIL. ReadLine takes whatever
// password line arrives.
TEST_F(ScriptedFtpTest, RefusedUserAndPassword) {
  ScriptedServer badUser(Script().SendLine("220 ready").Expect("user anonymous").SendLine("530 no").ExpectClosed());
  EXPECT_EQ(ConnectCode(badUser), TARN_ERROR_USERFAIL);
  ScriptedServer badPassword(
      Script().SendLine("220 ready").Expect("user anonymous").SendLine("331 pw").ReadLine().SendLine("530 no"));
  EXPECT_EQ(ConnectCode(badPassword), TARN_ERROR_PASSWORDFAIL);
}

TEST_F(ScriptedFtpTest, ConnectToAClosedPortIsRefused) {
  // Nothing listens on this port, so the connect is refused at once instead of waiting out a
  // time-out.
  const unsigned port = FreeLoopbackPort();
  EXPECT_EQ(ErrorCodeOf([&] { m_harness.Client().FtpConnect("127.0.0.1", "anonymous", "x", static_cast<int>(port)); }),
            TARN_ERROR_REFUSED);
}

// ChangeDir("/pub/x") first sends the path with a slash added at the end, then on 550 the same
// path without its leading slash, which the server accepts. ChangeDir("") tries "cwd /" and then
// "cwd ", and two refusals give FILEUNAVAILABLE.
TEST_F(ScriptedFtpTest, ChangeDirTriesTheRelativeFormAndGivesUpWith103) {
  Script script = LoggedIn();
  script.Expect("cwd /pub/x/").SendLine("550 no").Expect("cwd pub/x/").SendLine("250 ok");
  script.Expect("cwd /").SendLine("550 no").Expect("cwd ").SendLine("550 no");
  // A 257 without quotes yields an empty directory. The answered pwd shows the control connection
  // survived the error.
  script.Expect("pwd").SendLine("257 without quotes");
  ScriptedServer server(script);
  Connect(server);
  EXPECT_TRUE(m_harness.Client().ChangeDir("/pub/x"));
  EXPECT_EQ(ErrorCodeOf([&] { m_harness.Client().ChangeDir(""); }), TARN_ERROR_FILEUNAVAILABLE);
  EXPECT_EQ(m_harness.Client().GetCurrentDir(), "") << "the connection stays open after 103";
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
}

// The 5-byte partial file makes the client ask for "rest 5". The 502 refusal makes it rewrite from
// byte 0, so the file holds the 10 new bytes, not 15, and Bytes() reads 10.
TEST_F(ScriptedFtpTest, RestRefusedStartsTheFileOver) {
  WriteLocalFile(m_harness.Local("h/a.zip"), "XXXXX");
  Script script = LoggedIn();
  // DataConnectionAnnounced appends the port exchange that opens a data connection and returns the
  // script for further chaining.
  DataConnectionAnnounced(script).Expect("rest 5").SendLine("502 no restart");
  script.Expect("retr /pub/a.zip").SendLine("150 here").SendData("0123456789").SendLine("226 done");
  ScriptedServer server(script);
  Connect(server);
  EXPECT_EQ(RetrieveCode("/pub/a.zip"), 0);
  EXPECT_EQ(Downloaded(), "0123456789");
  EXPECT_EQ(m_harness.Bytes(), 10);
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
}

// A 550 on the full path is retried with the bare file name, which the server accepts. The
// progress recorder receives no positions on that second try.
TEST_F(ScriptedFtpTest, RetrRefusedIsRetriedByBareName) {
  Script script = LoggedIn();
  DataConnectionAnnounced(script).Expect("retr /pub/a.zip").SendLine("550 no such path");
  script.Expect("retr a.zip").SendLine("150 here").SendData("payload").SendLine("226 done");
  ScriptedServer server(script);
  Connect(server);
  ProgressRecorder progress;
  EXPECT_EQ(ErrorCodeOf([&] { m_harness.Client().Retrieve("h/a.zip", "/pub/a.zip", m_harness.Base(), &progress); }),
            0);
  EXPECT_EQ(Downloaded(), "payload");
  EXPECT_TRUE(progress.Positions().empty()) << "the second try shows no progress";
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
}

struct BothRefusedCase {
  const char* secondReply;
  int code;
};

class BothRetrRefusedTest : public ScriptedFtpTest, public testing::WithParamInterface<BothRefusedCase> {};

// The first 550 on the full path is not final; the reply to the bare-name retry picks the code.
// After the failure no file or folder h remains, and the pwd is still answered.
TEST_P(BothRetrRefusedTest, TheSecondReplyDecidesTheError) {
  Script script = LoggedIn();
  DataConnectionAnnounced(script).Expect("retr /pub/a.zip").SendLine("550 no");
  script.Expect("retr a.zip").SendLine(GetParam().secondReply).Expect("pwd").SendLine("257 \"/\"");
  ScriptedServer server(script);
  Connect(server);
  EXPECT_EQ(RetrieveCode("/pub/a.zip"), GetParam().code);
  EXPECT_TRUE(FilesBelow(m_harness.Scratch()).empty()) << "the refused file left an empty one behind";
  EXPECT_FALSE(std::filesystem::exists(m_harness.Local("h"))) << "and its folder";
  EXPECT_EQ(m_harness.Client().GetCurrentDir(), "/") << "a failed transfer keeps the log-in";
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
}

// A 550 on the retry gives FILEUNAVAILABLE; a 530 gives PERMISSIONDENIED.
INSTANTIATE_TEST_SUITE_P(Replies, BothRetrRefusedTest,
                         testing::Values(BothRefusedCase{"550 no", TARN_ERROR_FILEUNAVAILABLE},
                                         BothRefusedCase{"530 not for you", TARN_ERROR_PERMISSIONDENIED}));

TEST_F(ScriptedFtpTest, The226MayComeBeforeTheDataConnectionCloses) {
  Script script = LoggedIn();
  DataConnectionAnnounced(script).Expect("retr /pub/a.zip").SendLine("150 here");
  // The 226 comes while the data connection stays open for another 1.5 seconds, and the download
  // must still end with the whole body.
  script.SendData("early reply", /*keepOpen=*/true).SendLine("226 done").Sleep(1.5).CloseData();
  ScriptedServer server(script);
  Connect(server);
  EXPECT_EQ(RetrieveCode("/pub/a.zip"), 0);
  EXPECT_EQ(Downloaded(), "early reply");
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
}

// Servers that close a data connection lingering (vsftpd) wait for the
// client's side before their final reply: the client closes it as soon as the
// server has, instead of leaving the server to wait for an acknowledgement
// (some 40 ms, for every file).
TEST_F(ScriptedFtpTest, TheClientClosesTheDataConnectionOnceTheServerHas) {
  // SendDataAwaitingClose has the server hold back its 226 until the client closes its side. The
  // event asserted below shows the client did so.
  Script script = LoggedIn();
  DataConnectionAnnounced(script).Expect("retr /pub/a.zip").SendLine("150 here");
  script.SendDataAwaitingClose("payload").SendLine("226 done");
  ScriptedServer server(script);
  Connect(server);
  EXPECT_EQ(RetrieveCode("/pub/a.zip"), 0);
  EXPECT_EQ(Downloaded(), "payload");
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
  EXPECT_THAT(server.Events(), HasSubstr("data connection closed by client"));
}

// The fourth time-out, 1 second, ends the wait for a data close that never comes. The first
// Retrieve fails with TIMEOUT but keeps "01234", and the second sends "rest 5", appends "56789"
// and leaves Bytes() at 10.
TEST_F(ScriptedFtpTest, ADataConnectionNeverClosedTimesOutAndTheNextRetrieveResumes) {
  Script script = LoggedIn();
  DataConnectionAnnounced(script).Expect("retr /pub/a.zip").SendLine("150 here");
  script.SendData("01234", /*keepOpen=*/true).SendLine("226 done");
  DataConnectionAnnounced(script).Expect("rest 5").SendLine("350 restarting");
  script.Expect("retr /pub/a.zip").SendLine("150 here").SendData("56789").SendLine("226 done");
  ScriptedServer server(script);
  m_harness.Client().SetTimeouts(5, 5, 5, 1);
  Connect(server);
  EXPECT_EQ(RetrieveCode("/pub/a.zip"), TARN_ERROR_TIMEOUT);
  EXPECT_EQ(Downloaded(), "01234");
  EXPECT_EQ(RetrieveCode("/pub/a.zip"), 0);
  EXPECT_EQ(Downloaded(), "0123456789");
  EXPECT_EQ(m_harness.Bytes(), 10);
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
}

// The data connection stays open without more bytes. The third time-out, 1 second, ends the
// Retrieve with TIMEOUT.
TEST_F(ScriptedFtpTest, AServerThatGoesQuietDuringTheDataTimesOut) {
  Script script = LoggedIn();
  DataConnectionAnnounced(script).Expect("retr /pub/a.zip").SendLine("150 here");
  script.SendData("first part", /*keepOpen=*/true).GoSilent();
  ScriptedServer server(script);
  m_harness.Client().SetTimeouts(5, 5, 1, 5);
  Connect(server);
  EXPECT_EQ(RetrieveCode("/pub/a.zip"), TARN_ERROR_TIMEOUT);
  EXPECT_EQ(Downloaded(), "first part") << "the partial file is kept for a resume";
}

// The server reads pwd and never answers, so the 1-second reply time-out ends the call with
// TIMEOUT.
TEST_F(ScriptedFtpTest, AnUnansweredCommandTimesOut) {
  Script script = LoggedIn();
  script.Expect("pwd").GoSilent();
  ScriptedServer server(script);
  m_harness.Client().SetTimeouts(5, 1, 5, 5);
  Connect(server);
  EXPECT_EQ(ErrorCodeOf([&] { m_harness.Client().GetCurrentDir(); }), TARN_ERROR_TIMEOUT);
}

// The server accepts but never greets. Because every time-out is 60 seconds, only the abort flag
// the harness sets after 300 ms can end the connect, and it does so with ABORT.
TEST_F(ScriptedFtpTest, TheAbortFlagEndsAWaitForTheGreeting) {
  ScriptedServer server(Script().Accept().GoSilent());
  m_harness.Client().SetTimeouts(60, 60, 60, 60);
  m_harness.AbortAfter(std::chrono::milliseconds(300));
  EXPECT_EQ(ConnectCode(server), TARN_ERROR_ABORT);
}

// The same check during a download: after "slow" the data goes silent, and the flag set after 500
// ms ends the Retrieve with ABORT.
TEST_F(ScriptedFtpTest, TheAbortFlagEndsADownload) {
  Script script = LoggedIn();
  DataConnectionAnnounced(script).Expect("retr /pub/a.zip").SendLine("150 here");
  script.SendData("slow", /*keepOpen=*/true).GoSilent();
  ScriptedServer server(script);
  m_harness.Client().SetTimeouts(60, 60, 60, 60);
  Connect(server);
  m_harness.AbortAfter(std::chrono::milliseconds(500));
  EXPECT_EQ(RetrieveCode("/pub/a.zip"), TARN_ERROR_ABORT);
}

// Another host or local user that reaches the data port first must not have
// its bytes saved as the file: the client listens on the control
// connection's own address only and takes a data connection only from the
// server's address. All of 127/8 is this machine, so 127.0.0.2 plays the
// stranger.
struct IntruderCase {
  const char* name;
  const char* source;       // where the stranger connects from
  const char* address;      // where it connects to; "" for the address the port command named
  const char* intruderSaw;  // the scripted server's event for the stranger
  bool logged;              // the client logs the connection it dropped
};

class DataIntruderTest : public ScriptedFtpTest, public testing::WithParamInterface<IntruderCase> {};

// A stranger connects to the data port before the server does. Only "the real file" may be saved,
// and the stranger's fate shows up in the server's events.
TEST_P(DataIntruderTest, OnlyTheServersDataConnectionIsTaken) {
  Script script = LoggedIn();
  DataConnectionAnnounced(script).Expect("retr /pub/a.zip").SendLine("150 here");
  script.Intrude("forged bytes", GetParam().source, GetParam().address);
  script.SendData("the real file").SendLine("226 done");
  ScriptedServer server(script);
  Connect(server);
  EXPECT_EQ(RetrieveCode("/pub/a.zip"), 0);
  EXPECT_EQ(Downloaded(), "the real file");
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
  EXPECT_THAT(server.Events(), HasSubstr(GetParam().intruderSaw));
  const std::string log = m_harness.Log().Transcript();
  if (GetParam().logged)
    EXPECT_THAT(log, HasSubstr("Data connection from 127.0.0.2:")) << log;
  else
    EXPECT_THAT(log, Not(HasSubstr("Data connection from"))) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Strangers, DataIntruderTest,
    testing::Values(IntruderCase{"FromAnotherAddress", "127.0.0.2", "", "intruder received 0 bytes", true},
                    IntruderCase{"ToAnotherAddress", "127.0.0.1", "127.0.0.2", "intruder refused", false}),
    [](const testing::TestParamInfo<IntruderCase>& info) { return std::string(info.param.name); });

// A local program that reaches the data port first from the server's own
// address cannot be told from the server by its address: the size the server
// announced can. Its bytes are dropped and the transfer fails, to be tried
// again, instead of ending as a whole file.
TEST_F(ScriptedFtpTest, BytesThatDoNotMatchTheAnnouncedSizeAreNotTheFile) {
  Script script = LoggedIn();
  DataConnectionAnnounced(script).Expect("retr /pub/a.zip").SendLine(
      "150 Opening BINARY mode data connection for a.zip (1000 bytes).");
  script.Intrude("31 bytes from another program..", "127.0.0.1").SendLine("226 done");
  ScriptedServer server(script);
  Connect(server);
  EXPECT_EQ(RetrieveCode("/pub/a.zip"), TARN_ERROR_UNKNOWN);
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
  EXPECT_THAT(server.Events(), HasSubstr("intruder received 0 bytes"));
  EXPECT_EQ(Downloaded(), "");
  EXPECT_THAT(m_harness.Log().Transcript(), HasSubstr("31 bytes arrived, but the server announced 1000")) << m_harness.Log().Transcript();
}

TEST_F(ScriptedFtpTest, AnUploadGoesToTheServerOnly) {
  WriteLocalFile(m_harness.Local("up.bin"), "private bytes");
  Script script = LoggedIn();
  DataConnectionAnnounced(script).Expect("stor up.bin").SendLine("150 send it");
  script.Intrude("", "127.0.0.2").ReceiveData().SendLine("226 stored");
  ScriptedServer server(script);
  Connect(server);
  EXPECT_EQ(ErrorCodeOf([&] { m_harness.Client().Store(m_harness.Local("up.bin"), "up.bin", nullptr); }), 0);
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
  EXPECT_EQ(server.ReceivedData(), "private bytes");
  EXPECT_THAT(server.Events(), HasSubstr("intruder received 0 bytes"));
}

// Only an existing regular file is uploaded. Anything else would go out as
// an empty file over the remote one (a missing file, a folder), hang the
// client (a FIFO without a writer) or never end (a device): the upload fails
// on its local file before any command, and creates nothing on the way.
struct NotAFileCase {
  const char* name;
  std::function<std::string(const std::string& scratch)> make;  // returns the path to upload
};

class UploadOfNotAFileTest : public ScriptedFtpTest, public testing::WithParamInterface<NotAFileCase> {};

// The server is silent after log-in, so any command would show in its log. Store must fail on the
// local file with FILECREATE and an error text that names the path.
TEST_P(UploadOfNotAFileTest, SendsNoCommandAndCreatesNothing) {
  const std::string path = GetParam().make(m_harness.Scratch());
  ScriptedServer server(LoggedIn().GoSilent());
  Connect(server);
  EXPECT_EQ(ErrorCodeOf([&] { m_harness.Client().Store(path, "remote.bin", nullptr); }), TARN_ERROR_FILECREATE);
  EXPECT_THAT(m_harness.Client().GetFileError(), HasSubstr(path));
  EXPECT_EQ(server.ReadLog(), "user anonymous\r\npass guest@\r\n") << "nothing after the log-in";
  // Only the missing path is checked for having been created, since the other rows make their path
  // on purpose.
  if (std::string(GetParam().name) == "Missing") {
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UploadOfNotAFileTest,
    testing::Values(NotAFileCase{"Missing", [](const std::string& dir) { return dir + "/missing.bin"; }},
                    NotAFileCase{"Folder",
                                 [](const std::string& dir) {
                                   std::filesystem::create_directory(dir + "/folder");
                                   return dir + "/folder";
                                 }},
                    NotAFileCase{"Fifo",
                                 [](const std::string& dir) {
                                   const std::string fifo = dir + "/fifo";
                                   // mkfifo with 0600 makes a FIFO with no writer, so opening it
                                   // for reading could block.
                                   EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                                   return fifo;
                                 }},
                    NotAFileCase{"Device", [](const std::string&) { return std::string("/dev/zero"); }}),
    [](const testing::TestParamInfo<NotAFileCase>& info) { return std::string(info.param.name); });

// A server that sends a reply line without end must not grow the client
// without limit: past the limit the attempt ends at once with an error and the
// control connection is closed, whatever the client was waiting for.
enum class EndlessLineAt { kGreeting, kReply, kDownload };

class EndlessLineTest : public ScriptedFtpTest, public testing::WithParamInterface<EndlessLineAt> {};

TEST_P(EndlessLineTest, EndsTheAttemptAndClosesTheConnection) {
  const EndlessLineAt at = GetParam();
  // In the greeting case there is no log-in, so the endless line arrives in place of the greeting.
  Script script = at == EndlessLineAt::kGreeting ? Script() : LoggedIn();
  if (at == EndlessLineAt::kReply) script.Expect("pwd");
  if (at == EndlessLineAt::kDownload) {
    DataConnectionAnnounced(script).Expect("retr /pub/a.zip").SendLine("150 here");
    script.SendData("first part", /*keepOpen=*/true);
  }
  // Each streamed line starts with "257 " plus 4092 x's, 4096 bytes, with no line end.
  script.Stream("257 " + std::string(4092, 'x'), 0, 64 * 1024 * 1024);
  ScriptedServer server(script);
  // All steps run in one lambda so the code is caught from whichever step meets the line. The
  // "stream stopped by client" event shows that the client closed the connection instead of
  // reading on.
  const int code = ErrorCodeOf([&] {
    Connect(server);
    if (at == EndlessLineAt::kReply) m_harness.Client().GetCurrentDir();
    if (at == EndlessLineAt::kDownload) m_harness.Client().Retrieve("h/a.zip", "/pub/a.zip", m_harness.Base(), nullptr);
  });
  EXPECT_EQ(code, TARN_ERROR_UNKNOWN);
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
  EXPECT_THAT(server.Events(), HasSubstr("stream stopped by client"));
}

// The array is indexed by the enum's value, so its order must match kGreeting, kReply, kDownload.
std::string EndlessLineName(const testing::TestParamInfo<EndlessLineAt>& info) {
  const char* const names[] = {"Greeting", "Reply", "Download"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Waits, EndlessLineTest,
                         testing::Values(EndlessLineAt::kGreeting, EndlessLineAt::kReply, EndlessLineAt::kDownload),
                         EndlessLineName);

// Each argument holding CR, LF or NUL fails with FILEUNAVAILABLE before anything is sent, as the
// server log ending after pass shows.
TEST_F(ScriptedFtpTest, LineBreaksInArgumentsAreNeverSent) {
  ScriptedServer server(LoggedIn().GoSilent());
  Connect(server);
  const std::string injected = "x\r\ndele important";
  CFtpClient& client = m_harness.Client();
  EXPECT_EQ(ErrorCodeOf([&] { client.ChangeDir(injected); }), TARN_ERROR_FILEUNAVAILABLE);
  EXPECT_EQ(ErrorCodeOf([&] { client.Retrieve("h/a", injected, m_harness.Base(), nullptr); }),
            TARN_ERROR_FILEUNAVAILABLE);
  EXPECT_EQ(ErrorCodeOf([&] { client.Retrieve("h/a", std::string("a\0b", 3), m_harness.Base(), nullptr); }),
            TARN_ERROR_FILEUNAVAILABLE);
  // The local file "up" does not exist, yet the code is FILEUNAVAILABLE, not FILECREATE, so the
  // remote name is checked before the local file.
  EXPECT_EQ(ErrorCodeOf([&] { client.Store(m_harness.Local("up"), "up\ndele x", nullptr); }),
            TARN_ERROR_FILEUNAVAILABLE);
  EXPECT_EQ(server.ReadLog(), "user anonymous\r\npass guest@\r\n");

  // A second server shows that a user name holding CRLF stops the log-in before even the user
  // command goes out.
  ScriptedServer second(Script().SendLine("220 ready").GoSilent());
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(ErrorCodeOf([&] { client.FtpConnect("127.0.0.1", "anonymous\r\nsite exec", "x", second.Port()); }),
            TARN_ERROR_FILEUNAVAILABLE);
  EXPECT_EQ(second.ReadLog(), "");
}

// The nlst listing hands back hostile names unchanged. Saving each of them must stay under the
// base, with ".." becoming "__" and a leading slash dropped.
TEST_F(ScriptedFtpTest, HostileListingNamesAreWrittenInsideTheBase) {
  const std::vector<std::string> hostile = {"../../x", "a/../../x", "/etc/x", "sub/.."};
  Script script = LoggedIn();
  // kPortLine is matched rather than expected exactly because the port command carries an address
  // and port picked at run time.
  script.ExpectMatch(kPortLine).SendLine("200 port ok").Expect("nlst").SendLine("150 listing");
  std::string listing;
  for (const std::string& name : hostile) listing += name + "\r\n";
  script.SendData(listing).SendLine("226 done");
  for (const std::string& name : hostile) {
    DataConnectionAnnounced(script).Expect("retr " + name).SendLine("150 here");
    script.SendData("bytes of " + name).SendLine("226 done");
  }
  ScriptedServer server(script);
  Connect(server);
  CFtpClient& client = m_harness.Client();
  ASSERT_TRUE(client.List(m_harness.Base(), false));
  CFtpEntry entry;
  std::vector<std::string> names;
  while (client.NextEntry(entry, "*")) names.push_back(client.GetEntryName());
  ASSERT_EQ(names, hostile);
  for (const std::string& name : names)
    EXPECT_EQ(ErrorCodeOf([&] { client.Retrieve("127.0.0.1/" + name, name, m_harness.Base(), nullptr); }), 0)
        << name;
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
  EXPECT_EQ(FilesBelow(m_harness.Scratch()),
            (std::vector<std::string>{"downloads/127.0.0.1/__/__/x", "downloads/127.0.0.1/a/__/__/x",
                                      "downloads/127.0.0.1/etc/x", "downloads/127.0.0.1/sub/__"}));
  EXPECT_EQ(ReadLocalFile(m_harness.Local("127.0.0.1/__/__/x")), "bytes of ../../x");
}

// A server that closes the control connection ends the wait for a reply at
// once (the reply time-out here would outlast the test), and says so.
TEST_F(ScriptedFtpTest, ACloseEndsTheWaitForAReply) {
  // The 600-second reply time-out would outlast the test, so only the server's close can end the
  // wait, and it does so with SHUTDOWN.
  ScriptedServer server(LoggedIn().Expect("pwd").Close());
  m_harness.Client().SetTimeouts(10, 600, 10, 10);
  Connect(server);
  EXPECT_EQ(ErrorCodeOf([&] { m_harness.Client().GetCurrentDir(); }), TARN_ERROR_SHUTDOWN);
  EXPECT_FALSE(m_harness.Client().IsControlConnected());
  EXPECT_THAT(m_harness.Log().Statuses(), testing::Contains("The server closed the connection"));
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
}

// An idle time-out ("421" and a close while nothing runs) is seen between
// operations, and the next connection never reads that old reply.
TEST_F(ScriptedFtpTest, AnIdleCloseIsSeenAndLeavesNoReplyForTheNextConnection) {
  // After log-in the server sends 421 and closes while the client is idle, then accepts the next
  // connection and logs in again with a password.
  Script script = LoggedIn();
  script.SendLine("421 Control connection timed out.").Close().Accept();
  script.SendLine("220 again").Expect("user anonymous").SendLine("331 password please");
  script.Expect("pass guest@").SendLine("230 logged in").Expect("pwd").SendLine("257 \"/again\"");
  ScriptedServer server(script);
  bool closed = false;
  m_harness.Client().SetControlClosedHandler([&closed] { closed = true; });
  Connect(server);
  // The closed handler is expected to run from the message pump, so the test pumps until the flag
  // is set.
  PumpFor(10000, [&] { return closed; });
  ASSERT_TRUE(closed);
  EXPECT_FALSE(m_harness.Client().IsControlConnected());
  // Connecting again on the same client must read "220 again" as the greeting and not the old 421,
  // or the log-in and pwd would fail.
  Connect(server);
  EXPECT_EQ(m_harness.Client().GetCurrentDir(), "/again");
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
}

}  // namespace
}  // namespace ferrow::test
