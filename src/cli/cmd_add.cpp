// ferrow-cli add URL...: queues each URL, saving the list file after each
// (paced for long lists, see CListFileSaver) and at the end.
#include <iostream>

#include "cli/commands.h"
#include "engine/download_manager.h"
#include "engine/list_file.h"
#include "engine/list_file_lock.h"
#include "engine/url.h"

namespace {

// Holds the list file lock for the whole run and adds the URLs one at a time. A rejected URL is
// reported and skipped, the run goes on, and the run ends with failure status.
int RunAdd(const CCommandContext& context) {
  const std::vector<std::string>& urls = context.options.m_args;
  if (urls.empty()) return UsageError(context, "no URL given");
  CListFileLock lock(context.listPath);
  // Waits up to kEditorLockPatience for another holder of the list file. If the file stays held,
  // it returns before anything is opened or changed.
  if (!ClaimQueueFile(context, lock, kEditorLockPatience)) return kExitFailure;
  CDownloadManager manager;
  if (!OpenQueueFile(context, manager)) return kExitFailure;
  CListFileSaver saver(manager, context.listPath);
  std::string error;
  bool anyRejected = false;
  for (const std::string& url : urls) {
    if (!manager.AddUrl(url)) {
      Failure(context, "rejected '" + url + "': " + WhyNotQueueableUrl(url));
      anyRejected = true;
      continue;
    }
    saver.Changed();
    // A failed save ends the run at once, without adding the remaining URLs.
    if (!saver.SaveIfDue(&error)) return Failure(context, error);
  }
  // SaveIfDue may have held back the last changes for pacing, so this final save writes them.
  // Nothing is written when every URL was rejected or all changes were saved already.
  if (saver.HasUnsavedChanges() && !saver.Save(&error)) return Failure(context, error);
  // For example, three URLs with one rejected still queues and saves the other two, yet returns
  // kExitFailure.
  return anyRejected ? kExitFailure : kExitOk;
}

}  // namespace

const CCommand kAddCommand = {
    "add",
    "URL...",
    "Add ftp://, ftpes://, ftps://, http:// or https:// URLs to the queue",
    "Adds each URL to the queue and saves the list file after each one (a long\n"
    "list of URLs every so often, and at the end). A URL that is not a\n"
    "well-formed ftp://, ftpes://, ftps://, http:// or https:// URL (with a host,\n"
    "an IPv6 address in brackets, and a port from 1 to 65535 if any) is reported\n"
    "and skipped;\n"
    "the exit status is then 1. So it is when a save fails: the list file then\n"
    "keeps its previous queue. While another program (the window, ferrow-cli\n"
    "go) has the list file open, add waits a few seconds for it, then gives up\n"
    "with exit status 1, changing nothing.\n",
    {},
    RunAdd,
};
