/*
 * Keeps a site's items in one of four places: fresh and tried maps ordered by list order, the out
 * vector, and the waiting multimap ordered by due second. m_entries records each item's order and
 * place. Pick first takes back items whose m_bAssigned was cleared, then ends the waits that are
 * due, then hands out the fresh item with the lowest order, and begins a new cycle when only tried
 * items remain. Item flags are touched under each item's m_hMutex; the containers themselves rely
 * on the caller's site lock.
 */
#include "engine/item_rotation.h"

#include <algorithm>
#include <utility>

#include "engine/fileinfo.h"

void CItemRotation::Add(CFileInfo* item) {
  Entry& entry = m_entries[item];
  // Each add takes the next order, so list order is the order of adding.
  entry.order = m_nNextOrder++;
  CMutexLock lock(item->m_hMutex);
  // An item that is already assigned goes straight out, so a later take-back notices when its
  // worker ends.
  if (item->m_bAssigned) {
    entry.place = Place::kOut;
    m_out.push_back(item);
  } else if (item->m_nNotBefore == kNeverAgain) {
    entry.place = Place::kWaiting;
    entry.cycle = m_nCycle;
    entry.wait = m_waiting.emplace(kNeverAgain, item);
  } else {
    // Otherwise it becomes fresh or tried as its m_bTried says, so it keeps its turn within the
    // current cycle.
    MakeIdle(item, entry, item->m_bTried);
  }
}

void CItemRotation::Remove(const CFileInfo* item) {
  const auto found = m_entries.find(item);
  if (found == m_entries.end()) return;
  // Removing an item that was never added does nothing.
  Unplace(item, found->second);
  m_entries.erase(found);
}

void CItemRotation::Unplace(const CFileInfo* item, Entry& entry) {
  switch (entry.place) {
    case Place::kFresh:
      m_fresh.erase(entry.order);
      break;
    case Place::kTried:
      m_tried.erase(entry.order);
      break;
    case Place::kOut:
      m_out.erase(std::find(m_out.begin(), m_out.end(), item));
      break;
    case Place::kWaiting:
      // The stored iterator erases exactly this item, even when others wait until the same second.
      m_waiting.erase(entry.wait);
      break;
  }
}

CFileInfo* CItemRotation::Pick(int limit, std::int64_t now) {
  TakeBackReturned(now);
  EndWaitsDue(now);
  CFileInfo* candidate = FirstFresh();
  if (!candidate && !m_tried.empty()) {
    // Every idle item has had its turn: a new cycle begins, even when the
    // limit keeps this pick from handing anything out.
    BeginCycle();
    candidate = FirstFresh();
  }
  if (static_cast<int>(m_out.size()) >= limit || !candidate) return nullptr;
  Entry& entry = m_entries[candidate];
  m_fresh.erase(entry.order);
  entry.place = Place::kOut;
  m_out.push_back(candidate);
  // The flags are set under the item's lock because workers and the user interface read them.
  CMutexLock lock(candidate->m_hMutex);
  candidate->m_bTried = true;
  candidate->m_bAssigned = true;
  return candidate;
}

std::vector<CFileInfo*> CItemRotation::Assigned() const {
  std::vector<std::pair<std::uint64_t, CFileInfo*>> assigned;
  for (CFileInfo* item : m_out)
    if (LockedRead(item->m_hMutex, item->m_bAssigned)) assigned.emplace_back(m_entries.at(item).order, item);
  std::sort(assigned.begin(), assigned.end());
  std::vector<CFileInfo*> items;
  for (const auto& entry : assigned) items.push_back(entry.second);
  return items;
}

// Items whose workers have ended without success are idle again, or wait.
void CItemRotation::TakeBackReturned(std::int64_t now) {
  for (std::size_t i = 0; i < m_out.size();) {
    CFileInfo* item = m_out[i];
    bool assigned = false, tried = false;
    std::int64_t notBefore = 0;
    {
      CMutexLock lock(item->m_hMutex);
      assigned = item->m_bAssigned;
      tried = item->m_bTried;
      notBefore = item->m_nNotBefore;
    }
    if (assigned) {
      ++i;
      continue;
    }
    // Swapping with the last element and popping costs constant time; i stays put, so the moved
    // item is examined next.
    m_out[i] = m_out.back();
    m_out.pop_back();
    Entry& entry = m_entries[item];
    // A returned item that is due later than `now` waits and records the current cycle for
    // EndWaitsDue; otherwise it is idle at once.
    if (notBefore > now) {
      entry.place = Place::kWaiting;
      entry.cycle = m_nCycle;
      entry.wait = m_waiting.emplace(notBefore, item);
    } else {
      MakeIdle(item, entry, tried);
    }
  }
}

void CItemRotation::EndWaitsDue(std::int64_t now) {
  // An item that failed for good waits until it is added anew, whatever `now`.
  while (!m_waiting.empty() && m_waiting.begin()->first <= now && m_waiting.begin()->first != kNeverAgain) {
    CFileInfo* item = m_waiting.begin()->second;
    m_waiting.erase(m_waiting.begin());
    Entry& entry = m_entries[item];
    // A cycle that began while the item waited cleared its turn too.
    if (entry.cycle != m_nCycle) LockedWrite(item->m_hMutex, item->m_bTried, false);
    // The turn is read back after the possible clear, so an item tried in an older cycle comes
    // back fresh.
    MakeIdle(item, entry, LockedRead(item->m_hMutex, item->m_bTried));
  }
}

void CItemRotation::MakeIdle(CFileInfo* item, Entry& entry, bool tried) {
  entry.place = tried ? Place::kTried : Place::kFresh;
  (tried ? m_tried : m_fresh).emplace(entry.order, item);
}

CFileInfo* CItemRotation::FirstFresh() {
  while (!m_fresh.empty()) {
    CFileInfo* item = m_fresh.begin()->second;
    // An item that was assigned outside Pick is moved out instead of being handed out twice;
    // TakeBackReturned brings it back once its flag is cleared.
    if (!LockedRead(item->m_hMutex, item->m_bAssigned)) return item;
    // Assigned by someone else: it counts as handed out.
    m_fresh.erase(m_fresh.begin());
    m_entries[item].place = Place::kOut;
    m_out.push_back(item);
  }
  return nullptr;
}

void CItemRotation::BeginCycle() {
  ++m_nCycle;
  // Every tried item becomes fresh with its turn cleared; because orders are unique, merge keeps
  // list order and leaves m_tried empty.
  for (const auto& [order, item] : m_tried) {
    LockedWrite(item->m_hMutex, item->m_bTried, false);
    m_entries[item].place = Place::kFresh;
  }
  m_fresh.merge(m_tried);
  // Items still out lose their turn as well, so they come back fresh in the new cycle.
  for (CFileInfo* item : m_out) LockedWrite(item->m_hMutex, item->m_bTried, false);
}
