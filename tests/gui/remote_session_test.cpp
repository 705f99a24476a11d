// The interactive connection staying in step with real servers: after an
// Abort of a manual download or upload the next commands get their own
// replies and browsing goes on; a server that closes the connection (its
// idle time-out, or in the middle of a command) ends the waiting operation at
// once, the pane shows that it is disconnected, and the next action offers to
// connect again.
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "engine/url.h"
#include "gui_test.h"
#include "shell/connect_commands.h"
#include "panes_fixture.h"
#include "support/local_files.h"
#include "support/servers.h"

using ferrow::guitest::AbortUnderWay;
using ferrow::guitest::EntryNames;
using ferrow::guitest::HasLine;
using ferrow::guitest::Listed;
using ferrow::guitest::LoggedIn;
using ferrow::guitest::LogLines;
using ferrow::guitest::PanesFixture;
using ferrow::guitest::RowOf;
using ferrow::guitest::WhenDialogOpens;
using ferrow::guitest::WindowFixture;
using ferrow::guitest::WriteBytes;
using ferrow::test::PyFtpdServer;
using ferrow::test::RandomBytes;
using ferrow::test::ScriptedServer;
using ferrow::test::TestServer;
using ferrow::test::VsftpdServer;
using Script = ScriptedServer::Script;

namespace {

constexpr int kRate = 200000;  // bytes a second: a transfer is under way for seconds

std::unique_ptr<TestServer> SlowServer(const QString& kind) {
  if (kind == "vsftpd") return std::make_unique<VsftpdServer>("anon_max_rate=" + std::to_string(kRate));
  PyFtpdServer::Options options;
  options.rateLimit = kRate;
  return std::make_unique<PyFtpdServer>(options);
}

}  // namespace

class RemoteSessionTest : public QObject {
  Q_OBJECT

