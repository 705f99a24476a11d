/*
 * Keeps the download queue and the engine's settings, and the record shared with the scheduler
 * thread. Sites sit in an ordered list with two indexes: a text key of scheme class, port, host,
 * user and password finds a site, and a map from site to list position lets removals skip a
 * search. The list and both indexes change together, under the manager's mutex. Items pass
 * WhyNotQueueable before a site takes them, and each item a site accepts raises the shared count
 * that folder expansion reads. Settings come from the profile once, in the constructor, held to
 * their ranges; each setter then writes the manager's copy and the record's copy.
 */
#include "engine/download_manager.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "engine/fileinfo.h"
#include "engine/retry_limit.h"
#include "engine/siteinfo.h"
#include "engine/url.h"
#include "platform/archive.h"
#include "platform/profile.h"
#include "platform/rate_limiter.h"

void CSchedulerParams::SetDownloadPath(const std::string& path) { LockedWrite(m_hMutex, m_strDownloadPath, path); }

std::string CSchedulerParams::GetDownloadPath() const { return LockedRead(m_hMutex, m_strDownloadPath); }

// The cap is the smaller of MaxThreads and `most`: with MaxThreads 5, most 3 and 3 in use, 3 >= 3
// refuses. Test and increment share one lock hold, so two threads never both take the last slot.
bool CSchedulerParams::TakeConnection(int most) {
  CMutexLock lock(m_hMutex);
  if (m_nConnections >= std::min(m_nMaxThreads, most)) return false;
  ++m_nConnections;
  return true;
}

// Uses <= rather than <, since the caller's own connection is already counted: with a cap of 3 and
// 3 in use, giving one back leaves 2 < 3, so keeping it is allowed; after MaxThreads drops to 2, 3
// <= 2 fails.
bool CSchedulerParams::MayKeepConnection(int most) const {
  CMutexLock lock(m_hMutex);
  return m_nConnections <= std::min(m_nMaxThreads, most);
}

// Copies every field in one lock hold, so a worker gets one consistent set even while setters
// change them.
CWorkerSettings CSchedulerParams::ReadWorkerSettings() const {
  CMutexLock lock(m_hMutex);
  return CWorkerSettings{m_strDownloadPath, m_pNotifyWnd,     m_pLogView,      m_pLogView2, m_nMaxThreadsPerSite,
                         m_nRetryTime,      m_bPassive,       m_nLowSpeedLimit, m_nLowSpeedTime,
                         m_nMaxTries,       m_bEager,         m_nSegments,     m_bStop};
}

void CSchedulerParams::ReturnConnection(bool wakeScheduler) {
  {
    CMutexLock lock(m_hMutex);
    --m_nConnections;
  }
  // The count has already dropped, so a woken scheduler sees the freed slot.
  if (wakeScheduler) Wake();
}

namespace {

// A whole number written in the profile, as far as it goes: a number too
// large for 64 bits is the largest one of its sign. Nothing for text that is
// no whole number.
std::optional<std::int64_t> ProfileNumber(const std::string& text) {
  // std::from_chars takes neither surrounding space nor a leading '+', so both are stripped first.
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
  if (begin < end && *begin == '+') ++begin;
  std::int64_t value = 0;
  const auto [stop, status] = std::from_chars(begin, end, value);
  // Rejects empty text and text with anything after the digits, such as "12abc".
  if (stop != end || begin == end) return std::nullopt;
  // "99999999999999999999" gives INT64_MAX and its negative gives INT64_MIN; ReadLimit then holds
  // either to its range.
  if (status == std::errc::result_out_of_range)
    return *begin == '-' ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  if (status != std::errc()) return std::nullopt;
  return value;
}

// A hand-edited profile may hold anything: MaxThreads 0 would leave every
// batch idle, and a value past the range is read as its nearest end (never
// wrapped into it).
int ReadLimit(const char* key, int defaultValue, int minimum, int maximum) {
  // A missing key reads as the default's own text.
  const std::optional<std::int64_t> value =
      ProfileNumber(GetProfileString(kOptionsSection, key, std::to_string(defaultValue)));
  // Clamped in 64 bits before narrowing: 5000000000 with range 1 to 100 gives 100, not a wrapped
  // int. Text that is no number falls back to the default.
  return static_cast<int>(std::clamp<std::int64_t>(value.value_or(defaultValue), minimum, maximum));
}

}  // namespace

