// The program's private folder for temporary files: owner-only, never reached
// through a link, and rid of the files of threads that are gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/private_temp.h"
#include "platform/thread.h"
#include "support/local_files.h"

namespace ferrow::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Uses lstat, so a link reports its own mode and not its target's. Only the permission, setuid,
// setgid and sticky bits (07777) are kept, so 0700 compares directly. A failed lstat leaves info
// zeroed and gives 0.
unsigned Mode(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Builds the prefix followed by the calling thread's id in upper-case hex with no padding. For
// example, id 0x1A2B gives "ftp1A2B". This is the name the tests expect CreateThreadFile to use.
std::string ThreadFileName(const std::string& prefix) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%lX", prefix.c_str(), CurrentThreadId());
  return name;
}

// mkdtemp fills in the six X characters and creates the folder with mode 0700, so each fixture
// gets a fresh parent of its own.
std::string NewScratchFolder() {
  char pattern[] = "/tmp/ferrow-private-XXXXXX";
  return ::mkdtemp(pattern);
}

class PrivateTempDirTest : public testing::Test {
 protected:
  // Removes the whole scratch parent, including the private folder and any links a test planted in
  // it.
  ~PrivateTempDirTest() override { fs::remove_all(m_parent); }

  // Creates the calling thread's "ftp" file; its descriptor is closed at once.
  bool Create(std::string& path, std::string& error) {
    const int fd = m_dir.CreateThreadFile("ftp", path, error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }
  std::string Folder() const { return m_dir.Path(); }

  // m_parent is declared before m_dir, so it is initialised first and m_dir is built on a parent
  // that already exists.
  const std::string m_parent = NewScratchFolder();
  CPrivateTempDir m_dir{m_parent};
};

TEST_F(PrivateTempDirTest, MadeForTheOwnerOnlyWithFilesNamedForTheThread) {
  std::string path, error;
  ASSERT_TRUE(Create(path, error)) << error;
  // The private folder is named after the effective user id, directly under the given parent.
  EXPECT_EQ(Folder(), m_parent + "/ferrow-" + std::to_string(geteuid()));
  EXPECT_EQ(path, Folder() + "/" + ThreadFileName("ftp"));
  EXPECT_EQ(Mode(Folder()), 0700u);
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
}

TEST_F(PrivateTempDirTest, AFolderWithLooseRightsIsTightened) {
  fs::create_directory(Folder());
  ::chmod(Folder().c_str(), 0777);
  std::string path, error;
  ASSERT_TRUE(Create(path, error)) << error;
  EXPECT_EQ(Mode(Folder()), 0700u);
}

// What another user or program may have planted where the folder or the file
// goes: never followed, never written through.
TEST_F(PrivateTempDirTest, ALinkAtTheFoldersNameIsRefusedAndNotFollowed) {
  const std::string elsewhere = m_parent + "/elsewhere";
  fs::create_directory(elsewhere);
  const unsigned rightsBefore = Mode(elsewhere);
  // The link takes the private folder's exact name before any Create, so the first creation meets
  // it.
  fs::create_directory_symlink(elsewhere, Folder());
  std::string path, error;
  EXPECT_FALSE(Create(path, error));
  EXPECT_THAT(error, HasSubstr(Folder()));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(Mode(elsewhere), rightsBefore);
}

TEST_F(PrivateTempDirTest, AFolderOfAnotherUserIsRefused) {
  fs::create_directory(Folder());
  ::chmod(Folder().c_str(), 0700);
  // The ASSERT stops the test if the ownership change fails, so the refusal below is only checked
  // on a folder really owned by another id.
  ASSERT_EQ(::chown(Folder().c_str(), 65534, 65534), 0);
  std::string path, error;
  EXPECT_FALSE(Create(path, error));
  EXPECT_THAT(error, HasSubstr(Folder()));
  EXPECT_TRUE(fs::is_empty(Folder()));
}

TEST_F(PrivateTempDirTest, ALinkAtTheFilesNameIsReplacedNotFollowed) {
  const std::string victim = m_parent + "/victim";
  WriteLocalFile(victim, "keep me");
  fs::create_directory(Folder());
  ::chmod(Folder().c_str(), 0700);
  // The link sits at the exact name the calling thread's file will get, pointing at a file outside
  // the private folder.
  fs::create_symlink(victim, Folder() + "/" + ThreadFileName("ftp"));
  std::string path, error;
  ASSERT_TRUE(Create(path, error)) << error;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_EQ(ReadLocalFile(victim), "keep me");
}

TEST_F(PrivateTempDirTest, OnlyTheFilesOfThreadsThatAreGoneAreStale) {
  std::string own, error;
  ASSERT_TRUE(Create(own, error)) << error;
  // The name has the thread-file shape, but its id belongs to no running thread.
  WriteLocalFile(Folder() + "/ftp7FFFFFF0", "a killed run's listing");  // no such thread
  WriteLocalFile(Folder() + "/notes", "not a thread's file");
  m_dir.RemoveStaleFiles();
  // The calling thread's own file and the file without the thread-file shape both survive.
  EXPECT_EQ(FilesBelow(Folder()), (std::vector<std::string>{ThreadFileName("ftp"), "notes"}));
}

}  // namespace
}  // namespace ferrow::test
