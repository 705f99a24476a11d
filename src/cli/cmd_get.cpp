// ferrow-cli get: fetches one ftp://, ftpes://, ftps://, http:// or https://
// file at once,
// outside the queue, with the same client and the same steps as a batch
// worker: log in, change to the directory, retrieve with resume; or connect
// and GET with a byte range. Redirects are followed here rather than queued.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/stop_signals.h"
#include "engine/download_manager.h"
#include "engine/failure_words.h"
#include "engine/item_paths.h"
#include "engine/segmented_fetch.h"
#include "engine/url.h"
#include "platform/mutex.h"
#include "platform/rate_limiter.h"
#include "platform/thread.h"
#include "protocols/exceptions.h"
#include "protocols/ftp_client.h"
#include "protocols/log_target.h"
#include "protocols/redirect.h"

namespace {

constexpr int kMaxRedirects = 10;
constexpr int kTimeoutSeconds = 60;  // every wait of the client, as a batch worker has it
constexpr int kProgressPeriodMs = 200;

// ---------------------------------------------------------------------------
// What the user asked for

// An http fragment is never sent to the server; dropping it before parsing
// keeps it out of the request and the file name. ("#" is an ordinary
// character of FTP file names.)
bool SplitUrl(const std::string& url, CUrlParts& parts) {
  const bool http = url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
  return ParseUrl(http ? url.substr(0, url.find('#')) : url, parts);
}

bool IsHttp(const CUrlParts& parts) { return IsHttpScheme(parts.scheme); }

// As a batch worker saves it.
std::string LocalPath(const CUrlParts& parts) {
  return LocalItemPath(parts.scheme, parts.host, parts.port, parts.dir, parts.name);
}

// ---------------------------------------------------------------------------
// The fetch, run on its own thread like a batch worker

// Shared between the fetching thread and the main thread, which draws the
// progress and raises the abort flag on Ctrl-C: the client's abort flag stops
// the fetch cleanly, so the partial file is closed and a later get resumes
// it. The flag and the counters are guarded by m_mutex (the client takes it
// too); the rest is read only after the fetching thread has ended.
struct CGetJob {
  std::string strUrl;
  std::string strBaseDir;
  bool bPassive = false;
  int nLowSpeedLimit = 0;  // bytes per second; 0: none
  int nLowSpeedTime = 0;
  int nSegments = kDefaultSegments;
  CMutex m_mutex;
  bool m_bAbort = false;
  std::int32_t m_nSpeed = 0;
  std::int64_t m_nBytes = 0;
  std::int64_t m_nSize = -1;  // the whole file, -1 while unknown
  std::string strError;
  // Why the last attempt failed, in words, the error name after them.
  std::string strDetail;
};

// A failure of ours, beside the engine's own CTarnException codes.
struct CGetFailure {
  std::string strMessage;
};

bool IsRemoteDirectory(CFtpClient& client, const std::string& name) {
  try {
    return client.ChangeDir(name);
  } catch (const CTarnException& error) {
    if (error.GetErrorCode() == TARN_ERROR_ABORT || error.GetErrorCode() == TARN_ERROR_TIMEOUT) throw;
    return false;
  }
}

void FetchWith(CFtpClient& client, CGetJob& job, const CUrlParts& url) {
  if (IsHttp(url)) {
    client.ConnectHttp(url.host, url.port, url.scheme == EUrlScheme::kHttps);
    if (!client.HttpGet(LocalPath(url), HttpRequestPath(url.dir, url.name), job.strBaseDir))
      throw CTarnException(TARN_ERROR_FILECREATE, nullptr, false);
    return;
  }
  if (url.name.empty()) throw CGetFailure{"names a directory, not a file"};
  client.FtpConnect(url.host, url.user, url.password, url.port, FtpSecurityOf(url.scheme));
  client.GetCurrentDir();
  client.ChangeDir(url.dir);
  if (IsRemoteDirectory(client, url.name)) throw CGetFailure{"names a directory, not a file"};
  client.Retrieve(LocalPath(url), url.dir + url.name, job.strBaseDir, nullptr);
}

// With more than one segment, a file the server sends in parts (HTTP byte
// ranges, FTP REST) comes over that many connections; with one, only a
// partial file that was fetched in segments goes on so.
std::unique_ptr<CSegmentedFetch> Segments(CGetJob& job, CLogTarget* log, const CUrlParts& url) {
  CSegmentSettings settings;
  settings.nSegments = job.nSegments;
  settings.nTimeoutSeconds = kTimeoutSeconds;
  settings.nLowSpeedLimit = job.nLowSpeedLimit;
  settings.nLowSpeedTime = job.nLowSpeedTime;
  settings.pLog2 = log;
  settings.pMutex = &job.m_mutex;
  settings.pAbort = &job.m_bAbort;
  settings.pSpeed = &job.m_nSpeed;
  settings.pBytes = &job.m_nBytes;
  settings.pSize = &job.m_nSize;
  settings.bOwnConnectionStaysOpen = !IsHttp(url);  // the FTP control connection
  const std::string requestPath = HttpRequestPath(url.dir, url.name);
  return std::make_unique<CSegmentedFetch>(
      settings, [url, requestPath](CFtpClient& client, int fd, const std::string& path, std::int64_t start,
                                   const std::atomic<std::int64_t>& end) {
        if (IsHttp(url)) {
          client.ConnectHttp(url.host, url.port, url.scheme == EUrlScheme::kHttps);
          client.HttpGetSegment(fd, path, requestPath, start, end);
          return;
        }
        client.FtpConnect(url.host, url.user, url.password, url.port, FtpSecurityOf(url.scheme));
        client.RetrieveSegment(fd, path, url.dir + url.name, start, end);
      });
}

// One attempt on one URL. Raises the engine's exceptions (a redirect among
// them) or CGetFailure. The client is gone when this returns or raises, so
// its files are closed.
void FetchOnce(CGetJob& job, CLogTarget* log, const CUrlParts& url) {
  CFtpClient client(&job.m_bAbort, &job.m_nSpeed, &job.m_nBytes, &job.m_mutex, kTimeoutSeconds);
  client.SetLog2(log);
  client.SetPassive(job.bPassive);
  client.SetLowSpeedLimit(job.nLowSpeedLimit, job.nLowSpeedTime);
  {
    CMutexLock lock(job.m_mutex);
    job.m_nSize = -1;  // a redirected attempt's size is not this one's
  }
  client.SetSizeOutput(&job.m_nSize);
  const std::unique_ptr<CSegmentedFetch> segments = Segments(job, log, url);
  client.SetSegmentedTransfer(segments.get());
  try {
    FetchWith(client, job, url);
  } catch (const CTarnException& error) {
    if (error.GetErrorCode() != TARN_ERROR_REDIRECT)
      job.strDetail = FailureLogLine(FailureDetailOf(error.GetErrorCode(), client));
    throw;
  }
}

// The URL as a message names it: a password of the user's never shows.
std::string UrlForMessages(const std::string& url, const CUrlParts& parts) {
  if (parts.password.empty() || parts.password == kDefaultPassword) return url;
  return ShownUrl(parts.scheme, parts.host, parts.port, parts.user, parts.password, parts.dir + parts.name, false);
}

// Follows redirects; returns the exit status and leaves the reason of a
// failure in job.strError. `log` may be null.
int RunJob(CGetJob& job, CLogTarget* log) {
  std::string url = job.strUrl;
  for (int redirects = 0;; ++redirects) {
    CUrlParts parts;
    if (!SplitUrl(url, parts)) {
      job.strError = "redirected to an unsupported URL: " + url;
      return kExitFailure;
    }
    try {
      FetchOnce(job, log, parts);
      return kExitOk;
    } catch (const CTarnRedirectException& redirect) {
      if (redirects == kMaxRedirects) {
        job.strError = "too many redirects (more than " + std::to_string(kMaxRedirects) + "), last from " + url;
        return kExitFailure;
      }
      url = ResolveRedirect(url, redirect.m_strLocation);
      if (log) log->LogStatus("Redirected to " + url);
    } catch (const CTarnException& error) {
      job.strError = UrlForMessages(url, parts) + ": " + job.strDetail;
      return kExitFailure;
    } catch (const CGetFailure& failure) {
      job.strError = url + " " + failure.strMessage;
      return kExitFailure;
    }
  }
}

// ---------------------------------------------------------------------------
// Progress

// Bytes per second over the last few seconds of samples. The first sample
// with bytes is the base, so a resume offset never counts as speed.
class CSpeedMeter {
 public:
  double Add(std::int64_t bytes) {
    // The client updates the count every half second or so: in between the
    // last figure stands.
    if (!m_samples.empty() && bytes == m_samples.back().second) return m_dSpeed;
    const auto now = std::chrono::steady_clock::now();
    if (!m_samples.empty() && bytes < m_samples.back().second) m_samples.clear();  // a new attempt
    m_samples.emplace_back(now, bytes);
    while (m_samples.size() > 2 && now - m_samples[1].first >= kWindow) m_samples.pop_front();
    const std::chrono::duration<double> span = now - m_samples.front().first;
    m_dSpeed = span.count() < 0.5 ? 0 : static_cast<double>(bytes - m_samples.front().second) / span.count();
    return m_dSpeed;
  }

