// The queue tree: nodes for added URLs, the engine's messages, images and
// status lines, drops, and the saves that follow each change.
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "engine/fileinfo.h"
#include "engine/scheduler.h"
#include "engine/siteinfo.h"
#include "engine/url.h"
#include "engine/worker.h"
#include "gui_test.h"
#include "shell/engine_messages.h"
#include "shell/ftp_tree_view.h"
#include "shell/queue_columns.h"
#include "shell_fixture.h"

using ferrow::guitest::DocFixture;
using ferrow::guitest::RightClickWithMenu;
using ferrow::guitest::WhenMenuOpens;
using Kind = CFtpTreeView::NodeKind;
using Save = CFtpTreeView::Save;

namespace {

QStringList Texts(const QTreeWidgetItem* node) {
  QStringList texts;
  for (int i = 0; i < node->childCount(); ++i) texts << node->child(i)->text(0);
  return texts;
}

QStringList RootTexts(const QTreeWidget& tree) {
  QStringList texts;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) texts << tree.topLevelItem(i)->text(0);
  return texts;
}

// A thread that plays the scheduler: it sends its messages to the window,
// which must keep pumping until the thread is done.
class SchedulerThread {
 public:
  explicit SchedulerThread(std::function<void()> body)
      : m_thread([this, body = std::move(body)] {
          body();
          m_done = true;
        }) {}
  ~SchedulerThread() {
    while (!m_done) QTest::qWait(5);
    m_thread.join();
  }

 private:
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

QStringList ActionTexts(const QMenu* menu) {
  QStringList texts;
  for (const QAction* action : menu->actions()) texts << action->text();
  return texts;
}

int Image(const QTreeWidgetItem* node) { return node->data(0, Qt::UserRole + 3).toInt(); }

// A tree over the fixture's document that saves after every change, as the
// main window has it.
struct TreeFixture : DocFixture {
  TreeFixture() : tree(Manager()) {
    QObject::connect(&tree, &CFtpTreeView::queueChanged, [this](Save) {
      ++saves;
      QString error;
      Doc().SaveToCurrentFile(&error);
    });
  }
  LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) {
    return tree.GetEngineMessages().HandleMessage(message, wParam, lParam);
  }
  // Queues `urls` and shows the tree in a window of its own, for gestures.
  bool ShowWith(std::initializer_list<const char*> urls) {
    for (const char* url : urls)
      if (!tree.InsertUrl(QString::fromLatin1(url), Save::kNo)) return false;
    tree.show();
    return QTest::qWaitForWindowExposed(&tree);
  }
  CFtpTreeView tree;
  int saves = 0;
};

}  // namespace

class QueueTreeTest : public QObject {
  Q_OBJECT

 private slots:
  void addedUrlShowsSiteDirectoryFileAndStatusAndIsSaved() {
    TreeFixture f;
    QVERIFY(f.tree.InsertUrl(QStringLiteral("ftp://u:p@h/d/a.zip"), Save::kByUser));
    QCOMPARE(RootTexts(f.tree), QStringList{"u@h"});
    QTreeWidgetItem* root = f.tree.topLevelItem(0);
    QCOMPARE(CFtpTreeView::KindOf(root), Kind::kSite);
    QCOMPARE(CFtpTreeView::SiteOf(root), f.Site(0));
    QCOMPARE(Texts(root), QStringList{"/d/"});
    QTreeWidgetItem* file = root->child(0)->child(0);
    QCOMPARE(file->text(0), QStringLiteral("a.zip"));
    QCOMPARE(CFtpTreeView::ItemOf(file), f.Item(0, 0));
    QCOMPARE(Image(file), 1);
    QCOMPARE(Texts(file), QStringList{"Speed: 0, Bytes: 0"});
    QCOMPARE(Image(file->child(0)), 12);
    QVERIFY(root->isExpanded() && root->child(0)->isExpanded() && !file->isExpanded());
    QCOMPARE(f.saves, 1);
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
    QCOMPARE(f.QueuedUrls().size(), size_t(1));

    // The same URL again adds no node, and the file is saved all the same.
    QVERIFY(f.tree.InsertUrl(QStringLiteral("ftp://u:p@h/d/a.zip"), Save::kByUser));
    QCOMPARE(f.tree.topLevelItemCount(), 1);
    QCOMPARE(root->child(0)->childCount(), 1);
    QCOMPARE(f.saves, 2);
  }

  void refusedUrlChangesNothing() {
    TreeFixture f;
    QVERIFY(!f.tree.InsertUrl(QStringLiteral("gopher://h/a"), Save::kByUser));
    QVERIFY(!f.tree.InsertUrl(QStringLiteral("ftp://h/a%0d%0adele%20b"), Save::kByUser));
    QCOMPARE(f.tree.topLevelItemCount(), 0);
    QCOMPARE(f.saves, 0);
  }

