// Peers that try to wear the client out: a trickle that never lets the idle
// time-out fire, and listings of huge names, of hundreds of thousands of
// entries or without end. Each must end, or be used, within bounds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client_harness.h"
#include "platform/private_temp.h"
#include "scripted_ftp.h"
#include "support/servers.h"

namespace ferrow::test {
namespace {

using testing::Contains;
using testing::HasSubstr;
using Script = ScriptedServer::Script;

bool AnyLineHas(const std::vector<std::string>& lines, const std::string& needle) {
  for (const std::string& line : lines)
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

// ------------------------------------------------------------------ trickle

struct TrickleCase {
  const char* name;
  Script script;                                               // ends with the trickle
  std::function<void(CFtpClient&, unsigned port, const std::string& base)> transfer;
  const char* partialFile;                                     // kept for a resume; "" for a listing
};

class TricklingPeerTest : public testing::TestWithParam<TrickleCase> {};

// A byte a second keeps the idle time-out (10 s here) from ever firing; the
// low-speed limit (100 bytes/s over 2 s) ends the transfer as a time-out.
TEST_P(TricklingPeerTest, TheLowSpeedLimitEndsTheTransfer) {
  ScriptedServer server(GetParam().script);
  ASSERT_TRUE(server.Started());
  ClientHarness harness(10);
  harness.Client().SetLowSpeedLimit(100, 2);
  EXPECT_EQ(ErrorCodeOf([&] { GetParam().transfer(harness.Client(), server.Port(), harness.Base()); }),
            TARN_ERROR_TIMEOUT);
  EXPECT_TRUE(AnyLineHas(harness.Log().Statuses(), "Transfer slower than 100 bytes/s"))
      << harness.Log().Transcript();
  EXPECT_TRUE(WaitFor([&] { return server.Events().find("stream stopped by client") != std::string::npos; }))
      << "the trickling connection is closed: " << server.Events();
  if (*GetParam().partialFile) {
    const std::string partial = ReadLocalFile(harness.Local(GetParam().partialFile));
    EXPECT_FALSE(partial.empty());
    EXPECT_EQ(partial, std::string(partial.size(), 'x')) << "the partial file is kept for a resume";
  }
}

void FtpLogIn(CFtpClient& client, unsigned port) { client.FtpConnect("127.0.0.1", "anonymous", "guest@", port); }

Script FtpTrickle() {
  Script script = LoggedIn();
  DataConnectionAnnounced(script).Expect("retr /a.bin").SendLine("150 here");
  return script.Stream("x", 1.0, 0, true);
}

Script ListingTrickle() {
  return LoggedIn().ExpectMatch(kPortLine).SendLine("200 port ok").Expect("nlst").SendLine("150 listing").Stream(
      "x", 1.0, 0, true);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, TricklingPeerTest,
    testing::Values(
        TrickleCase{"FtpDownload", FtpTrickle(),
                    [](CFtpClient& client, unsigned port, const std::string& base) {
                      FtpLogIn(client, port);
                      client.Retrieve("h/a.bin", "/a.bin", base, nullptr);
                    },
                    "h/a.bin"},
        TrickleCase{"FtpListing", ListingTrickle(),
                    [](CFtpClient& client, unsigned port, const std::string& base) {
                      FtpLogIn(client, port);
                      client.List(base, false);
                    },
                    ""},
        TrickleCase{"HttpBody",
                    Script().ReadRequest().Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n").Stream("x", 1.0),
                    [](CFtpClient& client, unsigned port, const std::string& base) {
                      client.ConnectHttp("127.0.0.1", static_cast<int>(port));
                      client.HttpGet("h/a.bin", "/a.bin", base);
                    },
                    "h/a.bin"}),
    [](const testing::TestParamInfo<TrickleCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- HTTP header

// A reply header that never ends (header lines flooding in) is given up once
// it passes the reply limit: the client closes the connection long before the
// peer's 8 MiB are out, and no file is made.
TEST(HostileHttpPeer, AHeaderWithoutEndIsGivenUpAtTheLimit) {
  const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  ScriptedServer server(Script().ReadRequest().Send("HTTP/1.1 200 OK\r\n").Stream(line, 0, 8 << 20));
  ASSERT_TRUE(server.Started());
  ClientHarness harness(30);
  CFtpClient& client = harness.Client();
  client.ConnectHttp("127.0.0.1", static_cast<int>(server.Port()));
  EXPECT_NE(ErrorCodeOf([&] { client.HttpGet("h/a.bin", "/a.bin", harness.Base()); }), 0);
  client.DisconnectAll();
  EXPECT_TRUE(server.WaitFinished()) << server.Events();
  EXPECT_THAT(server.Events(), HasSubstr("stream stopped by client"));
  EXPECT_TRUE(FilesBelow(harness.Scratch()).empty());
}

// ------------------------------------------------------------------ listings

struct ListingCase {
  const char* name;
  bool longList;
  std::function<Script(Script&)> send;   // sends the listing on the data connection
  std::vector<std::string> expected;     // every name, in order; empty: the listing is refused
};

class HostileListingTest : public testing::TestWithParam<ListingCase> {};

TEST_P(HostileListingTest, IsTakenWholeOrRefusedWithinBounds) {
  const ListingCase& test = GetParam();
  Script script = LoggedIn();
  script.ExpectMatch(kPortLine).SendLine("200 port ok").Expect(test.longList ? "list" : "nlst");
  script.SendLine("150 listing");
  test.send(script);
  ScriptedServer server(script);
  ASSERT_TRUE(server.Started());
  ClientHarness harness(30);
  CFtpClient& client = harness.Client();
  FtpLogIn(client, server.Port());

  const int code = ErrorCodeOf([&] { client.List(harness.Base(), test.longList); });
  EXPECT_TRUE(FilesBelow(harness.Scratch()).empty()) << "nothing in the download folder";
  EXPECT_TRUE(FilesBelow(CPrivateTempDir::ForProgram().Path()).empty()) << "the listing file is gone";
  if (test.expected.empty()) {
    EXPECT_EQ(code, TARN_ERROR_UNKNOWN);
    EXPECT_TRUE(AnyLineHas(harness.Log().Statuses(), "The listing is larger than 67108864 bytes"))
        << harness.Log().Transcript();
    return;
  }
  ASSERT_EQ(code, 0) << harness.Log().Transcript();
  CFtpEntry entry;
  std::vector<std::string> names;
  while (client.NextEntry(entry, "*")) names.push_back(client.GetEntryName());
  ASSERT_EQ(names.size(), test.expected.size());
  EXPECT_TRUE(names == test.expected);
}

std::vector<std::string> LongNames() {
  return {std::string(5000, 'a'), std::string(3000, 'b') + " with blanks", std::string(70000, 'c')};
}

// 300,000 entries in long form, about 17 MB: walked entry by entry, the
// listing must cost its length, not its length times the number of entries.
const int kManyEntries = 300000;

std::vector<std::string> ManyNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kManyEntries; ++i) names.push_back("f" + std::to_string(1000000 + i));
  return names;
}

std::string LongForm(const std::vector<std::string>& names) {
  std::string listing = "total 1\r\n";
  for (const std::string& name : names) listing += "-rw-r--r--   1 ftp      ftp         12345 Jul  3 12:05 " + name + "\r\n";
  return listing;
}

std::string NamesOnly(const std::vector<std::string>& names) {
  std::string listing;
  for (const std::string& name : names) listing += name + "\r\n";
  return listing;
}

INSTANTIATE_TEST_SUITE_P(
    Listings, HostileListingTest,
    testing::Values(
        ListingCase{"NamesThousandsOfBytesLong", false,
                    [](Script& s) { return s.SendData(NamesOnly(LongNames())).SendLine("226 done"); }, LongNames()},
        ListingCase{"LongFormNamesThousandsOfBytesLong", true,
                    [](Script& s) { return s.SendData(LongForm(LongNames())).SendLine("226 done"); }, LongNames()},
        ListingCase{"HundredsOfThousandsOfEntries", true,
                    [](Script& s) { return s.SendData(LongForm(ManyNames())).SendLine("226 done"); }, ManyNames()},
        ListingCase{"WithoutEnd", false, [](Script& s) { return s.Stream(std::string(65536, 'x'), 0, 0, true); }, {}}),
    [](const testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrow::test
