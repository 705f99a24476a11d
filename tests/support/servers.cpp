/*
 * Starts local servers for tests as child processes and reads what they leave behind. TestServer
 * owns a private temporary folder holding the served root, the child's combined stdout and stderr,
 * and each server's own logs. A subclass constructor builds the command for a port and hands it to
 * Launch, which forks, execs and waits until the server is up: either its socket shows in
 * /proc/net/tcp, or it writes a "READY <port>" line itself. Stop freezes and kills the server's
 * whole process tree. ScriptedServer writes a Script of JSON steps for a Python peer and later
 * reads that peer's events file for mismatches, connections and completion.
 */
#include "support/servers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/waiting.h"

namespace ferrow::test {

namespace {

// The failure texts of both wait loops say "10 s", so they must change together with this limit.
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// Launch tries again only when the chosen port may have been taken by someone else.
constexpr int kLaunchAttempts = 3;
const char* const kPython = "/usr/bin/python3";

// Never throws: a file that cannot be opened reads as empty, and a read that
// fails (a /proc entry whose process ended) gives what came before it.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  // Truncating matters because configs are rewritten on each launch attempt, and a shorter text
  // must not keep the old tail.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Creates every missing folder of `path` (0755, so that servers that drop
// privileges still see them).
void MakePath(const std::string& path) {
  // The search starts at 1, so a leading '/' gives no empty prefix: "/tmp/a/b" makes "/tmp",
  // "/tmp/a", then "/tmp/a/b", the last taken whole once find returns npos.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    // mkdir fails on folders that exist, so only new folders get chmod; that chmod restores the
    // bits the umask may have cleared.
    if (mkdir(prefix.c_str(), 0755) == 0) chmod(prefix.c_str(), 0755);
    if (slash == std::string::npos) break;
  }
}

std::string ParentOf(const std::string& path) {
  // A path with no '/' comes back whole, because rfind gives npos and substr then takes
  // everything.
  return path.substr(0, path.rfind('/'));
}

// This is a loose text match: any output with "bind" anywhere in it counts as a failed bind.
bool LooksLikeFailedBind(const std::string& output) {
  return output.find("in use") != std::string::npos ||
         output.find("bind") != std::string::npos;
}

// Socket inodes of the descriptors a process holds ("socket:[12345]").
std::set<std::string> SocketInodesOf(pid_t pid) {
  std::set<std::string> inodes;
  std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (!dir) return inodes;
  while (dirent* entry = readdir(dir)) {
    char target[128];
    std::string link = fdDir + "/" + entry->d_name;
    // readlink does not add a NUL, so the text is built from the returned length; "." and ".." are
    // not links, so they fail and are skipped.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string text(target, static_cast<std::size_t>(n));
    // "socket:[12345]" has 14 characters, so substr(8, 5) keeps "12345", which is the form the
    // inode column of the table uses.
    if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
  }
  closedir(dir);
  return inodes;
}

// Whether 127.0.0.1:port (or [::1]:port) is in the LISTEN state, and when
// `owner` is given, whether that process holds the listening socket. Reading
// /proc/net/tcp instead of connecting keeps the check invisible to the server
// (a probe connection would show up in its log, or be taken by a scripted peer
// as the client).
bool IsListening(unsigned port, pid_t owner, Family family = Family::kIPv4) {
  std::ifstream table(family == Family::kIPv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
  if (!table) return false;
  char wanted[48];
  // The local-address column holds the address as hex, then ':' and the port as four upper-case
  // hex digits, so port 8080 is written "1F90".
  const char* format = family == Family::kIPv6         ? "00000000000000000000000001000000:%04X"
                       : family == Family::kSecondIPv4 ? "0200007F:%04X"
                                                       : "0100007F:%04X";
  std::snprintf(wanted, sizeof wanted, format, port);
  std::set<std::string> inodes;
  if (owner > 0) inodes = SocketInodesOf(owner);
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // Table rows give, in order: slot, local address, remote address, state, queues, timer,
    // retransmits, uid, timeout and inode.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // With an owner, the socket's inode must be one of that process's descriptors, so another
    // process bound to the same port does not count.
    if (local == wanted && state == "0A" && (owner <= 0 || inodes.count(inode))) return true;
  }
  return false;
}

// -1 when the process is gone, also when it ends between the opening of its
// entry and the read (which then fails with ESRCH; reading the file buffer
// directly, as istreambuf_iterator does, would throw).
pid_t ParentPidOf(pid_t pid) {
  const std::string text = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  // "pid (comm) state ppid ...": comm may hold spaces, so start after ')'.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  pid_t parent = -1;
  // If the text does not parse, parent stays -1.
  rest >> state >> parent;
  return parent;
}

}  // namespace

