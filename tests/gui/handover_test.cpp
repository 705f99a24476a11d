// One window per queue, with real `ferrow` processes: URLs given to a second
// `ferrow` go to the window already open on the list file, and the second
// one ends without writing anything.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "gui_test.h"

namespace {

// A working directory, settings and a runtime folder of the test's own, as a
// user's session would give them to every `ferrow` it starts.
class Session {
 public:
  Session() {
    QDir(m_dir.path()).mkdir(QStringLiteral("run"));
    QFile::setPermissions(m_dir.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                    QFileDevice::ExeOwner);
  }

  // Starts `ferrow` with `arguments`; `config` names its settings folder.
  std::unique_ptr<QProcess> Start(const QStringList& arguments, const QString& config = QStringLiteral("config")) {
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory(m_dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(config));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("HOME"), m_dir.path());
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(FERROW_GUI_PATH), arguments);
    return process;
  }

  // The queue of the list file, one URL a line, as `ferrow-cli list` prints it.
  QStringList Queue() const {
    QProcess cli;
    cli.setWorkingDirectory(m_dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("cli-config")));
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

  bool Exists(const QString& name) const { return QFile::exists(m_dir.filePath(name)); }

 private:
  QTemporaryDir m_dir;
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
