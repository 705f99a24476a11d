#pragma once
// The download manager owns the queue (the ordered list of sites, each owning
// its items), the engine's four settings and the scheduler thread.
// CSchedulerParams is the record it shares with the scheduler thread.
#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/fileinfo.h"
#include "engine/list_cursor.h"
#include "engine/url.h"
#include "platform/mutex.h"
#include "platform/wake_event.h"

class CArchive;
class CDownloadManager;
class CLogTarget;
class CMessageTarget;
class CSiteInfo;
class CThread;

// Where the engine's settings live in the profile, their defaults, and the
// ranges the user may choose from; values outside them are held to them when
// read.
constexpr char kOptionsSection[] = "Options";
constexpr char kPathsSection[] = "Paths";
constexpr char kMaxThreadsKey[] = "MaxThreads";
constexpr char kMaxThreadsPerSiteKey[] = "MaxThreadsPerSite";
constexpr char kRetryTimeKey[] = "RetryTime";
constexpr char kDownloadPathKey[] = "DownloadPath";
// FTP data connections: 0 active (PORT, EPRT), 1 passive (EPSV, PASV).
constexpr char kPassiveKey[] = "Passive";
constexpr char kLowSpeedLimitKey[] = "LowSpeedLimit";
constexpr char kLowSpeedTimeKey[] = "LowSpeedTime";
// 1: eager mode, which starts workers as soon as the limits allow instead of
// at the default pace (see scheduler.h); 0, the default: that pace.
constexpr char kEagerKey[] = "Eager";
// Failed attempts after which an item is given up (kept, marked failed); 0,
// the default, tries for ever.
constexpr char kMaxTriesKey[] = "MaxTries";
// Connections per file: a large file from a server that sends parts comes
// in that many byte ranges at once. 1, the default: one connection.
constexpr char kSegmentsKey[] = "Segments";
constexpr int kDefaultSegments = 1;
constexpr int kMinSegments = 1, kMaxSegments = 16;
constexpr int kDefaultMaxTries = 0;
constexpr int kMinMaxTries = 0, kMaxMaxTries = 1000000;
constexpr int kDefaultMaxThreads = 5;
constexpr int kDefaultMaxThreadsPerSite = 2;
constexpr int kDefaultRetryTime = 30;
constexpr bool kDefaultPassive = false;
constexpr bool kDefaultEager = false;
constexpr int kMinMaxThreads = 1, kMaxMaxThreads = 100;
constexpr int kMinMaxThreadsPerSite = 1, kMaxMaxThreadsPerSite = 100;
constexpr int kMinRetryTime = 0, kMaxRetryTime = 3600;
// On/off settings (Passive, Eager) are 0 or 1.
constexpr int kMinFlag = 0, kMaxFlag = 1;
// A transfer slower than LowSpeedLimit bytes per second over LowSpeedTime
// seconds is ended, as a time-out; a limit of 0 (the default) never ends one.
constexpr int kDefaultLowSpeedLimit = 0;
constexpr int kDefaultLowSpeedTime = 30;
constexpr int kMinLowSpeedLimit = 0, kMaxLowSpeedLimit = 1000000000;
constexpr int kMinLowSpeedTime = 1, kMaxLowSpeedTime = 3600;
// A cap on the bytes per second of all transfers of the program together,
// shared fairly between them (see CRateLimiter); 0, the default: none.
constexpr char kLimitRateKey[] = "LimitRate";
constexpr int kDefaultLimitRate = 0;
constexpr int kMinLimitRate = 0, kMaxLimitRate = 2000000000;
// The most items the expansion of folders fills the queue with: a hostile
// server's folders of millions of entries would otherwise take all memory.
// The entries of a folder past it are not queued (a line in the log names
// the folder). The user's own additions are never refused.
constexpr char kMaxQueueItemsKey[] = "MaxQueueItems";
constexpr int kDefaultMaxQueueItems = 1000000;
constexpr int kMinMaxQueueItems = 1, kMaxMaxQueueItems = 2000000000;

// An on/off setting of the "Options" section, as the engine reads it: a stored
// value outside 0 to 1 is held to that range.
bool ReadOptionFlag(const char* key, bool defaultValue);

