#pragma once
// The commands of ferrow-cli. Each command lives in its own file as one
// CCommand object declared below and listed in the table of main.cpp; a new
// command is a new file, one declaration here and one line in that table.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

class CDownloadManager;
class CListFileLock;
struct CCommand;

// Exit statuses of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What a command gets to work with.
struct CCommandContext {
  const CCommand* command;
  COptions options;      // the command's arguments and every option given
  std::string listPath;  // the list file, from -l/--list or the default
};

struct CCommand {
  const char* name;
  const char* arguments;    // for the usage line, e.g. "URL..."
  const char* summary;      // one line for the program's help
  const char* description;  // the rest of the command's help; may be ""
  std::vector<COptionSpec> options;  // the command's own options, beside the global ones
  int (*run)(const CCommandContext& context);
};

extern const CCommand kAddCommand;
extern const CCommand kListCommand;
extern const CCommand kRemoveCommand;
extern const CCommand kConfigCommand;
extern const CCommand kGetCommand;
extern const CCommand kGoCommand;
extern const CCommand kRetryCommand;


// Prints "ferrow-cli COMMAND: message" and a hint to the command's help on
// stderr; returns kExitUsage.
int UsageError(const CCommandContext& context, const std::string& message);
// Prints "ferrow-cli COMMAND: message" on stderr; returns kExitFailure.
int Failure(const CCommandContext& context, const std::string& message);

// How long a command that changes the queue and ends (add, remove) waits for
// the list file: a window or a run of `go` holds it for long, another such
// command only for a moment.
constexpr std::chrono::seconds kEditorLockPatience(5);

// Every command that writes the list file claims it first, waiting up to
// `patience` while another program (a window, another ferrow-cli) has it.
// Prints why and returns false when it stays in use or cannot be locked.
bool ClaimQueueFile(const CCommandContext& context, CListFileLock& lock, std::chrono::milliseconds patience);
// Loads the list file into `manager`, creating it empty when missing. Prints
// the error and returns false when the file cannot be created or read, is not
// a regular file, or is broken; an existing file is never changed here.
bool OpenQueueFile(const CCommandContext& context, CDownloadManager& manager);
// The --limit-rate option of get and go into `bytesPerSecond` (left alone
// when not given). false, with a message in `error`, when it is no RATE.
bool LimitRateOption(const COptions& options, std::optional<int>& bytesPerSecond, std::string& error);
// Saves the queue to the list file; prints the error and returns false on failure.
bool SaveQueueFile(const CCommandContext& context, const CDownloadManager& manager);
