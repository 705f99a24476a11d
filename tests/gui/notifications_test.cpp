// Desktop notifications of the batch and "Open folder": a batch that ends and
// an item that fails for good are announced through the desktop's
// notification service (ours, on a session bus of the test) or the tray icon,
// naming the list file or the item; the Options check box turns them off; the
// download folder or an item's folder opens in the file manager (an xdg-open
// of the test) from the notification, the Download menu and the queue's menu.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "desktop_fixtures.h"
#include "engine/fileinfo.h"
#include "gui_test.h"
#include "platform/profile.h"
#include "shell/ftp_tree_view.h"
#include "shell/main_frame.h"
#include "shell/options_dlg.h"
#include "shell/tray_icon.h"
#include "shell_fixture.h"
#include "support/servers.h"

using ferrow::guitest::DesktopFixture;
using ferrow::guitest::DocFixture;
using ferrow::guitest::NotificationServer;
using ferrow::guitest::RightClickWithMenu;
using ferrow::guitest::TrayWatcher;
using ferrow::guitest::WhenDialogOpens;
using ferrow::test::NginxServer;
using Note = NotificationServer::Note;

namespace {

constexpr int kBatchLimitMs = 60000;

struct FrameFixture : DocFixture {
  FrameFixture() : frame(Doc()) {
    Manager().SetRetryTime(0);
    Manager().SetMaxTries(1);
    frame.show();
  }
  void Add(const std::string& url) {
    QVERIFY(frame.GetQueueView()->InsertUrl(QString::fromStdString(url), CFtpTreeView::Save::kByUser));
  }
  // Runs a batch to its end.
  void RunBatch() {
    frame.Command(QStringLiteral("Go"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!Manager().IsRunning(), kBatchLimitMs);
  }
  CMainFrame frame;
};

// Clicks `action` in `menu`, which is open, with the pointer.
void ClickInMenu(QMenu* menu, QAction* action) {
  QVERIFY(action && action->isEnabled());
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
}

QAction* ActionNamed(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions())
    if (action->text() == text) return action;
  return nullptr;
}

// Options through the menu; the notifications' box clicked, then OK.
void ClickNotificationsBoxInOptions(CMainFrame& frame, bool expectedBefore) {
  bool seen = false;
  WhenDialogOpens<COptionsDlg>([&](COptionsDlg* dialog) {
    seen = dialog->NotificationsCheck()->isChecked() == expectedBefore;
    QTest::mouseClick(dialog->NotificationsCheck(), Qt::LeftButton);
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
  });
  frame.Command(QStringLiteral("Options"))->trigger();
  QVERIFY(seen);
}

}  // namespace

class NotificationsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    m_desktop = std::make_unique<DesktopFixture>();
    QVERIFY(m_desktop->Started());
  }

  void init() { QSettings(QStringLiteral("Brackwater Systems"), QStringLiteral("Ferrow")).remove(QStringLiteral("Options")); }

  void cleanupTestCase() { m_desktop.reset(); }

  // A file given up and the batch's end each get a notification that names
  // them (the file without its password); the batch's one opens the download folder from its action, and
  // the given-up file's folder opens from its row's menu.
  void theServiceHearsOfAGivenUpFileAndTheEnd() {
    NginxServer http;
    QVERIFY(http.Started());
    http.WriteFile("a.bin", "aaa");
    FrameFixture f;
    f.Add(http.BaseUrl() + "/a.bin");
    // A notification may show on a locked screen: never with the password.
    std::string withPassword = http.BaseUrl() + "/sub/gone.bin";
    withPassword.insert(std::string("http://").size(), "user:secret@");
    f.Add(withPassword);
    const qsizetype before = m_desktop->server.Notes().size();
    f.RunBatch();
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop->server.Notes().size(), before + 2, kBatchLimitMs);
    const Note failed = m_desktop->server.Notes()[before];
    const Note end = m_desktop->server.Notes()[before + 1];
    QCOMPARE(failed.app, QStringLiteral("Ferrow"));
    QCOMPARE(failed.summary, QStringLiteral("Download failed"));
    std::string shown = withPassword;
    shown.replace(shown.find("secret"), 6, "****");
    QCOMPARE(failed.body, QString::fromStdString(shown + "\n404 Not Found"));
    QCOMPARE(end.summary, QStringLiteral("Downloads finished"));
    QCOMPARE(end.body, QStringLiteral("queue.ftp: 1 file downloaded, 1 failed"));
    QVERIFY(end.actions.contains(QStringLiteral("open-folder")));

    // Another program's notification is none of ours; then ours.
    const qsizetype opened = m_desktop->files.Opened().size();
    m_desktop->server.InvokeAction(end.id + 1000, QStringLiteral("open-folder"));
    m_desktop->server.InvokeAction(failed.id, QStringLiteral("open-folder"));
    m_desktop->server.InvokeAction(end.id, QStringLiteral("open-folder"));
    QTRY_COMPARE(m_desktop->files.Opened().size(), opened + 1);
    QCOMPARE(m_desktop->files.Opened().last(), f.DownloadDir());

    const QString goneFolder = f.DownloadDir() + "/" + QString::fromStdString(http.SiteFolder()) + "/sub";
    QVERIFY(QDir().mkpath(goneFolder));
    QTreeWidgetItem* gone = f.frame.GetQueueView()->topLevelItem(0)->child(0)->child(0);
    QCOMPARE(gone->text(0), QStringLiteral("gone.bin"));
    RightClickWithMenu(*f.frame.GetQueueView(), gone,
                       [](QMenu* menu) { ClickInMenu(menu, ActionNamed(menu, QStringLiteral("Open &Folder"))); });
    QTRY_COMPARE(m_desktop->files.Opened().size(), opened + 2);
    QCOMPARE(m_desktop->files.Opened().last(), goneFolder);
  }

  // Files that fail together share a notification that counts them and
  // names the first few; every failure is counted once.
  void filesFailingTogetherShareANotification() {
    NginxServer http;
    QVERIFY(http.Started());
    FrameFixture f;
    f.Manager().SetMaxThreadsPerSite(4);
    QStringList missing;
    for (const char* name : {"m1.bin", "m2.bin", "m3.bin", "m4.bin"}) {
      missing << QString::fromStdString(http.BaseUrl() + "/" + name);
      f.Add(missing.last().toStdString());
    }
    const qsizetype before = m_desktop->server.Notes().size();
    f.RunBatch();
    QTRY_VERIFY_WITH_TIMEOUT(!m_desktop->server.Notes().isEmpty() &&
                                 m_desktop->server.Notes().last().summary == QStringLiteral("Downloads finished"),
                             kBatchLimitMs);
    QCOMPARE(m_desktop->server.Notes().last().body, QStringLiteral("queue.ftp: 0 files downloaded, 4 failed"));
    int counted = 0;
    QStringList named;
    for (qsizetype i = before; i < m_desktop->server.Notes().size() - 1; ++i) {
      const Note& note = m_desktop->server.Notes()[i];
      const QStringList lines = note.body.split(QLatin1Char('\n'));
      const int count = note.summary == QStringLiteral("Download failed") ? 1 : note.summary.section(' ', 0, 0).toInt();
      QVERIFY2(count >= 1, qPrintable(note.summary));
      counted += count;
      for (qsizetype line = 0; line + 1 < lines.size(); line += 2) {
        QVERIFY2(missing.contains(lines[line]), qPrintable(lines[line]));
        QCOMPARE(lines[line + 1], QStringLiteral("404 Not Found"));
        named << lines[line];
      }
      if (count > 3) QCOMPARE(lines.last(), QStringLiteral("and %1 more").arg(count - 3));
    }
    QCOMPARE(counted, 4);
    named.removeDuplicates();
    QVERIFY(named.size() >= 3);
  }

  // Turned off with a click in Options, a batch ends without a word; turned
  // on again, the next batch's end is the first the service hears of.
  void theOptionsBoxTurnsThemOff() {
    NginxServer http;
    QVERIFY(http.Started());
    http.WriteFile("a.bin", "aaa");
    http.WriteFile("b.bin", "bbb");
    FrameFixture f;
    ClickNotificationsBoxInOptions(f.frame, true);
    QCOMPARE(GetProfileInt("Options", "Notifications", -1), 0);
    const qsizetype before = m_desktop->server.Notes().size();
    f.Add(http.BaseUrl() + "/a.bin");
    f.Add(http.BaseUrl() + "/gone.bin");
    f.RunBatch();

    ClickNotificationsBoxInOptions(f.frame, false);
    QCOMPARE(GetProfileInt("Options", "Notifications", -1), 1);
    f.Add(http.BaseUrl() + "/b.bin");
    f.RunBatch();
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop->server.Notes().size() > before, kBatchLimitMs);
    // gone.bin failed in the quiet batch and was not tried again.
    QCOMPARE(m_desktop->server.Notes()[before].body, QStringLiteral("queue.ftp: 1 file downloaded, 1 failed"));
    QCOMPARE(m_desktop->server.Notes().size(), before + 1);
  }

  // A batch stopped by the user ends quietly: the next note is the end of
  // a batch that ran out.
  void aStoppedBatchEndsQuietly() {
    NginxServer http("location /slow/ { limit_rate 16k; }");
    QVERIFY(http.Started());
    http.WriteFile("slow/big.bin", std::string(4000000, 'x'));
    http.WriteFile("c.bin", "ccc");
    FrameFixture f;
    f.Add(http.BaseUrl() + "/slow/big.bin");
    const qsizetype before = m_desktop->server.Notes().size();
    f.frame.Command(QStringLiteral("Go"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(LockedRead(f.Item(0, 0)->m_hMutex, f.Item(0, 0)->m_bTransferring), kBatchLimitMs);
    f.frame.Command(QStringLiteral("Go"))->trigger();  // stop
    QTRY_VERIFY_WITH_TIMEOUT(!f.Manager().IsRunning(), kBatchLimitMs);
    QTreeWidgetItem* big = f.frame.GetQueueView()->topLevelItem(0)->child(0)->child(0);
    f.frame.GetQueueView()->setCurrentItem(big);
    f.frame.Command(QStringLiteral("Delete"))->trigger();
    f.Add(http.BaseUrl() + "/c.bin");
    f.RunBatch();
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop->server.Notes().size() > before, kBatchLimitMs);
    QCOMPARE(m_desktop->server.Notes()[before].body, QStringLiteral("queue.ftp: 1 file downloaded"));
  }

  // Download > Open Download Folder, clicked with the pointer.
  void theDownloadMenuOpensTheFolder() {
    FrameFixture f;
    QVERIFY(QDir().mkpath(f.DownloadDir()));
    QMenuBar* bar = f.frame.menuBar();
    QAction* download = bar->actions()[2];
    QCOMPARE(download->text(), QStringLiteral("&Download"));
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(download).center());
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    const qsizetype opened = m_desktop->files.Opened().size();
    ClickInMenu(menu, ActionNamed(menu, QStringLiteral("Open Download &Folder")));
    QTRY_COMPARE(m_desktop->files.Opened().size(), opened + 1);
    QCOMPARE(m_desktop->files.Opened().last(), f.DownloadDir());
  }

 private:
  std::unique_ptr<DesktopFixture> m_desktop;
};

