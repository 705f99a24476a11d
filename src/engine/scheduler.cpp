#include "engine/scheduler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "engine/download_manager.h"
#include "engine/fileinfo.h"
#include "engine/retry_limit.h"
#include "engine/siteinfo.h"
#include "engine/worker.h"
#include "platform/clock.h"
#include "platform/message_target.h"
#include "platform/pump.h"
#include "platform/thread.h"
#include "protocols/exceptions.h"
#include "protocols/log_target.h"

namespace {

std::atomic<std::int64_t (*)()> g_schedulerClock{nullptr};

// The pause that ends every step, and the period of the tick message.
constexpr int kStepPauseMs = 500;
constexpr std::int64_t kTickSeconds = 3;
// In eager mode, the least time between two refresh messages (see TellChanged).
constexpr std::chrono::milliseconds kEagerRefreshPeriod{100};

class CScheduler {
 public:
  explicit CScheduler(CSchedulerParams& params)
      : m_params(params), m_manager(*params.m_pManager) {}

  int Run() {
    m_nPassStamp = m_nTickStamp = SchedulerNow();
    if (m_manager.GetSiteCount() > 0) StepLoop();
    DrainWorkers();
    PostMessageTo(Settings().notify, WM_QUEUE_REFRESH);
    return 1;
  }

 private:
  void StepLoop() {
    for (;;) {
      if (StopRequested() && m_nRunning == 0) return;
      Publish(m_params.m_nRunning, static_cast<std::int32_t>(m_nRunning));
      PostTickWhenDue();
      const bool eager = Eager();
      if (eager) {
        StartEagerly();
      } else {
        StartStep();
      }
      m_bReaped = false;
      Publish(m_params.m_nTransferring, Sweep(eager));
      Publish(m_params.m_nRunning, static_cast<std::int32_t>(m_nRunning));
      const int siteCount = m_manager.GetSiteCount();
      if (NothingLeftToStart()) return;
      TellChangesWhenDue();
      if (eager) {
        DeliverPendingMessages();
        if (siteCount == 0) return;
        // A worker reaped just now freed its slot: the next step fills it.
        if (!m_bReaped) m_params.WaitForWake(EagerPauseMs());
      } else {
        PumpMessages(30);
        SleepMilliseconds(kStepPauseMs);
        if (siteCount == 0) return;
      }
    }
  }

  // With MaxTries, a batch ends once every item left has failed for good.
  bool NothingLeftToStart() {
    return m_nRunning == 0 && Settings().maxTries > 0 && NothingLeftToTry(m_manager);
  }

  // --- the parameter record, each field under its mutex ---

  bool StopRequested() { return LockedRead(m_params.m_hMutex, m_params.m_bStop); }
  bool Eager() { return LockedRead(m_params.m_hMutex, m_params.m_bEager); }

  template <class T>
  void Publish(T& field, T value) {
    LockedWrite(m_params.m_hMutex, field, value);
  }

  CWorkerSettings Settings() { return m_params.ReadWorkerSettings(); }

  // The worker table has kWorkerSlots entries; a larger MaxThreads would let
  // the start step pick an item for which no slot is free.
  unsigned MaxThreads() {
    const int configured = LockedRead(m_params.m_hMutex, m_params.m_nMaxThreads);
    return static_cast<unsigned>(std::clamp(configured, 0, kWorkerSlots));
  }

  // At the default pace every change of the items' states is told at once.
  // In eager mode items change state by the thousand a second, and every
  // message wakes the receiver's thread: the changes are told at the end of
  // a step, at most once every kEagerRefreshPeriod (a receiver that draws,
  // as the window does, gathers them for longer still). The batch's end is
  // always told (Run).
  void TellChanged(bool eager) {
    if (eager) {
      m_bChangesUntold = true;
    } else {
      PostMessageTo(Settings().notify, WM_QUEUE_REFRESH);
    }
  }

  void TellChangesWhenDue() {
    const auto now = std::chrono::steady_clock::now();
    if (!m_bChangesUntold || now < m_nextTelling) return;
    m_bChangesUntold = false;
    m_nextTelling = now + kEagerRefreshPeriod;
    PostMessageTo(Settings().notify, WM_QUEUE_REFRESH);
  }

  // How long an eager step may wait for a worker: no longer than until the
  // changes not yet told are due.
  int EagerPauseMs() const {
    if (!m_bChangesUntold) return kStepPauseMs;
    const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(m_nextTelling -
                                                                           std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(due.count() + 1, 1, kStepPauseMs));
  }

