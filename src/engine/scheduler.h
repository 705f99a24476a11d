#pragma once
// The batch scheduler: one background thread per running batch. It walks the
// site list, starts one transfer worker per queue item within the global and
// per-site limits, mirrors each worker's progress into its item, reaps the
// workers, hands a finished worker's logged-in FTP control connection to the
// next item of the same site, and asks the user-interface thread (by message)
// to remove finished items and empty sites.
//
// By default it keeps a steady pace: one worker start per step, a pause
// of 500 ms after every step, and a new pass over the sites at most once
// every RetryTime seconds, so a site gets one new connection per pass.
//
// Eager mode (the "Eager" setting) keeps the limits and changes only the
// pace: the scheduler waits for something to happen (a worker ended, an item
// was queued, a setting changed, a stop was asked for) rather than for a fixed
// pause, still mirroring progress at least every 500 ms; a step starts as
// many workers as MaxThreads and MaxThreadsPerSite allow, going round the
// sites; an FTP worker whose item is done goes on to its site's next item
// itself (worker.h), and one that ends is reaped, and its logged-in control
// connection handed on, as soon as it ends. RetryTime paces failures instead
// of passes: an item whose attempt failed is tried again only when more than
// RetryTime seconds have passed, and a site that could not be connected to
// gets no new connection for as long, so a server that refuses us is not
// hammered. A site
// whose last attempt could not connect or timed out stalls until an attempt
// succeeds: it gets one connection at a time, only after the sites that
// answer have had their turn, and the stalling sites share at most half the
// threads, so sites that accept and never answer cannot starve the others.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/asyncsocket.h"
#include "protocols/ftp_client.h"
#include "platform/mutex.h"
#include "platform/types.h"

class CDownloadManager;
class CFileInfo;
class CLogTarget;
class CMessageTarget;
class CSchedulerParams;
class CSiteInfo;
class CThread;
struct CWorkerSettings;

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
  // The batch's settings, handed in before the thread starts, and again by a
  // worker that goes on to another item.
  void TakeSettings(const CWorkerSettings& settings);
  // A new item's progress: nothing yet, no abort.
  void ResetProgress();
  // The worker's next item, with its progress reset as above.
  void MoveTo(CFileInfo* item);

  CMessageTarget* m_pNotifyWnd = nullptr;
  CLogTarget* m_pLogView = nullptr;
  CLogTarget* m_pLogView2 = nullptr;
  CThread* m_pThread = nullptr;
  CSiteInfo* m_pSite = nullptr;
  // Handed in before the thread starts; a worker that goes on to its site's
  // next item changes it under m_hMutex (see worker.h).
  CFileInfo* m_pItem = nullptr;
  // The batch's shared state, for the queue's size and bound and the
  // connections that segments take.
  CSchedulerParams* m_pParams = nullptr;
  // Connections per file (the Segments setting) and per site, as the batch
  // had them when the worker started.
  int m_nSegments = 1;
  int m_nMaxThreadsPerSite = 1;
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
  // What is known of that connection, handed in and back with it.
  CFtpSessionState m_ctrlState;
  // The batch runs in eager mode: the worker spares the commands that would
  // change nothing on a kept connection.
  bool m_bEager = false;
  std::int32_t m_nSpeed = 0;
  std::int64_t m_nBytes = 0;
  // Whole size of the file, -1 while unknown (written by the client too).
  std::int64_t m_nSize = -1;
  // Written by the worker, read by the scheduler once it has ended: the worker
  // connected (or took over a connection) before it ended.
  bool m_bConnected = false;
  // Written by the worker, read once it has ended: the code of its failure,
  // 0 when it did not fail.
  int m_nFailure = 0;
  // The worker's entry has returned; its thread is about to end.
  std::atomic<bool> m_bEnded{false};

 private:
  void ClearProgress();
};

// Entry of the scheduler thread; returns its exit code (always 1).
int SchedulerThreadProc(CSchedulerParams* params);

// The scheduler's clock, in whole seconds (see SetSchedulerClock).
std::int64_t SchedulerNow();

// The clock of the scheduler's pass and tick timers, in whole seconds: the
// wall clock, unless a test sets a clock of its own (null restores the wall
// clock), so that it can tell passes apart without timing them.
void SetSchedulerClock(std::int64_t (*clock)());
