// The pipe that splices received bytes into a file: a file that refuses
// splice still gets every byte (the ordinary way), and a write that fails
// drops what was left in the pipe instead of handing it to the next file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <string>

#include "platform/splice_pipe.h"
#include "support/local_files.h"

namespace ferrow::test {
namespace {

class SplicePipeTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_pipe.Open()); }
  void Fill(const std::string& bytes) {
    ASSERT_EQ(::write(m_pipe.WriteEnd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string Path(const char* name) const { return m_dir.filePath(name).toStdString(); }

  QTemporaryDir m_dir;
  CSplicePipe m_pipe;
  std::size_t m_written = 0;
  bool m_refused = false;
};

TEST_F(SplicePipeTest, AFileThatRefusesSpliceGetsTheBytesTheOrdinaryWay) {
  WriteLocalFile(Path("a"), "head:");
  const int fd = ::open(Path("a").c_str(), O_WRONLY | O_APPEND);  // the system splices into no O_APPEND file
  Fill("body");
  EXPECT_EQ(m_pipe.DrainTo(fd, 4, m_written, m_refused), 0);
  ::close(fd);
  EXPECT_TRUE(m_refused);
  EXPECT_EQ(m_written, 4u);
  EXPECT_EQ(ReadLocalFile(Path("a")), "head:body");
}

TEST_F(SplicePipeTest, AFailedWriteDropsWhatWasLeftInThePipe) {
  WriteLocalFile(Path("a"), "");
  const int readOnly = ::open(Path("a").c_str(), O_RDONLY);
  Fill("lost");
  EXPECT_EQ(m_pipe.DrainTo(readOnly, 4, m_written, m_refused), EBADF);
  ::close(readOnly);
  EXPECT_EQ(m_written, 0u);

  ASSERT_TRUE(m_pipe.Open());
  Fill("kept");
  const int fd = ::open(Path("a").c_str(), O_WRONLY);
  EXPECT_EQ(m_pipe.DrainTo(fd, 4, m_written, m_refused), 0);
  ::close(fd);
  EXPECT_FALSE(m_refused);
  EXPECT_EQ(ReadLocalFile(Path("a")), "kept");
}

}  // namespace
}  // namespace ferrow::test
