// ferrow-cli remove: takes items, whole sites or everything out of the queue.
// Files on disk, whole or partial, are never touched.
#include "cli/commands.h"
#include "cli/site_filter.h"
#include "engine/download_manager.h"
#include "engine/fileinfo.h"
#include "engine/list_file_lock.h"
#include "engine/siteinfo.h"

namespace {

// Drops a site that its last item left, as a finished batch does.
void RemoveItemAndEmptySite(CDownloadManager& manager, CSiteInfo* site, CFileInfo* item) {
  manager.RemoveQueueItem(site, item);
  // The item goes first, so the count checked here already leaves it out; a site that still holds
  // other items stays.
  if (site->GetItemCount() == 0) manager.RemoveSite(site, true);
}

// The URLs that named nothing are reported; the others are removed.
bool RemoveUrls(const CCommandContext& context, CDownloadManager& manager) {
  // A missing URL does not stop the loop: every URL is tried, and one miss is enough to make the
  // result false.
  bool allFound = true;
  for (const std::string& url : context.options.m_args) {
    CSiteInfo* site = nullptr;
    CFileInfo* item = nullptr;
    if (!manager.FindQueueItem(url, &site, &item)) {
      Failure(context, "not in the queue: " + url);
      allFound = false;
      continue;
    }
    RemoveItemAndEmptySite(manager, site, item);
  }
  return allFound;
}

// Removes every site the filter matches (all of them without one); false when
// a filter matched nothing.
bool RemoveSites(const CCommandContext& context, CDownloadManager& manager, const CSiteFilter* filter) {
  bool any = false;
  // Walking down from the last index means a removal that shifts the later sites cannot make the
  // loop skip one.
  for (int i = manager.GetSiteCount() - 1; i >= 0; --i) {
    CSiteInfo* site = manager.GetSiteAt(i);
    if (filter && !filter->Matches(*site)) continue;
    manager.RemoveSite(site, true);
    any = true;
  }
  if (filter && !any) Failure(context, "no site in the queue matches " + context.options.Value("site"));
  // Without a filter (--all) the result is true even on an empty queue, so emptying an empty queue
  // still exits 0.
  return any || !filter;
}

int RunRemove(const CCommandContext& context) {
  const bool all = context.options.Has("all"), bySite = context.options.Has("site");
  const bool byUrl = !context.options.m_args.empty();
  // The flags add up as integers: nothing given sums to 0, and --all together with URLs to 2, and
  // both are usage errors.
  if (all + bySite + byUrl != 1) return UsageError(context, "give URLs, --site HOST[:PORT] or --all (one of them)");
  CSiteFilter filter;
  std::string error;
  if (bySite && !filter.Parse(context.options.Value("site"), &error)) return UsageError(context, error);

  CListFileLock lock(context.listPath);
  // The lock is claimed before the queue is read, so the queue loaded, changed and saved is not
  // one another program is saving at the same time.
  if (!ClaimQueueFile(context, lock, kEditorLockPatience)) return kExitFailure;
  CDownloadManager manager;
  if (!OpenQueueFile(context, manager)) return kExitFailure;
  // A null filter tells RemoveSites to take every site.
  const bool matched = byUrl ? RemoveUrls(context, manager) : RemoveSites(context, manager, bySite ? &filter : nullptr);
  // The queue is saved even when some URL or filter matched nothing, so the removals that did
  // match are kept; a failed save ends with exit 1.
  if (!SaveQueueFile(context, manager)) return kExitFailure;
  return matched ? kExitOk : kExitFailure;
}

}  // namespace

const CCommand kRemoveCommand = {
    "remove",
    "URL...",
    "Take URLs, sites or everything out of the queue",
    "Removes each queued item that a URL names, written as 'list' prints it or\n"
    "in any form 'add' takes for it ('ftp://h/a' and 'ftp://anonymous@h:21/a'\n"
    "are one item). A URL that names nothing queued is reported, the others\n"
    "are still removed, and the exit status is 1. A site left without items\n"
    "goes too. With --site, every site of the host (on the port given, or on\n"
    "any port) goes with all its items; with --all the queue is emptied.\n"
    "Files already downloaded and partial files are never touched: removing\n"
    "an item only stops Ferrow from fetching it.\n"
    "The list file is saved as 'add' saves it (crash-safely, the previous\n"
    "queue kept when the save fails); while another program (the window,\n"
    "ferrow-cli go) has it open, remove waits a few seconds for it, then\n"
    "gives up with exit status 1, changing nothing.\n",
    {
        {"site", 0, "HOST[:PORT]", "remove the sites of this host, with all their items"},
        {"all", 0, "", "remove every site and item"},
    },
    RunRemove,
};