// Takes one snapshot of every process's parent from /proc, then walks it breadth-first. found
// grows while it is scanned, and indexing keeps this valid. With links (11,10) and (12,11), root
// 10 gives [11, 12]. Entries that are not numbers read as 0 and are skipped. Processes started
// after the snapshot are missed.
std::vector<pid_t> DescendantsOf(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> links;  // (pid, parent)
  if (DIR* dir = opendir("/proc")) {
    while (dirent* entry = readdir(dir)) {
      pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid > 0) links.emplace_back(pid, ParentPidOf(pid));
    }
    closedir(dir);
  }
  std::vector<pid_t> found{root};
  for (std::size_t next = 0; next < found.size(); ++next) {
    for (const auto& [pid, parent] : links) {
      if (parent == found[next]) found.push_back(pid);
    }
  }
  // The root itself is not its own descendant.
  found.erase(found.begin());
  return found;
}

namespace {

// Makes sure the home folder of the system account "ftp" exists: vsftpd
// looks it up for anonymous sessions even when anon_root is set.
void EnsureFtpAccountHome() {
  // Without an "ftp" account, or with a home that is not an absolute path, nothing is made.
  if (passwd* account = getpwnam("ftp")) {
    if (account->pw_dir && account->pw_dir[0] == '/') MakePath(account->pw_dir);
  }
}

// Base64 lets any bytes, NUL and CR included, pass through the JSON script intact.
QString Base64(const std::string& bytes) {
  return QString::fromLatin1(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64());
}

}  // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
// socket closes before the server binds, so the port can be taken in between; Launch retries for
// that reason. Only kIPv6 uses ::1; every other family binds 127.0.0.1. The result is 0 when the
// socket or the bind fails.
unsigned FreeLoopbackPort(Family family) {
  const bool v6 = family == Family::kIPv6;
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (v6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    length = sizeof in6;
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(address);
    in4.sin_family = AF_INET;
    in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof in4;
  }
  unsigned port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    // The port comes back in network order, whichever family was used.
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                    : reinterpret_cast<sockaddr_in&>(address).sin_port);
  }
  close(fd);
  return port;
}

