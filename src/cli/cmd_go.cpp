// ferrow-cli go: runs the batch on the queue of the list file until the queue
// is empty. This thread plays the queue view's part for the engine: it removes
// finished items and emptied sites, queues the URLs the workers find, saves the
// list file after its changes (paced, see CListFileSaver), and shows the
// progress.
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/stop_signals.h"
#include "engine/download_manager.h"
#include "engine/fileinfo.h"
#include "engine/list_file.h"
#include "engine/list_file_lock.h"
#include "engine/queue_receiver.h"
#include "engine/retry_limit.h"
#include "engine/scheduler.h"
#include "engine/siteinfo.h"
#include "engine/url.h"
#include "platform/pump.h"
#include "platform/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitInterrupted = 130;
constexpr int kLoopPauseMs = 100;
constexpr auto kEagerSaveFloor = std::chrono::milliseconds(250);
constexpr auto kTerminalRedraw = std::chrono::milliseconds(250);
constexpr auto kPlainProgressPeriod = std::chrono::seconds(5);

// ---------------------------------------------------------------------------
// Output

std::string DisplayUrlOf(CSiteInfo& site, CFileInfo& item) {
  CMutexLock lock(site.m_hMutex);
  return DisplayUrl(site.GetScheme(), site.GetHost(), site.m_nPort, item.GetFullPath());
}

struct CRunningItem {
  std::string url;
  std::int64_t bytes = 0;
  std::int64_t size = -1;
  std::int32_t speed = 0;
  bool transferring = false;
};

// Only the items that workers hold: a walk over a queue of many thousands
// several times a second would cost more than the transfers.
std::vector<CRunningItem> RunningItems(CDownloadManager& manager) {
  std::vector<CRunningItem> items;
  CMutexLock lock(manager.GetMutex());
  for (int s = 0; CSiteInfo* site = manager.GetSiteAt(s); ++s) {
    for (CFileInfo* item : site->GetAssignedItems()) {
      // The site's mutex comes before the item's, so the URL is built first.
      CRunningItem running{DisplayUrlOf(*site, *item)};
      CMutexLock itemLock(item->m_hMutex);
      if (!item->m_bAssigned) continue;
      running.bytes = item->m_nBytes;
      running.size = item->m_nSize;
      running.speed = item->m_nSpeed;
      running.transferring = item->m_bTransferring;
      items.push_back(running);
    }
  }
  return items;
}

// One line per item; on a terminal a second one with the bar, where the size
// is known.
void AddItemLines(const CRunningItem& item, bool withBar, std::vector<std::string>& lines) {
  if (!item.transferring) {
    lines.push_back("  " + item.url + "  connecting...");
    return;
  }
  std::string line = "  " + item.url + "  " + FormatBytes(item.bytes);
  if (item.size >= 0) line += " of " + FormatBytes(item.size);
  lines.push_back(line + "  " + FormatBytes(item.speed) + "/s");
  if (withBar && item.size >= 0) lines.push_back("    " + ProgressBar(item.bytes, item.size));
}

std::string StatusLine(CDownloadManager& manager) {
  int running = 0, capacity = 0, transferring = 0;
  if (!manager.GetStatus(running, capacity, transferring)) return "Stopped";
  char text[96];
  std::snprintf(text, sizeof text, "%d Transferring, %d Attempting, %d Idle", transferring, running - transferring,
                capacity - running);
  return text;
}

// On a terminal: the status line and one line per running item, redrawn in
// place. Elsewhere: the same lines now and then, as plain text.
class CProgressDisplay {
 public:
  explicit CProgressDisplay(bool terminal) : m_bTerminal(terminal) {}

  // Lines that stay (log lines, finished items): printed above the display.
  void PrintLines(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    Erase();
    for (const auto& line : lines) std::cout << ConsoleText(line) << "\n";
    std::cout.flush();
    // On a terminal the display comes back below at once; plain output keeps
    // its calm pace.
    if (m_bTerminal) m_bDrawnOnce = false;
  }

  void Update(CDownloadManager& manager) {
    const auto now = Clock::now();
    const auto period = m_bTerminal ? std::chrono::duration_cast<Clock::duration>(kTerminalRedraw)
                                    : std::chrono::duration_cast<Clock::duration>(kPlainProgressPeriod);
    if (m_bDrawnOnce && now - m_lastDraw < period) return;
    m_bDrawnOnce = true;
    m_lastDraw = now;
    std::vector<std::string> lines{StatusLine(manager)};
    for (const auto& item : RunningItems(manager)) AddItemLines(item, m_bTerminal, lines);
    for (auto& line : lines) line = ConsoleText(line);
    m_bTerminal ? Redraw(lines) : PrintPlain(lines);
  }

  // The live lines go; what stays is the log and the summary that follows.
  void Finish() {
    Erase();
    std::cout.flush();
  }