// Why the queue refuses an item, or "" when it takes it: no host, a host in
// brackets that is not an IPv6 address, a port outside 1 to 65535, or a CR,
// LF or NUL in host, user, password, dir or name (the text would reach the
// server as extra commands).
std::string WhyNotQueueable(const std::string& host, const std::string& user, const std::string& password,
                            std::int32_t port, const std::string& dir, const std::string& name);
// The same for a URL (AddUrl takes it when this is ""); kNotAUrl, ": " and
// what is wrong (WhyNotWellFormed) when it does not parse at all.
constexpr char kNotAUrl[] = "not a well-formed ftp://, ftpes://, ftps://, http:// or https:// URL";
std::string WhyNotQueueableUrl(const std::string& url);

// What a worker takes from the parameter record when it starts on an item,
// read in one go so that the record's mutex is never taken while another
// engine mutex is held.
struct CWorkerSettings {
  std::string downloadPath;
  CMessageTarget* notify = nullptr;
  CLogTarget* log = nullptr;
  CLogTarget* log2 = nullptr;
  int maxThreadsPerSite = 0;
  int retryTime = 0;
  bool passive = false;
  int lowSpeedLimit = 0;
  int lowSpeedTime = 0;
  int maxTries = 0;
  bool eager = false;
  int segments = 1;
  bool stop = false;
};

// Limits, counts, the stop request and the download directory, exchanged
// between the user-interface thread and the scheduler thread. Every field is
// read and written under m_hMutex, which is taken alone, never while another
// engine mutex is held.
class CSchedulerParams {
 public:
  CSchedulerParams() = default;
  virtual ~CSchedulerParams() = default;

  CSchedulerParams(const CSchedulerParams&) = delete;
  CSchedulerParams& operator=(const CSchedulerParams&) = delete;

  void SetDownloadPath(const std::string& path);
  std::string GetDownloadPath() const;

  // Log targets of the workers' FTP control connections; the second is null
  // in batch use.
  CLogTarget* m_pLogView = nullptr;
  CLogTarget* m_pLogView2 = nullptr;
  // Workers transferring, as counted by the scheduler's last sweep.
  std::int32_t m_nTransferring = 0;
  // Workers started and not yet reaped, published by the scheduler.
  std::int32_t m_nRunning = 0;
  // Receiver of the engine's messages (the queue view).
  CMessageTarget* m_pNotifyWnd = nullptr;
  CDownloadManager* m_pManager = nullptr;
  // The limits the running scheduler uses; the options change them live.
  std::int32_t m_nMaxThreadsPerSite = 0;
  std::int32_t m_nRetryTime = 0;
  std::int32_t m_nMaxThreads = 0;
  // Stop requested: the scheduler aborts every worker and ends.
  bool m_bStop = false;
  // The running scheduler works in eager mode.
  bool m_bEager = false;
  mutable CMutex m_hMutex;
  // Download directory handed to each new worker.
  std::string m_strDownloadPath;
  // New workers open FTP data connections in passive mode.
  bool m_bPassive = false;
  // The low-speed limit handed to each new worker (0: none).
  std::int32_t m_nLowSpeedLimit = 0;
  std::int32_t m_nLowSpeedTime = 0;
  std::int32_t m_nMaxTries = 0;
  std::int32_t m_nSegments = kDefaultSegments;
  // Connections in use: one per worker, and the further connections of
  // files fetched in segments. Each is taken while fewer than MaxThreads
  // (and `most`) are, and given back when it closes.
  std::int32_t m_nConnections = 0;
  bool TakeConnection(int most);
  // Whether a connection in use may be kept for another item: true when
  // giving it back would let TakeConnection(most) take it again (MaxThreads
  // may have been lowered since).
  bool MayKeepConnection(int most) const;
  // Another thread's return wakes the scheduler (a start may be possible).
  void ReturnConnection(bool wakeScheduler = true);
  // The scheduler thread, owned by the manager; null when none.
  CThread* m_pThread = nullptr;
  // Items in the queue, kept by the manager; the workers that expand a folder
  // read it and queue no more entries than MaxQueueItems leaves room for.
  std::atomic<std::int64_t> m_nQueuedItems{0};
  std::atomic<std::int32_t> m_nMaxQueueItems{kDefaultMaxQueueItems};