 private slots:
  // After an Abort the pane goes on browsing with every reply in its place:
  // into a folder (cwd, pwd, port, list) and out again.
  void browsingGoesOnAfterAbort_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("upload");
    QTest::newRow("download from vsftpd") << "vsftpd" << false;
    QTest::newRow("download from pyftpdlib") << "pyftpdlib" << false;
    QTest::newRow("upload to pyftpdlib") << "pyftpdlib" << true;
  }
  void browsingGoesOnAfterAbort() {
    QFETCH(QString, server);
    QFETCH(bool, upload);
    std::unique_ptr<TestServer> ftp = SlowServer(server);
    QVERIFY(ftp->Started());
    const std::string bytes = RandomBytes(3000000, 16);
    ftp->WriteFile("big.bin", bytes);
    ftp->WriteFile("sub/inside.txt", "in");
    PanesFixture f;
    WriteBytes(f.LocalPath("up.bin"), bytes);
    QVERIFY(f.Connect(*ftp));

    const bool aborted = AbortUnderWay(f.remote, [&] {
      if (upload)
        f.remote.Upload(f.LocalPath("up.bin").toStdString());
      else
        f.remote.Download("big.bin", f.LocalDir().toStdString());
    });
    QVERIFY(aborted);
    QVERIFY(f.remote.IsConnected());
    QVERIFY(HasLine(LogLines(f.log), "TARN_ERROR_ABORT"));

    f.remote.OnDoubleClick(RowOf(f.remote, "sub"));
    QCOMPARE(f.remote.GetPath(), std::string("/sub/"));
    QCOMPARE(EntryNames(f.remote), (QStringList{"..", "inside.txt"}));
    f.remote.OnDoubleClick(RowOf(f.remote, ".."));
    QCOMPARE(f.remote.GetPath(), std::string("/"));
    QVERIFY(EntryNames(f.remote).contains("big.bin"));
    // And a whole transfer after it.
    f.remote.Download("sub/inside.txt", f.LocalDir().toStdString());
    QCOMPARE(ferrow::guitest::ReadBytes(f.LocalPath("sub/inside.txt")), std::string("in"));
  }

  // A server that never ends the stopped transfer: the connection is closed
  // and the pane says so, instead of reading that answer later.
  void aServerThatDoesNotAnswerTheAbortIsLeft() {
    Script script = LoggedIn();
    Listed(script, "257 \"/\"", "-rw-r--r--   1 user     group   100000000 Jul  3 12:05 big.bin\r\n");
    ferrow::test::DataConnectionAnnounced(script);
    script.Expect("retr big.bin").SendLine("150 here it comes");
    script.Stream(std::string(65536, 'x'), 0.05, 0, true).GoSilent();
    ScriptedServer peer(script);
    QVERIFY(peer.Started());
    PanesFixture f;
    f.remote.GetClient().SetTimeouts(15, 2, 15, 15);
    QVERIFY(f.Connect(peer));
    QVERIFY(AbortUnderWay(f.remote, [&] { f.remote.Download("big.bin", f.LocalDir().toStdString()); }));
    QVERIFY(!f.remote.IsConnected());
    QVERIFY(HasLine(LogLines(f.log), "The server did not end the stopped transfer; connection closed"));
  }

  // vsftpd's idle time-out: "421 Timeout." and a close while nothing runs.
  // The pane notices at once, shows it, and the next double click offers to
  // connect again, which brings it back to the folder it showed.
  void idleCloseIsShownAndOffersToReconnect() {
    VsftpdServer ftp("idle_session_timeout=2");
    QVERIFY(ftp.Started());
    ftp.WriteFile("pub/deeper/file.txt", "f");
    PanesFixture f;
    QVERIFY(f.Connect(ftp));
    f.remote.OnDoubleClick(RowOf(f.remote, "pub"));
    QCOMPARE(f.remote.GetPath(), std::string("/pub/"));

    QTRY_VERIFY_WITH_TIMEOUT(!f.remote.IsConnected(), 20000);
    QVERIFY(f.remote.IsConnectionLost());
    QVERIFY2(f.remote.PathEdit()->placeholderText().contains("421"), qPrintable(f.remote.PathEdit()->placeholderText()));
    QVERIFY(f.remote.PathEdit()->text().isEmpty());
    QVERIFY(HasLine(LogLines(f.log), "421"));

    QString question;
    WhenDialogOpens<QMessageBox>([&](QMessageBox* box) {
      question = box->text();
      box->button(QMessageBox::Yes)->click();
    });
    f.remote.OnDoubleClick(RowOf(f.remote, "deeper"));
    QVERIFY2(question.contains("Connect again?"), qPrintable(question));
    QVERIFY(f.remote.IsConnected());
    QCOMPARE(f.remote.GetPath(), std::string("/pub/deeper/"));
    QCOMPARE(EntryNames(f.remote), (QStringList{"..", "file.txt"}));

    // Declined, the pane stays disconnected and sends nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!f.remote.IsConnected(), 20000);
    WhenDialogOpens<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    f.remote.Refresh();
    QVERIFY(!f.remote.IsConnected());
  }

  // A close in the middle of a command ends its wait at once (not after the
  // reply time-out), and the window offers Connect again, not Disconnect.
  void closeDuringACommandEndsItsWait() {
    Script script = LoggedIn("anonymous", kDefaultPassword);
    Listed(script, "257 \"/\"", "drwxr-xr-x   2 user     group        4096 Jul  3 12:05 sub\r\n");
    script.Expect("cwd sub/").Close();
    ScriptedServer peer(script);
    QVERIFY(peer.Started());
    WindowFixture f;
    // A wait that would outlast the test's own limit if it were waited out.
    f.Remote().GetClient().SetTimeouts(15, 600, 15, 15);
    f.frame.GetConnectCommands().ConnectTo("127.0.0.1", static_cast<std::int32_t>(peer.Port()), true, "", "");
    QVERIFY(f.Remote().IsConnected());
    QVERIFY(!f.frame.Command("Connect")->isEnabled() && f.frame.Command("Disconnect")->isEnabled());
    QCOMPARE(EntryNames(f.Remote()), (QStringList{"..", "sub"}));
    f.Remote().OnDoubleClick(RowOf(f.Remote(), "sub"));
    QVERIFY(!f.Remote().IsConnected());
    QVERIFY(HasLine(LogLines(*f.frame.GetManualLog()), "The server closed the connection"));
    QVERIFY(f.Remote().IsConnectionLost());
    QVERIFY(peer.WaitFinished());
    QTRY_VERIFY(f.frame.Command("Connect")->isEnabled());
    QVERIFY(!f.frame.Command("Disconnect")->isEnabled());
    QCOMPARE(f.frame.Command("Connect")->text(), QString("&Connect..."));
  }

  // Disconnect clears the remote folder from the path field.
  void disconnectClearsThePath() {
    PyFtpdServer ftp;
    QVERIFY(ftp.Started());
    PanesFixture f;
    QVERIFY(f.Connect(ftp));
    QCOMPARE(f.remote.PathEdit()->text(), QString("/"));
    f.remote.Disconnect(false);
    QVERIFY(f.remote.PathEdit()->text().isEmpty());
    QCOMPARE(f.remote.PathEdit()->placeholderText(), QString("Not connected"));
    QVERIFY(f.remote.GetPath().empty());
  }
};

#include "remote_session_test.moc"
FERROW_GUI_TEST(RemoteSessionTest)