 private:
  void Redraw(std::vector<std::string> lines) {
    Erase();
    const std::size_t width = TerminalWidth();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // A line that wraps would throw the count of lines to erase off.
      if (lines[i].size() >= width) lines[i] = lines[i].substr(0, width - 1);
      std::cout << lines[i] << (i + 1 < lines.size() ? "\n" : "");
    }
    std::cout.flush();
    m_nDrawn = lines.size();
  }

  void PrintPlain(const std::vector<std::string>& lines) {
    for (const auto& line : lines) std::cout << line << "\n";
    std::cout.flush();
  }

  // Moves to the start of the display and clears it; the cursor stays on the
  // display's last line between redraws.
  void Erase() {
    if (!m_bTerminal || m_nDrawn == 0) return;
    std::cout << "\r";
    if (m_nDrawn > 1) std::cout << "\x1b[" << m_nDrawn - 1 << "A";
    std::cout << "\x1b[J";
    m_nDrawn = 0;
  }

  static std::size_t TerminalWidth() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
    return 80;
  }

  bool m_bTerminal;
  std::size_t m_nDrawn = 0;
  bool m_bDrawnOnce = false;
  Clock::time_point m_lastDraw;
};

// ---------------------------------------------------------------------------
// The engine's messages

// Posted by the receiver to itself: the URLs queued since are to be saved.
constexpr UINT WM_GO_SAVE_QUEUED = WM_USER + 50;

// When the list file is saved: the URLs that workers find (the entries of a
// folder, thousands at a time) together, once the messages that came with
// them are handled; any other change (an item fetched, a site deleted) at
// once at the default pace, and in eager mode, where items end
// by the hundred a second, as often as a paced save allows and at most four
// times a second: each save syncs the disk, and a save made while the
// scheduler waits for an item's removal holds back the next item.
class CGoReceiver : public CQueueReceiver {
 public:
  CGoReceiver(CDownloadManager& manager, const CCommandContext& context)
      : CQueueReceiver(manager), m_saver(manager, context.listPath, kEagerSaveFloor) {}

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_GO_SAVE_QUEUED) {
      m_bSavePosted = false;
      Save();
      return 0;
    }
    if (message == WM_QUEUE_ITEM_DONE) NoteFinished(*reinterpret_cast<CSiteInfo*>(wParam),
                                                    *reinterpret_cast<CFileInfo*>(lParam));
    m_bQueuing = message == WM_QUEUE_ADD_URL;
    return CQueueReceiver::HandleMessage(message, wParam, lParam);
  }

  std::vector<std::string> TakeLines() { return std::exchange(m_lines, {}); }
  bool SaveFailed() const { return m_bSaveFailed; }
  // Saves the changes that a paced save left for later.
  void SaveIfDue() { Report(m_saver.SaveIfDue(&m_error)); }

 protected:
  void OnQueueChanged() override {
    m_saver.Changed();
    if (!m_bQueuing) {
      Save();
    } else if (!m_bSavePosted) {
      m_bSavePosted = PostMessageTo(this, WM_GO_SAVE_QUEUED);
    }
  }
  void OnUrlRejected(const std::string& url) override { m_lines.push_back("Not queued: " + url); }

 private:
  void NoteFinished(CSiteInfo& site, CFileInfo& item) { m_lines.push_back("Done: " + DisplayUrlOf(site, item)); }

  void Save() {
    if (m_manager.GetEager()) {
      SaveIfDue();
    } else if (m_saver.HasUnsavedChanges()) {
      Report(m_saver.Save(&m_error));
    }
  }

  // A save that fails (a full disk) leaves the previous list file whole; the
  // run goes on with the queue in memory, and every later change tries again.
  void Report(bool saved) {
    if (saved) return;
    m_bSaveFailed = true;
    m_lines.push_back(m_error + "; the queue is kept in memory and saved again at the next change");
  }

  CListFileSaver m_saver;
  std::string m_error;
  std::vector<std::string> m_lines;
  bool m_bSaveFailed = false;
  // The message in hand queues a URL; a save of the URLs queued is posted.
  bool m_bQueuing = false;
  bool m_bSavePosted = false;
};

// Without -v the batch log stays unseen, all but the lines that explain a
// failure the user must act on (a full disk).
class CErrorLinesOnly : public CLogTarget {
 public:
  explicit CErrorLinesOnly(CLogTarget& target) : m_target(target) {}
  void LogReply(const std::string&) override {}
  void LogCommand(const std::string&) override {}
  void LogStatus(const std::string&) override {}
  void LogError(const std::string& text) override { m_target.LogError(text); }

 private:
  CLogTarget& m_target;
};

// ---------------------------------------------------------------------------
// Options

