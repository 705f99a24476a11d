// The list file: its exact bytes, loading with merging, broken files, and a
// save that fails without harming the previous file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <random>

#include "engine/download_manager.h"
#include "engine/fileinfo.h"
#include "engine/list_file.h"
#include "engine/siteinfo.h"
#include "platform/archive.h"
#include "support/small_tmpfs.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string Int32(std::int32_t v) { return Bytes({v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, (v >> 24) & 0xFF}); }

// A string in its one-byte-prefix form.
std::string Str(const std::string& text) { return Bytes({static_cast<int>(text.size())}) + text; }

// One site record with its items (dir, name) as the list file holds it.
std::string SiteRecord(int http, int port, const std::string& password, const std::string& user,
                       const std::string& host, std::vector<std::pair<std::string, std::string>> items) {
  std::string bytes = Int32(http) + Int32(port) + Str(password) + Str(user) + Str(host) +
                      Int32(static_cast<std::int32_t>(items.size()));
  for (const auto& item : items) bytes += Int32(0) + Str(item.first) + Str(item.second);
  return bytes;
}

class ListFileTest : public testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return m_dir.filePath(QString::fromStdString(name)).toStdString(); }

  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }


  QTemporaryDir m_dir;
  CDownloadManager m_manager;
};

TEST_F(ListFileTest, OneSiteWithOneItemHasExactlyTheseBytes) {
  m_manager.AddQueueItem("h", "anonymous", "", 21, EUrlScheme::kFtp, "/pub", "a.zip");
  const std::string expected = Bytes({0x01, 0, 0, 0,  // site count
                                      0x00, 0, 0, 0,  // ftp
                                      0x15, 0, 0, 0,  // port 21
                                      0x00,           // empty password
                                      0x09}) +
                               "anonymous" + Bytes({0x01}) + "h" +
                               Bytes({0x01, 0, 0, 0,  // item count
                                      0x00, 0, 0, 0,  // reserved
                                      0x04}) +
                               "/pub" + Bytes({0x05}) + "a.zip";
  const std::string path = PathOf("one.ftp");
  std::string error;
  ASSERT_TRUE(SaveListFile(m_manager, path, &error)) << error;
  EXPECT_EQ(Read(path), expected);

  CArchive ar;
  m_manager.SerializeQueue(ar);
  EXPECT_EQ(ar.Data(), expected);
}

TEST_F(ListFileTest, AnEmptyQueueIsFourZeroBytesAndLoadsAsNothing) {
  const std::string path = PathOf("empty.ftp");
  ASSERT_TRUE(SaveListFile(m_manager, path, nullptr));
  EXPECT_EQ(Read(path), Bytes({0, 0, 0, 0}));
  std::string error;
  EXPECT_TRUE(LoadListFile(m_manager, path, &error)) << error;
  EXPECT_EQ(m_manager.GetSiteCount(), 0);
}

TEST_F(ListFileTest, AZeroByteFileIsAnEmptyQueueAndShorterThanACountIsBroken) {
  std::string error;
  EXPECT_TRUE(LoadListFile(m_manager, Write("zero.ftp", ""), &error)) << error;
  EXPECT_EQ(m_manager.GetSiteCount(), 0);
  EXPECT_FALSE(LoadListFile(m_manager, Write("three.ftp", Bytes({1, 0, 0})), &error));
  EXPECT_EQ(error, "Unexpected file format.");
}

TEST_F(ListFileTest, LongStringsUseTheLongerPrefixes) {
  const std::string name(300, 'n');
  m_manager.AddQueueItem("h", "u", "p", 21, EUrlScheme::kHttp, "/", name);
  CArchive ar;
  m_manager.StoreQueue(ar);
  const std::string prefixed = Bytes({0xFF, 0x2C, 0x01}) + name;
  EXPECT_EQ(ar.Data().substr(ar.Data().size() - prefixed.size()), prefixed);
  EXPECT_EQ(ar.Data().substr(4, 4), Int32(1)) << "http is written as 1";

  CDownloadManager loaded;
  CArchive in(ar.Data());
  loaded.SerializeQueue(in);
  EXPECT_EQ(loaded.GetQueueUrls(), m_manager.GetQueueUrls());
}