  CWorkerSettings ReadWorkerSettings() const;

  // Wakes a scheduler in eager mode that waits for something to do: a worker
  // ended, an item was queued, a setting changed or a stop was asked for.
  // Any thread may call it, holding any lock.
  void Wake() { m_wake.Set(); }
  // The scheduler's wait: until woken, or `milliseconds` have passed.
  void WaitForWake(int milliseconds) { m_wake.Wait(milliseconds); }

 private:
  CWakeEvent m_wake;
};

class CDownloadManager {
 public:
  // Reads the engine's settings from the profile.
  CDownloadManager();
  // Deletes every site and item. Does not stop a running scheduler: the
  // caller stops and reaps it first.
  virtual ~CDownloadManager();

  CDownloadManager(const CDownloadManager&) = delete;
  CDownloadManager& operator=(const CDownloadManager&) = delete;

  // --- Queue ---------------------------------------------------------------

  // Parses `url` and queues its item. false, and nothing changes, when the URL
  // is not a well-formed URL of a known scheme or when AddQueueItem
  // refuses it.
  // `site` and `item` (either may be null) receive the site and the item, which
  // is the existing one when the queue already held it. A new item takes
  // `origin`; one already queued keeps its own.
  bool AddUrl(const std::string& url, CSiteInfo** site = nullptr, CFileInfo** item = nullptr,
              const CItemOrigin& origin = {});

  // Queues one item on the first site of equal host, user, password and port
  // (ftp and http are not told apart, but TLS and plain sites are: see
  // MayShareSite), or on a new site appended to the list. A
  // directory without a leading "/" gets one.
  // Refuses (false, nothing changes) what WhyNotQueueable names.
  bool AddQueueItem(const std::string& host, const std::string& user, const std::string& password,
                    std::int32_t port, EUrlScheme scheme, const std::string& dir, const std::string& name,
                    CSiteInfo** site = nullptr, CFileInfo** item = nullptr, const CItemOrigin& origin = {});

  int GetSiteCount() const;
  // The site at a zero-based index, or null when the list is shorter. A walk
  // by index goes step by step (see CListCursor).
  CSiteInfo* GetSiteAt(int index) const;
  // Index of `site` in the list, or -1.
  int FindSite(const CSiteInfo* site) const;
  // `site` is in the list (a pointer that may be stale is never followed).
  bool HasSite(const CSiteInfo* site) const;
  // Removes the list entry at `index` without deleting the site.
  void RemoveSiteAt(int index);
  // The first site whose list holds `item`, or null.
  CSiteInfo* FindSiteOfItem(const CFileInfo* item) const;
  // Every queued item as the URL BuildUrl makes of it: sites in list order,
  // the items of each site in its order.
  std::vector<std::string> GetQueueUrls() const;
  // The queued item a URL names, in any form AddUrl takes for it ("ftp://h/a"
  // and "ftp://anonymous@h:21/a" name one item); false when the URL is not
  // well-formed or nothing queued matches.
  bool FindQueueItem(const std::string& url, CSiteInfo** site, CFileInfo** item) const;
  // The same as the user reads them (see ShownUrl).
  std::vector<std::string> GetShownQueueUrls(bool showPasswords) const;
  // Removes and deletes an item of `site` (see CSiteInfo::RemoveItem).
  void RemoveQueueItem(CSiteInfo* site, CFileInfo* item);

  // Deletes `site` when no worker holds one of its items and either the
  // scheduler is not running or `force` is set; true then (also when the site
  // is no longer in the list). Otherwise marks it m_bDeletePending and returns
  // false: the scheduler asks again later. The test and the deletion happen
  // under the manager's mutex, which the scheduler holds while it examines a
  // site and starts a worker for it, so neither sees the other half-done.
  bool RemoveSite(CSiteInfo* site, bool force);

  // The mutex that guards the site list. Recursive: a holder may call every
  // operation of the manager. The user-interface thread takes it in every
  // queue operation, so an engine thread must release it before it sends a
  // message to that thread (1036, 1038), or both would wait for ever.
  CMutex& GetMutex() const { return m_hMutex; }

  // --- List file content ---------------------------------------------------

