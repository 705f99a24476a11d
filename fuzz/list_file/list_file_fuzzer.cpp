// The list-file loader on files of unknown origin. Properties: it never
// crashes and never changes the file it reads; what it loads stores to bytes
// that load again to the same queue; and every loaded item comes back as
// itself through BuildUrl and ParseUrl, as directory expansion and redirects
// rely on.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "engine/download_manager.h"
#include "engine/fileinfo.h"
#include "engine/list_file.h"
#include "engine/siteinfo.h"
#include "engine/url.h"
#include "fuzz_support.h"
#include "platform/archive.h"

namespace {

std::string g_listPath;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string Stored(const CDownloadManager& manager) {
  CArchive ar;
  manager.StoreQueue(ar);
  return ar.Data();
}

// An empty password has no URL form ("u:@h" reads as the user "u:" with the
// default password), so such sites are left out of this check.
void CheckUrlsRoundTrip(CDownloadManager& manager) {
  for (int s = 0; CSiteInfo* site = manager.GetSiteAt(s); ++s) {
    if (site->GetPassword().empty()) continue;
    for (int i = 0; CFileInfo* item = site->GetItemAt(i); ++i) {
      const std::string url = site->BuildUrl(item);
      EUrlScheme scheme = EUrlScheme::kFtp;
      std::int32_t port = 0;
      std::string host, user, password, dir, name;
      Require(ParseUrl(url, scheme, host, port, user, password, dir, name), "a queued item's URL parses", url);
      Require(scheme == site->GetScheme() && host == site->GetHost() &&
                  port == LockedRead(site->m_hMutex, site->m_nPort) && user == site->GetUser() &&
                  password == site->GetPassword(),
              "a queued item's URL names its site", url + "\n  host=" + host + " user=" + user);
      Require(dir + name == item->GetFullPath() || (name.empty() && dir == item->GetFullPath()),
              "a queued item's URL names the item", url + "\n  dir=" + dir + " name=" + name +
              "\n  item=" + item->GetFullPath());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/ferrow-fuzz-list-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  // The manager reads its settings: from a private, empty profile.
  ::setenv("XDG_CONFIG_HOME", folder, 1);
  g_listPath = std::string(folder) + "/filelist.ftp";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::ofstream(g_listPath, std::ios::binary | std::ios::trunc) << input;

  CDownloadManager manager;
  std::string error;
  const bool loaded = LoadListFile(manager, g_listPath, &error);
  Require(ReadFile(g_listPath) == input, "loading never changes the file");
  Require(loaded || !error.empty(), "a refused file says why");
  if (!loaded) return 0;

  const std::string stored = Stored(manager);
  CDownloadManager reloaded;
  CArchive ar(stored);
  reloaded.LoadQueue(ar);  // throws, and so fails the run, if the stored bytes are no list file
  Require(Stored(reloaded) == stored, "the stored queue loads to the same queue", stored);
  CheckUrlsRoundTrip(manager);
  return 0;
}
