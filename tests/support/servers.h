// Real servers for tests: vsftpd, pyftpdlib and nginx from the system's
// packages, plus a scripted TCP peer of our own for the faults real servers do
// not produce on demand. Each server listens on a free 127.0.0.1 port (or ::1
// port, where asked for), serves its own temporary folder and is killed (with
// every process it forked) and reaped when the object is destroyed.
//
// A server starts in its constructor. When it does not come up within the
// start-up limit the constructor records a test failure that quotes the
// server's own output; tests stop early with
//     ASSERT_TRUE(server.Started());
// Create servers on the test's main thread: a server process also dies when
// the thread that started it ends (so that a crashed test leaves none behind).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class QTemporaryDir;

namespace ferrow::test {

// How many times `part` occurs in `text` (a server's log, say).
int CountOf(const std::string& text, const std::string& part);

inline const char* const kLoopback = "127.0.0.1";
inline const char* const kLoopback6 = "::1";
// Also a loopback address: where the client's own address (127.0.0.1) and
// the server's differ.
inline const char* const kSecondLoopback = "127.0.0.2";

// The loopback address a server listens on: 127.0.0.1, ::1 or 127.0.0.2.
enum class Family { kIPv4, kIPv6, kSecondIPv4 };

// A port on 127.0.0.1 (or ::1) that was free a moment ago (bound to port 0,
// read, closed).
unsigned FreeLoopbackPort(Family family = Family::kIPv4);

// True once a TCP connection to 127.0.0.1:port succeeds, false after `limit`.
bool WaitUntilListening(unsigned port, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Every living descendant of `root`, found through the parent links in /proc.
// Processes that end while /proc is read are left out, whoever they belong to.
std::vector<pid_t> DescendantsOf(pid_t root);

class TestServer {
 public:
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  virtual ~TestServer();

  bool Started() const { return m_started; }
  unsigned Port() const { return m_port; }
  // "127.0.0.1", "::1" for a server on IPv6, or "127.0.0.2".
  std::string Host() const;
  // The host as a URL names it: "127.0.0.1", "[::1]" or "127.0.0.2".
  std::string UrlHost() const { return m_family == Family::kIPv6 ? "[::1]" : Host(); }
  // "ftp://127.0.0.1:PORT", "http://[::1]:PORT", ... (no trailing slash).
  virtual std::string BaseUrl() const = 0;

  // The folder below the download folder that Ferrow saves this server's
  // files in, for URLs of BaseUrl() or of `url` (another URL of this server,
  // e.g. a ScriptedServer's HttpUrl()): the host with its port, and the scheme
  // unless it is ftp ("127.0.0.1_40021", "127.0.0.1_40080_http"; an IPv6
  // host's brackets and colons become "_"). No trailing slash.
  std::string SiteFolder(const std::string& url = "") const;

  // The folder the server serves (absolute, no trailing slash).
  std::string Root() const;
  // The server's log or transcript as text (see each class for what it holds).
  virtual std::string ReadLog() const;
  // The log once it holds `text` `count` times, or as it is after a few
  // seconds: nginx writes a request's line when it has finished the request,
  // which may be a moment after the client has all it needs.
  std::string ReadLogWith(const std::string& text, std::size_t count = 1) const;
  // stdout and stderr of the server process, for failure messages.
  std::string ReadOutput() const;

  // Files in the served folder. Paths are relative to Root(); missing parent
  // folders are created. Files are made world-readable (0644, folders 0755)
  // because vsftpd serves only those. Each returns the absolute path.
  std::string WriteFile(const std::string& relPath, const std::string& bytes) const;
  std::string MakeDir(const std::string& relPath) const;
  // A sparse file of `size` bytes whose last tail.size() bytes are `tail`
  // (the rest reads as zeros), for transfers beyond 4 GiB without using the disk.
  std::string CreateSparseFile(const std::string& relPath, std::uint64_t size,
                               const std::string& tail) const;
  // Content of a file under Root() (empty when missing), e.g. after an upload.
  std::string ReadFile(const std::string& relPath) const;

  // Kills the server and its children and reaps it. Called by the destructor.
  void Stop();

 protected:
  TestServer();
  // How to start the server on a given port: the command line (argv[0] an
  // absolute path). Called with 0 when the server picks its own port and
  // prints "READY <port>" on stdout (readyLine).
  using CommandForPort = std::function<std::vector<std::string>(unsigned port)>;
  // Runs the command in its own process group, stdout and stderr to a file
  // in the private folder, and waits until it listens. A server given a port
  // that was taken meanwhile is retried on another one. Records a test
  // failure and returns false when the server does not come up.
  bool Launch(const CommandForPort& command, bool readyLine, const std::string& what);
  // A path inside the private folder (outside Root()).
  std::string PrivatePath(const std::string& name) const;
  // Listens on ::1 instead of 127.0.0.1; called before Launch.
  void SetFamily(Family family) { m_family = family; }

 private:
  bool LaunchOnce(const std::vector<std::string>& argv, bool readyLine, unsigned port,
                  std::string& failure);
  bool WaitForReadyLine(std::string& failure);
  bool WaitForListener(std::string& failure);
  bool HasExited();

  std::unique_ptr<QTemporaryDir> m_dir;
  std::string m_root;
  pid_t m_pid = -1;
  unsigned m_port = 0;
  bool m_started = false;
  Family m_family = Family::kIPv4;
};

// vsftpd, anonymous and read-only, active mode (PORT) allowed; "user
// anonymous" is answered 230 at once (no password asked). ReadLog() is
// vsftpd's protocol log: a line per command, verb upper-cased
// ("FTP command: Client \"127.0.0.1\", \"RETR a.zip\""), per reply
// ("FTP response: ..., \"226 Transfer complete.\""), per log-in ("OK LOGIN")
// and per transfer ("OK DOWNLOAD"). Exact command bytes: use ScriptedServer.
//   VsftpdServer ftp;
//   ASSERT_TRUE(ftp.Started());
//   ftp.WriteFile("pub/a.zip", "data");   // ftp://127.0.0.1:PORT/pub/a.zip
// Passive mode (EPSV, PASV) is allowed too. On IPv6 it listens on ::1
// (listen_ipv6) and takes EPRT and EPSV.
class VsftpdServer : public TestServer {
 public:
  // `extraConfig`: more "key=value" lines appended to the configuration.
  explicit VsftpdServer(const std::string& extraConfig = "", Family family = Family::kIPv4);
  std::string BaseUrl() const override;
  std::string ReadLog() const override;
};

// pyftpdlib: anonymous with full write permission, optionally also a named
// user with a password (so that a wrong password can be tested). ReadLog() is
// pyftpdlib's debug log: received commands as sent ("... <- stor x"; the
// password shown as "******"), replies as "... -> 226 ..." lines. pyftpdlib
// connects the data connection at "port" already and so answers 125, not 150.
//   PyFtpdServer ftp({"alice", "secret"});
//   ASSERT_TRUE(ftp.Started());
//   ... upload ...;  EXPECT_EQ(ftp.ReadFile("up/x.bin"), bytes);
// With a certificate it speaks TLS after AUTH TLS (TLS_FTPHandler) and
// refuses clear text. Passive mode is served too; `masquerade` makes its PASV replies name another
// address than its own (a server that would send the client elsewhere), and
// `noEpsv` makes it refuse EPSV, so that clients fall back to PASV;
// `rateLimit` keeps a transfer under way long enough to be stopped.
class PyFtpdServer : public TestServer {
 public:
  struct Options {
    std::string user;      // empty: anonymous only
    std::string password;
    std::string masquerade = "";  // address named in PASV replies; empty: its own
    bool noEpsv = false;
    int rateLimit = 0;  // bytes a second of each data connection, both ways; 0: no limit
    // PEM files: FTP over TLS (AUTH TLS), required for the log-in and the
    // data connections. Empty: plain FTP.
    std::string certificate = "";
    std::string key = "";
  };
  PyFtpdServer() : PyFtpdServer(Options{}) {}
  explicit PyFtpdServer(const Options& options);
  std::string BaseUrl() const override;
  std::string ReadLog() const override;
};

// nginx serving Root() on 127.0.0.1:PORT. `locations` is inserted into the
// server block, e.g.
//   NginxServer http("location = /old { return 302 /new; }\n"
//                    "location = /secret { return 403; }");
//   ASSERT_TRUE(http.Started());
//   http.WriteFile("new", "body");   // http://127.0.0.1:PORT/new
// ReadLog() is the access log ("GET /new HTTP/1.1" 200 4 ... plus the range
// header as "range=bytes= 5-"), written when each request completes.
// ChunkedLocation() gives a location that answers with chunked transfer
// coding for HTTP/1.1 requests (server-side includes drop the length).
// With Options it can speak TLS (HTTPS, with the given certificate and key
// files) and listen on [::1]; the access log then also shows the name the
// client sent for TLS ("sni=localhost", "sni=-" without) and its Host field.
class NginxServer : public TestServer {
 public:
  struct Options {
    std::string locations;
    std::string certificate = "";  // PEM files; empty: plain HTTP
    std::string key = "";
    Family family = Family::kIPv4;
  };
  explicit NginxServer(const std::string& locations = "");
  explicit NginxServer(const Options& options);
  std::string BaseUrl() const override;
  std::string ReadLog() const override;
  std::string ReadErrorLog() const;
  static std::string ChunkedLocation(const std::string& prefix = "/chunked/");

 private:
  bool m_bTls = false;
};

// An FTP server of our own over Root() (tests/servers/scripted_server.py
// --serve): anonymous, read-only, active mode, any number of connections. Like
// several widely used servers it answers every failed command later than the
// one before it, against password guessing: the n-th failed command in a row
// on a connection waits n times `failureDelay` seconds for its reply; a
// command that succeeds ends the row. kDos gives the long listing in the DOS
// form ("01-05-24  12:00PM       <DIR>          name"), which tells nothing
// in the "ls -l" way. ReadLog() is every command received.
//   FailureDelayFtpServer ftp(0.1);
//   ftp.WriteFile("pub/a.zip", "data");
//   ... EXPECT_LE(ftp.LongestFailureRun(), 1);
class FailureDelayFtpServer : public TestServer {
 public:
  enum class Listing { kUnix, kDos };
  explicit FailureDelayFtpServer(double failureDelay, Listing listing = Listing::kUnix);
  std::string BaseUrl() const override;
  std::string ReadLog() const override;
  // The most failed commands that came in a row on one connection so far.
  int LongestFailureRun() const;
};

// An HTTP server of our own over Root() (tests/servers/scripted_server.py
// --serve-ranges): each connection takes one GET and answers its range line
// ("range:bytes= N-") with a 206 from byte N, or a request without one with
// a 200. kIgnoreRange answers every request 200 with the whole file (a server
// that does not send parts). With `cutOnce`, the first reply that starts past
// byte 0 is cut short after that many body bytes (the connection closes).
// ReadLog() is every request received; Events() names the cut ("cut at N",
// N the first byte not sent).
class RangeHttpServer : public TestServer {
 public:
  enum class Ranges { kHonour, kIgnoreRange };
  explicit RangeHttpServer(Ranges ranges, std::size_t cutOnce = 0);
  std::string BaseUrl() const override;  // "http://127.0.0.1:PORT"
  std::string ReadLog() const override;
  std::string Events() const;
};

// A scripted peer: one scenario, run step by step by
// tests/servers/scripted_server.py. Every byte received on the control (or
// HTTP) connections is appended, as it arrives, to the transcript that
// ReadLog() returns, so tests assert exact command bytes:
//   using Script = ScriptedServer::Script;
//   ScriptedServer peer(Script()
//       .SendLine("220 hello")
//       .Expect("user anonymous")                 // one line, CRLF stripped
//       .SendLine("331 pass")
//       .ExpectMatch("pass .*")
//       .SendLine("230 in")
//       .ExpectMatch("port 127,0,0,1,\\d+,\\d+")
//       .SendLine("200 ok")
//       .Expect("retr /pub/a.zip")
//       .SendLine("150 here")
//       .SendData("0123456789")                  // to the last PORT address, then closes it
//       .SendLine("226 done")
//       .ExpectClosed());                        // client closes the control connection
//   ASSERT_TRUE(peer.Started());
//   ... client ...
//   EXPECT_TRUE(peer.WaitFinished());
//   EXPECT_THAT(peer.ReadLog(), HasSubstr("retr /pub/a.zip\r\n"));
//
// Semantics: steps run in order on the current connection; the first step
// that needs a connection accepts one. Accept() takes the next connection
// and leaves the previous one as it is: to play a server that goes quiet and
// then serve the client that reconnects, write
//     .Expect("retr a.zip").Accept().SendLine("220 again")...
// When the steps are done (or at GoSilent) the script does nothing more:
// open connections stay open and unanswered, new ones are not accepted,
// until the object dies. Received bytes are still recorded meanwhile.
// A failed Expect (or a data connection that cannot be made) records a
// mismatch, closes every connection and ends the scenario; the destructor
// then records a test failure quoting the transcript.
class ScriptedServer : public TestServer {
 public:
  class Script {
   public:
    Script& Send(const std::string& bytes);         // raw bytes, as given
    Script& SendLine(const std::string& line);      // line + "\r\n"
    // Reads the next line from the client (up to "\n"); compares it with the
    // CR/LF stripped. Regex: Python re.fullmatch.
    Script& Expect(const std::string& line);
    Script& ExpectMatch(const std::string& regex);
    Script& ReadLine();                             // next line, any content
    // Waits until the client closes the connection (other bytes are ignored).
    Script& ExpectClosed();
    // HTTP: reads a request header up to the blank line.
    Script& ReadRequest();
    // Sends `chunks` one by one with `pause` seconds between them (a reply
    // header split over several packets).
    Script& SendChunks(const std::vector<std::string>& chunks, double pause = 0.05);
    // FTP active mode: connects to the address of the last "port" line
    // received and sends `bytes` (or a file's bytes) in blocks of
    // `blockSize` with `pause` seconds between blocks; then closes the data
    // connection unless keepOpen.
    Script& SendData(const std::string& bytes, bool keepOpen = false,
                     std::size_t blockSize = 65536, double pause = 0);
    // Sends `bytes`, closes the sending side and, as servers that close
    // lingering do, waits up to 5 s for the client to close the data
    // connection before the next step. Events(): "data connection closed by
    // client" or "data connection left open by client".
    Script& SendDataAwaitingClose(const std::string& bytes);
    // The file is streamed: a sparse file of several GiB is fine.
    Script& SendDataFile(const std::string& absPath, bool keepOpen = false,
                         std::size_t blockSize = 65536, double pause = 0);
    // Connects to the last PORT address and reads until the client closes;
    // the bytes are kept for ReceivedData().
    Script& ReceiveData();
    Script& CloseData();                            // closes a data connection kept open
    // FTP passive mode: listens on a free port of the control connection's
    // address and sends `reply` with "{addr}" (the announced address as
    // "a,b,c,d"; empty: the real one), "{p1}", "{p2}" and "{port}" filled in.
    // The next SendData / ReceiveData takes the client's connection there
    // (Events(): "passive connection from A"). With `decoy`, a listener on the
    // announced address at the same port notes "decoy contacted from A".
    //   .Expect("pasv").Passive("227 Entering Passive Mode ({addr},{p1},{p2})", "127.0.0.2", true)
    Script& Passive(const std::string& reply, const std::string& announce = "", bool decoy = false);
    // TLS (a server made with a certificate): ends the session properly and
    // closes the connection. Close() closes it without ending the session.
    Script& EndTls();
    // A stranger's data connection at the last PORT port: from `source` to
    // `address` (empty: the address the port command named). It sends
    // `bytes` and reads until the client closes it. Events(): "intruder
    // refused" when the connection cannot be made, else "intruder received
    // N bytes" (what the client sent it).
    Script& Intrude(const std::string& bytes, const std::string& source, const std::string& address = "");
    // Sends `bytes` again and again, `pause` seconds apart (a trickle, or a
    // flood with no pause), on the current connection or (dataConnection) on
    // a new data connection as SendData makes it, until the client closes
    // that connection (Events(): "stream stopped by client") or `limit` bytes
    // went out ("stream not stopped"; 0: no limit). A client that neither
    // reads nor closes for 15 seconds fails the scenario.
    Script& Stream(const std::string& bytes, double pause = 0, std::size_t limit = 0, bool dataConnection = false);
    Script& Sleep(double seconds);
    Script& GoSilent();                             // ends the scenario; all stays open
    Script& Close();                                // closes the current connection
    Script& Accept();                               // waits for the next connection

    std::string ToJson() const;

   private:
    std::vector<std::string> m_steps;  // each a JSON object
  };

  explicit ScriptedServer(const Script& script);
  // Every connection speaks TLS with this certificate (an HTTPS peer). Such a
  // connection is read only while a step reads.
  ScriptedServer(const Script& script, const std::string& certificate, const std::string& key);
  ~ScriptedServer() override;
  std::string BaseUrl() const override;  // "ftp://127.0.0.1:PORT"
  std::string HttpUrl() const;           // "http://127.0.0.1:PORT"
  std::string HttpsUrl() const;          // "https://127.0.0.1:PORT"
  std::string ReadLog() const override;  // every byte received on control/HTTP connections

  // Waits until every step has run (or a mismatch ended the scenario).
  // True only when all steps ran without a mismatch.
  bool WaitFinished(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The script's event log, one line each: "accept", "step N op",
  // "closed by client", "mismatch: step N: ...", "finished".
  std::string Events() const;
  std::string Mismatches() const;  // the mismatch lines; empty when none
  unsigned Connections() const;    // connections accepted so far
  std::string ReceivedData() const;  // bytes of all ReceiveData steps
};

}  // namespace ferrow::test
