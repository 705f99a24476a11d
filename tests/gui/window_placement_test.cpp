// The main window's placement: a first start that fits the screen with every
// pane readable, windowed and maximised, and the size, the maximised state and
// the splitters kept from one run to the next. ctest runs this class on
// screens of several sizes and scale factors as well.
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTest>

#include "browse/ctrl_list_view.h"
#include "browse/local_view.h"
#include "browse/man_ftp_view.h"
#include "gui_test.h"
#include "shell/ftp_tree_view.h"
#include "shell/main_frame.h"
#include "shell/window_placement.h"
#include "shell_fixture.h"

using ferrow::guitest::DocFixture;

namespace {

QSplitter* Rows(CMainFrame& frame) { return qobject_cast<QSplitter*>(frame.centralWidget()); }
QSplitter* Columns(CMainFrame& frame) { return qobject_cast<QSplitter*>(Rows(frame)->widget(2)); }

QString Describe(const QRect& r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

// A caption and three lines at least in each pane; the three lower panes
// wide enough for a name.
void VerifyReadable(CMainFrame& frame) {
  const int leastHeight = frame.GetBatchLog()->CaptionHeight(true) + 3 * frame.fontMetrics().height();
  const int leastWidth = 20 * frame.fontMetrics().averageCharWidth();
  const QList<QWidget*> panes{frame.GetBatchLog(), frame.GetManualLog(), frame.GetQueueView(), frame.GetLocalView(),
                              frame.GetRemoteView()};
  for (QWidget* pane : panes) {
    QVERIFY2(pane->height() >= leastHeight && pane->width() >= leastWidth,
             qPrintable(pane->accessibleName() + QStringLiteral(" is ") + Describe(pane->geometry())));
  }
}

void VerifyOnScreen(CMainFrame& frame) {
  const QRect available = frame.screen()->availableGeometry();
  QVERIFY2(available.contains(frame.frameGeometry()),
           qPrintable(Describe(frame.frameGeometry()) + QStringLiteral(" on ") + Describe(available)));
}

void ShowAndWait(CMainFrame& frame) {
  frame.show();
  QVERIFY(QTest::qWaitForWindowExposed(&frame));
}

}  // namespace

class WindowPlacementTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QSettings(QStringLiteral("Brackwater Systems"), QStringLiteral("Ferrow")).remove("Window"); }

  void theScreenIsTheOneAskedFor() {
    const QString asked = qEnvironmentVariable("FERROW_TEST_SCREEN");
    if (asked.isEmpty()) QSKIP("no screen size asked for");
    const QSize size = QGuiApplication::primaryScreen()->size();
    QCOMPARE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), asked);
  }

  void firstSizeIsMostOfTheScreenAndNeverMore_data() {
    QTest::addColumn<QRect>("available");
    QTest::newRow("1366x768 with a panel") << QRect(0, 0, 1366, 740);
    QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1050);
    QTest::newRow("1920x1080 at scale 2") << QRect(0, 0, 960, 525);
    QTest::newRow("second screen") << QRect(1920, 0, 1280, 1024);
    QTest::newRow("3840x2160") << QRect(0, 0, 3840, 2130);
  }
  void firstSizeIsMostOfTheScreenAndNeverMore() {
    QFETCH(QRect, available);
    const QSize size = window_placement::FirstSize(available);
    QVERIFY(size.width() <= available.width() && size.height() <= available.height());
    // Most of a small screen; a large one gives a comfortable window, not
    // a wall.
    QVERIFY(size.width() >= std::min(available.width() * 3 / 4, 1280));
    QVERIFY(size.height() >= std::min(available.height() * 3 / 4, 900));
  }

  void firstStartFitsTheScreenWithEveryPaneReadable() {
    DocFixture f;
    CMainFrame frame(f.Doc());
    ShowAndWait(frame);
    VerifyOnScreen(frame);
    VerifyReadable(frame);
    // The Batch Log, where a batch reports, is no thinner than the Manual Log.
    QVERIFY(frame.GetBatchLog()->height() >= frame.GetManualLog()->height());

    frame.showMaximized();
    QTRY_VERIFY(frame.isMaximized());
    QTRY_COMPARE(frame.frameGeometry(), frame.screen()->availableGeometry());
    VerifyReadable(frame);
    frame.showNormal();
    QTRY_VERIFY(!frame.isMaximized());
    VerifyOnScreen(frame);
    VerifyReadable(frame);
  }

  void sizeAndSplittersAreKeptBetweenRuns() {
    DocFixture f;
    QSize size;
    QList<int> rows, columns;
    {
      CMainFrame frame(f.Doc());
      ShowAndWait(frame);
      const QRect available = frame.screen()->availableGeometry();
      frame.resize(available.width() * 2 / 3, available.height() * 2 / 3);
      QTRY_COMPARE(frame.size(), QSize(available.width() * 2 / 3, available.height() * 2 / 3));
      const int rowsHeight = Rows(frame)->height();
      Rows(frame)->setSizes({rowsHeight / 2, rowsHeight / 5, rowsHeight - rowsHeight / 2 - rowsHeight / 5});
      const int width = Columns(frame)->width();
      Columns(frame)->setSizes({width / 2, width / 4, width - width / 2 - width / 4});
      size = frame.size();
      rows = Rows(frame)->sizes();
      columns = Columns(frame)->sizes();
      QVERIFY(frame.close());
    }
    CMainFrame again(f.Doc());
    ShowAndWait(again);
    QCOMPARE(again.size(), size);
    QCOMPARE(Rows(again)->sizes(), rows);
    QCOMPARE(Columns(again)->sizes(), columns);
    VerifyOnScreen(again);
  }

  void maximisedIsKeptBetweenRuns() {
    DocFixture f;
    {
      CMainFrame frame(f.Doc());
      ShowAndWait(frame);
      frame.showMaximized();
      QTRY_VERIFY(frame.isMaximized());
      QVERIFY(frame.close());
    }
    {
      CMainFrame again(f.Doc());
      ShowAndWait(again);
      QTRY_VERIFY(again.isMaximized());
      VerifyReadable(again);
      // Back to a window: one that fits the screen.
      again.showNormal();
      QTRY_VERIFY(!again.isMaximized());
      VerifyOnScreen(again);
      QVERIFY(again.close());
    }
    CMainFrame third(f.Doc());
    ShowAndWait(third);
    QVERIFY(!third.isMaximized());
  }
};

FERROW_GUI_TEST(WindowPlacementTest)
#include "window_placement_test.moc"
