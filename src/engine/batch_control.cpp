// Batch control of the download manager: starting, stopping and reaping the
// scheduler thread, and the counts of the status line.
#include <algorithm>

#include "engine/download_manager.h"
#include "engine/scheduler.h"
#include "platform/message_target.h"
#include "platform/pump.h"
#include "platform/thread.h"

void CDownloadManager::Start(CMessageTarget* notifyWnd, CLogTarget* logView) {
  StartStop(notifyWnd, nullptr, logView);
}

// Works as a toggle: while a run is going it only raises m_bStop, wakes the scheduler and reaps
// its thread if that has already ended, returning at once; otherwise it first waits for and
// deletes any previous thread, then starts a new one.
void CDownloadManager::StartStop(CMessageTarget* notifyWnd, CLogTarget* logView2, CLogTarget* logView) {
  if (m_bRunning) {
    LockedWrite(m_params.m_hMutex, m_params.m_bStop, true);
    m_params.Wake();
    WaitForScheduler(false);
    return;
  }
  WaitForScheduler(true);
  m_bRunning = true;
  CSchedulerParams* params = &m_params;
  // Created suspended: the record is complete before the thread reads it.
  auto* thread = new CThread([params] { return SchedulerThreadProc(params); }, true);
  // The receiver learns of the end at once, without polling for it.
  thread->SetOnEnd([params] { PostMessageTo(LockedRead(params->m_hMutex, params->m_pNotifyWnd), WM_QUEUE_REFRESH); });
  // Settings are read before m_params.m_hMutex is taken, so the lock is held only for the copies.
  const std::string downloadPath = GetDownloadPath();
  const int maxThreads = GetMaxThreads();
  const int maxThreadsPerSite = GetMaxThreadsPerSite();
  const int retryTime = GetRetryTime();
  const bool passive = GetPassive();
  const int lowSpeedLimit = GetLowSpeedLimit();
  const int lowSpeedTime = GetLowSpeedTime();
  const int maxTries = GetMaxTries();
  const int segments = GetSegments();
  const bool eager = GetEager();
  {
    CMutexLock lock(m_params.m_hMutex);
    m_params.m_pThread = thread;
    m_params.m_strDownloadPath = downloadPath;
    m_params.m_bStop = false;
    m_params.m_nMaxThreads = maxThreads;
    m_params.m_nMaxThreadsPerSite = maxThreadsPerSite;
    m_params.m_nRetryTime = retryTime;
    m_params.m_bPassive = passive;
    m_params.m_nLowSpeedLimit = lowSpeedLimit;
    m_params.m_nLowSpeedTime = lowSpeedTime;
    m_params.m_nMaxTries = maxTries;
    m_params.m_nSegments = segments;
    // The counters restart at zero for each run, since the record outlives the thread.
    m_params.m_nConnections = 0;
    m_params.m_bEager = eager;
    m_params.m_pNotifyWnd = notifyWnd;
    m_params.m_pManager = this;
    m_params.m_nRunning = 0;
    m_params.m_nTransferring = 0;
    m_params.m_pLogView2 = logView2;
    m_params.m_pLogView = logView;
  }
  thread->Resume();
}

bool CDownloadManager::RequestStop() {
  LockedWrite(m_params.m_hMutex, m_params.m_bStop, true);
  m_params.Wake();
  // Returns true when no run is going, so nothing remains to wait for; the flag is raised either
  // way.
  return !m_bRunning;
}

void CDownloadManager::WaitForScheduler(bool wait) {
  CThread* thread = LockedRead(m_params.m_hMutex, m_params.m_pThread);
  if (!thread) return;
  // Pumping while waiting answers the messages the scheduler sends meanwhile.
  while (thread->GetExitCode() == STILL_ACTIVE) {
    // With wait false an active thread is left alone and m_bRunning stays true; a later call reaps
    // it.
    if (!wait) return;
    PumpMessages(30);
  }
  delete thread;
  LockedWrite(m_params.m_hMutex, m_params.m_pThread, nullptr);
  m_bRunning = false;
}

bool CDownloadManager::HasSchedulerEnded() const {
  CMutexLock lock(m_params.m_hMutex);
  // Also counts as ended when no thread exists.
  return !m_params.m_pThread || m_params.m_pThread->GetExitCode() != STILL_ACTIVE;
}

bool CDownloadManager::GetStatus(int& running, int& capacity, int& transferring) {
  // Without a run the outputs are left untouched and false is returned.
  if (!m_bRunning) return false;
  running = LockedRead(m_params.m_hMutex, m_params.m_nRunning);
  transferring = LockedRead(m_params.m_hMutex, m_params.m_nTransferring);
  // The scheduler never runs more workers than it has slots.
  const unsigned maxThreads = static_cast<unsigned>(std::clamp(GetMaxThreads(), 0, kWorkerSlots));
  // Example: 3 sites at 2 threads per site give 6, and MaxThreads 4 caps capacity at 4; a
  // MaxThreads above kWorkerSlots is first cut down to kWorkerSlots.
  const unsigned bySites = static_cast<unsigned>(GetSiteCount()) * static_cast<unsigned>(GetMaxThreadsPerSite());
  capacity = static_cast<int>(std::min(bySites, maxThreads));
  return true;
}