bool WaitUntilListening(unsigned port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // This checks only the IPv4 table and any owner. The first check runs before the deadline test,
  // so a zero limit still looks once.
  while (!IsListening(port, -1)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

// ---------------------------------------------------------------- TestServer

TestServer::TestServer()
    : m_dir(std::make_unique<QTemporaryDir>(QDir::tempPath() + "/ferrow-server-XXXXXX")) {
  std::string base = m_dir->path().toStdString();
  // The private folder holds the root: it must be traversable by servers
  // that drop privileges (nginx workers, vsftpd sessions).
  chmod(base.c_str(), 0755);
  // The root lies inside the temporary folder, so it is removed together with that folder.
  m_root = base + "/root";
  MakePath(m_root);
}

// Stopping here reaps the child before the QTemporaryDir member removes the folder it writes to.
TestServer::~TestServer() { Stop(); }

std::string TestServer::Root() const { return m_root; }

std::string TestServer::SiteFolder(const std::string& url) const {
  const std::string base = url.empty() ? BaseUrl() : url;
  const std::string scheme = base.substr(0, base.find("://"));
  std::string host = UrlHost();
  for (char& c : host)
    if (c == '[' || c == ']' || c == ':') c = '_';
  return host + "_" + std::to_string(Port()) + (scheme == "ftp" ? "" : "_" + scheme);
}

// Servers without a log of their own report their captured output instead.
std::string TestServer::ReadLog() const { return ReadOutput(); }

std::string TestServer::ReadOutput() const { return ReadWholeFile(PrivatePath("output.txt")); }

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  // The next search starts one character on, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string TestServer::ReadLogWith(const std::string& text, std::size_t count) const {
  // The log is returned even when it never reached `count` within 5 s, so callers must check it
  // themselves. ReadLog is the subclass's own log.
  WaitFor([&] { return CountOf(ReadLog(), text) >= static_cast<int>(count); }, std::chrono::seconds(5));
  return ReadLog();
}

std::string TestServer::PrivatePath(const std::string& name) const {
  return m_dir->path().toStdString() + "/" + name;
}

std::string TestServer::WriteFile(const std::string& relPath, const std::string& bytes) const {
  std::string path = m_root + "/" + relPath;
  MakePath(ParentOf(path));
  WriteWholeFile(path, bytes);
  // 0644 so servers that drop privileges can still read the file.
  chmod(path.c_str(), 0644);
  return path;
}

std::string TestServer::MakeDir(const std::string& relPath) const {
  std::string path = m_root + "/" + relPath;
  MakePath(path);
  return path;
}

// ftruncate grows the file as a hole, so a huge size takes no disk blocks. Only the tail is
// written, at size - tail.size(); size 1000 with tail "END" writes at 997. A tail longer than the
// file is skipped. Failures are recorded as test failures, and the path is still returned.
std::string TestServer::CreateSparseFile(const std::string& relPath, std::uint64_t size,
                                         const std::string& tail) const {
  std::string path = m_root + "/" + relPath;
  MakePath(ParentOf(path));
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << "cannot create " << path << ": " << std::strerror(errno);
  if (fd < 0) return path;
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0) << std::strerror(errno);
  if (!tail.empty() && tail.size() <= size) {
    off_t at = static_cast<off_t>(size - tail.size());
    EXPECT_EQ(pwrite(fd, tail.data(), tail.size(), at), static_cast<ssize_t>(tail.size()))
        << std::strerror(errno);
  }
  close(fd);
  chmod(path.c_str(), 0644);
  return path;
}

std::string TestServer::ReadFile(const std::string& relPath) const {
  return ReadWholeFile(m_root + "/" + relPath);
}

void TestServer::Stop() {
  // m_pid is -1 after a stop or a reap, so a second call, such as the one from the destructor,
  // does nothing.
  if (m_pid <= 0) return;
  // The whole tree: nginx's workers share the server's process group, but
  // vsftpd's session processes start sessions of their own, so they are
  // found by their parent links. Stopping the tree first keeps it from
  // forking while it is taken down.
  kill(-m_pid, SIGSTOP);
  std::vector<pid_t> descendants = DescendantsOf(m_pid);
  for (pid_t pid : descendants) kill(pid, SIGSTOP);
  // The second scan catches children forked after the first one and before they were frozen; the
  // first list is then killed too, in case some of its members moved away from their parent.
  for (pid_t pid : DescendantsOf(m_pid)) kill(pid, SIGKILL);
  for (pid_t pid : descendants) kill(pid, SIGKILL);
  kill(-m_pid, SIGKILL);
  kill(m_pid, SIGKILL);
  // Reaping leaves no zombie behind; waitpid is retried only when a signal interrupts it.
  while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
  m_started = false;
}

bool TestServer::HasExited() {
  if (m_pid <= 0) return true;
  // Once the child is reaped its pid may be reused, so m_pid is cleared and Stop will not signal a
  // stranger.
  if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
    m_pid = -1;
    return true;
  }
  return false;
}

