/*
 * Keeps one site's log-in fields and the queue items it owns, each access under the site's mutex.
 * Beside the item list, AddItem files every item in three indexes: a hash of directory and name, a
 * map from item to its list node, and the rotation that PickNextItem draws from. RemoveItem takes
 * the item out of all of them before deleting it. Some locked methods call others that lock again
 * (BuildUrlAt, Requeue, BuildUrl), so they rely on CMutex letting the holding thread lock it a
 * second time.
 */
#include "engine/siteinfo.h"

#include <algorithm>
#include <utility>

#include "engine/fileinfo.h"
#include "engine/url.h"

namespace {

// Different paths can share a hash, so a lookup compares directory and name as well. The sum wraps
// like any size_t arithmetic.
std::size_t PathHash(const std::string& dir, const std::string& name) {
  const std::hash<std::string> hash;
  return hash(dir) * 31 + hash(name);
}

}  // namespace

CSiteInfo::CSiteInfo() = default;

CSiteInfo::~CSiteInfo() {
  CMutexLock lock(m_hMutex);
  while (!m_items.empty()) {
    delete m_items.front();
    m_items.pop_front();
  }
}

std::string CSiteInfo::GetHost() const { return LockedRead(m_hMutex, m_strHost); }
void CSiteInfo::SetHost(const std::string& host) { LockedWrite(m_hMutex, m_strHost, host); }
std::string CSiteInfo::GetUser() const { return LockedRead(m_hMutex, m_strUser); }
void CSiteInfo::SetUser(const std::string& user) { LockedWrite(m_hMutex, m_strUser, user); }
std::string CSiteInfo::GetPassword() const { return LockedRead(m_hMutex, m_strPassword); }
void CSiteInfo::SetPassword(const std::string& password) { LockedWrite(m_hMutex, m_strPassword, password); }

// For example, m_bHttp with m_bSecure gives https; without m_bHttp, m_bSecure with m_bImplicitTls
// gives ftps, and without m_bImplicitTls ftpes.
EUrlScheme CSiteInfo::GetScheme() const {
  CMutexLock lock(m_hMutex);
  if (m_bHttp) return m_bSecure ? EUrlScheme::kHttps : EUrlScheme::kHttp;
  if (!m_bSecure) return EUrlScheme::kFtp;
  return m_bImplicitTls ? EUrlScheme::kFtps : EUrlScheme::kFtpes;
}

void CSiteInfo::SetScheme(EUrlScheme scheme) {
  CMutexLock lock(m_hMutex);
  m_bHttp = IsHttpScheme(scheme);
  m_bSecure = IsTlsScheme(scheme);
  m_bImplicitTls = scheme == EUrlScheme::kFtps;
}

CFileInfo* CSiteInfo::FindItem(const std::string& dir, const std::string& name) const {
  CMutexLock lock(m_hMutex);
  return FindByPath(dir, name);
}

CFileInfo* CSiteInfo::FindByPath(const std::string& dir, const std::string& name) const {
  // Each entry under the hash is checked against the item's own text, since equal hashes do not
  // prove equal paths.
  const auto [first, last] = m_byPath.equal_range(PathHash(dir, name));
  for (auto it = first; it != last; ++it)
    if (it->second->GetDir() == dir && it->second->GetName() == name) return it->second;
  return nullptr;
}

bool CSiteInfo::AddItem(CFileInfo*& item) {
  CMutexLock lock(m_hMutex);
  // On a duplicate, the offered item is freed and the caller's pointer now names the one already
  // queued, so the caller must not use its old pointer.
  if (CFileInfo* existing = FindByPath(item->GetDir(), item->GetName())) {
    delete item;
    item = existing;
    return false;
  }
  // Passes along the previous item's directory string, so items added one after another from the
  // same folder can hold a single copy.
  item->ShareDir(m_pLastDir);
  m_pLastDir = item->SharedDir();
  m_byPath.emplace(PathHash(item->GetDir(), item->GetName()), item);
  // A std::list iterator stays valid while other nodes are added or erased, so the stored position
  // lets RemoveItem erase in constant time.
  m_positions.emplace(item, m_items.insert(m_items.end(), item));
  m_rotation.Add(item);
  return true;
}

CFileInfo* CSiteInfo::PickNextItem(int limit, std::int64_t now) {
  CMutexLock lock(m_hMutex);
  // Segment connections use up the same limit. For example, a limit of 4 with one segment
  // connection leaves room for 3 assigned items.
  return m_rotation.Pick(limit - m_nSegmentConnections, now);
}