bool ReadOptionFlag(const char* key, bool defaultValue) {
  // A stored 7 is held to 1 (true) and -3 to 0 (false); "yes" gives the default.
  return ReadLimit(key, defaultValue ? 1 : 0, kMinFlag, kMaxFlag) != 0;
}

std::string WhyNotQueueable(const std::string& host, const std::string& user, const std::string& password,
                            std::int32_t port, const std::string& dir, const std::string& name) {
  // Line breaks are checked first, across all five texts, so they are named even when the host is
  // also empty.
  for (const std::string* text : {&host, &user, &password, &dir, &name}) {
    if (HasLineBreakOrNul(*text)) return "it holds a line break or NUL byte";
  }
  if (host.empty()) return "it has no host";
  // Only a host starting with '[' is tested as an IPv6 address.
  if (host[0] == '[' && !IsBracketedIPv6(host)) return "its host in brackets is not an IPv6 address";
  if (!IsValidPort(port)) return "its port is outside " + std::to_string(kMinPort) + " to " + std::to_string(kMaxPort);
  return "";
}

std::string WhyNotQueueableUrl(const std::string& url) {
  CUrlParts parts;
  // A parse failure gets kNotAUrl and WhyNotWellFormed's reason; a parsed URL meets the same
  // checks AddQueueItem applies.
  if (!ParseUrl(url, parts)) return std::string(kNotAUrl) + ": " + WhyNotWellFormed(url);
  return WhyNotQueueable(parts.host, parts.user, parts.password, parts.port, parts.dir, parts.name);
}

CDownloadManager::CDownloadManager() {
  // The download path is taken as stored, with no range or check.
  m_strDownloadPath = GetProfileString(kPathsSection, kDownloadPathKey, DefaultDownloadDirectory());
  m_nMaxThreads = ReadLimit(kMaxThreadsKey, kDefaultMaxThreads, kMinMaxThreads, kMaxMaxThreads);
  m_nMaxThreadsPerSite =
      ReadLimit(kMaxThreadsPerSiteKey, kDefaultMaxThreadsPerSite, kMinMaxThreadsPerSite, kMaxMaxThreadsPerSite);
  m_nRetryTime = ReadLimit(kRetryTimeKey, kDefaultRetryTime, kMinRetryTime, kMaxRetryTime);
  m_bPassive = ReadOptionFlag(kPassiveKey, kDefaultPassive);
  m_nLowSpeedLimit = ReadLimit(kLowSpeedLimitKey, kDefaultLowSpeedLimit, kMinLowSpeedLimit, kMaxLowSpeedLimit);
  m_nLowSpeedTime = ReadLimit(kLowSpeedTimeKey, kDefaultLowSpeedTime, kMinLowSpeedTime, kMaxLowSpeedTime);
  m_nMaxTries = ReadLimit(kMaxTriesKey, kDefaultMaxTries, kMinMaxTries, kMaxMaxTries);
  m_nSegments = ReadLimit(kSegmentsKey, kDefaultSegments, kMinSegments, kMaxSegments);
  m_bEager = ReadOptionFlag(kEagerKey, kDefaultEager);
  // Written straight into the shared record, where folder-expanding workers read it.
  m_params.m_nMaxQueueItems =
      ReadLimit(kMaxQueueItemsKey, kDefaultMaxQueueItems, kMinMaxQueueItems, kMaxMaxQueueItems);
  // Through the setter rather than a plain write, so the program's limiter takes the stored rate
  // at once.
  SetLimitRate(ReadLimit(kLimitRateKey, kDefaultLimitRate, kMinLimitRate, kMaxLimitRate));
}

CDownloadManager::~CDownloadManager() {
  CMutexLock lock(m_hMutex);
  for (CSiteInfo* site : m_sites) delete site;
  m_sites.clear();
}

namespace {

// The identity of a site as one text, unambiguous whatever the parts hold.
// Schemes that may share a site (see MayShareSite) give the same text.
std::string SiteKey(const std::string& host, const std::string& user, const std::string& password,
                    std::int32_t port, EUrlScheme scheme) {
  // Each text part is prefixed by its length, so colons inside a part cannot collide: host "a",
  // user "b" gives "…:1:a:1:b:0:", but host "a:1:b" gives "…:5:a:1:b:0::0:". SiteScheme rather
  // than the scheme makes sharing schemes equal.
  std::string key = std::to_string(static_cast<int>(SiteScheme(scheme))) + ":" + std::to_string(port);
  for (const std::string* part : {&host, &user, &password}) key += ":" + std::to_string(part->size()) + ":" + *part;
  return key;
}

// Directories in the queue are absolute, as every URL writes them: one from
// elsewhere (a list file) without its leading "/" would run into the port of
// the item's URL. The transfer tries the directory relative too.
std::string QueuedDir(const std::string& dir) { return !dir.empty() && dir[0] == '/' ? dir : "/" + dir; }

}  // namespace