bool TestServer::Launch(const CommandForPort& command, bool readyLine, const std::string& what) {
  std::string failure;
  for (int attempt = 1; attempt <= kLaunchAttempts; ++attempt) {
    // Servers that write a READY line get port 0 and choose a port themselves; the others get a
    // port picked here.
    unsigned port = readyLine ? 0 : FreeLoopbackPort(m_family);
    if (LaunchOnce(command(port), readyLine, port, failure)) {
      m_started = true;
      return true;
    }
    Stop();
    // Only a port taken between choosing and binding is worth another try;
    // vsftpd says nothing when that is why it ended.
    const std::string output = ReadOutput();
    // For example, vsftpd ending with no output, or nginx reporting "Address already in use",
    // earns another try. A READY-line server, or output about anything else, stops the loop at
    // once.
    if (readyLine || !(output.empty() || LooksLikeFailedBind(output))) break;
  }
  // ADD_FAILURE records a failure but lets the test go on, with the server left unstarted.
  ADD_FAILURE() << what << " did not start: " << failure << "\n--- its output ---\n"
                << ReadOutput() << "\n--- its log ---\n" << ReadLog();
  return false;
}

bool TestServer::LaunchOnce(const std::vector<std::string>& argv, bool readyLine, unsigned port,
                            std::string& failure) {
  std::vector<char*> args;
  // The strings in argv outlive execv, and execv does not search PATH, so argv[0] must be a full
  // path.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::string outputPath = PrivatePath("output.txt");
  // Truncating gives each attempt a fresh output, so ReadOutput sees only this attempt. O_CLOEXEC
  // closes these descriptors in the child at exec, while the dup2 copies on 0, 1 and 2 stay open.
  int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int nowhere = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (output < 0 || nowhere < 0) {
    failure = "cannot open " + outputPath;
    return false;
  }
  // Recorded before fork, so the child can tell that the parent died before PR_SET_PDEATHSIG took
  // effect.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // Dies with the test binary even when it crashes before the destructor.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent is already gone, the death signal can never fire, so the child ends instead of
    // leaving an orphaned server.
    if (getppid() != parent) _exit(127);
    dup2(nowhere, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  close(output);
  close(nowhere);
  if (pid < 0) {
    failure = std::string("fork failed: ") + std::strerror(errno);
    return false;
  }
  setpgid(pid, pid);  // both sides set it, so kill(-pid) works at once
  m_pid = pid;
  m_port = port;
  // For READY-line servers m_port stays 0 until WaitForReadyLine reads the port the server chose.
  return readyLine ? WaitForReadyLine(failure) : WaitForListener(failure);
}

bool TestServer::WaitForReadyLine(std::string& failure) {
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string output = ReadOutput();
    std::size_t at = output.find("READY ");
    // The newline must follow, so a half-written "READY 401" is not read as port 401; "READY
    // 40123\n" gives 40123.
    if (at != std::string::npos && output.find('\n', at) != std::string::npos) {
      m_port = static_cast<unsigned>(std::stoul(output.substr(at + 6)));
      return true;
    }
    if (HasExited()) {
      failure = "it exited before it listened";
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  failure = "no READY line within 10 s";
  return false;
}

bool TestServer::WaitForListener(std::string& failure) {
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The owner is m_pid, so only a socket held by the server process itself counts.
    if (IsListening(m_port, m_pid, m_family)) return true;
    if (HasExited()) {
      failure = "it exited before it listened on port " + std::to_string(m_port);
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  failure = "nothing listened on port " + std::to_string(m_port) + " within 10 s";
  return false;
}

std::string TestServer::Host() const {
  switch (m_family) {
    case Family::kIPv6:
      return kLoopback6;
    case Family::kSecondIPv4:
      return kSecondLoopback;
    default:
      return kLoopback;
  }
}

// -------------------------------------------------------------- VsftpdServer

VsftpdServer::VsftpdServer(const std::string& extraConfig, Family family) {
  // The family must be set first, because Host() in the listen line depends on it.
  SetFamily(family);
  // vsftpd takes only one of listen and listen_ipv6 as YES.
  const std::string listen = family == Family::kIPv6 ? "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n"
                                                     : "listen=YES\nlisten_ipv6=NO\nlisten_address=" + Host() + "\n";
  EnsureFtpAccountHome();
  // vsftpd chroots into these as root and then serves as "ftp": owned by
  // root, not writable by others.
  std::string emptyDir = PrivatePath("empty");
  MakePath(emptyDir);
  chmod(Root().c_str(), 0755);
  std::string config = PrivatePath("vsftpd.conf");
  std::string log = PrivatePath("vsftpd.log");
  // The lambda runs on each attempt and rewrites the config for the new port. background=NO keeps
  // vsftpd in the foreground, so m_pid stays the server itself.
  Launch(
      [=](unsigned port) {
        std::ostringstream text;
        text << listen << "listen_port=" << port << "\n"
             << "background=NO\n"
             << "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
             << "anon_root=" << Root() << "\n"
             << "no_anon_password=YES\n"
             << "port_enable=YES\nconnect_from_port_20=NO\npasv_enable=YES\n"
             << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
             << "secure_chroot_dir=" << emptyDir << "\n"
             << "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
             << "vsftpd_log_file=" << log << "\n"
             << "syslog_enable=NO\ndirmessage_enable=NO\n"
             << extraConfig << "\n";
        WriteWholeFile(config, text.str());
        chmod(config.c_str(), 0600);
        return std::vector<std::string>{"/usr/sbin/vsftpd", config};
      },
      false, "vsftpd");
}

std::string VsftpdServer::BaseUrl() const { return "ftp://" + UrlHost() + ":" + std::to_string(Port()); }

std::string VsftpdServer::ReadLog() const { return ReadWholeFile(PrivatePath("vsftpd.log")); }

// -------------------------------------------------------------- PyFtpdServer

PyFtpdServer::PyFtpdServer(const Options& options) {
  std::string log = PrivatePath("pyftpd.log");
  Launch(
      [=](unsigned port) {
        // Passing "--port 0" leaves the choice to the script, which announces the port in its
        // READY line.
        std::vector<std::string> argv{kPython, FERROW_TEST_SERVERS_DIR "/pyftpd_server.py",
                                      "--root", Root(), "--log", log,
                                      "--port", std::to_string(port)};
        if (!options.user.empty()) {
          // The user and the password go together; so do the certificate and the key below.
          argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
        }
        if (!options.masquerade.empty()) argv.insert(argv.end(), {"--masquerade", options.masquerade});
        if (options.noEpsv) argv.push_back("--no-epsv");
        if (options.rateLimit > 0) argv.insert(argv.end(), {"--rate-limit", std::to_string(options.rateLimit)});
        if (!options.certificate.empty())
          argv.insert(argv.end(), {"--certificate", options.certificate, "--key", options.key});
        return argv;
      },
      true, "pyftpdlib");
}

std::string PyFtpdServer::BaseUrl() const { return "ftp://127.0.0.1:" + std::to_string(Port()); }

std::string PyFtpdServer::ReadLog() const { return ReadWholeFile(PrivatePath("pyftpd.log")); }

// --------------------------------------------------------------- NginxServer

NginxServer::NginxServer(const std::string& locations) : NginxServer(Options{locations}) {}

NginxServer::NginxServer(const Options& options) : m_bTls(!options.certificate.empty()) {
  SetFamily(options.family);
  const std::string address = options.family == Family::kIPv6 ? "[::1]" : kLoopback;
  std::string tls;
  if (m_bTls) tls = " ssl;\n    ssl_certificate " + options.certificate + ";\n    ssl_certificate_key " + options.key;
  const std::string& locations = options.locations;
  std::string prefix = PrivatePath("nginx");
  // Every temp path of nginx points here, so nothing is written to the system's default locations.
  MakePath(prefix + "/temp");
  std::string config = prefix + "/nginx.conf";
  std::string errorLog = PrivatePath("error.log");
  Launch(
      [=](unsigned port) {
        std::ostringstream text;
        // With "daemon off" the master stays m_pid. The access log format records the Range
        // header, the SNI name and Host, so tests can check what each request sent.
        text << "daemon off;\nmaster_process on;\nworker_processes 1;\n"
             << "user root root;\n"  // ignored, with a warning, when not run as root
             << "pid " << prefix << "/nginx.pid;\n"
             << "error_log " << errorLog << " info;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n"
             << "  log_format ferrow '$remote_addr \"$request\" $status $body_bytes_sent "
                "\"range=$http_range\" sni=$ssl_server_name host=$http_host';\n"
             << "  access_log " << PrivatePath("access.log") << " ferrow;\n"
             << "  client_body_temp_path " << prefix << "/temp/body;\n"
             << "  proxy_temp_path " << prefix << "/temp/proxy;\n"
             << "  fastcgi_temp_path " << prefix << "/temp/fastcgi;\n"
             << "  uwsgi_temp_path " << prefix << "/temp/uwsgi;\n"
             << "  scgi_temp_path " << prefix << "/temp/scgi;\n"
             << "  default_type application/octet-stream;\n"
             << "  server {\n"
             << "    listen " << address << ":" << port << tls << ";\n"
             << "    server_name localhost;\n"
             << "    root " << Root() << ";\n"
             << locations << "\n"
             << "  }\n"
             << "}\n";
        WriteWholeFile(config, text.str());
        // "-e" sends the errors logged before the config is read to the private file as well.
        return std::vector<std::string>{"/usr/sbin/nginx", "-p", prefix + "/", "-c", config,
                                        "-e", errorLog};
      },
      false, "nginx");
}

std::string NginxServer::BaseUrl() const {
  return (m_bTls ? "https://" : "http://") + UrlHost() + ":" + std::to_string(Port());
}

std::string NginxServer::ReadLog() const { return ReadWholeFile(PrivatePath("access.log")); }

std::string NginxServer::ReadErrorLog() const { return ReadWholeFile(PrivatePath("error.log")); }

// For prefix "/chunked/" this gives "location /chunked/ { ssi on; ssi_types *; }", to be placed in
// the locations text.
std::string NginxServer::ChunkedLocation(const std::string& prefix) {
  // Server-side includes may change the body, so nginx drops Content-Length
  // and sends HTTP/1.1 replies with chunked transfer coding.
  return "location " + prefix + " { ssi on; ssi_types *; }";
}

// ---------------------------------------------------- FailureDelayFtpServer

FailureDelayFtpServer::FailureDelayFtpServer(double failureDelay, Listing listing) {
  Launch(
      [=](unsigned port) {
        // std::to_string writes the delay with six decimals, so 0.5 is passed as "0.500000".
        return std::vector<std::string>{
            kPython, FERROW_TEST_SERVERS_DIR "/scripted_server.py",
            "--serve", Root(),
            "--failure-delay", std::to_string(failureDelay),
            "--listing", listing == Listing::kDos ? "dos" : "unix",
            "--transcript", PrivatePath("transcript.txt"),
            "--events", PrivatePath("events.txt"),
            "--data", PrivatePath("data.bin"),
            "--port", std::to_string(port)};
      },
      true, "the failure-delay FTP server");
}

std::string FailureDelayFtpServer::BaseUrl() const { return "ftp://127.0.0.1:" + std::to_string(Port()); }

std::string FailureDelayFtpServer::ReadLog() const { return ReadWholeFile(PrivatePath("transcript.txt")); }

int FailureDelayFtpServer::LongestFailureRun() const {
  std::istringstream events(ReadWholeFile(PrivatePath("events.txt")));
  int longest = 0;
  std::string line;
  const std::string prefix = "failure run ";
  while (std::getline(events, line))
    if (line.rfind(prefix, 0) == 0) longest = std::max(longest, std::stoi(line.substr(prefix.size())));
  return longest;
}

// ---------------------------------------------------------- RangeHttpServer

RangeHttpServer::RangeHttpServer(Ranges ranges, std::size_t cutOnce) {
  Launch(
      [=](unsigned port) {
        std::vector<std::string> argv{kPython, FERROW_TEST_SERVERS_DIR "/scripted_server.py",
                                      "--serve-ranges", Root(),
                                      "--cut-once", std::to_string(cutOnce),
                                      "--transcript", PrivatePath("transcript.txt"),
                                      "--events", PrivatePath("events.txt"),
                                      "--data", PrivatePath("data.bin"),
                                      "--port", std::to_string(port)};
        // Without this flag the server honours Range requests.
        if (ranges == Ranges::kIgnoreRange) argv.push_back("--ignore-range");
        return argv;
      },
      true, "the range HTTP server");
}

std::string RangeHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(Port()); }

std::string RangeHttpServer::ReadLog() const { return ReadWholeFile(PrivatePath("transcript.txt")); }

std::string RangeHttpServer::Events() const { return ReadWholeFile(PrivatePath("events.txt")); }

// ----------------------------------------------------------- ScriptedServer

namespace {

// Compact output keeps each step on a single line of the script file.
std::string Step(QJsonObject step) { return QJsonDocument(step).toJson(QJsonDocument::Compact).toStdString(); }

}  // namespace

using Script = ScriptedServer::Script;

Script& Script::Send(const std::string& bytes) {
  // Each builder appends one step and returns the script, so calls chain in the order the peer
  // will play them.
  m_steps.push_back(Step({{"op", "send"}, {"data", Base64(bytes)}}));
  return *this;
}

// Adds the CRLF ending that FTP and HTTP lines use.
Script& Script::SendLine(const std::string& line) { return Send(line + "\r\n"); }

Script& Script::Expect(const std::string& line) {
  m_steps.push_back(Step({{"op", "expect"}, {"line", Base64(line)}}));
  return *this;
}

Script& Script::ExpectMatch(const std::string& regex) {
  m_steps.push_back(Step({{"op", "expect"}, {"line", Base64(regex)}, {"regex", true}}));
  return *this;
}

Script& Script::ReadLine() {
  m_steps.push_back(Step({{"op", "readline"}}));
  return *this;
}

Script& Script::ExpectClosed() {
  m_steps.push_back(Step({{"op", "expect_closed"}}));
  return *this;
}

Script& Script::ReadRequest() {
  m_steps.push_back(Step({{"op", "read_request"}}));
  return *this;
}

Script& Script::SendChunks(const std::vector<std::string>& chunks, double pause) {
  QJsonArray encoded;
  for (const std::string& chunk : chunks) encoded.append(Base64(chunk));
  m_steps.push_back(Step({{"op", "send_chunks"}, {"chunks", encoded}, {"pause", pause}}));
  return *this;
}

Script& Script::SendData(const std::string& bytes, bool keepOpen, std::size_t blockSize,
                         double pause) {
  // The block size is cast to qint64, a type QJsonValue takes.
  m_steps.push_back(Step({{"op", "send_data"},
                          {"data", Base64(bytes)},
                          {"keep_open", keepOpen},
                          {"block", static_cast<qint64>(blockSize)},
                          {"pause", pause}}));
  return *this;
}

Script& Script::SendDataAwaitingClose(const std::string& bytes) {
  // Only the data and await_close are set; the keys SendData adds are omitted.
  m_steps.push_back(Step({{"op", "send_data"}, {"data", Base64(bytes)}, {"await_close", true}}));
  return *this;
}

Script& Script::SendDataFile(const std::string& absPath, bool keepOpen, std::size_t blockSize,
                             double pause) {
  // The peer reads the bytes from absPath itself, so the file must exist when the step runs.
  m_steps.push_back(Step({{"op", "send_data"},
                          {"file", QString::fromStdString(absPath)},
                          {"keep_open", keepOpen},
                          {"block", static_cast<qint64>(blockSize)},
                          {"pause", pause}}));
  return *this;
}

Script& Script::ReceiveData() {
  m_steps.push_back(Step({{"op", "receive_data"}}));
  return *this;
}

Script& Script::Intrude(const std::string& bytes, const std::string& source, const std::string& address) {
  m_steps.push_back(Step({{"op", "intrude"},
                          {"data", Base64(bytes)},
                          {"source", QString::fromStdString(source)},
                          {"address", QString::fromStdString(address)}}));
  return *this;
}

Script& Script::Stream(const std::string& bytes, double pause, std::size_t limit, bool dataConnection) {
  m_steps.push_back(Step({{"op", "stream"},
                          {"data", Base64(bytes)},
                          {"pause", pause},
                          {"limit", static_cast<qint64>(limit)},
                          {"data_connection", dataConnection}}));
  return *this;
}

Script& Script::CloseData() {
  m_steps.push_back(Step({{"op", "close_data"}}));
  return *this;
}

Script& Script::Passive(const std::string& reply, const std::string& announce, bool decoy) {
  m_steps.push_back(Step({{"op", "passive"},
                          {"reply", Base64(reply)},
                          {"announce", QString::fromStdString(announce)},
                          {"decoy", decoy}}));
  return *this;
}

Script& Script::EndTls() {
  m_steps.push_back(Step({{"op", "end_tls"}}));
  return *this;
}

Script& Script::Sleep(double seconds) {
  m_steps.push_back(Step({{"op", "sleep"}, {"seconds", seconds}}));
  return *this;
}

Script& Script::GoSilent() {
  m_steps.push_back(Step({{"op", "silent"}}));
  return *this;
}

Script& Script::Close() {
  m_steps.push_back(Step({{"op", "close"}}));
  return *this;
}

Script& Script::Accept() {
  m_steps.push_back(Step({{"op", "accept"}}));
  return *this;
}

std::string Script::ToJson() const {
  std::string json = "[";
  // Two steps A and B give "[\nA,\nB\n]\n"; an empty script gives "[\n]\n".
  for (std::size_t i = 0; i < m_steps.size(); ++i) json += (i ? ",\n" : "\n") + m_steps[i];
  return json + "\n]\n";
}

ScriptedServer::ScriptedServer(const Script& script) : ScriptedServer(script, "", "") {}

ScriptedServer::ScriptedServer(const Script& script, const std::string& certificate, const std::string& key) {
  std::string scriptPath = PrivatePath("script.json");
  // Written once, before Launch; every attempt reuses the same file.
  WriteWholeFile(scriptPath, script.ToJson());
  Launch(
      [=](unsigned port) {
        std::vector<std::string> argv{
            kPython, FERROW_TEST_SERVERS_DIR "/scripted_server.py",
            "--script", scriptPath,
            "--transcript", PrivatePath("transcript.txt"),
            "--events", PrivatePath("events.txt"),
            "--data", PrivatePath("data.bin"),
            "--port", std::to_string(port)};
        if (!certificate.empty()) argv.insert(argv.end(), {"--tls-cert", certificate, "--tls-key", key});
        return argv;
      },
      true, "the scripted server");
}

ScriptedServer::~ScriptedServer() {
  // This body runs before ~TestServer stops the server, so it sees the mismatches written so far.
  std::string mismatches = Mismatches();
  EXPECT_EQ(mismatches, "") << "the scripted server's scenario failed; it received:\n"
                            << ReadLog();
}

std::string ScriptedServer::BaseUrl() const { return "ftp://127.0.0.1:" + std::to_string(Port()); }

std::string ScriptedServer::HttpUrl() const { return "http://127.0.0.1:" + std::to_string(Port()); }

std::string ScriptedServer::HttpsUrl() const { return "https://127.0.0.1:" + std::to_string(Port()); }

std::string ScriptedServer::ReadLog() const { return ReadWholeFile(PrivatePath("transcript.txt")); }

std::string ScriptedServer::Events() const { return ReadWholeFile(PrivatePath("events.txt")); }

std::string ScriptedServer::Mismatches() const {
  std::istringstream events(Events());
  std::string line, mismatches;
  while (std::getline(events, line)) {
    // Only lines that begin with "mismatch:" are kept, each with its newline.
    if (line.rfind("mismatch:", 0) == 0) mismatches += line + "\n";
  }
  return mismatches;
}

unsigned ScriptedServer::Connections() const {
  std::istringstream events(Events());
  std::string line;
  unsigned count = 0;
  while (std::getline(events, line)) count += line == "accept";
  return count;
}

std::string ScriptedServer::ReceivedData() const { return ReadWholeFile(PrivatePath("data.bin")); }

bool ScriptedServer::WaitFinished(std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string events = Events();
    // A mismatch wins over "finished". The file is read before the deadline test, so a zero limit
    // still reads it once.
    if (events.find("mismatch:") != std::string::npos) return false;
    if (events.find("finished\n") != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace ferrow::test
