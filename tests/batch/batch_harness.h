// What the batch tests share: a download manager with its receiver on the
// test's main thread, a log that records every line, and a run loop that pumps
// the main thread (which answers the scheduler's messages) until the batch
// ends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "engine/download_manager.h"
#include "engine/queue_receiver.h"
#include "protocols/log_target.h"
#include "support/servers.h"

namespace ferrow::test {

// Keeps every line of the batch log, from whichever thread wrote it.
class RecordingLog : public CLogTarget {
 public:
  void LogReply(const std::string& text) override { Add(text); }
  void LogCommand(const std::string& text) override { Add(text); }
  void LogStatus(const std::string& text) override { Add(text); }

  // Lines that contain `needle`.
  int Count(const std::string& needle) const;
  std::string Text() const;

 private:
  void Add(const std::string& text);
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// The receiver as the front ends use it, saving the list file after every
// change of the queue.
class SavingReceiver : public CQueueReceiver {
 public:
  SavingReceiver(CDownloadManager& manager, std::string listFile)
      : CQueueReceiver(manager), m_listFile(std::move(listFile)) {}
  std::vector<std::string> rejected;
  // Runs after each save, while the scheduler may wait for the receiver.
  std::function<void()> afterSave;
  // Runs on each refresh message (1034) that arrives.
  std::function<void()> onRefreshMessage;

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  void OnQueueChanged() override;
  void OnUrlRejected(const std::string& url) override { rejected.push_back(url); }

 private:
  std::string m_listFile;
};

struct BatchLimits {
  int maxThreads = 5;
  int perSite = 2;
  int retryTime = 1;
  bool eager = false;
};

// One batch in a private download folder.
class Batch {
 public:
  explicit Batch(const BatchLimits& limits = {});
  ~Batch();

  CDownloadManager& Manager() { return m_manager; }
  RecordingLog& Log() { return m_log; }
  std::string DownloadDir() const { return m_downloadDir; }
  std::string ListFile() const { return m_listFile; }
  void SetDownloadDir(const std::string& dir);
  // `hook` runs whenever the receiver has saved a change of the queue.
  void AfterEachSave(std::function<void()> hook) { m_receiver.afterSave = std::move(hook); }
  // `hook` runs on the receiver's thread whenever the scheduler asks for a refresh.
  void OnEachRefresh(std::function<void()> hook) { m_receiver.onRefreshMessage = std::move(hook); }

  // Queues a URL (fails the test when the queue refuses it).
  void Add(const std::string& url);
  // Starts the batch and pumps until the scheduler has ended by itself (true)
  // or `limit` has passed (false, the batch is then stopped). `watch` runs on
  // every pass of the loop; returning true from it stops the batch early.
  bool Run(std::chrono::seconds limit, const std::function<bool()>& watch = {});
  // Stops a running batch and waits until its threads have ended.
  void Stop();

  // Content of a downloaded file, relative to the download folder.
  std::string ReadLocal(const std::string& relPath) const;
  bool LocalExists(const std::string& relPath) const;
  // URLs of the queue, in order.
  std::vector<std::string> QueuedUrls();

 private:
  QTemporaryDir m_dir;
  std::string m_downloadDir;
  std::string m_listFile;
  CDownloadManager m_manager;
  RecordingLog m_log;
  SavingReceiver m_receiver;
};

// The scheduler's clock, set by the test while a TestClockInUse lives. Every
// read is counted: the scheduler reads it at least once a step, so a test can
// wait for steps to pass without timing them.
extern std::atomic<std::int64_t> g_clockNow;
extern std::atomic<int> g_clockReads;

class TestClockInUse {
 public:
  TestClockInUse();
  ~TestClockInUse();
};

// Established TCP connections from this machine to each of `ports` on
// 127.0.0.1, counted from the client's side (/proc/net/tcp).
std::map<unsigned, int> ClientConnections(const std::vector<unsigned>& ports);

// Three slow sites (vsftpd limits the rate to 200 kB/s) with three files of
// `size` bytes each, "sS/fI", queued in a batch: more than the limits let run
// at once, and long enough to watch.
class SlowSites {
 public:
  SlowSites(Batch& batch, std::size_t size);
  bool Started() const { return m_started; }
  const std::vector<unsigned>& Ports() const { return m_ports; }
  // Every file is in the download folder, byte for byte.
  void ExpectAllFetched(Batch& batch) const;

 private:
  std::vector<std::unique_ptr<VsftpdServer>> m_servers;
  std::vector<unsigned> m_ports;
  std::string m_bytes;
  bool m_started = true;
};

// The most connections to the sites open at once, per site and in all, over
// the samples taken.
struct ConnectionPeaks {
  // Takes a sample; returns the connections open in all now.
  int Sample(const std::vector<unsigned>& ports);
  int mostPerSite = 0;
  int mostInAll = 0;
};

// Bytes that exercise a binary transfer: every byte value, CR LF pairs, zeros.
std::string BinaryBytes(std::size_t size, unsigned seed);

}  // namespace ferrow::test
