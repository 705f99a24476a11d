// The texts and the order the file panes share: sizes, dates, sorting.
#include <QDateTime>
#include <QTest>
#include <limits>

#include "browse/ctrl_list_view.h"
#include "browse/list_entry.h"
#include "gui_test.h"
#include "protocols/listing.h"

// Data-driven checks of the shared text helpers and of the order CompareEntries gives, ending with
// SortItems on a real list control to show that whole rows move together.
class ListTextTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows sit on edges: 999 to 1000 is where the first comma appears, 1000050 needs its inner
  // group written "000" rather than "0", and the 32-bit, terabyte and largest 64-bit rows show
  // that no width along the way cuts the value.
  void formatSize_data() {
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("an empty file has a size") << quint64(0) << "0";
    QTest::newRow("one digit") << quint64(7) << "7";
    QTest::newRow("largest without comma") << quint64(999) << "999";
    QTest::newRow("first comma") << quint64(1000) << "1,000";
    QTest::newRow("inner groups padded") << quint64(1000050) << "1,000,050";
    QTest::newRow("million") << quint64(1000000) << "1,000,000";
    QTest::newRow("mixed") << quint64(1234567) << "1,234,567";
    QTest::newRow("largest 32-bit") << quint64(4294967295u) << "4,294,967,295";
    QTest::newRow("beyond 32 bits") << quint64(4294967296u) << "4,294,967,296";
    QTest::newRow("a terabyte") << quint64(1000000000000u) << "1,000,000,000,000";
    QTest::newRow("largest 64-bit") << std::numeric_limits<quint64>::max() << "18,446,744,073,709,551,615";
  }
  void formatSize() {
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(FormatSize(bytes), text);
  }

  // Hour 0 must read 12 AM and hour 12 must read 12 PM. Other hours drop to 1 to 11, so 13:05
  // reads 1:05 PM, with the minute always two digits and the month and day without leading zeros.
  void formatDate_data() {
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<QString>("text");
    QTest::newRow("midnight is 12 AM") << 0 << 30 << "7/3/1998 12:30 AM";
    QTest::newRow("morning") << 11 << 0 << "7/3/1998 11:00 AM";
    QTest::newRow("noon is 12 PM") << 12 << 0 << "7/3/1998 12:00 PM";
    QTest::newRow("afternoon") << 13 << 5 << "7/3/1998 1:05 PM";
    QTest::newRow("last minute") << 23 << 59 << "7/3/1998 11:59 PM";
  }
  // Each row is checked through all three overloads: plain numbers, a listing's CEntryTime and a
  // QDateTime.
  void formatDate() {
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(QString, text);
    QCOMPARE(FormatDate(1998, 7, 3, hour, minute), text);
    // The listing's broken-down time and a local file's time read the same.
    CEntryTime listed;
    listed.nYear = 1998, listed.nMonth = 7, listed.nDay = 3, listed.nHour = hour, listed.nMinute = minute;
    QCOMPARE(FormatDate(listed), text);
    // The QDateTime carries 59 seconds, so 23:59:59 must still read 11:59 PM: seconds are dropped,
    // never rounded into the next minute.
    QCOMPARE(FormatDate(QDateTime(QDate(1998, 7, 3), QTime(hour, minute, 59))), text);
  }

  void compareEntries_data() {
    QTest::addColumn<QString>("nameA");
    QTest::addColumn<bool>("dirA");
    QTest::addColumn<QString>("nameB");
    QTest::addColumn<bool>("dirB");
    QTest::addColumn<int>("order");  // -1: a first, 0: equal, 1: b first
    // Directories come first, then files whose names start with a colon, then other files. Names
    // compare after folding to lower case, so "-x" (0x2D) sorts before ".." (0x2E), "_b" (0x5F)
    // before "a" (0x61), and the UTF-8 bytes of "été" (0xC3…) after "zebra".
    QTest::newRow("directory before file") << "zoo" << true << "abc" << false << -1;
    QTest::newRow("parent row sorts like a directory") << ".." << true << "-x" << true << 1;
    QTest::newRow("parent row before letters") << ".." << true << "a" << true << -1;
    QTest::newRow("colon name first") << "zz" << false << ":a" << false << 1;
    QTest::newRow("directory beats colon") << ":a" << false << "b" << true << 1;
    QTest::newRow("two colon names by name") << ":b" << false << ":a" << false << 1;
    QTest::newRow("letters folded") << "ABC" << false << "abd" << false << -1;
    QTest::newRow("case alone is equal") << "Read.Me" << false << "read.me" << false << 0;
    QTest::newRow("folded to lower case") << "_b" << false << "a" << false << -1;
    QTest::newRow("prefix first") << "abc" << false << "abcd" << false << -1;
    QTest::newRow("bytes above ASCII last") << "\u00e9t\u00e9" << false << "zebra" << false << 1;
  }
  void compareEntries() {
    QFETCH(QString, nameA);
    QFETCH(bool, dirA);
    QFETCH(QString, nameB);
    QFETCH(bool, dirB);
    QFETCH(int, order);
    CListEntry a, b;
    a.m_strName = nameA.toStdString(), a.m_bDirectory = dirA;
    b.m_strName = nameB.toStdString(), b.m_bDirectory = dirB;
    // CompareEntries may return any magnitude, so its sign is reduced to -1, 0 or 1 (5 becomes 1).
    // Swapping the arguments must flip that sign.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    QCOMPARE(sign(CompareEntries(&a, &b)), order);
    QCOMPARE(sign(CompareEntries(&b, &a)), -order);
  }

  // Directories get image 0 and files image 1. Each file's size text names its row, so after
  // sorting the expected second column shows whether the cell texts moved with their names.
  void sortItemsOrdersRowsAndKeepsTheirTexts() {
    CCtrlListView pane;
    CDrawListCtrl& list = pane.GetListCtrl();
    list.InsertColumn(0, "Name");
    list.InsertColumn(1, "Size", Qt::AlignRight);
    struct { const char* name; bool dir; } rows[] = {
        {"b.txt", false}, {"Src", true}, {"..", true}, {":special", false}, {"A.txt", false}, {"lib", true}};
    for (const auto& row : rows) {
      auto entry = std::make_unique<CListEntry>();
      entry->m_strName = row.name;
      entry->m_bDirectory = row.dir;
      const int index = list.InsertItem(list.GetItemCount(), row.name, row.dir ? 0 : 1, std::move(entry));
      list.SetItemText(index, 1, row.dir ? "" : QString("size of %1").arg(row.name));
    }
    list.SortItems();
    QStringList names, sizes;
    for (int row = 0; row < list.GetItemCount(); ++row) {
      // The name cell must still match the row's own entry, so the owned entries were reordered
      // along with the texts.
      QCOMPARE(list.GetItemText(row, 0), QString::fromStdString(list.GetEntry(row)->m_strName));
      names << list.GetItemText(row, 0);
      sizes << list.GetItemText(row, 1);
    }
    // By the rules above: ".." and the folders first ("lib" before "Src", with case ignored), then
    // ":special", then "A.txt" before "b.txt".
    QCOMPARE(names, QStringList({"..", "lib", "Src", ":special", "A.txt", "b.txt"}));
    QCOMPARE(sizes, QStringList({"", "", "", "size of :special", "size of A.txt", "size of b.txt"}));
  }
};

#include "list_text_test.moc"
FERROW_GUI_TEST(ListTextTest)
