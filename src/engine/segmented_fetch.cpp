#include "engine/segmented_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "platform/files.h"
#include "platform/thread.h"
#include "protocols/exceptions.h"
#include "protocols/ftp_client.h"

namespace {

constexpr char kRecordSuffix[] = ".ferrow-segments";
constexpr char kRecordHeader[] = "ferrow-segments 1";
// How often the record is renewed: a kill costs at most what each segment
// wrote since.
constexpr auto kRecordPeriod = std::chrono::seconds(1);
constexpr int kWatchPeriodMs = 200;
// A segment whose connection is cut short is taken up again from where it
// stopped, this many times, before the file fails.
constexpr int kSegmentRetries = 3;

struct CRecordedSegment {
  std::int64_t position;
  std::int64_t end;
};

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The record is read and written by name within the file's folder, never
// through a symbolic link: the folder may be shared with other users.
int OpenFolder(const std::string& path) {
  return ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool ReadRecord(const std::string& path, std::string& text) {
  const int folder = OpenFolder(path);
  if (folder < 0) return false;
  const int fd = ::openat(folder, NameOf(SegmentRecordPath(path)).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ::close(folder);
  if (fd < 0) return false;
  char block[4096];
  ssize_t got;
  while ((got = ::read(fd, block, sizeof block)) > 0 && text.size() < 1024 * 1024)
    text.append(block, static_cast<std::size_t>(got));
  ::close(fd);
  return got == 0;
}

// Written beside the record under a temporary name, synced, then renamed
// over it: a crash leaves the old record or the new one, never half of one.
void WriteRecord(const std::string& path, const std::string& text) {
  const int folder = OpenFolder(path);
  if (folder < 0) return;
  const std::string name = NameOf(SegmentRecordPath(path));
  const std::string temporary = name + ".new";
  ::unlinkat(folder, temporary.c_str(), 0);
  const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::size_t written = 0;
    const bool ok = WriteAll(fd, text.data(), text.size(), written) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) ::unlinkat(folder, temporary.c_str(), 0);
  }
  ::close(folder);
}

void RemoveRecord(const std::string& path) {
  const int folder = OpenFolder(path);
  if (folder < 0) return;
  ::unlinkat(folder, NameOf(SegmentRecordPath(path)).c_str(), 0);
  ::close(folder);
}

// The segments a record lists, when it belongs to a file of `total` bytes
// and every segment lies within it.
bool ParseRecord(const std::string& text, std::int64_t total, std::vector<CRecordedSegment>& segments) {
  std::istringstream in(text);
  std::string header;
  std::int64_t recordedTotal = -1;
  if (!std::getline(in, header) || header != kRecordHeader || !(in >> recordedTotal) || recordedTotal != total)
    return false;
  CRecordedSegment segment{};
  while (in >> segment.position >> segment.end) {
    if (segment.position < 0 || segment.position > segment.end || segment.end > total) return false;
    segments.push_back(segment);
  }
  return in.eof();
}

}  // namespace

std::string SegmentRecordPath(const std::string& filePath) { return filePath + kRecordSuffix; }

// One range of the file. `end` may be lowered by another thread (a split);
// the client of the connection fetching it writes its counters under `mutex`.
struct CSegmentedFetch::CSegment {
  CSegment(std::int64_t from, std::int64_t to) : end(to), position(from) {}
  std::atomic<std::int64_t> end;
  CMutex mutex;
  bool abort = false;
  std::int32_t speed = 0;
  std::int64_t position;  // the next byte to fetch
  // Under the plan's mutex: a connection works on it; it has arrived whole.
  bool taken = false;
  bool done = false;

  std::int64_t Position() { return LockedRead(mutex, position); }
  std::int64_t Left() { return std::max<std::int64_t>(0, end.load() - Position()); }
};

class CSegmentedFetch::CConnection {
 public:
  explicit CConnection(std::function<int()> entry) : m_thread(std::move(entry)) { m_thread.Resume(); }
  bool Wait(int milliseconds) { return m_thread.Wait(milliseconds); }

 private:
  CThread m_thread;
};

CSegmentedFetch::CSegmentedFetch(const CSegmentSettings& settings, RangeFetcher fetchRange)
    : m_settings(settings), m_fetchRange(std::move(fetchRange)) {}

CSegmentedFetch::~CSegmentedFetch() {
  m_connections.clear();  // waits for the threads
  ReturnExtraConnections();
}

bool CSegmentedFetch::HasSegmentRecord(const std::string& path) {
  std::string text;
  return ReadRecord(path, text);
}

void CSegmentedFetch::DropRecord(const std::string& path) { RemoveRecord(path); }

