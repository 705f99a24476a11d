// The file panes as a person works them, through Qt's input path: a press on
// a row and a move away starts a drag (and does not select a range); right
// clicks open the pane's menu on the row under the pointer; Enter,
// Backspace, F5 and the transfer keys; a folder typed into the path field;
// the local pane following its folder on disk; the columns, the focus of an
// empty pane and the icons at twice the pixel density.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "art_painter.h"
#include "browse/art.h"
#include "browse/drag_text.h"
#include "browse/pane_commands.h"
#include "gui_test.h"
#include "panes_fixture.h"
#include "support/servers.h"

using ferrow::guitest::EntryNames;
using ferrow::guitest::PanesFixture;
using ferrow::guitest::ReadBytes;
using ferrow::guitest::RowOf;
using ferrow::guitest::SelectRows;
using ferrow::guitest::WindowFixture;
using ferrow::guitest::WriteBytes;
using ferrow::test::PyFtpdServer;

namespace {

// Where a row's first cell is, in the coordinates of the window that holds
// the list: the window-level events below go the way real input goes
// (through the window, the drag detection, the context menu event).
QPoint RowPointInWindow(CCtrlListView& pane, int row) {
  CDrawListCtrl& list = pane.GetListCtrl();
  const QPoint inViewport = list.visualRect(list.model()->index(row, 0)).center();
  return list.viewport()->mapTo(list.window(), inViewport);
}

QWindow* WindowOf(CCtrlListView& pane) { return pane.GetListCtrl().window()->windowHandle(); }

bool ShowActive(QWidget& widget) {
  widget.resize(640, 400);
  widget.show();
  widget.activateWindow();
  return QTest::qWaitForWindowExposed(&widget) && QTest::qWaitForWindowActive(&widget);
}

// A press on the row, a move of a few drag distances, a release.
void PressMoveRelease(CCtrlListView& pane, int row) {
  QWindow* window = WindowOf(pane);
  const QPoint start = RowPointInWindow(pane, row);
  const int step = QApplication::startDragDistance();
  QTest::mousePress(window, Qt::LeftButton, {}, start);
  for (int i = 1; i <= 4; ++i) QTest::mouseMove(window, start + QPoint(step * i, step * i * 3));
  QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(step * 4, step * 12));
}

void RightClick(CCtrlListView& pane, int row) {
  QTest::mouseClick(WindowOf(pane), Qt::RightButton, {}, RowPointInWindow(pane, row));
}

QStringList SelectedNames(CCtrlListView& pane) {
  QStringList names;
  const CDrawListCtrl& list = pane.GetListCtrl();
  for (const QModelIndex& index : list.selectionModel()->selectedRows())
    names << QString::fromStdString(list.GetEntry(index.row())->m_strName);
  names.sort();
  return names;
}

QAction* MenuAction(CPaneCommands& commands, const QString& text) {
  for (QAction* action : commands.Menu()->actions())
    if (action->text() == text) return action;
  return nullptr;
}

// A key pressed with the pane's list focused in the active window. The
// offscreen platform leaves no window active after a transfer's dialog
// closed, where a window manager activates the dialog's parent again.
void Key(CCtrlListView& pane, int key, Qt::KeyboardModifiers modifiers = {}) {
  QApplication::setActiveWindow(pane.window());
  pane.GetListCtrl().setFocus();
  QTest::keyClick(&pane.GetListCtrl(), static_cast<Qt::Key>(key), modifiers);
}

QMessageBox* OpenMessageBox() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  return nullptr;
}

}  // namespace

class PaneGesturesTest : public QObject {
  Q_OBJECT

