// The log panes: lines from many threads, their order, prefix, colours and
// the cap of 500 lines, and what a user sees of the colours.
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <map>
#include <thread>
#include <vector>

#include "browse/ctrl_list_view.h"
#include "gui_test.h"
#include "platform/thread.h"

namespace {

// What each kind of line is logged with, by line number.
void LogLine(CLogTarget& log, int n, const std::string& text) {
  switch (n % 3) {
    case 0: log.LogReply(text); break;
    case 1: log.LogCommand(text); break;
    default: log.LogStatus(text); break;
  }
}

QColor ColourOfLine(int n) {
  switch (n % 3) {
    case 0: return CCtrlListView::kReplyColour;
    case 1: return CCtrlListView::kCommandColour;
    default: return CCtrlListView::kStatusColour;
  }
}

// Pixels of exactly `colour` inside `rect` of `image`.
int CountPixels(const QImage& image, QRect rect, const QColor& colour) {
  rect &= image.rect();
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (image.pixelColor(x, y).rgb() == colour.rgb()) ++count;
  return count;
}

}  // namespace

class LogPaneTest : public QObject {
  Q_OBJECT

 private slots:
  void linesFromWorkerThreadsArriveInOrderCappedAndColoured() {
    CCtrlListView pane;
    pane.MakeLogPane("Batch Log");
    constexpr int kThreads = 4, kLines = 300;
    std::vector<unsigned long> threadIds(kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        threadIds[t] = CurrentThreadId();
        for (int n = 0; n < kLines; ++n) LogLine(pane, n, "worker " + std::to_string(t) + " line " + std::to_string(n));
      });
    }
    // The user-interface thread handles no event meanwhile: the workers must
    // finish all the same, and nothing may have reached the list yet.
    for (std::thread& worker : workers) worker.join();
    QCOMPARE(pane.GetListCtrl().GetItemCount(), 0);

    QTRY_COMPARE(pane.GetListCtrl().GetItemCount(), pane.m_nMaxLines);
    QCoreApplication::processEvents();
    const CDrawListCtrl& list = pane.GetListCtrl();
    QCOMPARE(list.GetItemCount(), 500);

    // The pane holds the newest 500 lines in the order they were logged, so
    // each worker's lines that remain are its last ones, without a gap.
    const QRegularExpression shape(R"(^\[(\d+)\] worker (\d) line (\d+)$)");
    std::map<int, std::vector<int>> linesOf;
    for (int row = 0; row < list.GetItemCount(); ++row) {
      const QRegularExpressionMatch match = shape.match(list.GetItemText(row, 0));
      QVERIFY2(match.hasMatch(), qPrintable(list.GetItemText(row, 0)));
      const int t = match.captured(2).toInt(), n = match.captured(3).toInt();
      QCOMPARE(match.captured(1).toULong(), threadIds[t]);
      QCOMPARE(list.GetItemColour(row), ColourOfLine(n));
      QCOMPARE(list.GetItemImage(row), 12);
      linesOf[t].push_back(n);
    }
    for (const auto& [t, lines] : linesOf) {
      QCOMPARE(lines.back(), kLines - 1);
      for (std::size_t i = 1; i < lines.size(); ++i) QCOMPARE(lines[i], lines[i - 1] + 1);
    }
  }

  void aLineOfTheInterfaceThreadFollowsWaitingLinesAtOnce() {
    CCtrlListView pane;
    pane.MakeLogPane("Manual Log");
    std::thread([&] { pane.LogCommand("from a worker"); }).join();
    pane.LogStatus("from the window");
    const CDrawListCtrl& list = pane.GetListCtrl();
    QCOMPARE(list.GetItemCount(), 2);
    QVERIFY(list.GetItemText(0, 0).endsWith("] from a worker"));
    QCOMPARE(list.GetItemText(1, 0), QString("[%1] from the window").arg(CurrentThreadId()));
    QCOMPARE(list.GetItemColour(1), QColor(0, 128, 0));
  }

  void aFullPaneDropsItsOldestLineAndShowsTheNewest() {
    CCtrlListView pane;
    pane.MakeLogPane("Batch Log");
    pane.resize(400, 200);
    pane.show();
    for (int n = 0; n <= 500; ++n) pane.LogReply("line " + std::to_string(n));
    CDrawListCtrl& list = pane.GetListCtrl();
    QCOMPARE(list.GetItemCount(), 500);
    QVERIFY(list.GetItemText(0, 0).endsWith("] line 1"));
    QVERIFY(list.GetItemText(499, 0).endsWith("] line 500"));
    QTRY_COMPARE(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum());
  }

  // The colours as drawn: each line in its own colour, a selected line in the
  // selection colours, and a pane that is not a log pane in the usual text
  // colour.
  void linesAreDrawnInTheirColours() {
    CCtrlListView pane;
    pane.resize(400, 200);
    CDrawListCtrl& list = pane.GetListCtrl();
    QFont crisp = list.font();
    crisp.setStyleStrategy(QFont::NoAntialias);  // so glyphs have pure text colour
    list.setFont(crisp);
    pane.show();
    pane.LogReply("reply WWWW");
    pane.LogCommand("command WWWW");
    pane.LogStatus("status WWWW");
    pane.LogCommand("selected WWWW");
    list.selectionModel()->select(list.model()->index(3, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    auto rowRect = [&](int row) { return list.visualRect(list.model()->index(row, 0)); };

    QImage plain = list.viewport()->grab().toImage();
    QCOMPARE(CountPixels(plain, rowRect(1), CCtrlListView::kCommandColour), 0);

    pane.MakeLogPane("Batch Log");
    QImage coloured = list.viewport()->grab().toImage();
    QVERIFY(CountPixels(coloured, rowRect(0), CCtrlListView::kReplyColour) > 0);
    QVERIFY(CountPixels(coloured, rowRect(1), CCtrlListView::kCommandColour) > 0);
    QVERIFY(CountPixels(coloured, rowRect(2), CCtrlListView::kStatusColour) > 0);
    QCOMPARE(CountPixels(coloured, rowRect(3), CCtrlListView::kCommandColour), 0);
    const QColor highlightText = list.palette().color(QPalette::Active, QPalette::HighlightedText);
    QVERIFY(CountPixels(coloured, rowRect(3), highlightText) > 0);
  }
};

#include "log_pane_test.moc"
FERROW_GUI_TEST(LogPaneTest)
