// ferrow-cli list: the queue, one URL per item, sites in list order and the
// items of each site in its order.
#include <iostream>

#include "cli/commands.h"
#include "cli/console.h"
#include "engine/download_manager.h"

namespace {

int RunList(const CCommandContext& context) {
  if (!context.options.m_args.empty()) return UsageError(context, "unexpected argument '" + context.options.m_args[0] + "'");
  CDownloadManager manager;
  if (!OpenQueueFile(context, manager)) return kExitFailure;
  const bool showPasswords = context.options.Has("show-passwords");
  for (const std::string& url : manager.GetShownQueueUrls(showPasswords)) std::cout << ConsoleText(url) << "\n";
  return kExitOk;
}

}  // namespace

const CCommand kListCommand = {
    "list",
    "",
    "Show the queued URLs",
    "Prints one line per queued item, its URL, in queue order. The default\n"
    "anonymous log-in is left out; other passwords show as ****, unless\n"
    "--show-passwords is given.\n",
    {{"show-passwords", 0, "", "show the passwords in the URLs"}},
    RunList,
};
