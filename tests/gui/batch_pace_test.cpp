// The window under a fast batch: repaints held to a pace, the engine's
// changes saved together yet never lost at a close.
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "gui_test.h"
#include "shell/document_commands.h"
#include "shell/ftp_tree_view.h"
#include "shell/main_frame.h"
#include "shell/repaint_cap.h"
#include "shell_fixture.h"

using ferrow::guitest::DocFixture;
using Save = CFtpTreeView::Save;

namespace {

// The texts a label showed, one per paint.
class PaintLog : public QObject {
 public:
  explicit PaintLog(QLabel& label) : m_label(label) { label.installEventFilter(this); }
  QStringList painted;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted << m_label.text();
    return false;
  }

 private:
  QLabel& m_label;
};

}  // namespace

class BatchPaceTest : public QObject {
  Q_OBJECT

 private slots:
  // While the cap is on, a burst of changes is painted by one repaint, after
  // the one that opened the interval; turned off, the cap paints the last
  // state at once. Off, every change is painted as Qt asks.
  void aBurstOfChangesIsPaintedOnce() {
    QWidget window;
    auto* label = new QLabel(QStringLiteral("start"), &window);
    (new QVBoxLayout(&window))->addWidget(label);
    CRepaintCap cap(window, 3600 * 1000);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PaintLog log(*label);

    cap.SetActive(true);
    label->setText(QStringLiteral("0"));
    QTRY_COMPARE(log.painted, QStringList{"0"});
    for (int i = 1; i <= 20; ++i) {
      label->setText(QString::number(i));
      QCoreApplication::processEvents();
    }
    QVERIFY(cap.IsHolding());
    QCOMPARE(log.painted, QStringList{"0"});
    cap.SetActive(false);
    QTRY_COMPARE(log.painted, (QStringList{"0", "20"}));
    QVERIFY(!cap.IsHolding());

    label->setText(QStringLiteral("free"));
    QTRY_COMPARE(log.painted.size(), 3);
    QCOMPARE(log.painted.last(), QStringLiteral("free"));
  }

  // Changes the engine makes are saved together a little later; one the user
  // makes is saved at once, and with it whatever was waiting.
  void engineChangesAreSavedTogether() {
    DocFixture f;
    QWidget window;
    CDocumentCommands commands(f.Doc(), &window);
    for (const char* url : {"ftp://h/d/a.zip", "ftp://h/d/b.zip", "ftp://h/e/c.zip"}) {
      QVERIFY(f.Manager().AddUrl(url));
      commands.SaveAfterChange(false);
    }
    QVERIFY(commands.HasPendingChanges());
    QVERIFY(f.UrlsInListFile().empty());
    QTRY_VERIFY(!commands.HasPendingChanges());
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
    QCOMPARE(f.QueuedUrls().size(), size_t(3));

    f.Manager().RemoveQueueItem(f.Site(0), f.Item(0, 0));
    commands.SaveAfterChange(false);
    QVERIFY(f.Manager().AddUrl("ftp://h/f/d.zip"));
    commands.SaveAfterChange(true);
    QVERIFY(!commands.HasPendingChanges());
    QCOMPARE(f.QueuedUrls().size(), size_t(3));
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());

    // Until the save, a fetched file is still listed; every queued one is.
    f.Manager().RemoveQueueItem(f.Site(0), f.Item(0, 0));
    commands.SaveAfterChange(false);
    const std::vector<std::string> listed = f.UrlsInListFile();
    QCOMPARE(listed.size(), size_t(3));
    for (const std::string& url : f.QueuedUrls()) QVERIFY(std::count(listed.begin(), listed.end(), url) == 1);
    commands.SavePendingChanges();
    QVERIFY(!commands.HasPendingChanges());
    QCOMPARE(f.QueuedUrls().size(), size_t(2));
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
  }

  // Closing the window writes the engine's changes that wait for their save.
  void closingSavesWhatWaits() {
    DocFixture f;
    CMainFrame frame(f.Doc());
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QVERIFY(frame.GetQueueView()->InsertUrl(QStringLiteral("ftp://h/d/a.zip"), Save::kByEngine));
    QVERIFY(frame.GetDocumentCommands().HasPendingChanges());
    QVERIFY(f.UrlsInListFile().empty());
    QVERIFY(frame.close());
    QCOMPARE(f.QueuedUrls().size(), size_t(1));
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
  }
};

FERROW_GUI_TEST(BatchPaceTest)
#include "batch_pace_test.moc"
