// Start-up: the command line, the default list file, files that cannot be
// read, two programs on one list file, the log-on registration and starting
// without a display.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

#include "engine/list_file.h"
#include "gui_test.h"
#include "shell/autostart.h"
#include "shell/ferrow_app.h"
#include "shell/ferrow_doc.h"
#include "shell/ftp_tree_view.h"
#include "shell/main_frame.h"
#include "shell_fixture.h"

using ferrow::guitest::ReadBytes;
using ferrow::guitest::WriteBytes;
using Action = CCommandLineInfo::Action;

namespace {

// Runs the test body in a fresh working directory and goes back after.
class WorkingDir {
 public:
  // Saves the current folder before switching to the private one; every test that builds a
  // WorkingDir resolves relative names such as the default "filelist.ftp" inside that folder.
  WorkingDir() : m_previous(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
  // The destructor body runs before the members are destroyed, so the old folder is current again
  // before m_dir removes the private one.
  ~WorkingDir() { QDir::setCurrent(m_previous); }
  // Callers pass an empty name to get the folder itself, as the mkdir, the autostart entry and the
  // process working directory below do.
  QString Path(const QString& name) const { return m_dir.filePath(name); }

 private:
  QTemporaryDir m_dir;
  QString m_previous;
};

// The autostart entry a window on `listFile` writes when the session ends.
QString AutostartEntryWrittenFor(const QString& listFile) {
  // An empty list file, so that InitInstance opens it rather than failing on a missing named file.
  WriteBytes(listFile, "");
  {
    // The inner scope destroys the application before the entry is read, so any work it does on
    // destruction has finished by then.
    CFerrowApp app;
    // An empty result makes the callers' checks on the entry's first line or its keys fail.
    if (!app.InitInstance({listFile})) return QString();
    app.GetMainFrame()->RegisterForNextLogon();
  }
  // ReadBytes gives "" when the entry was never written, which again fails the callers' checks.
  return QString::fromUtf8(ReadBytes(AutostartEntryPath()).c_str());
}

}  // namespace

// QTest::addColumn<Action> and QFETCH need the enum registered as a metatype.
Q_DECLARE_METATYPE(CCommandLineInfo::Action)

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("urls");
    QTest::newRow("nothing") << QStringList{} << Action::kOpen << "" << QStringList{};
    QTest::newRow("a list file") << QStringList{"a.ftp"} << Action::kOpen << "a.ftp" << QStringList{};
    // A leading slash marks a switch such as "/p", but a whole absolute path is still taken as the
    // list file.
    QTest::newRow("an absolute path is no switch") << QStringList{"/home/u/p.ftp"} << Action::kOpen << "/home/u/p.ftp" << QStringList{};
    QTest::newRow("Automation") << QStringList{"/Automation"} << Action::kNoWindow << "" << QStringList{};
    QTest::newRow("Embedding, any case") << QStringList{"-embedding"} << Action::kNoWindow << "" << QStringList{};
    QTest::newRow("Unregister") << QStringList{"/Unregister"} << Action::kUnregister << "" << QStringList{};
    QTest::newRow("Unregserver") << QStringList{"-UNREGSERVER"} << Action::kUnregister << "" << QStringList{};
    QTest::newRow("print") << QStringList{"/p", "a.ftp"} << Action::kPrint << "a.ftp" << QStringList{};
    QTest::newRow("print to") << QStringList{"/pt", "a.ftp", "printer", "driver", "port"} << Action::kPrint << "a.ftp" << QStringList{};
    QTest::newRow("dde opens") << QStringList{"/dde", "a.ftp"} << Action::kOpen << "a.ftp" << QStringList{};
    // An unknown switch is dropped and parsing goes on, so the following argument is still the
    // list file.
    QTest::newRow("unknown switch ignored") << QStringList{"-x", "a.ftp"} << Action::kOpen << "a.ftp" << QStringList{};
    QTest::newRow("help") << QStringList{"--help"} << Action::kHelp << "" << QStringList{};
    QTest::newRow("version") << QStringList{"--version"} << Action::kVersion << "" << QStringList{};
    QTest::newRow("URLs, in order") << QStringList{"ftp://h/a", "https://w/b", "sftp://x/c"} << Action::kOpen << ""
                                    << QStringList{"ftp://h/a", "https://w/b", "sftp://x/c"};
    QTest::newRow("a list file among URLs") << QStringList{"http://w/x", "q.ftp", "FTP://h/y"} << Action::kOpen
                                            << "q.ftp" << QStringList{"http://w/x", "FTP://h/y"};
    QTest::newRow("a file:// URL is the list file") << QStringList{"file:///tmp/my%20q.ftp"} << Action::kOpen
                                                    << "/tmp/my q.ftp" << QStringList{};
    // A slash alone does not make a URL; without a scheme the argument is the list file.
    QTest::newRow("no scheme, no URL") << QStringList{"h/a.zip"} << Action::kOpen << "h/a.zip" << QStringList{};
  }
  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(QString, fileName);
    QFETCH(QStringList, urls);
    const CCommandLineInfo info = ParseCommandLine(arguments);
    QCOMPARE(info.action, action);
    QCOMPARE(info.fileName, fileName);
    QCOMPARE(info.urls, urls);
  }

  // First run: an empty "filelist.ftp" appears and stays the document's file
  // by its absolute path, whatever the working directory becomes.
  void firstRunCreatesTheListFileAndKeepsItsPath() {
    WorkingDir cwd;
    const QString listFile = cwd.Path(QStringLiteral("filelist.ftp"));
    {
      CFerrowApp app;
      QVERIFY(app.InitInstance({}));
      QVERIFY(app.GetMainFrame());
      QVERIFY(QFile::exists(listFile));
      QCOMPARE(ReadBytes(listFile), std::string());
      // The document keeps the absolute path, which is what makes the later save land here after
      // the working directory moves.
      QCOMPARE(app.GetDocument()->GetPathName(), listFile);
      QCOMPARE(app.GetMainFrame()->windowTitle(), QStringLiteral("filelist.ftp - Ferrow"));

      // Changing the working directory after start-up checks that the save below does not resolve
      // "filelist.ftp" afresh.
      QTemporaryDir elsewhere;
      QDir::setCurrent(elsewhere.path());
      // A change made by the user is saved to the list file at once, so the second start below
      // finds it.
      QVERIFY(app.GetMainFrame()->GetQueueView()->InsertUrl(QStringLiteral("ftp://h/a"), CFtpTreeView::Save::kByUser));
      QVERIFY(!QFile::exists(elsewhere.filePath(QStringLiteral("filelist.ftp"))));
    }
    CFerrowApp again;
    // The default list file is found relative to the working directory, so the second start must
    // run in the original folder.
    QDir::setCurrent(QFileInfo(listFile).absolutePath());
    QVERIFY(again.InitInstance({}));
    // The single URL inserted above was written and loaded back.
    QCOMPARE(again.GetDocument()->GetManager().GetQueueUrls().size(), size_t(1));
  }

  void namedListFileLeavesTheDefaultAlone() {
    WorkingDir cwd;
    const QString other = cwd.Path(QStringLiteral("other.ftp"));
    // InitInstance must succeed on these bytes, so the test treats them as a readable list file.
    WriteBytes(other, std::string(4, '\0'));
    CFerrowApp app;
    QVERIFY(app.InitInstance({other}));
    QCOMPARE(app.GetDocument()->GetPathName(), other);
    // Naming a list file on the command line creates no default one.
    QVERIFY(!QFile::exists(cwd.Path(QStringLiteral("filelist.ftp"))));
  }

  void listFileThatCannotBeReadIsReportedAndKept_data() {
    // The value "dir" is a marker: a folder of that name is made where the list file should be,
    // instead of writing bytes.
    QTest::addColumn<QString>("content");  // "dir" for a folder in its place
    QTest::addColumn<QString>("message");
    QTest::newRow("a folder in its place") << "dir" << "Failed to open document.";
    QTest::newRow("cut short") << "\x01\x00\x00" << "Unexpected file format.";
  }
  void listFileThatCannotBeReadIsReportedAndKept() {
    QFETCH(QString, content);
    QFETCH(QString, message);
    WorkingDir cwd;
    const QString listFile = cwd.Path(QStringLiteral("filelist.ftp"));
    const std::string bytes(content.toLatin1().constData(), content.size());
    if (content == QLatin1String("dir")) {
      QVERIFY(QDir(cwd.Path(QString())).mkdir(QStringLiteral("filelist.ftp")));
    } else {
      WriteBytes(listFile, bytes);
    }
    CFerrowApp app;
    // Start-up fails, reports the reason through ErrorText and opens no window.
    QVERIFY(!app.InitInstance({}));
    QCOMPARE(app.ErrorText(), message);
    QVERIFY(!app.GetMainFrame());
    if (content == QLatin1String("dir")) {
      // The folder in the list file's place is left as it was.
      QVERIFY(QFileInfo(listFile).isDir());
    } else {
      // The unreadable file keeps its bytes; failing to read it never overwrites it.
      QCOMPARE(ReadBytes(listFile), bytes);
    }
  }

  void missingNamedListFileIsReported() {
    WorkingDir cwd;
    CFerrowApp app;
    QVERIFY(!app.InitInstance({QStringLiteral("gone.ftp")}));
    // The relative name is reported as an absolute path in the working directory.
    QCOMPARE(app.ErrorText(), NotFoundMessage(cwd.Path(QStringLiteral("gone.ftp"))));
    // A missing named list file is reported, not created.
    QVERIFY(!QFile::exists(cwd.Path(QStringLiteral("gone.ftp"))));
  }

  // A program that holds the list file and does not take URLs over (ferrow-cli,
  // or a window that does not answer): a window opened on the file shows the
  // queue but never writes it, or the two would lose each other's items.
  void secondProgramOnOneListFileDoesNotWriteIt() {
    WorkingDir cwd;
    const QString listFile = cwd.Path(QStringLiteral("filelist.ftp"));
    WriteBytes(listFile, std::string(4, '\0'));
    CFerrowDoc firstDoc;
    // The first holder is a bare document and frame, not a CFerrowApp, so it plays a program that
    // keeps the file without taking URLs over.
    QVERIFY(firstDoc.OpenListFile(listFile, nullptr));
    CMainFrame firstFrame(firstDoc);
    CFtpTreeView* firstQueue = firstFrame.GetQueueView();
    QVERIFY(firstQueue->InsertUrl(QStringLiteral("ftp://h/one"), CFtpTreeView::Save::kByUser));
    const std::string saved = ReadBytes(listFile);

    auto second = std::make_unique<CFerrowApp>();
    QVERIFY(second->InitInstance({QStringLiteral("ftp://h/given")}));
    // The second program opens anyway, but knows the file is held and says so in its warning and
    // its title.
    QVERIFY(second->GetDocument()->IsLockedByOther());
    QVERIFY(second->WarningText().contains(QStringLiteral("in use by another Ferrow")));
    QVERIFY(second->GetMainFrame()->windowTitle().contains(QStringLiteral("in use")));
    // Two URLs: the one read from the file and the one given on the command line.
    QCOMPARE(second->GetDocument()->GetManager().GetQueueUrls().size(), size_t(2));
    // A change the engine makes is not written, and asks nothing.
    QCOMPARE(ferrow::guitest::MessageBoxTextDuring([&] {
               second->GetMainFrame()->GetQueueView()->InsertUrl(QStringLiteral("ftp://h/two"),
                                                                CFtpTreeView::Save::kByEngine);
             }),
             QString());
    QCOMPARE(ReadBytes(listFile), saved);
    // Destroying the second program first shows that its ending releases nothing the first one
    // depends on.
    second.reset();

    // The first one goes on saving; once it has ended the file is free.
    QVERIFY(firstQueue->InsertUrl(QStringLiteral("ftp://h/three"), CFtpTreeView::Save::kByUser));
    QVERIFY(ReadBytes(listFile) != saved);
    // Only another holder counts as a lock, never the document's own.
    QVERIFY(!firstDoc.IsLockedByOther());
  }

  // The same list file reached through a link is the same file: the second
  // window sees it in use, and the first one's additions stay.
  void aListFileOpenedThroughALinkIsInUse() {
    WorkingDir cwd;
    CFerrowApp first;
    QVERIFY(first.InitInstance({}));
    QVERIFY(first.GetMainFrame()->GetQueueView()->InsertUrl(QStringLiteral("ftp://h/one"),
                                                            CFtpTreeView::Save::kByUser));
    // A symbolic link to the default list file; the second window opens the link.
    QVERIFY(QFile::link(cwd.Path(QStringLiteral("filelist.ftp")), cwd.Path(QStringLiteral("link.ftp"))));

    CFerrowApp second;
    QVERIFY(second.InitInstance({QStringLiteral("link.ftp")}));
    QVERIFY(second.GetDocument()->IsLockedByOther());
    // Its return value is not checked: an engine-made change in the held document is not written
    // either way.
    second.GetMainFrame()->GetQueueView()->InsertUrl(QStringLiteral("ftp://h/two"), CFtpTreeView::Save::kByEngine);
    QVERIFY(first.GetMainFrame()->GetQueueView()->InsertUrl(QStringLiteral("ftp://h/three"),
                                                            CFtpTreeView::Save::kByUser));
    CDownloadManager saved;
    QVERIFY(LoadListFile(saved, cwd.Path(QStringLiteral("filelist.ftp")).toStdString(), nullptr));
    // Two URLs on disk, "one" and "three"; the first window's saves went on and the second one's
    // insert was never written.
    QCOMPARE(saved.GetQueueUrls().size(), size_t(2));
  }

  // ferrow-cli honours the window's claim: `add` waits a moment, then says
  // the file is in use and changes nothing.
  void ferrowCliDoesNotWriteAListFileAWindowHasOpen() {
    WorkingDir cwd;
    CFerrowApp window;
    QVERIFY(window.InitInstance({}));
    const QString listFile = cwd.Path(QStringLiteral("filelist.ftp"));
    const std::string before = ReadBytes(listFile);
    QProcess cli;
    cli.setProcessChannelMode(QProcess::MergedChannels);
    // The build supplies FERROW_CLI_PATH as the path to the command-line tool.
    cli.start(QStringLiteral(FERROW_CLI_PATH), {QStringLiteral("--list"), listFile, QStringLiteral("add"),
                                                QStringLiteral("ftp://h/from-cli")});
    // The timeout is well above the wait the tool makes before it gives up on a held file.
    QVERIFY(cli.waitForFinished(60000));
    const QString output = QString::fromUtf8(cli.readAll());
    // Exit code 1 means the add was refused, and the file's bytes below stay unchanged.
    QCOMPARE(cli.exitCode(), 1);
    QVERIFY2(output.contains(QStringLiteral("is in use by another Ferrow program")), qPrintable(output));
    QCOMPARE(ReadBytes(listFile), before);
  }

  void switchesWithoutWindow_data() {
    QTest::addColumn<QString>("argument");
    QTest::newRow("Automation") << "/Automation";
    QTest::newRow("Embedding") << "-Embedding";
    QTest::newRow("print") << "/p";
    QTest::newRow("Unregister") << "/Unregister";
  }
  void switchesWithoutWindow() {
    QFETCH(QString, argument);
    WorkingDir cwd;
    // An entry is written first so the test can see which switches remove it.
    QVERIFY(WriteAutostartEntry(QStringLiteral("/usr/bin/ferrow"), cwd.Path(QString()), QString()));
    CFerrowApp app;
    QVERIFY(app.InitInstance({argument}));
    QVERIFY(!app.GetMainFrame());
    QVERIFY(!QFile::exists(cwd.Path(QStringLiteral("filelist.ftp"))));
    // Only unregistering forgets the log-on registration.
    QCOMPARE(QFile::exists(AutostartEntryPath()), !argument.contains(QStringLiteral("Unregister")));
    // Removes the entry so that it does not carry over into the next row or test.
    RemoveAutostartEntry();
  }

  // The session ends while Ferrow runs: it comes back at the next log-on,
  // once; starting removes the entry again.
  void logOnRegistration() {
    WorkingDir cwd;
    // A quote, a dollar, a percent and spaces in the name exercise every escape the entry's Exec
    // line needs.
    const QString listFile = cwd.Path(QStringLiteral("my \"queue\" $1 100%.ftp"));
    const QString entry = AutostartEntryWrittenFor(listFile);
    QVERIFY2(entry.startsWith(QStringLiteral("[Desktop Entry]\n")), qPrintable(entry));
    QVERIFY(entry.contains(QStringLiteral("\nType=Application\n")));
    // The multi-argument arg() substitutes in one pass, so the "%%" in the path is not read as a
    // placeholder.
    const QString exec = QStringLiteral("\nExec=\"%1\" \"%2\"\n")
                             .arg(QCoreApplication::applicationFilePath(),
                                  cwd.Path(QStringLiteral("my \\\\\"queue\\\\\" \\\\$1 100%%.ftp")));
    QVERIFY2(entry.contains(exec), qPrintable(entry + "\nwanted:" + exec));
    // Path holds the working directory that was current when the entry was written.
    QVERIFY(entry.contains(QStringLiteral("\nPath=") + QDir::currentPath() + QLatin1Char('\n')));

    CFerrowApp next;
    QVERIFY(next.InitInstance({listFile}));
    // The entry is used once: starting again removes it.
    QVERIFY(!QFile::exists(AutostartEntryPath()));
  }

  // A list file whose name holds a carriage return or a tab: a reader that
  // ends lines at a CR (systemd's autostart generator) must find the keys
  // Ferrow wrote and no others, and the whole name in Exec. A control
  // character the format has no escape for writes no entry.
  void controlCharactersInTheListFileNameCannotAddKeysToTheEntry() {
    WorkingDir cwd;
    // The carriage returns would start new lines for a reader ending lines at a CR, adding keys
    // the program never wrote unless they are escaped.
    const QString listFile = cwd.Path(QStringLiteral("q\rWorkingDirectory=..\rX-Evil=1\t.ftp"));
    const QString entry = AutostartEntryWrittenFor(listFile);
    QStringList keys;
    // Splitting on either line end mimics both kinds of reader; SkipEmptyParts drops the empty
    // piece between a CR and an LF.
    for (const QString& line : entry.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts))
      keys << line.section(QLatin1Char('='), 0, 0);
    // The exact key list, in order: any key smuggled in through the name would show up here as an
    // extra entry.
    QCOMPARE(keys, (QStringList{"[Desktop Entry]", "Type", "Name", "Comment", "Icon", "Exec", "Path", "Terminal"}));
    // The CRs and the tab are written as the escapes \r and \t, and the whole name stays inside
    // Exec's quotes.
    QVERIFY2(entry.contains(QStringLiteral("q\\rWorkingDirectory=..\\rX-Evil=1\\t.ftp\"\n")), qPrintable(entry));
    RemoveAutostartEntry();

    // A bell character has no escape in the format, so writing the entry is refused and no file is
    // left.
    QVERIFY(!WriteAutostartEntry(QStringLiteral("/usr/bin/ferrow"), cwd.Path(QString()),
                                 cwd.Path(QStringLiteral("bell\a.ftp"))));
    QVERIFY(!QFile::exists(AutostartEntryPath()));
  }

  void withoutDisplayItSaysSoAndNamesTheCommandLineTool() {
    WorkingDir cwd;
    QProcess ferrow;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these variables Qt finds no platform to show a window on; QT_QPA_PLATFORM is cleared
    // so the test run's own platform setting does not carry over.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    ferrow.setProcessEnvironment(env);
    ferrow.setWorkingDirectory(cwd.Path(QString()));
    ferrow.start(QStringLiteral(FERROW_GUI_PATH), {});
    QVERIFY(ferrow.waitForFinished(30000));
    QCOMPARE(ferrow.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(ferrow.readAllStandardError());
    // The message is exactly one line long.
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    QVERIFY2(err.contains(QStringLiteral("ferrow-cli")) && err.contains(QStringLiteral("display")), qPrintable(err));
    // Failing for want of a display happens before any list file is created.
    QVERIFY(!QFile::exists(cwd.Path(QStringLiteral("filelist.ftp"))));

    // The usage needs no display.
    ferrow.start(QStringLiteral(FERROW_GUI_PATH), {QStringLiteral("--help")});
    QVERIFY(ferrow.waitForFinished(30000));
    QCOMPARE(ferrow.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(ferrow.readAllStandardOutput()), UsageText());

    ferrow.start(QStringLiteral(FERROW_GUI_PATH), {QStringLiteral("--version")});
    QVERIFY(ferrow.waitForFinished(30000));
    QCOMPARE(ferrow.exitCode(), 0);
    const QString version = QString::fromLocal8Bit(ferrow.readAllStandardOutput());
    // A name, a space and a dotted version of two or more numbers, then one newline.
    QVERIFY2(QRegularExpression(QStringLiteral("^ferrow \\d+(\\.\\d+)+\n$")).match(version).hasMatch(),
             qPrintable(version));
  }
};

FERROW_GUI_TEST(StartupTest)
#include "startup_test.moc"