struct CGoSettings {
  std::optional<std::string> downloadDir;
  std::optional<int> threads, perSite, retryTime, maxTime, speedLimit, speedTime, maxTries, segments, limitRate;
  bool eager = false;
  bool verbose = false;
  bool passive = false;
};

bool ReadSettings(const COptions& options, CGoSettings& settings, std::string& error) {
  if (!options.m_args.empty()) {
    error = "go takes no arguments";
    return false;
  }
  if (options.Has("output")) {
    if (options.Value("output").empty()) {
      error = "the download directory is empty";
      return false;
    }
    settings.downloadDir = std::filesystem::absolute(options.Value("output")).lexically_normal().string();
  }
  settings.verbose = options.Has("verbose");
  settings.passive = options.Has("passive");
  settings.eager = options.Has("eager");
  return options.Number("threads", kMinMaxThreads, kMaxMaxThreads, settings.threads, error) &&
         options.Number("per-site", kMinMaxThreadsPerSite, kMaxMaxThreadsPerSite, settings.perSite, error) &&
         options.Number("retry-time", kMinRetryTime, kMaxRetryTime, settings.retryTime, error) &&
         options.Number("max-time", 1, 1000000000, settings.maxTime, error) &&
         options.Number("speed-limit", kMinLowSpeedLimit, kMaxLowSpeedLimit, settings.speedLimit, error) &&
         options.Number("speed-time", kMinLowSpeedTime, kMaxLowSpeedTime, settings.speedTime, error) &&
         options.Number("max-tries", kMinMaxTries, kMaxMaxTries, settings.maxTries, error) &&
         options.Number("segments", kMinSegments, kMaxSegments, settings.segments, error) &&
         LimitRateOption(options, settings.limitRate, error);
}

// For this run only: the manager's setters leave the profile alone.
void ApplySettings(CDownloadManager& manager, const CGoSettings& settings) {
  if (settings.downloadDir) manager.SetDownloadPath(*settings.downloadDir);
  if (settings.threads) manager.SetMaxThreads(*settings.threads);
  if (settings.perSite) manager.SetMaxThreadsPerSite(*settings.perSite);
  if (settings.retryTime) manager.SetRetryTime(*settings.retryTime);
  if (settings.passive) manager.SetPassive(true);
  if (settings.speedLimit) manager.SetLowSpeedLimit(*settings.speedLimit);
  if (settings.speedTime) manager.SetLowSpeedTime(*settings.speedTime);
  if (settings.eager) manager.SetEager(true);
  if (settings.maxTries) manager.SetMaxTries(*settings.maxTries);
  if (settings.segments) manager.SetSegments(*settings.segments);
  if (settings.limitRate) manager.SetLimitRate(*settings.limitRate);
}

// The items given up on, each with why, so that the user can mend them.
void PrintFailedItems(CDownloadManager& manager) {
  const std::vector<CFailedItem> failed = FailedItems(manager);
  if (failed.empty()) return;
  std::cout << failed.size() << (failed.size() == 1 ? " item" : " items")
            << " failed and will not be tried again (see retry):\n";
  for (const CFailedItem& item : failed)
    std::cout << "  " << ConsoleText(item.url) << (item.why.empty() ? "" : ": " + ConsoleText(item.why)) << "\n";
}

// ---------------------------------------------------------------------------
// The run

int CountItems(CDownloadManager& manager) {
  CMutexLock lock(manager.GetMutex());
  int count = 0;
  for (int s = 0; CSiteInfo* site = manager.GetSiteAt(s); ++s) count += site->GetItemCount();
  return count;
}