  void rootCaptionsTellSitesOnOneHostApart_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("caption");
    QTest::newRow("anonymous ftp") << "ftp://h/a" << "h";
    QTest::newRow("user") << "ftp://bob:pw@h/a" << "bob@h";
    QTest::newRow("port") << "ftp://h:2121/a" << "h:2121";
    QTest::newRow("http") << "http://h/a" << "h";
    QTest::newRow("http port") << "http://h:8080/a" << "h:8080";
    QTest::newRow("https") << "https://h/a" << "h";
    QTest::newRow("https port") << "https://h:80/a" << "h:80";
    QTest::newRow("IPv6") << "ftp://[::1]:2121/a" << "[::1]:2121";
    QTest::newRow("ftpes") << "ftpes://h/a" << "ftpes://h";
    QTest::newRow("ftps") << "ftps://bob:pw@h/a" << "ftps://bob@h";
    QTest::newRow("ftps port") << "ftps://h:21/a" << "ftps://h:21";
  }
  void rootCaptionsTellSitesOnOneHostApart() {
    QFETCH(QString, url);
    QFETCH(QString, caption);
    TreeFixture f;
    QVERIFY(f.tree.InsertUrl(url, Save::kNo));
    QCOMPARE(RootTexts(f.tree), QStringList{caption});
  }

  // Sites that share a host are different sites: each has its own root, and
  // removing one leaves the other's nodes alone.
  void retiringOneSiteOfAHostKeepsTheOther() {
    TreeFixture f;
    QVERIFY(f.tree.InsertUrl(QStringLiteral("ftp://h/pub/a.zip"), Save::kNo));
    QVERIFY(f.tree.InsertUrl(QStringLiteral("ftp://bob:pw@h/pub/b.zip"), Save::kNo));
    QCOMPARE(RootTexts(f.tree), (QStringList{"h", "bob@h"}));
    CSiteInfo* anonymous = f.Site(0);
    f.Manager().RemoveQueueItem(anonymous, f.Item(0, 0));
    QCOMPARE(f.Send(WM_QUEUE_DELETE_SITE, 1, reinterpret_cast<LPARAM>(anonymous)), 1);
    QCOMPARE(RootTexts(f.tree), QStringList{"bob@h"});
    QCOMPARE(Texts(f.tree.topLevelItem(0)->child(0)), QStringList{"b.zip"});
    QCOMPARE(f.Manager().GetSiteCount(), 1);
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
  }

  // A site the scheduler may not delete yet (a worker holds an item) stays,
  // and so do its nodes: its items are still queued.
  void siteThatStaysBusyKeepsItsNodes() {
    TreeFixture f;
    QVERIFY(f.tree.InsertUrl(QStringLiteral("ftp://h/pub/a.zip"), Save::kNo));
    LockedWrite(f.Item(0, 0)->m_hMutex, f.Item(0, 0)->m_bAssigned, true);
    QCOMPARE(f.Send(WM_QUEUE_DELETE_SITE, 1, reinterpret_cast<LPARAM>(f.Site(0))), 0);
    QCOMPARE(f.tree.topLevelItemCount(), 1);
    QVERIFY(LockedRead(f.Site(0)->m_hMutex, f.Site(0)->m_bDeletePending));
  }

  void fetchedItemLeavesAndEmptyParentsGo() {
    TreeFixture f;
    for (const char* url : {"ftp://h/d/a.zip", "ftp://h/d/b.zip", "ftp://h/e/c.zip"})
      QVERIFY(f.tree.InsertUrl(QString::fromLatin1(url), Save::kNo));
    QTreeWidgetItem* root = f.tree.topLevelItem(0);
    QCOMPARE(f.Send(WM_QUEUE_ITEM_DONE, reinterpret_cast<WPARAM>(f.Site(0)), reinterpret_cast<LPARAM>(f.Item(0, 0))),
             1);
    QTRY_VERIFY(!f.tree.IsRefreshPending());
    QCOMPARE(Texts(root->child(0)), QStringList{"b.zip"});
    QCOMPARE(f.saves, 1);
    // The last file of a directory takes the directory with it.
    f.Send(WM_QUEUE_ITEM_DONE, reinterpret_cast<WPARAM>(f.Site(0)), reinterpret_cast<LPARAM>(f.Item(0, 0)));
    QTRY_VERIFY(!f.tree.IsRefreshPending());
    QCOMPARE(Texts(root), QStringList{"/e/"});
    // ... and the last directory the root.
    f.Send(WM_QUEUE_ITEM_DONE, reinterpret_cast<WPARAM>(f.Site(0)), reinterpret_cast<LPARAM>(f.Item(0, 0)));
    QTRY_VERIFY(!f.tree.IsRefreshPending());
    QCOMPARE(f.tree.topLevelItemCount(), 0);
    QVERIFY(f.QueuedUrls().empty());
    QVERIFY(f.UrlsInListFile().empty());
  }

  // Files fetched in a burst leave the tree together: until the refresh their
  // nodes stand for no item, then they go, and the folders and the site they
  // emptied with them.
  void filesFetchedInABurstLeaveTogether() {
    TreeFixture f;
    for (const char* url : {"ftp://h/d/a.zip", "ftp://h/d/b.zip", "ftp://h/d/c.zip", "ftp://h/e/d.zip"})
      QVERIFY(f.tree.InsertUrl(QString::fromLatin1(url), Save::kNo));
    QTreeWidgetItem* root = f.tree.topLevelItem(0);
    QTreeWidgetItem* d = root->child(0);
    for (int i = 0; i < 2; ++i) {
      const CFileInfo* fetched = f.Item(0, 0);
      f.Send(WM_QUEUE_ITEM_DONE, reinterpret_cast<WPARAM>(f.Site(0)), reinterpret_cast<LPARAM>(f.Item(0, 0)));
      f.Send(WM_QUEUE_REFRESH, 0, 0);
      QCOMPARE(f.tree.FindItemNode(f.Site(0), fetched), nullptr);
    }
    QVERIFY(f.tree.IsRefreshPending());
    QCOMPARE(d->childCount(), 3);
    QCOMPARE(CFtpTreeView::ItemOf(d->child(0)), nullptr);
    QCOMPARE(CFtpTreeView::ItemOf(d->child(1)), nullptr);
    QCOMPARE(CFtpTreeView::ItemOf(d->child(2)), f.Item(0, 0));
    // The folder's other files and the other folder are still queued.
    QCOMPARE(f.saves, 2);
    f.Send(WM_QUEUE_ITEM_DONE, reinterpret_cast<WPARAM>(f.Site(0)), reinterpret_cast<LPARAM>(f.Item(0, 1)));
    QTRY_VERIFY(!f.tree.IsRefreshPending());
    QCOMPARE(Texts(root), QStringList{"/d/"});
    QCOMPARE(Texts(root->child(0)), QStringList{"c.zip"});
    QCOMPARE(CFtpTreeView::ItemOf(root->child(0)->child(0)), f.Item(0, 0));
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
    // Fetched in a burst, the last files take their folder and site along.
    f.Send(WM_QUEUE_ITEM_DONE, reinterpret_cast<WPARAM>(f.Site(0)), reinterpret_cast<LPARAM>(f.Item(0, 0)));
    f.tree.RefreshStates();
    QCOMPARE(f.tree.topLevelItemCount(), 0);
  }

  // A directory item (an FTP directory to expand) is shown by its directory
  // node; files queued in the same directory sit under it.
  void directoryItemSharesItsNodeWithFiles() {
    TreeFixture f;
    QVERIFY(f.tree.InsertUrl(QStringLiteral("ftp://h/pub/"), Save::kNo));
    QVERIFY(f.tree.InsertUrl(QStringLiteral("ftp://h/pub/a.zip"), Save::kNo));
    QTreeWidgetItem* dir = f.tree.topLevelItem(0)->child(0);
    QCOMPARE(CFtpTreeView::ItemOf(dir), f.Item(0, 0));
    // The directory item is fetched (expanded): the file keeps the node.
    f.Send(WM_QUEUE_ITEM_DONE, reinterpret_cast<WPARAM>(f.Site(0)), reinterpret_cast<LPARAM>(f.Item(0, 0)));
    QCOMPARE(f.tree.topLevelItem(0)->child(0), dir);
    QCOMPARE(CFtpTreeView::ItemOf(dir), nullptr);
    QCOMPARE(Texts(dir), QStringList{"a.zip"});
  }

  void urlFoundByAWorkerIsQueued() {
    TreeFixture f;
    QSignalSpy changes(&f.tree, &CFtpTreeView::queueChanged);
    // A redirect's second hop, found three levels below a queued folder.
    QCOMPARE(f.Send(WM_QUEUE_ADD_URL, 2, NewUrlBlock({"ftp://h/pub/x/b.bin", 3})), 1);
    QCOMPARE(RootTexts(f.tree), QStringList{"h"});
    const CFileInfo* item = f.Site(0)->GetItemAt(0);
    const CItemOrigin origin = LockedRead(item->m_hMutex, item->m_origin);
    QCOMPARE(origin.redirectHops, 2);
    QCOMPARE(origin.depth, 3);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0][0].value<Save>(), Save::kByEngine);
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
  }

  void imagesFollowSiteAndItemState_data() {
    QTest::addColumn<bool>("transferring");
    QTest::addColumn<bool>("assigned");
    QTest::addColumn<bool>("connectFailed");
    QTest::addColumn<bool>("permissionDenied");
    QTest::addColumn<bool>("fileUnavailable");
    QTest::addColumn<int>("siteImage");
    QTest::addColumn<int>("itemImage");
    QTest::newRow("idle") << false << false << false << false << false << 0 << 1;
    QTest::newRow("attempting") << false << true << false << false << false << 2 << 3;
    QTest::newRow("transferring outranks failures") << true << true << true << true << true << 4 << 5;
    QTest::newRow("attempting outranks failures") << false << true << true << false << false << 2 << 3;
    QTest::newRow("connect failed") << false << false << true << true << true << 7 << 1;
    QTest::newRow("permission denied") << false << false << false << true << true << 6 << 1;
    QTest::newRow("file unavailable") << false << false << false << false << true << 8 << 1;
  }
  void imagesFollowSiteAndItemState() {
    QFETCH(bool, transferring);
    QFETCH(bool, assigned);
    QFETCH(bool, connectFailed);
    QFETCH(bool, permissionDenied);
    QFETCH(bool, fileUnavailable);
    QFETCH(int, siteImage);
    QFETCH(int, itemImage);
    TreeFixture f;
    QVERIFY(f.tree.InsertUrl(QStringLiteral("ftp://h/d/a.zip"), Save::kNo));
    CSiteInfo* site = f.Site(0);
    CFileInfo* item = f.Item(0, 0);
    {
      CMutexLock lock(site->m_hMutex);
      site->m_bConnectFailed = connectFailed;
      site->m_bPermissionDenied = permissionDenied;
      site->m_bFileUnavailable = fileUnavailable;
      CMutexLock itemLock(item->m_hMutex);
      item->m_bTransferring = transferring;
      item->m_bAssigned = assigned;
      item->m_nSpeed = 2500;
      item->m_nBytes = 5000000000;  // beyond 32 bits
    }
    f.Send(WM_QUEUE_TICK, 0, 0);
    QTRY_VERIFY(!f.tree.IsRefreshPending());
    QTreeWidgetItem* root = f.tree.topLevelItem(0);
    QTreeWidgetItem* file = root->child(0)->child(0);
    QCOMPARE(Image(root), siteImage);
    QCOMPARE(Image(root->child(0)), 0);
    QCOMPARE(Image(file), itemImage);
    QCOMPARE(file->child(0)->text(0), QStringLiteral("Speed: 2500, Bytes: 5000000000"));
    QCOMPARE(Image(file->child(0)), 12);
    QVERIFY(!root->icon(0).isNull());
  }

  void dropsQueueEveryUrlInOrder_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("Ferrow's panes: code 8 between") << "text/plain" << QByteArray("ftp://h/a\bftp://h/b\bhttp://w/c");
    QTest::newRow("line breaks") << "text/plain" << QByteArray("ftp://h/a\r\nftp://h/b\n\n  http://w/c  \n");
    QTest::newRow("uri list") << "text/uri-list" << QByteArray("# from a browser\r\nftp://h/a\r\nftp://h/b\r\nhttp://w/c\r\n");
  }
  void dropsQueueEveryUrlInOrder() {
    QFETCH(QString, format);
    QFETCH(QByteArray, data);
    TreeFixture f;
    QMimeData mime;
    mime.setData(format, data);
    QVERIFY(f.tree.OnDrop(&mime));
    QCOMPARE(RootTexts(f.tree), (QStringList{"h", "w"}));
    QCOMPARE(Texts(f.tree.topLevelItem(0)->child(0)), (QStringList{"a", "b"}));
    QCOMPARE(f.saves, 3);
  }

  // A browser's link to an https file is queued as https, never as http.
  void droppedHttpsUrlIsQueuedAsHttps() {
    TreeFixture f;
    QMimeData mime;
    mime.setData("text/uri-list", QByteArray("https://w/c.iso\r\n"));
    QVERIFY(f.tree.OnDrop(&mime));
    QCOMPARE(RootTexts(f.tree), QStringList{"w"});
    const std::vector<std::string> urls = f.Manager().GetQueueUrls();
    QCOMPARE(urls.size(), size_t(1));
    QVERIFY2(urls[0].rfind("https://", 0) == 0 && urls[0].find("@w:443/c.iso") != std::string::npos, urls[0].c_str());
  }

  void droppedListFileIsHandedOn() {
    TreeFixture f;
    QSignalSpy opened(&f.tree, &CFtpTreeView::listFileDropped);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(f.ListFile())});
    f.tree.OnDrop(&mime);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened[0][0].toString(), f.ListFile());
    QCOMPARE(f.tree.topLevelItemCount(), 0);
  }

  void initialUpdateBuildsNodesWithoutSaving() {
    TreeFixture f;
    QVERIFY(f.Manager().AddUrl("ftp://h/d/a.zip"));
    QVERIFY(f.Manager().AddUrl("ftp://h/d/"));
    QVERIFY(f.Manager().AddUrl("http://w/x"));
    f.tree.InitialUpdate();
    f.tree.InitialUpdate();
    QCOMPARE(RootTexts(f.tree), (QStringList{"h", "w"}));
    QCOMPARE(Texts(f.tree.topLevelItem(0)), QStringList{"/d/"});
    QCOMPARE(Texts(f.tree.topLevelItem(0)->child(0)), QStringList{"a.zip"});
    QCOMPARE(f.saves, 0);
  }

  void deleteOfIdleNodes_data() {
    QTest::addColumn<QString>("select");  // path of texts from the root
    QTest::addColumn<QStringList>("left");
    QTest::newRow("file") << "h|/d/|a.zip" << QStringList{"ftp://anonymous:" + QString(kDefaultPassword) + "@h:21/d/",
                                                           "ftp://anonymous:" + QString(kDefaultPassword) + "@h:21/d/b.zip",
                                                           "ftp://anonymous:" + QString(kDefaultPassword) + "@h:21/e/c.zip"};
    QTest::newRow("directory with its directory item")
        << "h|/d/" << QStringList{"ftp://anonymous:" + QString(kDefaultPassword) + "@h:21/e/c.zip"};
    QTest::newRow("site") << "h" << QStringList{};
    QTest::newRow("status line does nothing") << "h|/e/|c.zip|Speed: 0, Bytes: 0" << QStringList{
        "ftp://anonymous:" + QString(kDefaultPassword) + "@h:21/d/a.zip",
        "ftp://anonymous:" + QString(kDefaultPassword) + "@h:21/d/",
        "ftp://anonymous:" + QString(kDefaultPassword) + "@h:21/d/b.zip",
        "ftp://anonymous:" + QString(kDefaultPassword) + "@h:21/e/c.zip"};
  }
  void deleteOfIdleNodes() {
    QFETCH(QString, select);
    QFETCH(QStringList, left);
    TreeFixture f;
    for (const char* url : {"ftp://h/d/a.zip", "ftp://h/d/", "ftp://h/d/b.zip", "ftp://h/e/c.zip"})
      QVERIFY(f.tree.InsertUrl(QString::fromLatin1(url), Save::kByUser));
    QTreeWidgetItem* node = nullptr;
    for (const QString& text : select.split(QLatin1Char('|'))) {
      QTreeWidgetItem* next = nullptr;
      const int count = node ? node->childCount() : f.tree.topLevelItemCount();
      for (int i = 0; i < count && !next; ++i) {
        QTreeWidgetItem* candidate = node ? node->child(i) : f.tree.topLevelItem(i);
        if (candidate->text(0) == text) next = candidate;
      }
      QVERIFY2(next, qPrintable(text));
      node = next;
    }
    f.tree.setCurrentItem(node);
    QVERIFY(f.tree.DeleteAction()->isEnabled());
    f.tree.DeleteSelected();
    QStringList queued;
    for (const std::string& url : f.QueuedUrls()) queued << QString::fromStdString(url);
    QCOMPARE(queued, left);
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
    if (left.isEmpty()) QCOMPARE(f.tree.topLevelItemCount(), 0);
  }

  // a.zip queued and held by a worker, as the scheduler hands items out;
  // null when it could not be queued.
  static std::pair<CSiteInfo*, CFileInfo*> QueueItemInTransfer(TreeFixture& f) {
    if (!f.tree.InsertUrl(QStringLiteral("ftp://h/d/a.zip"), Save::kByUser)) return {nullptr, nullptr};
    CFileInfo* item = f.Item(0, 0);
    LockedWrite(item->m_hMutex, item->m_bAssigned, true);
    return {f.Site(0), item};
  }

  // Deletes the selection while a scheduler thread answers the abort that
  // Delete asks for by ending the item as fetched (1036), then does `then`.
  static void DeleteWhileTheItemIsFetched(TreeFixture& f, CSiteInfo* site, CFileInfo* item,
                                          const std::function<void(CMessageTarget*)>& then) {
    CMessageTarget* target = f.tree.GetMessageTarget();
    SchedulerThread scheduler([&] {
      while (!LockedRead(item->m_hMutex, item->m_bAbort)) std::this_thread::yield();
      SendMessageTo(target, WM_QUEUE_ITEM_DONE, reinterpret_cast<WPARAM>(site), reinterpret_cast<LPARAM>(item));
      then(target);
    });
    f.tree.DeleteSelected();
  }

  // Delete waits for a running item while the engine's messages go on: the
  // item is fetched meanwhile (1036) and a worker queues a new URL, whose
  // item may take the freed item's place in memory. Delete must notice and
  // remove nothing else.
  void deleteOfAnItemFetchedWhileItWaits() {
    TreeFixture f;
    auto [site, item] = QueueItemInTransfer(f);
    QVERIFY(item);
    f.tree.setCurrentItem(f.tree.FindItemNode(site, item));
    DeleteWhileTheItemIsFetched(f, site, item, [](CMessageTarget* target) {
      PostMessageTo(target, WM_QUEUE_ADD_URL, 0, NewUrlBlock({"ftp://h/d/b.zip"}));
    });
    QTRY_COMPARE(f.QueuedUrls().size(), size_t(1));
    QVERIFY(QString::fromStdString(f.QueuedUrls()[0]).endsWith(QStringLiteral("/d/b.zip")));
    QTRY_VERIFY(!f.tree.IsRefreshPending());
    QCOMPARE(Texts(f.tree.topLevelItem(0)->child(0)), QStringList{"b.zip"});
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
  }

  // As above, but the new item is queued the moment the fetched one has
  // left, before Delete's wait looks again: with the allocator in plain
  // builds it takes the freed item's very address, so Delete can tell them
  // apart only by having noted the fetched item as gone. Whether it does
  // depends on what else the thread allocates meanwhile (a timer's event,
  // say), so the case is tried again until it is shown.
  void deleteOfAnItemFetchedWhileItWaitsSparesTheItemAtItsAddress() {
    bool shown = false;
    for (int attempt = 0; attempt < 10 && !shown; ++attempt) {
      DeleteSparingTheItemAtItsAddress(shown);
      if (QTest::currentTestFailed()) return;
    }
    if (!shown) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
      QSKIP("a sanitizer's allocator keeps freed memory aside: the new item has an address of its own");
#else
      QFAIL("the new item never took the freed address: the case is not shown");
#endif
    }
  }

  // One try of the case above; `shown` when the new item took the address.
  static void DeleteSparingTheItemAtItsAddress(bool& shown) {
    TreeFixture f;
    auto [site, item] = QueueItemInTransfer(f);
    QVERIFY(item);
    f.tree.setCurrentItem(f.tree.FindItemNode(site, item));
    bool queued = false;
    connect(&f.tree, &CFtpTreeView::queueChanged, &f.tree, [&](CFtpTreeView::Save save) {
      if (save != Save::kByEngine || std::exchange(queued, true)) return;
      f.tree.InsertUrl(QStringLiteral("ftp://h/d/b.zip"), Save::kByEngine);
    });
    DeleteWhileTheItemIsFetched(f, site, item, [](CMessageTarget*) {});
    QVERIFY(queued);
    QCOMPARE(f.QueuedUrls().size(), size_t(1));
    QVERIFY(QString::fromStdString(f.QueuedUrls()[0]).endsWith(QStringLiteral("/d/b.zip")));
    QTRY_VERIFY(!f.tree.IsRefreshPending());
    QCOMPARE(Texts(f.tree.topLevelItem(0)->child(0)), QStringList{"b.zip"});
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
    shown = f.Item(0, 0) == item;
  }

  // The same for a site: its last item is fetched and the scheduler retires
  // it (1038) while Delete waits; a new site arrives meanwhile.
  void deleteOfASiteRetiredWhileItWaits() {
    TreeFixture f;
    auto [site, item] = QueueItemInTransfer(f);
    QVERIFY(item);
    f.tree.setCurrentItem(f.tree.FindSiteNode(site));
    DeleteWhileTheItemIsFetched(f, site, item, [site = site](CMessageTarget* target) {
      SendMessageTo(target, WM_QUEUE_DELETE_SITE, 1, reinterpret_cast<LPARAM>(site));
      PostMessageTo(target, WM_QUEUE_ADD_URL, 0, NewUrlBlock({"ftp://other/x.zip"}));
    });
    QTRY_COMPARE(f.QueuedUrls().size(), size_t(1));
    QCOMPARE(RootTexts(f.tree), QStringList{"other"});
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
  }

  // A right click on a row that is not selected selects it and opens the
  // menu; the command chosen acts on that row, not on the one selected
  // before.
  void rightClickActsOnTheRowUnderThePointer() {
    TreeFixture f;
    QVERIFY(f.ShowWith({"ftp://h/d/a.zip", "ftp://h/d/b.zip", "ftp://u:p@other/e/c.zip"}));
    QTreeWidgetItem* a = f.tree.topLevelItem(0)->child(0)->child(0);
    QTreeWidgetItem* b = f.tree.topLevelItem(0)->child(0)->child(1);
    QTest::mouseClick(f.tree.viewport(), Qt::LeftButton, {}, ferrow::guitest::NameCellCentre(f.tree, a));
    QVERIFY(a->isSelected());

    QStringList texts;
    RightClickWithMenu(f.tree, b, [&](QMenu* menu) {
      texts = ActionTexts(menu);
      QTest::keyClick(menu, Qt::Key_D);  // &Delete
    });
    QCOMPARE(texts, (QStringList{"&Edit URL...", "&Retry", "&Delete", "", "Open &Folder"}));
    QCOMPARE(f.QueuedUrls().size(), size_t(2));
    QVERIFY(QString::fromStdString(f.QueuedUrls()[0]).endsWith("/d/a.zip"));
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());

    // Edit URL from the menu of a row of another site: that row's URL.
    QSignalSpy asked(&f.tree, &CFtpTreeView::editUrlRequested);
    QTreeWidgetItem* c = f.tree.topLevelItem(1)->child(0)->child(0);
    RightClickWithMenu(f.tree, c, [](QMenu* menu) { QTest::keyClick(menu, Qt::Key_E); });
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0][0].toString().toStdString(), f.QueuedUrls().at(1));
    QCOMPARE(asked[0][1].toString(), QStringLiteral("ftp://u:****@other:21/e/c.zip"));
    QVERIFY(c->isSelected() && !a->isSelected());

    // The status line under a file stands for the file.
    c->setExpanded(true);
    RightClickWithMenu(f.tree, c->child(0), [](QMenu* menu) { QTest::keyClick(menu, Qt::Key_Escape); });
    QCOMPARE(f.tree.currentItem(), c);
  }

  // A column hidden from the header's menu (a real right click on the
  // header) and a column resized stay so in the next tree.
  void hiddenAndResizedColumnsAreRemembered() {
    TreeFixture f;
    QVERIFY(f.ShowWith({"ftp://h/d/a.zip"}));
    QHeaderView* header = f.tree.header();
    bool opened = false;
    QStringList offered;
    WhenMenuOpens(opened, [&](QMenu* menu) {
      offered = ActionTexts(menu);
      for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Speed")) action->trigger();
      menu->close();
    });
    const QPoint onHeader(header->sectionViewportPosition(queue_columns::kSize) + 5, header->height() / 2);
    QTest::mouseClick(f.tree.windowHandle(), Qt::RightButton, {}, header->viewport()->mapTo(&f.tree, onHeader));
    QTRY_VERIFY(opened);
    QCOMPARE(offered, (QStringList{"Size", "Progress", "Speed", "Time left", "Status"}));
    QVERIFY(header->isSectionHidden(queue_columns::kSpeed));
    header->resizeSection(queue_columns::kSize, 123);

    QTRY_VERIFY([&] {
      CFtpTreeView next(f.Manager());
      return next.header()->isSectionHidden(queue_columns::kSpeed) &&
             next.header()->sectionSize(queue_columns::kSize) == 123 &&
             !next.header()->isSectionHidden(queue_columns::kStatus);
    }());
  }

  // The keyboard's way: arrows choose the row, and the menu the Menu key asks
  // for (which the X11 platform turns into a context menu event of the
  // keyboard; the offscreen one has no such key, so the event is sent) acts
  // on it.
  void menuKeyOpensTheMenuOfTheCurrentRow() {
    TreeFixture f;
    QVERIFY(f.ShowWith({"ftp://h/d/a.zip", "ftp://h/d/b.zip"}));
    f.tree.setFocus();
    QWindow* window = f.tree.windowHandle();
    f.tree.setCurrentItem(f.tree.topLevelItem(0)->child(0)->child(0));
    QTest::keyClick(window, Qt::Key_Down);
    QCOMPARE(f.tree.currentItem()->text(0), QStringLiteral("b.zip"));
    bool opened = false;
    WhenMenuOpens(opened, [](QMenu* menu) { QTest::keyClick(menu, Qt::Key_D); });
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(0, 0), f.tree.viewport()->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(f.tree.viewport(), &menuKey);
    QTRY_VERIFY(opened);
    QCOMPARE(f.QueuedUrls().size(), size_t(1));
    QVERIFY(QString::fromStdString(f.QueuedUrls()[0]).endsWith("/d/a.zip"));
  }

  // A row the engine removes while its menu is open takes nothing else with
  // it when Delete is chosen.
  void menuOfARowThatWentDoesNothing() {
    TreeFixture f;
    QVERIFY(f.ShowWith({"ftp://h/d/a.zip", "ftp://h/d/b.zip"}));
    QTreeWidgetItem* b = f.tree.topLevelItem(0)->child(0)->child(1);
    RightClickWithMenu(f.tree, b, [&](QMenu* menu) {
      f.Send(WM_QUEUE_ITEM_DONE, reinterpret_cast<WPARAM>(f.Site(0)), reinterpret_cast<LPARAM>(f.Item(0, 1)));
      QTest::keyClick(menu, Qt::Key_D);
    });
    QCOMPARE(f.QueuedUrls().size(), size_t(1));
    QVERIFY(QString::fromStdString(f.QueuedUrls()[0]).endsWith("/d/a.zip"));
  }

  // Edit URL to a URL that names the same item changes nothing; another URL
  // replaces the item; the list file follows either way.
  void editUrlToAnEquivalentUrlChangesNothing_data() {
    QTest::addColumn<QString>("queued");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<bool>("same");
    const QString anon = QStringLiteral("ftp://h/d/a.zip");
    QTest::newRow("as shown") << anon << "ftp://h:21/d/a.zip" << true;
    QTest::newRow("without the port") << anon << "ftp://h/d/a.zip" << true;
    QTest::newRow("with the default log-in") << anon << "ftp://anonymous:npbt@qhjxmks.zxh@h:21/d/a.zip" << true;
    QTest::newRow("escaped default log-in") << anon << "ftp://anonymous:npbt%40qhjxmks.zxh@h/d/a.zip" << true;
    QTest::newRow("hidden password kept") << "ftp://u:s%40c@h/d/a.zip" << "ftp://u:****@h:21/d/a.zip" << true;
    QTest::newRow("password given again") << "ftp://u:s%40c@h/d/a.zip" << "ftp://u:s%40c@h/d/a.zip" << true;
    QTest::newRow("another name") << anon << "ftp://h/d/b.zip" << false;
    QTest::newRow("another port") << anon << "ftp://h:2121/d/a.zip" << false;
    QTest::newRow("another user") << anon << "ftp://u:p@h/d/a.zip" << false;
    QTest::newRow("another password") << "ftp://u:s%40c@h/d/a.zip" << "ftp://u:x@h/d/a.zip" << false;
  }
  void editUrlToAnEquivalentUrlChangesNothing() {
    QFETCH(QString, queued);
    QFETCH(QString, edited);
    QFETCH(bool, same);
    TreeFixture f;
    QVERIFY(f.tree.InsertUrl(queued, Save::kByUser));
    QVERIFY(f.tree.InsertUrl(QStringLiteral("ftp://h/d/z.zip"), Save::kByUser));
    CFileInfo* item = f.Item(0, 0);
    const std::string before = f.QueuedUrls().at(0);
    QSignalSpy asked(&f.tree, &CFtpTreeView::editUrlRequested);
    f.tree.setCurrentItem(f.tree.FindItemNode(f.Site(0), item));
    f.tree.EditUrlAction()->trigger();
    QCOMPARE(asked.size(), 1);
    QVERIFY(f.tree.ReplaceUrl(asked[0][0].toString(), edited));
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
    std::vector<std::string> urls = f.QueuedUrls();
    QCOMPARE(urls.size(), size_t(2));
    if (same) {
      QCOMPARE(f.Item(0, 0), item);
      QCOMPARE(urls.at(0), before);
      return;
    }
    // Replaced: the old URL gone, the new one queued, the other item kept.
    QVERIFY(std::find(urls.begin(), urls.end(), before) == urls.end());
    CUrlParts wanted;
    QVERIFY(ParseUrl(edited.toStdString(), wanted));
    bool found = false;
    for (int s = 0; CSiteInfo* site = f.Site(s); ++s)
      for (int i = 0; CFileInfo* other = site->GetItemAt(i); ++i)
        found |= site->GetUser() == wanted.user && site->GetPassword() == wanted.password &&
                 site->m_nPort == wanted.port && other->GetName() == wanted.name;
    QVERIFY(found);
  }

  // A hidden password left in place with another name keeps the item's own
  // password for the new item.
  void editedUrlWithTheHiddenPasswordKeepsThePassword() {
    TreeFixture f;
    QVERIFY(f.tree.InsertUrl(QStringLiteral("ftp://u:s%40c@h/d/a.zip"), Save::kByUser));
    const std::string old = f.QueuedUrls().at(0);
    QVERIFY(f.tree.ReplaceUrl(QString::fromStdString(old), QStringLiteral("ftp://u:****@h:21/d/b.zip")));
    QCOMPARE(f.QueuedUrls().size(), size_t(1));
    QCOMPARE(f.Item(0, 0)->GetName(), std::string("b.zip"));
    QCOMPARE(f.Site(0)->GetPassword(), std::string("s@c"));
  }

  void editUrlReplacesTheItem() {
    TreeFixture f;
    QVERIFY(f.tree.InsertUrl(QStringLiteral("ftp://h/d/a.zip"), Save::kNo));
    QSignalSpy asked(&f.tree, &CFtpTreeView::editUrlRequested);
    f.tree.setCurrentItem(f.tree.topLevelItem(0)->child(0)->child(0));
    f.tree.EditUrlAction()->trigger();
    QCOMPARE(asked.size(), 1);
    const QString old = asked[0][0].toString();
    QCOMPARE(old.toStdString(), f.QueuedUrls().at(0));
    QVERIFY(!f.tree.ReplaceUrl(old, QStringLiteral("nonsense")));
    QCOMPARE(f.QueuedUrls().size(), size_t(1));
    QVERIFY(f.tree.ReplaceUrl(old, QStringLiteral("ftp://h/d/b.zip")));
    QCOMPARE(Texts(f.tree.topLevelItem(0)->child(0)), QStringList{"b.zip"});
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
  }
};

FERROW_GUI_TEST(QueueTreeTest)
#include "queue_tree_test.moc"
