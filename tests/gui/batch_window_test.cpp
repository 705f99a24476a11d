// The batch run from the window against real servers: Go empties the queue
// and fetches every file byte for byte; Delete aborts a running item or site;
// closing waits for the batch to stop.
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <functional>

#include "browse/ctrl_list_view.h"
#include "browse/art.h"
#include "engine/fileinfo.h"
#include "engine/siteinfo.h"
#include "gui_test.h"
#include "shell/ftp_tree_view.h"
#include "shell/main_frame.h"
#include "shell/queue_columns.h"
#include "shell_fixture.h"
#include "support/local_files.h"
#include "support/servers.h"

using ferrow::test::RandomBytes;
using ferrow::guitest::DocFixture;
using ferrow::guitest::RightClickWithMenu;
using ferrow::guitest::WhenDialogOpens;
using ferrow::test::NginxServer;
using ferrow::test::VsftpdServer;
using Save = CFtpTreeView::Save;

namespace {

constexpr int kBatchLimitMs = 60000;

// A slow location: a file there takes minutes, so it is still running when
// the test acts on it.
const char kSlowLocation[] = "location /slow/ { limit_rate 32k; }";

struct WindowFixture : DocFixture {
  WindowFixture() : frame(Doc()) {
    Manager().SetRetryTime(1);
    frame.show();
  }
  CFtpTreeView& Queue() { return *frame.GetQueueView(); }
  void Add(const std::string& url) { QVERIFY(Queue().InsertUrl(QString::fromStdString(url), Save::kByUser)); }
  // Serves files of 8 MB in the slow location and queues them.
  void AddSlowFiles(NginxServer& http, std::initializer_list<const char*> names) {
    unsigned seed = 100;
    for (const char* name : names) {
      http.WriteFile(std::string("slow/") + name, RandomBytes(8000000, ++seed));
      Add(http.BaseUrl() + "/slow/" + name);
    }
  }
  void Go() { frame.Command(QStringLiteral("Go"))->trigger(); }
  // The batch runs, or the window has yet to show that it ended.
  bool Running() { return Manager().IsRunning() || frame.Command(QStringLiteral("Go"))->isChecked(); }
  bool Transferring(CFileInfo* item) { return LockedRead(item->m_hMutex, item->m_bTransferring); }
  CMainFrame frame;
};

bool LogHas(CCtrlListView& log, const QString& needle, const QColor& colour) {
  log.FlushLog();
  CDrawListCtrl& list = log.GetListCtrl();
  for (int row = 0; row < list.GetItemCount(); ++row)
    if (list.GetItemText(row, 0).contains(needle) && list.GetItemColour(row) == colour) return true;
  return false;
}

}  // namespace

class BatchWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void goFetchesEveryFileAndEmptiesTheTree() {
    VsftpdServer ftp;
    NginxServer http("location = /old { return 302 /new/c.bin; }");
    QVERIFY(ftp.Started() && http.Started());
    const std::string a = RandomBytes(300000, 1), b = RandomBytes(70000, 2), d = RandomBytes(1, 3), c = RandomBytes(123457, 4);
    ftp.WriteFile("pub/a.bin", a);
    ftp.WriteFile("pub/dir/b.bin", b);
    ftp.WriteFile("pub/dir/d.bin", d);
    http.WriteFile("new/c.bin", c);

    WindowFixture f;
    f.Add(ftp.BaseUrl() + "/pub/a.bin");
    f.Add(ftp.BaseUrl() + "/pub/dir/");  // expanded into its files by the engine
    f.Add(http.BaseUrl() + "/old");      // redirected
    QCOMPARE(f.Queue().topLevelItemCount(), 2);
    QCOMPARE(f.UrlsInListFile().size(), size_t(3));

