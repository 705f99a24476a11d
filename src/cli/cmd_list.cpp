// ferrow-cli list: the queue, one URL per item, sites in list order and the
// items of each site in its order; or one line per site.
#include <iostream>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/site_filter.h"
#include "engine/download_manager.h"
#include "engine/siteinfo.h"

namespace {

// Prints the queue read from the list file. RunList rejects arguments, parses an optional --site
// filter, opens the queue, then walks the sites by index, skipping those the filter rejects. For
// each site it prints either its name, a tab and its item count (--sites), or each item's shown
// URL through PrintItems. Every printed text passes through ConsoleText; the list file is only
// read, never saved, and no lock is claimed.
void PrintItems(const CSiteInfo& site, bool showPasswords) {
  // Items go out by index in the site's own order; a site without items prints nothing.
  for (int i = 0; i < site.GetItemCount(); ++i)
    std::cout << ConsoleText(site.BuildShownUrl(site.GetItemAt(i), showPasswords)) << "\n";
}

int RunList(const CCommandContext& context) {
  // Only the first extra argument is named in the error.
  if (!context.options.m_args.empty()) return UsageError(context, "unexpected argument '" + context.options.m_args[0] + "'");
  CSiteFilter filter;
  std::string error;
  const bool filtered = context.options.Has("site");
  // The filter is parsed before the list file is opened, so a bad --site value ends as a usage
  // error without reading the queue.
  if (filtered && !filter.Parse(context.options.Value("site"), &error)) return UsageError(context, error);
  CDownloadManager manager;
  if (!OpenQueueFile(context, manager)) return kExitFailure;
  for (int i = 0; i < manager.GetSiteCount(); ++i) {
    const CSiteInfo& site = *manager.GetSiteAt(i);
    if (filtered && !filter.Matches(site)) continue;
    // With both --sites and --site, only the matching sites get a count line.
    if (context.options.Has("sites"))
      std::cout << ConsoleText(SiteName(site)) << "\t" << site.GetItemCount() << "\n";
    else
      PrintItems(site, context.options.Has("show-passwords"));
  }
  return kExitOk;
}

}  // namespace

const CCommand kListCommand = {
    "list",
    "",
    "Show the queued URLs",
    "Prints one line per queued item, its URL, in queue order. The default\n"
    "anonymous log-in is left out; other passwords show as ****, unless\n"
    "--show-passwords is given. With --sites, one line per site instead: the\n"
    "site (scheme, user unless anonymous, host and port), a tab and its\n"
    "number of items.\n",
    {
        {"show-passwords", 0, "", "show the passwords in the URLs"},
        {"sites", 0, "", "one line per site with its number of items"},
        {"site", 0, "HOST[:PORT]", "only the sites of this host (on this port)"},
    },
    RunList,
};
