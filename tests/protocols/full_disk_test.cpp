// A disk that fills up during a download, on a real small tmpfs: the transfer
// ends at once with the file error and the system's reason, and what was
// written stays for a later resume.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client_harness.h"
#include "protocols/file_socket.h"
#include "support/servers.h"
#include "support/small_tmpfs.h"

namespace ferrow::test {
namespace {

using testing::HasSubstr;

class FullDiskTest : public testing::TestWithParam<bool> {};

TEST_P(FullDiskTest, AWriteErrorEndsTheTransferAtOnceWithTheReason) {
  const bool http = GetParam();
  std::unique_ptr<TestServer> server;
  if (http)
    server = std::make_unique<NginxServer>();
  else
    server = std::make_unique<VsftpdServer>();
  ASSERT_TRUE(server->Started());
  const std::string bytes = RandomBytes(3 * 1024 * 1024, 5);
  server->WriteFile("big.bin", bytes);
  SmallTmpfs disk(1 << 20);
  ASSERT_TRUE(disk.Mounted());

  ClientHarness harness(10);
  CFtpClient& client = harness.Client();
  const std::int64_t splicedBefore = CFileSocket::SplicedBytes();
  const int port = static_cast<int>(server->Port());
  const int code = ErrorCodeOf([&] {
    if (http) {
      client.ConnectHttp("127.0.0.1", port);
      client.HttpGet("127.0.0.1/big.bin", "/big.bin", disk.Path());
    } else {
      client.FtpConnect("127.0.0.1", "anonymous", "guest@", port);
      client.Retrieve("127.0.0.1/big.bin", "/big.bin", disk.Path(), nullptr);
    }
  });

  EXPECT_EQ(code, TARN_ERROR_FILECREATE);
  const std::string local = disk.Path() + "/127.0.0.1/big.bin";
  EXPECT_EQ(client.GetFileError(), "Cannot write the local file \"" + local + "\": No space left on device");
  const std::string partial = ReadLocalFile(local);
  EXPECT_GT(partial.size(), 0u);
  EXPECT_TRUE(bytes.compare(0, partial.size(), partial) == 0) << "the partial file is not the file's beginning";
  // The write that failed was a splice, unless the buffered path was asked for.
  EXPECT_EQ(CFileSocket::SplicedBytes() > splicedBefore, CFileSocket::SpliceEnabled());
}

INSTANTIATE_TEST_SUITE_P(Schemes, FullDiskTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Http" : "Ftp"); });

}  // namespace
}  // namespace ferrow::test
