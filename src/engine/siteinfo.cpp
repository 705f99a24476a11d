#include "engine/siteinfo.h"

#include <algorithm>

#include "engine/fileinfo.h"
#include "engine/url.h"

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

EUrlScheme CSiteInfo::GetScheme() const {
  CMutexLock lock(m_hMutex);
  if (!m_bHttp) return EUrlScheme::kFtp;
  return m_bSecure ? EUrlScheme::kHttps : EUrlScheme::kHttp;
}

void CSiteInfo::SetScheme(EUrlScheme scheme) {
  CMutexLock lock(m_hMutex);
  m_bHttp = IsHttpScheme(scheme);
  m_bSecure = scheme == EUrlScheme::kHttps;
}

bool CSiteInfo::AddItem(CFileInfo*& item) {
  const std::string dir = item->GetDir();
  const std::string name = item->GetName();
  CMutexLock lock(m_hMutex);
  for (CFileInfo* existing : m_items) {
    if (existing->GetDir() == dir && existing->GetName() == name) {
      delete item;
      item = existing;
      return false;
    }
  }
  m_items.push_back(item);
  return true;
}

CFileInfo* CSiteInfo::PickNextItem(int limit) {
  CMutexLock lock(m_hMutex);
  int assigned = 0;
  CFileInfo* firstFresh = nullptr;
  CFileInfo* firstTried = nullptr;
  for (CFileInfo* item : m_items) {
    CMutexLock itemLock(item->m_hMutex);
    if (item->m_bAssigned) {
      ++assigned;
    } else if (!item->m_bTried) {
      if (!firstFresh) firstFresh = item;
    } else if (!firstTried) {
      firstTried = item;
    }
  }
  CFileInfo* candidate = firstFresh;
  if (!candidate && firstTried) {
    // Every idle item has had its turn: a new cycle begins, even when the
    // limit keeps this call from handing anything out.
    for (CFileInfo* item : m_items) LockedWrite(item->m_hMutex, item->m_bTried, false);
    candidate = firstTried;
  }
  if (assigned >= limit || !candidate) return nullptr;
  CMutexLock itemLock(candidate->m_hMutex);
  candidate->m_bTried = true;
  candidate->m_bAssigned = true;
  return candidate;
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
  if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
  return *std::next(m_items.begin(), index);
}

bool CSiteInfo::HasItem(const CFileInfo* item) const {
  CMutexLock lock(m_hMutex);
  return std::find(m_items.begin(), m_items.end(), item) != m_items.end();
}

void CSiteInfo::RemoveItem(CFileInfo* item) {
  CMutexLock lock(m_hMutex);
  const auto found = std::find(m_items.begin(), m_items.end(), item);
  if (found == m_items.end()) return;
  m_items.erase(found);
  delete item;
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
  const std::string host = IsBracketedIPv6(m_strHost) ? m_strHost : EscapeUrlText(m_strHost, ":@" + kBeforePath);
  return SchemePrefix(GetScheme()) + EscapeUrlText(m_strUser, ":" + kBeforePath) + ":" +
         EscapeUrlText(m_strPassword, kBeforePath) + "@" + host + ":" + std::to_string(m_nPort) +
         EscapeUrlPath(item->GetFullPath());
}

std::string CSiteInfo::BuildUrlAt(int index) const {
  CMutexLock lock(m_hMutex);
  const CFileInfo* item = GetItemAt(index);
  return item ? BuildUrl(item) : std::string();
}
