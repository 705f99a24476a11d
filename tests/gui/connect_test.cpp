// The main window's Site commands: Connect through its dialog (anonymous or a
// named log-in), the retries of a connect that fails and the status texts,
// Disconnect, and the commands' states.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "browse/ctrl_list_view.h"
#include "browse/man_ftp_view.h"
#include "engine/download_manager.h"
#include "engine/url.h"
#include "gui_test.h"
#include "panes_fixture.h"
#include "shell/connect_commands.h"
#include "shell/connect_dlg.h"
#include "shell/main_frame.h"
#include "shell_fixture.h"
#include "support/servers.h"

using ferrow::guitest::WindowFixture;
using ferrow::guitest::EntryNames;
using ferrow::guitest::LogLines;
using ferrow::test::FreeLoopbackPort;
using ferrow::test::PyFtpdServer;

namespace {

struct FrameFixture : WindowFixture {
  CConnectCommands& Site() { return frame.GetConnectCommands(); }
  QString StatusText() { return frame.GetPathPane()->text(); }
  bool Enabled(const char* command) { return frame.Command(QString::fromLatin1(command))->isEnabled(); }
  int Attempts(unsigned port) {
    return LogLines(*frame.GetManualLog()).filter(QString("Connecting to 127.0.0.1:%1 as").arg(port)).size();
  }
};

// Fills the Connect dialog as a user would when it opens, and presses OK.
void WhenConnectOpens(const std::function<void(CConnectDlg*)>& fill) {
  ferrow::guitest::WhenDialogOpens<CConnectDlg>([fill](CConnectDlg* dialog) {
    fill(dialog);
    if (dialog->isVisible()) dialog->accept();
  });
}

}  // namespace

class ConnectTest : public QObject {
  Q_OBJECT

 private slots:
  // Ticked "Anonymous" logs in anonymously, whatever user and password say;
  // the dialog's values are kept for the next time.
  void connectThroughTheDialog_data() {
    QTest::addColumn<bool>("anonymous");
    QTest::addColumn<QString>("expectedUser");
    QTest::newRow("anonymous") << true << "anonymous";
    QTest::newRow("named") << false << "alice";
  }
  void connectThroughTheDialog() {
    QFETCH(bool, anonymous);
    QFETCH(QString, expectedUser);
    PyFtpdServer ftp(PyFtpdServer::Options{"alice", "secret"});
    QVERIFY(ftp.Started());
    ftp.WriteFile("welcome.txt", "hi");
    FrameFixture f;
    QVERIFY(f.Enabled("Connect") && !f.Enabled("Disconnect"));
    WhenConnectOpens([&](CConnectDlg* dialog) {
      QVERIFY(dialog->AnonymousBox()->isChecked());  // the first time
      dialog->AddressEdit()->setText("127.0.0.1");
      dialog->PortEdit()->setText(QString::number(ftp.Port()));
      dialog->AnonymousBox()->setChecked(anonymous);
      dialog->UserEdit()->setText("alice");
      dialog->PasswordEdit()->setText("secret");
    });
    f.frame.Command("Connect")->trigger();

    QVERIFY(f.Remote().IsConnected());
    QCOMPARE(EntryNames(f.Remote()), (QStringList{"..", "welcome.txt"}));
    QVERIFY2(QString::fromStdString(ftp.ReadLog()).contains("<- user " + expectedUser),
             ftp.ReadLog().c_str());
    // The Manual Log shows the log-in, never the password.
    const QStringList log = LogLines(*f.frame.GetManualLog());
    QVERIFY2(!log.filter(QRegularExpression("\\] pass \\*\\*\\*\\*$")).isEmpty(), qPrintable(log.join('\n')));
    QVERIFY2(log.filter("secret").isEmpty() && log.filter(kDefaultPassword).isEmpty(), qPrintable(log.join('\n')));
    QCOMPARE(f.Site().m_strConnectUser, expectedUser);
    QCOMPARE(f.Site().m_strConnectPassword, anonymous ? QString(kDefaultPassword) : QString("secret"));
    QCOMPARE(f.StatusText(), f.DownloadDir());
    QVERIFY(!f.Enabled("Connect") && f.Enabled("Disconnect"));
    QVERIFY(!f.Site().RetryTimer().isActive());

    // The dialog starts from the values of the last time.
    bool anonymousAgain = !anonymous;
    QString addressAgain;
    f.frame.Command("Disconnect")->trigger();
    QVERIFY(f.Enabled("Connect") && !f.Enabled("Disconnect"));
    QVERIFY(EntryNames(f.Remote()).isEmpty());
    WhenConnectOpens([&](CConnectDlg* dialog) {
      anonymousAgain = dialog->AnonymousBox()->isChecked();
      addressAgain = dialog->AddressEdit()->text();
      dialog->reject();
    });
    f.frame.Command("Connect")->trigger();
    QCOMPARE(anonymousAgain, anonymous);
    QCOMPARE(addressAgain, QStringLiteral("127.0.0.1"));
  }

