// ferrow-cli config [NAME VALUE]: shows the engine's settings, or writes one,
// with the ranges and messages of the Options dialog.
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "cli/commands.h"
#include "cli/console.h"
#include "engine/download_manager.h"
#include "engine/rate_text.h"
#include "platform/profile.h"

namespace {

// An integer setting by its profile key, with the inclusive lowest and highest value config will
// write for it.
struct CIntSetting {
  const char* key;
  int minimum;
  int maximum;
};

// Every setting config writes as a plain integer, matched by exact key in RunConfig; Passive and
// Eager share the flag bounds. LimitRate and DownloadPath are not here because their values need
// their own parsing.
const CIntSetting kIntSettings[] = {
    {kMaxThreadsKey, kMinMaxThreads, kMaxMaxThreads},
    {kMaxThreadsPerSiteKey, kMinMaxThreadsPerSite, kMaxMaxThreadsPerSite},
    {kRetryTimeKey, kMinRetryTime, kMaxRetryTime},
    {kPassiveKey, kMinFlag, kMaxFlag},
    {kLowSpeedLimitKey, kMinLowSpeedLimit, kMaxLowSpeedLimit},
    {kLowSpeedTimeKey, kMinLowSpeedTime, kMaxLowSpeedTime},
    {kEagerKey, kMinFlag, kMaxFlag},
    {kMaxQueueItemsKey, kMinMaxQueueItems, kMaxMaxQueueItems},
    {kMaxTriesKey, kMinMaxTries, kMaxMaxTries},
    {kSegmentsKey, kMinSegments, kMaxSegments},
};

// Like the dialog: surrounding blanks are fine, anything else that is not
// part of one decimal number is not.
bool ParseInteger(const std::string& text, long long* value) {
  // strtoll itself skips leading white space, so the loop below only has to allow trailing blanks.
  // " 12 " gives 12, while "12x" stops at the x and is refused.
  const char* begin = text.c_str();
  char* end = nullptr;
  // On overflow strtoll gives the extreme value, far outside every range.
  *value = std::strtoll(begin, &end, 10);
  // Nothing numeric was read, as with an empty text or "abc".
  if (end == begin) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  return true;
}

// Prints the values a CDownloadManager reports, with the two flags as 0 or 1. MaxQueueItems can be
// written through config but is not printed here.
int PrintSettings() {
  const CDownloadManager manager;
  std::cout << kMaxThreadsKey << "=" << manager.GetMaxThreads() << "\n"
            << kMaxThreadsPerSiteKey << "=" << manager.GetMaxThreadsPerSite() << "\n"
            << kRetryTimeKey << "=" << manager.GetRetryTime() << "\n"
            << kPassiveKey << "=" << (manager.GetPassive() ? 1 : 0) << "\n"
            << kLowSpeedLimitKey << "=" << manager.GetLowSpeedLimit() << "\n"
            << kLowSpeedTimeKey << "=" << manager.GetLowSpeedTime() << "\n"
            << kEagerKey << "=" << (manager.GetEager() ? 1 : 0) << "\n"
            << kMaxTriesKey << "=" << manager.GetMaxTries() << "\n"
            << kSegmentsKey << "=" << manager.GetSegments() << "\n"
            << kLimitRateKey << "=" << manager.GetLimitRate() << "\n"
            << kDownloadPathKey << "=" << ConsoleText(manager.GetDownloadPath()) << "\n";
  return kExitOk;
}

// The range is checked on the long long, before the cast to int. So 5000000000 for MaxThreads
// fails as out of range instead of wrapping to some value that might pass.
int WriteIntSetting(const CCommandContext& context, const CIntSetting& setting, const std::string& text) {
  long long value = 0;
  if (!ParseInteger(text, &value)) return Failure(context, "Please enter an integer.");
  if (value < setting.minimum || value > setting.maximum) {
    return Failure(context, "Please enter an integer between " + std::to_string(setting.minimum) + " and " +
                                std::to_string(setting.maximum) + ".");
  }
  // Past the range check the value lies between two int bounds, so the cast keeps it exactly.
  if (!WriteProfileInt(kOptionsSection, setting.key, static_cast<int>(value)))
    return Failure(context, std::string("Cannot write the setting ") + setting.key + ".");
  return kExitOk;
}

int WriteLimitRate(const CCommandContext& context, const std::string& text) {
  int rate = 0;
  // The parentheses build a std::string first, which lets the key be prepended even when it is a
  // plain character pointer. Adding two pointers would not compile.
  if (!ParseLimitRate(text, rate)) return Failure(context, kLimitRateKey + (" takes " + LimitRateForm() + "."));
  if (!WriteProfileInt(kOptionsSection, kLimitRateKey, rate))
    return Failure(context, std::string("Cannot write the setting ") + kLimitRateKey + ".");
  return kExitOk;
}

int WriteDownloadPath(const CCommandContext& context, const std::string& path) {
  if (path.empty()) return Failure(context, "The download directory must not be empty.");
  std::error_code ignored;
  // std::filesystem::absolute resolves a relative path against the current directory, and
  // lexically_normal drops . and .. parts, so "dl/../x" run in /tmp is stored as /tmp/x. When
  // absolute fails it yields an empty path, and the text is stored as typed.
  const std::string absolute = std::filesystem::absolute(path, ignored).lexically_normal().string();
  if (!WriteProfileString(kPathsSection, kDownloadPathKey, absolute.empty() ? path : absolute))
    return Failure(context, std::string("Cannot write the setting ") + kDownloadPathKey + ".");
  return kExitOk;
}

// With no arguments it prints; with two it writes. The name is tried against the integer table
// first, then LimitRate and DownloadPath, so "config MaxThreads 0" is refused by its range check
// and an unknown name is a usage error.
int RunConfig(const CCommandContext& context) {
  const std::vector<std::string>& args = context.options.m_args;
  if (args.empty()) return PrintSettings();
  // One argument, or three or more, is a usage error rather than a failure.
  if (args.size() != 2) return UsageError(context, "expected no arguments, or NAME and VALUE");
  const std::string& name = args[0];
  for (const CIntSetting& setting : kIntSettings) {
    if (name == setting.key) return WriteIntSetting(context, setting, args[1]);
  }
  if (name == kLimitRateKey) return WriteLimitRate(context, args[1]);
  if (name == kDownloadPathKey) return WriteDownloadPath(context, args[1]);
  return UsageError(context, "unknown setting '" + name + "'");
}

}  // namespace

