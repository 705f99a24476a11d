// The test servers themselves, driven over plain blocking sockets: proves
// that vsftpd, pyftpdlib, nginx and the scripted peer start on a fresh
// machine and behave as the protocol tests rely on.
#include "support/servers.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "support/waiting.h"

// The process environment, handed to posix_spawn so the churn children inherit it.
extern char** environ;

using namespace ferrow::test;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Generous, so that a slow machine never fails a test; a broken server fails
// it instead of hanging it.
constexpr int kSocketTimeoutSeconds = 10;

// Owns one descriptor and is move-only, so exactly one object closes it. Received bytes wait in
// m_pending, so ReadLine can split lines that arrive across several recv calls.
class Socket {
 public:
  // Both time-outs make a silent server fail a recv or send after ten seconds instead of blocking
  // forever. A descriptor of -1 gets no options.
  explicit Socket(int fd = -1) : m_fd(fd) {
    if (m_fd >= 0) {
      timeval limit{kSocketTimeoutSeconds, 0};
      setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
  }
  // The source is left at -1, so its destructor closes nothing.
  Socket(Socket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Socket(const Socket&) = delete;
  ~Socket() { Close(); }
  // Can be called more than once, since m_fd goes back to -1.
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  int fd() const { return m_fd; }

  // On failure the test is marked failed but a closed Socket is still returned. Callers go on, and
  // their later sends fail their own assertions.
  static Socket Connect(unsigned port) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(port);
    if (connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot connect to port " << port;
      socket.Close();
    }
    return socket;
  }

  // A listening socket on 127.0.0.1 and a free port, for active-mode data.
  static Socket Listen(unsigned& port) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(socket.fd(), 1);
    getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return socket;
  }