bool CDownloadManager::AddUrl(const std::string& url, CSiteInfo** site, CFileInfo** item,
                              const CItemOrigin& origin) {
  CUrlParts parts;
  // A URL that does not parse changes nothing and takes no lock.
  if (!ParseUrl(url, parts)) return false;
  return AddQueueItem(parts.host, parts.user, parts.password, parts.port, parts.scheme, parts.dir, parts.name, site,
                      item, origin);
}

bool CDownloadManager::FindQueueItem(const std::string& url, CSiteInfo** site, CFileInfo** item) const {
  CUrlParts parts;
  if (!ParseUrl(url, parts)) return false;
  // Parsing runs before the lock; the key and QueuedDir match those AddQueueItem uses, so each
  // form that would land on an item finds it. Outputs are written only on a match.
  CMutexLock lock(m_hMutex);
  const auto found = m_siteByKey.find(SiteKey(parts.host, parts.user, parts.password, parts.port, parts.scheme));
  if (found == m_siteByKey.end()) return false;
  CFileInfo* match = found->second->FindItem(QueuedDir(parts.dir), parts.name);
  if (!match) return false;
  *site = found->second;
  *item = match;
  return true;
}

bool CDownloadManager::AddQueueItem(const std::string& host, const std::string& user, const std::string& password,
                                    std::int32_t port, EUrlScheme scheme, const std::string& dir,
                                    const std::string& name, CSiteInfo** site, CFileInfo** item,
                                    const CItemOrigin& origin) {
  // Validation runs before locking; a refused item creates no site.
  if (!WhyNotQueueable(host, user, password, port, dir, name).empty()) return false;
  CMutexLock lock(m_hMutex);
  const auto found = m_siteByKey.find(SiteKey(host, user, password, port, scheme));
  // An existing site with the same key is reused; otherwise a new one is appended to the list.
  CSiteInfo* target = found != m_siteByKey.end() ? found->second : AddSite(host, user, password, port, scheme);
  if (site) *site = target;
  AddItemToSite(target, QueuedDir(dir), name, item, origin);
  // Woken only once the item is in place, so the scheduler can see it.
  m_params.Wake();
  return true;
}

CSiteInfo* CDownloadManager::AddSite(const std::string& host, const std::string& user,
                                     const std::string& password, std::int32_t port, EUrlScheme scheme) {
  // The caller holds the manager's mutex; the site's own fields are set under the site's mutex.
  auto* site = new CSiteInfo;
  {
    CMutexLock siteLock(site->m_hMutex);
    site->m_nPort = port;
    site->SetUser(user);
    site->SetPassword(password);
    site->SetHost(host);
    site->SetScheme(scheme);
  }
  // EraseSite rebuilds this key from the site's getters, so they must return what was set here, or
  // the key entry would outlive the site.
  m_siteByKey.emplace(SiteKey(host, user, password, port, scheme), site);
  // A std::list iterator stays valid while other elements are inserted or erased, so the stored
  // position remains usable until this site is erased.
  m_sitePositions.emplace(site, m_sites.insert(m_sites.end(), site));
  return site;
}

void CDownloadManager::EraseSite(std::list<CSiteInfo*>::iterator position) {
  CSiteInfo* site = *position;
  // The caller holds the manager's mutex; the site's items leave the queued total with it.
  m_params.m_nQueuedItems -= site->GetItemCount();
  CMutexLock siteLock(site->m_hMutex);
  m_siteByKey.erase(
      SiteKey(site->GetHost(), site->GetUser(), site->GetPassword(), site->m_nPort, site->GetScheme()));
  m_sitePositions.erase(site);
  m_sites.erase(position);
  // The cursor may remember the erased position, so it is reset. The site itself is not deleted
  // here.
  m_siteCursor.Forget();
}

