// The output file: where OpenForWrite puts a path, and what happens to a
// partial file that is already there.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "client_harness.h"
#include "protocols/file_socket.h"

namespace ferrow::test {
namespace {

struct PathCase {
  const char* name;
  std::string relPath;
  std::string expected;  // relative to the base directory
};

class OpenForWriteTest : public testing::TestWithParam<PathCase> {};

TEST_P(OpenForWriteTest, CreatesTheFileUnderTheBaseAndNowhereElse) {
  ScratchDir scratch;
  const std::string base = scratch.Path() + "/one/base";
  CFileSocket socket;
  ASSERT_TRUE(socket.OpenForWrite(base, GetParam().relPath));
  socket.WriteData("x", 1, false);  // a file without a byte would not be kept
  socket.CloseFile();
  EXPECT_EQ(FilesBelow(scratch.Path()), std::vector<std::string>{"one/base/" + GetParam().expected});
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OpenForWriteTest,
    testing::Values(PathCase{"Plain", "pub/new files/a b.zip", "pub/new_files/a b.zip"},
                    PathCase{"ReplacedCharactersInDirectoriesOnly", "a:b/c?d", "a_b/c?d"},
                    PathCase{"DoubledSeparators", "h//pub//a.zip", "h/pub/a.zip"},
                    PathCase{"ClimbingUp", "../../x", "__/__/x"},
                    PathCase{"ClimbingUpAfterADirectory", "a/../../x", "a/__/__/x"},
                    PathCase{"Absolute", "/etc/x", "etc/x"},
                    PathCase{"Backslashes", "\\..\\..\\x", "__/__/x"},
                    PathCase{"DotDirectory", "./x", "_/x"},
                    PathCase{"DotDotAsFileName", "a/..", "a/__"},
                    PathCase{"DotAsFileName", "a/.", "a/_"},
                    PathCase{"EmptyFileName", "a/", "a/_"},
                    PathCase{"NulBytes", std::string("a\0b/c\0d", 7), "a_b/c_d"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// An attempt that wrote no byte leaves no file of its own behind (a redirect,
// a refused transfer, a full disk): a name that blocks a folder of the same
// name, or an empty file that looks fetched, helps nobody. A file that was
// there before stays, and so does an empty file that really was fetched whole.
struct LeftoverCase {
  const char* name;
  const char* before;  // content of the file before the attempt; nullptr when there was none
  const char* written;
  bool finished;       // the transfer ended normally
  bool kept;
};

class LeftoverTest : public testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftoverTest, AFileTheAttemptMadeStaysOnlyWithABodyOrWhenFinished) {
  ScratchDir scratch;
  const std::string file = scratch.Path() + "/h/new/dir/f";
  if (GetParam().before) WriteLocalFile(file, GetParam().before);
  {
    CFileSocket socket;
    ASSERT_TRUE(socket.OpenForWrite(scratch.Path(), "h/new/dir/f"));
    socket.WriteData(GetParam().written, static_cast<int>(std::strlen(GetParam().written)), false);
    if (GetParam().finished) socket.FinishTransfer();
  }
  EXPECT_EQ(std::filesystem::exists(file), GetParam().kept);
  if (!GetParam().kept) {
    EXPECT_FALSE(std::filesystem::exists(scratch.Path() + "/h")) << "the folders made for it stay behind";
  }
  if (GetParam().before) {
    EXPECT_EQ(ReadLocalFile(file), GetParam().before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, LeftoverTest,
    testing::Values(LeftoverCase{"NewAndNothingWritten", nullptr, "", false, false},
                    LeftoverCase{"NewWithABody", nullptr, "body", false, true},
                    LeftoverCase{"NewAndEmptyButFinished", nullptr, "", true, true},
                    LeftoverCase{"AnEmptyFileThatWasThere", "", "", false, true},
                    LeftoverCase{"APartialFileThatWasThere", "partial", "", false, true}),
    [](const testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.name); });

class PartialFileTest : public testing::Test {
 protected:
  void SetUp() override {
    m_path = m_scratch.Path() + "/part.bin";
    WriteLocalFile(m_path, std::string(1000, 'p'));
    ASSERT_TRUE(m_socket.OpenForWrite(m_scratch.Path(), "part.bin"));
  }

  ScratchDir m_scratch;
  std::string m_path;
  CFileSocket m_socket;
};

TEST_F(PartialFileTest, OpeningReportsTheSizeAndChangesNothing) {
  EXPECT_EQ(m_socket.m_nExistingSize, 1000);
  EXPECT_EQ(m_socket.m_nPosition, 0);
  m_socket.CloseFile();
  EXPECT_EQ(ReadLocalFile(m_path), std::string(1000, 'p')) << "an undecided partial file stays whole";
}

TEST_F(PartialFileTest, ResumingAppends) {
  m_socket.ResumeAtEnd();
  EXPECT_EQ(m_socket.m_nPosition, 1000);
  m_socket.WriteData("tail", 4, false);
  m_socket.CloseFile();
  EXPECT_EQ(ReadLocalFile(m_path), std::string(1000, 'p') + "tail");
}

TEST_F(PartialFileTest, StartingOverReplacesItAndClosingCutsAtTheLastByte) {
  m_socket.StartOver();
  m_socket.WriteData("new", 3, false);
  m_socket.CloseFile();
  EXPECT_EQ(ReadLocalFile(m_path), "new");
}

// Two writers of one file in one process (two items that map to one local
// file): the second is refused while the first has it open, so neither cuts
// or overwrites what the other wrote; once the first is done it may go on.
TEST_F(PartialFileTest, ASecondWriterOfAnOpenFileIsRefused) {
  CFileSocket second;
  EXPECT_FALSE(second.OpenForWrite(m_scratch.Path(), "part.bin"));
  EXPECT_EQ(second.FileError(), "Cannot write the local file \"" + m_path + "\": another download is writing it");
  second.StartOver();
  second.CloseFile();
  m_socket.ResumeAtEnd();
  m_socket.WriteData("tail", 4, false);
  m_socket.CloseFile();
  EXPECT_EQ(ReadLocalFile(m_path), std::string(1000, 'p') + "tail");
  EXPECT_TRUE(second.OpenForWrite(m_scratch.Path(), "part.bin"));
}

// A path the system cannot make, as a whole (a URL tens of thousands of
// folders deep) or at one folder (a name longer than 255 bytes), leaves none
// of the empty folders made on the way behind.
TEST(OpenForWriteLimits, APathTooLongToMakeLeavesNoFolders) {
  std::string deep;
  for (int level = 0; level < 3000; ++level) deep += "dd/";
  for (const std::string& relPath : {deep + "f.bin", "new1/new2/" + std::string(300, 'n') + "/f.bin"}) {
    SCOPED_TRACE(relPath.substr(0, 20));
    ScratchDir scratch;
    CFileSocket socket;
    EXPECT_FALSE(socket.OpenForWrite(scratch.Path() + "/base", relPath));
    EXPECT_NE(socket.FileError().find("File name too long"), std::string::npos) << socket.FileError();
    EXPECT_TRUE(std::filesystem::is_empty(scratch.Path() + "/base"));
  }
}

}  // namespace
}  // namespace ferrow::test
