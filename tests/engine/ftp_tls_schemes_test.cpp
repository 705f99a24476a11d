// ftpes:// (FTP secured by AUTH TLS) and ftps:// (FTP in TLS from the first
// byte) in the queue: the URL parser, what a site is, the URL a site builds,
// and the list file's scheme flags.
#include <gtest/gtest.h>
#include <gtest/gtest.h>

#include "engine/download_manager.h"
#include "engine/fileinfo.h"
#include "engine/siteinfo.h"
#include "engine/url.h"
#include "platform/archive.h"

namespace {

TEST(FtpTlsUrls, ParseWithTheirSchemesAndDefaultPorts) {
  const struct {
    const char* url;
    bool ok;
    EUrlScheme scheme;
    std::int32_t port;
    const char* host;
    const char* dir;
    const char* name;
  } cases[] = {
      {"ftpes://host/pub/a.zip", true, EUrlScheme::kFtpes, 21, "host", "/pub/", "a.zip"},
      {"ftps://host/pub/a.zip", true, EUrlScheme::kFtps, 990, "host", "/pub/", "a.zip"},
      {"ftps://u:p@[::1]:2990/", true, EUrlScheme::kFtps, 2990, "[::1]", "/", ""},
      {"ftpes://h:0/x", false, EUrlScheme::kFtpes, 0, "h", "/", "x"},
      {"FTPS://host/a", false, EUrlScheme::kFtp, 21, "FTPS://host/a", "/", ""},
      {"ftpes:/host/a", false, EUrlScheme::kFtp, 21, "ftpes:/host/a", "/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    CUrlParts parts;
    EXPECT_EQ(ParseUrl(c.url, parts), c.ok);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.dir, c.dir);
    EXPECT_EQ(parts.name, c.name);
  }
  EXPECT_EQ(FtpSecurityOf(EUrlScheme::kFtpes), EFtpSecurity::kExplicitTls);
  EXPECT_EQ(FtpSecurityOf(EUrlScheme::kFtps), EFtpSecurity::kImplicitTls);
  EXPECT_EQ(FtpSecurityOf(EUrlScheme::kFtp), EFtpSecurity::kNone);
}

// A caller that knows only ftp:// and http:// never takes a TLS URL for a
// plain one.
TEST(FtpTlsUrls, TheFtpAndHttpFormRefusesThem) {
  for (const char* url : {"ftpes://host/a", "ftps://host/a"}) {
    bool isHttp = true;
    std::int32_t port = 0;
    std::string host, user, password, dir, name;
    EXPECT_FALSE(ParseUrl(url, isHttp, host, port, user, password, dir, name)) << url;
    EXPECT_EQ(host, url);
  }
}

// One host and port, four schemes: ftp and http share a site as they always
// did; ftpes and ftps each have their own, so no item meant for TLS is ever
// fetched in clear text and no explicit session serves an implicit one.
TEST(FtpTlsSites, FtpFtpesAndFtpsOnOneHostAreThreeSites) {
  CDownloadManager manager;
  CSiteInfo *ftp = nullptr, *http = nullptr, *explicitTls = nullptr, *implicitTls = nullptr, *again = nullptr;
  ASSERT_TRUE(manager.AddUrl("ftp://h:2121/a", &ftp));
  ASSERT_TRUE(manager.AddUrl("ftpes://h:2121/b", &explicitTls));
  ASSERT_TRUE(manager.AddUrl("ftps://h:2121/c", &implicitTls));
  ASSERT_TRUE(manager.AddUrl("http://h:2121/d", &http));
  ASSERT_TRUE(manager.AddUrl("ftpes://h:2121/e", &again));
  EXPECT_EQ(manager.GetSiteCount(), 3);
  EXPECT_EQ(ftp, http);
  EXPECT_EQ(explicitTls, again);
  EXPECT_NE(explicitTls, implicitTls);
  EXPECT_NE(explicitTls, ftp);
  EXPECT_EQ(explicitTls->GetScheme(), EUrlScheme::kFtpes);
  EXPECT_EQ(implicitTls->GetScheme(), EUrlScheme::kFtps);
  EXPECT_TRUE(implicitTls->m_bSecure);
  EXPECT_TRUE(implicitTls->m_bImplicitTls);
  EXPECT_FALSE(implicitTls->m_bHttp);
}

// The URLs a site builds parse back to the site, and the list file keeps the
// schemes as flags 3 (ftpes) and 4 (ftps).
TEST(FtpTlsSites, BuildUrlAndTheListFileRoundTrip) {
  CDownloadManager manager;
  ASSERT_TRUE(manager.AddUrl("ftpes://u:p@h/pub/a.zip"));
  ASSERT_TRUE(manager.AddUrl("ftps://u:p@h/pub/b.zip"));
  ASSERT_TRUE(manager.AddUrl("ftp://u:p@h/pub/c.zip"));
  const std::vector<std::string> urls = manager.GetQueueUrls();
  EXPECT_EQ(urls, (std::vector<std::string>{"ftpes://u:p@h:21/pub/a.zip", "ftps://u:p@h:990/pub/b.zip",
                                            "ftp://u:p@h:21/pub/c.zip"}));
  CArchive stored;
  manager.StoreQueue(stored);
  const std::string& bytes = stored.Data();
  const auto flagOfSite = [&bytes](std::size_t offset) {
    return static_cast<int>(static_cast<unsigned char>(bytes[offset]));
  };
  EXPECT_EQ(flagOfSite(4), 3);

  CDownloadManager loaded;
  CArchive in(bytes);
  loaded.LoadQueue(in);
  EXPECT_EQ(loaded.GetQueueUrls(), urls);
  ASSERT_EQ(loaded.GetSiteCount(), 3);
  EXPECT_EQ(loaded.GetSiteAt(1)->GetScheme(), EUrlScheme::kFtps);
  EXPECT_EQ(loaded.GetSiteAt(1)->m_nPort, 990);
}

TEST(FtpTlsSites, TheQueueTakesThemLikeAnyOtherUrl) {
  EXPECT_EQ(WhyNotQueueableUrl("ftps://h/a"), "");
  EXPECT_EQ(WhyNotQueueableUrl("ftpes://h:70000/a"), WhyNotQueueableUrl("ftp://h:70000/a"));
  EXPECT_NE(WhyNotQueueableUrl("ftpes://h:70000/a"), "");
}

}  // namespace