  void PostTickWhenDue() {
    const std::int64_t now = SchedulerNow();
    if (now - m_nTickStamp <= kTickSeconds) return;
    m_nTickStamp = now;
    PostMessageTo(Settings().notify, WM_QUEUE_TICK, 0, 0);
  }

  // A new pass may begin once more than RetryTime seconds have passed since
  // the previous one was allowed.
  void UpdatePassTimer(int retryTime) {
    const std::int64_t now = SchedulerNow();
    m_bMayStart = now - m_nPassStamp > retryTime;
    if (m_bMayStart) m_nPassStamp = now;
  }

  // --- the start step ---

  // Examines one site and starts at most one worker for it. The manager's
  // mutex is held from the moment the site is looked up until its worker has
  // started, so the user-interface thread cannot delete the site meanwhile
  // (RemoveSite takes the same mutex for its busy test and the deletion).
  // The parameter record is read before: its mutex is always taken alone.
  void StartStep() {
    if (m_nRunning >= MaxThreads() || StopRequested()) return;
    // Taken before the manager's mutex, which the record's is never taken under.
    if (!m_params.TakeConnection(kWorkerSlots)) return;
    const bool started = StartStepWithConnection();
    if (!started) m_params.ReturnConnection(false);
  }

  // As StartStep, with a connection taken for the worker; true when it started.
  bool StartStepWithConnection() {
    const CWorkerSettings settings = Settings();
    const int retryTime = settings.retryTime;
    CSiteInfo* siteToDelete = nullptr;
    bool started = false;
    {
      CMutexLock lock(m_manager.GetMutex());
      const int index = m_nCursor++;
      CSiteInfo* site = m_manager.GetSiteAt(index);
      if (!site) {
        m_nCursor = 0;
        UpdatePassTimer(retryTime);
        return false;
      }
      if (!m_bMayStart) {
        m_nCursor = index;
        UpdatePassTimer(retryTime);
        return false;
      }
      if (LockedRead(site->m_hMutex, site->m_bDeletePending) || site->GetItemCount() == 0) {
        m_nCursor = 0;
        siteToDelete = site;
      } else if (CFileInfo* item = site->PickNextItem(settings.maxThreadsPerSite, SchedulerNow())) {
        StartWorker(site, item, INVALID_SOCKET, settings);
        started = true;
      }
    }
    // Sent with no engine lock held: the receiver takes them to delete the site.
    if (siteToDelete) SendMessageTo(settings.notify, WM_QUEUE_DELETE_SITE, 1, reinterpret_cast<LPARAM>(siteToDelete));
    if (started) PostMessageTo(settings.notify, WM_QUEUE_REFRESH);
    return started;
  }

  // Eager mode: goes round the sites from the cursor, one item per site at a
  // time, until the slots are full or a whole round started nothing; first
  // the sites that answer, then those that only stall. Sites marked for
  // deletion, or empty, are deleted after the rounds.
  void StartEagerly() {
    if (StopRequested()) return;
    const CWorkerSettings settings = Settings();
    const std::int64_t now = SchedulerNow();
    std::vector<CSiteInfo*> sitesToDelete;
    bool started = false;
    const unsigned maxThreads = MaxThreads();
    // The connections are taken before the manager's mutex, which the
    // record's is never taken under; those not used go back after.
    unsigned reserved = 0;
    while (m_nRunning + reserved < maxThreads && m_params.TakeConnection(kWorkerSlots)) ++reserved;
    {
      CMutexLock lock(m_manager.GetMutex());
      started = StartRound(false, settings, now, sitesToDelete, reserved);
      started = StartRound(true, settings, now, sitesToDelete, reserved) || started;
    }
    for (; reserved > 0; --reserved) m_params.ReturnConnection(false);
    for (CSiteInfo* site : sitesToDelete)
      SendMessageTo(settings.notify, WM_QUEUE_DELETE_SITE, 1, reinterpret_cast<LPARAM>(site));
    if (started) TellChanged(true);
  }