  // select returns 1 only when the listener is readable, meaning a connection is waiting. Both 0
  // (the ten-second time-out) and -1 count as failure.
  Socket Accept() const {
    // accept() ignores SO_RCVTIMEO only on some systems; poll first.
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(m_fd, &ready);
    timeval limit{kSocketTimeoutSeconds, 0};
    if (select(m_fd + 1, &ready, nullptr, nullptr, &limit) != 1) {
      ADD_FAILURE() << "no data connection arrived";
      return Socket();
    }
    // The accepted descriptor gets the same time-outs through the constructor.
    return Socket(accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
  }

  // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE. The
  // ASSERT leaves only this function on failure, not the test.
  void Send(const std::string& bytes) const {
    ASSERT_EQ(send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // One reply line, CR LF included; empty at end of stream or time-out.
  std::string ReadLine() {
    // Returns the first complete line already buffered; otherwise reads more. When reading stops,
    // any partial rest is returned and the buffer emptied. For example, "421 busy\r\n" followed by
    // a close gives that line first and then "".
    for (;;) {
      std::size_t end = m_pending.find('\n');
      if (end != std::string::npos) {
        std::string line = m_pending.substr(0, end + 1);
        m_pending.erase(0, end + 1);
        return line;
      }
      if (!Fill()) return std::exchange(m_pending, "");
    }
  }

  // True when the peer closed the connection (rather than a time-out).
  bool ClosedByPeer() {
    char byte;
    // recv returns 0 only on an orderly close. A time-out or error returns -1, which gives false.
    // One byte is consumed if data arrived.
    return recv(m_fd, &byte, 1, 0) == 0;
  }

  // Everything until the peer closes.
  std::string ReadAll() {
    // Stops on close, error or time-out. A data connection the server never closes therefore
    // returns what arrived after ten seconds.
    while (Fill()) {
    }
    return std::exchange(m_pending, "");
  }

  // A command and the reply line that answers it (preliminary 1xx lines are
  // left for the next ReadLine).
  std::string Command(const std::string& line) {
    Send(line + "\r\n");
    return ReadLine();
  }

 private:
  // htonl and htons put the address and port in network order. The port is narrowed to 16 bits.
  static sockaddr_in Loopback(unsigned port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
  }

  // Reads up to 64 KiB at a time. Returns false on a close (0) and on an error or time-out (-1).
  bool Fill() {
    char block[65536];
    ssize_t n = recv(m_fd, block, sizeof block, 0);
    if (n <= 0) return false;
    m_pending.append(block, static_cast<std::size_t>(n));
    return true;
  }

  int m_fd;
  std::string m_pending;
};

// FTP's PORT argument gives the port as its high byte and its low byte. For example, 50000 gives
// "195,80", since 195 * 256 + 80 = 50000.
std::string PortCommand(unsigned port) {
  return "port 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

// Expects the 220 greeting first. A 331 reply asks for the password. Binary type is set last so
// downloaded byte counts match the files.
void LogIn(Socket& control, const std::string& user, const std::string& password) {
  ASSERT_THAT(control.ReadLine(), StartsWith("220"));
  std::string reply = control.Command("user " + user);
  // vsftpd with no_anon_password=YES lets anonymous in without asking.
  if (reply.rfind("331", 0) == 0) reply = control.Command("pass " + password);
  // Whether or not a password was asked for, the final reply must be 230.
  ASSERT_THAT(reply, StartsWith("230"));
  ASSERT_THAT(control.Command("type i"), StartsWith("200"));
}

// Sends "port" and `command`, and returns what arrives on the data connection.
std::string Download(Socket& control, const std::string& command) {
  // The order matters. The listener exists before "port" is sent, so the server can connect. The
  // data is read until the server closes it, and only then is the 226 on the control connection
  // read.
  unsigned dataPort = 0;
  Socket listener = Socket::Listen(dataPort);
  EXPECT_THAT(control.Command(PortCommand(dataPort)), StartsWith("200"));
  EXPECT_THAT(control.Command(command), StartsWith("150"));
  Socket data = listener.Accept();
  std::string bytes = data.ReadAll();
  EXPECT_THAT(control.ReadLine(), StartsWith("226"));
  return bytes;
}

// "Connection: close" makes the server end the connection after its reply, so ReadAll returns
// exactly one whole response. Each extra line must end in CR LF.
std::string HttpGet(unsigned port, const std::string& path, const std::string& extraLines = "") {
  Socket socket = Socket::Connect(port);
  socket.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraLines +
              "Connection: close\r\n\r\n");
  return socket.ReadAll();
}

// Everything after the first blank line; empty when the headers never end.
std::string BodyOf(const std::string& response) {
  std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

// -------------------------------------------------------------- the harness

// Child processes that fork short-lived processes without pause, as busy
// servers (and other tests' servers) do; killed and reaped on destruction.
class ProcessChurn {
 public:
  // Each child is python3 looping on fork, a 0.5 ms sleep in the grandchild, and a wait. Only pids
  // that spawned successfully are kept, hence the size check in the test.
  explicit ProcessChurn(int count) {
    const char* script =
        "import os, time\n"
        "while True:\n"
        "    child = os.fork()\n"
        "    if child == 0:\n"
        "        time.sleep(0.0005)\n"
        "        os._exit(0)\n"
        "    os.waitpid(child, 0)\n";
    for (int i = 0; i < count; ++i) {
      char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>("-c"), const_cast<char*>(script),
                      nullptr};
      pid_t pid = -1;
      if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0) m_pids.push_back(pid);
    }
  }
  // All children are killed before any is waited for, so no wait blocks on one still running.
  // waitpid reaps them so none is left behind.
  ~ProcessChurn() {
    for (pid_t pid : m_pids) kill(pid, SIGKILL);
    for (pid_t pid : m_pids) waitpid(pid, nullptr, 0);
  }
  const std::vector<pid_t>& Pids() const { return m_pids; }

 private:
  std::vector<pid_t> m_pids;
};

// Stopping a server walks /proc; a process that ends between opening its
// entry and reading it must not end the test binary (as an exception out of
// a destructor would), nor hide the processes that are still there.
TEST(ServerHarnessTest, FindsDescendantsWhileOtherProcessesComeAndGo) {
  ProcessChurn churn(4);
  ASSERT_EQ(churn.Pids().size(), 4u);
  // Repeats the walk of /proc for two seconds, as often as it can.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int walks = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::vector<pid_t> found;
    // The churners are direct children of this process and run throughout, so every walk must find
    // all four while their own children appear and vanish.
    ASSERT_NO_THROW(found = DescendantsOf(getpid())) << "after " << walks << " walks of /proc";
    ++walks;
    for (pid_t pid : churn.Pids())
      ASSERT_NE(std::find(found.begin(), found.end(), pid), found.end()) << "churning process " << pid << " missed";
  }
}

// --------------------------------------------------------------------- vsftpd

TEST(VsftpdServerTest, ServesFilesOverActiveModeAndLogsEveryCommand) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  // The path is relative to the server's root, so the file appears as /pub/a.bin.
  ftp.WriteFile("pub/a.bin", "0123456789");

