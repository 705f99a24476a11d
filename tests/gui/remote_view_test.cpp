// The remote files pane against real servers (vsftpd, pyftpdlib) and the
// scripted one: connect, list, enter and leave folders, manual downloads and
// uploads with the File Transfer dialog, Abort, what may be uploaded, drops,
// the drag texts that the queue takes, the listing's temporary file.
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "browse/art.h"
#include "browse/drag_text.h"
#include "engine/download_manager.h"
#include "engine/fileinfo.h"
#include "engine/siteinfo.h"
#include "engine/url.h"
#include "gui_test.h"
#include "panes_fixture.h"
#include "platform/profile.h"
#include "platform/thread.h"
#include "shell/ftp_tree_view.h"
#include "shell_fixture.h"
#include "support/local_files.h"
#include "support/servers.h"

using ferrow::test::RandomBytes;
using ferrow::guitest::AbortUnderWay;
using ferrow::guitest::ColumnTexts;
using ferrow::guitest::DataConnectionAnnounced;
using ferrow::guitest::EntryNames;
using ferrow::guitest::HasLine;
using ferrow::guitest::Listed;
using ferrow::guitest::LoggedIn;
using ferrow::guitest::LogLines;
using ferrow::guitest::PanesFixture;
using ferrow::guitest::ReadBytes;
using ferrow::guitest::RowOf;
using ferrow::guitest::SelectRows;
using ferrow::guitest::TextData;
using ferrow::guitest::WriteBytes;
using ferrow::test::PyFtpdServer;
using ferrow::test::ScriptedServer;
using ferrow::test::TestServer;
using ferrow::test::VsftpdServer;
using Script = ScriptedServer::Script;

namespace {

std::unique_ptr<TestServer> StartServer(const QString& kind) {
  if (kind == "vsftpd") return std::make_unique<VsftpdServer>();
  return std::make_unique<PyFtpdServer>();
}

}  // namespace

class RemoteViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test starts in the default, active, mode.
  void cleanup() { WriteProfileInt(kOptionsSection, kPassiveKey, 0); }

  void connectListEnterAndLeave_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("passive");
    QTest::newRow("vsftpd") << "vsftpd" << false;
    QTest::newRow("vsftpd, passive") << "vsftpd" << true;
    QTest::newRow("pyftpdlib") << "pyftpdlib" << false;
    QTest::newRow("pyftpdlib, passive") << "pyftpdlib" << true;
  }
  void connectListEnterAndLeave() {
    QFETCH(QString, server);
    QFETCH(bool, passive);
    WriteProfileInt(kOptionsSection, kPassiveKey, passive ? 1 : 0);
    const std::unique_ptr<TestServer> ftp = StartServer(server);
    QVERIFY(ftp->Started());
    ftp->WriteFile("pub/a.bin", RandomBytes(12345, 1));
    ftp->WriteFile("pub/sub/b.txt", "b");
    ftp->WriteFile("readme", "hello");
    ftp->MakeDir("empty");
    // A link's row is named as the link, so a double click enters it.
    QVERIFY(QFile::link("sub", QString::fromStdString(ftp->Root() + "/pub/link")));

    PanesFixture f;
    QSignalSpy changed(&f.remote, &CManFtpView::connectionChanged);
    QVERIFY(f.Connect(*ftp));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f.remote.GetPath(), std::string("/"));
    QCOMPARE(f.remote.PathEdit()->text(), QStringLiteral("/"));
    // Folders first, the ".." row among them by its name.
    QCOMPARE(EntryNames(f.remote), (QStringList{"..", "empty", "pub", "readme"}));
    CDrawListCtrl& list = f.remote.GetListCtrl();
    QCOMPARE(list.GetItemText(0, 0), QString());
    QCOMPARE(list.GetItemImage(0), int(kCellUpArrow));
    QCOMPARE(list.model()->index(0, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral(".."));
    QCOMPARE(list.GetItemImage(1), int(kCellFolder));
    QCOMPARE(list.GetItemImage(3), int(kCellFile));
    QCOMPARE(list.GetItemText(3, 1), QStringLiteral("5"));
    QVERIFY(list.GetItemText(1, 1).isEmpty() && list.GetItemText(1, 2).isEmpty());
    QVERIFY2(QRegularExpression(R"(^\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d\d [AP]M$)").match(list.GetItemText(3, 2)).hasMatch(),
             qPrintable(list.GetItemText(3, 2)));

    f.remote.OnDoubleClick(RowOf(f.remote, "pub"));
    QCOMPARE(f.remote.GetPath(), std::string("/pub/"));
    QCOMPARE(EntryNames(f.remote), (QStringList{"..", "link", "sub", "a.bin"}));
    QCOMPARE(f.remote.GetListCtrl().GetItemText(3, 1), QStringLiteral("12,345"));
    f.remote.OnDoubleClick(RowOf(f.remote, "link"));
    // vsftpd answers PWD with the folder the link leads to.
    QVERIFY2(f.remote.GetPath() == "/pub/link/" || f.remote.GetPath() == "/pub/sub/", f.remote.GetPath().c_str());
    QCOMPARE(EntryNames(f.remote), (QStringList{"..", "b.txt"}));
    f.remote.OnDoubleClick(RowOf(f.remote, ".."));
    f.remote.OnDoubleClick(RowOf(f.remote, "a.bin"));  // a file is not entered
    QCOMPARE(f.remote.GetPath(), std::string("/pub/"));
    f.remote.OnDoubleClick(RowOf(f.remote, ".."));
    QCOMPARE(f.remote.GetPath(), std::string("/"));
    QCOMPARE(EntryNames(f.remote).size(), 4);

    const QStringList log = LogLines(f.log);
    QVERIFY2(HasLine(log, "Connecting to 127.0.0.1:" + QString::number(ftp->Port()) + " as anonymous..."),
             qPrintable(log.join('\n')));
    QVERIFY(HasLine(log, "] cwd pub/"));
    // The Options' transfer mode holds for the interactive connection too.
    QCOMPARE(HasLine(log, "] epsv"), passive);
    QCOMPARE(HasLine(log, "] port "), !passive);

    f.remote.Disconnect(false);
    QVERIFY(!f.remote.IsConnected());
    QVERIFY(f.remote.IsAbortSet());
    QCOMPARE(f.remote.GetListCtrl().GetItemCount(), 0);  // not even the ".." row
    QCOMPARE(changed.size(), 2);
  }

  // What the pane makes of listing lines: summaries, "." and "..", links, a
  // run of spaces, sizes beyond 32 bits, both date forms; a server whose
  // working-directory query fails is listed as "/".
  void listingRows() {
    const std::string listing =
        "total 12\r\n"
        "drwxr-xr-x   2 user     group        4096 Jul  3 12:05 .\r\n"
        "drwxr-xr-x   2 user     group        4096 Jul  3 12:05 ..\r\n"
        "lrwxrwxrwx   1 user     group           7 Jul  3 12:05 lib -> usr/lib\r\n"
        "-rw-r--r--   1 user     group  4294967296 Jul  3  1998 big.iso\r\n"
        "-rw-r--r--   1 user     group       12345 Jul  3 12:05 small.txt\r\n"
        "-rw-r--r--   1 user     group           0 Jan  1  2000  two spaces\r\n";
    Script script = LoggedIn();
    Listed(script, "550 not today", listing);
    DataConnectionAnnounced(script);
    script.Expect("retr big.iso").SendLine("150 here").SendData("abc").SendLine("226 done");
    ScriptedServer server(script);
    QVERIFY(server.Started());

    PanesFixture f;
    QVERIFY(f.Connect(server));
    QCOMPARE(f.remote.GetPath(), std::string("/"));
    QCOMPARE(EntryNames(f.remote), (QStringList{"..", "lib", " two spaces", "big.iso", "small.txt"}));
    QCOMPARE(ColumnTexts(f.remote, 1), (QStringList{"", "", "0", "4,294,967,296", "12,345"}));
    const int year = QDateTime::currentDateTimeUtc().date().year();
    QCOMPARE(ColumnTexts(f.remote, 2),
             (QStringList{"", "", "1/1/2000 12:00 AM", "7/3/1998 12:00 AM", QString("7/3/%1 12:05 PM").arg(year)}));
    QCOMPARE(f.remote.GetListCtrl().GetItemImage(1), int(kCellFolder));

    // A size above 4 GiB is the dialog's total.
    f.remote.Download("big.iso", f.LocalDir().toStdString());
    QCOMPARE(f.remote.GetTransferDialog().m_nTotal, std::uint64_t{4294967296});
    // The speed is whole bytes over whole seconds: 0 or 3 B/s, as the clock's second turns or not.
    const QString progress = f.remote.GetTransferDialog().GetProgressText();
    QVERIFY2(QRegularExpression(R"(^3 bytes at [03] B/s \(0 %\)\.$)").match(progress).hasMatch(),
             qPrintable(progress));
    QVERIFY(server.WaitFinished());
    QCOMPARE(QString::fromStdString(server.Mismatches()), QString());
  }

  // Remote rows dropped on the local pane are downloaded into its folder,
  // local files dropped on the remote pane are uploaded; the dialog shows
  // each file's progress and the panes show the result.
  void downloadAndUploadByDragAndDrop() {
    PyFtpdServer ftp;
    QVERIFY(ftp.Started());
    const std::string first = RandomBytes(3000000, 2), second = RandomBytes(70000, 3), third = RandomBytes(1, 4);
    ftp.WriteFile("pub/first.bin", first);
    ftp.WriteFile("pub/second.bin", second);
    ftp.WriteFile("pub/third.bin", third);
    PanesFixture f;
    QVERIFY(f.Connect(ftp));
    f.remote.OnDoubleClick(RowOf(f.remote, "pub"));

    SelectRows(f.remote, {"..", "first.bin", "second.bin", "third.bin"});
    const QStringList items = f.remote.DragItems();
    QCOMPARE(items.size(), 3);  // never the ".." row
    f.local.EnableDrop(true);
    QVERIFY(f.local.OnDrop(TextData(JoinDragItems(items) + QChar(8) + "ftp://h/dir/" + QChar(8) + "junk").get(),
                           Qt::CopyAction, {}));
    f.local.EnableDrop(false);
    QVERIFY(ReadBytes(f.LocalPath("first.bin")) == first);
    QVERIFY(ReadBytes(f.LocalPath("second.bin")) == second);
    QVERIFY(ReadBytes(f.LocalPath("third.bin")) == third);
    QCOMPARE(EntryNames(f.local), (QStringList{"..", "first.bin", "second.bin", "third.bin"}));
    QCOMPARE(QString::fromStdString(ftp.ReadLog()).count(QStringLiteral("<- retr")), 3);

    CFileTransferDlg& dialog = f.remote.GetTransferDialog();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Transferring third.bin"));
    QCOMPARE(dialog.GetProgressText().section(' ', 0, 1), QStringLiteral("1 bytes"));
    QVERIFY(dialog.GetProgressText().endsWith("(100 %)."));

    const std::string upload = RandomBytes(2500000, 5);
    WriteBytes(f.LocalPath("up load.bin"), upload);
    f.local.ListDirectory();
    SelectRows(f.local, {"up load.bin"});
    QVERIFY(f.remote.OnDrop(TextData(JoinDragItems(f.local.DragItems())).get(), Qt::CopyAction, {}));
    QVERIFY(ftp.ReadFile("pub/up load.bin") == upload);
    QVERIFY(EntryNames(f.remote).contains("up load.bin"));  // listed again
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Transferring up load.bin"));
    QVERIFY2(QRegularExpression(R"(^2500000 bytes at \d+(\.\d\d)? [kMG]?B/s \(100 %\)\.$)").match(dialog.GetProgressText()).hasMatch(),
             qPrintable(dialog.GetProgressText()));
    QVERIFY(!f.remote.IsAbortSet());
  }

  // Abort ends a download at once and keeps what arrived, for a later resume.
  void abortKeepsThePartialFile() {
    VsftpdServer ftp("anon_max_rate=100000");
    QVERIFY(ftp.Started());
    const std::string bytes = RandomBytes(4000000, 6);
    ftp.WriteFile("slow.bin", bytes);
    PanesFixture f;
    QVERIFY(f.Connect(ftp));
    CFileTransferDlg& dialog = f.remote.GetTransferDialog();
    QVERIFY(AbortUnderWay(f.remote, [&] { f.remote.Download("slow.bin", f.LocalDir().toStdString()); }));
    QVERIFY(!dialog.isVisible());
    QVERIFY(!f.remote.IsAbortSet());
    const qint64 kept = QFileInfo(f.LocalPath("slow.bin")).size();
    QVERIFY2(kept > 0 && kept < qint64(bytes.size()), qPrintable(QString::number(kept)));
    QVERIFY(ReadBytes(f.LocalPath("slow.bin")) == bytes.substr(0, kept));
    QVERIFY(HasLine(LogLines(f.log), "Download of \"slow.bin\" failed: Stopped (TARN_ERROR_ABORT)"));
    QVERIFY(f.remote.IsConnected());
  }

  // Only an existing regular file is uploaded: a missing one, a folder or a
  // FIFO is a line in the log, and no command reaches the server.
  void uploadsOnlyRegularFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("folder") << "folder";
    QTest::newRow("fifo") << "fifo";
  }
  void uploadsOnlyRegularFiles() {
    QFETCH(QString, kind);
    PyFtpdServer ftp;
    QVERIFY(ftp.Started());
    PanesFixture f;
    const QString path = f.LocalPath("thing");
    if (kind == "folder") QVERIFY(QDir(f.LocalDir()).mkdir("thing"));
    if (kind == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QVERIFY(f.Connect(ftp));
    const std::size_t before = ftp.ReadLog().size();

    QVERIFY(f.remote.OnDrop(TextData(LocalFileItem(path)).get(), Qt::CopyAction, {}));
    QVERIFY(!QString::fromStdString(ftp.ReadLog().substr(before)).contains("<- "));
    QVERIFY(HasLine(LogLines(f.log), "Not uploaded: \"" + path + "\" is not an existing regular file"));
    QVERIFY(f.remote.GetTransferDialog().windowTitle().isEmpty());  // never opened
    QCOMPARE(QFileInfo::exists(path), kind != "missing");
    QVERIFY(!QFileInfo::exists(QString::fromStdString(ftp.Root()) + "/thing"));
  }

  // "\" is an ordinary character of a Linux name; only "/" separates.
  void uploadNamesTheRemoteFileAfterTheLastSlash() {
    PyFtpdServer ftp;
    QVERIFY(ftp.Started());
    PanesFixture f;
    WriteBytes(f.LocalPath("a\\b.txt"), "back");
    QVERIFY(f.Connect(ftp));
    f.remote.Upload(f.LocalPath("a\\b.txt").toStdString());
    QCOMPARE(ftp.ReadFile("a\\b.txt"), std::string("back"));
    QCOMPARE(EntryNames(f.remote), (QStringList{"..", "a\\b.txt"}));

    const std::size_t before = ftp.ReadLog().size();
    f.remote.Upload(f.LocalDir().toStdString() + "/");  // no name: nothing happens
    QVERIFY(!QString::fromStdString(ftp.ReadLog().substr(before)).contains("<- "));
  }

  // A URL dropped on the pane while it is not connected connects it with the
  // URL's log-in; anything else does nothing.
  void dropOfAUrlConnects_data() {
    QTest::addColumn<QString>("pattern");  // %1: the server's port
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QString>("user");
    QTest::newRow("ftp URL") << "ftp://127.0.0.1:%1/pub/any/" << true << "anonymous";
    QTest::newRow("with a log-in") << "ftp://alice:secret@127.0.0.1:%1/" << true << "alice";
    QTest::newRow("only the first item") << "ftp://127.0.0.1:%1/\bftp://alice:secret@127.0.0.1:%1/" << true
                                         << "anonymous";
    QTest::newRow("http URL") << "http://127.0.0.1:%1/" << false << "";
    QTest::newRow("local file") << "file:///tmp/x%1" << false << "";
  }
  void dropOfAUrlConnects() {
    QFETCH(QString, pattern);
    QFETCH(bool, connects);
    QFETCH(QString, user);
    PyFtpdServer ftp(PyFtpdServer::Options{"alice", "secret"});
    QVERIFY(ftp.Started());
    PanesFixture f;
    f.remote.OnDrop(TextData(pattern.arg(ftp.Port())).get(), Qt::CopyAction, {});
    QCOMPARE(f.remote.IsConnected(), connects);
    const QString log = QString::fromStdString(ftp.ReadLog());
    if (connects) QVERIFY2(log.contains("<- user " + user), qPrintable(log));
    if (!connects) QVERIFY2(!log.contains("<- user"), qPrintable(log));
  }

  // Rows dragged to the queue arrive as the same site and file, whatever
  // characters user, password and names hold.
  void hostileNamesRoundTripThroughTheQueue_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("anonymous") << "anonymous" << "guest@";
    QTest::newRow("@ in the log-in") << "al@ce" << "p@ss@b";
    QTest::newRow(": and / in the log-in") << "al:ce" << "pa:ss/w";
    QTest::newRow("blanks and % in the log-in") << " a b " << "50% off ";
  }
  void hostileNamesRoundTripThroughTheQueue() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    const std::vector<std::string> names = {"a@b",     "100%",         "a:b",     " lead",        "trail ",
                                            "a b",     "a%40b",        "x\\y",    "tab\there",    "bs\bname",
                                            "q?x#y",   "\xc3\xa9t\xc3\xa9", "\xff\xfe", "%", "@host:1"};
    std::string listing;
    for (const std::string& name : names) listing += "-rw-r--r--   1 user     group  7 Jul  3 12:05 " + name + "\r\n";
    Script script = LoggedIn(user.toStdString(), password.toStdString());
    Listed(script, "257 \"/d i r\" is current", listing);
    ScriptedServer server(script);
    QVERIFY(server.Started());
    PanesFixture f;
    QVERIFY(f.Connect(server, user.toStdString(), password.toStdString()));
    QCOMPARE(EntryNames(f.remote).size(), int(names.size()) + 1);

    f.remote.GetListCtrl().selectAll();
    ferrow::guitest::DocFixture doc;
    CFtpTreeView queue(doc.Manager());
    QVERIFY(queue.OnDrop(TextData(JoinDragItems(f.remote.DragItems())).get()));

    QCOMPARE(doc.Manager().GetSiteCount(), 1);
    CSiteInfo* site = doc.Site(0);
    QCOMPARE(site->GetHost(), std::string("127.0.0.1"));
    QCOMPARE(LockedRead(site->m_hMutex, site->m_nPort), std::int32_t(server.Port()));
    QCOMPARE(site->GetUser(), user.toStdString());
    QCOMPARE(site->GetPassword(), password.toStdString());
    std::vector<std::string> queued;
    for (int i = 0; CFileInfo* item = site->GetItemAt(i); ++i) {
      QCOMPARE(item->GetDir(), std::string("/d i r/"));
      queued.push_back(item->GetName());
    }
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    std::sort(queued.begin(), queued.end());
    QVERIFY(queued == expected);
    QString error;
    QVERIFY(doc.Doc().SaveAs(doc.ListFile(), &error));
    QCOMPARE(doc.UrlsInListFile(), doc.QueuedUrls());  // and so through the list file
    QVERIFY(server.WaitFinished());
    QCOMPARE(QString::fromStdString(server.Mismatches()), QString());
  }

  // The listing used to go through "ftp<thread id>" in the shared temporary
  // folder, where another local user could plant a link: whatever is found
  // there now is left alone.
  void aLinkPlantedAtTheOldListingNameIsLeftAlone() {
    VsftpdServer ftp;
    QVERIFY(ftp.Started());
    ftp.WriteFile("listed.txt", "x");
    char name[64];
    std::snprintf(name, sizeof name, "ftp%lX", CurrentThreadId());
    const QString planted = QDir(QDir::tempPath()).filePath(QString::fromLatin1(name));
    QTemporaryDir victimDir;
    const QString victim = victimDir.filePath("precious");
    WriteBytes(victim, "precious bytes");
    QFile::remove(planted);
    QVERIFY(QFile::link(victim, planted));

    PanesFixture f;
    QVERIFY(f.Connect(ftp));
    const bool listed = EntryNames(f.remote).contains("listed.txt");
    const bool stillALink = QFileInfo(planted).isSymLink();
    QFile::remove(planted);
    QVERIFY(listed);
    QVERIFY(stillALink);
    QCOMPARE(ReadBytes(victim), std::string("precious bytes"));
  }
};

FERROW_GUI_TEST(RemoteViewTest)
#include "remote_view_test.moc"
