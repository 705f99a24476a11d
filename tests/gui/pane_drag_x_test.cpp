// Drags between the panes of the main window with a real pointer on a real X
// server (tests/on_xvfb.sh): xdotool presses on a row, moves and releases
// over the other pane, and Qt's own drag loop carries the rows there. Remote
// Site to Local HDD downloads, Local HDD to Remote Site uploads, Remote Site
// to the queue queues.
#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>

#include "gui_test.h"
#include "panes_fixture.h"
#include "shell/ftp_tree_view.h"
#include "support/servers.h"

using ferrow::guitest::ReadBytes;
using ferrow::guitest::RowOf;
using ferrow::guitest::WindowFixture;
using ferrow::guitest::WriteBytes;
using ferrow::test::PyFtpdServer;

namespace {

QPoint RowOnScreen(CCtrlListView& pane, const QString& name) {
  CDrawListCtrl& list = pane.GetListCtrl();
  const QRect row = list.visualRect(list.model()->index(RowOf(pane, name), 0));
  return list.viewport()->mapToGlobal(row.center());
}

QPoint MiddleOnScreen(QWidget& widget) { return widget.mapToGlobal(widget.rect().center()); }

QStringList At(const QPoint& point) { return {"mousemove", QString::number(point.x()), QString::number(point.y())}; }

// The pointer presses at `from`, moves past the drag distance, travels to
// `to` in a few steps and releases there. Runs by itself while the test keeps
// the event loop (and so the drag's loop) going.
void StartDrag(QProcess& xdotool, const QPoint& from, const QPoint& to) {
  QStringList steps = At(from) << "sleep" << "0.2" << "mousedown" << "1" << "sleep" << "0.2";
  for (int i = 1; i <= 5; ++i) steps << At(from + (to - from) * i / 5) << "sleep" << "0.15";
  steps << "sleep" << "0.3" << "mouseup" << "1";
  xdotool.start("xdotool", steps);
}

// The pointer's moves are over (they may have ended before the drop's
// effect was seen) and went through.
bool PointerDone(QProcess& xdotool) {
  if (xdotool.state() != QProcess::NotRunning) xdotool.waitForFinished();
  return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

}  // namespace

class PaneDragXTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      QSKIP("needs a real X server: ctest runs this class through tests/on_xvfb.sh");
  }

  void dragsBetweenThePanesTransfer() {
    PyFtpdServer ftp;
    QVERIFY(ftp.Started());
    ftp.WriteFile("down.bin", "from the server");
    WindowFixture f;
    WriteBytes(f.Dir() + "/up.bin", "from the disk");
    f.Local().ListDirectory();
    f.frame.resize(1200, 760);
    f.frame.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&f.frame));
    f.Remote().Connect(ftp.Host(), static_cast<std::int32_t>(ftp.Port()), "anonymous", "guest@");
    QVERIFY(f.Remote().IsConnected());

    QProcess xdotool;
    StartDrag(xdotool, RowOnScreen(f.Remote(), "down.bin"), MiddleOnScreen(*f.Local().GetListCtrl().viewport()));
    QTRY_COMPARE_WITH_TIMEOUT(ReadBytes(f.Dir() + "/down.bin"), std::string("from the server"), 20000);
    QVERIFY(PointerDone(xdotool));
    QTRY_VERIFY(RowOf(f.Local(), "down.bin") >= 0);

    StartDrag(xdotool, RowOnScreen(f.Local(), "up.bin"), MiddleOnScreen(*f.Remote().GetListCtrl().viewport()));
    QTRY_COMPARE_WITH_TIMEOUT(ftp.ReadFile("up.bin"), std::string("from the disk"), 20000);
    QVERIFY(PointerDone(xdotool));

    CFtpTreeView* queue = f.frame.findChild<CFtpTreeView*>();
    QVERIFY(queue);
    StartDrag(xdotool, RowOnScreen(f.Remote(), "down.bin"), MiddleOnScreen(*queue->viewport()));
    QTRY_VERIFY_WITH_TIMEOUT(f.QueuedUrls().size() == 1, 20000);
    QVERIFY(PointerDone(xdotool));
    QVERIFY2(QString::fromStdString(f.QueuedUrls()[0]).endsWith("/down.bin"), f.QueuedUrls()[0].c_str());
  }
};

#include "pane_drag_x_test.moc"
FERROW_X_GUI_TEST(PaneDragXTest)