bool CDownloadManager::AddItemToSite(CSiteInfo* site, const std::string& dir, const std::string& name,
                                     CFileInfo** item, const CItemOrigin& origin) {
  auto* added = new CFileInfo(dir, name);
  added->m_origin = origin;  // not yet shared: no other thread sees it
  // The count rises only when the site reports that it took the item.
  if (site->AddItem(added)) ++m_params.m_nQueuedItems;
  if (item) *item = added;
  return true;
}

int CDownloadManager::GetSiteCount() const {
  CMutexLock lock(m_hMutex);
  return static_cast<int>(m_sites.size());
}

CSiteInfo* CDownloadManager::GetSiteAt(int index) const {
  CMutexLock lock(m_hMutex);
  return m_siteCursor.At(m_sites, index);
}

// The map check lets an unknown pointer return -1 without scanning; the index still needs a linear
// walk, as list iterators carry no position.
int CDownloadManager::FindSite(const CSiteInfo* site) const {
  CMutexLock lock(m_hMutex);
  if (!m_sitePositions.count(site)) return -1;
  const auto found = std::find(m_sites.begin(), m_sites.end(), site);
  return found == m_sites.end() ? -1 : static_cast<int>(std::distance(m_sites.begin(), found));
}

bool CDownloadManager::HasSite(const CSiteInfo* site) const {
  CMutexLock lock(m_hMutex);
  return m_sitePositions.count(site) != 0;
}

void CDownloadManager::RemoveSiteAt(int index) {
  CMutexLock lock(m_hMutex);
  // An index out of range is ignored; a removed site is no longer deleted by the manager.
  if (index < 0 || index >= static_cast<int>(m_sites.size())) return;
  EraseSite(std::next(m_sites.begin(), index));
}

CSiteInfo* CDownloadManager::FindSiteOfItem(const CFileInfo* item) const {
  CMutexLock lock(m_hMutex);
  // A linear search over every site, under the manager's mutex.
  const auto found = std::find_if(m_sites.begin(), m_sites.end(), [item](CSiteInfo* s) { return s->HasItem(item); });
  return found == m_sites.end() ? nullptr : *found;
}

std::vector<std::string> CDownloadManager::GetShownQueueUrls(bool showPasswords) const {
  CMutexLock lock(m_hMutex);
  std::vector<std::string> urls;
  for (const CSiteInfo* site : m_sites) {
    // The whole list is walked under the lock, so the URLs come from one state of the queue.
    for (int i = 0; i < site->GetItemCount(); ++i) urls.push_back(site->BuildShownUrl(site->GetItemAt(i), showPasswords));
  }
  return urls;
}

std::vector<std::string> CDownloadManager::GetQueueUrls() const {
  CMutexLock lock(m_hMutex);
  std::vector<std::string> urls;
  for (const CSiteInfo* site : m_sites) {
    for (int i = 0; i < site->GetItemCount(); ++i) urls.push_back(site->BuildUrlAt(i));
  }
  return urls;
}

void CDownloadManager::RemoveQueueItem(CSiteInfo* site, CFileInfo* item) {
  // The count drops only when RemoveItem reports that it removed the item.
  if (site->RemoveItem(item)) --m_params.m_nQueuedItems;
}

bool CDownloadManager::RemoveSite(CSiteInfo* site, bool force) {
  CMutexLock lock(m_hMutex);
  const auto position = m_sitePositions.find(site);
  // A site that has left the list may already be deleted: never touch it.
  if (position == m_sitePositions.end()) return true;
  // A site with a busy worker, or any site while the scheduler runs without `force`, is only
  // marked; the scheduler asks again later.
  if (site->IsBusy() || (m_bRunning && !force)) {
    LockedWrite(site->m_hMutex, site->m_bDeletePending, true);
    return false;
  }
  // Taken out of the list and both indexes before deletion, so no index keeps a deleted pointer.
  EraseSite(position->second);
  delete site;
  return true;
}

void CDownloadManager::SerializeQueue(CArchive& ar) {
  if (ar.IsStoring())
    StoreQueue(ar);
  else
    LoadQueue(ar);
}

