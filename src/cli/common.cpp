// Helpers every command shares: error reporting and the list file.
#include <iostream>

#include "cli/commands.h"
#include "cli/console.h"
#include "engine/download_manager.h"
#include "engine/list_file.h"
#include "engine/list_file_lock.h"
#include "engine/rate_text.h"
#include "platform/files.h"

namespace {

// Every message line starts with this, e.g. "ferrow-cli retry: "; the command name comes from the
// static command table, so only the message passes through ConsoleText.
std::string Prefix(const CCommandContext& context) { return std::string("ferrow-cli ") + context.command->name + ": "; }

}  // namespace

// Returns kExitUsage (2), unlike Failure's kExitFailure (1), so the exit status sets a wrong call
// apart from a failed one.
int UsageError(const CCommandContext& context, const std::string& message) {
  std::cerr << Prefix(context) << ConsoleText(message) << "\n"
            << "Try 'ferrow-cli " << context.command->name << " --help'.\n";
  return kExitUsage;
}

int Failure(const CCommandContext& context, const std::string& message) {
  std::cerr << Prefix(context) << ConsoleText(message) << "\n";
  return kExitFailure;
}

bool LimitRateOption(const COptions& options, std::optional<int>& bytesPerSecond, std::string& error) {
  // An absent option succeeds and leaves bytesPerSecond as the caller set it; only a RATE that is
  // given but cannot be parsed fails.
  if (!options.Has("limit-rate")) return true;
  int rate = 0;
  if (!ParseLimitRate(options.Value("limit-rate"), rate)) {
    error = "--limit-rate takes " + LimitRateForm() + ", not '" + options.Value("limit-rate") + "'";
    return false;
  }
  bytesPerSecond = rate;
  return true;
}

bool ClaimQueueFile(const CCommandContext& context, CListFileLock& lock, std::chrono::milliseconds patience) {
  std::string error;
  // Any lock state other than kHeld counts as failure, and the message Acquire wrote is what gets
  // printed.
  if (lock.Acquire(patience, &error) == CListFileLock::EState::kHeld) return true;
  Failure(context, error);
  return false;
}

bool OpenQueueFile(const CCommandContext& context, CDownloadManager& manager) {
  std::string error;
  if (!EnsureFileExists(context.listPath, &error)) {
    Failure(context, "Cannot use " + context.listPath + " as the list file: " + error);
    return false;
  }
  std::vector<std::string> skipped;
  const bool loaded = LoadListFile(manager, context.listPath, &error, &skipped);
  // Each entry the loader skipped is reported on stderr, yet the load still counts as success
  // whenever LoadListFile returns true.
  for (const std::string& item : skipped) Failure(context, context.listPath + ": skipped " + item);
  if (!loaded) Failure(context, context.listPath + ": " + error);
  return loaded;
}

bool SaveQueueFile(const CCommandContext& context, const CDownloadManager& manager) {
  std::string error;
  if (SaveListFile(manager, context.listPath, &error)) return true;
  Failure(context, error);
  return false;
}