  // A connect that fails says why and tries again every RetryTime seconds,
  // until Disconnect; then the status bar shows the download folder again.
  void aFailedConnectIsRetriedUntilDisconnect() {
    const unsigned port = FreeLoopbackPort();  // nobody listens there
    FrameFixture f;
    f.Manager().SetRetryTime(1);
    f.Site().ConnectTo("127.0.0.1", std::int32_t(port), true, "", "");
    QVERIFY(!f.Remote().IsConnected());
    QCOMPARE(f.StatusText(), QStringLiteral("Connection refused - Waiting to retry..."));
    QCOMPARE(f.StatusText(), f.Remote().GetStatus() + " - Waiting to retry...");
    QVERIFY(f.Site().IsPending());
    QVERIFY(!f.Enabled("Connect") && f.Enabled("Disconnect"));
    QCOMPARE(f.Attempts(port), 1);
    QTRY_COMPARE_WITH_TIMEOUT(f.Attempts(port), 3, 10000);

    f.frame.Command("Disconnect")->trigger();
    QVERIFY(!f.Site().IsPending());
    QVERIFY(!f.Site().RetryTimer().isActive());
    QCOMPARE(f.StatusText(), f.DownloadDir());
    QVERIFY(f.Enabled("Connect") && !f.Enabled("Disconnect"));
    const int attempts = f.Attempts(port);
    QTest::qWait(2500);
    QCOMPARE(f.Attempts(port), attempts);
  }

  // A host the resolver does not know is named in the Manual Log and the
  // status bar with the resolver's words (a label over 63 characters: no query leaves the machine).
  void anUnknownHostIsNamed() {
    const QString host = QString(64, 'a') + ".invalid";
    FrameFixture f;
    f.Site().ConnectTo(host, 21, true, "", "");
    QVERIFY(!f.Remote().IsConnected());
    const QStringList log = LogLines(*f.frame.GetManualLog());
    QVERIFY2(!log.filter("Host not found: " + host + " (").isEmpty(), qPrintable(log.join('\n')));
    QVERIFY2(log.filter("Connect Error").isEmpty(), qPrintable(log.join('\n')));
    QVERIFY2(f.StatusText().startsWith("Host not found: " + host + " ("), qPrintable(f.StatusText()));
    QVERIFY2(f.StatusText().endsWith(" - Waiting to retry..."), qPrintable(f.StatusText()));
    f.frame.Command("Disconnect")->trigger();
  }

  // A refused log-in is said with the server's own reply, never by the
  // engine's error name.
  void aRefusedLoginIsSaidInTheStatusBar() {
    PyFtpdServer ftp(PyFtpdServer::Options{"alice", "secret"});
    QVERIFY(ftp.Started());
    FrameFixture f;
    f.Site().ConnectTo("127.0.0.1", std::int32_t(ftp.Port()), false, "alice", "wrong");
    QVERIFY(!f.Remote().IsConnected());
    QVERIFY2(f.StatusText().startsWith("Login incorrect (530 "), qPrintable(f.StatusText()));
    QVERIFY2(f.StatusText().endsWith(") - Waiting to retry..."), qPrintable(f.StatusText()));
    QVERIFY2(!f.StatusText().contains("TARN_ERROR"), qPrintable(f.StatusText()));
    f.frame.Command("Disconnect")->trigger();
  }

  // RetryTime 0 must not make the retries spin: at most one a second.
  void retriesWaitAtLeastASecond_data() {
    QTest::addColumn<int>("retryTime");
    QTest::addColumn<int>("interval");
    QTest::newRow("RetryTime 0") << 0 << 1000;
    QTest::newRow("RetryTime 1") << 1 << 1000;
    QTest::newRow("RetryTime 7") << 7 << 7000;
  }
  void retriesWaitAtLeastASecond() {
    QFETCH(int, retryTime);
    QFETCH(int, interval);
    const unsigned port = FreeLoopbackPort();
    FrameFixture f;
    f.Manager().SetRetryTime(retryTime);
    f.Site().ConnectTo("127.0.0.1", std::int32_t(port), true, "", "");
    QVERIFY(f.Site().RetryTimer().isActive());
    QCOMPARE(f.Site().RetryTimer().interval(), interval);
    QTest::qWait(300);
    QCOMPARE(f.Attempts(port), 1);
    f.Site().Disconnect();
  }
};

FERROW_GUI_TEST(ConnectTest)
#include "connect_test.moc"
