// The main window: its commands and accelerators, Options and Path, the tray
// and minimising without a tray, list files dropped on it.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QSystemTrayIcon>
#include <QToolBar>

#include "browse/accessibility.h"
#include "browse/ctrl_list_view.h"
#include "browse/local_view.h"
#include "browse/man_ftp_view.h"
#include "engine/list_file.h"
#include "gui_test.h"
#include "platform/profile.h"
#include "platform/rate_limiter.h"
#include "shell/document_commands.h"
#include "shell/ftp_tree_view.h"
#include "shell/main_frame.h"
#include "shell/options_dlg.h"
#include "shell/tray_icon.h"
#include "shell/tray_status.h"
#include "shell_fixture.h"

using ferrow::guitest::DocFixture;
using ferrow::guitest::WhenDialogOpens;

namespace {

// Each test gets a fresh document from DocFixture and a CMainFrame built over it. Base classes are
// constructed before members, so Doc() already exists when the frame member is initialised. The
// frame is shown at once, so the focus, exposure and accessibility checks below have a real window
// to work with.
struct FrameFixture : DocFixture {
  FrameFixture() : frame(Doc()) { frame.show(); }
  CMainFrame frame;
};

// Collects the texts of a menu's actions in their order, skipping separators, so comparisons list
// commands only. Positions in this list therefore differ from indices into menu->actions(), which
// does count separators.
QStringList MenuTexts(QMenu* menu) {
  QStringList texts;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) texts << action->text();
  return texts;
}

}  // namespace

class MainFrameTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every test and clears only the Options group, so MaxThreads, LimitRate, SystemTray
  // and the like written by one test never leak into the next. The Paths and Recent File List
  // groups are left as they are.
  void init() {
    QSettings(QStringLiteral("Brackwater Systems"), QStringLiteral("Ferrow")).remove(QStringLiteral("Options"));
  }

  void menusAcceleratorsAndToolbar() {
    FrameFixture f;
    QStringList menus;
    for (QAction* menu : f.frame.menuBar()->actions()) menus << menu->text();
    // The later checks reach each menu by index (actions()[0] to [4]), so they depend on this
    // exact order.
    QCOMPARE(menus, (QStringList{"&File", "&Edit", "&Download", "&Site", "&View", "&Help"}));
    QMenu* file = f.frame.menuBar()->actions()[0]->menu();
    QCOMPARE(MenuTexts(file), (QStringList{"&New", "&Open...", "&Save", "Save &As...", "E&xit"}));
    QCOMPARE(MenuTexts(f.frame.menuBar()->actions()[1]->menu()),
             (QStringList{"&Edit URL...", "&Add URL...", "&Delete"}));
    QCOMPARE(MenuTexts(f.frame.menuBar()->actions()[2]->menu()), (QStringList{"&Go", "&Options...", "&Path...", "Open Download &Folder"}));
    QCOMPARE(MenuTexts(f.frame.menuBar()->actions()[3]->menu()), (QStringList{"&Connect...", "&Disconnect"}));
    QCOMPARE(MenuTexts(f.frame.menuBar()->actions()[4]->menu()), (QStringList{"&Toolbar", "&Status Bar"}));

    // Commands are looked up by name without the accelerator ampersand, while the menus above show
    // the texts with it.
    const QList<QPair<QString, QKeySequence>> keys{{"New", QKeySequence("Ctrl+N")},
                                                    {"Open", QKeySequence("Ctrl+O")},
                                                    {"Save", QKeySequence("Ctrl+S")},
                                                    {"Delete", QKeySequence(Qt::Key_Delete)},
                                                    {"Help Topics", QKeySequence(Qt::Key_F1)},
                                                    {"Next Pane", QKeySequence(Qt::Key_F6)}};
    for (const auto& [name, key] : keys) QCOMPARE(f.frame.Command(name)->shortcut(), key);
    QCOMPARE(f.frame.Command("Go")->statusTip(), QStringLiteral("Start or stop the download process"));
    QCOMPARE(f.frame.Command("Go")->toolTip(), QStringLiteral("Download"));

    auto* bar = f.frame.findChild<QToolBar*>(QStringLiteral("Toolbar"));
    QVERIFY(bar);
    QStringList buttons;
    for (QAction* action : bar->actions()) buttons << (action->isSeparator() ? "|" : action->text());
    // Separators are recorded as "|" so their positions are checked too. The What's This text is
    // taken from the command itself rather than written out here.
    QCOMPARE(buttons, (QStringList{"&New", "&Open...", "&Save", "|", "&Go", "&Delete", "|", "&About Ferrow...",
                                   f.frame.Command("What's This?")->text()}));

    // Delete only while a node is selected, Edit URL while the node of an item is.
    QVERIFY(!f.frame.Command("Delete")->isEnabled());
    // Inserting one URL builds a site node (topLevelItem(0)) with a directory child and a file
    // grandchild, which is child(0)->child(0).
    QVERIFY(f.frame.GetQueueView()->InsertUrl("ftp://h/a", CFtpTreeView::Save::kByUser));
    f.frame.GetQueueView()->setCurrentItem(f.frame.GetQueueView()->topLevelItem(0));
    // With the site node selected, Delete is enabled but Edit URL is not. Edit URL needs the file
    // node selected.
    QVERIFY(f.frame.Command("Delete")->isEnabled() && !f.frame.Command("Edit URL")->isEnabled());
    f.frame.GetQueueView()->setCurrentItem(f.frame.GetQueueView()->topLevelItem(0)->child(0)->child(0));
    QVERIFY(f.frame.Command("Delete")->isEnabled() && f.frame.Command("Edit URL")->isEnabled());
  }

  // Screen readers and desktop automation find everything by what it shows.
  void everythingReadableHasItsVisibleTextAsName() {
    FrameFixture f;
    QVERIFY(f.frame.GetQueueView()->InsertUrl("ftp://h/pub/a.zip", CFtpTreeView::Save::kByUser));
    // If an object has no accessible interface, the lambda returns an empty string, so the
    // comparison fails instead of dereferencing null.
    const auto name = [](QObject* object) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
      return accessible ? accessible->text(QAccessible::Name) : QString();
    };
    QCOMPARE(name(f.frame.GetBatchLog()), QStringLiteral("Batch Log"));
    QCOMPARE(name(f.frame.GetManualLog()), QStringLiteral("Manual Log"));
    QCOMPARE(name(f.frame.GetQueueView()), QStringLiteral("Queue"));
    QCOMPARE(name(f.frame.GetLocalView()), QStringLiteral("Local HDD"));
    QCOMPARE(name(f.frame.GetRemoteView()), QStringLiteral("Remote Site"));
    // The path pane has no fixed caption; its accessible name is the download directory it
    // displays.
    QCOMPARE(name(f.frame.GetPathPane()), f.DownloadDir());
    for (QAction* menu : f.frame.menuBar()->actions()) {
      // Each menu's accessible name must equal AccessibleText of its title. Every item only has to
      // yield a non-empty AccessibleText, and the item's raw text is printed if one fails.
      QCOMPARE(name(menu->menu()), AccessibleText(menu->text()));
      for (QAction* item : menu->menu()->actions())
        if (!item->isSeparator()) QVERIFY2(!AccessibleText(item->text()).isEmpty(), qPrintable(item->text()));
    }
    auto* bar = f.frame.findChild<QToolBar*>(QStringLiteral("Toolbar"));
    QCOMPARE(name(bar), QStringLiteral("Toolbar"));
    for (QAction* action : bar->actions()) {
      if (action->isSeparator()) continue;
      // Toolbar entries are actions, so the button that screen readers see is fetched through
      // widgetForAction.
      QCOMPARE(name(bar->widgetForAction(action)), AccessibleText(action->text()));
    }
    // Tree nodes: site, directory, file and status line by their texts,
    // once the tree has laid them out on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&f.frame));
    f.frame.GetQueueView()->expandAll();
    // A short wait after expandAll lets the tree lay out the expanded rows before its accessible
    // children are read.
    QTest::qWait(20);
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(f.frame.GetQueueView());
    QStringList nodes;
    // The names of all the tree's accessible children are gathered into one flat list, so the
    // check below does not depend on row or column order.
    for (int i = 0; i < tree->childCount(); ++i) nodes << tree->child(i)->text(QAccessible::Name);
    // "Speed: 0, Bytes: 0" is the status line shown under the file node of an item that has not
    // transferred anything.
    for (const char* text : {"h", "/pub/", "a.zip", "Speed: 0, Bytes: 0"})
      QVERIFY2(nodes.contains(QString::fromLatin1(text)), qPrintable(nodes.join('|')));
  }

  void layoutAndPanes() {
    FrameFixture f;
    auto* splitter = qobject_cast<QSplitter*>(f.frame.centralWidget());
    // The central splitter holds the batch log, the manual log and, third, the splitter of the
    // lower panes.
    QVERIFY(splitter && splitter->count() == 3);
    QCOMPARE(splitter->widget(0), f.frame.GetBatchLog());
    QCOMPARE(splitter->widget(1), f.frame.GetManualLog());
    QCOMPARE(f.frame.GetBatchLog()->GetCaption(), QStringLiteral("Batch Log"));
    QCOMPARE(f.frame.GetManualLog()->GetCaption(), QStringLiteral("Manual Log"));
    const int caption = f.frame.GetManualLog()->CaptionHeight(true);
    // Each log pane must be taller than three caption heights, so neither starts collapsed down to
    // its caption.
    QVERIFY(splitter->sizes()[0] > 3 * caption);
    QVERIFY(splitter->sizes()[1] > 3 * caption);
    QCOMPARE(f.frame.GetPathPane()->text(), f.DownloadDir());
    QCOMPARE(f.frame.GetPathPane()->width(), 300);
    // The title is built from the list file's name followed by the program name.
    QCOMPARE(f.frame.windowTitle(), QStringLiteral("queue.ftp - Ferrow"));

    // The queue, the local files and the remote files side by side.
    auto* lower = qobject_cast<QSplitter*>(splitter->widget(2));
    QVERIFY(lower && lower->count() == 3);
    QCOMPARE(lower->widget(0), f.frame.GetQueueView());
    QCOMPARE(lower->widget(1), f.frame.GetLocalView());
    QCOMPARE(lower->widget(2), f.frame.GetRemoteView());
    QCOMPARE(f.frame.GetLocalView()->GetCaption(), QStringLiteral("Local HDD"));
    QCOMPARE(f.frame.GetRemoteView()->GetCaption(), QStringLiteral("Remote Site"));

    // F6 walks the panes.
    f.frame.activateWindow();
    // hasFocus only holds in the active window, so the test waits for activation before moving
    // focus.
    QVERIFY(QTest::qWaitForWindowActive(&f.frame));
    f.frame.GetQueueView()->setFocus();
    // Focus lands on each pane's inner list control. The walk goes queue, local, remote, then
    // batch log, and Previous Pane steps back from the batch log to the remote pane.
    f.frame.Command("Next Pane")->trigger();
    QVERIFY(f.frame.GetLocalView()->GetListCtrl().hasFocus());
    f.frame.Command("Next Pane")->trigger();
    QVERIFY(f.frame.GetRemoteView()->GetListCtrl().hasFocus());
    f.frame.Command("Next Pane")->trigger();
    QVERIFY(f.frame.GetBatchLog()->GetListCtrl().hasFocus());
    f.frame.Command("Previous Pane")->trigger();
    QVERIFY(f.frame.GetRemoteView()->GetListCtrl().hasFocus());
  }

  // Add URL starts from a URL on the clipboard, else from nothing; Edit URL
  // is told apart by its title.
  void addUrlStartsFromTheClipboard_data() {
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("offered");
    // Surrounding spaces and the trailing newline are trimmed off the clipboard URL before it is
    // offered.
    QTest::newRow("a URL") << "  ftp://h/pub/x.zip\n" << "ftp://h/pub/x.zip";
    QTest::newRow("text") << "hello world" << "";
    // A string that looks like a URL but is refused is treated like plain text, and the field
    // starts empty.
    QTest::newRow("a refused URL") << "ftp://h:99999/x" << "";
    QTest::newRow("nothing") << "" << "";
  }
  void addUrlStartsFromTheClipboard() {
    QFETCH(QString, clipboard);
    QFETCH(QString, offered);
    FrameFixture f;
    QGuiApplication::clipboard()->setText(clipboard);
    QString shown, title;
    // The handler is armed before the command is triggered, because the dialog is modal and
    // trigger() does not return until it closes.
    WhenDialogOpens<QDialog>([&](QDialog* dialog) {
      auto* edit = dialog->findChild<QLineEdit*>();
      shown = edit->text();
      title = dialog->windowTitle();
      // Whatever was offered is replaced by y.zip. Every row therefore ends with exactly one
      // queued URL on host h.
      edit->setText(QStringLiteral("ftp://h/pub/y.zip"));
      dialog->accept();
    });
    f.frame.Command("Add URL")->trigger();
    QCOMPARE(shown, offered);
    QCOMPARE(title, QStringLiteral("Add URL"));
    QCOMPARE(f.UrlsInListFile().size(), size_t(1));
    QCOMPARE(f.frame.GetQueueView()->topLevelItem(0)->text(0), QStringLiteral("h"));

    // Selecting the file node enables Edit URL, whose dialog differs from Add URL only by its
    // title.
    f.frame.GetQueueView()->setCurrentItem(f.frame.GetQueueView()->topLevelItem(0)->child(0)->child(0));
    WhenDialogOpens<QDialog>([&](QDialog* dialog) {
      title = dialog->windowTitle();
      // Rejecting leaves the queue as it was.
      dialog->reject();
    });
    f.frame.Command("Edit URL")->trigger();
    QCOMPARE(title, QStringLiteral("Edit URL"));
  }

  void optionsAreCheckedAndApplyAtOnce() {
    FrameFixture f;
    QString message;
    WhenDialogOpens<COptionsDlg>([&](COptionsDlg* dialog) {
      // After init, MaxThreads starts at its default of 5.
      QCOMPARE(dialog->MaxThreadsEdit()->text(), QStringLiteral("5"));
      dialog->MaxThreadsEdit()->setText(QStringLiteral("0"));
      dialog->MaxThreadsPerSiteEdit()->setText(QStringLiteral("3"));
      dialog->RetryTimeEdit()->setText(QStringLiteral("0"));
      QVERIFY(!dialog->EagerCheck()->isChecked());
      dialog->EagerCheck()->setChecked(true);
      // "0" threads is out of range, so accept() shows a message box (its text is captured) and
      // leaves the dialog open. The other fields, although valid, are not applied yet.
      message = ferrow::guitest::MessageBoxTextDuring([&] { dialog->accept(); });
      QVERIFY(dialog->isVisible());  // stays open on the failing edit
      // The second accept commits all the fields together, including those set before the refused
      // accept.
      dialog->MaxThreadsEdit()->setText(QStringLiteral("7"));
      dialog->accept();
    });
    f.frame.Command("Options")->trigger();
    QCOMPARE(message, QStringLiteral("Please enter an integer between 1 and 100."));
    QCOMPARE(f.Manager().GetMaxThreads(), 7);
    QCOMPARE(f.Manager().GetMaxThreadsPerSite(), 3);
    QCOMPARE(f.Manager().GetRetryTime(), 0);
    // LockedRead reads the shared params under their mutex. This is the copy the transfer threads
    // see, and it must already hold the new value.
    QCOMPARE(LockedRead(f.Manager().GetParams().m_hMutex, f.Manager().GetParams().m_nMaxThreads), 7);
    QCOMPARE(GetProfileInt("Options", "MaxThreads", 0), 7);
    QCOMPARE(GetProfileInt("Options", "MaxThreadsPerSite", 0), 3);
    // The default of -1 proves that 0 was actually written, not just missing.
    QCOMPARE(GetProfileInt("Options", "RetryTime", -1), 0);
    QVERIFY(f.Manager().GetEager());
    QVERIFY(LockedRead(f.Manager().GetParams().m_hMutex, f.Manager().GetParams().m_bEager));
    QCOMPARE(GetProfileInt("Options", "Eager", 0), 1);
  }

  // The rate limit set in Options is the whole program's at once (running
  // transfers draw from it, see the batch tests), and is stored.
  void rateLimitIsAnOptionThatAppliesToTheProgramAtOnce() {
    FrameFixture f;
    QCOMPARE(CRateLimiter::Program().GetRate(), std::int64_t{0});
    WhenDialogOpens<COptionsDlg>([&](COptionsDlg* dialog) {
      // "500K" is read with K as 1024: 500 × 1024 = 512000 bytes, the value expected below.
      dialog->LimitRateEdit()->setText(QStringLiteral("500K"));
      dialog->accept();
    });
    f.frame.Command("Options")->trigger();
    QCOMPARE(CRateLimiter::Program().GetRate(), std::int64_t{512000});
    QCOMPARE(f.Manager().GetLimitRate(), 512000);
    QCOMPARE(GetProfileInt("Options", "LimitRate", 0), 512000);
    WhenDialogOpens<COptionsDlg>([&](COptionsDlg* dialog) {
      // Reopened, the field shows the stored value in plain bytes rather than the "K" form that
      // was typed.
      QCOMPARE(dialog->LimitRateEdit()->text(), QStringLiteral("512000"));
      dialog->LimitRateEdit()->setText(QStringLiteral("0"));
      dialog->accept();
    });
    f.frame.Command("Options")->trigger();
    QCOMPARE(CRateLimiter::Program().GetRate(), std::int64_t{0});
    // A default of -1 again shows that the 0 was stored rather than the key removed.
    QCOMPARE(GetProfileInt("Options", "LimitRate", -1), 0);
  }

  // A broken list file opened in a running window: its message is shown, the
  // items read before the break join the queue, and the next change is saved
  // to the window's own list file, never over the broken one.
  void aBrokenListFileOpenedLaterIsNeverWritten() {
    FrameFixture f;
    QVERIFY(f.frame.GetQueueView()->InsertUrl("ftp://h/a", CFtpTreeView::Save::kByUser));
    CDownloadManager other;
    QVERIFY(other.AddUrl("ftp://b/one") && other.AddUrl("ftp://c/two"));
    const QString broken = f.Dir() + QStringLiteral("/broken.ftp");
    // A separate manager with two URLs on other hosts writes a valid list file, which is then
    // damaged.
    QVERIFY(SaveListFile(other, broken.toStdString(), nullptr));
    const std::string whole = ferrow::guitest::ReadBytes(broken);
    // Dropping the last three bytes cuts the file short, so reading stops partway through its
    // items.
    const std::string cut = whole.substr(0, whole.size() - 3);
    ferrow::guitest::WriteBytes(broken, cut);

    const QString message = ferrow::guitest::MessageBoxTextDuring(
        [&] { QVERIFY(!f.frame.GetDocumentCommands().OpenFile(broken)); });
    QCOMPARE(message, QStringLiteral("Unexpected file format."));
    // A user change triggers a save. This is what would overwrite the broken file if the document
    // had switched to it.
    QVERIFY(f.frame.GetQueueView()->InsertUrl("ftp://h/b", CFtpTreeView::Save::kByUser));

    // The broken file is byte for byte as it was cut.
    QCOMPARE(ferrow::guitest::ReadBytes(broken), cut);
    // The document still points at the window's own list file.
    QCOMPARE(f.Doc().GetPathName(), f.ListFile());
    // The window's file holds its queue: its own two items and the one read before the break.
    QCOMPARE(f.UrlsInListFile(), f.QueuedUrls());
    QCOMPARE(f.QueuedUrls().size(), size_t(3));
    // Three items: h/a, h/b and the first item of the broken file. Queued URLs are stored with an
    // explicit port 21 and some prefix before '@', so only the tail is compared.
    QVERIFY(QString::fromStdString(f.QueuedUrls().back()).endsWith(QStringLiteral("@b:21/one")));
  }

  void passiveIsAnOptionThatAppliesAtOnce() {
    FrameFixture f;
    // Passive mode is off by default.
    QVERIFY(!f.Manager().GetPassive());
    WhenDialogOpens<COptionsDlg>([&](COptionsDlg* dialog) {
      QVERIFY(!dialog->PassiveCheck()->isChecked());
      dialog->PassiveCheck()->setChecked(true);
      dialog->accept();
    });
    f.frame.Command("Options")->trigger();
    QVERIFY(f.Manager().GetPassive());
    QVERIFY(LockedRead(f.Manager().GetParams().m_hMutex, f.Manager().GetParams().m_bPassive));
    QCOMPARE(GetProfileInt("Options", "Passive", 0), 1);
    // Reopened, the dialog reflects the applied value. Rejecting it changes nothing.
    WhenDialogOpens<COptionsDlg>([&](COptionsDlg* dialog) {
      QVERIFY(dialog->PassiveCheck()->isChecked());
      dialog->reject();
    });
    f.frame.Command("Options")->trigger();
  }

  void pathIsChosenWithAFolderChooser() {
    FrameFixture f;
    // A fresh directory that is removed when the test ends.
    QTemporaryDir chosen;
    WhenDialogOpens<QFileDialog>([&](QFileDialog* dialog) {
      QCOMPARE(dialog->windowTitle(), QStringLiteral("Select path to store downloaded files."));
      dialog->setDirectory(chosen.path());
      static_cast<QDialog*>(dialog)->accept();
    });
    f.frame.Command("Path")->trigger();
    // The chosen folder must reach the manager, the shared params, the profile and the path pane.
    QCOMPARE(QString::fromStdString(f.Manager().GetDownloadPath()), chosen.path());
    QCOMPARE(QString::fromStdString(f.Manager().GetParams().GetDownloadPath()), chosen.path());
    QCOMPARE(QString::fromStdString(GetProfileString("Paths", "DownloadPath", "")), chosen.path());
    QCOMPARE(f.frame.GetPathPane()->text(), chosen.path());
  }

  void trayTipAndLoadIcon_data() {
    // Each row gives the batch state (running, started, capacity, transferring) and the expected
    // tip text and icon level. Attempting is started minus transferring, and Idle is capacity
    // minus started, floored at 0: with 3 started out of 5 and none transferring, the tip reads 3
    // Attempting and 2 Idle.
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("started");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("transferring");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<int>("level");
    QTest::newRow("idle") << false << 0 << 0 << 0 << "Idle" << 0;
    QTest::newRow("one of two transferring") << true << 1 << 2 << 1 << "1 Transferring, 0 Attempting, 1 Idle" << 2;
    // A running batch with no capacity shows the top level, 4.
    QTest::newRow("no sites") << true << 0 << 0 << 0 << "0 Transferring, 0 Attempting, 0 Idle" << 4;
    QTest::newRow("attempting only") << true << 3 << 5 << 0 << "0 Transferring, 3 Attempting, 2 Idle" << 0;
    // One transfer out of 25 still shows level 1 rather than none.
    QTest::newRow("a little load shows") << true << 1 << 25 << 1 << "1 Transferring, 0 Attempting, 24 Idle" << 1;
    QTest::newRow("full") << true << 5 << 5 << 5 << "5 Transferring, 0 Attempting, 0 Idle" << 4;
    // More started than the lowered capacity: Idle shows 0, not a negative count, and the level
    // stays at the top.
    QTest::newRow("limits lowered while running") << true << 5 << 2 << 5 << "5 Transferring, 0 Attempting, 0 Idle"
                                                  << 4;
    QTest::newRow("cut to 63 characters")
        << true << 1000000000 << 2000000000 << 999999999
        << QString("999999999 Transferring, 1 Attempting, 1000000000 Idle").left(63) << 1;
  }
  void trayTipAndLoadIcon() {
    QFETCH(bool, running);
    QFETCH(int, started);
    QFETCH(int, capacity);
    QFETCH(int, transferring);
    QFETCH(QString, tip);
    QFETCH(int, level);
    // TrayStatusFor is checked as a plain function of these four numbers, with no window involved.
    const CTrayStatus status = TrayStatusFor(running, started, capacity, transferring);
    QCOMPARE(status.tip, tip);
    // Whatever the input, the tip never exceeds 63 characters.
    QVERIFY(status.tip.size() <= 63);
    QCOMPARE(status.level, level);
  }

  void trayIconShowsTheBatchState() {
    FrameFixture f;
    CTrayIcon& tray = f.frame.GetTrayIcon();
    // Refresh reads the manager's state. With no batch running, the tip is "Idle" and an icon is
    // still set.
    tray.Refresh(f.Manager());
    QCOMPARE(tray.Icon().toolTip(), QStringLiteral("Idle"));
    QVERIFY(!tray.Icon().icon().isNull());
    QStringList menu;
    for (QAction* action : tray.Icon().contextMenu()->actions()) menu << (action->isSeparator() ? "|" : action->text());
    QCOMPARE(menu, (QStringList{"Restore", "Add URL...", "|", "Go", "|", "Options...", "Path...", "|", "Exit"}));
  }

  // Where the desktop has no tray, nothing may hide the window for good.
  void withoutATrayTheWindowStaysReachable() {
    // This test covers only the fallback, so it is skipped wherever a tray exists.
    if (CTrayIcon::IsAvailable()) QSKIP("this desktop has a tray");
    // The stored preference asks for tray mode, yet the frame must start outside it because no
    // tray is available.
    WriteProfileInt("Options", "SystemTray", 1);
    FrameFixture f;
    QVERIFY(!f.frame.IsTrayMode());
    // Asking for tray mode is refused, and the window stays visible.
    f.frame.Command("System Tray")->trigger();
    QVERIFY(f.frame.isVisible());
    QVERIFY(!f.frame.IsTrayMode());
    // Minimising must not hide the window into a missing tray. The short wait lets the state
    // change be processed first.
    f.frame.showMinimized();
    QTest::qWait(50);
    QVERIFY(f.frame.isVisible());
    QVERIFY(!f.frame.IsTrayMode());
    // On close, the SystemTray preference is written back as 0. The default of -1 proves it was
    // written.
    QVERIFY(f.frame.close());
    QCOMPARE(GetProfileInt("Options", "SystemTray", -1), 0);
  }

  void listFileDroppedOnTheWindowIsMerged() {
    DocFixture other;  // outlives the window, which takes its file
    FrameFixture f;
    QVERIFY(other.Manager().AddUrl("ftp://h/merged.zip"));
    QString error;
    QVERIFY(other.Doc().SaveAs(other.Dir() + "/merged.ftp", &error));
    other.Doc().NewDocument();  // lets go of the file
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(other.Dir() + "/merged.ftp")});
    // The drop handler is called directly with the MIME data, without a real drag. The one-item
    // list merges into the window's empty queue, and the document takes the dropped file's path.
    f.frame.GetQueueView()->OnDrop(&mime);
    QCOMPARE(f.QueuedUrls().size(), size_t(1));
    QCOMPARE(f.frame.GetQueueView()->topLevelItemCount(), 1);
    QCOMPARE(f.Doc().GetPathName(), other.Dir() + "/merged.ftp");
  }

  void recentListFilesAreOffered() {
    DocFixture other;  // outlives the window, which takes its file
    FrameFixture f;
    QString error;
    QVERIFY(other.Doc().SaveAs(other.Dir() + "/second.ftp", &error));
    other.Doc().NewDocument();
    // Opening the second file and then the window's own file makes the own file the most recent
    // entry.
    QVERIFY(f.frame.GetDocumentCommands().OpenFile(other.Dir() + "/second.ftp"));
    QVERIFY(f.frame.GetDocumentCommands().OpenFile(f.ListFile()));
    QMenu* file = f.frame.menuBar()->actions()[0]->menu();
    // Emitting aboutToShow stands in for opening the menu, so the recent-file entries are in place
    // before the texts are read.
    emit file->aboutToShow();
    QStringList texts = MenuTexts(file);
    // The recent entries follow the four fixed commands, numbered with an ampersand mnemonic, most
    // recent first. File1 in the profile matches the first entry.
    QCOMPARE(texts.mid(4, 2), (QStringList{"&1 " + f.ListFile(), "&2 " + other.Dir() + "/second.ftp"}));
    QCOMPARE(QString::fromStdString(GetProfileString("Recent File List", "File1", "")), f.ListFile());
    // Chosen from the menu, a file opens again; the window's own file stays
    // its own.
    for (int entry : {5, 6}) {
      // These are indices into actions(), which counts separators that MenuTexts skips. They are
      // therefore offset from texts.mid(4, 2).
      QAction* recent = file->actions()[entry];
      // Reopening either file must show no message box at all. The second.ftp entry is triggered
      // last, so it ends up as the document.
      QCOMPARE(ferrow::guitest::MessageBoxTextDuring([&] { recent->trigger(); }), QString());
    }
    QCOMPARE(f.Doc().GetPathName(), other.Dir() + "/second.ftp");
    QVERIFY(!f.Doc().IsLockedByOther());
  }

  // An untitled queue: a change the user makes asks for a file name; the
  // engine's changes never open a dialog.
  void untitledQueueAsksOnlyForTheUsersChanges() {
    FrameFixture f;
    // New leaves the queue untitled, as the title shows.
    f.frame.Command("New")->trigger();
    QCOMPARE(f.frame.windowTitle(), QStringLiteral("Untitled - Ferrow"));
    bool asked = false;
    // On an untitled queue, a user's insert asks for a file name. The dialog is rejected so the
    // test can go on.
    WhenDialogOpens<QFileDialog>([&](QFileDialog* dialog) {
      asked = true;
      static_cast<QDialog*>(dialog)->reject();
    });
    f.frame.GetQueueView()->InsertUrl("ftp://h/a", CFtpTreeView::Save::kByUser);
    QVERIFY(asked);

    asked = false;
    QDialog* opened = nullptr;
    // Polling every 5 ms catches any modal dialog that opens during the engine's inserts and
    // closes it, so a wrong dialog fails the check instead of blocking the test.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        opened = dialog;
        dialog->reject();
      }
    });
    watch.start(5);
    for (int i = 0; i < 20; ++i) f.frame.GetQueueView()->InsertUrl(QString("ftp://h/%1").arg(i), CFtpTreeView::Save::kByEngine);
    // The wait lets queued events and the timer run before the check that no dialog opened.
    QTest::qWait(50);
    QVERIFY(!opened);
  }
};

FERROW_GUI_TEST(MainFrameTest)
#include "main_frame_test.moc"
