// One interactive operation at a time. While the remote pane's client waits
// (for a listing, for a transfer), the window's events keep coming: drops, a
// double click, the connect retry's tick, Disconnect, Close. None of them may
// start another operation on the same client or free it under the one that
// runs; Disconnect and Close abort it and act once it has returned. The
// scripted server records every byte the client sends, so a second operation
// would show. Also run under ThreadSanitizer (scripts/test.sh).
#include <QAction>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "browse/drag_text.h"
#include "browse/local_view.h"
#include "browse/man_ftp_view.h"
#include "engine/url.h"
#include "gui_test.h"
#include "panes_fixture.h"
#include "shell/connect_commands.h"
#include "shell/main_frame.h"
#include "shell_fixture.h"
#include "support/servers.h"

using ferrow::guitest::DataConnectionAnnounced;
using ferrow::guitest::EntryNames;
using ferrow::guitest::kPortLine;
using ferrow::guitest::LoggedIn;
using ferrow::guitest::ReadBytes;
using ferrow::guitest::TextData;
using ferrow::guitest::WindowFixture;
using ferrow::guitest::WriteBytes;
using ferrow::test::ScriptedServer;
using Script = ScriptedServer::Script;

namespace {

Script LoggedInAndListing() {
  Script script = LoggedIn("anonymous", kDefaultPassword);
  script.Expect("pwd").SendLine("257 \"/\"").ExpectMatch(kPortLine).SendLine("200 port ok");
  return script.Expect("list").SendLine("150 here it comes");
}

}  // namespace

class OneOperationTest : public QObject {
  Q_OBJECT

 private slots:
  void eventsWhileTheClientWaits_data() {
    QTest::addColumn<bool>("duringTransfer");  // else during the first listing
    QTest::addColumn<bool>("byClose");         // else by Disconnect
    QTest::newRow("listing, Disconnect") << false << false;
    QTest::newRow("listing, Close") << false << true;
    QTest::newRow("transfer, Disconnect") << true << false;
    QTest::newRow("transfer, Close") << true << true;
  }
  void eventsWhileTheClientWaits() {
    QFETCH(bool, duringTransfer);
    QFETCH(bool, byClose);
    Script script = LoggedInAndListing();
    if (duringTransfer) {
      script.SendData("-rw-r--r--   1 user     group          99 Jul  3 12:05 a.bin\r\n").SendLine("226 done");
      DataConnectionAnnounced(script);
      script.Expect("retr a.bin").SendLine("150 here").SendData("first bytes", /*keepOpen=*/true);
    }
    ScriptedServer server(script.GoSilent());
    QVERIFY(server.Started());
    WindowFixture f;
    QSignalSpy closed(&f.frame, &CMainFrame::closed);
    WriteBytes(f.Dir() + "/up.bin", "up");
    const QString remoteItem = QString::fromStdString(server.BaseUrl()) + "/a.bin";
    const char* waitingFor = duringTransfer ? "retr a.bin\r\n" : "list\r\n";

    bool interfered = false;
    std::string sentBefore;
    QTimer whileWaiting;
    connect(&whileWaiting, &QTimer::timeout, [&] {
      if (!f.Remote().IsBusy() || server.ReadLog().find(waitingFor) == std::string::npos) return;
      // The partial file must hold what was sent before the abort.
      if (duringTransfer && ReadBytes(f.Dir() + "/a.bin") != "first bytes") return;
      whileWaiting.stop();
      sentBefore = server.ReadLog();
      // Each of these would start another operation on the waiting client.
      const bool uploadTaken =
          f.Remote().OnDrop(TextData(LocalFileItem(f.Dir() + "/up.bin")).get(), Qt::CopyAction, {});
      const bool urlTaken = f.Remote().OnDrop(TextData(remoteItem).get(), Qt::CopyAction, {});
      f.Remote().OnDoubleClick(0);
      f.Remote().ListDirectory();
      f.Remote().Upload((f.Dir() + "/up.bin").toStdString());
      f.Remote().Download("a.bin", f.Dir().toStdString());
      f.Local().EnableDrop(true);
      f.Local().OnDrop(TextData(remoteItem).get(), Qt::CopyAction, {});
      f.Local().EnableDrop(false);
      f.frame.GetConnectCommands().RetryTimer().start(0);
      QTest::qWait(200);  // the retry ticks meanwhile
      QCOMPARE(server.ReadLog(), sentBefore);
      QVERIFY(!uploadTaken && !urlTaken);
      // The client keeps waiting; the pane is neither disconnected nor freed
      // under it.
      if (byClose) {
        QVERIFY(!f.frame.close());
        QVERIFY(f.frame.isVisible());
      } else {
        f.frame.Command("Disconnect")->trigger();
      }
      QVERIFY(f.Remote().IsBusy());
      QVERIFY(f.Remote().IsAbortSet());
      interfered = true;
    });
    whileWaiting.start(10);

    f.frame.GetConnectCommands().ConnectTo("127.0.0.1", std::int32_t(server.Port()), true, "", "");
    if (duringTransfer) {
      QVERIFY(f.Remote().IsConnected());
      QCOMPARE(EntryNames(f.Remote()), (QStringList{"..", "a.bin"}));
      f.Local().EnableDrop(true);
      f.Local().OnDrop(TextData(remoteItem).get(), Qt::CopyAction, {});
      f.Local().EnableDrop(false);
      QCOMPARE(ReadBytes(f.Dir() + "/a.bin"), std::string("first bytes"));  // kept for a resume
    }
    QVERIFY(interfered);
    QVERIFY(!f.Remote().IsBusy());
    QCOMPARE(server.ReadLog(), sentBefore);  // nothing sent after the operation either
    if (byClose) {
      QTRY_COMPARE(closed.size(), 1);
      QVERIFY(!f.frame.isVisible());
    } else {
      QVERIFY(!f.Remote().IsConnected());
      QVERIFY(EntryNames(f.Remote()).isEmpty());
      QVERIFY(!f.frame.GetConnectCommands().IsPending());
      QVERIFY(f.frame.isVisible());
    }
    QVERIFY(!f.frame.GetConnectCommands().RetryTimer().isActive());
    QCOMPARE(QString::fromStdString(server.Mismatches()), QString());
  }
};

FERROW_GUI_TEST(OneOperationTest)
#include "one_operation_test.moc"
