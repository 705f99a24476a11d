#include "engine/worker.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/download_manager.h"
#include "engine/failure_words.h"
#include "engine/fileinfo.h"
#include "engine/item_paths.h"
#include "engine/scheduler.h"
#include "engine/segmented_fetch.h"
#include "engine/siteinfo.h"
#include "engine/url.h"
#include "platform/message_target.h"
#include "platform/mutex.h"
#include "protocols/exceptions.h"
#include "protocols/ftp_client.h"
#include "protocols/log_target.h"
#include "protocols/redirect.h"

namespace {
std::atomic<int> g_nWorkerTimeoutSeconds{kWorkerTimeoutSeconds};
}  // namespace

void SetWorkerTimeoutSeconds(int seconds) { g_nWorkerTimeoutSeconds = seconds; }

LPARAM NewUrlBlock(const CFoundUrl& found) { return reinterpret_cast<LPARAM>(new CFoundUrl(found)); }

CFoundUrl TakeUrlBlock(LPARAM block) {
  std::unique_ptr<CFoundUrl> found(reinterpret_cast<CFoundUrl*>(block));
  return found ? *found : CFoundUrl();
}

CItemOrigin FoundUrlOrigin(WPARAM hops, const CFoundUrl& found) {
  CItemOrigin origin;
  origin.redirectHops = static_cast<int>(hops);
  origin.depth = found.depth;
  return origin;
}

