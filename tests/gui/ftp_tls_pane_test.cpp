// The remote pane over FTP with TLS: the Connect dialog's three modes (the
// port following the mode unless typed, the choice remembered), the padlock
// in the pane's caption while the session is protected, and the scheme that
// drags and drops carry. The servers are vsftpd in its three modes, on a
// certificate of the test's own authority.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "browse/ctrl_list_view.h"
#include "browse/man_ftp_view.h"
#include "engine/url.h"
#include "gui_test.h"
#include "panes_fixture.h"
#include "shell/connect_commands.h"
#include "shell/connect_dlg.h"
#include "shell/ftp_mode_box.h"
#include "shell/main_frame.h"
#include "support/certificates.h"
#include "support/servers.h"

using ferrow::guitest::EntryNames;
using ferrow::guitest::PanesFixture;
using ferrow::guitest::SelectRows;
using ferrow::guitest::TextData;
using ferrow::guitest::WindowFixture;
using ferrow::test::TestAuthority;
using ferrow::test::VsftpdServer;
using ferrow::test::VsftpdTlsConfig;

namespace {

// vsftpd serving "welcome.txt" in the mode of `scheme`.
std::unique_ptr<VsftpdServer> StartServer(EUrlScheme scheme) {
  std::string config;
  if (scheme != EUrlScheme::kFtp)
    config = VsftpdTlsConfig(TestAuthority::Get().Issue("IP:127.0.0.1"), scheme == EUrlScheme::kFtps);
  auto server = std::make_unique<VsftpdServer>(config);
  server->WriteFile("welcome.txt", "hi");
  return server;
}

bool PadlockShown(const CManFtpView& pane) {
  const QLabel* badge = pane.CaptionBadge();
  return badge && !badge->isHidden() && !badge->pixmap().isNull() &&
         badge->accessibleName() == QLatin1String("Protected by TLS");
}

// Picks a mode as a user does: the combo box has the focus and the arrow keys
// move through its entries.
void ChooseMode(CFtpModeBox* box, int entry) {
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Home);
  for (int i = 0; i < entry; ++i) QTest::keyClick(box, Qt::Key_Down);
}

void TypePort(QLineEdit* edit, unsigned port) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, QString::number(port));
}

}  // namespace

class FtpTlsPaneTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { TestAuthority::Get(); }  // trusted before the first TLS connection

  void thePortFollowsTheModeUnlessTyped() {
    CConnectDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.ModeBox()->accessibleName(), QStringLiteral("Security"));
    QCOMPARE(dialog.ModeBox()->currentText(), QStringLiteral("Plain FTP"));
    ChooseMode(dialog.ModeBox(), 2);
    QCOMPARE(dialog.ModeBox()->currentText(), QStringLiteral("Implicit TLS"));
    QCOMPARE(dialog.PortEdit()->text(), QStringLiteral("990"));
    ChooseMode(dialog.ModeBox(), 1);
    QCOMPARE(dialog.ModeBox()->currentText(), QStringLiteral("Explicit TLS"));
    QCOMPARE(dialog.PortEdit()->text(), QStringLiteral("21"));
    TypePort(dialog.PortEdit(), 2990);
    ChooseMode(dialog.ModeBox(), 2);
    QCOMPARE(dialog.PortEdit()->text(), QStringLiteral("2990"));
    dialog.AddressEdit()->setText("h");
    dialog.accept();
    QCOMPARE(dialog.m_eScheme, EUrlScheme::kFtps);
    QCOMPARE(dialog.m_nPort, 2990);
  }

  // Each mode through the dialog against a server of that mode; the padlock
  // shows a protected session only, and the next dialog starts from the mode.
  void connectsInEachModeThroughTheDialog_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("scheme");
    QTest::newRow("Plain FTP") << 0 << static_cast<int>(EUrlScheme::kFtp);
    QTest::newRow("Explicit TLS") << 1 << static_cast<int>(EUrlScheme::kFtpes);
    QTest::newRow("Implicit TLS") << 2 << static_cast<int>(EUrlScheme::kFtps);
  }
  void connectsInEachModeThroughTheDialog() {
    QFETCH(int, entry);
    QFETCH(int, scheme);
    const auto mode = static_cast<EUrlScheme>(scheme);
    const auto server = StartServer(mode);
    QVERIFY(server->Started());
    WindowFixture f;
    ferrow::guitest::WhenDialogOpens<CConnectDlg>([&](CConnectDlg* dialog) {
      dialog->AddressEdit()->setText("127.0.0.1");
      ChooseMode(dialog->ModeBox(), entry);
      TypePort(dialog->PortEdit(), server->Port());
      dialog->accept();
    });
    f.frame.Command("Connect")->trigger();
    QVERIFY2(f.Remote().IsConnected(), qPrintable(f.Remote().GetStatus()));
    QCOMPARE(EntryNames(f.Remote()), (QStringList{"..", "welcome.txt"}));
    QCOMPARE(PadlockShown(f.Remote()), mode != EUrlScheme::kFtp);
    QCOMPARE(f.frame.GetConnectCommands().m_eConnectScheme, mode);

    SelectRows(f.Remote(), {"welcome.txt"});
    const QStringList dragged = f.Remote().DragItems();
    QCOMPARE(dragged.size(), 1);
    QVERIFY2(dragged.first().startsWith(SchemePrefix(mode)), qPrintable(dragged.first()));

    f.frame.Command("Disconnect")->trigger();
    QVERIFY(!PadlockShown(f.Remote()));
    EUrlScheme offered = EUrlScheme::kHttp;
    ferrow::guitest::WhenDialogOpens<CConnectDlg>([&](CConnectDlg* dialog) {
      offered = dialog->ModeBox()->Scheme();
      dialog->reject();
    });
    f.frame.Command("Connect")->trigger();
    QCOMPARE(offered, mode);
  }

  // A dropped ftps:// URL connects in its mode; a refused certificate leaves
  // the pane unconnected, without a padlock, and says why.
  void aDroppedUrlConnectsInItsModeAndACertificateRefusalShowsNoPadlock() {
    const auto server = StartServer(EUrlScheme::kFtps);
    QVERIFY(server->Started());
    PanesFixture f;
    const QString url = QStringLiteral("ftps://127.0.0.1:%1/welcome.txt").arg(server->Port());
    const auto data = TextData(url);
    QVERIFY(f.remote.OnDrop(data.get(), Qt::CopyAction, QPoint()));
    QVERIFY2(f.remote.IsConnected(), qPrintable(f.remote.GetStatus()));
    QVERIFY(PadlockShown(f.remote));
    f.remote.Disconnect(false);

    VsftpdServer untrusted(VsftpdTlsConfig(TestAuthority::Get().SelfSigned("IP:127.0.0.1")));
    QVERIFY(untrusted.Started());
    f.remote.Connect("127.0.0.1", static_cast<std::int32_t>(untrusted.Port()), "anonymous", "guest@",
                     EUrlScheme::kFtpes);
    QVERIFY(!f.remote.IsConnected());
    QVERIFY(!PadlockShown(f.remote));
    QVERIFY2(f.remote.GetStatus().startsWith(QStringLiteral("Certificate not trusted: ")),
             qPrintable(f.remote.GetStatus()));
  }
};

FERROW_GUI_TEST(FtpTlsPaneTest)
#include "ftp_tls_pane_test.moc"
