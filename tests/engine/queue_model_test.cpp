// The queue model: items, sites, the rotation of PickNextItem and the URL a
// site builds for an item.
#include <gtest/gtest.h>

#include "engine/fileinfo.h"
#include "engine/siteinfo.h"
#include "engine/url.h"

namespace {

// A site that holds items with the given names, all in directory /d/.
class SiteWithItems : public testing::Test {
 protected:
  CFileInfo* Add(const std::string& name) {
    CFileInfo* item = new CFileInfo("/d/", name);
    m_site.AddItem(item);
    return item;
  }
  void Finish(CFileInfo* item) {
    LockedWrite(item->m_hMutex, item->m_bAssigned, false);
    m_site.RemoveItem(item);
  }
  void Fail(CFileInfo* item) { LockedWrite(item->m_hMutex, item->m_bAssigned, false); }

  CSiteInfo m_site;
};

TEST_F(SiteWithItems, AddingADuplicateKeepsOneItemAndHandsBackTheExistingOne) {
  CFileInfo* first = Add("a");
  CFileInfo* duplicate = new CFileInfo("/d/", "a");
  EXPECT_FALSE(m_site.AddItem(duplicate));
  EXPECT_EQ(duplicate, first);
  EXPECT_EQ(m_site.GetItemCount(), 1);

  // Same name in another directory, and another name: both are new.
  CFileInfo* otherDir = new CFileInfo("/e/", "a");
  EXPECT_TRUE(m_site.AddItem(otherDir));
  CFileInfo* otherName = new CFileInfo("/d/", "A");
  EXPECT_TRUE(m_site.AddItem(otherName));
  EXPECT_EQ(m_site.GetItemCount(), 3);
}

TEST_F(SiteWithItems, PickNextItemRotatesOverIdleItemsWithinTheLimit) {
  CFileInfo* a = Add("a");
  CFileInfo* b = Add("b");
  CFileInfo* c = Add("c");

  EXPECT_EQ(m_site.PickNextItem(2), a);
  EXPECT_EQ(m_site.PickNextItem(2), b);
  EXPECT_EQ(m_site.PickNextItem(2), nullptr) << "two assigned: the limit is reached";
  EXPECT_TRUE(LockedRead(a->m_hMutex, a->m_bAssigned));
  EXPECT_TRUE(m_site.IsBusy());

  Finish(a);
  EXPECT_EQ(m_site.PickNextItem(2), c);

  // b and c fail: both idle again, every idle item has had its turn, so a
  // new cycle begins with the first of them.
  Fail(b);
  Fail(c);
  EXPECT_FALSE(m_site.IsBusy());
  EXPECT_EQ(m_site.PickNextItem(2), b);
  EXPECT_EQ(m_site.PickNextItem(2), c);
}

TEST_F(SiteWithItems, ANewCycleBegunAtTheLimitStaysBegun) {
  CFileInfo* a = Add("a");
  CFileInfo* b = Add("b");
  EXPECT_EQ(m_site.PickNextItem(2), a);
  EXPECT_EQ(m_site.PickNextItem(2), b);
  Fail(a);
  // One runs, limit 1: nothing is handed out, but a's tried flag is cleared.
  EXPECT_EQ(m_site.PickNextItem(1), nullptr);
  EXPECT_FALSE(LockedRead(a->m_hMutex, a->m_bTried));
  Fail(b);
  EXPECT_EQ(m_site.PickNextItem(2), a);
}

// Eager mode sets a failed item's m_nNotBefore: until the scheduler's clock
// reaches it the item waits, and the others have their turns.
TEST_F(SiteWithItems, AnItemThatFailedInEagerModeWaitsUntilItsTime) {
  CFileInfo* a = Add("a");
  CFileInfo* b = Add("b");
  EXPECT_EQ(m_site.PickNextItem(1, 100), a);
  {
    CMutexLock lock(a->m_hMutex);
    a->m_nNotBefore = 131;
    a->m_bAssigned = false;
  }
  EXPECT_EQ(m_site.PickNextItem(1, 100), b);
  Fail(b);
  EXPECT_EQ(m_site.PickNextItem(1, 130), b) << "a new cycle, without a";
  Fail(b);
  EXPECT_EQ(m_site.PickNextItem(1, 131), a);
  // Without a clock (the default pace) nothing waits.
  {
    CMutexLock lock(a->m_hMutex);
    a->m_nNotBefore = 1000;
    a->m_bAssigned = false;
  }
  EXPECT_EQ(m_site.PickNextItem(1), a);
}

TEST_F(SiteWithItems, LimitZeroNeverHandsOutAnItem) {
  CFileInfo* a = Add("a");
  EXPECT_EQ(m_site.PickNextItem(0), nullptr);
  EXPECT_FALSE(LockedRead(a->m_hMutex, a->m_bAssigned));
  EXPECT_EQ(m_site.PickNextItem(-1), nullptr);
}

TEST_F(SiteWithItems, RemovingAnItemThatIsNotInTheListChangesNothing) {
  Add("a");
  CFileInfo stranger("/d/", "a");
  m_site.RemoveItem(&stranger);
  EXPECT_EQ(m_site.GetItemCount(), 1);
  EXPECT_EQ(stranger.GetName(), "a");  // still alive: not deleted
}

TEST_F(SiteWithItems, FlagsOfTheWholeSite) {
  CFileInfo* a = Add("a");
  CFileInfo* b = Add("b");
  EXPECT_FALSE(m_site.IsTransferring());
  LockedWrite(b->m_hMutex, b->m_bTransferring, true);
  EXPECT_TRUE(m_site.IsTransferring());
  m_site.AbortAll();
  EXPECT_TRUE(LockedRead(a->m_hMutex, a->m_bAbort));
  EXPECT_TRUE(LockedRead(b->m_hMutex, b->m_bAbort));
}

TEST(FileInfo, FullPathJoinsDirectoryAndNameWithOneSlash) {
  const struct {
    const char* dir;
    const char* name;
    const char* path;
  } cases[] = {
      {"/pub", "a", "/pub/a"},
      {"/pub/", "a", "/pub/a"},
      {"/pub/", "", "/pub/"},
      {"/", "a", "/a"},
      {"", "a", "/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CFileInfo(c.dir, c.name).GetFullPath(), c.path) << c.dir << " + " << c.name;
  }
}

TEST(SiteUrl, BuildUrlWritesEveryPartAndBuildUrlAtWalksTheList) {
  CSiteInfo site;
  site.SetHost("h");
  site.SetUser("anonymous");
  site.SetPassword("x");
  site.m_nPort = 21;
  CFileInfo* item = new CFileInfo("/pub/", "a.zip");
  site.AddItem(item);
  EXPECT_EQ(site.BuildUrl(item), "ftp://anonymous:x@h:21/pub/a.zip");
  EXPECT_EQ(site.BuildUrlAt(0), "ftp://anonymous:x@h:21/pub/a.zip");
  EXPECT_EQ(site.BuildUrlAt(1), "");
  EXPECT_EQ(site.BuildUrlAt(-1), "");
  site.m_bHttp = true;
  site.m_nPort = 8080;
  EXPECT_EQ(site.BuildUrlAt(0), "http://anonymous:x@h:8080/pub/a.zip");
}

// Another client splits a redirect's base URL at the first "/", "?" or "#"
// after the scheme: the log-in and host must hold none of them raw.
TEST(SiteUrl, BuildUrlEscapesSeparatorsOutsideThePath) {
  CSiteInfo site;
  site.SetHost("h#x");
  site.SetUser("u/v");
  site.SetPassword("p?q");
  site.m_nPort = 80;
  site.m_bHttp = true;
  const CFileInfo item("/a#b/", "c@d");
  EXPECT_EQ(site.BuildUrl(&item), "http://u%2Fv:p%3Fq@h%23x:80/a%23b/c%40d");
}

// Whatever a site and item hold, the URL BuildUrl makes parses back to them.
TEST(SiteUrl, BuildUrlParsesBackToTheSameSiteAndItem) {
  const struct {
    bool http;
    const char* user;
    const char* password;
    const char* host;
    int port;
    const char* dir;
    const char* name;
  } cases[] = {
      {false, "anonymous", kDefaultPassword, "h", 21, "/pub/", "a.zip"},
      {true, "anonymous", kDefaultPassword, "example.org", 80, "/", ""},
      {false, "u", "p", "h", 2121, "/a@b/", "c@d.txt"},            // "@" in the path
      {false, "me@mail", "p@ss:w/rd", "h", 21, "/x/", "y"},         // "@", ":", "/" in the log-in
      {false, "u", "p", "h", 21, "/100%/", "50%_off.txt"},          // "%" in the path
      {false, "u%", "p%", "h", 21, "/", "a%"},                      // "%" at the end
      {false, "u%41", "p%2", "h", 21, "/%25/", "100%41.txt"},      // "%" before hex digits
      {false, "u:", "p", "host:", 21, "/", "a"},                    // ":" in user and host
      {false, "u", "p", "h", 21, "/c:/", "12:30:00.log"},           // ":" in the path
      {true, "u", "p", "h", 80, "/a b/", "#1 & ?.html"},
      {false, "u", "p", "a@b", 21, "/", "x"},                       // "@" in the host
      {true, "u/v?w#x", "p/q?r#s", "h/i?j#k", 80, "/", "x"},        // URL separators in log-in and host
  };
  for (const auto& c : cases) {
    CSiteInfo site;
    site.m_bHttp = c.http;
    site.SetUser(c.user);
    site.SetPassword(c.password);
    site.SetHost(c.host);
    site.m_nPort = c.port;
    CFileInfo* item = new CFileInfo(c.dir, c.name);
    site.AddItem(item);
    const std::string url = site.BuildUrl(item);
    SCOPED_TRACE(url);

    bool isHttp = !c.http;
    std::string host, user, password, dir, name;
    std::int32_t port = 0;
    ASSERT_TRUE(ParseUrl(url, isHttp, host, port, user, password, dir, name));
    EXPECT_EQ(isHttp, c.http);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(dir, c.dir);
    EXPECT_EQ(name, c.name);
  }
}

}  // namespace
