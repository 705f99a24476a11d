// The list pane: caption strip, bar and list; columns; rows that own their
// entries; tool tips for cut-off cells; drops handed to the pane.
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QToolTip>

#include "browse/ctrl_list_view.h"
#include "gui_test.h"

namespace {

// An entry that says when it is deleted.
struct CTrackedEntry : CListEntry {
  // Counts live entries through a reference: +1 when built and -1 when destroyed. The int it
  // refers to must outlive every entry.
  explicit CTrackedEntry(int& live) : live(live) { ++live; }
  ~CTrackedEntry() override { --live; }
  int& live;
};

// A pane that takes drops, as the file panes do.
class CDropPane : public CCtrlListView {
 public:
  // The drop target is attached to the list's viewport, which is where the tests send their drag
  // and drop events.
  CDropPane() { m_target.Register(GetListCtrl().viewport()); }
  // Keeps what arrived and returns true; the test then finds the drop event accepted.
  bool OnDrop(const QMimeData* data, Qt::DropAction action, const QPoint& point) override {
    dropped = data->text();
    droppedAction = action;
    droppedAt = point;
    return true;
  }
  QString dropped;
  Qt::DropAction droppedAction = Qt::IgnoreAction;
  QPoint droppedAt;

 private:
  CViewDropTarget m_target;
};

}  // namespace

class ListViewTest : public QObject {
  Q_OBJECT

 private slots:
  // The caption strip is 4 pixels taller when called with true. The list starts right under it and
  // fills the rest: in a 300×200 pane its height is 200 − strip.
  void listSitsUnderTheCaptionStripAndTheBar() {
    CCtrlListView pane;
    pane.resize(300, 200);
    pane.show();
    QCOMPARE(pane.GetCaption(), QString("NoName"));
    const int strip = pane.CaptionHeight(true);
    QCOMPARE(strip, pane.CaptionHeight(false) + 4);
    QTRY_COMPARE(pane.GetListCtrl().geometry(), QRect(0, strip, 300, 200 - strip));

    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->addWidget(new QLabel("Path:"));
    row->addWidget(new QLineEdit, 1);
    pane.SetBar(bar);
    QTRY_COMPARE(bar->geometry().top(), strip);
    QCOMPARE(bar->width(), 300);
    QCOMPARE(pane.GetListCtrl().geometry().top(), strip + bar->height());
    // QRect::bottom is top + height − 1, so 199 means the list reaches the last pixel row of the
    // 200-high pane.
    QCOMPARE(pane.GetListCtrl().geometry().bottom(), 199);
  }

