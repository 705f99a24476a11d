#pragma once
// The batch scheduler: one background thread per running batch. It walks the
// site list, starts one transfer worker per queue item within the global and
// per-site limits, mirrors each worker's progress into its item, reaps the
// workers, hands a finished worker's logged-in FTP control connection to the
// next item of the same site, and asks the user-interface thread (by message)
// to remove finished items and empty sites.
#include <cstdint>
#include <string>

#include "platform/asyncsocket.h"
#include "platform/mutex.h"
#include "platform/types.h"

class CDownloadManager;
class CFileInfo;
class CLogTarget;
class CMessageTarget;
class CSchedulerParams;
class CSiteInfo;
class CThread;

// Messages of the engine threads to the notify target.
constexpr UINT WM_QUEUE_REFRESH = WM_USER + 10;       // 1034, posted: redraw the queue
constexpr UINT WM_QUEUE_TICK = WM_USER + 11;          // 1035, posted: same as 1034
constexpr UINT WM_QUEUE_ITEM_DONE = WM_USER + 12;     // 1036, sent: wParam site, lParam item
constexpr UINT WM_QUEUE_NOTHING = WM_USER + 13;       // 1037, unused: result 1
constexpr UINT WM_QUEUE_DELETE_SITE = WM_USER + 14;   // 1038, sent: wParam 1 (force), lParam site
constexpr UINT WM_QUEUE_ADD_URL = WM_USER + 15;       // 1039, posted: wParam 0 for a directory entry,
                                                      // for a redirect target its hop count (1 for
                                                      // the first redirect); lParam the URL and
                                                      // its depth on the heap (see worker.h)

// The worker table's size: no more workers than this ever run at once,
// whatever MaxThreads says.
constexpr int kWorkerSlots = 25;

// The parameter record of one transfer worker, shared by the scheduler and
// that worker. m_bAbort, m_bTransferring, m_nSpeed, m_nBytes and m_nSize are guarded by
// m_hMutex (the worker's FTP client takes it too); m_hCtrlSocket is handed in
// before the thread starts and read back only after it has ended.
class CWorkerSlot {
 public:
  CWorkerSlot() = default;
  virtual ~CWorkerSlot() = default;

  CWorkerSlot(const CWorkerSlot&) = delete;
  CWorkerSlot& operator=(const CWorkerSlot&) = delete;

  bool IsFree() const { return m_pThread == nullptr; }

  CMessageTarget* m_pNotifyWnd = nullptr;
  CLogTarget* m_pLogView = nullptr;
  CLogTarget* m_pLogView2 = nullptr;
  CThread* m_pThread = nullptr;
  CSiteInfo* m_pSite = nullptr;
  CFileInfo* m_pItem = nullptr;
  std::string m_strDownloadPath;
  // FTP data connections in passive mode.
  bool m_bPassive = false;
  // The low-speed limit of the transfer (0: none), like the download path
  // handed in before the thread starts.
  int m_nLowSpeedLimit = 0;
  int m_nLowSpeedTime = 0;
  CMutex m_hMutex;
  bool m_bAbort = false;
  bool m_bTransferring = false;
  // INVALID_SOCKET when there is none (descriptor 0 is a valid socket here).
  SOCKET m_hCtrlSocket = INVALID_SOCKET;
  std::int32_t m_nSpeed = 0;
  std::int64_t m_nBytes = 0;
  // Whole size of the file, -1 while unknown (written by the client too).
  std::int64_t m_nSize = -1;
};

// Entry of the scheduler thread; returns its exit code (always 1).
int SchedulerThreadProc(CSchedulerParams* params);

// The clock of the scheduler's pass and tick timers, in whole seconds: the
// wall clock, unless a test sets a clock of its own (null restores the wall
// clock), so that it can tell passes apart without timing them.
void SetSchedulerClock(std::int64_t (*clock)());