 private:
  static constexpr std::chrono::seconds kWindow{3};
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> m_samples;
  double m_dSpeed = 0;
};

std::string ProgressLine(std::int64_t bytes, double speed, std::int64_t size) {
  std::string line = FormatBytes(bytes);
  if (size > 0) line += " of " + FormatBytes(size) + " " + ProgressBar(bytes, size);
  line += "  " + (speed > 0 ? FormatBytes(static_cast<std::int64_t>(speed)) + "/s" : std::string("--"));
  return line;
}

// The log lines and the progress line share stderr. Only the main thread
// writes here: the fetching thread's log lines wait in the CConsoleLog.
class CConsole {
 public:
  explicit CConsole(bool showProgress) : m_bShowProgress(showProgress) {}

  bool ShowsProgress() const { return m_bShowProgress; }

  void WriteLines(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    if (m_bProgressDrawn) std::fputs("\r\x1b[K", stderr);
    m_bProgressDrawn = false;
    for (const std::string& line : lines) std::fprintf(stderr, "%s\n", ConsoleText(line).c_str());
    std::fflush(stderr);
  }

  void DrawProgress(const std::string& text) {
    std::fprintf(stderr, "\r%s\x1b[K", ConsoleText(text).c_str());
    std::fflush(stderr);
    m_bProgressDrawn = true;
  }

