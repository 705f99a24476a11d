// The local files pane: its rows, moving between folders without touching
// the process's working directory, the mount points, the drag text of its
// rows, and when it takes drops.
#include <sys/stat.h>
#include <utime.h>

#include <QAccessible>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include "browse/art.h"
#include "browse/drag_text.h"
#include "gui_test.h"
#include "panes_fixture.h"
#include "shell_fixture.h"

using ferrow::guitest::ColumnTexts;
using ferrow::guitest::EntryNames;
using ferrow::guitest::PanesFixture;
using ferrow::guitest::RowOf;
using ferrow::guitest::SelectRows;
using ferrow::guitest::WriteBytes;

namespace {

// Sets a file's modification time to a local time of today.
void SetLocalMtime(const QString& path, int hour, int minute) {
  const QDateTime when(QDate::currentDate(), QTime(hour, minute));
  utimbuf times{};
  times.actime = times.modtime = static_cast<time_t>(when.toSecsSinceEpoch());
  QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

}  // namespace

class LocalViewTest : public QObject {
  Q_OBJECT

 private slots:
  void listsFoldersAndFiles() {
    PanesFixture f;
    QDir dir(f.LocalDir());
    QVERIFY(dir.mkdir("sub"));
    QVERIFY(QFile::link(f.LocalPath("sub"), f.LocalPath("linked")));
    WriteBytes(f.LocalPath(".hidden"), "h");
    WriteBytes(f.LocalPath("zero"), "");
    WriteBytes(f.LocalPath("Big.bin"), std::string(1234567, 'b'));
    WriteBytes(f.LocalPath("late"), "12345");
    SetLocalMtime(f.LocalPath("late"), 0, 30);
    f.local.ListDirectory();

    // Folders first (".." among them by its name), then files by name with
    // case ignored; hidden ones too.
    QCOMPARE(EntryNames(f.local), (QStringList{"..", "linked", "sub", ".hidden", "Big.bin", "late", "zero"}));
    CDrawListCtrl& list = f.local.GetListCtrl();
    QCOMPARE(list.GetItemText(0, 0), QString());
    QCOMPARE(list.GetItemImage(0), int(kCellUpArrow));
    QCOMPARE(list.GetItemImage(1), int(kCellFolder));
    QCOMPARE(list.GetItemImage(4), int(kCellFile));
    QCOMPARE(ColumnTexts(f.local, 1), (QStringList{"", "", "", "1", "1,234,567", "5", "0"}));
    const QDate today = QDate::currentDate();
    QCOMPARE(list.GetItemText(RowOf(f.local, "late"), 2),
             QString("%1/%2/%3 12:30 AM").arg(today.month()).arg(today.day()).arg(today.year()));
    QVERIFY(list.GetItemText(RowOf(f.local, "sub"), 2).isEmpty());

    // An empty folder: the ".." row alone.
    QVERIFY(f.local.ChangeFolder("sub"));
    QCOMPARE(EntryNames(f.local), QStringList{".."});
  }

  // The pane has a folder of its own; the process's working directory, which
  // other parts rely on, never changes.
  void movesBetweenFoldersWithoutChangingTheWorkingDirectory() {
    const QString workingDir = QDir::currentPath();
    PanesFixture f;
    QVERIFY(QDir(f.LocalDir()).mkpath("sub/deeper"));
    f.local.ListDirectory();
    const QString start = f.local.GetFolder();

    f.local.OnDoubleClick(RowOf(f.local, "sub"));
    QCOMPARE(f.local.GetFolder(), start + "/sub");
    QCOMPARE(f.local.PathEdit()->text(), start + "/sub");
    QCOMPARE(f.local.PathEdit()->accessibleName(), start + "/sub");
    QCOMPARE(EntryNames(f.local), (QStringList{"..", "deeper"}));
    QCOMPARE(QDir::currentPath(), workingDir);

    QVERIFY(!f.local.ChangeFolder("missing"));  // stays, listed again
    QCOMPARE(f.local.GetFolder(), start + "/sub");
    WriteBytes(f.LocalPath("sub/file"), "f");
    QVERIFY(!f.local.ChangeFolder("file"));
    QCOMPARE(EntryNames(f.local), (QStringList{"..", "deeper", "file"}));

    f.local.OnDoubleClick(RowOf(f.local, "file"));  // a file is not entered
    QCOMPARE(f.local.GetFolder(), start + "/sub");
    f.local.OnDoubleClick(RowOf(f.local, ".."));
    QCOMPARE(f.local.GetFolder(), start);
    QCOMPARE(QDir::currentPath(), workingDir);
  }

