// ferrow-cli add URL...: queues each URL, saving the list file after each.
#include <iostream>

#include "cli/commands.h"
#include "engine/download_manager.h"
#include "engine/url.h"

namespace {

std::string WhyRejected(const std::string& url) {
  EUrlScheme scheme = EUrlScheme::kFtp;
  std::int32_t port = 0;
  std::string host, user, password, dir, name;
  if (!ParseUrl(url, scheme, host, port, user, password, dir, name)) return kNotAUrl;
  return WhyNotQueueable(host, user, password, port, dir, name);
}

int RunAdd(const CCommandContext& context) {
  const std::vector<std::string>& urls = context.options.m_args;
  if (urls.empty()) return UsageError(context, "no URL given");
  CDownloadManager manager;
  if (!OpenQueueFile(context, manager)) return kExitFailure;
  bool anyRejected = false;
  for (const std::string& url : urls) {
    if (!manager.AddUrl(url)) {
      Failure(context, "rejected '" + url + "': " + WhyRejected(url));
      anyRejected = true;
      continue;
    }
    if (!SaveQueueFile(context, manager)) return kExitFailure;
  }
  return anyRejected ? kExitFailure : kExitOk;
}

}  // namespace

const CCommand kAddCommand = {
    "add",
    "URL...",
    "Add ftp://, http:// or https:// URLs to the queue",
    "Adds each URL to the queue and saves the list file after each one. A URL\n"
    "that is not a well-formed ftp://, http:// or https:// URL (with a host, an\n"
    "IPv6 address in brackets, and a port from 1 to 65535 if any) is reported\n"
    "and skipped; the exit status is then 1.\n"
    "So it is when a save fails: the list file then keeps its previous queue.\n",
    {},
    RunAdd,
};