TEST_F(ListFileTest, ReadsTheWideStringForm) {
  // Host "hé" as 16-bit characters: FF FE FF, then a count of 2, then UTF-16LE.
  const std::string wideHost = Bytes({0xFF, 0xFE, 0xFF, 0x02, 'h', 0x00, 0xE9, 0x00});
  const std::string bytes = Int32(1) + Int32(0) + Int32(21) + Str("p") + Str("u") + wideHost + Int32(1) + Int32(0) +
                            Str("/") + Str("a");
  std::string error;
  ASSERT_TRUE(LoadListFile(m_manager, Write("wide.ftp", bytes), &error)) << error;
  ASSERT_EQ(m_manager.GetSiteCount(), 1);
  EXPECT_EQ(m_manager.GetSiteAt(0)->GetHost(), "h\xC3\xA9");  // in the locale's encoding, UTF-8 here
}

TEST_F(ListFileTest, AFileEndingInsideTheThirdSiteKeepsTheFirstTwo) {
  const std::string bytes = Int32(3) + SiteRecord(0, 21, "p", "u", "one", {{"/", "a"}, {"/", "b"}}) +
                            SiteRecord(1, 80, "p", "u", "two", {{"/x/", "c"}}) +
                            SiteRecord(0, 21, "p", "u", "three", {{"/", "d"}});
  const std::string cut = bytes.substr(0, bytes.size() - 5);  // inside the third site's last item
  const std::string path = Write("cut.ftp", cut);
  std::string error;
  EXPECT_FALSE(LoadListFile(m_manager, path, &error));
  EXPECT_EQ(error, "Unexpected file format.");
  EXPECT_EQ(m_manager.GetQueueUrls(), (std::vector<std::string>{"ftp://u:p@one:21/a", "ftp://u:p@one:21/b",
                                                        "http://u:p@two:80/x/c"}));
  EXPECT_EQ(Read(path), cut) << "loading never changes the file";
}

// Bytes that are not a list file are refused, not taken for an empty queue
// (which the next save would write over them); items read before the fault
// stay in the queue, and the file is left as it was.
TEST_F(ListFileTest, BytesThatAreNotAListFileAreRefused) {
  const std::string site = SiteRecord(0, 21, "p", "u", "h", {{"/", "a"}});
  const std::string jpeg = Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}) + "JFIF" + Bytes({0x00, 0x01, 0x01, 0x00});
  const std::string negativeItems = Int32(0) + Int32(21) + Str("p") + Str("u") + Str("h") + Int32(-2);
  const std::vector<std::string> none;
  const std::vector<std::string> theSite{"ftp://u:p@h:21/a"};
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> kept;
  } cases[] = {
      {"a negative site count", Int32(-1), none},
      {"the start of a JPEG (a negative count)", jpeg, none},
      {"a negative item count", Int32(2) + site + negativeItems, theSite},
      {"bytes after the last site", Int32(1) + site + "x", theSite},
      {"bytes after an empty queue", Int32(0) + "JFIF", none},
      {"a count larger than the data", Int32(2) + site, theSite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CDownloadManager manager;
    const std::string path = Write("broken.ftp", c.bytes);
    std::string error;
    EXPECT_FALSE(LoadListFile(manager, path, &error));
    EXPECT_EQ(error, "Unexpected file format.");
    EXPECT_EQ(manager.GetQueueUrls(), c.kept);
    EXPECT_EQ(Read(path), c.bytes);
  }
}

