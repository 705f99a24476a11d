// https:// and IPv6 hosts in the queue: the URL parser, the URL a site builds
// for its items, what a site is, the list file's scheme flag, where the files
// go, and the Passive setting.
#include <gtest/gtest.h>

#include <iterator>
#include <set>

#include <QSettings>

#include "engine/download_manager.h"
#include "engine/fileinfo.h"
#include "engine/item_paths.h"
#include "engine/siteinfo.h"
#include "engine/url.h"
#include "platform/archive.h"
#include "platform/profile.h"

namespace {

const std::string kAnon = "anonymous";
const std::string kPass = kDefaultPassword;

struct Parsed {
  bool ok = false;
  EUrlScheme scheme = EUrlScheme::kFtp;
  std::string host = "untouched";
  std::int32_t port = -1;
  std::string user, password, dir, name;
};

Parsed Parse(const std::string& url) {
  Parsed p;
  p.ok = ParseUrl(url, p.scheme, p.host, p.port, p.user, p.password, p.dir, p.name);
  return p;
}

TEST(ParseUrlSchemes, HttpsAndBracketedIPv6Hosts) {
  const struct {
    const char* url;
    bool ok;
    EUrlScheme scheme;
    const char* host;
    std::int32_t port;
    const char* dir;
    const char* name;
  } cases[] = {
      {"https://host", true, EUrlScheme::kHttps, "host", 443, "/", ""},
      {"https://u:p@host:8443/a/b.iso", true, EUrlScheme::kHttps, "host", 8443, "/a/", "b.iso"},
      {"http://host/x", true, EUrlScheme::kHttp, "host", 80, "/", "x"},
      {"ftp://[::1]:2121/pub/", true, EUrlScheme::kFtp, "[::1]", 2121, "/pub/", ""},
      {"ftp://[::1]/pub/a", true, EUrlScheme::kFtp, "[::1]", 21, "/pub/", "a"},
      {"https://[2001:db8::7]/", true, EUrlScheme::kHttps, "[2001:db8::7]", 443, "/", ""},
      {"http://u@[::ffff:127.0.0.1]:8080/", true, EUrlScheme::kHttp, "[::ffff:127.0.0.1]", 8080, "/", ""},
      {"ftp://[::1]:/x", true, EUrlScheme::kFtp, "[::1]", 21, "/", "x"},  // an empty port is the default
      // Brackets hold an IPv6 address and nothing else.
      {"ftp://[::1/x", false, EUrlScheme::kFtp, "", 21, "/", "x"},
      {"ftp://[host]/x", false, EUrlScheme::kFtp, "", 21, "/", "x"},
      {"ftp://[127.0.0.1]/x", false, EUrlScheme::kFtp, "", 21, "/", "x"},
      {"ftp://[::1]x/", false, EUrlScheme::kFtp, "", 21, "/", ""},
      {"ftp://[::1]:99999/", false, EUrlScheme::kFtp, "", 0, "/", ""},
      // Escaped brackets are brackets too: no way around the rule above.
      {"ftp://%5Bhost%5D/x", false, EUrlScheme::kFtp, "[host]", 21, "/", "x"},
      {"ftp://%5Babc/x", false, EUrlScheme::kFtp, "[abc", 21, "/", "x"},
      {"ftp://[::1%00#]/x", false, EUrlScheme::kFtp, "", 21, "/", "x"},  // not "::1" then junk
      {"ftp://%5B%3A%3A1%5D/x", true, EUrlScheme::kFtp, "[::1]", 21, "/", "x"},
      {"http://%5B::1%5D:18611/a", true, EUrlScheme::kHttp, "[::1]", 18611, "/", "a"},
      {"http://%5b::1%5d:18611/a", true, EUrlScheme::kHttp, "[::1]", 18611, "/", "a"},
      // After brackets a port is digits and nothing else.
      {"ftp://[::1]:18611abc/", false, EUrlScheme::kFtp, "", 0, "/", ""},
      {"ftp://[::1]:+18611/", false, EUrlScheme::kFtp, "", 0, "/", ""},
      {"ftp://[::1]:-1/", false, EUrlScheme::kFtp, "", 0, "/", ""},
      {"ftp://[::1]:0021/", true, EUrlScheme::kFtp, "[::1]", 21, "/", ""},
      {"HTTPS://host", false, EUrlScheme::kFtp, "HTTPS://host", 21, "/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Parsed p = Parse(c.url);
    EXPECT_EQ(p.ok, c.ok);
    EXPECT_EQ(p.scheme, c.scheme);
    if (c.ok || *c.host) {
      EXPECT_EQ(p.host, c.host);
    }
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.dir, c.dir);
    EXPECT_EQ(p.name, c.name);
  }
}

// A caller that knows only ftp:// and http:// never takes an https URL for a
// plain one.
TEST(ParseUrlSchemes, TheFtpAndHttpFormRefusesHttps) {
  bool isHttp = true;
  std::int32_t port = 0;
  std::string host, user, password, dir, name;
  EXPECT_FALSE(ParseUrl("https://host/a", isHttp, host, port, user, password, dir, name));
  EXPECT_FALSE(isHttp);
  EXPECT_EQ(host, "https://host/a");
}

TEST(SchemeSites, BuildUrlWritesTheSchemeAndTheBracketedHostAndParsesBack) {
  const struct {
    EUrlScheme scheme;
    const char* host;
    std::int32_t port;
    const char* expected;
  } cases[] = {
      {EUrlScheme::kHttps, "h", 443, "https://anonymous:x@h:443/pub/a.zip"},
      {EUrlScheme::kFtp, "[::1]", 2121, "ftp://anonymous:x@[::1]:2121/pub/a.zip"},
      {EUrlScheme::kHttps, "[fe80::1]", 8443, "https://anonymous:x@[fe80::1]:8443/pub/a.zip"},
  };
  for (const auto& c : cases) {
    CSiteInfo site;
    site.SetScheme(c.scheme);
    site.SetUser("anonymous");
    site.SetPassword("x");
    site.SetHost(c.host);
    site.m_nPort = c.port;
    CFileInfo* item = new CFileInfo("/pub/", "a.zip");
    site.AddItem(item);
    const std::string url = site.BuildUrl(item);
    EXPECT_EQ(url, c.expected);
    const Parsed p = Parse(url);
    ASSERT_TRUE(p.ok) << url;
    EXPECT_EQ(p.scheme, c.scheme);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
  }
}

// ftp and http of one log-in share a site, as they always did; TLS and plain
// never do, or an https item could be fetched in plain text.
TEST(SchemeSites, TlsAndPlainItemsNeverShareASite) {
  CDownloadManager manager;
  CSiteInfo *plain = nullptr, *secure = nullptr, *secureAgain = nullptr, *ftp = nullptr;
  ASSERT_TRUE(manager.AddUrl("http://h:8443/a", &plain));
  ASSERT_TRUE(manager.AddUrl("https://h:8443/b", &secure));
  ASSERT_TRUE(manager.AddUrl("https://h:8443/c", &secureAgain));
  ASSERT_TRUE(manager.AddUrl("ftp://h:8443/d", &ftp));
  EXPECT_NE(plain, secure);
  EXPECT_EQ(secure, secureAgain);
  EXPECT_EQ(ftp, plain);
  EXPECT_EQ(secure->GetScheme(), EUrlScheme::kHttps);
  const std::string login = "anonymous:" + kPass + "@h:8443";
  EXPECT_EQ(manager.GetQueueUrls(), (std::vector<std::string>{"http://" + login + "/a", "http://" + login + "/d",
                                                              "https://" + login + "/b", "https://" + login + "/c"}));
}

std::string Int32(std::int32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

// Scheme flags of the list file: 0 ftp, 1 http, 2 https (3 ftpes and 4 ftps:
// see ftp_tls_schemes_test); any other value, as readers that know only 0 and
// 1 take it, http.
TEST(SchemeListFile, HttpsIsStoredAsTwoAndReadBack) {
  CDownloadManager manager;
  ASSERT_TRUE(manager.AddUrl("https://[::1]:8443/a.iso"));
  ASSERT_TRUE(manager.AddUrl("http://[::1]:8443/b.iso"));
  CArchive stored;
  manager.StoreQueue(stored);
  const std::string& bytes = stored.Data();
  const std::string secureSite = Int32(2) + Int32(8443);
  const std::string plainSite = Int32(1) + Int32(8443);
  EXPECT_EQ(bytes.substr(4, 8), secureSite);
  EXPECT_NE(bytes.find(plainSite), std::string::npos);
  EXPECT_NE(bytes.find("\x05[::1]"), std::string::npos) << "the host keeps its brackets";

  CDownloadManager loaded;
  CArchive in(bytes);
  loaded.LoadQueue(in);
  EXPECT_EQ(loaded.GetQueueUrls(), manager.GetQueueUrls());

  for (const std::int32_t flag : {5, -1}) {
    CArchive other(Int32(1) + Int32(flag) + Int32(80) + std::string("\x00\x01u\x01h", 5) + Int32(1) + Int32(0) +
                   "\x01/\x01x");
    CDownloadManager reader;
    reader.LoadQueue(other);
    EXPECT_EQ(reader.GetQueueUrls(), (std::vector<std::string>{"http://u:@h:80/x"})) << flag;
  }
}

TEST(SchemeListFile, AHostInBracketsThatIsNoIPv6AddressIsRefused) {
  CDownloadManager manager;
  std::vector<std::string> refused;
  CArchive in(Int32(1) + Int32(0) + Int32(21) + std::string("\x00\x01u\x05[bad]", 9) + Int32(1) + Int32(0) +
              "\x01/\x01x");
  manager.LoadQueue(in, &refused);
  EXPECT_EQ(manager.GetSiteCount(), 0);
  EXPECT_EQ(refused, (std::vector<std::string>{"ftp://[bad]:21/x: its host in brackets is not an IPv6 address"}));
}

TEST(SchemeLocalPaths, AnIPv6HostIsAFolderLikeAnyOtherHost) {
  // The folder takes the host as the URL names it; the characters that
  // directory names never keep are replaced when it is made.
  EXPECT_EQ(LocalItemPath(EUrlScheme::kFtp, "[::1]", 21, "/pub/", "a.zip"), "[::1]//pub//a.zip");
  EXPECT_EQ(LocalItemPath(EUrlScheme::kHttp, "h", 80, "/", ""), "h///index.html");
}

// Downloads of ftp on 21 and http on 80 stay where they always were; every
// other scheme and port has a folder of its own, so that two sites' files of
// one name never end up in one file.
TEST(SchemeLocalPaths, EachSchemeAndPortHasItsOwnFolder) {
  const struct {
    EUrlScheme scheme;
    std::int32_t port;
    const char* folder;
  } cases[] = {
      {EUrlScheme::kFtp, 21, "h"},           {EUrlScheme::kHttp, 80, "h"},
      {EUrlScheme::kFtp, 2121, "h_2121"},    {EUrlScheme::kHttp, 2121, "h_2121_http"},
      {EUrlScheme::kHttps, 2121, "h_2121_https"}, {EUrlScheme::kFtp, 80, "h_80"},
      {EUrlScheme::kHttp, 21, "h_21_http"},  {EUrlScheme::kHttps, 443, "h_443_https"},
      {EUrlScheme::kFtp, 443, "h_443"},      {EUrlScheme::kHttp, 443, "h_443_http"},
  };
  std::set<std::string> folders;
  for (const auto& c : cases) {
    EXPECT_EQ(SiteFolderName(c.scheme, "h", c.port), c.folder) << c.folder;
    folders.insert(SiteFolderName(c.scheme, "h", c.port));
  }
  // Only ftp on 21 and http on 80 share one: the host's own folder.
  EXPECT_EQ(folders.size(), std::size(cases) - 1);
}

TEST(PassiveSetting, DefaultsToActiveAndReachesTheScheduler) {
  QSettings(QStringLiteral("Brackwater Systems"), QStringLiteral("Ferrow")).remove(QStringLiteral("Options"));
  EXPECT_FALSE(CDownloadManager().GetPassive());
  for (const auto& [stored, passive] : {std::pair{1, true}, std::pair{0, false}, std::pair{7, true}}) {
    WriteProfileInt("Options", "Passive", stored);
    EXPECT_EQ(CDownloadManager().GetPassive(), passive) << stored;
  }
  CDownloadManager manager;
  manager.SetPassive(false);
  EXPECT_FALSE(LockedRead(manager.GetParams().m_hMutex, manager.GetParams().m_bPassive));
  manager.SetPassive(true);
  EXPECT_TRUE(LockedRead(manager.GetParams().m_hMutex, manager.GetParams().m_bPassive));
  QSettings(QStringLiteral("Brackwater Systems"), QStringLiteral("Ferrow")).remove(QStringLiteral("Options"));
}

}  // namespace