void CDownloadManager::StoreQueue(CArchive& ar) const {
  CMutexLock lock(m_hMutex);
  // Layout: site count; per site scheme, port, password, user, host, item count; per item failed
  // tries, dir, name. LoadQueue reads the same order.
  ar.WriteInt32(static_cast<std::int32_t>(m_sites.size()));
  for (const CSiteInfo* site : m_sites) {
    // The site's mutex is held while its fields and items are read.
    CMutexLock siteLock(site->m_hMutex);
    ar.WriteInt32(static_cast<std::int32_t>(site->GetScheme()));
    ar.WriteInt32(site->m_nPort);
    ar.WriteString(site->GetPassword());
    ar.WriteString(site->GetUser());
    ar.WriteString(site->GetHost());
    const int count = site->GetItemCount();
    ar.WriteInt32(count);
    for (int i = 0; i < count; ++i) {
      const CFileInfo* item = site->GetItemAt(i);
      ar.WriteInt32(LockedRead(item->m_hMutex, item->m_nFailedTries));
      ar.WriteString(item->GetDir());
      ar.WriteString(item->GetName());
    }
  }
}

namespace {

// The scheme flag: 0 ftp, 2 https, 3 ftpes, 4 ftps, and any other value
// http, as readers that know only 0 and 1 take every value but 0.
EUrlScheme SchemeOfFlag(std::int32_t flag) {
  // Flag 2 gives https; 1 or 7 gives http. The stored flags equal the enum values, so the listed
  // cases cast straight through.
  switch (flag) {
    case static_cast<std::int32_t>(EUrlScheme::kFtp):
    case static_cast<std::int32_t>(EUrlScheme::kHttps):
    case static_cast<std::int32_t>(EUrlScheme::kFtpes):
    case static_cast<std::int32_t>(EUrlScheme::kFtps):
      return static_cast<EUrlScheme>(flag);
    default:
      return EUrlScheme::kHttp;
  }
}

// A count below zero is never written: the bytes are not a list file.
std::int32_t ReadCount(CArchive& ar) {
  const std::int32_t count = ar.ReadInt32();
  // A negative count marks the bytes as no list file, rather than being read as an empty list.
  if (count < 0) throw CArchiveException();
  return count;
}

}  // namespace

void CDownloadManager::LoadQueue(CArchive& ar, std::vector<std::string>* refused) {
  // Held for the whole load, so the scheduler never sees half of it; each
  // item joins the queue as soon as it is read, so a broken file keeps the
  // items before the break.
  CMutexLock lock(m_hMutex);
  // AddQueueItem takes the manager's mutex again below; it is recursive, so this nesting is
  // allowed.
  const std::int32_t siteCount = ReadCount(ar);
  for (std::int32_t s = 0; s < siteCount; ++s) {
    // Fields are read in the order StoreQueue writes them; reordering either side breaks every
    // saved file.
    const EUrlScheme scheme = SchemeOfFlag(ar.ReadInt32());
    const std::int32_t port = ar.ReadInt32();
    const std::string password = ar.ReadString();
    const std::string user = ar.ReadString();
    const std::string host = ar.ReadString();
    const std::int32_t itemCount = ReadCount(ar);
    for (std::int32_t i = 0; i < itemCount; ++i) {
      const std::int32_t failedTries = ar.ReadInt32();
      // Stored as plain text: decoding again would turn a name such as
      // "100%41.txt" into "100A.txt" on every load.
      const std::string dir = ar.ReadString();
      const std::string name = ar.ReadString();
      CSiteInfo* site = nullptr;
      CFileInfo* item = nullptr;
      // Each item passes AddQueueItem, so loaded items meet the same checks as typed ones; a site
      // stored with no items creates no site.
      if (AddQueueItem(host, user, password, port, scheme, dir, name, &site, &item)) {
        // The stored count of failed tries is merged into the queued item.
        TakeFailedTries(*site, *item, failedTries);
      } else if (refused) {
        // The line names the item by scheme, host, port and path only, leaving out user and
        // password.
        refused->push_back(DisplayUrl(scheme, host, port, dir + name) + ": " +
                           WhyNotQueueable(host, user, password, port, dir, name));
      }
    }
  }
  // Nothing follows the last site of a list file; bytes that do are some
  // other file, which a save would overwrite.
  if (!ar.AtEnd()) throw CArchiveException();
}

int CDownloadManager::GetMaxThreads() const { return LockedRead(m_hMutex, m_nMaxThreads); }

void CDownloadManager::SetMaxThreads(int value) {
  // The two mutexes are taken one after the other, never nested, as the record's mutex must be
  // taken alone.
  LockedWrite(m_hMutex, m_nMaxThreads, value);
  LockedWrite(m_params.m_hMutex, m_params.m_nMaxThreads, value);
  // A raised limit may allow a start at once, so the scheduler is woken.
  m_params.Wake();
}