  // The mount points stand where drive letters would: the list shows them,
  // the one the folder lies on is selected, and choosing one goes there.
  void mountPointsLeadToTheirRoots() {
    PanesFixture f;
    QComboBox* mounts = f.local.MountList();
    QStringList roots;
    for (int i = 0; i < mounts->count(); ++i) roots << mounts->itemText(i);
    QVERIFY2(roots.contains("/"), qPrintable(roots.join(' ')));
    QString deepest;  // the mount the folder lies on
    for (const QString& root : roots)
      if ((root == "/" || f.local.GetFolder().startsWith(root + "/")) && root.size() > deepest.size()) deepest = root;
    QCOMPARE(mounts->currentText(), deepest);
    QCOMPARE(mounts->accessibleName(), mounts->currentText());

    f.local.OnMountChosen(roots.indexOf("/"));
    QCOMPARE(f.local.GetFolder(), QStringLiteral("/"));
    QCOMPARE(mounts->currentText(), QStringLiteral("/"));
    QVERIFY(EntryNames(f.local).contains("tmp"));
  }

  // Selected rows drag as "file://" items joined by the character of code 8,
  // without a separator at the end; the ".." row never goes with them.
  void dragTextOfTheSelection() {
    PanesFixture f;
    for (const char* name : {"one.txt", "two words.txt", "100%.txt", "x"}) WriteBytes(f.LocalPath(name), "x");
    f.local.ListDirectory();
    SelectRows(f.local, {"..", "one.txt", "two words.txt", "100%.txt"});
    const QStringList items = f.local.DragItems();
    QCOMPARE(items.size(), 3);
    const QString text = JoinDragItems(items);
    QCOMPARE(text.count(QChar(8)), 2);
    QVERIFY(!text.endsWith(QChar(8)));
    QStringList paths;
    for (const QString& item : SplitDragItems(text)) {
      QVERIFY(item.startsWith("file://"));
      QString path;
      QVERIFY(LocalPathOfItem(item, path));
      paths << path;
    }
    QCOMPARE(paths, (QStringList{f.LocalPath("100%.txt"), f.LocalPath("one.txt"), f.LocalPath("two words.txt")}));
    SelectRows(f.local, {});
    QVERIFY(f.local.DragItems().isEmpty());
  }

  // Drops are taken only while a drag of the remote pane lasts.
  void takesDropsOnlyDuringARemoteDrag() {
    PanesFixture f;
    QWidget* viewport = f.local.GetListCtrl().viewport();
    QVERIFY(!f.local.IsDropEnabled() && !viewport->acceptDrops());
    f.local.EnableDrop(true);
    QVERIFY(f.local.IsDropEnabled() && viewport->acceptDrops());
    f.local.EnableDrop(false);
    QVERIFY(!f.local.IsDropEnabled() && !viewport->acceptDrops());
    // The remote pane takes drops for its whole life.
    QVERIFY(f.remote.GetListCtrl().viewport()->acceptDrops());
  }

  void rowsAndControlsAreNamedByTheirTexts() {
    PanesFixture f;
    WriteBytes(f.LocalPath("named.txt"), "n");
    f.local.ListDirectory();
    f.local.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.local));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&f.local.GetListCtrl());
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) names << list->child(i)->text(QAccessible::Name);
    for (const char* text : {"..", "named.txt", "Filename", "Size", "Date"})
      QVERIFY2(names.contains(QString::fromLatin1(text)), qPrintable(names.join('|')));
    QCOMPARE(f.local.accessibleName(), QStringLiteral("Local HDD"));
    QCOMPARE(f.local.PathEdit()->accessibleName(), f.local.GetFolder());
    QCOMPARE(f.remote.accessibleName(), QStringLiteral("Remote Site"));
  }
};

FERROW_GUI_TEST(LocalViewTest)
#include "local_view_test.moc"