  // Stores the whole queue, or loads records and merges them into the queue
  // (duplicates dropped, items read before a fault stay). Loading throws
  // CArchiveException when the data ends too soon, holds a negative count, or
  // goes on after the last site.
  // `refused`, when given, receives one line per item that AddQueueItem
  // refused: its URL without log-in, ": " and the reason.
  void SerializeQueue(CArchive& ar);
  void StoreQueue(CArchive& ar) const;
  void LoadQueue(CArchive& ar, std::vector<std::string>* refused = nullptr);

  // --- Settings ------------------------------------------------------------
  // The setters change the manager's value and the running scheduler's copy;
  // writing the profile is the caller's business.

  int GetMaxThreads() const;
  void SetMaxThreads(int value);
  int GetMaxThreadsPerSite() const;
  void SetMaxThreadsPerSite(int value);
  int GetRetryTime() const;
  void SetRetryTime(int value);
  bool GetEager() const;
  void SetEager(bool eager);
  std::string GetDownloadPath() const;
  void SetDownloadPath(const std::string& path);
  bool GetPassive() const;
  void SetPassive(bool passive);
  int GetLowSpeedLimit() const;
  void SetLowSpeedLimit(int bytesPerSecond);
  int GetLowSpeedTime() const;
  void SetLowSpeedTime(int seconds);
  int GetMaxTries() const;
  void SetMaxTries(int tries);
  int GetSegments() const;
  void SetSegments(int segments);
  // The rate limit belongs to the whole program: setting it here sets the
  // program's limiter at once, running transfers included (and so does the
  // constructor, with the stored setting).
  int GetLimitRate() const;
  void SetLimitRate(int bytesPerSecond);

  // --- Batch control -------------------------------------------------------
  // Declared here, defined with the scheduler.

  void Start(CMessageTarget* notifyWnd, CLogTarget* logView);
  void StartStop(CMessageTarget* notifyWnd, CLogTarget* logView2, CLogTarget* logView);
  // Asks the scheduler to stop; true when none runs (the program may close).
  bool RequestStop();
  // Reaps an ended scheduler thread; with `wait`, waits for it while pumping.
  void WaitForScheduler(bool wait);
  // false when no scheduler runs (outputs untouched).
  bool GetStatus(int& running, int& capacity, int& transferring);

  // The scheduler thread has been started and not yet reaped.
  bool IsRunning() const { return m_bRunning; }
  // The scheduler thread has ended (or none was started); it may still wait
  // to be reaped, which WaitForScheduler leaves to its one caller.
  bool HasSchedulerEnded() const;
  CSchedulerParams& GetParams() { return m_params; }

 protected:
  // Guards m_sites and its indexes; see GetMutex.
  mutable CMutex m_hMutex;
  std::list<CSiteInfo*> m_sites;
  // Each site by its host, user, password and port, and where it stands in
  // m_sites; where GetSiteAt went last.
  std::unordered_map<std::string, CSiteInfo*> m_siteByKey;
  std::unordered_map<const CSiteInfo*, std::list<CSiteInfo*>::iterator> m_sitePositions;
  mutable CListCursor<CSiteInfo*> m_siteCursor;
  CSchedulerParams m_params;
  std::int32_t m_nRetryTime;
  std::int32_t m_nMaxThreadsPerSite;
  std::int32_t m_nMaxThreads;
  std::int32_t m_nLowSpeedLimit;
  std::int32_t m_nLowSpeedTime;
  std::int32_t m_nMaxTries;
  std::int32_t m_nSegments;
  std::int32_t m_nLimitRate = kDefaultLimitRate;
  bool m_bEager;
  std::string m_strDownloadPath;
  bool m_bPassive;
  // Touched only by the user-interface thread.
  bool m_bRunning = false;

 private:
  void TakeFailedTries(CSiteInfo& site, CFileInfo& item, std::int32_t failedTries);
  CSiteInfo* AddSite(const std::string& host, const std::string& user, const std::string& password,
                     std::int32_t port, EUrlScheme scheme);
  void EraseSite(std::list<CSiteInfo*>::iterator position);
  bool AddItemToSite(CSiteInfo* site, const std::string& dir, const std::string& name, CFileInfo** item,
                     const CItemOrigin& origin);
};