  // Leaves the last progress line on screen and moves below it.
  void EndProgress() {
    if (m_bProgressDrawn) std::fputc('\n', stderr);
    m_bProgressDrawn = false;
  }

 private:
  const bool m_bShowProgress;
  bool m_bProgressDrawn = false;
};

int WatchJob(CThread& thread, CGetJob& job, CConsole& console, CConsoleLog& log, const CStopSignals& signals) {
  bool abortSent = false;
  CSpeedMeter meter;
  std::string drawn;
  for (;;) {
    const bool ended = thread.Wait(kProgressPeriodMs);
    std::int64_t bytes = 0, size = -1;
    {
      CMutexLock lock(job.m_mutex);
      if (signals.Requested() && !abortSent) job.m_bAbort = abortSent = true;
      bytes = job.m_nBytes;
      size = job.m_nSize;
    }
    console.WriteLines(log.Take());
    if (bytes > 0 && console.ShowsProgress()) {
      const std::string line = ProgressLine(bytes, meter.Add(bytes), size);
      if (line != drawn) console.DrawProgress(drawn = line);
    }
    if (ended) break;
  }
  console.EndProgress();
  return thread.GetExitCode();
}

// ---------------------------------------------------------------------------
// The command

// The settings, overridden by the options: base directory, passive mode,
// low-speed limit and rate limit.
bool ChooseSettings(const CCommandContext& context, CGetJob& job, std::string& error) {
  const CDownloadManager settings;
  job.strBaseDir = context.options.Value("output", settings.GetDownloadPath());
  job.bPassive = context.options.Has("passive") || settings.GetPassive();
  std::optional<int> limit = settings.GetLowSpeedLimit(), time = settings.GetLowSpeedTime();
  std::optional<int> segments = settings.GetSegments();
  if (!context.options.Number("speed-limit", kMinLowSpeedLimit, kMaxLowSpeedLimit, limit, error) ||
      !context.options.Number("speed-time", kMinLowSpeedTime, kMaxLowSpeedTime, time, error) ||
      !context.options.Number("segments", kMinSegments, kMaxSegments, segments, error))
    return false;
  job.nSegments = *segments;
  job.nLowSpeedLimit = *limit;
  job.nLowSpeedTime = *time;
  // The settings' manager has put the stored limit in force; the option overrides it.
  std::optional<int> rate;
  if (!LimitRateOption(context.options, rate, error)) return false;
  if (rate) CRateLimiter::Program().SetRate(*rate);
  return true;
}

int RunGet(const CCommandContext& context) {
  const std::vector<std::string>& args = context.options.m_args;
  if (args.empty()) return UsageError(context, "no URL given");
  if (args.size() > 1) return UsageError(context, "one URL only");
  CUrlParts parts;
  if (!SplitUrl(args[0], parts)) return UsageError(context, std::string(kNotAUrl) + ": " + args[0]);
  if (!IsHttp(parts) && parts.name.empty())
    return UsageError(context, args[0] + " names a directory; get fetches one file");

  CGetJob job;
  job.strUrl = args[0];
  std::string error;
  if (!ChooseSettings(context, job, error)) return UsageError(context, error);
  if (job.strBaseDir.empty()) return UsageError(context, "the download directory is empty");
  std::error_code dirError;
  std::filesystem::create_directories(job.strBaseDir, dirError);
  if (dirError)
    return Failure(context, "Cannot create " + job.strBaseDir + ": " + dirError.message() + " (" +
                                GetTarnErrorName(TARN_ERROR_FILECREATE) + ")");

  CConsole console(::isatty(STDERR_FILENO) == 1);
  CConsoleLog log;
  CLogTarget* const logTarget = context.options.Has("verbose") ? &log : nullptr;
  CThread thread([&job, logTarget] { return RunJob(job, logTarget); }, false);
  CStopSignals signals;
  thread.Resume();
  const int status = WatchJob(thread, job, console, log, signals);
  return status == kExitOk ? kExitOk : Failure(context, job.strError);
}

}  // namespace