    f.Go();
    QVERIFY(f.Running());
    QTRY_VERIFY(f.frame.Command(QStringLiteral("Go"))->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(!f.Running(), kBatchLimitMs);
    QVERIFY(!f.frame.Command(QStringLiteral("Go"))->isChecked());

    const QString ftpFolder = QString::fromStdString(ftp.SiteFolder());
    QVERIFY(f.ReadDownloaded(ftpFolder + QStringLiteral("/pub/a.bin")) == a);
    QVERIFY(f.ReadDownloaded(ftpFolder + QStringLiteral("/pub/dir/b.bin")) == b);
    QVERIFY(f.ReadDownloaded(ftpFolder + QStringLiteral("/pub/dir/d.bin")) == d);
    QVERIFY(f.ReadDownloaded(QString::fromStdString(http.SiteFolder()) + QStringLiteral("/new/c.bin")) == c);
    QCOMPARE(f.Queue().topLevelItemCount(), 0);
    QCOMPARE(f.Manager().GetSiteCount(), 0);
    QCOMPARE(ferrow::guitest::ReadBytes(f.ListFile()), std::string(4, '\0'));

    CCtrlListView& log = *f.frame.GetBatchLog();
    QVERIFY(LogHas(log, QStringLiteral("Connecting to 127.0.0.1"), CCtrlListView::kStatusColour));
    QVERIFY(LogHas(log, QStringLiteral("] retr "), CCtrlListView::kCommandColour));
    QVERIFY(LogHas(log, QStringLiteral("] 226"), CCtrlListView::kReplyColour));
    // The HTTP exchange is logged as the FTP one is.
    const QString host = QStringLiteral("Host: 127.0.0.1:%1").arg(http.Port());
    QVERIFY(LogHas(log, QStringLiteral("] GET /old HTTP/1.1"), CCtrlListView::kCommandColour));
    QVERIFY(LogHas(log, QStringLiteral("] GET /new/c.bin HTTP/1.1"), CCtrlListView::kCommandColour));
    QVERIFY(LogHas(log, "] " + host, CCtrlListView::kCommandColour));
    QVERIFY(LogHas(log, QStringLiteral("] HTTP/1.1 302 Moved Temporarily"), CCtrlListView::kReplyColour));
    QVERIFY(LogHas(log, QStringLiteral("] Location: http://127.0.0.1"), CCtrlListView::kReplyColour));
    QVERIFY(LogHas(log, QStringLiteral("] HTTP/1.1 200 OK"), CCtrlListView::kReplyColour));
    QVERIFY(LogHas(log, QStringLiteral("] Content-Length: 123457"), CCtrlListView::kReplyColour));
  }

  // The end of a batch is shown and saved as the engine's last message is
  // handled, not when a timer of the window's turns next: only posted events
  // are delivered here, no timer fires.
  void theEndIsShownAndSavedWithTheEngineLastMessage() {
    VsftpdServer ftp;
    QVERIFY(ftp.Started());
    ftp.WriteFile("pub/a.bin", RandomBytes(2000, 5));
    ftp.WriteFile("pub/b.bin", RandomBytes(3000, 6));
    WindowFixture f;
    f.Add(ftp.BaseUrl() + "/pub/a.bin");
    f.Add(ftp.BaseUrl() + "/pub/b.bin");
    f.Go();
    QVERIFY(f.frame.Command(QStringLiteral("Go"))->isChecked());
    const QAction* go = f.frame.Command(QStringLiteral("Go"));
    const auto deliverPostedUntil = [](const std::function<bool()>& done, int limitMs) {
      for (QDeadlineTimer deadline(limitMs); !done() && !deadline.hasExpired(); QThread::msleep(1))
        QCoreApplication::sendPostedEvents();
    };
    deliverPostedUntil([&] { return f.Manager().HasSchedulerEnded(); }, kBatchLimitMs);
    QVERIFY(f.Manager().HasSchedulerEnded());
    deliverPostedUntil([&] { return !go->isChecked(); }, 5000);
    QVERIFY2(!go->isChecked(), "the window did not see the batch end");
    QVERIFY(!f.Manager().IsRunning());
    QCOMPARE(f.Queue().topLevelItemCount(), 0);
    QCOMPARE(ferrow::guitest::ReadBytes(f.ListFile()), std::string(4, '\0'));
  }