int CDownloadManager::GetMaxThreadsPerSite() const { return LockedRead(m_hMutex, m_nMaxThreadsPerSite); }

void CDownloadManager::SetMaxThreadsPerSite(int value) {
  LockedWrite(m_hMutex, m_nMaxThreadsPerSite, value);
  LockedWrite(m_params.m_hMutex, m_params.m_nMaxThreadsPerSite, value);
  m_params.Wake();
}

int CDownloadManager::GetRetryTime() const { return LockedRead(m_hMutex, m_nRetryTime); }

void CDownloadManager::SetRetryTime(int value) {
  LockedWrite(m_hMutex, m_nRetryTime, value);
  LockedWrite(m_params.m_hMutex, m_params.m_nRetryTime, value);
  m_params.Wake();
}

bool CDownloadManager::GetEager() const { return LockedRead(m_hMutex, m_bEager); }

void CDownloadManager::SetEager(bool eager) {
  LockedWrite(m_hMutex, m_bEager, eager);
  LockedWrite(m_params.m_hMutex, m_params.m_bEager, eager);
  m_params.Wake();
}

std::string CDownloadManager::GetDownloadPath() const { return LockedRead(m_hMutex, m_strDownloadPath); }

void CDownloadManager::SetDownloadPath(const std::string& path) {
  LockedWrite(m_hMutex, m_strDownloadPath, path);
  // The record's setter takes its own mutex; this value reaches only workers that start later.
  m_params.SetDownloadPath(path);
}

bool CDownloadManager::GetPassive() const { return LockedRead(m_hMutex, m_bPassive); }

void CDownloadManager::SetPassive(bool passive) {
  LockedWrite(m_hMutex, m_bPassive, passive);
  // No wake: the value only reaches workers that start later.
  LockedWrite(m_params.m_hMutex, m_params.m_bPassive, passive);
}

int CDownloadManager::GetLowSpeedLimit() const { return LockedRead(m_hMutex, m_nLowSpeedLimit); }

void CDownloadManager::SetLowSpeedLimit(int bytesPerSecond) {
  LockedWrite(m_hMutex, m_nLowSpeedLimit, bytesPerSecond);
  LockedWrite(m_params.m_hMutex, m_params.m_nLowSpeedLimit, bytesPerSecond);
}

// A count below zero is no count; an item read twice keeps the larger one.
void CDownloadManager::TakeFailedTries(CSiteInfo& site, CFileInfo& item, std::int32_t failedTries) {
  {
    CMutexLock lock(item.m_hMutex);
    // A negative stored count counts as 0, and an item loaded twice keeps the larger: held 2 and
    // stored -4 give 2.
    item.m_nFailedTries = std::max({item.m_nFailedTries, failedTries, 0});
  }
  // m_nMaxTries is read without locking because the caller holds the manager's mutex; the item's
  // lock has already been released.
  ApplyMaxTries(site, item, m_nMaxTries);
}

int CDownloadManager::GetSegments() const { return LockedRead(m_hMutex, m_nSegments); }

void CDownloadManager::SetSegments(int segments) {
  LockedWrite(m_hMutex, m_nSegments, segments);
  LockedWrite(m_params.m_hMutex, m_params.m_nSegments, segments);
}

int CDownloadManager::GetMaxTries() const { return LockedRead(m_hMutex, m_nMaxTries); }

void CDownloadManager::SetMaxTries(int tries) {
  LockedWrite(m_hMutex, m_nMaxTries, tries);
  LockedWrite(m_params.m_hMutex, m_params.m_nMaxTries, tries);
  m_params.Wake();
}

int CDownloadManager::GetLowSpeedTime() const { return LockedRead(m_hMutex, m_nLowSpeedTime); }

void CDownloadManager::SetLowSpeedTime(int seconds) {
  LockedWrite(m_hMutex, m_nLowSpeedTime, seconds);
  LockedWrite(m_params.m_hMutex, m_params.m_nLowSpeedTime, seconds);
}

int CDownloadManager::GetLimitRate() const { return LockedRead(m_hMutex, m_nLimitRate); }

void CDownloadManager::SetLimitRate(int bytesPerSecond) {
  LockedWrite(m_hMutex, m_nLimitRate, bytesPerSecond);
  // There is no scheduler copy: the program-wide limiter takes the rate at once, running transfers
  // included.
  CRateLimiter::Program().SetRate(bytesPerSecond);
}
