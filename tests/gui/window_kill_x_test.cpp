// A real `ferrow` window killed outright (SIGKILL) in the middle of a batch
// that mirrors a tree, on a real X server (tests/on_xvfb.sh): Go is chosen
// from the keyboard as a user would (xdotool), and nothing is saved at exit.
// The list file the window leaves must hold every file that is not whole on
// disk, as the saves it makes while the batch runs promise.
#include <signal.h>

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include "engine/download_manager.h"
#include "engine/list_file.h"
#include "gui_test.h"
#include "program_session.h"
#include "support/cli_run.h"
#include "support/killed_mirror.h"
#include "support/local_files.h"
#include "support/servers.h"

using ferrow::test::CheckKilledMirror;
using ferrow::test::KilledMirror;
using ferrow::test::MirrorTree;
using ferrow::test::PyFtpdServer;

namespace {

// Runs xdotool; false when it failed. `output`, when given, receives what it
// printed.
bool Xdotool(const QStringList& arguments, QString* output = nullptr) {
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"), arguments);
  if (!xdotool.waitForFinished(30000) || xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0)
    return false;
  if (output) *output = QString::fromUtf8(xdotool.readAllStandardOutput());
  return true;
}

// The visible top-level windows of process `pid`, by id.
QStringList WindowsOf(qint64 pid) {
  QString ids;
  Xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}, &ids);
  return ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The list file, the settings and the download folder of one user, and
// `ferrow` started on that list file, on the test's own display.
class Desk : public ferrow::guitest::ProgramSession {
 public:
  Desk() {
    QDir(Dir()).mkpath(QStringLiteral("config/Brackwater Systems"));
    QFile settings(Path(QStringLiteral("config/Brackwater Systems/Ferrow.conf")));
    settings.open(QIODevice::WriteOnly);
    settings.write("[Paths]\nDownloadPath=" + Path(QStringLiteral("download")).toUtf8() + "\n");
  }

  std::string ListFile() const { return Path(QStringLiteral("queue.ftp")).toStdString(); }
  std::string DownloadDir() const { return Path(QStringLiteral("download")).toStdString(); }

  bool Queue(const std::string& url) const {
    const auto run =
        ferrow::test::RunCli({"--list", ListFile(), "add", url}, Path(QStringLiteral("cli-config")).toStdString());
    return run.exitCode == 0;
  }

  std::unique_ptr<QProcess> StartWindow() const {
    return Start({QString::fromStdString(ListFile())}, QStringLiteral("config"), Display::kTheTests);
  }

  // The URLs of the list file as it is on disk now; false, with the reason in
  // `error`, when it does not load.
  bool LoadSavedQueue(std::vector<std::string>& urls, std::string& error) const {
    CDownloadManager manager;
    if (!LoadListFile(manager, ListFile(), &error)) return false;
    urls = manager.GetQueueUrls();
    return true;
  }
};

// Download > Go from the keyboard, once the window shows.
bool ChooseGo(QProcess& window) {
  QStringList windows;
  for (int i = 0; i < 600 && windows.isEmpty(); ++i) {
    if (window.state() != QProcess::Running) return false;
    QTest::qWait(50);
    windows = WindowsOf(window.processId());
  }
  if (windows.isEmpty() || !Xdotool({"windowactivate", "--sync", windows.first()})) return false;
  if (!Xdotool({"key", "alt+d"})) return false;
  // The menu is one more window of the program's.
  for (int i = 0; i < 200 && WindowsOf(window.processId()).size() < 2; ++i) QTest::qWait(50);
  return Xdotool({"key", "g"});
}

}  // namespace

class WindowKillXTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      QSKIP("needs a real X server: ctest runs this class through tests/on_xvfb.sh");
  }

  void theListFileHoldsWhatAKilledWindowLeftToDo() {
    PyFtpdServer::Options slow;
    slow.rateLimit = 20000;  // a second a file: the kill comes mid-batch
    PyFtpdServer ftp(slow);
    QVERIFY(ftp.Started());
    const MirrorTree tree = MirrorTree::Make("tree", 3, 4, 20000);
    for (const auto& [path, bytes] : tree.files) ftp.WriteFile(path, bytes);
    Desk desk;
    QVERIFY(desk.Queue(ftp.BaseUrl() + "/tree/"));

    const std::unique_ptr<QProcess> started = desk.StartWindow();
    QProcess& window = *started;
    QVERIFY(window.waitForStarted(10000));
    QVERIFY2(ChooseGo(window), "the window did not show");
    const std::string siteDir = desk.DownloadDir() + "/" + ftp.SiteFolder();
    // Killed once the list file on disk has let go of a fetched file: the
    // window saves while the batch runs, not only when it ends.
    const auto savedWhileRunning = [&] {
      const int whole = tree.WholeBelow(siteDir);
      std::vector<std::string> queued;
      std::string error;
      return whole > 0 && desk.LoadSavedQueue(queued, error) &&
             CheckKilledMirror(tree, siteDir, queued).wholeButQueued < whole;
    };
    QTRY_VERIFY_WITH_TIMEOUT(savedWhileRunning(), 60000);
    QCOMPARE(window.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(window.processId()), SIGKILL);
    QVERIFY(window.waitForFinished(10000));

    std::vector<std::string> saved;
    std::string error;
    QVERIFY2(desk.LoadSavedQueue(saved, error), error.c_str());
    QVERIFY2(!saved.empty() && tree.WholeBelow(siteDir) < static_cast<int>(tree.files.size()),
             "the batch ended before the kill");
    const KilledMirror left = CheckKilledMirror(tree, siteDir, saved);
    std::string lost;
    for (const std::string& path : left.lost) lost += path + " ";
    QVERIFY2(left.lost.empty(), ("neither fetched nor queued: " + lost + "; first queued: " + saved.front()).c_str());
  }
};

#include "window_kill_x_test.moc"
FERROW_X_GUI_TEST(WindowKillXTest)