  // A failed item says why in words: its node's tool tip and its site's, and
  // a log line that names the engine's error only after the words.
  void aFailedItemSaysWhyInWords() {
    VsftpdServer ftp;
    NginxServer http;
    QVERIFY(ftp.Started() && http.Started());
    WindowFixture f;
    f.Add(ftp.BaseUrl() + "/pub/none.bin");
    f.Add(http.BaseUrl() + "/none.bin");
    f.Go();
    QTreeWidgetItem* ftpFile = f.Queue().topLevelItem(0)->child(0)->child(0);
    QTreeWidgetItem* httpFile = f.Queue().topLevelItem(1)->child(0)->child(0);
    QTRY_VERIFY_WITH_TIMEOUT(!httpFile->toolTip(0).isEmpty() && !ftpFile->toolTip(0).isEmpty(), kBatchLimitMs);
    QVERIFY2(ftpFile->toolTip(0).startsWith(QStringLiteral("No such file (550 ")), qPrintable(ftpFile->toolTip(0)));
    QCOMPARE(httpFile->toolTip(0), QStringLiteral("404 Not Found"));
    QCOMPARE(f.Queue().topLevelItem(1)->toolTip(0), QStringLiteral("404 Not Found"));
    QVERIFY(LogHas(*f.frame.GetBatchLog(), QStringLiteral("] 404 Not Found (TARN_ERROR_FILEUNAVAILABLE)"),
                   CCtrlListView::kStatusColour));
    f.frame.Command(QStringLiteral("Go"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!f.Running(), kBatchLimitMs);
    QCOMPARE(f.Queue().topLevelItemCount(), 2);
  }

  // MaxTries: the item is tried that often, then kept, marked failed and no
  // longer tried, and the batch ends. Retry on its menu, through a real
  // right click, makes it eligible again.
  void anItemGivenUpStaysMarkedUntilRetry() {
    NginxServer http;
    QVERIFY(http.Started());
    WindowFixture f;
    f.Manager().SetRetryTime(0);
    f.Manager().SetMaxTries(2);
    f.Add(http.BaseUrl() + "/late.bin");
    const auto requests = [&] { return ferrow::test::CountOf(http.ReadLog(), "GET /late.bin "); };
    f.Go();
    QTRY_VERIFY_WITH_TIMEOUT(!f.Running(), kBatchLimitMs);
    QCOMPARE(requests(), 2);
    QCOMPARE(f.Queue().topLevelItemCount(), 1);
    QTreeWidgetItem* file = f.Queue().topLevelItem(0)->child(0)->child(0);
    QCOMPARE(file->toolTip(0), QStringLiteral("Failed 2 times, not tried again (Retry tries it again): 404 Not Found"));
    QCOMPARE(file->data(0, Qt::UserRole + 3).toInt(), int(kCellSiteFileUnavailable));
    QCOMPARE(f.UrlsInListFile().size(), size_t(1));

    // A new Go tries nothing: the count is kept.
    f.Go();
    QTRY_VERIFY_WITH_TIMEOUT(!f.Running(), kBatchLimitMs);
    QCOMPARE(requests(), 2);

    http.WriteFile("late.bin", "late");
    RightClickWithMenu(f.Queue(), file, [](QMenu* menu) { QTest::keyClick(menu, Qt::Key_R); });
    QCOMPARE(file->toolTip(0), QString());
    QCOMPARE(file->data(0, Qt::UserRole + 3).toInt(), int(kCellFile));
    f.Go();
    QTRY_VERIFY_WITH_TIMEOUT(!f.Running(), kBatchLimitMs);
    QCOMPARE(f.ReadDownloaded(QString::fromStdString(http.SiteFolder()) + QStringLiteral("/late.bin")),
             std::string("late"));
    QCOMPARE(f.Queue().topLevelItemCount(), 0);
  }

  // A slowed transfer is followed in the columns without expanding anything:
  // its size, a percentage that grows, a speed, the time left; the folder and
  // the site sum their files.
  void theColumnsFollowASlowedTransferAndSumIt() {
    NginxServer http(kSlowLocation);
    QVERIFY(http.Started());
    WindowFixture f;
    f.AddSlowFiles(http, {"a.bin", "b.bin"});
    http.WriteFile("waits/c.bin", "ccc");
    f.Add(http.BaseUrl() + "/waits/c.bin");  // the two slots are taken before its turn
    f.Manager().SetMaxThreadsPerSite(2);
    f.Manager().SetEager(true);
    QTreeWidgetItem* site = f.Queue().topLevelItem(0);
    QTreeWidgetItem* dir = site->child(0);
    QTreeWidgetItem* a = dir->child(0);
    QCOMPARE(a->text(queue_columns::kStatus), QStringLiteral("Queued"));
    f.Go();
    QTRY_COMPARE_WITH_TIMEOUT(site->text(queue_columns::kStatus), QStringLiteral("2 transferring"), kBatchLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!a->text(queue_columns::kSpeed).isEmpty() && !a->text(queue_columns::kTimeLeft).isEmpty(),
                             kBatchLimitMs);
    QVERIFY(!a->isExpanded());
    QCOMPARE(a->text(queue_columns::kStatus), QStringLiteral("Transferring"));
    QCOMPARE(a->text(queue_columns::kSize), QStringLiteral("7.6 MB"));
    QCOMPARE(dir->text(queue_columns::kSize), QStringLiteral("15.3 MB"));
    QCOMPARE(site->text(queue_columns::kSize), QStringLiteral("15.3 MB"));
    QTreeWidgetItem* waits = site->child(1);
    QCOMPARE(waits->text(queue_columns::kStatus), QStringLiteral("Queued"));
    QCOMPARE(waits->text(queue_columns::kSize), QString());
    QCOMPARE(waits->text(queue_columns::kProgress), QString());
    const QRegularExpression speed(QStringLiteral("^\\d+(\\.\\d)? (B|KB)/s$"));
    QVERIFY2(speed.match(a->text(queue_columns::kSpeed)).hasMatch(), qPrintable(a->text(queue_columns::kSpeed)));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ (min|h) ")).match(a->text(queue_columns::kTimeLeft)).hasMatch(),
             qPrintable(a->text(queue_columns::kTimeLeft)));
    const auto percent = [](QTreeWidgetItem* node) { return node->text(queue_columns::kProgress).chopped(1).toInt(); };
    const int first = percent(a);
    QVERIFY2(a->text(queue_columns::kProgress).endsWith('%'), qPrintable(a->text(queue_columns::kProgress)));
    QTRY_VERIFY_WITH_TIMEOUT(percent(a) > first, kBatchLimitMs);
    QVERIFY(percent(site) >= 0 && percent(site) < 100);

    // The batch at a glance: status bar totals, the share done in the title.
    QLabel* totals = nullptr;
    for (QLabel* label : f.frame.findChildren<QLabel*>())
      if (label->accessibleName() == QStringLiteral("Batch totals")) totals = label;
    QVERIFY(totals);
    const QRegularExpression totalsText(QStringLiteral("^\\d+(\\.\\d)? (B|KB)/s - 2 running, 1 waiting, 0 failed$"));
    QTRY_VERIFY2(totalsText.match(totals->text()).hasMatch(), qPrintable(totals->text()));
    QVERIFY(totals->isVisible());
    QTRY_VERIFY2(QRegularExpression(QStringLiteral("^\\d{1,2}% - ")).match(f.frame.windowTitle()).hasMatch(),
                 qPrintable(f.frame.windowTitle()));
    f.Go();  // stops the batch
    QTRY_VERIFY_WITH_TIMEOUT(!f.Running(), kBatchLimitMs);
    QTRY_VERIFY(!f.frame.windowTitle().contains('%'));
    QTRY_VERIFY(!totals->isVisible());
  }