bool CSiteInfo::TakeSegmentConnection(int limit) {
  CMutexLock lock(m_hMutex);
  // For example, 2 assigned items plus 1 segment connection against a limit of 3 is full, so the
  // result is false.
  if (static_cast<int>(m_rotation.Assigned().size()) + m_nSegmentConnections >= limit) return false;
  ++m_nSegmentConnections;
  return true;
}

void CSiteInfo::ReturnSegmentConnection() {
  CMutexLock lock(m_hMutex);
  --m_nSegmentConnections;
}

std::vector<CFileInfo*> CSiteInfo::GetAssignedItems() const {
  CMutexLock lock(m_hMutex);
  return m_rotation.Assigned();
}

bool CSiteInfo::IsBusy() const {
  CMutexLock lock(m_hMutex);
  return std::any_of(m_items.begin(), m_items.end(),
                     [](CFileInfo* item) { return LockedRead(item->m_hMutex, item->m_bAssigned); });
}

bool CSiteInfo::IsTransferring() const {
  CMutexLock lock(m_hMutex);
  return std::any_of(m_items.begin(), m_items.end(),
                     [](CFileInfo* item) { return LockedRead(item->m_hMutex, item->m_bTransferring); });
}

int CSiteInfo::GetItemCount() const {
  CMutexLock lock(m_hMutex);
  return static_cast<int>(m_items.size());
}

CFileInfo* CSiteInfo::GetItemAt(int index) const {
  CMutexLock lock(m_hMutex);
  return m_cursor.At(m_items, index);
}

bool CSiteInfo::HasItem(const CFileInfo* item) const {
  CMutexLock lock(m_hMutex);
  return m_positions.count(item) != 0;
}

void CSiteInfo::Requeue(CFileInfo* item) {
  CMutexLock lock(m_hMutex);
  // An item the site no longer holds is ignored. Removing it and adding it again makes the
  // rotation treat it as newly queued.
  if (!HasItem(item)) return;
  m_rotation.Remove(item);
  m_rotation.Add(item);
}

bool CSiteInfo::RemoveItem(CFileInfo* item) {
  CMutexLock lock(m_hMutex);
  const auto found = m_positions.find(item);
  if (found == m_positions.end()) return false;
  // The cursor is cleared first because it may remember the node about to be erased.
  m_cursor.Forget();
  m_items.erase(found->second);
  m_positions.erase(found);
  // Only the hash entry that points to this very item is erased. This happens before the delete,
  // since GetDir and GetName read the item.
  const auto [first, last] = m_byPath.equal_range(PathHash(item->GetDir(), item->GetName()));
  for (auto it = first; it != last; ++it) {
    if (it->second != item) continue;
    m_byPath.erase(it);
    break;
  }
  m_rotation.Remove(item);
  delete item;
  return true;
}

void CSiteInfo::AbortAll() {
  CMutexLock lock(m_hMutex);
  for (CFileInfo* item : m_items) LockedWrite(item->m_hMutex, item->m_bAbort, true);
}

std::string CSiteInfo::BuildUrl(const CFileInfo* item) const {
  CMutexLock lock(m_hMutex);
  // ParseUrl splits the log-in at its first ":" and the host from the port at
  // the first ":", so a ":" in user or host is escaped; a ":" in the password
  // is not ambiguous. The log-in ends at the last "@", so one in the host is
  // escaped. Redirects are resolved against this URL, which ends the host at
  // the first "/", "?" or "#": none of them may stand raw before the path. An
  // IPv6 host stands in its brackets as it is.
  static const std::string kBeforePath = "/?#";
  // A bracketed IPv6 host keeps its colons raw; any other host has ":", "@", "/", "?" and "#"
  // escaped.
  const std::string host = IsBracketedIPv6(m_strHost) ? m_strHost : EscapeUrlText(m_strHost, ":@" + kBeforePath);
  return SchemePrefix(GetScheme()) + EscapeUrlText(m_strUser, ":" + kBeforePath) + ":" +
         EscapeUrlText(m_strPassword, kBeforePath) + "@" + host + ":" + std::to_string(m_nPort) +
         EscapeUrlPath(item->GetFullPath());
}

std::string CSiteInfo::BuildShownUrl(const CFileInfo* item, bool showPassword) const {
  CMutexLock lock(m_hMutex);
  return ShownUrl(GetScheme(), m_strHost, m_nPort, m_strUser, m_strPassword, item->GetFullPath(), showPassword);
}

std::string CSiteInfo::BuildUrlAt(int index) const {
  CMutexLock lock(m_hMutex);
  const CFileInfo* item = GetItemAt(index);
  return item ? BuildUrl(item) : std::string();
}
