/*
 * Implements the batch test harness: a Batch owns a temporary folder, a download manager, a
 * recording log and a receiver that saves the list file after every queue change, all set up from
 * BatchLimits in the constructor. Tests queue URLs with Add, then Run starts the manager and pumps
 * the main thread so the receiver's messages are answered, until the scheduler ends or the time
 * limit passes. Helpers read downloaded files back, swap in a counted test clock for the
 * scheduler, and sample loopback connections from the kernel's TCP table to record peaks.
 */
#include "batch_harness.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/list_file.h"
#include "engine/scheduler.h"
#include "engine/siteinfo.h"
#include "engine/worker.h"
#include "platform/pump.h"
#include "platform/thread.h"

namespace ferrow::test {

// Counts lines, not occurrences: a line that holds the needle twice adds one.
int RecordingLog::Count(const std::string& needle) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  int count = 0;
  for (const auto& line : m_lines)
    if (line.find(needle) != std::string::npos) ++count;
  return count;
}

std::string RecordingLog::Text() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string text;
  for (const auto& line : m_lines) text += line + "\n";
  return text;
}

// Lines as the log panes show them: "[thread id] text".
void RecordingLog::Add(const std::string& text) {
  // The line is built before the lock is taken, so only the push holds the mutex; the id is that
  // of whichever thread is logging.
  const std::string line = "[" + std::to_string(CurrentThreadId()) + "] " + text;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.push_back(line);
}

void SavingReceiver::OnQueueChanged() {
  std::string error;
  // A failed save fails the test with its error, yet the hook below still runs.
  EXPECT_TRUE(SaveListFile(m_manager, m_listFile, &error)) << error;
  if (afterSave) afterSave();
}

LRESULT SavingReceiver::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // The hook runs before the base handler, so it sees each refresh before the receiver acts on it.
  if (message == WM_QUEUE_REFRESH && onRefreshMessage) onRefreshMessage();
  return CQueueReceiver::HandleMessage(message, wParam, lParam);
}

// The paths come from m_dir and the receiver from m_manager, both declared earlier in the class,
// so both exist when used here.
Batch::Batch(const BatchLimits& limits)
    : m_downloadDir(m_dir.path().toStdString() + "/download"),
      m_listFile(m_dir.path().toStdString() + "/filelist.ftp"),
      m_receiver(m_manager, m_listFile) {
  m_manager.SetMaxThreads(limits.maxThreads);
  m_manager.SetMaxThreadsPerSite(limits.perSite);
  m_manager.SetRetryTime(limits.retryTime);
  m_manager.SetEager(limits.eager);
  m_manager.SetDownloadPath(m_downloadDir);
  // Loopback servers answer in milliseconds; a stalled exchange should not
  // hold a test for the default minute.
  SetWorkerTimeoutSeconds(10);
}

Batch::~Batch() { Stop(); }

void Batch::SetDownloadDir(const std::string& dir) {
  m_downloadDir = dir;
  m_manager.SetDownloadPath(dir);
}

void Batch::Add(const std::string& url) { ASSERT_TRUE(m_manager.AddUrl(url)) << url; }

// Each pass pumps, consults watch, then polls the scheduler without blocking. Only a manager that
// stops by itself gives true; a watch returning true breaks out to Stop, so Run returns false.
bool Batch::Run(std::chrono::seconds limit, const std::function<bool()>& watch) {
  m_manager.Start(&m_receiver, &m_log);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    PumpFor(20);
    if (watch && watch()) break;
    m_manager.WaitForScheduler(false);
    if (!m_manager.IsRunning()) return true;
  }
  Stop();
  return false;
}

// Returns at once when idle, so the destructor may call it after Run already stopped. The final
// pump delivers messages the threads posted while ending.
void Batch::Stop() {
  if (!m_manager.IsRunning()) return;
  m_manager.RequestStop();
  m_manager.WaitForScheduler(true);
  PumpMessages(1);
}

std::string Batch::ReadLocal(const std::string& relPath) const {
  std::ifstream in(m_downloadDir + "/" + relPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Batch::LocalExists(const std::string& relPath) const {
  return std::ifstream(m_downloadDir + "/" + relPath).good();
}

std::vector<std::string> Batch::QueuedUrls() {
  return m_manager.GetQueueUrls();
}

std::atomic<std::int64_t> g_clockNow{1000000};
std::atomic<int> g_clockReads{0};

namespace {

// Each read bumps g_clockReads, which tests use to count scheduler steps.
std::int64_t TestClock() {
  ++g_clockReads;
  return g_clockNow;
}

}  // namespace

TestClockInUse::TestClockInUse() { SetSchedulerClock(TestClock); }

TestClockInUse::~TestClockInUse() { SetSchedulerClock(nullptr); }

std::map<unsigned, int> ClientConnections(const std::vector<unsigned>& ports) {
  // The table is read in pieces while it changes, so one connection can show
  // twice: count each client endpoint once.
  std::map<unsigned, std::set<std::string>> endpoints;
  // Seeding every port makes one with no connections still report 0.
  for (unsigned port : ports) endpoints[port];
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state != "01") continue;  // ESTABLISHED
    // The remote field is a hex address and port joined by a colon, so the port is the part after
    // it, read in base 16.
    const unsigned remotePort = std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16);
    const bool toLoopback = remote.rfind("0100007F:", 0) == 0;
    auto found = endpoints.find(remotePort);
    if (toLoopback && found != endpoints.end()) found->second.insert(local);
  }
  std::map<unsigned, int> counts;
  for (const auto& [port, locals] : endpoints) counts[port] = static_cast<int>(locals.size());
  return counts;
}

SlowSites::SlowSites(Batch& batch, std::size_t size) : m_bytes(BinaryBytes(size, 7)) {
  for (int s = 0; s < 3; ++s) {
    m_servers.push_back(std::make_unique<VsftpdServer>("anon_max_rate=200000"));
    // Stays false once any server fails to start.
    m_started = m_started && m_servers.back()->Started();
    m_ports.push_back(m_servers.back()->Port());
    for (int i = 0; i < 3; ++i) {
      const std::string name = "s" + std::to_string(s) + "/f" + std::to_string(i);
      m_servers.back()->WriteFile(name, m_bytes);
      // Nine URLs in all, three per site, "s0/f0" through "s2/f2".
      batch.Add(m_servers.back()->BaseUrl() + "/" + name);
    }
  }
}

void SlowSites::ExpectAllFetched(Batch& batch) const {
  for (int s = 0; s < 3; ++s)
    for (int i = 0; i < 3; ++i) {
      const std::string name = "s" + std::to_string(s) + "/f" + std::to_string(i);
      EXPECT_TRUE(batch.ReadLocal(m_servers[s]->SiteFolder() + "/" + name) == m_bytes) << name;
    }
}

int ConnectionPeaks::Sample(const std::vector<unsigned>& ports) {
  int inAll = 0;
  for (const auto& [port, count] : ClientConnections(ports)) {
    // mostPerSite is the busiest single site over all samples; mostInAll the largest total seen in
    // one sample.
    mostPerSite = std::max(mostPerSite, count);
    inAll += count;
  }
  mostInAll = std::max(mostInAll, inAll);
  return inAll;
}

std::string BinaryBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The same seed always yields the same bytes, so a test can rebuild the expected content; each
  // byte takes bits 16 to 23 of the next state.
  unsigned state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(state >> 16);
  }
  // Buffers of four bytes or more always begin with CR, LF, NUL, LF, whatever the seed.
  if (size >= 4) bytes.replace(0, 4, "\r\n\0\n", 4);
  return bytes;
}

}  // namespace ferrow::test