  void deleteOfARunningItem() {
    NginxServer http(kSlowLocation);
    QVERIFY(http.Started());
    WindowFixture f;
    f.AddSlowFiles(http, {"big.bin", "other.bin"});
    CFileInfo* big = f.Item(0, 0);
    f.Go();
    QTRY_VERIFY_WITH_TIMEOUT(f.Transferring(big), kBatchLimitMs);

    QTreeWidgetItem* node = f.Queue().FindItemNode(f.Site(0), big);
    QVERIFY(node);
    f.Queue().setCurrentItem(node);
    f.Queue().DeleteSelected();

    QCOMPARE(f.QueuedUrls().size(), size_t(1));
    QVERIFY(QString::fromStdString(f.QueuedUrls()[0]).endsWith(QStringLiteral("other.bin")));
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
    QCOMPARE(f.Queue().topLevelItem(0)->child(0)->childCount(), 1);
    QVERIFY(f.Running());  // the rest of the batch goes on
    f.Go();
    QTRY_VERIFY_WITH_TIMEOUT(!f.Running(), kBatchLimitMs);
    QCOMPARE(f.QueuedUrls().size(), size_t(1));
  }

  void deleteOfARunningSite() {
    NginxServer http(kSlowLocation);
    QVERIFY(http.Started());
    WindowFixture f;
    f.AddSlowFiles(http, {"a.bin", "b.bin"});
    CSiteInfo* slowSite = f.Site(0);
    f.Go();
    QTRY_VERIFY_WITH_TIMEOUT(f.Transferring(f.Item(0, 0)) && f.Transferring(f.Item(0, 1)), kBatchLimitMs);

    f.Queue().setCurrentItem(f.Queue().FindSiteNode(slowSite));
    f.Queue().DeleteSelected();
    QCOMPARE(f.Manager().FindSite(slowSite), -1);
    QCOMPARE(f.Queue().topLevelItemCount(), 0);
    QVERIFY(f.UrlsInListFile().empty());
    QTRY_VERIFY_WITH_TIMEOUT(!f.Running(), kBatchLimitMs);
  }