  // One round over the sites that stall, or over the others. Sites that only
  // stall share at most half the slots, so the sites that answer always find
  // one free. Called under the manager's mutex.
  bool StartRound(bool stallingSites, const CWorkerSettings& settings, std::int64_t now,
                  std::vector<CSiteInfo*>& sitesToDelete, unsigned& reserved) {
    const unsigned maxThreads = MaxThreads();
    const unsigned stallingShare = std::max(1u, maxThreads / 2);
    const int siteCount = m_manager.GetSiteCount();
    bool started = false;
    for (int idleVisits = 0; idleVisits < siteCount && m_nRunning < maxThreads && reserved > 0; ++idleVisits) {
      if (stallingSites && RunningOnStallingSites() >= stallingShare) break;
      if (m_nCursor >= siteCount) m_nCursor = 0;
      CSiteInfo* site = m_manager.GetSiteAt(m_nCursor++);
      if (IsToBeDeleted(*site)) {
        if (std::find(sitesToDelete.begin(), sitesToDelete.end(), site) == sitesToDelete.end())
          sitesToDelete.push_back(site);
        continue;
      }
      if (CFileInfo* item = PickEagerly(*site, stallingSites, settings, now)) {
        StartWorker(site, item, INVALID_SOCKET, settings);
        started = true;
        --reserved;
        idleVisits = -1;
      }
    }
    return started;
  }

  // The site's next item, when the site belongs to this round and may be
  // connected to now. A site that stalls gets one connection at a time.
  static CFileInfo* PickEagerly(CSiteInfo& site, bool stallingSites, const CWorkerSettings& settings,
                                std::int64_t now) {
    bool stalling = false;
    std::int64_t noConnectBefore = 0;
    {
      CMutexLock lock(site.m_hMutex);
      stalling = site.m_bStalling;
      noConnectBefore = site.m_nNoConnectBefore;
    }
    if (stalling != stallingSites || noConnectBefore > now) return nullptr;
    return site.PickNextItem(stalling ? 1 : settings.maxThreadsPerSite, now);
  }

  unsigned RunningOnStallingSites() const {
    return static_cast<unsigned>(std::count_if(m_slots.begin(), m_slots.end(), [](const CWorkerSlot& slot) {
      return !slot.IsFree() && LockedRead(slot.m_pSite->m_hMutex, slot.m_pSite->m_bStalling);
    }));
  }

  // A site the user deleted while it was busy, once it is no longer, or a site
  // without items. Asked for under the manager's mutex.
  static bool IsToBeDeleted(CSiteInfo& site) {
    if (site.GetItemCount() == 0) return true;
    return LockedRead(site.m_hMutex, site.m_bDeletePending) && !site.IsBusy();
  }

  CWorkerSlot* FindFreeSlot() {
    for (auto& slot : m_slots)
      if (slot.IsFree()) return &slot;
    return nullptr;
  }

  void StartWorker(CSiteInfo* site, CFileInfo* item, SOCKET ctrl, const CWorkerSettings& settings,
                   const CFtpSessionState& ctrlState = CFtpSessionState()) {
    CWorkerSlot* slot = FindFreeSlot();
    CSchedulerParams* params = &m_params;
    auto thread = std::make_unique<CThread>(
        [slot, params] {
          const int exitCode = WorkerThreadProc(slot);
          slot->m_bEnded = true;
          params->Wake();
          return exitCode;
        },
        m_threads);
    slot->m_pSite = site;
    slot->m_pItem = item;
    slot->m_pParams = params;
    slot->m_hCtrlSocket = ctrl;
    slot->m_ctrlState = ctrlState;
    slot->TakeSettings(settings);
    slot->ResetProgress();
    slot->m_bConnected = false;
    slot->m_nFailure = 0;
    slot->m_bEnded = false;
    slot->m_pThread = thread.release();
    slot->m_pThread->Resume();
    ++m_nRunning;
  }

  // --- the sweep ---

  // Mirrors every worker's state into its item and reaps the ended ones.
  // Returns the number of items that are transferring. In eager mode the
  // thread's messages are delivered once per step instead of once per slot.
  std::int32_t Sweep(bool eager) {
    std::int32_t transferring = 0;
    for (auto& slot : m_slots) {
      if (!eager) PumpMessages(30);
      if (slot.IsFree()) continue;
      if (MirrorSlot(slot, transferring)) TellChanged(eager);
      const int exitCode = ExitCode(slot, eager);
      if (exitCode == STILL_ACTIVE) continue;
      Reap(slot, exitCode, eager);
      m_bReaped = true;
      TellChanged(eager);
    }
    return transferring;
  }

  // In eager mode a worker whose entry has returned is waited for, the moment
  // it takes its thread to end, rather than seen at a later step.
  static int ExitCode(CWorkerSlot& slot, bool eager) {
    if (eager && slot.m_bEnded) slot.m_pThread->Wait();
    return slot.m_pThread->GetExitCode();
  }

