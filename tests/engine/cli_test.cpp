// ferrow-cli as a user runs it: in a working directory of its own, with a
// private settings folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QProcess>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <algorithm>
#include <iterator>
#include <QTemporaryDir>

#include "engine/list_file_lock.h"
#include "platform/archive.h"
#include "support/small_tmpfs.h"

namespace {

struct CliResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class CliTest : public testing::Test {
 protected:
  // `faults`: file-system faults for the run (see tests/shims/io_faults.cpp).
  CliResult Run(const QStringList& args, const QStringList& faults = {}) const {
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!faults.isEmpty()) {
      env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(FERROW_IO_FAULTS_PATH));
      // A sanitized build wants its runtime first; the shim comes before it.
      env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                     QStringLiteral(":verify_asan_link_order=0"));
      for (const QString& fault : faults) env.insert(fault, QStringLiteral("1"));
    }
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("HOME"), m_dir.path());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(FERROW_CLI_PATH), args);
    EXPECT_TRUE(process.waitForFinished(60000)) << "ferrow-cli did not end";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
  }

  std::string PathOf(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)).toStdString(); }

  std::string ReadFile(const char* name) const {
    QFile file(m_dir.filePath(QString::fromUtf8(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<missing>");
  }

  void WriteFile(const char* name, const std::string& bytes) const {
    QFile file(m_dir.filePath(QString::fromUtf8(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }

  QTemporaryDir m_dir;
};


TEST_F(CliTest, ListOnAFreshFolderCreatesAnEmptyListFile) {
  const CliResult r = Run({"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile("filelist.ftp"), "");
}

TEST_F(CliTest, AddedUrlsAreListedInQueueOrder) {
  CliResult r = Run({"add", "ftp://h/pub/a.zip", "http://w:8080/x.html", "ftp://h/pub/b.zip"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = Run({"add", "ftp://h/pub/a.zip", "ftp://u:p@h/c%40d.txt"});  // a duplicate, and a new site
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = Run({"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "ftp://h:21/pub/a.zip\n"
            "ftp://h:21/pub/b.zip\n"
            "http://w:8080/x.html\n"
            "ftp://u:****@h:21/c%40d.txt\n");
}

// The list file keeps every log-in; list shows the default anonymous one as
// nothing and hides the others' passwords unless asked. An "@" or ":" in a
// shown log-in is escaped, so the line can be added back as it is.
TEST_F(CliTest, ListHidesPasswordsUnlessAsked) {
  ASSERT_EQ(Run({"add", "ftp://u:p@h/a", "ftp://m%40x:s%40c:r@h/b", "ftp://anonymous:guest@h/c", "ftp://v@h/d"}).exitCode,
            0);
  EXPECT_EQ(Run({"list"}).out,
            "ftp://u:****@h:21/a\n"
            "ftp://m%40x:****@h:21/b\n"
            "ftp://anonymous:****@h:21/c\n"
            "ftp://v@h:21/d\n");
  const std::string shown = Run({"list", "--show-passwords"}).out;
  EXPECT_EQ(shown,
            "ftp://u:p@h:21/a\n"
            "ftp://m%40x:s%40c:r@h:21/b\n"
            "ftp://anonymous:guest@h:21/c\n"
            "ftp://v@h:21/d\n");
  // Added back, each shown URL names the item it came from: nothing new.
  QStringList again{"add"};
  for (const QString& line : QString::fromStdString(shown).split('\n', Qt::SkipEmptyParts)) again << line;
  ASSERT_EQ(Run(again).exitCode, 0);
  EXPECT_EQ(Run({"list", "--show-passwords"}).out, shown);
}

TEST_F(CliTest, RejectedUrlsAreNamedAndTheOthersStillAdded) {
  const char* const malformed[] = {"FTP://h/bad", "ftp:///nohost", "ftp://h:0/zero", "http://h:-5/minus",
                                   "ftp://h:4294967317/wraps"};
  QStringList args{"add", "ftp://h/one"};
  for (const char* url : malformed) args << url;
  args << "ftp://h/a%0D%0ADELE%20x" << "ftp://h/two";
  const CliResult r = Run(args);
  EXPECT_EQ(r.exitCode, 1);
  for (const char* url : malformed) {
    EXPECT_NE(r.err.find(std::string("rejected '") + url + "': not a well-formed ftp://, ftpes://, ftps://, http:// or https:// URL"),
              std::string::npos)
        << r.err;
  }
  EXPECT_NE(r.err.find("ftp://h/a%0D%0ADELE%20x': it holds a line break or NUL byte"), std::string::npos) << r.err;
  const CliResult list = Run({"list"});
  EXPECT_EQ(list.out, "ftp://h:21/one\nftp://h:21/two\n");
}

TEST_F(CliTest, TheListFileOptionMayStandAnywhere) {
  EXPECT_EQ(Run({"add", "ftp://h/a", "-l", "mine.ftp"}).exitCode, 0);
  EXPECT_EQ(Run({"--list", "mine.ftp", "add", "ftp://h/b"}).exitCode, 0);
  EXPECT_EQ(Run({"add", "--list=mine.ftp", "ftp://h/c"}).exitCode, 0);
  const CliResult r = Run({"list", "-lmine.ftp"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string("ftp://h:21/a\nftp://h:21/b\nftp://h:21/c\n"));
  EXPECT_EQ(ReadFile("filelist.ftp"), "<missing>") << "the default list file is not touched";
}

// As the help says: a missing list file is created empty, by every command
// that reads the queue, whether -l names it or not.
TEST_F(CliTest, AMissingListFileIsCreatedEmptyByEveryCommandThatReadsTheQueue) {
  const struct {
    const char* file;
    QStringList command;
    std::string listed;
  } cases[] = {
      {"listed.ftp", {"list"}, ""},
      {"added.ftp", {"add", "ftp://h/a"}, "ftp://h:21/a\n"},
      {"ran.ftp", {"go", "-o", "incoming"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.join(' ').toStdString());
    const CliResult r = Run(QStringList{"-l", QString::fromUtf8(c.file)} + c.command);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadFile(c.file), "<missing>");
    EXPECT_EQ(Run({"-l", QString::fromUtf8(c.file), "list"}).out, c.listed);
  }
  // A missing folder is not made: that is an error naming the file.
  const CliResult r = Run({"-l", "nowhere/queue.ftp", "list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("nowhere/queue.ftp"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST_F(CliTest, ABrokenListFileIsReportedAndLeftAsItWas) {
  const std::string cut("\x02\x00\x00\x00\x00", 5);
  const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", 12);  // a negative site count
  for (const std::string& broken : {cut, jpeg}) {
    WriteFile("filelist.ftp", broken);
    for (const QStringList& args : {QStringList{"add", "ftp://h/a"}, QStringList{"list"}, QStringList{"go"}}) {
      SCOPED_TRACE(args.join(' ').toStdString());
      const CliResult r = Run(args);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find("Unexpected file format."), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(ReadFile("filelist.ftp"), broken);
    }
  }
}

TEST_F(CliTest, AddOnAFullDiskFailsAndKeepsTheListFile) {
  ferrow::test::SmallTmpfs disk;
  ASSERT_TRUE(disk.Mounted());
  const QString list = QString::fromStdString(disk.PathOf("queue.ftp"));
  ASSERT_EQ(Run({"-l", list, "add", "ftp://h/old"}).exitCode, 0);
  QFile file(list);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string before = file.readAll().toStdString();
  file.close();
  ASSERT_TRUE(disk.Fill());

  const CliResult r = Run({"-l", list, "add", "ftp://h/new"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), before);
  EXPECT_EQ(QDir(QString::fromStdString(disk.Path())).entryList(QDir::Files | QDir::Hidden),
            (QStringList{QStringLiteral("filler"), QStringLiteral("queue.ftp")}));
}

// A save is synced before it replaces the list file: when the disk fails the
// sync, the list file stays as it was and no temporary file is left beside
// it, whether the file system makes unnamed temporary files or not.
TEST_F(CliTest, ASaveWhoseSyncFailsKeepsTheListFileAndLeavesNothingBehind) {
  ASSERT_EQ(Run({"add", "ftp://h/old"}).exitCode, 0);
  const std::string before = ReadFile("filelist.ftp");
  for (const QStringList& faults : {QStringList{"FERROW_FAULT_FSYNC"},
                                    QStringList{"FERROW_FAULT_FSYNC", "FERROW_FAULT_NO_TMPFILE"}}) {
    SCOPED_TRACE(faults.join(' ').toStdString());
    const CliResult r = Run({"add", "ftp://h/new"}, faults);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile("filelist.ftp"), before);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("filelist.ftp")});
  }
  // Without the faults the same save goes through: the shim itself changes nothing else.
  EXPECT_EQ(Run({"add", "ftp://h/new"}, {"FERROW_FAULT_NONE"}).exitCode, 0);
  EXPECT_NE(ReadFile("filelist.ftp"), before);
}

// Every command that reads the queue refuses a list file that is a FIFO, a
// device node or a folder, at once (a FIFO must not hang it), and leaves it be.
TEST_F(CliTest, AListFileThatIsNotARegularFileIsRefusedByEveryCommand) {
  ASSERT_EQ(mkfifo(PathOf("fifo.ftp").c_str(), 0644), 0);
  ASSERT_EQ(mknod(PathOf("null.ftp").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.ftp")));
  const struct {
    const char* name;
    mode_t type;
  } nodes[] = {{"fifo.ftp", S_IFIFO}, {"null.ftp", S_IFCHR}, {"folder.ftp", S_IFDIR}};
  for (const auto& node : nodes) {
    for (const QStringList& command : {QStringList{"list"}, QStringList{"add", "ftp://h/a"}, QStringList{"go"}}) {
      SCOPED_TRACE(std::string(node.name) + " " + command.join(' ').toStdString());
      const CliResult r = Run(QStringList{"-l", QString::fromUtf8(node.name)} + command);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
      struct stat info {};
      ASSERT_EQ(lstat(PathOf(node.name).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & S_IFMT, node.type);
    }
  }
}

// An item no one can fetch in a list file (a port 0, as older versions stored
// "ftp://h:abc/"): the command names it and goes on with the rest.
TEST_F(CliTest, AQueuedItemThatCannotBeFetchedIsNamedAndSkipped) {
  CArchive ar;
  ar.WriteInt32(2);
  for (const auto& [port, name] : {std::pair{0, "zero"}, std::pair{21, "good"}}) {
    ar.WriteInt32(0);  // ftp
    ar.WriteInt32(port);
    for (const char* text : {"p", "u", "h"}) ar.WriteString(text);
    ar.WriteInt32(1);  // items
    ar.WriteInt32(0);  // reserved
    ar.WriteString("/");
    ar.WriteString(name);
  }
  WriteFile("filelist.ftp", ar.Data());
  const CliResult r = Run({"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "ftp://u:****@h:21/good\n");
  EXPECT_NE(r.err.find("filelist.ftp: skipped ftp://h:0/zero: its port is outside 1 to 65535"), std::string::npos)
      << r.err;
}

// Control bytes other than the line ends of the output itself: what a terminal
// would act on.
bool HasControlBytes(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\n') || byte == 0x7F;
  });
}

// Names are stored as they are, but printed with control characters escaped,
// so a hostile name cannot clear, retitle or rewrite the user's terminal.
// Text that is UTF-8 and printable stays as it is.
TEST_F(CliTest, ControlCharactersInQueuedNamesArePrintedEscaped) {
  const struct {
    const char* escapedInUrl;
    const char* printed;
  } cases[] = {
      {"%1B%5B2J", "\\x1b[2J"},      // ESC: clear the screen
      {"%07", "\\x07"},              // BEL
      {"%08", "\\x08"},              // backspace
      {"%09", "\\t"},                // tab
      {"%7F", "\\x7f"},              // DEL
      {"%C2%9B", "\\xc2\\x9b"},    // U+009B, the one-character CSI
      {"%9B", "\\x9b"},              // a lone byte that is not UTF-8
      {"%C3%A9%E2%82%AC", "\xC3\xA9\xE2\x82\xAC"},  // é and € stay
  };
  QStringList add{"add"};
  std::string expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    add << QString::fromStdString("ftp://h/n" + std::to_string(i) + cases[i].escapedInUrl);
    expected += "ftp://h:21/n" + std::to_string(i) + cases[i].printed + "\n";
  }
  ASSERT_EQ(Run(add).exitCode, 0);
  const CliResult r = Run({"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

// The same for every message: rejected URLs, unknown commands, settings.
TEST_F(CliTest, ControlCharactersInMessagesArePrintedEscaped) {
  ASSERT_EQ(Run({"config", "DownloadPath", QString::fromUtf8("/tmp/dl\x1b]0;owned\x07")}).exitCode, 0);
  const struct {
    const char* what;
    QStringList args;
    std::string shown;
  } cases[] = {
      {"a rejected URL", {"add", QString::fromUtf8("ftp://h/x\r\n\x1b[2J")}, "'ftp://h/x\\r\\n\\x1b[2J'"},
      {"an unknown command", {QString::fromUtf8("\x1b[2J")}, "unknown command '\\x1b[2J'"},
      {"a usage error", {"list", QString::fromUtf8("\x1b[2J")}, "unexpected argument '\\x1b[2J'"},
      {"a setting", {"config"}, "DownloadPath=/tmp/dl\\x1b]0;owned\\x07\n"},
      // U+202E would show the name backwards; U+2067 and U+200F are its kin.
      {"bidi controls", {"add", QString::fromUtf8("gopher://h/\u202Eexe.txt\u2067\u200F")},
       "'gopher://h/\\xe2\\x80\\xaeexe.txt\\xe2\\x81\\xa7\\xe2\\x80\\x8f'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CliResult r = Run(c.args);
    EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(HasControlBytes(r.out + r.err)) << r.out << r.err;
  }
}

// A list file may hold FTP passwords, the settings the user's folders: other
// local users read neither, whatever the umask. A stricter mode the user gave
// the list file stays.
TEST_F(CliTest, ListFilesAndSettingsAreOnlyTheOwnersToRead) {
  const mode_t previousMask = ::umask(022);
  const auto modeOf = [](const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  EXPECT_EQ(Run({"add", "ftp://u:secret@h/a"}).exitCode, 0);
  EXPECT_EQ(modeOf(PathOf("filelist.ftp")), 0600u) << "a new list file";
  ASSERT_EQ(::chmod(PathOf("filelist.ftp").c_str(), 0644), 0);
  EXPECT_EQ(Run({"add", "ftp://u:secret@h/b"}).exitCode, 0);
  EXPECT_EQ(modeOf(PathOf("filelist.ftp")), 0600u) << "a list file others could read";
  ASSERT_EQ(::chmod(PathOf("filelist.ftp").c_str(), 0400), 0);
  EXPECT_EQ(Run({"add", "ftp://u:secret@h/c"}).exitCode, 0);
  EXPECT_EQ(modeOf(PathOf("filelist.ftp")), 0400u) << "a read-only list file";
  EXPECT_EQ(Run({"--list", "other.ftp", "list"}).exitCode, 0);
  EXPECT_EQ(modeOf(PathOf("other.ftp")), 0600u) << "an empty list file made for reading";
  EXPECT_EQ(Run({"config", "MaxThreads", "7"}).exitCode, 0);
  EXPECT_EQ(modeOf(PathOf("config/Brackwater Systems/Ferrow.conf")), 0600u) << "the settings";
  ::umask(previousMask);
}

TEST_F(CliTest, ConfigShowsTheSettingsAndWritesOneWithinItsRange) {
  CliResult r = Run({"config"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "MaxThreads=5\nMaxThreadsPerSite=2\nRetryTime=30\nPassive=0\nLowSpeedLimit=0\nLowSpeedTime=30\n"
                   "Eager=0\nMaxTries=0\nSegments=1\nLimitRate=0\nDownloadPath=" +
                       PathOf("Downloads") + "\n");

  for (const QStringList& args : {QStringList{"config", "MaxThreads", "100"},
                                  QStringList{"config", "MaxThreadsPerSite", "1"},
                                  QStringList{"config", "RetryTime", "0"},
                                  QStringList{"config", "Passive", "1"},
                                  QStringList{"config", "LowSpeedLimit", "1000"},
                                  QStringList{"config", "LowSpeedTime", "5"},
                                  QStringList{"config", "Eager", "1"},
                                  QStringList{"config", "MaxTries", "3"},
                                  QStringList{"config", "Segments", "16"},
                                  QStringList{"config", "LimitRate", "2.5M"},
                                  QStringList{"config", "DownloadPath", "incoming"}}) {
    r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString() << ": " << r.err;
  }
  r = Run({"config"});
  EXPECT_EQ(r.out, "MaxThreads=100\nMaxThreadsPerSite=1\nRetryTime=0\nPassive=1\nLowSpeedLimit=1000\nLowSpeedTime=5\n"
                   "Eager=1\nMaxTries=3\nSegments=16\nLimitRate=2621440\nDownloadPath=" +
                       PathOf("incoming") + "\n");
}

TEST_F(CliTest, ConfigRefusesValuesOutsideTheDialogsRanges) {
  const struct {
    const char* name;
    const char* value;
    const char* message;
  } cases[] = {
      {"MaxThreads", "0", "Please enter an integer between 1 and 100."},
      {"MaxThreads", "101", "Please enter an integer between 1 and 100."},
      {"MaxThreadsPerSite", "0", "Please enter an integer between 1 and 100."},
      {"RetryTime", "-1", "Please enter an integer between 0 and 3600."},
      {"RetryTime", "3601", "Please enter an integer between 0 and 3600."},
      {"RetryTime", "99999999999999999999", "Please enter an integer between 0 and 3600."},
      {"LowSpeedLimit", "-1", "Please enter an integer between 0 and 1000000000."},
      {"LowSpeedTime", "0", "Please enter an integer between 1 and 3600."},
      {"MaxTries", "-1", "Please enter an integer between 0 and 1000000."},
      {"Segments", "0", "Please enter an integer between 1 and 16."},
      {"Segments", "17", "Please enter an integer between 1 and 16."},
      {"MaxThreads", "abc", "Please enter an integer."},
      {"MaxThreads", "5x", "Please enter an integer."},
      {"MaxThreads", "", "Please enter an integer."},
      {"Passive", "2", "Please enter an integer between 0 and 1."},
      {"Passive", "-1", "Please enter an integer between 0 and 1."},
      {"Eager", "2", "Please enter an integer between 0 and 1."},
      {"Eager", "yes", "Please enter an integer."},
      {"LimitRate", "fast", "LimitRate takes a rate in bytes per second, such as 500000, 500K"},
      {"LimitRate", "5KB", "LimitRate takes a rate in bytes per second"},
      {"LimitRate", "-1", "from 0 (no limit) to 2000000000."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    const CliResult r = Run({"config", c.name, c.value});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  const std::string defaults =
      "MaxThreads=5\nMaxThreadsPerSite=2\nRetryTime=30\nPassive=0\nLowSpeedLimit=0\nLowSpeedTime=30\nEager=0\n";
  EXPECT_EQ(Run({"config"}).out.rfind(defaults, 0), 0u) << "nothing was written";
}

// What `remove` leaves is byte for byte the list file that adding only the
// remaining URLs makes.
class CliRemoveTest : public CliTest {
 protected:
  void SetUp() override {
    const CliResult r = Run({"add", "ftp://h/pub/a.zip", "ftp://h/pub/b.zip", "ftp://h:2121/c.zip",
                             "ftp://u:p@h/d.zip", "http://w/e.html", "ftp://[::1]/f.zip"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  void ExpectQueueHolds(const QStringList& remaining) const {
    if (remaining.isEmpty()) {
      EXPECT_EQ(ReadFile("filelist.ftp"), std::string(4, '\0')) << "a queue of no sites";
      return;
    }
    EXPECT_EQ(Run(QStringList{"-l", "expected.ftp", "add"} + remaining).exitCode, 0);
    EXPECT_EQ(ReadFile("filelist.ftp"), ReadFile("expected.ftp")) << Run({"list"}).out;
    QFile::remove(m_dir.filePath(QStringLiteral("expected.ftp")));
  }
};

TEST_F(CliRemoveTest, ItemsAreRemovedByTheListedUrlOrAnyEquivalentForm) {
  // As `list` shows one, and with the default log-in written out.
  CliResult r = Run({"remove", "ftp://h:21/pub/a.zip", "ftp://anonymous:npbt@qhjxmks.zxh@h/pub/b.zip", "FTP://h/x",
                     "ftp://h/pub/missing.zip", "ftp://u:p@h:21/d.zip"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("not in the queue: ftp://h/pub/missing.zip"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not in the queue: FTP://h/x"), std::string::npos) << r.err;
  // The log-in is part of the site: the anonymous item is not u's.
  EXPECT_EQ(Run({"remove", "ftp://u:other@h/d.zip"}).exitCode, 1);
  ExpectQueueHolds({"ftp://h:2121/c.zip", "http://w/e.html", "ftp://[::1]/f.zip"});
  // The site that lost its last item is gone too.
  EXPECT_EQ(Run({"list", "--sites"}).out, "ftp://h:2121\t1\nhttp://w:80\t1\nftp://[::1]:21\t1\n");
}

TEST_F(CliRemoveTest, SitesAreRemovedWithAllTheirItems) {
  const struct {
    QStringList args;
    int exitCode;
    QStringList remaining;
  } steps[] = {
      {{"--site", "nowhere"}, 1, {}},
      {{"--site", "h:2121"},
       0,
       {"ftp://h/pub/a.zip", "ftp://h/pub/b.zip", "ftp://u:p@h/d.zip", "http://w/e.html", "ftp://[::1]/f.zip"}},
      {{"--site", "[::1]:21"}, 0, {"ftp://h/pub/a.zip", "ftp://h/pub/b.zip", "ftp://u:p@h/d.zip", "http://w/e.html"}},
      {{"--site", "H"}, 0, {"http://w/e.html"}},  // every site of the host, whatever its port and log-in
      {{"--all"}, 0, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args.join(' ').toStdString());
    const CliResult r = Run(QStringList{"remove"} + step.args);
    EXPECT_EQ(r.exitCode, step.exitCode) << r.err;
    if (step.exitCode == 0) ExpectQueueHolds(step.remaining);
  }
  EXPECT_NE(Run({"remove", "--site", "nowhere"}).err.find("no site in the queue matches nowhere"), std::string::npos);
}

TEST_F(CliRemoveTest, ListShowsSitesAndTheItemsOfOneHost) {
  EXPECT_EQ(Run({"list", "--sites"}).out,
            "ftp://h:21\t2\nftp://h:2121\t1\nftp://u@h:21\t1\nhttp://w:80\t1\nftp://[::1]:21\t1\n");
  EXPECT_EQ(Run({"list", "--site", "h:2121"}).out, "ftp://h:2121/c.zip\n");
  EXPECT_EQ(Run({"list", "--sites", "--site", "[::1]"}).out, "ftp://[::1]:21\t1\n");
}

// Like add, remove waits for a program that holds the list file and then
// gives up, changing nothing.
TEST_F(CliRemoveTest, AListFileInUseIsLeftAsItWas) {
  const std::string before = ReadFile("filelist.ftp");
  CListFileLock holder(PathOf("filelist.ftp"));
  ASSERT_EQ(holder.Acquire(std::chrono::milliseconds(0)), CListFileLock::EState::kHeld);
  const CliResult r = Run({"remove", "--all"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("is in use by another Ferrow program"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile("filelist.ftp"), before);
}

TEST_F(CliTest, VersionNamesTheProgram) {
  const CliResult r = Run({"--version"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^ferrow-cli \\d+(\\.\\d+)+\n$"))
                  .match(QString::fromStdString(r.out))
                  .hasMatch())
      << r.out;
}

// A --limit-rate that is no rate stops get and go before anything is
// fetched or queued, as every bad option does, and says what a rate is.
TEST_F(CliTest, ALimitRateThatIsNoRateIsAUsageErrorOfGetAndGo) {
  for (const char* command : {"get", "go"}) {
    for (const char* rate : {"fast", "5KB", "-1", "2 M", "3G", "0.1", ""}) {
      QStringList args{command, "--limit-rate", rate};
      if (QString(command) == "get") args << "http://127.0.0.1:9/a";
      SCOPED_TRACE(args.join(' ').toStdString());
      const CliResult r = Run(args);
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_NE(r.err.find(std::string("ferrow-cli ") + command + ": --limit-rate takes a rate in bytes per second"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find(std::string("not '") + rate + "'"), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(ReadFile("filelist.ftp"), "<missing>") << "go stopped before it opened the queue";
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndHelpWithZero) {
  const QStringList usageErrors[] = {
      {},
      {"frobnicate"},
      {"list", "--frob"},
      {"list", "extra"},
      {"add"},
      {"add", "ftp://h/a", "-l"},
      {"config", "MaxThreads"},
      {"config", "NoSuchSetting", "1"},
      {"remove"},
      {"remove", "--all", "ftp://h/a"},
      {"remove", "--site", "h:0"},
      {"remove", "--site", "h:21x"},
      {"list", "--site", "[::1"},
  };
  for (const QStringList& args : usageErrors) {
    const CliResult r = Run(args);
    EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
    EXPECT_FALSE(r.err.empty()) << args.join(' ').toStdString();
  }
  for (const QStringList& args : {QStringList{"--help"}, QStringList{"add", "--help"}, QStringList{"list", "-h"},
                                  QStringList{"config", "--help"}}) {
    const CliResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString();
    EXPECT_EQ(r.out.rfind("Usage: ferrow-cli", 0), 0u) << r.out;
  }
  EXPECT_EQ(ReadFile("filelist.ftp"), "<missing>") << "help and usage errors touch no list file";
}

}  // namespace
