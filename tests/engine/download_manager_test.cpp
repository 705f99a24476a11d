// The download manager: settings from the profile, merging URLs into sites,
// rejecting unsafe URLs, and deleting sites.
#include <gtest/gtest.h>

#include <QSettings>

#include "engine/download_manager.h"
#include "engine/fileinfo.h"
#include "engine/siteinfo.h"
#include "platform/profile.h"

namespace {

// Each test starts from a profile without the engine's settings.
class DownloadManagerTest : public testing::Test {
 protected:
  void SetUp() override { ClearProfile(); }
  void TearDown() override { ClearProfile(); }
  static void ClearProfile() {
    QSettings settings(QStringLiteral("Brackwater Systems"), QStringLiteral("Ferrow"));
    settings.remove(QStringLiteral("Options"));
    settings.remove(QStringLiteral("Paths"));
    settings.sync();
  }

};

// A manager whose scheduler counts as running, without starting one.
class RunningManager : public CDownloadManager {
 public:
  void MarkRunning() { m_bRunning = true; }
};

TEST_F(DownloadManagerTest, SettingsDefaultWhenTheProfileHasNone) {
  const CDownloadManager manager;
  EXPECT_EQ(manager.GetMaxThreads(), 5);
  EXPECT_EQ(manager.GetMaxThreadsPerSite(), 2);
  EXPECT_EQ(manager.GetRetryTime(), 30);
  EXPECT_FALSE(manager.GetEager());
  EXPECT_EQ(manager.GetDownloadPath(), DefaultDownloadDirectory());
  EXPECT_FALSE(manager.GetDownloadPath().empty());
}

TEST_F(DownloadManagerTest, SettingsComeFromTheProfile) {
  WriteProfileInt("Options", "MaxThreads", 9);
  WriteProfileInt("Options", "MaxThreadsPerSite", 3);
  WriteProfileInt("Options", "RetryTime", 0);
  WriteProfileInt("Options", "Eager", 1);
  WriteProfileString("Paths", "DownloadPath", "/srv/incoming");
  CDownloadManager manager;
  EXPECT_EQ(manager.GetMaxThreads(), 9);
  EXPECT_EQ(manager.GetMaxThreadsPerSite(), 3);
  EXPECT_EQ(manager.GetRetryTime(), 0);
  EXPECT_TRUE(manager.GetEager());
  EXPECT_EQ(manager.GetDownloadPath(), "/srv/incoming");

  // Changing a setting reaches the scheduler's copy too.
  manager.SetMaxThreads(4);
  manager.SetEager(false);
  manager.SetDownloadPath("/tmp/x");
  EXPECT_EQ(LockedRead(manager.GetParams().m_hMutex, manager.GetParams().m_nMaxThreads), 4);
  EXPECT_FALSE(LockedRead(manager.GetParams().m_hMutex, manager.GetParams().m_bEager));
  EXPECT_EQ(manager.GetParams().GetDownloadPath(), "/tmp/x");
}

// A hand-edited settings file may hold anything; MaxThreads 0 would leave a
// batch idle for ever. Values are held to the ranges the options allow, the
// ones past 32 or 64 bits too (never wrapped into the range, never taken for
// text that is no number).
TEST_F(DownloadManagerTest, SettingsOutsideTheirRangesAreHeldToThem) {
  const struct {
    const char* stored;
    int maxThreads, perSite, retryTime;
    bool eager;
  } cases[] = {
      {"0", 1, 1, 0, false},
      {"-7", 1, 1, 0, false},
      {"101", 100, 100, 101, true},
      {"3601", 100, 100, 3600, true},
      {"2147483647", 100, 100, 3600, true},
      {"4294967297", 100, 100, 3600, true},   // 2^32 + 1 wraps to 1
      {"4294967296", 100, 100, 3600, true},   // 2^32 wraps to 0
      {"99999999999999999999", 100, 100, 3600, true},
      {"-99999999999999999999", 1, 1, 0, false},
      {" 7 ", 7, 7, 7, true},
      {"7 threads", 5, 2, 30, false},         // no number: the default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    WriteProfileString("Options", "MaxThreads", c.stored);
    WriteProfileString("Options", "MaxThreadsPerSite", c.stored);
    WriteProfileString("Options", "RetryTime", c.stored);
    WriteProfileString("Options", "Eager", c.stored);
    const CDownloadManager manager;
    EXPECT_EQ(manager.GetMaxThreads(), c.maxThreads);
    EXPECT_EQ(manager.GetMaxThreadsPerSite(), c.perSite);
    EXPECT_EQ(manager.GetRetryTime(), c.retryTime);
    EXPECT_EQ(manager.GetEager(), c.eager);
  }
}

TEST_F(DownloadManagerTest, UrlsOfOneLogInShareASiteAndDuplicatesAreDropped) {
  CDownloadManager manager;
  CSiteInfo* siteA = nullptr;
  CFileInfo* itemA = nullptr;
  ASSERT_TRUE(manager.AddUrl("ftp://u:p@h/a", &siteA, &itemA));
  CSiteInfo* siteB = nullptr;
  ASSERT_TRUE(manager.AddUrl("ftp://u:p@h/b", &siteB));
  EXPECT_EQ(siteA, siteB);

  CSiteInfo* siteAgain = nullptr;
  CFileInfo* itemAgain = nullptr;
  ASSERT_TRUE(manager.AddUrl("ftp://u:p@h/a", &siteAgain, &itemAgain));
  EXPECT_EQ(itemAgain, itemA);

  // Another user, password or port is another site; the host is compared exactly.
  ASSERT_TRUE(manager.AddUrl("ftp://v:p@h/a"));
  ASSERT_TRUE(manager.AddUrl("ftp://u:q@h/a"));
  ASSERT_TRUE(manager.AddUrl("ftp://u:p@h:2121/a"));
  ASSERT_TRUE(manager.AddUrl("ftp://u:p@H/a"));
  EXPECT_EQ(manager.GetSiteCount(), 5);
  EXPECT_EQ(siteA->GetItemCount(), 2);
  EXPECT_EQ(manager.FindSiteOfItem(itemA), siteA);
}

TEST_F(DownloadManagerTest, TheSchemeIsNotPartOfASiteAndTheFirstOneStays) {
  CDownloadManager manager;
  CSiteInfo* first = nullptr;
  CSiteInfo* second = nullptr;
  ASSERT_TRUE(manager.AddUrl("ftp://h/a", &first));
  ASSERT_TRUE(manager.AddUrl("http://h:21/b", &second));
  EXPECT_EQ(first, second);
  EXPECT_FALSE(LockedRead(first->m_hMutex, first->m_bHttp));
  EXPECT_EQ(manager.GetQueueUrls(), (std::vector<std::string>{"ftp://anonymous:" + std::string("npbt@qhjxmks.zxh") + "@h:21/a",
                                                      "ftp://anonymous:npbt@qhjxmks.zxh@h:21/b"}));
}

TEST_F(DownloadManagerTest, RejectsMalformedUrlsAndLineBreaksOrNulInAnyPart) {
  CDownloadManager manager;
  const char* rejected[] = {
      "FTP://h/a",         "ftp://u@",           "gopher://h/",
      "ftp://h/a%0D%0ADELE%20x", "ftp://h/a%0Ab/c", "ftp://h/a%00",
      "ftp://u%0D:p@h/a",  "ftp://u:p%0A@h/a",   "ftp://h%0D/a",
      "http://h/x\r\nHost: evil",
      "ftp:///a",          "http://:80/a",       "ftp://u:p@/a",
      "ftp://h:0/a",       "ftp://h:-5/a",       "http://h:65536/a",
      "ftp://h:99999999999/a",
  };
  for (const char* url : rejected) EXPECT_FALSE(manager.AddUrl(url)) << url;
  EXPECT_EQ(manager.GetSiteCount(), 0);
  // Every way into the queue (the list file, redirects, directory entries)
  // passes AddQueueItem: it refuses the same.
  EXPECT_FALSE(manager.AddQueueItem("h", "u", "p", 21, EUrlScheme::kFtp, "/", std::string("a\0b", 3)));
  for (const std::int32_t port : {0, -5, 65536, 2147483647})
    EXPECT_FALSE(manager.AddQueueItem("h", "u", "p", port, EUrlScheme::kFtp, "/", "a")) << port;
  EXPECT_FALSE(manager.AddQueueItem("", "u", "p", 21, EUrlScheme::kFtp, "/", "a"));
  EXPECT_EQ(manager.GetSiteCount(), 0);
}

TEST_F(DownloadManagerTest, RemoveSiteDeletesAnIdleSite) {
  CDownloadManager manager;
  CSiteInfo* site = nullptr;
  manager.AddUrl("ftp://h/a", &site);
  manager.AddUrl("ftp://other/a");
  EXPECT_TRUE(manager.RemoveSite(site, false));
  EXPECT_EQ(manager.GetSiteCount(), 1);
  EXPECT_EQ(manager.FindSite(site), -1);
  // Asking again for a site that is gone touches nothing.
  EXPECT_TRUE(manager.RemoveSite(site, false));
  EXPECT_EQ(manager.GetSiteCount(), 1);
}

TEST_F(DownloadManagerTest, RemoveSiteOnlyMarksABusySiteEvenWhenForced) {
  CDownloadManager manager;
  CSiteInfo* site = nullptr;
  CFileInfo* item = nullptr;
  manager.AddUrl("ftp://h/a", &site, &item);
  ASSERT_EQ(site->PickNextItem(2), item);
  EXPECT_FALSE(manager.RemoveSite(site, true));
  EXPECT_EQ(manager.FindSite(site), 0);
  EXPECT_TRUE(LockedRead(site->m_hMutex, site->m_bDeletePending));

  LockedWrite(item->m_hMutex, item->m_bAssigned, false);
  EXPECT_TRUE(manager.RemoveSite(site, true));
  EXPECT_EQ(manager.GetSiteCount(), 0);
}

TEST_F(DownloadManagerTest, WhileTheSchedulerRunsOnlyAForcedRemoveDeletes) {
  RunningManager manager;
  manager.MarkRunning();
  CSiteInfo* site = nullptr;
  manager.AddUrl("ftp://h/a", &site);
  EXPECT_FALSE(manager.RemoveSite(site, false));
  EXPECT_TRUE(LockedRead(site->m_hMutex, site->m_bDeletePending));
  EXPECT_EQ(manager.GetSiteCount(), 1);
  EXPECT_TRUE(manager.RemoveSite(site, true));
  EXPECT_EQ(manager.GetSiteCount(), 0);
}

TEST_F(DownloadManagerTest, RemoveQueueItemAndFindSiteOfItem) {
  CDownloadManager manager;
  CSiteInfo* site = nullptr;
  CFileInfo* a = nullptr;
  manager.AddUrl("ftp://h/a", &site, &a);
  manager.AddUrl("ftp://h/b");
  manager.RemoveQueueItem(site, a);
  EXPECT_EQ(site->GetItemCount(), 1);
  EXPECT_EQ(manager.FindSiteOfItem(a), nullptr);
  EXPECT_EQ(manager.GetSiteAt(1), nullptr);
  EXPECT_EQ(manager.GetSiteAt(-1), nullptr);
}

}  // namespace
