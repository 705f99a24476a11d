// Takes the README's picture of the main window during a batch: real servers
// on loopback ports (slowed down, so the transfers are still running), a
// queue over both, the file panes showing a local folder and the FTP
// server's, Go, and a grab of the window once the tree shows them
// transferring. Run by scripts/screenshot.sh under Xvfb.
//   ferrow-screenshot OUT.png
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "browse/local_view.h"
#include "browse/man_ftp_view.h"
#include "engine/download_manager.h"
#include "shell/connect_commands.h"
#include "shell/ferrow_doc.h"
#include "shell/ftp_tree_view.h"
#include "shell/main_frame.h"
#include "support/servers.h"

namespace {

void Wait(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

std::string Filler(std::size_t size) { return std::string(size, 'x'); }

int RowNamed(CCtrlListView& pane, const char* name) {
  const CDrawListCtrl& list = pane.GetListCtrl();
  for (int row = 0; row < list.GetItemCount(); ++row)
    if (list.GetEntry(row) && list.GetEntry(row)->m_strName == name) return row;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ferrow-screenshot OUT.png\n");
    return 2;
  }
  QTemporaryDir work;
  setenv("XDG_CONFIG_HOME", work.filePath(QStringLiteral("config")).toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);

  ferrow::test::VsftpdServer ftp("anon_max_rate=60000");
  ferrow::test::NginxServer http("location /pub/ { limit_rate 90k; }");
  if (!ftp.Started() || !http.Started()) {
    std::fprintf(stderr, "ferrow-screenshot: the test servers did not start\n");
    return 1;
  }
  for (const char* name : {"pub/debian/netinst.iso", "pub/debian/firmware.tar.gz", "pub/debian/SHA256SUMS",
                           "pub/tools/ferrow-0.1.tar.gz"})
    ftp.WriteFile(name, Filler(40000000));
  for (const char* name : {"pub/video/talk.webm", "pub/video/slides.pdf"}) http.WriteFile(name, Filler(40000000));

  const QString listFile = work.filePath(QStringLiteral("filelist.ftp"));
  QFile(listFile).open(QIODevice::WriteOnly);
  CFerrowDoc doc;
  QString error;
  if (!doc.OpenListFile(listFile, &error)) return 1;
  doc.GetManager().SetDownloadPath(work.filePath(QStringLiteral("Downloads")).toStdString());
  doc.GetManager().SetMaxThreads(3);
  doc.GetManager().SetRetryTime(1);
  // A local folder with a few files, shown by the local pane.
  const QString local = work.filePath(QStringLiteral("Documents"));
  QDir().mkpath(local + QStringLiteral("/photos"));
  for (const auto& [name, size] : {std::pair{"notes.txt", 2345}, {"report.pdf", 734003}, {"setup.sh", 912}}) {
    QFile file(local + QLatin1Char('/') + QLatin1String(name));
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(size, 'x'));
  }
  CMainFrame frame(doc);
  frame.GetLocalView()->ChangeFolder(local);
  for (const char* path : {"/pub/debian/netinst.iso", "/pub/debian/firmware.tar.gz", "/pub/debian/SHA256SUMS",
                           "/pub/tools/ferrow-0.1.tar.gz"})
    frame.GetQueueView()->InsertUrl(QString::fromStdString(ftp.BaseUrl() + path), CFtpTreeView::Save::kByUser);
  for (const char* path : {"/pub/video/talk.webm", "/pub/video/slides.pdf"})
    frame.GetQueueView()->InsertUrl(QString::fromStdString(http.BaseUrl() + path), CFtpTreeView::Save::kByUser);

  frame.resize(1180, 700);
  frame.show();
  Wait(500);
  frame.GetConnectCommands().ConnectTo(QStringLiteral("127.0.0.1"), static_cast<std::int32_t>(ftp.Port()), true,
                                       QString(), QString());
  frame.GetRemoteView()->OnDoubleClick(RowNamed(*frame.GetRemoteView(), "pub"));
  frame.GetRemoteView()->OnDoubleClick(RowNamed(*frame.GetRemoteView(), "debian"));
  // The status bar shows the usual download folder; the files go elsewhere.
  frame.ApplyDownloadPath(QDir::homePath() + QStringLiteral("/Downloads"));
  doc.GetManager().SetDownloadPath(work.filePath(QStringLiteral("Downloads")).toStdString());
  // Room for the Batch Log, which the first layout keeps to its caption.
  if (auto* rows = qobject_cast<QSplitter*>(frame.centralWidget())) rows->setSizes({210, 90, 330});
  frame.OnGo();
  // Long enough for a progress tick of the scheduler to reach the tree; the
  // status lines under the files show the progress.
  Wait(7500);
  frame.GetQueueView()->expandAll();
  Wait(300);
  const bool saved = frame.grab().save(QString::fromLocal8Bit(argv[1]));
  frame.OnGo();  // stop
  while (doc.GetManager().IsRunning()) {
    Wait(100);
    doc.GetManager().WaitForScheduler(false);
  }
  if (!saved) {
    std::fprintf(stderr, "ferrow-screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