 private slots:
  // A press on a file row and a move away starts a drag of the selection:
  // the view does not take it for a range selection. The ".." row, which
  // stands for no file, starts none.
  void pressAndMoveStartsADrag_data() {
    QTest::addColumn<bool>("remote");
    QTest::newRow("Local HDD") << false;
    QTest::newRow("Remote Site") << true;
  }
  void pressAndMoveStartsADrag() {
    QFETCH(bool, remote);
    PyFtpdServer ftp;
    QVERIFY(ftp.Started());
    PanesFixture f;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
      ftp.WriteFile(name, "x");
      WriteBytes(f.LocalPath(name), "x");
    }
    f.local.ListDirectory();
    QVERIFY(f.Connect(ftp));
    CCtrlListView& pane = remote ? static_cast<CCtrlListView&>(f.remote) : f.local;
    QVERIFY(ShowActive(pane));

    QSignalSpy drags(&pane.GetListCtrl(), &CDrawListCtrl::beginDrag);
    PressMoveRelease(pane, RowOf(pane, "a.bin"));
    QCOMPARE(drags.count(), 1);
    QCOMPARE(SelectedNames(pane), QStringList{"a.bin"});

    // A drag of two selected rows keeps both.
    SelectRows(pane, {"b.bin", "c.bin"});
    PressMoveRelease(pane, RowOf(pane, "c.bin"));
    QCOMPARE(drags.count(), 2);
    QCOMPARE(SelectedNames(pane), (QStringList{"b.bin", "c.bin"}));

