// One window per queue, with real `ferrow` processes: URLs given to a second
// `ferrow` go to the window already open on the list file, and the second
// one ends without writing anything.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <memory>

#include "gui_test.h"
#include "program_session.h"

namespace {

// The session of the windows under test, and the queue they share.
class Session : public ferrow::guitest::ProgramSession {
 public:
  // The queue of the list file, one URL a line, as `ferrow-cli list` prints it.
  QStringList Queue() const {
    QProcess cli;
    cli.setWorkingDirectory(Dir());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("cli-config")));
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(FERROW_CLI_PATH), {QStringLiteral("list")});
    cli.waitForFinished(30000);
    QStringList urls = QString::fromUtf8(cli.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& url : urls) url = url.section(QStringLiteral("://"), 1);
    return urls;
  }

  // Waits until the queue holds `expected` (a window saves as it queues).
  bool QueueBecomes(const QStringList& expected) const {
    for (int i = 0; i < 600; ++i) {
      if (Queue() == expected) return true;
      QTest::qWait(50);
    }
    return false;
  }

  bool Exists(const QString& name) const { return QFile::exists(Path(name)); }
};

void Finish(QProcess& window) {
  window.terminate();
  if (!window.waitForFinished(10000)) window.kill();
  window.waitForFinished(10000);
}

}  // namespace

class HandoverTest : public QObject {
  Q_OBJECT

 private slots:
  void urlsGoToTheWindowAlreadyOpen() {
    Session session;
    auto window = session.Start({QStringLiteral("ftp://h/a.zip")});
    QVERIFY(session.QueueBecomes({QStringLiteral("h:21/a.zip")}));

    auto second = session.Start({QStringLiteral("http://w/b.html"), QStringLiteral("sftp://x/refused"),
                                 QStringLiteral("ftp://h/c.zip")},
                                QStringLiteral("second-config"));
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(session.QueueBecomes(
        {QStringLiteral("h:21/a.zip"), QStringLiteral("h:21/c.zip"), QStringLiteral("w:80/b.html")}));
    QVERIFY2(!session.Exists(QStringLiteral("second-config")), "the second program wrote its settings");

    // Without URLs the second one only brings the window forward.
    auto third = session.Start({}, QStringLiteral("second-config"));
    QVERIFY(third->waitForFinished(30000));
    QCOMPARE(third->exitCode(), 0);
    QCOMPARE(window->state(), QProcess::Running);
    Finish(*window);
  }

  // Started together, one of them opens the window and the other hands its
  // URL to it, whichever wins the list file; nothing is lost.
  void twoStartedAtOnceShareOneWindow() {
    for (int round = 0; round < 3; ++round) {
      Session session;
      auto one = session.Start({QStringLiteral("ftp://h/one")});
      auto two = session.Start({QStringLiteral("ftp://h/two")}, QStringLiteral("two-config"));
      QVERIFY(session.QueueBecomes({QStringLiteral("h:21/one"), QStringLiteral("h:21/two")}) ||
              session.QueueBecomes({QStringLiteral("h:21/two"), QStringLiteral("h:21/one")}));
      // Exactly one of them ended, with status 0; the other is the window.
      QTRY_VERIFY_WITH_TIMEOUT(one->state() == QProcess::NotRunning || two->state() == QProcess::NotRunning, 30000);
      QProcess& ended = one->state() == QProcess::NotRunning ? *one : *two;
      QProcess& window = &ended == one.get() ? *two : *one;
      QCOMPARE(ended.exitCode(), 0);
      QCOMPARE(window.state(), QProcess::Running);
      Finish(window);
    }
  }
};

FERROW_GUI_TEST(HandoverTest)
#include "handover_test.moc"