  // Three columns are inserted, yet the count is 4 and the last heading is "Entry": one column
  // follows those inserted. Alignment is read per cell through TextAlignmentRole.
  void filePaneColumnsComeBeforeEntry() {
    CCtrlListView pane;
    CDrawListCtrl& list = pane.GetListCtrl();
    list.InsertColumn(0, "Name", Qt::AlignLeft, 150);
    list.InsertColumn(1, "Size", Qt::AlignRight, 80);
    list.InsertColumn(2, "Date", Qt::AlignLeft, 120);
    QCOMPARE(list.m_nColumns, 4);
    QStringList headings;
    for (int column = 0; column < list.model()->columnCount(); ++column)
      headings << list.model()->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headings, QStringList({"Name", "Size", "Date", "Entry"}));
    QCOMPARE(list.columnWidth(1), 80);
    const int row = list.InsertItem(0, "a.zip", 1);
    list.SetItemText(row, 1, FormatSize(1234567));
    QCOMPARE(list.model()->data(list.model()->index(row, 1)).toString(), QString("1,234,567"));
    QVERIFY(list.model()->data(list.model()->index(row, 1), Qt::TextAlignmentRole).value<Qt::Alignment>() &
            Qt::AlignRight);
  }

  void rowsOwnTheirEntries() {
    // Declared before the pane, so it still exists when the pane's destruction deletes any entries
    // that remain.
    int live = 0;
    CCtrlListView pane;
    CDrawListCtrl& list = pane.GetListCtrl();
    for (const char* name : {"a", "b", "c"}) {
      auto entry = std::make_unique<CTrackedEntry>(live);
      entry->m_strName = name;
      list.InsertItem(list.GetItemCount(), name, 1, std::move(entry));
    }
    QCOMPARE(live, 3);
    // Deleting row 1 destroys "b" and moves "c" up into row 1.
    list.DeleteItem(1);
    QCOMPARE(live, 2);
    QCOMPARE(list.GetEntry(1)->m_strName, std::string("c"));
    ClearRows(&pane);
    QCOMPARE(live, 0);
    QCOMPARE(list.GetItemCount(), 0);
    ClearRows(nullptr);  // a pane that is gone: nothing to do
  }

  void toolTipShowsTheTextOfACutOffCell_data() {
    QTest::addColumn<int>("paneWidth");
    QTest::addColumn<int>("columnWidth");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tip");
    const QString longText = "a-file-name-much-too-long-for-its-column-of-the-remote-pane.tar.gz";
    QTest::newRow("fits") << 600 << 500 << "short.txt" << false;
    QTest::newRow("cut by the column") << 600 << 120 << longText << true;
    QTest::newRow("cut by the pane") << 160 << 500 << longText << true;
  }
  void toolTipShowsTheTextOfACutOffCell() {
    QFETCH(int, paneWidth);
    QFETCH(int, columnWidth);
    QFETCH(QString, text);
    QFETCH(bool, tip);
    CCtrlListView pane;
    CDrawListCtrl& list = pane.GetListCtrl();
    list.InsertColumn(0, "Name", Qt::AlignLeft, columnWidth);
    // Without this, the only column would stretch to the pane's width, and the 120-wide case would
    // no longer cut its text.
    list.header()->setStretchLastSection(false);
    list.InsertItem(0, text, 1);
    pane.resize(paneWidth, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    // Hides any tip left from an earlier row, so visibility below comes from this help event
    // alone.
    QToolTip::hideText();
    const QRect cell = list.visualRect(list.model()->index(0, 0));
    // 30 pixels in from the cell's left edge lands on the text, not on the cell's border.
    const QPoint at(cell.left() + 30, cell.center().y());
    QHelpEvent help(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list.viewport(), &help);
    if (tip) {
      QTRY_VERIFY(QToolTip::isVisible());
      QCOMPARE(QToolTip::text(), text);
    } else {
      QVERIFY(!QToolTip::isVisible());
    }
    QToolTip::hideText();
  }

  void dropsAreCopiesHandedToThePane() {
    CDropPane pane;
    pane.resize(300, 200);
    pane.show();
    QWidget* viewport = pane.GetListCtrl().viewport();
    QMimeData data;
    // Two URLs joined by the character of code 8, the separator used for drag text.
    data.setText(QString("ftp://h/a.zip") + QChar(8) + "ftp://h/b.zip");

    // Move and Copy are both offered, and Shift is held, yet the pane still picks Copy.
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);

    QDropEvent drop(QPointF(20, 30), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(pane.dropped, data.text());
    QCOMPARE(pane.droppedAction, Qt::CopyAction);
    // The drop position reaches OnDrop unchanged.
    QCOMPARE(pane.droppedAt, QPoint(20, 30));
  }

  // The target is attached just as in CDropPane, but this pane keeps CCtrlListView's own OnDrop,
  // and the drop ends unaccepted.
  void aPaneThatTakesNoDropsRefusesThem() {
    CCtrlListView pane;
    CViewDropTarget target;
    target.Register(pane.GetListCtrl().viewport());
    QMimeData data;
    data.setText("ftp://h/a.zip");
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane.GetListCtrl().viewport(), &drop);
    QVERIFY(!drop.isAccepted());
  }
};

#include "list_view_test.moc"
FERROW_GUI_TEST(ListViewTest)
