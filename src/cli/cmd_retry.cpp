// ferrow-cli retry [URL...]: makes items that failed as often as MaxTries
// allows eligible again, so that the next go tries them.
#include <iostream>
#include <set>

#include "cli/commands.h"
#include "cli/console.h"
#include "engine/download_manager.h"
#include "engine/list_file_lock.h"
#include "engine/retry_limit.h"
#include "engine/siteinfo.h"

namespace {

// An item is named by its URL as list shows it (with or without the
// password) or as the list file holds it.
bool IsNamed(const CSiteInfo& site, const CFileInfo* item, const std::set<std::string>& urls) {
  return urls.count(site.BuildUrl(item)) || urls.count(site.BuildShownUrl(item, false)) ||
         urls.count(site.BuildShownUrl(item, true));
}

// Every failed item, or only the named ones; returns how many were made
// eligible again and takes each name found out of `urls`.
int RetryItems(CDownloadManager& manager, std::set<std::string>& urls, bool all) {
  int count = 0;
  std::set<std::string> found;
  CMutexLock lock(manager.GetMutex());
  for (int s = 0; CSiteInfo* site = manager.GetSiteAt(s); ++s) {
    for (int i = 0; CFileInfo* item = site->GetItemAt(i); ++i) {
      const bool named = IsNamed(*site, item, urls);
      if (named) found.insert({site->BuildUrl(item), site->BuildShownUrl(item, false), site->BuildShownUrl(item, true)});
      if (!all && !named) continue;
      if (LockedRead(item->m_hMutex, item->m_nFailedTries) == 0) continue;
      MakeEligibleAgain(*site, *item);
      ++count;
    }
  }
  for (const std::string& url : found) urls.erase(url);
  return count;
}

int RunRetry(const CCommandContext& context) {
  CListFileLock lock(context.listPath);
  if (!ClaimQueueFile(context, lock, kEditorLockPatience)) return kExitFailure;
  CDownloadManager manager;
  if (!OpenQueueFile(context, manager)) return kExitFailure;
  std::set<std::string> urls(context.options.m_args.begin(), context.options.m_args.end());
  const int count = RetryItems(manager, urls, urls.empty());
  if (!urls.empty()) return Failure(context, "not in the queue: " + ConsoleText(*urls.begin()));
  if (!SaveQueueFile(context, manager)) return kExitFailure;
  std::cout << count << (count == 1 ? " item" : " items") << " will be tried again.\n";
  return kExitOk;
}

}  // namespace

const CCommand kRetryCommand = {
    "retry",
    "[URL...]",
    "Try failed items again",
    "An item that failed as often as the setting MaxTries allows stays in the\n"
    "queue and is no longer tried. retry makes the named items (as list shows\n"
    "their URLs), or without arguments every item that failed, eligible again:\n"
    "their count of failed tries starts again at 0.\n",
    {},
    RunRetry,
};