    PressMoveRelease(pane, RowOf(pane, ".."));
    QCOMPARE(drags.count(), 2);
  }

  // A double click on a folder row opens it, in both panes.
  void doubleClickOpensAFolder() {
    PyFtpdServer ftp;
    QVERIFY(ftp.Started());
    ftp.MakeDir("sub");
    PanesFixture f;
    QVERIFY(QDir(f.LocalDir()).mkdir("folder"));
    f.local.ListDirectory();
    QVERIFY(f.Connect(ftp));
    QVERIFY(ShowActive(f.local));
    QTest::mouseDClick(WindowOf(f.local), Qt::LeftButton, {}, RowPointInWindow(f.local, RowOf(f.local, "folder")));
    QCOMPARE(f.local.GetFolder(), f.LocalPath("folder"));
    QVERIFY(ShowActive(f.remote));
    QTest::mouseDClick(WindowOf(f.remote), Qt::LeftButton, {}, RowPointInWindow(f.remote, RowOf(f.remote, "sub")));
    QCOMPARE(f.remote.GetPath(), std::string("/sub/"));
  }

  // The right click selects the row under the pointer when it is not
  // selected, and the menu acts on it: Upload from Local HDD, Download and
  // Add to queue from Remote Site, with the same result as the drags.
  void contextMenusTransferWhatTheyWereOpenedOn() {
    PyFtpdServer ftp;
    QVERIFY(ftp.Started());
    ftp.WriteFile("remote.bin", "remote bytes");
    ftp.WriteFile("other.bin", "other");
    PanesFixture f;
    WriteBytes(f.LocalPath("local.bin"), "local bytes");
    WriteBytes(f.LocalPath("stays.bin"), "stays");
    f.local.ListDirectory();
    QVERIFY(f.Connect(ftp));

    QVERIFY(ShowActive(f.local));
    SelectRows(f.local, {"stays.bin"});
    RightClick(f.local, RowOf(f.local, "local.bin"));
    QTRY_VERIFY(f.local.Commands().Menu()->isVisible());
    QCOMPARE(SelectedNames(f.local), QStringList{"local.bin"});
    QAction* upload = MenuAction(f.local.Commands(), "Upload");
    QVERIFY(upload && upload->isEnabled());
    f.local.Commands().Menu()->hide();
    upload->trigger();
    QCOMPARE(ftp.ReadFile("local.bin"), std::string("local bytes"));
    QCOMPARE(ftp.ReadFile("stays.bin"), std::string());
    QVERIFY(EntryNames(f.remote).contains("local.bin"));

    QVERIFY(ShowActive(f.remote));
    RightClick(f.remote, RowOf(f.remote, "remote.bin"));
    QTRY_VERIFY(f.remote.Commands().Menu()->isVisible());
    QCOMPARE(SelectedNames(f.remote), QStringList{"remote.bin"});
    f.remote.Commands().Menu()->hide();
    QSignalSpy queued(&f.remote, &CManFtpView::queueRequested);
    MenuAction(f.remote.Commands(), "Add to queue")->trigger();
    QCOMPARE(queued.count(), 1);
    QCOMPARE(queued.at(0).at(0).toStringList(), f.remote.DragItems());
    MenuAction(f.remote.Commands(), "Download")->trigger();
    QCOMPARE(ReadBytes(f.LocalPath("remote.bin")), std::string("remote bytes"));
    QVERIFY(!QFile::exists(f.LocalPath("other.bin")));
    QVERIFY(EntryNames(f.local).contains("remote.bin"));

    // A right click on the ".." row offers no transfer.
    RightClick(f.remote, RowOf(f.remote, ".."));
    QTRY_VERIFY(f.remote.Commands().Menu()->isVisible());
    QVERIFY(!MenuAction(f.remote.Commands(), "Download")->isEnabled());
    QVERIFY(!MenuAction(f.remote.Commands(), "Add to queue")->isEnabled());
    f.remote.Commands().Menu()->hide();
  }

  // The keys do what the menus and drags do, with the list focused.
  void keysTransferAndMove() {
    PyFtpdServer ftp;
    QVERIFY(ftp.Started());
    ftp.MakeDir("sub");
    ftp.WriteFile("sub/deep.bin", "deep");
    PanesFixture f;
    WriteBytes(f.LocalPath("up.bin"), "up");
    QVERIFY(QDir(f.LocalDir()).mkdir("folder"));
    f.local.ListDirectory();
    QVERIFY(f.Connect(ftp));

    // Local HDD: Enter opens a folder, Backspace goes up, Ctrl+U uploads.
    QVERIFY(ShowActive(f.local));
    CDrawListCtrl& local = f.local.GetListCtrl();
    local.setCurrentIndex(local.model()->index(RowOf(f.local, "folder"), 0));
    Key(f.local, Qt::Key_Return);
    QCOMPARE(f.local.GetFolder(), f.LocalPath("folder"));
    Key(f.local, Qt::Key_Backspace);
    QCOMPARE(f.local.GetFolder(), QDir(f.LocalDir()).absolutePath());
    SelectRows(f.local, {"up.bin"});
    Key(f.local, Qt::Key_U, Qt::ControlModifier);
    QCOMPARE(ftp.ReadFile("up.bin"), std::string("up"));

    // Remote Site: Enter, Ctrl+D, Backspace, F5, Insert.
    QVERIFY(ShowActive(f.remote));
    CDrawListCtrl& remote = f.remote.GetListCtrl();
    remote.setCurrentIndex(remote.model()->index(RowOf(f.remote, "sub"), 0));
    Key(f.remote, Qt::Key_Enter);
    QCOMPARE(f.remote.GetPath(), std::string("/sub/"));
    QCOMPARE(f.remote.PathEdit()->text(), QString("/sub"));
    SelectRows(f.remote, {"deep.bin"});
    Key(f.remote, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(ReadBytes(f.LocalPath("deep.bin")), std::string("deep"));
    QSignalSpy queued(&f.remote, &CManFtpView::queueRequested);
    Key(f.remote, Qt::Key_Insert);
    QCOMPARE(queued.count(), 1);
    ftp.WriteFile("sub/new.bin", "new");
    QVERIFY(!EntryNames(f.remote).contains("new.bin"));
    Key(f.remote, Qt::Key_F5);
    QVERIFY(EntryNames(f.remote).contains("new.bin"));
    QCOMPARE(SelectedNames(f.remote), QStringList{"deep.bin"});  // the selection stays
    Key(f.remote, Qt::Key_Backspace);
    QCOMPARE(f.remote.GetPath(), std::string("/"));
  }

  // In the window, Insert on Remote Site queues the selected file, as a drag
  // onto the queue does; Ctrl+D downloads it into the Local HDD folder.
  void windowKeysQueueAndDownload() {
    PyFtpdServer ftp;
    QVERIFY(ftp.Started());
    ftp.WriteFile("pub/a.zip", "zip bytes");
    WindowFixture f;
    f.Remote().Connect(ftp.Host(), static_cast<std::int32_t>(ftp.Port()), "anonymous", "guest@");
    f.Remote().OnDoubleClick(RowOf(f.Remote(), "pub"));
    SelectRows(f.Remote(), {"a.zip"});
    Key(f.Remote(), Qt::Key_Insert);
    QCOMPARE(f.QueuedUrls().size(), std::size_t(1));
    QVERIFY2(QString::fromStdString(f.QueuedUrls()[0]).endsWith(":" + QString::number(ftp.Port()) + "/pub/a.zip"),
             f.QueuedUrls()[0].c_str());
    Key(f.Remote(), Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(ReadBytes(f.Dir() + "/a.zip"), std::string("zip bytes"));
  }

  // A folder typed into a path field and Enter goes there; one that cannot
  // be entered is said why, and the pane stays.
  void pathFieldsGoWhereTyped() {
    PyFtpdServer ftp;
    QVERIFY(ftp.Started());
    ftp.MakeDir("pub/inner");
    PanesFixture f;
    QVERIFY(QDir(f.LocalDir()).mkpath("a/b"));
    WriteBytes(f.LocalPath("file.txt"), "f");
    QVERIFY(f.Connect(ftp));
    QVERIFY(ShowActive(f.local));

    const auto type = [](QLineEdit* edit, const QString& text) {
      QVERIFY(!edit->isReadOnly());
      edit->setFocus();
      edit->selectAll();
      QTest::keyClicks(edit, text);
      QTest::keyClick(edit, Qt::Key_Return);
    };
    type(f.local.PathEdit(), f.LocalPath("a/b"));
    QCOMPARE(f.local.GetFolder(), f.LocalPath("a/b"));
    QCOMPARE(f.local.PathEdit()->text(), f.LocalPath("a/b"));

    struct Refusal {
      QString typed;
      QString says;
    };
    for (const Refusal& refusal : {Refusal{f.LocalPath("missing"), "There is no folder"},
                                   Refusal{f.LocalPath("file.txt"), "is a file, not a folder"}}) {
      type(f.local.PathEdit(), refusal.typed);
      QMessageBox* box = OpenMessageBox();
      QVERIFY2(box && box->text().contains(refusal.says), qPrintable(refusal.typed));
      box->close();
      QCOMPARE(f.local.GetFolder(), f.LocalPath("a/b"));
      QCOMPARE(f.local.PathEdit()->text(), refusal.typed);  // kept, to be mended
    }

    QVERIFY(ShowActive(f.remote));
    type(f.remote.PathEdit(), "/pub/inner");
    QCOMPARE(f.remote.GetPath(), std::string("/pub/inner/"));
    type(f.remote.PathEdit(), "/nowhere");
    QMessageBox* box = OpenMessageBox();
    QVERIFY(box && box->text().contains("did not open the folder \"/nowhere\"") && box->text().contains("550"));
    box->close();
    QCOMPARE(f.remote.GetPath(), std::string("/pub/inner/"));
    QVERIFY(f.remote.IsConnected());
  }

  // New, grown and removed files show in Local HDD by themselves, the
  // selection kept, and a folder being typed into the path field too.
  void localPaneFollowsItsFolder() {
    PanesFixture f;
    WriteBytes(f.LocalPath("kept.txt"), "k");
    f.local.ListDirectory();
    SelectRows(f.local, {"kept.txt"});
    QVERIFY(ShowActive(f.local));
    f.local.PathEdit()->setFocus();
    QTest::keyClicks(f.local.PathEdit(), "/typ");
    WriteBytes(f.LocalPath("new.txt"), "12345");
    QTRY_VERIFY(EntryNames(f.local).contains("new.txt"));
    const auto sizeOf = [&f](const QString& name) { return f.local.GetListCtrl().GetItemText(RowOf(f.local, name), 1); };
    QCOMPARE(sizeOf("new.txt"), QString("5"));
    QCOMPARE(SelectedNames(f.local), QStringList{"kept.txt"});
    QVERIFY(f.local.PathEdit()->text().endsWith("/typ"));
    {
      QFile grow(f.LocalPath("new.txt"));
      QVERIFY(grow.open(QIODevice::Append));
      grow.write(std::string(2000, 'x').c_str(), 2000);
    }
    QTRY_COMPARE(sizeOf("new.txt"), QString("2,005"));
    QVERIFY(QFile::remove(f.LocalPath("new.txt")));
    QTRY_VERIFY(!EntryNames(f.local).contains("new.txt"));
  }

  // Filename, Size and Date only; sizes on the right and the Date as wide as
  // its text; a 0-byte file shows its size.
  void fileColumnsFitTheirContents() {
    PanesFixture f;
    WriteBytes(f.LocalPath("empty"), "");
    WriteBytes(f.LocalPath("some"), "123");
    f.local.ListDirectory();
    QVERIFY(ShowActive(f.local));
    CDrawListCtrl& list = f.local.GetListCtrl();
    QStringList headings;
    for (int column = 0; column < list.model()->columnCount(); ++column)
      headings << list.model()->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headings, (QStringList{"Filename", "Size", "Date"}));
    const QModelIndex size = list.model()->index(RowOf(f.local, "empty"), 1);
    QCOMPARE(size.data().toString(), QString("0"));
    QVERIFY(size.data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
    const QModelIndex date = list.model()->index(RowOf(f.local, "some"), 2);
    QVERIFY(list.CellToolTip(date).isEmpty());  // nothing cut
    QVERIFY(list.header()->sectionSize(2) >= list.fontMetrics().horizontalAdvance(date.data().toString()));
    const int filename = list.header()->sectionSize(0);
    f.local.resize(1200, 400);
    QTRY_VERIFY(list.header()->sectionSize(0) > filename);  // the name takes the room
  }

  // A focused empty pane shows its focus.
  void emptyPaneShowsItsFocus() {
    CManFtpView remote;  // not connected: no rows
    QVERIFY(ShowActive(remote));
    CDrawListCtrl& list = remote.GetListCtrl();
    QCOMPARE(list.GetItemCount(), 0);
    list.clearFocus();
    QTRY_VERIFY(!list.hasFocus());
    const QImage unfocused = list.viewport()->grab().toImage();
    list.setFocus();
    QTRY_VERIFY(list.hasFocus());
    QTRY_VERIFY(list.viewport()->grab().toImage() != unfocused);
  }

  // At twice the pixel density the icons are drawn for it, not scaled up.
  void iconsAreSharpAtTwiceThePixelDensity() {
    for (int cell : {int(kCellFolder), int(kCellFile), int(kCellUpArrow), int(kCellFileTransferring)}) {
      const QPixmap sharp = StripIcon(cell).pixmap(QSize(kStripCellSize, kStripCellSize), 2.0);
      QCOMPARE(sharp.size(), QSize(2 * kStripCellSize, 2 * kStripCellSize));
      QImage drawn = sharp.toImage().convertToFormat(QImage::Format_ARGB32);
      drawn.setDevicePixelRatio(1);
      QCOMPARE(drawn, ferrow::art::PaintStripCell(cell, 2).convertToFormat(QImage::Format_ARGB32));
      const QImage upscaled = StripPixmap(cell).toImage().scaled(40, 40).convertToFormat(QImage::Format_ARGB32);
      QVERIFY(drawn != upscaled);
    }
    PanesFixture f;
    const QVariant decoration =
        f.local.GetListCtrl().model()->index(0, 0).data(Qt::DecorationRole);
    QVERIFY(decoration.value<QIcon>().availableSizes().contains(QSize(40, 40)));
  }
};

#include "pane_gestures_test.moc"
FERROW_GUI_TEST(PaneGesturesTest)