  Socket control = Socket::Connect(ftp.Port());
  LogIn(control, "anonymous", "guest@");
  EXPECT_THAT(control.Command("cwd /pub/"), StartsWith("250"));
  // pwd reports the folder without the trailing slash that cwd was given.
  EXPECT_THAT(control.Command("pwd"), HasSubstr("\"/pub\""));
  EXPECT_EQ(Download(control, "retr a.bin"), "0123456789");
  // The restart offset applies to the next retr only: 10 bytes from offset 4 leave "456789".
  EXPECT_THAT(control.Command("rest 4"), StartsWith("350"));
  EXPECT_EQ(Download(control, "retr a.bin"), "456789");
  EXPECT_THAT(Download(control, "nlst"), HasSubstr("a.bin"));
  // The 550 shows anonymous may not store.
  EXPECT_THAT(control.Command("stor b.bin"), StartsWith("550")) << "anonymous is read-only";

  std::string log = ftp.ReadLog();
  // vsftpd logs the verb in upper case; the scripted server keeps exact bytes.
  EXPECT_THAT(log, HasSubstr("\"CWD /pub/\""));
  EXPECT_THAT(log, HasSubstr("\"RETR a.bin\""));
  EXPECT_THAT(log, HasSubstr("OK LOGIN"));
}

// vsftpd runs each session in a process of its own (a new session, outside
// the server's process group): stopping the server must end those too.
TEST(VsftpdServerTest, StopEndsOpenSessions) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  Socket control = Socket::Connect(ftp.Port());
  LogIn(control, "anonymous", "guest@");
  // After Stop, the session's process must close the control connection. ClosedByPeer gives false
  // if ten seconds pass instead.
  ftp.Stop();
  EXPECT_TRUE(control.ClosedByPeer());
}

TEST(VsftpdServerTest, ServesSparseFilesBeyondFourGiB) {
  VsftpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  // 5 GiB plus 3 is 5368709123 bytes, beyond what 32 bits can hold.
  const std::uint64_t size = (5ull << 30) + 3;
  ftp.CreateSparseFile("big.iso", size, "TAIL");

  Socket control = Socket::Connect(ftp.Port());
  LogIn(control, "anonymous", "guest@");
  // The 213 reply must carry the full 64-bit size.
  EXPECT_THAT(control.Command("size big.iso"), StartsWith("213 " + std::to_string(size)));
  EXPECT_THAT(control.Command("rest " + std::to_string(size - 6)), StartsWith("350"));
  // The last six bytes are two zero bytes from the hole followed by "TAIL", so the tail ends the
  // file.
  EXPECT_EQ(Download(control, "retr big.iso"), std::string("\0\0TAIL", 6));
}

// ------------------------------------------------------------------ pyftpdlib

TEST(PyFtpdServerTest, AcceptsUploadsFromAnonymous) {
  PyFtpdServer ftp;
  ASSERT_TRUE(ftp.Started());
  Socket control = Socket::Connect(ftp.Port());
  LogIn(control, "anonymous", "guest@");

  unsigned dataPort = 0;
  Socket listener = Socket::Listen(dataPort);
  ASSERT_THAT(control.Command(PortCommand(dataPort)), StartsWith("200"));
  // pyftpdlib connects at "port" already, so it answers 125 rather than 150.
  ASSERT_THAT(control.Command("stor up.bin"), StartsWith("1"));
  {
    Socket data = listener.Accept();
    data.Send("uploaded bytes");
  }
  EXPECT_THAT(control.ReadLine(), StartsWith("226"));
  EXPECT_EQ(ftp.ReadFile("up.bin"), "uploaded bytes");
  EXPECT_THAT(ftp.ReadLog(), HasSubstr("<- stor up.bin"));
}

TEST(PyFtpdServerTest, NamedUserNeedsTheRightPassword) {
  PyFtpdServer ftp({"alice", "secret"});
  ASSERT_TRUE(ftp.Started());
  {
    Socket control = Socket::Connect(ftp.Port());
    ASSERT_THAT(control.ReadLine(), StartsWith("220"));
    ASSERT_THAT(control.Command("user alice"), StartsWith("331"));
    EXPECT_THAT(control.Command("pass wrong"), StartsWith("530"));
  }
  Socket control = Socket::Connect(ftp.Port());
  LogIn(control, "alice", "secret");
}

// ---------------------------------------------------------------------- nginx