// Random bytes are a list file only by a rare accident; none of these is.
TEST_F(ListFileTest, RandomBytesAreNotTakenForAQueue) {
  std::mt19937 random(7);
  int accepted = 0;
  for (int i = 0; i < 500; ++i) {
    std::string bytes(4 + random() % 2000, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    CDownloadManager manager;
    CArchive ar(bytes);
    try {
      manager.LoadQueue(ar);
      ++accepted;
    } catch (const CArchiveException&) {
    }
  }
  EXPECT_EQ(accepted, 0);
}

TEST_F(ListFileTest, LoadingMergesIntoTheQueue) {
  m_manager.AddUrl("ftp://u:p@one/a");
  const std::string bytes = Int32(4) +
                            SiteRecord(0, 21, "p", "u", "one", {{"/", "b"}, {"/", "a"}, {"/", "b"}}) +
                            SiteRecord(0, 21, "p", "u", "empty", {}) +
                            SiteRecord(1, 21, "p", "u", "one", {{"/", "c"}}) +  // differs only in the scheme
                            SiteRecord(0, 21, "p", "u", "two", {{"/%41/", "x y"}});
  std::string error;
  ASSERT_TRUE(LoadListFile(m_manager, Write("merge.ftp", bytes), &error)) << error;
  EXPECT_EQ(m_manager.GetQueueUrls(), (std::vector<std::string>{"ftp://u:p@one:21/a", "ftp://u:p@one:21/b",
                                                        "ftp://u:p@one:21/c", "ftp://u:p@two:21/%2541/x y"}));
  // Names are stored as plain text and read back as they stand, not decoded.
  EXPECT_EQ(m_manager.GetSiteAt(1)->GetItemAt(0)->GetDir(), "/%41/");
}

// Items the queue refuses from any source (a line break or NUL, no host, a
// port outside 1 to 65535, as older versions stored them) are skipped and
// named; the rest of the file loads.
TEST_F(ListFileTest, LoadingSkipsItemsWithLineBreaksOrNul) {
  const std::string bytes =
      Int32(5) + SiteRecord(0, 21, "p", "u", "h", {{"/", "a\r\nDELE b"}, {"/", std::string("c\0", 2)}, {"/", "ok"}}) +
      SiteRecord(0, 0, "p", "u", "h", {{"/", "zero"}}) + SiteRecord(1, -5, "p", "u", "h", {{"/d/", "minus"}}) +
      SiteRecord(0, 70000, "p", "u", "h", {{"/", "big"}}) + SiteRecord(0, 21, "p", "u", "", {{"/", "nohost"}});
  std::string error;
  std::vector<std::string> skipped;
  ASSERT_TRUE(LoadListFile(m_manager, Write("unsafe.ftp", bytes), &error, &skipped)) << error;
  EXPECT_EQ(m_manager.GetQueueUrls(), (std::vector<std::string>{"ftp://u:p@h:21/ok"}));
  EXPECT_EQ(skipped, (std::vector<std::string>{
                         "ftp://h:21/a\r\nDELE b: it holds a line break or NUL byte",
                         std::string("ftp://h:21/c") + '\0' + ": it holds a line break or NUL byte",
                         "ftp://h:0/zero: its port is outside 1 to 65535",
                         "http://h:-5/d/minus: its port is outside 1 to 65535",
                         "ftp://h:70000/big: its port is outside 1 to 65535",
                         "ftp://:21/nohost: it has no host",
                     }));
}

// Directories are absolute in the queue: a list file written elsewhere may
// hold "pub" where the queue holds "/pub". Without the "/", the item's URL ran
// its directory into the port ("h:21pub/a.zip", which is /a.zip on port 21).
TEST_F(ListFileTest, ADirectoryWithoutLeadingSlashIsTakenFromTheRoot) {
  const std::string bytes = Int32(1) + SiteRecord(0, 21, "p", "u", "h", {{"b//", ""}, {"pub", "a.zip"}, {"", "top"}});
  std::string error;
  ASSERT_TRUE(LoadListFile(m_manager, Write("relative.ftp", bytes), &error)) << error;
  const std::vector<std::string> urls = m_manager.GetQueueUrls();
  EXPECT_EQ(urls, (std::vector<std::string>{"ftp://u:p@h:21/b//", "ftp://u:p@h:21/pub/a.zip", "ftp://u:p@h:21/top"}));
  CDownloadManager reparsed;
  for (const std::string& url : urls) EXPECT_TRUE(reparsed.AddUrl(url)) << url;
  EXPECT_EQ(reparsed.GetQueueUrls(), urls);
}

TEST_F(ListFileTest, StoreThenLoadGivesTheSameQueue) {
  m_manager.AddUrl("ftp://u:p@h/pub/a%40b.zip");
  m_manager.AddUrl("http://x:8080/dir/");
  m_manager.AddUrl("ftp://h2/50%25_off.txt");
  m_manager.AddUrl("ftp://h2/100%2541.txt");  // a name holding "%41"
  const std::string path = PathOf("round.ftp");
  ASSERT_TRUE(SaveListFile(m_manager, path, nullptr));
  CDownloadManager loaded;
  std::string error;
  ASSERT_TRUE(LoadListFile(loaded, path, &error)) << error;
  EXPECT_EQ(loaded.GetQueueUrls(), m_manager.GetQueueUrls());
  EXPECT_EQ(loaded.GetSiteAt(0)->GetItemAt(0)->GetName(), "a@b.zip");
  EXPECT_EQ(loaded.GetSiteAt(2)->GetItemAt(1)->GetName(), "100%41.txt");
}

TEST_F(ListFileTest, AMissingFileIsAnErrorThatNamesIt) {
  std::string error;
  EXPECT_FALSE(LoadListFile(m_manager, PathOf("missing.ftp"), &error));
  EXPECT_NE(error.find("missing.ftp"), std::string::npos) << error;
}

TEST_F(ListFileTest, ASaveThatCannotWriteLeavesThePreviousFile) {
  m_manager.AddUrl("ftp://h/old");
  const std::string path = PathOf("queue.ftp");
  ASSERT_TRUE(SaveListFile(m_manager, path, nullptr));
  const std::string before = Read(path);
  for (int i = 0; i < 200; ++i) m_manager.AddUrl("ftp://h/" + std::string(200, 'a') + std::to_string(i));

  // A file-size limit smaller than the new queue stands in for a full disk.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool saved_ok = SaveListFile(m_manager, path, &error);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedHandler);

  EXPECT_FALSE(saved_ok);
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_EQ(Read(path), before);
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("queue.ftp")})
      << "no temporary file is left behind";
}