// A file the record describes goes on in segments even over one connection;
// otherwise it is split only when a further connection is to be had.
bool CSegmentedFetch::WorthSplitting(const std::string& path, std::int64_t start, std::int64_t total) {
  const int own = m_settings.bOwnConnectionStaysOpen ? 0 : 1;
  if (PlanFromRecord(path, total)) {
    TakeExtraConnections(static_cast<int>(m_segments.size()) - own);
    return true;
  }
  const std::int64_t worth = std::min<std::int64_t>((total - start) / kMinSegmentBytes, m_settings.nSegments);
  if (worth < 2) return false;
  TakeExtraConnections(static_cast<int>(worth) - own);
  if (SegmentConnections() < 2) {
    ReturnExtraConnections();
    return false;
  }
  PlanFresh(start, total, SegmentConnections());
  return true;
}

int CSegmentedFetch::SegmentConnections() const {
  return m_nExtraConnections + (m_settings.bOwnConnectionStaysOpen ? 0 : 1);
}

int CSegmentedFetch::TakeExtraConnections(int wanted) {
  wanted = std::min(wanted, m_settings.nSegments - (m_settings.bOwnConnectionStaysOpen ? 0 : 1));
  while (m_nExtraConnections < wanted && (!m_settings.pBudget || m_settings.pBudget->TakeConnection()))
    ++m_nExtraConnections;
  return m_nExtraConnections;
}

void CSegmentedFetch::ReturnExtraConnections() {
  for (; m_nExtraConnections > 0; --m_nExtraConnections)
    if (m_settings.pBudget) m_settings.pBudget->ReturnConnection();
}

// `count` segments of equal size (the caller keeps each at least the
// smallest worth a connection).
void CSegmentedFetch::PlanFresh(std::int64_t start, std::int64_t total, std::int64_t count) {
  const std::int64_t length = total - start;
  std::lock_guard<std::mutex> lock(m_planMutex);
  m_segments.clear();
  for (std::int64_t i = 0; i < count; ++i)
    m_segments.push_back(std::make_unique<CSegment>(start + length * i / count, start + length * (i + 1) / count));
}

// A record that does not fit the file the server has now is no record: the
// whole file is fetched again.
bool CSegmentedFetch::PlanFromRecord(const std::string& path, std::int64_t total) {
  std::string text;
  if (!ReadRecord(path, text)) return false;
  std::vector<CRecordedSegment> recorded;
  if (!ParseRecord(text, total, recorded)) {
    PlanFresh(0, total, std::clamp<std::int64_t>(total / kMinSegmentBytes, 1, m_settings.nSegments));
    return true;
  }
  std::lock_guard<std::mutex> lock(m_planMutex);
  m_segments.clear();
  for (const CRecordedSegment& segment : recorded)
    if (segment.position < segment.end) m_segments.push_back(std::make_unique<CSegment>(segment.position, segment.end));
  return true;
}

void CSegmentedFetch::Fetch(int fd, const std::string& path, std::int64_t start, std::int64_t total,
                            std::int64_t& fetched) {
  (void)start;
  m_nFailure = 0;
  m_nFetched = 0;
  const int connections = StartConnections(fd, path);
  if (connections > 0) Watch(total, path, fd);
  m_connections.clear();
  ReturnExtraConnections();
  fetched = m_nFetched;
  PublishProgress(total);
  if (AllDone()) {
    RemoveRecord(path);
    return;
  }
  SaveRecord(path, total, fd);
  throw CTarnException(m_nFailure != 0 ? m_nFailure.load() : TARN_ERROR_UNKNOWN, nullptr, false);
}

// A file with a record goes on even when the budget has no connection left
// for a transfer that keeps its own open: over one more, for a while.
int CSegmentedFetch::StartConnections(int fd, const std::string& path) {
  const int count = std::max(1, SegmentConnections());
  for (int i = 0; i < count; ++i)
    m_connections.push_back(std::make_unique<CConnection>([this, fd, path] { return RunConnection(fd, path); }));
  return static_cast<int>(m_connections.size());
}

// Until every connection has ended: the stop request goes to the segments,
// their progress to the transfer, their positions to the record.
void CSegmentedFetch::Watch(std::int64_t total, const std::string& path, int fd) {
  auto saved = std::chrono::steady_clock::now();
  for (std::size_t running = 0; running < m_connections.size();) {
    if (m_connections[running]->Wait(kWatchPeriodMs)) ++running;
    MirrorAbort();
    PublishProgress(total);
    if (std::chrono::steady_clock::now() - saved >= kRecordPeriod) {
      SaveRecord(path, total, fd);
      saved = std::chrono::steady_clock::now();
    }
  }
}

int CSegmentedFetch::RunConnection(int fd, const std::string& path) {
  while (CSegment* segment = NextSegment())
    if (!FetchSegment(*segment, fd, path)) return 0;
  return 1;
}