// The ranges and defaults in this help text are typed out by hand rather than taken from the
// constants the table uses, so the two must be kept in agreement.
const CCommand kConfigCommand = {
    "config",
    "[NAME VALUE]",
    "Show the engine's settings, or change one",
    "Without arguments, prints each setting as NAME=VALUE. With NAME and VALUE,\n"
    "writes that setting:\n"
    "  MaxThreads         concurrent downloads overall, 1 to 100 (default 5)\n"
    "  MaxThreadsPerSite  concurrent downloads per site, 1 to 100 (default 2)\n"
    "  RetryTime          seconds between passes over the queue, 0 to 3600 (default 30)\n"
    "  Passive            FTP data connections: 0 active (PORT, EPRT), 1 passive\n"
    "                     (EPSV, then PASV) (default 0)\n"
    "  LowSpeedLimit      end a transfer slower than this many bytes a second over\n"
    "                     LowSpeedTime seconds, 0 to 1000000000 (default 0: never)\n"
    "  LowSpeedTime       seconds the low-speed limit is measured over, 1 to 3600 (default 30)\n"
    "  Eager              1: start transfers as soon as the limits allow, retrying a\n"
    "                     failed item after RetryTime seconds; 0: the paced batch (default)\n"
    "  MaxTries           failed attempts after which an item is kept but no longer\n"
    "                     tried (see retry), 0 to 1000000 (default 0: tried for ever)\n"
    "  Segments           connections per file, 1 to 16 (default 1): a file of at least\n"
    "                     2 MiB from a server that sends byte ranges comes in parts\n"
    "                     of at least 1 MiB at once, each a connection counted\n"
    "                     against MaxThreads and MaxThreadsPerSite\n"
    "  LimitRate          most bytes a second of all transfers together, shared\n"
    "                     fairly between them; K, M, G multiply by 1024, 1024^2,\n"
    "                     1024^3 (500K, 2.5M), as curl's --limit-rate; up to\n"
    "                     2000000000 (default 0: no limit)\n"
    "  DownloadPath       folder the downloads are stored under\n"
    "  MaxQueueItems      most items the expansion of folders fills the queue with,\n"
    "                     1 to 2000000000 (default 1000000; not shown above)\n",
    {},
    RunConfig,
};
