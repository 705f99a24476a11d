#pragma once
// The order in which a site hands its idle items to new workers, kept so that
// a pick costs about the same whatever the number of items (a walk over the
// whole list for every pick makes a queue cost its square).
//
// Each idle item is handed out once per cycle, in list order; a new cycle
// begins when every idle item has had its turn, and nothing is handed out
// while `limit` items are assigned. The item flags stay the truth: whoever
// clears an item's m_bAssigned (the scheduler, when a worker fails) gives it
// back, and the next pick notices. An item given back with m_nNotBefore
// later than the pick's `now` waits until then (eager mode's retry pacing);
// one at kNeverAgain waits until it is removed and added again.
//
// Not locked itself: its site calls it under the site's mutex.
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

class CFileInfo;

// For picks that keep no retry pacing: every item that waits is due.
constexpr std::int64_t kPickAnyTime = std::numeric_limits<std::int64_t>::max();

class CItemRotation {
 public:
  // `item` comes after every item added before it.
  void Add(CFileInfo* item);
  void Remove(const CFileInfo* item);

  // The item a new worker should fetch, or null; marks it tried and assigned.
  CFileInfo* Pick(int limit, std::int64_t now);

  // The items handed out and still assigned, in list order.
  std::vector<CFileInfo*> Assigned() const;

 private:
  enum class Place { kFresh, kTried, kOut, kWaiting };
  struct Entry {
    std::uint64_t order = 0;
    Place place = Place::kFresh;
    std::multimap<std::int64_t, CFileInfo*>::iterator wait;
    // The cycle in which the item began to wait.
    std::uint64_t cycle = 0;
  };

  void TakeBackReturned(std::int64_t now);
  void EndWaitsDue(std::int64_t now);
  void MakeIdle(CFileInfo* item, Entry& entry, bool tried);
  CFileInfo* FirstFresh();
  void BeginCycle();
  void Unplace(const CFileInfo* item, Entry& entry);

  std::unordered_map<const CFileInfo*, Entry> m_entries;
  // Idle items by list order: not yet handed out in this cycle, and handed out.
  std::map<std::uint64_t, CFileInfo*> m_fresh;
  std::map<std::uint64_t, CFileInfo*> m_tried;
  // Handed out by Pick and, when last seen, still assigned.
  std::vector<CFileInfo*> m_out;
  // Given back before their time, by the time they are due.
  std::multimap<std::int64_t, CFileInfo*> m_waiting;
  std::uint64_t m_nNextOrder = 0;
  std::uint64_t m_nCycle = 0;
};