  // Hands the stop request or the item's abort to the worker, and the
  // worker's progress to the item. true when the transferring state changed.
  // The slot's lock is taken first: a worker that goes on to its site's
  // next item changes the slot's item under it.
  bool MirrorSlot(CWorkerSlot& slot, std::int32_t& transferring) {
    const bool stop = m_bDraining || StopRequested();
    CMutexLock slotLock(slot.m_hMutex);
    CFileInfo& item = *slot.m_pItem;
    CMutexLock itemLock(item.m_hMutex);
    slot.m_bAbort = stop || item.m_bAbort;
    const bool changed = item.m_bTransferring != slot.m_bTransferring;
    item.m_bTransferring = slot.m_bTransferring;
    item.m_nSpeed = slot.m_nSpeed;
    item.m_nBytes = slot.m_nBytes;
    item.m_nSize = slot.m_nSize;
    if (item.m_bTransferring) ++transferring;
    return changed;
  }

  // Frees the slot first: a hand-over may start the next worker in it.
  void Reap(CWorkerSlot& slot, int exitCode, bool eager) {
    delete slot.m_pThread;
    slot.m_pThread = nullptr;
    --m_nRunning;
    m_params.ReturnConnection(false);
    CSiteInfo* site = slot.m_pSite;
    CFileInfo* item = slot.m_pItem;
    const SOCKET ctrl = slot.m_hCtrlSocket;
    const bool connected = slot.m_bConnected;
    const int failure = slot.m_nFailure;
    const CFtpSessionState ctrlState = slot.m_ctrlState;
    slot.m_pSite = nullptr;
    slot.m_pItem = nullptr;
    slot.m_hCtrlSocket = INVALID_SOCKET;
    LockedWrite(item->m_hMutex, item->m_bTransferring, false);
    if (exitCode == 1) {
      LockedWrite(site->m_hMutex, site->m_bStalling, false);
      FinishItem(site, item, ctrl, ctrlState, eager);
      return;
    }
    // The item goes back to idle and keeps its place in its site; the pause
    // is set before, so that the site's next pick sees both at once. A stop
    // of the whole batch is no failure to pace: the next Go takes the item
    // up at once.
    const bool stoppedWithTheBatch = failure == TARN_ERROR_ABORT && (m_bDraining || StopRequested());
    if (eager && !stoppedWithTheBatch) HoldBack(*site, *item, connected, failure);
    // A stop or a deletion is no failure of the item's.
    if (failure != TARN_ERROR_ABORT && CountFailedTry(*item, Settings().maxTries)) ReportGivenUp(*site, *item);
    LockedWrite(item->m_hMutex, item->m_bAssigned, false);
  }

  void ReportGivenUp(CSiteInfo& site, CFileInfo& item) {
    const CWorkerSettings settings = Settings();
    const int tries = LockedRead(item.m_hMutex, item.m_nFailedTries);
    const std::string why = LockedRead(item.m_hMutex, item.m_strLastError);
    const std::string line = "Failed " + std::to_string(tries) + (tries == 1 ? " time" : " times") +
                             ", not tried again: " + site.BuildShownUrl(&item, false) + ": " + why;
    for (CLogTarget* log : {settings.log2, settings.log})
      if (log) log->LogError(line);
  }

  // Eager mode's pacing of failures: the item is not tried again until more
  // than RetryTime seconds have passed, and neither is a site that could not
  // be connected to or did not answer in time, which stalls until an attempt
  // succeeds. A site that answered, even with an error, does not stall.
  void HoldBack(CSiteInfo& site, CFileInfo& item, bool connected, int failure) {
    const std::int64_t notBefore = SchedulerNow() + Settings().retryTime + 1;
    const bool stalled = !connected || failure == TARN_ERROR_TIMEOUT;
    {
      CMutexLock lock(site.m_hMutex);
      if (stalled) site.m_nNoConnectBefore = notBefore;
      if (failure != TARN_ERROR_ABORT) site.m_bStalling = stalled;
    }
    LockedWrite(item.m_hMutex, item.m_nNotBefore, notBefore);
  }