TEST(NginxServerTest, ServesWholeFilesAndTheEnginesRangeLine) {
  NginxServer http;
  ASSERT_TRUE(http.Started());
  http.WriteFile("dir/f.txt", "0123456789");

  std::string whole = HttpGet(http.Port(), "/dir/f.txt");
  EXPECT_THAT(whole, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(whole, HasSubstr("Content-Length: 10\r\n"));
  EXPECT_EQ(BodyOf(whole), "0123456789");

  // The header is written with a lower-case name, no space after the colon and a space after "=".
  std::string part = HttpGet(http.Port(), "/dir/f.txt", "range:bytes= 5-\r\n");
  EXPECT_THAT(part, StartsWith("HTTP/1.1 206"));
  // Bytes 5 to 9 of a 10-byte file; the last index is 9.
  EXPECT_THAT(part, HasSubstr("Content-Range: bytes 5-9/10\r\n"));
  EXPECT_EQ(BodyOf(part), "56789");

  EXPECT_THAT(HttpGet(http.Port(), "/missing"), StartsWith("HTTP/1.1 404"));
  // The log line carries the 206 status, the 5 body bytes and the range header's value, in the
  // format NginxServer configures.
  EXPECT_THAT(http.ReadLog(), HasSubstr("\"GET /dir/f.txt HTTP/1.1\" 206 5 \"range=bytes= 5-\""));
}

TEST(NginxServerTest, ExtraLocationsGiveRedirectsRefusalsAndChunkedReplies) {
  // The location blocks are added to the server's configuration. ChunkedLocation adds the block
  // that serves /chunked/ in chunks.
  NginxServer http("location = /old { return 302 /new; }\n"
                   "location = /secret { return 403; }\n" +
                   NginxServer::ChunkedLocation());
  ASSERT_TRUE(http.Started());
  http.WriteFile("chunked/c.txt", "chunked body");

  std::string moved = HttpGet(http.Port(), "/old");
  EXPECT_THAT(moved, StartsWith("HTTP/1.1 302"));
  // The Location header ends in /new.
  EXPECT_THAT(moved, HasSubstr("/new\r\n"));
  EXPECT_THAT(HttpGet(http.Port(), "/secret"), StartsWith("HTTP/1.1 403"));

  std::string chunked = HttpGet(http.Port(), "/chunked/c.txt");
  EXPECT_THAT(chunked, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(chunked, HasSubstr("Transfer-Encoding: chunked\r\n"));
  EXPECT_THAT(chunked, testing::Not(HasSubstr("Content-Length")));
  // HasSubstr, because the chunked body also holds chunk-size lines.
  EXPECT_THAT(BodyOf(chunked), HasSubstr("chunked body"));
}

TEST(NginxServerTest, ServesSparseFilesBeyondFourGiBByRange) {
  NginxServer http;
  ASSERT_TRUE(http.Started());
  const std::uint64_t size = 5ull << 30;
  http.CreateSparseFile("big.iso", size, "END");
  std::string part =
      HttpGet(http.Port(), "/big.iso", "range:bytes= " + std::to_string(size - 5) + "-\r\n");
  EXPECT_THAT(part, StartsWith("HTTP/1.1 206"));
  EXPECT_EQ(BodyOf(part), std::string("\0\0END", 5));
}

// ------------------------------------------------------------ scripted server

TEST(ScriptedServerTest, PlaysAnFtpScenarioWithActiveModeData) {
  using Script = ScriptedServer::Script;
  // The folder and its files are deleted when it goes out of scope, after the peer has served
  // them.
  QTemporaryDir files;
  std::string source = files.filePath("b.bin").toStdString();
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before the peer starts.
  std::ofstream(source, std::ios::binary) << "from a file";
  // The steps run in order. The unchecked ReadLine step takes the second "port" command without
  // matching it.
  ScriptedServer peer(Script()
                          .SendLine("220 hello")
                          .Expect("user anonymous")
                          .SendLine("230 in")
                          .ExpectMatch("port 127,0,0,1,\\d+,\\d+")
                          .SendLine("200 ok")
                          .Expect("retr /pub/a.zip")
                          .SendLine("150 here")
                          .SendData("abcdef", false, 2, 0.01)
                          .SendLine("226 done")
                          .ReadLine()
                          .SendLine("200 ok")
                          .Expect("retr b.bin")
                          .SendLine("150 here")
                          .SendDataFile(source, true)  // a 226 before the data connection closes
                          .SendLine("226 done")
                          .Sleep(0.1)
                          .CloseData()
                          .ExpectClosed());
  ASSERT_TRUE(peer.Started());

  Socket control = Socket::Connect(peer.Port());
  ASSERT_EQ(control.ReadLine(), "220 hello\r\n");
  ASSERT_EQ(control.Command("user anonymous"), "230 in\r\n");
  EXPECT_EQ(Download(control, "retr /pub/a.zip"), "abcdef");
  EXPECT_EQ(Download(control, "retr b.bin"), "from a file");
  control.Close();

  // Events is printed only when the scenario did not finish.
  EXPECT_TRUE(peer.WaitFinished()) << peer.Events();
  // The log holds the received command lines, byte for byte and in order.
  EXPECT_THAT(peer.ReadLog(), StartsWith("user anonymous\r\nport 127,0,0,1,"));
  EXPECT_THAT(peer.ReadLog(), HasSubstr("\r\nretr /pub/a.zip\r\nport "));
  EXPECT_THAT(peer.ReadLog(), testing::EndsWith("\r\nretr b.bin\r\n"));
}

TEST(ScriptedServerTest, GoesQuietAndServesTheClientThatReconnects) {
  using Script = ScriptedServer::Script;
  // The first connection stays open and unanswered while the script accepts two more on the same
  // port.
  ScriptedServer peer(Script()
                          .SendLine("220 hello")
                          .Expect("pwd")  // and no answer: the client will give up
                          .Accept()
                          .SendLine("421 busy")
                          .Close()
                          .Accept()
                          .SendLine("220 back")
                          .ExpectMatch("port .*")
                          .SendLine("200 ok")
                          .Expect("stor x")
                          .SendLine("150 go")
                          .ReceiveData()
                          .SendLine("226 stored"));
  ASSERT_TRUE(peer.Started());
  Socket quiet = Socket::Connect(peer.Port());
  EXPECT_EQ(quiet.ReadLine(), "220 hello\r\n");
  quiet.Send("pwd\r\n");
  {
    Socket refused = Socket::Connect(peer.Port());
    EXPECT_EQ(refused.ReadLine(), "421 busy\r\n");
    // The second read is empty because the peer closed after the 421.
    EXPECT_EQ(refused.ReadLine(), "") << "closed after the 421";
  }
  Socket control = Socket::Connect(peer.Port());
  EXPECT_EQ(control.ReadLine(), "220 back\r\n");
  unsigned dataPort = 0;
  Socket listener = Socket::Listen(dataPort);
  EXPECT_EQ(control.Command(PortCommand(dataPort)), "200 ok\r\n");
  EXPECT_EQ(control.Command("stor x"), "150 go\r\n");
  {
    Socket data = listener.Accept();
    data.Send("payload");
  }
  EXPECT_EQ(control.ReadLine(), "226 stored\r\n");
  EXPECT_TRUE(peer.WaitFinished()) << peer.Events();
  EXPECT_EQ(peer.ReceivedData(), "payload");
  // The quiet, refused and final connections.
  EXPECT_EQ(peer.Connections(), 3u);

  // The quiet connection is still open, and what arrives on it is still recorded.
  quiet.Send("noop\r\n");
  // WaitFor keeps checking until the line is logged, since it arrives after the scenario finished.
  EXPECT_TRUE(WaitFor([&] { return peer.ReadLog().find("noop\r\n") != std::string::npos; }));
}

TEST(ScriptedServerTest, SendsAnHttpReplySplitAcrossPackets) {
  using Script = ScriptedServer::Script;
  // The chunks split a header name across packets, so a client must join them.
  ScriptedServer peer(Script()
                          .ReadRequest()
                          .SendChunks({"HTTP/1.1 200 OK\r\nCont", "ent-Length: 2\r\n", "\r\nok"})
                          .Close());
  ASSERT_TRUE(peer.Started());
  // ReadAll joins the chunks because it reads until the peer closes.
  std::string reply = HttpGet(peer.Port(), "/f", "range:bytes= 7-\r\n");
  EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_TRUE(peer.WaitFinished());
  EXPECT_THAT(peer.ReadLog(), StartsWith("GET /f HTTP/1.1\r\n"));
  EXPECT_THAT(peer.ReadLog(), HasSubstr("\r\nrange:bytes= 7-\r\n"));
}

TEST(ScriptedServerTest, AMismatchEndsTheScenarioAndClosesTheConnection) {
  using Script = ScriptedServer::Script;
  // Held in a unique_ptr so its destructor can run inside EXPECT_NONFATAL_FAILURE.
  auto peer = std::make_unique<ScriptedServer>(
      Script().SendLine("220 hi").Expect("user anonymous").SendLine("230 in"));
  ASSERT_TRUE(peer->Started());
  Socket control = Socket::Connect(peer->Port());
  EXPECT_EQ(control.ReadLine(), "220 hi\r\n");
  // The reply is empty because the peer closes on the mismatch instead of answering.
  EXPECT_EQ(control.Command("user someone"), "") << "closed instead of answering";
  // The scenario stopped before its last step, so it never finished.
  EXPECT_FALSE(peer->WaitFinished());
  EXPECT_THAT(peer->Mismatches(), HasSubstr("someone"));
  // The destructor reports the mismatch as a test failure; expect exactly that.
  EXPECT_NONFATAL_FAILURE(peer.reset(), "scenario failed");
}

}  // namespace
