#pragma once
// The batch at a glance: its total speed, how many items are running,
// waiting and failed, and how far the whole batch has come, for the status
// bar, the window title and the tray tip.
#include <QString>
#include <cstdint>

class CDownloadManager;

struct CBatchTotals {
  std::int64_t speed = 0;  // bytes a second, all transfers together
  int running = 0;         // assigned to a worker
  int waiting = 0;         // queued, to be tried
  int failed = 0;          // given up (MaxTries)
  // Fetched since the batch started, and the part of the running items done.
  int fetched = 0;
  double runningDone = 0;

  // The share of the batch done, 0 to 100: fetched items and the done part
  // of running ones, of every item the batch has had to fetch.
  int Percent() const;
  // "1.2 MB/s - 2 running, 3 waiting, 1 failed".
  QString Text() const;
};

// Counts the queue as it is now; `fetched` items have left it since the
// batch started.
CBatchTotals CountBatch(CDownloadManager& manager, int fetched);