  // After a success: the item leaves the queue, a logged-in control
  // connection goes on to the site's next item, and an emptied site is
  // deleted.
  void FinishItem(CSiteInfo* site, CFileInfo* item, SOCKET ctrl, const CFtpSessionState& ctrlState, bool eager) {
    const CWorkerSettings settings = Settings();
    // Waits until the receiver has removed the item: it no longer exists after.
    SendMessageTo(settings.notify, WM_QUEUE_ITEM_DONE, reinterpret_cast<WPARAM>(site),
                  reinterpret_cast<LPARAM>(item));
    // A batch that is stopping starts nothing new, not even on a kept
    // connection; asked after the removal, so a stop asked meanwhile counts.
    const bool stopping = m_bDraining || StopRequested();
    bool handedOn = false;
    bool siteEmpty = false;
    const bool mayHandOn = ctrl != INVALID_SOCKET && !stopping && m_params.TakeConnection(kWorkerSlots);
    {
      // The site is no longer busy, so the user-interface thread may have
      // deleted it: use it only while it is still in the list.
      CMutexLock lock(m_manager.GetMutex());
      if (m_manager.HasSite(site)) {
        if (mayHandOn && site->GetItemCount() > 0) {
          if (CFileInfo* next = site->PickNextItem(settings.maxThreadsPerSite, SchedulerNow())) {
            StartWorker(site, next, ctrl, settings, ctrlState);
            handedOn = true;
          }
        }
        siteEmpty = site->GetItemCount() == 0;
      }
    }
    if (handedOn) {
      TellChanged(eager);
      return;
    }
    if (mayHandOn) m_params.ReturnConnection(false);
    if (siteEmpty) SendMessageTo(settings.notify, WM_QUEUE_DELETE_SITE, 1, reinterpret_cast<LPARAM>(site));
    if (ctrl != INVALID_SOCKET) CloseControl(ctrl);
  }

  // A kept control connection that no item wants: adopt it here to close it.
  static void CloseControl(SOCKET ctrl) {
    CAsyncSocket socket;
    socket.Attach(ctrl);
    socket.Close();
  }

  // Normally nothing is left here; should the queue vanish under running
  // workers, they are stopped and reaped before the table goes.
  void DrainWorkers() {
    m_bDraining = true;
    while (m_nRunning > 0) {
      Sweep(Eager());
      SleepMilliseconds(100);
    }
  }

  CSchedulerParams& m_params;
  CDownloadManager& m_manager;
  // Workers run on kept threads: a batch of small files starts one a file.
  CThreadPool m_threads{kWorkerSlots, true};
  std::array<CWorkerSlot, kWorkerSlots> m_slots;
  unsigned m_nRunning = 0;
  int m_nCursor = 0;
  bool m_bMayStart = true;
  bool m_bDraining = false;
  // The last sweep reaped a worker.
  bool m_bReaped = false;
  // Eager mode: changes not yet told, and when they may be (TellChanged).
  bool m_bChangesUntold = false;
  std::chrono::steady_clock::time_point m_nextTelling{};
  std::int64_t m_nPassStamp = 0;
  std::int64_t m_nTickStamp = 0;
};

}  // namespace

std::int64_t SchedulerNow() {
  const auto clock = g_schedulerClock.load();
  return clock ? clock() : GetTimeSeconds();
}

void CWorkerSlot::TakeSettings(const CWorkerSettings& settings) {
  m_strDownloadPath = settings.downloadPath;
  m_bPassive = settings.passive;
  m_nLowSpeedLimit = settings.lowSpeedLimit;
  m_nLowSpeedTime = settings.lowSpeedTime;
  m_bEager = settings.eager;
  m_nSegments = settings.segments;
  m_nMaxThreadsPerSite = settings.maxThreadsPerSite;
  m_pNotifyWnd = settings.notify;
  m_pLogView = settings.log;
  m_pLogView2 = settings.log2;
}

void CWorkerSlot::ResetProgress() {
  CMutexLock lock(m_hMutex);
  ClearProgress();
}

void CWorkerSlot::MoveTo(CFileInfo* item) {
  CMutexLock lock(m_hMutex);
  m_pItem = item;
  ClearProgress();
}

void CWorkerSlot::ClearProgress() {
  m_bAbort = false;
  m_bTransferring = false;
  m_nSpeed = 0;
  m_nBytes = 0;
  m_nSize = -1;
}

int SchedulerThreadProc(CSchedulerParams* params) {
  CScheduler scheduler(*params);
  return scheduler.Run();
}

void SetSchedulerClock(std::int64_t (*clock)()) { g_schedulerClock = clock; }