// A process killed while it saves (bench/crash.sh found such leftovers after
// SIGKILL) leaves the previous file and nothing else. The child here is
// killed by the kernel in the middle of its write: past its file-size limit,
// SIGXFSZ ends it as SIGKILL would, at a moment the test can rely on.
TEST_F(ListFileTest, AProcessKilledWhileSavingLeavesNoTemporaryFile) {
  m_manager.AddUrl("ftp://h/old");
  const std::string path = PathOf("queue.ftp");
  ASSERT_TRUE(SaveListFile(m_manager, path, nullptr));
  const std::string before = Read(path);
  for (int i = 0; i < 200; ++i) m_manager.AddUrl("ftp://h/" + std::string(200, 'a') + std::to_string(i));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit small {};
    getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    signal(SIGXFSZ, SIG_DFL);
    SaveListFile(m_manager, path, nullptr);
    _exit(0);  // not reached: the write past 4096 bytes ends the process
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  EXPECT_EQ(Read(path), before);
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("queue.ftp")})
      << "no temporary file is left behind";
}

// A real full disk: the queue must not shrink to nothing when the new file
// cannot be written, whether its bytes would have waited in a write buffer
// until the file was closed (a small queue) or not (a large one).
TEST_F(ListFileTest, ASaveOnAFullDiskFailsAndKeepsThePreviousFile) {
  for (const int added : {1, 200}) {
    SCOPED_TRACE(std::to_string(added) + " items added on the full disk");
    ferrow::test::SmallTmpfs disk;
    ASSERT_TRUE(disk.Mounted());
    CDownloadManager manager;
    manager.AddUrl("ftp://h/old");
    const std::string path = disk.PathOf("queue.ftp");
    ASSERT_TRUE(SaveListFile(manager, path, nullptr));
    const std::string before = Read(path);
    ASSERT_TRUE(disk.Fill());

    for (int i = 0; i < added; ++i) manager.AddUrl("ftp://h/" + std::string(100, 'n') + std::to_string(i));
    std::string error;
    EXPECT_FALSE(SaveListFile(manager, path, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_EQ(Read(path), before);
    EXPECT_EQ(QDir(QString::fromStdString(disk.Path())).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("filler"), QStringLiteral("queue.ftp")}))
        << "no temporary file is left behind";
  }
}