// On an X server with a status-notifier tray: the window in the tray tells
// through its icon, whose balloon Qt hands to the notification service; a
// click on the balloon opens the download folder.
class TrayNotificationsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    m_desktop = std::make_unique<DesktopFixture>();
    m_tray = std::make_unique<TrayWatcher>();
    QVERIFY(m_desktop->Started() && m_tray->Registered());
  }

  void cleanupTestCase() {
    m_tray.reset();
    m_desktop.reset();
  }

  void theBalloonNamesTheEndAndLeadsToTheFolder() {
    QVERIFY(CTrayIcon::IsAvailable());
    NginxServer http;
    QVERIFY(http.Started());
    http.WriteFile("a.bin", "aaa");
    FrameFixture f;
    f.frame.Command(QStringLiteral("System Tray"))->trigger();
    QVERIFY(f.frame.IsTrayMode());
    // No balloon yet: a click on an old one leads nowhere.
    emit f.frame.GetTrayIcon().Icon().messageClicked();
    f.Add(http.BaseUrl() + "/a.bin");
    f.RunBatch();
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop->server.Notes().size(), 1, kBatchLimitMs);
    const Note balloon = m_desktop->server.Notes()[0];
    QCOMPARE(balloon.summary, QStringLiteral("Downloads finished"));
    QCOMPARE(balloon.body, QStringLiteral("queue.ftp: 1 file downloaded"));
    // Sent by Qt's tray icon, not by our own use of the service.
    QVERIFY(!balloon.actions.contains(QStringLiteral("open-folder")));
    m_desktop->server.InvokeAction(balloon.id, QStringLiteral("default"));
    QTRY_COMPARE(m_desktop->files.Opened().size(), 1);
    QCOMPARE(m_desktop->files.Opened().last(), f.DownloadDir());
    f.frame.Command(QStringLiteral("System Tray"))->trigger();
  }

 private:
  std::unique_ptr<DesktopFixture> m_desktop;
  std::unique_ptr<TrayWatcher> m_tray;
};

#include "notifications_test.moc"
FERROW_GUI_TEST(NotificationsTest)
FERROW_X_GUI_TEST(TrayNotificationsTest)
