// A queue of 100,000 items behaves as a small one does: order, duplicates,
// the list file, removal and the rotation of PickNextItem. (How long it takes
// is measured by bench/queue.sh, never here.)
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <malloc.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/download_manager.h"
#include "engine/fileinfo.h"
#include "engine/list_file.h"
#include "engine/siteinfo.h"

namespace {

constexpr int kItems = 100000;
constexpr int kSites = 7;

struct Expected {
  std::string host, dir, name;
};

std::string HostOf(int i) { return "h" + std::to_string(i % kSites); }
std::string DirOf(int i) { return "/d" + std::to_string(i % 13) + "/"; }
std::string NameOf(int i) { return "f" + std::to_string(i) + ".bin"; }

// The queue as host, directory and name per item, sites in list order.
std::vector<Expected> Walk(const CDownloadManager& manager) {
  std::vector<Expected> walked;
  for (int s = 0; CSiteInfo* site = manager.GetSiteAt(s); ++s)
    for (int i = 0; CFileInfo* item = site->GetItemAt(i); ++i)
      walked.push_back({site->GetHost(), item->GetDir(), item->GetName()});
  return walked;
}

bool operator==(const Expected& a, const Expected& b) {
  return a.host == b.host && a.dir == b.dir && a.name == b.name;
}

std::ostream& operator<<(std::ostream& out, const Expected& e) { return out << e.host << e.dir << e.name; }

// Items i of the sites in the order the sites were first seen, i ascending.
std::vector<Expected> InQueueOrder(const std::vector<int>& indexes) {
  std::vector<Expected> expected;
  for (int s = 0; s < kSites; ++s)
    for (int i : indexes)
      if (i % kSites == s) expected.push_back({HostOf(i), DirOf(i), NameOf(i)});
  return expected;
}

TEST(LargeQueue, AddingListingSavingLoadingAndRemovingKeepTheOrder) {
  CDownloadManager manager;
  std::vector<CFileInfo*> items(kItems);
  std::vector<CSiteInfo*> sites(kItems);
  std::vector<int> all;
  for (int i = 0; i < kItems; ++i) {
    ASSERT_TRUE(manager.AddUrl("ftp://" + HostOf(i) + DirOf(i) + NameOf(i), &sites[i], &items[i]));
    all.push_back(i);
    // Every tenth URL comes again: the queue keeps the item it has.
    if (i % 10 == 9) {
      CFileInfo* again = nullptr;
      ASSERT_TRUE(manager.AddUrl("ftp://" + HostOf(i / 2) + DirOf(i / 2) + NameOf(i / 2), nullptr, &again));
      ASSERT_EQ(again, items[i / 2]);
    }
  }
  ASSERT_EQ(manager.GetSiteCount(), kSites);
  ASSERT_EQ(Walk(manager), InQueueOrder(all));
  const std::vector<std::string> urls = manager.GetQueueUrls();
  ASSERT_EQ(urls.size(), static_cast<size_t>(kItems));
  const Expected last = InQueueOrder(all).back();
  EXPECT_EQ(urls.back().substr(urls.back().rfind("@")), "@" + last.host + ":21" + last.dir + last.name);

  QTemporaryDir dir;
  const std::string path = dir.filePath("queue.ftp").toStdString();
  std::string error;
  ASSERT_TRUE(SaveListFile(manager, path, &error)) << error;
  CDownloadManager loaded;
  ASSERT_TRUE(LoadListFile(loaded, path, &error)) << error;
  EXPECT_EQ(loaded.GetQueueUrls(), urls);

  // Every third item goes, the last first; the others keep their order and
  // their sites.
  std::vector<int> kept;
  for (int i = kItems - 1; i >= 0; --i) {
    if (i % 3 == 0) {
      manager.RemoveQueueItem(sites[i], items[i]);
    }
  }
  for (int i = 0; i < kItems; ++i)
    if (i % 3 != 0) kept.push_back(i);
  EXPECT_EQ(Walk(manager), InQueueOrder(kept));
  EXPECT_EQ(manager.FindSiteOfItem(items[kItems - 2]), sites[kItems - 2]);
  EXPECT_TRUE(sites[1]->HasItem(items[1]));

  ASSERT_TRUE(SaveListFile(manager, path, &error)) << error;
  CDownloadManager reloaded;
  ASSERT_TRUE(LoadListFile(reloaded, path, &error)) << error;
  EXPECT_EQ(Walk(reloaded), InQueueOrder(kept));
}

// One site of 100,000 items, four workers at a time: every item is handed
// out once, in list order; a fifth of them fail and get their next turn in a
// new cycle, again in list order, once every other item has had its turn.
TEST(LargeQueue, PickNextItemHandsOutEveryItemOnceACycleInListOrder) {
  constexpr int kLimit = 4;
  CSiteInfo site;
  std::vector<CFileInfo*> items;
  for (int i = 0; i < kItems; ++i) {
    CFileInfo* item = new CFileInfo("/d/", NameOf(i));
    ASSERT_TRUE(site.AddItem(item));
    items.push_back(item);
  }

  std::vector<CFileInfo*> handedOut;
  std::vector<CFileInfo*> failed;
  // Picks until the limit stops it, then ends the oldest worker: items whose
  // index is a multiple of 5 fail, the others are fetched and removed.
  std::vector<CFileInfo*> running;
  const auto endOldest = [&] {
    CFileInfo* item = running.front();
    running.erase(running.begin());
    LockedWrite(item->m_hMutex, item->m_bAssigned, false);
    if (std::stoi(item->GetName().substr(1)) % 5 == 0) {
      failed.push_back(item);
    } else {
      site.RemoveItem(item);
    }
  };
  while (static_cast<int>(handedOut.size()) < kItems) {
    while (static_cast<int>(running.size()) < kLimit && static_cast<int>(handedOut.size()) < kItems) {
      CFileInfo* item = site.PickNextItem(kLimit);
      ASSERT_NE(item, nullptr);
      handedOut.push_back(item);
      running.push_back(item);
    }
    if (static_cast<int>(handedOut.size()) < kItems) {
      ASSERT_EQ(site.PickNextItem(kLimit), nullptr) << "the limit holds";
    }
    endOldest();
  }
  EXPECT_EQ(handedOut, items);

  // The second cycle: the failed items, in list order, from the first on.
  while (!running.empty()) endOldest();
  std::vector<CFileInfo*> secondCycle;
  while (CFileInfo* item = site.PickNextItem(kLimit)) {
    secondCycle.push_back(item);
    LockedWrite(item->m_hMutex, item->m_bAssigned, false);
    if (static_cast<int>(secondCycle.size()) == static_cast<int>(failed.size())) break;
  }
  EXPECT_EQ(secondCycle, failed);
  EXPECT_EQ(site.GetItemCount(), kItems / 5);
}


// What an item costs in memory, the folder's name and the item's own name
// included (both longer than a string keeps inline), for the items of a
// folder as an expansion queues them. A hostile server can queue a million.
TEST(LargeQueue, AnItemOfAFolderCostsLessThanHalfAKilobyte) {
  constexpr int kCounted = 50000;
  const auto heapInUse = [] { return mallinfo2().uordblks; };
  if (heapInUse() == 0) GTEST_SKIP() << "the allocator in use keeps no count (a sanitizer's)";
  CDownloadManager manager;
  const std::size_t before = heapInUse();
  for (int i = 0; i < kCounted; ++i)
    ASSERT_TRUE(manager.AddUrl("ftp://host.example/pub/some/folder/deeper/file-number-" + std::to_string(i) + ".bin"));
  const double perItem = static_cast<double>(heapInUse() - before) / kCounted;
  EXPECT_LT(perItem, 480.0);
}

}  // namespace