// A FIFO, a device node or a folder named as the list file is refused: never
// replaced by a regular file, and never opened for reading (a FIFO would wait
// for a writer for ever).
TEST_F(ListFileTest, AListFileThatIsNotARegularFileIsRefusedAndLeftAlone) {
  const std::string fifo = PathOf("fifo.ftp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string device = PathOf("null.ftp");  // a node like /dev/null, made here so a fault harms nothing
  ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  const std::string folder = PathOf("folder.ftp");
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
  m_manager.AddUrl("ftp://h/a");
  const struct {
    std::string path;
    std::string kind;
    mode_t type;
  } cases[] = {{fifo, "a FIFO", S_IFIFO}, {device, "a character device", S_IFCHR}, {folder, "a directory", S_IFDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string error;
    EXPECT_FALSE(SaveListFile(m_manager, c.path, &error));
    EXPECT_NE(error.find(c.kind + ", not a regular file"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(LoadListFile(m_manager, c.path, &error));
    EXPECT_NE(error.find(c.kind + ", not a regular file"), std::string::npos) << error;
    struct stat info {};
    ASSERT_EQ(lstat(c.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IFMT, c.type);
  }
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{})
      << "no temporary file is left behind";
}

// A list file reached through a symbolic link (one that points nowhere yet,
// too) is written through the link: the target is replaced, private to its
// owner (it may hold passwords, so a group loses its right to read it), and
// the link stays a link.
TEST_F(ListFileTest, ASaveThroughALinkReplacesItsTargetAndKeepsTheLink) {
  ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("real")));
  const std::string target = Write("real/queue.ftp", Int32(0));
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(symlink("real/queue.ftp", PathOf("link.ftp").c_str()), 0);
  ASSERT_EQ(symlink("real/new.ftp", PathOf("dangling.ftp").c_str()), 0);
  m_manager.AddUrl("ftp://h/a");
  CArchive stored;
  m_manager.StoreQueue(stored);

  for (const char* link : {"link.ftp", "dangling.ftp"}) {
    SCOPED_TRACE(link);
    std::string error;
    ASSERT_TRUE(SaveListFile(m_manager, PathOf(link), &error)) << error;
    struct stat info {};
    ASSERT_EQ(lstat(PathOf(link).c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    CDownloadManager loaded;
    ASSERT_TRUE(LoadListFile(loaded, PathOf(link), &error)) << error;
    EXPECT_EQ(loaded.GetQueueUrls(), m_manager.GetQueueUrls());
  }
  EXPECT_EQ(Read(target), stored.Data());
  EXPECT_EQ(Read(PathOf("real/new.ftp")), stored.Data());
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(QDir(m_dir.filePath(QStringLiteral("real"))).entryList(QDir::Files | QDir::Hidden),
            (QStringList{QStringLiteral("new.ftp"), QStringLiteral("queue.ftp")}));
}

TEST_F(ListFileTest, ASaveIntoAFolderThatCannotExistFails) {
  const std::string notAFolder = Write("plain-file", "x");
  std::string error;
  EXPECT_FALSE(SaveListFile(m_manager, notAFolder + "/queue.ftp", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Read(notAFolder), "x");
}

}  // namespace