namespace {

// Names a listing yields that are not entries of the directory.
bool IsSelfOrParent(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// The longest name a local file or folder may have (NAME_MAX). A longer
// entry could never be stored: queued, it would fail at every pass for ever.
constexpr std::size_t kMaxLocalNameBytes = 255;

std::string WithoutTrailingSeparator(const std::string& dir) {
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir.substr(0, dir.size() - 1);
  return dir;
}

// Codes after which a worker must give up at once rather than guess: the
// user asked to stop, or the server stopped answering.
bool IsAbortOrTimeout(int code) { return code == TARN_ERROR_ABORT || code == TARN_ERROR_TIMEOUT; }

// The further connections of a file fetched in segments: within MaxThreads
// for the batch and MaxThreadsPerSite for the site, as workers are.
class CBatchConnections : public CConnectionBudget {
 public:
  CBatchConnections(CSchedulerParams* params, CSiteInfo& site, int perSite)
      : m_params(params), m_site(site), m_nPerSite(perSite) {}

  bool TakeConnection() override {
    if (m_params && !m_params->TakeConnection(kWorkerSlots)) return false;
    if (m_site.TakeSegmentConnection(m_nPerSite)) return true;
    if (m_params) m_params->ReturnConnection();
    return false;
  }

  void ReturnConnection() override {
    m_site.ReturnSegmentConnection();
    if (m_params) m_params->ReturnConnection();
  }

  void SetPerSite(int perSite) { m_nPerSite = perSite; }

 private:
  CSchedulerParams* m_params;
  CSiteInfo& m_site;
  int m_nPerSite;
};

class CWorker {
 public:
  explicit CWorker(CWorkerSlot& slot)
      : m_slot(slot),
        m_site(*slot.m_pSite),
        m_pItem(slot.m_pItem),
        m_connections(slot.m_pParams, *slot.m_pSite, slot.m_nMaxThreadsPerSite),
        m_client(&slot.m_bAbort, &slot.m_nSpeed, &slot.m_nBytes, &slot.m_hMutex, g_nWorkerTimeoutSeconds) {
    m_client.SetSizeOutput(&slot.m_nSize);
    m_client.SetLog2(slot.m_pLogView2);
    m_client.SetLog(slot.m_pLogView);
    ApplySlotSettings();
  }

  int Run() {
    SetSiteFlag(m_site.m_bConnectFailed, false);
    const bool connected = Connect();
    m_slot.m_hCtrlSocket = INVALID_SOCKET;
    if (!connected) return 0;
    m_slot.m_bConnected = true;
    SetSiteFlag(m_site.m_bConnectFailed, false);
    for (;;) {
      const int result = FetchItem();
      if (result != 1) return result;
      if (!GoOnToNextItem()) {
        if (!IsHttpSite()) KeepControl();
        return 1;
      }
      // The settings as they are once the item done has left the queue (the
      // receiver may change them then, as a new worker would find them). A
      // stop asked meanwhile ends the worker before the next item is
      // touched: that item goes back to idle, as one stopped with the batch.
      const CWorkerSettings settings = m_slot.m_pParams->ReadWorkerSettings();
      if (settings.stop) {
        m_slot.m_nFailure = TARN_ERROR_ABORT;
        return 0;
      }
      AdoptSettings(settings);
    }
  }

 private:
  bool Connect() {
    try {
      if (m_slot.m_hCtrlSocket != INVALID_SOCKET) return AttachControl();
      if (IsHttpSite()) return m_client.ConnectHttp(m_site.GetHost(), SitePort(), Scheme() == EUrlScheme::kHttps);
      return m_client.FtpConnect(m_site.GetHost(), m_site.GetUser(), m_site.GetPassword(), SitePort(),
                                 FtpSecurityOf(Scheme()));
    } catch (const CTarnException& e) {
      if (e.GetErrorCode() == TARN_ERROR_TIMEOUT || e.GetErrorCode() == TARN_ERROR_REFUSED)
        SetSiteFlag(m_site.m_bConnectFailed, true);
      NoteFailure(e.GetErrorCode());
      return false;
    }
  }

  int FetchItem() {
    SetTransferring(true);
    const int result = IsHttpSite() ? FetchHttp() : FetchFtp();
    SetTransferring(false);
    return result;
  }

  // Eager mode: a logged-in FTP connection goes straight on to its site's
  // next item, on this thread, rather than through the scheduler, which would
  // reap this worker and start another to hand the connection on. The next
  // item is taken before the one fetched leaves the queue: the site stays
  // busy throughout, so the user-interface thread cannot delete it. false
  // when the worker is to end as before: the batch is stopping or has left
  // eager mode, MaxThreads was lowered, the site is being deleted or has no
  // item to start now.
  bool GoOnToNextItem() {
    if (!m_slot.m_bEager || IsHttpSite() || !m_slot.m_pParams || !m_client.IsControlConnected()) return false;
    const CWorkerSettings settings = m_slot.m_pParams->ReadWorkerSettings();
    if (!settings.eager || settings.stop || LockedRead(m_slot.m_hMutex, m_slot.m_bAbort)) return false;
    if (LockedRead(m_site.m_hMutex, m_site.m_bDeletePending)) return false;
    if (!m_slot.m_pParams->MayKeepConnection(kWorkerSlots)) return false;
    // The item fetched still counts among the site's assigned ones.
    CFileInfo* next = m_site.PickNextItem(settings.maxThreadsPerSite + 1, SchedulerNow());
    if (!next) return false;
    CFileInfo* fetched = m_pItem;
    m_pItem = next;
    m_slot.MoveTo(next);
    m_slot.m_nFailure = 0;
    LockedWrite(fetched->m_hMutex, fetched->m_bTransferring, false);
    LockedWrite(m_site.m_hMutex, m_site.m_bStalling, false);
    // Waits until the receiver has removed the item: it no longer exists after.
    SendMessageTo(settings.notify, WM_QUEUE_ITEM_DONE, reinterpret_cast<WPARAM>(&m_site),
                  reinterpret_cast<LPARAM>(fetched));
    return true;
  }

  // The settings a new worker would start with.
  void AdoptSettings(const CWorkerSettings& settings) {
    m_slot.TakeSettings(settings);
    ApplySlotSettings();
  }

  void ApplySlotSettings() {
    m_connections.SetPerSite(m_slot.m_nMaxThreadsPerSite);
    m_client.SetPassive(m_slot.m_bPassive);
    m_client.SpareCommands(m_slot.m_bEager);
    m_client.SetLowSpeedLimit(m_slot.m_nLowSpeedLimit, m_slot.m_nLowSpeedTime);
  }

  std::string LocalPath() const {
    return LocalItemPath(Scheme(), m_site.GetHost(), SitePort(), m_pItem->GetDir(), m_pItem->GetName());
  }

  int FetchHttp() {
    const std::string requestPath = HttpRequestPath(m_pItem->GetDir(), m_pItem->GetName());
    std::unique_ptr<CSegmentedFetch> segments = HttpSegments(requestPath);
    m_client.SetSegmentedTransfer(segments.get());
    try {
      if (m_client.HttpGet(LocalPath(), requestPath, m_slot.m_strDownloadPath)) return 1;
      NoteFailure(TARN_ERROR_FILECREATE);
      return 0;
    } catch (const CTarnRedirectException& e) {
      return QueueRedirect(e.m_strLocation);
    } catch (const CTarnException& e) {
      if (e.GetErrorCode() == TARN_ERROR_FILEUNAVAILABLE) SetSiteFlag(m_site.m_bFileUnavailable, true);
      NoteFailure(e.GetErrorCode());
      return 0;
    }
  }

  CSegmentSettings SegmentSettings() {
    CSegmentSettings settings;
    settings.nSegments = m_slot.m_nSegments;
    settings.nTimeoutSeconds = g_nWorkerTimeoutSeconds;
    settings.nLowSpeedLimit = m_slot.m_nLowSpeedLimit;
    settings.nLowSpeedTime = m_slot.m_nLowSpeedTime;
    settings.pLog = m_slot.m_pLogView;
    settings.pLog2 = m_slot.m_pLogView2;
    settings.pMutex = &m_slot.m_hMutex;
    settings.pAbort = &m_slot.m_bAbort;
    settings.pSpeed = &m_slot.m_nSpeed;
    settings.pBytes = &m_slot.m_nBytes;
    settings.pSize = &m_slot.m_nSize;
    settings.pBudget = &m_connections;
    return settings;
  }

  // With one segment a file, only a partial file that was fetched in
  // segments goes on so: any other transfer stays as it always was.
  std::unique_ptr<CSegmentedFetch> HttpSegments(const std::string& requestPath) {
    const std::string host = m_site.GetHost();
    const int port = SitePort();
    const bool tls = Scheme() == EUrlScheme::kHttps;
    return std::make_unique<CSegmentedFetch>(
        SegmentSettings(), [host, port, tls, requestPath](CFtpClient& client, int fd, const std::string& path,
                                                         std::int64_t start, const std::atomic<std::int64_t>& end) {
          client.ConnectHttp(host, port, tls);
          client.HttpGetSegment(fd, path, requestPath, start, end);
        });
  }

  // Each segment logs in on a control connection of its own (its data
  // connection is passive whatever the site's mode: see RetrieveSegment).
  std::unique_ptr<CSegmentedFetch> FtpSegments() {
    if (m_pItem->GetName().empty()) return nullptr;
    const std::string host = m_site.GetHost(), user = m_site.GetUser(), password = m_site.GetPassword();
    const int port = SitePort();
    const EFtpSecurity security = FtpSecurityOf(Scheme());
    const std::string remotePath = m_pItem->GetFullPath();
    CSegmentSettings settings = SegmentSettings();
    settings.bOwnConnectionStaysOpen = true;  // logged in for the site's next file
    return std::make_unique<CSegmentedFetch>(
        settings, [=](CFtpClient& client, int fd, const std::string& path, std::int64_t start,
                               const std::atomic<std::int64_t>& end) {
          client.FtpConnect(host, user, password, port, security);
          client.RetrieveSegment(fd, path, remotePath, start, end);
        });
  }

  // The item leaves the queue only when its target is really queued in its
  // place: a relative Location is made absolute against the item's own URL,
  // and a target the queue would refuse keeps the item (and says why).
  int QueueRedirect(const std::string& location) {
    if (!m_slot.m_pNotifyWnd) return 0;
    const int hops = LockedRead(m_pItem->m_hMutex, m_pItem->m_origin).redirectHops;
    if (hops >= kMaxRedirectHops) {
      NoteRedirectFailure("Redirect to \"" + location + "\" not followed: " + std::to_string(hops) +
                          " redirects in a row");
      return 0;
    }
    const std::string target = ResolveRedirect(m_site.BuildUrl(m_pItem), location);
    CUrlParts parts;
    if (location.empty() || !WhyNotQueueableUrl(target).empty() || !ParseUrl(target, parts) || IsThisItem(parts)) {
      NoteRedirectFailure("Redirect to \"" + location + "\" cannot be followed");
      return 0;
    }
    const LPARAM block = NewUrlBlock({target});
    // The target counts one hop more than this item.
    if (!PostMessageTo(m_slot.m_pNotifyWnd, WM_QUEUE_ADD_URL, static_cast<WPARAM>(hops + 1), block)) {
      TakeUrlBlock(block);
      return 0;
    }
    PostMessageTo(m_slot.m_pNotifyWnd, WM_QUEUE_TICK, 1, 0);
    return 1;
  }

  // A redirect to the item itself would be merged into the item that is about
  // to leave the queue, and so be lost.
  bool IsThisItem(const CUrlParts& url) const {
    return url.host == m_site.GetHost() && url.user == m_site.GetUser() && url.password == m_site.GetPassword() &&
           url.port == SitePort() && MayShareSite(url.scheme, Scheme()) && url.dir == m_pItem->GetDir() &&
           url.name == m_pItem->GetName();
  }

  bool AttachControl() {
    if (!m_client.AttachControl(m_slot.m_hCtrlSocket)) return false;
    m_client.Session() = m_slot.m_ctrlState;
    return true;
  }

  // Hands the logged-in connection on, with what is known of it, when the
  // worker ends after a success.
  void KeepControl() {
    m_slot.m_ctrlState = m_client.Session();
    m_slot.m_hCtrlSocket = m_client.DetachControl();
  }

  int FetchFtp() {
    const std::unique_ptr<CSegmentedFetch> segments = FtpSegments();
    m_client.SetSegmentedTransfer(segments.get());
    const bool eagerly = m_slot.m_bEager && !m_pItem->GetName().empty();
    const int result = eagerly ? FetchFtpFileEagerly() : FetchFtpAtDefaultPace();
    m_client.SetSegmentedTransfer(nullptr);
    return result;
  }

  int FetchFtpAtDefaultPace() {
    try {
      LeaveItemFolder();
      const std::string startDir = m_client.GetCurrentDir();
      m_client.ChangeDir(m_pItem->GetDir());
      if (IsDirectoryItem()) {
        ExpandDirectory(startDir);
      } else {
        SetSiteFlag(m_site.m_bPermissionDenied, false);
        m_client.Retrieve(LocalPath(), m_pItem->GetFullPath(), m_slot.m_strDownloadPath, nullptr);
      }
      m_client.ChangeDir(startDir);
      return 1;
    } catch (const CTarnException& e) {
      NoteFtpFailure(e.GetErrorCode());
      return 0;
    }
  }

  // Eager mode spends on a file only the commands it needs: the connection
  // stays in the file's folder for the next file of that folder (no PWD, no
  // change back), TYPE I goes once per connection, and the name is not
  // probed: only a name the server will not send as a file is tried as a
  // folder.
  int FetchFtpFileEagerly() {
    try {
      CFtpSessionState& session = m_client.Session();
      if (session.strStartDir.empty()) session.strStartDir = m_client.GetCurrentDir();
      if (session.strStartDir.empty()) return FetchFtpAtDefaultPace();  // a PWD reply without the folder
      EnterItemFolder();
      SetSiteFlag(m_site.m_bPermissionDenied, false);
      RetrieveOrExpand();
      return 1;
    } catch (const CTarnException& e) {
      NoteFtpFailure(e.GetErrorCode());
      return 0;
    }
  }

  // A folder is always entered from the start folder, as at the default pace,
  // so that a folder named relative to it is the same folder.
  void EnterItemFolder() {
    CFtpSessionState& session = m_client.Session();
    if (!session.strDir.empty() && session.strDir == m_pItem->GetDir()) return;
    LeaveItemFolder();
    m_client.ChangeDir(m_pItem->GetDir());
    session.strDir = m_pItem->GetDir();
  }

  void LeaveItemFolder() {
    CFtpSessionState& session = m_client.Session();
    if (session.strDir.empty()) return;
    m_client.ChangeDir(session.strStartDir);
    session.strDir.clear();
  }

  // Raises when the name is neither a file the server sends nor a folder.
  void RetrieveOrExpand() {
    try {
      m_client.Retrieve(LocalPath(), m_pItem->GetFullPath(), m_slot.m_strDownloadPath, nullptr);
      return;
    } catch (const CTarnException& e) {
      if (e.GetErrorCode() != TARN_ERROR_FILEUNAVAILABLE || !TryChangeDir(m_pItem->GetName())) throw;
    }
    const std::string startDir = m_client.Session().strStartDir;
    ExpandDirectory(startDir);
    m_client.ChangeDir(startDir);
    m_client.Session().strDir.clear();
  }

  void NoteFtpFailure(int code) {
    if (code == TARN_ERROR_FILEUNAVAILABLE) SetSiteFlag(m_site.m_bFileUnavailable, true);
    if (code == TARN_ERROR_PERMISSIONDENIED) SetSiteFlag(m_site.m_bPermissionDenied, true);
    NoteFailure(code);
  }

  // An item without a name is a directory; otherwise the server decides: a
  // name it lets us change into is a directory, one it refuses is a file.
  bool IsDirectoryItem() {
    if (m_pItem->GetName().empty()) return true;
    return TryChangeDir(m_pItem->GetName());
  }

  bool TryChangeDir(const std::string& dir) {
    try {
      return m_client.ChangeDir(dir);
    } catch (const CTarnException& e) {
      if (IsAbortOrTimeout(e.GetErrorCode())) throw;
      return false;
    }
  }

  // Lists the directory by names only and queues one URL per entry;
  // subdirectories get a trailing "/" so that they are expanded in turn.
  void ExpandDirectory(const std::string& startDir) {
    const int depth = LockedRead(m_pItem->m_hMutex, m_pItem->m_origin).depth;
    if (depth >= kMaxExpansionDepth) {
      LogError("Folder \"" + m_pItem->GetFullPath() + "\" not expanded: " + std::to_string(depth) +
                " levels below the queued folder");
      return;
    }
    std::vector<std::string> names = ListNames();
    KeepWithinQueueBound(names);
    const std::unordered_set<std::string> files = names.empty() ? std::unordered_set<std::string>() : PlainFiles();
    for (const std::string& name : names) QueueEntry(name, startDir, depth + 1, files.count(name) != 0);
  }

  // A folder's entries fill the queue up to MaxQueueItems; the rest are not
  // queued, with one line naming the folder. (Workers expanding folders at
  // the same time may each fill what was left: the queue stays within
  // MaxQueueItems and those folders' listings.)
  void KeepWithinQueueBound(std::vector<std::string>& names) {
    if (!m_slot.m_pParams) return;
    const std::int64_t most = m_slot.m_pParams->m_nMaxQueueItems;
    const std::int64_t room = std::max<std::int64_t>(0, most - m_slot.m_pParams->m_nQueuedItems);
    if (static_cast<std::int64_t>(names.size()) <= room) return;
    LogError("Folder \"" + m_pItem->GetFullPath() + "\": " + std::to_string(names.size() - room) + " of its " +
             std::to_string(names.size()) + " entries not queued: the queue holds at most " + std::to_string(most) +
             " items (MaxQueueItems)");
    names.resize(static_cast<std::size_t>(room));
  }

  // The names of the directory's entries, as the names-only listing gives
  // them, in its order.
  std::vector<std::string> ListNames() {
    m_client.List(m_slot.m_strDownloadPath, false);
    std::vector<std::string> names;
    bool more = true;
    while (more) {
      CFtpEntry entry;
      more = m_client.NextEntry(entry, "*");
      const std::string name = m_client.GetEntryName();
      if (name.size() > kMaxLocalNameBytes) {
        LogError("Skipped an entry whose name is " + std::to_string(name.size()) + " bytes long (at most " +
                 std::to_string(kMaxLocalNameBytes) + " make a local name)");
      } else if (!IsSelfOrParent(name)) {
        names.push_back(name);
      }
    }
    return names;
  }

  // The entries that the long listing plainly calls regular files. Changing
  // into a file fails, and some servers slow down every failed command in a
  // row more than the last (a defence against password guessing), so probing
  // every file of a large folder would take hours: these are not probed. A
  // server that refuses the long listing leaves every entry to the probe.
  std::unordered_set<std::string> PlainFiles() {
    try {
      m_client.List(m_slot.m_strDownloadPath, true);
    } catch (const CTarnTransferException& e) {
      if (IsAbortOrTimeout(e.GetErrorCode())) throw;
      return {};
    }
    // A name on two lines that do not agree is left to the probe.
    std::unordered_map<std::string, bool> plain;
    CFtpEntry entry;
    while (m_client.NextEntry(entry, "*")) {
      const auto [at, added] = plain.emplace(m_client.GetEntryName(), entry.m_bPlainFile);
      if (!added) at->second = at->second && entry.m_bPlainFile;
    }
    std::unordered_set<std::string> files;
    for (const auto& [name, isFile] : plain)
      if (isFile) files.insert(name);
    return files;
  }

  void QueueEntry(const std::string& name, const std::string& startDir, int depth, bool plainFile) {
    std::string dir = WithoutTrailingSeparator(m_pItem->GetDir());
    if (!m_pItem->GetName().empty()) dir += "/" + m_pItem->GetName();
    const bool folder = !plainFile && IsDirectoryEntry(name, startDir);
    const CFileInfo entry(folder ? dir + "/" + name + "/" : dir, folder ? std::string() : name);
    // An entry that cannot be queued must keep the directory item queued.
    const LPARAM block = NewUrlBlock({m_site.BuildUrl(&entry), depth});
    if (!PostMessageTo(m_slot.m_pNotifyWnd, WM_QUEUE_ADD_URL, 0, block)) {
      TakeUrlBlock(block);
      throw CTarnException(TARN_ERROR_UNKNOWN, &m_client, false);
    }
  }

  // Changes into the entry and back to the listed directory (by way of the
  // starting directory, as the item's directory may be relative to it). A
  // refusal, which makes the entry a file, is followed by a command that
  // succeeds, so that refusals never follow one another.
  bool IsDirectoryEntry(const std::string& name, const std::string& startDir) {
    try {
      m_client.ChangeDir(name);
      m_client.ChangeDir(startDir);
      m_client.ChangeDir(m_pItem->GetDir());
      if (!m_pItem->GetName().empty()) m_client.ChangeDir(m_pItem->GetName());
      return true;
    } catch (const CTarnException& e) {
      if (IsAbortOrTimeout(e.GetErrorCode())) throw;
    }
    EndFailureRun();
    return false;
  }

  // The working directory is asked for, which any server grants.
  void EndFailureRun() {
    try {
      m_client.GetCurrentDir();
    } catch (const CTarnException& e) {
      if (IsAbortOrTimeout(e.GetErrorCode())) throw;
    }
  }

  int SitePort() const { return LockedRead(m_site.m_hMutex, m_site.m_nPort); }

  EUrlScheme Scheme() const { return m_site.GetScheme(); }
  bool IsHttpSite() const { return IsHttpScheme(Scheme()); }

  void SetSiteFlag(bool& flag, bool value) { LockedWrite(m_site.m_hMutex, flag, value); }

  void SetTransferring(bool transferring) {
    CMutexLock lock(m_slot.m_hMutex);
    m_slot.m_bTransferring = transferring;
  }

  // Every failure is said in words: in the logs (a console shows them even
  // when it leaves out the protocol log, and a full disk is nowhere else)
  // and on the item, for the queue's Status. A stop is no failure to report.
  void NoteFailure(int code) {
    const CFailureDetail failure = FailureDetailOf(code, m_client);
    RecordFailure(code, FailureWords(failure));
    if (code != TARN_ERROR_ABORT) LogError(FailureLogLine(failure));
  }

  void NoteRedirectFailure(const std::string& words) {
    RecordFailure(TARN_ERROR_REDIRECT, words);
    LogError(words);
  }

  void RecordFailure(int code, const std::string& words) {
    m_slot.m_nFailure = code;
    LockedWrite(m_pItem->m_hMutex, m_pItem->m_strLastError, words);
  }

  // Lines that explain why an item was not fetched: a console shows them even
  // when it leaves out the protocol log.
  void LogError(const std::string& text) {
    if (m_slot.m_pLogView2) m_slot.m_pLogView2->LogError(text);
    if (m_slot.m_pLogView) m_slot.m_pLogView->LogError(text);
  }

  CWorkerSlot& m_slot;
  CSiteInfo& m_site;
  CFileInfo* m_pItem;
  CBatchConnections m_connections;
  CFtpClient m_client;
};

}  // namespace

int WorkerThreadProc(CWorkerSlot* slot) {
  CWorker worker(*slot);
  return worker.Run();
}