int RunGo(const CCommandContext& context) {
  CGoSettings settings;
  std::string error;
  if (!ReadSettings(context.options, settings, error)) return UsageError(context, error);

  // One run per list file: a second would fetch the same items into the same
  // files and save its own queue over the first one's.
  CListFileLock lock(context.listPath);
  if (!ClaimQueueFile(context, lock, std::chrono::milliseconds(0))) return kExitFailure;
  CDownloadManager manager;
  if (!OpenQueueFile(context, manager)) return kExitFailure;
  ApplySettings(manager, settings);
  std::error_code ignored;
  std::filesystem::create_directories(manager.GetDownloadPath(), ignored);
  if (!std::filesystem::is_directory(manager.GetDownloadPath()))
    return Failure(context, "Cannot create the download directory " + manager.GetDownloadPath());

  // The list file is saved after the queue's changes, so even a second Ctrl-C,
  // which ends the program at once, loses no item of the queue.
  CStopSignals signals;
  CGoReceiver receiver(manager, context);
  CConsoleLog log;
  CErrorLinesOnly errorLines(log);
  CProgressDisplay display(::isatty(STDOUT_FILENO) == 1);
  std::optional<Clock::time_point> deadline;
  if (settings.maxTime) deadline = Clock::now() + std::chrono::seconds(*settings.maxTime);

  manager.Start(&receiver, settings.verbose ? static_cast<CLogTarget*>(&log) : &errorLines);
  bool interrupted = false;
  bool stopping = false;
  while (manager.IsRunning()) {
    // The scheduler's end posts a message, which ends the pause at once.
    PumpFor(kLoopPauseMs, [&] {
      manager.WaitForScheduler(false);
      return !manager.IsRunning();
    });
    if (!stopping && (signals.Requested() || (deadline && Clock::now() >= *deadline))) {
      interrupted = signals.Requested();
      stopping = true;
      display.PrintLines({interrupted ? "Stopping..." : "Time is up, stopping..."});
      manager.RequestStop();
    }
    manager.WaitForScheduler(false);
    receiver.SaveIfDue();
    display.PrintLines(log.Take());
    display.PrintLines(receiver.TakeLines());
    if (manager.IsRunning()) display.Update(manager);
  }
  // Messages the workers posted before the end still change the queue.
  PumpMessages(1);
  display.PrintLines(log.Take());
  display.PrintLines(receiver.TakeLines());
  display.Finish();

  if (!SaveQueueFile(context, manager) || receiver.SaveFailed()) return kExitFailure;
  const int left = CountItems(manager);
  if (left > 0) {
    std::cout << left << (left == 1 ? " item" : " items") << " left in the queue.\n";
    PrintFailedItems(manager);
  } else {
    std::cout << "The queue is empty.\n";
  }
  if (interrupted) return kExitInterrupted;
  return left == 0 ? kExitOk : kExitFailure;
}

}  // namespace

const CCommand kGoCommand = {
    "go",
    "",
    "Download everything in the queue",
    "Runs the batch until the queue is empty: each item is fetched into the\n"
    "download directory under host, remote directory and name; a failed item\n"
    "stays queued and is tried again in a later pass. With --eager (or the\n"
    "setting Eager 1) every transfer the limits allow starts at once, and a\n"
    "failed item is tried again after RetryTime seconds. The list file is saved\n"
    "after every change, the entries of a folder together, and in eager mode as\n"
    "often as it can while saving takes at most a tenth of the time. Ctrl-C\n"
    "stops the run (exit status 130), keeping partial files for the next run\n"
    "to resume. Exit status 0 when the queue emptied, 1 when --max-time ran out\n"
    "with items left, or when every item left failed as often as --max-tries\n"
    "(MaxTries) allows; those are named, kept in the queue and not tried again\n"
    "until retry. Only one program at a time uses a list file: while another\n"
    "(the window, another go) has it open, go says so and exits with 1.\n"
    "A transfer slower than --speed-limit bytes a second over --speed-time seconds\n"
    "is ended and its item tried again in a later pass; a peer that trickles a\n"
    "byte now and then would otherwise hold a thread for ever. Off by default.\n"
    "With --segments N (Segments) a file of at least 2 MiB from an http(s) server\n"
    "that sends byte ranges comes over up to N connections at once, each counted\n"
    "against --threads and --per-site; one progress is shown for the file, and the\n"
    "log shows each connection with its own thread id. A run cut short resumes\n"
    "every part where it stopped (NAME.ferrow-segments beside the partial file\n"
    "keeps track until the file is whole).\n"
    "With --limit-rate (or the setting LimitRate) all transfers together move at\n"
    "most RATE bytes a second, each getting an equal share; RATE is written as\n"
    "for curl and wget: 500000, 500K, 2.5M, 1G (K, M, G: 1024, 1024^2, 1024^3).\n"
    "Time a transfer waits for its share does not count against --speed-limit.\n"
    "The options below apply to this run only; the settings stay as they are.\n",
    {
        {"output", 'o', "DIR", "download directory"},
        {"threads", 0, "N", "most transfers at once (MaxThreads)"},
        {"per-site", 0, "N", "most transfers at once on one site (MaxThreadsPerSite)"},
        {"retry-time", 0, "S", "seconds between passes over the queue (RetryTime)"},
        {"eager", 0, "", "start transfers as soon as the limits allow (Eager)"},
        {"max-time", 0, "S", "stop after S seconds"},
        {"speed-limit", 0, "BYTES", "end a transfer slower than BYTES a second over --speed-time (LowSpeedLimit)"},
        {"speed-time", 0, "S", "seconds over which --speed-limit is measured (LowSpeedTime)"},
        {"max-tries", 0, "N", "give an item up after N failed attempts; 0: never (MaxTries)"},
        {"segments", 0, "N", "fetch each large file over up to N connections at once (Segments)"},
        {"limit-rate", 0, "RATE", "most bytes a second of all transfers together, as 500K or 2M; 0: none (LimitRate)"},
        {"verbose", 'v', "", "print the batch log, each line \"[thread id] text\""},
        {"passive", 0, "", "FTP data connections in passive mode (Passive 1)"},
    },
    RunGo,
};