const CCommand kGetCommand = {
    "get",
    "URL",
    "Fetch one ftp://, ftpes://, ftps://, http:// or https:// file now, without queueing it",
    "Fetches the file into DIR/host/directory/name, where DIR is the -o option or\n"
    "else the DownloadPath setting. A partial local file is resumed (FTP rest,\n"
    "HTTP byte range). An HTTP redirect is followed to an ftp://, http:// or\n"
    "https:// target, at most 10 times; a relative target is resolved against the\n"
    "URL that was asked for. An http URL ending in \"/\" is saved as index.html; an\n"
    "ftp URL must name a file. Options may come before or after the URL.\n"
    "\n"
    "An https://, ftpes:// or ftps:// server must show a certificate for its host\n"
    "name that the system trusts (OpenSSL's trust store; SSL_CERT_FILE names\n"
    "another one); otherwise the fetch fails with TARN_ERROR_CERTIFICATE and the\n"
    "reason, before any log-in is sent. ftpes:// secures a connection to port 21\n"
    "with AUTH TLS, ftps:// speaks TLS from the first byte (port 990); their data\n"
    "connections are protected too, and nothing falls back to clear text.\n"
    "FTP data connections are active unless --passive is given or the Passive\n"
    "setting is 1.\n"
    "\n"
    "With --speed-limit, a transfer slower than that many bytes a second over\n"
    "--speed-time seconds ends with TARN_ERROR_TIMEOUT, as curl's --speed-limit does.\n"
    "With --limit-rate (default: the LimitRate setting) the transfer moves at most\n"
    "RATE bytes a second, written as for curl and wget: 500000, 500K, 2.5M, 1G\n"
    "(K, M, G: 1024, 1024^2, 1024^3); 0 lifts the limit. Time spent waiting for\n"
    "it does not count against --speed-limit.\n"
    "\n"
    "With --segments N (default: the Segments setting) a file of at least 2 MiB\n"
    "from an http(s) server that answers a byte range with 206 comes over up to N\n"
    "connections at once, each fetching a part of at least 1 MiB; a connection\n"
    "that is done takes over half of the largest part left. A server that sends\n"
    "the whole file instead is read over one connection. Stopped or killed, the\n"
    "fetch resumes every part where it stopped: NAME.ferrow-segments beside the\n"
    "partial file records them until the file is whole.\n"
    "\n"
    "On a terminal, progress is shown on stderr. With -v the protocol log is\n"
    "printed on stderr, one \"[thread id] text\" line per reply, command and status.\n"
    "\n"
    "Exit status: 0 the file was fetched; 1 the fetch failed, and stderr names the\n"
    "error (for example TARN_ERROR_FILEUNAVAILABLE for a missing file); 2 a usage\n"
    "error, including a URL that is not a well-formed URL of those schemes.\n",
    {
        {"output", 'o', "DIR", "base directory of the download (default: the DownloadPath setting)"},
        {"speed-limit", 0, "BYTES", "end the transfer when slower than BYTES a second over --speed-time"
                                    " (default: the LowSpeedLimit setting, 0: never)"},
        {"speed-time", 0, "S", "seconds over which --speed-limit is measured (default: LowSpeedTime)"},
        {"segments", 0, "N", "fetch the file over up to N connections at once (default: the Segments"
                             " setting, 1)"},
        {"limit-rate", 0, "RATE", "at most RATE bytes a second, as 500K or 2M (default: LimitRate, 0: none)"},
        {"verbose", 'v', "", "print the protocol log on stderr"},
        {"passive", 0, "", "FTP data connections in passive mode (EPSV, PASV)"},
    },
    RunGet,
};