// A segment nobody has taken yet, else the second half of the largest one
// still running.
CSegmentedFetch::CSegment* CSegmentedFetch::NextSegment() {
  if (m_nFailure != 0) return nullptr;
  std::lock_guard<std::mutex> lock(m_planMutex);
  for (auto& segment : m_segments) {
    if (segment->taken || segment->done) continue;
    segment->taken = true;
    return segment.get();
  }
  return SplitLargest();
}

CSegmentedFetch::CSegment* CSegmentedFetch::SplitLargest() {
  CSegment* largest = nullptr;
  std::int64_t most = 0;
  for (auto& segment : m_segments) {
    if (segment->done) continue;
    const std::int64_t left = segment->Left();
    if (left > most) {
      most = left;
      largest = segment.get();
    }
  }
  if (!largest || most < 2 * kMinSegmentBytes) return nullptr;
  const std::int64_t end = largest->end.load();
  const std::int64_t middle = end - most / 2;
  largest->end = middle;
  m_segments.push_back(std::make_unique<CSegment>(middle, end));
  m_segments.back()->taken = true;
  return m_segments.back().get();
}

// A connection cut short is made again from where the segment stopped.
bool CSegmentedFetch::FetchSegment(CSegment& segment, int fd, const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    const std::int64_t from = segment.Position();
    if (from >= segment.end.load()) break;
    CFtpClient client(&segment.abort, &segment.speed, &segment.position, &segment.mutex, m_settings.nTimeoutSeconds);
    client.SetLog(m_settings.pLog);
    client.SetLog2(m_settings.pLog2);
    client.SetLowSpeedLimit(m_settings.nLowSpeedLimit, m_settings.nLowSpeedTime);
    try {
      m_fetchRange(client, fd, path, from, segment.end);
      m_nFetched += segment.Position() - from;
      break;
    } catch (const CTarnException& e) {
      m_nFetched += segment.Position() - from;
      const int code = e.GetErrorCode();
      if (code == TARN_ERROR_ABORT || attempt + 1 >= kSegmentRetries || m_nFailure != 0) {
        NoteFailure(code);
        EndSegment(segment, false);
        return false;
      }
    }
  }
  EndSegment(segment, true);
  return true;
}

void CSegmentedFetch::EndSegment(CSegment& segment, bool done) {
  std::lock_guard<std::mutex> lock(m_planMutex);
  segment.taken = false;
  segment.done = done;
  LockedWrite(segment.mutex, segment.speed, 0);
}

// The first failure counts; the other segments are stopped.
void CSegmentedFetch::NoteFailure(int code) {
  int none = 0;
  m_nFailure.compare_exchange_strong(none, code);
  std::lock_guard<std::mutex> lock(m_planMutex);
  for (auto& segment : m_segments) LockedWrite(segment->mutex, segment->abort, true);
}

bool CSegmentedFetch::AllDone() {
  std::lock_guard<std::mutex> lock(m_planMutex);
  return std::all_of(m_segments.begin(), m_segments.end(), [](const auto& segment) { return segment->done; });
}

bool CSegmentedFetch::AbortRequested() const {
  if (!m_settings.pAbort) return false;
  if (!m_settings.pMutex) return *m_settings.pAbort;
  return LockedRead(*m_settings.pMutex, *m_settings.pAbort);
}

void CSegmentedFetch::MirrorAbort() {
  if (!AbortRequested()) return;
  NoteFailure(TARN_ERROR_ABORT);
}

std::int64_t CSegmentedFetch::Remaining() {
  std::lock_guard<std::mutex> lock(m_planMutex);
  std::int64_t left = 0;
  for (auto& segment : m_segments)
    if (!segment->done) left += segment->Left();
  return left;
}

void CSegmentedFetch::PublishProgress(std::int64_t total) {
  std::int64_t speed = 0;
  {
    std::lock_guard<std::mutex> lock(m_planMutex);
    for (auto& segment : m_segments) speed += LockedRead(segment->mutex, segment->speed);
  }
  const std::int64_t bytes = total - Remaining();
  if (!m_settings.pMutex) return;
  CMutexLock lock(*m_settings.pMutex);
  if (m_settings.pSpeed) *m_settings.pSpeed = static_cast<std::int32_t>(std::min<std::int64_t>(speed, INT32_MAX));
  if (m_settings.pBytes) *m_settings.pBytes = bytes;
  if (m_settings.pSize) *m_settings.pSize = total;
}

// The data first, then the record that vouches for it.
void CSegmentedFetch::SaveRecord(const std::string& path, std::int64_t total, int fd) {
  std::ostringstream text;
  text << kRecordHeader << "\n" << total << "\n";
  {
    std::lock_guard<std::mutex> lock(m_planMutex);
    for (auto& segment : m_segments)
      if (!segment->done) {
        const std::int64_t end = segment->end.load();
        text << std::min(segment->Position(), end) << " " << end << "\n";
      }
  }
  ::fdatasync(fd);
  WriteRecord(path, text.str());
}
