// The expansion of an FTP folder by one worker, as the scheduler starts it:
// which URLs it queues for the entries, on real servers and on one that makes
// every failed command in a row wait longer than the last.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "batch_harness.h"
#include "engine/download_manager.h"
#include "engine/scheduler.h"
#include "engine/worker.h"
#include "platform/asyncsocket.h"
#include "platform/message_target.h"
#include "platform/pump.h"
#include "platform/thread.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

// What a worker queues (message 1039), received on the test's thread.
class FoundUrls : public CMessageTarget {
 public:
  LRESULT HandleMessage(UINT message, WPARAM, LPARAM lParam) override {
    if (message == WM_QUEUE_ADD_URL) urls.push_back(TakeUrlBlock(lParam).url);
    return 0;
  }
  std::vector<std::string> urls;
};

struct Expansion {
  int exitCode = -1;
  std::vector<std::string> paths;  // of the queued URLs, after the port, sorted
  std::string log;
};

// Runs one worker on the folder `url` and collects what it queues.
Expansion Expand(const TestServer& server, const std::string& path) {
  CDownloadManager manager;
  CSiteInfo* site = nullptr;
  CFileInfo* item = nullptr;
  EXPECT_TRUE(manager.AddUrl(server.BaseUrl() + path, &site, &item));
  QTemporaryDir download;
  FoundUrls found;
  RecordingLog log;
  CWorkerSlot slot;
  slot.m_pSite = site;
  slot.m_pItem = item;
  slot.m_strDownloadPath = download.path().toStdString();
  slot.m_pNotifyWnd = &found;
  slot.m_pLogView = &log;
  CThread worker([&slot] { return WorkerThreadProc(&slot); });
  worker.Resume();
  while (worker.GetExitCode() == STILL_ACTIVE) PumpFor(20);
  PumpMessages(1);
  if (slot.m_hCtrlSocket != INVALID_SOCKET) {
    CAsyncSocket control;
    control.Attach(slot.m_hCtrlSocket);
    control.Close();
  }

  Expansion expansion{worker.GetExitCode(), {}, log.Text()};
  const std::string authority = "@127.0.0.1:" + std::to_string(server.Port());
  for (const std::string& url : found.urls) expansion.paths.push_back(url.substr(url.find(authority) + authority.size()));
  std::sort(expansion.paths.begin(), expansion.paths.end());
  return expansion;
}

void Link(const TestServer& server, const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), (server.Root() + "/" + link).c_str()), 0) << link;
}

enum class Kind { kVsftpd, kPyFtpd, kDelayingUnix, kDelayingDos };

struct ServerCase {
  const char* name;
  Kind kind;
};

std::unique_ptr<TestServer> StartServer(Kind kind) {
  switch (kind) {
    case Kind::kVsftpd:
      return std::make_unique<VsftpdServer>();
    case Kind::kPyFtpd:
      return std::make_unique<PyFtpdServer>();
    case Kind::kDelayingUnix:
      return std::make_unique<FailureDelayFtpServer>(0.1);
    case Kind::kDelayingDos:
      return std::make_unique<FailureDelayFtpServer>(0.1, FailureDelayFtpServer::Listing::kDos);
  }
  return nullptr;
}

class ExpansionTest : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override { SetWorkerTimeoutSeconds(10); }
};

// Files, folders, links to either, a dangling link and names with blanks:
// folders (and links to folders) are queued with a trailing "/", the rest as
// files, whether the long listing tells them apart (files are then not
// probed) or not (every entry is probed). On a server that delays failed
// commands in a row, no two failures ever follow one another.
TEST_P(ExpansionTest, QueuesFoldersWithASlashAndEverythingElseAsAFile) {
  auto server = StartServer(GetParam().kind);
  ASSERT_TRUE(server->Started());
  server->WriteFile("pub/a.txt", "a");
  server->WriteFile("pub/b c.txt", "b");
  server->WriteFile("pub/ lead.txt", "lead");
  server->WriteFile("pub/sub/x.txt", "x");
  server->MakeDir("pub/empty dir");
  Link(*server, "sub", "pub/link-to-sub");
  Link(*server, "a.txt", "pub/link-to-a");
  Link(*server, "nowhere", "pub/dangling");

  const Expansion expansion = Expand(*server, "/pub/");

  EXPECT_EQ(expansion.exitCode, 1) << expansion.log;
  std::vector<std::string> expected = {"/pub/ lead.txt",   "/pub/a.txt",         "/pub/b c.txt",
                                       "/pub/dangling",    "/pub/empty dir/",    "/pub/link-to-a",
                                       "/pub/link-to-sub/", "/pub/sub/"};
  EXPECT_EQ(expansion.paths, expected) << expansion.log;
  if (auto* delaying = dynamic_cast<FailureDelayFtpServer*>(server.get())) {
    EXPECT_LE(delaying->LongestFailureRun(), 1) << delaying->ReadLog();
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ExpansionTest,
                         ::testing::Values(ServerCase{"Vsftpd", Kind::kVsftpd}, ServerCase{"PyFtpd", Kind::kPyFtpd},
                                           ServerCase{"DelayingUnixListing", Kind::kDelayingUnix},
                                           ServerCase{"DelayingDosListing", Kind::kDelayingDos}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder of 1,000 entries on a server that makes the n-th failed command
// in a row wait n tenths of a second: changing into every file in turn would
// take hours, and past some fifty entries a reply would outlast the worker's
// time-out, so that every attempt would fail at the same place. The plain
// files are known from the long listing; the links are probed, each refusal
// followed by a command that succeeds.
TEST(ExpansionOnADelayingServer, AFolderOfAThousandEntriesIsExpandedInFull) {
  SetWorkerTimeoutSeconds(5);
  FailureDelayFtpServer ftp(0.1);
  ASSERT_TRUE(ftp.Started());
  std::vector<std::string> expected;
  for (int i = 0; i < 970; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    ftp.WriteFile("big/" + name, std::to_string(i));
    expected.push_back("/big/" + name);
  }
  for (int i = 0; i < 15; ++i) {
    ftp.MakeDir("big/d" + std::to_string(i));
    expected.push_back("/big/d" + std::to_string(i) + "/");
    Link(ftp, "f" + std::to_string(i) + ".bin", "big/l" + std::to_string(i));
    expected.push_back("/big/l" + std::to_string(i));
  }
  std::sort(expected.begin(), expected.end());

  const Expansion expansion = Expand(ftp, "/big/");

  EXPECT_EQ(expansion.exitCode, 1) << expansion.log.substr(0, 4000);
  EXPECT_EQ(expansion.paths, expected);
  EXPECT_LE(ftp.LongestFailureRun(), 1);
  SetWorkerTimeoutSeconds(10);
}

}  // namespace
}  // namespace ferrow::test