  // Edit URL on a running item: while the dialog is open the batch goes on
  // (a URL queued meanwhile starts); confirming the URL as shown leaves the
  // item running; another URL replaces it without a hang, and nothing is
  // lost.
  void editUrlOfARunningItem() {
    NginxServer http(kSlowLocation);
    QVERIFY(http.Started());
    WindowFixture f;
    f.Manager().SetEager(true);
    f.AddSlowFiles(http, {"big.bin"});
    http.WriteFile("slow/later.bin", RandomBytes(8000000, 7));
    http.WriteFile("slow/renamed.bin", RandomBytes(8000000, 8));
    CFileInfo* big = f.Item(0, 0);
    f.Go();
    QTRY_VERIFY_WITH_TIMEOUT(f.Transferring(big), kBatchLimitMs);
    f.Queue().setCurrentItem(f.Queue().FindItemNode(f.Site(0), big));

    // As shown, unchanged: the same item, still running.
    bool laterStarted = false;
    WhenDialogOpens<QDialog>([&](QDialog* dialog) {
      f.Add(http.BaseUrl() + "/slow/later.bin");
      CFileInfo* later = f.Item(0, 1);
      // Waited for here, and the dialog closed whatever came of it.
      laterStarted = QTest::qWaitFor([&] { return f.Transferring(later); }, kBatchLimitMs);
      QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    });
    f.frame.Command(QStringLiteral("Edit URL"))->trigger();
    QVERIFY(laterStarted);
    QCOMPARE(f.Item(0, 0), big);
    QVERIFY(f.Transferring(big));
    QCOMPARE(f.QueuedUrls().size(), size_t(2));

    // Another URL: the running item is aborted and replaced.
    const std::string renamed = http.BaseUrl() + "/slow/renamed.bin";
    WhenDialogOpens<QDialog>([&](QDialog* dialog) {
      auto* edit = dialog->findChild<QLineEdit*>();
      edit->selectAll();
      QTest::keyClicks(edit, QString::fromStdString(renamed));
      QTest::keyClick(edit, Qt::Key_Return);
    });
    f.frame.Command(QStringLiteral("Edit URL"))->trigger();
    std::vector<std::string> urls = f.QueuedUrls();
    QCOMPARE(urls.size(), size_t(2));
    QVERIFY(QString::fromStdString(urls[0]).endsWith(QStringLiteral("/slow/later.bin")));
    QVERIFY(QString::fromStdString(urls[1]).endsWith(QStringLiteral("/slow/renamed.bin")));
    QCOMPARE(f.UrlsInListFile(), urls);
    QVERIFY(f.Running());
    f.Go();
    QTRY_VERIFY_WITH_TIMEOUT(!f.Running(), kBatchLimitMs);
    QCOMPARE(f.UrlsInListFile().size(), size_t(2));
  }

  // Closing waits until the batch has stopped; the window stays live
  // meanwhile, and the queue keeps what was not fetched.
  void closeWhileTheBatchRuns() {
    NginxServer http(kSlowLocation);
    QVERIFY(http.Started());
    WindowFixture f;
    QSignalSpy closed(&f.frame, &CMainFrame::closed);
    f.AddSlowFiles(http, {"a.bin"});
    f.Go();
    QTRY_VERIFY_WITH_TIMEOUT(f.Transferring(f.Item(0, 0)), kBatchLimitMs);

    QVERIFY(!f.frame.close());
    QVERIFY(f.frame.isVisible());
    QVERIFY(f.frame.IsClosing());
    QVERIFY(!f.frame.close());  // a second close while it waits changes nothing
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, kBatchLimitMs);
    QVERIFY(!f.frame.isVisible());
    QVERIFY(!f.Running());
    QCOMPARE(f.UrlsInListFile().size(), size_t(1));
  }
};

FERROW_GUI_TEST(BatchWindowTest)
#include "batch_window_test.moc"
