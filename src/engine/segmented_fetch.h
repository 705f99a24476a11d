#pragma once
// One file over several connections at once, each fetching a byte range
// ("segment") into the same open file at its own offset. A connection whose
// segment is done takes over half of the largest segment still running, so
// all end together. While the segments run, a small record beside the
// partial file ("NAME.ferrow-segments", replaced crash-safely about once a
// second and removed when the file is whole) says where each one stands: a
// transfer cut short, by a stop or a kill, resumes every segment from there.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "protocols/segmented_transfer.h"

class CFtpClient;
class CLogTarget;

// Segments smaller than this are not worth a connection of their own.
constexpr std::int64_t kMinSegmentBytes = 1024 * 1024;

// The record's name beside the partial file.
std::string SegmentRecordPath(const std::string& filePath);

// Connections beyond the transfer's first one are taken from here; a null
// budget grants every one asked for.
class CConnectionBudget {
 public:
  virtual ~CConnectionBudget() = default;
  virtual bool TakeConnection() = 0;
  virtual void ReturnConnection() = 0;
};

// What the segments share with the transfer that starts them: its abort flag
// and progress counters (under its mutex), its logs and limits.
struct CSegmentSettings {
  int nSegments = 1;
  int nTimeoutSeconds = 60;
  int nLowSpeedLimit = 0;
  int nLowSpeedTime = 0;
  CLogTarget* pLog = nullptr;
  CLogTarget* pLog2 = nullptr;
  CMutex* pMutex = nullptr;
  bool* pAbort = nullptr;
  std::int32_t* pSpeed = nullptr;
  std::int64_t* pBytes = nullptr;
  std::int64_t* pSize = nullptr;
  CConnectionBudget* pBudget = nullptr;
  // The transfer's own connection stays open while the segments run (an FTP
  // control connection, logged in for the next file): every segment then
  // needs a connection of the budget.
  bool bOwnConnectionStaysOpen = false;
};

class CSegmentedFetch : public CSegmentedTransfer {
 public:
  // Connects `client` (set up with the segment's outputs) and fetches the
  // range from `start` into the file open at `fd` until `end`.
  using RangeFetcher = std::function<void(CFtpClient& client, int fd, const std::string& path,
                                          std::int64_t start, const std::atomic<std::int64_t>& end)>;

  CSegmentedFetch(const CSegmentSettings& settings, RangeFetcher fetchRange);
  ~CSegmentedFetch() override;

  bool HasSegmentRecord(const std::string& path) override;
  bool MaySplit() const override { return m_settings.nSegments > 1; }
  void DropRecord(const std::string& path) override;
  bool WorthSplitting(const std::string& path, std::int64_t start, std::int64_t total) override;
  void Fetch(int fd, const std::string& path, std::int64_t start, std::int64_t total,
             std::int64_t& fetched) override;

 private:
  struct CSegment;
  class CConnection;

  void PlanFresh(std::int64_t start, std::int64_t total, std::int64_t count);
  // Takes up to `wanted` further connections (within the Segments setting)
  // from the budget; the number held.
  int TakeExtraConnections(int wanted);
  // The connections the segments run on: the extra ones, and the transfer's
  // own unless it stays open.
  int SegmentConnections() const;
  void ReturnExtraConnections();
  bool PlanFromRecord(const std::string& path, std::int64_t total);
  CSegment* NextSegment();
  CSegment* SplitLargest();
  bool FetchSegment(CSegment& segment, int fd, const std::string& path);
  void EndSegment(CSegment& segment, bool done);
  void NoteFailure(int code);
  bool AllDone();
  int RunConnection(int fd, const std::string& path);
  int StartConnections(int fd, const std::string& path);
  void Watch(std::int64_t total, const std::string& path, int fd);
  std::int64_t Remaining();
  void PublishProgress(std::int64_t total);
  void MirrorAbort();
  bool AbortRequested() const;
  void SaveRecord(const std::string& path, std::int64_t total, int fd);

  CSegmentSettings m_settings;
  RangeFetcher m_fetchRange;
  std::mutex m_planMutex;
  std::vector<std::unique_ptr<CSegment>> m_segments;  // under m_planMutex
  std::vector<std::unique_ptr<CConnection>> m_connections;
  int m_nExtraConnections = 0;
  std::atomic<int> m_nFailure{0};
  std::atomic<std::int64_t> m_nFetched{0};
};
